// Rows formatted on several threads against rows formatted on the thread that reads them: each
// case runs korvodump twice against the same server, as it runs on this machine (several
// processors: the row pipeline) and pinned to one processor (the one-thread row loop), and the
// two runs must end alike: the same status, the same standard error and byte for byte the same
// dump. The table's rows take 1 KiB each as packets, so that 256 of them fill a batch of the
// pipeline; the faults fall on the first row, on both sides of a batch boundary and inside a
// batch.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "client/row_pipeline.h"

#include "tests/dump/dump_runner.h"
#include "tests/support/param_name.h"

namespace {

using ko_dump_test::child_setup;
using ko_dump_test::dump_run;

constexpr int table_rows = 1500;

// A value of `length` characters with a quote, a backslash, a tab or a newline here and there, in
// the catalog's SQL (quotes and backslashes doubled).
std::string catalog_value(int row, std::size_t length) {
  static constexpr char specials[] = {'\'', '\\', '\t', '\n', '"'};
  std::string v;
  for (std::size_t i = 0; i < length; ++i) {
    const std::size_t k = static_cast<std::size_t>(row) * 31 + i;
    v += k % 97 == 0 ? specials[k % 5] : static_cast<char>('a' + k % 26);
  }
  std::string sql;
  for (char c : v)
    sql += c == '\'' ? std::string("''") : c == '\\' ? std::string(2, c) : std::string(1, c);
  return sql;
}

// t: ids of four digits and values of 1015 characters, so that every row packet is 1023 bytes.
// m: the other kinds of value (decimal, double, blob, datetime, NULL) in a few rows.
std::string pipeline_catalog() {
  std::string sql =
      "CREATE DATABASE db; USE db;\n"
      "CREATE TABLE t (id int NOT NULL, v varchar(1100) DEFAULT NULL, PRIMARY KEY (id)) "
      "ENGINE=Ombrel;\n";
  for (int i = 0; i < table_rows; ++i)
    sql += "INSERT INTO t VALUES (" + std::to_string(1000 + i) + ",'" + catalog_value(i, 1015) +
           "');\n";
  sql +=
      "CREATE TABLE m (a int DEFAULT NULL, d decimal(10,2) DEFAULT NULL, f double DEFAULT NULL, "
      "b blob, w datetime DEFAULT NULL) ENGINE=Ombrel;\n";
  for (int i = 0; i < 40; ++i)
    sql += "INSERT INTO m VALUES (" + std::to_string(i) + "," + std::to_string(i) + ".25," +
           (i % 7 == 0 ? std::string("NULL") : std::to_string(i) + ".5e3") + "," +
           ko_dump_test::sql_hex_literal(std::string(static_cast<std::size_t>(i), '\0') + "'\\") +
           ",'2024-01-02 03:04:05');\n";
  return sql;
}

struct pipeline_case {
  const char *name;
  std::vector<std::string> server_args;  // a fault
  std::vector<std::string> dump_args;
  long file_size_limit;  // -1: none
  int status;
  const char *stderr_has;  // "" means empty
};

void PrintTo(const pipeline_case &c, std::ostream *os) {
  *os << c.name;
}

std::vector<std::string> fault(const char *kind, int rows) {
  return {"--fault", std::string(kind) +
                         ":match=SQL_NO_CACHE */ * FROM `t`,rows=" + std::to_string(rows) +
                         (std::string(kind) == "error" ? ",code=1317,text=query interrupted" : "")};
}

const std::vector<pipeline_case> &pipeline_cases() {
  static const std::vector<pipeline_case> cases = {
      {"complete", {}, {"db"}, -1, 0, ""},
      {"single_row_inserts", {}, {"--skip-extended-insert", "db"}, -1, 0, ""},
      {"short_statements", {}, {"--net_buffer_length=4096", "db"}, -1, 0, ""},
      {"hex_blob_compact", {}, {"--hex-blob", "--compact", "db"}, -1, 0, ""},
      {"error_at_first_row",
       fault("error", 1),
       {"db"},
       -1,
       3,
       "korvodump: Error 1317: query interrupted when dumping table `t` at row: 1"},
      {"error_before_batch_end", fault("error", 255), {"db"}, -1, 3, "at row: 255"},
      {"error_at_batch_end", fault("error", 256), {"db"}, -1, 3, "at row: 256"},
      {"error_after_batch_end", fault("error", 257), {"db"}, -1, 3, "at row: 257"},
      {"error_inside_a_batch",
       fault("error", 700),
       {"--skip-extended-insert", "db"},
       -1,
       3,
       "at row: 700"},
      {"error_force_goes_on",
       fault("error", 300),
       {"--force", "db", "t", "m"},
       -1,
       3,
       "at row: 300"},
      {"malformed_row_at_batch_end",
       fault("bad-row-length", 256),
       {"db"},
       -1,
       3,
       "when dumping table `t` at row: 256"},
      {"malformed_row_inside_a_batch",
       fault("bad-row-length", 600),
       {"db"},
       -1,
       3,
       "when dumping table `t` at row: 600"},
      {"server_gone_at_batch_end",
       fault("close", 512),
       {"db"},
       -1,
       3,
       "Error 2013: Lost connection to Korvo server during query when dumping table `t` at row: "
       "512"},
      {"server_gone_inside_a_batch", fault("close", 1000), {"db"}, -1, 3, "at row: 1000"},
      // Compressed packets are read one at a time, the way of every read.
      {"compressed", {}, {"--compress", "db"}, -1, 0, ""},
      {"compressed_error_after_batch_end",
       fault("error", 257),
       {"--compress", "db"},
       -1,
       3,
       "at row: 257"},
      {"write_fails_in_the_rows", {}, {"db"}, 700000, 5, "korvodump: Got errno 27 on write"},
      {"write_fails_single_rows",
       {},
       {"--skip-extended-insert", "db"},
       300000,
       5,
       "korvodump: Got errno 27 on write"},
  };
  return cases;
}

dump_run run_case(const ko_test::test_server &server, const pipeline_case &c, bool one_processor) {
  std::vector<std::string> args = ko_dump_test::connection_args(server);
  args.push_back("--skip-dump-date");
  args.insert(args.end(), c.dump_args.begin(), c.dump_args.end());
  child_setup setup;
  setup.one_processor = one_processor;
  // The limit strikes standard output, a file written directly, so that what was written before
  // the failure can be compared (a --result-file of a failed run is removed).
  setup.file_size_limit = c.file_size_limit;
  return ko_dump_test::run_korvodump_in(args, setup);
}

class RowPipeline : public ::testing::TestWithParam<pipeline_case> {};

TEST_P(RowPipeline, EndsAsTheOneThreadLoop) {
  const pipeline_case &c = GetParam();
  static const std::string catalog = pipeline_catalog();
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog, c.server_args));
  ASSERT_TRUE(server.ok()) << server.error();
  const dump_run threaded = run_case(server, c, false);
  const dump_run one_thread = run_case(server, c, true);
  EXPECT_EQ(threaded.status, c.status) << threaded.err;
  EXPECT_EQ(threaded.status, one_thread.status);
  EXPECT_EQ(threaded.err, one_thread.err);
  EXPECT_TRUE(threaded.out == one_thread.out) << "the dumps differ: " << threaded.out.size()
                                              << " and " << one_thread.out.size() << " bytes";
  if (*c.stderr_has == '\0') {
    EXPECT_EQ(threaded.err, "");
  } else {
    EXPECT_NE(threaded.err.find(c.stderr_has), std::string::npos) << threaded.err;
  }
  if (c.file_size_limit >= 0) {
    EXPECT_EQ(threaded.out.size(), std::size_t(c.file_size_limit)) << "written up to the limit";
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, RowPipeline, ::testing::ValuesIn(pipeline_cases()),
                         ko_test::printed_name());

// The rows a failing table still writes are those before the failure, in order.
TEST(RowPipelineRows, AnErrorKeepsTheRowsBeforeIt) {
  static const std::string catalog = pipeline_catalog();
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog, fault("error", 257)));
  ASSERT_TRUE(server.ok()) << server.error();
  const pipeline_case c{"rows", {}, {"--skip-extended-insert", "db", "t"}, -1, 3, ""};
  const dump_run run = run_case(server, c, false);
  std::size_t rows = 0;
  for (std::size_t at = run.out.find("INSERT INTO `t` VALUES ("); at != std::string::npos;
       at = run.out.find("INSERT INTO `t` VALUES (", at + 1)) {
    EXPECT_EQ(run.out.compare(at + 24, 4, std::to_string(1000 + rows)), 0) << "row " << rows;
    ++rows;
  }
  EXPECT_EQ(rows, 257u);
}

// A row that does not decode is the same error however the rows are read: formatted on several
// threads (the pipeline asks the library to end the result at it), on the thread that reads
// them, or stored whole by --skip-quick (which fails the data query itself). The pipelined
// reading used to call it 2000 "Unknown Korvo error".
struct malformed_row_case {
  const char *name;
  int row;  // the fault's row: the first, the last of a batch, inside one
  std::vector<std::string> dump_args;
  bool one_processor;
  int status;
  const char *stderr_has;
};

void PrintTo(const malformed_row_case &c, std::ostream *os) {
  *os << c.name;
}

class MalformedRow : public ::testing::TestWithParam<malformed_row_case> {};

TEST_P(MalformedRow, IsMalformedPacketInEveryMode) {
  const malformed_row_case &c = GetParam();
  static const std::string catalog = pipeline_catalog();
  ko_test::test_server server(
      ko_dump_test::catalog_from_text(catalog, fault("bad-row-length", c.row)));
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::string> args = ko_dump_test::connection_args(server);
  args.insert(args.end(), c.dump_args.begin(), c.dump_args.end());
  child_setup setup;
  setup.one_processor = c.one_processor;
  const dump_run run = ko_dump_test::run_korvodump_in(args, setup);
  EXPECT_EQ(run.status, c.status) << run.err;
  EXPECT_NE(run.err.find(c.stderr_has), std::string::npos) << run.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedRow,
    ::testing::Values(
        malformed_row_case{"pipelined_first_row",
                           1,
                           {"db", "t"},
                           false,
                           3,
                           "2027: Malformed packet when dumping table `t` at row: 1"},
        malformed_row_case{"pipelined_batch_end",
                           256,
                           {"db", "t"},
                           false,
                           3,
                           "2027: Malformed packet when dumping table `t` at row: 256"},
        malformed_row_case{"pipelined_inside_a_batch",
                           600,
                           {"db", "t"},
                           false,
                           3,
                           "2027: Malformed packet when dumping table `t` at row: 600"},
        malformed_row_case{"one_thread",
                           600,
                           {"db", "t"},
                           true,
                           3,
                           "2027: Malformed packet when dumping table `t` at row: 600"},
        malformed_row_case{"stored",
                           600,
                           {"--skip-quick", "db", "t"},
                           false,
                           2,
                           "Got error: 2027: Malformed packet when retrieving data from server"},
        malformed_row_case{"stored_one_thread",
                           1,
                           {"--skip-quick", "db", "t"},
                           true,
                           2,
                           "Got error: 2027: Malformed packet when retrieving data from server"}),
    ko_test::printed_name());

// The cases above hold whether or not the rows go through the pipeline: that it really ran is
// seen in the dump's threads. The server stops sending in the middle of the rows (a stall the
// test ends by stopping the server), and while it waits the dump has its reader and formatters
// besides its own thread; the one-thread loop never has more than one.
std::size_t thread_count(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR *tasks = opendir(dir.c_str());
  if (tasks == nullptr) return 0;
  std::size_t count = 0;
  while (const dirent *entry = readdir(tasks))
    if (entry->d_name[0] != '.') ++count;
  closedir(tasks);
  return count;
}

TEST(RowPipelineRuns, TheRowsAreReadAndFormattedOnThreadsOfTheirOwn) {
  if (row_formatters_for(stdout, usable_processors()) == 0)
    GTEST_SKIP() << "one processor: no pipeline";
  static const std::string catalog = pipeline_catalog();
  ko_test::test_server server(ko_dump_test::catalog_from_text(
      catalog, {"--fault", "stall:match=SQL_NO_CACHE */ * FROM `t`,rows=600,seconds=120"}));
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::string> args = ko_dump_test::connection_args(server);
  args.insert(args.end(), {"db", "t"});
  std::vector<std::string> argv_text;
  const std::vector<char *> argv = ko_dump_test::command_line(args, argv_text);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ASSERT_EQ(spawned, 0);
  // The threads exist from the first row to the end of the table, and the table cannot end
  // before the server is stopped: the wait only bounds a run whose pipeline never starts.
  std::size_t most = 0;
  for (int i = 0; i < 3000 && most < 3; ++i) {
    most = std::max(most, thread_count(pid));
    if (most < 3) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server.stop();
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  EXPECT_GE(most, 3u) << "the dump thread, the reader and at least one formatter";
  EXPECT_TRUE(WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == 3)
      << "the rows end with the lost connection";
}

}  // namespace
