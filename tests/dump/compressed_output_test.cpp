// -Z, --output-compression: the compressed dump, read back by the distribution's own tools,
// holds exactly the plain dump; the tools accept it whole and reject it cut; its bytes do not
// depend on the number of zstd workers; a mistake in the option ends the run before anything is
// sent; a write error keeps its status and message and leaves the previous result file.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "client/compressed_output.h"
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

// A reader that went away: the same status and message as without -Z.
TEST(CompressedOutput, AClosedPipeKeepsItsStatus) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog(200)));
  ASSERT_TRUE(server.ok()) << server.error();
  for (const codec_case &c : codecs) {
    const dump_run run =
        ko_dump_test::run_korvodump(with_connection(server, {"-Z", c.option, "db"}), -1, true);
    EXPECT_EQ(run.status, 5) << c.option << "\n" << run.err;
    EXPECT_TRUE(has(run.err, "korvodump: Got errno 32 on write")) << c.option << "\n" << run.err;
  }
}

namespace {

// The layer driven directly, into a file: the pieces the writers' calls come in.
std::string compressed_in_process(const output_compression_settings &settings,
                                  const std::vector<std::string> &frames, std::size_t write_size) {
  temp_dir dir;
  const std::string path = dir.path() + "/out";
  FILE *inner = std::fopen(path.c_str(), "w");
  EXPECT_NE(inner, nullptr);
  if (inner == nullptr) return {};
  FILE *stream = start_compressed_output(inner, settings);
  for (const std::string &frame : frames) {
    for (std::size_t at = 0; at < frame.size(); at += write_size)
      std::fwrite(frame.data() + at, 1, std::min(write_size, frame.size() - at), stream);
    end_output_frame(stream);
  }
  FILE *back = finish_compressed_output(stream);
  EXPECT_EQ(back, inner);
  std::fclose(back);
  return ko_test::read_file(path);
}

// The zstd frames of bytes, each decompressed.
std::vector<std::string> zstd_frames(const std::string &bytes) {
  std::vector<std::string> frames;
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const std::size_t size = ZSTD_findFrameCompressedSize(rest.data(), rest.size());
    if (ZSTD_isError(size)) {
      ADD_FAILURE() << "not a zstd frame at " << bytes.size() - rest.size();
      break;
    }
    std::string plain(std::size_t{65} << 20, '\0');
    const std::size_t made = ZSTD_decompress(plain.data(), plain.size(), rest.data(), size);
    EXPECT_FALSE(ZSTD_isError(made));
    plain.resize(ZSTD_isError(made) ? 0 : made);
    frames.push_back(plain);
    rest.remove_prefix(size);
  }
  return frames;
}

}  // namespace

// Frames end where the dump says and every 64 MiB inside a table, and nowhere else: a point with
// nothing since the last makes no empty frame.
TEST(CompressedStream, FramesEndAtTheDumpsPointsAndEvery64MiB) {
  unsigned seed = 3;
  const std::string header = "-- header\n";
  const std::string table = noisy_text(seed, (std::size_t{65} << 20) + 10);
  const std::string footer = "-- footer\n";
  output_compression_settings settings;
  ASSERT_EQ(parse_output_compression("zstd:level=1,workers=2", settings), "");
  const std::vector<std::string> frames =
      zstd_frames(compressed_in_process(settings, {header, table, "", footer}, 7777));
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[0], header);
  EXPECT_EQ(frames[1], table.substr(0, std::size_t{64} << 20));
  EXPECT_EQ(frames[2], table.substr(std::size_t{64} << 20));
  EXPECT_EQ(frames[3], footer);
}

// The bytes out do not depend on the sizes of the writes that brought the bytes in.
TEST(CompressedStream, TheBytesDoNotDependOnTheWritesSizes) {
  unsigned seed = 5;
  const std::vector<std::string> frames = {
      "-- header\n", noisy_text(seed, 3 << 20) + std::string(1 << 20, 'x'), "-- footer\n"};
  for (const char *option : {"zstd:workers=3", "lz4", "gzip:1"}) {
    output_compression_settings settings;
    ASSERT_EQ(parse_output_compression(option, settings), "");
    const std::string reference = compressed_in_process(settings, frames, 1 << 30);
    for (const std::size_t write_size : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20})
      EXPECT_EQ(compressed_in_process(settings, frames, write_size), reference)
          << option << " in writes of " << write_size;
  }
}
