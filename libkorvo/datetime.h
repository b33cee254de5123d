// Date and time values of the client library: the broken-down record `time_value`, its parsers
// from text and from packed numbers, the validity checks, the packed-number and text forms and
// the day-number arithmetic. Prepared statements use these to convert between a column's
// value and a caller's buffer; nothing here talks to a server.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

enum time_value_kind : int {
  kind_none = -2,   // the text is not a date
  kind_error = -1,  // an invalid value
  kind_date = 0,
  kind_datetime = 1,
  kind_time = 2,
};

struct time_value {
  std::uint32_t year;
  std::uint32_t month;
  std::uint32_t day;
  std::uint32_t hour;
  std::uint32_t minute;
  std::uint32_t second;
  std::uint64_t microseconds;
  bool negative;
  time_value_kind value_kind;
};

// Parsing flags.
inline constexpr unsigned date_fuzzy = 0x1;          // a zero month or day is accepted
inline constexpr unsigned date_datetime_only = 0x2;  // the text must be a full date and time
inline constexpr unsigned date_no_zero_in_date = 0x800000;
inline constexpr unsigned date_no_zero_date = 0x1000000;
inline constexpr unsigned date_invalid_dates =
    0x2000000;  // the day is not checked against the month

// Warnings of time parsing.
inline constexpr int time_warn_truncated = 1;
inline constexpr int time_warn_out_of_range = 2;

inline constexpr std::array<unsigned char, 12> days_in_month = {31, 28, 31, 30, 31, 30,
                                                                31, 31, 30, 31, 30, 31};
inline constexpr std::array<std::uint64_t, 20> log_10_int = [] {
  std::array<std::uint64_t, 20> powers{};
  std::uint64_t p = 1;
  for (std::uint64_t &v : powers) {
    v = p;
    p *= 10;
  }
  return powers;
}();
// Field order of the plain-number form: year, month, day, hour, minute, second, fraction; 255
// in the AM/PM position means that no AM/PM field is recognised.
inline constexpr std::array<unsigned char, 8> internal_format_positions = {0, 1, 2, 3,
                                                                           4, 5, 6, 255};

// The longest text a ko_*_to_str writer produces, with its terminator: every field of a
// time_value is 32-bit, so a caller's buffer of this size can never be overrun.
inline constexpr std::size_t time_text_buffer_size = 80;

// Returns the kind (kind_none, kind_error, kind_date or kind_datetime); *was_cut is 0, 1
// (characters ignored or the value unusable) or 2 (a date invalid for its month).
[[nodiscard]] time_value_kind str_to_datetime(const char *text, std::size_t length, time_value *out,
                                              unsigned flags, int *was_cut);
// 0 on success, 1 on error; *warnings gets time_warn_* bits.
[[nodiscard]] int str_to_time(const char *text, std::size_t length, time_value *out, int *warnings);
// The packed YYYYMMDDHHMMSS value, or -1.
[[nodiscard]] long long number_to_datetime(long long number, time_value *out, unsigned flags,
                                           int *was_cut);
// True when the date is unacceptable under flags.
[[nodiscard]] bool check_date(const time_value *value, bool not_zero, unsigned flags, int *was_cut);
// True when minute or second is 60 or more; clamps values beyond 838:59:59.
[[nodiscard]] bool check_time_range(time_value *value, int *warnings);
// Day number since year 0; 0 for year 0 and month 0.
[[nodiscard]] long calc_daynr(unsigned year, unsigned month, unsigned day);
[[nodiscard]] unsigned calc_days_in_year(unsigned year);
[[nodiscard]] unsigned year_2000_handling(unsigned two_digit_year);

[[nodiscard]] std::uint64_t TIME_to_ulonglong_datetime(const time_value *value);
[[nodiscard]] std::uint64_t TIME_to_ulonglong_date(const time_value *value);
[[nodiscard]] std::uint64_t TIME_to_ulonglong_time(const time_value *value);
[[nodiscard]] std::uint64_t TIME_to_ulonglong(const time_value *value);

// Each writes into `to` (time_text_buffer_size bytes) and returns the text length.
int ko_datetime_to_str(const time_value *value, char *to);
int ko_date_to_str(const time_value *value, char *to);
int ko_time_to_str(const time_value *value, char *to);
int ko_TIME_to_str(const time_value *value, char *to);

void set_zero_time(time_value *value, time_value_kind kind);
