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

struct Connection {
  explicit Connection(kots::Catalog &catalog, std::uint32_t id) : cat(catalog) {
    cfg.connection_id = id;
  }
  kots::Reply run(std::string_view sql) {
    kots::Executor ex(cat, cfg, session);
    return ex.execute(sql);
  }
  // The first column of every row.
  std::vector<std::string> column(std::string_view sql) {
    const kots::Reply r = run(sql);
    EXPECT_EQ(r.kind, kots::Reply::Kind::result) << sql << ": " << r.message;
    std::vector<std::string> values;
    for (std::size_t i = 0; i < r.row_count(); ++i) {
      std::vector<std::optional<std::string_view>> v(r.fields.size());
      EXPECT_TRUE(kots::decode_row(r.row(i), r.fields.size(), v));
      values.emplace_back(v[0].value_or("NULL"));
    }
    return values;
  }
  kots::Catalog &cat;
  kots::ServerConfig cfg;
  kots::SessionState session;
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
  kots::Catalog cat;
  Connection dumper{cat, 1};
  Connection writer{cat, 2};
};

TEST_F(Consistency, LogFlushRotatesAndPurgeDropsOlderFiles) {
  EXPECT_EQ(dumper.column("SHOW MASTER STATUS"), std::vector<std::string>{"binlog.000003"});
  ASSERT_EQ(dumper.run("FLUSH LOGS").kind, kots::Reply::Kind::ok);
  EXPECT_EQ(dumper.column("SHOW MASTER STATUS"), std::vector<std::string>{"binlog.000004"});
  const kots::Reply unknown = dumper.run("PURGE BINARY LOGS TO 'binlog.000009'");
  EXPECT_EQ(unknown.code, 1373);
  EXPECT_EQ(unknown.message, "Target log not found in binlog index");
  ASSERT_EQ(dumper.run("PURGE BINARY LOGS TO 'binlog.000003'").kind, kots::Reply::Kind::ok);
  EXPECT_EQ(dumper.column("SHOW BINARY LOGS"),
            (std::vector<std::string>{"binlog.000003", "binlog.000004"}));
}

TEST_F(Consistency, ReadLockHoldsOffOtherWritersUntilUnlocked) {
  ASSERT_EQ(dumper.run("FLUSH TABLES WITH READ LOCK").kind, kots::Reply::Kind::ok);
  const kots::Reply timed_out = writer.run("INSERT INTO t VALUES (2)");
  EXPECT_EQ(timed_out.code, 1205);
  EXPECT_EQ(timed_out.message, "Lock wait timeout exceeded; try restarting transaction");
  // The holder itself may not write either.
  EXPECT_EQ(dumper.run("INSERT INTO t VALUES (3)").code, 1223);
  // Reads go on under the lock.
  EXPECT_EQ(writer.column("SELECT a FROM t"), std::vector<std::string>{"1"});

  // A writer that waits long enough goes through once the lock is released.
  cat.consistency->lock_wait_seconds = 30;
  kots::Reply waited;
  std::thread blocked([&] { waited = writer.run("INSERT INTO t VALUES (4)"); });
  EXPECT_EQ(dumper.column("SELECT a FROM t"), std::vector<std::string>{"1"});
  ASSERT_EQ(dumper.run("UNLOCK TABLES").kind, kots::Reply::Kind::ok);
  blocked.join();
  EXPECT_EQ(waited.kind, kots::Reply::Kind::ok) << waited.message;
  EXPECT_EQ(dumper.column("SELECT a FROM t"), (std::vector<std::string>{"1", "4"}));
}

TEST_F(Consistency, ClosedConnectionReleasesItsReadLock) {
  ASSERT_EQ(dumper.run("FLUSH TABLES WITH READ LOCK").kind, kots::Reply::Kind::ok);
  kots::release_connection_locks(*cat.consistency, dumper.cfg.connection_id);
  EXPECT_EQ(writer.run("INSERT INTO t VALUES (2)").kind, kots::Reply::Kind::ok);
}

TEST_F(Consistency, TransactionReadsItsSnapshot) {
  ASSERT_EQ(dumper.run("START TRANSACTION /*!40100 WITH CONSISTENT SNAPSHOT */").kind,
            kots::Reply::Kind::ok);
  ASSERT_EQ(writer.run("INSERT INTO t VALUES (2)").kind, kots::Reply::Kind::ok);
  ASSERT_EQ(writer.run("CREATE TABLE u (b int)").kind, kots::Reply::Kind::ok);
  EXPECT_EQ(dumper.column("SELECT a FROM t"), std::vector<std::string>{"1"});
  EXPECT_EQ(dumper.column("SHOW TABLES"), std::vector<std::string>{"t"});
  // A log flush and UNLOCK TABLES leave the transaction and its snapshot in place.
  ASSERT_EQ(dumper.run("FLUSH LOGS").kind, kots::Reply::Kind::ok);
  ASSERT_EQ(dumper.run("UNLOCK TABLES").kind, kots::Reply::Kind::ok);
  EXPECT_TRUE(dumper.session.in_transaction);
  EXPECT_EQ(dumper.column("SELECT a FROM t"), std::vector<std::string>{"1"});
  // The binary log is the server's, not the snapshot's.
  EXPECT_EQ(dumper.column("SHOW MASTER STATUS"), std::vector<std::string>{"binlog.000004"});
  ASSERT_EQ(dumper.run("COMMIT").kind, kots::Reply::Kind::ok);
  EXPECT_EQ(dumper.column("SELECT a FROM t"), (std::vector<std::string>{"1", "2"}));

  // Without WITH CONSISTENT SNAPSHOT the snapshot is taken at the first read.
  ASSERT_EQ(dumper.run("START TRANSACTION").kind, kots::Reply::Kind::ok);
  ASSERT_EQ(writer.run("INSERT INTO t VALUES (3)").kind, kots::Reply::Kind::ok);
  EXPECT_EQ(dumper.column("SELECT a FROM t"), (std::vector<std::string>{"1", "2", "3"}));
  ASSERT_EQ(writer.run("INSERT INTO t VALUES (4)").kind, kots::Reply::Kind::ok);
  EXPECT_EQ(dumper.column("SELECT a FROM t"), (std::vector<std::string>{"1", "2", "3"}));
}

}  // namespace
