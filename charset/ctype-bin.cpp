// The "binary" pseudo character set (id 63): bytes are characters, code points are byte values,
// nothing has case, and comparison is plain byte order in which trailing spaces count. Its pad
// byte is 0x00.
#include <algorithm>
#include <cstring>

#include "charset/handlers.h"
#include "charset/tables/single_byte_tables.h"

namespace {

using uchar = unsigned char;

// Bytes from 0x80 up decode to 128-255 like the rest, so an empty range is the one input that
// fails.
int mb_wc_bin(const charset_desc *, ko_wc_t *wc, const uchar *start, const uchar *end) {
  if (start >= end) return cs_result_too_small;
  *wc = *start;
  return 1;
}

int wc_mb_bin(const charset_desc *, ko_wc_t wc, uchar *start, uchar *end) {
  if (start >= end) return cs_result_too_small;
  // Room is tested first, so a full buffer reports too small even for a code point with no byte.
  // Without this check the cast below would wrap: 0x141 would be stored as 0x41.
  if (wc >= 256) return 0;
  *start = static_cast<uchar>(wc);
  return 1;
}

// The result is 0 whatever the string holds; it is not a length.
std::size_t case_str_bin(const charset_desc *, char *) {
  return 0;
}
// Neither buffer is touched, so a separate destination keeps its old contents although the full
// length is returned.
std::size_t case_bin(const charset_desc *, char *, std::size_t length, char *, std::size_t) {
  return length;
}

int strnncoll_binary(const charset_desc *, const uchar *a, std::size_t a_length, const uchar *b,
                     std::size_t b_length, bool b_is_prefix) {
  // Clipping a makes "abc" equal to the prefix "ab"; an a shorter than b still sorts lower.
  if (b_is_prefix && a_length > b_length) a_length = b_length;
  const std::size_t common = std::min(a_length, b_length);
  // An empty side skips memcmp, which must not be given a null pointer even for zero bytes.
  const int r = common == 0 ? 0 : std::memcmp(a, b, common);
  if (r != 0) return r;
  // On an equal common part the shorter string sorts first, so "a" against "a " gives -1.
  return a_length > b_length ? 1 : (a_length < b_length ? -1 : 0);
}

int strnncollsp_binary(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                       std::size_t b_length) {
  return strnncoll_binary(cs, a, a_length, b, b_length, false);
}

std::size_t strnxfrm_bin(const charset_desc *, uchar *destination, std::size_t capacity,
                         const uchar *source, std::size_t source_length) {
  const std::size_t n = std::min(capacity, source_length);
  // memmove allows the two buffers to overlap, and a key built in place needs no copy.
  if (n != 0 && destination != source) std::memmove(destination, source, n);
  // With capacity 4, the bytes 61 62 become 61 62 00 00; the result is the capacity, not the count
  // copied.
  if (capacity > n) std::memset(destination + n, 0, capacity - n);
  return capacity;
}

// Trailing spaces are mixed in too, matching the comparison, and both accumulators carry on from
// the values passed in.
void hash_sort_bin(const charset_desc *, const uchar *key, std::size_t length,
                   hash_accumulator *nr1, hash_accumulator *nr2) {
  for (const uchar *end = key + length; key < end; ++key) ko_hash_mix(nr1, nr2, *key);
}

}  // namespace

// ismbchar is null, so code calling through this table must test it first.
const charset_handler ko_charset_binary_handler = {
    .init = nullptr,
    .ismbchar = nullptr,
    .mbcharlen = ko_mbcharlen_8bit,
    .numchars = ko_numchars_8bit,
    .charpos = ko_charpos_8bit,
    .well_formed_len = ko_well_formed_len_8bit,
    .lengthsp = ko_lengthsp_binary,
    .numcells = ko_numcells_8bit,
    .mb_wc = mb_wc_bin,
    .wc_mb = wc_mb_bin,
    .ctype = ko_mb_ctype_8bit,
    .caseup_str = case_str_bin,
    .casedn_str = case_str_bin,
    .caseup = case_bin,
    .casedn = case_bin,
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

const collation_handler ko_collation_binary_handler = {
    .init = nullptr,
    .strnncoll = strnncoll_binary,
    .strnncollsp = strnncollsp_binary,
    .strnxfrm = strnxfrm_bin,
    .strnxfrmlen = ko_strnxfrmlen_simple,
    .like_range = ko_like_range_simple,
    .wildcmp = ko_wildcmp_bin,
    .strcasecmp = ko_strcasecmp_bin,
    .instr = ko_instr_bin,
    .hash_sort = hash_sort_bin,
    .propagate = ko_propagate_simple,
};

namespace {
constexpr charset_desc binary_desc() {
  charset_desc d = single_byte_desc(
      63, cs_flag_compiled | cs_flag_binary | cs_flag_primary, "binary", "binary",
      single_byte_tables{ko_ctype_ascii, ko_identity_map, ko_identity_map, nullptr}, nullptr,
      &ko_charset_binary_handler, &ko_collation_binary_handler);
  // These assignments must follow single_byte_desc, whose result they overwrite.
  d.highest_sort_char = 255;
  d.pad_byte = 0;
  return d;
}
}  // namespace

// constinit forces compile-time initialization, so other static initializers can use the
// descriptor, yet it stays writable at run time.
constinit charset_desc ko_charset_bin = binary_desc();
