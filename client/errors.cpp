// The error and exit conventions (see errors.h). A failure closes the connection and frees the
// run's resources before it exits, so that even a run ended halfway leaks nothing and leaves no
// open statement on the server.
#include "client/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "client/run_state.h"
#include "kosys/errors.h"
#include "libkorvo/errmsg.h"

namespace {

constexpr std::size_t message_size = 1000;

void report(const char *format, va_list arguments) {
  char message[message_size];
  std::vsnprintf(message, sizeof(message), format, arguments);
  std::fprintf(stderr, "%s: %s\n", program(), message);
  std::fflush(stderr);
}

}  // namespace

const char *program() {
  return ko_progname != nullptr ? ko_progname : "korvodump";
}

dump_status dump_status::recorded(int status) {
  if (!continue_after_errors) run_ending = true;
  return {status, !continue_after_errors};
}

dump_status dump_status::recorded_fatal(int status) {
  run_ending = true;
  return {status, true};
}

dump_status maybe_exit(int status) {
  if (first_error == 0) first_error = status;
  return dump_status::recorded(status);
}

dump_status fatal_failure(int status) {
  if (first_error == 0) first_error = status;
  return dump_status::recorded_fatal(status);
}

void print_message(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  report(format, arguments);
  va_end(arguments);
}

dump_status maybe_die(int status, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  report(format, arguments);
  va_end(arguments);
  return maybe_exit(status);
}

void die(int status, const char *format, ...) {
  // A thread of the row pipeline reports to the run's thread instead: exit() here would run the
  // process's clean-up under the feet of the run.
  if (end_of_run.end != nullptr && std::this_thread::get_id() != end_of_run.thread) std::abort();
  va_list arguments;
  va_start(arguments, format);
  report(format, arguments);
  va_end(arguments);
  if (first_error == 0) first_error = status;
  // The driver's end of a run: also removes the unfinished dump files, saying so.
  if (end_of_run.end != nullptr) end_of_run.end(end_of_run.run);
  std::exit(status);
}

bool library_out_of_memory(korvo_handle *handle) {
  return korvo_errno(handle) == client_err_out_of_memory;
}

dump_status DB_error(korvo_handle *handle, const char *when) {
  if (library_out_of_memory(handle))
    die(exit_out_of_memory, "Got error: %u: %s %s", korvo_errno(handle), korvo_error(handle), when);
  return maybe_die(exit_server_error, "Got error: %u: %s %s", korvo_errno(handle),
                   korvo_error(handle), when);
}
