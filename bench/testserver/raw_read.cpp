// One read of a query's whole result by the raw reader, for the end-to-end dump benchmarks: they
// time it next to korvodump on the very same server and table. With TIMES, the query is sent
// that many times over the one connection (the cost of one statement, login amortised).
// Usage: testserver_raw_read PORT USER PASSWORD QUERY [TIMES]   (prints the bytes of the replies)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/testserver/raw_reader.h"

int main(int argc, char **argv) {
  if (argc != 5 && argc != 6) {
    std::fputs("usage: testserver_raw_read PORT USER PASSWORD QUERY [TIMES]\n", stderr);
    return 1;
  }
  const long times = argc == 6 ? std::atol(argv[5]) : 1;
  bench_raw::raw_reader reader(std::atoi(argv[1]));
  if (!reader.login(argv[2], argv[3])) {
    std::fputs("testserver_raw_read: login failed\n", stderr);
    return 1;
  }
  std::uint64_t bytes = 0;
  for (long i = 0; i < times; ++i) {
    const std::uint64_t one = reader.select_all(argv[4]);
    if (one == 0) {
      std::fputs("testserver_raw_read: result not read\n", stderr);
      return 1;
    }
    bytes += one;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(bytes));
  return 0;
}
