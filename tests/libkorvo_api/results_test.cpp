// Commands, replies and result sets against a scripted peer: value lengths of every encoding
// class in stored and streamed results, descriptors of both protocol generations with the numeric
// flag rule, OK and error packets, errors and lost connections in the middle of rows, the
// out-of-sync rules, multiple results, malformed packets from a hostile server, local-infile, and
// the row and field cursors.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "kosys/memory.h"
#include "libkorvo/errmsg.h"
#include "tests/support/param_name.h"

using namespace api_test;
using peer::cell;
using peer::column_def;
using peer::peer_connection;

namespace {

// Byte i is (i * 131 + 7) % 256, so the data starts 7, 138, 13. As 131 is odd, each run of 256
// bytes holds every byte value once. The first zero byte is at index 211, so even the 250-byte
// value has a zero inside it and can't be checked with string functions.
std::string binary_pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) % 256);
  return s;
}

// Each value is one row of a one-column result; the lengths straddle the length-prefix classes
// (1 byte, 0xFC, 0xFD, 0xFE) and the 16 MiB physical-packet limit.
std::vector<cell> length_class_values() {
  return {cell{""},
          cell{"a"},
          std::nullopt,
          cell{binary_pattern(250)},
          cell{binary_pattern(251)},
          cell{binary_pattern(65535)},
          cell{binary_pattern(65536)},
          cell{binary_pattern(0xFFFFFF + 10)}};
}

// The parameter picks how the result is read: true takes rows off the connection one by one with
// korvo_use_result, false has korvo_store_result read them all first.
class ClientLengthClasses : public ::testing::TestWithParam<bool> {};

TEST_P(ClientLengthClasses, EveryValueComesBackByteExact) {
  const bool streamed = GetParam();
  std::vector<cell> values = length_class_values();
  peer::scripted_peer server({}, queries([&](peer_connection &c, const std::string &) {
                               std::vector<std::vector<cell>> rows;
                               for (const cell &v : values) rows.push_back({v});
                               c.result({{"v", 252, 16777215, 0, 63}}, rows);
                             }));
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "select v from t"), 0) << korvo_error(h.get());
  EXPECT_EQ(korvo_field_count(h.get()), 1u);
  owned_result r(streamed ? korvo_use_result(h.get()) : korvo_store_result(h.get()));
  ASSERT_TRUE(r) << korvo_error(h.get());
  EXPECT_EQ(korvo_fetch_lengths(r.get()), nullptr) << "no row fetched yet";
  for (std::size_t i = 0; i < values.size(); ++i) {
    korvo_row row = korvo_fetch_row(r.get());
    ASSERT_NE(row, nullptr) << "row " << i << ": " << korvo_error(h.get());
    std::uint64_t *lengths = korvo_fetch_lengths(r.get());
    ASSERT_NE(lengths, nullptr);
    if (!values[i]) {
      EXPECT_EQ(row[0], nullptr) << "SQL NULL is a null pointer";
      EXPECT_EQ(lengths[0], 0u);
      continue;
    }
    ASSERT_NE(row[0], nullptr) << "an empty string is not NULL (row " << i << ")";
    ASSERT_EQ(lengths[0], values[i]->size()) << "row " << i;
    EXPECT_EQ(std::memcmp(row[0], values[i]->data(), values[i]->size()), 0) << "row " << i;
    EXPECT_EQ(row[0][lengths[0]], '\0') << "values are zero-terminated";
  }
  EXPECT_EQ(korvo_fetch_row(r.get()), nullptr);
  EXPECT_EQ(korvo_errno(h.get()), 0u);
  EXPECT_EQ(korvo_num_rows(r.get()), values.size());
  EXPECT_TRUE(korvo_eof(r.get()));
  if (!streamed) {
    EXPECT_EQ(korvo_fetch_field_direct(r.get(), 0)->longest_value, 0xFFFFFFu + 10);
  }
}

INSTANTIATE_TEST_SUITE_P(StoredAndStreamed, ClientLengthClasses, ::testing::Values(false, true),
                         ko_test::stored_or_streamed);

TEST(ClientRows, NullsAndEmptyValuesSideBySide) {
  peer::scripted_peer server({}, queries([](peer_connection &c, const std::string &) {
                               c.result({{"a"}, {"b"}, {"c"}, {"d"}},
                                        {{cell{"abc"}, std::nullopt, cell{""}, cell{"de"}},
                                         {std::nullopt, std::nullopt, std::nullopt, cell{""}}});
                             }));
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  for (bool streamed : {false, true}) {
    ASSERT_EQ(korvo_query(h.get(), "q"), 0);
    owned_result r(streamed ? korvo_use_result(h.get()) : korvo_store_result(h.get()));
    ASSERT_TRUE(r);
    korvo_row row = korvo_fetch_row(r.get());
    ASSERT_NE(row, nullptr);
    std::uint64_t *l = korvo_fetch_lengths(r.get());
    EXPECT_EQ(value_of(row, 0, l), "abc");
    EXPECT_EQ(row[1], nullptr);
    EXPECT_EQ(l[1], 0u);
    ASSERT_NE(row[2], nullptr);
    EXPECT_EQ(l[2], 0u);
    EXPECT_EQ(value_of(row, 3, l), "de");
    row = korvo_fetch_row(r.get());
    ASSERT_NE(row, nullptr);
    l = korvo_fetch_lengths(r.get());
    EXPECT_EQ(row[0], nullptr);
    EXPECT_EQ(row[2], nullptr);
    ASSERT_NE(row[3], nullptr);
    EXPECT_EQ(l[3], 0u);
    EXPECT_EQ(korvo_fetch_row(r.get()), nullptr);
  }
}

// ---- descriptors

struct numeric_case {
  unsigned type;
  std::uint32_t width;
  bool numeric;
};

// Which columns the client itself marks numeric: by type code, and for timestamps by width.
const numeric_case numeric_cases[] = {
    {0, 10, true},    {1, 4, true},    {2, 6, true},    {3, 11, true},       {4, 12, true},
    {5, 22, true},    {6, 0, true},    {7, 19, false},  {7, 14, true},       {7, 8, true},
    {7, 12, false},   {8, 20, true},   {9, 9, true},    {10, 10, false},     {11, 10, false},
    {12, 19, false},  {13, 4, true},   {14, 10, false}, {15, 10, false},     {16, 1, false},
    {246, 10, false}, {247, 1, false}, {248, 5, false}, {252, 65535, false}, {253, 255, false},
    {254, 1, false},  {255, 0, false},
};

// The parameter is the set of capabilities the peer announces, which decides the generation of
// descriptors the client has to parse.
class ClientDescriptors : public ::testing::TestWithParam<std::uint32_t> {};

TEST_P(ClientDescriptors, NumericFlagByTypeAndWidth) {
  std::vector<column_def> columns;
  for (const numeric_case &n : numeric_cases)
    columns.push_back({"c" + std::to_string(columns.size()), n.type, n.width, 0x20, 8, 2});
  peer::scripted_peer server(
      {.caps = GetParam()},
      queries([&](peer_connection &c, const std::string &) { c.result(columns, {}); }));
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "q"), 0) << korvo_error(h.get());
  owned_result r(korvo_store_result(h.get()));
  ASSERT_TRUE(r);
  ASSERT_EQ(korvo_num_fields(r.get()), std::size(numeric_cases));
  EXPECT_EQ(korvo_num_rows(r.get()), 0u);
  EXPECT_EQ(korvo_fetch_row(r.get()), nullptr) << "an empty result ends at once";
  const bool v41 = (GetParam() & 0x200) != 0;
  for (std::size_t i = 0; i < std::size(numeric_cases); ++i) {
    const korvo_field *f = korvo_fetch_field_direct(r.get(), static_cast<unsigned>(i));
    const numeric_case &n = numeric_cases[i];
    SCOPED_TRACE("type " + std::to_string(n.type) + " width " + std::to_string(n.width));
    EXPECT_EQ(f->col_type, n.type);
    EXPECT_EQ(f->display_width, n.width);
    EXPECT_EQ((f->col_flags & colflag_numeric) != 0, n.numeric);
    EXPECT_EQ(f->col_flags & 0x7FFF, 0x20u) << "server flags are kept";
    EXPECT_EQ(f->decimal_digits, 2u);
    EXPECT_STREQ(f->col_name, columns[i].name.c_str());
    EXPECT_EQ(f->col_name_len, columns[i].name.size());
    EXPECT_STREQ(f->table_orig_name, "t");
    if (v41) {
      EXPECT_EQ(f->charset_number, 8u);
      EXPECT_STREQ(f->table_alias, "t_alias");
      EXPECT_STREQ(f->schema_name, "db1");
      EXPECT_STREQ(f->catalog_name, "def");
      EXPECT_STREQ(f->col_orig_name, (columns[i].name + "_orig").c_str());
    } else {
      EXPECT_EQ(f->charset_number, 0u);
      EXPECT_STREQ(f->table_alias, "t");
      EXPECT_STREQ(f->schema_name, "");
      EXPECT_STREQ(f->catalog_name, "");
      EXPECT_EQ(f->col_orig_name, nullptr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(BothProtocols, ClientDescriptors,
                         ::testing::Values(peer::caps_v41, peer::caps_old),
                         [](const auto &info) { return (info.param & 0x200) ? "v41" : "old"; });

// ---- OK and error packets

TEST(ClientReplies, OkPacketFieldsAndInfoText) {
  peer::scripted_peer server({}, queries([](peer_connection &c, const std::string &q) {
                               if (q == "insert")
                                 c.ok(3, 42, peer::status_autocommit, 1,
                                      "Records: 3  Duplicates: 0  Warnings: 1");
                               else
                                 c.ok(1, 0);
                             }));
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "insert"), 0);
  EXPECT_EQ(korvo_affected_rows(h.get()), 3u);
  EXPECT_EQ(korvo_insert_id(h.get()), 42u);
  EXPECT_EQ(korvo_warning_count(h.get()), 1u);
  ASSERT_NE(korvo_info(h.get()), nullptr);
  EXPECT_STREQ(korvo_info(h.get()), "Records: 3  Duplicates: 0  Warnings: 1");
  EXPECT_EQ(korvo_field_count(h.get()), 0u);
  EXPECT_EQ(korvo_store_result(h.get()), nullptr) << "no result after an OK packet";
  EXPECT_EQ(korvo_errno(h.get()), 0u) << "and that is not an error";
  ASSERT_EQ(korvo_query(h.get(), "update"), 0);
  EXPECT_EQ(korvo_info(h.get()), nullptr) << "no info after the status fields";
  EXPECT_EQ(korvo_affected_rows(h.get()), 1u);
}

TEST(ClientReplies, ErrorPacketsOfBothGenerationsAndTooShort) {
  auto handler = queries([](peer_connection &c, const std::string &q) {
    if (q == "short")
      c.send(std::string("\xFF\x01\x02", 3));
    else
      c.error(1146, "42S02", "Table 'db1.nope' doesn't exist");
  });
  {
    peer::scripted_peer server({}, handler);
    owned_handle h = connect_to(server.port());
    ASSERT_TRUE(h);
    EXPECT_NE(korvo_query(h.get(), "select * from nope"), 0);
    EXPECT_EQ(korvo_errno(h.get()), 1146u);
    EXPECT_STREQ(korvo_sqlstate(h.get()), "42S02");
    EXPECT_STREQ(korvo_error(h.get()), "Table 'db1.nope' doesn't exist");
    EXPECT_NE(korvo_query(h.get(), "short"), 0);
    EXPECT_EQ(korvo_errno(h.get()), 2000u);
    EXPECT_STREQ(korvo_error(h.get()), "Unknown Korvo error");
    EXPECT_EQ(korvo_query(h.get(), "fine"), 1) << "the error reply itself";
    EXPECT_NE(h->net_state.transport, nullptr) << "an error packet does not end the connection";
  }
  {
    peer::scripted_peer server({.caps = peer::caps_old}, handler);
    owned_handle h = connect_to(server.port());
    ASSERT_TRUE(h);
    EXPECT_NE(korvo_query(h.get(), "select * from nope"), 0);
    EXPECT_EQ(korvo_errno(h.get()), 1146u);
    EXPECT_STREQ(korvo_sqlstate(h.get()), "HY000");
    EXPECT_STREQ(korvo_error(h.get()), "Table 'db1.nope' doesn't exist");
  }
}

// ---- failures in the middle of rows

std::vector<std::vector<cell>> numbered_rows(int n) {
  std::vector<std::vector<cell>> rows;
  for (int i = 1; i <= n; ++i) rows.push_back({cell{std::to_string(i)}});
  return rows;
}

TEST(ClientStreaming, ErrorPacketAfterRowsEndsTheFetchAndKeepsTheConnection) {
  peer::scripted_peer server({}, queries([](peer_connection &c, const std::string &q) {
                               if (q != "select") {
                                 c.ok();
                                 return;
                               }
                               c.header({{"n", 3, 11}});
                               for (const auto &r : numbered_rows(3))
                                 c.send(peer_connection::row(r));
                               c.error(1317, "70100", "Query execution was interrupted");
                             }));
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "select"), 0);
  owned_result r(korvo_use_result(h.get()));
  ASSERT_TRUE(r);
  int seen = 0;
  while (korvo_fetch_row(r.get()) != nullptr) ++seen;
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(korvo_errno(h.get()), 1317u);
  EXPECT_STREQ(korvo_sqlstate(h.get()), "70100");
  EXPECT_TRUE(korvo_eof(r.get()));
  r.reset();
  EXPECT_EQ(korvo_query(h.get(), "next"), 0) << korvo_error(h.get());
}

TEST(ClientStreaming, LostConnectionMidResultThenGoneAway) {
  for (bool streamed : {false, true}) {
    peer::scripted_peer server({}, queries([](peer_connection &c, const std::string &) {
                                 c.header({{"n", 3, 11}});
                                 for (const auto &r : numbered_rows(2))
                                   c.send(peer_connection::row(r));
                                 c.close();
                               }));
    owned_handle h = connect_to(server.port());
    ASSERT_TRUE(h);
    ASSERT_EQ(korvo_query(h.get(), "select"), 0);
    if (streamed) {
      owned_result r(korvo_use_result(h.get()));
      ASSERT_TRUE(r);
      EXPECT_NE(korvo_fetch_row(r.get()), nullptr);
      EXPECT_NE(korvo_fetch_row(r.get()), nullptr);
      EXPECT_EQ(korvo_fetch_row(r.get()), nullptr);
    } else {
      EXPECT_EQ(korvo_store_result(h.get()), nullptr);
    }
    EXPECT_EQ(korvo_errno(h.get()), 2013u);
    EXPECT_STREQ(korvo_error(h.get()), "Lost connection to Korvo server during query");
    EXPECT_EQ(h->net_state.transport, nullptr) << "a lost connection is ended";
    EXPECT_NE(korvo_query(h.get(), "again"), 0);
    EXPECT_EQ(korvo_errno(h.get()), 2006u);
    EXPECT_STREQ(korvo_error(h.get()), "Korvo server has gone away");
  }
}

TEST(ClientReconnect, LostConnectionReconnectsOnlyWhenAllowedAndOutsideTransactions) {
  struct case_row {
    const char *name;
    bool auto_reconnect;
    std::uint16_t status;  // the server's status: without autocommit a result opens a transaction
    bool reconnects;
  };
  const case_row cases[] = {{"off", false, peer::status_autocommit, false},
                            {"on", true, peer::status_autocommit, true},
                            {"in transaction", true, 0, false}};
  for (const case_row &k : cases) {
    SCOPED_TRACE(k.name);
    peer::scripted_peer server({.status = k.status},
                               queries([&](peer_connection &c, const std::string &q) {
                                 if (q == "select") {
                                   // A server without autocommit reports the transaction it opened
                                   // in its EOF status.
                                   c.send(peer::lenenc_int(1));
                                   c.send(c.descriptor({"n", 3, 11}));
                                   c.eof(k.status == 0 ? 0x0001 : peer::status_autocommit);
                                   c.close();
                                 } else {
                                   c.ok(0, 0, 0);
                                 }
                               }));
    owned_handle h = connect_to(server.port(), 0, [&](korvo_handle *x) {
      bool on = k.auto_reconnect;
      EXPECT_EQ(korvo_options(x, option_reconnect, &on), 0);
    });
    ASSERT_TRUE(h);
    ASSERT_EQ(korvo_query(h.get(), "select"), 0);
    EXPECT_EQ(korvo_store_result(h.get()), nullptr);
    EXPECT_EQ(korvo_errno(h.get()), 2013u);
    int rc = korvo_query(h.get(), "after");
    if (k.reconnects) {
      EXPECT_EQ(rc, 0) << korvo_error(h.get());
      auto log = server.log();
      ASSERT_FALSE(log.empty());
      EXPECT_EQ(log.back().connection, 1u) << "sent on a new connection";
      EXPECT_EQ(log.back().argument, "after");
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(korvo_errno(h.get()), 2006u);
    }
  }
}

// ---- connection states

TEST(ClientOutOfSync, QueryDuringStreamFailsAndFreeDiscardsTheRest) {
  peer::scripted_peer server({}, queries([](peer_connection &c, const std::string &q) {
                               if (q == "select")
                                 c.result({{"n", 3, 11}}, numbered_rows(1000));
                               else
                                 c.ok(7);
                             }));
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "select"), 0);
  EXPECT_EQ(korvo_query(h.get(), "too early"), 1) << "a result is pending";
  EXPECT_EQ(korvo_errno(h.get()), 2014u);
  owned_result r(korvo_use_result(h.get()));
  ASSERT_TRUE(r);
  EXPECT_EQ(korvo_store_result(h.get()), nullptr) << "the descriptors went to the stream";
  ASSERT_NE(korvo_fetch_row(r.get()), nullptr);
  ASSERT_NE(korvo_fetch_row(r.get()), nullptr);
  EXPECT_EQ(korvo_query(h.get(), "during"), 1);
  EXPECT_EQ(korvo_errno(h.get()), 2014u);
  EXPECT_STREQ(korvo_error(h.get()), "Commands out of sync; you can't run this command now");
  EXPECT_EQ(korvo_next_result(h.get()), 1);
  EXPECT_EQ(korvo_errno(h.get()), 2014u);
  korvo_row row = korvo_fetch_row(r.get());
  ASSERT_NE(row, nullptr) << "the stream stays readable";
  EXPECT_STREQ(row[0], "3");
  r.reset();  // discards the other 997 rows
  ASSERT_EQ(korvo_query(h.get(), "after"), 0) << korvo_error(h.get());
  EXPECT_EQ(korvo_affected_rows(h.get()), 7u);
  for (const auto &entry : server.log())
    EXPECT_TRUE(entry.argument != "too early" && entry.argument != "during")
        << "refused commands are not sent";
}

TEST(ClientMultipleResults, ResultThenOkThroughNextResult) {
  peer::scripted_peer server({}, queries([](peer_connection &c, const std::string &) {
                               c.result({{"a"}}, {{cell{"x"}}},
                                        peer::status_autocommit | peer::status_more);
                               c.ok(5, 0, peer::status_autocommit | peer::status_more);
                               c.result({{"b"}, {"c"}}, {{cell{"y"}, cell{"z"}}});
                             }));
  owned_handle h = connect_to(server.port(), cap_multi_statements);
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "select 'x'; update t; select 'y','z'"), 0);
  {
    owned_result r(korvo_store_result(h.get()));
    ASSERT_TRUE(r);
    EXPECT_EQ(korvo_num_rows(r.get()), 1u);
  }
  EXPECT_TRUE(korvo_more_results(h.get()));
  EXPECT_EQ(korvo_query(h.get(), "interloper"), 1) << "more results are pending";
  EXPECT_EQ(korvo_errno(h.get()), 2014u);
  ASSERT_EQ(korvo_next_result(h.get()), 0) << korvo_error(h.get());
  EXPECT_EQ(korvo_field_count(h.get()), 0u);
  EXPECT_EQ(korvo_affected_rows(h.get()), 5u);
  ASSERT_EQ(korvo_next_result(h.get()), 0);
  EXPECT_EQ(korvo_field_count(h.get()), 2u);
  {
    owned_result r(korvo_use_result(h.get()));
    ASSERT_TRUE(r);
    korvo_row row = korvo_fetch_row(r.get());
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row[1], "z");
    EXPECT_EQ(korvo_fetch_row(r.get()), nullptr);
  }
  EXPECT_FALSE(korvo_more_results(h.get()));
  EXPECT_EQ(korvo_next_result(h.get()), -1);
}

TEST(ClientMultipleResults, MoreResultsBitLeftSetBlocksEveryCommand) {
  peer::scripted_peer server({}, [](peer_connection &c, std::uint8_t, const std::string &) {
    c.ok(0, 0, peer::status_autocommit | peer::status_more);
  });
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "set x=1"), 0);
  EXPECT_NE(korvo_query(h.get(), "select 1"), 0);
  EXPECT_EQ(korvo_errno(h.get()), 2014u);
  EXPECT_NE(korvo_ping(h.get()), 0);
  EXPECT_EQ(korvo_errno(h.get()), 2014u);
}

// ---- malformed replies

struct malformed_case {
  const char *name;
  std::function<void(peer_connection &)> reply;
  enum { on_query, on_store, on_fetch } fails;
  unsigned code;
};

// Builds six valid strings followed by a last part of n bytes with a correct length prefix. Only
// the size of that part is wrong, and it is tried both too short and too long, so a simple minimum
// check isn't enough.
std::string fixed_part_of_length(std::size_t n) {
  std::string p;
  for (const char *s : {"def", "db1", "t", "t", "c", "c"}) p += peer::lenenc_str(s);
  return p + peer::lenenc_str(std::string(n, '\x01'));
}

// 254 and eight 0xFF bytes: decodes to the same number as the NULL marker.
std::string all_ones_length() {
  return "\xFE" + std::string(8, '\xFF');
}

// A result of one column whose only row packet is `row`.
std::function<void(peer_connection &)> one_column_row(std::string row) {
  return [row](peer_connection &c) {
    c.header({{"a"}});
    c.send(row);
    c.eof();
  };
}

const malformed_case malformed_cases[] = {
    {"fixed part of 11 bytes",
     [](peer_connection &c) {
       c.send(peer::lenenc_int(1));
       c.send(fixed_part_of_length(11));
       c.eof();
     },
     malformed_case::on_query, 2027},
    {"fixed part of 13 bytes",
     [](peer_connection &c) {
       c.send(peer::lenenc_int(1));
       c.send(fixed_part_of_length(13));
       c.eof();
     },
     malformed_case::on_query, 2027},
    {"descriptor with six strings",
     [](peer_connection &c) {
       // Here the part after the strings is missing altogether, so the parser reaches the end of
       // the packet where it expects another length.
       std::string p;
       for (const char *s : {"def", "db1", "t", "t", "c", "c"}) p += peer::lenenc_str(s);
       c.send(peer::lenenc_int(1));
       c.send(p);
       c.eof();
     },
     malformed_case::on_query, 2027},
    {"descriptor string running past the packet",
     [](peer_connection &c) {
       c.send(peer::lenenc_int(1));
       // The second string claims 200 bytes and only 3 follow, so the length has to be compared
       // with what is left before the pointer moves.
       c.send(peer::lenenc_str("def") + peer::lenenc_int(200) + "db1");
       c.eof();
     },
     malformed_case::on_query, 2027},
    {"fewer descriptors than the column count",
     [](peer_connection &c) {
       // Three columns are promised and two described, so the end packet arrives where the third
       // descriptor should be.
       c.send(peer::lenenc_int(3));
       c.send(c.descriptor({"a"}));
       c.send(c.descriptor({"b"}));
       c.eof();
     },
     malformed_case::on_query, 2027},
    {"more descriptors than the column count",
     [](peer_connection &c) {
       // The opposite case: after the one promised descriptor the client expects the end packet
       // and gets another descriptor.
       c.send(peer::lenenc_int(1));
       c.send(c.descriptor({"a"}));
       c.send(c.descriptor({"b"}));
       c.eof();
     },
     malformed_case::on_query, 2027},
    {"column count cut short", [](peer_connection &c) { c.send(std::string("\xFC\x01", 2)); },
     malformed_case::on_query, 2027},
    {"OK packet cut inside the affected rows",
     [](peer_connection &c) { c.send(std::string("\x00\xFC\x01", 3)); }, malformed_case::on_query,
     2027},
    {"local-infile request not asked for", [](peer_connection &c) { c.send("\xFB/etc/passwd"); },
     malformed_case::on_query, 2027},
    {"error packet of three bytes",
     [](peer_connection &c) { c.send(std::string("\xFF\x10\x04", 3)); }, malformed_case::on_query,
     2000},
    {"empty reply packet", [](peer_connection &c) { c.send(""); }, malformed_case::on_query, 2013},
    {"stored value longer than its packet",
     [](peer_connection &c) {
       c.header({{"a"}});
       c.send(peer::lenenc_int(10) + "abc");
       c.eof();
     },
     malformed_case::on_store, 2027},
    {"stored row with fewer values than columns",
     [](peer_connection &c) {
       c.header({{"a"}, {"b"}});
       c.send(peer::lenenc_str("abc"));
       c.eof();
     },
     malformed_case::on_store, 2027},
    {"stored value length prefix cut short",
     [](peer_connection &c) {
       c.header({{"a"}});
       c.send(std::string("\xFD\x01", 2));
       c.eof();
     },
     malformed_case::on_store, 2027},
    {"streamed value longer than its packet",
     [](peer_connection &c) {
       c.header({{"a"}});
       c.send(peer::lenenc_int(10) + "abc");
       c.eof();
     },
     malformed_case::on_fetch, 2027},
    {"streamed row with fewer values than columns",
     [](peer_connection &c) {
       c.header({{"a"}, {"b"}});
       c.send(peer::lenenc_str("abc"));
       c.eof();
     },
     malformed_case::on_fetch, 2027},
    // Only the byte 251 is NULL: the 8-byte length with every bit set is a length no packet
    // holds, and a row is exactly its values.
    {"stored value with the all-ones 8-byte length", one_column_row(all_ones_length()),
     malformed_case::on_store, 2027},
    {"streamed value with the all-ones 8-byte length", one_column_row(all_ones_length()),
     malformed_case::on_fetch, 2027},
    {"stored 8-byte length past the packet",
     one_column_row(peer::lenenc_int(0x100000000ULL) + "abc"), malformed_case::on_store, 2027},
    {"streamed 3-byte length past the packet", one_column_row(peer::lenenc_int(0x10000) + "abc"),
     malformed_case::on_fetch, 2027},
    {"stored row with bytes after its last value", one_column_row(peer::lenenc_str("abc") + "x"),
     malformed_case::on_store, 2027},
    {"streamed row with bytes after its last value",
     one_column_row(peer::lenenc_str("abc") + peer::null_value()), malformed_case::on_fetch, 2027},
    {"descriptor string with the all-ones 8-byte length",
     [](peer_connection &c) {
       c.send(peer::lenenc_int(1));
       c.send(peer::lenenc_str("def") + all_ones_length());
       c.eof();
     },
     malformed_case::on_query, 2027},
};

TEST(ClientMalformed, HostileRepliesGiveErrorsNotOverReads) {
  for (const malformed_case &k : malformed_cases) {
    SCOPED_TRACE(k.name);
    peer::scripted_peer server(
        {}, queries([&](peer_connection &c, const std::string &) { k.reply(c); }));
    owned_handle h = connect_to(server.port());
    ASSERT_TRUE(h);
    int rc = korvo_query(h.get(), "select");
    if (k.fails == malformed_case::on_query) {
      EXPECT_NE(rc, 0);
    } else {
      ASSERT_EQ(rc, 0) << korvo_error(h.get());
      if (k.fails == malformed_case::on_store) {
        EXPECT_EQ(korvo_store_result(h.get()), nullptr);
      } else {
        owned_result r(korvo_use_result(h.get()));
        ASSERT_TRUE(r);
        EXPECT_EQ(korvo_fetch_row(r.get()), nullptr);
        EXPECT_TRUE(korvo_eof(r.get()));
      }
    }
    EXPECT_EQ(korvo_errno(h.get()), k.code);
    EXPECT_STREQ(korvo_error(h.get()), client_error_text(k.code));
    EXPECT_STREQ(korvo_sqlstate(h.get()), "HY000");
  }
}

// ---- local-infile

// Answers "load <file>" with a local-infile request, collects the file's packets up to the
// empty one, and replies OK (or nothing when the client sent no data, as for a missing file).
struct infile_server {
  std::string received;
  int packets = 0;
  std::atomic<bool> done{false};
  // The client does not wait for a reply after a failed exchange, so the test waits here.
  void wait() const {
    for (int i = 0; i < 500 && !done; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  peer::query_handler handler() {
    return queries([this](peer_connection &c, const std::string &q) {
      if (q.rfind("load ", 0) != 0) {
        c.ok();
        return;
      }
      c.send("\xFB" + q.substr(5));
      while (auto packet = c.read()) {
        if (packet->empty()) break;
        ++packets;
        received += *packet;
      }
      done = true;
      c.ok(packets == 0 ? 0 : 2);
    });
  }
};

TEST(ClientLocalInfile, DefaultHandlerSendsTheFileWhenEnabled) {
  temp_dir dir;
  std::string content = "1\t2\n3\t4\n" + binary_pattern(20000);
  std::string file = dir.write("data.txt", content);
  infile_server script;
  peer::scripted_peer server({}, script.handler());
  owned_handle h = connect_to(server.port(), 0, [](korvo_handle *x) {
    unsigned on = 1;
    EXPECT_EQ(korvo_options(x, option_local_infile, &on), 0);
  });
  ASSERT_TRUE(h);
  ASSERT_EQ(server.login_flags().at(0) & 0x80, 0x80u) << "local-infile announced at login";
  ASSERT_EQ(korvo_query(h.get(), ("load " + file).c_str()), 0) << korvo_error(h.get());
  EXPECT_EQ(korvo_affected_rows(h.get()), 2u);
  EXPECT_EQ(script.received, content);
  EXPECT_GT(script.packets, 1) << "sent in chunks";
}

TEST(ClientLocalInfile, MissingFileReportsTheHandlersError) {
  infile_server script;
  peer::scripted_peer server({}, script.handler());
  owned_handle h = connect_to(server.port(), 0, [](korvo_handle *x) {
    EXPECT_EQ(korvo_options(x, option_local_infile, nullptr), 0);
  });
  ASSERT_TRUE(h);
  EXPECT_NE(korvo_query(h.get(), "load /nonexistent/korvo/file"), 0);
  EXPECT_EQ(korvo_errno(h.get()), static_cast<unsigned>(ENOENT));
  EXPECT_STREQ(korvo_error(h.get()), "File '/nonexistent/korvo/file' not found (Errcode: 2)");
  EXPECT_STREQ(korvo_sqlstate(h.get()), "HY000");
}

TEST(ClientLocalInfile, TurnedOffAgainRefusesTheRequest) {
  infile_server script;
  peer::scripted_peer server({}, script.handler());
  owned_handle h = connect_to(server.port(), 0, [](korvo_handle *x) {
    unsigned on = 1, off = 0;
    EXPECT_EQ(korvo_options(x, option_local_infile, &on), 0);
    EXPECT_EQ(korvo_options(x, option_local_infile, &off), 0);
  });
  ASSERT_TRUE(h);
  EXPECT_NE(korvo_query(h.get(), "load /etc/hostname"), 0);
  EXPECT_EQ(korvo_errno(h.get()), 2027u);
}

struct chunk_source {
  std::vector<std::string> chunks;
  std::size_t next = 0;
  bool fail_at_end = false;
  bool ended = false;
};

TEST(ClientLocalInfile, CustomHandlersAndAReadError) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "read fails" : "read succeeds");
    infile_server script;
    peer::scripted_peer server({}, script.handler());
    chunk_source source{{"first,", "second"}, 0, fail, false};
    owned_handle h = connect_to(server.port(), 0, [&](korvo_handle *x) {
      EXPECT_EQ(korvo_options(x, option_local_infile, nullptr), 0);
      korvo_set_local_infile_handler(
          x,
          [](void **state, const char *name, void *user) {
            *state = user;
            return std::strcmp(name, "virtual") == 0 ? 0 : 1;
          },
          [](void *state, char *buffer, unsigned length) {
            auto *s = static_cast<chunk_source *>(state);
            if (s->next == s->chunks.size()) return s->fail_at_end ? -1 : 0;
            const std::string &c = s->chunks[s->next++];
            std::size_t n = std::min<std::size_t>(c.size(), length);
            std::memcpy(buffer, c.data(), n);
            return static_cast<int>(n);
          },
          [](void *state) { static_cast<chunk_source *>(state)->ended = true; },
          [](void *, char *message, unsigned length) {
            std::snprintf(message, length, "source broke");
            return 1234;
          },
          &source);
    });
    ASSERT_TRUE(h);
    int rc = korvo_query(h.get(), "load virtual");
    script.wait();
    EXPECT_EQ(script.received, "first,second");
    EXPECT_TRUE(source.ended) << "the end handler runs on every path";
    if (fail) {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(korvo_errno(h.get()), 1234u);
      EXPECT_STREQ(korvo_error(h.get()), "source broke");
    } else {
      EXPECT_EQ(rc, 0) << korvo_error(h.get());
    }
  }
}

// ---- cursors

TEST(ClientCursors, DataSeekRowSeekAndFieldCursor) {
  peer::scripted_peer server(
      {}, queries([](peer_connection &c, const std::string &) {
        c.result({{"id", 3, 11}, {"name"}},
                 {{cell{"1"}, cell{"one"}}, {cell{"2"}, cell{"three"}}, {cell{"3"}, std::nullopt}});
      }));
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "q"), 0);
  owned_result r(korvo_store_result(h.get()));
  ASSERT_TRUE(r);
  EXPECT_EQ(korvo_affected_rows(h.get()), 3u) << "a stored result counts its rows";
  EXPECT_EQ(korvo_num_rows(r.get()), 3u);
  EXPECT_EQ(korvo_num_fields(r.get()), 2u);
  EXPECT_TRUE(korvo_eof(r.get()));
  EXPECT_EQ(korvo_fetch_field_direct(r.get(), 1)->longest_value, 5u);

  korvo_data_seek(r.get(), 5);
  EXPECT_EQ(korvo_fetch_row(r.get()), nullptr) << "past the end of a 3-row result";
  korvo_data_seek(r.get(), 1);
  EXPECT_EQ(korvo_fetch_lengths(r.get()), nullptr) << "seeking clears the current row";
  row_node *second = korvo_row_tell(r.get());
  korvo_row row = korvo_fetch_row(r.get());
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row[1], "three");
  EXPECT_EQ(korvo_fetch_lengths(r.get())[1], 5u);
  row = korvo_fetch_row(r.get());
  ASSERT_NE(row, nullptr);
  EXPECT_EQ(row[1], nullptr);
  EXPECT_EQ(korvo_fetch_row(r.get()), nullptr);
  EXPECT_EQ(korvo_row_seek(r.get(), second), nullptr) << "the old cursor was at the end";
  row = korvo_fetch_row(r.get());
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row[0], "2");

  EXPECT_EQ(korvo_field_tell(r.get()), 0u);
  EXPECT_STREQ(korvo_fetch_field(r.get())->col_name, "id");
  EXPECT_STREQ(korvo_fetch_field(r.get())->col_name, "name");
  EXPECT_EQ(korvo_fetch_field(r.get()), nullptr);
  EXPECT_EQ(korvo_field_seek(r.get(), 1), 2u);
  EXPECT_STREQ(korvo_fetch_field(r.get())->col_name, "name");
  EXPECT_EQ(korvo_fetch_fields(r.get())[0].col_type, type_long);
  EXPECT_EQ(korvo_fetch_field_direct(r.get(), 2), nullptr);
}

TEST(ClientMemory, StoredResultOutOfMemoryIsReported) {
  peer::scripted_peer server({}, queries([](peer_connection &c, const std::string &) {
                               c.result({{"a"}}, {{cell{"x"}}});
                             }));
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "q"), 0);
  ko_fail_system_alloc(1, 1);
  korvo_result *r = korvo_store_result(h.get());
  ko_fail_system_alloc(0, 0);
  EXPECT_EQ(r, nullptr);
  EXPECT_EQ(korvo_errno(h.get()), 2008u);
  EXPECT_STREQ(korvo_error(h.get()), "Korvo client ran out of memory");
}

}  // namespace
