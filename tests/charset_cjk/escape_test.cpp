// Escaping in the East Asian sets: characters whose trail byte is a backslash (0x5C) or a quote
// (0x27, 0x22) are copied whole, a lead byte that starts no character is escaped, and reading
// the literal back with the set's own byte structure gives the input again.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "cjk_sets.h"
#include "tests/support/param_name.h"

namespace cjktest {
namespace {

class EscapeTest : public ::testing::TestWithParam<cjk_set> {
 protected:
  void SetUp() override {
    cs_ = ci_of(GetParam());
    ASSERT_NE(cs_, nullptr);
    // Every mapped two-byte character whose trail byte is one of the dangerous bytes.
    for (unsigned code = 0x8000; code < 0x10000; ++code) {
      const unsigned char s[2] = {static_cast<unsigned char>(code >> 8),
                                  static_cast<unsigned char>(code & 0xFF)};
      ko_wc_t wc;
      if ((s[1] == 0x5C || s[1] == 0x27 || s[1] == 0x22) &&
          cs_->charset_ops->mb_wc(cs_, &wc, s, s + 2) == 2)
        dangerous_.push_back(bytes(reinterpret_cast<const char *>(s), 2));
    }
  }

  bytes escape(const bytes &in) const {
    bytes out(2 * in.size() + 1, '\0');
    const std::size_t n = escape_string_for_korvo(cs_, out.data(), 0, in.data(), in.size());
    EXPECT_NE(n, cs_escape_overflow);
    out.resize(n);
    return out;
  }

  bytes double_quotes(const bytes &in) const {
    bytes out(2 * in.size() + 1, '\0');
    const std::size_t n = escape_quotes_for_korvo(cs_, out.data(), 0, in.data(), in.size());
    EXPECT_NE(n, cs_escape_overflow);
    out.resize(n);
    return out;
  }

  charset_desc *cs_ = nullptr;
  std::vector<bytes> dangerous_;
};

TEST_P(EscapeTest, TrailBytesThatLookLikeEscapesAreNeverSplit) {
  const bool has_backslash_trail = cs_->backslash_in_trail != 0;
  const bool found_backslash_trail = std::any_of(dangerous_.begin(), dangerous_.end(),
                                                 [](const bytes &c) { return c[1] == 0x5C; });
  EXPECT_EQ(found_backslash_trail, has_backslash_trail) << "backslash_in_trail";
  for (const bytes &c : dangerous_) {
    // The character alone, between quotes and backslashes, and right after a lone lead byte.
    const bytes lead_alone = bytes(1, c[0]);
    for (const bytes &in :
         {c, "'" + c + "'", "\\" + c + "\\", c + c, "a" + c + "\"", lead_alone + "'" + c}) {
      const bytes escaped = escape(in);
      EXPECT_EQ(read_back_backslash(cs_, escaped), std::optional<bytes>(in))
          << GetParam().charset << " character " << std::hex << (c[0] & 0xFF) << (c[1] & 0xFF);
      EXPECT_EQ(read_back_doubled(cs_, double_quotes(in)), std::optional<bytes>(in));
    }
    EXPECT_EQ(escape(c), c) << "a valid character is copied unchanged";
  }
}

// Random byte strings drawn from the bytes that matter: quotes, backslash, NUL, line ends,
// lead and trail bytes of every form.
TEST_P(EscapeTest, AnyByteStringReadsBack) {
  static const unsigned char alphabet[] = {0x00, 0x0A, 0x0D, 0x1A, 0x22, 0x27, 0x5C, 0x41, 0x61,
                                           0x40, 0x7E, 0x7F, 0x80, 0x81, 0x8E, 0x8F, 0x95, 0xA1,
                                           0xA4, 0xB1, 0xDF, 0xE0, 0xF5, 0xF9, 0xFC, 0xFE, 0xFF};
  std::mt19937 rng(8);
  for (int i = 0; i < 20000; ++i) {
    bytes in(rng() % 12, '\0');
    for (char &b : in) b = static_cast<char>(alphabet[rng() % sizeof alphabet]);
    if (!dangerous_.empty() && rng() % 2 == 0)
      in.insert(rng() % (in.size() + 1), dangerous_[rng() % dangerous_.size()]);
    ASSERT_EQ(read_back_backslash(cs_, escape(in)), std::optional<bytes>(in))
        << GetParam().charset << " case " << i;
    ASSERT_EQ(read_back_doubled(cs_, double_quotes(in)), std::optional<bytes>(in))
        << GetParam().charset << " case " << i;
  }
}

// The bytes that get a backslash in front when they start no valid character, by set.
bool escaped_lead(const char *charset, unsigned b) {
  const auto in = [b](unsigned first, unsigned last) { return b >= first && b <= last; };
  const std::string name = charset;
  if (name == "big5") return in(0xA1, 0xF9);
  if (name == "cp932" || name == "sjis") return in(0x81, 0x9F) || in(0xE0, 0xFC);
  if (name == "ujis" || name == "eucjpms") return b == 0x8E || b == 0x8F || in(0xA1, 0xFE);
  if (name == "euckr" || name == "gbk") return in(0x81, 0xFE);
  if (name == "gb2312") return in(0xA1, 0xF7);
  ADD_FAILURE() << name;
  return false;
}

TEST_P(EscapeTest, ALoneLeadByteIsEscaped) {
  for (unsigned b = 0x80; b < 0x100; ++b) {
    const bytes in(1, static_cast<char>(b));
    const bool lead = escaped_lead(GetParam().charset, b);
    EXPECT_EQ(escape(in), lead ? "\\" + in : in) << GetParam().charset << " byte " << std::hex << b;
    EXPECT_EQ(cs_->charset_ops->mbcharlen(cs_, static_cast<signed char>(b)) > 1, lead);
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, EscapeTest, ::testing::ValuesIn(all_sets()),
                         ko_test::printed_name());

// The fixed rows: a Shift_JIS character with a backslash trail, and a lone lead at the end.
TEST(EscapeRows, SjisBackslashTrail) {
  const charset_desc *cs = get_charset_by_name("sjis_japanese_ci", kof_no_flags);
  ASSERT_NE(cs, nullptr);
  char out[8];
  EXPECT_EQ(escape_string_for_korvo(cs, out, 0, "\x95\x5C", 2), 2u);
  EXPECT_EQ(bytes(out, 2), "\x95\x5C");
  EXPECT_EQ(escape_string_for_korvo(cs, out, 0, "\x95", 1), 2u);
  EXPECT_EQ(bytes(out, 2), "\x5C\x95");
  // A gb2312 lead with an ASCII quote after it is no character: the quote is escaped.
  const charset_desc *gb = get_charset_by_name("gb2312_chinese_ci", kof_no_flags);
  ASSERT_NE(gb, nullptr);
  EXPECT_EQ(escape_string_for_korvo(gb, out, 0, "\xA1'", 2), 4u);
  EXPECT_EQ(bytes(out, 4), "\\\xA1\\'");
}

}  // namespace
}  // namespace cjktest
