// Triggers of one table (see triggers.h). The definition is read in binary results so that it
// reaches the dump exactly as the server stores it; names inside trigger text are always quoted
// with backticks, because the trigger body is parsed by the server under its own SQL mode.
#include "client/triggers.h"

#include <fcntl.h>

#include <cstring>

#include "charset/charset.h"
#include "client/driver.h"
#include "client/options.h"
#include "client/output.h"
#include "client/result_holder.h"

namespace {

constexpr std::size_t collation_name_size = 32;
constexpr unsigned long double_quote_modes =
    compat_postgresql | compat_peltra | compat_mssql | compat_db2 | compat_maxdb | compat_ansi;
constexpr const char *old_server_warning =
    "--\n-- WARNING: old server version. The following dump may be incomplete.\n--\n";

// Puts the --compatible set back however the trigger writer ends.
class compatible_mode_saver {
 public:
  compatible_mode_saver() : saved_(opt_compatible_mode) { opt_compatible_mode &= ~double_quote_modes; }
  compatible_mode_saver(const compatible_mode_saver &) = delete;
  compatible_mode_saver &operator=(const compatible_mode_saver &) = delete;
  ~compatible_mode_saver() { opt_compatible_mode = saved_; }

 private:
  unsigned long saved_;
};

bool find_ci(std::string_view haystack, std::string_view needle, std::size_t from, std::size_t *at) {
  if (from > haystack.size()) return false;
  match_record records[2];
  const unsigned found = ko_charset_latin1.collation_ops->instr(
      &ko_charset_latin1, haystack.data() + from, haystack.size() - from, needle.data(),
      needle.size(), records, 2);
  if (found == 0) return false;
  *at = from + records[1].start;
  return true;
}

void write_alter_database(FILE *stream, const char *database, const charset_desc *cs,
                          const char *delimiter) {
  print_checked(stream, "ALTER DATABASE %s CHARACTER SET %s COLLATE %s %s\n",
                quoted(database, false).c_str(), cs->charset_name, cs->collation_name, delimiter);
}

void write_save_block(FILE *out, const char *client_charset, const char *collation) {
  print_checked(out,
                "/*!50003 SET @saved_cs_client      = @@character_set_client */ ;\n"
                "/*!50003 SET @saved_cs_results     = @@character_set_results */ ;\n"
                "/*!50003 SET @saved_col_connection = @@collation_connection */ ;\n"
                "/*!50003 SET character_set_client  = %s */ ;\n"
                "/*!50003 SET character_set_results = %s */ ;\n"
                "/*!50003 SET collation_connection  = %s */ ;\n",
                client_charset, client_charset, collation);
}

void write_restore_block(FILE *out) {
  write_checked(out,
                "/*!50003 SET character_set_client  = @saved_cs_client */ ;\n"
                "/*!50003 SET character_set_results = @saved_cs_results */ ;\n"
                "/*!50003 SET collation_connection  = @saved_col_connection */ ;\n");
}

// "user@host" of a trigger listing's Definer column.
void split_definer(const char *definer, std::string &user, std::string &host) {
  std::string_view text = definer != nullptr ? definer : "";
  const std::size_t at = text.rfind('@');
  user = std::string(text.substr(0, at == std::string_view::npos ? text.size() : at));
  host = at == std::string_view::npos ? std::string() : std::string(text.substr(at + 1));
}

// A server without SHOW CREATE TRIGGER: rebuild the statement from the listing.
void write_old_server_trigger(FILE *out, korvo_result *listing, korvo_row row, const char *table) {
  write_checked(out, old_server_warning);
  if (opt_compact) write_checked(out, "/*!50003 SET @OLD_SQL_MODE=@@SQL_MODE*/;\n");
  print_checked(out, "DELIMITER ;;\n/*!50003 SET SESSION SQL_MODE=\"%s\" */;;\n/*!50003 CREATE */ ",
                row[6] != nullptr ? row[6] : "");
  if (korvo_num_fields(listing) > 7) {
    std::string user, host;
    split_definer(row[7], user, host);
    print_checked(out, "/*!50017 DEFINER=%s@%s */ ", quoted(user, false).c_str(),
                  quoted(host, false).c_str());
  }
  const char *statement = row[3] != nullptr ? row[3] : "";
  const char first = statement[0];
  const bool starts_blank = first == ' ' || first == '\t' || first == '\n' || first == '\r';
  print_checked(out, "/*!50003 TRIGGER %s %s %s ON %s FOR EACH ROW%s%s */;;\nDELIMITER ;\n",
                quoted(row[0], false).c_str(), row[4] != nullptr ? row[4] : "",
                row[1] != nullptr ? row[1] : "", quoted(table, true).c_str(),
                starts_blank ? "" : " ", statement);
  if (opt_compact) write_checked(out, "/*!50003 SET SESSION SQL_MODE=@OLD_SQL_MODE */;\n");
}

// The triggers themselves; 1 on failure.
int write_triggers(FILE *out, char *table, char *database) {
  char db_collation[collation_name_size];
  if (switch_character_set_results(korvo, "binary") != 0 ||
      fetch_db_collation(database, db_collation, sizeof(db_collation)) != 0)
    return 1;
  const std::string query = "SHOW TRIGGERS LIKE " + like_quoted(table);
  result_holder listing;
  if (korvo_query_with_error_report(korvo, &listing.result, query.c_str()) != 0) return 1;

  while (korvo_row row = korvo_fetch_row(listing.result)) {
    const std::string show_create = "SHOW CREATE TRIGGER " + quoted(row[0], true);
    if (korvo_query(korvo, show_create.c_str()) != 0) {
      if (opt_xml) {
        const char *text =
            "\nWarning! korvodump being run against old server that does not\n"
            "support 'SHOW CREATE TRIGGERS' statement. Skipping..\n";
        print_xml_comment(out, std::strlen(text), text);
      } else {
        write_old_server_trigger(out, listing.result, row, table);
      }
      continue;
    }
    result_holder create;
    if ((create.result = korvo_store_result(korvo)) == nullptr) return 1;
    while (korvo_row def = korvo_fetch_row(create.result)) {
      if (opt_xml) continue;  // the XML writer renders trigger rows
      std::uint64_t *lengths = korvo_fetch_lengths(create.result);
      const std::string_view statement(def[2] != nullptr ? def[2] : "",
                                       def[2] != nullptr ? lengths[2] : 0);
      const std::string text = rewrite_definer(statement, "*/ /*!50017", " TRIGGER");
      int changed = 0;
      if (switch_db_collation(out, database, ";", db_collation, def[5] != nullptr ? def[5] : "",
                              &changed) != 0)
        return 1;
      write_save_block(out, def[3] != nullptr ? def[3] : "", def[4] != nullptr ? def[4] : "");
      print_checked(out,
                    "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;\n"
                    "/*!50003 SET sql_mode              = '%s' */ ;\n",
                    def[1] != nullptr ? def[1] : "");
      write_checked(out, "DELIMITER ;;\n/*!50003 ");
      write_checked(out, text);
      write_checked(out, " */;;\nDELIMITER ;\n");
      write_checked(out, "/*!50003 SET sql_mode              = @saved_sql_mode */ ;\n");
      write_restore_block(out);
      if (changed != 0 && restore_db_collation(out, database, ";", db_collation) != 0) return 1;
    }
  }
  return switch_character_set_results(korvo, default_charset) != 0 ? 1 : 0;
}

}  // namespace

int fetch_db_collation(const char *database, char *buffer, std::size_t size) {
  const std::string use = "use " + quoted(database, true);
  if (korvo_query_with_error_report(korvo, nullptr, use.c_str()) != 0) return 1;
  korvo_result *result = nullptr;
  if (korvo_query_with_error_report(korvo, &result, "select @@collation_database") != 0) return 1;
  int status = 1;
  if (korvo_num_rows(result) == 1) {
    korvo_row row = korvo_fetch_row(result);
    if (row != nullptr && row[0] != nullptr) {
      std::snprintf(buffer, size, "%s", row[0]);
      status = 0;
    }
  }
  korvo_free_result(result);
  return status;
}

int switch_db_collation(FILE *stream, const char *database, const char *delimiter,
                        const char *current_collation, const char *wanted_collation, int *changed) {
  if (std::strcmp(current_collation, wanted_collation) == 0) {
    *changed = 0;
    return 0;
  }
  const charset_desc *cs = get_charset_by_name(wanted_collation, kof_no_flags);
  if (cs == nullptr) return 1;
  write_alter_database(stream, database, cs, delimiter);
  *changed = 1;
  return 0;
}

int restore_db_collation(FILE *stream, const char *database, const char *delimiter,
                         const char *collation) {
  const charset_desc *cs = get_charset_by_name(collation, kof_no_flags);
  if (cs == nullptr) return 1;
  write_alter_database(stream, database, cs, delimiter);
  return 0;
}

std::string rewrite_definer(std::string_view definition, const char *version_comment,
                            std::string_view keyword) {
  std::size_t definer_at = 0;
  std::size_t keyword_at = 0;
  if (!find_ci(definition, " DEFINER", 0, &definer_at) ||
      !find_ci(definition, keyword, definer_at, &keyword_at))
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

int dump_triggers_for_table(char *table, char *database) {
  FILE *out = md_result_file;
  if (path != nullptr) {
    out = open_sql_file_for_table(table, O_WRONLY | O_APPEND);
    if (out == nullptr) return 1;
  }
  int status;
  {
    compatible_mode_saver saver;
    status = write_triggers(out, table, database);
  }
  // Only the tab-mode file is closed: the main stream stays usable for the rest of the run.
  if (path != nullptr) close_sql_file(out);
  return status;
}
