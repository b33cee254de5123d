// Statement execution: one statement text in, one sql_reply out, against the shared catalog and
// one session's state. The same code runs catalog files and client queries, so a dump that a
// client writes can be loaded back. Handlers are found through keyword tables (statement.cpp,
// show.cpp, select.cpp), so further statement families are added as table entries.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testserver/catalog.h"
#include "testserver/expr.h"
#include "testserver/result.h"
#include "testserver/sql_parser.h"

namespace kots {

struct server_config {
  std::string outfile_dir;  // empty: INTO OUTFILE is refused
  std::uint32_t connection_id = 0;
};

struct session_state {
  std::string db;
  std::string user = "root";
  std::string host = "localhost";
  std::vector<std::string> sql_mode;        // upper-case names, expanded
  std::map<std::string, std::string> vars;  // session variables by lower-case name
  std::map<std::string, std::optional<std::string>> user_vars;  // lower-case names
  bool quote_show_create = true;
  bool autocommit = true;
  bool in_transaction = false;
  // What reads see while a transaction is open: taken at START TRANSACTION WITH CONSISTENT
  // SNAPSHOT, or at the first read of a plain START TRANSACTION; null outside one.
  std::shared_ptr<server_catalog> snapshot;
  std::string results_charset = "utf8";  // "" = NULL, "binary", or a charset name

  bool has_mode(std::string_view mode) const;
  std::uint16_t status() const;
  std::string sql_mode_text() const;
};

enum class space_verb { create, alter, drop };

// What a SELECT reads: the columns and rows of its FROM table, or one empty row without one.
struct select_input {
  std::vector<field_desc> fields;
  std::shared_ptr<const row_store> rows;
  const table_def *table = nullptr;  // the catalog table the rows are shared with, if any
};

class sql_executor {
 public:
  sql_executor(server_catalog &catalog, const server_config &config, session_state &session)
      : cat_(catalog), cfg_(config), s_(session) {}

  [[nodiscard]] sql_reply execute(std::string_view sql);
  // The statements of one query text, split at semicolons outside quotes and comments; parts
  // holding nothing but spaces and comments are left out. A text that does not lex stays whole.
  std::vector<std::string_view> split_query(std::string_view sql) const;
  // Lexes with the session's SQL mode and the server version.
  [[nodiscard]] bool lex(std::string_view sql, std::vector<sql_token> &out, lex_error &err) const;

  // Parts of the dispatch, kept public so that each handler family lives in its own file.
  [[nodiscard]] sql_reply run_create(token_cursor &c);
  [[nodiscard]] sql_reply run_drop(token_cursor &c);
  [[nodiscard]] sql_reply run_use(token_cursor &c);
  [[nodiscard]] sql_reply run_insert(token_cursor &c);
  [[nodiscard]] sql_reply run_set(token_cursor &c);
  [[nodiscard]] sql_reply run_show(token_cursor &c);
  [[nodiscard]] sql_reply run_select(token_cursor &c);
  [[nodiscard]] sql_reply run_lock(token_cursor &c);
  [[nodiscard]] sql_reply run_alter(token_cursor &c);
  [[nodiscard]] sql_reply run_accept(token_cursor &c);  // statements answered OK with no effect
  [[nodiscard]] sql_reply run_describe(token_cursor &c);
  // LOGFILE GROUP or TABLESPACE, after the verb (tablespace.cpp).
  [[nodiscard]] sql_reply run_space(token_cursor &c, space_verb verb);
  // FLUSH, UNLOCK, transactions, PURGE and the binary log listings (consistency.cpp).
  [[nodiscard]] sql_reply run_flush(token_cursor &c);
  [[nodiscard]] sql_reply run_unlock(token_cursor &c);
  [[nodiscard]] sql_reply run_transaction(token_cursor &c);
  [[nodiscard]] sql_reply run_purge(token_cursor &c);
  [[nodiscard]] sql_reply show_master_status(std::uint16_t charset);
  [[nodiscard]] sql_reply show_binary_logs(std::uint16_t charset);

  // Helpers shared by the handler files.
  database *current_db(sql_reply &err);
  // [db.]table; fills db and table or returns an error.
  [[nodiscard]] bool table_ref(token_cursor &c, std::string &db, std::string &table,
                               sql_reply &err);
  std::uint16_t results_collation() const;
  create_text_style create_style() const;
  // Variables, functions and subqueries as this session sees them.
  eval_scope eval_context();
  sql_value sys_var(std::string_view name) const;
  // The columns a view shows (view_shape.cpp); false when its text names nothing known.
  [[nodiscard]] bool view_shape_of(const std::string &dbname, const stored_object &view,
                                   table_def &out, int depth = 0) const;
  server_catalog &catalog() { return cat_; }
  const server_catalog &catalog() const { return cat_; }
  const server_config &config() const { return cfg_; }
  session_state &session() { return s_; }

 private:
  [[nodiscard]] sql_reply dispatch(token_cursor &c);
  // The forms of CREATE, after their keywords (statement.cpp); the catalog lock is held.
  [[nodiscard]] sql_reply create_database(token_cursor &c);
  [[nodiscard]] sql_reply create_stored_object(token_cursor &c, std::size_t stmt_start,
                                               stored_object obj);
  [[nodiscard]] sql_reply create_table(token_cursor &c);
  // SELECT's FROM, read under the catalog lock (select.cpp); an error reply, or nothing.
  [[nodiscard]] std::optional<sql_reply> select_source(token_cursor &c, select_input &src);
  // Lets a whole-table reply send the table's prepared wire image.
  void share_wire_image(const table_def &table, const std::shared_ptr<const row_store> &rows,
                        sql_reply &r);
  // Writers wait here for another connection's global read lock; reads inside a transaction
  // are answered from its snapshot. A reply when the statement is answered here.
  [[nodiscard]] std::optional<sql_reply> before_dispatch(token_cursor &c);

  server_catalog &cat_;
  const server_config &cfg_;
  session_state &s_;
};

// Splits a catalog file into statements (honouring DELIMITER lines, quotes and comments)
// and runs each; stops at the first failure with "FILE:LINE: reason".
[[nodiscard]] bool load_catalog_file(const std::string &path, server_catalog &catalog,
                                     std::string &error);
[[nodiscard]] bool load_catalog_text(std::string_view text, const std::string &origin,
                                     server_catalog &catalog, std::string &error);

struct sql_statement {
  std::string text;
  std::size_t line = 1;
};
// Statement splitting on its own, for tests.
std::vector<sql_statement> split_statements(std::string_view text);

// INFORMATION_SCHEMA.FILES and PARTITIONS as the catalog's tablespaces and tables fill them.
const std::vector<std::string> &files_columns();
row_store files_rows(const server_catalog &cat);
const std::vector<std::string> &partitions_columns();
row_store partitions_rows(const server_catalog &cat);

[[nodiscard]] sql_reply unknown_table(std::string_view db, std::string_view table);
// ALTER TABLE's ADD [COLUMN] clause, after the table name (alter_column.cpp).
[[nodiscard]] sql_reply add_table_column(token_cursor &c, table_def &t);
[[nodiscard]] sql_reply unknown_db(std::string_view db);

}  // namespace kots
