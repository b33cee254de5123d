// Readable names for the cases of a parameterised test, made from the case's own description:
// runs of anything but letters and digits become one '_' (the only other character a test
// name may hold), so "4.1 token, right password" is listed as 4_1_token_right_password.
// The generators below are what INSTANTIATE_TEST_SUITE_P takes, so that ctest and gtest list
// each case by what it is instead of a dump of the parameter's bytes.
#pragma once

#include <gtest/gtest.h>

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

// Names a case by what its printer (the PrintTo beside the case type) writes: one description
// then serves gtest's failure messages and the test list alike.
struct printed_name {
  template <class Param>
  std::string operator()(const ::testing::TestParamInfo<Param> &info) const {
    return param_name(::testing::PrintToString(info.param));
  }
};

// Names the cases of a suite run once over a stored and once over a streamed result, whose
// parameter is true for streamed.
inline std::string stored_or_streamed(const ::testing::TestParamInfo<bool> &info) {
  return info.param ? "streamed" : "stored";
}

}  // namespace ko_test
