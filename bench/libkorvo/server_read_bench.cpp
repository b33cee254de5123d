// Reading a large result from the test server through ko_net, plain and compressed, next to a
// raw reader on the same kind of connection that only finds the packet boundaries. Both log in
// through the library; only the reading of the reply differs.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "bench/korvo_connection.h"
#include "bench/raw_result_scan.h"

namespace {

constexpr std::uint64_t generated_rows = 300000;
constexpr unsigned char eof_marker = 254;

ko_test::test_server &server() {
  return generated_test_server(generated_rows);
}

// Null when the connection or the query fails.
ko_test::owned_handle connect_and_send(bool compressed) {
  ko_test::owned_handle handle = connect_to_generated(server(), compressed);
  if (handle == nullptr ||
      cli_advanced_command(handle.get(), cmd_query, nullptr, 0,
                           reinterpret_cast<const unsigned char *>(generated_select_all),
                           std::strlen(generated_select_all), true, nullptr) != 0)
    return nullptr;
  return handle;
}

// Payload bytes up to and including the EOF packet after the rows.
std::uint64_t read_through_net(korvo_handle *handle) {
  std::uint64_t total = 0;
  // The first EOF packet closes the column descriptors and the second closes the rows.
  int eofs = 0;
  while (eofs < 2) {
    unsigned long n = ko_net_read(&handle->net_state);
    if (n == packet_error) return 0;
    total += n;
    // The length test is needed because a row can also begin with 254, as the prefix of an 8-byte
    // length, and is then at least 9 bytes long.
    if (n < 9 && handle->net_state.packet_data[0] == eof_marker) ++eofs;
  }
  return total;
}

// The same bytes read straight from the socket, finding packet boundaries only.
std::uint64_t read_raw(korvo_handle *handle) {
  std::vector<unsigned char> buffer(4 << 20);
  return bench_raw::read_raw_result(handle->net_state.transport->fd, buffer).payload;
}

void BM_read_rows(benchmark::State &state, bool compressed, bool raw) {
  if (!generated_server_ready(state, server())) return;
  std::uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ko_test::owned_handle handle = connect_and_send(compressed);
    state.ResumeTiming();
    std::uint64_t n = handle ? (raw ? read_raw(handle.get()) : read_through_net(handle.get())) : 0;
    state.PauseTiming();
    handle.reset();
    state.ResumeTiming();
    if (n == 0) {
      state.SkipWithError("the result was not read");
      return;
    }
    total += n;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

}  // namespace

BENCHMARK_CAPTURE(BM_read_rows, raw_reader, false, true)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_read_rows, ko_net_plain, false, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_read_rows, ko_net_compressed, true, false)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
