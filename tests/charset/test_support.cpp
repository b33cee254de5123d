// Helpers shared by the character-set tests.
#include "test_support.h"

#include <gtest/gtest.h>

namespace cstest {

std::vector<charset_desc *> compiled_collations() {
  std::vector<charset_desc *> result;
  for (std::uint32_t id = 1; id <= 254; ++id) {
    // An id without a collation gets a name that begins with '?', and is skipped before the
    // registry is asked to load it.
    if (get_charset_name(id)[0] == '?') continue;
    charset_desc *cs = get_charset(id, kof_no_flags);
    if (cs != nullptr) result.push_back(cs);
  }
  return result;
}

// A failed lookup is recorded as a test failure, but the null pointer is still returned, so a
// caller that goes on to use the result needs its own ASSERT.
charset_desc *by_name(const char *collation_name) {
  charset_desc *cs = get_charset_by_name(collation_name, kof_no_flags);
  EXPECT_NE(cs, nullptr) << collation_name;
  return cs;
}

// max_chars limits the number of draws. A code point that the set cannot encode adds nothing, so
// the text may have fewer characters, or none.
bytes valid_text(const charset_desc *cs, random_source &rng, std::size_t max_chars) {
  static const char ascii[] = "aAbBzZ eE1 '\\\"\t_%";
  bytes out;
  const std::size_t n = rng.below(static_cast<std::uint32_t>(max_chars) + 1);
  for (std::size_t i = 0; i < n; ++i) {
    if (rng.below(2) == 0) {
      // The - 1 leaves out the terminating zero of the literal.
      out.push_back(ascii[rng.below(sizeof ascii - 1)]);
      continue;
    }
    // A code point from the Latin, Greek, Cyrillic or CJK ranges, or a byte value.
    static const std::uint32_t ranges[][2] = {
        {0x80, 0x24F}, {0x370, 0x4FF}, {0x1E00, 0x1FFF}, {0x4E00, 0x4F00}, {0xFF00, 0xFFFF}};
    const auto &r = ranges[rng.below(5)];
    // The + 1 makes the upper end of the range inclusive: 0x80 to 0x24F gives 464 values.
    const ko_wc_t wc = r[0] + rng.below(r[1] - r[0] + 1);
    unsigned char buffer[8];
    const int written = cs->charset_ops->wc_mb(cs, wc, buffer, buffer + sizeof buffer);
    if (written > 0)
      out.append(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(written));
  }
  return out;
}

bytes in_set(const charset_desc *cs, const bytes &utf8) {
  const charset_desc *from = &ko_charset_utf8_general_ci;
  // Equal decoder functions mean that the set already reads utf8, so there is nothing to convert.
  if ((cs->state_flags & cs_flag_unicode) == 0 ||
      cs->charset_ops->mb_wc == from->charset_ops->mb_wc)
    return utf8;
  bytes out;
  const auto *p = reinterpret_cast<const unsigned char *>(utf8.data());
  const auto *end = p + utf8.size();
  while (p < end) {
    ko_wc_t wc = 0;
    const int n = from->charset_ops->mb_wc(from, &wc, p, end);
    // Malformed or cut-off input ends the conversion and keeps what was written so far; going on
    // without progress would loop forever.
    if (n <= 0) break;
    p += n;
    unsigned char buffer[8];
    const int written = cs->charset_ops->wc_mb(cs, wc, buffer, buffer + sizeof buffer);
    if (written > 0)
      out.append(reinterpret_cast<char *>(buffer), static_cast<std::size_t>(written));
  }
  return out;
}

std::vector<reported> reports;

// The text is stored as a std::string, so the caller's buffer may go away afterwards. Reports pile
// up until a test clears the list.
void capture(unsigned number, const char *text, std::uint32_t) {
  reports.push_back({number, text});
}

}  // namespace cstest
