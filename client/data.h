// The rows of one table: the SELECT that reads them, the value rules (NULL, bare numbers, quoted
// strings, hexadecimal blobs), the packing of rows into extended INSERT statements bounded by
// --net_buffer_length, the LOCK/DISABLE KEYS/autocommit lines around them, and tab mode, where
// the server writes the rows itself with SELECT ... INTO OUTFILE.
//
// The structure comes from structure.h; which tables are dumped is the selection module's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "client/errors.h"
#include "client/session.h"
#include "client/settings.h"
#include "client/structure.h"

// Writes the rows of a table whose structure get_table_structure has just written, as its plan
// says (the database is already selected).
dump_status dump_table(const dump_session &session, const dump_settings &settings,
                       const char *table, const char *database, const table_plan &plan);

// Appends clause and value to query as a FIELDS/LINES option of SELECT ... INTO OUTFILE: a value
// starting with "0x" bare, anything else quoted with unescaped single quotes doubled. Nothing when
// value is null.
void add_load_option(std::string &query, const char *clause, const char *value);
