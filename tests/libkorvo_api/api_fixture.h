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
#include "tests/support/korvo_handles.h"
#include "tests/support/temp_dir.h"

namespace api_test {

using ko_test::owned_handle;
using ko_test::owned_result;
using ko_test::temp_dir;

inline owned_handle connect_to(int port, std::uint64_t flags = 0,
                               const ko_test::configure_step &configure = {}) {
  return ko_test::connect_or_fail(port, {.user = "tester", .password = "", .flags = flags},
                                  configure);
}

// A handler that passes statements to on_query and answers every other command with OK.
inline peer::query_handler queries(
    std::function<void(peer::peer_connection &, const std::string &)> on_query) {
  return [on_query](peer::peer_connection &c, std::uint8_t command, const std::string &argument) {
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
