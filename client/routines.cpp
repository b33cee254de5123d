// Routines and events (see routines.h). Definitions are read in binary results so that they
// reach the dump exactly as the server stores them. The database is named in its plain form
// throughout: "use" and ALTER DATABASE quote it as an identifier, so a name holding a quote
// character still gives correct statements.
#include "client/routines.h"

#include <cstring>
#include <string>
#include <string_view>

#include "charset/charset.h"
#include "client/driver.h"
#include "client/options.h"
#include "client/output.h"
#include "client/result_holder.h"
#include "client/selection.h"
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

int switch_results_for(const char *charset_name, const char *what, const char *database) {
  if (switch_character_set_results(korvo, charset_name) == 0) return 0;
  maybe_die(exit_server_error,
            "Couldn't switch the result character set to %s for the %s of %s: %s", charset_name,
            what, quoted(database, true).c_str(), korvo_error(korvo));
  return 1;
}

// The privileges path: the account may list the routine but not read its text.
void report_missing_definition(FILE *out, const std::string &query) {
  const char *user = current_user != nullptr ? current_user : "";
  print_comment(out, true, "\n-- insufficient privileges to %s\n", query.c_str());
  print_comment(out, true, "-- does %s have permissions on korvo.proc?\n\n", user);
  maybe_die(exit_server_error, "%s has insufficent privileges to %s!", user, query.c_str());
}

// One row of SHOW CREATE FUNCTION/PROCEDURE in SQL.
void write_routine(FILE *out, const char *database, const char *db_collation,
                   const routine_kind &kind, korvo_result *result, korvo_row row) {
  const std::uint64_t *lengths = korvo_fetch_lengths(result);
  const std::string_view definition(row[2], static_cast<std::size_t>(lengths[2]));
  const char *name = row[0] != nullptr ? row[0] : "";
  if (opt_drop)
    print_checked(out, "/*!50003 DROP %s IF EXISTS %s */;\n", kind.sql,
                  quoted(name, false).c_str());
  const std::string text = rewrite_definer(definition, "*/ /*!50020", kind.keyword);
  write_stored_program(out, database, db_collation,
                       stored_program_of(kind.word, row, korvo_num_fields(result), text));
}

// The routines of one kind; 1 when a query failed.
int dump_routines_of_kind(FILE *out, const char *database, const char *db_collation,
                          const routine_kind &kind) {
  const std::string status_query =
      std::string("SHOW ") + kind.sql + " STATUS WHERE Db = " + literal_quoted(database);
  result_holder listing;
  if (korvo_query_with_error_report(korvo, &listing.result, status_query.c_str()) != 0) return 1;
  if (korvo_num_fields(listing.result) < 2) return 0;
  while (korvo_row listed = korvo_fetch_row(listing.result)) {
    if (listed[1] == nullptr) continue;
    const std::string query =
        std::string("SHOW CREATE ") + kind.sql + " " + quoted(listed[1], false);
    result_holder create;
    if (korvo_query_with_error_report(korvo, &create.result, query.c_str()) != 0) return 1;
    if (korvo_num_fields(create.result) < 3) continue;
    while (korvo_row row = korvo_fetch_row(create.result)) {
      if (row[2] == nullptr) {
        report_missing_definition(out, query);
        continue;
      }
      if (korvo_fetch_lengths(create.result)[2] == 0) continue;
      if (opt_xml)
        print_xml_row(out, "routine", create.result, row, kind.body_column);
      else
        write_routine(out, database, db_collation, kind, create.result, row);
    }
  }
  return 0;
}

// One row of SHOW CREATE EVENT in SQL (Event, sql_mode, time_zone, Create Event,
// character_set_client, collation_connection, Database Collation). Every line ends with the
// event's own delimiter, which stays in force until the next event or the end.
void write_event(FILE *out, const char *database, const char *db_collation, korvo_result *result,
                 korvo_row row, std::string &delimiter) {
  const std::uint64_t *lengths = korvo_fetch_lengths(result);
  const std::string_view text(row[3], static_cast<std::size_t>(lengths[3]));
  const char *name = row[0] != nullptr ? row[0] : "";
  const unsigned columns = korvo_num_fields(result);
  const bool context = columns >= 7;
  int changed = 0;
  if (context) {
    const char *wanted = row[6] != nullptr ? row[6] : "";
    if (!is_plain_setting(row[4]) || !is_plain_setting(row[5]) ||
        (std::strcmp(db_collation, wanted) != 0 &&
         (get_charset_by_name(wanted, kof_no_flags) == nullptr ||
          get_charset_by_name(db_collation, kof_no_flags) == nullptr))) {
      maybe_die(exit_server_error, "The settings of event %s cannot be written; it is left out",
                quoted(name, true).c_str());
      return;
    }
  }
  if (opt_drop)
    print_checked(out, "/*!50106 DROP EVENT IF EXISTS %s */%s\n", quoted(name, false).c_str(),
                  delimiter.c_str());
  delimiter = statement_delimiter(text);
  const char *d = delimiter.c_str();
  print_checked(out, "DELIMITER %s\n", d);
  if (context) {
    switch_db_collation(out, database, d, db_collation, row[6], &changed);
    write_save_block(out, row[4], row[5], d);
  } else {
    write_checked(out, old_server_warning);
  }
  write_setting_set(out, "sql_mode", row[1], d);
  write_setting_set(out, "time_zone", row[2], d);
  write_checked(out, "/*!50106 ");
  write_checked(out, text);
  print_checked(out, " */ %s\n", d);
  write_setting_restore(out, "time_zone", d);
  write_setting_restore(out, "sql_mode", d);
  if (context) {
    write_restore_block(out, d);
    if (changed != 0) restore_db_collation(out, database, d, db_collation);
  }
}

// The events listed by "show events"; 1 when a query failed.
int write_events(FILE *out, const char *database, korvo_result *listing) {
  char db_collation[collation_name_size] = "";
  if (opt_xml) {
    write_checked(out, "\t<events>\n");
  } else {
    write_checked(out, "/*!50106 SET @save_time_zone= @@TIME_ZONE */ ;\n");
    if (fetch_db_collation(database, db_collation, sizeof(db_collation)) != 0) return 1;
  }
  if (switch_results_for("binary", "events", database) != 0) return 1;
  std::string delimiter = ";";
  while (korvo_row listed = korvo_fetch_row(listing)) {
    if (listed[1] == nullptr) continue;
    const std::string query = "SHOW CREATE EVENT " + quoted(listed[1], false);
    result_holder create;
    if (korvo_query_with_error_report(korvo, &create.result, query.c_str()) != 0) return 1;
    if (korvo_num_fields(create.result) < 4) continue;
    while (korvo_row row = korvo_fetch_row(create.result)) {
      if (opt_xml)
        print_xml_row(out, "event", create.result, row, "Create Event");
      else if (row[3] != nullptr && korvo_fetch_lengths(create.result)[3] > 0)
        write_event(out, database, db_collation, create.result, row, delimiter);
    }
  }
  if (opt_xml) {
    write_checked(out, "\t</events>\n");
  } else {
    write_checked(out, "DELIMITER ;\n");
    write_checked(out, "/*!50106 SET TIME_ZONE= @save_time_zone */ ;\n");
  }
  return switch_results_for(default_charset, "events", database);
}

}  // namespace

int dump_routines_for_db(char *database) {
  FILE *out = md_result_file;
  print_comment(out, false, "\n--\n-- Dumping routines for database '%s'\n--\n", database);
  // A failure is left to the queries that follow, as before.
  if (lock_tables) static_cast<void>(korvo_query(korvo, "LOCK TABLES korvo.proc READ"));
  char db_collation[collation_name_size];
  if (fetch_db_collation(database, db_collation, sizeof(db_collation)) != 0 ||
      switch_results_for("binary", "routines", database) != 0)
    return 1;
  if (opt_xml) write_checked(out, "\t<routines>\n");
  for (const routine_kind &kind : routine_kinds)
    if (dump_routines_of_kind(out, database, db_collation, kind) != 0) return 1;
  if (opt_xml) write_checked(out, "\t</routines>\n");
  if (switch_results_for(default_charset, "routines", database) != 0) return 1;
  if (lock_tables) korvo_query_with_error_report(korvo, nullptr, "UNLOCK TABLES");
  return 0;
}

int dump_events_for_db(char *database) {
  FILE *out = md_result_file;
  print_comment(out, false, "\n--\n-- Dumping events for database '%s'\n--\n", database);
  if (lock_tables) static_cast<void>(korvo_query(korvo, "LOCK TABLES korvo.event READ"));
  result_holder listing;
  if (korvo_query_with_error_report(korvo, &listing.result, "show events") != 0) return 0;
  if (korvo_num_rows(listing.result) > 0 && korvo_num_fields(listing.result) >= 2 &&
      write_events(out, database, listing.result) != 0)
    return 1;
  if (lock_tables) korvo_query_with_error_report(korvo, nullptr, "UNLOCK TABLES");
  return 0;
}

void install_routine_writers() {
  object_writers.dump_events_for_db = dump_events_for_db;
  object_writers.dump_routines_for_db = dump_routines_for_db;
}
