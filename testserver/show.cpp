// SHOW statements, DESCRIBE, and the session and server variables they and SELECT @@x read.
// Each SHOW form is one entry of a keyword table, so that further forms slot in beside them.
#include <algorithm>
#include <array>
#include <functional>

#include "testserver/expr.h"
#include "testserver/sql_exec.h"
#include "testserver/wire.h"

namespace kots {

namespace {

using nullable_text = std::optional<std::string>;
using show_row = std::vector<nullable_text>;

// Gives the YES or NO text used in the Null column of SHOW COLUMNS.
std::string yes_no(bool b) {
  return b ? "YES" : "NO";
}

// Optional LIKE 'pattern' or WHERE col = 'x' after a SHOW; returns false on bad syntax.
struct show_filter {
  // The LIKE text is kept raw, with its escapes, because both the matcher and the column headings
  // of show_databases and show_tables use it as typed.
  std::optional<std::string> like;
  // After a successful parse the column and its value are either both set or both empty, so code
  // that has checked where_column may dereference where_value.
  std::optional<std::string> where_column;
  std::optional<std::string> where_value;

  // With no LIKE every name passes, so the listings can call this without first asking whether a
  // filter was given.
  bool matches_name(std::string_view name) const {
    return !like || like_match(name, *like, '\\', true);
  }
};

// Reads at most one of the two filter forms. A statement with neither succeeds and leaves the
// filter empty; a keyword without its pattern, column, equals sign or value fails. What follows
// the filter is not looked at, so callers check at_end themselves.
bool parse_filter(token_cursor &c, show_filter &f) {
  if (c.accept_keyword("LIKE")) {
    f.like = c.string_literal();
    return f.like.has_value();
  }
  if (c.accept_keyword("WHERE")) {
    f.where_column = c.name();
    if (!f.where_column || !c.accept_symbol("=")) return false;
    f.where_value = c.string_literal();
    return f.where_value.has_value();
  }
  return true;
}

// "FROM db" or "IN db".
bool parse_from_db(token_cursor &c, std::string &db) {
  // When neither keyword stands here, db keeps the value the caller put in it. Callers rely on
  // that: they preset the current database, or the one already read from db.table, and let this
  // clause override it.
  if (c.accept_keyword("FROM") || c.accept_keyword("IN")) {
    std::optional<std::string> n = c.name();
    if (!n) return false;
    db = *n;
  }
  return true;
}

// Knows only two answers: any kind other than function comes out as PROCEDURE, so callers must
// deal with events, triggers and views before asking.
const char *object_type_name(stored_object::object_kind k) {
  return k == stored_object::object_kind::function ? "FUNCTION" : "PROCEDURE";
}

// A user name may hold "@" itself; the host is what follows the last one.
std::string user_of(const std::string &definer) {
  // For a definer of a@b@localhost this gives a@b. Without any "@", rfind returns npos and substr
  // keeps the whole text as the user.
  return definer.substr(0, definer.rfind('@'));
}
std::string db_collation_of(const stored_object &o, const database &d) {
  // An object that recorded no database collation of its own reports the one its database has now.
  return o.db_collation.empty() ? d.collation : o.db_collation;
}

std::string host_of(const std::string &definer) {
  std::size_t at = definer.rfind('@');
  // A definer without a host part is taken to apply to any host, written as "%". With one,
  // a@b@localhost gives localhost, the counterpart of what user_of returns.
  return at == std::string::npos ? "%" : definer.substr(at + 1);
}

// SHOW CREATE FUNCTION/PROCEDURE. The account "limited" may list routines but not read their
// text, which the server then sends as NULL; an old server leaves out the database collation.
sql_reply show_create_routine(const stored_object &o, const database &d, const session_state &s,
                              bool old_forms, std::uint16_t cs) {
  // The kind's word serves twice, as the first column heading and inside "Create Function" or
  // "Create Procedure".
  const std::string head =
      o.kind == stored_object::object_kind::function ? "Function" : "Procedure";
  std::vector<std::string> names = {head, "sql_mode", "Create " + head, "character_set_client",
                                    "collation_connection"};
  // The NULL has to be a real null value and not an empty string, so that a client can tell text
  // it may not read from a routine with no text.
  show_row row = {o.name, o.sql_mode, s.user == "limited" ? nullable_text() : nullable_text(o.text),
                  o.character_set_client, o.collation_connection};
  // Heading and value are appended together; names and row must stay equally long and in the same
  // order, since the reply pairs them by position.
  if (!old_forms) {
    names.emplace_back("Database Collation");
    row.push_back(db_collation_of(o, d));
  }
  text_result r(names, cs);
  r.add(row);
  return r.take();
}

}  // namespace

// Maps the session's result character set to a collation id: "binary" to the binary id, a known
// set to its default collation, and an unknown one to utf8. An empty setting, which stands for
// NULL, gives 0, and run_show replaces that with utf8.
std::uint16_t sql_executor::results_collation() const {
  if (s_.results_charset == "binary") return charset_binary;
  if (s_.results_charset.empty()) return 0;
  const collation_info *c = default_collation(s_.results_charset);
  return c ? c->id : charset_utf8;
}

// Collects the session settings that shape CREATE text. It is built anew at each use, so a change
// of sql_mode or of the quoting switch takes effect from the next SHOW CREATE on.
create_text_style sql_executor::create_style() const {
  create_text_style st;
  st.quote_names = s_.quote_show_create;
  st.ansi_quotes = s_.has_mode("ANSI_QUOTES");
  st.no_table_options = s_.has_mode("NO_TABLE_OPTIONS");
  st.no_field_options = s_.has_mode("NO_FIELD_OPTIONS");
  st.no_key_options = s_.has_mode("NO_KEY_OPTIONS");
  return st;
}

// Resolves a variable in a fixed order: computed values first, then those stored in the session,
// then the built-in defaults, and log_bin last. An unknown name yields NULL rather than an error.
// The name is lowercased first, so the comparisons below must be written in lower case.
sql_value sql_executor::sys_var(std::string_view raw) const {
  std::string name = to_lower(raw);
  // The scope is dropped, not honoured: session.time_zone and global.time_zone both end up as
  // time_zone and read the same value.
  for (std::string_view prefix : {"session.", "global.", "local."}) {
    if (name.starts_with(prefix)) name.erase(0, prefix.size());
  }
  if (name == "version") return cat_.server_version;
  if (name == "version_comment") return std::string("Korvo test server");
  if (name == "sql_mode") return s_.sql_mode_text();
  if (name == "collation_database" || name == "character_set_database") {
    // These values answer when the session has no current database or its name is not in the
    // catalog.
    std::string coll = "utf8_general_ci", cs = "utf8";
    // SHOW VARIABLES arrives here with run_show already holding this same mutex, so the code
    // depends on a mutex that one thread may lock again. With a plain one the thread would block
    // on itself.
    std::lock_guard lock(cat_.mu);
    if (auto it = cat_.databases.find(s_.db); it != cat_.databases.end()) {
      coll = it->second.collation;
      cs = it->second.charset;
    }
    return name == "collation_database" ? coll : cs;
  }
  if (name == "character_set_results") {
    // An empty character set is how the session stores a NULL setting, so it is turned back into
    // NULL here.
    if (s_.results_charset.empty()) return std::nullopt;
    return s_.results_charset;
  }
  if (name == "autocommit") return std::string(s_.autocommit ? "1" : "0");
  if (name == "sql_quote_show_create") return std::string(s_.quote_show_create ? "1" : "0");
  // Stored session values are looked up before the defaults, so a variable set by the client hides
  // its default. Names computed above never get this far, whatever the session map holds.
  if (auto it = s_.vars.find(name); it != s_.vars.end()) {
    // The session map holds plain strings, so the word NULL stands for a null value in it.
    if (it->second == "NULL") return std::nullopt;
    return it->second;
  }
  static const std::map<std::string, std::string, std::less<>> defaults = {
      {"character_set_client", "utf8"},
      {"character_set_connection", "utf8"},
      {"character_set_server", "utf8"},
      {"collation_connection", "utf8_general_ci"},
      {"collation_server", "utf8_general_ci"},
      {"time_zone", "SYSTEM"},
      {"max_allowed_packet", "1073741824"},
      {"net_buffer_length", "16384"},
      {"lower_case_table_names", "0"},
      {"server_id", "1"},
      {"hostname", "localhost"},
      {"tx_isolation", "REPEATABLE-READ"},
      {"sql_notes", "1"},
      {"foreign_key_checks", "1"},
      {"unique_checks", "1"},
      {"have_ssl", "DISABLED"},
      {"port", "0"},
      {"wait_timeout", "28800"},
  };
  if (auto it = defaults.find(name); it != defaults.end()) return it->second;
  if (name == "log_bin") return std::string(cat_.binlog_on ? "ON" : "OFF");
  return std::nullopt;
}

// Builds the callbacks through which an expression reaches the session, the variables and nested
// statements. The lambdas capture this, so the scope must not be used after the executor is gone.
eval_scope sql_executor::eval_context() {
  eval_scope ctx;
  ctx.user_var = [this](std::string_view n) -> sql_value {
    // User variable names are lowercased for the lookup, which finds them only if they were stored
    // in lower case too. A variable never set reads as NULL.
    auto it = s_.user_vars.find(to_lower(n));
    return it == s_.user_vars.end() ? std::nullopt : it->second;
  };
  ctx.sys_var = [this](std::string_view n) { return sys_var(n); };
  ctx.subquery = [this](std::string_view sql) {
    subquery_result out;
    // The nested statement runs through the same execute as a client's own, so it sees the same
    // session and may change it. An error reply is copied field by field, so the outer statement
    // can report the original code and message.
    sql_reply r = execute(sql);
    if (r.kind == sql_reply::reply_kind::error) {
      out.ok = false;
      out.code = r.code;
      out.sqlstate = r.sqlstate;
      out.message = r.message;
    } else if (r.kind == sql_reply::reply_kind::result && !r.fields.empty()) {
      // One slot per column, reused for each row. The views point into the row data of r, which
      // ends with this call, so the value kept is copied into a string of its own.
      std::vector<std::optional<std::string_view>> v(r.fields.size());
      for (std::size_t i = 0; i < r.row_count(); ++i) {
        // Only the first column of each row becomes a value; further columns are decoded but
        // dropped. A null in that column stays a null in the list, and a row that does not decode
        // adds nothing.
        if (decode_row(r.row(i), r.fields.size(), v))
          out.values.push_back(v[0] ? sql_value(std::string(*v[0])) : std::nullopt);
      }
    } else {
      // Reached for a reply that is neither an error nor a result with columns, such as that of a
      // statement returning no rows set at all.
      out.ok = false;
      out.code = 1064;
      out.sqlstate = "42000";
      out.message = "A subquery must be a SELECT";
    }
    return out;
  };
  // Answers functions called without arguments. Names are compared in upper case exactly, so the
  // caller must pass them that way; a name not listed gives NULL. The time functions return a
  // constant, which keeps output the same from run to run.
  ctx.function0 = [this](std::string_view f) -> sql_value {
    // No current database is NULL here, not an empty string.
    if (f == "DATABASE" || f == "SCHEMA") return s_.db.empty() ? std::nullopt : sql_value(s_.db);
    if (f == "USER" || f == "CURRENT_USER" || f == "SESSION_USER" || f == "SYSTEM_USER")
      return s_.user + "@" + s_.host;
    if (f == "VERSION") return cat_.server_version;
    if (f == "CONNECTION_ID") return std::to_string(cfg_.connection_id);
    if (f == "NOW" || f == "CURRENT_TIMESTAMP" || f == "SYSDATE")
      return std::string("2026-01-01 00:00:00");
    return std::nullopt;
  };
  return ctx;
}

// Answers DESCRIBE by rewriting it as SHOW FIELDS and running that. With database shop and table t
// the new statement names both, so it no longer depends on the current database, and the catalog
// lock is taken inside run_show.
sql_reply sql_executor::run_describe(token_cursor &c) {
  c.next();
  std::string db, table;
  sql_reply err;
  if (!table_ref(c, db, table, err)) return err;
  std::string sql = "SHOW FIELDS FROM `" + db + "`.`" + table + "`";
  return execute(sql);
}

namespace {

// What every SHOW form is handed: the cursor past its keywords, the collation of the result's
// text, and whether the statement said FULL. The catalog lock is held for the whole call.
struct show_call {
  // The references belong to the run_show call that built this object; a handler must not keep it
  // beyond its return.
  sql_executor &ex;
  token_cursor &c;
  std::uint16_t cs;
  bool full;

  server_catalog &cat() const { return ex.catalog(); }
  session_state &session() const { return ex.session(); }
  // Quotes the text at the cursor's present position, so a handler should return this before it
  // reads any further.
  sql_reply syntax() const { return syntax_error(c.near()); }
};

using show_handler = sql_reply (*)(show_call &);

// The listings' common tail, "[FROM|IN db] [LIKE 'p' | WHERE col = 'x']", up to the end; the
// database is the current one unless named.
bool parse_listing_tail(show_call &call, std::string &dbname, show_filter &f) {
  // The name can still be empty afterwards, when no database is current and none was named. At_end
  // is tested last, so leftover words after a valid filter also make the statement fail.
  dbname = call.session().db;
  return parse_from_db(call.c, dbname) && parse_filter(call.c, f) && call.c.at_end();
}

// "FROM [db.]table [FROM db]" of the forms that describe one table.
bool parse_table_target(show_call &call, std::string &dbname, std::string &name, sql_reply &err) {
  // Unlike in the listings, the keyword is required here. The trailing "FROM db" is left to the
  // callers, which pass the same dbname to parse_from_db so that it overrides the database read
  // with the table.
  if (!call.c.accept_keyword("FROM") && !call.c.accept_keyword("IN")) {
    err = call.syntax();
    return false;
  }
  return call.ex.table_ref(call.c, dbname, name, err);
}

sql_reply show_databases(show_call &call) {
  show_filter f;
  if (!parse_filter(call.c, f) || !call.c.at_end()) return call.syntax();
  // The pattern becomes part of the heading: LIKE 'a%' gives a column called "Database (a%)".
  text_result r({f.like ? "Database (" + *f.like + ")" : "Database"}, call.cs);
  // information_schema always comes first, whether or not a catalog file filled it.
  if (f.matches_name("information_schema")) r.add({"information_schema"});
  // information_schema has been added above, so a catalog that also holds it must not list it a
  // second time.
  for (const auto &[name, db] : call.cat().databases) {
    if (name != "information_schema" && f.matches_name(name)) r.add({name});
  }
  return r.take();
}

sql_reply show_tables(show_call &call) {
  std::string dbname;
  show_filter f;
  if (!parse_listing_tail(call, dbname, f)) return call.syntax();
  // Without this check an empty name would be reported as an unknown database instead of as none
  // being selected.
  if (dbname.empty()) return sql_reply::error(1046, "3D000", "No database selected");
  database *d = call.cat().find_db(dbname);
  // Declared outside the branch because d may point to it until the end of the function.
  database virtual_schema;
  if (d == nullptr && iequals(dbname, "information_schema")) {
    // The tables SELECT answers from even when no catalog file filled the database.
    virtual_schema.name = dbname;
    for (const char *n : {"COLUMNS", "FILES", "PARTITIONS", "SCHEMATA", "VIEWS"})
      virtual_schema.tables[n].name = n;
    d = &virtual_schema;
  }
  if (d == nullptr) return unknown_db(dbname);
  std::string col = "Tables_in_" + dbname + (f.like ? " (" + *f.like + ")" : "");
  std::vector<std::string> names = {col};
  if (call.full) names.push_back("Table_type");
  text_result r(names, call.cs);
  // Collects tables and views in one map, which sorts them together by name. Views go in second,
  // so a view that shares a table's name replaces it and the name is listed once.
  std::map<std::string, std::string> all;
  for (const auto &[n, t] : d->tables) all[n] = "BASE TABLE";
  for (const stored_object &o : d->objects) {
    if (o.kind == stored_object::object_kind::view) all[o.name] = "VIEW";
  }
  for (const auto &[n, type] : all) {
    // The filter runs on the merged names, so LIKE treats tables and views alike.
    if (!f.matches_name(n)) continue;
    if (call.full)
      r.add({n, type});
    else
      r.add({n});
  }
  return r.take();
}

sql_reply show_create_database(show_call &call) {
  token_cursor &c = call.c;
  // The words only add a clause to the text sent back; they do not make a missing database
  // acceptable.
  bool if_not_exists = c.accept_keywords({"IF", "NOT", "EXISTS"});
  std::optional<std::string> name = c.name();
  if (!name || !c.at_end()) return call.syntax();
  database *d = call.cat().find_db(*name);
  database virtual_schema;
  if (d == nullptr && iequals(*name, "information_schema")) d = &virtual_schema;
  if (d == nullptr) return unknown_db(*name);
  std::string text = "CREATE DATABASE ";
  if (if_not_exists) text += "/*!32312 IF NOT EXISTS*/ ";
  // The conditional comment opened here stays open while the collation may be added, and is closed
  // by the last append. Anything new that belongs to the database options has to go in between.
  text += quote_identifier(*name, call.ex.create_style()) + " /*!40100 DEFAULT CHARACTER SET " +
          d->charset;
  const collation_info *co = find_collation(d->collation);
  // COLLATE is left out when the collation is its character set's default, since naming the set
  // already implies it. A collation not found in the table is left out too.
  if (co != nullptr && !co->is_default) text += " COLLATE " + d->collation;
  text += " */";
  text_result r({"Database", "Create Database"}, call.cs);
  r.add({*name, text});
  return r.take();
}

// SHOW CREATE TRIGGER, FUNCTION, PROCEDURE or EVENT of an object the database may hold.
sql_reply show_create_stored(show_call &call, stored_object::object_kind kind, const database &d,
                             const std::string &name) {
  const stored_object *o = d.find_object(kind, name);
  if (o == nullptr) {
    // The existence check comes before the one for old servers, so a missing trigger gets this
    // error in both modes, and only an existing one is answered with a syntax error.
    if (kind == stored_object::object_kind::trigger)
      return sql_reply::error(1360, "HY000", "Trigger does not exist");
    return sql_reply::error(
        1305, "42000",
        std::string(kind == stored_object::object_kind::event ? "EVENT" : object_type_name(kind)) +
            " " + name + " does not exist");
  }
  // An old server is imitated by refusing SHOW CREATE TRIGGER outright, while routines are still
  // shown, only without their last column.
  const bool old_forms = call.cat().old_server_forms();
  if (kind == stored_object::object_kind::trigger && old_forms)
    return syntax_error("TRIGGER " + name);
  switch (kind) {
    case stored_object::object_kind::trigger: {
      text_result r({"Trigger", "sql_mode", "SQL Original Statement", "character_set_client",
                     "collation_connection", "Database Collation"},
                    call.cs);
      r.add({o->name, o->sql_mode, o->text, o->character_set_client, o->collation_connection,
             db_collation_of(*o, d)});
      return r.take();
    }
    case stored_object::object_kind::event: {
      text_result r({"Event", "sql_mode", "time_zone", "Create Event", "character_set_client",
                     "collation_connection", "Database Collation"},
                    call.cs);
      r.add({o->name, o->sql_mode, "SYSTEM", o->text, o->character_set_client,
             o->collation_connection, db_collation_of(*o, d)});
      return r.take();
    }
    default:
      // Functions and procedures land here. Views never do, because create_targets gives them no
      // kind and show_create sends them to show_create_relation.
      return show_create_routine(*o, d, call.session(), old_forms, call.cs);
  }
}

// SHOW CREATE TABLE answers for a view as well; SHOW CREATE VIEW only for a view.
sql_reply show_create_relation(show_call &call, const database &d, const std::string &dbname,
                               const std::string &name, bool view_only) {
  // Views are looked for first, so a view hides a table of the same name, as it does in the
  // listings.
  if (const stored_object *v = d.find_object(stored_object::object_kind::view, name)) {
    create_text_style st = call.ex.create_style();
    // User and host are split and quoted separately, because the "@" between them must stay
    // outside the quotes to be read as a separator.
    std::string text =
        "CREATE ALGORITHM=UNDEFINED DEFINER=" + quote_identifier(user_of(v->definer), st) + "@" +
        quote_identifier(host_of(v->definer), st) + " SQL SECURITY " + v->security + " VIEW " +
        quote_identifier(v->name, st) + " AS " + v->select_text;
    // NONE means the view was made without a check option, and then the clause must not appear at
    // all.
    if (v->check_option != "NONE") text += " WITH " + v->check_option + " CHECK OPTION";
    text_result r({"View", "Create View", "character_set_client", "collation_connection"}, call.cs);
    r.add({v->name, text, v->character_set_client, v->collation_connection});
    return r.take();
  }
  if (view_only)
    return sql_reply::error(1347, "HY000", "'" + dbname + "." + name + "' is not VIEW");
  auto it = d.tables.find(name);
  if (it == d.tables.end()) return unknown_table(dbname, name);
  text_result r({"Table", "Create Table"}, call.cs);
  r.add({name, show_create_table(it->second, d, call.ex.create_style())});
  return r.take();
}

// What SHOW CREATE names after its keyword: a stored object of one kind, or a table or view.
struct create_target {
  std::string_view keyword;
  // Empty for TABLE and VIEW, which are told apart by view_only; a value sends the request to
  // show_create_stored.
  std::optional<stored_object::object_kind> kind;
  bool view_only;
};

constexpr std::array<create_target, 6> create_targets = {{
    {"TABLE", std::nullopt, false},
    {"VIEW", std::nullopt, true},
    {"TRIGGER", stored_object::object_kind::trigger, false},
    {"FUNCTION", stored_object::object_kind::function, false},
    {"PROCEDURE", stored_object::object_kind::procedure, false},
    {"EVENT", stored_object::object_kind::event, false},
}};

sql_reply show_create(show_call &call) {
  token_cursor &c = call.c;
  // Databases are handled before the table of targets because they take an optional IF NOT EXISTS
  // and a plain name, not a db.table reference.
  if (c.accept_keyword("DATABASE") || c.accept_keyword("SCHEMA")) return show_create_database(call);
  // The search only peeks at the keyword, and next() consumes it after a match. An unknown word is
  // therefore still under the cursor when the syntax error quotes it.
  const auto target =
      std::find_if(create_targets.begin(), create_targets.end(),
                   [&c](const create_target &t) { return c.is_keyword(t.keyword); });
  if (target == create_targets.end()) return call.syntax();
  c.next();
  std::string dbname, name;
  sql_reply err;
  if (!call.ex.table_ref(c, dbname, name, err)) return err;
  if (!c.at_end()) return call.syntax();
  database *d = call.cat().find_db(dbname);
  if (d == nullptr) return unknown_db(dbname);
  // The optional kind decides the route: a stored object when it is set, otherwise a table or
  // view.
  if (target->kind) return show_create_stored(call, *target->kind, *d, name);
  return show_create_relation(call, *d, dbname, name, target->view_only);
}

// The one name a LIKE pattern without wildcards matches (it compares case-sensitively, an
// escaped character stands for itself), or nullopt when the pattern has a wildcard.
std::optional<std::string> literal_pattern(std::string_view pattern) {
  std::string name;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // With an escape, my\_tab yields the name my_tab, whereas my_tab unescaped holds a wildcard
    // and yields nullopt. A backslash at the very end has nothing to escape and is kept as itself.
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      name += pattern[++i];
    } else if (pattern[i] == '%' || pattern[i] == '_') {
      return std::nullopt;
    } else {
      name += pattern[i];
    }
  }
  return name;
}

show_row table_status_row(const std::string &name, const table_def &t, const database &d) {
  std::string opts;
  // Options are joined by single spaces in lower case, so CHECKSUM=1 and PACK_KEYS=0 become
  // "checksum=1 pack_keys=0"; with no options the text stays empty.
  for (const std::string &o : t.other_options) opts += (opts.empty() ? "" : " ") + to_lower(o);
  // The collation falls back in steps: the table's own, then the default of the table's character
  // set, then the default of the database's character set.
  std::string coll =
      t.collation.empty()
          ? std::string(default_collation(t.charset.empty() ? d.charset : t.charset)->name)
          : t.collation;
  const std::size_t bytes = t.data_length();
  // The row count is tested before the division, so an empty table reports an average of 0. With
  // 900 bytes in 7 rows the average is 128, as the division drops the remainder.
  const std::size_t nrows = t.rows->size();
  // The values are matched by position to the headings in show_table_status; a column added or
  // moved there must be changed here and in view_status_row as well.
  return {name,
          t.engine,
          "10",
          "Dynamic",
          std::to_string(nrows),
          std::to_string(nrows ? bytes / nrows : 0),
          std::to_string(bytes),
          "281474976710655",
          "1024",
          "0",
          std::nullopt,
          "2026-01-01 00:00:00",
          "2026-01-01 00:00:00",
          std::nullopt,
          coll,
          std::nullopt,
          opts,
          t.comment};
}

show_row view_status_row(const std::string &name) {
  // A view has no storage figures, so all but its name and the comment are NULL. The word VIEW in
  // the comment column is what marks the row as a view.
  return {name,         std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
          std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "VIEW"};
}

// The status rows by name (a view stands in for a table of its name), only those the filter
// lets through: a dump asks for one table at a time with LIKE 'name', which must cost the same
// however many tables the database holds.
std::map<std::string, show_row> table_status_rows(const database &d, const show_filter &f) {
  std::map<std::string, show_row> rows;
  // A pattern that can match only one name is turned into that name, so the table is found by a
  // map lookup and the other tables are never visited.
  const std::optional<std::string> only = f.like ? literal_pattern(*f.like) : std::nullopt;
  if (only) {
    if (auto it = d.tables.find(*only); it != d.tables.end())
      rows.emplace(it->first, table_status_row(it->first, it->second, d));
  } else {
    for (const auto &[n, t] : d.tables) {
      if (f.matches_name(n)) rows.emplace(n, table_status_row(n, t, d));
    }
  }
  // Views are held in a list, not a map, so they are scanned in either case, but a row is built
  // only for a match. Assigning through the index replaces a table's row of the same name, which
  // emplace would not do.
  for (const stored_object &o : d.objects) {
    if (o.kind == stored_object::object_kind::view && f.matches_name(o.name))
      rows[o.name] = view_status_row(o.name);
  }
  return rows;
}

sql_reply show_table_status(show_call &call) {
  std::string dbname;
  show_filter f;
  if (!parse_listing_tail(call, dbname, f)) return call.syntax();
  if (dbname.empty()) return sql_reply::error(1046, "3D000", "No database selected");
  database *d = call.cat().find_db(dbname);
  if (d == nullptr) return unknown_db(dbname);
  text_result r({"Name", "Engine", "Version", "Row_format", "Rows", "Avg_row_length", "Data_length",
                 "Max_data_length", "Index_length", "Data_free", "Auto_increment", "Create_time",
                 "Update_time", "Check_time", "Collation", "Checksum", "Create_options", "Comment"},
                call.cs);
  for (auto &[n, row] : table_status_rows(*d, f)) r.add(row);
  return r.take();
}

sql_reply show_keys(show_call &call) {
  std::string dbname, name;
  sql_reply err;
  if (!parse_table_target(call, dbname, name, err)) return err;
  // In "FROM t FROM db" the second clause replaces the database that was read along with the
  // table.
  if (!parse_from_db(call.c, dbname) || !call.c.at_end()) return call.syntax();
  database *d = call.cat().find_db(dbname);
  if (d == nullptr) return unknown_db(dbname);
  // Views are refused before the table lookup, so a client learns that the name exists but is no
  // base table.
  if (d->find_object(stored_object::object_kind::view, name))
    return sql_reply::error(1347, "HY000", "'" + dbname + "." + name + "' is not BASE TABLE");
  auto it = d->tables.find(name);
  if (it == d->tables.end()) return unknown_table(dbname, name);
  const table_def &t = it->second;
  text_result r({"Table", "Non_unique", "Key_name", "Seq_in_index", "Column_name", "Collation",
                 "Cardinality", "Sub_part", "Packed", "Null", "Index_type", "Comment"},
                call.cs);
  // Each key part gets its own row, numbered from 1 within its key: a key on (a, b) gives two rows
  // with the same Key_name and sequence numbers 1 and 2.
  for (const key_def &k : t.keys) {
    for (std::size_t i = 0; i < k.parts.size(); ++i) {
      const key_part &p = k.parts[i];
      // May be null when a key names a column the table lacks. The row then shows the name as the
      // key spells it and leaves the Null column empty.
      const column_def *col = t.column(p.column);
      // The column is called Non_unique, so the sense is reversed in the row: primary and unique
      // keys send "0", others "1".
      bool unique = k.kind == key_def::key_kind::primary || k.kind == key_def::key_kind::unique;
      r.add({t.name, unique ? "0" : "1", k.name, std::to_string(i + 1), col ? col->name : p.column,
             "A", std::to_string(t.rows->size()),
             p.sub_part ? nullable_text(std::to_string(*p.sub_part)) : std::nullopt, std::nullopt,
             col && !col->not_null ? "YES" : "",
             k.kind == key_def::key_kind::fulltext ? "FULLTEXT" : "BTREE", ""});
    }
  }
  return r.take();
}

// The Key mark of a column: PRI, UNI or MUL for the first key that starts with it, a primary
// key winning over any other.
std::string key_mark_of(const table_def &t, const column_def &col) {
  std::string key;
  for (const key_def &k : t.keys) {
    // Only a key's first column is marked, because later parts do not count as indexed on their
    // own here. Names are compared without regard to case.
    if (k.parts.empty() || !iequals(k.parts[0].column, col.name)) continue;
    std::string mark = k.kind == key_def::key_kind::primary  ? "PRI"
                       : k.kind == key_def::key_kind::unique ? "UNI"
                                                             : "MUL";
    // With a plain key on a, then a unique key on a, then a primary key on (a, b), column a
    // becomes MUL, stays MUL, and ends as PRI; b gets no mark from any of them.
    if (key.empty() || mark == "PRI") key = mark;
  }
  return key;
}

show_row column_listing_row(const show_call &call, const column_def &col, const table_def &t,
                            const database &d) {
  // No default and a default of NULL both come out as NULL; the Null column is what helps a reader
  // tell them apart.
  nullable_text def = col.has_default ? col.default_value : std::nullopt;
  // A column that has both properties reports only auto_increment, which is tested first.
  std::string extra = col.auto_increment  ? "auto_increment"
                      : col.on_update_now ? "on update CURRENT_TIMESTAMP"
                                          : "";
  // The values are pushed in the order in which show_columns builds its headings, six of them, or
  // nine with FULL. Both functions test call.full at the same places and must be changed together.
  show_row row = {col.name, column_type_text(col)};
  if (call.full) {
    field_desc fd = describe_column(col, t, d, 0);
    const collation_info *co = collation_by_id(fd.charset);
    // Collation is NULL for a column in the binary character set, which has no text to collate,
    // and for an id that is not known.
    row.push_back(fd.charset == charset_binary || !co ? std::nullopt
                                                      : nullable_text(std::string(co->name)));
  }
  row.insert(row.end(), {yes_no(!col.not_null), key_mark_of(t, col), def, extra});
  if (call.full) {
    row.push_back("select,insert,update,references");
    row.push_back(col.comment);
  }
  return row;
}

sql_reply show_columns(show_call &call) {
  std::string dbname, name;
  sql_reply err;
  if (!parse_table_target(call, dbname, name, err)) return err;
  show_filter f;
  if (!parse_from_db(call.c, dbname) || !parse_filter(call.c, f) || !call.c.at_end())
    return call.syntax();
  database *d = call.cat().find_db(dbname);
  if (d == nullptr) return unknown_db(dbname);
  const table_def *t = nullptr;
  // Holds the columns worked out for a view. It is declared out here because t points to it
  // through the rest of the function.
  table_def view_shape;
  if (auto it = d->tables.find(name); it != d->tables.end()) {
    t = &it->second;
  } else if (const stored_object *v = d->find_object(stored_object::object_kind::view, name)) {
    // A view stores no columns of its own, so they are derived from its definition. When that
    // fails, the client gets the error for a view whose tables or columns are gone, not one for an
    // unknown table.
    if (!call.ex.view_shape_of(dbname, *v, view_shape))
      return sql_reply::error(1356, "HY000",
                              "View '" + dbname + "." + name +
                                  "' references invalid table(s) or column(s) or function(s) or "
                                  "definer/invoker of view lack rights to use them");
    t = &view_shape;
  } else {
    return unknown_table(dbname, name);
  }
  std::vector<std::string> names = {"Field", "Type"};
  if (call.full) names.push_back("Collation");
  for (const char *n : {"Null", "Key", "Default", "Extra"}) names.emplace_back(n);
  if (call.full) {
    names.emplace_back("Privileges");
    names.emplace_back("Comment");
  }
  text_result r(names, call.cs);
  for (const column_def &col : t->columns) {
    // LIKE filters on the column name here, not on the table.
    if (f.matches_name(col.name)) r.add(column_listing_row(call, col, *t, *d));
  }
  return r.take();
}

sql_reply show_variables(show_call &call) {
  show_filter f;
  if (!parse_filter(call.c, f) || !call.c.at_end()) return call.syntax();
  text_result r({"Variable_name", "Value"}, call.cs);
  // The rows come out in the order written here, which is alphabetical. A variable that sys_var
  // can answer is listed only if it is also named here, so a new one needs an entry in both
  // places.
  static constexpr std::string_view variable_names[] = {"autocommit",
                                                        "character_set_client",
                                                        "character_set_connection",
                                                        "character_set_database",
                                                        "character_set_results",
                                                        "character_set_server",
                                                        "collation_connection",
                                                        "collation_database",
                                                        "collation_server",
                                                        "hostname",
                                                        "log_bin",
                                                        "lower_case_table_names",
                                                        "max_allowed_packet",
                                                        "net_buffer_length",
                                                        "server_id",
                                                        "sql_mode",
                                                        "sql_quote_show_create",
                                                        "time_zone",
                                                        "tx_isolation",
                                                        "version",
                                                        "version_comment"};
  for (std::string_view n : variable_names) {
    if (f.like && !like_match(n, *f.like)) continue;
    sql_value v = call.ex.sys_var(n);
    // A NULL value is sent as empty text, for instance character_set_results when the session has
    // it unset.
    r.add({std::string(n), v.value_or("")});
  }
  return r.take();
}

sql_reply show_master_status(show_call &call) {
  return call.ex.show_master_status(call.cs);
}

sql_reply show_binary_logs(show_call &call) {
  return call.ex.show_binary_logs(call.cs);
}

sql_reply show_slave_status(show_call &call) {
  if (!call.c.at_end()) return call.syntax();
  // Host first and port third: the layout a replication probe reads.
  text_result r({"Master_Host", "Master_User", "Master_Port", "Connect_Retry", "Master_Log_File",
                 "Read_Master_Log_Pos", "Slave_IO_Running", "Slave_SQL_Running"},
                call.cs);
  const replication_profile &rp = call.cat().replication;
  // Without a master host the reply has headings but no row, which is how a client sees that this
  // server replicates from nowhere.
  if (!rp.master_host.empty())
    r.add({rp.master_host, "repl", std::to_string(rp.master_port), "60", "binlog.000003", "106",
           "Yes", "Yes"});
  return r.take();
}

sql_reply show_slave_hosts(show_call &call) {
  if (!call.c.at_end()) return call.syntax();
  const replication_profile &rp = call.cat().replication;
  // Only a setting of exactly 7 chooses the form with user and password; any other value gives the
  // five-column one. The same flag picks headings and rows, which keeps them in step.
  const bool wide = rp.slave_hosts_columns == 7;
  text_result r(wide ? std::vector<std::string>{"Server_id", "Host", "User", "Password", "Port",
                                                "Rank", "Master_id"}
                     : std::vector<std::string>{"Server_id", "Host", "Port", "Rank", "Master_id"},
                call.cs);
  for (std::size_t i = 0; i < rp.slaves.size(); ++i) {
    const slave_host &h = rp.slaves[i];
    // Ids start at 2 because 1 is the server's own id, sent as Master_id in the last column; the
    // first slave is 2, the second 3.
    std::string id = std::to_string(i + 2), port = std::to_string(h.port);
    if (wide)
      r.add({id, h.host, h.user, h.password, port, "0", "1"});
    else
      r.add({id, h.host, port, "0", "1"});
  }
  return r.take();
}

sql_reply show_warnings(show_call &call) {
  // Also serves SHOW ERRORS. The server keeps no list of warnings for it, so the reply is headings
  // without rows.
  return text_result({"Level", "Code", "Message"}, call.cs).take();
}

sql_reply show_processlist(show_call &call) {
  const session_state &s = call.session();
  text_result r({"Id", "User", "Host", "db", "Command", "Time", "State", "Info"}, call.cs);
  // Lists just the connection that asks, with this very statement as its running query; other
  // sessions do not appear.
  r.add({std::to_string(call.ex.config().connection_id), s.user, s.host,
         s.db.empty() ? std::nullopt : nullable_text(s.db), "Query", "0", std::nullopt,
         "SHOW PROCESSLIST"});
  return r.take();
}

sql_reply show_triggers(show_call &call) {
  std::string dbname;
  show_filter f;
  if (!parse_listing_tail(call, dbname, f)) return call.syntax();
  database *d = call.cat().find_db(dbname);
  if (d == nullptr) return unknown_db(dbname);
  text_result r({"Trigger", "Event", "Table", "Statement", "Timing", "Created", "sql_mode",
                 "Definer", "character_set_client", "collation_connection", "Database Collation"},
                call.cs);
  for (const stored_object &o : d->objects) {
    // LIKE is matched against the table a trigger belongs to, not the trigger's name, so a client
    // can fetch the triggers of one table with LIKE 'table'.
    if (o.kind != stored_object::object_kind::trigger || !f.matches_name(o.table)) continue;
    r.add({o.name, o.event, o.table, o.statement, o.timing, std::nullopt, o.sql_mode, o.definer,
           o.character_set_client, o.collation_connection, db_collation_of(o, *d)});
  }
  return r.take();
}

// SHOW FUNCTION STATUS and SHOW PROCEDURE STATUS, across every database.
sql_reply show_routine_status(show_call &call, stored_object::object_kind kind) {
  // STATUS is consumed here because the entries for FUNCTION and PROCEDURE name only the first
  // word. Adding it to those entries as well would make the statement need it twice.
  if (!call.c.accept_keyword("STATUS")) return call.syntax();
  show_filter f;
  if (!parse_filter(call.c, f) || !call.c.at_end()) return call.syntax();
  text_result r({"Db", "Name", "Type", "Definer", "Modified", "Created", "Security_type", "Comment",
                 "character_set_client", "collation_connection", "Database Collation"},
                call.cs);
  for (const auto &[dn, d] : call.cat().databases) {
    // WHERE Db = 'x' skips whole databases. The column name may be in any case, but the value must
    // match the database name exactly.
    if (f.where_column && iequals(*f.where_column, "Db") && dn != *f.where_value) continue;
    for (const stored_object &o : d.objects) {
      if (o.kind != kind || !f.matches_name(o.name)) continue;
      r.add({dn, o.name, object_type_name(kind), o.definer, "2026-01-01 00:00:00",
             "2026-01-01 00:00:00", o.security, "", o.character_set_client, o.collation_connection,
             db_collation_of(o, d)});
    }
  }
  return r.take();
}

sql_reply show_function_status(show_call &call) {
  return show_routine_status(call, stored_object::object_kind::function);
}

sql_reply show_procedure_status(show_call &call) {
  return show_routine_status(call, stored_object::object_kind::procedure);
}

sql_reply show_events(show_call &call) {
  std::string dbname;
  show_filter f;
  if (!parse_listing_tail(call, dbname, f)) return call.syntax();
  database *d = call.cat().find_db(dbname);
  if (d == nullptr) return unknown_db(dbname);
  text_result r({"Db", "Name", "Definer", "Time zone", "Type", "Execute at", "Interval value",
                 "Interval field", "Starts", "Ends", "Status", "Originator", "character_set_client",
                 "collation_connection", "Database Collation"},
                call.cs);
  for (const stored_object &o : d->objects) {
    if (o.kind != stored_object::object_kind::event || !f.matches_name(o.name)) continue;
    // The schedule is not taken from the object: every event is shown as enabled and repeating
    // every 1 DAY, so only names, definer and the character set columns vary.
    r.add({dbname, o.name, o.definer, "SYSTEM", "RECURRING", std::nullopt, "1", "DAY",
           "2026-01-01 00:00:00", std::nullopt, "ENABLED", "1", o.character_set_client,
           o.collation_connection, db_collation_of(o, *d)});
  }
  return r.take();
}

// One SHOW form: the keywords that open it and its handler.
struct show_form {
  // An empty second word marks a form that one keyword opens.
  keyword_pair words;
  show_handler handler;
};

// Tried in order, the first form whose keywords stand next wins; a form spelled two ways has
// an entry for each spelling.
constexpr std::array<show_form, 23> show_forms = {{
    {{"DATABASES", ""}, show_databases},
    {{"SCHEMAS", ""}, show_databases},
    {{"TABLES", ""}, show_tables},
    {{"CREATE", ""}, show_create},
    {{"TABLE", "STATUS"}, show_table_status},
    {{"KEYS", ""}, show_keys},
    {{"INDEX", ""}, show_keys},
    {{"INDEXES", ""}, show_keys},
    {{"FIELDS", ""}, show_columns},
    {{"COLUMNS", ""}, show_columns},
    {{"VARIABLES", ""}, show_variables},
    {{"MASTER", "STATUS"}, show_master_status},
    {{"BINARY", "LOGS"}, show_binary_logs},
    {{"MASTER", "LOGS"}, show_binary_logs},
    {{"SLAVE", "STATUS"}, show_slave_status},
    {{"SLAVE", "HOSTS"}, show_slave_hosts},
    {{"WARNINGS", ""}, show_warnings},
    {{"ERRORS", ""}, show_warnings},
    {{"PROCESSLIST", ""}, show_processlist},
    {{"TRIGGERS", ""}, show_triggers},
    {{"FUNCTION", ""}, show_function_status},
    {{"PROCEDURE", ""}, show_procedure_status},
    {{"EVENTS", ""}, show_events},
}};

}  // namespace

sql_reply sql_executor::run_show(token_cursor &c) {
  c.next();
  std::uint16_t cs = results_collation();
  // Catalog text must be sent in some character set, so a session that asked for no conversion
  // gets utf8 here.
  if (cs == 0) cs = charset_utf8;
  // FULL is accepted in front of any form, but only the table and column listings look at it.
  bool full = c.accept_keyword("FULL");
  // Handlers hold pointers and references into the catalog until their reply is built, so the lock
  // has to cover the whole call, not just the lookups.
  std::lock_guard lock(cat_.mu);
  show_call call{*this, c, cs, full};
  for (const show_form &form : show_forms) {
    // MASTER LOGS is first tried against MASTER STATUS, so a failed attempt must leave the cursor
    // in front of the first word for the later entry to match.
    if (accept_pair(c, form.words)) return form.handler(call);
  }
  return syntax_error(c.near());
}

}  // namespace kots
