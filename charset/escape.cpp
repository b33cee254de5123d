// Escaping bytes for an SQL string literal in a given character set: with backslash escapes
// (escape_string_for_korvo) or by doubling single quotes (escape_quotes_for_korvo). Complete
// multi-byte characters are copied whole, so no escape is ever put inside one.
// One pass, no allocation. Runs of bytes that need no escaping are found 16 or 32 bytes at a time
// (SSE2 or AVX2, chosen once at run time, with a byte-wise fallback; every path gives the same
// bytes) and copied whole. utf8 needs no walk over its characters: no byte of a utf8 character is
// below 0x80, and its mbcharlen never reports a lead byte for a signed byte, so escaping utf8 is
// the byte-wise escape of the seven specials, exactly as in a single-byte set.
#include <array>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>

#include "charset/charset.h"
#include "charset/escape_short.h"
#include "charset/handlers.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

using uchar = unsigned char;

enum class escape_mode { backslash, quotes };

using short_escape_detail::backslash_escape;

constexpr std::array<char, 256> quote_table() {
  std::array<char, 256> t{};
  t['\''] = '\'';
  return t;
}
constexpr std::array<char, 256> quote_escape = quote_table();

constexpr const std::array<char, 256> &table_of(escape_mode mode) {
  return mode == escape_mode::backslash ? backslash_escape : quote_escape;
}

class output {
 public:
  output(char *to, char *limit) : start_(to), p_(to), limit_(limit) {}
  bool put(const char *bytes, std::size_t n) {
    if (room() < n) return false;
    std::memcpy(p_, bytes, n);
    p_ += n;
    return true;
  }
  bool put_pair(char first, char second) {
    if (room() < 2) return false;
    p_[0] = first;
    p_[1] = second;
    p_ += 2;
    return true;
  }
  std::size_t room() const { return static_cast<std::size_t>(limit_ - p_); }
  std::size_t finish() {
    assert(p_ <= limit_);  // every put checked the room; the byte at limit_ is the NUL's
    *p_ = '\0';
    return static_cast<std::size_t>(p_ - start_);
  }
  std::size_t overflow() {
    *p_ = '\0';
    return cs_escape_overflow;
  }

 private:
  char *start_;
  char *p_;
  char *limit_;
};

// ---- Finding the next byte that is not copied as it is: a special of the mode or, with
// `high`, a byte of 0x80 or more (which may begin a multi-byte character). Returns end when the
// rest is plain.
using finder = const char *(*)(const char *p, const char *end);

template <escape_mode mode, bool high>
[[gnu::always_inline]] inline const char *find_scalar(const char *p, const char *end) {
  const std::array<char, 256> &table = table_of(mode);
  for (; p < end; ++p) {
    const auto c = static_cast<uchar>(*p);
    if (table[c] != 0 || (high && c >= 0x80)) return p;
  }
  return p;
}

#if defined(__x86_64__)
template <escape_mode mode, bool high>
inline unsigned flagged_mask_sse2(__m128i v) {
  __m128i f = mode == escape_mode::backslash ? short_escape_detail::special_lanes(v)
                                             : _mm_cmpeq_epi8(v, _mm_set1_epi8('\''));
  if constexpr (high) f = _mm_or_si128(f, v);  // the top bit of each lane is what counts
  return static_cast<unsigned>(_mm_movemask_epi8(f));
}

template <escape_mode mode, bool high>
inline unsigned flagged_mask_sse2(const char *p) {
  return flagged_mask_sse2<mode, high>(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p)));
}

// A value of 8 to 15 bytes with nothing to escape is copied whole, as two overlapping words;
// false (and nothing written) when one of its bytes is escaped.
template <escape_mode mode>
bool copy_short_plain_sse2(const char *p, std::size_t n, char *to) {
  const __m128i head = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p));
  const __m128i tail = _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p + n - 8));
  if (flagged_mask_sse2<mode, false>(_mm_unpacklo_epi64(head, tail)) != 0) return false;
  std::memcpy(to, p, 8);
  std::memcpy(to + n - 8, p + n - 8, 8);
  return true;
}

template <escape_mode mode, bool high>
[[gnu::always_inline]] inline const char *find_sse2(const char *p, const char *end) {
  if (end - p < 16) return find_scalar<mode, high>(p, end);
  const char *const last_block = end - 16;
  for (; p <= last_block; p += 16) {
    if (const unsigned mask = flagged_mask_sse2<mode, high>(p); mask != 0)
      return p + std::countr_zero(mask);
  }
  if (p == end) return end;
  // The last bytes as one block ending at end; its lanes before p were looked at already.
  const auto done = static_cast<unsigned>(16 - (end - p));
  const unsigned mask = flagged_mask_sse2<mode, high>(last_block) >> done;
  return mask != 0 ? p + std::countr_zero(mask) : end;
}

template <escape_mode mode, bool high>
__attribute__((target("avx2"))) inline unsigned flagged_mask_avx2(__m256i v) {
  __m256i f;
  if constexpr (mode == escape_mode::backslash) {
    // The seven specials looked up by their low four bits: a byte is special when it equals the
    // entry of its low four bits in one of two tables (0x0A and 0x1A share theirs). Entries of
    // 0x80 match no byte: a byte with the top bit set looks up 0, and no other byte is 0x80.
    const __m256i specials =
        _mm256_setr_epi8(0x00, -128, '"', -128, -128, -128, -128, '\'', -128, -128, '\n', -128,
                         '\\', '\r', -128, -128, 0x00, -128, '"', -128, -128, -128, -128, '\'',
                         -128, -128, '\n', -128, '\\', '\r', -128, -128);
    const __m256i control_z =
        _mm256_setr_epi8(-128, -128, -128, -128, -128, -128, -128, -128, -128, -128, 0x1A, -128,
                         -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128, -128,
                         -128, -128, 0x1A, -128, -128, -128, -128, -128);
    f = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(specials, v)),
                        _mm256_cmpeq_epi8(v, _mm256_shuffle_epi8(control_z, v)));
  } else {
    f = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\''));
  }
  if constexpr (high) f = _mm256_or_si256(f, v);
  return static_cast<unsigned>(_mm256_movemask_epi8(f));
}

template <escape_mode mode, bool high>
__attribute__((target("avx2"))) inline unsigned flagged_mask_avx2(const char *p) {
  return flagged_mask_avx2<mode, high>(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)));
}

template <escape_mode mode, bool high>
__attribute__((target("avx2"))) const char *find_avx2(const char *p, const char *end) {
  if (end - p < 32) return find_sse2<mode, high>(p, end);
  const char *const last_block = end - 32;
  for (; p <= last_block; p += 32) {
    if (const unsigned mask = flagged_mask_avx2<mode, high>(p); mask != 0)
      return p + std::countr_zero(mask);
  }
  if (p == end) return end;
  const auto done = static_cast<unsigned>(32 - (end - p));
  const unsigned mask = flagged_mask_avx2<mode, high>(last_block) >> done;
  return mask != 0 ? p + std::countr_zero(mask) : end;
}

// ---- The plain start of a value in a set escaped byte by byte, copied block by block as it is
// looked at: from .. end (at least one block long) up to the first block that holds a byte to
// escape, or all of it. Returns where copying stopped.
const char *copy_plain_blocks_sse2(char *to, const char *from, const char *end) {
  const char *const last = end - 16;
  const char *p = from;
  for (; p < last; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
    if (flagged_mask_sse2<escape_mode::backslash, false>(v) != 0) return p;
    _mm_storeu_si128(reinterpret_cast<__m128i *>(to + (p - from)), v);
  }
  // The last block ends at end; its bytes before p were looked at already.
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(last));
  if (flagged_mask_sse2<escape_mode::backslash, false>(v) != 0) return p;
  _mm_storeu_si128(reinterpret_cast<__m128i *>(to + (last - from)), v);
  return end;
}

__attribute__((target("avx2"))) const char *copy_plain_blocks_avx2(char *to, const char *from,
                                                                   const char *end) {
  const char *const last = end - 32;
  const char *p = from;
  for (; p < last; p += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
    if (flagged_mask_avx2<escape_mode::backslash, false>(v) != 0) return p;
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + (p - from)), v);
  }
  const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(last));
  if (flagged_mask_avx2<escape_mode::backslash, false>(v) != 0) return p;
  _mm256_storeu_si256(reinterpret_cast<__m256i *>(to + (last - from)), v);
  return end;
}
#endif

// The finders of one path: [mode][high].
// The routines of one path: the finders by [mode][high], and by [mode] the copy of a short value
// with nothing to escape (none on the byte-wise path).
using short_copier = bool (*)(const char *p, std::size_t n, char *to);
struct path_finders {
  finder plain[2][2];
  short_copier short_plain[2];
};

constexpr path_finders scalar_finders = {
    {{find_scalar<escape_mode::backslash, false>, find_scalar<escape_mode::backslash, true>},
     {find_scalar<escape_mode::quotes, false>, find_scalar<escape_mode::quotes, true>}},
    {nullptr, nullptr}};
#if defined(__x86_64__)
constexpr short_copier sse2_short_plain[2] = {copy_short_plain_sse2<escape_mode::backslash>,
                                              copy_short_plain_sse2<escape_mode::quotes>};
constexpr path_finders sse2_finders = {
    {{find_sse2<escape_mode::backslash, false>, find_sse2<escape_mode::backslash, true>},
     {find_sse2<escape_mode::quotes, false>, find_sse2<escape_mode::quotes, true>}},
    {sse2_short_plain[0], sse2_short_plain[1]}};
constexpr path_finders avx2_finders = {
    {{find_avx2<escape_mode::backslash, false>, find_avx2<escape_mode::backslash, true>},
     {find_avx2<escape_mode::quotes, false>, find_avx2<escape_mode::quotes, true>}},
    {sse2_short_plain[0], sse2_short_plain[1]}};
#endif

const path_finders &finders_of(escape_path path) {
#if defined(__x86_64__)
  if (path == escape_path::avx2 && escape_path_available(path)) return avx2_finders;
  if (path != escape_path::scalar) return sse2_finders;
#endif
  (void)path;
  return scalar_finders;
}

bool is_utf8(const charset_handler *ops) {
  return ops->ismbchar == ko_ismbchar_utf8 && ops->mbcharlen == ko_mbcharlen_utf8;
}

std::size_t escape(const charset_desc *cs, char *to, std::size_t capacity, const char *from,
                   std::size_t length, escape_mode mode, const path_finders &finders) {
  const std::array<char, 256> &table = table_of(mode);
  const char quote_lead = mode == escape_mode::backslash ? '\\' : '\'';
  const auto mode_index = static_cast<unsigned>(mode);
  output out(to, capacity != 0 ? to + capacity - 1 : to + 2 * length);
  const charset_handler *ops = cs->charset_ops;
  const bool multi_byte = ops->ismbchar != nullptr;
  const char *p = from;
  const char *const end = from + length;

  if (!multi_byte || is_utf8(ops)) {
    if (length < 16 && out.room() >= 2 * length) {
      // A short value (most values of most tables) in one pass, without looking for runs.
      const short_copier copy_plain = finders.short_plain[mode_index];
      if (length >= 8 && copy_plain != nullptr && copy_plain(from, length, to)) {
        to[length] = '\0';
        return length;
      }
      char *o = to;
      for (; p < end; ++p) {
        const char second = table[static_cast<uchar>(*p)];
        if (second != 0) *o++ = quote_lead;
        *o++ = second != 0 ? second : *p;
      }
      *o = '\0';
      return static_cast<std::size_t>(o - to);
    }
    const finder find = finders.plain[mode_index][0];
    while (p < end) {
      const char *const special = find(p, end);
      const auto run = static_cast<std::size_t>(special - p);
      if (run > out.room()) {
        // An overflow: a single-byte set writes what fits, utf8 stops before the character
        // that does not fit, which the walk below finds.
        if (multi_byte) break;
        out.put(p, out.room());
        return out.overflow();
      }
      out.put(p, run);
      p = special;
      if (p == end) break;
      if (!out.put_pair(quote_lead, table[static_cast<uchar>(*p)])) return out.overflow();
      ++p;
    }
    if (p == end) return out.finish();
  }

  // The walk over the characters of a multi-byte set.
  const finder find_plain_ascii = finders.plain[mode_index][1];
  // In the sets whose shortest character is one byte, a byte below 0x80 is always a character
  // of its own and never starts a longer one, so it needs no look at the set's byte structure.
  const bool ascii_single = cs->min_char_bytes == 1;
  while (p < end) {
    const auto c = static_cast<uchar>(*p);
    if (ascii_single && c < 0x80) {
      if (table[c] != 0) {
        if (!out.put_pair(quote_lead, table[c])) return out.overflow();
        ++p;
        continue;
      }
      const char *const run_end = find_plain_ascii(p, end);
      const auto run = static_cast<std::size_t>(run_end - p);
      if (run > out.room()) {
        out.put(p, out.room());
        return out.overflow();
      }
      out.put(p, run);
      p = run_end;
      continue;
    }
    if (const unsigned n = ops->ismbchar(cs, p, end); n > 0) {
      if (!out.put(p, n)) return out.overflow();
      p += n;
      continue;
    }
    bool ok = true;
    if (mode == escape_mode::backslash &&
        ops->mbcharlen(cs, static_cast<int>(static_cast<signed char>(*p))) > 1) {
      // A lead byte without its character: escaped, so the server does not join it with the
      // byte that follows (the closing quote, say) into one character.
      ok = c == 0 ? out.put(p, 1) : out.put_pair('\\', *p);
    } else {
      ok = table[c] != 0 ? out.put_pair(quote_lead, table[c]) : out.put(p, 1);
    }
    if (!ok) return out.overflow();
    ++p;
  }
  return out.finish();
}

// escape_bytes_for_korvo of a long value on a path this processor runs.
[[gnu::always_inline]] inline char *escape_bytes(escape_path path, const charset_desc *cs, char *to,
                                                 const char *from, std::size_t length) {
  const char *const end = from + length;
  const char *p = from;
#if defined(__x86_64__)
  if (path == escape_path::avx2 && length >= 32)
    p = copy_plain_blocks_avx2(to, from, end);
  else if (path != escape_path::scalar && length >= 16)
    p = copy_plain_blocks_sse2(to, from, end);
  if (p == end) return to + length;
#endif
  // Escaping is byte by byte, so the escape of the rest follows the plain bytes before it.
  char *const o = to + (p - from);
  return o + escape(cs, o, 0, p, static_cast<std::size_t>(end - p), escape_mode::backslash,
                    finders_of(path));
}

escape_path detect_best_path() {
#if defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return escape_path::avx2;
  return escape_path::sse2;
#else
  return escape_path::scalar;
#endif
}

}  // namespace

bool escape_path_available(escape_path path) {
  switch (path) {
    case escape_path::scalar:
      return true;
    case escape_path::sse2:
#if defined(__x86_64__)
      return true;
#else
      return false;
#endif
    case escape_path::avx2:
      return best_escape_path() == escape_path::avx2;
  }
  return false;
}

bool escapes_byte_by_byte(const charset_desc *cs) {
  return cs->charset_ops->ismbchar == nullptr || is_utf8(cs->charset_ops);
}

escape_path best_escape_path() {
  // Asked of the processor once; it does not change while the program runs.
  static const escape_path best = detect_best_path();
  return best;
}

std::size_t escape_string_on_path(escape_path path, const charset_desc *cs, char *to,
                                  std::size_t capacity, const char *from, std::size_t length) {
  return escape(cs, to, capacity, from, length, escape_mode::backslash, finders_of(path));
}

std::size_t escape_quotes_on_path(escape_path path, const charset_desc *cs, char *to,
                                  std::size_t capacity, const char *from, std::size_t length) {
  return escape(cs, to, capacity, from, length, escape_mode::quotes, finders_of(path));
}

char *escape_bytes_on_path(escape_path path, const charset_desc *cs, char *to, const char *from,
                           std::size_t length) {
  return escape_bytes(escape_path_available(path) ? path : escape_path::sse2, cs, to, from, length);
}

char *escape_long_bytes_for_korvo(const charset_desc *cs, char *to, const char *from,
                                  std::size_t length) {
  static const escape_path best = best_escape_path();
  return escape_bytes(best, cs, to, from, length);
}

std::size_t escape_string_for_korvo(const charset_desc *cs, char *to, std::size_t capacity,
                                    const char *from, std::size_t length) {
  static const path_finders &best = finders_of(best_escape_path());
  return escape(cs, to, capacity, from, length, escape_mode::backslash, best);
}

std::size_t escape_quotes_for_korvo(const charset_desc *cs, char *to, std::size_t capacity,
                                    const char *from, std::size_t length) {
  static const path_finders &best = finders_of(best_escape_path());
  return escape(cs, to, capacity, from, length, escape_mode::quotes, best);
}
