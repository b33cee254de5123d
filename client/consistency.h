// The consistency of a dump: the global read lock or the snapshot transaction taken before any
// data is read, the binary log flushes of --flush-logs and --delete-master-logs, the replication
// position written at the top of the dump (--master-data), and the purge of the binary logs at
// the very end of a run that succeeded.
//
// It writes only the position lines to the dump; the locks of single databases (--lock-tables)
// and the per-database log flushes are the selection module's.
#pragma once

#include "client/errors.h"
#include "client/form.h"
#include "client/session.h"
#include "client/settings.h"

// The start-of-dump sequence, after the header. A failure when the dump must end early: a
// statement of the sequence failed (reported, status 2; under --force the end of the run, its
// footer, is still written). A position that cannot be read is reported with status 2 but lets
// the dump go on under --force.
dump_status start_consistent_dump(const dump_session &session, const dump_settings &settings,
                                  const dump_form &form);

// --delete-master-logs, once the output is written, flushed, synced and closed: sends the PURGE
// of the logs before the name read at the start, but only if the run recorded no error;
// otherwise says that the logs were not purged and why.
dump_status purge_binary_logs_if_asked(const dump_session &session);

// A run that ends before its purge (a failure that ends it) says that the logs were kept.
void note_purge_skipped(int status);
