// Sample texts of the character-set benchmarks: a unit repeated to a fixed size, so that every
// run reads the same bytes, and the ASCII prose both benchmarks time.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace bench_text {

// Dumped text columns are mostly prose like this, with an occasional quote.
inline constexpr std::string_view pangram_line =
    "The quick brown fox jumps over the lazy dog; it's a well-known pangram. 0123456789\n";

// As many whole copies of unit as fit in size bytes.
[[nodiscard]] inline std::string repeat_to_size(std::string_view unit, std::size_t size) {
  std::string s;
  while (s.size() + unit.size() <= size) s += unit;
  return s;
}

}  // namespace bench_text
