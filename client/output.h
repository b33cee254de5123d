// The dump's output layer: the write check that ends the run on an output error, identifier
// quoting, dump comments, header and footer, progress messages, the per-table ".sql" files of
// tab mode, SQL string and hexadecimal value writers, checked string buffers and the switch of
// the server's result character set. Every writer of the dump goes through these routines and
// writes to a stream in no other way.
//
// It knows nothing about databases or tables beyond their names; it does not decide what is
// dumped.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <type_traits>

#include "kosys/containers.h"
#include "libkorvo/korvo.h"

// Room quote_name needs for a name of n bytes: two quote characters, every byte doubled, NUL.
constexpr std::size_t quoted_name_size(std::size_t n) {
  return 2 * n + 3;
}
// The server's longest identifier is 64 characters of up to 3 bytes each.
inline constexpr std::size_t name_buffer_size = quoted_name_size(64 * 3);

// Gives the main output stream a large buffer before anything is written to it: a dump is
// written in long runs, and the default buffer of a few KiB costs one system call per page.
void prepare_output_stream(FILE *stream);

// Ends the run with status 5 ("Got errno %d on write") if the stream's error indicator is set.
void check_io(FILE *stream);

// The identifier quote character in force: '"' under the double-quote compatible modes, else '`'.
char identifier_quote();
// Returns name itself (conditional form with --skip-quote-names and a plain name) or buffer
// holding the quoted name. buffer must hold quoted_name_size(strlen(name)) bytes. Multi-byte
// characters of the connection's character set are copied whole.
const char *quote_name(const char *name, char *buffer, bool force);
// The same into a std::string, for names of any length.
std::string quoted(std::string_view name, bool force);

// Text from the server or the user made fit for the inside of a dump comment: a line feed or
// carriage return would end a "-- " comment and leave the rest of a name to run as SQL when the
// dump is loaded, so it and every other control byte but the tab is written in a visible form
// (a backslash, then "n", "r" or "x" and two hex digits). Every other byte stays as it is.
std::string comment_text(std::string_view text);

// "/*!<version> statement */", a statement only servers of that version or later run; or the bare
// statement when it holds "*/" (a quoted name can): a loader that splits statements without
// lexing them would end the comment there and run the rest of the name as SQL.
// `closing` is what ends the comment: some lines have no space before it.
std::string versioned_statement(std::string_view version, std::string_view statement,
                                std::string_view closing = " */");
// True when `text` holds "*/", so that it cannot stand inside a versioned comment.
bool ends_comment(std::string_view text);

namespace output_detail {

// print_comment's arguments by then: made-safe texts and numbers only.
void print_formatted_comment(FILE *stream, bool is_error, const char *format, ...);

template <typename T>
concept comment_number = std::is_arithmetic_v<T>;

// A text argument of print_comment, held made safe until the comment is written.
struct safe_comment_argument {
  std::string text;
};
inline safe_comment_argument comment_argument(const char *text) {
  return {text != nullptr ? comment_text(text) : std::string("(null)")};
}
template <comment_number Number>
Number comment_argument(Number number) {
  return number;
}
inline const char *formatted(const safe_comment_argument &argument) {
  return argument.text.c_str();
}
template <comment_number Number>
Number formatted(Number number) {
  return number;
}

}  // namespace output_detail

// A dump comment; written only when comments are on or is_error is set. XML mode turns it into
// an XML comment. Cut to 2047 characters. Every text argument goes through comment_text, so no
// name or server text can end the comment; the format's own line breaks are kept.
template <typename... Arguments>
void print_comment(FILE *stream, bool is_error, const char *format, const Arguments &...arguments) {
  output_detail::print_formatted_comment(
      stream, is_error, format,
      output_detail::formatted(output_detail::comment_argument(arguments))...);
}
void print_xml_comment(FILE *stream, std::size_t length, const char *text);
// A --verbose progress line on standard error.
void verbose_msg(const char *format, ...) __attribute__((format(printf, 1, 2)));

void write_header(FILE *stream, const char *database);
// The restore statements, then "-- Dump completed" only when no error was recorded.
void write_footer(FILE *stream);

// Writes bytes to stream and checks it.
void write_checked(FILE *stream, std::string_view bytes);
// Writes bytes to the stream's descriptor with write(2), after what the stream itself holds:
// for a writer with a buffer of its own, so that its bytes are not copied once more. Ends the
// run with status 5 ("Got errno %d on write") when the write fails.
void write_direct(FILE *stream, std::string_view bytes);
// printf to stream, then check_io.
void print_checked(FILE *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The file-name form of a table name in tab mode: bytes that could leave the --tab directory or
// change the extension ("/", "\", ".", "@" itself, and NUL) become "@xxxx" with the four lower-case
// hexadecimal digits of the character, so every table maps to one file inside the directory.
std::string tab_file_name(std::string_view table);
// Builds "<--tab dir>/<file-name form of table><extension>" into file_name (ko_fn_reflen bytes),
// made absolute against the working directory when asked; false when it does not fit, and then
// no file may be touched for the table.
bool tab_file_path(const char *table, const char *extension, bool absolute, char *file_name);
// "Input filename too long: ..." for such a table, status 1.
void report_tab_name_too_long(const char *table, const char *extension);
// Opens "<--tab dir>/<table>.sql" with the given open flags (O_WRONLY, or O_WRONLY | O_APPEND).
// Null on failure, which is reported (by the file layer when the open fails) with status 1.
FILE *open_sql_file_for_table(const char *table, int open_flags);
// Closes a tab-mode ".sql" file, checked as close_output_checked does.
void close_sql_file(FILE *stream);
// The last step of every output file: flush, check the stream and close it (standard output is
// only flushed); any failure ends the run with status 5 and "Got errno %d on write".
void close_output_checked(FILE *stream);

// 'text' escaped for an SQL string literal in the connection's character set.
void unescape(FILE *stream, const char *text, std::size_t length);
// Upper-case hexadecimal digits of the bytes, no prefix.
void print_blob_as_hex(FILE *stream, const char *bytes, std::size_t length);

// DYNAMIC_STRING operations that end the run (status 2) when memory runs out.
void init_dynamic_string_checked(DYNAMIC_STRING *ds, const char *initial_text,
                                 std::size_t initial_size, std::size_t increment);
void dynstr_append_checked(DYNAMIC_STRING *ds, const char *text);
void dynstr_append_mem_checked(DYNAMIC_STRING *ds, const char *bytes, std::size_t length);
void dynstr_set_checked(DYNAMIC_STRING *ds, const char *text);
char *alloc_query_str(std::size_t size);

// "SET SESSION character_set_results = '<name>'" when the server can switch; non-zero on failure.
int switch_character_set_results(korvo_handle *handle, const char *charset_name);

// Reads one object's definition unconverted: switches the result character set to "binary" and
// back to default_charset however the reader leaves, so the objects after it are never read as
// binary under the dump's SET NAMES. A failed switch either way is reported with the statement
// and the object ("table `t`"), and records status 2.
class binary_results {
 public:
  explicit binary_results(std::string object);
  binary_results(const binary_results &) = delete;
  binary_results &operator=(const binary_results &) = delete;
  ~binary_results() { restore(); }
  // False when the switch to binary failed (already reported).
  bool ok() const { return switched_; }
  // Switches back now; false (reported) on failure. Later calls do nothing.
  bool restore();

 private:
  bool switch_to(const char *charset_name);
  std::string object_;
  bool switched_ = false;
};

// Time stamp text; flags: 1 time of day, 2 two-digit date, 4 packed time, 8 UTC, 16 fixed widths.
void get_date(char *buffer, unsigned flags, std::time_t time);

// "'...'" with "%", "_" and "'" preceded by a backslash and every backslash written as four,
// the argument form of SHOW ... LIKE for an exact name. Multi-byte characters of the
// connection's character set are copied whole.
std::string like_quoted(std::string_view name);
// "'...'" escaped with korvo_real_escape_string on the connection.
std::string literal_quoted(std::string_view text);
