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

using Value = std::optional<std::string>;  // nullopt is SQL NULL

// What running a subquery gave: the values of its first column, or the error it failed with.
struct SubqueryResult {
  bool ok = true;
  std::vector<Value> values;
  std::uint16_t code = 0;
  std::string sqlstate;
  std::string message;
};

struct EvalContext {
  // Resolves a column name (last part of a qualified name) to its index, if any.
  std::function<std::optional<std::size_t>(std::string_view)> column_index;
  std::function<Value(std::string_view)> user_var;
  std::function<Value(std::string_view)> sys_var;
  std::function<Value(std::string_view)> function0;          // DATABASE(), USER(), VERSION()...
  std::function<SubqueryResult(std::string_view)> subquery;  // runs a SELECT text
};

struct Expr;
struct ExprDeleter {
  void operator()(Expr *e) const;
};
using ExprPtr = std::unique_ptr<Expr, ExprDeleter>;

// Parses an expression at the cursor. Returns null (cursor unspecified) on a syntax error.
[[nodiscard]] ExprPtr parse_expr(TokenCursor &cur, const EvalContext &ctx);
// Binds column references to indexes; false names the first unknown column in `missing`.
[[nodiscard]] bool bind_columns(Expr &e, const EvalContext &ctx, std::string &missing);
// Runs every subquery of `e` once and keeps its values; false with the first failure. A
// subquery left unresolved reads as NULL.
[[nodiscard]] bool resolve_subqueries(Expr &e, const EvalContext &ctx, SubqueryResult &failure);
Value eval(const Expr &e, const std::vector<std::optional<std::string_view>> &row,
           const EvalContext &ctx);
// SQL truth: NULL and zero are false.
bool truthy(const Value &v);

// The display name of an unaliased select-list expression (its source text).
std::string expr_text(const Expr &e);
// Column names referenced by an expression, for ORDER BY and projection.
const std::string *column_name(const Expr &e);

bool like_match(std::string_view text, std::string_view pattern, char escape = '\\',
                bool case_sensitive = false);

}  // namespace kots
