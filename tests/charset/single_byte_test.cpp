// Single-byte character sets: every byte and every BMP code point of each set against the
// system's iconv, plus the class and case rows that the sets must keep.
#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>
#include <optional>

#include "charset/handlers.h"
#include "charset/registry.h"
#include "test_support.h"
#include "tests/support/param_name.h"

namespace {

using cstest::by_name;

// One direction of an iconv conversion; nullopt when iconv refuses the input.
class iconv_converter {
 public:
  // iconv_open takes the target encoding first and the source second. A failed open leaves the
  // value -1 in cd_, so a test has to check ok() before it calls convert().
  iconv_converter(const char *to, const char *from) : cd_(iconv_open(to, from)) {}
  ~iconv_converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  // The object owns its descriptor and closes it in the destructor; a copy would close the same
  // descriptor twice.
  iconv_converter(const iconv_converter &) = delete;
  iconv_converter &operator=(const iconv_converter &) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  std::optional<std::string> convert(const std::string &input) {
    // The call with null arguments puts the descriptor back into its initial state, so the input
    // of one call has no effect on the next.
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    // iconv takes a pointer to non-const text and moves it forward, so it works on a copy of the
    // input.
    std::string in = input;
    // The tests pass one character per call, which needs at most four bytes of UCS-4. A result
    // longer than 16 bytes would come back as nullopt, just like a refused input.
    char out[16];
    char *ip = in.data();
    char *op = out;
    std::size_t il = in.size();
    std::size_t ol = sizeof out;
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<std::size_t>(-1)) return std::nullopt;
    return std::string(out, static_cast<std::size_t>(op - out));
  }

 private:
  iconv_t cd_;
};

// The low byte comes first, to match the name UCS-4LE passed to iconv: U+20AC becomes AC 20 00 00.
std::string ucs4(ko_wc_t wc) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i)
    s[static_cast<std::size_t>(i)] = static_cast<char>((wc >> (8 * i)) & 0xFF);
  return s;
}

// The inverse of ucs4(): it starts at the highest byte and shifts down to the first. It reads four
// bytes, so the string must hold at least that many. The cast to unsigned char keeps bytes from
// 0x80 up from being sign-extended into the upper bits.
ko_wc_t from_ucs4(const std::string &s) {
  ko_wc_t wc = 0;
  for (int i = 3; i >= 0; --i)
    wc = (wc << 8) | static_cast<unsigned char>(s[static_cast<std::size_t>(i)]);
  return wc;
}

// Pairs a collation with the iconv encoding that serves as its reference. undefined_bytes settles
// the cases in which iconv gives no answer.
struct set_case {
  const char *collation;
  const char *iconv_name;
  // What decoding gives for a byte that iconv does not map.
  enum class undefined { same_value, no_code_point, replacement } undefined_bytes;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the collation name for
// the parameter instead of its raw bytes.
void PrintTo(const set_case &c, std::ostream *os) {
  *os << c.collation;
}

class SingleByteSet : public ::testing::TestWithParam<set_case> {};

TEST_P(SingleByteSet, EveryByteDecodesAsIconvSays) {
  const set_case &c = GetParam();
  const charset_desc *cs = by_name(c.collation);
  ASSERT_NE(cs, nullptr);
  iconv_converter to_unicode("UCS-4LE", c.iconv_name);
  ASSERT_TRUE(to_unicode.ok()) << c.iconv_name;
  for (unsigned b = 0; b < 256; ++b) {
    const unsigned char byte = static_cast<unsigned char>(b);
    // The start value lies in the surrogate range, so a decoder that returns 1 without storing a
    // code point fails the comparison below.
    ko_wc_t wc = 0xDEAD;
    // The end pointer lies one past the single byte, so the decoder has exactly one byte to read
    // and 1 is the only valid count of consumed bytes.
    const int n = cs->charset_ops->mb_wc(cs, &wc, &byte, &byte + 1);
    const auto expected = to_unicode.convert(std::string(1, static_cast<char>(byte)));
    if (expected) {
      EXPECT_EQ(n, 1) << c.collation << " byte " << b;
      EXPECT_EQ(wc, from_ucs4(*expected)) << c.collation << " byte " << b;
      continue;
    }
    // Reached only for bytes that iconv refuses. With same_value, byte 0x81 must decode to U+0081;
    // with no_code_point the result is -1 and wc is not looked at.
    switch (c.undefined_bytes) {
      case set_case::undefined::same_value:
        EXPECT_EQ(n, 1) << b;
        EXPECT_EQ(wc, b) << b;
        break;
      case set_case::undefined::no_code_point:
        EXPECT_EQ(n, -1) << b;
        break;
      case set_case::undefined::replacement:
        EXPECT_EQ(n, 1) << b;
        EXPECT_EQ(wc, 0xFFFDu) << b;
        break;
    }
  }
}

TEST_P(SingleByteSet, EveryBmpCodePointEncodesAsIconvSays) {
  const set_case &c = GetParam();
  const charset_desc *cs = by_name(c.collation);
  ASSERT_NE(cs, nullptr);
  iconv_converter from_unicode(c.iconv_name, "UCS-4LE");
  ASSERT_TRUE(from_unicode.ok());
  for (ko_wc_t wc = 0; wc <= 0xFFFF; ++wc) {
    unsigned char out = 0;
    const int n = cs->charset_ops->wc_mb(cs, wc, &out, &out + 1);
    std::optional<std::string> expected;
    // Surrogates are not characters, so iconv is not asked about them. expected stays empty and
    // the encoder has to answer 0.
    if (wc < 0xD800 || wc > 0xDFFF) expected = from_unicode.convert(ucs4(wc));
    // The counterpart of same_value decoding: these five code points must encode to the byte of
    // the same number, as U+0081 to 0x81, so that the bytes iconv leaves undefined survive a round
    // trip.
    if (!expected && c.undefined_bytes == set_case::undefined::same_value &&
        (wc == 0x81 || wc == 0x8D || wc == 0x8F || wc == 0x90 || wc == 0x9D))
      expected = std::string(1, static_cast<char>(wc));
    if (expected) {
      // A fatal check, because the first byte of the result is read below.
      ASSERT_EQ(expected->size(), 1u);
      EXPECT_EQ(n, 1) << c.collation << " U+" << std::hex << wc;
      EXPECT_EQ(out, static_cast<unsigned char>((*expected)[0])) << "U+" << std::hex << wc;
    } else {
      // 0 means that the set lacks the code point, which is a different answer from
      // cs_result_too_small for a buffer without room.
      EXPECT_EQ(n, 0) << c.collation << " U+" << std::hex << wc;
    }
  }
  // Begin and end are the same pointer here, so there is no room to write and nothing to read. The
  // decoder also gets a null result pointer, so it must check the range before it stores anything.
  unsigned char none = 0;
  EXPECT_EQ(cs->charset_ops->wc_mb(cs, 0x41, &none, &none), cs_result_too_small);
  EXPECT_EQ(cs->charset_ops->mb_wc(cs, nullptr, &none, &none), cs_result_too_small);
}

// Collations of one character set are listed separately, as latin2_general_ci and latin2_czech_cs,
// because each has a descriptor of its own to check.
INSTANTIATE_TEST_SUITE_P(
    Sets, SingleByteSet,
    ::testing::Values(set_case{"latin1_swedish_ci", "CP1252", set_case::undefined::same_value},
                      set_case{"latin2_general_ci", "ISO-8859-2",
                               set_case::undefined::no_code_point},
                      set_case{"cp1250_general_ci", "CP1250", set_case::undefined::no_code_point},
                      set_case{"tis620_bin", "TIS-620", set_case::undefined::replacement},
                      set_case{"latin2_czech_cs", "ISO-8859-2", set_case::undefined::no_code_point},
                      set_case{"cp1250_czech_cs", "CP1250", set_case::undefined::no_code_point},
                      set_case{"tis620_thai_ci", "TIS-620", set_case::undefined::replacement}),
    ko_test::printed_name());

// These expectations are fixed numbers and do not depend on iconv. U+20AC at 0x80 shows that
// latin1 here follows code page 1252, since ISO 8859-1 has no euro sign.
TEST(SingleByte, PinnedConversions) {
  const charset_desc *latin2 = by_name("latin2_general_ci");
  unsigned char out = 0;
  EXPECT_EQ(ko_wc_mb_8bit(latin2, 0x0104, &out, &out + 1), 1);
  EXPECT_EQ(out, 0xA1);
  EXPECT_EQ(ko_wc_mb_8bit(latin2, 0x4E00, &out, &out + 1), 0);
  EXPECT_EQ(ko_charset_latin1.charset_ops->wc_mb(&ko_charset_latin1, 0x20AC, &out, &out + 1), 1);
  EXPECT_EQ(out, 0x80);
  ko_wc_t wc = 0;
  EXPECT_EQ(ko_mb_wc_8bit(latin2, &wc, &out, &out), cs_result_too_small);
}

TEST(SingleByte, Latin1ClassesAndCasePairs) {
  const charset_desc *cs = &ko_charset_latin1;
  struct row {
    unsigned byte;
    unsigned char ctype;
    unsigned char upper;
    unsigned char lower;
  };
  // 0xC4 and 0xE4 are a case pair 0x20 apart. 0xDF and 0xFF have the same class value as 'g', yet
  // both case maps leave them unchanged.
  const row rows[] = {
      {'A', 0x81, 'A', 'a'},    {'g', 0x02, 'G', 'g'},    {'7', 0x84, '7', '7'},
      {' ', 0x48, ' ', ' '},    {'\t', 0x28, '\t', '\t'}, {0x7F, 0x20, 0x7F, 0x7F},
      {0xB5, 0x10, 0xB5, 0xB5},  // micro sign: punctuation, no case pair
      {0xA0, 0x48, 0xA0, 0xA0},  // no-break space
      {0x81, 0x00, 0x81, 0x81},  // undefined in the code page
      {0x8A, 0x01, 0x8A, 0x8A},  // S caron: a letter, but outside the ISO 8859-1 pairs
      {0xC4, 0x01, 0xC4, 0xE4}, {0xE4, 0x02, 0xC4, 0xE4}, {0xDF, 0x02, 0xDF, 0xDF},
      {0xFF, 0x02, 0xFF, 0xFF}, {0xD7, 0x10, 0xD7, 0xD7},
  };
  for (const row &r : rows) {
    // The class table has one extra entry in front, so byte b is found at b + 1: 'A' (0x41) is
    // read from index 0x42. The case maps have no such entry and are indexed by the byte itself.
    EXPECT_EQ(cs->ctype_map[r.byte + 1], r.ctype) << r.byte;
    EXPECT_EQ(cs->upper_map[r.byte], r.upper) << r.byte;
    EXPECT_EQ(cs->lower_map[r.byte], r.lower) << r.byte;
  }
  // The extra entry in front belongs to no byte and must carry no class; a lookup with -1 would
  // land on it.
  EXPECT_EQ(cs->ctype_map[0], 0);
}

TEST(SingleByte, CaseMapsPairUpAndFollowClasses) {
  for (const char *name : {"latin1_swedish_ci", "latin2_general_ci", "cp1250_general_ci"}) {
    const charset_desc *cs = by_name(name);
    for (unsigned b = 0; b < 256; ++b) {
      const unsigned up = cs->upper_map[b];
      const unsigned lo = cs->lower_map[b];
      // A byte with a different upper case must come back through the lower map, as 'a' to 'A' to
      // 'a', and must be classed as lower case.
      if (up != b) {
        EXPECT_EQ(cs->lower_map[up], b) << name << " " << b;
        EXPECT_NE(cs->ctype_map[b + 1] & cs_class_lower, 0) << name << " " << b;
      }
      // Only the class is required in this direction. An upper case byte whose lower case does not
      // map back to it still passes.
      if (lo != b) {
        EXPECT_NE(cs->ctype_map[b + 1] & cs_class_upper, 0) << name << " " << b;
      }
    }
  }
}

TEST(SingleByte, CaseConversionInPlace) {
  const charset_desc *cs = &ko_charset_latin1;
  char text[] = "M\xFCller \xC5sa";
  // The result is the length of the text, ten bytes. Both calls on latin1 use the same buffer as
  // source and destination.
  EXPECT_EQ(cs->charset_ops->caseup_str(cs, text), 10u);
  EXPECT_STREQ(text, "M\xDCLLER \xC5SA");
  // The length limits the change to the first three bytes, so the fourth letter stays an upper
  // case L.
  EXPECT_EQ(cs->charset_ops->casedn(cs, text, 3, text, 3), 3u);
  EXPECT_STREQ(text, "m\xFClLER \xC5SA");
  char bin[] = "AbC";
  // The binary set has no case: the call returns 0 rather than the length and leaves the text
  // alone.
  EXPECT_EQ(ko_charset_bin.charset_ops->caseup_str(&ko_charset_bin, bin), 0u);
  EXPECT_STREQ(bin, "AbC");
}

TEST(SingleByte, InitNeedsAUnicodeMap) {
  // Works on a copy, so that removing the map does not damage the descriptor other tests get from
  // the registry.
  charset_desc cs = *by_name("latin2_general_ci");
  cs.unicode_map = nullptr;
  EXPECT_NE(ko_cset_init_8bit(&cs, cs_alloc), 0);
}

}  // namespace

namespace {

TEST(Repertoire, OfSetsAndStrings) {
  const charset_desc *latin1 = &ko_charset_latin1;
  const charset_desc *utf8 = &ko_charset_utf8_general_ci;
  // This is what the set as a whole can hold. The rows below show that a single string may have
  // the narrower ASCII repertoire, the empty string included.
  EXPECT_EQ(ko_charset_repertoire(latin1), cs_repertoire_unicode);
  struct row {
    const charset_desc *cs;
    std::string text;
    int repertoire;
  };
  const row rows[] = {
      {latin1, "abc", cs_repertoire_ascii},   {latin1, "ab\xE9", cs_repertoire_unicode},
      {utf8, "abc", cs_repertoire_ascii},     {utf8, "a\xC3\xA9", cs_repertoire_unicode},
      {utf8, "a\xFF", cs_repertoire_unicode},  // byte sets only look for bytes from 0x80
      {latin1, "", cs_repertoire_ascii},
  };
  for (const row &r : rows)
    EXPECT_EQ(ko_string_repertoire(r.cs, r.text.data(), r.text.size()), r.repertoire)
        << r.cs->collation_name << " " << r.text;
  EXPECT_TRUE(ko_charset_is_ascii_based(latin1));
  EXPECT_TRUE(ko_charset_is_ascii_based(utf8));
  EXPECT_TRUE(ko_charset_is_ascii_based(cstest::by_name("tis620_bin")));
  EXPECT_FALSE(ko_charset_is_ascii_based(&ko_charset_bin));  // it has no code-point map
}

}  // namespace
