// The per-table files of tab mode (--tab): each table's ".sql" file with its structure, triggers
// and view, beside the ".txt" file the server writes its rows into. Names are made safe for the
// file system here, so that every table maps to one file inside the --tab directory.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "client/errors.h"
#include "client/form.h"
#include "client/settings.h"

// The file-name form of a table name in tab mode: bytes that could leave the --tab directory or
// change the extension ("/", "\", ".", "@" itself, and NUL) become "@xxxx" with the four lower-case
// hexadecimal digits of the character, so every table maps to one file inside the directory.
std::string tab_file_name(std::string_view table);
// Builds "<--tab dir>/<file-name form of table><extension>" into file_name (ko_fn_reflen bytes),
// made absolute against the working directory when asked; false when it does not fit, and then
// no file may be touched for the table.
bool tab_file_path(const dump_settings &settings, const char *table, const char *extension,
                   bool absolute, char *file_name);
// "Input filename too long: ..." for such a table, status 1.
dump_status report_tab_name_too_long(const dump_settings &settings, const char *table,
                                     const char *extension);
// Appends clause and value to query as a FIELDS/LINES option of SELECT ... INTO OUTFILE: a value
// starting with "0x" bare, anything else quoted with unescaped single quotes doubled. Nothing when
// value is null.
void add_load_option(std::string &query, const char *clause, const char *value);
// Opens "<--tab dir>/<table>.sql" with the given open flags (O_WRONLY, or O_WRONLY | O_APPEND to
// add to what the file holds), written beside the previous file until close_sql_file puts it in
// place, into file. The failure (file set to null) is reported (by the file layer when the open
// fails, or as a symbolic link found at that name, which is never written through) with status 1.
dump_status open_sql_file_for_table(const dump_settings &settings, const char *table,
                                    int open_flags, FILE *&file);
// Completes a tab-mode ".sql" file: closed checked as close_output_checked does, then put in
// place of the previous one.
void close_sql_file(FILE *stream);
