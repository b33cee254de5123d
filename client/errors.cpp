// The error and exit conventions (see errors.h). A failure closes the connection and frees the
// run's resources before it exits, so that even a run ended halfway leaks nothing and leaves no
// open statement on the server.
#include "client/errors.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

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

namespace {

// Records the status; ends the run unless keep_going.
void end_run_unless(bool keep_going, int status) {
  if (first_error == 0) first_error = status;
  if (keep_going) return;
  // The driver's end of a run: also removes the unfinished dump files, saying so.
  if (end_of_run.end != nullptr) end_of_run.end(end_of_run.run);
  std::exit(status);
}

}  // namespace

void maybe_exit(int status) {
  end_run_unless(continue_after_errors, status);
}

void print_message(const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  report(format, arguments);
  va_end(arguments);
}

void maybe_die(int status, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  report(format, arguments);
  va_end(arguments);
  maybe_exit(status);
}

void die(int status, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  report(format, arguments);
  va_end(arguments);
  end_run_unless(false, status);
  std::exit(status);  // not reached
}

bool library_out_of_memory(korvo_handle *handle) {
  return korvo_errno(handle) == client_err_out_of_memory;
}

void DB_error(korvo_handle *handle, const char *when) {
  if (library_out_of_memory(handle))
    die(exit_out_of_memory, "Got error: %u: %s %s", korvo_errno(handle), korvo_error(handle), when);
  maybe_die(exit_server_error, "Got error: %u: %s %s", korvo_errno(handle), korvo_error(handle),
            when);
}
