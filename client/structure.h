// The structure of one table: its engine class (which decides whether rows are dumped), its
// DROP/CREATE statements from the server's own CREATE text or rebuilt from the column and key
// listings, the placeholder table that stands in for a view until the view pass, the INSERT
// prefix the data writer puts before rows, and the primary-key ORDER BY list.
//
// It writes no rows and no final view definitions.
#pragma once

#include <cstddef>

#include "kosys/containers.h"

// Ignore flags of check_if_ignore_table.
inline constexpr unsigned table_skip_data = 1;
inline constexpr unsigned table_no_delayed_insert = 2;

// Room for an engine name (at most 191 characters) or "VIEW".
inline constexpr std::size_t table_type_size = 192;

extern DYNAMIC_STRING insert_pat;  // INSERT prefix of the current table
extern bool insert_pat_inited;
extern char *order_by;             // ko_malloc'ed primary-key column list, or null

// Fills table_type with the engine (or "VIEW") and returns the ignore flags.
unsigned check_if_ignore_table(const char *table, char *table_type);
// Writes the table's structure, prepares insert_pat and order_by; returns the column count, 0
// when the structure or the column list could not be read.
unsigned get_table_structure(const char *table, const char *database, char *table_type,
                             unsigned *ignore_flags);
// Releases order_by.
void release_order_by();
// Releases insert_pat (end of run).
void free_structure_resources();
