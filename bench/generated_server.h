// The test server the benchmarks read from: one per benchmark process, started on first use with
// the generated table bench.t_bench of the given number of rows; stopped, and its directory
// removed, when the program ends. Every benchmark logs in as root/secret over TCP.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/testserver_harness.h"

inline constexpr const char *generated_select_all =
    "SELECT /*!40001 SQL_NO_CACHE */ * FROM `bench`.`t_bench`";
inline constexpr const char *generated_user = "root";
inline constexpr const char *generated_password = "secret";

// The first call's arguments start the server; later calls get the same one.
inline ko_test::test_server &generated_test_server(std::uint64_t rows,
                                                   std::vector<std::string> extra_args = {}) {
  static ko_test::test_server server([&] {
    ko_test::test_server_options o;
    o.with_socket = false;
    o.args = {"--generate", std::to_string(rows)};
    o.args.insert(o.args.end(), extra_args.begin(), extra_args.end());
    return o;
  }());
  return server;
}

// False, with the benchmark skipped and the harness's reason shown, when the server is not up.
[[nodiscard]] inline bool generated_server_ready(benchmark::State &state,
                                                 ko_test::test_server &server) {
  if (server.ok()) return true;
  state.SkipWithError(server.error().c_str());
  return false;
}
