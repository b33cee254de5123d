// The UCA collations of utf8 and ucs2: the pinned weights of the default table, one table of
// tailoring facts that covers every language and is checked in both sets, the init's refusals
// and mends, and an independent reference comparison built in the test from the collation
// element table the weights were generated from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "charset/handlers.h"
#include "charset/registry.h"
#include "test_support.h"

namespace {

using cstest::bytes;
using cstest::in_set;
using cstest::sign;
using cstest::u;

// Turns a sort key back into a list of 16-bit weights, so that tests can compare numbers. Trailing
// space weights are removed as padding, which also removes those of real spaces at the end of the
// text; pass texts that do not end in a space.
std::vector<std::uint16_t> weights_of(const charset_desc *cs, const bytes &text) {
  // The key holds the weights, two bytes each, padded with the space weight.
  const std::size_t room = cs->collation_ops->strnxfrmlen(cs, text.size());
  std::vector<unsigned char> key(room);
  cs->collation_ops->strnxfrm(cs, key.data(), room, u(text), text.size());
  std::vector<std::uint16_t> out;
  // Weights are stored high byte first, so 0x0E 0x33 reads as 0x0E33. The bound i + 1 < room
  // leaves out a single byte at the end.
  for (std::size_t i = 0; i + 1 < room; i += 2)
    out.push_back(static_cast<std::uint16_t>(key[i] << 8 | key[i + 1]));
  while (!out.empty() && out.back() == 0x0209) out.pop_back();
  return out;
}

// Both texts are given in utf8 and converted to the encoding of the set first, so one literal
// serves utf8 and ucs2 alike. The result is reduced to -1, 0 or 1.
int order(const charset_desc *cs, const bytes &a, const bytes &b) {
  const bytes x = in_set(cs, a);
  const bytes y = in_set(cs, b);
  return sign(cs->collation_ops->strnncollsp(cs, u(x), x.size(), u(y), y.size()));
}

TEST(UcaWeights, PinnedValues) {
  for (const char *name : {"utf8_unicode_ci", "ucs2_unicode_ci"}) {
    const charset_desc *cs = cstest::by_name(name);
    ASSERT_NE(cs, nullptr);
    EXPECT_EQ(weights_of(cs, in_set(cs, "A")), std::vector<std::uint16_t>{0x0E33}) << name;
    EXPECT_EQ(weights_of(cs, in_set(cs, "a")), std::vector<std::uint16_t>{0x0E33}) << name;
    // A character without listed weights gets two computed ones: the code point shifted right by
    // 15 plus a base, then the code point with bit 0x8000 set. For U+4E00 that is 0 + 0xFB40 and
    // 0xCE00; for U+AC00 below it is 1 + 0xFBC0 and 0xAC00.
    EXPECT_EQ(weights_of(cs, in_set(cs, "\xE4\xB8\x80")),
              (std::vector<std::uint16_t>{0xFB40, 0xCE00}))
        << name << ": U+4E00";
    EXPECT_EQ(weights_of(cs, in_set(cs, "\xE3\x90\x80")),
              (std::vector<std::uint16_t>{0xFB80, 0xB400}))
        << name << ": U+3400";
    EXPECT_EQ(weights_of(cs, in_set(cs, "\xEA\xB0\x80")),
              (std::vector<std::uint16_t>{0xFBC1, 0xAC00}))
        << name << ": U+AC00 has no listed weights";
    // The space weight is what keys are padded with.
    unsigned char key[4];
    // An empty text has no weights of its own, so the four bytes are padding alone: the space
    // weight 0x0209 twice.
    cs->collation_ops->strnxfrm(cs, key, 4, u(bytes()), 0);
    EXPECT_EQ(bytes(reinterpret_cast<char *>(key), 4), bytes("\x02\x09\x02\x09", 4)) << name;
    EXPECT_EQ(cs->transform_factor, 8u);
    EXPECT_EQ(cs->lowest_sort_char, 9);
  }
}

// The implicit weights around the ends of their ranges. U+3400-U+4DB5 (extension A) take the
// base 0xFB80, the next code points the general 0xFBC0. Extension A's last page also holds
// listed characters, so the default table carries these weights for U+4DB5 and U+4DB6 itself;
// a descriptor without those pages has the scanner compute them, and both must agree.
TEST(UcaWeights, ImplicitWeightsAtTheEndsOfTheCjkRanges) {
  // Each range end stands next to its neighbour outside. U+9FA5 takes the base 0xFB40 and U+9FA6
  // the base 0xFBC0; both are above 0x7FFF, so the shift adds 1 and gives 0xFB41 and 0xFBC1.
  const struct {
    ko_wc_t code_point;
    std::vector<std::uint16_t> weights;
  } rows[] = {
      {0x3400, {0xFB80, 0xB400}}, {0x4DB4, {0xFB80, 0xCDB4}}, {0x4DB5, {0xFB80, 0xCDB5}},
      {0x4DB6, {0xFBC0, 0xCDB6}}, {0x4E00, {0xFB40, 0xCE00}}, {0x9FA5, {0xFB41, 0x9FA5}},
      {0x9FA6, {0xFBC1, 0x9FA6}},
  };
  for (const charset_desc *model : {&ko_charset_utf8_unicode_ci, &ko_charset_ucs2_unicode_ci}) {
    // The page pointers are copied before some are cleared, because the model's own array is
    // shared with the rest of the program. The copy must live as long as the descriptor that
    // points to it.
    const std::uint16_t *pages[256];
    std::copy(model->weight_pages, model->weight_pages + 256, pages);
    // A page is selected by the high byte of the code point, so U+4DB5 is on page 0x4D. These four
    // pages cover all code points in the rows, and a null page makes the scanner compute the
    // weights.
    for (unsigned page : {0x34u, 0x4Du, 0x4Eu, 0x9Fu}) pages[page] = nullptr;
    charset_desc computed = *model;
    computed.weight_pages = pages;
    // The cast gives both list elements the same pointer type; without it the type of the list
    // could not be deduced.
    for (const charset_desc *cs : {model, static_cast<const charset_desc *>(&computed)}) {
      for (const auto &r : rows) {
        unsigned char encoded[4];
        // Encoding with the set's own function lets the same rows serve utf8 and ucs2. The count
        // is used as a length below, so it must be positive.
        const int n = cs->charset_ops->wc_mb(cs, r.code_point, encoded, encoded + sizeof encoded);
        ASSERT_GT(n, 0);
        EXPECT_EQ(weights_of(cs, bytes(reinterpret_cast<char *>(encoded), n)), r.weights)
            << model->collation_name << (cs == model ? "" : " (computed)") << ": U+" << std::hex
            << r.code_point;
      }
    }
  }
}

// A key of odd capacity holds whole weights in its even part and 0x00 in its last byte: no
// half weight, no half of the space weight.
TEST(UcaKeys, OddCapacityEndsInAZeroByte) {
  // The third byte of the key for "ab" in 3 bytes is 0x00 and not 0x0E, the first half of the
  // weight of b. Keys with a zero byte are built with an explicit length, since a plain literal
  // would end at that byte.
  const struct {
    bytes text;
    std::size_t capacity;
    bytes key;
  } rows[] = {
      {"a", 1, bytes("\x00", 1)},
      {"a", 2, "\x0E\x33"},
      {"a", 3, bytes("\x0E\x33\x00", 3)},
      {"a", 4, "\x0E\x33\x02\x09"},
      {"a", 5, bytes("\x0E\x33\x02\x09\x00", 5)},
      {"ab", 3, bytes("\x0E\x33\x00", 3)},
      {"ab", 4, "\x0E\x33\x0E\x3C"},
      {"", 3, bytes("\x02\x09\x00", 3)},
  };
  // The Czech collation is included because it is tailored and has a contraction, so keys from
  // such tables are held to the same rule.
  for (const char *name : {"utf8_unicode_ci", "ucs2_unicode_ci", "utf8_czech_ci"}) {
    const charset_desc *cs = cstest::by_name(name);
    ASSERT_NE(cs, nullptr);
    for (const auto &r : rows)
      EXPECT_EQ(ko_test::sort_key(cs, in_set(cs, r.text), r.capacity), r.key)
          << name << ": '" << r.text << "' in " << r.capacity << " bytes";
  }
}

// language is the middle part of the collation name: "spanish2" becomes utf8_spanish2_ci and
// ucs2_spanish2_ci. Both texts are zero-terminated and therefore cannot contain U+0000.
struct fact {
  const char *language;
  const char *a;
  const char *b;
  int expected;  // sign of the comparison of a and b
  const char *why;
};

// One pair per language at least, written in utf8; each is checked in utf8 and in ucs2.
const fact facts[] = {
    {"unicode", "a", "A", 0, "case is ignored"},
    {"unicode", "\xC3\xA1", "a", 0, "accents are ignored"},
    {"unicode", "b", "a", 1, "the default order"},
    {"unicode", "\xC3\x86", "ae", 0, "AE expands to two primaries"},
    {"icelandic", "\xC3\xA1", "a", 1, "a acute after a"},
    {"icelandic", "\xC3\xA1", "b", -1, "a acute before b"},
    {"icelandic", "\xC3\xBE", "z", 1, "thorn after z"},
    {"icelandic", "\xC3\xA5", "\xC3\xB6", 1, "a ring last"},
    {"latvian", "y", "i", 1, "y is a letter after i"},
    {"latvian", "y", "j", -1, "y before j"},
    {"romanian", "\xC8\x99", "s", 1, "s comma after s"},
    {"romanian", "\xC5\x9F", "\xC8\x99", 0, "s cedilla is s comma"},
    {"slovenian", "\xC4\x8D", "c", 1, "c caron after c"},
    {"slovenian", "\xC4\x8D", "d", -1, "c caron before d"},
    {"polish", "\xC5\x82", "l", 1, "l stroke after l"},
    {"polish", "\xC5\xBC", "\xC5\xBA", 1, "z dot after z acute"},
    {"estonian", "z", "s", 1, "z follows s"},
    {"estonian", "z", "t", -1, "z before t"},
    {"estonian", "\xC3\xB5", "w", 1, "o tilde after w"},
    {"spanish", "\xC3\xB1", "n", 1, "n tilde after n"},
    {"spanish", "\xC3\xB1", "o", -1, "n tilde before o"},
    {"swedish", "\xC3\xBC", "y", 0, "u diaeresis is y"},
    {"swedish", "\xC3\xA5", "z", 1, "a ring after z"},
    {"swedish", "\xC3\xA4", "\xC3\xA5", 1, "a diaeresis after a ring"},
    {"turkish", "I", "i", -1, "I is the capital of dotless i, between h and i"},
    {"turkish", "\xC4\xB1", "h", 1, "dotless i after h"},
    {"turkish", "\xC3\xA7", "c", 1, "c cedilla after c"},
    {"czech", "ch", "h", 1, "ch after h"},
    {"czech", "ch", "i", -1, "ch before i"},
    {"czech", "\xC5\x99", "r", 1, "r caron after r"},
    {"danish", "aa", "z", 1, "aa after z"},
    {"danish", "\xC3\xA5", "aa", 0, "aa is a ring"},
    {"danish", "\xC3\xA6", "z", 1, "ae after z"},
    {"lithuanian", "y", "i", 0, "y is i"},
    {"lithuanian", "ch", "c", 0, "ch is c"},
    {"lithuanian", "\xC4\x8D", "c", 1, "c caron after c"},
    {"slovak", "\xC3\xA4", "a", 1, "a diaeresis after a"},
    {"slovak", "ch", "h", 1, "ch after h"},
    {"slovak", "\xC3\xB4", "o", 1, "o circumflex after o"},
    {"spanish2", "ch", "c", 1, "ch after c"},
    {"spanish2", "cz", "ch", -1, "ch after every c..."},
    {"spanish2", "ch", "d", -1, "ch before d"},
    {"spanish2", "ll", "lz", 1, "ll after every l..."},
    {"roman", "j", "i", 0, "j is i"},
    {"roman", "u", "v", 0, "u is v"},
    {"persian", "\xD9\x8E", "\xD9\xAD", 1, "fatha after the five-pointed star"},
    {"persian", "\xDA\xA9", "\xD9\x82", 1, "keheh after qaf"},
    {"persian", "\xDA\xA9", "\xD9\x83", -1, "keheh before kaf"},
    {"esperanto", "\xC4\x89", "c", 1, "c circumflex after c"},
    {"esperanto", "\xC4\x89", "d", -1, "c circumflex before d"},
    {"hungarian", "\xC3\xB6", "o", 1, "o diaeresis after o"},
    {"hungarian", "\xC5\x91", "\xC3\xB6", 0, "o double acute is o diaeresis"},
    {"hungarian", "\xC3\xBC", "v", -1, "u diaeresis before v"},
};

TEST(UcaTailoring, FactsHoldInUtf8AndUcs2) {
  for (const fact &f : facts) {
    for (const char *set : {"utf8", "ucs2"}) {
      const std::string name = std::string(set) + "_" + f.language + "_ci";
      const charset_desc *cs = cstest::by_name(name.c_str());
      ASSERT_NE(cs, nullptr) << name;
      EXPECT_EQ(order(cs, f.a, f.b), f.expected) << name << ": " << f.why;
      // The swapped comparison must give the opposite sign. This catches a comparison that treats
      // its two sides differently, for example when only one of them holds a contraction.
      EXPECT_EQ(order(cs, f.b, f.a), -f.expected) << name << ": " << f.why;
    }
  }
}

// A utf8 UCA collation with its own rules text, as a definition file would make one.
struct own_rules {
  charset_desc cs;
  int init_result;
  // Copies the model, so the shared collation stays as it is, and runs the init on the copy.
  // init_result is 0 on success; the tests read it before they use the tables.
  explicit own_rules(const char *rules, const charset_desc &model = ko_charset_utf8_unicode_ci)
      : cs(model) {
    cs.rules_text = rules;
    // The tables copied from the model are cleared, so they cannot pass for the result of this
    // init.
    cs.sort_map = nullptr;
    cs.weight_pages = nullptr;
    cs.contraction_table = nullptr;
    // The init is called through the model's own operations, so a ucs2 model gets the init that
    // belongs to ucs2.
    init_result = cs.collation_ops->init(&cs, cs_alloc);
  }
};

TEST(UcaInit, AcceptsAndRefusesRuleTexts) {
  struct row {
    const char *rules;
    bool accepted;
    const char *why;
  };
  const row rows[] = {
      {"", true, "no rules"},
      {" & A <<< b ", true, "a reset and a tertiary difference"},
      {"&a<b<<c<<<d", true, "no blanks needed"},
      {"< b", false, "a difference before any reset"},
      {"& A < 1", false, "a digit is no character of the rule language"},
      {"& A <", false, "a difference without its character"},
      {"&", false, "a reset without its base"},
      {"& A <<<< b", false, "a fourth < starts a difference without a character"},
      {"& \\u", false, "\\u without digits"},
      {"& \\u00411 < b", false, "four digits make the character; the 1 after them is no character"},
      {"& a < c\\u00E9", false, "a contraction of a character outside 0x40-0x7F"},
      {"& \\u00C6 < ch", false, "a contraction whose base has two weights"},
      {"& a < ch", true, "a contraction"},
  };
  for (const row &r : rows) {
    // Each text gets a fresh descriptor, so a refused one leaves nothing behind for the next row.
    own_rules c(r.rules);
    EXPECT_EQ(c.init_result == 0, r.accepted) << r.rules << ": " << r.why;
  }
  // A null text is refused, while the empty text in the first row counts as a valid set of no
  // rules.
  EXPECT_NE(own_rules(nullptr).init_result, 0) << "no rules text at all";
  // Finds the exact limit on the number of rules. The text has one reset and 128 differences and
  // is still accepted, so the reset does not count towards the limit; one more difference is
  // refused.
  std::string many = "& a";
  for (int i = 0; i < 128; ++i) many += " < b";
  EXPECT_EQ(own_rules(many.c_str()).init_result, 0) << "128 rules";
  many += " < b";
  EXPECT_NE(own_rules(many.c_str()).init_result, 0) << "129 rules";
}

TEST(UcaInit, TertiaryDifferenceMakesEqualAndTailoringTouchesOnlyItsPages) {
  own_rules c(" & A <<< b");
  ASSERT_EQ(c.init_result, 0);
  // A tertiary difference adds nothing to the primary weight, so b takes the weight of a. As a
  // result c, which keeps its own weight, now sorts after b.
  EXPECT_EQ(order(&c.cs, "b", "a"), 0);
  EXPECT_EQ(order(&c.cs, "c", "b"), 1);
  // These lines compare pointers, not contents. Page 0x00 holds a and b and must be replaced by a
  // copy of its own; page 0x01 is untouched by the rule and stays shared with the default table.
  EXPECT_EQ(c.cs.weight_pages[0x01], ko_charset_utf8_unicode_ci.weight_pages[0x01]);
  EXPECT_NE(c.cs.weight_pages[0x00], ko_charset_utf8_unicode_ci.weight_pages[0x00]);
}

TEST(UcaInit, PagesWithoutDefaultWeightsAreBuiltBeforeTailoring) {
  // U+4E00 lies in a page without weights: it is tailored after a, and its neighbours keep
  // their implicit weights.
  own_rules after_a("& a < \\u4E00");
  ASSERT_EQ(after_a.init_result, 0);
  // A primary difference raises the weight of the base by one: a has 0x0E33, so U+4E00 gets
  // 0x0E34, still below the 0x0E3C of b.
  EXPECT_EQ(weights_of(&after_a.cs, "\xE4\xB8\x80"), std::vector<std::uint16_t>{0x0E34});
  // The next character on the same page has no rule. It must show its computed weights, 0xFB40 and
  // 0x4E01 | 0x8000 = 0xCE01, and not the zeros of an unfilled page.
  EXPECT_EQ(weights_of(&after_a.cs, "\xE4\xB8\x81"), (std::vector<std::uint16_t>{0xFB40, 0xCE01}));
  EXPECT_EQ(order(&after_a.cs, "\xE4\xB8\x80", "b"), -1);
  // A base in such a page lends its implicit weights.
  own_rules after_cjk("& \\u4E00 < b");
  ASSERT_EQ(after_cjk.init_result, 0);
  // The base U+4E00 has the two weights 0xFB40 and 0xCE00. The difference raises the first to
  // 0xFB41 and leaves the second alone, and b takes over both.
  EXPECT_EQ(weights_of(&after_cjk.cs, "b"), (std::vector<std::uint16_t>{0xFB41, 0xCE00}));
  own_rules ucs2_cjk("& \\u4E00 < b", ko_charset_ucs2_unicode_ci);
  ASSERT_EQ(ucs2_cjk.init_result, 0);
  EXPECT_EQ(weights_of(&ucs2_cjk.cs, in_set(&ucs2_cjk.cs, "b")),
            (std::vector<std::uint16_t>{0xFB41, 0xCE00}));
}

TEST(UcaInit, EveryAcceptedContractionTakesEffect) {
  // "@" (0x40) is accepted in a contraction, so the scanner must find it too.
  for (const charset_desc *model : {&ko_charset_utf8_unicode_ci, &ko_charset_ucs2_unicode_ci}) {
    // Two characters after one < form a contraction, here "@" followed by b. It gets one weight
    // for the pair, 0x0E33 + 1, which places it between a and b.
    own_rules c("& a < \\u0040b", *model);
    ASSERT_EQ(c.init_result, 0);
    EXPECT_EQ(weights_of(&c.cs, in_set(&c.cs, "@b")), std::vector<std::uint16_t>{0x0E34})
        << model->collation_name;
    EXPECT_EQ(order(&c.cs, "@b", "a"), 1);
    EXPECT_EQ(order(&c.cs, "@b", "b"), -1);
    // No contraction matches "@c", so the scanner has to fall back to the weight of "@" alone,
    // which is below that of a.
    EXPECT_EQ(order(&c.cs, "@c", "a"), -1) << "@ alone keeps its weight";
  }
}

// ---- Reference comparison from the collation element table itself

// Primary weights of the characters assigned by Unicode 4.0, read straight from the table the
// generator used; every other character takes the implicit weights.
class reference_table {
 public:
  // Reads two files in a fixed order: the first marks the code points assigned up to Unicode 4.0,
  // the second supplies weights for the marked ones. If a file cannot be opened its loop does not
  // run, listed_ stays empty and loaded() returns false.
  reference_table() {
    std::ifstream ages("/usr/share/unicode/DerivedAge.txt");
    std::vector<bool> old(0x10000, false);
    std::string line;
    // The second group is optional, because a line names either a range or a single code point;
    // the last two groups are the major and minor version. A line such as "0041..005A ; 1.1" would
    // give 0x41, 0x5A, 1 and 1.
    const std::regex age_re(R"(^([0-9A-F]+)(?:\.\.([0-9A-F]+))?\s*;\s*(\d+)\.(\d+))");
    while (std::getline(ages, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, age_re)) continue;
      const unsigned first = std::stoul(m[1], nullptr, 16);
      const unsigned last = m[2].matched ? std::stoul(m[2], nullptr, 16) : first;
      const int major = std::stoi(m[3]);
      const int minor = std::stoi(m[4]);
      // Version 4.0 is kept and 4.1 is skipped. Characters added later must take the implicit
      // weights, even though the key file lists them.
      if (major > 4 || (major == 4 && minor > 0)) continue;
      // A range may run past the BMP, so the loop also stops at 0xFFFF, the last index of the
      // vector.
      for (unsigned c = first; c <= last && c <= 0xFFFF; ++c) old[c] = true;
    }
    std::ifstream keys("/usr/share/unicode/allkeys.txt");
    // The semicolon must follow the first code point directly, so an entry for a sequence of
    // several code points does not match and is skipped.
    const std::regex key_re(R"(^([0-9A-F]{4,5})\s*;)");
    // Captures the first field of each collation element, its primary weight. Elements marked with
    // * are read like those marked with a dot, so spaces and punctuation keep their weights.
    const std::regex ce_re(R"(\[[.*]([0-9A-F]{4})\.)");
    while (std::getline(keys, line)) {
      std::smatch m;
      if (!std::regex_search(line, m, key_re)) continue;
      const unsigned cp = std::stoul(m[1], nullptr, 16);
      // The range check has to come first, because old has entries for the BMP only.
      if (cp > 0xFFFF || !old[cp]) continue;
      std::vector<unsigned> primaries;
      for (auto it = std::sregex_iterator(line.begin(), line.end(), ce_re);
           it != std::sregex_iterator(); ++it) {
        const unsigned p = std::stoul((*it)[1], nullptr, 16);
        // A primary of 0 adds nothing to the comparison. A character with only such elements is
        // stored with an empty list and is ignored, whereas one that is not stored at all gets
        // implicit weights.
        if (p != 0) primaries.push_back(p);
      }
      listed_[cp] = primaries;
    }
  }
  // The BMP has far more listed characters than this, so the limit detects a missing or badly
  // truncated file without depending on an exact count.
  bool loaded() const { return listed_.size() > 10000; }

  // Puts the weights of all characters into one flat list, so a character with two weights, such
  // as U+00C6, compares like two characters with one each.
  std::vector<unsigned> weights(const std::vector<ko_wc_t> &text) const {
    std::vector<unsigned> out;
    for (ko_wc_t wc : text) {
      if (const auto it = listed_.find(wc); it != listed_.end()) {
        out.insert(out.end(), it->second.begin(), it->second.end());
        continue;
      }
      // The general base applies unless one of the two CJK ranges replaces it. The ranges do not
      // overlap, so the order of the two checks does not matter.
      unsigned base = 0xFBC0;
      if (wc >= 0x4E00 && wc <= 0x9FA5) base = 0xFB40;
      if (wc >= 0x3400 && wc <= 0x4DB5) base = 0xFB80;
      out.push_back((wc >> 15) + base);
      out.push_back(wc | 0x8000);
    }
    return out;
  }

  // Sign of the comparison with the shorter list padded by space weights.
  int compare(const std::vector<ko_wc_t> &a, const std::vector<ko_wc_t> &b) const {
    const std::vector<unsigned> wa = weights(a);
    const std::vector<unsigned> wb = weights(b);
    // The space weight is read from the table, not written as a constant, so this comparison stays
    // independent of the code under test. at() throws if the table is empty, so loaded() must be
    // checked before.
    const unsigned space = listed_.at(0x20).at(0);
    for (std::size_t i = 0; i < std::max(wa.size(), wb.size()); ++i) {
      // A list that has ended goes on with space weights, so "a" equals "a " and a shorter text is
      // not automatically the smaller one.
      const unsigned x = i < wa.size() ? wa[i] : space;
      const unsigned y = i < wb.size() ? wb[i] : space;
      if (x != y) return x < y ? -1 : 1;
    }
    return 0;
  }

 private:
  std::map<ko_wc_t, std::vector<unsigned>> listed_;
};

TEST(UcaReference, UnicodeCollationsAgreeWithTheElementTable) {
  // Static, so the two files are parsed only once. The check after it stops the test before
  // compare() can look up the space in an empty table.
  static const reference_table reference;
  ASSERT_TRUE(reference.loaded());
  // A fixed seed gives the same texts in each run, so the case number in a failure message is
  // enough to find the case again.
  cstest::random_source rng(4711);
  // Characters that often decide a comparison: the space, letters that differ only in case or
  // accent, U+00C6 with its two weights, and control characters. The order matters, because the
  // mutation below draws from the first four.
  const ko_wc_t near[] = {0x20, 0x41, 0x61, 0x62, 0xE9, 0xC6, 0xDF, 0x09, 0x00, 0x2D};
  auto random_text = [&] {
    std::vector<ko_wc_t> text(rng.below(6));
    for (ko_wc_t &wc : text) {
      // Mixes four sources with equal chance: the special characters, printable ASCII from 0x20 to
      // 0x7E, the code points below 0x2000, and the whole BMP. The BMP alone would seldom produce
      // characters with related weights.
      switch (rng.below(4)) {
        case 0:
          wc = near[rng.below(sizeof near / sizeof near[0])];
          break;
        case 1:
          wc = 0x20 + rng.below(0x5F);
          break;
        case 2:
          wc = rng.below(0x2000);
          break;
        default:
          wc = rng.below(0x10000);
          break;
      }
    }
    return text;
  };
  for (const char *name : {"utf8_unicode_ci", "ucs2_unicode_ci"}) {
    const charset_desc *cs = cstest::by_name(name);
    ASSERT_NE(cs, nullptr);
    auto encode = [&](const std::vector<ko_wc_t> &text) {
      bytes out;
      for (ko_wc_t wc : text) {
        // Three bytes are enough, because the drawn code points end at 0xFFFF and utf8 needs no
        // more than that for them.
        unsigned char buffer[3];
        const int n = cs->charset_ops->wc_mb(cs, wc, buffer, buffer + 3);
        out.append(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(n));
      }
      return out;
    };
    for (int i = 0; i < 30000; ++i) {
      const std::vector<ko_wc_t> a = random_text();
      // A third of the pairs are identical. Two independent random texts are rarely equal, so the
      // result 0 would otherwise hardly be tested.
      const std::vector<ko_wc_t> b = rng.below(3) == 0 ? a : random_text();
      std::vector<ko_wc_t> c = a;
      // In about half of the cases c differs from a in the last character at most, so the
      // comparison has to run to the end. When that character becomes a space, the handling of
      // trailing spaces is tested as well.
      if (rng.below(2) == 0 && !c.empty()) c.back() = near[rng.below(4)];
      for (const auto &other : {b, c}) {
        const bytes x = encode(a);
        const bytes y = encode(other);
        const int got = sign(cs->collation_ops->strnncollsp(cs, u(x), x.size(), u(y), y.size()));
        // The reference works on the code points and the collation on the encoded bytes, so an
        // error in decoding shows up here as well as one in the weights.
        ASSERT_EQ(got, reference.compare(a, other))
            << name << " case " << i << " " << ::testing::PrintToString(a) << " vs "
            << ::testing::PrintToString(other);
      }
    }
  }
}

}  // namespace
