// The generic operations of table-driven single-byte character sets: byte structure, Unicode
// conversion through unicode_map and its reverse index, case conversion, the sort_map collation
// and the byte collation, LIKE support, and the descriptor queries on repertoire.
// It holds no tables of its own: every operation reads the descriptor it is given.
#include <algorithm>
#include <array>
#include <cstring>

#include "charset/handlers.h"
#include "charset/wildcard.h"

namespace {

using uchar = unsigned char;

// Returns the end of the text without its trailing 0x20 bytes, or start when the text is empty or
// all spaces. The test of end > start comes first so that end[-1] is never read before the text.
// Both hash functions and ko_lengthsp_8bit depend on it for the same idea of trailing space.
const uchar *skip_trailing_spaces(const uchar *start, const uchar *end) {
  while (end > start && end[-1] == 0x20) --end;
  return end;
}

// Compares the tail of the longer string with the spaces that would pad the shorter one; a null
// map means raw bytes. The result is from the side of the first string, so swapped is true when
// the tail belongs to the second. For "a" against "a" plus a tab with raw bytes, 9 is below 0x20,
// r is -1 and the swapped result is 1: the padded "a" sorts after.
int compare_rest_with_space(const uchar *rest, const uchar *end, const uchar *map, bool swapped) {
  const unsigned space = map != nullptr ? map[0x20] : 0x20u;
  for (; rest < end; ++rest) {
    const unsigned w = map != nullptr ? map[*rest] : *rest;
    if (w != space) {
      const int r = w < space ? -1 : 1;
      return swapped ? -r : r;
    }
  }
  return 0;
}

// Usage of one page of 256 code points, those sharing a high byte. first and last hold meaningful
// values only while count is above zero.
struct page_summary {
  unsigned page;
  unsigned count;
  ko_wc_t first;
  ko_wc_t last;
};

// Readers of the LIKE matcher: weights through sort_map, or raw bytes.
struct weight_reader {
  const uchar *map;
  // Always consumes one byte, so the end pointer is not needed. Two different bytes match when
  // sort_map gives them the same weight.
  unsigned read(const char *p, const char *, charset_detail::wild_unit &u) const {
    u.key = map[static_cast<uchar>(*p)];
    return 1;
  }
  bool same(const charset_detail::wild_unit &a, const charset_detail::wild_unit &b) const {
    return a.key == b.key;
  }
};

struct byte_reader {
  unsigned read(const char *p, const char *, charset_detail::wild_unit &u) const {
    u.key = static_cast<uchar>(*p);
    return 1;
  }
  bool same(const charset_detail::wild_unit &a, const charset_detail::wild_unit &b) const {
    return a.key == b.key;
  }
};

// Finds the first occurrence of needle by trying each start in turn. The result is 0 for no match,
// 1 for an empty needle and 2 for a real match, whatever the value of wanted, which only limits
// the records written; with wanted 0, records is not touched. For "cd" in "abcde", records[0] is
// {0, 2, 2}, the text before the match, and records[1] is {2, 4, 2}, the match itself.
template <class Equal>
unsigned instr_bytes(const char *haystack, std::size_t haystack_length, const char *needle,
                     std::size_t needle_length, match_record *records, unsigned wanted,
                     Equal equal) {
  if (needle_length > haystack_length) return 0;
  if (needle_length == 0) {
    if (wanted > 0) records[0] = match_record{0, 0, 0};
    return 1;
  }
  for (std::size_t start = 0; start + needle_length <= haystack_length; ++start) {
    std::size_t i = 0;
    while (i < needle_length &&
           equal(static_cast<uchar>(haystack[start + i]), static_cast<uchar>(needle[i])))
      ++i;
    if (i != needle_length) continue;
    if (wanted > 0) {
      const auto at = static_cast<std::uint32_t>(start);
      records[0] = match_record{0, at, at};
      if (wanted > 1) {
        const auto n = static_cast<std::uint32_t>(needle_length);
        records[1] = match_record{at, at + n, n};
      }
    }
    return 2;
  }
  return 0;
}

}  // namespace

// ---- Preparing a set: the reverse index, most populated page first.
int ko_cset_init_8bit(charset_desc *cs, cs_allocator allocate) {
  cs->upcase_growth = 1;
  cs->downcase_growth = 1;
  cs->pad_byte = 0x20;
  // Without a map to Unicode no reverse index can be built, and the result is 1, the failure
  // value. The growth and padding fields above are set even then.
  if (cs->unicode_map == nullptr) return 1;
  std::array<page_summary, 256> pages{};
  for (unsigned p = 0; p < 256; ++p) pages[p].page = p;
  for (unsigned b = 0; b < 256; ++b) {
    const ko_wc_t wc = cs->unicode_map[b];
    // A map entry of 0 means that the byte has no code point, except for byte 0, which really is
    // U+0000.
    if (wc == 0 && b != 0) continue;
    page_summary &p = pages[(wc >> 8) & 0xFF];
    if (p.count == 0 || wc < p.first) p.first = wc;
    if (p.count == 0 || wc > p.last) p.last = wc;
    ++p.count;
  }
  // Equal counts keep the page order, which is the order of (first of one - last of other)
  // for pages that never overlap.
  std::stable_sort(pages.begin(), pages.end(),
                   [](const page_summary &a, const page_summary &b) { return a.count > b.count; });
  // The sort has moved the empty pages to the end, so the first count of zero ends the used ones.
  unsigned used = 0;
  while (used < 256 && pages[used].count != 0) ++used;
  // One record more than the used pages, for the terminator with the null table. Nothing is
  // released on a later failure, because the allocator hands out memory that lives until program
  // end.
  auto *ranges = static_cast<unicode_range *>(allocate((used + 1) * sizeof(unicode_range)));
  if (ranges == nullptr) return 1;
  for (unsigned i = 0; i < used; ++i) {
    // The table covers just the span in use: a page whose code points run from 0x2013 to 0x2122
    // cannot occur, but one from 0x2013 to 0x203A needs 0x28 bytes.
    const std::size_t size = pages[i].last - pages[i].first + 1;
    auto *table = static_cast<uchar *>(allocate(size));
    if (table == nullptr) return 1;
    std::memset(table, 0, size);
    // Byte 0 is left out because a 0 in the table already means "no byte"; ko_wc_mb_8bit handles
    // U+0000 on its own. If two bytes map to the same code point, the higher byte overwrites the
    // lower one and is the one that conversion back yields.
    for (unsigned b = 1; b < 256; ++b) {
      const ko_wc_t wc = cs->unicode_map[b];
      if (wc != 0 && wc >= pages[i].first && wc <= pages[i].last)
        table[wc - pages[i].first] = static_cast<uchar>(b);
    }
    ranges[i] = unicode_range{static_cast<std::uint16_t>(pages[i].first),
                              static_cast<std::uint16_t>(pages[i].last), table};
  }
  ranges[used] = unicode_range{0, 0, nullptr};
  // The index is attached only once it is complete, so a failed allocation leaves the descriptor's
  // earlier pointer in place.
  cs->from_unicode_index = ranges;
  return 0;
}

// ---- Byte structure
unsigned ko_mbcharlen_8bit(const charset_desc *, int) {
  return 1;
}

std::size_t ko_numchars_8bit(const charset_desc *, const char *start, const char *end) {
  return static_cast<std::size_t>(end - start);
}

// The offset is n itself, with no check against the end: n = 10 on a text of 3 bytes gives 10. The
// caller has to compare it with the length.
std::size_t ko_charpos_8bit(const charset_desc *, const char *, const char *, std::size_t n) {
  return n;
}

std::size_t ko_well_formed_len_8bit(const charset_desc *, const char *start, const char *end,
                                    std::size_t max_chars, int *error) {
  *error = 0;
  // Every byte counts as a whole, valid character here, so only the length and max_chars limit the
  // result and the error is always 0.
  return std::min(static_cast<std::size_t>(end - start), max_chars);
}

std::size_t ko_lengthsp_8bit(const charset_desc *, const char *start, std::size_t length) {
  const auto *s = reinterpret_cast<const uchar *>(start);
  return static_cast<std::size_t>(skip_trailing_spaces(s, s + length) - s);
}

// Trailing spaces count as data in this variant, so the length comes back unchanged.
std::size_t ko_lengthsp_binary(const charset_desc *, const char *, std::size_t length) {
  return length;
}

std::size_t ko_numcells_8bit(const charset_desc *, const char *start, const char *end) {
  return static_cast<std::size_t>(end - start);
}

// ---- Unicode conversion
int ko_mb_wc_8bit(const charset_desc *cs, ko_wc_t *wc, const uchar *start, const uchar *end) {
  if (start >= end) return cs_result_too_small;
  *wc = cs->unicode_map[*start];
  // A byte without a code point gives -1 and a *wc of 0, which differs from both end of input and
  // a successful conversion of byte 0.
  return (*wc != 0 || *start == 0) ? 1 : -1;
}

// Walks the ranges built by ko_cset_init_8bit, fullest page first, so common characters are found
// early. Pages do not overlap, so the first range that contains wc decides. A null index converts
// nothing and gives 0.
int ko_wc_mb_8bit(const charset_desc *cs, ko_wc_t wc, uchar *start, uchar *end) {
  if (start >= end) return cs_result_too_small;
  for (const unicode_range *r = cs->from_unicode_index; r != nullptr && r->table != nullptr; ++r) {
    if (wc >= r->first && wc <= r->last) {
      *start = r->table[wc - r->first];
      // A 0 in the table is a gap inside the range, so it counts as success only for U+0000
      // itself. *start has been overwritten with 0 even when the result is 0.
      return (*start != 0 || wc == 0) ? 1 : 0;
    }
  }
  return 0;
}

int ko_mb_ctype_8bit(const charset_desc *cs, int *class_bits, const uchar *start,
                     const uchar *end) {
  // At end of input the class bits are set to 0 directly; entry 0 of ctype_map is not consulted.
  if (start >= end) {
    *class_bits = 0;
    return cs_result_too_small;
  }
  *class_bits = cs->ctype_map[*start + 1];
  return 1;
}

// ---- Case conversion, in place
namespace {
// The loop tests each byte before mapping it, so the original NUL ends it and the length returned
// is that of the original text.
std::size_t map_str(const uchar *map, char *text) {
  char *p = text;
  for (; *p != '\0'; ++p) *p = static_cast<char>(map[static_cast<uchar>(*p)]);
  return static_cast<std::size_t>(p - text);
}
std::size_t map_run(const uchar *map, char *source, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    source[i] = static_cast<char>(map[static_cast<uchar>(source[i])]);
  return length;
}
}  // namespace

std::size_t ko_caseup_str_8bit(const charset_desc *cs, char *text) {
  return map_str(cs->upper_map, text);
}
std::size_t ko_casedn_str_8bit(const charset_desc *cs, char *text) {
  return map_str(cs->lower_map, text);
}
// Converts in place: the destination and capacity are ignored and the result is in source. This
// works because one byte always becomes one byte, which matches the growth factor of 1 set at
// init.
std::size_t ko_caseup_8bit(const charset_desc *cs, char *source, std::size_t length, char *,
                           std::size_t) {
  return map_run(cs->upper_map, source, length);
}
std::size_t ko_casedn_8bit(const charset_desc *cs, char *source, std::size_t length, char *,
                           std::size_t) {
  return map_run(cs->lower_map, source, length);
}

// ---- The sort_map collation
int ko_coll_init_simple(charset_desc *cs, cs_allocator) {
  if (cs->sort_map == nullptr) return 0;
  // Looks for the byte with the greatest weight, which ko_like_range_simple uses to fill upper
  // bounds. The search starts from the value already in the descriptor and replaces it only for a
  // strictly greater weight, so a preset byte that ties for the maximum is kept.
  unsigned best = cs->highest_sort_char & 0xFF;
  unsigned best_weight = cs->sort_map[best];
  for (unsigned b = 0; b < 256; ++b) {
    if (cs->sort_map[b] > best_weight) {
      best = b;
      best_weight = cs->sort_map[b];
    }
  }
  cs->highest_sort_char = static_cast<std::uint16_t>(best);
  return 0;
}

// Compares by weight, without padding: when the common part is equal, the shorter string sorts
// first. With b_is_prefix, a is cut to the length of b, so "abc" against "ab" gives 0 instead of
// 1. Only the sign of the result has meaning, as it may be a weight difference or plain 1 or -1.
int ko_strnncoll_simple(const charset_desc *cs, const uchar *a, std::size_t a_length,
                        const uchar *b, std::size_t b_length, bool b_is_prefix) {
  if (b_is_prefix && a_length > b_length) a_length = b_length;
  const uchar *map = cs->sort_map;
  const std::size_t common = std::min(a_length, b_length);
  for (std::size_t i = 0; i < common; ++i) {
    if (map[a[i]] != map[b[i]]) return static_cast<int>(map[a[i]]) - static_cast<int>(map[b[i]]);
  }
  return a_length > b_length ? 1 : (a_length < b_length ? -1 : 0);
}

// Works like ko_strnncoll_simple on the common part, but treats the shorter string as padded with
// spaces, so "a" and "a" followed by two spaces are equal.
int ko_strnncollsp_simple(const charset_desc *cs, const uchar *a, std::size_t a_length,
                          const uchar *b, std::size_t b_length) {
  const uchar *map = cs->sort_map;
  const std::size_t common = std::min(a_length, b_length);
  for (std::size_t i = 0; i < common; ++i) {
    if (map[a[i]] != map[b[i]]) return static_cast<int>(map[a[i]]) - static_cast<int>(map[b[i]]);
  }
  if (a_length == b_length) return 0;
  if (a_length > b_length) return compare_rest_with_space(a + common, a + a_length, map, false);
  return compare_rest_with_space(b + common, b + b_length, map, true);
}

// Writes a sort key of weights that fills the whole capacity and returns that capacity, not the
// number of source bytes used. A source longer than the capacity is cut. Each byte is read before
// the same position is written, so source and destination may be the same buffer.
std::size_t ko_strnxfrm_simple(const charset_desc *cs, uchar *destination, std::size_t capacity,
                               const uchar *source, std::size_t source_length) {
  const std::size_t n = std::min(capacity, source_length);
  for (std::size_t i = 0; i < n; ++i) destination[i] = cs->sort_map[source[i]];
  if (capacity > n) std::memset(destination + n, 0x20, capacity - n);
  return capacity;
}

std::size_t ko_strnxfrmlen_simple(const charset_desc *cs, std::size_t length) {
  // A transform_factor of 0 counts as 1, so a descriptor that leaves it unset still gets room for
  // its key.
  return length * (cs->transform_factor != 0 ? cs->transform_factor : 1);
}

// Turns a LIKE pattern into the lowest and highest strings that bound its matches; both buffers
// need result_length bytes and are filled completely. For "ab%" and a result_length of 5, lower is
// "ab" and three NULs, upper is "ab" and three times the highest sorting byte. Without a
// many_wildcard, both lengths are the number of bytes taken from the pattern and the rest of the
// buffers is spaces.
int ko_like_range_simple(const charset_desc *cs, const char *pattern, std::size_t pattern_length,
                         char escape, char one_wildcard, char many_wildcard,
                         std::size_t result_length, char *lower, char *upper,
                         std::size_t *lower_length, std::size_t *upper_length) {
  const char *p = pattern;
  const char *p_end = pattern + pattern_length;
  char *lo = lower;
  char *hi = upper;
  char *const lo_end = lower + result_length;
  const char highest = static_cast<char>(cs->highest_sort_char & 0xFF);
  // The room is given in bytes but limited in characters: 30 bytes with max_char_bytes 3 allow 10
  // steps of the loop. A max_char_bytes of 0 counts as 1 to avoid dividing by zero.
  std::size_t chars_left = result_length / (cs->max_char_bytes != 0 ? cs->max_char_bytes : 1);
  // lo and hi advance together in every branch, so testing lo against its end protects both
  // buffers.
  for (; p != p_end && lo != lo_end && chars_left > 0; ++p, --chars_left) {
    // The escape has to be tested before the wildcards, so that an escaped wildcard is copied as a
    // literal. An escape that is the last byte of the pattern has nothing to escape and goes on to
    // the tests below as an ordinary byte.
    if (*p == escape && p + 1 != p_end) {
      ++p;
      *lo++ = *hi++ = *p;
      continue;
    }
    if (*p == one_wildcard) {
      *lo++ = '\0';
      *hi++ = highest;
      continue;
    }
    if (*p == many_wildcard) {
      *lower_length = (cs->state_flags & cs_flag_binary) != 0 ? static_cast<std::size_t>(lo - lower)
                                                              : result_length;
      *upper_length = result_length;
      // Anything may follow the prefix from here on, so the rest of the pattern is ignored and the
      // remaining room is filled with the extremes.
      while (lo != lo_end) {
        *lo++ = '\0';
        *hi++ = highest;
      }
      return 0;
    }
    *lo++ = *hi++ = *p;
  }
  *lower_length = *upper_length = static_cast<std::size_t>(lo - lower);
  while (lo != lo_end) *lo++ = *hi++ = ' ';
  return 0;
}

// Matches by sort_map weight, so a literal in the pattern matches each byte the collation treats
// as equal to it.
int ko_wildcmp_8bit(const charset_desc *cs, const char *text, const char *text_end,
                    const char *pattern, const char *pattern_end, int escape, int one_wildcard,
                    int many_wildcard) {
  return charset_detail::wild_match(
      weight_reader{cs->sort_map}, text, text_end, pattern, pattern_end, static_cast<char>(escape),
      static_cast<char>(one_wildcard), static_cast<char>(many_wildcard));
}

int ko_wildcmp_bin(const charset_desc *, const char *text, const char *text_end,
                   const char *pattern, const char *pattern_end, int escape, int one_wildcard,
                   int many_wildcard) {
  return charset_detail::wild_match(byte_reader{}, text, text_end, pattern, pattern_end,
                                    static_cast<char>(escape), static_cast<char>(one_wildcard),
                                    static_cast<char>(many_wildcard));
}

// Folds with upper_map, not sort_map, so its result can differ from that of the collation's other
// comparisons. Only x is tested for the end: equal mapped values must imply that y has ended too,
// which requires that no byte other than 0 shares the mapped value of 0.
int ko_strcasecmp_8bit(const charset_desc *cs, const char *a, const char *b) {
  const uchar *map = cs->upper_map;
  const auto *x = reinterpret_cast<const uchar *>(a);
  const auto *y = reinterpret_cast<const uchar *>(b);
  while (map[*x] == map[*y]) {
    if (*x == 0) return 0;
    ++x;
    ++y;
  }
  return static_cast<int>(map[*x]) - static_cast<int>(map[*y]);
}

int ko_strcasecmp_bin(const charset_desc *, const char *a, const char *b) {
  return std::strcmp(a, b);
}

unsigned ko_instr_simple(const charset_desc *cs, const char *haystack, std::size_t haystack_length,
                         const char *needle, std::size_t needle_length, match_record *records,
                         unsigned wanted) {
  const uchar *map = cs->sort_map;
  return instr_bytes(haystack, haystack_length, needle, needle_length, records, wanted,
                     [map](uchar x, uchar y) { return map[x] == map[y]; });
}

unsigned ko_instr_bin(const charset_desc *, const char *haystack, std::size_t haystack_length,
                      const char *needle, std::size_t needle_length, match_record *records,
                      unsigned wanted) {
  return instr_bytes(haystack, haystack_length, needle, needle_length, records, wanted,
                     [](uchar x, uchar y) { return x == y; });
}

// Skips trailing spaces and mixes weights rather than bytes, so strings that differ only in
// trailing spaces or in bytes of equal weight get the same hash. A change to how
// ko_strnncollsp_simple decides equality has to be matched here.
void ko_hash_sort_simple(const charset_desc *cs, const uchar *key, std::size_t length,
                         hash_accumulator *nr1, hash_accumulator *nr2) {
  const uchar *end = skip_trailing_spaces(key, key + length);
  for (; key < end; ++key) ko_hash_mix(nr1, nr2, cs->sort_map[*key]);
}

// The answer is fixed for the collation and the text is not looked at. Both collation tables below
// use this variant.
bool ko_propagate_simple(const charset_desc *, const uchar *, std::size_t) {
  return true;
}
bool ko_propagate_complex(const charset_desc *, const uchar *, std::size_t) {
  return false;
}

// nr1 is updated first, from the old nr2, and the order affects every hash. With nr1 = 1, nr2 = 4
// and value 65, the sum is (1 + 4) * 65 + 256 = 581, nr1 becomes 1 ^ 581 = 580 and nr2 becomes 7.
// Overflow wraps, as the accumulators are unsigned.
void ko_hash_mix(hash_accumulator *nr1, hash_accumulator *nr2, unsigned value) {
  *nr1 ^= (((*nr1 & 63) + *nr2) * value) + (*nr1 << 8);
  *nr2 += 3;
}

// ---- Byte collations
int ko_coll_init_8bit_bin(charset_desc *cs, cs_allocator) {
  // Bytes sort by their own value here, so 255 is the top and fills the upper bounds of
  // ko_like_range_simple.
  cs->highest_sort_char = 255;
  return 0;
}

int ko_strnncoll_8bit_bin(const charset_desc *, const uchar *a, std::size_t a_length,
                          const uchar *b, std::size_t b_length, bool b_is_prefix) {
  if (b_is_prefix && a_length > b_length) a_length = b_length;
  const std::size_t common = std::min(a_length, b_length);
  // memcmp is skipped for an empty common part because it may not be given null pointers, even
  // with a length of 0.
  const int r = common == 0 ? 0 : std::memcmp(a, b, common);
  if (r != 0) return r;
  return a_length > b_length ? 1 : (a_length < b_length ? -1 : 0);
}

int ko_strnncollsp_8bit_bin(const charset_desc *, const uchar *a, std::size_t a_length,
                            const uchar *b, std::size_t b_length) {
  const std::size_t common = std::min(a_length, b_length);
  const int r = common == 0 ? 0 : std::memcmp(a, b, common);
  if (r != 0) return r;
  if (a_length > b_length) return compare_rest_with_space(a + common, a + a_length, nullptr, false);
  // Here the tail belongs to b, so the result is swapped to stay from the side of a.
  if (a_length < b_length) return compare_rest_with_space(b + common, b + b_length, nullptr, true);
  return 0;
}

std::size_t ko_strnxfrm_8bit_bin(const charset_desc *, uchar *destination, std::size_t capacity,
                                 const uchar *source, std::size_t source_length) {
  const std::size_t n = std::min(capacity, source_length);
  // memmove copes with overlapping buffers, and the copy is dropped when the key is built in
  // place.
  if (n != 0 && destination != source) std::memmove(destination, source, n);
  if (capacity > n) std::memset(destination + n, 0x20, capacity - n);
  return capacity;
}

void ko_hash_sort_8bit_bin(const charset_desc *, const uchar *key, std::size_t length,
                           hash_accumulator *nr1, hash_accumulator *nr2) {
  const uchar *end = skip_trailing_spaces(key, key + length);
  for (; key < end; ++key) ko_hash_mix(nr1, nr2, *key);
}

// ---- Descriptor queries
int ko_charset_repertoire(const charset_desc *cs) {
  return (cs->state_flags & cs_flag_pure_ascii) != 0 ? cs_repertoire_ascii : cs_repertoire_unicode;
}

// Tells whether the text stays within ASCII, stopping at the first character that does not. An
// empty text counts as ASCII.
int ko_string_repertoire(const charset_desc *cs, const char *text, std::size_t length) {
  const auto *p = reinterpret_cast<const uchar *>(text);
  const uchar *end = p + length;
  // With single-byte units the high bit is enough to decide. Wider units have to be decoded: the
  // bytes 0x01 and 0x41 both lack the high bit, yet together they can form U+0141.
  if (cs->min_char_bytes == 1) {
    for (; p < end; ++p)
      if (*p >= 0x80) return cs_repertoire_unicode;
    return cs_repertoire_ascii;
  }
  ko_wc_t wc = 0;
  // A result of 0 or less, from end of input or a sequence that does not decode, ends the loop, so
  // the answer covers only the characters before that point.
  for (int n; (n = cs->charset_ops->mb_wc(cs, &wc, p, end)) > 0; p += n)
    if (wc > 0x7F) return cs_repertoire_unicode;
  return cs_repertoire_ascii;
}

bool ko_charset_is_ascii_based(const charset_desc *cs) {
  // A single-byte set is judged by one sample, byte 0x7B, which must map to the same code point.
  // Without a unicode_map the answer is false.
  if (cs->min_char_bytes == 1 && cs->max_char_bytes == 1)
    return cs->unicode_map != nullptr && cs->unicode_map[0x7B] == 0x7B;
  // Multi-byte sets qualify by their widths alone: those with one-byte characters do, those whose
  // shortest character is wider do not.
  return cs->min_char_bytes == 1 && cs->max_char_bytes > 1;
}

// ---- Operation tables
const charset_handler ko_charset_8bit_handler = {
    .init = ko_cset_init_8bit,
    .ismbchar = nullptr,
    .mbcharlen = ko_mbcharlen_8bit,
    .numchars = ko_numchars_8bit,
    .charpos = ko_charpos_8bit,
    .well_formed_len = ko_well_formed_len_8bit,
    .lengthsp = ko_lengthsp_8bit,
    .numcells = ko_numcells_8bit,
    .mb_wc = ko_mb_wc_8bit,
    .wc_mb = ko_wc_mb_8bit,
    .ctype = ko_mb_ctype_8bit,
    .caseup_str = ko_caseup_str_8bit,
    .casedn_str = ko_casedn_str_8bit,
    .caseup = ko_caseup_8bit,
    .casedn = ko_casedn_8bit,
    .snprintf = ko_snprintf_8bit,
    .long10_to_str = ko_long10_to_str_8bit,
    .longlong10_to_str = ko_longlong10_to_str_8bit,
    .fill = ko_fill_8bit,
    .strntol = ko_strntol_8bit,
    .strntoul = ko_strntoul_8bit,
    .strntoll = ko_strntoll_8bit,
    .strntoull = ko_strntoull_8bit,
    .strntod = ko_strntod_8bit,
    .strtoll10 = ko_strtoll10_8bit,
    .strntoull10rnd = ko_strntoull10rnd_8bit,
    .scan = ko_scan_8bit,
};

const collation_handler ko_collation_8bit_simple_ci_handler = {
    .init = ko_coll_init_simple,
    .strnncoll = ko_strnncoll_simple,
    .strnncollsp = ko_strnncollsp_simple,
    .strnxfrm = ko_strnxfrm_simple,
    .strnxfrmlen = ko_strnxfrmlen_simple,
    .like_range = ko_like_range_simple,
    .wildcmp = ko_wildcmp_8bit,
    .strcasecmp = ko_strcasecmp_8bit,
    .instr = ko_instr_simple,
    .hash_sort = ko_hash_sort_simple,
    .propagate = ko_propagate_simple,
};

// Shares the LIKE range, key length and propagate functions with the sort_map table above. The
// shared range function suits byte order because this table's init sets highest_sort_char to 255;
// no function in this table reads sort_map.
const collation_handler ko_collation_8bit_bin_handler = {
    .init = ko_coll_init_8bit_bin,
    .strnncoll = ko_strnncoll_8bit_bin,
    .strnncollsp = ko_strnncollsp_8bit_bin,
    .strnxfrm = ko_strnxfrm_8bit_bin,
    .strnxfrmlen = ko_strnxfrmlen_simple,
    .like_range = ko_like_range_simple,
    .wildcmp = ko_wildcmp_bin,
    .strcasecmp = ko_strcasecmp_bin,
    .instr = ko_instr_bin,
    .hash_sort = ko_hash_sort_8bit_bin,
    .propagate = ko_propagate_simple,
};
