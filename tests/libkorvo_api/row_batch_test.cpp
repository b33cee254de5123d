// Streamed rows read in batches against a scripted peer: every case is read once row by row with
// korvo_fetch_row and once in batches, and both must see the same rows and leave the connection
// in the same state (error number and message, row count, end flag, more-results flag, and the
// answer to the next query). The cases put packets whole or split across the peer's writes, a
// row of more than one physical packet, rows wider than the connection's buffers, an error
// packet, a malformed row, a row with bytes after its last value, a lost connection and a peer
// that falls silent after some rows, and batches too small for the result. Then the same ends
// with batches read on one thread and walked on another, as the dump reads them.
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "api_fixture.h"
#include "libkorvo/row_batch.h"
#include "tests/support/param_name.h"

using namespace api_test;
using peer::cell;
using peer::column_def;
using peer::peer_connection;

namespace {

using row_set = std::vector<std::vector<cell>>;

// How the peer sends the rows of the one query of a case.
enum class delivery { whole, split };
// What follows the rows.
// trailing_bytes: a row whose values all decode, followed by one more value.
// stalled: the peer keeps the connection open and sends nothing more, so the client's read
// time-out ends the result; the peer makes each time-out strike at once and counts it.
enum class ending { eof, eof_more_results, error, malformed_row, trailing_bytes, closed, stalled };

// The read time-out of the stalled cases. The silent peer makes it strike at once; it is set so
// that the client would meet a real one if the peer's silence did not take.
constexpr unsigned stall_timeout_secs = 1;

struct batch_case {
  const char *name;
  row_set rows;
  delivery how;
  ending end;
  std::size_t byte_limit;  // of the batches
  std::size_t row_limit;
};

void PrintTo(const batch_case &c, std::ostream *os) {
  *os << c.name;
}

std::string text_of(std::size_t n, std::size_t seed) {
  std::string s(n, 'a');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>('a' + (i * 7 + seed) % 26);
  return s;
}

row_set small_rows(std::size_t count) {
  row_set rows;
  for (std::size_t i = 0; i < count; ++i)
    rows.push_back({cell{std::to_string(i)}, i % 5 == 0 ? cell{} : cell{text_of(i % 300, i)}});
  return rows;
}

std::string frame(peer_connection &c, std::string_view payload) {
  std::string f;
  f.push_back(static_cast<char>(payload.size() & 0xFF));
  f.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
  f.push_back(static_cast<char>((payload.size() >> 16) & 0xFF));
  f.push_back(static_cast<char>(c.seq++));
  f += payload;
  return f;
}

// The peer's side of a case: the header, the rows as asked, then the ending.
void serve_case(peer_connection &c, const batch_case &bc) {
  const std::vector<column_def> columns = {{"id", 3, 11, 0, 63}, {"v", 253, 1000, 0, 33}};
  c.header(columns);
  std::string pending;
  for (std::size_t i = 0; i < bc.rows.size(); ++i) {
    const std::string row = peer_connection::row(bc.rows[i]);
    if (row.size() >= 0xFFFFFF) {
      c.send_raw(pending);
      pending.clear();
      c.send(row);
      continue;
    }
    std::string framed = frame(c, row);
    if (bc.how == delivery::split) {
      // Cut inside the header or the payload, so that reads end in the middle of a packet.
      const std::size_t cut = 1 + (i * 5) % (framed.size() - 1);
      c.send_raw(pending + framed.substr(0, cut));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      pending = framed.substr(cut);
    } else {
      pending += framed;
    }
  }
  switch (bc.end) {
    case ending::eof:
      c.send_raw(pending);
      c.eof();
      break;
    case ending::eof_more_results:
      c.send_raw(pending);
      c.eof(peer::status_autocommit | peer::status_more);
      c.result({{"x", 3, 11, 0, 63}}, {{cell{"9"}}});
      break;
    case ending::error:
      c.send_raw(pending);
      c.error(1317, "70100", "query interrupted");
      break;
    case ending::malformed_row:
      // A value announced longer than the packet, then rows that must stay unread.
      pending += frame(c, std::string("\x05") + "12");
      pending += frame(c, peer_connection::row({cell{"1"}, cell{"after"}}));
      c.send_raw(pending);
      c.eof();
      break;
    case ending::trailing_bytes:
      // Both values fit, and a third follows: the packet is not a row of two columns.
      pending += frame(c, peer_connection::row({cell{"7"}, cell{"seven"}, cell{"extra"}}));
      pending += frame(c, peer_connection::row({cell{"1"}, cell{"after"}}));
      c.send_raw(pending);
      c.eof();
      break;
    case ending::closed:
      c.send_raw(pending);
      c.close();
      break;
    case ending::stalled:
      // Split, the silence falls inside one more row. The peer's loop then waits for the next
      // command, silent, until the client gives up.
      if (bc.how == delivery::split)
        pending += frame(c, peer_connection::row({cell{"1"}, cell{"unfinished"}})).substr(0, 9);
      c.fall_silent_after(pending);
      break;
  }
}

// What a reader saw, and the state it left.
struct seen_result {
  row_set rows;
  unsigned error = 0;
  std::string message;
  std::uint64_t num_rows = 0;
  bool at_end = false;
  bool more_results = false;
  std::string next_answer;  // the first value of the next query's result, or its error
  unsigned timeouts = 0;    // read time-outs met while reading the rows (stalled cases)
};

void finish_seen(korvo_handle *h, korvo_result *r, seen_result &seen) {
  seen.error = korvo_errno(h);
  seen.message = korvo_error(h);
  seen.num_rows = korvo_num_rows(r);
  seen.at_end = korvo_eof(r);
  seen.more_results = korvo_more_results(h);
}

void next_query(korvo_handle *h, seen_result &seen) {
  if (korvo_query(h, "select next") != 0) {
    seen.next_answer = "error " + std::to_string(korvo_errno(h));
    return;
  }
  owned_result next(korvo_store_result(h));
  if (!next) {
    seen.next_answer = "no result " + std::to_string(korvo_errno(h));
    return;
  }
  korvo_row row = korvo_fetch_row(next.get());
  seen.next_answer = row != nullptr && row[0] != nullptr ? row[0] : "<none>";
}

enum class reading { by_row, by_batch, by_batch_unchecked, on_two_threads };

// A wake-up descriptor nobody signals: the batches are read unchecked, as a pipeline reads them.
struct unsignalled_wake {
  int fd = eventfd(0, EFD_CLOEXEC);
  unsignalled_wake() = default;
  unsignalled_wake(const unsignalled_wake &) = delete;
  unsignalled_wake &operator=(const unsignalled_wake &) = delete;
  ~unsignalled_wake() {
    if (fd >= 0) close(fd);
  }
};

// As the dump's pipeline reads a result: one thread reads unchecked batches while another walks
// the batch before, and the walk is the only check of a row. At a row that does not decode the
// library ends the result itself, with nobody calling korvo_refuse_batch_row, at the same row and
// in the same state as korvo_fetch_row, while the reading thread may be reading the next batch.
void read_on_two_threads(korvo_result *result, const batch_case &bc, seen_result &seen) {
  korvo_row_batch batches[2] = {{bc.byte_limit, bc.row_limit}, {bc.byte_limit, bc.row_limit}};
  unsignalled_wake wake;
  for (auto &batch : batches) batch.set_wake(wake.fd);
  // Batch n goes into batches[n % 2]: filled[k] says that batch k holds rows not yet walked.
  std::mutex lock;
  std::condition_variable changed;
  bool filled[2] = {false, false};
  bool reading_done = false;
  bool stop = false;
  std::thread reader([&] {
    for (std::size_t n = 0;; ++n) {
      korvo_row_batch &batch = batches[n % 2];
      {
        std::unique_lock hold(lock);
        changed.wait(hold, [&] { return stop || !filled[n % 2]; });
        if (stop) return;
      }
      const std::size_t rows = korvo_fetch_row_batch(result, &batch);
      const std::lock_guard hold(lock);
      if (rows == 0) reading_done = true;
      filled[n % 2] = rows != 0;
      changed.notify_all();
      if (rows == 0) return;
    }
  });
  for (std::size_t n = 0;; ++n) {
    korvo_row_batch &batch = batches[n % 2];
    {
      std::unique_lock hold(lock);
      changed.wait(hold, [&] { return filled[n % 2] || reading_done; });
      if (!filled[n % 2]) break;
    }
    bool refused = false;
    for (std::size_t i = 0; i < batch.size() && !refused; ++i) {
      std::vector<cell> values;
      refused = !batch.for_each_value(i, [&](const char *value, std::size_t length) {
        values.push_back(value == nullptr ? cell{} : cell{std::string(value, length)});
      });
      if (!refused) seen.rows.push_back(values);
    }
    const std::lock_guard hold(lock);
    filled[n % 2] = false;
    if (refused) {
      stop = true;
      const std::uint64_t one = 1;
      EXPECT_EQ(write(wake.fd, &one, sizeof one), static_cast<ssize_t>(sizeof one));
    }
    changed.notify_all();
    if (refused) break;
  }
  reader.join();
}

// Batches read unchecked before any is walked, two of them holding a row that does not decode:
// the result ends at the earlier row whichever batch is walked first, as formatter threads may
// finish their batches in any order.
TEST(RowBatchesRefusedTwice, EndAtTheEarlierRowInEitherOrder) {
  constexpr std::size_t first_bad = 10;
  constexpr std::size_t second_bad = 111;  // batches hold 64 rows at most: in a later batch
  for (const bool later_first : {false, true}) {
    SCOPED_TRACE(later_first ? "the later batch walked first" : "the batches walked in order");
    peer::scripted_peer server(
        {}, queries([&](peer_connection &c, const std::string &) {
          c.header({{"id", 3, 11, 0, 63}, {"v", 253, 1000, 0, 33}});
          std::string rows;
          for (std::size_t i = 0; i < 200; ++i) {
            const bool bad = i == first_bad || i == second_bad;
            rows += frame(c, bad ? std::string("\x05") + "12"
                                 : peer_connection::row({cell{std::to_string(i)}, cell{}}));
          }
          c.send_raw(rows);
          c.eof();
        }));
    owned_handle h = connect_to(server.port());
    ASSERT_TRUE(h);
    ASSERT_EQ(korvo_query(h.get(), "select rows"), 0);
    owned_result r(korvo_use_result(h.get()));
    ASSERT_TRUE(r);
    unsignalled_wake wake;
    // Every batch up to the end of the rows, with the number of the row each starts at.
    std::vector<std::unique_ptr<korvo_row_batch>> batches;
    std::vector<std::size_t> starts;
    std::size_t read = 0;
    for (;;) {
      auto batch = std::make_unique<korvo_row_batch>(1 << 20, 64);
      batch->set_wake(wake.fd);
      const std::size_t n = korvo_fetch_row_batch(r.get(), batch.get());
      if (n == 0) break;
      starts.push_back(read);
      read += n;
      batches.push_back(std::move(batch));
    }
    ASSERT_EQ(read, 200u) << "unchecked, every row is read";
    auto batch_of = [&](std::size_t row) {
      std::size_t k = starts.size() - 1;
      while (starts[k] > row) --k;
      return k;
    };
    std::vector<std::size_t> order = {batch_of(first_bad), batch_of(second_bad)};
    ASSERT_NE(order[0], order[1]);
    if (later_first) std::swap(order[0], order[1]);
    for (const std::size_t k : order) {
      std::size_t i = 0;
      while (i < batches[k]->size() &&
             batches[k]->for_each_value(i, [](const char *, std::size_t) {}))
        ++i;
      EXPECT_LT(i, batches[k]->size()) << "the batch holds a row that does not decode";
    }
    EXPECT_EQ(korvo_errno(h.get()), 2027u);
    EXPECT_EQ(korvo_num_rows(r.get()), first_bad);
    EXPECT_TRUE(korvo_eof(r.get()));
    batches.clear();
  }
}

seen_result read_case(const batch_case &bc, reading how) {
  peer::scripted_peer server({}, queries([&](peer_connection &c, const std::string &sql) {
                               if (sql == "select next")
                                 c.result({{"n", 253, 10, 0, 33}}, {{cell{"next"}}});
                               else
                                 serve_case(c, bc);
                             }));
  seen_result seen;
  owned_handle h = connect_to(server.port(), 0, [&](korvo_handle *fresh) {
    if (bc.end != ending::stalled) return;
    const unsigned timeout = stall_timeout_secs;
    EXPECT_EQ(korvo_options(fresh, option_read_timeout, &timeout), 0);
  });
  if (!h) return seen;
  EXPECT_EQ(korvo_query(h.get(), "select rows"), 0) << korvo_error(h.get());
  owned_result r(korvo_use_result(h.get()));
  if (!r) {
    ADD_FAILURE() << korvo_error(h.get());
    return seen;
  }
  if (how == reading::on_two_threads) {
    read_on_two_threads(r.get(), bc, seen);
  } else if (how == reading::by_batch_unchecked) {
    korvo_row_batch batch(bc.byte_limit, bc.row_limit);
    unsignalled_wake wake;
    batch.set_wake(wake.fd);
    bool refused = false;
    while (!refused) {
      const std::size_t n = korvo_fetch_row_batch(r.get(), &batch);
      if (n == 0) break;
      for (std::size_t i = 0; i < n && !refused; ++i) {
        std::vector<cell> values;
        const bool decodes = batch.for_each_value(i, [&](const char *value, std::size_t length) {
          values.push_back(value == nullptr ? cell{} : cell{std::string(value, length)});
        });
        if (!decodes) {
          korvo_refuse_batch_row(h.get(), r.get(), seen.rows.size());
          refused = true;
        } else {
          seen.rows.push_back(values);
        }
      }
    }
  } else if (how == reading::by_batch) {
    korvo_row_batch batch(bc.byte_limit, bc.row_limit);
    std::vector<char *> slots(3);
    std::vector<std::uint64_t> lengths(2);
    while (const std::size_t n = korvo_fetch_row_batch(r.get(), &batch)) {
      EXPECT_LE(n, bc.row_limit);
      for (std::size_t i = 0; i < n; ++i) {
        batch.decode_row(i, slots.data(), lengths.data());
        seen.rows.push_back({});
        for (unsigned k = 0; k < 2; ++k)
          seen.rows.back().push_back(slots[k] == nullptr ? cell{}
                                                         : cell{std::string(slots[k], lengths[k])});
      }
    }
    EXPECT_EQ(korvo_fetch_lengths(r.get()), nullptr) << "a batch leaves no current row";
  } else {
    while (korvo_row row = korvo_fetch_row(r.get())) {
      const std::uint64_t *lengths = korvo_fetch_lengths(r.get());
      seen.rows.push_back({});
      for (unsigned k = 0; k < 2; ++k)
        seen.rows.back().push_back(row[k] == nullptr ? cell{}
                                                     : cell{std::string(row[k], lengths[k])});
    }
  }
  seen.timeouts = server.client_timeouts();
  finish_seen(h.get(), r.get(), seen);
  if (seen.more_results) {
    r.reset();
    EXPECT_EQ(korvo_next_result(h.get()), 0);
    owned_result second(korvo_store_result(h.get()));
    EXPECT_TRUE(second);
  }
  r.reset();
  next_query(h.get(), seen);
  return seen;
}

row_set with_big_row() {
  row_set rows = small_rows(40);
  rows[17][1] = cell{text_of(0xFFFFFF + 100, 3)};
  return rows;
}

// Rows larger than the read-ahead buffer and the first packet buffer, so that the tail of a
// batch handed back to the connection is larger than either.
row_set wide_rows(std::size_t count) {
  row_set rows;
  for (std::size_t i = 0; i < count; ++i)
    rows.push_back({cell{std::to_string(i)}, cell{text_of(9000 + (i * 7919) % 30000, i)}});
  return rows;
}

class RowBatches : public ::testing::TestWithParam<batch_case> {};

TEST_P(RowBatches, SeeWhatRowByRowReadingSees) {
  const batch_case &bc = GetParam();
  const seen_result by_row = read_case(bc, reading::by_row);
  for (const reading how : {reading::by_batch, reading::by_batch_unchecked}) {
    SCOPED_TRACE(how == reading::by_batch ? "checked batches" : "unchecked batches");
    const seen_result by_batch = read_case(bc, how);
    EXPECT_EQ(by_batch.rows, by_row.rows);
    EXPECT_EQ(by_batch.error, by_row.error);
    EXPECT_EQ(by_batch.message, by_row.message);
    EXPECT_EQ(by_batch.num_rows, by_row.num_rows);
    EXPECT_EQ(by_batch.at_end, by_row.at_end);
    EXPECT_EQ(by_batch.more_results, by_row.more_results);
    // After a malformed row the rest of the result is still on its way, and what the next query
    // reads depends on when it arrives, for either reader.
    if (bc.end != ending::malformed_row && bc.end != ending::trailing_bytes) {
      EXPECT_EQ(by_batch.next_answer, by_row.next_answer);
    }
    // The facts themselves, so that both readers cannot be wrong alike.
    switch (bc.end) {
      case ending::eof:
      case ending::eof_more_results:
        EXPECT_EQ(by_batch.rows, bc.rows);
        EXPECT_EQ(by_batch.error, 0u);
        EXPECT_EQ(by_batch.next_answer, "next");
        EXPECT_EQ(by_batch.more_results, bc.end == ending::eof_more_results);
        break;
      case ending::error:
        EXPECT_EQ(by_batch.rows, bc.rows) << "every row before the error";
        EXPECT_EQ(by_batch.error, 1317u);
        EXPECT_EQ(by_batch.next_answer, "next");
        break;
      case ending::malformed_row:
      case ending::trailing_bytes:
        EXPECT_EQ(by_batch.rows, bc.rows) << "every row before the malformed one, not it";
        EXPECT_EQ(by_batch.error, 2027u);
        break;
      case ending::closed:
        EXPECT_EQ(by_batch.rows, bc.rows);
        EXPECT_EQ(by_batch.error, 2013u);
        break;
      case ending::stalled:
        EXPECT_EQ(by_batch.rows, bc.rows);
        EXPECT_EQ(by_batch.error, 2013u);
        // The silent peer is waited for as often by either reader: a batch whose read timed out
        // must not start the packet layer's attempts over.
        EXPECT_GE(by_row.timeouts, 1u);
        EXPECT_EQ(by_batch.timeouts, by_row.timeouts);
        break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowBatches,
    ::testing::Values(
        batch_case{"many_rows_whole", small_rows(3000), delivery::whole, ending::eof, 4096, 64},
        batch_case{"many_rows_split", small_rows(400), delivery::split, ending::eof, 4096, 64},
        batch_case{"one_row_batches", small_rows(50), delivery::whole, ending::eof, 4096, 1},
        batch_case{"rows_larger_than_a_batch", small_rows(300), delivery::whole, ending::eof, 16,
                   1000},
        batch_case{"no_rows", {}, delivery::whole, ending::eof, 4096, 64},
        batch_case{"more_results_after", small_rows(100), delivery::whole, ending::eof_more_results,
                   4096, 64},
        batch_case{"rows_wider_than_the_read_ahead", wide_rows(60), delivery::whole, ending::eof,
                   100000, 64},
        batch_case{"wide_rows_split", wide_rows(20), delivery::split, ending::error, 70000, 64},
        batch_case{"row_of_two_packets", with_big_row(), delivery::whole, ending::eof, 65536, 64},
        batch_case{"error_after_rows", small_rows(130), delivery::whole, ending::error, 4096, 64},
        batch_case{"error_at_batch_end", small_rows(128), delivery::whole, ending::error, 1 << 20,
                   64},
        batch_case{"error_split", small_rows(77), delivery::split, ending::error, 4096, 64},
        batch_case{"malformed_row", small_rows(90), delivery::whole, ending::malformed_row, 4096,
                   64},
        batch_case{"malformed_first_row", {}, delivery::whole, ending::malformed_row, 4096, 64},
        batch_case{"trailing_bytes", small_rows(90), delivery::whole, ending::trailing_bytes, 4096,
                   64},
        batch_case{
            "trailing_bytes_first_row", {}, delivery::whole, ending::trailing_bytes, 4096, 64},
        batch_case{"trailing_bytes_at_batch_end", small_rows(64), delivery::whole,
                   ending::trailing_bytes, 4096, 64},
        batch_case{"connection_lost", small_rows(200), delivery::whole, ending::closed, 4096, 64},
        batch_case{"connection_lost_split", small_rows(60), delivery::split, ending::closed, 4096,
                   64},
        batch_case{"peer_stalls", small_rows(100), delivery::whole, ending::stalled, 4096, 64},
        batch_case{"peer_stalls_split", small_rows(30), delivery::split, ending::stalled, 4096,
                   64}),
    ko_test::printed_name());

// A reader that stops after one batch frees the result; the rest of the rows are read and
// dropped as for an abandoned row-by-row read, and the connection answers the next query.
TEST(RowBatchesAbandoned, NextQueryGetsItsOwnAnswer) {
  const batch_case bc{"abandoned", small_rows(500), delivery::whole, ending::eof, 2048, 16};
  peer::scripted_peer server({}, queries([&](peer_connection &c, const std::string &sql) {
                               if (sql == "select next")
                                 c.result({{"n", 253, 10, 0, 33}}, {{cell{"next"}}});
                               else
                                 serve_case(c, bc);
                             }));
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "select rows"), 0);
  owned_result r(korvo_use_result(h.get()));
  ASSERT_TRUE(r);
  korvo_row_batch batch(bc.byte_limit, bc.row_limit);
  ASSERT_EQ(korvo_fetch_row_batch(r.get(), &batch), 16u);
  EXPECT_FALSE(korvo_eof(r.get()));
  r.reset();
  seen_result seen;
  next_query(h.get(), seen);
  EXPECT_EQ(seen.next_answer, "next");
}

// A stored result has its rows already: they are read with korvo_fetch_row, not in batches.
TEST(RowBatchesStored, GiveNoRows) {
  const batch_case bc{"stored", small_rows(5), delivery::whole, ending::eof, 4096, 64};
  peer::scripted_peer server(
      {}, queries([&](peer_connection &c, const std::string &) { serve_case(c, bc); }));
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "select rows"), 0);
  owned_result r(korvo_store_result(h.get()));
  ASSERT_TRUE(r);
  korvo_row_batch batch(4096, 64);
  EXPECT_EQ(korvo_fetch_row_batch(r.get(), &batch), 0u);
  EXPECT_NE(korvo_fetch_row(r.get()), nullptr);
}

class RowBatchesOnTwoThreads : public ::testing::TestWithParam<batch_case> {};

TEST_P(RowBatchesOnTwoThreads, EndWhereRowByRowReadingEnds) {
  const batch_case &bc = GetParam();
  const seen_result by_row = read_case(bc, reading::by_row);
  const seen_result threaded = read_case(bc, reading::on_two_threads);
  // The rows, the error, its message, the row count and the end.
  auto end_of = [](const seen_result &s) {
    return std::tuple(s.rows, s.error, s.message, s.num_rows, s.at_end);
  };
  EXPECT_EQ(end_of(threaded), end_of(by_row));
  EXPECT_EQ(threaded.rows, bc.rows);
  EXPECT_EQ(threaded.error, bc.end == ending::eof ? 0u : 2027u);
}

// Batches of 4096 bytes and 64 rows: the cases differ in their rows and how they end.
batch_case threaded(const char *name, row_set rows, delivery how, ending end) {
  return {name, std::move(rows), how, end, 4096, 64};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RowBatchesOnTwoThreads,
    ::testing::Values(
        threaded("all_rows", small_rows(3000), delivery::whole, ending::eof),
        threaded("malformed_row", small_rows(3000), delivery::whole, ending::malformed_row),
        threaded("malformed_first_row", {}, delivery::whole, ending::malformed_row),
        threaded("malformed_row_split", small_rows(400), delivery::split, ending::malformed_row),
        threaded("trailing_bytes", small_rows(3000), delivery::whole, ending::trailing_bytes),
        threaded("trailing_bytes_at_batch_end", small_rows(64), delivery::whole,
                 ending::trailing_bytes)),
    ko_test::printed_name());

}  // namespace
