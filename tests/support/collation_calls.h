// The calls the character-set tests make of a collation, each with the checks every caller
// wants: a comparison reduced to its sign, a sort key written into a block of exactly the room
// asked for (with a guard byte after it), and a LIKE range with its two bounds.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "charset/charset.h"

namespace ko_test {

using bytes = std::string;

inline const unsigned char *u(std::string_view s) {
  return reinterpret_cast<const unsigned char *>(s.data());
}

[[nodiscard]] inline int sign(int v) {
  return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

// Sign of strnncollsp(a, b): the comparison that ignores trailing spaces.
[[nodiscard]] inline int collate(const charset_desc *cs, std::string_view a, std::string_view b) {
  return sign(cs->collation_ops->strnncollsp(cs, u(a), a.size(), u(b), b.size()));
}

// The key of `text` in a heap block of `capacity` bytes and a guard byte, so that a write past
// the room is caught by the address sanitizer or, in the normal build, by the guard. A key
// always fills its room (the rest is padding), so a shorter one fails the test.
[[nodiscard]] inline bytes sort_key(const charset_desc *cs, std::string_view text,
                                    std::size_t capacity) {
  constexpr unsigned char guard = 0xA5;
  std::vector<unsigned char> block(capacity + 1, guard);
  EXPECT_EQ(cs->collation_ops->strnxfrm(cs, block.data(), capacity, u(text), text.size()), capacity)
      << cs->collation_name;
  EXPECT_EQ(block[capacity], guard) << cs->collation_name << ": key written past its capacity";
  return bytes(reinterpret_cast<const char *>(block.data()), capacity);
}

// like_range with the usual escape and wildcards ('\\', '_', '%') and bounds of n bytes.
struct like_bounds {
  int unrestricted = 0;  // like_range's result: nonzero when the range restricts nothing
  bytes lower;           // all n bytes written, padding included
  bytes upper;
  std::size_t lower_length = 0;
  std::size_t upper_length = 0;
  bytes lower_bound() const { return lower.substr(0, lower_length); }
  bytes upper_bound() const { return upper.substr(0, upper_length); }
};

[[nodiscard]] inline like_bounds like_range(const charset_desc *cs, std::string_view pattern,
                                            std::size_t n) {
  like_bounds b;
  b.lower.assign(n, '\0');
  b.upper.assign(n, '\0');
  b.unrestricted = cs->collation_ops->like_range(cs, pattern.data(), pattern.size(), '\\', '_', '%',
                                                 n, b.lower.data(), b.upper.data(), &b.lower_length,
                                                 &b.upper_length);
  return b;
}

// A pinned fact of a collation's order.
struct order_row {
  const char *collation;
  bytes a;
  bytes b;
  int expected;  // sign of strnncollsp(a, b)
  const char *why;
};

}  // namespace ko_test
