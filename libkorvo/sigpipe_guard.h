// The broken-pipe guard of connect and command calls: while one lives, a write to a socket whose
// peer went away returns an error instead of ending the process. Active only when the
// connection asked for it (cap_no_sigpipe); restores the previous disposition on destruction.
#pragma once

#include <csignal>
#include <cstdint>

class sigpipe_guard {
 public:
  explicit sigpipe_guard(bool active) : active_(active) {
    if (active_) previous_ = std::signal(SIGPIPE, SIG_IGN);
  }
  ~sigpipe_guard() {
    if (active_) std::signal(SIGPIPE, previous_);
  }
  sigpipe_guard(const sigpipe_guard &) = delete;
  sigpipe_guard &operator=(const sigpipe_guard &) = delete;

 private:
  bool active_;
  void (*previous_)(int) = SIG_DFL;
};
