// Reading a large result through a prepared statement: binary rows of the test server's generated
// table fetched streamed or stored, into buffers of the columns' own types (direct fetches) or all
// as text (the conversion path). The server re-encodes its text rows as binary rows for every
// execute, so compare the variants with each other rather than with the text-result benchmark.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/korvo_connection.h"
#include "libkorvo/korvo_stmt.h"

namespace {

constexpr std::uint64_t generated_rows = 100000;
constexpr const char *select_all = "SELECT * FROM bench.t_bench";

ko_test::test_server &server() {
  return generated_test_server(generated_rows);
}

void BM_stmt_rows(benchmark::State &state, bool stored, bool as_text) {
  ko_test::owned_handle h = connect_to_generated(server());
  if (h == nullptr) {
    state.SkipWithError("no connection to the test server");
    return;
  }
  ko_test::owned_stmt s(korvo_stmt_init(h.get()));
  if (korvo_stmt_prepare(s.get(), select_all, std::strlen(select_all)) != 0) {
    state.SkipWithError(korvo_stmt_error(s.get()));
    return;
  }
  const unsigned columns = korvo_stmt_field_count(s.get());
  std::vector<bind_slot> binds(columns);
  std::vector<std::array<unsigned char, 256>> buffers(columns);
  for (unsigned i = 0; i < columns; ++i) {
    binds[i] = bind_slot{};
    binds[i].buffer = buffers[i].data();
    binds[i].buffer_length = buffers[i].size();
    binds[i].buffer_type = as_text ? type_var_string : s->result_columns[i].col_type;
  }
  if (korvo_stmt_bind_result(s.get(), binds.data()) != 0) {
    state.SkipWithError(korvo_stmt_error(s.get()));
    return;
  }
  std::uint64_t rows = 0;
  for (auto _ : state) {
    if (korvo_stmt_execute(s.get()) != 0 || (stored && korvo_stmt_store_result(s.get()) != 0)) {
      state.SkipWithError(korvo_stmt_error(s.get()));
      return;
    }
    int rc = 0;
    while ((rc = korvo_stmt_fetch(s.get())) == 0 || rc == stmt_data_truncated) ++rows;
    benchmark::DoNotOptimize(buffers.data());
  }
  state.counters["rows/s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_stmt_rows, streamed_direct, false, false)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_stmt_rows, streamed_as_text, false, true)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_stmt_rows, stored_direct, true, false)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
