// Queries and their replies: sending a statement (directly, or routed through a replication ring),
// reading the reply (OK packet, result header with its column descriptors, or a local-infile
// request answered through the handle's handlers), further results of a multi-result reply, the
// accessors for the last statement, and the client's protocol operation table.
// Sending a command packet and reading one reply packet are the protocol module's; rows are the
// results module's.
#include <cstring>
#include <string>

#include "libkorvo/errmsg.h"
#include "libkorvo/korvo.h"
#include "libkorvo/korvo_stmt.h"
#include "libkorvo/results.h"

namespace {

constexpr unsigned char ok_marker = 0;
constexpr unsigned char local_infile_marker = 251;
// Column counts are 32-bit in the handle and in every result.
constexpr unsigned long long column_count_limit = 0xFFFFFFFEULL;

const korvo_methods &methods_of(const korvo_handle *handle) {
  return handle->method_table != nullptr ? *handle->method_table : client_methods;
}

void set_error(korvo_handle *handle, unsigned code) {
  set_korvo_error(handle, code, unknown_sqlstate);
}

}  // namespace

int cli_read_query_result(korvo_handle *handle) {
  korvo_handle *h = handle->last_connection_used;
  unsigned long length = cli_safe_read(h);
  if (length == packet_error) return 1;
  free_old_query(h);
  for (;;) {
    unsigned char *packet = h->net_state.packet_data;
    if (packet[0] == ok_marker) return read_ok_packet(h, packet, length);
    if (packet[0] == local_infile_marker) {
      // A server may name any file here; only a caller who asked for the exchange gets it.
      if ((h->conn_options.extra_client_caps & cap_local_infile) == 0) {
        set_error(h, client_err_malformed_packet);
        return 1;
      }
      // The name lives in the packet buffer, which the file's packets overwrite.
      std::string file_name(reinterpret_cast<const char *>(packet + 1),
                            strnlen(reinterpret_cast<const char *>(packet + 1), length - 1));
      if (handle_local_infile(h, file_name.c_str()) != 0) {
        // Once the file's end went out, the server answers the ended exchange; read that answer
        // so the next command starts in step, but report the client's own failure.
        ko_net &net = h->net_state;
        if (net.error_code != client_err_server_lost) {
          const std::uint32_t code = net.error_code;
          char text[sizeof net.error_text];
          char sqlstate[sizeof net.error_sqlstate];
          std::memcpy(text, net.error_text, sizeof text);
          std::memcpy(sqlstate, net.error_sqlstate, sizeof sqlstate);
          if (cli_safe_read(h) != packet_error || net.error_code != client_err_server_lost) {
            net.error_code = code;
            std::memcpy(net.error_text, text, sizeof text);
            std::memcpy(net.error_sqlstate, sqlstate, sizeof sqlstate);
          }
        }
        return 1;
      }
      length = cli_safe_read(h);
      if (length == packet_error) return 1;
      continue;
    }
    unsigned char *pos = packet;
    if (net_field_length_size(*pos) > length) {
      set_error(h, client_err_malformed_packet);
      return 1;
    }
    unsigned long long count = net_field_length_ll(&pos);
    if (count == 0 || count > column_count_limit) {
      set_error(h, client_err_malformed_packet);
      return 1;
    }
    if ((h->status_flags & status_autocommit) == 0) h->status_flags |= status_in_transaction;
    korvo_field *fields = read_column_descriptors(h, count, false, nullptr);
    if (fields == nullptr) return 1;
    h->columns = fields;
    h->column_count = static_cast<std::uint32_t>(count);
    h->conn_state = conn_result_pending;
    return 0;
  }
}

int korvo_send_query(korvo_handle *handle, const char *text, unsigned long length) {
  if (handle->conn_options.parse_replication_queries && handle->is_pivot) {
    switch (korvo_rpl_query_type(text, static_cast<int>(length))) {
      case query_kind_master:
        return korvo_master_send_query(handle, text, length);
      case query_kind_slave:
        return korvo_slave_send_query(handle, text, length);
      case query_kind_admin:
        break;
    }
  }
  handle->last_connection_used = handle;
  return methods_of(handle).advanced_command(handle, cmd_query, nullptr, 0,
                                             reinterpret_cast<const unsigned char *>(text), length,
                                             true, nullptr);
}

int korvo_read_query_result(korvo_handle *handle) {
  return methods_of(handle).read_query_result(handle);
}

int korvo_real_query(korvo_handle *handle, const char *text, unsigned long length) {
  if (korvo_send_query(handle, text, length) != 0) return 1;
  return korvo_read_query_result(handle);
}

int korvo_query(korvo_handle *handle, const char *text) {
  return korvo_real_query(handle, text, std::strlen(text));
}

int korvo_next_result(korvo_handle *handle) {
  if (handle->conn_state != conn_ready) {
    set_error(handle, client_err_commands_out_of_sync);
    return 1;
  }
  net_clear_error(handle);
  handle->rows_affected = ~0ULL;
  if ((handle->last_connection_used->status_flags & status_more_results) == 0) return -1;
  return methods_of(handle).next_result(handle);
}

bool korvo_more_results(korvo_handle *handle) {
  return (handle->last_connection_used->status_flags & status_more_results) != 0;
}

unsigned korvo_field_count(korvo_handle *handle) {
  return handle->last_connection_used->column_count;
}

std::uint64_t korvo_affected_rows(korvo_handle *handle) {
  return handle->last_connection_used->rows_affected;
}

std::uint64_t korvo_insert_id(korvo_handle *handle) {
  return handle->last_connection_used->last_insert_id;
}

unsigned korvo_warning_count(korvo_handle *handle) {
  return handle->warnings;
}

const char *korvo_info(korvo_handle *handle) {
  return handle->info_text;
}

const korvo_methods client_methods = {
    cli_read_query_result, cli_advanced_command,    cli_read_rows,
    cli_use_result,        cli_fetch_lengths,       cli_flush_use_result,
    cli_list_fields,       cli_read_prepare_result, cli_stmt_execute,
    cli_read_binary_rows,  cli_unbuffered_fetch,    nullptr,
    cli_read_statistics,   cli_read_query_result,   cli_read_change_user_result,
    cli_read_binary_rows,  // the rows of a cursor fetch come in the same form
};
