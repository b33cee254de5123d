// The stored functions, stored procedures and events of one database, written after its tables:
// each definition between the statements that save the connection's settings, set the object's
// own (character sets, SQL mode, database collation and, for events, the time zone) and restore
// them, inside DELIMITER lines, with the definer clause in its own versioned comment. In XML
// mode the definitions become routine and event elements.
//
// Triggers are the trigger module's; the shared wrapping helpers live there too.
#pragma once

#include "client/errors.h"
#include "client/session.h"
#include "client/settings.h"

// The failure that ended the writer (reported, status recorded), or done.
dump_status dump_routines_for_db(const dump_session &session, const dump_settings &settings,
                                 char *database);
dump_status dump_events_for_db(const dump_session &session, const dump_settings &settings,
                               char *database);
