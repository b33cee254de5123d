// TLS for the test server: one server context made from --ssl-cert/--ssl-key (and --ssl-ca to ask
// for and verify a client certificate) with an optional protocol-version range, and the session
// of one connection, which the channel reads and writes through once a client asked for TLS.
// The server's own TLS, over OpenSSL directly; it shares nothing with the client library.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

struct ssl_ctx_st;
struct ssl_st;

namespace kots {

struct tls_options {
  std::string cert;
  std::string key;
  std::string ca;       // non-empty: the client must present a certificate signed by it
  int min_version = 0;  // protocol version numbers of the library; 0 = its default
  int max_version = 0;
  bool enabled() const { return !cert.empty(); }
};

// "1.0", "1.1", "1.2" or "1.3" to the library's version number; 0 for anything else.
int tls_version_from_text(std::string_view text);

class tls_server_context {
 public:
  tls_server_context() = default;
  ~tls_server_context();
  tls_server_context(const tls_server_context &) = delete;
  tls_server_context &operator=(const tls_server_context &) = delete;

  // False with a reason when a file cannot be loaded or the settings do not fit together.
  [[nodiscard]] bool init(const tls_options &options, std::string &error);
  ssl_ctx_st *get() const { return ctx_; }

 private:
  ssl_ctx_st *ctx_ = nullptr;
};

// The TLS session of one connection (blocking socket).
class tls_stream {
 public:
  tls_stream() = default;
  ~tls_stream();
  tls_stream(const tls_stream &) = delete;
  tls_stream &operator=(const tls_stream &) = delete;

  // Runs the server handshake on fd; false when it failed (the connection is then unusable).
  [[nodiscard]] bool accept(ssl_ctx_st *context, int fd);
  // Like recv and send on a blocking socket: a byte count, 0 at the end, -1 on failure.
  long read(char *dst, std::size_t n);
  long write(const char *src, std::size_t n);
  std::string cipher() const;
  // The host name the client sent for name-based certificate choice; empty when none.
  std::string server_name() const;
  // Over TLS 1.3, sends one more session ticket now, as servers do after a login: the client's
  // socket turns readable although no reply is on its way.
  void send_fresh_ticket();

 private:
  ssl_st *ssl_ = nullptr;
};

}  // namespace kots
