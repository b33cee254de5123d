// Routines and events (see routines.h). Definitions are read in binary results so that they
// reach the dump exactly as the server stores them. The database is named in its plain form
// throughout: "use" and ALTER DATABASE quote it as an identifier, so a name holding a quote
// character still gives correct statements.
#include "client/routines.h"

#include <cstring>
#include <string>
#include <string_view>

#include "charset/charset.h"
#include "client/comments.h"
#include "client/errors.h"
#include "client/output.h"
#include "client/quoting.h"
#include "client/results.h"
#include "client/run_state.h"
#include "client/triggers.h"

namespace {

constexpr routine_kind routine_kinds[] = {
    {"FUNCTION", "function", " FUNCTION", "Create Function"},
    {"PROCEDURE", "procedure", " PROCEDURE", "Create Procedure"},
};

// The privileges path: the account may list the routine but not read its text.
dump_status report_missing_definition(const dump_form &form, FILE *out, const std::string &query) {
  const char *user = form.settings().user != nullptr ? form.settings().user : "";
  print_comment(form, out, true, "\n-- insufficient privileges to %s\n", query.c_str());
  print_comment(form, out, true, "-- does %s have permissions on korvo.proc?\n\n", user);
  return maybe_die(exit_server_error, "%s has insufficent privileges to %s!", user, query.c_str());
}

// The routines of one kind; the failure of a query (reported). A routine that cannot be written
// is reported and, under --force, left out.
dump_status dump_routines_of_kind(const dump_session &session, const dump_settings &settings,
                                  const dump_form &form, FILE *out, const char *database,
                                  const char *db_collation, const routine_kind &kind) {
  const std::string status_query = std::string("SHOW ") + kind.sql + " STATUS WHERE Db = " +
                                   literal_quoted(session.connection, database);
  checked_result listing;
  // Db, Name, ...
  if (dump_status listed = listing.query(session, status_query, 2); !listed.ok()) return listed;
  while (listing.next()) {
    if (listing.is_null(1)) {
      if (dump_status unusable = report_unusable_reply(status_query, "a routine without a name");
          unusable.ends_run())
        return unusable;
      continue;
    }
    const std::string query = std::string("SHOW CREATE ") + kind.sql + " " +
                              quoted(listing.text(1), false, session.quoting(settings));
    checked_result create;
    // Name, sql_mode, the definition (and, from newer servers, the three settings).
    if (dump_status read = create.query(session, query, 3); !read.ok()) return read;
    const std::string object =
        std::string(kind.word) + " " + quoted(listing.text(1), true, session.quoting(settings));
    if (create.row_count() == 0)
      if (dump_status missing = report_no_definition(query, object); missing.ends_run())
        return missing;
    while (create.next()) {
      dump_status written = create.is_null(2) ? report_missing_definition(form, out, query)
                                              : check_definition(create, 2, query, object);
      if (written.ok()) written = form.routine(session, out, database, db_collation, kind, create);
      if (written.ends_run()) return written;
    }
  }
  return {};
}

// The events listed by "show events"; the failure of a query (reported).
dump_status write_events(const dump_session &session, const dump_settings &settings,
                         const dump_form &form, FILE *out, const char *database,
                         checked_result &listing) {
  char db_collation[collation_name_size] = "";
  if (dump_status started =
          form.events_start(session, out, database, db_collation, sizeof(db_collation));
      !started.ok())
    return started;
  binary_results binary(session, settings,
                        "events of database " + quoted(database, true, session.quoting(settings)));
  if (dump_status switched = binary.status(); !switched.ok()) return switched;
  std::string delimiter = ";";
  while (listing.next()) {
    if (listing.is_null(1)) {
      if (dump_status unusable = report_unusable_reply("show events", "an event without a name");
          unusable.ends_run())
        return unusable;
      continue;
    }
    const std::string query =
        "SHOW CREATE EVENT " + quoted(listing.text(1), false, session.quoting(settings));
    checked_result create;
    // Event, sql_mode, time_zone, Create Event (and, from newer servers, the three settings).
    if (dump_status read = create.query(session, query, 4); !read.ok()) return read;
    const std::string object = "event " + quoted(listing.text(1), true, session.quoting(settings));
    if (create.row_count() == 0)
      if (dump_status missing = report_no_definition(query, object); missing.ends_run())
        return missing;
    while (create.next()) {
      dump_status written = check_definition(create, 3, query, object);
      if (written.ok())
        written = form.event(session, out, database, db_collation, create, delimiter);
      if (written.ends_run()) return written;
    }
  }
  form.events_end(out);
  return binary.restore();
}

}  // namespace

dump_status dump_routines_for_db(const dump_session &session, const dump_settings &settings,
                                 const dump_form &form, char *database) {
  FILE *out = md_result_file;
  print_comment(form, out, false, "\n--\n-- Dumping routines for database '%s'\n--\n", database);
  // A failure is left to the queries that follow, as before.
  if (settings.lock_tables)
    static_cast<void>(korvo_query(session.connection, "LOCK TABLES korvo.proc READ"));
  char db_collation[collation_name_size];
  if (dump_status fetched = fetch_db_collation(session, database, db_collation,
                                               sizeof(db_collation), session.quoting(settings));
      !fetched.ok())
    return fetched;
  binary_results binary(
      session, settings,
      "routines of database " + quoted(database, true, session.quoting(settings)));
  if (dump_status switched = binary.status(); !switched.ok()) return switched;
  form.routines_start(out);
  for (const routine_kind &kind : routine_kinds)
    if (dump_status dumped =
            dump_routines_of_kind(session, settings, form, out, database, db_collation, kind);
        !dumped.ok())
      return dumped;
  form.routines_end(out);
  if (dump_status restored = binary.restore(); !restored.ok()) return restored;
  if (settings.lock_tables)
    return korvo_query_with_error_report(session.connection, nullptr, "UNLOCK TABLES");
  return {};
}

dump_status dump_events_for_db(const dump_session &session, const dump_settings &settings,
                               const dump_form &form, char *database) {
  FILE *out = md_result_file;
  print_comment(form, out, false, "\n--\n-- Dumping events for database '%s'\n--\n", database);
  if (settings.lock_tables)
    static_cast<void>(korvo_query(session.connection, "LOCK TABLES korvo.event READ"));
  checked_result listing;
  // Db, Name, ...
  if (dump_status listed =
          korvo_query_with_error_report(session.connection, listing.out(), "show events");
      !listed.ok())
    return listed;
  if (dump_status checked = listing.expect_columns(2, "show events"); !checked.ok()) return checked;
  if (listing.row_count() > 0)
    if (dump_status written = write_events(session, settings, form, out, database, listing);
        !written.ok())
      return written;
  if (settings.lock_tables)
    return korvo_query_with_error_report(session.connection, nullptr, "UNLOCK TABLES");
  return {};
}
