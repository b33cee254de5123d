// Definitions of the run's process-wide state (see run_state.h), with their start values.
#include "client/run_state.h"

korvo_handle korvo_connection;
korvo_handle *korvo = nullptr;
int first_error = 0;
FILE *md_result_file = stdout;
FILE *stderror_file = nullptr;
bool seen_views = false;
bool server_supports_switching_charsets = true;

void reset_run_state() {
  korvo = nullptr;
  first_error = 0;
  md_result_file = stdout;
  stderror_file = nullptr;
  seen_views = false;
  server_supports_switching_charsets = true;
}
