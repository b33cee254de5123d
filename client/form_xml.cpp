// The XML form of the dump (see form.h): one document with a database element per database and,
// inside, the elements of each table's structure, rows and triggers, then the database's events
// and routines. Comments become XML comments, and the SQL text that stands between objects (lock
// lines, tablespaces) is written as quoted character data, so that no text can
// open markup. The element printers themselves are xml.h's.
#include <cstdint>
#include <cstring>
#include <vector>

#include "client/comments.h"
#include "client/form.h"
#include "client/output.h"
#include "client/results.h"
#include "client/routines.h"
#include "client/run_state.h"
#include "client/sql_rows.h"
#include "client/xml.h"

namespace {

class xml_form final : public dump_form {
 public:
  explicit xml_form(const dump_settings &settings) : dump_form(settings) {}

  void dump_header(const dump_session &session, FILE *out, const char *database) const override {
    file_header(session, out, database, false);
  }
  void dump_footer(const dump_session &session, FILE *out) const override {
    file_footer(session, out, false);
  }
  // The root is written even under --compact: without it there is no document.
  void file_header(const dump_session &, FILE *out, const char *, bool) const override {
    std::fputs("<?xml version=\"1.0\"?>\n", out);
    std::fputs("<korvodump xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n", out);
    check_io(out);
  }
  void file_footer(const dump_session &, FILE *out, bool) const override {
    std::fputs("</korvodump>\n", out);
    check_io(out);
  }
  void comment(FILE *out, std::string_view text) const override {
    print_xml_comment(out, text.size(), text.data());
  }
  void text(FILE *out, std::string_view text) const override {
    print_quoted_xml(out, text.data(), text.size(), false);
  }
  // A document can carry the statement only as a comment; it is written even without comments.
  void replication_position(FILE *out, const std::string &file_literal,
                            const char *position) const override {
    print_comment(*this, out, true, "CHANGE MASTER TO MASTER_LOG_FILE=%s, MASTER_LOG_POS=%s;",
                  file_literal.c_str(), position);
  }

  // The database element names the database; there is nothing to create or select.
  dump_status database_preamble(const dump_session &, FILE *, char *,
                                database_preamble_fn) const override {
    return {};
  }
  // Never asked: the form has no preamble.
  void database_drop(FILE *, const char *) const override {}
  void database_create(FILE *, const char *, std::string_view) const override {}
  void database_start(FILE *out, const char *database) const override {
    print_xml_tag(out, "", "\n", "database", "name=", database, nullptr);
  }
  void database_end(FILE *out) const override { write_checked(out, "</database>\n"); }

  dump_status open_object_file(const dump_session &, const char *, const char *, object_file,
                               FILE *&file) const override {
    file = md_result_file;
    return {};
  }
  void close_object_file(const dump_session &, FILE *, bool) const override {}

  // The structure is the server's listings, a row element per row.
  bool takes_create_statement() const override { return false; }
  void structure_start(FILE *out, const char *table, const std::string &) const override {
    print_xml_tag(out, "\t", "\n", "table_structure", "name=", table, nullptr);
  }
  void structure_column(const dump_session &, FILE *out, const checked_result &columns,
                        const std::string &, const std::string &, bool) const override {
    print_xml_row(out, "field", columns.get(), columns.row(), nullptr);
  }
  void structure_keys(const dump_session &, FILE *out, checked_result &keys) const override {
    while (keys.next()) print_xml_row(out, "key", keys.get(), keys.row(), nullptr);
  }
  void structure_options(const dump_session &, FILE *out,
                         const checked_result &status) const override {
    print_xml_row(out, "options", status.get(), status.row(), nullptr);
  }
  // The server refuses a view's keys; this mark stands in for them.
  void structure_view_options(FILE *out) const override {
    write_checked(out, "\t\t<options Comment=\"view\" />\n");
  }
  void structure_end(FILE *out) const override { write_checked(out, "\t</table_structure>\n"); }
  // Never asked: the form does not take the server's CREATE statement.
  void table_drop(FILE *, const std::string &) const override {}
  void create_statement(FILE *, std::string_view, bool) const override {}
  void view_placeholder(const dump_session &, FILE *, checked_result &, const std::string &,
                        const std::string &) const override {}
  void view_placeholder_failed(FILE *, const std::string &, std::string_view) const override {}

  // Stored objects are row elements whose definition column becomes the content.
  void routines_start(FILE *out) const override { write_checked(out, "\t<routines>\n"); }
  dump_status routine(const dump_session &, FILE *out, const char *, const char *,
                      const routine_kind &kind, const checked_result &create) const override {
    print_xml_row(out, "routine", create.get(), create.row(), kind.body_column);
    return {};
  }
  void routines_end(FILE *out) const override { write_checked(out, "\t</routines>\n"); }
  // Elements carry no database collation: none is asked for.
  dump_status events_start(const dump_session &, FILE *out, const char *, char *,
                           std::size_t) const override {
    write_checked(out, "\t<events>\n");
    return {};
  }
  dump_status event(const dump_session &, FILE *out, const char *, const char *,
                    const checked_result &create, std::string &) const override {
    print_xml_row(out, "event", create.get(), create.row(), "Create Event");
    return {};
  }
  void events_end(FILE *out) const override { write_checked(out, "\t</events>\n"); }
  void triggers_start(FILE *out, const char *table) const override {
    print_xml_tag(out, "\t", "\n", "triggers", "name=", table, nullptr);
  }
  dump_status trigger(const dump_session &, FILE *out, const char *, const char *,
                      const checked_result &create, const name_quoting &) const override {
    print_xml_row(out, "trigger", create.get(), create.row(), "SQL Original Statement");
    return {};
  }
  // Written whether or not comments are on: the document says what it leaves out.
  dump_status old_server_trigger(const dump_session &, FILE *out, korvo_result *, korvo_row,
                                 const char *, const name_quoting &) const override {
    const char *text =
        "\nWarning! korvodump being run against old server that does not\n"
        "support 'SHOW CREATE TRIGGERS' statement. Skipping..\n";
    print_xml_comment(out, std::strlen(text), text);
    return {};
  }
  void triggers_end(FILE *out) const override { write_checked(out, "\t</triggers>\n"); }
  // Never asked: without the server's CREATE statement no placeholder is written, and there is
  // no view pass.
  void final_view(const dump_session &, FILE *, const view_definition &) const override {}

  std::optional<dump_status> rows_on_server(const dump_session &, const char *, const std::string &,
                                            const std::optional<std::string> &) const override {
    return std::nullopt;
  }
  void rows_intro(FILE *) const override {}
  void rows_start(FILE *out, const char *table) const override {
    print_xml_tag(out, "\t", "\n", "table_data", "name=", table, nullptr);
  }
  void rows_end(FILE *out) const override { write_checked(out, "\t</table_data>\n"); }
  long write_rows(const dump_session &session, korvo_result *result, FILE *out,
                  const row_format &format, std::string_view insert) const override;
};

// One row element: a value element per column, which carries the column's name.
void write_xml_row(FILE *out, korvo_row row, const std::uint64_t *lengths, const row_format &format,
                   const std::vector<xml_column> &columns) {
  std::fputs("\t<row>\n", out);
  for (std::size_t i = 0; i < format.kinds.size(); ++i) {
    const value_kind kind = format.kinds[i];
    const xml_value_form form = kind == value_kind::hex ? xml_value_form::hex
                                : kind == value_kind::text || kind == value_kind::temporal
                                    ? xml_value_form::text
                                    : xml_value_form::number;
    print_xml_value(out, columns[i], form, row[i], static_cast<std::size_t>(lengths[i]),
                    format.classes);
  }
  write_checked(out, "\t</row>\n");
}

// The value elements' start forms are made once per table, from the columns the data writer
// has checked.
long xml_form::write_rows(const dump_session &, korvo_result *result, FILE *out,
                          const row_format &format, std::string_view) const {
  std::vector<xml_column> columns;
  columns.reserve(format.kinds.size());
  korvo_field_seek(result, 0);
  for (std::size_t i = 0; i < format.kinds.size(); ++i)
    columns.push_back(xml_column_of(korvo_fetch_field(result)->col_name));
  long row_count = 0;
  while (korvo_row row = korvo_fetch_row(result)) {
    write_xml_row(out, row, korvo_fetch_lengths(result), format, columns);
    ++row_count;
  }
  return row_count;
}

}  // namespace

std::unique_ptr<dump_form> make_xml_form(const dump_settings &settings) {
  return std::make_unique<xml_form>(settings);
}
