// The ucs2 character set (every character one two-byte unit, high byte first, U+0000-U+FFFF)
// with its general collations ucs2_general_ci and ucs2_general_korvo500_ci (one 16-bit weight
// per unit from the Unicode case pages) and ucs2_bin (code point order), and the number
// conversions that read and write two-byte units.
// A trailing odd byte is never part of a character: decoding reports it as a short input, the
// comparisons and keys ignore it (or compare it as a byte where noted).
#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <limits>
#include <memory>

#include "charset/handlers.h"
#include "charset/tables/single_byte_tables.h"
#include "charset/wildcard_unicode.h"
#include "kosys/memory.h"
#include "kosys/strings.h"

namespace {

using uchar = unsigned char;

// The unsigned byte type keeps a byte of 0x80 or more from being sign-extended. There is no length
// check, so callers must have two readable bytes; 0x01 0x41 gives 0x0141.
ko_wc_t unit_at(const uchar *p) {
  return (static_cast<ko_wc_t>(p[0]) << 8) | p[1];
}

// Bits above the low sixteen are dropped silently, which is why ko_uni_ucs2 rejects larger code
// points before it gets here.
void put_unit(uchar *p, ko_wc_t wc) {
  p[0] = static_cast<uchar>(wc >> 8);
  p[1] = static_cast<uchar>(wc & 0xFF);
}

// The high byte picks a page and the low byte one of its records, so U+0141 is record 0x41 of page
// 1. A null page means that none of its 256 characters has case or weight data, and each caller
// then uses the character itself.
const unicase_info *case_record(const charset_desc *cs, ko_wc_t wc) {
  const unicase_info *page = cs->case_pages[(wc >> 8) & 0xFF];
  return page != nullptr ? &page[wc & 0xFF] : nullptr;
}

// A character without a record weighs its own code point, so it still has a definite place among
// the weighted ones.
ko_wc_t weight_of(const charset_desc *cs, ko_wc_t wc) {
  const unicase_info *r = case_record(cs, wc);
  return r != nullptr ? r->sort : wc;
}

// The unused descriptor parameter is there so that the function fits unit_map and can stand in for
// weight_of in the shared routines below.
ko_wc_t code_point_of(const charset_desc *, ko_wc_t wc) {
  return wc;
}

ko_wc_t upper_of(const charset_desc *cs, ko_wc_t wc) {
  const unicase_info *r = case_record(cs, wc);
  return r != nullptr ? r->upper : wc;
}

ko_wc_t lower_of(const charset_desc *cs, ko_wc_t wc) {
  const unicase_info *r = case_record(cs, wc);
  return r != nullptr ? r->lower : wc;
}

using unit_map = ko_wc_t (*)(const charset_desc *, ko_wc_t);

// ---- Character operations

unsigned ismbchar_ucs2(const charset_desc *, const char *start, const char *end) {
  return end - start >= 2 ? 2 : 0;
}

unsigned mbcharlen_ucs2(const charset_desc *, int) {
  return 2;
}

// Integer division drops a trailing odd byte: 7 bytes count as 3 characters.
std::size_t numchars_ucs2(const charset_desc *, const char *start, const char *end) {
  return static_cast<std::size_t>(end - start) / 2;
}

std::size_t charpos_ucs2(const charset_desc *, const char *start, const char *end, std::size_t n) {
  const auto length = static_cast<std::size_t>(end - start);
  // A position beyond the last character is answered with an offset past the end, which callers
  // can tell from any real offset. With 6 bytes, n = 3 gives 6 and n = 4 gives 8. Comparing before
  // doubling keeps 2 * n from overflowing for a huge n.
  return n > length / 2 ? length + 2 : 2 * n;
}

// No unit value is rejected, surrogates included, so the error is always 0 and only the length and
// the character limit matter. For 7 bytes, a limit of 5 gives 6 and a limit of 2 gives 4.
std::size_t well_formed_len_ucs2(const charset_desc *, const char *start, const char *end,
                                 std::size_t max_chars, int *error) {
  *error = 0;
  const std::size_t even = static_cast<std::size_t>(end - start) & ~std::size_t{1};
  return max_chars > even / 2 ? even : 2 * max_chars;
}

// Case mapping replaces a unit by a unit, so the text never grows, and each unit is read before
// the same offset is written, which lets source and destination be the same buffer. Only whole
// units that fit both sizes are converted: length 7 with capacity 5 converts and returns 4 bytes.
std::size_t convert_units(const charset_desc *cs, char *source, std::size_t length,
                          char *destination, std::size_t capacity, unit_map convert) {
  const std::size_t n = std::min(length, capacity) & ~std::size_t{1};
  auto *s = reinterpret_cast<uchar *>(source);
  auto *d = reinterpret_cast<uchar *>(destination);
  for (std::size_t i = 0; i < n; i += 2) put_unit(d + i, convert(cs, unit_at(s + i)));
  return n;
}

std::size_t caseup_ucs2(const charset_desc *cs, char *source, std::size_t length, char *destination,
                        std::size_t capacity) {
  return convert_units(cs, source, length, destination, capacity, upper_of);
}

std::size_t casedn_ucs2(const charset_desc *cs, char *source, std::size_t length, char *destination,
                        std::size_t capacity) {
  return convert_units(cs, source, length, destination, capacity, lower_of);
}

// A NUL-terminated text is no ucs2 string: these leave it alone.
std::size_t case_str_ucs2(const charset_desc *, char *) {
  return 0;
}

// ---- Collations, parameterised by what a unit weighs (case-page weight or code point)

int strnncoll_units(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                    std::size_t b_length, bool b_is_prefix, unit_map weigh) {
  // The weights are compared unit by unit and the first difference decides. Only when one side has
  // less than a whole unit left do the odd bytes and the lengths count.
  const uchar *const ae = a + a_length;
  const uchar *const be = b + b_length;
  while (ae - a >= 2 && be - b >= 2) {
    const ko_wc_t wa = weigh(cs, unit_at(a));
    const ko_wc_t wb = weigh(cs, unit_at(b));
    if (wa != wb) return wa > wb ? 1 : -1;
    a += 2;
    b += 2;
  }
  // Two leftover odd bytes are compared by raw value, since half a unit has no weight: 00 41 05
  // sorts before 00 41 07.
  if (ae - a == 1 && be - b == 1 && *a != *b) return *a > *b ? 1 : -1;
  // In prefix mode, reaching the end of b is a match however much of a remains: "ab" against the
  // prefix "a" gives 0, while "a" against "ab" gives -2, the bytes of b left over.
  if (b_is_prefix) return b == be ? 0 : -static_cast<int>(be - b);
  return static_cast<int>(ae - a) - static_cast<int>(be - b);
}

// The rest of the longer string against space units.
int rest_against_space(const uchar *p, const uchar *end, bool swapped) {
  for (; end - p >= 2; p += 2) {
    if (p[0] == 0 && p[1] == 0x20) continue;
    // Only the first unit that is not a space decides. It is judged by its raw code, not by its
    // weight: a tab, 0x0009, lies below the space and gives -1.
    const int r = (p[0] != 0 || p[1] > 0x20) ? 1 : -1;
    // The result is worked out as if the longer string were the left operand, so it is negated
    // when the longer string is on the right.
    return swapped ? -r : r;
  }
  return 0;
}

// Compares as if the shorter string were padded with spaces. "a" equals "a" plus a space, but "a"
// sorts above "a" plus a tab, because the padding space is greater than the tab.
int strnncollsp_units(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                      std::size_t b_length, unit_map weigh) {
  // Rounding both ends down to whole units lets the loop test plain pointer order and leaves no
  // half unit for rest_against_space.
  const uchar *const ae = a + (a_length & ~std::size_t{1});
  const uchar *const be = b + (b_length & ~std::size_t{1});
  while (a < ae && b < be) {
    const ko_wc_t wa = weigh(cs, unit_at(a));
    const ko_wc_t wb = weigh(cs, unit_at(b));
    if (wa != wb) return wa > wb ? 1 : -1;
    a += 2;
    b += 2;
  }
  if (a < ae) return rest_against_space(a, ae, false);
  if (b < be) return rest_against_space(b, be, true);
  return 0;
}

// Builds a key whose bytes can be compared directly: weights are stored high byte first, then
// space units pad the key up to capacity. With code_point_of and capacity 5, "a" becomes 00 61 00
// 20 00. The whole buffer is written, so the return value is capacity even for a short source; a
// source that is too long is cut at a whole unit.
std::size_t strnxfrm_units(const charset_desc *cs, uchar *destination, std::size_t capacity,
                           const uchar *source, std::size_t source_length, unit_map weigh) {
  uchar *d = destination;
  uchar *const de = destination + capacity;
  const uchar *s = source;
  const uchar *const se = source + source_length;
  while (de - d >= 2 && se - s >= 2) {
    put_unit(d, weigh(cs, unit_at(s)));
    d += 2;
    s += 2;
  }
  ko_fill_ucs2(cs, reinterpret_cast<char *>(d), static_cast<std::size_t>(de - d), 0x20);
  // The fill writes whole units only; an odd last byte is made definite so keys compare alike.
  if (((de - d) & 1) != 0) de[-1] = 0x00;
  return capacity;
}

void hash_units(const charset_desc *cs, const uchar *key, std::size_t length, hash_accumulator *nr1,
                hash_accumulator *nr2, unit_map weigh) {
  // Trailing spaces are removed first, because strnncollsp_units treats them as padding and
  // strings that compare equal there should hash alike.
  const std::size_t n = ko_lengthsp_ucs2(cs, reinterpret_cast<const char *>(key), length);
  const uchar *const end = key + (n & ~std::size_t{1});
  for (; key < end; key += 2) {
    const ko_wc_t w = weigh(cs, unit_at(key));
    // The low byte is mixed in before the high byte. The order is part of the hash value, so
    // swapping the two calls would change the result for existing keys.
    ko_hash_mix(nr1, nr2, w & 0xFF);
    ko_hash_mix(nr1, nr2, (w >> 8) & 0xFF);
  }
}

// Each string is compared within its own terminator: the shorter one is never read past it.
int strcasecmp_units(const charset_desc *cs, const char *a, const char *b, unit_map fold) {
  const auto *s = reinterpret_cast<const uchar *>(a);
  const auto *t = reinterpret_cast<const uchar *>(b);
  const uchar *const se = s + std::strlen(a);
  const uchar *const te = t + std::strlen(b);
  while (se - s >= 2 && te - t >= 2) {
    const ko_wc_t ws = fold(cs, unit_at(s));
    const ko_wc_t wt = fold(cs, unit_at(t));
    if (ws != wt) return static_cast<int>(ws) - static_cast<int>(wt);
    s += 2;
    t += 2;
  }
  // When one string is a prefix of the other, the longer one is greater by the number of bytes it
  // has left.
  return static_cast<int>(se - s) - static_cast<int>(te - t);
}

// The adapter through which the generic wildcard matcher reads units and compares characters. The
// weigh function chosen here is what makes a match case-insensitive or exact.
struct ucs2_reader {
  const charset_desc *cs;
  unit_map weigh;
  int read(const uchar *p, const uchar *end, ko_wc_t &wc) const {
    // Returning 0 ends the scan, both at the true end and before a trailing odd byte.
    if (end - p < 2) return 0;
    wc = unit_at(p);
    return 2;
  }
  bool same(ko_wc_t a, ko_wc_t b) const { return weigh(cs, a) == weigh(cs, b); }
};

int wildcmp_units(const charset_desc *cs, const char *text, const char *text_end,
                  const char *pattern, const char *pattern_end, int escape, int one_wildcard,
                  int many_wildcard, unit_map weigh) {
  // The special characters arrive as int; narrowing them to unsigned bytes undoes the sign
  // extension of a negative char, so they compare properly with decoded code points.
  return charset_detail::unicode_wild_match(
      ucs2_reader{cs, weigh}, reinterpret_cast<const uchar *>(text),
      reinterpret_cast<const uchar *>(text_end), reinterpret_cast<const uchar *>(pattern),
      reinterpret_cast<const uchar *>(pattern_end), static_cast<uchar>(escape),
      static_cast<uchar>(one_wildcard), static_cast<uchar>(many_wildcard));
}

// The handler tables have no slot for a weigh function, so these thin wrappers bind one to each
// shared routine. The first group uses case-page weights, except for strcasecmp_ucs2.
int strnncoll_ucs2(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                   std::size_t b_length, bool b_is_prefix) {
  return strnncoll_units(cs, a, a_length, b, b_length, b_is_prefix, weight_of);
}
int strnncollsp_ucs2(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                     std::size_t b_length) {
  return strnncollsp_units(cs, a, a_length, b, b_length, weight_of);
}
std::size_t strnxfrm_ucs2(const charset_desc *cs, uchar *destination, std::size_t capacity,
                          const uchar *source, std::size_t source_length) {
  return strnxfrm_units(cs, destination, capacity, source, source_length, weight_of);
}
void hash_sort_ucs2(const charset_desc *cs, const uchar *key, std::size_t length,
                    hash_accumulator *nr1, hash_accumulator *nr2) {
  hash_units(cs, key, length, nr1, nr2, weight_of);
}
int strcasecmp_ucs2(const charset_desc *cs, const char *a, const char *b) {
  // Folding is by lower case here, not by sort weight, so characters that share a weight but have
  // different lower case forms are told apart.
  return strcasecmp_units(cs, a, b, lower_of);
}
int wildcmp_ucs2_ci(const charset_desc *cs, const char *text, const char *text_end,
                    const char *pattern, const char *pattern_end, int escape, int one_wildcard,
                    int many_wildcard) {
  return wildcmp_units(cs, text, text_end, pattern, pattern_end, escape, one_wildcard,
                       many_wildcard, weight_of);
}

// The same routines bound to code_point_of: no case page is consulted and units are ordered by
// their numeric value.
int strnncoll_ucs2_bin(const charset_desc *cs, const uchar *a, std::size_t a_length, const uchar *b,
                       std::size_t b_length, bool b_is_prefix) {
  return strnncoll_units(cs, a, a_length, b, b_length, b_is_prefix, code_point_of);
}
int strnncollsp_ucs2_bin(const charset_desc *cs, const uchar *a, std::size_t a_length,
                         const uchar *b, std::size_t b_length) {
  return strnncollsp_units(cs, a, a_length, b, b_length, code_point_of);
}
std::size_t strnxfrm_ucs2_bin(const charset_desc *cs, uchar *destination, std::size_t capacity,
                              const uchar *source, std::size_t source_length) {
  return strnxfrm_units(cs, destination, capacity, source, source_length, code_point_of);
}
void hash_sort_ucs2_bin(const charset_desc *cs, const uchar *key, std::size_t length,
                        hash_accumulator *nr1, hash_accumulator *nr2) {
  hash_units(cs, key, length, nr1, nr2, code_point_of);
}
int strcasecmp_ucs2_bin(const charset_desc *cs, const char *a, const char *b) {
  return strcasecmp_units(cs, a, b, code_point_of);
}
int wildcmp_ucs2_bin(const charset_desc *cs, const char *text, const char *text_end,
                     const char *pattern, const char *pattern_end, int escape, int one_wildcard,
                     int many_wildcard) {
  return wildcmp_units(cs, text, text_end, pattern, pattern_end, escape, one_wildcard,
                       many_wildcard, code_point_of);
}

// ---- Numbers

// Reads [spaces, tabs and signs]digits in two-byte units. The end position lies after the
// character that stopped the number.
struct ucs2_integer {
  // Held without the sign. After an overflow it keeps the last value that fitted, so it means
  // nothing once overflow is set.
  std::uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;
  int error = 0;
  const char *end = nullptr;
};

// Covers every base up to 36: 'F' and 'f' both give 15. The 99 for other characters is above any
// legal base, so a single test of digit against base ends the number.
int digit_of(ko_wc_t wc) {
  if (wc >= '0' && wc <= '9') return static_cast<int>(wc - '0');
  if (wc >= 'A' && wc <= 'Z') return static_cast<int>(wc - 'A' + 10);
  if (wc >= 'a' && wc <= 'z') return static_cast<int>(wc - 'a' + 10);
  return 99;
}

// Skips the lead-in, checks the base, then gathers digits up to the given maximum. The sign and
// the overflow are only recorded; turning them into a value of the target type is left to
// parse_ucs2.
ucs2_integer parse_ucs2_integer(const charset_desc *cs, const char *text, std::size_t length,
                                int base, std::uint64_t maximum) {
  ucs2_integer r;
  const auto *s = reinterpret_cast<const uchar *>(text);
  const uchar *const e = s + length;
  ko_wc_t wc = 0;
  for (;;) {
    const int n = cs->charset_ops->mb_wc(cs, &wc, s, e);
    if (n <= 0) {
      // The text ran out or could not be decoded before anything but blanks and signs was seen, so
      // the end stays at the point reached rather than going back to the start.
      r.error = n == 0 ? EILSEQ : EDOM;
      r.end = reinterpret_cast<const char *>(s);
      return r;
    }
    if (wc == ' ' || wc == '\t' || wc == '+') {
      s += n;
    } else if (wc == '-') {
      // Each minus flips the sign, and blanks and signs may be mixed freely: "--5" reads as 5 and
      // "- +5" as -5.
      r.negative = !r.negative;
      s += n;
    } else {
      break;
    }
  }
  if (base < 2 || base > 36) {
    r.error = EDOM;
    r.end = text;
    return r;
  }
  const auto b = static_cast<std::uint64_t>(base);
  // The limit is split so that the test comes before the multiplication and nothing can wrap. For
  // maximum 4294967295 and base 10, cutoff is 429496729 and cutlim is 5: after 429496729 a digit 5
  // still fits and a digit 6 overflows.
  const std::uint64_t cutoff = maximum / b;
  const std::uint64_t cutlim = maximum % b;
  bool any_digit = false;
  for (;;) {
    const int n = cs->charset_ops->mb_wc(cs, &wc, s, e);
    if (n == 0) {
      r.error = EILSEQ;
      r.end = reinterpret_cast<const char *>(s);
      r.magnitude = 0;
      r.overflow = false;
      return r;
    }
    if (n < 0) break;
    // The position moves on before the character is examined, so the character that stops the
    // number is consumed: "12x" in base 10 ends at byte 6, not at byte 4.
    s += n;
    const int d = digit_of(wc);
    if (d >= base) break;
    any_digit = true;
    const auto digit = static_cast<std::uint64_t>(d);
    if (r.overflow || r.magnitude > cutoff || (r.magnitude == cutoff && digit > cutlim)) {
      r.overflow = true;
      // Later digits are still read after an overflow, so that the end position lies behind the
      // whole number.
      continue;
    }
    r.magnitude = r.magnitude * b + digit;
  }
  if (!any_digit) {
    // No digit at all is no number, whatever the scan passed over.
    r.error = EDOM;
    // The end goes back to the start of the text, which tells the caller that nothing was
    // consumed.
    r.end = text;
    return r;
  }
  r.end = reinterpret_cast<const char *>(s);
  return r;
}

// Stores the end and the error; true when a number was read.
bool finish_integer(const ucs2_integer &r, char **end, int *error) {
  // The end pointer is optional, but the error pointer must be valid because it is written in
  // every case.
  if (end != nullptr) *end = const_cast<char *>(r.end);
  *error = r.error;
  return r.error == 0;
}

template <class T>
T parse_ucs2(const charset_desc *cs, const char *text, std::size_t length, int base, char **end,
             int *error, std::uint64_t maximum) {
  const ucs2_integer r = parse_ucs2_integer(cs, text, length, base, maximum);
  // A failed scan yields 0 with the error already stored. An overflow is not an error at this
  // stage; it is passed on with the sign to integer_result.
  if (!finish_integer(r, end, error)) return 0;
  return charset_detail::integer_result<T>(r.magnitude, r.negative, r.overflow, error);
}

long strntol_ucs2(const charset_desc *cs, const char *text, std::size_t length, int base,
                  char **end, int *error) {
  // The magnitude is limited to 32 bits even on platforms where long is wider.
  return parse_ucs2<long>(cs, text, length, base, end, error, 0xFFFFFFFFULL);
}

unsigned long strntoul_ucs2(const charset_desc *cs, const char *text, std::size_t length, int base,
                            char **end, int *error) {
  return parse_ucs2<unsigned long>(cs, text, length, base, end, error, 0xFFFFFFFFULL);
}

long long strntoll_ucs2(const charset_desc *cs, const char *text, std::size_t length, int base,
                        char **end, int *error) {
  // Here the magnitude may use all 64 bits.
  return parse_ucs2<long long>(cs, text, length, base, end, error, ~std::uint64_t{0});
}

unsigned long long strntoull_ucs2(const charset_desc *cs, const char *text, std::size_t length,
                                  int base, char **end, int *error) {
  return parse_ucs2<unsigned long long>(cs, text, length, base, end, error, ~std::uint64_t{0});
}

// Memory from ko_malloc has to go back through ko_no_flags_free, so the default deleter of
// unique_ptr cannot be used.
struct byte_buffer_release {
  void operator()(char *p) const { ko_no_flags_free(p); }
};

// The number characters of a ucs2 text as bytes, for the 8-bit parsers: code points 1 to 101
// (which hold every character a number is written with), up to the first other character.
// Short texts use the stack; a longer run of number characters is copied whole to the heap, so
// that a long number is never cut at a fixed length.
class narrowed_number {
 public:
  narrowed_number(const charset_desc *cs, const char *text, std::size_t length) {
    const auto *s = reinterpret_cast<const uchar *>(text);
    const uchar *const e = s + length;
    std::size_t count = 0;
    ko_wc_t wc = 0;
    // This first pass only counts, so the buffer can be chosen before anything is copied. Each
    // accepted character is one two-byte unit, hence the fixed step.
    for (const uchar *p = s; cs->charset_ops->mb_wc(cs, &wc, p, e) > 0 && wc >= 1 && wc <= 101;
         p += 2)
      ++count;
    data_ = small_;
    // The extra one is for the terminating zero: 255 characters still fit in the 256-byte array,
    // and 256 go to the heap.
    if (count + 1 > sizeof small_) {
      heap_.reset(static_cast<char *>(ko_malloc(count + 1, kof_no_flags)));
      // Without memory, the prefix that fits is what can be read.
      if (heap_ != nullptr)
        data_ = heap_.get();
      else
        count = sizeof small_ - 1;
    }
    // Only low bytes are copied. Every counted code point is at most 101, so the high bytes are
    // known to be zero.
    for (std::size_t i = 0; i < count; ++i) data_[i] = static_cast<char>(s[2 * i + 1]);
    data_[count] = '\0';
    length_ = count;
  }
  char *data() { return data_; }
  std::size_t length() const { return length_; }

 private:
  char small_[256];
  // May point into small_ of the same object, so an instance has to stay where it was constructed.
  // It is not the owner; heap_ frees the long buffer.
  char *data_;
  std::unique_ptr<char, byte_buffer_release> heap_;
  std::size_t length_ = 0;
};

unsigned long long strntoull10rnd_ucs2(const charset_desc *cs, const char *text, std::size_t length,
                                       int unsigned_flag, char **end, int *error) {
  narrowed_number n(cs, text, length);
  char *stop = nullptr;
  const unsigned long long value =
      ko_strntoull10rnd_8bit(cs, n.data(), n.length(), unsigned_flag, &stop, error);
  // One narrowed byte stands for one two-byte unit, so the offset is doubled: stopping after 3
  // bytes means 6 bytes into the original text.
  if (end != nullptr) *end = const_cast<char *>(text) + 2 * (stop - n.data());
  return value;
}

double strntod_ucs2(const charset_desc *cs, char *text, std::size_t length, char **end,
                    int *error) {
  narrowed_number n(cs, text, length);
  char *stop = nullptr;
  const double value = ko_strntod_8bit(cs, n.data(), n.length(), &stop, error);
  if (end != nullptr) *end = text + 2 * (stop - n.data());
  return value;
}

// ko_strtoll10 over two-byte units: a unit whose high byte is not zero ends the number like any
// other non-digit. Without an end, the text ends at a 0x0000 unit.
long long strtoll10_ucs2(const charset_desc *cs, const char *text, char **end, int *error) {
  const auto *s = reinterpret_cast<const uchar *>(text);
  // On entry *end may give the limit of the text, and on return it receives the stopping point.
  // Without a limit the caller must supply a 0x0000 unit, or another unit that ends the count,
  // since nothing else stops the loop.
  const std::size_t units = end != nullptr && *end != nullptr
                                ? static_cast<std::size_t>(*end - text) / 2
                                : std::numeric_limits<std::size_t>::max();
  std::size_t count = 0;
  while (count < units && s[2 * count] == 0 && s[2 * count + 1] != 0) ++count;
  // count bytes of the narrowed text, which the 8-bit reader never reads past.
  narrowed_number n(cs, text, 2 * count);
  // The 8-bit reader uses the same convention, so stop must hold the end of the narrowed text
  // before the call and is overwritten with the place where reading stopped.
  char *stop = n.data() + n.length();
  const long long value = ko_strtoll10(n.data(), &stop, error);
  if (end != nullptr) *end = const_cast<char *>(text) + 2 * (stop - n.data());
  return value;
}

// Encodes ASCII text as units while whole units fit; the bytes written.
std::size_t widen(const char *text, std::size_t length, char *destination, std::size_t capacity) {
  // The count moves in steps of two and never exceeds capacity, so the unsigned subtraction in the
  // loop condition cannot wrap. The cast to an unsigned byte keeps a negative char from putting
  // 0xFF in the high byte.
  std::size_t written = 0;
  for (std::size_t i = 0; i < length && capacity - written >= 2; ++i, written += 2)
    put_unit(reinterpret_cast<uchar *>(destination) + written, static_cast<uchar>(text[i]));
  return written;
}

std::size_t ll10tostr_ucs2(const charset_desc *cs, char *destination, std::size_t capacity,
                           int radix, long long value) {
  // Enough for any 64-bit decimal: the longest, -9223372036854775808, has 20 characters.
  char text[24];
  const std::size_t n = ko_longlong10_to_str_8bit(cs, text, sizeof text, radix, value);
  return widen(text, n, destination, capacity);
}

std::size_t l10tostr_ucs2(const charset_desc *cs, char *destination, std::size_t capacity,
                          int radix, long value) {
  return ll10tostr_ucs2(cs, destination, capacity, radix, value);
}

// A small formatter in units: %d, %u and %s (flags, width, precision and "l" are skipped),
// everything else as "%". What does not fit is cut; the output ends with a 0x00 byte.
std::size_t snprintf_ucs2(const charset_desc *, char *destination, std::size_t capacity,
                          const char *format, ...) {
  // With no room even for the final byte, nothing may be written.
  if (capacity == 0) return 0;
  va_list arguments;
  va_start(arguments, format);
  char *d = destination;
  // With capacity 7 this leaves 6 bytes for three units, and the final zero goes into the seventh.
  // That zero is not part of the returned length.
  char *const end = destination + capacity - 1;  // room kept for the final 0x00
  for (const char *f = format; *f != '\0' && end - d >= 2; ++f) {
    if (*f != '%') {
      d += widen(f, 1, d, static_cast<std::size_t>(end - d));
      continue;
    }
    ++f;
    while (*f == '-' || *f == '.' || *f == 'l' || (*f >= '0' && *f <= '9')) ++f;
    // A format that ends inside a conversion must leave the loop here; the loop's own increment
    // would otherwise step over the terminator.
    if (*f == '\0') break;
    if (*f == 'd' || *f == 'u') {
      char number[24];
      // The radix carries the signedness: -10 formats a signed value and 10 an unsigned one.
      const std::size_t n = *f == 'd' ? ko_longlong10_to_str_8bit(nullptr, number, sizeof number,
                                                                  -10, va_arg(arguments, int))
                                      : ko_longlong10_to_str_8bit(nullptr, number, sizeof number,
                                                                  10, va_arg(arguments, unsigned));
      d += widen(number, n, d, static_cast<std::size_t>(end - d));
    } else if (*f == 's') {
      const char *s = va_arg(arguments, const char *);
      if (s == nullptr) s = "(null)";
      d += widen(s, std::strlen(s), d, static_cast<std::size_t>(end - d));
    } else {
      // Also handles "%%". No argument is taken for an unknown conversion letter.
      d += widen("%", 1, d, static_cast<std::size_t>(end - d));
    }
  }
  va_end(arguments);
  *d = '\0';
  return static_cast<std::size_t>(d - destination);
}

std::size_t scan_ucs2(const charset_desc *, const char *start, const char *end, int kind) {
  // Only runs of spaces are recognised; any other kind reports a run of length 0. The result is in
  // bytes, two for each space.
  if (kind != cs_scan_space) return 0;
  const char *p = start;
  while (end - p >= 2 && p[0] == 0 && p[1] == 0x20) p += 2;
  return static_cast<std::size_t>(p - start);
}

}  // namespace

// ---- Exported operations

int ko_ucs2_uni(const charset_desc *, ko_wc_t *wc, const uchar *start, const uchar *end) {
  // Returned before *wc is touched, so the caller's value survives a short input.
  if (end - start < 2) return cs_result_too_small2;
  *wc = unit_at(start);
  return 2;
}

int ko_uni_ucs2(const charset_desc *, ko_wc_t wc, uchar *start, uchar *end) {
  // Room is checked before the value, so a character above U+FFFF with fewer than two bytes left
  // reports the lack of space, not an illegal character.
  if (end - start < 2) return cs_result_too_small2;
  if (wc > 0xFFFF) return cs_result_illegal;
  put_unit(start, wc);
  return 2;
}

std::size_t ko_lengthsp_ucs2(const charset_desc *, const char *start, std::size_t length) {
  const char *end = start + length;
  while (end - start >= 2 && end[-2] == 0 && end[-1] == 0x20) end -= 2;
  return static_cast<std::size_t>(end - start);
}

// Only the low byte of fill_char is used and the high byte is always zero. When length is odd the
// last byte is left untouched, and a caller that needs it defined has to set it, as strnxfrm_units
// does.
void ko_fill_ucs2(const charset_desc *, char *destination, std::size_t length, int fill_char) {
  for (; length >= 2; length -= 2, destination += 2) {
    destination[0] = 0;
    destination[1] = static_cast<char>(fill_char);
  }
}

// Turns a LIKE pattern into the smallest and largest strings that can match it, both padded to
// result_length. For "a%" with 6 bytes, lower is "a" followed by two lowest_sort_char units and
// upper is "a" followed by two highest_sort_char units. Every path returns 0.
int ko_like_range_ucs2(const charset_desc *cs, const char *pattern, std::size_t pattern_length,
                       char escape, char one_wildcard, char many_wildcard,
                       std::size_t result_length, char *lower, char *upper,
                       std::size_t *lower_length, std::size_t *upper_length) {
  const auto *p = reinterpret_cast<const uchar *>(pattern);
  const uchar *const pe = p + (pattern_length & ~std::size_t{1});
  auto *lo = reinterpret_cast<uchar *>(lower);
  auto *hi = reinterpret_cast<uchar *>(upper);
  uchar *const lo_start = lo;
  uchar *const lo_end = lo + (result_length & ~std::size_t{1});
  const std::uint16_t *contractions = cs->contraction_table;
  // Works on lo and hi by reference, so callers must store lengths derived from lo before calling
  // it. An odd last byte is zeroed in both bounds to leave no byte undefined.
  auto fill_rest = [&](ko_wc_t lo_unit, ko_wc_t hi_unit) {
    for (; lo < lo_end; lo += 2, hi += 2) {
      put_unit(lo, lo_unit);
      put_unit(hi, hi_unit);
    }
    if ((result_length & 1) != 0) {
      *lo = 0;
      *hi = 0;
    }
  };
  auto is_wild = [&](const uchar *q, char c) { return q[0] == 0 && q[1] == static_cast<uchar>(c); };
  for (; p < pe && lo < lo_end; p += 2) {
    // Steps over the escape so that the next unit is handled as a literal, even if it is a
    // wildcard. An escape that is the last unit has nothing to protect and is copied as itself.
    if (is_wild(p, escape) && pe - p >= 4) {
      p += 2;
    } else if (is_wild(p, one_wildcard)) {
      // One arbitrary character opens the range at this position only, and the pattern after it
      // still narrows both bounds.
      put_unit(lo, cs->lowest_sort_char);
      put_unit(hi, cs->highest_sort_char);
      lo += 2;
      hi += 2;
      continue;
    } else if (is_wild(p, many_wildcard)) {
      *lower_length = (cs->state_flags & cs_flag_binary) != 0
                          ? static_cast<std::size_t>(lo - lo_start)
                          : result_length;
      *upper_length = result_length;
      // The lowest sorting character rather than U+0000: in the UCA collations U+0000 weighs
      // nothing, and a bound of ignorable units would sort above a match that continues with a
      // character below the space.
      fill_rest(cs->lowest_sort_char, cs->highest_sort_char);
      return 0;
    }
    // The table holds 64 * 64 pair entries, then flags indexed by character. Only 0x40 to 0x7F can
    // take part: 'c' followed by 'h' is entry 35 * 64 + 40 = 2280. At least one more unit must
    // follow, because the next lines look at it.
    if (contractions != nullptr && p[0] == 0 && p[1] >= 0x40 && p[1] <= 0x7F &&
        contractions[64 * 64 + p[1]] != 0 && pe - p >= 4) {
      // A contraction sorts as one unit: both characters go into the bounds, or neither, and a
      // letter that may start one, followed by a wildcard, leaves the rest open.
      const bool pair = p[2] == 0 && p[3] >= 0x40 && p[3] <= 0x7F &&
                        contractions[(p[1] - 0x40) * 64 + (p[3] - 0x40)] != 0;
      if (is_wild(p + 2, one_wildcard) || is_wild(p + 2, many_wildcard) ||
          (pair && lo_end - lo < 4)) {
        *lower_length = *upper_length = result_length;
        fill_rest(cs->lowest_sort_char, cs->highest_sort_char);
        return 0;
      }
      if (pair) {
        std::memcpy(lo, p, 4);
        std::memcpy(hi, p, 4);
        lo += 4;
        hi += 4;
        // Skips the second character of the pair; the loop increment skips the first.
        p += 2;
        continue;
      }
    }
    lo[0] = hi[0] = p[0];
    lo[1] = hi[1] = p[1];
    lo += 2;
    hi += 2;
  }
  *lower_length = *upper_length = static_cast<std::size_t>(lo - lo_start);
  // Without a many-character wildcard the tail is spaces in both bounds, which comparison treats
  // as padding. A pattern with no wildcard at all gives two identical bounds, and the lengths
  // exclude the padding.
  fill_rest(0x20, 0x20);
  return 0;
}

// Shared by all three collations below. What differs between them is the collation handler, the
// case pages and the flags.
const charset_handler ko_charset_ucs2_handler = {
    .init = nullptr,
    .ismbchar = ismbchar_ucs2,
    .mbcharlen = mbcharlen_ucs2,
    .numchars = numchars_ucs2,
    .charpos = charpos_ucs2,
    .well_formed_len = well_formed_len_ucs2,
    .lengthsp = ko_lengthsp_ucs2,
    .numcells = ko_numcells_mb,
    .mb_wc = ko_ucs2_uni,
    .wc_mb = ko_uni_ucs2,
    .ctype = ko_mb_ctype_mb,
    .caseup_str = case_str_ucs2,
    .casedn_str = case_str_ucs2,
    .caseup = caseup_ucs2,
    .casedn = casedn_ucs2,
    .snprintf = snprintf_ucs2,
    .long10_to_str = l10tostr_ucs2,
    .longlong10_to_str = ll10tostr_ucs2,
    .fill = ko_fill_ucs2,
    .strntol = strntol_ucs2,
    .strntoul = strntoul_ucs2,
    .strntoll = strntoll_ucs2,
    .strntoull = strntoull_ucs2,
    .strntod = strntod_ucs2,
    .strtoll10 = strtoll10_ucs2,
    .strntoull10rnd = strntoull10rnd_ucs2,
    .scan = scan_ucs2,
};

namespace {

// Serves both general collations: weights are looked up through the descriptor passed in, so the
// case pages alone set the two apart.
const collation_handler ucs2_general_ci_handler = {
    .init = nullptr,
    .strnncoll = strnncoll_ucs2,
    .strnncollsp = strnncollsp_ucs2,
    .strnxfrm = strnxfrm_ucs2,
    .strnxfrmlen = ko_strnxfrmlen_simple,
    .like_range = ko_like_range_ucs2,
    .wildcmp = wildcmp_ucs2_ci,
    .strcasecmp = strcasecmp_ucs2,
    .instr = ko_instr_mb,
    .hash_sort = hash_sort_ucs2,
    .propagate = ko_propagate_simple,
};

// Uses the same like_range as the general handler; the binary flag in the descriptor is what makes
// it return the shorter lower length.
const collation_handler ucs2_bin_handler = {
    .init = nullptr,
    .strnncoll = strnncoll_ucs2_bin,
    .strnncollsp = strnncollsp_ucs2_bin,
    .strnxfrm = strnxfrm_ucs2_bin,
    .strnxfrmlen = ko_strnxfrmlen_simple,
    .like_range = ko_like_range_ucs2,
    .wildcmp = wildcmp_ucs2_bin,
    .strcasecmp = strcasecmp_ucs2_bin,
    .instr = ko_instr_mb,
    .hash_sort = hash_sort_ucs2_bin,
    .propagate = ko_propagate_simple,
};

constexpr std::uint32_t ucs2_flags = cs_flag_compiled | cs_flag_unicode;

// Starts from the single-byte descriptor and then overrides what two-byte units need. It must stay
// constexpr, since the constinit objects below are initialised through it.
constexpr charset_desc ucs2_desc(std::uint32_t id, std::uint32_t flags, const char *name,
                                 const unicase_info *const *case_pages,
                                 const collation_handler *collation_ops) {
  charset_desc d =
      single_byte_desc(id, flags, "ucs2", name,
                       single_byte_tables{ko_ctype_ascii, ko_lower_ascii, ko_upper_ascii, nullptr},
                       nullptr, &ko_charset_ucs2_handler, collation_ops);
  d.case_pages = case_pages;
  d.min_char_bytes = 2;
  d.max_char_bytes = 2;
  // Used by ko_like_range_ucs2 as the upper filler, so it has to be the largest value a unit can
  // hold.
  d.highest_sort_char = 0xFFFF;
  return d;
}

}  // namespace

constinit charset_desc ko_charset_ucs2_general_ci =
    ucs2_desc(35, ucs2_flags | cs_flag_primary | cs_flag_transform_sort, "ucs2_general_ci",
              ko_unicase_default, &ucs2_general_ci_handler);
// The binary collation still needs case pages, because upper and lower case conversion come from
// the shared character set handler and look them up whatever the collation.
constinit charset_desc ko_charset_ucs2_bin =
    ucs2_desc(90, ucs2_flags | cs_flag_binary, "ucs2_bin", ko_unicase_default, &ucs2_bin_handler);
constinit charset_desc ko_charset_ucs2_general_korvo500_ci =
    ucs2_desc(159, ucs2_flags | cs_flag_transform_sort, "ucs2_general_korvo500_ci",
              ko_unicase_korvo500, &ucs2_general_ci_handler);
