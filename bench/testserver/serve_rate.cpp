// Serving rate of korvo-testserver: a minimal raw reader connects over loopback TCP,
// authenticates, sends one SELECT of the generated benchmark table and counts the bytes of
// the reply without interpreting rows. The rate shows how much headroom the server leaves
// for measuring a client. It does not use the client library on purpose.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "bench/testserver/raw_reader.h"
#include "tests/support/testserver_harness.h"

namespace {

constexpr std::uint64_t kRows = 2'000'000;

ko_test::TestServerOptions bench_options() {
  ko_test::TestServerOptions o;
  o.with_socket = false;
  o.args = {"--generate", std::to_string(kRows), "--no-compress"};
  return o;
}

// Started once; stopped, and its directory removed, when the program ends.
ko_test::TestServer &server() {
  static ko_test::TestServer s(bench_options());
  return s;
}

void BM_ServeGeneratedTable(benchmark::State &state) {
  if (!server().ok()) {
    state.SkipWithError(server().error().c_str());
    return;
  }
  std::uint64_t total = 0;
  for (auto _ : state) {
    bench_raw::RawReader r(server().port());
    if (!r.login("root", "secret")) {
      state.SkipWithError("login failed");
      return;
    }
    std::uint64_t n = r.select_all("SELECT /*!40001 SQL_NO_CACHE */ * FROM `bench`.`t_bench`");
    if (n == 0) {
      state.SkipWithError("result not read");
      return;
    }
    total += n;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  state.counters["rows"] = benchmark::Counter(static_cast<double>(kRows) * state.iterations(),
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServeGeneratedTable)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
