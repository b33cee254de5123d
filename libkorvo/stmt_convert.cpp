// Values of prepared statements: the parameter encoders of each buffer type, the direct fetch
// functions for a buffer of the column's own type, and the conversion matrix used when the
// buffer type differs (integer, floating, date/time and text values into any buffer type),
// with the truncation indicator of each conversion. Every function here reads only the value
// bytes it is given; finding them inside a row, and checking them against the row's end, is
// stmt.cpp's.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "charset/charset.h"
#include "kosys/strings.h"
#include "libkorvo/stmt_internal.h"
#include "libkorvo/wire.h"

namespace {

// Bit in col_flags that makes store_integer and store_double pad a number with leading zeros when
// it becomes text.
constexpr std::uint32_t colflag_zerofill = 0x40;

// ---- small helpers

bool is_string_buffer(unsigned type) {
  // This group differs from the bytes group in one respect on a direct fetch: its text gets a
  // terminating zero when the buffer has room for one.
  return type == type_decimal || type == type_newdate || type == type_newdecimal ||
         type == type_var_string || type == type_string || type == type_varchar;
}
bool is_bytes_buffer(unsigned type) {
  // The range test relies on the blob type codes being contiguous, with type_tiny_blob lowest and
  // type_blob highest.
  return type == type_bit || (type >= type_tiny_blob && type <= type_blob);
}
bool is_date_type(unsigned type) {
  return type == type_timestamp || type == type_datetime || type == type_date || type == type_time;
}

// Byte width of an integer buffer type, 0 for other types.
unsigned integer_width(unsigned type) {
  // The nonzero result also serves as the test for "is an integer type". type_int24 takes 4 bytes
  // and not 3, and type_year is handled as a 2-byte integer.
  switch (type) {
    case type_tiny:
      return 1;
    case type_short:
    case type_year:
      return 2;
    case type_long:
    case type_int24:
      return 4;
    case type_longlong:
      return 8;
    default:
      return 0;
  }
}

// Writes the low bytes first and drops whatever lies above `width`. Range checks are the caller's:
// 300 stored with width 1 leaves 44.
void store_le(void *buffer, std::uint64_t value, unsigned width) {
  auto *to = static_cast<unsigned char *>(buffer);
  for (unsigned i = 0; i < width; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::uint64_t load_le(const unsigned char *from, unsigned width) {
  std::uint64_t value = 0;
  for (unsigned i = 0; i < width; ++i) value |= std::uint64_t{from[i]} << (8 * i);
  return value;
}

// Sign-extends the low `width` bytes.
std::int64_t sign_extend(std::uint64_t value, unsigned width) {
  if (width >= 8) return static_cast<std::int64_t>(value);
  // Needs a width of at least 1 and zero bits above it, as load_le delivers. Flipping the sign bit
  // and then subtracting it carries the sign upward: for 0xFF at width 1, 0xFF ^ 0x80 is 0x7F, and
  // 0x7F - 0x80 is -1.
  const std::uint64_t sign = std::uint64_t{1} << (8 * width - 1);
  return static_cast<std::int64_t>((value ^ sign) - sign);
}

// error_ptr is followed without a test, so it must point at a bool before a fetch that reports
// truncation runs.
void set_indicator(bind_slot *slot, bool truncated) {
  *slot->error_ptr = truncated;
}

// ---- parameter encoders

void store_param_fixed(ko_net *net, bind_slot *slot, unsigned width) {
  std::memcpy(net->write_cursor, slot->buffer, width);
  net->write_cursor += width;
}
void store_param_tinyint(ko_net *net, bind_slot *slot) {
  store_param_fixed(net, slot, 1);
}
void store_param_short(ko_net *net, bind_slot *slot) {
  store_param_fixed(net, slot, 2);
}
void store_param_int32(ko_net *net, bind_slot *slot) {
  store_param_fixed(net, slot, 4);
}
void store_param_int64(ko_net *net, bind_slot *slot) {
  store_param_fixed(net, slot, 8);
}
void store_param_float(ko_net *net, bind_slot *slot) {
  store_param_fixed(net, slot, 4);
}
void store_param_double(ko_net *net, bind_slot *slot) {
  store_param_fixed(net, slot, 8);
}

// The length is read through length_ptr at the time of encoding, so it must not change between the
// room request and this call. With a length of zero the buffer is not touched and only the length
// prefix is written.
void store_param_str(ko_net *net, bind_slot *slot) {
  const std::uint64_t length = *slot->length_ptr;
  net->write_cursor = net_store_length(net->write_cursor, length);
  if (length != 0) std::memcpy(net->write_cursor, slot->buffer, length);
  net->write_cursor += length;
}

// All 11 value bytes are written behind the length byte, and only then is the length chosen,
// dropping trailing parts that are zero. Thus 12 bytes of room are needed even when fewer are
// kept: a date with a zero time ends as length 4 with the cursor moved by 5, and an all-zero value
// as the single byte 0.
void store_datetime_value(ko_net *net, const time_value &t) {
  unsigned char *pos = net->write_cursor + 1;
  int2store(pos, t.year);
  pos[2] = static_cast<unsigned char>(t.month);
  pos[3] = static_cast<unsigned char>(t.day);
  pos[4] = static_cast<unsigned char>(t.hour);
  pos[5] = static_cast<unsigned char>(t.minute);
  pos[6] = static_cast<unsigned char>(t.second);
  int4store(pos + 7, t.microseconds);
  unsigned char length = 0;
  if (t.microseconds != 0)
    length = 11;
  else if (t.hour != 0 || t.minute != 0 || t.second != 0)
    length = 7;
  else if (t.year != 0 || t.month != 0 || t.day != 0)
    length = 4;
  net->write_cursor[0] = length;
  net->write_cursor += length + 1;
}

void store_param_datetime(ko_net *net, bind_slot *slot) {
  store_datetime_value(net, *static_cast<const time_value *>(slot->buffer));
}

void store_param_date(ko_net *net, bind_slot *slot) {
  // Works on a copy, so the application's own record keeps its time of day. With the time cleared,
  // the encoded length can only be 4 or 0.
  time_value t = *static_cast<const time_value *>(slot->buffer);
  t.hour = t.minute = t.second = 0;
  t.microseconds = 0;
  store_datetime_value(net, t);
}

// Layout after the length byte: sign, four bytes of days, hour, minute, second, four bytes of
// microseconds. As with dates, everything is written first and the length then cuts it to 12, 8 or
// 0, so 13 bytes of room are needed. A value whose parts are all zero is sent as length 0, without
// its sign byte.
void store_param_time(ko_net *net, bind_slot *slot) {
  const auto &t = *static_cast<const time_value *>(slot->buffer);
  unsigned char *pos = net->write_cursor + 1;
  pos[0] = t.negative ? 1 : 0;
  int4store(pos + 1, t.day);
  pos[5] = static_cast<unsigned char>(t.hour);
  pos[6] = static_cast<unsigned char>(t.minute);
  pos[7] = static_cast<unsigned char>(t.second);
  int4store(pos + 8, t.microseconds);
  unsigned char length = 0;
  if (t.microseconds != 0)
    length = 12;
  else if (t.day != 0 || t.hour != 0 || t.minute != 0 || t.second != 0)
    length = 8;
  net->write_cursor[0] = length;
  net->write_cursor += length + 1;
}

// A null has no value bytes; it is conveyed through is_null_ptr, which setup_param_slot points at
// constant_true for this type.
void store_param_null(ko_net *, bind_slot *) {}

// Shared targets for the is_null_ptr of many slots. Nothing may write through those pointers,
// since a change would alter the null state of every slot that points here.
bool constant_false = false;
bool constant_true = true;

// ---- decoding column values

void decode_datetime(const unsigned char *value, std::size_t length, time_value *t,
                     time_value_kind kind) {
  // The zero value comes first because the encoding leaves off trailing zero parts: a length of 4
  // fills only the date, 7 adds the time and 11 the microseconds, and 0 leaves the zero value as
  // it is.
  set_zero_time(t, kind);
  if (length >= 4) {
    t->year = uint2korr(value);
    t->month = value[2];
    t->day = value[3];
  }
  if (length >= 7) {
    t->hour = value[4];
    t->minute = value[5];
    t->second = value[6];
  }
  if (length >= 11) t->microseconds = uint4korr(value + 7);
}

// A time's days are folded into its hours, as the buffer's record carries them.
void decode_time(const unsigned char *value, std::size_t length, time_value *t) {
  set_zero_time(t, kind_time);
  if (length >= 8) {
    t->negative = value[0] != 0;
    // Computed in 64 bits because a four-byte day count times 24 can exceed 32 bits; the next line
    // then caps the result instead of letting it wrap. For example, 2 days and 3 hours become 51
    // hours.
    const std::uint64_t hours = std::uint64_t{uint4korr(value + 1)} * 24 + value[5];
    t->hour = hours > 0xFFFFFFFFULL ? 0xFFFFFFFFu : static_cast<std::uint32_t>(hours);
    t->minute = value[6];
    t->second = value[7];
  }
  if (length >= 12) t->microseconds = uint4korr(value + 8);
}

void decode_any_time(unsigned column_type, const unsigned char *value, std::size_t length,
                     time_value *t) {
  // The kind chosen here matters later: store_time compares it with the buffer type to decide
  // whether a date or time buffer has lost something.
  if (column_type == type_time)
    decode_time(value, length, t);
  else
    decode_datetime(value, length, t, column_type == type_date ? kind_date : kind_datetime);
}

// ---- direct fetches (buffer of the column's own type)

void fetch_integer_direct(bind_slot *slot, korvo_field *field, const unsigned char *value,
                          std::size_t length) {
  // setup_one_fetch_function sets pack_length to the buffer's width and keeps this function only
  // when the column has the same width, so the copy fills the buffer exactly. A value shorter than
  // that leaves both buffer and indicator as they were.
  const unsigned width = slot->pack_length;
  if (length < width) return;
  std::memcpy(slot->buffer, value, width);
  const bool column_unsigned = (field->col_flags & colflag_unsigned) != 0;
  // With equal widths only the reading of the top bit can differ. An unsigned column's 200 is the
  // byte 0xC8, which a signed buffer reads as -56, so the indicator is set; if both sides are
  // unsigned, the same byte is no loss.
  const bool negative = sign_extend(load_le(value, width), width) < 0;
  set_indicator(slot, negative && column_unsigned != slot->is_unsigned);
}

// Column and buffer share the same four bytes, so no digits can be lost and the indicator is not
// written.
void fetch_float_direct(bind_slot *slot, korvo_field *, const unsigned char *value,
                        std::size_t length) {
  if (length >= 4) std::memcpy(slot->buffer, value, 4);
}

void fetch_double_direct(bind_slot *slot, korvo_field *, const unsigned char *value,
                         std::size_t length) {
  if (length >= 8) std::memcpy(slot->buffer, value, 8);
}

void copy_text(bind_slot *slot, const unsigned char *value, std::size_t length, bool terminate) {
  // The terminator is added only when there is spare room and its absence is not truncation, while
  // length_ptr receives the full length. "hello" in a 5-byte buffer is complete but unterminated;
  // in a 3-byte buffer it gives "hel", a length of 5 and the indicator set. Callers must therefore
  // go by the length and not by a terminating zero.
  const std::uint64_t copied = length < slot->buffer_length ? length : slot->buffer_length;
  if (copied != 0) std::memcpy(slot->buffer, value, copied);
  if (terminate && copied < slot->buffer_length) static_cast<char *>(slot->buffer)[copied] = '\0';
  *slot->length_ptr = length;
  set_indicator(slot, copied < length);
}

void fetch_string_direct(bind_slot *slot, korvo_field *, const unsigned char *value,
                         std::size_t length) {
  copy_text(slot, value, length, true);
}

// No terminator is added, as binary data may hold zero bytes itself; the length alone marks the
// end.
void fetch_bytes_direct(bind_slot *slot, korvo_field *, const unsigned char *value,
                        std::size_t length) {
  copy_text(slot, value, length, false);
}

void fetch_datetime_direct(bind_slot *slot, korvo_field *field, const unsigned char *value,
                           std::size_t length) {
  // The buffer must have room for a whole time_value, whatever the encoded length. The indicator
  // is not written.
  decode_datetime(value, length, static_cast<time_value *>(slot->buffer),
                  field->col_type == type_date ? kind_date : kind_datetime);
}

void fetch_date_direct(bind_slot *slot, korvo_field *, const unsigned char *value,
                       std::size_t length) {
  decode_datetime(value, length, static_cast<time_value *>(slot->buffer), kind_date);
}

void fetch_time_direct(bind_slot *slot, korvo_field *, const unsigned char *value,
                       std::size_t length) {
  decode_time(value, length, static_cast<time_value *>(slot->buffer));
}

void fetch_null(bind_slot *, korvo_field *, const unsigned char *, std::size_t) {}

// ---- converting stores

void store_text(bind_slot *slot, korvo_field *field, const char *text, std::size_t length);

// An integer into a buffer of `width` bytes: cut to the width, with the indicator when the
// value lies outside the buffer's range.
void store_integer_in_width(bind_slot *slot, std::uint64_t bits, bool value_unsigned,
                            unsigned width) {
  const auto as_signed = static_cast<std::int64_t>(bits);
  bool outside = false;
  // Eight bytes are handled apart because shifting by 64 bits is undefined. At this width a value
  // can fall outside only when the two sides differ in signedness and the top bit is set.
  if (width >= 8) {
    outside = value_unsigned != slot->is_unsigned && as_signed < 0;
  } else if (slot->is_unsigned) {
    // For width 1 the limit is 255. A signed -1 is caught by its sign, and 300 by the limit.
    const std::uint64_t max = (std::uint64_t{1} << (8 * width)) - 1;
    outside = value_unsigned ? bits > max : (as_signed < 0 || bits > max);
  } else {
    // For width 1 the range is -128 to 127. The unsigned comparison keeps values above the signed
    // 64-bit maximum from passing as negative numbers.
    const std::int64_t max = (std::int64_t{1} << (8 * width - 1)) - 1;
    const std::int64_t min = -max - 1;
    outside = value_unsigned ? bits > static_cast<std::uint64_t>(max)
                             : (as_signed < min || as_signed > max);
  }
  // The cut value is stored even when it lies outside, so the buffer is written in either case and
  // the indicator tells the difference.
  store_le(slot->buffer, bits, width);
  set_indicator(slot, outside);
}

// `bits` holds the value widened to 64 bits, and value_unsigned says how to read it; both are
// needed to tell -1 from the largest unsigned number.
void store_integer(bind_slot *slot, korvo_field *field, std::uint64_t bits, bool value_unsigned) {
  const unsigned type = slot->buffer_type;
  if (unsigned width = integer_width(type); width != 0) {
    store_integer_in_width(slot, bits, value_unsigned, width);
    return;
  }
  const auto as_signed = static_cast<std::int64_t>(bits);
  switch (type) {
    case type_null:
      return;
    case type_float: {
      const float f = value_unsigned ? static_cast<float>(bits) : static_cast<float>(as_signed);
      std::memcpy(slot->buffer, &f, sizeof f);
      // Loss is found by converting back: 16777217 becomes 16777216 as a float and is reported.
      // The range tests come first because casting an out-of-range value back is undefined; the
      // largest unsigned value, for one, rounds up to 2^64, which no 64-bit integer holds.
      const double back = f;
      bool same = value_unsigned
                      ? (back >= 0 && back < 18446744073709551616.0 &&
                         static_cast<std::uint64_t>(back) == bits)
                      : (back >= -9223372036854775808.0 && back < 9223372036854775808.0 &&
                         static_cast<std::int64_t>(back) == as_signed);
      set_indicator(slot, !same);
      return;
    }
    case type_double: {
      const double d = value_unsigned ? static_cast<double>(bits) : static_cast<double>(as_signed);
      std::memcpy(slot->buffer, &d, sizeof d);
      // The same round trip as for float, with more room: the first integer to be lost is 2^53 +
      // 1, which comes back as 2^53.
      bool same = value_unsigned
                      ? (d < 18446744073709551616.0 && static_cast<std::uint64_t>(d) == bits)
                      : (d >= -9223372036854775808.0 && d < 9223372036854775808.0 &&
                         static_cast<std::int64_t>(d) == as_signed);
      set_indicator(slot, !same);
      return;
    }
    case type_timestamp:
    case type_date:
    case type_time:
    case type_datetime: {
      auto *t = static_cast<time_value *>(slot->buffer);
      int was_cut = 0;
      // An unsigned value above the signed maximum has no signed form, so -1 is passed on in place
      // of its wrapped bits. store_double relies on this for numbers that are out of range.
      const long long number = value_unsigned && as_signed < 0 ? -1 : as_signed;
      // A refused number leaves a zero value marked kind_error, so that the buffer does not keep a
      // half-filled record.
      if (number_to_datetime(number, t, date_fuzzy, &was_cut) == -1) {
        set_zero_time(t, kind_error);
        was_cut = 1;
      }
      set_indicator(slot, was_cut != 0);
      return;
    }
    default: {
      char text[64];
      int n = value_unsigned
                  ? std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(bits))
                  : std::snprintf(text, sizeof text, "%lld", static_cast<long long>(as_signed));
      std::string shown(text, static_cast<std::size_t>(n));
      // With a display width of 5, 42 becomes "00042". A text already as wide as the column is
      // left alone, and a display width above 20 turns the padding off.
      if ((field->col_flags & colflag_zerofill) != 0 && field->display_width <= 20 &&
          shown.size() < field->display_width)
        shown.insert(0, field->display_width - shown.size(), '0');
      store_text(slot, field, shown.data(), shown.size());
      return;
    }
  }
}

// A floating value cut toward zero into an integer buffer of `width` bytes, saturating at
// the buffer's range (a float conversion beyond it would be undefined).
void store_double_in_width(bind_slot *slot, double value, unsigned width) {
  // NaN has no integer form and casting it is undefined, so it is stored as 0 and reported by the
  // separate test at the end.
  const double cut = std::isnan(value) ? 0.0 : std::trunc(value);
  // The limit is a power of two, which a double holds exactly. The 64-bit maximum itself would
  // round up to it, hence the comparisons with `span` and `half` by >= and not with the maximum by
  // >.
  const double span = std::ldexp(1.0, static_cast<int>(8 * width));
  double stored = 0;
  if (slot->is_unsigned) {
    std::uint64_t u = 0;
    if (cut >= span)
      u = width >= 8 ? ~0ULL : (std::uint64_t{1} << (8 * width)) - 1;
    else if (cut > 0)
      u = static_cast<std::uint64_t>(cut);
    store_le(slot->buffer, u, width);
    stored = static_cast<double>(u);
  } else {
    // For width 1 `half` is 128: 300.0 is stored as 127 and -300.0 as -128. Eight bytes use the
    // named limits, because 2^63 cannot be cast to a signed 64-bit integer.
    const double half = span / 2;
    std::int64_t s = 0;
    if (cut >= half)
      s = width >= 8 ? INT64_MAX : static_cast<std::int64_t>(half) - 1;
    else if (cut < -half)
      s = width >= 8 ? INT64_MIN : -static_cast<std::int64_t>(half);
    else
      s = static_cast<std::int64_t>(cut);
    store_le(slot->buffer, static_cast<std::uint64_t>(s), width);
    stored = static_cast<double>(s);
  }
  // The comparison is with the value after its fraction was cut, so losing a fraction alone is not
  // reported: 3.7 stores 3 with the indicator clear, while 300.0 in a one-byte buffer sets it.
  set_indicator(slot, std::isnan(value) || stored != cut);
}

void store_double(bind_slot *slot, korvo_field *field, double value) {
  const unsigned type = slot->buffer_type;
  if (unsigned width = integer_width(type); width != 0) {
    store_double_in_width(slot, value, width);
    return;
  }
  switch (type) {
    case type_null:
      return;
    case type_float: {
      const float f = static_cast<float>(value);
      std::memcpy(slot->buffer, &f, sizeof f);
      // Reported when narrowing changed the value: 0.5 survives, the double 0.1 does not. NaN is
      // reported too, as it compares unequal to itself.
      set_indicator(slot, static_cast<double>(f) != value);
      return;
    }
    case type_double:
      std::memcpy(slot->buffer, &value, sizeof value);
      set_indicator(slot, false);
      return;
    case type_timestamp:
    case type_date:
    case type_time:
    case type_datetime: {
      const double cut = std::isnan(value) ? 0.0 : std::trunc(value);
      // Tested before the cast, which is undefined outside the signed 64-bit range. A number that
      // does not fit is handed over as all ones marked unsigned, which store_integer turns into -1
      // for the date parser.
      const bool fits = cut >= -9223372036854775808.0 && cut < 9223372036854775808.0;
      store_integer(slot, field,
                    fits ? static_cast<std::uint64_t>(static_cast<std::int64_t>(cut)) : ~0ULL,
                    !fits);
      return;
    }
    default: {
      // Large enough for the longest fixed form: 309 integer digits, a sign, a point and at most
      // 30 decimals.
      char text[400];
      int n = 0;
      // Below 31 the column has a fixed number of decimals and the text shows exactly that many.
      // From 31 on, the text is limited by significant digits instead, 6 for a float column and 15
      // for a double.
      if (field->decimal_digits < 31)
        n = std::snprintf(text, sizeof text, "%.*f", static_cast<int>(field->decimal_digits),
                          value);
      else
        n = std::snprintf(text, sizeof text, "%.*g", field->col_type == type_float ? 6 : 15, value);
      std::string shown(text, n < 0 ? 0 : static_cast<std::size_t>(n));
      // Padding counts the point and the decimals: 1.5 with two decimals and a display width of 8
      // becomes "00001.50".
      if ((field->col_flags & colflag_zerofill) != 0 && field->display_width <= 329 &&
          shown.size() < field->display_width)
        shown.insert(0, field->display_width - shown.size(), '0');
      store_text(slot, field, shown.data(), shown.size());
      return;
    }
  }
}

void store_time(bind_slot *slot, korvo_field *field, const time_value &t) {
  const unsigned type = slot->buffer_type;
  switch (type) {
    case type_null:
      return;
    case type_timestamp:
    case type_datetime:
      *static_cast<time_value *>(slot->buffer) = t;
      set_indicator(slot, false);
      return;
    case type_date:
      *static_cast<time_value *>(slot->buffer) = t;
      // The whole record is copied, including its time of day. The indicator goes by the kind and
      // not by the contents, so a datetime at midnight is reported as well.
      set_indicator(slot, t.value_kind != kind_date);
      return;
    case type_time:
      *static_cast<time_value *>(slot->buffer) = t;
      // As for a date buffer: a datetime column's date fields stay in the record, and the kind
      // alone sets the indicator.
      set_indicator(slot, t.value_kind != kind_time);
      return;
    // Has to be caught before the default branch, where integer_width would treat it as an
    // ordinary 2-byte integer and store the whole packed number. Only the year is kept, so the
    // indicator is set every time.
    case type_year:
      store_le(slot->buffer, t.year, 2);
      set_indicator(slot, true);
      return;
    case type_float:
    case type_double: {
      double d = static_cast<double>(TIME_to_ulonglong(&t));
      // The packed number is unsigned, so the sign of a negative time is put back here.
      if (t.negative) d = -d;
      if (type == type_float) {
        const float f = static_cast<float>(d);
        std::memcpy(slot->buffer, &f, sizeof f);
      } else {
        std::memcpy(slot->buffer, &d, sizeof d);
      }
      set_indicator(slot, false);
      return;
    }
    default:
      if (integer_width(type) != 0) {
        store_integer(slot, field, TIME_to_ulonglong(&t), true);
        return;
      }
      char text[time_text_buffer_size];
      int n = ko_TIME_to_str(&t, text);
      store_text(slot, field, text, static_cast<std::size_t>(n));
      return;
  }
}

// Last stop of the conversions: text columns come here directly, and other values once they have
// been formatted. The text is passed with its length and need not end in a zero byte.
void store_text(bind_slot *slot, korvo_field *, const char *text, std::size_t length) {
  const unsigned type = slot->buffer_type;
  if (unsigned width = integer_width(type); width != 0) {
    char *end = const_cast<char *>(text) + length;
    int error = 0;
    const long long v = ko_strtoll10(text, &end, &error);
    // A positive error means no usable number, so 0 is stored and reported. Otherwise an error of
    // exactly 0 marks the result as unsigned, which lets values above the signed 64-bit maximum
    // reach a wide unsigned buffer intact.
    if (error > 0) {
      store_le(slot->buffer, 0, width);
      set_indicator(slot, true);
      return;
    }
    store_integer_in_width(slot, static_cast<std::uint64_t>(v), error == 0, width);
    return;
  }
  switch (type) {
    case type_null:
      return;
    case type_float:
    case type_double: {
      // The parser wants a writable text; values are short, longer ones are cut for it.
      char copy[512];
      const std::size_t n = length < sizeof copy - 1 ? length : sizeof copy - 1;
      std::memcpy(copy, text, n);
      copy[n] = '\0';
      char *end = copy + n;
      int error = 0;
      const double d =
          ko_charset_latin1.charset_ops->strntod(&ko_charset_latin1, copy, n, &end, &error);
      if (type == type_float) {
        const float f = static_cast<float>(d);
        std::memcpy(slot->buffer, &f, sizeof f);
        // Besides parser errors, a float buffer reports digits lost in narrowing: "0.5" is exact,
        // while "0.1" sets the indicator.
        set_indicator(slot, error != 0 || static_cast<double>(f) != d);
      } else {
        std::memcpy(slot->buffer, &d, sizeof d);
        set_indicator(slot, error != 0);
      }
      return;
    }
    case type_time: {
      auto *t = static_cast<time_value *>(slot->buffer);
      int warnings = 0;
      const int failed = str_to_time(text, length, t, &warnings);
      // On failure the record is reset and marked kind_error, so whatever the parser left in it is
      // not taken for a time.
      if (failed != 0) set_zero_time(t, kind_error);
      set_indicator(slot, failed != 0 || warnings != 0);
      return;
    }
    case type_timestamp:
    case type_date:
    case type_datetime: {
      auto *t = static_cast<time_value *>(slot->buffer);
      int was_cut = 0;
      const time_value_kind kind = str_to_datetime(text, length, t, date_fuzzy, &was_cut);
      if (kind == kind_none) set_zero_time(t, kind_error);
      set_indicator(slot, was_cut != 0 && type == type_date && t->value_kind != kind_date);
      return;
    }
    default: {
      // Copy from the slot's offset; an offset past the value was refused before (the caller
      // checks it), so here it only ever means nothing is left to copy.
      const std::uint64_t start = slot->offset < length ? slot->offset : length;
      // copy_text puts the remaining length into length_ptr, and the line after it replaces that
      // with the full length, so the order matters. For a 10-byte value at offset 4 with a 4-byte
      // buffer, bytes 4 to 7 are copied, the length reads 10, and the indicator is set because two
      // bytes remain.
      copy_text(slot, reinterpret_cast<const unsigned char *>(text) + start, length - start, true);
      *slot->length_ptr = length;
      return;
    }
  }
}

// ---- skipping values

void skip_fixed(bind_slot *, korvo_field *, std::size_t) {}

}  // namespace

void skip_result_with_length(bind_slot *, korvo_field *field, std::size_t length) {
  // Only ever raises the figure, so after passing over a set of values it is the longest of them
  // or the starting value, whichever is greater.
  if (field->longest_value < length) field->longest_value = length;
}

// Three outcomes matter to callers: a positive size, 0 for a null column that has no bytes, and -1
// for types whose values carry their own length, dates and times included.
int binary_fixed_size(unsigned column_type) {
  switch (column_type) {
    case type_tiny:
      return 1;
    case type_short:
    case type_year:
      return 2;
    case type_long:
    case type_int24:
    case type_float:
      return 4;
    case type_double:
    case type_longlong:
      return 8;
    case type_null:
      return 0;
    default:
      return -1;
  }
}

bool column_is_text(unsigned column_type) {
  // Dates and times also have no fixed size, yet their bytes are packed fields and not characters,
  // so they are excluded by name.
  return binary_fixed_size(column_type) < 0 && !is_date_type(column_type);
}

bool binary_time_length_valid(unsigned column_type, std::uint64_t length) {
  // The decoders test lengths with >= and would read a length of 5 as 4, so exact lengths have to
  // be checked here beforehand. The accepted ones are those the parameter encoders produce; other
  // column types pass unchecked.
  if (!is_date_type(column_type)) return true;
  if (column_type == type_time) return length == 0 || length == 8 || length == 12;
  return length == 0 || length == 4 || length == 7 || length == 11;
}

bool setup_param_slot(bind_slot *slot) {
  // Set before the switch so that type_null can override it, even when the application supplied
  // its own flag.
  if (slot->is_null_ptr == nullptr) slot->is_null_ptr = &constant_false;
  switch (slot->buffer_type) {
    case type_null:
      slot->is_null_ptr = &constant_true;
      slot->store_fn = store_param_null;
      break;
    case type_tiny:
      slot->buffer_length = 1;
      slot->store_fn = store_param_tinyint;
      break;
    case type_short:
      slot->buffer_length = 2;
      slot->store_fn = store_param_short;
      break;
    case type_long:
      slot->buffer_length = 4;
      slot->store_fn = store_param_int32;
      break;
    case type_float:
      slot->buffer_length = 4;
      slot->store_fn = store_param_float;
      break;
    case type_double:
      slot->buffer_length = 8;
      slot->store_fn = store_param_double;
      break;
    case type_longlong:
      slot->buffer_length = 8;
      slot->store_fn = store_param_int64;
      break;
    case type_timestamp:
    case type_datetime:
      // One length byte plus the 11 bytes of the longest form; a time needs 13 by the same count.
      slot->buffer_length = 12;
      slot->store_fn = store_param_datetime;
      break;
    case type_date:
      // Size of the encoded date, length byte included. The encoder still touches 12 bytes while
      // building it, so this figure must not be used to reserve room.
      slot->buffer_length = 5;
      slot->store_fn = store_param_date;
      break;
    case type_time:
      slot->buffer_length = 13;
      slot->store_fn = store_param_time;
      break;
    case type_decimal:
    case type_varchar:
    case type_newdecimal:
    case type_tiny_blob:
    case type_medium_blob:
    case type_long_blob:
    case type_blob:
    case type_var_string:
    case type_string:
      slot->store_fn = store_param_str;
      break;
    default:
      return false;
  }
  // Text without a length pointer uses the whole buffer_length, and the other types do so even if
  // a pointer was given. The pointer then refers into the slot itself, so a slot that is copied or
  // moved has to be set up again.
  if (slot->length_ptr == nullptr) slot->length_ptr = &slot->buffer_length;
  if (slot->store_fn != store_param_str) slot->length_ptr = &slot->buffer_length;
  return true;
}

std::size_t param_encoded_room(const bind_slot *slot) {
  // Depends on store_fn, so setup_param_slot must have run. The 9 bytes cover the longest length
  // prefix, and the 14 returned for other types exceed the largest of them, a time with 13.
  if (slot->store_fn == store_param_str) {
    // A length no packet can hold makes the room request fail instead of wrapping around.
    const std::uint64_t length = *slot->length_ptr;
    return length > SIZE_MAX - 9 ? SIZE_MAX : static_cast<std::size_t>(length) + 9;
  }
  return 14;
}

// Picks the direct function from the buffer type alone, then swaps in the converting one if the
// column's type is not compatible. The skip function and longest_value, by contrast, follow the
// column. An unsupported buffer type returns false before the length or the skip function is set.
bool setup_one_fetch_function(bind_slot *slot, korvo_field *field) {
  const unsigned buffer = slot->buffer_type;
  std::uint64_t fixed_length = 0;
  if (is_string_buffer(buffer)) {
    slot->fetch_fn = fetch_string_direct;
  } else if (is_bytes_buffer(buffer)) {
    slot->fetch_fn = fetch_bytes_direct;
  } else if (integer_width(buffer) != 0) {
    slot->fetch_fn = fetch_integer_direct;
    fixed_length = buffer == type_int24 ? 4 : integer_width(buffer);
  } else if (buffer == type_float) {
    slot->fetch_fn = fetch_float_direct;
    fixed_length = 4;
  } else if (buffer == type_double) {
    slot->fetch_fn = fetch_double_direct;
    fixed_length = 8;
  } else if (buffer == type_timestamp || buffer == type_datetime) {
    slot->fetch_fn = fetch_datetime_direct;
    fixed_length = sizeof(time_value);
  } else if (buffer == type_date) {
    slot->fetch_fn = fetch_date_direct;
    fixed_length = sizeof(time_value);
  } else if (buffer == type_time) {
    slot->fetch_fn = fetch_time_direct;
    fixed_length = sizeof(time_value);
  } else if (buffer == type_null) {
    slot->fetch_fn = fetch_null;
  } else {
    return false;
  }
  // Written once at setup because the direct fetches of fixed-size types do not touch the length
  // themselves. length_ptr must therefore already be valid here.
  if (fixed_length != 0) *slot->length_ptr = fixed_length;

  // Types in one group share the same value bytes, so the direct copy works between them. The
  // added 1000 and 2000 keep group numbers apart from the plain type codes returned by default.
  auto group = [](unsigned type) -> unsigned {
    switch (type) {
      case type_short:
      case type_year:
        return 1000 + type_short;
      case type_int24:
      case type_long:
        return 1000 + type_long;
      case type_timestamp:
      case type_datetime:
        return 1000 + type_datetime;
      case type_decimal:
      case type_enum:
      case type_set:
      case type_tiny_blob:
      case type_medium_blob:
      case type_long_blob:
      case type_blob:
      case type_var_string:
      case type_string:
      case type_geometry:
        return 2000;
      default:
        return type;
    }
  };
  // A type_int24 column in a type_long buffer stays direct, both being 4 bytes, while a type_short
  // column in that buffer has to be converted.
  if (buffer != field->col_type && group(buffer) != group(field->col_type))
    slot->fetch_fn = fetch_result_with_conversion;

  // The direct integer fetch copies the column's own width; a converting fetch decodes it.
  const int fixed = binary_fixed_size(field->col_type);
  slot->pack_length = fixed > 0 ? static_cast<std::uint32_t>(fixed) : 0;
  if (slot->fetch_fn == fetch_integer_direct)
    slot->pack_length = static_cast<std::uint32_t>(binary_fixed_size(buffer));
  slot->skip_fn = fixed >= 0 ? skip_fixed : skip_result_with_length;
  // Dates and times have no fixed size, but the longest text of each is set below, so their
  // lengths need not be tracked.
  if (is_date_type(field->col_type)) slot->skip_fn = skip_fixed;

  // Text lengths for types with a known limit, sign included: "-128" takes 4 characters and
  // "-2147483648" takes 11. Other types keep the value they have and grow through
  // skip_result_with_length.
  switch (field->col_type) {
    case type_tiny:
      field->longest_value = 4;
      break;
    case type_short:
    case type_year:
      field->longest_value = 6;
      break;
    case type_long:
      field->longest_value = 11;
      break;
    case type_float:
    case type_double:
      field->longest_value = 331;
      break;
    case type_null:
      field->longest_value = 0;
      break;
    case type_longlong:
      field->longest_value = 21;
      break;
    case type_int24:
      field->longest_value = 9;
      break;
    case type_date:
      field->longest_value = 10;
      break;
    case type_time:
      field->longest_value = 15;
      break;
    case type_timestamp:
    case type_datetime:
      field->longest_value = 30;
      break;
    default:
      break;
  }
  return true;
}

// Decodes by column type into one of four forms, integer, double, time_value or text, and leaves
// the choice by buffer type to the matching store function. A new column type therefore needs only
// a decoding step here. A number with too few bytes returns early and leaves the buffer and the
// indicator unchanged.
void fetch_result_with_conversion(bind_slot *slot, korvo_field *field, const unsigned char *value,
                                  std::size_t length) {
  const unsigned column = field->col_type;
  const bool column_unsigned = (field->col_flags & colflag_unsigned) != 0;
  if (unsigned width = integer_width(column); width != 0) {
    if (length < width) return;
    std::uint64_t bits = load_le(value, width);
    // Brings a signed column to 64 bits so that store_integer sees its true value: the single byte
    // 0xFE becomes -2 and fills a 4-byte buffer as -2, not as 254.
    if (!column_unsigned) bits = static_cast<std::uint64_t>(sign_extend(bits, width));
    store_integer(slot, field, bits, column_unsigned);
    return;
  }
  if (column == type_float) {
    if (length < 4) return;
    float f = 0;
    std::memcpy(&f, value, sizeof f);
    // Widening a float to double is exact, so any loss reported later comes from the buffer type.
    store_double(slot, field, f);
    return;
  }
  if (column == type_double) {
    if (length < 8) return;
    double d = 0;
    std::memcpy(&d, value, sizeof d);
    store_double(slot, field, d);
    return;
  }
  if (is_date_type(column)) {
    time_value t{};
    decode_any_time(column, value, length, &t);
    store_time(slot, field, t);
    return;
  }
  if (column == type_null) return;
  // Every remaining column type is handed over as raw bytes with its length, without a change of
  // character set.
  store_text(slot, field, reinterpret_cast<const char *>(value), length);
}
