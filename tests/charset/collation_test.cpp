// Properties that every compiled collation must have (sort keys order like strnncollsp, equal
// strings hash alike, LIKE ranges contain every match, trailing spaces are ignored except in
// "binary"), and the pinned rows of the latin1 collations and the LIKE helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "charset/handlers.h"
#include "test_support.h"

namespace {

using cstest::bytes;
using cstest::random_source;
using cstest::sign;
using cstest::u;
using ko_test::collate;
using ko_test::order_row;
using ko_test::sort_key;

// Looks at the state flag, not the name or the character width, so that a set such as ucs2 is told
// apart from the other multi-byte sets, whose samples must be made in another way.
bool is_unicode(const charset_desc *cs) {
  return (cs->state_flags & cs_flag_unicode) != 0;
}

// Strings made of a few characters that matter to the collation (case pairs, accented letters,
// expanding letters, spaces, controls), so that equal strings and shared prefixes are common.
bytes sample_text(const charset_desc *cs, random_source &rng, std::size_t max_chars) {
  // The tables are static so that the thousands of calls in the loops below build them once. The
  // NUL entry is written as bytes(1, '\0') because the literal "\0" would convert to an empty
  // string.
  static const std::vector<bytes> single = {
      "a",    "A",    "b",    "e",    " ",    "\t",   bytes(1, '\0'), "\xC4", "\xE4", "\xD6",
      "\xDF", "\xE5", "\xF8", "\xA1", "\xB1", "\xC8", "\xE8",         "\xFF", "\x81", "z"};
  // These are written as UTF-8 and pass through in_set before they are used. They include a case
  // pair outside ASCII, sharp s beside s and S, and U+FFFF, the last character that three bytes
  // can hold.
  static const std::vector<bytes> unicode = {"a",
                                             "A",
                                             "b",
                                             "e",
                                             " ",
                                             "\t",
                                             "\xC3\xA9",
                                             "\xC3\x89",
                                             "\xC3\x9F",
                                             "s",
                                             "S",
                                             "\xE4\xB8\x80",
                                             "\xEF\xBF\xBF",
                                             "\xC3\xA4",
                                             "z"};
  // The draw below uses the constant 8 as the size of this table, so an entry added or removed
  // here needs the same change there.
  static const std::vector<bytes> ascii = {"a", "A", "b", "e", " ", "\t", bytes(1, '\0'), "z"};
  if (!is_unicode(cs) && cs->max_char_bytes > 1) {
    // Other multi-byte sets: ASCII and characters the set can encode.
    bytes out;
    // The count runs from 0 to max_chars, so empty strings turn up among the samples. It counts
    // tokens, not bytes: the result can be longer than max_chars bytes.
    const std::size_t n = rng.below(static_cast<std::uint32_t>(max_chars) + 1);
    for (std::size_t i = 0; i < n; ++i)
      out += rng.below(2) == 0 ? ascii[rng.below(8)] : cstest::valid_text(cs, rng, 1);
    return out;
  }
  // From here on the set is either Unicode or has one byte per character.
  const std::vector<bytes> &tokens = is_unicode(cs) ? unicode : single;
  bytes out;
  const std::size_t n = rng.below(static_cast<std::uint32_t>(max_chars) + 1);
  for (std::size_t i = 0; i < n; ++i) {
    // About one token in eight is an arbitrary byte, which reaches weights that the table leaves
    // out. Unicode sets are excluded, since a stray byte there could break the encoding of the
    // text around it.
    if (!is_unicode(cs) && rng.below(8) == 0)
      out.push_back(static_cast<char>(rng.below(256)));
    else
      out += cstest::in_set(cs, tokens[rng.below(static_cast<std::uint32_t>(tokens.size()))]);
  }
  return out;
}

// hash_sort updates both accumulators in place, so they must start from the same values on each
// call for two results to be comparable. Both are returned, and a difference in either one counts
// as a different hash.
std::pair<hash_accumulator, hash_accumulator> hash_of(const charset_desc *cs, const bytes &s) {
  hash_accumulator nr1 = 1;
  hash_accumulator nr2 = 4;
  cs->collation_ops->hash_sort(cs, u(s), s.size(), &nr1, &nr2);
  return {nr1, nr2};
}

// Returns s in upper or lower case. The result's length comes from the conversion's return value,
// not from s, because a multi-byte character may change its length with its case.
bytes case_variant(const charset_desc *cs, const bytes &s, bool up) {
  std::vector<char> buffer(s.begin(), s.end());
  // Room for each input byte to grow to three, plus one: a text of 6 bytes gets 19. The first
  // contents do not matter, as the conversion writes its output over them.
  buffer.resize(s.size() * 3 + 1);
  std::vector<char> source(s.begin(), s.end());
  // The extra byte keeps the vector non-empty, so data() points at real storage even for an empty
  // s. It is not counted in the length passed on.
  source.push_back('\0');
  const auto *ops = cs->charset_ops;
  std::size_t n = 0;
  // Single-byte sets are converted in place, with source and destination the same, which tests
  // that form of the call as well. The other sets get a separate, larger buffer.
  if (cs->max_char_bytes == 1) {
    n = (up ? ops->caseup : ops->casedn)(cs, source.data(), s.size(), source.data(), s.size());
    return bytes(source.data(), n);
  }
  n = (up ? ops->caseup : ops->casedn)(cs, source.data(), s.size(), buffer.data(), buffer.size());
  return bytes(buffer.data(), n);
}

// Each test gets its own copy of the list and loops over it, so a newly compiled collation is
// covered without a change here, unless it needs one of the exceptions written below.
class EveryCollation : public ::testing::Test {
 protected:
  std::vector<charset_desc *> collations = cstest::compiled_collations();
};

// The list may hold more collations than these; only a missing name fails. EXPECT is used so that
// one run reports each name that is missing.
TEST_F(EveryCollation, RegistryHoldsTheSingleByteAndUtf8Collations) {
  const char *names[] = {"binary",
                         "latin1_swedish_ci",
                         "latin1_bin",
                         "latin1_german2_ci",
                         "tis620_bin",
                         "utf8_general_ci",
                         "utf8_bin",
                         "utf8_general_korvo500_ci",
                         "latin1_german1_ci",
                         "latin2_general_ci",
                         "latin1_danish_ci",
                         "latin2_hungarian_ci",
                         "cp1250_general_ci",
                         "latin2_croatian_ci",
                         "cp1250_croatian_ci",
                         "latin1_general_ci",
                         "latin1_general_cs",
                         "cp1250_bin",
                         "latin2_bin",
                         "latin1_spanish_ci",
                         "cp1250_polish_ci"};
  for (const char *name : names) {
    const bool found = std::any_of(collations.begin(), collations.end(), [&](charset_desc *cs) {
      return std::strcmp(cs->collation_name, name) == 0;
    });
    EXPECT_TRUE(found) << name;
  }
}

// Collations whose sort keys deliberately order differently from their comparison: big5 keys
// group characters by stroke count while strnncoll orders them by code.
bool keys_follow_comparison(const charset_desc *cs) {
  return std::strcmp(cs->collation_name, "big5_chinese_ci") != 0;
}

TEST_F(EveryCollation, SortKeysOrderLikeStrnncollsp) {
  for (const charset_desc *cs : collations) {
    if (!keys_follow_comparison(cs)) continue;
    // Seeding with the collation's id gives each collation its own sequence and makes a failing
    // case repeatable from the id and the case number in the message.
    random_source rng(cs->id);
    for (int i = 0; i < 3000; ++i) {
      const bytes a = sample_text(cs, rng, 6);
      // About a quarter of the pairs differ only by two appended space bytes, which makes the
      // padding rule come up far more often than two independent samples would.
      const bytes b = rng.below(4) == 0 ? a + "  " : sample_text(cs, rng, 6);
      const int c = collate(cs, a, b);
      // Swapping the operands must flip the sign. An unsymmetrical comparison is caught here,
      // before its result is used to judge the keys.
      ASSERT_EQ(collate(cs, b, a), -c) << cs->collation_name;
      // Both keys get the length needed for the longer text, so memcmp can run over the whole room
      // and the shorter text's key takes part with its padding.
      const std::size_t room = cs->collation_ops->strnxfrmlen(cs, std::max(a.size(), b.size()));
      const auto ka = sort_key(cs, a, room);
      const auto kb = sort_key(cs, b, room);
      const int k = sign(std::memcmp(ka.data(), kb.data(), room));
      // Keys may tie where the comparison still sees a difference, but they may not contradict it:
      // k = 0 with c = -1 passes, while k = 1 fails both with c = -1 and with c = 0.
      if (k != 0) {
        ASSERT_EQ(k, c) << cs->collation_name << " seed " << cs->id << " case " << i;
      }
      if (c == 0) {
        ASSERT_EQ(k, 0) << cs->collation_name << " case " << i;
      }
    }
  }
}

TEST_F(EveryCollation, KeyLengthHoldsTheWholeKey) {
  // A key of strnxfrmlen(n) bytes is complete: with more room, the key only gains padding.
  for (const charset_desc *cs : collations) {
    random_source rng(cs->id + 500);
    for (int i = 0; i < 500; ++i) {
      const bytes a = sample_text(cs, rng, 8);
      const std::size_t room = cs->collation_ops->strnxfrmlen(cs, a.size());
      const std::size_t big = room + 64;
      const auto full = sort_key(cs, a, big);
      const auto fitted = sort_key(cs, a, room);
      // The empty string's key shows what padding looks like at each offset. Only its bytes from
      // room onward are used, so whatever that key holds at its start has no effect on the check.
      const auto padding = sort_key(cs, "", big);
      // The shorter key must be an exact prefix of the longer one: the capacity may decide where a
      // key stops, but not the bytes before that point.
      ASSERT_TRUE(std::equal(fitted.begin(), fitted.end(), full.begin())) << cs->collation_name;
      ASSERT_TRUE(std::equal(full.begin() + static_cast<std::ptrdiff_t>(room), full.end(),
                             padding.begin() + static_cast<std::ptrdiff_t>(room)))
          << cs->collation_name << " text " << ::testing::PrintToString(a);
    }
  }
}

TEST_F(EveryCollation, EqualStringsHashAlike) {
  for (const charset_desc *cs : collations) {
    random_source rng(cs->id + 1000);
    for (int i = 0; i < 2000; ++i) {
      const bytes a = sample_text(cs, rng, 6);
      // None of these is assumed to equal a: a _bin collation tells the case variants apart, and
      // "binary" counts the added spaces. The short random text now and then gives an equality
      // that the other three would not.
      const bytes variants[] = {a + "   ", case_variant(cs, a, true), case_variant(cs, a, false),
                                sample_text(cs, rng, 2)};
      for (const bytes &b : variants) {
        // The rule holds in one direction only. Unequal strings may share a hash, so they are
        // passed over rather than required to differ.
        if (collate(cs, a, b) != 0) continue;
        ASSERT_EQ(hash_of(cs, a), hash_of(cs, b)) << cs->collation_name << " case " << i;
      }
    }
  }
}

// The filename set writes a space as "@0020", so it has no pad character, and its LIKE bounds are
// filename text while its collation reads the bytes as utf8: LIKE ranges mean nothing there.
bool is_filename(const charset_desc *cs) {
  return cs->id == 17;
}

// The Czech collations do not pad: latin2_czech_cs reads a trailing tab as a word separator
// that ends the text, and in cp1250_czech_cs any byte after the text makes it sort later.
TEST_F(EveryCollation, TrailingSpacesCountOnlyInBinary) {
  for (const charset_desc *cs : collations) {
    if (is_filename(cs)) continue;
    const bytes a = cstest::in_set(cs, "abc");
    const bytes b = cstest::in_set(cs, "abc   ");
    // In "binary" the shorter text is a plain prefix of the longer one and so sorts first, which
    // gives -1.
    const bool binary = cs->id == 63;
    EXPECT_EQ(collate(cs, a, b), binary ? -1 : 0) << cs->collation_name;
    // A padding collation compares "abc" as if spaces followed it, so 0x20 meets the tab's 0x09
    // and "abc" sorts later, giving 1. Ids 2 and 34 are the two Czech exceptions, and "binary"
    // again puts the prefix first.
    const int with_tab = binary ? -1 : cs->id == 2 ? 0 : cs->id == 34 ? -1 : 1;
    EXPECT_EQ(collate(cs, a, cstest::in_set(cs, "abc\t")), with_tab) << cs->collation_name;
  }
}

// wildcmp decides which texts match a random pattern, and each match must then lie between the
// bounds made from that pattern. The two are separate routines, so a disagreement between them
// shows up as a match outside its range.
TEST_F(EveryCollation, LikeRangeContainsEveryMatch) {
  // The size of the bounds in bytes. At three bytes per character it still has room for 8 pattern
  // characters, more than the three tokens and two wildcards a pattern is made from.
  constexpr std::size_t n = 24;
  for (const charset_desc *cs : collations) {
    if (is_filename(cs)) continue;
    random_source rng(cs->id + 2000);
    int matches = 0;
    for (int i = 0; i < 4000; ++i) {
      bytes pattern = sample_text(cs, rng, 3);
      const char *wild[] = {"%", "_", "\\%", ""};
      // In ucs2 the wildcards are units, at a unit boundary.
      const bool units = cs->min_char_bytes == 2;
      std::size_t at = rng.below(static_cast<std::uint32_t>(pattern.size()) + 1);
      // Rounds down to an even offset, 5 to 4 for example, so that the insertion does not split a
      // two-byte unit.
      if (units) at &= ~std::size_t{1};
      const bytes w = wild[rng.below(4)];
      pattern.insert(at, units ? cstest::in_set(cs, w) : w);
      // Half of the patterns end in a percent sign, which leaves an open prefix and makes matches
      // frequent enough to test.
      if (rng.below(2) == 0) pattern += units ? cstest::in_set(cs, "%") : bytes("%");
      const bytes text = sample_text(cs, rng, 4);
      const int m =
          cs->collation_ops->wildcmp(cs, text.data(), text.data() + text.size(), pattern.data(),
                                     pattern.data() + pattern.size(), '\\', '_', '%');
      if (m != 0) continue;
      ++matches;
      const ko_test::like_bounds b = ko_test::like_range(cs, pattern, n);
      if (b.unrestricted != 0) {
        // Allowed only when the range truly restricts nothing: the lower bound is all padding.
        ASSERT_EQ(b.lower, bytes(n, ' ')) << cs->collation_name << " pattern " << pattern;
        continue;
      }
      // Both lengths are checked against the size of the output before the bounds are taken from
      // the result.
      ASSERT_LE(b.lower_length, n);
      ASSERT_LE(b.upper_length, n);
      const bytes lo = b.lower_bound();
      const bytes hi = b.upper_bound();
      // A binary collation's lower bound is the bare prefix, which lies below every match in
      // byte order; padded with spaces it would lie above a match that continues with a byte
      // below the space.
      const int below = (cs->state_flags & cs_flag_binary) != 0
                            ? sign(cs->collation_ops->strnncoll(cs, u(lo), lo.size(), u(text),
                                                                text.size(), false))
                            : collate(cs, lo, text);
      // Equality passes, as the bounds are inclusive. For a binary collation and "ab%", a match of
      // "ab" and a tab shows why the bare prefix is used: padded, the bound's third byte would be
      // 0x20, above the tab's 0x09.
      ASSERT_LE(below, 0) << cs->collation_name << " pattern " << pattern;
      ASSERT_LE(collate(cs, text, hi), 0)
          << cs->collation_name << " pattern " << pattern << " text "
          << ::testing::PrintToString(text) << " top " << cs->highest_sort_char;
    }
    // Guards against an empty test: texts that do not match are skipped, so without this a
    // generator or wildcmp that hardly ever matched would let the loop pass unnoticed.
    EXPECT_GT(matches, 100) << cs->collation_name;
  }
}

// ---- Pinned rows
TEST(CollationRows, Latin1Orders) {
  // The expected value is the sign of a against b. The escapes are bytes of the collation's own
  // character set, so the same byte can be another letter in another row: 0xE8 is c caron in the
  // latin2 rows but e grave in latin1.
  const order_row rows[] = {
      {"latin1_swedish_ci", "a", "A", 0, "case is ignored"},
      {"latin1_swedish_ci", "\xE5", "z", 1, "a ring sorts after z"},
      {"latin1_swedish_ci", "\xFC", "y", 0, "u diaeresis equals y"},
      {"latin1_swedish_ci", "\xF8", "\xF6", 1, "o slash sorts by its own value, after o diaeresis"},
      {"latin1_swedish_ci", "\xC5", "\xC4", -1, "a ring before a diaeresis"},
      {"latin1_swedish_ci", "\xC4", "\xC6", 0, "a diaeresis and ae together"},
      {"latin1_german2_ci", "M\xFCller", "Mueller", 0, "phone-book u diaeresis is ue"},
      {"latin1_german2_ci", "\xDF", "ss", 0, "sharp s is ss"},
      {"latin1_german2_ci", "\xC6", "Z", 1, "ae sorts after Z"},
      {"latin1_german2_ci", "\xE4", "af", -1, "a diaeresis is ae, before af"},
      {"latin1_german1_ci", "\xE4", "a", 0, "German 1: umlauts are their base letter"},
      {"latin1_danish_ci", "\xE6", "z", 1, "ae after z"},
      {"latin1_danish_ci", "\xF8", "\xE6", 1, "o slash after ae"},
      {"latin1_danish_ci", "\xE5", "\xF8", 1, "a ring last"},
      {"latin1_spanish_ci", "\xF1", "n", 1, "n tilde after n"},
      {"latin1_spanish_ci", "\xF1", "o", -1, "n tilde before o"},
      {"latin1_general_cs", "A", "a", -1, "case-sensitive"},
      {"latin1_general_cs", "a", "B", -1, "letters before case"},
      {"latin1_general_ci", "\xE9", "E", 0, "accents and case ignored"},
      {"latin1_bin", "A", "a", -1, "byte order"},
      {"latin2_hungarian_ci", "\xF6", "o", 1, "o diaeresis after o"},
      {"latin2_croatian_ci", "\xE8", "c", 1, "c caron after c"},
      {"latin2_croatian_ci", "\xE6", "\xE8", 1, "c acute after c caron"},
      {"cp1250_polish_ci", "\xB3", "l", 1, "l stroke after l"},
      {"cp1250_polish_ci", "\xB3", "m", -1, "l stroke before m"},
      {"cp1250_general_ci", "\x8A", "\x9A", 0, "S caron pairs with s caron"},
  };
  for (const order_row &r : rows) {
    const charset_desc *cs = cstest::by_name(r.collation);
    // This must be an ASSERT, because the next line uses the descriptor; the comparison itself is
    // an EXPECT, so one wrong row does not hide the rest.
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(collate(cs, r.a, r.b), r.expected) << r.collation << ": " << r.why;
  }
}

TEST(CollationRows, CaseSensitiveFlagMatchesTheWeights) {
  for (const charset_desc *cs : cstest::compiled_collations()) {
    // The check reads single-byte weights from the table, so collations without a table are
    // skipped, as are the Unicode ones.
    if (cs->sort_map == nullptr || is_unicode(cs)) continue;
    const unsigned char *m = cs->sort_map;
    // Both halves are needed. Equal weights for A and a fail the first, and plain byte order,
    // where B (0x42) comes before a (0x61), fails the second.
    const bool cs_order = m[0x41] < m[0x61] && m[0x61] < m[0x42];  // A before a before B
    EXPECT_EQ(cs_order, (cs->state_flags & cs_flag_case_sensitive) != 0) << cs->collation_name;
  }
}

TEST(CollationRows, German2PrefixAndKeys) {
  const charset_desc *cs = cstest::by_name("latin1_german2_ci");
  const bytes a = "\xE4x";
  const bytes b = "a";
  // With the last argument true, b only has to be a prefix of a. The umlaut expands to "ae", so
  // the prefix ends in the middle of one character's expansion and must still be accepted.
  EXPECT_EQ(cs->collation_ops->strnncoll(cs, u(a), a.size(), u(b), b.size(), true), 0);
  EXPECT_GT(cs->collation_ops->strnncoll(cs, u(a), a.size(), u(b), b.size(), false), 0);
  unsigned char key[5];
  cs->collation_ops->strnxfrm(cs, key, 5, u(bytes("\xDF\xFC")), 2);
  // Sharp s gives SS and u diaeresis gives UE, four bytes in all, so the fifth is padding.
  EXPECT_EQ(bytes(reinterpret_cast<char *>(key), 5), "SSUE ");
  unsigned char short_key[3];
  cs->collation_ops->strnxfrm(cs, short_key, 3, u(bytes("\xDF\xFC")), 2);
  // With room for three bytes the key stops between the U and the E of one character, so an
  // expansion may be cut in half but must not run past the capacity.
  EXPECT_EQ(bytes(reinterpret_cast<char *>(short_key), 3), "SSU");
}

TEST(CollationRows, LikeRangeOfAPrefix) {
  const charset_desc *ci = cstest::by_name("latin1_swedish_ci");
  const charset_desc *bin = cstest::by_name("latin1_bin");
  const ko_test::like_bounds c = ko_test::like_range(ci, "ab%", 5);
  // The explicit length is needed because of the embedded NULs; without it the expected string
  // would end after "ab".
  EXPECT_EQ(c.lower, bytes("ab\0\0\0", 5));
  // Only the low byte is kept, as a single-byte set fills its upper bound with one byte at a time.
  const char top = static_cast<char>(ci->highest_sort_char & 0xFF);
  EXPECT_EQ(c.upper, bytes("ab") + bytes(3, top));
  EXPECT_EQ(c.lower_length, 5u);
  EXPECT_EQ(c.upper_length, 5u);
  const ko_test::like_bounds b = ko_test::like_range(bin, "ab%", 5);
  // The binary collation reports the bare prefix, 2 bytes, where the case-insensitive one above
  // reports all 5. The upper bound is filled to the full size in both.
  EXPECT_EQ(b.lower_length, 2u);
  EXPECT_EQ(b.upper, bytes("ab\xFF\xFF\xFF"));
}

TEST(CollationRows, LikeRangeByCharacters) {
  const charset_desc *cs = &ko_charset_utf8_general_ci;
  const ko_test::like_bounds e = ko_test::like_range(cs, "\xC3\xA9%", 7);
  // The lower bound is filled byte by byte with NULs, whereas the upper one takes whole
  // characters: 2 bytes for the accented letter and 3 for U+FFFF leave 2, too few for another.
  EXPECT_EQ(e.lower, bytes("\xC3\xA9\0\0\0\0\0", 7));
  EXPECT_EQ(e.upper, "\xC3\xA9\xEF\xBF\xBF  ");  // one whole U+FFFF fits, then spaces
  EXPECT_EQ(e.lower_length, 7u);
  // An escaped wildcard is a literal; at most n / 3 pattern characters are taken.
  const ko_test::like_bounds nine = ko_test::like_range(cs, "a\\_b", 9);
  // 9 / 3 allows three characters, and the escape is dropped without counting as one. With no open
  // wildcard both lengths stop at the 3 literal bytes, though the buffer is padded to 9.
  EXPECT_EQ(nine.lower, "a_b      ");
  EXPECT_EQ(nine.lower_length, 3u);
  EXPECT_EQ(nine.upper_length, 3u);
  const ko_test::like_bounds seven = ko_test::like_range(cs, "a\\_b", 7);
  // 7 / 3 allows only two characters, so the b is dropped even though it would fit in the
  // remaining bytes.
  EXPECT_EQ(seven.lower, "a_     ");
  EXPECT_EQ(seven.lower_length, 2u);
}

TEST(CollationRows, WildcmpAndInstr) {
  const charset_desc *cs = cstest::by_name("latin1_swedish_ci");
  struct row {
    const char *pattern;
    int expected;
  };
  // 0 is a match. 1 means that a literal differs, as with "b%", or that the pattern wants more
  // text, as with "abc_"; -1 means that the text ran out while a percent sign was still looking
  // for its next literal. An escape before an ordinary letter stands for that letter.
  for (const row &r : {row{"a_c", 0}, row{"a%", 0}, row{"b%", 1}, row{"%z", -1}, row{"A%C", 0},
                       row{"abc_", 1}, row{"a\\bc", 0}, row{"%%%c", 0}}) {
    const char *text = "abc";
    EXPECT_EQ(cs->collation_ops->wildcmp(cs, text, text + 3, r.pattern,
                                         r.pattern + std::strlen(r.pattern), '\\', '_', '%'),
              r.expected)
        << r.pattern;
  }
  match_record m[2] = {};
  // The result 2 means found with both records filled: m[0] covers the text before the match and
  // m[1] the match itself, here bytes 3 to 5 of "hello".
  EXPECT_EQ(cs->collation_ops->instr(cs, "hello", 5, "lo", 2, m, 2), 2u);
  EXPECT_EQ(m[1].start, 3u);
  EXPECT_EQ(m[1].end, 5u);
  EXPECT_EQ(m[1].length, 2u);
  EXPECT_EQ(m[0].end, 3u);
  EXPECT_EQ(cs->collation_ops->instr(cs, "hello", 5, "LO", 2, m, 2), 2u);
  // An empty search text is found at once and returns 1, even though a record was offered; 0 is
  // kept for not found, as in the next call, where the search text is longer than the text.
  EXPECT_EQ(cs->collation_ops->instr(cs, "hello", 5, "", 0, m, 1), 1u);
  EXPECT_EQ(cs->collation_ops->instr(cs, "lo", 2, "hello", 5, m, 1), 0u);
  const charset_desc *utf8 = &ko_charset_utf8_general_ci;
  // start and end count bytes while length counts characters: the accented letter before the match
  // takes two bytes, so m[0] ends at 2 but has length 1. The match also ignores case outside
  // ASCII.
  EXPECT_EQ(utf8->collation_ops->instr(utf8, "\xC3\xA9t\xC3\xA9", 5, "T\xC3\x89", 3, m, 2), 2u);
  EXPECT_EQ(m[0].end, 2u);
  EXPECT_EQ(m[0].length, 1u);
}

}  // namespace
