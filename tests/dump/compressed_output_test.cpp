// -Z, --output-compression: the compressed dump, read back by the distribution's own tools,
// holds exactly the plain dump; the tools accept it whole and reject it cut; its bytes do not
// depend on the number of zstd workers; a mistake in the option ends the run before anything is
// sent; a write error keeps its status and message and leaves the previous result file.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"

namespace {

using ko_dump_test::dump_run;
using ko_dump_test::has;
using ko_test::temp_dir;

// Text that compresses poorly (a generator's hexadecimal digits), so that a small file-size
// limit strikes inside the rows and a table fills more than one zstd job.
std::string noisy_text(unsigned &seed, std::size_t length) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < length; ++i) {
    seed = seed * 1103515245u + 12345u;
    text += digits[(seed >> 16) & 0xF];
  }
  return text;
}

// Two databases' worth of tables: several frames (the header, each table, the footer), rows of
// several kinds, and a table of noisy text, noisy_rows rows of 200 bytes.
std::string catalog(int noisy_rows) {
  unsigned seed = 7;
  std::string text =
      "CREATE DATABASE db; USE db;\n"
      "CREATE TABLE t (id int NOT NULL, v varchar(200) DEFAULT NULL, PRIMARY KEY (id)) "
      "ENGINE=Ombrel;\n";
  for (int i = 1; i <= noisy_rows; ++i) {
    text += i % 100 == 1 ? "INSERT INTO t VALUES " : ",";
    text += "(" + std::to_string(i) + ",'" + noisy_text(seed, 200) + "')";
    if (i % 100 == 0 || i == noisy_rows) text += ";\n";
  }
  text +=
      "CREATE TABLE u (a int DEFAULT NULL, b text) ENGINE=Ombrel;\n"
      "INSERT INTO u VALUES (7,'it''s'),(NULL,'x\\\\y'),(8,NULL);\n"
      "CREATE TABLE empty_one (a int) ENGINE=Ombrel;\n";
  return text;
}

std::vector<std::string> with_connection(const ko_test::test_server &server,
                                         std::vector<std::string> args) {
  std::vector<std::string> all = ko_dump_test::connection_args(server);
  all.insert(all.end(), args.begin(), args.end());
  return all;
}

struct codec_case {
  const char *option;  // -Z's value
  const char *tool;    // the distribution's tool that reads it
  const char *suffix;
};
const codec_case codecs[] = {
    {"zstd", "zstd", ".zst"},           {"zstd:level=1,workers=2,long", "zstd", ".zst"},
    {"zstd:rsyncable", "zstd", ".zst"}, {"lz4", "lz4", ".lz4"},
    {"lz4:9", "lz4", ".lz4"},           {"gzip", "gzip", ".gz"},
    {"gzip:1", "gzip", ".gz"},
};

// The exit status of a shell command whose words are given already quoted where needed.
int shell(const std::string &command) {
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string quoted(const std::string &path) {
  return "'" + path + "'";
}

// What tool -dc makes of file; fails the test when the tool does.
std::string decompressed(const char *tool, const std::string &file, const temp_dir &scratch) {
  const std::string plain = scratch.path() + "/plain";
  EXPECT_EQ(
      shell(std::string(tool) + " -dc " + quoted(file) + " > " + quoted(plain) + " 2>/dev/null"), 0)
      << tool << " -dc " << file;
  return ko_test::read_file(plain);
}

bool tool_accepts(const char *tool, const std::string &file) {
  return shell(std::string(tool) + " -t " + quoted(file) + " > /dev/null 2>&1") == 0;
}

// Every codec and option set: the tools give back the plain dump, accept the file whole and
// reject it cut short anywhere we try (in the first frame, in the middle, in the last bytes).
TEST(CompressedOutput, TheToolsGiveBackThePlainDumpAndRejectItCut) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog(300)));
  ASSERT_TRUE(server.ok()) << server.error();
  const std::vector<std::vector<std::string>> option_sets = {
      {}, {"--skip-extended-insert"}, {"--xml"}, {"--compact"}};
  for (const std::vector<std::string> &options : option_sets) {
    std::vector<std::string> plain_args = {"--skip-dump-date", "db"};
    plain_args.insert(plain_args.begin(), options.begin(), options.end());
    const dump_run plain = ko_dump_test::run_korvodump(with_connection(server, plain_args));
    ASSERT_EQ(plain.status, 0) << plain.err;
    for (const codec_case &c : codecs) {
      const std::string what = std::string(c.option) + " " + (options.empty() ? "" : options[0]);
      temp_dir dir;
      const std::string file = dir.path() + "/dump.sql" + c.suffix;
      std::vector<std::string> args = {"-Z", c.option, "--result-file=" + file};
      args.insert(args.end(), plain_args.begin(), plain_args.end());
      const dump_run run = ko_dump_test::run_korvodump(with_connection(server, args));
      ASSERT_EQ(run.status, 0) << what << "\n" << run.err;
      EXPECT_EQ(run.err, plain.err) << what;
      EXPECT_EQ(decompressed(c.tool, file, dir), plain.out) << what;
      EXPECT_TRUE(tool_accepts(c.tool, file)) << what;
      const std::string bytes = ko_test::read_file(file);
      ASSERT_GT(bytes.size(), 40u) << what;
      for (const std::size_t length : {std::size_t{10}, bytes.size() / 2, bytes.size() - 1}) {
        const std::string cut = dir.path() + "/cut" + c.suffix;
        ko_test::write_file(cut, bytes.substr(0, length));
        EXPECT_FALSE(tool_accepts(c.tool, cut)) << what << " cut at " << length;
      }
    }
  }
}

// Standard output is compressed as a result file is; and -Z none is the plain dump itself.
TEST(CompressedOutput, StandardOutputAndNone) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog(20)));
  ASSERT_TRUE(server.ok()) << server.error();
  const dump_run plain =
      ko_dump_test::run_korvodump(with_connection(server, {"--skip-dump-date", "db"}));
  ASSERT_EQ(plain.status, 0) << plain.err;
  const dump_run none =
      ko_dump_test::run_korvodump(with_connection(server, {"-Znone", "--skip-dump-date", "db"}));
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, plain.out);
  for (const codec_case &c : codecs) {
    const dump_run run = ko_dump_test::run_korvodump(with_connection(
        server, {std::string("--output-compression=") + c.option, "--skip-dump-date", "db"}));
    ASSERT_EQ(run.status, 0) << c.option << "\n" << run.err;
    temp_dir dir;
    const std::string file = dir.path() + "/out" + c.suffix;
    ko_test::write_file(file, run.out);
    EXPECT_EQ(decompressed(c.tool, file, dir), plain.out) << c.option;
  }
}

// The multi-threaded format's bytes do not depend on how many workers make them: the table is
// large enough for several jobs at level 1.
TEST(CompressedOutput, TheBytesAreTheSameForAnyWorkerCount) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog(30000)));
  ASSERT_TRUE(server.ok()) << server.error();
  std::set<std::string> outputs;
  std::size_t size = 0;
  for (const char *workers : {"1", "2", "4", "8"}) {
    const dump_run run = ko_dump_test::run_korvodump(with_connection(
        server, {std::string("-Zzstd:level=1,workers=") + workers, "--skip-dump-date", "db"}));
    ASSERT_EQ(run.status, 0) << workers << "\n" << run.err;
    outputs.insert(run.out);
    size = run.out.size();
  }
  EXPECT_EQ(outputs.size(), 1u);
  EXPECT_GT(size, std::size_t{2} << 20) << "too small for several jobs";
}

// A mistake in -Z is status 1 with a message, before anything reaches the server.
TEST(CompressedOutput, OptionMistakesEndTheRunBeforeTheServerHearsAnything) {
  struct mistake_case {
    std::vector<std::string> args;
    const char *message;
  };
  const mistake_case cases[] = {
      {{"-Zbrotli"}, "unknown method 'brotli' (none, zstd, lz4 or gzip)"},
      {{"--output-compression=ZSTD"}, "unknown method 'ZSTD'"},
      {{"-Zzstd:0"}, "the level of zstd is a number from 1 to 19, not '0'"},
      {{"-Zzstd:20"}, "the level of zstd is a number from 1 to 19, not '20'"},
      {{"-Zlz4:13"}, "the level of lz4 is a number from 1 to 12, not '13'"},
      {{"-Zgzip:10"}, "the level of gzip is a number from 1 to 9, not '10'"},
      {{"-Zgzip:level=x"}, "the level of gzip is a number from 1 to 9, not 'x'"},
      {{"-Zgzip:level=6,long"}, "gzip has no setting 'long'"},
      {{"-Zlz4:workers=2"}, "lz4 has no setting 'workers'"},
      {{"-Zgzip:rsyncable"}, "gzip has no setting 'rsyncable'"},
      {{"-Zzstd:workers=0"}, "workers is a number from 1 to 64, not '0'"},
      {{"-Zzstd:workers=65"}, "workers is a number from 1 to 64, not '65'"},
      {{"-Zzstd:level=3,fast"}, "unknown setting 'fast'"},
      {{"-Zzstd:long=1"}, "unknown setting 'long=1'"},
      {{"-Zzstd:level=3,"}, "nothing after ','"},
      {{"-Zzstd:"}, "nothing after ':'"},
      {{"-Znone:1"}, "none takes no settings"},
      {{"-Zzstd", "--tab=/tmp"}, "--output-compression can't be used with --tab"},
  };
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog(1)));
  ASSERT_TRUE(server.ok()) << server.error();
  for (const mistake_case &c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("db");
    const dump_run run = ko_dump_test::run_korvodump(with_connection(server, args));
    EXPECT_EQ(run.status, 1) << c.args[0] << "\n" << run.err;
    EXPECT_TRUE(has(run.err, c.message)) << c.args[0] << "\n" << run.err;
    EXPECT_TRUE(run.out.empty()) << c.args[0];
  }
  EXPECT_TRUE(server.queries().empty());
}

// A write that fails under -Z (a file-size limit, as a full disk) is status 5 with the errno of
// the write, and yesterday's result file stays as it was, with no temporary file beside it.
TEST(CompressedOutput, AWriteErrorKeepsItsStatusAndThePreviousFile) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog(2000)));
  ASSERT_TRUE(server.ok()) << server.error();
  for (const codec_case &c : codecs) {
    temp_dir dir;
    const std::string file = dir.path() + "/dump.sql";
    const std::string yesterday = "-- yesterday's complete backup\n";
    ko_test::write_file(file, yesterday);
    ko_dump_test::child_setup setup;
    setup.file_size_limit = 20000;
    const dump_run run = ko_dump_test::run_korvodump_in(
        with_connection(server, {"-Z", c.option, "--result-file=" + file, "db"}), setup);
    EXPECT_EQ(run.status, 5) << c.option << "\n" << run.err;
    EXPECT_TRUE(has(run.err, "Got errno 27 on write")) << c.option << "\n" << run.err;
    EXPECT_TRUE(has(run.err, "the previous " + file + " was left unchanged")) << run.err;
    EXPECT_EQ(ko_test::read_file(file), yesterday) << c.option;
    EXPECT_EQ(ko_dump_test::files_in(dir.path()), std::set<std::string>{"dump.sql"}) << c.option;
  }
}

}  // namespace
