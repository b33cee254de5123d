// Database and table selection (see selection.h). Tables named on the command line are looked up
// with SHOW TABLES LIKE and dumped even when the ignore set holds them; when a whole database is
// walked, the ignore set decides, and its keys compare without regard to letter case.
#include "client/selection.h"

#include <cstdio>
#include <cstring>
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

dump_object_writers object_writers;

namespace {

constexpr unsigned long version_50002 = 50002;
constexpr unsigned long version_50008 = 50008;
constexpr unsigned long version_50105 = 50105;
constexpr unsigned refresh_log = 2;

owned_result table_listing;
// The last listing could not be read whole (reported): its database is incomplete.
bool table_listing_failed = false;

bool skip_database(const char *name) {
  return korvo_get_server_version(korvo) > version_50002 && latin1_equal(name, "information_schema");
}

void release_table_listing() {
  table_listing.reset();
}

// The LOCK TABLES statement of --lock-tables: every table named READ LOCAL, in the order given.
class read_lock_list {
 public:
  void add(const char *table) {
    statement_ += quoted(table, true);
    statement_ += " READ /*!32311 LOCAL */,";
    empty_ = false;
  }
  bool empty() const { return empty_; }
  // Sends the statement; false when the server refused it.
  [[nodiscard]] bool send() {
    statement_.pop_back();  // the last comma, or the space after the keywords of an empty list
    return korvo_real_query(korvo, statement_.data(),
                            static_cast<unsigned long>(statement_.size())) == 0;
  }

 private:
  std::string statement_ = "LOCK TABLES ";
  bool empty_ = true;
};

void dump_triggers_after(char *table, char *database) {
  if (run_settings().triggers && korvo_get_server_version(korvo) > version_50008 &&
      dump_triggers_for_table(table, database) != 0)
    maybe_exit(exit_server_error);
}

void dump_stored_programs(char *database) {
  if (run_settings().events && korvo_get_server_version(korvo) > version_50105 &&
      object_writers.dump_events_for_db != nullptr)
    object_writers.dump_events_for_db(database);
  if (run_settings().routines && korvo_get_server_version(korvo) > version_50008 &&
      object_writers.dump_routines_for_db != nullptr)
    object_writers.dump_routines_for_db(database);
}

}  // namespace

void flush_logs_if_asked() {
  if (run_settings().flush_logs_each_database && korvo_refresh(korvo, refresh_log) != 0) DB_error(korvo, "when doing refresh");
}

char *getTableName(bool reset) {
  if (table_listing == nullptr) {
    table_listing_failed = false;
    table_listing.reset(korvo_list_tables(korvo, nullptr));
    if (table_listing == nullptr) {
      table_listing_failed = true;
      maybe_die(exit_server_error, "Couldn't execute 'show tables': %s (%u)", korvo_error(korvo),
                korvo_errno(korvo));
      return nullptr;
    }
    if (korvo_num_fields(table_listing.get()) < 1) {
      table_listing_failed = true;
      release_table_listing();
      report_unusable_reply("show tables", "the reply has no columns");
      return nullptr;
    }
  }
  while (korvo_row row = korvo_fetch_row(table_listing.get())) {
    if (row[0] != nullptr) return row[0];
    report_unusable_reply("show tables", "a table without a name was listed");
  }
  if (reset)
    korvo_data_seek(table_listing.get(), 0);
  else
    release_table_listing();
  return nullptr;
}

bool include_table(const char *key, std::size_t length) {
  return ko_hash_search(&run_settings().ignore_table, reinterpret_cast<const unsigned char *>(key), length) == nullptr;
}

void reset_table_listing() { release_table_listing(); }

void lock_listed_tables(const char *database) {
  const std::string key_prefix = std::string(database) + ".";
  read_lock_list lock;
  while (char *table = getTableName(true)) {
    const std::string key = key_prefix + table;
    if (include_table(key.data(), key.size())) lock.add(table);
  }
  if (!lock.empty() && !lock.send()) DB_error(korvo, "when using LOCK TABLES");
}

int init_dumping_tables(char *quoted_database) {
  if (run_settings().no_create_db) return 0;  // --no-create-db
  const std::string query = std::string("SHOW CREATE DATABASE IF NOT EXISTS ") + quoted_database;
  checked_result result;
  if (korvo_query(korvo, query.c_str()) == 0 && (*result.out() = korvo_store_result(korvo)) != nullptr) {
    // Database, Create Database.
    if (!result.expect_columns(2, query)) return 1;
    if (run_settings().add_drop_database)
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
    if (run_settings().add_drop_database)
      print_checked(md_result_file, "\n/*!40000 DROP DATABASE IF EXISTS %s*/;\n", quoted_database);
    print_checked(md_result_file, "\nCREATE DATABASE /*!32312 IF NOT EXISTS*/ %s;\n", quoted_database);
  }
  return 0;
}

int init_dumping_views(char *) { return 0; }

int init_dumping(char *database, int (*preamble)(char *quoted_database)) {
  if (korvo_select_db(korvo, database) != 0) {
    DB_error(korvo, "when selecting the database");
    return 1;
  }
  if (run_settings().tab == nullptr && !run_settings().xml && (run_settings().databases || run_settings().all_databases)) {
    std::string name = quoted(database, run_settings().quote_names);
    print_comment(md_result_file, false, "\n--\n-- Current Database: %s\n--\n", name.c_str());
    preamble(name.data());
    print_checked(md_result_file, "\nUSE %s;\n", name.c_str());
  }
  init_extended_row();
  return 0;
}

int dump_all_tables_in_db(char *database) {
  const bool is_korvo_db = latin1_equal(database, "korvo");
  const std::string key_prefix = std::string(database) + ".";
  if (init_dumping(database, init_dumping_tables) != 0) return 1;
  release_table_listing();  // a new database: a new listing
  if (run_settings().xml) print_xml_tag(md_result_file, "", "\n", "database", "name=", database, nullptr);

  if (std::strcmp(database, "korvo") == 0) {
    char type[table_type_size];
    unsigned flags = 0;
    for (const char *log_table : {"general_log", "slow_log"}) {
      if (get_table_structure(log_table, database, type, &flags) == 0)
        verbose_msg("-- Warning: get_table_structure() failed with some internal error for '%s' table\n",
                    log_table);
    }
  }
  if (run_settings().lock_tables) {
    lock_listed_tables(database);
    if (table_listing_failed) return 1;
  }
  flush_logs_if_asked();
  // The listing holds the names; copy them so writers may send queries in between.
  std::vector<std::string> tables;
  while (char *table = getTableName(false)) tables.emplace_back(table);
  if (table_listing_failed) return 1;
  for (std::string &table : tables) {
    const std::string key = key_prefix + table;
    if (!include_table(key.data(), key.size())) continue;
    dump_table(table.data(), database);
    release_order_by();
    dump_triggers_after(table.data(), database);
  }
  dump_stored_programs(database);
  if (run_settings().xml) write_checked(md_result_file, "</database>\n");
  if (run_settings().lock_tables) korvo_query_with_error_report(korvo, nullptr, "UNLOCK TABLES");
  if (run_settings().flush_privileges && is_korvo_db) {
    write_checked(md_result_file, "\n--\n-- Flush Grant Tables \n--\n");
    write_checked(md_result_file, "\n/*! FLUSH PRIVILEGES */;\n");
  }
  return 0;
}

int dump_selected_tables(char *database, char **table_names, int count) {
  if (init_dumping(database, init_dumping_tables) != 0) return 1;
  alloc_root_arena arena;
  init_alloc_root(&arena, 8192, 0);
  auto **found = static_cast<char **>(alloc_root(&arena, sizeof(char *) * (count > 0 ? count : 1)));
  if (found == nullptr) die(exit_out_of_memory, "alloc_root failure.");
  int found_count = 0;
  read_lock_list lock;
  for (int i = 0; i < count; ++i) {
    const std::string query = "SHOW TABLES LIKE " + like_quoted(table_names[i]);
    checked_result result;
    if (korvo_query_with_error_report(korvo, result.out(), query.c_str()) == 0 &&
        result.expect_columns(1, query) && result.next()) {
      if (result.is_null(0)) {
        report_unusable_reply(query, "a table without a name was listed");
        continue;
      }
      char *name = strmake_root(&arena, result.value(0), result.text(0).size());
      if (name == nullptr) die(exit_out_of_memory, "alloc_root failure.");
      found[found_count++] = name;
      if (run_settings().lock_tables) lock.add(name);
    } else {
      maybe_die(exit_table_not_found, "Couldn't find table: \"%s\"", table_names[i]);
    }
  }
  if (run_settings().lock_tables &&
      (korvo_get_server_version(korvo) <= version_50002 || !latin1_equal(database, "information_schema"))) {
    // Sent even when no table was found (a run that goes on under --force): the server's refusal
    // is then the failure of this database.
    if (!lock.send()) DB_error(korvo, "when doing LOCK TABLES");
  }
  flush_logs_if_asked();
  if (run_settings().xml) print_xml_tag(md_result_file, "", "\n", "database", "name=", database, nullptr);
  for (int i = 0; i < found_count; ++i) {
    dump_table(found[i], database);
    release_order_by();
    dump_triggers_after(found[i], database);
  }
  if (seen_views && object_writers.get_view_structure != nullptr)
    for (int i = 0; i < found_count; ++i) object_writers.get_view_structure(found[i], database);
  dump_stored_programs(database);
  free_root(&arena, 0);
  release_order_by();
  if (run_settings().xml) write_checked(md_result_file, "</database>\n");
  if (run_settings().lock_tables) korvo_query_with_error_report(korvo, nullptr, "UNLOCK TABLES");
  return 0;
}

int dump_named_databases(char **names, int count) {
  bool failed = false;
  for (int i = 0; i < count; ++i)
    if (dump_all_tables_in_db(names[i]) != 0) failed = true;
  if (!failed && seen_views && object_writers.dump_all_views_in_db != nullptr)
    for (int i = 0; i < count; ++i) object_writers.dump_all_views_in_db(names[i]);
  return failed ? 1 : 0;
}

namespace {

// The names of SHOW DATABASES; false when they could not be read (reported). A NULL name is
// reported and left out.
bool read_database_names(std::vector<std::string> &names, bool report_failure) {
  const char *query = "SHOW DATABASES";
  checked_result result;
  if (report_failure) {
    if (korvo_query_with_error_report(korvo, result.out(), query) != 0) return false;
  } else if (korvo_query(korvo, query) != 0 || (*result.out() = korvo_store_result(korvo)) == nullptr) {
    ko_printf_error(0, "Error: Couldn't execute 'SHOW DATABASES': %s", 0, korvo_error(korvo));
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

int dump_server_databases() {
  std::vector<std::string> names;
  if (!read_database_names(names, true)) return 1;
  int status = 0;
  for (std::string &name : names)
    if (!skip_database(name.c_str()) && dump_all_tables_in_db(name.data()) != 0) status = 1;
  if (seen_views && object_writers.dump_all_views_in_db != nullptr) {
    if (!read_database_names(names, false)) return 1;
    for (std::string &name : names)
      if (!skip_database(name.c_str())) object_writers.dump_all_views_in_db(name.data());
  }
  return status;
}

void dump_selection(int argc, char **argv) {
  // Installed here, not by the modules themselves: a static library drops an object file that
  // nothing refers to, and a self-installing writer would silently go missing.
  install_view_writers();
  install_routine_writers();
  // Each of these has reported its failure; what is left is to make sure it counts.
  auto counted = [](int status) {
    if (status != 0) maybe_exit(exit_server_error);
  };
  if (run_settings().all_tablespaces) counted(dump_all_tablespaces());
  if (run_settings().all_databases) {
    if (!run_settings().all_tablespaces && !run_settings().no_tablespaces) counted(dump_all_tablespaces());
    counted(dump_server_databases());
  } else if (argc > 1 && !run_settings().databases) {
    if (!run_settings().all_tablespaces && !run_settings().no_tablespaces)
      counted(dump_tablespaces_for_tables(argv[0], argv + 1, argc - 1));
    counted(dump_selected_tables(argv[0], argv + 1, argc - 1));
  } else {
    if (!run_settings().all_tablespaces && !run_settings().no_tablespaces) counted(dump_tablespaces_for_databases(argv, argc));
    counted(dump_named_databases(argv, argc));
  }
}

void free_dump_resources() {
  release_table_listing();
  free_structure_resources();
  free_data_resources();
}
