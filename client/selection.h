// Which databases and tables are dumped and in what order: the three entry modes (all
// databases, a list of databases, one database with a list of tables), the database preamble
// (CREATE DATABASE, USE), the per-database LOCK TABLES and log flushes of --lock-tables and
// --flush-logs, the ignore set, the special tables of the korvo database and --flush-privileges.
//
// The writers of one table (structure, rows, triggers) and of tablespaces live in their own
// modules; this module only calls them.
#pragma once

#include <cstddef>

// Writers of the view pass and of stored programs. They belong to other modules and are null
// until those modules install them; a null writer is skipped.
struct dump_object_writers {
  int (*get_view_structure)(char *table, char *database) = nullptr;
  int (*dump_all_views_in_db)(char *database) = nullptr;
  int (*dump_events_for_db)(char *database) = nullptr;
  int (*dump_routines_for_db)(char *database) = nullptr;
};
extern dump_object_writers object_writers;

// --all-databases.
int dump_server_databases();
// --databases and the single-database mode; non-zero if any database failed.
int dump_named_databases(char **names, int count);
// One database with its table list; 1 if the database could not be selected.
int dump_all_tables_in_db(char *database);
// The named tables of one database; 1 if the database could not be selected.
int dump_selected_tables(char *database, char **table_names, int count);
// Selects the database and writes its preamble with preamble (given the quoted name).
int init_dumping(char *database, int (*preamble)(char *quoted_database));
int init_dumping_tables(char *quoted_database);
int init_dumping_views(char *quoted_database);
// Next table of the current database, or null. reset: rewind after the last name instead of
// releasing the listing.
char *getTableName(bool reset);
// True when "<database>.<table>" (given as one key) is not in the ignore set.
bool include_table(const char *key, std::size_t length);
// Drops the cached table listing, so that the next getTableName reads a fresh one.
void reset_table_listing();
// --lock-tables for one database: LOCK TABLES ... READ for every listed table not in the
// ignore set (nothing is sent when there is none).
void lock_listed_tables(const char *database);

// --flush-logs: a log flush before each database (and again before the view pass).
void flush_logs_if_asked();

// Step 19 of the run: tablespaces, then the databases or tables the command line asks for.
void dump_selection(int argc, char **argv);
// Releases what the dump writers keep across tables (end of run).
void free_dump_resources();
