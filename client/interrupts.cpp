// The interrupt handler (see interrupts.h). Everything it writes is assembled from constant
// texts and the buffers of run_state.h filled before it can run; it calls only write, unlink,
// shutdown, nanosleep, pause and _exit.
#include "client/interrupts.h"

#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <ctime>

#include "client/errors.h"
#include "client/run_state.h"

namespace {

constexpr const char *signal_name(int signal_number) {
  switch (signal_number) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    case SIGQUIT:
      return "SIGQUIT";
    default:
      return "a signal";
  }
}

void put(const char *text) {
  std::size_t length = 0;
  while (text[length] != '\0') ++length;
  while (length > 0) {
    const ssize_t written = write(STDERR_FILENO, text, length);
    if (written <= 0) return;  // nothing more can be said
    text += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Removes the file of slot unless it is already in place; returns whether it removed one.
bool remove_slot_file(dump_file_slot &slot) {
  for (;;) {
    dump_file_state state = slot.state.load();
    if (state == dump_file_state::renaming || state == dump_file_state::removing) {
      // Its owner, on another thread (it holds the signals on its own), is putting a complete
      // file in place or removing an unfinished one: wait for the end.
      const timespec pause_time{0, 1000000};
      nanosleep(&pause_time, nullptr);
      continue;
    }
    if (state != dump_file_state::writing) return false;
    if (slot.state.compare_exchange_strong(state, dump_file_state::removing)) {
      unlink(slot.temp_path);
      return true;
    }
  }
}

void on_interrupt(int signal_number) {
  // A second signal, on this thread or another, waits for the first handler to end the process.
  if (interrupt_state.handler_running.exchange(true)) {
    for (;;) pause();
  }
  put(interrupt_state.program);
  put(": Got ");
  put(signal_name(signal_number));
  // The dump only counts as complete once its file is in place: what follows (the purge, the
  // disconnect) is what the signal cut short then.
  const bool complete = interrupt_state.dump_complete.load();
  put(complete ? " after the dump was complete; the run ended before its last steps"
               : ": the dump was interrupted and is incomplete");
  for (dump_file_slot &slot : dump_file_slots) {
    if (!remove_slot_file(slot)) continue;
    put("; ");
    put(slot.failure_note);
  }
  put(".\n");
  if (const int fd = interrupt_state.server_socket.load(); fd >= 0) shutdown(fd, SHUT_RDWR);
  _exit(128 + signal_number);
}

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal_number : interrupt_signals) sigaddset(&set, signal_number);
  return set;
}

}  // namespace

void install_interrupt_handlers() {
  const char *name = program();
  const std::size_t length = std::strlen(name);
  const std::size_t kept = length < interrupt_program_size ? length : interrupt_program_size - 1;
  std::memcpy(interrupt_state.program, name, kept);
  interrupt_state.program[kept] = '\0';
  struct sigaction action {};
  action.sa_handler = on_interrupt;
  // One handler at a time on a thread: the others of the four wait until it has ended the run.
  action.sa_mask = interrupt_set();
  for (int signal_number : interrupt_signals) sigaction(signal_number, &action, nullptr);
}

void remove_interrupt_handlers() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int signal_number : interrupt_signals) sigaction(signal_number, &action, nullptr);
}

void note_server_socket(int fd) {
  interrupt_state.server_socket.store(fd);
}

interrupts_held::interrupts_held() {
  const sigset_t set = interrupt_set();
  pthread_sigmask(SIG_BLOCK, &set, &previous_);
}

interrupts_held::~interrupts_held() {
  pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}
