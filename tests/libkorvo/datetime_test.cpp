// Date and time parsing, checking and writing: tables of texts and numbers with the record and
// the cut flags they must give, and a calendar property over every day of years 1 to 9999
// against an independent days-from-civil computation.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "libkorvo/datetime.h"

namespace {

struct time_fields {
  unsigned year, month, day, hour, minute, second;
  unsigned long long micro;
};

// The text form leaves out the microseconds, so they are appended as a plain number. That is
// enough to compare two records, but it is not a decimal fraction: 5 microseconds show as ".5".
std::string show(const time_value &v) {
  char buffer[time_text_buffer_size];
  ko_TIME_to_str(&v, buffer);
  return std::string(buffer) + "." + std::to_string(v.microseconds);
}

void expect_fields(const time_value &v, const time_fields &f, const std::string &why) {
  EXPECT_EQ(v.year, f.year) << why;
  EXPECT_EQ(v.month, f.month) << why;
  EXPECT_EQ(v.day, f.day) << why;
  EXPECT_EQ(v.hour, f.hour) << why;
  EXPECT_EQ(v.minute, f.minute) << why;
  EXPECT_EQ(v.second, f.second) << why;
  EXPECT_EQ(v.microseconds, f.micro) << why;
}

TEST(StrToDatetime, TextForms) {
  struct case_row {
    const char *text;
    unsigned flags;
    time_value_kind kind;
    int was_cut;
    time_fields f;
  };
  const case_row cases[] = {
      {"2012-12-13 09:57:00", 0, kind_datetime, 0, {2012, 12, 13, 9, 57, 0, 0}},
      {"2012-12-13", 0, kind_date, 0, {2012, 12, 13, 0, 0, 0, 0}},
      {"  2012-12-13  ", 0, kind_date, 0, {2012, 12, 13, 0, 0, 0, 0}},
      {"20121213", 0, kind_date, 0, {2012, 12, 13, 0, 0, 0, 0}},
      {"121213", 0, kind_date, 0, {2012, 12, 13, 0, 0, 0, 0}},  // two-digit year below 70
      {"991213", 0, kind_date, 0, {1999, 12, 13, 0, 0, 0, 0}},
      {"20121213095700", 0, kind_datetime, 0, {2012, 12, 13, 9, 57, 0, 0}},
      {"20121213T095700", 0, kind_datetime, 0, {2012, 12, 13, 9, 57, 0, 0}},
      {"2012-12-13T09:57:01", 0, kind_datetime, 0, {2012, 12, 13, 9, 57, 1, 0}},
      {"2012-12-13 09:57:00.5", 0, kind_datetime, 0, {2012, 12, 13, 9, 57, 0, 500000}},
      {"20121213095700.123456", 0, kind_datetime, 0, {2012, 12, 13, 9, 57, 0, 123456}},
      {"12/1/5", 0, kind_date, 0, {2012, 1, 5, 0, 0, 0, 0}},
      {"2012-02-29", 0, kind_date, 0, {2012, 2, 29, 0, 0, 0, 0}},
      {"2000-02-29", 0, kind_date, 0, {2000, 2, 29, 0, 0, 0, 0}},
      // Invalid for the month: refused with was_cut 2.
      {"2012-02-30", 0, kind_error, 2, {0, 0, 0, 0, 0, 0, 0}},
      {"2011-02-29", 0, kind_error, 2, {0, 0, 0, 0, 0, 0, 0}},
      {"1900-02-29", 0, kind_error, 2, {0, 0, 0, 0, 0, 0, 0}},
      {"2011-02-29", date_invalid_dates, kind_date, 0, {2011, 2, 29, 0, 0, 0, 0}},
      // Zero parts need date_fuzzy, and date_no_zero_in_date takes it back.
      {"2012-00-13", 0, kind_error, 2, {0, 0, 0, 0, 0, 0, 0}},
      {"2012-00-13", date_fuzzy, kind_date, 0, {2012, 0, 13, 0, 0, 0, 0}},
      {"2012-00-13", date_fuzzy | date_no_zero_in_date, kind_error, 2, {0, 0, 0, 0, 0, 0, 0}},
      {"0000-00-00", 0, kind_date, 0, {0, 0, 0, 0, 0, 0, 0}},
      {"0000-00-00", date_no_zero_date, kind_error, 0, {0, 0, 0, 0, 0, 0, 0}},
      // Trailing characters are cut but the value stands.
      {"2012-12-13X", 0, kind_date, 1, {2012, 12, 13, 0, 0, 0, 0}},
      {"2012-12-13 09:57:00.1234567", 0, kind_datetime, 1, {2012, 12, 13, 9, 57, 0, 123456}},
      // Out of range fields.
      {"2012-13-01", 0, kind_error, 1, {0, 0, 0, 0, 0, 0, 0}},
      {"2012-12-13 24:00:00", 0, kind_error, 1, {0, 0, 0, 0, 0, 0, 0}},
      {"10000-01-01", 0, kind_error, 1, {0, 0, 0, 0, 0, 0, 0}},
      {"2012-12", 0, kind_error, 1, {0, 0, 0, 0, 0, 0, 0}},
      {"0", 0, kind_error, 0, {0, 0, 0, 0, 0, 0, 0}},
      {"00x", 0, kind_error, 1, {0, 0, 0, 0, 0, 0, 0}},
      // Not dates at all.
      {"", 0, kind_none, 1, {0, 0, 0, 0, 0, 0, 0}},
      {"   ", 0, kind_none, 1, {0, 0, 0, 0, 0, 0, 0}},
      {"x2012-12-13", 0, kind_none, 1, {0, 0, 0, 0, 0, 0, 0}},
      {"2012 12 13", 0, kind_none, 1, {0, 0, 0, 0, 0, 0, 0}},  // a space only between date and time
      {"1234567-01-01", 0, kind_none, 1, {0, 0, 0, 0, 0, 0, 0}},
      {"2012-12-13", date_datetime_only, kind_none, 1, {0, 0, 0, 0, 0, 0, 0}},
      {"2012-12-13 10:00:00", date_datetime_only, kind_datetime, 0, {2012, 12, 13, 10, 0, 0, 0}},
  };
  for (const case_row &c : cases) {
    time_value v{};
    int was_cut = -1;
    time_value_kind kind = str_to_datetime(c.text, std::strlen(c.text), &v, c.flags, &was_cut);
    std::string why = std::string("text '") + c.text + "'";
    EXPECT_EQ(kind, c.kind) << why;
    EXPECT_EQ(was_cut, c.was_cut) << why;
    if (kind != kind_none) expect_fields(v, c.f, why);
  }
}

// Two-digit years below 70 are of this century, from 70 on of the last; the pivot holds in
// the delimited and the plain-number forms alike.
TEST(StrToDatetime, TwoDigitYearPivot) {
  const struct {
    const char *text;
    unsigned year;
  } rows[] = {
      {"68-06-15", 2068}, {"69-06-15", 2069}, {"70-06-15", 1970},          {"71-06-15", 1971},
      {"690615", 2069},   {"700615", 1970},   {"69-06-15 10:11:12", 2069}, {"700615101112", 1970},
      {"00-06-15", 2000}, {"99-06-15", 1999},
  };
  for (const auto &r : rows) {
    time_value v{};
    int was_cut = -1;
    EXPECT_NE(str_to_datetime(r.text, std::strlen(r.text), &v, 0, &was_cut), kind_error) << r.text;
    EXPECT_EQ(was_cut, 0) << r.text;
    EXPECT_EQ(v.year, r.year) << r.text;
    EXPECT_EQ(v.month, 6u) << r.text;
    EXPECT_EQ(v.day, 15u) << r.text;
  }
}

TEST(StrToTime, TextForms) {
  struct case_row {
    const char *text;
    int result;
    int warnings;
    bool negative;
    time_fields f;  // year and month unused
  };
  const case_row cases[] = {
      {"10:11:12.5", 0, 0, false, {0, 0, 0, 10, 11, 12, 500000}},
      {"-1 02:03:04", 0, 0, true, {0, 0, 1, 2, 3, 4, 0}},
      {"1234", 0, 0, false, {0, 0, 0, 0, 12, 34, 0}},
      {"123456", 0, 0, false, {0, 0, 0, 12, 34, 56, 0}},
      {"123456.25", 0, 0, false, {0, 0, 0, 12, 34, 56, 250000}},
      {"12:34", 0, 0, false, {0, 0, 0, 12, 34, 0, 0}},
      {"1 02", 0, 0, false, {0, 0, 1, 2, 0, 0, 0}},
      {"900:00:00", 0, time_warn_out_of_range, false, {0, 0, 0, 838, 59, 59, 0}},
      {"838:59:59.5", 0, time_warn_out_of_range, false, {0, 0, 0, 838, 59, 59, 0}},
      {"838:59:59", 0, 0, false, {0, 0, 0, 838, 59, 59, 0}},
      {"35 00:00:00", 0, time_warn_out_of_range, false, {0, 0, 0, 838, 59, 59, 0}},
      {"10:11:12.1234567", 0, time_warn_truncated, false, {0, 0, 0, 10, 11, 12, 123456}},
      {"10:11:12 x", 0, time_warn_truncated, false, {0, 0, 0, 10, 11, 12, 0}},
      // A full date and time is taken as it is.
      {"2012-12-13 09:57:00", 0, 0, false, {2012, 12, 13, 9, 57, 0, 0}},
      {"10:60:00", 1, 0, false, {0, 0, 0, 0, 0, 0, 0}},
      {"10:00:60", 1, 0, false, {0, 0, 0, 0, 0, 0, 0}},
      {"1e5", 1, 0, false, {0, 0, 0, 0, 0, 0, 0}},
      {"1E-5", 1, 0, false, {0, 0, 0, 0, 0, 0, 0}},
      {"", 1, 0, false, {0, 0, 0, 0, 0, 0, 0}},
      {"-", 1, 0, true, {0, 0, 0, 0, 0, 0, 0}},
      {"4294967296 00:00:00", 1, 0, false, {0, 0, 0, 0, 0, 0, 0}},
      // Long digit runs saturate instead of wrapping around 64 bits: 2^64 + 1 hours would
      // otherwise come out as one hour.
      {"18446744073709551617:00", 1, 0, false, {0, 0, 0, 0, 0, 0, 0}},
      {"99999999999999999999999999999999:00:00", 1, 0, false, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const case_row &c : cases) {
    time_value v{};
    int warnings = -1;
    int result = str_to_time(c.text, std::strlen(c.text), &v, &warnings);
    std::string why = std::string("text '") + c.text + "'";
    EXPECT_EQ(result, c.result) << why;
    if (result != 0) continue;
    EXPECT_EQ(warnings, c.warnings) << why;
    EXPECT_EQ(v.negative, c.negative) << why;
    expect_fields(v, c.f, why);
  }
}

TEST(NumberToDatetime, Ranges) {
  struct case_row {
    long long number;
    long long packed;  // -1: refused
    time_value_kind kind;
  };
  const case_row cases[] = {
      {0, 0, kind_datetime},
      {100, -1, kind_date},
      {101, 20000101000000, kind_date},
      {691231, 20691231000000, kind_date},
      {691232, -1, kind_date},
      {700101, 19700101000000, kind_date},
      {991231, 19991231000000, kind_date},
      {10000100, -1, kind_date},
      {20121213, 20121213000000, kind_date},
      {20120230, -1, kind_date},
      {101000000, 20000101000000, kind_datetime},
      {121213095700, 20121213095700, kind_datetime},
      {691231235959, 20691231235959, kind_datetime},
      {700101000000, 19700101000000, kind_datetime},
      {20121213095700, 20121213095700, kind_datetime},
      {20121213096000, -1, kind_datetime},
      {-5, -1, kind_date},
      {999999999999999999, -1, kind_datetime},
  };
  for (const case_row &c : cases) {
    time_value v{};
    int was_cut = -1;
    long long packed = number_to_datetime(c.number, &v, date_fuzzy, &was_cut);
    std::string why = "number " + std::to_string(c.number);
    EXPECT_EQ(packed, c.packed) << why;
    EXPECT_EQ(was_cut, c.packed == -1 ? 1 : 0) << why;
    if (packed != -1) {
      EXPECT_EQ(v.value_kind, c.kind) << why;
      EXPECT_EQ(static_cast<long long>(TIME_to_ulonglong_datetime(&v)), packed) << why;
    }
  }
  // The zero date refused by date_no_zero_date does not count as cut.
  time_value v{};
  int was_cut = -1;
  EXPECT_EQ(number_to_datetime(0, &v, date_no_zero_date, &was_cut), -1);
  EXPECT_EQ(was_cut, 0);
}

TEST(DateHelpers, YearsAndWriters) {
  // 2000 is a leap year because 400 divides it; 1900 is not, because 100 divides it and 400 does
  // not. Year 0 counts 365 days here.
  EXPECT_EQ(calc_days_in_year(2000), 366u);
  EXPECT_EQ(calc_days_in_year(1900), 365u);
  EXPECT_EQ(calc_days_in_year(2012), 366u);
  EXPECT_EQ(calc_days_in_year(0), 365u);
  EXPECT_EQ(year_2000_handling(69), 2069u);
  EXPECT_EQ(year_2000_handling(70), 1970u);
  // The zero date has day number 0.
  EXPECT_EQ(calc_daynr(0, 0, 0), 0);

  time_value t{};
  t.value_kind = kind_time;
  t.negative = true;
  // One day and 2 hours are written as 24 + 2 = 26 hours.
  t.day = 1;
  t.hour = 2;
  t.minute = 3;
  t.second = 4;
  t.microseconds = 5;
  char buffer[time_text_buffer_size];
  // Days count as hours in the text form, so a parsed "-1 02:03:04" reads back the same.
  EXPECT_EQ(ko_TIME_to_str(&t, buffer), 9);
  EXPECT_STREQ(buffer, "-26:03:04");
  // The number has no place for the sign or the microseconds: -26:03:04 packs to 260304.
  EXPECT_EQ(TIME_to_ulonglong(&t), 260304u);
  t.value_kind = kind_none;
  EXPECT_EQ(ko_TIME_to_str(&t, buffer), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(TIME_to_ulonglong(&t), 0u);
  // Field values the record can hold but a calendar cannot still fit the buffer.
  time_value huge{};
  // 4294967295 is the largest 32-bit unsigned value and takes ten digits in each field. The
  // returned length must stay below the buffer size, because the terminating zero needs a place
  // too.
  huge.year = huge.month = huge.day = huge.hour = huge.minute = huge.second = 4294967295u;
  huge.value_kind = kind_datetime;
  EXPECT_LT(static_cast<std::size_t>(ko_TIME_to_str(&huge, buffer)), sizeof buffer);
  // The same record is used again, so the huge values have to be cleared and not just the kind
  // changed.
  set_zero_time(&huge, kind_date);
  EXPECT_EQ(show(huge), "0000-00-00.0");
}

// Days since 1970-01-01 in the proleptic Gregorian calendar, by the era method: independent of
// the month-length arithmetic under test.
long days_from_civil(long y, unsigned m, unsigned d) {
  // January and February are counted as the end of the previous year, which puts the leap day last
  // and lets one formula serve all months.
  y -= m <= 2;
  // Division in C++ rounds toward zero, so negative years are shifted by 399 to round down.
  const long era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Day of a year that starts on 1 March, counted from 0. The expression with 153 adds up month
  // lengths: 1 April gives (153 + 2) / 5 = 31, the days of March.
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 400 years have 146097 days. The last constant moves the origin to 1970: for 1970-01-01, era 4
  // gives 584388 and the day within it is 135080, together 719468, so the result is 0.
  return era * 146097 + static_cast<long>(doe) - 719468;
}

TEST(Calendar, EveryDayOfYearsOneTo9999) {
  // The two functions count from different origins. Their difference at one date must then hold
  // for every other date in the loop.
  const long offset = calc_daynr(1970, 1, 1) - days_from_civil(1970, 1, 1);
  // Starting one day early lets the first day of year 1 pass the check for consecutive numbers.
  long previous = calc_daynr(1, 1, 1) - 1;
  unsigned checked = 0;
  for (unsigned y = 1; y <= 9999; ++y) {
    unsigned days_in_year = 0;
    for (unsigned m = 1; m <= 12; ++m) {
      // The month's length is where the civil calendar puts the next month's first day.
      const long month_start = days_from_civil(y, m, 1);
      // December has no following month in the same year, so its end is taken from 1 January of
      // the next one.
      const long next_start = m == 12 ? days_from_civil(y + 1, 1, 1) : days_from_civil(y, m + 1, 1);
      const unsigned length = static_cast<unsigned>(next_start - month_start);
      days_in_year += length;
      // Each month is tried up to day 31, so the days past its end are covered too and have to be
      // refused.
      for (unsigned d = 1; d <= 31; ++d) {
        time_value v{};
        v.year = y;
        v.month = m;
        v.day = d;
        int was_cut = 0;
        // check_date returns true when it refuses the date.
        const bool refused = check_date(&v, true, 0, &was_cut);
        ASSERT_EQ(refused, d > length) << y << "-" << m << "-" << d;
        if (refused) continue;
        const long daynr = calc_daynr(y, m, d);
        ASSERT_EQ(daynr - offset, days_from_civil(y, m, d)) << y << "-" << m << "-" << d;
        ASSERT_EQ(daynr, previous + 1) << y << "-" << m << "-" << d;
        previous = daynr;
        // Text and number round trips on a stride of days, with a time of day that moves.
        if (++checked % 11 == 0) {
          // 11 has no common factor with 24 or 60, so the stride passes through all hours and
          // minutes. The first date tested has checked at 11 and gets the time 11:11:00.
          v.hour = checked % 24;
          v.minute = checked % 60;
          v.second = (checked / 60) % 60;
          v.value_kind = kind_datetime;
          char text[time_text_buffer_size];
          const int n = ko_TIME_to_str(&v, text);
          time_value back{};
          // The writer's own length is passed on, so a wrong count would cut the text or add to
          // it.
          ASSERT_EQ(str_to_datetime(text, static_cast<std::size_t>(n), &back, 0, &was_cut),
                    kind_datetime)
              << text;
          ASSERT_EQ(was_cut, 0) << text;
          ASSERT_EQ(TIME_to_ulonglong(&back), TIME_to_ulonglong(&v)) << text;
          time_value from_number{};
          const auto packed = static_cast<long long>(TIME_to_ulonglong(&v));
          // Years below 1000 pack into fewer digits and read as two-digit years; leave them.
          if (y >= 1000) {
            // From year 1000 on, the packed value has 14 digits and the year is read as written,
            // so the same number must come back.
            ASSERT_EQ(number_to_datetime(packed, &from_number, 0, &was_cut), packed) << text;
            ASSERT_EQ(show(from_number), show(v)) << text;
          }
        }
      }
    }
    // The independently found month lengths must add up to the length of the year.
    ASSERT_EQ(days_in_year, calc_days_in_year(y)) << y;
  }
}

}  // namespace
