// The test server's TLS context and sessions (see tls.h).
#include "testserver/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <cerrno>
#include <climits>

namespace kots {

namespace {

constexpr unsigned char session_context[] = "korvo-testserver";
// Records are gathered into writes of this size: a system call per 16 KiB record costs the
// server more than the cipher, and a large result would be served slower than in the clear.
constexpr int record_write_buffer = 256 * 1024;

// Takes the newest queued error and then empties the queue, so that old entries cannot colour a
// later SSL_get_error. Call it once per failure: a second call finds nothing and answers "unknown
// reason".
std::string library_reason() {
  unsigned long e = ERR_peek_last_error();
  const char *reason = e != 0 ? ERR_reason_error_string(e) : nullptr;
  ERR_clear_error();
  return reason != nullptr ? reason : "unknown reason";
}

// The library counts in int. A larger request is cut to INT_MAX, which is fine because read and
// write report how much was really moved.
int clamp(std::size_t n) {
  return n > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

}  // namespace

int tls_version_from_text(std::string_view text) {
  if (text == "1.0") return TLS1_VERSION;
  if (text == "1.1") return TLS1_1_VERSION;
  if (text == "1.2") return TLS1_2_VERSION;
  if (text == "1.3") return TLS1_3_VERSION;
  return 0;
}

tls_server_context::~tls_server_context() {
  SSL_CTX_free(ctx_);
}

bool tls_server_context::init(const tls_options &o, std::string &error) {
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (ctx_ == nullptr) {
    error = "cannot create a TLS context: " + library_reason();
    return false;
  }
  // Key exchange uses the library's built-in groups; there is no fixed prime of our own.
  SSL_CTX_set_dh_auto(ctx_, 1);
  if ((o.min_version != 0 && o.min_version < TLS1_2_VERSION) ||
      (o.max_version != 0 && o.max_version < TLS1_2_VERSION)) {
    // Old versions are switched off by the library's default security level; a server that
    // serves them (to test that clients refuse them) must lower it.
    SSL_CTX_set_security_level(ctx_, 0);
    SSL_CTX_set_cipher_list(ctx_, "DEFAULT:@SECLEVEL=0");
  }
  if ((o.min_version != 0 && SSL_CTX_set_min_proto_version(ctx_, o.min_version) != 1) ||
      (o.max_version != 0 && SSL_CTX_set_max_proto_version(ctx_, o.max_version) != 1)) {
    error = "unusable TLS version range";
    return false;
  }
  if (SSL_CTX_use_certificate_chain_file(ctx_, o.cert.c_str()) != 1) {
    error = "cannot load certificate '" + o.cert + "': " + library_reason();
    return false;
  }
  const std::string &key = o.key.empty() ? o.cert : o.key;
  if (SSL_CTX_use_PrivateKey_file(ctx_, key.c_str(), SSL_FILETYPE_PEM) != 1 ||
      SSL_CTX_check_private_key(ctx_) != 1) {
    error = "cannot use private key '" + key + "': " + library_reason();
    return false;
  }
  SSL_CTX_set_session_id_context(ctx_, session_context, sizeof(session_context) - 1);
  if (!o.ca.empty()) {
    STACK_OF(X509_NAME) *names = SSL_load_client_CA_file(o.ca.c_str());
    if (names == nullptr || SSL_CTX_load_verify_locations(ctx_, o.ca.c_str(), nullptr) != 1) {
      if (names != nullptr) sk_X509_NAME_pop_free(names, X509_NAME_free);
      error = "cannot load CA '" + o.ca + "': " + library_reason();
      return false;
    }
    SSL_CTX_set_client_CA_list(ctx_, names);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  }
  return true;
}

tls_stream::~tls_stream() {
  if (ssl_ != nullptr) {
    SSL_set_quiet_shutdown(ssl_, 1);
    SSL_shutdown(ssl_);
    SSL_free(ssl_);
  }
  ERR_clear_error();
}

bool tls_stream::accept(ssl_ctx_st *context, int fd) {
  ssl_ = SSL_new(context);
  if (ssl_ == nullptr || SSL_set_fd(ssl_, fd) != 1) return false;
  // The handshake flushes its flights itself; write() flushes after every call.
  BIO *gather = BIO_new(BIO_f_buffer());
  if (gather == nullptr || BIO_set_write_buffer_size(gather, record_write_buffer) != 1) {
    BIO_free(gather);
    return false;
  }
  BIO *socket = SSL_get_wbio(ssl_);
  BIO_up_ref(socket);
  SSL_set0_wbio(ssl_, BIO_push(gather, socket));
  bool ok = SSL_accept(ssl_) == 1;
  ERR_clear_error();
  return ok;
}

long tls_stream::read(char *dst, std::size_t n) {
  for (;;) {
    int got = SSL_read(ssl_, dst, clamp(n));
    if (got > 0) return got;
    int kind = SSL_get_error(ssl_, got);
    ERR_clear_error();
    if (kind == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    return kind == SSL_ERROR_ZERO_RETURN ? 0 : -1;
  }
}

long tls_stream::write(const char *src, std::size_t n) {
  for (;;) {
    int sent = SSL_write(ssl_, src, clamp(n));
    if (sent > 0) return BIO_flush(SSL_get_wbio(ssl_)) == 1 ? sent : -1;
    int kind = SSL_get_error(ssl_, sent);
    ERR_clear_error();
    if (kind == SSL_ERROR_SYSCALL && errno == EINTR) continue;
    return -1;
  }
}

void tls_stream::send_fresh_ticket() {
  if (SSL_version(ssl_) != TLS1_3_VERSION) return;
  if (SSL_new_session_ticket(ssl_) == 1) SSL_do_handshake(ssl_);
  ERR_clear_error();
}

std::string tls_stream::server_name() const {
  const char *name =
      ssl_ != nullptr ? SSL_get_servername(ssl_, TLSEXT_NAMETYPE_host_name) : nullptr;
  return name != nullptr ? name : "";
}

std::string tls_stream::cipher() const {
  return ssl_ != nullptr ? SSL_get_cipher_name(ssl_) : "";
}

}  // namespace kots
