// ucs2 and filename: exhaustive round trips over the BMP, the structure and case operations of
// ucs2 with their edges, its collations and LIKE support in two-byte units, its number
// conversions (including the ones that used to cut long numbers or drop conversions), and the
// filename encoding's pinned rows, uniqueness and hexadecimal forms.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <set>
#include <string>

#include "charset/handlers.h"
#include "test_support.h"

namespace {

using cstest::bytes;
using cstest::in_set;
using cstest::sign;
using cstest::u;

const charset_desc *ucs2() {
  return &ko_charset_ucs2_general_ci;
}

// The bytes come out high byte first, so units("ab") is 00 61 00 62. Cases that need an odd byte
// or an exact unit append raw bytes to this result.
bytes units(const char *utf8) {
  return in_set(ucs2(), utf8);
}

TEST(Ucs2Convert, WholeBmpRoundTripsHighByteFirst) {
  const charset_desc *cs = ucs2();
  // The loop needs ko_wc_t to be wider than 16 bits, or wc would wrap at 0xFFFF and never end. The
  // surrogate range is included and round-trips like any other value.
  for (ko_wc_t wc = 0; wc <= 0xFFFF; ++wc) {
    unsigned char buffer[2];
    ASSERT_EQ(ko_uni_ucs2(cs, wc, buffer, buffer + 2), 2);
    ASSERT_EQ(buffer[0], wc >> 8);
    ASSERT_EQ(buffer[1], wc & 0xFF);
    ko_wc_t back = 0;
    ASSERT_EQ(ko_ucs2_uni(cs, &back, buffer, buffer + 2), 2);
    ASSERT_EQ(back, wc);
  }
  // Both directions need a whole unit. With one byte of input or of room they report the two-byte
  // shortage instead of touching half a character.
  unsigned char one[1] = {0x41};
  ko_wc_t wc = 0;
  EXPECT_EQ(ko_ucs2_uni(cs, &wc, one, one + 1), cs_result_too_small2);
  EXPECT_EQ(ko_uni_ucs2(cs, 0x41, one, one + 1), cs_result_too_small2);
  unsigned char two[2];
  // There is room for two bytes here, so the result comes from the value itself: code points above
  // 0xFFFF are refused, not split into a surrogate pair.
  EXPECT_EQ(ko_uni_ucs2(cs, 0x10000, two, two + 2), cs_result_illegal);
}

TEST(Ucs2Structure, CountsPositionsAndPadding) {
  const charset_desc *cs = ucs2();
  const charset_handler *ops = cs->charset_ops;
  const bytes text = units("ab\xC3\xA9") + "x";  // three units and an odd byte
  const char *s = text.data();
  const char *e = s + text.size();
  EXPECT_EQ(ops->ismbchar(cs, s, e), 2u);
  // Only the odd byte is left at e - 1, and half a unit does not count as a character.
  EXPECT_EQ(ops->ismbchar(cs, e - 1, e), 0u);
  EXPECT_EQ(ops->mbcharlen(cs, 0x41), 2u);
  EXPECT_EQ(ops->numchars(cs, s, e), 3u);
  EXPECT_EQ(ops->charpos(cs, s, e, 2), 4u);
  // A position past the last character gives the length plus 2, here 7 + 2 = 9. That is larger
  // than any real offset, so a caller can tell it from a hit.
  EXPECT_EQ(ops->charpos(cs, s, e, 9), text.size() + 2);
  // The preset 7 proves that the call writes the error itself. The odd byte is left out of the 6
  // well-formed bytes without being reported as an error.
  int error = 7;
  EXPECT_EQ(ops->well_formed_len(cs, s, e, 99, &error), 6u);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(ops->well_formed_len(cs, s, e, 2, &error), 4u);
  const bytes padded = units("a  ");
  EXPECT_EQ(ops->lengthsp(cs, padded.data(), padded.size()), 2u);
  // The low byte equals that of a space, so trimming by single bytes would wrongly shorten this
  // text.
  const bytes not_space = bytes("\x01\x20", 2);  // U+0120 is no space
  EXPECT_EQ(ops->lengthsp(cs, not_space.data(), 2), 2u);
  // Five bytes hold two whole units. The odd last byte must keep its '?', which shows that fill
  // writes complete units only.
  char fill[5] = {'?', '?', '?', '?', '?'};
  ops->fill(cs, fill, 5, 'z');
  EXPECT_EQ(bytes(fill, 5), bytes("\0z\0z?", 5));
  EXPECT_EQ(ops->numcells(cs, s, s + 6), 3u);
  int classes = 0;
  EXPECT_EQ(ops->ctype(cs, &classes, u(text), u(text) + 2), 2);
  EXPECT_NE(classes & cs_class_lower, 0);
}

TEST(Ucs2Case, UnitsConvertAndTerminatedTextIsLeftAlone) {
  const charset_desc *cs = ucs2();
  bytes text = units("a\xC3\xA9\xD0\xB0Z");
  // Upper case goes to a separate buffer first, so text is still unchanged when casedn converts it
  // in place. Each character stays one unit, so both calls return the source length of 8 bytes.
  std::vector<char> out(text.size());
  EXPECT_EQ(cs->charset_ops->caseup(cs, text.data(), text.size(), out.data(), out.size()),
            text.size());
  EXPECT_EQ(bytes(out.data(), out.size()), units("A\xC3\x89\xD0\x90Z"));
  EXPECT_EQ(cs->charset_ops->casedn(cs, text.data(), text.size(), text.data(), text.size()),
            text.size());
  EXPECT_EQ(text, units("a\xC3\xA9\xD0\xB0z"));
  // ASCII characters have a zero high byte in this set, so a NUL byte cannot mark the end of a
  // text. The routine for terminated strings therefore converts nothing and returns 0.
  char terminated[] = "abc";
  EXPECT_EQ(cs->charset_ops->caseup_str(cs, terminated), 0u);
  EXPECT_STREQ(terminated, "abc");
}

// Only the sign is kept, so the rows below pin the order and not the size of the difference.
int collate(const charset_desc *cs, const bytes &a, const bytes &b) {
  return sign(cs->collation_ops->strnncollsp(cs, u(a), a.size(), u(b), b.size()));
}

TEST(Ucs2Collations, PinnedOrders) {
  struct row {
    const char *collation;
    bytes a;
    bytes b;
    int expected;
    const char *why;
  };
  // The shorter side is compared as if it were continued with units 0x0020. Against "ab" plus a
  // tab, the pad 0x0020 meets 0x0009 and the result is 1. Against U+0100 the high byte has to
  // count: its low byte 0x00 alone would sort below the pad and turn -1 into 1. In the binary
  // collation e acute is 0x00E9 and f is 0x0066, so the first is greater.
  const row rows[] = {
      {"ucs2_general_ci", units("a"), units("A"), 0, "case is ignored"},
      {"ucs2_general_ci", units("\xC3\xA9"), units("E"), 0, "accents are ignored"},
      {"ucs2_general_ci", units("\xC3\x9F"), units("s"), 0, "sharp s weighs S"},
      {"ucs2_general_korvo500_ci", units("\xC3\x9F"), units("s"), 1, "sharp s weighs itself"},
      {"ucs2_general_ci", units("ab"), units("ab   "), 0, "trailing spaces are padding"},
      {"ucs2_general_ci", units("ab"), units("ab\t"), 1, "a tab sorts below the pad"},
      {"ucs2_general_ci", units("ab"), units("ab") + bytes("\x01\x00", 2), -1,
       "a unit with a high byte sorts above the pad"},
      {"ucs2_bin", units("A"), units("a"), -1, "code point order"},
      {"ucs2_bin", units("a "), units("a"), 0, "pad units are ignored"},
      {"ucs2_bin", units("\xC3\xA9"), units("f"), 1, "e acute after every ASCII letter"},
  };
  for (const row &r : rows) {
    const charset_desc *cs = cstest::by_name(r.collation);
    // collate dereferences the description, so an unknown collation name has to end the test here.
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(collate(cs, r.a, r.b), r.expected) << r.collation << ": " << r.why;
  }
  const charset_desc *cs = ucs2();
  // strnncoll: a trailing odd byte counts as a byte; the prefix flag.
  const bytes ab = units("ab");
  // The first two units are equal, so the fifth bytes, 'y' and 'x', decide. The joined strings are
  // temporaries that live until the end of the full expression, so they must be built inside the
  // call.
  EXPECT_GT(cs->collation_ops->strnncoll(cs, u(ab + "y"), 5, u(ab + "x"), 5, false), 0);
  // With the flag set, the comparison ends in equality once the second text is used up. It works
  // one way only: in the next line the first text is the shorter one and still sorts lower.
  EXPECT_EQ(cs->collation_ops->strnncoll(cs, u(units("abc")), 6, u(ab), 4, true), 0);
  EXPECT_LT(cs->collation_ops->strnncoll(cs, u(ab), 4, u(units("abc")), 6, true), 0);
  // Keys: weights high byte first, space units after, an odd last byte 0x00.
  unsigned char key[7];
  // E acute weighs as E, so the seven bytes are 00 45, then two space units 00 20 00 20, then the
  // single 00.
  cs->collation_ops->strnxfrm(cs, key, 7, u(units("\xC3\xA9")), 2);
  EXPECT_EQ(bytes(reinterpret_cast<char *>(key), 7), bytes("\0E\0 \0 \0", 7));
}

TEST(Ucs2Collations, StrcasecmpReadsEachStringWithinItsTerminator) {
  const charset_desc *cs = ucs2();
  // U+0410 and U+0430 (Cyrillic A) compare equal; a longer string is greater.
  EXPECT_EQ(cs->collation_ops->strcasecmp(cs, "\x04\x10", "\x04\x30"), 0);
  // Terminated ucs2 text works here only because neither byte of these units is zero. A unit such
  // as 0x0041 would end the string at its first byte.
  const std::string shorter("\x04\x10");
  EXPECT_LT(cs->collation_ops->strcasecmp(cs, shorter.c_str(), "\x04\x30\x04\x31"), 0);
  EXPECT_GT(cs->collation_ops->strcasecmp(cs, "\x04\x31\x04\x31", shorter.c_str()), 0);
}

TEST(Ucs2Like, WildcardsAreUnits) {
  const charset_desc *cs = ucs2();
  // The result is 0 for a match and 1 in the mismatches below, so it reads the opposite way from a
  // boolean.
  auto match = [&](const bytes &text, const bytes &pattern) {
    return cs->collation_ops->wildcmp(cs, text.data(), text.data() + text.size(), pattern.data(),
                                      pattern.data() + pattern.size(), '\\', '_', '%');
  };
  EXPECT_EQ(match(units("abc"), units("a%")), 0);
  EXPECT_EQ(match(units("abc"), units("A_C")), 0);
  EXPECT_EQ(match(units("abc"), units("a\\%")), 1);
  EXPECT_EQ(match(units("a%"), units("a\\%")), 0);
  // U+2500 holds the byte of "%" but is a character of its own.
  EXPECT_EQ(match(units("\xE2\x94\x80"), bytes("\x25\x00", 2)), 0);
  EXPECT_EQ(match(units("x"), bytes("\x25\x00", 2)), 1);
  EXPECT_EQ(match(units(""), units("")), 0);
  EXPECT_EQ(match(units("a"), units("")), 1);

  char lo[7];
  char hi[7];
  std::size_t lo_len = 0;
  std::size_t hi_len = 0;
  // Seven bytes hold three units and one odd byte. "a" is fixed, while "_" and the fill for "%"
  // become 0x0000 in the lower bound and 0xFFFF in the upper. The odd byte is zero in both.
  const bytes pattern = units("a_%");
  cs->collation_ops->like_range(cs, pattern.data(), pattern.size(), '\\', '_', '%', 7, lo, hi,
                                &lo_len, &hi_len);
  EXPECT_EQ(bytes(lo, 7), bytes("\0a\0\0\0\0\0", 7));
  EXPECT_EQ(bytes(hi, 7), bytes("\0a\xFF\xFF\xFF\xFF\0", 7));
  EXPECT_EQ(lo_len, 7u);
  // Without a wildcard the rest of the bound is filled with a space unit, and the reported length
  // of 4 covers the pattern alone, not that filling.
  const bytes exact = units("ab");
  cs->collation_ops->like_range(cs, exact.data(), exact.size(), '\\', '_', '%', 6, lo, hi, &lo_len,
                                &hi_len);
  EXPECT_EQ(bytes(lo, 6), bytes("\0a\0b\0 ", 6));
  EXPECT_EQ(lo_len, 4u);
  // The UCA lower bound of "%" is the lowest sorting character, not an ignorable U+0000.
  const charset_desc *uca = cstest::by_name("ucs2_unicode_ci");
  const bytes many = units("a%");
  uca->collation_ops->like_range(uca, many.data(), many.size(), '\\', '_', '%', 6, lo, hi, &lo_len,
                                 &hi_len);
  EXPECT_EQ(bytes(lo, 6), bytes("\0a\0\t\0\t", 6));
}

TEST(Ucs2Numbers, IntegersInUnits) {
  const charset_desc *cs = ucs2();
  const charset_handler *ops = cs->charset_ops;
  char *end = nullptr;
  int error = -1;
  // Each minus sign flips the result and spaces may stand between the signs, so two of them give
  // plus 5.
  const bytes signs = units("- - 5");
  EXPECT_EQ(ops->strntol(cs, signs.data(), signs.size(), 10, &end, &error), 5);
  EXPECT_EQ(error, 0);
  const bytes stopped = units("12x");
  EXPECT_EQ(ops->strntoll(cs, stopped.data(), stopped.size(), 10, &end, &error), 12);
  EXPECT_EQ(end, stopped.data() + 6) << "the end lies after the character that stopped it";
  const bytes hex = units("ff");
  EXPECT_EQ(ops->strntoul(cs, hex.data(), hex.size(), 16, &end, &error), 255u);
  // The value is 2^32, one above the largest 32-bit number. The result is held at 4294967295 with
  // ERANGE, even where unsigned long has 64 bits.
  const bytes big = units("4294967296");
  EXPECT_EQ(ops->strntoul(cs, big.data(), big.size(), 10, &end, &error), 4294967295u);
  EXPECT_EQ(error, ERANGE);
  // A minus sign is accepted for an unsigned result: the value wraps to all ones and no error is
  // set.
  const bytes minus_one = units("-1");
  EXPECT_EQ(ops->strntoull(cs, minus_one.data(), minus_one.size(), 10, &end, &error), ~0ULL);
  EXPECT_EQ(error, 0);
  // No digit at all is no number.
  const bytes letters = units("xyz");
  EXPECT_EQ(ops->strntol(cs, letters.data(), letters.size(), 10, &end, &error), 0);
  EXPECT_EQ(error, EDOM);
  EXPECT_EQ(end, letters.data());
  const bytes blank = units("  ");
  EXPECT_EQ(ops->strntol(cs, blank.data(), blank.size(), 10, &end, &error), 0);
  EXPECT_EQ(error, EDOM);
}

TEST(Ucs2Numbers, DecimalFrontEndsReadTheWholeNumber) {
  const charset_desc *cs = ucs2();
  const charset_handler *ops = cs->charset_ops;
  char *end = nullptr;
  int error = -1;
  bytes one_half = units("1.5");
  EXPECT_EQ(ops->strntod(cs, one_half.data(), one_half.size(), &end, &error), 1.5);
  EXPECT_EQ(end, one_half.data() + 6);
  // The fraction is rounded, not cut off: 1.5 gives 2.
  EXPECT_EQ(ops->strntoull10rnd(cs, one_half.data(), one_half.size(), 0, &end, &error), 2u);
  // 300 leading zeros: a fixed 255-byte copy would end the number inside them.
  const bytes long_number = units((std::string(300, '0') + "7").c_str());
  EXPECT_EQ(ops->strntoull10rnd(cs, long_number.data(), long_number.size(), 1, &end, &error), 7u);
  EXPECT_EQ(error, 0);
  EXPECT_EQ(end, long_number.data() + long_number.size());
  // The digit 1 stands at the 301st decimal place, so the value is 1e-301 times 1e301, which is 1.
  // A copy cut anywhere before the exponent would give a value near or equal to zero.
  bytes long_double = units(("0." + std::string(300, '0') + "1e301").c_str());
  EXPECT_DOUBLE_EQ(ops->strntod(cs, long_double.data(), long_double.size(), &end, &error), 1.0);
  EXPECT_EQ(end, long_double.data() + long_double.size());
  // The low byte of U+0131 is the digit "1", so reading low bytes alone would yield 1231.
  const bytes ten = units("123") + bytes("\x01\x31", 2);  // a unit with a high byte ends it
  // strtoll10 takes no length. On entry end marks the end of the input, and on return it points
  // behind the last digit used, here 6 bytes in, so it must be set before each call.
  end = const_cast<char *>(ten.data() + ten.size());
  EXPECT_EQ(ops->strtoll10(cs, ten.data(), &end, &error), 123);
  EXPECT_EQ(end, ten.data() + 6);
}

TEST(Ucs2Numbers, WritersCutAtTheCapacityAndNeverDrop) {
  const charset_desc *cs = ucs2();
  const charset_handler *ops = cs->charset_ops;
  char out[64];
  // The capacity counts bytes: four of them hold two units, the sign and the first digit of
  // -12345.
  EXPECT_EQ(ops->long10_to_str(cs, out, 4, -10, -12345), 4u);
  EXPECT_EQ(bytes(out, 4), units("-1"));
  EXPECT_EQ(ops->longlong10_to_str(cs, out, 64, 10, 0), 2u);
  EXPECT_EQ(bytes(out, 2), units("0"));
  // A null string argument prints as "(null)", and the unknown conversion %q leaves just a percent
  // sign. The returned length leaves out the terminator, which is a single zero byte and not a
  // whole unit.
  std::size_t n = ops->snprintf(cs, out, sizeof out, "x=%d %s%q", -42, nullptr);
  EXPECT_EQ(bytes(out, n + 1), units("x=-42 (null)%") + bytes(1, '\0'));
  // Little room left: the number is cut, not dropped.
  n = ops->snprintf(cs, out, 9, "a%d", 12345);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(bytes(out, n + 1), units("a123") + bytes(1, '\0'));
  // The precision takes "ab" from the argument, which fills four bytes. With the terminator only
  // one of the six is left, too little for a padding unit or the "!".
  n = ops->snprintf(cs, out, 6, "%-5.2ls!", "abcdef");
  EXPECT_EQ(bytes(out, n + 1), units("ab") + bytes(1, '\0'));
  const bytes spaced = units("  1");
  EXPECT_EQ(ops->scan(cs, spaced.data(), spaced.data() + spaced.size(), cs_scan_space), 4u);
  EXPECT_EQ(ops->scan(cs, spaced.data(), spaced.data() + spaced.size(), cs_scan_zeroes), 0u);
}

// ---- filename

const charset_desc *filename() {
  return &ko_charset_filename;
}

// Five bytes fit the longest form, an "@" and four hexadecimal digits. A failed conversion is
// returned as an empty string, which the callers can tell from the one-byte form of U+0000.
bytes encode_filename(ko_wc_t wc) {
  unsigned char buffer[5];
  const int n = ko_wc_mb_filename(filename(), wc, buffer, buffer + 5);
  return n > 0 ? bytes(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(n)) : bytes();
}

TEST(Filename, WholeBmpRoundTripsAndNoTwoCodePointsShareAForm) {
  std::set<bytes> seen;
  for (ko_wc_t wc = 0; wc <= 0xFFFF; ++wc) {
    const bytes form = encode_filename(wc);
    ASSERT_FALSE(form.empty()) << std::hex << wc;
    for (char c : form) {
      const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                         (c >= 'a' && c <= 'z') || c == '_' || c == '@' || c == '\0';
      // Three-byte forms may use further printable characters besides letters and digits, so the
      // wider range is accepted for that length only.
      const bool coded = form.size() == 3 && c >= 0x30 && c < 0x7F;
      ASSERT_TRUE(plain || coded) << std::hex << wc;
    }
    ASSERT_TRUE(seen.insert(form).second) << "shared form for U+" << std::hex << wc;
    // The preset lies outside the loop's range, so a decoder that reports success without storing
    // a value is caught for every code point.
    ko_wc_t back = 0xFFFFFFFF;
    ASSERT_EQ(ko_mb_wc_filename(filename(), &back, u(form), u(form) + form.size()),
              static_cast<int>(form.size()));
    ASSERT_EQ(back, wc);
  }
}

// Decoding accepts more forms than encoding produces. U+00E9 is written as "@0p", yet "@00e9" and
// "@00E9" must read back as the same character.
TEST(Filename, EveryHexadecimalFormDecodesToItsCodePoint) {
  static const char lower[] = "0123456789abcdef";
  static const char upper[] = "0123456789ABCDEF";
  for (ko_wc_t wc = 0; wc <= 0xFFFF; ++wc) {
    for (const char *digits : {lower, upper}) {
      // Each digit is one group of four bits, highest first: 0x20AC gives 2, 0, a, c. The array
      // has no terminator, so its end is passed explicitly.
      const char form[5] = {'@', digits[wc >> 12], digits[(wc >> 8) & 15], digits[(wc >> 4) & 15],
                            digits[wc & 15]};
      ko_wc_t back = 0xFFFFFFFF;
      const auto *p = reinterpret_cast<const unsigned char *>(form);
      ASSERT_EQ(ko_mb_wc_filename(filename(), &back, p, p + 5), 5) << std::hex << wc;
      ASSERT_EQ(back, wc);
    }
  }
}

TEST(Filename, PinnedRowsAndRoom) {
  struct row {
    ko_wc_t wc;
    bytes form;
  };
  // Letters, digits and the underscore stand for themselves, some characters have a three-byte
  // form, and the others take lower-case hexadecimal. The row for U+0000 needs an explicit length,
  // because a literal would stop at the NUL and become empty.
  const row rows[] = {{0x20, "@0020"},   {0x41, "A"},     {0x5F, "_"},        {0x7A, "z"},
                      {0xC0, "@0G"},     {0xE9, "@0p"},   {0x410, "@G0"},     {0xFF21, "@A@"},
                      {0x2013, "@2013"}, {0x2E, "@002e"}, {0, bytes(1, '\0')}};
  for (const row &r : rows) EXPECT_EQ(encode_filename(r.wc), r.form) << std::hex << r.wc;
  const charset_desc *cs = filename();
  unsigned char buffer[5];
  EXPECT_EQ(ko_wc_mb_filename(cs, 0xC0, buffer, buffer + 2), cs_result_too_small3);
  // The shortage code is -100 minus the bytes needed, so the five-byte form gives -105.
  EXPECT_EQ(ko_wc_mb_filename(cs, 0x2013, buffer, buffer + 4), -105);
  EXPECT_EQ(ko_wc_mb_filename(cs, 0x41, buffer, buffer), cs_result_too_small);
  struct decode_row {
    bytes input;
    int result;
    ko_wc_t wc;
  };
  // The shortage grows with what has been read: "@0" still lacks the third byte of a short form,
  // while "@00" is no short form and asks for a fourth. "@@@" decodes to U+0000, and "@0Gx" shows
  // that bytes behind a complete form are left unread.
  const decode_row decodes[] = {{"@@@", 3, 0},
                                {"@0", cs_result_too_small3, 0},
                                {"@00", cs_result_too_small4, 0},
                                {"@zz!!", 0, 0},
                                {"!", 0, 0},
                                {"@0Gx", 3, 0xC0},
                                {"@00e9", 5, 0xE9},
                                {"", cs_result_too_small, 0}};
  for (const decode_row &d : decodes) {
    ko_wc_t wc = 0;
    EXPECT_EQ(ko_mb_wc_filename(cs, &wc, u(d.input), u(d.input) + d.input.size()), d.result)
        << d.input;
    // The stored code point is compared only after a successful decode; the rows with a result of
    // zero or below carry a placeholder 0.
    if (d.result > 0) {
      EXPECT_EQ(wc, d.wc) << d.input;
    }
  }
  const charset_desc *found = cstest::by_name("filename");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->id, 17u);
  // Only the low 12 bits are pinned, and the ready and available flags are masked out, so changes
  // in those do not fail the test.
  EXPECT_EQ(found->state_flags & 0xFFF & ~cs_flag_ready & ~cs_flag_available, 0x8E1u);
}

}  // namespace
