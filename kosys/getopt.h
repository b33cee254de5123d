// Table-driven command-line options: the option record option_desc, the parser handle_options
// (long options by unique prefix, the skip-/disable-/enable-/maximum-/loose- prefixes, bundled
// short options, typed and bounded values stored straight into the bound variables), the --help and
// value listings, and the name list typelib with its word matching (find_type and relatives).
// Option files are not read here (kosys/defaults.h puts their options in front of the arguments).
#pragma once

#include <cstddef>
#include <cstdint>

struct alloc_root_arena;

// ---- Name lists
struct typelib {
  std::uint32_t count;     // number of words
  const char *title;       // or null
  const char **names;      // count word pointers followed by a null pointer
  std::uint32_t *lengths;  // count lengths followed by 0; may be null except for copy_typelib
};

inline constexpr unsigned match_full_name = 1;
inline constexpr unsigned match_keep_input = 2;
inline constexpr unsigned match_number = 4;
inline constexpr unsigned match_stop_at_comma = 8;

// 1-based index of the word, 0 when not found, -1 when ambiguous. Without match_keep_input the
// matched word replaces the input, but only when it fits where the input stood (see getopt.cpp).
[[nodiscard]] int find_type(char *word, const typelib *names, unsigned flags);
// find_type for a caller that knows the size of the buffer holding `word`: the matched word is
// copied over the input when it fits in buffer_size bytes.
[[nodiscard]] int find_type_sized(char *word, std::size_t buffer_size, const typelib *names,
                                  unsigned flags);
[[nodiscard]] int find_type_or_exit(const char *word, const typelib *names,
                                    const char *option_name);
[[nodiscard]] std::uint64_t find_typeset(const char *text, const typelib *names,
                                         int *error_position);
[[nodiscard]] const char *get_type(const typelib *names, std::uint32_t index);
void make_type(char *destination, std::uint32_t index, const typelib *names);
[[nodiscard]] typelib *copy_typelib(alloc_root_arena *arena, const typelib *source);

// ---- Option records
inline constexpr std::uint64_t optval_none = 1;
inline constexpr std::uint64_t optval_bool = 2;
inline constexpr std::uint64_t optval_int = 3;
inline constexpr std::uint64_t optval_uint = 4;
inline constexpr std::uint64_t optval_long = 5;
inline constexpr std::uint64_t optval_ulong = 6;
inline constexpr std::uint64_t optval_longlong = 7;
inline constexpr std::uint64_t optval_ulonglong = 8;
inline constexpr std::uint64_t optval_text = 9;
inline constexpr std::uint64_t optval_text_copy = 10;
inline constexpr std::uint64_t optval_disabled = 11;
inline constexpr std::uint64_t optval_enum = 12;
inline constexpr std::uint64_t optval_set = 13;
inline constexpr std::uint64_t optval_double = 14;
inline constexpr std::uint64_t optval_type_mask = 0x7F;
inline constexpr std::uint64_t optval_ask_address = 0x80;

inline constexpr std::int32_t optarg_none = 0;
inline constexpr std::int32_t optarg_optional = 1;
inline constexpr std::int32_t optarg_required = 2;

struct option_desc {
  const char *long_name;       // null ends the value-initialisation walk
  std::int32_t option_id;      // 1..255 also the short letter; 0 ends the table
  const char *help_text;       // or null
  void *value_ptr;             // bound variable, or null
  void *max_value_ptr;         // variable of the maximum- prefix, or null
  const typelib *choices;      // words of enum and set options
  std::uint64_t value_type;    // optval_* in the low 7 bits, plus optval_ask_address
  std::int32_t arg_kind;       // optarg_*
  std::int64_t initial_value;  // default (a pointer value for text kinds)
  std::int64_t lower_bound;
  std::int64_t upper_bound;     // 0: no maximum
  std::int64_t size_adjust;     // subtracted from signed values before rounding
  std::int64_t block_multiple;  // values are rounded down to a multiple of it (0 means 1)
  void *app_data;               // for the program; never read by the parser
};

// ---- Results of handle_options
inline constexpr int getopt_err_callback = 1;
inline constexpr int getopt_err_unknown_option = 2;
inline constexpr int getopt_err_ambiguous = 3;
inline constexpr int getopt_err_no_argument_allowed = 4;
inline constexpr int getopt_err_argument_required = 5;
inline constexpr int getopt_err_prefix_not_unique = 6;
inline constexpr int getopt_err_unknown_variable = 7;
inline constexpr int getopt_err_out_of_memory = 8;
inline constexpr int getopt_err_bad_number = 9;
inline constexpr int getopt_err_no_variable = 10;
inline constexpr int getopt_err_disabled = 12;
inline constexpr int getopt_err_invalid_argument = 13;

// ---- Process-wide settings
inline constexpr int level_error = 0;
inline constexpr int level_warning = 1;
inline constexpr int level_info = 2;

using getopt_reporter = void (*)(int level, const char *format, ...);
using getopt_callback = bool (*)(int option_id, const option_desc *option, char *argument);
using getopt_address_lookup = void *(*)(const char *structure_name, std::size_t length,
                                        const option_desc *option, int *error);
using getopt_value_function = void (*)(const option_desc *option, void *variable,
                                       std::int64_t value);

extern bool ko_getopt_print_errors;
extern bool ko_getopt_skip_unknown;
extern getopt_reporter ko_getopt_error_reporter;
extern char *disabled_ko_option;  // "0"; compared by address
extern getopt_address_lookup getopt_get_addr;
extern const char *special_opt_prefix[];
extern const std::uint32_t special_opt_prefix_lengths[];

void default_reporter(int level, const char *format, ...);

[[nodiscard]] int handle_options(int *argc, char ***argv, const option_desc *options,
                                 getopt_callback callback);
void ko_print_help(const option_desc *options);
void ko_print_variables(const option_desc *options);
void ko_cleanup_options(const option_desc *options);
void ko_getopt_register_get_addr(getopt_address_lookup function);

// ---- Value operations
[[nodiscard]] std::int64_t getopt_ll_limit_value(std::int64_t value, const option_desc *option,
                                                 bool *adjusted);
[[nodiscard]] std::uint64_t getopt_ull_limit_value(std::uint64_t value, const option_desc *option,
                                                   bool *adjusted);
[[nodiscard]] std::int64_t eval_num_suffix(const char *text, int *error, const char *option_name);
[[nodiscard]] std::int64_t getopt_ll(const char *text, const option_desc *option, int *error);
[[nodiscard]] std::uint64_t getopt_ull(const char *text, const option_desc *option, int *error);
[[nodiscard]] int setval(const option_desc *option, void *variable, char *argument,
                         bool use_maximum);
void init_variables(const option_desc *options, getopt_value_function function);
void init_one_value(const option_desc *option, void *variable, std::int64_t value);
void fini_one_value(const option_desc *option, void *variable, std::int64_t value);
[[nodiscard]] int findopt(const char *name, std::uint32_t length, const option_desc **option,
                          const char **first_match);
[[nodiscard]] bool getopt_compare_strings(const char *a, const char *b, std::uint32_t length);
