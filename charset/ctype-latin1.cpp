// The latin1 character set (the code page 1252 repertoire): its own Unicode conversion through
// two constant tables, the descriptors latin1_swedish_ci, latin1_bin and latin1_german2_ci, and
// the German phone-book collation in which the umlauts and the sharp s expand to two letters.
// The other latin1 collations are table-only and live in ctype-simple.cpp.
#include <algorithm>
#include <cstring>

#include "charset/handlers.h"
#include "charset/tables/single_byte_tables.h"

namespace {

using uchar = unsigned char;

// Each byte is one character, so decoding is a single table lookup that consumes one byte on
// success.
int mb_wc_latin1(const charset_desc *, ko_wc_t *wc, const uchar *start, const uchar *end) {
  if (start >= end) return cs_result_too_small;
  *wc = ko_unicode_latin1[*start];
  // A table entry of 0 marks a byte with no character, except for byte 0 itself, which decodes to
  // U+0000. An unmapped byte gives -1 with *wc already set to 0.
  return (*wc != 0 || *start == 0) ? 1 : -1;
}

// The reverse lookup goes in two steps: the high byte of wc picks a page and the low byte an entry
// in it, so 0x20AC reads entry 0xAC of page 0x20. A null page means that none of its 256 code
// points exist in the set.
int wc_mb_latin1(const charset_desc *, ko_wc_t wc, uchar *start, uchar *end) {
  if (start >= end) return cs_result_too_small;
  // This keeps the page index within 0 to 0xFF; a larger code point would index past those pages.
  if (wc > 0xFFFF) return 0;
  const uchar *page = ko_latin1_from_uni[wc >> 8];
  if (page == nullptr) return 0;
  *start = page[wc & 0xFF];
  // Entry 0 means "not in the set" unless wc is 0. The zero byte has by then been stored at start,
  // so callers must go by the result and not by the output.
  return (*start != 0 || wc == 0) ? 1 : 0;
}

// ---- German phone-book order: each byte has a first weight and optionally a second one.
class german_weights {
 public:
  german_weights(const uchar *p, std::size_t length) : p_(p), end_(p + length) {}
  bool has_more() const { return pending_ != 0 || p_ < end_; }
  bool has_pending() const { return pending_ != 0; }
  const uchar *position() const { return p_; }
  const uchar *end() const { return end_; }
  // Yields one weight per call, so a byte with two weights takes two calls. The second is held in
  // pending_ while p_ already points past the byte. Call it only while has_more() is true, as it
  // reads *p_ without a check.
  unsigned next() {
    if (pending_ != 0) {
      const unsigned w = pending_;
      pending_ = 0;
      return w;
    }
    const uchar b = *p_++;
    pending_ = ko_german2_second_weight[b];
    return ko_german2_first_weight[b];
  }

 private:
  const uchar *p_;
  const uchar *end_;
  uchar pending_ = 0;
};

// Compares weight by weight rather than byte by byte, so one expanding byte can equal two plain
// ones and strings of different lengths can be equal.
int strnncoll_latin1_de(const charset_desc *, const uchar *a, std::size_t a_length, const uchar *b,
                        std::size_t b_length, bool b_is_prefix) {
  german_weights x(a, a_length);
  german_weights y(b, b_length);
  while (x.has_more() && y.has_more()) {
    const unsigned wa = x.next();
    const unsigned wb = y.next();
    if (wa != wb) return static_cast<int>(wa) - static_cast<int>(wb);
  }
  // With b_is_prefix, running out of b counts as a match, even if a still holds the second weight
  // of an expanded byte.
  if (x.has_more()) return b_is_prefix ? 0 : 1;
  if (y.has_more()) return -1;
  return 0;
}

// Compares the unread raw bytes of the longer string with the spaces that would pad the shorter
// one. A remaining tab (0x09) gives -1 if it is in a, and 1 if it is in b, where swapped turns the
// sign.
int rest_against_space(const uchar *p, const uchar *end, bool swapped) {
  for (; p < end; ++p) {
    if (*p != 0x20) {
      const int r = *p < 0x20 ? -1 : 1;
      return swapped ? -r : r;
    }
  }
  return 0;
}

int strnncollsp_latin1_de(const charset_desc *, const uchar *a, std::size_t a_length,
                          const uchar *b, std::size_t b_length) {
  german_weights x(a, a_length);
  german_weights y(b, b_length);
  while (x.has_more() && y.has_more()) {
    const unsigned wa = x.next();
    const unsigned wb = y.next();
    if (wa != wb) return static_cast<int>(wa) - static_cast<int>(wb);
  }
  // A held second weight must be settled first: position() is already past its byte, so the space
  // comparison below would miss it.
  if (x.has_pending()) return 1;
  if (y.has_pending()) return -1;
  if (x.has_more()) return rest_against_space(x.position(), x.end(), false);
  if (y.has_more()) return rest_against_space(y.position(), y.end(), true);
  return 0;
}

// With capacity 4, a source of one expanding byte gives its two weights and two spaces; with
// capacity 1 the second weight is dropped. The result is always the full capacity.
std::size_t strnxfrm_latin1_de(const charset_desc *, uchar *destination, std::size_t capacity,
                               const uchar *source, std::size_t source_length) {
  uchar *d = destination;
  uchar *const d_end = destination + capacity;
  // Not for use in place: a byte with two weights writes its second one over the next byte
  // before that is read (the one-to-one simple collations are the ones that work in place).
  for (std::size_t i = 0; i < source_length && d < d_end; ++i) {
    const uchar b = source[i];
    const uchar second = ko_german2_second_weight[b];
    *d++ = ko_german2_first_weight[b];
    if (second != 0 && d < d_end) *d++ = second;
  }
  if (d < d_end) std::memset(d, 0x20, static_cast<std::size_t>(d_end - d));
  return capacity;
}

void hash_sort_latin1_de(const charset_desc *, const uchar *key, std::size_t length,
                         hash_accumulator *nr1, hash_accumulator *nr2) {
  // Trailing spaces are dropped because strnncollsp ignores them, and strings that compare equal
  // must hash alike. For the same reason the weights are mixed in the order in which
  // german_weights yields them.
  const uchar *end = key + length;
  while (end > key && end[-1] == 0x20) --end;
  for (; key < end; ++key) {
    ko_hash_mix(nr1, nr2, ko_german2_first_weight[*key]);
    const unsigned second = ko_german2_second_weight[*key];
    if (second != 0) ko_hash_mix(nr1, nr2, second);
  }
}

constexpr single_byte_tables latin1_tables{ko_ctype_latin1, ko_lower_latin1, ko_upper_latin1,
                                           ko_unicode_latin1};

}  // namespace

// ismbchar is null as no character is longer than a byte. The routines of ctype-mb.cpp call it
// without a test, so they can't be used with this handler.
const charset_handler ko_charset_latin1_handler = {
    .init = nullptr,
    .ismbchar = nullptr,
    .mbcharlen = ko_mbcharlen_8bit,
    .numchars = ko_numchars_8bit,
    .charpos = ko_charpos_8bit,
    .well_formed_len = ko_well_formed_len_8bit,
    .lengthsp = ko_lengthsp_8bit,
    .numcells = ko_numcells_8bit,
    .mb_wc = mb_wc_latin1,
    .wc_mb = wc_mb_latin1,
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

const collation_handler ko_collation_german2_ci_handler = {
    .init = nullptr,
    .strnncoll = strnncoll_latin1_de,
    .strnncollsp = strnncollsp_latin1_de,
    .strnxfrm = strnxfrm_latin1_de,
    .strnxfrmlen = ko_strnxfrmlen_simple,
    .like_range = ko_like_range_simple,
    .wildcmp = ko_wildcmp_8bit,
    .strcasecmp = ko_strcasecmp_8bit,
    .instr = ko_instr_simple,
    .hash_sort = hash_sort_latin1_de,
    .propagate = ko_propagate_complex,
};

namespace {
// get_charset hands out the default collation without running its init, so the descriptor
// carries from the start the highest sort character that the init would find.
constexpr charset_desc swedish_desc() {
  charset_desc d = single_byte_desc(
      8, cs_flag_compiled | cs_flag_primary, "latin1", "latin1_swedish_ci", latin1_tables,
      ko_sort_latin1_swedish_ci, &ko_charset_latin1_handler, &ko_collation_8bit_simple_ci_handler);
  d.highest_sort_char = ko_highest_latin1_swedish_ci;
  return d;
}
}  // namespace

constinit charset_desc ko_charset_latin1 = swedish_desc();

constinit charset_desc ko_charset_latin1_bin =
    single_byte_desc(47, cs_flag_compiled | cs_flag_binary, "latin1", "latin1_bin", latin1_tables,
                     nullptr, &ko_charset_latin1_handler, &ko_collation_8bit_bin_handler);

namespace {
constexpr charset_desc german2_desc() {
  charset_desc d = single_byte_desc(31, cs_flag_compiled | cs_flag_transform_sort, "latin1",
                                    "latin1_german2_ci", latin1_tables, ko_sort_latin1_german2_ci,
                                    &ko_charset_latin1_handler, &ko_collation_german2_ci_handler);
  // A source byte yields up to two weights, so a complete sort key can be twice as long as its
  // source.
  d.transform_factor = 2;
  d.highest_sort_char = 0xF7;
  return d;
}
}  // namespace

constinit charset_desc ko_charset_latin1_german2_ci = german2_desc();
