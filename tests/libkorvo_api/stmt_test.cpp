// Prepared statements against korvo-testserver: every type sent as a parameter through a real
// INSERT and read back as a binary row, the conversion matrix with its truncation flags, null
// bitmaps wider than a byte, cursors, long data, column changes between executes, detaching,
// and every malformed reply the server's faults produce. The encoders' wire forms are checked
// directly where the server would hide them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libkorvo/errmsg.h"
#include "libkorvo/korvo_stmt.h"
#include "libkorvo/stmt_internal.h"
#include "scripted_peer.h"
#include "tests/support/korvo_handles.h"
#include "tests/support/testserver_harness.h"

namespace {

using ko_test::owned_handle;
using ko_test::owned_stmt;

// The server loads this text at start-up. The column order of t_all is the order of the slots in
// all_types::binds, and that of conv is the order of column_index, so a column moved here must be
// moved there too. The values in five and pairs are counted on by the cursor, stream and fault
// tests.
const char *const kCatalog =
    "CREATE DATABASE db1; USE db1;"
    "CREATE TABLE t_all (id int, ti tinyint, si smallint, mi mediumint, bi bigint,"
    " ub int unsigned, f float, d double, dec1 decimal(10,2), dt date, tm time, dtm datetime,"
    " yr year, vc varchar(400), bl blob, nn int);"
    "CREATE TABLE conv (id int, big varchar(400), s300 varchar(10), neg varchar(10),"
    " i int, dbl double, dtm datetime, tm time, txtdate varchar(30), u tinyint unsigned);"
    "CREATE TABLE nine (c1 int, c2 int, c3 int, c4 int, c5 int, c6 int, c7 int, c8 int,"
    " c9 int);"
    "CREATE TABLE five (n int);"
    "INSERT INTO five VALUES (1),(2),(3),(4),(5);"
    "CREATE TABLE docs (id int, body blob);"
    "CREATE TABLE pairs (n int, w varchar(10));"
    "INSERT INTO pairs VALUES (1, 'one'),(2, 'two'),(3, 'three');";

// The caller owns the returned server. Tests start their own, so one that inserts rows or alters a
// table doesn't disturb another. args go to the server's command line, which is how the fault
// tests pass "--fault".
std::unique_ptr<ko_test::test_server> start(std::vector<std::string> args = {}) {
  ko_test::test_server_options o;
  o.catalog_texts.push_back(kCatalog);
  o.args = std::move(args);
  return std::make_unique<ko_test::test_server>(o);
}

// With report_truncation set, a fetch that had to cut a value returns stmt_data_truncated instead
// of 0. Callers check the returned handle themselves.
owned_handle connect(const ko_test::test_server &s, bool report_truncation = false) {
  return ko_test::connect_or_fail(s.port(), {.db = "db1"}, [report_truncation](korvo_handle *h) {
    if (report_truncation) {
      const bool on = true;
      EXPECT_EQ(korvo_options(h, option_report_data_truncation, &on), 0);
    }
  });
}

// The first value of a text query's first row, read through the connection beside the
// statements; nothing when the query fails or has no row (a failure of its own).
std::optional<std::string> first_value(korvo_handle *h, const char *sql) {
  if (korvo_query(h, sql) != 0) {
    ADD_FAILURE() << sql << ": " << korvo_error(h);
    return std::nullopt;
  }
  // The result is held by an owner because the function has two more ways out below, and both must
  // free it before the connection can be used again.
  ko_test::owned_result r(korvo_store_result(h));
  korvo_row row = r ? korvo_fetch_row(r.get()) : nullptr;
  if (row == nullptr || row[0] == nullptr) {
    ADD_FAILURE() << sql << ": no value";
    return std::nullopt;
  }
  // The text is copied because r goes at the end of this function. The copy ends at the first zero
  // byte, so this helper suits values without embedded zeros.
  return std::string(row[0]);
}

// Null comes back only when korvo_stmt_init fails. A failed prepare is recorded as a test failure
// but still returns the statement, so a caller's ASSERT_TRUE on the result doesn't stop the test
// for bad SQL.
owned_stmt prepare(korvo_handle *h, const std::string &sql) {
  stmt_handle *s = korvo_stmt_init(h);
  if (s == nullptr) return nullptr;
  if (korvo_stmt_prepare(s, sql.data(), sql.size()) != 0)
    ADD_FAILURE() << "prepare '" << sql << "': " << korvo_stmt_errno(s) << " "
                  << korvo_stmt_error(s);
  return owned_stmt(s);
}

// The slot starts zeroed: signed, with no length, null or error pointer, and callers set those
// they need. It holds the address of buffer, not its value, so the buffer must live until the
// execute or fetch that uses it. Fixed-size types leave length at 0.
bind_slot bind(korvo_field_type type, void *buffer, std::uint64_t length = 0) {
  bind_slot b{};
  b.buffer_type = type;
  b.buffer = buffer;
  b.buffer_length = length;
  return b;
}

// The parts are stored as given, with no check or carrying over. For kind_time the day counts
// whole days: day 1 with hour 2 stands for 26 hours, and negative applies to the whole span.
time_value make_time(time_value_kind kind, unsigned y, unsigned mo, unsigned d, unsigned h,
                     unsigned mi, unsigned s, unsigned micro = 0, bool negative = false) {
  time_value t{};
  t.year = y;
  t.month = mo;
  t.day = d;
  t.hour = h;
  t.minute = mi;
  t.second = s;
  t.microseconds = micro;
  t.negative = negative;
  t.value_kind = kind;
  return t;
}

// The values of one t_all row, as parameters and as result buffers alike.
struct all_types {
  std::int32_t id = 0;
  std::int8_t ti = 0;
  std::int16_t si = 0;
  std::int32_t mi = 0;
  std::int64_t bi = 0;
  std::uint32_t ub = 0;
  float f = 0;
  double d = 0;
  char dec[32] = {};
  time_value dt{}, tm{}, dtm{};
  std::int16_t yr = 0;
  // One byte more than the 400 characters of the column, which leaves room for a terminator.
  char vc[401] = {};
  char bl[64] = {};
  std::int32_t nn = 0;
  // These lengths go both ways: the test sets them before an execute to tell how much of the
  // buffer is the value, and the fetch fills them in for a result.
  std::uint64_t dec_length = 0, vc_length = 0, bl_length = 0;
  bool nn_null = false;

  // Parameters have no 3-byte or year buffer types; results read them directly.
  std::vector<bind_slot> binds(bool as_params) {
    // The slots point into this object, so it must stay where it is, uncopied and alive, while the
    // statement uses them. The order is that of t_all's columns, and the indexes used below depend
    // on it: 5 is ub, 8 dec, 13 vc, 14 bl and 15 nn.
    std::vector<bind_slot> b = {bind(type_long, &id),
                                bind(type_tiny, &ti),
                                bind(type_short, &si),
                                bind(as_params ? type_long : type_int24, &mi),
                                bind(type_longlong, &bi),
                                bind(type_long, &ub),
                                bind(type_float, &f),
                                bind(type_double, &d),
                                bind(type_newdecimal, dec, sizeof dec),
                                bind(type_date, &dt),
                                bind(type_time, &tm),
                                bind(type_datetime, &dtm),
                                bind(as_params ? type_short : type_year, &yr),
                                bind(type_var_string, vc, sizeof vc),
                                bind(type_blob, bl, sizeof bl),
                                bind(type_long, &nn)};
    // ub holds 4000000000, which is above the signed 32-bit maximum of 2147483647. Taken as
    // signed, the same four bytes would be -294967296.
    b[5].is_unsigned = true;
    // buffer_length gives only the room, for example 401 bytes for vc, while the value sent is 300
    // bytes long. The length pointer carries the value's own size.
    b[8].length_ptr = &dec_length;
    b[13].length_ptr = &vc_length;
    b[14].length_ptr = &bl_length;
    b[15].is_null_ptr = &nn_null;
    return b;
  }
};

// Sends one value of each column type as a parameter, then selects the row back through a second
// statement into a separate all_types. Because out starts zeroed, a column that the fetch failed
// to deliver shows up as a mismatch.
TEST(StmtRoundTrip, EveryTypeThroughInsertAndSelect) {
  auto server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  owned_handle h = connect(*server);
  ASSERT_TRUE(h);

  all_types in;
  in.id = 7;
  in.ti = -100;
  in.si = -30000;
  // Near the lower end of a 3-byte signed integer, which is -8388608. It is sent from a 4-byte
  // buffer and later read through type_int24.
  in.mi = -8000000;
  in.bi = -1234567890123456LL;
  in.ub = 4000000000u;
  in.f = 1.5f;
  in.d = -2.25e10;
  std::strcpy(in.dec, "1234.56");
  in.dec_length = 7;
  in.dt = make_time(kind_date, 2012, 12, 13, 0, 0, 0);
  in.tm = make_time(kind_time, 0, 0, 1, 2, 3, 4, 0, true);  // -1 day 02:03:04
  in.dtm = make_time(kind_datetime, 1999, 1, 2, 3, 4, 5, 250000);
  in.yr = 2024;
  // 300 bytes is more than the 250 that a one-byte length prefix can express, so the longer form
  // of the length is used on the wire.
  const std::string text(300, 'v');
  std::memcpy(in.vc, text.data(), text.size());
  in.vc_length = text.size();
  // A zero byte would end a C string, and the quote and backslash would need escaping in SQL text.
  // All five bytes must come back as they are, so the array has no terminator and its size is the
  // value's length.
  const char blob[] = {'a', '\0', '\'', '\\', 'z'};
  std::memcpy(in.bl, blob, sizeof blob);
  in.bl_length = sizeof blob;
  in.nn_null = true;

  owned_stmt insert =
      prepare(h.get(), "INSERT INTO t_all VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert);
  // korvo_stmt_bind_param takes a pointer without a count, so the number of slots has to be
  // checked against the statement before binding. The field count of the select is checked for the
  // same reason.
  ASSERT_EQ(korvo_stmt_param_count(insert.get()), 16u);
  std::vector<bind_slot> params = in.binds(true);
  ASSERT_EQ(korvo_stmt_bind_param(insert.get(), params.data()), 0)
      << korvo_stmt_error(insert.get());
  ASSERT_EQ(korvo_stmt_execute(insert.get()), 0) << korvo_stmt_error(insert.get());
  EXPECT_EQ(korvo_stmt_affected_rows(insert.get()), 1u);

  owned_stmt select = prepare(h.get(), "SELECT * FROM t_all WHERE id = ?");
  ASSERT_TRUE(select);
  ASSERT_EQ(korvo_stmt_field_count(select.get()), 16u);
  std::int32_t key = 7;
  bind_slot key_bind = bind(type_long, &key);
  ASSERT_EQ(korvo_stmt_bind_param(select.get(), &key_bind), 0);
  ASSERT_EQ(korvo_stmt_execute(select.get()), 0) << korvo_stmt_error(select.get());
  all_types out;
  // Result buffers may be bound after the execute, as long as it is done before the fetch that is
  // to fill them.
  std::vector<bind_slot> results = out.binds(false);
  ASSERT_EQ(korvo_stmt_bind_result(select.get(), results.data()), 0)
      << korvo_stmt_error(select.get());
  ASSERT_EQ(korvo_stmt_fetch(select.get()), 0) << korvo_stmt_error(select.get());

  EXPECT_EQ(out.id, 7);
  EXPECT_EQ(out.ti, -100);
  EXPECT_EQ(out.si, -30000);
  EXPECT_EQ(out.mi, -8000000);
  EXPECT_EQ(out.bi, -1234567890123456LL);
  EXPECT_EQ(out.ub, 4000000000u);
  EXPECT_EQ(out.f, 1.5f);
  EXPECT_EQ(out.d, -2.25e10);
  EXPECT_EQ(std::string(out.dec, out.dec_length), "1234.56");
  // The date as a number in the form YYYYMMDD, so year, month and day are compared at once. The
  // datetime below adds HHMMSS in the same way.
  EXPECT_EQ(TIME_to_ulonglong(&out.dt), 20121213u);
  EXPECT_EQ(out.dt.value_kind, kind_date);
  // The time's day comes back folded into its hours.
  EXPECT_TRUE(out.tm.negative);
  EXPECT_EQ(out.tm.day, 0u);
  EXPECT_EQ(out.tm.hour, 26u);
  EXPECT_EQ(out.tm.minute, 3u);
  EXPECT_EQ(out.tm.second, 4u);
  EXPECT_EQ(TIME_to_ulonglong(&out.dtm), 19990102030405u);
  EXPECT_EQ(out.dtm.microseconds, 250000u);
  EXPECT_EQ(out.yr, 2024);
  EXPECT_EQ(std::string(out.vc, out.vc_length), text);
  EXPECT_EQ(std::string(out.bl, out.bl_length), std::string(blob, sizeof blob));
  EXPECT_TRUE(out.nn_null);
  // Reading past the last row is not a one-time signal: a second fetch gives stmt_no_data again
  // and not an error.
  EXPECT_EQ(korvo_stmt_fetch(select.get()), stmt_no_data);
  EXPECT_EQ(korvo_stmt_fetch(select.get()), stmt_no_data);
}

// Here the time enters as text, so the folding of days into hours is checked without a time
// parameter having been encoded first.
TEST(StmtRoundTrip, TimeOfOneDayTwoHoursReadsAs26Hours) {
  auto server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  owned_handle h = connect(*server);
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "INSERT INTO t_all (id, tm) VALUES (1, '26:00:00')"), 0)
      << korvo_error(h.get());
  owned_stmt s = prepare(h.get(), "SELECT tm FROM t_all");
  ASSERT_TRUE(s);
  ASSERT_EQ(korvo_stmt_execute(s.get()), 0) << korvo_stmt_error(s.get());
  time_value t{};
  bind_slot b = bind(type_time, &t);
  ASSERT_EQ(korvo_stmt_bind_result(s.get(), &b), 0);
  ASSERT_EQ(korvo_stmt_fetch(s.get()), 0) << korvo_stmt_error(s.get());
  EXPECT_EQ(t.hour, 26u);
  EXPECT_EQ(t.day, 0u);
  EXPECT_EQ(t.minute, 0u);
}

// Encoders write at the packet layer's cursor; a small buffer stands in for it.
std::string encode(bind_slot slot) {
  // The setup must come first: bind leaves store_fn null, and the encoder called below is taken
  // from the slot. The slot is a by-value copy, so the caller's own is left alone.
  EXPECT_TRUE(setup_param_slot(&slot));
  // 64 bytes are ample for the forms tested here, the longest being 13 bytes: a length byte and 12
  // bytes of value.
  std::vector<unsigned char> room(64);
  ko_net net{};
  net.buffer = room.data();
  net.write_cursor = room.data();
  net.buffer_end = room.data() + room.size();
  slot.store_fn(&net, &slot);
  // The encoder reports its size only by moving write_cursor, so the distance from the start of
  // the buffer is what it wrote.
  return std::string(reinterpret_cast<char *>(room.data()),
                     static_cast<std::size_t>(net.write_cursor - room.data()));
}

// The encoders drop trailing parts that are zero. A datetime takes 4 bytes for year, month and
// day, 7 with a time of day and 11 with microseconds. A time takes 8 bytes for sign, days, hours,
// minutes and seconds, and 12 with microseconds. A value that is zero throughout is a lone length
// byte of 0.
TEST(StmtParamEncoding, DateAndTimeLengths) {
  struct case_row {
    korvo_field_type type;
    time_value value;
    std::size_t length_byte;
    const char *why;
  };
  const case_row cases[] = {
      {type_datetime, make_time(kind_datetime, 2012, 12, 13, 0, 0, 0), 4, "midnight"},
      {type_datetime, make_time(kind_datetime, 2012, 12, 13, 0, 0, 1), 7, "a second past"},
      {type_datetime, make_time(kind_datetime, 2012, 12, 13, 0, 0, 0, 1), 11, "microseconds"},
      {type_datetime, make_time(kind_datetime, 0, 0, 0, 0, 0, 0), 0, "the zero datetime"},
      {type_date, make_time(kind_date, 2012, 12, 13, 10, 11, 12), 4, "a date drops its time"},
      {type_time, make_time(kind_time, 0, 0, 1, 2, 0, 0), 8, "days and hours"},
      {type_time, make_time(kind_time, 0, 0, 0, 0, 0, 0, 5), 12, "microseconds"},
      {type_time, make_time(kind_time, 0, 0, 0, 0, 0, 0), 0, "the zero time"},
  };
  for (const case_row &c : cases) {
    // bind takes a pointer to writable memory, and the table is const, so the value is copied
    // first.
    time_value v = c.value;
    std::string wire = encode(bind(c.type, &v));
    ASSERT_FALSE(wire.empty()) << c.why;
    EXPECT_EQ(static_cast<unsigned char>(wire[0]), c.length_byte) << c.why;
    // The length byte doesn't count itself, hence one more byte in the total.
    EXPECT_EQ(wire.size(), c.length_byte + 1) << c.why;
  }
  time_value midnight = make_time(kind_datetime, 2012, 12, 13, 0, 0, 0);
  // After the length 4 comes the year in little-endian order, 0xDC 0x07 being 0x07DC or 2012, then
  // month 12 and day 13.
  EXPECT_EQ(encode(bind(type_datetime, &midnight)), std::string("\x04\xDC\x07\x0C\x0D", 5));
}

// The two bitmaps are laid out differently. The execute's starts at bit 0, so parameter 9 is bit
// 8, the first of its second byte. A row's starts with two reserved bits, so column 6 is bit 5 + 2
// = 7, the last of the first byte, and column 9 is bit 8 + 2 = 10, in the second byte.
TEST(StmtParams, NullBitmapAtNineColumnsBothWays) {
  auto server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  owned_handle h = connect(*server);
  ASSERT_TRUE(h);
  owned_stmt insert = prepare(h.get(), "INSERT INTO nine VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)");
  ASSERT_TRUE(insert);
  std::int32_t values[9];
  bool nulls[9] = {};
  std::vector<bind_slot> params;
  for (int i = 0; i < 9; ++i) {
    // Values 1 to 9 name their own column, so a shift of the values after a NULL would be visible.
    // The slots point into these arrays, which don't move when the vector of slots grows.
    values[i] = i + 1;
    params.push_back(bind(type_long, &values[i]));
    params.back().is_null_ptr = &nulls[i];
  }
  nulls[5] = true;  // column 6: bit 0 of the second bitmap byte in a row
  nulls[8] = true;  // parameter 9: bit 0 of the second bitmap byte in the execute
  ASSERT_EQ(korvo_stmt_bind_param(insert.get(), params.data()), 0);
  ASSERT_EQ(korvo_stmt_execute(insert.get()), 0) << korvo_stmt_error(insert.get());
  // The log shows the statement as the server understood it, which checks the parameter bitmap by
  // itself. A round trip alone would miss an error made alike in both directions.
  const auto log = server->query_log();
  bool logged = false;
  for (const auto &entry : log)
    logged =
        logged || entry.argument == "INSERT INTO nine VALUES (1, 2, 3, 4, 5, NULL, 7, 8, NULL)";
  EXPECT_TRUE(logged);

  owned_stmt select = prepare(h.get(), "SELECT * FROM nine");
  ASSERT_TRUE(select);
  ASSERT_EQ(korvo_stmt_execute(select.get()), 0);
  std::int32_t got[9] = {};
  bool got_null[9] = {};
  std::vector<bind_slot> results;
  for (int i = 0; i < 9; ++i) {
    results.push_back(bind(type_long, &got[i]));
    results.back().is_null_ptr = &got_null[i];
  }
  ASSERT_EQ(korvo_stmt_bind_result(select.get(), results.data()), 0);
  ASSERT_EQ(korvo_stmt_fetch(select.get()), 0) << korvo_stmt_error(select.get());
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(got_null[i], i == 5 || i == 8) << "column " << i + 1;
    // For a NULL column only the indicator counts, so the content of its buffer is not examined.
    if (!got_null[i]) {
      EXPECT_EQ(got[i], i + 1) << "column " << i + 1;
    }
  }
}

// One row of conv, fetched once; then each case re-delivers one column into its own buffer.
class Conversion : public ::testing::Test {
 protected:
  // Executes without fetching, because some tests have to bind results or call
  // korvo_stmt_fetch_column before the first row is read. If an assertion here fails, the test
  // body doesn't run.
  void SetUp() override {
    server_ = start();
    ASSERT_TRUE(server_->ok()) << server_->error();
    h_ = connect(*server_, true);
    ASSERT_TRUE(h_);
    const std::string big(300, 'b');
    const std::string insert = "INSERT INTO conv VALUES (1, '" + big +
                               "', '300', '-5', -5, 2.75, '2012-12-13 09:57:00', '10:11:12',"
                               " '2012-12-13 10:11:12X', 200)";
    ASSERT_EQ(korvo_query(h_.get(), insert.c_str()), 0) << korvo_error(h_.get());
    stmt_ = prepare(h_.get(), "SELECT * FROM conv");
    ASSERT_TRUE(stmt_);
    ASSERT_EQ(korvo_stmt_execute(stmt_.get()), 0) << korvo_stmt_error(stmt_.get());
  }

  // The order matters: members are destroyed from last to first, so the statement goes before its
  // connection, and the connection before the server.
  std::unique_ptr<ko_test::test_server> server_;
  owned_handle h_;
  owned_stmt stmt_;
};

// Zero-based positions of conv's columns, in the order of its CREATE TABLE. They index both the
// array of result slots and korvo_stmt_fetch_column, and 10 is therefore the first invalid column
// number.
enum column_index : unsigned {
  c_id,
  c_big,
  c_s300,
  c_neg,
  c_i,
  c_dbl,
  c_dtm,
  c_tm,
  c_txtdate,
  c_u
};

// The return value covers the whole row, so the big column has to be the only one that can be cut.
// id, i and u go into 64-bit integers, which hold 1, -5 and 200 without loss, and the remaining
// columns are bound as type_null.
TEST_F(Conversion, LongStringIntoShortBufferReportsTruncation) {
  char small[100];
  std::uint64_t length = 0;
  bool cut = false;
  std::vector<bind_slot> results(10);
  std::vector<std::int64_t> scratch(10);
  for (unsigned i = 0; i < 10; ++i) results[i] = bind(type_longlong, &scratch[i]);
  results[c_big] = bind(type_var_string, small, sizeof small);
  results[c_big].length_ptr = &length;
  results[c_big].error_ptr = &cut;
  char guard = 'G';
  for (unsigned i : {c_s300, c_neg, c_txtdate}) results[i] = bind(type_null, &guard);
  results[c_dtm] = bind(type_null, &guard);
  results[c_tm] = bind(type_null, &guard);
  results[c_dbl] = bind(type_null, &guard);
  ASSERT_EQ(korvo_stmt_bind_result(stmt_.get(), results.data()), 0)
      << korvo_stmt_error(stmt_.get());
  EXPECT_EQ(korvo_stmt_fetch(stmt_.get()), stmt_data_truncated);
  // The length is that of the whole value, not of the 100 bytes copied, so a caller can tell how
  // large a buffer it needs.
  EXPECT_EQ(length, 300u);
  EXPECT_TRUE(cut);
  EXPECT_EQ(std::string(small, sizeof small), std::string(100, 'b'));  // no terminator fits
}

// The row is fetched once with no results bound, and each case then converts a column of that same
// row again. korvo_stmt_fetch_column returns 0 even when the value was cut, and the cut is seen
// only in the slot's error_value.
TEST_F(Conversion, MatrixOfColumnsAndBufferTypes) {
  ASSERT_EQ(korvo_stmt_fetch(stmt_.get()), 0) << korvo_stmt_error(stmt_.get());
  struct case_row {
    unsigned column;
    korvo_field_type buffer_type;
    bool is_unsigned;
    std::uint64_t buffer_length;
    const char *expected;  // the buffer's value as text (see below)
    bool indicator;
    const char *why;
  };
  // Integers that don't fit keep their low bytes: 300 is 0x12C, so one byte holds 0x2C or 44; -5
  // becomes 251 in an unsigned byte and 2^64 - 5 in unsigned 64 bits; 200 - 256 gives -56. The
  // indicator is set even if the bits are kept, when the sign is read differently. The text 300 as
  // a time is read from the right as HHMMSS, so it means 3 minutes.
  const case_row cases[] = {
      {c_s300, type_tiny, false, 0, "44", true, "text 300 into one signed byte"},
      {c_neg, type_tiny, true, 0, "251", true, "text -5 into an unsigned byte"},
      {c_neg, type_tiny, false, 0, "-5", false, "text -5 into a signed byte"},
      {c_s300, type_short, false, 0, "300", false, "text 300 into two bytes"},
      {c_s300, type_double, false, 0, "300", false, "text to double"},
      {c_i, type_tiny, true, 0, "251", true, "int -5 into an unsigned byte"},
      {c_i, type_longlong, true, 0, "18446744073709551611", true, "int -5 into unsigned 64"},
      {c_i, type_var_string, false, 16, "-5", false, "int to text"},
      {c_i, type_double, false, 0, "-5", false, "int to double"},
      {c_u, type_tiny, false, 0, "-56", true, "unsigned 200 into a signed byte"},
      {c_u, type_short, false, 0, "200", false, "unsigned 200 into two bytes"},
      {c_dbl, type_long, false, 0, "2", false, "2.75 cut toward zero is what is stored"},
      {c_dbl, type_float, false, 0, "2.75", false, "2.75 is exact as a float"},
      {c_dbl, type_var_string, false, 16, "2.75", false, "double to text"},
      {c_dtm, type_var_string, false, 32, "2012-12-13 09:57:00", false, "datetime to text"},
      {c_dtm, type_longlong, false, 0, "20121213095700", false, "datetime to its number"},
      {c_dtm, type_double, false, 0, "20121213095700", false, "datetime to double"},
      {c_dtm, type_date, false, 0, "2012-12-13 09:57:00", true, "datetime into a date"},
      {c_dtm, type_year, false, 0, "2012", true, "datetime into a year"},
      {c_tm, type_var_string, false, 32, "10:11:12", false, "time to text"},
      {c_tm, type_long, false, 0, "101112", false, "time to its number"},
      {c_txtdate, type_date, false, 0, "2012-12-13 10:11:12", true, "cut datetime into a date"},
      {c_txtdate, type_datetime, false, 0, "2012-12-13 10:11:12", false, "into a datetime"},
      {c_s300, type_time, false, 0, "00:03:00", false, "text 300 as a time"},
      {c_s300, type_var_string, false, 2, "30", true, "text cut to its buffer"},
      {c_big, type_blob, false, 10, "bbbbbbbbbb", true, "bytes cut to their buffer"},
  };
  for (const case_row &c : cases) {
    union {
      std::int64_t i64;
      double d;
      float f;
      time_value t;
      char text[64];
    } buffer;
    // Clears the bytes that a narrow conversion leaves alone, so nothing in the buffer is
    // undefined when it is read below.
    std::memset(&buffer, 0, sizeof buffer);
    bind_slot b = bind(c.buffer_type, &buffer, c.buffer_length);
    b.is_unsigned = c.is_unsigned;
    std::uint64_t length = 0;
    b.length_ptr = &length;
    ASSERT_EQ(korvo_stmt_fetch_column(stmt_.get(), &b, c.column, 0), 0)
        << c.why << ": " << korvo_stmt_error(stmt_.get());
    std::string shown;
    char text[64];
    switch (c.buffer_type) {
      case type_tiny:
        // Only the low byte is looked at, which on a little-endian machine is the one the
        // conversion wrote. The cast chooses how its top bit is read: 0xFB shows as 251 or as -5.
        shown = c.is_unsigned ? std::to_string(static_cast<std::uint8_t>(buffer.i64))
                              : std::to_string(static_cast<std::int8_t>(buffer.i64));
        break;
      case type_short:
      case type_year:
        shown = std::to_string(static_cast<std::int16_t>(buffer.i64));
        break;
      case type_long:
        shown = std::to_string(static_cast<std::int32_t>(buffer.i64));
        break;
      case type_longlong:
        shown = c.is_unsigned ? std::to_string(static_cast<std::uint64_t>(buffer.i64))
                              : std::to_string(buffer.i64);
        break;
      case type_double:
        // Fifteen digits are enough to print the 14-digit number 20121213095700 in full and
        // without an exponent.
        std::snprintf(text, sizeof text, "%.15g", buffer.d);
        shown = text;
        break;
      case type_float:
        std::snprintf(text, sizeof text, "%.6g", static_cast<double>(buffer.f));
        shown = text;
        break;
      case type_date:
      case type_datetime:
      case type_time: {
        char t[time_text_buffer_size];
        // The text follows the time_value's content and not the buffer type. That is why a
        // datetime put into a type_date buffer is expected with its time of day still there,
        // together with the indicator.
        ko_TIME_to_str(&buffer.t, t);
        shown = t;
        break;
      }
      default:
        // length is the full size of the value and may exceed the buffer: text 300 in a 2-byte
        // buffer gives length 3, so only min(2, 3) = 2 bytes may be read.
        shown = std::string(buffer.text, std::min<std::uint64_t>(c.buffer_length, length));
        break;
    }
    EXPECT_EQ(shown, c.expected) << c.why;
    EXPECT_EQ(b.error_value, c.indicator) << c.why;
  }
}

TEST_F(Conversion, FetchColumnOffsets) {
  // No row has been fetched yet, so there is no value to convert, and the call must fail before it
  // looks at the empty buffer.
  bind_slot early = bind(type_var_string, nullptr, 0);
  EXPECT_EQ(korvo_stmt_fetch_column(stmt_.get(), &early, c_big, 0), 1);
  EXPECT_EQ(korvo_stmt_errno(stmt_.get()), static_cast<unsigned>(client_err_no_data));
  ASSERT_EQ(korvo_stmt_fetch(stmt_.get()), 0) << korvo_stmt_error(stmt_.get());
  char piece[8] = {};
  std::uint64_t length = 0;
  bind_slot b = bind(type_var_string, piece, sizeof piece);
  b.length_ptr = &length;
  // Offset 1 skips the first byte of 300. The length stays 3, the size of the whole value, and
  // doesn't shrink by the offset.
  ASSERT_EQ(korvo_stmt_fetch_column(stmt_.get(), &b, c_s300, 1), 0);
  EXPECT_STREQ(piece, "00");
  EXPECT_EQ(length, 3u);
  ASSERT_EQ(korvo_stmt_fetch_column(stmt_.get(), &b, c_s300, 3), 0);  // just past the end
  // An offset equal to the length is allowed and yields an empty string. The buffer still held
  // "00" from the call before, so a terminator must have been written.
  EXPECT_STREQ(piece, "");
  // Past the value: refused instead of copying from before or after it.
  EXPECT_EQ(korvo_stmt_fetch_column(stmt_.get(), &b, c_s300, 4), 1);
  // The largest possible offset: adding anything to it wraps round to a small number, so a bounds
  // check built on such a sum would let it through.
  EXPECT_EQ(korvo_stmt_fetch_column(stmt_.get(), &b, c_s300, ~0UL), 1);
  EXPECT_EQ(korvo_stmt_fetch_column(stmt_.get(), &b, 10, 0), 1);
  EXPECT_EQ(korvo_stmt_errno(stmt_.get()), static_cast<unsigned>(client_err_invalid_param_no));
}

// Reads the same five rows with batches smaller than, and larger than, the result, then checks in
// the server's log how many round trips that took.
TEST(StmtCursor, FetchCountsOneTwoAndAll) {
  auto server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  owned_handle h = connect(*server);
  ASSERT_TRUE(h);
  for (unsigned long prefetch : {1UL, 2UL, 100UL}) {
    owned_stmt s = prepare(h.get(), "SELECT n FROM five");
    ASSERT_TRUE(s);
    const unsigned long cursor = cursor_type_read_only;
    ASSERT_EQ(korvo_stmt_attr_set(s.get(), stmt_attr_cursor_type, &cursor), 0);
    ASSERT_EQ(korvo_stmt_attr_set(s.get(), stmt_attr_prefetch_rows, &prefetch), 0);
    ASSERT_EQ(korvo_stmt_execute(s.get()), 0) << korvo_stmt_error(s.get());
    // Shows that the server really opened a cursor. Without one the rows would be on their way
    // already, and the query below would be refused.
    EXPECT_NE(s->server_status & status_cursor_exists, 0u);
    // The connection is free while the cursor stays open on the server.
    ASSERT_EQ(korvo_query(h.get(), "SELECT 1"), 0) << korvo_error(h.get());
    korvo_free_result(korvo_store_result(h.get()));
    std::int32_t n = 0;
    bind_slot b = bind(type_long, &n);
    ASSERT_EQ(korvo_stmt_bind_result(s.get(), &b), 0);
    std::vector<int> got;
    int rc = 0;
    while ((rc = korvo_stmt_fetch(s.get())) == 0) got.push_back(n);
    EXPECT_EQ(rc, stmt_no_data) << korvo_stmt_error(s.get());
    EXPECT_EQ(got, (std::vector<int>{1, 2, 3, 4, 5})) << "prefetch " << prefetch;
  }
  // Taken before the second half of the test, whose own cursor would add to the counts. The
  // argument of a Fetch ends in its row count, and the leading space keeps a count such as 21 from
  // matching.
  unsigned fetches_of_one = 0, fetches_of_two = 0;
  for (const auto &entry : server->query_log()) {
    if (entry.command != "Fetch") continue;
    if (entry.argument.ends_with(" 1")) ++fetches_of_one;
    if (entry.argument.ends_with(" 2")) ++fetches_of_two;
  }
  EXPECT_EQ(fetches_of_one, 5u);  // the fifth row comes with the last-row flag
  // Five rows in batches of two take 2 + 2 + 1, so three requests.
  EXPECT_EQ(fetches_of_two, 3u);

  // A cursor read to its end through korvo_stmt_store_result, then walked by seeks.
  owned_stmt s = prepare(h.get(), "SELECT n FROM five");
  const unsigned long cursor = cursor_type_read_only;
  ASSERT_EQ(korvo_stmt_attr_set(s.get(), stmt_attr_cursor_type, &cursor), 0);
  ASSERT_EQ(korvo_stmt_execute(s.get()), 0);
  ASSERT_EQ(korvo_stmt_store_result(s.get()), 0) << korvo_stmt_error(s.get());
  EXPECT_EQ(korvo_stmt_num_rows(s.get()), 5u);
  std::int32_t n = 0;
  bind_slot b = bind(type_long, &n);
  ASSERT_EQ(korvo_stmt_bind_result(s.get(), &b), 0);
  // Rows are counted from 0, so row 3 holds the value 4.
  korvo_stmt_data_seek(s.get(), 3);
  ASSERT_EQ(korvo_stmt_fetch(s.get()), 0);
  EXPECT_EQ(n, 4);
  // The position told is that of the next row to be fetched, here the one with the value 5, and
  // not that of the row just read.
  row_node *at = korvo_stmt_row_tell(s.get());
  ASSERT_EQ(korvo_stmt_fetch(s.get()), 0);
  EXPECT_EQ(n, 5);
  EXPECT_EQ(korvo_stmt_fetch(s.get()), stmt_no_data);
  korvo_stmt_row_seek(s.get(), at);
  // The later of the two seeks decides where reading goes on, so the next fetch gives the first
  // row. Seeking also works after the end of the rows was reported.
  korvo_stmt_data_seek(s.get(), 0);
  ASSERT_EQ(korvo_stmt_fetch(s.get()), 0);
  EXPECT_EQ(n, 1);
}

// The two refused calls must leave the statement usable, because the same one then sends its
// pieces and executes.
TEST(StmtLongData, PiecesAndRefusals) {
  auto server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  owned_handle h = connect(*server);
  ASSERT_TRUE(h);
  owned_stmt insert = prepare(h.get(), "INSERT INTO docs VALUES (?, ?)");
  ASSERT_TRUE(insert);
  std::int32_t id = 1;
  // The blob has no buffer of its own, since its value arrives through korvo_stmt_send_long_data.
  // Its type still has to be bound first, because the call below decides by the bound type whether
  // pieces are allowed.
  std::vector<bind_slot> params = {bind(type_long, &id), bind(type_blob, nullptr)};
  ASSERT_EQ(korvo_stmt_bind_param(insert.get(), params.data()), 0);
  EXPECT_EQ(korvo_stmt_send_long_data(insert.get(), 0, "x", 1), 1);
  EXPECT_EQ(korvo_stmt_errno(insert.get()), static_cast<unsigned>(client_err_invalid_buffer_use));
  EXPECT_STREQ(korvo_stmt_error(insert.get()),
               "Can't send long data for non-string/non-binary data types (parameter: 0)");
  // Parameters are counted from 0 here, so with two of them 2 is the first number out of range.
  EXPECT_EQ(korvo_stmt_send_long_data(insert.get(), 2, "x", 1), 1);
  EXPECT_EQ(korvo_stmt_errno(insert.get()), static_cast<unsigned>(client_err_invalid_param_no));
  // The pieces are joined in the order sent. The empty one is accepted and adds nothing, and the
  // quote needs no escaping because the data is not part of the SQL text.
  for (const char *piece : {"first,", "", "second,", "it's third"})
    ASSERT_EQ(korvo_stmt_send_long_data(insert.get(), 1, piece, std::strlen(piece)), 0)
        << korvo_stmt_error(insert.get());
  ASSERT_EQ(korvo_stmt_execute(insert.get()), 0) << korvo_stmt_error(insert.get());
  EXPECT_EQ(first_value(h.get(), "SELECT body FROM docs WHERE id = 1"), "first,second,it's third");
}

// The bound buffers and the metadata rest on the column count seen at prepare time. When the
// execute's reply describes two columns where one was prepared, the library has to report it
// instead of decoding rows by the old layout.
TEST(StmtMetadata, ColumnAddedBetweenExecutesGives2057) {
  auto server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  owned_handle h = connect(*server);
  ASSERT_TRUE(h);
  owned_stmt s = prepare(h.get(), "SELECT * FROM five");
  ASSERT_TRUE(s);
  // The metadata is a result of its own that the caller must free. It is available before any
  // execute, as the prepare already described the columns.
  korvo_result *meta = korvo_stmt_result_metadata(s.get());
  ASSERT_NE(meta, nullptr);
  EXPECT_EQ(korvo_num_fields(meta), 1u);
  EXPECT_STREQ(korvo_fetch_field_direct(meta, 0)->col_name, "n");
  korvo_free_result(meta);
  EXPECT_EQ(korvo_stmt_param_metadata(s.get()), nullptr);
  ASSERT_EQ(korvo_stmt_execute(s.get()), 0);
  // Taking the rows into memory frees the connection, which the ALTER TABLE below needs.
  ASSERT_EQ(korvo_stmt_store_result(s.get()), 0);
  ASSERT_EQ(korvo_query(h.get(), "ALTER TABLE five ADD COLUMN extra int DEFAULT 9"), 0)
      << korvo_error(h.get());
  EXPECT_EQ(korvo_stmt_execute(s.get()), 1);
  EXPECT_EQ(korvo_stmt_errno(s.get()), static_cast<unsigned>(client_err_new_stmt_metadata));
  // After a reset the connection is in step again.
  EXPECT_EQ(korvo_stmt_reset(s.get()), 0) << korvo_stmt_error(s.get());
  EXPECT_EQ(first_value(h.get(), "SELECT extra FROM five"), "9");
}

// Goes through calls made in the wrong state or with unusable arguments, checking that each
// reports its own error code. It then shows when unread rows block the connection.
TEST(StmtState, ErrorsOfTheStateMachine) {
  auto server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  owned_handle h = connect(*server);
  ASSERT_TRUE(h);
  // Initialised but never prepared. The null arrays passed below do no harm because the state is
  // checked before the slots are read.
  owned_stmt fresh(korvo_stmt_init(h.get()));
  EXPECT_EQ(korvo_stmt_bind_param(fresh.get(), nullptr), 1);
  EXPECT_EQ(korvo_stmt_errno(fresh.get()), static_cast<unsigned>(client_err_no_prepare_stmt));
  EXPECT_EQ(korvo_stmt_bind_result(fresh.get(), nullptr), 1);
  EXPECT_EQ(korvo_stmt_errno(fresh.get()), static_cast<unsigned>(client_err_no_prepare_stmt));
  EXPECT_EQ(korvo_stmt_fetch(fresh.get()), 1);
  EXPECT_EQ(korvo_stmt_errno(fresh.get()), static_cast<unsigned>(client_err_no_result_set));
  EXPECT_STREQ(korvo_stmt_sqlstate(fresh.get()), "HY000");

  owned_stmt insert = prepare(h.get(), "INSERT INTO five VALUES (?)");
  EXPECT_EQ(korvo_stmt_execute(insert.get()), 1);
  EXPECT_EQ(korvo_stmt_errno(insert.get()), static_cast<unsigned>(client_err_params_not_bound));
  // An INSERT has no result columns, so there is nothing to bind even though the statement is
  // prepared.
  EXPECT_EQ(korvo_stmt_bind_result(insert.get(), nullptr), 1);
  EXPECT_EQ(korvo_stmt_errno(insert.get()), static_cast<unsigned>(client_err_no_stmt_metadata));
  std::int32_t v = 0;
  bind_slot bad = bind(static_cast<korvo_field_type>(17), &v);
  EXPECT_EQ(korvo_stmt_bind_param(insert.get(), &bad), 1);
  // This message counts parameters from 1, whereas the long-data message counts them from 0. The
  // two spaces before the parenthesis are part of the text.
  EXPECT_STREQ(korvo_stmt_error(insert.get()), "Using unsupported buffer type: 17  (parameter: 1)");

  const unsigned long keyset = 2;
  EXPECT_EQ(korvo_stmt_attr_set(insert.get(), stmt_attr_cursor_type, &keyset), 1);
  EXPECT_EQ(korvo_stmt_errno(insert.get()), static_cast<unsigned>(client_err_not_implemented));
  EXPECT_EQ(korvo_stmt_attr_set(insert.get(), stmt_attr_prefetch_rows, nullptr), 1);
  const unsigned long none = 0;
  EXPECT_EQ(korvo_stmt_attr_set(insert.get(), stmt_attr_prefetch_rows, &none), 1);
  unsigned long prefetch = 0;
  // The refused settings, null and zero, must not have altered the value, so the default of one
  // row per fetch is still there.
  ASSERT_EQ(korvo_stmt_attr_get(insert.get(), stmt_attr_prefetch_rows, &prefetch), 0);
  EXPECT_EQ(prefetch, 1u);

  // Streamed rows hold the connection until they are read or given up.
  owned_stmt select = prepare(h.get(), "SELECT n FROM five");
  ASSERT_EQ(korvo_stmt_execute(select.get()), 0);
  EXPECT_NE(korvo_query(h.get(), "SELECT 1"), 0);
  EXPECT_EQ(korvo_errno(h.get()), static_cast<unsigned>(client_err_commands_out_of_sync));
  ASSERT_EQ(korvo_stmt_fetch(select.get()), 0);
  EXPECT_EQ(korvo_stmt_free_result(select.get()), 0);
  EXPECT_EQ(korvo_stmt_fetch(select.get()), 1);
  EXPECT_EQ(korvo_stmt_errno(select.get()), static_cast<unsigned>(client_err_no_result_set));
  ASSERT_EQ(korvo_query(h.get(), "SELECT 1"), 0) << korvo_error(h.get());
  korvo_free_result(korvo_store_result(h.get()));

  // A text result taking the connection cancels the statement's stream.
  ASSERT_EQ(korvo_stmt_execute(select.get()), 0);
  ASSERT_EQ(korvo_stmt_fetch(select.get()), 0);
  // Four of the five rows are still unread. The reset gives them up, so the query that follows is
  // accepted and doesn't fail as out of sync.
  ASSERT_EQ(korvo_stmt_reset(select.get()), 0);
  ASSERT_EQ(korvo_query(h.get(), "SELECT 2"), 0) << korvo_error(h.get());
  korvo_free_result(korvo_store_result(h.get()));
}

// Both statements share one connection, and only one of them can have rows waiting on it. When the
// other one clears the connection, the first must be told, or it would read the reply to a later
// command as its rows.
TEST(StmtState, AnotherStatementGivingUpTheStreamCancelsIt) {
  auto server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  owned_handle h = connect(*server);
  ASSERT_TRUE(h);
  owned_stmt first = prepare(h.get(), "SELECT n FROM five");
  owned_stmt second = prepare(h.get(), "SELECT w FROM pairs");
  ASSERT_EQ(korvo_stmt_execute(first.get()), 0);
  std::int32_t n = 0;
  bind_slot b = bind(type_long, &n);
  ASSERT_EQ(korvo_stmt_bind_result(first.get(), &b), 0);
  ASSERT_EQ(korvo_stmt_fetch(first.get()), 0);
  EXPECT_EQ(n, 1);
  // Freeing the other statement's result drains the rows on the connection.
  EXPECT_EQ(korvo_stmt_free_result(second.get()), 0);
  EXPECT_EQ(korvo_stmt_fetch(first.get()), 1);
  // A separate code from stmt_no_data, so that a caller doesn't take the one row it got for the
  // complete result.
  EXPECT_EQ(korvo_stmt_errno(first.get()), static_cast<unsigned>(client_err_fetch_canceled));
  ASSERT_EQ(korvo_query(h.get(), "SELECT 1"), 0) << korvo_error(h.get());
  korvo_free_result(korvo_store_result(h.get()));
}

TEST(StmtDetach, CloseAndChangeUserDetachStatements) {
  auto server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  owned_handle h = connect(*server);
  ASSERT_TRUE(h);
  owned_stmt prepared = prepare(h.get(), "SELECT n FROM five");
  ASSERT_EQ(korvo_change_user(h.get(), "root", "secret", "db1"), 0) << korvo_error(h.get());
  // A detached statement is still a valid object that belongs to its holder: its error can be read
  // and it must still be closed, but it can no longer reach the server.
  EXPECT_EQ(prepared->owner, nullptr);
  EXPECT_STREQ(korvo_stmt_error(prepared.get()),
               "Statement closed indirectly because of a preceeding korvo_change_user() call");
  EXPECT_EQ(korvo_stmt_execute(prepared.get()), 1);

  owned_stmt again = prepare(h.get(), "SELECT n FROM five");
  // Never prepared, so the server knows nothing of it. That is the difference between the two
  // error codes expected after the close.
  owned_stmt only_init(korvo_stmt_init(h.get()));
  // The owner has to let go of the handle, as it would otherwise close it a second time at the end
  // of the test. The statements outlive their connection from here on.
  korvo_handle *raw = h.release();
  korvo_close(raw);
  EXPECT_EQ(again->owner, nullptr);
  EXPECT_EQ(korvo_stmt_errno(again.get()), static_cast<unsigned>(client_err_server_lost));
  EXPECT_EQ(only_init->owner, nullptr);
  EXPECT_EQ(korvo_stmt_errno(only_init.get()), static_cast<unsigned>(client_err_stmt_closed));
  EXPECT_EQ(korvo_stmt_prepare(only_init.get(), "SELECT 1", 8), 1);
}

// A prepared statement belongs to the server session that prepared it. After a reconnect the old
// statement id means nothing in the new session, so the library must fail the execute and not send
// that id.
TEST(StmtDetach, ReconnectDoesNotRevivePreparedStatements) {
  auto server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  owned_handle h = connect(*server);
  ASSERT_TRUE(h);
  const bool on = true;
  ASSERT_EQ(korvo_options(h.get(), option_reconnect, &on), 0);
  owned_stmt s = prepare(h.get(), "SELECT n FROM five");
  ASSERT_EQ(korvo_stmt_execute(s.get()), 0);
  // The rows must be off the connection before another command, here the kill, can be sent.
  ASSERT_EQ(korvo_stmt_store_result(s.get()), 0);
  // The server ends the session; the statement learns it on its next command.
  ASSERT_EQ(korvo_kill(h.get(), korvo_thread_id(h.get())), 0) << korvo_error(h.get());
  EXPECT_EQ(korvo_stmt_execute(s.get()), 1);
  EXPECT_EQ(s->owner, nullptr);
  // The connection comes back for text queries, the statement stays detached.
  ASSERT_EQ(korvo_query(h.get(), "SELECT 1"), 0) << korvo_error(h.get());
  korvo_free_result(korvo_store_result(h.get()));
  EXPECT_EQ(korvo_stmt_execute(s.get()), 1);
  EXPECT_EQ(korvo_stmt_errno(s.get()), static_cast<unsigned>(client_err_server_lost));
  // The log holds a single Prepare, which shows that the statement was not quietly prepared again
  // when the connection came back.
  unsigned prepares = 0;
  for (const auto &entry : server->query_log()) prepares += entry.command == "Prepare";
  EXPECT_EQ(prepares, 1u);
}

TEST(StmtDetach, DetachedStatementLeavesNoPointerInTheHandle) {
  auto server = start();
  ASSERT_TRUE(server->ok()) << server->error();
  owned_handle h = connect(*server);
  ASSERT_TRUE(h);
  owned_stmt streaming = prepare(h.get(), "SELECT n FROM five");
  ASSERT_EQ(korvo_stmt_execute(streaming.get()), 0);
  // While rows are streaming, the handle points at a flag inside the statement object. Once the
  // statement is freed that address would be invalid, and clearing the connection would write
  // through it.
  ASSERT_EQ(h->unbuffered_owner_flag, &streaming->stream_cancelled);
  // Refused while the rows wait, but the statements are detached all the same: the handle must
  // forget the statement, which the caller may now free.
  EXPECT_NE(korvo_change_user(h.get(), "root", "secret", "db1"), 0);
  EXPECT_EQ(streaming->owner, nullptr);
  EXPECT_EQ(h->unbuffered_owner_flag, nullptr);
}

// Faults in the prepare's reply must fail the prepare itself. Faults in rows can only show once
// rows are read, so there prepare and execute have to succeed and the error comes later, from the
// store or from a fetch.
TEST(StmtFaults, MalformedRepliesGive2027) {
  struct case_row {
    const char *fault;
    bool at_prepare;
    const char *why;
  };
  const case_row cases[] = {
      {"bad-row-length:match=FROM five", true, "a prepare header cut short"},
      {"wrong-count:match=FROM five", true, "more columns announced than described"},
      {"bad-field:match=FROM five,fields=0", true, "a malformed column descriptor"},
      {"bad-row-length:match=FROM pairs,rows=1", false, "a value length past the row's end"},
      {"wrong-count:match=FROM pairs,rows=2", false, "a row without its null bitmap"},
      {"bad-field:match=FROM pairs,rows=0", false, "the last value one byte short"},
      {"stmt-row-marker:match=FROM pairs,rows=1", false, "a row not starting with 0"},
  };
  for (const case_row &c : cases) {
    auto server = start({"--fault", c.fault});
    ASSERT_TRUE(server->ok()) << server->error();
    owned_handle h = connect(*server);
    ASSERT_TRUE(h);
    for (bool store : {false, true}) {
      stmt_handle *raw = korvo_stmt_init(h.get());
      owned_stmt s(raw);
      // The added condition keeps all three rows of pairs, so both rounds read the same data
      // although their SQL text differs.
      const std::string sql =
          std::string(c.at_prepare ? "SELECT n FROM five" : "SELECT n, w FROM pairs") +
          (store ? " WHERE n > 0" : "");
      int rc = korvo_stmt_prepare(s.get(), sql.data(), sql.size());
      if (c.at_prepare) {
        if (store) continue;  // the fault fired once; the second round has nothing to show
        EXPECT_EQ(rc, 1) << c.why;
        EXPECT_EQ(korvo_stmt_errno(s.get()), static_cast<unsigned>(client_err_malformed_packet))
            << c.why;
        continue;
      }
      ASSERT_EQ(rc, 0) << c.why << ": " << korvo_stmt_error(s.get());
      ASSERT_EQ(korvo_stmt_execute(s.get()), 0) << c.why;
      std::int32_t n = 0;
      char w[16];
      bind_slot b[2] = {bind(type_long, &n), bind(type_string, w, sizeof w)};
      ASSERT_EQ(korvo_stmt_bind_result(s.get(), b), 0);
      if (store) {
        const bool on = true;
        // With this attribute set, storing the rows also works out the longest value of each
        // column, so the lengths inside the damaged row are looked at during the store as well.
        ASSERT_EQ(korvo_stmt_attr_set(s.get(), stmt_attr_update_max_length, &on), 0);
        rc = korvo_stmt_store_result(s.get());
        // The error may come from the store or from a later fetch, and either is accepted. rc
        // holds whichever stopped the reading, and a damaged row passed over unnoticed would leave
        // stmt_no_data there.
        if (rc == 0) {
          while ((rc = korvo_stmt_fetch(s.get())) == 0) {
          }
        }
      } else {
        while ((rc = korvo_stmt_fetch(s.get())) == 0) {
        }
      }
      EXPECT_EQ(rc, 1) << c.why << (store ? " (stored)" : " (streamed)");
      EXPECT_EQ(korvo_stmt_errno(s.get()), static_cast<unsigned>(client_err_malformed_packet))
          << c.why;
    }
    // The connection is still usable afterwards.
    EXPECT_EQ(korvo_query(h.get(), "SELECT 1"), 0) << c.why << ": " << korvo_error(h.get());
    korvo_free_result(korvo_store_result(h.get()));
  }
}

// A peer that prepares "SELECT v" as one column of the given type and answers its execute with
// one binary row whose value has the given length byte and as many bytes after it: only the
// length is wrong in the rows it is asked for, never the row's end.
peer::query_handler binary_time_row(unsigned type, unsigned length) {
  // type and length are captured by value because the handler runs on the peer's side after this
  // function has returned.
  return [type, length](peer::peer_connection &c, std::uint8_t command, const std::string &) {
    const peer::column_def column{.name = "v", .type = type, .width = 26, .charset = 63};
    if (command == 22) {  // prepare: id 1, one column, no parameters
      // A status byte of 0, the statement id in four bytes, the column count and the parameter
      // count in two bytes each, a filler byte and two bytes of warnings make 12. The length is
      // given explicitly because the text contains zero bytes.
      c.send(std::string("\x00\x01\x00\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12));
      c.send(c.descriptor(column));
      c.eof();
    } else if (command == 23) {  // execute
      c.header({column});
      // Day 1 of month 1 of year 2000 at 01:01:01 wherever a field falls, so that every valid
      // length decodes to a real date or time.
      std::string value(length, '\x01');
      if (type == type_time && length >= 1) {
        // The first byte of a time is its sign, where the filling value 1 would mean negative.
        value[0] = '\x00';  // not negative
      } else if (length >= 2) {
        // 0x07D0 is 2000. The year needs two bytes, so lengths 0 and 1 are left as they are, which
        // also avoids writing past the end of the string.
        value[0] = '\xD0';  // 2000, little-endian
        value[1] = '\x07';
      }
      // The row is a zero marker byte, one bitmap byte with no NULL in it, then the length and the
      // value. For a single column, 1 + 2 bits fit into one bitmap byte.
      c.send(std::string("\x00\x00", 2) + peer::lenenc_int(length) + value);
      c.eof();
    } else if (command != 25) {  // close has no reply
      c.ok();
    }
  };
}

// The lengths that are valid depend on the type: 7 is right for a datetime but not for a time, and
// 8 is the other way round. A decoder that accepted a wrong length would read parts that aren't
// there or leave bytes of the value unread.
TEST(StmtFaults, DateAndTimeValuesOfImpossibleLengthsGive2027) {
  struct case_row {
    unsigned type;
    unsigned length;
    bool valid;
  };
  std::vector<case_row> cases;
  // Every length next to a valid one, and the ones seen from hostile servers.
  for (unsigned type : {type_date, type_datetime, type_timestamp}) {
    for (unsigned length : {0u, 1u, 3u, 4u, 5u, 6u, 7u, 8u, 10u, 11u, 12u, 13u, 40u, 250u})
      cases.push_back({type, length, length == 0 || length == 4 || length == 7 || length == 11});
  }
  for (unsigned length : {0u, 1u, 3u, 7u, 8u, 9u, 11u, 12u, 13u, 60u})
    cases.push_back({type_time, length, length == 0 || length == 8 || length == 12});
  for (const case_row &c : cases) {
    const std::string what =
        "type " + std::to_string(c.type) + ", length " + std::to_string(c.length);
    // A new peer and connection for each case, so a malformed reply in one can't affect the next.
    peer::scripted_peer server({}, binary_time_row(c.type, c.length));
    owned_handle h = ko_test::connect_or_fail(server.port(), {.user = "tester", .password = ""});
    ASSERT_TRUE(h) << what;
    owned_stmt s = prepare(h.get(), "SELECT v");
    ASSERT_TRUE(s) << what;
    // The bad length sits in the row, so the execute must still succeed and the error belongs to
    // the fetch.
    ASSERT_EQ(korvo_stmt_execute(s.get()), 0) << what << ": " << korvo_stmt_error(s.get());
    time_value t{};
    bind_slot b[1] = {bind(static_cast<korvo_field_type>(c.type), &t)};
    ASSERT_EQ(korvo_stmt_bind_result(s.get(), b), 0) << what;
    const int rc = korvo_stmt_fetch(s.get());
    if (c.valid) {
      EXPECT_EQ(rc, 0) << what << ": " << korvo_stmt_error(s.get());
      // A length of 0 is the zero date, with no year to compare, and a time has no date at all.
      if (c.length >= 4 && c.type != type_time) {
        EXPECT_EQ(t.year, 2000u) << what;
        EXPECT_EQ(t.day, 1u) << what;
      }
    } else {
      EXPECT_EQ(rc, 1) << what << ": accepted as " << t.year << "-" << t.month << "-" << t.day
                       << " " << t.hour << ":" << t.minute << ":" << t.second;
      EXPECT_EQ(korvo_stmt_errno(s.get()), static_cast<unsigned>(client_err_malformed_packet))
          << what;
    }
  }
}

}  // namespace

// ---- Bounds of the binary row: the null bitmap's bytes and a floating value into one byte.

namespace {

// A table of 24 int columns whose row r holds NULL in column r and r * 100 + c in column c, and
// a table of doubles around the ends of a signed and an unsigned byte.
std::unique_ptr<ko_test::test_server> start_bounds_server() {
  // Row 2 becomes (201,NULL,203,...). Since the column number stays below 100, a value such as
  // 1507 names row 15 and column 7 exactly, and a value read from the wrong place can't pass as
  // the right one.
  std::string catalog = "CREATE DATABASE db1; USE db1; CREATE TABLE w (";
  for (int c = 1; c <= 24; ++c) catalog += (c > 1 ? ", c" : "c") + std::to_string(c) + " int";
  catalog += "); INSERT INTO w VALUES ";
  for (int r = 1; r <= 24; ++r) {
    catalog += r > 1 ? ",(" : "(";
    for (int c = 1; c <= 24; ++c)
      catalog += (c > 1 ? "," : "") + (c == r ? std::string("NULL") : std::to_string(r * 100 + c));
    catalog += ")";
  }
  catalog +=
      "; CREATE TABLE d (n int, v double);"
      " INSERT INTO d VALUES (1, 126), (2, 127), (3, 128), (4, -127), (5, -128), (6, -129),"
      " (7, 127.5), (8, -128.5), (9, 254), (10, 255), (11, 256), (12, 0), (13, -1);";
  ko_test::test_server_options o;
  o.catalog_texts.push_back(catalog);
  return std::make_unique<ko_test::test_server>(o);
}

}  // namespace

// The bitmap has two bits of offset, so 7, 15 and 23 columns put the last column's bit first in
// a new byte. Each width is read with NULL in every column in turn, the last one included,
// streamed and stored.
TEST(StmtResults, NullBitmapAroundEveryByteBoundary) {
  auto server = start_bounds_server();
  ASSERT_TRUE(server->ok()) << server->error();
  owned_handle h = connect(*server);
  ASSERT_TRUE(h);
  // Column c has bit c + 1, so column 7 is bit 8 and opens the second byte. With 6 columns the
  // bitmap takes one byte, with 7 two, with 15 three and with 23 four. A bitmap size that is one
  // byte off would shift all the values after it.
  for (int width : {6, 7, 8, 14, 15, 16, 22, 23, 24}) {
    for (bool store : {false, true}) {
      std::string sql = "SELECT c1";
      for (int c = 2; c <= width; ++c) sql += ", c" + std::to_string(c);
      sql += " FROM w";
      owned_stmt s = prepare(h.get(), sql);
      ASSERT_TRUE(s);
      ASSERT_EQ(korvo_stmt_execute(s.get()), 0) << korvo_stmt_error(s.get());
      std::int32_t got[24] = {};
      bool got_null[24] = {};
      std::vector<bind_slot> results;
      for (int c = 0; c < width; ++c) {
        results.push_back(bind(type_long, &got[c]));
        results.back().is_null_ptr = &got_null[c];
      }
      ASSERT_EQ(korvo_stmt_bind_result(s.get(), results.data()), 0);
      if (store) {
        ASSERT_EQ(korvo_stmt_store_result(s.get()), 0) << korvo_stmt_error(s.get());
      }
      // All 24 rows are read at every width. Where the row number exceeds the width, the NULL lies
      // in a column that wasn't selected, so no column may be reported as NULL.
      for (int r = 1; r <= 24; ++r) {
        ASSERT_EQ(korvo_stmt_fetch(s.get()), 0)
            << width << " columns, row " << r << ": " << korvo_stmt_error(s.get());
        for (int c = 1; c <= width; ++c) {
          EXPECT_EQ(got_null[c - 1], c == r) << width << " columns, row " << r << ", column " << c;
          if (c != r) {
            EXPECT_EQ(got[c - 1], r * 100 + c) << width << " columns, row " << r;
          }
        }
      }
      EXPECT_EQ(korvo_stmt_fetch(s.get()), stmt_no_data) << width;
    }
  }
}

// A double cut toward zero into one byte: values at the ends of the range are stored as they
// are (a fraction cut off is no truncation), one beyond saturates at the end with the flag.
TEST(StmtResults, DoubleIntoOneByteAtTheEndsOfItsRange) {
  auto server = start_bounds_server();
  ASSERT_TRUE(server->ok()) << server->error();
  owned_handle h = connect(*server, true);
  ASSERT_TRUE(h);
  // The pairs follow the rows of table d one by one, so a value added to one must be added to the
  // other at the same place. The final fetch expects no further row and so catches a table that is
  // longer.
  const struct {
    bool is_unsigned;
    int stored;
    bool flagged;
  } expected[][2] = {
      // signed byte, unsigned byte
      {{false, 126, false}, {true, 126, false}},  //  126
      {{false, 127, false}, {true, 127, false}},  //  127
      {{false, 127, true}, {true, 128, false}},   //  128
      {{false, -127, false}, {true, 0, true}},    // -127
      {{false, -128, false}, {true, 0, true}},    // -128
      {{false, -128, true}, {true, 0, true}},     // -129
      {{false, 127, false}, {true, 127, false}},  //  127.5: the fraction is cut, not flagged
      {{false, -128, false}, {true, 0, true}},    // -128.5
      {{false, 127, true}, {true, 254, false}},   //  254
      {{false, 127, true}, {true, 255, false}},   //  255
      {{false, 127, true}, {true, 255, true}},    //  256
      {{false, 0, false}, {true, 0, false}},      //  0
      {{false, -1, false}, {true, 0, true}},      // -1
  };
  owned_stmt s = prepare(h.get(), "SELECT n, v FROM d");
  ASSERT_TRUE(s);
  ASSERT_EQ(korvo_stmt_execute(s.get()), 0) << korvo_stmt_error(s.get());
  std::int32_t n = 0;
  double v = 0;
  // The value is bound as a double to have it exact for the messages. The conversions under test
  // are made afterwards from the same row, twice per row.
  bind_slot row[2] = {bind(type_long, &n), bind(type_double, &v)};
  ASSERT_EQ(korvo_stmt_bind_result(s.get(), row), 0);
  for (const auto &pair : expected) {
    ASSERT_EQ(korvo_stmt_fetch(s.get()), 0) << korvo_stmt_error(s.get());
    for (const auto &e : pair) {
      // Filled with a pattern so that a write beyond the first byte is noticed. On a little-endian
      // machine the byte written is the lowest one, and the seven above it are compared with the
      // pattern below.
      std::int64_t buffer = 0x5A5A5A5A5A5A5A5A;
      bind_slot b = bind(type_tiny, &buffer);
      b.is_unsigned = e.is_unsigned;
      ASSERT_EQ(korvo_stmt_fetch_column(s.get(), &b, 1, 0), 0) << korvo_stmt_error(s.get());
      const int stored = e.is_unsigned ? static_cast<std::uint8_t>(buffer & 0xFF)
                                       : static_cast<std::int8_t>(buffer & 0xFF);
      const char *kind = e.is_unsigned ? " into an unsigned byte" : " into a signed byte";
      EXPECT_EQ(stored, e.stored) << v << kind;
      EXPECT_EQ(b.error_value, e.flagged) << v << kind;
      EXPECT_EQ(buffer >> 8, 0x5A5A5A5A5A5A5A5A >> 8) << v << kind << ": one byte written";
    }
  }
  EXPECT_EQ(korvo_stmt_fetch(s.get()), stmt_no_data);
}
