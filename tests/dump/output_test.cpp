// The pure text rules of the output layer, driven directly: identifier quoting in both forms and
// with both quote characters, the LIKE argument, the tab-mode file name, the FIELDS option
// quoting of SELECT ... INTO OUTFILE, XML comments and the time stamp format.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "client/comments.h"
#include "client/data.h"
#include "client/form.h"
#include "client/options.h"
#include "client/quoting.h"
#include "client/tab_files.h"
#include "client/xml.h"

namespace {

struct quote_case {
  const char *name;
  bool force;
  bool quote_names;
  unsigned long compatible;
  const char *expected;
  const char *why;
};

TEST(QuoteName, Table) {
  const quote_case cases[] = {
      {"a`b", true, true, 0, "`a``b`", "a backtick inside is doubled"},
      {"a`b", true, true, compat_ansi, "\"a`b\"", "ANSI quotes with \", a backtick stays single"},
      {"a\"b", true, true, compat_ansi, "\"a\"\"b\"",
       "a double quote inside is doubled under ANSI"},
      {"plain_1$", false, false, 0, "plain_1$", "letters, digits, _ and $ stay bare without -Q"},
      {"with-hyphen", false, false, 0, "`with-hyphen`", "any other byte needs quotes"},
      {"plain", true, false, 0, "`plain`", "the forced form always quotes"},
      {"plain", false, true, 0, "`plain`", "--quote-names quotes the conditional form too"},
      {"", false, false, 0, "", "an empty name is returned unchanged"},
      {"x", true, true, compat_korvo40, "`x`", "KORVO40 keeps the backtick"},
      {"x", true, true, compat_mssql, "\"x\"", "MSSQL uses double quotes"},
  };
  for (const quote_case &c : cases) {
    dump_settings settings;
    settings.quote_names = c.quote_names;
    settings.compatible_mode = c.compatible;
    char buffer[64];
    EXPECT_STREQ(quote_name(c.name, buffer, c.force, settings.quoting()), c.expected) << c.why;
  }
}

TEST(LikeQuoted, EscapesWildcardsQuotesAndBackslashes) {
  EXPECT_EQ(like_quoted("t1", nullptr), "'t1'");
  EXPECT_EQ(like_quoted("a_b%c'd", nullptr), "'a\\_b\\%c\\'d'");
  EXPECT_EQ(like_quoted("x\\y", nullptr), "'x\\\\\\\\y'");
}

TEST(TabFileName, EncodesPathBytes) {
  const std::pair<const char *, const char *> cases[] = {
      {"t1", "t1"},
      {"../x", "@002e@002e@002fx"},
      {"a/b", "a@002fb"},
      {"a\\b", "a@005cb"},
      {".hidden", "@002ehidden"},
      {"a.b", "a@002eb"},              // a dot would otherwise be taken for the extension
      {"m@il", "m@0040il"},            // "@" itself is encoded so no two names share a file
      {"caf\xC3\xA9", "caf\xC3\xA9"},  // other bytes stay as they are
      {"a\nb\rc\td\x7F", "a@000ab@000dc@0009d@007f"},  // no control byte in a file name
  };
  for (const auto &[name, file] : cases) EXPECT_EQ(tab_file_name(name), file) << name;
}

TEST(AddLoadOption, QuotingRules) {
  const std::tuple<const char *, const char *> cases[] = {
      {"0x09", " X 0x09"},                         // a hexadecimal literal goes bare
      {",", " X ','"},          {"'", " X ''''"},  // a single quote is doubled
      {"\\'", " X '\\''"},                         // an escaped quote stays as it is
      {"\\t", " X '\\t'"},                         // escapes reach the server unchanged
      {"a\\", " X 'a\\\\'"},                       // an unpaired final backslash gets its pair
      {"\\\\'", " X '\\\\'''"},                    // an escaped backslash does not escape the quote
  };
  for (const auto &[value, expected] : cases) {
    std::string query;
    add_load_option(query, " X ", value);
    EXPECT_EQ(query, expected) << value;
  }
  std::string untouched = "q";
  add_load_option(untouched, " X ", nullptr);
  EXPECT_EQ(untouched, "q");
}

std::string captured(const std::function<void(FILE *)> &writer) {
  FILE *stream = std::tmpfile();
  writer(stream);
  std::fflush(stream);
  std::rewind(stream);
  std::string text;
  char buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), stream)) > 0) text.append(buffer, n);
  std::fclose(stream);
  return text;
}

TEST(XmlComment, NoTwoHyphensRemain) {
  EXPECT_EQ(captured([](FILE *f) {
              const char text[] = "\n--\n-- Dumping a---b -c\n--\n";
              print_xml_comment(f, sizeof(text) - 1, text);
            }),
            "<!-- \n-\n- Dumping a-b -c\n-\n -->\n");
}

// Server text inside a dump comment: a line break would end a "-- " comment and run the rest as
// SQL on reload; an ordinary name must stay byte for byte what it was.
TEST(CommentText, ControlBytesBecomeVisibleOrdinaryBytesStay) {
  const std::pair<std::string, std::string> cases[] = {
      {"`t1`", "`t1`"},
      {"`we``ird \"name\"` caf\xC3\xA9 a\\b", "`we``ird \"name\"` caf\xC3\xA9 a\\b"},
      {"r\nDROP DATABASE victim;\n-- ", "r\\nDROP DATABASE victim;\\n-- "},
      {"a\rb", "a\\rb"},
      {"tab\there", "tab\there"},
      {std::string("nul\0x\x01\x1B\x7F", 8), "nul\\x00x\\x01\\x1B\\x7F"},
      {"a*/b--c", "a*/b--c"},
  };
  for (const auto &[text, expected] : cases) EXPECT_EQ(comment_text(text), expected) << text;
}

TEST(VersionedStatement, ANameThatWouldEndTheCommentLeavesTheStatementBare) {
  EXPECT_EQ(versioned_statement("40000", "ALTER TABLE `t` DISABLE KEYS"),
            "/*!40000 ALTER TABLE `t` DISABLE KEYS */");
  EXPECT_EQ(versioned_statement("40000", "ALTER TABLE `a*/b` DISABLE KEYS"),
            "ALTER TABLE `a*/b` DISABLE KEYS");
  EXPECT_EQ(versioned_statement("50001", "DROP VIEW IF EXISTS `v`", "*/"),
            "/*!50001 DROP VIEW IF EXISTS `v`*/");
  EXPECT_EQ(versioned_statement("50001", "DROP VIEW IF EXISTS `a*/b`", "*/"),
            "DROP VIEW IF EXISTS `a*/b`");
}

TEST(PrintComment, TextArgumentsCannotEndTheCommentLine) {
  dump_settings settings;
  const std::unique_ptr<dump_form> sql = make_sql_form(settings);
  EXPECT_EQ(captured([&](FILE *f) {
              print_comment(*sql, f, false, "\n--\n-- Table %s, %d rows\n--\n", "`a\nDROP`", 3);
            }),
            "\n--\n-- Table `a\\nDROP`, 3 rows\n--\n");
  const std::unique_ptr<dump_form> xml = make_xml_form(settings);
  EXPECT_EQ(captured([&](FILE *f) { print_comment(*xml, f, false, "-- %s\n", "x\n--y"); }),
            "<!-- - x\\n-y\n -->\n");
}

TEST(GetDate, DumpFormatPadsTheHourWithASpace) {
  setenv("TZ", "UTC", 1);
  tzset();
  char buffer[64];
  get_date(buffer, 1, 1700000000 - 13 * 3600);  // 2023-11-14 09:13:20 UTC
  EXPECT_STREQ(buffer, "2023-11-14  9:13:20");
  get_date(buffer, 1 | 16, 1700000000 - 13 * 3600);
  EXPECT_STREQ(buffer, "2023-11-14 09:13:20");
  get_date(buffer, 2 | 4, 1700000000 - 13 * 3600);
  EXPECT_STREQ(buffer, "231114091320");
}

}  // namespace
