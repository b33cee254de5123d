// The SQL form's wrapping of stored objects: each trigger, routine and event definition between
// the statements that save the connection's character sets, SQL mode and (when it differs) the
// database collation, set them to the object's own, create it between DELIMITER lines and
// restore them. Only the SQL form (form_sql.cpp) writes with these; the stored-object writers
// (triggers, routines) hand it the rows they read.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "client/errors.h"
#include "client/quoting.h"
#include "client/session.h"
#include "libkorvo/korvo.h"

inline constexpr const char *old_server_warning =
    "--\n-- WARNING: old server version. The following dump may be incomplete.\n--\n";

// ALTER DATABASE to wanted when it differs from current (changed set to 1); 1 for an unknown
// collation name.
int switch_db_collation(FILE *stream, const char *database, const char *delimiter,
                        const char *current_collation, const char *wanted_collation, int *changed,
                        const name_quoting &how);
int restore_db_collation(FILE *stream, const char *database, const char *delimiter,
                         const char *collation, const name_quoting &how);
// Puts the definer clause of definition into its own versioned comment: version_comment is
// "*/ /*!50017" for triggers and "*/ /*!50020" for routines, and the clause runs from " DEFINER"
// up to keyword, the keyword of the kind being dumped. Only a clause in the header counts: the
// text is returned unchanged unless " DEFINER=" comes before the first occurrence of keyword.
std::string rewrite_definer(std::string_view definition, const char *version_comment,
                            std::string_view keyword);
// The program's CREATE as a versioned comment with its definer clause rewritten; or the server's
// text bare when it holds "*/", which would end any of those comments early.
std::string versioned_program(std::string_view definition, const char *version_comment,
                              std::string_view keyword);
// The statement delimiter for a definition: the shortest run of semicolons, from ";;" on, that
// does not occur in it.
std::string statement_delimiter(std::string_view definition);
// A character-set or collation name that can stand bare in a SET statement.
bool is_plain_setting(const char *name);

// The save/set and restore blocks; every line ends with delimiter.
void write_save_block(FILE *out, const char *client_charset, const char *collation,
                      const char *delimiter);
void write_restore_block(FILE *out, const char *delimiter);
// "SET @saved_<variable> = @@<variable>" and "SET <variable> = '<value>'" (sql_mode, time_zone),
// and the line that puts the saved value back.
void write_setting_set(const dump_session &session, FILE *out, const char *variable,
                       const char *value, const char *delimiter);
void write_setting_restore(FILE *out, const char *variable, const char *delimiter);

// What SHOW CREATE says about a trigger or routine.
struct stored_program {
  const char *kind;  // "trigger", "function" or "procedure", for messages
  const char *name;
  const char *sql_mode;              // may be null
  bool has_context;                  // false: an old server sent no character sets
  const char *client_charset;        // with has_context
  const char *collation_connection;  // with has_context
  const char *db_collation;          // with has_context
  std::string_view definition;       // the whole statement, from versioned_program
};
// A row of SHOW CREATE TRIGGER/FUNCTION/PROCEDURE (name, sql_mode, definition, then with six
// or more columns character_set_client, collation_connection, Database Collation).
stored_program stored_program_of(const char *kind, korvo_row row, unsigned columns,
                                 std::string_view definition);
// The wrapped program in SQL; the failure when it was left out because its settings cannot be
// written (unknown collation, missing or malformed character set), after a message naming it
// and status 2 (the run ends there unless --force).
dump_status write_stored_program(const dump_session &session, FILE *out, const char *database,
                                 const char *current_db_collation, const stored_program &program,
                                 const name_quoting &how);
