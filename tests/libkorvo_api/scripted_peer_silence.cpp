// A silent peer whose silence costs no time: peer_connection::fall_silent_after, and the read
// and poll of this process replaced so that a client waiting on a connection that fell silent
// meets its read time-out at once, counted. The time-out tests then assert how many waits the
// client's packet layer made, which no machine load changes, instead of how long they took.
// Only programs that link ko_silent_peer get the replacements; every other descriptor, and a
// silent one with something to read, gets the system's own calls.
//
// The fortified inline forms of read and poll would clash with the definitions below.
#undef _FORTIFY_SOURCE

#include <arpa/inet.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "scripted_peer.h"

namespace {

struct silent_connection {
  std::uint64_t token;
  std::uint16_t client_port;  // the client's end: its local port
  std::uint16_t peer_port;    // and the port it is connected to
  std::atomic<unsigned> *timeouts;
  bool settled;  // everything the peer sent has reached the client
};

// The silent connections of the process; any_silent lets every other call skip the lock.
std::atomic<bool> any_silent{false};
std::mutex silent_mutex;
std::vector<silent_connection> silent;
std::uint64_t next_token = 1;

int system_poll(pollfd *fds, nfds_t count, int timeout) {
  timespec wait{timeout / 1000, (timeout % 1000) * 1000000L};
  return ::ppoll(fds, count, timeout < 0 ? nullptr : &wait, nullptr);
}

bool port_of(int fd, bool local, std::uint16_t &port) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  const int r = local ? ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length)
                      : ::getpeername(fd, reinterpret_cast<sockaddr *>(&address), &length);
  if (r != 0 || address.sin_family != AF_INET) return false;
  port = ntohs(address.sin_port);
  return true;
}

struct silence_state {
  std::atomic<unsigned> *timeouts = nullptr;  // null: fd is no silent connection's client end
  bool settled = false;
};

silence_state silence_of(int fd) {
  if (!any_silent.load(std::memory_order_acquire)) return {};
  std::uint16_t local = 0;
  std::uint16_t remote = 0;
  if (!port_of(fd, true, local) || !port_of(fd, false, remote)) return {};
  std::lock_guard<std::mutex> lock(silent_mutex);
  for (const silent_connection &c : silent)
    if (c.client_port == local && c.peer_port == remote) return {c.timeouts, c.settled};
  return {};
}

// Waits until one of fds is ready or the silence of fd has settled; true when one is ready.
// Until the peer's last bytes have reached the client, a wait that finds nothing is not yet
// the silence; the short polls only let the loop see the settling.
bool ready_before_silence(int fd, pollfd *fds, nfds_t count) {
  for (;;) {
    if (system_poll(fds, count, 0) != 0) return true;
    const silence_state state = silence_of(fd);
    if (state.timeouts == nullptr) return true;  // the silence ended: the system's call decides
    if (state.settled) return false;
    if (system_poll(fds, count, 5) != 0) return true;
  }
}

void settle(std::uint64_t token) {
  std::lock_guard<std::mutex> lock(silent_mutex);
  for (silent_connection &c : silent)
    if (c.token == token) c.settled = true;
}

void end_silence(std::uint64_t token) {
  std::lock_guard<std::mutex> lock(silent_mutex);
  std::erase_if(silent, [token](const silent_connection &c) { return c.token == token; });
  any_silent.store(!silent.empty(), std::memory_order_release);
}

}  // namespace

namespace peer {

void peer_connection::fall_silent_after(std::string_view last_bytes) {
  // The silence is known before the last bytes go, so that no read of the client's can wait
  // for them unseen; it settles once the client's end has acknowledged every byte, which puts
  // them all in its receive queue. (A generous bound, in case the client is gone.)
  std::uint16_t client_port = 0;
  std::uint16_t peer_port = 0;
  if (end_silence_ == nullptr && client_timeouts_ != nullptr && port_of(fd_, false, client_port) &&
      port_of(fd_, true, peer_port)) {
    std::lock_guard<std::mutex> lock(silent_mutex);
    silence_token_ = next_token++;
    silent.push_back({silence_token_, client_port, peer_port, client_timeouts_, false});
    end_silence_ = &end_silence;
    any_silent.store(true, std::memory_order_release);
  }
  send_raw(last_bytes);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  for (int unacknowledged = 1; unacknowledged != 0 && std::chrono::steady_clock::now() < give_up;) {
    if (::ioctl(fd_, SIOCOUTQ, &unacknowledged) != 0) break;
    if (unacknowledged != 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (end_silence_ != nullptr) settle(silence_token_);
}

}  // namespace peer

// A read that would wait on a silent connection times out at once.
extern "C" ssize_t read(int fd, void *buffer, size_t count) {
  if (const silence_state state = silence_of(fd); state.timeouts != nullptr) {
    pollfd p{fd, POLLIN, 0};
    if (!ready_before_silence(fd, &p, 1)) {
      state.timeouts->fetch_add(1);
      errno = EAGAIN;
      return -1;
    }
  }
  return static_cast<ssize_t>(::syscall(SYS_read, fd, buffer, count));
}

// A poll that would wait with a time-out, among whose descriptors is a silent connection, times
// out at once once the silence has settled and nothing is ready.
extern "C" int poll(pollfd *fds, nfds_t count, int timeout) {
  if (timeout != 0 && any_silent.load(std::memory_order_acquire)) {
    for (nfds_t i = 0; i < count; ++i) {
      const silence_state state = silence_of(fds[i].fd);
      if (state.timeouts == nullptr) continue;
      if (ready_before_silence(fds[i].fd, fds, count)) break;
      state.timeouts->fetch_add(1);
      return 0;
    }
  }
  return system_poll(fds, count, timeout);
}
