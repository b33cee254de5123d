// What a statement answers: an OK, an error, or a result set whose rows are already in wire
// form (a run of length-encoded strings per row). Sessions turn these into packets; the
// statement layer never touches a socket.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testserver/framed_image.h"

namespace kots {

// Type codes and flag bits of column descriptors.
enum : std::uint8_t {
  type_decimal = 0,
  type_tiny = 1,
  type_short = 2,
  type_long = 3,
  type_float = 4,
  type_double = 5,
  type_null = 6,
  type_timestamp = 7,
  type_long_long = 8,
  type_int24 = 9,
  type_date = 10,
  type_time = 11,
  type_datetime = 12,
  type_year = 13,
  type_new_date = 14,
  type_varchar = 15,
  type_bit = 16,
  type_new_decimal = 246,
  type_enum = 247,
  type_set = 248,
  type_tiny_blob = 249,
  type_medium_blob = 250,
  type_long_blob = 251,
  type_blob = 252,
  type_var_string = 253,
  type_string = 254,
  type_geometry = 255
};
enum : std::uint16_t {
  flag_not_null = 1,
  flag_pri_key = 2,
  flag_unique_key = 4,
  flag_multiple_key = 8,
  flag_blob = 16,
  flag_unsigned = 32,
  flag_zerofill = 64,
  flag_binary = 128,
  flag_enum = 256,
  flag_auto_increment = 512,
  flag_timestamp = 1024,
  flag_set = 2048,
  flag_no_default = 4096,
  flag_numeric = 32768
};

inline constexpr std::uint16_t charset_binary = 63;
inline constexpr std::uint16_t charset_utf8 = 33;
inline constexpr std::uint16_t charset_latin1 = 8;

// Server status bits.
inline constexpr std::uint16_t status_in_transaction = 0x0001;
inline constexpr std::uint16_t status_autocommit = 0x0002;
inline constexpr std::uint16_t status_more_results = 0x0008;
inline constexpr std::uint16_t status_no_backslash_escapes = 0x0200;

struct field_desc {
  std::string name;  // alias the client shows
  std::string org_name;
  std::string table;
  std::string org_table;
  std::string db;
  std::uint8_t type = type_var_string;
  std::uint16_t charset = charset_utf8;
  std::uint32_t length = 0;
  std::uint16_t flags = 0;
  std::uint8_t decimals = 0;
  std::optional<std::string> default_value;  // sent only in field-list replies
};

using row_store = std::vector<std::string>;  // encoded row payloads

struct sql_reply {
  enum class reply_kind { ok, error, result };
  reply_kind kind = reply_kind::ok;
  // ok
  std::uint64_t affected = 0;
  std::uint64_t insert_id = 0;
  std::uint16_t warnings = 0;
  std::string info;
  // error
  std::uint16_t code = 0;
  std::string sqlstate;
  std::string message;
  // result: rows either owned here or shared with a table (selected by `picked` when set)
  std::vector<field_desc> fields;
  std::vector<std::string> rows;
  std::shared_ptr<const row_store> shared_rows;
  std::optional<std::vector<std::size_t>> picked;  // indexes into shared_rows, in order
  // The same rows framed in advance, valid when the reply's rows start at `wire_first_seq`.
  std::shared_ptr<const framed_image> wire_image;
  std::uint8_t wire_first_seq = 0;
  std::uint8_t wire_next_seq = 0;

  [[nodiscard]] static sql_reply ok_reply(std::uint64_t affected = 0) {
    sql_reply r;
    r.affected = affected;
    return r;
  }
  [[nodiscard]] static sql_reply error(std::uint16_t code, std::string state, std::string message) {
    sql_reply r;
    r.kind = reply_kind::error;
    r.code = code;
    r.sqlstate = std::move(state);
    r.message = std::move(message);
    return r;
  }
  std::size_t row_count() const {
    if (picked) return picked->size();
    return shared_rows ? shared_rows->size() : rows.size();
  }
  std::string_view row(std::size_t i) const {
    assert(i < row_count());
    assert(!picked || shared_rows);  // picked rows are always taken from shared ones
    if (picked) return (*shared_rows)[(*picked)[i]];
    return shared_rows ? std::string_view((*shared_rows)[i]) : std::string_view(rows[i]);
  }
};

// Builds a result set of text columns (SHOW output and similar).
class text_result {
 public:
  explicit text_result(std::vector<std::string> names, std::uint16_t charset = charset_utf8);
  void add(const std::vector<std::optional<std::string>> &values);
  [[nodiscard]] sql_reply take() { return std::move(reply_); }
  sql_reply &reply() { return reply_; }

 private:
  sql_reply reply_;
};

std::string encode_row(const std::vector<std::optional<std::string>> &values);

[[nodiscard]] sql_reply syntax_error(std::string_view near);

}  // namespace kots
