// Byte-string copies and concatenations that return the end they wrote, integer-to-text
// conversion in radix 2 to 36, and the private latin1 white-space class and letter case used by
// the number parsers and the option parser (this library does not reach the character sets).
#include "kosys/strings.h"

#include <array>
#include <cstdarg>
#include <cstring>

const char _dig_vec_upper[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const char _dig_vec_lower[] = "0123456789abcdefghijklmnopqrstuvwxyz";

namespace {

// White space of latin1: tab, line feed, vertical tab, form feed, carriage return and space.
constexpr std::array<bool, 256> latin1_space = [] {
  std::array<bool, 256> table{};
  for (unsigned char c : {'\t', '\n', '\v', '\f', '\r', ' '}) table[c] = true;
  return table;
}();

// Upper case of latin1: a-z and the small letters 0xE0-0xFE except the division sign 0xF7 lose
// 0x20; every other byte (0xDF and 0xFF too) is its own upper case.
constexpr std::array<unsigned char, 256> latin1_upper = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool small = (c >= 'a' && c <= 'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7);
    table[c] = static_cast<unsigned char>(small ? c - 0x20 : c);
  }
  return table;
}();

// Writes the digits of `value` in `radix` (2..36) and a terminator; returns the terminator.
char *unsigned_to_text(unsigned long long value, char *destination, unsigned radix,
                       const char *digits) {
  char reversed[65];
  std::size_t length = 0;
  do {
    reversed[length++] = digits[value % radix];
    value /= radix;
  } while (value != 0);
  while (length != 0) *destination++ = reversed[--length];
  *destination = '\0';
  return destination;
}

char *signed_to_text(long long value, char *destination, unsigned radix, const char *digits) {
  unsigned long long magnitude = static_cast<unsigned long long>(value);
  if (value < 0) {
    *destination++ = '-';
    magnitude = 0ULL - magnitude;  // also right for the most negative value
  }
  return unsigned_to_text(magnitude, destination, radix, digits);
}

}  // namespace

bool ko_latin1_isspace(unsigned char c) {
  return latin1_space[c];
}

unsigned char ko_latin1_toupper(unsigned char c) {
  return latin1_upper[c];
}

int ko_latin1_strcasecmp(const char *a, const char *b) {
  const auto *x = reinterpret_cast<const unsigned char *>(a);
  const auto *y = reinterpret_cast<const unsigned char *>(b);
  while (latin1_upper[*x] == latin1_upper[*y]) {
    if (*x == 0) return 0;
    ++x;
    ++y;
  }
  return static_cast<int>(latin1_upper[*x]) - static_cast<int>(latin1_upper[*y]);
}

char *strmov_overlapp(char *destination, const char *source) {
  while ((*destination = *source++) != '\0') ++destination;
  return destination;
}

char *strnmov(char *destination, const char *source, std::size_t n) {
  for (; n != 0; --n, ++destination, ++source) {
    if ((*destination = *source) == '\0') return destination;
  }
  return destination;
}

char *strmake(char *destination, const char *source, std::size_t n) {
  for (; n != 0 && *source != '\0'; --n) *destination++ = *source++;
  *destination = '\0';
  return destination;
}

char *strxmov(char *destination, ...) {
  va_list texts;
  va_start(texts, destination);
  while (const char *text = va_arg(texts, const char *)) {
    while ((*destination = *text++) != '\0') ++destination;
  }
  va_end(texts);
  *destination = '\0';
  return destination;
}

char *strxnmov(char *destination, std::size_t n, ...) {
  char *const limit = destination + n;
  va_list texts;
  va_start(texts, n);
  while (const char *text = va_arg(texts, const char *)) {
    for (; *text != '\0'; ++text) {
      if (destination == limit) goto full;
      *destination++ = *text;
    }
  }
full:
  va_end(texts);
  *destination = '\0';
  return destination;
}

char *strend(const char *text) {
  return const_cast<char *>(text + std::strlen(text));
}

char *strcend(const char *text, int c) {
  const char wanted = static_cast<char>(c);
  while (*text != '\0' && *text != wanted) ++text;
  return const_cast<char *>(text);
}

int is_prefix(const char *text, const char *prefix) {
  while (*prefix != '\0') {
    if (*text++ != *prefix++) return 0;
  }
  return 1;
}

void bmove_upp(unsigned char *destination_end, const unsigned char *source_end, std::size_t n) {
  while (n-- != 0) *--destination_end = *--source_end;
}

void bchange(unsigned char *buffer, std::size_t old_length, const unsigned char *source,
             std::size_t new_length, std::size_t total_length) {
  const std::size_t rest = total_length - old_length;
  if (old_length < new_length)
    bmove_upp(buffer + new_length + rest, buffer + total_length, rest);
  else
    std::memmove(buffer + new_length, buffer + old_length, rest);
  std::memcpy(buffer, source, new_length);
}

char *int2str(long value, char *destination, int radix, int upper_case) {
  const char *digits = upper_case ? _dig_vec_upper : _dig_vec_lower;
  if (radix >= 2 && radix <= 36)
    return unsigned_to_text(static_cast<unsigned long>(value), destination,
                            static_cast<unsigned>(radix), digits);
  if (radix <= -2 && radix >= -36)
    return signed_to_text(value, destination, static_cast<unsigned>(-radix), digits);
  return nullptr;
}

char *int10_to_str(long value, char *destination, int radix) {
  if (radix < 0) return signed_to_text(value, destination, 10, _dig_vec_upper);
  return unsigned_to_text(static_cast<unsigned long>(value), destination, 10, _dig_vec_upper);
}

char *llstr(long long value, char *buffer) {
  signed_to_text(value, buffer, 10, _dig_vec_upper);
  return buffer;
}

char *ullstr(unsigned long long value, char *buffer) {
  unsigned_to_text(value, buffer, 10, _dig_vec_upper);
  return buffer;
}
