// Reading a large result from the test server through ko_net, plain and compressed, next to a
// raw reader on the same kind of connection that only finds the packet boundaries. Both log in
// through the library; only the reading of the reply differs.
#include <benchmark/benchmark.h>
#include <sys/socket.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/generated_server.h"
#include "libkorvo/korvo.h"

namespace {

// Each iteration opens a new connection, sends the query and then drains the reply with one of two
// readers, both of which stop at the second EOF packet. The readers return payload bytes without
// packet headers, so their totals are comparable, and 0 stands for failure. Timing is paused
// around login, sending and closing, which leaves the reading of the reply as the measured part.
// The server is shared by the iterations.
constexpr const char *generated_rows = "300000";
constexpr const char *select_all = "SELECT /*!40001 SQL_NO_CACHE */ * FROM `bench`.`t_bench`";
constexpr unsigned char eof_marker = 254;

ko_test::TestServer &server() { return generated_test_server(generated_rows); }

// The compression option is set between init and connect, because it is settled at login. A true
// result means the query was sent and its reply is still to be read.
bool connect_and_send(korvo_handle *handle, bool compressed) {
  korvo_init(handle);
  if (compressed) korvo_options(handle, option_compress, nullptr);
  if (korvo_real_connect(handle, "127.0.0.1", "root", "secret", nullptr,
                         static_cast<unsigned>(server().port()), nullptr, 0) == nullptr)
    return false;
  return cli_advanced_command(handle, cmd_query, nullptr, 0,
                              reinterpret_cast<const unsigned char *>(select_all),
                              std::strlen(select_all), true, nullptr) == 0;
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
  // Reading the descriptor directly bypasses the library's decompression, so this reader needs an
  // uncompressed connection.
  int fd = handle->net_state.transport->fd;
  std::vector<unsigned char> buffer(4 << 20);
  std::uint64_t payload = 0;
  int eofs = 0;
  unsigned char header[4];
  // These values outlive a single recv, as a header or payload may be split between two: with 3
  // header bytes at the end of one buffer, the fourth is taken from the next.
  std::size_t header_have = 0, left = 0, length = 0;
  bool first_pending = false;
  while (eofs < 2) {
    ssize_t got = recv(fd, buffer.data(), buffer.size(), 0);
    if (got <= 0) return 0;
    const unsigned char *p = buffer.data();
    const unsigned char *end = p + got;
    while (p < end && eofs < 2) {
      if (left == 0 && !first_pending) {
        std::size_t take =
            std::min<std::size_t>(4 - header_have, static_cast<std::size_t>(end - p));
        std::memcpy(header + header_have, p, take);
        header_have += take;
        p += take;
        if (header_have < 4) break;
        header_have = 0;
        // The length is stored lowest byte first, so A0 0F 00 means 4000; the fourth header byte
        // is not used.
        length = header[0] | (header[1] << 8) | (static_cast<std::size_t>(header[2]) << 16);
        left = length;
        payload += length;
        // An empty packet has no first byte to examine, so the byte after it is treated as the
        // next header.
        first_pending = length > 0;
        continue;
      }
      if (first_pending) {
        if (*p == eof_marker && length < 9) ++eofs;
        first_pending = false;
      }
      // The rest of the payload is skipped without being looked at, up to the end of the packet or
      // of the buffer.
      std::size_t take = std::min<std::size_t>(left, static_cast<std::size_t>(end - p));
      p += take;
      left -= take;
    }
  }
  return payload;
}

void run(benchmark::State &state, bool compressed, bool raw) {
  if (!server().ok()) {
    state.SkipWithError(server().error().c_str());
    return;
  }
  std::uint64_t total = 0;
  for (auto _ : state) {
    state.PauseTiming();
    korvo_handle handle;
    bool ready = connect_and_send(&handle, compressed);
    state.ResumeTiming();
    std::uint64_t n = ready ? (raw ? read_raw(&handle) : read_through_net(&handle)) : 0;
    state.PauseTiming();
    korvo_close(&handle);
    // Timing resumes before the check, so the timer is running again when the iteration ends.
    state.ResumeTiming();
    if (n == 0) {
      state.SkipWithError("the result was not read");
      return;
    }
    total += n;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(total));
}

void BM_raw_reader(benchmark::State &state) {
  run(state, false, true);
}
void BM_ko_net_plain(benchmark::State &state) {
  run(state, false, false);
}
void BM_ko_net_compressed(benchmark::State &state) {
  run(state, true, false);
}

}  // namespace

// Real time includes the waits for the server, which CPU time of this process would leave out.
BENCHMARK(BM_raw_reader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ko_net_plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ko_net_compressed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
