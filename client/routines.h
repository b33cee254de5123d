// The stored functions, stored procedures and events of one database, written after its tables:
// each definition between the statements that save the connection's settings, set the object's
// own (character sets, SQL mode, database collation and, for events, the time zone) and restore
// them, inside DELIMITER lines, with the definer clause in its own versioned comment. In XML
// mode the definitions become routine and event elements.
//
// Triggers are the trigger module's; the shared wrapping helpers live there too.
#pragma once

#include "client/session.h"
#include "client/settings.h"

// 0, or 1 after a failure that ended the writer (reported, status recorded).
int dump_routines_for_db(const dump_session &session, const dump_settings &settings,
                         char *database);
int dump_events_for_db(const dump_session &session, const dump_settings &settings, char *database);
