// Starts a korvo-testserver for one test and stops it again.
//
// Usage:
//   #include "tests/support/testserver_harness.h"
//
//   ko_test::test_server_options o;
//   o.catalog_texts.push_back("CREATE DATABASE db1; USE db1; CREATE TABLE t (a int); INSERT INTO t
//   VALUES (1);"); o.args = {"--fault", "error:match=FROM `t`,rows=1,code=1317,text=boom",
//   "--version", "5.0.95-log"}; ko_test::test_server server(o); ASSERT_TRUE(server.ok()) <<
//   server.error(); connect to 127.0.0.1:server.port() or to server.socket_path();
//   EXPECT_EQ(server.queries().back(), "SELECT /*!40001 SQL_NO_CACHE */ * FROM `t`");
//
// Most tests load the standard catalog: o.catalog_files.push_back(ko_test::standard_catalog());
//
// Each server gets a fresh temporary directory (socket, catalog files, query log, and an
// outfile directory for SELECT ... INTO OUTFILE) that is removed with the server. The port is
// chosen by the system, so tests may run in parallel. Default accounts unless the test passes
// its own --user/--old-user: root/"secret", nopw (empty), oldpw/"oldsecret" (pre-4.1 hash
// only), limited/"limited", and the login name of the test runner with an empty password.
// The destructor closes the server's control pipe and waits for it to exit; a byte written to
// the pipe releases one statement held by the hold fault (release_held).
// Server options beyond catalogs and faults (see korvo-testserver --help): --no-files-table
// (INFORMATION_SCHEMA.FILES answers 1109), --cluster-nodes N (each tablespace file listed once
// per node), --slave-status HOST:PORT, --slave-host HOST:PORT[:USER:PASSWORD] (repeatable) and
// --slave-hosts-columns 5|7 (the replication statements), --no-binlog (SHOW MASTER STATUS
// without a row), --binlog-base NAME (binary logs NAME.000001 to NAME.000003; a log flush
// starts the next, PURGE BINARY LOGS TO drops the older ones) and --lock-wait-timeout SECONDS
// (how long a write waits for another connection's FLUSH TABLES WITH READ LOCK before it fails
// with 1205). A transaction reads the catalog as it was at START TRANSACTION WITH CONSISTENT
// SNAPSHOT (or at its first read). Several statements in one query are answered when the
// client connects with the multi-statements capability; what a client sends in a local-infile
// exchange (the infile fault) is logged as an "Infile data" line.
// Fault descriptions for --fault are described at the top of testserver/faults.h; the
// query log format (one "id TAB command TAB argument" line per command) is read back by
// query_log() and queries(). TLS: --ssl-cert FILE --ssl-key FILE make the server offer TLS
// (--ssl-ca FILE also asks for a client certificate), --tls-min-version and --tls-max-version
// (1.0 to 1.3) limit the versions, faults stall|close|error:step=tls act on the TLS request; each
// TLS handshake is logged as a "TLS" line whose argument is the host name the client sent.
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/support/temp_dir.h"

namespace ko_test {

struct test_server_options {
  std::vector<std::string> catalog_files;  // existing .sql files, loaded in order
  std::vector<std::string> catalog_texts;  // SQL texts, written to files and loaded after them
  std::vector<std::string> args;           // further korvo-testserver options
  bool with_socket = true;                 // also listen on a local socket in the temp directory
};

// Options that load one catalog file, or one catalog text, plus further server options: the
// start most tests make.
inline test_server_options catalog_from_file(const std::string &path,
                                             std::vector<std::string> args = {}) {
  test_server_options options;
  options.catalog_files.push_back(path);
  options.args = std::move(args);
  return options;
}

inline test_server_options catalog_from_text(const std::string &text,
                                             std::vector<std::string> args = {}) {
  test_server_options options;
  options.catalog_texts.push_back(text);
  options.args = std::move(args);
  return options;
}

// One line of the query log.
struct logged_command {
  unsigned connection = 0;
  std::string command;   // "Connect", "Query", "Init DB", "Quit", "Ping", "Refresh", ...
  std::string argument;  // the statement text exactly as received, for queries
};

class test_server {
 public:
  explicit test_server(const test_server_options &opts = {});
  ~test_server();
  test_server(const test_server &) = delete;
  test_server &operator=(const test_server &) = delete;

  [[nodiscard]] bool ok() const { return ok_; }
  const std::string &error() const { return error_; }
  int port() const { return port_; }
  const std::string &socket_path() const { return socket_; }
  const std::string &dir() const { return dir_; }
  const std::string &outfile_dir() const { return outfile_dir_; }
  pid_t pid() const { return pid_; }

  [[nodiscard]] std::vector<logged_command> query_log() const;
  // Only the texts of "Query" commands, in arrival order.
  [[nodiscard]] std::vector<std::string> queries() const;
  // What the server wrote on standard error so far.
  [[nodiscard]] std::string stderr_text() const;

  // Lets `count` statements held by the hold fault go on: one per hold, whether the statement
  // is already waiting or arrives later. A test holds a client at a chosen statement this way
  // instead of stalling it for a time; stopping the server releases every hold. False when the
  // server is no longer running.
  bool release_held(unsigned count = 1);

  // Stops the server now (the destructor does it otherwise). Returns its exit status.
  int stop();

 private:
  temp_dir scratch_{"ko_ts"};  // the server's directory: made first, removed last
  bool ok_ = false;
  std::string error_;
  std::string dir_;
  std::string socket_;
  std::string outfile_dir_;
  std::string log_path_;
  int port_ = 0;
  pid_t pid_ = -1;
  int control_fd_ = -1;
  int status_ = -1;
};

// Path of the korvo-testserver binary this build made.
const char *testserver_binary();
// Path of testserver/catalogs/standard.sql: the databases, tables, views and stored programs
// most end-to-end tests start from (see that file for what it holds).
const char *standard_catalog();

}  // namespace ko_test
