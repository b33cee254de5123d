// Definitions of the run's process-wide state (see run_state.h), with their start values.
#include "client/run_state.h"

// Defines the run's shared state and puts its start values back, so that a second run in one
// process does not inherit the first one's exit status, streams or file slots.
int first_error = 0;
FILE *md_result_file = stdout;
FILE *stderror_file = nullptr;
char main_stream_buffer[main_stream_buffer_size];
owed_purge purge_owed;
bool continue_after_errors = false;
dump_settings *settings_to_release = nullptr;
bool run_ending = false;
run_end_routine end_of_run;
dump_file_slot dump_file_slots[dump_file_slot_count];
interrupt_record interrupt_state;
compressed_stream *main_compression = nullptr;

void reset_run_state() {
  first_error = 0;
  md_result_file = stdout;
  stderror_file = nullptr;
  purge_owed = owed_purge{};
  continue_after_errors = false;
  settings_to_release = nullptr;
  run_ending = false;
  end_of_run = run_end_routine{};
  // The atomic state rules out assigning a whole slot. Old path text may stay, since
  // open_dump_file refills the buffers before a slot becomes writing.
  for (dump_file_slot &slot : dump_file_slots) {
    slot.state.store(dump_file_state::unused);
    // Only forgets the stream, without closing it or removing its file.
    slot.stream = nullptr;
  }
  interrupt_state.server_socket.store(-1);
  interrupt_state.dump_complete.store(false);
  interrupt_state.handler_running.store(false);
}
