// A scripted server end for client-library tests: it listens on 127.0.0.1 (port chosen by the
// system), greets each connection with a chosen version and capability profile, accepts any login,
// and hands every later command to the test's handler, which answers with exactly the packets the
// test wants, well-formed or not. Its packet encoding is written here, apart from the library's.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace peer {

inline constexpr std::uint32_t caps_v41 =
    0xA20D;  // long password, all flags, db, v41, transactions, scramble v41
inline constexpr std::uint32_t caps_old = 0x2005;  // long password, all flags, transactions
inline constexpr std::uint16_t status_autocommit = 0x0002;
inline constexpr std::uint16_t status_more = 0x0008;

std::string lenenc_int(std::uint64_t value);
std::string lenenc_str(std::string_view value);
inline std::string null_value() {
  return std::string(1, '\xFB');
}

struct column_def {
  std::string name;
  unsigned type = 253;
  std::uint32_t width = 255;
  std::uint16_t flags = 0;
  std::uint16_t charset = 33;
  std::uint8_t decimals = 0;
};

using cell = std::optional<std::string>;

class peer_connection {
 public:
  peer_connection(int fd, unsigned index, std::uint32_t caps,
                  std::atomic<unsigned> *client_timeouts = nullptr)
      : fd_(fd), index_(index), caps_(caps), client_timeouts_(client_timeouts) {}
  peer_connection(const peer_connection &) = delete;
  peer_connection &operator=(const peer_connection &) = delete;
  ~peer_connection();
  unsigned index() const { return index_; }
  bool v41() const { return (caps_ & 0x200) != 0; }

  // One logical packet, split into 0xFFFFFF chunks as the framing requires.
  void send(std::string_view payload);
  // Raw bytes, for frames the framing would never produce.
  void send_raw(std::string_view bytes);
  // The next logical packet from the client, or nothing when it closed.
  std::optional<std::string> read();
  void close();
  // Sends last_bytes, then nothing more on this connection, and makes the client's read
  // time-out strike at once wherever it waits for more: once last_bytes have reached the client,
  // a read of the client's that finds nothing to read fails as a read that timed out, and a
  // poll with a time-out returns as timed out. Each such time-out is counted
  // (scripted_peer::client_timeouts), so that a test asserts how often the client waited rather
  // than how long. For TCP connections of this process, in programs that link ko_silent_peer
  // (scripted_peer_silence.cpp, which replaces read and poll); the client should still set a
  // read time-out, since without one a real wait would never end.
  void fall_silent_after(std::string_view last_bytes);

  void ok(std::uint64_t affected = 0, std::uint64_t insert_id = 0,
          std::uint16_t status = status_autocommit, std::uint16_t warnings = 0,
          std::string_view info = {});
  void error(std::uint16_t code, std::string_view sqlstate, std::string_view message);
  void eof(std::uint16_t status = status_autocommit, std::uint16_t warnings = 0);
  std::string descriptor(const column_def &c, const std::optional<std::string> &default_value = {},
                         bool with_default = false) const;
  static std::string row(const std::vector<cell> &values);
  // Column count, descriptors, EOF, rows, EOF.
  void result(const std::vector<column_def> &columns, const std::vector<std::vector<cell>> &rows,
              std::uint16_t final_status = status_autocommit);
  void header(const std::vector<column_def> &columns);

  std::uint8_t seq = 0;

 private:
  int fd_;
  unsigned index_;
  std::uint32_t caps_;
  std::atomic<unsigned> *client_timeouts_;
  // Set by fall_silent_after: ends the silence when the connection goes.
  void (*end_silence_)(std::uint64_t token) = nullptr;
  std::uint64_t silence_token_ = 0;
};

struct peer_options {
  std::string version = "5.1.67-log";
  std::uint32_t caps = caps_v41;
  std::uint16_t status = status_autocommit;
  std::uint32_t connection_id = 77;
  // Listen on this Unix socket path instead of a loopback TCP port: for callers that start
  // thousands of peers, whose closed TCP connections would use up the local ports.
  std::string unix_path = {};
};

// Called for every command after the login; command is the first payload byte.
using query_handler =
    std::function<void(peer_connection &, std::uint8_t command, const std::string &argument)>;

struct logged_command {
  unsigned connection;
  std::uint8_t command;
  std::string argument;
};

class scripted_peer {
 public:
  scripted_peer(peer_options options, query_handler handler);
  ~scripted_peer();
  scripted_peer(const scripted_peer &) = delete;
  scripted_peer &operator=(const scripted_peer &) = delete;

  int port() const { return port_; }
  std::vector<logged_command> log() const;
  // Client flags of each login, in connection order.
  std::vector<std::uint32_t> login_flags() const;
  // Read time-outs the clients met on connections that fell silent
  // (peer_connection::fall_silent_after).
  unsigned client_timeouts() const { return client_timeouts_.load(); }

 private:
  void accept_loop();
  void serve(int fd, unsigned index);
  // Both return true on failure, with errno set.
  bool listen_tcp();
  bool listen_unix();

  peer_options options_;
  query_handler handler_;

  int listener_ = -1;
  int port_ = 0;
  int stop_pipe_[2] = {-1, -1};
  std::thread acceptor_;
  mutable std::mutex mutex_;
  std::vector<std::thread> sessions_;
  std::vector<int> open_fds_;
  std::vector<logged_command> log_;
  std::vector<std::uint32_t> login_flags_;
  std::atomic<unsigned> next_index_{0};
  std::atomic<unsigned> client_timeouts_{0};
};

}  // namespace peer
