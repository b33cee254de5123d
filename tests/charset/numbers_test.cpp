// Number conversions of the 8-bit sets: the strnto* family against the C library's strtoll and
// strtoull on random text (value, error and end position), the rounding decimal parser against
// an exact 128-bit reference, and the pinned rows of the writers and scanners.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "charset/handlers.h"
#include "test_support.h"

namespace {

using cstest::random_source;

// The same compiled record serves each handler call in these tests, so the rows pin its
// single-byte handlers.
const charset_desc *cs() {
  return &ko_charset_latin1;
}

// Builds white space, a sign, 0 to 23 digits and sometimes a tail. No digits or the sign "--"
// gives text that cannot be converted, and 23 digits overflow 64 bits in the larger bases, so
// error paths are reached along with ordinary values.
std::string random_integer_text(random_source &rng, int base) {
  static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s;
  const char *spaces[] = {"", " ", "\t", "  \n", "\v\f\r"};
  s += spaces[rng.below(5)];
  const char *signs[] = {"", "", "-", "+", "--"};
  s += signs[rng.below(5)];
  const std::uint32_t n = rng.below(24);
  for (std::uint32_t i = 0; i < n; ++i) {
    // Mostly digits of the base, sometimes any digit or letter, which may end the number.
    const std::uint32_t limit = rng.below(6) == 0 ? 62 : static_cast<std::uint32_t>(base);
    s.push_back(digits[rng.below(limit)]);
  }
  if (rng.below(3) == 0) s += "x!";
  // The C library reads a "0x" prefix in base 16; this family does not.
  if (base == 16) {
    // Overwriting the letter keeps the length and leaves a valid hex digit. A lone zero followed
    // by the tail is covered too: "0x!" becomes "01!".
    for (std::size_t i = 0; i + 1 < s.size(); ++i)
      if (s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) s[i + 1] = '1';
  }
  return s;
}

template <class T>
struct outcome {
  T value;
  int error;
  std::size_t end;
};

// Skips the same six white-space characters the generator can emit and looks at one character
// after them. It says true for "--5" as well, but the caller asks only after a conversion
// succeeded, which rules such text out.
bool leading_minus(const std::string &s) {
  std::size_t i = 0;
  while (i < s.size() && std::strchr(" \t\n\v\f\r", s[i]) != nullptr) ++i;
  return i < s.size() && s[i] == '-';
}

// The library's signed and unsigned results are taken first and serve as the reference for four
// handlers. The 32-bit variants have no direct counterpart there, so their expected results are
// derived from the 64-bit ones.
TEST(Numbers, StrntoFamilyAgreesWithTheCLibrary) {
  random_source rng(4711);
  for (int i = 0; i < 20000; ++i) {
    // Gives bases 2 to 36, the full range of explicit bases that strtoll accepts.
    const int base = 2 + static_cast<int>(rng.below(35));
    const std::string text = random_integer_text(rng, base);
    const char *p = text.c_str();
    char *c_end = nullptr;
    // strtoll leaves errno alone on success, so it must be cleared first. It is cleared again
    // before strtoull, because a number such as 2^63 is out of range for the signed call and fits
    // the unsigned one.
    errno = 0;
    const long long c_ll = std::strtoll(p, &c_end, base);
    const int c_ll_errno = errno;
    // Saved as an offset at once, since the strtoull call below overwrites c_end. Both functions
    // accept the same syntax, so this one position is the expected end for the whole family.
    const std::size_t c_ll_end = static_cast<std::size_t>(c_end - p);
    errno = 0;
    const unsigned long long c_ull = std::strtoull(p, &c_end, base);
    const int c_ull_errno = errno;
    // With nothing to convert, strtoll sets the end to the very start of the text, even when white
    // space came first. Offset 0 therefore means that no number was found.
    const bool converted = c_ll_end != 0;

    char *end = nullptr;
    // Starts at a value that matches none of the expected codes, so a handler that forgets to
    // write its error is caught.
    int error = -1;
    const long long got_ll = cs()->charset_ops->strntoll(cs(), p, text.size(), base, &end, &error);
    // The C library shows this case only through the end pointer, while the handler must also
    // report EDOM. The remaining comparisons need a number, so the loop moves on.
    if (!converted) {
      ASSERT_EQ(error, EDOM) << text;
      ASSERT_EQ(got_ll, 0);
      ASSERT_EQ(end, p);
      continue;
    }
    ASSERT_EQ(static_cast<std::size_t>(end - p), c_ll_end) << text << " base " << base;
    ASSERT_EQ(got_ll, c_ll) << text << " base " << base;
    ASSERT_EQ(error, c_ll_errno == ERANGE ? ERANGE : 0) << text;
    // strntoull
    const unsigned long long got_ull = ko_strntoull_8bit(cs(), p, text.size(), base, &end, &error);
    ASSERT_EQ(got_ull, c_ull) << text << " base " << base;
    ASSERT_EQ(error, c_ull_errno == ERANGE ? ERANGE : 0) << text;
    // strntol: the same number held to 32 bits
    const long got_l = ko_strntol_8bit(cs(), p, text.size(), base, &end, &error);
    long want_l = 0;
    int want_error = 0;
    // The 64-bit result decides whether 32 bits are enough, and the sign in the text picks the
    // limit. For "-3000000000" c_ll is below INT32_MIN, so INT32_MIN with ERANGE is expected.
    if (c_ll_errno == ERANGE || c_ll > INT32_MAX || c_ll < INT32_MIN) {
      want_error = ERANGE;
      want_l = leading_minus(text) ? INT32_MIN : INT32_MAX;
    } else {
      want_l = static_cast<long>(c_ll);
    }
    ASSERT_EQ(got_l, want_l) << text << " base " << base;
    ASSERT_EQ(error, want_error) << text;
    ASSERT_EQ(static_cast<std::size_t>(end - p), c_ll_end);
    // strntoul: a 32-bit magnitude, negated in the machine word
    const unsigned long got_ul = ko_strntoul_8bit(cs(), p, text.size(), base, &end, &error);
    const bool negative = leading_minus(text);
    // strtoull returns "-5" as 2^64 - 5, and subtracting that from 0 gives back 5. After an
    // overflow it returns 2^64 - 1, which a minus sign would turn into magnitude 1, so the
    // condition below has to look at ERANGE as well.
    const unsigned long long magnitude = negative ? 0ULL - c_ull : c_ull;
    if (c_ull_errno == ERANGE || magnitude > 0xFFFFFFFFULL) {
      ASSERT_EQ(error, ERANGE) << text;
      ASSERT_EQ(got_ul, 0xFFFFFFFFUL) << text;
    } else {
      ASSERT_EQ(error, 0) << text;
      ASSERT_EQ(got_ul, negative ? 0UL - static_cast<unsigned long>(magnitude)
                                 : static_cast<unsigned long>(magnitude))
          << text;
    }
  }
}

TEST(Numbers, StrntolRows) {
  struct row {
    const char *text;
    int base;
    long value;
    int error;
    std::size_t end;
  };
  // The end column is an offset from the start of the text, white space included: two blanks and
  // eleven characters give 13. Rows with EDOM end at 0, even when blanks or a sign could have been
  // skipped.
  const row rows[] = {
      {"  -2147483648", 10, -2147483647L - 1, 0, 13},
      {"2147483648", 10, 2147483647L, ERANGE, 10},
      {"12abc", 10, 12, 0, 2},
      {"xyz", 10, 0, EDOM, 0},
      {"ff", 16, 255, 0, 2},
      {"", 10, 0, EDOM, 0},
      {"   ", 10, 0, EDOM, 0},
      {"-", 10, 0, EDOM, 0},
  };
  for (const row &r : rows) {
    char *end = nullptr;
    int error = -1;
    EXPECT_EQ(ko_strntol_8bit(cs(), r.text, std::strlen(r.text), r.base, &end, &error), r.value)
        << r.text;
    EXPECT_EQ(error, r.error) << r.text;
    EXPECT_EQ(static_cast<std::size_t>(end - r.text), r.end) << r.text;
  }
  char *end = nullptr;
  int error = 0;
  EXPECT_EQ(ko_strntoul_8bit(cs(), "4294967296", 10, 10, &end, &error), 4294967295UL);
  EXPECT_EQ(error, ERANGE);
  // A minus sign is no range error here: magnitude 1 fits 32 bits and is then negated in the full
  // machine word, which sets all its bits.
  EXPECT_EQ(ko_strntoul_8bit(cs(), "-1", 2, 10, &end, &error), ~0UL);
  EXPECT_EQ(error, 0);
  // The length bounds the text: digits after it are not read.
  EXPECT_EQ(ko_strntol_8bit(cs(), "12345", 3, 10, &end, &error), 123);
}

// Exact value of a decimal text of at most 19 significant digits, rounded half away from zero,
// and the errors of the rounding parser.
struct rounded {
  // Signed results are held as their two's complement bits, so one type serves both modes; -2 is
  // stored as 2^64 - 2.
  unsigned long long value;
  int error;
};

// The number is mantissa times 10^shift. The magnitude is scaled and rounded first, and only then
// are sign and range applied. The mantissa must fit 64 bits, because a shift of 0 reaches the
// final cast without an overflow check.
rounded reference_round(bool negative, unsigned __int128 mantissa, int shift, bool unsigned_flag) {
  unsigned __int128 v = mantissa;
  bool overflow = false;
  if (shift >= 0) {
    // Checking after each step keeps v below 2^64 before it is multiplied, so the product cannot
    // wrap in 128 bits. A zero mantissa leaves at once and stays 0 for any exponent.
    for (int i = 0; i < shift && v != 0; ++i) {
      v *= 10;
      if (v > 0xFFFFFFFFFFFFFFFFULL) {
        overflow = true;
        break;
      }
    }
  } else if (-shift >= 20) {
    // A mantissa below 10^19 divided by 10^20 or more is under 0.1 and rounds to 0. Leaving here
    // also avoids a divisor that 128 bits cannot hold: exponent -25 with 19 fraction digits would
    // need 10^44.
    v = 0;
    // The parser gives 0 without error for a shift this large, whatever the sign.
    return {0, 0};
  } else {
    unsigned __int128 d = 1;
    for (int i = 0; i < -shift; ++i) d *= 10;
    const unsigned __int128 r = v % d;
    v /= d;
    // A half goes up in magnitude, which is away from zero once the sign is applied. For 1.5, v is
    // 15 and d is 10, so r is 5, 2 * 5 reaches 10 and the result is 2.
    if (2 * r >= d) ++v;
  }
  const unsigned long long max = ~0ULL;
  if (overflow) {
    if (unsigned_flag) return {max, ERANGE};
    return {negative ? 1ULL << 63 : (1ULL << 63) - 1, ERANGE};
  }
  const auto u = static_cast<unsigned long long>(v);
  if (unsigned_flag) {
    // The test comes after rounding, so "-0.4" gives 0 without error while "-5" gives 0 with
    // ERANGE.
    if (negative && u != 0) return {0, ERANGE};
    return {u, 0};
  }
  if (negative) {
    // The negative side holds one value more: magnitude 2^63 is valid here and out of range below.
    if (u > (1ULL << 63)) return {1ULL << 63, ERANGE};
    return {0ULL - u, 0};
  }
  if (u > (1ULL << 63) - 1) return {(1ULL << 63) - 1, ERANGE};
  return {u, 0};
}

TEST(Numbers, RoundingParserAgainstExactArithmetic) {
  random_source rng(99);
  for (int i = 0; i < 20000; ++i) {
    const bool negative = rng.below(3) == 0;
    std::string text = rng.below(4) == 0 ? " " : "";
    text += negative ? "-" : (rng.below(4) == 0 ? "+" : "");
    const std::uint32_t int_digits = rng.below(12);
    // Together with the integer part this makes at most 19 digits, which keeps the mantissa below
    // 10^19 and within 64 bits, as the reference requires.
    const std::uint32_t frac_digits = rng.below(20 - int_digits);
    unsigned __int128 mantissa = 0;
    for (std::uint32_t d = 0; d < int_digits + frac_digits; ++d) {
      const std::uint32_t digit = rng.below(10);
      // The point is written just before the first fraction digit, so a number without a fraction
      // has none, and zero integer digits give a form like ".5".
      if (d == int_digits) text += ".";
      text.push_back(static_cast<char>('0' + digit));
      mantissa = mantissa * 10 + digit;
    }
    if (int_digits + frac_digits == 0) text += "0";
    int exponent = 0;
    if (rng.below(2) == 0) {
      exponent = static_cast<int>(rng.below(50)) - 25;
      text += rng.below(2) == 0 ? "e" : "E";
      text += exponent < 0 ? "-" : (rng.below(2) == 0 ? "+" : "");
      text += std::to_string(exponent < 0 ? -exponent : exponent);
    }
    // Taken before the tail is added: the parser must stop in front of "z9" and not at the end of
    // the buffer.
    const std::size_t number_length = text.size();
    if (rng.below(4) == 0) text += "z9";
    const bool unsigned_flag = rng.below(2) == 0;
    // Each fraction digit lowers the power of ten by one. "1.25e1" has mantissa 125 and shift 1 -
    // 2 = -1, which is 12.5 and rounds to 13.
    const rounded want = reference_round(negative, mantissa,
                                         exponent - static_cast<int>(frac_digits), unsigned_flag);
    char *end = nullptr;
    int error = -1;
    const unsigned long long got =
        ko_strntoull10rnd_8bit(cs(), text.data(), text.size(), unsigned_flag, &end, &error);
    ASSERT_EQ(got, want.value) << text << (unsigned_flag ? " unsigned" : " signed");
    ASSERT_EQ(error, want.error) << text;
    ASSERT_EQ(static_cast<std::size_t>(end - text.data()), number_length) << text;
  }
}

TEST(Numbers, RoundingParserRows) {
  struct row {
    const char *text;
    int unsigned_flag;
    unsigned long long value;
    int error;
  };
  const unsigned long long max = ~0ULL;
  // These rows reach 20 digits, one more than the random texts. 18446744073709551614.5 rounds up
  // to exactly the unsigned maximum and is no error. In the last row twice the remainder no longer
  // fits 64 bits, so the half test must not simply double it there.
  const row rows[] = {
      {"1.5", 0, 2, 0},
      {"-1.5", 0, static_cast<unsigned long long>(-2LL), 0},
      {"2.4999", 0, 2, 0},
      {"1e3", 0, 1000, 0},
      {"1e-30", 0, 0, 0},
      {"1e21", 0, (1ULL << 63) - 1, ERANGE},
      {"-5", 1, 0, ERANGE},
      {"18446744073709551615", 1, max, 0},
      {"18446744073709551616", 1, max, ERANGE},
      {"18446744073709551614.5", 1, max, 0},
      {"9223372036854775808", 0, (1ULL << 63) - 1, ERANGE},
      {"-9223372036854775808", 0, 1ULL << 63, 0},
      {"1.5.3", 0, 2, 0},  // the second point ends the number
      {"12e", 0, 12, 0},
      {"", 0, 0, EDOM},
      {"-", 0, 0, EDOM},
      {" .", 0, 0, EDOM},
      {"0e99999999999", 0, 0, 0},
      {"9353789289691320799e-19", 0, 1, 0},  // 0.935...: the remainder is above 2^63
  };
  for (const row &r : rows) {
    char *end = nullptr;
    int error = -1;
    EXPECT_EQ(
        ko_strntoull10rnd_8bit(cs(), r.text, std::strlen(r.text), r.unsigned_flag, &end, &error),
        r.value)
        << r.text;
    EXPECT_EQ(error, r.error) << r.text;
  }
}

TEST(Numbers, WritersScannersAndDoubles) {
  char out[32];
  // The length cuts the output: "-12345" in 3 bytes leaves "-12", and the return value counts the
  // bytes written.
  EXPECT_EQ(ko_long10_to_str_8bit(cs(), out, 3, -10, -12345), 3u);
  EXPECT_EQ(std::string(out, 3), "-12");
  EXPECT_EQ(ko_long10_to_str_8bit(cs(), out, 0, -10, -5), 0u);
  // LLONG_MIN has no positive counterpart in its own type, so negating it as a signed value would
  // overflow. The 20 bytes are the sign and 19 digits.
  EXPECT_EQ(ko_longlong10_to_str_8bit(cs(), out, 32, -10, LLONG_MIN), 20u);
  EXPECT_EQ(std::string(out, 20), "-9223372036854775808");
  EXPECT_EQ(ko_longlong10_to_str_8bit(cs(), out, 32, 10, 0), 1u);
  EXPECT_EQ(out[0], '0');
  const std::string zeroes = ".000x";
  const std::string one = "1.0";
  const std::string spaces = " \t\nx";
  // Returns how many leading bytes belong to the kind. For ".000x" the zero scan counts the point
  // and three zeroes, while "1.0" stops at its first byte.
  auto scan = [](const std::string &s, int kind) {
    return ko_scan_8bit(cs(), s.data(), s.data() + s.size(), kind);
  };
  EXPECT_EQ(scan(zeroes, cs_scan_zeroes), 4u);
  EXPECT_EQ(scan(one, cs_scan_zeroes), 0u);
  EXPECT_EQ(scan(spaces, cs_scan_space), 3u);
  EXPECT_EQ(scan("", cs_scan_zeroes), 0u);
  EXPECT_EQ(scan(spaces, 7), 0u);
  EXPECT_EQ(ko_snprintf_8bit(cs(), out, sizeof out, "%s=%d", "n", 42), 4u);
  EXPECT_STREQ(out, "n=42");
  ko_fill_8bit(cs(), out, 3, 'z');
  EXPECT_EQ(std::string(out, 3), "zzz");
  char number[] = "12.5e1xyz";
  char *end = nullptr;
  int error = -1;
  EXPECT_DOUBLE_EQ(ko_strntod_8bit(cs(), number, std::strlen(number), &end, &error), 125.0);
  EXPECT_EQ(end, number + 6);
  EXPECT_EQ(error, 0);
  // With length 2 the parser may see only "12", although the buffer goes on with a point and more
  // digits.
  EXPECT_DOUBLE_EQ(ko_strntod_8bit(cs(), number, 2, &end, &error), 12.0);
  EXPECT_EQ(end, number + 2);
}

}  // namespace
