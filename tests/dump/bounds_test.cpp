// Bounds of what korvodump takes from a server, driven through the test server where no smaller
// unit can reach them: the length of the binary log name that the purge at the end names.
#include <gtest/gtest.h>

#include <string>

#include "tests/dump/dump_runner.h"

namespace {

using ko_dump_test::has;

const char *const one_table =
    "CREATE DATABASE db1; USE db1;\n"
    "CREATE TABLE t1 (a int DEFAULT NULL) ENGINE=Ombrel; INSERT INTO t1 VALUES (1);\n";

// The name read after the flush is the base and ".000004"; 511 bytes are the most a name may
// have, and one more is refused, never cut, so that no purge names a log other than the one read.
TEST(LogNameBound, PurgeNamesTheLogUpTo511Bytes) {
  const struct {
    std::size_t name_length;
    bool accepted;
  } rows[] = {{510, true}, {511, true}, {512, false}};
  for (const auto &r : rows) {
    const std::string name = std::string(r.name_length - 7, 'b') + ".000004";
    ko_test::test_server server(ko_dump_test::catalog_from_text(
        one_table, {"--binlog-base", name.substr(0, name.size() - 7)}));
    ASSERT_TRUE(server.ok()) << server.error();
    const auto run = ko_dump_test::dump(server, {"--force", "--delete-master-logs", "db1"});
    std::string purged;
    for (const ko_test::logged_command &c : server.query_log())
      if (c.command == "Query" && c.argument.rfind("PURGE", 0) == 0) purged = c.argument;
    if (r.accepted) {
      EXPECT_EQ(run.status, 0) << r.name_length << ": " << run.err;
      EXPECT_EQ(purged, "PURGE BINARY LOGS TO '" + name + "'") << r.name_length;
      EXPECT_TRUE(has(run.out, "MASTER_LOG_FILE='" + name + "'")) << r.name_length;
    } else {
      EXPECT_EQ(run.status, 2) << r.name_length;
      EXPECT_TRUE(has(run.err,
                      "korvodump: Couldn't use the binary log name from 'SHOW MASTER STATUS': "
                      "512 bytes, 1 to 511 allowed\n"))
          << run.err;
      EXPECT_EQ(purged, "") << "no purge after a refused name";
    }
  }
}

}  // namespace
