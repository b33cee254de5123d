// korvodump's time-out options against a server that stops: in the connect, in the login, before
// the OK that ends it, and in the middle of the data. Each stall is far longer than the 1 s
// time-out, so only the time-out can end the run before the stall does; the run then fails with
// the connection error (status 2) saying that it timed out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"

namespace {

const char *const catalog =
    "CREATE DATABASE db; USE db;\n"
    "CREATE TABLE t (id int NOT NULL, PRIMARY KEY (id)) ENGINE=Ombrel;\n"
    "INSERT INTO t VALUES (1),(2);\n";

struct stall_case {
  const char *fault;  // empty: no fault
  std::vector<std::string> dump_args;
  int status;
  const char *error_part;  // in standard error when the run fails
};

TEST(DumpTimeOuts, AStallingServerEndsTheRunWithATimeOut) {
  const stall_case cases[] = {
      // Over TCP/IP the connect counts as made when the greeting's first bytes arrive.
      {"stall:step=greeting,seconds=60",
       {"--connect-timeout=1"},
       2,
       "Can't connect to Korvo server on '127.0.0.1' (4) (timed out, connect time-out 1 s)"},
      {"stall:step=auth,seconds=60",
       {"--connect-timeout=1"},
       2,
       "at 'reading authorization packet', system error: 11 (timed out, connect time-out 1 s)"},
      {"stall:step=ok,seconds=60",
       {"--connect-timeout=1"},
       2,
       "at 'reading authorization packet', system error: 11 (timed out, connect time-out 1 s)"},
      {"stall:step=ok,seconds=60",
       {"--read-timeout=1"},
       2,
       "at 'reading authorization packet', system error: 11 (timed out, read time-out 1 s)"},
      {"stall:match=SQL_NO_CACHE,seconds=60",
       {"--read-timeout=1"},
       2,
       "Lost connection to Korvo server during query (timed out, read time-out 1 s)"},
      {"", {"--connect-timeout=1", "--read-timeout=1", "--send-timeout=1"}, 0, ""},
  };
  for (const stall_case &c : cases) {
    ko_test::test_server_options o;
    o.catalog_texts.push_back(catalog);
    if (c.fault[0] != '\0') o.args = {"--fault", c.fault};
    ko_test::test_server server(o);
    ASSERT_TRUE(server.ok()) << server.error();
    std::vector<std::string> args = c.dump_args;
    args.insert(args.end(), {"db", "t"});
    const ko_dump_test::dump_run run = ko_dump_test::dump(server, args);
    const std::string what = std::string(c.fault) + " " + c.dump_args[0] + ": ";
    EXPECT_EQ(run.status, c.status) << what << run.err;
    if (c.status != 0) {
      EXPECT_NE(run.err.find(c.error_part), std::string::npos) << what << run.err;
      EXPECT_EQ(run.out.find("-- Dump completed"), std::string::npos) << what;
    } else {
      EXPECT_NE(run.out.find("INSERT INTO `t` VALUES (1),(2);"), std::string::npos) << what;
    }
  }
}

}  // namespace
