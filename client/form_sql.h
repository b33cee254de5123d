// The SQL form of the dump (see form.h): statements and "-- " comments in one stream, the form
// every restore reads. Tab mode's form places this text into per-table files; the header and
// footer of such a file leave out what only a whole dump needs. The methods are defined in
// form_sql.cpp and, for the statements of databases, tables and views, form_sql_schema.cpp.
#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "client/form.h"

// Writes each piece of the dump as SQL text to the stream the caller passes in. The object keeps
// nothing from one schema piece to the next, so the order of calls shows only in the text:
// view_placeholder creates a table under the view's name, and final_view later drops that table
// and creates the view. The character-set blocks of tables, views and stored programs share the
// user variable @saved_cs_client, so each block must restore it before the next one starts. A
// nested block would overwrite the outer saved value.
class sql_form : public dump_form {
 public:
  explicit sql_form(const dump_settings &settings);

  void dump_header(const dump_session &session, FILE *out, const char *database) const override;
  void dump_footer(const dump_session &session, FILE *out) const override;
  void file_header(const dump_session &session, FILE *out, const char *database,
                   bool table_file) const override;
  void file_footer(const dump_session &session, FILE *out, bool table_file) const override;
  void comment(FILE *out, std::string_view text) const override;
  void text(FILE *out, std::string_view text) const override;
  void replication_position(FILE *out, const std::string &file_literal,
                            const char *position) const override;

  dump_status database_preamble(const dump_session &session, FILE *out, char *database,
                                database_preamble_fn preamble) const override;
  // In form_sql_schema.cpp.
  void database_drop(FILE *out, const char *quoted_database) const override;
  // Empty server_text makes the form write its own CREATE DATABASE with a versioned IF NOT EXISTS.
  // Otherwise server_text goes out unchanged with ";" added, so it must come without a terminator,
  // and quoted_database is not used.
  void database_create(FILE *out, const char *quoted_database,
                       std::string_view server_text) const override;
  void database_start(FILE *out, const char *database) const override;
  void database_end(FILE *out) const override;

  // The stream comes back through file, a reference to the caller's pointer, while the returned
  // status tells how the call went. close_object_file takes the pointer by value, so it cannot
  // reset the caller's copy.
  dump_status open_object_file(const dump_session &session, const char *table, const char *database,
                               object_file how, FILE *&file) const override;
  void close_object_file(const dump_session &session, FILE *file, bool with_footer) const override;

  // True because create_statement below writes the server's own CREATE text whole.
  bool takes_create_statement() const override { return true; }
  void structure_start(FILE *out, const char *table,
                       const std::string &quoted_table) const override;
  void structure_column(const dump_session &session, FILE *out, const checked_result &columns,
                        const std::string &quoted_table, const std::string &column,
                        bool first) const override;
  void structure_keys(const dump_session &session, FILE *out, checked_result &keys) const override;
  void structure_options(const dump_session &session, FILE *out,
                         const checked_result &status) const override;
  void structure_view_options(FILE *out) const override;
  void structure_end(FILE *out) const override;
  // In form_sql_schema.cpp.
  void table_drop(FILE *out, const std::string &plain_table) const override;
  // With log_table, the first 13 characters, the length of "CREATE TABLE ", are cut and "CREATE
  // TABLE IF NOT EXISTS " is written instead, so the text must start with exactly those words. A
  // text shorter than 13 characters goes out unchanged. In the two oldest compatible modes the
  // lines that switch the character set to utf8 and back are left out.
  void create_statement(FILE *out, std::string_view text, bool log_table) const override;
  // Reads fields to its end, taking the column name from cell 0 and its type from cell 1: rows (a,
  // int) and (b, text) give two column lines joined by a comma. An empty result writes nothing at
  // all, not even the DROP VIEW, which otherwise depends on add_drop_table.
  void view_placeholder(const dump_session &session, FILE *out, checked_result &fields,
                        const std::string &quoted_table,
                        const std::string &plain_table) const override;
  void view_placeholder_failed(FILE *out, const std::string &quoted_table,
                               std::string_view create_text) const override;

  void routines_start(FILE *out) const override;
  dump_status routine(const dump_session &session, FILE *out, const char *database,
                      const char *db_collation, const routine_kind &kind,
                      const checked_result &create) const override;
  void routines_end(FILE *out) const override;
  dump_status events_start(const dump_session &session, FILE *out, const char *database,
                           char *db_collation, std::size_t size) const override;
  dump_status event(const dump_session &session, FILE *out, const char *database,
                    const char *db_collation, const checked_result &create,
                    std::string &delimiter) const override;
  void events_end(FILE *out) const override;
  void triggers_start(FILE *out, const char *table) const override;
  dump_status trigger(const dump_session &session, FILE *out, const char *database,
                      const char *db_collation, const checked_result &create,
                      const name_quoting &how) const override;
  dump_status old_server_trigger(const dump_session &session, FILE *out, korvo_result *listing,
                                 korvo_row row, const char *table,
                                 const name_quoting &how) const override;
  void triggers_end(FILE *out) const override;
  // In form_sql_schema.cpp.
  void final_view(const dump_session &session, FILE *out,
                  const view_definition &view) const override;

  // An empty optional is different from a status that reports success. In an implementation,
  // "return {}" gives the empty optional, so success has to be returned as an explicit
  // dump_status.
  std::optional<dump_status> rows_on_server(
      const dump_session &session, const char *table, const std::string &quoted_table,
      const std::optional<std::string> &order_by) const override;
  void rows_intro(FILE *out) const override;
  void rows_start(FILE *out, const char *table) const override;
  void rows_end(FILE *out) const override;
  long write_rows(const dump_session &session, korvo_result *result, FILE *out,
                  const row_format &format, std::string_view insert) const override;

 private:
  // Read once for the run, not for every table: it costs system calls.
  unsigned processors_;
};
