// The one temporary directory of the tests: a fresh directory under $TMPDIR (or /tmp) made with
// mkdtemp, removed with everything in it when the object goes. When it cannot be made, the
// current test fails, ok() is false, error() says why and path() is empty: it never stands in for
// the temporary directory itself, whose removal would take other people's files with it. Only the
// directory it made is ever removed.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace ko_test {

class temp_dir {
 public:
  explicit temp_dir(std::string_view prefix = "ko_test") {
    const char *base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/" +
                          std::string(prefix) + "_XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
      error_ = "mkdtemp " + pattern + ": " + std::strerror(errno);
      ADD_FAILURE() << error_;
      return;
    }
    path_ = pattern;
  }
  ~temp_dir() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;

  [[nodiscard]] bool ok() const { return !path_.empty(); }
  const std::string &error() const { return error_; }
  const std::string &path() const { return path_; }
  // The path of name inside the directory; empty when there is no directory.
  [[nodiscard]] std::string file(std::string_view name) const {
    return path_.empty() ? std::string() : path_ + "/" + std::string(name);
  }
  // Writes content to name inside the directory and returns its path (empty on failure).
  [[nodiscard]] std::string write(std::string_view name, std::string_view content) const {
    const std::string full = file(name);
    if (full.empty()) return full;
    std::ofstream out(full, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return out ? full : std::string();
  }

 private:
  std::string path_;
  std::string error_;
};

}  // namespace ko_test
