// The start-of-dump sequence and the purge (see consistency.h). The statements go to the server
// in this order, each only when the options ask for it:
//   FLUSH [/*!40101 LOCAL */] TABLES, FLUSH TABLES WITH READ LOCK,
//   SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ,
//   START TRANSACTION /*!40100 WITH CONSISTENT SNAPSHOT */,
//   log flush + SHOW MASTER STATUS (the name to purge), log flush, SHOW MASTER STATUS (the
//   position), UNLOCK TABLES
// and PURGE BINARY LOGS TO '<name>' after the output is closed. The read lock is taken before
// the snapshot starts and the position is read while it is held, so that the rows of the
// snapshot and the position describe the same moment.
#include "client/consistency.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "client/comments.h"
#include "client/errors.h"
#include "client/output.h"
#include "client/quoting.h"
#include "client/results.h"
#include "client/run_state.h"
#include "kosys/errors.h"
#include "libkorvo/korvo.h"

namespace {

constexpr unsigned refresh_log = 2;
constexpr unsigned long version_40099 = 40099;
// The name is kept in a file-name buffer of 512 bytes; a longer one is refused, never cut.
constexpr std::size_t log_name_limit = 511;

bool all_digits(const char *text) {
  if (text == nullptr || *text == '\0') return false;
  for (const char *p = text; *p != '\0'; ++p)
    if (*p < '0' || *p > '9') return false;
  return true;
}

// Every step of the sequence returns its failure: one that stops the sequence (a statement the
// server refused), or, for a piece the dump can do without under --force, only a failure that
// ends the run.

dump_status send(const dump_session &session, const char *query) {
  return korvo_query_with_error_report(session.connection, nullptr, query);
}

dump_status flush_binary_logs(const dump_session &session) {
  if (korvo_refresh(session.connection, refresh_log) == 0) return {};
  return DB_error(session.connection, "when doing refresh");
}

// Binary logging is off (no row, or NULL where the log is named): the piece asked for cannot be
// had. Status 2 always; under --force the dump goes on without it.
dump_status report_binlog_inactive(bool &binlog_inactive) {
  binlog_inactive = true;
  ko_printf_error(0, "Error: Binlogging on server not active", 0);
  return maybe_exit(exit_server_error);
}

// Sends SHOW MASTER STATUS and moves to its row when its first `columns` columns are there and
// not NULL; has_row says whether it did. A failed query is reported by the query path and stops
// the sequence; a reply without such a row is reported (status 2) and leaves the dump going
// under --force. binlog_inactive is set when SHOW MASTER STATUS found no binary log: the position
// is then not asked for a second time.
dump_status master_status(const dump_session &session, checked_result &status, unsigned columns,
                          bool &binlog_inactive, bool &has_row) {
  has_row = false;
  if (dump_status read =
          korvo_query_with_error_report(session.connection, status.out(), "SHOW MASTER STATUS");
      !read.ok())
    return read;
  if (dump_status checked = status.expect_columns(columns, "SHOW MASTER STATUS"); !checked.ok())
    return checked.ending_only();
  bool usable = status.next();
  for (unsigned i = 0; usable && i < columns; ++i) usable = !status.is_null(i);
  if (!usable) return report_binlog_inactive(binlog_inactive).ending_only();
  has_row = true;
  return {};
}

dump_status lock_all_tables(const dump_session &session, const dump_settings &settings) {
  if (dump_status flushed = send(
          session, settings.master_data != 0 ? "FLUSH /*!40101 LOCAL */ TABLES" : "FLUSH TABLES");
      !flushed.ok())
    return flushed;
  return send(session, "FLUSH TABLES WITH READ LOCK");
}

dump_status start_snapshot(const dump_session &session, const dump_settings &settings) {
  if (settings.master_data != 0 && session.server_version() <= version_40099) {
    const char *text = korvo_get_server_info(session.connection);
    const char *version = text != nullptr ? text : "unknown";
    std::fprintf(stderr,
                 "-- %s: the combination of --single-transaction and --master-data requires a "
                 "Korvo server version of at least 4.1 (current server's version is %s). %s\n",
                 settings.force ? "Warning" : "Error", version,
                 settings.force ? "Continuing due to --force, backup may not be consistent across "
                                  "all tables!"
                                : "Aborting.");
    std::fflush(stderr);
    // A backup that may be inconsistent is not a success, even when --force lets it go on.
    if (dump_status refused = maybe_exit(exit_server_error); refused.ends_run()) return refused;
  }
  if (dump_status isolated =
          send(session, "SET SESSION TRANSACTION ISOLATION LEVEL REPEATABLE READ");
      !isolated.ok())
    return isolated;
  return send(session, "START TRANSACTION /*!40100 WITH CONSISTENT SNAPSHOT */");
}

// --delete-master-logs: a new log is started and its name kept, so that the purge at the end
// removes exactly the logs written before this dump.
dump_status remember_log_to_purge(const dump_session &session, bool &binlog_inactive) {
  if (dump_status flushed = flush_binary_logs(session); !flushed.ok()) return flushed;
  checked_result status;
  bool has_row = false;
  if (dump_status read = master_status(session, status, 1, binlog_inactive, has_row);
      !read.ok() || !has_row)
    return read;
  const std::string_view name = status.text(0);
  if (name.empty() || name.size() > log_name_limit)
    return maybe_die(exit_server_error,
                     "Couldn't use the binary log name from 'SHOW MASTER STATUS': %zu bytes, 1 to "
                     "%zu allowed",
                     name.size(), log_name_limit)
        .ending_only();
  purge_owed.log_name.assign(name);
  return {};
}

// --master-data: the position, read while the global read lock is held.
dump_status write_replication_position(const dump_session &session, const dump_form &form,
                                       bool &binlog_inactive) {
  if (binlog_inactive) return {};
  checked_result status;
  bool has_row = false;
  if (dump_status read = master_status(session, status, 2, binlog_inactive, has_row);
      !read.ok() || !has_row)
    return read;
  const char *position = status.value(1);
  if (!all_digits(position))
    return maybe_die(exit_server_error,
                     "Couldn't use the replication position from 'SHOW MASTER STATUS': '%s' is "
                     "not a number",
                     position)
        .ending_only();
  const std::string file(status.text(0));
  print_comment(form, md_result_file, false,
                "\n--\n-- Position to start replication or point-in-time recovery from\n--\n\n");
  // Written even without comments: a restore script needs it.
  form.replication_position(md_result_file, literal_quoted(session.connection, file), position);
  return {};
}

}  // namespace

dump_status start_consistent_dump(const dump_session &session, const dump_settings &settings,
                                  const dump_form &form) {
  purge_owed.pending = settings.delete_master_logs;
  const bool global_lock = settings.lock_all_tables || settings.master_data != 0;
  bool binlog_inactive = false;
  if (global_lock)
    if (dump_status locked = lock_all_tables(session, settings); !locked.ok()) return locked;
  if (settings.single_transaction)
    if (dump_status started = start_snapshot(session, settings); !started.ok()) return started;
  if (settings.delete_master_logs)
    if (dump_status kept = remember_log_to_purge(session, binlog_inactive); !kept.ok()) return kept;
  if (global_lock) {
    // The one flush of the run, at the moment every table is locked.
    // Under --delete-master-logs the flush that started the log to keep was that one.
    if (settings.flush_logs && !settings.delete_master_logs)
      if (dump_status flushed = flush_binary_logs(session); !flushed.ok()) return flushed;
    if (settings.master_data != 0)
      if (dump_status written = write_replication_position(session, form, binlog_inactive);
          !written.ok())
        return written;
  }
  // The snapshot stays; other connections may write again.
  if (settings.single_transaction) return send(session, "UNLOCK TABLES");
  return {};
}

dump_status purge_binary_logs_if_asked(const dump_session &session) {
  if (!purge_owed.pending) return {};
  if (first_error != 0) {
    note_purge_skipped(first_error);
    return {};
  }
  purge_owed.pending = false;
  // Without an error recorded the name was read; the guard keeps a PURGE TO '' from going out.
  if (purge_owed.log_name.empty()) return {};
  const std::string query =
      "PURGE BINARY LOGS TO " + literal_quoted(session.connection, purge_owed.log_name);
  return korvo_query_with_error_report(session.connection, nullptr, query.c_str());
}

void note_purge_skipped(int status) {
  if (!purge_owed.pending) return;
  purge_owed.pending = false;
  if (purge_owed.log_name.empty())
    print_message("Binary logs were not purged: the run ended with status %d", status);
  else
    print_message("Binary logs before '%s' were not purged: the run ended with status %d",
                  purge_owed.log_name.c_str(), status);
}
