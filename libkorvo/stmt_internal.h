// Pieces shared by the statement modules: choosing a slot's encoder or fetch function, the
// converting fetch, and the wire size of a column value. stmt.cpp runs the protocol and the
// lifecycle; stmt_convert.cpp holds the value encodings and the conversion matrix.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libkorvo/korvo_stmt.h"

// Size of a fixed-size binary value of a column type, or -1 for a length-encoded value.
[[nodiscard]] int binary_fixed_size(unsigned column_type);

// Chooses the encoder of a parameter slot and sets its defaults; false for an unusable type.
[[nodiscard]] bool setup_param_slot(bind_slot *slot);
// Bytes the slot's encoded value may take at most (its length prefix included).
[[nodiscard]] std::size_t param_encoded_room(const bind_slot *slot);

// Chooses fetch and skip functions and pack_length from the buffer and column types, and
// presets the column's longest_value; false for an unusable buffer type.
[[nodiscard]] bool setup_one_fetch_function(bind_slot *slot, korvo_field *field);
// Decodes the value by the column's type and stores it into the slot's buffer type.
void fetch_result_with_conversion(bind_slot *slot, korvo_field *field, const unsigned char *value,
                                  std::size_t length);
// True when a converting fetch of this column copies text from an offset (string-like columns).
[[nodiscard]] bool column_is_text(unsigned column_type);
// False for a date, datetime, timestamp or time value whose length the binary protocol never
// sends (0, 4, 7 or 11 bytes; a time 0, 8 or 12): decoding it would read a few of its bytes as a
// value and drop the rest, handing out a date that was never sent. True for other types.
[[nodiscard]] bool binary_time_length_valid(unsigned column_type, std::uint64_t length);
// Raises the column's longest_value for values whose length varies.
void skip_result_with_length(bind_slot *slot, korvo_field *field, std::size_t length);
