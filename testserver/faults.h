// Faults the server injects on demand, parsed from --fault descriptions:
//   KIND[:key=value,...]   keys: match=TEXT (case-insensitive substring of the statement),
//   rows=K (after K rows), fields=K (after K descriptors), step=greeting|auth|oldpw|tls|ok
//   (handshake; tls acts on the client's TLS request: stall waits before the TLS handshake, close
//   drops the connection, error answers in clear, which breaks the client's handshake; ok acts
//   once the login was accepted, before the OK that says so),
//   code=N, state=XXXXX, seconds=S, size=N, times=N, keep=K, column=K, and text=...
//   which takes the rest.
// Kinds: error, close, close-mid, wrong-seq, oversize, stall, corrupt-zlib, bad-field,
// empty-reply, ok-reply, wrong-count, more-results, proto9, short-error, infile, bad-row-length,
// compress-split, compress-raw, no-rows (the statement's columns with no row), second-result
// (a second result set after the reply, announced by the 0x0008 status bit; `infile` asks for
// the file named by text= and reads what the client sends), drop-columns (the result keeps only
// its first keep=K columns, default 1, in descriptors and rows alike), null-cells (every value of
// the result, or only that of column column=K counted from 0, becomes NULL), cell (the same
// values become text= instead: a value a client must not trust), trailing-bytes (text row
// rows=K, default the first, is sent with bytes after its last value: text= if given, else one
// more well-formed value, so that only a reader that checks where the row ends refuses it),
// hold (the statement, or with rows=K its result after K rows, waits until the test releases
// it: each byte written to the control descriptor releases one hold, early or late, and a
// stopping server releases all; stall instead waits seconds=S, and notes on standard error each
// stall of a statement or its result). This module describes faults and reshapes the replies of
// drop-columns, null-cells and cell; session.cpp acts on the others, and prepared.cpp for prepared
// statements (stmt-row-marker, and the kinds prepared.h lists).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testserver/result.h"

namespace kots {

enum class fault_kind {
  error,
  close,
  close_mid,
  wrong_seq,
  oversize,
  stall,
  corrupt_zlib,
  bad_field,
  empty_reply,
  wrong_count,
  more_results,
  proto9,
  short_error,
  infile,
  bad_row_length,
  compress_split,
  compress_raw,
  second_result,
  no_rows,
  stmt_row_marker,  // binary row rows=K of a prepared statement's result does not start with 0
  drop_columns,
  null_cells,
  cell,
  trailing_bytes,
  hold,
  ok_reply  // an OK packet instead of the reply, as for a statement without a result set
};

enum class handshake_step { none, greeting, auth, oldpw, tls, ok };

struct fault_spec {
  fault_kind kind = fault_kind::error;
  std::string match;
  std::optional<std::uint64_t> rows;
  std::optional<std::uint64_t> fields;
  handshake_step step = handshake_step::none;
  std::uint16_t code = 1105;
  std::string state = "HY000";
  std::string text = "Injected failure";
  bool text_given = false;
  double seconds = 1;
  std::uint64_t size = 25 * 1024 * 1024;
  std::optional<std::uint64_t> times;
  std::uint64_t keep = 1;               // drop-columns: columns left
  std::optional<std::uint64_t> column;  // null-cells, cell: the one column, else all
  std::shared_ptr<std::atomic<std::uint64_t>> fired =
      std::make_shared<std::atomic<std::uint64_t>>(0);

  // True when the fault applies to this statement (or command argument) and may still fire.
  [[nodiscard]] bool matches_query(std::string_view sql) const;
  [[nodiscard]] bool matches_step(handshake_step s) const;
  // Records one firing; false once `times` is used up.
  [[nodiscard]] bool take() const;
};

// Parses one description; false with a reason on an unknown kind or key.
[[nodiscard]] bool parse_fault(std::string_view fault_text, fault_spec &out, std::string &error);

// True for the kinds that change what a result holds rather than how it travels.
[[nodiscard]] bool reshapes_result(const fault_spec &f);
// Applies drop-columns, null-cells or cell to a result reply; the rows are re-encoded and owned
// by the reply afterwards (any prepared wire image is dropped). Other replies are left alone.
void reshape_result(const fault_spec &f, sql_reply &reply);

}  // namespace kots
