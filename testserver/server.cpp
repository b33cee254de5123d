// Listening sockets, connection threads, stop handling and the query log.
#include "testserver/server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "testserver/session.h"
#include "testserver/sql_exec.h"

namespace kots {

// Turns the leading three numbers of a version string into one integer, so "8.0.36" gives 8 *
// 10000 + 0 * 100 + 36 = 80036. Text after the third number is ignored. If a number is missing, as
// in "8.0", the result is 0.
std::uint32_t version_number(std::string_view text) {
  std::uint32_t parts[3] = {0, 0, 0};
  std::size_t pos = 0;
  for (int i = 0; i < 3; ++i) {
    if (pos >= text.size() || !std::isdigit(static_cast<unsigned char>(text[pos]))) return 0;
    while (pos < text.size() && std::isdigit(static_cast<unsigned char>(text[pos]))) {
      parts[i] = parts[i] * 10 + static_cast<std::uint32_t>(text[pos] - '0');
      ++pos;
    }
    // Whatever character stands here is skipped unchecked; the digit test at the top of the loop
    // then rejects a string that ends too early.
    if (i < 2) ++pos;  // one separator character
  }
  return parts[0] * 10000 + parts[1] * 100 + parts[2];
}

bool query_log_file::open(const std::string &path) {
  f_ = std::fopen(path.c_str(), "a");
  return f_ != nullptr;
}

query_log_file::~query_log_file() {
  if (f_) std::fclose(f_);
}

void query_log_file::write(std::uint32_t connection, std::string_view command,
                           std::string_view argument) {
  if (f_ == nullptr) return;
  // One line per command: id TAB command TAB argument, with backslash, tab, CR and LF escaped
  // so that multi-line statements keep to one line and can be restored exactly.
  std::string line = std::to_string(connection) + "\t" + std::string(command) + "\t";
  for (char c : argument) {
    switch (c) {
      case '\\':
        line += "\\\\";
        break;
      case '\n':
        line += "\\n";
        break;
      case '\r':
        line += "\\r";
        break;
      case '\t':
        line += "\\t";
        break;
      default:
        line.push_back(c);
    }
  }
  line.push_back('\n');
  // The line is built before the lock is taken, so connection threads contend only for the write
  // itself, and lines from different threads cannot mix.
  std::lock_guard lock(mu_);
  std::fwrite(line.data(), 1, line.size(), f_);
  // Flushing after each line lets a reader of the log see a command while the server is still
  // running.
  std::fflush(f_);
}

server_instance::server_instance(server_options opts) : opts_(std::move(opts)) {}

// The order matters: waiting sessions are woken and their sockets shut down before the joins,
// which could otherwise block for good. Threads that run() already joined are no longer in
// workers_.
server_instance::~server_instance() {
  stop();
  close_connections();
  for (worker &w : workers_) {
    if (w.thread.joinable()) w.thread.join();
  }
  if (tcp_fd_ >= 0) ::close(tcp_fd_);
  if (unix_fd_ >= 0) {
    ::close(unix_fd_);
    ::unlink(opts_.socket_path.c_str());
  }
  for (int fd : wake_pipe_) {
    if (fd >= 0) ::close(fd);
  }
}

// Prepares everything run() needs. On failure it returns false, and descriptors opened so far stay
// in their members for the destructor to close.
bool server_instance::start(std::string &error) {
  catalog_.server_version = opts_.version;
  catalog_.version_number = version_number(opts_.version);
  catalog_.binlog_on = opts_.binlog_on;
  catalog_.consistency->lock_wait_seconds = opts_.lock_wait_seconds;
  name_binary_logs(*catalog_.consistency, opts_.binlog_base);
  catalog_.files_table = opts_.files_table;
  catalog_.cluster_nodes = opts_.cluster_nodes;
  catalog_.replication = opts_.replication;
  for (const std::string &path : opts_.catalogs) {
    if (!load_catalog_file(path, catalog_, error)) return false;
  }
  if (opts_.generate_rows && !generate_bench_table(catalog_, opts_.generate_rows, error))
    return false;
  if (opts_.generate_mixed_rows &&
      !generate_mixed_table(catalog_, opts_.generate_mixed_rows, error))
    return false;
  if (opts_.tls.enabled()) {
    if (!tls_.init(opts_.tls, error)) return false;
    // The capability bit is added only after the TLS setup has succeeded.
    opts_.caps |= cap_ssl;
  }
  if (!opts_.query_log.empty() && !log_.open(opts_.query_log)) {
    error = opts_.query_log + ": cannot open query log: " + std::strerror(errno);
    return false;
  }
  if (::pipe2(wake_pipe_, O_CLOEXEC) != 0) {
    error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }

  tcp_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(tcp_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(opts_.port));
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(tcp_fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
      ::listen(tcp_fd_, 64) != 0) {
    error = "127.0.0.1:" + std::to_string(opts_.port) + ": cannot listen: " + std::strerror(errno);
    return false;
  }
  // With port 0 the kernel picks a free port, so the number actually bound is read back into
  // port_.
  socklen_t len = sizeof sa;
  ::getsockname(tcp_fd_, reinterpret_cast<sockaddr *>(&sa), &len);
  port_ = ntohs(sa.sin_port);

  if (!opts_.socket_path.empty()) {
    sockaddr_un su{};
    su.sun_family = AF_UNIX;
    // The comparison is >= because the terminating NUL copied below must fit in sun_path too.
    if (opts_.socket_path.size() >= sizeof su.sun_path) {
      error = opts_.socket_path + ": socket path too long";
      return false;
    }
    std::memcpy(su.sun_path, opts_.socket_path.c_str(), opts_.socket_path.size() + 1);
    // Only a stale socket is replaced; any other file at the path is an error.
    struct stat st {};
    // lstat does not follow symbolic links, so a link at the path is left alone and bind then
    // fails.
    if (::lstat(opts_.socket_path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      ::unlink(opts_.socket_path.c_str());
    unix_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::bind(unix_fd_, reinterpret_cast<sockaddr *>(&su), sizeof su) != 0 ||
        ::listen(unix_fd_, 64) != 0) {
      error = opts_.socket_path + ": cannot listen: " + std::strerror(errno);
      ::close(unix_fd_);
      // Resetting to -1 keeps the destructor from closing the descriptor twice and from unlinking
      // a path this server never bound.
      unix_fd_ = -1;
      return false;
    }
  }
  return true;
}

// May be called repeatedly; only the call that first sets the flag writes the wake byte. The flag
// changes outside mu_, so the lock is taken before notifying: a waiter that has just tested its
// condition is then asleep and cannot miss the signal. Callers must not hold mu_.
void server_instance::stop() {
  bool was = stopping_.exchange(true);
  if (!was && wake_pipe_[1] >= 0) {
    char c = 0;
    [[maybe_unused]] ssize_t n = ::write(wake_pipe_[1], &c, 1);
  }
  std::lock_guard lock(mu_);
  cv_.notify_all();
}

void server_instance::close_connections() {
  std::unique_lock lock(mu_);
  // Clients that are finishing (a quit already on its way) get a moment, so that their last
  // commands still reach the query log; the rest are cut off.
  cv_.wait_for(lock, std::chrono::milliseconds(300), [this] { return live_fds_.empty(); });
  // shutdown wakes a thread blocked on the socket but leaves the descriptor open, so its number
  // cannot be reused while the session still works with it.
  for (int fd : live_fds_) ::shutdown(fd, SHUT_RDWR);
}

// Returns true when the full time has passed and false when the server is stopping. Other
// notifications on cv_ do not shorten the wait.
bool server_instance::pause(double seconds) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, std::chrono::duration<double>(seconds), [this] { return stopping_.load(); });
  return !stopping_.load();
}

// Blocks until a release is available and uses up one. Releases are counted, so three that arrive
// early let three later calls through at once. Stopping takes precedence and consumes none.
bool server_instance::hold() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return stopping_.load() || releases_ > 0; });
  if (stopping_.load()) return false;
  --releases_;
  return true;
}

void server_instance::forget(int fd) {
  std::lock_guard lock(mu_);
  auto it = std::find(live_fds_.begin(), live_fds_.end(), fd);
  if (it != live_fds_.end()) live_fds_.erase(it);
  // Wakes close_connections(), which waits for the list to become empty.
  cv_.notify_all();
}

void server_instance::serve(int fd, std::uint32_t id, bool local) {
  run_session(*this, fd, id, local);
}

// Accepts connections until stopped, then returns only after the connection threads have been
// joined. Needs a successful start() first.
void server_instance::run() {
  while (!stopping_) {
    std::vector<pollfd> fds = {{tcp_fd_, POLLIN, 0}, {wake_pipe_[0], POLLIN, 0}};
    if (unix_fd_ >= 0) fds.push_back({unix_fd_, POLLIN, 0});
    if (opts_.control_fd >= 0) fds.push_back({opts_.control_fd, POLLIN, 0});
    int n = ::poll(fds.data(), fds.size(), -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (const pollfd &p : fds) {
      if (p.revents == 0) continue;
      if (p.fd == wake_pipe_[0]) {
        stopping_ = true;
      } else if (p.fd == opts_.control_fd) {
        char buf[64];
        ssize_t got = ::read(opts_.control_fd, buf, sizeof buf);
        // End of file or a read error on the control descriptor stops the server; an interrupted
        // read is simply tried again after the next poll.
        if (got <= 0 && !(got < 0 && errno == EINTR)) stopping_ = true;
        if (got > 0) {
          std::lock_guard lock(mu_);
          // Only the number of bytes counts, not their content: five bytes allow five hold() calls
          // to pass.
          releases_ += static_cast<std::uint64_t>(got);
          cv_.notify_all();
        }
      } else {
        int c = ::accept4(p.fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) continue;
        bool local = p.fd == unix_fd_;
        if (!local) {
          int one = 1;
          ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        }
        std::uint32_t id = next_id_++;
        // Held to the end of this pass, so the new session is in both lists before its thread can
        // get through forget().
        std::lock_guard lock(mu_);
        if (stopping_) {
          ::close(c);
          continue;
        }
        // Finished connections are joined here, so that a long run does not pile up threads.
        std::erase_if(workers_, [](worker &w) {
          if (!w.done->load()) return false;
          w.thread.join();
          return true;
        });
        live_fds_.push_back(c);
        auto done = std::make_shared<std::atomic<bool>>(false);
        workers_.push_back({std::thread([this, c, id, local, done] {
                              serve(c, id, local);
                              done->store(true);
                            }),
                            done});
      }
    }
  }
  // Needed even when stopping_ is already set, since the loop sets it without waking threads in
  // pause() or hold().
  stop();
  close_connections();
  // The list is moved out so that the joins run without mu_, which finishing sessions need in
  // forget().
  std::vector<worker> workers;
  {
    std::lock_guard lock(mu_);
    workers.swap(workers_);
  }
  for (worker &w : workers) w.thread.join();
}

}  // namespace kots
