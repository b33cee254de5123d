// Exit statuses and failure messages of real runs: each case starts a server (with a fault where
// the case needs one), runs korvodump and checks how it ends, what it said on standard error and
// that the dump text stops (or goes on under --force) where it should.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "client/driver.h"
#include "kosys/memory.h"
#include "tests/dump/dump_runner.h"
#include "tests/support/param_name.h"

namespace {

using ko_dump_test::dump_run;

// Most cases here send SQL text through one path: catalog_from_text turns it into server options,
// a test_server serves it, korvodump runs as a child with connection arguments for its port, and
// the returned dump_run is checked for status and text. Rejected command lines skip the server,
// and the allocation test runs korvodump_main in a forked child instead. This catalog is shared,
// so its contents are part of the expectations: t has five rows because faults strike after one,
// two or three of them, u follows t so that a run which goes on has something left to dump, and
// u_bi, f1 and w give the trigger, routine and view readers work.
const char *const small_catalog =
    "CREATE DATABASE db; USE db;\n"
    "CREATE TABLE t (id int NOT NULL, v varchar(20) DEFAULT NULL, PRIMARY KEY (id)) "
    "ENGINE=Ombrel;\n"
    "INSERT INTO t VALUES (1,'one'),(2,'two'),(3,'three'),(4,'four'),(5,'five');\n"
    "CREATE TABLE u (a int DEFAULT NULL) ENGINE=Ombrel;\n"
    "INSERT INTO u VALUES (7);\n"
    "DELIMITER ;;\n"
    "CREATE DEFINER=`root`@`localhost` TRIGGER u_bi BEFORE INSERT ON u FOR EACH ROW SET NEW.a = 1 "
    ";;\n"
    "CREATE DEFINER=`root`@`localhost` FUNCTION f1(x int) RETURNS int DETERMINISTIC RETURN x + 1 "
    ";;\n"
    "DELIMITER ;\n"
    "CREATE VIEW w AS SELECT a FROM u;\n";

// The last line of a dump that is complete; it must never follow a failure.
const char *const completed = "-- Dump completed";
// The footer's restore statements, written however the dump went.
const char *const footer_restore = "/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;";

// One row of the table below. Rows are written as positional aggregates, so the order of these
// members is part of their meaning: swapping present and absent, or server_args and dump_args,
// would still compile and would turn the expectations round.
struct status_case {
  // The label that PrintTo writes for the case. Keep it unique within the table and to letters,
  // digits and underscores, the form googletest demands of parameter names.
  const char *name;
  // Handed to catalog_from_text beside the catalog. A fault takes two entries, "--fault" and its
  // description, and may be repeated: table_without_columns passes two pairs. An empty list gives
  // a server that answers normally.
  std::vector<std::string> server_args;  // faults
  // What follows the connection arguments on korvodump's command line. RealRun appends one more
  // option after these, so a list must not end with an option that still waits for its value.
  std::vector<std::string> dump_args;
  // Compared with dump_run's status, which is 128 plus the signal number for a child that was
  // killed and -1 for one that could not be started. A crash therefore can't pass for one of the
  // small statuses expected here.
  int status;
  // Not tied to the status: deprecated_all expects a warning together with status 0. An empty
  // string is the stricter demand, since it allows no output at all on standard error.
  const char *stderr_has;            // expected piece of standard error; "" means it is empty
  // Looked for in standard output alone, in no particular order. Usage text counts too, as in
  // usage_without_database, where the hint about --help is expected there while the error itself
  // goes to standard error.
  std::vector<std::string> present;  // pieces the dump holds
  // Also looked for in standard output alone. Failing cases mostly list the completion line here,
  // so that a dump which broke off can't be taken for a whole one, or the rows that must not have
  // been written before the failure.
  std::vector<std::string> absent;   // pieces it must not hold
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// status_case. Without it a failing parameter would be printed as raw bytes instead of its name.
void PrintTo(const status_case &c, std::ostream *os) {
  *os << c.name;
}

// The same fault can call for different results depending on how rows are read. With rows=3 and
// the default reading, three rows are already written when the error arrives, so the case expects
// status 3, "at row: 3" and "(3,'three')". With --skip-quick and rows=2 the error comes before a
// row is written, so it expects status 2 and no "(1,'one')". Choose the status of a new case by
// that difference, not by the error code in the fault.
const std::vector<status_case> &status_cases() {
  static const std::vector<status_case> cases = {
      {"complete_dump", {}, {"db", "t", "u"}, 0, "", {completed}, {}},
      {"usage_without_database",
       {},
       {},
       1,
       "korvodump: No database given: name one, or use --databases or --all-databases.\n",
       {"For more options, use korvodump --help"},
       {"-- Korvo dump"}},
      {"databases_with_tab",
       {},
       {"--tab=/tmp", "--databases", "db"},
       1,
       "--databases or --all-databases can't be used with --tab",
       {},
       {}},
      {"structure_query_fails",
       {"--fault", "error:match=show create table `t`,code=1105,text=no structure"},
       {"db"},
       2,
       "Couldn't execute 'show create table `t`': no structure (1105)",
       {},
       {completed}},
      {"select_fails_force",
       {"--fault", "error:match=SELECT /*!40001 SQL_NO_CACHE */ * FROM `t`,code=1146,text=gone"},
       {"--force", "db", "t", "u"},
       2,
       "Got error: 1146: gone when retrieving data from server",
       {"INSERT INTO `u` VALUES (7);", footer_restore},
       {completed}},
      {"column_count_mismatch",
       {"--fault", "wrong-count:match=SQL_NO_CACHE */ * FROM `t`"},
       {"db"},
       3,
       "korvodump: Error in field count for table: `t` !  Aborting.",
       {},
       {"INSERT INTO `t`"}},
      {"error_after_rows_quick",
       {"--fault",
        "error:match=SQL_NO_CACHE */ * FROM `t`,rows=3,code=1317,text=query interrupted"},
       {"db"},
       3,
       "korvodump: Error 1317: query interrupted when dumping table `t` at row: 3",
       {"(3,'three')"},
       {"ENABLE KEYS */;\nUNLOCK TABLES;\n\n--\n-- Table structure for table `u`"}},
      {"error_after_rows_force_goes_on",
       {"--fault",
        "error:match=SQL_NO_CACHE */ * FROM `t`,rows=2,code=1317,text=query interrupted"},
       {"--force", "db", "t", "u"},
       3,
       "at row: 2",
       {"INSERT INTO `u` VALUES (7);", footer_restore},
       {completed}},
      {"error_after_rows_buffered",
       {"--fault",
        "error:match=SQL_NO_CACHE */ * FROM `t`,rows=2,code=1317,text=query interrupted"},
       {"--skip-quick", "db"},
       2,
       "when retrieving data from server",
       {},
       {"(1,'one')"}},
      {"connection_closed_mid_table",
       {"--fault", "close:match=SQL_NO_CACHE */ * FROM `t`,rows=2"},
       {"db", "t"},
       3,
       "when dumping table `t` at row: 2",
       {"(2,'two')"},
       {"ENABLE KEYS"}},
      {"malformed_row",
       {"--fault", "bad-row-length:match=SQL_NO_CACHE */ * FROM `t`,rows=1"},
       {"db", "t"},
       3,
       "when dumping table `t` at row: 1",
       {},
       {"ENABLE KEYS"}},
      // A row whose values all decode but are followed by more bytes is no row of the table.
      {"row_with_trailing_bytes_quick",
       {"--fault", "trailing-bytes:match=SQL_NO_CACHE */ * FROM `t`,rows=1"},
       {"db", "t"},
       3,
       "when dumping table `t` at row: 1",
       {"INSERT INTO `t` VALUES (1,'one');"},
       {"(2,'two')", "ENABLE KEYS", completed}},
      {"row_with_trailing_bytes_buffered",
       {"--fault", "trailing-bytes:match=SQL_NO_CACHE */ * FROM `t`,rows=1"},
       {"--skip-quick", "db", "t"},
       2,
       "Malformed packet when retrieving data from server",
       {},
       {"(1,'one')", "(2,'two')", completed}},
      {"table_not_found",
       {},
       {"db", "nosuch"},
       6,
       "korvodump: Couldn't find table: \"nosuch\"",
       {},
       {completed}},
      {"ucs2_is_no_connection_set",
       {},
       {"--default-character-set=ucs2", "db"},
       2,
       "Can't initialize character set ucs2",
       {},
       {"-- Korvo dump"}},
      {"force_keeps_first_status",
       {},
       {"--force", "db", "nosuch", "t", "other"},
       6,
       "Couldn't find table: \"other\"",
       {"INSERT INTO `t` VALUES (1,'one')", footer_restore},
       {completed}},

      // A column listing without columns for a table whose CREATE statement has some: the rows
      // would be left out without a word. A table whose statement has none either is left without
      // rows as always (with --verbose's line), and so is one whose rows are not wanted.
      {"field_listing_empty",
       {"--fault", "no-rows:match=show fields from `t`"},
       {"db", "t", "u"},
       3,
       "korvodump: Inconsistent structure of table `t`: 'show fields from `t`' lists no columns "
       "but its CREATE statement defines some; its rows are not dumped\n",
       {"CREATE TABLE `t`"},
       {"INSERT INTO `t`", "INSERT INTO `u`", completed}},
      {"field_listing_empty_force",
       {"--fault", "no-rows:match=show fields from `t`"},
       {"--force", "db", "t", "u"},
       3,
       "korvodump: Inconsistent structure of table `t`",
       {"INSERT INTO `u` VALUES (7);", footer_restore},
       {"INSERT INTO `t`", completed}},
      {"field_listing_empty_no_create_info",
       {"--fault", "no-rows:match=show fields from `t`"},
       {"--no-create-info", "db", "t"},
       3,
       "korvodump: Inconsistent structure of table `t`",
       {},
       {"INSERT INTO `t`", completed}},
      {"field_listing_empty_no_data",
       {"--fault", "no-rows:match=show fields from `t`"},
       {"--no-data", "db", "t"},
       0,
       "",
       {"CREATE TABLE `t`", completed},
       {}},
      {"table_without_columns",
       {"--fault", "no-rows:match=show fields from `t`", "--fault",
        "cell:match=show create table `t`,column=1,text=CREATE TABLE `t` (\n) ENGINE=Ombrel"},
       {"db", "t", "u"},
       0,
       "",
       {"CREATE TABLE `t` (\n) ENGINE=Ombrel;", "INSERT INTO `u` VALUES (7);", completed},
       {"INSERT INTO `t`"}},

      // The table listing of a database.
      {"table_listing_fails",
       {"--fault", "error:match=show tables,code=1105,text=no list"},
       {"db"},
       2,
       "korvodump: Couldn't execute 'show tables': no list (1105)",
       {},
       {completed}},
      {"table_listing_connection_closes",
       {"--fault", "close:match=show tables"},
       {"--force", "db"},
       2,
       "korvodump: Couldn't execute 'show tables': ",
       {footer_restore},
       {completed}},
      {"table_listing_null_name",
       {"--fault", "null-cells:match=show tables"},
       {"db"},
       2,
       "a table without a name was listed",
       {},
       {"INSERT INTO ``", completed}},
      {"table_listing_no_columns",
       {"--fault", "drop-columns:match=show tables,keep=0"},
       {"db"},
       2,
       "Couldn't execute 'show tables': Malformed packet (2027)",
       {},
       {completed}},
      {"database_listing_null_name",
       {"--fault", "null-cells:match=SHOW DATABASES"},
       {"--all-databases"},
       2,
       "Couldn't execute 'SHOW DATABASES': a database without a name was listed",
       {},
       {completed}},

      // The result character set around definitions.
      {"binary_switch_fails",
       {"--fault", "error:match=character_set_results = 'binary',times=1,code=1105,text=no switch"},
       {"db", "t"},
       2,
       "Couldn't execute 'SET SESSION character_set_results = 'binary'': no switch (1105) when "
       "dumping table `t`",
       {},
       {"CREATE TABLE `t`", completed}},
      {"switch_back_fails",
       {"--fault", "error:match=character_set_results = 'utf8',times=1,code=1105,text=no switch"},
       {"db", "t"},
       2,
       "Couldn't execute 'SET SESSION character_set_results = 'utf8'': no switch (1105) when "
       "dumping table `t`",
       {},
       {completed}},
      {"trigger_switch_fails",
       {"--fault", "error:match=character_set_results = 'binary',times=1,code=1105,text=no switch"},
       {"--no-create-info", "db", "u"},
       2,
       "when dumping triggers of table `u`",
       {},
       {completed}},

      // Definitions the server sends incomplete.
      {"create_text_null",
       {"--fault", "null-cells:match=show create table `t`,column=1"},
       {"db", "t"},
       2,
       "Couldn't execute 'show create table `t`': no CREATE statement for table `t`",
       {},
       {"DROP TABLE IF EXISTS `t`", ";\n;", completed}},
      {"create_one_column",
       {"--fault", "drop-columns:match=show create table `t`,keep=1"},
       {"db", "t"},
       2,
       "Couldn't execute 'show create table `t`': the reply has 1 columns where 2 are needed "
       "(2027)",
       {},
       {"DROP TABLE IF EXISTS `t`", completed}},
      {"field_names_null",
       {"--fault", "null-cells:match=show fields from `t`"},
       {"--complete-insert", "db", "t"},
       2,
       "a column of table `t` has no name",
       {},
       {"INSERT INTO `t` (``", completed}},
      {"trigger_rows_null",
       {"--fault", "null-cells:match=SHOW TRIGGERS"},
       {"db", "u"},
       2,
       "a trigger of table `u` has no name",
       {},
       {completed}},
      {"trigger_definition_null",
       {"--fault", "null-cells:match=SHOW CREATE TRIGGER"},
       {"db", "u"},
       2,
       "the trigger definition is incomplete",
       {},
       {"TRIGGER u_bi", completed}},
      {"trigger_one_column",
       {"--fault", "drop-columns:match=SHOW CREATE TRIGGER"},
       {"db", "u"},
       2,
       "the reply has 1 columns where 3 are needed (2027)",
       {},
       {completed}},
      {"collation_null",
       {"--fault", "null-cells:match=select @@collation_database"},
       {"db", "u"},
       2,
       "Couldn't execute 'select @@collation_database': no collation for database `db`",
       {},
       {completed}},
      {"tablespaces_one_column",
       {"--fault", "drop-columns:match=INFORMATION_SCHEMA.FILES"},
       {"--all-tablespaces", "db", "t"},
       2,
       "the reply has 1 columns where 6 are needed (2027)",
       {},
       {completed}},
      {"tablespaces_fail",
       {"--fault", "error:match=FILE_TYPE = 'UNDO LOG',code=1105,text=no files"},
       {"--force", "db", "t"},
       2,
       "Error: 'no files' when trying to dump tablespaces",
       {"INSERT INTO `t`", footer_restore},
       {completed}},
      {"status_one_column",
       {"--fault", "drop-columns:match=show table status"},
       {"db", "t"},
       2,
       "the reply has 1 columns where 2 are needed (2027)",
       {},
       {completed}},
      {"keys_one_column",
       {"--fault", "drop-columns:match=SHOW KEYS"},
       {"--order-by-primary", "db", "t"},
       2,
       "the reply has 1 columns where 5 are needed (2027)",
       {},
       {completed}},

      // A data query answered with more than one result.
      {"second_result_on_data",
       {"--fault", "second-result:match=SQL_NO_CACHE */ * FROM `t`"},
       {"--force", "db", "t"},
       2,
       "Couldn't execute 'SELECT /*!40001 SQL_NO_CACHE */ * FROM `t`': the server sent more than "
       "one result",
       {footer_restore},
       {completed}},
      {"more_results_on_data",
       {"--fault", "more-results:match=SQL_NO_CACHE */ * FROM `t`"},
       {"db", "t"},
       2,
       "the server sent more than one result",
       {},
       {completed}},

      // The consistency options are accepted and take effect.
      {"snapshot_accepted", {}, {"--single-transaction", "db"}, 0, "", {completed}, {}},
      {"master_data_accepted",
       {},
       {"--master-data=2", "db"},
       0,
       "",
       {"-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000003', MASTER_LOG_POS=106;", completed},
       {}},

      // Stored programs and views read from replies that are short or hold NULLs.
      {"routine_listing_one_column",
       {"--fault", "drop-columns:match=SHOW FUNCTION STATUS"},
       {"--routines", "db", "t"},
       2,
       "the reply has 1 columns where 2 are needed (2027)",
       {},
       {completed}},
      {"routine_definition_one_column",
       {"--fault", "drop-columns:match=SHOW CREATE FUNCTION,keep=2"},
       {"--routines", "db", "t"},
       2,
       "the reply has 2 columns where 3 are needed (2027)",
       {},
       {completed}},
      {"routine_listing_fails_force",
       {"--fault", "error:match=SHOW FUNCTION STATUS,code=1105,text=no status"},
       {"--force", "--routines", "db", "t"},
       2,
       "Couldn't execute 'SHOW FUNCTION STATUS",
       {footer_restore},
       {completed}},
      {"event_listing_one_column",
       {"--fault", "drop-columns:match=show events"},
       {"--events", "db", "t"},
       2,
       "Couldn't execute 'show events': the reply has 1 columns where 2 are needed (2027)",
       {},
       {completed}},
      {"view_settings_one_column",
       {"--fault", "drop-columns:match=information_schema.views"},
       {"db"},
       2,
       "the reply has 1 columns where 5 are needed (2027)",
       {},
       {completed}},

      // A status row without an engine: a base table keeps its rows whichever path reads it.
      {"null_engine_table_keeps_rows",
       {"--fault", "null-cells:match=show table status like 't',column=1"},
       {"db", "t"},
       0,
       "",
       {"-- Table structure for table `t`", "INSERT INTO `t` VALUES (1,'one')", completed},
       {"Temporary table structure"}},
      {"null_engine_table_no_create_info",
       {"--fault", "null-cells:match=show table status like 't',column=1"},
       {"--no-create-info", "db", "t"},
       0,
       "",
       {"INSERT INTO `t` VALUES (1,'one')", completed},
       {}},
      {"null_engine_table_xml",
       {"--fault", "null-cells:match=show table status like 't',column=1"},
       {"--xml", "db", "t"},
       0,
       "",
       {"<field name=\"v\">one</field>"},
       {}},
      {"status_no_row",
       {"--fault", "no-rows:match=show table status like 't'"},
       {"db", "t"},
       2,
       "Error: Couldn't read status information for table t",
       {},
       {completed}},

      // A definition query that answers without the object its listing named.
      {"routine_definition_no_row",
       {"--fault", "no-rows:match=SHOW CREATE FUNCTION"},
       {"--routines", "db", "t"},
       2,
       "Couldn't execute 'SHOW CREATE FUNCTION `f1`': no definition of function `f1` was sent",
       {},
       {completed}},
      {"trigger_definition_no_row",
       {"--fault", "no-rows:match=SHOW CREATE TRIGGER"},
       {"db", "u"},
       2,
       "Couldn't execute 'SHOW CREATE TRIGGER `u_bi`': no definition of trigger `u_bi` was sent",
       {},
       {completed}},
      {"trigger_definition_null_xml",
       {"--fault", "null-cells:match=SHOW CREATE TRIGGER"},
       {"--xml", "db", "u"},
       2,
       "the trigger definition is incomplete",
       {},
       {"<trigger ", completed}},
      {"trigger_definition_fails_xml",
       {"--fault", "error:match=SHOW CREATE TRIGGER,code=1105,text=busy"},
       {"--xml", "db", "u"},
       2,
       "Couldn't execute 'SHOW CREATE TRIGGER `u_bi`': busy (1105)",
       {},
       {"Skipping..", completed}},
      {"trigger_definition_fails",
       {"--fault", "error:match=SHOW CREATE TRIGGER,code=1105,text=busy"},
       {"db", "u"},
       2,
       "Couldn't execute 'SHOW CREATE TRIGGER `u_bi`': busy (1105)",
       {},
       {"old server", completed}},
      {"database_create_no_row",
       {"--fault", "no-rows:match=SHOW CREATE DATABASE"},
       {"--databases", "db"},
       2,
       "Couldn't execute 'SHOW CREATE DATABASE IF NOT EXISTS `db`': no CREATE statement was sent",
       {},
       {completed}},
      {"database_create_null_force",
       {"--fault", "null-cells:match=SHOW CREATE DATABASE,column=1"},
       {"--force", "--databases", "db"},
       2,
       "no CREATE statement was sent for the database",
       {"\nCREATE DATABASE /*!32312 IF NOT EXISTS*/ `db`;\n", footer_restore},
       {completed}},
      {"view_settings_query_fails",
       {"--fault", "error:match=information_schema.views,code=1105,text=busy"},
       {"db"},
       2,
       "busy (1105)",
       {"/*!50001 CREATE TABLE `w`"},
       {"/*!50001 DROP TABLE IF EXISTS `w`*/;", completed}},
      {"view_settings_table_missing",
       {"--fault",
        "error:match=information_schema.views,code=1109,text=Unknown table 'VIEWS' in "
        "information_schema"},
       {"db"},
       0,
       "",
       {"/*!50001 DROP TABLE IF EXISTS `w`*/;", completed},
       {}},

      // The error log cannot be opened: said on standard error before it is given up.
      {"log_error_unopenable",
       {},
       {"--log-error=/nonexistent/dir/log", "db"},
       2,
       "korvodump: Can't open the error log '/nonexistent/dir/log': No such file or directory",
       {},
       {"-- Korvo dump"}},

      // Deprecation warnings never become the first lines of a dump.
      {"deprecated_all",
       {},
       {"--all", "db", "t"},
       0,
       "Warning: The option '--all' is deprecated and will be removed in a future release. Please "
       "use --create-options instead.",
       {completed},
       {"Warning"}},
  };
  // The reference stays good for the rest of the process, because the table is a function static:
  // built on the first call and shared by later ones.
  return cases;
}

// Holds no state of its own. What a case needs is in its parameter, and the server is a local of
// the test body, so cases can run alone or in another order.
class ExitStatus : public ::testing::TestWithParam<status_case> {};

// The single body behind the whole table. The text checks are EXPECTs rather than ASSERTs, so a
// wrong status still leaves the messages and the dump text to be compared, which is usually what
// explains it.
TEST_P(ExitStatus, RealRun) {
  const status_case &c = GetParam();
  // A server per case, because the faults are given when it is built. Its destructor runs after
  // the checks, so the server outlives the child that talks to it.
  ko_test::test_server server(ko_dump_test::catalog_from_text(small_catalog, c.server_args));
  // An ASSERT, since without a server korvodump would fail to connect and the case would report a
  // misleading status.
  ASSERT_TRUE(server.ok()) << server.error();
  // Copied because the parameter is const and shared, while the next line has to add to the list.
  std::vector<std::string> args = c.dump_args;
  // It lands behind the database and table names, so the cases also rely on korvodump accepting
  // options after names.
  args.push_back("--skip-dump-date");
  // dump puts the connection arguments in front, which keeps --no-defaults first on the command
  // line. Both streams are captured into separate files, so a message on the wrong stream shows up
  // in the checks below.
  const dump_run run = ko_dump_test::dump(server, args);
  EXPECT_EQ(run.status, c.status) << run.err;
  // Searching for an empty string succeeds in any text, so without this branch a case that expects
  // silence would pass whatever korvodump complained about.
  if (*c.stderr_has == '\0') {
    EXPECT_EQ(run.err, "");
  } else {
    // A piece is enough, so a case may name just the part of the message it is about. Several
    // start with "korvodump: " to pin the beginning of the line as well.
    EXPECT_NE(run.err.find(c.stderr_has), std::string::npos) << run.err;
  }
  // An empty list checks nothing. The whole dump is printed on failure, since the missing piece
  // alone would not show where the text stopped.
  for (const std::string &piece : c.present)
    EXPECT_NE(run.out.find(piece), std::string::npos) << piece << "\n" << run.out;
  // These pieces prove something only if korvodump would write them in exactly this form on a good
  // run. When the dump format changes, a stale piece here goes on passing without a sound, unlike
  // one in the present list.
  for (const std::string &piece : c.absent)
    EXPECT_EQ(run.out.find(piece), std::string::npos) << piece << "\n" << run.out;
}

// Makes a separate test of each row, so one case can be selected with a filter and a failure names
// the case. googletest refuses duplicate parameter names, which is why the names in the table must
// differ.
INSTANTIATE_TEST_SUITE_P(Dump, ExitStatus, ::testing::ValuesIn(status_cases()),
                         ko_test::printed_name());

// Contrast with the usage errors further down: the command line is valid here, so the run gets as
// far as connecting and ends with status 2 instead of 1.
TEST(ExitStatusConnect, UnreachableServerWritesNoHeader) {
  // A port nobody listens on: bind one, then close it again.
  ko_test::test_server server(ko_dump_test::catalog_from_text(small_catalog));
  ASSERT_TRUE(server.ok());
  // Built while the server still runs, because its port is read here. The list matches what
  // connection_args gives, followed by the database name.
  const std::vector<std::string> args = {
      "--no-defaults", "--host=127.0.0.1",  "--port=" + std::to_string(server.port()),
      "--user=root",   "--password=secret", "db"};
  // Has to come before the run. With the server still up the connection would succeed and the dump
  // would be written.
  server.stop();
  const dump_run run = ko_dump_test::run_korvodump(args);
  EXPECT_EQ(run.status, 2);
  // The piece ends right after the error code, so the test does not depend on how the system words
  // the reason or on the address in it.
  EXPECT_NE(run.err.find("korvodump: Got error: 2003: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("when trying to connect"), std::string::npos) << run.err;
  // An exact comparison, stronger than looking for a missing header: not a single byte may reach
  // standard output before the connection stands.
  EXPECT_EQ(run.out, "");
}

// Every command line korvodump refuses ends with the usage status 1, whichever kind of mistake
// the option parser or the option checks found (the parser's own result codes range from 2 to
// 13 and collide with the server, consistency and write statuses), and always with a line on
// standard error that says what was wrong: standard output may be the dump file. Nothing of a
// dump is written. No server is needed: none of these runs gets as far as connecting.
TEST(RejectedCommandLine, UsageStatusAndAMessageOnStandardError) {
  // A local table instead of test parameters, as the cases need no server and share one short
  // check. kind serves just as the label in failure messages.
  const struct {
    const char *kind;
    std::vector<std::string> args;
    const char *message;
    // The default lets rows leave this out. The three rows that set it are mistakes in the
    // database arguments: no name at all, --databases without names, and --all-databases with one.
    // Those print the usage text on standard output beside the message; the other mistakes must
    // not.
    bool usage_on_stdout = false;
  } cases[] = {
      {"unknown long option", {"--no-such-option", "db"}, "unknown option '--no-such-option'"},
      {"unknown short option", {"-j", "db"}, "unknown option '-j'"},
      {"ambiguous option", {"--comp", "db"}, "ambiguous option '--comp' (compatible, compress)"},
      {"ambiguous after a prefix", {"--skip-comp", "db"}, "ambiguous option '--skip-comp"},
      {"value for an option without one", {"--xml=1", "db"}, "option '--xml' cannot take"},
      {"missing value, long", {"db", "--user"}, "option '--user' requires an argument"},
      {"missing value, short", {"db", "-u"}, "option '-u' requires an argument"},
      {"missing value of -O", {"db", "-O"}, "Option '-O' requires an argument"},
      {"unknown variable", {"--set-variable=no_such=1", "db"}, "unknown variable 'no_such'"},
      {"variable prefix not unique", {"-O", "n=1", "db"}, "variable prefix 'n' is not unique"},
      {"variable without a value", {"-O", "xml=1", "db"}, "option 'xml' cannot take an argument"},
      {"no maximum variable",
       {"--maximum-max_allowed_packet=1M", "db"},
       "Error while setting value '1M' to 'max_allowed_packet'"},
      {"number that is none", {"--max_allowed_packet=abc", "db"}, "Incorrect integer value 'abc'"},
      {"number with a bad suffix", {"--net_buffer_length=10x", "db"}, "Unknown suffix 'x'"},
      {"number out of range",
       {"--port=99999999999999999999", "db"},
       "Incorrect integer value '99999999999999999999' for option 'port'"},
      {"disabled option", {"--debug", "db"}, "Option 'debug' used, but is disabled"},
      {"disabled short option", {"-#", "db"}, "Option '-#' used, but is disabled"},
      {"missing defaults file",
       {"--defaults-file=/nonexistent/ko.cnf", "db"},
       "Could not open required defaults file: /nonexistent/ko.cnf"},
      {"unknown protocol", {"--protocol=udp", "db"}, "Unknown option to protocol: udp"},
      {"unknown --compatible mode", {"--compatible=bogus", "db"}, "Invalid mode to --compatible"},
      {"--ignore-table without a dot", {"--ignore-table=t", "db"}, "Illegal use of option"},
      {"--tab name too long", {"--tab=/" + std::string(600, 'd'), "db"}, "Input filename too long"},
      {"field option without --tab",
       {"--fields-terminated-by=,", "db"},
       "You must use option --tab"},
      {"unknown character set", {"--default-character-set=no_such_set", "db"}, "no_such_set"},
      {"no database", {}, "No database given", true},
      {"--databases without names", {"--databases"}, "--databases needs at least one", true},
      {"--all-databases with names", {"--all-databases", "db"}, "--all-databases takes no", true},
  };
  // The checks are EXPECTs, so one command line that goes wrong does not hide the results of those
  // after it.
  for (const auto &c : cases) {
    // Keeps option files on the machine from adding options that would change which mistake is
    // found first.
    std::vector<std::string> args = {"--no-defaults"};
    // A --defaults-file option has to be the first argument, and so does --no-defaults, so the two
    // can't be combined and the leading one is dropped. The size is tested first because the "no
    // database" row has no arguments, and args[0] would then read past the end. rfind with
    // position 0 is a prefix test.
    if (c.args.size() > 0 && c.args[0].rfind("--defaults-file=", 0) == 0) args.clear();
    args.insert(args.end(), c.args.begin(), c.args.end());
    // Called directly instead of through dump, which would need a server to take the port from.
    const dump_run run = ko_dump_test::run_korvodump(args);
    EXPECT_EQ(run.status, 1) << c.kind << "\n" << run.err;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.kind << "\n" << run.err;
    // Standard output can't simply be required to be empty, since three of the rows print usage
    // there. The header is looked for instead, as the first sign of a dump.
    EXPECT_EQ(run.out.find("-- Korvo dump"), std::string::npos) << c.kind;
    // Compares two booleans, so it fails both when expected usage text is missing and when it
    // turns up for a mistake that should give just a message.
    EXPECT_EQ(run.out.find("Usage: ") != std::string::npos, c.usage_on_stdout) << c.kind;
  }
}

// A full disk and a reader that went away both end the run with status 5 and the errno message,
// never with a truncated dump and status 0.
TEST(WriteError, FullDiskEndsWithStatusFive) {
  // The server is in order and has no fault, so the failure can come from the output side alone.
  ko_test::test_server server(ko_dump_test::catalog_from_text(small_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  // On Linux each write to this device fails with ENOSPC, while opening it works. That gives a
  // full disk without filling one.
  const int full = open("/dev/full", O_WRONLY);
  // Needed before the run: a negative descriptor would make run_korvodump capture standard output
  // into a file, and the dump would then succeed.
  ASSERT_GE(full, 0);
  std::vector<std::string> args = ko_dump_test::connection_args(server);
  args.push_back("db");
  // With a descriptor given, run.out stays empty because nothing is captured. Status and standard
  // error are all there is to check.
  const dump_run run = ko_dump_test::run_korvodump(args, full);
  // The child got its own copy of the descriptor, and run_korvodump has already waited for it to
  // end, so closing here can't disturb the run.
  close(full);
  EXPECT_EQ(run.status, 5) << run.err;
  // 28 is ENOSPC on Linux. The number is matched and not its wording, which depends on the C
  // library and the locale.
  EXPECT_NE(run.err.find("korvodump: Got errno 28 on write"), std::string::npos) << run.err;
}

// A write to a pipe without a reader raises SIGPIPE, which by default kills the process.
// run_korvodump would report that as 128 + 13 = 141, so status 5 also shows that korvodump lived
// on to see the failed write and report it.
TEST(WriteError, ClosedPipeEndsWithStatusFive) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(small_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::string> args = ko_dump_test::connection_args(server);
  args.push_back("db");
  // -1 leaves the output descriptor unset, and true asks for the pipe whose read end is closed
  // before the child starts.
  const dump_run run = ko_dump_test::run_korvodump(args, -1, true);
  EXPECT_EQ(run.status, 5) << run.err;
  // 32 is EPIPE on Linux.
  EXPECT_NE(run.err.find("korvodump: Got errno 32 on write"), std::string::npos) << run.err;
}

// A dump into a pipe of the default 64 KiB waits for its reader every 64 KiB: standard output
// that is a pipe is enlarged towards the system's limit. The dump of the small catalog fits in
// the default buffer, so nobody needs to read it while it runs.
TEST(PipeOutput, ThePipeBufferIsEnlarged) {
  // Zero stands for "unknown". It stays zero when the file can't be opened or holds no number, and
  // the comparison with the current size below then skips the test instead of failing it.
  long limit = 0;
  if (std::FILE *f = std::fopen("/proc/sys/fs/pipe-max-size", "r")) {
    if (std::fscanf(f, "%ld", &limit) != 1) limit = 0;
    std::fclose(f);
  }
  int fds[2] = {-1, -1};
  ASSERT_EQ(pipe(fds), 0);
  // Measured on a fresh pipe, so the test compares against whatever default this system gives.
  // With a default of 65536 and a limit of 1048576 there is room to grow and the test goes on;
  // with both at 65536 it is skipped.
  const long before = fcntl(fds[1], F_GETPIPE_SZ);
  // GTEST_SKIP returns from the function, so both ends are closed before it.
  if (limit <= before) {
    close(fds[0]);
    close(fds[1]);
    GTEST_SKIP() << "the system allows no larger pipe";
  }
  ko_test::test_server server(ko_dump_test::catalog_from_text(small_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::string> args = ko_dump_test::connection_args(server);
  args.push_back("db");
  // The read end stays open in this process during the run, so the child's writes find a reader
  // and do not fail with EPIPE. run_korvodump returns after the child has ended, and nothing is
  // read meanwhile: a catalog too large for the buffer would block both processes for good.
  const dump_run run = ko_dump_test::run_korvodump(args, fds[1]);
  // The capacity belongs to the pipe and not to a descriptor, so what the child changed through
  // the write end is visible through the read end. It must be asked before the ends are closed.
  const long after = fcntl(fds[0], F_GETPIPE_SZ);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(run.status, 0) << run.err;
  // Strictly larger, without naming a size, because how far the pipe can grow depends on the
  // system.
  EXPECT_GT(after, before);
  // The limit read from /proc is the upper bound for a process without special rights, so growing
  // beyond it would mean the test and korvodump disagree about what the system allows.
  EXPECT_LE(after, limit);
}

// A file-size limit that strikes in the last pieces of the dump: the last INSERT, and the
// footer, which is written after the last table and must be flushed and checked like the rest.
// The previous result file is left as it was.
TEST(WriteError, FileSizeLimitInTheLastInsertOrTheFooter) {
  // One server without faults serves the first run and the limited ones, as nothing in these runs
  // changes its data.
  ko_test::test_server server(ko_dump_test::catalog_from_text(small_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  // A directory of its own, so that counting its entries later can show whether a partial file was
  // left behind.
  ko_dump_test::temp_dir dir;
  const std::string file = dir.path() + "/dump.sql";
  std::vector<std::string> args = ko_dump_test::connection_args(server);
  // The names come last and u is the last table, which makes its INSERT the last one in the file.
  args.insert(args.end(), {"--result-file=" + file, "--skip-dump-date", "db", "t", "u"});
  // This run has no limit and does two jobs: its file provides the offsets for the limits below,
  // and it is the earlier dump that the failing runs must leave alone.
  ASSERT_EQ(ko_dump_test::run_korvodump(args).status, 0);
  const std::string whole = ko_dump_test::read_file(file);
  // If the first dump were incomplete, the searches below could give npos and the limits computed
  // from it would be meaningless.
  ASSERT_NE(whole.find(completed), std::string::npos);
  const struct {
    const char *where;
    std::size_t limit;
  } cases[] = {
      {"inside the last INSERT", whole.rfind("INSERT INTO") + 12},
      {"inside the footer", whole.rfind(footer_restore) + 5},
      {"in the last line", whole.size() - 3},
  };
  for (const auto &c : cases) {
    // Made anew for each case, so the settings not named here keep their defaults: both streams
    // open and no other limit.
    ko_dump_test::child_setup setup;
    setup.file_size_limit = static_cast<long>(c.limit);
    // run_korvodump_in ignores SIGXFSZ in the child before exec, and an ignored signal stays
    // ignored across exec, so the write fails with EFBIG instead of killing korvodump. The limit
    // holds for the captured standard error as well, so messages longer than the limit would be
    // cut.
    const dump_run run = ko_dump_test::run_korvodump_in(args, setup);
    EXPECT_EQ(run.status, 5) << c.where << "\n" << run.err;
    // 27 is EFBIG on Linux.
    EXPECT_NE(run.err.find("korvodump: Got errno 27 on write"), std::string::npos)
        << c.where << run.err;
    // The previous complete dump stays, and the partial one is gone.
    EXPECT_EQ(ko_dump_test::read_file(file), whole) << c.where;
    // The user has to be told that the file now present is the older dump, since its name and
    // contents give no hint that the latest run failed.
    EXPECT_NE(run.err.find("the previous " + file + " was left unchanged"), std::string::npos)
        << c.where << run.err;
    // The single entry is dump.sql itself. A partial file left under another name would make the
    // count two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator{}),
              1)
        << c.where;
  }
}

// The same condition as FullDiskEndsWithStatusFive, but reached through --result-file, so a failed
// write to a file korvodump opened itself must give the same status as one to standard output.
TEST(WriteError, ResultFileOnFullDisk) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(small_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::string> args = ko_dump_test::connection_args(server);
  // The device is named as the result file, so standard output is captured as usual and plays no
  // part.
  args.insert(args.end(), {"--result-file=/dev/full", "db"});
  const dump_run run = ko_dump_test::run_korvodump(args);
  EXPECT_EQ(run.status, 5) << run.err;
}

// The result character set is put back however a definition reader fails, so that no rows are
// ever read as binary under the dump's SET NAMES: every data query follows a switch back to utf8.
TEST(CharacterSetRestore, AfterADefinitionReaderFailsUnderForce) {
  // The order of the names in args matters: what fails has to come before something whose rows are
  // still to be read. u, which has the trigger, stands before t; db stands before d2 for the
  // procedure listing; and d2, which holds the event e1, stands before db. Turned round, no data
  // query would follow the failure.
  const struct {
    const char *fault;
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
      {"error:match=SHOW TRIGGERS LIKE 'u',code=1105,text=no triggers",
       {"db", "u", "t"},
       "Couldn't execute 'SHOW TRIGGERS LIKE 'u'': no triggers (1105)"},
      {"drop-columns:match=SHOW CREATE TRIGGER", {"db", "u", "t"}, "where 3 are needed (2027)"},
      {"error:match=SHOW PROCEDURE STATUS,code=1105,text=no status",
       {"--routines", "--databases", "db", "d2"},
       "no status (1105)"},
      {"drop-columns:match=SHOW CREATE EVENT",
       {"--events", "--databases", "d2", "db"},
       "where 4 are needed (2027)"},
  };
  for (const auto &c : cases) {
    // A new server per case, because the fault differs and because its query log must hold this
    // run alone. The added database d2 brings an event and a second place to read rows from, which
    // small_catalog lacks.
    ko_test::test_server server(ko_dump_test::catalog_from_text(
        std::string(small_catalog) +
            "CREATE DATABASE d2; USE d2;\nCREATE TABLE x (a int DEFAULT NULL) ENGINE=Ombrel;\n"
            "INSERT INTO x VALUES (9);\nDELIMITER ;;\n"
            "CREATE DEFINER=`root`@`localhost` EVENT e1 ON SCHEDULE EVERY 1 DAY DO SELECT 1;;\n"
            "DELIMITER ;\n",
        {"--fault", c.fault}));
    ASSERT_TRUE(server.ok()) << server.error();
    // Without --force the run would end at the failing definition, and there would be no later
    // data query to look at.
    std::vector<std::string> args = {"--force"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const dump_run run = ko_dump_test::dump(server, args);
    // The failure still decides the status although the run went on to the end.
    EXPECT_EQ(run.status, 2) << c.fault;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.fault << "\n" << run.err;
    // Starts as utf8 so that a data query sent before any switch counts as correct. From then on
    // it holds the latest switch statement in full.
    std::string last_switch = "SET SESSION character_set_results = 'utf8'";
    int data_queries = 0;
    // This relies on the log being in the order the server received the statements, as it replays
    // the session's character set step by step.
    for (const std::string &q : server.queries()) {
      // Matches switches in both directions, so a change to binary that is not undone remains here
      // and makes the next data query fail the check.
      if (q.find("character_set_results") != std::string::npos) last_switch = q;
      if (q.rfind("SELECT /*!40001 SQL_NO_CACHE */ * FROM", 0) == 0) {
        // Compares the whole statement, so a switch back to some other character set is caught
        // too.
        EXPECT_EQ(last_switch, "SET SESSION character_set_results = 'utf8'")
            << c.fault << ": " << q;
        ++data_queries;
      }
    }
    // Guards against a loop that checked nothing. The trigger cases dump two tables, u and then t,
    // so they need both queries to reach two, the second coming after the failure.
    EXPECT_GE(data_queries, 2) << c.fault;
  }
}

// Yesterday's dump survives a run that never got to write: the file is opened only once the
// connection is made.
TEST(ResultFile, KeptWhenTheRunEndsBeforeWriting) {
  // The login case needs a live server to be turned away by, while the other two fail on their
  // arguments.
  ko_test::test_server server(ko_dump_test::catalog_from_text(small_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  ko_dump_test::temp_dir dir;
  const std::string file = dir.path() + "/dump.sql";
  // Like connection_args but without the password, because the cases bring their own, one of them
  // wrong.
  const std::vector<std::string> port = {"--no-defaults", "--host=127.0.0.1",
                                         "--port=" + std::to_string(server.port()), "--user=root"};
  const struct {
    const char *why;
    std::vector<std::string> args;
    // 2 for a login the server refuses, and 1 for the two command lines that are themselves
    // mistaken: a field option without --tab, and no database name.
    int status;
  } cases[] = {
      {"refused login", {"--password=wrong", "--result-file=" + file, "db"}, 2},
      {"bad option combination",
       {"--password=secret", "--result-file=" + file, "--fields-terminated-by=,", "db"},
       1},
      {"argument count", {"--password=secret", "--result-file=" + file}, 1},
  };
  for (const auto &c : cases) {
    // Written again for every case, so that damage done by one run is not blamed on the next.
    ko_dump_test::write_file(file, "yesterday\n");
    std::vector<std::string> args = port;
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(ko_dump_test::run_korvodump(args).status, c.status) << c.why;
    // Opening the file for writing too early would truncate it, and it would then read as empty
    // even though nothing was dumped.
    EXPECT_EQ(ko_dump_test::read_file(file), "yesterday\n") << c.why;
  }
}

// Standard descriptors closed by whoever started the dump: the connection must not take their
// numbers, and a dump to a closed standard output is refused.
TEST(StandardDescriptors, ClosedAtStart) {
  // One server serves all the runs, since their outputs are compared with each other and must come
  // from the same data.
  ko_test::test_server server(ko_dump_test::catalog_from_text(small_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  ko_dump_test::temp_dir dir;
  const std::string file = dir.path() + "/dump.sql";
  std::vector<std::string> args = ko_dump_test::connection_args(server);
  // --skip-dump-date makes outputs of separate runs comparable byte for byte. -v produces the
  // progress lines that the closed standard error is about. The two names stay last because the
  // insertion further down counts from the end.
  args.insert(args.end(), {"--skip-dump-date", "-v", "db", "t"});
  // The run with both streams open, whose output is the measure for the others.
  const dump_run reference = ko_dump_test::run_korvodump(args);
  ASSERT_EQ(reference.status, 0) << reference.err;

  // A new descriptor gets the lowest free number. With 1 closed, a connection opened by korvodump
  // could become descriptor 1, and dump text written to standard output would then go to the
  // server.
  ko_dump_test::child_setup no_stdout;
  no_stdout.close_stdout = true;
  dump_run run = ko_dump_test::run_korvodump_in(args, no_stdout);
  EXPECT_EQ(run.status, 1);
  // Exact, although -v is given: no progress line may come before the refusal.
  EXPECT_EQ(run.err,
            "korvodump: Standard output is closed; name the dump file with --result-file.\n");

  std::vector<std::string> to_file = args;
  // end() - 2 is the position of "db", so the option goes in before the names and after -v.
  to_file.insert(to_file.end() - 2, "--result-file=" + file);
  run = ko_dump_test::run_korvodump_in(to_file, no_stdout);
  EXPECT_EQ(run.status, 0) << run.err;
  // The file must hold the same bytes that standard output got in the reference run: a closed
  // standard output is no obstacle once the dump has somewhere else to go.
  EXPECT_EQ(ko_dump_test::read_file(file), reference.out);

  // Progress lines of -v go nowhere, and certainly not into the protocol stream.
  ko_dump_test::child_setup no_stderr;
  // The same hazard for number 2: a connection that took it would receive the progress lines in
  // the middle of the protocol.
  no_stderr.close_stderr = true;
  // Uses args and not to_file, so the dump goes to the captured standard output. run.err is left
  // empty because there was nothing to capture, and so it is not checked.
  run = ko_dump_test::run_korvodump_in(args, no_stderr);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, reference.out);
}

// Status 4: the ignore set cannot be allocated. Every allocation of the start-up is made to
// fail in turn, in a child that runs the program's code in-process; one of them is the ignore
// set's, and none may crash the program or end it without a message.
TEST(OutOfMemory, IgnoreSetAllocationIsStatusFour) {
  // Set by the run that ends with status 4, and it also ends the loop: allocations after the
  // ignore set's are not tried.
  bool saw_ignore_set = false;
  // 40 is an upper bound on the search. If start-up comes to make more allocations before the
  // ignore set's, the bound has to rise with it, or the check after the loop fails.
  for (unsigned long nth = 1; nth <= 40 && !saw_ignore_set; ++nth) {
    ko_dump_test::temp_dir dir;
    const std::string err_path = dir.path() + "/err";
    // A process per attempt, so that a failed allocation, whatever state it leaves and even a
    // crash stay in the child while the test goes on counting.
    const pid_t pid = fork();
    if (pid == 0) {
      // Standard error goes to a file that the parent can read after the child has ended. Should
      // this setup fail, the child leaves with 126 and without a message, which the parent's check
      // for an empty text reports.
      const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
      const int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd < 0 || dup2(null_fd, 1) < 0) _exit(126);
      // Port 1: if start-up gets through, the connect fails at once.
      std::string arguments[] = {"korvodump", "--no-defaults", "--host=127.0.0.1", "--port=1",
                                 "db"};
      // korvodump_main takes writable strings like a real main, hence the data() of std::string
      // objects that live until the child exits. The closing nullptr is not counted, so the count
      // passed below is 5.
      char *argv[] = {arguments[0].data(), arguments[1].data(), arguments[2].data(),
                      arguments[3].data(), arguments[4].data(), nullptr};
      // Called after the descriptors and arguments are ready, so that nth counts allocations made
      // by korvodump_main and not by the test's own preparation.
      ko_fail_system_alloc(nth, 1);
      // _exit ends the child without running exit handlers or flushing stdio buffers copied from
      // the parent, which could otherwise print googletest's output twice. The result of
      // korvodump_main becomes the exit status.
      _exit(korvodump_main(5, argv));
    }
    int wait_status = 0;
    // Comparing with pid makes sure that wait_status was really filled in before it is examined.
    ASSERT_EQ(waitpid(pid, &wait_status, 0), pid);
    // Must come before WEXITSTATUS, which has meaning only for a child that exited by itself. A
    // null result used without a check would typically show up here as a signal.
    ASSERT_TRUE(WIFEXITED(wait_status)) << "allocation " << nth << " ended by signal";
    const int status = WEXITSTATUS(wait_status);
    const std::string err = ko_dump_test::read_file(err_path);
    // Holds also for attempts where start-up survives, because the connection to port 1 then fails
    // and is reported. An empty text therefore means a silent end.
    EXPECT_NE(err, "") << "allocation " << nth << " gave status " << status << " without a message";
    if (status == 4) {
      // Ties the status to its cause: 4 with another message would mean that a different failure
      // shares the number.
      EXPECT_NE(err.find("korvodump: Couldn't allocate the set of ignored tables\n"),
                std::string::npos)
          << err;
      saw_ignore_set = true;
    }
  }
  // Without this the test would pass when no attempt reached the ignore set's allocation at all.
  EXPECT_TRUE(saw_ignore_set);
}

}  // namespace
