// The option parser: walks an argument vector against a table of option_desc records, stores
// typed and bounded values in the bound variables, calls the program's callback after each option
// and leaves only the positional arguments behind. Also the --help and value listings and the
// word lists (typelib) that enum and set options, and callers such as the dump tool's mode list,
// match against. Option names compare case-sensitively with '-' and '_' equal; bool words and
// list words compare without letter case through latin1.
#include "kosys/getopt.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "kosys/arena.h"
#include "kosys/errors.h"
#include "kosys/memory.h"
#include "kosys/strings.h"

namespace {

// These two texts are writable arrays because option values travel through the parser, the
// callbacks and setval as plain char pointers. They stand in for a value when a prefix or a bare
// flag decides it.
char disabled_text[] = "0";
char enabled_text[] = "1";

const char *progname() {
  return ko_progname != nullptr ? ko_progname : "";
}

// Strips flag bits such as optval_ask_address, so that the rest of value_type can be compared with
// the optval_ constants and used in a switch.
std::uint64_t type_of(const option_desc *option) {
  return option->value_type & optval_type_mask;
}

// Help texts wrap at this width, indented to the column where the texts start.
constexpr int help_column = 22;
// With the 22 columns of indent a full line of help ends at column 79.
constexpr std::size_t help_width = 57;
// This matches the listing's header, where "Value" begins after 34 characters; changing one means
// changing the other.
constexpr int value_column = 34;

// The enumerators are indexes into special_opt_prefix: long_option casts its loop index to this
// type. A prefix added or moved there needs the same change here and in the array of lengths.
enum class prefix_kind { skip = 0, disable = 1, enable = 2, maximum = 3, loose = 4 };

}  // namespace

// Turning this off silences error lines but leaves the return codes as they are. Warnings, such as
// the one for "-O", still go out, and so does the parser's line about a value that setval refused.
bool ko_getopt_print_errors = true;
// Applies to unknown long options only, which then stay in the argument vector for a later reader;
// an unknown letter still ends the parse with an error.
bool ko_getopt_skip_unknown = false;
getopt_reporter ko_getopt_error_reporter = default_reporter;
// long_option compares value pointers with this one to tell "switched off by a prefix" from a "0"
// the user typed. The address therefore matters as well as the text, and a copy of the string
// would not be recognised.
char *disabled_ko_option = disabled_text;
// While this is null, long_option finds no variable for an optval_ask_address option: nothing is
// stored, though its callback still runs.
getopt_address_lookup getopt_get_addr = nullptr;
// The prefixes are tried in this order up to the null entry, and each needs its length without the
// terminator at the same index in the array below, for example 4 for "skip".
const char *special_opt_prefix[] = {"skip", "disable", "enable", "maximum", "loose", nullptr};
const std::uint32_t special_opt_prefix_lengths[] = {4, 7, 6, 7, 5, 0};

// Formats arrive without a line end, which is added here. Levels other than warning and info get
// no label, so an error line starts with its own text. Any replacement must accept the same
// printf-style arguments.
void default_reporter(int level, const char *format, ...) {
  if (level == level_warning) {
    std::fputs("Warning: ", stderr);
  } else if (level == level_info) {
    std::fputs("Info: ", stderr);
  }
  va_list args;
  va_start(args, format);
  std::vfprintf(stderr, format, args);
  va_end(args);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void ko_getopt_register_get_addr(getopt_address_lookup function) {
  getopt_get_addr = function;
}

// True means different, as with strcmp. At most length characters count, so a name matches its own
// abbreviations: "max_si" and "max-size" are equal over 6 characters. A length of 0 matches
// everything, and a shared terminator ends the comparison early.
bool getopt_compare_strings(const char *a, const char *b, std::uint32_t length) {
  for (std::uint32_t i = 0; i < length; ++i) {
    const char ca = a[i] == '_' ? '-' : a[i];
    const char cb = b[i] == '_' ? '-' : b[i];
    if (ca != cb) return true;
    if (ca == '\0') return false;
  }
  return false;
}

// On entry *option is the start of the table; afterwards it is the last entry that matched, or the
// exact one. The result is 0 for no match, 1 for a usable one and more for an ambiguous prefix.
// With "port" and "port-timeout" in the table, "port" gives 1 because it is exact, while "por"
// gives 2 with *first_match at "port". The table must end with a null long_name.
int findopt(const char *name, std::uint32_t length, const option_desc **option,
            const char **first_match) {
  int count = 0;
  for (const option_desc *opt = *option; opt->long_name != nullptr; ++opt) {
    if (getopt_compare_strings(opt->long_name, name, length)) continue;
    *option = opt;
    if (std::strlen(opt->long_name) == length) return 1;  // an exact name beats any prefix
    if (count == 0) {
      count = 1;
      *first_match = opt->long_name;
    } else if (std::strcmp(*first_match, opt->long_name) != 0) {
      // A second entry with the same name as the first match is not counted, so an option listed
      // twice does not become ambiguous with itself.
      ++count;
    }
  }
  return count;
}

// ---- Numbers

namespace {

// The one message of a value that is not a number: it names the option, since the parser adds
// no line of its own after it.
void report_incorrect_integer(const char *text, const char *option_name) {
  if (ko_getopt_print_errors) {
    ko_getopt_error_reporter(level_error, "%s: Incorrect integer value '%s' for option '%s'",
                             progname(), text, option_name);
  }
}

}  // namespace

// Reads a decimal number with an optional k, m or g, in powers of 1024: "16K" gives 16384. A
// failure returns 0 with *error set, so callers must look at *error to tell it from a real 0.
// Unsigned options come through here too, which limits their text to the signed 64-bit range.
std::int64_t eval_num_suffix(const char *text, int *error, const char *option_name) {
  *error = 0;
  // strtoll sets errno on a range error but does not clear it on success, so an old ERANGE would
  // otherwise make a good number look bad.
  errno = 0;
  char *end = nullptr;
  long long number = std::strtoll(text, &end, 10);
  // A text without digits ("abc") is no number at all rather than one with a bad suffix.
  if (errno == ERANGE || end == text) {
    report_incorrect_integer(text, option_name);
    *error = 1;
    return 0;
  }
  long long factor = 1;
  switch (*end) {
    case '\0':
      return number;
    case 'k':
    case 'K':
      factor = 1024LL;
      break;
    case 'm':
    case 'M':
      factor = 1024LL * 1024;
      break;
    case 'g':
    case 'G':
      factor = 1024LL * 1024 * 1024;
      break;
    default:
      if (ko_getopt_print_errors) {
        std::fprintf(stderr, "Unknown suffix '%c' used for variable '%s' (value '%s')\n", *end,
                     option_name, text);
      }
      *error = 1;
      return 0;
  }
  long long scaled = 0;
  // For example "9000000000G" is about 9.66e18, above the signed 64-bit maximum of about 9.22e18,
  // so it is refused although its digits alone fit.
  if (__builtin_mul_overflow(number, factor, &scaled)) {
    // A suffix must not wrap a large number around into a small or negative one.
    report_incorrect_integer(text, option_name);
    *error = 1;
    return 0;
  }
  return scaled;
}

// The order matters: first the upper bound, then the 32-bit range, then rounding down to the
// block, and the lower bound last because rounding may fall below it. With a block of 1024, no
// size_adjust and a lower bound of 1000, a given 1010 is rounded to 0 and raised to 1000.
std::int64_t getopt_ll_limit_value(std::int64_t value, const option_desc *option, bool *adjusted) {
  bool changed = false;
  const std::int64_t given = value;
  const std::uint64_t block =
      option->block_multiple != 0 ? static_cast<std::uint64_t>(option->block_multiple) : 1;
  // An upper bound of 0 means no limit. The bound is compared as unsigned, so negative values must
  // be kept out by the first test; converted, they would look enormous and be replaced by the
  // maximum.
  if (value > 0 && option->upper_bound != 0 &&
      static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(option->upper_bound)) {
    value = option->upper_bound;
    changed = true;
  }
  if (type_of(option) == optval_int) {
    if (value > INT32_MAX) {
      value = INT32_MAX;
      changed = true;
    } else if (value < INT32_MIN) {
      // Stored in 32 bits: wrapping would turn a large negative value positive.
      value = INT32_MIN;
      changed = true;
    }
  }
  // The subtraction is done unsigned because wrapping is defined there, while a signed overflow is
  // not. The division then drops the remainder: with a block of 1024 and no size_adjust, 5000
  // becomes 4 * 1024 = 4096.
  const std::uint64_t shifted =
      static_cast<std::uint64_t>(value) - static_cast<std::uint64_t>(option->size_adjust);
  value = static_cast<std::int64_t>((shifted / block) * block);
  if (value < option->lower_bound) {
    value = option->lower_bound;
    // Only a value given below the bound counts as adjusted. Block rounding is silent, even when
    // the lower bound has to lift the rounded result again.
    if (given < option->lower_bound) changed = true;
  }
  // A caller that passes a pointer takes over the reporting; a null pointer asks for the warning
  // here. getopt_ll relies on this to keep quiet after a failed conversion.
  if (adjusted != nullptr) {
    *adjusted = changed;
  } else if (changed) {
    char given_text[32];
    char result_text[32];
    llstr(given, given_text);
    llstr(value, result_text);
    ko_getopt_error_reporter(level_warning, "option '%s': signed value %s adjusted to %s",
                             option->long_name, given_text, result_text);
  }
  return value;
}

// The unsigned counterpart follows the same order and the same reporting rule, but does not use
// size_adjust.
std::uint64_t getopt_ull_limit_value(std::uint64_t value, const option_desc *option,
                                     bool *adjusted) {
  bool changed = false;
  const std::uint64_t given = value;
  if (option->upper_bound != 0 && value > static_cast<std::uint64_t>(option->upper_bound)) {
    value = static_cast<std::uint64_t>(option->upper_bound);
    changed = true;
  }
  if (type_of(option) == optval_uint && value > UINT32_MAX) {
    value = UINT32_MAX;
    changed = true;
  }
  if (option->block_multiple > 1) {
    const auto block = static_cast<std::uint64_t>(option->block_multiple);
    value = (value / block) * block;
  }
  // A lower bound of zero or less cannot restrict an unsigned value, and a negative one converted
  // to unsigned would raise almost every value to a huge number.
  if (option->lower_bound > 0 && value < static_cast<std::uint64_t>(option->lower_bound)) {
    value = static_cast<std::uint64_t>(option->lower_bound);
    if (given < value) changed = true;
  }
  if (adjusted != nullptr) {
    *adjusted = changed;
  } else if (changed) {
    char given_text[32];
    char result_text[32];
    ullstr(given, given_text);
    ullstr(value, result_text);
    ko_getopt_error_reporter(level_warning, "option '%s': unsigned value %s adjusted to %s",
                             option->long_name, given_text, result_text);
  }
  return value;
}

// A text that is not a number still leaves the limited 0 in the variable, but no warning about
// adjusting a 0 the user never gave: the number's own message is the only one.
std::int64_t getopt_ll(const char *text, const option_desc *option, int *error) {
  const std::int64_t number = eval_num_suffix(text, error, option->long_name);
  bool adjusted = false;
  return getopt_ll_limit_value(number, option, *error != 0 ? &adjusted : nullptr);
}

// The text is read as a signed number and then converted, so "-1" reaches the limits as the
// largest 64-bit value and is cut to the upper bound where there is one.
std::uint64_t getopt_ull(const char *text, const option_desc *option, int *error) {
  const std::int64_t number = eval_num_suffix(text, error, option->long_name);
  bool adjusted = false;
  return getopt_ull_limit_value(static_cast<std::uint64_t>(number), option,
                                *error != 0 ? &adjusted : nullptr);
}

// ---- Values

namespace {

// Unlike the integer limits this one changes the value without a warning. An upper bound of 0
// means none, but a lower bound of 0 does apply: -0.5 becomes 0.
double limit_double(double value, const option_desc *option) {
  if (option->upper_bound != 0 &&
      value > static_cast<double>(static_cast<std::uint64_t>(option->upper_bound))) {
    value = static_cast<double>(static_cast<std::uint64_t>(option->upper_bound));
  }
  if (value < static_cast<double>(option->lower_bound)) {
    value = static_cast<double>(option->lower_bound);
  }
  return value;
}

// Words are tried before numbers. find_type counts from 1 and the variable from 0, so with the
// choices "off" and "on" both the word "on" and the text "1" store 1, while "2" is refused. The
// variable is written only on success.
int set_enum(const option_desc *option, std::uint64_t *target, char *argument) {
  const int found = find_type(argument, option->choices, match_keep_input);
  if (found > 0) {
    *target = static_cast<std::uint64_t>(found - 1);
    return 0;
  }
  char *end = nullptr;
  errno = 0;
  const unsigned long long number = std::strtoull(argument, &end, 10);
  // find_type also returns without a match when there is no list, so choices is tested before its
  // count is read. The minus sign is tested because strtoull accepts one and wraps the number
  // around.
  if (*argument == '\0' || *end != '\0' || errno != 0 || option->choices == nullptr ||
      number >= option->choices->count || *argument == '-') {
    return getopt_err_invalid_argument;
  }
  *target = number;
  return 0;
}

}  // namespace

// A null variable or argument is a success that stores nothing, which is how an option given
// without its optional value keeps what it had. A bad number is different: the variable is still
// written, and the error is returned afterwards.
int setval(const option_desc *option, void *variable, char *argument, bool use_maximum) {
  if (variable == nullptr || argument == nullptr) return 0;
  void *target = use_maximum ? option->max_value_ptr : variable;
  // Reached when the "maximum" prefix is used on an option that has no variable for its maximum.
  if (target == nullptr) return getopt_err_no_variable;
  int error = 0;
  switch (type_of(option)) {
    case optval_bool:
      *static_cast<bool *>(target) =
          (static_cast<unsigned long>(std::strtol(argument, nullptr, 10)) & 0xFF) != 0;
      break;
    case optval_int:
      *static_cast<std::int32_t *>(target) =
          static_cast<std::int32_t>(getopt_ll(argument, option, &error));
      break;
    case optval_uint:
      *static_cast<std::uint32_t *>(target) =
          static_cast<std::uint32_t>(getopt_ull(argument, option, &error));
      break;
    case optval_long:
    case optval_longlong:
      *static_cast<std::int64_t *>(target) = getopt_ll(argument, option, &error);
      break;
    case optval_ulong:
    case optval_ulonglong:
      *static_cast<std::uint64_t *>(target) = getopt_ull(argument, option, &error);
      break;
    // Only the pointer is stored, so the argument text must live as long as the variable is used.
    case optval_text:
      *static_cast<char **>(target) = argument;
      break;
    case optval_text_copy: {
      char **text = static_cast<char **>(target);
      // The variable must hold null or an earlier ko_strdup result, since it is freed here. If the
      // new copy fails it is left null, not pointing at freed memory.
      ko_no_flags_free(*text);
      *text = ko_strdup(argument, kof_report);
      if (*text == nullptr) return getopt_err_out_of_memory;
      break;
    }
    case optval_enum: {
      const int result = set_enum(option, static_cast<std::uint64_t *>(target), argument);
      if (result != 0) return result;
      break;
    }
    // Each listed word sets the bit of its position: "a,c" from the list a, b, c stores binary
    // 101, which is 5. A refused list leaves 0 in the variable, whereas a refused enum leaves the
    // old value.
    case optval_set: {
      int position = 0;
      *static_cast<std::uint64_t *>(target) = find_typeset(argument, option->choices, &position);
      if (position != 0) return getopt_err_invalid_argument;
      break;
    }
    case optval_double: {
      const std::size_t length = strnlen(argument, 1000);
      char *end = argument + length;
      int conversion_error = 0;
      double value = ko_strtod(argument, &end, &conversion_error);
      // The conversion has to use the whole text, so something left over after the number makes it
      // a bad number. The 0.0 stored then does not go through limit_double, unlike the 0 of a bad
      // integer, which is limited.
      if (end != argument + length || conversion_error != 0) {
        if (ko_getopt_print_errors) {
          std::fprintf(stderr, "%s: ERROR: Invalid decimal value for option '%s'\n", progname(),
                       option->long_name);
        }
        error = 1;
        value = 0.0;
      } else {
        value = limit_double(value, option);
      }
      *static_cast<double *>(target) = value;
      break;
    }
    default:
      break;
  }
  // This code promises that the reader of the number has already explained the problem, and
  // report_setval_error stays silent because of it. Other failures must return a different code or
  // they would go unreported.
  return error != 0 ? getopt_err_bad_number : 0;
}

// Stores a default taken from the option table; long_option also uses it to put 0 or 1 into bool
// and enum options. Integers pass through the limits with a null flag, so a default outside its
// own bounds causes a warning. Enum, set and double values are stored unchecked.
void init_one_value(const option_desc *option, void *variable, std::int64_t value) {
  switch (type_of(option)) {
    case optval_bool:
      *static_cast<bool *>(variable) = (static_cast<std::uint64_t>(value) & 0xFF) != 0;
      break;
    case optval_int: {
      const auto narrowed = static_cast<std::int32_t>(value);
      *static_cast<std::int32_t *>(variable) =
          static_cast<std::int32_t>(getopt_ll_limit_value(narrowed, option, nullptr));
      break;
    }
    case optval_uint: {
      const auto narrowed = static_cast<std::uint32_t>(value);
      *static_cast<std::uint32_t *>(variable) =
          static_cast<std::uint32_t>(getopt_ull_limit_value(narrowed, option, nullptr));
      break;
    }
    case optval_long:
    case optval_longlong:
      *static_cast<std::int64_t *>(variable) = getopt_ll_limit_value(value, option, nullptr);
      break;
    case optval_ulong:
    case optval_ulonglong:
      *static_cast<std::uint64_t *>(variable) =
          getopt_ull_limit_value(static_cast<std::uint64_t>(value), option, nullptr);
      break;
    case optval_enum:
    case optval_set:
      *static_cast<std::uint64_t *>(variable) = static_cast<std::uint64_t>(value);
      break;
    case optval_double:
      *static_cast<double *>(variable) = static_cast<double>(value);
      break;
    case optval_text:
      // For the text types the integer carries a pointer. Zero means no default, and the variable
      // then keeps whatever the program put there.
      if (value != 0) *static_cast<char **>(variable) = reinterpret_cast<char *>(value);
      break;
    case optval_text_copy:
      if (value != 0) {
        char **text = static_cast<char **>(variable);
        // As in setval, the old text is freed first, so a variable of this type must be null or
        // own its text before the options are initialised.
        ko_no_flags_free(*text);
        *text = ko_strdup(reinterpret_cast<const char *>(value), kof_report);
      }
      break;
    default:
      break;
  }
}

// Has the signature of init_one_value so that init_variables can apply either. Setting the pointer
// to null makes a second cleanup harmless and lets the options be initialised again.
void fini_one_value(const option_desc *option, void *variable, std::int64_t /*value*/) {
  if (type_of(option) == optval_text_copy) {
    char **text = static_cast<char **>(variable);
    ko_no_flags_free(*text);
    *text = nullptr;
  }
}

// Walks the table for both setup and cleanup, applying the function to the maximum, the variable
// and the looked-up address where they exist. The maximum comes first, so if it shares storage
// with the variable the initial value wins. The lookup gets an empty structure name here and null
// for its error result.
void init_variables(const option_desc *options, getopt_value_function function) {
  for (const option_desc *opt = options; opt->long_name != nullptr; ++opt) {
    if (opt->max_value_ptr != nullptr) function(opt, opt->max_value_ptr, opt->upper_bound);
    if (opt->value_ptr != nullptr) function(opt, opt->value_ptr, opt->initial_value);
    if ((opt->value_type & optval_ask_address) != 0 && getopt_get_addr != nullptr) {
      void *address = getopt_get_addr("", 0, opt, nullptr);
      if (address != nullptr) function(opt, address, opt->initial_value);
    }
  }
}

// Only text copies hold memory, so the other variables keep their values. Pointers into those
// copies are invalid afterwards.
void ko_cleanup_options(const option_desc *options) {
  init_variables(options, fini_one_value);
}

// ---- The parser

namespace {

// A value setval refused. A bad number has been explained already, with the option and the value,
// by the number's reader (unless messages are off): one message for one mistake. Every other
// refusal gets the parser's line.
void report_setval_error(int error, const option_desc *option, const char *argument) {
  if (error == getopt_err_bad_number && ko_getopt_print_errors) return;
  ko_getopt_error_reporter(level_error, "%s: Error while setting value '%s' to '%s'", progname(),
                           argument, option->long_name);
}

// Holds the state of one parse. Handled arguments are dropped by compacting the vector in place:
// run reads at pos, and keep writes at write_, which does not overtake it. The option functions
// receive pos by reference so that they can consume a following argument as a value.
class option_parser {
 public:
  option_parser(int *argc, char ***argv, const option_desc *options, getopt_callback callback)
      : argc_(argc), argv_(argv), options_(options), callback_(callback) {}

  int run();

 private:
  int long_option(char **&pos, char **end, char *text, bool must_be_var);
  int short_options(char **&pos, char **end, char *letters);
  // True from the callback means stop with an error; without a callback the parse simply goes on.
  bool call_back(const option_desc *option, char *argument) const {
    return callback_ != nullptr && callback_(option->option_id, option, argument);
  }
  void keep(char *argument) { (*argv_)[write_++] = argument; }

  int *argc_;
  char ***argv_;
  const option_desc *options_;
  getopt_callback callback_;
  int write_ = 0;
  char **start_ = nullptr;  // the argument that began the option being handled
};

// Needs a count of at least 1, since the program name is skipped first. On success the vector
// holds only the kept arguments and a terminating null: "prog --port=1 file" leaves a count of 1
// and "file". After an error the count and pointer have already moved and the vector may be partly
// compacted, so the caller should not reuse them.
int option_parser::run() {
  --*argc_;
  ++*argv_;
  // Defaults go in before the arguments are read, so a given option overwrites its default and an
  // absent one still has a defined value.
  init_variables(options_, init_one_value);
  char **pos = *argv_;
  char **end = pos + *argc_;
  bool end_of_options = false;
  for (; pos < end; ++pos) {
    char *argument = *pos;
    // A lone "-" is an ordinary argument, by custom the name for standard input or output.
    if (end_of_options || argument[0] != '-' || argument[1] == '\0') {
      keep(argument);
      continue;
    }
    char *text = argument + 1;
    int result = 0;
    start_ = pos;
    // Both "-Oname=value" and "-O name=value" are accepted. The rest is handled like a long option
    // that must be a variable, which changes the error code and refuses options without a value
    // type.
    if (*text == 'O') {
      ko_getopt_error_reporter(level_warning,
                               "%s: Option '-O' is deprecated. Use --variable-name=value instead.",
                               progname());
      char *value = text + 1;
      if (*value == '\0') {
        if (pos + 1 >= end) {
          if (ko_getopt_print_errors) {
            ko_getopt_error_reporter(level_error, "%s: Option '-O' requires an argument",
                                     progname());
          }
          return getopt_err_argument_required;
        }
        value = *++pos;
      }
      // start_ still points at the "-O" itself, so if the name is unknown and such options are
      // kept, both arguments are kept together.
      result = long_option(pos, end, value, true);
    } else if (*text == '-' && !getopt_compare_strings(text, "-set-variable", 13)) {
      ko_getopt_error_reporter(
          level_warning,
          "%s: Option '--set-variable' is deprecated. Use --variable-name=value instead.",
          progname());
      if (text[13] == '=' || text[13] == '\0') {
        char *value = text + 14;
        if (text[13] == '\0') {
          value = pos + 1 < end ? *++pos : nullptr;
        }
        if (value == nullptr || *value == '\0') {
          if (ko_getopt_print_errors) {
            ko_getopt_error_reporter(
                level_error, "%s: Option '--set-variable' requires an argument", progname());
          }
          return getopt_err_argument_required;
        }
        result = long_option(pos, end, value, true);
      } else {
        // "--set-variablefoo" is no spelling of it: an option whose name starts with a dash.
        result = long_option(pos, end, text, false);
      }
    } else if (*text == '-') {
      if (text[1] == '\0') {
        // "--" itself is not kept; whatever follows it is, even if it begins with a dash.
        end_of_options = true;
        continue;
      }
      result = long_option(pos, end, text + 1, false);
    } else {
      result = short_options(pos, end, text);
    }
    // The first error ends the parse, but options handled before it have already changed their
    // variables and run their callbacks.
    if (result != 0) return result;
  }
  (*argv_)[write_] = nullptr;
  *argc_ = write_;
  return 0;
}

// How much of an option text is its name. Messages about an option the parser could not place
// show only the name: the value of a mistyped "--passwrod=..." is a secret, and messages go to
// terminals and logs.
int name_length(const char *text) {
  return static_cast<int>(std::strcspn(text, "="));
}

// Handles one long option text (name, optionally "=value"); `pos` may advance over a consumed
// value argument.
int option_parser::long_option(char **&pos, char **end, char *text, bool must_be_var) {
  // Kept for the message about an unknown name, because text moves forward past a structure name
  // and past prefixes.
  const char *original = text;
  char *equals = std::strchr(text, '=');
  char *name_end = equals != nullptr ? equals : text + std::strlen(text);

  // A dot splits off the name of a structure for the address lookup: "hot.key_size=1M" looks up
  // key_size with the structure "hot". The loop ends at the "=", so dots in a value do not count.
  // Only the first dot is used, and one at the very end remains part of the name.
  char structure_name[512] = "";
  std::size_t structure_length = 0;
  for (char *dot = text; dot < name_end; ++dot) {
    if (*dot != '.') continue;
    if (dot + 1 < name_end) {
      structure_length = std::min<std::size_t>(static_cast<std::size_t>(dot - text), 511);
      std::memcpy(structure_name, text, structure_length);
      structure_name[structure_length] = '\0';
      text = dot + 1;
    }
    break;
  }

  // The argument is not cut at the "=", so the name has no terminator of its own and must travel
  // together with this length.
  auto length = static_cast<std::uint32_t>(name_end - text);
  char *value = equals != nullptr ? equals + 1 : nullptr;
  bool set_maximum = false;
  bool loose = false;
  const option_desc *option = options_;
  const char *first_match = nullptr;
  int found = findopt(text, length, &option, &first_match);
  if (found == 0) {
    // Someone who wrote "name=value" meant a variable, so a failed lookup is reported as an
    // unknown variable, not an unknown option.
    if (value != nullptr) must_be_var = true;
    // Prefixes are tried only after the full name has failed, so an option really called
    // "skip-something" wins over the prefix. In "loose-skip-cache" the first round removes
    // "loose-" and remembers it, then the search restarts and finds "cache" behind "skip-". The
    // name shrinks each time, so the restarts end.
    for (int i = 0; special_opt_prefix[i] != nullptr; ++i) {
      const std::uint32_t prefix_length = special_opt_prefix_lengths[i];
      // The prefix needs a separator and is tested against the remaining length, so neither "skip"
      // alone nor "skipper" counts as prefixed.
      if (length <= prefix_length ||
          getopt_compare_strings(special_opt_prefix[i], text, prefix_length) ||
          (text[prefix_length] != '-' && text[prefix_length] != '_')) {
        continue;
      }
      text += prefix_length + 1;
      length -= prefix_length + 1;
      const auto kind = static_cast<prefix_kind>(i);
      if (kind == prefix_kind::loose) loose = true;
      option = options_;
      found = findopt(text, length, &option, &first_match);
      if (found == 0) {
        i = -1;  // the shortened name may carry another prefix (loose-skip-...)
        continue;
      }
      if (found > 1) {
        if (ko_getopt_print_errors) {
          ko_getopt_error_reporter(level_error, "%s: ambiguous option '--%s-%.*s' (--%s-%s)",
                                   progname(), special_opt_prefix[i], name_length(text), text,
                                   special_opt_prefix[i], first_match);
        }
        return getopt_err_ambiguous;
      }
      // An explicit 0 reverses the prefix: "--skip-cache=0" enables and "--enable-cache=0"
      // disables. With these prefixes other values are replaced, so "--skip-cache=5" still
      // disables.
      const bool given_zero = value != nullptr && std::strcmp(value, "0") == 0;
      switch (kind) {
        case prefix_kind::skip:
        case prefix_kind::disable:
          value = given_zero ? enabled_text : disabled_ko_option;
          break;
        case prefix_kind::enable:
          value = given_zero ? disabled_ko_option : enabled_text;
          break;
        case prefix_kind::maximum:
          // setval will then write to max_value_ptr, so the option's own variable stays unchanged.
          set_maximum = true;
          must_be_var = true;
          break;
        case prefix_kind::loose:
          break;
      }
      break;
    }
  }

  if (found == 0) {
    if (ko_getopt_skip_unknown) {
      // Copies the raw arguments from the start of this option to the current position, including
      // a separate argument that "-O" or "--set-variable" had consumed.
      for (char **p = start_; p <= pos; ++p) keep(*p);
      return 0;
    }
    if (ko_getopt_print_errors) {
      ko_getopt_error_reporter(
          loose ? level_warning : level_error,
          must_be_var ? "%s: unknown variable '%.*s'" : "%s: unknown option '--%.*s'", progname(),
          name_length(original), original);
    }
    // "loose" turns an unknown name into a warning, so the same options can be given to programs
    // that do not know every one of them.
    if (loose) return 0;
    return must_be_var ? getopt_err_unknown_variable : getopt_err_unknown_option;
  }
  if (found > 1) {
    if (must_be_var) {
      if (ko_getopt_print_errors) {
        ko_getopt_error_reporter(level_error, "%s: variable prefix '%.*s' is not unique",
                                 progname(), name_length(text), text);
      }
      return getopt_err_prefix_not_unique;
    }
    if (ko_getopt_print_errors) {
      ko_getopt_error_reporter(level_error, "%s: ambiguous option '--%.*s' (%s, %s)", progname(),
                               name_length(text), text, first_match, option->long_name);
    }
    return getopt_err_ambiguous;
  }

  const std::uint64_t type = type_of(option);
  if (type == optval_disabled) {
    if (loose || ko_getopt_print_errors) {
      std::fprintf(stderr, "%s: %s: Option '%s' used, but is disabled\n", progname(),
                   loose ? "WARNING" : "ERROR", option->long_name);
    }
    return loose ? 0 : getopt_err_disabled;
  }
  if (must_be_var && type == optval_none) {
    if (ko_getopt_print_errors) {
      ko_getopt_error_reporter(level_error, "%s: option '%s' cannot take an argument", progname(),
                               option->long_name);
    }
    return getopt_err_no_argument_allowed;
  }

  void *variable = option->value_ptr;
  // The address depends on the structure name, so it is asked for here and not taken from the
  // table. An error from the lookup becomes the parser's result. A null address without an error
  // means that nothing is stored.
  if ((option->value_type & optval_ask_address) != 0) {
    int error = 0;
    variable = getopt_get_addr != nullptr
                   ? getopt_get_addr(structure_name, structure_length, option, &error)
                   : nullptr;
    if (error != 0) return error;
  }

  char *argument = nullptr;
  if (option->arg_kind == optarg_none) {
    // An option that takes no argument tolerates one if it is a bool, which is what lets
    // "--cache=false" and the skip and enable prefixes work. The word is reduced to "0" or "1"
    // before the callback sees it. Anything else is ignored with a warning: no change, no callback
    // and no error.
    if (value != nullptr) {
      if (type != optval_bool) {
        if (ko_getopt_print_errors) {
          ko_getopt_error_reporter(level_error, "%s: option '--%s' cannot take an argument",
                                   progname(), option->long_name);
        }
        return getopt_err_no_argument_allowed;
      }
      bool on = false;
      if (value == disabled_ko_option || ko_latin1_strcasecmp(value, "0") == 0 ||
          ko_latin1_strcasecmp(value, "false") == 0) {
        value = disabled_ko_option;
      } else if (ko_latin1_strcasecmp(value, "1") == 0 ||
                 ko_latin1_strcasecmp(value, "true") == 0) {
        on = true;
        value = enabled_text;
      } else {
        ko_getopt_error_reporter(level_warning,
                                 "%s: ignoring option '--%s' due to invalid value '%s'", progname(),
                                 option->long_name, value);
        return 0;
      }
      if (variable != nullptr) *static_cast<bool *>(variable) = on;
      return call_back(option, value) ? getopt_err_invalid_argument : 0;
    }
    // Other types without an argument fall through with a null argument, so setval stores nothing
    // and the callback does the work.
    if (type == optval_bool) {
      if (variable != nullptr) *static_cast<bool *>(variable) = true;
      return call_back(option, enabled_text) ? getopt_err_invalid_argument : 0;
    }
  } else if (option->arg_kind == optarg_optional && (type == optval_bool || type == optval_enum)) {
    // The comparison is by address: after "--skip-name" the variable becomes 0 here, while a typed
    // "--name=0" goes to setval as text. A bare "--name" stores 1, which for an enum is the second
    // choice. In both stored cases argument stays null, so setval changes nothing and the callback
    // receives null.
    if (value == disabled_ko_option) {
      if (variable != nullptr) init_one_value(option, variable, 0);
    } else if (value == nullptr) {
      if (variable != nullptr) init_one_value(option, variable, 1);
    } else {
      argument = value;
    }
  } else if (option->arg_kind == optarg_required && value == nullptr) {
    if (pos + 1 >= end) {
      if (ko_getopt_print_errors) {
        ko_getopt_error_reporter(level_error, "%s: option '--%s' requires an argument", progname(),
                                 option->long_name);
      }
      return getopt_err_argument_required;
    }
    // The next argument is taken as the value whatever it looks like, even if it begins with a
    // dash.
    argument = *++pos;
  } else {
    argument = value;
  }

  // The variable is set before the callback runs, so the callback can read the new value or
  // replace it.
  const int error = setval(option, variable, argument, set_maximum);
  if (error != 0) {
    report_setval_error(error, option, argument);
    return error;
  }
  return call_back(option, argument) ? getopt_err_callback : 0;
}

// Walks a cluster such as "-vp3306": v is a flag, so the loop goes on to p, which takes the
// remaining "3306" as its value and ends the cluster.
int option_parser::short_options(char **&pos, char **end, char *letters) {
  for (char *letter = letters; *letter != '\0'; ++letter) {
    bool found = false;
    bool rest_is_value = false;
    // This walk stops at option_id 0, while the search by long name stops at a null long_name. The
    // record that closes a table therefore needs both.
    for (const option_desc *option = options_; option->option_id != 0; ++option) {
      // The cast keeps characters above 127 from turning negative, so they can match ids up to
      // 255. Larger ids have no letter and cannot match here.
      if (option->option_id != static_cast<unsigned char>(*letter)) continue;
      found = true;
      const std::uint64_t type = type_of(option);
      if (type == optval_disabled) {
        if (ko_getopt_print_errors) {
          std::fprintf(stderr, "%s: ERROR: Option '-%c' used, but is disabled\n", progname(),
                       *letter);
        }
        return getopt_err_disabled;
      }
      char *argument = nullptr;
      if (type == optval_bool && option->arg_kind == optarg_none) {
        if (option->value_ptr != nullptr) *static_cast<bool *>(option->value_ptr) = true;
        if (call_back(option, nullptr)) return getopt_err_callback;
        continue;  // another entry may share the letter
      }
      if (option->arg_kind == optarg_required || option->arg_kind == optarg_optional) {
        // An attached value is taken first. A following argument is used only when the value is
        // required; for an optional one "-p 3306" leaves 3306 as a positional argument, since
        // there is no telling whether it belongs to the option.
        if (letter[1] != '\0') {
          argument = letter + 1;
          rest_is_value = true;
        } else if (option->arg_kind == optarg_optional) {
          if (option->value_type == optval_bool && option->value_ptr != nullptr) {
            *static_cast<bool *>(option->value_ptr) = true;
          }
          if (call_back(option, nullptr)) return getopt_err_callback;
          continue;
        } else {
          if (pos + 1 >= end) {
            if (ko_getopt_print_errors) {
              ko_getopt_error_reporter(level_error, "%s: option '-%c' requires an argument",
                                       progname(), *letter);
            }
            return getopt_err_argument_required;
          }
          argument = *++pos;
        }
      }
      const int error = setval(option, option->value_ptr, argument, false);
      if (error != 0) {
        report_setval_error(error, option, argument);
        return error;
      }
      if (call_back(option, argument)) return getopt_err_callback;
      break;
    }
    if (!found) {
      if (ko_getopt_print_errors) {
        ko_getopt_error_reporter(level_error, "%s: unknown option '-%c'", progname(), *letter);
      }
      return getopt_err_unknown_option;
    }
    if (rest_is_value) break;
  }
  return 0;
}

}  // namespace

// Returns 0 or the code of the first error. Variables of type optval_text may point into the
// argument strings afterwards, so those must outlive them.
int handle_options(int *argc, char ***argv, const option_desc *options, getopt_callback callback) {
  option_parser parser(argc, argv, options, callback);
  return parser.run();
}

// ---- Listings

namespace {

bool is_text_type(std::uint64_t type) {
  return type == optval_text || type == optval_text_copy;
}

void print_wrapped_help(const char *help) {
  std::string_view rest(help);
  while (rest.size() > help_width) {
    // Break at the last space within the width; a word longer than the width is cut.
    const std::string_view window = rest.substr(0, help_width + 1);
    // The window is one character wider than the line, so a space right after the 57th character
    // still lets all 57 be used. The space at the break is dropped. If the space comes first, an
    // empty line is printed but one character is still removed, so the loop always advances.
    const std::size_t space = window.rfind(' ');
    const std::size_t cut = space == std::string_view::npos ? help_width : space;
    std::fwrite(rest.data(), 1, cut, stdout);
    std::printf("\n%*s", help_column, "");
    rest.remove_prefix(space == std::string_view::npos ? cut : cut + 1);
  }
  std::fwrite(rest.data(), 1, rest.size(), stdout);
}

}  // namespace

// column counts what has been printed so the texts line up. For "-p" and "port" with a number, "
// -p, " is 6, "--port" makes 12 and "=# " makes 15, leaving 7 spaces up to column 22.
void ko_print_help(const option_desc *options) {
  for (const option_desc *opt = options; opt->option_id != 0; ++opt) {
    std::size_t column = 0;
    // Ids from 256 up only identify an option to the callback; they are not characters and are not
    // shown.
    if (opt->option_id < 256) {
      std::printf("  -%c%s", opt->option_id, opt->long_name != nullptr ? ", " : "  ");
      column = 6;
    } else {
      std::printf("  ");
      column = 2;
    }
    if (opt->long_name != nullptr) {
      std::printf("--%s", opt->long_name);
      column += 2 + std::strlen(opt->long_name);
      const bool optional = opt->arg_kind == optarg_optional;
      const char *open = optional ? "[" : "";
      const char *close = optional ? "]" : "";
      const std::uint64_t type = type_of(opt);
      if (is_text_type(type)) {
        std::printf("%s=name%s ", open, close);
        column += 6;
      } else if (type == optval_none || type == optval_bool) {
        std::putchar(' ');
        column += 1;
      } else {
        std::printf("%s=#%s ", open, close);
        column += 3;
      }
      // The brackets around an optional value take two more columns, but they are not printed for
      // types that show no value.
      if (optional && !(type == optval_none || type == optval_bool)) column += 2;
      // A name that runs past the help column gets its text on the next line, where the padding
      // starts again from zero.
      if (column > static_cast<std::size_t>(help_column) && opt->help_text != nullptr) {
        std::putchar('\n');
        column = 0;
      }
    }
    for (; column < static_cast<std::size_t>(help_column); ++column) std::putchar(' ');
    if (opt->help_text != nullptr) print_wrapped_help(opt->help_text);
    std::putchar('\n');
  }
}

// Prints the variables as they are now, so it shows the effective settings when called after the
// parse and the previous contents when called before it.
void ko_print_variables(const option_desc *options) {
  std::printf("\nVariables (--variable-name=value)\n");
  std::printf("and boolean options {FALSE|TRUE}  Value (after reading options)\n");
  std::printf("--------------------------------- -----------------------------\n");
  for (const option_desc *opt = options; opt->option_id != 0; ++opt) {
    const void *value = opt->value_ptr;
    if ((opt->value_type & optval_ask_address) != 0 && getopt_get_addr != nullptr) {
      value = getopt_get_addr("", 0, opt, nullptr);
    }
    // Options without a variable, such as pure actions, have nothing to show.
    if (value == nullptr) continue;
    const char *name = opt->long_name != nullptr ? opt->long_name : "";
    std::printf("%s ", name);
    for (std::size_t column = std::strlen(name) + 1; column < value_column; ++column) {
      std::putchar(' ');
    }
    char number[32];
    switch (type_of(opt)) {
      case optval_set: {
        const std::uint64_t bits = *static_cast<const std::uint64_t *>(value);
        if (bits == 0) {
          std::printf("(No default value)\n");
          break;
        }
        bool any = false;
        // The set lives in 64 bits, so the loop stops there even for a longer list; a shift by 64
        // or more would be undefined.
        for (std::uint32_t i = 0; opt->choices != nullptr && i < opt->choices->count && i < 64;
             ++i) {
          if ((bits & (1ULL << i)) == 0) continue;
          std::printf("%s%s", any ? "," : "", get_type(opt->choices, i));
          any = true;
        }
        std::putchar('\n');
        break;
      }
      case optval_enum:
        std::printf("%s\n",
                    get_type(opt->choices, static_cast<std::uint32_t>(
                                               *static_cast<const std::uint64_t *>(value))));
        break;
      case optval_text:
      case optval_text_copy: {
        const char *text = *static_cast<char *const *>(value);
        std::printf("%s\n", text != nullptr ? text : "(No default value)");
        break;
      }
      case optval_bool:
        std::printf("%s\n", *static_cast<const bool *>(value) ? "TRUE" : "FALSE");
        break;
      case optval_int:
      case optval_uint:
        std::printf("%d\n", *static_cast<const std::int32_t *>(value));
        break;
      case optval_long:
        std::printf("%ld\n", static_cast<long>(*static_cast<const std::int64_t *>(value)));
        break;
      case optval_ulong:
        std::printf("%lu\n",
                    static_cast<unsigned long>(*static_cast<const std::uint64_t *>(value)));
        break;
      case optval_longlong:
        std::printf("%s\n", llstr(*static_cast<const std::int64_t *>(value), number));
        break;
      case optval_ulonglong:
        std::printf("%s\n", ullstr(*static_cast<const std::uint64_t *>(value), number));
        break;
      case optval_double:
        std::printf("%g\n", *static_cast<const double *>(value));
        break;
      default:
        std::printf("(Disabled)\n");
        break;
    }
  }
}

// ---- Name lists

namespace {

// The matching of find_type, without touching the input. Returns the 1-based position, 0 or -1.
int match_type(const char *input, const typelib *names, unsigned flags) {
  if (names == nullptr || names->count == 0 || names->names == nullptr) return 0;
  const bool stop_at_comma = (flags & match_stop_at_comma) != 0;
  auto at_end = [stop_at_comma](const char *p) {
    return *p == '\0' || (stop_at_comma && *p == ',');
  };
  int candidates = 0;
  int candidate = 0;
  // The walk ends at a null entry, not at count, so the array of names must be terminated. A
  // complete match returns at once, while abbreviations are only collected. From "one" and "only",
  // "one" gives 1, "onl" gives 2 and "on" is ambiguous, giving -1.
  for (std::uint32_t pos = 0; names->names[pos] != nullptr; ++pos) {
    const char *i = input;
    const char *j = names->names[pos];
    while (!at_end(i) && *j != '\0' &&
           ko_latin1_toupper(static_cast<unsigned char>(*i)) ==
               ko_latin1_toupper(static_cast<unsigned char>(*j))) {
      ++i;
      ++j;
    }
    // The whole name was matched; spaces after it are skipped, so "one " still counts as complete.
    if (*j == '\0') {
      while (*i == ' ') ++i;
      if (at_end(i)) return static_cast<int>(pos) + 1;
    } else if (*i == '\0' && (flags & match_full_name) == 0) {
      ++candidates;
      candidate = static_cast<int>(pos);
    }
  }
  if (candidates == 0) {
    // "#3#" chooses the third name by number. The closing mark must directly follow the digits and
    // the number must lie between 1 and count.
    if ((flags & match_number) != 0 && input[0] == '#') {
      const std::size_t length = std::strlen(input);
      if (length > 2 && input[length - 1] == '#') {
        char *end = nullptr;
        const long n = std::strtol(input + 1, &end, 10);
        if (end == input + length - 1 && n >= 1 && static_cast<unsigned long>(n) <= names->count) {
          return static_cast<int>(n);
        }
      }
    }
    return 0;
  }
  // An empty text is the beginning of every name and would otherwise count as an abbreviation,
  // even a unique one in a list of one name.
  if (input[0] == '\0') return 0;
  if (candidates > 1 || (flags & match_full_name) != 0) return -1;
  return candidate + 1;
}

}  // namespace

// Returns the position even when the full name does not fit the buffer; the word then stays as
// typed. Callers should use the position and not rely on the rewritten text.
int find_type_sized(char *word, std::size_t buffer_size, const typelib *names, unsigned flags) {
  const int found = match_type(word, names, flags);
  if (found > 0 && (flags & match_keep_input) == 0) {
    const char *chosen = names->names[found - 1];
    const std::size_t length = std::strlen(chosen);
    // The canonical spelling replaces the input only where it fits the caller's buffer.
    if (length < buffer_size) std::memcpy(word, chosen, length + 1);
  }
  return found;
}

// The only capacity known here is the word's own length, so "ONE" can become "one", but an
// abbreviation is not expanded to a longer name.
int find_type(char *word, const typelib *names, unsigned flags) {
  return find_type_sized(word, std::strlen(word) + 1, names, flags);
}

// Returns only a valid position counted from 1. An ambiguous abbreviation is treated like an
// unknown word: the choices are listed and the process exits with status 1.
int find_type_or_exit(const char *word, const typelib *names, const char *option_name) {
  const int found = match_type(word, names, match_keep_input);
  if (found > 0) return found;
  if (*word == '\0') {
    std::fprintf(stderr, "No option given to %s\n", option_name);
  } else {
    std::fprintf(stderr, "Unknown option to %s: %s\n", option_name, word);
  }
  if (names != nullptr && names->count > 0) {
    std::fprintf(stderr, "Alternatives are: '%s'", names->names[0]);
    for (std::uint32_t i = 1; i < names->count; ++i) std::fprintf(stderr, ",'%s'", names->names[i]);
  }
  std::fputc('\n', stderr);
  std::exit(1);
}

// Returns one bit per named word, or 0 with *error_position at the failing element, counted from
// 1. For a missing or empty list it returns before writing *error_position, so the caller must set
// that to 0 beforehand, as setval does.
std::uint64_t find_typeset(const char *text, const typelib *names, int *error_position) {
  if (names == nullptr || names->count == 0) return 0;
  std::uint64_t result = 0;
  int position = 0;
  const char *p = text;
  while (*p != '\0') {
    ++position;
    const char *start = p;
    while (*p != '\0' && *p != ',') ++p;
    // Normally the comma is skipped. In "a," the pointer stays on it, so the next round sees an
    // empty second element, which fails at position 2 unless the list contains an empty name.
    if (p[0] != '\0' && p[1] != '\0') ++p;  // a comma that is the last character is an element
    const int found = match_type(start, names, match_keep_input | match_stop_at_comma);
    if (found <= 0) {
      *error_position = position;
      return 0;
    }
    // Words after the 64th are accepted but have no bit to record them.
    if (found <= 64) result |= 1ULL << (found - 1);
    if (p == start) ++p;  // an element that matched without consuming anything
  }
  *error_position = 0;
  return result;
}

// Takes a position counted from 0. The "?" lets a listing print a stored value that has no name
// without reading outside the array.
const char *get_type(const typelib *names, std::uint32_t index) {
  if (names != nullptr && names->names != nullptr && index < names->count) {
    return names->names[index];
  }
  return "?";
}

// Here the index counts from 1, as find_type returns it, and 0 gives an empty text. The
// destination must have room for the chosen word and its terminator.
void make_type(char *destination, std::uint32_t index, const typelib *names) {
  if (index == 0) {
    *destination = '\0';
    return;
  }
  std::strcpy(destination, get_type(names, index - 1));
}

// Everything comes from the arena, so the copy is not freed by itself and does not depend on the
// source. On failure the result is null, and the pieces already allocated remain in the arena
// until it is released.
typelib *copy_typelib(alloc_root_arena *arena, const typelib *source) {
  if (source == nullptr) return nullptr;
  auto *copy = static_cast<typelib *>(alloc_root(arena, sizeof(typelib)));
  if (copy == nullptr) return nullptr;
  // One extra slot holds the closing null that match_type looks for.
  const std::size_t slots = static_cast<std::size_t>(source->count) + 1;
  // One block holds both arrays, pointers first because they need the stricter alignment. With 3
  // names and 8-byte pointers there are 4 slots and 48 bytes, and the lengths begin at byte 32.
  void *block = alloc_root(arena, slots * (sizeof(char *) + sizeof(std::uint32_t)));
  if (block == nullptr) return nullptr;
  copy->count = source->count;
  copy->names = static_cast<const char **>(block);
  copy->lengths =
      reinterpret_cast<std::uint32_t *>(static_cast<char *>(block) + slots * sizeof(char *));
  copy->title = nullptr;
  if (source->title != nullptr) {
    copy->title = strdup_root(arena, source->title);
    if (copy->title == nullptr) return nullptr;
  }
  for (std::uint32_t i = 0; i < source->count; ++i) {
    // Words are copied by their recorded length, so the source must have its lengths filled in as
    // well as its names.
    const std::uint32_t length = source->lengths[i];
    char *word = strmake_root(arena, source->names[i], length);
    if (word == nullptr) return nullptr;
    copy->names[i] = word;
    copy->lengths[i] = length;
  }
  copy->names[source->count] = nullptr;
  copy->lengths[source->count] = 0;
  return copy;
}
