// The utf8 character set (UTF-8 of one to three bytes, so code points up to U+FFFF) and its
// general collations utf8_general_ci and utf8_general_korvo500_ci, which fold each character to
// one 16-bit weight from the Unicode case pages, plus the descriptor of utf8_bin.
// Decoding checks each byte before it reads the next one, so that neither a truncated sequence
// at the end of the input nor one at the NUL of a NUL-terminated text is read past its end.
#include <algorithm>
#include <cstring>
#include <optional>

#include "charset/handlers.h"
#include "charset/tables/single_byte_tables.h"
#include "charset/utf8_decode.h"
#include "charset/wildcard.h"

namespace {

using uchar = unsigned char;

// True for 0x80 to 0xBF, the bytes whose top two bits are 10. 0xA9 passes, while the lead byte
// 0xC3 masks to 0xC0 and fails.
bool is_continuation(uchar b) {
  return (b & 0xC0) == 0x80;
}

// Decodes NUL-terminated text: the NUL is never a continuation byte, and each continuation is
// tested before the byte after it is looked at.
int utf8_uni_no_range(ko_wc_t *wc, const uchar *s) {
  const uchar c = s[0];
  if (c < 0x80) {
    *wc = c;
    return 1;
  }
  // Bytes 0x80 to 0xBF cannot start a character, and 0xC0 and 0xC1 could only spell code points
  // below 0x80 in an overlong form.
  if (c < 0xC2) return 0;
  if (c < 0xE0) {
    if (!is_continuation(s[1])) return 0;
    *wc = (static_cast<ko_wc_t>(c & 0x1F) << 6) | (s[1] & 0x3F);
    return 2;
  }
  if (c < 0xF0) {
    // After 0xE0 a second byte below 0xA0 would give a code point under 0x800, which already has a
    // shorter form. Refusing it keeps one encoding for each character.
    if (!is_continuation(s[1]) || (c == 0xE0 && s[1] < 0xA0)) return 0;
    if (!is_continuation(s[2])) return 0;
    *wc = (static_cast<ko_wc_t>(c & 0x0F) << 12) | (static_cast<ko_wc_t>(s[1] & 0x3F) << 6) |
          (s[2] & 0x3F);
    return 3;
  }
  // Lead bytes from 0xF0 up belong to code points above U+FFFF or to no character, and this
  // character set holds neither.
  return 0;
}

// Two-step lookup: the high byte of the code point picks a page and the low byte an entry in it,
// so U+00E9 is entry 0xE9 of page 0. The range check has to come first because it bounds the page
// index to 0xFF. Null means that the character has no record, and the three functions below then
// return it unchanged.
const unicase_info *case_record(const charset_desc *cs, ko_wc_t wc) {
  if (wc > 0xFFFF) return nullptr;
  const unicase_info *page = cs->case_pages[wc >> 8];
  return page != nullptr ? &page[wc & 0xFF] : nullptr;
}

// The comparisons, sort keys, hash and wildcard matching of the general collations take their
// weights from here, which keeps their ideas of equality in step.
ko_wc_t weight_of(const charset_desc *cs, ko_wc_t wc) {
  const unicase_info *r = case_record(cs, wc);
  return r != nullptr ? r->sort : wc;
}

ko_wc_t upper_of(const charset_desc *cs, ko_wc_t wc) {
  const unicase_info *r = case_record(cs, wc);
  return r != nullptr ? r->upper : wc;
}

ko_wc_t lower_of(const charset_desc *cs, ko_wc_t wc) {
  const unicase_info *r = case_record(cs, wc);
  return r != nullptr ? r->lower : wc;
}

// Meant for code points up to U+FFFF. Anything larger also yields 3, so ko_uni_utf8 rejects such
// values before it asks.
unsigned encoded_length(ko_wc_t wc) {
  return wc < 0x80 ? 1 : (wc < 0x800 ? 2 : 3);
}

using case_function = ko_wc_t (*)(const charset_desc *, ko_wc_t);

// Converts into a separate destination. A byte that starts no valid character is copied as it
// is rather than ending the conversion, so that no text after it is lost.
std::size_t convert_case(const charset_desc *cs, const char *source, std::size_t length,
                         char *destination, std::size_t capacity, case_function convert) {
  const auto *s = reinterpret_cast<const uchar *>(source);
  const uchar *const se = s + length;
  auto *d = reinterpret_cast<uchar *>(destination);
  uchar *const de = d + capacity;
  while (s < se && d < de) {
    ko_wc_t wc = 0;
    const int n = ko_utf8_uni(cs, &wc, s, se);
    if (n <= 0) {
      *d++ = *s++;
      continue;
    }
    const int written = ko_uni_utf8(cs, convert(cs, wc), d, de);
    // Stops in front of a character whose converted form does not fit, so the output never ends in
    // part of a converted character. The result is then the shorter length written so far, and no
    // NUL is added.
    if (written <= 0) break;
    s += n;
    d += written;
  }
  return static_cast<std::size_t>(reinterpret_cast<char *>(d) - destination);
}

// Converts NUL-terminated text in place; a character whose converted form is longer than the
// original stays as it is, so the text never grows.
std::size_t convert_case_str(char *text, const charset_desc *cs, case_function convert) {
  auto *s = reinterpret_cast<uchar *>(text);
  uchar *d = s;
  while (*s != 0) {
    ko_wc_t wc = 0;
    const int n = utf8_uni_no_range(&wc, s);
    if (n <= 0) {
      *d++ = *s++;
      continue;
    }
    const ko_wc_t converted = convert(cs, wc);
    // Once a character has shrunk, say from three bytes to two, d trails s by one byte and the
    // regions can overlap, hence memmove. Keeping d at or behind s is what protects text that has
    // not been read yet.
    if (encoded_length(converted) > static_cast<unsigned>(n)) {
      std::memmove(d, s, static_cast<std::size_t>(n));
      d += n;
    } else {
      // The bound d + 3 is not a measured limit: the test above ensures that the converted form
      // takes at most n bytes, and those have already been read.
      d += ko_uni_utf8(cs, converted, d, d + 3);
    }
    s += n;
  }
  *d = 0;
  return static_cast<std::size_t>(reinterpret_cast<char *>(d) - text);
}

// Byte order over the common length, then the shorter string first. memcmp is skipped when either
// side is empty.
int compare_bytes(const uchar *a, const uchar *ae, const uchar *b, const uchar *be) {
  const auto a_left = static_cast<std::size_t>(ae - a);
  const auto b_left = static_cast<std::size_t>(be - b);
  const std::size_t common = std::min(a_left, b_left);
  const int r = common == 0 ? 0 : std::memcmp(a, b, common);
  if (r != 0) return r;
  return static_cast<int>(a_left) - static_cast<int>(b_left);
}

// Compares character weights from the front while both strings last. Gives the verdict when
// the walk decides it (a differing weight, or a malformed sequence, compared bytewise from
// there); otherwise leaves a and b at the first characters it did not reach.
std::optional<int> compare_weights(const charset_desc *cs, const uchar *&a, const uchar *ae,
                                   const uchar *&b, const uchar *be) {
  while (a < ae && b < be) {
    ko_wc_t wa = 0;
    ko_wc_t wb = 0;
    const int na = ko_utf8_uni(cs, &wa, a, ae);
    const int nb = ko_utf8_uni(cs, &wb, b, be);
    // One malformed side is enough to switch both to byte comparison, since there is no weight to
    // set against the other character.
    if (na <= 0 || nb <= 0) return compare_bytes(a, ae, b, be);
    wa = weight_of(cs, wa);
    wb = weight_of(cs, wb);
    if (wa != wb) return wa > wb ? 1 : -1;
    // Each side advances by its own length, because characters of equal weight may be encoded in
    // different numbers of bytes.
    a += na;
    b += nb;
  }
  return std::nullopt;
}

int strnncoll_utf8(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                   std::size_t b_length, bool b_is_prefix) {
  const uchar *const ae = a + a_length;
  const uchar *const be = b + b_length;
  if (const auto verdict = compare_weights(cs, a, ae, b, be)) return *verdict;
  // With b as a prefix, running out of b counts as equality whatever is left of a: "abc" against
  // "ab" gives 0. If a ran out first, the result is negative.
  if (b_is_prefix) return b == be ? 0 : -static_cast<int>(be - b);
  // The walk ended because at least one string was used up, so at least one term is zero and the
  // sign shows which string is longer.
  return static_cast<int>(ae - a) - static_cast<int>(be - b);
}

// Compares the tail of the longer string with the spaces that pad the shorter one. Testing bytes
// is enough, since 0x20 never occurs inside a multi-byte character. A tab (0x09) left over in a
// gives -1; left over in b, with swapped set, it gives 1.
int rest_against_space(const uchar *p, const uchar *end, bool swapped) {
  for (; p < end; ++p) {
    if (*p != 0x20) {
      const int r = *p < 0x20 ? -1 : 1;
      return swapped ? -r : r;
    }
  }
  return 0;
}

// Differs from strnncoll_utf8 only in the tail: trailing spaces do not count, so "a" and "a  " are
// equal. At most one of the two tails is non-empty here.
int strnncollsp_utf8(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                     std::size_t b_length) {
  const uchar *const ae = a + a_length;
  const uchar *const be = b + b_length;
  if (const auto verdict = compare_weights(cs, a, ae, b, be)) return *verdict;
  if (a < ae) return rest_against_space(a, ae, false);
  if (b < be) return rest_against_space(b, be, true);
  return 0;
}

// Builds a key that can be compared bytewise: each weight is stored high byte first. A malformed
// sequence ends the transform, and padding takes the place of the rest.
std::size_t strnxfrm_utf8(const charset_desc *cs, uchar *destination, std::size_t capacity,
                          const uchar *source, std::size_t source_length) {
  uchar *d = destination;
  uchar *const de = destination + capacity;
  const uchar *s = source;
  const uchar *const se = source + source_length;
  while (de - d >= 2 && s < se) {
    ko_wc_t wc = 0;
    const int n = ko_utf8_uni(cs, &wc, s, se);
    if (n <= 0) break;
    const ko_wc_t w = weight_of(cs, wc);
    *d++ = static_cast<uchar>(w >> 8);
    *d++ = static_cast<uchar>(w & 0xFF);
    s += n;
  }
  // Pads with 0x0020, the code of a space, in the same two-byte form. A single weight 0x0041 with
  // capacity 5 gives 00 41 00 20 00, the last byte coming from the odd-capacity case below. The
  // whole buffer is filled, so the return value is the capacity.
  while (de - d >= 2) {
    *d++ = 0x00;
    *d++ = 0x20;
  }
  if (d < de) *d = 0x00;
  return capacity;
}

// Every input byte can be a character of its own with a two-byte weight, so a key needs twice
// the input length to hold the whole transform.
std::size_t strnxfrmlen_utf8(const charset_desc *, std::size_t length) {
  return 2 * length;
}

void hash_sort_utf8(const charset_desc *cs, const uchar *key, std::size_t length,
                    hash_accumulator *nr1, hash_accumulator *nr2) {
  // Trailing spaces are dropped because strnncollsp_utf8 ignores them, and strings that compare
  // equal must hash alike.
  const uchar *end = key + length;
  while (end > key && end[-1] == 0x20) --end;
  while (key < end) {
    ko_wc_t wc = 0;
    const int n = ko_utf8_uni(cs, &wc, key, end);
    // Bytes from a malformed sequence onwards do not reach the hash, so strings that differ only
    // there share a value.
    if (n <= 0) break;
    const ko_wc_t w = weight_of(cs, wc);
    // Mixes the low byte before the high one; swapping the two calls would change the hash values.
    ko_hash_mix(nr1, nr2, w & 0xFF);
    ko_hash_mix(nr1, nr2, w >> 8);
    key += n;
  }
}

// Compares lower-case forms, not weights, so two characters that share a weight but have different
// lower-case forms stay distinct here. Malformed input on either side hands the rest of both
// strings to strcmp.
int strcasecmp_utf8(const charset_desc *cs, const char *a, const char *b) {
  const auto *s = reinterpret_cast<const uchar *>(a);
  const auto *t = reinterpret_cast<const uchar *>(b);
  while (*s != 0 && *t != 0) {
    ko_wc_t ws = 0;
    ko_wc_t wt = 0;
    const int ns = utf8_uni_no_range(&ws, s);
    if (ns <= 0)
      return std::strcmp(reinterpret_cast<const char *>(s), reinterpret_cast<const char *>(t));
    const int nt = utf8_uni_no_range(&wt, t);
    if (nt <= 0)
      return std::strcmp(reinterpret_cast<const char *>(s), reinterpret_cast<const char *>(t));
    ws = lower_of(cs, ws);
    wt = lower_of(cs, wt);
    if (ws != wt) return static_cast<int>(ws) - static_cast<int>(wt);
    s += ns;
    t += nt;
  }
  // At least one string has reached its NUL, so this is zero only when both ended together, and
  // otherwise the longer string is the greater.
  return static_cast<int>(*s) - static_cast<int>(*t);
}

// Adapter that lets the generic wildcard matcher step by character and compare by weight, so
// pattern matching folds letters as the collation does. A read of 0 reports that no valid
// character starts at p.
struct unicode_reader {
  const charset_desc *cs;
  unsigned read(const char *p, const char *end, charset_detail::wild_unit &u) const {
    ko_wc_t wc = 0;
    const int n = ko_utf8_uni(cs, &wc, reinterpret_cast<const uchar *>(p),
                              reinterpret_cast<const uchar *>(end));
    if (n <= 0) return 0;
    u.key = weight_of(cs, wc);
    return static_cast<unsigned>(n);
  }
  bool same(const charset_detail::wild_unit &a, const charset_detail::wild_unit &b) const {
    return a.key == b.key;
  }
};

int wildcmp_utf8(const charset_desc *cs, const char *text, const char *text_end,
                 const char *pattern, const char *pattern_end, int escape, int one_wildcard,
                 int many_wildcard) {
  return charset_detail::wild_match(unicode_reader{cs}, text, text_end, pattern, pattern_end,
                                    static_cast<char>(escape), static_cast<char>(one_wildcard),
                                    static_cast<char>(many_wildcard));
}

}  // namespace

std::size_t ko_caseup_str_utf8(const charset_desc *cs, char *text) {
  return convert_case_str(text, cs, upper_of);
}
std::size_t ko_casedn_str_utf8(const charset_desc *cs, char *text) {
  return convert_case_str(text, cs, lower_of);
}
std::size_t ko_caseup_utf8(const charset_desc *cs, char *source, std::size_t length,
                           char *destination, std::size_t capacity) {
  return convert_case(cs, source, length, destination, capacity, upper_of);
}
std::size_t ko_casedn_utf8(const charset_desc *cs, char *source, std::size_t length,
                           char *destination, std::size_t capacity) {
  return convert_case(cs, source, length, destination, capacity, lower_of);
}

// Bounded decoder for text with a known end. Callers in this file take a positive result as the
// number of bytes used and zero or less as no character.
int ko_utf8_uni(const charset_desc *, ko_wc_t *wc, const uchar *start, const uchar *end) {
  return charset_detail::utf8_decode(wc, start, end);
}

// Returns the number of bytes written, or zero or less with nothing stored, because all checks
// come before the first write.
int ko_uni_utf8(const charset_desc *, ko_wc_t wc, uchar *start, uchar *end) {
  if (start >= end) return cs_result_too_small;
  if (wc > 0xFFFF) return cs_result_illegal;
  const unsigned n = encoded_length(wc);
  // There is room for at least one byte here, so n is 2 or 3 and the result is -102 or -103: a
  // three-byte character with two bytes free gives -103.
  if (static_cast<std::size_t>(end - start) < n) return -100 - static_cast<int>(n);
  switch (n) {
    case 1:
      start[0] = static_cast<uchar>(wc);
      break;
    case 2:
      // U+00E9 becomes C3 A9: the upper bits give 3 and the low six give 0x29.
      start[0] = static_cast<uchar>(0xC0 | (wc >> 6));
      start[1] = static_cast<uchar>(0x80 | (wc & 0x3F));
      break;
    default:
      // U+20AC becomes E2 82 AC, from the bit groups 2, 0x02 and 0x2C.
      start[0] = static_cast<uchar>(0xE0 | (wc >> 12));
      start[1] = static_cast<uchar>(0x80 | ((wc >> 6) & 0x3F));
      start[2] = static_cast<uchar>(0x80 | (wc & 0x3F));
      break;
  }
  return static_cast<int>(n);
}

// Gives 0 both for a single-byte character and for a malformed or cut-off one, so 0 alone does not
// show that the text is valid.
unsigned ko_ismbchar_utf8(const charset_desc *cs, const char *start, const char *end) {
  ko_wc_t wc = 0;
  const int n = ko_utf8_uni(cs, &wc, reinterpret_cast<const uchar *>(start),
                            reinterpret_cast<const uchar *>(end));
  return n > 1 ? static_cast<unsigned>(n) : 0;
}

// Judges by the lead byte alone, with the same ranges as utf8_uni_no_range; whether the following
// bytes fit is not checked.
unsigned ko_mbcharlen_utf8(const charset_desc *, int first_byte) {
  // Compared as unsigned: a byte widened from a negative signed char names no character.
  const auto c = static_cast<std::uint32_t>(first_byte);
  if (c < 0x80) return 1;
  if (c < 0xC2) return 0;
  if (c < 0xE0) return 2;
  if (c < 0xF0) return 3;
  return 0;
}

// Shared by all three utf8 descriptors below. The number and formatting entries can be the 8-bit
// ones because ASCII bytes stand only for themselves in UTF-8.
const charset_handler ko_charset_utf8_handler = {
    .init = nullptr,
    .ismbchar = ko_ismbchar_utf8,
    .mbcharlen = ko_mbcharlen_utf8,
    .numchars = ko_numchars_mb,
    .charpos = ko_charpos_mb,
    .well_formed_len = ko_well_formed_len_mb,
    .lengthsp = ko_lengthsp_8bit,
    .numcells = ko_numcells_mb,
    .mb_wc = ko_utf8_uni,
    .wc_mb = ko_uni_utf8,
    .ctype = ko_mb_ctype_mb,
    .caseup_str = ko_caseup_str_utf8,
    .casedn_str = ko_casedn_str_utf8,
    .caseup = ko_caseup_utf8,
    .casedn = ko_casedn_utf8,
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

// Serves both general collations. They differ in the case pages of the descriptor, which these
// functions reach through cs.
const collation_handler ko_collation_utf8_general_ci_handler = {
    .init = nullptr,
    .strnncoll = strnncoll_utf8,
    .strnncollsp = strnncollsp_utf8,
    .strnxfrm = strnxfrm_utf8,
    .strnxfrmlen = strnxfrmlen_utf8,
    .like_range = ko_like_range_mb,
    .wildcmp = wildcmp_utf8,
    .strcasecmp = strcasecmp_utf8,
    .instr = ko_instr_mb,
    .hash_sort = hash_sort_utf8,
    .propagate = ko_propagate_complex,
};

namespace {

// Starts from a single-byte descriptor whose byte tables cover ASCII, then sets the fields that
// make it multi-byte. Being constexpr, it lets the descriptors below be constinit.
constexpr charset_desc utf8_desc(std::uint32_t id, std::uint32_t flags, const char *name,
                                 const unicase_info *const *case_pages,
                                 const collation_handler *collation_ops) {
  charset_desc d =
      single_byte_desc(id, flags, "utf8", name,
                       single_byte_tables{ko_ctype_ascii, ko_lower_ascii, ko_upper_ascii, nullptr},
                       nullptr, &ko_charset_utf8_handler, collation_ops);
  d.case_pages = case_pages;
  d.max_char_bytes = 3;
  // The largest code point that three bytes can hold here, and also the largest 16-bit weight.
  d.highest_sort_char = 0xFFFF;
  return d;
}

constexpr std::uint32_t utf8_flags = cs_flag_compiled | cs_flag_unicode;

}  // namespace

constinit charset_desc ko_charset_utf8_general_ci =
    utf8_desc(33, utf8_flags | cs_flag_primary | cs_flag_transform_sort, "utf8_general_ci",
              ko_unicase_default, &ko_collation_utf8_general_ci_handler);
// Keeps the default case pages although it compares through the binary handler, because the upper
// and lower case conversions of the shared character handler still read them.
constinit charset_desc ko_charset_utf8_bin = utf8_desc(
    83, utf8_flags | cs_flag_binary, "utf8_bin", ko_unicase_default, &ko_collation_mb_bin_handler);
// Has the same handlers and flags as utf8_general_ci apart from the primary flag; the other case
// pages change its weights and its case conversions together.
constinit charset_desc ko_charset_utf8_general_korvo500_ci =
    utf8_desc(223, utf8_flags | cs_flag_transform_sort, "utf8_general_korvo500_ci",
              ko_unicase_korvo500, &ko_collation_utf8_general_ci_handler);
