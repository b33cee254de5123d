// The walk over the length-encoded values of one row packet, shared by every reader of rows in
// the library: korvo_fetch_row decoding a streamed row in place, the stored-result reader copying
// rows out, the batch reader checking rows and walking them where they lie, and the binary row
// reader of prepared statements for its length prefixes and fixed-size values. Each length
// prefix and each value is checked against the packet's end before it is read, so a row that
// lies about its lengths is refused, never over-read; whether bytes after the last value are
// allowed is the caller's rule (at_end), as is what a null marker means.
// Header-inline: it runs for every value of every row, and the formatter threads walk batches at
// several GB/s, so it has to compile to the loop written out by hand.
#pragma once

#include <cstddef>
#include <cstdint>

#include "libkorvo/net.h"

// One value of a row as it lies in its packet; data is null for SQL NULL, with length 0.
struct row_value {
  const unsigned char *data;
  std::size_t length;
};

class row_cursor {
 public:
  row_cursor(const unsigned char *packet, std::size_t length)
      : pos_(packet), end_(packet + length) {}

  // The next value: false when there is none, or its length prefix or its bytes run past the
  // packet's end; the cursor is not used after that. Only the null marker byte itself means NULL:
  // an 8-byte length with every bit set is a value running past any packet.
  [[gnu::always_inline]] bool next(row_value &value) {
    if (pos_ == end_) return false;
    std::size_t length = *pos_++;
    // Nearly every value has a one-byte length: that test comes first and alone.
    if (length >= null_marker) {
      if (length == null_marker) {
        value = {nullptr, 0};
        return true;
      }
      if (!wide_length(length)) return false;
    } else if (length > left()) {
      return false;
    }
    value = {pos_, length};
    pos_ += length;
    return true;
  }

  // n bytes as they lie (a fixed-size binary value, a null bitmap); false when fewer are left.
  bool take(std::size_t n, const unsigned char *&bytes) {
    if (n > left()) return false;
    bytes = pos_;
    pos_ += n;
    return true;
  }

  // Nothing is left: a text row is exactly its values.
  bool at_end() const { return pos_ == end_; }
  // Where the next value's length prefix starts (after the last value: the packet's end).
  const unsigned char *position() const { return pos_; }

 private:
  std::size_t left() const { return static_cast<std::size_t>(end_ - pos_); }

  // After a first byte of 252, 253 or above (254; 255 reads alike): the 2, 3 or 8 length bytes,
  // little-endian, then the check that the value fits in what is left.
  bool wide_length(std::size_t &length) {
    const unsigned bytes = length == 252 ? 2 : length == 253 ? 3 : 8;
    if (bytes > left()) return false;
    std::uint64_t wide = 0;
    for (unsigned k = bytes; k-- > 0;) wide = (wide << 8) | pos_[k];
    pos_ += bytes;
    if (wide > left()) return false;
    length = static_cast<std::size_t>(wide);
    return true;
  }

  const unsigned char *pos_;
  const unsigned char *end_;
};
