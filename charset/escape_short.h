// The backslash escape of short values in the sets that are escaped byte by byte, inline for the
// formatters of dump rows: most values of most tables are a few bytes, and for them the call into
// escape_string_for_korvo (its set checks, its choice of path, its NUL) costs more than the
// escape. One look at the value (overlapping words on x86-64, a table per byte elsewhere) and a
// direct copy; a value with a byte to escape is escaped by the table. A longer value is copied in
// blocks up to its first byte to escape, out of line, and the rest escaped as by
// escape_string_for_korvo. Every way gives the bytes escape_string_for_korvo gives.
#pragma once

#include <array>
#include <cstddef>
#include <cstring>

#include "charset/charset.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// How the quick look reads a value: byte by byte, or (x86-64) in overlapping words. Both are
// here so that tests hold them to the same bytes.
enum class short_scan { bytes, words };

// The values up to this length are escaped inline.
inline constexpr std::size_t short_escape_limit = 32;

namespace short_escape_detail {

// Second byte of the backslash escape of each byte, 0 for bytes copied as they are.
constexpr std::array<char, 256> backslash_table() {
  std::array<char, 256> t{};
  t[0x00] = '0';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t[0x1A] = 'Z';
  t['\''] = '\'';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
inline constexpr std::array<char, 256> backslash_escape = backslash_table();

inline char *escape_by_table(char *to, const char *from, std::size_t n) {
  for (const char *const end = from + n; from != end; ++from) {
    const char second = backslash_escape[static_cast<unsigned char>(*from)];
    if (second != 0) *to++ = '\\';
    *to++ = second != 0 ? second : *from;
  }
  return to;
}

#if defined(__x86_64__)
// All ones in the lanes of v holding one of the seven specials (the SSE2 finders of escape.cpp
// use it too).
inline __m128i special_lanes(__m128i v) {
  __m128i f = _mm_cmpeq_epi8(v, _mm_setzero_si128());
  f = _mm_or_si128(f, _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
  f = _mm_or_si128(f, _mm_cmpeq_epi8(v, _mm_set1_epi8('\r')));
  f = _mm_or_si128(f, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x1A)));
  f = _mm_or_si128(f, _mm_cmpeq_epi8(v, _mm_set1_epi8('\'')));
  f = _mm_or_si128(f, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
  return _mm_or_si128(f, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
}

// One bit per lane of v holding one of the seven specials.
inline unsigned specials_mask(__m128i v) {
  return static_cast<unsigned>(_mm_movemask_epi8(special_lanes(v)));
}

// Copies a value of 4 to 32 bytes with nothing to escape whole, reading and writing no byte
// outside it (overlapping words); false, and nothing written, when a byte is escaped.
inline bool copy_plain_words(char *to, const char *from, std::size_t n) {
  if (n > 16) {
    const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from));
    const __m128i tail = _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + n - 16));
    if ((specials_mask(head) | specials_mask(tail)) != 0) return false;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to), head);
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + n - 16), tail);
    return true;
  }
  if (n >= 8) {
    const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(from));
    const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(from + n - 8));
    if (specials_mask(_mm_unpacklo_epi64(head, tail)) != 0) return false;
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to), head);
    _mm_storel_epi64(reinterpret_cast<__m128i *>(to + n - 8), tail);
    return true;
  }
  int head;
  int tail;
  std::memcpy(&head, from, 4);
  std::memcpy(&tail, from + n - 4, 4);
  // Only the eight lanes of the two words count: the zero lanes above them would match NUL.
  const __m128i v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(head), _mm_cvtsi32_si128(tail));
  if ((specials_mask(v) & 0xFFu) != 0) return false;
  std::memcpy(to, &head, 4);
  std::memcpy(to + n - 4, &tail, 4);
  return true;
}
#endif

}  // namespace short_escape_detail

// The escape of a longer value in such a set (escape_bytes_for_korvo): copied 32 or 16 bytes at a
// time as it is looked at, up to its first block with a byte to escape, the rest escaped as by
// escape_string_for_korvo; to has room for 2 * length + 1 bytes, the last of them for a NUL it
// may write. Returns the end of what was written.
[[nodiscard]] char *escape_long_bytes_for_korvo(const charset_desc *cs, char *to, const char *from,
                                                std::size_t length);

// The backslash escape of a value in a set where escapes_byte_by_byte(cs) holds, at to (room for
// 2 * length + 1 bytes); returns the end of what was written. No NUL is written after it, or
// one is, within that room, by the escape of a long value.
template <short_scan scan = short_scan::words>
inline char *escape_bytes_for_korvo(const charset_desc *cs, char *to, const char *from,
                                    std::size_t length) {
  if (length > short_escape_limit) return escape_long_bytes_for_korvo(cs, to, from, length);
#if defined(__x86_64__)
  if constexpr (scan == short_scan::words) {
    if (length >= 4 && short_escape_detail::copy_plain_words(to, from, length)) return to + length;
  }
#endif
  return short_escape_detail::escape_by_table(to, from, length);
}
