// Public interface of the character-set library: the descriptor of one character set and
// collation (charset_desc) with its two operation tables, the registry that finds descriptors by
// id or name, and the two routines that escape bytes for an SQL string literal.
// Code outside this library reaches the bytes of a string only through these operation tables.
// The implementations of the individual sets and their shared operations are declared in
// charset/handlers.h; the registry's internal steps in charset/registry.h.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kosys/hash.h"
#include "kosys/memory.h"

struct charset_desc;

// Accumulator type of the two running values that hash_sort mixes a key into.
using hash_accumulator = std::uint64_t;
// A Unicode code point (the sets of this library stop at U+FFFF, the type does not).
using ko_wc_t = std::uint32_t;
// Allocator handed to init operations: returns memory that lives until program end, or null.
using cs_allocator = void *(*)(std::size_t size);

// ---- State flags of a descriptor (state_flags)
inline constexpr std::uint32_t cs_flag_compiled = 0x1;
inline constexpr std::uint32_t cs_flag_loaded = 0x8;
inline constexpr std::uint32_t cs_flag_binary = 0x10;
inline constexpr std::uint32_t cs_flag_primary = 0x20;
inline constexpr std::uint32_t cs_flag_transform_sort = 0x40;
inline constexpr std::uint32_t cs_flag_unicode = 0x80;
inline constexpr std::uint32_t cs_flag_ready = 0x100;
inline constexpr std::uint32_t cs_flag_available = 0x200;
inline constexpr std::uint32_t cs_flag_case_sensitive = 0x400;
inline constexpr std::uint32_t cs_flag_hidden = 0x800;
inline constexpr std::uint32_t cs_flag_pure_ascii = 0x1000;

// ---- Byte classes of ctype_map
inline constexpr unsigned char cs_class_upper = 0x01;
inline constexpr unsigned char cs_class_lower = 0x02;
inline constexpr unsigned char cs_class_digit = 0x04;
inline constexpr unsigned char cs_class_space = 0x08;
inline constexpr unsigned char cs_class_punct = 0x10;
inline constexpr unsigned char cs_class_control = 0x20;
inline constexpr unsigned char cs_class_blank = 0x40;
inline constexpr unsigned char cs_class_hex = 0x80;

// ---- Result codes of the conversion operations
inline constexpr int cs_result_illegal = 0;
inline constexpr int cs_result_too_small = -101;
inline constexpr int cs_result_too_small2 = -102;
inline constexpr int cs_result_too_small3 = -103;
inline constexpr int cs_result_too_small4 = -104;

// ---- Records used by descriptors
// Case record of one code point: its upper- and lower-case code points and its weight in the
// general Unicode collations.
struct unicase_info {
  std::uint16_t upper;
  std::uint16_t lower;
  std::uint16_t sort;
};

// One range of the reverse (code point to byte) index of a single-byte set; the list ends with
// a record whose table is null.
struct unicode_range {
  std::uint16_t first;
  std::uint16_t last;
  const unsigned char *table;  // last - first + 1 bytes, 0 where no byte encodes the code point
};

// Match record of instr: start, end and length in characters.
struct match_record {
  std::uint32_t start;
  std::uint32_t end;
  std::uint32_t length;
};

// ---- Operations of a character set. Slots are in this order; init and ismbchar may be null,
// every other slot is always filled.
struct charset_handler {
  int (*init)(charset_desc *cs, cs_allocator allocate);
  unsigned (*ismbchar)(const charset_desc *cs, const char *start, const char *end);
  unsigned (*mbcharlen)(const charset_desc *cs, int first_byte);
  std::size_t (*numchars)(const charset_desc *cs, const char *start, const char *end);
  std::size_t (*charpos)(const charset_desc *cs, const char *start, const char *end, std::size_t n);
  std::size_t (*well_formed_len)(const charset_desc *cs, const char *start, const char *end,
                                 std::size_t max_chars, int *error);
  std::size_t (*lengthsp)(const charset_desc *cs, const char *start, std::size_t length);
  std::size_t (*numcells)(const charset_desc *cs, const char *start, const char *end);
  int (*mb_wc)(const charset_desc *cs, ko_wc_t *wc, const unsigned char *start,
               const unsigned char *end);
  int (*wc_mb)(const charset_desc *cs, ko_wc_t wc, unsigned char *start, unsigned char *end);
  int (*ctype)(const charset_desc *cs, int *class_bits, const unsigned char *start,
               const unsigned char *end);
  std::size_t (*caseup_str)(const charset_desc *cs, char *text);
  std::size_t (*casedn_str)(const charset_desc *cs, char *text);
  std::size_t (*caseup)(const charset_desc *cs, char *source, std::size_t length, char *destination,
                        std::size_t capacity);
  std::size_t (*casedn)(const charset_desc *cs, char *source, std::size_t length, char *destination,
                        std::size_t capacity);
  std::size_t (*snprintf)(const charset_desc *cs, char *destination, std::size_t capacity,
                          const char *format, ...);
  std::size_t (*long10_to_str)(const charset_desc *cs, char *destination, std::size_t capacity,
                               int radix, long value);
  std::size_t (*longlong10_to_str)(const charset_desc *cs, char *destination, std::size_t capacity,
                                   int radix, long long value);
  void (*fill)(const charset_desc *cs, char *destination, std::size_t length, int fill_char);
  long (*strntol)(const charset_desc *cs, const char *text, std::size_t length, int base,
                  char **end, int *error);
  unsigned long (*strntoul)(const charset_desc *cs, const char *text, std::size_t length, int base,
                            char **end, int *error);
  long long (*strntoll)(const charset_desc *cs, const char *text, std::size_t length, int base,
                        char **end, int *error);
  unsigned long long (*strntoull)(const charset_desc *cs, const char *text, std::size_t length,
                                  int base, char **end, int *error);
  double (*strntod)(const charset_desc *cs, char *text, std::size_t length, char **end, int *error);
  long long (*strtoll10)(const charset_desc *cs, const char *text, char **end, int *error);
  unsigned long long (*strntoull10rnd)(const charset_desc *cs, const char *text, std::size_t length,
                                       int unsigned_flag, char **end, int *error);
  std::size_t (*scan)(const charset_desc *cs, const char *start, const char *end, int kind);
};

// Kinds of the scan operation.
inline constexpr int cs_scan_zeroes = 1;  // "." followed by "0" bytes
inline constexpr int cs_scan_space = 2;   // leading white space

// ---- Operations of a collation, in slot order. init may be null, and strcasecmp is null for
// the UCA collations; all other slots are always filled.
struct collation_handler {
  int (*init)(charset_desc *cs, cs_allocator allocate);
  int (*strnncoll)(const charset_desc *cs, const unsigned char *a, std::size_t a_length,
                   const unsigned char *b, std::size_t b_length, bool b_is_prefix);
  int (*strnncollsp)(const charset_desc *cs, const unsigned char *a, std::size_t a_length,
                     const unsigned char *b, std::size_t b_length);
  std::size_t (*strnxfrm)(const charset_desc *cs, unsigned char *destination, std::size_t capacity,
                          const unsigned char *source, std::size_t source_length);
  std::size_t (*strnxfrmlen)(const charset_desc *cs, std::size_t length);
  int (*like_range)(const charset_desc *cs, const char *pattern, std::size_t pattern_length,
                    char escape, char one_wildcard, char many_wildcard, std::size_t result_length,
                    char *lower, char *upper, std::size_t *lower_length, std::size_t *upper_length);
  int (*wildcmp)(const charset_desc *cs, const char *text, const char *text_end,
                 const char *pattern, const char *pattern_end, int escape, int one_wildcard,
                 int many_wildcard);
  int (*strcasecmp)(const charset_desc *cs, const char *a, const char *b);
  unsigned (*instr)(const charset_desc *cs, const char *haystack, std::size_t haystack_length,
                    const char *needle, std::size_t needle_length, match_record *records,
                    unsigned wanted);
  void (*hash_sort)(const charset_desc *cs, const unsigned char *key, std::size_t length,
                    hash_accumulator *nr1, hash_accumulator *nr2);
  bool (*propagate)(const charset_desc *cs, const unsigned char *text, std::size_t length);
};

// ---- The descriptor of one collation (and, through charset_ops, of its character set).
struct charset_desc {
  std::uint32_t id;
  std::uint32_t primary_id;  // definition files only
  std::uint32_t binary_id;   // definition files only
  std::uint32_t state_flags;
  const char *charset_name;
  const char *collation_name;
  const char *description;
  const char *rules_text;
  const unsigned char *ctype_map;  // 257 entries: [0] is end of input, [b + 1] byte b
  const unsigned char *lower_map;
  const unsigned char *upper_map;
  const unsigned char *sort_map;
  const std::uint16_t *contraction_table;
  const std::uint16_t *const *weight_pages;
  const std::uint16_t *unicode_map;
  const unicode_range *from_unicode_index;
  const unicase_info *const *case_pages;
  const unsigned char *lexer_class_map;
  const unsigned char *ident_char_map;
  std::uint32_t transform_factor;
  std::uint8_t upcase_growth;
  std::uint8_t downcase_growth;
  std::uint32_t min_char_bytes;
  std::uint32_t max_char_bytes;
  std::uint16_t lowest_sort_char;
  std::uint16_t highest_sort_char;
  std::uint8_t pad_byte;
  std::uint8_t backslash_in_trail;
  const charset_handler *charset_ops;
  const collation_handler *collation_ops;
};

// ---- Registry
inline constexpr std::size_t cs_all_charsets_size = 256;
extern charset_desc *all_charsets[cs_all_charsets_size];
extern int charsets_initialized;
extern charset_desc *default_charset_info;
extern const char *charsets_dir;

// Named compiled descriptors.
extern charset_desc ko_charset_latin1;           // latin1_swedish_ci, id 8
extern charset_desc ko_charset_bin;              // binary, id 63
extern charset_desc ko_charset_utf8_general_ci;  // id 33

[[nodiscard]] charset_desc *get_charset(std::uint32_t id, kof flags);
[[nodiscard]] charset_desc *get_charset_by_csname(const char *charset_name,
                                                  std::uint32_t required_flags, kof flags);
[[nodiscard]] charset_desc *get_charset_by_name(const char *collation_name, kof flags);
[[nodiscard]] std::uint32_t get_charset_number(const char *charset_name,
                                               std::uint32_t required_flags);
[[nodiscard]] std::uint32_t get_collation_number(const char *collation_name);
[[nodiscard]] const char *get_charset_name(std::uint32_t id);
// false and the primary collation of the set in *result; true and the fallback when unknown.
[[nodiscard]] bool resolve_charset(const char *charset_name, charset_desc *fallback,
                                   charset_desc **result);
[[nodiscard]] bool resolve_collation(const char *collation_name, charset_desc *fallback,
                                     charset_desc **result);
[[nodiscard]] bool ko_charset_same(const charset_desc *a, const charset_desc *b);
// Room a get_charsets_dir buffer needs: the directory (at most 511 characters with its "/"),
// a file name of up to 63 characters appended by the caller, and the NUL.
inline constexpr std::size_t cs_dir_buffer_size = 512 + 64;
// Writes the character-sets directory (ending in "/") and returns the position of its NUL.
char *get_charsets_dir(char *buffer);
void free_charsets();
// Builds the lexer class and identifier maps of a descriptor; false on success.
[[nodiscard]] bool init_state_maps(charset_desc *cs);

// ---- Escaping for SQL string literals. capacity 0 means 2 * length + 1. Returns the bytes
// written before the NUL that always ends the output, or cs_escape_overflow (the output then
// holds the escaped prefix). Bytes after the NUL, within the capacity, may be overwritten.
inline constexpr std::size_t cs_escape_overflow = static_cast<std::size_t>(-1);
[[nodiscard]] std::size_t escape_string_for_korvo(const charset_desc *cs, char *to,
                                                  std::size_t capacity, const char *from,
                                                  std::size_t length);
[[nodiscard]] std::size_t escape_quotes_for_korvo(const charset_desc *cs, char *to,
                                                  std::size_t capacity, const char *from,
                                                  std::size_t length);
// Whether escape_string_for_korvo escapes cs byte by byte, each of the seven specials on its own
// and every other byte copied: the sets of one byte a character and utf8 (whose characters have
// no byte below 0x80). Their short values can take escape_bytes_for_korvo (escape_short.h).
[[nodiscard]] bool escapes_byte_by_byte(const charset_desc *cs);

// ---- Descriptor queries
inline constexpr int cs_repertoire_ascii = 1;
inline constexpr int cs_repertoire_unicode = 3;
[[nodiscard]] int ko_charset_repertoire(const charset_desc *cs);
[[nodiscard]] int ko_string_repertoire(const charset_desc *cs, const char *text,
                                       std::size_t length);
[[nodiscard]] bool ko_charset_is_ascii_based(const charset_desc *cs);

// ---- Hash tables keyed under a descriptor's collation (the runtime library's ko_hash knows
// descriptors only as opaque pointers). Each hash or comparison goes through the descriptor's
// collation table at the time of the call.
inline constexpr hash_collation descriptor_key_collation{
    [](const charset_desc *cs, const unsigned char *key, std::size_t length, hash_accumulator *nr1,
       hash_accumulator *nr2) { cs->collation_ops->hash_sort(cs, key, length, nr1, nr2); },
    [](const charset_desc *cs, const unsigned char *a, std::size_t a_length, const unsigned char *b,
       std::size_t b_length, bool b_is_prefix) {
      return cs->collation_ops->strnncoll(cs, a, a_length, b, b_length, b_is_prefix);
    }};

[[nodiscard]] inline int _ko_hash_init(ko_hash *table, std::uint32_t growth_step,
                                       const charset_desc *charset, std::uint32_t initial_slots,
                                       std::size_t key_position, std::size_t key_size,
                                       hash_key_function key_of,
                                       hash_release_function release_record,
                                       std::uint32_t options) {
  return ko_hash_init_collated(table, growth_step, charset, &descriptor_key_collation,
                               initial_slots, key_position, key_size, key_of, release_record,
                               options);
}
