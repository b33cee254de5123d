// The state of a run that is process-wide by necessity, gathered here so that no other module
// keeps any: the connection (the error routines close it from wherever a failure strikes, and
// the client library keeps its character set), the first recorded exit status (every failure
// anywhere decides the status and whether the footer's completion line is written), and the
// output streams (exit() may still flush the dump after every object of the run is gone).
#pragma once

#include <cstdio>

#include "client/settings.h"
#include "libkorvo/korvo.h"

// Transitional: the settings of the running dump, installed by the driver, while the modules are
// being changed to take them as a parameter.
// Outside a run (a test driving one writer) the start values.
inline dump_settings *installed_settings = nullptr;
inline const dump_settings &run_settings() {
  static const dump_settings start_values;
  return installed_settings != nullptr ? *installed_settings : start_values;
}

extern korvo_handle korvo_connection;  // the one connection object
extern korvo_handle *korvo;            // the connected handle, or null
extern int first_error;                // first status passed to maybe_exit
extern FILE *md_result_file;           // standard output, or the --result-file stream
extern FILE *stderror_file;            // standard error reopened on --log-error, or null
extern bool seen_views;                // a view placeholder was written: run the view pass
extern bool server_supports_switching_charsets;

// Puts the state above back to its start values: each run starts from them, even a second run in
// the same process.
void reset_run_state();
