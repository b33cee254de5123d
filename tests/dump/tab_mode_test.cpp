// Tab mode: korvodump writes one ".sql" file per table into the --tab directory and has the
// server write the rows into "<table>.txt" there with SELECT ... INTO OUTFILE. File names come
// from table names the server sends, so names that hold path characters must stay inside the
// directory.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"

namespace {

using ko_dump_test::files_in;

// Returns the first statement that has the server write rows, or an empty string if none was sent.
// The failure tests rely on the empty result, and a test that compares the text needs a server on
// which one table was dumped.
std::string outfile_query(const ko_test::test_server &server) {
  for (const std::string &q : server.queries())
    if (q.find("INTO OUTFILE") != std::string::npos) return q;
  return {};
}

// The rows cover the values that need care in a text file: a NULL and a string with a real tab in
// it, which the SQL literal spells as a backslash and a t.
const char *const tab_catalog =
    "CREATE DATABASE db; USE db;\n"
    "CREATE TABLE t (id int NOT NULL, v varchar(20) DEFAULT NULL, PRIMARY KEY (id)) "
    "ENGINE=Ombrel;\n"
    "INSERT INTO t VALUES (1,'one'),(2,NULL),(3,'tab\\there');\n";

TEST(TabMode, StructureFileAndServerWrittenRows) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(tab_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  // The client writes t.sql and the server writes t.txt, so both must be given the same directory.
  // The one the server reports serves for both.
  const std::string dir = server.outfile_dir();
  const auto run = ko_dump_test::dump(server, {"--skip-dump-date", "--tab=" + dir, "db", "t"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out, "");  // no header or footer on the main stream
  const std::string sql = ko_dump_test::read_file(dir + "/t.sql");
  EXPECT_EQ(sql.rfind("-- Korvo dump 10.13", 0), 0u) << sql;
  EXPECT_NE(sql.find("SQL_MODE='' */;"), std::string::npos) << sql;  // no NO_AUTO_VALUE_ON_ZERO
  EXPECT_NE(sql.find("CREATE TABLE `t`"), std::string::npos);
  EXPECT_EQ(sql.find("UNIQUE_CHECKS"), std::string::npos);
  EXPECT_NE(sql.find("-- Dump completed\n"), std::string::npos);
  // The whole statement is compared, so with no field options nothing may stand between the
  // CHARACTER SET comment and FROM.
  EXPECT_EQ(outfile_query(server), "SELECT /*!40001 SQL_NO_CACHE */ * INTO OUTFILE '" + dir +
                                       "/t.txt' /*!50138 CHARACTER SET binary */ FROM `t`");
  // The file follows the default format: tabs between fields, \N for the NULL in row 2, and a
  // backslash before the tab inside the value of row 3, so that it does not read as a field
  // separator.
  EXPECT_EQ(ko_dump_test::read_file(dir + "/t.txt"), "1\tone\n2\t\\N\n3\ttab\\\there\n");
}

// The clauses text starts with a space because it is joined straight onto the statement's comment.
struct field_option_case {
  std::vector<std::string> args;
  const char *clauses;  // what must stand between the CHARACTER SET comment and FROM
};

TEST(TabMode, FieldOptionsReachTheServerExactly) {
  // A value starting with 0x goes out unquoted, the others as string literals. A single quote is
  // doubled inside its quotes, giving ''''. Backslashes pass through as typed: the two given to
  // --fields-escaped-by stay two, and \r\n travels as those four characters for the server to
  // interpret.
  const std::vector<field_option_case> cases = {
      {{"--fields-terminated-by=0x09"}, " FIELDS TERMINATED BY 0x09"},
      {{"--fields-terminated-by=,", "--fields-optionally-enclosed-by=\""},
       " FIELDS TERMINATED BY ',' OPTIONALLY ENCLOSED BY '\"'"},
      {{"--fields-enclosed-by='"}, " FIELDS ENCLOSED BY ''''"},
      {{"--fields-escaped-by=\\\\", "--lines-terminated-by=\\r\\n"},
       " FIELDS ESCAPED BY '\\\\' LINES TERMINATED BY '\\r\\n'"},
      {{"--lines-terminated-by=|"}, " LINES TERMINATED BY '|'"},
  };
  for (const field_option_case &c : cases) {
    // Each case needs its own server, because outfile_query returns the first match and would
    // otherwise keep finding the statement of the first case.
    ko_test::test_server server(ko_dump_test::catalog_from_text(tab_catalog));
    ASSERT_TRUE(server.ok()) << server.error();
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--tab=" + server.outfile_dir(), "db", "t"});
    const auto run = ko_dump_test::dump(server, args);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(outfile_query(server),
              "SELECT /*!40001 SQL_NO_CACHE */ * INTO OUTFILE '" + server.outfile_dir() +
                  "/t.txt' /*!50138 CHARACTER SET binary */" + c.clauses + " FROM `t`")
        << c.args[0];
  }
}

TEST(TabMode, TableNamesCannotLeaveTheDirectory) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(
      "CREATE DATABASE db; USE db;\n"
      "CREATE TABLE `../escape` (a int DEFAULT NULL) ENGINE=Ombrel; INSERT INTO `../escape` VALUES "
      "(1);\n"
      "CREATE TABLE `a/b` (a int DEFAULT NULL) ENGINE=Ombrel; INSERT INTO `a/b` VALUES (2);\n"
      "CREATE TABLE `.hidden` (a int DEFAULT NULL) ENGINE=Ombrel;\n"
      "CREATE TABLE `back\\slash@` (a int DEFAULT NULL) ENGINE=Ombrel;\n"));
  ASSERT_TRUE(server.ok()) << server.error();
  // The dump directory lies one level below the server's own, so an unencoded "../escape" would
  // land on escape.sql in the parent, which is a place the test can inspect.
  const std::string dir = server.outfile_dir() + "/sub";
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  // A file a careless name would reach: it must survive the dump untouched.
  const std::string victim = server.outfile_dir() + "/escape.sql";
  ko_dump_test::write_file(victim, "keep me");
  const auto run = ko_dump_test::dump(
      server, {"--tab=" + dir, "db", "../escape", "a/b", ".hidden", "back\\slash@"});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ko_dump_test::read_file(victim), "keep me");
  // Path characters become @ and four hex digits: "." is @002e, "/" is @002f and the backslash is
  // @005c, so "../escape" turns into @002e@002e@002fescape. The @ itself becomes @0040, which
  // keeps a name that already holds such a sequence from colliding with an encoded one.
  const std::set<std::string> expected = {"@002e@002e@002fescape.sql",
                                          "@002e@002e@002fescape.txt",
                                          "a@002fb.sql",
                                          "a@002fb.txt",
                                          "@002ehidden.sql",
                                          "@002ehidden.txt",
                                          "back@005cslash@0040.sql",
                                          "back@005cslash@0040.txt"};
  EXPECT_EQ(files_in(dir), expected);
  // The parent may hold the victim and the subdirectory and nothing else, which also rules out an
  // escape.txt written there by the server.
  EXPECT_EQ(files_in(server.outfile_dir()), (std::set<std::string>{"escape.sql", "sub"}));
}

}  // namespace

namespace {

TEST(TabMode, AnsiHeaderAndTriggersAppendedToTheTableFile) {
  // The conversion to std::string is needed because two character pointers cannot be added.
  // DELIMITER changes to ;; so that the trigger's text is read up to its own end mark.
  ko_test::test_server server(
      ko_dump_test::catalog_from_text(std::string(tab_catalog) +
                                      "DELIMITER ;;\n"
                                      "CREATE DEFINER=`root`@`localhost` TRIGGER t_bi BEFORE "
                                      "INSERT ON t FOR EACH ROW SET NEW.v = 'x' ;;\n"
                                      "DELIMITER ;\n"));
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string dir = server.outfile_dir();
  const auto run = ko_dump_test::dump(
      server, {"--compatible=ansi", "--skip-dump-date", "--tab=" + dir, "db", "t"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::string sql = ko_dump_test::read_file(dir + "/t.sql");
  EXPECT_NE(sql.find("/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='ANSI' */;\n"),
            std::string::npos)
      << sql;
  const std::size_t footer = sql.find("-- Dump completed\n");
  const std::size_t trigger =
      sql.find("/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER t_bi");
  // Both positions are checked before they are compared, because npos is the largest value and
  // would make a missing trigger look like one that follows the footer.
  ASSERT_NE(footer, std::string::npos);
  ASSERT_NE(trigger, std::string::npos) << sql;
  EXPECT_LT(footer, trigger);  // the trigger text follows the structure file's footer
  // ANSI mode turns the table's quotes into double quotes, while the trigger's definer matched
  // above keeps its backquotes.
  EXPECT_NE(sql.find("CREATE TABLE \"t\""), std::string::npos) << sql;
}

// Names that do not fit a file-name buffer are refused with status 1 and touch nothing: not a
// file of that name in the working directory, not one the server would write elsewhere.
TEST(TabMode, NamesThatDoNotFitAreRefused) {
  const std::string long_table(60, '.');  // each "." becomes "@002e": 300 bytes of file name
  ko_test::test_server server(ko_dump_test::catalog_from_text(
      "CREATE DATABASE db; USE db;\n"
      "CREATE TABLE t (a int DEFAULT NULL) ENGINE=Ombrel; INSERT INTO t VALUES (1);\n"
      "CREATE TABLE `" +
      long_table + "` (a int DEFAULT NULL) ENGINE=Ombrel;\n"));
  ASSERT_TRUE(server.ok()) << server.error();
  // A directory whose name leaves no room for "/t.sql" in 511 bytes.
  std::string deep = server.outfile_dir();
  // The path is built from names of at most 100 characters because file systems limit the length
  // of a single name, and each level must exist before the next can be made. From 450 characters,
  // for example, the last name is 55 long and the path ends at 506, so "/t.sql" would bring it to
  // 512.
  while (deep.size() < 500) {
    deep += "/" + std::string(std::min<std::size_t>(100, 505 - deep.size()), 'd');
    ASSERT_EQ(mkdir(deep.c_str(), 0700), 0) << deep;
  }
  const struct {
    std::string dir;
    std::string table;
    const char *why;
  } cases[] = {
      {deep, "t", "the directory leaves no room for the file name"},
      {server.outfile_dir(), long_table, "the table's file name grows past the limit"},
  };
  for (const auto &c : cases) {
    const auto run = ko_dump_test::dump(server, {"--tab=" + c.dir, "db", c.table});
    EXPECT_EQ(run.status, 1) << c.why << run.err;
    EXPECT_NE(run.err.find("korvodump: Input filename too long: "), std::string::npos)
        << c.why << run.err;
    // Both cases share this server and its query list, so the check after the second case covers
    // the first one too.
    EXPECT_EQ(outfile_query(server), "") << c.why;
    EXPECT_EQ(files_in(c.dir).count("t.sql"), 0u);
    struct stat ignored;
    EXPECT_NE(stat("t.sql", &ignored), 0) << "nothing in the working directory";
  }
  std::set<std::string> top = files_in(server.outfile_dir());
  EXPECT_EQ(top.size(), 1u) << "only the deep directory";
}

TEST(TabMode, UnwritableDirectoryIsStatusOne) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(tab_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  // This directory is not created, so opening t.sql fails. The message must name the full path,
  // and the server must not have been asked to write rows for a table whose structure file could
  // not be made.
  const std::string missing = server.outfile_dir() + "/missing";
  const auto run = ko_dump_test::dump(server, {"--tab=" + missing, "db", "t"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_NE(run.err.find(missing + "/t.sql"), std::string::npos) << run.err;
  EXPECT_EQ(outfile_query(server), "");
}

}  // namespace
