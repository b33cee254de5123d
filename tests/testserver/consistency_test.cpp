// The server side of a consistent dump, driven in-process with two connections: the binary
// log rotates on a log flush and shrinks on PURGE, a global read lock holds off the other
// connection's writes until it is released or the wait times out, and a transaction reads
// the catalog as it was when its snapshot was taken.
#include <gtest/gtest.h>

#include <thread>

#include "testserver/catalog.h"
#include "testserver/sql_exec.h"
#include "testserver/wire.h"

namespace {

struct test_connection {
  explicit test_connection(kots::server_catalog &catalog, std::uint32_t id) : cat(catalog) {
    cfg.connection_id = id;
  }
  kots::sql_reply run(std::string_view sql) {
    kots::sql_executor ex(cat, cfg, session);
    return ex.execute(sql);
  }
  // The first column of every row.
  std::vector<std::string> column(std::string_view sql) {
    const kots::sql_reply r = run(sql);
    EXPECT_EQ(r.kind, kots::sql_reply::reply_kind::result) << sql << ": " << r.message;
    std::vector<std::string> values;
    for (std::size_t i = 0; i < r.row_count(); ++i) {
      std::vector<std::optional<std::string_view>> v(r.fields.size());
      EXPECT_TRUE(kots::decode_row(r.row(i), r.fields.size(), v));
      values.emplace_back(v[0].value_or("NULL"));
    }
    return values;
  }
  kots::server_catalog &cat;
  kots::server_config cfg;
  kots::session_state session;
};

class Consistency : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(kots::load_catalog_text(
        "CREATE DATABASE db1; USE db1; CREATE TABLE t (a int); INSERT INTO t VALUES (1);", "t.sql",
        cat, error))
        << error;
    cat.consistency->lock_wait_seconds = 0.05;
    dumper.run("USE db1");
    writer.run("USE db1");
  }
  kots::server_catalog cat;
  test_connection dumper{cat, 1};
  test_connection writer{cat, 2};
};

TEST_F(Consistency, LogFlushRotatesAndPurgeDropsOlderFiles) {
  EXPECT_EQ(dumper.column("SHOW MASTER STATUS"), std::vector<std::string>{"binlog.000003"});
  ASSERT_EQ(dumper.run("FLUSH LOGS").kind, kots::sql_reply::reply_kind::ok);
  EXPECT_EQ(dumper.column("SHOW MASTER STATUS"), std::vector<std::string>{"binlog.000004"});
  const kots::sql_reply unknown = dumper.run("PURGE BINARY LOGS TO 'binlog.000009'");
  EXPECT_EQ(unknown.code, 1373);
  EXPECT_EQ(unknown.message, "Target log not found in binlog index");
  ASSERT_EQ(dumper.run("PURGE BINARY LOGS TO 'binlog.000003'").kind,
            kots::sql_reply::reply_kind::ok);
  EXPECT_EQ(dumper.column("SHOW BINARY LOGS"),
            (std::vector<std::string>{"binlog.000003", "binlog.000004"}));
}

TEST_F(Consistency, ReadLockHoldsOffOtherWritersUntilUnlocked) {
  ASSERT_EQ(dumper.run("FLUSH TABLES WITH READ LOCK").kind, kots::sql_reply::reply_kind::ok);
  const kots::sql_reply timed_out = writer.run("INSERT INTO t VALUES (2)");
  EXPECT_EQ(timed_out.code, 1205);
  EXPECT_EQ(timed_out.message, "Lock wait timeout exceeded; try restarting transaction");
  // The holder itself may not write either.
  EXPECT_EQ(dumper.run("INSERT INTO t VALUES (3)").code, 1223);
  // Reads go on under the lock.
  EXPECT_EQ(writer.column("SELECT a FROM t"), std::vector<std::string>{"1"});

  // A writer that waits long enough goes through once the lock is released.
  cat.consistency->lock_wait_seconds = 30;
  kots::sql_reply waited;
  std::thread blocked([&] { waited = writer.run("INSERT INTO t VALUES (4)"); });
  EXPECT_EQ(dumper.column("SELECT a FROM t"), std::vector<std::string>{"1"});
  ASSERT_EQ(dumper.run("UNLOCK TABLES").kind, kots::sql_reply::reply_kind::ok);
  blocked.join();
  EXPECT_EQ(waited.kind, kots::sql_reply::reply_kind::ok) << waited.message;
  EXPECT_EQ(dumper.column("SELECT a FROM t"), (std::vector<std::string>{"1", "4"}));
}

TEST_F(Consistency, ClosedConnectionReleasesItsReadLock) {
  ASSERT_EQ(dumper.run("FLUSH TABLES WITH READ LOCK").kind, kots::sql_reply::reply_kind::ok);
  kots::release_connection_locks(*cat.consistency, dumper.cfg.connection_id);
  EXPECT_EQ(writer.run("INSERT INTO t VALUES (2)").kind, kots::sql_reply::reply_kind::ok);
}

TEST_F(Consistency, TransactionReadsItsSnapshot) {
  ASSERT_EQ(dumper.run("START TRANSACTION /*!40100 WITH CONSISTENT SNAPSHOT */").kind,
            kots::sql_reply::reply_kind::ok);
  ASSERT_EQ(writer.run("INSERT INTO t VALUES (2)").kind, kots::sql_reply::reply_kind::ok);
  ASSERT_EQ(writer.run("CREATE TABLE u (b int)").kind, kots::sql_reply::reply_kind::ok);
  EXPECT_EQ(dumper.column("SELECT a FROM t"), std::vector<std::string>{"1"});
  EXPECT_EQ(dumper.column("SHOW TABLES"), std::vector<std::string>{"t"});
  // A log flush and UNLOCK TABLES leave the transaction and its snapshot in place.
  ASSERT_EQ(dumper.run("FLUSH LOGS").kind, kots::sql_reply::reply_kind::ok);
  ASSERT_EQ(dumper.run("UNLOCK TABLES").kind, kots::sql_reply::reply_kind::ok);
  EXPECT_TRUE(dumper.session.in_transaction);
  EXPECT_EQ(dumper.column("SELECT a FROM t"), std::vector<std::string>{"1"});
  // The binary log is the server's, not the snapshot's.
  EXPECT_EQ(dumper.column("SHOW MASTER STATUS"), std::vector<std::string>{"binlog.000004"});
  ASSERT_EQ(dumper.run("COMMIT").kind, kots::sql_reply::reply_kind::ok);
  EXPECT_EQ(dumper.column("SELECT a FROM t"), (std::vector<std::string>{"1", "2"}));

  // Without WITH CONSISTENT SNAPSHOT the snapshot is taken at the first read.
  ASSERT_EQ(dumper.run("START TRANSACTION").kind, kots::sql_reply::reply_kind::ok);
  ASSERT_EQ(writer.run("INSERT INTO t VALUES (3)").kind, kots::sql_reply::reply_kind::ok);
  EXPECT_EQ(dumper.column("SELECT a FROM t"), (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_EQ(writer.run("INSERT INTO t VALUES (4)").kind, kots::sql_reply::reply_kind::ok);
  EXPECT_EQ(dumper.column("SELECT a FROM t"), (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
