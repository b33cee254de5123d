// The two Czech collations, latin2_czech_cs and cp1250_czech_cs. One weight per byte cannot
// express their order ("ch" is a letter between h and i; accents and case only count once the
// letters are equal), so both read a string as a stream of values over several passes and
// compare, key and hash that stream. The character sets themselves are the table-driven latin2
// and cp1250 of the generic 8-bit module; the pass tables are generated (tables/gen_czech.py).
#include <algorithm>
#include <cstring>

#include "charset/handlers.h"
#include "charset/tables/czech_tables.h"
#include "charset/tables/single_byte_tables.h"

namespace {

using uchar = unsigned char;

constexpr uchar value_end = 0;        // end of the stream
constexpr uchar value_pass_end = 1;   // end of one pass (latin2 only)
constexpr uchar value_separator = 2;  // a run of tabs and spaces (latin2 only)
constexpr uchar value_ignored = 0;    // latin2 pass tables: the byte does not count in this pass
constexpr uchar value_two_letter = 255;

// The two-letter entry (ch, Ch, CH, c, C in the table's order) that starts at `at`.
const czech_two_letter &two_letter_at(const czech_two_letter *table, std::size_t count,
                                      const uchar *at, const uchar *end) {
  for (std::size_t i = 0; i < count; ++i) {
    const czech_two_letter &e = table[i];
    if (*at != static_cast<uchar>(e.first)) continue;
    if (e.second == 0) return e;
    if (at + 1 < end && at[1] == static_cast<uchar>(e.second)) return e;
  }
  // Only C and c carry the two-letter value, and both have single-letter entries.
  return table[count - 1];
}

// The value in `pass` of the two-letter entry at `position`, which then moves past its letters.
uchar take_two_letter(const czech_two_letter (&table)[5], const uchar *&position, const uchar *end,
                      int pass) {
  const czech_two_letter &e = two_letter_at(table, 5, position, end);
  position += e.second == 0 ? 1 : 2;
  return e.value[pass];
}

const uchar *without_trailing_spaces(const uchar *start, std::size_t length) {
  const uchar *end = start + length;
  while (end > start && end[-1] == 0x20) --end;
  return end;
}

// ---- latin2_czech_cs: four passes. Each word is read in pass 0 and then in pass 1 before the
// next word; then the whole string in pass 2 and in pass 3; separators and pass ends are values
// of their own, so a shorter word or string sorts first.
class czech_stream {
 public:
  czech_stream(const uchar *text, std::size_t length)
      : start_(text), end_(text + length), position_(text), saved_(text) {}

  uchar next() {
    for (;;) {
      if (position_ >= end_) {
        if (pass_ == 3) return value_end;
        position_ = pass_ == 0 ? saved_ : start_;
        ++pass_;
        return value_pass_end;
      }
      const uchar value = ko_czech_passes[pass_][*position_];
      if (value == value_ignored) {
        ++position_;
        continue;
      }
      if (value == value_separator) {
        const uchar *run = position_;
        while (run < end_ && ko_czech_passes[pass_][*run] == value_separator) ++run;
        if (run == end_) {  // trailing separators end the pass like the end of the text
          position_ = run;
          continue;
        }
        position_ = pass_ <= 2 ? run : position_ + 1;
        if (pass_ <= 1) {
          std::swap(position_, saved_);
          pass_ = 1 - pass_;
        }
        return value_separator;
      }
      if (value == value_two_letter)
        return take_two_letter(ko_czech_two_letter, position_, end_, pass_);
      ++position_;
      return value;
    }
  }

 private:
  const uchar *start_;
  const uchar *end_;
  const uchar *position_;
  const uchar *saved_;
  int pass_ = 0;
};

// ---- cp1250_czech_cs: pass 0 over the whole string, then (for a non-empty string) pass 1.
class win1250ch_stream {
 public:
  win1250ch_stream(const uchar *text, std::size_t length)
      : start_(text), end_(text + length), position_(text) {}

  uchar next() {
    if (position_ >= end_) {
      if (pass_ == 1 || start_ == end_) return value_end;
      pass_ = 1;
      position_ = start_;
    }
    const uchar value = ko_win1250ch_passes[pass_][*position_];
    if (value == value_two_letter)
      return take_two_letter(ko_win1250ch_two_letter, position_, end_, pass_);
    ++position_;
    return value;
  }

 private:
  const uchar *start_;
  const uchar *end_;
  const uchar *position_;
  int pass_ = 0;
};

template <class Stream>
int compare_streams(const uchar *a, std::size_t a_length, const uchar *b, std::size_t b_length) {
  Stream sa(a, a_length);
  Stream sb(b, b_length);
  for (;;) {
    const int va = sa.next();
    const int vb = sb.next();
    if (va != vb) return va - vb;
    if (va == value_end) return 0;
  }
}

// Writes the stream with its terminating 0 while room remains; the rest of the key is 0x20.
template <class Stream>
std::size_t stream_key(uchar *destination, std::size_t capacity, const uchar *source,
                       std::size_t length) {
  Stream s(source, length);
  std::size_t i = 0;
  while (i < capacity) {
    const uchar v = s.next();
    destination[i++] = v;
    if (v == value_end) break;
  }
  std::memset(destination + i, 0x20, capacity - i);
  return capacity;
}

int strnncoll_czech(const charset_desc *, const uchar *a, std::size_t a_length, const uchar *b,
                    std::size_t b_length, bool b_is_prefix) {
  if (b_is_prefix && a_length > b_length) a_length = b_length;
  return compare_streams<czech_stream>(a, a_length, b, b_length);
}

int strnncollsp_czech(const charset_desc *, const uchar *a, std::size_t a_length, const uchar *b,
                      std::size_t b_length) {
  const uchar *a_end = without_trailing_spaces(a, a_length);
  const uchar *b_end = without_trailing_spaces(b, b_length);
  return compare_streams<czech_stream>(a, static_cast<std::size_t>(a_end - a), b,
                                       static_cast<std::size_t>(b_end - b));
}

std::size_t strnxfrm_czech(const charset_desc *, uchar *destination, std::size_t capacity,
                           const uchar *source, std::size_t length) {
  return stream_key<czech_stream>(destination, capacity, source, length);
}

// Every byte gives at most one value in each of the four passes (a separator run gives one per
// pass for each word boundary, a two-letter pair two bytes' worth); then three pass ends and the
// final 0. So four values per byte and four more always hold the whole stream, and a key that
// is cut short never decides an order the comparison would not.
std::size_t strnxfrmlen_czech(const charset_desc *, std::size_t length) {
  return 4 * length + 4;
}

// Equal strings must hash alike, and the single sort map cannot see that a tab and a space, or
// trailing separators, weigh the same here; the stream can.
void hash_sort_czech(const charset_desc *, const uchar *key, std::size_t length,
                     hash_accumulator *nr1, hash_accumulator *nr2) {
  czech_stream s(key, length);
  for (uchar v = s.next(); v != value_end; v = s.next()) ko_hash_mix(nr1, nr2, v);
}

int like_range_czech(const charset_desc *cs, const char *pattern, std::size_t pattern_length,
                     char escape, char one_wildcard, char many_wildcard, std::size_t result_length,
                     char *lower, char *upper, std::size_t *lower_length,
                     std::size_t *upper_length) {
  const char *p = pattern;
  const char *const p_end = pattern + pattern_length;
  std::size_t n = 0;
  for (; p < p_end && n < result_length; ++p) {
    if (*p == escape && p + 1 < p_end) {
      ++p;  // the escaped byte is examined as a literal
    } else if (*p == one_wildcard || *p == many_wildcard) {
      break;
    }
    const uchar value = ko_czech_passes[0][static_cast<uchar>(*p)];
    if (value == value_ignored) continue;
    // A separator, or C/c (which may begin ch, sorting after h), ends the usable prefix.
    if (value < 3 || value == value_two_letter) break;
    lower[n] = upper[n] = *p;
    ++n;
  }
  *lower_length = (cs->state_flags & cs_flag_binary) != 0 ? n : result_length;
  *upper_length = result_length;
  std::memset(lower + n, 0x20, result_length - n);
  std::memset(upper + n, 0x39, result_length - n);
  return 0;
}

int strnncoll_win1250ch(const charset_desc *, const uchar *a, std::size_t a_length, const uchar *b,
                        std::size_t b_length, bool b_is_prefix) {
  if (b_is_prefix && a_length > b_length) a_length = b_length;
  return compare_streams<win1250ch_stream>(a, a_length, b, b_length);
}

int strnncollsp_win1250ch(const charset_desc *, const uchar *a, std::size_t a_length,
                          const uchar *b, std::size_t b_length) {
  const uchar *a_end = without_trailing_spaces(a, a_length);
  const uchar *b_end = without_trailing_spaces(b, b_length);
  return compare_streams<win1250ch_stream>(a, static_cast<std::size_t>(a_end - a), b,
                                           static_cast<std::size_t>(b_end - b));
}

// Trailing spaces are left out, as the comparison leaves them out: strings that compare equal
// must have equal keys (in this collation a space is an ordinary byte of the stream).
std::size_t strnxfrm_win1250ch(const charset_desc *, uchar *destination, std::size_t capacity,
                               const uchar *source, std::size_t length) {
  const uchar *end = without_trailing_spaces(source, length);
  return stream_key<win1250ch_stream>(destination, capacity, source,
                                      static_cast<std::size_t>(end - source));
}

// Two passes of at most one value per byte, and the final 0 (the whole key of "" is that 0).
std::size_t strnxfrmlen_win1250ch(const charset_desc *, std::size_t length) {
  return 2 * length + 1;
}

int like_range_win1250ch(const charset_desc *cs, const char *pattern, std::size_t pattern_length,
                         char escape, char one_wildcard, char many_wildcard,
                         std::size_t result_length, char *lower, char *upper,
                         std::size_t *lower_length, std::size_t *upper_length) {
  const char *p = pattern;
  const char *const p_end = pattern + pattern_length;
  std::size_t n = 0;
  bool restricts = false;
  for (; p < p_end && n < result_length; ++p) {
    if (*p == escape && p + 1 < p_end) {
      ++p;
    } else if (*p == one_wildcard || *p == many_wildcard) {
      break;
    }
    const uchar byte = static_cast<uchar>(*p);
    lower[n] = static_cast<char>(ko_win1250ch_like_lower[byte]);
    upper[n] = static_cast<char>(ko_win1250ch_like_upper[byte]);
    if (lower[n] != 0x20) restricts = true;
    ++n;
  }
  *lower_length = (cs->state_flags & cs_flag_binary) != 0 ? n : result_length;
  *upper_length = result_length;
  std::memset(lower + n, 0x20, result_length - n);
  std::memset(upper + n, 0xFF, result_length - n);
  return restricts ? 0 : 1;
}

constexpr collation_handler czech_handler = {
    .init = nullptr,
    .strnncoll = strnncoll_czech,
    .strnncollsp = strnncollsp_czech,
    .strnxfrm = strnxfrm_czech,
    .strnxfrmlen = strnxfrmlen_czech,
    .like_range = like_range_czech,
    .wildcmp = ko_wildcmp_bin,
    .strcasecmp = ko_strcasecmp_8bit,
    .instr = ko_instr_simple,
    .hash_sort = hash_sort_czech,
    .propagate = ko_propagate_simple,
};

constexpr collation_handler win1250ch_handler = {
    .init = nullptr,
    .strnncoll = strnncoll_win1250ch,
    .strnncollsp = strnncollsp_win1250ch,
    .strnxfrm = strnxfrm_win1250ch,
    .strnxfrmlen = strnxfrmlen_win1250ch,
    .like_range = like_range_win1250ch,
    .wildcmp = ko_wildcmp_8bit,
    .strcasecmp = ko_strcasecmp_8bit,
    .instr = ko_instr_simple,
    .hash_sort = ko_hash_sort_simple,
    .propagate = ko_propagate_simple,
};

constexpr charset_desc czech_desc(std::uint32_t id, const char *charset_name,
                                  const char *collation_name, const single_byte_tables &tables,
                                  const unsigned char *sort_map, const collation_handler *ops,
                                  unsigned transform_factor) {
  charset_desc cs = single_byte_desc(
      id, cs_flag_compiled | cs_flag_transform_sort | cs_flag_case_sensitive, charset_name,
      collation_name, tables, sort_map, &ko_charset_8bit_handler, ops);
  cs.transform_factor = transform_factor;
  cs.highest_sort_char = 0xFF;
  return cs;
}

}  // namespace

constinit charset_desc ko_charset_latin2_czech_cs = czech_desc(
    2, "latin2", "latin2_czech_cs",
    single_byte_tables{ko_ctype_latin2, ko_lower_latin2, ko_upper_latin2, ko_unicode_latin2},
    ko_sort_latin2_czech_cs, &czech_handler, 4);

constinit charset_desc ko_charset_cp1250_czech_cs = czech_desc(
    34, "cp1250", "cp1250_czech_cs",
    single_byte_tables{ko_ctype_cp1250, ko_lower_cp1250, ko_upper_cp1250, ko_unicode_cp1250},
    ko_sort_cp1250_czech_cs, &win1250ch_handler, 2);
