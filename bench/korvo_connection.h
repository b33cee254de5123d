// A client handle connected to the benchmarks' generated test server, closed when it goes out of
// scope; the one way the client-library benchmarks connect.
#pragma once

#include <memory>

#include "bench/generated_server.h"
#include "libkorvo/korvo.h"

struct KorvoHandleCloser {
  void operator()(korvo_handle *h) const { korvo_close(h); }
};
using KorvoHandlePtr = std::unique_ptr<korvo_handle, KorvoHandleCloser>;

// Null when the server is not up or the connection is refused.
[[nodiscard]] inline KorvoHandlePtr connect_to_generated(ko_test::TestServer &server,
                                                         bool compressed = false) {
  KorvoHandlePtr h(korvo_init(nullptr));
  if (h == nullptr || !server.ok()) return nullptr;
  if (compressed) korvo_options(h.get(), option_compress, nullptr);
  if (korvo_real_connect(h.get(), "127.0.0.1", generated_user, generated_password, nullptr,
                         static_cast<unsigned>(server.port()), nullptr, 0) == nullptr)
    return nullptr;
  return h;
}
