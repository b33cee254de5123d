// The output form of a dump: the one interface through which every writer puts down what depends
// on the form (the header and footer, comments, the text between objects, the start and end of
// databases and tables, a table's rows, stored objects, the files a table's objects go to). The
// SQL text, the XML document and tab mode's per-table files are its three implementations,
// each in its own files (form_sql*.cpp, form_xml.cpp, form_tab.cpp); the driver chooses one from
// the options and hands it down, and no writer asks which form it writes. A new form (a
// directory of files, compressed streams) is one more implementation.
//
// Writers keep what is the same in every form: the queries, the checks of the replies, the
// order of the objects and the failure rules. A form writes; it reports only failures of its own
// output (and of the server queries its text needs, such as a database's collation).
//
// Rows are the hot path: one call per table hands the form the result and the row format, and
// the form's own loop writes every row with direct calls; nothing virtual runs per row or value.
#pragma once

#include <cstddef>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "client/errors.h"
#include "client/quoting.h"
#include "client/session.h"
#include "client/settings.h"
#include "libkorvo/korvo.h"

// How a table's object file is opened: anew with the file's header (structure, final view), or
// to add to what the table's file holds (triggers after the structure).
enum class object_file { fresh, append };

class checked_result;
class dump_form;
struct row_format;
struct routine_kind;

// What a database writer has written before a database's tables in the forms that have a
// preamble (CREATE DATABASE for the table pass, nothing for the view pass): it asks the server
// and has form write to out; given the quoted name.
using database_preamble_fn = dump_status (*)(const dump_session &session, const dump_form &form,
                                             FILE *out, char *quoted_database);

// What the view pass read of one view for its final definition.
struct view_definition {
  std::string quoted_table;  // forced quotes
  std::string plain_table;   // conditional quotes
  std::string create_text;   // the server's CREATE text of the view
  // Whether the server's views table gave the view's row (an older server has no such table),
  // and whether every value of it was there.
  bool listed = false;
  bool complete = false;
  std::string check_option, definer, security_type, client_charset, collation_connection;
};

class dump_form {
 public:
  explicit dump_form(const dump_settings &settings) : settings_(settings) {}
  virtual ~dump_form() = default;
  dump_form(const dump_form &) = delete;
  dump_form &operator=(const dump_form &) = delete;

  const dump_settings &settings() const { return settings_; }

  // ---- The main output as a whole.
  // Its first and last text (database is named in the header; null for all databases).
  virtual void dump_header(const dump_session &session, FILE *out, const char *database) const = 0;
  virtual void dump_footer(const dump_session &session, FILE *out) const = 0;
  // The first and last text of one output file of this form's text: the whole dump, or
  // (table_file) the file of one table's objects, which a file of its rows accompanies.
  virtual void file_header(const dump_session &session, FILE *out, const char *database,
                           bool table_file) const = 0;
  virtual void file_footer(const dump_session &session, FILE *out, bool table_file) const = 0;
  // A comment, formatted and made safe (print_comment decides whether it is written at all).
  virtual void comment(FILE *out, std::string_view text) const = 0;
  // SQL text that stands between objects in every form (lock lines, tablespaces, the rebuilt
  // structure's DROP TABLE, the flush of the grant tables).
  virtual void text(FILE *out, std::string_view text) const = 0;
  // The same, printf-formatted.
  void print_text(FILE *out, const char *format, ...) const __attribute__((format(printf, 3, 4)));
  // The replication position of --master-data (the file name already a literal).
  virtual void replication_position(FILE *out, const std::string &file_literal,
                                    const char *position) const = 0;

  // ---- Databases.
  // The database's preamble after it was selected: in the forms that have one, the "Current
  // Database" comment, what `preamble` writes, and the USE line.
  virtual dump_status database_preamble(const dump_session &session, FILE *out, char *database,
                                        database_preamble_fn preamble) const = 0;
  // The statements of a database's preamble: DROP DATABASE, and CREATE DATABASE from the
  // server's text (empty: the plain statement stands in for it).
  virtual void database_drop(FILE *out, const char *quoted_database) const = 0;
  virtual void database_create(FILE *out, const char *quoted_database,
                               std::string_view server_text) const = 0;
  // The start and end of a database's objects in the main output.
  virtual void database_start(FILE *out, const char *database) const = 0;
  virtual void database_end(FILE *out) const = 0;

  // ---- The file a table's objects (structure, triggers, final view) go to.
  // Into file: the main output, or a file of the table's own with its header when fresh. The
  // failure (file set to null) when it cannot be opened (reported).
  virtual dump_status open_object_file(const dump_session &session, const char *table,
                                       const char *database, object_file how,
                                       FILE *&file) const = 0;
  // Ends what open_object_file gave: with the file's footer when asked.
  virtual void close_object_file(const dump_session &session, FILE *file,
                                 bool with_footer) const = 0;

  // ---- Table structure.
  // Whether the form writes the server's own CREATE statement; a form that does not gets the
  // structure rebuilt from the column, key and status listings below.
  virtual bool takes_create_statement() const = 0;
  // The rebuilt structure: its start, one call per column (first: no column before it), the key
  // listing as a whole, the status row of --create-options, the mark of a view (whose keys the
  // server refuses) and the end.
  virtual void structure_start(FILE *out, const char *table,
                               const std::string &quoted_table) const = 0;
  virtual void structure_column(const dump_session &session, FILE *out,
                                const checked_result &columns, const std::string &quoted_table,
                                const std::string &column, bool first) const = 0;
  virtual void structure_keys(const dump_session &session, FILE *out,
                              checked_result &keys) const = 0;
  virtual void structure_options(const dump_session &session, FILE *out,
                                 const checked_result &status) const = 0;
  virtual void structure_view_options(FILE *out) const = 0;
  virtual void structure_end(FILE *out) const = 0;
  // The structure from the server's own CREATE statement; only a form that takes it is asked.
  // The statement that drops the table first (plain_table: conditionally quoted).
  virtual void table_drop(FILE *out, const std::string &plain_table) const = 0;
  // The server's CREATE text of a table; log_table: a log table of the korvo database, which a
  // restore creates only where it is missing.
  virtual void create_statement(FILE *out, std::string_view text, bool log_table) const = 0;
  // A view's placeholder: a table with the view's columns from fields (the view's field listing,
  // Field and Type, every name checked), so that objects referring to the view can be created
  // before the view itself.
  virtual void view_placeholder(const dump_session &session, FILE *out, checked_result &fields,
                                const std::string &quoted_table,
                                const std::string &plain_table) const = 0;
  // The note left instead when the server called the view invalid; create_text is its CREATE
  // text as the server sent it.
  virtual void view_placeholder_failed(FILE *out, const std::string &quoted_table,
                                       std::string_view create_text) const = 0;

  // ---- Table rows.
  // A form that has the server write the rows itself does so here and returns how that went; the
  // others return nothing and the data writer reads the rows for them.
  virtual std::optional<dump_status> rows_on_server(
      const dump_session &session, const char *table, const std::string &quoted_table,
      const std::optional<std::string> &order_by) const = 0;
  // Before the rows' query is sent, after the table's data comments.
  virtual void rows_intro(FILE *out) const = 0;
  // The start and end of the rows, around the lines before and after them.
  virtual void rows_start(FILE *out, const char *table) const = 0;
  virtual void rows_end(FILE *out) const = 0;
  // Every row of result (read over session) to out; insert is the prefix of the table's INSERT
  // statements. Returns the number of rows written; the caller checks the connection after.
  virtual long write_rows(const dump_session &session, korvo_result *result, FILE *out,
                          const row_format &format, std::string_view insert) const = 0;

  // ---- Stored objects: the row of SHOW CREATE at hand in `create`.
  virtual void routines_start(FILE *out) const = 0;
  virtual dump_status routine(const dump_session &session, FILE *out, const char *database,
                              const char *db_collation, const routine_kind &kind,
                              const checked_result &create) const = 0;
  virtual void routines_end(FILE *out) const = 0;
  // Before the first event: fills db_collation where the form needs it (it may ask the server);
  // the failure of that (reported).
  virtual dump_status events_start(const dump_session &session, FILE *out, const char *database,
                                   char *db_collation, std::size_t size) const = 0;
  // delimiter is the statement delimiter in force, ";" before the first event; an event may
  // change it.
  virtual dump_status event(const dump_session &session, FILE *out, const char *database,
                            const char *db_collation, const checked_result &create,
                            std::string &delimiter) const = 0;
  virtual void events_end(FILE *out) const = 0;
  virtual void triggers_start(FILE *out, const char *table) const = 0;
  virtual dump_status trigger(const dump_session &session, FILE *out, const char *database,
                              const char *db_collation, const checked_result &create,
                              const name_quoting &how) const = 0;
  // A trigger of a server without SHOW CREATE TRIGGER, from its row of the trigger listing; the
  // failure when it could not be written (reported).
  virtual dump_status old_server_trigger(const dump_session &session, FILE *out,
                                         korvo_result *listing, korvo_row row, const char *table,
                                         const name_quoting &how) const = 0;
  virtual void triggers_end(FILE *out) const = 0;
  // A view's final definition, which replaces its placeholder table.
  virtual void final_view(const dump_session &session, FILE *out,
                          const view_definition &view) const = 0;

 private:
  const dump_settings &settings_;
};

// The forms; the driver chooses one (--xml, else SQL; placed in per-table files by --tab).
std::unique_ptr<dump_form> make_sql_form(const dump_settings &settings);
std::unique_ptr<dump_form> make_xml_form(const dump_settings &settings);
// Tab mode: the text of text_form (SQL or XML) in one file per table, the rows in files the
// server writes.
std::unique_ptr<dump_form> make_tab_form(const dump_settings &settings,
                                         std::unique_ptr<dump_form> text_form);
