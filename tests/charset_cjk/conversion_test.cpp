// Exhaustive checks of every one- and two-byte sequence (and the 0x8F three-byte forms of ujis
// and eucjpms): the byte structure (ismbchar, mbcharlen) agrees with decoding, decoding agrees
// with the C library except where the set documents otherwise, and encoding inverts decoding.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <map>
#include <memory>

#include "cjk_sets.h"
#include "tests/support/param_name.h"

namespace cjktest {
namespace {

class ConversionTest : public ::testing::TestWithParam<cjk_set> {
 protected:
  void SetUp() override {
    cs_ = ci_of(GetParam());
    ASSERT_NE(cs_, nullptr);
  }

  // Decodes the code's bytes placed at the very end of a heap block, so that a read past the
  // input is caught by the address sanitizer.
  int decode(std::uint32_t code, std::size_t length, ko_wc_t *wc) const {
    const bytes b = code_bytes(code);
    std::memcpy(tail_ + 3 - length, b.data() + (b.size() - length), length);
    const unsigned char *s = tail_ + 3 - length;
    return cs_->charset_ops->mb_wc(cs_, wc, s, tail_ + 3);
  }

  unsigned ismbchar(const unsigned char *s, std::size_t n) const {
    return cs_->charset_ops->ismbchar(cs_, reinterpret_cast<const char *>(s),
                                      reinterpret_cast<const char *>(s) + n);
  }

  // Every code the test walks: one byte, two bytes, and 0x8F + two bytes for the EUC-JP sets.
  template <class F>
  void for_each_code(F f) const {
    for (std::uint32_t c = 0; c < 0x100; ++c) f(c, 1);
    for (std::uint32_t c = 0x8000; c < 0x10000; ++c) f(c, 2);
    if (GetParam().max_bytes == 3)
      for (std::uint32_t c = 0x8F0000; c < 0x900000; ++c) f(c, 3);
  }

  charset_desc *cs_ = nullptr;
  std::unique_ptr<unsigned char[]> block_{new unsigned char[3]};
  unsigned char *tail_ = block_.get();
};

TEST_P(ConversionTest, StructureAgreesWithDecoding) {
  const auto *ops = cs_->charset_ops;
  int failures = 0;
  for_each_code([&](std::uint32_t code, std::size_t length) {
    if (failures > 10) return;
    ko_wc_t wc = 0;
    const int r = decode(code, length, &wc);
    const unsigned n = ismbchar(tail_ + 3 - length, length);
    const unsigned lead = tail_[3 - length];
    const unsigned declared = ops->mbcharlen(cs_, static_cast<signed char>(lead));
    bool ok = true;
    if (n > 0)
      ok = n == length && declared == n && (r == static_cast<int>(n) || r == -static_cast<int>(n));
    if (r > 1) ok = ok && n == static_cast<unsigned>(r);
    if (r == 1)
      ok = ok && n == 0 && (lead < 0x80 || (GetParam().katakana && lead >= 0xA1 && lead <= 0xDF));
    // A complete well-formed character never decodes to fewer bytes than it has.
    if (r > 0) ok = ok && static_cast<std::size_t>(r) <= length;
    if (!ok) {
      ++failures;
      ADD_FAILURE() << GetParam().charset << " code 0x" << std::hex << code << " length " << length
                    << ": ismbchar " << n << ", mbcharlen " << declared << ", mb_wc " << std::dec
                    << r;
    }
  });
}

// mbcharlen names exactly the lead bytes, and a lone lead byte asks for the rest of its form.
TEST_P(ConversionTest, LeadBytesAndTruncatedInput) {
  const auto *ops = cs_->charset_ops;
  for (unsigned b = 0x80; b < 0x100; ++b) {
    const unsigned declared = ops->mbcharlen(cs_, static_cast<signed char>(b));
    EXPECT_EQ(declared, ops->mbcharlen(cs_, static_cast<int>(b))) << "only the low 8 bits count";
    ko_wc_t wc;
    const int r = decode(b, 1, &wc);
    if (GetParam().katakana && b >= 0xA1 && b <= 0xDF) {
      EXPECT_EQ(r, 1) << std::hex << b;
    } else if (GetParam().max_bytes == 3) {
      const int expected = b == 0x8F                               ? cs_result_too_small3
                           : (b == 0x8E || b >= 0xA1) && b != 0xFF ? cs_result_too_small2
                                                                   : cs_result_illegal;
      EXPECT_EQ(r, expected) << std::hex << b;
    } else {
      EXPECT_EQ(r, cs_result_too_small2) << std::hex << b;
    }
  }
  ko_wc_t wc;
  EXPECT_EQ(ops->mb_wc(cs_, &wc, tail_ + 3, tail_ + 3), cs_result_too_small);
}

TEST_P(ConversionTest, DecodingAgreesWithTheCLibrary) {
  glibc_decoder glibc(GetParam().iconv_name);
  std::map<std::string, int> differences;
  int failures = 0;
  for_each_code([&](std::uint32_t code, std::size_t length) {
    ko_wc_t wc = 0;
    const int r = decode(code, length, &wc);
    const unsigned char *s = tail_ + 3 - length;
    // Only whole characters of this length are compared: two one-byte characters in a row
    // are covered by the one-byte codes.
    if (length > 1 && s[0] < 0x80) return;
    if (length == 2 && GetParam().katakana && s[0] >= 0xA1 && s[0] <= 0xDF) return;
    if (length == 2 && s[0] == 0x8F && GetParam().max_bytes == 3) return;
    const std::optional<std::uint32_t> theirs = glibc.decode(s, length);
    const bool ours_valid = r == static_cast<int>(length);
    if (ours_valid == theirs.has_value() && (!ours_valid || wc == *theirs)) return;
    if (const char *why = GetParam().documented_difference(code, r, wc, theirs)) {
      ++differences[why];
      return;
    }
    if (++failures <= 20)
      ADD_FAILURE() << GetParam().charset << " code 0x" << std::hex << code << ": ours "
                    << (ours_valid ? wc : 0) << " (" << std::dec << r << "), C library " << std::hex
                    << (theirs ? *theirs : 0) << (theirs ? "" : " (none)");
  });
  EXPECT_EQ(failures, 0);
  for (const auto &[why, count] : differences)
    std::printf("%s: %d codes differ from the C library: %s\n", GetParam().charset, count,
                why.c_str());
}

TEST_P(ConversionTest, EncodingInvertsDecoding) {
  const auto *ops = cs_->charset_ops;
  int failures = 0;
  int mapped = 0;
  int shared = 0;
  for_each_code([&](std::uint32_t code, std::size_t length) {
    ko_wc_t wc = 0;
    if (decode(code, length, &wc) != static_cast<int>(length) || failures > 10) return;
    ++mapped;
    unsigned char out[4] = {};
    const int n = ops->wc_mb(cs_, wc, out, out + sizeof out);
    ko_wc_t again = 0;
    const int back = n > 0 ? ops->mb_wc(cs_, &again, out, out + n) : 0;
    const bool same_code = n == static_cast<int>(length) &&
                           code_bytes(code) == bytes(reinterpret_cast<char *>(out), length);
    bool ok = n > 0 && back == n;
    // sjis decodes the byte 0x5C as the backslash but writes the backslash as 0x81 0x5F.
    const bool sjis_backslash = std::strcmp(GetParam().charset, "sjis") == 0 && wc == 0x5C;
    if (!sjis_backslash) ok = ok && again == wc;
    if (ok && !same_code && !sjis_backslash) ++shared;
    if (!ok && ++failures <= 10)
      ADD_FAILURE() << GetParam().charset << " code 0x" << std::hex << code << " -> U+" << wc
                    << " -> " << std::dec << n << " bytes -> U+" << std::hex << again;
  });
  EXPECT_GT(mapped, 6000);
  EXPECT_EQ(shared, GetParam().shared_codes) << "codes written back as another code";
}

// Every code point the set can write decodes back to itself, and a result that does not fit
// reports the room it needs.
TEST_P(ConversionTest, EveryEncodableCodePointDecodesBack) {
  const auto *ops = cs_->charset_ops;
  const bool big5 = std::strcmp(GetParam().charset, "big5") == 0;
  int failures = 0;
  for (ko_wc_t wc = 0; wc <= 0xFFFF && failures < 10; ++wc) {
    unsigned char out[4];
    const int n = ops->wc_mb(cs_, wc, out, out + sizeof out);
    if (n <= 0) {
      EXPECT_EQ(n, cs_result_illegal);
      continue;
    }
    ko_wc_t back = 0;
    const int r = ops->mb_wc(cs_, &back, out, out + n);
    const bool sjis_backslash = std::strcmp(GetParam().charset, "sjis") == 0 && wc == 0x5C;
    if ((r != n || back != wc) && !sjis_backslash) {
      ++failures;
      ADD_FAILURE() << GetParam().charset << " U+" << std::hex << wc;
    }
    EXPECT_EQ(ops->wc_mb(cs_, wc, out, out), cs_result_too_small);
    if (n > 1) {
      const int short_result = ops->wc_mb(cs_, wc, out, out + n - 1);
      const int expected = big5 ? cs_result_too_small : -100 - n;
      if (short_result != expected) {
        ++failures;
        ADD_FAILURE() << GetParam().charset << " U+" << std::hex << wc << " with " << n - 1
                      << " bytes of room: " << std::dec << short_result;
      }
    }
  }
  unsigned char out[4];
  EXPECT_EQ(ops->wc_mb(cs_, 0x10000, out, out + 4), cs_result_illegal);
}

INSTANTIATE_TEST_SUITE_P(Sets, ConversionTest, ::testing::ValuesIn(all_sets()),
                         ko_test::printed_name());

}  // namespace
}  // namespace cjktest
