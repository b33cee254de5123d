// Option files: finding the INI-style files in the fixed directory list (system, installation,
// KORVO_HOME, the extra file, the home directory with a leading dot), reading the wanted groups
// (with an optional group suffix, !include and !includedir, quoting and escapes), and building a
// new argument vector with the collected options between the program name and the command-line
// arguments. Also the --help text about which files and groups are read.
// The options themselves are parsed by kosys/getopt.h; this module only collects their texts.
#pragma once

#include <cstddef>

#include "kosys/arena.h"
#include "kosys/containers.h"
#include "kosys/getopt.h"

// Last values seen, read by the listing functions.
extern const char *ko_defaults_file;          // --defaults-file
extern const char *ko_defaults_extra_file;    // --defaults-extra-file
extern const char *ko_defaults_group_suffix;  // --defaults-group-suffix or KORVO_GROUP_SUFFIX
extern const char **default_directories;      // the list remembered by load_defaults
extern const char *f_extensions[];            // ".cnf", null

inline constexpr std::size_t ko_default_dirs_slots = 7;  // 6 entries and the null terminator
inline constexpr int ko_max_include_depth = 10;

// Called with a null option text for a group header; non-zero stops reading (fatal).
using option_handler = int (*)(void *context, const char *group, const char *option);

struct defaults_context {
  alloc_root_arena *arena;   // holds the collected texts
  dynamic_array *collected;  // of char *
  typelib *wanted_groups;    // title "defaults", the program's group names
};

[[nodiscard]] int load_defaults(const char *base_name, const char **groups, int *argc,
                                char ***argv);
[[nodiscard]] int ko_load_defaults(const char *base_name, const char **groups, int *argc,
                                   char ***argv, const char ***directories);
[[nodiscard]] int ko_search_option_files(const char *base_name, int *argc, char ***argv,
                                         unsigned *args_used, option_handler handler, void *context,
                                         const char **directories);
[[nodiscard]] int search_default_file(option_handler handler, void *context, const char *directory,
                                      const char *base_name);
[[nodiscard]] int search_default_file_with_ext(option_handler handler, void *context,
                                               const char *directory, const char *extension,
                                               const char *file_name, int depth);
[[nodiscard]] int get_defaults_options(int argc, char **argv, const char **defaults_file,
                                       const char **extra_file, const char **group_suffix);
int handle_default_option(void *context, const char *group, const char *option);
void free_defaults(char **argv);

void ko_print_default_files(const char *base_name);
void print_defaults(const char *base_name, const char **groups);

[[nodiscard]] const char **init_default_directories(alloc_root_arena *arena);
[[nodiscard]] int add_directory(alloc_root_arena *arena, const char *directory,
                                const char **directories);
