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
#include "client/output.h"
#include "client/quoting.h"
#include "client/results.h"
#include "client/run_state.h"

namespace {

// The row of the server's views table for the view into view, or the failure (reported) that
// keeps the placeholder.
dump_status read_view(const dump_session &session, const char *table, const char *database,
                      view_definition &view) {
  // The table and database names are compared as string values here, so they are quoted as
  // literals for this connection, not as backtick names as in the SHOW CREATE query.
  const std::string query =
      "SELECT CHECK_OPTION, DEFINER, SECURITY_TYPE, CHARACTER_SET_CLIENT, COLLATION_CONNECTION "
      "FROM information_schema.views WHERE table_name=" +
      literal_quoted(session.connection, table) +
      " AND table_schema=" + literal_quoted(session.connection, database);
  if (korvo_query(session.connection, query.c_str()) != 0) {
    // A server without the views table: the view is its own text, unchanged. Any other failure
    // keeps the placeholder and is reported.
    const unsigned error = korvo_errno(session.connection);
    // This returns success with view.listed not set, so get_view_structure carries on and hands
    // the form a view that has its CREATE text but no row values.
    if (error == er_unknown_table || error == er_no_such_table || error == er_bad_database)
      return {};
    return maybe_die(exit_server_error, "Couldn't execute '%s': %s (%u)", query.c_str(),
                     korvo_error(session.connection), error);
  }
  checked_result views;
  if ((*views.out() = store_result_set(session.connection)) == nullptr)
    return DB_error(session.connection,
                    "when trying to save the result of SHOW CREATE TABLE in ds_view.");
  if (dump_status checked = views.expect_columns(5, query); !checked.ok()) return checked;
  // An empty result is a failure, unlike a missing views table: the server has the table but gives
  // no row for this view.
  if (!views.next())
    return DB_error(session.connection,
                    "when trying to save the result of SHOW CREATE TABLE in ds_view.");
  // listed records that a row was found; complete starts true and is cleared by the first NULL
  // column.
  view.listed = true;
  view.complete = true;
  // The order must match the SELECT list, since column i is stored through values[i]: column 1,
  // DEFINER, goes to view.definer.
  std::string *const values[] = {&view.check_option, &view.definer, &view.security_type,
                                 &view.client_charset, &view.collation_connection};
  for (unsigned i = 0; i < 5; ++i) {
    // A NULL does not fail the read. Its string is left alone, the remaining columns are still
    // copied, and the form can tell from complete that something is missing.
    if (views.is_null(i))
      view.complete = false;
    else
      values[i]->assign(views.text(i));
  }
  return {};
}

}  // namespace

void parse_user(const char *text, std::size_t length, char *user, std::size_t *user_length,
                char *host, std::size_t *host_length) {
  const std::string_view definer(text, length);
  // Searching from the end lets the user part contain "@" itself: "a@b@%" splits into user "a@b"
  // and host "%".
  const std::size_t at = definer.rfind('@');
  std::string_view user_part;
  std::string_view host_part;
  if (at != std::string_view::npos) {
    user_part = definer.substr(0, std::min(at, definer_user_size));
    // With "@" as the last byte, at + 1 equals the length, which substr accepts, giving an empty
    // host.
    host_part = definer.substr(at + 1, definer_host_size);
  }
  std::memcpy(user, user_part.data(), user_part.size());
  user[user_part.size()] = '\0';
  std::memcpy(host, host_part.data(), host_part.size());
  host[host_part.size()] = '\0';
  *user_length = user_part.size();
  *host_length = host_part.size();
}

// Works in place by cutting text at the match and appending the replacement and the saved tail.
// With "cd" replaced by "X", "abcdef" is cut to "ab", then grows to "abX" and "abXef". An empty
// search matches at offset 0, so the replacement is put in front.
int replace(DYNAMIC_STRING *text, const char *search, std::size_t search_length,
            const char *replacement, std::size_t replacement_length) {
  const std::string_view current(text->text, text->text_length);
  const std::size_t at = current.find(std::string_view(search, search_length));
  if (at == std::string_view::npos) return 1;
  // The tail needs its own copy: current only points into text's buffer, which the appends below
  // overwrite and may reallocate.
  const std::string tail(current.substr(at + search_length));
  text->text_length = at;
  dynstr_append_mem_checked(text, replacement, replacement_length);
  dynstr_append_mem_checked(text, tail.data(), tail.size());
  return 0;
}

dump_status get_view_structure(const dump_session &session, const dump_settings &settings,
                               const dump_form &form, char *table, char *database) {
  // Without CREATE statements there is no view to write, so this counts as success and nothing is
  // queried.
  if (settings.no_create_info) return {};
  verbose_msg(settings, "-- Retrieving view structure for table %s...\n", table);
  view_definition view;
  view.quoted_table = quoted(table, true, session.quoting(settings));
  view.plain_table = quoted(table, false, session.quoting(settings));
  const std::string &quoted_table = view.quoted_table;

  binary_results binary(session, settings, "view " + quoted_table);
  if (dump_status switched = binary.status(); !switched.ok()) return switched;
  const std::string query = "SHOW CREATE TABLE " + quoted_table;
  checked_result create;
  if (dump_status read =
          korvo_query_with_error_report(session.connection, create.out(), query.c_str());
      !read.ok()) {
    // A failure that ends the run returns at once; one that only loses this view goes through the
    // restore first, so that the next object does not start in binary results.
    if (read.ends_run()) return read;
    // Under --force the object is passed over; the switch back is still owed.
    if (dump_status restored = binary.restore(); !restored.ok()) return restored;
    return read;
  }
  if (dump_status checked = create.expect_columns(2, query); !checked.ok()) return checked;
  // The name of the first result column tells a view from a base table, so the caller may pass
  // either kind. A base table is a success unless the restore fails.
  if (std::strcmp(create.column_name(0), "View") != 0) {
    verbose_msg(settings, "-- It's base table, skipped\n");
    return binary.restore();
  }
  if (!create.next() || create.is_null(1))
    return report_unusable_reply(query, ("no CREATE text for view " + quoted_table).c_str());
  view.create_text = create.text(1);
  // The status is held rather than returned, because a failure that lets the run continue must
  // still pass the restore below. If that restore fails too, its status is the one returned.
  dump_status read = read_view(session, table, database, view);
  if (read.ends_run()) return read;
  if (dump_status restored = binary.restore(); !restored.ok()) return restored;
  if (!read.ok()) return read;

  FILE *out = nullptr;
  // The output is opened only after every read and the restore have succeeded, so none of the
  // failures above can leave a partly written view.
  if (dump_status opened = form.open_object_file(session, table, database, object_file::fresh, out);
      !opened.ok())
    return opened;
  print_comment(form, out, false, "\n--\n-- Final view structure for view %s\n--\n\n",
                quoted_table.c_str());
  form.final_view(session, out, view);
  form.close_object_file(session, out, true);
  return {};
}
