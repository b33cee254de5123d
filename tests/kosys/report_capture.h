// Test helpers: a handler that records every numbered report instead of printing it, a guard
// that switches allocation-failure injection off again, and a fresh temporary directory.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kosys/errors.h"
#include "kosys/memory.h"

struct captured_report {
  unsigned number;
  std::string text;
  msg_flags flags;
};

inline std::vector<captured_report> &captured_reports() {
  static std::vector<captured_report> reports;
  return reports;
}

// Installs the recording handler for the lifetime of the object.
class report_capture {
 public:
  report_capture() : saved_(error_handler_hook), saved_fatal_(fatal_error_handler_hook) {
    captured_reports().clear();
    error_handler_hook = record;
    fatal_error_handler_hook = record;
  }
  ~report_capture() {
    error_handler_hook = saved_;
    fatal_error_handler_hook = saved_fatal_;
    ko_fail_system_alloc(0, 0);
  }
  report_capture(const report_capture &) = delete;
  report_capture &operator=(const report_capture &) = delete;

  const std::vector<captured_report> &reports() const { return captured_reports(); }
  std::size_t count() const { return captured_reports().size(); }
  const captured_report &last() const { return captured_reports().back(); }

 private:
  static void record(unsigned number, const char *text, msg_flags flags) {
    captured_reports().push_back({number, text, flags});
  }
  error_handler saved_;
  error_handler saved_fatal_;
};

// A fresh directory under the system's temporary directory, removed with everything in it.
class temp_dir {
 public:
  temp_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kosys_test_XXXXXX").string();
    path_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~temp_dir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  temp_dir(const temp_dir &) = delete;
  temp_dir &operator=(const temp_dir &) = delete;
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};
