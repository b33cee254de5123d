// korvodump run as a program against the test server: the exit status and the messages for a
// clean run, for connect failures and for usage errors, and the session statements it sends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/argv.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/testserver_harness.h"

namespace {

// The status stays -1 unless the child exits by itself, so a run ended by a signal matches no exit
// status that the tests expect.
struct run_result {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs korvodump with the arguments, standard output and error into files of dir.
run_result run_dump(const std::string &dir, std::vector<std::string> arguments) {
  // Each call truncates the same two files, so runs that share a dir must follow one another, and
  // each result is read before the next run starts.
  std::string out = dir + "/out.txt";
  std::string err = dir + "/err.txt";
  // The program path must come first because it serves both as argv[0] and as the file to execute.
  // With --no-defaults, option files on the machine can't change the outcome.
  arguments.insert(arguments.begin(), {KORVODUMP_PATH, "--no-defaults"});
  const std::vector<char *> raw = ko_test::argv_of(arguments);
  pid_t pid = fork();
  if (pid == 0) {
    // The redirection happens after the fork, so the test's own output streams stay as they are.
    // _exit leaves without flushing stdio buffers copied from the parent, which would otherwise
    // print twice; 126 and 127 tell a failed setup from korvodump's own statuses.
    if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(126);
    execv(raw[0], raw.data());
    _exit(127);
  }
  int status = 0;
  // Waiting first means both output files are complete when they are read.
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ko_test::read_file(out),
          ko_test::read_file(err)};
}

using ko_test::temp_dir;

ko_test::test_server_options server_options(std::vector<std::string> args) {
  ko_test::test_server_options o;
  o.args = std::move(args);
  return o;
}

}  // namespace

TEST(Driver, CleanRunSendsTheSessionStatementsAndExitsZero) {
  temp_dir scratch;
  const std::string &dir = scratch.path();
  ko_test::test_server server(server_options({"--user", "alice:secret"}));
  ASSERT_TRUE(server.ok()) << server.error();
  struct {
    std::vector<std::string> extra;
    bool time_zone;
  } cases[] = {{{}, true}, {{"--skip-tz-utc"}, false}, {{"--compress", "-v"}, true}};
  for (const auto &c : cases) {
    std::vector<std::string> args{"-h", "127.0.0.1", "-P",       std::to_string(server.port()),
                                  "-u", "alice",     "-psecret", "--all-databases"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    run_result r = run_dump(dir, args);
    EXPECT_EQ(r.status, 0) << r.err;
    // Only the third case has two extra arguments, and it is the one with -v. A new case with two
    // arguments but no -v would break this shortcut.
    bool verbose = c.extra.size() > 1;
    EXPECT_EQ(r.err.find("-- Connecting to 127.0.0.1...\n") != std::string::npos, verbose) << r.err;
    EXPECT_EQ(r.err.find("-- Disconnecting from 127.0.0.1...\n") != std::string::npos, verbose);
  }
  // Per run: right after connecting the SQL mode, then the time zone unless --skip-tz-utc; the
  // quit command ends the run. The dump's own queries in between are other modules' business.
  std::vector<std::string> expected;
  // All runs share one server, so its log holds them one after another in the order of the cases.
  for (const auto &c : cases) {
    expected.push_back("Connect");
    expected.push_back("Query /*!40100 SET @@SQL_MODE='' */");
    if (c.time_zone) expected.push_back("Query /*!40103 SET TIME_ZONE='+00:00' */");
    expected.push_back("Quit");
  }
  // The server logs a quit when it reads it, which may be just after the program has exited.
  auto log = server.query_log();
  // The lambda captures log by reference, so it counts again in each refreshed copy.
  const auto quits = [&] {
    return std::count_if(log.begin(), log.end(), [](const auto &l) { return l.command == "Quit"; });
  };
  // At most 200 waits of 10 ms, about two seconds. If a quit is still absent then, the final
  // comparison fails instead of the test hanging.
  for (int tries = 0; quits() < static_cast<long>(std::size(cases)) && tries < 200; ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    log = server.query_log();
  }
  std::vector<std::string> seen;
  bool session_part = false;
  for (const auto &line : log) {
    if (line.command == "Connect") session_part = true;
    // The first other query closes the session part before the next line tests it, so that query
    // and later ones are dropped until the next Connect. For Connect, SET SQL_MODE, SET TIME_ZONE,
    // a dump query, Quit, all but the dump query are kept.
    if (line.command == "Query" && line.argument.find("SET @@SQL_MODE") == std::string::npos &&
        line.argument.find("SET TIME_ZONE") == std::string::npos)
      session_part = false;
    if (line.command == "Query" && session_part) seen.push_back("Query " + line.argument);
    if (line.command == "Connect" || line.command == "Quit") seen.push_back(line.command);
  }
  EXPECT_EQ(seen, expected);
}

TEST(Driver, ConnectFailuresExitTwoWithTheDumpToolsMessage) {
  temp_dir scratch;
  const std::string &dir = scratch.path();
  ko_test::test_server server(server_options({"--user", "alice:secret"}));
  ASSERT_TRUE(server.ok()) << server.error();
  std::string port = std::to_string(server.port());
  // Only the wrong password needs the running server. Nothing creates none.sock in the scratch
  // directory, hence error 2 (ENOENT), and the last case shows that -f does not change the
  // outcome.
  struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"-h", "127.0.0.1", "-P", port, "-u", "alice", "-pwrong", "db"},
       "korvodump: Got error: 1045: Access denied for user 'alice'@'127.0.0.1' (using password: "
       "YES) when "
       "trying to connect\n"},
      {{"-S", dir + "/none.sock", "-u", "alice", "db"},
       "korvodump: Got error: 2002: Can't connect to local Korvo server through socket '" + dir +
           "/none.sock' (2) when trying to connect\n"},
      {{"--protocol=socket", "-h", "127.0.0.1", "-u", "alice", "db"},
       "korvodump: Got error: 2047: Wrong or unknown protocol when trying to connect\n"},
      {{"-f", "--protocol=socket", "-h", "127.0.0.1", "-u", "alice", "db"},
       "korvodump: Got error: 2047: Wrong or unknown protocol when trying to connect\n"},
  };
  for (const auto &c : cases) {
    run_result r = run_dump(dir, c.args);
    EXPECT_EQ(r.status, 2) << r.err;
    // The whole of standard error is compared, so even one extra warning fails the test.
    EXPECT_EQ(r.err, c.message);
    EXPECT_EQ(r.out, "") << "no dump text after a failed connect";
  }
}

TEST(Driver, SessionStatementFailureExitsTwo) {
  temp_dir scratch;
  const std::string &dir = scratch.path();
  // The server accepts the login and fails the statement matching SQL_MODE; the fault's text and
  // code must reappear in the message.
  ko_test::test_server server(server_options(
      {"--user", "alice:secret", "--fault",
       "error:match=SQL_MODE,code=1231,state=42000,text=Variable 'sql_mode' can't be set"}));
  ASSERT_TRUE(server.ok()) << server.error();
  run_result r = run_dump(dir, {"-h", "127.0.0.1", "-P", std::to_string(server.port()), "-u",
                                "alice", "-psecret", "db"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "korvodump: Couldn't execute '/*!40100 SET @@SQL_MODE='' */': Variable 'sql_mode' "
            "can't be set "
            "(1231)\n");
}

TEST(Driver, UsageErrorsExitOne) {
  temp_dir scratch;
  const std::string &dir = scratch.path();
  // Spelling out the first element's type lets the compiler deduce the list, so the second can be
  // plain braces.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{}, {"--all-databases", "db"}}) {
    run_result r = run_dump(dir, args);
    EXPECT_EQ(r.status, 1);
    // The hint is expected on standard output, whereas the unknown option below is reported on
    // standard error.
    EXPECT_NE(r.out.find("For more options, use korvodump --help\n"), std::string::npos) << r.out;
  }
  run_result bad = run_dump(dir, {"--no-such-option", "db"});
  EXPECT_NE(bad.status, 0);
  EXPECT_NE(bad.err.find("korvodump: "), std::string::npos) << bad.err;
}
