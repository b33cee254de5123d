// SELECT: from a catalog table, from the information_schema tables the client reads, or from
// no table at all (SELECT @@var). WHERE, ORDER BY, LIMIT and DISTINCT work on the stored text
// values; INTO OUTFILE writes the delimited format, only inside the configured directory.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <set>

#include "testserver/channel.h"
#include "testserver/expr.h"
#include "testserver/sql_exec.h"
#include "testserver/wire.h"

namespace kots {

namespace {

// The initial values are the format used when a clause is absent: tab between fields, newline
// after rows, backslash as escape and no enclosing character.
struct outfile_spec {
  std::string path;
  std::string fields_terminated = "\t";
  std::string enclosed;
  // Limits the enclosing character to columns of string types.
  bool optionally = false;
  std::string escaped = "\\";
  std::string lines_starting;
  std::string lines_terminated = "\n";
};

// The alias names the result column, and GROUP BY and ORDER BY can also refer to the item by it.
struct select_item {
  expr_ptr expr;
  std::string alias;
};

// The token is consumed only if it is a string, hex or bit literal. Otherwise the cursor stays
// put, so the syntax error quotes the offending text.
std::optional<std::string> literal_value(token_cursor &c) {
  token_kind k = c.peek().kind;
  if (k == token_kind::string || k == token_kind::hex || k == token_kind::bit) return c.next().text;
  return std::nullopt;
}

// Reads the path, then an optional character set, FIELDS and LINES, in that order, and stops at
// the first token that fits none of them. After a false return the spec may be partly filled.
bool parse_outfile(token_cursor &c, outfile_spec &o) {
  std::optional<std::string> p = c.string_literal();
  if (!p) return false;
  o.path = *p;
  // The character set is checked for syntax and then dropped; the file gets the bytes of the
  // values as they are.
  if (c.accept_keywords({"CHARACTER", "SET"}) || c.accept_keyword("CHARSET")) {
    if (!c.word_or_string()) return false;
  }
  if (c.accept_keyword("FIELDS") || c.accept_keyword("COLUMNS")) {
    // The parts may come in different orders and may repeat, in which case the last one counts.
    for (;;) {
      if (c.accept_keywords({"TERMINATED", "BY"})) {
        auto v = literal_value(c);
        if (!v) return false;
        o.fields_terminated = *v;
      } else if (c.accept_keyword("OPTIONALLY")) {
        if (!c.accept_keywords({"ENCLOSED", "BY"})) return false;
        auto v = literal_value(c);
        if (!v) return false;
        o.enclosed = *v;
        o.optionally = true;
      } else if (c.accept_keywords({"ENCLOSED", "BY"})) {
        auto v = literal_value(c);
        if (!v) return false;
        o.enclosed = *v;
      } else if (c.accept_keywords({"ESCAPED", "BY"})) {
        auto v = literal_value(c);
        if (!v) return false;
        o.escaped = *v;
      } else {
        break;
      }
    }
  }
  if (c.accept_keyword("LINES")) {
    for (;;) {
      if (c.accept_keywords({"STARTING", "BY"})) {
        auto v = literal_value(c);
        if (!v) return false;
        o.lines_starting = *v;
      } else if (c.accept_keywords({"TERMINATED", "BY"})) {
        auto v = literal_value(c);
        if (!v) return false;
        o.lines_terminated = *v;
      } else {
        break;
      }
    }
  }
  return true;
}

// The range from type_enum to type_blob covers ENUM, SET and the four blob types. outfile_text
// asks this to decide about OPTIONALLY ENCLOSED.
bool is_string_type(std::uint8_t t) {
  return t == type_string || t == type_var_string || t == type_varchar ||
         (t >= type_enum && t <= type_blob);
}

std::string outfile_escape(std::string_view v, const outfile_spec &o) {
  // ESCAPED BY '' switches escaping off, and the value is written unchanged.
  if (o.escaped.empty()) return std::string(v);
  char esc = o.escaped[0];
  std::string out;
  out.reserve(v.size());
  for (char ch : v) {
    // A zero byte is written as the escape character and the digit 0, so the byte itself does not
    // appear in the file.
    if (ch == '\0') {
      out.push_back(esc);
      out.push_back('0');
      continue;
    }
    // What needs escaping depends on the enclosure. With one, only its first character and the
    // escape character can confuse a reader. Without one, the first characters of both terminators
    // can: by default a tab inside a value is written as a backslash and the tab.
    bool special =
        ch == esc || (!o.enclosed.empty() && ch == o.enclosed[0]) ||
        (o.enclosed.empty() && !o.fields_terminated.empty() && ch == o.fields_terminated[0]) ||
        (o.enclosed.empty() && !o.lines_terminated.empty() && ch == o.lines_terminated[0]);
    if (special) out.push_back(esc);
    out.push_back(ch);
  }
  return out;
}

// Resolves `requested` inside `dir`; refuses anything that ends up elsewhere.
std::optional<std::string> contained_path(const std::string &dir, const std::string &requested) {
  char real_dir[PATH_MAX];
  // Resolving the configured directory first puts both sides of the later comparison in the same
  // form, free of links and "..".
  if (::realpath(dir.c_str(), real_dir) == nullptr) return std::nullopt;
  // An absolute path is taken as given and a relative one starts at the directory. Both go through
  // the containment check below.
  std::string full = !requested.empty() && requested[0] == '/'
                         ? requested
                         : std::string(real_dir) + "/" + requested;
  std::size_t slash = full.rfind('/');
  std::string parent = full.substr(0, slash), leaf = full.substr(slash + 1);
  // Only the parent is resolved and compared, so a leaf of "." or ".." would name a directory that
  // the check has not seen.
  if (leaf.empty() || leaf == "." || leaf == "..") return std::nullopt;
  char real_parent[PATH_MAX];
  // realpath needs an existing path. The file itself is not there yet, so its parent is resolved
  // instead, and a missing parent is refused.
  if (::realpath(parent.empty() ? "/" : parent.c_str(), real_parent) == nullptr)
    return std::nullopt;
  std::string rp = real_parent, rd = real_dir;
  // The slash after the prefix matters. With the directory /srv/out, the parent /srv/out/a passes,
  // while /srv/outer shares the eight characters but continues with 'e' and is refused.
  if (rp != rd &&
      !(rp.size() > rd.size() && rp.compare(0, rd.size(), rd) == 0 && rp[rd.size()] == '/'))
    return std::nullopt;
  return rp + "/" + leaf;
}

// Reads INTO OUTFILE where it stands, at most once in a statement; false on bad syntax.
bool read_into_outfile(token_cursor &c, std::optional<outfile_spec> &outfile) {
  // run_select calls this at three places where the clause may stand. Once it has been read, later
  // calls consume nothing, so a second INTO OUTFILE is left over and fails the check for the
  // statement's end.
  if (outfile || !c.accept_keywords({"INTO", "OUTFILE"})) return true;
  outfile.emplace();
  return parse_outfile(c, *outfile);
}

// The modifiers after SELECT; only DISTINCT changes the answer. True for DISTINCT.
bool read_select_modifiers(token_cursor &c) {
  // Modifiers are taken in whatever order they come. The empty branch has already consumed its
  // word in the condition, so the loop just goes on.
  bool distinct = false;
  for (;;) {
    if (c.accept_keyword("DISTINCT") || c.accept_keyword("DISTINCTROW"))
      distinct = true;
    else if (c.accept_keyword("ALL") || c.accept_keyword("SQL_NO_CACHE") ||
             c.accept_keyword("SQL_CACHE") || c.accept_keyword("STRAIGHT_JOIN") ||
             c.accept_keyword("HIGH_PRIORITY") || c.accept_keyword("SQL_CALC_FOUND_ROWS") ||
             c.accept_keyword("SQL_BUFFER_RESULT")) {
    } else {
      return distinct;
    }
  }
}

// One item of the select list with its [AS] alias; the alias defaults to the expression's text.
std::optional<sql_reply> read_item(token_cursor &c, const eval_scope &ctx,
                                   std::vector<select_item> &items) {
  // Columns stay unbound here, because the select list is read before FROM has named a source. As
  // in the other clause readers, nullopt means success and a reply is the error to send.
  expr_ptr e = parse_expr(c, ctx);
  if (!e) return syntax_error(c.near());
  select_item it;
  it.alias = expr_text(*e);
  if (c.accept_keyword("AS")) {
    std::optional<std::string> a = c.word_or_string();
    if (!a) return syntax_error(c.near());
    it.alias = *a;
  } else if (c.peek().kind == token_kind::ident && !c.is_keyword("FROM") && !c.is_keyword("INTO") &&
             !c.is_keyword("WHERE") && !c.is_keyword("ORDER") && !c.is_keyword("LIMIT") &&
             !c.is_keyword("GROUP")) {
    // A bare word is an alias only if it does not open the next clause. Without those tests
    // "SELECT a FROM t" would name the column FROM.
    it.alias = c.next().text;
  }
  it.expr = std::move(e);
  items.push_back(std::move(it));
  return std::nullopt;
}

// ---- information_schema tables built from the catalog ----

struct info_table_def {
  std::vector<std::string> names;
  row_store rows;
};

// Only the first column of a key gets a mark, and the first such key in the table's order decides.
// A primary key over (a, b) gives a "PRI" and b an empty string.
std::string first_key_mark(const table_def &tab, const column_def &col) {
  std::string key;
  for (const key_def &k : tab.keys) {
    if (!k.parts.empty() && iequals(k.parts[0].column, col.name) && key.empty())
      key = k.kind == key_def::key_kind::primary  ? "PRI"
            : k.kind == key_def::key_kind::unique ? "UNI"
                                                  : "MUL";
  }
  return key;
}

std::optional<info_table_def> info_files(const sql_executor &ex) {
  return info_table_def{files_columns(), files_rows(ex.catalog())};
}

std::optional<info_table_def> info_partitions(const sql_executor &ex) {
  return info_table_def{partitions_columns(), partitions_rows(ex.catalog())};
}

std::optional<info_table_def> info_columns(const sql_executor &ex) {
  info_table_def out;
  // encode_row stores values by position alone, so this list and the values pushed below must keep
  // the same order.
  out.names = {"TABLE_SCHEMA",   "TABLE_NAME",  "COLUMN_NAME", "ORDINAL_POSITION",
               "COLUMN_DEFAULT", "IS_NULLABLE", "DATA_TYPE",   "CHARACTER_SET_NAME",
               "COLLATION_NAME", "COLUMN_TYPE", "COLUMN_KEY",  "EXTRA",
               "COLUMN_COMMENT"};
  for (const auto &[dn, db] : ex.catalog().databases) {
    // Views list their columns too, after the tables.
    std::vector<table_def> view_shapes;
    for (const stored_object &o : db.objects) {
      table_def shape;
      if (o.kind == stored_object::object_kind::view && ex.view_shape_of(dn, o, shape))
        view_shapes.push_back(std::move(shape));
    }
    // Holds pointers into view_shapes, so it is filled only after that vector is complete; a later
    // push_back could move the shapes.
    std::vector<std::pair<std::string, const table_def *>> listed;
    for (const auto &[tn, tab] : db.tables) listed.emplace_back(tn, &tab);
    for (const table_def &shape : view_shapes) listed.emplace_back(shape.name, &shape);
    for (const auto &[tn, table_ptr] : listed) {
      const table_def &tab = *table_ptr;
      for (std::size_t i = 0; i < tab.columns.size(); ++i) {
        const column_def &col = tab.columns[i];
        field_desc fd = describe_column(col, tab, db, 0);
        const collation_info *co = collation_by_id(fd.charset);
        // Binary columns and those with an unknown collation id report NULL for both the character
        // set and the collation.
        bool text = fd.charset != charset_binary && co != nullptr;
        out.rows.push_back(encode_row(
            {dn, tn, col.name, std::to_string(i + 1),
             col.has_default ? col.default_value : std::nullopt, col.not_null ? "NO" : "YES",
             col.type, text ? sql_value(std::string(co->charset)) : std::nullopt,
             text ? sql_value(std::string(co->name)) : std::nullopt, column_type_text(col),
             first_key_mark(tab, col), col.auto_increment ? "auto_increment" : "", col.comment}));
      }
    }
  }
  return out;
}

// An old server has no VIEWS table.
std::optional<info_table_def> info_views(const sql_executor &ex) {
  if (ex.catalog().old_server_forms()) return std::nullopt;
  info_table_def out;
  out.names = {"TABLE_SCHEMA",  "TABLE_NAME",           "VIEW_DEFINITION",
               "CHECK_OPTION",  "IS_UPDATABLE",         "DEFINER",
               "SECURITY_TYPE", "CHARACTER_SET_CLIENT", "COLLATION_CONNECTION"};
  for (const auto &[dn, db] : ex.catalog().databases) {
    for (const stored_object &o : db.objects) {
      // Other kinds of stored objects share this list and are passed over.
      if (o.kind != stored_object::object_kind::view) continue;
      out.rows.push_back(encode_row({dn, o.name, o.select_text, o.check_option, "YES", o.definer,
                                     o.security, o.character_set_client, o.collation_connection}));
    }
  }
  return out;
}

std::optional<info_table_def> info_schemata(const sql_executor &ex) {
  info_table_def out;
  out.names = {"SCHEMA_NAME", "DEFAULT_CHARACTER_SET_NAME", "DEFAULT_COLLATION_NAME"};
  for (const auto &[dn, db] : ex.catalog().databases)
    out.rows.push_back(encode_row({dn, db.charset, db.collation}));
  return out;
}

// The information_schema tables answered from the catalog when no catalog file defines them,
// by upper-case name; a builder's nullopt means this server has no such table.
constexpr std::array<
    std::pair<std::string_view, std::optional<info_table_def> (*)(const sql_executor &)>, 5>
    info_tables = {{
        {"FILES", info_files},
        {"PARTITIONS", info_partitions},
        {"COLUMNS", info_columns},
        {"VIEWS", info_views},
        {"SCHEMATA", info_schemata},
    }};

// The comparison is exact, so the caller has to pass the name in upper case. An unknown name and a
// table this server lacks give the same nullopt.
std::optional<info_table_def> info_table(const sql_executor &ex, std::string_view upper_name) {
  for (const auto &[name, build] : info_tables) {
    if (name == upper_name) return build(ex);
  }
  return std::nullopt;
}

// A catalog table by name; information_schema's names match without regard to case.
const table_def *find_source_table(database *d, const std::string &dbname,
                                   const std::string &tname) {
  // A null database is allowed and finds nothing, which leaves select_source to choose the error.
  if (d == nullptr) return nullptr;
  auto it = d->tables.find(tname);
  // The exact name is tried first. The search without regard to case is only for
  // information_schema, so other databases keep case-sensitive table names.
  if (it == d->tables.end() && iequals(dbname, "information_schema")) {
    for (auto &[n, tt] : d->tables) {
      if (iequals(n, tname)) it = d->tables.find(n);
    }
  }
  return it == d->tables.end() ? nullptr : &it->second;
}

// ---- the clauses after FROM ----

struct clauses {
  expr_ptr where;
  std::vector<std::size_t> group;                   // GROUP BY columns
  std::vector<std::pair<std::size_t, bool>> order;  // column, descending
  std::optional<std::uint64_t> limit, offset;

  // False means the source's rows can be used whole and in stored order, which lets run_select
  // skip pick_rows. The offset needs no test, since read_limit sets it only along with a limit.
  bool filtered() const { return where || !order.empty() || limit || !group.empty(); }
};

// The column a GROUP BY name stands for: a source column, else the first select-list alias
// that names one.
std::optional<std::size_t> clause_column(const std::string &n,
                                         const std::vector<select_item> &items,
                                         const eval_scope &row_ctx) {
  // A source column wins over an alias of the same name. Aliases of computed items are passed
  // over, because there is no source column to group by.
  std::optional<std::size_t> idx = row_ctx.column_index(n);
  for (const select_item &it : items) {
    if (!idx && iequals(it.alias, n) && column_name(*it.expr))
      idx = row_ctx.column_index(*column_name(*it.expr));
  }
  return idx;
}

// A possibly qualified name; the last part names the column.
std::optional<std::string> qualified_name(token_cursor &c) {
  // "db.t.col" gives "col". A dot with no name after it gives nullopt, which the callers report as
  // a syntax error.
  std::optional<std::string> n = c.name();
  while (n && c.accept_symbol(".")) n = c.name();
  return n;
}

std::optional<sql_reply> read_where(token_cursor &c, const eval_scope &ctx,
                                    const eval_scope &row_ctx, clauses &q) {
  if (!c.accept_keyword("WHERE")) return std::nullopt;
  q.where = parse_expr(c, ctx);
  if (!q.where) return syntax_error(c.near());
  std::string missing;
  // Binding ties the names in the expression to the source's columns, so it needs row_ctx, which
  // knows them, rather than ctx.
  if (!bind_columns(*q.where, row_ctx, missing))
    return sql_reply::error(1054, "42S22", "Unknown column '" + missing + "' in 'where clause'");
  subquery_result failed;
  // Subqueries are resolved once here, before pick_rows evaluates the condition row by row.
  if (!resolve_subqueries(*q.where, ctx, failed))
    return sql_reply::error(failed.code, failed.sqlstate, failed.message);
  return std::nullopt;
}

// GROUP BY without aggregates: the first row of each group stands for it.
std::optional<sql_reply> read_group_by(token_cursor &c, const std::vector<select_item> &items,
                                       const eval_scope &row_ctx, clauses &q) {
  if (!c.accept_keywords({"GROUP", "BY"})) return std::nullopt;
  do {
    std::optional<std::string> n = qualified_name(c);
    if (!n) return syntax_error(c.near());
    std::optional<std::size_t> idx = clause_column(*n, items, row_ctx);
    if (!idx)
      return sql_reply::error(1054, "42S22", "Unknown column '" + *n + "' in 'group statement'");
    // Holds source column numbers, not positions in the select list; pick_rows indexes the decoded
    // source row with them.
    q.group.push_back(*idx);
  } while (c.accept_symbol(","));
  return std::nullopt;
}

// ORDER BY names or select-list positions; a position of a computed item orders nothing.
std::optional<sql_reply> read_order_by(token_cursor &c, bool star, std::size_t source_columns,
                                       const std::vector<select_item> &items,
                                       const eval_scope &row_ctx, clauses &q) {
  if (!c.accept_keywords({"ORDER", "BY"})) return std::nullopt;
  do {
    std::optional<std::size_t> idx;
    if (std::optional<std::uint64_t> pos = c.integer()) {
      // Positions count from 1. With a star they run over the source's columns, otherwise over the
      // select list.
      if (*pos == 0 || *pos > (star ? source_columns : items.size()))
        return sql_reply::error(1054, "42S22",
                                "Unknown column '" + std::to_string(*pos) + "' in 'order clause'");
      // The position is translated to a source column, since sorting works on source rows. In
      // "SELECT b, a FROM t ORDER BY 2" the rows are sorted by t's column a, wherever it stands in
      // the table.
      idx = star ? *pos - 1
                 : (column_name(*items[*pos - 1].expr)
                        ? row_ctx.column_index(*column_name(*items[*pos - 1].expr))
                        : std::nullopt);
    } else {
      std::optional<std::string> n = qualified_name(c);
      if (!n) return syntax_error(c.near());
      // Unlike GROUP BY, the last select-list alias of the name wins.
      idx = row_ctx.column_index(*n);
      if (!idx) {
        for (const select_item &it : items) {
          if (iequals(it.alias, *n) && column_name(*it.expr))
            idx = row_ctx.column_index(*column_name(*it.expr));
        }
      }
      if (!idx)
        return sql_reply::error(1054, "42S22", "Unknown column '" + *n + "' in 'order clause'");
    }
    bool desc = c.accept_keyword("DESC");
    if (!desc) c.accept_keyword("ASC");
    // No index remains here only for a position that names a computed item; it is accepted and
    // adds no sort key.
    if (idx) q.order.emplace_back(*idx, desc);
  } while (c.accept_symbol(","));
  return std::nullopt;
}

// LIMIT n, LIMIT offset, n or LIMIT n OFFSET offset; false on bad syntax.
bool read_limit(token_cursor &c, clauses &q) {
  if (!c.accept_keyword("LIMIT")) return true;
  // The first number is taken as the limit until a comma shows it was the offset. "LIMIT 5, 10"
  // and "LIMIT 10 OFFSET 5" both end with limit 10 and offset 5.
  q.limit = c.integer();
  if (!q.limit) return false;
  if (c.accept_symbol(",")) {
    q.offset = q.limit;
    q.limit = c.integer();
    return q.limit.has_value();
  }
  if (c.accept_keyword("OFFSET")) {
    q.offset = c.integer();
    return q.offset.has_value();
  }
  return true;
}

// ---- picking and shaping the rows ----

// ORDER BY's comparison of two values: as numbers when both read whole as numbers, else as
// bytes; NULL sorts first. Negative, zero or positive.
int compare_order_values(std::string_view x, std::string_view y) {
  // strtod needs terminated strings, which a view into an encoded row does not offer, hence the
  // copies.
  std::string xs(x), ys(y);
  char *ex = nullptr, *ey = nullptr;
  double dx = std::strtod(xs.c_str(), &ex), dy = std::strtod(ys.c_str(), &ey);
  // "10" sorts after "9" as a number, but "10a" sorts before "9" as bytes. Empty strings are ruled
  // out explicitly: strtod reads nothing from them and would stop at the terminator as if a number
  // had been read.
  if (!xs.empty() && !ys.empty() && *ex == '\0' && *ey == '\0')
    return dx < dy ? -1 : dx > dy ? 1 : 0;
  return xs.compare(ys);
}

void sort_picked(const row_store &rows, std::size_t columns, const clauses &q,
                 std::vector<std::size_t> &picked) {
  // Indexed by row number, so only the picked rows' slots are filled. The keys are views into the
  // rows, which must stay unchanged during the sort.
  std::vector<std::vector<std::optional<std::string_view>>> keys(rows.size());
  for (std::size_t i : picked) {
    keys[i].resize(columns);
    // The store holds rows of its own encoding; one that did not decode sorts by the values
    // read before the fault and as NULL for the rest.
    (void)decode_row(rows[i], columns, keys[i]);
  }
  // The stable sort leaves rows with equal keys in the order they were picked.
  std::stable_sort(picked.begin(), picked.end(), [&](std::size_t a, std::size_t b) {
    for (auto [col, desc] : q.order) {
      const auto &x = keys[a][col], &y = keys[b][col];
      if (!x && !y) continue;
      // With DESC the test turns round, so NULLs come last.
      if (!x || !y) return desc ? bool(x) : !x;  // NULL sorts first
      int cmp = compare_order_values(*x, *y);
      if (cmp != 0) return desc ? cmp > 0 : cmp < 0;
    }
    // Rows equal in all the keys must compare as false both ways, as the sort requires a strict
    // order.
    return false;
  });
}

// The indexes of the rows WHERE keeps, one for each GROUP BY group, in ORDER BY order, cut to
// LIMIT.
std::vector<std::size_t> pick_rows(const row_store &rows, std::size_t columns, const clauses &q,
                                   const eval_scope &row_ctx) {
  std::vector<std::optional<std::string_view>> decoded(columns);
  std::vector<std::size_t> picked;
  std::set<std::vector<std::optional<std::string>>> groups_seen;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Rows are decoded only if a condition or grouping needs their values; one that does not
    // decode is then left out.
    if (q.where || !q.group.empty()) {
      if (!decode_row(rows[i], columns, decoded)) continue;
    }
    // WHERE runs before grouping, so a group is represented by its first row that passes the
    // condition.
    if (q.where && !truthy(eval(*q.where, decoded, row_ctx))) continue;
    if (!q.group.empty()) {
      std::vector<std::optional<std::string>> key;
      // Keys are lower-cased, so "Ab" and "aB" fall into one group. NULL is a key of its own,
      // apart from the empty string.
      for (std::size_t g : q.group)
        key.push_back(decoded[g] ? std::optional<std::string>(to_lower(*decoded[g]))
                                 : std::nullopt);
      if (!groups_seen.insert(std::move(key)).second) continue;
    }
    picked.push_back(i);
  }
  // Sorting comes after grouping and before the cut, so LIMIT takes its rows from the ordered
  // list.
  if (!q.order.empty()) sort_picked(rows, columns, q, picked);
  // Both bounds are clamped to what was picked. With 10 rows, offset 8 and limit 5 give from 8 and
  // count 2; offset 20 gives from 10 and count 0, an empty result.
  std::size_t from = std::min<std::size_t>(q.offset.value_or(0), picked.size());
  std::size_t count = std::min<std::size_t>(q.limit.value_or(picked.size()), picked.size() - from);
  return std::vector<std::size_t>(picked.begin() + from, picked.begin() + from + count);
}

// The descriptors of a select list: a plain column keeps its own, a computed item is text.
std::vector<field_desc> item_fields(const std::vector<select_item> &items,
                                    const std::vector<field_desc> &fields,
                                    const eval_scope &row_ctx, std::uint16_t computed_charset) {
  std::vector<field_desc> out;
  for (const select_item &it : items) {
    field_desc f;
    const std::string *cn = column_name(*it.expr);
    std::optional<std::size_t> ci = cn ? row_ctx.column_index(*cn) : std::nullopt;
    // A plain column keeps its type, flags, length and origin from the source, and only its shown
    // name changes to the alias below. Without a FROM there are no source columns, so each item is
    // described as text.
    if (ci) {
      f = fields[*ci];
    } else {
      f.type = type_var_string;
      f.charset = computed_charset;
      f.length = 192;
    }
    f.name = it.alias;
    out.push_back(std::move(f));
  }
  return out;
}

// The select list evaluated on each source row (or each picked one); a source row that does
// not decode is left out.
std::vector<std::string> project_rows(const std::vector<select_item> &items,
                                      const select_input &src,
                                      const std::vector<std::size_t> *picked,
                                      const eval_scope &row_ctx) {
  const row_store &rows = *src.rows;
  const std::size_t columns = src.fields.size();
  std::vector<std::optional<std::string_view>> decoded(columns);
  std::vector<std::string> out;
  // A null picked means all the source rows in stored order. Otherwise the order of picked,
  // already sorted and cut, becomes the order of the output.
  std::size_t n = picked ? picked->size() : rows.size();
  for (std::size_t k = 0; k < n; ++k) {
    std::size_t i = picked ? (*picked)[k] : k;
    // A source without columns comes from a SELECT without FROM. Its single empty row is not
    // decoded, and the items are evaluated once for it.
    if (columns != 0 && !decode_row(rows[i], columns, decoded)) continue;
    std::vector<sql_value> values;
    for (const select_item &it : items) values.push_back(eval(*it.expr, decoded, row_ctx));
    out.push_back(encode_row(values));
  }
  return out;
}

void drop_duplicate_rows(std::vector<std::string> &rows) {
  std::vector<std::string> unique;
  for (std::string &row : rows) {
    // Rows are compared in encoded form, so values differing in case count as different and NULL
    // differs from an empty string. The first of equal rows keeps its place. The search runs over
    // the rows kept so far, which gets slow with many distinct ones.
    if (std::find(unique.begin(), unique.end(), row) == unique.end())
      unique.push_back(std::move(row));
  }
  rows = std::move(unique);
}

// ---- INTO OUTFILE ----

std::string outfile_text(const sql_reply &r, const outfile_spec &o) {
  std::string out;
  std::vector<std::optional<std::string_view>> vals(r.fields.size());
  for (std::size_t k = 0; k < r.row_count(); ++k) {
    if (!decode_row(r.row(k), r.fields.size(), vals)) continue;
    out += o.lines_starting;
    for (std::size_t i = 0; i < vals.size(); ++i) {
      if (i) out += o.fields_terminated;
      if (!vals[i]) {
        // By default NULL is written as \N and is not enclosed. A value that really holds those
        // two characters has its backslash escaped, so the two can be told apart. Without an
        // escape character the word NULL is used.
        out += o.escaped.empty() ? "NULL" : o.escaped.substr(0, 1) + "N";
        continue;
      }
      // With OPTIONALLY, a type_long value is written bare while a type_var_string one gets the
      // enclosing character on both sides.
      bool enclose = !o.enclosed.empty() && (!o.optionally || is_string_type(r.fields[i].type));
      if (enclose) out += o.enclosed;
      out += outfile_escape(*vals[i], o);
      if (enclose) out += o.enclosed;
    }
    out += o.lines_terminated;
  }
  return out;
}

// Writes the result to a new file inside the configured directory; the OK counts its rows.
sql_reply write_outfile(const sql_reply &r, const outfile_spec &o, const std::string &outfile_dir) {
  const sql_reply refused = sql_reply::error(
      1290, "HY000",
      "The Korvo server is running with the --secure-file-priv option so it cannot execute this "
      "statement");
  // No configured directory means INTO OUTFILE is turned off altogether. It gets the same refusal
  // as a path outside the directory.
  if (outfile_dir.empty()) return refused;
  std::optional<std::string> path = contained_path(outfile_dir, o.path);
  if (!path) return refused;
  // O_EXCL makes the open fail if the name exists, so no file is overwritten. O_NOFOLLOW covers
  // the last path component, which contained_path does not resolve. The descriptor is closed when
  // fd goes out of scope.
  unique_fd fd(::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    if (errno == EEXIST)
      return sql_reply::error(1086, "HY000", "File '" + o.path + "' already exists");
    return sql_reply::error(
        1, "HY000",
        "Can't create/write to file '" + o.path + "' (Errcode: " + std::to_string(errno) + ")");
  }
  const std::string out = outfile_text(r, o);
  std::size_t done = 0;
  // write may take only part of the data, so the loop goes on from done. An interrupted call is
  // repeated, and a return of 0 counts as an error, as the loop might otherwise never end.
  while (done < out.size()) {
    ssize_t w = ::write(fd.get(), out.data() + done, out.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return sql_reply::error(3, "HY000", "Error writing file '" + o.path + "'");
    done += static_cast<std::size_t>(w);
  }
  return sql_reply::ok_reply(r.row_count());
}

}  // namespace

// Fills src with descriptors and rows and returns nullopt, or returns the error to send. It reads
// the catalog, and run_select holds the catalog's mutex around the call. src.table is set only for
// a table found in the catalog.
std::optional<sql_reply> sql_executor::select_source(token_cursor &c, select_input &src) {
  if (!c.accept_keyword("FROM")) {
    // One empty row without columns makes the select list produce exactly one result row, as
    // SELECT @@var needs.
    src.rows = std::make_shared<const row_store>(row_store{std::string()});
    return std::nullopt;
  }
  std::string dbname, tname;
  sql_reply err;
  if (!table_ref(c, dbname, tname, err)) return err;
  if (c.accept_keyword("AS")) c.name();
  // Tested before the catalog lookup, so with the flag off FILES is refused even where the catalog
  // holds a table of that name.
  if (!cat_.files_table && iequals(dbname, "information_schema") && iequals(tname, "FILES"))
    return sql_reply::error(1109, "42S02", "Unknown table 'FILES' in information_schema");
  database *d = cat_.find_db(dbname);
  if (const table_def *t = find_source_table(d, dbname, tname)) {
    std::uint16_t rc = results_collation();
    for (const column_def &col : t->columns) src.fields.push_back(describe_column(col, *t, *d, rc));
    // Only the pointer is shared. The rows stay alive for the reply after the catalog's mutex has
    // been given up.
    src.rows = t->rows;
    src.table = t;
    return std::nullopt;
  }
  if (iequals(dbname, "information_schema")) {
    // Reached only when the catalog holds no table of this name, so a stored definition takes
    // precedence over the built one.
    std::optional<info_table_def> info = info_table(*this, to_upper(tname));
    if (!info)
      return sql_reply::error(1109, "42S02", "Unknown table '" + tname + "' in information_schema");
    // Serves only to make the text descriptors from the names; the rows are already encoded and go
    // straight into src.
    text_result shape(info->names, results_collation() ? results_collation() : charset_utf8);
    src.fields = shape.reply().fields;
    src.rows = std::make_shared<const row_store>(std::move(info->rows));
    return std::nullopt;
  }
  // The missing database is reported first, as a table error would mislead there.
  if (d == nullptr) return unknown_db(dbname);
  return unknown_table(dbname, tname);
}

sql_reply sql_executor::run_select(token_cursor &c) {
  // Steps past the SELECT keyword itself, which the caller has left in place.
  c.next();
  const bool distinct = read_select_modifiers(c);
  eval_scope ctx = eval_context();
  bool star = false;
  std::vector<select_item> items;
  if (c.accept_symbol("*")) {
    star = true;
  } else {
    do {
      if (std::optional<sql_reply> bad = read_item(c, ctx, items)) return std::move(*bad);
    } while (c.accept_symbol(","));
  }
  std::optional<outfile_spec> outfile;
  if (!read_into_outfile(c, outfile)) return syntax_error(c.near());

  std::unique_lock lock(cat_.mu);
  select_input src;
  if (std::optional<sql_reply> bad = select_source(c, src)) return std::move(*bad);
  // The mutex is given up once the source is found: share_wire_image locks it again further down,
  // and picking and projecting rows run without it.
  lock.unlock();

  if (!read_into_outfile(c, outfile)) return syntax_error(c.near());

  eval_scope row_ctx = ctx;
  const std::vector<field_desc> &fields = src.fields;
  // The lookup refers to src.fields, so src must outlive row_ctx and its fields must not change
  // from here on. Names match without regard to case and the first match wins.
  row_ctx.column_index = [&fields](std::string_view n) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (iequals(fields[i].name, n)) return i;
    }
    return std::nullopt;
  };

  clauses q;
  // The clauses are read in this fixed order. One written out of order is not consumed and fails
  // the check for the end of the statement.
  if (std::optional<sql_reply> bad = read_where(c, ctx, row_ctx, q)) return std::move(*bad);
  if (std::optional<sql_reply> bad = read_group_by(c, items, row_ctx, q)) return std::move(*bad);
  if (std::optional<sql_reply> bad = read_order_by(c, star, fields.size(), items, row_ctx, q))
    return std::move(*bad);
  if (!read_limit(c, q)) return syntax_error(c.near());
  if (!read_into_outfile(c, outfile)) return syntax_error(c.near());
  // Locking clauses are accepted and have no effect.
  if (c.accept_keywords({"FOR", "UPDATE"}) || c.accept_keywords({"LOCK", "IN", "SHARE", "MODE"})) {
  }
  // Leftover text is refused before rows are picked or a file is created.
  if (!c.at_end()) return syntax_error(c.near());

  // The select list can be bound only now that the source's columns are known. A syntax error
  // anywhere in the statement is therefore reported before an unknown column of the list.
  for (select_item &it : items) {
    std::string missing;
    if (!bind_columns(*it.expr, row_ctx, missing))
      return sql_reply::error(1054, "42S22", "Unknown column '" + missing + "' in 'field list'");
    subquery_result failed;
    if (!resolve_subqueries(*it.expr, ctx, failed))
      return sql_reply::error(failed.code, failed.sqlstate, failed.message);
  }

  sql_reply r;
  r.kind = sql_reply::reply_kind::result;
  const row_store &rows = *src.rows;
  const bool filtered = q.filtered();
  std::vector<std::size_t> picked;
  if (filtered) picked = pick_rows(rows, fields.size(), q, row_ctx);

  if (star) {
    r.fields = fields;
    // SELECT * copies no rows: the reply shares the source's store and, when filtered, holds
    // indexes into it.
    r.shared_rows = src.rows;
    if (filtered) {
      r.picked = std::move(picked);
    } else if (src.table != nullptr && !outfile) {
      // The image holds the table's rows whole and in stored order, so it serves only an
      // unfiltered SELECT * that goes to the client. Built information_schema tables have no
      // table_def behind them and are left out.
      share_wire_image(*src.table, src.rows, r);
    }
  } else {
    const std::uint16_t computed_charset = results_collation() ? results_collation() : charset_utf8;
    r.fields = item_fields(items, fields, row_ctx, computed_charset);
    r.rows = project_rows(items, src, filtered ? &picked : nullptr, row_ctx);
    if (distinct) drop_duplicate_rows(r.rows);
  }

  if (!outfile) return r;
  // The client gets an OK or an error in place of the rows, which go to the file.
  return write_outfile(r, *outfile, cfg_.outfile_dir);
}

void sql_executor::share_wire_image(const table_def &table,
                                    const std::shared_ptr<const row_store> &rows, sql_reply &r) {
  // The catalog may have changed since run_select gave the mutex up. The comparison below is by
  // pointer; on a mismatch the reply keeps its own rows and goes without an image.
  std::lock_guard relock(cat_.mu);
  // Only while the table still holds the rows this reply shares.
  if (table.rows != rows) return;
  // Built on first use and kept in the table, so later replies over the same rows reuse it.
  if (!table.wire_image) table.build_wire_image();
  r.wire_image = table.wire_image;
  // The framed rows carry fixed sequence numbers, so the reply also notes where they start and
  // which number follows the last row.
  r.wire_first_seq = table.first_row_seq();
  r.wire_next_seq = table.wire_image_next_seq;
}

}  // namespace kots
