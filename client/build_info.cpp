// The build's system and machine names (see build_info.h), given by the build configuration
// (client/CMakeLists.txt) so that the version line names the machine the program really runs on.
#include "client/build_info.h"

const char *build_system_name() {
  return KO_BUILD_SYSTEM;
}

const char *build_machine_name() {
  return KO_BUILD_MACHINE;
}
