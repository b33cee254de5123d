// The rows of one table: which tables get none, the SELECT that reads them, the check of the
// result, each column's value kind, the LOCK/DISABLE KEYS/autocommit lines around them and the
// errors while they stream in. The rows themselves are written by the output form (form.h) in
// one call per table: INSERT statements, XML row elements, or in tab mode a file the server
// writes itself.
//
// The structure comes from structure.h; which tables are dumped is the selection module's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "client/errors.h"
#include "client/form.h"
#include "client/session.h"
#include "client/settings.h"
#include "client/structure.h"

// Writes the rows of a table whose structure get_table_structure has just written, as its plan
// says (the database is already selected).
dump_status dump_table(const dump_session &session, const dump_settings &settings,
                       const dump_form &form, const char *table, const char *database,
                       const table_plan &plan);
