// The LIKE matcher of the Unicode sets whose wildcards are characters rather than bytes (ucs2,
// and the UCA collations of every Unicode set): the pattern and the text are decoded character
// by character, and the escape and wildcard characters are compared as code points, so that a
// two-byte "%" of ucs2 is a wildcard and a byte 0x25 inside a ucs2 unit is not.
// Results as in wildcard.h: 0 match, 1 no match, -1 no match and no later start can match.
#pragma once

#include "charset/charset.h"

namespace charset_detail {

// Reader concept: `int read(const unsigned char *p, const unsigned char *end, ko_wc_t &wc) const`
// returns the bytes of one character (<= 0: invalid or incomplete, which ends the match as "no
// match"); `bool same(ko_wc_t pattern, ko_wc_t text) const`.
template <class Reader>
int unicode_wild_match(const Reader &reader, const unsigned char *s, const unsigned char *se,
                       const unsigned char *w, const unsigned char *we, ko_wc_t escape, ko_wc_t one,
                       ko_wc_t many) {
  int result = -1;
  ko_wc_t wc = 0;
  ko_wc_t sc = 0;
  int wn = 0;
  int sn = 0;
  while (w != we) {
    // A run of literal characters.
    for (;;) {
      wn = reader.read(w, we, wc);
      if (wn <= 0) return 1;
      if (wc == many || wc == one) break;
      w += wn;
      if (wc == escape && w != we) {
        wn = reader.read(w, we, wc);
        if (wn <= 0) return 1;
        w += wn;
      }
      if (s == se) return 1;
      sn = reader.read(s, se, sc);
      if (sn <= 0) return 1;
      s += sn;
      if (!reader.same(wc, sc)) return 1;
      if (w == we) return s != se ? 1 : 0;
      result = 1;
    }
    if (wc == one) {
      do {
        if (s == se) return result;
        sn = reader.read(s, se, sc);
        if (sn <= 0) return 1;
        s += sn;
        w += wn;
        if (w == we) break;
        wn = reader.read(w, we, wc);
        if (wn <= 0) return 1;
      } while (wc == one);
      if (w == we) break;
    }
    if (wc == many) {
      w += wn;
      // Further wildcards right after it: "%" adds nothing, "_" takes one character.
      while (w != we) {
        wn = reader.read(w, we, wc);
        if (wn <= 0) return 1;
        if (wc == many) {
          w += wn;
          continue;
        }
        if (wc != one) break;
        w += wn;
        if (s == se) return -1;
        sn = reader.read(s, se, sc);
        if (sn <= 0) return 1;
        s += sn;
      }
      if (w == we) return 0;
      if (s == se) return -1;
      // The literal that must follow the wildcard.
      w += wn;
      if (wc == escape && w != we) {
        wn = reader.read(w, we, wc);
        if (wn <= 0) return 1;
        w += wn;
      }
      const ko_wc_t literal = wc;
      for (;;) {
        for (;;) {
          if (s == se) return -1;
          sn = reader.read(s, se, sc);
          if (sn <= 0) return 1;
          s += sn;
          if (reader.same(literal, sc)) break;
        }
        const int tail = unicode_wild_match(reader, s, se, w, we, escape, one, many);
        if (tail <= 0) return tail;
        if (s == se) break;
        if (w != we) {
          ko_wc_t next = 0;
          if (reader.read(w, we, next) > 0 && next == many) break;
        }
      }
      return -1;
    }
  }
  return s != se ? 1 : 0;
}

}  // namespace charset_detail
