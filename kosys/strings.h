// Byte-string routines (copies that return the end they wrote so calls chain, bounded copies,
// concatenation), integer-to-text and text-to-number conversions with exact overflow rules, and
// a sort. They never allocate. strnlen is the system's own (same contract).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern const char _dig_vec_upper[];           // "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"
extern const char _dig_vec_lower[];           // "0123456789abcdefghijklmnopqrstuvwxyz"
extern const std::array<double, 309> log_10;  // 1e0 .. 1e308

// Copying; each returns the position of the terminating zero it wrote unless stated.
char *strmov_overlapp(char *destination, const char *source);
char *strnmov(char *destination, const char *source, std::size_t n);  // may leave unterminated
char *strmake(char *destination, const char *source, std::size_t n);  // needs n + 1 bytes
char *strxmov(char *destination, ...);                                // texts..., nullptr
char *strxnmov(char *destination, std::size_t n, ...);                // texts..., nullptr
[[nodiscard]] char *strend(const char *text);
[[nodiscard]] char *strcend(const char *text, int c);
[[nodiscard]] int is_prefix(const char *text, const char *prefix);
void bmove_upp(unsigned char *destination_end, const unsigned char *source_end, std::size_t n);
void bchange(unsigned char *buffer, std::size_t old_length, const unsigned char *source,
             std::size_t new_length, std::size_t total_length);

// Integer to text
[[nodiscard]] char *int2str(long value, char *destination, int radix, int upper_case);
char *int10_to_str(long value, char *destination, int radix);
char *llstr(long long value, char *buffer);
char *ullstr(unsigned long long value, char *buffer);

// Text to number. str2int sets errno (0, 33 EDOM, 34 ERANGE) and returns the end or null.
[[nodiscard]] char *str2int(const char *text, int radix, long lower, long upper, long *value);
// ko_strtod reads up to *end (exclusive) and stores the end of the number there; error 0 or 84.
[[nodiscard]] double ko_strtod(const char *text, char **end, int *error);
[[nodiscard]] double ko_atof(const char *text);
// With end null the text is zero-terminated; else it ends at *end. error: 0, -1 (negative), 33
// (no conversion) or 34 (overflow).
[[nodiscard]] long long ko_strtoll10(const char *text, char **end, int *error);

using ko_qsort_compare = int (*)(const void *a, const void *b);
void ko_qsort(void *base, std::size_t count, std::size_t element_size, ko_qsort_compare compare);

// Latin1 character classes and letter case, for the number routines, the environment parsing and
// the option parser's words. This library sits below the character-set library, so it keeps
// these few rules of latin1 itself; a test holds the letter case to the latin1 descriptor's.
[[nodiscard]] bool ko_latin1_isspace(unsigned char c);
[[nodiscard]] unsigned char ko_latin1_toupper(unsigned char c);
// Compares two texts without letter case as the latin1 collation does: <0, 0 or >0.
[[nodiscard]] int ko_latin1_strcasecmp(const char *a, const char *b);
