// Arbitrary bytes from a "server" through ko_net_read: the first input byte chooses plain or
// compressed mode and the packet limit, the rest arrives on the socket. Every length the reader
// takes from the stream must be checked before use; the sanitizers report any over-read.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

#include "libkorvo/korvo.h"
#include "libkorvo/net.h"
#include "libkorvo/vio.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1 || size > 60000) return 0;  // the whole input must fit in the socket buffer
  int fds[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) return 0;
  int buffer_size = 1 << 17;
  setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buffer_size, sizeof(buffer_size));
  ssize_t written = write(fds[1], data + 1, size - 1);
  shutdown(fds[1], SHUT_WR);
  if (written != static_cast<ssize_t>(size - 1)) {
    close(fds[0]);
    close(fds[1]);
    return 0;
  }
  vio *transport = vio_new(fds[0], transport_unix_socket, vio_flag_local | vio_flag_read_ahead);
  ko_net net{};
  if (transport != nullptr && ko_net_init(&net, transport) == 0) {
    net.use_compression = (data[0] & 1) != 0;
    net.max_packet_bytes = (data[0] & 2) != 0 ? 1u << 16 : 1u << 22;
    for (int i = 0; i < 64; ++i) {
      unsigned long length = ko_net_read(&net);
      if (length == packet_error) break;
      // A reply's first fields, the way OK packets and lengths inside rows are read.
      if (length > 0) {
        unsigned char *pos = net.packet_data;
        unsigned char *end = pos + length;
        while (pos < end && net_field_length_size(*pos) <= static_cast<std::size_t>(end - pos))
          static_cast<void>(net_field_length_ll(&pos));  // only the walk over the fields matters
      }
    }
    net_end(&net);
  }
  vio_delete(transport);
  close(fds[1]);
  return 0;
}
