// The server side of prepared statements: statement texts with "?" placeholders kept per
// connection, parameter blocks decoded into SQL literals and substituted into the text that
// the statement executor runs, results sent as binary rows (streamed, or held for a cursor
// and fetched in pieces), long data, reset and close. The session owns one prepared_statements
// and hands it its packets through a sink.
// Faults matching the statement text bend one step. Without rows= they strike the prepare:
// error (the reply), empty-reply (an empty packet), bad-row-length (the header cut to 7 bytes),
// wrong-count (one more column announced than described), bad-field with fields=K (descriptor K
// malformed). With rows=K they strike binary row K of an execute: bad-row-length (a length
// prefix past the row's end), wrong-count (no null bitmap), bad-field (the last byte missing),
// stmt-row-marker (a first byte other than 0).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "testserver/faults.h"
#include "testserver/result.h"
#include "testserver/sql_exec.h"

namespace kots {

// What the protocol module needs from the session to answer.
class packet_sink {
 public:
  virtual ~packet_sink() = default;
  virtual void packet(std::string_view payload) = 0;
  virtual void ok(std::uint64_t affected, std::uint64_t insert_id, std::uint16_t warnings) = 0;
  virtual void error(std::uint16_t code, std::string_view state, std::string_view message) = 0;
  // An EOF packet carrying the session's status with `extra` bits added.
  virtual void eof(std::uint16_t extra) = 0;
  virtual void field(const field_desc &f, bool malformed) = 0;
  virtual void log(std::string_view command, std::string_view argument) = 0;
};

class prepared_statements {
 public:
  explicit prepared_statements(sql_executor &executor) : ex_(executor) {}

  // `fault` is the fault that matched the statement text, or null.
  void prepare(std::string_view sql, packet_sink &out, const fault_spec *fault);
  // `find_fault` gives the fault matching the statement text at execute time.
  void execute(std::string_view arg, packet_sink &out, const fault_spec *fault);
  void fetch(std::string_view arg, packet_sink &out);
  void send_long_data(std::string_view arg);
  void close(std::string_view arg);
  void reset(std::string_view arg, packet_sink &out);
  // The text of statement `id` as prepared, for fault matching; empty when unknown.
  std::string text_of(std::string_view arg) const;

 private:
  struct prepared_stmt {
    std::string sql;
    std::vector<std::size_t> marks;  // offsets of the placeholders
    std::vector<std::uint16_t> types;
    std::map<std::uint16_t, std::string> long_data;
    std::vector<field_desc> cursor_fields;
    std::vector<std::string> cursor_rows;  // binary rows waiting for fetches
    std::size_t cursor_next = 0;
    bool cursor_open = false;
  };

  prepared_stmt *find(std::uint32_t id);
  void send_rows(const sql_reply &r, packet_sink &out, const fault_spec *fault, prepared_stmt &s,
                 bool cursor);

  sql_executor &ex_;
  std::map<std::uint32_t, prepared_stmt> stmts_;
  std::uint32_t next_id_ = 1;
};

// Encodes one text row (length-encoded strings) as a binary row for the given descriptors.
// False when the text row does not hold one value per descriptor.
[[nodiscard]] bool binary_row_from_text(std::string_view text_row,
                                        const std::vector<field_desc> &fields, std::string &out);

}  // namespace kots
