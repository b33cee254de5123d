// What a run does to the files it replaces: yesterday's backup in --result-file (or a tab-mode
// ".sql" file) stays byte for byte as it was until today's dump is complete, whatever ends the
// run early (a failure, a write error, a signal), and no temporary file is left behind. Files
// that are not regular (a FIFO, /dev/null) are written directly; a symbolic link placed in the
// --tab directory is refused and its target left alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/dump/dump_runner.h"

namespace {

using ko_dump_test::dump_run;
using ko_dump_test::has;
using ko_dump_test::read_file;
using ko_dump_test::temp_dir;
using ko_dump_test::write_file;

const char *const yesterday = "-- yesterday's complete backup\n";

// Two tables; t holds enough text that a small file-size limit strikes inside its rows.
std::string catalog() {
  std::string text =
      "CREATE DATABASE db; USE db;\n"
      "CREATE TABLE t (id int NOT NULL, v varchar(200) DEFAULT NULL, PRIMARY KEY (id)) "
      "ENGINE=Ombrel;\nINSERT INTO t VALUES ";
  for (int i = 1; i <= 40; ++i) {
    if (i > 1) text += ",";
    text +=
        "(" + std::to_string(i) + ",'" + std::string(150, static_cast<char>('a' + i % 26)) + "')";
  }
  text +=
      ";\nCREATE TABLE u (a int DEFAULT NULL) ENGINE=Ombrel;\nINSERT INTO u VALUES (7);\n"
      "DELIMITER ;;\n"
      "CREATE DEFINER=`root`@`localhost` TRIGGER u_bi BEFORE INSERT ON u FOR EACH ROW SET NEW.a = "
      "1 ;;\nDELIMITER ;\n";
  return text;
}

using ko_dump_test::files_in;

// Yesterday's backup, as a test finds it before the run.
struct previous_backup {
  temp_dir dir;
  std::string file = dir.path() + "/dump.sql";
  previous_backup() { write_file(file, yesterday); }
};

mode_t mode_of(const std::string &path) {
  struct stat status {};
  if (lstat(path.c_str(), &status) != 0) return 0;
  return status.st_mode & 07777;
}

std::vector<std::string> with_connection(const ko_test::test_server &server,
                                         std::vector<std::string> args) {
  std::vector<std::string> all = ko_dump_test::connection_args(server);
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

// The note every failed run with an existing result file ends with.
std::string left_unchanged(const std::string &file) {
  return "the previous " + file + " was left unchanged and the partial dump removed";
}

struct failing_case {
  const char *why;
  const char *fault;  // or null
  std::vector<std::string> args;
  long file_size_limit;
  int status;
  const char *message;
};

TEST(ResultFile, AFailedRunLeavesThePreviousFileAndNoTemporaryFile) {
  const failing_case cases[] = {
      {"unknown database", nullptr, {"nodb"}, -1, 2, "when selecting the database"},
      {"lost connection in the rows",
       "close-mid:match=SQL_NO_CACHE */ * FROM `t`,rows=3",
       {"db"},
       -1,
       3,
       "when dumping table `t` at row: 3"},
      {"write error", nullptr, {"db"}, 3000, 5, "Got errno 27 on write"},
      {"failed query",
       "error:match=show create table `u`,code=1105,text=boom",
       {"db"},
       -1,
       2,
       "boom (1105)"},
      {"failed data query",
       "error:match=SQL_NO_CACHE */ * FROM `u`,code=1105,text=gone",
       {"db"},
       -1,
       2,
       "gone (1105)"},
  };
  for (const failing_case &c : cases) {
    std::vector<std::string> server_args;
    if (c.fault != nullptr) server_args = {"--fault", c.fault};
    ko_test::test_server server(ko_dump_test::catalog_from_text(catalog(), server_args));
    ASSERT_TRUE(server.ok()) << server.error();
    const previous_backup backup;
    const std::string &file = backup.file;
    ASSERT_EQ(chmod(file.c_str(), 0640), 0);
    std::vector<std::string> args = with_connection(server, {"--result-file=" + file});
    args.insert(args.end(), c.args.begin(), c.args.end());
    ko_dump_test::child_setup setup;
    setup.file_size_limit = c.file_size_limit;
    const dump_run run = ko_dump_test::run_korvodump_in(args, setup);
    EXPECT_EQ(run.status, c.status) << c.why << "\n" << run.err;
    EXPECT_TRUE(has(run.err, c.message)) << c.why << "\n" << run.err;
    EXPECT_TRUE(has(run.err, "korvodump: The dump failed: " + left_unchanged(file) + ".\n"))
        << c.why << "\n"
        << run.err;
    EXPECT_EQ(read_file(file), yesterday) << c.why;
    EXPECT_EQ(mode_of(file), 0640u) << c.why;
    EXPECT_EQ(files_in(backup.dir.path()), std::set<std::string>{"dump.sql"}) << c.why;
  }
}

TEST(ResultFile, AFailedRunCreatesNoFileWhereThereWasNone) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog()));
  ASSERT_TRUE(server.ok()) << server.error();
  temp_dir dir;
  const std::string file = dir.path() + "/new.sql";
  const dump_run run =
      ko_dump_test::run_korvodump(with_connection(server, {"--result-file=" + file, "nodb"}));
  EXPECT_EQ(run.status, 2);
  EXPECT_TRUE(has(run.err, "korvodump: The dump failed: " + file +
                               " was not created and the partial dump removed.\n"))
      << run.err;
  EXPECT_TRUE(files_in(dir.path()).empty());
}

// A complete run replaces the file; a backup someone made private stays private, and a new file
// gets what the stream open always gave it.
TEST(ResultFile, ACompleteRunReplacesTheFileAndKeepsItsMode) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog()));
  ASSERT_TRUE(server.ok()) << server.error();
  const dump_run reference = ko_dump_test::dump(server, {"--skip-dump-date", "db"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  ASSERT_TRUE(has(reference.out, "-- Dump completed\n"));
  const mode_t mask = umask(022);
  umask(mask);
  for (const mode_t old_mode : {0600u, 0644u, 0400u}) {
    const previous_backup backup;
    const std::string &file = backup.file;
    ASSERT_EQ(chmod(file.c_str(), old_mode), 0);
    const dump_run run = ko_dump_test::run_korvodump(
        with_connection(server, {"--result-file=" + file, "--skip-dump-date", "db"}));
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(read_file(file), reference.out);
    EXPECT_EQ(mode_of(file), old_mode);
    EXPECT_EQ(files_in(backup.dir.path()), std::set<std::string>{"dump.sql"});
  }
  temp_dir dir;
  const std::string file = dir.path() + "/fresh.sql";
  const dump_run run = ko_dump_test::run_korvodump(
      with_connection(server, {"--result-file=" + file, "--skip-dump-date", "db"}));
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(read_file(file), reference.out);
  EXPECT_EQ(mode_of(file), 0666u & ~mask);
}

// A result file that is a link to a backup elsewhere: the link stays, the backup is replaced.
TEST(ResultFile, ALinkIsFollowedToTheFileItNames) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog()));
  ASSERT_TRUE(server.ok()) << server.error();
  temp_dir links;
  temp_dir store;
  const std::string target = store.path() + "/real.sql";
  const std::string link = links.path() + "/dump.sql";
  write_file(target, yesterday);
  ASSERT_EQ(chmod(target.c_str(), 0600), 0);
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const dump_run run =
      ko_dump_test::run_korvodump(with_connection(server, {"--result-file=" + link, "db"}));
  EXPECT_EQ(run.status, 0) << run.err;
  struct stat status {};
  ASSERT_EQ(lstat(link.c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_TRUE(has(read_file(target), "-- Dump completed on "));
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_EQ(files_in(store.path()), std::set<std::string>{"real.sql"});
}

// --force: the run reaches its end, so the file holds everything that could be read, and the
// status still says what failed.
TEST(ResultFile, ForceReplacesTheFileAndStillFails) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(
      catalog(), {"--fault", "error:match=show create table `t`,code=1105,text=boom"}));
  ASSERT_TRUE(server.ok()) << server.error();
  const previous_backup backup;
  const std::string &file = backup.file;
  const dump_run run = ko_dump_test::run_korvodump(
      with_connection(server, {"--force", "--result-file=" + file, "db"}));
  EXPECT_EQ(run.status, 2) << run.err;
  const std::string text = read_file(file);
  EXPECT_TRUE(has(text, "INSERT INTO `u` VALUES (7);")) << text;
  EXPECT_FALSE(has(text, "-- Dump completed"));
  EXPECT_FALSE(has(run.err, "left unchanged")) << run.err;
  EXPECT_EQ(files_in(backup.dir.path()), std::set<std::string>{"dump.sql"});
}

// What is not a regular file is written as it is: the reader of a FIFO gets the dump, /dev/null
// stays the device it is.
TEST(ResultFile, NotARegularFileIsWrittenDirectly) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog()));
  ASSERT_TRUE(server.ok()) << server.error();
  temp_dir dir;
  const std::string fifo = dir.path() + "/pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = read_file(fifo); });
  const dump_run run =
      ko_dump_test::run_korvodump(with_connection(server, {"--result-file=" + fifo, "db"}));
  reader.join();
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_TRUE(has(received, "-- Dump completed on ")) << received;
  EXPECT_EQ(files_in(dir.path()), std::set<std::string>{"pipe"});

  // Standard output on a file the shell opened: written through, not replaced behind its back.
  const dump_run to_stdout =
      ko_dump_test::run_korvodump(with_connection(server, {"--result-file=/dev/stdout", "db"}));
  EXPECT_EQ(to_stdout.status, 0) << to_stdout.err;
  EXPECT_TRUE(has(to_stdout.out, "-- Dump completed on ")) << to_stdout.out;

  const dump_run to_null =
      ko_dump_test::run_korvodump(with_connection(server, {"--result-file=/dev/null", "db"}));
  EXPECT_EQ(to_null.status, 0) << to_null.err;
  struct stat status {};
  ASSERT_EQ(stat("/dev/null", &status), 0);
  EXPECT_TRUE(S_ISCHR(status.st_mode));
}

// Tab mode: each ".sql" file is replaced once complete; a run that fails in a table's structure
// leaves that table's previous file, and a link placed in the directory leads nowhere.
TEST(TabFiles, AFailedRunLeavesThePreviousFiles) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(
      catalog(), {"--fault", "error:match=show fields from `t`,code=1105,text=boom"}));
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string dir = server.outfile_dir();
  write_file(dir + "/t.sql", yesterday);
  const dump_run run = ko_dump_test::dump(server, {"--tab=" + dir, "db", "t"});
  EXPECT_EQ(run.status, 2) << run.err;
  EXPECT_TRUE(has(run.err, "korvodump: The dump failed: " + left_unchanged(dir + "/t.sql")))
      << run.err;
  EXPECT_EQ(read_file(dir + "/t.sql"), yesterday);
  EXPECT_EQ(files_in(dir), std::set<std::string>{"t.sql"});
}

TEST(TabFiles, ACompleteRunReplacesThemWithTheTriggersAdded) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog()));
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string dir = server.outfile_dir();
  write_file(dir + "/u.sql", yesterday);
  ASSERT_EQ(chmod((dir + "/u.sql").c_str(), 0600), 0);
  const dump_run run = ko_dump_test::dump(server, {"--tab=" + dir, "db", "u"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string sql = read_file(dir + "/u.sql");
  EXPECT_FALSE(has(sql, yesterday));
  EXPECT_TRUE(has(sql, "CREATE TABLE `u`")) << sql;
  EXPECT_TRUE(has(sql, "TRIGGER u_bi")) << sql;
  EXPECT_LT(sql.find("CREATE TABLE `u`"), sql.find("TRIGGER u_bi"));
  EXPECT_EQ(mode_of(dir + "/u.sql"), 0600u);
  EXPECT_EQ(files_in(dir), (std::set<std::string>{"u.sql", "u.txt"}));
}

TEST(TabFiles, ASymbolicLinkInTheDirectoryIsRefused) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog()));
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string dir = server.outfile_dir();
  temp_dir outside;
  const std::string victim = outside.path() + "/victim";
  write_file(victim, "keep me");
  ASSERT_EQ(symlink(victim.c_str(), (dir + "/t.sql").c_str()), 0);
  const dump_run run = ko_dump_test::dump(server, {"--tab=" + dir, "db", "u", "t"});
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_TRUE(has(run.err, "korvodump: " + dir +
                               "/t.sql is a symbolic link; korvodump does not write "
                               "through it\n"))
      << run.err;
  EXPECT_EQ(read_file(victim), "keep me");
  struct stat status {};
  ASSERT_EQ(lstat((dir + "/t.sql").c_str(), &status), 0);
  EXPECT_TRUE(S_ISLNK(status.st_mode));
  EXPECT_EQ(files_in(outside.path()), std::set<std::string>{"victim"});
  // Nothing was written for t: the run ended before its rows were asked for.
  for (const std::string &q : server.queries()) EXPECT_FALSE(has(q, "FROM `t`")) << q;
}

// Waits until the server has received a statement holding piece: the dump stands there, held by
// a stall the test never releases. A generous time-out guards against a dump that never gets
// there; the test never depends on how long anything takes.
bool wait_for_statement(const ko_test::test_server &server, const std::string &piece) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < give_up) {
    for (const std::string &q : server.queries())
      if (has(q, piece)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

struct signal_case {
  int number;
  const char *name;
};

TEST(Interrupt, EachSignalEndsTheDumpAndLeavesThePreviousFile) {
  const signal_case cases[] = {
      {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}, {SIGQUIT, "SIGQUIT"}};
  for (const signal_case &c : cases) {
    ko_test::test_server server(ko_dump_test::catalog_from_text(
        catalog(), {"--fault", "stall:match=SQL_NO_CACHE */ * FROM `u`,seconds=600"}));
    ASSERT_TRUE(server.ok()) << server.error();
    const previous_backup backup;
    const std::string &file = backup.file;
    ko_dump_test::running_dump child(with_connection(server, {"--result-file=" + file, "db"}));
    ASSERT_GT(child.pid(), 0);
    ASSERT_TRUE(wait_for_statement(server, "SQL_NO_CACHE */ * FROM `u`")) << c.name;
    // The temporary file exists while the dump is held: the one file beside the old one.
    EXPECT_EQ(files_in(backup.dir.path()).size(), 2u) << c.name;
    ASSERT_EQ(kill(child.pid(), c.number), 0);
    const dump_run run = child.wait();
    EXPECT_EQ(run.status, 128 + c.number) << c.name << "\n" << run.err;
    EXPECT_EQ(run.err, std::string("korvodump: Got ") + c.name +
                           ": the dump was interrupted and is incomplete; " + left_unchanged(file) +
                           ".\n");
    EXPECT_EQ(read_file(file), yesterday) << c.name;
    EXPECT_EQ(files_in(backup.dir.path()), std::set<std::string>{"dump.sql"}) << c.name;
  }
}

// The same in tab mode: the message, the status, no temporary file.
TEST(Interrupt, TabMode) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(
      catalog(), {"--fault", "stall:match=INTO OUTFILE,seconds=600"}));
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string dir = server.outfile_dir();
  write_file(dir + "/u.sql", yesterday);
  ko_dump_test::running_dump child(with_connection(server, {"--tab=" + dir, "db", "u"}));
  ASSERT_GT(child.pid(), 0);
  ASSERT_TRUE(wait_for_statement(server, "INTO OUTFILE"));
  ASSERT_EQ(kill(child.pid(), SIGTERM), 0);
  const dump_run run = child.wait();
  EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
  EXPECT_EQ(run.err, "korvodump: Got SIGTERM: the dump was interrupted and is incomplete.\n");
  // The structure file was complete before the rows were asked for, and took its place.
  EXPECT_TRUE(has(read_file(dir + "/u.sql"), "CREATE TABLE `u`"));
  EXPECT_EQ(files_in(dir), std::set<std::string>{"u.sql"});
}

}  // namespace
