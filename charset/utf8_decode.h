// Decoding of one utf8 character (one to three bytes, no over-long forms, nothing above
// U+FFFF), shared by the utf8 set and by the escaping routine, which inlines it for speed.
// It reads no byte at or after `end`.
#pragma once

#include "charset/charset.h"

namespace charset_detail {

[[nodiscard]] constexpr bool is_utf8_continuation(unsigned char b) {
  return (b & 0xC0) == 0x80;
}

// Bytes taken, 0 for an invalid sequence, or cs_result_too_small* when the input ends early.
[[nodiscard]] inline int utf8_decode(ko_wc_t *wc, const unsigned char *start,
                                     const unsigned char *end) {
  if (start >= end) return cs_result_too_small;
  const unsigned char c = start[0];
  if (c < 0x80) {
    *wc = c;
    return 1;
  }
  if (c < 0xC2) return cs_result_illegal;
  if (c < 0xE0) {
    if (end - start < 2) return cs_result_too_small2;
    if (!is_utf8_continuation(start[1])) return cs_result_illegal;
    *wc = (static_cast<ko_wc_t>(c & 0x1F) << 6) | (start[1] & 0x3F);
    return 2;
  }
  if (c < 0xF0) {
    if (end - start < 3) return cs_result_too_small3;
    if (!is_utf8_continuation(start[1]) || !is_utf8_continuation(start[2]) ||
        (c == 0xE0 && start[1] < 0xA0))
      return cs_result_illegal;
    *wc = (static_cast<ko_wc_t>(c & 0x0F) << 12) | (static_cast<ko_wc_t>(start[1] & 0x3F) << 6) |
          (start[2] & 0x3F);
    return 3;
  }
  return cs_result_illegal;
}

}  // namespace charset_detail
