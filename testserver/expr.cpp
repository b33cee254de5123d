// Expression parsing and evaluation. Values stay text, as rows are stored; comparisons are
// numeric when both sides read as numbers and case-insensitive text comparisons otherwise.
#include "testserver/expr.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace kots {

// Turns the token stream into a tree of nodes and computes that tree's value for a row, with text
// as the only value type and an empty optional as NULL. Work runs in stages: parse_expr builds the
// tree, bind_columns writes row indexes into column nodes, resolve_subqueries stores subquery
// results in their nodes, and eval then reads the tree without changing it. Skipping a middle
// stage raises no error in eval: an unbound column reads index 0 and an unresolved subquery reads
// as NULL. Variables, subqueries and functions not built in are reached through the callbacks of
// eval_scope.
enum class expr_op {
  literal,
  column,
  user_var,
  sys_var,
  func,
  neg,
  not_,
  and_,
  or_,
  cmp,
  is_null,
  in,
  like,
  between,
  add,
  sub,
  mul,
  div,
  subquery
};

// One node type serves every operator, so which fields mean something depends on `op`. The
// evaluators index `kids` without checking its size and rely on the parser having built the right
// shape.
struct expr_node {
  expr_op op = expr_op::literal;
  // Empty for the NULL keyword, which the parser makes by leaving a literal node's value unset.
  sql_value value;        // literal
  // Function names are stored in upper case, and a qualified column keeps just its last part.
  std::string name;       // column, variable, function or comparison operator
  std::string text;       // source text
  bool negate = false;    // NOT IN, NOT LIKE, IS NOT NULL, NOT BETWEEN
  // Meaningful once bind_columns has succeeded. The initial 0 is also a valid index, so it cannot
  // serve as a sign of an unbound column.
  std::size_t index = 0;  // bound column
  // Order matters to the evaluators: IN holds the tested value and then the list items or one
  // subquery, LIKE holds value, pattern and an optional escape, BETWEEN holds value, low and high.
  std::vector<expr_ptr> kids;
  // subquery: its text in `text`, and once resolved the values of its first column
  bool resolved = false;
  // Stays empty both before resolving and when the subquery returned no rows; `resolved` tells the
  // two apart, which IN needs.
  std::vector<sql_value> values;
};

// Defined here because the header sees expr_node as an incomplete type; the delete has to be
// compiled where the full type, with its destructor, is known.
void expr_deleter::operator()(expr_node *e) const {
  delete e;
}

namespace {

// The node is owned from the moment it exists, so an early return on a syntax error frees the
// partly built tree.
expr_ptr make(expr_op op) {
  expr_ptr e(new expr_node);
  e->op = op;
  return e;
}

// Accepts text as a number only if all of it, apart from surrounding spaces, is one: " 12 " gives
// 12, while "12abc" and blank text give nullopt.
std::optional<double> as_number(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  if (s.empty()) return std::nullopt;
  std::string tmp(s);
  char *end = nullptr;
  double d = std::strtod(tmp.c_str(), &end);
  // The end pointer must reach the full length, so trailing text, or a zero byte inside the value,
  // disqualifies it. Infinities, NaN and overflowing values are turned away too, which keeps
  // comparisons ordered.
  if (end != tmp.c_str() + tmp.size() || !std::isfinite(d)) return std::nullopt;
  if (std::isalpha(static_cast<unsigned char>(tmp[0]))) return std::nullopt;
  return d;
}

// "-" and the literal's text; a zero stays unsigned, as a server stores it.
std::string negated_literal(const std::string &text) {
  // Text made up of just zeros and dots is zero at any scale: "0.00" comes back as it is, while
  // "12.50" becomes "-12.50" with its scale kept.
  bool zero = text.find_first_not_of("0.") == std::string::npos;
  return zero ? text : "-" + text;
}

// Whole results print without a fraction, so 6 / 2 gives "3" and 7 / 2 gives "3.5". The 1e18 bound
// keeps the cast within the range of long long; larger values take the %g form. A negative zero
// passes through the integer cast and prints as "0".
std::string number_text(double d) {
  if (d == std::floor(d) && std::fabs(d) < 1e18) return std::to_string(static_cast<long long>(d));
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", d);
  return buf;
}

// Returns -1, 0 or 1. As numbers "10" is above "9" and "1.0" equals "1"; if either side is not a
// number both are compared as text, where "10" sorts below "9a".
int compare_values(const std::string &a, const std::string &b) {
  std::optional<double> x = as_number(a), y = as_number(b);
  if (x && y) return *x < *y ? -1 : *x > *y ? 1 : 0;
  // Compares the shared length first. When that ties, at least one remainder is empty, so "abc"
  // equals "ABC  " but is below "abc d".
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    int ca = std::tolower(static_cast<unsigned char>(a[i])),
        cb = std::tolower(static_cast<unsigned char>(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // Trailing spaces do not count in text comparisons.
  std::string_view ra = std::string_view(a).substr(n), rb = std::string_view(b).substr(n);
  if (ra.find_first_not_of(' ') == std::string_view::npos &&
      rb.find_first_not_of(' ') == std::string_view::npos)
    return 0;
  return a.size() < b.size() ? -1 : 1;
}

// Recursive descent with one method per precedence level, loosest first: OR, AND, NOT, predicates,
// + and -, * and /, sign, primary. A null result means a syntax error and is passed straight up;
// the cursor is not put back.
class expr_parser {
 public:
  explicit expr_parser(token_cursor &c) : c_(c) {}

  expr_ptr parse() { return or_expr(); }

 private:
  // Takes null operands so that callers can pass a parse result without testing it; the null
  // result then ends their loops.
  expr_ptr binary(expr_op op, expr_ptr l, expr_ptr r) {
    if (!l || !r) return nullptr;
    expr_ptr e = make(op);
    e->kids.push_back(std::move(l));
    e->kids.push_back(std::move(r));
    return e;
  }

  expr_ptr or_expr() {
    expr_ptr l = and_expr();
    // Looping instead of recursing makes the operator group to the left, and the loop stops as
    // soon as an operand failed to parse.
    while (l && (c_.accept_keyword("OR") || c_.accept_symbol("||")))
      l = binary(expr_op::or_, std::move(l), and_expr());
    return l;
  }
  expr_ptr and_expr() {
    expr_ptr l = not_expr();
    while (l && (c_.accept_keyword("AND") || c_.accept_symbol("&&")))
      l = binary(expr_op::and_, std::move(l), not_expr());
    return l;
  }
  // The operand is a whole predicate, so NOT a = 1 negates the comparison, not the column.
  // Recursion lets NOT NOT a nest.
  expr_ptr not_expr() {
    if (c_.accept_keyword("NOT") || c_.accept_symbol("!")) {
      expr_ptr inner = not_expr();
      if (!inner) return nullptr;
      expr_ptr e = make(expr_op::not_);
      e->kids.push_back(std::move(inner));
      return e;
    }
    return predicate();
  }

  // Wraps the left operand again for each suffix found, so predicates chain to the left: a = 1 IS
  // NULL tests the result of a = 1.
  expr_ptr predicate() {
    std::size_t start = c_.position();
    expr_ptr l = additive();
    if (!l) return nullptr;
    for (;;) {
      if (c_.accept_keyword("IS")) {
        expr_ptr e = make(expr_op::is_null);
        e->negate = c_.accept_keyword("NOT");
        if (!c_.accept_keyword("NULL")) return nullptr;
        e->kids.push_back(std::move(l));
        l = std::move(e);
        continue;
      }
      bool negate = false;
      // A NOT belongs to this predicate only if IN, LIKE or BETWEEN follows. Otherwise the cursor
      // returns here, so the token is left for the caller.
      std::size_t save = c_.position();
      if (c_.accept_keyword("NOT")) negate = true;
      if (c_.accept_keyword("IN")) {
        if (!c_.accept_symbol("(")) return nullptr;
        expr_ptr e = make(expr_op::in);
        e->negate = negate;
        e->kids.push_back(std::move(l));
        // The subquery parser consumes the closing parenthesis itself, which is why the list
        // branch alone asks for one.
        if (c_.is_keyword("SELECT")) {
          expr_ptr sub = subquery();
          if (!sub) return nullptr;
          e->kids.push_back(std::move(sub));
        } else {
          // At least one item is needed, so IN () is a syntax error.
          do {
            expr_ptr item = or_expr();
            if (!item) return nullptr;
            e->kids.push_back(std::move(item));
          } while (c_.accept_symbol(","));
          if (!c_.accept_symbol(")")) return nullptr;
        }
        l = std::move(e);
      } else if (c_.accept_keyword("LIKE")) {
        expr_ptr e = make(expr_op::like);
        e->negate = negate;
        e->kids.push_back(std::move(l));
        expr_ptr pat = additive();
        if (!pat) return nullptr;
        e->kids.push_back(std::move(pat));
        if (c_.accept_keyword("ESCAPE")) {
          expr_ptr esc = additive();
          if (!esc) return nullptr;
          e->kids.push_back(std::move(esc));
        }
        l = std::move(e);
      } else if (c_.accept_keyword("BETWEEN")) {
        expr_ptr e = make(expr_op::between);
        e->negate = negate;
        e->kids.push_back(std::move(l));
        // Bounds are parsed below the AND level, so the first AND separates them: a BETWEEN 1 AND
        // 5 AND b leaves the second AND to and_expr.
        expr_ptr lo = additive();
        if (!lo || !c_.accept_keyword("AND")) return nullptr;
        expr_ptr hi = additive();
        if (!hi) return nullptr;
        e->kids.push_back(std::move(lo));
        e->kids.push_back(std::move(hi));
        l = std::move(e);
      } else {
        c_.seek(save);
        static constexpr std::string_view ops[] = {"=", "<=>", "<>", "!=", "<", "<=", ">", ">="};
        bool found = false;
        for (std::string_view op : ops) {
          if (c_.is_symbol(op)) {
            c_.next();
            expr_ptr r = additive();
            if (!r) return nullptr;
            expr_ptr e = binary(expr_op::cmp, std::move(l), std::move(r));
            e->name = std::string(op);
            l = std::move(e);
            found = true;
            break;
          }
        }
        if (!found) break;
      }
    }
    // The levels below leave operator nodes without source text, so the whole span is recorded
    // here; a + 1 gets its display name at this point.
    l->text = std::string(c_.text_between(start, c_.position()));
    return l;
  }

  // At the SELECT of "(SELECT ...)": takes the text up to the matching parenthesis.
  expr_ptr subquery() {
    std::size_t from = c_.position();
    if (!skip_subquery()) return nullptr;
    expr_ptr e = make(expr_op::subquery);
    // Up to, not including, the closing parenthesis.
    e->text = std::string(c_.text_between(from, c_.position() - 1));
    return e;
  }

  // Moves past the parenthesis that closes the subquery; false if the statement ends first.
  bool skip_subquery() {
    // The opening parenthesis has already been consumed, hence the start at 1. In (SELECT f(x))
    // the inner pair moves the depth to 2 and back to 1, and the last parenthesis ends it.
    int depth = 1;
    while (c_.peek().kind != token_kind::end && !c_.is_symbol(";")) {
      if (c_.is_symbol("(")) ++depth;
      if (c_.is_symbol(")") && --depth == 0) {
        c_.next();
        return true;
      }
      c_.next();
    }
    return false;
  }

  // Operands come from the tighter level, so 1 + 2 * 3 groups as 1 + (2 * 3), while 5 - 2 - 1
  // groups as (5 - 2) - 1.
  expr_ptr additive() {
    expr_ptr l = multiplicative();
    for (;;) {
      if (!l) return nullptr;
      if (c_.accept_symbol("+")) {
        l = binary(expr_op::add, std::move(l), multiplicative());
      } else if (c_.accept_symbol("-")) {
        l = binary(expr_op::sub, std::move(l), multiplicative());
      } else {
        return l;
      }
    }
  }
  expr_ptr multiplicative() {
    expr_ptr l = unary();
    for (;;) {
      if (!l) return nullptr;
      if (c_.accept_symbol("*")) {
        l = binary(expr_op::mul, std::move(l), unary());
      } else if (c_.accept_symbol("/")) {
        l = binary(expr_op::div, std::move(l), unary());
      } else {
        return l;
      }
    }
  }
  expr_ptr unary() {
    if (c_.accept_symbol("-")) {
      // A signed number literal keeps the text it was written with, as a server stores a DECIMAL
      // or reports a DOUBLE: going through a double would cut it to 15 digits.
      if (c_.peek().kind == token_kind::number) {
        expr_ptr e = make(expr_op::literal);
        e->value = negated_literal(c_.next().text);
        return e;
      }
      // Anything but a number after the sign is negated at evaluation; in - -5 the inner part is
      // the literal "-5" and this node turns it into "5".
      expr_ptr inner = unary();
      if (!inner) return nullptr;
      expr_ptr e = make(expr_op::neg);
      e->kids.push_back(std::move(inner));
      return e;
    }
    if (c_.accept_symbol("+")) return unary();
    return primary();
  }

  expr_ptr primary() {
    std::size_t start = c_.position();
    const sql_token &t = c_.peek();
    expr_ptr e;
    switch (t.kind) {
      case token_kind::string:
      case token_kind::number:
      case token_kind::hex:
      case token_kind::bit:
        e = make(expr_op::literal);
        e->value = c_.next().text;
        break;
      case token_kind::user_var:
        e = make(expr_op::user_var);
        e->name = c_.next().text;
        break;
      case token_kind::sys_var:
        e = make(expr_op::sys_var);
        e->name = c_.next().text;
        break;
      case token_kind::symbol:
        if (c_.accept_symbol("(")) {
          if (c_.is_keyword("SELECT")) {
            e = subquery();
            if (!e) return nullptr;
            break;
          }
          // Parentheses add no node of their own: the inner tree is returned, and its text is
          // widened below to include them.
          e = or_expr();
          if (!e || !c_.accept_symbol(")")) return nullptr;
          break;
        }
        return nullptr;
      case token_kind::ident: {
        // The quoting test keeps a quoted name that happens to spell NULL as a column reference.
        if (!t.quoted && (iequals(t.text, "NULL"))) {
          c_.next();
          e = make(expr_op::literal);
          break;
        }
        if (!t.quoted && (iequals(t.text, "TRUE") || iequals(t.text, "FALSE"))) {
          e = make(expr_op::literal);
          e->value = iequals(c_.next().text, "TRUE") ? "1" : "0";
          break;
        }
        std::string first = c_.next().text;
        if (!t.quoted && c_.is_symbol("(")) {
          c_.next();
          e = make(expr_op::func);
          // Upper case here is what lets eval_function compare names exactly.
          e->name = to_upper(first);
          if (!c_.accept_symbol(")")) {
            do {
              expr_ptr arg = or_expr();
              if (!arg) return nullptr;
              e->kids.push_back(std::move(arg));
            } while (c_.accept_symbol(","));
            if (!c_.accept_symbol(")")) return nullptr;
          }
          break;
        }
        e = make(expr_op::column);
        e->name = first;
        // Each further part replaces the name, so db.t.col ends as "col", the form column_index
        // expects.
        while (c_.is_symbol(".") && c_.peek(1).kind == token_kind::ident) {
          c_.next();
          e->name = c_.next().text;
        }
        break;
      }
      default:
        return nullptr;
    }
    e->text = std::string(c_.text_between(start, c_.position()));
    return e;
  }

  token_cursor &c_;
};

}  // namespace

// Stops at the first token that cannot continue the expression and does not demand the end of the
// statement; a caller that allows nothing after it has to check.
expr_ptr parse_expr(token_cursor &cur, const eval_scope &) {
  return expr_parser(cur).parse();
}

// Walks depth first and stops at the first unknown name, with columns met earlier already bound.
// Without a column_index callback every column counts as unknown. Text inside a subquery is not
// looked at.
bool bind_columns(expr_node &e, const eval_scope &ctx, std::string &missing) {
  if (e.op == expr_op::column) {
    std::optional<std::size_t> i = ctx.column_index ? ctx.column_index(e.name) : std::nullopt;
    if (!i) {
      missing = e.name;
      return false;
    }
    e.index = *i;
  }
  for (expr_ptr &k : e.kids) {
    if (k && !bind_columns(*k, ctx, missing)) return false;
  }
  return true;
}

bool resolve_subqueries(expr_node &e, const eval_scope &ctx, subquery_result &failure) {
  for (expr_ptr &k : e.kids) {
    if (k && !resolve_subqueries(*k, ctx, failure)) return false;
  }
  // The `resolved` test makes a repeated call harmless: a subquery that has run is not run again.
  // With no callback the node stays unresolved and this still reports success.
  if (e.op != expr_op::subquery || e.resolved || !ctx.subquery) return true;
  subquery_result r = ctx.subquery(e.text);
  if (!r.ok) {
    failure = std::move(r);
    return false;
  }
  e.values = std::move(r.values);
  e.resolved = true;
  return true;
}

// Compares as a double, so "0.5" is true and "0.00" is false; "3abc" is true and "abc" is false.
bool truthy(const sql_value &v) {
  if (!v) return false;
  std::optional<double> d = as_number(*v);
  if (d) return *d != 0;
  // Text that does not read as a number counts by its leading digits, i.e. usually zero.
  return std::atof(v->c_str()) != 0;
}

// Scans once and remembers just the latest %, giving it one more character after each mismatch.
// For "abcbd" against "a%bd", the first b matches but c is not d, so the % grows to "b", then to
// "bc", and "bd" fits the rest.
bool like_match(std::string_view s, std::string_view p, char escape, bool case_sensitive) {
  auto same = [case_sensitive](char a, char b) {
    return case_sensitive ? a == b
                          : std::tolower(static_cast<unsigned char>(a)) ==
                                std::tolower(static_cast<unsigned char>(b));
  };
  std::size_t si = 0, pi = 0, star_p = std::string_view::npos, star_s = 0;
  while (si < s.size()) {
    // An escaped character has to match literally, so an escaped % is no wildcard; on a mismatch
    // control falls to the retry below. An escape that ends the pattern has nothing to protect and
    // is compared as an ordinary character.
    if (pi < p.size() && p[pi] == escape && pi + 1 < p.size()) {
      if (same(p[pi + 1], s[si])) {
        pi += 2;
        ++si;
        continue;
      }
    } else if (pi < p.size() && p[pi] == '%') {
      // The % first matches nothing; both positions are saved so that the retry can lengthen it.
      star_p = pi++;
      star_s = si;
      continue;
    } else if (pi < p.size() && (p[pi] == '_' || same(p[pi], s[si]))) {
      ++pi;
      ++si;
      continue;
    }
    // Without an earlier % there is nothing to lengthen, so the mismatch is final.
    if (star_p == std::string_view::npos) return false;
    pi = star_p + 1;
    si = ++star_s;
  }
  while (pi < p.size() && p[pi] == '%') ++pi;
  // The text is used up here, so whatever remains of the pattern must have been % alone: "ab" fits
  // "ab%%" but not "ab_".
  return pi == p.size();
}

namespace {

using row_view = std::vector<std::optional<std::string_view>>;

sql_value boolean(bool b) {
  return std::string(b ? "1" : "0");
}

// Functions of the select list and WHERE; a name not handled here goes to the context's
// zero-argument functions (DATABASE(), VERSION(), ...).
sql_value eval_function(const expr_node &e, const row_view &row, const eval_scope &ctx) {
  auto kid = [&](std::size_t i) { return eval(*e.kids[i], row, ctx); };
  if (e.name == "CONCAT") {
    std::string out;
    for (std::size_t i = 0; i < e.kids.size(); ++i) {
      sql_value v = kid(i);
      // One NULL argument makes the whole result NULL, and later arguments are not evaluated.
      if (!v) return std::nullopt;
      out += *v;
    }
    return out;
  }
  if ((e.name == "IFNULL" || e.name == "COALESCE")) {
    // Arguments are evaluated from the left until one is not NULL, so later ones are skipped.
    for (std::size_t i = 0; i < e.kids.size(); ++i) {
      sql_value v = kid(i);
      if (v) return v;
    }
    return std::nullopt;
  }
  // A call with another number of arguments does not match here and goes on to function0 under its
  // name.
  if ((e.name == "UPPER" || e.name == "UCASE" || e.name == "LOWER" || e.name == "LCASE") &&
      e.kids.size() == 1) {
    sql_value v = kid(0);
    if (!v) return v;
    return e.name[0] == 'U' ? to_upper(*v) : to_lower(*v);
  }
  if ((e.name == "LENGTH" || e.name == "OCTET_LENGTH") && e.kids.size() == 1) {
    sql_value v = kid(0);
    if (!v) return v;
    return std::to_string(v->size());
  }
  // The callback gets the name alone; arguments are neither evaluated nor passed on.
  return ctx.function0 ? ctx.function0(e.name) : std::nullopt;
}

// AND and OR with SQL's three values: a deciding operand wins over NULL.
sql_value eval_logic(const expr_node &e, const row_view &row, const eval_scope &ctx) {
  // The value that settles the result by itself: true for OR, false for AND. NULL OR 1 is "1", 0
  // AND NULL is "0" without evaluating the right side, and NULL AND 1 is NULL.
  const bool decider = e.op == expr_op::or_;
  sql_value a = eval(*e.kids[0], row, ctx);
  if (a && truthy(a) == decider) return boolean(decider);
  sql_value b = eval(*e.kids[1], row, ctx);
  if (b && truthy(b) == decider) return boolean(decider);
  if (!a || !b) return std::nullopt;
  return boolean(!decider);
}

sql_value eval_compare(const expr_node &e, const row_view &row, const eval_scope &ctx) {
  sql_value a = eval(*e.kids[0], row, ctx), b = eval(*e.kids[1], row, ctx);
  // Has to come before the NULL check, since this operator treats two NULLs as equal and never
  // yields NULL.
  if (e.name == "<=>") return boolean((!a && !b) || (a && b && compare_values(*a, *b) == 0));
  if (!a || !b) return std::nullopt;
  int c = compare_values(*a, *b);
  if (e.name == "=") return boolean(c == 0);
  if (e.name == "<>" || e.name == "!=") return boolean(c != 0);
  if (e.name == "<") return boolean(c < 0);
  if (e.name == "<=") return boolean(c <= 0);
  if (e.name == ">") return boolean(c > 0);
  return boolean(c >= 0);
}

// [NOT] IN (list) or IN (subquery): a NULL in the list makes a miss NULL.
sql_value eval_in(const expr_node &e, const row_view &row, const eval_scope &ctx) {
  sql_value a = eval(*e.kids[0], row, ctx);
  if (!a) return std::nullopt;
  bool seen_null = false;
  std::vector<sql_value> listed;
  if (e.kids.size() == 2 && e.kids[1]->op == expr_op::subquery) {
    // A subquery that has not run gives NULL; without this test it would look like an empty list,
    // and NOT IN would be true.
    if (!e.kids[1]->resolved) return std::nullopt;
    listed = e.kids[1]->values;
  } else {
    for (std::size_t i = 1; i < e.kids.size(); ++i) listed.push_back(eval(*e.kids[i], row, ctx));
  }
  for (const sql_value &b : listed) {
    if (!b) {
      seen_null = true;
    } else if (compare_values(*a, *b) == 0) {
      return boolean(!e.negate);
    }
  }
  // Reached after a miss: 3 IN (1, NULL) and 3 NOT IN (1, NULL) are both NULL, while a match found
  // earlier returns before the NULL counts.
  if (seen_null) return std::nullopt;
  return boolean(e.negate);
}

sql_value eval_like(const expr_node &e, const row_view &row, const eval_scope &ctx) {
  sql_value a = eval(*e.kids[0], row, ctx), p = eval(*e.kids[1], row, ctx);
  if (!a || !p) return std::nullopt;
  char esc = '\\';
  if (e.kids.size() > 2) {
    sql_value ev = eval(*e.kids[2], row, ctx);
    if (ev && !ev->empty()) esc = (*ev)[0];
  }
  // Comparing with the flag inverts the match for NOT LIKE; NULL operands have left already, so
  // they are not inverted.
  return boolean(like_match(*a, *p, esc) != e.negate);
}

sql_value eval_between(const expr_node &e, const row_view &row, const eval_scope &ctx) {
  sql_value a = eval(*e.kids[0], row, ctx), lo = eval(*e.kids[1], row, ctx),
            hi = eval(*e.kids[2], row, ctx);
  if (!a || !lo || !hi) return std::nullopt;
  // Both ends are included, and reversed bounds match nothing: 5 BETWEEN 10 AND 1 is "0". Each
  // bound chooses numeric or text comparison separately.
  bool in = compare_values(*a, *lo) >= 0 && compare_values(*a, *hi) <= 0;
  return boolean(in != e.negate);
}

// + - * / on numbers; a text that is not a number counts as 0, and division by zero is NULL.
sql_value eval_arithmetic(const expr_node &e, const row_view &row, const eval_scope &ctx) {
  sql_value a = eval(*e.kids[0], row, ctx), b = eval(*e.kids[1], row, ctx);
  if (!a || !b) return std::nullopt;
  double x = as_number(*a).value_or(0), y = as_number(*b).value_or(0);
  if (e.op == expr_op::add) return number_text(x + y);
  if (e.op == expr_op::sub) return number_text(x - y);
  if (e.op == expr_op::mul) return number_text(x * y);
  // Only division gets this far, so a zero right side is still allowed for the other operators.
  if (y == 0) return std::nullopt;
  return number_text(x / y);
}

}  // namespace

sql_value eval(const expr_node &e, const std::vector<std::optional<std::string_view>> &row,
               const eval_scope &ctx) {
  switch (e.op) {
    case expr_op::literal:
      return e.value;
    case expr_op::subquery:
      // A scalar use takes the first row's value; no rows, or no run yet, gives NULL.
      return e.values.empty() ? std::nullopt : e.values.front();
    case expr_op::column:
      // Copies the text out of the view, so the result does not depend on the row's storage. An
      // index beyond the row reads as NULL.
      if (e.index < row.size() && row[e.index]) return std::string(*row[e.index]);
      return std::nullopt;
    case expr_op::user_var:
      return ctx.user_var ? ctx.user_var(e.name) : std::nullopt;
    case expr_op::sys_var:
      return ctx.sys_var ? ctx.sys_var(e.name) : std::nullopt;
    case expr_op::func:
      return eval_function(e, row, ctx);
    case expr_op::neg: {
      sql_value v = eval(*e.kids[0], row, ctx);
      if (!v) return v;
      std::optional<double> d = as_number(*v);
      return number_text(-(d ? *d : 0));
    }
    case expr_op::not_: {
      sql_value v = eval(*e.kids[0], row, ctx);
      // NOT of NULL stays NULL; without this return, truthy would make it false and the result
      // "1".
      if (!v) return v;
      return boolean(!truthy(v));
    }
    case expr_op::and_:
    case expr_op::or_:
      return eval_logic(e, row, ctx);
    case expr_op::cmp:
      return eval_compare(e, row, ctx);
    case expr_op::is_null:
      // Both sides are plain booleans, so the result is never NULL: a NULL operand gives "1" for
      // IS NULL (false == false) and "0" for IS NOT NULL.
      return boolean(eval(*e.kids[0], row, ctx).has_value() == e.negate);
    case expr_op::in:
      return eval_in(e, row, ctx);
    case expr_op::like:
      return eval_like(e, row, ctx);
    case expr_op::between:
      return eval_between(e, row, ctx);
    case expr_op::add:
    case expr_op::sub:
    case expr_op::mul:
    case expr_op::div:
      return eval_arithmetic(e, row, ctx);
  }
  return std::nullopt;
}

std::string expr_text(const expr_node &e) {
  return e.text;
}

// Null for anything but a bare column, so a + 1 yields no name. The pointer refers into the node
// and is valid only while the node lives.
const std::string *column_name(const expr_node &e) {
  return e.op == expr_op::column ? &e.name : nullptr;
}

}  // namespace kots
