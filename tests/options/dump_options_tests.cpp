// korvodump's option handling as the driver calls it: the actions of the option table, the
// consistency rules with their messages and statuses, the --compatible modes, the argument count,
// the password forms, and the exact --help and --version texts (golden files).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "client/options.h"
#include "client/run_state.h"
#include "client/safe_file.h"
#include "kosys/defaults.h"
#include "kosys/errors.h"
#include "kosys/getopt.h"
#include "tests/support/argv.h"
#include "tests/support/build_platform.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

using ko_test::read_file;

// The settings of the last run: every run fills a fresh object, so no option of one run is
// seen by the next.
std::unique_ptr<dump_settings> &last_settings() {
  static std::unique_ptr<dump_settings> settings;
  return settings;
}
const dump_settings &last() {
  return *last_settings();
}

// Releases the last run's settings (closing a --result-file it opened) and starts a fresh one.
void reset_option_state() {
  last_settings() = std::make_unique<dump_settings>();
}

// positional is filled only when the status is 0; after a failed run it is empty whatever was
// given.
struct run_result {
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> positional;
  // Every byte of the argument buffers after the run, the bytes after a terminator included
  // (a process listing or a memory dump sees them all).
  std::vector<std::string> storage;
};

// Runs the option steps over "korvodump --no-defaults <args>", so that no option file is read.
// Text options point into the argument texts, so the last ones stay alive until the next run.
run_result run(std::vector<std::string> given, bool capture = true) {
  reset_option_state();
  ko_progname = "korvodump";
  static std::vector<std::string> args;
  args = std::move(given);
  args.insert(args.begin(), {"korvodump", "--no-defaults"});
  std::vector<char *> pointers = ko_test::argv_of(args);
  int argc = static_cast<int>(args.size());
  char **argv = pointers.data();
  if (!capture) return run_result{get_options(*last_settings(), &argc, &argv), "", "", {}, {}};
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = get_options(*last_settings(), &argc, &argv);
  run_result result{status,
                    testing::internal::GetCapturedStdout(),
                    testing::internal::GetCapturedStderr(),
                    {},
                    {}};
  if (status == 0) result.positional.assign(argv, argv + argc);
  result.storage = args;
  return result;
}

class DumpOptions : public ::testing::Test {
 protected:
  // Keeps the options of the last run, and a result file it may have opened, from reaching the
  // next test.
  void TearDown() override { reset_option_state(); }
};

// why labels the case in a failure message, since several cases share the same expected text.
struct rule_case {
  std::vector<std::string> args;
  int status;
  std::string message;  // exact standard error
  const char *why;
};

TEST_F(DumpOptions, ConsistencyRulesInOrderWithMessagesAndStatus) {
  const rule_case cases[] = {
      {{"--fields-terminated-by=,", "db"},
       1,
       "korvodump: You must use option --tab with --fields-...\n",
       "field option without --tab"},
      {{"--lines-terminated-by=x", "db"},
       1,
       "korvodump: You must use option --tab with --fields-...\n",
       "line option without --tab"},
      {{"--single-transaction", "--lock-all-tables", "db"},
       1,
       "korvodump: You can't use --single-transaction and --lock-all-tables at the same time.\n",
       "snapshot and global lock"},
      {{"--tab=/tmp", "--fields-enclosed-by=a", "--fields-optionally-enclosed-by=b", "db"},
       1,
       "korvodump: You can't use ..enclosed.. and ..optionally-enclosed.. at the same time.\n",
       "both enclosures"},
      {{"--tab=/tmp", "--databases", "db"},
       1,
       "korvodump: --databases or --all-databases can't be used with --tab.\n",
       "tab and -B"},
      {{"--tab=/tmp", "--all-databases"},
       1,
       "korvodump: --databases or --all-databases can't be used with --tab.\n",
       "tab and -A"},
      {{"--fields-escaped-by=\\", "--single-transaction", "--lock-all-tables", "db"},
       1,
       "korvodump: You must use option --tab with --fields-...\n",
       "the field rule comes first"},
      {{"--single-transaction", "--lock-all-tables", "--tab=/tmp", "-B", "db"},
       1,
       "korvodump: You can't use --single-transaction and --lock-all-tables at the same time.\n",
       "the lock rule comes before the tab rule"},
      {{"--nonexistent", "db"},
       1,
       "korvodump: unknown option '--nonexistent'\n",
       "the parser's own status"},
      {{"--ignore-table=nodot", "db"},
       1,
       "Illegal use of option --ignore-table=<database>.<table>\n",
       "ignore-table needs a dot"},
      {{"--tab=" + std::string(600, 'd'), "db"},
       1,
       "korvodump: Input filename too long: " + std::string(600, 'd') + "\n",
       "tab directory too long"},
      {{"--compatible=bogus,ansi,worse", "db"},
       1,
       "Invalid mode to --compatible: worse\n",
       "the last unknown mode is named"},
  };
  for (const rule_case &c : cases) {
    const run_result r = run(c.args);
    EXPECT_EQ(c.status, r.status) << c.why;
    EXPECT_EQ(c.message, r.err) << c.why;
  }
}

// The rules adjust the consistency variables without a word, and the options are accepted.
TEST_F(DumpOptions, RulesThatAdjustSilently) {
  run_result r = run({"--master-data", "db"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(1u, last().master_data);
  EXPECT_TRUE(last().lock_all_tables);
  EXPECT_FALSE(last().lock_tables);

  r = run({"--master-data=2", "--single-transaction", "db"});
  EXPECT_EQ(0, r.status);
  EXPECT_FALSE(last().lock_all_tables);
  EXPECT_FALSE(last().lock_tables);

  r = run({"--delete-master-logs", "db"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ("", r.err);
  EXPECT_EQ(2u, last().master_data);
  EXPECT_TRUE(last().lock_all_tables);

  r = run({"--delayed-insert", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_FALSE(last().add_locks);

  r = run({"--first-slave", "db"});
  EXPECT_EQ(0, r.status);
  EXPECT_TRUE(last().lock_all_tables);
  EXPECT_FALSE(last().lock_tables);
  EXPECT_EQ("", r.out) << "the warning must not become the first line of a dump";
  EXPECT_EQ(
      "Warning: The option '--first-slave' is deprecated and will be removed in a future "
      "release. Please use --lock-all-tables instead.\n",
      r.err);

  for (const char *option : {"--single-transaction", "--lock-all-tables"}) {
    r = run({option, "db"});
    EXPECT_EQ(0, r.status) << option;
    EXPECT_EQ("", r.err) << option;
  }

  r = run({"--debug-info", "db"});
  EXPECT_EQ(3, last().end_flags);
  r = run({"--debug-info", "--debug-check", "db"});
  EXPECT_EQ(1, last().end_flags) << "check-only wins";
}

TEST_F(DumpOptions, ArgumentCountFitsTheMode) {
  const std::string usage =
      "Usage: korvodump [OPTIONS] database [tables]\n"
      "OR     korvodump [OPTIONS] --databases [OPTIONS] DB1 [DB2 DB3...]\n"
      "OR     korvodump [OPTIONS] --all-databases [OPTIONS]\n"
      "For more options, use korvodump --help\n";
  // The usage goes to standard output, which is often the dump file; the reason is said on
  // standard error as well.
  const struct {
    std::vector<std::string> args;
    const char *reason;
  } wrong_counts[] = {
      {{}, "korvodump: No database given: name one, or use --databases or --all-databases.\n"},
      {{"--all-databases", "db"}, "korvodump: --all-databases takes no database or table names.\n"},
      {{"-B"}, "korvodump: --databases needs at least one database name.\n"},
  };
  for (const auto &c : wrong_counts) {
    const run_result r = run(c.args);
    EXPECT_EQ(1, r.status) << c.reason;
    EXPECT_EQ(usage, r.out) << c.reason;
    EXPECT_EQ(c.reason, r.err);
  }
  run_result r = run({"--all-databases"});
  EXPECT_EQ(0, r.status);
  r = run({"-B", "one", "two"});
  ASSERT_EQ(0, r.status);
  EXPECT_EQ((std::vector<std::string>{"one", "two"}), r.positional);
}

TEST_F(DumpOptions, CompatibleModes) {
  run_result r = run({"--compatible=ansi,postgresql", "db"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_STREQ("POSTGRESQL,ANSI", last().compatible_mode_text.c_str())
      << "bit order, not given order";
  EXPECT_EQ(compat_postgresql | compat_ansi, last().compatible_mode);
  EXPECT_TRUE(last().quote_names);
  EXPECT_FALSE(last().set_charset);
  EXPECT_STREQ("latin1", last().default_character_set) << "no --default-character-set seen";

  r = run({"--default-character-set=utf8", "--compatible=ansi", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_STREQ("utf8", last().default_character_set);

  r = run({"--compatible=Korvo40,MAXDB  ", "db"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_STREQ("KORVO40,MAXDB", last().compatible_mode_text.c_str());

  r = run(
      {"--compatible=no_field_options,no_key_options,korvo323,db2,mssql,peltra,no_table_options",
       "db"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_STREQ("KORVO323,PELTRA,MSSQL,DB2,NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS",
               last().compatible_mode_text.c_str());

  r = run({"--compatible=ans", "db"});
  EXPECT_EQ(1, r.status) << "mode names are taken whole";
}

TEST_F(DumpOptions, LaterOptionsOverrideEarlierOnes) {
  run_result r = run({"--comments", "--compact", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_FALSE(last().comments);
  EXPECT_FALSE(last().add_drop_table);
  EXPECT_FALSE(last().add_locks);
  EXPECT_FALSE(last().disable_keys);
  EXPECT_FALSE(last().set_charset);

  r = run({"--compact", "--comments", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_TRUE(last().comments);

  r = run({"--compact", "--skip-compact", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_FALSE(last().add_drop_table) << "turning --compact off restores nothing";

  r = run({"--skip-opt", "--extended-insert", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_TRUE(last().extended_insert);
  EXPECT_FALSE(last().quick);
  EXPECT_FALSE(last().lock_tables);
  EXPECT_FALSE(last().create_options);

  r = run({"--skip-opt", "--opt", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_TRUE(last().quick && last().lock_tables && last().create_options &&
              last().extended_insert && last().add_drop_table && last().add_locks &&
              last().disable_keys && last().set_charset);

  r = run({"--xml", "--add-locks", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_TRUE(last().xml);
  EXPECT_TRUE(last().add_locks);
  EXPECT_FALSE(last().extended_insert);
  EXPECT_FALSE(last().comments) << "XML turns comments off when not asked for";

  r = run({"-i", "--xml", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_TRUE(last().comments);

  r = run({"-T", "/tmp", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_FALSE(last().disable_keys);
  EXPECT_STREQ("/tmp", last().tab);

  r = run({"-B", "--tables", "db", "t1"});
  ASSERT_EQ(0, r.status);
  EXPECT_FALSE(last().databases);

  r = run({"-N", "--ssl-cipher=x", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_FALSE(last().set_charset);
  EXPECT_TRUE(last().ssl);

  r = run({"--protocol=sock", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_EQ(2u, last().protocol);
}

TEST_F(DumpOptions, IgnoreSetHoldsDefaultsAndGivenNamesWithoutCase) {
  const run_result r = run({"--ignore-table=Shop.Orders", "db"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(5u, last().ignore_table.record_count);
  for (const char *name : {"shop.orders", "SHOP.ORDERS", "korvo.apply_status", "KORVO.schema",
                           "korvo.general_log", "korvo.slow_log"}) {
    EXPECT_NE(nullptr,
              ko_hash_search(&last_settings()->ignore_table,
                             reinterpret_cast<const unsigned char *>(name), std::strlen(name)))
        << name;
  }
  const char *absent = "shop.order";
  EXPECT_EQ(nullptr,
            ko_hash_search(&last_settings()->ignore_table,
                           reinterpret_cast<const unsigned char *>(absent), std::strlen(absent)));
}

TEST_F(DumpOptions, PasswordForms) {
  run_result r = run({"--password=secret", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_STREQ("secret", last().password);
  EXPECT_FALSE(last().password_prompt);
  EXPECT_EQ(std::string("--password=x\0\0\0\0\0", 17), r.storage[2])
      << "process listings show x, and no length is left behind it";

  r = run({"-psecret", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_STREQ("secret", last().password);
  EXPECT_EQ(std::string("-px\0\0\0\0\0", 8), r.storage[2]);

  r = run({"-vpsecret", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_STREQ("secret", last().password);
  EXPECT_EQ(std::string("-vpx\0\0\0\0\0", 9), r.storage[2]) << "the value in a bundle";

  r = run({"--password=", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_STREQ("", last().password) << "empty password, no prompt";
  EXPECT_FALSE(last().password_prompt);

  r = run({"--skip-password", "db"});
  ASSERT_EQ(0, r.status);
  EXPECT_STREQ("", last().password);

  // Without a value the password is asked for after all options are read.
  reset_option_state();
  const option_table table(*last_settings());
  const option_desc *password = table.records();
  while (password->option_id != 'p') ++password;
  EXPECT_FALSE(get_one_option('p', password, nullptr));
  EXPECT_TRUE(last().password_prompt);
}

// The file is only named by the option: an earlier dump of that name survives a run that ends
// before it is connected.
TEST_F(DumpOptions, ResultFileOpensOrFailsWithStatusOne) {
  const ko_test::temp_dir scratch("ko_options");
  ASSERT_TRUE(scratch.ok());
  const std::string &dir = scratch.path();
  const std::string file = dir + "/out.sql";
  {
    std::ofstream yesterday(file);
    yesterday << "yesterday\n";
  }
  run_result r = run({"--result-file=" + file, "db"});
  ASSERT_EQ(0, r.status) << r.err;
  EXPECT_EQ(stdout, md_result_file);
  EXPECT_EQ("yesterday\n", read_file(file));
  ASSERT_EQ(0, open_result_file(last()));
  EXPECT_NE(stdout, md_result_file);
  std::fputs("dumped\n", md_result_file);
  // A run that fails releases the file: yesterday's stays; a complete one replaces it.
  close_result_file();
  EXPECT_EQ(stdout, md_result_file);
  EXPECT_EQ("yesterday\n", read_file(file));
  ASSERT_EQ(0, open_result_file(last()));
  std::fputs("dumped\n", md_result_file);
  complete_dump_file(md_result_file);
  md_result_file = stdout;
  EXPECT_EQ("dumped\n", read_file(file));

  r = run({"--result-file=" + dir + "/missing/out.sql", "db"});
  EXPECT_EQ(0, r.status);
  EXPECT_EQ(1, open_result_file(last()));
}

TEST_F(DumpOptions, UnknownProtocolEndsTheProcess) {
  EXPECT_EXIT(run({"--protocol=udp", "db"}, false), testing::ExitedWithCode(1),
              "Unknown option to protocol: udp");
}

[[noreturn]] void reopen_and_write(const std::string &file) {
  reset_option_state();
  std::string a0 = "korvodump", a1 = "--no-defaults", a2 = "--log-error=" + file, a3 = "db";
  char *argv_storage[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
  int argc = 4;
  char **argv = argv_storage;
  const int status = get_options(*last_settings(), &argc, &argv);
  std::fprintf(stderr, "after reopen\n");
  std::fflush(stderr);
  std::_Exit(status);
}

TEST_F(DumpOptions, LogErrorReopensStandardError) {
  const ko_test::temp_dir scratch("ko_options");
  ASSERT_TRUE(scratch.ok());
  const std::string file = scratch.file("errors.log");
  EXPECT_EXIT(reopen_and_write(file), testing::ExitedWithCode(0), "");
  EXPECT_EQ("after reopen\n", read_file(file));

  const run_result r = run({"--log-error=" + scratch.file("missing/errors.log"), "db"});
  EXPECT_EQ(2, r.status);
}

// Runs the option steps in a child with standard output sent to a file; returns that output.
std::string listing_of(const char *option, int *exit_status) {
  const ko_test::temp_dir scratch("ko_options");
  if (!scratch.ok()) return "";
  const std::string file = scratch.file("out.txt");
  const pid_t child = fork();
  if (child == 0) {
    unsetenv("KORVO_HOME");
    unsetenv("KORVO_GROUP_SUFFIX");
    if (std::freopen(file.c_str(), "w", stdout) == nullptr) std::_Exit(99);
    reset_option_state();
    ko_progname = "korvodump";
    std::string a0 = "korvodump", a1 = "--no-defaults", a2 = option;
    char *argv_storage[] = {a0.data(), a1.data(), a2.data(), nullptr};
    int argc = 3;
    char **argv = argv_storage;
    static_cast<void>(get_options(*last_settings(), &argc, &argv));
    std::_Exit(98);  // the listing options end the process themselves
  }
  int wait_status = 0;
  waitpid(child, &wait_status, 0);
  *exit_status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return read_file(file);
}

// The system and machine of the version line are the build's: a native build names the machine
// the tests run on, as uname(2) gives it, in lower case.
TEST_F(DumpOptions, VersionText) {
  int status = -1;
  const std::string version = listing_of("--version", &status);
  EXPECT_EQ(0, status);
  EXPECT_EQ("korvodump  Ver 10.13 Distrib 5.1.67, for <system> (<machine>)\n",
            ko_test::without_build_platform(version));
  utsname machine{};
  ASSERT_EQ(0, uname(&machine));
  std::string system_name = machine.sysname;
  for (char &c : system_name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  EXPECT_EQ(
      "korvodump  Ver 10.13 Distrib 5.1.67, for " + system_name + " (" + machine.machine + ")\n",
      version);
}

TEST_F(DumpOptions, HelpTextMatchesTheGoldenFile) {
  int status = -1;
  const std::string help = listing_of("--help", &status);
  EXPECT_EQ(0, status);
  const std::string golden = read_file(std::string(KO_OPTIONS_GOLDEN_DIR) + "/korvodump_help.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(golden, ko_test::without_build_platform(help));
}

// The program's own output, with no option file and no environment that changes the file list.
std::string program_output(const std::string &arguments, int *exit_status) {
  const std::string command = "env -u KORVO_HOME -u KORVO_GROUP_SUFFIX " +
                              std::string(KO_KORVODUMP_BINARY) + " --no-defaults " + arguments;
  FILE *pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return "";
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0;)
    text.append(buffer, n);
  const int status = pclose(pipe);
  *exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return text;
}

TEST_F(DumpOptions, TheProgramPrintsTheSameTexts) {
  int status = -1;
  EXPECT_EQ(read_file(std::string(KO_OPTIONS_GOLDEN_DIR) + "/korvodump_help.txt"),
            ko_test::without_build_platform(program_output("--help", &status)));
  EXPECT_EQ(0, status);
  EXPECT_EQ("korvodump  Ver 10.13 Distrib 5.1.67, for <system> (<machine>)\n",
            ko_test::without_build_platform(program_output("-V", &status)));
  EXPECT_EQ(0, status);
  program_output("2>/dev/null", &status);
  EXPECT_EQ(1, status) << "no database named";
}

// What process listings show of a running korvodump that was given a password on its command
// line: /proc/<pid>/cmdline of the program, held while it waits for a server's greeting on a
// socket that accepts connections and never answers. The password is cut to "x" and nothing
// tells its length: the listing is the parsed command line as one line, without the bytes the
// password left free. The listing is read until it changes (a generous cap as a safety net).
TEST_F(DumpOptions, PasswordLeavesNoTraceInTheProcessListing) {
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(0, bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof(address)));
  ASSERT_EQ(0, listen(listener, 8));
  socklen_t length = sizeof(address);
  ASSERT_EQ(0, getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length));
  const std::string port = "--port=" + std::to_string(ntohs(address.sin_port));

  const struct {
    std::vector<std::string> args;
    std::string shown;  // the arguments after the program's path, as one line
  } cases[] = {
      {{"-psecret", "db", "t"}, "-px db t"},
      {{"--password=secret", "db"}, "--password=x db"},
      {{"--pass=a-longer-secret", "--user=root", "db"}, "--pass=x --user=root db"},
      {{"-vpsecret", "db"}, "-vpx db"},
      {{"db", "-ps"}, "db -px"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> text = {KO_KORVODUMP_BINARY, "--no-defaults", "--host=127.0.0.1",
                                     port};
    text.insert(text.end(), c.args.begin(), c.args.end());
    const std::vector<char *> argv = ko_test::argv_of(text);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int null_fd = open("/dev/null", O_WRONLY);
      if (null_fd < 0 || dup2(null_fd, 1) < 0 || dup2(null_fd, 2) < 0) _exit(126);
      execv(argv[0], argv.data());
      _exit(127);
    }
    const std::string proc = "/proc/" + std::to_string(child) + "/cmdline";
    const std::string expected = std::string(KO_KORVODUMP_BINARY) +
                                 " --no-defaults --host=127.0.0.1 " + port + " " + c.shown +
                                 std::string(1, '\0');
    // The listing goes from the test's own command line (before the exec) to korvodump's as
    // given, then through the rewrite, which a read can catch half done: what counts is the
    // listing it settles on, so the test waits for the expected one and shows the last it saw.
    std::string shown = read_file(proc);
    for (int polls = 0; shown != expected && polls < 300000; ++polls) {
      sched_yield();
      shown = read_file(proc);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(expected, shown) << c.shown;
    EXPECT_EQ(std::string::npos, shown.find("secret")) << c.shown;
  }
  close(listener);
}

TEST_F(DumpOptions, TableHasEveryOptionInListingOrder) {
  dump_settings settings;
  const option_table table(settings);
  EXPECT_EQ(86u, table.size());
  EXPECT_STREQ("all", table.records()[0].long_name);
  EXPECT_STREQ("xml", table.records()[81].long_name);
  // The time-out options came later and are listed after the others.
  EXPECT_STREQ("connect-timeout", table.records()[82].long_name);
  EXPECT_STREQ("send-timeout", table.records()[84].long_name);
  EXPECT_STREQ("output-compression", table.records()[85].long_name);
  EXPECT_EQ(nullptr, table.records()[86].long_name);
}

// dump_settings{} must be what a parse without options leaves: tests and callers that build the
// object directly rely on its member initialisers, while a parse starts from the table's
// defaults. A default changed in one place only shows here.
TEST_F(DumpOptions, StartValuesAreTheOptionTablesDefaults) {
  dump_settings settings;
  const option_table table(settings);
  for (std::size_t i = 0; i < table.size(); ++i) {
    const option_desc &o = table.records()[i];
    if (o.value_ptr == nullptr) continue;
    const std::int64_t initial = o.initial_value;
    switch (o.value_type & optval_type_mask) {
      case optval_bool:
        EXPECT_EQ(initial != 0, *static_cast<const bool *>(o.value_ptr)) << o.long_name;
        break;
      case optval_uint:
        EXPECT_EQ(static_cast<unsigned>(initial), *static_cast<const unsigned *>(o.value_ptr))
            << o.long_name;
        break;
      case optval_ulong:
        EXPECT_EQ(static_cast<unsigned long>(initial),
                  *static_cast<const unsigned long *>(o.value_ptr))
            << o.long_name;
        break;
      case optval_text:
      case optval_text_copy:
        EXPECT_EQ(reinterpret_cast<const char *>(initial),
                  *static_cast<const char *const *>(o.value_ptr))
            << o.long_name;
        break;
      default:
        ADD_FAILURE() << o.long_name << ": a value type this test does not know";
    }
  }
}

}  // namespace
