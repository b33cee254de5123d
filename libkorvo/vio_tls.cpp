// The encrypted transport (see vio_tls.h): client contexts, the client handshake with the
// server-certificate and host-name checks, and the TLS operations of a transport of kind 4.
// Results of the TLS library are mapped onto what the packet layer already understands from a
// socket: a byte count, 0 at the end of the stream, or -1 with errno EAGAIN for "try again".
#include "libkorvo/vio_tls.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "kosys/memory.h"

// The TLS library is set up once per process, on the first context; it cannot be set up again
// after a global clean-up, so none is ever made (vio_end only forgets our side).
bool ssl_algorithms_added = false;
bool ssl_error_strings_loaded = false;

namespace {

constexpr const char *tls_init_error_texts[] = {
    "No error",
    "Unable to get certificate",
    "Unable to get private key",
    "Private key does not match the certificate public key",
    "SSL_CTX_set_default_verify_paths failed",
    "Failed to set ciphers to use",
    "SSL_CTX_new failed",
};

// How much of the socket one read of the session takes at most.
constexpr std::size_t tls_socket_read_size = 256 * 1024;

const vio_operations vio_ssl_operations = {
    vio_ssl_delete,   vio_errno,           vio_ssl_read,  vio_ssl_write, vio_ssl_blocking,
    vio_is_blocking,  vio_keepalive,       vio_fastsend,  vio_peer_addr, vio_in_addr,
    vio_should_retry, vio_was_interrupted, vio_ssl_close, vio_timeout,
};

void init_library() {
  if (!ssl_algorithms_added || !ssl_error_strings_loaded) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
    ssl_algorithms_added = ssl_error_strings_loaded = true;
  }
  vio_tls_operations = &vio_ssl_operations;
}

SSL *session_of(vio *v) {
  return static_cast<SSL *>(v->tls_session);
}

// A key protected by a pass phrase is refused instead of prompting on the terminal: a backup
// tool runs unattended, and a prompt from deep inside the library would hang it.
int refuse_pass_phrase(char *, int, int, void *) {
  return 0;
}

void report_file_error(tls_init_error error, const char *file) {
  std::fprintf(stderr, "SSL error: %s from '%s'\n", sslGetErrString(error), file);
  std::fflush(stderr);
}

// A cipher list names TLS 1.2 ciphers ("AES128-SHA") and TLS 1.3 suites ("TLS_AES_128_GCM_SHA256")
// in one text; the library takes them through two calls. A list with only one kind pins the
// protocol versions to that kind, so that the choice is honoured instead of being bypassed by a
// version whose suites the list does not name.
bool apply_cipher_list(SSL_CTX *context, const char *cipher) {
  std::string legacy;
  std::string modern;
  std::string_view rest = cipher;
  while (!rest.empty()) {
    std::size_t end = rest.find_first_of(":, ");
    std::string_view item = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (item.empty()) continue;
    std::string &into = item.substr(0, 4) == "TLS_" ? modern : legacy;
    if (!into.empty()) into += ':';
    into += item;
  }
  if (legacy.empty() && modern.empty()) return false;
  if (!legacy.empty() && SSL_CTX_set_cipher_list(context, legacy.c_str()) != 1) return false;
  if (!modern.empty() && SSL_CTX_set_ciphersuites(context, modern.c_str()) != 1) return false;
  if (modern.empty()) return SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION) == 1;
  if (legacy.empty()) return SSL_CTX_set_min_proto_version(context, TLS1_3_VERSION) == 1;
  return true;
}

tls_init_error load_certificate_and_key(SSL_CTX *context, const char *key_file,
                                        const char *cert_file) {
  if (cert_file == nullptr) cert_file = key_file;
  if (key_file == nullptr) key_file = cert_file;
  if (cert_file != nullptr && SSL_CTX_use_certificate_chain_file(context, cert_file) < 1) {
    report_file_error(tls_cert_error, cert_file);
    return tls_cert_error;
  }
  if (key_file == nullptr) return tls_no_error;
  // The key is read here rather than by the context, which would refuse a key that belongs to
  // another certificate as unreadable; the two failures deserve their own messages.
  BIO *in = BIO_new_file(key_file, "r");
  EVP_PKEY *key =
      in != nullptr ? PEM_read_bio_PrivateKey(in, nullptr, refuse_pass_phrase, nullptr) : nullptr;
  BIO_free(in);
  if (key == nullptr) {
    report_file_error(tls_key_error, key_file);
    return tls_key_error;
  }
  X509 *certificate = SSL_CTX_get0_certificate(context);
  bool matches = certificate == nullptr || X509_check_private_key(certificate, key) == 1;
  bool used = matches && SSL_CTX_use_PrivateKey(context, key) == 1;
  EVP_PKEY_free(key);
  if (!matches || (certificate != nullptr && SSL_CTX_check_private_key(context) != 1)) {
    std::fprintf(stderr, "SSL error: %s\n", sslGetErrString(tls_key_mismatch));
    std::fflush(stderr);
    return tls_key_mismatch;
  }
  if (!used) {
    report_file_error(tls_key_error, key_file);
    return tls_key_error;
  }
  return tls_no_error;
}

tls_init_error configure_context(SSL_CTX *context, const tls_settings &s) {
  // Versions before 1.2 have known weaknesses; the server must offer 1.2 or later.
  if (SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION) != 1) return tls_context_error;
  SSL_CTX_set_default_passwd_cb(context, refuse_pass_phrase);
  if (s.cipher != nullptr && !apply_cipher_list(context, s.cipher)) return tls_cipher_error;
  if (SSL_CTX_load_verify_locations(context, s.ca_file, s.ca_path) != 1) {
    if (s.ca_file != nullptr || s.ca_path != nullptr) return tls_verify_paths_error;
    if (SSL_CTX_set_default_verify_paths(context) != 1) return tls_verify_paths_error;
  }
  tls_init_error error = load_certificate_and_key(context, s.key_file, s.cert_file);
  if (error != tls_no_error) return error;
  // Without a CA the connection is encrypted but the server unverified, as users of the
  // settings expect; a CA, or the request to check the server, turns verification on.
  bool verify = s.ca_file != nullptr || s.ca_path != nullptr || s.verify_server;
  SSL_CTX_set_verify(context, verify ? SSL_VERIFY_PEER : SSL_VERIFY_NONE, nullptr);
  return tls_no_error;
}

bool is_numeric_host(const char *host) {
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host, address) == 1 || inet_pton(AF_INET6, host, address) == 1;
}

void copy_reason(char *to, std::size_t size, const char *text) {
  if (size == 0) return;
  std::snprintf(to, size, "%s", text);
}

// Why a handshake failed, in the library's words where it has some.
void describe_failure(SSL *ssl, int result, char *reason, std::size_t size) {
  long verified = SSL_get_verify_result(ssl);
  int kind = SSL_get_error(ssl, result);
  unsigned long queued = ERR_peek_error();
  if (verified != X509_V_OK) {
    copy_reason(reason, size, X509_verify_cert_error_string(verified));
  } else if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
    copy_reason(reason, size, "handshake timed out");
  } else if (queued != 0 && ERR_reason_error_string(queued) != nullptr) {
    copy_reason(reason, size, ERR_reason_error_string(queued));
  } else if (kind == SSL_ERROR_SYSCALL && errno != 0) {
    copy_reason(reason, size, std::strerror(errno));
  } else {
    copy_reason(reason, size, "connection closed during the handshake");
  }
  ERR_clear_error();
}

bool set_up_session(SSL *ssl, vio *v, const tls_peer &peer) {
  if (SSL_set_fd(ssl, v->fd) != 1) return false;
  const bool numeric = is_numeric_host(peer.host);
  // Servers that host several names choose the certificate by the name; an address is no name.
  if (!numeric && SSL_set_tlsext_host_name(ssl, peer.host) != 1) return false;
  if (!peer.check_host) return true;
  X509_VERIFY_PARAM *param = SSL_get0_param(ssl);
  X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  int set = numeric ? X509_VERIFY_PARAM_set1_ip_asc(param, peer.host)
                    : X509_VERIFY_PARAM_set1_host(param, peer.host, 0);
  if (set != 1) return false;
  SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
  return true;
}

// Mapping of a failed SSL_read or SSL_write onto the socket conventions. A failure inside the
// TLS library leaves its reason (a static text of the library) in the transport, so that the
// message can name it instead of the bare EIO.
// Every path leaves this thread's error queue empty: SSL_get_error reads the queue, and a stale
// entry would turn a later time-out into a protocol failure. Reads and writes that succeed add
// nothing to it, so with the queue emptied here no call needs it emptied before it.
long map_failure(vio *v, SSL *ssl, int result) {
  int kind = SSL_get_error(ssl, result);
  switch (kind) {
    case SSL_ERROR_WANT_READ:
    case SSL_ERROR_WANT_WRITE:
      // A socket time-out inside the library: the packet layer's retry rules apply.
      ERR_clear_error();
      errno = EAGAIN;
      return -1;
    case SSL_ERROR_ZERO_RETURN:
      ERR_clear_error();
      errno = 0;
      return 0;
    case SSL_ERROR_SYSCALL:
      ERR_clear_error();
      if (errno == 0) return 0;  // the peer closed the socket
      if (errno == EAGAIN || errno == EINTR) errno = EIO;
      return -1;
    default:
      break;
  }
  const unsigned long queued = ERR_peek_error();
  bool eof = ERR_GET_REASON(queued) == SSL_R_UNEXPECTED_EOF_WHILE_READING;
  const char *reason = queued != 0 ? ERR_reason_error_string(queued) : nullptr;
  ERR_clear_error();
  if (eof) {
    errno = 0;
    return 0;
  }
  v->failure_reason = reason != nullptr ? reason : "TLS protocol failure";
  errno = EIO;
  return -1;
}

int clamp_size(std::size_t size) {
  return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size);
}

}  // namespace

const char *sslGetErrString(tls_init_error error) {
  auto index = static_cast<std::size_t>(error);
  if (index >= sizeof(tls_init_error_texts) / sizeof(tls_init_error_texts[0])) return "";
  return tls_init_error_texts[index];
}

tls_fd *new_VioSSLConnectorFd(const tls_settings &settings, tls_init_error *error_out) {
  tls_init_error ignored = tls_no_error;
  tls_init_error &error = error_out != nullptr ? *error_out : ignored;
  error = tls_no_error;
  init_library();
  auto *fd = static_cast<tls_fd *>(ko_malloc(sizeof(tls_fd), kof_report));
  if (fd == nullptr) return nullptr;
  fd->ssl_context = SSL_CTX_new(TLS_client_method());
  error =
      fd->ssl_context == nullptr ? tls_context_error : configure_context(fd->ssl_context, settings);
  if (error == tls_no_error) return fd;
  ERR_clear_error();
  free_vio_ssl_acceptor_fd(fd);
  return nullptr;
}

void free_vio_ssl_acceptor_fd(tls_fd *fd) {
  if (fd == nullptr) return;
  SSL_CTX_free(fd->ssl_context);
  ko_no_flags_free(fd);
}

int sslconnect(tls_fd *fd, vio *v, const tls_peer &peer, char *reason, std::size_t reason_size) {
  copy_reason(reason, reason_size, "");
  // Bytes the read-ahead buffer took after the greeting belong to the server's first TLS
  // record; the library reads the socket itself and could never see them.
  if (v->read_buffer_pos < v->read_buffer_end) {
    copy_reason(reason, reason_size, "unexpected data before the TLS handshake");
    return 1;
  }
  bool was_blocking = true;
  v->ops->vioblocking(v, true, &was_blocking);
  ERR_clear_error();
  SSL *ssl = SSL_new(fd->ssl_context);
  if (ssl != nullptr) {
    // The socket is read in large pieces, not one record header and one record at a time.
    SSL_set_read_ahead(ssl, 1);
    SSL_set_default_read_buffer_len(ssl, tls_socket_read_size);
  }
  if (ssl == nullptr || !set_up_session(ssl, v, peer)) {
    copy_reason(reason, reason_size, "cannot create the TLS session");
    ERR_clear_error();
    SSL_free(ssl);
    bool ignored = false;
    v->ops->vioblocking(v, was_blocking, &ignored);
    return 1;
  }
  // The whole handshake is bounded by the given time-out; without one, by whatever the socket
  // already has (the session's read and write time-outs), never by none at all.
  if (peer.timeout_secs != 0) {
    vio_timeout(v, 0, peer.timeout_secs);
    vio_timeout(v, 1, peer.timeout_secs);
  }
  int result = SSL_connect(ssl);
  if (result == 1 && peer.check_host && SSL_get0_peer_certificate(ssl) == nullptr) result = 0;
  if (result != 1) {
    describe_failure(ssl, result, reason, reason_size);
    SSL_free(ssl);
    bool ignored = false;
    v->ops->vioblocking(v, was_blocking, &ignored);
    return 1;
  }
  // Turn the socket transport into a TLS transport in place. Whether the peer is local and the
  // cached descriptor flags are facts about the socket, which stays the same.
  const bool local = v->is_local;
  const int flags = v->fcntl_flags;
  // Decrypted bytes are read ahead a record at a time: the packet layer asks for a header and
  // then a payload, and one library call for each would cost more than the cipher.
  vio_reset(v, transport_tls, SSL_get_fd(ssl), nullptr,
            vio_flag_read_ahead | (local ? vio_flag_local : 0));
  v->fcntl_flags = flags;
  v->tls_session = ssl;
  // Whatever the handshake left in the queue must not be read as the reason of a later failure.
  ERR_clear_error();
  return 0;
}

long vio_ssl_read(vio *v, unsigned char *buf, std::size_t size) {
  return vio_read_ahead(v, buf, size, vio_ssl_read_direct);
}

long vio_ssl_read_direct(vio *v, unsigned char *buf, std::size_t size) {
  SSL *ssl = session_of(v);
  errno = 0;
  v->failure_reason = nullptr;
  const int got = SSL_read(ssl, buf, clamp_size(size));
  return got > 0 ? got : map_failure(v, ssl, got);
}

bool vio_ssl_has_pending(vio *v) {
  SSL *ssl = session_of(v);
  // Read ahead, the session may hold whole records the socket no longer shows.
  return ssl != nullptr && (SSL_pending(ssl) > 0 || SSL_has_pending(ssl) == 1);
}

namespace {

// A peer that refuses the session after the handshake (a client certificate it requires, for
// one) sends an alert and closes; a write that meets the closed socket first fails with EPIPE or
// ECONNRESET while the alert, which says why, waits unread. It is read here, without waiting,
// so that the failure names the peer's reason.
void take_closing_alert(vio *v, SSL *ssl) {
  const int write_error = errno;
  pollfd ready{SSL_get_fd(ssl), POLLIN, 0};
  if (ready.fd >= 0 && poll(&ready, 1, 0) > 0) {
    unsigned char unread[256];
    const int got = SSL_read(ssl, unread, sizeof(unread));
    if (got <= 0 && SSL_get_error(ssl, got) == SSL_ERROR_SSL) {
      if (const char *reason = ERR_reason_error_string(ERR_peek_error()); reason != nullptr) {
        v->failure_reason = reason;
        ERR_clear_error();
        errno = EIO;  // a failure inside the TLS library, as map_failure reports one
        return;
      }
    }
  }
  ERR_clear_error();
  errno = write_error;
}

}  // namespace

long vio_ssl_write(vio *v, const unsigned char *buf, std::size_t size) {
  SSL *ssl = session_of(v);
  errno = 0;
  v->failure_reason = nullptr;
  int sent = SSL_write(ssl, buf, clamp_size(size));
  if (sent > 0) return sent;
  const long failed = map_failure(v, ssl, sent);
  if (failed < 0 && v->failure_reason == nullptr && (errno == EPIPE || errno == ECONNRESET))
    take_closing_alert(v, ssl);
  return failed;
}

int vio_ssl_blocking(vio *, bool set_blocking, bool *old_mode) {
  // The session's reads and writes assume a blocking socket; only that mode is offered.
  *old_mode = true;
  return set_blocking ? 0 : 1;
}

int vio_ssl_close(vio *v) {
  if (SSL *ssl = session_of(v); ssl != nullptr) {
    // Quiet: the connection is ending, and waiting for the peer's close-notify could hang.
    SSL_set_quiet_shutdown(ssl, 1);
    SSL_shutdown(ssl);
    ERR_clear_error();
  }
  return vio_close(v);
}

void vio_ssl_delete(vio *v) {
  if (v == nullptr) return;
  // Tearing down: a failed shutdown of the session changes nothing about what follows.
  if (v->kind == transport_tls) static_cast<void>(vio_ssl_close(v));
  SSL_free(session_of(v));
  v->tls_session = nullptr;
  vio_delete(v);
}

bool vio_ssl_drain(vio *v, unsigned char *buf, std::size_t size) {
  SSL *ssl = session_of(v);
  if (ssl == nullptr) return true;
  // What was read ahead is as unread as what the session still holds.
  v->read_buffer_pos = v->read_buffer_end = v->read_buffer;
  // Non-blocking for the drain only: a ticket record is consumed and the read then reports
  // that nothing more is there, instead of waiting for application data.
  const int flags = fcntl(v->fd, F_GETFL);
  if (flags < 0 || fcntl(v->fd, F_SETFL, flags | O_NONBLOCK) != 0) return true;
  bool alive = true;
  for (;;) {
    if (SSL_pending(ssl) == 0 && SSL_has_pending(ssl) == 0) {
      pollfd p{};
      p.fd = v->fd;
      p.events = POLLIN | POLLPRI;
      if (poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLPRI | POLLHUP)) == 0) break;
    }
    ERR_clear_error();
    int got = SSL_read(ssl, buf, clamp_size(size));
    if (got > 0) continue;
    int kind = SSL_get_error(ssl, got);
    ERR_clear_error();
    if (kind != SSL_ERROR_WANT_READ && kind != SSL_ERROR_WANT_WRITE) alive = false;
    break;
  }
  fcntl(v->fd, F_SETFL, flags);
  return alive;
}

const char *vio_ssl_cipher(vio *v) {
  if (v == nullptr || v->kind != transport_tls || v->tls_session == nullptr) return nullptr;
  return SSL_get_cipher_name(session_of(v));
}

void vio_end() {
  // The library's own global clean-up cannot be undone, and a later korvo_server_init must be
  // able to make TLS connections again; so only our side is forgotten.
  ssl_algorithms_added = ssl_error_strings_loaded = false;
}
