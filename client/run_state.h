// The state of a run that is process-wide by necessity, gathered here so that no other module
// keeps any: the connection (the error routines close it from wherever a failure strikes, and
// the client library keeps its character set), the first recorded exit status (every failure
// anywhere decides the status and whether the footer's completion line is written), the output
// streams (exit() may still flush the dump after every object of the run is gone), and what the
// error routines need to end the run from anywhere (whether --force lets it go on, the purge
// still owed, the settings whose resources are released before exiting).
//
// Everything else a module needs is passed to it: the settings (settings.h) as a const
// reference, and what one writer builds for another as a return value.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

#include "client/settings.h"
#include "libkorvo/korvo.h"

extern korvo_handle korvo_connection;  // the one connection object
extern korvo_handle *korvo;            // the connected handle, or null
extern int first_error;                // first status passed to maybe_exit
extern FILE *md_result_file;           // standard output, or the --result-file stream
extern FILE *stderror_file;            // standard error reopened on --log-error, or null

// The buffer of the main stream, which must outlive every writer (prepare_output_stream).
inline constexpr std::size_t main_stream_buffer_size = std::size_t{1} << 20;
extern char main_stream_buffer[main_stream_buffer_size];

// --delete-master-logs: the log name read at the start, and whether the run still owes the
// purge or, after a failure, the note that it was skipped.
struct owed_purge {
  std::string log_name;
  bool pending = false;
};
extern owed_purge purge_owed;

// Set by the driver once the options are settled, for the error routines.
extern bool continue_after_errors;          // --force: a failure is recorded, the run goes on
extern dump_settings *settings_to_release;  // the run's settings, released before exiting

// Puts the state above back to its start values: each run starts from them, even a second run in
// the same process.
void reset_run_state();
