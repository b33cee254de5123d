// korvodump's entry point: everything it does lives in the driver module; main only hands over.
#include "client/driver.h"

int main(int argc, char **argv) {
  return korvodump_main(argc, argv);
}
