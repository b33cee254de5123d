// Prepared statements on the server side (see prepared.h). Parameter values are decoded from
// the client's block with bounds-checked reads and turned into SQL literals; the executor that
// answers text queries then runs the substituted text, so a prepared INSERT or SELECT touches
// the same catalog. Result rows are re-encoded from their text form into binary rows by the
// column types of their descriptors.
#include "testserver/prepared.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "testserver/sql_parser.h"
#include "testserver/wire.h"

namespace kots {

namespace {

// Both bits travel as the extra status of an EOF packet. A cursor's execute sends 0x40 alone, and
// the fetch that drains the cursor sends 0x40 | 0x80 = 0xC0.
constexpr std::uint16_t status_cursor_exists = 0x40;
constexpr std::uint16_t status_last_row_sent = 0x80;
// Tested as a bit of an execute's flags byte. When it is set, send_rows holds the rows for later
// fetches instead of streaming them.
constexpr std::uint8_t cursor_read_only = 1;
// The top bit of a parameter's type word; the low byte is the type code. 0x8003 is thus an
// unsigned type_long.
constexpr std::uint16_t unsigned_param = 0x8000;

// Offsets of "?" outside quotes and comments.
std::vector<std::size_t> placeholders(std::string_view sql) {
  // Offsets are collected in ascending order, and substitute relies on that. The number of marks
  // is also the parameter count that execute uses to size the null bitmap.
  std::vector<std::size_t> marks;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    // The inner loop stops on the closing quote and the outer ++i steps past it. A doubled quote
    // closes and reopens at once, so it needs no case of its own. Backslashes skip a character
    // except inside backticks, and an unterminated quote swallows the rest of the text.
    if (c == '\'' || c == '"' || c == '`') {
      for (++i; i < sql.size() && sql[i] != c; ++i)
        if (sql[i] == '\\' && c != '`') ++i;
    } else if (c == '#' || (c == '-' && sql.substr(i, 3) == "-- ")) {
      while (i < sql.size() && sql[i] != '\n') ++i;
    } else if (c == '/' && sql.substr(i, 2) == "/*") {
      std::size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (c == '?') {
      marks.push_back(i);
    }
  }
  return marks;
}

// Needs one literal for each mark, with the marks ascending. "a=? b=?" has marks 2 and 6, so the
// literals 1 and NULL give "a=1 b=NULL". Inserted literals are not scanned again, so a question
// mark inside a string value stays data.
std::string substitute(const std::string &sql, const std::vector<std::size_t> &marks,
                       const std::vector<std::string> &literals) {
  std::string out;
  std::size_t from = 0;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    out.append(sql, from, marks[i] - from);
    out += literals[i];
    from = marks[i] + 1;
  }
  // Copies the tail after the last mark, or the whole text when there are no marks.
  out.append(sql, from, std::string::npos);
  return out;
}

// Leading blanks and opening parentheses are skipped, so "(SELECT 1)" still counts as a SELECT.
bool starts_with_word(std::string_view sql, std::string_view word) {
  std::size_t i = 0;
  while (i < sql.size() && (sql[i] == ' ' || sql[i] == '\n' || sql[i] == '\t' || sql[i] == '('))
    ++i;
  return iequals(sql.substr(i, word.size()), word);
}

// Pads to two digits but does not cut longer numbers: 7 gives "07" and 120 gives "120". Hours of a
// time value can need the third digit.
std::string two(unsigned v) {
  char b[16];
  std::snprintf(b, sizeof b, "%02u", v);
  return b;
}

// Zero gives nothing, so whole seconds are written without a point. Otherwise all six digits are
// kept: 5000 microseconds become ".005000".
std::string fraction(std::uint32_t micro) {
  if (micro == 0) return "";
  char b[16];
  std::snprintf(b, sizeof b, ".%06u", micro);
  return b;
}

// One parameter value of the block as an SQL literal; nullopt when the block is malformed.
std::optional<std::string> read_literal(byte_reader &r, std::uint16_t type_word) {
  const std::uint8_t type = static_cast<std::uint8_t>(type_word & 0xFF);
  const bool is_unsigned = (type_word & unsigned_param) != 0;
  // Reads one integer of the given width in bytes and prints it in decimal, signed unless the type
  // word carries the unsigned bit.
  auto integer = [&](int width) -> std::optional<std::string> {
    std::uint64_t v = r.fixed(width);
    if (!r.ok()) return std::nullopt;
    if (is_unsigned) return std::to_string(v);
    // Flipping the sign bit and subtracting it extends the sign. For one byte 0xFE, the sign is
    // 0x80, 0xFE ^ 0x80 is 0x7E, and 0x7E - 0x80 wraps to -2. Eight bytes already fill the type
    // and are only cast.
    const std::uint64_t sign = std::uint64_t{1} << (8 * width - 1);
    const auto s =
        width == 8 ? static_cast<std::int64_t>(v) : static_cast<std::int64_t>((v ^ sign) - sign);
    return std::to_string(s);
  };
  switch (type) {
    case type_tiny:
      return integer(1);
    case type_short:
    case type_year:
      return integer(2);
    case type_long:
    case type_int24:
      return integer(4);
    case type_long_long:
      return integer(8);
    case type_float: {
      std::string_view b = r.bytes(4);
      if (!r.ok()) return std::nullopt;
      float f;
      std::memcpy(&f, b.data(), 4);
      char text[64];
      // Nine significant digits are enough for a float to read back as the same value; a double
      // needs the seventeen used below.
      std::snprintf(text, sizeof text, "%.9g", static_cast<double>(f));
      return text;
    }
    case type_double: {
      std::string_view b = r.bytes(8);
      if (!r.ok()) return std::nullopt;
      double d;
      std::memcpy(&d, b.data(), 8);
      char text[64];
      std::snprintf(text, sizeof text, "%.17g", d);
      return text;
    }
    // Takes no bytes from the block, so the next parameter's value starts at the same place.
    case type_null:
      return "NULL";
    case type_date:
    case type_datetime:
    case type_timestamp: {
      // The length byte says how many parts follow: 4 for the date, 7 with the time, 11 with
      // microseconds. Absent parts stay zero, so a datetime of length 0 becomes '0000-00-00
      // 00:00:00'. The parts are read through a reader of their own, which leaves the outer one
      // just past the value.
      const std::uint8_t length = r.u8();
      byte_reader v(r.bytes(length));
      if (!r.ok()) return std::nullopt;
      unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
      std::uint32_t micro = 0;
      if (length >= 4) {
        y = v.u16();
        mo = v.u8();
        d = v.u8();
      }
      if (length >= 7) {
        h = v.u8();
        mi = v.u8();
        s = v.u8();
      }
      if (length >= 11) micro = v.u32();
      char text[64];
      std::snprintf(text, sizeof text, "%04u-%02u-%02u", y, mo, d);
      std::string out = std::string("'") + text;
      if (type != type_date) out += " " + two(h) + ":" + two(mi) + ":" + two(s) + fraction(micro);
      return out + "'";
    }
    case type_time: {
      // The same scheme as for dates, with lengths 8 and 12: sign, days and time of day, then
      // microseconds. Length 0 gives '00:00:00'.
      const std::uint8_t length = r.u8();
      byte_reader v(r.bytes(length));
      if (!r.ok()) return std::nullopt;
      bool negative = false;
      std::uint64_t days = 0;
      unsigned h = 0, mi = 0, s = 0;
      std::uint32_t micro = 0;
      if (length >= 8) {
        negative = v.u8() != 0;
        days = v.u32();
        h = v.u8();
        mi = v.u8();
        s = v.u8();
      }
      if (length >= 12) micro = v.u32();
      // Days are folded into the hours, as the literal has no day part: 1 day and 2 hours are
      // written as 26. put_time makes the opposite split.
      return std::string("'") + (negative ? "-" : "") + two(static_cast<unsigned>(days * 24 + h)) +
             ":" + two(mi) + ":" + two(s) + fraction(micro) + "'";
    }
    case type_decimal:
    case type_varchar:
    case type_new_decimal:
    case type_enum:
    case type_set:
    case type_tiny_blob:
    case type_medium_blob:
    case type_long_blob:
    case type_blob:
    case type_var_string:
    case type_string:
    case type_geometry:
    case type_bit: {
      // These types arrive as length-encoded text and become a quoted string, decimals included. A
      // NULL marker in this place counts as malformed, since a NULL parameter is announced in the
      // bitmap.
      std::optional<std::string_view> s = r.lenenc_str();
      if (!r.ok() || !s) return std::nullopt;
      return quote_string(*s);
    }
    // The size of a value of an unlisted type is unknown, so the parameters after it could not be
    // located. type_new_date ends up here too.
    default:
      return std::nullopt;
  }
}

// ---- binary rows from text rows

void put_datetime(std::string &out, std::string_view text, bool date_only) {
  // sscanf stops where the text ends and parts it did not reach stay zero, so a bare date leaves
  // the time at 00:00:00.
  unsigned y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, micro = 0;
  std::string t(text);
  int n = std::sscanf(t.c_str(), "%u-%u-%u %u:%u:%u.%u", &y, &mo, &d, &h, &mi, &s, &micro);
  if (n == 7) {
    // The digits after the point are a fraction: scale them to microseconds.
    std::size_t dot = t.find('.');
    // A fraction of ".5" is scanned as 5 with one digit, so it is multiplied by ten five times and
    // becomes 500000.
    std::size_t digits = dot == std::string::npos ? 0 : t.size() - dot - 1;
    for (; digits < 6; ++digits) micro *= 10;
  }
  // Must come before the length is chosen, so that a date column uses at most the 4-byte form.
  if (date_only) h = mi = s = micro = 0;
  byte_writer w(out);
  // Picks the shortest form that loses nothing. "2024-05-06 00:00:00" needs 4 bytes after the
  // length, a nonzero time needs 7, and an all-zero value is just the length byte 0.
  std::uint8_t length = micro ? 11 : (h || mi || s) ? 7 : (y || mo || d) ? 4 : 0;
  w.u8(length);
  if (length >= 4) {
    w.u16(static_cast<std::uint16_t>(y));
    w.u8(static_cast<std::uint8_t>(mo));
    w.u8(static_cast<std::uint8_t>(d));
  }
  if (length >= 7) {
    w.u8(static_cast<std::uint8_t>(h));
    w.u8(static_cast<std::uint8_t>(mi));
    w.u8(static_cast<std::uint8_t>(s));
  }
  if (length >= 11) w.u32(micro);
}

void put_time(std::string &out, std::string_view text) {
  // The sign is taken off the text first because zero hours could not carry it: "-00:30:00" must
  // still come out negative.
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.remove_prefix(1);
  unsigned long hours = 0;
  unsigned mi = 0, s = 0, micro = 0;
  std::string t(text);
  int n = std::sscanf(t.c_str(), "%lu:%u:%u.%u", &hours, &mi, &s, &micro);
  if (n == 4) {
    std::size_t digits = t.size() - t.find('.') - 1;
    for (; digits < 6; ++digits) micro *= 10;
  }
  byte_writer w(out);
  const bool any = hours || mi || s || micro;
  // A zero time is the single byte 0. Otherwise 8 bytes hold sign, days and time of day, and 12
  // add the microseconds.
  std::uint8_t length = micro ? 12 : any ? 8 : 0;
  w.u8(length);
  if (length >= 8) {
    w.u8(negative ? 1 : 0);
    // The hours of the text can pass 23 and are split into days and hours: 26 becomes 1 day and 2
    // hours.
    w.u32(static_cast<std::uint32_t>(hours / 24));
    w.u8(static_cast<std::uint8_t>(hours % 24));
    w.u8(static_cast<std::uint8_t>(mi));
    w.u8(static_cast<std::uint8_t>(s));
  }
  if (length >= 12) w.u32(micro);
}

void put_integer(std::string &out, std::string_view text, int width, bool is_unsigned) {
  std::string t(text);
  // The two parsers differ at the top of the range: strtoll would clamp an unsigned 64-bit value
  // above the signed maximum. A negative number goes on as its two's complement bits.
  std::uint64_t v = is_unsigned ? std::strtoull(t.c_str(), nullptr, 10)
                                : static_cast<std::uint64_t>(std::strtoll(t.c_str(), nullptr, 10));
  byte_writer(out).fixed(v, width);
}

}  // namespace

bool binary_row_from_text(std::string_view text_row, const std::vector<field_desc> &fields,
                          std::string &out) {
  std::vector<std::optional<std::string_view>> values(fields.size());
  // Decoding comes before out is touched, so a false return leaves the caller's string as it was.
  if (!decode_row(text_row, fields.size(), values)) return false;
  // The row starts with a zero byte, followed by the null bitmap and then the non-NULL values in
  // column order.
  out.assign(1, '\0');
  const std::size_t bitmap_at = out.size();
  // The bitmap's first two bits are reserved, so it takes (n + 2) bits rounded up to bytes: 6
  // columns fit in one byte and 7 need two.
  out.append((fields.size() + 9) / 8, '\0');
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (!values[i]) {
      // Column 6 uses bit 8, which is bit 0 of the bitmap's second byte. A NULL column adds no
      // value bytes, so the bit is the only trace of it.
      out[bitmap_at + (i + 2) / 8] |= static_cast<char>(1u << ((i + 2) % 8));
      continue;
    }
    const std::string_view v = *values[i];
    const bool is_unsigned = (fields[i].flags & flag_unsigned) != 0;
    switch (fields[i].type) {
      case type_tiny:
        put_integer(out, v, 1, is_unsigned);
        break;
      case type_short:
      case type_year:
        put_integer(out, v, 2, is_unsigned);
        break;
      case type_long:
      case type_int24:
        put_integer(out, v, 4, is_unsigned);
        break;
      case type_long_long:
        put_integer(out, v, 8, is_unsigned);
        break;
      case type_float: {
        float f = std::strtof(std::string(v).c_str(), nullptr);
        char b[4];
        std::memcpy(b, &f, 4);
        out.append(b, 4);
        break;
      }
      case type_double: {
        double d = std::strtod(std::string(v).c_str(), nullptr);
        char b[8];
        std::memcpy(b, &d, 8);
        out.append(b, 8);
        break;
      }
      case type_date:
        put_datetime(out, v, true);
        break;
      case type_datetime:
      case type_timestamp:
        put_datetime(out, v, false);
        break;
      case type_time:
        put_time(out, v);
        break;
      case type_null:
        break;
      // The remaining types, such as decimals, strings and blobs, keep their text form behind a
      // length prefix.
      default:
        byte_writer(out).lenenc_str(v);
        break;
    }
  }
  return true;
}

// Returns null for an unknown id. The pointer leads into a std::map, so it stays valid when other
// statements are added or closed, until this one is erased.
prepared_statements::prepared_stmt *prepared_statements::find(std::uint32_t id) {
  auto it = stmts_.find(id);
  return it == stmts_.end() ? nullptr : &it->second;
}

// Reads only the id at the front of the argument. An argument too short for an id gives the same
// empty text as an unknown one.
std::string prepared_statements::text_of(std::string_view arg) const {
  byte_reader r(arg);
  const std::uint32_t id = r.u32();
  auto it = stmts_.find(id);
  return r.ok() && it != stmts_.end() ? it->second.sql : std::string();
}

// Runs the statement once if it returns columns, sends the header and the descriptors, and stores
// the statement last. A reply that stops early, by error or by fault, leaves nothing stored under
// the id.
void prepared_statements::prepare(std::string_view sql, packet_sink &out, const fault_spec *fault) {
  out.log("Prepare", sql);
  if (fault != nullptr && fault->kind == fault_kind::error) {
    out.error(fault->code, fault->state, fault->text);
    return;
  }
  prepared_stmt s;
  s.sql = std::string(sql);
  s.marks = placeholders(sql);
  std::vector<field_desc> fields;
  // Only statements that answer with columns are run here. An INSERT run at this point would
  // change the catalog before its first execute.
  if (starts_with_word(sql, "SELECT") || starts_with_word(sql, "SHOW")) {
    // The columns are those of the statement run with every parameter NULL.
    sql_reply probe =
        ex_.execute(substitute(s.sql, s.marks, std::vector<std::string>(s.marks.size(), "NULL")));
    // The probe's error becomes the reply to the prepare. It returns before an id is taken, so
    // failed statements leave no gaps in the numbering.
    if (probe.kind == sql_reply::reply_kind::error) {
      out.error(probe.code, probe.sqlstate, probe.message);
      return;
    }
    if (probe.kind == sql_reply::reply_kind::result) fields = probe.fields;
  }
  const std::uint32_t id = next_id_++;
  const bool extra_column = fault != nullptr && fault->kind == fault_kind::wrong_count;
  std::string p;
  byte_writer w(p);
  // The header is 12 bytes: a zero byte, the id (4), the column count (2), the parameter count
  // (2), a filler byte and the warning count (2). Cutting it to 7 bytes ends it right after the
  // column count.
  w.u8(0);
  w.u32(id);
  w.u16(static_cast<std::uint16_t>(fields.size() + (extra_column ? 1 : 0)));
  w.u16(static_cast<std::uint16_t>(s.marks.size()));
  w.u8(0);
  w.u16(0);
  if (fault != nullptr && fault->kind == fault_kind::bad_row_length) p.resize(7);
  if (fault != nullptr && fault->kind == fault_kind::empty_reply) p.clear();
  out.packet(p);
  if (fault != nullptr &&
      (fault->kind == fault_kind::bad_row_length || fault->kind == fault_kind::empty_reply))
    return;
  // Parameter types are not known until an execute brings them, so the same placeholder descriptor
  // is sent for each mark. Without parameters both the descriptors and their EOF are left out, as
  // for columns below.
  if (!s.marks.empty()) {
    field_desc param;
    param.name = "?";
    param.type = type_var_string;
    param.charset = charset_binary;
    for (std::size_t i = 0; i < s.marks.size(); ++i) out.field(param, false);
    out.eof(0);
  }
  if (!fields.empty()) {
    const bool bad_field = fault != nullptr && fault->kind == fault_kind::bad_field;
    // bad_field is tested first, which keeps a null fault from being read. Without fields=K the
    // first descriptor is the malformed one.
    for (std::size_t i = 0; i < fields.size(); ++i)
      out.field(fields[i], bad_field && fault->fields.value_or(0) == i);
    out.eof(0);
  }
  stmts_.emplace(id, std::move(s));
}

void prepared_statements::execute(std::string_view arg, packet_sink &out, const fault_spec *fault) {
  byte_reader r(arg);
  const std::uint32_t id = r.u32();
  const std::uint8_t flags = r.u8();
  // Read only to move past the field; it also makes r.ok() below cover the whole 9-byte header.
  r.u32();  // iteration count, always 1
  prepared_stmt *s = r.ok() ? find(id) : nullptr;
  if (s == nullptr) {
    out.log("Execute", "");
    out.error(1243, "HY000",
              "Unknown prepared statement handler (" + std::to_string(id) + ") given to execute");
    return;
  }
  const std::size_t n = s->marks.size();
  std::vector<std::string> literals(n);
  if (n != 0) {
    // One bit per parameter, lowest bit first, without the two reserved bits of a result row's
    // bitmap: 9 parameters take 2 bytes.
    std::string_view bitmap = r.bytes((n + 7) / 8);
    const std::uint8_t types_follow = r.u8();
    // The types are kept in the statement, so a later execute may leave them out and reuse the
    // last ones sent.
    if (types_follow == 1) {
      s->types.assign(n, 0);
      for (std::size_t i = 0; i < n; ++i) s->types[i] = r.u16();
    }
    // Fails when the block was short or no types have been sent for this statement yet. It has to
    // be settled before the loop, which indexes both the bitmap and the types.
    bool good = r.ok() && s->types.size() == n;
    for (std::size_t i = 0; good && i < n; ++i) {
      // NULL is tested first, then long data, and only then is a value read from the block. The
      // first two take no bytes there, so reading one for them would shift the values that follow.
      if ((static_cast<std::uint8_t>(bitmap[i / 8]) >> (i % 8)) & 1) {
        literals[i] = "NULL";
      } else if (auto it = s->long_data.find(static_cast<std::uint16_t>(i));
                 it != s->long_data.end()) {
        literals[i] = quote_string(it->second);
      } else if (std::optional<std::string> lit = read_literal(r, s->types[i])) {
        literals[i] = *lit;
      } else {
        good = false;
      }
    }
    // Long data serves a single execute. It is dropped before the error return too, so a failed
    // execute does not pass it on to the next.
    s->long_data.clear();
    if (!good) {
      out.log("Execute", s->sql);
      out.error(1210, "HY000", "Incorrect arguments to stmt_execute");
      return;
    }
  }
  const std::string sql = substitute(s->sql, s->marks, literals);
  out.log("Execute", sql);
  sql_reply reply = ex_.execute(sql);
  switch (reply.kind) {
    case sql_reply::reply_kind::error:
      out.error(reply.code, reply.sqlstate, reply.message);
      return;
    case sql_reply::reply_kind::ok:
      out.ok(reply.affected, reply.insert_id, reply.warnings);
      return;
    case sql_reply::reply_kind::result:
      send_rows(reply, out, fault, *s, (flags & cursor_read_only) != 0);
      return;
  }
}

void prepared_statements::send_rows(const sql_reply &r, packet_sink &out, const fault_spec *fault,
                                    prepared_stmt &s, bool cursor) {
  std::string p;
  byte_writer(p).lenenc(r.fields.size());
  out.packet(p);
  for (const field_desc &f : r.fields) out.field(f, false);
  std::vector<std::string> rows;
  for (std::size_t i = 0; i < r.row_count(); ++i) {
    std::string row;
    // A row that cannot be converted is replaced rather than skipped, so row numbers still match
    // those a fault names.
    if (!binary_row_from_text(r.row(i), r.fields, row)) row.assign(1, '\0');
    if (fault != nullptr && fault->rows && *fault->rows == i) {
      switch (fault->kind) {
        case fault_kind::bad_row_length:
          // A length prefix that promises more bytes than the row holds.
          row.resize(1 + (r.fields.size() + 9) / 8);
          byte_writer(row).lenenc(5000);
          row += "short";
          break;
        case fault_kind::wrong_count:
          row.resize(1);  // the null bitmap is missing
          break;
        case fault_kind::bad_field:
          row.pop_back();  // the last value is one byte short
          break;
        case fault_kind::stmt_row_marker:
          row[0] = '\x01';
          break;
        default:
          break;
      }
    }
    rows.push_back(std::move(row));
  }
  // With a cursor the rows stay in the statement and the reply ends after the descriptors. Running
  // it again replaces the held rows and starts from the first.
  if (cursor) {
    s.cursor_fields = r.fields;
    s.cursor_rows = std::move(rows);
    s.cursor_next = 0;
    s.cursor_open = true;
    out.eof(status_cursor_exists);
    return;
  }
  // This EOF closes the descriptors and the one after the loop closes the rows; both are sent even
  // when there are no rows.
  out.eof(0);
  for (const std::string &row : rows) out.packet(row);
  out.eof(0);
}

void prepared_statements::fetch(std::string_view arg, packet_sink &out) {
  byte_reader r(arg);
  const std::uint32_t id = r.u32();
  const std::uint32_t count = r.u32();
  out.log("Fetch", std::to_string(id) + " " + std::to_string(count));
  prepared_stmt *s = r.ok() ? find(id) : nullptr;
  if (s == nullptr || !s->cursor_open) {
    out.error(1421, "HY000", "The statement (" + std::to_string(id) + ") has no open cursor.");
    return;
  }
  // cursor_next keeps the position between fetches. With 5 rows and a count of 2, three fetches
  // send 2, 2 and 1 rows.
  for (std::uint32_t sent = 0; sent < count && s->cursor_next < s->cursor_rows.size(); ++sent)
    out.packet(s->cursor_rows[s->cursor_next++]);
  std::uint16_t status = status_cursor_exists;
  // The fetch that sends the last row also closes the cursor, and a further one gets error 1421.
  // An empty result closes on its first fetch, which sends nothing but the EOF.
  if (s->cursor_next >= s->cursor_rows.size()) {
    status |= status_last_row_sent;
    s->cursor_open = false;
  }
  out.eof(status);
}

// This command has no reply, so a short packet, an unknown id or a parameter out of range is
// dropped silently. Chunks for one parameter are appended until the next execute or a reset.
void prepared_statements::send_long_data(std::string_view arg) {
  byte_reader r(arg);
  const std::uint32_t id = r.u32();
  const std::uint16_t param = r.u16();
  if (!r.ok()) return;
  if (prepared_stmt *s = find(id); s != nullptr && param < s->marks.size())
    s->long_data[param] += r.rest();
}

// Sends no reply, and an unknown id is no error. The statement's cursor rows and long data go with
// it.
void prepared_statements::close(std::string_view arg) {
  byte_reader r(arg);
  const std::uint32_t id = r.u32();
  if (r.ok()) stmts_.erase(id);
}

void prepared_statements::reset(std::string_view arg, packet_sink &out) {
  byte_reader r(arg);
  const std::uint32_t id = r.u32();
  prepared_stmt *s = r.ok() ? find(id) : nullptr;
  if (s == nullptr) {
    out.error(1243, "HY000",
              "Unknown prepared statement handler (" + std::to_string(id) + ") given to reset");
    return;
  }
  // Text, marks and parameter types survive a reset, so the next execute need not send the types
  // again.
  s->long_data.clear();
  s->cursor_rows.clear();
  s->cursor_open = false;
  out.ok(0, 0, 0);
}

}  // namespace kots
