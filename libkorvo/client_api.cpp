// The client interface around queries: informational getters, the small administrative commands
// (shutdown, refresh, kill, ping, statistics, debug, server options, transactions) and the
// listings (databases, tables, columns, processes).
// Option handling, escaping and replication routing have modules of their own; the shared command
// sending is the protocol module's.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "charset/charset.h"
#include "libkorvo/errmsg.h"
#include "libkorvo/korvo.h"
#include "libkorvo/results.h"
#include "libkorvo/vio_tls.h"
#include "libkorvo/wire.h"

namespace {

// Serves the calls around queries from fields the handshake left in the handle, from small command
// packets, and from SQL text sent through korvo_query. Command arguments are packed into a few
// bytes and go through simple_command to the handle's operation table. Database and table listings
// are built as statements; column and process listings send commands of their own and turn the
// reply's descriptors into a result. These paths share the handle's packet buffer, columns and
// column count.
constexpr const char *client_version_text = "5.1.67";
// Has to change together with the text above: 5 * 10000 + 1 * 100 + 67 = 50167.
constexpr unsigned long client_version_number = 50167;
constexpr std::size_t listing_buffer_size = 255;
// Copying the pattern stops this far before the buffer's end, leaving room for "%'" and the NUL.
constexpr std::size_t wild_margin = 5;
constexpr std::size_t field_list_part_limit = 128;

const korvo_methods &methods_of(const korvo_handle *handle) {
  return handle->method_table != nullptr ? *handle->method_table : client_methods;
}

// Returns 0 on success. Unless skip_reply is set, the reply is in the packet buffer on return,
// which korvo_stat and korvo_list_processes build on.
int simple_command(korvo_handle *handle, korvo_command command, const unsigned char *argument,
                   std::size_t length, bool skip_reply = false) {
  return methods_of(handle).advanced_command(handle, command, nullptr, 0, argument, length,
                                             skip_reply, nullptr);
}

// Appends " like '<pattern>'" to the statement in [to, buffer_end). Under the server's
// no-backslash-escapes mode a backslash does not protect a quote inside a literal, so the quote
// is doubled instead; a pattern that does not fit is cut and ended with "%".
void append_wild(char *to, const char *buffer_end, const char *wild, bool no_backslash_escapes) {
  if (wild == nullptr || wild[0] == '\0') return;
  // With the 255-byte buffer the loop stops at offset 250 at the latest, so "%", the quote and the
  // zero land at 250 to 252 at most.
  const char *end = buffer_end - wild_margin;
  constexpr std::string_view like = " like '";
  std::memcpy(to, like.data(), like.size());
  to += like.size();
  while (*wild != '\0' && to < end) {
    bool quote = *wild == '\'';
    bool backslash = *wild == '\\';
    // The pattern a'b becomes a\'b by default and a''b in no-backslash-escapes mode, where a
    // backslash is copied like any other character.
    if (quote || (backslash && !no_backslash_escapes)) {
      // The escape and the character go in together or not at all.
      if (to + 1 >= end) break;
      *to++ = quote && no_backslash_escapes ? '\'' : '\\';
    }
    *to++ = *wild++;
  }
  if (*wild != '\0') *to++ = '%';
  to[0] = '\'';
  to[1] = '\0';
}

// The caller frees the result; null means failure. The statement has to be short: "show databases"
// takes 14 bytes and " like '" 7, which leaves 229 below the margin for the escaped pattern.
korvo_result *list_with_wild(korvo_handle *handle, const char *statement, const char *wild) {
  char buffer[listing_buffer_size];
  std::size_t length = std::strlen(statement);
  std::memcpy(buffer, statement, length + 1);
  append_wild(buffer + length, buffer + sizeof(buffer), wild,
              (handle->status_flags & status_no_backslash_escapes) != 0);
  if (korvo_query(handle, buffer) != 0) return nullptr;
  return korvo_store_result(handle);
}

// Reads the next decimal number of a version text; stops at the text's end.
unsigned long version_part(const char **pos) {
  char *end = nullptr;
  // At the text's end strtoul converts nothing and gives 0, so a missing part counts as 0;
  // otherwise the one character after the number is skipped.
  unsigned long value = std::strtoul(*pos, &end, 10);
  *pos = *end != '\0' ? end + 1 : end;
  return value;
}

}  // namespace

// ---- information

const char *korvo_get_server_info(korvo_handle *handle) {
  return handle->server_version_text;
}

// Parses the text on each call: "5.1.67-log" gives 50167 and "5.1" gives 50100. Without a stored
// text the answer is 0.
unsigned long korvo_get_server_version(korvo_handle *handle) {
  const char *pos = handle->server_version_text;
  if (pos == nullptr) return 0;
  unsigned long major = version_part(&pos);
  unsigned long minor = version_part(&pos);
  unsigned long patch = version_part(&pos);
  return major * 10000 + minor * 100 + patch;
}

const char *korvo_get_host_info(korvo_handle *handle) {
  // This text heads the one allocation that also holds the host name, socket path and server
  // version, so all four go together in korvo_close_free.
  return handle->host_description;
}
unsigned korvo_get_proto_info(korvo_handle *handle) {
  return handle->greeting_protocol;
}
const char *korvo_get_client_info() {
  return client_version_text;
}
unsigned long korvo_get_client_version() {
  return client_version_number;
}
unsigned long korvo_thread_id(korvo_handle *handle) {
  return static_cast<unsigned long>(handle->connection_id);
}

const char *korvo_character_set_name(korvo_handle *handle) {
  return handle->conn_charset->charset_name;
}

void korvo_get_character_set_info(korvo_handle *handle, korvo_charset_info *out) {
  const charset_desc *cs = handle->conn_charset;
  out->number = cs->id;
  out->state = cs->state_flags;
  out->csname = cs->charset_name;
  out->name = cs->collation_name;
  out->comment = cs->description;
  out->mbminlen = cs->min_char_bytes;
  out->mbmaxlen = cs->max_char_bytes;
  out->dir = handle->conn_options.charset_directory != nullptr
                 ? handle->conn_options.charset_directory
                 : charsets_dir;
}

const char *korvo_get_ssl_cipher(korvo_handle *handle) {
  return vio_ssl_cipher(handle->net_state.transport);
}

void korvo_debug(const char *) {}

// ---- administrative commands

int korvo_shutdown(korvo_handle *handle, unsigned level) {
  unsigned char argument[1] = {static_cast<unsigned char>(level)};
  return simple_command(handle, cmd_shutdown, argument, sizeof(argument));
}

int korvo_refresh(korvo_handle *handle, unsigned options) {
  unsigned char argument[1] = {static_cast<unsigned char>(options)};
  return simple_command(handle, cmd_refresh, argument, sizeof(argument));
}

int korvo_kill(korvo_handle *handle, unsigned long id) {
  unsigned char argument[4];
  // Four bytes hold a connection id in full, since parse_greeting reads it from four bytes.
  int4store(argument, id);
  return simple_command(handle, cmd_process_kill, argument, sizeof(argument));
}

int korvo_set_server_option(korvo_handle *handle, unsigned option) {
  unsigned char argument[2];
  int2store(argument, option);
  return simple_command(handle, cmd_set_option, argument, sizeof(argument));
}

int korvo_dump_debug_info(korvo_handle *handle) {
  return simple_command(handle, cmd_debug, nullptr, 0);
}

int korvo_ping(korvo_handle *handle) {
  return simple_command(handle, cmd_ping, nullptr, 0);
}

// Returns the reply in place, so the text lasts only until the packet buffer is reused. An empty
// reply sets an error and returns its message instead of null.
const char *cli_read_statistics(korvo_handle *handle) {
  ko_net *net = &handle->net_state;
  net->packet_data[handle->last_packet_length] = '\0';
  if (net->packet_data[0] == '\0') {
    set_korvo_error(handle, client_err_wrong_host_info, unknown_sqlstate);
    return net->error_text;
  }
  return reinterpret_cast<const char *>(net->packet_data);
}

// Success and failure both return a text; the handle's error code tells them apart.
const char *korvo_stat(korvo_handle *handle) {
  if (simple_command(handle, cmd_statistics, nullptr, 0) != 0) return handle->net_state.error_text;
  return methods_of(handle).read_statistics(handle);
}

// True means failure, here and in korvo_commit and korvo_rollback.
bool korvo_autocommit(korvo_handle *handle, bool on) {
  return korvo_query(handle, on ? "set autocommit=1" : "set autocommit=0") != 0;
}

bool korvo_commit(korvo_handle *handle) {
  return korvo_query(handle, "commit") != 0;
}
bool korvo_rollback(korvo_handle *handle) {
  return korvo_query(handle, "rollback") != 0;
}

// ---- listings

korvo_result *korvo_list_dbs(korvo_handle *handle, const char *wild) {
  return list_with_wild(handle, "show databases", wild);
}

korvo_result *korvo_list_tables(korvo_handle *handle, const char *wild) {
  return list_with_wild(handle, "show tables", wild);
}

// No column count comes ahead of these descriptors, so the reader reports how many it found.
// korvo_list_fields needs the stored column_count to size its result.
korvo_field *cli_list_fields(korvo_handle *handle) {
  unsigned count = 0;
  korvo_field *fields = read_column_descriptors(handle, 0, true, &count);
  if (fields == nullptr) return nullptr;
  handle->column_count = count;
  return fields;
}

korvo_result *korvo_list_fields(korvo_handle *handle, const char *table, const char *wild) {
  free_old_query(handle);
  if (table == nullptr) table = "";
  // Holds the table name, a zero and the pattern: t1 and a% make 2 + 1 + 2 = 5 bytes. The pattern
  // is not part of an SQL literal here, so it is not escaped.
  unsigned char buffer[2 * field_list_part_limit + 1];
  std::size_t table_length = strnlen(table, field_list_part_limit);
  std::memcpy(buffer, table, table_length);
  buffer[table_length] = '\0';
  std::size_t wild_length = wild != nullptr ? strnlen(wild, field_list_part_limit) : 0;
  if (wild_length != 0) std::memcpy(buffer + table_length + 1, wild, wild_length);
  handle->last_connection_used = handle;
  // The reply is left unread here because list_fields reads the descriptors from the connection.
  if (simple_command(handle, cmd_field_list, buffer, table_length + 1 + wild_length, true) != 0)
    return nullptr;
  korvo_field *fields = methods_of(handle).list_fields(handle);
  if (fields == nullptr) return nullptr;
  handle->columns = fields;
  korvo_result *result = allocate_result(handle, handle->column_count);
  if (result == nullptr) return nullptr;
  take_descriptors(handle, result);
  // A field listing has no rows, so the result starts out at its end.
  result->at_end = true;
  return result;
}

korvo_result *korvo_list_processes(korvo_handle *handle) {
  handle->last_connection_used = handle;
  if (simple_command(handle, cmd_process_info, nullptr, 0) != 0) return nullptr;
  free_old_query(handle);
  unsigned char *pos = handle->net_state.packet_data;
  unsigned long length = handle->last_packet_length;
  // The first byte tells how long the number is; checking that against the packet length keeps the
  // decoder inside the reply.
  if (net_field_length_size(*pos) > length) {
    set_korvo_error(handle, client_err_malformed_packet, unknown_sqlstate);
    return nullptr;
  }
  unsigned long long count = net_field_length_ll(&pos);
  if (count == 0 || count == null_length || count > 0xFFFFFFFEULL) {
    set_korvo_error(handle, client_err_malformed_packet, unknown_sqlstate);
    return nullptr;
  }
  korvo_field *fields = read_column_descriptors(handle, count, false, nullptr);
  if (fields == nullptr) return nullptr;
  // Columns, count and pending state have to be in place before korvo_store_result, just as
  // cli_read_query_result leaves them after a result header.
  handle->columns = fields;
  handle->column_count = static_cast<std::uint32_t>(count);
  handle->conn_state = conn_result_pending;
  return korvo_store_result(handle);
}
