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

#include "testserver/expr.h"
#include "testserver/sql_exec.h"
#include "testserver/wire.h"

namespace kots {

namespace {

// Parses and answers one SELECT. run_select reads the item list, resolves the table into a Source
// under the catalog lock, parses the remaining clauses and then binds the items, whose columns are
// known only after FROM. Rows travel as indexes in picked, which are filtered, grouped, sorted and
// cut by LIMIT in that order, and end in a reply that shares the stored rows or holds freshly
// encoded ones. With INTO OUTFILE the finished reply is written to a file and an OK takes its
// place; the helpers before run_select handle that file's options, escaping and path.
struct OutfileSpec {
  std::string path;
  std::string fields_terminated = "\t";
  std::string enclosed;
  bool optionally = false;
  std::string escaped = "\\";
  std::string lines_starting;
  std::string lines_terminated = "\n";
};

// alias is the column title in the reply; GROUP BY and ORDER BY also accept it when expr is a
// plain column.
struct Item {
  ExprPtr expr;
  std::string alias;
};

// rows is shared with the table or built on the spot, and holding it keeps the rows alive after
// the catalog lock is gone. fields stays empty for a SELECT without FROM.
struct Source {
  std::vector<FieldDesc> fields;
  std::shared_ptr<const RowStore> rows;
};

// Takes the token only when it fits, so after a failure the cursor still points at the offending
// token for the error text.
std::optional<std::string> literal_value(TokenCursor &c) {
  TokenKind k = c.peek().kind;
  if (k == TokenKind::string || k == TokenKind::hex || k == TokenKind::bit) return c.next().text;
  return std::nullopt;
}

// Expects the cursor just after INTO OUTFILE. Options may come in any order inside their group,
// and a repeated one overwrites the earlier value, but FIELDS has to precede LINES. The character
// set name is read and not used.
bool parse_outfile(TokenCursor &c, OutfileSpec &o) {
  std::optional<std::string> p = c.string_literal();
  if (!p) return false;
  o.path = *p;
  if (c.accept_keywords({"CHARACTER", "SET"}) || c.accept_keyword("CHARSET")) {
    if (!c.word_or_string()) return false;
  }
  if (c.accept_keyword("FIELDS") || c.accept_keyword("COLUMNS")) {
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

// The range takes in codes 247 to 252, the enum, set and blob types. Bit, geometry and decimal
// types fall outside, so OPTIONALLY ENCLOSED BY leaves them without quotes.
bool is_string_type(std::uint8_t t) {
  return t == kTypeString || t == kTypeVarString || t == kTypeVarchar ||
         (t >= kTypeEnum && t <= kTypeBlob);
}

// With the default options a tab inside a value becomes a backslash and the tab, and a zero byte
// becomes a backslash and the digit 0. An empty ESCAPED BY returns the value unchanged.
std::string outfile_escape(std::string_view v, const OutfileSpec &o) {
  if (o.escaped.empty()) return std::string(v);
  char esc = o.escaped[0];
  std::string out;
  out.reserve(v.size());
  for (char ch : v) {
    if (ch == '\0') {
      out.push_back(esc);
      out.push_back('0');
      continue;
    }
    // Only the first character of each option counts. Terminators are escaped when no enclosing
    // character is set; otherwise the enclosing character is escaped instead.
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
  if (::realpath(dir.c_str(), real_dir) == nullptr) return std::nullopt;
  std::string full = !requested.empty() && requested[0] == '/'
                         ? requested
                         : std::string(real_dir) + "/" + requested;
  std::size_t slash = full.rfind('/');
  std::string parent = full.substr(0, slash), leaf = full.substr(slash + 1);
  // The last component must be a real file name, because it is joined back on without being
  // resolved.
  if (leaf.empty() || leaf == "." || leaf == "..") return std::nullopt;
  char real_parent[PATH_MAX];
  // The parent is resolved instead of the full path, since the file is not expected to exist yet.
  // Links and ".." in it are followed before the comparison.
  if (::realpath(parent.empty() ? "/" : parent.c_str(), real_parent) == nullptr)
    return std::nullopt;
  std::string rp = real_parent, rd = real_dir;
  // A plain prefix test would accept /data/out2 for /data/out; the check for a slash at index 9
  // rejects it.
  if (rp != rd &&
      !(rp.size() > rd.size() && rp.compare(0, rd.size(), rd) == 0 && rp[rd.size()] == '/'))
    return std::nullopt;
  return rp + "/" + leaf;
}

}  // namespace

// Expects c on the SELECT token, which the first call drops. Errors return at once as a Reply, and
// the source's rows are not scanned until the whole text has parsed.
Reply Executor::run_select(TokenCursor &c) {
  c.next();
  bool distinct = false;
  // Modifiers may repeat in any order; only DISTINCT sets anything, and a later ALL does not take
  // it back.
  for (;;) {
    if (c.accept_keyword("DISTINCT") || c.accept_keyword("DISTINCTROW"))
      distinct = true;
    else if (c.accept_keyword("ALL") || c.accept_keyword("SQL_NO_CACHE") ||
             c.accept_keyword("SQL_CACHE") || c.accept_keyword("STRAIGHT_JOIN") ||
             c.accept_keyword("HIGH_PRIORITY") || c.accept_keyword("SQL_CALC_FOUND_ROWS") ||
             c.accept_keyword("SQL_BUFFER_RESULT")) {
    } else {
      break;
    }
  }
  EvalContext ctx = eval_context();
  bool star = false;
  std::vector<Item> items;
  if (c.accept_symbol("*")) {
    star = true;
  } else {
    do {
      ExprPtr e = parse_expr(c, ctx);
      if (!e) return syntax_error(c.near());
      Item it;
      it.alias = expr_text(*e);
      if (c.accept_keyword("AS")) {
        std::optional<std::string> a = c.word_or_string();
        if (!a) return syntax_error(c.near());
        it.alias = *a;
      } else if (c.peek().kind == TokenKind::ident && !c.is_keyword("FROM") &&
                 !c.is_keyword("INTO") && !c.is_keyword("WHERE") && !c.is_keyword("ORDER") &&
                 !c.is_keyword("LIMIT") && !c.is_keyword("GROUP")) {
        // The test above keeps clause keywords from being swallowed as an alias: in "SELECT a FROM
        // t" the identifier after a is FROM, while in "SELECT a b FROM t" b becomes the title.
        it.alias = c.next().text;
      }
      it.expr = std::move(e);
      items.push_back(std::move(it));
    } while (c.accept_symbol(","));
  }
  // OUTFILE may come before FROM, after the table or at the very end. The later two places test
  // !outfile, so a second INTO is left over and ends as a syntax error.
  std::optional<OutfileSpec> outfile;
  if (c.accept_keywords({"INTO", "OUTFILE"})) {
    outfile.emplace();
    if (!parse_outfile(c, *outfile)) return syntax_error(c.near());
  }

  // Guards the catalog while the source is looked up or built; error returns release it through
  // the destructor. It is dropped before the WHERE clause and the row work, which run on src.
  std::unique_lock lock(cat_.mu);
  Source src;
  const TableDef *table = nullptr;
  if (c.accept_keyword("FROM")) {
    std::string dbname, tname;
    Reply err;
    if (!table_ref(c, dbname, tname, err)) return err;
    if (c.accept_keyword("AS")) c.name();
    if (!cat_.files_table && iequals(dbname, "information_schema") && iequals(tname, "FILES"))
      return Reply::error(1109, "42S02", "Unknown table 'FILES' in information_schema");
    Database *d = cat_.find_db(dbname);
    const TableDef *t = nullptr;
    if (d != nullptr) {
      auto it = d->tables.find(tname);
      // Ordinary tables need the name as stored; information_schema tables also get a search
      // through iequals.
      if (it == d->tables.end() && iequals(dbname, "information_schema")) {
        for (auto &[n, tt] : d->tables) {
          if (iequals(n, tname)) it = d->tables.find(n);
        }
      }
      if (it != d->tables.end()) t = &it->second;
    }
    if (t != nullptr) {
      std::uint16_t rc = results_collation();
      for (const ColumnDef &col : t->columns)
        src.fields.push_back(describe_column(col, *t, *d, rc));
      src.rows = t->rows;
      table = t;
    } else if (iequals(dbname, "information_schema")) {
      std::string up = to_upper(tname);
      std::vector<std::string> names;
      RowStore rows;
      if (up == "FILES") {
        names = files_columns();
        rows = files_rows(cat_);
      } else if (up == "PARTITIONS") {
        names = partitions_columns();
        rows = partitions_rows(cat_);
      } else if (up == "COLUMNS") {
        names = {"TABLE_SCHEMA",   "TABLE_NAME",  "COLUMN_NAME", "ORDINAL_POSITION",
                 "COLUMN_DEFAULT", "IS_NULLABLE", "DATA_TYPE",   "CHARACTER_SET_NAME",
                 "COLLATION_NAME", "COLUMN_TYPE", "COLUMN_KEY",  "EXTRA",
                 "COLUMN_COMMENT"};
        for (const auto &[dn, db] : cat_.databases) {
          // Views list their columns too, after the tables.
          std::vector<TableDef> view_shapes;
          for (const StoredObject &o : db.objects) {
            TableDef shape;
            if (o.kind == StoredObject::Kind::view && view_shape_of(dn, o, shape))
              view_shapes.push_back(std::move(shape));
          }
          // listed points into view_shapes, so that vector must be full before an address is
          // taken; a later push_back could move its elements.
          std::vector<std::pair<std::string, const TableDef *>> listed;
          for (const auto &[tn, tab] : db.tables) listed.emplace_back(tn, &tab);
          for (const TableDef &shape : view_shapes) listed.emplace_back(shape.name, &shape);
          for (const auto &[tn, table_ptr] : listed) {
            const TableDef &tab = *table_ptr;
            for (std::size_t i = 0; i < tab.columns.size(); ++i) {
              const ColumnDef &col = tab.columns[i];
              FieldDesc fd = describe_column(col, tab, db, 0);
              const Collation *co = collation_by_id(fd.charset);
              bool text = fd.charset != kCharsetBinary && co != nullptr;
              std::string key;
              for (const KeyDef &k : tab.keys) {
                // Only a key that starts with this column counts, and the first such key wins. For
                // a key on (a, b), column b stays empty unless another key begins with it.
                if (!k.parts.empty() && iequals(k.parts[0].column, col.name) && key.empty())
                  key = k.kind == KeyDef::Kind::primary  ? "PRI"
                        : k.kind == KeyDef::Kind::unique ? "UNI"
                                                         : "MUL";
              }
              rows.push_back(encode_row(
                  {dn, tn, col.name, std::to_string(i + 1),
                   col.has_default ? col.default_value : std::nullopt, col.not_null ? "NO" : "YES",
                   col.type, text ? Value(std::string(co->charset)) : std::nullopt,
                   text ? Value(std::string(co->name)) : std::nullopt, column_type_text(col), key,
                   col.auto_increment ? "auto_increment" : "", col.comment}));
            }
          }
        }
      } else if (up == "VIEWS" && !cat_.old_server_forms()) {
        // With old_server_forms the condition fails and VIEWS ends in the unknown table error
        // below.
        names = {"TABLE_SCHEMA",  "TABLE_NAME",           "VIEW_DEFINITION",
                 "CHECK_OPTION",  "IS_UPDATABLE",         "DEFINER",
                 "SECURITY_TYPE", "CHARACTER_SET_CLIENT", "COLLATION_CONNECTION"};
        for (const auto &[dn, db] : cat_.databases) {
          for (const StoredObject &o : db.objects) {
            if (o.kind != StoredObject::Kind::view) continue;
            rows.push_back(
                encode_row({dn, o.name, o.select_text, o.check_option, "YES", o.definer, o.security,
                            o.character_set_client, o.collation_connection}));
          }
        }
      } else if (up == "SCHEMATA") {
        names = {"SCHEMA_NAME", "DEFAULT_CHARACTER_SET_NAME", "DEFAULT_COLLATION_NAME"};
        for (const auto &[dn, db] : cat_.databases)
          rows.push_back(encode_row({dn, db.charset, db.collation}));
      } else {
        return Reply::error(1109, "42S02", "Unknown table '" + tname + "' in information_schema");
      }
      // Used only for its field descriptors. The rows are already encoded, so they bypass add and
      // the lengths stay at 192.
      TextResult shape(names, results_collation() ? results_collation() : kCharsetUtf8);
      src.fields = shape.reply().fields;
      src.rows = std::make_shared<const RowStore>(std::move(rows));
    } else if (d == nullptr) {
      return unknown_db(dbname);
    } else {
      return unknown_table(dbname, tname);
    }
  } else {
    // One empty row without columns, so that the items of SELECT @@var are evaluated once.
    src.rows = std::make_shared<const RowStore>(RowStore{std::string()});
  }
  lock.unlock();

  if (!outfile && c.accept_keywords({"INTO", "OUTFILE"})) {
    outfile.emplace();
    if (!parse_outfile(c, *outfile)) return syntax_error(c.near());
  }

  EvalContext row_ctx = ctx;
  const std::vector<FieldDesc> &fields = src.fields;
  // The first column of that name wins. The lambda refers to src.fields, so row_ctx must not
  // outlive this call.
  row_ctx.column_index = [&fields](std::string_view n) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (iequals(fields[i].name, n)) return i;
    }
    return std::nullopt;
  };

  ExprPtr where;
  if (c.accept_keyword("WHERE")) {
    where = parse_expr(c, ctx);
    if (!where) return syntax_error(c.near());
    std::string missing;
    // Binding uses row_ctx to see the table's columns, while subqueries get the plain ctx and are
    // settled once here, not per row.
    if (!bind_columns(*where, row_ctx, missing))
      return Reply::error(1054, "42S22", "Unknown column '" + missing + "' in 'where clause'");
    SubqueryResult failed;
    if (!resolve_subqueries(*where, ctx, failed))
      return Reply::error(failed.code, failed.sqlstate, failed.message);
  }
  // GROUP BY without aggregates: the first row of each group stands for it.
  std::vector<std::size_t> group;
  if (c.accept_keywords({"GROUP", "BY"})) {
    do {
      // Qualifiers are read and dropped: only the last part of db.t.a is looked up.
      std::optional<std::string> n = c.name();
      while (n && c.accept_symbol(".")) n = c.name();
      if (!n) return syntax_error(c.near());
      std::optional<std::size_t> idx = row_ctx.column_index(*n);
      // A source column takes precedence; an alias is tried when no column has the name, and only
      // for items that are plain columns.
      for (const Item &it : items) {
        if (!idx && iequals(it.alias, *n) && column_name(*it.expr))
          idx = row_ctx.column_index(*column_name(*it.expr));
      }
      if (!idx)
        return Reply::error(1054, "42S22", "Unknown column '" + *n + "' in 'group statement'");
      group.push_back(*idx);
    } while (c.accept_symbol(","));
  }
  std::vector<std::pair<std::size_t, bool>> order;  // column, descending
  if (c.accept_keywords({"ORDER", "BY"})) {
    do {
      std::optional<std::size_t> idx;
      if (std::optional<std::uint64_t> pos = c.integer()) {
        if (*pos == 0 || *pos > (star ? fields.size() : items.size()))
          return Reply::error(1054, "42S22",
                              "Unknown column '" + std::to_string(*pos) + "' in 'order clause'");
        // Positions count from 1 in the output list: ORDER BY 2 means fields[1] under a star, or
        // else the source column behind items[1]. A computed item leaves idx empty, and no sort
        // key is added for it.
        idx = star ? *pos - 1
                   : (column_name(*items[*pos - 1].expr)
                          ? row_ctx.column_index(*column_name(*items[*pos - 1].expr))
                          : std::nullopt);
      } else {
        std::optional<std::string> n = c.name();
        while (n && c.accept_symbol(".")) n = c.name();
        if (!n) return syntax_error(c.near());
        idx = row_ctx.column_index(*n);
        if (!idx) {
          for (const Item &it : items) {
            if (iequals(it.alias, *n) && column_name(*it.expr))
              idx = row_ctx.column_index(*column_name(*it.expr));
          }
        }
        if (!idx)
          return Reply::error(1054, "42S22", "Unknown column '" + *n + "' in 'order clause'");
      }
      bool desc = c.accept_keyword("DESC");
      if (!desc) c.accept_keyword("ASC");
      if (idx) order.emplace_back(*idx, desc);
    } while (c.accept_symbol(","));
  }
  std::optional<std::uint64_t> limit, offset;
  if (c.accept_keyword("LIMIT")) {
    limit = c.integer();
    if (!limit) return syntax_error(c.near());
    if (c.accept_symbol(",")) {
      // In the comma form the first number is the offset: LIMIT 5, 10 moves 5 to offset and reads
      // 10 as the limit, the same as LIMIT 10 OFFSET 5.
      offset = limit;
      limit = c.integer();
      if (!limit) return syntax_error(c.near());
    } else if (c.accept_keyword("OFFSET")) {
      offset = c.integer();
      if (!offset) return syntax_error(c.near());
    }
  }
  if (!outfile && c.accept_keywords({"INTO", "OUTFILE"})) {
    outfile.emplace();
    if (!parse_outfile(c, *outfile)) return syntax_error(c.near());
  }
  // Locking clauses are accepted and have no effect.
  if (c.accept_keywords({"FOR", "UPDATE"}) || c.accept_keywords({"LOCK", "IN", "SHARE", "MODE"})) {
  }
  if (!c.at_end()) return syntax_error(c.near());

  std::vector<std::optional<std::string_view>> decoded(fields.size());
  for (Item &it : items) {
    std::string missing;
    if (!bind_columns(*it.expr, row_ctx, missing))
      return Reply::error(1054, "42S22", "Unknown column '" + missing + "' in 'field list'");
    SubqueryResult failed;
    if (!resolve_subqueries(*it.expr, ctx, failed))
      return Reply::error(failed.code, failed.sqlstate, failed.message);
  }

  Reply r;
  r.kind = Reply::Kind::result;
  const RowStore &rows = *src.rows;
  // When this is false, picked stays empty and carries no meaning; the code below must then use
  // the whole row store.
  bool filtered = where || !order.empty() || limit || !group.empty();
  std::vector<std::size_t> picked;
  if (filtered) {
    // Keys are lowercased, so 'Abc' and 'abc' share a group, and NULL forms a group apart from the
    // empty string. insert reports false for a key already seen, which drops the row and keeps the
    // first.
    std::set<std::vector<std::optional<std::string>>> groups_seen;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (where || !group.empty()) {
        if (!decode_row(rows[i], fields.size(), decoded)) continue;
      }
      if (where && !truthy(eval(*where, decoded, row_ctx))) continue;
      if (!group.empty()) {
        std::vector<std::optional<std::string>> key;
        for (std::size_t g : group)
          key.push_back(decoded[g] ? std::optional<std::string>(to_lower(*decoded[g]))
                                   : std::nullopt);
        if (!groups_seen.insert(std::move(key)).second) continue;
      }
      picked.push_back(i);
    }
    if (!order.empty()) {
      // Indexed by row number, like the values in picked, so the comparator can look rows up
      // directly; slots of rows not picked stay empty. Decoding once here spares the comparator
      // from doing it on each comparison.
      std::vector<std::vector<std::optional<std::string_view>>> keys(rows.size());
      for (std::size_t i : picked) {
        keys[i].resize(fields.size());
        decode_row(rows[i], fields.size(), keys[i]);
      }
      // A stable sort keeps the stored order among rows that tie on the sort columns.
      std::stable_sort(picked.begin(), picked.end(), [&](std::size_t a, std::size_t b) {
        for (auto [col, desc] : order) {
          const auto &x = keys[a][col], &y = keys[b][col];
          if (!x && !y) continue;
          if (!x || !y) return desc ? bool(x) : !x;  // NULL sorts first
          Expr *none = nullptr;
          (void)none;
          std::string xs(*x), ys(*y);
          char *ex = nullptr, *ey = nullptr;
          double dx = std::strtod(xs.c_str(), &ex), dy = std::strtod(ys.c_str(), &ey);
          int cmp;
          // Two values compare as numbers only if strtod consumed both entirely, which puts 9
          // before 10. Otherwise the bytes decide, and "10" sorts before "9a".
          if (!xs.empty() && !ys.empty() && *ex == '\0' && *ey == '\0')
            cmp = dx < dy ? -1 : dx > dy ? 1 : 0;
          else
            cmp = xs.compare(ys);
          if (cmp != 0) return desc ? cmp > 0 : cmp < 0;
        }
        return false;
      });
    }
    // Both cuts are clamped to keep the iterators in range: with 100 rows, LIMIT 10 OFFSET 95
    // gives from 95 and count 5, and an offset of 200 gives from 100 and count 0.
    std::size_t from = std::min<std::size_t>(offset.value_or(0), picked.size());
    std::size_t count = std::min<std::size_t>(limit.value_or(picked.size()), picked.size() - from);
    picked = std::vector<std::size_t>(picked.begin() + from, picked.begin() + from + count);
  }

  if (star) {
    r.fields = fields;
    // A star reply copies no row: it shares the store and, if filtered, carries the chosen
    // indexes.
    r.shared_rows = src.rows;
    if (filtered) {
      r.picked = std::move(picked);
    } else if (table != nullptr && !outfile) {
      // The lock was released after the lookup, so it is taken again to compare the row stores and
      // to build the cached image, which later replies can reuse.
      std::lock_guard relock(cat_.mu);
      // Only while the table still holds the rows this reply shares.
      if (table->rows == src.rows) {
        if (!table->wire_image) table->build_wire_image();
        r.wire_image = table->wire_image;
        r.wire_first_seq = table->first_row_seq();
        r.wire_next_seq = table->wire_image_next_seq;
      }
    }
  } else {
    for (const Item &it : items) {
      FieldDesc f;
      const std::string *cn = column_name(*it.expr);
      std::optional<std::size_t> ci = cn ? row_ctx.column_index(*cn) : std::nullopt;
      if (ci) {
        // A plain column keeps the type, flags and org_name of its source; just the title changes
        // to the alias.
        f = fields[*ci];
      } else {
        f.type = kTypeVarString;
        f.charset = results_collation() ? results_collation() : kCharsetUtf8;
        f.length = 192;
      }
      f.name = it.alias;
      r.fields.push_back(std::move(f));
    }
    std::size_t n = filtered ? picked.size() : rows.size();
    for (std::size_t k = 0; k < n; ++k) {
      std::size_t i = filtered ? picked[k] : k;
      if (!fields.empty() && !decode_row(rows[i], fields.size(), decoded)) continue;
      std::vector<Value> values;
      for (const Item &it : items) values.push_back(eval(*it.expr, decoded, row_ctx));
      r.rows.push_back(encode_row(values));
    }
    // Compares encoded rows byte by byte, so NULLs equal each other and letter case matters. The
    // linear search keeps the order of first appearance, at a cost that grows with the square of
    // the number of distinct rows.
    if (distinct) {
      std::vector<std::string> unique;
      for (std::string &row : r.rows) {
        if (std::find(unique.begin(), unique.end(), row) == unique.end())
          unique.push_back(std::move(row));
      }
      r.rows = std::move(unique);
    }
  }

  if (!outfile) return r;
  if (cfg_.outfile_dir.empty())
    return Reply::error(
        1290, "HY000",
        "The Korvo server is running with the --secure-file-priv option so it cannot execute this "
        "statement");
  std::optional<std::string> path = contained_path(cfg_.outfile_dir, outfile->path);
  if (!path)
    return Reply::error(
        1290, "HY000",
        "The Korvo server is running with the --secure-file-priv option so it cannot execute this "
        "statement");
  // O_EXCL makes an existing file an error instead of overwriting it, and O_NOFOLLOW refuses a
  // link in the last component, which contained_path did not resolve.
  int fd = ::open(path->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    if (errno == EEXIST)
      return Reply::error(1086, "HY000", "File '" + outfile->path + "' already exists");
    return Reply::error(1, "HY000",
                        "Can't create/write to file '" + outfile->path +
                            "' (Errcode: " + std::to_string(errno) + ")");
  }
  std::string out;
  std::vector<std::optional<std::string_view>> vals(r.fields.size());
  for (std::size_t k = 0; k < r.row_count(); ++k) {
    if (!decode_row(r.row(k), r.fields.size(), vals)) continue;
    out += outfile->lines_starting;
    for (std::size_t i = 0; i < vals.size(); ++i) {
      if (i) out += outfile->fields_terminated;
      if (!vals[i]) {
        // NULL becomes the escape character followed by N, or the bare word when escaping is off.
        // It is not enclosed even when other values are.
        out += outfile->escaped.empty() ? "NULL" : outfile->escaped.substr(0, 1) + "N";
        continue;
      }
      bool enclose =
          !outfile->enclosed.empty() && (!outfile->optionally || is_string_type(r.fields[i].type));
      if (enclose) out += outfile->enclosed;
      out += outfile_escape(*vals[i], *outfile);
      if (enclose) out += outfile->enclosed;
    }
    out += outfile->lines_terminated;
  }
  std::size_t done = 0;
  // write may take only part of the buffer, so done advances by what was accepted. An interrupted
  // call is repeated; a return of 0 counts as failure, which keeps the loop from spinning.
  while (done < out.size()) {
    ssize_t w = ::write(fd, out.data() + done, out.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      ::close(fd);
      return Reply::error(3, "HY000", "Error writing file '" + outfile->path + "'");
    }
    done += static_cast<std::size_t>(w);
  }
  ::close(fd);
  // The row count goes back as the affected count, in place of the rows.
  return Reply::ok_reply(r.row_count());
}

}  // namespace kots
