// A minimal raw reader of a Korvo result: connects over loopback TCP, authenticates, sends one
// query and counts the bytes of the reply without interpreting rows. It is the yardstick the
// client benchmarks are held against, so it does not use the client library on purpose.
#pragma once

#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace bench_raw {

// Speaks just enough of the protocol over a blocking socket to log in and drain one result. The
// constructor connects, login must succeed next, and select_all then sends the query and follows
// packet boundaries until the second EOF packet. The login exchange uses small exact reads,
// whereas the result is received in large chunks that may split packets anywhere. Failures are
// reported through return values, not exceptions.
class RawReader {
 public:
  explicit RawReader(int port) : buf_(4 << 20) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed connection is only recorded here; login checks it and returns false.
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
  }
  ~RawReader() { ::close(fd_); }

  bool login(const std::string &user, const std::string &password) {
    std::string g;
    if (!ok_ || !read_packet(g)) return false;
    // The search starts at 1 to pass over the leading byte and finds the end of the text after it.
    // The scramble lies in two pieces at fixed distances from there, 8 and 12 bytes, 20 together.
    std::size_t v = g.find('\0', 1);
    std::string scramble = g.substr(v + 5, 8) + g.substr(v + 32, 12);
    unsigned char s1[20], s2[20], t[20];
    SHA1(reinterpret_cast<const unsigned char *>(password.data()), password.size(), s1);
    SHA1(s1, 20, s2);
    std::string m = scramble + std::string(reinterpret_cast<char *>(s2), 20);
    // The token is SHA1(scramble + SHA1(SHA1(password))) XOR SHA1(password). The scramble must
    // come first in the hash, and the password itself is not sent.
    SHA1(reinterpret_cast<const unsigned char *>(m.data()), m.size(), t);
    std::string auth = {'\x05', '\xA2', 0, 0, 0, 0, 0, 1, 33};
    // The padding brings the fixed part to 9 + 23 = 32 bytes. With a four-letter user, its zero
    // byte, the length byte and the 20-byte token, the packet has 58 bytes.
    auth.append(23, '\0');
    auth += user;
    auth.push_back('\0');
    auth.push_back(20);
    for (int i = 0; i < 20; ++i) auth.push_back(static_cast<char>(t[i] ^ s1[i]));
    // The sequence number continues after the greeting, while a new command starts again at 0.
    send_packet(1, auth);
    std::string reply;
    return read_packet(reply) && !reply.empty() && reply[0] == 0;
  }

  // Sends the query and reads the whole result; returns the bytes received.
  std::uint64_t select_all(const std::string &sql) {
    send_packet(0, "\x03" + sql);
    std::uint64_t bytes = 0;
    int eofs = 0;
    std::size_t need_header = 4, payload_left = 0;
    unsigned char header[4];
    std::size_t header_have = 0;
    bool first_byte_pending = false;
    std::size_t packet_len = 0;
    while (eofs < 2) {
      ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      if (n <= 0) return 0;
      // Everything received is counted, packet headers included.
      bytes += static_cast<std::uint64_t>(n);
      const unsigned char *p = buf_.data(), *end = p + n;
      while (p < end && eofs < 2) {
        if (payload_left == 0 && !first_byte_pending) {
          std::size_t take =
              std::min<std::size_t>(need_header - header_have, static_cast<std::size_t>(end - p));
          std::memcpy(header + header_have, p, take);
          header_have += take;
          p += take;
          if (header_have < 4) break;
          header_have = 0;
          packet_len = header[0] | (header[1] << 8) | (header[2] << 16);
          payload_left = packet_len;
          // A packet without payload has no first byte to test, and the next header follows at
          // once.
          first_byte_pending = packet_len > 0;
          continue;
        }
        if (first_byte_pending) {
          // A packet starting with 0xFE and shorter than 9 bytes ends descriptors or rows.
          if (*p == 0xFE && packet_len < 9) ++eofs;
          first_byte_pending = false;
        }
        std::size_t take = std::min<std::size_t>(payload_left, static_cast<std::size_t>(end - p));
        p += take;
        payload_left -= take;
      }
    }
    return bytes;
  }

 private:
  // The length field has three bytes, so the payload must stay below 2^24 bytes; it is not split.
  void send_packet(std::uint8_t seq, const std::string &payload) {
    std::string w = {static_cast<char>(payload.size() & 0xFF),
                     static_cast<char>((payload.size() >> 8) & 0xFF),
                     static_cast<char>((payload.size() >> 16) & 0xFF), static_cast<char>(seq)};
    w += payload;
    // MSG_NOSIGNAL turns a closed connection into an error result instead of a SIGPIPE that would
    // end the process.
    [[maybe_unused]] ssize_t n = ::send(fd_, w.data(), w.size(), MSG_NOSIGNAL);
  }
  // Repeats recv because it may return fewer bytes than asked for. An error or a closed connection
  // gives false, and n = 0 succeeds without reading.
  bool read_exact(char *p, std::size_t n) {
    while (n) {
      ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  // An empty packet succeeds and leaves out empty, which is why login tests for that before
  // looking at the first byte.
  bool read_packet(std::string &out) {
    unsigned char h[4];
    if (!read_exact(reinterpret_cast<char *>(h), 4)) return false;
    out.resize(h[0] | (h[1] << 8) | (h[2] << 16));
    return read_exact(out.data(), out.size());
  }

  int fd_ = -1;
  bool ok_ = false;
  // Allocated once, 4 MiB, and reused for each recv in select_all, so reading the result allocates
  // nothing.
  std::vector<unsigned char> buf_;
};

}  // namespace bench_raw
