// Path names: directory and file parts, the canonical directory form with "~", "." and "..",
// home expansion, fn_format's flags and limits, the working-directory cache and absolute paths.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "kosys/init.h"
#include "kosys/paths.h"
#include "report_capture.h"

namespace {

// Fixes home_dir and the working-directory cache for one test and restores them afterwards.
class Paths : public testing::Test {
 protected:
  // The saved copy of curr_dir has to be taken before the fixed value goes in. The expected texts
  // in this fixture rest on these two settings: "~" stands for "/home/u/" and relative names start
  // at "/w/". Both are stored with their closing "/", the form in which the tests also expect the
  // cache to be filled.
  void SetUp() override {
    saved_home_ = home_dir;
    std::strcpy(saved_cwd_cache_, curr_dir);
    std::strcpy(home_dir_buff, "/home/u/");
    home_dir = home_dir_buff;
    std::strcpy(curr_dir, "/w/");
  }
  void TearDown() override {
    home_dir = saved_home_;
    std::strcpy(curr_dir, saved_cwd_cache_);
  }
  // Destination for the calls under test. The limit tests expect at most 511 characters in it,
  // which leaves one place for the terminating zero.
  char buffer[ko_fn_reflen];

 private:
  char *saved_home_ = nullptr;
  char saved_cwd_cache_[ko_fn_reflen];
};

struct path_case {
  const char *input;
  const char *expected;
};

// Each row is one rule of the canonical form. In "/a//b/./c/../d/" the doubled "/" collapses, "./"
// drops out and "c/../" cancels, leaving "/a/b/d/". For "~/../x/" the home directory has to be
// filled in first: "/home/u/" loses "u/" and gives "/home/x/". A "~" component further in discards
// what stands before it.
TEST_F(Paths, CleanupDirname) {
  const path_case cases[] = {
      {"/a//b/./c/../d/", "/a/b/d/"},
      {"../x/../y/", "../y/"},
      {"a/b/../../c/", "c/"},
      {"~/../x/", "/home/x/"},
      {"/a/~/b/", "~/b/"},
      {"../../x/", "../../x/"},
      {"./../y/", "/y/"},                  // "." is the working directory /w/
      {"~nosuch/../z/", "~nosuch/../z/"},  // a ~user component is never removed
      {"/a/b/..", "/a/b/.."},              // no "/" after the ".." yet
      {"/a/.", "/a/."},
      {"/../", "/../"},
      {"", ""},
      {"//", "/"},
  };
  for (const auto &c : cases) {
    // The returned length is checked against the text as well, so a result cut or extended after
    // counting would show up.
    const std::size_t length = cleanup_dirname(buffer, c.input);
    EXPECT_STREQ(buffer, c.expected) << c.input;
    EXPECT_EQ(length, std::strlen(c.expected)) << c.input;
  }
}

// Without a home directory there is nothing to put in place of "~", so the ".." has no component
// to cancel and the name comes back unchanged.
TEST_F(Paths, CleanupWithUnknownHomeKeepsTilde) {
  home_dir = nullptr;
  cleanup_dirname(buffer, "~/../x/");
  EXPECT_STREQ(buffer, "~/../x/");
}

// home_dir still points at home_dir_buff, so this copy changes the home directory itself. Going up
// from "/" finds no component to remove; the search backwards for the previous "/" must stop at
// the start of the text.
TEST_F(Paths, CleanupOfRootHomeStaysInsideTheBuffer) {
  std::strcpy(home_dir_buff, "/");
  cleanup_dirname(buffer, "~/../x/");
  EXPECT_STREQ(buffer, "/x/");
}

TEST_F(Paths, OverLongNamesAreCutToTheBuffer) {
  // The name is 702 characters long: a "/", 700 letters and a closing "/". The calls below have to
  // cut it to 511.
  const std::string long_dir = "/" + std::string(700, 'd') + "/";
  EXPECT_EQ(cleanup_dirname(buffer, long_dir.c_str()), 511u);
  EXPECT_EQ(normalize_dirname(buffer, long_dir.c_str()), 511u);
  EXPECT_EQ(unpack_dirname(buffer, ("~" + long_dir).c_str()), 511u);
  EXPECT_EQ(std::strlen(buffer), 511u);
  EXPECT_EQ(system_filename(buffer, long_dir.c_str()), 511u);
  // convert_dirname returns a pointer to the end of what it wrote, so the difference from the
  // start is the length.
  char *end = convert_dirname(buffer, long_dir.c_str(), nullptr);
  EXPECT_EQ(end - buffer, 511);
  // Even a cut directory ends in "/": the last usable place goes to the separator, not to another
  // letter of the name.
  EXPECT_EQ(buffer[510], '/');
  intern_filename(buffer, long_dir.c_str());
  EXPECT_EQ(std::strlen(buffer), 511u);
  ko_load_path(buffer, long_dir.c_str(), nullptr);
  EXPECT_EQ(std::strlen(buffer), 511u);
  // Packing may shorten a name, so just the upper bound is checked here.
  pack_dirname(buffer, long_dir.c_str());
  EXPECT_LE(std::strlen(buffer), 511u);
}

TEST_F(Paths, PartsAndExtensions) {
  std::size_t length = 0;
  // The directory part reaches through the last "/", so "/a/b/" counts 5, and a name without "/"
  // has a directory part of length 0.
  EXPECT_EQ(dirname_length("/a/b/c.txt"), 5u);
  EXPECT_EQ(dirname_length("c.txt"), 0u);
  EXPECT_EQ(dirname_part(buffer, "/a/b/c.txt", &length), 5u);
  EXPECT_STREQ(buffer, "/a/b/");
  EXPECT_EQ(length, 5u);

  // The result points at the end of "/out/", so stepping back 5 characters reaches its start.
  EXPECT_STREQ(convert_dirname(buffer, "/out", nullptr) - 5, "/out/");
  // An empty directory gets no "/" appended, as that would turn "no directory" into the root.
  EXPECT_STREQ(convert_dirname(buffer, "", nullptr), "");
  const char *source = "/a/bcd";
  // The third argument ends the source early: the first 4 characters are "/a/b", and the missing
  // "/" is then added.
  convert_dirname(buffer, source, source + 4);
  EXPECT_STREQ(buffer, "/a/b/");

  // The extension is looked for after the last "/", so the dot in "b.c" does not count. It starts
  // at the first dot of the file name, which gives ".tar.gz" and makes ".ko.cnf" an extension as a
  // whole.
  EXPECT_STREQ(fn_ext("a/b.c/d"), "");
  EXPECT_STREQ(fn_ext("x.tar.gz"), ".tar.gz");
  EXPECT_STREQ(fn_ext("/home/u/.ko.cnf"), ".ko.cnf");
  // Only the spaces at the end are left out; the one inside "a b" counts.
  EXPECT_EQ(strlength("a b  "), 3u);
  EXPECT_EQ(strlength("   "), 0u);
  EXPECT_TRUE(has_path("a/b"));
  EXPECT_FALSE(has_path("ab"));
}

// A name starting with "~/" counts as absolute only while the home directory is known, which the
// last check shows by clearing it. "~u/x" is not taken as absolute.
TEST_F(Paths, HardPaths) {
  EXPECT_TRUE(test_if_hard_path("/x"));
  EXPECT_TRUE(test_if_hard_path("~/x"));
  EXPECT_FALSE(test_if_hard_path("x"));
  EXPECT_FALSE(test_if_hard_path("~u/x"));
  home_dir = nullptr;
  EXPECT_FALSE(test_if_hard_path("~/x"));
}

TEST_F(Paths, InternNormalizeUnpack) {
  std::strcpy(buffer, "a//b/c.txt");
  EXPECT_STREQ(intern_filename(buffer, buffer), "a//b/c.txt");  // the directory keeps its text
  EXPECT_EQ(normalize_dirname(buffer, "/x/y"), 5u);
  EXPECT_STREQ(buffer, "/x/y/");
  EXPECT_EQ(normalize_dirname(buffer, ""), 0u);
  EXPECT_STREQ(buffer, "");

  unpack_dirname(buffer, "~/x");
  EXPECT_STREQ(buffer, "/home/u/x/");
  unpack_dirname(buffer, "~");
  EXPECT_STREQ(buffer, "/home/u/");
  // A user that cannot be looked up leaves the text as it is, apart from the closing "/".
  unpack_dirname(buffer, "~nosuchuser_korvo/x");
  EXPECT_STREQ(buffer, "~nosuchuser_korvo/x/");
  // The home of root differs between systems, so the check is merely that the "~" has been
  // replaced.
  unpack_dirname(buffer, "~root/x");
  EXPECT_EQ(std::string(buffer).find('~'), std::string::npos) << buffer;

  // The return value is the length of the expanded directory "/home/u/", which is 8, not the 14
  // characters of the whole name.
  EXPECT_EQ(unpack_filename(buffer, "~/ko.cnf"), 8u);
  EXPECT_STREQ(buffer, "/home/u/ko.cnf");
}

// Packing replaces the home directory by "~/" and strips the working directory. The working
// directory itself becomes "./", since stripping it would leave an empty name. Relative names are
// still cleaned up.
TEST_F(Paths, PackDirname) {
  pack_dirname(buffer, "/home/u/x/");
  EXPECT_STREQ(buffer, "~/x/");
  pack_dirname(buffer, "/w/sub/");
  EXPECT_STREQ(buffer, "sub/");
  pack_dirname(buffer, "/w/");
  EXPECT_STREQ(buffer, "./");
  pack_dirname(buffer, "rel/../other/");
  EXPECT_STREQ(buffer, "other/");
}

// The members name, dir, ext and flags go to fn_format in this order; why is printed when a row
// fails.
struct format_case {
  const char *why;
  const char *name;
  const char *dir;
  const char *ext;
  unsigned flags;
  const char *expected;
};

TEST_F(Paths, FnFormat) {
  const format_case cases[] = {
      {"tab-mode file", "t1", "/out", ".sql", fmt_unpack, "/out/t1.sql"},
      {"an extension present is kept", "t1.txt", "/out", ".sql", 0, "/out/t1.txt"},
      {"replace the extension", "t1.txt", "/out", ".sql", fmt_replace_ext, "/out/t1.sql"},
      {"append even with a dot", "t1.txt", "/out", ".sql", fmt_append_ext, "/out/t1.txt.sql"},
      {"the name's own directory wins", "/in/t1", "/out", ".sql", 0, "/in/t1.sql"},
      {"unless replaced", "/in/t1", "/out", ".sql", fmt_replace_dir, "/out/t1.sql"},
      {"relative directory goes under the given one", "sub/t1", "/out", "", fmt_relative_path,
       "/out/sub/t1"},
      {"trailing spaces are dropped", "t1  ", "/out/", ".sql", 0, "/out/t1.sql"},
      {"home expansion", "t1", "~/dump", ".sql", fmt_unpack, "/home/u/dump/t1.sql"},
      {"empty directory", "t1", "", ".txt", 0, "t1.txt"},
  };
  for (const auto &c : cases) {
    EXPECT_STREQ(fn_format(buffer, c.name, c.dir, c.ext, c.flags), c.expected) << c.why;
  }
  // Name and destination are the same memory here, so fn_format must keep the name before it
  // writes the directory over it.
  std::strcpy(buffer, "t9");
  EXPECT_STREQ(fn_format(buffer, buffer, "/out", ".sql", 0),
               "/out/t9.sql");  // name in the destination
}

TEST_F(Paths, FnFormatLimits) {
  const std::string long_file(256, 'f');
  // A file name of 256 characters is over the limit. With fmt_safe_path the call returns null;
  // without it the name is handed back unformatted.
  EXPECT_EQ(fn_format(buffer, long_file.c_str(), "/out", ".sql", fmt_safe_path), nullptr);
  fn_format(buffer, long_file.c_str(), "/out", ".sql", 0);
  EXPECT_EQ(std::string(buffer), long_file);  // the name as passed in

  // Directory, name and extension together must stay below 512 characters, extension included.
  const std::string dir = "/" + std::string(500, 'd');
  // The directory has 501 characters and gets a "/", so 502 + 8 + 4 = 514, over the 511 that fit.
  const std::string name(8, 'n');
  EXPECT_EQ(fn_format(buffer, name.c_str(), dir.c_str(), ".sql", fmt_safe_path), nullptr);
  fn_format(buffer, name.c_str(), dir.c_str(), ".sql", 0);
  EXPECT_EQ(std::string(buffer), name);
  const std::string fits_dir = "/" + std::string(498, 'd');  // 500 with the "/", + 7 + 4 = 511
  EXPECT_NE(fn_format(buffer, "nnnnnnn", fits_dir.c_str(), ".sql", fmt_safe_path), nullptr);
  EXPECT_EQ(std::strlen(buffer), 511u);

  // The fallback that hands back the plain name must respect the buffer too: 900 characters come
  // out as 511.
  const std::string huge_name(900, 'h');
  fn_format(buffer, huge_name.c_str(), "/out", ".sql", 0);
  EXPECT_EQ(std::strlen(buffer), 511u);
}

TEST_F(Paths, FnFormatResolvesLinksAndRealPaths) {
  temp_dir dir;
  const std::string target = dir.file("target.sql");
  {
    // The target must exist, because realpath below fails on a missing file.
    FILE *f = std::fopen(target.c_str(), "w");
    std::fclose(f);
  }
  ASSERT_EQ(symlink(target.c_str(), dir.file("link.sql").c_str()), 0);
  fn_format(buffer, "link", dir.path().c_str(), ".sql", fmt_resolve_symlinks);
  EXPECT_EQ(std::string(buffer), target);
  // The expected text comes from realpath and not from target, since the temporary directory may
  // itself be reached through a link.
  char real[ko_fn_reflen];
  ASSERT_NE(realpath(target.c_str(), real), nullptr);
  fn_format(buffer, "link", dir.path().c_str(), ".sql", fmt_real_path);
  EXPECT_STREQ(buffer, real);
}

TEST_F(Paths, WorkingDirectoryCache) {
  char small[4];
  EXPECT_EQ(ko_getwd(small, 0, 0), -1);
  EXPECT_EQ(ko_getwd(buffer, sizeof buffer, 0), 0);
  EXPECT_STREQ(buffer, "/w/");  // served from the cache
  // An empty curr_dir means that nothing is cached, so a later call with enough room has to ask
  // the system and fill the cache again.
  curr_dir[0] = '\0';
  EXPECT_EQ(ko_getwd(small, 1, 0), -1);  // without asking the system

  char real_cwd[ko_fn_reflen];
  ASSERT_NE(getcwd(real_cwd, sizeof real_cwd), nullptr);
  EXPECT_EQ(ko_getwd(buffer, sizeof buffer, 0), 0);
  // The cached form ends in "/". The root already does, so nothing is added there.
  EXPECT_EQ(std::string(buffer), std::string(real_cwd) + (std::strcmp(real_cwd, "/") ? "/" : ""));
  EXPECT_STREQ(curr_dir, buffer);

  report_capture capture;
  curr_dir[0] = '\0';
  EXPECT_EQ(ko_getwd(small, 3, kof_report), -1);  // room for one character only
  EXPECT_EQ(capture.last().number, static_cast<unsigned>(gerr_getcwd));

  temp_dir dir;
  ASSERT_EQ(ko_setwd(dir.path().c_str(), kof_report), 0);
  EXPECT_EQ(std::string(curr_dir), dir.path() + "/");
  EXPECT_NE(ko_setwd(dir.file("none").c_str(), kof_report), 0);
  EXPECT_EQ(capture.last().text, "Can't change dir to '" + dir.file("none") + "' (Errcode: 2)");
  // The process must leave the temporary directory before dir is destroyed at the end of the test,
  // and later tests expect the old working directory.
  ASSERT_EQ(ko_setwd(real_cwd, 0), 0);
}

// "./" and "../" are taken from the working directory even when a prefix is given, while a plain
// name goes under the prefix if there is one. Joining does not clean up, so "/w/../t" keeps its
// "..". Absolute and "~/" names pass through.
TEST_F(Paths, LoadPath) {
  EXPECT_STREQ(ko_load_path(buffer, "./t", nullptr), "/w/t");
  EXPECT_STREQ(ko_load_path(buffer, "t", "/p/"), "/p/t");
  EXPECT_STREQ(ko_load_path(buffer, "t", nullptr), "/w/t");
  EXPECT_STREQ(ko_load_path(buffer, "../t", "/p/"), "/w/../t");
  EXPECT_STREQ(ko_load_path(buffer, "/abs/t", "/p/"), "/abs/t");
  EXPECT_STREQ(ko_load_path(buffer, "~/t", "/p/"), "~/t");
}

}  // namespace

namespace {

// For absolute names whose ".." never climbs above the root, the canonical form is exactly the
// lexical normalisation of the standard library, with one trailing "/".
TEST_F(Paths, CleanupMatchesLexicalNormalisation) {
  // The fixed seed gives the same names on each run, so a failure can be repeated.
  std::mt19937 random(3);
  const char *components[] = {"a", "bc", ".", "..", "", "d.e"};
  for (int round = 0; round < 5000; ++round) {
    std::string input = "/";
    int depth = 0;
    const int count = static_cast<int>(random() % 8);
    for (int i = 0; i < count; ++i) {
      std::string component = components[random() % 6];
      if (component == "..") {
        // Dropping a ".." at depth 0 keeps the name from climbing above the root, where
        // cleanup_dirname keeps the ".." ("/../" stays "/../") but the standard library removes
        // it.
        if (depth == 0) continue;
        --depth;
      } else if (!component.empty() && component != ".") {
        ++depth;
      }
      // An empty component adds a bare "/", which is how doubled separators get into the input.
      // With at most 7 components of up to 3 letters the name stays under 30 characters, far from
      // the buffer's limit.
      input += component + "/";
    }
    // The standard library keeps a leading "//" as a root name; collapse doubled "/" first.
    std::string single_slashes;
    for (char c : input)
      if (c != '/' || single_slashes.empty() || single_slashes.back() != '/') single_slashes += c;
    std::string expected = std::filesystem::path(single_slashes).lexically_normal().string();
    if (expected.back() != '/') expected += '/';
    cleanup_dirname(buffer, input.c_str());
    ASSERT_EQ(std::string(buffer), expected) << input;
  }
}

}  // namespace
