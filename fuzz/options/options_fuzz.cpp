// Feeds arbitrary bytes to the option parser (as an argument vector over a table with every value
// kind) and to the option-file reader (as the contents of one file), looking for overruns, leaks
// and hangs. The first byte chooses the target. Include directives are neutralised so that a run
// never reads files outside its input.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "kosys/arena.h"
#include "kosys/containers.h"
#include "kosys/defaults.h"
#include "kosys/getopt.h"

namespace {

// Odd first bytes lead to the argument parser, even ones to the file reader. An argument run
// parses into the variables below through the shared option table, cleans up, and then gives the
// same bytes to the type-library lookups. A file run puts the bytes into an in-memory file and has
// the reader work on an arena and an array that live for that run only. The option variables
// outlast a run, so each parse is followed by ko_cleanup_options.
bool flag = false;
std::int32_t number = 0;
std::uint32_t count = 0;
std::int64_t wide = 0;
std::int64_t wide_max = 0;
std::uint64_t size = 0;
std::uint64_t choice = 0;
std::uint64_t choices = 0;
double ratio = 0;
char *text = nullptr;
char *copy = nullptr;
bool maybe = false;
const char *words[] = {"red", "green", "blue", "", nullptr};
// The count of 4 includes the empty name but not the closing null.
const typelib colors = {4, "colors", words, nullptr};

// The row with a null name ends the table. The id 300 does not fit in a byte, so that option has
// no one-letter form.
const option_desc table[] = {
    {"flag", 'f', "b", &flag, nullptr, nullptr, optval_bool, optarg_none, 0, 0, 0, 0, 0, nullptr},
    {"number", 'n', "i", &number, nullptr, nullptr, optval_int, optarg_required, 3, -5, 1000, 2, 4,
     nullptr},
    {"count", 'c', "u", &count, nullptr, nullptr, optval_uint, optarg_required, 1, 1, 0, 0, 8,
     nullptr},
    {"wide", 'w', "l", &wide, &wide_max, nullptr, optval_longlong, optarg_required, 0, 0, 0, -8,
     1024, nullptr},
    {"size", 's', "ul", &size, nullptr, nullptr, optval_ulong, optarg_required, 4096, 4096,
     16777216, -1016, 1024, nullptr},
    {"choice", 'e', "enum", &choice, nullptr, &colors, optval_enum, optarg_optional, 0, 0, 0, 0, 0,
     nullptr},
    {"choices", 'S', "set", &choices, nullptr, &colors, optval_set, optarg_required, 0, 0, 0, 0, 0,
     nullptr},
    {"ratio", 'r', "d", &ratio, nullptr, nullptr, optval_double, optarg_required, 1, 0, 100, 0, 0,
     nullptr},
    {"text", 't', "t", &text, nullptr, nullptr, optval_text, optarg_required, 0, 0, 0, 0, 0,
     nullptr},
    {"copy", 'C', "tc", &copy, nullptr, nullptr, optval_text_copy, optarg_optional, 0, 0, 0, 0, 0,
     nullptr},
    {"maybe", 'm', "ob", &maybe, nullptr, nullptr, optval_bool, optarg_optional, 0, 0, 0, 0, 0,
     nullptr},
    {"off", 'o', "x", nullptr, nullptr, nullptr, optval_disabled, optarg_none, 0, 0, 0, 0, 0,
     nullptr},
    {"action", 300, "none", nullptr, nullptr, nullptr, optval_none, optarg_none, 0, 0, 0, 0, 0,
     nullptr},
    {nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0, 0, 0, 0, nullptr},
};

void fuzz_arguments(const std::uint8_t *data, std::size_t length) {
  std::vector<std::string> args{"prog"};
  std::string current;
  for (std::size_t i = 0; i < length && args.size() < 64; ++i) {
    if (data[i] == '\n' || data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current.push_back(static_cast<char>(data[i]));
    }
  }
  args.push_back(current);
  std::vector<char *> pointers;
  for (std::string &arg : args) pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  int argc = static_cast<int>(args.size());
  char **argv = pointers.data();
  // Refusing a malformed option is the expected answer to most inputs.
  static_cast<void>(handle_options(&argc, &argv, table, nullptr));
  ko_cleanup_options(table);

  std::string word(reinterpret_cast<const char *>(data), length);
  word = word.c_str();  // up to the first zero byte
  int position = 0;
  // Any set, index, 0 or -1 is a valid answer; the lookups must only stay inside the word.
  static_cast<void>(find_typeset(word.c_str(), &colors, &position));
  static_cast<void>(find_type(word.data(), &colors, match_stop_at_comma));
}

void fuzz_file(const std::uint8_t *data, std::size_t length) {
  // Directives could name devices that block (a terminal, standard input); they stay comments.
  std::string contents(reinterpret_cast<const char *>(data), length);
  for (char &c : contents) c = c == '!' ? ';' : c;
  const int fd = memfd_create("ko_fuzz_cnf", 0);
  if (fd < 0) return;
  if (write(fd, contents.data(), length) != static_cast<ssize_t>(length)) {
    close(fd);
    return;
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  alloc_root_arena arena;
  init_alloc_root(&arena, 512, 0);
  dynamic_array collected;
  init_dynamic_array(&collected, sizeof(char *), 8, 32);
  const char *groups[] = {"client", "korvodump", nullptr};
  typelib wanted{2, "defaults", groups, nullptr};
  defaults_context context{&arena, &collected, &wanted};
  // A broken file is reported and refused; the run only has to stay clean.
  static_cast<void>(
      search_default_file_with_ext(handle_default_option, &context, "", "", path.c_str(), 0));
  delete_dynamic(&collected);
  free_root(&arena, 0);
  close(fd);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t length) {
  if (length == 0) return 0;
  // Set before parsing so that rejected arguments do not flood the fuzzer's output with messages.
  ko_getopt_print_errors = false;
  if ((data[0] & 1) != 0) {
    fuzz_arguments(data + 1, length - 1);
  } else {
    fuzz_file(data + 1, length - 1);
  }
  return 0;
}
