// Error reporting and exit statuses of korvodump, the conventions every module of the dump tool
// uses: the exit statuses, recording the first failure, the --force rule (a failure is recorded
// and the run goes on) and the message forms on standard error. The query step that reports its
// own failure is results.h's.
#pragma once

#include "libkorvo/korvo.h"

// Exit statuses of the process. Running out of memory, wherever it happens (a buffer of the dump
// tool, the client library's "ran out of memory" error, an allocation in any thread), is always
// exit_out_of_memory, and ends the run even under --force: there is nothing to go on with.
enum korvodump_exit_status : int {
  exit_usage_error = 1,
  exit_server_error = 2,
  exit_consistency_error = 3,
  exit_out_of_memory = 4,
  exit_write_error = 5,
  exit_table_not_found = 6,
};

// What a step of the dump that can fail gives back, up the calls to the run sequence: the one
// result convention of the writers (0 is done). A step that reports a failure records its status
// (first_error, the first one wins) and returns one of two failures:
//  - one that lets the run go on (--force): the caller goes on too, leaving out only what
//    depended on the step;
//  - one that ends the run (without --force, or a failure --force cannot pass): the caller
//    returns it at once, writing and sending nothing more, and the driver ends the run with it,
//    as though the process had ended where the failure struck.
// Out of memory and a failed write are not returned: die ends the run where they strike.
class [[nodiscard]] dump_status {
 public:
  constexpr dump_status() = default;
  // The step did its work.
  constexpr bool ok() const { return status_ == 0; }
  // The caller must return this status at once.
  constexpr bool ends_run() const { return ends_run_; }
  // 0, or the exit status of the reported failure.
  constexpr int exit_status() const { return status_; }
  // The failure only when it ends the run: for a step that, once its failure is reported and
  // recorded, counts as done and lets its caller go on under --force.
  constexpr dump_status ending_only() const { return ends_run_ ? *this : dump_status{}; }
  // Keeps the first failure of several steps that all ran; a run ending wins over one going on.
  constexpr void add(dump_status later) {
    if (ok() || (later.ends_run_ && !ends_run_)) *this = later;
  }
  // A failure already recorded (first_error): ending the run unless --force lets it go on, or
  // ending it whatever --force says. Only the error routines make them.
  static dump_status recorded(int status);
  static dump_status recorded_fatal(int status);

 private:
  constexpr dump_status(int status, bool ends_run) : status_(status), ends_run_(ends_run) {}
  int status_ = 0;
  bool ends_run_ = false;
};

// Records status (the first one wins) and returns the failure: one that ends the run unless
// --force.
dump_status maybe_exit(int status);
// As maybe_exit, but the failure ends the run even under --force.
dump_status fatal_failure(int status);
// "korvodump: <message>" on standard error, then maybe_exit(status). Messages are cut to 999
// characters.
dump_status maybe_die(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// Out of memory or a failed write, from the thread of the run only (the pipeline's threads report
// to it): the message, then the run ends here, even under --force.
[[noreturn]] void die(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The client library's failure is a server error unless the library ran out of memory, which
// ends the run whatever --force says.
bool library_out_of_memory(korvo_handle *handle);
// "Got error: <code>: <message> <when>" through maybe_die with status 2 (die with 4 when the
// library ran out of memory).
dump_status DB_error(korvo_handle *handle, const char *when);
// "korvodump: <message>" on standard error, flushed; records nothing.
void print_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The program name messages start with.
const char *program();
