// The SQL text of table rows: how each column's values are written (NULL, bare numbers, quoted
// decimals, hexadecimal blobs, escaped strings), the buffer rows are formatted into on their way
// to write(2), the packing of rows into extended INSERT statements bounded by
// --net_buffer_length and the single-row INSERT. It neither reads rows nor writes
// the statements around them; data.h does both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <vector>

#include "charset/charset.h"
#include "libkorvo/korvo.h"
#include "libkorvo/row_batch.h"

// How a column's values are written; decided once per table, not again for every value.
// temporal: a date or time column, whose values are digits and punctuation that no character set
// escapes, so they are copied whole; a value of another form is escaped as any text.
enum class value_kind { text, hex, number, decimal, temporal };

// The kind of field's values; ascii_is_single_byte tells whether a byte below 0x80 is always a
// character of its own in the connection's set, hex_blob is --hex-blob.
value_kind kind_of(const korvo_field &field, bool ascii_is_single_byte, bool hex_blob);

// What writing the values of one table's rows needs: each column's kind and the connection's
// escaping rule. Taken once before the rows: the connection's status cannot change while they
// arrive, and the rows may be formatted on threads that must not look at the connection.
struct row_format {
  row_format(std::vector<value_kind> kinds, const charset_desc *charset, bool backslashes_literal,
             const charset_desc *classes, unsigned long statement_limit);

  std::vector<value_kind> kinds;
  const charset_desc *charset;    // the connection's set
  bool backslashes_literal;       // the server reads backslashes literally: quotes are doubled
  const charset_desc *classes;    // the dump's character classes, which tell a number's word form
  unsigned long statement_limit;  // --net_buffer_length, the bound of an extended INSERT
  // Text is escaped with backslashes, byte by byte (escapes_byte_by_byte): short values take the
  // inline escape.
  bool byte_wise_backslashes;
};

// The most a row's values can take in SQL: every value escaped at twice its length, with its
// quotes (or "0x") and the comma before it.
std::size_t worst_case_values(const std::uint64_t *lengths, std::size_t num_fields);

// Writes the values of a row at to, which has room for worst_case_values, joined by ",", and
// returns the end of what was written.
char *put_values(char *to, korvo_row row, const std::uint64_t *lengths, const row_format &format);

// The same for row i of a batch of streamed rows, its values read where they lie; null when the
// row does not decode (what was written for it is then not to be used).
std::size_t worst_case_values(const korvo_row_batch &rows, std::size_t i, std::size_t num_fields);
char *put_values(char *to, const korvo_row_batch &rows, std::size_t i, const row_format &format);

// The packing of extended mode: rows are appended as "," + "(values)" to the open INSERT
// statement until the statement would reach --net_buffer_length; then ";\n" ends it and the
// row starts the next one.
class statement_packing {
 public:
  statement_packing(std::size_t insert_length, unsigned long limit);
  bool open() const { return open_; }
  // Whether a row whose "(values)" take text_length bytes goes into the open statement after a
  // comma; false when it starts the next statement (after ";\n" when one is open()).
  bool continues(unsigned long text_length) {
    const unsigned long row_length = text_length + 2;
    total_length_ += row_length;
    if (total_length_ < limit_) return true;
    total_length_ = row_length + init_length_;
    open_ = true;
    return false;
  }
  void close() { open_ = false; }

 private:
  unsigned long init_length_;
  unsigned long limit_;
  unsigned long total_length_;  // starts at the limit: the first row opens a statement
  bool open_ = false;
};

// The SQL of the rows is formatted straight into this buffer, each value copied once from the
// packet the row arrived in, and the buffer goes to the stream's descriptor with write(2) when
// full (write_direct): no row string and no stdio buffer in between. Flushed before anything
// else is written to the stream and before the run can end, so the bytes and their order are
// those of writing each piece to the stream. A row larger than the buffer gets a buffer of its
// own size for as long as it takes to write it.
class row_output {
 public:
  explicit row_output(FILE *out) : out_(out) { grow(base_capacity); }
  row_output(const row_output &) = delete;
  row_output &operator=(const row_output &) = delete;
  ~row_output();

  // The write position, with room for at least n bytes after it.
  char *room_for(std::size_t n) {
    if (n > capacity_ - used_) {
      flush();
      if (n > capacity_) grow(n);
    }
    return buffer_ + used_;
  }
  // Takes the bytes written from the position room_for gave up to end.
  void advance_to(const char *end) { used_ = static_cast<std::size_t>(end - buffer_); }
  void flush();

 private:
  static constexpr std::size_t base_capacity = 256 * 1024;

  void grow(std::size_t capacity);

  FILE *out_;
  char *buffer_ = nullptr;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

// Extended mode into a row_output, as statement_packing packs the rows.
class extended_inserts {
 public:
  extended_inserts(row_output &out, std::string_view insert, unsigned long limit)
      : out_(out), insert_(insert), packing_(insert.size(), limit) {}

  void add(korvo_row row, const std::uint64_t *lengths, const row_format &format);
  // Ends the open statement, if any.
  void finish();

 private:
  row_output &out_;
  std::string_view insert_;
  statement_packing packing_;
};

// The room a row's "(values)" text takes at the most.
inline std::size_t worst_case_row_text(const std::uint64_t *lengths, std::size_t num_fields) {
  return 2 + worst_case_values(lengths, num_fields);
}
// Writes "(values)" at to and returns the end.
char *put_row_text(char *to, korvo_row row, const std::uint64_t *lengths, const row_format &format);

// Single-row mode: "INSERT ... VALUES (" + values + ");\n" for every row.
inline std::size_t worst_case_single_insert(std::string_view insert, const std::uint64_t *lengths,
                                            std::size_t num_fields) {
  return insert.size() + 3 + worst_case_values(lengths, num_fields);
}
char *put_single_insert(char *to, std::string_view insert, korvo_row row,
                        const std::uint64_t *lengths, const row_format &format);
void add_single_insert(row_output &out, std::string_view insert, korvo_row row,
                       const std::uint64_t *lengths, const row_format &format);
