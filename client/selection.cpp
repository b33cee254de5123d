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
#include "client/output.h"
#include "client/quoting.h"
#include "client/results.h"
#include "client/routines.h"
#include "client/run_state.h"
#include "client/structure.h"
#include "client/tablespaces.h"
#include "client/triggers.h"
#include "client/views.h"
#include "kosys/arena.h"
#include "kosys/errors.h"
#include "kosys/hash.h"

namespace {

// The version tests below use a strict comparison: server 50008 itself gets no triggers or
// routines, 50009 does.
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

dump_status dump_triggers_after(const dump_session &session, const dump_settings &settings,
                                const dump_form &form, char *table, char *database) {
  if (settings.triggers && session.server_version() > version_50008)
    return dump_triggers_for_table(session, settings, form, table, database);
  return {};
}

// Events, then routines: a failure --force lets pass leaves out only its own kind.
dump_status dump_stored_programs(const dump_session &session, const dump_settings &settings,
                                 const dump_form &form, char *database) {
  dump_status status;
  if (settings.events && session.server_version() > version_50105) {
    status = dump_events_for_db(session, settings, form, database);
    if (status.ends_run()) return status;
  }
  if (settings.routines && session.server_version() > version_50008)
    status.add(dump_routines_for_db(session, settings, form, database));
  return status;
}

// One table: its structure, then its rows as the structure writer planned them, then its
// triggers. Sets view_placeholder when a view's placeholder was written. Under --force each
// part goes on after a failure of the one before, as far as its plan lets it.
dump_status dump_table_and_triggers(const dump_session &session, const dump_settings &settings,
                                    const dump_form &form, char *table, char *database,
                                    bool &view_placeholder) {
  table_plan plan;
  dump_status status = get_table_structure(session, settings, form, table, database, plan);
  if (status.ends_run()) return status;
  if (plan.view_placeholder) view_placeholder = true;
  status.add(dump_table(session, settings, form, table, database, plan));
  if (status.ends_run()) return status;
  status.add(dump_triggers_after(session, settings, form, table, database));
  return status;
}

}  // namespace

dump_status flush_logs_if_asked(const dump_session &session, const dump_settings &settings) {
  if (settings.flush_logs_each_database && korvo_refresh(session.connection, refresh_log) != 0)
    return DB_error(session.connection, "when doing refresh");
  return {};
}

char *table_listing::next(const dump_session &session, bool rewind_at_end) {
  if (result_ == nullptr) {
    failed_ = false;
    status_ = {};
    result_.reset(korvo_list_tables(session.connection, nullptr));
    if (result_ == nullptr) {
      note_missing_result_set(session.connection);
      failed_ = true;
      status_ = maybe_die(exit_server_error, "Couldn't execute 'show tables': %s (%u)",
                          korvo_error(session.connection), korvo_errno(session.connection));
      return nullptr;
    }
    if (korvo_num_fields(result_.get()) < 1) {
      failed_ = true;
      result_.reset();
      status_ = report_unusable_reply("show tables", "the reply has no columns");
      return nullptr;
    }
  }
  while (korvo_row row = korvo_fetch_row(result_.get())) {
    if (row[0] != nullptr) return row[0];
    status_.add(report_unusable_reply("show tables", "a table without a name was listed"));
    if (status_.ends_run()) return nullptr;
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

dump_status lock_listed_tables(const dump_session &session, const dump_settings &settings,
                               const char *database, table_listing &listing) {
  const std::string key_prefix = std::string(database) + ".";
  read_lock_list lock(session.quoting(settings));
  while (char *table = listing.next(session, true)) {
    const std::string key = key_prefix + table;
    if (include_table(settings, key.data(), key.size())) lock.add(table);
  }
  if (listing.status().ends_run()) return listing.status();
  if (!lock.empty() && !lock.send(session.connection))
    return DB_error(session.connection, "when using LOCK TABLES");
  return {};
}

dump_status init_dumping_tables(const dump_session &session, const dump_form &form, FILE *out,
                                char *quoted_database) {
  const dump_settings &settings = form.settings();
  if (settings.no_create_db) return {};  // --no-create-db
  const std::string query = std::string("SHOW CREATE DATABASE IF NOT EXISTS ") + quoted_database;
  checked_result result;
  if (korvo_query(session.connection, query.c_str()) == 0 &&
      (*result.out() = store_result_set(session.connection)) != nullptr) {
    // Database, Create Database.
    if (dump_status checked = result.expect_columns(2, query); !checked.ok()) return checked;
    if (settings.add_drop_database) form.database_drop(out, quoted_database);
    if (result.next() && !result.is_null(1) && !result.text(1).empty()) {
      form.database_create(out, quoted_database, result.text(1));
      return {};
    }
    // Without its CREATE line the dump's USE fails on an empty server. Under --force the plain
    // form stands in for it.
    if (dump_status unusable =
            report_unusable_reply(query, "no CREATE statement was sent for the database");
        unusable.ends_run())
      return unusable;
    form.database_create(out, quoted_database, {});
  } else {
    if (settings.add_drop_database) form.database_drop(out, quoted_database);
    form.database_create(out, quoted_database, {});
  }
  return {};
}

dump_status init_dumping_views(const dump_session &, const dump_form &, FILE *, char *) {
  return {};
}

dump_status init_dumping(const dump_session &session, const dump_form &form, char *database,
                         database_preamble_fn preamble) {
  if (korvo_select_db(session.connection, database) != 0)
    return DB_error(session.connection, "when selecting the database");
  return form.database_preamble(session, md_result_file, database, preamble);
}

namespace {

// What one walk over the listed tables of a database does besides its common steps. Each step
// returns its failure; under --force the walk goes on after it, as the step has reported it.
struct listing_walk {
  database_preamble_fn preamble;
  // The table pass ends the database at a listing that cannot be read; the view pass goes on
  // and asks for the listing once more.
  bool stop_on_failed_listing;
  std::function<dump_status()> before_lock;     // may be empty
  std::function<dump_status(char *table)> act;  // each listed table the ignore set does not hold
  std::function<dump_status()> after_tables;    // may be empty
};

// The walk over a database's tables, the same for the table pass and the view pass: select it
// (with the preamble), open it in the output form, lock the listing, flush the logs, read the
// listing, act on each table, close the element, unlock. A failure when the database could not be
// selected or, with stop_on_failed_listing, listed; otherwise only a failure that ends the run:
// what failed inside has been recorded, and the database counts as dumped.
dump_status walk_listed_tables(const dump_session &session, const dump_settings &settings,
                               const dump_form &form, char *database, const listing_walk &walk) {
  if (dump_status selected = init_dumping(session, form, database, walk.preamble); !selected.ok())
    return selected;
  table_listing listing;  // a new database: a new listing
  form.database_start(md_result_file, database);
  if (walk.before_lock)
    if (dump_status before = walk.before_lock(); before.ends_run()) return before;
  if (settings.lock_tables) {
    if (dump_status locked = lock_listed_tables(session, settings, database, listing);
        locked.ends_run())
      return locked;
    if (walk.stop_on_failed_listing && listing.failed()) return listing.status();
  }
  if (dump_status flushed = flush_logs_if_asked(session, settings); flushed.ends_run())
    return flushed;
  // The listing holds the names; copy them so writers may send queries in between.
  std::vector<std::string> tables;
  while (char *table = listing.next(session, false)) tables.emplace_back(table);
  if (listing.status().ends_run() || (walk.stop_on_failed_listing && listing.failed()))
    return listing.status();
  const std::string key_prefix = std::string(database) + ".";
  for (std::string &table : tables) {
    const std::string key = key_prefix + table;
    if (include_table(settings, key.data(), key.size()))
      if (dump_status acted = walk.act(table.data()); acted.ends_run()) return acted;
  }
  if (walk.after_tables)
    if (dump_status after = walk.after_tables(); after.ends_run()) return after;
  form.database_end(md_result_file);
  if (settings.lock_tables)
    return korvo_query_with_error_report(session.connection, nullptr, "UNLOCK TABLES")
        .ending_only();
  return {};
}

}  // namespace

dump_status dump_all_tables_in_db(const dump_session &session, const dump_settings &settings,
                                  const dump_form &form, char *database, bool &seen_views) {
  const bool is_korvo_db = latin1_equal(database, "korvo");
  listing_walk walk{init_dumping_tables, true, {}, {}, {}};
  if (std::strcmp(database, "korvo") == 0) {
    walk.before_lock = [&]() -> dump_status {
      for (const char *log_table : {"general_log", "slow_log"}) {
        table_plan plan;
        if (dump_status written =
                get_table_structure(session, settings, form, log_table, database, plan);
            written.ends_run())
          return written;
        if (plan.view_placeholder) seen_views = true;
        if (plan.columns == 0)
          verbose_msg(
              settings,
              "-- Warning: get_table_structure() failed with some internal error for '%s' table\n",
              log_table);
      }
      return {};
    };
  }
  walk.act = [&](char *table) {
    return dump_table_and_triggers(session, settings, form, table, database, seen_views);
  };
  walk.after_tables = [&] { return dump_stored_programs(session, settings, form, database); };
  if (dump_status walked = walk_listed_tables(session, settings, form, database, walk);
      !walked.ok())
    return walked;
  if (settings.flush_privileges && is_korvo_db) {
    form.text(md_result_file, "\n--\n-- Flush Grant Tables \n--\n");
    form.text(md_result_file, "\n/*! FLUSH PRIVILEGES */;\n");
  }
  return {};
}

dump_status dump_all_views_in_db(const dump_session &session, const dump_settings &settings,
                                 const dump_form &form, char *database) {
  listing_walk walk{init_dumping_views, false, {}, {}, {}};
  walk.act = [&](char *table) {
    return get_view_structure(session, settings, form, table, database);
  };
  return walk_listed_tables(session, settings, form, database, walk);
}

namespace {

// The memory of the found table names, released however the selection leaves.
class name_arena {
 public:
  name_arena() { init_alloc_root(&arena_, 8192, 0); }
  name_arena(const name_arena &) = delete;
  name_arena &operator=(const name_arena &) = delete;
  ~name_arena() { free_root(&arena_, 0); }
  alloc_root_arena *get() { return &arena_; }

 private:
  alloc_root_arena arena_{};
};

}  // namespace

dump_status dump_selected_tables(const dump_session &session, const dump_settings &settings,
                                 const dump_form &form, char *database, char **table_names,
                                 int count) {
  if (dump_status selected = init_dumping(session, form, database, init_dumping_tables);
      !selected.ok())
    return selected;
  name_arena arena;
  auto **found =
      static_cast<char **>(alloc_root(arena.get(), sizeof(char *) * (count > 0 ? count : 1)));
  if (found == nullptr) die(exit_out_of_memory, "alloc_root failure.");
  int found_count = 0;
  read_lock_list lock(session.quoting(settings));
  for (int i = 0; i < count; ++i) {
    const std::string query =
        "SHOW TABLES LIKE " + like_quoted(table_names[i], session.character_set());
    checked_result result;
    dump_status listed =
        korvo_query_with_error_report(session.connection, result.out(), query.c_str());
    if (listed.ends_run()) return listed;
    if (listed.ok()) listed = result.expect_columns(1, query);
    if (listed.ends_run()) return listed;
    if (listed.ok() && result.next()) {
      if (result.is_null(0)) {
        if (dump_status unusable =
                report_unusable_reply(query, "a table without a name was listed");
            unusable.ends_run())
          return unusable;
        continue;
      }
      char *name = strmake_root(arena.get(), result.value(0), result.text(0).size());
      if (name == nullptr) die(exit_out_of_memory, "alloc_root failure.");
      found[found_count++] = name;
      if (settings.lock_tables) lock.add(name);
    } else if (dump_status missing =
                   maybe_die(exit_table_not_found, "Couldn't find table: \"%s\"", table_names[i]);
               missing.ends_run()) {
      return missing;
    }
  }
  if (settings.lock_tables && (session.server_version() <= version_50002 ||
                               !latin1_equal(database, "information_schema"))) {
    // Sent even when no table was found (a run that goes on under --force): the server's refusal
    // is then the failure of this database.
    if (!lock.send(session.connection))
      if (dump_status refused = DB_error(session.connection, "when doing LOCK TABLES");
          refused.ends_run())
        return refused;
  }
  if (dump_status flushed = flush_logs_if_asked(session, settings); flushed.ends_run())
    return flushed;
  form.database_start(md_result_file, database);
  bool seen_views = false;
  for (int i = 0; i < found_count; ++i)
    if (dump_status dumped =
            dump_table_and_triggers(session, settings, form, found[i], database, seen_views);
        dumped.ends_run())
      return dumped;
  if (seen_views)
    for (int i = 0; i < found_count; ++i)
      if (dump_status view = get_view_structure(session, settings, form, found[i], database);
          view.ends_run())
        return view;
  if (dump_status programs = dump_stored_programs(session, settings, form, database);
      programs.ends_run())
    return programs;
  form.database_end(md_result_file);
  if (settings.lock_tables)
    return korvo_query_with_error_report(session.connection, nullptr, "UNLOCK TABLES")
        .ending_only();
  return {};
}

dump_status dump_named_databases(const dump_session &session, const dump_settings &settings,
                                 const dump_form &form, char **names, int count) {
  dump_status status;
  bool seen_views = false;
  for (int i = 0; i < count; ++i) {
    status.add(dump_all_tables_in_db(session, settings, form, names[i], seen_views));
    if (status.ends_run()) return status;
  }
  if (status.ok() && seen_views)
    for (int i = 0; i < count; ++i)
      if (dump_status views = dump_all_views_in_db(session, settings, form, names[i]);
          views.ends_run())
        return views;
  return status;
}

namespace {

// The names of SHOW DATABASES; the failure when they could not be read (reported). A NULL name
// is reported and left out.
dump_status read_database_names(const dump_session &session, std::vector<std::string> &names,
                                bool report_failure) {
  const char *query = "SHOW DATABASES";
  checked_result result;
  if (report_failure) {
    if (dump_status read = korvo_query_with_error_report(session.connection, result.out(), query);
        !read.ok())
      return read;
  } else if (korvo_query(session.connection, query) != 0 ||
             (*result.out() = store_result_set(session.connection)) == nullptr) {
    ko_printf_error(0, "Error: Couldn't execute 'SHOW DATABASES': %s", 0,
                    korvo_error(session.connection));
    return maybe_exit(exit_server_error);
  }
  if (dump_status checked = result.expect_columns(1, query); !checked.ok()) return checked;
  names.clear();
  while (result.next()) {
    if (result.is_null(0)) {
      if (dump_status unusable =
              report_unusable_reply(query, "a database without a name was listed");
          unusable.ends_run())
        return unusable;
      continue;
    }
    names.emplace_back(result.text(0));
  }
  return {};
}

}  // namespace

dump_status dump_server_databases(const dump_session &session, const dump_settings &settings,
                                  const dump_form &form) {
  std::vector<std::string> names;
  if (dump_status read = read_database_names(session, names, true); !read.ok()) return read;
  dump_status status;
  bool seen_views = false;
  for (std::string &name : names) {
    if (skip_database(session, name.c_str())) continue;
    status.add(dump_all_tables_in_db(session, settings, form, name.data(), seen_views));
    if (status.ends_run()) return status;
  }
  if (seen_views) {
    if (dump_status read = read_database_names(session, names, false); !read.ok()) return read;
    for (std::string &name : names)
      if (!skip_database(session, name.c_str()))
        if (dump_status views = dump_all_views_in_db(session, settings, form, name.data());
            views.ends_run())
          return views;
  }
  return status;
}

dump_status dump_selection(const dump_session &session, const dump_settings &settings,
                           const dump_form &form, int argc, char **argv) {
  // Each step has reported and recorded its failure: under --force the next one still runs.
  dump_status status;
  const auto step = [&status](dump_status done) {
    status.add(done);
    return !status.ends_run();
  };
  const bool own_tablespaces = !settings.all_tablespaces && !settings.no_tablespaces;
  if (settings.all_tablespaces && !step(dump_all_tablespaces(session, settings, form)))
    return status;
  if (settings.all_databases) {
    if (own_tablespaces && !step(dump_all_tablespaces(session, settings, form))) return status;
    step(dump_server_databases(session, settings, form));
  } else if (argc > 1 && !settings.databases) {
    if (own_tablespaces &&
        !step(dump_tablespaces_for_tables(session, settings, form, argv[0], argv + 1, argc - 1)))
      return status;
    step(dump_selected_tables(session, settings, form, argv[0], argv + 1, argc - 1));
  } else {
    if (own_tablespaces &&
        !step(dump_tablespaces_for_databases(session, settings, form, argv, argc)))
      return status;
    step(dump_named_databases(session, settings, form, argv, argc));
  }
  return status;
}
