// Which databases and tables are dumped and in what order: the three entry modes (all
// databases, a list of databases, one database with a list of tables), the database preamble
// (what the server says of the database; the form writes CREATE DATABASE and USE), the per-database
// LOCK TABLES and log flushes of --lock-tables and
// --flush-logs, the ignore set, the special tables of the korvo database and --flush-privileges.
//
// The writers of one table (structure, rows, triggers) and of tablespaces live in their own
// modules; this module only calls them.
#pragma once

#include <cstddef>

#include "client/errors.h"
#include "client/form.h"
#include "client/results.h"
#include "client/session.h"
#include "client/settings.h"

// The SHOW TABLES listing of the selected database, read when first walked: --lock-tables walks
// it for its LOCK TABLES statement, then the writers walk it again.
class table_listing {
 public:
  // Next table name, or null at the end. At the end the listing rewinds (rewind_at_end) or is
  // dropped, so that the next walk reads a fresh one. A listing that cannot be read is reported
  // and gives null, and failed() says so until a walk reads one again; a failure that ends the
  // run also gives null, and status() holds it.
  char *next(const dump_session &session, bool rewind_at_end);
  bool failed() const { return failed_; }
  // The first failure reported since the listing was read.
  dump_status status() const { return status_; }

 private:
  owned_result result_;
  dump_status status_;
  bool failed_ = false;
};

// The database writers return a failure when the database could not be selected (or, for the
// table pass, listed), and otherwise only a failure that ends the run: what failed inside has
// been reported and recorded, and under --force the next object is still dumped.

// --all-databases.
dump_status dump_server_databases(const dump_session &session, const dump_settings &settings,
                                  const dump_form &form);
// --databases and the single-database mode; the first database that failed.
dump_status dump_named_databases(const dump_session &session, const dump_settings &settings,
                                 const dump_form &form, char **names, int count);
// One database with its table list.
dump_status dump_all_tables_in_db(const dump_session &session, const dump_settings &settings,
                                  const dump_form &form, char *database, bool &seen_views);
// The view pass of one database: get_view_structure for each listed table.
dump_status dump_all_views_in_db(const dump_session &session, const dump_settings &settings,
                                 const dump_form &form, char *database);
// The named tables of one database.
dump_status dump_selected_tables(const dump_session &session, const dump_settings &settings,
                                 const dump_form &form, char *database, char **table_names,
                                 int count);
// Selects the database and writes its preamble with preamble (given the quoted name).
dump_status init_dumping(const dump_session &session, const dump_form &form, char *database,
                         database_preamble_fn preamble);
// The preambles (see database_preamble_fn): the table pass's CREATE DATABASE from the server's
// text (with DROP DATABASE before it when asked), none for the view pass.
dump_status init_dumping_tables(const dump_session &session, const dump_form &form, FILE *out,
                                char *quoted_database);
dump_status init_dumping_views(const dump_session &session, const dump_form &form, FILE *out,
                               char *quoted_database);
// True when "<database>.<table>" (given as one key) is not in the ignore set.
bool include_table(const dump_settings &settings, const char *key, std::size_t length);
// --lock-tables for one database: LOCK TABLES ... READ for every table of listing not in the
// ignore set (nothing is sent when there is none); the listing is rewound for the writers.
dump_status lock_listed_tables(const dump_session &session, const dump_settings &settings,
                               const char *database, table_listing &listing);

// --flush-logs: a log flush before each database (and again before the view pass).
dump_status flush_logs_if_asked(const dump_session &session, const dump_settings &settings);

// Step 19 of the run: tablespaces, then the databases or tables the command line asks for.
dump_status dump_selection(const dump_session &session, const dump_settings &settings,
                           const dump_form &form, int argc, char **argv);
