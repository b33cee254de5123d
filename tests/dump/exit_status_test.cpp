// Exit statuses and failure messages of real runs: each case starts a server (with a fault where
// the case needs one), runs korvodump and checks how it ends, what it said on standard error and
// that the dump text stops (or goes on under --force) where it should.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"

namespace {

using ko_dump_test::DumpRun;

const char *const small_catalog =
    "CREATE DATABASE db; USE db;\n"
    "CREATE TABLE t (id int NOT NULL, v varchar(20) DEFAULT NULL, PRIMARY KEY (id)) ENGINE=Ombrel;\n"
    "INSERT INTO t VALUES (1,'one'),(2,'two'),(3,'three'),(4,'four'),(5,'five');\n"
    "CREATE TABLE u (a int DEFAULT NULL) ENGINE=Ombrel;\n"
    "INSERT INTO u VALUES (7);\n";

struct StatusCase {
  const char *name;
  std::vector<std::string> server_args;  // faults
  std::vector<std::string> dump_args;
  int status;
  const char *stderr_has;      // expected piece of standard error
  const char *stdout_has;      // expected piece of the dump, or null
  const char *stdout_lacks;    // text the dump must not hold, or null
};

const std::vector<StatusCase> &status_cases() {
  static const std::vector<StatusCase> cases = {
      {"complete_dump", {}, {"db"}, 0, "", "-- Dump completed", nullptr},
      {"usage_without_database", {}, {}, 1, "", "For more options, use korvodump --help", "-- Korvo dump"},
      {"databases_with_tab", {}, {"--tab=/tmp", "--databases", "db"}, 1,
       "--databases or --all-databases can't be used with --tab", nullptr, nullptr},
      {"structure_query_fails",
       {"--fault", "error:match=show create table `t`,code=1105,text=no structure"},
       {"db"}, 2, "Couldn't execute 'show create table `t`': no structure (1105)", nullptr,
       "-- Dump completed"},
      {"select_fails_force",
       {"--fault", "error:match=SELECT /*!40001 SQL_NO_CACHE */ * FROM `t`,code=1146,text=gone"},
       {"--force", "db"}, 2, "Got error: 1146: gone when retrieving data from server",
       "INSERT INTO `u` VALUES (7);", nullptr},
      {"column_count_mismatch", {"--fault", "wrong-count:match=SQL_NO_CACHE */ * FROM `t`"}, {"db"}, 3,
       "korvodump: Error in field count for table: `t` !  Aborting.", nullptr, "INSERT INTO `t`"},
      {"error_after_rows_quick",
       {"--fault", "error:match=SQL_NO_CACHE */ * FROM `t`,rows=3,code=1317,text=query interrupted"},
       {"db"}, 3, "korvodump: Error 1317: query interrupted when dumping table `t` at row: 3",
       "(3,'three')", "ENABLE KEYS */;\nUNLOCK TABLES;\n\n--\n-- Table structure for table `u`"},
      {"error_after_rows_force_goes_on",
       {"--fault", "error:match=SQL_NO_CACHE */ * FROM `t`,rows=2,code=1317,text=query interrupted"},
       {"--force", "db"}, 3, "at row: 2", "INSERT INTO `u` VALUES (7);", nullptr},
      {"error_after_rows_buffered",
       {"--fault", "error:match=SQL_NO_CACHE */ * FROM `t`,rows=2,code=1317,text=query interrupted"},
       {"--skip-quick", "db"}, 2, "when retrieving data from server", nullptr, "(1,'one')"},
      {"connection_closed_mid_table", {"--fault", "close:match=SQL_NO_CACHE */ * FROM `t`,rows=2"}, {"db", "t"}, 3,
       "when dumping table `t` at row: 2", "(2,'two')", "ENABLE KEYS"},
      {"malformed_row", {"--fault", "bad-row-length:match=SQL_NO_CACHE */ * FROM `t`,rows=1"}, {"db", "t"}, 3,
       "when dumping table `t` at row: 1", nullptr, "ENABLE KEYS"},
      {"table_not_found", {}, {"db", "nosuch"}, 6, "korvodump: Couldn't find table: \"nosuch\"",
       nullptr, "-- Dump completed"},
      {"force_keeps_first_status", {}, {"--force", "db", "nosuch", "t", "other"}, 6,
       "Couldn't find table: \"other\"", "INSERT INTO `t` VALUES (1,'one')", nullptr},
  };
  return cases;
}

class ExitStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ExitStatus, RealRun) {
  const StatusCase &c = GetParam();
  ko_test::TestServer server(ko_dump_test::catalog_from_text(small_catalog, c.server_args));
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::string> args = c.dump_args;
  args.push_back("--skip-dump-date");
  const DumpRun run = ko_dump_test::dump(server, args);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.stderr_has), std::string::npos) << run.err;
  if (c.stdout_has != nullptr) {
    EXPECT_NE(run.out.find(c.stdout_has), std::string::npos) << run.out;
  }
  if (c.stdout_lacks != nullptr) {
    EXPECT_EQ(run.out.find(c.stdout_lacks), std::string::npos) << run.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Dump, ExitStatus, ::testing::ValuesIn(status_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ExitStatusConnect, UnreachableServerWritesNoHeader) {
  // A port nobody listens on: bind one, then close it again.
  ko_test::TestServer server(ko_dump_test::catalog_from_text(small_catalog));
  ASSERT_TRUE(server.ok());
  const std::vector<std::string> args = {"--no-defaults", "--host=127.0.0.1",
                                         "--port=" + std::to_string(server.port()), "--user=root",
                                         "--password=secret", "db"};
  server.stop();
  const DumpRun run = ko_dump_test::run_korvodump(args);
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("korvodump: Got error: 2003: "), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("when trying to connect"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST(ExitStatusConnect, UnknownOptionIsTheParsersStatus) {
  const DumpRun run = ko_dump_test::run_korvodump({"--no-defaults", "--no-such-option", "db"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("unknown option '--no-such-option'"), std::string::npos) << run.err;
}

// A full disk and a reader that went away both end the run with status 5 and the errno message,
// never with a truncated dump and status 0.
TEST(WriteError, FullDiskEndsWithStatusFive) {
  ko_test::TestServer server(ko_dump_test::catalog_from_text(small_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  std::vector<std::string> args = ko_dump_test::connection_args(server);
  args.push_back("db");
  const DumpRun run = ko_dump_test::run_korvodump(args, full);
  close(full);
  EXPECT_EQ(run.status, 5) << run.err;
  EXPECT_NE(run.err.find("korvodump: Got errno 28 on write"), std::string::npos) << run.err;
}

TEST(WriteError, ClosedPipeEndsWithStatusFive) {
  ko_test::TestServer server(ko_dump_test::catalog_from_text(small_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::string> args = ko_dump_test::connection_args(server);
  args.push_back("db");
  const DumpRun run = ko_dump_test::run_korvodump(args, -1, true);
  EXPECT_EQ(run.status, 5) << run.err;
  EXPECT_NE(run.err.find("korvodump: Got errno 32 on write"), std::string::npos) << run.err;
}

TEST(WriteError, ResultFileOnFullDisk) {
  ko_test::TestServer server(ko_dump_test::catalog_from_text(small_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::string> args = ko_dump_test::connection_args(server);
  args.insert(args.end(), {"--result-file=/dev/full", "db"});
  const DumpRun run = ko_dump_test::run_korvodump(args);
  EXPECT_EQ(run.status, 5) << run.err;
}

}  // namespace
