// Table rows (see data.h). Rows are read one at a time under --quick (the default), so memory
// stays flat however large the table is; each row is formatted once, straight into the output
// buffer, and in extended mode appended to the open INSERT statement until the next row would
// reach --net_buffer_length.
#include "client/data.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "charset/charset.h"
#include "client/driver.h"
#include "client/options.h"
#include "client/output.h"
#include "client/structure.h"
#include "client/xml.h"
#include "kosys/files.h"
#include "kosys/paths.h"

DYNAMIC_STRING extended_row{};
bool extended_row_inited = false;

namespace {

bool latin1_equal(const char *a, const char *b) {
  return ko_charset_latin1.collation_ops->strcasecmp(&ko_charset_latin1, a, b) == 0;
}

bool is_letter(unsigned char byte) {
  return (charset_info->ctype_map[byte + 1] & (cs_class_upper | cs_class_lower)) != 0;
}

// A numeric column whose value the server sent as a word (nan, inf, -inf) has no SQL literal.
bool numeric_word(const char *value) {
  const auto *p = reinterpret_cast<const unsigned char *>(value);
  if (static_cast<unsigned>(p[0] - '0') < 10)
    return false;  // the usual case, without the class table
  return is_letter(p[0]) || (p[0] == '-' && is_letter(p[1]));
}

// A value the server flags as numeric goes into the dump bare, so it must have the form of a
// number: sign, digits, one point, an exponent. Anything else (a hostile server's "1);DROP ...")
// is written as an escaped string instead. One pass over the bytes, no locale.
bool has_number_form(const char *value, std::size_t length) {
  const char *p = value;
  const char *end = value + length;
  if (p != end && (*p == '-' || *p == '+')) ++p;
  const char *digits = p;
  while (p != end && static_cast<unsigned char>(*p - '0') < 10) ++p;
  std::size_t count = static_cast<std::size_t>(p - digits);
  if (p != end && *p == '.') {
    const char *fraction = ++p;
    while (p != end && static_cast<unsigned char>(*p - '0') < 10) ++p;
    count += static_cast<std::size_t>(p - fraction);
  }
  if (count == 0) return false;
  if (p != end && (*p == 'e' || *p == 'E')) {
    ++p;
    if (p != end && (*p == '-' || *p == '+')) ++p;
    const char *exponent = p;
    while (p != end && static_cast<unsigned char>(*p - '0') < 10) ++p;
    if (p == exponent) return false;
  }
  return p == end;
}

bool is_hex_column(const korvo_field &field) {
  if (!opt_hex_blob || field.charset_number != binary_charset_number) return false;
  switch (field.col_type) {
    case type_varchar:
    case type_var_string:
    case type_string:
    case type_bit:
    case type_tiny_blob:
    case type_medium_blob:
    case type_long_blob:
    case type_blob:
      return true;
    default:
      return false;
  }
}

// How a column's values are written; decided once per table, not again for every value.
// temporal: a date or time column, whose values are digits and punctuation that no character set
// escapes, so they are copied whole; a value of another form is escaped as any text.
enum class value_kind { text, hex, number, decimal, temporal };

bool is_temporal_type(unsigned type) {
  switch (type) {
    case type_timestamp:
    case type_date:
    case type_time:
    case type_datetime:
    case type_year:
    case type_newdate:
      return true;
    default:
      return false;
  }
}

value_kind kind_of(const korvo_field &field, bool ascii_is_single_byte) {
  if ((field.col_flags & colflag_numeric) != 0)
    return field.col_type == type_decimal ? value_kind::decimal : value_kind::number;
  if (is_hex_column(field)) return value_kind::hex;
  return ascii_is_single_byte && is_temporal_type(field.col_type) ? value_kind::temporal
                                                                  : value_kind::text;
}

// Digits, '-', ':', ' ' and '.': the bytes of a date or time, none of them ever escaped.
constexpr std::array<bool, 256> temporal_table() {
  std::array<bool, 256> t{};
  for (char c : std::string_view("0123456789-: .")) t[static_cast<unsigned char>(c)] = true;
  return t;
}
constexpr std::array<bool, 256> temporal_byte = temporal_table();

bool has_temporal_form(const char *value, std::size_t length) {
  for (std::size_t i = 0; i < length; ++i)
    if (!temporal_byte[static_cast<unsigned char>(value[i])]) return false;
  return true;
}

class result_guard {
 public:
  explicit result_guard(korvo_result *r) : result_(r) {}
  result_guard(const result_guard &) = delete;
  result_guard &operator=(const result_guard &) = delete;
  ~result_guard() {
    if (result_ != nullptr) korvo_free_result(result_);
  }
  korvo_result *get() const { return result_; }
  void reset() {
    if (result_ != nullptr) korvo_free_result(result_);
    result_ = nullptr;
  }

 private:
  korvo_result *result_;
};

// A data query answers with one result; a server that announces more is not answering the
// query the dump sent, and the table counts as failed. The announced results are not waited
// for: a server may announce one and never send it.
void refuse_extra_results(result_guard &result, const std::string &query) {
  result.reset();
  maybe_die(exit_server_error, "Couldn't execute '%s': the server sent more than one result",
            query.c_str());
}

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
  ~row_output() { std::free(buffer_); }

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
  void flush() {
    write_direct(out_, std::string_view(buffer_, used_));
    used_ = 0;
    if (capacity_ > base_capacity) grow(base_capacity);
  }

 private:
  static constexpr std::size_t base_capacity = 256 * 1024;

  void grow(std::size_t capacity) {
    std::free(buffer_);
    buffer_ = static_cast<char *>(std::malloc(capacity));
    capacity_ = capacity;
    if (buffer_ == nullptr) {
      capacity_ = 0;
      die(exit_server_error, "Couldn't perform DYNAMIC_STRING operation");
    }
  }

  FILE *out_;
  char *buffer_ = nullptr;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
};

// Tab mode: the server writes the rows into <dir>/<table>.txt on its own host.
void dump_table_to_outfile(const char *table, const std::string &quoted_table) {
  char file_name[ko_fn_reflen];
  if (!tab_file_path(table, ".txt", true, file_name)) {
    report_tab_name_too_long(table, ".txt");
    return;
  }
  // Only ever the file inside the --tab directory: the name holds no separator and no dot.
  ko_delete(file_name, kof_no_flags);
  to_unix_path(file_name);

  // The file holds the bytes as the server has them unless a character set was asked for.
  const bool charset_chosen = std::strcmp(default_charset, "utf8") != 0;
  std::string query = "SELECT /*!40001 SQL_NO_CACHE */ * INTO OUTFILE ";
  query += literal_quoted(file_name);
  query += " /*!50138 CHARACTER SET ";
  query += charset_chosen ? default_charset : "binary";
  query += " */";
  if (fields_terminated != nullptr || enclosed != nullptr || opt_enclosed != nullptr ||
      escaped != nullptr)
    query += " FIELDS";
  add_load_option(query, " TERMINATED BY ", fields_terminated);
  add_load_option(query, " ENCLOSED BY ", enclosed);
  add_load_option(query, " OPTIONALLY ENCLOSED BY ", opt_enclosed);
  add_load_option(query, " ESCAPED BY ", escaped);
  add_load_option(query, " LINES TERMINATED BY ", lines_terminated);
  query += " FROM ";
  query += quoted_table;
  if (where != nullptr) {
    query += " WHERE ";
    query += where;
  }
  if (order_by != nullptr) {
    query += " ORDER BY ";
    query += order_by;
  }
  if (korvo_real_query(korvo, query.data(), static_cast<unsigned long>(query.size())) != 0)
    DB_error(korvo, "when executing 'SELECT INTO OUTFILE'");
}

// Writes one value of extended mode at to, which has room for 2 * length + 4 bytes; returns
// the end of what was written.
// Copies the bytes of a value and returns the end: the few bytes of a number or a date as
// overlapping words, without a call, reading and writing no byte outside the value.
inline char *put_bytes(char *to, const char *from, std::size_t n) {
  if (n >= 8 && n <= 16) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4 && n < 8) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else if (n < 4) {
    for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
  } else {
    std::memcpy(to, from, n);
  }
  return to + n;
}

char *put_extended_value(char *to, value_kind kind, const char *value, std::size_t length) {
  if (value == nullptr) return static_cast<char *>(std::memcpy(to, "NULL", 4)) + 4;
  if (length == 0) return static_cast<char *>(std::memcpy(to, "''", 2)) + 2;
  if (kind == value_kind::number || kind == value_kind::decimal) {
    if (numeric_word(value)) return static_cast<char *>(std::memcpy(to, "NULL", 4)) + 4;
    if (has_number_form(value, length)) {
      if (kind == value_kind::decimal) *to++ = '\'';
      to = put_bytes(to, value, length);
      if (kind == value_kind::decimal) *to++ = '\'';
      return to;
    }
    // Not a number after all: an escaped string below.
  }
  if (kind == value_kind::hex) {
    *to++ = '0';
    *to++ = 'x';
    return to + korvo_hex_string(to, value, length);
  }
  *to++ = '\'';
  if (kind == value_kind::temporal && has_temporal_form(value, length)) {
    to = put_bytes(to, value, length);
    *to++ = '\'';
    return to;
  }
  to += korvo_real_escape_string(&korvo_connection, to, value, length);
  *to++ = '\'';
  return to;
}

// The most a row's values can take in SQL: every value escaped at twice its length, with its
// quotes (or "0x") and the comma before it.
std::size_t worst_case_values(const std::uint64_t *lengths, std::size_t num_fields) {
  std::size_t room = 0;
  for (std::size_t i = 0; i < num_fields; ++i) room += 2 * static_cast<std::size_t>(lengths[i]) + 5;
  return room;
}

// Writes the values of a row at to, joined by ",", and returns the end of what was written.
char *put_values(char *to, korvo_row row, const std::uint64_t *lengths,
                 const std::vector<value_kind> &kinds) {
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    if (i > 0) *to++ = ',';
    to = put_extended_value(to, kinds[i], row[i], static_cast<std::size_t>(lengths[i]));
  }
  return to;
}

char *put_text(char *to, std::string_view text) {
  return static_cast<char *>(std::memcpy(to, text.data(), text.size())) + text.size();
}

// Extended mode: rows are appended as "," + "(values)" to the open INSERT statement until the
// statement would reach --net_buffer_length; then ";\n" ends it and the row starts the next one.
class extended_inserts {
 public:
  extended_inserts(row_output &out, std::string_view insert)
      : out_(out), insert_(insert), init_length_(insert.size() + 4) {}

  void add(korvo_row row, const std::uint64_t *lengths, const std::vector<value_kind> &kinds) {
    // Room for the worst case of the row and its longest prefix (";\n" + INSERT); the row is
    // written after a one-byte slot for the comma that usually goes before it.
    const std::size_t prefix_room = 2 + insert_.size();
    char *const at = out_.room_for(prefix_room + 2 + worst_case_values(lengths, kinds.size()));
    char *const row_start = at + 1;
    char *to = row_start;
    *to++ = '(';
    to = put_values(to, row, lengths, kinds);
    *to++ = ')';
    const auto text_length = static_cast<unsigned long>(to - row_start);
    const unsigned long row_length = text_length + 2;
    total_length_ += row_length;
    if (total_length_ < opt_net_buffer_length) {
      *at = ',';
      out_.advance_to(to);
      return;
    }
    // The row starts a new statement: moved up behind the statement's beginning, once per
    // statement.
    const std::size_t prefix = (statement_open_ ? 2 : 0) + insert_.size();
    std::memmove(at + prefix, row_start, text_length);
    char *p = at;
    if (statement_open_) p = put_text(p, ";\n");
    put_text(p, insert_);
    out_.advance_to(at + prefix + text_length);
    total_length_ = row_length + init_length_;
    statement_open_ = true;
  }
  // Ends the open statement, if any.
  void finish() {
    if (statement_open_) out_.advance_to(put_text(out_.room_for(2), ";\n"));
    statement_open_ = false;
  }

 private:
  row_output &out_;
  std::string_view insert_;
  unsigned long init_length_;
  unsigned long total_length_ = opt_net_buffer_length;  // the first row opens a statement
  bool statement_open_ = false;
};

// Single-row mode: "INSERT ... VALUES (" + values + ");\n" for every row.
void add_single_insert(row_output &out, std::string_view insert, korvo_row row,
                       const std::uint64_t *lengths, const std::vector<value_kind> &kinds) {
  char *to = out.room_for(insert.size() + 3 + worst_case_values(lengths, kinds.size()));
  to = put_text(to, insert);
  to = put_values(to, row, lengths, kinds);
  out.advance_to(put_text(to, ");\n"));
}

// One table_data row of XML mode.
void write_xml_row(FILE *out, korvo_row row, const std::uint64_t *lengths,
                   const std::vector<value_kind> &kinds, const std::vector<xml_column> &columns) {
  std::fputs("\t<row>\n", out);
  for (std::size_t i = 0; i < kinds.size(); ++i) {
    const value_kind kind = kinds[i];
    const xml_value_form form = kind == value_kind::hex ? xml_value_form::hex
                                : kind == value_kind::text || kind == value_kind::temporal
                                    ? xml_value_form::text
                                    : xml_value_form::number;
    print_xml_value(out, columns[i], form, row[i], static_cast<std::size_t>(lengths[i]));
  }
  write_checked(out, "\t</row>\n");
}

}  // namespace

void init_extended_row() {
  if (!extended_insert || extended_row_inited) return;
  init_dynamic_string_checked(&extended_row, "", 1024, 1024);
  extended_row_inited = true;
}

void free_data_resources() {
  if (extended_row_inited) {
    dynstr_free(&extended_row);
    extended_row_inited = false;
  }
}

void add_load_option(std::string &query, const char *clause, const char *value) {
  if (value == nullptr) return;
  query += clause;
  if (value[0] == '0' && value[1] == 'x') {
    query += value;
    return;
  }
  query += '\'';
  bool escaped_state = false;
  for (const char *p = value; *p != '\0'; ++p) {
    if (*p == '\'' && !escaped_state) query += '\'';
    query += *p;
    escaped_state = (*p == '\\') ? !escaped_state : false;
  }
  // A lone trailing backslash would escape the closing quote.
  if (escaped_state) query += '\\';
  query += '\'';
}

void dump_table(const char *table, const char *database) {
  char table_type[table_type_size];
  unsigned ignore_flags = 0;
  const unsigned num_fields = get_table_structure(table, database, table_type, &ignore_flags);

  if (std::strcmp(table_type, "VIEW") == 0) return;
  if (opt_no_data) {
    verbose_msg("-- Skipping dump data for table '%s', --no-data was used\n", table);
    return;
  }
  if ((ignore_flags & table_skip_data) != 0) {
    verbose_msg("-- Warning: Skipping data for table '%s' because it's of type %s\n", table,
                table_type);
    return;
  }
  if (num_fields == 0) {
    verbose_msg("-- Skipping dump data for table '%s', it has no fields\n", table);
    return;
  }
  if (!opt_events && latin1_equal(database, "korvo") && latin1_equal(table, "event")) {
    verbose_msg("-- Skipping data table korvo.event, --skip-events was used\n");
    return;
  }
  verbose_msg("-- Sending SELECT query...\n");

  const std::string quoted_table = quoted(table, true);
  if (path != nullptr) {
    dump_table_to_outfile(table, quoted_table);
    return;
  }
  const std::string plain_table = quoted(table, false);
  FILE *out = md_result_file;

  print_comment(out, false, "\n--\n-- Dumping data for table %s\n--\n", quoted_table.c_str());
  std::string query = "SELECT /*!40001 SQL_NO_CACHE */ * FROM " + quoted_table;
  if (where != nullptr) {
    print_comment(out, false, "-- WHERE:  %s\n", where);
    query += " WHERE ";
    query += where;
  }
  if (order_by != nullptr) {
    print_comment(out, false, "-- ORDER BY:  %s\n", order_by);
    query += " ORDER BY ";
    query += order_by;
  }
  if (!opt_xml && !opt_compact) write_checked(out, "\n");

  korvo_result *raw = nullptr;
  if (korvo_query_with_error_report(korvo, nullptr, query.c_str()) != 0 ||
      (raw = quick ? korvo_use_result(korvo) : korvo_store_result(korvo)) == nullptr) {
    DB_error(korvo, "when retrieving data from server");
    return;
  }
  result_guard result(raw);
  verbose_msg("-- Retrieving rows...\n");
  if (korvo_num_fields(result.get()) != num_fields) {
    std::fprintf(stderr, "%s: Error in field count for table: %s !  Aborting.\n", "korvodump",
                 quoted_table.c_str());
    maybe_exit(exit_consistency_error);
    return;
  }

  // Under --xml these lines are there only when asked for after it; they stand as text.
  if (opt_lock) write_dump_text(out, "LOCK TABLES " + plain_table + " WRITE;\n");
  if (opt_disable_keys)
    write_dump_text(
        out, versioned_statement("40000", "ALTER TABLE " + plain_table + " DISABLE KEYS") + ";\n");
  if (opt_xml) print_xml_tag(out, "\t", "\n", "table_data", "name=", table, nullptr);
  if (opt_autocommit) write_checked(out, "set autocommit=0;\n");

  // The result's columns are the same for every row: looked at once here. In a set whose
  // characters are at least one byte, a byte below 0x80 is a character of its own.
  const charset_desc *connection_set = korvo_connection.conn_charset;
  const bool ascii_is_single_byte =
      connection_set != nullptr && connection_set->min_char_bytes == 1;
  std::vector<value_kind> kinds;
  std::vector<xml_column> xml_columns;  // XML value elements carry the column name
  kinds.reserve(num_fields);
  korvo_field_seek(result.get(), 0);
  for (unsigned i = 0; i < num_fields; ++i) {
    const korvo_field *field = korvo_fetch_field(result.get());
    if (field == nullptr)
      die(exit_consistency_error, "Not enough fields from table %s! Aborting.\n",
          quoted_table.c_str());
    kinds.push_back(kind_of(*field, ascii_is_single_byte));
    if (opt_xml) xml_columns.push_back(xml_column_of(field->col_name));
  }

  const bool extended = extended_insert && !opt_xml;
  const std::string_view insert(insert_pat.text, insert_pat.text_length);
  row_output rows(out);
  extended_inserts statements(rows, insert);
  long row_count = 0;
  while (korvo_row row = korvo_fetch_row(result.get())) {
    const std::uint64_t *lengths = korvo_fetch_lengths(result.get());
    if (opt_xml)
      write_xml_row(out, row, lengths, kinds, xml_columns);
    else if (extended)
      statements.add(row, lengths, kinds);
    else
      add_single_insert(rows, insert, row, lengths, kinds);
    ++row_count;
  }
  statements.finish();
  rows.flush();
  if (opt_xml) write_checked(out, "\t</table_data>\n");
  std::fflush(out);
  check_io(out);

  if (korvo_errno(korvo) != 0) {
    char message[1024];
    std::snprintf(message, sizeof(message), "%s: Error %u: %s when dumping table %s at row: %ld\n",
                  "korvodump", korvo_errno(korvo), korvo_error(korvo), quoted_table.c_str(),
                  row_count);
    std::fputs(message, stderr);
    maybe_exit(exit_consistency_error);
    return;
  }
  if (korvo_more_results(korvo)) {
    refuse_extra_results(result, query);
    return;
  }
  if (opt_disable_keys)
    write_dump_text(
        out, versioned_statement("40000", "ALTER TABLE " + plain_table + " ENABLE KEYS") + ";\n");
  if (opt_lock) write_checked(out, "UNLOCK TABLES;\n");
  if (opt_autocommit) write_checked(out, "commit;\n");
}
