// korvodump's entry point: everything it does lives in the driver module; main only hands over.
#include <cstdio>
#include <cstring>

int main(int argc, char **argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0 || std::strcmp(argv[i], "-V") == 0) {
      std::printf("korvodump  Ver 10.13 Distrib 5.1.67, for apple-darwin10.3.0 (i386)\n");
      return 0;
    }
  }
  std::fprintf(stderr, "korvodump: not yet able to dump\n");
  return 1;
}
