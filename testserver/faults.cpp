// Parsing and matching of fault descriptions.
#include "testserver/faults.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <utility>

#include "testserver/sql_parser.h"
#include "testserver/wire.h"

namespace kots {

namespace {

constexpr std::array<std::pair<std::string_view, fault_kind>, 26> fault_kind_names = {{
    {"error", fault_kind::error},
    {"close", fault_kind::close},
    {"close-mid", fault_kind::close_mid},
    {"wrong-seq", fault_kind::wrong_seq},
    {"oversize", fault_kind::oversize},
    {"stall", fault_kind::stall},
    {"corrupt-zlib", fault_kind::corrupt_zlib},
    {"bad-field", fault_kind::bad_field},
    {"empty-reply", fault_kind::empty_reply},
    {"wrong-count", fault_kind::wrong_count},
    {"more-results", fault_kind::more_results},
    {"proto9", fault_kind::proto9},
    {"short-error", fault_kind::short_error},
    {"infile", fault_kind::infile},
    {"bad-row-length", fault_kind::bad_row_length},
    {"compress-split", fault_kind::compress_split},
    {"compress-raw", fault_kind::compress_raw},
    {"second-result", fault_kind::second_result},
    {"no-rows", fault_kind::no_rows},
    {"stmt-row-marker", fault_kind::stmt_row_marker},
    {"drop-columns", fault_kind::drop_columns},
    {"null-cells", fault_kind::null_cells},
    {"cell", fault_kind::cell},
    {"trailing-bytes", fault_kind::trailing_bytes},
    {"hold", fault_kind::hold},
    {"ok-reply", fault_kind::ok_reply},
}};

// The whole text must be a decimal number: the end check refuses "12x", and from_chars itself
// refuses an empty text, a sign, a leading space or a value beyond 64 bits.
bool parse_number(std::string_view v, std::uint64_t &out) {
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return ec == std::errc() && p == v.data() + v.size();
}

}  // namespace

bool fault_spec::matches_query(std::string_view sql) const {
  if (step != handshake_step::none) return false;
  if (times && fired->load() >= *times) return false;
  if (match.empty()) return true;
  return to_lower(sql).find(to_lower(match)) != std::string::npos;
}

bool fault_spec::matches_step(handshake_step s) const {
  return step == s && (!times || fired->load() < *times);
}

bool fault_spec::take() const {
  std::uint64_t n = fired->fetch_add(1) + 1;
  return !times || n <= *times;
}

bool parse_fault(std::string_view fault_text, fault_spec &out, std::string &error) {
  std::size_t colon = fault_text.find(':');
  std::string_view kind = fault_text.substr(0, colon);
  bool known = false;
  for (auto [name, k] : fault_kind_names) {
    if (name == kind) {
      out.kind = k;
      known = true;
    }
  }
  if (!known) {
    error = "unknown fault kind '" + std::string(kind) + "'";
    return false;
  }
  if (out.kind == fault_kind::proto9) out.step = handshake_step::greeting;
  std::string_view rest =
      colon == std::string_view::npos ? std::string_view() : fault_text.substr(colon + 1);
  while (!rest.empty()) {
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) {
      error = "fault option without '=': '" + std::string(rest) + "'";
      return false;
    }
    std::string_view key = rest.substr(0, eq);
    std::string_view value;
    if (key == "text") {
      value = rest.substr(eq + 1);
      rest = {};
    } else {
      std::size_t comma = rest.find(',', eq);
      value = rest.substr(
          eq + 1, comma == std::string_view::npos ? std::string_view::npos : comma - eq - 1);
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    std::uint64_t n = 0;
    if (key == "text") {
      out.text = std::string(value);
      out.text_given = true;
    } else if (key == "match") {
      out.match = std::string(value);
    } else if (key == "state") {
      if (value.size() != 5) {
        error = "fault state must have 5 characters";
        return false;
      }
      out.state = std::string(value);
    } else if (key == "step") {
      if (value == "greeting")
        out.step = handshake_step::greeting;
      else if (value == "auth")
        out.step = handshake_step::auth;
      else if (value == "oldpw")
        out.step = handshake_step::oldpw;
      else if (value == "tls")
        out.step = handshake_step::tls;
      else if (value == "ok")
        out.step = handshake_step::ok;
      else {
        error = "unknown handshake step '" + std::string(value) + "'";
        return false;
      }
    } else if (key == "seconds") {
      out.seconds = std::strtod(std::string(value).c_str(), nullptr);
    } else if (parse_number(value, n)) {
      if (key == "rows")
        out.rows = n;
      else if (key == "fields")
        out.fields = n;
      else if (key == "code" && n <= 0xFFFF)
        out.code = static_cast<std::uint16_t>(n);
      else if (key == "size")
        out.size = n;
      else if (key == "times")
        out.times = n;
      else if (key == "keep")
        out.keep = n;
      else if (key == "column")
        out.column = n;
      else {
        error = "unknown fault option '" + std::string(key) + "'";
        return false;
      }
    } else {
      error = "bad value for fault option '" + std::string(key) + "'";
      return false;
    }
  }
  // A row fault without a row strikes the first one.
  if (out.kind == fault_kind::trailing_bytes && !out.rows) out.rows = 0;
  return true;
}

bool reshapes_result(const fault_spec &f) {
  return f.kind == fault_kind::drop_columns || f.kind == fault_kind::null_cells ||
         f.kind == fault_kind::cell;
}

void reshape_result(const fault_spec &f, sql_reply &reply) {
  if (reply.kind != sql_reply::reply_kind::result || !reshapes_result(f)) return;
  const std::size_t columns = reply.fields.size();
  const std::size_t kept =
      f.kind == fault_kind::drop_columns ? std::min<std::size_t>(f.keep, columns) : columns;
  std::vector<std::string> rows;
  rows.reserve(reply.row_count());
  std::vector<std::optional<std::string_view>> values(columns);
  for (std::size_t i = 0; i < reply.row_count(); ++i) {
    if (!decode_row(reply.row(i), columns, values)) {
      rows.emplace_back(reply.row(i));  // not a text row: left as it was
      continue;
    }
    std::vector<std::optional<std::string>> out;
    for (std::size_t c = 0; c < kept; ++c) {
      const bool chosen = !f.column || *f.column == c;
      if (f.kind == fault_kind::cell && chosen)
        out.emplace_back(f.text);
      else if ((f.kind == fault_kind::null_cells && chosen) || !values[c])
        out.emplace_back(std::nullopt);
      else
        out.emplace_back(std::string(*values[c]));
    }
    rows.push_back(encode_row(out));
  }
  reply.fields.resize(kept);
  reply.rows = std::move(rows);
  reply.shared_rows.reset();
  reply.picked.reset();
  reply.wire_image.reset();
}

}  // namespace kots
