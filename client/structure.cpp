// Table structure (see structure.h). Two ways to a CREATE statement: the server's own text from
// "show create table" (normal path), or a rebuild from the INFORMATION_SCHEMA column listing and
// "show keys" when the form does not take the server's text or the quoting option cannot be set.
// This module queries and checks; the form writes the statements, the placeholder of a view and
// the rebuilt structure from what it is given. Both also produce the column count
// and the INSERT prefix, which the data writer depends on even when no CREATE statement is
// written.
#include "client/structure.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "charset/charset.h"
#include "client/comments.h"
#include "client/errors.h"
#include "client/output.h"
#include "client/quoting.h"
#include "client/results.h"
#include "client/run_state.h"

namespace {

constexpr unsigned er_wrong_object = 1347;
constexpr unsigned er_view_invalid = 1356;

// A listed table without its status row: its type and options are unknown, so the dump may not
// be what the server holds. A failure like any other: status 2, and the run stops unless --force.
dump_status report_missing_status(const dump_session &session, const char *table) {
  std::fprintf(stderr, "Error: Couldn't read status information for table %s (%s)\n", table,
               korvo_error(session.connection));
  return maybe_exit(exit_server_error);
}

bool is_korvo_log_table(const char *database, const char *table) {
  return std::strcmp(database, "korvo") == 0 &&
         (std::strcmp(table, "general_log") == 0 || std::strcmp(table, "slow_log") == 0);
}

// The primary-key column list of --order-by-primary into list, or none.
dump_status primary_key_fields(const dump_session &session, const dump_settings &settings,
                               const std::string &quoted_table, std::optional<std::string> &list) {
  const std::string query = "SHOW KEYS FROM " + quoted_table;
  checked_result keys;
  if (korvo_query(session.connection, query.c_str()) != 0 ||
      (*keys.out() = store_result_set(session.connection)) == nullptr) {
    std::fprintf(stderr, "Warning: Couldn't read keys from table %s; records are NOT sorted (%s)\n",
                 quoted_table.c_str(), korvo_error(session.connection));
    return {};
  }
  // Non_unique, Key_name, Seq_in_index, Column_name.
  if (dump_status checked = keys.expect_columns(5, query); !checked.ok()) return checked;
  if (!keys.next()) return {};
  if (keys.is_null(1) || std::strcmp(keys.value(1), "0") != 0) return {};
  std::string columns;
  do {
    if (!columns.empty() && std::atoi(keys.c_str(3)) <= 1) break;
    if (keys.is_null(4)) break;
    if (!columns.empty()) columns += ',';
    columns += quoted(keys.text(4), false, session.quoting(settings));
  } while (keys.next());
  list = std::move(columns);
  return {};
}

void start_insert(const dump_settings &settings, std::string &insert, const char *insert_option,
                  const std::string &table_name, bool complete_insert) {
  insert = settings.replace ? "REPLACE " : "INSERT ";
  insert += insert_option;
  insert += "INTO ";
  insert += table_name;
  if (complete_insert) {
    insert += " (";
  } else {
    insert += " VALUES ";
    if (!settings.extended_insert) insert += "(";
  }
}

// The view placeholder from the view's field listing, written by the form. Sets written when
// the placeholder was written, which makes the view pass necessary.
dump_status write_view_placeholder(const dump_session &session, const dump_settings &settings,
                                   const dump_form &form, FILE *sql_file,
                                   checked_result &create_result, const std::string &quoted_table,
                                   const std::string &plain_table, bool &written) {
  verbose_msg(settings, "-- It's a view, create dummy table for view\n");
  std::string create_text;
  if (create_result.next()) create_text = create_result.text(1);
  create_result.reset();

  const std::string query = "SHOW FIELDS FROM " + quoted_table;
  checked_result fields;
  dump_status listed;
  {
    binary_results binary(session, settings, "view " + quoted_table);
    if (dump_status switched = binary.status(); !switched.ok()) return switched;
    listed = korvo_query_with_error_report(session.connection, fields.out(), query.c_str());
    if (listed.ends_run()) return listed;
    if (dump_status restored = binary.restore(); !restored.ok()) return restored;
  }
  if (!listed.ok()) {
    if (korvo_errno(session.connection) == er_view_invalid)
      form.view_placeholder_failed(sql_file, quoted_table, create_text);
    return listed;
  }
  // Field, Type.
  if (dump_status checked = fields.expect_columns(2, query); !checked.ok()) return checked;
  // A column without a name would make a placeholder that cannot be created: none is written.
  while (fields.next()) {
    if (fields.is_null(0))
      return report_unusable_reply(query,
                                   ("a column of view " + quoted_table + " has no name").c_str());
  }
  fields.rewind();
  form.view_placeholder(session, sql_file, fields, quoted_table, plain_table);
  written = true;
  return {};
}

struct path_state {
  const char *table;
  const char *database;
  table_plan *plan;          // its table_type is cleared when a table listed without engine
                             // proves a base table
  std::string quoted_table;  // forced quotes
  std::string plain_table;   // conditional quotes
  const char *insert_option;
  bool write_data;
  bool complete_insert;
  const dump_form *form;
  FILE *sql_file;                // md_result_file, or the file the form gave for the table
  bool sql_file_opened = false;  // the form gave a file, which needs closing (and its footer)
};

dump_status open_table_file(const dump_session &session, path_state &s) {
  FILE *file = nullptr;
  dump_status opened =
      s.form->open_object_file(session, s.table, s.database, object_file::fresh, file);
  if (!opened.ok()) return opened;
  s.sql_file = file;
  s.sql_file_opened = true;
  return {};
}

void close_table_file(const dump_session &session, path_state &s, bool with_footer = false) {
  if (s.sql_file_opened) {
    s.form->close_object_file(session, s.sql_file, with_footer);
    s.sql_file_opened = false;
    s.sql_file = md_result_file;
  }
}

// Reads the server's CREATE statement of the table (or view) under binary results; the failure
// when it could not be read (reported).
dump_status read_create_statement(const dump_session &session, const dump_settings &settings,
                                  path_state &s, checked_result &create, const std::string &query) {
  binary_results binary(session, settings, "table " + s.quoted_table);
  if (dump_status switched = binary.status(); !switched.ok()) return switched;
  if (dump_status read =
          korvo_query_with_error_report(session.connection, create.out(), query.c_str());
      !read.ok())
    return read;
  if (dump_status restored = binary.restore(); !restored.ok()) return restored;
  // Table (or View), Create Table (or Create View).
  return create.expect_columns(2, query);
}

// A status row without an engine marks a view, but a server also lists a base table it cannot
// open without one. The CREATE statement's first column tells them apart: such a table is dumped
// as a table (a failure to read it is then reported) instead of losing its rows as a view.
void settle_listed_view(const dump_settings &settings, path_state &s, bool view_result) {
  if (view_result || std::strcmp(s.plan->table_type, "VIEW") != 0) return;
  verbose_msg(settings,
              "-- Warning: table %s has no engine in its status; it is dumped as a table\n",
              s.quoted_table.c_str());
  s.plan->table_type[0] = '\0';
}

// For the paths that do not read the CREATE statement anyway. A failed query is reported and
// leaves the object a view.
dump_status confirm_listed_view(const dump_session &session, const dump_settings &settings,
                                path_state &s) {
  if (std::strcmp(s.plan->table_type, "VIEW") != 0) return {};
  const std::string query = "show create table " + s.quoted_table;
  checked_result create;
  if (dump_status read = create.query(session, query, 1); !read.ok()) return read;
  settle_listed_view(settings, s, std::strcmp(create.column_name(0), "View") == 0);
  return {};
}

// Whether a CREATE TABLE statement defines columns: after the table name a parenthesis opens
// that does not close at once. A statement of any other shape is no evidence either way.
bool create_statement_has_columns(std::string_view text) {
  constexpr std::string_view create = "CREATE TABLE ";
  if (text.substr(0, create.size()) != create) return false;
  text.remove_prefix(create.size());
  if (!text.empty() && (text.front() == '`' || text.front() == '"')) {
    // A quoted name, in which a doubled quote stands for one.
    const char quote = text.front();
    std::size_t end = 1;
    while (end < text.size()) {
      if (text[end] == quote && (end + 1 >= text.size() || text[end + 1] != quote)) break;
      end += text[end] == quote ? 2 : 1;
    }
    if (end >= text.size()) return false;
    text.remove_prefix(end + 1);
  } else {
    const std::size_t end = text.find_first_of(" (");
    if (end == std::string_view::npos) return false;
    text.remove_prefix(end);
  }
  const auto skip_spaces = [&text] {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t'))
      text.remove_prefix(1);
  };
  skip_spaces();
  if (text.empty() || text.front() != '(') return false;
  text.remove_prefix(1);
  skip_spaces();
  return !text.empty() && text.front() != ')';
}

// 'show fields' listed no column for a table whose rows are wanted. A table that really has none
// has none in its CREATE statement either and is left without rows as always; a statement that
// defines columns means the listing is wrong, and the rows must not be left out without a word.
// create_text is the statement already read, or null when the run does not write it (then it
// is read here). The failure when the replies disagree (reported, status 3) or the statement
// could not be read.
dump_status check_empty_column_listing(const dump_session &session, const path_state &s,
                                       const std::string *create_text) {
  std::string text;
  if (create_text != nullptr) {
    text = *create_text;
  } else {
    checked_result create;
    if (dump_status read = create.query(session, "show create table " + s.quoted_table, 2);
        !read.ok())
      return read;
    if (create.next()) text = create.text(1);
  }
  if (!create_statement_has_columns(text)) return {};
  return maybe_die(exit_consistency_error,
                   "Inconsistent structure of table %s: 'show fields from %s' lists no columns but "
                   "its CREATE statement defines some; its rows are not dumped",
                   s.quoted_table.c_str(), s.quoted_table.c_str());
}

// Normal path. Sets the plan's column count (0 when the columns could not be read). A failure
// that ends the run returns at once: the table's file is left for the end of the run to remove.
dump_status normal_path(const dump_session &session, const dump_settings &settings, path_state &s) {
  if (settings.no_create_info)
    if (dump_status confirmed = confirm_listed_view(session, settings, s); confirmed.ends_run())
      return confirmed;
  std::optional<std::string> create_text;  // the table's CREATE statement once it is read
  if (!settings.no_create_info) {
    const std::string query = "show create table " + s.quoted_table;
    checked_result create;
    if (dump_status read = read_create_statement(session, settings, s, create, query); !read.ok())
      return read;
    const bool view_result = std::strcmp(create.column_name(0), "View") == 0;
    settle_listed_view(settings, s, view_result);
    // A table's statement is checked before anything of it is written: a missing text must not
    // leave a DROP TABLE behind with an empty statement after it.
    if (!view_result && (!create.next() || create.is_null(1)))
      return report_unusable_reply(query,
                                   ("no CREATE statement for table " + s.quoted_table).c_str());
    if (dump_status opened = open_table_file(session, s); !opened.ok()) return opened;
    const bool is_view = std::strcmp(s.plan->table_type, "VIEW") == 0;
    print_comment(*s.form, s.sql_file, false,
                  is_view ? "\n--\n-- Temporary table structure for view %s\n--\n\n"
                          : "\n--\n-- Table structure for table %s\n--\n\n",
                  s.quoted_table.c_str());
    const bool log_table = is_korvo_log_table(s.database, s.table);
    if (settings.add_drop_table && !log_table) s.form->table_drop(s.sql_file, s.plain_table);

    if (view_result) {
      dump_status written =
          write_view_placeholder(session, settings, *s.form, s.sql_file, create, s.quoted_table,
                                 s.plain_table, s.plan->view_placeholder);
      if (written.ends_run()) return written;
      close_table_file(session, s);
      return written;
    }
    create_text.emplace(create.text(1));
    s.form->create_statement(s.sql_file, create.text(1), log_table);
  }

  const std::string query = "show fields from " + s.quoted_table;
  checked_result fields;
  if (dump_status listed = fields.query(session, query, 1); !listed.ok()) {
    if (listed.ends_run()) return listed;
    close_table_file(session, s);
    return listed;
  }
  if (s.write_data)
    start_insert(settings, s.plan->insert, s.insert_option, s.plain_table, s.complete_insert);
  bool first = true;
  while (fields.next()) {
    if (fields.is_null(0)) {
      dump_status unusable = report_unusable_reply(
          query, ("a column of table " + s.quoted_table + " has no name").c_str());
      if (unusable.ends_run()) return unusable;
      close_table_file(session, s);
      return unusable;
    }
    if (s.complete_insert) {
      if (!first) s.plan->insert += ", ";
      s.plan->insert += quoted(fields.text(0), false, session.quoting(settings));
    }
    first = false;
  }
  if (fields.row_count() == 0 && s.write_data && !settings.no_data) {
    dump_status checked =
        check_empty_column_listing(session, s, create_text ? &*create_text : nullptr);
    if (checked.ends_run()) return checked;
    if (!checked.ok()) {
      close_table_file(session, s);
      return checked;
    }
  }
  s.plan->columns = static_cast<unsigned>(fields.row_count());
  return {};
}

// The "/*! engine=... */" part of a rebuilt CREATE statement from the table's status row. The
// columns are found by name, so a status listing of any shape is read safely.
dump_status write_table_options(const dump_session &session, const dump_settings &settings,
                                path_state &s) {
  const std::string query =
      "show table status like " + like_quoted(s.table, session.character_set());
  checked_result status;
  if (dump_status read =
          korvo_query_with_error_report(session.connection, status.out(), query.c_str());
      !read.ok()) {
    if (read.ends_run()) return read;
    if (korvo_errno(session.connection) != er_parse_error)
      verbose_msg(settings, "-- Warning: Couldn't get status information for table %s (%s)\n",
                  s.quoted_table.c_str(), korvo_error(session.connection));
    return read;
  }
  if (dump_status checked = status.expect_columns(0, query); !checked.ok()) return checked;
  if (!status.next()) return report_missing_status(session, s.quoted_table.c_str());
  s.form->structure_options(session, s.sql_file, status);
  return {};
}

// Rebuild path. Sets the plan's column count (0 when the columns could not be read); a failure
// that ends the run returns at once, as on the normal path.
dump_status rebuild_path(const dump_session &session, const dump_settings &settings,
                         path_state &s) {
  verbose_msg(settings, "%s: Warning: Can't set SQL_QUOTE_SHOW_CREATE option (%s)\n", "korvodump",
              korvo_error(session.connection));
  if (dump_status confirmed = confirm_listed_view(session, settings, s); confirmed.ends_run())
    return confirmed;
  const std::string query =
      "SELECT `COLUMN_NAME` AS `Field`, `COLUMN_TYPE` AS `Type`, `IS_NULLABLE` AS `Null`, "
      "`COLUMN_KEY` AS `Key`, `COLUMN_DEFAULT` AS `Default`, `EXTRA` AS `Extra`, "
      "`COLUMN_COMMENT` AS `Comment` FROM `INFORMATION_SCHEMA`.`COLUMNS` WHERE `TABLE_SCHEMA` = " +
      literal_quoted(session.connection, s.database) +
      " AND `TABLE_NAME` = " + literal_quoted(session.connection, s.table);
  checked_result columns;
  // Field, Type, Null, Key, Default, Extra, Comment.
  if (dump_status read = columns.query(session, query, 7); !read.ok()) return read;
  while (columns.next()) {
    if (columns.is_null(0))
      return report_unusable_reply(
          query, ("a column of table " + s.quoted_table + " has no name").c_str());
  }
  columns.rewind();

  if (!settings.no_create_info) {
    if (dump_status opened = open_table_file(session, s); !opened.ok()) return opened;
    print_comment(*s.form, s.sql_file, false, "\n--\n-- Table structure for table %s\n--\n\n",
                  s.quoted_table.c_str());
    if (settings.add_drop_table)
      s.form->text(s.sql_file, "DROP TABLE IF EXISTS " + s.quoted_table + ";\n");
    s.form->structure_start(s.sql_file, s.table, s.quoted_table);
  }
  if (s.write_data)
    start_insert(settings, s.plan->insert, s.insert_option, s.quoted_table, s.complete_insert);

  bool first = true;
  while (columns.next()) {
    const std::string column = quoted(columns.text(0), false, session.quoting(settings));
    if (s.complete_insert) {
      if (!first) s.plan->insert += ", ";
      s.plan->insert += column;
    }
    if (!settings.no_create_info)
      s.form->structure_column(session, s.sql_file, columns, s.quoted_table, column, first);
    first = false;
  }
  const auto column_count = static_cast<unsigned>(columns.row_count());

  if (!settings.no_create_info) {
    const std::string keys_query = "show keys from " + s.quoted_table;
    checked_result keys;
    // A view has no keys: that refusal is the expected answer, not a failure to report.
    if (korvo_query(session.connection, keys_query.c_str()) != 0 ||
        (*keys.out() = store_result_set(session.connection)) == nullptr) {
      if (korvo_errno(session.connection) == er_wrong_object) {
        s.form->structure_view_options(s.sql_file);
      } else {
        dump_status failed =
            maybe_die(exit_server_error, "Couldn't execute '%s': %s (%u)", keys_query.c_str(),
                      korvo_error(session.connection), korvo_errno(session.connection));
        if (failed.ends_run()) return failed;
        std::fprintf(stderr, "%s: Can't get keys for table %s (%s)\n", "korvodump",
                     s.quoted_table.c_str(), korvo_error(session.connection));
        close_table_file(session, s);
        return failed;
      }
    } else {
      // Table, Non_unique, Key_name, Seq_in_index, Column_name, Collation, Cardinality, Sub_part.
      if (dump_status checked = keys.expect_columns(8, keys_query); !checked.ok()) {
        if (checked.ends_run()) return checked;
        close_table_file(session, s);
        return checked;
      }
      s.form->structure_keys(session, s.sql_file, keys);
      if (settings.create_options)
        if (dump_status options = write_table_options(session, settings, s); options.ends_run())
          return options;
    }
    s.form->structure_end(s.sql_file);
  }
  s.plan->columns = column_count;
  return {};
}

}  // namespace

dump_status check_if_ignore_table(const dump_session &session, const dump_settings &settings,
                                  const char *table, char *table_type, unsigned &ignore_flags) {
  table_type[0] = '\0';
  ignore_flags = 0;
  const std::string query = "show table status like " + like_quoted(table, session.character_set());
  checked_result status;
  if (dump_status read =
          korvo_query_with_error_report(session.connection, status.out(), query.c_str());
      !read.ok()) {
    if (read.ends_run()) return read;
    if (korvo_errno(session.connection) != er_parse_error)
      verbose_msg(settings, "-- Warning: Couldn't get status information for table %s (%s)\n",
                  table, korvo_error(session.connection));
    return read;
  }
  // Name, Engine.
  if (dump_status checked = status.expect_columns(2, query); !checked.ok()) return checked;
  if (!status.next()) return report_missing_status(session, table);
  if (status.is_null(1)) {
    std::strcpy(table_type, "VIEW");
    return {};
  }
  std::snprintf(table_type, table_type_size, "%.*s", static_cast<int>(status.text(1).size()),
                status.text(1).data());
  unsigned flags = 0;
  if (settings.delayed_insert) {
    bool delayed_ok = false;
    for (const char *engine : {"KoISAM", "ISAM", "ARCHIVE", "HEAP", "MEMORY"})
      if (std::strcmp(table_type, engine) == 0) delayed_ok = true;
    if (!delayed_ok) flags = table_no_delayed_insert;
  }
  if (!settings.no_data &&
      (latin1_equal(table_type, "MRG_KoISAM") || std::strcmp(table_type, "MRG_ISAM") == 0 ||
       std::strcmp(table_type, "FEDERATED") == 0))
    flags = table_skip_data;
  ignore_flags = flags;
  return {};
}

dump_status get_table_structure(const dump_session &session, const dump_settings &settings,
                                const dump_form &form, const char *table, const char *database,
                                table_plan &plan) {
  plan = table_plan{};
  if (dump_status checked =
          check_if_ignore_table(session, settings, table, plan.table_type, plan.ignore_flags);
      checked.ends_run())
    return checked;
  bool delayed = settings.delayed_insert;
  if (delayed && (plan.ignore_flags & table_no_delayed_insert) != 0) {
    verbose_msg(
        settings,
        "-- Warning: Unable to use delayed inserts for table '%s' because it's of type %s\n", table,
        plan.table_type);
    delayed = false;
  }
  path_state s{};
  s.form = &form;
  s.table = table;
  s.database = database;
  s.plan = &plan;
  s.sql_file = md_result_file;
  s.write_data = (plan.ignore_flags & table_skip_data) == 0;
  s.complete_insert = s.write_data && settings.complete_insert;
  s.insert_option = (delayed && settings.insert_ignore) ? " DELAYED IGNORE "
                    : delayed                           ? " DELAYED "
                    : settings.insert_ignore            ? " IGNORE "
                                                        : "";
  verbose_msg(settings, "-- Retrieving table structure for table %s...\n", table);

  std::string set_option = "SET OPTION SQL_QUOTE_SHOW_CREATE=";
  set_option += (settings.quote_names || settings.allow_keywords) ? "1" : "0";
  if (!settings.create_options)
    set_option +=
        "/*!40102 ,SQL_MODE=concat(@@sql_mode, _utf8 "
        "',NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS') */";
  s.quoted_table = quoted(table, true, session.quoting(settings));
  s.plain_table = quoted(table, false, session.quoting(settings));
  if (settings.order_by_primary)
    if (dump_status keys = primary_key_fields(session, settings, s.quoted_table, plan.order_by);
        keys.ends_run())
      return keys;

  dump_status written;
  if (!form.takes_create_statement()) {
    written = rebuild_path(session, settings, s);
  } else if (dump_status quoting =
                 korvo_query_with_error_report(session.connection, nullptr, set_option.c_str());
             quoting.ok()) {
    written = normal_path(session, settings, s);
  } else {
    if (quoting.ends_run()) return quoting;
    written = rebuild_path(session, settings, s);
    written.add(quoting);
  }
  if (written.ends_run()) return written;

  if (s.complete_insert && s.write_data && !plan.insert.empty()) {
    plan.insert += ") VALUES ";
    if (!settings.extended_insert) plan.insert += "(";
  }
  close_table_file(session, s, true);
  return written;
}
