// Internal pieces of the result-set module that the command and client-interface modules share:
// reading a result's column descriptors into the handle, recognising the EOF packet, and the
// result record's allocation. The public calls on results are declared in korvo.h.
// Nothing here sends a command; callers have sent it and read the reply header.
#pragma once

#include <cstdint>

#include "libkorvo/korvo.h"

// Descriptor rows carry 7 strings with the 4.1 protocol, 5 without; one more each for the
// default value in a column listing.
inline constexpr unsigned descriptor_strings_v41 = 7;
inline constexpr unsigned descriptor_strings_old = 5;

inline constexpr unsigned char eof_marker = 254;
inline constexpr unsigned char error_packet_marker = 255;  // the first byte of an error packet
// A packet starting with 254 is an EOF packet only when it is this short; a longer one is a row
// whose first value carries the 8-byte length prefix.
inline constexpr unsigned long eof_packet_limit = 8;

[[nodiscard]] inline bool is_eof_packet(const unsigned char *packet, unsigned long length) {
  return packet[0] == eof_marker && length < eof_packet_limit;
}

// Decodes one streamed row of count values in place into slots (count + 1 pointers) and
// lengths; false on a value running past the packet or bytes after the last value. The byte
// after the packet must be writable: the last value's terminator goes there.
bool decode_row_in_place(korvo_row slots, std::uint64_t *lengths, unsigned count,
                         unsigned char *packet, unsigned long length);

// Ends the streamed result whose batches held a row that does not decode, rows_before rows into
// it, as korvo_fetch_row ends it there; from any thread, while another reads the next batch. The
// earliest such row of the result wins.
void end_batch_rows_at(korvo_result *result, std::uint64_t rows_before);

// Stores warning count and status flags of an EOF packet when they are inside it.
void store_eof_status(korvo_handle *handle, const unsigned char *packet, unsigned long length);

// Reads `count` descriptor packets and their EOF from the handle's connection and unpacks them
// into the handle's column_arena (the caller has freed the previous ones). with_defaults reads
// the default-value string too. count 0 means "as many as arrive" (column listings). Returns the
// descriptors, or null with the error set (2008, 2027, or that of the read).
[[nodiscard]] korvo_field *read_column_descriptors(korvo_handle *handle, std::uint64_t count,
                                                   bool with_defaults, unsigned *descriptors_read);

// A zeroed result with its value_lengths array behind it (one 64-bit length per column), or
// null with 2008 set on the handle.
[[nodiscard]] korvo_result *allocate_result(korvo_handle *handle, unsigned column_count);

// Moves the handle's pending descriptors and their arena into the result; the handle's arena is
// left empty and ready for the next query.
void take_descriptors(korvo_handle *handle, korvo_result *result);

// Answers a local-infile request for file_name (local_infile.cpp): sends the file and the empty
// packet that ends it. 0, or 1 with the error set; the reply that follows is not read.
[[nodiscard]] int handle_local_infile(korvo_handle *handle, const char *file_name);
