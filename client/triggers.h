// The triggers of one table: the listing and each trigger's SHOW CREATE read in binary results,
// checked and handed to the output form, which writes them (the SQL form wraps each in the
// statements of form_sql_objects.h). Also fetch_db_collation, which the stored-object writers
// share.
//
// Routines and events are written by their own module.
#pragma once

#include <cstddef>
#include "client/errors.h"
#include "client/form.h"
#include "client/quoting.h"
#include "client/session.h"
#include "client/settings.h"
#include "libkorvo/korvo.h"

inline constexpr std::size_t collation_name_size = 32;

// The failure when the triggers could not be dumped (reported).
dump_status dump_triggers_for_table(const dump_session &session, const dump_settings &settings,
                                    const dump_form &form, char *table, char *database);

// "use <db>" and "select @@collation_database": the name in buffer, or the failure (reported).
dump_status fetch_db_collation(const dump_session &session, const char *database, char *buffer,
                               std::size_t size, const name_quoting &how);
