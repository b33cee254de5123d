// Process-level parts of the server: its options, the listening sockets, one thread per
// connection, the query log, and an orderly stop on SIGTERM or when the control descriptor
// reaches end of file (a byte written to it releases one held statement). The protocol of one
// connection lives in session.cpp.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "testserver/auth.h"
#include "testserver/catalog.h"
#include "testserver/faults.h"
#include "testserver/tls.h"

namespace kots {

// Capability bits the server may offer.
inline constexpr std::uint32_t cap_long_flag = 0x0004;
inline constexpr std::uint32_t cap_connect_with_db = 0x0008;
inline constexpr std::uint32_t cap_compress = 0x0020;
inline constexpr std::uint32_t cap_protocol41 = 0x0200;
inline constexpr std::uint32_t cap_ssl = 0x0800;
inline constexpr std::uint32_t cap_transactions = 0x2000;
inline constexpr std::uint32_t cap_secure_connection = 0x8000;
inline constexpr std::uint32_t cap_local_files = 0x0080;
inline constexpr std::uint32_t cap_multi_statements = 0x10000;

struct server_options {
  int port = 0;
  std::string socket_path;
  std::vector<std::string> catalogs;
  std::vector<account> accounts;
  std::string version = "5.1.67-log";
  std::uint32_t caps = 0xA20D | cap_compress;
  std::vector<fault_spec> faults;
  std::string query_log;
  std::string outfile_dir;
  int control_fd = -1;
  std::uint64_t generate_rows = 0;        // benchmark table bench.t_bench
  std::uint64_t generate_mixed_rows = 0;  // benchmark table bench.t_mixed
  std::size_t max_packet = 256u << 20;
  bool binlog_on = true;
  std::string binlog_base = "binlog";  // binary log files are named BASE.000001, ...
  double lock_wait_seconds = 50;       // a writer's wait for another connection's global read lock
  bool files_table = true;
  std::uint32_t cluster_nodes = 1;  // rows per file in INFORMATION_SCHEMA.FILES
  replication_profile replication;
  tls_options tls;  // with a certificate the server offers TLS
};

// Major*10000 + minor*100 + patch of a version text; 0 when it has fewer than three numbers.
std::uint32_t version_number(std::string_view text);

// Appends one line per received command; shared by all connections.
class query_log_file {
 public:
  [[nodiscard]] bool open(const std::string &path);
  void write(std::uint32_t connection, std::string_view command, std::string_view argument);
  ~query_log_file();

 private:
  std::mutex mu_;
  std::FILE *f_ = nullptr;
};

class server_instance {
 public:
  explicit server_instance(server_options opts);
  ~server_instance();

  // Loads catalogs and binds; false with a message on failure.
  [[nodiscard]] bool start(std::string &error);
  int port() const { return port_; }
  const std::string &socket_path() const { return opts_.socket_path; }
  // Accepts connections until stop() or a stop condition; returns after every thread ended.
  void run();
  void stop();

  // Sleeps up to `seconds`, waking early when the server stops. Returns false if stopped.
  [[nodiscard]] bool pause(double seconds);
  // Waits until the test releases one hold (a byte on the control descriptor, possibly sent
  // before the wait began) or the server stops. Returns false if stopped.
  [[nodiscard]] bool hold();
  bool stopping() const { return stopping_.load(); }

  const server_options &options() const { return opts_; }
  server_catalog &catalog() { return catalog_; }
  query_log_file &query_log() { return log_; }
  // The TLS context, or null when the server does not offer TLS.
  ssl_ctx_st *tls_context() const { return tls_.get(); }
  // A connection ends; its descriptor leaves the set that stop() shuts down.
  void forget(int fd);

 private:
  void serve(int fd, std::uint32_t id, bool local);
  void close_connections();

  server_options opts_;
  server_catalog catalog_;
  query_log_file log_;
  tls_server_context tls_;
  int tcp_fd_ = -1;
  int unix_fd_ = -1;
  int wake_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<std::uint32_t> next_id_{1};
  std::uint64_t releases_ = 0;  // holds released and not yet taken; guarded by mu_
  std::mutex mu_;
  std::condition_variable cv_;
  struct worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<int> live_fds_;
  std::vector<worker> workers_;
};

// Fills the in-memory benchmark table bench.t_bench with `rows` rows of mixed types; false
// with the reason when the table cannot be made.
[[nodiscard]] bool generate_bench_table(server_catalog &catalog, std::uint64_t rows,
                                        std::string &error);
// Fills bench.t_mixed with `rows` rows of long strings with a few bytes that need escaping,
// random binary values and numbers, closer to a real table than bench.t_bench.
[[nodiscard]] bool generate_mixed_table(server_catalog &catalog, std::uint64_t rows,
                                        std::string &error);

}  // namespace kots
