// Streamed rows read in batches. korvo_fetch_row_batch copies whole row packets of a result from
// korvo_use_result into a batch the caller owns and decodes them there exactly as korvo_fetch_row
// decodes a row in the packet buffer, so that rows can be worked on (on another thread, say)
// while the connection reads the next ones. The batch owns its memory and is reused from one
// read to the next; it never holds a reference to the connection.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libkorvo/korvo.h"
#include "libkorvo/row_cursor.h"

class korvo_row_batch {
 public:
  // A batch is full at row_limit rows or once its packets reach byte_limit bytes; a row larger
  // than what is left of byte_limit still goes in, as the last one.
  korvo_row_batch(std::size_t byte_limit, std::size_t row_limit);
  korvo_row_batch(const korvo_row_batch &) = delete;
  korvo_row_batch &operator=(const korvo_row_batch &) = delete;
  ~korvo_row_batch();

  std::size_t size() const { return rows_; }
  unsigned columns() const { return columns_; }
  // Decodes row i into slots (columns() + 1 pointers) and lengths (columns()), giving the values
  // as korvo_fetch_row and korvo_fetch_lengths give them, each followed by a zero byte. Once per
  // row: the row's packet is decoded in place. Its values stay valid until the next read into
  // the batch. False when the row does not decode (only rows read unchecked, see set_wake, can
  // fail): the result then ends at this row (see for_each_value), and slots and lengths are not
  // to be used.
  bool decode_row(std::size_t i, korvo_row slots, std::uint64_t *lengths);
  // Row i's values in order, as f(value, length) with a null value for NULL: the values
  // decode_row gives, read where they lie, without writing the batch, so without the zero byte
  // after each (a value ends at its length). This is the check of a row read unchecked: false,
  // after the values that fit, when the row does not decode (a value running past the packet, or
  // bytes after the last value). The result then ends at this row exactly as korvo_fetch_row
  // would end it there (2027 "Malformed packet" on its connection, the rows before it counted,
  // the rest dropped), done by the library under its own lock, so that any thread may walk a
  // batch while another reads the next one. The earliest row refused in any batch is where the
  // result ends. The result must not be freed before its batches are done with.
  template <class F>
  bool for_each_value(std::size_t i, F &&f) const {
    row_cursor values(packets_[i].start, packets_[i].length);
    for (unsigned column = 0; column < columns_; ++column) {
      row_value value;
      if (!values.next(value)) return refuse(i);
      // NULL apart, so that the caller's code for it is inlined on its own.
      if (value.data == nullptr)
        f(static_cast<const char *>(nullptr), std::size_t{0});
      else
        f(reinterpret_cast<const char *>(value.data), value.length);
    }
    // A row is exactly its values: anything after the last one is a row we do not understand.
    return values.at_end() || refuse(i);
  }
  // A descriptor that becomes readable when whoever works on the rows wants reading to stop (a
  // row that does not decode, an end): with one, over a plain connection, korvo_fetch_row_batch
  // takes rows read straight into the batch without checking them (for_each_value or decode_row
  // checks each and ends the result at one that does not decode), hands out the rows it has
  // rather than wait for more, and waits for the first row also on this descriptor, returning
  // none once it is readable. -1 (the default): every row is checked as it is read.
  void set_wake(int descriptor) { wake_ = descriptor; }
  int wake() const { return wake_; }
  // The length of row i's packet: no value is longer.
  std::size_t packet_length(std::size_t i) const { return packets_[i].length; }
  // Bytes of row packets held.
  std::size_t packet_bytes() const { return used_ + overflow_used_; }

  // For korvo_fetch_row_batch. Empties the batch for the next rows of result, which has read
  // result->rows_read rows before them; false when memory runs out.
  bool reset(korvo_result *result);
  bool full() const { return rows_ == row_limit_ || packet_bytes() >= byte_limit_; }
  // Adds a copy of a row packet that decodes; false when memory runs out.
  bool add_row(const unsigned char *packet, std::size_t length);
  // Packets read straight into the batch: unused() has unused_room() bytes after the rows (the
  // terminator's byte kept back), where a row packet that decodes is taken as it lies with
  // add_row_in_place, its payload ending within that room. The byte after a row's payload is
  // its terminator's (the next packet's header, already framed, or spare); end_in_place keeps it
  // once rows are copied again.
  unsigned char *unused() { return area_ + used_; }
  std::size_t row_room() const { return row_limit_ - rows_; }
  std::size_t unused_room() const { return byte_limit_ - used_; }
  void add_row_in_place(unsigned char *packet, std::size_t length) {
    packets_[rows_++] = {packet, length};
    used_ = static_cast<std::size_t>(packet + length - area_);
    last_in_place_ = true;
  }
  void end_in_place();

 private:
  struct packet_span {
    unsigned char *start;
    std::size_t length;
  };

  // Ends the result at row i, which does not decode; false, for for_each_value to return. Out of
  // line and cold: it runs at most once per result.
  [[gnu::cold, gnu::noinline]] bool refuse(std::size_t i) const;

  std::size_t byte_limit_;
  int wake_ = -1;
  std::size_t row_limit_;
  unsigned columns_ = 0;
  korvo_result *result_ = nullptr;  // whose rows these are
  std::uint64_t first_row_ = 0;     // the rows of the result before the first one here
  std::size_t rows_ = 0;
  unsigned char *area_ = nullptr;  // byte_limit_ + 1 bytes of packets, each and a zero after it
  std::size_t used_ = 0;
  bool last_in_place_ = false;  // the last row lies where it was read: its terminator is next
  unsigned char *overflow_ = nullptr;  // the one last row that did not fit in area_
  std::size_t overflow_capacity_ = 0;
  std::size_t overflow_used_ = 0;
  packet_span *packets_ = nullptr;  // row_limit_ of them
};

// Replaces the rows of batch with the next rows of a streamed result, read until the batch is
// full or the result ends. At the end of the result (its EOF packet, an error, a row that does
// not decode) the connection and the result are left exactly as korvo_fetch_row leaves them:
// the same error number and message, status flags, row count and state; the rows before the one
// that failed are in the batch. Returns the number of rows read: 0 once the result has ended
// (or for a stored result, whose rows are read with korvo_fetch_row).
std::size_t korvo_fetch_row_batch(korvo_result *result, korvo_row_batch *batch);

// Ends the streamed result of handle whose batches, read with a wake-up descriptor, held a row
// that does not decode, rows_before rows into the result, as korvo_fetch_row ends it there: the
// same error number and message, row count and end; what was read after that row is dropped.
// Only once nothing reads the result any more. for_each_value and decode_row do this themselves
// at the row they refuse; this call only repeats it, for callers that still make it.
void korvo_refuse_batch_row(korvo_handle *handle, korvo_result *result, std::uint64_t rows_before);
