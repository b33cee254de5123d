// Character-set definition files: the XML event parser (paths, errors, bounds of an input that
// is not NUL-terminated), the loader's schema and its scratch record, and the registry reading a
// character-sets directory with an index, a single-byte set generated from a glibc charmap, a
// utf8 collation with a rules text, a renamed compiled collation and malformed files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "charset/handlers.h"
#include "charset/registry.h"
#include "charset/xml.h"
#include "kosys/errors.h"
#include "test_support.h"
#include "tests/support/files.h"

namespace {

using cstest::bytes;
using cstest::sign;
using cstest::u;

// ---- The parser

struct event_log {
  // One entry per callback, in call order: '+' for an element or attribute opened, '=' for a
  // value, '-' for one closed. A single vector thus checks both the texts and their nesting.
  std::vector<std::string> events;
};

// The parser hands over a pointer and a length, so the string is built from both rather than up to
// a NUL. Unless the parser runs with the node-name flag, the text is the whole path, as in "+a/x"
// for attribute x of element a. The event_log comes from user_data, which must be set before
// parsing.
int log_enter(xml_parser *p, const char *text, std::size_t n) {
  static_cast<event_log *>(p->user_data)->events.push_back("+" + std::string(text, n));
  return 0;
}
int log_value(xml_parser *p, const char *text, std::size_t n) {
  static_cast<event_log *>(p->user_data)->events.push_back("=" + std::string(text, n));
  return 0;
}
int log_leave(xml_parser *p, const char *text, std::size_t n) {
  static_cast<event_log *>(p->user_data)->events.push_back("-" + std::string(text, n));
  return 0;
}

struct parsed {
  // 0 when the whole text parsed, 1 when it stopped at an error; the error text is then not empty.
  int result;
  std::string error;
  std::vector<std::string> events;
  // Counted from 0, that is the number of line breaks before the error. The registry's messages
  // count from 1.
  std::size_t line;
};

// Parses a heap copy of exactly the text's size, so that reading past its end is caught.
parsed parse(const std::string &text, std::uint32_t flags = 0) {
  std::unique_ptr<char[]> copy(new char[text.size() + 1]);
  std::memcpy(copy.get(), text.data(), text.size());
  xml_parser p;
  ko_xml_parser_create(&p);
  p.flags = flags;
  event_log log;
  // The handlers cast this pointer back to event_log, so it must be exactly that type and the log
  // must outlive the parse.
  ko_xml_set_user_data(&p, &log);
  ko_xml_set_enter_handler(&p, log_enter);
  ko_xml_set_value_handler(&p, log_value);
  ko_xml_set_leave_handler(&p, log_leave);
  const int r = ko_xml_parse(&p, copy.get(), text.size());
  // Error text and line are copied out before the parser is freed; the result holds no pointer
  // into the parser.
  parsed out{r, ko_xml_error_string(&p), log.events, ko_xml_error_lineno(&p)};
  ko_xml_parser_free(&p);
  return out;
}

TEST(XmlParser, PathsOfElementsAttributesAndValues) {
  // A declaration is reported like an element named xml, with its attributes one level below it.
  const parsed declaration = parse("<?xml version=\"1.0\"?>");
  EXPECT_EQ(declaration.result, 0) << declaration.error;
  EXPECT_EQ(declaration.events,
            (std::vector<std::string>{"+xml", "+xml/version", "=1.0", "-xml/version", "-xml"}));
  // An attribute without a value gives an enter and a leave with nothing between. Blanks around a
  // text are trimmed, a text of blanks alone gives no event, and neither does a comment. Entities
  // are passed on undecoded, so "&amp;" stays as written, and a CDATA section arrives as a plain
  // value with its markup characters intact.
  const parsed doc = parse(
      "<a x='1' flag other>\n <b> text &amp; more </b><!-- note --><c/><![CDATA[<raw>]]></a>");
  EXPECT_EQ(doc.result, 0) << doc.error;
  EXPECT_EQ(doc.events,
            (std::vector<std::string>{"+a", "+a/x", "=1", "-a/x", "+a/flag", "-a/flag", "+a/b",
                                      "=text &amp; more", "-a/b", "+a/c", "-a/c", "=<raw>", "-a"}));
  // With the blanks kept, the value is " x " instead of "x". For an outermost element the bare
  // name and the path are the same text, hence "+a" and "-a" as before.
  const parsed kept = parse("<a> x </a>", xml_flag_keep_space | xml_flag_node_name_only);
  EXPECT_EQ(kept.events, (std::vector<std::string>{"+a", "= x ", "-a"}));
}

TEST(XmlParser, ErrorsStopWithTheirMessage) {
  struct row {
    std::string text;
    std::string error;
  };
  const row rows[] = {
      {"<a></b>", ""},
      {"<a></bc>", "'</bc>' unexpected ('</a>' wanted)"},
      {"</a>", "'</a>' unexpected (END-OF-INPUT wanted)"},
      {"<a>", "unexpected END-OF-INPUT"},
      {"<a><b>", "unexpected END-OF-INPUT"},
      {"<=", "'=' unexpected (ident or '/' wanted)"},
      {"</=", "'=' unexpected (ident wanted)"},
      {"<a =>", "'=' unexpected ('>' wanted)"},
      {"<a b=>", "'>' unexpected (ident or string wanted)"},
      {"<?xml a='1'>", "'>' unexpected ('?' wanted)"},
      {"<a", "END-OF-INPUT unexpected ('>' wanted)"},
      {"<a b='open", "END-OF-INPUT unexpected ('>' wanted)"},
      {"<!-- never closed", ""},
      {"<![CDATA[ never closed", ""},
      {"<#>", "unknown token unexpected (ident or '/' wanted)"},
  };
  for (const row &r : rows) {
    const parsed p = parse(r.text);
    // The expected result follows from the expected message: a row without a message must parse to
    // 0, the others to 1.
    EXPECT_EQ(p.result, r.error.empty() ? 0 : 1) << r.text;
    EXPECT_EQ(p.error, r.error) << r.text;
  }
  std::string deep;
  // The path of n nested elements named a is n letters and n - 1 slashes, 2n - 1 characters. 64
  // levels make 127 and still fit, 65 make 129, so the 70 here run into the path bound.
  for (int i = 0; i < 70; ++i) deep += "<a>";
  EXPECT_EQ(parse(deep).error, "To deep XML");
  // The wrong end tag stands on the third line, after two line breaks, so the line is 2.
  const parsed late = parse("<a>\n<b>\n</bc>");
  EXPECT_EQ(late.line, 2u);
}

// The path of open elements holds at most 127 characters: an element whose path is 127 long
// opens, one of 128 is too deep (the path and its NUL would not fit the buffer).
TEST(XmlParser, PathBoundIs127Characters) {
  struct row {
    std::size_t length;
    std::string error;
  };
  const row rows[] = {{126, ""}, {127, ""}, {128, "To deep XML"}};
  for (const row &r : rows) {
    const std::string name(r.length, 'a');
    const parsed p = parse("<" + name + "></" + name + ">");
    EXPECT_EQ(p.error, r.error) << r.length;
    // Where the element may not open there is just the message to compare; otherwise the whole
    // name must arrive in both events, not a shortened one.
    if (r.error.empty()) {
      EXPECT_EQ(p.events, (std::vector<std::string>{"+" + name, "-" + name})) << r.length;
    }
  }
  // The same bound reached through a nested element.
  for (const row &r : rows) {
    const std::string last(r.length - 2, 'y');  // the path "x/" + last
    EXPECT_EQ(parse("<x><" + last + "/></x>").error, r.error) << r.length;
  }
}

// ---- The loader

// What add_collation is handed, copied at once: the scratch record it points into is gone once
// the parse returns.
struct delivery {
  std::uint32_t id;
  std::uint32_t state_flags;
  std::string charset_name;
  std::string description;
  std::vector<unsigned char> sort_map;     // empty: none
  std::vector<std::uint16_t> unicode_map;  // empty: none
};
// Filled by capture_collation and emptied by load. They are globals because the callback receives
// nothing but the collation, with no room for a pointer to a result.
std::vector<delivery> delivered;
std::vector<std::string> delivered_rules;

// Pushes once to each vector, so delivered[i] and delivered_rules[i] belong to the same collation.
// Null names become empty strings, since a std::string must not be built from a null pointer.
int capture_collation(charset_desc *cs) {
  delivery d{cs->id,
             cs->state_flags,
             cs->charset_name != nullptr ? cs->charset_name : "",
             cs->description != nullptr ? cs->description : "",
             {},
             {}};
  // A table that is present is copied at its full 256 entries, however few the file listed, so the
  // tests can also look at the entries behind a short map.
  if (cs->sort_map != nullptr) d.sort_map.assign(cs->sort_map, cs->sort_map + 256);
  if (cs->unicode_map != nullptr) d.unicode_map.assign(cs->unicode_map, cs->unicode_map + 256);
  delivered.push_back(d);
  // "(none)" keeps a collation without rules apart from one whose rules text is empty.
  delivered_rules.push_back(cs->rules_text != nullptr ? cs->rules_text : "(none)");
  return 0;
}

std::string hex_values(int count, int value) {
  std::string s;
  // The decimal digits of value are written out and later read as hexadecimal: 41 becomes "0x41",
  // the number 65. Even entries carry the prefix and follow a blank, odd ones are bare digits
  // after a line break, so both spellings and both separators are covered.
  for (int i = 0; i < count; ++i) s += (i % 2 == 0 ? " 0x" : "\n") + std::to_string(value);
  return s;
}

// Returns what the loader returns, where false means success. The results of the previous call are
// dropped first, so the indexes in a test count this text's collations alone.
bool load(const std::string &text) {
  delivered.clear();
  delivered_rules.clear();
  return ko_parse_charset_xml(text.data(), text.size(), capture_collation);
}

TEST(DefinitionLoader, ACollationReachesAddCollationWithItsFields) {
  EXPECT_FALSE(
      load("<charsets><charset name='foo'><collation id='3' name='foo_ci'>"
           "<flag>primary</flag><map>" +
           hex_values(256, 41) + "</map></collation></charset></charsets>"));
  // An assertion that ends the test, because the next line takes element 0.
  ASSERT_EQ(delivered.size(), 1u);
  const delivery &cs = delivered[0];
  EXPECT_EQ(cs.charset_name, "foo");
  EXPECT_EQ(cs.id, 3u);
  EXPECT_EQ(cs.state_flags, cs_flag_primary);
  ASSERT_FALSE(cs.sort_map.empty());
}

TEST(DefinitionLoader, MapsRulesNumbersAndFlags) {
  // One text covers many edge cases. The ctype map lists 300 values, more than a byte has, and
  // must not make the load fail. The flags "prim" and "bin" count as primary and binary, while
  // "other" sets nothing.
  EXPECT_FALSE(load("<charsets><charset name='foo'><ctype><map>" + hex_values(300, 7) +
                    "</map></ctype><unicode><map>0x0410 20AC</map></unicode>"
                    "<collation name='a' id='99999999999'><flag>prim</flag><flag>bin</flag>"
                    "<flag>other</flag><map>1 2 zz 0x1FF</map>"
                    "<rules><reset>a</reset><p>b</p><s>c</s><t>0123456789abcdefgh</t></rules>"
                    "</collation></charset></charsets>"));
  ASSERT_EQ(delivered.size(), 1u);
  const delivery &cs = delivered[0];
  ASSERT_FALSE(cs.sort_map.empty());
  ASSERT_FALSE(cs.unicode_map.empty());
  // The id 99999999999 is held at the largest 32-bit value. Cut to its low 32 bits it would be
  // 1215752191, a number the file never gave.
  EXPECT_EQ(cs.id, 0xFFFFFFFFu) << "an id too large for 32 bits is out of every slot";
  EXPECT_EQ(cs.state_flags, cs_flag_primary | cs_flag_binary);
  EXPECT_EQ(cs.sort_map[0], 1);
  EXPECT_EQ(cs.sort_map[2], 0) << "a piece without digits is 0";
  // 0x1FF is 511; its low eight bits are 0xFF.
  EXPECT_EQ(cs.sort_map[3], 0xFF) << "truncated to a byte";
  EXPECT_EQ(cs.sort_map[4], 0) << "a short map leaves no old values behind";
  EXPECT_EQ(cs.unicode_map[0], 0x0410);
  EXPECT_EQ(cs.unicode_map[1], 0x20AC);
  EXPECT_EQ(cs.unicode_map[2], 0);
  // Each rule element adds a blank, its sign, a blank and its text: & for reset, < for p, << for
  // s, <<< for t. The 18 characters of the last text are cut to 15.
  EXPECT_EQ(delivered_rules[0], " & a < b << c <<< 0123456789abcde");
}

// A map stores at most its table's entries (256) and ignores the rest: the entry after the
// last must not land in the buffer after the table (the sort map is followed by the Unicode map,
// the Unicode map by the description).
TEST(DefinitionLoader, MapsStopAtTheirLastEntry) {
  // Writes the value in real hexadecimal, unlike hex_values, so the expectations below can be
  // compared as numbers.
  const auto hex = [](unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, " 0x%X", value);
    return std::string(text);
  };
  // Runs from 1 to 200 and so is never 0, which is what an entry that was not stored would show.
  // At index 255 it gives 56, distinct from the extra value 0x7F.
  const auto sort_value = [](int i) { return static_cast<unsigned>(i % 200 + 1); };
  const auto unicode_value = [](int i) { return static_cast<unsigned>(0x1000 + i); };
  // With 255 the extra value is the 256th and lands in entry 255. With 256 it is the first one too
  // many, and with 257 two values are beyond the table.
  for (const int count : {255, 256, 257}) {
    SCOPED_TRACE(count);
    std::string sort_map;
    std::string unicode_map;
    for (int i = 0; i < count; ++i) {
      sort_map += hex(sort_value(i));
      unicode_map += hex(unicode_value(i));
    }
    // count values, then one more (0x7F, 0x41): stored only while there is room for it.
    EXPECT_FALSE(
        load("<charsets><charset name='foo'><description>kept</description>"
             "<unicode><map>" +
             unicode_map + hex(0x41) +
             "</map></unicode>"
             "<collation name='foo_ci' id='3'><map>" +
             sort_map + hex(0x7F) + "</map></collation></charset></charsets>"));
    ASSERT_EQ(delivered.size(), 1u);
    const delivery &cs = delivered[0];
    ASSERT_EQ(cs.sort_map.size(), 256u);
    ASSERT_EQ(cs.unicode_map.size(), 256u);
    EXPECT_EQ(cs.sort_map[255], count >= 256 ? sort_value(255) : 0x7Fu);
    EXPECT_EQ(cs.unicode_map[255], count >= 256 ? unicode_value(255) : 0x41u);
    // The description and the Unicode map stand before the collation's map in the text, so they
    // are already stored when the later tables are filled, and a write past a table's end would
    // change them.
    EXPECT_EQ(cs.unicode_map[0], unicode_value(0)) << "the sort map wrote past its end";
    EXPECT_EQ(cs.description, "kept") << "the Unicode map wrote past its end";
  }
}

TEST(DefinitionLoader, EachSetAndCollationStartsClean) {
  EXPECT_FALSE(
      load("<charsets>"
           "<charset name='one'><unicode><map>41 42</map></unicode>"
           "<collation name='one_a' id='5'><map>9 9 9</map>"
           "<rules><reset>a</reset><p>b</p></rules></collation>"
           "<collation name='one_b' id='6'/></charset>"
           "<charset name='two'><collation name='two_a' id='7'/></charset></charsets>"));
  // Collations are delivered in the order of the text: one_a, one_b, two_a.
  ASSERT_EQ(delivered.size(), 3u);
  EXPECT_EQ(delivered_rules[0], " & a < b");
  EXPECT_TRUE(delivered[1].sort_map.empty()) << "no map of its own";
  EXPECT_EQ(delivered_rules[1], "(none)") << "no rules of its own";
  // The Unicode map is given at the level of the set, so one_b still has it although it follows
  // one_a. It goes when the next charset element begins, while a collation's own map and rules go
  // with each new collation.
  EXPECT_FALSE(delivered[1].unicode_map.empty()) << "the set's tables stay for its collations";
  EXPECT_EQ(delivered[2].charset_name, "two");
  EXPECT_TRUE(delivered[2].unicode_map.empty()) << "nothing of the previous set";
}

TEST(DefinitionLoader, RulesStayWithinTheirBufferAndTerminated) {
  std::string text = "<charsets><charset name='utf8'><collation name='x' id='9'><rules>";
  for (int i = 0; i < 200; ++i) text += "<p>b</p>";
  text += "</rules></collation></charset></charsets>";
  EXPECT_FALSE(load(text));
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_LE(delivered_rules[0].size(), 1023u);
  EXPECT_EQ(delivered_rules[0].substr(0, 8), " < b < b");
}

// ---- The registry over a character-sets directory

using cstest::capture;
using cstest::reports;

class CharsetsDirectory : public ::testing::Test {
 protected:
  // Each test gets a fresh directory, a message hook that collects into reports, and an empty
  // report list. The registry is left alone here: a test writes its files and then calls use().
  void SetUp() override {
    char pattern[] = "/tmp/charsets_dir_XXXXXX";
    dir_ = mkdtemp(pattern);
    saved_hook_ = error_handler_hook;
    error_handler_hook = capture;
    reports.clear();
    renamed_ = all_charsets[5] != nullptr ? all_charsets[5]->collation_name : nullptr;
  }
  // The files go first, since rmdir removes empty directories only. charsets_dir points into dir_,
  // which dies with the fixture, so it is reset before the registry is dropped, and the lookup
  // below then rebuilds without the directory.
  void TearDown() override {
    for (const std::string &f : files_) std::remove(f.c_str());
    rmdir(dir_.c_str());
    error_handler_hook = saved_hook_;
    charsets_dir = nullptr;
    free_charsets();
    EXPECT_NE(get_charset(33, kof_no_flags),
              nullptr);  // rebuilt from the compiled collations alone
    // The index renames a compiled collation in place; later tests know it by its own name.
    if (renamed_ != nullptr) ko_charset_latin1_german1_ci()->collation_name = renamed_;
  }
  void write(const std::string &name, const std::string &content) {
    const std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of the statement, so the file is complete before
    // anything reads it. Writing a name again replaces the content and lists the path twice; the
    // second removal merely fails, and its result is not looked at.
    std::ofstream(path, std::ios::binary) << content;
    files_.push_back(path);
  }
  void make_fifo(const std::string &name) {
    const std::string path = dir_ + "/" + name;
    ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    files_.push_back(path);
  }
  // Drops what the registry has built, so that the next lookup reads this directory. Files must be
  // written before that lookup, and dir_ must not change while charsets_dir points into it.
  void use() {
    charsets_dir = dir_.c_str();
    free_charsets();
  }
  const std::string &dir() const { return dir_; }

 private:
  static charset_desc *ko_charset_latin1_german1_ci() {
    // Searches by id, as the name is the very thing that may have changed. The table ends at an
    // entry without a collation name.
    for (charset_desc *cs = compiled_charsets; cs->collation_name != nullptr; ++cs)
      if (cs->id == 5) return cs;
    return nullptr;
  }
  std::string dir_;
  std::vector<std::string> files_;
  error_handler saved_hook_ = nullptr;
  // The name found in slot 5 by SetUp, or null if the slot was empty; TearDown then puts nothing
  // back.
  const char *renamed_ = nullptr;
};

// One case per charset: koi8r takes its tables from its own file; utf8 has one collation with a
// usable rules text and one whose rules lack the opening reset; latin1 gives the compiled
// collation 5 another name; ghost claims to be compiled, but no such collation exists.
const char index_xml[] = R"(<?xml version='1.0' encoding="utf-8"?>
<charsets max-id="254">
<charset name="koi8r">
  <family>Cyrillic</family>
  <description>KOI8-R Relcom Russian</description>
  <alias>koi8-r</alias>
  <collation name="koi8r_general_ci" id="7" order="Russian"><flag>primary</flag></collation>
  <collation name="koi8r_bin" id="74" order="Binary"><flag>binary</flag></collation>
</charset>
<charset name="utf8">
  <collation name="utf8_test_ci" id="253">
    <rules><reset>A</reset><t>b</t></rules>
  </collation>
  <collation name="utf8_bad_ci" id="252">
    <rules><p>b</p></rules>
  </collation>
</charset>
<charset name="latin1">
  <collation name="latin1_renamed_ci" id="5"/>
</charset>
<charset name="ghost">
  <collation name="ghost_ci" id="250"><flag>compiled</flag></collation>
</charset>
</charsets>
)";

TEST_F(CharsetsDirectory, IndexAndDefinitionFilesAddAndRenameCollations) {
  write("Index.xml", index_xml);
  write("koi8r.xml", ko_test::read_file(KO_CHARSET_TABLES_DIR "/koi8r.xml"));
  use();
  charset_desc *koi8r = get_charset_by_csname("koi8r", cs_flag_primary, kof_report);
  ASSERT_NE(koi8r, nullptr);
  EXPECT_EQ(koi8r->id, 7u);
  EXPECT_STREQ(koi8r->collation_name, "koi8r_general_ci");
  EXPECT_STREQ(koi8r->description, "KOI8-R Relcom Russian");
  // Masked to three flags, so that others the registry may set do not matter: read from a file,
  // primary as the index says, and ready for use.
  EXPECT_EQ(koi8r->state_flags & (cs_flag_loaded | cs_flag_primary | cs_flag_ready),
            cs_flag_loaded | cs_flag_primary | cs_flag_ready);
  // 0xC1 is a small a, 0xE1 the capital: the maps come from the glibc charmap.
  ko_wc_t wc = 0;
  const unsigned char small_a = 0xC1;
  // The address after a single object is a valid end pointer, so the input is exactly one byte,
  // and 1 is the number of bytes used.
  EXPECT_EQ(koi8r->charset_ops->mb_wc(koi8r, &wc, &small_a, &small_a + 1), 1);
  EXPECT_EQ(wc, 0x0430u);
  const bytes a("\xC1"), capital("\xE1"), b("\xC2");
  EXPECT_EQ(koi8r->collation_ops->strnncollsp(koi8r, u(a), 1, u(capital), 1), 0);
  EXPECT_LT(koi8r->collation_ops->strnncollsp(koi8r, u(a), 1, u(b), 1), 0);
  const charset_desc *bin = get_charset_by_name("koi8r_bin", kof_report);
  ASSERT_NE(bin, nullptr);
  // The same two bytes that compare equal in the general collation must differ in the binary one.
  EXPECT_NE(bin->collation_ops->strnncollsp(bin, u(a), 1, u(capital), 1), 0);

  const charset_desc *tailored = get_charset_by_name("utf8_test_ci", kof_report);
  ASSERT_NE(tailored, nullptr);
  // The rules put b after A with a third-level difference, which this comparison does not tell
  // apart, so the two letters compare equal.
  EXPECT_EQ(tailored->collation_ops->strnncollsp(tailored, u(bytes("b")), 1, u(bytes("A")), 1), 0);
  EXPECT_NE(tailored->state_flags & cs_flag_unicode, 0u);
  // Cleared before the two lookups that must fail: asked without kof_report, they have to stay
  // silent, which the check for no reports at the end of the test proves.
  reports.clear();
  EXPECT_EQ(get_charset_by_name("utf8_bad_ci", kof_no_flags), nullptr)
      << "a rules text that begins with a difference";
  EXPECT_EQ(get_charset_by_name("ghost_ci", kof_no_flags), nullptr)
      << "flagged compiled without being compiled";

  const charset_desc *renamed = get_charset_by_name("latin1_renamed_ci", kof_report);
  ASSERT_NE(renamed, nullptr);
  EXPECT_EQ(renamed->id, 5u);
  EXPECT_NE(renamed->state_flags & cs_flag_compiled, 0u);
  // 0xE4 is a with diaeresis in latin1 and 0x41 is A; the two still share a weight, so the new
  // name did not cost the collation its table.
  EXPECT_EQ(renamed->sort_map[0xE4], renamed->sort_map[0x41]) << "its compiled tables stay";
  EXPECT_TRUE(reports.empty()) << reports.front().text;
}

TEST_F(CharsetsDirectory, BadFilesAreReportedAndTheCompiledSetsRemain) {
  // The index breaks after its first charset: what came before stays registered.
  write("Index.xml",
        "<charsets>\n<charset name=\"koi8r\">\n"
        "<collation name=\"koi8r_general_ci\" id=\"7\"><flag>primary</flag></collation>\n"
        "</charset>\n<charset name=\"x\" <oops/>\n</charsets>\n");
  write("koi8r.xml", "<charsets>\n<charset name=\"koi8r\">\n<ctype><map>00 01</ctype>\n");
  use();
  // This first lookup makes the registry read the index. The one report so far is about the index
  // alone: the koi8r file is opened when a koi8r collation is asked for.
  EXPECT_NE(get_charset_by_name("utf8_general_ci", kof_no_flags), nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text,
            "Error while parsing '" + dir() + "/Index.xml' at line 5: '<' unexpected ('>' wanted)");
  reports.clear();
  EXPECT_EQ(get_charset_by_name("koi8r_general_ci", kof_no_flags), nullptr)
      << "its definition file is broken and lacks the tables";
  // Further messages may follow, so only the first is pinned: the parse error that explains the
  // failed lookup.
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].text, "Error while parsing '" + dir() +
                                 "/koi8r.xml' at line 3: '</ctype>' unexpected ('</map>' wanted)");
  EXPECT_NE(get_charset_by_csname("latin1", cs_flag_primary, kof_no_flags), nullptr);
}

// Only regular files are read: a FIFO (which would block the open, or the read, for ever) is
// left out with a message, and the registry goes on as without the file.
TEST_F(CharsetsDirectory, AFifoIsLeftOutWithAMessage) {
  make_fifo("Index.xml");
  use();
  // The index is read during this lookup, and a compiled collation must still be found although
  // the index was skipped.
  EXPECT_NE(get_charset_by_name("utf8_general_ci", kof_no_flags), nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text,
            "Character set file '" + dir() + "/Index.xml' is not a regular file; it is left out");
}

TEST_F(CharsetsDirectory, AFifoAsTheSetsFileIsLeftOutWithAMessage) {
  write("Index.xml", index_xml);
  make_fifo("koi8r.xml");
  use();
  // Whatever is reported from here on comes from the lookup below, which reads first the index and
  // then the set's file.
  reports.clear();
  EXPECT_EQ(get_charset_by_name("koi8r_general_ci", kof_no_flags), nullptr);
  ASSERT_FALSE(reports.empty());
  EXPECT_EQ(reports[0].text,
            "Character set file '" + dir() + "/koi8r.xml' is not a regular file; it is left out");
}

// The registry's slots end at 255: a collation of a definition file with a larger id is left
// out with a message that says so (a lookup could only call it unknown).
TEST_F(CharsetsDirectory, ACollationIdBeyondTheLastSlotIsReported) {
  struct row {
    unsigned id;
    bool stored;
  };
  const row rows[] = {{254, true}, {255, true}, {256, false}};
  for (const row &r : rows) {
    SCOPED_TRACE(r.id);
    // Each round overwrites the index, and use() then drops the registry, so the collation of the
    // round before is gone.
    write("Index.xml",
          "<charsets>\n<charset name=\"latin1\">\n<collation name=\"latin1_edge_ci\" id=\"" +
              std::to_string(r.id) + "\"/>\n</charset>\n</charsets>\n");
    use();
    // all_charsets is inspected directly below, so a lookup must first have made the registry read
    // the index.
    EXPECT_NE(get_charset_by_name("utf8_general_ci", kof_no_flags), nullptr);
    if (r.stored) {
      EXPECT_TRUE(reports.empty()) << reports.front().text;
      // Reached for ids up to 255 only; 256 would index past the last slot, so that row is judged
      // by its message.
      ASSERT_NE(all_charsets[r.id], nullptr);
      EXPECT_STREQ(all_charsets[r.id]->collation_name, "latin1_edge_ci");
    } else {
      ASSERT_EQ(reports.size(), 1u);
      EXPECT_EQ(reports[0].text, "Collation 'latin1_edge_ci' in '" + dir() +
                                     "/Index.xml' at line 3 has id 256, out of the range 1 to "
                                     "255; it is left out");
    }
    // SetUp clears the list once per test, not once per round.
    reports.clear();
  }
}

}  // namespace
