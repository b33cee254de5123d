// The server's reading of SQL: literals and identifiers as a Korvo server reads them,
// versioned comments against the server version, statement splitting with DELIMITER, catalog
// errors with file and line, and the normalised CREATE TABLE text that must read back the same.
#include <gtest/gtest.h>

#include "testserver/catalog.h"
#include "testserver/sql_exec.h"
#include "testserver/sql_lexer.h"
#include "testserver/wire.h"

namespace {

using kots::lex_error;
using kots::lex_options;
using kots::sql_token;
using kots::token_kind;

// A failed lex is reported but does not stop the caller, which then gets whatever tokens were
// read. Tests that index into the result should check its size first, as the literal table does.
std::vector<sql_token> lex(std::string_view sql, lex_options o = {}) {
  std::vector<sql_token> out;
  lex_error err;
  EXPECT_TRUE(kots::lex_sql(sql, o, out, err)) << sql << ": " << err.reason;
  return out;
}

struct literal_case {
  const char *sql;
  token_kind kind;
  // A std::string and not a char pointer, since some values contain NUL bytes.
  std::string value;
  // Empty when the literal has no introducer.
  const char *charset;
  const char *why;
};

TEST(Literals, DecodeAsTheServerReadsThem) {
  // Raw strings show the backslashes just as the server receives them. Two values are worth
  // working out: 0x414 has three digits, is read as 0414 and gives bytes 04 14; b'0100000101' has
  // ten bits, is padded on the left to sixteen and gives 00000001 00000101, so 01 05. For -12.5e3
  // only the first token is compared, and that is the sign alone.
  const std::vector<literal_case> cases = {
      {R"('a\0b')", token_kind::string, std::string("a\0b", 3), "", "backslash zero is NUL"},
      {R"('\'')", token_kind::string, "'", "", "escaped single quote"},
      {R"('\"')", token_kind::string, "\"", "", "escaped double quote"},
      {R"('\b\n\r\t')", token_kind::string, "\b\n\r\t", "", "control escapes"},
      {R"('\Z')", token_kind::string, "\x1A", "", "backslash Z is 0x1A"},
      {R"('\\')", token_kind::string, "\\", "", "escaped backslash"},
      {R"('\%\_')", token_kind::string, "\\%\\_", "", "LIKE wildcards keep their backslash"},
      {R"('\q\x')", token_kind::string, "qx", "", "any other pair is the character itself"},
      {"'it''s'", token_kind::string, "it's", "", "doubled quote"},
      {R"("say ""hi""")", token_kind::string, "say \"hi\"", "",
       "double-quoted string with doubling"},
      {"'a' 'b'  \"c\"", token_kind::string, "abc", "", "adjacent strings join"},
      {"_latin1'caf\xE9'", token_kind::string, "caf\xE9", "latin1", "introducer"},
      {"_utf8 'x'", token_kind::string, "x", "utf8", "introducer with a space"},
      {"_binary X'00FF'", token_kind::hex, std::string("\0\xFF", 2), "binary", "introducer on hex"},
      {"X'4142'", token_kind::hex, "AB", "", "quoted hex"},
      {"x'6a'", token_kind::hex, "j", "", "lower-case quoted hex"},
      {"0x414", token_kind::hex, "\x04\x14", "", "odd digit count pads on the left"},
      {"b'0100000101'", token_kind::bit, "\x01\x05", "", "bit literal, big-endian bytes"},
      {"0b11", token_kind::bit, "\x03", "", "0b bit literal"},
      {"-12.5e3", token_kind::symbol, "-", "", "a sign is its own token"},
      {"12.5e3", token_kind::number, "12.5e3", "", "number with exponent"},
      {".5", token_kind::number, ".5", "", "leading point"},
  };
  for (const literal_case &c : cases) {
    auto t = lex(c.sql);
    // One token for the literal and one that marks the end.
    ASSERT_GE(t.size(), 2u) << c.why;
    EXPECT_EQ(t[0].kind, c.kind) << c.why;
    EXPECT_EQ(t[0].text, c.value) << c.why;
    EXPECT_EQ(t[0].charset, c.charset) << c.why;
  }
}

TEST(Literals, NoBackslashEscapesKeepsBackslashes) {
  lex_options o;
  o.no_backslash_escapes = true;
  // The backslash and the n stay two characters, while a doubled quote still means one quote and
  // neighbouring strings still join.
  auto t = lex(R"('a\nb' 'c''d')", o);
  EXPECT_EQ(t[0].text, "a\\nbc'd");
}

TEST(Literals, MalformedInputIsAnErrorNotACrash) {
  // Unclosed quotes and comments, an odd digit count, digits outside the base and a bare @. The
  // quoted form X'4' is refused although the 0x form with an odd count is accepted in the table
  // above, so the two must not share one rule.
  for (const char *sql : {"'open", "`open", "/* open", "X'4'", "X'GG'", "b'012'", "@"}) {
    std::vector<sql_token> out;
    lex_error err;
    EXPECT_FALSE(kots::lex_sql(sql, {}, out, err)) << sql;
    EXPECT_FALSE(err.reason.empty()) << sql;
  }
}

TEST(Identifiers, QuotingForms) {
  auto t = lex("`we``ird` `a b` plain_1 $x");
  EXPECT_EQ(t[0].text, "we`ird");
  // The flag tells a quoted name from a plain word of the same spelling; plain_1 must come back
  // without it.
  EXPECT_TRUE(t[0].quoted);
  EXPECT_EQ(t[1].text, "a b");
  EXPECT_EQ(t[2].text, "plain_1");
  EXPECT_FALSE(t[2].quoted);
  EXPECT_EQ(t[3].text, "$x");

  // A double-quoted text is a string by default and a name under ANSI_QUOTES.
  auto s = lex("\"x\"\"y\"");
  EXPECT_EQ(s[0].kind, token_kind::string);
  lex_options ansi;
  ansi.ansi_quotes = true;
  auto n = lex("\"x\"\"y\"", ansi);
  EXPECT_EQ(n[0].kind, token_kind::ident);
  EXPECT_EQ(n[0].text, "x\"y");
  EXPECT_TRUE(n[0].quoted);
}

TEST(VersionedComments, RunWhenTheServerIsNewEnough) {
  struct test_case {
    std::uint32_t version;
    const char *sql;
    std::vector<std::string> words;
  };
  const std::vector<test_case> cases = {
      {50167, "SELECT /*!40001 SQL_NO_CACHE */ *", {"SELECT", "SQL_NO_CACHE", "*"}},
      {40000, "SELECT /*!40001 SQL_NO_CACHE */ *", {"SELECT", "*"}},
      {40001, "SELECT /*!40001 SQL_NO_CACHE */ *", {"SELECT", "SQL_NO_CACHE", "*"}},
      {50137, "a /*!50138 CHARACTER SET binary */ b", {"a", "b"}},
      {50138, "a /*!50138 CHARACTER SET binary */ b", {"a", "CHARACTER", "SET", "binary", "b"}},
      {50167, "a /*! always */ b", {"a", "always", "b"}},
      {50167, "a /* never */ b -- gone\n c # gone too", {"a", "b", "c"}},
      {50167, "FLUSH /*!40101 LOCAL */ TABLES", {"FLUSH", "LOCAL", "TABLES"}},
      {50167, "/*!40103 SET TIME_ZONE='+00:00' */", {"SET", "TIME_ZONE", "=", "+00:00"}},
      {40000, "/*!40103 SET TIME_ZONE='+00:00' */", {}},
  };
  for (const test_case &c : cases) {
    lex_options o;
    o.version = c.version;
    std::vector<std::string> words;
    for (const sql_token &t : lex(c.sql, o)) {
      // The end token is left out, so a statement that vanishes entirely compares equal to an
      // empty list. String tokens appear here without their quotes.
      if (t.kind != token_kind::end) words.push_back(t.text);
    }
    EXPECT_EQ(words, c.words) << c.sql << " at " << c.version;
  }
}

TEST(Statements, SplitOnDelimiterOutsideQuotesAndComments) {
  // Seven lines of input give four statements. The two DELIMITER lines steer the splitter and are
  // not returned, and semicolons inside quotes, backticks or the trigger body do not split while
  // ;; is in force.
  auto st = kots::split_statements(
      "-- header\n"
      "SET @a = 'x;y';\n"
      "/*!40101 SET b=1 */;\n"
      "DELIMITER ;;\n"
      "CREATE TRIGGER t BEFORE INSERT ON x FOR EACH ROW BEGIN SET @c = 1; END ;;\n"
      "DELIMITER ;\n"
      "SELECT `a;b`;\n");
  ASSERT_EQ(st.size(), 4u);
  EXPECT_EQ(st[0].text, "\nSET @a = 'x;y'");
  EXPECT_EQ(st[0].line, 2u);
  EXPECT_EQ(st[1].line, 3u);
  // With ;; as delimiter, the single semicolon inside the body is ordinary text and must survive.
  EXPECT_NE(st[2].text.find("SET @c = 1; END"), std::string::npos);
  EXPECT_EQ(st[2].line, 5u);
  EXPECT_EQ(st[3].line, 7u);
}

TEST(Catalog, ErrorsNameFileLineAndReason) {
  struct test_case {
    const char *text;
    const char *expected;
  };
  const std::vector<test_case> cases = {
      {"CREATE DATABASE d;\nCREATE TABLE d.t (a int,, b int);",
       "f.sql:2: error 1064: You have an error in your SQL syntax"},
      {"\n\nUSE nowhere;", "f.sql:3: error 1049: Unknown database 'nowhere'"},
      {"CREATE DATABASE d;\nCREATE DATABASE d;", "f.sql:2: error 1007"},
      {"CREATE DATABASE d;\nUSE d;\nCREATE TABLE t (a int);\nINSERT INTO t VALUES (1,2);",
       "f.sql:4: error 1136: Column count doesn't match value count at row 1"},
      {"CREATE DATABASE d;\nUSE d;\nCREATE TABLE t (a int, KEY (b));", "f.sql:3: error 1072"},
      {"SET SQL_MODE='NO_SUCH_MODE';", "f.sql:1: error 1231"},
  };
  for (const test_case &c : cases) {
    kots::server_catalog cat;
    std::string error;
    EXPECT_FALSE(kots::load_catalog_text(c.text, "f.sql", cat, error)) << c.text;
    // Tests that the message starts with the expected text, so what follows may vary.
    EXPECT_EQ(error.rfind(c.expected, 0), 0u) << error;
  }
}

// Each test gets its own catalog, configuration and session. load() fills the catalog through the
// loader, then run() executes single statements against it as a connected client would.
class Loaded : public ::testing::Test {
 protected:
  // The loader is not given the session, so a USE inside the text does not select a database for
  // run(). Tests set session.db themselves. The ASSERT here leaves only this helper; a test whose
  // load failed goes on running.
  void load(std::string_view sql) {
    std::string error;
    ASSERT_TRUE(kots::load_catalog_text(sql, "t.sql", cat, error)) << error;
  }
  // The executor is built anew for each statement. What has to last from one statement to the
  // next, such as SET values or an open transaction, therefore lives in session and cat.
  kots::sql_reply run(std::string_view sql) {
    kots::sql_executor ex(cat, cfg, session);
    return ex.execute(sql);
  }
  // Decoding gives views into the reply's buffer, which are copied into strings before returning.
  // That is what lets callers pass a temporary, as in row(run(...), 0)[6], and keep the result.
  // NULL stays nullopt.
  std::vector<std::optional<std::string>> row(const kots::sql_reply &r, std::size_t i) {
    std::vector<std::optional<std::string_view>> v(r.fields.size());
    EXPECT_TRUE(kots::decode_row(r.row(i), r.fields.size(), v));
    std::vector<std::optional<std::string>> out;
    for (auto &x : v) out.push_back(x ? std::optional<std::string>(std::string(*x)) : std::nullopt);
    return out;
  }
  kots::server_catalog cat;
  kots::server_config cfg;
  kots::session_state session;
};

TEST_F(Loaded, ShowCreateTableReadsBackToTheSameText) {
  // The input is written loosely on purpose: lower case, missing display widths, keys without
  // quotes. The stored comment goes through two layers of escaping: four backslashes in C++ are
  // two in SQL and one in the value, which the output must double again.
  load(
      "CREATE DATABASE db1;\nUSE db1;\n"
      "create table `t``q` (id int unsigned not null auto_increment, c varchar(10) character set "
      "latin1 "
      "default 'it''s' comment 'a\\\\b', d decimal(8,2), e enum('x','y') NOT NULL, ts timestamp, "
      "b longblob, primary key (id), unique key uk (c), key k (c(4), d)) engine=KoISAM "
      "row_format=dynamic comment='tbl';");
  session.db = "db1";
  kots::sql_reply r = run("SHOW CREATE TABLE `t``q`");
  ASSERT_EQ(r.kind, kots::sql_reply::reply_kind::result) << r.message;
  std::string first = *row(r, 0)[1];
  // What normalising adds: int unsigned gets its width 10, nullable columns get DEFAULT NULL
  // except the longblob, and the character set of the table is spelled out though the input did
  // not give it.
  EXPECT_EQ(first,
            "CREATE TABLE `t``q` (\n"
            "  `id` int(10) unsigned NOT NULL AUTO_INCREMENT,\n"
            "  `c` varchar(10) CHARACTER SET latin1 DEFAULT 'it''s' COMMENT 'a\\\\b',\n"
            "  `d` decimal(8,2) DEFAULT NULL,\n"
            "  `e` enum('x','y') NOT NULL,\n"
            "  `ts` timestamp DEFAULT NULL,\n"
            "  `b` longblob,\n"
            "  PRIMARY KEY (`id`),\n"
            "  UNIQUE KEY `uk` (`c`),\n"
            "  KEY `k` (`c`(4),`d`)\n"
            ") ENGINE=KoISAM DEFAULT CHARSET=utf8 ROW_FORMAT=dynamic COMMENT='tbl'");
  // The table has to go first, because its own output is executed next and would collide with it.
  // Getting the same text a second time shows that nothing was lost or altered on the way.
  ASSERT_EQ(run("DROP TABLE `t``q`").kind, kots::sql_reply::reply_kind::ok);
  ASSERT_EQ(run(first).kind, kots::sql_reply::reply_kind::ok);
  EXPECT_EQ(*row(run("SHOW CREATE TABLE `t``q`"), 0)[1], first);
}

TEST_F(Loaded, RowsKeepNullApartFromEmptyAndDecodeEscapes) {
  // The last INSERT names its columns in reverse and omits b: 4 must land in a, the text in s, and
  // b must become NULL. x\0y reaches the server as an escape and is stored as a real NUL byte.
  load(
      "CREATE DATABASE d; USE d; CREATE TABLE t (a int, s varchar(20), b blob);\n"
      "INSERT INTO t VALUES (1,'',NULL),(2,NULL,''),(3,'x\\0y',X'00FF');\n"
      "INSERT DELAYED IGNORE INTO t (s, a) VALUES ('only s', 4);");
  session.db = "d";
  kots::sql_reply r = run("SELECT /*!40001 SQL_NO_CACHE */ * FROM `t`");
  ASSERT_EQ(r.row_count(), 4u);
  EXPECT_EQ(row(r, 0), (std::vector<std::optional<std::string>>{"1", "", std::nullopt}));
  EXPECT_EQ(row(r, 1), (std::vector<std::optional<std::string>>{"2", std::nullopt, ""}));
  // The lengths are given because both values contain a NUL, where a plain literal would end.
  EXPECT_EQ(row(r, 2), (std::vector<std::optional<std::string>>{"3", std::string("x\0y", 3),
                                                                std::string("\0\xFF", 2)}));
  EXPECT_EQ(row(r, 3), (std::vector<std::optional<std::string>>{"4", "only s", std::nullopt}));
  EXPECT_EQ(r.fields[0].type, kots::type_long);
  EXPECT_EQ(r.fields[1].type, kots::type_var_string);
  EXPECT_EQ(r.fields[1].charset, kots::charset_utf8);
  EXPECT_EQ(r.fields[2].type, kots::type_blob);
  EXPECT_EQ(r.fields[2].charset, kots::charset_binary);
}

// A pattern without wildcards is looked up by its name; it must list what matching every name
// lists: the same case-sensitive names, views in place of their tables, escapes for themselves.
TEST_F(Loaded, TableStatusListsWhatThePatternMatches) {
  // The names are chosen to be confused: t1 and T1 differ in case, tx1 fits where _ is taken as a
  // wildcard, and one table name ends in a backslash.
  load(
      "CREATE DATABASE d; USE d; CREATE TABLE t1 (a int); CREATE TABLE T1 (a int);\n"
      "CREATE TABLE t_1 (a int); CREATE TABLE tx1 (a int); CREATE TABLE `b\\` (a int);\n"
      "CREATE VIEW v AS SELECT a FROM t1;\n"
      "INSERT INTO t1 VALUES (1),(22);");
  session.db = "d";
  struct status_case {
    const char *sql;
    std::vector<std::string> names;
  };
  const status_case cases[] = {
      {"SHOW TABLE STATUS LIKE 't1'", {"t1"}},
      {"SHOW TABLE STATUS LIKE 'T1'", {"T1"}},
      {"SHOW TABLE STATUS FROM d LIKE 't\\\\_1'", {"t_1"}},
      {"SHOW TABLE STATUS LIKE 't_1'", {"t_1", "tx1"}},
      {"SHOW TABLE STATUS LIKE 't%'", {"t1", "t_1", "tx1"}},
      {"SHOW TABLE STATUS LIKE 'v'", {"v"}},
      {"SHOW TABLE STATUS LIKE 'b\\\\'", {"b\\"}},
      {"SHOW TABLE STATUS LIKE 'nothing'", {}},
      {"SHOW TABLE STATUS", {"T1", "b\\", "t1", "t_1", "tx1", "v"}},
  };
  for (const status_case &c : cases) {
    kots::sql_reply r = run(c.sql);
    ASSERT_EQ(r.kind, kots::sql_reply::reply_kind::result) << c.sql << ": " << r.message;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < r.row_count(); ++i) names.push_back(*row(r, i)[0]);
    EXPECT_EQ(names, c.names) << c.sql;
  }
  // The sizes follow the rows: an insert after a listing shows in the next one.
  EXPECT_EQ(row(run("SHOW TABLE STATUS LIKE 't1'"), 0)[4], "2");
  // Column 4 is the row count and column 6 the data size. The size is copied before the INSERT, so
  // the comparison is between two separate listings.
  const std::optional<std::string> before = row(run("SHOW TABLE STATUS LIKE 't1'"), 0)[6];
  ASSERT_EQ(run("INSERT INTO t1 VALUES (333)").kind, kots::sql_reply::reply_kind::ok);
  const auto after = row(run("SHOW TABLE STATUS LIKE 't1'"), 0);
  EXPECT_EQ(after[4], "3");
  // Compared as numbers, because as text a size of 100 would sort below 20.
  EXPECT_GT(std::stoul(*after[6]), std::stoul(*before));
  EXPECT_EQ(row(run("SHOW TABLE STATUS LIKE 'v'"), 0)[17], "VIEW");
}

TEST_F(Loaded, WhereAndOrderBySelectRows) {
  load(
      "CREATE DATABASE d; USE d; CREATE TABLE t (a int, s varchar(20));\n"
      "INSERT INTO t VALUES (1,'apple'),(2,NULL),(3,'banana'),(10,'cherry'),(4,'a_b');");
  session.db = "d";
  struct test_case {
    const char *where;
    std::vector<std::string> ids;
  };
  // Ids compare as numbers, so 10 comes before 4 in descending order, where text order would put
  // it last. For BETWEEN 2 AND 4 ORDER BY s the rows are 2 (NULL), 4 (a_b) and 3 (banana), as NULL
  // sorts first. ORDER BY 2 means the second column, s. Queries without ORDER BY expect the order
  // of insertion.
  const std::vector<test_case> cases = {
      {"WHERE a > 2 ORDER BY a DESC", {"10", "4", "3"}},
      {"WHERE a >= 3 AND NOT s LIKE 'b%' ORDER BY a", {"4", "10"}},
      {"WHERE s IS NULL OR a = 1", {"1", "2"}},
      {"WHERE a IN (3, 10)", {"3", "10"}},
      {"WHERE a BETWEEN 2 AND 4 ORDER BY s", {"2", "4", "3"}},
      {"WHERE s LIKE 'a\\_b'", {"4"}},
      {"WHERE s IS NOT NULL ORDER BY 2 DESC", {"10", "3", "1", "4"}},
  };
  for (const test_case &c : cases) {
    kots::sql_reply r = run(std::string("SELECT /*!40001 SQL_NO_CACHE */ * FROM `t` ") + c.where);
    ASSERT_EQ(r.kind, kots::sql_reply::reply_kind::result) << c.where << ": " << r.message;
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < r.row_count(); ++i) ids.push_back(*row(r, i)[0]);
    EXPECT_EQ(ids, c.ids) << c.where;
  }
  // An unknown column and an expression that breaks off must be told apart: the first is
  // well-formed SQL, the second is not.
  EXPECT_EQ(run("SELECT * FROM t WHERE nope = 1").code, 1054);
  EXPECT_EQ(run("SELECT * FROM t WHERE (a = ").code, 1064);
}

// A loaded value reads back as written, sign and every digit: the dump of a DECIMAL or a DOUBLE
// is compared byte for byte with the catalog it came from.
TEST_F(Loaded, ExtremeNumericLiteralsKeepTheirExactText) {
  struct test_case {
    const char *type;
    const char *literal;  // as written in the INSERT
    const char *read_back;
  };
  // Most values sit at the edge of their type. The largest bigint values have more digits than a
  // double can hold, so a path through floating point would change them, and the decimal uses all
  // 65 digits. Two cases do not read back as written: the plus sign is dropped, and -0 in an int
  // column becomes 0.
  const std::vector<test_case> cases = {
      {"tinyint", "-128", "-128"},
      {"tinyint unsigned", "255", "255"},
      {"smallint", "-32768", "-32768"},
      {"smallint unsigned", "65535", "65535"},
      {"mediumint", "-8388608", "-8388608"},
      {"mediumint unsigned", "16777215", "16777215"},
      {"int", "-2147483648", "-2147483648"},
      {"int unsigned", "4294967295", "4294967295"},
      {"bigint", "-9223372036854775808", "-9223372036854775808"},
      {"bigint", "9223372036854775807", "9223372036854775807"},
      {"bigint unsigned", "18446744073709551615", "18446744073709551615"},
      {"decimal(65,30)", "-99999999999999999999999999999999999.999999999999999999999999999999",
       "-99999999999999999999999999999999999.999999999999999999999999999999"},
      {"decimal(10,4)", "+0.0001", "0.0001"},
      {"float", "-3.40282e38", "-3.40282e38"},
      {"float", "1.17549e-38", "1.17549e-38"},
      {"double", "-6198.444639051104", "-6198.444639051104"},
      {"double", "-1.7976931348623157e308", "-1.7976931348623157e308"},
      {"double", "2.2250738585072014e-308", "2.2250738585072014e-308"},
      {"int", "-0", "0"},
      {"year", "2155", "2155"},
  };
  // One table gets a column for each case, c0 tinyint, c1 tinyint unsigned and so on, and a single
  // INSERT fills them. The position in the list is thus also the column index, which the
  // comparison at the end uses.
  std::string sql = "CREATE DATABASE d; USE d; CREATE TABLE t (";
  for (std::size_t i = 0; i < cases.size(); ++i)
    sql += (i ? ", c" : "c") + std::to_string(i) + " " + cases[i].type;
  sql += ");\nINSERT INTO t VALUES (";
  for (std::size_t i = 0; i < cases.size(); ++i)
    sql += (i ? ", " : "") + std::string(cases[i].literal);
  sql += ");";
  load(sql);
  session.db = "d";
  kots::sql_reply r = run("SELECT * FROM t");
  ASSERT_EQ(r.kind, kots::sql_reply::reply_kind::result) << r.message;
  ASSERT_EQ(r.row_count(), 1u);
  std::vector<std::optional<std::string>> values = row(r, 0);
  // Without this, a short row would make the loop below read past the end of values.
  ASSERT_EQ(values.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(values[i], std::optional<std::string>(cases[i].read_back))
        << cases[i].type << " " << cases[i].literal;
}

TEST_F(Loaded, SessionSettingsAnswerTheDumpQueries) {
  load("CREATE DATABASE db1 DEFAULT CHARACTER SET latin1;");
  EXPECT_EQ(run("/*!40100 SET @@SQL_MODE='POSTGRESQL,ANSI' */").kind,
            kots::sql_reply::reply_kind::ok);
  // ANSI_QUOTES was not named in the SET: it has to follow from the combined modes.
  EXPECT_TRUE(session.has_mode("ANSI_QUOTES"));
  // Emptying the mode makes the next concat start with a comma, since it appends
  // ',NO_KEY_OPTIONS,...' to nothing. The resulting text must have no empty entry in front.
  EXPECT_EQ(run("/*!40100 SET @@SQL_MODE='' */").kind, kots::sql_reply::reply_kind::ok);
  EXPECT_EQ(run("SET OPTION SQL_QUOTE_SHOW_CREATE=1/*!40102 ,SQL_MODE=concat(@@sql_mode, _utf8 "
                "',NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS') */")
                .kind,
            kots::sql_reply::reply_kind::ok);
  EXPECT_EQ(session.sql_mode_text(), "NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS");
  EXPECT_EQ(run("SET SESSION character_set_results = 'binary'").kind,
            kots::sql_reply::reply_kind::ok);
  // The result character set shows up in the column description, not just in the session.
  EXPECT_EQ(run("SHOW DATABASES").fields[0].charset, kots::charset_binary);
  EXPECT_EQ(run("use `db1`").kind, kots::sql_reply::reply_kind::ok);
  // The answer depends on the use just before it: db1 was created with latin1, so its default
  // collation is reported.
  kots::sql_reply coll = run("select @@collation_database");
  ASSERT_EQ(coll.row_count(), 1u);
  EXPECT_EQ(*row(coll, 0)[0], "latin1_swedish_ci");
  // The column is named after the expression as the client wrote it.
  EXPECT_EQ(coll.fields[0].name, "@@collation_database");
  EXPECT_EQ(run("SET SQL_MODE='NO_BACKSLASH_ESCAPES'").kind, kots::sql_reply::reply_kind::ok);
  // Clients learn of this mode from a status bit, which tells them how to escape strings, so
  // setting the mode has to change the status as well.
  EXPECT_EQ(session.status() & kots::status_no_backslash_escapes,
            kots::status_no_backslash_escapes);
  EXPECT_EQ(run("LOCK TABLES").code, 1064);
}

}  // namespace

namespace {

// The statements the dump tool sends, in the forms it sends them, against a small catalog.
TEST_F(Loaded, DumpToolQueriesAnswerInShape) {
  // Some objects are there as traps: `axb%c` would match an unescaped a_b pattern, the database
  // name contains a quote, and v_broken selects from a table that does not exist, so listing its
  // fields must fail with 1356.
  load(
      "CREATE DATABASE db1; CREATE DATABASE `we'ird` DEFAULT CHARACTER SET latin1; USE db1;\n"
      "CREATE TABLE t_keys (a int NOT NULL, b int NOT NULL, c varchar(20), d varchar(40),\n"
      "  PRIMARY KEY (a,b), UNIQUE KEY uk (c), KEY k (d(10))) ENGINE=KoISAM;\n"
      "CREATE TABLE `a_b%c` (x int) ENGINE=MEMORY;\n"
      "CREATE TABLE `axb%c` (x int);\n"
      "INSERT INTO t_keys VALUES (1,2,'x','y');\n"
      "CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW `v1` AS "
      "select `a` AS `a`,"
      "`c` AS `c` from `t_keys` WITH CASCADED CHECK OPTION;\n"
      "CREATE VIEW v_broken AS select * from gone;\n");
  struct test_case {
    const char *sql;
    int columns;  // -1: an OK reply; 0: an error (code below)
    std::size_t rows;
    // nullopt stands for an expected NULL, such as the engine of a view. It is not looked at when
    // the reply is OK, an error or has no rows.
    std::optional<std::string> r0;  // first row, column given by `col`
    std::size_t col = 0;
    std::uint16_t code = 0;
  };
  // The cases share one session and run in order, so some lean on earlier ones: START TRANSACTION
  // leaves the transaction open that is checked after the loop. The entry at index 2 is used again
  // at the end of the test and must keep its place. As an example of the counts, SHOW KEYS gives 4
  // rows: two for the primary key on (a,b) and one each for uk and k.
  const std::vector<test_case> cases = {
      {"/*!40100 SET @@SQL_MODE='' */", -1, 0, std::nullopt},
      {"/*!40103 SET TIME_ZONE='+00:00' */", -1, 0, std::nullopt},
      {"SELECT LOGFILE_GROUP_NAME, FILE_NAME, TOTAL_EXTENTS, INITIAL_SIZE, ENGINE, EXTRA FROM "
       "INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'UNDO LOG' AND FILE_NAME IS NOT NULL AND "
       "LOGFILE_GROUP_NAME IN "
       "(SELECT DISTINCT LOGFILE_GROUP_NAME FROM INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = "
       "'DATAFILE' AND "
       "TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM INFORMATION_SCHEMA.PARTITIONS "
       "WHERE "
       "TABLE_SCHEMA IN ('db1'))) GROUP BY LOGFILE_GROUP_NAME, FILE_NAME, ENGINE ORDER BY "
       "LOGFILE_GROUP_NAME",
       6, 0, std::nullopt},
      {"SELECT DISTINCT TABLESPACE_NAME, FILE_NAME, LOGFILE_GROUP_NAME, EXTENT_SIZE, INITIAL_SIZE, "
       "ENGINE FROM "
       "INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'DATAFILE' ORDER BY TABLESPACE_NAME, "
       "LOGFILE_GROUP_NAME",
       6, 0, std::nullopt},
      {"SHOW DATABASES", 1, 3, "information_schema"},
      {"SHOW CREATE DATABASE IF NOT EXISTS `we'ird`", 2, 1,
       "CREATE DATABASE /*!32312 IF NOT EXISTS*/ `we'ird` /*!40100 DEFAULT CHARACTER SET latin1 */",
       1},
      {"show tables", 1, 5, "a_b%c"},
      {"LOCK TABLES `t_keys` READ /*!32311 LOCAL */,`a_b%c` READ /*!32311 LOCAL */", -1, 0,
       std::nullopt},
      {"LOCK TABLES `nope` READ /*!32311 LOCAL */", 0, 0, std::nullopt, 0, 1146},
      {"SHOW TABLES LIKE 'a\\\\_b\\\\%c'", 1, 1, "a_b%c"},
      {"show table status like 't\\\\_keys'", 18, 1, "KoISAM", 1},
      {"show table status like 'v1'", 18, 1, std::nullopt, 1},
      {"SHOW KEYS FROM `t_keys`", 12, 4, "PRIMARY", 2},
      {"SET OPTION SQL_QUOTE_SHOW_CREATE=1", -1, 0, std::nullopt},
      {"SET SESSION character_set_results = 'binary'", -1, 0, std::nullopt},
      {"show create table `v1`", 4, 1,
       "CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW `v1` AS "
       "select `a` AS "
       "`a`,`c` AS `c` from `t_keys` WITH CASCADED CHECK OPTION",
       1},
      {"SET SESSION character_set_results = 'utf8'", -1, 0, std::nullopt},
      {"show fields from `t_keys`", 6, 4, "PRI", 3},
      {"SHOW FIELDS FROM `v1`", 6, 2, "int(11)", 1},
      {"SHOW FIELDS FROM `v_broken`", 0, 0, std::nullopt, 0, 1356},
      {"SELECT `COLUMN_NAME` AS `Field`, `COLUMN_TYPE` AS `Type`, `IS_NULLABLE` AS `Null`, "
       "`COLUMN_KEY` AS `Key`, "
       "`COLUMN_DEFAULT` AS `Default`, `EXTRA` AS `Extra`, `COLUMN_COMMENT` AS `Comment` FROM "
       "`INFORMATION_SCHEMA`.`COLUMNS` WHERE `TABLE_SCHEMA` = 'db1' AND `TABLE_NAME` = 't_keys'",
       7, 4, "NO", 2},
      {"show keys from `v1`", 0, 0, std::nullopt, 0, 1347},
      {"SELECT /*!40001 SQL_NO_CACHE */ * FROM `t_keys` WHERE a=1 ORDER BY `a`,`b`", 4, 1, "1"},
      {"SELECT CHECK_OPTION, DEFINER, SECURITY_TYPE, CHARACTER_SET_CLIENT, COLLATION_CONNECTION "
       "FROM "
       "information_schema.views WHERE table_name='v1' AND table_schema='db1'",
       5, 1, "CASCADED"},
      {"use `db1`", -1, 0, std::nullopt},
      {"select @@collation_database", 1, 1, "utf8_general_ci"},
      {"SHOW MASTER STATUS", 4, 1, "binlog.000003"},
      {"FLUSH /*!40101 LOCAL */ TABLES", -1, 0, std::nullopt},
      {"START TRANSACTION /*!40100 WITH CONSISTENT SNAPSHOT */", -1, 0, std::nullopt},
      {"UNLOCK TABLES", -1, 0, std::nullopt},
      {"SHOW VARIABLES LIKE 'version'", 2, 1, "5.1.67-log", 1},
      {"SHOW TABLES FROM information_schema LIKE 'FILES'", 1, 1, "FILES"},
      {"SHOW CREATE DATABASE IF NOT EXISTS `information_schema`", 2, 1,
       "CREATE DATABASE /*!32312 IF NOT EXISTS*/ `information_schema` /*!40100 DEFAULT CHARACTER "
       "SET utf8 */",
       1},
  };
  session.db = "db1";
  for (const test_case &c : cases) {
    kots::sql_reply r = run(c.sql);
    if (c.columns == -1) {
      EXPECT_EQ(r.kind, kots::sql_reply::reply_kind::ok) << c.sql << ": " << r.message;
      continue;
    }
    if (c.columns == 0) {
      // For an error only the code is compared; the message is printed to help when it differs.
      EXPECT_EQ(r.code, c.code) << c.sql << ": " << r.message;
      continue;
    }
    ASSERT_EQ(r.kind, kots::sql_reply::reply_kind::result) << c.sql << ": " << r.message;
    EXPECT_EQ(r.fields.size(), static_cast<std::size_t>(c.columns)) << c.sql;
    EXPECT_EQ(r.row_count(), c.rows) << c.sql;
    // Several queries rightly return no rows, and there is no first row to decode then.
    if (r.row_count() > 0) {
      EXPECT_EQ(row(r, 0)[c.col], c.r0) << c.sql;
    }
  }
  // UNLOCK TABLES ran after START TRANSACTION and must not have ended it.
  EXPECT_TRUE(session.in_transaction);
  // Reads inside the transaction see its snapshot; the settings changed below are the live
  // server's, which a new statement outside the transaction sees.
  EXPECT_EQ(run("COMMIT").kind, kots::sql_reply::reply_kind::ok);
  // Changed directly in the catalog to play servers with other settings. Without a binary log the
  // status query still succeeds with no rows, whereas a missing FILES table is an error.
  cat.binlog_on = false;
  EXPECT_EQ(run("SHOW MASTER STATUS").row_count(), 0u);
  cat.files_table = false;
  EXPECT_EQ(run(cases[2].sql).code, 1109);
}

}  // namespace

namespace {

TEST_F(Loaded, StandardCatalogLoadsAndHoldsWhatTestsExpect) {
  std::string error;
  // The path comes from the build as a macro. Unlike the other tests of this fixture, this one
  // loads a file, and its numbers have to be kept in step with that file.
  ASSERT_TRUE(kots::load_catalog_file(KO_STANDARD_CATALOG, cat, error)) << error;
  kots::sql_reply dbs = run("SHOW DATABASES");
  std::vector<std::string> names;
  for (std::size_t i = 0; i < dbs.row_count(); ++i) names.push_back(*row(dbs, i)[0]);
  EXPECT_EQ(names,
            (std::vector<std::string>{"information_schema", "db1", "db2", "korvo", "we'ird"}));
  session.db = "db1";
  kots::sql_reply s = run("SELECT * FROM t_str ORDER BY id");
  ASSERT_EQ(s.row_count(), 5u) << s.message;
  auto first = row(s, 0);
  EXPECT_EQ(first[1], "'");
  EXPECT_EQ(first[3], "\\");
  // A string of one NUL byte. The literal "\0" would compare as an empty string and hide the
  // difference.
  EXPECT_EQ(first[4], std::string(1, '\0'));
  EXPECT_EQ(first[8], std::string(1, '\0'));
  // The bytes are UTF-8: an e with acute accent in two bytes and the euro sign in three.
  EXPECT_EQ(first[9], "multi \xC3\xA9\xE2\x82\xAC");
  // 251 is the first length that no longer fits the single length byte of the row format, so this
  // row uses the longer prefix.
  EXPECT_EQ(row(s, 4)[2]->size(), 251u);
  EXPECT_EQ(s.fields[10].type, 15);  // v15 as the catalog asks
  kots::sql_reply n = run("SELECT * FROM t_num");
  EXPECT_EQ(n.fields[7].type, kots::type_decimal);
  // The flag has to be clear on one column and set on the next, so a server that set it everywhere
  // or nowhere would fail.
  EXPECT_EQ(n.fields[8].flags & kots::flag_numeric, 0);
  EXPECT_EQ(n.fields[9].flags & kots::flag_numeric, kots::flag_numeric);
  EXPECT_EQ(n.fields[12].length, 14u);
  EXPECT_EQ(run("SELECT * FROM t_many").row_count(), 1000u);
  // The pattern is matched against the table the triggers belong to, not against their names, and
  // the escaped underscore is literal.
  EXPECT_EQ(run("SHOW TRIGGERS LIKE 't\\_num'").row_count(), 2u);
  EXPECT_EQ(run("SHOW PROCEDURE STATUS WHERE Db = 'db1'").row_count(), 3u);
  kots::sql_reply ev = run("SHOW CREATE EVENT e2");
  ASSERT_EQ(ev.row_count(), 1u) << ev.message;
  // The event body contains ;; inside a string. Finding it here shows that the file was not split
  // at that point while loading.
  EXPECT_NE(row(ev, 0)[3]->find("';;'"), std::string::npos);
  kots::sql_reply gl = run("show create table `korvo`.`general_log`");
  EXPECT_EQ(row(gl, 0)[1]->rfind("CREATE TABLE ", 0), 0u);
}

}  // namespace

namespace {

// Clients may send anything: every prefix of real statements, and a few byte flips, must get
// an answer (usually 1064), never a crash. Run under the sanitizers this finds unchecked reads.
TEST_F(Loaded, EveryPrefixOfAStatementIsAnswered) {
  load(
      "CREATE DATABASE d; USE d; CREATE TABLE t (a int, s varchar(10), PRIMARY KEY (a));"
      "INSERT INTO t VALUES (1,'x');");
  session.db = "d";
  // The statements are chosen to reach different parts of the parser: conditions, column
  // definitions, literals with introducers, SET expressions, LIKE patterns, OUTFILE options,
  // triggers and locks.
  const std::vector<std::string> statements = {
      "SELECT /*!40001 SQL_NO_CACHE */ * FROM `t` WHERE a IN (1,2) AND s LIKE 'x%' ORDER BY a DESC "
      "LIMIT 1",
      "CREATE TABLE IF NOT EXISTS u (id int unsigned NOT NULL AUTO_INCREMENT, e enum('a','b') "
      "DEFAULT 'a', "
      "PRIMARY KEY (id), KEY k (e)) ENGINE=KoISAM DEFAULT CHARSET=utf8 COMMENT='c'",
      "INSERT INTO t (a, s) VALUES (2, _latin1 'y'), (3, X'41'), (4, b'1')",
      "SET @@SQL_MODE=concat(@@sql_mode, _utf8 ',NO_KEY_OPTIONS'), NAMES utf8, @x = 'q'",
      "SHOW TABLE STATUS FROM d LIKE 't\\\\_%'",
      "SELECT * INTO OUTFILE '/nowhere/x' FIELDS TERMINATED BY ',' ENCLOSED BY '\"' LINES "
      "TERMINATED BY 0x0a FROM t",
      "CREATE DEFINER=`root`@`localhost` TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET @a = 1",
      "LOCK TABLES `t` READ /*!32311 LOCAL */, `t` AS x WRITE",
  };
  for (const std::string &full : statements) {
    // Starts with the empty text and ends with the whole statement, so a cut falls inside each
    // token and between tokens.
    for (std::size_t n = 0; n <= full.size(); ++n) {
      // A new catalog and session for each length, because a prefix that happens to be complete
      // can create a table, insert rows or change the mode, and that would alter what the next one
      // meets.
      kots::server_catalog scratch;
      std::string error;
      ASSERT_TRUE(kots::load_catalog_text(
          "CREATE DATABASE d; USE d; CREATE TABLE t (a int, s varchar(10));", "s.sql", scratch,
          error))
          << error;
      kots::session_state st;
      st.db = "d";
      kots::sql_executor ex(scratch, cfg, st);
      // Success counts as an answer as well, since many prefixes are valid SQL. An error, however,
      // must carry a code: 0 would leave the client without a reason.
      auto expect_answer = [&ex](const std::string &text) {
        kots::sql_reply r = ex.execute(text);
        if (r.kind == kots::sql_reply::reply_kind::error) {
          EXPECT_NE(r.code, 0) << text;
        }
      };
      std::string text = full.substr(0, n);
      expect_answer(text);
      if (!text.empty()) {
        // XOR with a non-zero value changes the byte for certain, and n / 2 is below n for any
        // text that is not empty. For the prefix SELECT, index 3 turns from E (0x45) into the
        // control byte 0x1F. The altered text runs on the same catalog and session as the intact
        // prefix before it.
        text[n / 2] = static_cast<char>(text[n / 2] ^ 0x5A);
        expect_answer(text);
      }
    }
  }
}

}  // namespace

namespace {

// The statements a dump writes for views and triggers arrive wrapped in versioned comments;
// the stored texts must read as plain SQL again.
TEST_F(Loaded, DumpedViewAndTriggerTextsLoseTheirCommentMarkers) {
  // This is the order a dump uses: a placeholder table named v, its removal, then the view. The
  // CREATE is spread over three comments with one semicolon after the last, so they must be read
  // as one statement. If the placeholder were not dropped, the view would collide with it.
  load(
      "CREATE DATABASE d; USE d; CREATE TABLE t (a int);\n"
      "/*!50001 CREATE TABLE `v` (\n `a` int\n) ENGINE=KoISAM */;\n"
      "/*!50001 DROP TABLE IF EXISTS `v`*/;\n"
      "/*!50001 DROP VIEW IF EXISTS `v`*/;\n"
      "/*!50001 CREATE ALGORITHM=UNDEFINED */\n"
      "/*!50013 DEFINER=`root`@`localhost` SQL SECURITY INVOKER */\n"
      "/*!50001 VIEW `v` AS select `t`.`a` AS `a` from `t` WITH LOCAL CHECK OPTION */;\n"
      "DELIMITER ;;\n"
      "/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER tr BEFORE INSERT "
      "ON t FOR EACH ROW "
      "BEGIN\n  SET @x = 1;\nEND */;;\n"
      "DELIMITER ;\n");
  session.db = "d";
  kots::sql_reply v = run("SHOW CREATE TABLE `v`");
  ASSERT_EQ(v.row_count(), 1u) << v.message;
  // The heading shows that v is now a view and no longer the placeholder table.
  EXPECT_EQ(v.fields[0].name, "View");
  // The three parts are joined with single spaces and no marker is left, while the backquoted
  // names and the check option are kept.
  EXPECT_EQ(*row(v, 0)[1],
            "CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY INVOKER VIEW `v` "
            "AS select `t`.`a` AS "
            "`a` from `t` WITH LOCAL CHECK OPTION");
  // The pattern names the table t; the trigger itself is called tr.
  kots::sql_reply tr = run("SHOW TRIGGERS LIKE 't'");
  ASSERT_EQ(tr.row_count(), 1u);
  // Line breaks inside the body are part of the stored text and come back unchanged, without the
  // closing comment mark that followed END.
  EXPECT_EQ(row(tr, 0)[3], "BEGIN\n  SET @x = 1;\nEND");
  // In this listing the definer appears without backquotes, while SHOW CREATE TRIGGER below keeps
  // them so that its text can be executed again.
  EXPECT_EQ(row(tr, 0)[7], "root@localhost");
  kots::sql_reply sc = run("SHOW CREATE TRIGGER tr");
  EXPECT_EQ(row(sc, 0)[2],
            "CREATE DEFINER=`root`@`localhost` TRIGGER tr BEFORE INSERT ON t FOR EACH ROW BEGIN\n  "
            "SET @x = 1;\nEND");
}

}  // namespace
