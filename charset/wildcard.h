// The LIKE matcher shared by every collation: one algorithm, parameterised by how a character is
// read from the text and when two characters match (byte weights, raw bytes, multi-byte
// sequences, decoded code points). Wildcard and escape characters are single bytes.
// Results: 0 match, 1 no match, -1 no match and no later start position can match.
#pragma once

#include <cstddef>
#include <cstdint>

namespace charset_detail {

// One character as the matcher sees it: its comparison key and, for multi-byte characters,
// where its bytes are (they must then be identical).
struct wild_unit {
  std::uint32_t key;
  const char *bytes;
  unsigned length;
};

// Reader concept: `unsigned read(const char *p, const char *end, wild_unit &u) const` returns the
// bytes taken (0: not a valid character, which ends the match as "no match");
// `bool same(const wild_unit &pattern, const wild_unit &text) const`.
template <class Reader>
int wild_match(const Reader &reader, const char *text, const char *text_end, const char *wild,
               const char *wild_end, char escape, char one, char many) {
  int result = -1;
  wild_unit w{}, s{};
  while (wild != wild_end) {
    while (*wild != many && *wild != one) {
      if (*wild == escape && wild + 1 != wild_end) ++wild;
      const unsigned wn = reader.read(wild, wild_end, w);
      if (wn == 0) return 1;
      wild += wn;
      if (text == text_end) return 1;
      const unsigned sn = reader.read(text, text_end, s);
      if (sn == 0) return 1;
      text += sn;
      if (!reader.same(w, s)) return 1;
      if (wild == wild_end) return text != text_end ? 1 : 0;
      result = 1;
    }
    if (*wild == one) {
      do {
        if (text == text_end) return result;
        const unsigned sn = reader.read(text, text_end, s);
        if (sn == 0) return 1;
        text += sn;
      } while (++wild < wild_end && *wild == one);
      if (wild == wild_end) break;
    }
    if (*wild == many) {
      for (++wild; wild != wild_end; ++wild) {
        if (*wild == many) continue;
        if (*wild != one) break;
        if (text == text_end) return -1;
        const unsigned sn = reader.read(text, text_end, s);
        if (sn == 0) return 1;
        text += sn;
      }
      if (wild == wild_end) return 0;
      if (text == text_end) return -1;
      if (*wild == escape && wild + 1 != wild_end) ++wild;
      const unsigned wn = reader.read(wild, wild_end, w);
      if (wn == 0) return 1;
      wild += wn;
      do {
        // Advance to the next text character that matches the literal after the wildcard.
        for (;;) {
          if (text == text_end) return -1;
          const unsigned sn = reader.read(text, text_end, s);
          if (sn == 0) return 1;
          text += sn;
          if (reader.same(w, s)) break;
        }
        const int tail = wild_match(reader, text, text_end, wild, wild_end, escape, one, many);
        if (tail <= 0) return tail;
      } while (text != text_end && (wild == wild_end || *wild != many));
      return -1;
    }
  }
  return text != text_end ? 1 : 0;
}

}  // namespace charset_detail
