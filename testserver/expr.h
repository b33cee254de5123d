// Scalar expressions of WHERE clauses, SET values and select lists: literals, column
// references, variables, comparisons, AND/OR/NOT, IS [NOT] NULL, IN, LIKE, BETWEEN and a few
// functions. An expression is parsed once and evaluated per row. Subqueries do not refer to
// the outer row: each runs once, before the rows are read (resolve_subqueries), and IN or a
// scalar use reads its first column.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testserver/sql_parser.h"

namespace kots {

using sql_value = std::optional<std::string>;  // nullopt is SQL NULL

// What running a subquery gave: the values of its first column, or the error it failed with.
struct subquery_result {
  bool ok = true;
  std::vector<sql_value> values;
  std::uint16_t code = 0;
  std::string sqlstate;
  std::string message;
};

struct eval_scope {
  // Resolves a column name (last part of a qualified name) to its index, if any.
  std::function<std::optional<std::size_t>(std::string_view)> column_index;
  std::function<sql_value(std::string_view)> user_var;
  std::function<sql_value(std::string_view)> sys_var;
  std::function<sql_value(std::string_view)> function0;       // DATABASE(), USER(), VERSION()...
  std::function<subquery_result(std::string_view)> subquery;  // runs a SELECT text
};

struct expr_node;
struct expr_deleter {
  void operator()(expr_node *e) const;
};
using expr_ptr = std::unique_ptr<expr_node, expr_deleter>;

// Parses an expression at the cursor. Returns null (cursor unspecified) on a syntax error.
[[nodiscard]] expr_ptr parse_expr(token_cursor &cur, const eval_scope &ctx);
// Binds column references to indexes; false names the first unknown column in `missing`.
[[nodiscard]] bool bind_columns(expr_node &e, const eval_scope &ctx, std::string &missing);
// Runs every subquery of `e` once and keeps its values; false with the first failure. A
// subquery left unresolved reads as NULL.
[[nodiscard]] bool resolve_subqueries(expr_node &e, const eval_scope &ctx,
                                      subquery_result &failure);
sql_value eval(const expr_node &e, const std::vector<std::optional<std::string_view>> &row,
               const eval_scope &ctx);
// SQL truth: NULL and zero are false.
bool truthy(const sql_value &v);

// The display name of an unaliased select-list expression (its source text).
std::string expr_text(const expr_node &e);
// Column names referenced by an expression, for ORDER BY and projection.
const std::string *column_name(const expr_node &e);

bool like_match(std::string_view text, std::string_view pattern, char escape = '\\',
                bool case_sensitive = false);

}  // namespace kots
