// String copies and the number routines at their limits: radix bounds, the most negative values,
// overflow thresholds of ko_strtoll10 and ko_strtod, and where each parser leaves its end pointer.
#include <gtest/gtest.h>

#include <cerrno>
#include <cfloat>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "kosys/strings.h"

namespace {

// The copy functions return the end of what they wrote, so calls can be chained without measuring
// the text again. The '#' fill between calls exposes bytes that were written or left alone.
TEST(Copies, EndPointersAndBounds) {
  char buffer[32];
  std::memset(buffer, '#', sizeof buffer);
  // With a length of 3, strmake writes up to four bytes, since the terminator comes on top. The
  // destination must have room for length + 1.
  char *end = strmake(buffer, "abcdef", 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(end, buffer + 3);

  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(strnmov(buffer, "ab", 5), buffer + 2);
  EXPECT_STREQ(buffer, "ab");
  std::memset(buffer, '#', sizeof buffer);
  EXPECT_EQ(strnmov(buffer, "abcdef", 3), buffer + 3);
  EXPECT_EQ(buffer[3], '#');  // not terminated

  // The list of strings has to end with a null pointer, because a variadic function cannot tell
  // how many were passed.
  EXPECT_EQ(strxmov(buffer, "db", ".", "t1", nullptr), buffer + 5);
  EXPECT_STREQ(buffer, "db.t1");
  std::memset(buffer, '#', sizeof buffer);
  // The limit of 4 counts characters without the terminator, so the destination needs five bytes.
  // "ef" is dropped without an error.
  EXPECT_EQ(strxnmov(buffer, 4, "ab", "cd", "ef", nullptr), buffer + 4);
  EXPECT_STREQ(buffer, "abcd");  // the terminator is byte n + 1

  char overlap[16] = "xxabc";
  // The destination starts two bytes below the source in the same array, an overlap for which
  // strcpy has undefined behaviour.
  EXPECT_EQ(strmov_overlapp(overlap, overlap + 2), overlap + 3);
  EXPECT_STREQ(overlap, "abc");

  EXPECT_EQ(*strend("abc"), '\0');
  const char *text = "key=value";
  EXPECT_EQ(strcend(text, '='), text + 3);
  // A character that does not occur gives the position of the terminator, here offset 9, and not
  // null. Callers have to test the character found there.
  EXPECT_EQ(strcend(text, '#'), text + 9);
  EXPECT_EQ(is_prefix("korvodump", "korvo"), 1);
  EXPECT_EQ(is_prefix("korvo", "korvodump"), 0);
  EXPECT_EQ(is_prefix("x", ""), 1);
}

TEST(Copies, BchangeMovesTheRestBothWays) {
  unsigned char buffer[16] = "abcXYZ";
  // The arguments are the destination, the length to replace, the new bytes, their count and the
  // total length in use. Replacing 3 bytes by 5 moves the 6 - 3 = 3 bytes of "XYZ" up by two, for
  // a new total of 8. The next call replaces 5 by 1 and moves them down by four. No terminator is
  // maintained, hence the explicit lengths in the comparisons.
  bchange(buffer, 3, reinterpret_cast<const unsigned char *>("12345"), 5, 6);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 8), "12345XYZ");
  bchange(buffer, 5, reinterpret_cast<const unsigned char *>("q"), 1, 8);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(buffer), 4), "qXYZ");

  unsigned char bytes[6] = {1, 2, 3, 4, 0, 0};
  // Both pointers stand one past the end of their ranges: bytes 0 to 3 go to 2 to 5. Copying has
  // to start at the top, or bytes 2 and 3 would be overwritten before they were read.
  bmove_upp(bytes + 6, bytes + 4, 4);  // overlapping move two places up
  EXPECT_EQ(bytes[2], 1);
  EXPECT_EQ(bytes[5], 4);
}

// A negative radix treats the value as signed and a positive one as unsigned, so -1 becomes "-1"
// in radix -10 but sixteen f digits in radix 16. LONG_MIN is the hard case, because its magnitude
// does not fit in a long.
TEST(IntegerToText, RadixSignAndCase) {
  // The longest result is LONG_MIN in radix -2: a sign, 64 digits and the terminator, 66 bytes.
  char buffer[80];
  struct {
    long value;
    int radix;
    int upper;
    const char *expected;
  } cases[] = {
      {255, 16, 0, "ff"},
      {-255, -16, 1, "-FF"},
      {-1, 16, 0, "ffffffffffffffff"},
      {0, 10, 0, "0"},
      {35, 36, 1, "Z"},
      {5, 2, 0, "101"},
      {LONG_MIN, -10, 0, "-9223372036854775808"},
      {LONG_MIN, -2, 0, "-1000000000000000000000000000000000000000000000000000000000000000"},
  };
  for (const auto &c : cases) {
    char *end = int2str(c.value, buffer, c.radix, c.upper);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(buffer, c.expected) << c.value << " radix " << c.radix;
    EXPECT_EQ(end, buffer + std::strlen(c.expected));
  }
  // The magnitude of the radix has to be from 2 to 36; other values give null.
  for (int radix : {1, 37, -1, -37, 0}) EXPECT_EQ(int2str(1, buffer, radix, 0), nullptr) << radix;

  // The comma operator runs the conversion first and then hands the buffer to the comparison.
  // llstr and ullstr below return the start of the buffer themselves, unlike int2str, which
  // returns the end.
  EXPECT_STREQ((int10_to_str(-42, buffer, -10), buffer), "-42");
  EXPECT_STREQ((int10_to_str(-1, buffer, 10), buffer), "18446744073709551615");
  EXPECT_STREQ(llstr(LLONG_MIN, buffer), "-9223372036854775808");
  EXPECT_STREQ(ullstr(ULLONG_MAX, buffer), "18446744073709551615");
}

struct str2int_case {
  const char *text;
  int radix;
  long lower, upper;
  bool ok;
  long value;
  int error;
  std::size_t end;  // offset of the end pointer when ok
};

// Trailing text is not an error: "+7z" gives 7 and an end offset of 2. A number outside the given
// range sets ERANGE; missing digits or an unusable radix set EDOM.
TEST(Str2Int, RangesAndErrors) {
  const str2int_case cases[] = {
      {"  -12", 10, -100, 100, true, -12, 0, 5},
      {"200", 10, -100, 100, false, 0, ERANGE, 0},
      {"x", 10, -100, 100, false, 0, EDOM, 0},
      {"", 10, 0, 10, false, 0, EDOM, 0},
      {"000", 10, 0, 10, true, 0, 0, 3},
      {"+7z", 10, 0, 10, true, 7, 0, 2},
      {"ff", 16, 0, 1000, true, 255, 0, 2},
      {"FF", 16, 0, 1000, true, 255, 0, 2},
      {"022", 8, 0, INT_MAX, true, 18, 0, 3},
      {"-9223372036854775808", 10, LONG_MIN, LONG_MAX, true, LONG_MIN, 0, 20},
      {"9223372036854775808", 10, LONG_MIN, LONG_MAX, false, 0, ERANGE, 0},
      {"99999999999999999999", 10, LONG_MIN, LONG_MAX, false, 0, ERANGE, 0},
      {"\t\n 5", 10, 0, 9, true, 5, 0, 4},
      {"5", 1, 0, 9, false, 0, EDOM, 0},
  };
  for (const auto &c : cases) {
    // The odd starting values of `value` and errno show that both are written on each outcome: a
    // failure stores 0 in `value`, and a success resets errno to 0.
    long value = 99;
    errno = 12345;
    char *end = str2int(c.text, c.radix, c.lower, c.upper, &value);
    EXPECT_EQ(end != nullptr, c.ok) << c.text;
    EXPECT_EQ(errno, c.error) << c.text;
    EXPECT_EQ(value, c.value) << c.text;
    if (c.ok && end != nullptr) {
      EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.end) << c.text;
    }
  }
}

struct strtod_case {
  const char *text;
  double value;
  int error;
  std::size_t end;
};

// An exponent counts only when digits follow it, so "1e-x" is 1 and ends at offset 1. Too large a
// number gives DBL_MAX with its sign and a nonzero error, while "123e-400" becomes 0 without one.
// In both cases the end pointer is behind the whole number.
TEST(KoStrtod, ValuesEndsAndOverflow) {
  const strtod_case cases[] = {
      {"1.5e3", 1500.0, 0, 5},
      {"1e", 1.0, 0, 1},
      {"1e400", DBL_MAX, 84, 5},
      {"-1e400", -DBL_MAX, 84, 6},
      {".", 0.0, 0, 0},
      {"-", 0.0, 0, 0},
      {"  -2.25x", -2.25, 0, 7},
      {"0.000125", 0.000125, 0, 8},
      {"1e-5", 1e-5, 0, 4},
      {"1e+2", 100.0, 0, 4},
      {"1e-x", 1.0, 0, 1},
      {"007", 7.0, 0, 3},
      {"1.8e308", DBL_MAX, 84, 7},
      {"123e-400", 0.0, 0, 8},
      {"abc", 0.0, 0, 0},
  };
  for (const auto &c : cases) {
    // `end` works both ways: on entry it limits the text, on return it points at the first
    // character not used. It must therefore be set before each call.
    char *end = const_cast<char *>(c.text) + std::strlen(c.text);
    int error = -1;
    const double value = ko_strtod(c.text, &end, &error);
    EXPECT_DOUBLE_EQ(value, c.value) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.end) << c.text;
  }
  EXPECT_DOUBLE_EQ(ko_atof(" 42.5 rest"), 42.5);
}

TEST(KoStrtod, StopsAtTheGivenEnd) {
  const char text[] = "12345";
  char *end = const_cast<char *>(text) + 3;
  int error;
  EXPECT_EQ(ko_strtod(text, &end, &error), 123.0);
  EXPECT_EQ(end, text + 3);
  // A point or an "e" as the last character before the end is not part of the number.
  const char point[] = "7.5";
  // The limit leaves "7." visible. The point has no digit behind it within the limit, so the end
  // pointer stays in front of it.
  end = const_cast<char *>(point) + 2;
  EXPECT_EQ(ko_strtod(point, &end, &error), 7.0);
  EXPECT_EQ(end, point + 1);
}

// Entry n must equal 10 to the power n exactly, so the comparison has no tolerance. 308 is the
// largest power of ten that a double can hold.
TEST(KoStrtod, PowersOfTenAreTheCorrectlyRoundedLiterals) {
  for (int n = 0; n <= 308; ++n) {
    const std::string literal = "1e" + std::to_string(n);
    ASSERT_EQ(log_10[static_cast<std::size_t>(n)], std::strtod(literal.c_str(), nullptr)) << n;
  }
}

struct strtoll10_case {
  const char *text;
  long long value;
  int error;
  std::size_t end;
};

// Error -1 is not a failure: it marks an accepted number with a minus sign, even "-0". Positive
// results use the full unsigned range, so 18446744073709551615 comes back as a long long with all
// bits set and has to be read as unsigned. Leading zeros do not count towards the 20-digit limit,
// but a 21st significant digit is left unread and gives an error.
TEST(KoStrtoll10, LimitsAndErrors) {
  const strtoll10_case cases[] = {
      {"18446744073709551615", static_cast<long long>(~0ULL), 0, 20},
      {"18446744073709551616", static_cast<long long>(~0ULL), 34, 20},
      {"18446744079999999900", static_cast<long long>(~0ULL), 34, 20},
      {"-9223372036854775808", LLONG_MIN, -1, 20},
      {"-9223372036854775809", LLONG_MIN, 34, 20},
      {"9223372036854775807", LLONG_MAX, 0, 19},
      {"123456789012345678901", static_cast<long long>(~0ULL), 34, 20},
      {"   ", 0, 33, 0},
      {"", 0, 33, 0},
      {"-", 0, 33, 0},
      {"x1", 0, 33, 0},
      {" \t+42 tail", 42, 0, 5},
      {"-0", 0, -1, 2},
      {"000000000000000000000000001", 1, 0, 27},
      {"1234567890", 1234567890, 0, 10},
      {"12345678901234567", 12345678901234567LL, 0, 17},
  };
  for (const auto &c : cases) {
    // As with ko_strtod, the end pointer is the limit on entry and the stopping place on return.
    char *end = const_cast<char *>(c.text) + std::strlen(c.text);
    int error = 99;
    EXPECT_EQ(ko_strtoll10(c.text, &end, &error), c.value) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
    EXPECT_EQ(static_cast<std::size_t>(end - c.text), c.end) << c.text;
    // Without an end pointer the text is zero-terminated and the result the same.
    int error2 = 99;
    EXPECT_EQ(ko_strtoll10(c.text, nullptr, &error2), c.value) << c.text;
    EXPECT_EQ(error2, c.error) << c.text;
  }
}

TEST(KoQsort, SortsByTheComparison) {
  std::vector<int> values = {5, -1, 3, 3, 0, 42, -7};
  ko_qsort(values.data(), values.size(), sizeof(int), [](const void *a, const void *b) {
    const int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    // Yields -1, 0 or 1 without subtracting the values, which could overflow for ints far apart.
    return (x > y) - (x < y);
  });
  EXPECT_EQ(values, (std::vector<int>{-7, -1, 0, 3, 3, 5, 42}));
}

TEST(Latin1, WhiteSpaceClass) {
  for (int c = 0; c < 256; ++c) {
    // Expects the space and the five codes from tab to carriage return. Going through all 256
    // values also shows that the Latin-1 no-break space, 0xA0, does not count as white space.
    const bool expected = c == ' ' || (c >= '\t' && c <= '\r');
    EXPECT_EQ(ko_latin1_isspace(static_cast<unsigned char>(c)), expected) << c;
  }
}

}  // namespace
