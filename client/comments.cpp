// Dump comments and the text around the dump: comment lines made safe for any name or server
// text, versioned statements, the --verbose progress lines and the time stamp of the footer. A
// comment is the one place a name is written outside quotes, so every text argument is made safe
// before it is formatted.
#include "client/comments.h"

#include <cstdarg>
#include <cstring>

namespace {

constexpr std::size_t comment_buffer_size = 2048;

}  // namespace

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

void print_formatted_comment(const dump_form &form, FILE *stream, bool is_error, const char *format,
                             ...) {
  if (!is_error && !form.settings().comments) return;
  char buffer[comment_buffer_size];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  form.comment(stream, std::string_view(buffer, std::strlen(buffer)));
}

}  // namespace output_detail
void verbose_msg(const dump_settings &settings, const char *format, ...) {
  if (!settings.verbose) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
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
