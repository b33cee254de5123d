// Serving rate of korvo-testserver: a minimal raw reader connects over loopback TCP,
// authenticates, sends one SELECT of the generated benchmark table and counts the bytes of
// the reply without interpreting rows. The rate shows how much headroom the server leaves
// for measuring a client. It does not use the client library on purpose.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/generated_server.h"
#include "bench/testserver/raw_reader.h"

namespace {

constexpr std::uint64_t bench_rows = 2'000'000;

ko_test::test_server &server() {
  return generated_test_server(bench_rows, {"--no-compress"});
}

void BM_ServeGeneratedTable(benchmark::State &state) {
  if (!generated_server_ready(state, server())) return;
  std::uint64_t total = 0;
  for (auto _ : state) {
    bench_raw::raw_reader r(server().port());
    if (!r.login(generated_user, generated_password)) {
      state.SkipWithError("login failed");
      return;
    }
    std::uint64_t n = r.select_all(generated_select_all);
    if (n == 0) {
      state.SkipWithError("result not read");
      return;
    }
    total += n;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
  state.counters["rows"] = benchmark::Counter(static_cast<double>(bench_rows) * state.iterations(),
                                              benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ServeGeneratedTable)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
