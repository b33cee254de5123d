// Log-file groups and tablespaces of INFORMATION_SCHEMA.FILES as CREATE/ALTER LOGFILE GROUP and
// TABLESPACE statements, for all of them or only for those the dumped databases or tables use.
//
// It does not dump the tables that live in them.
#pragma once

#include "client/errors.h"
#include "client/form.h"
#include "client/session.h"
#include "client/settings.h"

// Writes the groups and tablespaces that match filter (a text appended to the queries, or null
// for all). The first failure (reported); under --force the rows that could be written are.
dump_status dump_tablespaces(const dump_session &session, const dump_settings &settings,
                             const dump_form &form, const char *filter);
// --all-tablespaces, and --all-databases.
dump_status dump_all_tablespaces(const dump_session &session, const dump_settings &settings,
                                 const dump_form &form);
// Those used by the given databases.
dump_status dump_tablespaces_for_databases(const dump_session &session,
                                           const dump_settings &settings, const dump_form &form,
                                           char **databases, int count);
// Those used by the given tables of one database.
dump_status dump_tablespaces_for_tables(const dump_session &session, const dump_settings &settings,
                                        const dump_form &form, const char *database, char **tables,
                                        int count);
