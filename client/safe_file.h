// The files of a dump that replace what a previous run left: the result file and the ".sql" files
// of tab mode. A regular file (or a name that does not exist yet) is written into a new
// temporary file beside it and takes the final name only once complete, so that a run that fails
// or is interrupted leaves the previous backup exactly as it was. Anything else (a FIFO, a
// terminal, /dev/null, standard output) is written directly, as there is nothing to keep.
#pragma once

#include <cstdio>

// What an existing symbolic link at the final name gets.
enum class link_rule {
  follow,  // the result file: the link stays and its target is replaced
  refuse,  // a tab-mode file: a link placed in the directory must not lead the dump outside it
};

// Opens the file the dump writes to under the name path. With keep_text the new file starts with
// what the existing file holds (the trigger text added to a table's file). Null on failure, which
// is reported; the caller decides the status.
FILE *open_dump_file(const char *path, bool keep_text, link_rule links);
// Whether stream is a dump file written beside its final name.
bool is_replacing_file(const FILE *stream);
// The last step of a dump file: flush, sync and close it checked, then put it in place of its
// final name and sync the directory. A stream written directly is only closed checked
// (close_output_checked). Any failure ends the run with status 5, and the previous file stays.
void complete_dump_file(FILE *stream);
// Closes and removes every dump file not complete yet, with one message for each: the end of a
// failed run.
void discard_dump_files();
