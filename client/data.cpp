// Table rows (see data.h). Rows are read one at a time under --quick (the default), so memory
// stays flat however large the table is; each row is formatted once, straight into the output
// buffer (sql_rows.h), and in extended mode appended to the open INSERT statement until the next
// row would reach --net_buffer_length.
#include "client/data.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "charset/charset.h"
#include "client/comments.h"
#include "client/errors.h"
#include "client/options.h"
#include "client/output.h"
#include "client/quoting.h"
#include "client/results.h"
#include "client/row_pipeline.h"
#include "client/run_state.h"
#include "client/sql_rows.h"
#include "client/structure.h"
#include "client/tab_files.h"
#include "client/xml.h"
#include "kosys/files.h"
#include "kosys/paths.h"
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

// Tab mode: the server writes the rows into <dir>/<table>.txt on its own host.
dump_status dump_table_to_outfile(const dump_session &session, const dump_settings &settings,
                                  const char *table, const std::string &quoted_table,
                                  const std::optional<std::string> &order_by) {
  char file_name[ko_fn_reflen];
  if (!tab_file_path(settings, table, ".txt", true, file_name))
    return report_tab_name_too_long(settings, table, ".txt");
  // Only ever the file inside the --tab directory: the name holds no separator and no dot.
  // A file that is not there yet is the usual case; one that cannot go fails at its creation.
  static_cast<void>(ko_delete(file_name, kof_no_flags));
  to_unix_path(file_name);

  // The file holds the bytes as the server has them unless a character set was asked for.
  const bool charset_chosen = std::strcmp(settings.default_character_set, "utf8") != 0;
  std::string query = "SELECT /*!40001 SQL_NO_CACHE */ * INTO OUTFILE ";
  query += literal_quoted(session.connection, file_name);
  query += " /*!50138 CHARACTER SET ";
  query += charset_chosen ? settings.default_character_set : "binary";
  query += " */";
  if (settings.fields_terminated_by != nullptr || settings.fields_enclosed_by != nullptr ||
      settings.fields_optionally_enclosed_by != nullptr || settings.fields_escaped_by != nullptr)
    query += " FIELDS";
  add_load_option(query, " TERMINATED BY ", settings.fields_terminated_by);
  add_load_option(query, " ENCLOSED BY ", settings.fields_enclosed_by);
  add_load_option(query, " OPTIONALLY ENCLOSED BY ", settings.fields_optionally_enclosed_by);
  add_load_option(query, " ESCAPED BY ", settings.fields_escaped_by);
  add_load_option(query, " LINES TERMINATED BY ", settings.lines_terminated_by);
  query += " FROM ";
  query += quoted_table;
  if (settings.where != nullptr) {
    query += " WHERE ";
    query += settings.where;
  }
  if (order_by) {
    query += " ORDER BY ";
    query += *order_by;
  }
  if (korvo_real_query(session.connection, query.data(),
                       static_cast<unsigned long>(query.size())) != 0)
    return DB_error(session.connection, "when executing 'SELECT INTO OUTFILE'");
  return {};
}

}  // namespace

void add_load_option(std::string &query, const char *clause, const char *value) {
  if (value == nullptr) return;
  query += clause;
  if (value[0] == '0' && value[1] == 'x') {
    query += value;
    return;
  }
  query += '\'';
  bool escaped_state = false;
  for (const char *p = value; *p != '\0'; ++p) {
    if (*p == '\'' && !escaped_state) query += '\'';
    query += *p;
    escaped_state = (*p == '\\') ? !escaped_state : false;
  }
  // A lone trailing backslash would escape the closing quote.
  if (escaped_state) query += '\\';
  query += '\'';
}

dump_status dump_table(const dump_session &session, const dump_settings &settings,
                       const char *table, const char *database, const table_plan &plan) {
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
  if (settings.tab != nullptr)
    return dump_table_to_outfile(session, settings, table, quoted_table, plan.order_by);
  const std::string plain_table = quoted(table, false, session.quoting(settings));
  FILE *out = md_result_file;

  print_comment(settings, out, false, "\n--\n-- Dumping data for table %s\n--\n",
                quoted_table.c_str());
  std::string query = "SELECT /*!40001 SQL_NO_CACHE */ * FROM " + quoted_table;
  if (settings.where != nullptr) {
    print_comment(settings, out, false, "-- WHERE:  %s\n", settings.where);
    query += " WHERE ";
    query += settings.where;
  }
  if (plan.order_by) {
    print_comment(settings, out, false, "-- ORDER BY:  %s\n", plan.order_by->c_str());
    query += " ORDER BY ";
    query += *plan.order_by;
  }
  if (!settings.xml && !settings.compact) write_checked(out, "\n");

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

  // Under --xml these lines are there only when asked for after it; they stand as text.
  if (settings.add_locks)
    write_dump_text(settings, out, "LOCK TABLES " + plain_table + " WRITE;\n");
  if (settings.disable_keys)
    write_dump_text(
        settings, out,
        versioned_statement("40000", "ALTER TABLE " + plain_table + " DISABLE KEYS") + ";\n");
  if (settings.xml) print_xml_tag(out, "\t", "\n", "table_data", "name=", table, nullptr);
  if (settings.no_autocommit) write_checked(out, "set autocommit=0;\n");

  // The result's columns are the same for every row: looked at once here. In a set whose
  // characters are at least one byte, a byte below 0x80 is a character of its own.
  const charset_desc *connection_set = session.character_set();
  const bool ascii_is_single_byte =
      connection_set != nullptr && connection_set->min_char_bytes == 1;
  std::vector<value_kind> kinds;
  std::vector<xml_column> xml_columns;  // XML value elements carry the column name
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
    if (settings.xml) xml_columns.push_back(xml_column_of(field->col_name));
  }

  const row_format format{std::move(kinds), connection_set, session.no_backslash_escapes(),
                          settings.charset, settings.net_buffer_length};
  const bool extended = settings.extended_insert && !settings.xml;
  const std::string_view insert(plan.insert);
  // Streamed SQL rows are formatted on several threads where there are processors for them;
  // the bytes are the same either way.
  const unsigned formatters = settings.quick && !settings.xml ? row_formatters_for(out) : 0;
  std::optional<long> pipelined;
  if (formatters > 0)
    pipelined = dump_rows_pipelined(result.get(), out, format, insert, extended, formatters);
  long row_count = pipelined.value_or(0);
  if (!pipelined) {
    row_output rows(out);
    extended_inserts statements(rows, insert, format.statement_limit);
    while (korvo_row row = korvo_fetch_row(result.get())) {
      const std::uint64_t *lengths = korvo_fetch_lengths(result.get());
      if (settings.xml)
        write_xml_row(out, row, lengths, format, xml_columns);
      else if (extended)
        statements.add(row, lengths, format);
      else
        add_single_insert(rows, insert, row, lengths, format);
      ++row_count;
    }
    statements.finish();
    rows.flush();
  }
  if (settings.xml) write_checked(out, "\t</table_data>\n");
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
    write_dump_text(
        settings, out,
        versioned_statement("40000", "ALTER TABLE " + plain_table + " ENABLE KEYS") + ";\n");
  if (settings.add_locks) write_checked(out, "UNLOCK TABLES;\n");
  if (settings.no_autocommit) write_checked(out, "commit;\n");
  return {};
}
