// korvodump's run: the start-to-end sequence of main, the process-wide state of a run, and the
// error and exit conventions every other module of the dump tool uses (die, maybe_die,
// maybe_exit, DB_error, korvo_query_with_error_report, free_resources, the exit statuses).
// Option parsing is the options module's; the dump writers are modules of their own.
#pragma once

#include "libkorvo/korvo.h"

// Exit statuses of the process.
enum korvodump_exit_status : int {
  exit_usage_error = 1,
  exit_server_error = 2,
  exit_consistency_error = 3,
  exit_out_of_memory = 4,
  exit_write_error = 5,
  exit_table_not_found = 6,
};

extern korvo_handle korvo_connection;  // the one connection object
extern korvo_handle *korvo;            // the connected handle, or null
extern int first_error;                // first status passed to maybe_exit
extern bool seen_views;                // a view placeholder was written: run the view pass
extern bool server_supports_switching_charsets;

// Records status (the first one wins); unless --force, closes the connection, frees the run's
// resources and exits with status.
void maybe_exit(int status);
// "korvodump: <message>" on standard error, then maybe_exit(status). Messages are cut to 999
// characters.
void maybe_die(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// As maybe_die, but exits even under --force.
[[noreturn]] void die(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
// "Got error: <code>: <message> <when>" through maybe_die with status 2.
void DB_error(korvo_handle *handle, const char *when);
// Sends query (and, when result is given, stores its whole result there); on failure reports
// "Couldn't execute '<query>': <message> (<code>)" through maybe_die and returns 1.
int korvo_query_with_error_report(korvo_handle *handle, korvo_result **result, const char *query);
// "korvodump: <message>" on standard error, flushed; records nothing.
void print_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Releases what the run created; safe at any point after start-up began.
void free_resources();

// The whole program; main only calls this.
int korvodump_main(int argc, char **argv);
