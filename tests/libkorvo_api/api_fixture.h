// Shared pieces of the client-interface tests: owning wrappers for handles and results, and a
// connect helper for the scripted peer.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "libkorvo/korvo.h"
#include "scripted_peer.h"
#include "tests/support/temp_dir.h"

namespace api_test {

struct HandleCloser {
  void operator()(korvo_handle *h) const { korvo_close(h); }
};
using Handle = std::unique_ptr<korvo_handle, HandleCloser>;

struct ResultFreer {
  void operator()(korvo_result *r) const { korvo_free_result(r); }
};
using Result = std::unique_ptr<korvo_result, ResultFreer>;

using ko_test::TempDir;

inline Handle connect_to(int port, std::uint64_t flags = 0,
                         const std::function<void(korvo_handle *)> &configure = {}) {
  korvo_handle *h = korvo_init(nullptr);
  if (h == nullptr) return nullptr;
  if (configure) configure(h);
  if (korvo_real_connect(h, "127.0.0.1", "tester", "", nullptr, static_cast<unsigned>(port),
                         nullptr, flags) == nullptr) {
    ADD_FAILURE() << "connect failed: " << korvo_errno(h) << " " << korvo_error(h);
    korvo_close(h);
    return nullptr;
  }
  return Handle(h);
}

// A handler that passes statements to on_query and answers every other command with OK.
inline peer::Handler queries(std::function<void(peer::Connection &, const std::string &)> on_query) {
  return [on_query](peer::Connection &c, std::uint8_t command, const std::string &argument) {
    if (command == 3)
      on_query(c, argument);
    else
      c.ok();
  };
}

inline std::string value_of(korvo_row row, unsigned i, const std::uint64_t *lengths) {
  return row[i] == nullptr ? std::string("<NULL>") : std::string(row[i], lengths[i]);
}

}  // namespace api_test
