// The view pass (see views.h). Nothing of a view is written until everything needed for it has
// been read: a restore that drops the placeholder table must also find the view that replaces
// it, so a failed query leaves the placeholder in place and records the failure instead.
#include "client/views.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "client/comments.h"
#include "client/errors.h"
#include "client/form_sql_objects.h"
#include "client/output.h"
#include "client/quoting.h"
#include "client/results.h"
#include "client/run_state.h"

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

// The statements of the final view, or the failure (reported) that keeps the placeholder.
dump_status read_view(const dump_session &session, const dump_settings &settings, const char *table,
                      const char *database, std::string_view create_text, std::string &statements) {
  const std::string query =
      "SELECT CHECK_OPTION, DEFINER, SECURITY_TYPE, CHARACTER_SET_CLIENT, COLLATION_CONNECTION "
      "FROM information_schema.views WHERE table_name=" +
      literal_quoted(session.connection, table) +
      " AND table_schema=" + literal_quoted(session.connection, database);
  if (korvo_query(session.connection, query.c_str()) != 0) {
    // A server without the views table: its own text, unchanged. Any other failure keeps the
    // placeholder and is reported.
    const unsigned error = korvo_errno(session.connection);
    if (error == er_unknown_table || error == er_no_such_table || error == er_bad_database) {
      statements = old_server_block(create_text);
      return {};
    }
    return maybe_die(exit_server_error, "Couldn't execute '%s': %s (%u)", query.c_str(),
                     korvo_error(session.connection), error);
  }
  checked_result views;
  if ((*views.out() = store_result_set(session.connection)) == nullptr)
    return DB_error(session.connection,
                    "when trying to save the result of SHOW CREATE TABLE in ds_view.");
  if (dump_status checked = views.expect_columns(5, query); !checked.ok()) return checked;
  if (!views.next())
    return DB_error(session.connection,
                    "when trying to save the result of SHOW CREATE TABLE in ds_view.");
  const bool complete = !views.is_null(0) && !views.is_null(1) && !views.is_null(2) &&
                        !views.is_null(3) && !views.is_null(4);
  if (!complete || !is_plain_setting(views.value(3)) || !is_plain_setting(views.value(4))) {
    // Settings that cannot be written as they are: the server's text is still the view.
    statements = old_server_block(create_text);
    return {};
  }
  if (ends_comment(create_text)) {
    // A "*/" in a name, the definer or the select would end any of the versioned pieces early.
    statements = view_block(create_text, views.c_str(3), views.c_str(4));
    return {};
  }
  dynamic_string_holder text(create_text);
  if (views.text(0) != "NONE") rewrite_check_option(&text.ds, views.c_str(0));
  const std::string_view definer = views.text(1);
  rewrite_definer_clause(session, settings, &text.ds, definer.data(), definer.size(),
                         views.c_str(2));
  statements =
      view_block("/*!50001 " + std::string(text.view()) + " */", views.c_str(3), views.c_str(4));
  return {};
}

}  // namespace

void parse_user(const char *text, std::size_t length, char *user, std::size_t *user_length,
                char *host, std::size_t *host_length) {
  const std::string_view definer(text, length);
  const std::size_t at = definer.rfind('@');
  std::string_view user_part;
  std::string_view host_part;
  if (at != std::string_view::npos) {
    user_part = definer.substr(0, std::min(at, definer_user_size));
    host_part = definer.substr(at + 1, definer_host_size);
  }
  std::memcpy(user, user_part.data(), user_part.size());
  user[user_part.size()] = '\0';
  std::memcpy(host, host_part.data(), host_part.size());
  host[host_part.size()] = '\0';
  *user_length = user_part.size();
  *host_length = host_part.size();
}

int replace(DYNAMIC_STRING *text, const char *search, std::size_t search_length,
            const char *replacement, std::size_t replacement_length) {
  const std::string_view current(text->text, text->text_length);
  const std::size_t at = current.find(std::string_view(search, search_length));
  if (at == std::string_view::npos) return 1;
  const std::string tail(current.substr(at + search_length));
  text->text_length = at;
  dynstr_append_mem_checked(text, replacement, replacement_length);
  dynstr_append_mem_checked(text, tail.data(), tail.size());
  return 0;
}

dump_status get_view_structure(const dump_session &session, const dump_settings &settings,
                               const dump_form &form, char *table, char *database) {
  if (settings.no_create_info) return {};
  verbose_msg(settings, "-- Retrieving view structure for table %s...\n", table);
  const std::string quoted_table = quoted(table, true, session.quoting(settings));
  const std::string plain_table = quoted(table, false, session.quoting(settings));

  binary_results binary(session, settings, "view " + quoted_table);
  if (dump_status switched = binary.status(); !switched.ok()) return switched;
  const std::string query = "SHOW CREATE TABLE " + quoted_table;
  checked_result create;
  if (dump_status read =
          korvo_query_with_error_report(session.connection, create.out(), query.c_str());
      !read.ok()) {
    if (read.ends_run()) return read;
    // Under --force the object is passed over; the switch back is still owed.
    if (dump_status restored = binary.restore(); !restored.ok()) return restored;
    return read;
  }
  if (dump_status checked = create.expect_columns(2, query); !checked.ok()) return checked;
  if (std::strcmp(create.column_name(0), "View") != 0) {
    verbose_msg(settings, "-- It's base table, skipped\n");
    return binary.restore();
  }
  if (!create.next() || create.is_null(1))
    return report_unusable_reply(query, ("no CREATE text for view " + quoted_table).c_str());
  const std::string create_text(create.text(1));
  std::string statements;
  dump_status read = read_view(session, settings, table, database, create_text, statements);
  if (read.ends_run()) return read;
  if (dump_status restored = binary.restore(); !restored.ok()) return restored;
  if (!read.ok()) return read;

  FILE *out = nullptr;
  if (dump_status opened = form.open_object_file(session, table, database, object_file::fresh, out);
      !opened.ok())
    return opened;
  print_comment(form, out, false, "\n--\n-- Final view structure for view %s\n--\n\n",
                quoted_table.c_str());
  std::string drops =
      versioned_statement("50001", "DROP TABLE IF EXISTS " + plain_table, "*/") + ";\n";
  if (settings.add_drop_table)
    drops += versioned_statement("50001", "DROP VIEW IF EXISTS " + plain_table, "*/") + ";\n";
  form.text(out, drops);
  form.text(out, statements);
  form.close_object_file(session, out, true);
  return {};
}
