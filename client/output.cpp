// The dump's output layer (see output.h): every byte korvodump writes passes through here, and
// every write is followed by a check of the stream, so that a full disk or a closed pipe ends the
// run with status 5 instead of leaving a truncated dump behind an exit status of 0.
#include "client/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "charset/charset.h"
#include "client/driver.h"
#include "client/options.h"
#include "client/xml.h"
#include "kosys/errors.h"
#include "kosys/files.h"
#include "kosys/memory.h"
#include "kosys/paths.h"

namespace {

constexpr std::size_t comment_buffer_size = 2048;
constexpr unsigned long double_quote_modes =
    compat_postgresql | compat_peltra | compat_mssql | compat_db2 | compat_maxdb | compat_ansi;

// Identity of the build named in the header line; fixed so that dumps compare byte for byte.
constexpr const char *dump_version = "10.13";
constexpr const char *distribution_version = "5.1.67";
constexpr const char *system_name = "apple-darwin10.3.0";
constexpr const char *machine_name = "i386";

bool is_plain_name_byte(unsigned char byte) {
  if (byte == '_' || byte == '$') return true;
  return (charset_info->ctype_map[byte + 1] & (cs_class_upper | cs_class_lower | cs_class_digit)) !=
         0;
}

struct ko_free_deleter {
  void operator()(char *p) const { ko_no_flags_free(p); }
};

}  // namespace

void prepare_output_stream(FILE *stream) {
  // Static storage: the stream may still be flushed by exit() after every object is gone.
  static char buffer[1 << 20];
  std::setvbuf(stream, buffer, _IOFBF, sizeof(buffer));
}

void check_io(FILE *stream) {
  if (std::ferror(stream)) die(exit_write_error, "Got errno %d on write", errno);
}

char identifier_quote() {
  return (opt_compatible_mode & double_quote_modes) != 0 ? '"' : '`';
}

const char *quote_name(const char *name, char *buffer, bool force) {
  if (!force && !opt_quoted) {
    bool plain = true;
    for (const char *p = name; *p != '\0'; ++p) {
      if (!is_plain_name_byte(static_cast<unsigned char>(*p))) {
        plain = false;
        break;
      }
    }
    if (plain) return name;
  }
  const char q = identifier_quote();
  // A backtick may be the trail byte of a character of the connection's set (0x60 in sjis,
  // cp932, big5, gbk); that character is copied whole, not taken for a quote to double.
  const charset_desc *cs = korvo_connection.conn_charset;
  const bool multi_byte = cs != nullptr && cs->charset_ops->ismbchar != nullptr;
  const char *end = name + std::strlen(name);
  char *to = buffer;
  *to++ = q;
  for (const char *p = name; p < end; ++p) {
    if (multi_byte) {
      if (const unsigned length = cs->charset_ops->ismbchar(cs, p, end); length > 0) {
        to = std::copy(p, p + length, to);
        p += length - 1;
        continue;
      }
    }
    if (*p == q) *to++ = q;
    *to++ = *p;
  }
  *to++ = q;
  *to = '\0';
  return buffer;
}

std::string quoted(std::string_view name, bool force) {
  std::string copy(name);
  std::string buffer(quoted_name_size(copy.size()), '\0');
  return std::string(quote_name(copy.c_str(), buffer.data(), force));
}

std::string comment_text(std::string_view text) {
  std::string safe;
  safe.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= 0x20 && byte != 0x7F) || byte == '\t') {
      safe += c;
    } else if (byte == '\n') {
      safe += "\\n";
    } else if (byte == '\r') {
      safe += "\\r";
    } else {
      constexpr const char *hex = "0123456789ABCDEF";
      safe += "\\x";
      safe += hex[byte >> 4];
      safe += hex[byte & 0x0F];
    }
  }
  return safe;
}

bool ends_comment(std::string_view text) {
  return text.find("*/") != std::string_view::npos;
}

std::string versioned_statement(std::string_view version, std::string_view statement,
                                std::string_view closing) {
  if (ends_comment(statement)) return std::string(statement);
  std::string text = "/*!";
  text += version;
  text += ' ';
  text += statement;
  text += closing;
  return text;
}

namespace output_detail {

void print_formatted_comment(FILE *stream, bool is_error, const char *format, ...) {
  if (!is_error && !opt_comments) return;
  char buffer[comment_buffer_size];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  if (opt_xml) {
    print_xml_comment(stream, std::strlen(buffer), buffer);
    return;
  }
  std::fputs(buffer, stream);
  check_io(stream);
}

}  // namespace output_detail

void print_xml_comment(FILE *stream, std::size_t length, const char *text) {
  std::fputs("<!-- ", stream);
  for (std::size_t i = 0; i < length;) {
    // No two hyphens may stand together inside an XML comment.
    if (text[i] == '-' && i + 1 < length && text[i + 1] == '-') {
      ++i;
      continue;
    }
    // Names in comments come from the server; a byte XML cannot carry would end the document.
    const std::size_t n = xml_char_length(text + i, length - i);
    if (n == 0) {
      std::fputs(xml_replacement_character, stream);
      ++i;
      continue;
    }
    std::fwrite(text + i, 1, n, stream);
    i += n;
  }
  std::fputs(" -->\n", stream);
  check_io(stream);
}

void verbose_msg(const char *format, ...) {
  if (!verbose) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

void write_header(FILE *stream, const char *database) {
  if (opt_xml) {
    std::fputs("<?xml version=\"1.0\"?>\n", stream);
    std::fputs("<korvodump xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n", stream);
    check_io(stream);
    return;
  }
  if (opt_compact) return;
  print_comment(stream, false, "-- Korvo dump %s  Distrib %s, for %s (%s)\n--\n", dump_version,
                distribution_version, system_name, machine_name);
  print_comment(stream, false, "-- Host: %s    Database: %s\n",
                current_host != nullptr ? current_host : "localhost",
                database != nullptr ? database : "");
  print_comment(stream, false, "-- ------------------------------------------------------\n");
  print_comment(stream, false, "-- Server version\t%s\n", korvo_get_server_info(korvo));
  if (opt_set_charset)
    std::fprintf(stream,
                 "\n/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
                 "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;\n"
                 "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;\n"
                 "/*!40101 SET NAMES %s */;\n",
                 default_charset);
  if (opt_tz_utc) {
    std::fputs("/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;\n", stream);
    std::fputs("/*!40103 SET TIME_ZONE='+00:00' */;\n", stream);
  }
  if (path == nullptr)
    std::fputs(
        "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
        "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n",
        stream);
  const char *first = path != nullptr ? "" : "NO_AUTO_VALUE_ON_ZERO";
  const char *third = compatible_mode_normal_str;
  const char *comma = (*first != '\0' && *third != '\0') ? "," : "";
  std::fprintf(stream,
               "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='%s%s%s' */;\n"
               "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n",
               first, comma, third);
  check_io(stream);
}

void write_footer(FILE *stream) {
  if (opt_xml) {
    std::fputs("</korvodump>\n", stream);
    check_io(stream);
    return;
  }
  if (opt_compact) return;
  if (opt_tz_utc) std::fputs("/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;\n", stream);
  std::fputs("\n/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n", stream);
  if (path == nullptr)
    std::fputs(
        "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\n"
        "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;\n",
        stream);
  if (opt_set_charset)
    std::fputs(
        "/*!40101 SET CHARACTER_SET_CLIENT=@OLD_CHARACTER_SET_CLIENT */;\n"
        "/*!40101 SET CHARACTER_SET_RESULTS=@OLD_CHARACTER_SET_RESULTS */;\n"
        "/*!40101 SET COLLATION_CONNECTION=@OLD_COLLATION_CONNECTION */;\n",
        stream);
  std::fputs("/*!40111 SET SQL_NOTES=@OLD_SQL_NOTES */;\n", stream);
  std::fputs("\n", stream);
  // Scripts take this line for proof of a complete dump: it never follows a recorded failure.
  if (first_error != 0) {
    check_io(stream);
    return;
  }
  if (opt_dump_date) {
    char date[64];
    get_date(date, 1, 0);
    print_comment(stream, false, "-- Dump completed on %s\n", date);
  } else {
    print_comment(stream, false, "-- Dump completed\n");
  }
  check_io(stream);
}

void write_checked(FILE *stream, std::string_view bytes) {
  if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), stream);
  check_io(stream);
}

void write_direct(FILE *stream, std::string_view bytes) {
  if (bytes.empty()) return;
  std::fflush(stream);
  check_io(stream);
  const int fd = fileno(stream);
  if (fd < 0) {
    write_checked(stream, bytes);  // a stream without a descriptor of its own
    return;
  }
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      die(exit_write_error, "Got errno %d on write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void print_checked(FILE *stream, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stream, format, arguments);
  va_end(arguments);
  check_io(stream);
}

std::string tab_file_name(std::string_view table) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string name;
  name.reserve(table.size());
  for (char c : table) {
    const auto byte = static_cast<unsigned char>(c);
    // A control byte too: a line feed in a file name breaks every script that lists the
    // directory.
    if (byte == '/' || byte == '\\' || byte == '.' || byte == '@' || byte < 0x20 || byte == 0x7F) {
      name += '@';
      name += "00";
      name += digits[byte >> 4];
      name += digits[byte & 0xF];
    } else {
      name += c;
    }
  }
  return name;
}

bool tab_file_path(const char *table, const char *extension, bool absolute, char *file_name) {
  // The directory must keep its last byte and gain its separator; convert_dirname and
  // ko_load_path cut what does not fit, which would name some other directory.
  if (std::strlen(path) + 1 >= ko_fn_reflen) return false;
  char directory[ko_fn_reflen];
  convert_dirname(directory, path, nullptr);
  char loaded[ko_fn_reflen];
  const char *base_directory = directory;
  if (absolute) {
    ko_load_path(loaded, directory, nullptr);
    if (std::strlen(loaded) + 1 >= ko_fn_reflen) return false;
    base_directory = loaded;
  }
  const std::string base = tab_file_name(table);
  // The safe form refuses a name that does not fit instead of falling back to the bare name,
  // which would be a file in the working directory.
  return fn_format(file_name, base.c_str(), base_directory, extension, fmt_unpack | fmt_safe_path) !=
         nullptr;
}

void report_tab_name_too_long(const char *table, const char *extension) {
  maybe_die(exit_usage_error, "Input filename too long: %s/%s%s", path,
            tab_file_name(table).c_str(), extension);
}

FILE *open_sql_file_for_table(const char *table, int open_flags) {
  char file_name[ko_fn_reflen];
  if (!tab_file_path(table, ".sql", false, file_name)) {
    report_tab_name_too_long(table, ".sql");
    return nullptr;
  }
  FILE *file = ko_fopen(file_name, open_flags, kof_report);
  // A --tab directory that cannot be written is the same mistake as an unopenable result file.
  if (file == nullptr) maybe_exit(exit_usage_error);
  return file;
}

void close_output_checked(FILE *stream) {
  if (std::fflush(stream) != 0 || std::ferror(stream)) die(exit_write_error, "Got errno %d on write", errno);
  // On disk before anything relies on it (the purge of the binary logs); only a regular file can
  // be synced, a pipe or terminal has no disk behind it.
  if (struct stat status{}; fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode) &&
                            ko_sync(fileno(stream), kof_no_flags) != 0)
    die(exit_write_error, "Got errno %d on sync of the dump output", ko_errno);
  if (stream == stdout) return;
  if (ko_fclose(stream, kof_no_flags) != 0) die(exit_write_error, "Got errno %d on write", errno);
}

void close_sql_file(FILE *stream) {
  if (stream != nullptr && stream != md_result_file) close_output_checked(stream);
}

void unescape(FILE *stream, const char *text, std::size_t length) {
  std::unique_ptr<char, ko_free_deleter> buffer(
      static_cast<char *>(ko_malloc(2 * length + 1, kof_report)));
  if (!buffer) die(exit_server_error, "Couldn't allocate memory");
  const unsigned long escaped =
      korvo_real_escape_string(&korvo_connection, buffer.get(), text, length);
  std::fputc('\'', stream);
  std::fwrite(buffer.get(), 1, escaped, stream);
  std::fputc('\'', stream);
  check_io(stream);
}

void print_blob_as_hex(FILE *stream, const char *bytes, std::size_t length) {
  static constexpr char digits[] = "0123456789ABCDEF";
  char chunk[1024];
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    chunk[used++] = digits[byte >> 4];
    chunk[used++] = digits[byte & 0xF];
    if (used == sizeof(chunk)) {
      std::fwrite(chunk, 1, used, stream);
      used = 0;
    }
  }
  if (used != 0) std::fwrite(chunk, 1, used, stream);
  check_io(stream);
}

namespace {
[[noreturn]] void string_failure() {
  die(exit_server_error, "Couldn't perform DYNAMIC_STRING operation");
}
}  // namespace

void init_dynamic_string_checked(DYNAMIC_STRING *ds, const char *initial_text,
                                 std::size_t initial_size, std::size_t increment) {
  if (init_dynamic_string(ds, initial_text, initial_size, increment) != 0) string_failure();
}

void dynstr_append_checked(DYNAMIC_STRING *ds, const char *text) {
  if (dynstr_append(ds, text) != 0) string_failure();
}

void dynstr_append_mem_checked(DYNAMIC_STRING *ds, const char *bytes, std::size_t length) {
  if (dynstr_append_mem(ds, bytes, length) != 0) string_failure();
}

void dynstr_set_checked(DYNAMIC_STRING *ds, const char *text) {
  if (dynstr_set(ds, text) != 0) string_failure();
}

char *alloc_query_str(std::size_t size) {
  auto *query = static_cast<char *>(ko_malloc(size, kof_report));
  if (query == nullptr) die(exit_server_error, "Couldn't allocate a query string.");
  return query;
}

int switch_character_set_results(korvo_handle *handle, const char *charset_name) {
  if (!server_supports_switching_charsets) return 0;
  char query[128];
  const int length =
      std::snprintf(query, sizeof(query), "SET SESSION character_set_results = '%s'", charset_name);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof(query)) return 1;
  return korvo_real_query(handle, query, static_cast<unsigned long>(length)) != 0 ? 1 : 0;
}

binary_results::binary_results(std::string object) : object_(std::move(object)) {
  switched_ = switch_to("binary");
}

bool binary_results::restore() {
  if (!switched_) return true;
  switched_ = false;
  return switch_to(default_charset);
}

bool binary_results::switch_to(const char *charset_name) {
  if (switch_character_set_results(korvo, charset_name) == 0) return true;
  maybe_die(exit_server_error, "Couldn't execute 'SET SESSION character_set_results = '%s'': %s (%u) when dumping %s",
            charset_name, korvo_error(korvo), korvo_errno(korvo), object_.c_str());
  return false;
}

void get_date(char *buffer, unsigned flags, std::time_t time) {
  std::time_t skr = time != 0 ? time : std::time(nullptr);
  std::tm tm_value{};
  if ((flags & 8) != 0)
    gmtime_r(&skr, &tm_value);
  else
    localtime_r(&skr, &tm_value);
  const int year = tm_value.tm_year + 1900;
  char *to = buffer;
  if ((flags & 2) != 0)
    to += std::sprintf(to, "%02d%02d%02d", year % 100, tm_value.tm_mon + 1, tm_value.tm_mday);
  else
    to += std::sprintf(to, (flags & 16) != 0 ? "%4d-%02d-%02d" : "%d-%02d-%02d", year,
                       tm_value.tm_mon + 1, tm_value.tm_mday);
  if ((flags & 1) != 0)
    std::sprintf(to, (flags & 16) != 0 ? " %02d:%02d:%02d" : " %2d:%02d:%02d", tm_value.tm_hour,
                 tm_value.tm_min, tm_value.tm_sec);
  else if ((flags & 4) != 0)
    std::sprintf(to, "%02d%02d%02d", tm_value.tm_hour, tm_value.tm_min, tm_value.tm_sec);
}

std::string like_quoted(std::string_view name) {
  // A server reads the statement in the connection's character set, where a 0x5C may be the
  // trail byte of a character (sjis, cp932, big5, gbk): such a character is copied whole, as
  // korvo_real_escape_string does, or the quoting would end inside it.
  const charset_desc *cs = korvo_connection.conn_charset;
  const bool multi_byte = cs != nullptr && cs->charset_ops->ismbchar != nullptr;
  std::string text = "'";
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (multi_byte) {
      const unsigned length =
          cs->charset_ops->ismbchar(cs, name.data() + i, name.data() + name.size());
      if (length > 0) {
        text.append(name.substr(i, length));
        i += length - 1;
        continue;
      }
    }
    const char c = name[i];
    if (c == '\\') {
      text += "\\\\\\\\";
      continue;
    }
    if (c == '%' || c == '_' || c == '\'') text += '\\';
    text += c;
  }
  text += '\'';
  return text;
}

std::string literal_quoted(std::string_view text) {
  std::string buffer(2 * text.size() + 1, '\0');
  const unsigned long length =
      korvo_real_escape_string(&korvo_connection, buffer.data(), text.data(), text.size());
  buffer.resize(length);
  return "'" + buffer + "'";
}
