// The triggers of one table, each wrapped in the statements that save the connection's
// character sets, SQL mode and (when it differs) the database collation, set them to the
// trigger's own, create it between DELIMITER lines and restore them. Also the collation and
// definer helpers that every stored-program writer shares.
//
// Routines and events are written by their own module.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// 0, or 1 when the triggers could not be dumped (the caller ends the run unless --force).
int dump_triggers_for_table(char *table, char *database);

// "use <db>" and "select @@collation_database"; 0 with the name in buffer, else 1.
int fetch_db_collation(const char *database, char *buffer, std::size_t size);
// ALTER DATABASE to wanted when it differs from current (changed set to 1); 1 for an unknown
// collation name.
int switch_db_collation(FILE *stream, const char *database, const char *delimiter,
                        const char *current_collation, const char *wanted_collation, int *changed);
int restore_db_collation(FILE *stream, const char *database, const char *delimiter,
                         const char *collation);
// Puts the definer clause of definition into its own versioned comment: version_comment is
// "*/ /*!50017" for triggers and "*/ /*!50020" for routines, and the clause runs from " DEFINER"
// up to keyword; the definition is written inside "/*!50003 ... */" by the caller.
// Returns the text unchanged when either search fails.
std::string rewrite_definer(std::string_view definition, const char *version_comment,
                            std::string_view keyword);
