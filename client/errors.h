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

// Records status (the first one wins); unless --force, closes the connection, frees the run's
// resources and exits with status.
void maybe_exit(int status);
// "korvodump: <message>" on standard error, then maybe_exit(status). Messages are cut to 999
// characters.
void maybe_die(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// As maybe_die, but exits even under --force.
[[noreturn]] void die(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// The client library's failure is a server error unless the library ran out of memory, which
// ends the run whatever --force says.
bool library_out_of_memory(korvo_handle *handle);
// "Got error: <code>: <message> <when>" through maybe_die with status 2 (4 when the library ran
// out of memory).
void DB_error(korvo_handle *handle, const char *when);
// "korvodump: <message>" on standard error, flushed; records nothing.
void print_message(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The program name messages start with.
const char *program();
