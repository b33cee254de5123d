// ALTER TABLE ... ADD [COLUMN] name type [(length[, scale])] [UNSIGNED] [[NOT] NULL]
// [DEFAULT literal]: a new last column, filled in every existing row with its default (or
// NULL). Enough for clients that must notice a table changing shape between two statements.
#include "testserver/sql_exec.h"
#include "testserver/wire.h"

namespace kots {

sql_reply add_table_column(token_cursor &c, table_def &t) {
  c.accept_keyword("COLUMN");
  column_def col;
  std::optional<std::string> name = c.name();
  std::optional<std::string> type = c.name();
  if (!name || !type) return syntax_error(c.near());
  if (t.column(*name) != nullptr)
    return sql_reply::error(1060, "42S21", "Duplicate column name '" + *name + "'");
  col.name = *name;
  col.type = to_lower(*type);
  if (c.accept_symbol("(")) {
    col.length = c.integer().value_or(0);
    if (c.accept_symbol(",")) col.scale = c.integer().value_or(0);
    if (!c.accept_symbol(")")) return syntax_error(c.near());
  }
  while (!c.at_end()) {
    if (c.accept_keyword("UNSIGNED")) {
      col.is_unsigned = true;
    } else if (c.accept_keywords({"NOT", "NULL"})) {
      col.not_null = true;
    } else if (c.accept_keyword("NULL")) {
      col.not_null = false;
    } else if (c.accept_keyword("DEFAULT")) {
      col.has_default = true;
      if (!c.accept_keyword("NULL")) {
        const sql_token &v = c.next();
        if (v.kind != token_kind::string && v.kind != token_kind::number)
          return syntax_error(c.near());
        col.default_value = v.text;
      }
    } else {
      return syntax_error(c.near());
    }
  }
  const std::optional<std::string> fill = col.default_value;
  t.columns.push_back(std::move(col));
  for (std::string &row : t.writable_rows()) {
    byte_writer w(row);
    w.lenenc_opt(fill ? std::optional<std::string_view>(*fill) : std::nullopt);
  }
  return sql_reply::ok_reply();
}

}  // namespace kots
