// Statement execution: one statement text in, one Reply out, against the shared catalog and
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

struct ServerConfig {
  std::string outfile_dir;  // empty: INTO OUTFILE is refused
  std::uint32_t connection_id = 0;
};

struct SessionState {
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
  std::shared_ptr<Catalog> snapshot;
  std::string results_charset = "utf8";  // "" = NULL, "binary", or a charset name

  bool has_mode(std::string_view mode) const;
  std::uint16_t status() const;
  std::string sql_mode_text() const;
};

enum class SpaceVerb { create, alter, drop };

// What a SELECT reads: the columns and rows of its FROM table, or one empty row without one.
struct SelectSource {
  std::vector<FieldDesc> fields;
  std::shared_ptr<const RowStore> rows;
  const TableDef *table = nullptr;  // the catalog table the rows are shared with, if any
};

class Executor {
 public:
  Executor(Catalog &catalog, const ServerConfig &config, SessionState &session)
      : cat_(catalog), cfg_(config), s_(session) {}

  [[nodiscard]] Reply execute(std::string_view sql);
  // The statements of one query text, split at semicolons outside quotes and comments; parts
  // holding nothing but spaces and comments are left out. A text that does not lex stays whole.
  std::vector<std::string_view> split_query(std::string_view sql) const;
  // Lexes with the session's SQL mode and the server version.
  [[nodiscard]] bool lex(std::string_view sql, std::vector<Token> &out, LexError &err) const;

  // Parts of the dispatch, kept public so that each handler family lives in its own file.
  [[nodiscard]] Reply run_create(TokenCursor &c);
  [[nodiscard]] Reply run_drop(TokenCursor &c);
  [[nodiscard]] Reply run_use(TokenCursor &c);
  [[nodiscard]] Reply run_insert(TokenCursor &c);
  [[nodiscard]] Reply run_set(TokenCursor &c);
  [[nodiscard]] Reply run_show(TokenCursor &c);
  [[nodiscard]] Reply run_select(TokenCursor &c);
  [[nodiscard]] Reply run_lock(TokenCursor &c);
  [[nodiscard]] Reply run_alter(TokenCursor &c);
  [[nodiscard]] Reply run_accept(TokenCursor &c);  // statements answered OK with no effect
  [[nodiscard]] Reply run_describe(TokenCursor &c);
  // LOGFILE GROUP or TABLESPACE, after the verb (tablespace.cpp).
  [[nodiscard]] Reply run_space(TokenCursor &c, SpaceVerb verb);
  // FLUSH, UNLOCK, transactions, PURGE and the binary log listings (consistency.cpp).
  [[nodiscard]] Reply run_flush(TokenCursor &c);
  [[nodiscard]] Reply run_unlock(TokenCursor &c);
  [[nodiscard]] Reply run_transaction(TokenCursor &c);
  [[nodiscard]] Reply run_purge(TokenCursor &c);
  [[nodiscard]] Reply show_master_status(std::uint16_t charset);
  [[nodiscard]] Reply show_binary_logs(std::uint16_t charset);

  // Helpers shared by the handler files.
  Database *current_db(Reply &err);
  // [db.]table; fills db and table or returns an error.
  [[nodiscard]] bool table_ref(TokenCursor &c, std::string &db, std::string &table, Reply &err);
  std::uint16_t results_collation() const;
  CreateTextStyle create_style() const;
  // Variables, functions and subqueries as this session sees them.
  EvalContext eval_context();
  Value sys_var(std::string_view name) const;
  // The columns a view shows (view_shape.cpp); false when its text names nothing known.
  [[nodiscard]] bool view_shape_of(const std::string &dbname, const StoredObject &view,
                                   TableDef &out, int depth = 0) const;
  Catalog &catalog() { return cat_; }
  const Catalog &catalog() const { return cat_; }
  const ServerConfig &config() const { return cfg_; }
  SessionState &session() { return s_; }

 private:
  [[nodiscard]] Reply dispatch(TokenCursor &c);
  // The forms of CREATE, after their keywords (statement.cpp); the catalog lock is held.
  [[nodiscard]] Reply create_database(TokenCursor &c);
  [[nodiscard]] Reply create_stored_object(TokenCursor &c, std::size_t stmt_start,
                                           StoredObject obj);
  [[nodiscard]] Reply create_table(TokenCursor &c);
  // SELECT's FROM, read under the catalog lock (select.cpp); an error reply, or nothing.
  [[nodiscard]] std::optional<Reply> select_source(TokenCursor &c, SelectSource &src);
  // Lets a whole-table reply send the table's prepared wire image.
  void share_wire_image(const TableDef &table, const std::shared_ptr<const RowStore> &rows,
                        Reply &r);
  // Writers wait here for another connection's global read lock; reads inside a transaction
  // are answered from its snapshot. A reply when the statement is answered here.
  [[nodiscard]] std::optional<Reply> before_dispatch(TokenCursor &c);

  Catalog &cat_;
  const ServerConfig &cfg_;
  SessionState &s_;
};

// Splits a catalog file into statements (honouring DELIMITER lines, quotes and comments)
// and runs each; stops at the first failure with "FILE:LINE: reason".
[[nodiscard]] bool load_catalog_file(const std::string &path, Catalog &catalog, std::string &error);
[[nodiscard]] bool load_catalog_text(std::string_view text, const std::string &origin,
                                     Catalog &catalog, std::string &error);

struct Statement {
  std::string text;
  std::size_t line = 1;
};
// Statement splitting on its own, for tests.
std::vector<Statement> split_statements(std::string_view text);

// INFORMATION_SCHEMA.FILES and PARTITIONS as the catalog's tablespaces and tables fill them.
const std::vector<std::string> &files_columns();
RowStore files_rows(const Catalog &cat);
const std::vector<std::string> &partitions_columns();
RowStore partitions_rows(const Catalog &cat);

[[nodiscard]] Reply unknown_table(std::string_view db, std::string_view table);
// ALTER TABLE's ADD [COLUMN] clause, after the table name (alter_column.cpp).
[[nodiscard]] Reply add_table_column(TokenCursor &c, TableDef &t);
[[nodiscard]] Reply unknown_db(std::string_view db);

}  // namespace kots
