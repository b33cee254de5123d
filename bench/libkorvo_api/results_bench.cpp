// Reading a large result through the client interface: streamed (korvo_use_result, rows decoded
// in place) and stored (korvo_store_result, every row copied into the result's arena), with the
// lengths of every row asked for, as the dump's table writer does.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "bench/korvo_connection.h"

namespace {

constexpr std::uint64_t generated_rows = 300000;

ko_test::test_server &server() {
  return generated_test_server(generated_rows);
}

void read_result(benchmark::State &state, bool streamed) {
  ko_test::owned_handle h = connect_to_generated(server());
  if (h == nullptr) {
    state.SkipWithError("no connection to the test server");
    return;
  }
  std::uint64_t rows = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    if (korvo_query(h.get(), generated_select_all) != 0) {
      state.SkipWithError(korvo_error(h.get()));
      return;
    }
    korvo_result *r = streamed ? korvo_use_result(h.get()) : korvo_store_result(h.get());
    if (r == nullptr) {
      state.SkipWithError(korvo_error(h.get()));
      return;
    }
    unsigned columns = korvo_num_fields(r);
    while (korvo_row row = korvo_fetch_row(r)) {
      const std::uint64_t *lengths = korvo_fetch_lengths(r);
      for (unsigned i = 0; i < columns; ++i) bytes += lengths[i];
      benchmark::DoNotOptimize(row);
      ++rows;
    }
    korvo_free_result(r);
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_streamed_result(benchmark::State &state) {
  read_result(state, true);
}
void BM_stored_result(benchmark::State &state) {
  read_result(state, false);
}

BENCHMARK(BM_streamed_result)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_stored_result)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
