// Result sets: column descriptors of both protocol generations (with the client-side numeric
// flag), stored results (all rows copied into one arena, one allocation per row), streamed results
// (each row decoded in place in the packet buffer), row lengths, field and row cursors, and
// freeing a result (discarding unread streamed rows first).
// Every length, count and descriptor part that arrives from the server is checked against the end
// of its packet before it is used: a hostile server gets an error, never an over-read.
// Sending commands and reading the reply header is the commands module's.
#include "libkorvo/results.h"

#include <cstring>
#include <mutex>
#include <new>

#include "kosys/memory.h"
#include "libkorvo/errmsg.h"
#include "libkorvo/row_batch.h"
#include "libkorvo/row_cursor.h"
#include "libkorvo/wire.h"

namespace {

constexpr std::size_t row_arena_block = 8192;
constexpr std::size_t column_arena_block = 8192;
// The fixed part of a 4.1 descriptor: charset 2, width 4, type 1, flags 2, decimals 1, filler 2.
constexpr std::uint64_t fixed_part_length = 12;

void set_error(korvo_handle *handle, unsigned code) {
  set_korvo_error(handle, code, unknown_sqlstate);
}

void free_row_set(row_set *rows) {
  if (rows == nullptr) return;
  free_root(&rows->row_arena, 0);
  ko_no_flags_free(rows);
}

// The client decides numeric columns itself: older servers do not flag them.
constexpr bool is_numeric_type(unsigned type, std::uint64_t width) {
  if (type == type_timestamp) return width == 14 || width == 8;
  return type <= type_int24 || type == type_year;
}

struct descriptor_text {
  char *text;
  std::uint32_t length;
};

// A copy of value i of the descriptor row in the arena; a null value becomes an empty text.
descriptor_text copy_text(alloc_root_arena *arena, korvo_row values, const std::uint64_t *lengths,
                          unsigned i) {
  const char *source = values[i] != nullptr ? values[i] : "";
  std::size_t length = values[i] != nullptr ? lengths[i] : 0;
  return {strmake_root(arena, source, length), static_cast<std::uint32_t>(length)};
}

// Unpacks one descriptor row; false with *error set when it is malformed or memory runs out.
bool unpack_one(korvo_field *field, korvo_row values, alloc_root_arena *arena, bool with_default,
                std::uint64_t server_caps, unsigned *error) {
  std::uint64_t lengths[descriptor_strings_v41 + 1];
  cli_fetch_lengths(
      lengths, values,
      ((server_caps & cap_protocol_v41) != 0 ? descriptor_strings_v41 : descriptor_strings_old) +
          (with_default ? 1 : 0));
  std::memset(field, 0, sizeof(*field));
  unsigned next = 0;
  auto text = [&](char **to, std::uint32_t *to_length) {
    descriptor_text t = copy_text(arena, values, lengths, next++);
    *to = t.text;
    *to_length = t.length;
    return t.text != nullptr;
  };
  const unsigned char *fixed = nullptr;
  if ((server_caps & cap_protocol_v41) != 0) {
    if (!text(&field->catalog_name, &field->catalog_name_len) ||
        !text(&field->schema_name, &field->schema_name_len) ||
        !text(&field->table_alias, &field->table_alias_len) ||
        !text(&field->table_orig_name, &field->table_orig_name_len) ||
        !text(&field->col_name, &field->col_name_len) ||
        !text(&field->col_orig_name, &field->col_orig_name_len)) {
      *error = client_err_out_of_memory;
      return false;
    }
    fixed = reinterpret_cast<const unsigned char *>(values[next]);
    if (fixed == nullptr || lengths[next] != fixed_part_length) {
      *error = client_err_malformed_packet;
      return false;
    }
    ++next;
    field->charset_number = uint2korr(fixed);
    field->display_width = uint4korr(fixed + 2);
    field->col_type = static_cast<korvo_field_type>(fixed[6]);
    field->col_flags = uint2korr(fixed + 7);
    field->decimal_digits = fixed[9];
  } else {
    if (!text(&field->table_alias, &field->table_alias_len) ||
        !text(&field->col_name, &field->col_name_len)) {
      *error = client_err_out_of_memory;
      return false;
    }
    field->table_orig_name = field->table_alias;
    field->table_orig_name_len = field->table_alias_len;
    field->catalog_name = strmake_root(arena, "", 0);
    field->schema_name = field->catalog_name;
    const auto *width = reinterpret_cast<const unsigned char *>(values[2]);
    const auto *type = reinterpret_cast<const unsigned char *>(values[3]);
    const auto *flags = reinterpret_cast<const unsigned char *>(values[4]);
    bool long_flags = (server_caps & cap_all_column_flags) != 0;
    if (field->catalog_name == nullptr) {
      *error = client_err_out_of_memory;
      return false;
    }
    if (width == nullptr || lengths[2] < 3 || type == nullptr || lengths[3] < 1 ||
        flags == nullptr || lengths[4] < (long_flags ? 3u : 2u)) {
      *error = client_err_malformed_packet;
      return false;
    }
    next = 5;
    field->display_width = uint3korr(width);
    field->col_type = static_cast<korvo_field_type>(type[0]);
    if (long_flags) {
      field->col_flags = uint2korr(flags);
      field->decimal_digits = flags[2];
    } else {
      field->col_flags = flags[0];
      field->decimal_digits = flags[1];
    }
  }
  if (is_numeric_type(field->col_type, field->display_width)) field->col_flags |= colflag_numeric;
  if (with_default && values[next] != nullptr) {
    field->default_value = strmake_root(arena, values[next], lengths[next]);
    field->default_value_len = static_cast<std::uint32_t>(lengths[next]);
    if (field->default_value == nullptr) {
      *error = client_err_out_of_memory;
      return false;
    }
  }
  return true;
}

korvo_field *unpack_checked(row_set *data, alloc_root_arena *arena, std::uint64_t fields,
                            bool with_default, std::uint64_t server_caps, unsigned *error) {
  if (data->row_total != fields) {
    *error = client_err_malformed_packet;
    return nullptr;
  }
  if (fields == 0) fields = 1;  // a listing of no columns still returns a valid pointer
  auto *result = static_cast<korvo_field *>(alloc_root(arena, sizeof(korvo_field) * fields));
  if (result == nullptr) {
    *error = client_err_out_of_memory;
    return nullptr;
  }
  korvo_field *field = result;
  for (row_node *row = data->first_row; row != nullptr; row = row->next_row, ++field)
    if (!unpack_one(field, row->values, arena, with_default, server_caps, error)) return nullptr;
  return result;
}

// Decodes one streamed row of count values; with store, in place into slots and lengths, else
// only whether it decodes. One walk for both, so that a row checked as it is read decodes the
// same way wherever it is used. Inline where it runs for every row.
template <bool store>
[[gnu::always_inline]] inline bool decode_row(korvo_row slots, std::uint64_t *lengths,
                                              const unsigned count, const unsigned char *packet,
                                              unsigned long length) {
  row_cursor values(packet, length);
  [[maybe_unused]] unsigned char *previous_end = nullptr;
  for (unsigned i = 0; i < count; ++i) {
    row_value value;
    if (!values.next(value)) return false;
    if constexpr (store) {
      // NULL is a null pointer and length 0, as the cursor gives it.
      slots[i] = reinterpret_cast<char *>(const_cast<unsigned char *>(value.data));
      lengths[i] = value.length;
      // The byte after the previous value was this value's length prefix, already consumed.
      if (previous_end != nullptr) *previous_end = 0;
      previous_end = const_cast<unsigned char *>(values.position());
    }
  }
  // A row is exactly its values: anything after the last one is a row we do not understand.
  if (!values.at_end()) return false;
  // The packet layer keeps a zero after every packet (a batch a byte), so the last value ends
  // there.
  if constexpr (store) {
    if (previous_end != nullptr) *previous_end = 0;
    slots[count] = reinterpret_cast<char *>(const_cast<unsigned char *>(values.position()) + 1);
  }
  return true;
}

}  // namespace

bool decode_row_in_place(korvo_row slots, std::uint64_t *lengths, unsigned count,
                         unsigned char *packet, unsigned long length) {
  return decode_row<true>(slots, lengths, count, packet, length);
}

namespace {

void finish_stream(korvo_result *result) {
  korvo_handle *handle = result->connection;
  result->at_end = true;
  if (handle != nullptr) {
    handle->conn_state = conn_ready;
    if (handle->unbuffered_owner_flag == &result->fetch_cancelled)
      handle->unbuffered_owner_flag = nullptr;
  }
  result->connection = nullptr;
}

// The next row packet of a streamed result, in the packet buffer; null at the end of the rows
// (their EOF packet, an error, a fetch another command cancelled), the stream then finished.
unsigned char *next_row_packet(korvo_result *result, unsigned long *length) {
  if (result->at_end || result->connection == nullptr) return nullptr;
  korvo_handle *h = result->connection;
  if (h->conn_state != conn_rows_streaming) {
    set_error(
        h, result->fetch_cancelled ? client_err_fetch_canceled : client_err_commands_out_of_sync);
    finish_stream(result);
    return nullptr;
  }
  *length = cli_safe_read(h);
  if (*length == packet_error) {
    finish_stream(result);
    return nullptr;
  }
  unsigned char *packet = h->net_state.packet_data;
  if (packet[0] == eof_marker && *length <= eof_packet_limit) {
    store_eof_status(h, packet, *length);
    finish_stream(result);
    return nullptr;
  }
  return packet;
}

// The next row packet when the connection's read-ahead holds all of it, taken from there; null
// when it must be read (an EOF or error packet always is, so that next_row_packet ends the
// stream as it always does).
const unsigned char *buffered_row_packet(korvo_result *result, unsigned long *length) {
  korvo_handle *h = result->connection;
  if (result->at_end || h == nullptr || h->conn_state != conn_rows_streaming) return nullptr;
  const unsigned char *packet = ko_net_peek_buffered(&h->net_state, length);
  if (packet == nullptr || packet[0] == error_packet_marker ||
      (packet[0] == eof_marker && *length <= eof_packet_limit))
    return nullptr;
  ko_net_take_buffered(&h->net_state, *length);
  return packet;
}

// A row packet that is not the row the descriptors announced ends the stream; such a row is
// malformed (2027), as reading it into a stored result says of it.
void refuse_row(korvo_result *result, unsigned code) {
  set_error(result->connection, code);
  finish_stream(result);
}

}  // namespace

void store_eof_status(korvo_handle *handle, const unsigned char *packet, unsigned long length) {
  if (length >= 3) handle->warnings = uint2korr(packet + 1);
  if (length >= 5) handle->status_flags = uint2korr(packet + 3);
}

korvo_field *unpack_fields(row_set *data, alloc_root_arena *arena, unsigned fields,
                           bool default_value, std::uint64_t server_caps) {
  unsigned error = 0;
  return unpack_checked(data, arena, fields, default_value, server_caps, &error);
}

row_set *cli_read_rows(korvo_handle *handle, korvo_field *descriptors, unsigned count) {
  ko_net *net = &handle->net_state;
  unsigned long length = cli_safe_read(handle);
  if (length == packet_error) return nullptr;
  auto *rows = static_cast<row_set *>(ko_malloc(sizeof(row_set), kof_zero_fill));
  if (rows == nullptr) {
    set_error(handle, client_err_out_of_memory);
    return nullptr;
  }
  init_alloc_root(&rows->row_arena, row_arena_block, 0);
  rows->value_count = count;
  row_node **tail = &rows->first_row;
  auto fail = [&](unsigned code) -> row_set * {
    if (code != 0) set_error(handle, code);
    free_row_set(rows);
    return nullptr;
  };
  while (!is_eof_packet(net->packet_data, length)) {
    row_cursor values(net->packet_data, length);
    std::size_t pointers = (static_cast<std::size_t>(count) + 1) * sizeof(char *);
    void *piece = alloc_root(&rows->row_arena, sizeof(row_node) + pointers + length);
    if (piece == nullptr) return fail(client_err_out_of_memory);
    auto *node = static_cast<row_node *>(piece);
    node->next_row = nullptr;
    node->values = reinterpret_cast<korvo_row>(node + 1);
    char *to = reinterpret_cast<char *>(node->values) + pointers;
    const char *piece_end = to + length;
    for (unsigned i = 0; i < count; ++i) {
      row_value value;
      if (!values.next(value)) return fail(client_err_malformed_packet);
      if (value.data == nullptr) {
        node->values[i] = nullptr;
        continue;
      }
      // Each value took at least one length byte, so value and terminator fit in the piece.
      if (value.length >= static_cast<std::size_t>(piece_end - to))
        return fail(client_err_malformed_packet);
      node->values[i] = to;
      std::memcpy(to, value.data, value.length);
      to[value.length] = '\0';
      to += value.length + 1;
      if (descriptors != nullptr && descriptors[i].longest_value < value.length)
        descriptors[i].longest_value = value.length;
    }
    // Bytes after the last value: the packet is not the row the descriptors announced.
    if (!values.at_end()) return fail(client_err_malformed_packet);
    node->values[count] = to;
    *tail = node;
    tail = &node->next_row;
    ++rows->row_total;
    length = cli_safe_read(handle);
    if (length == packet_error) return fail(0);
  }
  store_eof_status(handle, net->packet_data, length);
  return rows;
}

korvo_field *read_column_descriptors(korvo_handle *handle, std::uint64_t count, bool with_defaults,
                                     unsigned *descriptors_read) {
  unsigned strings = (handle->server_caps & cap_protocol_v41) != 0 ? descriptor_strings_v41
                                                                   : descriptor_strings_old;
  if (with_defaults) ++strings;
  const korvo_methods *methods =
      handle->method_table != nullptr ? handle->method_table : &client_methods;
  row_set *rows = methods->read_rows(handle, nullptr, strings);
  if (rows == nullptr) return nullptr;
  std::uint64_t expected = count != 0 ? count : rows->row_total;
  unsigned error = 0;
  korvo_field *fields = unpack_checked(rows, &handle->column_arena, expected, with_defaults,
                                       handle->server_caps, &error);
  if (descriptors_read != nullptr) *descriptors_read = static_cast<unsigned>(rows->row_total);
  free_row_set(rows);
  if (fields == nullptr) set_error(handle, error);
  return fields;
}

korvo_result *allocate_result(korvo_handle *handle, unsigned column_count) {
  std::size_t size = sizeof(korvo_result) + sizeof(std::uint64_t) * column_count;
  auto *result = static_cast<korvo_result *>(ko_malloc(size, kof_zero_fill));
  if (result == nullptr) {
    set_error(handle, client_err_out_of_memory);
    return nullptr;
  }
  result->value_lengths = reinterpret_cast<std::uint64_t *>(result + 1);
  result->method_table = handle->method_table;
  init_alloc_root(&result->column_arena, column_arena_block, 0);
  return result;
}

void take_descriptors(korvo_handle *handle, korvo_result *result) {
  free_root(&result->column_arena, 0);
  result->column_arena = handle->column_arena;
  result->column_defs = handle->columns;
  result->column_count = handle->column_count;
  init_alloc_root(&handle->column_arena, column_arena_block, 0);
  handle->columns = nullptr;
}

// ---- stored results

korvo_result *korvo_store_result(korvo_handle *handle) {
  korvo_handle *h = handle->last_connection_used;
  if (h->columns == nullptr) return nullptr;
  if (h->conn_state != conn_result_pending) {
    set_error(h, client_err_commands_out_of_sync);
    return nullptr;
  }
  h->conn_state = conn_ready;
  korvo_result *result = allocate_result(h, h->column_count);
  if (result == nullptr) return nullptr;
  result->at_end = true;
  const korvo_methods *methods = h->method_table != nullptr ? h->method_table : &client_methods;
  result->stored_rows = methods->read_rows(h, h->columns, h->column_count);
  if (result->stored_rows == nullptr) {
    free_root(&result->column_arena, 0);
    ko_no_flags_free(result);
    return nullptr;
  }
  result->rows_read = result->stored_rows->row_total;
  h->rows_affected = result->rows_read;
  result->row_cursor = result->stored_rows->first_row;
  take_descriptors(h, result);
  h->unbuffered_owner_flag = nullptr;
  return result;
}

// ---- streamed results

korvo_result *cli_use_result(korvo_handle *handle) {
  korvo_handle *h = handle->last_connection_used;
  if (h->columns == nullptr) return nullptr;
  if (h->conn_state != conn_result_pending) {
    set_error(h, client_err_commands_out_of_sync);
    return nullptr;
  }
  korvo_result *result = allocate_result(h, h->column_count);
  if (result == nullptr) return nullptr;
  result->row_slots = static_cast<korvo_row>(
      ko_malloc(sizeof(char *) * (static_cast<std::size_t>(h->column_count) + 1), kof_zero_fill));
  if (result->row_slots == nullptr) {
    set_error(h, client_err_out_of_memory);
    free_root(&result->column_arena, 0);
    ko_no_flags_free(result);
    return nullptr;
  }
  take_descriptors(h, result);
  result->connection = h;
  result->current_row = nullptr;
  h->conn_state = conn_rows_streaming;
  h->unbuffered_owner_flag = &result->fetch_cancelled;
  return result;
}

korvo_result *korvo_use_result(korvo_handle *handle) {
  const korvo_methods *methods =
      handle->method_table != nullptr ? handle->method_table : &client_methods;
  return methods->use_result(handle);
}

korvo_row korvo_fetch_row(korvo_result *result) {
  if (result->stored_rows != nullptr) {
    row_node *node = result->row_cursor;
    if (node == nullptr) {
      result->current_row = nullptr;
      return nullptr;
    }
    result->row_cursor = node->next_row;
    result->current_row = node->values;
    return node->values;
  }
  unsigned long length = 0;
  unsigned char *packet = next_row_packet(result, &length);
  if (packet == nullptr) return nullptr;
  if (!decode_row_in_place(result->row_slots, result->value_lengths, result->column_count, packet,
                           length)) {
    refuse_row(result, client_err_malformed_packet);
    return nullptr;
  }
  ++result->rows_read;
  result->current_row = result->row_slots;
  return result->row_slots;
}

namespace {

// Over a plain connection, row packets are read straight into the batch: one read of the socket
// brings many rows, framed and checked where they landed, without a copy through the
// read-ahead buffer. It stops at the first packet that is not an ordinary row (the end of the
// rows, an error, a row that does not decode, a packet the packet layer must join or make room
// for), before a row that does not fit, on a read that brings nothing, or once the batch is
// full. Unchecked (the batch has a wake-up descriptor), rows are not decoded here, and it stops
// where a read would wait with rows in hand: the row that ends the rows may be among them. What it
// read past the last row taken goes back to the connection, where korvo_fetch_row_batch's
// packet-by-packet reading meets it as if read there: every ending and error is then that
// reading's.
void read_rows_in_place(korvo_result *result, korvo_row_batch *batch, bool checked) {
  korvo_handle *h = result->connection;
  if (result->at_end || h == nullptr || h->conn_state != conn_rows_streaming) return;
  ko_net *net = &h->net_state;
  if (!ko_net_reads_plain(net)) return;
  unsigned char *const area = batch->unused();
  const std::size_t room = batch->unused_room();
  std::size_t have = ko_net_take_read_ahead(net, area, room);
  if (have > room) return;
  const unsigned count = result->column_count;
  ko_net_framing framing = ko_net_start_framing(net);
  std::size_t taken = 0;  // the bytes of the packets taken as rows
  std::size_t rows = 0;
  const std::size_t row_room = batch->row_room();
  // The batch is full at row_room rows or room bytes.
  while (rows < row_room && taken < room) {
    const std::size_t left = have - taken;
    std::size_t wanted = net_header_size;  // the bytes the next packet takes
    if (left >= net_header_size) {
      unsigned char *const head = area + taken;
      const std::size_t length = framing.payload(head);
      if (length == 0) break;
      wanted += length;
      if (left >= wanted) {
        unsigned char *const packet = head + net_header_size;
        if (packet[0] == error_packet_marker ||
            (packet[0] == eof_marker && length <= eof_packet_limit) ||
            (checked && !decode_row<false>(nullptr, nullptr, count, packet, length)))
          break;
        batch->add_row_in_place(packet, length);
        framing.count();
        ++rows;
        taken += wanted;
        continue;
      }
    }
    if (wanted > room - taken) break;
    if (!checked && rows != 0 && !ko_net_read_ready(net)) break;
    const long got = ko_net_read_into(net, area + have, room - have);
    if (got <= 0) break;
    have += static_cast<std::size_t>(got);
  }
  ko_net_end_framing(net, framing);
  result->rows_read += rows;
  batch->end_in_place();
  if (!ko_net_put_back(net, area + taken, have - taken))
    refuse_row(result, client_err_out_of_memory);
}

}  // namespace

// What the threads working on one streamed result's batches share. The thread reading batches
// holds the lock while it reads, and a thread that finds a row of a batch it walks not to decode
// takes it to end the result there, so that the result and its connection change under one of
// them at a time. The reader lets go of it while it waits for rows, as it waits also for the
// wake-up descriptor, which whoever found such a row makes readable once the lock is let go:
// neither then waits for the other.
struct row_batch_reading {
  std::mutex lock;
  korvo_handle *handle = nullptr;  // the rows' connection, kept once the result lets go of it
  std::uint64_t refused_at = ~std::uint64_t{0};  // the rows before the earliest refused one
};

namespace {

// The sharing record of result, made at its first batch; null when memory runs out.
row_batch_reading *batch_reading_of(korvo_result *result) {
  if (result->batch_reading == nullptr) {
    result->batch_reading = new (std::nothrow) row_batch_reading;
    if (result->batch_reading != nullptr) result->batch_reading->handle = result->connection;
  }
  return result->batch_reading;
}

// Ends the streamed result of handle rows_before rows into it, at a row that does not decode.
void end_at_row(korvo_handle *handle, korvo_result *result, std::uint64_t rows_before) {
  set_error(handle, client_err_malformed_packet);
  if (result->connection != nullptr) finish_stream(result);
  result->at_end = true;
  result->rows_read = rows_before;
  result->current_row = nullptr;
}

}  // namespace

std::size_t korvo_fetch_row_batch(korvo_result *result, korvo_row_batch *batch) {
  if (result->stored_rows != nullptr) return 0;
  row_batch_reading *reading = batch_reading_of(result);
  if (reading == nullptr) {
    if (result->connection != nullptr) refuse_row(result, client_err_out_of_memory);
    return 0;
  }
  // From here on a row of an earlier batch may be refused on another thread at any moment.
  std::unique_lock hold(reading->lock);
  korvo_handle *h = result->connection;
  if (!batch->reset(result)) {
    if (h != nullptr) refuse_row(result, client_err_out_of_memory);
    return 0;
  }
  // The result's current row is the last one read, decoded in the packet buffer; it is not
  // handed out (korvo_fetch_lengths has none to give).
  const unsigned count = result->column_count;
  const bool checked = batch->wake() < 0 || h == nullptr || !ko_net_reads_plain(&h->net_state);
  if (!checked && !result->at_end && h->conn_state == conn_rows_streaming) {
    // The rows may have ended at one that does not decode, found by whoever works on them: the
    // server may send nothing more.
    unsigned long length = 0;
    if (ko_net_peek_buffered(&h->net_state, &length) == nullptr) {
      hold.unlock();
      const bool readable = ko_net_wait_readable(&h->net_state, batch->wake());
      hold.lock();
      if (!readable) return 0;
    }
  }
  read_rows_in_place(result, batch, checked);
  while (!batch->full()) {
    unsigned long length = 0;
    const unsigned char *packet = buffered_row_packet(result, &length);
    if (packet == nullptr) {
      if (!checked && batch->size() != 0 && result->connection != nullptr &&
          !ko_net_read_ready(&h->net_state))
        break;
      packet = next_row_packet(result, &length);
    }
    if (packet == nullptr) break;
    // Checked where it arrived, then copied as it came: a row that does not decode ends the
    // result at the same row as under korvo_fetch_row.
    if (!decode_row<false>(nullptr, nullptr, count, packet, length)) {
      refuse_row(result, client_err_malformed_packet);
      break;
    }
    if (!batch->add_row(packet, length)) {
      refuse_row(result, client_err_out_of_memory);
      break;
    }
    ++result->rows_read;
  }
  result->current_row = nullptr;
  return batch->size();
}

void end_batch_rows_at(korvo_result *result, std::uint64_t rows_before) {
  row_batch_reading *reading = result->batch_reading;
  const std::lock_guard hold(reading->lock);
  if (rows_before >= reading->refused_at) return;
  reading->refused_at = rows_before;
  end_at_row(reading->handle, result, rows_before);
}

void korvo_refuse_batch_row(korvo_handle *handle, korvo_result *result, std::uint64_t rows_before) {
  end_at_row(handle, result, rows_before);
}

void cli_fetch_lengths(std::uint64_t *to, korvo_row row, unsigned count) {
  // Values are laid out one after another, each followed by its terminator, so a value's length
  // is the distance to the next non-null pointer (the extra last pointer included) minus one.
  char *start = nullptr;
  std::uint64_t *previous = nullptr;
  for (unsigned i = 0; i <= count; ++i) {
    if (row[i] == nullptr) {
      if (i < count) to[i] = 0;
      continue;
    }
    if (start != nullptr) *previous = static_cast<std::uint64_t>(row[i] - start - 1);
    start = row[i];
    if (i < count) previous = &to[i];
  }
}

std::uint64_t *korvo_fetch_lengths(korvo_result *result) {
  if (result->current_row == nullptr) return nullptr;
  if (result->stored_rows != nullptr) {
    const korvo_methods *methods =
        result->method_table != nullptr ? result->method_table : &client_methods;
    methods->fetch_lengths(result->value_lengths, result->current_row, result->column_count);
  }
  return result->value_lengths;
}

void cli_flush_use_result(korvo_handle *handle) {
  for (;;) {
    unsigned long length = cli_safe_read(handle);
    if (length == packet_error) break;
    const unsigned char *packet = handle->net_state.packet_data;
    if (packet[0] == eof_marker && length <= eof_packet_limit) {
      if ((handle->server_caps & cap_protocol_v41) != 0) store_eof_status(handle, packet, length);
      break;
    }
  }
}

void korvo_free_result(korvo_result *result) {
  if (result == nullptr) return;
  if (korvo_handle *h = result->connection; h != nullptr) {
    if (h->unbuffered_owner_flag == &result->fetch_cancelled) h->unbuffered_owner_flag = nullptr;
    if (h->conn_state == conn_rows_streaming) {
      const korvo_methods *methods = h->method_table != nullptr ? h->method_table : &client_methods;
      methods->flush_use_result(h);
      h->conn_state = conn_ready;
      if (h->unbuffered_owner_flag != nullptr) *h->unbuffered_owner_flag = true;
    }
  }
  free_row_set(result->stored_rows);
  free_root(&result->column_arena, 0);
  ko_no_flags_free(result->row_slots);
  delete result->batch_reading;
  ko_no_flags_free(result);
}

// ---- accessors

std::uint64_t korvo_num_rows(const korvo_result *result) {
  return result->rows_read;
}
unsigned korvo_num_fields(const korvo_result *result) {
  return result->column_count;
}
bool korvo_eof(const korvo_result *result) {
  return result->at_end;
}

korvo_field *korvo_fetch_field(korvo_result *result) {
  if (result->next_column >= result->column_count) return nullptr;
  return &result->column_defs[result->next_column++];
}

korvo_field *korvo_fetch_field_direct(korvo_result *result, unsigned n) {
  // A column number past the last is the caller's mistake; answer it with null, not a stray read.
  if (n >= result->column_count) return nullptr;
  return &result->column_defs[n];
}

korvo_field *korvo_fetch_fields(korvo_result *result) {
  return result->column_defs;
}

unsigned korvo_field_seek(korvo_result *result, unsigned n) {
  unsigned old = result->next_column;
  result->next_column = n;
  return old;
}

unsigned korvo_field_tell(const korvo_result *result) {
  return result->next_column;
}

void korvo_data_seek(korvo_result *result, std::uint64_t n) {
  result->current_row = nullptr;
  if (result->stored_rows == nullptr) return;
  row_node *node = result->stored_rows->first_row;
  for (; node != nullptr && n > 0; --n) node = node->next_row;
  result->row_cursor = node;
}

row_node *korvo_row_seek(korvo_result *result, row_node *node) {
  row_node *old = result->row_cursor;
  result->current_row = nullptr;
  result->row_cursor = node;
  return old;
}

row_node *korvo_row_tell(const korvo_result *result) {
  return result->row_cursor;
}
