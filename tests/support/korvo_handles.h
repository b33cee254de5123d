// Owning holders of the client library's handles, results and statements, and the one way the
// tests and benchmarks that link the library connect over loopback TCP. Only for code that
// links libkorvo; the test-server tests read the server through raw_client.h instead.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "libkorvo/korvo.h"
#include "libkorvo/korvo_stmt.h"

namespace ko_test {

struct handle_closer {
  void operator()(korvo_handle *h) const { korvo_close(h); }
};
using owned_handle = std::unique_ptr<korvo_handle, handle_closer>;

struct result_freer {
  void operator()(korvo_result *r) const { korvo_free_result(r); }
};
using owned_result = std::unique_ptr<korvo_result, result_freer>;

struct stmt_closer {
  void operator()(stmt_handle *s) const { static_cast<void>(korvo_stmt_close(s)); }  // teardown
};
using owned_stmt = std::unique_ptr<stmt_handle, stmt_closer>;

// The account of korvo-testserver's standard catalog unless a test says otherwise.
struct login_info {
  const char *user = "root";
  const char *password = "secret";
  const char *db = nullptr;
  std::uint64_t flags = 0;
};

// Runs on the fresh handle, for options that must be set before connecting.
using configure_step = std::function<void(korvo_handle *)>;

// A handle connected to 127.0.0.1:port, or null with the library's reason in *error.
[[nodiscard]] inline owned_handle connect_tcp(int port, const login_info &login,
                                              const configure_step &configure, std::string *error) {
  owned_handle h(korvo_init(nullptr));
  if (h == nullptr) {
    *error = "no memory for a handle";
    return nullptr;
  }
  if (configure) configure(h.get());
  if (korvo_real_connect(h.get(), "127.0.0.1", login.user, login.password, login.db,
                         static_cast<unsigned>(port), nullptr, login.flags) == nullptr) {
    *error = std::to_string(korvo_errno(h.get())) + " " + korvo_error(h.get());
    return nullptr;
  }
  return h;
}

// The same inside a test: a refused connection is a test failure.
[[nodiscard]] inline owned_handle connect_or_fail(int port, const login_info &login = {},
                                                  const configure_step &configure = {}) {
  std::string error;
  owned_handle h = connect_tcp(port, login, configure, &error);
  if (h == nullptr) ADD_FAILURE() << "connect to port " << port << ": " << error;
  return h;
}

}  // namespace ko_test
