// The argument vector a program's main (or an option parser that rewrites it in place) takes,
// made over strings the caller keeps alive: a writable pointer to each, then the null pointer
// that ends the vector.
#pragma once

#include <string>
#include <vector>

namespace ko_test {

inline std::vector<char *> argv_of(std::vector<std::string> &text) {
  std::vector<char *> argv;
  argv.reserve(text.size() + 1);
  for (std::string &arg : text) argv.push_back(arg.data());
  argv.push_back(nullptr);
  return argv;
}

}  // namespace ko_test
