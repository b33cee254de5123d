// The option parser driven with korvodump's real option table: name resolution (abbreviations,
// prefixes, '-' and '_'), bool words, numbers with suffixes and bounds, arguments, bundled short
// options and the deprecated -O/--set-variable forms, with the exact messages and result codes.
// Also the word lists (find_type, find_typeset) and the help layout of over-long words.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "client/options.h"
#include "kosys/errors.h"
#include "kosys/getopt.h"
#include "kosys/strings.h"
#include "tests/support/argv.h"

namespace {

// A mutable argument vector, as the parser rewrites it in place, with the settings the parse
// fills.
class arguments {
 public:
  // The program name is inserted before argv_of runs because inserting can move the strings, and
  // the pointers must refer to their final buffers. The object parses once: parse() moves argc_
  // and argv_ on, so a second call would start from what the first left.
  explicit arguments(std::vector<std::string> args) : storage_(std::move(args)) {
    storage_.insert(storage_.begin(), "korvodump");
    pointers_ = ko_test::argv_of(storage_);
    argc_ = static_cast<int>(storage_.size());
    argv_ = pointers_.data();
  }
  // Calls handle_options directly, without the checks get_options adds for the driver, so an
  // argument list with no database name still gives 0. get_one_option is passed as the callback,
  // so options that act through it work as in the program.
  int parse() { return handle_options(&argc_, &argv_, table_.records(), get_one_option); }
  const dump_settings &settings() const { return settings_; }
  // Meaningful after parse(): by then the parser has dropped the program name and the options it
  // used, so "-ubob db" leaves just "db". Before parse() the range still holds every argument.
  std::vector<std::string> remaining() const {
    return std::vector<std::string>(argv_, argv_ + argc_);
  }

 private:
  std::vector<std::string> storage_;
  std::vector<char *> pointers_;
  int argc_ = 0;
  char **argv_ = nullptr;
  dump_settings settings_;
  // Must stay declared after settings_: members are built in declaration order, and the table is
  // constructed from the settings whose members it fills.
  option_table table_{settings_};
};

// Owns the arguments object of the latest parse, held by pointer so that its settings, table and
// texts keep their addresses until parse() replaces it.
std::unique_ptr<arguments> &last_arguments() {
  static std::unique_ptr<arguments> last;
  return last;
}
// The settings of the last parse.
const dump_settings &parsed() {
  // Needs an earlier parse() in the process, since the pointer starts out null. The reference dies
  // with the next parse(), so tests read what they need before parsing again.
  return last_arguments()->settings();
}

struct parse_outcome {
  int result;
  std::string err;
  std::string out;
  std::vector<std::string> remaining;
};

// Text options point into the argument texts, so the last vector stays alive until the next.
parse_outcome parse(std::vector<std::string> args) {
  ko_progname = "korvodump";
  std::unique_ptr<arguments> &last = last_arguments();
  // The new object is built completely before the assignment destroys the old one, so the previous
  // settings and argument texts end here.
  last = std::make_unique<arguments>(std::move(args));
  arguments &vector = *last;
  // Capturing starts after the object is built and ends before anything is checked, so the texts
  // hold the parser's output and gtest's own failure reports stay visible.
  testing::internal::CaptureStderr();
  testing::internal::CaptureStdout();
  const int result = vector.parse();
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  // The order follows parse_outcome, with err before out. Both are strings, so swapping them would
  // compile and quietly exchange the two streams.
  return {result, err, out, vector.remaining()};
}

struct name_case {
  std::vector<std::string> args;
  int result;
  const char *message;  // expected on standard error (substring), or ""
  const char *why;
};

// One row per way a name can resolve or fail. The result code and the message are checked apart,
// because under the loose prefix a problem is still reported while the result is 0.
TEST(OptionNames, ResolveByExactNameUniquePrefixOrReport) {
  // For an ambiguous plain name the message gives two candidates, not the full list: "--comp" also
  // fits compact, which goes unmentioned. Rows that carry a value use the word "secret" wherever
  // the value must not be echoed, and the loop looks for that word.
  const name_case cases[] = {
      {{"--comp"},
       getopt_err_ambiguous,
       "korvodump: ambiguous option '--comp' (compatible, compress)",
       "first and last candidate in table order"},
      {{"--all"}, 0, "", "exact name wins over all-databases and all-tablespaces"},
      {{"--all-d"}, 0, "", "unique prefix"},
      {{"--no-c"},
       getopt_err_ambiguous,
       "ambiguous option '--no-c' (no-create-db, no-create-info)",
       "two candidates"},
      {{"--single_transaction"}, 0, "", "'_' equals '-'"},
      {{"--max-allowed-packet=8M"}, 0, "", "'-' equals '_'"},
      {{"--nonexistent"},
       getopt_err_unknown_option,
       "korvodump: unknown option '--nonexistent'",
       "unknown option"},
      {{"--nonexistent=5"},
       getopt_err_unknown_variable,
       "korvodump: unknown variable 'nonexistent'",
       "a value makes it a variable, and is not shown"},
      {{"--passwrod=secret"},
       getopt_err_unknown_variable,
       "korvodump: unknown variable 'passwrod'",
       "a mistyped password option keeps its value to itself"},
      {{"--comp=secret"},
       getopt_err_ambiguous,
       "korvodump: ambiguous option '--comp' (compatible, compress)",
       "ambiguous, value hidden"},
      {{"--skip-co=secret"},
       getopt_err_ambiguous,
       "ambiguous option '--skip-co' (--skip-comments)",
       "ambiguous behind a prefix, value hidden"},
      {{"--loose-passwrod=secret"},
       0,
       "Warning: korvodump: unknown variable 'loose-passwrod'",
       "loose, value hidden"},
      {{"--loose-nonexistent"},
       0,
       "Warning: korvodump: unknown option '--loose-nonexistent'",
       "loose turns the error into a warning"},
      {{"--Verbose"},
       getopt_err_unknown_option,
       "unknown option '--Verbose'",
       "names are case-sensitive"},
      {{"--skip-co"},
       getopt_err_ambiguous,
       "ambiguous option '--skip-co' (--skip-comments)",
       "ambiguity behind a prefix"},
      {{"--debug"},
       getopt_err_disabled,
       "korvodump: ERROR: Option 'debug' used, but is disabled",
       "disabled option"},
      {{"--loose-debug"},
       0,
       "korvodump: WARNING: Option 'debug' used, but is disabled",
       "disabled under loose"},
      {{"-#"},
       getopt_err_disabled,
       "korvodump: ERROR: Option '-#' used, but is disabled",
       "disabled short option"},
      {{"-k"}, getopt_err_unknown_option, "korvodump: unknown option '-k'", "unknown letter"},
      {{"--help=1"},
       getopt_err_no_argument_allowed,
       "korvodump: option '--help' cannot take an argument",
       "no value allowed"},
      {{"--host"},
       getopt_err_argument_required,
       "korvodump: option '--host' requires an argument",
       "missing value"},
      {{"-u"},
       getopt_err_argument_required,
       "korvodump: option '-u' requires an argument",
       "missing short value"},
      {{"--set-variable"},
       getopt_err_argument_required,
       "korvodump: Option '--set-variable' requires an argument",
       "missing -O value"},
      {{"-O"},
       getopt_err_argument_required,
       "korvodump: Option '-O' requires an argument",
       "missing -O value"},
      {{"--set-variable=opt"},
       getopt_err_no_argument_allowed,
       "korvodump: option 'opt' cannot take an argument",
       "a variable must take a value"},
      {{"-Obogus=1"},
       getopt_err_unknown_variable,
       "korvodump: unknown variable 'bogus'",
       "-O names variables"},
  };
  for (const name_case &c : cases) {
    const parse_outcome outcome = parse(c.args);
    // Runs for every row, so a message that starts to echo a hidden value fails here even if the
    // expected substring still matches.
    EXPECT_EQ(std::string::npos, outcome.err.find("secret")) << c.why << ": " << outcome.err;
    EXPECT_EQ(c.result, outcome.result) << c.why << ": " << c.args[0] << "\n" << outcome.err;
    // find("") returns 0, so a row with an empty message passes this check whatever was printed;
    // such rows pin the result code alone.
    EXPECT_NE(std::string::npos, outcome.err.find(c.message))
        << c.why << ": " << c.args[0] << "\nstderr: " << outcome.err;
  }
}

// Derives its cases from the real table, so a new option is covered without editing the test. For
// each name it tries every prefix length, works out independently whether that prefix should
// resolve, and then asks findopt the same question with '-' and '_' exchanged.
TEST(OptionNames, EveryUniquePrefixWithSwappedSeparatorsResolves) {
  dump_settings settings;
  const option_table table(settings);
  std::vector<std::string> names;
  for (const option_desc *o = table.records(); o->long_name != nullptr; ++o) {
    names.emplace_back(o->long_name);
  }
  // Brings both spellings to '-', so that holders are counted by the same rule that treats
  // "max-allowed" and "max_allowed" as equal.
  auto normal = [](std::string s) {
    for (char &c : s) c = c == '_' ? '-' : c;
    return s;
  };
  for (const std::string &name : names) {
    for (std::size_t length = 1; length <= name.size(); ++length) {
      const std::string prefix = normal(name.substr(0, length));
      std::vector<std::string> holders;
      bool exact = false;
      for (const std::string &other : names) {
        // A name shorter than the prefix compares unequal, so it is not counted as a holder.
        if (normal(other).compare(0, length, prefix) == 0) holders.push_back(other);
        if (normal(other) == prefix) exact = true;
      }
      // A prefix is tried if one name holds it, or if it is the whole of the current name. "all"
      // is held by all, all-databases and all-tablespaces: at length 3 it is checked for the name
      // all, but skipped for all-databases, where the exact name would win.
      if (holders.size() != 1 && !(exact && prefix == normal(name))) continue;
      // The swap uses the table's own spelling, not the normalised one, so max_allowed_packet is
      // looked up as max-allowed-packet and lock-tables as lock_tables.
      std::string swapped = name.substr(0, length);
      for (char &c : swapped) c = c == '-' ? '_' : (c == '_' ? '-' : c);
      const option_desc *found = table.records();
      const char *first = nullptr;
      // findopt returns the number of matches and moves found from the table's start to the
      // matching record. ASSERT stops the test on another count, because found could then not be
      // relied on for the name check.
      ASSERT_EQ(1, findopt(swapped.c_str(), static_cast<std::uint32_t>(length), &found, &first))
          << swapped;
      EXPECT_EQ(name, found->long_name) << swapped;
    }
  }
}

// One spelling of the lock-tables option. If warned is set, the word is rejected and the loop
// replaces expected with false.
struct bool_case {
  std::string arg;
  bool expected;
  bool warned;
};

// A negating prefix and a false value cancel out: "--skip-lock-tables=0" turns the option on,
// while "--enable-lock-tables=0" turns it off. The words "on" and "off" are not bool words here
// and take the same path as "maybe".
TEST(OptionValues, BoolPrefixesAndWords) {
  const bool_case cases[] = {
      {"--lock-tables", true, false},        {"--skip-lock-tables", false, false},
      {"--skip-lock-tables=0", true, false}, {"--disable-lock-tables", false, false},
      {"--enable-lock-tables", true, false}, {"--enable-lock-tables=0", false, false},
      {"--lock-tables=false", false, false}, {"--lock-tables=FALSE", false, false},
      {"--lock-tables=0", false, false},     {"--lock-tables=true", true, false},
      {"--lock-tables=1", true, false},      {"--loose-skip-lock-tables", false, false},
      {"--lock-tables=maybe", true, true},   {"--lock-tables=off", true, true},
      {"--lock-tables=on", true, true},
  };
  for (const bool_case &c : cases) {
    // Start from off so that "unchanged" is visible for the rejected words.
    const parse_outcome outcome = parse({"--skip-lock-tables", c.arg});
    EXPECT_EQ(0, outcome.result) << c.arg;
    // A rejected word leaves the variable as the preceding --skip-lock-tables set it, so the
    // outcome is false even for "on".
    const bool expected = c.warned ? false : c.expected;
    EXPECT_EQ(expected, parsed().lock_tables) << c.arg;
    const std::string warning =
        "Warning: korvodump: ignoring option '--lock-tables' due to invalid value";
    // Compared both ways: a warning must appear for a rejected word and must be absent for an
    // accepted one.
    EXPECT_EQ(c.warned, outcome.err.find(warning) != std::string::npos) << c.arg << outcome.err;
  }
}

// Shows the steps from text to stored number: the suffix multiplies by a power of 1024, the bounds
// are applied, then the value is rounded down to the block. 4G is read as 4294967296 and cut to
// 2147483648 with a warning. Unreadable numbers count as 0, which the lower bound lifts to 4096.
TEST(OptionValues, NumbersSuffixesAndBounds) {
  struct number_case {
    std::string arg;
    int result;
    unsigned long packet;
    const char *message;
  };
  // The last two rows overflow in different places: twenty nines already exceed 64 bits as digits,
  // while 99999999999999 fits and overflows once G multiplies it by 1073741824.
  const number_case cases[] = {
      {"--max_allowed_packet=16M", 0, 16777216, ""},
      {"--max_allowed_packet=64k", 0, 65536, ""},
      {"--max_allowed_packet=1G", 0, 1073741824, ""},
      {"--max_allowed_packet=4G", 0, 2147483648UL,
       "Warning: option 'max_allowed_packet': unsigned value 4294967296 adjusted to 2147483648"},
      {"--max_allowed_packet=100", 0, 4096,
       "Warning: option 'max_allowed_packet': unsigned value 100 adjusted to 4096"},
      {"--max_allowed_packet=5000", 0, 4096, ""},  // rounded down to the block, no warning
      {"--max_allowed_packet=99999999999999G", getopt_err_bad_number, 4096,
       "korvodump: Incorrect integer value '99999999999999G' for option 'max_allowed_packet'"},
      {"--max_allowed_packet=99999999999999999999", getopt_err_bad_number, 4096,
       "korvodump: Incorrect integer value '99999999999999999999' for option "
       "'max_allowed_packet'"},
  };
  for (const number_case &c : cases) {
    const parse_outcome outcome = parse({c.arg});
    EXPECT_EQ(c.result, outcome.result) << c.arg << outcome.err;
    EXPECT_EQ(c.packet, parsed().max_allowed_packet) << c.arg;
    EXPECT_NE(std::string::npos, outcome.err.find(c.message)) << c.arg << "\n" << outcome.err;
  }
}

// A value that is not a number is one mistake with one message, naming the option and the
// value: no warning that the 0 read from it was adjusted, and no second line about setting it.
// The variable still holds the limited 0 and the result is still the bad-number code.
TEST(OptionValues, ANumberThatIsNoneGetsOneMessage) {
  // Each row gives both size variables, so a bad value that leaked into the other one would show.
  // The variable named by the option holds 4096, its lower limit, and the other keeps its default.
  // For -P both keep their defaults, as the bad value belongs to port.
  const struct {
    std::string arg;
    const char *message;
    unsigned long packet;
    unsigned long buffer;
  } cases[] = {
      {"--net_buffer_length=10x",
       "Unknown suffix 'x' used for variable 'net_buffer_length' (value '10x')\n", 25165824, 4096},
      {"--max_allowed_packet=abc",
       "korvodump: Incorrect integer value 'abc' for option 'max_allowed_packet'\n", 4096, 1046528},
      {"--max_allowed_packet=",
       "korvodump: Incorrect integer value '' for option 'max_allowed_packet'\n", 4096, 1046528},
      {"--max_allowed_packet=-",
       "korvodump: Incorrect integer value '-' for option 'max_allowed_packet'\n", 4096, 1046528},
      {"-Pabc", "korvodump: Incorrect integer value 'abc' for option 'port'\n", 25165824, 1046528},
  };
  for (const auto &c : cases) {
    const parse_outcome outcome = parse({c.arg});
    EXPECT_EQ(getopt_err_bad_number, outcome.result) << c.arg;
    // Compares the whole of standard error rather than a substring, so an added second line fails
    // the test.
    EXPECT_EQ(c.message, outcome.err) << c.arg;
    EXPECT_EQ(c.packet, parsed().max_allowed_packet) << c.arg;
    EXPECT_EQ(c.buffer, parsed().net_buffer_length) << c.arg;
  }
  // A number that is read and then adjusted keeps its warning.
  const parse_outcome zero = parse({"--net_buffer_length=0"});
  EXPECT_EQ(0, zero.result);
  EXPECT_EQ("Warning: option 'net_buffer_length': unsigned value 0 adjusted to 4096\n", zero.err);
  EXPECT_EQ(4096u, parsed().net_buffer_length);
}

TEST(OptionValues, DefaultsAreRestoredOnEveryParse) {
  ASSERT_EQ(0, parse({"--net_buffer_length=8k", "--skip-quick"}).result);
  ASSERT_EQ(0, parse({}).result);
  // 1047551 is one short of 1023 * 1024, so rounding down gives 1022 * 1024 = 1046528.
  EXPECT_EQ(1046528u, parsed().net_buffer_length) << "1047551 rounded down to the 1024 block";
  EXPECT_EQ(25165824u, parsed().max_allowed_packet);
  EXPECT_TRUE(parsed().quick);
}

// The option alone means 1, a value above 2 is limited to 2, and the skip form resets to 0 even
// after an earlier --master-data.
TEST(OptionValues, MasterDataOptionalValue) {
  struct case_t {
    std::vector<std::string> args;
    unsigned expected;
  };
  const case_t cases[] = {{{"--master-data"}, 1},
                          {{"--master-data=2"}, 2},
                          {{"--master-data=3"}, 2},
                          {{"--master-data=0"}, 0},
                          {{"--master-data", "--skip-master-data"}, 0}};
  for (const case_t &c : cases) {
    ASSERT_EQ(0, parse(c.args).result) << c.args.back();
    EXPECT_EQ(c.expected, parsed().master_data) << c.args.back();
  }
}

// Covers where an option's value comes from and what is left as an argument. A value may be
// attached to its letter or be the next argument, in which case it is taken out of the remaining
// list.
TEST(OptionArguments, ShortOptionsBundlesAndPositionals) {
  parse_outcome outcome = parse({"-ubob", "db"});
  ASSERT_EQ(0, outcome.result);
  EXPECT_STREQ("bob", parsed().user);
  EXPECT_EQ(std::vector<std::string>{"db"}, outcome.remaining);

  outcome = parse({"-u", "alice", "db", "t1"});
  ASSERT_EQ(0, outcome.result);
  EXPECT_STREQ("alice", parsed().user);
  EXPECT_EQ((std::vector<std::string>{"db", "t1"}), outcome.remaining);

  // In the bundle v, q and f take no value, and P takes the rest of the text, 3307. The earlier
  // --skip-quick makes q visible, because quick is on by default and would be true without it.
  outcome = parse({"--skip-quick", "-vqfP3307", "x"});
  ASSERT_EQ(0, outcome.result) << outcome.err;
  EXPECT_TRUE(parsed().verbose);
  EXPECT_TRUE(parsed().quick);
  EXPECT_TRUE(parsed().force);
  EXPECT_EQ(3307u, parsed().port);
  EXPECT_EQ(std::vector<std::string>{"x"}, outcome.remaining);

  // "--" itself is removed and ends option reading, so "-b" after it stays as a plain argument.
  // The order of the remaining arguments is kept.
  outcome = parse({"a", "--", "-b", "c"});
  ASSERT_EQ(0, outcome.result);
  EXPECT_EQ((std::vector<std::string>{"a", "-b", "c"}), outcome.remaining);

  outcome = parse({"-", "--verbose"});
  ASSERT_EQ(0, outcome.result);
  EXPECT_EQ(std::vector<std::string>{"-"}, outcome.remaining) << "a lone dash is an argument";

  outcome = parse({"--host=example", "--host", "other"});
  ASSERT_EQ(0, outcome.result);
  EXPECT_STREQ("other", parsed().host) << "the copied text follows the last occurrence";
}

// -O and --set-variable take a whole name=value pair, which is split and applied as if the
// variable had been given directly, suffix included: 8K stores 8192. The deprecation warning names
// the spelling that was used.
TEST(OptionArguments, DeprecatedVariableForms) {
  parse_outcome outcome = parse({"-O", "net_buffer_length=8K"});
  ASSERT_EQ(0, outcome.result) << outcome.err;
  EXPECT_EQ(8192u, parsed().net_buffer_length);
  EXPECT_NE(std::string::npos,
            outcome.err.find("Warning: korvodump: Option '-O' is deprecated. Use "
                             "--variable-name=value instead."));

  outcome = parse({"--set-variable=max_allowed_packet=1M"});
  ASSERT_EQ(0, outcome.result) << outcome.err;
  EXPECT_EQ(1048576u, parsed().max_allowed_packet);
  EXPECT_NE(std::string::npos,
            outcome.err.find("Option '--set-variable' is deprecated. Use --variable-name=value"));

  // The underscore spelling is recognised too, and the pair may come as a separate argument.
  outcome = parse({"--set_variable", "max_allowed_packet=2M"});
  ASSERT_EQ(0, outcome.result) << outcome.err;
  EXPECT_EQ(2097152u, parsed().max_allowed_packet);

  // The name must end right after --set-variable, or be followed by '='. With a further letter it
  // is looked up as an ordinary name and fails as an unknown variable.
  outcome = parse({"--set-variablex=1"});
  EXPECT_EQ(getopt_err_unknown_variable, outcome.result) << "not a spelling of --set-variable";

  // Here the warning has a different wording from the one for a leading -O, which is how the test
  // tells the two paths apart.
  outcome = parse({"-vO", "x"});
  EXPECT_EQ(0, outcome.result) << "-O inside a bundle is the plain option";
  EXPECT_NE(std::string::npos,
            outcome.err.find("Warning: The option '--set-variable' is deprecated and will be "
                             "removed in a future release. Please use --variable-name=value "
                             "instead."));
}

TEST(OptionArguments, SkipUnknownKeepsThemInPlace) {
  // The switch is global. It goes back to false before the ASSERT, because a failing ASSERT
  // returns at once and would leave later tests skipping unknown options.
  ko_getopt_skip_unknown = true;
  const parse_outcome outcome = parse({"--strange=1", "-v", "db"});
  ko_getopt_skip_unknown = false;
  ASSERT_EQ(0, outcome.result);
  // The unknown option stays with its value and ahead of db, while the known -v is consumed.
  EXPECT_EQ((std::vector<std::string>{"--strange=1", "db"}), outcome.remaining);
}

// ---- Word lists

const char *truth_words[] = {"TRUE", "FALSE", nullptr};
// The leading 2 counts the words without the closing null pointer, and must change together with
// the array.
const typelib truth = {2, "", truth_words, nullptr};
const char *letter_words[] = {"a", "b", "c", nullptr};
const typelib letters = {3, "", letter_words, nullptr};

// find_type gives a position counted from 1, with 0 for no match and -1 for several. Unless
// match_full_name is set, a unique beginning is enough, letter case is ignored and trailing spaces
// do not count. "#2#" selects by position under match_number, and "#3#" gives 0 as there are two
// words.
TEST(WordLists, FindTypeMatchingRules) {
  struct case_t {
    const char *input;
    unsigned flags;
    int expected;
  };
  const char *ambiguous_words[] = {"tcp", "table", nullptr};
  const typelib ambiguous = {2, "", ambiguous_words, nullptr};
  const case_t cases[] = {
      {"TRU", 0, 1},
      {"tru", match_keep_input, 1},
      {"TRU", match_full_name, 0},
      {"true  ", 0, 1},
      {"", 0, 0},
      {"maybe", 0, 0},
      {"#2#", match_number, 2},
      {"#3#", match_number, 0},
      {"FALSE,x", match_stop_at_comma, 2},
  };
  for (const case_t &c : cases) {
    // A writable copy, because find_type takes a mutable buffer that it may rewrite. An input may
    // have at most 15 characters, which leaves room for the terminator.
    char buffer[16];
    std::strcpy(buffer, c.input);
    // match_keep_input is added to every row, so this test checks matching alone; the rewriting
    // has a test of its own.
    EXPECT_EQ(c.expected, find_type(buffer, &truth, c.flags | match_keep_input)) << c.input;
  }
  char t[] = "t";
  EXPECT_EQ(-1, find_type(t, &ambiguous, match_keep_input));
}

// Without match_keep_input a match replaces the input by the list's spelling, if that fits.
// find_type_sized is told the buffer size; find_type can count on no more room than the text
// already takes.
TEST(WordLists, FindTypeRewritesOnlyWithinTheBuffer) {
  char sized[8] = "TRU";
  // "TRUE" and its terminator need five bytes, and the stated size of eight allows them.
  EXPECT_EQ(1, find_type_sized(sized, sizeof(sized), &truth, 0));
  EXPECT_STREQ("TRUE", sized);

  // Four bytes hold "fal" and its terminator: "FALSE" must not be written over the end.
  char exact[] = "fal";
  EXPECT_EQ(2, find_type(exact, &truth, 0));
  EXPECT_STREQ("fal", exact);

  // "false" is as long as "FALSE", so the replacement fits and changes letter case alone.
  char same[] = "false";
  EXPECT_EQ(2, find_type(same, &truth, 0));
  EXPECT_STREQ("FALSE", same);
}

// Each word sets the bit of its place: a is 1, b is 2 and c is 4, so "c,a" gives 5 whatever the
// order. The error is the number of the bad element counted from 1, or 0 on success, and a bad
// element makes the whole result 0 rather than the bits read so far.
TEST(WordLists, FindTypesetBitsAndErrorPosition) {
  int error = -1;
  EXPECT_EQ(3u, find_typeset("a,b", &letters, &error));
  EXPECT_EQ(0, error);
  EXPECT_EQ(0u, find_typeset("a,x", &letters, &error));
  EXPECT_EQ(2, error);
  EXPECT_EQ(0u, find_typeset("a,", &letters, &error)) << "a trailing comma is an element";
  EXPECT_EQ(2, error);
  EXPECT_EQ(5u, find_typeset("c,a", &letters, &error));
  const typelib empty = {0, "", nullptr, nullptr};
  // The marker 7 shows that an empty list returns without writing to error, so a caller cannot
  // read success or failure from it in that case.
  error = 7;
  EXPECT_EQ(0u, find_typeset("a", &empty, &error));
  EXPECT_EQ(7, error);
}

// The two functions count differently: get_type starts at 0, so 3 is past the end and gives "?",
// while make_type starts at 1 and turns 0 into an empty text.
TEST(WordLists, GetAndMakeType) {
  EXPECT_STREQ("b", get_type(&letters, 1));
  EXPECT_STREQ("?", get_type(&letters, 3));
  // Filled beforehand so that the empty result for 0 is seen to be written.
  char out[8] = "zz";
  make_type(out, 0, &letters);
  EXPECT_STREQ("", out);
  make_type(out, 3, &letters);
  EXPECT_STREQ("c", out);
}

// A good word returns its position from 1, and "sock" is enough for SOCKET. A bad word ends the
// process, so those calls run inside EXPECT_EXIT, which executes them in a child and matches the
// pattern against its standard error.
TEST(WordLists, FindTypeOrExitListsAlternatives) {
  const char *protocols[] = {"TCP", "SOCKET", "PIPE", "MEMORY", nullptr};
  const typelib protocol = {4, "", protocols, nullptr};
  EXPECT_EQ(2, find_type_or_exit("sock", &protocol, "protocol"));
  EXPECT_EXIT(static_cast<void>(find_type_or_exit("udp", &protocol, "protocol")),
              testing::ExitedWithCode(1),
              "Unknown option to protocol: udp\nAlternatives are: 'TCP','SOCKET','PIPE','MEMORY'");
  EXPECT_EXIT(static_cast<void>(find_type_or_exit("", &protocol, "protocol")),
              testing::ExitedWithCode(1), "No option given to protocol");
}

// ---- Help layout

TEST(HelpLayout, LongWordsAreCutInsteadOfLooping) {
  const std::string word(130, 'w');
  const std::string help = "short " + word + " end";
  // The row with a null name ends the table; ko_print_help is given no length. The id 300 lies
  // outside the character range, and the expected line shows no short letter.
  option_desc table[] = {
      {"x", 300, help.c_str(), nullptr, nullptr, nullptr, optval_none, optarg_none, 0, 0, 0, 0, 0,
       nullptr},
      {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr},
  };
  testing::internal::CaptureStdout();
  ko_print_help(table);
  const std::string out = testing::internal::GetCapturedStdout();
  const std::string indent(22, ' ');
  const std::string expected = "  --x                 short\n" + indent + word.substr(0, 57) +
                               "\n" + indent + word.substr(57, 57) + "\n" + indent +
                               word.substr(114) + " end\n";
  EXPECT_EQ(expected, out);
}

}  // namespace

// ---- Value kinds the dump table does not use

namespace typed {

// These globals are the targets of the table below and are shared by the tests of this namespace.
// Each parse first puts the table's defaults back, so a value lasts until the next parse.
std::int32_t small = 0;
std::int64_t big = 0;
std::int64_t big_max = 0;
// An enum is stored as the word's place from 0, so blue is 2. A set such as flags stores one bit
// per place instead, so blue is 4 there.
std::uint64_t color = 0;
std::uint64_t flags = 0;
double ratio = 0;
// Owned by the parser, which stores its own copy of the text; ko_cleanup_options releases it and
// sets the pointer to null.
char *label = nullptr;
const char *color_words[] = {"red", "green", "blue", nullptr};
const typelib colors = {3, "", color_words, nullptr};

// The three numbers after the argument kind are the default, the lower and the upper bound: small
// starts at 5 and stays within -10 to 100. In the row for big the second pointer is the variable
// holding its maximum.
option_desc table[] = {
    {"small", 300, "An int.", &small, nullptr, nullptr, optval_int, optarg_required, 5, -10, 100, 0,
     0, nullptr},
    {"big", 301, "A long long.", &big, &big_max, nullptr, optval_longlong, optarg_required, 7, 0,
     1000, 0, 0, nullptr},
    {"color", 302, "An enum.", &color, nullptr, &colors, optval_enum, optarg_required, 0, 0, 0, 0,
     0, nullptr},
    {"flags", 303, "A set.", &flags, nullptr, &colors, optval_set, optarg_required, 0, 0, 0, 0, 0,
     nullptr},
    {"ratio", 304, "A double.", &ratio, nullptr, nullptr, optval_double, optarg_required, 1, 0, 10,
     0, 0, nullptr},
    {"label", 305, "A copied text.", &label, nullptr, nullptr, optval_text_copy, optarg_required, 0,
     0, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr},
};

// The argument texts are local and gone on return, so a text option in this table must be a copied
// one; a pointer into the arguments would dangle when the test reads it. Positional arguments are
// dropped, and no callback is passed.
int parse(std::vector<std::string> args, std::string *err = nullptr) {
  args.insert(args.begin(), "prog");
  std::vector<char *> pointers = ko_test::argv_of(args);
  int argc = static_cast<int>(args.size());
  char **argv = pointers.data();
  testing::internal::CaptureStderr();
  const int result = handle_options(&argc, &argv, table, nullptr);
  const std::string text = testing::internal::GetCapturedStderr();
  if (err != nullptr) *err = text;
  return result;
}

// Goes through the value kinds one after another, checking the stored value, its limits and the
// result code. A value outside the bounds is adjusted and still gives 0, while one that cannot be
// read gives an error code.
TEST(TypedValues, EachKindStoresAndLimitsItsValue) {
  ko_progname = "prog";
  ASSERT_EQ(0, parse({}));
  EXPECT_EQ(5, small);
  EXPECT_EQ(1000, big_max) << "the maximum variable starts at the upper bound";
  EXPECT_EQ(1.0, ratio);

  std::string err;
  EXPECT_EQ(0, parse({"--small=-50"}, &err));
  EXPECT_EQ(-10, small);
  EXPECT_NE(std::string::npos, err.find("option 'small': signed value -50 adjusted to -10")) << err;
  // The suffix applies before the limit: 1k becomes 1024 and is then cut to 100.
  EXPECT_EQ(0, parse({"--small=1k"}));
  EXPECT_EQ(100, small);

  // The maximum- prefix sends the value to the second pointer of the record, so big_max changes
  // and big is set separately by its own option.
  EXPECT_EQ(0, parse({"--maximum-big=500", "--big=20"}));
  EXPECT_EQ(500, big_max);
  EXPECT_EQ(20, big);

  EXPECT_EQ(0, parse({"--color=BLUE"}));
  EXPECT_EQ(2u, color);
  EXPECT_EQ(0, parse({"--color=1"}));
  EXPECT_EQ(1u, color) << "a position is accepted too";
  // There are three colours at places 0 to 2, so 3 is the first number outside the list.
  EXPECT_EQ(getopt_err_invalid_argument, parse({"--color=3"}, &err));
  EXPECT_NE(std::string::npos, err.find("prog: Error while setting value '3' to 'color'"));

  // blue is bit 4 and red is bit 1, which makes 5.
  EXPECT_EQ(0, parse({"--flags=blue,red"}));
  EXPECT_EQ(5u, flags);
  EXPECT_EQ(getopt_err_invalid_argument, parse({"--flags=red,pink"}));

  EXPECT_EQ(0, parse({"--ratio=2.5"}));
  EXPECT_EQ(2.5, ratio);
  EXPECT_EQ(0, parse({"--ratio=99"}));
  EXPECT_EQ(10.0, ratio);
  EXPECT_EQ(getopt_err_bad_number, parse({"--ratio=2.5x"}, &err));
  // The failed read does not leave 2.5 behind: the variable holds 0, which also lies within its
  // bounds.
  EXPECT_EQ(0.0, ratio);
  EXPECT_NE(std::string::npos, err.find("prog: ERROR: Invalid decimal value for option 'ratio'"));

  // The second occurrence replaces the stored copy of the first; the cleanup then leaves label
  // null, so it can be parsed into again.
  EXPECT_EQ(0, parse({"--label=first", "--label=second"}));
  EXPECT_STREQ("second", label);
  ko_cleanup_options(table);
  EXPECT_EQ(nullptr, label);
}

// The listing turns stored values back into words: the enum prints its name and the set its
// members joined by commas. big was not given and shows its default 7, which confirms that
// defaults are listed as well.
TEST(TypedValues, VariableListingLayout) {
  ko_progname = "prog";
  ASSERT_EQ(0, parse({"--flags=red,blue", "--color=green", "--label=x", "--small=-3"}));
  testing::internal::CaptureStdout();
  ko_print_variables(table);
  EXPECT_EQ(
      "\nVariables (--variable-name=value)\n"
      "and boolean options {FALSE|TRUE}  Value (after reading options)\n"
      "--------------------------------- -----------------------------\n"
      "small                             -3\n"
      "big                               7\n"
      "color                             green\n"
      "flags                             red,blue\n"
      "ratio                             1\n"
      "label                             x\n",
      testing::internal::GetCapturedStdout());
  // Releases the copied label, which the listing had to read first.
  ko_cleanup_options(table);
}

}  // namespace typed

namespace structured {

std::uint64_t plain_size = 0;
std::uint64_t cache_size = 0;

// The parser calls this to find the variable behind an option. The name comes with a length, since
// it is the part of the argument before the dot and need not end there. An unknown name returns
// null and reports its code through error, if the caller passed one.
void *lookup(const char *structure, std::size_t length, const option_desc *, int *error) {
  const std::string name(structure, length);
  // An empty name stands for the option without a dot, and is also what the parser passes when it
  // sets the default.
  if (name.empty()) return &plain_size;
  if (name == "cache") return &cache_size;
  if (error != nullptr) *error = getopt_err_unknown_variable;
  return nullptr;
}

// The value pointer is null because optval_ask_address makes the parser ask the registered lookup
// for the address, so one record serves several variables.
const option_desc table[] = {
    {"size", 400, "A size per structure.", nullptr, nullptr, nullptr,
     optval_ulong | optval_ask_address, optarg_required, 64, 0, 0, 0, 0, nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr},
};

// "--cache.size=8k" splits into the structure cache and the option size and stores 8192 in
// cache_size, while "--size=3" reaches plain_size through the empty name.
TEST(StructuredNames, DottedPrefixSelectsTheVariableThroughTheLookup) {
  ko_getopt_register_get_addr(lookup);
  std::string a0 = "prog", a1 = "--cache.size=8k", a2 = "--size=3", a3 = "--other.size=1";
  char *argv_storage[] = {a0.data(), a1.data(), a2.data(), nullptr};
  int argc = 3;
  char **argv = argv_storage;
  ASSERT_EQ(0, handle_options(&argc, &argv, table, nullptr));
  EXPECT_EQ(8192u, cache_size);
  EXPECT_EQ(3u, plain_size);

  char *bad_storage[] = {a0.data(), a3.data(), nullptr};
  // The first call moved argc and argv on, so both are set again for the second argument list.
  argc = 2;
  argv = bad_storage;
  EXPECT_EQ(getopt_err_unknown_variable, handle_options(&argc, &argv, table, nullptr))
      << "the lookup's error is the result";
  // plain_size held 3 from the first parse. Finding 64 shows that defaults are written before the
  // arguments are read, even in a parse that then fails.
  EXPECT_EQ(64u, plain_size) << "initialised through the lookup with an empty name";
  // The registration is global and would otherwise stay in force for later parses in this process.
  ko_getopt_register_get_addr(nullptr);
}

}  // namespace structured

// The runtime library keeps its own latin1 letter case for bool words and list words, since it
// sits below the character sets; it must stay that of the latin1 descriptor.
TEST(Latin1Rules, MatchTheLatin1Descriptor) {
  const charset_desc &latin1 = ko_charset_latin1;
  for (unsigned c = 0; c < 256; ++c) {
    const auto byte = static_cast<unsigned char>(c);
    EXPECT_EQ(latin1.upper_map[c], ko_latin1_toupper(byte)) << "byte " << c;
    for (unsigned d : {0x00u, 0x41u, 0x61u, 0xC9u, 0xE9u, 0xDFu, 0xF7u, 0xFFu}) {
      // The 'x' behind the byte makes a zero byte matter: it ends the text at once, so that string
      // is empty, while other bytes give two characters.
      const char a[] = {static_cast<char>(c), 'x', '\0'};
      const char b[] = {static_cast<char>(d), 'x', '\0'};
      const int expected = latin1.collation_ops->strcasecmp(&latin1, a, b);
      const int got = ko_latin1_strcasecmp(a, b);
      // The sign and equality are compared, not the numbers themselves, because the two functions
      // may return different magnitudes for the same order.
      EXPECT_EQ(expected < 0, got < 0) << c << " vs " << d;
      EXPECT_EQ(expected == 0, got == 0) << c << " vs " << d;
    }
  }
}
