// Pieces shared by the modules of the eight East Asian multi-byte sets (ctype-big5.cpp ...
// ctype-eucjpms.cpp): table look-up, the decoding and encoding steps of the table-driven
// two-byte sets, the well-formed walk, the code-comparing collation cores and the descriptor
// builder. Each module keeps its own byte structure and names its own operations; nothing here
// is reachable from outside the character-set library.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "charset/handlers.h"
#include "charset/tables/cjk_tables.h"
#include "charset/tables/single_byte_tables.h"

// ---- The set-specific operations, by the names the rest of the system knows them by.
[[nodiscard]] unsigned ismbchar_big5(const charset_desc *cs, const char *start, const char *end);
[[nodiscard]] unsigned mbcharlen_big5(const charset_desc *cs, int first_byte);
[[nodiscard]] std::size_t ko_well_formed_len_big5(const charset_desc *cs, const char *start,
                                                  const char *end, std::size_t max_chars,
                                                  int *error);
[[nodiscard]] int ko_mb_wc_big5(const charset_desc *cs, ko_wc_t *wc, const unsigned char *start,
                                const unsigned char *end);
[[nodiscard]] int ko_wc_mb_big5(const charset_desc *cs, ko_wc_t wc, unsigned char *start,
                                unsigned char *end);
[[nodiscard]] int ko_strnncoll_big5(const charset_desc *cs, const unsigned char *a,
                                    std::size_t a_length, const unsigned char *b,
                                    std::size_t b_length, bool b_is_prefix);
[[nodiscard]] int ko_strnncollsp_big5(const charset_desc *cs, const unsigned char *a,
                                      std::size_t a_length, const unsigned char *b,
                                      std::size_t b_length);
[[nodiscard]] std::size_t ko_strnxfrm_big5(const charset_desc *cs, unsigned char *destination,
                                           std::size_t capacity, const unsigned char *source,
                                           std::size_t source_length);

[[nodiscard]] unsigned ismbchar_cp932(const charset_desc *cs, const char *start, const char *end);
[[nodiscard]] unsigned mbcharlen_cp932(const charset_desc *cs, int first_byte);
[[nodiscard]] std::size_t ko_well_formed_len_cp932(const charset_desc *cs, const char *start,
                                                   const char *end, std::size_t max_chars,
                                                   int *error);
[[nodiscard]] std::size_t ko_numcells_cp932(const charset_desc *cs, const char *start,
                                            const char *end);
[[nodiscard]] int ko_mb_wc_cp932(const charset_desc *cs, ko_wc_t *wc, const unsigned char *start,
                                 const unsigned char *end);
[[nodiscard]] int ko_wc_mb_cp932(const charset_desc *cs, ko_wc_t wc, unsigned char *start,
                                 unsigned char *end);
[[nodiscard]] int ko_strnncoll_cp932(const charset_desc *cs, const unsigned char *a,
                                     std::size_t a_length, const unsigned char *b,
                                     std::size_t b_length, bool b_is_prefix);
[[nodiscard]] int ko_strnncollsp_cp932(const charset_desc *cs, const unsigned char *a,
                                       std::size_t a_length, const unsigned char *b,
                                       std::size_t b_length);
[[nodiscard]] std::size_t ko_strnxfrm_cp932(const charset_desc *cs, unsigned char *destination,
                                            std::size_t capacity, const unsigned char *source,
                                            std::size_t source_length);

[[nodiscard]] unsigned ismbchar_sjis(const charset_desc *cs, const char *start, const char *end);
[[nodiscard]] unsigned mbcharlen_sjis(const charset_desc *cs, int first_byte);
[[nodiscard]] std::size_t ko_well_formed_len_sjis(const charset_desc *cs, const char *start,
                                                  const char *end, std::size_t max_chars,
                                                  int *error);
[[nodiscard]] std::size_t ko_numcells_sjis(const charset_desc *cs, const char *start,
                                           const char *end);
[[nodiscard]] int ko_mb_wc_sjis(const charset_desc *cs, ko_wc_t *wc, const unsigned char *start,
                                const unsigned char *end);
[[nodiscard]] int ko_wc_mb_sjis(const charset_desc *cs, ko_wc_t wc, unsigned char *start,
                                unsigned char *end);
[[nodiscard]] int ko_strnncoll_sjis(const charset_desc *cs, const unsigned char *a,
                                    std::size_t a_length, const unsigned char *b,
                                    std::size_t b_length, bool b_is_prefix);
[[nodiscard]] int ko_strnncollsp_sjis(const charset_desc *cs, const unsigned char *a,
                                      std::size_t a_length, const unsigned char *b,
                                      std::size_t b_length);
[[nodiscard]] std::size_t ko_strnxfrm_sjis(const charset_desc *cs, unsigned char *destination,
                                           std::size_t capacity, const unsigned char *source,
                                           std::size_t source_length);

[[nodiscard]] unsigned ismbchar_gbk(const charset_desc *cs, const char *start, const char *end);
[[nodiscard]] unsigned mbcharlen_gbk(const charset_desc *cs, int first_byte);
[[nodiscard]] std::size_t ko_well_formed_len_gbk(const charset_desc *cs, const char *start,
                                                 const char *end, std::size_t max_chars,
                                                 int *error);
[[nodiscard]] int ko_mb_wc_gbk(const charset_desc *cs, ko_wc_t *wc, const unsigned char *start,
                               const unsigned char *end);
[[nodiscard]] int ko_wc_mb_gbk(const charset_desc *cs, ko_wc_t wc, unsigned char *start,
                               unsigned char *end);
[[nodiscard]] int ko_strnncoll_gbk(const charset_desc *cs, const unsigned char *a,
                                   std::size_t a_length, const unsigned char *b,
                                   std::size_t b_length, bool b_is_prefix);
[[nodiscard]] int ko_strnncollsp_gbk(const charset_desc *cs, const unsigned char *a,
                                     std::size_t a_length, const unsigned char *b,
                                     std::size_t b_length);
[[nodiscard]] std::size_t ko_strnxfrm_gbk(const charset_desc *cs, unsigned char *destination,
                                          std::size_t capacity, const unsigned char *source,
                                          std::size_t source_length);

[[nodiscard]] unsigned ismbchar_gb2312(const charset_desc *cs, const char *start, const char *end);
[[nodiscard]] unsigned mbcharlen_gb2312(const charset_desc *cs, int first_byte);
[[nodiscard]] std::size_t ko_well_formed_len_gb2312(const charset_desc *cs, const char *start,
                                                    const char *end, std::size_t max_chars,
                                                    int *error);
[[nodiscard]] int ko_mb_wc_gb2312(const charset_desc *cs, ko_wc_t *wc, const unsigned char *start,
                                  const unsigned char *end);
[[nodiscard]] int ko_wc_mb_gb2312(const charset_desc *cs, ko_wc_t wc, unsigned char *start,
                                  unsigned char *end);

[[nodiscard]] unsigned ismbchar_euc_kr(const charset_desc *cs, const char *start, const char *end);
[[nodiscard]] unsigned mbcharlen_euc_kr(const charset_desc *cs, int first_byte);
[[nodiscard]] std::size_t ko_well_formed_len_euckr(const charset_desc *cs, const char *start,
                                                   const char *end, std::size_t max_chars,
                                                   int *error);
[[nodiscard]] int ko_mb_wc_euc_kr(const charset_desc *cs, ko_wc_t *wc, const unsigned char *start,
                                  const unsigned char *end);
[[nodiscard]] int ko_wc_mb_euc_kr(const charset_desc *cs, ko_wc_t wc, unsigned char *start,
                                  unsigned char *end);

// ujis and eucjpms share the byte structure, the display cells and the shape of the
// conversion; each has its own tables and its own well-formed rule.
[[nodiscard]] std::size_t ko_numcells_eucjp(const charset_desc *cs, const char *start,
                                            const char *end);
[[nodiscard]] unsigned ismbchar_ujis(const charset_desc *cs, const char *start, const char *end);
[[nodiscard]] unsigned mbcharlen_ujis(const charset_desc *cs, int first_byte);
[[nodiscard]] std::size_t ko_well_formed_len_ujis(const charset_desc *cs, const char *start,
                                                  const char *end, std::size_t max_chars,
                                                  int *error);
[[nodiscard]] int ko_mb_wc_euc_jp(const charset_desc *cs, ko_wc_t *wc, const unsigned char *start,
                                  const unsigned char *end);
[[nodiscard]] int ko_wc_mb_euc_jp(const charset_desc *cs, ko_wc_t wc, unsigned char *start,
                                  unsigned char *end);
[[nodiscard]] unsigned ismbchar_eucjpms(const charset_desc *cs, const char *start, const char *end);
[[nodiscard]] unsigned mbcharlen_eucjpms(const charset_desc *cs, int first_byte);
[[nodiscard]] std::size_t ko_well_formed_len_eucjpms(const charset_desc *cs, const char *start,
                                                     const char *end, std::size_t max_chars,
                                                     int *error);
[[nodiscard]] int ko_mb_wc_eucjpms(const charset_desc *cs, ko_wc_t *wc, const unsigned char *start,
                                   const unsigned char *end);
[[nodiscard]] int ko_wc_mb_eucjpms(const charset_desc *cs, ko_wc_t wc, unsigned char *start,
                                   unsigned char *end);

namespace charset_cjk {

using uchar = unsigned char;

[[nodiscard]] constexpr bool in_range(unsigned value, unsigned first, unsigned last) {
  return value >= first && value <= last;
}

// The entry for key in a generated map, 0 when the key is in no range or has no mapping.
[[nodiscard]] inline std::uint16_t lookup(const cjk_code_map &map, unsigned key) {
  const cjk_code_range *first = map.ranges;
  const cjk_code_range *last = map.ranges + map.count;
  const cjk_code_range *r = std::upper_bound(
      first, last, key, [](unsigned k, const cjk_code_range &range) { return k < range.first; });
  if (r == first) return 0;
  --r;
  return key <= r->last ? r->table[key - r->first] : 0;
}

// Byte structure of a set whose characters are one byte below 0x80, optionally one byte in a
// range of single-byte characters (the katakana of cp932 and sjis), or a lead and one trail.
// A shape is a type with static constexpr is_lead(unsigned), is_trail(unsigned) and
// has_katakana, so that the checks inline into the walks below.
template <class Shape>
[[nodiscard]] constexpr bool is_two_byte_char(uchar lead, uchar trail) {
  return Shape::is_lead(lead) && Shape::is_trail(trail);
}

template <class Shape>
[[nodiscard]] unsigned ismbchar_two_byte(const char *start, const char *end) {
  if (end - start < 2) return 0;
  const auto *s = reinterpret_cast<const uchar *>(start);
  return is_two_byte_char<Shape>(s[0], s[1]) ? 2 : 0;
}

template <class Shape>
[[nodiscard]] unsigned mbcharlen_two_byte(int first_byte) {
  return Shape::is_lead(static_cast<unsigned>(first_byte) & 0xFF) ? 2 : 1;
}

template <class Shape>
[[nodiscard]] std::size_t well_formed_two_byte(const char *start, const char *end,
                                               std::size_t max_chars, int *error) {
  const auto *s = reinterpret_cast<const uchar *>(start);
  const auto *e = reinterpret_cast<const uchar *>(end);
  *error = 0;
  for (; max_chars > 0 && s < e; --max_chars) {
    if (s[0] < 0x80 || (Shape::has_katakana && in_range(s[0], 0xA1, 0xDF))) {
      ++s;
    } else if (e - s >= 2 && is_two_byte_char<Shape>(s[0], s[1])) {
      s += 2;
    } else {
      *error = 1;
      break;
    }
  }
  return static_cast<std::size_t>(s - reinterpret_cast<const uchar *>(start));
}

// Decoding of the table-driven two-byte sets: ASCII is itself, a katakana byte (when the set
// has them) is one character, any other byte needs a second one and the pair is looked up.
[[nodiscard]] inline int decode_two_byte(const cjk_code_map &map, bool has_katakana, ko_wc_t *wc,
                                         const uchar *s, const uchar *e) {
  if (s >= e) return cs_result_too_small;
  if (s[0] < 0x80) {
    *wc = s[0];
    return 1;
  }
  if (has_katakana && in_range(s[0], 0xA1, 0xDF)) {
    *wc = lookup(map, s[0]);
    return 1;
  }
  if (e - s < 2) return cs_result_too_small2;
  const std::uint16_t cp = lookup(map, (unsigned{s[0]} << 8) | s[1]);
  if (cp == 0) return -2;
  *wc = cp;
  return 2;
}

// Encoding through a reverse map; two_byte_short is what a two-byte code returns when only one
// byte of room is left.
[[nodiscard]] inline int encode_two_byte(const cjk_code_map &map, int two_byte_short, ko_wc_t wc,
                                         uchar *s, uchar *e) {
  if (s >= e) return cs_result_too_small;
  if (wc < 0x80) {
    *s = static_cast<uchar>(wc);
    return 1;
  }
  if (wc > 0xFFFF) return cs_result_illegal;
  const std::uint16_t code = lookup(map, wc);
  if (code == 0) return cs_result_illegal;
  if (code < 0x100) {
    *s = static_cast<uchar>(code);
    return 1;
  }
  if (e - s < 2) return two_byte_short;
  s[0] = static_cast<uchar>(code >> 8);
  s[1] = static_cast<uchar>(code & 0xFF);
  return 2;
}

// The rest of the longer string against spaces, by raw byte: a byte below 0x20 ranks that
// string lower, one above ranks it higher.
[[nodiscard]] inline int rest_against_space(const uchar *rest, const uchar *end, bool rest_is_b) {
  for (; rest < end; ++rest) {
    if (*rest != 0x20) {
      const int r = *rest < 0x20 ? -1 : 1;
      return rest_is_b ? -r : r;
    }
  }
  return 0;
}

// Comparison core of big5 and gbk: over the common length, a position where both strings hold
// a valid two-byte character compares the characters' weights, any other position compares
// single bytes through sort_map.
template <class Shape, class Weight>
[[nodiscard]] int common_length_core(const uchar *map, const uchar *a, const uchar *b,
                                     std::size_t m, Weight weight) {
  constexpr auto is_char = is_two_byte_char<Shape>;
  std::size_t i = 0;
  while (i < m) {
    if (m - i >= 2 && is_char(a[i], a[i + 1]) && is_char(b[i], b[i + 1])) {
      const unsigned wa = weight(a[i], a[i + 1]);
      const unsigned wb = weight(b[i], b[i + 1]);
      if (wa != wb) return wa < wb ? -1 : 1;
      i += 2;
    } else {
      if (map[a[i]] != map[b[i]]) return map[a[i]] < map[b[i]] ? -1 : 1;
      ++i;
    }
  }
  return 0;
}

template <class Shape, class Weight>
[[nodiscard]] int strnncoll_common(const uchar *map, const uchar *a, std::size_t a_length,
                                   const uchar *b, std::size_t b_length, bool b_is_prefix,
                                   Weight weight) {
  if (b_is_prefix && a_length > b_length) a_length = b_length;
  const std::size_t m = std::min(a_length, b_length);
  const int r = common_length_core<Shape>(map, a, b, m, weight);
  if (r != 0) return r;
  return a_length == b_length ? 0 : (a_length < b_length ? -1 : 1);
}

template <class Shape, class Weight>
[[nodiscard]] int strnncollsp_common(const uchar *map, const uchar *a, std::size_t a_length,
                                     const uchar *b, std::size_t b_length, Weight weight) {
  const std::size_t m = std::min(a_length, b_length);
  const int r = common_length_core<Shape>(map, a, b, m, weight);
  if (r != 0 || a_length == b_length) return r;
  return a_length > b_length ? rest_against_space(a + m, a + a_length, false)
                             : rest_against_space(b + m, b + b_length, true);
}

// Sort key: a valid two-byte character becomes its two-byte key (high byte first, the second
// only when room remains), a single byte its sort_map weight; spaces pad to the capacity.
template <class Shape, class Key>
[[nodiscard]] std::size_t strnxfrm_two_byte(const uchar *map, uchar *destination,
                                            std::size_t capacity, const uchar *source,
                                            std::size_t source_length, Key key) {
  constexpr auto is_char = is_two_byte_char<Shape>;
  uchar *d = destination;
  uchar *const d_end = destination + capacity;
  std::size_t i = 0;
  while (i < source_length && d < d_end) {
    if (source_length - i >= 2 && is_char(source[i], source[i + 1])) {
      const unsigned k = key(source[i], source[i + 1]);
      *d++ = static_cast<uchar>(k >> 8);
      if (d < d_end) *d++ = static_cast<uchar>(k & 0xFF);
      i += 2;
    } else {
      *d++ = map[source[i]];
      ++i;
    }
  }
  if (d < d_end) std::memset(d, 0x20, static_cast<std::size_t>(d_end - d));
  return capacity;
}

// Comparison core of cp932 and sjis: where each string holds a valid two-byte character inside
// its own length, the two codes compare; elsewhere single bytes compare through sort_map. Both
// strings step together, so equal prefixes leave both at the same offset.
template <class Shape>
[[nodiscard]] int position_core(const uchar *map, const uchar *&a, const uchar *a_end,
                                const uchar *&b, const uchar *b_end) {
  constexpr auto is_char = is_two_byte_char<Shape>;
  while (a < a_end && b < b_end) {
    if (a_end - a >= 2 && is_char(a[0], a[1]) && b_end - b >= 2 && is_char(b[0], b[1])) {
      const unsigned ca = (unsigned{a[0]} << 8) | a[1];
      const unsigned cb = (unsigned{b[0]} << 8) | b[1];
      if (ca != cb) return ca < cb ? -1 : 1;
      a += 2;
      b += 2;
    } else {
      if (map[*a] != map[*b]) return map[*a] < map[*b] ? -1 : 1;
      ++a;
      ++b;
    }
  }
  return 0;
}

template <class Shape>
[[nodiscard]] int strnncoll_position(const uchar *map, const uchar *a, std::size_t a_length,
                                     const uchar *b, std::size_t b_length, bool b_is_prefix) {
  if (b_is_prefix && a_length > b_length) a_length = b_length;
  const uchar *a_end = a + a_length;
  const uchar *b_end = b + b_length;
  const int r = position_core<Shape>(map, a, a_end, b, b_end);
  if (r != 0) return r;
  const std::ptrdiff_t rest = (a_end - a) - (b_end - b);
  return rest == 0 ? 0 : (rest < 0 ? -1 : 1);
}

template <class Shape>
[[nodiscard]] int strnncollsp_position(const uchar *map, const uchar *a, std::size_t a_length,
                                       const uchar *b, std::size_t b_length) {
  const uchar *a_end = a + a_length;
  const uchar *b_end = b + b_length;
  const int r = position_core<Shape>(map, a, a_end, b, b_end);
  if (r != 0) return r;
  if (a < a_end) return rest_against_space(a, a_end, false);
  return rest_against_space(b, b_end, true);
}

[[nodiscard]] inline unsigned code_of(uchar lead, uchar trail) {
  return (unsigned{lead} << 8) | trail;
}

// ---- EUC-JP shape (ujis, eucjpms): 0x8E + katakana trail, 0x8F + two bytes 0xA1-0xFE, or a
// lead 0xA1-0xFE + trail 0xA1-0xFE. The user-defined rows 0xF5-0xFE (two-byte form, and after
// 0x8F) map arithmetically into the private use area, 94 code points per row, the three-byte
// rows following the two-byte ones.
struct euc_jp_tables {
  const cjk_code_map &to_uni;     // two-byte codes, 0x8Exx included
  const cjk_code_map &to_uni3;    // 0x8F codes by their last two bytes
  const cjk_code_map &from_uni;   // code points with a two-byte code
  const cjk_code_map &from_uni3;  // code points with a three-byte code (last two bytes)
};

inline constexpr unsigned euc_jp_user_row = 0xF5;
inline constexpr ko_wc_t euc_jp_user_first = 0xE000;
inline constexpr ko_wc_t euc_jp_user_first3 = 0xE3AC;  // 10 rows of 94 after 0xE000
inline constexpr ko_wc_t euc_jp_user_last3 = 0xE757;

[[nodiscard]] constexpr bool euc_jp_byte(unsigned c) {
  return in_range(c, 0xA1, 0xFE);
}

[[nodiscard]] inline unsigned ismbchar_euc_jp(const char *start, const char *end) {
  const auto *s = reinterpret_cast<const uchar *>(start);
  const std::ptrdiff_t n = end - start;
  if (n < 2) return 0;
  if (s[0] == 0x8E) return in_range(s[1], 0xA1, 0xDF) ? 2 : 0;
  if (s[0] == 0x8F) return n >= 3 && euc_jp_byte(s[1]) && euc_jp_byte(s[2]) ? 3 : 0;
  return euc_jp_byte(s[0]) && euc_jp_byte(s[1]) ? 2 : 0;
}

[[nodiscard]] inline unsigned mbcharlen_euc_jp(int first_byte) {
  const unsigned c = static_cast<unsigned>(first_byte) & 0xFF;
  if (c == 0x8F) return 3;
  return c == 0x8E || euc_jp_byte(c) ? 2 : 1;
}

[[nodiscard]] inline ko_wc_t euc_jp_user_code_point(ko_wc_t first, unsigned row, unsigned cell) {
  return first + (row - euc_jp_user_row) * 94 + (cell - 0xA1);
}

[[nodiscard]] inline int decode_euc_jp(const euc_jp_tables &t, ko_wc_t *wc, const uchar *s,
                                       const uchar *e) {
  if (s >= e) return cs_result_too_small;
  const unsigned c = s[0];
  if (c < 0x80) {
    *wc = c;
    return 1;
  }
  if (c == 0x8F) {
    // Every byte is checked as soon as it is there, so an invalid prefix is reported as such
    // even when the input also ends early.
    if (e - s < 2) return cs_result_too_small3;
    if (!euc_jp_byte(s[1])) return cs_result_illegal;
    if (e - s < 3) return cs_result_too_small3;
    if (!euc_jp_byte(s[2])) return cs_result_illegal;
    if (s[1] >= euc_jp_user_row) {
      *wc = euc_jp_user_code_point(euc_jp_user_first3, s[1], s[2]);
      return 3;
    }
    const std::uint16_t cp = lookup(t.to_uni3, (unsigned{s[1]} << 8) | s[2]);
    if (cp == 0) return -3;
    *wc = cp;
    return 3;
  }
  const bool katakana = c == 0x8E;
  if (!katakana && !euc_jp_byte(c)) return cs_result_illegal;
  if (e - s < 2) return cs_result_too_small2;
  if (katakana ? !in_range(s[1], 0xA1, 0xDF) : !euc_jp_byte(s[1])) return cs_result_illegal;
  if (c >= euc_jp_user_row && !katakana) {
    *wc = euc_jp_user_code_point(euc_jp_user_first, c, s[1]);
    return 2;
  }
  const std::uint16_t cp = lookup(t.to_uni, (c << 8) | s[1]);
  if (cp == 0) return -2;
  *wc = cp;
  return 2;
}

[[nodiscard]] inline int encode_euc_jp(const euc_jp_tables &t, ko_wc_t wc, uchar *s, uchar *e) {
  if (s >= e) return cs_result_too_small;
  if (wc < 0x80) {
    *s = static_cast<uchar>(wc);
    return 1;
  }
  if (wc > 0xFFFF) return cs_result_illegal;
  unsigned code = 0;
  bool three = false;
  if (wc >= euc_jp_user_first && wc <= euc_jp_user_last3) {
    three = wc >= euc_jp_user_first3;
    const ko_wc_t offset = wc - (three ? euc_jp_user_first3 : euc_jp_user_first);
    code = ((euc_jp_user_row + offset / 94) << 8) | (0xA1 + offset % 94);
  } else if ((code = lookup(t.from_uni, wc)) == 0) {
    code = lookup(t.from_uni3, wc);
    if (code == 0) return cs_result_illegal;
    three = true;
  }
  if (three) {
    if (e - s < 3) return cs_result_too_small3;
    s[0] = 0x8F;
    s[1] = static_cast<uchar>(code >> 8);
    s[2] = static_cast<uchar>(code & 0xFF);
    return 3;
  }
  if (e - s < 2) return cs_result_too_small2;
  s[0] = static_cast<uchar>(code >> 8);
  s[1] = static_cast<uchar>(code & 0xFF);
  return 2;
}

// Well-formed walk of the EUC-JP shape. A character cut off by the end of the input sets the
// error (ujis) or only ends the walk (eucjpms, truncated_is_error false).
[[nodiscard]] inline std::size_t well_formed_euc_jp(const char *start, const char *end,
                                                    std::size_t max_chars, int *error,
                                                    bool truncated_is_error) {
  const auto *s = reinterpret_cast<const uchar *>(start);
  const auto *e = reinterpret_cast<const uchar *>(end);
  *error = 0;
  for (; max_chars > 0 && s < e; --max_chars) {
    const unsigned c = s[0];
    if (c < 0x80) {
      ++s;
      continue;
    }
    const unsigned length = c == 0x8F ? 3 : 2;
    if (c != 0x8E && c != 0x8F && !euc_jp_byte(c)) {
      *error = 1;
      break;
    }
    bool valid = true;
    std::ptrdiff_t seen = 1;
    for (; seen < static_cast<std::ptrdiff_t>(length) && s + seen < e; ++seen) {
      const unsigned b = s[seen];
      if (c == 0x8E ? !in_range(b, 0xA1, 0xDF) : !euc_jp_byte(b)) valid = false;
    }
    if (!valid) {
      *error = 1;
      break;
    }
    if (seen < static_cast<std::ptrdiff_t>(length)) {
      if (truncated_is_error) *error = 1;
      break;
    }
    s += length;
  }
  return static_cast<std::size_t>(s - reinterpret_cast<const uchar *>(start));
}

// A compiled descriptor of one of these sets: ASCII-only class and case maps, no Unicode byte
// map (conversion goes through the set's own operations).
[[nodiscard]] constexpr charset_desc cjk_desc(
    std::uint32_t id, std::uint32_t flags, const char *charset_name, const char *collation_name,
    const unsigned char *sort_map, std::uint32_t max_char_bytes, std::uint16_t highest_sort_char,
    bool backslash_in_trail, const charset_handler *charset_ops,
    const collation_handler *collation_ops) {
  charset_desc d =
      single_byte_desc(id, flags, charset_name, collation_name,
                       single_byte_tables{ko_ctype_ascii, ko_lower_ascii, ko_upper_ascii, nullptr},
                       sort_map, charset_ops, collation_ops);
  d.case_pages = nullptr;
  d.max_char_bytes = max_char_bytes;
  d.highest_sort_char = highest_sort_char;
  d.backslash_in_trail = backslash_in_trail ? 1 : 0;
  return d;
}

// Shift_JIS byte structure, shared by sjis and its vendor extension cp932: JIS X 0208 in two
// bytes, half-width katakana (0xA1-0xDF) in one.
struct shift_jis_shape {
  static constexpr bool is_lead(unsigned c) {
    return in_range(c, 0x81, 0x9F) || in_range(c, 0xE0, 0xFC);
  }
  static constexpr bool is_trail(unsigned c) {
    return in_range(c, 0x40, 0x7E) || in_range(c, 0x80, 0xFC);
  }
  static constexpr bool has_katakana = true;
};

// Display cells of Shift_JIS text: half-width katakana take one cell; every other byte from 0x80
// up starts a two-cell character of two bytes.
[[nodiscard]] inline std::size_t numcells_shift_jis(const char *start, const char *end) {
  const auto *s = reinterpret_cast<const uchar *>(start);
  const auto *e = reinterpret_cast<const uchar *>(end);
  std::size_t cells = 0;
  while (s < e) {
    if (*s >= 0x80 && !in_range(*s, 0xA1, 0xDF)) {
      cells += 2;
      s += std::min<std::ptrdiff_t>(2, e - s);
    } else {
      ++cells;
      ++s;
    }
  }
  return cells;
}

}  // namespace charset_cjk
