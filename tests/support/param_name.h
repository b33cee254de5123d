// Readable names for the cases of a parameterised test, made from the case's own description:
// runs of anything but letters and digits become one '_' (the only other character a test
// name may hold), so "4.1 token, right password" is listed as 4_1_token_right_password.
#pragma once

#include <string>
#include <string_view>

namespace ko_test {

inline std::string param_name(std::string_view text) {
  std::string name;
  for (const char c : text) {
    const bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (word) {
      name += c;
    } else if (!name.empty() && name.back() != '_') {
      name += '_';
    }
  }
  while (!name.empty() && name.back() == '_') name.pop_back();
  return name;
}

}  // namespace ko_test
