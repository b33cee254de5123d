// Making values safe inside SQL text: escaping for a string literal in the connection's character
// set (backslash escapes, or quote doubling when the server reads backslashes literally),
// hexadecimal literals, and removing backslash escapes from a name.
// The escaping rules themselves belong to the character-set library; this module picks the rule
// and the character set of the connection.
#include <array>
#include <cstring>

#include "charset/charset.h"
#include "libkorvo/korvo.h"

unsigned long korvo_real_escape_string(korvo_handle *handle, char *to, const char *from,
                                       unsigned long length) {
  // Capacity 0: the output may take twice the input, which the caller provides, so the
  // overflow result cannot occur.
  if ((handle->status_flags & status_no_backslash_escapes) != 0)
    return escape_quotes_for_korvo(handle->conn_charset, to, 0, from, length);
  return escape_string_for_korvo(handle->conn_charset, to, 0, from, length);
}

unsigned long korvo_escape_string(char *to, const char *from, unsigned long length) {
  return escape_string_for_korvo(default_charset_info, to, 0, from, length);
}

namespace {

// The two upper-case digits of every byte value: one two-byte copy per byte of a blob.
constexpr std::array<std::array<char, 2>, 256> hex_pairs() {
  constexpr char digits[] = "0123456789ABCDEF";
  std::array<std::array<char, 2>, 256> t{};
  for (unsigned i = 0; i < 256; ++i) t[i] = {digits[i >> 4], digits[i & 0x0F]};
  return t;
}
constexpr std::array<std::array<char, 2>, 256> hex_pair = hex_pairs();

}  // namespace

unsigned long korvo_hex_string(char *to, const char *from, unsigned long length) {
  for (unsigned long i = 0; i < length; ++i, to += 2)
    std::memcpy(to, hex_pair[static_cast<unsigned char>(from[i])].data(), 2);
  *to = '\0';
  return 2 * length;
}

void talvex_remove_escape(korvo_handle *handle, char *text) {
  const charset_desc *cs = handle->conn_charset;
  const bool multi_byte = cs->charset_ops != nullptr && cs->charset_ops->ismbchar != nullptr;
  const char *end = text;
  if (multi_byte)
    while (*end != '\0') ++end;
  char *to = text;
  for (const char *from = text; *from != '\0'; ++from) {
    if (multi_byte) {
      // A multi-byte character may hold a backslash byte that is not an escape.
      if (unsigned l = cs->charset_ops->ismbchar(cs, from, end); l != 0) {
        for (unsigned i = 0; i < l; ++i) *to++ = *from++;
        --from;
        continue;
      }
    }
    if (*from == '\\' && from[1] != '\0') ++from;
    *to++ = *from;
  }
  *to = '\0';
}
