// The SQL form's statements of the dumped schema objects (see form_sql.h): a database's DROP
// and CREATE, a table from the server's own CREATE text with the DROP before it, and the
// placeholder table that stands in for a view until the view pass. The writers decide what is
// written and check the replies; the text is this file's.
#include <string>
#include <string_view>

#include "client/comments.h"
#include "client/form_sql.h"
#include "client/output.h"
#include "client/quoting.h"
#include "client/results.h"

namespace {

// Servers of these modes read no versioned comment around a statement's character set.
bool double_quote_free_compat(const dump_settings &settings) {
  return (settings.compatible_mode & (compat_korvo323 | compat_korvo40)) != 0;
}

}  // namespace

void sql_form::table_drop(FILE *out, const std::string &plain_table) const {
  print_checked(out, "DROP TABLE IF EXISTS %s;\n", plain_table.c_str());
}

void sql_form::create_statement(FILE *out, std::string_view text, bool log_table) const {
  const char *if_not_exists = "";
  if (log_table && text.size() >= 13) {
    text.remove_prefix(13);
    if_not_exists = "CREATE TABLE IF NOT EXISTS ";
  }
  if (double_quote_free_compat(settings())) {
    write_checked(out, if_not_exists);
    write_checked(out, text);
    write_checked(out, ";\n");
  } else {
    write_checked(out,
                  "/*!40101 SET @saved_cs_client     = @@character_set_client */;\n"
                  "/*!40101 SET character_set_client = utf8 */;\n");
    write_checked(out, if_not_exists);
    write_checked(out, text);
    write_checked(out, ";\n/*!40101 SET character_set_client = @saved_cs_client */;\n");
  }
}

void sql_form::view_placeholder(const dump_session &session, FILE *out, checked_result &fields,
                                const std::string &quoted_table,
                                const std::string &plain_table) const {
  if (fields.row_count() == 0) return;
  if (settings().add_drop_table)
    write_checked(out,
                  versioned_statement("50001", "DROP VIEW IF EXISTS " + plain_table, "*/") + ";\n");
  std::string create = "CREATE TABLE " + quoted_table + " (\n";
  bool first = true;
  while (fields.next()) {
    create += first ? "  " : ",\n  ";
    create += quoted(fields.text(0), false, session.quoting(settings())) + " " + fields.c_str(1);
    first = false;
  }
  create += "\n) ENGINE=KoISAM";
  write_checked(out,
                "SET @saved_cs_client     = @@character_set_client;\n"
                "SET character_set_client = utf8;\n" +
                    versioned_statement("50001", create) +
                    ";\nSET character_set_client = @saved_cs_client;\n");
}

void sql_form::view_placeholder_failed(FILE *out, const std::string &quoted_table,
                                       std::string_view create_text) const {
  print_checked(out, "\n-- failed on view %s: %.*s\n\n", quoted_table.c_str(),
                static_cast<int>(create_text.size()), create_text.data());
}

void sql_form::database_drop(FILE *out, const char *quoted_database) const {
  print_checked(out, "\n/*!40000 DROP DATABASE IF EXISTS %s*/;\n", quoted_database);
}

void sql_form::database_create(FILE *out, const char *quoted_database,
                               std::string_view server_text) const {
  if (server_text.empty()) {
    print_checked(out, "\nCREATE DATABASE /*!32312 IF NOT EXISTS*/ %s;\n", quoted_database);
    return;
  }
  write_checked(out, "\n");
  write_checked(out, server_text);
  write_checked(out, ";\n");
}
