// Reading option files. The search walks the directory list and hands every option line of every
// file to a handler; the standard handler keeps the lines of the wanted groups, and
// ko_load_defaults turns them into an argument vector placed in front of the command line, so that
// the command line, parsed later, overrides the files. Everything collected lives in one arena
// that free_defaults releases as a whole.
#include "kosys/defaults.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "kosys/files.h"
#include "kosys/init.h"
#include "kosys/paths.h"
#include "kosys/strings.h"

// Merges option files and the command line into one argument vector. ko_load_defaults creates an
// arena and a directory list, and ko_search_option_files takes the leading "--defaults-..."
// arguments and decides which files to read. Each file gets its own option_file_reader, which
// calls the handler for every group header and option line; handle_default_option copies wanted
// options into the arena. Inside the search a negative result is fatal and stops it, while 1 means
// a file was not found and matters only for required files. The globals below carry the chosen
// files and suffix from the search to the printing functions. free_defaults must get exactly the
// vector that ko_load_defaults produced.
const char *ko_defaults_file = nullptr;
// Stays set once a search has seen the argument, so later searches and ko_print_default_files
// still use it.
const char *ko_defaults_extra_file = nullptr;
// Cleared and determined afresh by each ko_search_option_files call, first from the arguments and
// then from the environment.
const char *ko_defaults_group_suffix = nullptr;
// Filled by load_defaults with a list that lives in the arena behind the returned vector, so it is
// valid only until free_defaults releases that vector.
const char **default_directories = nullptr;
// Used two ways: as endings to append to a base name that has none, and as the filter for files
// found by !includedir. The null entry ends both loops.
const char *f_extensions[] = {".cnf", nullptr};

namespace {

constexpr std::size_t line_buffer_size = 4096;  // lines of up to 4095 bytes
constexpr std::size_t path_buffer_size = ko_fn_reflen;
constexpr const char *fatal_message = "Fatal error in defaults handling. Program aborted\n";

// The cast keeps bytes from 0x80 up from reaching the character test as negative values.
bool is_space(char c) {
  return ko_latin1_isspace(static_cast<unsigned char>(c));
}

std::string_view trim_end(std::string_view text) {
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  return trim_end(text);
}

bool is_quote(char c) {
  return c == '\'' || c == '"';
}

// Cuts the line at the first '#' outside quotes. Inside quotes a backslash protects the next
// character, so an escaped quote does not end the quoted part.
std::string_view strip_comment(std::string_view line) {
  // Holds the quote character that opened the current quoted part, or 0 outside quotes, so the
  // other kind of quote inside is plain text. For a='x#y' # z the first '#' is skipped and the
  // result is a='x#y' with the blank behind it. If a quote is never closed, no later '#' cuts the
  // line.
  char quote = 0;
  for (std::size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote != 0) {
      if (c == '\\' && i + 1 < line.size()) {
        ++i;
      } else if (c == quote) {
        quote = 0;
      }
    } else if (is_quote(c)) {
      quote = c;
    } else if (c == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

// Appends the value with its backslash sequences resolved. For example, a\sb\q becomes "a b\q": \s
// turns into a blank, while the unknown \q is kept whole.
void append_unescaped(std::string &out, std::string_view value) {
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    // A backslash as the very last character has nothing to escape and is kept; this test also
    // keeps the ++i below inside the value.
    if (c != '\\' || i + 1 == value.size()) {
      out.push_back(c);
      continue;
    }
    const char next = value[++i];
    switch (next) {
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 's':
        out.push_back(' ');
        break;
      case '"':
        out.push_back('"');
        break;
      case '\'':
        out.push_back('\'');
        break;
      case '\\':
        out.push_back('\\');
        break;
      default:
        // An unknown sequence keeps its backslash, so text such as \d reaches the option parser as
        // written.
        out.push_back('\\');
        out.push_back(next);
        break;
    }
  }
}

// "--name" or "--name=value" for one option line (comment already removed).
std::string option_text(std::string_view line) {
  std::string text = "--";
  // The first '=' splits the line, so the value may itself contain '='.
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) {
    text.append(trim_end(line));
    return text;
  }
  text.append(trim_end(line.substr(0, equals)));
  text.push_back('=');
  std::string_view value = trim(line.substr(equals + 1));
  // One matching outer pair of quotes is removed after trimming, which is how a value keeps blanks
  // at its ends: name = "a b " becomes --name=a b with the last blank intact. The size test keeps
  // a lone quote character from counting as both ends of a pair. Escapes are resolved only
  // afterwards, so an escaped quote cannot be confused with the outer ones.
  if (value.size() >= 2 && is_quote(value.front()) && value.front() == value.back()) {
    value = value.substr(1, value.size() - 2);
  }
  append_unescaped(text, value);
  return text;
}

// Builds the path of an option file: directory form, "." after a leading "~", name, extension.
// Returns false when the whole result would not fit a file-name buffer.
bool build_path(char *out, const char *directory, const char *extension, const char *file_name) {
  std::string path;
  if (directory != nullptr && *directory != '\0') {
    char dir_form[path_buffer_size];
    // A directory of at most path_buffer_size - 2 characters leaves room in dir_form for one added
    // character and the terminating zero.
    if (std::strlen(directory) >= path_buffer_size - 1) return false;
    convert_dirname(dir_form, directory, nullptr);
    path = dir_form;
    // Home directory files are hidden ones: with a directory form of "~/", the name "korvo" and
    // ".cnf", the path is "~/.korvo.cnf".
    if (*directory == '~') path.push_back('.');
  }
  path.append(file_name);
  path.append(extension);
  if (path.size() >= path_buffer_size) return false;
  std::memcpy(out, path.c_str(), path.size() + 1);
  return true;
}

// Closes the stream on every return path of search_default_file_with_ext; a null stream is
// allowed, since the open result is stored before it is tested.
struct file_closer {
  FILE *stream;
  ~file_closer() {
    // The file was only read: a failed close cannot lose any of its options.
    if (stream != nullptr) static_cast<void>(ko_fclose(stream, kof_no_flags));
  }
};

struct dir_closer {
  dir_listing *listing;
  ~dir_closer() {
    if (listing != nullptr) ko_dirend(listing);
  }
};

// Peeks one character and pushes it back, so that a last line that exactly fills the buffer
// without a newline is not mistaken for one that was cut.
bool at_end(FILE *stream) {
  const int c = std::getc(stream);
  if (c == EOF) return true;
  std::ungetc(c, stream);
  return false;
}

// The comparison is exact and includes the dot, so "a.cnf" passes and "a.cnf.bak" does not.
bool extension_wanted(const char *name) {
  const char *ext = fn_ext(name);
  for (const char **wanted = f_extensions; *wanted != nullptr; ++wanted) {
    if (std::strcmp(ext, *wanted) == 0) return true;
  }
  return false;
}

// Reads one option file; 0 read or ignored, 1 not found or not openable, -1 fatal.
class option_file_reader {
 public:
  // The path is kept as a pointer and used in messages, so the caller's buffer must outlive the
  // reader.
  option_file_reader(option_handler handler, void *context, const char *path, int depth)
      : handler_(handler), context_(context), path_(path), depth_(depth) {}

  int read(FILE *stream);

 private:
  int directive(std::string_view line, int line_number);
  int include_directory(const std::string &directory);

  option_handler handler_;
  void *context_;
  const char *path_;
  // Number of include directives that led to this file: 0 for one found by the search itself, one
  // more for each nested file.
  int depth_;
  std::string group_;
  // Kept apart from group_ because "[]" is accepted and leaves the group name empty. Each included
  // file has its own reader, so it needs its own group header, and its groups do not leak back
  // into the including file.
  bool found_group_ = false;
};

int option_file_reader::read(FILE *stream) {
  char buffer[line_buffer_size];
  int line_number = 0;
  for (;;) {
    // A non-zero last byte that fgets turns into the terminator shows a completely filled buffer.
    buffer[sizeof(buffer) - 1] = 1;
    // End of file and a read error both end the loop here and count as a normally finished file.
    if (std::fgets(buffer, sizeof(buffer), stream) == nullptr) break;
    ++line_number;
    // All three conditions are needed: the buffer was filled, its last text byte is not the
    // newline, and more input follows. Only then was a line really cut in two.
    if (buffer[sizeof(buffer) - 1] == '\0' && buffer[sizeof(buffer) - 2] != '\n' &&
        !at_end(stream)) {
      // Splitting the line would turn its tail into an option of its own.
      std::fprintf(stderr, "error: Line too long in config file: %s at line %d\n", path_,
                   line_number);
      return -1;
    }
    std::string_view line(buffer);
    while (!line.empty() && is_space(line.front())) line.remove_prefix(1);
    // A ';' marks a comment only at the start of a line, whereas '#' can also end an option line
    // through strip_comment.
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;

    if (line.front() == '!') {
      if (directive(line, line_number) != 0) return -1;
      continue;
    }
    if (line.front() == '[') {
      const std::size_t close = line.find(']');
      if (close == std::string_view::npos) {
        std::fprintf(stderr, "error: Wrong group definition in config file: %s at line %d\n", path_,
                     line_number);
        return -1;
      }
      // For "[client]" the ']' is at index 7, so substr(1, 6) gives "client". Blanks before the
      // ']' are dropped, and whatever follows it on the line is ignored.
      group_.assign(trim_end(line.substr(1, close - 1)));
      found_group_ = true;
      // A null option announces the group itself, so a handler must be ready for it even when no
      // option follows.
      if (handler_(context_, group_.c_str(), nullptr) != 0) return -1;
      continue;
    }
    if (!found_group_) {
      std::fprintf(stderr,
                   "error: Found option without preceding group in config file: %s at line: %d\n",
                   path_, line_number);
      return -1;
    }
    const std::string option = option_text(strip_comment(line));
    if (handler_(context_, group_.c_str(), option.c_str()) != 0) return -1;
  }
  return 0;
}

int option_file_reader::directive(std::string_view line, int line_number) {
  // This limit ends the recursion when files include each other or themselves. The directive is
  // skipped with a warning and 0 is returned, so the rest of the current file is still read.
  if (depth_ >= ko_max_include_depth) {
    const std::string shown(trim_end(line));
    std::fprintf(stderr,
                 "Warning: skipping '%s' directive as maximum include"
                 "recursion level was reached in file %s at line %d\n",
                 shown.c_str(), path_, line_number);
    return 0;
  }
  std::string_view rest = line.substr(1);
  while (!rest.empty() && is_space(rest.front())) rest.remove_prefix(1);
  const char *keyword = nullptr;
  for (const char *candidate : {"includedir", "include"}) {
    const std::size_t length = std::strlen(candidate);
    // Requiring white space after the keyword keeps "include" from matching the start of
    // "includedir". The size test comes first, so rest[length] exists.
    if (rest.size() > length && rest.compare(0, length, candidate) == 0 && is_space(rest[length])) {
      keyword = candidate;
      rest.remove_prefix(length);
      break;
    }
  }
  if (keyword == nullptr) return 0;  // other directives are ignored
  // The whole remainder of the line is the path: strip_comment is not applied to directives, so a
  // '#' belongs to the name.
  const std::string argument(trim(rest));
  if (argument.empty()) {
    std::fprintf(stderr, "error: Wrong '!%s' directive in config file: %s at line %d\n", keyword,
                 path_, line_number);
    return -1;
  }
  if (std::strcmp(keyword, "includedir") == 0) return include_directory(argument);
  // An included file's outcome stays its own: a missing one is no error, and what went wrong
  // inside one was reported there with its name and line.
  static_cast<void>(
      search_default_file_with_ext(handler_, context_, "", "", argument.c_str(), depth_ + 1));
  return 0;
}

// Reads the matching files in the order of the listing. Only a directory that cannot be listed is
// fatal, unlike a file that !include cannot find.
int option_file_reader::include_directory(const std::string &directory) {
  dir_closer listing{ko_dir(directory.c_str(), kof_report)};
  if (listing.listing == nullptr) return -1;
  for (std::uint32_t i = 0; i < listing.listing->count; ++i) {
    const char *name = listing.listing->entries[i].name;
    if (!extension_wanted(name)) continue;
    char path[path_buffer_size];
    // A name that yields no usable path is skipped, and the remaining entries are still read.
    if (fn_format(path, name, directory.c_str(), "", fmt_unpack | fmt_safe_path) == nullptr) {
      continue;
    }
    // As for !include: each file's outcome stays its own.
    static_cast<void>(search_default_file_with_ext(handler_, context_, "", "", path, depth_ + 1));
  }
  return 0;
}

void fatal_and_exit() {
  std::fputs(fatal_message, stderr);
  std::exit(1);
}

// Packs the arena record in front of the vector so that free_defaults can find the arena. The
// copy is taken after the block's own allocation, so it describes every block of the arena.
char **vector_with_arena(alloc_root_arena *arena, std::size_t entries) {
  // Layout: the arena record, then the entries, then one slot for the closing null. The caller
  // gets the address of the first entry. Nothing may be allocated from the arena after this,
  // because a block added later would be missing from the copied record and would not be released.
  void *block = alloc_root(arena, sizeof(alloc_root_arena) + (entries + 1) * sizeof(char *));
  if (block == nullptr) return nullptr;
  std::memcpy(block, arena, sizeof(alloc_root_arena));
  return reinterpret_cast<char **>(static_cast<char *>(block) + sizeof(alloc_root_arena));
}

// Where the password starts in an option text without its leading dashes ("password=x",
// "pa=x", "loose-pass=x"), or null when the text does not set the password. The option parser
// takes any unique prefix of a name and any run of "loose-" prefixes, so every prefix of
// "password" counts: an ambiguous one is masked too, which hides nothing the user needs.
const char *password_value(std::string_view text) {
  for (;;) {
    // substr accepts a text shorter than six characters and returns what there is, so short names
    // simply fail the comparison.
    const std::string_view loose = text.substr(0, 6);
    if (loose != "loose-" && loose != "loose_") break;
    text.remove_prefix(6);
  }
  const std::size_t equals = text.find('=');
  // Without the test for 0, a text starting with '=' would match, since the empty name is a prefix
  // of every word.
  if (equals == std::string_view::npos || equals == 0) return nullptr;
  // In "pass=abc" the '=' is at 4, so "pass" is compared with "pass" and the result points at
  // "abc". For a name longer than "password" the left side stays at eight characters and cannot be
  // equal.
  if (std::string_view("password").substr(0, equals) != text.substr(0, equals)) return nullptr;
  // Points into the caller's own argument; print_arguments_and_exit depends on that when it
  // subtracts argv[i] to learn how much may be shown.
  return text.data() + equals + 1;
}

// The deprecated spellings that name a variable: "--set-variable=password=x", "-Opassword=x",
// or the variable text in the next argument after "--set-variable" or "-O".
constexpr std::string_view set_variable_forms[] = {"--set-variable=", "--set_variable=", "-O"};
constexpr std::string_view set_variable_alone[] = {"--set-variable", "--set_variable", "-O"};

// Where the password starts in one command-line argument, or null. `variable_follows` says
// that the previous argument was a bare "--set-variable" or "-O".
const char *password_in_argument(const char *argument, bool variable_follows) {
  const std::string_view text(argument);
  if (variable_follows) return password_value(text);
  for (std::string_view form : set_variable_forms) {
    if (text.size() > form.size() && text.substr(0, form.size()) == form)
      return password_value(text.substr(form.size()));
  }
  if (text.substr(0, 2) == "--") return password_value(text.substr(2));
  // A bundle of short options: what follows the "p" is its value. The letters before it may
  // themselves take values ("-hpost" is a host); masking from the first "p" hides more than
  // needed there, never less.
  if (text.size() > 1 && text[0] == '-') {
    const std::size_t p = text.find('p', 1);
    // A "p" at the very end carries no value, so there is nothing to mask.
    if (p != std::string_view::npos && p + 1 < text.size()) return argument + p + 1;
  }
  return nullptr;
}

[[noreturn]] void print_arguments_and_exit(int argc, char **argv) {
  std::printf("%s would have been started with the following arguments:\n", argv[0]);
  bool variable_follows = false;
  for (int i = 1; i < argc; ++i) {
    // Shown on a terminal or in a log: the password itself stays out of sight.
    if (const char *secret = password_in_argument(argv[i], variable_follows); secret != nullptr) {
      std::printf("%.*s***** ", static_cast<int>(secret - argv[i]), argv[i]);
    } else {
      std::printf("%s ", argv[i]);
    }
    // Reset for each argument, so the flag reaches only the argument directly behind a bare
    // "--set-variable" or "-O".
    variable_follows = false;
    for (std::string_view alone : set_variable_alone) variable_follows |= argv[i] == alone;
  }
  std::printf("\n");
  std::exit(0);
}

}  // namespace

// Returns non-zero on failure. The empty directory is stored as an empty string without being
// normalized, because the search treats that entry as the place for the extra file.
int add_directory(alloc_root_arena *arena, const char *directory, const char **directories) {
  char buffer[path_buffer_size];
  std::size_t length = 0;
  if (*directory != '\0') {
    if (std::strlen(directory) >= path_buffer_size - 1) return 1;
    length = normalize_dirname(buffer, directory);
  } else {
    buffer[0] = '\0';
  }
  char *copy = strmake_root(arena, buffer, length);
  if (copy == nullptr) return 1;
  return array_append_string_unique(copy, directories, ko_default_dirs_slots);
}

// List order is reading order, so options from later directories come later in the vector. The
// empty entry places the extra file after the global directories and before the home directory. A
// single failed entry makes the whole result null, and ko_load_defaults then aborts.
const char **init_default_directories(alloc_root_arena *arena) {
  auto *dirs =
      static_cast<const char **>(alloc_root(arena, ko_default_dirs_slots * sizeof(char *)));
  if (dirs == nullptr) return nullptr;
  for (std::size_t i = 0; i < ko_default_dirs_slots; ++i) dirs[i] = nullptr;
  int errors = 0;
  errors += add_directory(arena, "/etc/", dirs);
  errors += add_directory(arena, "/etc/korvo/", dirs);
  errors += add_directory(arena, "/usr/local/korvo/etc", dirs);
  if (const char *env = std::getenv("KORVO_HOME"); env != nullptr) {
    errors += add_directory(arena, env, dirs);
  }
  errors += add_directory(arena, "", dirs);
  errors += add_directory(arena, "~/", dirs);
  return errors == 0 ? dirs : nullptr;
}

// Takes these options only from the front of the arguments and returns how many it took. The
// results point into argv and are not copies.
int get_defaults_options(int argc, char **argv, const char **defaults_file, const char **extra_file,
                         const char **group_suffix) {
  *defaults_file = nullptr;
  *extra_file = nullptr;
  *group_suffix = nullptr;
  int used = 0;
  struct leading_option {
    const char *prefix;
    const char **target;
  };
  const leading_option leading[] = {{"--defaults-file=", defaults_file},
                                    {"--defaults-extra-file=", extra_file},
                                    {"--defaults-group-suffix=", group_suffix}};
  for (int i = 1; i < argc; ++i) {
    bool taken = false;
    for (const leading_option &option : leading) {
      const std::size_t length = std::strlen(option.prefix);
      // Each option is taken once. A repeated one finds its target already set, matches nothing
      // else and ends the scan, so it stays in the arguments for the program's own parser.
      if (*option.target == nullptr && std::strncmp(argv[i], option.prefix, length) == 0) {
        *option.target = argv[i] + length;
        taken = true;
        break;
      }
    }
    if (!taken) break;
    ++used;
  }
  return used;
}

// Returns 0 when the file was read or deliberately passed over, including a path too long to
// build, 1 when it could not be found or opened, and -1 on a fatal error in its contents or
// handler.
int search_default_file_with_ext(option_handler handler, void *context, const char *directory,
                                 const char *extension, const char *file_name, int depth) {
  const std::size_t dir_length = directory != nullptr ? std::strlen(directory) : 0;
  if (dir_length + std::strlen(file_name) > path_buffer_size - 4) return 0;
  char built[path_buffer_size];
  if (!build_path(built, directory, extension, file_name)) return 0;
  char path[path_buffer_size];
  if (fn_format(path, built, "", "", fmt_unpack) == nullptr) return 0;

  struct stat status {};
  if (ko_stat(path, &status, kof_no_flags) == nullptr) return 1;
  // Anyone on the machine could put options into such a file, so it is skipped with a warning. The
  // test covers regular files only; devices and pipes are not judged by this bit.
  if (S_ISREG(status.st_mode) && (status.st_mode & S_IWOTH) != 0) {
    std::fprintf(stderr, "Warning: World-writable config file '%s' is ignored\n", path);
    return 0;
  }
  file_closer stream{ko_fopen(path, O_RDONLY, kof_no_flags)};
  if (stream.stream == nullptr) return 1;
  option_file_reader reader(handler, context, path, depth);
  return reader.read(stream.stream);
}

int search_default_file(option_handler handler, void *context, const char *directory,
                        const char *base_name) {
  static const char *no_extension[] = {"", nullptr};
  // A base name that already has an extension is used as it stands, so "korvo.cnf" does not become
  // "korvo.cnf.cnf".
  const char **extensions = *fn_ext(base_name) != '\0' ? no_extension : f_extensions;
  for (const char **ext = extensions; *ext != nullptr; ++ext) {
    // A result of 1 is dropped on purpose, since a default file that does not exist is normal.
    if (search_default_file_with_ext(handler, context, directory, *ext, base_name, 0) < 0) {
      return -1;
    }
  }
  return 0;
}

int handle_default_option(void *context, const char *group, const char *option) {
  if (option == nullptr) return 0;
  auto *ctx = static_cast<defaults_context *>(context);
  if (find_type(const_cast<char *>(group), ctx->wanted_groups,
                match_full_name | match_keep_input) <= 0) {
    return 0;
  }
  // The option text belongs to a temporary string in the reader's loop, so it must be copied
  // before the handler returns. The array then stores only the pointer, while the text lives as
  // long as the arena.
  char *copy = strdup_root(ctx->arena, option);
  if (copy == nullptr) return 1;
  return insert_dynamic(ctx->collected, &copy);
}

namespace {

// Extends the wanted groups with each name followed by the suffix.
int add_group_suffix(defaults_context *ctx, const char *suffix) {
  typelib *groups = ctx->wanted_groups;
  const std::uint32_t count = groups->count;
  // With groups client and korvodump and suffix _x, the new list is client, korvodump, client_x,
  // korvodump_x and null: 2 * 2 + 1 slots. The caller's own array is left as it was.
  auto *names =
      static_cast<const char **>(alloc_root(ctx->arena, (2 * count + 1) * sizeof(char *)));
  if (names == nullptr) return 2;
  const std::size_t suffix_length = std::strlen(suffix);
  for (std::uint32_t i = 0; i < count; ++i) {
    names[i] = groups->names[i];
    const std::size_t length = std::strlen(groups->names[i]);
    auto *name = static_cast<char *>(alloc_root(ctx->arena, length + suffix_length + 1));
    if (name == nullptr) return 2;
    std::memcpy(name, groups->names[i], length);
    std::memcpy(name + length, suffix, suffix_length + 1);
    names[count + i] = name;
  }
  names[2 * count] = nullptr;
  // Replaced only once the new list is complete, so a failed allocation leaves the old names and
  // count in force.
  groups->names = names;
  groups->count = 2 * count;
  return 0;
}

// Turns the otherwise harmless "not found" into a fatal result, because the user named this file
// explicitly.
int read_required_file(option_handler handler, void *context, const char *file) {
  const int result = search_default_file_with_ext(handler, context, "", "", file, 0);
  if (result > 0) {
    std::fprintf(stderr, "Could not open required defaults file: %s\n", file);
  }
  return result != 0 ? -1 : 0;
}

}  // namespace

// Returns 0 on success, 1 after a fatal file error and 2 when the suffixed groups cannot be
// allocated. args_used is added to, so the caller must initialise it; it ends up as the number of
// leading arguments to skip.
int ko_search_option_files(const char *base_name, int *argc, char ***argv, unsigned *args_used,
                           option_handler handler, void *context, const char **directories) {
  const char *forced_file = nullptr;
  const char *forced_extra = nullptr;
  *args_used += static_cast<unsigned>(
      get_defaults_options(*argc - static_cast<int>(*args_used), *argv + *args_used, &forced_file,
                           &forced_extra, &ko_defaults_group_suffix));
  if (ko_defaults_group_suffix == nullptr)
    ko_defaults_group_suffix = std::getenv("KORVO_GROUP_SUFFIX");
  if (forced_extra != nullptr) ko_defaults_extra_file = forced_extra;
  if (forced_file != nullptr) ko_defaults_file = forced_file;

  // Only the standard handler is known to have a defaults_context behind its context pointer; for
  // any other handler the cast below would be wrong.
  if (ko_defaults_group_suffix != nullptr && handler == handle_default_option) {
    if (add_group_suffix(static_cast<defaults_context *>(context), ko_defaults_group_suffix) != 0) {
      return 2;
    }
  }

  int error = 0;
  // Three exclusive cases: a forced file replaces the whole search, including the extra file; a
  // base name with a directory part is read from there alone; otherwise the directory list is
  // walked until an error.
  if (forced_file != nullptr) {
    error = read_required_file(handler, context, ko_defaults_file);
  } else if (dirname_length(base_name) != 0) {
    error = search_default_file(handler, context, nullptr, base_name);
  } else {
    for (const char **dir = directories; *dir != nullptr && error == 0; ++dir) {
      if (**dir != '\0') {
        error = search_default_file(handler, context, *dir, base_name);
      } else if (ko_defaults_extra_file != nullptr) {
        error = read_required_file(handler, context, ko_defaults_extra_file);
      }
    }
  }
  if (error < 0) {
    std::fputs(fatal_message, stderr);
    return 1;
  }
  return 0;
}

int ko_load_defaults(const char *base_name, const char **groups, int *argc, char ***argv,
                     const char ***directories) {
  alloc_root_arena arena;
  init_alloc_root(&arena, 512, 0);
  const char **dirs = init_default_directories(&arena);
  if (dirs == nullptr) fatal_and_exit();

  // Recognised only as the first argument. With prog, --no-defaults, a, b the new vector is prog,
  // a, b, null and *argc drops from 4 to 3. It is still built in the arena so that free_defaults
  // works the same way.
  if (*argc >= 2 && std::strcmp((*argv)[1], "--no-defaults") == 0) {
    char **result = vector_with_arena(&arena, static_cast<std::size_t>(*argc) - 1);
    if (result == nullptr) fatal_and_exit();
    result[0] = (*argv)[0];
    for (int i = 2; i < *argc; ++i) result[i - 1] = (*argv)[i];
    result[*argc - 1] = nullptr;
    --*argc;
    *argv = result;
    if (directories != nullptr) *directories = dirs;
    return 0;
  }

  std::uint32_t group_count = 0;
  while (groups[group_count] != nullptr) ++group_count;
  typelib wanted{group_count, "defaults", groups, nullptr};
  dynamic_array collected;
  init_dynamic_array(&collected, sizeof(char *), static_cast<std::uint32_t>(*argc), 32);
  defaults_context context{&arena, &collected, &wanted};

  unsigned args_used = 0;
  const int error = ko_search_option_files(base_name, argc, argv, &args_used, handle_default_option,
                                           &context, dirs);

  char **rest = *argv + 1 + args_used;
  int rest_count = *argc - 1 - static_cast<int>(args_used);
  bool print_only = false;
  if (rest_count > 0 && std::strcmp(rest[0], "--print-defaults") == 0) {
    print_only = true;
    ++rest;
    --rest_count;
  }
  // With prog, --defaults-file=f, -x and two collected options, args_used is 1 and one argument
  // remains, so the total is 1 + 2 + 1 = 4. The closing null is not counted, as vector_with_arena
  // adds its slot.
  const std::size_t total = 1 + collected.count + static_cast<std::size_t>(rest_count);
  char **result = vector_with_arena(&arena, total);
  if (result == nullptr) {
    delete_dynamic(&collected);
    fatal_and_exit();
  }
  std::size_t n = 0;
  result[n++] = (*argv)[0];
  for (std::uint32_t i = 0; i < collected.count; ++i) {
    result[n++] = *static_cast<char **>(dynamic_element(&collected, i));
  }
  for (int i = 0; i < rest_count; ++i) result[n++] = rest[i];
  result[n] = nullptr;
  // Releases only the array of pointers; the option texts stay in the arena, and the command-line
  // entries still point to the caller's strings.
  delete_dynamic(&collected);

  *argc = static_cast<int>(n);
  *argv = result;
  if (print_only) print_arguments_and_exit(*argc, *argv);
  // After an error the vector is still handed over and must still be released, but the directory
  // list is withheld.
  if (directories != nullptr && error == 0) *directories = dirs;
  return error;
}

int load_defaults(const char *base_name, const char **groups, int *argc, char ***argv) {
  return ko_load_defaults(base_name, groups, argc, argv, &default_directories);
}

void free_defaults(char **argv) {
  if (argv == nullptr) return;
  // The record is copied out first because it lies inside one of the blocks that free_root is
  // about to release. This also ends the directory list and all option texts taken from files.
  alloc_root_arena arena;
  std::memcpy(&arena, reinterpret_cast<char *>(argv) - sizeof(alloc_root_arena),
              sizeof(alloc_root_arena));
  free_root(&arena, 0);
}

void ko_print_default_files(const char *base_name) {
  std::puts("\nDefault options are read from the following files in the given order:");
  if (dirname_length(base_name) != 0) {
    std::fputs(base_name, stdout);
  } else {
    alloc_root_arena arena;
    init_alloc_root(&arena, 512, 0);
    const char **dirs = init_default_directories(&arena);
    if (dirs == nullptr) {
      std::fputs("Internal error initializing default directories list", stdout);
    } else {
      static const char *no_extension[] = {"", nullptr};
      const char **extensions = *fn_ext(base_name) != '\0' ? no_extension : f_extensions;
      for (const char **dir = dirs; *dir != nullptr; ++dir) {
        // Mirrors the search, where the empty entry stands for the extra file.
        if (**dir == '\0') {
          if (ko_defaults_extra_file != nullptr) std::printf("%s ", ko_defaults_extra_file);
          continue;
        }
        for (const char **ext = extensions; *ext != nullptr; ++ext) {
          char path[path_buffer_size];
          if (build_path(path, *dir, *ext, base_name)) std::printf("%s ", path);
        }
      }
    }
    free_root(&arena, 0);
  }
  std::puts("");
}

void print_defaults(const char *base_name, const char **groups) {
  ko_print_default_files(base_name);
  std::fputs("The following groups are read:", stdout);
  for (const char **group = groups; *group != nullptr; ++group) std::printf(" %s", *group);
  // Shows the suffixed names separately because groups is the caller's list, not the extended one
  // used by the search.
  if (ko_defaults_group_suffix != nullptr) {
    for (const char **group = groups; *group != nullptr; ++group) {
      std::printf(" %s%s", *group, ko_defaults_group_suffix);
    }
  }
  std::puts(
      "\nThe following options may be given as the first argument:\n"
      "--print-defaults        Print the program argument list and exit.\n"
      "--no-defaults           Don't read default options from any option file.\n"
      "--defaults-file=#       Only read default options from the given file #.\n"
      "--defaults-extra-file=# Read this file after the global files are read.");
}
