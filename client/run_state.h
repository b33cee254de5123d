// The state of a run that is process-wide by necessity, gathered here so that no other module
// keeps any: the first recorded exit status (every failure
// anywhere decides the status and whether the footer's completion line is written), the output
// streams (exit() may still flush the dump after every object of the run is gone), and what the
// error routines need to end the run from anywhere (whether --force lets it go on, the purge
// still owed, the settings whose resources are released before exiting), and the unfinished
// files and the interrupt state a signal handler reads (it can be passed nothing).
//
// Everything else a module needs is passed to it: the settings (settings.h) as a const
// reference, and what one writer builds for another as a return value.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <thread>

struct dump_settings;  // only pointed to: the settings module sits above this one

extern int first_error;       // first status passed to maybe_exit
extern FILE *md_result_file;  // standard output, or the --result-file stream
extern FILE *stderror_file;   // standard error reopened on --log-error, or null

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
// Set once a failure that ends the run was returned (errors.h's dump_status): the destructors on
// its way up to the driver (the binary result switch) then send nothing more to the server.
extern bool run_ending;

// How die ends a run where out of memory or a failed write strikes (every other failure travels
// up to the driver as a dump_status): the driver, which owns the connection and everything the
// run created, sets it to its end-of-run routine (the owed purge noted as skipped, the connection
// closed, the unfinished files removed, the resources freed), which gets `run` back; die then
// exits. The error module sits below the driver and cannot call it by name. Only the thread that
// registered it (the run's) may end the run: exit() on another thread would tear the process
// down under the run's feet.
struct run_end_routine {
  void (*end)(void *run) = nullptr;
  void *run = nullptr;
  std::thread::id thread;  // the run's thread
};
extern run_end_routine end_of_run;

// The files of the dump that are written beside their final names until they are complete
// (safe_file.h). A failure anywhere removes them, and so does the interrupt handler
// (interrupts.h), on whichever thread a signal lands: so their names are kept here, in fixed
// buffers a signal handler may read without allocating or locking, and each slot's state is a
// lock-free atomic that decides who may rename or remove its file.
enum class dump_file_state : int {
  unused,    // no file
  writing,   // the temporary file exists: a failure or a signal removes it
  renaming,  // its owner is putting it in place: a signal handler waits for the end
  removing,  // a failure (a handler waits for the end) or a signal took it and removes it
};
inline constexpr std::size_t dump_file_path_size = 4096;
struct dump_file_slot {
  std::atomic<dump_file_state> state{dump_file_state::unused};
  FILE *stream = nullptr;                         // the owner's only: the handler never reads it
  char temp_path[dump_file_path_size]{};          // the file being written
  char final_path[dump_file_path_size]{};         // the name it takes once complete
  char failure_note[dump_file_path_size + 96]{};  // what a message says when the file is removed
};
static_assert(std::atomic<dump_file_state>::is_always_lock_free);
// The result file and one tab-mode file at a time; two spare.
inline constexpr std::size_t dump_file_slot_count = 4;
extern dump_file_slot dump_file_slots[dump_file_slot_count];

// What the interrupt handler reads besides the slots, set before it is installed or as atomics:
// the server socket it shuts down, whether the dump was already complete (its message differs),
// and whether a handler already runs on some thread (a second one waits for the first to end the
// process).
inline constexpr std::size_t interrupt_program_size = 64;
struct interrupt_record {
  std::atomic<int> server_socket{-1};
  std::atomic<bool> dump_complete{false};
  std::atomic<bool> handler_running{false};
  char program[interrupt_program_size]{};  // the program name of its message
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
extern interrupt_record interrupt_state;

// The compressing layer of the main stream under -Z (compressed_output.h), or null: the stream
// it hands out is md_result_file, and the end of a run, wherever it strikes, must find it to
// finish or release it.
struct compressed_stream;
extern compressed_stream *main_compression;

// Puts the state above back to its start values: each run starts from them, even a second run in
// the same process.
void reset_run_state();
