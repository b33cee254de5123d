// Tab mode's form (see form.h): the text of the SQL or XML form, placed in one ".sql" file per
// table (its structure, triggers and final view, each file with its own header and footer),
// while the server writes the table's rows into a ".txt" file beside it. The main output gets
// only what belongs to no table (tablespaces, the replication position, events, routines), and no
// header, footer or database preamble.
#include <fcntl.h>

#include <cstring>
#include <optional>
#include <string>
#include <utility>

#include "client/errors.h"
#include "client/form.h"
#include "client/output.h"
#include "client/quoting.h"
#include "client/tab_files.h"
#include "kosys/files.h"
#include "kosys/paths.h"

namespace {

// Tab mode: the server writes the rows into <dir>/<table>.txt on its own host.
dump_status dump_table_to_outfile(const dump_session &session, const dump_settings &settings,
                                  const char *table, const std::string &quoted_table,
                                  const std::optional<std::string> &order_by) {
  // One buffer serves two uses in turn: the path for deleting the old file, then, after
  // conversion, the name written into the statement.
  char file_name[ko_fn_reflen];
  // A name that does not fit ends the function here, before anything is deleted or sent to the
  // server.
  if (!tab_file_path(settings, table, ".txt", true, file_name))
    return report_tab_name_too_long(settings, table, ".txt");
  // Only ever the file inside the --tab directory: the name holds no separator and no dot.
  // A file that is not there yet is the usual case; one that cannot go fails at its creation.
  static_cast<void>(ko_delete(file_name, kof_no_flags));
  // Converted in place, and only after the delete: the delete takes the path as tab_file_path
  // built it, while the statement needs the form with forward slashes.
  to_unix_path(file_name);

  // The file holds the bytes as the server has them unless a character set was asked for.
  const bool charset_chosen = std::strcmp(settings.default_character_set, "utf8") != 0;
  // The numbered comments are conditional: a server older than the number skips the enclosed text,
  // so one statement serves old and new servers.
  std::string query = "SELECT /*!40001 SQL_NO_CACHE */ * INTO OUTFILE ";
  query += literal_quoted(session.connection, file_name);
  // The choice compares names as text: "utf8" gives CHARACTER SET binary, which converts nothing,
  // while "latin1" gives CHARACTER SET latin1.
  query += " /*!50138 CHARACTER SET ";
  query += charset_chosen ? settings.default_character_set : "binary";
  query += " */";
  // The keyword FIELDS may stand only once, in front of the first field option, so it is added
  // here if at least one of the four is set. With only a terminator given, the clause reads FIELDS
  // TERMINATED BY and its value.
  if (settings.fields_terminated_by != nullptr || settings.fields_enclosed_by != nullptr ||
      settings.fields_optionally_enclosed_by != nullptr || settings.fields_escaped_by != nullptr)
    query += " FIELDS";
  add_load_option(query, " TERMINATED BY ", settings.fields_terminated_by);
  add_load_option(query, " ENCLOSED BY ", settings.fields_enclosed_by);
  add_load_option(query, " OPTIONALLY ENCLOSED BY ", settings.fields_optionally_enclosed_by);
  add_load_option(query, " ESCAPED BY ", settings.fields_escaped_by);
  // This option carries its own LINES keyword, so it is left out of the test above. The grammar
  // wants it after the field options.
  add_load_option(query, " LINES TERMINATED BY ", settings.lines_terminated_by);
  query += " FROM ";
  query += quoted_table;
  // The condition goes in exactly as the user gave it, so it must be SQL text without the word
  // WHERE. It has to come before ORDER BY.
  if (settings.where != nullptr) {
    query += " WHERE ";
    query += settings.where;
  }
  // An empty optional leaves the rows in whatever order the server reads them; otherwise the text
  // is the bare sort list, without its keywords.
  if (order_by) {
    query += " ORDER BY ";
    query += *order_by;
  }
  // SELECT ... INTO OUTFILE sends no rows back, so there is no result to fetch or free after
  // success, and the connection is ready for the next statement.
  if (korvo_real_query(session.connection, query.data(),
                       static_cast<unsigned long>(query.size())) != 0)
    return DB_error(session.connection, "when executing 'SELECT INTO OUTFILE'");
  return {};
}

// A wrapper around another dump_form. Most calls go straight to text_, which decides how the text
// looks; this class decides where it goes. Its own behaviour lies in the empty dump header and
// footer, the skipped database preamble, the opening and closing of a file per table, and the rows
// left to the server. A new method of dump_form normally needs a forwarding override here.
class tab_form final : public dump_form {
 public:
  // Takes over text_form, which must not be null: the forwarding methods use it without a check.
  tab_form(const dump_settings &settings, std::unique_ptr<dump_form> text_form)
      : dump_form(settings), text_(std::move(text_form)) {}

  // Empty on purpose, unlike file_header: the header belongs in each table's file, where
  // open_object_file writes it.
  void dump_header(const dump_session &, FILE *, const char *) const override {}
  void dump_footer(const dump_session &, FILE *) const override {}
  void file_header(const dump_session &session, FILE *out, const char *database,
                   bool table_file) const override {
    text_->file_header(session, out, database, table_file);
  }
  void file_footer(const dump_session &session, FILE *out, bool table_file) const override {
    text_->file_footer(session, out, table_file);
  }
  void comment(FILE *out, std::string_view text) const override { text_->comment(out, text); }
  void text(FILE *out, std::string_view text) const override { text_->text(out, text); }
  void replication_position(FILE *out, const std::string &file_literal,
                            const char *position) const override {
    text_->replication_position(out, file_literal, position);
  }

  // The files are per table; a database has no text of its own outside them.
  dump_status database_preamble(const dump_session &, FILE *, char *,
                                database_preamble_fn) const override {
    // Reports success without calling the callback or touching the caller's buffer.
    return {};
  }
  void database_drop(FILE *out, const char *quoted_database) const override {
    text_->database_drop(out, quoted_database);
  }
  void database_create(FILE *out, const char *quoted_database,
                       std::string_view server_text) const override {
    text_->database_create(out, quoted_database, server_text);
  }
  void database_start(FILE *out, const char *database) const override {
    text_->database_start(out, database);
  }
  void database_end(FILE *out) const override { text_->database_end(out); }

  // On success, file is open for the caller, who hands it back through close_object_file.
  dump_status open_object_file(const dump_session &session, const char *table, const char *database,
                               object_file how, FILE *&file) const override {
    // Append mode keeps what an earlier opening wrote and adds after it.
    const int flags = how == object_file::append ? O_WRONLY | O_APPEND : O_WRONLY;
    // On failure nothing is written, and the status goes to the caller unchanged.
    if (dump_status opened = open_sql_file_for_table(settings(), table, flags, file); !opened.ok())
      return opened;
    // Only a fresh file gets the header; a file reopened for appending would otherwise carry a
    // second one in its middle.
    if (how == object_file::fresh) file_header(session, file, database, true);
    return {};
  }
  // Pass with_footer only at the last closing of a table's file: text appended later would land
  // behind the footer. The file is closed either way.
  void close_object_file(const dump_session &session, FILE *file, bool with_footer) const override {
    if (with_footer) {
      write_checked(file, "\n");
      file_footer(session, file, true);
    }
    close_sql_file(file);
  }

  // The wrapped form's answer selects how the structure is written. The XML form says false and
  // prints the server's listings row by row through the structure methods.
  bool takes_create_statement() const override { return text_->takes_create_statement(); }
  void structure_start(FILE *out, const char *table,
                       const std::string &quoted_table) const override {
    text_->structure_start(out, table, quoted_table);
  }
  void structure_column(const dump_session &session, FILE *out, const checked_result &columns,
                        const std::string &quoted_table, const std::string &column,
                        bool first) const override {
    text_->structure_column(session, out, columns, quoted_table, column, first);
  }
  // keys is not const because the wrapped form may advance it. The XML form reads it to the end,
  // so its rows cannot be read again afterwards.
  void structure_keys(const dump_session &session, FILE *out, checked_result &keys) const override {
    text_->structure_keys(session, out, keys);
  }
  void structure_options(const dump_session &session, FILE *out,
                         const checked_result &status) const override {
    text_->structure_options(session, out, status);
  }
  void structure_view_options(FILE *out) const override { text_->structure_view_options(out); }
  void structure_end(FILE *out) const override { text_->structure_end(out); }
  void table_drop(FILE *out, const std::string &plain_table) const override {
    text_->table_drop(out, plain_table);
  }
  void create_statement(FILE *out, std::string_view text, bool log_table) const override {
    text_->create_statement(out, text, log_table);
  }
  void view_placeholder(const dump_session &session, FILE *out, checked_result &fields,
                        const std::string &quoted_table,
                        const std::string &plain_table) const override {
    text_->view_placeholder(session, out, fields, quoted_table, plain_table);
  }
  void view_placeholder_failed(FILE *out, const std::string &quoted_table,
                               std::string_view create_text) const override {
    text_->view_placeholder_failed(out, quoted_table, create_text);
  }

  // The returned optional always holds a value here, which tells the caller that the rows were
  // dealt with on the server. The status inside still has to be checked, since the statement may
  // have failed. The XML form on its own returns an empty optional instead.
  std::optional<dump_status> rows_on_server(
      const dump_session &session, const char *table, const std::string &quoted_table,
      const std::optional<std::string> &order_by) const override {
    return dump_table_to_outfile(session, settings(), table, quoted_table, order_by);
  }
  // No rows pass through the client in this form; these are the text form's all the same.
  void rows_intro(FILE *out) const override { text_->rows_intro(out); }
  void rows_start(FILE *out, const char *table) const override { text_->rows_start(out, table); }
  void rows_end(FILE *out) const override { text_->rows_end(out); }
  long write_rows(const dump_session &session, korvo_result *result, FILE *out,
                  const row_format &format, std::string_view insert) const override {
    return text_->write_rows(session, result, out, format, insert);
  }

  void routines_start(FILE *out) const override { text_->routines_start(out); }
  dump_status routine(const dump_session &session, FILE *out, const char *database,
                      const char *db_collation, const routine_kind &kind,
                      const checked_result &create) const override {
    return text_->routine(session, out, database, db_collation, kind, create);
  }
  void routines_end(FILE *out) const override { text_->routines_end(out); }
  // db_collation is a buffer of size bytes for the wrapped form to fill. The XML form leaves it
  // untouched, so its contents must not be taken as set after every successful call.
  dump_status events_start(const dump_session &session, FILE *out, const char *database,
                           char *db_collation, std::size_t size) const override {
    return text_->events_start(session, out, database, db_collation, size);
  }
  // delimiter is passed on by reference, so a change made by the wrapped form reaches the caller
  // and can carry over to the next event.
  dump_status event(const dump_session &session, FILE *out, const char *database,
                    const char *db_collation, const checked_result &create,
                    std::string &delimiter) const override {
    return text_->event(session, out, database, db_collation, create, delimiter);
  }
  void events_end(FILE *out) const override { text_->events_end(out); }
  void triggers_start(FILE *out, const char *table) const override {
    text_->triggers_start(out, table);
  }
  dump_status trigger(const dump_session &session, FILE *out, const char *database,
                      const char *db_collation, const checked_result &create,
                      const name_quoting &how) const override {
    return text_->trigger(session, out, database, db_collation, create, how);
  }
  // The wrapped form decides what becomes of the listing row: the XML form ignores it and writes a
  // warning comment.
  dump_status old_server_trigger(const dump_session &session, FILE *out, korvo_result *listing,
                                 korvo_row row, const char *table,
                                 const name_quoting &how) const override {
    return text_->old_server_trigger(session, out, listing, row, table, how);
  }
  void triggers_end(FILE *out) const override { text_->triggers_end(out); }
  void final_view(const dump_session &session, FILE *out,
                  const view_definition &view) const override {
    text_->final_view(session, out, view);
  }

 private:
  // Set once by the constructor and owned for the life of this object.
  std::unique_ptr<dump_form> text_;
};

}  // namespace

// The caller gives up text_form; the returned object destroys it with itself.
std::unique_ptr<dump_form> make_tab_form(const dump_settings &settings,
                                         std::unique_ptr<dump_form> text_form) {
  return std::make_unique<tab_form>(settings, std::move(text_form));
}
