// One read of a query's whole result by the raw reader, for the end-to-end dump benchmarks: they
// time it next to korvodump on the very same server and table.
// Usage: testserver_raw_read PORT USER PASSWORD QUERY   (prints the bytes of the reply)
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/testserver/raw_reader.h"

int main(int argc, char **argv) {
  if (argc != 5) {
    std::fputs("usage: testserver_raw_read PORT USER PASSWORD QUERY\n", stderr);
    return 1;
  }
  bench_raw::raw_reader reader(std::atoi(argv[1]));
  if (!reader.login(argv[2], argv[3])) {
    std::fputs("testserver_raw_read: login failed\n", stderr);
    return 1;
  }
  const std::uint64_t bytes = reader.select_all(argv[4]);
  if (bytes == 0) {
    std::fputs("testserver_raw_read: result not read\n", stderr);
    return 1;
  }
  std::printf("%llu\n", static_cast<unsigned long long>(bytes));
  return 0;
}
