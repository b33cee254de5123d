// The socket transport: creation, the read-ahead buffer, blocking mode, socket options, time-outs
// and closing, behind the vio operation table. The encrypted transport (vio_tls.cpp) installs its
// own table through vio_tls_operations and owns vio_end; nothing here speaks TLS.
#include "libkorvo/vio.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kosys/memory.h"

// Callers reach a transport through its ops pointer, which vio_init picks from the kind and from
// whether a read-ahead buffer could be allocated. A buffered read goes from vio_read_buff through
// vio_read_ahead to vio_read, and the unread bytes are those between read_buffer_pos and
// read_buffer_end. Failures leave their reason in errno, so vio_errno and the retry tests must be
// asked before another call changes it. Closing marks the record closed, which lets vio_delete run
// after it without closing twice.
const vio_operations vio_socket_operations = {
    vio_delete,       vio_errno,           vio_read,     vio_write,     vio_blocking,
    vio_is_blocking,  vio_keepalive,       vio_fastsend, vio_peer_addr, vio_in_addr,
    vio_should_retry, vio_was_interrupted, vio_close,    vio_timeout,
};

const vio_operations vio_socket_buffered_operations = {
    vio_delete,       vio_errno,           vio_read_buff, vio_write,     vio_blocking,
    vio_is_blocking,  vio_keepalive,       vio_fastsend,  vio_peer_addr, vio_in_addr,
    vio_should_retry, vio_was_interrupted, vio_close,     vio_timeout,
};

const vio_operations *vio_tls_operations = nullptr;

// Clears the record without releasing anything it pointed to, so a record already in use goes
// through vio_reset. The cached descriptor flags are left at 0 for the caller to fill in.
void vio_init(vio *v, int kind, int fd, void *handle, unsigned flags) {
  std::memset(v, 0, sizeof(*v));
  v->kind = kind;
  v->fd = fd;
  v->os_handle = handle;
  v->is_local = (flags & vio_flag_local) != 0;
  if ((flags & vio_flag_read_ahead) != 0) {
    // Without the buffer the transport still works, only with more system calls.
    v->read_buffer = static_cast<unsigned char *>(ko_malloc(vio_read_buffer_size, kof_no_flags));
    v->read_buffer_pos = v->read_buffer_end = v->read_buffer;
  }
  // Chosen after the buffer, because the socket table depends on whether that allocation
  // succeeded.
  if (kind == transport_tls && vio_tls_operations != nullptr)
    v->ops = vio_tls_operations;
  else
    v->ops = v->read_buffer != nullptr ? &vio_socket_buffered_operations : &vio_socket_operations;
}

// Drops unread bytes with the old buffer but leaves the descriptor open. The cached flags and the
// session pointer are cleared too, so a caller keeping the same socket saves and restores them, as
// sslconnect does.
void vio_reset(vio *v, int kind, int fd, void *handle, unsigned flags) {
  ko_no_flags_free(v->read_buffer);
  vio_init(v, kind, fd, handle, flags);
}

vio *vio_new(int fd, int kind, unsigned flags) {
  auto *v = static_cast<vio *>(ko_malloc(sizeof(vio), kof_report));
  if (v == nullptr) return nullptr;
  vio_init(v, kind, fd, nullptr, flags);
  std::snprintf(v->description, sizeof(v->description),
                kind == transport_unix_socket ? "socket (%d)" : "TCP/IP (%d)", fd);
  // Start blocking: the packet layer's retry rules assume it, and a descriptor inherited in
  // non-blocking mode would turn every short read into a retry.
  fcntl(fd, F_SETFL, 0);
  // Read back because vio_blocking later changes one bit of this copy and writes the whole word to
  // the descriptor.
  v->fcntl_flags = fcntl(fd, F_GETFL);
  return v;
}

void vio_delete(vio *v) {
  if (v == nullptr) return;
  // vio_ssl_delete arrives here with the transport already closed and its session freed; the test
  // keeps the close operation from touching that session again.
  if (v->kind != transport_closed) v->ops->vioclose(v);
  ko_no_flags_free(v->read_buffer);
  ko_no_flags_free(v);
}

long vio_read(vio *v, unsigned char *buf, std::size_t size) {
  // A return of 0 leaves errno alone, so an old error would otherwise seem to belong to the end of
  // the stream.
  errno = 0;
  return static_cast<long>(read(v->fd, buf, size));
}

long vio_read_buff(vio *v, unsigned char *buf, std::size_t size) {
  return vio_read_ahead(v, buf, size, vio_read);
}

long vio_read_ahead(vio *v, unsigned char *buf, std::size_t size,
                    long (*direct)(vio *, unsigned char *, std::size_t)) {
  // Buffered bytes are handed out alone, even when fewer than asked for: with 10 left and a size
  // of 100 the result is 10, and the caller must ask again.
  if (v->read_buffer_pos < v->read_buffer_end) {
    std::size_t have = static_cast<std::size_t>(v->read_buffer_end - v->read_buffer_pos);
    std::size_t n = have < size ? have : size;
    std::memcpy(buf, v->read_buffer_pos, n);
    v->read_buffer_pos += n;
    return static_cast<long>(n);
  }
  // Without the buffer (its memory was short) every read is the transport's own.
  if (size >= vio_read_bypass || v->read_buffer == nullptr) return direct(v, buf, size);
  long got = direct(v, v->read_buffer, vio_read_buffer_size);
  // Both pointers still mark the buffer empty here, so the next read tries the transport again.
  if (got <= 0) return got;
  std::size_t n = static_cast<std::size_t>(got) < size ? static_cast<std::size_t>(got) : size;
  std::memcpy(buf, v->read_buffer, n);
  // If 5000 bytes arrive for a read of 4, the caller gets 4 and the other 4996 wait for later
  // reads.
  v->read_buffer_pos = v->read_buffer + n;
  v->read_buffer_end = v->read_buffer + got;
  return static_cast<long>(n);
}

bool vio_put_back(vio *v, const unsigned char *bytes, std::size_t n) {
  assert(v->read_buffer != nullptr && v->read_buffer_pos == v->read_buffer_end);
  if (n > vio_read_buffer_size) {
    // Only the tail of a batch read past the buffer is this large, and it is read soon.
    auto *grown = static_cast<unsigned char *>(ko_malloc(n, kof_no_flags));
    // The old buffer is released only after this check, so a failure leaves the transport as it
    // was.
    if (grown == nullptr) return false;
    ko_no_flags_free(v->read_buffer);
    v->read_buffer = grown;
  }
  if (n != 0) std::memcpy(v->read_buffer, bytes, n);
  v->read_buffer_pos = v->read_buffer;
  v->read_buffer_end = v->read_buffer + n;
  return true;
}

long vio_write(vio *v, const unsigned char *buf, std::size_t size) {
  // MSG_NOSIGNAL keeps a peer that went away from killing the process with a broken pipe; the
  // failure comes back as EPIPE instead. A local stream socket accepts the flag as well.
  long r = static_cast<long>(send(v->fd, buf, size, MSG_NOSIGNAL));
  // send refuses a descriptor that is not a socket, such as a pipe; write accepts it.
  if (r < 0 && errno == ENOTSOCK) r = static_cast<long>(write(v->fd, buf, size));
  return r;
}

int vio_blocking(vio *v, bool set_blocking, bool *old_mode) {
  *old_mode = (v->fcntl_flags & O_NONBLOCK) == 0;
  if (v->fd < 0) return 0;
  int old_flags = v->fcntl_flags;
  if (set_blocking)
    v->fcntl_flags &= ~O_NONBLOCK;
  else
    v->fcntl_flags |= O_NONBLOCK;
  if (old_flags == v->fcntl_flags) return 0;
  int r = fcntl(v->fd, F_SETFL, v->fcntl_flags);
  if (r == -1) {
    // The cache must keep describing the real descriptor, since vio_is_blocking answers from it
    // alone.
    v->fcntl_flags = old_flags;
    return -1;
  }
  return 0;
}

bool vio_is_blocking(vio *v) {
  return (v->fcntl_flags & O_NONBLOCK) == 0;
}

int vio_keepalive(vio *v, bool on) {
  if (v->kind == transport_named_pipe) return 0;
  int opt = on ? 1 : 0;
  return setsockopt(v->fd, SOL_SOCKET, SO_KEEPALIVE, &opt, sizeof(opt));
}

int vio_fastsend(vio *v) {
  int tos = IPTOS_THROUGHPUT;
  if (setsockopt(v->fd, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) != 0) return -1;
  int nodelay = 1;
  if (setsockopt(v->fd, IPPROTO_TCP, TCP_NODELAY, &nodelay, sizeof(nodelay)) != 0) return -1;
  return 0;
}

// A which of 0 sets the receive limit, anything else the send limit; 0 seconds means no limit. An
// expired limit surfaces as EAGAIN, which vio_should_retry accepts.
void vio_timeout(vio *v, unsigned which, unsigned seconds) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(seconds);
  tv.tv_usec = 0;
  setsockopt(v->fd, SOL_SOCKET, which == 0 ? SO_RCVTIMEO : SO_SNDTIMEO, &tv, sizeof(tv));
}

// Returns true when the time ran out with nothing to read. Only the descriptor is asked, so bytes
// in the read-ahead buffer do not count.
bool vio_poll_read(vio *v, unsigned seconds) {
  pollfd p{};
  p.fd = v->fd;
  p.events = POLLIN | POLLPRI;
  int r = poll(&p, 1, vio_poll_milliseconds(seconds));
  // Reported as ready, so that the caller goes on to the read instead of treating this as a
  // time-out.
  if (r < 0) return false;
  if (r == 0) return true;
  return (p.revents & (POLLIN | POLLPRI | POLLHUP | POLLERR)) == 0;
}

bool vio_should_retry(vio *) {
  return errno == EINTR || errno == EAGAIN;
}
bool vio_was_interrupted(vio *) {
  return errno == EINTR || errno == EAGAIN;
}
int vio_errno(vio *) {
  return errno;
}

int vio_close(vio *v) {
  int r = 0;
  if (v->kind != transport_closed) {
    if (shutdown(v->fd, SHUT_RDWR) != 0) r = -1;
    // Tried even when shutdown failed, for instance because the peer had already gone, so the
    // descriptor is still released.
    if (close(v->fd) != 0) r = -1;
  }
  v->kind = transport_closed;
  v->fd = -1;
  return r;
}

// Returns true on failure. buf needs room for INET_ADDRSTRLEN bytes.
bool vio_peer_addr(vio *v, char *buf, std::uint16_t *port) {
  if (v->is_local) {
    std::strcpy(buf, "127.0.0.1");
    *port = 0;
    return false;
  }
  socklen_t len = sizeof(v->peer_address);
  if (getpeername(v->fd, reinterpret_cast<sockaddr *>(&v->peer_address), &len) != 0) return true;
  if (inet_ntop(AF_INET, &v->peer_address.sin_addr, buf, INET_ADDRSTRLEN) == nullptr) return true;
  *port = ntohs(v->peer_address.sin_port);
  return false;
}

// For a remote peer this is the address vio_peer_addr stored, and zero until that has succeeded.
void vio_in_addr(vio *v, struct in_addr *out) {
  if (v->is_local)
    out->s_addr = 0;
  else
    *out = v->peer_address.sin_addr;
}

int vio_fd(vio *v) {
  return v->fd;
}
int vio_type(vio *v) {
  return v->kind;
}
// The text lives inside the record and is filled by vio_new alone, so it is empty after vio_reset.
const char *vio_description(vio *v) {
  return v->description;
}
