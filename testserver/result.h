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

namespace kots {

// Type codes and flag bits of column descriptors.
enum : std::uint8_t {
  kTypeDecimal = 0,
  kTypeTiny = 1,
  kTypeShort = 2,
  kTypeLong = 3,
  kTypeFloat = 4,
  kTypeDouble = 5,
  kTypeNull = 6,
  kTypeTimestamp = 7,
  kTypeLongLong = 8,
  kTypeInt24 = 9,
  kTypeDate = 10,
  kTypeTime = 11,
  kTypeDatetime = 12,
  kTypeYear = 13,
  kTypeNewDate = 14,
  kTypeVarchar = 15,
  kTypeBit = 16,
  kTypeNewDecimal = 246,
  kTypeEnum = 247,
  kTypeSet = 248,
  kTypeTinyBlob = 249,
  kTypeMediumBlob = 250,
  kTypeLongBlob = 251,
  kTypeBlob = 252,
  kTypeVarString = 253,
  kTypeString = 254,
  kTypeGeometry = 255
};
enum : std::uint16_t {
  kFlagNotNull = 1,
  kFlagPriKey = 2,
  kFlagUniqueKey = 4,
  kFlagMultipleKey = 8,
  kFlagBlob = 16,
  kFlagUnsigned = 32,
  kFlagZerofill = 64,
  kFlagBinary = 128,
  kFlagEnum = 256,
  kFlagAutoIncrement = 512,
  kFlagTimestamp = 1024,
  kFlagSet = 2048,
  kFlagNoDefault = 4096,
  kFlagNumeric = 32768
};

inline constexpr std::uint16_t kCharsetBinary = 63;
inline constexpr std::uint16_t kCharsetUtf8 = 33;
inline constexpr std::uint16_t kCharsetLatin1 = 8;

// Server status bits.
inline constexpr std::uint16_t kStatusInTransaction = 0x0001;
inline constexpr std::uint16_t kStatusAutocommit = 0x0002;
inline constexpr std::uint16_t kStatusMoreResults = 0x0008;
inline constexpr std::uint16_t kStatusNoBackslashEscapes = 0x0200;

struct FieldDesc {
  std::string name;  // alias the client shows
  std::string org_name;
  std::string table;
  std::string org_table;
  std::string db;
  std::uint8_t type = kTypeVarString;
  std::uint16_t charset = kCharsetUtf8;
  std::uint32_t length = 0;
  std::uint16_t flags = 0;
  std::uint8_t decimals = 0;
  std::optional<std::string> default_value;  // sent only in field-list replies
};

using RowStore = std::vector<std::string>;  // encoded row payloads

struct Reply {
  enum class Kind { ok, error, result };
  Kind kind = Kind::ok;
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
  std::vector<FieldDesc> fields;
  std::vector<std::string> rows;
  std::shared_ptr<const RowStore> shared_rows;
  std::optional<std::vector<std::size_t>> picked;  // indexes into shared_rows, in order
  // The same rows framed in advance, valid when the reply's rows start at `wire_first_seq`.
  std::shared_ptr<const std::string> wire_image;
  std::uint8_t wire_first_seq = 0;
  std::uint8_t wire_next_seq = 0;

  [[nodiscard]] static Reply ok_reply(std::uint64_t affected = 0) {
    Reply r;
    r.affected = affected;
    return r;
  }
  [[nodiscard]] static Reply error(std::uint16_t code, std::string state, std::string message) {
    Reply r;
    r.kind = Kind::error;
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
class TextResult {
 public:
  explicit TextResult(std::vector<std::string> names, std::uint16_t charset = kCharsetUtf8);
  void add(const std::vector<std::optional<std::string>> &values);
  [[nodiscard]] Reply take() { return std::move(reply_); }
  Reply &reply() { return reply_; }

 private:
  Reply reply_;
};

std::string encode_row(const std::vector<std::optional<std::string>> &values);

[[nodiscard]] Reply syntax_error(std::string_view near);

}  // namespace kots
