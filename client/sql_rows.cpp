// The SQL text of table rows (see sql_rows.h).
#include "client/sql_rows.h"

#include <array>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "charset/charset.h"
#include "charset/escape_short.h"
#include "client/errors.h"
#include "client/output.h"
#include "client/run_state.h"

namespace {

bool is_letter(const charset_desc *classes, unsigned char byte) {
  return (classes->ctype_map[byte + 1] & (cs_class_upper | cs_class_lower)) != 0;
}

// A numeric column whose value the server sent as a word (nan, inf, -inf) has no SQL literal.
[[gnu::always_inline]] inline bool numeric_word(const charset_desc *classes, const char *value,
                                                std::size_t length) {
  const auto *p = reinterpret_cast<const unsigned char *>(value);
  if (static_cast<unsigned>(p[0] - '0') < 10)
    return false;  // the usual case, without the class table
  return is_letter(classes, p[0]) || (p[0] == '-' && length > 1 && is_letter(classes, p[1]));
}

// The value's bytes in the lanes of a vector, reading no byte outside it: a value of 8 to 16
// bytes as two overlapping 8-byte words (lanes 0-15), one of 4 to 7 bytes as two overlapping
// 4-byte words (lanes 0-7, the lanes above them zero).
#if defined(__x86_64__)
[[gnu::always_inline]] inline __m128i overlapping_words(const char *value, std::size_t length) {
  if (length >= 8)
    return _mm_unpacklo_epi64(
        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(value)),
        _mm_loadl_epi64(reinterpret_cast<const __m128i *>(value + length - 8)));
  int head;
  int tail;
  std::memcpy(&head, value, 4);
  std::memcpy(&tail, value + length - 4, 4);
  return _mm_unpacklo_epi32(_mm_cvtsi32_si128(head), _mm_cvtsi32_si128(tail));
}

// The usual number of 4 to 16 bytes, digits with at most one point, told at once from its
// overlapping words: true when it has that form, false when it may have another (a sign, an
// exponent) or none.
[[gnu::always_inline]] inline bool is_plain_number(const char *value, std::size_t length) {
  const __m128i v = overlapping_words(value, length);
  const std::size_t word = length >= 8 ? 8 : 4;
  const unsigned lanes = length >= 8 ? 0xFFFFu : 0xFFu;
  const __m128i from_zero = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  const __m128i digit = _mm_cmpeq_epi8(_mm_max_epu8(from_zero, _mm_set1_epi8(9)), _mm_set1_epi8(9));
  const auto other = static_cast<unsigned>(~_mm_movemask_epi8(digit)) & lanes;
  if (other == 0) return true;
  const auto points =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('.')))) & lanes;
  if ((other & ~points) != 0) return false;
  // One point, counted once: the tail's lanes below 2 * word - length are bytes the head holds
  // too.
  const unsigned head_lanes = (1u << word) - 1;
  const unsigned distinct =
      (points & head_lanes) | (((points >> word) >> (2 * word - length)) << word);
  return (distinct & (distinct - 1)) == 0;
}
#endif

// A value the server flags as numeric goes into the dump bare, so it must have the form of a
// number: sign, digits, one point, an exponent. Anything else (a hostile server's "1);DROP ...")
// is written as an escaped string instead. One pass over the bytes, no locale.
bool has_number_form_bytes(const char *value, std::size_t length) {
  const char *p = value;
  const char *end = value + length;
  if (p != end && (*p == '-' || *p == '+')) ++p;
  const char *digits = p;
  while (p != end && static_cast<unsigned char>(*p - '0') < 10) ++p;
  std::size_t count = static_cast<std::size_t>(p - digits);
  if (p != end && *p == '.') {
    const char *fraction = ++p;
    while (p != end && static_cast<unsigned char>(*p - '0') < 10) ++p;
    count += static_cast<std::size_t>(p - fraction);
  }
  if (count == 0) return false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '-' || *p == '+')) ++p;
    const char *exponent = p;
    while (p != end && static_cast<unsigned char>(*p - '0') < 10) ++p;
    if (p == exponent) return false;
  }
  return p == end;
}

[[gnu::always_inline]] inline bool has_number_form(const char *value, std::size_t length) {
#if defined(__x86_64__)
  if (length >= 4 && length <= 16 && is_plain_number(value, length)) return true;
#endif
  return has_number_form_bytes(value, length);
}

bool is_hex_column(const korvo_field &field, bool hex_blob) {
  if (!hex_blob || field.charset_number != binary_charset_number) return false;
  switch (field.col_type) {
    case type_varchar:
    case type_var_string:
    case type_string:
    case type_bit:
    case type_tiny_blob:
    case type_medium_blob:
    case type_long_blob:
    case type_blob:
      return true;
    default:
      return false;
  }
}

bool is_temporal_type(unsigned type) {
  switch (type) {
    case type_timestamp:
    case type_date:
    case type_time:
    case type_datetime:
    case type_year:
    case type_newdate:
      return true;
    default:
      return false;
  }
}

// Digits, '-', ':', ' ' and '.': the bytes of a date or time, none of them ever escaped.
constexpr std::array<bool, 256> temporal_table() {
  std::array<bool, 256> t{};
  for (char c : std::string_view("0123456789-: .")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> temporal_byte = temporal_table();

#if defined(__x86_64__)
// Whether all 16 bytes of v are bytes of a date or time: ' ', '-', '.' or '0' to ':'.
bool all_temporal(__m128i v) {
  const __m128i from_zero = _mm_sub_epi8(v, _mm_set1_epi8('0'));
  __m128i ok = _mm_cmpeq_epi8(_mm_max_epu8(from_zero, _mm_set1_epi8(10)), _mm_set1_epi8(10));
  ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, _mm_set1_epi8(' ')));
  ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, _mm_set1_epi8('-')));
  ok = _mm_or_si128(ok, _mm_cmpeq_epi8(v, _mm_set1_epi8('.')));
  return _mm_movemask_epi8(ok) == 0xFFFF;
}
#endif

[[gnu::always_inline]] inline bool has_temporal_form(const char *value, std::size_t length) {
#if defined(__x86_64__)
  // A date or time is 8 to 26 bytes: looked at as two overlapping blocks, reading no byte
  // outside the value.
  if (length >= 8 && length <= 16) return all_temporal(overlapping_words(value, length));
  if (length > 16 && length <= 32)
    return all_temporal(_mm_loadu_si128(reinterpret_cast<const __m128i *>(value))) &&
           all_temporal(_mm_loadu_si128(reinterpret_cast<const __m128i *>(value + length - 16)));
#endif
  for (std::size_t i = 0; i < length; ++i)
    if (!temporal_byte[static_cast<unsigned char>(value[i])]) return false;
  return true;
}

// Copies the bytes of a value and returns the end: the few bytes of a number or a date as
// overlapping words, without a call, reading and writing no byte outside the value.
inline char *put_bytes(char *to, const char *from, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
  return to + n;
}

// Writes one value of extended mode at to, which has room for 2 * length + 4 bytes; returns
// the end of what was written.
// Inline in the loops over a row's values: for the few bytes of most values, the call costs
// as much as the writing.
[[gnu::always_inline]] inline char *put_extended_value(char *to, value_kind kind,
                                                       const row_format &format, const char *value,
                                                       std::size_t length) {
  if (value == nullptr) return static_cast<char *>(std::memcpy(to, "NULL", 4)) + 4;
  if (length == 0) return static_cast<char *>(std::memcpy(to, "''", 2)) + 2;
  if (kind == value_kind::number || kind == value_kind::decimal) {
    if (numeric_word(format.classes, value, length))
      return static_cast<char *>(std::memcpy(to, "NULL", 4)) + 4;
    if (has_number_form(value, length)) {
      if (kind == value_kind::decimal) *to++ = '\'';
      to = put_bytes(to, value, length);
      if (kind == value_kind::decimal) *to++ = '\'';
      return to;
    }
    // Not a number after all: an escaped string below.
  }
  if (kind == value_kind::hex) {
    *to++ = '0';
    *to++ = 'x';
    return to + korvo_hex_string(to, value, length);
  }
  *to++ = '\'';
  if (kind == value_kind::temporal && has_temporal_form(value, length)) {
    to = put_bytes(to, value, length);
    *to++ = '\'';
    return to;
  }
  if (format.byte_wise_backslashes)
    to = escape_bytes_for_korvo(format.charset, to, value, length);
  else if (format.backslashes_literal)
    to += escape_quotes_for_korvo(format.charset, to, 0, value, length);
  else
    to += escape_string_for_korvo(format.charset, to, 0, value, length);
  *to++ = '\'';
  return to;
}

char *put_text(char *to, std::string_view text) {
  return static_cast<char *>(std::memcpy(to, text.data(), text.size())) + text.size();
}

}  // namespace

value_kind kind_of(const korvo_field &field, bool ascii_is_single_byte, bool hex_blob) {
  if ((field.col_flags & colflag_numeric) != 0)
    return field.col_type == type_decimal ? value_kind::decimal : value_kind::number;
  if (is_hex_column(field, hex_blob)) return value_kind::hex;
  return ascii_is_single_byte && is_temporal_type(field.col_type) ? value_kind::temporal
                                                                  : value_kind::text;
}

row_format::row_format(std::vector<value_kind> kinds, const charset_desc *charset,
                       bool backslashes_literal, const charset_desc *classes,
                       unsigned long statement_limit)
    : kinds(std::move(kinds)),
      charset(charset),
      backslashes_literal(backslashes_literal),
      classes(classes),
      statement_limit(statement_limit),
      byte_wise_backslashes(!backslashes_literal && charset != nullptr &&
                            escapes_byte_by_byte(charset)) {}

row_output::~row_output() {
  std::free(buffer_);
}

void row_output::flush() {
  write_direct(out_, std::string_view(buffer_, used_));
  used_ = 0;
  if (capacity_ > base_capacity) grow(base_capacity);
}

void row_output::grow(std::size_t capacity) {
  std::free(buffer_);
  buffer_ = static_cast<char *>(std::malloc(capacity));
  capacity_ = capacity;
  if (buffer_ == nullptr) {
    capacity_ = 0;
    die(exit_out_of_memory, "Couldn't perform DYNAMIC_STRING operation: out of memory");
  }
}

std::size_t worst_case_values(const std::uint64_t *lengths, std::size_t num_fields) {
  std::size_t room = 0;
  for (std::size_t i = 0; i < num_fields; ++i) room += 2 * static_cast<std::size_t>(lengths[i]) + 5;
  return room;
}

char *put_values(char *to, korvo_row row, const std::uint64_t *lengths, const row_format &format) {
  const std::size_t count = format.kinds.size();
  for (std::size_t i = 0; i < count; ++i) {
    if (i > 0) *to++ = ',';
    to = put_extended_value(to, format.kinds[i], format, row[i],
                            static_cast<std::size_t>(lengths[i]));
  }
  return to;
}

std::size_t worst_case_values(const korvo_row_batch &rows, std::size_t i, std::size_t num_fields) {
  return 2 * rows.packet_length(i) + 5 * num_fields;
}

char *put_values(char *to, const korvo_row_batch &rows, std::size_t i, const row_format &format) {
  const value_kind *kind = format.kinds.data();
  bool first = true;
  const bool decodes = rows.for_each_value(i, [&](const char *value, std::size_t length) {
    if (!first) *to++ = ',';
    first = false;
    to = put_extended_value(to, *kind++, format, value, length);
  });
  return decodes ? to : nullptr;
}

statement_packing::statement_packing(std::size_t insert_length, unsigned long limit)
    : init_length_(insert_length + 4), limit_(limit), total_length_(limit) {}

char *put_row_text(char *to, korvo_row row, const std::uint64_t *lengths,
                   const row_format &format) {
  *to++ = '(';
  to = put_values(to, row, lengths, format);
  *to++ = ')';
  return to;
}

void extended_inserts::add(korvo_row row, const std::uint64_t *lengths, const row_format &format) {
  // Room for the worst case of the row and its longest prefix (";\n" + INSERT); the row is
  // written after a one-byte slot for the comma that usually goes before it.
  const std::size_t prefix_room = 2 + insert_.size();
  char *const at = out_.room_for(prefix_room + worst_case_row_text(lengths, format.kinds.size()));
  char *const row_start = at + 1;
  char *const end = put_row_text(row_start, row, lengths, format);
  const auto text_length = static_cast<unsigned long>(end - row_start);
  const bool was_open = packing_.open();
  if (packing_.continues(text_length)) {
    *at = ',';
    out_.advance_to(end);
    return;
  }
  // The row starts a new statement: moved up behind the statement's beginning, once per
  // statement.
  const std::size_t prefix = (was_open ? 2 : 0) + insert_.size();
  std::memmove(at + prefix, row_start, text_length);
  char *p = at;
  if (was_open) p = put_text(p, ";\n");
  put_text(p, insert_);
  out_.advance_to(at + prefix + text_length);
}

void extended_inserts::finish() {
  if (packing_.open()) out_.advance_to(put_text(out_.room_for(2), ";\n"));
  packing_.close();
}

char *put_single_insert(char *to, std::string_view insert, korvo_row row,
                        const std::uint64_t *lengths, const row_format &format) {
  to = put_text(to, insert);
  to = put_values(to, row, lengths, format);
  return put_text(to, ");\n");
}

void add_single_insert(row_output &out, std::string_view insert, korvo_row row,
                       const std::uint64_t *lengths, const row_format &format) {
  char *to = out.room_for(worst_case_single_insert(insert, lengths, format.kinds.size()));
  out.advance_to(put_single_insert(to, insert, row, lengths, format));
}
