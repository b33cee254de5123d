// Text-to-number conversions with exact overflow rules (str2int, ko_strtod, ko_strtoll10), the
// table of powers of ten they scale with, and the sort used by directory listings.
// The power table is computed at compile time from exact integers so every entry is the
// correctly rounded double, the same value the literal 1eN would give.
#include <bit>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "kosys/strings.h"

namespace {

// 5^n as a little-endian array of 32-bit limbs; 5^308 needs 716 bits.
struct wide_integer {
  // 24 limbs hold 768 bits, so the 716 bits of 5^308 fit and the carry out of the last limb is
  // zero for every power the table needs.
  std::array<std::uint32_t, 24> limbs{};
  constexpr void multiply(std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (auto &limb : limbs) {
      // The 64-bit product cannot overflow: (2^32 - 1) * (2^32 - 1) plus a 32-bit carry is still
      // below 2^64.
      const std::uint64_t product = std::uint64_t{limb} * factor + carry;
      limb = static_cast<std::uint32_t>(product);
      carry = product >> 32;
    }
  }
  constexpr bool bit(int index) const {
    // A negative index reads as 0. power_of_ten relies on this for small powers, where it asks for
    // bits below the number's end and so pads the mantissa with zeros.
    return index >= 0 && ((limbs[index / 32] >> (index % 32)) & 1u);
  }
  constexpr int bit_length() const {
    for (int i = static_cast<int>(limbs.size()) - 1; i >= 0; --i)
      if (limbs[static_cast<std::size_t>(i)] != 0)
        return i * 32 + std::bit_width(limbs[static_cast<std::size_t>(i)]);
    return 0;
  }
  // True when any bit below `index` is set.
  constexpr bool any_below(int index) const {
    if (index <= 0) return false;
    for (int i = 0; i < index / 32; ++i)
      if (limbs[static_cast<std::size_t>(i)] != 0) return true;
    // The remaining bits share a limb with `index` itself, so a mask keeps those beneath it. A
    // multiple of 32 leaves no partial limb to look at.
    const std::uint32_t partial =
        index % 32 == 0 ? 0
                        : limbs[static_cast<std::size_t>(index / 32)] & ((1u << (index % 32)) - 1);
    return partial != 0;
  }
};

// 10^n = 5^n * 2^n: take the top 53 bits of 5^n, round half to even, and put n into the exponent.
constexpr double power_of_ten(const wide_integer &five_power, int n) {
  const int length = five_power.bit_length();
  std::uint64_t mantissa = 0;
  for (int i = 0; i < 53; ++i)
    mantissa = (mantissa << 1) | (five_power.bit(length - 1 - i) ? 1u : 0u);
  // The first bit that does not fit the mantissa. It is negative up to 5^22, which has 52 bits and
  // is exact; 5^23 has 54 bits, so its bit 0 is the first that decides a rounding.
  const int round_bit = length - 54;
  const bool sticky = five_power.any_below(round_bit);
  // Above half rounds up; exactly half rounds up only when the mantissa is odd, which makes it
  // even.
  if (five_power.bit(round_bit) && (sticky || (mantissa & 1u))) ++mantissa;
  int exponent = length - 1 + n;
  // Rounding up a mantissa of 53 ones gives 2^53, one bit too many, so it is halved and the
  // exponent raised to keep the value.
  if (mantissa >> 53) {
    mantissa >>= 1;
    ++exponent;
  }
  // The top mantissa bit is implicit in an IEEE double and is masked off. For n = 0 the mantissa
  // is 2^52 and the exponent 0, which leaves 1023 << 52, the bits of 1.0.
  const std::uint64_t bits =
      (static_cast<std::uint64_t>(exponent + 1023) << 52) | (mantissa & ((1ULL << 52) - 1));
  return std::bit_cast<double>(bits);
}

constexpr std::array<double, 309> make_powers_of_ten() {
  std::array<double, 309> powers{};
  wide_integer five_power;
  five_power.limbs[0] = 1;
  for (int n = 0; n < 309; ++n) {
    // The power is carried from one entry to the next as an exact integer, so rounding in one
    // entry does not reach the following ones.
    if (n != 0) five_power.multiply(5);
    powers[static_cast<std::size_t>(n)] = power_of_ten(five_power, n);
  }
  return powers;
}

constexpr int max_decimal_exponent = 308;
// Leading digits of DBL_MAX, compared in ko_strtod with a number scaled to one digit before the
// point.
constexpr double max_result_for_max_exponent = 1.7976931348623157;
constexpr int strtod_overflow = 84;  // the system's EOVERFLOW
constexpr int strtoll10_no_conversion = 33;
constexpr int strtoll10_overflow = 34;
constexpr std::size_t text_examined_limit = 65535;

constexpr bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Digit value in radix up to 36, or 99 for anything else.
constexpr unsigned digit_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned>(c - 'A' + 10);
  if (c >= 'a' && c <= 'z') return static_cast<unsigned>(c - 'a' + 10);
  // 99 is above every radix, so one comparison with the radix rejects both non-digits and digits
  // too large for it.
  return 99;
}

}  // namespace

namespace {
constexpr std::array<double, 309> powers_of_ten = make_powers_of_ten();
static_assert(powers_of_ten[0] == 1e0 && powers_of_ten[22] == 1e22 && powers_of_ten[23] == 1e23 &&
              powers_of_ten[200] == 1e200 && powers_of_ten[308] == 1e308);
}  // namespace

// Entry n is 10^n, not a logarithm. The source is a constexpr array, so the values are in place
// before any dynamic initializer runs.
const std::array<double, 309> log_10 = powers_of_ten;

// Parses an optionally signed integer and returns the first character not taken, or null with
// errno set to EDOM (bad radix or no digits) or ERANGE. On failure *value is 0; the bounds are
// inclusive.
char *str2int(const char *text, int radix, long lower, long upper, long *value) {
  *value = 0;
  if (radix < 2 || radix > 36) {
    errno = EDOM;
    return nullptr;
  }
  while (ko_latin1_isspace(static_cast<unsigned char>(*text))) ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';

  // Marks the text after the sign and before leading zeros, so "0" counts as a conversion while
  // "-" alone does not. Skipped zeros do not use up the digit allowance.
  const char *start = text;
  while (*text == '0') ++text;
  // At most 20 digits are taken; the magnitude is kept exactly and checked against the range.
  unsigned __int128 magnitude = 0;
  // Even 20 digits in radix 36 stay below 2^104, so neither the magnitude nor its negation
  // overflows 128 bits.
  for (int taken = 0; taken < 20 && digit_value(*text) < static_cast<unsigned>(radix);
       ++taken, ++text)
    magnitude = magnitude * static_cast<unsigned>(radix) + digit_value(*text);
  if (text == start) {
    errno = EDOM;
    return nullptr;
  }

  const __int128 signed_value =
      negative ? -static_cast<__int128>(magnitude) : static_cast<__int128>(magnitude);
  if (signed_value < lower || signed_value > upper) {
    errno = ERANGE;
    return nullptr;
  }
  *value = static_cast<long>(signed_value);
  errno = 0;
  return const_cast<char *>(text);
}

// On entry *end_pointer is the end of the readable text, which needs no terminator; on return it
// is where parsing stopped. Digits are gathered as one whole number and the decimal point is
// settled later through the exponent.
double ko_strtod(const char *text, char **end_pointer, int *error) {
  const char *end = *end_pointer;
  const char *position = text;
  *error = 0;
  double value = 0.0;
  double scale = 1.0;
  bool negative = false;
  bool overflow = false;

  auto at_end = [&] { return position >= end; };
  while (!at_end() && ko_latin1_isspace(static_cast<unsigned char>(*position))) ++position;
  const char *start_of_number = position;
  if (!at_end() && (*position == '-' || *position == '+')) negative = *position++ == '-';

  bool any_digit = false;
  while (!at_end() && *position == '0') {
    ++position;
    any_digit = true;
  }
  int integer_digits = 0;
  for (; !at_end() && is_digit(*position); ++position, ++integer_digits) {
    value = value * 10.0 + (*position - '0');
    scale *= 10.0;
  }
  int fraction_digits = 0;
  // A point that is the last character is not consumed: "5." gives 5 and stops at the point.
  if (!at_end() && *position == '.' && position + 1 < end) {
    ++position;
    for (; !at_end() && is_digit(*position); ++position, ++fraction_digits) {
      value = value * 10.0 + (*position - '0');
      scale *= 10.0;
    }
  }
  any_digit = any_digit || integer_digits != 0 || fraction_digits != 0;

  int exponent = 0;
  bool negative_exponent = false;
  if (!any_digit) {
    // The end pointer then lies after the leading spaces, not at the start of the text.
    position = start_of_number;  // just a sign or a point: nothing was converted
  } else if (!at_end() && (*position == 'e' || *position == 'E') && position + 1 < end) {
    const char *exponent_start = position++;
    if (*position == '-' || *position == '+') negative_exponent = *position++ == '-';
    if (at_end() || !is_digit(*position)) {
      // An "e" without digits is not part of the number: "2e+" yields 2 and stops at the "e".
      position = exponent_start;
      negative_exponent = false;
    } else {
      // Further digits are consumed but ignored once the exponent reaches 9999, so it stays below
      // 100000 and cannot overflow an int.
      for (; !at_end() && is_digit(*position); ++position)
        if (exponent < 9999) exponent = exponent * 10 + (*position - '0');
    }
  }

  // Fraction digits were added to the value as if they were whole, so they lower the exponent.
  // "1.25e-3" holds 125 with -(3 + 2) = -5, giving 125 / 10^5 = 0.00125.
  int total_exponent =
      negative_exponent ? -(exponent + fraction_digits) : exponent - fraction_digits;
  if (total_exponent != 0) {
    const int order = exponent + integer_digits - 1;
    // Detects overflow before multiplying. For "1.8e308" the value is 18, the scale 100 and the
    // order 308; 18 / 100 * 10 = 1.8 exceeds the limit, so the result overflows.
    if (!negative_exponent && order >= max_decimal_exponent && value != 0.0 &&
        (order > max_decimal_exponent || value / scale * 10.0 > max_result_for_max_exponent)) {
      overflow = true;
    } else {
      const bool divide = total_exponent < 0;
      int magnitude = divide ? -total_exponent : total_exponent;
      // The table ends at 10^308, so larger exponents are applied in steps: "1e-320" divides by
      // 1e308 and then by 1e12.
      for (; magnitude > max_decimal_exponent; magnitude -= max_decimal_exponent)
        value = divide ? value / 1e308 : value * 1e308;
      value = divide ? value / log_10[static_cast<std::size_t>(magnitude)]
                     : value * log_10[static_cast<std::size_t>(magnitude)];
    }
  }

  *end_pointer = const_cast<char *>(position);
  // The infinity test also catches long digit strings without an exponent. Overflow returns
  // DBL_MAX with the number's sign, and the end pointer still lies after the number.
  if (overflow || std::isinf(value)) {
    value = DBL_MAX;
    *error = strtod_overflow;
  }
  return negative ? -value : value;
}

double ko_atof(const char *text) {
  // The length limit bounds the scan for a terminator. The error code is dropped, so overflow
  // shows only as plus or minus DBL_MAX.
  char *end = const_cast<char *>(text) + strnlen(text, text_examined_limit);
  int error;
  return ko_strtod(text, &end, &error);
}

// Accepts -2^63 to 2^64 - 1. On success *error is 0, or -1 if a minus sign was read, which tells
// the caller whether to read the returned bits as unsigned or signed. A null end_pointer means
// zero-terminated text.
long long ko_strtoll10(const char *text, char **end_pointer, int *error) {
  const char *end =
      end_pointer != nullptr ? *end_pointer : text + strnlen(text, text_examined_limit);
  const char *position = text;
  auto no_conversion = [&] {
    *error = strtoll10_no_conversion;
    // Goes back to the very start, before any blanks.
    if (end_pointer != nullptr) *end_pointer = const_cast<char *>(text);
    return 0LL;
  };

  while (position < end && (*position == ' ' || *position == '\t')) ++position;
  if (position == end) return no_conversion();

  bool negative = false;
  unsigned long long limit = 18446744073709551615ULL;
  if (*position == '-') {
    negative = true;
    limit = 9223372036854775808ULL;
    ++position;
  } else if (*position == '+') {
    ++position;
  }
  if (position == end) return no_conversion();
  *error = negative ? -1 : 0;

  const char *digits_start = position;
  while (position < end && *position == '0') ++position;
  // Zeros alone are a valid number: "000" returns 0, and "-0" returns 0 with *error still -1.
  const bool had_zeros = position != digits_start;
  if (position == end || !is_digit(*position)) {
    if (!had_zeros) return no_conversion();
    if (end_pointer != nullptr) *end_pointer = const_cast<char *>(position);
    return 0;
  }

  // Up to 20 significant digits are exact in 128 bits; a 21st digit always overflows.
  unsigned __int128 magnitude = 0;
  int significant = 0;
  for (; position < end && is_digit(*position) && significant < 20; ++position, ++significant)
    magnitude = magnitude * 10 + static_cast<unsigned>(*position - '0');
  const bool too_many_digits = position < end && is_digit(*position);
  if (end_pointer != nullptr) *end_pointer = const_cast<char *>(position);

  if (too_many_digits || magnitude > limit) {
    *error = strtoll10_overflow;
    // The unsigned limit comes back as all one bits, which reads as -1 until the caller casts it
    // to unsigned.
    return negative ? static_cast<long long>(0x8000000000000000ULL) : static_cast<long long>(~0ULL);
  }
  const auto bits = static_cast<unsigned long long>(magnitude);
  // Negating in unsigned arithmetic also handles 2^63, whose bits become the smallest long long
  // without signed overflow.
  return static_cast<long long>(negative ? 0ULL - bits : bits);
}

void ko_qsort(void *base, std::size_t count, std::size_t element_size, ko_qsort_compare compare) {
  // Fewer than two elements need no sorting, so base may be null when count is 0. Equal elements
  // may end up in any order.
  if (count > 1) std::qsort(base, count, element_size, compare);
}
