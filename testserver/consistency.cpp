// The statements a consistent dump sends, and what they do to the server-wide state of
// consistency.h: FLUSH [LOCAL|NO_WRITE_TO_BINLOG] TABLES [WITH READ LOCK] and FLUSH LOGS,
// UNLOCK TABLES, START TRANSACTION [WITH CONSISTENT SNAPSHOT] / BEGIN / COMMIT / ROLLBACK,
// PURGE {BINARY|MASTER} LOGS, SHOW MASTER STATUS and SHOW BINARY LOGS. Writers of other
// connections wait while a global read lock is held, up to the server's lock-wait time-out.
//
// Not modelled: implicit commits (DDL, LOCK TABLES), row locks, and the binary log's contents;
// the position only names where a new file starts.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "testserver/sql_exec.h"

namespace kots {

namespace {

constexpr std::uint64_t new_file_position = 106;  // just past a fresh file's header

// Statements that change the catalog, held off by another connection's global read lock.
constexpr std::string_view writers[] = {"INSERT", "REPLACE", "CREATE", "DROP",
                                        "ALTER",  "UPDATE",  "DELETE", "TRUNCATE"};
// Statements that read the catalog and so see a transaction's snapshot.
constexpr std::string_view readers[] = {"SELECT", "SHOW", "DESCRIBE", "DESC", "EXPLAIN"};

template <std::size_t N>
bool first_word_in(const token_cursor &c, const std::string_view (&words)[N]) {
  for (std::string_view w : words)
    if (c.is_keyword(w)) return true;
  return false;
}

std::string next_file_name(const std::string &current) {
  // "binlog.000003" -> "binlog.000004"; the number keeps its width.
  const std::size_t dot = current.rfind('.');
  const std::string stem = current.substr(0, dot + 1);
  const std::string digits = current.substr(dot + 1);
  const unsigned long number = std::stoul(digits) + 1;
  char text[32];
  std::snprintf(text, sizeof text, "%0*lu", static_cast<int>(digits.size()), number);
  return stem + text;
}

std::shared_ptr<server_catalog> snapshot_of(server_catalog &live) {
  auto snapshot = std::make_shared<server_catalog>();
  std::lock_guard lock(live.mu);
  // Row sets are shared and copied on the next write, so this copies definitions only.
  static_cast<catalog_contents &>(*snapshot) = live;
  return snapshot;
}

// Waits until no other connection holds the global read lock; an error reply otherwise.
std::optional<sql_reply> wait_for_read_lock(server_consistency &state, std::uint32_t connection) {
  std::unique_lock lock(state.mu);
  if (state.read_lock_holders.count(connection) != 0)
    return sql_reply::error(1223, "HY000",
                            "Can't execute the query because you have a conflicting read lock");
  const auto others_hold = [&] {
    return !state.read_lock_holders.empty() &&
           !(state.read_lock_holders.size() == 1 && state.read_lock_holders.count(connection));
  };
  const auto limit = std::chrono::duration<double>(state.lock_wait_seconds);
  if (!state.released.wait_for(lock, limit, [&] { return !others_hold(); }))
    return sql_reply::error(1205, "HY000",
                            "Lock wait timeout exceeded; try restarting transaction");
  return std::nullopt;
}

}  // namespace

void name_binary_logs(server_consistency &state, const std::string &base) {
  std::lock_guard lock(state.mu);
  state.binlog_files = {base + ".000001", base + ".000002", base + ".000003"};
}

void rotate_binary_log(server_consistency &state) {
  std::lock_guard lock(state.mu);
  state.binlog_files.push_back(next_file_name(state.binlog_files.back()));
  state.binlog_position = new_file_position;
}

void release_connection_locks(server_consistency &state, std::uint32_t connection) {
  std::lock_guard lock(state.mu);
  if (state.read_lock_holders.erase(connection) != 0) state.released.notify_all();
}

std::optional<sql_reply> sql_executor::before_dispatch(token_cursor &c) {
  if (first_word_in(c, writers)) return wait_for_read_lock(*cat_.consistency, cfg_.connection_id);
  if (s_.in_transaction && first_word_in(c, readers)) {
    if (!s_.snapshot) s_.snapshot = snapshot_of(cat_);
    return sql_executor(*s_.snapshot, cfg_, s_).dispatch(c);
  }
  return std::nullopt;
}

sql_reply sql_executor::run_flush(token_cursor &c) {
  c.next();
  (void)(c.accept_keyword("LOCAL") || c.accept_keyword("NO_WRITE_TO_BINLOG"));
  server_consistency &state = *cat_.consistency;
  if (c.accept_keyword("TABLES") || c.accept_keyword("TABLE")) {
    if (c.accept_keywords({"WITH", "READ", "LOCK"})) {
      std::lock_guard lock(state.mu);
      state.read_lock_holders.insert(cfg_.connection_id);
    }
    // A table list or other trailing words flush those tables: nothing to do here.
    return sql_reply::ok_reply();
  }
  if (c.accept_keyword("LOGS")) {
    if (cat_.binlog_on) rotate_binary_log(state);
    return sql_reply::ok_reply();
  }
  // PRIVILEGES, STATUS, HOSTS and the like change nothing this server keeps.
  return sql_reply::ok_reply();
}

sql_reply sql_executor::run_unlock(token_cursor &c) {
  c.next();
  if (!c.accept_keyword("TABLES") && !c.accept_keyword("TABLE")) return syntax_error(c.near());
  if (!c.at_end()) return syntax_error(c.near());
  // Ends LOCK TABLES and the global read lock; an open transaction and its snapshot stay.
  release_connection_locks(*cat_.consistency, cfg_.connection_id);
  return sql_reply::ok_reply();
}

sql_reply sql_executor::run_transaction(token_cursor &c) {
  const std::string verb = to_upper(c.next().text);
  // Any of them ends the transaction that is open (START and BEGIN commit it first).
  s_.in_transaction = false;
  s_.snapshot.reset();
  if (verb == "COMMIT" || verb == "ROLLBACK") {
    c.accept_keyword("WORK");
    return c.at_end() ? sql_reply::ok_reply() : syntax_error(c.near());
  }
  if (verb == "START" && !c.accept_keyword("TRANSACTION")) return syntax_error(c.near());
  if (verb == "BEGIN") c.accept_keyword("WORK");
  const bool snapshot_now = c.accept_keywords({"WITH", "CONSISTENT", "SNAPSHOT"});
  if (!c.at_end()) return syntax_error(c.near());
  s_.in_transaction = true;
  if (snapshot_now) s_.snapshot = snapshot_of(cat_);
  return sql_reply::ok_reply();
}

sql_reply sql_executor::run_purge(token_cursor &c) {
  c.next();
  if (!c.accept_keywords({"BINARY", "LOGS"}) && !c.accept_keywords({"MASTER", "LOGS"}))
    return syntax_error(c.near());
  const bool to = c.accept_keyword("TO");
  if (!to && !c.accept_keyword("BEFORE")) return syntax_error(c.near());
  std::optional<std::string> target = c.string_literal();
  if (!target || !c.at_end()) return syntax_error(c.near());
  if (!cat_.binlog_on) return sql_reply::error(1381, "HY000", "You are not using binary logging");
  if (!to) return sql_reply::ok_reply();  // by date: every file here is newer than any date asked
  server_consistency &state = *cat_.consistency;
  std::lock_guard lock(state.mu);
  std::vector<std::string> &files = state.binlog_files;
  const auto at = std::find(files.begin(), files.end(), *target);
  if (at == files.end())
    return sql_reply::error(1373, "HY000", "Target log not found in binlog index");
  files.erase(files.begin(), at);
  return sql_reply::ok_reply();
}

sql_reply sql_executor::show_master_status(std::uint16_t charset) {
  text_result r({"File", "Position", "Binlog_Do_DB", "Binlog_Ignore_DB"}, charset);
  if (cat_.binlog_on) {
    server_consistency &state = *cat_.consistency;
    std::lock_guard lock(state.mu);
    r.add({state.binlog_files.back(), std::to_string(state.binlog_position), "", ""});
  }
  return r.take();
}

sql_reply sql_executor::show_binary_logs(std::uint16_t charset) {
  if (!cat_.binlog_on) return sql_reply::error(1381, "HY000", "You are not using binary logging");
  text_result r({"Log_name", "File_size"}, charset);
  server_consistency &state = *cat_.consistency;
  std::lock_guard lock(state.mu);
  for (const std::string &file : state.binlog_files)
    r.add({file, file == state.binlog_files.back() ? std::to_string(state.binlog_position)
                                                   : std::to_string(new_file_position)});
  return r.take();
}

}  // namespace kots
