// Reading a stream of row-sized packets through ko_net, plain and compressed, next to a raw
// reader that only counts the bytes of the same stream. A writer thread plays the server over a
// socket pair with a stream prepared in advance, so the figures show the reader's cost alone.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <thread>
#include <vector>

#include "libkorvo/net.h"
#include "libkorvo/vio.h"

namespace {

using bytes = std::vector<unsigned char>;
// Lower bound for the payload of the plain stream, 64 MiB. The compressed stream is made from the
// plain one, so the three benchmarks deliver the same packets and their rates can be compared.
constexpr std::size_t stream_payload_bytes = 64u << 20;

// Writes the low 24 bits with the lowest byte first: 4000, which is 0x0FA0, becomes A0 0F 00.
// Higher bits would be lost, so callers must pass values below 2^24.
void put3(bytes &b, std::size_t v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
  b.push_back(static_cast<unsigned char>(v >> 16));
}

// Rows of varying size (mostly small, some of a few kilobytes), framed with sequence numbers.
struct framed_stream {
  // What the writer sends, headers included.
  bytes wire;
  // Number of row packets, which read_through_net uses as its count of reads; compressed packets
  // are not counted here.
  std::size_t packets = 0;
  // Row bytes without headers and before compression, the basis of the reported rates.
  std::size_t payload = 0;
};

framed_stream make_plain(std::size_t total) {
  framed_stream s;
  unsigned seq = 0;
  std::size_t i = 0;
  while (s.payload < total) {
    // Every sixteenth packet has 4000 bytes and the others 80 to 379: i = 1 gives 117, i = 9 gives
    // 80 + 333 % 300 = 113. The last packet may take the payload past total.
    std::size_t n = (i % 16 == 0) ? 4000 : 80 + (i * 37) % 300;
    put3(s.wire, n);
    // The number is cut to one byte, so 255 is followed by 0.
    s.wire.push_back(static_cast<unsigned char>(seq++));
    for (std::size_t k = 0; k < n; ++k)
      s.wire.push_back(static_cast<unsigned char>('a' + (i + k) % 26));
    s.payload += n;
    ++s.packets;
    ++i;
  }
  return s;
}

// The same packets inside compressed packets of up to 16 KiB of uncompressed data each.
framed_stream make_compressed(const framed_stream &plain) {
  framed_stream s;
  s.packets = plain.packets;
  s.payload = plain.payload;
  unsigned seq = 0;
  constexpr std::size_t block = 16384;
  // Blocks are cut from the plain wire bytes without regard to packet boundaries, so a row packet
  // or its header may continue in the next compressed packet.
  for (std::size_t pos = 0; pos < plain.wire.size(); pos += block) {
    std::size_t n = std::min(block, plain.wire.size() - pos);
    bytes body(compressBound(n));
    // On entry length is the capacity of body, and compress replaces it with the size actually
    // written; only that many bytes are appended.
    uLongf length = body.size();
    compress(body.data(), &length, plain.wire.data() + pos, n);
    // The outer header takes 7 bytes: compressed length, a sequence number of its own, and
    // uncompressed length.
    put3(s.wire, length);
    s.wire.push_back(static_cast<unsigned char>(seq++));
    put3(s.wire, n);
    s.wire.insert(s.wire.end(), body.begin(), body.begin() + static_cast<long>(length));
  }
  return s;
}

const framed_stream &plain_stream() {
  static const framed_stream s = make_plain(stream_payload_bytes);
  return s;
}

const framed_stream &compressed_stream() {
  static const framed_stream s = make_compressed(plain_stream());
  return s;
}

std::thread start_writer(int fd, const bytes &wire) {
  // The thread holds a reference to wire, so the stream must outlive it; the callers pass static
  // streams and join the thread. A write may accept only part of the data, hence the loop.
  return std::thread([fd, &wire] {
    std::size_t done = 0;
    while (done < wire.size()) {
      ssize_t n = write(fd, wire.data() + done, wire.size() - done);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  });
}

void BM_raw_reader(benchmark::State &state) {
  const framed_stream &s = plain_stream();
  bytes buffer(65536);
  for (auto _ : state) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    std::thread writer = start_writer(fds[1], s.wire);
    std::size_t total = 0;
    // The byte count ends the loop, because the writer's end stays open until after the join and
    // no end of file would arrive.
    while (total < s.wire.size()) {
      ssize_t n = read(fds[0], buffer.data(), buffer.size());
      if (n <= 0) break;
      total += static_cast<std::size_t>(n);
    }
    writer.join();
    close(fds[0]);
    close(fds[1]);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.payload));
}

void read_through_net(benchmark::State &state, const framed_stream &s, bool compressed) {
  for (auto _ : state) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    vio *transport = vio_new(fds[0], transport_unix_socket, vio_flag_local | vio_flag_read_ahead);
    ko_net net{};
    if (ko_net_init(&net, transport) != 0) {
      state.SkipWithError("no memory for the packet buffer");
      vio_delete(transport);
      close(fds[1]);
      break;
    }
    net.use_compression = compressed;
    std::thread writer = start_writer(fds[1], s.wire);
    std::size_t total = 0;
    for (std::size_t i = 0; i < s.packets; ++i) {
      unsigned long n = ko_net_read(&net);
      if (n == packet_error) {
        state.SkipWithError("read failed");
        break;
      }
      total += n;
    }
    writer.join();
    net_end(&net);
    vio_delete(transport);
    close(fds[1]);
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.payload));
}

void BM_ko_net_read_plain(benchmark::State &state) {
  read_through_net(state, plain_stream(), false);
}
void BM_ko_net_read_compressed(benchmark::State &state) {
  read_through_net(state, compressed_stream(), true);
}

}  // namespace

// Wall-clock time is used because the reader also waits for another thread, which its own CPU time
// would not show.
BENCHMARK(BM_raw_reader)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ko_net_read_plain)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ko_net_read_compressed)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
