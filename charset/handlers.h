// Operations shared between the character sets of this library, the named operation tables, the
// compiled descriptors and the Unicode tables. A new set's module includes this header, takes
// the generic operations it shares and defines its own descriptors; the registration list in
// compiled.cpp names every compiled descriptor declared at the end of this header.
// Code outside the library uses charset/charset.h only.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "charset/charset.h"

// ---- Escaping on a chosen path: the public routines take the best path this processor runs;
// the others are here so that tests hold every path to the same results.
enum class escape_path { scalar, sse2, avx2 };
// The answer is kept in a function-local static, so detect_best_path runs on the first call and
// later calls just read it. On x86-64 it is avx2 when the processor reports that feature and sse2
// otherwise; on other platforms it is scalar.
[[nodiscard]] escape_path best_escape_path();
// scalar is available everywhere and sse2 wherever the build is for x86-64, both known at compile
// time; avx2 needs the run-time answer, so it is available exactly when best_escape_path gives it.
// Ask this first when a result must come from one particular path: the routines below accept an
// unavailable path and quietly run another, sse2 on x86-64 and scalar elsewhere.
[[nodiscard]] bool escape_path_available(escape_path path);
// capacity counts the closing NUL. For a'b the result a\'b has 4 bytes, so 5 are needed; with 4
// the return value is cs_escape_overflow and to holds a\' and a NUL. A capacity of 0 does not mean
// an empty buffer: it means the caller vouches for 2 * length + 1 bytes, the worst case of every
// byte escaped plus the NUL. Otherwise the result is the length without the NUL. The two buffers
// must not overlap, since runs are copied with memcpy.
[[nodiscard]] std::size_t escape_string_on_path(escape_path path, const charset_desc *cs, char *to,
                                                std::size_t capacity, const char *from,
                                                std::size_t length);
// Takes the same capacity rules and gives the same overflow result as escape_string_on_path, but
// the single quote is the one byte it changes: it's becomes it''s, 5 bytes from 4, so capacity
// must be 6. A backslash is copied as it is, and so is a lead byte without the rest of its
// character, which the backslash mode escapes. The result therefore suits literals that are read
// without backslash escapes.
[[nodiscard]] std::size_t escape_quotes_on_path(escape_path path, const charset_desc *cs, char *to,
                                                std::size_t capacity, const char *from,
                                                std::size_t length);
// escape_bytes_for_korvo of a value longer than short_escape_limit (escape_short.h).
[[nodiscard]] char *escape_bytes_on_path(escape_path path, const charset_desc *cs, char *to,
                                         const char *from, std::size_t length);

// ---- Named operation tables
extern const charset_handler ko_charset_8bit_handler;
// A const object at namespace scope has internal linkage unless an extern declaration was seen
// first, so the source that defines one of these tables has to include this header; without it the
// definition stays private to that source and the users fail to link.
extern const charset_handler ko_charset_latin1_handler;
extern const charset_handler ko_charset_binary_handler;
extern const charset_handler ko_charset_tis620_handler;
extern const charset_handler ko_charset_utf8_handler;
extern const charset_handler ko_charset_ucs2_handler;
extern const charset_handler ko_charset_filename_handler;
extern const collation_handler ko_collation_8bit_simple_ci_handler;
extern const collation_handler ko_collation_8bit_bin_handler;
extern const collation_handler ko_collation_german2_ci_handler;
extern const collation_handler ko_collation_binary_handler;
// Not tied to one set: ujis_bin pairs it with its own ujis_handler, so whatever differs between
// sets has to reach these functions through the descriptor they are given. A change here alters
// the order of stored ujis_bin values, and with it any index built on them.
extern const collation_handler ko_collation_mb_bin_handler;
extern const collation_handler ko_collation_utf8_general_ci_handler;
extern const collation_handler ko_collation_ucs2_uca_handler;
extern const collation_handler ko_collation_any_uca_handler;

// ---- Generic single-byte operations
[[nodiscard]] int ko_cset_init_8bit(charset_desc *cs, cs_allocator allocate);
[[nodiscard]] unsigned ko_mbcharlen_8bit(const charset_desc *cs, int first_byte);
[[nodiscard]] std::size_t ko_numchars_8bit(const charset_desc *cs, const char *start,
                                           const char *end);
[[nodiscard]] std::size_t ko_charpos_8bit(const charset_desc *cs, const char *start,
                                          const char *end, std::size_t n);
[[nodiscard]] std::size_t ko_well_formed_len_8bit(const charset_desc *cs, const char *start,
                                                  const char *end, std::size_t max_chars,
                                                  int *error);
// ujis_handler uses this for multi-byte text as well. That works because in EUC-JP the bytes after
// a lead byte lie from 0xA1 to 0xFE, so a 0x20 at the end is a space of its own and not the tail
// of a longer character. A set whose trail bytes can be 0x20 needs its own version, as ucs2 has.
[[nodiscard]] std::size_t ko_lengthsp_8bit(const charset_desc *cs, const char *start,
                                           std::size_t length);
[[nodiscard]] std::size_t ko_lengthsp_binary(const charset_desc *cs, const char *start,
                                             std::size_t length);
[[nodiscard]] std::size_t ko_numcells_8bit(const charset_desc *cs, const char *start,
                                           const char *end);
[[nodiscard]] int ko_mb_wc_8bit(const charset_desc *cs, ko_wc_t *wc, const unsigned char *start,
                                const unsigned char *end);
[[nodiscard]] int ko_wc_mb_8bit(const charset_desc *cs, ko_wc_t wc, unsigned char *start,
                                unsigned char *end);
[[nodiscard]] int ko_mb_ctype_8bit(const charset_desc *cs, int *class_bits,
                                   const unsigned char *start, const unsigned char *end);
// Takes neither a length nor a destination, so the text is changed in place and has to end with a
// NUL. Text that may hold zero bytes needs ko_caseup_8bit, which is given the length.
std::size_t ko_caseup_str_8bit(const charset_desc *cs, char *text);
std::size_t ko_casedn_str_8bit(const charset_desc *cs, char *text);
std::size_t ko_caseup_8bit(const charset_desc *cs, char *source, std::size_t length,
                           char *destination, std::size_t capacity);
std::size_t ko_casedn_8bit(const charset_desc *cs, char *source, std::size_t length,
                           char *destination, std::size_t capacity);

// sort_map collations
[[nodiscard]] int ko_coll_init_simple(charset_desc *cs, cs_allocator allocate);
// ujis_japanese_ci has this in its table too, so the arguments can be multi-byte text as well as
// single-byte text, and a change here reaches beyond the single-byte collations.
[[nodiscard]] int ko_strnncoll_simple(const charset_desc *cs, const unsigned char *a,
                                      std::size_t a_length, const unsigned char *b,
                                      std::size_t b_length, bool b_is_prefix);
[[nodiscard]] int ko_strnncollsp_simple(const charset_desc *cs, const unsigned char *a,
                                        std::size_t a_length, const unsigned char *b,
                                        std::size_t b_length);
// A key made here is meant to be compared byte by byte in place of the text, so its order has to
// agree with the comparison functions of the same collation; changing the weights in one and not
// the other makes sorting by key and direct comparison disagree.
[[nodiscard]] std::size_t ko_strnxfrm_simple(const charset_desc *cs, unsigned char *destination,
                                             std::size_t capacity, const unsigned char *source,
                                             std::size_t source_length);
[[nodiscard]] std::size_t ko_strnxfrmlen_simple(const charset_desc *cs, std::size_t length);
[[nodiscard]] int ko_like_range_simple(const charset_desc *cs, const char *pattern,
                                       std::size_t pattern_length, char escape, char one_wildcard,
                                       char many_wildcard, std::size_t result_length, char *lower,
                                       char *upper, std::size_t *lower_length,
                                       std::size_t *upper_length);
[[nodiscard]] int ko_wildcmp_8bit(const charset_desc *cs, const char *text, const char *text_end,
                                  const char *pattern, const char *pattern_end, int escape,
                                  int one_wildcard, int many_wildcard);
[[nodiscard]] int ko_wildcmp_bin(const charset_desc *cs, const char *text, const char *text_end,
                                 const char *pattern, const char *pattern_end, int escape,
                                 int one_wildcard, int many_wildcard);
[[nodiscard]] int ko_strcasecmp_8bit(const charset_desc *cs, const char *a, const char *b);
[[nodiscard]] int ko_strcasecmp_bin(const charset_desc *cs, const char *a, const char *b);
[[nodiscard]] unsigned ko_instr_simple(const charset_desc *cs, const char *haystack,
                                       std::size_t haystack_length, const char *needle,
                                       std::size_t needle_length, match_record *records,
                                       unsigned wanted);
[[nodiscard]] unsigned ko_instr_bin(const charset_desc *cs, const char *haystack,
                                    std::size_t haystack_length, const char *needle,
                                    std::size_t needle_length, match_record *records,
                                    unsigned wanted);
// Two keys that the collation compares as equal have to leave the same values in nr1 and nr2, or a
// hash lookup misses a row that a comparison would find. A change to what ko_strnncollsp_simple
// treats as equal therefore has to be made here as well.
void ko_hash_sort_simple(const charset_desc *cs, const unsigned char *key, std::size_t length,
                         hash_accumulator *nr1, hash_accumulator *nr2);
// One step of the key hash every collation shares: mixes one weight into the accumulators.
void ko_hash_mix(hash_accumulator *nr1, hash_accumulator *nr2, unsigned value);
[[nodiscard]] bool ko_propagate_simple(const charset_desc *cs, const unsigned char *text,
                                       std::size_t length);
[[nodiscard]] bool ko_propagate_complex(const charset_desc *cs, const unsigned char *text,
                                        std::size_t length);

// byte collations of single-byte sets
[[nodiscard]] int ko_coll_init_8bit_bin(charset_desc *cs, cs_allocator allocate);
[[nodiscard]] int ko_strnncoll_8bit_bin(const charset_desc *cs, const unsigned char *a,
                                        std::size_t a_length, const unsigned char *b,
                                        std::size_t b_length, bool b_is_prefix);
[[nodiscard]] int ko_strnncollsp_8bit_bin(const charset_desc *cs, const unsigned char *a,
                                          std::size_t a_length, const unsigned char *b,
                                          std::size_t b_length);
[[nodiscard]] std::size_t ko_strnxfrm_8bit_bin(const charset_desc *cs, unsigned char *destination,
                                               std::size_t capacity, const unsigned char *source,
                                               std::size_t source_length);
void ko_hash_sort_8bit_bin(const charset_desc *cs, const unsigned char *key, std::size_t length,
                           hash_accumulator *nr1, hash_accumulator *nr2);

// ---- Generic multi-byte operations (East Asian sets and utf8)
[[nodiscard]] std::size_t ko_numchars_mb(const charset_desc *cs, const char *start,
                                         const char *end);
// Like its neighbours in this group it is shared by several sets and receives no table, so cs is
// what tells it how long a character is. Passing the descriptor of another set splits the text at
// the wrong bytes: A4 A2 is one character in ujis and two in a single-byte set.
[[nodiscard]] std::size_t ko_charpos_mb(const charset_desc *cs, const char *start, const char *end,
                                        std::size_t n);
// ujis does not use this one: its table has ko_well_formed_len_ujis in the slot, with the same
// signature, so that the check follows the byte structure of EUC-JP. A set that needs stricter
// rules than its character lengths express can replace the slot in the same way.
[[nodiscard]] std::size_t ko_well_formed_len_mb(const charset_desc *cs, const char *start,
                                                const char *end, std::size_t max_chars, int *error);
// ujis_handler has ko_numcells_eucjp in this slot instead, which decides from the lead byte alone:
// 8E B1 41 is one cell for the two bytes of the katakana and one for the letter, 2 in all.
[[nodiscard]] std::size_t ko_numcells_mb(const charset_desc *cs, const char *start,
                                         const char *end);
[[nodiscard]] int ko_mb_ctype_mb(const charset_desc *cs, int *class_bits,
                                 const unsigned char *start, const unsigned char *end);
std::size_t ko_caseup_str_mb(const charset_desc *cs, char *text);
std::size_t ko_casedn_str_mb(const charset_desc *cs, char *text);
std::size_t ko_caseup_mb(const charset_desc *cs, char *source, std::size_t length,
                         char *destination, std::size_t capacity);
std::size_t ko_casedn_mb(const charset_desc *cs, char *source, std::size_t length,
                         char *destination, std::size_t capacity);
[[nodiscard]] int ko_strcasecmp_mb(const charset_desc *cs, const char *a, const char *b);
[[nodiscard]] int ko_strcasecmp_mb_bin(const charset_desc *cs, const char *a, const char *b);
// The search has to move by characters. In the ujis text A4 A2 A4 A4, two characters, a search by
// bytes for the character A2 A4 would report a match at offset 1, made of the end of the first
// character and the start of the second.
[[nodiscard]] unsigned ko_instr_mb(const charset_desc *cs, const char *haystack,
                                   std::size_t haystack_length, const char *needle,
                                   std::size_t needle_length, match_record *records,
                                   unsigned wanted);
// ujis_japanese_ci uses this although its comparisons are the byte-wise simple ones: the
// one-character wildcard has to stand for a whole character, which may be two or three bytes in
// ujis, and a byte-wise matcher would let it cover just one of them.
[[nodiscard]] int ko_wildcmp_mb(const charset_desc *cs, const char *text, const char *text_end,
                                const char *pattern, const char *pattern_end, int escape,
                                int one_wildcard, int many_wildcard);
[[nodiscard]] int ko_wildcmp_mb_bin(const charset_desc *cs, const char *text, const char *text_end,
                                    const char *pattern, const char *pattern_end, int escape,
                                    int one_wildcard, int many_wildcard);
// The bounds are of use only if, under the collation's own comparison, every text that matches the
// pattern lies between lower and upper. ujis_japanese_ci pairs this function with
// ko_strnncollsp_simple, so the bytes put in as lowest and highest must also rank that way through
// that comparison. Both buffers need room for result_length bytes.
[[nodiscard]] int ko_like_range_mb(const charset_desc *cs, const char *pattern,
                                   std::size_t pattern_length, char escape, char one_wildcard,
                                   char many_wildcard, std::size_t result_length, char *lower,
                                   char *upper, std::size_t *lower_length,
                                   std::size_t *upper_length);
[[nodiscard]] int ko_strnncoll_mb_bin(const charset_desc *cs, const unsigned char *a,
                                      std::size_t a_length, const unsigned char *b,
                                      std::size_t b_length, bool b_is_prefix);
[[nodiscard]] int ko_strnncollsp_mb_bin(const charset_desc *cs, const unsigned char *a,
                                        std::size_t a_length, const unsigned char *b,
                                        std::size_t b_length);
[[nodiscard]] std::size_t ko_strnxfrm_mb_bin(const charset_desc *cs, unsigned char *destination,
                                             std::size_t capacity, const unsigned char *source,
                                             std::size_t source_length);
// Has to stay in step with ko_strnncollsp_mb_bin: values equal there must hash alike here.
void ko_hash_sort_mb_bin(const charset_desc *cs, const unsigned char *key, std::size_t length,
                         hash_accumulator *nr1, hash_accumulator *nr2);

// ---- utf8
[[nodiscard]] int ko_utf8_uni(const charset_desc *cs, ko_wc_t *wc, const unsigned char *start,
                              const unsigned char *end);
// The number of bytes depends on the code point, so the room between start and end decides whether
// it fits: U+0041 takes one byte, U+3042 takes three, E3 81 82.
[[nodiscard]] int ko_uni_utf8(const charset_desc *cs, ko_wc_t wc, unsigned char *start,
                              unsigned char *end);
// The address of this function is part of how escape.cpp recognises utf8: is_utf8 compares both
// this pointer and ko_mbcharlen_utf8 with the slots of the set's table. A utf8 table that put a
// wrapper in either slot would no longer count as escaped byte by byte, and escapes_byte_by_byte
// would turn false for it.
[[nodiscard]] unsigned ko_ismbchar_utf8(const charset_desc *cs, const char *start, const char *end);
// The escape walk passes the byte as a signed char, so 0xE3 arrives as -29 and not 227. The
// byte-wise escape of utf8 relies on such a value not being reported as a lead byte: if it were,
// the walk would put a backslash before an incomplete character while the byte-wise path copies
// it, and the two would give different bytes.
[[nodiscard]] unsigned ko_mbcharlen_utf8(const charset_desc *cs, int first_byte);
std::size_t ko_caseup_str_utf8(const charset_desc *cs, char *text);
std::size_t ko_casedn_str_utf8(const charset_desc *cs, char *text);
// Changing case in utf8 can change the number of bytes: U+0131 takes two bytes and its capital,
// the letter I, takes one. The length of the result therefore cannot be taken to be the length of
// the source, as it can in a single-byte set.
std::size_t ko_caseup_utf8(const charset_desc *cs, char *source, std::size_t length,
                           char *destination, std::size_t capacity);
std::size_t ko_casedn_utf8(const charset_desc *cs, char *source, std::size_t length,
                           char *destination, std::size_t capacity);

// ---- ucs2
[[nodiscard]] int ko_ucs2_uni(const charset_desc *cs, ko_wc_t *wc, const unsigned char *start,
                              const unsigned char *end);
// Two bytes hold code points up to 0xFFFF, so a character beyond that has no form in this set.
[[nodiscard]] int ko_uni_ucs2(const charset_desc *cs, ko_wc_t wc, unsigned char *start,
                              unsigned char *end);
// Trailing spaces have to be found by pairs of bytes. Written high byte first, U+0120 is 01 20,
// and a byte-wise trim would take its second byte for a space and leave half a character.
[[nodiscard]] std::size_t ko_lengthsp_ucs2(const charset_desc *cs, const char *start,
                                           std::size_t length);
// A separate function is needed because the fill character takes two bytes here: a space is the
// pair 00 20, which repeating a single byte as ko_fill_8bit does cannot produce.
void ko_fill_ucs2(const charset_desc *cs, char *destination, std::size_t length, int fill_char);
[[nodiscard]] int ko_like_range_ucs2(const charset_desc *cs, const char *pattern,
                                     std::size_t pattern_length, char escape, char one_wildcard,
                                     char many_wildcard, std::size_t result_length, char *lower,
                                     char *upper, std::size_t *lower_length,
                                     std::size_t *upper_length);

// ---- UCA collations
[[nodiscard]] int ko_coll_init_uca(charset_desc *cs, cs_allocator allocate);
// 0 when the two characters have the same UCA weight list (a character without a weight page
// matches only itself), else 1.
[[nodiscard]] bool ko_uca_charcmp(const charset_desc *cs, ko_wc_t a, ko_wc_t b);

// ---- filename
[[nodiscard]] int ko_mb_wc_filename(const charset_desc *cs, ko_wc_t *wc, const unsigned char *start,
                                    const unsigned char *end);
[[nodiscard]] int ko_wc_mb_filename(const charset_desc *cs, ko_wc_t wc, unsigned char *start,
                                    unsigned char *end);

// ---- Number conversions of the 8-bit sets (also used by the multi-byte ASCII-based sets)
std::size_t ko_snprintf_8bit(const charset_desc *cs, char *destination, std::size_t capacity,
                             const char *format, ...);
std::size_t ko_long10_to_str_8bit(const charset_desc *cs, char *destination, std::size_t capacity,
                                  int radix, long value);
std::size_t ko_longlong10_to_str_8bit(const charset_desc *cs, char *destination,
                                      std::size_t capacity, int radix, long long value);
// Also in the ujis table, where fill_char must be a character of one byte, such as the space.
void ko_fill_8bit(const charset_desc *cs, char *destination, std::size_t length, int fill_char);
[[nodiscard]] long ko_strntol_8bit(const charset_desc *cs, const char *text, std::size_t length,
                                   int base, char **end, int *error);
[[nodiscard]] unsigned long ko_strntoul_8bit(const charset_desc *cs, const char *text,
                                             std::size_t length, int base, char **end, int *error);
[[nodiscard]] long long ko_strntoll_8bit(const charset_desc *cs, const char *text,
                                         std::size_t length, int base, char **end, int *error);
[[nodiscard]] unsigned long long ko_strntoull_8bit(const charset_desc *cs, const char *text,
                                                   std::size_t length, int base, char **end,
                                                   int *error);
// Takes the text as a plain char *, unlike the integer parsers around it, so a constant buffer
// cannot be passed without a cast and a caller should not count on the signature to keep the bytes
// unchanged.
[[nodiscard]] double ko_strntod_8bit(const charset_desc *cs, char *text, std::size_t length,
                                     char **end, int *error);
// Has no length parameter, unlike the parsers named ko_strnto..., so it cannot take the place of
// one of them in a table or a call.
[[nodiscard]] long long ko_strtoll10_8bit(const charset_desc *cs, const char *text, char **end,
                                          int *error);
// The return type is unsigned whatever unsigned_flag says, so a caller that wants a signed result
// has to convert it: -1 can only travel as 18446744073709551615.
[[nodiscard]] unsigned long long ko_strntoull10rnd_8bit(const charset_desc *cs, const char *text,
                                                        std::size_t length, int unsigned_flag,
                                                        char **end, int *error);
[[nodiscard]] std::size_t ko_scan_8bit(const charset_desc *cs, const char *start, const char *end,
                                       int kind);

namespace charset_detail {
// The result of an integer parser of type T (long, unsigned long, long long, unsigned long long)
// from the magnitude read, its sign and whether it overflowed while reading: ERANGE and the
// type's limit when out of range, else 0 and the (negated) value.
template <class T>
[[nodiscard]] T integer_result(std::uint64_t magnitude, bool negative, bool overflow, int *error);
// The specializations are declared here because C++ requires the declaration to be visible before
// a use that would otherwise instantiate the general template, which has no body in this header.
// long needs its own version beside long long since its width differs between platforms, 32 bits
// on some and 64 on others.
template <>
[[nodiscard]] long integer_result<long>(std::uint64_t, bool, bool, int *);
template <>
[[nodiscard]] unsigned long integer_result<unsigned long>(std::uint64_t, bool, bool, int *);
// The limits are not symmetric: a magnitude of 9223372036854775808 is in range with negative set,
// where it is the smallest long long, and one too large without it. Negating has to allow for
// this, since that magnitude itself does not fit in a long long.
template <>
[[nodiscard]] long long integer_result<long long>(std::uint64_t, bool, bool, int *);
template <>
[[nodiscard]] unsigned long long integer_result<unsigned long long>(std::uint64_t, bool, bool,
                                                                    int *);
}  // namespace charset_detail

// ---- Unicode tables (generated, charset/tables/unicode_tables.cpp)
// Class table and display-width table: one entry per high byte of a code point; a page with a
// null table has the single value `all` for its 256 code points.
struct unicode_page_bytes {
  // Read when table is null. The lookup for a code point takes the page at its high byte, then
  // either this value or the entry of table at the low byte: U+3042 is page 0x30, entry 0x42.
  unsigned char all;
  // Test for null before indexing; when present it is indexed by the low byte of the code point
  // and so needs 256 entries.
  const unsigned char *table;
};
// Indexed by the high byte of a code point, so 256 pages reach to U+FFFF; a larger code point has
// to be turned away before the lookup, since U+10000 would already read page 256, past the end.
// single_byte_desc puts this table into each descriptor it builds.
extern const unicase_info *const ko_unicase_default[256];
extern const unicase_info *const ko_unicase_korvo500[256];
extern const unicase_info *const ko_unicase_turkish[256];
extern const unicode_page_bytes ko_uni_ctype[256];
extern const unicode_page_bytes ko_uni_width[256];

// ---- Compiled descriptors. Every collation of the registration list in compiled.cpp is
// declared here, built or not, so that adding a set never touches this header.
extern charset_desc compiled_charsets[];  // the simple collations, ending with a null name
// The descriptors are not const, unlike the operation tables: the init functions above take a
// charset_desc they may write to. A declaration whose set is not built does no harm until some
// code uses the name, and then the link fails.
extern charset_desc ko_charset_filename;
extern charset_desc ko_charset_latin1_bin;
extern charset_desc ko_charset_latin1_german2_ci;
extern charset_desc ko_charset_big5_chinese_ci;
extern charset_desc ko_charset_big5_bin;
extern charset_desc ko_charset_cp1250_czech_cs;
extern charset_desc ko_charset_cp932_japanese_ci;
extern charset_desc ko_charset_cp932_bin;
extern charset_desc ko_charset_latin2_czech_cs;
extern charset_desc ko_charset_eucjpms_japanese_ci;
extern charset_desc ko_charset_eucjpms_bin;
extern charset_desc ko_charset_euckr_korean_ci;
extern charset_desc ko_charset_euckr_bin;
extern charset_desc ko_charset_gb2312_chinese_ci;
extern charset_desc ko_charset_gb2312_bin;
extern charset_desc ko_charset_gbk_chinese_ci;
extern charset_desc ko_charset_gbk_bin;
extern charset_desc ko_charset_sjis_japanese_ci;
extern charset_desc ko_charset_sjis_bin;
extern charset_desc ko_charset_tis620_thai_ci;
extern charset_desc ko_charset_tis620_bin;
extern charset_desc ko_charset_ucs2_general_ci;
extern charset_desc ko_charset_ucs2_bin;
extern charset_desc ko_charset_ucs2_general_korvo500_ci;
extern charset_desc ko_charset_ucs2_unicode_ci;
// Shares ujis_handler with ko_charset_ujis_bin, so the two agree on lengths, conversions and
// well-formedness; they differ in id (12 and 91), in flags, where this one is the primary, and in
// the collation table.
extern charset_desc ko_charset_ujis_japanese_ci;
extern charset_desc ko_charset_ujis_bin;
extern charset_desc ko_charset_utf8_bin;
extern charset_desc ko_charset_utf8_general_korvo500_ci;
extern charset_desc ko_charset_utf8_unicode_ci;
// The 18 tailored UCA collations of each of ucs2 and utf8, in the language order of the
// registration list (icelandic ... hungarian).
extern charset_desc ko_charset_ucs2_uca_tailored[18];
extern charset_desc ko_charset_utf8_uca_tailored[18];

// ---- Building compiled single-byte descriptors
struct single_byte_tables {
  // The four members are pointers that single_byte_desc copies into the descriptor, not the arrays
  // themselves, so the arrays have to live as long as the descriptor; static tables do.
  const unsigned char *ctype_map;
  const unsigned char *lower_map;
  const unsigned char *upper_map;
  // Entries of 16 bits limit a single-byte set to code points up to U+FFFF.
  const std::uint16_t *unicode_map;
};

// Being constexpr, it lets a table of descriptors be built at compile time, with no dependence on
// the order in which sources are initialised; addresses of extern tables such as
// ko_unicase_default are allowed there because their contents are not read. The escape routines
// look at charset_ops->ismbchar and not at max_char_bytes, so charset_ops should have a null
// ismbchar for the set to be escaped byte by byte.
constexpr charset_desc single_byte_desc(std::uint32_t id, std::uint32_t flags,
                                        const char *charset_name, const char *collation_name,
                                        const single_byte_tables &tables,
                                        const unsigned char *sort_map,
                                        const charset_handler *charset_ops,
                                        const collation_handler *collation_ops) {
  // Designated initializers must follow the order in which charset_desc declares its members, so
  // reordering that struct breaks this code at compile time, while a member added there and not
  // named here silently gets its default value. The ids of the primary and binary collations,
  // from_unicode_index and the two lexer maps start as 0 or null, as no argument supplies them.
  return charset_desc{
      .id = id,
      .primary_id = 0,
      .binary_id = 0,
      .state_flags = flags,
      .charset_name = charset_name,
      .collation_name = collation_name,
      .description = "",
      .rules_text = nullptr,
      .ctype_map = tables.ctype_map,
      .lower_map = tables.lower_map,
      .upper_map = tables.upper_map,
      .sort_map = sort_map,
      .contraction_table = nullptr,
      .weight_pages = nullptr,
      .unicode_map = tables.unicode_map,
      .from_unicode_index = nullptr,
      .case_pages = ko_unicase_default,
      .lexer_class_map = nullptr,
      .ident_char_map = nullptr,
      .transform_factor = 1,
      .upcase_growth = 1,
      .downcase_growth = 1,
      .min_char_bytes = 1,
      .max_char_bytes = 1,
      .lowest_sort_char = 0,
      .highest_sort_char = 0,
      .pad_byte = 0x20,
      .backslash_in_trail = 0,
      .charset_ops = charset_ops,
      .collation_ops = collation_ops,
  };
}
