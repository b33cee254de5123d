// The SQL form's statements of the dumped schema objects (see form_sql.h): a database's DROP
// and CREATE, a table from the server's own CREATE text with the DROP before it, and the
// placeholder table that stands in for a view until the view pass, and the view's final
// definition that replaces it. The writers decide what is written and check the replies; the
// text is this file's.
#include <string>
#include <string_view>

#include "client/comments.h"
#include "client/form_sql.h"
#include "client/form_sql_objects.h"
#include "client/output.h"
#include "client/quoting.h"
#include "client/results.h"
#include "client/views.h"
#include "kosys/containers.h"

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

namespace {

class dynamic_string_holder {
 public:
  explicit dynamic_string_holder(std::string_view text) {
    init_dynamic_string_checked(&ds, "", text.size() + 1, 1024);
    dynstr_append_mem_checked(&ds, text.data(), text.size());
  }
  dynamic_string_holder(const dynamic_string_holder &) = delete;
  dynamic_string_holder &operator=(const dynamic_string_holder &) = delete;
  ~dynamic_string_holder() { dynstr_free(&ds); }
  std::string_view view() const { return {ds.text, ds.text_length}; }
  DYNAMIC_STRING ds{};
};

// The server names the check option only at the end of the text; an earlier occurrence may sit
// in a string literal of the select and is left alone.
void rewrite_check_option(DYNAMIC_STRING *text, const std::string &check_option) {
  const std::string search = "WITH " + check_option + " CHECK OPTION";
  const std::string_view current(text->text, text->text_length);
  if (current.size() < search.size() || current.substr(current.size() - search.size()) != search)
    return;
  const std::string replacement = "*/\n/*!50002 " + search;
  dynstr_trunc(text, search.size());
  dynstr_append_mem_checked(text, replacement.data(), replacement.size());
}

void rewrite_definer_clause(const dump_session &session, const dump_settings &settings,
                            DYNAMIC_STRING *text, const char *definer, std::size_t definer_length,
                            const char *security_type) {
  char user[definer_user_size + 1];
  char host[definer_host_size + 1];
  std::size_t user_length = 0;
  std::size_t host_length = 0;
  parse_user(definer, definer_length, user, &user_length, host, &host_length);
  const std::string clause =
      "DEFINER=" + quoted(std::string_view(user, user_length), false, session.quoting(settings)) +
      "@" + quoted(std::string_view(host, host_length), false, session.quoting(settings)) +
      " SQL SECURITY " + security_type;
  const std::string replacement = "*/\n/*!50013 " + clause + " */\n/*!50001";
  replace(text, clause.data(), clause.size(), replacement.data(), replacement.size());
}

// The statements that create the view under its own character sets; `create_statement` is the
// view's CREATE, versioned or bare.
std::string view_block(std::string_view create_statement, const char *client_charset,
                       const char *collation) {
  std::string block;
  block += "/*!50001 SET @saved_cs_client          = @@character_set_client */;\n";
  block += "/*!50001 SET @saved_cs_results         = @@character_set_results */;\n";
  block += "/*!50001 SET @saved_col_connection     = @@collation_connection */;\n";
  block += std::string("/*!50001 SET character_set_client      = ") + client_charset + " */;\n";
  block += std::string("/*!50001 SET character_set_results     = ") + client_charset + " */;\n";
  block += std::string("/*!50001 SET collation_connection      = ") + collation + " */;\n";
  block += create_statement;
  block += ";\n";
  block += "/*!50001 SET character_set_client      = @saved_cs_client */;\n";
  block += "/*!50001 SET character_set_results     = @saved_cs_results */;\n";
  block += "/*!50001 SET collation_connection      = @saved_col_connection */;\n";
  return block;
}

std::string old_server_block(std::string_view create_text) {
  return versioned_statement("50001", create_text) + ";\n";
}

}  // namespace

// The placeholder table is dropped and the view created under its own character sets. The parts
// only newer servers understand (the check option, the definer and security clause) go into
// their own versioned comments; settings that cannot be written as they are, a server without
// the views table, or a "*/" in the text (which would end any versioned piece early) leave the
// server's text as it is.
void sql_form::final_view(const dump_session &session, FILE *out,
                          const view_definition &view) const {
  std::string statements =
      versioned_statement("50001", "DROP TABLE IF EXISTS " + view.plain_table, "*/") + ";\n";
  if (settings().add_drop_table)
    statements +=
        versioned_statement("50001", "DROP VIEW IF EXISTS " + view.plain_table, "*/") + ";\n";
  const std::string_view create_text = view.create_text;
  if (!view.listed || !view.complete || !is_plain_setting(view.client_charset.c_str()) ||
      !is_plain_setting(view.collation_connection.c_str())) {
    statements += old_server_block(create_text);
  } else if (ends_comment(create_text)) {
    statements +=
        view_block(create_text, view.client_charset.c_str(), view.collation_connection.c_str());
  } else {
    dynamic_string_holder text(create_text);
    if (view.check_option != "NONE") rewrite_check_option(&text.ds, view.check_option.c_str());
    rewrite_definer_clause(session, settings(), &text.ds, view.definer.data(), view.definer.size(),
                           view.security_type.c_str());
    statements += view_block("/*!50001 " + std::string(text.view()) + " */",
                             view.client_charset.c_str(), view.collation_connection.c_str());
  }
  write_checked(out, statements);
}
