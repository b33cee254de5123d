// The Thai collation tis620_thai_ci. Thai writes a leading vowel before the consonant it is
// pronounced after, and tone marks above the letters; to sort, a copy of each string is
// reordered (the vowel after its consonant, the marks moved to the end with a weight that
// records where they stood) and the copies are compared byte by byte. The character set is the
// table-driven tis620 of ctype-tis620.cpp.
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "charset/handlers.h"
#include "charset/tables/single_byte_tables.h"
#include "kosys/memory.h"

namespace {

using uchar = unsigned char;

constexpr bool is_consonant(uchar c) {
  return c >= 0xA1 && c <= 0xCE;
}
constexpr bool is_leading_vowel(uchar c) {
  return c >= 0xE0 && c <= 0xE4;
}

// Level-2 code of the tone and other marks above letters (0: not such a mark).
constexpr std::array<uchar, 256> level2_codes = [] {
  std::array<uchar, 256> codes{};
  codes[0xEC] = 9;
  codes[0xE7] = 10;
  codes[0xE8] = 11;
  codes[0xE9] = 12;
  codes[0xEA] = 13;
  codes[0xEB] = 14;
  return codes;
}();

// Reorders text in place (its length does not change). Only the bytes of the original string
// are walked: a mark's moved value is never examined again, since some of those values are
// marks themselves and re-reading them could go on for ever.
void thai2sortable(const charset_desc *cs, uchar *text, std::size_t length) {
  int bias = 248;
  std::size_t end = length;  // the moved marks occupy [end, length)
  std::size_t i = 0;
  while (i < end) {
    const uchar c = text[i];
    if (c < 0x80) {
      text[i] = cs->lower_map[c];
      bias -= 8;
      ++i;
    } else if (is_consonant(c)) {
      bias -= 8;
      ++i;
    } else if (is_leading_vowel(c) && i + 1 < end && is_consonant(text[i + 1])) {
      text[i] = text[i + 1];
      text[i + 1] = c;
      i += 2;
    } else if (level2_codes[c] != 0) {
      std::memmove(text + i, text + i + 1, length - i - 1);
      text[length - 1] = static_cast<uchar>(bias + level2_codes[c] - 8);
      --end;
    } else {
      ++i;
    }
  }
}

// The reordered copies of one or two strings: on the stack when short, otherwise in one block
// of exactly their combined size from the string-buffer hook (whose default ends the process
// when memory is exhausted; a comparison cannot go on without its copies).
class sortable_copies {
 public:
  sortable_copies(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                  std::size_t b_length)
      : a_length_(a_length), b_length_(b_length) {
    if (a_length > std::numeric_limits<std::size_t>::max() - b_length) std::abort();
    const std::size_t total = a_length + b_length;
    buffer_ = total <= small_.size() ? small_.data() : static_cast<uchar *>(ko_str_malloc(total));
    if (buffer_ == nullptr) std::abort();
    if (a_length != 0) std::memcpy(buffer_, a, a_length);
    if (b_length != 0) std::memcpy(buffer_ + a_length, b, b_length);
    thai2sortable(cs, buffer_, a_length);
    thai2sortable(cs, buffer_ + a_length, b_length);
  }
  ~sortable_copies() {
    if (buffer_ != small_.data()) ko_str_free(buffer_);
  }
  sortable_copies(const sortable_copies &) = delete;
  sortable_copies &operator=(const sortable_copies &) = delete;

  const uchar *a() const { return buffer_; }
  const uchar *b() const { return buffer_ + a_length_; }
  std::size_t a_length() const { return a_length_; }
  std::size_t b_length() const { return b_length_; }

 private:
  std::array<uchar, 80> small_{};
  uchar *buffer_ = nullptr;
  std::size_t a_length_;
  std::size_t b_length_;
};

int compare_bytes(const uchar *a, std::size_t a_length, const uchar *b, std::size_t b_length) {
  const std::size_t common = std::min(a_length, b_length);
  const int r = common == 0 ? 0 : std::memcmp(a, b, common);
  if (r != 0) return r;
  return a_length > b_length ? 1 : (a_length < b_length ? -1 : 0);
}

// Whole lengths are compared, so strings that differ after an embedded NUL stay different.
int strnncoll_tis620(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                     std::size_t b_length, bool b_is_prefix) {
  if (b_is_prefix && a_length > b_length) a_length = b_length;
  const sortable_copies copies(cs, a, a_length, b, b_length);
  return compare_bytes(copies.a(), copies.a_length(), copies.b(), copies.b_length());
}

int strnncollsp_tis620(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                       std::size_t b_length) {
  const sortable_copies copies(cs, a, a_length, b, b_length);
  const std::size_t common = std::min(copies.a_length(), copies.b_length());
  const int r = common == 0 ? 0 : std::memcmp(copies.a(), copies.b(), common);
  if (r != 0) return r;
  const bool a_longer = copies.a_length() > copies.b_length();
  const uchar *rest = a_longer ? copies.a() + common : copies.b() + common;
  const uchar *rest_end =
      a_longer ? copies.a() + copies.a_length() : copies.b() + copies.b_length();
  for (; rest < rest_end; ++rest) {
    if (*rest != 0x20) return (*rest < 0x20) == a_longer ? -1 : 1;
  }
  return 0;
}

std::size_t strnxfrm_tis620(const charset_desc *cs, uchar *destination, std::size_t capacity,
                            const uchar *source, std::size_t length) {
  const std::size_t n = std::min(capacity, length);
  if (n != 0) std::memcpy(destination, source, n);
  thai2sortable(cs, destination, n);
  std::memset(destination + n, 0x20, capacity - n);
  return capacity;
}

// Equal strings hash alike: the hash reads the reordered copy, without its trailing spaces, as
// the padded comparison does.
void hash_sort_tis620(const charset_desc *cs, const uchar *key, std::size_t length,
                      hash_accumulator *nr1, hash_accumulator *nr2) {
  const sortable_copies copy(cs, key, length, nullptr, 0);
  const uchar *end = copy.a() + copy.a_length();
  while (end > copy.a() && end[-1] == 0x20) --end;
  for (const uchar *p = copy.a(); p < end; ++p) ko_hash_mix(nr1, nr2, *p);
}

// The bounds of the byte collations hold for Thai except where the prefix ends in a leading
// vowel that the wildcard's match may follow with a consonant: that text sorts with the
// consonant first, below a lower bound that kept the vowel. Such a vowel is left out of the
// lower bound.
int like_range_tis620(const charset_desc *cs, const char *pattern, std::size_t pattern_length,
                      char escape, char one_wildcard, char many_wildcard, std::size_t result_length,
                      char *lower, char *upper, std::size_t *lower_length,
                      std::size_t *upper_length) {
  const int r =
      ko_like_range_simple(cs, pattern, pattern_length, escape, one_wildcard, many_wildcard,
                           result_length, lower, upper, lower_length, upper_length);
  // Where the bounds part, the pattern had a wildcard: every byte from there on is free.
  std::size_t i = 0;
  while (i < result_length && lower[i] == upper[i]) ++i;
  if (i < result_length && i > 0 && is_leading_vowel(static_cast<uchar>(lower[i - 1])))
    lower[i - 1] = '\0';
  return r;
}

constexpr collation_handler thai_handler = {
    .init = nullptr,
    .strnncoll = strnncoll_tis620,
    .strnncollsp = strnncollsp_tis620,
    .strnxfrm = strnxfrm_tis620,
    .strnxfrmlen = ko_strnxfrmlen_simple,
    .like_range = like_range_tis620,
    .wildcmp = ko_wildcmp_8bit,
    .strcasecmp = ko_strcasecmp_8bit,
    .instr = ko_instr_simple,
    .hash_sort = hash_sort_tis620,
    .propagate = ko_propagate_simple,
};

constexpr charset_desc thai_desc() {
  charset_desc cs = single_byte_desc(
      18, cs_flag_compiled | cs_flag_primary | cs_flag_transform_sort, "tis620", "tis620_thai_ci",
      single_byte_tables{ko_ctype_tis620, ko_lower_tis620, ko_upper_tis620, ko_unicode_tis620},
      ko_lower_tis620, &ko_charset_tis620_handler, &thai_handler);
  cs.transform_factor = 4;
  cs.highest_sort_char = 0xFF;
  return cs;
}

}  // namespace

constinit charset_desc ko_charset_tis620_thai_ci = thai_desc();
