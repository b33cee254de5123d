// Reading a whole text result straight from a socket, finding packet boundaries only: the
// yardstick every client read is held against. It interprets no row, so what it costs is the
// kernel's copy and one look at each packet header.
#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace bench_raw {

struct result_bytes {
  std::uint64_t wire = 0;     // everything received, headers included
  std::uint64_t payload = 0;  // the packets' payloads only
};

// Reads until the second end packet (the one after the descriptors, then the one after the
// rows); all zero when the connection fails first. The buffer is the size of one recv.
[[nodiscard]] inline result_bytes read_raw_result(int fd, std::span<unsigned char> buffer) {
  result_bytes bytes;
  int eofs = 0;
  unsigned char header[4];
  std::size_t header_have = 0, payload_left = 0, packet_len = 0;
  bool first_byte_pending = false;
  while (eofs < 2) {
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n <= 0) return {};
    bytes.wire += static_cast<std::uint64_t>(n);
    const unsigned char *p = buffer.data(), *end = p + n;
    while (p < end && eofs < 2) {
      if (payload_left == 0 && !first_byte_pending) {
        std::size_t take =
            std::min<std::size_t>(4 - header_have, static_cast<std::size_t>(end - p));
        std::memcpy(header + header_have, p, take);
        header_have += take;
        p += take;
        if (header_have < 4) break;
        header_have = 0;
        packet_len = header[0] | (header[1] << 8) | (static_cast<std::size_t>(header[2]) << 16);
        payload_left = packet_len;
        bytes.payload += packet_len;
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

}  // namespace bench_raw
