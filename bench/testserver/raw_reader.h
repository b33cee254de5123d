// A minimal raw reader of a Korvo result: connects over loopback TCP, logs in through the tests'
// own raw client, sends one query and counts the bytes of the reply without interpreting rows.
// It is the yardstick the client benchmarks are held against, so it does not use the client
// library on purpose.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "bench/raw_result_scan.h"
#include "tests/support/raw_client.h"

namespace bench_raw {

class raw_reader {
 public:
  explicit raw_reader(int port) : buf_(4 << 20) { connected_ = client_.connect_tcp(port); }

  [[nodiscard]] bool login(const std::string &user, const std::string &password) {
    if (!connected_) return false;
    return rawc::is_ok_packet(client_.login(user, password));
  }

  // Sends the query and reads the whole result; returns the bytes received (0: not read).
  [[nodiscard]] std::uint64_t select_all(const std::string &sql) {
    client_.command(3, sql);
    return read_raw_result(client_.fd(), buf_).wire;
  }

 private:
  rawc::raw_connection client_;
  bool connected_ = false;
  // Allocated once, 4 MiB, and reused for each recv in select_all, so reading the result allocates
  // nothing.
  std::vector<unsigned char> buf_;
};

}  // namespace bench_raw
