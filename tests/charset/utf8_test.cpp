// utf8: the decoder against a reference over every 1-, 2- and 3-byte sequence, the encoder over
// the whole BMP, the character-counting operations, case conversion, and the routines on
// NUL-terminated text, which must stop at the terminator even inside a truncated character.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "charset/handlers.h"
#include "test_support.h"

namespace {

using cstest::bytes;
using cstest::u;

const charset_desc *utf8() {
  return &ko_charset_utf8_general_ci;
}

struct decoded {
  int result;
  ko_wc_t wc;
};

// Reference decoder: the byte rules of the utf8 set written out case by case.
decoded reference_decode(const unsigned char *s, std::size_t n) {
  if (n == 0) return {cs_result_too_small, 0};
  const unsigned b0 = s[0];
  auto cont = [&](std::size_t i) { return s[i] >= 0x80 && s[i] <= 0xBF; };
  if (b0 <= 0x7F) return {1, b0};
  if (b0 <= 0xC1) return {0, 0};
  if (b0 <= 0xDF) {
    if (n < 2) return {cs_result_too_small2, 0};
    if (!cont(1)) return {0, 0};
    return {2, (b0 - 0xC0) * 64 + (s[1] - 0x80)};
  }
  if (b0 <= 0xEF) {
    if (n < 3) return {cs_result_too_small3, 0};
    if (!cont(1) || !cont(2) || (b0 == 0xE0 && s[1] < 0xA0)) return {0, 0};
    return {3, (b0 - 0xE0) * 4096 + (s[1] - 0x80) * 64 + (s[2] - 0x80)};
  }
  return {0, 0};
}

void expect_like_reference(const unsigned char *s, std::size_t n) {
  ko_wc_t wc = 0xFFFFFFFF;
  const int got = ko_utf8_uni(utf8(), &wc, s, s + n);
  const decoded want = reference_decode(s, n);
  ASSERT_EQ(got, want.result) << "length " << n << " bytes " << std::hex << +s[0] << " "
                              << (n > 1 ? +s[1] : 0) << " " << (n > 2 ? +s[2] : 0);
  if (got > 0) {
    ASSERT_EQ(wc, want.wc);
  }
}

TEST(Utf8Decode, EverySequenceOfOneToThreeBytes) {
  unsigned char s[3] = {};
  expect_like_reference(s, 0);
  for (unsigned a = 0; a < 256; ++a) {
    s[0] = static_cast<unsigned char>(a);
    expect_like_reference(s, 1);
    for (unsigned b = 0; b < 256; ++b) {
      s[1] = static_cast<unsigned char>(b);
      expect_like_reference(s, 2);
      if (a < 0xE0 || a > 0xEF) continue;  // only three-byte leads look at a third byte
      for (unsigned c = 0; c < 256; ++c) {
        s[2] = static_cast<unsigned char>(c);
        expect_like_reference(s, 3);
      }
    }
  }
  // Leads that take one or two bytes decode the same with a third byte behind them.
  for (unsigned a : {0x41u, 0x80u, 0xC3u, 0xF0u, 0xFFu}) {
    s[0] = static_cast<unsigned char>(a);
    s[1] = 0xA9;
    s[2] = 0x80;
    expect_like_reference(s, 3);
  }
}

TEST(Utf8Decode, PinnedRows) {
  struct row {
    bytes input;
    int result;
    ko_wc_t wc;
  };
  const row rows[] = {
      {"\xC0\x80", 0, 0},           // over-long NUL
      {"\xE0\x80\x80", 0, 0},       // over-long
      {"\xF0\x90\x80\x80", 0, 0},   // beyond the BMP
      {"\xE2\x82", -103, 0},        // truncated three-byte character
      {"\xC3", -102, 0},            // truncated two-byte character
      {"\xE2\x82\xAC", 3, 0x20AC},  // euro sign
      {"\xED\xA0\x80", 3, 0xD800},  // surrogates decode like any other code point
  };
  for (const row &r : rows) {
    ko_wc_t wc = 0;
    EXPECT_EQ(ko_utf8_uni(utf8(), &wc, u(r.input), u(r.input) + r.input.size()), r.result);
    if (r.result > 0) {
      EXPECT_EQ(wc, r.wc);
    }
  }
}

TEST(Utf8Encode, WholeBmpRoundTripsAndRoomIsChecked) {
  for (ko_wc_t wc = 0; wc <= 0xFFFF; ++wc) {
    unsigned char buffer[3];
    const int n = ko_uni_utf8(utf8(), wc, buffer, buffer + 3);
    ASSERT_EQ(n, wc < 0x80 ? 1 : (wc < 0x800 ? 2 : 3));
    ko_wc_t back = 0;
    ASSERT_EQ(ko_utf8_uni(utf8(), &back, buffer, buffer + n), n);
    ASSERT_EQ(back, wc);
    if (n > 1) {
      ASSERT_EQ(ko_uni_utf8(utf8(), wc, buffer, buffer + n - 1), -100 - n);
    }
  }
  unsigned char buffer[3];
  EXPECT_EQ(ko_uni_utf8(utf8(), 0x10000, buffer, buffer + 3), 0);
  EXPECT_EQ(ko_uni_utf8(utf8(), 0x20AC, buffer, buffer + 2), -103);
  EXPECT_EQ(ko_uni_utf8(utf8(), 0x41, buffer, buffer), cs_result_too_small);
}

TEST(Utf8Structure, LengthsPositionsAndCells) {
  const charset_desc *cs = utf8();
  const charset_handler *ops = cs->charset_ops;
  const bytes text = "a\xC3\xA9\xE4\xB8\x80z";  // a, e acute, U+4E00 (wide), z
  const char *s = text.data();
  const char *e = s + text.size();
  EXPECT_EQ(ops->numchars(cs, s, e), 4u);
  EXPECT_EQ(ops->charpos(cs, s, e, 2), 3u);
  EXPECT_EQ(ops->charpos(cs, s, e, 5), text.size() + 2);
  EXPECT_EQ(ops->numcells(cs, s, e), 5u);
  int error = -1;
  EXPECT_EQ(ops->well_formed_len(cs, s, e, 3, &error), 6u);
  EXPECT_EQ(error, 0);
  const bytes broken = "ab\xC3(";
  EXPECT_EQ(ops->well_formed_len(cs, broken.data(), broken.data() + broken.size(), 10, &error), 2u);
  EXPECT_EQ(error, 1);
  EXPECT_EQ(ops->ismbchar(cs, s + 1, e), 2u);
  EXPECT_EQ(ops->ismbchar(cs, s, e), 0u);
  EXPECT_EQ(ops->ismbchar(cs, s + 3, s + 5), 0u);
  struct lead {
    int value;
    unsigned length;
  };
  for (const lead &l : {lead{0x41, 1}, lead{0xC1, 0}, lead{0xC2, 2}, lead{0xE0, 3}, lead{0xEF, 3},
                        lead{0xF0, 0}, lead{-61, 0}})
    EXPECT_EQ(ops->mbcharlen(cs, l.value), l.length) << l.value;
  int cls = 0;
  EXPECT_EQ(ops->ctype(cs, &cls, u(text), u(text) + 1), 1);
  EXPECT_EQ(cls, 0x02 | 0x80);
  EXPECT_EQ(ops->ctype(cs, &cls, u(text) + 3, u(text) + 6), 3);
  EXPECT_EQ(cls, 0x03);
  EXPECT_EQ(ops->ctype(cs, &cls, u(text) + 3, u(text) + 5), cs_result_too_small3);
  EXPECT_EQ(cls, 0);
}

TEST(Utf8Case, ConversionKeepsWhatItCannotConvert) {
  const charset_desc *cs = utf8();
  bytes source =
      "stra\xC3\x9F"
      "e \xC3\xA9\xFF!";  // sharp s has no single upper case
  char out[32];
  const std::size_t n = cs->charset_ops->caseup(cs, source.data(), source.size(), out, sizeof out);
  EXPECT_EQ(bytes(out, n),
            "STRA\xC3\x9F"
            "E \xC3\x89\xFF!");
  char small[3];
  EXPECT_EQ(cs->charset_ops->caseup(cs, source.data(), source.size(), small, sizeof small), 3u);

  char text[] = "\xC3\x89T\xC3\x89 \x80x";  // an invalid byte in the middle stays
  EXPECT_EQ(cs->charset_ops->casedn_str(cs, text), 8u);
  EXPECT_STREQ(text, "\xC3\xA9t\xC3\xA9 \x80x");
  // U+0130 (2 bytes) lowers to "i" (1 byte): the text shrinks and is re-terminated.
  char dotted[] = "\xC4\xB0x";
  EXPECT_EQ(cs->charset_ops->casedn_str(cs, dotted), 2u);
  EXPECT_STREQ(dotted, "ix");
}

// A NUL-terminated copy in a block of exactly its size, so that reading past the terminator is
// caught by the address sanitizer.
std::unique_ptr<char[]> exact(const char *text) {
  const std::size_t n = std::strlen(text) + 1;
  auto p = std::make_unique<char[]>(n);
  std::memcpy(p.get(), text, n);
  return p;
}

TEST(Utf8NulTerminated, RoutinesStopAtTheTerminator) {
  const charset_desc *cs = utf8();
  const char *truncated[] = {"abc\xE2", "abc\xE2\x82", "\xC3", "x\xEF\xBF"};
  for (const char *t : truncated) {
    auto a = exact(t);
    auto b = exact(t);
    EXPECT_EQ(cs->collation_ops->strcasecmp(cs, a.get(), b.get()), 0) << t;
    EXPECT_EQ(ko_strcasecmp_mb(cs, a.get(), b.get()), 0) << t;
    EXPECT_EQ(cs->charset_ops->caseup_str(cs, a.get()), std::strlen(t));
    EXPECT_EQ(ko_caseup_str_mb(cs, b.get()), std::strlen(t));
  }
  auto x = exact("ABC\xC3\xA9");
  auto y = exact("abc\xC3\x89");
  EXPECT_EQ(cs->collation_ops->strcasecmp(cs, x.get(), y.get()), 0);
  auto z = exact("abd");
  EXPECT_LT(cs->collation_ops->strcasecmp(cs, x.get(), z.get()), 0);
  EXPECT_EQ(ko_strcasecmp_mb(cs, x.get(), z.get()), 1);
}

TEST(Utf8GeneralCi, PinnedRows) {
  const charset_desc *ci = utf8();
  const charset_desc *k500 = &ko_charset_utf8_general_korvo500_ci;
  auto cmp = [](const charset_desc *cs, const bytes &a, const bytes &b) {
    return cstest::sign(cs->collation_ops->strnncollsp(cs, u(a), a.size(), u(b), b.size()));
  };
  EXPECT_EQ(cmp(ci, "\xC3\xA9", "E"), 0);
  EXPECT_EQ(cmp(ci, "\xC3\xA9", "e"), 0);
  EXPECT_EQ(cmp(ci, "\xC3\x9F", "s"), 0);
  EXPECT_EQ(cmp(k500, "\xC3\x9F", "s"), 1);
  EXPECT_EQ(cmp(ci, "ab", "ab   "), 0);
  EXPECT_EQ(cmp(ci, "ab", "ab\t"), 1);
  unsigned char key[5];
  EXPECT_EQ(ci->collation_ops->strnxfrm(ci, key, 5, u(bytes("a")), 1), 5u);
  EXPECT_EQ(bytes(reinterpret_cast<char *>(key), 5), bytes("\x00\x41\x00\x20\x00", 5));
}

TEST(Utf8GeneralCi, KeyLengthHoldsTheWholeTransform) {
  // Every byte may be a character with a two-byte weight; keys sized by strnxfrmlen must tell
  // strings apart that differ in their last character.
  const charset_desc *cs = utf8();
  const bytes a = "abcdef";
  const bytes b = "abcdeg";
  const std::size_t room = cs->collation_ops->strnxfrmlen(cs, a.size());
  std::vector<unsigned char> ka(room + 1, 0xEE);
  std::vector<unsigned char> kb(room, 0);
  cs->collation_ops->strnxfrm(cs, ka.data(), room, u(a), a.size());
  cs->collation_ops->strnxfrm(cs, kb.data(), room, u(b), b.size());
  EXPECT_NE(std::memcmp(ka.data(), kb.data(), room), 0);
  EXPECT_EQ(ka[room], 0xEE) << "written past the capacity";
}

}  // namespace

namespace {

TEST(UnicodeTables, CasePagesAndClasses) {
  struct row {
    ko_wc_t wc;
    std::uint16_t upper;
    std::uint16_t lower;
    std::uint16_t sort;
  };
  const row rows[] = {
      {0x00E9, 0x00C9, 0x00E9, 0x0045},  // e acute: weight of E
      {0x00DF, 0x00DF, 0x00DF, 0x0053},  // sharp s weighs S
      {0x0131, 0x0049, 0x0131, 0x0049},  // dotless i
      {0x03AC, 0x0386, 0x03AC, 0x0391},  // alpha with tonos weighs capital alpha
      {0x0410, 0x0410, 0x0430, 0x0410},  // Cyrillic A
      {0xFF41, 0xFF21, 0xFF41, 0xFF21},  // full-width a
  };
  for (const row &r : rows) {
    const unicase_info &info = ko_unicase_default[r.wc >> 8][r.wc & 0xFF];
    EXPECT_EQ(info.upper, r.upper) << std::hex << r.wc;
    EXPECT_EQ(info.lower, r.lower) << std::hex << r.wc;
    EXPECT_EQ(info.sort, r.sort) << std::hex << r.wc;
  }
  EXPECT_EQ(ko_unicase_korvo500[0][0xDF].sort, 0xDF);
  EXPECT_EQ(ko_unicase_default[0x4E], nullptr);  // no case: weighs its own value
  for (unsigned page :
       {0x00u, 0x01u, 0x02u, 0x03u, 0x04u, 0x05u, 0x1Eu, 0x1Fu, 0x21u, 0x24u, 0xFFu})
    EXPECT_NE(ko_unicase_default[page], nullptr) << page;
  auto cls = [](ko_wc_t wc) {
    const unicode_page_bytes &p = ko_uni_ctype[wc >> 8];
    return p.table != nullptr ? p.table[wc & 0xFF] : p.all;
  };
  EXPECT_EQ(cls(0x4E00), 0x03);  // CJK ideograph: a letter
  EXPECT_EQ(cls(0x0661), 0x04);  // Arabic-Indic digit one
  EXPECT_EQ(cls(0x3000), 0x08);  // ideographic space
  EXPECT_EQ(cls(0x00A0), 0x48);  // no-break space
  EXPECT_EQ(cls(0x2014), 0x10);  // em dash
  EXPECT_EQ(cls(0xD800), 0x00);  // surrogate
  auto width = [](ko_wc_t wc) {
    const unicode_page_bytes &p = ko_uni_width[wc >> 8];
    return p.table != nullptr ? p.table[wc & 0xFF] : p.all;
  };
  EXPECT_EQ(width(0x4E00), 1);
  EXPECT_EQ(width(0xFF21), 1);
  EXPECT_EQ(width(0x0041), 0);
  EXPECT_EQ(width(0xFF61), 0);  // half-width katakana
}

}  // namespace
