// Catalog look-ups, collation numbers, descriptor derivation and the normalised CREATE TABLE
// text. The text is built so that reading it back yields a definition that prints the same.
#include "testserver/catalog.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "testserver/sql_parser.h"
#include "testserver/wire.h"

namespace kots {

namespace {

constexpr collation_info collations[] = {
    {"cp932_japanese_ci", "cp932", 95, 2, true},
    {"big5_chinese_ci", "big5", 1, 2, true},
    {"latin2_general_ci", "latin2", 9, 1, true},
    {"latin1_swedish_ci", "latin1", 8, 1, true},
    {"ascii_general_ci", "ascii", 11, 1, true},
    {"ujis_japanese_ci", "ujis", 12, 3, true},
    {"sjis_japanese_ci", "sjis", 13, 2, true},
    {"euckr_korean_ci", "euckr", 19, 2, true},
    {"greek_general_ci", "greek", 25, 1, true},
    {"cp1250_general_ci", "cp1250", 26, 1, true},
    {"gbk_chinese_ci", "gbk", 28, 2, true},
    {"utf8_general_ci", "utf8", 33, 3, true},
    {"ucs2_general_ci", "ucs2", 35, 2, true},
    {"latin1_bin", "latin1", 47, 1, false},
    {"latin1_general_ci", "latin1", 48, 1, false},
    {"cp1251_general_ci", "cp1251", 51, 1, true},
    {"binary", "binary", 63, 1, true},
    {"utf8_bin", "utf8", 83, 3, false},
    {"utf8_unicode_ci", "utf8", 192, 3, false},
    {"latin2_bin", "latin2", 77, 1, false},
    {"hebrew_general_ci", "hebrew", 16, 1, true},
    {"utf8mb4_general_ci", "utf8mb4", 45, 4, true},
    {"cp866_general_ci", "cp866", 36, 1, true},
    {"latin2_czech_cs", "latin2", 2, 1, false},
    {"cp1250_czech_cs", "cp1250", 34, 1, false},
    {"tis620_thai_ci", "tis620", 18, 1, true},
    {"tis620_bin", "tis620", 89, 1, false},
    {"koi8r_general_ci", "koi8r", 7, 1, true},
    {"koi8r_bin", "koi8r", 74, 1, false},
};

std::string lower(std::string_view s) {
  // Works on a copy, and the lambda takes unsigned char because tolower is undefined for negative
  // values other than EOF.
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

struct column_type_info {
  std::string_view name;
  std::uint8_t code;
  std::uint32_t width;           // default display width or byte length
  std::uint32_t unsigned_width;  // integers only
  bool numeric;
  bool textual;  // carries a character set
  // Sets the blob flag in descriptors and stops show_create_table from adding an implied DEFAULT
  // NULL.
  bool blob;
};

constexpr std::array<column_type_info, 31> column_types = {{
    {"tinyint", type_tiny, 4, 3, true, false, false},
    {"smallint", type_short, 6, 5, true, false, false},
    {"mediumint", type_int24, 9, 8, true, false, false},
    {"int", type_long, 11, 10, true, false, false},
    {"bigint", type_long_long, 20, 20, true, false, false},
    {"float", type_float, 12, 12, true, false, false},
    {"double", type_double, 22, 22, true, false, false},
    {"decimal", type_new_decimal, 10, 10, true, false, false},
    {"olddecimal", type_decimal, 10, 10, true, false, false},
    {"date", type_date, 10, 10, false, false, false},
    {"time", type_time, 8, 8, false, false, false},
    {"datetime", type_datetime, 19, 19, false, false, false},
    {"timestamp", type_timestamp, 19, 19, false, false, false},
    {"year", type_year, 4, 4, true, false, false},
    {"bit", type_bit, 1, 1, false, false, false},
    {"char", type_string, 1, 1, false, true, false},
    {"varchar", type_var_string, 0, 0, false, true, false},
    {"binary", type_string, 1, 1, false, false, false},
    {"varbinary", type_var_string, 0, 0, false, false, false},
    {"tinyblob", type_tiny_blob, 255, 255, false, false, true},
    {"blob", type_blob, 65535, 65535, false, false, true},
    {"mediumblob", type_medium_blob, 16777215, 16777215, false, false, true},
    {"longblob", type_long_blob, 4294967295u, 4294967295u, false, false, true},
    {"tinytext", type_tiny_blob, 255, 255, false, true, true},
    {"text", type_blob, 65535, 65535, false, true, true},
    {"mediumtext", type_medium_blob, 16777215, 16777215, false, true, true},
    {"longtext", type_long_blob, 4294967295u, 4294967295u, false, true, true},
    {"enum", type_enum, 1, 1, false, true, false},
    {"set", type_set, 1, 1, false, true, false},
    {"geometry", type_geometry, 4294967295u, 4294967295u, false, false, true},
    {"null", type_null, 0, 0, false, false, false},
}};

const column_type_info *type_info(std::string_view name) {
  for (const column_type_info &t : column_types) {
    if (t.name == name) return &t;
  }
  return nullptr;
}

bool is_integer(std::string_view t) {
  return t == "tinyint" || t == "smallint" || t == "mediumint" || t == "int" || t == "bigint";
}

// Effective collation of a text column: its own, else the table's, else the database's.
const collation_info *column_collation(const column_def &col, const table_def &t,
                                       const database &db) {
  if (!col.collation.empty()) {
    if (const collation_info *c = find_collation(col.collation)) return c;
  }
  if (!col.charset.empty()) {
    if (const collation_info *c = default_collation(col.charset)) return c;
  }
  if (!t.collation.empty()) {
    if (const collation_info *c = find_collation(t.collation)) return c;
  }
  if (!t.charset.empty()) {
    if (const collation_info *c = default_collation(t.charset)) return c;
  }
  if (const collation_info *c = find_collation(db.collation)) return c;
  return find_collation("utf8_general_ci");
}

std::string table_charset(const table_def &t, const database &db) {
  if (!t.charset.empty()) return t.charset;
  if (!t.collation.empty()) {
    if (const collation_info *c = find_collation(t.collation)) return std::string(c->charset);
  }
  return db.charset;
}

}  // namespace

const collation_info *find_collation(std::string_view name) {
  std::string n = lower(name);
  for (const collation_info &c : collations) {
    if (c.name == n) return &c;
  }
  return nullptr;
}

const collation_info *default_collation(std::string_view charset) {
  std::string n = lower(charset);
  for (const collation_info &c : collations) {
    if (c.charset == n && c.is_default) return &c;
  }
  return nullptr;
}

const collation_info *collation_by_id(std::uint16_t id) {
  for (const collation_info &c : collations) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

const column_def *table_def::column(std::string_view n) const {
  std::optional<std::size_t> i = column_index(n);
  return i ? &columns[*i] : nullptr;
}

std::optional<std::size_t> table_def::column_index(std::string_view n) const {
  std::string want = lower(n);
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (lower(columns[i].name) == want) return i;
  }
  return std::nullopt;
}

row_store &table_def::writable_rows() {
  if (rows.use_count() > 1) rows = std::make_shared<row_store>(*rows);
  wire_image.reset();
  data_length_cache.reset();
  return *rows;
}

std::size_t table_def::data_length() const {
  if (!data_length_cache) {
    std::size_t bytes = 0;
    for (const std::string &r : *rows) bytes += r.size();
    data_length_cache = bytes;
  }
  return *data_length_cache;
}

void table_def::build_wire_image() const {
  std::size_t total = 0;
  for (const std::string &r : *rows) total += r.size() + 4;
  std::string image;
  image.reserve(total);
  std::uint8_t seq = first_row_seq();
  for (const std::string &r : *rows) frame_packet(image, r, seq);
  wire_image = std::make_shared<const framed_image>(std::move(image));
  wire_image_next_seq = seq;
}

const stored_object *database::find_object(stored_object::object_kind kind,
                                           std::string_view n) const {
  for (const stored_object &o : objects) {
    if (o.kind == kind && lower(o.name) == lower(n)) return &o;
  }
  return nullptr;
}

database *server_catalog::find_db(std::string_view name) {
  auto it = databases.find(std::string(name));
  if (it != databases.end()) return &it->second;
  // The system schema's name is known in any letter case, as queries write it upper-case.
  if (iequals(name, "information_schema")) {
    for (auto &[n, db] : databases) {
      if (iequals(n, name)) return &db;
    }
  }
  return nullptr;
}

field_desc describe_column(const column_def &col, const table_def &t, const database &db,
                           std::uint16_t results_charset) {
  field_desc f;
  f.name = f.org_name = col.name;
  f.table = f.org_table = t.name;
  f.db = db.name;
  const column_type_info *ti = type_info(col.type);
  if (ti == nullptr) ti = type_info("varchar");
  f.type = ti->code;
  const collation_info *coll =
      ti->textual ? column_collation(col, t, db) : find_collation("binary");
  std::uint32_t maxlen = coll->maxlen;
  f.charset = coll->id;
  if (ti->textual && results_charset != 0) {
    f.charset = results_charset;
    if (const collation_info *rc = collation_by_id(results_charset)) maxlen = rc->maxlen;
  }
  std::uint64_t width = ti->width;
  if (is_integer(col.type)) {
    width = col.length.value_or(col.is_unsigned ? ti->unsigned_width : ti->width);
  } else if (col.type == "decimal" || col.type == "olddecimal") {
    std::uint32_t m = col.length.value_or(10), d = col.scale.value_or(0);
    width = m + (d > 0 ? 1 : 0) + (col.is_unsigned ? 0 : 1);
    f.decimals = static_cast<std::uint8_t>(d);
  } else if (col.type == "float" || col.type == "double") {
    if (col.length) width = *col.length + 2;
    f.decimals = static_cast<std::uint8_t>(col.scale.value_or(31));
  } else if (col.type == "enum" || col.type == "set") {
    std::size_t longest = 0, total = 0;
    for (const std::string &m : col.members) {
      longest = std::max(longest, m.size());
      total += m.size() + 1;
    }
    width = (col.type == "enum" ? longest : (total ? total - 1 : 0)) * maxlen;
  } else if (col.type == "timestamp" || col.type == "bit" || col.type == "char" ||
             col.type == "varchar" || col.type == "binary" || col.type == "varbinary") {
    width = col.length.value_or(ti->width);
    if (ti->textual) width *= maxlen;
  } else if (ti->textual) {
    width = std::min<std::uint64_t>(width * maxlen, 4294967295u);
  }
  f.length = static_cast<std::uint32_t>(width);

  std::uint16_t flags = 0;
  if (col.not_null) flags |= flag_not_null;
  if (ti->numeric) flags |= flag_numeric;
  if (col.is_unsigned) flags |= flag_unsigned;
  if (col.zerofill) flags |= flag_zerofill;
  if (ti->blob) flags |= flag_blob;
  if (f.charset == charset_binary && !ti->numeric) flags |= flag_binary;
  if (col.type == "enum") flags |= flag_enum;
  if (col.type == "set") flags |= flag_set;
  if (col.type == "timestamp") flags |= flag_timestamp | flag_binary;
  if (col.auto_increment) flags |= flag_auto_increment;
  if (col.not_null && !col.has_default && !col.auto_increment && col.type != "timestamp")
    flags |= flag_no_default;
  for (const key_def &k : t.keys) {
    for (std::size_t i = 0; i < k.parts.size(); ++i) {
      if (lower(k.parts[i].column) != lower(col.name)) continue;
      if (k.kind == key_def::key_kind::primary) {
        flags |= flag_pri_key;
      } else if (k.kind == key_def::key_kind::unique && k.parts.size() == 1) {
        flags |= flag_unique_key;
      } else if (i == 0) {
        flags |= flag_multiple_key;
      }
    }
  }
  f.flags = col.wire_flags.value_or(flags);
  if (col.wire_type) f.type = *col.wire_type;
  if (col.has_default && col.default_value) f.default_value = col.default_value;
  return f;
}

std::string quote_string(std::string_view v) {
  std::string out = "'";
  for (char c : v) {
    switch (c) {
      case '\'':
        // The quote is doubled while the other special characters take a backslash: it's becomes
        // 'it''s'. Zero bytes and line ends never appear raw in the result.
        out += "''";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\0':
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\x1A':
        out += "\\Z";
        break;
      default:
        out.push_back(c);
    }
  }
  out.push_back('\'');
  return out;
}

std::string quote_identifier(std::string_view name, const create_text_style &style) {
  if (!style.quote_names) {
    bool plain = !name.empty();
    for (char c : name)
      plain = plain && (std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$');
    if (plain) return std::string(name);
  }
  char q = style.ansi_quotes ? '"' : '`';
  std::string out(1, q);
  for (char c : name) {
    out.push_back(c);
    if (c == q) out.push_back(q);
  }
  out.push_back(q);
  return out;
}

std::string column_type_text(const column_def &col) {
  std::string out = col.type == "olddecimal" ? "decimal" : col.type;
  const column_type_info *ti = type_info(col.type);
  if (is_integer(col.type)) {
    std::uint32_t w = col.length.value_or(col.is_unsigned ? ti->unsigned_width : ti->width);
    out += "(" + std::to_string(w) + ")";
  } else if (col.type == "decimal" || col.type == "olddecimal") {
    out += "(" + std::to_string(col.length.value_or(10)) + "," +
           std::to_string(col.scale.value_or(0)) + ")";
  } else if (col.type == "float" || col.type == "double") {
    if (col.length)
      out += "(" + std::to_string(*col.length) + "," + std::to_string(col.scale.value_or(0)) + ")";
  } else if (col.type == "enum" || col.type == "set") {
    out += "(";
    for (std::size_t i = 0; i < col.members.size(); ++i) {
      if (i) out += ",";
      out += quote_string(col.members[i]);
    }
    out += ")";
  } else if (col.type == "year") {
    out += "(" + std::to_string(col.length.value_or(4)) + ")";
  } else if (col.type == "char" || col.type == "binary" || col.type == "bit" ||
             col.type == "varchar" || col.type == "varbinary") {
    out += "(" + std::to_string(col.length.value_or(1)) + ")";
  } else if (col.type == "timestamp" && col.length) {
    out += "(" + std::to_string(*col.length) + ")";
  }
  if (col.is_unsigned) out += " unsigned";
  if (col.zerofill) out += " zerofill";
  return out;
}

std::string show_create_table(const table_def &t, const database &db,
                              const create_text_style &style) {
  std::string out = "CREATE TABLE " + quote_identifier(t.name, style) + " (\n";
  std::string tcs = table_charset(t, db);
  std::vector<std::string> lines;
  for (const column_def &c : t.columns) {
    std::string line = "  " + quote_identifier(c.name, style) + " " + column_type_text(c);
    if (!style.no_field_options) {
      if (!c.charset.empty() && lower(c.charset) != lower(tcs))
        line += " CHARACTER SET " + lower(c.charset);
      if (!c.collation.empty()) {
        const collation_info *co = find_collation(c.collation);
        if (co == nullptr || !co->is_default) line += " COLLATE " + lower(c.collation);
      }
    }
    if (c.not_null) line += " NOT NULL";
    if (c.has_default) {
      if (!c.default_value) {
        line += " DEFAULT NULL";
      } else if (c.default_is_expression) {
        line += " DEFAULT " + *c.default_value;
      } else {
        line += " DEFAULT " + quote_string(*c.default_value);
      }
    } else if (!c.not_null && !type_info(c.type)->blob) {
      line += " DEFAULT NULL";
    }
    if (c.on_update_now) line += " ON UPDATE CURRENT_TIMESTAMP";
    if (c.auto_increment && !style.no_field_options) line += " AUTO_INCREMENT";
    if (!c.comment.empty()) line += " COMMENT " + quote_string(c.comment);
    if (c.wire_type) line += " WIRE_TYPE " + std::to_string(*c.wire_type);
    if (c.wire_flags) line += " WIRE_FLAGS " + std::to_string(*c.wire_flags);
    lines.push_back(std::move(line));
  }
  for (const key_def &k : t.keys) {
    std::string line = "  ";
    switch (k.kind) {
      case key_def::key_kind::primary:
        line += "PRIMARY KEY ";
        break;
      case key_def::key_kind::unique:
        line += "UNIQUE KEY " + quote_identifier(k.name, style) + " ";
        break;
      case key_def::key_kind::index:
        line += "KEY " + quote_identifier(k.name, style) + " ";
        break;
      case key_def::key_kind::fulltext:
        line += "FULLTEXT KEY " + quote_identifier(k.name, style) + " ";
        break;
    }
    line += "(";
    for (std::size_t i = 0; i < k.parts.size(); ++i) {
      if (i) line += ",";
      line += quote_identifier(k.parts[i].column, style);
      if (k.parts[i].sub_part) line += "(" + std::to_string(*k.parts[i].sub_part) + ")";
    }
    line += ")";
    lines.push_back(std::move(line));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    out += lines[i];
    out += i + 1 < lines.size() ? ",\n" : "\n";
  }
  out += ")";
  if (!style.no_table_options) {
    out += " ENGINE=" + t.engine;
    out += " DEFAULT CHARSET=" + lower(tcs);
    if (!t.collation.empty()) {
      const collation_info *co = find_collation(t.collation);
      if (co == nullptr || !co->is_default) out += " COLLATE=" + lower(t.collation);
    }
    for (const std::string &o : t.other_options) out += " " + o;
    if (!t.tablespace.empty()) {
      out += " TABLESPACE " + quote_identifier(t.tablespace, style);
      if (!t.storage.empty()) out += " STORAGE " + t.storage;
    }
    if (t.has_comment) out += " COMMENT=" + quote_string(t.comment);
  }
  return out;
}

}  // namespace kots
