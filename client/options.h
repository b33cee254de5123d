// korvodump's options: the option table, the per-option actions, the checks of option
// combinations and the usage, help and version texts.
//
// This module turns the command line and the option files into a settled dump_settings
// (start-up steps: option files, the ignore set, parsing, packet limits, end-of-run flags,
// consistency rules, the character set, the argument count, the password prompt, XML comments and
// the error log). It does not connect or write any dump text. It ends the process itself only for
// --help and --version (status 0) and an unknown --protocol word (status 1, from the word
// lookup); every other failure is handed back to the driver as an exit status.
//
// The settings are filled into a dump_settings (settings.h) that the caller owns; the option table
// is bound to the fields of that object, so nothing here keeps option state of its own.
#pragma once

#include <cstdio>

#include <cstddef>
#include <vector>

#include "client/settings.h"
#include "kosys/getopt.h"

// The option table bound to the fields of one dump_settings, ended by an empty record. Each
// record's app_data leads the per-option actions (get_one_option) back to this table, so an
// action changes the object being filled and nothing else. Neither copied nor moved: the records
// point at it.
class option_table {
 public:
  explicit option_table(dump_settings &settings);
  option_table(const option_table &) = delete;
  option_table &operator=(const option_table &) = delete;

  const option_desc *records() const { return records_.data(); }
  // Records without the end record.
  std::size_t size() const { return records_.size() - 1; }
  dump_settings &settings() const { return settings_; }

  // The status an action that must end the run asked for, 0 when none did.
  int pending_status() const { return pending_status_; }
  // Records status and returns true, which makes the parser stop.
  bool fail_with(int status) {
    pending_status_ = status;
    return true;
  }

 private:
  dump_settings &settings_;
  std::vector<option_desc> records_;
  int pending_status_ = 0;
};

// Runs the start-up option steps over the program's arguments: merges the option files in
// front, creates the ignore set, parses, hands the packet limits to the client library, sets the
// end-of-run flags, applies the consistency rules, picks the character set, checks the argument
// count, prompts for the password, settles XML comments and opens the error log. Returns 0 to go on
// with *argc/*argv holding only the positional arguments (the program name is dropped, so
// (*argv)[0] is the first database), or the exit status to end with (the caller frees the run's
// resources and exits).
int get_options(dump_settings &settings, int *argc, char ***argv);

// The parser's callback: the per-option actions, on the settings of the option_table that opt
// belongs to. Returns false; an action that must end the run (a bad --ignore-table or --compatible
// value, a --tab name that is too long) writes its message and returns true, and get_options then
// returns its status.
bool get_one_option(int optid, const option_desc *opt, char *argument);

// Opens the --result-file as md_result_file, once the run is connected and about to write: a
// regular file is written beside the previous one and replaces it only once the dump is complete
// (safe_file.h); 0, or status 1 after the file layer's message. Nothing without the option.
int open_result_file(const dump_settings &settings);

// Closes the --result-file a failed run left open (md_result_file is standard output again) and
// removes every unfinished dump file, saying that the previous ones were left unchanged.
void close_result_file();

// Releases what option processing allocated into settings: the password copy, the ignore set,
// the option-file vector and the copied option texts. Safe to call more than once and before
// get_options.
void free_options_resources(dump_settings &settings);

// The three usage lines, and those followed by the "--help" hint, on standard output.
void short_usage_sub();
void short_usage();
// The version line on standard output.
void print_version();
