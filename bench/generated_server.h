// The test server the client benchmarks read from: one per benchmark process, started on first
// use with the generated table bench.t_bench of the given number of rows, and left running until
// the process ends (the harness stops it then).
#pragma once

#include "tests/support/testserver_harness.h"

inline ko_test::TestServer &generated_test_server(const char *rows) {
  static auto *server = [rows] {
    ko_test::TestServerOptions o;
    o.with_socket = false;
    o.args = {"--generate", rows};
    return new ko_test::TestServer(o);
  }();
  return *server;
}
