// The client interface end to end against korvo-testserver: stored and streamed results over a
// catalog with NULLs, empty strings and binary values, descriptors as the server derives them, the
// injected faults that a client must survive (errors and lost connections among rows, the
// more-results bit left set, malformed descriptors and rows, short and empty replies, unasked
// local-infile requests), version texts, listings, small commands and the replication probe.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "libkorvo/errmsg.h"
#include "libkorvo/korvo.h"
#include "tests/support/korvo_handles.h"
#include "tests/support/param_name.h"
#include "tests/support/testserver_harness.h"

namespace {

using ko_test::owned_handle;
using ko_test::owned_result;

// Runs the client interface over real connections, with a separate korvo-testserver for each
// started_server object, all loaded with the same catalog text. A test first checks that the
// server came up, then takes a handle from started_server::connect, sends a query and compares
// rows, error codes and connection state with fixed expectations. Server misbehaviour is chosen by
// start arguments: a --fault text names the kind, the query text it matches and often the row at
// which it strikes. Streamed results must be read to their end or freed before the handle takes
// another command, so the tests release them explicitly at that point.
const std::string value_251(251, 'q');
// One byte more than a 16-bit length can express (65535), so a length cut to two bytes would read
// back as 0.
const std::string value_65536(65536, 'z');

// Builds the SQL text every server here starts with. Rows 2 and 3 of t_str are opposites: row 2
// holds empty values in c and b, row 3 a NULL c and a blob with zero bytes. Other tests count on
// exactly these two tables, four t_str rows and the column order, so a change here reaches their
// numbers too.
std::string catalog() {
  std::string many = "INSERT INTO t_many VALUES ";
  // Only the first tuple goes without a comma, giving (1),(2) and so on up to (200) in a single
  // INSERT.
  for (int i = 1; i <= 200; ++i) many += (i > 1 ? ",(" : "(") + std::to_string(i) + ")";
  return "CREATE DATABASE db1; USE db1;\n"
         "CREATE TABLE t_str (id int NOT NULL, c varchar(300), b blob, y year, dt datetime, "
         "PRIMARY KEY (id));\n"
         "INSERT INTO t_str VALUES (1,'plain',NULL,2001,'2020-01-02 03:04:05'),"
         "(2,'',X'',NULL,NULL),(3,NULL,X'00FF0041',NULL,NULL),"
         "(4,'" +
         value_251 + "','" + value_65536 +
         "',NULL,NULL);\n"
         "CREATE TABLE t_many (n int);\n" +
         many + ";\n";
}

struct started_server {
  // Does not check that the server started; a test must assert server->ok() before calling
  // connect, which needs the port.
  explicit started_server(std::vector<std::string> args = {}) {
    ko_test::test_server_options o;
    o.catalog_texts.push_back(catalog());
    o.args = std::move(args);
    server = std::make_unique<ko_test::test_server>(o);
  }
  // The callback sets compression on the fresh handle ahead of the connect, because the two sides
  // settle it while connecting. A null db connects without a default database.
  owned_handle connect(const char *db = "db1", bool compress = false) const {
    return ko_test::connect_or_fail(server->port(), {.db = db}, [compress](korvo_handle *h) {
      if (compress) {
        EXPECT_EQ(korvo_options(h, option_compress, nullptr), 0);
      }
    });
  }
  std::unique_ptr<ko_test::test_server> server;
};

// Builds the string from the reported length rather than up to a zero byte: X'00FF0041' comes back
// as 4 bytes where a C string would be empty. A null pointer becomes the marker <NULL>, which
// keeps it apart from an empty value.
std::string value(korvo_row row, const std::uint64_t *lengths, unsigned i) {
  return row[i] == nullptr ? "<NULL>" : std::string(row[i], lengths[i]);
}

// The parameter picks the way of reading: true streams with korvo_use_result, false stores with
// korvo_store_result.
class ServerRows : public ::testing::TestWithParam<bool> {};

TEST_P(ServerRows, NullsEmptyAndBinaryValuesStoredAndStreamed) {
  started_server s;
  ASSERT_TRUE(s.server->ok()) << s.server->error();
  owned_handle h = s.connect();
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "SELECT * FROM t_str"), 0) << korvo_error(h.get());
  owned_result r(GetParam() ? korvo_use_result(h.get()) : korvo_store_result(h.get()));
  ASSERT_TRUE(r) << korvo_error(h.get());
  ASSERT_EQ(korvo_num_fields(r.get()), 5u);
  // The descriptors are indexed in the column order of CREATE TABLE, as SELECT * returns them: id,
  // c, b, y, dt.
  const korvo_field *f = korvo_fetch_fields(r.get());
  EXPECT_STREQ(f[0].col_name, "id");
  EXPECT_STREQ(f[0].table_orig_name, "t_str");
  EXPECT_STREQ(f[0].schema_name, "db1");
  EXPECT_EQ(f[0].col_type, type_long);
  EXPECT_NE(f[0].col_flags & colflag_numeric, 0u);
  EXPECT_EQ(f[1].col_flags & colflag_numeric, 0u) << "varchar";
  EXPECT_EQ(f[2].charset_number, binary_charset_number) << "blob";
  EXPECT_NE(f[3].col_flags & colflag_numeric, 0u) << "year counts as numeric";
  EXPECT_EQ(f[4].col_flags & colflag_numeric, 0u) << "datetime does not";
  // The blob of row 3 needs the explicit length 4, since building it from the bare literal would
  // stop at its leading zero byte.
  const std::vector<std::vector<std::string>> expected = {
      {"1", "plain", "<NULL>", "2001", "2020-01-02 03:04:05"},
      {"2", "", "", "<NULL>", "<NULL>"},
      {"3", "<NULL>", std::string("\x00\xFF\x00\x41", 4), "<NULL>", "<NULL>"},
      {"4", value_251, value_65536, "<NULL>", "<NULL>"},
  };
  for (const auto &want : expected) {
    korvo_row row = korvo_fetch_row(r.get());
    ASSERT_NE(row, nullptr) << korvo_error(h.get());
    // Lengths describe the row fetched last, so they are asked for again after each fetch.
    std::uint64_t *lengths = korvo_fetch_lengths(r.get());
    for (unsigned i = 0; i < want.size(); ++i) EXPECT_EQ(value(row, lengths, i), want[i]) << i;
  }
  // A null row means either the end or a failure; only the error number of 0 checked next shows
  // that the rows really ended.
  EXPECT_EQ(korvo_fetch_row(r.get()), nullptr);
  EXPECT_EQ(korvo_errno(h.get()), 0u);
}

INSTANTIATE_TEST_SUITE_P(StoredAndStreamed, ServerRows, ::testing::Values(false, true),
                         ko_test::stored_or_streamed);

// SELECT * FROM t_many read streamed until its end or a failure. The result stays open so that
// the failure's error can be looked at before freeing it; no result when the query or the
// result itself failed (reported as a failure here).
struct streamed_rows {
  // Tests declare the handle before this object, so the result is released while its handle still
  // exists.
  owned_result result;
  // Rows delivered before the first null row; the count alone does not tell a normal end from a
  // failure.
  int rows = 0;
};

// Leaves the handle's error as the last fetch set it, so callers read korvo_errno right after this
// returns and before any other command.
streamed_rows stream_t_many(korvo_handle *h) {
  streamed_rows s;
  if (korvo_query(h, "SELECT * FROM t_many") != 0) {
    ADD_FAILURE() << "query: " << korvo_error(h);
    return s;
  }
  s.result.reset(korvo_use_result(h));
  if (!s.result) {
    ADD_FAILURE() << "no streamed result: " << korvo_error(h);
    return s;
  }
  while (korvo_fetch_row(s.result.get()) != nullptr) ++s.rows;
  return s;
}

// An error packet in place of the fourth row ends the result but not the connection: code, text
// and SQL state reach the handle, and a ping works once the result is freed.
TEST(ServerFaults, ErrorPacketAfterRowsWhileStreaming) {
  started_server s({"--fault",
                    "error:match=FROM t_many,rows=3,code=1317,state=70100,text=Query execution was "
                    "interrupted"});
  ASSERT_TRUE(s.server->ok()) << s.server->error();
  owned_handle h = s.connect();
  ASSERT_TRUE(h);
  streamed_rows streamed = stream_t_many(h.get());
  ASSERT_TRUE(streamed.result);
  EXPECT_EQ(streamed.rows, 3);
  EXPECT_EQ(korvo_errno(h.get()), 1317u);
  EXPECT_STREQ(korvo_error(h.get()), "Query execution was interrupted");
  EXPECT_STREQ(korvo_sqlstate(h.get()), "70100");
  streamed.result.reset();
  EXPECT_EQ(korvo_ping(h.get()), 0) << "the connection stays usable: " << korvo_error(h.get());
}

// The loss is reported as 2013 by the fetch that meets it. The next query finds no connection and
// fails with 2006, which also shows that the handle does not quietly reconnect.
TEST(ServerFaults, LostConnectionAmongRowsThenGoneAway) {
  for (const char *kind : {"close", "close-mid"}) {
    SCOPED_TRACE(kind);
    started_server s({"--fault", std::string(kind) + ":match=FROM t_many,rows=2"});
    ASSERT_TRUE(s.server->ok()) << s.server->error();
    owned_handle h = s.connect();
    ASSERT_TRUE(h);
    streamed_rows streamed = stream_t_many(h.get());
    ASSERT_TRUE(streamed.result);
    EXPECT_EQ(streamed.rows, 2);
    EXPECT_EQ(korvo_errno(h.get()), 2013u);
    streamed.result.reset();
    EXPECT_NE(korvo_query(h.get(), "SELECT * FROM t_many"), 0);
    EXPECT_EQ(korvo_errno(h.get()), 2006u);
  }
}

TEST(ServerFaults, AbandonedStreamIsOutOfSyncUntilFreed) {
  started_server s;
  ASSERT_TRUE(s.server->ok()) << s.server->error();
  owned_handle h = s.connect();
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "SELECT * FROM t_many"), 0);
  owned_result r(korvo_use_result(h.get()));
  ASSERT_TRUE(r);
  // One row of 200 is taken, so 199 are still due on the connection when the next query is tried.
  ASSERT_NE(korvo_fetch_row(r.get()), nullptr);
  EXPECT_NE(korvo_query(h.get(), "SELECT * FROM t_str"), 0);
  EXPECT_EQ(korvo_errno(h.get()), 2014u);
  // Freeing the result clears the unread rows away; the next query then gets its own four rows and
  // not leftovers of t_many.
  r.reset();
  ASSERT_EQ(korvo_query(h.get(), "SELECT * FROM t_str"), 0) << korvo_error(h.get());
  owned_result stored(korvo_store_result(h.get()));
  ASSERT_TRUE(stored);
  EXPECT_EQ(korvo_num_rows(stored.get()), 4u);
}

struct reply_fault {
  const char *fault_text;
  // The call at which the fault must show. With on_query korvo_query itself fails; with on_store
  // it succeeds and korvo_store_result returns null; with on_fetch the streamed result opens and
  // the error comes with the null row. With on_next_command the first statement succeeds and the
  // one after it is refused.
  enum { on_query, on_store, on_fetch, on_next_command } fails;
  unsigned code;
};

TEST(ServerFaults, MalformedAndOddRepliesFromTheServer) {
  // The same bad-row-length fault appears twice because storing meets it while collecting all
  // rows, whereas streaming meets it only during the fetches.
  const reply_fault cases[] = {
      {"bad-field:match=FROM t_str,fields=1", reply_fault::on_query, 2027},
      {"bad-row-length:match=FROM t_str,rows=1", reply_fault::on_store, 2027},
      {"bad-row-length:match=FROM t_str,rows=1", reply_fault::on_fetch, 2027},
      {"short-error:match=FROM t_str", reply_fault::on_query, 2000},
      {"empty-reply:match=FROM t_str", reply_fault::on_query, 2013},
      {"infile:match=FROM t_str", reply_fault::on_query, 2027},
      {"more-results:match=SET @x", reply_fault::on_next_command, 2014},
  };
  for (const reply_fault &k : cases) {
    SCOPED_TRACE(k.fault_text);
    started_server s({"--fault", k.fault_text});
    ASSERT_TRUE(s.server->ok()) << s.server->error();
    owned_handle h = s.connect();
    ASSERT_TRUE(h);
    if (k.fails == reply_fault::on_next_command) {
      ASSERT_EQ(korvo_query(h.get(), "SET @x=1"), 0) << korvo_error(h.get());
      // The bit announces a further result although SET gives none, so the handle waits for
      // korvo_next_result and refuses a new query with 2014.
      EXPECT_TRUE(korvo_more_results(h.get()));
      EXPECT_NE(korvo_query(h.get(), "SELECT * FROM t_str"), 0);
    } else {
      int rc = korvo_query(h.get(), "SELECT * FROM t_str");
      if (k.fails == reply_fault::on_query) {
        EXPECT_NE(rc, 0);
      } else {
        ASSERT_EQ(rc, 0) << korvo_error(h.get());
        if (k.fails == reply_fault::on_store) {
          EXPECT_EQ(korvo_store_result(h.get()), nullptr);
        } else {
          // This result is freed at the end of the block, before the checks below, so the error
          // has to outlast the result it came from.
          owned_result r(korvo_use_result(h.get()));
          ASSERT_TRUE(r);
          while (korvo_fetch_row(r.get()) != nullptr) {
          }
        }
      }
    }
    EXPECT_EQ(korvo_errno(h.get()), k.code);
    // The message must be the library's own text for the code, whatever the server sent.
    EXPECT_STREQ(korvo_error(h.get()), client_error_text(k.code));
  }
}

TEST(ServerFaults, TransportFailuresAmongRowsEndTheConnection) {
  struct case_row {
    const char *fault_text;
    std::uint64_t max_packet;  // the client's packet limit, 0 for the default
    unsigned code;
  };
  // The oversize case sets the client limit to 16u << 20, which is 16777216 bytes; the announced
  // 20000000 exceeds it and gives 2020.
  const case_row cases[] = {
      {"wrong-seq:match=FROM t_many,rows=2", 0, 2013},
      {"oversize:match=FROM t_many,rows=2,size=20000000", 16u << 20, 2020},
  };
  for (const case_row &k : cases) {
    SCOPED_TRACE(k.fault_text);
    client_parameters *p = korvo_get_parameters();
    // The limit is reached through a pointer and belongs to no handle, so a changed value would
    // carry over into later connections. It is put back right after connecting, before the rows
    // are read.
    const std::uint64_t saved = *p->p_max_allowed_packet;
    if (k.max_packet != 0) *p->p_max_allowed_packet = k.max_packet;
    started_server s({"--fault", k.fault_text});
    ASSERT_TRUE(s.server->ok()) << s.server->error();
    owned_handle h = s.connect();
    *p->p_max_allowed_packet = saved;
    ASSERT_TRUE(h);
    streamed_rows streamed = stream_t_many(h.get());
    ASSERT_TRUE(streamed.result);
    EXPECT_EQ(streamed.rows, 2);
    EXPECT_EQ(korvo_errno(h.get()), k.code);
    // Unlike an error packet among rows, these failures leave no usable stream position, so the
    // transport is dropped and the ping below gets 2006.
    EXPECT_EQ(h->net_state.transport, nullptr) << "the connection is ended";
    streamed.result.reset();
    EXPECT_NE(korvo_ping(h.get()), 0);
    EXPECT_EQ(korvo_errno(h.get()), 2006u);
  }
}

TEST(ServerCompression, RowsArriveUnchanged) {
  started_server s;
  ASSERT_TRUE(s.server->ok()) << s.server->error();
  owned_handle h = s.connect("db1", true);
  ASSERT_TRUE(h);
  // Without this check the test would pass over a plain connection and prove nothing about
  // compression.
  ASSERT_TRUE(h->net_state.use_compression) << "the test server offers compression";
  // Both ways of reading share one connection, so the second pass also needs the first to have
  // left nothing behind.
  for (bool streamed : {false, true}) {
    ASSERT_EQ(korvo_query(h.get(), "SELECT * FROM t_str"), 0) << korvo_error(h.get());
    owned_result r(streamed ? korvo_use_result(h.get()) : korvo_store_result(h.get()));
    ASSERT_TRUE(r);
    std::vector<std::string> blobs;
    while (korvo_row row = korvo_fetch_row(r.get()))
      blobs.push_back(value(row, korvo_fetch_lengths(r.get()), 2));
    ASSERT_EQ(blobs.size(), 4u);
    EXPECT_EQ(blobs[2], std::string("\x00\xFF\x00\x41", 4));
    EXPECT_EQ(blobs[3], value_65536);
  }
}

// A result the reader gives up on leaves decompressed packets behind; the next command must not
// take them for its answer (it used to wait for ever, or read a row as the next reply).
TEST(ServerCompression, AbandonedResultIsNotTheNextAnswer) {
  for (const char *fault : {"bad-field:match=FROM t_str,fields=1,times=1",
                            "bad-row-length:match=FROM t_str,rows=1,times=1"}) {
    SCOPED_TRACE(fault);
    started_server s({"--fault", fault});
    ASSERT_TRUE(s.server->ok()) << s.server->error();
    owned_handle h = s.connect("db1", true);
    ASSERT_TRUE(h);
    // The bad descriptor already fails the query, while the bad row lets it succeed and fails in
    // korvo_store_result. Either way the handle must end with 2027.
    if (korvo_query(h.get(), "SELECT * FROM t_str") == 0) {
      EXPECT_EQ(korvo_store_result(h.get()), nullptr);
    }
    EXPECT_EQ(korvo_errno(h.get()), 2027u);
    ASSERT_EQ(korvo_query(h.get(), "SELECT 1"), 0) << korvo_error(h.get());
    owned_result r(korvo_store_result(h.get()));
    ASSERT_TRUE(r);
    korvo_row row = korvo_fetch_row(r.get());
    ASSERT_NE(row, nullptr);
    EXPECT_STREQ(row[0], "1");
  }
}

TEST(ServerVersions, ServerVersionNumbers) {
  struct case_row {
    const char *text;
    unsigned long number;
  };
  // The number is major * 10000 + minor * 100 + patch, with any suffix ignored: 5.1.67-log gives
  // 50000 + 100 + 67 = 50167.
  for (const case_row &k :
       {case_row{"5.1.67-log", 50167}, case_row{"4.0.30", 40030}, case_row{"5.0.95", 50095}}) {
    SCOPED_TRACE(k.text);
    started_server s({"--version", k.text});
    ASSERT_TRUE(s.server->ok()) << s.server->error();
    owned_handle h = s.connect(nullptr);
    ASSERT_TRUE(h);
    EXPECT_STREQ(korvo_get_server_info(h.get()), k.text);
    EXPECT_EQ(korvo_get_server_version(h.get()), k.number);
  }
}

TEST(ServerApi, ListingsSmallCommandsAndTheProbe) {
  started_server s;
  ASSERT_TRUE(s.server->ok()) << s.server->error();
  owned_handle h = s.connect();
  ASSERT_TRUE(h);
  {
    owned_result r(korvo_list_tables(h.get(), nullptr));
    ASSERT_TRUE(r) << korvo_error(h.get());
    EXPECT_EQ(korvo_num_rows(r.get()), 2u);
  }
  {
    // The pattern works as in LIKE, so t_m% leaves out t_str.
    owned_result r(korvo_list_tables(h.get(), "t_m%"));
    ASSERT_TRUE(r) << korvo_error(h.get());
    ASSERT_EQ(korvo_num_rows(r.get()), 1u);
    EXPECT_STREQ(korvo_fetch_row(r.get())[0], "t_many");
  }
  {
    owned_result r(korvo_list_dbs(h.get(), nullptr));
    ASSERT_TRUE(r) << korvo_error(h.get());
    EXPECT_GE(korvo_num_rows(r.get()), 1u);
  }
  {
    owned_result r(korvo_list_fields(h.get(), "t_str", nullptr));
    ASSERT_TRUE(r) << korvo_error(h.get());
    ASSERT_EQ(korvo_num_fields(r.get()), 5u);
    EXPECT_STREQ(korvo_fetch_field_direct(r.get(), 1)->col_name, "c");
  }
  {
    owned_result r(korvo_list_processes(h.get()));
    ASSERT_TRUE(r) << korvo_error(h.get());
    EXPECT_EQ(korvo_num_rows(r.get()), 1u);
  }
  EXPECT_EQ(korvo_ping(h.get()), 0);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(std::string(korvo_stat(h.get())).rfind("Uptime:", 0), 0u);
  EXPECT_EQ(korvo_refresh(h.get(), 2), 0);
  EXPECT_EQ(korvo_dump_debug_info(h.get()), 0);
  // No connection has this id. The server's refusal, 1094, is an ordinary error, and the calls
  // after it still succeed on the same handle.
  EXPECT_NE(korvo_kill(h.get(), 999999), 0);
  EXPECT_EQ(korvo_errno(h.get()), 1094u);
  // These two return false on success.
  EXPECT_FALSE(korvo_autocommit(h.get(), true));
  EXPECT_FALSE(korvo_commit(h.get()));
  EXPECT_EQ(korvo_rpl_probe(h.get()), 0) << korvo_error(h.get());
  // A handle with no master points to itself, and the slave ring of a handle without slaves closes
  // on the handle at once; neither link is null.
  EXPECT_EQ(h->master_link, h.get()) << "the test server is no slave";
  EXPECT_EQ(h->next_slave_link, h.get()) << "and has no slaves";
  auto queries = s.server->queries();
  // The probe must stay the last thing sent before this, as its two statements are looked up from
  // the end of the log. The size check keeps the unsigned subtraction below from wrapping.
  ASSERT_GE(queries.size(), 2u);
  EXPECT_EQ(queries[queries.size() - 2], "SHOW SLAVE STATUS");
  EXPECT_EQ(queries.back(), "SHOW SLAVE HOSTS");
}

}  // namespace
