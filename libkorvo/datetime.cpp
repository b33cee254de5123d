// Parsing, checking and writing of date and time values (see datetime.h). Character classes
// are the latin1 set's, so bytes above 127 are judged the way the server's default set does.
#include "libkorvo/datetime.h"

#include <cstdio>

#include "charset/charset.h"

namespace {

// The cast makes bytes above 127 positive before they index the table; the class bits of byte c
// sit at index c + 1, so the lookups use indexes 1 to 256.
bool has_class(char c, unsigned char bits) {
  return (ko_charset_latin1.ctype_map[static_cast<unsigned char>(c) + 1] & bits) != 0;
}
bool is_digit(char c) {
  return has_class(c, cs_class_digit);
}
bool is_space(char c) {
  return has_class(c, cs_class_space);
}
bool is_punct(char c) {
  return has_class(c, cs_class_punct);
}

// An empty range counts as only spaces, so a parser that consumed its whole text reports nothing
// ignored.
bool only_spaces(const char *pos, const char *end) {
  for (; pos < end; ++pos)
    if (!is_space(*pos)) return false;
  return true;
}

bool is_leap_year(unsigned year) {
  return calc_days_in_year(year) == 366;
}

// Largest field value a date text may carry; anything longer is not a date at all.
constexpr std::uint64_t date_field_limit = 999999;
constexpr unsigned date_fields = 7;  // year .. second, fraction
constexpr unsigned fraction_digits = 6;
constexpr unsigned time_max_hour = 838;
constexpr std::uint64_t time_field_limit = 4294967295ULL;
// Digit runs of a time saturate here: every value this large is already out of range for any
// field, so stopping the growth keeps the result exact and the arithmetic inside 64 bits.
constexpr std::uint64_t time_digits_saturated = 1000000000000000000ULL;

// Moves pos past the whole digit run, even once the value has stopped growing, and returns 0
// without moving when there is no digit. Values of up to 18 digits are exact; one more digit gives
// 10^18, whose packed hour part of 10^14 still fails the time_field_limit check in str_to_time.
std::uint64_t read_time_number(const char *&pos, const char *end) {
  std::uint64_t value = 0;
  for (; pos < end && is_digit(*pos); ++pos) {
    unsigned digit = static_cast<unsigned>(*pos - '0');
    value = value < time_digits_saturated / 10 ? value * 10 + digit : time_digits_saturated;
  }
  return value;
}

void zero_date(time_value *out) {
  set_zero_time(out, kind_error);
}

}  // namespace

void set_zero_time(time_value *value, time_value_kind kind) {
  *value = time_value{};
  // Must follow the clearing: a cleared record has kind 0, which is kind_date.
  value->value_kind = kind;
}

// Gregorian rule, except that year 0 counts as 365 days: 1900 gives 365, 2000 and 2024 give 366.
unsigned calc_days_in_year(unsigned year) {
  return ((year & 3) == 0 && (year % 100 != 0 || (year % 400 == 0 && year != 0))) ? 366 : 365;
}

// 70 to 99 become 1970 to 1999 and 0 to 69 become 2000 to 2069, the same split str_to_datetime
// applies to two-digit years.
unsigned year_2000_handling(unsigned two_digit_year) {
  return two_digit_year + 1900 >= 1970 ? two_digit_year + 1900 : two_digit_year + 2000;
}

// Counts every earlier month as 31 days, then takes the excess off from March on: for March 62 -
// (12 + 23) / 10 = 59. January and February use the previous year's leap count, because their own
// leap day has not passed yet. For 1970-01-01 this gives 719051 + 492 - 15 = 719528.
long calc_daynr(unsigned year, unsigned month, unsigned day) {
  if (year == 0 && month == 0) return 0;
  long y = static_cast<long>(year);
  long m = static_cast<long>(month);
  long sum = 365 * y + 31 * (m - 1) + static_cast<long>(day);
  if (m <= 2)
    --y;
  else
    sum -= (m * 4 + 23) / 10;
  return sum + y / 4 - ((y / 100 + 1) * 3) / 4;
}

// The caller passes not_zero because a wholly zero date follows its own rule, date_no_zero_date.
// Rejecting such a date leaves *was_cut alone, while the other rejections set it to 2.
bool check_date(const time_value *value, bool not_zero, unsigned flags, int *was_cut) {
  if (not_zero) {
    bool zero_part = value->month == 0 || value->day == 0;
    // date_no_zero_in_date wins over date_fuzzy when both are set.
    if (zero_part && ((flags & date_fuzzy) == 0 || (flags & date_no_zero_in_date) != 0)) {
      *was_cut = 2;
      return true;
    }
    // The month range guards the table index, since month 0 can get here under date_fuzzy. The
    // table holds 28 for February, so the 29th needs the leap year test.
    if ((flags & date_invalid_dates) == 0 && value->month >= 1 && value->month <= 12 &&
        value->day > days_in_month[value->month - 1] &&
        !(value->month == 2 && value->day == 29 && is_leap_year(value->year))) {
      *was_cut = 2;
      return true;
    }
  } else if ((flags & date_no_zero_date) != 0) {
    return true;
  }
  return false;
}

// Every kind_none return comes before the first write to *out, and str_to_time depends on that to
// keep its sign. A kind_error result leaves *out zeroed instead.
time_value_kind str_to_datetime(const char *text, std::size_t length, time_value *out,
                                unsigned flags, int *was_cut) {
  *was_cut = 0;
  const char *pos = text;
  const char *end = text + length;
  while (pos < end && is_space(*pos)) ++pos;
  if (pos == end || !is_digit(*pos)) {
    *was_cut = 1;
    return kind_none;
  }

  // Looks ahead without moving pos: the length of this run and the character after it decide how
  // the fields are split.
  const char *run = pos;
  while (run < end && (is_digit(*run) || *run == 'T')) ++run;
  const std::size_t run_length = static_cast<std::size_t>(run - pos);
  const bool plain_number = run == end || *run == '.';
  unsigned year_length = 4;
  // An undelimited number has to reveal its year width by its length: 20240131 has 8 digits and
  // starts with 2024, while 240131 has 6 and starts with 24. A T counts towards the length.
  if (plain_number) year_length = (run_length == 4 || run_length == 8 || run_length >= 14) ? 4 : 2;

  std::uint64_t values[date_fields] = {};
  unsigned lengths[date_fields] = {};
  unsigned fields = 0;
  bool not_zero = false;
  bool found_delimiter = false;
  bool found_space = false;
  while (fields < 6 && pos < end && is_digit(*pos)) {
    // Undelimited fields are cut by width, two digits after the year. Delimited fields run to the
    // next non-digit and are bounded only by date_field_limit.
    const unsigned limit = plain_number ? (fields == 0 ? year_length : 2) : ~0u;
    const char *start = pos;
    std::uint64_t value = 0;
    while (pos < end && is_digit(*pos) && static_cast<unsigned>(pos - start) < limit) {
      value = value * 10 + static_cast<unsigned>(*pos - '0');
      ++pos;
      // Tested after each digit, so value never exceeds seven digits and cannot overflow.
      if (value > date_field_limit) {
        *was_cut = 1;
        return kind_none;
      }
    }
    values[fields] = value;
    // The digit counts are kept because the value alone can't tell year 24 from 0024, or fraction
    // .5 from .000005.
    lengths[fields] = static_cast<unsigned>(pos - start);
    not_zero = not_zero || value != 0;
    const unsigned just_read = fields++;
    if (pos == end) break;
    // A T separates date and time only directly after the day; elsewhere it ends the field loop.
    if (just_read == 2 && *pos == 'T') {
      ++pos;
      continue;
    }
    if (just_read == 5) {
      // A dot without a digit behind it is not consumed and counts as ignored text at the end.
      if (*pos == '.' && pos + 1 < end && is_digit(pos[1])) {
        ++pos;
        const char *fraction = pos;
        std::uint64_t f = 0;
        // Digits past the sixth stay unread, so the final only_spaces test reports them through
        // *was_cut.
        while (pos < end && is_digit(*pos) && pos - fraction < fraction_digits) {
          f = f * 10 + static_cast<unsigned>(*pos - '0');
          ++pos;
        }
        values[6] = f;
        lengths[6] = static_cast<unsigned>(pos - fraction);
        not_zero = not_zero || f != 0;
        fields = 7;
      }
      break;
    }
    while (pos < end && (is_punct(*pos) || is_space(*pos))) {
      if (is_space(*pos)) {
        // White space may only stand between day and hour; after any other field up to the minute
        // the text is no date. Runs of punctuation are skipped whole.
        if (just_read != 2) {
          *was_cut = 1;
          return kind_none;
        }
        found_space = true;
      }
      ++pos;
      found_delimiter = true;
    }
  }
  // Lets str_to_time keep a long time for itself: 10:11:12.123456 would otherwise read as year 10,
  // month 11, day 12. Delimiters without a space therefore give kind_none here.
  if (found_delimiter && !found_space && (flags & date_datetime_only) != 0) {
    *was_cut = 1;
    return kind_none;
  }
  if (!plain_number && lengths[0] == 0) {
    *was_cut = 1;
    return kind_none;
  }

  out->year = static_cast<std::uint32_t>(values[0]);
  out->month = static_cast<std::uint32_t>(values[1]);
  out->day = static_cast<std::uint32_t>(values[2]);
  out->hour = static_cast<std::uint32_t>(values[3]);
  out->minute = static_cast<std::uint32_t>(values[4]);
  out->second = static_cast<std::uint32_t>(values[5]);
  out->microseconds = values[6];
  // Scales a short fraction to microseconds: .5 is stored as 5 with length 1 and becomes 5 * 10^5
  // = 500000.
  if (lengths[6] > 0 && lengths[6] < fraction_digits)
    out->microseconds *= log_10_int[fraction_digits - lengths[6]];
  out->negative = false;
  // Applies only to a year written with exactly two digits: 69 becomes 2069 and 70 becomes 1970.
  // The not_zero test keeps 00-00-00 at year 0, so it is still seen as the zero date.
  if (lengths[0] == 2 && not_zero) out->year += out->year < 70 ? 2000 : 1900;

  // Year, month and day are the minimum. An all-zero text that is too short, such as "0", is still
  // kind_error, but *was_cut stays 0 if only spaces follow.
  if (fields < 3 || out->year > 9999 || out->month > 12 || out->day > 31 || out->hour > 23 ||
      out->minute > 59 || out->second > 59) {
    *was_cut = not_zero ? 1 : (only_spaces(pos, end) ? 0 : 1);
    zero_date(out);
    return kind_error;
  }
  if (check_date(out, not_zero, flags, was_cut)) {
    zero_date(out);
    return kind_error;
  }
  // At least three fields are present here, so this means exactly three. With more, missing parts
  // are 0: 2024-01-31 10 is 10:00:00.
  out->value_kind = fields <= 3 ? kind_date : kind_datetime;
  // Ignored trailing text is only reported; the value before it stands.
  if (!only_spaces(pos, end)) *was_cut = 1;
  return out->value_kind;
}

// Accepts a full date and time, "D HH:MM:SS", "HH:MM[:SS]" or a packed HHMMSS number, each time
// form with an optional fraction. The sign is stored before any parsing and applies to the time
// forms; a text read as a date and time resets it.
int str_to_time(const char *text, std::size_t length, time_value *out, int *warnings) {
  out->negative = false;
  *warnings = 0;
  const char *pos = text;
  const char *end = text + length;
  while (pos < end && is_space(*pos)) ++pos;
  if (pos == end) return 1;
  if (*pos == '-') {
    out->negative = true;
    if (++pos == end) return 1;
  }

  // Shorter texts are never tried as a date. On kind_none, pos and *out are unchanged and the time
  // forms below take over.
  if (end - pos >= 12) {
    int was_cut = 0;
    time_value_kind kind = str_to_datetime(pos, static_cast<std::size_t>(end - pos), out,
                                           date_fuzzy | date_datetime_only, &was_cut);
    if (kind != kind_none) {
      if (was_cut != 0) *warnings |= time_warn_truncated;
      return kind == kind_error ? 1 : 0;
    }
  }

  std::uint64_t day = 0, hour = 0, minute = 0, second = 0, fraction = 0;
  std::uint64_t number = read_time_number(pos, end);
  // Splits from the right, so short numbers lose the high fields: 101112 is 10:11:12, but 1112 is
  // 00:11:12.
  auto as_packed = [&](std::uint64_t n) {
    hour = n / 10000;
    minute = n / 100 % 100;
    second = n % 100;
  };
  if (pos == end) {
    as_packed(number);
  } else {
    const char *after_number = pos;
    while (pos < end && is_space(*pos)) ++pos;
    const bool spaces_skipped = pos != after_number;
    auto colon_digit = [&] { return end - pos >= 2 && *pos == ':' && is_digit(pos[1]); };
    // A number, spaces and another digit mean days first: "1 10:11:12" is day 1, hour 10. Without
    // the spaces the first number is the hour or a packed value.
    if (end - pos >= 2 && spaces_skipped && is_digit(*pos)) {
      day = number;
      hour = read_time_number(pos, end);
      if (colon_digit()) {
        ++pos;
        minute = read_time_number(pos, end);
        if (colon_digit()) {
          ++pos;
          second = read_time_number(pos, end);
        }
      }
    } else if (colon_digit()) {
      // With a colon the first number is the hour: 10:11 is 10:11:00, whereas packed 1011 is
      // 00:10:11.
      hour = number;
      ++pos;
      minute = read_time_number(pos, end);
      if (colon_digit()) {
        ++pos;
        second = read_time_number(pos, end);
      }
    } else {
      // Goes back to before the spaces, so that in "12 .5" the fraction is not joined to the
      // number but reported as ignored text.
      pos = after_number;
      as_packed(number);
    }
  }

  if (end - pos >= 2 && *pos == '.' && is_digit(pos[1])) {
    ++pos;
    unsigned digits = 0;
    for (; pos < end && is_digit(*pos); ++pos) {
      // Further digits are consumed but dropped, not rounded, and raise the truncation warning.
      if (digits < fraction_digits) {
        fraction = fraction * 10 + static_cast<unsigned>(*pos - '0');
        ++digits;
      } else {
        *warnings |= time_warn_truncated;
      }
    }
    // At least one digit was read, so the power index is 0 to 5.
    fraction *= log_10_int[fraction_digits - digits];
  }

  // Refuses numbers in exponent form: 1e3 would otherwise pass as 1 second with the rest cut off.
  // An e without digits after it is just ignored text.
  if (pos < end && (*pos == 'e' || *pos == 'E')) {
    const char *after = pos + 1;
    if (after < end && (*after == '-' || *after == '+')) ++after;
    if (after < end && is_digit(*after)) return 1;
  }

  // Must come before the casts to 32 bits, which would turn 4294967297 hours into 1.
  for (std::uint64_t field : {day, hour, minute, second})
    if (field > time_field_limit) return 1;
  out->year = out->month = 0;
  out->day = static_cast<std::uint32_t>(day);
  out->hour = static_cast<std::uint32_t>(hour);
  out->minute = static_cast<std::uint32_t>(minute);
  out->second = static_cast<std::uint32_t>(second);
  out->microseconds = fraction;
  out->value_kind = kind_time;
  // May clamp the value and still succeed; it fails only for a minute or second of 60 or more,
  // leaving the parsed fields in *out.
  if (check_time_range(out, warnings)) return 1;
  if (!only_spaces(pos, end)) *warnings |= time_warn_truncated;
  return 0;
}

bool check_time_range(time_value *value, int *warnings) {
  if (value->minute >= 60 || value->second >= 60) return true;
  // Computed in 64 bits because a 32-bit day count times 24 can overflow.
  const std::uint64_t hours = std::uint64_t{value->day} * 24 + value->hour;
  // 838:59:59 itself is allowed, but not with a fraction. Day 34 with hour 22 is 816 + 22 = 838
  // and passes; day 35 is 840 and is clamped. The sign is untouched, so negative values clamp to
  // -838:59:59.
  if (hours > time_max_hour || (hours == time_max_hour && value->minute == 59 &&
                                value->second == 59 && value->microseconds != 0)) {
    value->day = 0;
    value->hour = time_max_hour;
    value->minute = value->second = 59;
    value->microseconds = 0;
    *warnings |= time_warn_out_of_range;
  }
  return false;
}

// Works out the form from the number's size and brings it to YYYYMMDDHHMMSS, which is also the
// return value: 240131 returns 20240131000000. Gaps between the ranges are rejected, and so are
// negative numbers, which fall below 101.
long long number_to_datetime(long long number, time_value *out, unsigned flags, int *was_cut) {
  *was_cut = 0;
  out->value_kind = kind_date;
  auto fail = [&] {
    *was_cut = 1;
    return -1LL;
  };
  if (number == 0 || number >= 10000101000000LL) {
    out->value_kind = kind_datetime;
  } else if (number < 101) {
    return fail();
  } else if (number <= 691231) {
    // Six-digit dates up to 69-12-31 belong to 2000 and later: 240131 becomes 20240131, then gets
    // a zero time part.
    number = (number + 20000000LL) * 1000000LL;
  } else if (number < 700101) {
    return fail();
  } else if (number <= 991231) {
    number = (number + 19000000LL) * 1000000LL;
  } else if (number < 10000101) {
    return fail();
  } else if (number <= 99991231) {
    number *= 1000000LL;
  } else if (number < 101000000) {
    return fail();
  } else {
    out->value_kind = kind_datetime;
    // The same split for YYMMDDHHMMSS: 240131101112 becomes 20240131101112. Values above
    // 991231235959 stay as they are and carry years below 1000, so 9990101000000 is year 999.
    if (number <= 691231235959LL)
      number += 20000000000000LL;
    else if (number < 700101000000LL)
      return fail();
    else if (number <= 991231235959LL)
      number += 19000000000000LL;
  }

  const auto packed = static_cast<std::uint64_t>(number);
  const std::uint64_t date_part = packed / 1000000;
  const std::uint64_t time_part = packed % 1000000;
  // Checked on the 64-bit value, before the year is narrowed to 32 bits.
  if (date_part / 10000 > 9999) return fail();
  out->year = static_cast<std::uint32_t>(date_part / 10000);
  out->month = static_cast<std::uint32_t>(date_part / 100 % 100);
  out->day = static_cast<std::uint32_t>(date_part % 100);
  out->hour = static_cast<std::uint32_t>(time_part / 10000);
  out->minute = static_cast<std::uint32_t>(time_part / 100 % 100);
  out->second = static_cast<std::uint32_t>(time_part % 100);
  out->microseconds = 0;
  out->negative = false;
  if (out->month > 12 || out->day > 31 || out->hour > 23 || out->minute > 59 || out->second > 59)
    return fail();
  if (check_date(out, number != 0, flags, was_cut)) {
    // A refused zero returns -1 with *was_cut still 0. For other numbers fail() replaces the 2
    // from check_date with 1.
    if (number == 0) return -1;
    return fail();
  }
  return number;
}

// The 64-bit factors keep the packing from wrapping at 32 bits. Microseconds are not part of the
// number.
std::uint64_t TIME_to_ulonglong_datetime(const time_value *value) {
  return TIME_to_ulonglong_date(value) * 1000000ULL + std::uint64_t{value->hour} * 10000ULL +
         std::uint64_t{value->minute} * 100ULL + value->second;
}

std::uint64_t TIME_to_ulonglong_date(const time_value *value) {
  return std::uint64_t{value->year} * 10000ULL + std::uint64_t{value->month} * 100ULL + value->day;
}

// One day and 02:03:04 gives 26 hours and so 260304. Neither the sign nor the fraction is carried;
// a caller that needs them reads the record.
std::uint64_t TIME_to_ulonglong_time(const time_value *value) {
  // Days of a parsed time count as hours, the same value a binary row carries folded.
  const std::uint64_t hours = std::uint64_t{value->day} * 24 + value->hour;
  return hours * 10000ULL + std::uint64_t{value->minute} * 100ULL + value->second;
}

// The error kinds give 0, the same number as a zero value, so the kind must be checked to tell
// them apart.
std::uint64_t TIME_to_ulonglong(const time_value *value) {
  switch (value->value_kind) {
    case kind_datetime:
      return TIME_to_ulonglong_datetime(value);
    case kind_date:
      return TIME_to_ulonglong_date(value);
    case kind_time:
      return TIME_to_ulonglong_time(value);
    default:
      return 0;
  }
}

// The widths are minimums that pad with zeros, not limits. Microseconds are not written.
int ko_datetime_to_str(const time_value *value, char *to) {
  return std::snprintf(to, time_text_buffer_size, "%04u-%02u-%02u %02u:%02u:%02u", value->year,
                       value->month, value->day, value->hour, value->minute, value->second);
}

int ko_date_to_str(const time_value *value, char *to) {
  return std::snprintf(to, time_text_buffer_size, "%04u-%02u-%02u", value->year, value->month,
                       value->day);
}

// Days are folded into hours, which may take more than two digits: a negative time of 1 day and 2
// hours is written -26:00:00.
int ko_time_to_str(const time_value *value, char *to) {
  const unsigned long long hours = std::uint64_t{value->day} * 24 + value->hour;
  return std::snprintf(to, time_text_buffer_size, "%s%02llu:%02u:%02u", value->negative ? "-" : "",
                       hours, value->minute, value->second);
}

int ko_TIME_to_str(const time_value *value, char *to) {
  switch (value->value_kind) {
    case kind_datetime:
      return ko_datetime_to_str(value, to);
    case kind_date:
      return ko_date_to_str(value, to);
    case kind_time:
      return ko_time_to_str(value, to);
    default:
      // Other kinds still leave a terminated, empty string in the buffer.
      to[0] = '\0';
      return 0;
  }
}
