// The prepared-statement interface of the client library: the statement record, the bind
// slots through which a caller passes parameter values and receives result values, and every
// korvo_stmt_* call. A statement belongs to the connection it was created on until it is
// closed or the connection detaches it; its descriptors, binds and rows live in its own arenas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libkorvo/datetime.h"
#include "libkorvo/korvo.h"

// Server status bits of the cursor protocol.
inline constexpr std::uint32_t status_cursor_exists = 0x40;
inline constexpr std::uint32_t status_last_row_sent = 0x80;

// korvo_stmt_fetch results beyond 0 and 1.
inline constexpr int stmt_no_data = 100;
inline constexpr int stmt_data_truncated = 101;

enum stmt_attr_type : unsigned {
  stmt_attr_update_max_length = 0,  // bool
  stmt_attr_cursor_type = 1,        // unsigned long: cursor_type_*
  stmt_attr_prefetch_rows = 2,      // unsigned long
};

inline constexpr unsigned long cursor_type_no_cursor = 0;
inline constexpr unsigned long cursor_type_read_only = 1;

enum stmt_state_value : int {
  stmt_init_done = 1,
  stmt_prepare_done = 2,
  stmt_execute_done = 3,
  stmt_fetch_done = 4,
};

struct bind_slot;
// Writes one parameter value at the packet layer's write cursor (room was made before).
using param_store_fn = void (*)(ko_net *net, bind_slot *slot);
// Delivers one column value (its bytes inside the current row, already checked to lie in it)
// into the slot's buffer.
using result_fetch_fn = void (*)(bind_slot *slot, korvo_field *field, const unsigned char *value,
                                 std::size_t length);
// Accounts for one column value without delivering it (the longest-value measurement).
using result_skip_fn = void (*)(bind_slot *slot, korvo_field *field, std::size_t length);

struct bind_slot {
  std::uint64_t *length_ptr;  // parameters: buffer_length by default; results: length_value
  bool *is_null_ptr;  // parameters: a constant false (true for type_null); results: is_null_value
  void *buffer;
  bool *error_ptr;               // truncation indicator of results; error_value by default
  const unsigned char *row_ptr;  // this column's value in the current row, null for NULL
  param_store_fn store_fn;
  result_fetch_fn fetch_fn;
  result_skip_fn skip_fn;
  std::uint64_t buffer_length;
  std::uint64_t offset;  // start offset used by korvo_stmt_fetch_column
  std::uint64_t length_value;
  std::uint32_t param_number;
  std::uint32_t pack_length;
  korvo_field_type buffer_type;
  bool error_value;
  bool is_unsigned;
  bool long_data_used;
  bool is_null_value;
};

struct stmt_handle;
// Delivers the next binary row (without its leading 0 byte): 0 with *row and *length set,
// stmt_no_data, or 1 with the statement's error set.
using stmt_read_row_fn = int (*)(stmt_handle *stmt, const unsigned char **row, std::size_t *length);

struct stmt_handle {
  alloc_root_arena stmt_arena;  // descriptors and bind arrays
  list_node list_entry;         // entry in the owner's statement_list
  korvo_handle *owner;          // null after the connection detached the statement
  bind_slot *param_binds;
  bind_slot *result_binds;
  korvo_field *result_columns;
  // Stored or prefetched rows; each node's values[0] and values[1] are the row's first byte
  // and the byte past its end.
  row_set binary_rows;
  row_node *row_cursor;  // next stored row
  stmt_read_row_fn read_row_fn;
  std::uint64_t affected_rows;
  std::uint64_t insert_id;
  std::uint32_t statement_id;
  unsigned long cursor_type;
  unsigned long prefetch_rows;
  std::uint32_t server_status;
  unsigned error_code;
  char error_text[ko_net_errmsg_size];
  char sqlstate[6];
  std::uint32_t param_count;
  std::uint32_t field_count;
  stmt_state_value stmt_state;
  bool send_types;
  bool params_bound;
  std::uint8_t results_bound;  // 0x1 results bound, 0x2 report truncation
  bool stream_cancelled;
  bool update_max_length;
  bool rows_stored;              // binary_rows holds the whole result (data_seek works)
  std::uint64_t *value_lengths;  // per column: length of its value in the current row
};

inline constexpr std::uint8_t results_bound_flag = 0x1;
inline constexpr std::uint8_t results_report_truncation = 0x2;

[[nodiscard]] stmt_handle *korvo_stmt_init(korvo_handle *handle);
[[nodiscard]] int korvo_stmt_prepare(stmt_handle *stmt, const char *text, unsigned long length);
[[nodiscard]] int korvo_stmt_bind_param(stmt_handle *stmt, bind_slot *binds);
[[nodiscard]] int korvo_stmt_execute(stmt_handle *stmt);
[[nodiscard]] int korvo_stmt_bind_result(stmt_handle *stmt, bind_slot *binds);
[[nodiscard]] int korvo_stmt_fetch(stmt_handle *stmt);
[[nodiscard]] int korvo_stmt_fetch_column(stmt_handle *stmt, bind_slot *bind, unsigned column,
                                          unsigned long offset);
[[nodiscard]] int korvo_stmt_store_result(stmt_handle *stmt);
[[nodiscard]] int korvo_stmt_send_long_data(stmt_handle *stmt, unsigned parameter, const char *data,
                                            unsigned long length);
[[nodiscard]] int korvo_stmt_reset(stmt_handle *stmt);
[[nodiscard]] int korvo_stmt_free_result(stmt_handle *stmt);
[[nodiscard]] int korvo_stmt_close(stmt_handle *stmt);
[[nodiscard]] int korvo_stmt_attr_set(stmt_handle *stmt, stmt_attr_type attribute,
                                      const void *value);
[[nodiscard]] int korvo_stmt_attr_get(stmt_handle *stmt, stmt_attr_type attribute, void *value);
[[nodiscard]] korvo_result *korvo_stmt_result_metadata(stmt_handle *stmt);
[[nodiscard]] korvo_result *korvo_stmt_param_metadata(stmt_handle *stmt);
void korvo_stmt_data_seek(stmt_handle *stmt, std::uint64_t n);
row_node *korvo_stmt_row_seek(stmt_handle *stmt, row_node *node);
[[nodiscard]] row_node *korvo_stmt_row_tell(stmt_handle *stmt);
[[nodiscard]] std::uint64_t korvo_stmt_num_rows(stmt_handle *stmt);
[[nodiscard]] std::uint64_t korvo_stmt_affected_rows(stmt_handle *stmt);
[[nodiscard]] std::uint64_t korvo_stmt_insert_id(stmt_handle *stmt);
[[nodiscard]] unsigned korvo_stmt_param_count(stmt_handle *stmt);
[[nodiscard]] unsigned korvo_stmt_field_count(stmt_handle *stmt);
[[nodiscard]] unsigned korvo_stmt_errno(stmt_handle *stmt);
[[nodiscard]] const char *korvo_stmt_error(stmt_handle *stmt);
[[nodiscard]] const char *korvo_stmt_sqlstate(stmt_handle *stmt);

void set_stmt_error(stmt_handle *stmt, unsigned code, const char *sqlstate, const char *message);
void set_stmt_errmsg(stmt_handle *stmt, korvo_handle *handle);
// Makes room for length more bytes after the write cursor, keeping the cursor's offset.
[[nodiscard]] int ko_realloc_str(ko_net *net, std::size_t length);

// The protocol operations of prepared statements, installed in client_methods.
[[nodiscard]] int cli_read_prepare_result(korvo_handle *handle, stmt_handle *stmt);
[[nodiscard]] int cli_stmt_execute(stmt_handle *stmt);
[[nodiscard]] int cli_read_binary_rows(stmt_handle *stmt);
[[nodiscard]] int cli_unbuffered_fetch(korvo_handle *handle, char **row);

// Detaches the connection's statements: with client_err_server_lost only the prepared ones
// (the connection is gone, a later reconnect must not silently serve them); with
// client_err_stmt_closed every statement, naming the call in the message.
void stmt_detach_all(korvo_handle *handle, unsigned code, const char *call_name);
