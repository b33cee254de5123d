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
#include "tests/support/temp_dir.h"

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

using ko_test::temp_dir;
