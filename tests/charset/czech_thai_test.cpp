// The Czech and Thai collations: their orders as facts of the languages (ch is a letter between
// h and i; č, ř, š, ž follow c, r, s, z; accents and case count only when the letters are equal;
// a Thai leading vowel sorts after its consonant and tone marks count last), their keys (the
// whole value stream fits the length strnxfrmlen gives, and no key is written past its
// capacity), their LIKE ranges, and the Thai comparison's copies (embedded NULs, long strings,
// an exhausted memory).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "charset/handlers.h"
#include "kosys/memory.h"
#include "test_support.h"

namespace {

using cstest::bytes;
using cstest::random_source;
using cstest::sign;
using cstest::u;
using ko_test::collate;
using ko_test::order_row;
using ko_test::sort_key;

TEST(CzechThaiRows, Orders) {
  const order_row rows[] = {
      {"latin2_czech_cs", "hrad", "chata", -1, "ch is a letter after h"},
      {"latin2_czech_cs", "chata", "ihned", -1, "ch is a letter before i"},
      {"latin2_czech_cs", "cena", "Cena", -1, "lower case first, at the case pass"},
      {"latin2_czech_cs", "Cena", "cenb", -1, "case counts only once the letters are equal"},
      {"latin2_czech_cs", "cukr",
       "\xE8"
       "aj",
       -1, "c caron is a letter after c"},
      {"latin2_czech_cs", "rychle",
       "\xF8"
       "eka",
       -1, "r caron is a letter after r"},
      {"latin2_czech_cs", "sud",
       "\xB9"
       "est",
       -1, "s caron is a letter after s"},
      {"latin2_czech_cs", "zuby",
       "\xBE"
       "ena",
       -1, "z caron is a letter after z"},
      {"latin2_czech_cs", "dama", "d\xE1ma", -1, "a acute is a with an accent"},
      {"latin2_czech_cs", "d\xE1ma", "dbma", -1, "accents count after the letters"},
      {"latin2_czech_cs", "abc", "abc   ", 0, "trailing spaces never count"},
      {"latin2_czech_cs", "a b", "a\tb", 0, "tab and space both separate words"},
      {"latin2_czech_cs", "a-b", "ab", 1, "punctuation counts only at the last pass"},
      {"latin2_czech_cs", "ab c", "abc", -1, "a word ends before a longer word"},
      {"latin2_czech_cs", "cH", "ch", -1, "cH is no two-letter form: c then H"},
      {"cp1250_czech_cs", "hrad", "chata", -1, "ch is a letter after h"},
      {"cp1250_czech_cs", "chata", "ihned", -1, "ch is a letter before i"},
      {"cp1250_czech_cs", "Cena", "cena", -1, "upper case first, at the second pass"},
      {"cp1250_czech_cs", "cena", "Cenb", -1, "case counts only once the letters are equal"},
      {"cp1250_czech_cs", "cukr",
       "\xE8"
       "aj",
       -1, "c caron is a letter after c"},
      {"cp1250_czech_cs", "abc", "abc  ", 0, "trailing spaces never count"},
      {"cp1250_czech_cs", "a", "ab", -1, "a prefix sorts first"},
      {"tis620_thai_ci", "\xE0\xA1", "\xA1\xE0", 0, "leading vowel sorts after its consonant"},
      {"tis620_thai_ci", "\xE0\xA1", "\xA1\xA2", 1,
       "the vowel, moved after the consonant, is "
       "compared with the next consonant"},
      {"tis620_thai_ci", "ABC", "abc", 0, "ASCII case is ignored"},
      {"tis620_thai_ci", "\xA1\xE8\xA2", "\xA1\xA2", 1, "a tone mark counts after the letters"},
      {"tis620_thai_ci", bytes("a\0b", 3), bytes("a\0c", 3), -1,
       "bytes after an embedded NUL still count"},
  };
  for (const order_row &r : rows) {
    const charset_desc *cs = cstest::by_name(r.collation);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(collate(cs, r.a, r.b), r.expected) << r.collation << ": " << r.why;
    EXPECT_EQ(collate(cs, r.b, r.a), -r.expected) << r.collation << ": " << r.why;
  }
}

TEST(CzechThaiRows, CzechCaseDiffersOnlyAtTheCasePass) {
  // In the key the passes are separated by the pass-end value 1: cena and Cena first differ
  // after two of them.
  const charset_desc *cs = cstest::by_name("latin2_czech_cs");
  const std::size_t room = cs->collation_ops->strnxfrmlen(cs, 4);
  const bytes lower = sort_key(cs, "cena", room);
  const bytes upper = sort_key(cs, "Cena", room);
  const auto diff = std::mismatch(lower.begin(), lower.end(), upper.begin()).first;
  ASSERT_NE(diff, lower.end());
  EXPECT_EQ(std::count(lower.begin(), diff, '\x01'), 2);
}

TEST(CzechThaiRows, KeysOfTheEmptyString) {
  const charset_desc *latin2 = cstest::by_name("latin2_czech_cs");
  const charset_desc *cp1250 = cstest::by_name("cp1250_czech_cs");
  EXPECT_EQ(latin2->collation_ops->strnxfrmlen(latin2, 0), 4u);
  EXPECT_EQ(sort_key(latin2, "", 4), bytes("\x01\x01\x01\x00", 4));
  EXPECT_EQ(sort_key(latin2, "", 6), bytes("\x01\x01\x01\x00  ", 6));
  EXPECT_EQ(cp1250->collation_ops->strnxfrmlen(cp1250, 0), 1u);
  EXPECT_EQ(sort_key(cp1250, "", 3), bytes("\x00  ", 3));
}

TEST(CzechThaiRows, ThaiReordering) {
  const charset_desc *cs = cstest::by_name("tis620_thai_ci");
  const struct {
    bytes text;
    bytes sortable;
    const char *why;
  } rows[] = {
      {"\xE0\xA1", "\xA1\xE0", "leading vowel after its consonant"},
      {"\xA1\xE8", "\xA1\xF3", "tone mark last: 248 - 8 + 11 - 8"},
      {"\xA1\xE8\xA2", "\xA1\xA2\xF3", "the mark moves past the next consonant"},
      {"Ab", "ab", "ASCII to lower case"},
      // The mark's value here (233) is itself a mark's byte; it is not read again.
      {"aa\xEC", "aa\xE9", "a moved mark is not reordered again"},
      {"\xE0", "\xE0", "a vowel at the end stays"},
      // The consonants end at 0xCE: the next byte is a sign, which a vowel does not move past.
      {"\xE0\xCD", "\xCD\xE0", "the last consonant but one"},
      {"\xE0\xCE", "\xCE\xE0", "the last consonant"},
      {"\xE0\xCF", "\xE0\xCF", "0xCF is no consonant"},
  };
  for (const auto &r : rows) {
    EXPECT_EQ(sort_key(cs, r.text, r.text.size()), r.sortable) << r.why;
    EXPECT_EQ(sort_key(cs, r.text, r.text.size() + 2), r.sortable + "  ") << r.why;
  }
}

// The ch look-ahead stops at the end of the value: a "c" in its last byte is a c, whatever the
// memory after it holds. Each value is read from a heap block of exactly its length (a read past
// it is caught by the address sanitizer) and from a longer block whose next byte is the "h"
// that a look-ahead one byte too far would join to it.
TEST(CzechThaiRows, CAtTheEndOfTheValueIsNoCh) {
  const struct {
    bytes text;  // the block; the value is its first `length` bytes
    std::size_t length;
    bytes other;
    int expected;  // sign of the value against other: c sorts before h, ch after it
    const char *why;
  } rows[] = {
      {"ch", 2, "h", 1, "ch within the value"},
      {"ch", 1, "h", -1, "c in the last byte, h just after the value"},
      {"xch", 2, "xh", -1, "c in the last byte after another letter"},
      {"Ch", 1, "h", -1, "capital C in the last byte"},
      {"ach", 3, "ah", 1, "ch ending the value"},
  };
  for (const char *name : {"latin2_czech_cs", "cp1250_czech_cs"}) {
    const charset_desc *cs = cstest::by_name(name);
    ASSERT_NE(cs, nullptr);
    const std::size_t room = cs->collation_ops->strnxfrmlen(cs, 3);
    for (const auto &r : rows) {
      const bytes value = r.text.substr(0, r.length);
      const std::unique_ptr<char[]> exact(new char[r.length]);
      std::memcpy(exact.get(), r.text.data(), r.length);
      const std::string_view in_exact(exact.get(), r.length);
      const std::string_view in_longer(r.text.data(), r.length);
      for (const std::string_view v : {in_exact, in_longer}) {
        EXPECT_EQ(collate(cs, v, r.other), r.expected) << name << ": " << r.why;
        EXPECT_EQ(collate(cs, v, value), 0) << name << ": " << r.why;
        EXPECT_EQ(
            sign(cs->collation_ops->strnncoll(cs, u(v), v.size(), u(value), value.size(), false)),
            0)
            << name << ": " << r.why;
        EXPECT_EQ(sort_key(cs, v, room), sort_key(cs, value, room)) << name << ": " << r.why;
        hash_accumulator v1 = 1, v2 = 4, w1 = 1, w2 = 4;
        cs->collation_ops->hash_sort(cs, u(v), v.size(), &v1, &v2);
        cs->collation_ops->hash_sort(cs, u(value), value.size(), &w1, &w2);
        EXPECT_EQ(v1, w1) << name << ": " << r.why;
      }
    }
  }
}

// Random Czech words (with the two-letter forms, accents, case, separators and punctuation)
// and random bytes: keys of exactly strnxfrmlen bytes order as the comparison does, and keys
// cut short at every capacity are never written past their end.
TEST(CzechThaiKeys, OrderLikeTheComparisonAtTheExactLength) {
  const char *names[] = {"latin2_czech_cs", "cp1250_czech_cs", "tis620_thai_ci"};
  const std::vector<bytes> tokens = {"c", "C",    "h",    "H",    "ch",   "Ch",   "CH",
                                     "a", "\xE1", "\xE8", "\xC8", " ",    "\t",   "-",
                                     "9", "z",    "\xBE", "\xE0", "\xA1", "\xE8", "i"};
  for (const char *name : names) {
    const charset_desc *cs = cstest::by_name(name);
    random_source rng(7);
    for (int i = 0; i < 3000; ++i) {
      bytes a;
      bytes b;
      for (bytes *s : {&a, &b}) {
        const std::uint32_t n = rng.below(9);
        for (std::uint32_t k = 0; k < n; ++k) {
          if (rng.below(3) == 0)
            s->push_back(static_cast<char>(rng.below(256)));
          else
            *s += tokens[rng.below(static_cast<std::uint32_t>(tokens.size()))];
        }
      }
      const std::size_t room = cs->collation_ops->strnxfrmlen(cs, std::max(a.size(), b.size()));
      const bytes ka = sort_key(cs, a, room);
      const bytes kb = sort_key(cs, b, room);
      ASSERT_EQ(sign(std::memcmp(ka.data(), kb.data(), room)), collate(cs, a, b))
          << name << " case " << i;
      // Keys cut short: only the guard checks in sort_key matter.
      for (std::size_t capacity = 0; capacity < room; capacity += 3)
        EXPECT_EQ(sort_key(cs, a, capacity).size(), capacity);
    }
  }
}

TEST(CzechThaiLike, Ranges) {
  constexpr std::size_t n = 6;
  const struct {
    const char *collation;
    const char *pattern;
    int result;
    bytes lower;
    bytes upper;
    const char *why;
  } rows[] = {
      {"latin2_czech_cs", "ab%", 0, "ab    ", "ab9999", "a plain prefix"},
      {"latin2_czech_cs", "ac%", 0, "a     ", "a99999", "c may begin ch: the prefix ends"},
      {"latin2_czech_cs", "a-b%", 0, "ab    ", "ab9999", "punctuation is left out"},
      {"latin2_czech_cs", "a b%", 0, "a     ", "a99999", "a separator ends the prefix"},
      {"cp1250_czech_cs", "c%", 0, "c     ", "i\xFF\xFF\xFF\xFF\xFF", "c% may go on as ch"},
      {"cp1250_czech_cs", "ab_", 0, "ab    ", "ab\xFF\xFF\xFF\xFF", "either wildcard ends it"},
      {"cp1250_czech_cs", "%c", 1, "      ", "\xFF\xFF\xFF\xFF\xFF\xFF", "nothing restricted"},
      {"tis620_thai_ci", "\xA1\xE0%", 0, bytes("\xA1\0\0\0\0\0", 6), "\xA1\xE0\xFF\xFF\xFF\xFF",
       "a leading vowel before the wildcard is left out of the lower bound"},
  };
  for (const auto &r : rows) {
    const charset_desc *cs = cstest::by_name(r.collation);
    const ko_test::like_bounds b = ko_test::like_range(cs, r.pattern, n);
    EXPECT_EQ(b.unrestricted, r.result) << r.collation << " " << r.pattern;
    EXPECT_EQ(b.lower, r.lower) << r.collation << " " << r.pattern << ": " << r.why;
    EXPECT_EQ(b.upper, r.upper) << r.collation << " " << r.pattern << ": " << r.why;
    EXPECT_EQ(b.lower_length, n);
    EXPECT_EQ(b.upper_length, n);
  }
}

TEST(CzechThaiLike, ChIsOneLetterInTheBounds) {
  // Every word that begins with c, ch included, lies within the bounds of c%; h-words, which
  // sort between c and ch, lie there too, as they must for a range to hold all matches.
  for (const char *name : {"latin2_czech_cs", "cp1250_czech_cs"}) {
    const charset_desc *cs = cstest::by_name(name);
    const ko_test::like_bounds b = ko_test::like_range(cs, "c%", 8);
    const bytes lo = b.lower_bound();
    const bytes hi = b.upper_bound();
    for (const bytes word : {"c", "cena", "Cena", "chata", "CHATA", "cz"}) {
      EXPECT_LE(collate(cs, lo, word), 0) << name << " " << word;
      EXPECT_LE(collate(cs, word, hi), 0) << name << " " << word;
    }
  }
}

TEST(CzechThaiCopies, LongStringsUseAnExactBlock) {
  const charset_desc *cs = cstest::by_name("tis620_thai_ci");
  // Longer than the stack copies together; the marks move to the very end.
  const bytes a = bytes(200, '\xA1') + "\xE8";
  const bytes b = bytes(200, '\xA1');
  EXPECT_EQ(collate(cs, a, b), 1);
  EXPECT_LT(sign(cs->collation_ops->strnncoll(cs, u(b), b.size(), u(a), a.size(), false)), 0);
  EXPECT_EQ(sign(cs->collation_ops->strnncoll(cs, u(a), a.size(), u(b), b.size(), true)), 0);
}

TEST(CzechThaiCopiesDeath, ExhaustedMemoryEndsTheProcess) {
  const charset_desc *cs = cstest::by_name("tis620_thai_ci");
  const bytes a(100, 'a');
  EXPECT_EXIT(
      {
        ko_fail_system_alloc(1, 1);
        cs->collation_ops->strnncollsp(cs, u(a), a.size(), u(a), a.size());
      },
      ::testing::ExitedWithCode(1), "");
}

}  // namespace
