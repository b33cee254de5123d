// Table rows (see data.h). Rows are read one at a time under --quick (the default), so memory
// stays flat however large the table is; the form's row writer takes the result and the row
// format once and formats each row once, straight into its output (sql_rows.h for SQL).
#include "client/data.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "charset/charset.h"
#include "client/comments.h"
#include "client/errors.h"
#include "client/output.h"
#include "client/quoting.h"
#include "client/results.h"
#include "client/run_state.h"
#include "client/sql_rows.h"
#include "client/structure.h"
#include "libkorvo/errmsg.h"

namespace {

// A failure that ends the run before a streamed table's rows were read must not wait for them:
// freeing the result would read every remaining row of the table first. The connection is cut
// instead, as the run closes it next anyway.
dump_status abandoning_rows(const dump_session &session, bool streamed, dump_status failure) {
  if (failure.ends_run() && streamed)
    if (const int fd = korvo_socket_descriptor(session.connection); fd >= 0)
      shutdown(fd, SHUT_RDWR);
  return failure;
}

// A data query answers with one result; a server that announces more is not answering the
// query the dump sent, and the table counts as failed. The announced results are not waited
// for: a server may announce one and never send it.
dump_status refuse_extra_results(owned_result &result, const std::string &query) {
  result.reset();
  return maybe_die(exit_server_error, "Couldn't execute '%s': the server sent more than one result",
                   query.c_str());
}

}  // namespace

dump_status dump_table(const dump_session &session, const dump_settings &settings,
                       const dump_form &form, const char *table, const char *database,
                       const table_plan &plan) {
  const char *table_type = plan.table_type;
  const unsigned ignore_flags = plan.ignore_flags;
  const unsigned num_fields = plan.columns;

  if (std::strcmp(table_type, "VIEW") == 0) return {};
  if (settings.no_data) {
    verbose_msg(settings, "-- Skipping dump data for table '%s', --no-data was used\n", table);
    return {};
  }
  if ((ignore_flags & table_skip_data) != 0) {
    verbose_msg(settings, "-- Warning: Skipping data for table '%s' because it's of type %s\n",
                table, table_type);
    return {};
  }
  if (num_fields == 0) {
    verbose_msg(settings, "-- Skipping dump data for table '%s', it has no fields\n", table);
    return {};
  }
  if (!settings.events && latin1_equal(database, "korvo") && latin1_equal(table, "event")) {
    verbose_msg(settings, "-- Skipping data table korvo.event, --skip-events was used\n");
    return {};
  }
  verbose_msg(settings, "-- Sending SELECT query...\n");

  const std::string quoted_table = quoted(table, true, session.quoting(settings));
  if (std::optional<dump_status> written =
          form.rows_on_server(session, table, quoted_table, plan.order_by))
    return *written;
  const std::string plain_table = quoted(table, false, session.quoting(settings));
  FILE *out = md_result_file;

  print_comment(form, out, false, "\n--\n-- Dumping data for table %s\n--\n", quoted_table.c_str());
  std::string query = "SELECT /*!40001 SQL_NO_CACHE */ * FROM " + quoted_table;
  if (settings.where != nullptr) {
    print_comment(form, out, false, "-- WHERE:  %s\n", settings.where);
    query += " WHERE ";
    query += settings.where;
  }
  if (plan.order_by) {
    print_comment(form, out, false, "-- ORDER BY:  %s\n", plan.order_by->c_str());
    query += " ORDER BY ";
    query += *plan.order_by;
  }
  form.rows_intro(out);

  if (dump_status sent = korvo_query_with_error_report(session.connection, nullptr, query.c_str());
      !sent.ok()) {
    if (sent.ends_run()) return sent;
    return DB_error(session.connection, "when retrieving data from server");
  }
  korvo_result *raw =
      settings.quick ? use_result_set(session.connection) : store_result_set(session.connection);
  if (raw == nullptr) return DB_error(session.connection, "when retrieving data from server");
  owned_result result(raw);
  verbose_msg(settings, "-- Retrieving rows...\n");
  if (korvo_num_fields(result.get()) != num_fields) {
    std::fprintf(stderr, "%s: Error in field count for table: %s !  Aborting.\n", "korvodump",
                 quoted_table.c_str());
    return abandoning_rows(session, settings.quick, maybe_exit(exit_consistency_error));
  }

  // Text between objects in every form (under --xml only when asked for after it).
  if (settings.add_locks) form.text(out, "LOCK TABLES " + plain_table + " WRITE;\n");
  if (settings.disable_keys)
    form.text(out,
              versioned_statement("40000", "ALTER TABLE " + plain_table + " DISABLE KEYS") + ";\n");
  form.rows_start(out, table);
  if (settings.no_autocommit) form.text(out, "set autocommit=0;\n");

  // The result's columns are the same for every row: looked at once here. In a set whose
  // characters are at least one byte, a byte below 0x80 is a character of its own.
  const charset_desc *connection_set = session.character_set();
  const bool ascii_is_single_byte =
      connection_set != nullptr && connection_set->min_char_bytes == 1;
  std::vector<value_kind> kinds;
  kinds.reserve(num_fields);
  korvo_field_seek(result.get(), 0);
  for (unsigned i = 0; i < num_fields; ++i) {
    const korvo_field *field = korvo_fetch_field(result.get());
    if (field == nullptr) {
      // A reply that contradicts itself: nothing of the table can be trusted, --force or not.
      print_message("Not enough fields from table %s! Aborting.\n", quoted_table.c_str());
      return abandoning_rows(session, settings.quick, fatal_failure(exit_consistency_error));
    }
    kinds.push_back(kind_of(*field, ascii_is_single_byte, settings.hex_blob));
  }

  const row_format format{std::move(kinds), connection_set, session.no_backslash_escapes(),
                          settings.charset, settings.net_buffer_length};
  const long row_count = form.write_rows(session, result.get(), out, format, plan.insert);
  form.rows_end(out);
  std::fflush(out);
  check_io(out);

  if (korvo_errno(session.connection) == client_err_out_of_memory)
    die(exit_out_of_memory, "Error %u: %s when dumping table %s at row: %ld",
        korvo_errno(session.connection), korvo_error(session.connection), quoted_table.c_str(),
        row_count);
  if (korvo_errno(session.connection) != 0) {
    char message[1024];
    std::snprintf(message, sizeof(message), "%s: Error %u: %s when dumping table %s at row: %ld\n",
                  "korvodump", korvo_errno(session.connection), korvo_error(session.connection),
                  quoted_table.c_str(), row_count);
    std::fputs(message, stderr);
    return maybe_exit(exit_consistency_error);
  }
  if (korvo_more_results(session.connection)) return refuse_extra_results(result, query);
  if (settings.disable_keys)
    form.text(out,
              versioned_statement("40000", "ALTER TABLE " + plain_table + " ENABLE KEYS") + ";\n");
  if (settings.add_locks) form.text(out, "UNLOCK TABLES;\n");
  if (settings.no_autocommit) form.text(out, "commit;\n");
  return {};
}
