// Shared helpers of the character-set tests: the list of compiled collations as the registry
// hands them out, a seeded random source, and byte-string helpers.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "tests/support/collation_calls.h"

namespace cstest {

using ko_test::bytes;
using ko_test::sign;
using ko_test::u;

// Every collation the registry hands out for ids 1 to 254, in id order.
std::vector<charset_desc *> compiled_collations();
charset_desc *by_name(const char *collation_name);

// Seeded so that a failure repeats; the seed is part of the failure message.
class random_source {
 public:
  explicit random_source(std::uint32_t seed) : engine_(seed) {}
  std::uint32_t below(std::uint32_t n) {
    return std::uniform_int_distribution<std::uint32_t>(0, n - 1)(engine_);
  }
  // A string of up to max_length bytes drawn from `alphabet` (or all bytes when empty).
  bytes string(std::size_t max_length, const bytes &alphabet = {}) {
    bytes s(below(static_cast<std::uint32_t>(max_length) + 1), '\0');
    for (char &c : s)
      c = alphabet.empty() ? static_cast<char>(below(256))
                           : alphabet[below(static_cast<std::uint32_t>(alphabet.size()))];
    return s;
  }

 private:
  std::mt19937 engine_;
};

// Text made of valid characters of the descriptor's set (encoded from code points that the set
// can represent) mixed with ASCII.
bytes valid_text(const charset_desc *cs, random_source &rng, std::size_t max_chars);

// Messages reported through the error hook while `capture` is installed as error_handler_hook.
struct reported {
  unsigned number;
  std::string text;
};
extern std::vector<reported> reports;
void capture(unsigned number, const char *text, std::uint32_t flags);

// The characters of a utf8 text written in the encoding of a Unicode set (ucs2, filename);
// the text itself for utf8 and for the other sets.
bytes in_set(const charset_desc *cs, const bytes &utf8);

}  // namespace cstest
