// Number conversions of every ASCII-based character set: reading integers in a base, reading a
// decimal number rounded to an integer, reading doubles, writing integers, formatting, filling
// and scanning. Digits, signs and spaces are ASCII bytes in all these sets; white space is what
// the descriptor's ctype_map says. Errors are the platform's EDOM and ERANGE, 0 for success.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "charset/handlers.h"
#include "kosys/format.h"
#include "kosys/strings.h"

namespace {

using uchar = unsigned char;

// The raw outcome of parse_integer, before any check against a result type. integer_result later
// applies the sign and the limits of the type.
struct parsed_integer {
  std::uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;
  // Stays false when no digit was read, and then end stays null and must not be used.
  bool converted = false;
  const char *end = nullptr;
};

// Letters of either case count from 10 to 35. The 99 for other characters exceeds the highest
// base, 36, so the test against the base also stops at them.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 99;
}

// Reads [space][sign]digits, accumulating up to `maximum`; digits past an overflow are read but
// no longer accumulated.
parsed_integer parse_integer(const charset_desc *cs, const char *text, std::size_t length, int base,
                             std::uint64_t maximum) {
  parsed_integer r;
  const char *p = text;
  const char *const end = text + length;
  // An unsupported base leaves converted false, which callers report as EDOM.
  if (base < 2 || base > 36) return r;
  while (p < end && (cs->ctype_map[static_cast<uchar>(*p) + 1] & cs_class_space) != 0) ++p;
  if (p == end) return r;
  if (*p == '-') {
    r.negative = true;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  const auto b = static_cast<std::uint64_t>(base);
  // These limits detect overflow before multiplying. For base 10 and maximum 4294967295 they are
  // 429496729 and 5, so in 4294967296 the last digit, 6, is refused.
  const std::uint64_t cutoff = maximum / b;
  const std::uint64_t cutlim = maximum % b;
  const char *const digits = p;
  for (; p < end; ++p) {
    const int d = digit_value(*p);
    // No base prefix is recognised: 0x1F in base 16 reads as 0 and ends at the x.
    if (d >= base) break;
    const auto digit = static_cast<std::uint64_t>(d);
    if (r.overflow || r.magnitude > cutoff || (r.magnitude == cutoff && digit > cutlim)) {
      r.overflow = true;
      // The remaining digits are still walked over so that end lands behind the whole number.
      continue;
    }
    r.magnitude = r.magnitude * b + digit;
  }
  // Nothing but a sign, or a first character that is no digit, counts as no conversion.
  if (p == digits) return r;
  r.converted = true;
  r.end = p;
  return r;
}

// Sets end back to the very start of the text, before any spaces or sign that were skipped.
template <class T>
T no_conversion(const char *text, char **end, int *error) {
  if (end != nullptr) *end = const_cast<char *>(text);
  *error = EDOM;
  return 0;
}

// Call only after a successful conversion, since r.end is null otherwise. The caller may pass a
// null end.
void store_end(const parsed_integer &r, char **end) {
  if (end != nullptr) *end = const_cast<char *>(r.end);
}

// The index is the exponent. 10^19 is the largest power of ten that fits 64 bits, so users must
// keep the index below 20.
constexpr std::uint64_t powers_of_ten[20] = {1ULL,
                                             10ULL,
                                             100ULL,
                                             1000ULL,
                                             10000ULL,
                                             100000ULL,
                                             1000000ULL,
                                             10000000ULL,
                                             100000000ULL,
                                             1000000000ULL,
                                             10000000000ULL,
                                             100000000000ULL,
                                             1000000000000ULL,
                                             10000000000000ULL,
                                             100000000000000ULL,
                                             1000000000000000ULL,
                                             10000000000000000ULL,
                                             100000000000000000ULL,
                                             1000000000000000000ULL,
                                             10000000000000000000ULL};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

namespace charset_detail {

template <>
long integer_result<long>(std::uint64_t magnitude, bool negative, bool overflow, int *error) {
  *error = 0;
  // The limits are those of 32 bits whatever the width of long. The negative side reaches one
  // further: -2147483648 is accepted, while 2147483648 becomes 2147483647 with ERANGE.
  const std::uint64_t limit = negative ? 2147483648ULL : 2147483647ULL;
  if (overflow || magnitude > limit) {
    *error = ERANGE;
    return negative ? -2147483647L - 1 : 2147483647L;
  }
  return negative ? -static_cast<long>(magnitude) : static_cast<long>(magnitude);
}

template <>
unsigned long integer_result<unsigned long>(std::uint64_t magnitude, bool negative, bool overflow,
                                            int *error) {
  *error = 0;
  // The magnitude is not tested here, so the caller must have parsed with the 32-bit maximum for
  // the overflow flag to mean anything.
  if (overflow) {
    *error = ERANGE;
    return 0xFFFFFFFFUL;
  }
  const auto m = static_cast<unsigned long>(magnitude);
  return negative ? 0UL - m : m;
}

template <>
long long integer_result<long long>(std::uint64_t magnitude, bool negative, bool overflow,
                                    int *error) {
  *error = 0;
  const std::uint64_t limit = negative ? (1ULL << 63) : (1ULL << 63) - 1;
  if (overflow || magnitude > limit) {
    *error = ERANGE;
    return negative ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
  }
  // Negating in unsigned arithmetic handles 2^63, which has no positive signed counterpart.
  if (negative) return static_cast<long long>(0ULL - magnitude);
  return static_cast<long long>(magnitude);
}

template <>
unsigned long long integer_result<unsigned long long>(std::uint64_t magnitude, bool negative,
                                                      bool overflow, int *error) {
  *error = 0;
  if (overflow) {
    *error = ERANGE;
    return std::numeric_limits<unsigned long long>::max();
  }
  // A minus sign is no error: the value wraps, so -1 gives 18446744073709551615.
  return negative ? 0ULL - magnitude : magnitude;
}

}  // namespace charset_detail

long ko_strntol_8bit(const charset_desc *cs, const char *text, std::size_t length, int base,
                     char **end, int *error) {
  // The parser's maximum is wider than the signed result. 3000000000 passes here without overflow
  // and is then clipped to 2147483647 by integer_result, with end still behind the last digit.
  const parsed_integer r = parse_integer(cs, text, length, base, 0xFFFFFFFFULL);
  if (!r.converted) return no_conversion<long>(text, end, error);
  store_end(r, end);
  return charset_detail::integer_result<long>(r.magnitude, r.negative, r.overflow, error);
}

unsigned long ko_strntoul_8bit(const charset_desc *cs, const char *text, std::size_t length,
                               int base, char **end, int *error) {
  const parsed_integer r = parse_integer(cs, text, length, base, 0xFFFFFFFFULL);
  if (!r.converted) return no_conversion<unsigned long>(text, end, error);
  store_end(r, end);
  return charset_detail::integer_result<unsigned long>(r.magnitude, r.negative, r.overflow, error);
}

long long ko_strntoll_8bit(const charset_desc *cs, const char *text, std::size_t length, int base,
                           char **end, int *error) {
  const parsed_integer r =
      parse_integer(cs, text, length, base, std::numeric_limits<std::uint64_t>::max());
  if (!r.converted) return no_conversion<long long>(text, end, error);
  store_end(r, end);
  return charset_detail::integer_result<long long>(r.magnitude, r.negative, r.overflow, error);
}

unsigned long long ko_strntoull_8bit(const charset_desc *cs, const char *text, std::size_t length,
                                     int base, char **end, int *error) {
  const parsed_integer r =
      parse_integer(cs, text, length, base, std::numeric_limits<std::uint64_t>::max());
  if (!r.converted) return no_conversion<unsigned long long>(text, end, error);
  store_end(r, end);
  return charset_detail::integer_result<unsigned long long>(r.magnitude, r.negative, r.overflow,
                                                            error);
}

double ko_strntod_8bit(const charset_desc *, char *text, std::size_t length, char **end,
                       int *error) {
  // Exactly INT_MAX is replaced by 65535; other lengths are used as given.
  if (length == static_cast<std::size_t>(INT_MAX)) length = 65535;
  // stop goes into ko_strtod as the limit of the text, and what that call leaves in it is handed
  // back as the end.
  char *stop = text + length;
  const double value = ko_strtod(text, &stop, error);
  if (end != nullptr) *end = stop;
  return value;
}

long long ko_strtoll10_8bit(const charset_desc *, const char *text, char **end, int *error) {
  return ko_strtoll10(text, end, error);
}

// Collects the digits in value without their point and keeps in shift the power of ten still to be
// applied. For 12.345e1 value is 12345 and shift is -3 + 1 = -2; dividing by 100 leaves 45, so the
// result is 123. Halves round away from zero.
unsigned long long ko_strntoull10rnd_8bit(const charset_desc *, const char *text,
                                          std::size_t length, int unsigned_flag, char **end,
                                          int *error) {
  constexpr std::uint64_t cutoff = std::numeric_limits<std::uint64_t>::max() / 10;
  constexpr std::uint64_t cutlim = std::numeric_limits<std::uint64_t>::max() % 10;
  constexpr std::uint64_t all_ones = std::numeric_limits<std::uint64_t>::max();
  constexpr std::uint64_t signed_min = 1ULL << 63;
  const char *p = text;
  const char *const stop = text + length;
  bool negative = false;
  int shift = 0;
  bool addon = false;

  // Every regular result leaves through here, where sign and range are checked last, after
  // rounding. p is captured by reference, so it must already stand behind the number. Signed
  // results are returned as their unsigned bit pattern.
  auto finish = [&](std::uint64_t value) -> unsigned long long {
    if (end != nullptr) *end = const_cast<char *>(p);
    *error = 0;
    if (!unsigned_flag) {
      if (negative) {
        if (value > signed_min) {
          *error = ERANGE;
          return signed_min;
        }
        return 0ULL - value;
      }
      if (value > signed_min - 1) {
        *error = ERANGE;
        return signed_min - 1;
      }
      return value;
    }
    // For an unsigned result a negative number is out of range unless it rounded to zero, as -0.4
    // does.
    if (negative && value != 0) {
      *error = ERANGE;
      return 0;
    }
    return value;
  };
  auto too_big = [&]() -> unsigned long long {
    if (end != nullptr) *end = const_cast<char *>(p);
    *error = ERANGE;
    if (unsigned_flag) return all_ones;
    return negative ? signed_min : signed_min - 1;
  };
  // Reports p as it stands, unlike no_conversion, which goes back to the start of the text.
  auto edom = [&]() -> unsigned long long {
    if (end != nullptr) *end = const_cast<char *>(p);
    *error = EDOM;
    return 0;
  };

  while (p < stop && (*p == ' ' || *p == '\t')) ++p;
  if (p >= stop) return edom();
  if (*p == '-' || *p == '+') {
    negative = *p == '-';
    if (++p == stop) return edom();
  }
  const char *const digits_start = p;
  // Nine decimal digits cannot overflow, so the first loop needs no check.
  const char *const end9 = stop - p > 9 ? p + 9 : stop;
  std::uint64_t value = 0;
  for (; p < end9 && is_digit(*p); ++p) value = value * 10 + static_cast<unsigned>(*p - '0');
  // At least one digit was read if the text ends here, because p was before stop when the loop
  // began.
  if (p >= stop) return finish(value);

  // Counts the digits taken into value on both sides of the point. If it is still 0 after the
  // scan, there was no number.
  int digits = static_cast<int>(p - digits_start);
  const char *dot = nullptr;
  bool overflowed = false;
  for (; p < stop; ++p) {
    if (is_digit(*p)) {
      const auto d = static_cast<std::uint64_t>(*p - '0');
      if (value < cutoff || (value == cutoff && d <= cutlim)) {
        value = value * 10 + d;
        ++digits;
        continue;
      }
      // The next digit does not fit: it decides the rounding, the rest only the magnitude.
      if (value == cutoff) {
        // This digit is consumed along with the saturated value, so it must not be counted in
        // shift as well. If no shift remains, all_ones with addon set is reported as too big.
        value = all_ones;
        addon = true;
        ++p;
      } else {
        // With 1844674407370955162.5 the 5 no longer fits. shift becomes 0, and addon raises the
        // result to 1844674407370955163.
        addon = *p >= '5';
      }
      if (dot == nullptr) {
        // Each integer digit left out of value makes the number ten times larger, so it adds one
        // to shift. Fraction digits after them are skipped without counting.
        for (; p < stop && is_digit(*p); ++shift, ++p) {
        }
        if (p < stop && *p == '.') {
          ++p;
          while (p < stop && is_digit(*p)) ++p;
        }
      } else {
        // Gives minus the number of fraction digits already held in value; later ones are too
        // small to matter.
        shift = static_cast<int>(dot - p);
        while (p < stop && is_digit(*p)) ++p;
      }
      overflowed = true;
      break;
    }
    if (*p == '.') {
      if (dot != nullptr) break;  // a second point ends the number: 1.5.3 reads as 1.5
      // Points behind the decimal point, so dot - p is 0 when no fraction digit follows.
      dot = p + 1;
      continue;
    }
    break;
  }
  if (!overflowed) {
    shift = dot != nullptr ? static_cast<int>(dot - p) : 0;
    addon = false;
  }
  if (digits == 0) {
    // The end goes back to just after the sign, so a lone point is not reported as consumed.
    p = digits_start;
    return edom();
  }
  if (p < stop && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p < stop) {
      bool negative_exponent = false;
      if (*p == '-' || *p == '+') {
        negative_exponent = *p == '-';
        if (++p == stop) return finish(value);
      }
      int exponent = 0;
      for (; p < stop && is_digit(*p); ++p) {
        // Growth stops once the exponent has six digits, which keeps the int from overflowing,
        // while the remaining digits are still consumed.
        if (exponent < 100000) exponent = exponent * 10 + (*p - '0');
      }
      shift += negative_exponent ? -exponent : exponent;
    }
  }
  if (shift == 0) {
    if (addon) {
      // Adding one to the largest value would wrap to 0.
      if (value == all_ones) return too_big();
      ++value;
    }
    return finish(value);
  }
  if (shift < 0) {
    // The largest 64-bit value is about 1.8 * 10^19, so dividing by 10^20 or more always rounds to
    // 0. The test also keeps the table index at 19 or below.
    if (-shift >= 20) {
      if (end != nullptr) *end = const_cast<char *>(p);
      *error = 0;
      return 0;
    }
    const std::uint64_t divisor = powers_of_ten[-shift];
    // Half or more of the divisor rounds up; written without doubling the remainder, which
    // would wrap around for divisors above 2^63.
    const std::uint64_t remainder = value % divisor;
    value /= divisor;
    // 12.5 arrives as 125 with divisor 10: the remainder 5 is not below 10 - 5, so 12 becomes 13.
    // The increment cannot overflow after a division by at least 10.
    if (remainder >= divisor - remainder) ++value;
    return finish(value);
  }
  // Any nonzero value times 10^21 exceeds 64 bits, whereas zero stays zero under every exponent.
  if (shift > 20) {
    if (value == 0) return finish(value);
    return too_big();
  }
  for (; shift > 0; --shift) {
    // Tested before multiplying: cutoff * 10 still fits, one more would not.
    if (value > cutoff) return too_big();
    value *= 10;
  }
  return finish(value);
}

std::size_t ko_long10_to_str_8bit(const charset_desc *cs, char *destination, std::size_t capacity,
                                  int radix, long value) {
  return ko_longlong10_to_str_8bit(cs, destination, capacity, radix, value);
}

// Always writes base 10; only the sign of radix matters. A negative radix treats value as signed,
// any other as unsigned, so -1 with radix 10 gives 18446744073709551615. No terminating NUL is
// written.
std::size_t ko_longlong10_to_str_8bit(const charset_desc *, char *destination, std::size_t capacity,
                                      int radix, long long value) {
  char buffer[24];
  char *const buffer_end = buffer + sizeof buffer;
  char *p = buffer_end;
  auto magnitude = static_cast<unsigned long long>(value);
  std::size_t written = 0;
  if (radix < 0 && value < 0) {
    // Unsigned negation also gives the right magnitude for the lowest long long.
    magnitude = 0ULL - magnitude;
    if (capacity >= 1) {
      *destination++ = '-';
      --capacity;
      written = 1;
    }
  }
  // The body runs at least once so that 0 yields one digit. Digits are produced from the last to
  // the first, hence the filling from the buffer's end.
  do {
    *--p = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  // When space is short the leading digits are kept: -123 with capacity 3 is written as -12.
  const std::size_t digits = std::min(static_cast<std::size_t>(buffer_end - p), capacity);
  std::memcpy(destination, p, digits);
  return written + digits;
}

std::size_t ko_snprintf_8bit(const charset_desc *, char *destination, std::size_t capacity,
                             const char *format, ...) {
  // With no room at all, destination is not touched, not even for a terminator.
  if (capacity == 0) return 0;
  va_list arguments;
  va_start(arguments, format);
  const std::size_t n = ko_vsnprintf(destination, capacity, format, arguments);
  va_end(arguments);
  return n;
}

void ko_fill_8bit(const charset_desc *, char *destination, std::size_t length, int fill_char) {
  std::memset(destination, fill_char, length);
}

// Returns the length of the run found at start, or 0 if there is none or the kind is unknown.
std::size_t ko_scan_8bit(const charset_desc *cs, const char *start, const char *end, int kind) {
  const char *p = start;
  switch (kind) {
    case cs_scan_zeroes:
      // The run must begin with a point: .05 gives 2 and a lone point gives 1, but 00 gives 0.
      if (p < end && *p == '.') {
        for (++p; p < end && *p == '0'; ++p) {
        }
        return static_cast<std::size_t>(p - start);
      }
      return 0;
    // The class of a byte stands at its value plus one in ctype_map. The cast to uchar keeps bytes
    // above 0x7F from becoming negative indexes.
    case cs_scan_space:
      while (p < end && (cs->ctype_map[static_cast<uchar>(*p) + 1] & cs_class_space) != 0) ++p;
      return static_cast<std::size_t>(p - start);
    default:
      return 0;
  }
}
