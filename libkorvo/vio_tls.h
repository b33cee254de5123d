// The encrypted transport: a client TLS context built from a connection's five TLS settings, the
// client handshake on an already connected socket, and the TLS entries of the vio operation table,
// so that a socket transport turns into a TLS transport in place and the packet layer goes on
// unchanged on top of it. The connection code decides when to switch and what to report; this
// module never touches packets. TLS comes from the system's OpenSSL 3 through its standard API.
#pragma once

#include <cstddef>

#include "libkorvo/vio.h"

struct ssl_ctx_st;

// Why a context could not be made (see sslGetErrString for the texts).
enum tls_init_error : int {
  tls_no_error = 0,
  tls_cert_error = 1,
  tls_key_error = 2,
  tls_key_mismatch = 3,
  tls_verify_paths_error = 4,
  tls_cipher_error = 5,
  tls_context_error = 6,
};

// One client context; owned by the connection (korvo_handle::tls_connector).
struct tls_fd {
  ssl_ctx_st *ssl_context;
};

// The settings a connector is made from; any text may be null.
struct tls_settings {
  const char *key_file;
  const char *cert_file;
  const char *ca_file;
  const char *ca_path;
  const char *cipher;
  // Verify the server's chain even without a CA file or path (the default trust store then);
  // a host-name check is meaningless against a certificate nobody verified.
  bool verify_server;
};

// Builds a client context. Null on failure, with the reason in *error_out when given.
[[nodiscard]] tls_fd *new_VioSSLConnectorFd(const tls_settings &settings,
                                            tls_init_error *error_out);
// Frees the context and the record; null is ignored.
void free_vio_ssl_acceptor_fd(tls_fd *fd);

// What the handshake needs to know about the peer it talks to.
struct tls_peer {
  const char *host;       // the name or address the client connected to (SNI, host check)
  bool check_host;        // the certificate must name host (subject alternative names or CN)
  unsigned timeout_secs;  // receive and send time-out of the handshake; 0 = the socket's own
};

// Runs the client handshake on the connected socket transport v and, on success, turns v into a
// TLS transport (kind 4, reading decrypted bytes ahead). 0 on success, 1 on failure with a short
// reason from the TLS library in reason (never key material). On failure v stays a plain socket.
[[nodiscard]] int sslconnect(tls_fd *fd, vio *v, const tls_peer &peer, char *reason,
                             std::size_t reason_size);

[[nodiscard]] long vio_ssl_read(vio *v, unsigned char *buf, std::size_t size);
// One read of the session past the read-ahead buffer (which the caller has emptied), into buf.
[[nodiscard]] long vio_ssl_read_direct(vio *v, unsigned char *buf, std::size_t size);
// Whether the session holds bytes not yet read (decrypted, or records read ahead from the
// socket): a read finds them without waiting for the socket.
[[nodiscard]] bool vio_ssl_has_pending(vio *v);
[[nodiscard]] long vio_ssl_write(vio *v, const unsigned char *buf, std::size_t size);
[[nodiscard]] int vio_ssl_blocking(vio *v, bool set_blocking, bool *old_mode);
[[nodiscard]] int vio_ssl_close(vio *v);
void vio_ssl_delete(vio *v);

// Discards whatever the session already holds or the socket has ready, without ever waiting:
// over TLS 1.3 the socket turns readable for session tickets that carry no application data.
// False when the peer closed the session or it failed.
[[nodiscard]] bool vio_ssl_drain(vio *v, unsigned char *buf, std::size_t size);

// The cipher of a TLS transport, or null for any other transport.
[[nodiscard]] const char *vio_ssl_cipher(vio *v);

// The text of a tls_init_error.
[[nodiscard]] const char *sslGetErrString(tls_init_error error);
