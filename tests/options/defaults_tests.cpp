// Option files: line syntax (comments, quotes, escapes), group matching with suffixes, includes
// with their order and depth limit, the leading --no-defaults/--defaults-file/--print-defaults
// arguments, the directory list and the errors. Every test reads files from its own temporary
// directory through --defaults-file or an explicit directory list, never the system's.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "kosys/defaults.h"
#include "kosys/init.h"
#include "tests/support/argv.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace {

// Feeds small option files to the defaults code and checks the arguments it produces, its result
// and its exact messages. Most tests go through load, which runs ko_load_defaults over a whole
// command line; search runs only the file search over a given directory list, and both return the
// same loaded record. The code under test keeps its choices in global variables and reads the
// environment, so the fixture resets both around the tests. Printing the defaults ends the
// process, so those tests run it in a forked child and compare what it wrote.
const char *dump_groups[] = {"korvodump", "client", nullptr};

class OptionFiles : public ::testing::Test {
 protected:
  // A group suffix, home directory or file choice left in the environment or the globals would
  // change which files and groups are read. If the scratch directory is missing, the fatal
  // assertion keeps the test body from running.
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    dir_ = scratch_.path();
    unsetenv("KORVO_GROUP_SUFFIX");
    unsetenv("KORVO_HOME");
    ko_defaults_file = nullptr;
    ko_defaults_extra_file = nullptr;
    ko_defaults_group_suffix = nullptr;
  }
  // Clears the file choices again, since a test may leave one set, as the directory list test does
  // with the extra file.
  void TearDown() override {
    ko_defaults_file = nullptr;
    ko_defaults_extra_file = nullptr;
    ko_defaults_group_suffix = nullptr;
  }

  // Replaces an existing file of the same name, which the malformed-file loop relies on. Binary
  // mode keeps the bytes exactly as given.
  std::string write(const std::string &name, const std::string &text, mode_t mode = 0644) {
    const std::string file = dir_ + "/" + name;
    std::ofstream(file, std::ios::binary) << text;
    // The mode is set explicitly because the umask would strip bits at creation, and the 0666 file
    // would then not be world-writable.
    chmod(file.c_str(), mode);
    return file;
  }
  std::string make_dir(const std::string &name) {
    const std::string sub = dir_ + "/" + name;
    mkdir(sub.c_str(), 0755);
    return sub;
  }

  struct loaded {
    // 0 when loading succeeded, 1 when it ended in the fatal error.
    int result;
    std::vector<std::string> args;  // after the program name
    std::string err;
  };

  // ko_load_defaults over "prog <args>".
  loaded load(std::vector<std::string> args) {
    args.insert(args.begin(), "prog");
    // The pointers lead into the strings of args, which therefore must not change or go away until
    // the call is over.
    std::vector<char *> pointers = ko_test::argv_of(args);
    int argc = static_cast<int>(args.size());
    char **argv = pointers.data();
    testing::internal::CaptureStderr();
    const int result = ko_load_defaults("ko", dump_groups, &argc, &argv, nullptr);
    loaded out{result, {}, testing::internal::GetCapturedStderr()};
    EXPECT_STREQ("prog", argv[0]);
    // The arguments are copied into strings before free_defaults releases the array they came
    // from.
    for (int i = 1; i < argc; ++i) out.args.emplace_back(argv[i]);
    // Callees may walk argv up to its null pointer, so the resulting array has to keep that end
    // mark at argc.
    EXPECT_EQ(nullptr, argv[argc]);
    free_defaults(argv);
    return out;
  }
  // The option goes in front of the rest because it counts only as a leading argument.
  loaded load_file(const std::string &file, std::vector<std::string> rest = {}) {
    rest.insert(rest.begin(), "--defaults-file=" + file);
    return load(rest);
  }

  // The search alone over an explicit directory list, with the standard handler.
  loaded search(std::vector<std::string> directories, std::vector<std::string> args = {}) {
    alloc_root_arena arena;
    init_alloc_root(&arena, 512, 0);
    // Collects one char pointer for each option the handler accepts. Command-line arguments are
    // not added, so the args returned by search hold options from files only.
    dynamic_array collected;
    init_dynamic_array(&collected, sizeof(char *), 8, 8);
    // The count 2 covers the two group names without the closing null pointer.
    typelib wanted{2, "defaults", dump_groups, nullptr};
    defaults_context context{&arena, &collected, &wanted};
    std::vector<const char *> dirs;
    for (const std::string &d : directories) dirs.push_back(d.c_str());
    // The directory list has no count; the null pointer marks its end.
    dirs.push_back(nullptr);
    args.insert(args.begin(), "prog");
    std::vector<char *> pointers = ko_test::argv_of(args);
    int argc = static_cast<int>(args.size());
    char **argv = pointers.data();
    unsigned used = 0;
    testing::internal::CaptureStderr();
    const int result = ko_search_option_files("ko", &argc, &argv, &used, handle_default_option,
                                              &context, dirs.data());
    loaded out{result, {}, testing::internal::GetCapturedStderr()};
    for (std::uint32_t i = 0; i < collected.count; ++i) {
      // Each text is copied here because the array and the arena are released just below.
      out.args.emplace_back(*static_cast<char **>(dynamic_element(&collected, i)));
    }
    delete_dynamic(&collected);
    free_root(&arena, 0);
    return out;
  }

  ko_test::temp_dir scratch_{"ko_defaults"};
  std::string dir_;
};

using strings = std::vector<std::string>;

TEST_F(OptionFiles, LineSyntaxQuotesCommentsAndEscapes) {
  // Unquoted text ends at a #, so socket=a#b gives a, while quotes keep it and host stays a#b. In
  // the path line a doubled backslash becomes one, \s a space, and the unknown \q keeps its
  // backslash. The lone backslash after abc is kept and does not join the next line. [Client]
  // counts as client, as group names match in any case.
  const std::string file = write("ko.cnf",
                                 "# leading comment\n"
                                 "; another comment\n"
                                 "\n"
                                 "[client]\n"
                                 "port = 3307 # the usual port\n"
                                 "   quick   \n"
                                 "host='a#b'\n"
                                 "socket=a#b\n"
                                 "user=\"it's\"\n"
                                 "path=c:\\\\dir\\sname\\q\n"
                                 "tabs=a\\tb\\nc\n"
                                 "esc=\"with \\\" quote # kept\"\n"
                                 "empty=\n"
                                 "trail=abc\\\n"
                                 "spaced = '  in  '  \n"
                                 "[Client]\n"
                                 "compress\n"
                                 "[other]\n"
                                 "not_wanted=1\n"
                                 "[korvodump]\n"
                                 "single_transaction\n");
  const loaded r = load_file(file, {"--host=cmd", "db"});
  ASSERT_EQ(0, r.result) << r.err;
  // File options come in file order and ahead of the command line, so an option parser that lets
  // the last value win prefers what the user typed.
  EXPECT_EQ((strings{"--port=3307", "--quick", "--host=a#b", "--socket=a", "--user=it's",
                     "--path=c:\\dir name\\q", "--tabs=a\tb\nc", "--esc=with \" quote # kept",
                     "--empty=", "--trail=abc\\", "--spaced=  in  ", "--compress",
                     "--single_transaction", "--host=cmd", "db"}),
            r.args);
  EXPECT_EQ("", r.err);
}

TEST_F(OptionFiles, GroupSuffixFromArgumentOrEnvironment) {
  // A suffix adds groups and does not replace the plain ones. With _test both [client] and
  // [client_test] are read; with _x the plain [client] is read along with [korvodump_x].
  const std::string file = write("ko.cnf",
                                 "[client]\nuser=plain\n[client_test]\nuser=suffixed\n"
                                 "[korvodump_x]\nport=1\n");
  setenv("KORVO_GROUP_SUFFIX", "_test", 1);
  loaded r = load_file(file);
  EXPECT_EQ((strings{"--user=plain", "--user=suffixed"}), r.args);
  // Removed so that the second load gets its suffix from the argument alone.
  unsetenv("KORVO_GROUP_SUFFIX");

  r = load({"--defaults-file=" + file, "--defaults-group-suffix=_x"});
  EXPECT_EQ((strings{"--user=plain", "--port=1"}), r.args);
}

TEST_F(OptionFiles, IncludesInOrderWithExtensionRule) {
  const std::string conf_d = make_dir("conf.d");
  // b.cnf is written before a.cnf, yet a is expected first: directory entries are read in name
  // order.
  write("conf.d/b.cnf", "[client]\nfrom=b\n");
  write("conf.d/a.cnf", "[client]\nfrom=a\n");
  // Left out although its name ends in .cnf, because the extension is taken from the first dot and
  // is then .old.cnf.
  write("conf.d/x.old.cnf", "[client]\nfrom=old\n");
  write("conf.d/c.txt", "[client]\nfrom=txt\n");
  const std::string inc = write("inc.cnf", "[client]\nfrom=inc\n");
  // The missing !include target is passed over without an error. The last line, from=end, still
  // belongs to [client], so included files do not disturb the current group of the file that
  // includes them.
  const std::string file =
      write("ko.cnf", "[client]\nfrom=main\n!include " + inc + "\n!include " + dir_ +
                          "/missing.cnf\n" + "!includedir   " + conf_d + "  \nfrom=end\n");
  const loaded r = load_file(file);
  ASSERT_EQ(0, r.result) << r.err;
  EXPECT_EQ((strings{"--from=main", "--from=inc", "--from=a", "--from=b", "--from=end"}), r.args);
}

TEST_F(OptionFiles, SelfIncludeStopsAtDepthTenWithOneWarning) {
  const std::string path = dir_ + "/self.cnf";
  // The option stands after the include, so each level adds its x=1 only once the deeper levels
  // have returned. Eleven reads give eleven arguments, and only the deepest one meets the limit
  // and warns.
  write("self.cnf", "[client]\n!include " + path + "\nx=1\n");
  const loaded r = load_file(path);
  ASSERT_EQ(0, r.result);
  EXPECT_EQ(11u, r.args.size()) << "read at depths 0 to 10";
  EXPECT_EQ("Warning: skipping '!include " + path +
                "' directive as maximum includerecursion level was reached in file " + path +
                " at line 2\n",
            r.err);
}

// An empty message marks a case in which only the fatal line is looked for and other text may come
// before it.
struct broken_case {
  std::string text;
  std::string message;  // before the fatal line
};

TEST_F(OptionFiles, MalformedFilesAreFatalWithTheirMessage) {
  // With the 5 characters of user= the line has 5005 bytes before its newline, well over the 4095
  // that one line may hold.
  const std::string long_line = "[client]\nuser=" + std::string(5000, 'u') + "\n";
  const broken_case cases[] = {
      {"[client\nx=1\n", "error: Wrong group definition in config file: %s at line 1\n"},
      {"x=1\n", "error: Found option without preceding group in config file: %s at line: 1\n"},
      {"[client]\n!include    \n",
       "error: Wrong '!include' directive in config file: %s at line 2\n"},
      {"[client]\n!includedir " + dir_ + "/no_such_dir\n", ""},
      {long_line, "error: Line too long in config file: %s at line 2\n"},
  };
  // "u=", 4092 bytes and the newline fill the 4095 bytes of a line exactly: still one line.
  const std::string longest = write("longest.cnf", "[client]\nu=" + std::string(4092, 'v') + "\n");
  const loaded whole = load_file(longest);
  EXPECT_EQ(0, whole.result) << whole.err;
  EXPECT_EQ(strings{"--u=" + std::string(4092, 'v')}, whole.args);
  for (const broken_case &c : cases) {
    const std::string file = write("broken.cnf", c.text);
    const loaded r = load_file(file);
    EXPECT_EQ(1, r.result) << c.text.substr(0, 40);
    std::string expected = c.message;
    if (const std::size_t at = expected.find("%s"); at != std::string::npos) {
      // The message quotes the path of the file, which is known only once the file has been
      // written.
      expected.replace(at, 2, file);
    }
    expected += "Fatal error in defaults handling. Program aborted\n";
    if (c.message.empty()) {
      EXPECT_NE(std::string::npos, r.err.find("Fatal error in defaults handling")) << r.err;
    } else {
      EXPECT_EQ(expected, r.err);
    }
    // An overlong line must be rejected whole; reading it in chunks would leave parts of the value
    // among the arguments.
    for (const std::string &arg : r.args)
      EXPECT_EQ(std::string::npos, arg.find("uuuu")) << "no pieces";
  }
}

TEST_F(OptionFiles, WorldWritableFileIsSkippedWithAWarning) {
  // The write bit for others is what gets the file ignored. That is a warning and not a failure,
  // so the result stays 0 and no option is taken.
  const std::string file = write("open.cnf", "[client]\nuser=evil\n", 0666);
  const loaded r = load_file(file);
  EXPECT_EQ(0, r.result);
  EXPECT_TRUE(r.args.empty());
  EXPECT_EQ("Warning: World-writable config file '" + file + "' is ignored\n", r.err);
}

TEST_F(OptionFiles, LeadingArguments) {
  // The option itself is consumed and does not show up among the remaining arguments.
  loaded r = load({"--no-defaults", "--host=x", "db"});
  EXPECT_EQ(0, r.result);
  EXPECT_EQ((strings{"--host=x", "db"}), r.args);

  // A file named on the command line is required, so its absence is fatal, unlike that of an
  // !include target.
  r = load({"--defaults-file=" + dir_ + "/absent.cnf"});
  EXPECT_EQ(1, r.result);
  EXPECT_EQ("Could not open required defaults file: " + dir_ +
                "/absent.cnf\nFatal error in defaults handling. Program aborted\n",
            r.err);

  // Only leading arguments count; later ones are left for the option parser.
  const std::string file = write("ko.cnf", "[client]\nuser=u\n");
  // --verbose comes first, so the file option is passed through untouched and the file is not
  // read: no --user=u appears.
  r = load({"--verbose", "--defaults-file=" + file});
  EXPECT_EQ((strings{"--verbose", "--defaults-file=" + file}), r.args);
}

TEST_F(OptionFiles, DirectoriesInOrderWithExtraFileAndHome) {
  const std::string home = make_dir("home");
  const std::string korvo_home = make_dir("korvohome");
  write("korvohome/ko.cnf", "[client]\nfrom=korvo_home\n");
  const std::string extra = write("extra.cnf", "[client]\nfrom=extra\n");
  write("home/.ko.cnf", "[korvodump]\nfrom=home\n");
  // The home directory is a global pointer. It is aimed at its buffer, filled with the test's own
  // path, and put back before any assertion can leave the test.
  char *saved_home = home_dir;
  home_dir = std::strcpy(home_dir_buff, home.c_str());
  // The empty entry marks the place of the extra file, here between the two directories. In ~/ the
  // file name gets a leading dot, so .ko.cnf is read there.
  const loaded r = search({korvo_home + "/", "", "~/"}, {"--defaults-extra-file=" + extra});
  home_dir = saved_home;
  ASSERT_EQ(0, r.result) << r.err;
  EXPECT_EQ((strings{"--from=korvo_home", "--from=extra", "--from=home"}), r.args);

  const loaded missing = search({"", "~/"}, {"--defaults-extra-file=" + dir_ + "/nope.cnf"});
  EXPECT_EQ(1, missing.result);
  EXPECT_EQ("Could not open required defaults file: " + dir_ +
                "/nope.cnf\nFatal error in defaults handling. Program aborted\n",
            missing.err);
}

// The directory names live in the arena, so they are copied out before it is freed. A null list
// gives an empty result.
strings directory_list() {
  alloc_root_arena arena;
  init_alloc_root(&arena, 512, 0);
  strings out;
  const char **dirs = init_default_directories(&arena);
  for (const char **d = dirs; d != nullptr && *d != nullptr; ++d) out.emplace_back(*d);
  free_root(&arena, 0);
  return out;
}

TEST_F(OptionFiles, DirectoryListAndItsPrintedForm) {
  EXPECT_EQ((strings{"/etc/", "/etc/korvo/", "/usr/local/korvo/etc/", "", "~/"}), directory_list());
  // /etc gets its closing slash and then equals the first entry. It is kept once, in the place of
  // KORVO_HOME just before the empty entry.
  setenv("KORVO_HOME", "/etc", 1);
  EXPECT_EQ((strings{"/etc/korvo/", "/usr/local/korvo/etc/", "/etc/", "", "~/"}), directory_list())
      << "a repeated entry moves to the later place";
  setenv("KORVO_HOME", "/opt/korvo", 1);
  EXPECT_EQ((strings{"/etc/", "/etc/korvo/", "/usr/local/korvo/etc/", "/opt/korvo/", "", "~/"}),
            directory_list());
  unsetenv("KORVO_HOME");

  // Printed in the place of the empty entry, as its full path and without ko.cnf added.
  ko_defaults_extra_file = "/x/extra.cnf";
  testing::internal::CaptureStdout();
  ko_print_default_files("ko");
  EXPECT_EQ(
      "\nDefault options are read from the following files in the given order:\n"
      "/etc/ko.cnf /etc/korvo/ko.cnf /usr/local/korvo/etc/ko.cnf /x/extra.cnf ~/.ko.cnf \n",
      testing::internal::GetCapturedStdout());
}

// --print-defaults ends the process; run it in a child and read its standard output.
std::string print_defaults_output(const std::vector<std::string> &args, int *status) {
  const ko_test::temp_dir scratch("ko_print");
  // Returns without touching *status, so callers set it to -1 beforehand and a missing directory
  // does not look like exit code 0.
  if (!scratch.ok()) return "";
  const std::string out = scratch.file("out.txt");
  // The child must never return into the test runner. It leaves with 99 if its output cannot be
  // redirected and with 98 if the load comes back at all, so neither is mistaken for the expected
  // 0. _Exit skips the exit handlers and buffers inherited from the parent.
  const pid_t child = fork();
  if (child == 0) {
    if (std::freopen(out.c_str(), "w", stdout) == nullptr) std::_Exit(99);
    std::vector<std::string> copy = args;
    std::vector<char *> pointers = ko_test::argv_of(copy);
    int argc = static_cast<int>(copy.size());
    char **argv = pointers.data();
    static_cast<void>(ko_load_defaults("ko", dump_groups, &argc, &argv, nullptr));  // exits inside
    std::_Exit(98);
  }
  int wait_status = 0;
  // Waiting first makes sure that the child has finished writing before the file is read. A child
  // that did not exit normally gives -1.
  waitpid(child, &wait_status, 0);
  *status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return ko_test::read_file(out);
}

TEST_F(OptionFiles, PrintDefaultsListsArgumentsWithThePasswordMasked) {
  const std::string file = write("ko.cnf", "[client]\npassword=topsecret\nport=1\n");
  int status = -1;
  const std::string out = print_defaults_output(
      {"prog", "--defaults-file=" + file, "--print-defaults", "--user=u"}, &status);
  EXPECT_EQ(0, status);
  // Each argument is followed by a space, the last one too, so a space stands before the newline.
  EXPECT_EQ(
      "prog would have been started with the following arguments:\n"
      "--password=***** --port=1 --user=u \n",
      out);
}

// Every spelling that sets the password, from a file or from the command line after
// --print-defaults, is shown masked; texts that only look alike are shown as given.
TEST_F(OptionFiles, PrintDefaultsMasksEveryFormThatSetsThePassword) {
  struct mask_case {
    const char *given;  // a file line when it has no leading dash, else an argument
    const char *shown;
  };
  // Shortened names count as the password down to --p, also behind loose- prefixes and the
  // set-variable forms. In -vpsecret12 the p follows another short option, and only the text after
  // it is hidden. -p and --password carry no value, so nothing is masked, and --passwords is
  // longer than the option name and does not match.
  const mask_case cases[] = {
      {"password=s1", "--password=*****"},
      {"pass=s2", "--pass=*****"},
      {"pa=s3", "--pa=*****"},
      {"loose-pass=s4", "--loose-pass=*****"},
      {"loose_password=s5", "--loose_password=*****"},
      {"set-variable=password=s6", "--set-variable=password=*****"},
      {"--p=s7", "--p=*****"},
      {"--loose-loose-passw=s8", "--loose-loose-passw=*****"},
      {"--set_variable=pas=s9", "--set_variable=pas=*****"},
      {"-Opassword=s10", "-Opassword=*****"},
      {"-psecret11", "-p*****"},
      {"-vpsecret12", "-vp*****"},
      {"-p", "-p"},
      {"--password", "--password"},
      {"--port=3306", "--port=3306"},
      {"--passwords=x", "--passwords=x"},
      {"--user=pass", "--user=pass"},
  };
  std::string file_text = "[client]\n";
  // The empty second entry holds the place of --defaults-file, which must come early but can be
  // filled in only when the file text is complete.
  std::vector<std::string> args = {"prog", "", "--print-defaults"};
  std::string expected = "prog would have been started with the following arguments:\n";
  std::string file_part, argument_part;
  // File options are printed before command-line ones whatever their order in the table, so the
  // two expected parts grow separately and are joined at the end.
  for (const mask_case &c : cases) {
    // A line from the file has no dashes of its own, but is expected with the -- that loading puts
    // in front.
    if (c.given[0] == '-') {
      args.push_back(c.given);
      argument_part += std::string(c.shown) + " ";
    } else {
      file_text += std::string(c.given) + "\n";
      file_part += std::string(c.shown) + " ";
    }
  }
  // The two-argument forms: the variable text is the next argument.
  for (const char *form : {"-O", "--set-variable"}) {
    args.push_back(form);
    args.push_back("password=s13");
    argument_part += std::string(form) + " password=***** ";
  }
  args[1] = "--defaults-file=" + write("ko.cnf", file_text);
  int status = -1;
  const std::string out = print_defaults_output(args, &status);
  EXPECT_EQ(0, status);
  EXPECT_EQ(expected + file_part + argument_part + "\n", out);
  EXPECT_EQ(std::string::npos, out.find("s1")) << "no password text at all";
}

}  // namespace
