// The stored functions, stored procedures and events of one database, written after its tables:
// each definition between the statements that save the connection's settings, set the object's
// own (character sets, SQL mode, database collation and, for events, the time zone) and restore
// them, inside DELIMITER lines, with the definer clause in its own versioned comment (the SQL
// form's text; the XML form makes them routine and event elements).
//
// Triggers are the trigger module's; the shared wrapping helpers live there too.
#pragma once

#include "client/errors.h"
#include "client/form.h"
#include "client/session.h"
#include "client/settings.h"

// A kind of routine and the names its SHOW statements and its definition go by.
struct routine_kind {
  const char *sql;          // FUNCTION or PROCEDURE
  const char *word;         // for messages
  const char *keyword;      // what follows the definer clause
  const char *body_column;  // the definition column of SHOW CREATE
};

// The failure that ended the writer (reported, status recorded), or done.
dump_status dump_routines_for_db(const dump_session &session, const dump_settings &settings,
                                 const dump_form &form, char *database);
dump_status dump_events_for_db(const dump_session &session, const dump_settings &settings,
                               const dump_form &form, char *database);
