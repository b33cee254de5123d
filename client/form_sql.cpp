// The SQL form (see form_sql.h): the header and footer of a dump file with the session settings
// they save and restore, comments as they are, the database preamble (USE), the text between
// objects as it is, the rebuilt structure, rows and stored objects. The statements of databases,
// tables and views are form_sql_schema.cpp's, the wrapping of stored objects
// form_sql_objects.cpp's. Everything goes to the one stream it is given.
#include "client/form_sql.h"

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "charset/charset.h"
#include "client/build_info.h"
#include "client/comments.h"
#include "client/compressed_output.h"
#include "client/errors.h"
#include "client/form_sql_objects.h"
#include "client/output.h"
#include "client/quoting.h"
#include "client/results.h"
#include "client/routines.h"
#include "client/row_pipeline.h"
#include "client/run_state.h"
#include "client/sql_rows.h"
#include "client/triggers.h"

namespace {

// Stored objects in SQL: each definition between the statements that save and set the
// object's own settings and restore them (the wrapping helpers are form_sql_objects.h's).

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

// "user@host" of a trigger listing's Definer column.
void split_definer(const char *definer, std::string &user, std::string &host) {
  std::string_view text = definer != nullptr ? definer : "";
  const std::size_t at = text.rfind('@');
  user = std::string(text.substr(0, at == std::string_view::npos ? text.size() : at));
  host = at == std::string_view::npos ? std::string() : std::string(text.substr(at + 1));
}

// True for a non-empty run of letters, digits and underscores: the form of a trigger's timing
// and event and of each sql_mode word, which is written into the statement as it stands.
bool plain_word(const char *text, bool commas_allowed) {
  if (text == nullptr || *text == '\0') return false;
  for (; *text != '\0'; ++text) {
    const unsigned char c = static_cast<unsigned char>(*text);
    if (!(std::isalnum(c) != 0 || c == '_' || (commas_allowed && c == ','))) return false;
  }
  return true;
}

// A server without SHOW CREATE TRIGGER: rebuild the statement from the listing. The listing's
// texts go into SQL, so a timing or event that is not a plain word is refused rather than
// written, and an unusual sql_mode is written as an escaped literal. The failure is reported.
dump_status write_old_server_trigger(const dump_session &session, const dump_settings &settings,
                                     FILE *out, korvo_result *listing, korvo_row row,
                                     const char *table, const name_quoting &how) {
  if (!plain_word(row[4], false) || !plain_word(row[1], false))
    return maybe_die(exit_server_error,
                     "The trigger listing of table %s gives trigger %s no usable timing and "
                     "event; it is left out",
                     quoted(table, true, how).c_str(), quoted(row[0], false, how).c_str());
  write_checked(out, old_server_warning);
  if (settings.compact) write_checked(out, "/*!50003 SET @OLD_SQL_MODE=@@SQL_MODE*/;\n");
  const char *sql_mode = row[6] != nullptr ? row[6] : "";
  const std::string mode =
      *sql_mode == '\0' || plain_word(sql_mode, true)
          ? std::string("SET SESSION SQL_MODE=\"") + sql_mode + "\""
          : "SET SESSION SQL_MODE=" + literal_quoted(session.connection, sql_mode);
  write_checked(out, "DELIMITER ;;\n" + versioned_statement("50003", mode) + ";;\n");
  std::string definer;
  if (korvo_num_fields(listing) > 7) {
    std::string user, host;
    split_definer(row[7], user, host);
    definer = "DEFINER=" + quoted(user, false, how) + "@" + quoted(host, false, how);
  }
  const char *statement = row[3] != nullptr ? row[3] : "";
  const char first = statement[0];
  const bool starts_blank = first == ' ' || first == '\t' || first == '\n' || first == '\r';
  const std::string trigger =
      "TRIGGER " + quoted(row[0], false, how) + " " + (row[4] != nullptr ? row[4] : "") + " " +
      (row[1] != nullptr ? row[1] : "") + " ON " + quoted(table, true, how) + " FOR EACH ROW" +
      (starts_blank ? "" : " ") + statement;
  // A "*/" in any piece would end its comment early: then the statement is written bare whole.
  const bool bare = ends_comment(definer) || ends_comment(trigger);
  const auto piece = [bare](const char *version, const std::string &text) {
    return (bare ? text : versioned_statement(version, text)) + " ";
  };
  std::string create = piece("50003", "CREATE");
  if (!definer.empty()) create += piece("50017", definer);
  create += bare ? trigger : versioned_statement("50003", trigger);
  write_checked(out, create + ";;\nDELIMITER ;\n");
  if (settings.compact) write_checked(out, "/*!50003 SET SESSION SQL_MODE=@OLD_SQL_MODE */;\n");
  return {};
}

}  // namespace

sql_form::sql_form(const dump_settings &settings)
    : dump_form(settings), processors_(usable_processors()) {}

void sql_form::dump_header(const dump_session &session, FILE *out, const char *database) const {
  file_header(session, out, database, false);
}

void sql_form::dump_footer(const dump_session &session, FILE *out) const {
  file_footer(session, out, false);
}

void sql_form::file_header(const dump_session &session, FILE *stream, const char *database,
                           bool table_file) const {
  const dump_settings &settings = this->settings();
  if (settings.compact) return;
  print_comment(*this, stream, false, "-- Korvo dump %s  Distrib %s, for %s (%s)\n--\n",
                program_version, server_distribution, build_system_name(), build_machine_name());
  print_comment(*this, stream, false, "-- Host: %s    Database: %s\n",
                settings.host != nullptr ? settings.host : "localhost",
                database != nullptr ? database : "");
  print_comment(*this, stream, false,
                "-- ------------------------------------------------------\n");
  print_comment(*this, stream, false, "-- Server version\t%s\n",
                korvo_get_server_info(session.connection));
  if (settings.set_charset && server_switches_charsets(session, settings))
    std::fprintf(stream,
                 "\n/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
                 "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;\n"
                 "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;\n"
                 "/*!40101 SET NAMES %s */;\n",
                 settings.default_character_set);
  if (settings.tz_utc) {
    std::fputs("/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;\n", stream);
    std::fputs("/*!40103 SET TIME_ZONE='+00:00' */;\n", stream);
  }
  // A table's file is loaded alone, after its table's rows file: the key checks stay as the
  // loading session has them, and a zero in an AUTO_INCREMENT column is left to the rows file.
  if (!table_file)
    std::fputs(
        "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
        "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n",
        stream);
  const char *first = table_file ? "" : "NO_AUTO_VALUE_ON_ZERO";
  const char *third = settings.compatible_mode_text.c_str();
  const char *comma = (*first != '\0' && *third != '\0') ? "," : "";
  std::fprintf(stream,
               "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='%s%s%s' */;\n"
               "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n",
               first, comma, third);
  check_io(stream);
}

void sql_form::file_footer(const dump_session &session, FILE *stream, bool table_file) const {
  const dump_settings &settings = this->settings();
  if (settings.compact) return;
  if (settings.tz_utc) std::fputs("/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;\n", stream);
  std::fputs("\n/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n", stream);
  if (!table_file)
    std::fputs(
        "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\n"
        "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;\n",
        stream);
  if (settings.set_charset && server_switches_charsets(session, settings))
    std::fputs(
        "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\n"
        "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;\n"
        "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;\n",
        stream);
  std::fputs("/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;\n", stream);
  std::fputs("\n", stream);
  // Scripts take this line for proof of a complete dump: it never follows a recorded failure.
  if (first_error != 0) {
    check_io(stream);
    return;
  }
  if (settings.dump_date) {
    char date[64];
    get_date(date, 1, 0);
    print_comment(*this, stream, false, "-- Dump completed on %s\n", date);
  } else {
    print_comment(*this, stream, false, "-- Dump completed\n");
  }
  check_io(stream);
}

void sql_form::comment(FILE *out, std::string_view text) const {
  write_checked(out, text);
}

void sql_form::text(FILE *out, std::string_view text) const {
  write_checked(out, text);
}

void sql_form::replication_position(FILE *out, const std::string &file_literal,
                                    const char *position) const {
  // The statement is written even without comments: a restore script needs it.
  print_checked(out, "%sCHANGE MASTER TO MASTER_LOG_FILE=%s, MASTER_LOG_POS=%s;\n",
                settings().master_data == 2 ? "-- " : "", file_literal.c_str(), position);
}

dump_status sql_form::database_preamble(const dump_session &session, FILE *out, char *database,
                                        database_preamble_fn preamble) const {
  const dump_settings &settings = this->settings();
  // A single database is restored into whatever database the loader chose.
  if (!settings.databases && !settings.all_databases) return {};
  std::string name = quoted(database, settings.quote_names, session.quoting(settings));
  print_comment(*this, out, false, "\n--\n-- Current Database: %s\n--\n", name.c_str());
  // The preamble's own failure under --force (a database without its CREATE text) still leaves
  // a database to dump.
  if (dump_status written = preamble(session, *this, out, name.data()); written.ends_run())
    return written;
  print_checked(out, "\nUSE %s;\n", name.c_str());
  return {};
}

void sql_form::database_start(FILE *, const char *) const {}

void sql_form::database_end(FILE *) const {}

dump_status sql_form::open_object_file(const dump_session &, const char *, const char *,
                                       object_file, FILE *&file) const {
  file = md_result_file;
  return {};
}

void sql_form::close_object_file(const dump_session &, FILE *, bool) const {}

void sql_form::structure_start(FILE *out, const char *, const std::string &quoted_table) const {
  print_checked(out, "CREATE TABLE %s (\n", quoted_table.c_str());
}

// A column of the COLUMNS listing (Field, Type, Null, Key, Default, Extra, Comment).
void sql_form::structure_column(const dump_session &session, FILE *out,
                                const checked_result &columns, const std::string &quoted_table,
                                const std::string &column, bool first) const {
  if (!first) write_checked(out, ",\n");
  if (settings().allow_keywords)
    print_checked(out, "  %s.%s %s", quoted_table.c_str(), column.c_str(), columns.c_str(1));
  else
    print_checked(out, "  %s %s", column.c_str(), columns.c_str(1));
  if (!columns.is_null(4)) {
    write_checked(out, " DEFAULT ");
    const std::string_view value = columns.text(4);
    unescape(out, session.connection, value.data(), value.size());
  }
  // The COLUMNS table says "NO" where the old field listing said "": both mean NOT NULL, and
  // losing the constraint would change the restored table.
  if (!columns.is_null(2) && (columns.text(2).empty() || columns.text(2) == "NO"))
    write_checked(out, " NOT NULL");
  if (!columns.text(5).empty()) print_checked(out, " %s", columns.c_str(5));
}

// The key listing (Table, Non_unique, Key_name, Seq_in_index, Column_name, Collation,
// Cardinality, Sub_part) as the KEY clauses, the primary key found first.
void sql_form::structure_keys(const dump_session &session, FILE *out, checked_result &keys) const {
  unsigned key_number = 0;
  unsigned primary_key = ~0U;
  while (keys.next()) {
    if (std::atoi(keys.c_str(3)) == 1) {
      if (keys.text(2) == "PRIMARY") primary_key = key_number;
      ++key_number;
    }
  }
  keys.rewind();
  bool key_open = false;
  key_number = 0;
  while (keys.next()) {
    if (std::atoi(keys.c_str(3)) == 1) {
      if (key_open) write_checked(out, ")");
      key_open = true;
      if (std::atoi(keys.c_str(1)) != 0)
        print_checked(out, ",\n  KEY %s (",
                      quoted(keys.text(2), false, session.quoting(settings())).c_str());
      else if (key_number == primary_key)
        write_checked(out, ",\n  PRIMARY KEY (");
      else
        print_checked(out, ",\n  UNIQUE %s (",
                      quoted(keys.text(2), false, session.quoting(settings())).c_str());
      ++key_number;
    } else {
      write_checked(out, ",");
    }
    write_checked(out, quoted(keys.text(4), false, session.quoting(settings())));
    if (!keys.is_null(7)) print_checked(out, " (%s)", keys.c_str(7));
  }
  if (key_open) write_checked(out, ")");
  write_checked(out, "\n)");
}

// The "/*! engine=... */" part from the table's status row. The columns are found by name, so a
// status listing of any shape is read safely.
void sql_form::structure_options(const dump_session &session, FILE *out,
                                 const checked_result &status) const {
  auto column_value = [&](const char *name) -> int {
    for (unsigned i = 0; i < status.column_count(); ++i)
      if (std::strcmp(status.column_name(i), name) == 0) return static_cast<int>(i);
    return -1;
  };
  auto wanted = [&](int i) {
    if (i < 0 || status.is_null(static_cast<unsigned>(i))) return false;
    const std::string_view value = status.text(static_cast<unsigned>(i));
    return !value.empty() && value != "0";
  };
  write_checked(out, "/*!");
  if (int i = column_value("Engine"); wanted(i))
    print_checked(out, " engine=%s", status.c_str(static_cast<unsigned>(i)));
  if (int i = column_value("Create_options"); wanted(i))
    print_checked(out, " %s", status.c_str(static_cast<unsigned>(i)));
  if (int i = column_value("Comment"); wanted(i)) {
    write_checked(out, " comment=");
    const std::string_view value = status.text(static_cast<unsigned>(i));
    unescape(out, session.connection, value.data(), value.size());
  }
  write_checked(out, " */");
}

// The same mark as the XML form's: the rebuilt structure of a view has always carried it.
void sql_form::structure_view_options(FILE *out) const {
  write_checked(out, "\t\t<options Comment=\"view\" />\n");
}

void sql_form::structure_end(FILE *out) const {
  write_checked(out, ";\n");
}

std::optional<dump_status> sql_form::rows_on_server(const dump_session &, const char *,
                                                    const std::string &,
                                                    const std::optional<std::string> &) const {
  return std::nullopt;
}

void sql_form::rows_intro(FILE *out) const {
  if (!settings().compact) write_checked(out, "\n");
}

void sql_form::rows_start(FILE *, const char *) const {}

// A table's rows end a compressed frame: it can be read, or lost, on its own.
void sql_form::rows_end(FILE *out) const {
  end_output_frame(out);
}

long sql_form::write_rows(const dump_session &, korvo_result *result, FILE *out,
                          const row_format &format, std::string_view insert) const {
  const dump_settings &settings = this->settings();
  const bool extended = settings.extended_insert;
  // Streamed rows are formatted on several threads where there are processors for them; the
  // bytes are the same either way.
  const unsigned formatters = settings.quick ? row_formatters_for(out, processors_) : 0;
  if (formatters > 0) return dump_rows_pipelined(result, out, format, insert, extended, formatters);
  long row_count = 0;
  row_output rows(out);
  extended_inserts statements(rows, insert, format.statement_limit);
  while (korvo_row row = korvo_fetch_row(result)) {
    const std::uint64_t *lengths = korvo_fetch_lengths(result);
    if (extended)
      statements.add(row, lengths, format);
    else
      add_single_insert(rows, insert, row, lengths, format);
    ++row_count;
  }
  statements.finish();
  rows.flush();
  return row_count;
}

void sql_form::routines_start(FILE *) const {}

dump_status sql_form::routine(const dump_session &session, FILE *out, const char *database,
                              const char *db_collation, const routine_kind &kind,
                              const checked_result &create) const {
  return write_routine(session, settings(), out, database, db_collation, kind, create);
}

void sql_form::routines_end(FILE *) const {}

// The session's time zone is saved once for all events; each event sets its own.
dump_status sql_form::events_start(const dump_session &session, FILE *out, const char *database,
                                   char *db_collation, std::size_t size) const {
  write_checked(out, "/*!50106 SET @save_time_zone= @@TIME_ZONE */ ;\n");
  return fetch_db_collation(session, database, db_collation, size, session.quoting(settings()));
}

dump_status sql_form::event(const dump_session &session, FILE *out, const char *database,
                            const char *db_collation, const checked_result &create,
                            std::string &delimiter) const {
  return write_event(session, settings(), out, database, db_collation, create, delimiter);
}

void sql_form::events_end(FILE *out) const {
  write_checked(out, "DELIMITER ;\n");
  write_checked(out, "/*!50106 SET TIME_ZONE= @save_time_zone */ ;\n");
}

void sql_form::triggers_start(FILE *, const char *) const {}

dump_status sql_form::trigger(const dump_session &session, FILE *out, const char *database,
                              const char *db_collation, const checked_result &create,
                              const name_quoting &how) const {
  const std::string text = versioned_program(create.text(2), "*/ /*!50017", " TRIGGER");
  return write_stored_program(
      session, out, database, db_collation,
      stored_program_of("trigger", create.row(), create.column_count(), text), how);
}

dump_status sql_form::old_server_trigger(const dump_session &session, FILE *out,
                                         korvo_result *listing, korvo_row row, const char *table,
                                         const name_quoting &how) const {
  return write_old_server_trigger(session, settings(), out, listing, row, table, how);
}

void sql_form::triggers_end(FILE *) const {}

std::unique_ptr<dump_form> make_sql_form(const dump_settings &settings) {
  return std::make_unique<sql_form>(settings);
}
