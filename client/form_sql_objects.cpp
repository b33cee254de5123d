// The SQL form's wrapping of stored objects (see form_sql_objects.h): the statements that save,
// set and restore a trigger's, routine's or event's own character sets, SQL mode and database
// collation around its definition, the versioned comments of its CREATE text and the delimiter
// it is written with.
#include "client/form_sql_objects.h"

#include <cstdio>
#include <cstring>

#include "charset/charset.h"
#include "client/comments.h"
#include "client/errors.h"
#include "client/output.h"
#include "client/quoting.h"

namespace {

// Searches without regard to case, under latin1 whatever the text's real character set. Latin1 has
// one byte per character, so the offset put in at is a byte offset that substr can use directly.
// It counts from the start of haystack, not from the point where the search began, and is left
// untouched when nothing is found.
bool find_ci(std::string_view haystack, std::string_view needle, std::size_t from,
             std::size_t *at) {
  // Without this check the unsigned subtraction below would wrap around to a huge length. A from
  // equal to the size is allowed and searches an empty tail.
  if (from > haystack.size()) return false;
  match_record records[2];
  // Two records are needed because the start of the match is read from the second one, relative to
  // the searched tail.
  const unsigned found = ko_charset_latin1.collation_ops->instr(
      &ko_charset_latin1, haystack.data() + from, haystack.size() - from, needle.data(),
      needle.size(), records, 2);
  if (found == 0) return false;
  *at = from + records[1].start;
  return true;
}

// The character set and collation names come from the looked-up descriptor, not from the caller's
// string. cs must not be null; both callers check it first.
void write_alter_database(FILE *stream, const char *database, const charset_desc *cs,
                          const char *delimiter, const name_quoting &how) {
  print_checked(stream, "ALTER DATABASE %s CHARACTER SET %s COLLATE %s %s\n",
                quoted(database, false, how).c_str(), cs->charset_name, cs->collation_name,
                delimiter);
}

}  // namespace

// The names are compared byte for byte, so a difference in case alone still writes an ALTER
// DATABASE. Equal names return 0 without a lookup, even if the name is unknown. On failure nothing
// is written and changed keeps its old value.
int switch_db_collation(FILE *stream, const char *database, const char *delimiter,
                        const char *current_collation, const char *wanted_collation, int *changed,
                        const name_quoting &how) {
  if (std::strcmp(current_collation, wanted_collation) == 0) {
    *changed = 0;
    return 0;
  }
  const charset_desc *cs = get_charset_by_name(wanted_collation, kof_no_flags);
  if (cs == nullptr) return 1;
  write_alter_database(stream, database, cs, delimiter, how);
  *changed = 1;
  return 0;
}

// Writes the statement without comparing anything, so the caller must know that a switch took
// place.
int restore_db_collation(FILE *stream, const char *database, const char *delimiter,
                         const char *collation, const name_quoting &how) {
  const charset_desc *cs = get_charset_by_name(collation, kof_no_flags);
  if (cs == nullptr) return 1;
  write_alter_database(stream, database, cs, delimiter, how);
  return 0;
}

std::string rewrite_definer(std::string_view definition, const char *version_comment,
                            std::string_view keyword) {
  std::size_t definer_at = 0;
  std::size_t keyword_at = 0;
  // The clause belongs to the header only: a body that names the keyword or a definer of its
  // own must not get comment markers spliced into it.
  if (!find_ci(definition, keyword, 0, &keyword_at) ||
      !find_ci(definition, " DEFINER=", 0, &definer_at) || definer_at > keyword_at)
    return std::string(definition);
  std::string text;
  text.reserve(definition.size() + 23);
  text.append(definition.substr(0, definer_at));
  text.append(version_comment);
  text.append(definition.substr(definer_at, keyword_at - definer_at));
  text.append("*/ /*!50003");
  text.append(definition.substr(keyword_at));
  return text;
}

std::string versioned_program(std::string_view definition, const char *version_comment,
                              std::string_view keyword) {
  if (ends_comment(definition)) return std::string(definition);
  return "/*!50003 " + rewrite_definer(definition, version_comment, keyword) + " */";
}

// A definition holding ";;" but no longer run gets ";;;". The loop must end, because at the latest
// a delimiter longer than the definition cannot occur in it.
std::string statement_delimiter(std::string_view definition) {
  std::string delimiter = ";;";
  while (definition.find(delimiter) != std::string_view::npos) delimiter += ';';
  return delimiter;
}

bool is_plain_setting(const char *name) {
  if (name == nullptr || *name == '\0') return false;
  for (const char *p = name; *p != '\0'; ++p) {
    const char c = *p;
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  }
  return true;
}

// Both names are written without quotes, so the caller must have passed them through
// is_plain_setting. The old values are saved before the first SET changes anything, and
// client_charset serves for both client and results.
void write_save_block(FILE *out, const char *client_charset, const char *collation,
                      const char *delimiter) {
  print_checked(out,
                "/*!50003 SET @saved_cs_client      = @@character_set_client */ %s\n"
                "/*!50003 SET @saved_cs_results     = @@character_set_results */ %s\n"
                "/*!50003 SET @saved_col_connection = @@collation_connection */ %s\n"
                "/*!50003 SET character_set_client  = %s */ %s\n"
                "/*!50003 SET character_set_results = %s */ %s\n"
                "/*!50003 SET collation_connection  = %s */ %s\n",
                delimiter, delimiter, delimiter, client_charset, delimiter, client_charset,
                delimiter, collation, delimiter);
}

// Reads the three variables that write_save_block sets, so it must come after that block and
// before another one overwrites them.
void write_restore_block(FILE *out, const char *delimiter) {
  print_checked(out,
                "/*!50003 SET character_set_client  = @saved_cs_client */ %s\n"
                "/*!50003 SET character_set_results = @saved_cs_results */ %s\n"
                "/*!50003 SET collation_connection  = @saved_col_connection */ %s\n",
                delimiter, delimiter, delimiter);
}

// The variable name is written bare and must be a fixed name from the code; only the value is
// escaped. A null value is written as an empty literal.
void write_setting_set(const dump_session &session, FILE *out, const char *variable,
                       const char *value, const char *delimiter) {
  // The value is a server cell: escaped, so that no value can end the literal early.
  const std::string saved = std::string("@saved_") + variable;
  const std::string literal = literal_quoted(session.connection, value != nullptr ? value : "");
  print_checked(out, "/*!50003 SET %-22s= @@%s */ %s\n", saved.c_str(), variable, delimiter);
  // Pads the name to 22 characters, as in the line above: "sql_mode" gets 14 spaces,
  // "@saved_sql_mode" gets 7. snprintf cuts a longer name at 31 characters instead of overrunning
  // the buffer.
  char name[32];
  std::snprintf(name, sizeof(name), "%-22s", variable);
  print_checked(out, "%s %s\n",
                versioned_statement("50003", std::string("SET ") + name + "= " + literal).c_str(),
                delimiter);
}

void write_setting_restore(FILE *out, const char *variable, const char *delimiter) {
  print_checked(out, "/*!50003 SET %-22s= @saved_%s */ %s\n", variable, variable, delimiter);
}

// Copies no text: the pointers and the definition view refer to the caller's data, which must
// outlive the result. Cells 3 to 5 are read only when the row has at least six columns. Cell 2,
// the server's raw definition, is passed over for the prepared definition argument.
stored_program stored_program_of(const char *kind, korvo_row row, unsigned columns,
                                 std::string_view definition) {
  const bool context = columns >= 6;
  return {kind,
          row[0] != nullptr ? row[0] : "",
          row[1],
          context,
          context ? row[3] : nullptr,
          context ? row[4] : nullptr,
          context ? row[5] : nullptr,
          definition};
}

// Settings are checked before the first write, so a program that is left out leaves no partial
// text behind. Afterwards they are undone in reverse order: SQL mode, then the connection's
// character sets, then the database collation.
dump_status write_stored_program(const dump_session &session, FILE *out, const char *database,
                                 const char *current_db_collation, const stored_program &program,
                                 const name_quoting &how) {
  int changed = 0;
  if (program.has_context) {
    if (!is_plain_setting(program.client_charset) ||
        !is_plain_setting(program.collation_connection))
      return maybe_die(exit_server_error,
                       "The character set of %s %s cannot be written; it is left out", program.kind,
                       quoted(program.name, true, how).c_str());
    const char *wanted = program.db_collation != nullptr ? program.db_collation : "";
    // Both collations must be known before anything is written: the one switched to, and the
    // database's own that the line after the program switches back to.
    const bool differs = std::strcmp(current_db_collation, wanted) != 0;
    // Looked up only when the names differ, since equal names lead to no ALTER DATABASE in either
    // direction.
    if (differs && get_charset_by_name(current_db_collation, kof_no_flags) == nullptr)
      return maybe_die(exit_server_error,
                       "Unknown collation '%s' of database %s; %s %s is left out",
                       current_db_collation, quoted(database, true, how).c_str(), program.kind,
                       quoted(program.name, true, how).c_str());
    // The last check and the first output in one call: on failure nothing has been written, on
    // success any needed ALTER DATABASE is already in the stream.
    if (switch_db_collation(out, database, ";", current_db_collation, wanted, &changed, how) != 0)
      return maybe_die(exit_server_error, "Unknown collation '%s' of %s %s; it is left out", wanted,
                       program.kind, quoted(program.name, true, how).c_str());
    write_save_block(out, program.client_charset, program.collation_connection, ";");
  } else {
    write_checked(out, old_server_warning);
  }
  // Set for old servers too, because their rows also carry the SQL mode. It stands before the
  // DELIMITER line, so it still ends with ";".
  write_setting_set(session, out, "sql_mode", program.sql_mode, ";");
  // Chosen from the definition exactly as it will be written, version markers included.
  const std::string delimiter = statement_delimiter(program.definition);
  print_checked(out, "DELIMITER %s\n", delimiter.c_str());
  // Written as a view with its length, not through a "%s" format, which would need a terminating
  // null byte.
  write_checked(out, program.definition);
  print_checked(out, "%s\nDELIMITER ;\n", delimiter.c_str());
  write_setting_restore(out, "sql_mode", ";");
  if (program.has_context) {
    write_restore_block(out, ";");
    // The result can be ignored: changed is set only when the names differ, and in that case
    // current_db_collation was already looked up above.
    if (changed != 0) restore_db_collation(out, database, ";", current_db_collation, how);
  }
  return {};
}
