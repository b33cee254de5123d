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
#include "client/options.h"
#include "client/output.h"
#include "client/quoting.h"
#include "client/results.h"
#include "client/run_state.h"
#include "client/triggers.h"
#include "client/xml.h"

namespace {

struct routine_kind {
  const char *sql;          // FUNCTION or PROCEDURE
  const char *word;         // for messages
  const char *keyword;      // what follows the definer clause
  const char *body_column;  // the definition column of SHOW CREATE
};

constexpr routine_kind routine_kinds[] = {
    {"FUNCTION", "function", " FUNCTION", "Create Function"},
    {"PROCEDURE", "procedure", " PROCEDURE", "Create Procedure"},
};

// The privileges path: the account may list the routine but not read its text.
dump_status report_missing_definition(const dump_settings &settings, FILE *out,
                                      const std::string &query) {
  const char *user = settings.user != nullptr ? settings.user : "";
  print_comment(settings, out, true, "\n-- insufficient privileges to %s\n", query.c_str());
  print_comment(settings, out, true, "-- does %s have permissions on korvo.proc?\n\n", user);
  return maybe_die(exit_server_error, "%s has insufficent privileges to %s!", user, query.c_str());
}

// One row of SHOW CREATE FUNCTION/PROCEDURE in SQL.
dump_status write_routine(const dump_session &session, const dump_settings &settings, FILE *out,
                          const char *database, const char *db_collation, const routine_kind &kind,
                          const checked_result &create) {
  if (settings.add_drop_table)
    write_checked(out, versioned_statement(
                           "50003", std::string("DROP ") + kind.sql + " IF EXISTS " +
                                        quoted(create.c_str(0), false, session.quoting(settings))) +
                           ";\n");
  const std::string text = versioned_program(create.text(2), "*/ /*!50020", kind.keyword);
  return write_stored_program(
      session, out, database, db_collation,
      stored_program_of(kind.word, create.row(), create.column_count(), text),
      session.quoting(settings));
}

// The routines of one kind; the failure of a query (reported). A routine that cannot be written
// is reported and, under --force, left out.
dump_status dump_routines_of_kind(const dump_session &session, const dump_settings &settings,
                                  FILE *out, const char *database, const char *db_collation,
                                  const routine_kind &kind) {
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
      dump_status written = create.is_null(2) ? report_missing_definition(settings, out, query)
                                              : check_definition(create, 2, query, object);
      if (written.ok()) {
        if (settings.xml)
          print_xml_row(out, "routine", create.get(), create.row(), kind.body_column);
        else
          written = write_routine(session, settings, out, database, db_collation, kind, create);
      }
      if (written.ends_run()) return written;
    }
  }
  return {};
}

// One row of SHOW CREATE EVENT in SQL (Event, sql_mode, time_zone, Create Event,
// character_set_client, collation_connection, Database Collation). Every line ends with the
// event's own delimiter, which stays in force until the next event or the end.
dump_status write_event(const dump_session &session, const dump_settings &settings, FILE *out,
                        const char *database, const char *db_collation,
                        const checked_result &create, std::string &delimiter) {
  const std::string_view text = create.text(3);
  const char *name = create.c_str(0);
  const bool context = create.column_count() >= 7;
  int changed = 0;
  if (context) {
    const char *wanted = create.c_str(6);
    if (!is_plain_setting(create.value(4)) || !is_plain_setting(create.value(5)) ||
        (std::strcmp(db_collation, wanted) != 0 &&
         (get_charset_by_name(wanted, kof_no_flags) == nullptr ||
          get_charset_by_name(db_collation, kof_no_flags) == nullptr))) {
      return maybe_die(exit_server_error,
                       "The settings of event %s cannot be written; it is left out",
                       quoted(name, true, session.quoting(settings)).c_str());
    }
  }
  if (settings.add_drop_table)
    write_checked(out,
                  versioned_statement("50106", "DROP EVENT IF EXISTS " +
                                                   quoted(name, false, session.quoting(settings))) +
                      delimiter + "\n");
  delimiter = statement_delimiter(text);
  const char *d = delimiter.c_str();
  print_checked(out, "DELIMITER %s\n", d);
  if (context) {
    switch_db_collation(out, database, d, db_collation, create.c_str(6), &changed,
                        session.quoting(settings));
    write_save_block(out, create.c_str(4), create.c_str(5), d);
  } else {
    write_checked(out, old_server_warning);
  }
  write_setting_set(session, out, "sql_mode", create.value(1), d);
  write_setting_set(session, out, "time_zone", create.value(2), d);
  write_checked(out, versioned_statement("50106", text) + " " + delimiter + "\n");
  write_setting_restore(out, "time_zone", d);
  write_setting_restore(out, "sql_mode", d);
  if (context) {
    write_restore_block(out, d);
    if (changed != 0)
      restore_db_collation(out, database, d, db_collation, session.quoting(settings));
  }
  return {};
}

// The events listed by "show events"; the failure of a query (reported).
dump_status write_events(const dump_session &session, const dump_settings &settings, FILE *out,
                         const char *database, checked_result &listing) {
  char db_collation[collation_name_size] = "";
  if (settings.xml) {
    write_checked(out, "\t<events>\n");
  } else {
    write_checked(out, "/*!50106 SET @save_time_zone= @@TIME_ZONE */ ;\n");
    if (dump_status fetched = fetch_db_collation(session, database, db_collation,
                                                 sizeof(db_collation), session.quoting(settings));
        !fetched.ok())
      return fetched;
  }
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
      if (written.ok()) {
        if (settings.xml)
          print_xml_row(out, "event", create.get(), create.row(), "Create Event");
        else
          written = write_event(session, settings, out, database, db_collation, create, delimiter);
      }
      if (written.ends_run()) return written;
    }
  }
  if (settings.xml) {
    write_checked(out, "\t</events>\n");
  } else {
    write_checked(out, "DELIMITER ;\n");
    write_checked(out, "/*!50106 SET TIME_ZONE= @save_time_zone */ ;\n");
  }
  return binary.restore();
}

}  // namespace

dump_status dump_routines_for_db(const dump_session &session, const dump_settings &settings,
                                 char *database) {
  FILE *out = md_result_file;
  print_comment(settings, out, false, "\n--\n-- Dumping routines for database '%s'\n--\n",
                database);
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
  if (settings.xml) write_checked(out, "\t<routines>\n");
  for (const routine_kind &kind : routine_kinds)
    if (dump_status dumped =
            dump_routines_of_kind(session, settings, out, database, db_collation, kind);
        !dumped.ok())
      return dumped;
  if (settings.xml) write_checked(out, "\t</routines>\n");
  if (dump_status restored = binary.restore(); !restored.ok()) return restored;
  if (settings.lock_tables)
    return korvo_query_with_error_report(session.connection, nullptr, "UNLOCK TABLES");
  return {};
}

dump_status dump_events_for_db(const dump_session &session, const dump_settings &settings,
                               char *database) {
  FILE *out = md_result_file;
  print_comment(settings, out, false, "\n--\n-- Dumping events for database '%s'\n--\n", database);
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
    if (dump_status written = write_events(session, settings, out, database, listing);
        !written.ok())
      return written;
  if (settings.lock_tables)
    return korvo_query_with_error_report(session.connection, nullptr, "UNLOCK TABLES");
  return {};
}
