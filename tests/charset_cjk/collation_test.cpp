// The collations of the East Asian sets: ordering properties over random text, the byte
// weights and stroke groups that are fixed, and the character-level operations every "_ci"
// collation shares (case, LIKE, positions, search).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>

#include "charset/ctype-cjk.h"
#include "cjk_sets.h"
#include "tests/support/collation_calls.h"
#include "tests/support/param_name.h"

namespace cjktest {
namespace {

using ko_test::sign;
using ko_test::sort_key;
using ko_test::u;

// Text of valid characters of the set: ASCII (spaces, letters of both cases, the bytes whose
// weights are swapped) and characters of every multi-byte form.
bytes random_text(std::mt19937 &rng, const std::vector<bytes> &chars) {
  // The literal's closing NUL is not part of the alphabet, so the draw below uses sizeof minus
  // one.
  static const char ascii[] = "aAbByYzZ ~[\\]`_%1";
  bytes out;
  // Zero to five characters, so empty strings take part too. The longest result is five three-byte
  // characters, 15 bytes, and the key length used by the ordering test relies on that.
  const std::size_t n = rng() % 6;
  for (std::size_t i = 0; i < n; ++i) {
    if (rng() % 2 == 0)
      out.push_back(ascii[rng() % (sizeof ascii - 1)]);
    else
      out += chars[rng() % chars.size()];
  }
  return out;
}

// Gives a test both collations of one set and a sample of its multi-byte characters. gtest builds
// a new fixture for each test, so changes to chars_ do not carry over.
class CollationTest : public ::testing::TestWithParam<cjk_set> {
 protected:
  void SetUp() override {
    ci_ = ci_of(GetParam());
    bin_ = bin_of(GetParam());
    // A fatal failure in SetUp keeps gtest from running the test body, which is why the tests use
    // both pointers without checking them.
    ASSERT_NE(ci_, nullptr);
    ASSERT_NE(bin_, nullptr);
    // A sample of mapped characters, a few per lead byte, of every length.
    for (unsigned code = 0x8000; code < 0x10000; code += 37) {
      const unsigned char s[2] = {static_cast<unsigned char>(code >> 8),
                                  static_cast<unsigned char>(code & 0xFF)};
      ko_wc_t wc;
      // Only the returned length matters here; wc is discarded. Requiring exactly 2 drops unmapped
      // pairs and also pairs whose first byte is a character by itself, such as katakana in sjis.
      if (ci_->charset_ops->mb_wc(ci_, &wc, s, s + 2) == 2)
        chars_.push_back(bytes(reinterpret_cast<const char *>(s), 2));
    }
    // The loop above yields two-byte characters only, so the other forms are added by hand. They
    // go at the end because several tests take chars_.front() as their multi-byte sample.
    if (GetParam().max_bytes == 3) chars_.push_back("\x8F\xB0\xA1");
    if (GetParam().katakana) chars_.push_back("\xB1");
  }

  charset_desc *ci_ = nullptr;
  charset_desc *bin_ = nullptr;
  std::vector<bytes> chars_;
};

// strnncollsp is a total order that ignores trailing spaces, and (except big5_chinese_ci) the
// sort key orders strings exactly as it does.
TEST_P(CollationTest, ComparisonAndKeysAgree) {
  // The fixed seed makes each run compare the same strings, so the case number in a failure
  // message can be reproduced.
  std::mt19937 rng(4);
  const bool keys_by_stroke = std::strcmp(GetParam().charset, "big5") == 0;
  for (const charset_desc *cs : {ci_, bin_}) {
    const auto *ops = cs->collation_ops;
    for (int i = 0; i < 4000; ++i) {
      const bytes a = random_text(rng, chars_);
      const bytes b = random_text(rng, chars_);
      // The comparison is reduced to its sign because only the direction matters, both for the
      // swapped call and for the key comparison below.
      const int ab = sign(ops->strnncollsp(cs, u(a), a.size(), u(b), b.size()));
      ASSERT_EQ(ab, -sign(ops->strnncollsp(cs, u(b), b.size(), u(a), a.size())));
      ASSERT_EQ(sign(ops->strnncoll(cs, u(a), a.size(), u(b), b.size(), false)),
                -sign(ops->strnncoll(cs, u(b), b.size(), u(a), a.size(), false)));
      ASSERT_EQ(ops->strnncollsp(cs, u(a), a.size(), u(a + "  "), a.size() + 2), 0);
      ASSERT_EQ(ops->strnncoll(cs, u(a), a.size(), u(a), a.size(), false), 0);
      // Sixteen bytes exceed the longest random text (15 bytes), so no key is cut short and a
      // difference in the last character still shows. Both keys have the same size, which lets
      // memcmp read 16 bytes of each.
      const bytes ka = sort_key(cs, a, 16);
      const bytes kb = sort_key(cs, b, 16);
      const int keys = sign(std::memcmp(ka.data(), kb.data(), 16));
      if (cs == ci_ && keys_by_stroke) {
        // big5_chinese_ci compares characters by code but keys them by stroke group, so the
        // two may disagree; equal strings still have equal keys.
        if (ab == 0) {
          ASSERT_EQ(keys, 0) << "equal strings, different keys";
        }
      } else {
        ASSERT_EQ(keys, ab) << cs->collation_name << " case " << i;
      }
    }
  }
}

// The LIKE range of "prefix%" bounds every string that starts with the prefix. big5's bound
// character 0xF9D5 is below the seven codes 0xF9D6-0xF9DC, so strings holding those are left
// out of the big5 sample.
TEST_P(CollationTest, LikeRangeBoundsMatchingStrings) {
  std::mt19937 rng(11);
  std::vector<bytes> sample;
  // The casts to unsigned char are needed: where plain char is signed, the byte 0xF9 would be
  // negative and never equal 0xF9.
  for (const bytes &c : chars_)
    if (!(c.size() == 2 && static_cast<unsigned char>(c[0]) == 0xF9 &&
          static_cast<unsigned char>(c[1]) > 0xD5 && std::strcmp(GetParam().charset, "big5") == 0))
      sample.push_back(c);
  for (const charset_desc *cs : {ci_, bin_}) {
    const auto *ops = cs->collation_ops;
    for (int i = 0; i < 2000; ++i) {
      const bytes prefix = random_text(rng, sample);
      const bytes text = prefix + random_text(rng, sample);
      // A wildcard or escape in the prefix would change what the pattern means, so such draws are
      // skipped. The search goes by bytes, so a character such as 0x95 0x5C, whose trail byte
      // equals the backslash, is skipped as well.
      if (prefix.find_first_of("_%\\") != bytes::npos) continue;
      const bytes pattern = prefix + "%";
      // The prefix has at most 15 bytes, so at least 9 of the 24 are left for the fill that turns
      // it into a lower or an upper bound.
      constexpr std::size_t n = 24;
      const ko_test::like_bounds b = ko_test::like_range(cs, pattern, n);
      // This holds for an empty prefix too: the pattern is then just "%", and a range is still
      // expected.
      ASSERT_EQ(b.unrestricted, 0);
      ASSERT_LE(ops->strnncollsp(cs, u(b.lower), b.lower_length, u(text), text.size()), 0)
          << cs->collation_name << " " << testing::PrintToString(text);
      ASSERT_LE(ops->strnncollsp(cs, u(text), text.size(), u(b.upper), b.upper_length), 0)
          << cs->collation_name << " " << testing::PrintToString(text);
    }
  }
}

// ASCII letters compare without case in "_ci", with case in "_bin"; bytes of multi-byte
// characters are never case-mapped, even when they look like ASCII letters.
TEST_P(CollationTest, CaseIsAsciiOnly) {
  const bytes upper = "ABC", lower = "abc";
  EXPECT_EQ(ci_->collation_ops->strnncollsp(ci_, u(upper), 3, u(lower), 3), 0);
  EXPECT_NE(bin_->collation_ops->strnncollsp(bin_, u(upper), 3, u(lower), 3), 0);
  EXPECT_EQ(ci_->collation_ops->strcasecmp(ci_, "aBc", "AbC"), 0);
  // Lead bytes and upper trail bytes must map to themselves, or a byte-wise case change would turn
  // one character into another.
  for (unsigned b = 0x80; b < 0x100; ++b) {
    EXPECT_EQ(ci_->upper_map[b], b);
    EXPECT_EQ(ci_->lower_map[b], b);
  }
  // A character whose trail byte is a lower-case ASCII letter (sjis, cp932, big5, gbk, euckr).
  for (const bytes &c : chars_) {
    // This filter works whether char is signed or not: a trail byte of 0x80 or more is either
    // negative and below 'a', or above 'z'. Sets without letter-like trail bytes find no sample
    // and assert nothing here.
    if (c.size() != 2 || c[1] < 'a' || c[1] > 'z') continue;
    // The same string holds a letter that must change and a trail byte that must not. With a trail
    // of 'a', a byte-wise conversion would alter both.
    bytes text = c + "a";
    const std::size_t n = ci_->charset_ops->caseup_str(ci_, text.data());
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(text, c + "A");
    break;
  }
}

TEST_P(CollationTest, StrcasecmpTellsEqualityOnly) {
  const auto *ops = ci_->collation_ops;
  // The two kinds of strcasecmp need different expectations, so the tests below branch on this
  // flag.
  const bool byte_compare =
      std::strcmp(GetParam().charset, "sjis") == 0 || std::strcmp(GetParam().charset, "cp932") == 0;
  // sjis and cp932 use the single-byte comparison, which orders; the others only say "differ".
  if (byte_compare)
    EXPECT_LT(ops->strcasecmp(ci_, "abc", "abd"), 0);
  else
    EXPECT_EQ(ops->strcasecmp(ci_, "abc", "abd"), 1);
  const bytes c = chars_.front();
  if (!byte_compare) {
    // When one string is a prefix of the other, the result is 1 in both argument orders. It is
    // therefore no use for sorting.
    EXPECT_EQ(ops->strcasecmp(ci_, ("x" + c).c_str(), "x"), 1);
    EXPECT_EQ(ops->strcasecmp(ci_, "x", ("x" + c).c_str()), 1);
    EXPECT_EQ(ops->strcasecmp(ci_, ("A" + c).c_str(), ("a" + c).c_str()), 0);
  }
}

// Positions count characters, and asking past the end says so with length + 2.
TEST_P(CollationTest, CharacterPositions) {
  const bytes c = chars_.front();
  const bytes text = "a" + c + "b";
  const auto *ops = ci_->charset_ops;
  const char *s = text.data();
  EXPECT_EQ(ops->numchars(ci_, s, s + text.size()), 3u);
  // Character index 2 is the "b", whose byte offset is the one byte of "a" plus the length of c.
  // With a two-byte c the text has 4 bytes, so this gives 3 and the request for index 5 gives 6.
  EXPECT_EQ(ops->charpos(ci_, s, s + text.size(), 2), 1 + c.size());
  EXPECT_EQ(ops->charpos(ci_, s, s + text.size(), 5), text.size() + 2);
  match_record m[2];
  const bytes needle = c + "b";
  // A hit fills two records: m[0] covers the text before the match and m[1] the match itself. Here
  // the match starts at byte 1, after one character, and runs to the end of the text. The starts
  // and ends are byte offsets, while length counts characters.
  EXPECT_EQ(ci_->collation_ops->instr(ci_, s, text.size(), needle.data(), needle.size(), m, 2), 2u);
  EXPECT_EQ(m[0].end, 1u);
  EXPECT_EQ(m[0].length, 1u);
  EXPECT_EQ(m[1].start, 1u);
  EXPECT_EQ(m[1].end, text.size());
  // The needle's first byte inside a character does not match there.
  const bytes trail_only(1, c.back());
  // The last check needs a trail byte below 0x80, which is also a one-byte character and so a
  // valid needle. For other samples the test ends here.
  if (static_cast<unsigned char>(c.back()) >= 0x80 || c.size() == 1) return;
  const bytes haystack = c;
  EXPECT_EQ(
      ci_->collation_ops->instr(ci_, haystack.data(), haystack.size(), trail_only.data(), 1, m, 1),
      0u);
}

// A LIKE pattern matches characters, not bytes: "_" takes a whole character and a literal
// byte never matches the trail of a character.
TEST_P(CollationTest, WildcardsMatchCharacters) {
  const bytes c = chars_.front();
  for (const charset_desc *cs : {ci_, bin_}) {
    // Wraps wildcmp with the usual escape and wildcard characters. It returns 0 for a match and
    // something else otherwise.
    const auto wild = [&](const bytes &text, const bytes &pattern) {
      return cs->collation_ops->wildcmp(cs, text.data(), text.data() + text.size(), pattern.data(),
                                        pattern.data() + pattern.size(), '\\', '_', '%');
    };
    EXPECT_EQ(wild("a" + c + "b", "a_b"), 0);
    EXPECT_EQ(wild("a" + c + "b", "a%b"), 0);
    EXPECT_EQ(wild("a" + c + "b", "%" + c + "%"), 0);
    // The pattern needs four characters and the text has three. With a two-byte c the text does
    // have four bytes, so a matcher that counted bytes would wrongly accept it.
    EXPECT_NE(wild("a" + c + "b", "a__b"), 0);
  }
}

TEST_P(CollationTest, DescriptorFacts) {
  EXPECT_EQ(ci_->min_char_bytes, 1u);
  EXPECT_EQ(ci_->max_char_bytes, GetParam().max_bytes);
  EXPECT_EQ(ci_->lowest_sort_char, 0);
  EXPECT_NE(ci_->state_flags & cs_flag_primary, 0u);
  EXPECT_NE(bin_->state_flags & cs_flag_binary, 0u);
  EXPECT_STREQ(ci_->charset_name, GetParam().charset);
  // This compares pointers: looking up the set by name with the primary flag must return the very
  // descriptor the fixture holds, not an equal copy.
  EXPECT_EQ(get_charset_by_csname(GetParam().charset, cs_flag_primary, kof_no_flags), ci_);
}

// Runs each TEST_P above once for every entry of all_sets().
INSTANTIATE_TEST_SUITE_P(Sets, CollationTest, ::testing::ValuesIn(all_sets()),
                         ko_test::printed_name());

// ---- Fixed rows of single sets.

unsigned ismbchar(const charset_desc *cs, const bytes &text) {
  // The end of the text is passed as the limit, so a character cut off by the end of the string
  // counts as none and gives 0.
  return cs->charset_ops->ismbchar(cs, text.data(), text.data() + text.size());
}

charset_desc *named(const char *name) {
  // The ASSERT macros need a function returning void, so a failed lookup is recorded with EXPECT
  // and the null pointer still goes back to the caller.
  charset_desc *cs = get_charset_by_name(name, kof_no_flags);
  EXPECT_NE(cs, nullptr) << name;
  return cs;
}

TEST(CjkRows, IdsAndBounds) {
  struct row {
    const char *name;
    std::uint32_t id;
    std::uint16_t highest;
    std::uint8_t backslash_in_trail;
  };
  // The highest character belongs to the collation, not to the set. gbk_bin orders by code and
  // ends at 0xFEFE, while gbk_chinese_ci orders by weight and has its maximum at 0xA967. The
  // backslash flag depends on the byte structure, so both collations of a set agree on it.
  const row rows[] = {
      {"big5_chinese_ci", 1, 0xF9D5, 1},      {"big5_bin", 84, 0xF9FE, 1},
      {"cp932_japanese_ci", 95, 0xFCFC, 1},   {"cp932_bin", 96, 0xFCFC, 1},
      {"eucjpms_japanese_ci", 97, 0xFEFE, 0}, {"eucjpms_bin", 98, 0xFEFE, 0},
      {"euckr_korean_ci", 19, 0xFEFE, 0},     {"euckr_bin", 85, 0xFEFE, 0},
      {"gb2312_chinese_ci", 24, 0xF7FE, 0},   {"gb2312_bin", 86, 0xF7FE, 0},
      {"gbk_chinese_ci", 28, 0xA967, 1},      {"gbk_bin", 87, 0xFEFE, 1},
      {"sjis_japanese_ci", 13, 0xFCFC, 1},    {"sjis_bin", 88, 0xFCFC, 1},
      {"ujis_japanese_ci", 12, 0xFEFE, 0},    {"ujis_bin", 91, 0xFEFE, 0},
  };
  for (const row &r : rows) {
    const charset_desc *cs = named(r.name);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(cs->id, r.id) << r.name;
    // Lookup by id and lookup by name must lead to the same descriptor object.
    EXPECT_EQ(get_charset(r.id, kof_no_flags), cs) << r.name;
    EXPECT_EQ(cs->highest_sort_char, r.highest) << r.name;
    EXPECT_EQ(cs->backslash_in_trail, r.backslash_in_trail) << r.name;
  }
}

TEST(CjkRows, SwappedAsciiWeights) {
  // big5, gbk and gb2312 weigh [ \ ] as \ ] [ and ~ as Y; big5 also ` as E.
  for (const char *name : {"big5_chinese_ci", "gbk_chinese_ci", "gb2312_chinese_ci"}) {
    const charset_desc *cs = named(name);
    EXPECT_EQ(cs->sort_map[0x5B], 0x5C) << name;
    EXPECT_EQ(cs->sort_map[0x5C], 0x5D) << name;
    EXPECT_EQ(cs->sort_map[0x5D], 0x5B) << name;
    EXPECT_EQ(cs->sort_map[0x7E], 0x59) << name;
    EXPECT_EQ(cs->sort_map[0x60], std::strcmp(name, "big5_chinese_ci") == 0 ? 0x45 : 0x60);
    EXPECT_EQ(cs->sort_map[0x61], 0x41) << name;
    EXPECT_EQ(cs->sort_map[0xA1], 0xA1) << name;
  }
  for (const char *name : {"sjis_japanese_ci", "cp932_japanese_ci", "euckr_korean_ci",
                           "ujis_japanese_ci", "eucjpms_japanese_ci"}) {
    const charset_desc *cs = named(name);
    // These collations have no special weights: a byte sorts as its upper-case form, which is what
    // makes ASCII letters equal regardless of case.
    for (unsigned b = 0; b < 256; ++b) EXPECT_EQ(cs->sort_map[b], cs->upper_map[b]) << name;
  }
}

TEST(CjkRows, Big5StrokeGroups) {
  const charset_desc *cs = named("big5_chinese_ci");
  struct row {
    std::uint16_t code;
    std::uint16_t group;
  };
  // In these rows a group is named by its lowest code, and the rows sit at the group edges: 0xA453
  // still belongs to 0xA442, while 0xA454 starts the next group. Codes from the 0xC9 range join
  // earlier groups, so 0xC944 falls under 0xA442 and 0xC945 under 0xA454.
  const row rows[] = {
      {0xA440, 0xA440}, {0xA441, 0xA440}, {0xA442, 0xA442}, {0xA453, 0xA442}, {0xC940, 0xA442},
      {0xC944, 0xA442}, {0xA454, 0xA454}, {0xA47E, 0xA454}, {0xC945, 0xA454}, {0xC94C, 0xA454},
      {0xA4A1, 0xA4A1}, {0xA4FD, 0xA4A1}, {0xC94D, 0xA4A1}, {0xC962, 0xA4A1}, {0xC67E, 0xC67E},
      {0xF9D1, 0xC67E}, {0xF9C6, 0xF9C6}, {0xF9D2, 0xF9C6}, {0xF9D3, 0xF9D3}, {0xF9D4, 0xF9D4},
      {0xF9D5, 0xF9D5}, {0xA140, 0xA140}, {0xA3BF, 0xA140}, {0xC6A1, 0xA140},
  };
  for (const row &r : rows) {
    const unsigned char s[2] = {static_cast<unsigned char>(r.code >> 8),
                                static_cast<unsigned char>(r.code & 0xFF)};
    unsigned char k[2];
    cs->collation_ops->strnxfrm(cs, k, 2, s, 2);
    EXPECT_EQ((k[0] << 8) | k[1], r.group) << std::hex << r.code;
  }
  // Same stroke count, different codes: unequal by comparison, equal by key.
  const unsigned char a[2] = {0xA4, 0x42}, b[2] = {0xC9, 0x40};
  EXPECT_LT(cs->collation_ops->strnncoll(cs, a, 2, b, 2, false), 0);
  unsigned char ka[4], kb[4];
  // The four-byte keys are longer than the single character. The rest must be filled with spaces,
  // or the memcmp over all four bytes would read bytes that were never written.
  cs->collation_ops->strnxfrm(cs, ka, 4, a, 2);
  cs->collation_ops->strnxfrm(cs, kb, 4, b, 2);
  EXPECT_EQ(std::memcmp(ka, kb, 4), 0);
  EXPECT_EQ(ka[2], 0x20);
  // A key with room for one byte of a character keeps its high byte.
  cs->collation_ops->strnxfrm(cs, ka, 1, b, 2);
  // 0xA4 is the high byte of the group 0xA442; the character's own high byte is 0xC9. The weight
  // is therefore looked up before the key is cut.
  EXPECT_EQ(ka[0], 0xA4);
}

TEST(CjkRows, Big5LikeRangeUpperBound) {
  const charset_desc *cs = named("big5_chinese_ci");
  // Six bytes hold the "a" and two copies of the bound character 0xF9D5, five bytes in total. The
  // one byte left cannot hold a third copy, so the upper bound ends in a space. The lower bound is
  // filled with NUL bytes.
  const ko_test::like_bounds b = ko_test::like_range(cs, "a%", 6);
  EXPECT_EQ(b.unrestricted, 0);
  EXPECT_EQ(b.upper, bytes("a\xF9\xD5\xF9\xD5 ", 6));
  // The explicit length keeps the NUL bytes; without it the string would end after the "a".
  EXPECT_EQ(b.lower, bytes("a\0\0\0\0\0", 6));
  EXPECT_EQ(b.upper_length, 6u);
}

TEST(CjkRows, GbkWeights) {
  const charset_desc *cs = named("gbk_chinese_ci");
  // Every character has its own weight, and 0xA967 (highest_sort_char) weighs most.
  std::vector<unsigned> weights;
  unsigned highest = 0;
  for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
    // The loops cover the byte structure without asking whether a code is mapped: 126 lead bytes
    // times 190 trail bytes (0x40 to 0xFE without 0x7F) give the 23940 weights counted below.
    for (unsigned trail = 0x40; trail <= 0xFE; ++trail) {
      if (trail == 0x7F) continue;
      const unsigned char s[2] = {static_cast<unsigned char>(lead),
                                  static_cast<unsigned char>(trail)};
      unsigned char k[2];
      cs->collation_ops->strnxfrm(cs, k, 2, s, 2);
      const unsigned w = (k[0] << 8) | k[1];
      // The first key byte is then at least 0x81, above any ASCII byte.
      EXPECT_GE(w, 0x8100u);
      weights.push_back(w);
      if (lead == 0xA9 && trail == 0x67) highest = w;
    }
  }
  EXPECT_EQ(weights.size(), 23940u);
  EXPECT_EQ(highest, *std::max_element(weights.begin(), weights.end()));
  // adjacent_find sees only neighbours, so the weights must be sorted before it can find
  // duplicates.
  std::sort(weights.begin(), weights.end());
  EXPECT_EQ(std::adjacent_find(weights.begin(), weights.end()), weights.end());
  // Ideographs rank by reading: "a" (0xB0A1) before "ba" (0xB0CB) before "zuo" (0xD7F9).
  const auto weight = [&](unsigned code) {
    const unsigned char s[2] = {static_cast<unsigned char>(code >> 8),
                                static_cast<unsigned char>(code & 0xFF)};
    unsigned char k[2];
    cs->collation_ops->strnxfrm(cs, k, 2, s, 2);
    return (k[0] << 8) | k[1];
  };
  EXPECT_LT(weight(0xB0A1), weight(0xB0CB));
  EXPECT_LT(weight(0xB0CB), weight(0xD7F9));
}

TEST(CjkRows, WellFormedLengths) {
  struct row {
    const char *name;
    bytes text;
    std::size_t length;
    int error;
  };
  // The length is that of the well-formed start of the text: "a", 0x95 0x5C and 0xB1 add up to 4,
  // while big5 stops after 2 because 0x3F is no trail byte. ujis and eucjpms differ on a character
  // cut off by the end of the text. Both stop before it, but eucjpms reports no error. A wrong
  // second byte that is present, as in 0xB0 0x41, is an error there too.
  const row rows[] = {
      {"sjis_japanese_ci", "a\x95\x5C\xB1", 4, 0},
      {"sjis_japanese_ci", "a\x95", 1, 1},
      {"sjis_japanese_ci", bytes("a\x80z", 3), 1, 1},
      {"big5_chinese_ci", "\xA4\x40\xA4\x3F", 2, 1},
      {"gbk_chinese_ci", "\x81\x40\x81\x7F", 2, 1},
      {"gb2312_chinese_ci", "\xB0\xA1\xA1\x21", 2, 1},
      {"euckr_korean_ci", "\x81\x41\x81\x5B", 2, 1},
      {"ujis_japanese_ci", "\x8F\xB0\xA1\x8E\xB1", 5, 0},
      {"ujis_japanese_ci", "\x8E\xE0", 0, 1},
      {"ujis_japanese_ci", "\x8E\xA0", 0, 1},
      {"ujis_japanese_ci", "a\xB0", 1, 1},
      {"ujis_japanese_ci", "a\x8F\xB0", 1, 1},
      {"eucjpms_japanese_ci", "a\xB0", 1, 0},
      {"eucjpms_japanese_ci", "a\x8F\xB0", 1, 0},
      {"eucjpms_japanese_ci", "a\xB0\x41", 1, 1},
  };
  for (const row &r : rows) {
    const charset_desc *cs = named(r.name);
    // Starting from -1 exposes a call that never sets the error, since the rows expect 0 or 1.
    int error = -1;
    const std::size_t n = cs->charset_ops->well_formed_len(
        cs, r.text.data(), r.text.data() + r.text.size(), 100, &error);
    EXPECT_EQ(n, r.length) << r.name << " " << testing::PrintToString(r.text);
    EXPECT_EQ(error, r.error) << r.name << " " << testing::PrintToString(r.text);
  }
  // The walk stops after the given number of characters.
  const charset_desc *sjis = named("sjis_japanese_ci");
  // The limit of one character ends the walk after 2 of the 4 bytes, and stopping at the limit is
  // not an error.
  int error = -1;
  const bytes two = "\x95\x5C\x95\x5C";
  EXPECT_EQ(
      sjis->charset_ops->well_formed_len(sjis, two.data(), two.data() + two.size(), 1, &error), 2u);
  EXPECT_EQ(error, 0);
}

TEST(CjkRows, DecodingRows) {
  struct row {
    const char *name;
    bytes text;
    int result;
    ko_wc_t wc;
  };
  // A positive result is the number of bytes read, and -2 or -3 marks that many bytes without a
  // code point. The too_small results mean the input ended early, and 0 means the bytes are
  // illegal. The ujis rows at 0xF5A1 show two adjoining blocks: ten lead bytes times 94 trail
  // bytes are 940 codes from U+E000, so 0x8F 0xF5 0xA1 starts at U+E3AC and 0x8F 0xFE 0xFE, 939
  // further on, is U+E757.
  const row rows[] = {
      {"big5_chinese_ci", "\xA4\x40", 2, 0x4E00},
      {"big5_chinese_ci", "\x81\x40", -2, 0},
      {"big5_chinese_ci", "\xA4", cs_result_too_small2, 0},
      {"sjis_japanese_ci", "\x5C", 1, 0x5C},
      {"sjis_japanese_ci", "\xB1", 1, 0xFF71},
      {"sjis_japanese_ci", "\x95\x5C", 2, 0x8868},
      {"ujis_japanese_ci", "\xF5\xA1", 2, 0xE000},
      {"ujis_japanese_ci", "\x8F\xF5\xA1", 3, 0xE3AC},
      {"ujis_japanese_ci", "\x8F\xFE\xFE", 3, 0xE757},
      {"ujis_japanese_ci", "\x8F\xA1\xA1", -3, 0},
      {"ujis_japanese_ci", "\x8F\xA1", cs_result_too_small3, 0},
      {"ujis_japanese_ci", "\x8F\x41\x41", 0, 0},
      {"ujis_japanese_ci", "\x8E\xE0", 0, 0},
      {"ujis_japanese_ci", "\x80", 0, 0},
      {"eucjpms_japanese_ci", "\xF5\xA1", 2, 0xE000},
      {"eucjpms_japanese_ci", "\x8F\xF5\xA1", 3, 0xE3AC},
      {"gb2312_chinese_ci", "\xB0\xA1", 2, 0x554A},
      {"gb2312_chinese_ci", "\xB0\x21", -2, 0},
      {"euckr_korean_ci", "\x81\x41", 2, 0xAC02},
      {"euckr_korean_ci", "\xC9\xA1", -2, 0},
  };
  for (const row &r : rows) {
    const charset_desc *cs = named(r.name);
    ko_wc_t wc = 0;
    const int n = cs->charset_ops->mb_wc(cs, &wc, u(r.text), u(r.text) + r.text.size());
    EXPECT_EQ(n, r.result) << r.name << " " << testing::PrintToString(r.text);
    // The code point means something only after a successful decode, so the 0 in the other rows is
    // not compared.
    if (n > 0) {
      EXPECT_EQ(wc, r.wc) << r.name << " " << testing::PrintToString(r.text);
    }
  }
  // Byte structure rows.
  const charset_desc *sjis = named("sjis_japanese_ci");
  EXPECT_EQ(ismbchar(sjis, "\x95\x5C"), 2u);
  EXPECT_EQ(ismbchar(sjis, "\x95"), 0u);
  // mbcharlen sees just the lead byte and answers 2 for 0x95, although ismbchar above gives 0 for
  // the same byte standing alone.
  EXPECT_EQ(sjis->charset_ops->mbcharlen(sjis, 0x95), 2u);
  const charset_desc *big5 = named("big5_chinese_ci");
  EXPECT_EQ(ismbchar(big5, "\xA4\x40"), 2u);
  EXPECT_EQ(ismbchar(big5, "\xA4\x3F"), 0u);
  const charset_desc *ujis = named("ujis_japanese_ci");
  // ismbchar checks structure, not mapping: these three bytes count as a character here even
  // though the decoding rows give -3 for them.
  EXPECT_EQ(ismbchar(ujis, "\x8F\xA1\xA1"), 3u);
  EXPECT_EQ(ismbchar(ujis, "\x8E\xE0"), 0u);
  // sjis writes the backslash as 0x81 0x5F.
  unsigned char out[2];
  EXPECT_EQ(sjis->charset_ops->wc_mb(sjis, 0x5C, out, out + 2), 2);
  EXPECT_EQ(out[0], 0x81);
  EXPECT_EQ(out[1], 0x5F);
  // With room for one byte the two-byte form does not fit, and the result says that two are
  // needed.
  EXPECT_EQ(sjis->charset_ops->wc_mb(sjis, 0x5C, out, out + 1), cs_result_too_small2);
}

// The class of a multi-byte character comes from its code point.
TEST(CjkRows, CharacterClasses) {
  const charset_desc *cs = named("gbk_chinese_ci");
  // Begins as -1, with all bits set, so that the final check for 0 proves the call wrote the
  // value.
  int class_bits = -1;
  const bytes ideograph = "\xB0\xA1", space = " ", bad = "\x81\x7F";
  EXPECT_EQ(cs->charset_ops->ctype(cs, &class_bits, u(ideograph), u(ideograph) + 2), 2);
  EXPECT_NE(class_bits & (cs_class_upper | cs_class_lower), 0);
  EXPECT_EQ(cs->charset_ops->ctype(cs, &class_bits, u(space), u(space) + 1), 1);
  EXPECT_NE(class_bits & cs_class_space, 0);
  EXPECT_EQ(cs->charset_ops->ctype(cs, &class_bits, u(bad), u(bad) + 2), -2);
  // The bits must be cleared for an invalid character; otherwise the space class from the call
  // before would still be there.
  EXPECT_EQ(class_bits, 0);
}

TEST(CjkRows, DisplayCells) {
  struct row {
    const char *name;
    bytes text;
    std::size_t cells;
  };
  // Cells follow the display width, not the byte count. In the ujis row, "a" takes 1, the two-byte
  // katakana 0x8E 0xB1 takes 1, and the three-byte and two-byte characters take 2 each, which
  // makes 6 cells from 8 bytes.
  const row rows[] = {
      {"sjis_japanese_ci", "a\xB1\x95\x5C", 4},
      {"cp932_japanese_ci", "\x81\x40\x81\x40", 4},
      {"ujis_japanese_ci", "a\x8E\xB1\x8F\xB0\xA1\xB0\xA1", 6},
      {"eucjpms_japanese_ci", "\x8E\xB1", 1},
      {"big5_chinese_ci", "a\xA4\x40", 3},
  };
  for (const row &r : rows) {
    const charset_desc *cs = named(r.name);
    EXPECT_EQ(cs->charset_ops->numcells(cs, r.text.data(), r.text.data() + r.text.size()), r.cells)
        << r.name;
  }
}

}  // namespace
}  // namespace cjktest
