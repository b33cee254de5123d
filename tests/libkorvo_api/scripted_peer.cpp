// The scripted server end of scripted_peer.h: listener, greeting, login, command loop, and the
// packet builders tests answer with.
#include "scripted_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace peer {

namespace {

// The largest length the three-byte frame header can carry. A frame of exactly this size tells the
// reader that another follows, so send and read must agree on it.
constexpr std::size_t chunk_limit = 0xFFFFFF;

// Appends the low 16 bits, low byte first: 0x1234 becomes 34 12. put_u32 builds on this and sends
// its low half first.
void put_u16(std::string &to, std::uint32_t v) {
  to.push_back(static_cast<char>(v & 0xFF));
  to.push_back(static_cast<char>((v >> 8) & 0xFF));
}

void put_u32(std::string &to, std::uint32_t v) {
  put_u16(to, v & 0xFFFF);
  put_u16(to, v >> 16);
}

// A send may accept only part of the data, so this loops until all of it is gone. MSG_NOSIGNAL
// makes a connection closed by the client a failed call instead of a SIGPIPE that would end the
// test process.
bool write_all(int fd, const char *data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::send(fd, data, length, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// False means an error or the end of the stream, even when some of the bytes had already arrived.
bool read_all(int fd, char *data, std::size_t length) {
  while (length > 0) {
    ssize_t n = ::recv(fd, data, length, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

// The one-byte form stops at 250 because 251 as a first byte marks NULL in a row. So 251 becomes
// FC FB 00, and 65536 becomes FD 00 00 01.
std::string lenenc_int(std::uint64_t value) {
  std::string out;
  if (value < 251) {
    out.push_back(static_cast<char>(value));
  } else if (value < 0x10000) {
    out.push_back('\xFC');
    put_u16(out, static_cast<std::uint32_t>(value));
  } else if (value < 0x1000000) {
    out.push_back('\xFD');
    put_u16(out, static_cast<std::uint32_t>(value & 0xFFFF));
    out.push_back(static_cast<char>(value >> 16));
  } else {
    out.push_back('\xFE');
    put_u32(out, static_cast<std::uint32_t>(value));
    put_u32(out, static_cast<std::uint32_t>(value >> 32));
  }
  return out;
}

std::string lenenc_str(std::string_view value) {
  return lenenc_int(value.size()) + std::string(value);
}

// Writes the bytes with no frame header and leaves seq alone, so a caller can put malformed or
// partial frames on the wire.
void peer_connection::send_raw(std::string_view bytes) {
  write_all(fd_, bytes.data(), bytes.size());
}

// Splits the payload into frames of at most chunk_limit bytes and ends with a shorter one. A
// payload of exactly 0xFFFFFF bytes is therefore followed by an empty frame, and an empty payload
// is a lone header. A failed write ends the call without a report.
void peer_connection::send(std::string_view payload) {
  std::size_t offset = 0;
  for (;;) {
    std::size_t n = std::min(chunk_limit, payload.size() - offset);
    std::string frame;
    frame.push_back(static_cast<char>(n & 0xFF));
    frame.push_back(static_cast<char>((n >> 8) & 0xFF));
    frame.push_back(static_cast<char>((n >> 16) & 0xFF));
    frame.push_back(static_cast<char>(seq++));
    if (!write_all(fd_, frame.data(), frame.size()) || !write_all(fd_, payload.data() + offset, n))
      return;
    offset += n;
    if (n < chunk_limit) return;
  }
}

// Joins frames until one is shorter than chunk_limit. If the stream ends midway, the part already
// read is dropped and the result is nullopt.
std::optional<std::string> peer_connection::read() {
  std::string payload;
  for (;;) {
    unsigned char head[4];
    if (!read_all(fd_, reinterpret_cast<char *>(head), sizeof(head))) return std::nullopt;
    std::size_t n = head[0] | (head[1] << 8) | (static_cast<std::size_t>(head[2]) << 16);
    // The reply continues the client's numbering, so send starts one past the last frame read; 255
    // wraps to 0.
    seq = static_cast<std::uint8_t>(head[3] + 1);
    std::size_t old = payload.size();
    payload.resize(old + n);
    if (n != 0 && !read_all(fd_, payload.data() + old, n)) return std::nullopt;
    if (n < chunk_limit) return payload;
  }
}

peer_connection::~peer_connection() {
  if (end_silence_ != nullptr) end_silence_(silence_token_);
}

// Only shuts the socket down. The descriptor stays open until serve closes it, so its number
// cannot be reused while serve still holds it.
void peer_connection::close() {
  ::shutdown(fd_, SHUT_RDWR);
}

void peer_connection::ok(std::uint64_t affected, std::uint64_t insert_id, std::uint16_t status,
                         std::uint16_t warnings, std::string_view info) {
  std::string p(1, '\0');
  p += lenenc_int(affected);
  p += lenenc_int(insert_id);
  if (v41()) {
    put_u16(p, status);
    put_u16(p, warnings);
  } else {
    put_u16(p, status);
  }
  if (!info.empty()) p += lenenc_str(info);
  send(p);
}

void peer_connection::error(std::uint16_t code, std::string_view sqlstate,
                            std::string_view message) {
  std::string p(1, '\xFF');
  put_u16(p, code);
  if (v41()) {
    p.push_back('#');
    p += sqlstate;
  }
  p += message;
  send(p);
}

// Warnings come before status here, the reverse of ok. Without v41 the packet is the marker byte
// alone and both arguments are ignored.
void peer_connection::eof(std::uint16_t status, std::uint16_t warnings) {
  std::string p(1, '\xFE');
  if (v41()) {
    put_u16(p, warnings);
    put_u16(p, status);
  }
  send(p);
}

std::string peer_connection::descriptor(const column_def &c,
                                        const std::optional<std::string> &default_value,
                                        bool with_default) const {
  std::string p;
  if (v41()) {
    p += lenenc_str("def");
    p += lenenc_str("db1");
    p += lenenc_str("t_alias");
    p += lenenc_str("t");
    p += lenenc_str(c.name);
    p += lenenc_str(c.name + "_orig");
    // Collected apart so that lenenc_str can prefix its length: 2 + 4 + 1 + 2 + 1 + 2 = 12 bytes.
    std::string fixed;
    put_u16(fixed, c.charset);
    put_u32(fixed, c.width);
    fixed.push_back(static_cast<char>(c.type));
    put_u16(fixed, c.flags);
    fixed.push_back(static_cast<char>(c.decimals));
    put_u16(fixed, 0);
    p += lenenc_str(fixed);
  } else {
    p += lenenc_str("t");
    p += lenenc_str(c.name);
    std::string width;
    put_u16(width, c.width & 0xFFFF);
    width.push_back(static_cast<char>((c.width >> 16) & 0xFF));
    p += lenenc_str(width);
    p += lenenc_str(std::string(1, static_cast<char>(c.type)));
    std::string flags;
    put_u16(flags, c.flags);
    flags.push_back(static_cast<char>(c.decimals));
    p += lenenc_str(flags);
  }
  // A missing default is written as the null marker, which keeps it distinct from an empty string.
  if (with_default) p += default_value ? lenenc_str(*default_value) : null_value();
  return p;
}

std::string peer_connection::row(const std::vector<cell> &values) {
  std::string p;
  for (const cell &v : values) p += v ? lenenc_str(*v) : null_value();
  return p;
}

void peer_connection::header(const std::vector<column_def> &columns) {
  send(lenenc_int(columns.size()));
  for (const column_def &c : columns) send(descriptor(c));
  eof();
}

// Rows are sent as given, without checking their cell count against columns, so a test can send a
// mismatched row. final_status goes only into the closing eof.
void peer_connection::result(const std::vector<column_def> &columns,
                             const std::vector<std::vector<cell>> &rows,
                             std::uint16_t final_status) {
  header(columns);
  for (const auto &r : rows) send(row(r));
  eof(final_status);
}

scripted_peer::scripted_peer(peer_options options, query_handler handler)
    : options_(std::move(options)), handler_(std::move(handler)) {
  // Both listen functions return true on failure. Listening begins before the acceptor thread
  // starts, so a client may connect as soon as the constructor returns.
  if (!options_.unix_path.empty() ? listen_unix() : listen_tcp()) {
    // A peer that cannot listen would make every client failure look like the client's own.
    std::fprintf(stderr, "scripted peer: cannot listen: %s\n", std::strerror(errno));
    std::abort();
  }
  if (::pipe(stop_pipe_) != 0) stop_pipe_[0] = stop_pipe_[1] = -1;
  acceptor_ = std::thread([this] { accept_loop(); });
}

bool scripted_peer::listen_tcp() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port; getsockname below reads it back for port_.
  address.sin_port = 0;
  socklen_t length = sizeof(address);
  if (listener_ < 0 ||
      ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length) != 0)
    return true;
  port_ = ntohs(address.sin_port);
  return false;
}

bool scripted_peer::listen_unix() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path needs room for its terminating zero, hence >=. errno is set by hand because the
  // constructor prints it.
  if (options_.unix_path.size() >= sizeof(address.sun_path)) {
    errno = ENAMETOOLONG;
    return true;
  }
  std::memcpy(address.sun_path, options_.unix_path.c_str(), options_.unix_path.size() + 1);
  ::unlink(options_.unix_path.c_str());
  listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  return listener_ < 0 ||
         ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0 ||
         ::listen(listener_, 16) != 0;
}

// The order matters. The pipe wakes accept_loop, and joining it first means no session or
// descriptor can be added afterwards. Shutting down the open sockets then unblocks sessions
// waiting in a read, and the lock is released before they are joined because each takes it to
// finish.
scripted_peer::~scripted_peer() {
  char byte = 1;
  if (::write(stop_pipe_[1], &byte, 1) < 0) {
  }
  acceptor_.join();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  for (std::thread &t : sessions_) t.join();
  ::close(listener_);
  if (!options_.unix_path.empty()) ::unlink(options_.unix_path.c_str());
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::vector<logged_command> scripted_peer::log() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return log_;
}

std::vector<std::uint32_t> scripted_peer::login_flags() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return login_flags_;
}

void scripted_peer::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // send writes header and payload separately, and without this option the second small write
    // could wait for an acknowledgement. On a unix socket the call fails, and the result is
    // ignored.
    int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    // Held until the thread is stored, so a session that ends at once cannot look for its
    // descriptor in open_fds_ before it is listed.
    std::lock_guard<std::mutex> lock(mutex_);
    open_fds_.push_back(fd);
    unsigned index = next_index_++;
    sessions_.emplace_back([this, fd, index] { serve(fd, index); });
  }
}

void scripted_peer::serve(int fd, unsigned index) {
  peer_connection conn(fd, index, options_.caps, &client_timeouts_);
  std::string greeting(1, '\x0A');
  greeting += options_.version;
  greeting.push_back('\0');
  put_u32(greeting, options_.connection_id + index);
  greeting += "abcdefgh";
  greeting.push_back('\0');
  put_u16(greeting, options_.caps & 0xFFFF);
  // The same bit decides below whether the login's flags are read as four bytes or two.
  if ((options_.caps & 0x200) != 0) {
    greeting.push_back('\x21');
    put_u16(greeting, options_.status);
    greeting += std::string(13, '\0');
    greeting += "ijklmnopqrst";
    greeting.push_back('\0');
  }
  conn.seq = 0;
  conn.send(greeting);
  // Any login of at least two bytes is accepted; its credentials are not looked at.
  if (auto login = conn.read(); login && login->size() >= 2) {
    std::uint32_t flags =
        static_cast<unsigned char>((*login)[0]) | (static_cast<unsigned char>((*login)[1]) << 8);
    if ((options_.caps & 0x200) != 0 && login->size() >= 4)
      flags |= (static_cast<std::uint32_t>(static_cast<unsigned char>((*login)[2])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>((*login)[3])) << 24);
    {
      // Recorded before the ok is sent, so a client that has seen its login succeed finds its
      // flags in login_flags.
      std::lock_guard<std::mutex> lock(mutex_);
      login_flags_.push_back(flags);
    }
    conn.ok();
    while (auto packet = conn.read()) {
      if (packet->empty()) continue;
      auto command = static_cast<std::uint8_t>((*packet)[0]);
      std::string argument = packet->substr(1);
      {
        // Logged before the handler runs, so a test that has received the reply also finds the
        // command in log.
        std::lock_guard<std::mutex> lock(mutex_);
        log_.push_back({index, command, argument});
      }
      // Command 1 ends the session: it is logged, but gets no reply and never reaches the handler.
      if (command == 1) break;
      handler_(conn, command, argument);
    }
  }
  // Removing and closing under one lock keeps the destructor from shutting down a number that has
  // been closed and given to another descriptor.
  std::lock_guard<std::mutex> lock(mutex_);
  for (auto it = open_fds_.begin(); it != open_fds_.end(); ++it)
    if (*it == fd) {
      open_fds_.erase(it);
      break;
    }
  ::close(fd);
}

}  // namespace peer
