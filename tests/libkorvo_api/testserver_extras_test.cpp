// The client interface against korvo-testserver where the server answers beyond one result:
// several result sets for one query (korvo_next_result, korvo_more_results), the replication
// probe over both host-list layouts, and local infile with the library's own file handler.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "libkorvo/korvo.h"
#include "tests/support/korvo_handles.h"
#include "tests/support/testserver_harness.h"

namespace {

using ko_test::owned_handle;
using ko_test::owned_result;

std::unique_ptr<ko_test::test_server> start(std::vector<std::string> args = {}) {
  ko_test::test_server_options o;
  o.catalog_texts.push_back(
      "CREATE DATABASE db1; USE db1; CREATE TABLE t (a int); INSERT INTO t VALUES (1),(2);");
  o.args = std::move(args);
  return std::make_unique<ko_test::test_server>(o);
}

// `before` runs on the fresh handle, for options that must be set before connecting.
owned_handle connect(const ko_test::test_server &s, unsigned long flags = 0,
                     void (*before)(korvo_handle *) = nullptr) {
  return ko_test::connect_or_fail(s.port(), {.db = "db1", .flags = flags}, before);
}

// The first column of every row of the current result.
std::vector<std::string> first_column(korvo_handle *h) {
  owned_result r(korvo_store_result(h));
  std::vector<std::string> out;
  if (!r) return out;
  while (korvo_row row = korvo_fetch_row(r.get())) out.push_back(row[0] ? row[0] : "NULL");
  return out;
}

TEST(MultipleResults, NextResultWalksEveryAnswerOfOneQuery) {
  auto s = start();
  ASSERT_TRUE(s->ok()) << s->error();
  owned_handle h = connect(*s, cap_multi_statements);
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "SELECT 1; SET @x = 5; SELECT a FROM t ORDER BY a DESC"), 0)
      << korvo_error(h.get());
  EXPECT_EQ(first_column(h.get()), (std::vector<std::string>{"1"}));
  ASSERT_TRUE(korvo_more_results(h.get()));
  ASSERT_EQ(korvo_next_result(h.get()), 0) << korvo_error(h.get());
  EXPECT_EQ(korvo_field_count(h.get()), 0u);  // the SET's OK
  ASSERT_TRUE(korvo_more_results(h.get()));
  ASSERT_EQ(korvo_next_result(h.get()), 0) << korvo_error(h.get());
  EXPECT_EQ(first_column(h.get()), (std::vector<std::string>{"2", "1"}));
  EXPECT_FALSE(korvo_more_results(h.get()));
  EXPECT_EQ(korvo_next_result(h.get()), -1);
  // An error among the statements ends the run with that error.
  ASSERT_EQ(korvo_query(h.get(), "SELECT 1; SELECT nothing; SELECT 3"), 0);
  EXPECT_EQ(first_column(h.get()), (std::vector<std::string>{"1"}));
  EXPECT_GT(korvo_next_result(h.get()), 0);
  EXPECT_EQ(korvo_errno(h.get()), 1054u);
  EXPECT_FALSE(korvo_more_results(h.get()));
  ASSERT_EQ(korvo_query(h.get(), "SELECT @x"), 0) << korvo_error(h.get());
  EXPECT_EQ(first_column(h.get()), (std::vector<std::string>{"5"}));
}

// A second result the client did not ask for must still be read before the next command.
TEST(MultipleResults, UnaskedSecondResultIsReadThroughNextResult) {
  auto s = start({"--fault", "second-result:match=SELECT 5"});
  ASSERT_TRUE(s->ok()) << s->error();
  owned_handle h = connect(*s);
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "SELECT 5"), 0) << korvo_error(h.get());
  EXPECT_EQ(first_column(h.get()), (std::vector<std::string>{"5"}));
  ASSERT_TRUE(korvo_more_results(h.get()));
  ASSERT_EQ(korvo_next_result(h.get()), 0) << korvo_error(h.get());
  EXPECT_EQ(first_column(h.get()), (std::vector<std::string>{"2"}));
  EXPECT_EQ(korvo_next_result(h.get()), -1);
  ASSERT_EQ(korvo_query(h.get(), "SELECT 6"), 0) << korvo_error(h.get());
  EXPECT_EQ(first_column(h.get()), (std::vector<std::string>{"6"}));
}

TEST(ReplicationProbe, MasterAndSlavesFromBothHostLayouts) {
  for (const char *cols : {"5", "7"}) {
    SCOPED_TRACE(cols);
    auto s = start({"--slave-status", "master.test:3307", "--slave-host", "s1.test:3310:ru:rp",
                    "--slave-host", "s2.test:3311:ru2:rp2", "--slave-hosts-columns", cols});
    ASSERT_TRUE(s->ok()) << s->error();
    owned_handle h = connect(*s);
    ASSERT_TRUE(h);
    ASSERT_EQ(korvo_rpl_probe(h.get()), 0) << korvo_error(h.get());
    korvo_handle *master = h->master_link;
    ASSERT_NE(master, h.get());
    EXPECT_STREQ(master->conn_options.default_host, "master.test");
    EXPECT_EQ(master->conn_options.default_port, 3307u);
    // Slaves are pushed to the front of the ring: the last listed comes first.
    std::vector<std::string> seen;
    for (korvo_handle *sl = h->next_slave_link; sl != h.get(); sl = sl->next_slave_link) {
      seen.push_back(std::string(sl->conn_options.default_host) + ":" +
                     std::to_string(sl->conn_options.default_port) + ":" +
                     sl->conn_options.default_user + ":" + sl->conn_options.default_password);
    }
    if (std::string(cols) == "7") {
      EXPECT_EQ(seen, (std::vector<std::string>{"s2.test:3311:ru2:rp2", "s1.test:3310:ru:rp"}));
    } else {
      // The short layout has no credentials: the probing connection's own are used.
      EXPECT_EQ(seen,
                (std::vector<std::string>{"s2.test:3311:root:secret", "s1.test:3310:root:secret"}));
    }
  }
}

void enable_local_infile(korvo_handle *h) {
  ASSERT_EQ(korvo_options(h, option_local_infile, nullptr), 0);
}

TEST(LocalInfile, FileTravelsToTheServer) {
  auto dir = start();  // only for a fresh directory to hold the file
  ASSERT_TRUE(dir->ok()) << dir->error();
  const std::string path = dir->dir() + "/rows.txt";
  const std::string content = "1\tone\n2\ttwo\n3\tthree\n";
  std::ofstream(path) << content;
  auto s = start({"--fault", "infile:match=LOAD DATA,text=" + path});
  ASSERT_TRUE(s->ok()) << s->error();
  owned_handle h = connect(*s, 0, enable_local_infile);
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_query(h.get(), "LOAD DATA LOCAL INFILE 'rows.txt' INTO TABLE t"), 0)
      << korvo_error(h.get());
  EXPECT_EQ(korvo_affected_rows(h.get()), 3u);
  std::string received;
  for (const auto &l : s->query_log()) {
    if (l.command == "Infile data") received = l.argument;
  }
  EXPECT_EQ(received, content);

  // A file the client cannot open: it sends the empty packet at once and reports its own error.
  // (The server still answers the ended exchange; the library leaves that reply unread.)
  auto missing = start({"--fault", "infile:match=LOAD DATA,text=" + dir->dir() + "/absent.txt"});
  ASSERT_TRUE(missing->ok()) << missing->error();
  owned_handle m = connect(*missing, 0, enable_local_infile);
  ASSERT_TRUE(m);
  EXPECT_NE(korvo_query(m.get(), "LOAD DATA LOCAL INFILE 'absent.txt' INTO TABLE t"), 0);
  EXPECT_NE(std::string(korvo_error(m.get())).find("absent.txt' not found"), std::string::npos)
      << korvo_error(m.get());
  // The server's answer to the ended exchange was read, so the connection is still in step.
  EXPECT_EQ(korvo_query(m.get(), "SELECT 1"), 0) << korvo_error(m.get());
  korvo_result *r = korvo_store_result(m.get());
  ASSERT_NE(r, nullptr) << korvo_error(m.get());
  korvo_free_result(r);
}

}  // namespace
