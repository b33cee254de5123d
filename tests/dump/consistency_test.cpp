// The consistency options end to end: the statements a dump sends before it reads any data (in
// their order, from the server's query log), the replication position at the top of the dump,
// the purge at the end and when it must not happen, each failing step of the sequence, binary
// logging off, the old-server warning, and what other connections see and may do meanwhile.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "libkorvo/korvo.h"
#include "tests/dump/dump_runner.h"
#include "tests/support/param_name.h"

namespace {

// Each table holds one row whose value is its own number, so a line such as INSERT INTO `t3`
// VALUES (3); tells which table it came from. One database has two tables and the other has one,
// which makes the per-database LOCK TABLES lists differ.
const char *const two_databases =
    "CREATE DATABASE db1; USE db1;\n"
    "CREATE TABLE t1 (a int DEFAULT NULL) ENGINE=Ombrel; INSERT INTO t1 VALUES (1);\n"
    "CREATE TABLE t2 (b int DEFAULT NULL) ENGINE=Ombrel; INSERT INTO t2 VALUES (2);\n"
    "CREATE DATABASE db2; USE db2;\n"
    "CREATE TABLE t3 (c int DEFAULT NULL) ENGINE=Ombrel; INSERT INTO t3 VALUES (3);\n";

// Tests look for this text to tell a complete dump from one that ended early or went on past an
// error.
const char *const completed = "-- Dump completed";
// Unlike the completed line, this one is also expected after a failure when --force carries the
// run to its footer.
const char *const footer_restore = "/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;";

using ko_dump_test::has;

// The commands of the consistency sequence and the purge, as "Query <text>" or "Refresh 2".
std::vector<std::string> sequence(const ko_test::test_server &server) {
  // These are compared with the start of the text, so "UNLOCK TABLES" does not count as "LOCK",
  // and of the SET statements only the transaction one is kept.
  static const char *const prefixes[] = {
      "FLUSH", "SET SESSION TRANSACTION", "START", "SHOW MASTER", "UNLOCK", "LOCK", "PURGE"};
  std::vector<std::string> seen;
  for (const ko_test::logged_command &c : server.query_log()) {
    // A log flush reaches the server as a command of its own, not as query text. It is recorded
    // here, in log order, before the next line drops whatever is not a query.
    if (c.command == "Refresh") seen.push_back("Refresh " + c.argument);
    if (c.command != "Query") continue;
    for (const char *p : prefixes) {
      // With a start position of 0, rfind can match only at index 0, so this is a "starts with"
      // test that does not search the rest of the statement.
      if (c.argument.rfind(p, 0) == 0) {
        seen.push_back(c.argument);
        break;
      }
    }
  }
  return seen;
}

// One run of the dump program. The statements are compared as a whole list, so an extra, missing
// or misplaced one fails the case.
struct order_case {
  std::vector<std::string> options;
  std::vector<std::string> statements;
  const char *change_master;  // the position line, or null for none
  const char *why;
};

// A case is named by its options, which differ from case to case.
void PrintTo(const order_case &c, std::ostream *os) {
  // GoogleTest finds this overload through the argument's namespace, so it has to stay in the same
  // namespace as order_case.
  for (const std::string &option : c.options) *os << option << ' ';
}

// The expected text includes the version comment exactly as sent. In the table below this form
// goes with the options that record a position, while --lock-all-tables alone sends plain FLUSH
// TABLES.
const char *const flush_local = "FLUSH /*!40101 LOCAL */ TABLES";
// This begins with the text of the plain flush too, which matters to any fault that matches on
// "FLUSH TABLES".
const char *const read_lock = "FLUSH TABLES WITH READ LOCK";
const char *const repeatable = "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ";
const char *const snapshot = "START TRANSACTION /*!40100 WITH CONSISTENT SNAPSHOT */";
const char *const status = "SHOW MASTER STATUS";
// This is the form sequence() gives to a refresh command, the command name followed by its
// argument.
const char *const log_flush = "Refresh 2";

// The log file number shows whether a flush came before the position was read: without one the
// dump names binlog.000003, after one it names binlog.000004. With --delete-master-logs the status
// is asked for twice, first for the name the purge will use and then for the position line.
const order_case order_cases[] = {
    {{"--lock-all-tables"},
     {"FLUSH TABLES", read_lock},
     nullptr,
     "one global lock for the whole dump, no per-database locks"},
    {{"--single-transaction"},
     {repeatable, snapshot, "UNLOCK TABLES"},
     nullptr,
     "a snapshot without a global lock"},
    {{"--single-transaction", "--master-data=2"},
     {flush_local, read_lock, repeatable, snapshot, status, "UNLOCK TABLES"},
     "-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000003', MASTER_LOG_POS=106;\n",
     "the position is read under the lock, after the snapshot started, then the lock goes"},
    {{"--master-data=1"},
     {flush_local, read_lock, status},
     "CHANGE MASTER TO MASTER_LOG_FILE='binlog.000003', MASTER_LOG_POS=106;\n",
     "--master-data takes the global lock for the whole dump"},
    {{"--flush-logs", "--lock-all-tables"},
     {"FLUSH TABLES", read_lock, log_flush},
     nullptr,
     "one log flush, at the moment every table is locked"},
    {{"--flush-logs"},
     {"LOCK TABLES `t1` READ /*!32311 LOCAL */,`t2` READ /*!32311 LOCAL */", log_flush,
      "UNLOCK TABLES", "LOCK TABLES `t3` READ /*!32311 LOCAL */", log_flush, "UNLOCK TABLES"},
     nullptr,
     "without a global lock the logs are flushed once per database"},
    {{"--delete-master-logs"},
     {flush_local, read_lock, log_flush, status, status, "PURGE BINARY LOGS TO 'binlog.000004'"},
     "-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000004', MASTER_LOG_POS=106;\n",
     "like --master-data=2, and the purge names the log read right after the flush"},
    {{"--single-transaction", "--flush-logs", "--master-data=1", "--delete-master-logs"},
     {flush_local, read_lock, repeatable, snapshot, log_flush, status, status, "UNLOCK TABLES",
      "PURGE BINARY LOGS TO 'binlog.000004'"},
     "CHANGE MASTER TO MASTER_LOG_FILE='binlog.000004', MASTER_LOG_POS=106;\n",
     "--delete-master-logs flushes once and --flush-logs does not flush again"},
};

class StatementOrder : public ::testing::TestWithParam<order_case> {};

TEST_P(StatementOrder, OnTheWireAndInTheDump) {
  const order_case &c = GetParam();
  // Each case starts its own server, so the log numbering begins afresh and the query log holds
  // the statements of this dump alone.
  ko_test::test_server server(ko_dump_test::catalog_from_text(two_databases));
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::string> options = c.options;
  // Two databases are needed to tell a single global lock from locks per database: with plain
  // --flush-logs the lock, flush and unlock round must appear twice.
  options.insert(options.end(), {"--databases", "db1", "db2"});
  const auto run = ko_dump_test::dump(server, options);
  ASSERT_EQ(run.status, 0) << c.why << "\n" << run.err;
  EXPECT_EQ(run.err, "");
  // Comparing whole vectors also catches a second log flush or an UNLOCK TABLES that should not be
  // there.
  EXPECT_EQ(sequence(server), c.statements) << c.why;
  EXPECT_TRUE(has(run.out, completed));
  EXPECT_TRUE(has(run.out, "INSERT INTO `t3` VALUES (3);"));
  // Cases without a position end here, after checking that no form of the statement, commented or
  // not, is in the dump.
  if (c.change_master == nullptr) {
    EXPECT_FALSE(has(run.out, "CHANGE MASTER")) << c.why;
    return;
  }
  // Right after the header, before the first database.
  const std::string block =
      std::string(
          "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n\n--\n-- Position to "
          "start replication or point-in-time recovery from\n--\n\n") +
      c.change_master;
  // The block starts with the last SET line of the header, so finding it in one piece proves that
  // nothing stands between the header, the heading and the position line.
  const std::size_t at = run.out.find(block);
  ASSERT_NE(at, std::string::npos) << run.out.substr(0, 1200);
  EXPECT_LT(at, run.out.find("-- Current Database: `db1`"));
}

INSTANTIATE_TEST_SUITE_P(Dump, StatementOrder, ::testing::ValuesIn(order_cases),
                         ko_test::printed_name());

// The log base name is it's\log with a single backslash. In the dump and in the PURGE statement
// the quote becomes \' and the backslash is doubled. The explicit --master-data=1 also keeps the
// position an active statement, though --delete-master-logs alone would write it as a comment.
TEST(Position, StatementStaysWithoutCommentsAndLogNamesAreEscaped) {
  ko_test::test_server server(
      ko_dump_test::catalog_from_text(two_databases, {"--binlog-base", "it's\\log"}));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = ko_dump_test::dump(
      server, {"--skip-comments", "--master-data=1", "--delete-master-logs", "db2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.out,
                  "\nCHANGE MASTER TO MASTER_LOG_FILE='it\\'s\\\\log.000004', "
                  "MASTER_LOG_POS=106;\n"));
  // --skip-comments removes the heading but must not remove the statement, which a replica needs.
  EXPECT_FALSE(has(run.out, "Position to start"));
  // The purge has to be the last command of the sequence, because it may run only once the dump
  // has been written.
  EXPECT_EQ(sequence(server).back(), "PURGE BINARY LOGS TO 'it\\'s\\\\log.000004'");
}

// In XML the commented form of --master-data=2 becomes an XML comment, placed inside the root
// element and before the first database element.
TEST(Position, XmlDocumentCarriesItAsAComment) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(two_databases));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = ko_dump_test::dump(server, {"--xml", "--master-data=2", "db2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.out,
                  "<korvodump xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n"
                  "<!-- CHANGE MASTER TO MASTER_LOG_FILE='binlog.000003', MASTER_LOG_POS=106; -->\n"
                  "<database name=\"db2\">"))
      << run.out;
}

// The base name has 600 bytes and the suffix .000004 adds 7, which gives the 607 in the message,
// over the limit of 511. A shortened name would refer to a different log, so the run reports it
// instead, and --force does not change that.
TEST(Position, OverlongLogNameIsRefusedNotCut) {
  const std::string base(600, 'b');
  ko_test::test_server server(
      ko_dump_test::catalog_from_text(two_databases, {"--binlog-base", base}));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = ko_dump_test::dump(server, {"--force", "--delete-master-logs", "db2"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(has(run.err,
                  "korvodump: Couldn't use the binary log name from 'SHOW MASTER "
                  "STATUS': 607 bytes, 1 to 511 allowed\n"))
      << run.err;
  // No usable log name was obtained, so this note names none, unlike the "Binary logs before ..."
  // form used when the name is known.
  EXPECT_TRUE(has(run.err, "korvodump: Binary logs were not purged: the run ended with status 2"));
  for (const std::string &s : sequence(server)) EXPECT_EQ(s.rfind("PURGE", 0), std::string::npos);
}

// Shared by the two suites that run each case with and without --force: one makes statements fail,
// the other alters single cells of a result.
struct fault_case {
  // This becomes part of the test name, so it must be unique within its table and use only
  // letters, digits and underscores.
  const char *name;
  std::vector<std::string> options;
  // The server's --fault argument. An "error" fault makes the matching command fail, with code
  // 1105 unless code= is given; a "cell" fault replaces the text of one column in the matching
  // result.
  const char *fault;
  // SequenceFailure compares this with the start of the error output, UnusableRow with all of it.
  const char *message;
};

void PrintTo(const fault_case &c, std::ostream *os) {
  *os << c.name;
}

// A fault case run with and without --force.
std::string fault_and_force_name(
    const ::testing::TestParamInfo<std::tuple<fault_case, bool>> &info) {
  const auto &[c, force] = info.param;
  // For example, refresh_before_purge gives refresh_before_purge_force and
  // refresh_before_purge_no_force.
  return std::string(c.name) + (force ? "_force" : "_no_force");
}

// The case's options, --force when asked, and the database db1.
ko_dump_test::dump_run dump_db1(const ko_test::test_server &server, const fault_case &c,
                                bool force) {
  // The options are copied because the case is shared by the run with --force and the run without
  // it.
  std::vector<std::string> options = c.options;
  if (force) options.push_back("--force");
  options.push_back("db1");
  return ko_dump_test::dump(server, options);
}

// Each statement of the sequence fails once; the dump ends early with status 2, under --force
// too, and never looks complete.
const fault_case failure_cases[] = {
    {"flush_tables",
     {"--lock-all-tables"},
     "error:match=FLUSH TABLES,times=1",
     "korvodump: Couldn't execute 'FLUSH TABLES': Injected failure (1105)\n"},
    {"read_lock",
     {"--lock-all-tables"},
     "error:match=WITH READ LOCK",
     "korvodump: Couldn't execute 'FLUSH TABLES WITH READ LOCK': Injected failure (1105)\n"},
    {"isolation_level",
     {"--single-transaction"},
     "error:match=ISOLATION LEVEL",
     "korvodump: Couldn't execute 'SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ': "
     "Injected failure (1105)\n"},
    {"start_transaction",
     {"--single-transaction"},
     "error:match=START TRANSACTION",
     "korvodump: Couldn't execute 'START TRANSACTION /*!40100 WITH CONSISTENT SNAPSHOT */': "
     "Injected failure (1105)\n"},
    {"unlock_tables",
     {"--single-transaction"},
     "error:match=UNLOCK TABLES",
     "korvodump: Couldn't execute 'UNLOCK TABLES': Injected failure (1105)\n"},
    {"refresh_before_purge",
     {"--delete-master-logs"},
     "error:match=refresh",
     "korvodump: Got error: 1105: Injected failure when doing refresh\n"},
    {"master_status_before_purge",
     {"--delete-master-logs"},
     "error:match=SHOW MASTER STATUS,times=1",
     "korvodump: Couldn't execute 'SHOW MASTER STATUS': Injected failure (1105)\n"},
    {"refresh_under_global_lock",
     {"--flush-logs", "--lock-all-tables"},
     "error:match=refresh",
     "korvodump: Got error: 1105: Injected failure when doing refresh\n"},
    {"master_status",
     {"--master-data=2"},
     "error:match=SHOW MASTER STATUS",
     "korvodump: Couldn't execute 'SHOW MASTER STATUS': Injected failure (1105)\n"},
};

// Some faults carry times=1 because their text matches more than one statement: "FLUSH TABLES"
// also occurs in the read lock, and SHOW MASTER STATUS is sent twice before a purge. The limit
// makes only the first one fail, so a later success must not hide the error.
class SequenceFailure : public ::testing::TestWithParam<std::tuple<fault_case, bool>> {};

TEST_P(SequenceFailure, EndsEarlyWithStatusTwo) {
  const auto &[c, force] = GetParam();
  ko_test::test_server server(ko_dump_test::catalog_from_text(two_databases, {"--fault", c.fault}));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = dump_db1(server, c, force);
  EXPECT_EQ(run.status, 2) << c.fault;
  // Only the start is compared, since further lines may follow under --force, such as the note
  // that the binary logs were not purged.
  EXPECT_EQ(run.err.rfind(c.message, 0), 0u) << run.err;
  // The sequence runs before any table is read, so a failure in it must leave no table structure
  // in the output, even with --force.
  EXPECT_FALSE(has(run.out, "CREATE TABLE")) << c.fault;
  EXPECT_FALSE(has(run.out, completed)) << c.fault;
  // Only --force reaches the end of the run, whose footer restores the session settings.
  EXPECT_EQ(has(run.out, footer_restore), force) << c.fault;
  // Purging after a failed dump would delete logs that no complete backup stands in for.
  for (const std::string &s : sequence(server)) EXPECT_EQ(s.rfind("PURGE", 0), std::string::npos);
}

// Nine cases, each with and without --force, make 18 tests.
INSTANTIATE_TEST_SUITE_P(Dump, SequenceFailure,
                         ::testing::Combine(::testing::ValuesIn(failure_cases), ::testing::Bool()),
                         fault_and_force_name);

// The purge comes after the footer, so its failure can no longer affect the dump text: the
// completed line is there and only the exit status and the message tell of the error. The fault
// sets its own code, 1373, which must show up in that message.
TEST(Purge, FailedPurgeIsStatusTwoAfterACompleteDump) {
  ko_test::test_server server(
      ko_dump_test::catalog_from_text(two_databases, {"--fault", "error:match=PURGE,code=1373"}));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = ko_dump_test::dump(server, {"--delete-master-logs", "db1"});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err,
            "korvodump: Couldn't execute 'PURGE BINARY LOGS TO 'binlog.000004'': Injected failure "
            "(1373)\n");
  EXPECT_TRUE(has(run.out, completed));
}

// Only reading the rows of t1 fails. With --force the dump goes on to t2, but the status stays 2,
// and that status is what holds back both the purge and the completed line.
TEST(Purge, NotAfterAFailedTableUnderForce) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(
      two_databases, {"--fault", "error:match=SQL_NO_CACHE */ * FROM `t1`"}));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = ko_dump_test::dump(server, {"--force", "--delete-master-logs", "db1"});
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(has(run.err,
                  "korvodump: Binary logs before 'binlog.000004' were not purged: the "
                  "run ended with status 2\n"))
      << run.err;
  EXPECT_TRUE(has(run.out, "INSERT INTO `t2` VALUES (2);"));
  EXPECT_FALSE(has(run.out, completed));
  // The last recorded command must start with SHOW MASTER, which shows that no PURGE followed the
  // reading of the status.
  EXPECT_NE(sequence(server).back().rfind("SHOW MASTER", 0), std::string::npos);
}

// On Linux each write to /dev/full fails with errno 28, no space left on device. The server side
// of the dump works normally here, so the purge is held back by the output error alone.
TEST(Purge, NotAfterAWriteError) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(two_databases));
  ASSERT_TRUE(server.ok()) << server.error();
  for (const bool force : {false, true}) {
    std::vector<std::string> options = {"--delete-master-logs", "--result-file=/dev/full", "db1"};
    if (force) options.push_back("--force");
    const auto run = ko_dump_test::dump(server, options);
    EXPECT_EQ(run.status, 5) << run.err;
    EXPECT_TRUE(has(run.err, "korvodump: Got errno 28 on write")) << run.err;
    // Only the end of the note is compared, so the check does not depend on which log name each of
    // the two runs read.
    EXPECT_TRUE(has(run.err, "were not purged: the run ended with status 5\n")) << run.err;
  }
  for (const std::string &s : sequence(server)) EXPECT_EQ(s.rfind("PURGE", 0), std::string::npos);
}

// Without a binary log there is no position to record. The plain run stops before any table, while
// the forced one still dumps the rows but omits the position, keeps status 2 and does not claim to
// be complete.
TEST(BinaryLoggingOff, PositionMissingIsStatusTwoWithAndWithoutForce) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(two_databases, {"--no-binlog"}));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto stopped = ko_dump_test::dump(server, {"--master-data=2", "db1"});
  EXPECT_EQ(stopped.status, 2);
  EXPECT_EQ(stopped.err, "korvodump: Error: Binlogging on server not active\n");
  EXPECT_FALSE(has(stopped.out, "CREATE TABLE"));

  const auto forced = ko_dump_test::dump(server, {"--force", "--master-data=2", "db1"});
  EXPECT_EQ(forced.status, 2);
  EXPECT_EQ(forced.err, "korvodump: Error: Binlogging on server not active\n");
  EXPECT_FALSE(has(forced.out, "CHANGE MASTER"));
  EXPECT_TRUE(has(forced.out, "INSERT INTO `t2` VALUES (2);"));
  EXPECT_FALSE(has(forced.out, completed));

  // Said once, and no purge of a log that does not exist.
  const auto purge = ko_dump_test::dump(server, {"--force", "--delete-master-logs", "db1"});
  EXPECT_EQ(purge.status, 2);
  EXPECT_EQ(purge.err,
            "korvodump: Error: Binlogging on server not active\n"
            "korvodump: Binary logs were not purged: the run ended with status 2\n");
  for (const std::string &s : sequence(server)) EXPECT_EQ(s.rfind("PURGE", 0), std::string::npos);
}

// Version 4.0.30 is below the 4.1 that the message asks for. Without --force the run stops before
// any table; with it the rows are dumped, yet the status is still 2 and the completed line is left
// out.
TEST(OldServer, SnapshotWithPositionIsRefusedOrWarned) {
  ko_test::test_server server(
      ko_dump_test::catalog_from_text(two_databases, {"--version", "4.0.30-log"}));
  ASSERT_TRUE(server.ok()) << server.error();
  // The middle part is the same in both messages; only the leading word and the ending depend on
  // --force.
  const std::string text =
      ": the combination of --single-transaction and --master-data requires a Korvo server version "
      "of at least 4.1 (current server's version is 4.0.30-log). ";
  const auto stopped =
      ko_dump_test::dump(server, {"--single-transaction", "--master-data=2", "db1"});
  EXPECT_EQ(stopped.status, 2);
  EXPECT_EQ(stopped.err, "-- Error" + text + "Aborting.\n");
  EXPECT_FALSE(has(stopped.out, "CREATE TABLE"));

  const auto forced =
      ko_dump_test::dump(server, {"--force", "--single-transaction", "--master-data=2", "db1"});
  EXPECT_EQ(forced.status, 2);
  EXPECT_EQ(forced.err, "-- Warning" + text +
                            "Continuing due to --force, backup may not be consistent across all "
                            "tables!\n");
  EXPECT_TRUE(has(forced.out, "INSERT INTO `t2` VALUES (2);"));
  EXPECT_FALSE(has(forced.out, completed));
}

// korvodump in the background against server, so that another connection can act while it
// runs.
ko_dump_test::running_dump background_dump(const ko_test::test_server &server,
                                           std::vector<std::string> options) {
  // The arguments for reaching the server come first, then the options and database names of the
  // test.
  std::vector<std::string> args = ko_dump_test::connection_args(server);
  args.insert(args.end(), options.begin(), options.end());
  return ko_dump_test::running_dump(args);
}

// Waits until the server has logged a query that starts with `prefix`.
bool logged(const ko_test::test_server &server, const std::string &prefix) {
  // 2000 tries with 5 ms between them give the dump at least 10 seconds before the wait is given
  // up.
  for (int i = 0; i < 2000; ++i) {
    // A query held by a fault is already in this list while it waits, which is what lets a test
    // notice that the dump has reached its stopping point.
    for (const std::string &q : server.queries())
      if (q.rfind(prefix, 0) == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Callers wrap this in ASSERT_TRUE, so a dump that does not get that far ends the test instead
  // of hanging it.
  return false;
}

// Another client of the same server.
class writer_client {
 public:
  explicit writer_client(const ko_test::test_server &server) : handle_(korvo_init(nullptr)) {
    // db1 is the default database, so a bare t2 means db1.t2 and t3 has to be written as db2.t3. A
    // failed connection is only remembered here, and tests check connected() before they run
    // anything.
    connected_ = korvo_real_connect(handle_, "127.0.0.1", "root", "secret", "db1",
                                    static_cast<unsigned>(server.port()), nullptr, 0) != nullptr;
  }
  // The handle made in the constructor belongs to this object and is closed here whether or not
  // the connection succeeded.
  ~writer_client() { korvo_close(handle_); }
  bool connected() const { return connected_; }
  // 0, or the server's error number.
  unsigned run(const char *sql) {
    // No result set is fetched, so this suits statements that return none, such as INSERT and
    // CREATE TABLE.
    return korvo_query(handle_, sql) == 0 ? 0 : korvo_errno(handle_);
  }

 private:
  korvo_handle *handle_;
  bool connected_ = false;
};

// The dump stops before it reads t1, with its lock or snapshot in place, until the test lets it
// go on.
const char *const hold_before_t1 = "hold:match=SQL_NO_CACHE */ * FROM `t1`";
// The start of the very query that the hold fault stops. The two texts have to change together, or
// logged() would wait for a query that is not the held one.
const char *const rows_of_t1 = "SELECT /*!40001 SQL_NO_CACHE */ * FROM `t1`";

// The short lock wait timeout is essential: the lock is freed only after release_held(), which
// this same thread calls later, so the writer has to give up by itself first.
TEST(Concurrency, LockAllTablesHoldsOffWritersForTheWholeDump) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(
      two_databases, {"--fault", hold_before_t1, "--lock-wait-timeout", "0.2"}));
  ASSERT_TRUE(server.ok()) << server.error();
  auto dump = background_dump(server, {"--lock-all-tables", "--databases", "db1", "db2"});
  // Seeing this query proves that the global lock is already taken; a writer that started earlier
  // could get in before it.
  ASSERT_TRUE(logged(server, rows_of_t1));
  writer_client writer(server);
  ASSERT_TRUE(writer.connected());
  // The write goes to t2, which the dump has not read yet, so the lock must cover more than the
  // table being read. 1205 is the lock wait timeout error.
  EXPECT_EQ(writer.run("INSERT INTO t2 VALUES (22)"), 1205u);
  EXPECT_TRUE(dump.running());  // the failure came from the lock, not from a finished dump
  // The dump has to be let go before wait(), which would otherwise wait for a process that is
  // itself held.
  ASSERT_TRUE(server.release_held());
  const auto run = dump.wait();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.out, "INSERT INTO `t2` VALUES (2);"));
  EXPECT_FALSE(has(run.out, "(22)"));
  // The lock went with the dump's connection.
  EXPECT_EQ(writer.run("INSERT INTO t2 VALUES (23)"), 0u);
}

// The snapshot is in place once the query for t1 is logged, and each write after that must succeed
// without showing up in the dump.
TEST(Concurrency, SingleTransactionSeesNoRowsWrittenAfterItsSnapshot) {
  ko_test::test_server server(
      ko_dump_test::catalog_from_text(two_databases, {"--fault", hold_before_t1}));
  ASSERT_TRUE(server.ok()) << server.error();
  auto dump = background_dump(server, {"--single-transaction", "--databases", "db1", "db2"});
  ASSERT_TRUE(logged(server, rows_of_t1));
  writer_client writer(server);
  ASSERT_TRUE(writer.connected());
  // No lock is held: the writes go through at once, while the dump still runs.
  EXPECT_EQ(writer.run("INSERT INTO t1 VALUES (11)"), 0u);
  // t3 is in the second database, which the dump has not reached, so this checks that one snapshot
  // covers all the databases and not only the current one.
  EXPECT_EQ(writer.run("INSERT INTO db2.t3 VALUES (33)"), 0u);
  EXPECT_EQ(writer.run("CREATE TABLE t9 (z int)"), 0u);
  EXPECT_TRUE(dump.running());
  ASSERT_TRUE(server.release_held());
  const auto run = dump.wait();
  ASSERT_EQ(run.status, 0) << run.err;
  // The closing semicolon matters: rows share one INSERT, so a visible new row would make it
  // VALUES (1),(11); and this text would not be found.
  EXPECT_TRUE(has(run.out, "INSERT INTO `t1` VALUES (1);"));
  EXPECT_TRUE(has(run.out, "INSERT INTO `t3` VALUES (3);"));
  EXPECT_FALSE(has(run.out, "t9"));
}

// Names and file names from the server go into the statements quoted and escaped, so that the
// dump reads back to the same objects however they are named.
TEST(TablespaceText, NamesQuotedFileNamesEscapedAndReadBack) {
  // The names hold a backtick, a quote, a backslash and a space. Sizes are given with units but
  // come back in bytes, so 16M is expected as 16777216 and 2M as 2097152. A doubled quote in a
  // file name is expected back as \'.
  const std::string spaces =
      "CREATE LOGFILE GROUP `lg``1` ADD UNDOFILE 'u''1.log' INITIAL_SIZE 16M UNDO_BUFFER_SIZE 2M "
      "ENGINE=Ombrel;\n"
      "ALTER LOGFILE GROUP `lg``1` ADD UNDOFILE 'u\\\\2.log' INITIAL_SIZE 8M ENGINE=Ombrel;\n"
      "CREATE TABLESPACE `ts 1` ADD DATAFILE 'd''1.dat' USE LOGFILE GROUP `lg``1` EXTENT_SIZE 1M "
      "INITIAL_SIZE 32M ENGINE=Ombrel;\n";
  ko_test::test_server server(ko_dump_test::catalog_from_text(spaces + two_databases));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run =
      ko_dump_test::dump(server, {"--all-tablespaces", "--no-data", "--databases", "db2"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(run.out,
                  "\nCREATE LOGFILE GROUP `lg``1`\n  ADD UNDOFILE 'u\\'1.log'\n"
                  "  UNDO_BUFFER_SIZE 2097152\n  INITIAL_SIZE 16777216\n  ENGINE=`Ombrel`;\n"))
      << run.out;
  // The second undo file does not fit into the CREATE statement's single ADD clause and must come
  // out as an ALTER of the same group.
  EXPECT_TRUE(has(run.out, "\nALTER LOGFILE GROUP `lg``1`\n  ADD UNDOFILE 'u\\\\2.log'\n"));
  EXPECT_TRUE(has(run.out,
                  "\nCREATE TABLESPACE `ts 1`\n  ADD DATAFILE 'd\\'1.dat'\n  USE LOGFILE GROUP "
                  "`lg``1`\n  EXTENT_SIZE 1048576\n  INITIAL_SIZE 33554432\n  ENGINE=`Ombrel`;\n"));

  // Loading the dump into a second server shows that its quoting can be parsed, and dumping that
  // server again shows that the names and sizes survived.
  ko_test::test_server reloaded(ko_dump_test::catalog_from_text(run.out));
  ASSERT_TRUE(reloaded.ok()) << reloaded.error();
  const auto again =
      ko_dump_test::dump(reloaded, {"--all-tablespaces", "--no-data", "--databases", "db2"});
  ASSERT_EQ(again.status, 0) << again.err;
  // Cuts out the part from the first log file group up to the first table heading, so that only
  // the tablespace statements are compared and not the header or the tables.
  const auto spaces_of = [](const std::string &dump) {
    return dump.substr(dump.find("\nCREATE LOGFILE"),
                       dump.find("-- Table structure") - dump.find("\nCREATE LOGFILE"));
  };
  EXPECT_EQ(spaces_of(again.out), spaces_of(run.out));
}

// A value that goes into a statement bare must be a plain number: anything else is reported
// and left out; --force goes on with the rest of the dump.
const fault_case unusable_cases[] = {
    {"position_not_a_number",
     {"--master-data=2"},
     "cell:match=SHOW MASTER STATUS,column=1,text=106; DROP TABLE x",
     "korvodump: Couldn't use the replication position from 'SHOW MASTER STATUS': '106; DROP "
     "TABLE x' is not a number\n"},
    {"tablespace_size_not_a_number",
     {"--all-tablespaces"},
     "cell:match=SELECT DISTINCT TABLESPACE_NAME,column=4,text=1; DROP TABLE x",
     "korvodump: Couldn't dump tablespace ts1: INITIAL_SIZE '1; DROP TABLE x' is not a number\n"},
    {"log_group_size_empty",
     {"--all-tablespaces"},
     "cell:match=UNDO LOG,column=3,text=",
     "korvodump: Couldn't dump log-file group lg1: INITIAL_SIZE '' is not a number\n"},
    {"undo_buffer_size_with_unit",
     {"--all-tablespaces"},
     "cell:match=UNDO LOG,column=5,text=UNDO_BUFFER_SIZE=2M",
     "korvodump: Couldn't dump log-file group lg1: UNDO_BUFFER_SIZE '2M' is not a number\n"},
};

// Here the statements succeed but one cell of the result is replaced by text that is not a plain
// number, including an empty string and 2M, whose unit is not accepted.
class UnusableRow : public ::testing::TestWithParam<std::tuple<fault_case, bool>> {};

TEST_P(UnusableRow, IsReportedAndLeftOut) {
  const auto &[c, force] = GetParam();
  // One log file group and one tablespace that uses it give the cell faults rows to alter; the
  // case about the position does not need them.
  const std::string spaces =
      "CREATE LOGFILE GROUP lg1 ADD UNDOFILE 'u1.log' INITIAL_SIZE 16M UNDO_BUFFER_SIZE 2M "
      "ENGINE=Ombrel;\n"
      "CREATE TABLESPACE ts1 ADD DATAFILE 'd1.dat' USE LOGFILE GROUP lg1 EXTENT_SIZE 1M "
      "INITIAL_SIZE 32M ENGINE=Ombrel;\n";
  ko_test::test_server server(
      ko_dump_test::catalog_from_text(spaces + two_databases, {"--fault", c.fault}));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = dump_db1(server, c, force);
  EXPECT_EQ(run.status, 2) << c.fault;
  // The whole error output is compared in both modes, so the bad value must be reported exactly
  // once and --force adds no line of its own.
  EXPECT_EQ(run.err, c.message);
  EXPECT_FALSE(has(run.out, "DROP TABLE x"));
  EXPECT_FALSE(has(run.out, completed));
  // The row of t2 comes after the bad value, so it is in the dump exactly when --force let the run
  // go on.
  EXPECT_EQ(has(run.out, "INSERT INTO `t2` VALUES (2);"), force) << c.fault;
}

// Four cases, each with and without --force, make eight tests.
INSTANTIATE_TEST_SUITE_P(Dump, UnusableRow,
                         ::testing::Combine(::testing::ValuesIn(unusable_cases), ::testing::Bool()),
                         fault_and_force_name);

}  // namespace
