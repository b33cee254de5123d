// The columns a view shows, read off its select text: the named columns (or all, for "*") of
// the table or view it selects from, in any database. SHOW FIELDS and
// INFORMATION_SCHEMA.COLUMNS both answer from it, so a view on a view has columns too.
#include "testserver/sql_exec.h"

namespace kots {

namespace {

// Views on views nest only this deep; a cycle would otherwise never end.
constexpr int max_view_depth = 8;

}  // namespace

bool sql_executor::view_shape_of(const std::string &dbname, const stored_object &view,
                                 table_def &out, int depth) const {
  if (depth > max_view_depth) return false;
  std::vector<sql_token> toks;
  lex_error le;
  // A text that does not lex has no end token to rest a cursor on.
  if (!lex(view.select_text, toks, le)) return false;
  token_cursor vc(view.select_text, std::move(toks));
  const bool ok = vc.accept_keyword("SELECT");
  std::vector<std::pair<std::string, std::string>> items;  // source column, alias
  const bool star = ok && vc.accept_symbol("*");
  while (ok && !star) {
    std::optional<std::string> n = vc.name();
    while (n && vc.accept_symbol(".")) n = vc.name();
    if (!n) return false;
    std::string alias = *n;
    if (vc.accept_keyword("AS")) alias = vc.name().value_or(alias);
    items.emplace_back(*n, alias);
    if (!vc.accept_symbol(",")) break;
  }
  if (!ok || !vc.accept_keyword("FROM")) return false;
  std::string base_db = dbname;
  std::optional<std::string> n = vc.name();
  if (n && vc.accept_symbol(".")) {
    base_db = *n;
    n = vc.name();
  }
  if (!n) return false;
  database *bd = cat_.find_db(base_db);
  if (bd == nullptr) return false;
  table_def nested;
  const table_def *base = nullptr;
  if (auto bt = bd->tables.find(*n); bt != bd->tables.end()) {
    base = &bt->second;
  } else if (const stored_object *inner = bd->find_object(stored_object::object_kind::view, *n)) {
    if (!view_shape_of(base_db, *inner, nested, depth + 1)) return false;
    base = &nested;
  } else {
    return false;
  }
  out.name = view.name;
  out.columns.clear();
  if (star) {
    out.columns = base->columns;
    return true;
  }
  for (const auto &[source, alias] : items) {
    const column_def *column = base->column(source);
    if (column == nullptr) return false;
    column_def copy = *column;
    copy.name = alias;
    copy.auto_increment = false;
    out.columns.push_back(std::move(copy));
  }
  return true;
}

}  // namespace kots
