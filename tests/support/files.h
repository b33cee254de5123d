// Whole files as strings, for tests that compare what a program wrote with what they expect or
// hand a program a file they made up. Bytes go through unchanged (binary mode both ways); a file
// that cannot be read reads as empty, which the comparison that follows then reports.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <string_view>

namespace ko_test {

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::string &path, std::string_view text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

}  // namespace ko_test
