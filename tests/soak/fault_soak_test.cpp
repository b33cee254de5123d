// The fault soak: many dumps, each against a fresh test server that injects one or two random
// faults (every kind the server knows, on a random statement, after a random number of rows or
// descriptors) into a catalog whose table has a random row count, with random dump options.
// Every run must keep the dump tool's contract: no crash and no sanitizer report, no hang past
// the time limit, a documented exit status (0 to 6) with a message on standard error when it is
// not 0, and output (comments on) that ends with "-- Dump completed" when the status is 0 and
// lacks it otherwise. A run that ends with status 0 must also hold every object and row of the
// same dump made without faults: a fault may change how the dump goes, never what it holds when
// it claims success. The test prints one line per outcome with its count and the first run
// that showed it (seed, faults, options), so that a finding can be replayed alone.
//
// KO_SOAK_RUNS (default 30) and KO_SOAK_SEED (default 1) choose the runs; tests/soak/soak.sh
// runs it by hand with a count. A second case runs chosen seeds whose stalls strike, which the
// server notes on its standard error. A crash, a sanitizer report, a hang or an undocumented status
// always fails the test; so do the rules on messages and on the last comment, unless
// KO_SOAK_STRICT=0 asks for them to be reported only.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/argv.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/testserver_harness.h"

extern char **environ;

namespace {

constexpr auto run_time_limit = std::chrono::seconds(60);

// Every fault kind of the text protocol the test server knows, with what it needs to strike
// (the prepared-statement kinds do not apply: a dump prepares nothing; hold waits for a release
// no soak gives, and cell changes values the comparison with the unfaulted dump would miss).
struct fault_kind {
  const char *name;
  bool needs_compression;
  bool handshake;
};
constexpr fault_kind fault_kinds[] = {
    {"error", false, false},          {"close", false, false},
    {"close-mid", false, false},      {"wrong-seq", false, false},
    {"oversize", false, false},       {"stall", false, false},
    {"corrupt-zlib", true, false},    {"bad-field", false, false},
    {"empty-reply", false, false},    {"wrong-count", false, false},
    {"more-results", false, false},   {"proto9", false, true},
    {"short-error", false, false},    {"infile", false, false},
    {"bad-row-length", false, false}, {"compress-split", true, false},
    {"compress-raw", true, false},    {"second-result", false, false},
    {"no-rows", false, false},        {"drop-columns", false, false},
    {"null-cells", false, false},     {"trailing-bytes", false, false},
};

// Pieces of the statements a dump sends; a fault strikes the first statement containing one.
constexpr const char *statement_pieces[] = {
    "SET @@SQL_MODE",
    "TIME_ZONE",
    "SHOW DATABASES",
    "SHOW CREATE DATABASE",
    "SHOW TABLES",
    "show table status",
    "SHOW CREATE TABLE",
    "SHOW FIELDS",
    "SQL_NO_CACHE",
    "FROM `t`",
    "SHOW TRIGGERS",
    "LOCK TABLES",
    "UNLOCK TABLES",
    "character_set_results",
    "SQL_QUOTE_SHOW_CREATE",
    "@@collation_database",
    "INFORMATION_SCHEMA",
    "SHOW VARIABLES",
    "",
};

template <typename T, std::size_t N>
const T &pick(std::mt19937 &random, const T (&items)[N]) {
  return items[random() % N];
}

struct soak_run {
  std::vector<std::string> faults;
  std::vector<std::string> options;
  std::string catalog;
};

soak_run plan(unsigned seed) {
  std::mt19937 random(seed);
  soak_run run;
  const unsigned rows = random() % 4 == 0 ? 0 : random() % 400;
  run.catalog =
      "CREATE DATABASE soak; USE soak;\n"
      "CREATE TABLE t (id int NOT NULL, name varchar(40), data blob, amount decimal(12,3),"
      " PRIMARY KEY (id)) ENGINE=KoISAM;\n";
  for (unsigned r = 0; r < rows; ++r) {
    run.catalog += "INSERT INTO t VALUES (" + std::to_string(r) + ",";
    run.catalog += r % 7 == 0 ? std::string("NULL") : "'name " + std::to_string(r) + "'";
    run.catalog += r % 5 == 0 ? ",''" : ",X'00FF" + std::to_string(1000 + r) + "'";
    run.catalog += ",-" + std::to_string(r) + ".125);\n";
  }
  run.catalog += "CREATE TABLE u (a int) ENGINE=KoISAM;\nINSERT INTO u VALUES (1),(2);\n";
  bool compress = false;
  const unsigned fault_count = 1 + random() % 2;
  for (unsigned i = 0; i < fault_count; ++i) {
    const fault_kind &kind = pick(random, fault_kinds);
    compress |= kind.needs_compression;
    std::string fault = kind.name;
    std::vector<std::string> keys;
    if (!kind.handshake) keys.push_back(std::string("match=") + pick(random, statement_pieces));
    if (random() % 2 == 0) keys.push_back("rows=" + std::to_string(random() % 300));
    if (random() % 4 == 0) keys.push_back("fields=" + std::to_string(random() % 5));
    if (std::string(kind.name) == "stall")
      keys.push_back(std::string("seconds=") + (random() % 2 == 0 ? "0.2" : "1"));
    if (std::string(kind.name) == "drop-columns" && random() % 2 == 0)
      keys.push_back("keep=" + std::to_string(random() % 3));
    if (std::string(kind.name) == "null-cells" && random() % 2 == 0)
      keys.push_back("column=" + std::to_string(random() % 3));
    if (std::string(kind.name) == "error")
      keys.push_back("code=" + std::to_string(1000 + random() % 400));
    // A stall on every statement is a slow server, not a hung client: stalls strike a few times.
    if (random() % 3 == 0 || std::string(kind.name) == "stall")
      keys.push_back("times=" + std::to_string(1 + random() % 3));
    for (std::size_t k = 0; k < keys.size(); ++k) fault += (k == 0 ? ":" : ",") + keys[k];
    run.faults.push_back(fault);
  }
  run.options = {"--comments"};
  if (compress || random() % 4 == 0) run.options.push_back("--compress");
  if (random() % 2 == 0) run.options.push_back("--skip-quick");
  if (random() % 3 == 0) run.options.push_back("--skip-extended-insert");
  if (random() % 3 == 0) run.options.push_back("--hex-blob");
  if (random() % 3 == 0) run.options.push_back("--force");
  if (random() % 4 == 0) run.options.push_back("--net_buffer_length=4096");
  if (random() % 5 == 0) run.options.push_back("--skip-triggers");
  switch (random() % 4) {
    case 0:
      run.options.insert(run.options.end(), {"soak"});
      break;
    case 1:
      run.options.insert(run.options.end(), {"soak", "t"});
      break;
    case 2:
      run.options.insert(run.options.end(), {"--databases", "soak", "db1"});
      break;
    default:
      run.options.push_back("--all-databases");
  }
  return run;
}

using ko_test::read_file;

struct outcome {
  int status = -1;  // exit status, 128 + signal, or -1 when it had to be stopped
  bool timed_out = false;
  std::string out;
  std::string err;
};

// korvodump with args, standard output and error into files of dir, stopped at the time limit.
outcome run_korvodump(const std::string &dir, std::vector<std::string> args) {
  args.insert(args.begin(), KORVODUMP_PATH);
  const std::vector<char *> argv = ko_test::argv_of(args);
  const std::string out_path = dir + "/out.sql", err_path = dir + "/err.txt";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  outcome result;
  if (spawned != 0) return result;
  const auto deadline = std::chrono::steady_clock::now() + run_time_limit;
  int wait_status = 0;
  while (waitpid(pid, &wait_status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      waitpid(pid, &wait_status, 0);
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!result.timed_out)
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
  result.out = read_file(out_path);
  result.err = read_file(err_path);
  return result;
}

// The outcomes that break the promises on messages and on the last comment.
constexpr const char *message_and_comment_rules[] = {
    "non-zero status without a message",
    "status 0 without \"-- Dump completed\"",
    "\"-- Dump completed\" after a failure",
};

// The contract's verdict on one run; "ok, status N" when it holds.
std::string verdict(const outcome &o) {
  if (o.timed_out) return "hang past the time limit";
  if (o.status > 128) return "killed by signal " + std::to_string(o.status - 128);
  if (o.err.find("Sanitizer") != std::string::npos ||
      o.err.find("runtime error:") != std::string::npos)
    return "sanitizer report";
  if (o.status < 0 || o.status > 6) return "undocumented status " + std::to_string(o.status);
  const bool completed = o.out.find("-- Dump completed") != std::string::npos;
  if (o.status != 0 && o.err.empty()) return message_and_comment_rules[0];
  if (o.status == 0 && !completed) return message_and_comment_rules[1];
  if (o.status != 0 && completed) return message_and_comment_rules[2];
  return "ok, status " + std::to_string(o.status);
}

// What a dump holds, as pieces that do not depend on how it was read: every INSERT line, and
// the kind and name of every table, database, view, trigger and stored program it creates.
std::set<std::string> objects_of(const std::string &dump) {
  static const std::regex created(
      R"((CREATE TABLE|CREATE DATABASE|VIEW|TRIGGER|PROCEDURE|FUNCTION|EVENT) (/\*!32312 IF NOT EXISTS\*/ )?(`[^`]*`|[A-Za-z_][A-Za-z_0-9]*))");
  std::set<std::string> objects;
  std::istringstream lines(dump);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("--", 0) == 0) continue;
    if (line.rfind("INSERT ", 0) == 0) {
      objects.insert(line);
      continue;
    }
    if (line.find("DROP ") != std::string::npos) continue;
    for (auto m = std::sregex_iterator(line.begin(), line.end(), created);
         m != std::sregex_iterator(); ++m) {
      std::string name = (*m)[3].str();
      if (name.front() != '`') name = "`" + name + "`";
      if (name != "`IF`") objects.insert((*m)[1].str() + " " + name);
    }
  }
  return objects;
}

// A listing or data query answered with no rows says there is nothing, and NULL cells in a data
// row are values like any other: no dump can tell either from what the server holds, so such a
// run is not compared. (An empty match strikes any statement, these among them.)
bool hides_content(const std::vector<std::string> &faults) {
  constexpr const char *listings[] = {"SHOW DATABASES", "SHOW TABLES",   "SQL_NO_CACHE",
                                      "FROM `t`",       "SHOW TRIGGERS", ""};
  for (const std::string &fault : faults) {
    const std::size_t colon = fault.find(':');
    const std::string kind = fault.substr(0, colon);
    if ((kind != "no-rows" && kind != "null-cells") || colon == std::string::npos) continue;
    const std::string keys = fault.substr(colon + 1);
    if (keys.rfind("match=", 0) != 0) continue;
    const std::string match = keys.substr(
        6, keys.find(',') == std::string::npos ? std::string::npos : keys.find(',') - 6);
    for (const char *listing : listings)
      if (match == listing) return true;
  }
  return false;
}

// The first piece of the unfaulted dump that the faulted one lacks; empty when none is lost.
std::string first_missing(const std::string &faulted, const std::string &reference) {
  const std::set<std::string> have = objects_of(faulted);
  for (const std::string &piece : objects_of(reference))
    if (have.count(piece) == 0) return piece;
  return "";
}

unsigned from_environment(const char *name, unsigned fallback) {
  const char *text = std::getenv(name);
  return text != nullptr && *text != '\0' ? static_cast<unsigned>(std::strtoul(text, nullptr, 10))
                                          : fallback;
}

std::string joined(const std::vector<std::string> &words) {
  std::string text;
  for (const std::string &w : words) text += (text.empty() ? "" : " ") + w;
  return text;
}

// What one seed's run came to: the contract's verdict, the run for replaying it, and whether a
// stall was planned and struck (the server notes each stall it serves on its standard error).
struct seed_outcome {
  std::string result;
  std::string example;
  bool stall_planned = false;
  bool stall_struck = false;
};

seed_outcome soak_seed(unsigned seed, const std::string &scratch) {
  const soak_run run = plan(seed);
  seed_outcome seen;
  ko_test::test_server_options server_options;
  server_options.catalog_files.push_back(ko_test::standard_catalog());
  server_options.catalog_texts.push_back(run.catalog);
  for (const std::string &fault : run.faults) {
    server_options.args.insert(server_options.args.end(), {"--fault", fault});
    seen.stall_planned |= fault.rfind("stall:", 0) == 0;
  }
  // One run of korvodump against a fresh server, with or without the run's faults.
  auto dump_once = [&](bool with_faults, std::string &failure) {
    ko_test::test_server_options options = server_options;
    if (!with_faults) options.args.clear();
    ko_test::test_server server(options);
    if (!server.ok()) {
      failure = "test server did not start: " + server.error();
      return outcome{};
    }
    std::vector<std::string> args = {"--no-defaults", "--host=127.0.0.1",
                                     "--port=" + std::to_string(server.port()), "--user=root",
                                     "--password=secret"};
    args.insert(args.end(), run.options.begin(), run.options.end());
    outcome o = run_korvodump(scratch, args);
    if (with_faults)
      seen.stall_struck =
          server.stderr_text().find("korvo-testserver: stall of") != std::string::npos;
    return o;
  };
  const outcome faulted = dump_once(true, seen.result);
  if (seen.result.empty()) seen.result = verdict(faulted);
  if (seen.result == "ok, status 0" && !hides_content(run.faults)) {
    std::string failure;
    const outcome reference = dump_once(false, failure);
    if (!failure.empty() || reference.status != 0)
      seen.result =
          "the dump without faults failed: " + (failure.empty() ? reference.err : failure);
    else if (const std::string lost = first_missing(faulted.out, reference.out); !lost.empty())
      seen.result = "status 0 while the dump lacks " + lost.substr(0, 80);
  }
  seen.example = "seed " + std::to_string(seed) + ": --fault " + joined(run.faults) + " | " +
                 joined(run.options);
  return seen;
}

struct tally {
  unsigned count = 0;
  std::string example;
};

// Prints one line per outcome; every outcome that breaks the contract fails the test.
void report(const std::map<std::string, tally> &tallies) {
  const char *strict_text = std::getenv("KO_SOAK_STRICT");
  const bool strict = strict_text == nullptr || *strict_text != '0';
  for (const auto &[result, t] : tallies) {
    std::printf("  %5u  %s\n         first: %s\n", t.count, result.c_str(), t.example.c_str());
    if (result.rfind("ok, status", 0) == 0) continue;
    bool message_or_comment = false;
    for (const char *rule : message_and_comment_rules) message_or_comment |= result == rule;
    if (strict || !message_or_comment) ADD_FAILURE() << result << " (" << t.example << ")";
  }
}

TEST(FaultSoak, EveryRunKeepsTheDumpContract) {
  const unsigned runs = from_environment("KO_SOAK_RUNS", 30);
  const unsigned first_seed = from_environment("KO_SOAK_SEED", 1);
  std::map<std::string, tally> tallies;
  ko_test::temp_dir scratch("ko_soak");
  ASSERT_TRUE(scratch.ok());
  for (unsigned i = 0; i < runs; ++i) {
    const seed_outcome seen = soak_seed(first_seed + i, scratch.path());
    tally &t = tallies[seen.result];
    if (t.count++ == 0) t.example = seen.example;
  }
  std::printf("fault soak: %u runs from seed %u\n", runs, first_seed);
  report(tallies);
}

// Seeds whose runs a stall strikes: on the reply to a statement (274: TIME_ZONE, compressed;
// 549: show table status), after rows of the table's data (256), and at the end of a result
// shorter than its rows=K (495). They follow from plan() and the list of kinds: after a change
// there, this test says which no longer strike, and a scan of the seeds whose plans hold a
// stall finds others.
constexpr unsigned stall_seeds[] = {256, 274, 495, 549};

TEST(FaultSoak, StallsStrikeAndKeepTheDumpContract) {
  std::map<std::string, tally> tallies;
  ko_test::temp_dir scratch("ko_soak");
  ASSERT_TRUE(scratch.ok());
  for (const unsigned seed : stall_seeds) {
    const seed_outcome seen = soak_seed(seed, scratch.path());
    EXPECT_TRUE(seen.stall_planned) << seen.example;
    EXPECT_TRUE(seen.stall_struck) << seen.example;
    tally &t = tallies[seen.result];
    if (t.count++ == 0) t.example = seen.example;
  }
  std::printf("fault soak: %zu runs with a stall\n", std::size(stall_seeds));
  report(tallies);
}

}  // namespace
