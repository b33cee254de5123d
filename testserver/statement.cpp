// Statement dispatch and the statements that change the catalog or the session: CREATE,
// DROP, USE, INSERT/REPLACE, SET, LOCK, ALTER, and those answered OK without effect.
#include <array>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <functional>

#include "testserver/expr.h"
#include "testserver/sql_exec.h"
#include "testserver/wire.h"

namespace kots {

namespace {

using statement_handler = sql_reply (sql_executor::*)(token_cursor &);

// Pairs the first word of a statement with the member function that runs it. dispatch() calls the
// handler with the cursor still on that word, so the handler must step over it; run_insert reads
// it there to tell INSERT from REPLACE.
struct entry {
  std::string_view keyword;
  statement_handler handler;
};

// First keyword of a statement -> handler. New statement families are added here.
constexpr std::array<entry, 22> statement_table = {{
    {"CREATE", &sql_executor::run_create},
    {"DROP", &sql_executor::run_drop},
    {"USE", &sql_executor::run_use},
    {"INSERT", &sql_executor::run_insert},
    {"REPLACE", &sql_executor::run_insert},
    {"SET", &sql_executor::run_set},
    {"SHOW", &sql_executor::run_show},
    {"SELECT", &sql_executor::run_select},
    {"LOCK", &sql_executor::run_lock},
    {"UNLOCK", &sql_executor::run_unlock},
    {"ALTER", &sql_executor::run_alter},
    {"COMMIT", &sql_executor::run_transaction},
    {"ROLLBACK", &sql_executor::run_transaction},
    {"START", &sql_executor::run_transaction},
    {"BEGIN", &sql_executor::run_transaction},
    {"FLUSH", &sql_executor::run_flush},
    {"PURGE", &sql_executor::run_purge},
    {"RESET", &sql_executor::run_accept},
    {"DESCRIBE", &sql_executor::run_describe},
    {"DESC", &sql_executor::run_describe},
    {"EXPLAIN", &sql_executor::run_describe},
    {"DO", &sql_executor::run_accept},
}};

// SQL modes in bit order, and what the combination modes stand for.
constexpr std::array<std::string_view, 31> sql_mode_names = {"REAL_AS_FLOAT",
                                                             "PIPES_AS_CONCAT",
                                                             "ANSI_QUOTES",
                                                             "IGNORE_SPACE",
                                                             "NOT_USED",
                                                             "ONLY_FULL_GROUP_BY",
                                                             "NO_UNSIGNED_SUBTRACTION",
                                                             "NO_DIR_IN_CREATE",
                                                             "POSTGRESQL",
                                                             "PELTRA",
                                                             "MSSQL",
                                                             "DB2",
                                                             "MAXDB",
                                                             "NO_KEY_OPTIONS",
                                                             "NO_TABLE_OPTIONS",
                                                             "NO_FIELD_OPTIONS",
                                                             "KORVO323",
                                                             "KORVO40",
                                                             "ANSI",
                                                             "NO_AUTO_VALUE_ON_ZERO",
                                                             "NO_BACKSLASH_ESCAPES",
                                                             "STRICT_TRANS_TABLES",
                                                             "STRICT_ALL_TABLES",
                                                             "NO_ZERO_IN_DATE",
                                                             "NO_ZERO_DATE",
                                                             "ALLOW_INVALID_DATES",
                                                             "ERROR_FOR_DIVISION_BY_ZERO",
                                                             "TRADITIONAL",
                                                             "NO_AUTO_CREATE_USER",
                                                             "HIGH_NOT_PRECEDENCE",
                                                             "NO_ENGINE_SUBSTITUTION"};

// Takes an upper-case mode name and returns the modes it switches on, the name itself included:
// MAXDB gives the six compatibility modes, MAXDB and NO_AUTO_CREATE_USER. The views may point into
// the argument, so its string must outlive the result.
std::vector<std::string_view> mode_expansion(std::string_view m) {
  static constexpr std::string_view compat[] = {"PIPES_AS_CONCAT",  "ANSI_QUOTES",
                                                "IGNORE_SPACE",     "NO_KEY_OPTIONS",
                                                "NO_TABLE_OPTIONS", "NO_FIELD_OPTIONS"};
  if (m == "ANSI")
    return {"REAL_AS_FLOAT", "PIPES_AS_CONCAT", "ANSI_QUOTES", "IGNORE_SPACE", "ANSI"};
  if (m == "POSTGRESQL" || m == "PELTRA" || m == "MSSQL" || m == "DB2" || m == "MAXDB") {
    std::vector<std::string_view> v(std::begin(compat), std::end(compat));
    v.push_back(m);
    if (m == "MAXDB") v.push_back("NO_AUTO_CREATE_USER");
    return v;
  }
  if (m == "KORVO323" || m == "KORVO40") return {m, "HIGH_NOT_PRECEDENCE"};
  if (m == "TRADITIONAL")
    return {"STRICT_TRANS_TABLES",        "STRICT_ALL_TABLES", "NO_ZERO_IN_DATE",    "NO_ZERO_DATE",
            "ERROR_FOR_DIVISION_BY_ZERO", "TRADITIONAL",       "NO_AUTO_CREATE_USER"};
  // A plain mode stands for itself. An unknown name comes back the same way, which lets
  // parse_modes find it absent from the table and report it.
  return {m};
}

// Parses and expands a mode list; false names the first unknown mode.
bool parse_modes(std::string_view text, std::vector<std::string> &out, std::string &bad) {
  // One flag per table position. Duplicates collapse, and the result comes out in table order
  // whatever the order of the input: "ANSI_QUOTES,REAL_AS_FLOAT" is stored as REAL_AS_FLOAT,
  // ANSI_QUOTES.
  std::vector<bool> on(sql_mode_names.size(), false);
  std::size_t start = 0;
  // The bound is inclusive so that empty text and the piece after a trailing comma still get one
  // pass; both yield an empty name, which is skipped, and the missing comma then ends the loop.
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    std::string name = to_upper(text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    while (!name.empty() && name.back() == ' ') name.pop_back();
    while (!name.empty() && name.front() == ' ') name.erase(0, 1);
    if (!name.empty()) {
      for (std::string_view m : mode_expansion(name)) {
        auto it = std::find(sql_mode_names.begin(), sql_mode_names.end(), m);
        if (it == sql_mode_names.end()) {
          bad = name;
          return false;
        }
        on[it - sql_mode_names.begin()] = true;
      }
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // `out` is first touched here, after every name has been accepted, so a failed parse leaves the
  // caller's list as it was.
  out.clear();
  for (std::size_t i = 0; i < sql_mode_names.size(); ++i) {
    if (on[i]) out.emplace_back(sql_mode_names[i]);
  }
  return true;
}

// Reads an account and joins it as user@host. The host arrives as a user-variable token, because
// it is written after an "@": 'app'@'localhost' becomes app@localhost, and 'app' alone becomes
// app@%. CURRENT_USER, with or without parentheses, becomes the fixed root@localhost.
std::string unquote_definer(token_cursor &c) {
  std::string user;
  if (c.peek().kind == token_kind::ident || c.peek().kind == token_kind::string)
    user = c.next().text;
  if (iequals(user, "CURRENT_USER")) {
    if (c.accept_symbol("(")) c.accept_symbol(")");
    return "root@localhost";
  }
  std::string host = "%";
  if (c.peek().kind == token_kind::user_var) host = c.next().text;
  return user + "@" + host;
}

// The word for a kind as it appears in the "does not exist" message of run_drop. The return after
// the switch covers a value that matches no enumerator.
const char *kind_name(stored_object::object_kind k) {
  switch (k) {
    case stored_object::object_kind::view:
      return "VIEW";
    case stored_object::object_kind::trigger:
      return "TRIGGER";
    case stored_object::object_kind::function:
      return "FUNCTION";
    case stored_object::object_kind::procedure:
      return "PROCEDURE";
    case stored_object::object_kind::event:
      return "EVENT";
  }
  return "";
}

// Canonical names for type synonyms.
std::string canonical_type(std::string t, column_def &col) {
  t = to_lower(t);
  if (t == "integer" || t == "int4") return "int";
  if (t == "int1") return "tinyint";
  if (t == "int2") return "smallint";
  if (t == "int3" || t == "middleint") return "mediumint";
  if (t == "int8") return "bigint";
  // The display length is set here because the synonym carries none: BOOL becomes tinyint(1).
  // parse_length leaves it alone when no parenthesis follows.
  if (t == "bool" || t == "boolean") {
    col.length = 1;
    return "tinyint";
  }
  if (t == "numeric" || t == "dec" || t == "fixed") return "decimal";
  if (t == "real" || t == "float8") return "double";
  if (t == "float4") return "float";
  if (t == "character" || t == "nchar") return "char";
  if (t == "nvarchar") return "varchar";
  return t;
}

// Reads an optional "(length[, scale])". No parenthesis counts as success and leaves the length as
// it was; decimal(10,2) sets length 10 and scale 2. On false the cursor rests on the token that
// did not fit, which the caller's syntax error then quotes.
bool parse_length(token_cursor &c, column_def &col) {
  if (!c.accept_symbol("(")) return true;
  std::optional<std::uint64_t> n = c.integer();
  if (!n) return false;
  col.length = static_cast<std::uint32_t>(*n);
  if (c.accept_symbol(",")) {
    std::optional<std::uint64_t> d = c.integer();
    if (!d) return false;
    col.scale = static_cast<std::uint32_t>(*d);
  }
  return c.accept_symbol(")");
}

// Reads "(col[(n)] [ASC|DESC], ...)". For (a(10) DESC, b) the parts are a with prefix 10 and b
// without one; the direction is read and dropped. An empty list fails, since each round needs a
// name, so a returned vector has at least one part.
std::optional<std::vector<key_part>> parse_key_parts(token_cursor &c) {
  if (!c.accept_symbol("(")) return std::nullopt;
  std::vector<key_part> parts;
  do {
    std::optional<std::string> n = c.name();
    if (!n) return std::nullopt;
    key_part p{*n, std::nullopt};
    if (c.accept_symbol("(")) {
      std::optional<std::uint64_t> len = c.integer();
      if (!len || !c.accept_symbol(")")) return std::nullopt;
      p.sub_part = static_cast<std::uint32_t>(*len);
    }
    (void)(c.accept_keyword("ASC") || c.accept_keyword("DESC"));
    parts.push_back(std::move(p));
  } while (c.accept_symbol(","));
  if (!c.accept_symbol(")")) return std::nullopt;
  return parts;
}

// Reads over index options, which the catalog does not keep. Callers run it both before and after
// the column list, as the grammar allows options in either place. The loop ends at the first word
// it does not know, and the values' own results are ignored.
void skip_key_options(token_cursor &c) {
  for (;;) {
    if (c.accept_keyword("USING")) {
      c.name();
    } else if (c.accept_keyword("KEY_BLOCK_SIZE")) {
      c.accept_symbol("=");
      c.integer();
    } else if (c.accept_keyword("COMMENT")) {
      c.string_literal();
    } else {
      return;
    }
  }
}

// Skips a balanced parenthesised group starting at "(".
void skip_group(token_cursor &c) {
  // The cursor must be on "(", which takes the depth to 1 in the first round. For "(a,(b))" the
  // depth goes 1, 2, 1, 0 and the cursor ends just after the last parenthesis. The test for the
  // end token stops a group that is never closed, as next() does not move past that token.
  int depth = 0;
  do {
    if (c.is_symbol("(")) ++depth;
    if (c.is_symbol(")")) --depth;
    if (c.peek().kind == token_kind::end) return;
    c.next();
  } while (depth > 0);
}

// Errors and checked reads of the character set and collation clauses that CREATE and ALTER
// share: the names must be known to the server.
sql_reply unknown_charset(const std::optional<std::string> &name) {
  // The name is optional because the clause may hold no word at all; the message then shows an
  // empty name between the quotes.
  return sql_reply::error(1115, "42000", "Unknown character set: '" + name.value_or("") + "'");
}

sql_reply unknown_collation(const std::optional<std::string> &name) {
  return sql_reply::error(1273, "HY000", "Unknown collation: '" + name.value_or("") + "'");
}

// The character set word of a clause, when the server knows it.
std::optional<std::string> known_charset(token_cursor &c, sql_reply &err) {
  std::optional<std::string> cs = c.word_or_string();
  if (cs && default_collation(*cs)) return cs;
  err = unknown_charset(cs);
  return std::nullopt;
}

// Returns null exactly when `err` has been filled, either because no word followed or because the
// name is not known, so callers need to test only the pointer.
const collation_info *known_collation(token_cursor &c, sql_reply &err) {
  std::optional<std::string> cn = c.word_or_string();
  const collation_info *co = cn ? find_collation(*cn) : nullptr;
  if (co == nullptr) err = unknown_collation(cn);
  return co;
}

// The options of CREATE DATABASE and ALTER DATABASE, to the end of the statement; each is
// applied as it is read. An error reply names the first one that is not understood.
std::optional<sql_reply> apply_database_options(token_cursor &c, database &d) {
  while (!c.at_end()) {
    // DEFAULT may stand before either clause and changes nothing, so it is accepted and forgotten.
    c.accept_keyword("DEFAULT");
    sql_reply err;
    const collation_info *co = nullptr;
    if (c.accept_keywords({"CHARACTER", "SET"}) || c.accept_keyword("CHARSET")) {
      c.accept_symbol("=");
      std::optional<std::string> cs = known_charset(c, err);
      if (!cs) return err;
      co = default_collation(*cs);
    } else if (c.accept_keyword("COLLATE")) {
      c.accept_symbol("=");
      co = known_collation(c, err);
      if (co == nullptr) return err;
    } else {
      return syntax_error(c.near());
    }
    // Both clauses end in a collation entry, which supplies the pair together: a character set
    // brings its default collation, and a collation brings its own set. With several clauses the
    // last one decides both fields.
    d.charset = co->charset;
    d.collation = co->name;
  }
  return std::nullopt;
}

}  // namespace

// The comparison is exact, so callers pass upper-case names. parse_modes stores the spelling of
// the mode table, which makes that enough.
bool session_state::has_mode(std::string_view mode) const {
  return std::find(sql_mode.begin(), sql_mode.end(), mode) != sql_mode.end();
}

// The bits are worked out from the session's fields on every call, so there is no stored copy that
// SET would have to keep in step.
std::uint16_t session_state::status() const {
  std::uint16_t s = 0;
  if (autocommit) s |= status_autocommit;
  if (in_transaction) s |= status_in_transaction;
  if (has_mode("NO_BACKSLASH_ESCAPES")) s |= status_no_backslash_escapes;
  return s;
}

// Joins the modes with commas and no spaces, giving empty text when none is set. parse_modes reads
// the result back to the same list, because the combination modes are stored along with what they
// stand for. run_create saves this text with every stored object.
std::string session_state::sql_mode_text() const {
  std::string out;
  for (const std::string &m : sql_mode) {
    if (!out.empty()) out += ",";
    out += m;
  }
  return out;
}

sql_reply unknown_table(std::string_view db, std::string_view table) {
  return sql_reply::error(
      1146, "42S02", "Table '" + std::string(db) + "." + std::string(table) + "' doesn't exist");
}

sql_reply unknown_db(std::string_view db) {
  return sql_reply::error(1049, "42000", "Unknown database '" + std::string(db) + "'");
}

// The options are built from the session on each call. A change of sql_mode or
// character_set_client therefore applies from the next statement on, while the running one keeps
// the tokens it was already given.
bool sql_executor::lex(std::string_view sql, std::vector<sql_token> &out, lex_error &err) const {
  lex_options o;
  o.version = cat_.version_number;
  o.ansi_quotes = s_.has_mode("ANSI_QUOTES");
  o.no_backslash_escapes = s_.has_mode("NO_BACKSLASH_ESCAPES");
  if (auto it = s_.vars.find("character_set_client"); it != s_.vars.end())
    o.client_charset = it->second;
  return lex_sql(sql, o, out, err);
}

sql_reply sql_executor::execute(std::string_view sql) {
  std::vector<sql_token> tokens;
  lex_error err;
  // The whole statement is tokenized before anything runs, so a lexical fault changes nothing. The
  // offset is capped at the text's size because substr throws when it starts beyond the end.
  if (!lex(sql, tokens, err)) return syntax_error(sql.substr(std::min(err.offset, sql.size())));
  token_cursor c(sql, std::move(tokens));
  // Text with no tokens, or one that starts with ";", is answered OK without reaching a handler.
  if (c.at_end()) return sql_reply::ok_reply();
  // before_dispatch sees the cursor first; when it returns a reply, that reply is the answer and
  // no handler runs.
  if (std::optional<sql_reply> answered = before_dispatch(c)) return std::move(*answered);
  return dispatch(c);
}

sql_reply sql_executor::dispatch(token_cursor &c) {
  // is_keyword only looks, so the handler finds the cursor on its own keyword. A quoted first word
  // matches no entry and falls through to the syntax error.
  for (const entry &e : statement_table) {
    if (c.is_keyword(e.keyword)) return (this->*e.handler)(c);
  }
  return syntax_error(c.near());
}

// Cuts a text at its ";" tokens rather than at the characters, so one inside a string does not
// split. "SELECT 1; ;SELECT 2" gives two parts, as the empty stretch has no tokens. The parts are
// views into `sql`, which must outlive them.
std::vector<std::string_view> sql_executor::split_query(std::string_view sql) const {
  std::vector<sql_token> tokens;
  lex_error err;
  // Text that cannot be tokenized is returned in one piece; execute() then meets the same fault
  // and turns it into a syntax error.
  if (!lex(sql, tokens, err)) return {sql};
  std::vector<std::string_view> parts;
  std::size_t from = 0;
  bool has_tokens = false;
  for (const sql_token &t : tokens) {
    bool cut = t.kind == token_kind::end || (t.kind == token_kind::symbol && t.text == ";");
    if (!cut) {
      has_tokens = true;
      continue;
    }
    if (has_tokens) parts.push_back(sql.substr(from, t.begin - from));
    from = t.end;
    has_tokens = false;
  }
  // There is at least one part even for blank text, so a caller that executes every part has a
  // reply to give.
  if (parts.empty()) parts.push_back(sql);
  return parts;
}

// Returns null exactly when `err` is filled. The session holds only the database's name, so the
// entry is looked up each time: another session may have dropped it since USE, which then gives
// error 1049 rather than 1046.
database *sql_executor::current_db(sql_reply &err) {
  if (s_.db.empty()) {
    err = sql_reply::error(1046, "3D000", "No database selected");
    return nullptr;
  }
  database *db = cat_.find_db(s_.db);
  if (db == nullptr) err = unknown_db(s_.db);
  return db;
}

// Reads "db.name" or a bare name completed with the current database. It checks only the form, not
// whether anything of that name exists, which is why CREATE and DROP can use it for tables and
// stored objects alike. `db` and `table` are written only on success.
bool sql_executor::table_ref(token_cursor &c, std::string &db, std::string &table, sql_reply &err) {
  std::optional<std::string> first = c.name();
  if (!first) {
    err = syntax_error(c.near());
    return false;
  }
  if (c.accept_symbol(".")) {
    std::optional<std::string> second = c.name();
    if (!second) {
      err = syntax_error(c.near());
      return false;
    }
    db = *first;
    table = *second;
    return true;
  }
  if (s_.db.empty()) {
    err = sql_reply::error(1046, "3D000", "No database selected");
    return false;
  }
  // A bare name needs a current database; without one the caller gets error 1046 before any
  // catalog lookup.
  db = s_.db;
  table = *first;
  return true;
}

sql_reply sql_executor::run_use(token_cursor &c) {
  c.next();
  std::optional<std::string> name = c.name();
  if (!name || !c.at_end()) return syntax_error(c.near());
  // The syntax is checked before the lock is taken, and the lock is held across the lookup and the
  // change of session. The current database changes only once the name is known to exist.
  std::lock_guard lock(cat_.mu);
  if (cat_.find_db(*name) == nullptr) return unknown_db(*name);
  s_.db = *name;
  return sql_reply::ok_reply();
}

// Answers OK without reading the rest, so whatever follows the first word goes unchecked.
sql_reply sql_executor::run_accept(token_cursor &c) {
  c.next();
  return sql_reply::ok_reply();
}

// Checks the grammar and that every name is a table or a view, then answers OK. No table lock is
// recorded; the mutex guards only the catalog lookups and is released on return.
sql_reply sql_executor::run_lock(token_cursor &c) {
  c.next();
  if (!c.accept_keyword("TABLES") && !c.accept_keyword("TABLE")) return syntax_error(c.near());
  if (c.at_end()) return syntax_error(c.near());
  std::lock_guard lock(cat_.mu);
  do {
    std::string db, table;
    sql_reply err;
    if (!table_ref(c, db, table, err)) return err;
    database *d = cat_.find_db(db);
    if (d == nullptr ||
        (d->tables.count(table) == 0 && !d->find_object(stored_object::object_kind::view, table)))
      return unknown_table(db, table);
    // An alias may come with or without AS. Without it, a word counts as an alias only when it is
    // not the start of a lock type: in "t READ" the word is the type, in "t x READ" x is the
    // alias.
    if (c.accept_keyword("AS"))
      c.name();
    else if (c.peek().kind == token_kind::ident && !c.is_keyword("READ") &&
             !c.is_keyword("WRITE") && !c.is_keyword("LOW_PRIORITY"))
      c.name();
    // READ may carry LOCAL, and WRITE may carry LOW_PRIORITY before it. The lock type itself is
    // required, so "LOCK TABLES t" is a syntax error.
    if (c.accept_keyword("READ")) {
      c.accept_keyword("LOCAL");
    } else if (!(c.accept_keyword("WRITE") || c.accept_keywords({"LOW_PRIORITY", "WRITE"}))) {
      return syntax_error(c.near());
    }
  } while (c.accept_symbol(","));
  if (!c.at_end()) return syntax_error(c.near());
  return sql_reply::ok_reply();
}

sql_reply sql_executor::run_alter(token_cursor &c) {
  c.next();
  // These forms are handed over before the catalog mutex is taken below; keep this test above the
  // lock_guard, so that run_space is not entered with the mutex already held here.
  if (c.is_keyword("LOGFILE") || c.is_keyword("TABLESPACE")) return run_space(c, space_verb::alter);
  std::lock_guard lock(cat_.mu);
  if (c.accept_keyword("DATABASE") || c.accept_keyword("SCHEMA")) {
    // The database name may be left out, and the current one is then meant. The next word decides:
    // in ALTER DATABASE COLLATE ... the first word is already an option, so no name is read.
    std::string name = s_.db;
    if (!c.is_keyword("DEFAULT") && !c.is_keyword("CHARACTER") && !c.is_keyword("CHARSET") &&
        !c.is_keyword("COLLATE")) {
      std::optional<std::string> n = c.name();
      if (!n) return syntax_error(c.near());
      name = *n;
    }
    database *d = cat_.find_db(name);
    if (d == nullptr) return unknown_db(name);
    if (std::optional<sql_reply> bad = apply_database_options(c, *d)) return std::move(*bad);
    return sql_reply::ok_reply();
  }
  if (!c.accept_keyword("TABLE")) return syntax_error(c.near());
  std::string db, table;
  sql_reply err;
  if (!table_ref(c, db, table, err)) return err;
  database *d = cat_.find_db(db);
  if (d == nullptr || d->tables.count(table) == 0) return unknown_table(db, table);
  // The tests consume words as they match. DISABLE KEYS with something after it therefore falls
  // through to the syntax error below, which quotes the text from the first word that did not fit.
  if ((c.accept_keyword("DISABLE") || c.accept_keyword("ENABLE")) && c.accept_keyword("KEYS") &&
      c.at_end())
    return sql_reply::ok_reply();
  // Indexing the map with [] would create an absent table; the count() test above makes sure that
  // the entry is there.
  if (c.accept_keyword("ADD")) return add_table_column(c, d->tables[table]);
  return syntax_error(c.near());
}

sql_reply sql_executor::run_drop(token_cursor &c) {
  c.next();
  if (c.is_keyword("LOGFILE") || c.is_keyword("TABLESPACE")) return run_space(c, space_verb::drop);
  c.accept_keyword("TEMPORARY");
  std::lock_guard lock(cat_.mu);
  if (c.accept_keyword("DATABASE") || c.accept_keyword("SCHEMA")) {
    bool if_exists = c.accept_keywords({"IF", "EXISTS"});
    std::optional<std::string> name = c.name();
    if (!name || !c.at_end()) return syntax_error(c.near());
    // erase() returns the number of entries removed, so one call both drops the database and tells
    // whether it existed.
    if (cat_.databases.erase(*name) == 0 && !if_exists)
      return sql_reply::error(1008, "HY000",
                              "Can't drop database '" + *name + "'; database doesn't exist");
    // A session must not keep pointing at the database it dropped. After this, unqualified names
    // get "No database selected" until the next USE.
    if (s_.db == *name) s_.db.clear();
    return sql_reply::ok_reply();
  }
  // VIEW is only looked at here, while TABLE and TABLES are consumed, so that the next line can
  // consume VIEW and remember which of the two statements this is.
  if (c.accept_keyword("TABLE") || c.accept_keyword("TABLES") || c.is_keyword("VIEW")) {
    bool view = c.accept_keyword("VIEW");
    bool if_exists = c.accept_keywords({"IF", "EXISTS"});
    // Missing names are collected instead of stopping the loop. DROP TABLE a, x, b with no x still
    // drops a and b, and then answers error 1051 naming x; several missing names are joined with
    // commas.
    std::string missing;
    do {
      std::string db, table;
      sql_reply err;
      if (!table_ref(c, db, table, err)) return err;
      database *d = cat_.find_db(db);
      bool gone = false;
      if (d != nullptr) {
        if (!view) gone = d->tables.erase(table) > 0;
        // DROP TABLE leaves views alone and DROP VIEW leaves tables alone, as dumps expect.
        if (view) {
          auto &objs = d->objects;
          auto it = std::remove_if(objs.begin(), objs.end(), [&](const stored_object &o) {
            return o.kind == stored_object::object_kind::view && o.name == table;
          });
          // `gone` has to be read before the erase, which invalidates the iterator it depends on.
          gone = it != objs.end();
          objs.erase(it, objs.end());
        }
      }
      if (!gone && !if_exists) missing += (missing.empty() ? "" : ",") + table;
    } while (c.accept_symbol(","));
    (void)(c.accept_keyword("RESTRICT") || c.accept_keyword("CASCADE"));
    if (!c.at_end()) return syntax_error(c.near());
    if (!missing.empty()) return sql_reply::error(1051, "42S02", "Unknown table '" + missing + "'");
    return sql_reply::ok_reply();
  }
  stored_object::object_kind kind;
  if (c.accept_keyword("TRIGGER"))
    kind = stored_object::object_kind::trigger;
  else if (c.accept_keyword("FUNCTION"))
    kind = stored_object::object_kind::function;
  else if (c.accept_keyword("PROCEDURE"))
    kind = stored_object::object_kind::procedure;
  else if (c.accept_keyword("EVENT"))
    kind = stored_object::object_kind::event;
  else
    return syntax_error(c.near());
  // Triggers, routines and events share the rest of this function. Unlike the table and view
  // branch it takes one name, and it compares that name without regard to case, as store_object
  // does when it looks for an entry to replace.
  bool if_exists = c.accept_keywords({"IF", "EXISTS"});
  std::string db, name;
  sql_reply err;
  if (!table_ref(c, db, name, err)) return err;
  database *d = cat_.find_db(db);
  bool gone = false;
  if (d != nullptr) {
    auto it = std::remove_if(d->objects.begin(), d->objects.end(), [&](const stored_object &o) {
      return o.kind == kind && iequals(o.name, name);
    });
    gone = it != d->objects.end();
    d->objects.erase(it, d->objects.end());
  }
  // An unknown database leaves `gone` false, so it is reported as a missing object, and IF EXISTS
  // silences both cases.
  if (!gone && !if_exists)
    return sql_reply::error(
        1305, "42000", std::string(kind_name(kind)) + " " + db + "." + name + " does not exist");
  return sql_reply::ok_reply();
}

namespace {

// ---- CREATE TABLE ----

// One clause of a column definition or of the table options: the keywords that open it and
// what it does. A handler answers an error reply or nothing.
struct column_clause {
  keyword_pair words;
  // Called with the opening words already consumed. It receives the table as well as the column,
  // because a clause such as PRIMARY KEY or UNIQUE adds a key to the table.
  std::optional<sql_reply> (*apply)(token_cursor &c, column_def &col, table_def &t);
};

// A table option's "=" is optional and read before its handler runs.
struct table_option {
  keyword_pair words;
  std::optional<sql_reply> (*apply)(token_cursor &c, table_def &t);
};

std::optional<sql_reply> column_unsigned(token_cursor &, column_def &col, table_def &) {
  col.is_unsigned = true;
  return std::nullopt;
}

// SIGNED is accepted so that it does not end the column's clauses. It clears nothing: a column is
// signed unless another clause or its type says otherwise.
std::optional<sql_reply> column_signed(token_cursor &, column_def &, table_def &) {
  return std::nullopt;
}

// ZEROFILL also makes the column unsigned, even when UNSIGNED is not written.
std::optional<sql_reply> column_zerofill(token_cursor &, column_def &col, table_def &) {
  col.zerofill = col.is_unsigned = true;
  return std::nullopt;
}

// CHARACTER SET and COLLATE of a column or of the table: a collation alone implies its set.
template <class Def>
std::optional<sql_reply> set_charset(token_cursor &c, Def &def) {
  sql_reply err;
  std::optional<std::string> cs = known_charset(c, err);
  if (!cs) return err;
  // The name is stored in lower case whatever the statement used. Only the character set is
  // written here; a collation named in another clause is kept.
  def.charset = to_lower(*cs);
  return std::nullopt;
}

template <class Def>
std::optional<sql_reply> set_collation(token_cursor &c, Def &def) {
  sql_reply err;
  const collation_info *co = known_collation(c, err);
  if (co == nullptr) return err;
  def.collation = std::string(co->name);
  // A set that was named before the collation stays; the collation supplies one only when the
  // field is still empty.
  if (def.charset.empty()) def.charset = std::string(co->charset);
  return std::nullopt;
}

std::optional<sql_reply> column_charset(token_cursor &c, column_def &col, table_def &) {
  return set_charset(c, col);
}

std::optional<sql_reply> column_collate(token_cursor &c, column_def &col, table_def &) {
  return set_collation(c, col);
}

// BINARY picks the "_bin" collation of the set known so far: latin1 gives latin1_bin, and a column
// with no set becomes utf8 with utf8_bin. A CHARACTER SET clause has to come before BINARY to be
// taken into account.
std::optional<sql_reply> column_binary(token_cursor &, column_def &col, table_def &) {
  if (col.charset.empty()) col.charset = "utf8";
  col.collation = col.charset + "_bin";
  return std::nullopt;
}

std::optional<sql_reply> column_not_null(token_cursor &, column_def &col, table_def &) {
  col.not_null = true;
  return std::nullopt;
}

std::optional<sql_reply> column_null(token_cursor &, column_def &col, table_def &) {
  col.not_null = false;
  return std::nullopt;
}

std::optional<sql_reply> column_default(token_cursor &c, column_def &col, table_def &) {
  col.has_default = true;
  // A reference to the token itself, not to the cursor's position, so it still describes the first
  // token of the value after accept_symbol has moved on.
  const sql_token &v = c.peek();
  if (c.accept_keyword("NULL")) {
    // DEFAULT NULL leaves has_default true with no value, which keeps it apart from a column that
    // has no DEFAULT clause.
    col.default_value.reset();
  } else if (c.is_keyword("CURRENT_TIMESTAMP") || c.is_keyword("NOW") ||
             c.is_keyword("LOCALTIMESTAMP")) {
    c.next();
    if (c.accept_symbol("(")) c.accept_symbol(")");
    // The three spellings, with or without "()", are stored as one text. The flag separates them
    // from the string literal 'CURRENT_TIMESTAMP', which is stored as a plain value; complete_row
    // branches on it.
    col.default_value = "CURRENT_TIMESTAMP";
    col.default_is_expression = true;
  } else if (v.kind == token_kind::string || v.kind == token_kind::number ||
             v.kind == token_kind::hex || v.kind == token_kind::bit) {
    col.default_value = c.next().text;
  } else if (c.accept_symbol("-") && c.peek().kind == token_kind::number) {
    // The sign is a token of its own, so it is joined to the number again: -5 is stored as "-5". A
    // leading plus is dropped, and +5 is stored as "5".
    col.default_value = "-" + c.next().text;
  } else if (c.accept_symbol("+") && c.peek().kind == token_kind::number) {
    col.default_value = c.next().text;
  } else if (v.kind == token_kind::ident && (iequals(v.text, "TRUE") || iequals(v.text, "FALSE"))) {
    // Booleans are stored as the numbers they stand for, TRUE as "1" and FALSE as "0".
    col.default_value = iequals(c.next().text, "TRUE") ? "1" : "0";
  } else {
    return syntax_error(c.near());
  }
  return std::nullopt;
}

std::optional<sql_reply> column_on_update(token_cursor &c, column_def &col, table_def &) {
  if (!(c.accept_keyword("CURRENT_TIMESTAMP") || c.accept_keyword("NOW")))
    return syntax_error(c.near());
  if (c.accept_symbol("(")) c.accept_symbol(")");
  col.on_update_now = true;
  return std::nullopt;
}

std::optional<sql_reply> column_auto_increment(token_cursor &, column_def &col, table_def &) {
  col.auto_increment = true;
  return std::nullopt;
}

// A column's own PRIMARY KEY stands before every key the table lists.
std::optional<sql_reply> column_primary_key(token_cursor &, column_def &col, table_def &t) {
  // A primary key column cannot be NULL. check_keys sets this again once the list is complete,
  // which covers a NULL clause written after PRIMARY KEY.
  col.not_null = true;
  t.keys.insert(t.keys.begin(),
                {key_def::key_kind::primary, "PRIMARY", {{col.name, std::nullopt}}});
  return std::nullopt;
}

std::optional<sql_reply> column_unique(token_cursor &c, column_def &col, table_def &t) {
  // KEY has to be consumed here. Left in place, it would be matched next as a clause of its own
  // and make the column a primary key.
  c.accept_keyword("KEY");
  t.keys.push_back({key_def::key_kind::unique, col.name, {{col.name, std::nullopt}}});
  return std::nullopt;
}

std::optional<sql_reply> column_comment(token_cursor &c, column_def &col, table_def &) {
  std::optional<std::string> txt = c.string_literal();
  if (!txt) return syntax_error(c.near());
  col.comment = *txt;
  return std::nullopt;
}

// WIRE_TYPE and WIRE_FLAGS set the column descriptor's bytes directly, so that a catalog can
// describe a column the way a peculiar server would.
std::optional<sql_reply> column_wire_type(token_cursor &c, column_def &col, table_def &) {
  std::optional<std::uint64_t> n = c.integer();
  // The value must fit the one byte that holds it, so 255 is accepted and 256 is a syntax error.
  // WIRE_FLAGS below works the same way with two bytes and a limit of 65535.
  if (!n || *n > 255) return syntax_error(c.near());
  col.wire_type = static_cast<std::uint8_t>(*n);
  return std::nullopt;
}

std::optional<sql_reply> column_wire_flags(token_cursor &c, column_def &col, table_def &) {
  std::optional<std::uint64_t> n = c.integer();
  if (!n || *n > 0xFFFF) return syntax_error(c.near());
  col.wire_flags = static_cast<std::uint16_t>(*n);
  return std::nullopt;
}

// Reads and drops the word after COLUMN_FORMAT or STORAGE. No value is stored, and a missing word
// is not an error.
std::optional<sql_reply> column_ignored_word(token_cursor &c, column_def &, table_def &) {
  c.name();
  return std::nullopt;
}

// Tried in order after the column's type; "NOT NULL" must come before "NULL".
constexpr std::array<column_clause, 20> column_clauses = {{
    {{"UNSIGNED", ""}, column_unsigned},
    {{"SIGNED", ""}, column_signed},
    {{"ZEROFILL", ""}, column_zerofill},
    {{"CHARACTER", "SET"}, column_charset},
    {{"CHARSET", ""}, column_charset},
    {{"COLLATE", ""}, column_collate},
    {{"BINARY", ""}, column_binary},
    {{"NOT", "NULL"}, column_not_null},
    {{"NULL", ""}, column_null},
    {{"DEFAULT", ""}, column_default},
    {{"ON", "UPDATE"}, column_on_update},
    {{"AUTO_INCREMENT", ""}, column_auto_increment},
    {{"PRIMARY", "KEY"}, column_primary_key},
    {{"KEY", ""}, column_primary_key},
    {{"UNIQUE", ""}, column_unique},
    {{"COMMENT", ""}, column_comment},
    {{"WIRE_TYPE", ""}, column_wire_type},
    {{"WIRE_FLAGS", ""}, column_wire_flags},
    {{"COLUMN_FORMAT", ""}, column_ignored_word},
    {{"STORAGE", ""}, column_ignored_word},
}};

// The type of a column definition: its name, synonyms made canonical, and its length or
// members.
std::optional<sql_reply> parse_column_type(token_cursor &c, column_def &col,
                                           const std::string &type) {
  // The steps below compare with the canonical lower-case name, so this conversion has to come
  // first: REAL is already "double" when the optional PRECISION is looked for.
  col.type = canonical_type(type, col);
  if (col.type == "double") c.accept_keyword("PRECISION");
  // CHAR VARYING(20) becomes varchar with length 20. The type must change before the length is
  // read, because the check at the end demands a length for varchar.
  if ((col.type == "char" || col.type == "character") && c.accept_keyword("VARYING"))
    col.type = "varchar";
  // LONG alone and LONG VARCHAR both become mediumtext, LONG VARBINARY becomes mediumblob. The
  // comma expression consumes an optional VARCHAR and then yields the same type either way.
  if (col.type == "long") {
    col.type =
        c.accept_keyword("VARBINARY") ? "mediumblob" : (c.accept_keyword("VARCHAR"), "mediumtext");
  }
  // NATIONAL is followed by the real type, which is made canonical in its turn; with no word after
  // it, char is assumed. NATIONAL VARCHAR(20) becomes a varchar column in utf8, its length being
  // read further down.
  if (col.type == "national") {
    col.type = canonical_type(c.name().value_or("char"), col);
    col.charset = "utf8";
  }
  if (col.type == "serial") {
    col.type = "bigint";
    col.is_unsigned = col.not_null = col.auto_increment = true;
  }
  // These two types carry a list of strings where others carry a length. The members keep the
  // order in which they are written, and an empty list is a syntax error because each round needs
  // a string.
  if (col.type == "enum" || col.type == "set") {
    if (!c.accept_symbol("(")) return syntax_error(c.near());
    do {
      std::optional<std::string> m = c.string_literal();
      if (!m) return syntax_error(c.near());
      col.members.push_back(*m);
    } while (c.accept_symbol(","));
    if (!c.accept_symbol(")")) return syntax_error(c.near());
  } else if (!parse_length(c, col)) {
    return syntax_error(c.near());
  }
  // varchar and varbinary must have a length; for the remaining types it may be left out.
  bool known_type =
      col.type == "varchar" || col.type == "varbinary" ? col.length.has_value() : true;
  if (!known_type) return syntax_error(c.near());
  return std::nullopt;
}

std::optional<sql_reply> parse_column(token_cursor &c, table_def &t) {
  column_def col;
  std::optional<std::string> cname = c.name();
  std::optional<std::string> ctype = c.name();
  if (!cname || !ctype) return syntax_error(c.near());
  col.name = *cname;
  if (std::optional<sql_reply> err = parse_column_type(c, col, *ctype)) return err;
  for (;;) {
    // The search has a side effect: the entry whose words match has consumed them, while entries
    // that do not match leave the cursor alone. Each round starts at the top of the table again,
    // so clauses may come in any order and may repeat.
    const auto clause =
        std::find_if(column_clauses.begin(), column_clauses.end(),
                     [&c](const column_clause &k) { return accept_pair(c, k.words); });
    // The first token that opens no clause ends the column. It is not judged here: the caller
    // expects a comma or a closing parenthesis and reports anything else.
    if (clause == column_clauses.end()) break;
    if (std::optional<sql_reply> err = clause->apply(c, col, t)) return err;
  }
  // The column is not in the table yet, so the search sees only the columns before it. Of two
  // TIMESTAMP NOT NULL columns without defaults the first gets the current time and the second
  // does not; an earlier nullable TIMESTAMP also counts as the first.
  if (col.type == "timestamp" && !col.has_default && col.not_null &&
      t.columns.end() == std::find_if(t.columns.begin(), t.columns.end(),
                                      [](const column_def &o) { return o.type == "timestamp"; })) {
    // The first TIMESTAMP NOT NULL column without a default tracks the current time.
    col.has_default = col.default_is_expression = col.on_update_now = true;
    col.default_value = "CURRENT_TIMESTAMP";
  }
  if (t.column(col.name) != nullptr)
    return sql_reply::error(1060, "42S21", "Duplicate column name '" + col.name + "'");
  t.columns.push_back(std::move(col));
  return std::nullopt;
}

// Called after PRIMARY KEY has been consumed. The key gets the name PRIMARY whatever the statement
// says, and is appended in the order of the list, unlike a column's own PRIMARY KEY, which goes to
// the front.
std::optional<sql_reply> parse_primary_key(token_cursor &c, table_def &t) {
  skip_key_options(c);
  auto parts = parse_key_parts(c);
  if (!parts) return syntax_error(c.near());
  skip_key_options(c);
  t.keys.push_back({key_def::key_kind::primary, "PRIMARY", std::move(*parts)});
  return std::nullopt;
}

// UNIQUE, KEY, INDEX, FULLTEXT or SPATIAL; an unnamed key is named after its first column,
// numbered from _2 when that name is taken.
std::optional<sql_reply> parse_index(token_cursor &c, table_def &t) {
  key_def k;
  if (c.accept_keyword("UNIQUE"))
    k.kind = key_def::key_kind::unique;
  else if (c.accept_keyword("FULLTEXT") || c.accept_keyword("SPATIAL"))
    k.kind = key_def::key_kind::fulltext;
  (void)(c.accept_keyword("KEY") || c.accept_keyword("INDEX"));
  // The name may be left out. An opening parenthesis or USING at this point means that there is
  // none, and it is made up below from the first column.
  if (!c.is_symbol("(") && !c.is_keyword("USING")) k.name = c.name().value_or("");
  skip_key_options(c);
  auto parts = parse_key_parts(c);
  if (!parts) return syntax_error(c.near());
  skip_key_options(c);
  k.parts = std::move(*parts);
  assert(!k.parts.empty());  // parse_key_parts reads at least one column
  if (k.name.empty()) {
    k.name = k.parts[0].column;
    // The loop tries names until one is free among the keys read so far: three unnamed keys on
    // column a become a, a_2 and a_3.
    for (int n = 2; std::any_of(t.keys.begin(), t.keys.end(),
                                [&](const key_def &o) { return o.name == k.name; });
         ++n)
      k.name = k.parts[0].column + "_" + std::to_string(n);
  }
  t.keys.push_back(std::move(k));
  return std::nullopt;
}

// Relations between tables are not modelled; a FOREIGN KEY or CHECK clause is read and dropped.
void skip_constraint(token_cursor &c) {
  // Stops on the comma or parenthesis that belongs to the list of table elements and leaves it for
  // the caller. Groups inside the constraint are jumped whole, so in FOREIGN KEY (a, b) REFERENCES
  // t (c, d) the inner commas do not end it.
  while (!c.is_symbol(",") && !c.is_symbol(")") && !c.at_end()) {
    if (c.is_symbol("("))
      skip_group(c);
    else
      c.next();
  }
}

// One element of the parenthesised list: a key, a skipped constraint, or a column.
std::optional<sql_reply> parse_table_element(token_cursor &c, table_def &t) {
  // The constraint's name is optional. When the kind follows CONSTRAINT at once there is no name
  // to read; any other word is taken as the name and dropped.
  if (c.accept_keyword("CONSTRAINT") && !c.is_keyword("PRIMARY") && !c.is_keyword("UNIQUE") &&
      !c.is_keyword("FOREIGN") && !c.is_keyword("CHECK")) {
    c.name();
  }
  if (c.accept_keywords({"PRIMARY", "KEY"})) return parse_primary_key(c, t);
  // These words are only looked at, because parse_index needs to read them itself to learn the
  // kind of key.
  if (c.is_keyword("UNIQUE") || c.is_keyword("KEY") || c.is_keyword("INDEX") ||
      c.is_keyword("FULLTEXT") || c.is_keyword("SPATIAL"))
    return parse_index(c, t);
  if (c.accept_keyword("FOREIGN") || c.accept_keyword("CHECK")) {
    skip_constraint(c);
    return std::nullopt;
  }
  return parse_column(c, t);
}

// Every key names columns of the table, and those of the primary key are NOT NULL.
std::optional<sql_reply> check_keys(table_def &t) {
  // This runs after the whole list has been read, because a key may be written before the columns
  // that it names.
  for (const key_def &k : t.keys) {
    for (const key_part &p : k.parts) {
      if (t.column(p.column) == nullptr)
        return sql_reply::error(1072, "42000",
                                "Key column '" + p.column + "' doesn't exist in table");
    }
    if (k.kind == key_def::key_kind::primary) {
      // The index can be dereferenced without a test because the loop above has already returned
      // for any part that names no column.
      for (const key_part &p : k.parts) t.columns[*t.column_index(p.column)].not_null = true;
    }
  }
  return std::nullopt;
}

std::optional<sql_reply> table_engine(token_cursor &c, table_def &t) {
  std::optional<std::string> e = c.word_or_string();
  if (!e) return syntax_error(c.near());
  // The engine's name is kept as written and is not compared with a list of engines. ENGINE and
  // TYPE both lead here.
  t.engine = *e;
  return std::nullopt;
}

std::optional<sql_reply> table_comment(token_cursor &c, table_def &t) {
  std::optional<std::string> txt = c.string_literal();
  if (!txt) return syntax_error(c.near());
  t.comment = *txt;
  // The flag tells COMMENT='' from a table for which no comment was given.
  t.has_comment = true;
  return std::nullopt;
}

std::optional<sql_reply> table_auto_increment(token_cursor &c, table_def &t) {
  std::optional<std::uint64_t> n = c.integer();
  if (!n) return syntax_error(c.near());
  // This is the value that the next row receives: with AUTO_INCREMENT=100, complete_row stores 100
  // and moves the counter to 101.
  t.next_auto_increment = *n;
  return std::nullopt;
}

std::optional<sql_reply> table_tablespace(token_cursor &c, table_def &t) {
  std::optional<std::string> ts = c.name();
  if (!ts) return syntax_error(c.near());
  t.tablespace = *ts;
  // STORAGE is optional after the name, but once written it needs DISK or MEMORY; another word is
  // a syntax error.
  if (c.accept_keyword("STORAGE")) {
    if (c.accept_keyword("DISK"))
      t.storage = "DISK";
    else if (c.accept_keyword("MEMORY"))
      t.storage = "MEMORY";
    else
      return syntax_error(c.near());
  }
  return std::nullopt;
}

// Any other NAME [=] value is kept as written, upper-cased, for SHOW TABLE STATUS and the
// CREATE text.
std::optional<sql_reply> table_other_option(token_cursor &c, table_def &t) {
  std::string opt = to_upper(c.next().text);
  // The "=" is read here because parse_table_options consumes it only for the options in its
  // table.
  c.accept_symbol("=");
  const sql_token &v = c.peek();
  if (v.kind == token_kind::string) {
    // The token holds the decoded text, so the string is quoted again before it is kept as source.
    opt += "=" + quote_string(c.next().text);
  } else if (v.kind == token_kind::ident || v.kind == token_kind::number) {
    opt += "=" + c.next().text;
  } else if (c.is_symbol("(")) {
    // A group such as UNION=(t1,t2) is copied from the statement. The position is saved before
    // skip_group, and since text_between excludes its upper index, the copy ends with the closing
    // parenthesis.
    std::size_t from = c.position();
    skip_group(c);
    opt += "=" + std::string(c.text_between(from, c.position()));
  } else {
    return syntax_error(c.near());
  }
  t.other_options.push_back(std::move(opt));
  return std::nullopt;
}

// An option that needs a field of its own is listed here; any other bare word goes to
// table_other_option. The charset and collation entries use the same templates as the column
// clauses.
constexpr std::array<table_option, 8> table_options = {{
    {{"ENGINE", ""}, table_engine},
    {{"TYPE", ""}, table_engine},
    {{"CHARACTER", "SET"}, set_charset<table_def>},
    {{"CHARSET", ""}, set_charset<table_def>},
    {{"COLLATE", ""}, set_collation<table_def>},
    {{"COMMENT", ""}, table_comment},
    {{"AUTO_INCREMENT", ""}, table_auto_increment},
    {{"TABLESPACE", ""}, table_tablespace},
}};

// The options after the column list, to the end of the statement, commas between them allowed.
std::optional<sql_reply> parse_table_options(token_cursor &c, table_def &t) {
  while (!c.at_end()) {
    if (c.accept_symbol(",")) continue;
    // DEFAULT may stand before an option, as in DEFAULT CHARSET=utf8, and has no effect of its
    // own.
    c.accept_keyword("DEFAULT");
    const auto option =
        std::find_if(table_options.begin(), table_options.end(),
                     [&c](const table_option &o) { return accept_pair(c, o.words); });
    std::optional<sql_reply> err;
    if (option != table_options.end()) {
      c.accept_symbol("=");
      err = option->apply(c, t);
    } else if (c.peek().kind == token_kind::ident && !c.peek().quoted) {
      err = table_other_option(c, t);
    } else {
      return syntax_error(c.near());
    }
    if (err) return err;
  }
  return std::nullopt;
}

// The kinds of stored object CREATE makes, by the keyword that names them.
constexpr std::array<std::pair<std::string_view, stored_object::object_kind>, 5> stored_kinds = {{
    {"VIEW", stored_object::object_kind::view},
    {"TRIGGER", stored_object::object_kind::trigger},
    {"FUNCTION", stored_object::object_kind::function},
    {"PROCEDURE", stored_object::object_kind::procedure},
    {"EVENT", stored_object::object_kind::event},
}};

// The clauses before a stored object's kind: OR REPLACE, ALGORITHM, DEFINER, SQL SECURITY.
void parse_object_head(token_cursor &c, stored_object &obj) {
  // OR REPLACE is accepted without being recorded, since store_object replaces an existing entry
  // in any case unless IF NOT EXISTS was given.
  c.accept_keywords({"OR", "REPLACE"});
  // The clauses may come in any order. ALGORITHM is read and dropped here, DEFINER overrides the
  // session's account that run_create filled in, and SQL SECURITY without a word after it counts
  // as DEFINER.
  for (;;) {
    if (c.accept_keyword("ALGORITHM")) {
      c.accept_symbol("=");
      c.name();
    } else if (c.accept_keyword("DEFINER")) {
      c.accept_symbol("=");
      obj.definer = unquote_definer(c);
    } else if (c.accept_keywords({"SQL", "SECURITY"})) {
      obj.security = to_upper(c.name().value_or("DEFINER"));
    } else {
      return;
    }
  }
}

// A view's text after AS, up to `last`; a trailing WITH [CASCADED|LOCAL] CHECK OPTION is kept
// apart from the select text.
void read_view_body(token_cursor &c, std::size_t last, stored_object &obj) {
  std::size_t body_from = c.position(), body_to = last;
  // Tests the token at an absolute index, while is_keyword counts from the cursor. The bound on
  // the left keeps the unsigned subtraction from wrapping when the index lies before the body.
  auto kw = [&](std::size_t i, std::string_view w) {
    return i >= body_from && c.is_keyword(w, i - c.position());
  };
  // The clause is looked for from the end backwards. With WITH LOCAL CHECK OPTION in tokens 16 to
  // 19 and `last` at 20, index 17 is LOCAL, so the search steps back to 16 and the select text
  // ends before WITH. Without LOCAL or CASCADED the option counts as CASCADED.
  if (body_to >= body_from + 3 && kw(body_to - 1, "OPTION") && kw(body_to - 2, "CHECK")) {
    std::size_t with = body_to - 3;
    obj.check_option = "CASCADED";
    if (kw(with, "LOCAL") || kw(with, "CASCADED")) {
      if (kw(with, "LOCAL")) obj.check_option = "LOCAL";
      --with;
    }
    if (kw(with, "WITH")) body_to = with;
  }
  obj.select_text = c.source_text(body_from, body_to);
}

// Adds the object, or replaces the one of the same kind and name unless IF NOT EXISTS keeps it.
void store_object(database &d, stored_object obj, bool if_not_exists) {
  auto &objs = d.objects;
  // Kind and name together identify an object, so a function and a procedure may share a name.
  // Names compare without regard to case.
  auto it = std::find_if(objs.begin(), objs.end(), [&](const stored_object &o) {
    return o.kind == obj.kind && iequals(o.name, obj.name);
  });
  if (it == objs.end())
    objs.push_back(std::move(obj));
  else if (!if_not_exists)
    *it = std::move(obj);
}

}  // namespace

sql_reply sql_executor::run_create(token_cursor &c) {
  // Taken before the first word is consumed, so that the text kept for a view or routine begins
  // with CREATE.
  std::size_t stmt_start = c.position();
  c.next();
  if (c.is_keyword("LOGFILE") || c.is_keyword("TABLESPACE"))
    return run_space(c, space_verb::create);
  std::lock_guard lock(cat_.mu);
  if (c.accept_keyword("DATABASE") || c.accept_keyword("SCHEMA")) return create_database(c);
  // Views and stored programs: keep their text; later queries answer from it.
  stored_object obj;
  // The object remembers the mode and account of the session that creates it. These are set before
  // the head is parsed, so that a DEFINER clause can replace the default.
  obj.sql_mode = s_.sql_mode_text();
  obj.definer = s_.user + "@" + s_.host;
  // The head is read before the kind is known. If the statement turns out to create a table, `obj`
  // is simply left behind.
  parse_object_head(c, obj);
  for (const auto &[keyword, kind] : stored_kinds) {
    if (!c.accept_keyword(keyword)) continue;
    obj.kind = kind;
    return create_stored_object(c, stmt_start, std::move(obj));
  }
  c.accept_keyword("TEMPORARY");
  if (!c.accept_keyword("TABLE")) return syntax_error(c.near());
  return create_table(c);
}

sql_reply sql_executor::create_database(token_cursor &c) {
  bool if_not_exists = c.accept_keywords({"IF", "NOT", "EXISTS"});
  std::optional<std::string> name = c.name();
  if (!name) return syntax_error(c.near());
  database db;
  db.name = *name;
  // The options go into a local database that enters the catalog only at the end. They are read
  // before the existence test, so a bad option is an error even when IF NOT EXISTS would have kept
  // the present database.
  if (std::optional<sql_reply> err = apply_database_options(c, db)) return std::move(*err);
  if (cat_.find_db(*name) != nullptr) {
    if (if_not_exists) return sql_reply::ok_reply();
    return sql_reply::error(1007, "HY000",
                            "Can't create database '" + *name + "'; database exists");
  }
  cat_.databases.emplace(*name, std::move(db));
  // The reply counts one affected row for a new database; the IF NOT EXISTS case above reports
  // none.
  return sql_reply::ok_reply(1);
}

sql_reply sql_executor::create_stored_object(token_cursor &c, std::size_t stmt_start,
                                             stored_object obj) {
  bool if_not_exists = c.accept_keywords({"IF", "NOT", "EXISTS"});
  std::string dbname, name;
  sql_reply err;
  if (!table_ref(c, dbname, name, err)) return err;
  database *d = cat_.find_db(dbname);
  if (d == nullptr) return unknown_db(dbname);
  obj.name = name;
  // The character set and collations in force are stored with the object, with utf8 and
  // utf8_general_ci standing in when the variable has no value.
  obj.character_set_client = sys_var("character_set_client").value_or("utf8");
  obj.collation_connection = sys_var("collation_connection").value_or("utf8_general_ci");
  obj.db_collation = d->collation;
  // Finds the end of the statement proper: the end token is already excluded, and trailing ";"
  // tokens are taken off one by one. The result bounds the full text as well as the view or
  // trigger body read below.
  std::size_t last = c.end_index();
  while (last > stmt_start && c.is_symbol(";", last - 1 - c.position())) --last;
  // Taken from the tokens rather than the cursor's rest, so it holds the whole statement from
  // CREATE on, with the markers of versioned comments removed. For functions, procedures and
  // events this text is all that is kept of the body.
  obj.text = c.source_text(stmt_start, last);
  if (obj.kind == stored_object::object_kind::view) {
    // A view's column list is not kept as a field of its own; it survives in the object's full
    // text.
    if (c.is_symbol("(")) skip_group(c);
    if (!c.accept_keyword("AS")) return syntax_error(c.near());
    read_view_body(c, last, obj);
    // Tables and views share one set of names, so a view may not take a table's name. create_table
    // makes the opposite check.
    if (d->tables.count(name) != 0)
      return sql_reply::error(1050, "42S01", "Table '" + name + "' already exists");
  } else if (obj.kind == stored_object::object_kind::trigger) {
    // For CREATE TRIGGER x BEFORE INSERT ON t FOR EACH ROW ... the two words give timing BEFORE
    // and event INSERT. A word that is missing is stored empty, and the test for ON then decides
    // whether the statement stands.
    obj.timing = to_upper(c.name().value_or(""));
    obj.event = to_upper(c.name().value_or(""));
    if (!c.accept_keyword("ON")) return syntax_error(c.near());
    std::string tdb, tname;
    if (!table_ref(c, tdb, tname, err)) return err;
    // Only the table's own name is kept. The trigger is filed under the database of its own name,
    // not under one written before the table.
    obj.table = tname;
    if (!c.accept_keywords({"FOR", "EACH", "ROW"})) return syntax_error(c.near());
    // The action starts at the token after ROW and runs to the trimmed end of the statement.
    obj.statement = c.source_text(c.position(), last);
  }
  store_object(*d, std::move(obj), if_not_exists);
  return sql_reply::ok_reply();
}

sql_reply sql_executor::create_table(token_cursor &c) {
  bool if_not_exists = c.accept_keywords({"IF", "NOT", "EXISTS"});
  std::string dbname, tname;
  sql_reply err;
  if (!table_ref(c, dbname, tname, err)) return err;
  database *d = cat_.find_db(dbname);
  if (d == nullptr) return unknown_db(dbname);
  // The table is built in a local object and reaches the catalog only in the final emplace, so an
  // error anywhere in the definition leaves the catalog unchanged.
  table_def t;
  t.name = tname;
  if (!c.accept_symbol("(")) return syntax_error(c.near());
  // At least one element is required: with "()" the first round meets the closing parenthesis and
  // ends in a syntax error.
  do {
    if (std::optional<sql_reply> bad = parse_table_element(c, t)) return std::move(*bad);
  } while (c.accept_symbol(","));
  if (!c.accept_symbol(")")) return syntax_error(c.near());
  if (std::optional<sql_reply> bad = check_keys(t)) return std::move(*bad);
  if (std::optional<sql_reply> bad = parse_table_options(c, t)) return std::move(*bad);
  // The test comes after the whole statement has been parsed, so a malformed definition is an
  // error even with IF NOT EXISTS on an existing table. A view of the same name blocks the table
  // too.
  if (d->tables.count(tname) != 0 || d->find_object(stored_object::object_kind::view, tname)) {
    if (if_not_exists) return sql_reply::ok_reply();
    return sql_reply::error(1050, "42S01", "Table '" + tname + "' already exists");
  }
  d->tables.emplace(tname, std::move(t));
  return sql_reply::ok_reply();
}

namespace {

// The column list of INSERT, or every column in order without one.
std::optional<sql_reply> read_insert_targets(token_cursor &c, const table_def &t,
                                             std::vector<std::size_t> &targets) {
  if (!c.is_symbol("(")) {
    for (std::size_t i = 0; i < t.columns.size(); ++i) targets.push_back(i);
    return std::nullopt;
  }
  c.next();
  // "()" selects no columns. INSERT INTO t () VALUES () then has zero targets and zero values,
  // which match, and complete_row fills the whole row.
  if (c.accept_symbol(")")) return std::nullopt;
  do {
    std::optional<std::string> n = c.name();
    if (!n) return syntax_error(c.near());
    std::optional<std::size_t> i = t.column_index(*n);
    if (!i) return sql_reply::error(1054, "42S22", "Unknown column '" + *n + "' in 'field list'");
    // `targets` maps the place of a value to the index of its column: for columns a, b, c the list
    // (c, a) gives 2, 0.
    targets.push_back(*i);
  } while (c.accept_symbol(","));
  if (!c.accept_symbol(")")) return syntax_error(c.near());
  return std::nullopt;
}

// One parenthesised tuple of VALUES, each value evaluated with no row to read from.
std::optional<sql_reply> read_value_tuple(token_cursor &c, const eval_scope &ctx,
                                          std::vector<sql_value> &values) {
  if (!c.accept_symbol("(")) return syntax_error(c.near());
  if (c.accept_symbol(")")) return std::nullopt;
  const std::vector<std::optional<std::string_view>> no_row;
  do {
    expr_ptr e = parse_expr(c, ctx);
    if (!e) return syntax_error(c.near());
    std::string missing;
    // Binding against an empty scope makes a column name fail here with error 1054, since a value
    // has no row from which it could be read. It has to happen before eval().
    if (!bind_columns(*e, eval_scope{}, missing))
      return sql_reply::error(1054, "42S22", "Unknown column '" + missing + "' in 'field list'");
    values.push_back(eval(*e, no_row, ctx));
  } while (c.accept_symbol(","));
  if (!c.accept_symbol(")")) return syntax_error(c.near());
  return std::nullopt;
}

// Decides whether the implicit value is empty text or "0". Looking for a part of the name covers
// families such as tinytext, mediumblob and varbinary; the names are lower case because
// canonical_type made them so.
bool is_textual_type(const std::string &type) {
  return type.find("char") != std::string::npos || type.find("text") != std::string::npos ||
         type.find("blob") != std::string::npos || type.find("binary") != std::string::npos ||
         type == "enum" || type == "set";
}

// Fills what the statement did not give: the next AUTO_INCREMENT value (for NULL, 0 or ''),
// the default, or the implicit value of a NOT NULL column. The last AUTO_INCREMENT value is
// written to `last_id`.
void complete_row(table_def &t, const std::vector<bool> &given, std::vector<sql_value> &full,
                  std::uint64_t &last_id) {
  for (std::size_t i = 0; i < t.columns.size(); ++i) {
    const column_def &col = t.columns[i];
    // The counter is handled before the test on `given`, because an explicit NULL, 0 or empty
    // value also asks for the next number.
    if (col.auto_increment) {
      if (!full[i] || *full[i] == "0" || full[i]->empty()) {
        full[i] = std::to_string(t.next_auto_increment);
      }
      std::uint64_t v = 0;
      std::from_chars(full[i]->data(), full[i]->data() + full[i]->size(), v);
      // The counter never goes back. With the next value at 5, an explicit 10 moves it to 11,
      // while an explicit 3 leaves it at 5.
      t.next_auto_increment = std::max(t.next_auto_increment, v + 1);
      last_id = v;
      continue;
    }
    // A value from the statement stays as it is, an explicit NULL included; the defaults below are
    // for columns that the statement did not name.
    if (given[i]) continue;
    if (col.has_default && col.default_is_expression) {
      // The current time is not evaluated. A fixed zero date is stored, so the row does not depend
      // on the clock.
      full[i] = "0000-00-00 00:00:00";
    } else if (col.has_default) {
      // For DEFAULT NULL this assigns an empty value, and the column is NULL. A nullable column
      // without any default is also NULL, since `full` starts out that way.
      full[i] = col.default_value;
    } else if (col.not_null) {
      full[i] = is_textual_type(col.type) ? "" : "0";
    }
  }
}

// REPLACE: drops the rows whose first key holds the new row's values.
void remove_replaced(const table_def &t, const std::vector<sql_value> &full, row_store &rows) {
  // Only the first key is used, so the table must have one; run_insert checks this before the
  // call. A column's own PRIMARY KEY is always put at the front of the list.
  const key_def &k = t.keys.front();
  std::vector<std::size_t> kcols;
  for (const key_part &p : k.parts) kcols.push_back(*t.column_index(p.column));
  // One buffer serves all rows. Its views refer to the row being tested and mean nothing once the
  // lambda has returned for that row.
  std::vector<std::optional<std::string_view>> decoded(t.columns.size());
  std::erase_if(rows, [&](const std::string &r) {
    // A row that cannot be decoded is kept rather than removed.
    if (!decode_row(r, t.columns.size(), decoded)) return false;
    for (std::size_t kc : kcols) {
      // NULL matches nothing, not even another NULL, so a new row with a NULL in the key replaces
      // no row. Other values must agree byte for byte in every column of the key.
      if (!decoded[kc] || !full[kc] || *decoded[kc] != *full[kc]) return false;
    }
    return true;
  });
}

}  // namespace

sql_reply sql_executor::run_insert(token_cursor &c) {
  // The same handler serves both verbs, so the word is read here before it is lost.
  bool replace = iequals(c.next().text, "REPLACE");
  // The modifiers are accepted in any order and number and have no effect on what is stored.
  while (c.accept_keyword("LOW_PRIORITY") || c.accept_keyword("DELAYED") ||
         c.accept_keyword("HIGH_PRIORITY") || c.accept_keyword("IGNORE")) {
  }
  c.accept_keyword("INTO");
  std::string dbname, tname;
  sql_reply err;
  // The lock is held to the end of the function, because `t` and `rows` are references into the
  // shared catalog.
  std::lock_guard lock(cat_.mu);
  if (!table_ref(c, dbname, tname, err)) return err;
  database *d = cat_.find_db(dbname);
  if (d == nullptr) return unknown_table(dbname, tname);
  auto it = d->tables.find(tname);
  if (it == d->tables.end()) return unknown_table(dbname, tname);
  table_def &t = it->second;
  std::vector<std::size_t> targets;
  if (std::optional<sql_reply> bad = read_insert_targets(c, t, targets)) return std::move(*bad);
  if (!c.accept_keyword("VALUES") && !c.accept_keyword("VALUE")) return syntax_error(c.near());
  eval_scope ctx = eval_context();
  row_store &rows = t.writable_rows();
  std::uint64_t count = 0, last_id = 0;
  do {
    std::vector<sql_value> values;
    if (std::optional<sql_reply> bad = read_value_tuple(c, ctx, values)) return std::move(*bad);
    // The count must match for each tuple. The message numbers rows from 1, while `count` holds
    // the rows already stored, hence the addition.
    if (values.size() != targets.size())
      return sql_reply::error(
          1136, "21S01",
          "Column count doesn't match value count at row " + std::to_string(count + 1));
    // Values are put in table order here. For columns a, b, c, the statement (c, a) VALUES (7, 8)
    // gives 8, NULL, 7 with `given` true, false, true, and complete_row then fills b.
    std::vector<sql_value> full(t.columns.size());
    std::vector<bool> given(t.columns.size(), false);
    for (std::size_t i = 0; i < targets.size(); ++i) {
      full[targets[i]] = std::move(values[i]);
      given[targets[i]] = true;
    }
    // This has to come before the row is encoded and before REPLACE compares keys, as both need
    // the generated number and the defaults.
    complete_row(t, given, full, last_id);
    std::string payload = encode_row(full);
    if (replace && !t.keys.empty()) remove_replaced(t, full, rows);
    rows.push_back(std::move(payload));
    ++count;
  } while (c.accept_symbol(","));
  // The clause is read to the end of the statement and its assignments are not evaluated; the rows
  // have been stored by then.
  if (c.accept_keywords({"ON", "DUPLICATE", "KEY", "UPDATE"})) {
    while (!c.at_end()) c.next();
  }
  if (!c.at_end()) return syntax_error(c.near());
  sql_reply r = sql_reply::ok_reply(count);
  // Zero when the table has no AUTO_INCREMENT column. With several rows it is the number of the
  // last one, because complete_row overwrites it each time.
  r.insert_id = last_id;
  if (count > 1) r.info = "Records: " + std::to_string(count) + "  Duplicates: 0  Warnings: 0";
  return r;
}

namespace {

// SET NAMES cs [COLLATE c]: the client, connection and result character sets at once.
std::optional<sql_reply> set_names(token_cursor &c, session_state &s) {
  std::optional<std::string> cs = c.word_or_string();
  if (!cs) return syntax_error(c.near());
  // The name is checked before anything is assigned, so an unknown set leaves the session as it
  // was. DEFAULT is let through and becomes utf8 below.
  if (!iequals(*cs, "DEFAULT") && !default_collation(*cs)) return unknown_charset(cs);
  if (c.accept_keyword("COLLATE")) c.word_or_string();
  std::string name = iequals(*cs, "DEFAULT") ? "utf8" : to_lower(*cs);
  // character_set_client is more than a value to show: lex() passes it to the lexer, and a catalog
  // being loaded uses it to find the ends of strings. The result set is a field of its own,
  // written on the next line.
  s.vars["character_set_client"] = s.vars["character_set_connection"] = name;
  s.results_charset = name;
  return std::nullopt;
}

// SET CHARACTER SET cs: the client and result character sets.
std::optional<sql_reply> set_character_set(token_cursor &c, session_state &s) {
  std::optional<std::string> cs = c.word_or_string();
  if (!cs) return syntax_error(c.near());
  s.vars["character_set_client"] = to_lower(*cs);
  s.results_charset = to_lower(*cs);
  return std::nullopt;
}

// The value after "=": a bare word alone (ON and OFF read as 1 and 0), a quoted name for a
// server variable, or an expression evaluated with no row.
std::optional<sql_reply> read_set_value(token_cursor &c, const eval_scope &ctx, bool user_var,
                                        sql_value &value) {
  // A word counts as bare only when the assignment ends right after it, which the look-ahead tests
  // for. In "x = utf8" it is the value itself; in "x = a + 1" it belongs to an expression. NULL is
  // left to the expression parser, so that it yields a null and not the word.
  const sql_token &v = c.peek();
  bool bare_word =
      v.kind == token_kind::ident && !v.quoted &&
      (c.is_symbol(",", 1) || c.peek(1).kind == token_kind::end || c.is_symbol(";", 1)) &&
      !iequals(v.text, "NULL");
  // A quoted identifier is the form that "..." takes under ANSI_QUOTES, so for a server variable
  // it is read as text. For a user variable it goes on to the expression parser as a column name.
  if (bare_word || (v.kind == token_kind::ident && v.quoted && !user_var)) {
    value = c.next().text;
    if (iequals(*value, "ON")) value = "1";
    if (iequals(*value, "OFF")) value = "0";
    return std::nullopt;
  }
  expr_ptr e = parse_expr(c, ctx);
  if (!e) return syntax_error(c.near());
  std::string missing;
  if (!bind_columns(*e, eval_scope{}, missing))
    return sql_reply::error(1054, "42S22", "Unknown column '" + missing + "' in 'field list'");
  const std::vector<std::optional<std::string_view>> no_row;
  value = eval(*e, no_row, ctx);
  return std::nullopt;
}

// A session variable; those the session acts on are checked and applied, every one is kept
// for SELECT @@name and SHOW VARIABLES.
std::optional<sql_reply> assign_session_variable(session_state &s, const std::string &name,
                                                 const sql_value &value) {
  if (name == "sql_mode") {
    std::vector<std::string> modes;
    std::string bad;
    // The modes are parsed into a local list and moved in only on success, so a bad name leaves
    // the current mode in force. A NULL value is read as an empty list and clears the mode.
    if (!parse_modes(value.value_or(""), modes, bad))
      return sql_reply::error(1231, "42000",
                              "Variable 'sql_mode' can't be set to the value of '" + bad + "'");
    s.sql_mode = std::move(modes);
  } else if (name == "sql_quote_show_create") {
    s.quote_show_create = truthy(value);
  } else if (name == "autocommit") {
    s.autocommit = truthy(value);
  } else if (name == "character_set_results") {
    // NULL and "binary" are allowed besides the known sets. NULL is stored as an empty name, other
    // values in lower case.
    if (value && !iequals(*value, "binary") && !default_collation(*value))
      return unknown_charset(value);
    s.results_charset = value ? to_lower(*value) : "";
  }
  // Reached only when the checks above have passed. The text is kept as it was given: after
  // sql_mode='ANSI' the variable holds ANSI, while the session's mode list holds all five modes.
  s.vars[name] = value.value_or("NULL");
  return std::nullopt;
}

// One assignment of a SET list. GLOBAL, SESSION and LOCAL all set this session's value.
std::optional<sql_reply> set_one(token_cursor &c, const eval_scope &ctx, session_state &s) {
  if (c.accept_keyword("NAMES")) return set_names(c, s);
  if (c.accept_keywords({"CHARACTER", "SET"}) || c.accept_keyword("CHARSET"))
    return set_character_set(c, s);
  (void)(c.accept_keyword("GLOBAL") || c.accept_keyword("SESSION") || c.accept_keyword("LOCAL"));
  // The rest, such as ISOLATION LEVEL READ COMMITTED, is skipped up to the next comma or the end
  // and changes nothing.
  if (c.accept_keyword("TRANSACTION")) {
    while (!c.at_end() && !c.is_symbol(",")) c.next();
    return std::nullopt;
  }
  if (c.accept_keyword("PASSWORD")) {
    // The rest of the statement is the password: nothing follows it.
    while (!c.at_end()) c.next();
    return std::nullopt;
  }
  const sql_token &target = c.peek();
  const bool user_var = target.kind == token_kind::user_var;
  if (!user_var && target.kind != token_kind::sys_var && target.kind != token_kind::ident)
    return syntax_error(c.near());
  std::string name = to_lower(c.next().text);
  // A scope written as part of the variable's name is cut off: "session.sql_mode" is assigned as
  // "sql_mode". The name is lower case by now, so the prefixes need only one spelling.
  for (std::string_view prefix : {"session.", "global.", "local."}) {
    if (name.starts_with(prefix)) name.erase(0, prefix.size());
  }
  if (!c.accept_symbol("=") && !c.accept_symbol(":=")) return syntax_error(c.near());
  sql_value value;
  if (std::optional<sql_reply> bad = read_set_value(c, ctx, user_var, value)) return bad;
  if (user_var) {
    // User variables keep the value itself, null included, whereas the session's own variables are
    // kept as text with NULL spelled out.
    s.user_vars[name] = value;
    return std::nullopt;
  }
  return assign_session_variable(s, name, value);
}

}  // namespace

sql_reply sql_executor::run_set(token_cursor &c) {
  c.next();
  c.accept_keyword("OPTION");
  eval_scope ctx = eval_context();
  do {
    // The assignments run from left to right, each taking effect before the next is read. They
    // share the evaluation context made above.
    if (std::optional<sql_reply> bad = set_one(c, ctx, s_)) return std::move(*bad);
  } while (c.accept_symbol(","));
  if (!c.at_end()) return syntax_error(c.near());
  return sql_reply::ok_reply();
}

// ---- catalog files ----

// Splits text into statements and hands each to `each` (false stops the split). A catalog is split
// while it runs, because a SET NAMES in it decides how the strings after it are read.
static bool split_each(std::string_view text, const std::function<std::string()> &charset,
                       const std::function<bool(const sql_statement &)> &each) {
  bool stopped = false;
  // Lets the code below hand over statements as if it filled a list. Once `f` has returned false
  // nothing more is passed on, even if the scan runs a little further before it ends.
  struct each_sink {
    const std::function<bool(const sql_statement &)> &f;
    bool &stopped;
    void push_back(const sql_statement &s) {
      if (!stopped && !f(s)) stopped = true;
    }
  } out{each, stopped};
  std::string delimiter = ";";
  std::string current;
  // `line` follows the scan, while `start_line` is the line of the statement's first character
  // that is not blank; errors quote the latter.
  std::size_t line = 1, start_line = 1;
  std::size_t i = 0;
  bool at_line_start = true;
  // Ends the pending statement. A blank one, such as the gap between two delimiters, is dropped
  // without reaching the callback.
  auto flush = [&]() {
    std::size_t b = current.find_first_not_of(" \t\r\n");
    if (b != std::string::npos) out.push_back({current, start_line});
    current.clear();
  };
  while (i < text.size()) {
    if (at_line_start) {
      std::size_t p = i;
      while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
      // DELIMITER is a command of the file, not SQL, so it is taken only at the start of a line
      // with no statement pending. The 10 stands for the nine letters and the blank that must
      // follow them.
      if (current.find_first_not_of(" \t\r\n") == std::string::npos && text.size() - p >= 10 &&
          iequals(text.substr(p, 9), "DELIMITER") && (text[p + 9] == ' ' || text[p + 9] == '\t')) {
        std::size_t eol = text.find('\n', p);
        std::string_view d = text.substr(
            p + 10, eol == std::string_view::npos ? std::string_view::npos : eol - p - 10);
        while (!d.empty() && std::isspace(static_cast<unsigned char>(d.back()))) d.remove_suffix(1);
        while (!d.empty() && std::isspace(static_cast<unsigned char>(d.front())))
          d.remove_prefix(1);
        // An empty argument keeps the delimiter in force; an empty one would match at every
        // position.
        if (!d.empty()) delimiter = std::string(d);
        current.clear();
        i = eol == std::string_view::npos ? text.size() : eol + 1;
        ++line;
        continue;
      }
    }
    at_line_start = false;
    bool blank_so_far = current.find_first_not_of(" \t\r\n") == std::string::npos;
    char ch = text[i];
    // Moves along with the scan until the statement has begun. Leading comments are not added to
    // `current`, so the text after them sets the line again.
    if (blank_so_far && !std::isspace(static_cast<unsigned char>(ch))) start_line = line;
    if (ch == '\n') {
      ++line;
      at_line_start = true;
      current.push_back(ch);
      ++i;
      continue;
    }
    if (ch == '\'' || ch == '"' || ch == '`') {
      std::size_t j = i + 1;
      // Asked for at every quote, since a SET NAMES that has just run may have changed the answer.
      const std::string cs = charset();
      while (j < text.size() && text[j] != ch) {
        // A multi-byte character is stepped over whole, because its second byte can look like a
        // backslash or a quote. With n = 2 this adds 1 and the common increment adds the other.
        // Otherwise a backslash hides the next byte, except inside backticks.
        if (std::size_t n = mb_length(cs, text, j))
          j += n - 1;
        else if (text[j] == '\\' && ch != '`')
          ++j;
        else if (text[j] == '\n')
          ++line;
        ++j;
      }
      // The closing quote is included, and the bound covers a string that is never closed. A
      // doubled quote needs no case of its own: 'it''s' is read as two adjacent literals and
      // copied unchanged.
      j = std::min(j + 1, text.size());
      current.append(text.substr(i, j - i));
      i = j;
      continue;
    }
    // Two dashes open a comment only before white space or at the end of the text, so 5--3 stays
    // an expression.
    if ((ch == '-' && text.substr(i, 2) == "--" &&
         (i + 2 >= text.size() || std::isspace(static_cast<unsigned char>(text[i + 2])))) ||
        ch == '#') {
      std::size_t eol = text.find('\n', i);
      if (eol == std::string_view::npos) eol = text.size();
      // A comment before the statement is dropped, one inside it is kept. The newline is left in
      // the text, so the branch above counts the line and marks the start of the next one.
      if (!blank_so_far) current.append(text.substr(i, eol - i));
      i = eol;
      continue;
    }
    if (ch == '/' && text.substr(i, 2) == "/*") {
      std::size_t close = text.find("*/", i + 2);
      std::size_t end = close == std::string_view::npos ? text.size() : close + 2;
      std::string_view body = text.substr(i, end - i);
      line += static_cast<std::size_t>(std::count(body.begin(), body.end(), '\n'));
      // A versioned comment is kept even at the start, because its body may be executed; dropping
      // it would lose statements. The comment is copied whole, so a delimiter inside it does not
      // cut.
      if (!blank_so_far || body.substr(0, 3) == "/*!") current.append(body);
      i = end;
      continue;
    }
    // Tested after quotes and comments, so a delimiter within them is plain text. It may be longer
    // than one character; near the end substr returns a shorter piece, which does not match. The
    // delimiter is not part of the statement.
    if (text.substr(i, delimiter.size()) == delimiter) {
      flush();
      i += delimiter.size();
      continue;
    }
    current.push_back(ch);
    ++i;
    // The branches above that continue skip this test, so a stop takes effect at the next ordinary
    // character. Until then the sink holds back further statements.
    if (stopped) return false;
  }
  // The last statement does not need a delimiter after it.
  flush();
  return !stopped;
}

// Splits without running anything, so the callback collects every statement and never stops. The
// character set stays the same throughout, and a SET NAMES in the text does not change how later
// strings are read.
std::vector<sql_statement> split_statements(std::string_view text) {
  std::vector<sql_statement> all;
  split_each(
      text, [] { return std::string(); },
      [&](const sql_statement &s) {
        all.push_back(s);
        return true;
      });
  return all;
}

bool load_catalog_file(const std::string &path, server_catalog &catalog, std::string &error) {
  // Opened in binary mode so that the bytes of string literals arrive unchanged, with no
  // translation of line ends.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return load_catalog_text(text, path, catalog, error);
}

bool load_catalog_text(std::string_view text, const std::string &origin, server_catalog &catalog,
                       std::string &error) {
  server_config cfg;
  // The session lives for this one load. What the file sets with USE or SET carries from statement
  // to statement and ends with it, while changes to the catalog remain.
  session_state session;
  sql_executor ex(catalog, cfg, session);
  // Reads the variable at the time of the call, so split_each sees the effect of each SET NAMES
  // that the executor has already run.
  auto client_charset = [&] {
    auto it = session.vars.find("character_set_client");
    return it == session.vars.end() ? std::string() : it->second;
  };
  return split_each(text, client_charset, [&](const sql_statement &st) {
    // Each statement runs before the next is cut from the text. The first error ends the load with
    // a message such as "base.sql:12: error 1049: Unknown database 'x'", and what earlier
    // statements did stays in the catalog.
    sql_reply r = ex.execute(st.text);
    if (r.kind == sql_reply::reply_kind::error) {
      error = origin + ":" + std::to_string(st.line) + ": error " + std::to_string(r.code) + ": " +
              r.message;
      return false;
    }
    return true;
  });
}

}  // namespace kots
