// Prepared statements: the statement record and its lifecycle (init, prepare, reset, close,
// detaching when the connection goes), the binary protocol (prepare reply, execute with its
// parameter block, binary rows streamed, stored or read through a cursor, long data), the
// row readers behind read_row_fn, and the accessors and attributes.
// Every count, length and offset the server sends is checked against the end of its packet
// before it is used, and counts are checked before they size an allocation: a broken or hostile
// server gets 2027, never an over-read. Value encodings and conversions are stmt_convert.cpp's.
#include <cassert>
#include <cstdarg>
#include <cstring>

#include "kosys/format.h"
#include "kosys/memory.h"
#include "libkorvo/errmsg.h"
#include "libkorvo/results.h"
#include "libkorvo/row_cursor.h"
#include "libkorvo/stmt_internal.h"
#include "libkorvo/wire.h"

namespace {

constexpr std::size_t stmt_arena_block = 2048;
constexpr std::size_t rows_arena_block = 4096;
// Four bytes of statement id, one of cursor type and four holding the constant 1: 4 + 1 + 4 = 9.
constexpr std::size_t execute_header_size = 9;
// Same value as binary_row_marker. Which of the two a leading zero byte means depends on the
// command being answered, not on the byte.
constexpr unsigned char prepare_ok_marker = 0;
constexpr unsigned char binary_row_marker = 0;
// Sent by korvo_stmt_store_result as the row count of one fetch, to empty a cursor in a single
// round trip.
constexpr std::uint32_t fetch_all_rows = 0xFFFFFFFFu;

// Bits for reset_stmt, combined by the caller. Whatever the bits, a prepared statement also loses
// its pending rows and its row reader there.
enum reset_flags : unsigned {
  reset_server_side = 1,
  reset_long_data = 2,
  reset_store_result = 4,
  reset_clear_error = 8,
};

// A handle without a table of its own uses client_methods, so callers never have to test
// method_table.
const korvo_methods &methods_of(const korvo_handle *handle) {
  return handle->method_table != nullptr ? *handle->method_table : client_methods;
}

// Copies at most size - 1 characters and then ends the text itself, so a long message is cut, not
// overrun: with size 6, five characters and the zero. size must be at least 1, since size - 1 is
// unsigned, and from must not be null.
void copy_limited(char *to, const char *from, std::size_t size) {
  std::size_t n = strnlen(from, size - 1);
  std::memcpy(to, from, n);
  to[n] = '\0';
}

// The null message makes set_stmt_error take the fixed text that belongs to the code.
void set_simple(stmt_handle *stmt, unsigned code) {
  set_stmt_error(stmt, code, unknown_sqlstate, nullptr);
}

// A client error whose message takes arguments (2036, 2035, 2056).
void set_formatted(stmt_handle *stmt, unsigned code, ...) {
  stmt->error_code = code;
  copy_limited(stmt->sqlstate, unknown_sqlstate, sizeof stmt->sqlstate);
  va_list args;
  va_start(args, code);
  // The text for code is the format string, so the arguments must match its conversions in number
  // and type. Nothing checks this at compile time, which is why callers cast the buffer type and
  // position to int.
  ko_vsnprintf(stmt->error_text, sizeof stmt->error_text, client_error_text(code), args);
  va_end(args);
}

// The SQL state goes back to the "no error" value, not to the unknown one that client errors
// carry. korvo_stmt_execute relies on error_code being 0 after this, because its result is read
// from that field.
void clear_error(stmt_handle *stmt) {
  stmt->error_code = 0;
  stmt->error_text[0] = '\0';
  copy_limited(stmt->sqlstate, not_error_sqlstate, sizeof stmt->sqlstate);
}

// ---- stored rows

void init_rows(stmt_handle *stmt) {
  init_alloc_root(&stmt->binary_rows.row_arena, rows_arena_block, rows_arena_block);
  stmt->binary_rows.first_row = nullptr;
  stmt->binary_rows.row_total = 0;
  stmt->row_cursor = nullptr;
}

// Keeps the arena itself ready for the next result, so it can be called before every refill. Each
// row_node handed out earlier by korvo_stmt_row_tell dangles afterwards, as do the row_ptr values
// that point into stored rows.
void free_rows(stmt_handle *stmt) {
  free_root(&stmt->binary_rows.row_arena, free_keep_prealloc);
  stmt->binary_rows.first_row = nullptr;
  stmt->binary_rows.row_total = 0;
  stmt->row_cursor = nullptr;
  stmt->rows_stored = false;
}

// A stored binary row has no pointer per column. Its values array has two entries, the start and
// the end of the undecoded row bytes, and locate_values finds the columns at fetch time.
const unsigned char *row_begin(const row_node *node) {
  return reinterpret_cast<const unsigned char *>(node->values[0]);
}
// One past the last byte, so end minus begin is the row length without the marker byte.
const unsigned char *row_end(const row_node *node) {
  return reinterpret_cast<const unsigned char *>(node->values[1]);
}

// ---- row readers

int read_no_result_set(stmt_handle *stmt, const unsigned char **, std::size_t *) {
  // The reader in place before a result exists and after one was reset or failed, so that
  // read_row_fn can be called without a null test.
  set_simple(stmt, client_err_no_result_set);
  return 1;
}

// Takes over once a result has ended: further fetches report the end again and leave the
// connection alone.
int read_no_data(stmt_handle *, const unsigned char **, std::size_t *) {
  return stmt_no_data;
}

// Steps the cursor before returning, so the next call gives the following row. The row is not
// copied: it points into row_arena and lasts until free_rows.
int deliver_stored(stmt_handle *stmt, const unsigned char **row, std::size_t *length) {
  row_node *node = stmt->row_cursor;
  if (node == nullptr) return stmt_no_data;
  stmt->row_cursor = node->next_row;
  *row = row_begin(node);
  *length = static_cast<std::size_t>(row_end(node) - row_begin(node));
  return 0;
}

// Used once korvo_stmt_store_result has read the rows. It needs no connection, so fetching goes on
// while the handle runs other commands, and even after the statement was detached.
int read_buffered(stmt_handle *stmt, const unsigned char **row, std::size_t *length) {
  return deliver_stored(stmt, row, length);
}

// Releases the connection for the next command. The owner flag is cleared only when it points at
// this statement, since by now it may belong to another result.
void end_stream(stmt_handle *stmt, korvo_handle *handle) {
  handle->conn_state = conn_ready;
  if (handle->unbuffered_owner_flag == &stmt->stream_cancelled)
    handle->unbuffered_owner_flag = nullptr;
}

// After a row that is not a binary row the rest of the rows still follow; they are read and
// dropped so that the next command starts in step. A lost connection has nothing to drop.
void discard_after_malformed_row(korvo_handle *h) {
  if (h->net_state.transport != nullptr && h->net_state.error_code == client_err_malformed_packet)
    methods_of(h).flush_use_result(h);
}

// Reads one row per call straight from the connection. The row lies in the connection's packet
// buffer, so it is valid only until the next read there. Both an error and the end of the rows
// finish the stream through end_stream.
int read_streamed(stmt_handle *stmt, const unsigned char **row, std::size_t *length) {
  korvo_handle *h = stmt->owner;
  // The owner is null once stmt_detach_all has cut the statement off from its connection.
  if (h == nullptr) {
    set_simple(stmt, client_err_server_lost);
    return 1;
  }
  // Some other use of the connection has ended this stream. If it marked the rows as cancelled
  // through unbuffered_owner_flag, the caller learns that; otherwise the calls were simply made in
  // the wrong order.
  if (h->conn_state != conn_stmt_result_pending) {
    set_simple(
        stmt, stmt->stream_cancelled ? client_err_fetch_canceled : client_err_commands_out_of_sync);
    return 1;
  }
  char *packet = nullptr;
  if (methods_of(h).unbuffered_fetch(h, &packet) != 0) {
    // The error is copied before the remaining rows are discarded, because that reads from the
    // same connection and could change its error fields.
    set_stmt_errmsg(stmt, h);
    discard_after_malformed_row(h);
    end_stream(stmt, h);
    return 1;
  }
  // Success with a null packet is the end of the rows. Otherwise the row starts after the marker
  // byte: a packet of 12 bytes gives a row of 11.
  if (packet == nullptr) {
    stmt->server_status = h->status_flags;
    end_stream(stmt, h);
    return stmt_no_data;
  }
  *row = reinterpret_cast<const unsigned char *>(packet) + 1;
  *length = static_cast<std::size_t>(h->last_packet_length - 1);
  return 0;
}

// The header is the statement id in bytes 0 to 3 and the number of rows wanted in bytes 4 to 7.
// The rows that answer it are left for the caller to read.
int send_fetch(stmt_handle *stmt, korvo_handle *h, std::uint32_t rows) {
  unsigned char header[8];
  int4store(header, stmt->statement_id);
  int4store(header + 4, rows);
  if (methods_of(h).advanced_command(h, cmd_stmt_fetch, header, sizeof header, nullptr, 0, true,
                                     stmt) != 0) {
    set_stmt_errmsg(stmt, h);
    return 1;
  }
  return 0;
}

// Hands out the rows of the current batch and asks the server for another one when they are used
// up. A row from an earlier batch is gone once the next batch is fetched.
int read_from_cursor(stmt_handle *stmt, const unsigned char **row, std::size_t *length) {
  if (stmt->row_cursor == nullptr) {
    // This flag arrives with the batch that holds the final rows. It is looked at only when that
    // batch has been handed out, so those rows are delivered first and no further fetch is sent.
    if ((stmt->server_status & status_last_row_sent) != 0) {
      stmt->server_status &= ~status_last_row_sent;
      return stmt_no_data;
    }
    korvo_handle *h = stmt->owner;
    if (h == nullptr) {
      set_simple(stmt, client_err_server_lost);
      return 1;
    }
    // cli_read_binary_rows appends to the list it finds, so the old batch has to go first or its
    // rows would be delivered again.
    free_rows(stmt);
    if (send_fetch(stmt, h, static_cast<std::uint32_t>(stmt->prefetch_rows)) != 0) return 1;
    if (methods_of(h).read_rows_from_cursor(stmt) != 0) return 1;
    stmt->server_status = h->status_flags;
    // If the batch came back empty this is null, and deliver_stored reports the end of the rows.
    stmt->row_cursor = stmt->binary_rows.first_row;
  }
  return deliver_stored(stmt, row, length);
}

// ---- values inside a row

// Finds every column's value in a binary row (without its leading byte), checking the null
// bitmap, each fixed size and each length prefix against the row's end, and the length of each
// date or time value against the lengths it can have. Values go to the
// result slots' row_ptr (null for NULL) and to value_lengths.
bool locate_values(stmt_handle *stmt, const unsigned char *row, std::size_t length) {
  const std::uint32_t columns = stmt->field_count;
  row_cursor values(row, length);
  const unsigned char *bitmap = nullptr;
  // The bitmap has two unused bits in front, so its size is (columns + 2) bits rounded up to
  // bytes: 6 columns need 15 / 8 = 1 byte, 7 need 16 / 8 = 2.
  if (!values.take((static_cast<std::size_t>(columns) + 9) / 8, bitmap)) return false;
  for (std::uint32_t i = 0; i < columns; ++i) {
    bind_slot &slot = stmt->result_binds[i];
    // Column 0 is bit 2 of the first byte; column 6 gives bit 8, which is bit 0 of the second
    // byte.
    const std::size_t bit = static_cast<std::size_t>(i) + 2;
    if ((bitmap[bit / 8] & (1u << (bit % 8))) != 0) {
      // A NULL column has no bytes in the row, so the cursor stays where it is for the next
      // column.
      slot.row_ptr = nullptr;
      stmt->value_lengths[i] = 0;
      continue;
    }
    // A negative size means the value carries its own length prefix. A size of 0 is a real size:
    // it takes no bytes and still gives a non-null pointer.
    const int fixed = binary_fixed_size(stmt->result_columns[i].col_type);
    row_value value{};
    if (fixed >= 0) {
      value.length = static_cast<std::size_t>(fixed);
      if (!values.take(value.length, value.data)) return false;
    } else if (!values.next(value) || value.data == nullptr) {
      // The bitmap tells NULL: a null marker as a length prefix is no value.
      return false;
    }
    // The conversions read date and time parts by this length, so an impossible length has to be
    // refused before any of them runs.
    if (!binary_time_length_valid(stmt->result_columns[i].col_type, value.length)) return false;
    // An empty string gets a non-null pointer with length 0, which keeps it apart from NULL. The
    // pointer refers to the row's own bytes and lives no longer than they do.
    slot.row_ptr = value.data;
    stmt->value_lengths[i] = value.length;
  }
  // Bytes after the last column are not looked at; the at_end rule of text rows is not applied
  // here. When false is returned, the slots of earlier columns have already been overwritten.
  return true;
}

// Delivers the located values into the bound buffers; returns the number of truncations.
unsigned deliver_row(stmt_handle *stmt) {
  // Relies on locate_values having just filled row_ptr and value_lengths, and on
  // korvo_stmt_bind_result having made the three pointers of each slot non-null.
  unsigned truncations = 0;
  for (std::uint32_t i = 0; i < stmt->field_count; ++i) {
    bind_slot &slot = stmt->result_binds[i];
    *slot.error_ptr = false;
    // For NULL the caller's buffer and length are left as they were; only the null and error
    // indicators are written.
    if (slot.row_ptr == nullptr) {
      *slot.is_null_ptr = true;
      continue;
    }
    *slot.is_null_ptr = false;
    // fetch_fn was chosen for this pair of column type and buffer type when the result was bound,
    // and is chosen again by update_metadata if the column type changes.
    slot.fetch_fn(&slot, &stmt->result_columns[i], slot.row_ptr,
                  static_cast<std::size_t>(stmt->value_lengths[i]));
    if (*slot.error_ptr) ++truncations;
  }
  return truncations;
}

// ---- giving up rows on the connection

// Discards statement or result rows still waiting on the connection, marking their owner
// cancelled, so that the connection is ready for the next command.
void give_up_pending_rows(stmt_handle *stmt) {
  // A detached statement has no connection to clear, so there is nothing to do.
  korvo_handle *h = stmt->owner;
  if (h == nullptr) return;
  // The statement's own flag is taken off first. A flag still registered below therefore belongs
  // to some other result, and that one is marked as cancelled.
  if (h->unbuffered_owner_flag == &stmt->stream_cancelled) h->unbuffered_owner_flag = nullptr;
  // This does not ask whose rows are waiting: any unfinished result on the connection is drained,
  // as long as this statement has columns.
  if (stmt->field_count != 0 && h->conn_state != conn_ready) {
    methods_of(h).flush_use_result(h);
    if (h->unbuffered_owner_flag != nullptr) *h->unbuffered_owner_flag = true;
    h->unbuffered_owner_flag = nullptr;
    h->conn_state = conn_ready;
  }
}

// Takes the statement back to "prepared". The order matters: local rows and long-data marks go
// first, then rows waiting on the connection, and only then can a reset command be sent. It can
// fail only with reset_server_side.
int reset_stmt(stmt_handle *stmt, unsigned flags) {
  // Nothing has been prepared, so there is nothing to reset. The error fields stay as they are
  // too, even with reset_clear_error.
  if (stmt->stmt_state < stmt_prepare_done) return 0;
  if ((flags & reset_store_result) != 0) free_rows(stmt);
  if ((flags & reset_long_data) != 0)
    for (std::uint32_t i = 0; i < stmt->param_count; ++i)
      stmt->param_binds[i].long_data_used = false;
  // A fetch after the reset gets an error instead of reading from a result that is no longer
  // there.
  stmt->read_row_fn = read_no_result_set;
  give_up_pending_rows(stmt);
  if ((flags & reset_server_side) != 0) {
    korvo_handle *h = stmt->owner;
    unsigned char id[4];
    int4store(id, stmt->statement_id);
    if (h == nullptr || methods_of(h).advanced_command(h, cmd_stmt_reset, nullptr, 0, id, sizeof id,
                                                       false, stmt) != 0) {
      if (h != nullptr) set_stmt_errmsg(stmt, h);
      // After a failed reset the server's side of the statement is in doubt, so it counts as not
      // prepared, and korvo_stmt_execute refuses it until it is prepared again.
      stmt->stmt_state = stmt_init_done;
      return 1;
    }
  }
  if ((flags & reset_clear_error) != 0) clear_error(stmt);
  stmt->stmt_state = stmt_prepare_done;
  return 0;
}

// The list node is part of the statement record, so this has to happen before the record is freed.
// It is harmless on a detached statement.
void unlink_stmt(stmt_handle *stmt) {
  if (stmt->owner != nullptr)
    stmt->owner->statement_list = list_delete(stmt->owner->statement_list, &stmt->list_entry);
  stmt->owner = nullptr;
}

// Leaves the statement record alone; freeing it or preparing it anew is the caller's part.
int send_close(stmt_handle *stmt, korvo_handle *h) {
  unsigned char id[4];
  int4store(id, stmt->statement_id);
  if (methods_of(h).advanced_command(h, cmd_stmt_close, nullptr, 0, id, sizeof id, true, stmt) !=
      0) {
    set_stmt_errmsg(stmt, h);
    return 1;
  }
  return 0;
}

// ---- descriptors

bool copy_text_root(alloc_root_arena *arena, char **text, std::uint32_t length) {
  // A missing text stays null and counts as success, so a null result after the copy can only mean
  // that memory ran out.
  if (*text == nullptr) return true;
  *text = strmake_root(arena, *text, length);
  return *text != nullptr;
}

// A deep copy of count descriptors into arena, or null when memory runs out.
korvo_field *copy_fields(alloc_root_arena *arena, const korvo_field *from, std::uint32_t count) {
  auto *to = static_cast<korvo_field *>(alloc_root(arena, sizeof(korvo_field) * count));
  if (to == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    korvo_field &f = to[i];
    // The struct copy brings the numbers and, for now, the source's text pointers; each pointer is
    // then replaced by a copy in arena. On failure the unfinished array simply stays in the arena
    // until that is freed.
    f = from[i];
    if (!copy_text_root(arena, &f.col_name, f.col_name_len) ||
        !copy_text_root(arena, &f.col_orig_name, f.col_orig_name_len) ||
        !copy_text_root(arena, &f.table_alias, f.table_alias_len) ||
        !copy_text_root(arena, &f.table_orig_name, f.table_orig_name_len) ||
        !copy_text_root(arena, &f.schema_name, f.schema_name_len) ||
        !copy_text_root(arena, &f.catalog_name, f.catalog_name_len) ||
        !copy_text_root(arena, &f.default_value, f.default_value_len))
      return nullptr;
  }
  return to;
}

// The bind arrays of the statement: parameters first, then one slot and one value length per
// column. Counts arrive 16-bit from a prepare reply or 32-bit from a result header; the size
// is checked before it is computed.
bool allocate_binds(stmt_handle *stmt, std::uint32_t params, std::uint32_t columns) {
  // Widened before adding: two 32-bit counts can add up to more than 32 bits hold.
  const std::uint64_t slots = std::uint64_t{params} + columns;
  // Each slot is given room for a length, parameters included, though only the columns' lengths
  // are used. It keeps the size a single product that one division can check.
  const std::uint64_t per_slot = sizeof(bind_slot) + sizeof(std::uint64_t);
  if (slots == 0) {
    // Neither kind of slot exists, and loops over the counts run zero times, so the null arrays
    // are not read.
    stmt->param_binds = stmt->result_binds = nullptr;
    stmt->value_lengths = nullptr;
    return true;
  }
  if (slots > SIZE_MAX / per_slot) return false;
  const std::size_t bytes = static_cast<std::size_t>(slots * per_slot);
  auto *memory = static_cast<unsigned char *>(alloc_root(&stmt->stmt_arena, bytes));
  if (memory == nullptr) return false;
  // Zeroed slots matter later: the null pointers are what korvo_stmt_bind_result replaces by the
  // slot's own fields, and long_data_used has to start out false.
  std::memset(memory, 0, bytes);
  auto *binds = reinterpret_cast<bind_slot *>(memory);
  stmt->param_binds = binds;
  stmt->result_binds = binds + params;
  // One block holds everything. With 2 parameters and 3 columns, slots 0 and 1 are parameters, 2
  // to 4 are results, and the lengths start where slot 5 would be.
  stmt->value_lengths = reinterpret_cast<std::uint64_t *>(binds + slots);
  return true;
}

// Frees the rows with their arena and then the record. Anything still needed from the rows must
// have been unpacked before.
void free_row_set_record(row_set *rows) {
  free_root(&rows->row_arena, 0);
  ko_no_flags_free(rows);
}

// Refreshes the descriptors after an execute brought a result. False with the error set.
bool update_metadata(stmt_handle *stmt, korvo_handle *h) {
  // The prepare reply announced no columns, but this execute returned some. The slots were sized
  // without them, so a larger array is made and the parameter bindings are carried over.
  if (stmt->field_count == 0) {
    korvo_field *fields = copy_fields(&stmt->stmt_arena, h->columns, h->column_count);
    // allocate_binds overwrites param_binds. The old array stays alive in stmt_arena, so pointers
    // the copied slots hold into it remain valid.
    bind_slot *old_params = stmt->param_binds;
    if (fields == nullptr || !allocate_binds(stmt, stmt->param_count, h->column_count)) {
      set_simple(stmt, client_err_out_of_memory);
      return false;
    }
    if (stmt->param_count != 0)
      std::memcpy(stmt->param_binds, old_params, sizeof(bind_slot) * stmt->param_count);
    stmt->result_columns = fields;
    stmt->field_count = h->column_count;
    return true;
  }
  // Buffers are bound by column position, so a result with a different number of columns cannot be
  // matched to them; the statement has to be prepared again.
  if (stmt->field_count != h->column_count) {
    set_simple(stmt, client_err_new_stmt_metadata);
    return false;
  }
  for (std::uint32_t i = 0; i < stmt->field_count; ++i) {
    korvo_field &mine = stmt->result_columns[i];
    const korvo_field &now = h->columns[i];
    // Only properties that affect decoding and display are refreshed. The names stay as the
    // prepare reply gave them, which avoids copying texts into the arena at each execute.
    mine.charset_number = now.charset_number;
    mine.display_width = now.display_width;
    mine.col_type = now.col_type;
    mine.col_flags = now.col_flags;
    mine.decimal_digits = now.decimal_digits;
    if ((stmt->results_bound & results_bound_flag) != 0) {
      // The choice fails only for a buffer type, and korvo_stmt_bind_result accepted this one.
      [[maybe_unused]] const bool usable = setup_one_fetch_function(&stmt->result_binds[i], &mine);
      assert(usable);
    }
  }
  return true;
}

}  // namespace

// ---- errors

void set_stmt_error(stmt_handle *stmt, unsigned code, const char *sqlstate, const char *message) {
  // A null message selects the standard text for the code. The SQL state must be given.
  stmt->error_code = code;
  copy_limited(stmt->sqlstate, sqlstate, sizeof stmt->sqlstate);
  copy_limited(stmt->error_text, message != nullptr ? message : client_error_text(code),
               sizeof stmt->error_text);
}

// Copies the connection's error into the statement, where it survives later commands on the
// handle. With an empty connection text, the statement keeps the text it had.
void set_stmt_errmsg(stmt_handle *stmt, korvo_handle *handle) {
  const ko_net &net = handle->net_state;
  stmt->error_code = net.error_code;
  copy_limited(stmt->sqlstate, net.error_sqlstate, sizeof stmt->sqlstate);
  if (net.error_text[0] != '\0')
    copy_limited(stmt->error_text, net.error_text, sizeof stmt->error_text);
}

// Makes sure length bytes can be written at write_cursor. With the cursor at offset 100, 20 bytes
// left and 50 wanted, the buffer is resized to 150. It may move then, so any other pointer into it
// is stale after this call.
int ko_realloc_str(ko_net *net, std::size_t length) {
  const std::size_t offset = static_cast<std::size_t>(net->write_cursor - net->buffer);
  if (length > static_cast<std::size_t>(net->buffer_end - net->write_cursor)) {
    // The first test catches a sum that wraps around, which would otherwise ask for a smaller
    // buffer.
    if (offset + length < offset || net_realloc(net, offset + length) != 0) return 1;
    net->write_cursor = net->buffer + offset;
  }
  return 0;
}

// Cuts statements off from a handle that is closing or has lost its connection. Unless the code is
// client_err_stmt_closed, statements that were only initialised stay attached: they have nothing
// on the server and can still be prepared.
void stmt_detach_all(korvo_handle *handle, unsigned code, const char *call_name) {
  list_node *node = handle->statement_list;
  while (node != nullptr) {
    // Taken before the node is unlinked. The node itself is part of the statement and is not freed
    // here.
    list_node *next = node->next;
    auto *stmt = static_cast<stmt_handle *>(node->item);
    if (code == client_err_stmt_closed || stmt->stmt_state != stmt_init_done) {
      // The handle must not keep pointing into a statement it no longer knows: the caller may
      // close the statement and the next streamed result would write through the pointer.
      if (handle->unbuffered_owner_flag == &stmt->stream_cancelled)
        handle->unbuffered_owner_flag = nullptr;
      handle->statement_list = list_delete(handle->statement_list, node);
      stmt->owner = nullptr;
      // The reason is stored in the statement, and korvo_stmt_execute keeps it instead of
      // replacing it with a general "server lost".
      if (code == client_err_stmt_closed)
        set_formatted(stmt, code, call_name);
      else
        set_simple(stmt, code);
    }
    node = next;
  }
}

// ---- protocol operations

int cli_read_prepare_result(korvo_handle *handle, stmt_handle *stmt) {
  unsigned long length = cli_safe_read(handle);
  if (length == packet_error) return 1;
  const unsigned char *packet = handle->net_state.packet_data;
  // Marker, 4-byte id and two 2-byte counts make 9 bytes, the least a usable reply can have.
  if (length < 9 || packet[0] != prepare_ok_marker) {
    set_korvo_error(handle, client_err_malformed_packet, unknown_sqlstate);
    return 1;
  }
  const std::uint32_t id = uint4korr(packet + 1);
  const std::uint32_t columns = uint2korr(packet + 5);
  const std::uint32_t params = uint2korr(packet + 7);
  // The count is in bytes 10 and 11, so the packet needs at least 12 bytes; a shorter reply is
  // accepted and counts as no warnings.
  const std::uint32_t warnings = length > 11 ? uint2korr(packet + 10) : 0;
  const unsigned strings = (handle->server_caps & cap_protocol_v41) != 0 ? descriptor_strings_v41
                                                                         : descriptor_strings_old;
  const korvo_methods &methods = methods_of(handle);
  if (params != 0) {
    // The parameter descriptors come before the column descriptors and have to be read to reach
    // them. They are only counted, then dropped.
    row_set *rows = methods.read_rows(handle, nullptr, strings);
    if (rows == nullptr) return 1;
    const bool complete = rows->row_total == params;
    free_row_set_record(rows);
    if (!complete) {
      set_korvo_error(handle, client_err_malformed_packet, unknown_sqlstate);
      return 1;
    }
  }
  korvo_field *fields = nullptr;
  if (columns != 0) {
    if ((handle->status_flags & status_autocommit) == 0)
      handle->status_flags |= status_in_transaction;
    row_set *rows = methods.read_rows(handle, nullptr, strings);
    if (rows == nullptr) return 1;
    const bool complete = rows->row_total == columns;
    if (complete)
      fields = unpack_fields(rows, &stmt->stmt_arena, columns, false, handle->server_caps);
    free_row_set_record(rows);
    // Null both when the number of descriptors was wrong and when they could not be unpacked.
    if (fields == nullptr) {
      set_korvo_error(handle, client_err_malformed_packet, unknown_sqlstate);
      return 1;
    }
  }
  // The statement is filled in only after the whole reply was read, so a failed prepare leaves the
  // counts at the zeros korvo_stmt_prepare set.
  stmt->statement_id = id;
  stmt->field_count = columns;
  stmt->param_count = params;
  stmt->result_columns = fields;
  handle->warnings = warnings;
  return 0;
}

// Builds the parameter block (null bitmap, a types flag, the types if needed, then the values),
// sends it after a fixed header and reads the reply's header. Rows, if there are any, stay on the
// connection for korvo_stmt_execute to deal with.
int cli_stmt_execute(stmt_handle *stmt) {
  korvo_handle *h = stmt->owner;
  unsigned char *block = nullptr;
  std::size_t block_length = 0;
  // Frees the block on every way out. It holds the address of the variable, not its value, because
  // the block is allocated much later.
  struct block_holder {
    unsigned char **block;
    ~block_holder() { ko_no_flags_free(*block); }
  } holder{&block};
  if (stmt->param_count != 0) {
    if (!stmt->params_bound) {
      set_simple(stmt, client_err_params_not_bound);
      return 1;
    }
    // The block is put together in the connection's own packet buffer, so no unread result may be
    // waiting when that buffer is cleared.
    if (h->conn_state != conn_ready || (h->status_flags & status_more_results) != 0) {
      set_simple(stmt, client_err_commands_out_of_sync);
      return 1;
    }
    ko_net *net = &h->net_state;
    net_clear(net, true);
    // One bit per parameter, rounded up: 9 parameters need 16 / 8 = 2 bytes. Unlike the bitmap of
    // a result row, it has no unused bits in front.
    const std::size_t null_bytes = (static_cast<std::size_t>(stmt->param_count) + 7) / 8;
    auto grow_failed = [&] {
      set_stmt_error(stmt, net->error_code, unknown_sqlstate,
                     net->error_code == net_error_out_of_memory
                         ? "Out of memory while building the parameter values"
                         : "The parameter values do not fit in one packet");
      return 1;
    };
    // Covers the bitmap, the flag byte and two bytes per parameter for types: with 10 parameters,
    // 2 + 1 + 20 = 23 bytes. The values ask for their own room below.
    if (ko_realloc_str(net, null_bytes + 1 + 2 * std::size_t{stmt->param_count}) != 0)
      return grow_failed();
    // The buffer may move while values are added, so the block is kept by its offset.
    const std::size_t block_offset = static_cast<std::size_t>(net->write_cursor - net->buffer);
    // Starts with no parameter marked NULL, as the loop below only sets bits.
    std::memset(net->write_cursor, 0, null_bytes);
    net->write_cursor += null_bytes;
    *net->write_cursor++ = stmt->send_types ? 1 : 0;
    // Types go out only on the first execute after a bind. Later ones send a zero flag, and the
    // server keeps using the types it has.
    if (stmt->send_types) {
      for (std::uint32_t i = 0; i < stmt->param_count; ++i) {
        const bind_slot &p = stmt->param_binds[i];
        // Low byte of the type first; the top bit of the second byte says unsigned. Type 8,
        // unsigned, is sent as the bytes 08 80.
        net->write_cursor[0] = static_cast<unsigned char>(p.buffer_type & 0xFF);
        net->write_cursor[1] =
            static_cast<unsigned char>((p.is_unsigned ? 0x80 : 0) | ((p.buffer_type >> 8) & 0xFF));
        net->write_cursor += 2;
      }
    }
    for (std::uint32_t i = 0; i < stmt->param_count; ++i) {
      bind_slot &p = stmt->param_binds[i];
      // The value already went to the server through korvo_stmt_send_long_data, so neither bytes
      // nor a null bit are added. The mark lasts for one execute; the next one uses the bound
      // buffer again.
      if (p.long_data_used) {
        p.long_data_used = false;
        continue;
      }
      if (*p.is_null_ptr) {
        // Parameter 9 is bit 1 of the second bitmap byte. A NULL parameter adds no value bytes.
        net->buffer[block_offset + i / 8] |= static_cast<unsigned char>(1u << (i % 8));
        continue;
      }
      const std::size_t room = param_encoded_room(&p);
      // Room is made before each value because store_fn writes at write_cursor without growing the
      // buffer.
      if (ko_realloc_str(net, room) != 0) return grow_failed();
      [[maybe_unused]] const unsigned char *value_start = net->write_cursor;
      p.store_fn(net, &p);
      // The encoders write into the room made for them and never more.
      assert(static_cast<std::size_t>(net->write_cursor - value_start) <= room);
    }
    const unsigned char *block_start = net->buffer + block_offset;
    block_length = static_cast<std::size_t>(net->write_cursor - block_start);
    // The block was built in the connection's packet buffer, so it gets its own memory before the
    // command is written through that connection.
    block = static_cast<unsigned char *>(ko_malloc(block_length, kof_no_flags));
    if (block == nullptr) {
      set_simple(stmt, client_err_out_of_memory);
      return 1;
    }
    std::memcpy(block, block_start, block_length);
    // Set again by the next korvo_stmt_bind_param, which may change the types.
    stmt->send_types = false;
  }
  unsigned char header[execute_header_size];
  int4store(header, stmt->statement_id);
  header[4] = static_cast<unsigned char>(stmt->cursor_type);
  int4store(header + 5, 1);
  h->last_connection_used = h;
  const korvo_methods &methods = methods_of(h);
  if (methods.advanced_command(h, cmd_stmt_execute, header, sizeof header, block, block_length,
                               true, stmt) != 0) {
    set_stmt_errmsg(stmt, h);
    return 1;
  }
  // The result is kept while the counters are copied, so the statement mirrors the handle's values
  // after a failed execute as well.
  const int rc = methods.read_query_result(h);
  stmt->affected_rows = h->rows_affected;
  stmt->server_status = h->status_flags;
  stmt->insert_id = h->last_insert_id;
  if (rc != 0) {
    set_stmt_errmsg(stmt, h);
    return 1;
  }
  // A state of its own keeps binary rows apart from a plain query's text rows; read_streamed
  // accepts no other. A statement without rows leaves the state alone.
  if (h->conn_state == conn_result_pending) h->conn_state = conn_stmt_result_pending;
  return 0;
}

// Returns 1 for an error, and 0 with either a row or, at the end, a null row. The row still has
// its marker byte in front, and its length is left in last_packet_length for the caller.
int cli_unbuffered_fetch(korvo_handle *handle, char **row) {
  unsigned long length = cli_safe_read(handle);
  handle->last_packet_length = length;
  if (length == packet_error) return 1;
  unsigned char *packet = handle->net_state.packet_data;
  if (is_eof_packet(packet, length)) {
    store_eof_status(handle, packet, length);
    *row = nullptr;
    return 0;
  }
  if (packet[0] != binary_row_marker) {
    set_korvo_error(handle, client_err_malformed_packet, unknown_sqlstate);
    return 1;
  }
  *row = reinterpret_cast<char *>(packet);
  return 0;
}

// Reads rows up to their EOF packet and copies each into row_arena. On an error the rows read so
// far stay in the list for the caller to free.
int cli_read_binary_rows(stmt_handle *stmt) {
  korvo_handle *h = stmt->owner;
  if (h == nullptr) {
    set_simple(stmt, client_err_server_lost);
    return 1;
  }
  // tail points at the link to fill, be it first_row or some node's next_row, so the first row
  // needs no special case. Starting from the end of the list makes this an append.
  row_node **tail = &stmt->binary_rows.first_row;
  while (*tail != nullptr) tail = &(*tail)->next_row;
  for (;;) {
    unsigned long length = cli_safe_read(h);
    if (length == packet_error) {
      set_stmt_errmsg(stmt, h);
      return 1;
    }
    const unsigned char *packet = h->net_state.packet_data;
    if (is_eof_packet(packet, length)) {
      store_eof_status(h, packet, length);
      return 0;
    }
    if (packet[0] != binary_row_marker) {
      set_korvo_error(h, client_err_malformed_packet, unknown_sqlstate);
      set_stmt_errmsg(stmt, h);
      discard_after_malformed_row(h);
      return 1;
    }
    const std::size_t data_length = length - 1;
    // One allocation holds the node, its two pointers and the row bytes, in that order. A packet
    // of 21 bytes stores 20, since the marker is left out.
    void *piece = alloc_root(&stmt->binary_rows.row_arena,
                             sizeof(row_node) + 2 * sizeof(char *) + data_length);
    if (piece == nullptr) {
      set_simple(stmt, client_err_out_of_memory);
      return 1;
    }
    auto *node = static_cast<row_node *>(piece);
    node->next_row = nullptr;
    node->values = reinterpret_cast<korvo_row>(node + 1);
    char *data = reinterpret_cast<char *>(node->values + 2);
    std::memcpy(data, packet + 1, data_length);
    node->values[0] = data;
    node->values[1] = data + data_length;
    *tail = node;
    tail = &node->next_row;
    ++stmt->binary_rows.row_total;
  }
}

// ---- lifecycle

stmt_handle *korvo_stmt_init(korvo_handle *handle) {
  auto *stmt = static_cast<stmt_handle *>(ko_malloc(sizeof(stmt_handle), kof_zero_fill));
  if (stmt == nullptr) {
    set_korvo_error(handle, client_err_out_of_memory, unknown_sqlstate);
    return nullptr;
  }
  init_alloc_root(&stmt->stmt_arena, stmt_arena_block, stmt_arena_block);
  init_rows(stmt);
  stmt->list_entry.item = stmt;
  // The handle's list is how stmt_detach_all finds the statement when the connection goes away.
  // The handle must outlive this link.
  handle->statement_list = list_add(handle->statement_list, &stmt->list_entry);
  stmt->owner = handle;
  stmt->stmt_state = stmt_init_done;
  // A cursor fetches one row per round trip unless stmt_attr_prefetch_rows says otherwise.
  stmt->prefetch_rows = 1;
  stmt->read_row_fn = read_no_result_set;
  copy_limited(stmt->sqlstate, not_error_sqlstate, sizeof stmt->sqlstate);
  return stmt;
}

// Can be called again on the same record. The earlier statement is then closed on the server and
// its bindings are dropped, so parameters and results have to be bound anew.
int korvo_stmt_prepare(stmt_handle *stmt, const char *text, unsigned long length) {
  korvo_handle *h = stmt->owner;
  if (h == nullptr) {
    set_simple(stmt, client_err_server_lost);
    return 1;
  }
  clear_error(stmt);
  if (stmt->stmt_state > stmt_init_done) {
    // Has to come before the counts and arrays are cleared, because it walks the parameter slots.
    // Without reset_server_side it cannot fail, so its result is not looked at.
    reset_stmt(stmt, reset_long_data | reset_store_result);
    stmt->params_bound = false;
    stmt->results_bound = 0;
    stmt->param_count = stmt->field_count = 0;
    stmt->param_binds = stmt->result_binds = nullptr;
    stmt->result_columns = nullptr;
    stmt->value_lengths = nullptr;
    // All pointers into the arena were cleared just above, so none is left dangling.
    free_root(&stmt->stmt_arena, free_keep_prealloc);
    // Set before the close command is sent, so that a failure there leaves a statement that is
    // plainly unprepared. statement_id still holds the old id that send_close needs.
    stmt->stmt_state = stmt_init_done;
    if (send_close(stmt, h) != 0) return 1;
  }
  const korvo_methods &methods = methods_of(h);
  if (methods.advanced_command(h, cmd_stmt_prepare, nullptr, 0,
                               reinterpret_cast<const unsigned char *>(text), length, true,
                               stmt) != 0 ||
      methods.read_prepare_result(h, stmt) != 0) {
    set_stmt_errmsg(stmt, h);
    return 1;
  }
  if (!allocate_binds(stmt, stmt->param_count, stmt->field_count)) {
    set_simple(stmt, client_err_out_of_memory);
    return 1;
  }
  stmt->stmt_state = stmt_prepare_done;
  return 0;
}

// Copies the slots, not the data: the buffers and indicators they point to are read at each
// execute and must stay valid until then. Changing their contents between executes needs no new
// bind.
int korvo_stmt_bind_param(stmt_handle *stmt, bind_slot *binds) {
  // Zero parameters means either nothing was prepared, which is an error, or the statement has
  // none, where binding succeeds without looking at binds.
  if (stmt->param_count == 0) {
    if (stmt->stmt_state < stmt_prepare_done) {
      set_simple(stmt, client_err_no_prepare_stmt);
      return 1;
    }
    return 0;
  }
  // The caller may pass the statement's own array back; copying it onto itself is avoided.
  if (binds != stmt->param_binds)
    std::memcpy(stmt->param_binds, binds, sizeof(bind_slot) * stmt->param_count);
  for (std::uint32_t i = 0; i < stmt->param_count; ++i) {
    bind_slot &p = stmt->param_binds[i];
    p.param_number = i;
    p.long_data_used = false;
    if (!setup_param_slot(&p)) {
      // Reports the buffer type and the position counted from 1.
      set_formatted(stmt, client_err_unsupported_param_type, static_cast<int>(p.buffer_type),
                    static_cast<int>(i + 1));
      return 1;
    }
  }
  stmt->send_types = true;
  stmt->params_bound = true;
  return 0;
}

// The slots are copied, but the buffers they name are written at every korvo_stmt_fetch, so they
// must live as long as rows are fetched.
int korvo_stmt_bind_result(stmt_handle *stmt, bind_slot *binds) {
  if (stmt->field_count == 0) {
    set_simple(stmt, stmt->stmt_state < stmt_prepare_done ? client_err_no_prepare_stmt
                                                          : client_err_no_stmt_metadata);
    return 1;
  }
  if (binds != stmt->result_binds)
    std::memcpy(stmt->result_binds, binds, sizeof(bind_slot) * stmt->field_count);
  for (std::uint32_t i = 0; i < stmt->field_count; ++i) {
    bind_slot &r = stmt->result_binds[i];
    // Set after the copy, so the defaults point into the statement's own slots and not into the
    // caller's array. deliver_row can then write through all three without testing them.
    if (r.length_ptr == nullptr) r.length_ptr = &r.length_value;
    if (r.is_null_ptr == nullptr) r.is_null_ptr = &r.is_null_value;
    if (r.error_ptr == nullptr) r.error_ptr = &r.error_value;
    r.param_number = i;
    r.offset = 0;
    if (!setup_one_fetch_function(&r, &stmt->result_columns[i])) {
      set_formatted(stmt, client_err_unsupported_param_type, static_cast<int>(r.buffer_type),
                    static_cast<int>(i + 1));
      return 1;
    }
  }
  // Assigned, not added, so an earlier bind's truncation bit does not linger. The connection's
  // option is read here: changing it later takes effect with the next bind.
  stmt->results_bound = results_bound_flag;
  if (stmt->owner != nullptr && stmt->owner->conn_options.report_truncation)
    stmt->results_bound |= results_report_truncation;
  return 0;
}

// Sends the execute and then picks how rows will be read: through a server cursor, from memory, or
// straight from the connection.
int korvo_stmt_execute(stmt_handle *stmt) {
  korvo_handle *h = stmt->owner;
  if (h == nullptr) {
    // Keeps the reason stmt_detach_all stored, if there is one.
    if (stmt->error_code == 0) set_simple(stmt, client_err_server_lost);
    return 1;
  }
  if (stmt->stmt_state < stmt_prepare_done) {
    set_simple(stmt, client_err_no_prepare_stmt);
    return 1;
  }
  // Drops the rows and the error of the previous execute. reset_long_data must not be added here:
  // it would forget the long data sent for this very execute.
  reset_stmt(stmt, reset_store_result | reset_clear_error);
  if (methods_of(h).stmt_execute(stmt) != 0) return 1;
  stmt->stmt_state = stmt_execute_done;
  if (h->columns != nullptr && h->conn_state == conn_stmt_result_pending) {
    if (!update_metadata(stmt, h)) return 1;
    if ((stmt->server_status & status_cursor_exists) != 0) {
      // With a cursor the rows wait on the server until they are fetched, so the connection is
      // free for other commands between fetches.
      h->conn_state = conn_ready;
      stmt->read_row_fn = read_from_cursor;
      stmt->row_cursor = nullptr;
    } else if (stmt->cursor_type == cursor_type_read_only) {
      // A cursor was asked for but the server opened none. Storing the rows frees the connection
      // just as a cursor would have.
      if (korvo_stmt_store_result(stmt) != 0) return 1;
    } else {
      stmt->read_row_fn = read_streamed;
      stmt->stream_cancelled = false;
      // Lets whoever next takes over the connection tell this statement that its remaining rows
      // were discarded.
      h->unbuffered_owner_flag = &stmt->stream_cancelled;
    }
  }
  return stmt->error_code != 0 ? 1 : 0;
}

// Gets a row from the current reader, finds its values, then fills the bound buffers. Without
// bound results it still finds the values, so korvo_stmt_fetch_column can read them one by one.
int korvo_stmt_fetch(stmt_handle *stmt) {
  const unsigned char *row = nullptr;
  std::size_t length = 0;
  int rc = stmt->read_row_fn(stmt, &row, &length);
  if (rc == 0) {
    if (!locate_values(stmt, row, length)) {
      set_simple(stmt, client_err_malformed_packet);
      rc = 1;
    } else if ((stmt->results_bound & results_bound_flag) != 0) {
      const unsigned truncations = deliver_row(stmt);
      // The error indicator of each column is set either way; only the return value depends on the
      // option.
      if (truncations != 0 && (stmt->results_bound & results_report_truncation) != 0)
        rc = stmt_data_truncated;
    }
  }
  // Both the end and an error take the statement back to "prepared", which stops
  // korvo_stmt_fetch_column from using the previous row. A truncated row counts as fetched.
  if (rc == 1 || rc == stmt_no_data) {
    stmt->stmt_state = stmt_prepare_done;
    stmt->read_row_fn = rc == stmt_no_data ? read_no_data : read_no_result_set;
    if (rc == 1) {
      // The rest of a stream whose row could not be read is given up with it.
      if (stmt->owner != nullptr && stmt->owner->conn_state == conn_stmt_result_pending)
        give_up_pending_rows(stmt);
    }
  } else {
    stmt->stmt_state = stmt_fetch_done;
  }
  return rc;
}

// Reads one column of the current row again, for instance in pieces with a growing offset. It uses
// the pointers korvo_stmt_fetch left behind, so it works only until the next fetch.
int korvo_stmt_fetch_column(stmt_handle *stmt, bind_slot *bind, unsigned column,
                            unsigned long offset) {
  if (stmt->stmt_state < stmt_fetch_done) {
    set_simple(stmt, client_err_no_data);
    return 1;
  }
  if (column >= stmt->field_count) {
    set_simple(stmt, client_err_invalid_param_no);
    return 1;
  }
  // The caller's own slot is changed here, unlike in korvo_stmt_bind_result, which works on a
  // copy.
  if (bind->error_ptr == nullptr) bind->error_ptr = &bind->error_value;
  if (bind->length_ptr == nullptr) bind->length_ptr = &bind->length_value;
  if (bind->is_null_ptr == nullptr) bind->is_null_ptr = &bind->is_null_value;
  *bind->error_ptr = false;
  const bind_slot &source = stmt->result_binds[column];
  if (source.row_ptr == nullptr) {
    *bind->is_null_ptr = true;
    return 0;
  }
  korvo_field *field = &stmt->result_columns[column];
  const std::uint64_t length = stmt->value_lengths[column];
  // An offset past a text value would make the remaining length negative; the caller is told
  // instead of being handed the bytes after the value.
  if (column_is_text(field->col_type) && offset > length) {
    // An offset equal to the length is still accepted: for a value of 10 bytes, 10 leaves nothing
    // to copy and 11 is refused.
    set_simple(stmt, client_err_invalid_param_no);
    return 1;
  }
  *bind->is_null_ptr = false;
  bind->offset = offset;
  fetch_result_with_conversion(bind, field, source.row_ptr, static_cast<std::size_t>(length));
  return 0;
}

// Moves the whole result into memory and frees the connection. It has to be called after the
// execute and before the rows have been streamed to their end.
int korvo_stmt_store_result(stmt_handle *stmt) {
  korvo_handle *h = stmt->owner;
  if (h == nullptr) {
    set_simple(stmt, client_err_server_lost);
    return 1;
  }
  if (stmt->field_count == 0) return 0;
  if (stmt->stmt_state < stmt_execute_done) {
    set_simple(stmt, client_err_commands_out_of_sync);
    return 1;
  }
  if (stmt->error_code != 0) return 1;
  // With an open cursor the rows must be requested first. Any batch already fetched is dropped, so
  // the stored result holds only the rows the cursor has not yet given out.
  if (h->conn_state == conn_ready && (stmt->server_status & status_cursor_exists) != 0) {
    free_rows(stmt);
    if (send_fetch(stmt, h, fetch_all_rows) != 0) return 1;
  } else if (h->conn_state != conn_stmt_result_pending) {
    set_simple(stmt, client_err_commands_out_of_sync);
    return 1;
  }
  if (methods_of(h).read_binary_rows(stmt) != 0) {
    free_rows(stmt);
    h->conn_state = conn_ready;
    return 1;
  }
  stmt->server_status = h->status_flags;
  // Costs an extra pass over all rows, so it is done only on request. It also finds a malformed
  // row now, which would otherwise show up when that row is fetched.
  if (stmt->update_max_length) {
    for (row_node *node = stmt->binary_rows.first_row; node != nullptr; node = node->next_row) {
      if (!locate_values(stmt, row_begin(node),
                         static_cast<std::size_t>(row_end(node) - row_begin(node)))) {
        set_simple(stmt, client_err_malformed_packet);
        free_rows(stmt);
        h->conn_state = conn_ready;
        return 1;
      }
      for (std::uint32_t i = 0; i < stmt->field_count; ++i)
        if (stmt->result_binds[i].row_ptr != nullptr &&
            column_is_text(stmt->result_columns[i].col_type))
          skip_result_with_length(&stmt->result_binds[i], &stmt->result_columns[i],
                                  static_cast<std::size_t>(stmt->value_lengths[i]));
    }
  }
  stmt->read_row_fn = read_buffered;
  stmt->row_cursor = stmt->binary_rows.first_row;
  stmt->rows_stored = true;
  // For a stored result, "affected rows" is the number of rows, in the statement and in the handle
  // alike.
  stmt->affected_rows = h->rows_affected = stmt->binary_rows.row_total;
  if (h->unbuffered_owner_flag == &stmt->stream_cancelled) h->unbuffered_owner_flag = nullptr;
  h->conn_state = conn_ready;
  return 0;
}

int korvo_stmt_send_long_data(stmt_handle *stmt, unsigned parameter, const char *data,
                              unsigned long length) {
  // parameter counts from 0. Before a prepare the count is 0, so every number is refused.
  if (parameter >= stmt->param_count) {
    set_simple(stmt, client_err_invalid_param_no);
    return 1;
  }
  bind_slot &p = stmt->param_binds[parameter];
  if (p.buffer_type < type_tiny_blob || p.buffer_type > type_string) {
    set_formatted(stmt, client_err_invalid_buffer_use, static_cast<int>(parameter));
    return 1;
  }
  // An empty first piece is still sent, so that the parameter is known to be an empty value;
  // further empty pieces add nothing.
  if (length == 0 && p.long_data_used) return 0;
  korvo_handle *h = stmt->owner;
  if (h == nullptr) {
    set_simple(stmt, client_err_server_lost);
    return 1;
  }
  // Statement id in 4 bytes, parameter number in 2; the data follows as it is.
  unsigned char header[6];
  int4store(header, stmt->statement_id);
  int2store(header + 4, parameter);
  if (methods_of(h).advanced_command(h, cmd_stmt_send_long_data, header, sizeof header,
                                     reinterpret_cast<const unsigned char *>(data), length, true,
                                     stmt) != 0) {
    set_stmt_errmsg(stmt, h);
    return 1;
  }
  // Tells the next execute to leave this parameter out of its block. Until then, more calls can
  // send more pieces.
  p.long_data_used = true;
  return 0;
}

// Also resets the statement on the server. Stored rows stay in memory, and korvo_stmt_data_seek
// can make them readable again.
int korvo_stmt_reset(stmt_handle *stmt) {
  if (stmt->owner == nullptr) {
    set_simple(stmt, client_err_server_lost);
    return 1;
  }
  return reset_stmt(stmt, reset_server_side | reset_long_data | reset_clear_error);
}

// Sends no command, but it may have to read the remaining rows off the connection to get rid of
// them.
int korvo_stmt_free_result(stmt_handle *stmt) {
  return reset_stmt(stmt, reset_long_data | reset_store_result | reset_clear_error);
}

// Frees the record whatever happens. A failed close command shows in the return value and in the
// connection's error, as the statement's own error fields are gone. A detached statement is just
// freed.
int korvo_stmt_close(stmt_handle *stmt) {
  if (stmt == nullptr) return 0;
  int rc = 0;
  free_root(&stmt->binary_rows.row_arena, 0);
  if (korvo_handle *h = stmt->owner; h != nullptr) {
    net_clear_error(h);
    // Rows still waiting must be cleared away before the close command can go out. A statement
    // that was never prepared has nothing to close on the server.
    if (stmt->stmt_state != stmt_init_done) {
      give_up_pending_rows(stmt);
      rc = send_close(stmt, h);
    }
    unlink_stmt(stmt);
  }
  free_root(&stmt->stmt_arena, 0);
  ko_no_flags_free(stmt);
  return rc;
}

// ---- attributes and metadata

int korvo_stmt_attr_set(stmt_handle *stmt, stmt_attr_type attribute, const void *value) {
  switch (attribute) {
    case stmt_attr_update_max_length:
      stmt->update_max_length = value != nullptr && *static_cast<const bool *>(value);
      return 0;
    case stmt_attr_cursor_type: {
      const unsigned long type = value != nullptr ? *static_cast<const unsigned long *>(value) : 0;
      // A larger value leaves the switch and is reported as not implemented, as an unknown
      // attribute is.
      if (type > cursor_type_read_only) break;
      stmt->cursor_type = type;
      return 0;
    }
    case stmt_attr_prefetch_rows: {
      // A count of zero would make every cursor fetch come back empty and end the rows early.
      if (value == nullptr || *static_cast<const unsigned long *>(value) == 0) return 1;
      stmt->prefetch_rows = *static_cast<const unsigned long *>(value);
      return 0;
    }
  }
  set_simple(stmt, client_err_not_implemented);
  return 1;
}

// value must point to a bool for stmt_attr_update_max_length and to an unsigned long for the other
// two.
int korvo_stmt_attr_get(stmt_handle *stmt, stmt_attr_type attribute, void *value) {
  switch (attribute) {
    case stmt_attr_update_max_length:
      *static_cast<bool *>(value) = stmt->update_max_length;
      return 0;
    case stmt_attr_cursor_type:
      *static_cast<unsigned long *>(value) = stmt->cursor_type;
      return 0;
    case stmt_attr_prefetch_rows:
      *static_cast<unsigned long *>(value) = stmt->prefetch_rows;
      return 0;
  }
  set_simple(stmt, client_err_not_implemented);
  return 1;
}

// Builds a result that has descriptors but no rows. The descriptors are copied, so the caller owns
// it and can keep it after the statement is closed.
korvo_result *korvo_stmt_result_metadata(stmt_handle *stmt) {
  if (stmt->field_count == 0) return nullptr;
  auto *result = static_cast<korvo_result *>(
      ko_malloc(sizeof(korvo_result) + sizeof(std::uint64_t) * stmt->field_count, kof_zero_fill));
  if (result == nullptr) {
    set_simple(stmt, client_err_out_of_memory);
    return nullptr;
  }
  // The lengths array lies directly behind the record in the same allocation and is freed with it.
  result->value_lengths = reinterpret_cast<std::uint64_t *>(result + 1);
  init_alloc_root(&result->column_arena, stmt_arena_block, 0);
  result->column_defs = copy_fields(&result->column_arena, stmt->result_columns, stmt->field_count);
  if (result->column_defs == nullptr) {
    free_root(&result->column_arena, 0);
    ko_no_flags_free(result);
    set_simple(stmt, client_err_out_of_memory);
    return nullptr;
  }
  result->column_count = stmt->field_count;
  result->method_table = stmt->owner != nullptr ? stmt->owner->method_table : nullptr;
  // There are no rows behind this result, so it is marked as finished from the start.
  result->at_end = true;
  return result;
}

// The descriptors of parameters are dropped while the prepare reply is read, so there is nothing
// to return.
korvo_result *korvo_stmt_param_metadata(stmt_handle *) {
  return nullptr;
}

// Counts from 0 and walks the list, so the cost grows with n. An n past the last row leaves a null
// cursor, and the next fetch reports the end.
void korvo_stmt_data_seek(stmt_handle *stmt, std::uint64_t n) {
  row_node *node = stmt->binary_rows.first_row;
  for (; node != nullptr && n > 0; --n) node = node->next_row;
  stmt->row_cursor = node;
  // Reaching the end replaced the reader by read_no_data; putting read_buffered back is what makes
  // rewinding work.
  if (stmt->rows_stored) {
    stmt->read_row_fn = read_buffered;
    stmt->stmt_state = stmt_execute_done;
  }
}

// node must come from korvo_stmt_row_tell on the same stored rows. Unlike korvo_stmt_data_seek
// this does not put the reader back, so it does not revive a result that was read to its end.
row_node *korvo_stmt_row_seek(stmt_handle *stmt, row_node *node) {
  row_node *old = stmt->row_cursor;
  stmt->row_cursor = node;
  return old;
}

// The row the next fetch will deliver, not the last one delivered; null after the final row.
row_node *korvo_stmt_row_tell(stmt_handle *stmt) {
  return stmt->row_cursor;
}

// Counts the rows held in memory: 0 while rows are streamed, and only the current batch with a
// cursor.
std::uint64_t korvo_stmt_num_rows(stmt_handle *stmt) {
  return stmt->binary_rows.row_total;
}
std::uint64_t korvo_stmt_affected_rows(stmt_handle *stmt) {
  return stmt->affected_rows;
}
std::uint64_t korvo_stmt_insert_id(stmt_handle *stmt) {
  return stmt->insert_id;
}
unsigned korvo_stmt_param_count(stmt_handle *stmt) {
  return stmt->param_count;
}
// Can change from 0 after an execute, when update_metadata learns the columns only from the
// result.
unsigned korvo_stmt_field_count(stmt_handle *stmt) {
  return stmt->field_count;
}
unsigned korvo_stmt_errno(stmt_handle *stmt) {
  return stmt->error_code;
}
// Points into the statement record: the text changes with the next error or reset and is gone
// after korvo_stmt_close.
const char *korvo_stmt_error(stmt_handle *stmt) {
  return stmt->error_text;
}
const char *korvo_stmt_sqlstate(stmt_handle *stmt) {
  return stmt->sqlstate;
}
