// Which databases and tables are dumped and in what order: the three entry modes (all
// databases, a list of databases, one database with a list of tables), the database preamble
// (CREATE DATABASE, USE), the per-database LOCK TABLES and log flushes of --lock-tables and
// --flush-logs, the ignore set, the special tables of the korvo database and --flush-privileges.
//
// The writers of one table (structure, rows, triggers) and of tablespaces live in their own
// modules; this module only calls them.
#pragma once

#include <cstddef>

#include "client/results.h"
#include "client/session.h"
#include "client/settings.h"

// The SHOW TABLES listing of the selected database, read when first walked: --lock-tables walks
// it for its LOCK TABLES statement, then the writers walk it again.
class table_listing {
 public:
  // Next table name, or null at the end. At the end the listing rewinds (rewind_at_end) or is
  // dropped, so that the next walk reads a fresh one. A listing that cannot be read is reported
  // and gives null, and failed() says so until a walk reads one again.
  char *next(const dump_session &session, bool rewind_at_end);
  bool failed() const { return failed_; }

 private:
  owned_result result_;
  bool failed_ = false;
};

// --all-databases.
int dump_server_databases(const dump_session &session, const dump_settings &settings);
// --databases and the single-database mode; non-zero if any database failed.
int dump_named_databases(const dump_session &session, const dump_settings &settings, char **names,
                         int count);
// One database with its table list; 1 if the database could not be selected.
int dump_all_tables_in_db(const dump_session &session, const dump_settings &settings,
                          char *database, bool &seen_views);
// The view pass of one database: get_view_structure for each listed table; 1 if the database
// cannot be selected.
int dump_all_views_in_db(const dump_session &session, const dump_settings &settings,
                         char *database);
// The named tables of one database; 1 if the database could not be selected.
int dump_selected_tables(const dump_session &session, const dump_settings &settings, char *database,
                         char **table_names, int count);
// Selects the database and writes its preamble with preamble (given the quoted name).
int init_dumping(const dump_session &session, const dump_settings &settings, char *database,
                 int (*preamble)(const dump_session &session, const dump_settings &settings,
                                 char *quoted_database));
int init_dumping_tables(const dump_session &session, const dump_settings &settings,
                        char *quoted_database);
int init_dumping_views(const dump_session &session, const dump_settings &settings,
                       char *quoted_database);
// True when "<database>.<table>" (given as one key) is not in the ignore set.
bool include_table(const dump_settings &settings, const char *key, std::size_t length);
// --lock-tables for one database: LOCK TABLES ... READ for every table of listing not in the
// ignore set (nothing is sent when there is none); the listing is rewound for the writers.
void lock_listed_tables(const dump_session &session, const dump_settings &settings,
                        const char *database, table_listing &listing);

// --flush-logs: a log flush before each database (and again before the view pass).
void flush_logs_if_asked(const dump_session &session, const dump_settings &settings);

// Step 19 of the run: tablespaces, then the databases or tables the command line asks for.
void dump_selection(const dump_session &session, const dump_settings &settings, int argc,
                    char **argv);
