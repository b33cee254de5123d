// The generic operations of the ASCII-based multi-byte character sets (the East Asian sets and
// utf8): counting and positioning by characters, well-formed prefixes, display cells, classes
// from the Unicode class table, case conversion of the single-byte characters, LIKE support by
// characters, and the byte collation that all their "_bin" collations share.
// Every routine here steps through text with the set's own ismbchar or mb_wc and never reads
// past the end it was given (nor past the NUL of NUL-terminated text).
#include <algorithm>
#include <cstring>

#include "charset/handlers.h"
#include "charset/utf8_decode.h"
#include "charset/wildcard.h"

namespace {

using uchar = unsigned char;

unsigned step_of(const charset_desc *cs, const char *p, const char *end) {
  const unsigned n = cs->charset_ops->ismbchar(cs, p, end);
  return n != 0 ? n : 1;
}

// The end to hand to ismbchar for NUL-terminated text: max_char_bytes ahead, but never beyond
// the terminator, so that a truncated character at the end of the text is not read past it.
const char *bounded_end(const charset_desc *cs, const char *p) {
  const char *e = p;
  for (unsigned i = 0; i < cs->max_char_bytes && *e != '\0'; ++i) ++e;
  return e;
}

std::size_t case_str_mb(const charset_desc *cs, char *text, const uchar *map) {
  char *p = text;
  while (*p != '\0') {
    const unsigned n = cs->charset_ops->ismbchar(cs, p, bounded_end(cs, p));
    if (n != 0) {
      p += n;
    } else {
      *p = static_cast<char>(map[static_cast<uchar>(*p)]);
      ++p;
    }
  }
  return static_cast<std::size_t>(p - text);
}

std::size_t case_mb(const charset_desc *cs, char *source, std::size_t length, const uchar *map) {
  char *p = source;
  char *const end = source + length;
  while (p < end) {
    const unsigned n = cs->charset_ops->ismbchar(cs, p, end);
    if (n != 0) {
      p += n;
    } else {
      *p = static_cast<char>(map[static_cast<uchar>(*p)]);
      ++p;
    }
  }
  return length;
}

// LIKE reader by characters: a multi-byte character matches only the same bytes, a single byte
// matches by weight (or by value when map is null).
struct mb_reader {
  const charset_desc *cs;
  const uchar *map;
  unsigned read(const char *p, const char *end, charset_detail::wild_unit &u) const {
    const unsigned n = cs->charset_ops->ismbchar(cs, p, end);
    u.bytes = p;
    if (n > 1) {
      u.length = n;
      u.key = 0;
      return n;
    }
    u.length = 1;
    const auto b = static_cast<uchar>(*p);
    u.key = map != nullptr ? map[b] : b;
    return 1;
  }
  bool same(const charset_detail::wild_unit &a, const charset_detail::wild_unit &b) const {
    if (a.length > 1 || b.length > 1)
      return a.length == b.length && std::memcmp(a.bytes, b.bytes, a.length) == 0;
    return a.key == b.key;
  }
};

// Writes copies of the highest character's encoding while a whole copy fits, then spaces.
void pad_upper_bound(const charset_desc *cs, char *p, char *end) {
  unsigned char buffer[8];
  int length = 0;
  if ((cs->state_flags & cs_flag_unicode) != 0) {
    length = cs->charset_ops->wc_mb(cs, cs->highest_sort_char, buffer, buffer + sizeof buffer);
    if (length <= 0) length = 0;
  } else if (cs->highest_sort_char < 256) {
    buffer[0] = static_cast<uchar>(cs->highest_sort_char);
    length = 1;
  } else {
    buffer[0] = static_cast<uchar>(cs->highest_sort_char >> 8);
    buffer[1] = static_cast<uchar>(cs->highest_sort_char & 0xFF);
    length = 2;
  }
  while (p < end) {
    if (length > 0 && end - p >= length) {
      std::memcpy(p, buffer, static_cast<std::size_t>(length));
      p += length;
    } else {
      *p++ = ' ';
    }
  }
}

}  // namespace

std::size_t ko_numchars_mb(const charset_desc *cs, const char *start, const char *end) {
  std::size_t count = 0;
  while (start < end) {
    start += step_of(cs, start, end);
    ++count;
  }
  return count;
}

std::size_t ko_charpos_mb(const charset_desc *cs, const char *start, const char *end,
                          std::size_t n) {
  const char *p = start;
  for (; n > 0 && p < end; --n) p += step_of(cs, p, end);
  if (n > 0) return static_cast<std::size_t>(end - start) + 2;
  return static_cast<std::size_t>(p - start);
}

std::size_t ko_well_formed_len_mb(const charset_desc *cs, const char *start, const char *end,
                                  std::size_t max_chars, int *error) {
  const auto *p = reinterpret_cast<const uchar *>(start);
  const auto *e = reinterpret_cast<const uchar *>(end);
  *error = 0;
  const bool utf8 = cs->charset_ops->mb_wc == ko_utf8_uni;  // decoded inline
  for (; max_chars > 0 && p < e; --max_chars) {
    // In the sets whose shortest character is one byte, bytes below 0x80 are characters of
    // their own: a run of them is taken eight at a time without decoding.
    if (cs->min_char_bytes == 1 && *p < 0x80) {
      while (max_chars >= 8 && e - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) break;
        p += 8;
        max_chars -= 8;
      }
      if (max_chars == 0 || p == e) break;
      if (*p < 0x80) {
        ++p;
        continue;
      }
    }
    ko_wc_t wc = 0;
    const int n =
        utf8 ? charset_detail::utf8_decode(&wc, p, e) : cs->charset_ops->mb_wc(cs, &wc, p, e);
    if (n <= 0) {
      *error = 1;
      break;
    }
    p += n;
  }
  return static_cast<std::size_t>(reinterpret_cast<const char *>(p) - start);
}

std::size_t ko_numcells_mb(const charset_desc *cs, const char *start, const char *end) {
  const auto *p = reinterpret_cast<const uchar *>(start);
  const auto *e = reinterpret_cast<const uchar *>(end);
  std::size_t cells = 0;
  while (p < e) {
    ko_wc_t wc = 0;
    const int n = cs->charset_ops->mb_wc(cs, &wc, p, e);
    if (n <= 0) {
      ++p;  // a byte that starts no character takes no cell
      continue;
    }
    p += n;
    if (wc <= 0xFFFF) {
      const unicode_page_bytes &page = ko_uni_width[wc >> 8];
      cells += 1 + (page.table != nullptr ? page.table[wc & 0xFF] : page.all);
    } else {
      cells += 1;
    }
  }
  return cells;
}

int ko_mb_ctype_mb(const charset_desc *cs, int *class_bits, const uchar *start, const uchar *end) {
  ko_wc_t wc = 0;
  const int n = cs->charset_ops->mb_wc(cs, &wc, start, end);
  if (n <= 0) {
    *class_bits = 0;
    return n;
  }
  if (wc > 0xFFFF) {
    *class_bits = 0;
  } else {
    const unicode_page_bytes &page = ko_uni_ctype[wc >> 8];
    *class_bits = page.table != nullptr ? page.table[wc & 0xFF] : page.all;
  }
  return n;
}

std::size_t ko_caseup_str_mb(const charset_desc *cs, char *text) {
  return case_str_mb(cs, text, cs->upper_map);
}
std::size_t ko_casedn_str_mb(const charset_desc *cs, char *text) {
  return case_str_mb(cs, text, cs->lower_map);
}
std::size_t ko_caseup_mb(const charset_desc *cs, char *source, std::size_t length, char *,
                         std::size_t) {
  return case_mb(cs, source, length, cs->upper_map);
}
std::size_t ko_casedn_mb(const charset_desc *cs, char *source, std::size_t length, char *,
                         std::size_t) {
  return case_mb(cs, source, length, cs->lower_map);
}

int ko_strcasecmp_mb(const charset_desc *cs, const char *a, const char *b) {
  const uchar *map = cs->upper_map;
  while (*a != '\0' && *b != '\0') {
    const unsigned n = cs->charset_ops->ismbchar(cs, a, bounded_end(cs, a));
    if (n != 0) {
      // A byte that differs (b's NUL included) ends the walk before b is read further.
      for (unsigned i = 0; i < n; ++i)
        if (*a++ != *b++) return 1;
    } else if (cs->charset_ops->mbcharlen(cs, static_cast<int>(*b)) > 1) {
      return 1;
    } else if (map[static_cast<uchar>(*a++)] != map[static_cast<uchar>(*b++)]) {
      return 1;
    }
  }
  return *a != *b ? 1 : 0;
}

int ko_strcasecmp_mb_bin(const charset_desc *, const char *a, const char *b) {
  return std::strcmp(a, b);
}

unsigned ko_instr_mb(const charset_desc *cs, const char *haystack, std::size_t haystack_length,
                     const char *needle, std::size_t needle_length, match_record *records,
                     unsigned wanted) {
  if (needle_length > haystack_length) return 0;
  if (needle_length == 0) {
    if (wanted > 0) records[0] = match_record{0, 0, 0};
    return 1;
  }
  const char *p = haystack;
  const char *const stop = haystack + haystack_length - needle_length + 1;
  std::uint32_t chars = 0;
  while (p < stop) {
    if (cs->collation_ops->strnncoll(cs, reinterpret_cast<const uchar *>(p), needle_length,
                                     reinterpret_cast<const uchar *>(needle), needle_length,
                                     false) == 0) {
      if (wanted > 0) {
        const auto at = static_cast<std::uint32_t>(p - haystack);
        records[0] = match_record{0, at, chars};
        if (wanted > 1)
          records[1] = match_record{at, at + static_cast<std::uint32_t>(needle_length), 0};
      }
      return 2;
    }
    p += step_of(cs, p, stop);
    ++chars;
  }
  return 0;
}

int ko_wildcmp_mb(const charset_desc *cs, const char *text, const char *text_end,
                  const char *pattern, const char *pattern_end, int escape, int one_wildcard,
                  int many_wildcard) {
  return charset_detail::wild_match(
      mb_reader{cs, cs->sort_map}, text, text_end, pattern, pattern_end, static_cast<char>(escape),
      static_cast<char>(one_wildcard), static_cast<char>(many_wildcard));
}

int ko_wildcmp_mb_bin(const charset_desc *cs, const char *text, const char *text_end,
                      const char *pattern, const char *pattern_end, int escape, int one_wildcard,
                      int many_wildcard) {
  return charset_detail::wild_match(mb_reader{cs, nullptr}, text, text_end, pattern, pattern_end,
                                    static_cast<char>(escape), static_cast<char>(one_wildcard),
                                    static_cast<char>(many_wildcard));
}

int ko_like_range_mb(const charset_desc *cs, const char *pattern, std::size_t pattern_length,
                     char escape, char one_wildcard, char many_wildcard, std::size_t result_length,
                     char *lower, char *upper, std::size_t *lower_length,
                     std::size_t *upper_length) {
  const char *p = pattern;
  const char *const p_end = pattern + pattern_length;
  char *lo = lower;
  char *hi = upper;
  char *const lo_end = lower + result_length;
  std::size_t chars_left = result_length / (cs->max_char_bytes != 0 ? cs->max_char_bytes : 1);
  // From here on anything can follow: the bounds take the lowest and the highest characters.
  auto open_end = [&] {
    *lower_length = (cs->state_flags & cs_flag_binary) != 0 ? static_cast<std::size_t>(lo - lower)
                                                            : result_length;
    *upper_length = result_length;
    std::memset(lo, cs->lowest_sort_char & 0xFF, static_cast<std::size_t>(lo_end - lo));
    pad_upper_bound(cs, hi, upper + result_length);
    return 0;
  };
  const std::uint16_t *contractions = cs->contraction_table;
  for (; p < p_end && lo < lo_end && chars_left > 0; --chars_left) {
    if (*p == escape && p + 1 < p_end) {
      ++p;
    } else if (*p == one_wildcard || *p == many_wildcard) {
      return open_end();
    } else if (const auto b = static_cast<uchar>(*p); contractions != nullptr && b >= 0x40 &&
                                                      b <= 0x7F && contractions[4096 + b] != 0 &&
                                                      p + 1 < p_end) {
      // A contraction sorts as one unit: its two letters go into the bounds together, and a
      // letter that may start one, followed by a wildcard, leaves the rest open.
      const auto next = static_cast<uchar>(p[1]);
      const bool pair =
          next >= 0x40 && next <= 0x7F && contractions[(b - 0x40) * 64 + (next - 0x40)] != 0;
      if (p[1] == one_wildcard || p[1] == many_wildcard) return open_end();
      if (pair) {
        if (lo_end - lo < 2 || chars_left < 2) return open_end();
        lo[0] = hi[0] = p[0];
        lo[1] = hi[1] = p[1];
        lo += 2;
        hi += 2;
        p += 2;
        --chars_left;
        continue;
      }
    }
    const unsigned n = cs->charset_ops->ismbchar(cs, p, p_end);
    if (n > 1) {
      if (static_cast<std::size_t>(lo_end - lo) < n) break;
      std::memcpy(lo, p, n);
      std::memcpy(hi, p, n);
      lo += n;
      hi += n;
      p += n;
    } else {
      *lo++ = *hi++ = *p++;
    }
  }
  *lower_length = *upper_length = static_cast<std::size_t>(lo - lower);
  while (lo < lo_end) *lo++ = *hi++ = ' ';
  return 0;
}

int ko_strnncoll_mb_bin(const charset_desc *cs, const uchar *a, std::size_t a_length,
                        const uchar *b, std::size_t b_length, bool b_is_prefix) {
  return ko_strnncoll_8bit_bin(cs, a, a_length, b, b_length, b_is_prefix);
}

int ko_strnncollsp_mb_bin(const charset_desc *cs, const uchar *a, std::size_t a_length,
                          const uchar *b, std::size_t b_length) {
  return ko_strnncollsp_8bit_bin(cs, a, a_length, b, b_length);
}

std::size_t ko_strnxfrm_mb_bin(const charset_desc *cs, uchar *destination, std::size_t capacity,
                               const uchar *source, std::size_t source_length) {
  return ko_strnxfrm_8bit_bin(cs, destination, capacity, source, source_length);
}

void ko_hash_sort_mb_bin(const charset_desc *cs, const uchar *key, std::size_t length,
                         hash_accumulator *nr1, hash_accumulator *nr2) {
  ko_hash_sort_8bit_bin(cs, key, length, nr1, nr2);
}

const collation_handler ko_collation_mb_bin_handler = {
    .init = nullptr,
    .strnncoll = ko_strnncoll_mb_bin,
    .strnncollsp = ko_strnncollsp_mb_bin,
    .strnxfrm = ko_strnxfrm_mb_bin,
    .strnxfrmlen = ko_strnxfrmlen_simple,
    .like_range = ko_like_range_mb,
    .wildcmp = ko_wildcmp_mb_bin,
    .strcasecmp = ko_strcasecmp_mb_bin,
    .instr = ko_instr_mb,
    .hash_sort = ko_hash_sort_mb_bin,
    .propagate = ko_propagate_simple,
};
