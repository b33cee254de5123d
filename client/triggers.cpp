// Triggers of one table (see triggers.h). The definition is read in binary results so that it
// reaches the dump exactly as the server stores it; names inside trigger text are always quoted
// with backticks, because the trigger body is parsed by the server under its own SQL mode.
#include "client/triggers.h"

#include <cstring>

#include "client/comments.h"
#include "client/errors.h"
#include "client/output.h"
#include "client/quoting.h"
#include "client/results.h"
#include "client/run_state.h"

namespace {

// The triggers themselves; the failure is reported.
dump_status write_triggers(const dump_session &session, const dump_settings &settings,
                           const dump_form &form, FILE *out, char *table, char *database,
                           const name_quoting &how) {
  binary_results binary(session, settings, "triggers of table " + quoted(table, true, how));
  if (dump_status switched = binary.status(); !switched.ok()) return switched;
  char db_collation[collation_name_size];
  if (dump_status fetched =
          fetch_db_collation(session, database, db_collation, sizeof(db_collation), how);
      !fetched.ok())
    return fetched;
  const std::string query = "SHOW TRIGGERS LIKE " + like_quoted(table, session.character_set());
  checked_result listing;
  // Trigger, Event, Table, Statement, Timing, Created, sql_mode.
  if (dump_status listed = listing.query(session, query, 7); !listed.ok()) return listed;

  const bool any_trigger = listing.row_count() > 0;
  if (any_trigger) form.triggers_start(out, table);
  while (listing.next()) {
    if (listing.is_null(0))
      return report_unusable_reply(
          query, ("a trigger of table " + quoted(table, true, how) + " has no name").c_str());
    const std::string show_create = "SHOW CREATE TRIGGER " + quoted(listing.text(0), true, how);
    if (korvo_query(session.connection, show_create.c_str()) != 0) {
      // Only a server that does not know the statement gets the old form; any other failure
      // would lose the trigger.
      if (korvo_errno(session.connection) != er_parse_error)
        return maybe_die(exit_server_error, "Couldn't execute '%s': %s (%u)", show_create.c_str(),
                         korvo_error(session.connection), korvo_errno(session.connection));
      if (dump_status written =
              form.old_server_trigger(session, out, listing.get(), listing.row(), table, how);
          !written.ok())
        return written;
      continue;
    }
    checked_result create;
    if ((*create.out() = store_result_set(session.connection)) == nullptr)
      return maybe_die(exit_server_error, "Couldn't execute '%s': %s (%u)", show_create.c_str(),
                       korvo_error(session.connection), korvo_errno(session.connection));
    // Trigger, sql_mode, SQL Original Statement (and, from newer servers, the three settings).
    if (dump_status checked = create.expect_columns(3, show_create); !checked.ok()) return checked;
    if (create.row_count() == 0)
      return report_no_definition(show_create, "trigger " + quoted(listing.text(0), true, how));
    while (create.next()) {
      if (create.is_null(2) || create.text(2).empty())
        return report_unusable_reply(show_create, "the trigger definition is incomplete");
      // A trigger left out has been reported; the others are still written under --force.
      if (dump_status written = form.trigger(session, out, database, db_collation, create, how);
          written.ends_run())
        return written;
    }
  }
  if (any_trigger) form.triggers_end(out);
  return binary.restore();
}

}  // namespace

dump_status fetch_db_collation(const dump_session &session, const char *database, char *buffer,
                               std::size_t size, const name_quoting &how) {
  const std::string use = "use " + quoted(database, true, how);
  if (dump_status used = korvo_query_with_error_report(session.connection, nullptr, use.c_str());
      !used.ok())
    return used;
  const char *query = "select @@collation_database";
  checked_result result;
  if (dump_status read = result.query(session, query, 1); !read.ok()) return read;
  if (result.row_count() != 1 || !result.next() || result.is_null(0))
    return report_unusable_reply(
        query, ("no collation for database " + quoted(database, true, how)).c_str());
  std::snprintf(buffer, size, "%s", result.c_str(0));
  return {};
}

dump_status dump_triggers_for_table(const dump_session &session, const dump_settings &settings,
                                    const dump_form &form, char *table, char *database) {
  FILE *out = nullptr;
  if (dump_status opened =
          form.open_object_file(session, table, database, object_file::append, out);
      !opened.ok())
    return opened;
  // Trigger statements quote names with backticks whatever the --compatible mode: each one is
  // read back under the SQL mode it was created with, which need not make '"' a name quote.
  name_quoting backticks = session.quoting(settings);
  backticks.quote = '`';
  dump_status written = write_triggers(session, settings, form, out, table, database, backticks);
  // A run that ends leaves the unfinished file to the end of the run, which removes it.
  if (written.ends_run()) return written;
  // A file of the table's own is closed; the main stream stays usable for the rest of the run.
  form.close_object_file(session, out, false);
  return written;
}
