// The registry: lookups by id, collation name and character-set name with their bounds and
// error reports, the character-sets directory, storing collations from definition files, the
// lexer maps, and reading definition files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "charset/handlers.h"
#include "charset/registry.h"
#include "charset/tables/single_byte_tables.h"
#include "kosys/errors.h"
#include "test_support.h"
#include "tests/support/temp_dir.h"

namespace {

using cstest::capture;
using cstest::reports;

// Sends error reports into the reports list for the length of one test. The registry itself is not
// reset between tests, so a test that needs a fresh build calls free_charsets, and the collations
// added below use ids of their own.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_hook_ = error_handler_hook;
    error_handler_hook = capture;
    reports.clear();
  }
  // Several tests point charsets_dir into a local string or temporary directory. Those locals are
  // gone when this runs, so the pointer must be cleared before another test uses it.
  void TearDown() override {
    error_handler_hook = saved_hook_;
    charsets_dir = nullptr;
  }

 private:
  error_handler saved_hook_ = nullptr;
};

using ko_test::temp_dir;

TEST_F(Registry, LookupsBySetAndCollationName) {
  struct row {
    const char *charset;
    std::uint32_t id;
  };
  // Names match without regard to case, and the primary flag picks the default collation of the
  // set: "latin1" gives 8 here, while the binary flag further down gives 47.
  for (const row &r : {row{"UTF8", 33}, row{"latin2", 9}, row{"latin1", 8}, row{"Binary", 63},
                       row{"cp1250", 26}}) {
    charset_desc *cs = get_charset_by_csname(r.charset, cs_flag_primary, kof_no_flags);
    ASSERT_NE(cs, nullptr) << r.charset;
    EXPECT_EQ(cs->id, r.id) << r.charset;
    EXPECT_NE(cs->state_flags & cs_flag_ready, 0u);
  }
  EXPECT_EQ(get_charset_number("latin1", cs_flag_binary), 47u);
  EXPECT_EQ(get_charset_by_name("LATIN1_BIN", kof_no_flags)->id, 47u);
  // Id 0 stands for "not found", which is why it can't be the id of a real collation.
  EXPECT_EQ(get_collation_number("nonexistent"), 0u);
  EXPECT_EQ(get_collation_number("utf8_general_korvo500_ci"), 223u);
  EXPECT_TRUE(reports.empty());
}

TEST_F(Registry, IdsOutsideOneTo254AreRefused) {
  EXPECT_EQ(get_charset(0, kof_no_flags), nullptr);
  EXPECT_EQ(get_charset(255, kof_no_flags), nullptr);
  EXPECT_EQ(get_charset(300, kof_no_flags), nullptr);
  EXPECT_EQ(get_charset(33, kof_no_flags), &ko_charset_utf8_general_ci);
  // A name lookup with an id out of range yields the text "?" and not a null pointer, so the
  // result can be printed as it is.
  EXPECT_STREQ(get_charset_name(255), "?");
  EXPECT_STREQ(get_charset_name(1000), "?");
  EXPECT_STREQ(get_charset_name(47), "latin1_bin");
  EXPECT_TRUE(reports.empty());
}

TEST_F(Registry, DefaultCollationComesWithoutBuildingTheRegistry) {
  // An earlier test may have built the registry already, so it is dropped to make the check of
  // charsets_initialized meaningful.
  free_charsets();
  EXPECT_EQ(get_charset(8, kof_no_flags), &ko_charset_latin1);
  EXPECT_EQ(charsets_initialized, 0);
  // It is usable as handed out: its LIKE upper bound is the byte of the highest weight.
  EXPECT_EQ(ko_charset_latin1.highest_sort_char, 0xFF);
  EXPECT_EQ(default_charset_info, &ko_charset_latin1);
  // Unlike id 8, id 47 has to come from the registry, so this lookup triggers the build and the
  // flag turns to 1.
  EXPECT_NE(get_charset(47, kof_no_flags), nullptr);
  EXPECT_EQ(charsets_initialized, 1);
}

TEST_F(Registry, UnknownNamesAreReportedWithTheIndexPath) {
  // charsets_dir is null in this test, so the message names the default directory.
  const std::string index = "/usr/local/korvo/share/charsets/Index.xml";
  EXPECT_EQ(get_charset(120, kof_report), nullptr);
  EXPECT_EQ(get_charset_by_csname("klingon", cs_flag_primary, kof_report), nullptr);
  EXPECT_EQ(get_charset_by_name("klingon_ci", kof_report), nullptr);
  EXPECT_EQ(get_charset_by_name("klingon_ci", kof_no_flags), nullptr);
  // Four lookups fail but one of them asks for no report, which leaves three. The check is an
  // ASSERT because the lines below index into the list.
  ASSERT_EQ(reports.size(), 3u);
  EXPECT_EQ(reports[0].number, 22u);
  EXPECT_EQ(reports[0].text,
            "Character set '#120' is not a compiled character set and is not "
            "specified in the '" +
                index + "' file");
  EXPECT_EQ(reports[1].number, 22u);
  EXPECT_NE(reports[1].text.find("'klingon'"), std::string::npos);
  EXPECT_EQ(reports[2].number, 28u);
  EXPECT_EQ(reports[2].text,
            "Collation 'klingon_ci' is not a compiled collation and is not "
            "specified in the '" +
                index + "' file");
}

TEST_F(Registry, ResolveFallsBackAndSaysSo) {
  charset_desc *result = nullptr;
  // The return value is true when the fallback was used, not when the name was found. The result
  // is set in both cases, and a fallback makes no report.
  EXPECT_FALSE(resolve_charset("utf8", &ko_charset_latin1, &result));
  EXPECT_EQ(result, &ko_charset_utf8_general_ci);
  EXPECT_TRUE(resolve_charset("klingon", &ko_charset_latin1, &result));
  EXPECT_EQ(result, &ko_charset_latin1);
  EXPECT_FALSE(resolve_collation("latin1_german2_ci", &ko_charset_bin, &result));
  EXPECT_EQ(result->id, 31u);
  EXPECT_TRUE(resolve_collation("nope", &ko_charset_bin, &result));
  EXPECT_EQ(result, &ko_charset_bin);
  EXPECT_TRUE(reports.empty());
  // Compares character sets and not collations: 8 and 47 are different collations of latin1 and
  // count as the same.
  EXPECT_TRUE(ko_charset_same(&ko_charset_latin1, get_charset(47, kof_no_flags)));
  EXPECT_FALSE(ko_charset_same(&ko_charset_latin1, &ko_charset_bin));
}

TEST_F(Registry, CharsetsDirectory) {
  char buffer[cs_dir_buffer_size];
  // The returned pointer is the terminating zero, so a caller can append a file name there without
  // measuring the path again.
  char *end = get_charsets_dir(buffer);
  EXPECT_STREQ(buffer, "/usr/local/korvo/share/charsets/");
  EXPECT_EQ(*end, '\0');
  EXPECT_EQ(end, buffer + std::strlen(buffer));
  charsets_dir = "/opt/sets";
  get_charsets_dir(buffer);
  EXPECT_STREQ(buffer, "/opt/sets/");
  // A directory that already ends in a slash does not get a second one.
  charsets_dir = "/opt/sets/";
  get_charsets_dir(buffer);
  EXPECT_STREQ(buffer, "/opt/sets/");
  // 700 characters are more than the path may take. The result is cut to at most 511 and must
  // still end in a slash, or an appended file name would run into the directory name.
  const std::string long_dir(700, 'd');
  charsets_dir = long_dir.c_str();
  end = get_charsets_dir(buffer);
  EXPECT_LE(std::strlen(buffer), 511u);
  EXPECT_EQ(end[-1], '/');
}

TEST_F(Registry, WithoutAnIndexFileExactlyTheCompiledCollations) {
  temp_dir dir;
  // The directory is empty, so the next build finds no Index.xml. The path has to be in place
  // before that build, and free_charsets makes sure that there is one. The missing index is not
  // reported as an error.
  charsets_dir = dir.path().c_str();
  free_charsets();
  const auto listed = cstest::compiled_collations();
  for (const charset_desc *cs : listed) {
    EXPECT_NE(cs->state_flags & cs_flag_compiled, 0u) << cs->collation_name;
    EXPECT_NE(cs->state_flags & cs_flag_available, 0u);
  }
  EXPECT_GE(listed.size(), 21u);
  EXPECT_TRUE(reports.empty());
}

TEST_F(Registry, ReadingDefinitionFiles) {
  temp_dir dir;
  const std::string small = dir.write("small.xml", "<charsets></charsets>");
  // The reader returns true on failure, so false here means that a file without any collation is
  // accepted.
  EXPECT_FALSE(ko_read_charset_file(small.c_str(), kof_no_flags));
  // 1048577 bytes, one more than 1 MiB, are refused.
  const std::string large = dir.write("large.xml", std::string(1024 * 1024 + 1, ' '));
  EXPECT_TRUE(ko_read_charset_file(large.c_str(), kof_no_flags));
  EXPECT_TRUE(ko_read_charset_file((dir.path() + "/missing.xml").c_str(), kof_no_flags));
  EXPECT_TRUE(reports.empty());
}

// Makes a record like the one a definition file fills in. The braces set the remaining members to
// zero or null, so a test adds only the flags and tables it is about. The names are borrowed and
// not copied, and must outlive the record.
charset_desc scratch_for(std::uint32_t id, const char *charset, const char *collation) {
  charset_desc s{};
  s.id = id;
  s.charset_name = charset;
  s.collation_name = collation;
  return s;
}

TEST_F(Registry, CollationFlaggedCompiledButNotCompiledIsNeverHandedOut) {
  ASSERT_NE(get_charset(47, kof_no_flags), nullptr);  // builds the registry
  charset_desc s = scratch_for(250, "phantom", "phantom_ci");
  // The flag claims a compiled collation, but there is none behind id 250. The name gets
  // registered and can be turned into its id, yet both lookups that hand out a record must return
  // null.
  s.state_flags = cs_flag_compiled;
  EXPECT_EQ(add_collation(&s), 0);
  EXPECT_EQ(get_collation_number("phantom_ci"), 250u);
  EXPECT_EQ(get_charset(250, kof_no_flags), nullptr);
  EXPECT_EQ(get_charset_by_name("phantom_ci", kof_no_flags), nullptr);
  EXPECT_EQ(s.id, 0u);  // the scratch record is reset for the next collation
  EXPECT_EQ(s.collation_name, nullptr);
  // The set's name survives the reset, because one file may define several collations of the same
  // set.
  EXPECT_STREQ(s.charset_name, "phantom");
}

TEST_F(Registry, FileDefinedSingleByteCollation) {
  ASSERT_NE(get_charset(47, kof_no_flags), nullptr);
  charset_desc s = scratch_for(240, "mine", "mine_cs");
  s.ctype_map = ko_ctype_latin2;
  s.lower_map = ko_lower_latin2;
  s.upper_map = ko_upper_latin2;
  s.unicode_map = ko_unicode_latin2;
  s.sort_map = ko_identity_map;  // byte order: "A" before "a" before "B" is false, "a" > "B"
  // A primary id equal to its own id makes this collation the default of its set. That is why the
  // primary flag is expected below and why the lookup by set name "mine" finds it.
  s.primary_id = 240;
  EXPECT_EQ(add_collation(&s), 0);
  charset_desc *cs = get_charset(240, kof_no_flags);
  ASSERT_NE(cs, nullptr);
  EXPECT_EQ(cs->state_flags & (cs_flag_loaded | cs_flag_available | cs_flag_primary),
            cs_flag_loaded | cs_flag_available | cs_flag_primary);
  // The flag follows the sort map and not the "_cs" in the name. In byte order 'A' is 0x41, 'B'
  // 0x42 and 'a' 0x61, so 'a' does not sort between the two capitals and the flag stays off.
  EXPECT_EQ(cs->state_flags & cs_flag_case_sensitive, 0u);
  EXPECT_NE(cs->ctype_map, ko_ctype_latin2);  // a copy of its own
  EXPECT_NE(cs->lexer_class_map, nullptr);
  unsigned char out = 0;
  // Converting from Unicode needs the reverse of the unicode map that was stored. U+0104 is byte
  // 0xA1 in latin2, and the output has room for exactly that one byte.
  EXPECT_EQ(cs->charset_ops->wc_mb(cs, 0x0104, &out, &out + 1), 1);
  EXPECT_EQ(out, 0xA1);
  EXPECT_EQ(get_charset_by_csname("mine", cs_flag_primary, kof_no_flags), cs);

  // The next collation of the same file shares the set's tables but needs its own map.
  charset_desc t = s;
  t.id = 241;
  t.collation_name = "mine_nomap_ci";
  t.unicode_map = nullptr;
  // Storing an incomplete collation still succeeds; the lack of a table shows only when it is
  // looked up.
  EXPECT_EQ(add_collation(&t), 0);
  // Without all its tables it is not loaded, so its definition file "mine.xml" is looked for:
  // the file layer reports that file, then the registry reports the collation.
  EXPECT_EQ(get_charset(241, kof_report), nullptr);
  ASSERT_GE(reports.size(), 1u);
  EXPECT_EQ(reports.back().number, 22u);
  EXPECT_NE(reports.back().text.find("'#241'"), std::string::npos);
}

// Three records have no place: one without a name, one with id 0 and an unknown name, and one with
// an id above the table. Each returns 0, so the parser would go on with the rest of the file.
TEST_F(Registry, AddCollationDropsWhatItCannotPlace) {
  ASSERT_NE(get_charset(47, kof_no_flags), nullptr);
  charset_desc unnamed = scratch_for(242, "x", nullptr);
  EXPECT_EQ(add_collation(&unnamed), 0);
  EXPECT_STREQ(get_charset_name(242), "?");
  charset_desc unknown = scratch_for(0, "x", "no_such_collation");
  EXPECT_EQ(add_collation(&unknown), 0);
  // A record that could not be placed is not reset and keeps its name, unlike one that was stored.
  EXPECT_EQ(unknown.collation_name, std::string("no_such_collation"));
  EXPECT_EQ(get_collation_number("no_such_collation"), 0u);
  charset_desc too_high = scratch_for(300, "x", "high_ci");
  EXPECT_EQ(add_collation(&too_high), 0);
  EXPECT_EQ(get_collation_number("high_ci"), 0u);
}

TEST_F(Registry, StoringACollationDoesNotBuildTheRegistry) {
  // The file reader stores collations while the registry is being built; a lookup from there
  // would start the build again.
  ASSERT_NE(get_charset(47, kof_no_flags), nullptr);
  free_charsets();
  // Id 0 leaves the slot to be found by name, and this name belongs to the compiled collation 5.
  // That search must manage without the registry.
  charset_desc s = scratch_for(0, "latin1", "latin1_german1_ci");
  EXPECT_EQ(add_collation(&s), 0);
  EXPECT_EQ(charsets_initialized, 0);
  EXPECT_EQ(s.id, 0u);  // stored into slot 5 and reset
}

TEST_F(Registry, IndexMayRenameACompiledCollationAndItsTablesStay) {
  // This is the shared record itself and not a copy. The name and description saved here are put
  // back at the end, so that later tests see the record as it was.
  charset_desc *bin = get_charset(77, kof_no_flags);  // latin2_bin
  ASSERT_NE(bin, nullptr);
  const char *saved_name = bin->collation_name;
  const char *saved_description = bin->description;
  const unsigned char *saved_ctype = bin->ctype_map;
  charset_desc s = scratch_for(0, "latin2", "latin2_bin");
  s.description = "ISO 8859-2 Central European";
  // A table from another set, different on purpose: the description may be taken over from the
  // file, but a compiled collation keeps its own tables.
  s.ctype_map = ko_ctype_latin1;
  EXPECT_EQ(add_collation(&s), 0);
  EXPECT_STREQ(bin->description, "ISO 8859-2 Central European");
  EXPECT_EQ(bin->ctype_map, saved_ctype);
  EXPECT_NE(bin->collation_name, saved_name);  // a once-allocated copy now
  bin->collation_name = saved_name;
  bin->description = saved_description;
}

// While every system allocation fails, the once-allocator still serves what fits in its
// current block; this uses that room up.
void exhaust_once_allocator() {
  // Ends only on a failed allocation, so system allocation must be made to fail before the call.
  // What is left afterwards is too small for another 64 bytes.
  while (ko_once_alloc(64, kof_no_flags) != nullptr) {
  }
}

TEST_F(Registry, OutOfMemoryWhileBuildingDropsCollationsAndLaterBuildsRecover) {
  // The registry has to be gone before memory runs out, so that the lookup below does the whole
  // build under failure.
  free_charsets();
  ko_fail_system_alloc(1, 1000000);
  exhaust_once_allocator();
  const charset_desc *cs = get_charset(47, kof_no_flags);
  // Allocation is restored before the first check, so a failing assertion cannot leave it broken
  // for the tests that follow.
  ko_fail_system_alloc(0, 0);
  // Without room for its lexer maps a compiled collation is left out, and lookups say so.
  EXPECT_EQ(cs, nullptr);
  reports.clear();
  // Memory is back, but the registry counts as built and does not try the dropped collation again.
  // Only the free_charsets below makes it recover.
  EXPECT_EQ(get_charset(47, kof_report), nullptr);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports.back().number, 22u);
  free_charsets();
  EXPECT_NE(get_charset(47, kof_no_flags), nullptr);
  EXPECT_NE(get_charset_by_name("utf8_bin", kof_no_flags), nullptr);
}

TEST_F(Registry, OutOfMemoryWhileStoringAFileCollationIsReportedToTheParser) {
  ASSERT_NE(get_charset(47, kof_no_flags), nullptr);
  charset_desc s = scratch_for(243, "oom", "oom_ci");
  s.ctype_map = ko_ctype_latin2;
  ko_fail_system_alloc(1, 1000000);
  exhaust_once_allocator();
  const int result = add_collation(&s);
  ko_fail_system_alloc(0, 0);
  // 1 tells the parser to stop, in contrast to the 0 returned for a collation that is merely
  // dropped.
  EXPECT_EQ(result, 1);
  EXPECT_EQ(get_charset(243, kof_no_flags), nullptr);
}

TEST_F(Registry, LexerMaps) {
  charset_desc *latin1 = get_charset(47, kof_no_flags);
  charset_desc *utf8 = get_charset(33, kof_no_flags);
  struct row {
    const charset_desc *cs;
    unsigned byte;
    unsigned char lexer_class;
    unsigned char ident;
  };
  // Letters such as 'x', 'B' and 'n' have classes of their own and are still identifier
  // characters. In latin1 0xE9 is a letter and 0xD7 the multiplication sign. In utf8 0xC3 and 0xE4
  // can start a character, while 0x80 is a continuation byte and 0xF5 starts no valid one.
  const row rows[] = {
      {latin1, 'a', 2, 1},  {latin1, '5', 14, 1}, {latin1, ' ', 26, 0},  {latin1, '\'', 10, 0},
      {latin1, 'x', 30, 1}, {latin1, 'B', 31, 1}, {latin1, 'n', 32, 1},  {latin1, 0, 18, 0},
      {latin1, '_', 2, 1},  {latin1, '$', 2, 1},  {latin1, '"', 33, 0},  {latin1, '`', 27, 0},
      {latin1, 0xE9, 2, 1}, {latin1, 0xD7, 1, 0}, {utf8, 0xC3, 2, 1},    {utf8, 0x80, 1, 0},
      {utf8, 0xE4, 2, 1},   {utf8, 0xF5, 1, 0},   {latin1, '\\', 19, 0}, {latin1, '*', 21, 0},
  };
  for (const row &r : rows) {
    EXPECT_EQ(r.cs->lexer_class_map[r.byte], r.lexer_class)
        << r.cs->collation_name << " " << r.byte;
    EXPECT_EQ(r.cs->ident_char_map[r.byte], r.ident) << r.cs->collation_name << " " << r.byte;
  }
}

TEST_F(Registry, EveryCompiledCollationIsFoundByIdAndByNameWithoutAnIndex) {
  struct row {
    std::uint32_t id;
    const char *name;
    std::uint32_t flags;
  };
  std::vector<row> rows = {
      {63, "binary", 0x31},
      {17, "filename", 0x8e1},
      {8, "latin1_swedish_ci", 0x21},
      {47, "latin1_bin", 0x11},
      {31, "latin1_german2_ci", 0x41},
      {1, "big5_chinese_ci", 0x61},
      {84, "big5_bin", 0x11},
      {34, "cp1250_czech_cs", 0x441},
      {95, "cp932_japanese_ci", 0x61},
      {96, "cp932_bin", 0x11},
      {2, "latin2_czech_cs", 0x441},
      {97, "eucjpms_japanese_ci", 0x21},
      {98, "eucjpms_bin", 0x11},
      {19, "euckr_korean_ci", 0x21},
      {85, "euckr_bin", 0x11},
      {24, "gb2312_chinese_ci", 0x21},
      {86, "gb2312_bin", 0x11},
      {28, "gbk_chinese_ci", 0x61},
      {87, "gbk_bin", 0x11},
      {13, "sjis_japanese_ci", 0x61},
      {88, "sjis_bin", 0x11},
      {18, "tis620_thai_ci", 0x61},
      {89, "tis620_bin", 0x11},
      {35, "ucs2_general_ci", 0xe1},
      {90, "ucs2_bin", 0x91},
      {159, "ucs2_general_korvo500_ci", 0xc1},
      {12, "ujis_japanese_ci", 0x21},
      {91, "ujis_bin", 0x11},
      {33, "utf8_general_ci", 0xe1},
      {83, "utf8_bin", 0x91},
      {223, "utf8_general_korvo500_ci", 0xc1},
      {5, "latin1_german1_ci", 0x1},
      {9, "latin2_general_ci", 0x21},
      {15, "latin1_danish_ci", 0x1},
      {21, "latin2_hungarian_ci", 0x1},
      {26, "cp1250_general_ci", 0x21},
      {27, "latin2_croatian_ci", 0x1},
      {44, "cp1250_croatian_ci", 0x1},
      {48, "latin1_general_ci", 0x1},
      {49, "latin1_general_cs", 0x401},
      {66, "cp1250_bin", 0x11},
      {77, "latin2_bin", 0x11},
      {94, "latin1_spanish_ci", 0x1},
      {99, "cp1250_polish_ci", 0x1},
  };
  static const char *const languages[] = {
      "unicode",  "icelandic", "latvian", "romanian",  "slovenian", "polish",     "estonian",
      "spanish",  "swedish",   "turkish", "czech",     "danish",    "lithuanian", "slovak",
      "spanish2", "roman",     "persian", "esperanto", "hungarian"};
  std::vector<std::string> uca_names;
  for (const char *set : {"ucs2", "utf8"}) {
    for (const char *language : languages)
      uca_names.push_back(std::string(set) + "_" + language + "_ci");
  }
  // The rows keep pointers into these strings, so the names are completed first; adding another
  // could move them. Index 0 to 18 are the ucs2 names with ids 128 to 146, and 19 to 37 the utf8
  // names with ids 192 to 210. With the 44 rows above that makes 82.
  for (std::size_t i = 0; i < uca_names.size(); ++i) {
    const auto id = static_cast<std::uint32_t>(i < 19 ? 128 + i : 192 + i - 19);
    rows.push_back({id, uca_names[i].c_str(), 0xc1});
  }
  ASSERT_EQ(rows.size(), 82u);
  temp_dir dir;
  charsets_dir = dir.path().c_str();
  free_charsets();
  for (const row &r : rows) {
    const charset_desc *by_id = get_charset(r.id, kof_no_flags);
    ASSERT_NE(by_id, nullptr) << r.id << " " << r.name;
    EXPECT_STREQ(by_id->collation_name, r.name);
    EXPECT_EQ(get_charset_by_name(r.name, kof_no_flags), by_id) << r.name;
    // Ready and available are set while the registry is in use and are masked out; the other bits
    // must match exactly.
    EXPECT_EQ(by_id->state_flags & ~(cs_flag_ready | cs_flag_available), r.flags) << r.name;
  }
  // The loop shows that no expected collation is missing; the count shows that there is none
  // besides them.
  EXPECT_EQ(cstest::compiled_collations().size(), 82u);
  EXPECT_TRUE(reports.empty());
}

}  // namespace
