// The end of a run cut short by SIGINT, SIGTERM, SIGHUP or SIGQUIT: one message saying that the
// dump was interrupted and is incomplete, the unfinished dump files removed (safe_file.h), the
// server connection shut down, and the status 128 + the signal number, as shells report a
// process a signal ended. The handler may run on any thread of the row pipeline; it only makes
// async-signal-safe calls and reads what run_state.h keeps in fixed buffers and atomics.
#pragma once

#include <signal.h>

#include <array>

inline constexpr std::array<int, 4> interrupt_signals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Installs the handler for the four signals; the program name of its message is taken now.
void install_interrupt_handlers();
// Gives the four signals their default action again.
void remove_interrupt_handlers();
// The socket of the server connection the handler shuts down, or -1 once it is closed.
void note_server_socket(int fd);

// Holds the four signals on the calling thread while it exists: for the steps a handler on the
// same thread must not cut in two (registering a new file, putting a complete one in place).
class interrupts_held {
 public:
  interrupts_held();
  ~interrupts_held();
  interrupts_held(const interrupts_held &) = delete;
  interrupts_held &operator=(const interrupts_held &) = delete;

 private:
  sigset_t previous_;
};
