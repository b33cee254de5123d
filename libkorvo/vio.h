// The transport object vio: one stream socket (TCP/IP or local) behind a table of operations, so
// that an encrypted transport can take its place in the same record without the packet layer
// noticing. This module owns the descriptor and the optional read-ahead buffer; it knows nothing
// about packets and does not resolve or connect (that is connection set-up's work).
#pragma once

#include <netinet/in.h>

#include <climits>
#include <cstddef>
#include <cstdint>

struct vio;

enum vio_kind : int {
  transport_closed = 0,
  transport_tcp = 1,
  transport_unix_socket = 2,
  transport_named_pipe = 3,
  transport_tls = 4,
};

// vio_new / vio_init flags
inline constexpr unsigned vio_flag_local = 1;       // the peer is this host
inline constexpr unsigned vio_flag_read_ahead = 2;  // keep a read-ahead buffer
inline constexpr std::size_t vio_read_buffer_size = 16384;
// Reads at least this large bypass the read-ahead buffer: copying them twice costs more than
// the system call saved.
inline constexpr std::size_t vio_read_bypass = 2048;

// The operation table, in slot order. Reads and writes return the byte count, 0 at end of
// stream, or -1 on failure (the reason is in errno / the errno slot).
struct vio_operations {
  void (*viodelete)(vio *);
  int (*vioerrno)(vio *);
  long (*read)(vio *, unsigned char *, std::size_t);
  long (*write)(vio *, const unsigned char *, std::size_t);
  int (*vioblocking)(vio *, bool set_blocking, bool *old_mode);
  bool (*is_blocking)(vio *);
  int (*viokeepalive)(vio *, bool on);
  int (*fastsend)(vio *);
  bool (*peer_addr)(vio *, char *buf, std::uint16_t *port);
  void (*in_addr)(vio *, struct in_addr *);
  bool (*should_retry)(vio *);
  bool (*was_interrupted)(vio *);
  int (*vioclose)(vio *);
  void (*timeout)(vio *, unsigned which, unsigned seconds);
};

struct vio {
  int fd;           // -1 after close
  void *os_handle;  // always null here
  bool is_local;
  int fcntl_flags;  // cached file status flags
  sockaddr_in local_address;
  sockaddr_in peer_address;
  int kind;  // vio_kind
  char description[30];
  unsigned char *read_buffer;  // vio_read_buffer_size bytes, or null
  unsigned char *read_buffer_pos;
  unsigned char *read_buffer_end;
  const vio_operations *ops;
  void *tls_session;  // the encrypted session when kind is transport_tls
  // The errno of a read into a caller's memory that timed out or was interrupted, 0 when none:
  // the packet layer's next read takes it as its own first attempt rather than waiting anew.
  int held_read_errno;
  // The TLS library's reason for the last read or write that failed, or null: a fatal alert says
  // more than the EIO that stands for it.
  const char *failure_reason;
};

// Whole seconds as the milliseconds poll takes, clamped to what an int holds: the year-long
// default time-out and large option values do not fit, and an overflow would turn a wait into
// none or an endless one.
[[nodiscard]] constexpr int vio_poll_milliseconds(unsigned seconds) {
  const std::uint64_t milliseconds = std::uint64_t{seconds} * 1000;
  return milliseconds > INT_MAX ? INT_MAX : static_cast<int>(milliseconds);
}

[[nodiscard]] vio *vio_new(int fd, int kind, unsigned flags);
void vio_init(vio *v, int kind, int fd, void *handle, unsigned flags);
void vio_reset(vio *v, int kind, int fd, void *handle, unsigned flags);
void vio_delete(vio *v);
void vio_end();

[[nodiscard]] long vio_read(vio *v, unsigned char *buf, std::size_t size);
[[nodiscard]] long vio_read_buff(vio *v, unsigned char *buf, std::size_t size);
// A read through the read-ahead buffer: served from it when it holds bytes, else refilled with
// one direct read (a read of at least vio_read_bypass bytes goes to the caller's memory instead).
[[nodiscard]] long vio_read_ahead(vio *v, unsigned char *buf, std::size_t size,
                                  long (*direct)(vio *, unsigned char *, std::size_t));
// Makes n bytes read past the empty read-ahead buffer the next ones read, as if they had never
// left it (the buffer grows for more than it holds); false when memory runs out.
[[nodiscard]] bool vio_put_back(vio *v, const unsigned char *bytes, std::size_t n);
[[nodiscard]] long vio_write(vio *v, const unsigned char *buf, std::size_t size);
[[nodiscard]] int vio_blocking(vio *v, bool set_blocking, bool *old_mode);
[[nodiscard]] bool vio_is_blocking(vio *v);
[[nodiscard]] int vio_keepalive(vio *v, bool on);
[[nodiscard]] int vio_fastsend(vio *v);
void vio_timeout(vio *v, unsigned which, unsigned seconds);
[[nodiscard]] bool vio_poll_read(vio *v, unsigned seconds);
[[nodiscard]] bool vio_should_retry(vio *v);
[[nodiscard]] bool vio_was_interrupted(vio *v);
[[nodiscard]] int vio_errno(vio *v);
[[nodiscard]] int vio_close(vio *v);
[[nodiscard]] bool vio_peer_addr(vio *v, char *buf, std::uint16_t *port);
void vio_in_addr(vio *v, struct in_addr *out);
[[nodiscard]] int vio_fd(vio *v);
[[nodiscard]] int vio_type(vio *v);
[[nodiscard]] const char *vio_description(vio *v);

// The socket operation tables (with and without the read-ahead buffer). The encrypted transport
// supplies its own table.
extern const vio_operations vio_socket_operations;
extern const vio_operations vio_socket_buffered_operations;
// Set by the encrypted-transport module when it is linked; vio_init uses it for kind 4.
extern const vio_operations *vio_tls_operations;
