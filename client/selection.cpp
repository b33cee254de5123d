// Database and table selection (see selection.h). Tables named on the command line are looked up
// with SHOW TABLES LIKE and dumped even when the ignore set holds them; when a whole database is
// walked, the ignore set decides, and its keys compare without regard to letter case.
#include "client/selection.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "client/comments.h"
#include "client/data.h"
#include "client/errors.h"
#include "client/options.h"
#include "client/output.h"
#include "client/quoting.h"
#include "client/results.h"
#include "client/routines.h"
#include "client/run_state.h"
#include "client/structure.h"
#include "client/tablespaces.h"
#include "client/triggers.h"
#include "client/views.h"
#include "client/xml.h"
#include "kosys/arena.h"
#include "kosys/errors.h"
#include "kosys/hash.h"

namespace {

constexpr unsigned long version_50002 = 50002;
constexpr unsigned long version_50008 = 50008;
constexpr unsigned long version_50105 = 50105;
constexpr unsigned refresh_log = 2;

bool skip_database(const dump_session &session, const char *name) {
  return session.server_version() > version_50002 && latin1_equal(name, "information_schema");
}

// The LOCK TABLES statement of --lock-tables: every table named READ LOCAL, in the order given.
class read_lock_list {
 public:
  explicit read_lock_list(const name_quoting &quoting) : quoting_(quoting) {}
  void add(const char *table) {
    statement_ += quoted(table, true, quoting_);
    statement_ += " READ /*!32311 LOCAL */,";
    empty_ = false;
  }
  bool empty() const { return empty_; }
  // Sends the statement; false when the server refused it.
  [[nodiscard]] bool send(korvo_handle *connection) {
    statement_.pop_back();  // the last comma, or the space after the keywords of an empty list
    return korvo_real_query(connection, statement_.data(),
                            static_cast<unsigned long>(statement_.size())) == 0;
  }

 private:
  name_quoting quoting_;
  std::string statement_ = "LOCK TABLES ";
  bool empty_ = true;
};

void dump_triggers_after(const dump_session &session, const dump_settings &settings, char *table,
                         char *database) {
  if (settings.triggers && session.server_version() > version_50008 &&
      dump_triggers_for_table(session, settings, table, database) != 0)
    maybe_exit(exit_server_error);
}

void dump_stored_programs(const dump_session &session, const dump_settings &settings,
                          char *database) {
  if (settings.events && session.server_version() > version_50105)
    dump_events_for_db(session, settings, database);
  if (settings.routines && session.server_version() > version_50008)
    dump_routines_for_db(session, settings, database);
}

// One table: its structure, then its rows as the structure writer planned them, then its
// triggers. Returns whether a view's placeholder was written.
bool dump_table_and_triggers(const dump_session &session, const dump_settings &settings,
                             char *table, char *database) {
  const table_plan plan = get_table_structure(session, settings, table, database);
  dump_table(session, settings, table, database, plan);
  dump_triggers_after(session, settings, table, database);
  return plan.view_placeholder;
}

}  // namespace

void flush_logs_if_asked(const dump_session &session, const dump_settings &settings) {
  if (settings.flush_logs_each_database && korvo_refresh(session.connection, refresh_log) != 0)
    DB_error(session.connection, "when doing refresh");
}

char *table_listing::next(const dump_session &session, bool rewind_at_end) {
  if (result_ == nullptr) {
    failed_ = false;
    result_.reset(korvo_list_tables(session.connection, nullptr));
    if (result_ == nullptr) {
      note_missing_result_set(session.connection);
      failed_ = true;
      maybe_die(exit_server_error, "Couldn't execute 'show tables': %s (%u)",
                korvo_error(session.connection), korvo_errno(session.connection));
      return nullptr;
    }
    if (korvo_num_fields(result_.get()) < 1) {
      failed_ = true;
      result_.reset();
      report_unusable_reply("show tables", "the reply has no columns");
      return nullptr;
    }
  }
  while (korvo_row row = korvo_fetch_row(result_.get())) {
    if (row[0] != nullptr) return row[0];
    report_unusable_reply("show tables", "a table without a name was listed");
  }
  if (rewind_at_end)
    korvo_data_seek(result_.get(), 0);
  else
    result_.reset();
  return nullptr;
}

bool include_table(const dump_settings &settings, const char *key, std::size_t length) {
  return ko_hash_search(&settings.ignore_table, reinterpret_cast<const unsigned char *>(key),
                        length) == nullptr;
}

void lock_listed_tables(const dump_session &session, const dump_settings &settings,
                        const char *database, table_listing &listing) {
  const std::string key_prefix = std::string(database) + ".";
  read_lock_list lock(session.quoting(settings));
  while (char *table = listing.next(session, true)) {
    const std::string key = key_prefix + table;
    if (include_table(settings, key.data(), key.size())) lock.add(table);
  }
  if (!lock.empty() && !lock.send(session.connection))
    DB_error(session.connection, "when using LOCK TABLES");
}

int init_dumping_tables(const dump_session &session, const dump_settings &settings,
                        char *quoted_database) {
  if (settings.no_create_db) return 0;  // --no-create-db
  const std::string query = std::string("SHOW CREATE DATABASE IF NOT EXISTS ") + quoted_database;
  checked_result result;
  if (korvo_query(session.connection, query.c_str()) == 0 &&
      (*result.out() = store_result_set(session.connection)) != nullptr) {
    // Database, Create Database.
    if (!result.expect_columns(2, query)) return 1;
    if (settings.add_drop_database)
      print_checked(md_result_file, "\n/*!40000 DROP DATABASE IF EXISTS %s*/;\n", quoted_database);
    if (result.next() && !result.is_null(1) && !result.text(1).empty()) {
      write_checked(md_result_file, "\n");
      write_checked(md_result_file, result.text(1));
      write_checked(md_result_file, ";\n");
      return 0;
    }
    // Without its CREATE line the dump's USE fails on an empty server. Under --force the plain
    // form stands in for it.
    report_unusable_reply(query, "no CREATE statement was sent for the database");
    print_checked(md_result_file, "\nCREATE DATABASE /*!32312 IF NOT EXISTS*/ %s;\n",
                  quoted_database);
  } else {
    if (settings.add_drop_database)
      print_checked(md_result_file, "\n/*!40000 DROP DATABASE IF EXISTS %s*/;\n", quoted_database);
    print_checked(md_result_file, "\nCREATE DATABASE /*!32312 IF NOT EXISTS*/ %s;\n",
                  quoted_database);
  }
  return 0;
}

int init_dumping_views(const dump_session &, const dump_settings &, char *) {
  return 0;
}

int init_dumping(const dump_session &session, const dump_settings &settings, char *database,
                 int (*preamble)(const dump_session &session, const dump_settings &settings,
                                 char *quoted_database)) {
  if (korvo_select_db(session.connection, database) != 0) {
    DB_error(session.connection, "when selecting the database");
    return 1;
  }
  if (settings.tab == nullptr && !settings.xml && (settings.databases || settings.all_databases)) {
    std::string name = quoted(database, settings.quote_names, session.quoting(settings));
    print_comment(settings, md_result_file, false, "\n--\n-- Current Database: %s\n--\n",
                  name.c_str());
    preamble(session, settings, name.data());
    print_checked(md_result_file, "\nUSE %s;\n", name.c_str());
  }
  return 0;
}

namespace {

// What one walk over the listed tables of a database does besides its common steps.
struct listing_walk {
  int (*preamble)(const dump_session &session, const dump_settings &settings,
                  char *quoted_database);
  // The table pass ends the database at a listing that cannot be read; the view pass goes on
  // and asks for the listing once more.
  bool stop_on_failed_listing;
  std::function<void()> before_lock;     // may be empty
  std::function<void(char *table)> act;  // each listed table the ignore set does not hold
  std::function<void()> after_tables;    // may be empty
};

// The walk over a database's tables, the same for the table pass and the view pass: select it
// (with the preamble), open its XML element, lock the listing, flush the logs, read the listing,
// act on each table, close the element, unlock. 1 when the database could not be selected or,
// with stop_on_failed_listing, listed.
int walk_listed_tables(const dump_session &session, const dump_settings &settings, char *database,
                       const listing_walk &walk) {
  if (init_dumping(session, settings, database, walk.preamble) != 0) return 1;
  table_listing listing;  // a new database: a new listing
  if (settings.xml) print_xml_tag(md_result_file, "", "\n", "database", "name=", database, nullptr);
  if (walk.before_lock) walk.before_lock();
  if (settings.lock_tables) {
    lock_listed_tables(session, settings, database, listing);
    if (walk.stop_on_failed_listing && listing.failed()) return 1;
  }
  flush_logs_if_asked(session, settings);
  // The listing holds the names; copy them so writers may send queries in between.
  std::vector<std::string> tables;
  while (char *table = listing.next(session, false)) tables.emplace_back(table);
  if (walk.stop_on_failed_listing && listing.failed()) return 1;
  const std::string key_prefix = std::string(database) + ".";
  for (std::string &table : tables) {
    const std::string key = key_prefix + table;
    if (include_table(settings, key.data(), key.size())) walk.act(table.data());
  }
  if (walk.after_tables) walk.after_tables();
  if (settings.xml) write_checked(md_result_file, "</database>\n");
  if (settings.lock_tables)
    korvo_query_with_error_report(session.connection, nullptr, "UNLOCK TABLES");
  return 0;
}

}  // namespace

int dump_all_tables_in_db(const dump_session &session, const dump_settings &settings,
                          char *database, bool &seen_views) {
  const bool is_korvo_db = latin1_equal(database, "korvo");
  listing_walk walk{init_dumping_tables, true, {}, {}, {}};
  if (std::strcmp(database, "korvo") == 0) {
    walk.before_lock = [&] {
      for (const char *log_table : {"general_log", "slow_log"}) {
        const table_plan plan = get_table_structure(session, settings, log_table, database);
        if (plan.view_placeholder) seen_views = true;
        if (plan.columns == 0)
          verbose_msg(
              settings,
              "-- Warning: get_table_structure() failed with some internal error for '%s' table\n",
              log_table);
      }
    };
  }
  walk.act = [&](char *table) {
    if (dump_table_and_triggers(session, settings, table, database)) seen_views = true;
  };
  walk.after_tables = [&] { dump_stored_programs(session, settings, database); };
  if (walk_listed_tables(session, settings, database, walk) != 0) return 1;
  if (settings.flush_privileges && is_korvo_db) {
    write_checked(md_result_file, "\n--\n-- Flush Grant Tables \n--\n");
    write_checked(md_result_file, "\n/*! FLUSH PRIVILEGES */;\n");
  }
  return 0;
}

int dump_all_views_in_db(const dump_session &session, const dump_settings &settings,
                         char *database) {
  listing_walk walk{init_dumping_views, false, {}, {}, {}};
  walk.act = [&](char *table) { get_view_structure(session, settings, table, database); };
  return walk_listed_tables(session, settings, database, walk);
}

int dump_selected_tables(const dump_session &session, const dump_settings &settings, char *database,
                         char **table_names, int count) {
  if (init_dumping(session, settings, database, init_dumping_tables) != 0) return 1;
  alloc_root_arena arena;
  init_alloc_root(&arena, 8192, 0);
  auto **found = static_cast<char **>(alloc_root(&arena, sizeof(char *) * (count > 0 ? count : 1)));
  if (found == nullptr) die(exit_out_of_memory, "alloc_root failure.");
  int found_count = 0;
  read_lock_list lock(session.quoting(settings));
  for (int i = 0; i < count; ++i) {
    const std::string query =
        "SHOW TABLES LIKE " + like_quoted(table_names[i], session.character_set());
    checked_result result;
    if (korvo_query_with_error_report(session.connection, result.out(), query.c_str()) == 0 &&
        result.expect_columns(1, query) && result.next()) {
      if (result.is_null(0)) {
        report_unusable_reply(query, "a table without a name was listed");
        continue;
      }
      char *name = strmake_root(&arena, result.value(0), result.text(0).size());
      if (name == nullptr) die(exit_out_of_memory, "alloc_root failure.");
      found[found_count++] = name;
      if (settings.lock_tables) lock.add(name);
    } else {
      maybe_die(exit_table_not_found, "Couldn't find table: \"%s\"", table_names[i]);
    }
  }
  if (settings.lock_tables && (session.server_version() <= version_50002 ||
                               !latin1_equal(database, "information_schema"))) {
    // Sent even when no table was found (a run that goes on under --force): the server's refusal
    // is then the failure of this database.
    if (!lock.send(session.connection)) DB_error(session.connection, "when doing LOCK TABLES");
  }
  flush_logs_if_asked(session, settings);
  if (settings.xml) print_xml_tag(md_result_file, "", "\n", "database", "name=", database, nullptr);
  bool seen_views = false;
  for (int i = 0; i < found_count; ++i)
    if (dump_table_and_triggers(session, settings, found[i], database)) seen_views = true;
  if (seen_views)
    for (int i = 0; i < found_count; ++i) get_view_structure(session, settings, found[i], database);
  dump_stored_programs(session, settings, database);
  free_root(&arena, 0);
  if (settings.xml) write_checked(md_result_file, "</database>\n");
  if (settings.lock_tables)
    korvo_query_with_error_report(session.connection, nullptr, "UNLOCK TABLES");
  return 0;
}

int dump_named_databases(const dump_session &session, const dump_settings &settings, char **names,
                         int count) {
  bool failed = false;
  bool seen_views = false;
  for (int i = 0; i < count; ++i)
    if (dump_all_tables_in_db(session, settings, names[i], seen_views) != 0) failed = true;
  if (!failed && seen_views)
    for (int i = 0; i < count; ++i) dump_all_views_in_db(session, settings, names[i]);
  return failed ? 1 : 0;
}

namespace {

// The names of SHOW DATABASES; false when they could not be read (reported). A NULL name is
// reported and left out.
bool read_database_names(const dump_session &session, std::vector<std::string> &names,
                         bool report_failure) {
  const char *query = "SHOW DATABASES";
  checked_result result;
  if (report_failure) {
    if (korvo_query_with_error_report(session.connection, result.out(), query) != 0) return false;
  } else if (korvo_query(session.connection, query) != 0 ||
             (*result.out() = store_result_set(session.connection)) == nullptr) {
    ko_printf_error(0, "Error: Couldn't execute 'SHOW DATABASES': %s", 0,
                    korvo_error(session.connection));
    maybe_exit(exit_server_error);
    return false;
  }
  if (!result.expect_columns(1, query)) return false;
  names.clear();
  while (result.next()) {
    if (result.is_null(0)) {
      report_unusable_reply(query, "a database without a name was listed");
      continue;
    }
    names.emplace_back(result.text(0));
  }
  return true;
}

}  // namespace

int dump_server_databases(const dump_session &session, const dump_settings &settings) {
  std::vector<std::string> names;
  if (!read_database_names(session, names, true)) return 1;
  int status = 0;
  bool seen_views = false;
  for (std::string &name : names)
    if (!skip_database(session, name.c_str()) &&
        dump_all_tables_in_db(session, settings, name.data(), seen_views) != 0)
      status = 1;
  if (seen_views) {
    if (!read_database_names(session, names, false)) return 1;
    for (std::string &name : names)
      if (!skip_database(session, name.c_str()))
        dump_all_views_in_db(session, settings, name.data());
  }
  return status;
}

void dump_selection(const dump_session &session, const dump_settings &settings, int argc,
                    char **argv) {
  // Each of these has reported its failure; what is left is to make sure it counts.
  auto counted = [](int status) {
    if (status != 0) maybe_exit(exit_server_error);
  };
  if (settings.all_tablespaces) counted(dump_all_tablespaces(session, settings));
  if (settings.all_databases) {
    if (!settings.all_tablespaces && !settings.no_tablespaces)
      counted(dump_all_tablespaces(session, settings));
    counted(dump_server_databases(session, settings));
  } else if (argc > 1 && !settings.databases) {
    if (!settings.all_tablespaces && !settings.no_tablespaces)
      counted(dump_tablespaces_for_tables(session, settings, argv[0], argv + 1, argc - 1));
    counted(dump_selected_tables(session, settings, argv[0], argv + 1, argc - 1));
  } else {
    if (!settings.all_tablespaces && !settings.no_tablespaces)
      counted(dump_tablespaces_for_databases(session, settings, argv, argc));
    counted(dump_named_databases(session, settings, argv, argc));
  }
}
