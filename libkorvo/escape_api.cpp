// Making values safe inside SQL text: escaping for a string literal in the connection's character
// set (backslash escapes, or quote doubling when the server reads backslashes literally),
// hexadecimal literals, and removing backslash escapes from a name.
// The escaping rules themselves belong to the character-set library; this module picks the rule
// and the character set of the connection.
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

unsigned long korvo_hex_string(char *to, const char *from, unsigned long length) {
  constexpr char digits[] = "0123456789ABCDEF";
  for (unsigned long i = 0; i < length; ++i) {
    auto byte = static_cast<unsigned char>(from[i]);
    *to++ = digits[byte >> 4];
    *to++ = digits[byte & 0x0F];
  }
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
