// The eight East Asian sets as the tests see them: the registered descriptor, the name the C
// library's iconv knows the same encoding by, and where our tables knowingly differ from it.
#pragma once

#include <iconv.h>

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "charset/charset.h"

namespace cjktest {

using bytes = std::string;

struct cjk_set {
  const char *charset;     // "sjis"
  const char *ci;          // "sjis_japanese_ci"
  const char *bin;         // "sjis_bin"
  const char *iconv_name;  // the same encoding in the C library
  unsigned max_bytes;      // 2, or 3 for the EUC-JP sets
  bool katakana;           // 0xA1-0xDF are one-byte characters
  int shared_codes;        // codes whose code point is written as another code
  // Where the C library decodes differently on purpose: true with the reason for that code.
  const char *(*documented_difference)(std::uint32_t code, int ours, std::uint32_t our_wc,
                                       std::optional<std::uint32_t> glibc);
};

const std::vector<cjk_set> &all_sets();
// Failure messages name the set.
inline void PrintTo(const cjk_set &set, std::ostream *os) {
  *os << set.charset;
}
charset_desc *ci_of(const cjk_set &set);
charset_desc *bin_of(const cjk_set &set);

// One conversion direction of the C library's iconv, held open for a test.
class glibc_decoder {
 public:
  explicit glibc_decoder(const char *from);
  ~glibc_decoder();
  glibc_decoder(const glibc_decoder &) = delete;
  glibc_decoder &operator=(const glibc_decoder &) = delete;
  // The single code point the whole input decodes to, or nothing.
  std::optional<std::uint32_t> decode(const unsigned char *s, std::size_t n);

 private:
  iconv_t cd_;
};

// The bytes of a code (1 to 3 bytes, high first).
bytes code_bytes(std::uint32_t code);

// Reads a literal body back the way an SQL lexer of the set does: a complete multi-byte
// character is taken whole, a backslash takes the next byte as escaped, a bare quote ends the
// literal early (reported as nothing).
[[nodiscard]] std::optional<bytes> read_back_backslash(const charset_desc *cs,
                                                       const bytes &literal);
[[nodiscard]] std::optional<bytes> read_back_doubled(const charset_desc *cs, const bytes &literal);

}  // namespace cjktest
