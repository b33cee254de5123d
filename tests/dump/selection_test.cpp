// Which databases and tables a run dumps, in which order, and what it sends to lock them: the
// three entry modes, information_schema, the korvo database's log tables, the ignore set,
// --flush-privileges and --no-create-db.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"

namespace {

// Each table holds at most one row, so a single INSERT line tells whether its rows were dumped.
// user sits beside the two log tables in korvo and has a row of its own, which lets a test tell a
// rule for the log tables from a rule for the whole database.
const char *const two_databases =
    "CREATE DATABASE db1; USE db1;\n"
    "CREATE TABLE t1 (a int DEFAULT NULL) ENGINE=Ombrel; INSERT INTO t1 VALUES (1);\n"
    "CREATE TABLE t2 (b int DEFAULT NULL) ENGINE=Ombrel; INSERT INTO t2 VALUES (2);\n"
    "CREATE DATABASE db2; USE db2;\n"
    "CREATE TABLE t3 (c int DEFAULT NULL) ENGINE=Ombrel; INSERT INTO t3 VALUES (3);\n"
    "CREATE DATABASE korvo; USE korvo;\n"
    "CREATE TABLE general_log (event_time datetime DEFAULT NULL, argument text) ENGINE=CSV;\n"
    "INSERT INTO general_log VALUES ('2020-01-01 00:00:00','select 1');\n"
    "CREATE TABLE slow_log (start_time datetime DEFAULT NULL) ENGINE=CSV;\n"
    "CREATE TABLE user (Host char(60) NOT NULL, User char(16) NOT NULL) ENGINE=KoISAM;\n"
    "INSERT INTO user VALUES ('localhost','root');\n";

using ko_dump_test::has;

// Compares whole statements, not parts of them, so a LOCK TABLES text passed here fixes the exact
// table list and its order. The local copy also makes begin() and end() belong to the same vector.
bool sent(const ko_test::test_server &server, const std::string &query) {
  const std::vector<std::string> queries = server.queries();
  return std::find(queries.begin(), queries.end(), query) != queries.end();
}

// gtest builds a new fixture object for each test, so server_ starts afresh and its query list
// holds what that test's own dumps sent.
class Selection : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes gtest skip the test body, so no dump runs against a server that
  // did not start.
  void SetUp() override { ASSERT_TRUE(server_.ok()) << server_.error(); }
  ko_test::test_server server_{ko_dump_test::catalog_from_text(two_databases)};
};

TEST_F(Selection, AllDatabasesSkipsInformationSchema) {
  const auto run = ko_dump_test::dump(server_, {"--all-databases"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.out, "-- Current Database: `db1`"));
  EXPECT_TRUE(has(run.out, "-- Current Database: `db2`"));
  EXPECT_TRUE(has(run.out, "-- Current Database: `korvo`"));
  EXPECT_FALSE(has(run.out, "information_schema"));
  EXPECT_FALSE(has(run.out, "Database: `INFORMATION_SCHEMA`"));
  // No single database belongs to this run, so the header's Database field must be blank: the line
  // ends right after the space.
  EXPECT_TRUE(has(run.out, "-- Host: 127.0.0.1    Database: \n"));
}

TEST_F(Selection, DatabasesModeLocksEachDatabaseOnce) {
  const auto run = ko_dump_test::dump(server_, {"--databases", "db1", "db2"});
  ASSERT_EQ(run.status, 0) << run.err;
  // One statement must name both tables of db1, while t3 of db2 gets a statement of its own below.
  // A lock per table, or one list across databases, would not match these exact texts.
  EXPECT_TRUE(sent(server_, "LOCK TABLES `t1` READ /*!32311 LOCAL */,`t2` READ /*!32311 LOCAL */"));
  EXPECT_TRUE(sent(server_, "LOCK TABLES `t3` READ /*!32311 LOCAL */"));
  EXPECT_TRUE(has(run.out, "\nUSE `db1`;\n"));
  EXPECT_LT(run.out.find("INSERT INTO `t1`"), run.out.find("INSERT INTO `t3`"));
}

TEST_F(Selection, SelectedTablesKeepTheGivenOrderAndLockThem) {
  // The arguments run against the catalog's order (t1, then t2), so both the lock list and the
  // output show that the order comes from the command line.
  const auto run = ko_dump_test::dump(server_, {"db1", "t2", "t1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(sent(server_, "SHOW TABLES LIKE 't2'"));
  EXPECT_TRUE(sent(server_, "LOCK TABLES `t2` READ /*!32311 LOCAL */,`t1` READ /*!32311 LOCAL */"));
  EXPECT_LT(run.out.find("INSERT INTO `t2`"), run.out.find("INSERT INTO `t1`"));
  EXPECT_FALSE(has(run.out, "USE `db1`"));  // only with --databases or --all-databases
}

TEST_F(Selection, LikeArgumentEscapesWildcards) {
  const auto run = ko_dump_test::dump(server_, {"db1", "t_%'\\"});
  EXPECT_EQ(run.status, 6);
  // The argument is the five characters t _ % ' and one backslash. Without the C++ escaping the
  // statement reads 't\_\%\'\\\\': the wildcards and the quote get one backslash each, and the
  // single backslash becomes four, doubled once for the LIKE pattern and once more for the string
  // literal. The catalog has no table of that name, hence status 6.
  EXPECT_TRUE(sent(server_, "SHOW TABLES LIKE 't\\_\\%\\'\\\\\\\\'"));
}

TEST_F(Selection, NamedGeneralLogIsDumpedWithRows) {
  // Naming the log table brings its rows along, unlike the whole-database run in the next test.
  // The structure still uses IF NOT EXISTS with no DROP before it.
  const auto run = ko_dump_test::dump(server_, {"korvo", "general_log"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.out, "CREATE TABLE IF NOT EXISTS `general_log`"));
  EXPECT_FALSE(has(run.out, "DROP TABLE IF EXISTS `general_log`"));
  EXPECT_TRUE(has(run.out, "INSERT INTO `general_log` VALUES ('2020-01-01 00:00:00','select 1');"));
}

TEST_F(Selection, KorvoDatabaseLogTablesGetStructureOnly) {
  const auto run = ko_dump_test::dump(server_, {"--databases", "korvo"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.out, "CREATE TABLE IF NOT EXISTS `general_log`"));
  EXPECT_TRUE(has(run.out, "CREATE TABLE IF NOT EXISTS `slow_log`"));
  // general_log has a row in the catalog, so a missing INSERT means the row was left out on
  // purpose. The user row checked next shows that the rest of korvo is dumped with its data.
  EXPECT_FALSE(has(run.out, "INSERT INTO `general_log`"));
  EXPECT_TRUE(has(run.out, "INSERT INTO `user` VALUES ('localhost','root');"));
}

TEST_F(Selection, FlushPrivilegesFollowsOnlyTheKorvoDatabase) {
  // The block is expected whole, with its "--" lines, although the run below passes
  // --skip-comments.
  const std::string lines = "\n--\n-- Flush Grant Tables \n--\n\n/*! FLUSH PRIVILEGES */;\n";
  // korvo stands between two other databases so that the position can be checked: the flush must
  // come after the rows of user and before the switch to db2, not at the end of the dump.
  const auto all = ko_dump_test::dump(
      server_, {"--flush-privileges", "--skip-comments", "--databases", "db1", "korvo", "db2"});
  ASSERT_EQ(all.status, 0) << all.err;
  const std::size_t at = all.out.find(lines);
  ASSERT_NE(at, std::string::npos);
  // Searching again from at + 1 finds a second copy if there is one, so npos here means the block
  // was written once.
  EXPECT_EQ(all.out.find(lines, at + 1), std::string::npos);
  EXPECT_LT(all.out.find("INSERT INTO `user`"), at);
  EXPECT_GT(all.out.find("USE `db2`"), at);
  // The same option with korvo's table named directly must give no flush, since this run picks a
  // table and not the database.
  const auto selected = ko_dump_test::dump(server_, {"--flush-privileges", "korvo", "user"});
  ASSERT_EQ(selected.status, 0) << selected.err;
  EXPECT_FALSE(has(selected.out, "FLUSH PRIVILEGES"));
}

TEST_F(Selection, NoCreateDbKeepsUseLines) {
  const auto run = ko_dump_test::dump(server_, {"--no-create-db", "--databases", "db1", "db2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(has(run.out, "CREATE DATABASE"));
  // The comment and the USE line are matched as one piece, so nothing may stand where CREATE
  // DATABASE would have been.
  EXPECT_TRUE(has(run.out, "-- Current Database: `db1`\n--\n\nUSE `db1`;\n"));
  EXPECT_TRUE(has(run.out, "\nUSE `db2`;\n"));
}

TEST_F(Selection, AddDropDatabaseBeforeCreate) {
  const auto run = ko_dump_test::dump(server_, {"--add-drop-database", "--databases", "db2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.out, "\n/*!40000 DROP DATABASE IF EXISTS `db2`*/;\n\nCREATE DATABASE "));
}

TEST_F(Selection, IgnoredTablesAreNeitherLockedNorDumped) {
  // DB1.T1 must match db1.t1, so the ignore set is compared without regard to case. Together the
  // two options leave db1 with no table to dump.
  const auto run = ko_dump_test::dump(
      server_, {"--ignore-table=DB1.T1", "--ignore-table=db1.t2", "--databases", "db1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_FALSE(has(run.out, "`t1`"));
  EXPECT_FALSE(has(run.out, "`t2`"));
  // rfind with position 0 looks at the start of the string and nowhere else, so this tests for a
  // prefix. With every table of db1 ignored there must be no lock statement at all, not one with
  // an empty list.
  for (const std::string &q : server_.queries()) EXPECT_NE(q.rfind("LOCK TABLES", 0), 0u) << q;
}

TEST(Tablespaces, ServerWithoutFilesTableGetsTheNote) {
  // This server is built without the FILES table, which the fixture's server has no option for.
  // The dump must write the note, go on to the tables and still end with status 0.
  ko_test::test_server server(ko_dump_test::catalog_from_text(two_databases, {"--no-files-table"}));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = ko_dump_test::dump(server, {"db1"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.out,
                  "\n--\n-- Not dumping tablespaces as no INFORMATION_SCHEMA.FILES table on this "
                  "server\n--\n"));
  EXPECT_TRUE(has(run.out, "INSERT INTO `t1`"));
}

TEST(Tablespaces, FiltersNameTheDumpedObjects) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(two_databases));
  ASSERT_TRUE(server.ok()) << server.error();
  ASSERT_EQ(ko_dump_test::dump(server, {"--databases", "db1", "db2"}).status, 0);
  ASSERT_EQ(ko_dump_test::dump(server, {"db1", "t1", "t2"}).status, 0);
  ASSERT_EQ(ko_dump_test::dump(server, {"--no-tablespaces", "db1"}).status, 0);
  // The server's query list grows over the three dumps: entries 0 and 1 come from the --databases
  // run, 2 and 3 from the run with named tables, and the last run adds none. The checks below read
  // the second entry of each pair.
  std::vector<std::string> files_queries;
  for (const std::string &q : server.queries())
    if (has(q, "INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'DATAFILE'")) files_queries.push_back(q);
  ASSERT_EQ(files_queries.size(), 4u);  // two per dump with tablespaces, none with --no-tablespaces
  EXPECT_TRUE(has(files_queries[1],
                  " AND TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM "
                  "INFORMATION_SCHEMA.PARTITIONS WHERE TABLE_SCHEMA IN ('db1','db2')) ORDER BY "
                  "TABLESPACE_NAME, LOGFILE_GROUP_NAME"));
  EXPECT_TRUE(has(files_queries[3], "WHERE TABLE_SCHEMA='db1' AND TABLE_NAME IN ('t1','t2'))"));
}

}  // namespace

namespace {

// When the quoting option cannot be set (an old server) and --force is given, the structure is
// rebuilt from the COLUMNS table and the key listing.
TEST(RebuildPath, StructureFromColumnsAndKeys) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(
      "CREATE DATABASE db; USE db;\n"
      "CREATE TABLE t (id int NOT NULL, name varchar(20) DEFAULT 'x', code char(4) NOT NULL,"
      " PRIMARY KEY (id), UNIQUE KEY code (code), KEY name_part (name(5),code)) ENGINE=Ombrel;\n"
      "INSERT INTO t VALUES (1,'a','c1');\n",
      {"--fault", "error:match=SET OPTION SQL_QUOTE,code=1193,text=Unknown system variable"}));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = ko_dump_test::dump(server, {"--force", "--skip-comments", "db", "t"});
  // --force lets the run go on after the rejected option, but the error still decides the exit
  // status, so a complete dump ends with 2.
  EXPECT_EQ(run.status, 2) << run.err;
  // The rebuilt text differs from the CREATE TABLE given above: int gains its display width (11),
  // the unique key is written as UNIQUE without KEY, the prefix length stands after a space as
  // `name` (5), and the engine moves into a versioned comment.
  EXPECT_NE(run.out.find("DROP TABLE IF EXISTS `t`;\n"
                         "CREATE TABLE `t` (\n"
                         "  `id` int(11) NOT NULL,\n"
                         "  `name` varchar(20) DEFAULT 'x',\n"
                         "  `code` char(4) NOT NULL,\n"
                         "  PRIMARY KEY (`id`),\n"
                         "  UNIQUE `code` (`code`),\n"
                         "  KEY `name_part` (`name` (5),`code`)\n"
                         ")/*! engine=Ombrel */;\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("INSERT INTO `t` VALUES (1,'a','c1');"), std::string::npos);
}

}  // namespace
