// A client handle connected to the benchmarks' generated test server, closed when it goes out of
// scope; the one way the client-library benchmarks connect.
#pragma once

#include <cstdlib>
#include <string>

#include "bench/generated_server.h"
#include "tests/support/korvo_handles.h"

// Null when the server is not up or the connection is refused.
[[nodiscard]] inline ko_test::owned_handle connect_to_generated(ko_test::test_server &server,
                                                                bool compressed = false) {
  if (!server.ok()) return nullptr;
  std::string error;
  return ko_test::connect_tcp(
      server.port(), {.user = generated_user, .password = generated_password},
      [compressed](korvo_handle *h) {
        // A known code: a refusal would be a fault of the library, not of this run.
        if (compressed && korvo_options(h, option_compress, nullptr) != 0) std::abort();
      },
      &error);
}
