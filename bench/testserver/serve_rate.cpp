// Serving rate of korvo-testserver: a minimal raw reader connects over loopback TCP,
// authenticates, sends one SELECT of the generated benchmark table and counts the bytes of
// the reply without interpreting rows. The rate shows how much headroom the server leaves
// for measuring a client. It does not use the client library on purpose.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/testserver_harness.h"

namespace {

constexpr std::uint64_t kRows = 2'000'000;

class RawReader {
 public:
  explicit RawReader(int port) : buf_(4 << 20) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = ::connect(fd_, reinterpret_cast<sockaddr *>(&sa), sizeof sa) == 0;
    int size = 8 << 20;
    (void)size;
  }
  ~RawReader() { ::close(fd_); }

  bool login(const std::string &user, const std::string &password) {
    std::string g;
    if (!ok_ || !read_packet(g)) return false;
    std::size_t v = g.find('\0', 1);
    std::string scramble = g.substr(v + 5, 8) + g.substr(v + 32, 12);
    unsigned char s1[20], s2[20], t[20];
    SHA1(reinterpret_cast<const unsigned char *>(password.data()), password.size(), s1);
    SHA1(s1, 20, s2);
    std::string m = scramble + std::string(reinterpret_cast<char *>(s2), 20);
    SHA1(reinterpret_cast<const unsigned char *>(m.data()), m.size(), t);
    std::string auth = {'\x05', '\xA2', 0, 0, 0, 0, 0, 1, 33};
    auth.append(23, '\0');
    auth += user;
    auth.push_back('\0');
    auth.push_back(20);
    for (int i = 0; i < 20; ++i) auth.push_back(static_cast<char>(t[i] ^ s1[i]));
    send_packet(1, auth);
    std::string reply;
    return read_packet(reply) && !reply.empty() && reply[0] == 0;
  }

  // Sends the query and reads the whole result; returns the bytes received.
  std::uint64_t select_all(const std::string &sql) {
    send_packet(0, "\x03" + sql);
    std::uint64_t bytes = 0;
    int eofs = 0;
    std::size_t need_header = 4, payload_left = 0;
    unsigned char header[4];
    std::size_t header_have = 0;
    bool first_byte_pending = false;
    std::size_t packet_len = 0;
    while (eofs < 2) {
      ssize_t n = ::recv(fd_, buf_.data(), buf_.size(), 0);
      if (n <= 0) return 0;
      bytes += static_cast<std::uint64_t>(n);
      const unsigned char *p = buf_.data(), *end = p + n;
      while (p < end && eofs < 2) {
        if (payload_left == 0 && !first_byte_pending) {
          std::size_t take =
              std::min<std::size_t>(need_header - header_have, static_cast<std::size_t>(end - p));
          std::memcpy(header + header_have, p, take);
          header_have += take;
          p += take;
          if (header_have < 4) break;
          header_have = 0;
          packet_len = header[0] | (header[1] << 8) | (header[2] << 16);
          payload_left = packet_len;
          first_byte_pending = packet_len > 0;
          continue;
        }
        if (first_byte_pending) {
          // A packet starting with 0xFE and shorter than 9 bytes ends descriptors or rows.
          if (*p == 0xFE && packet_len < 9) ++eofs;
          first_byte_pending = false;
        }
        std::size_t take = std::min<std::size_t>(payload_left, static_cast<std::size_t>(end - p));
        p += take;
        payload_left -= take;
      }
    }
    return bytes;
  }

 private:
  void send_packet(std::uint8_t seq, const std::string &payload) {
    std::string w = {static_cast<char>(payload.size() & 0xFF),
                     static_cast<char>((payload.size() >> 8) & 0xFF),
                     static_cast<char>((payload.size() >> 16) & 0xFF), static_cast<char>(seq)};
    w += payload;
    [[maybe_unused]] ssize_t n = ::send(fd_, w.data(), w.size(), MSG_NOSIGNAL);
  }
  bool read_exact(char *p, std::size_t n) {
    while (n) {
      ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<std::size_t>(r);
    }
    return true;
  }
  bool read_packet(std::string &out) {
    unsigned char h[4];
    if (!read_exact(reinterpret_cast<char *>(h), 4)) return false;
    out.resize(h[0] | (h[1] << 8) | (h[2] << 16));
    return read_exact(out.data(), out.size());
  }

  int fd_ = -1;
  bool ok_ = false;
  std::vector<unsigned char> buf_;
};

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
    RawReader r(server().port());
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
