// The command core shared by the handshake and every later request: reading one reply with its
// error-packet handling (cli_safe_read), sending a command with the state checks and the
// reconnection rule (cli_advanced_command), decoding an OK packet, and dropping the pending
// result's column descriptors. Result sets themselves are the results module's.
#include <cstring>

#include "libkorvo/errmsg.h"
#include "libkorvo/korvo.h"
#include "libkorvo/results.h"
#include "libkorvo/sigpipe_guard.h"
#include "libkorvo/wire.h"

namespace {

constexpr std::size_t column_arena_block = 8192;

// Copies the server's message: up to its first zero byte, the packet's end or 511 bytes.
void copy_server_message(ko_net *net, const unsigned char *from, const unsigned char *end) {
  std::size_t room = static_cast<std::size_t>(end - from);
  if (room > sizeof(net->error_text) - 1) room = sizeof(net->error_text) - 1;
  std::size_t n = strnlen(reinterpret_cast<const char *>(from), room);
  std::memcpy(net->error_text, from, n);
  net->error_text[n] = '\0';
}

}  // namespace

unsigned long cli_safe_read(korvo_handle *handle) {
  ko_net *net = &handle->net_state;
  unsigned long length = 0;
  if (net->transport != nullptr) {
    sigpipe_guard guard((handle->client_caps & cap_no_sigpipe) != 0);
    length = ko_net_read(net);
  }
  if (length == packet_error || length == 0) {
    unsigned transport_error = net->error_code;
    end_server(handle);
    set_korvo_error(handle,
                    transport_error == net_error_packet_too_large ? client_err_net_packet_too_large
                                                                  : client_err_server_lost,
                    unknown_sqlstate);
    append_net_failure_note(handle, nullptr);
    return packet_error;
  }
  unsigned char *packet = net->packet_data;
  if (packet[0] == error_packet_marker) {
    const unsigned char *end = packet + length;
    if (length > 3) {
      net->error_code = uint2korr(packet + 1);
      const unsigned char *message = packet + 3;
      // "#" and five SQLSTATE characters, only when all six are inside the packet.
      if ((handle->server_caps & cap_protocol_v41) != 0 && packet[3] == '#' && length >= 9) {
        std::memcpy(net->error_sqlstate, packet + 4, 5);
        net->error_sqlstate[5] = '\0';
        message = packet + 9;
      } else {
        std::strcpy(net->error_sqlstate, unknown_sqlstate);
      }
      copy_server_message(net, message, end);
    } else {
      set_korvo_error(handle, client_err_unknown, unknown_sqlstate);
    }
    handle->status_flags &= ~status_more_results;
    return packet_error;
  }
  return length;
}

int cli_advanced_command(korvo_handle *handle, korvo_command command, const unsigned char *header,
                         std::size_t header_length, const unsigned char *argument,
                         std::size_t argument_length, bool skip_reply, stmt_handle *statement) {
  ko_net *net = &handle->net_state;
  sigpipe_guard guard((handle->client_caps & cap_no_sigpipe) != 0);
  // A statement prepared on the lost connection means nothing to a new one, so commands of a
  // statement never reconnect.
  if (net->transport == nullptr) {
    if (korvo_reconnect(handle) != 0 || statement != nullptr) return 1;
  }
  if (handle->conn_state != conn_ready || (handle->status_flags & status_more_results) != 0) {
    set_korvo_error(handle, client_err_commands_out_of_sync, unknown_sqlstate);
    return 1;
  }
  net_clear_error(handle);
  handle->info_text = nullptr;
  handle->rows_affected = ~0ULL;
  net_clear(net, command != cmd_quit);
  if (net_write_command(net, command, header, header_length, argument, argument_length) != 0) {
    if (net->error_code == net_error_packet_too_large) {
      set_korvo_error(handle, client_err_net_packet_too_large, unknown_sqlstate);
      return 1;
    }
    end_server(handle);
    if (korvo_reconnect(handle) != 0) {
      append_net_failure_note(handle, nullptr);
      return 1;
    }
    if (statement != nullptr) return 1;
    if (net_write_command(net, command, header, header_length, argument, argument_length) != 0) {
      set_korvo_error(handle, client_err_server_gone, unknown_sqlstate);
      return 1;
    }
  }
  if (!skip_reply) {
    handle->last_packet_length = cli_safe_read(handle);
    if (handle->last_packet_length == packet_error) return 1;
  }
  return 0;
}

int read_ok_packet(korvo_handle *handle, unsigned char *packet, unsigned long length) {
  unsigned char *pos = packet + 1;
  unsigned char *end = packet + length;
  auto lenenc_fits = [&] {
    return pos < end && net_field_length_size(*pos) <= static_cast<std::size_t>(end - pos);
  };
  auto malformed = [&] {
    set_korvo_error(handle, client_err_malformed_packet, unknown_sqlstate);
    return 1;
  };
  if (!lenenc_fits()) return malformed();
  handle->rows_affected = net_field_length_ll(&pos);
  if (!lenenc_fits()) return malformed();
  handle->last_insert_id = net_field_length_ll(&pos);
  if ((handle->server_caps & cap_protocol_v41) != 0) {
    if (end - pos < 4) return malformed();
    handle->status_flags = uint2korr(pos);
    handle->warnings = uint2korr(pos + 2);
    pos += 4;
  } else if ((handle->server_caps & cap_transactions) != 0) {
    if (end - pos < 2) return malformed();
    handle->status_flags = uint2korr(pos);
    handle->warnings = 0;
    pos += 2;
  }
  if (pos < end) {
    if (!lenenc_fits()) return malformed();
    unsigned long long info_length = net_field_length_ll(&pos);
    // The message runs to the end of the packet, ended by the zero the packet layer adds.
    if (info_length != 0 && info_length != null_length)
      handle->info_text = reinterpret_cast<char *>(pos);
  }
  return 0;
}

void free_old_query(korvo_handle *handle) {
  free_root(&handle->column_arena, 0);
  init_alloc_root(&handle->column_arena, column_arena_block, 0);
  handle->columns = nullptr;
  handle->column_count = 0;
  handle->warnings = 0;
  handle->info_text = nullptr;
}
