// The build's system and machine in texts compared with reviewed files: the version line and
// the dump header name them, so a file reviewed on one machine must not fail on another. The
// texts keep a fixed placeholder in their place.
#pragma once

#include <string>

#include "client/build_info.h"

namespace ko_test {

// What the version line and the dump header name in place of the build's system and machine.
inline constexpr const char *platform_placeholder = "for <system> (<machine>)";

// text with the first "for <system> (<machine>)" of this build replaced by the placeholder.
inline std::string without_build_platform(std::string text) {
  const std::string platform =
      std::string("for ") + build_system_name() + " (" + build_machine_name() + ")";
  if (const std::size_t at = text.find(platform); at != std::string::npos)
    text.replace(at, platform.size(), platform_placeholder);
  return text;
}

}  // namespace ko_test
