// Dump comments and the text around the dump: comment lines made safe for any name or server
// text, versioned statements, the --verbose progress lines, the header and footer of every dump
// file and the time stamp of the footer. A comment is the one place a name is written outside
// quotes, so every text argument is made safe before it is formatted.
#include "client/comments.h"

#include <cstdarg>
#include <cstring>

#include "client/options.h"
#include "client/output.h"
#include "client/results.h"
#include "client/run_state.h"
#include "client/xml.h"

namespace {

constexpr std::size_t comment_buffer_size = 2048;

// Identity of the build named in the header line; fixed so that dumps compare byte for byte
// (the system and machine are the build's, see options.h).
constexpr const char *dump_version = "10.13";
constexpr const char *distribution_version = "5.1.67";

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

void print_formatted_comment(const dump_settings &settings, FILE *stream, bool is_error,
                             const char *format, ...) {
  if (!is_error && !settings.comments) return;
  char buffer[comment_buffer_size];
  va_list arguments;
  va_start(arguments, format);
  std::vsnprintf(buffer, sizeof(buffer), format, arguments);
  va_end(arguments);
  if (settings.xml) {
    print_xml_comment(stream, std::strlen(buffer), buffer);
    return;
  }
  std::fputs(buffer, stream);
  check_io(stream);
}

}  // namespace output_detail
void verbose_msg(const dump_settings &settings, const char *format, ...) {
  if (!settings.verbose) return;
  va_list arguments;
  va_start(arguments, format);
  std::vfprintf(stderr, format, arguments);
  va_end(arguments);
}

void write_header(const dump_session &session, const dump_settings &settings, FILE *stream,
                  const char *database) {
  if (settings.xml) {
    std::fputs("<?xml version=\"1.0\"?>\n", stream);
    std::fputs("<korvodump xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">\n", stream);
    check_io(stream);
    return;
  }
  if (settings.compact) return;
  print_comment(settings, stream, false, "-- Korvo dump %s  Distrib %s, for %s (%s)\n--\n",
                dump_version, distribution_version, build_system_name(), build_machine_name());
  print_comment(settings, stream, false, "-- Host: %s    Database: %s\n",
                settings.host != nullptr ? settings.host : "localhost",
                database != nullptr ? database : "");
  print_comment(settings, stream, false,
                "-- ------------------------------------------------------\n");
  print_comment(settings, stream, false, "-- Server version\t%s\n",
                korvo_get_server_info(session.connection));
  if (settings.set_charset && server_switches_charsets(session, settings))
    std::fprintf(stream,
                 "\n/*!40101 SET @OLD_CHARACTER_SET_CLIENT=@@CHARACTER_SET_CLIENT */;\n"
                 "/*!40101 SET @OLD_CHARACTER_SET_RESULTS=@@CHARACTER_SET_RESULTS */;\n"
                 "/*!40101 SET @OLD_COLLATION_CONNECTION=@@COLLATION_CONNECTION */;\n"
                 "/*!40101 SET NAMES %s */;\n",
                 settings.default_character_set);
  if (settings.tz_utc) {
    std::fputs("/*!40103 SET @OLD_TIME_ZONE=@@TIME_ZONE */;\n", stream);
    std::fputs("/*!40103 SET TIME_ZONE='+00:00' */;\n", stream);
  }
  if (settings.tab == nullptr)
    std::fputs(
        "/*!40014 SET @OLD_UNIQUE_CHECKS=@@UNIQUE_CHECKS, UNIQUE_CHECKS=0 */;\n"
        "/*!40014 SET @OLD_FOREIGN_KEY_CHECKS=@@FOREIGN_KEY_CHECKS, FOREIGN_KEY_CHECKS=0 */;\n",
        stream);
  const char *first = settings.tab != nullptr ? "" : "NO_AUTO_VALUE_ON_ZERO";
  const char *third = settings.compatible_mode_text.c_str();
  const char *comma = (*first != '\0' && *third != '\0') ? "," : "";
  std::fprintf(stream,
               "/*!40101 SET @OLD_SQL_MODE=@@SQL_MODE, SQL_MODE='%s%s%s' */;\n"
               "/*!40111 SET @OLD_SQL_NOTES=@@SQL_NOTES, SQL_NOTES=0 */;\n",
               first, comma, third);
  check_io(stream);
}

void write_footer(const dump_session &session, const dump_settings &settings, FILE *stream) {
  if (settings.xml) {
    std::fputs("</korvodump>\n", stream);
    check_io(stream);
    return;
  }
  if (settings.compact) return;
  if (settings.tz_utc) std::fputs("/*!40103 SET TIME_ZONE=@OLD_TIME_ZONE */;\n", stream);
  std::fputs("\n/*!40101 SET SQL_MODE=@OLD_SQL_MODE */;\n", stream);
  if (settings.tab == nullptr)
    std::fputs(
        "/*!40014 SET FOREIGN_KEY_CHECKS=@OLD_FOREIGN_KEY_CHECKS */;\n"
        "/*!40014 SET UNIQUE_CHECKS=@OLD_UNIQUE_CHECKS */;\n",
        stream);
  if (settings.set_charset && server_switches_charsets(session, settings))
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
  if (settings.dump_date) {
    char date[64];
    get_date(date, 1, 0);
    print_comment(settings, stream, false, "-- Dump completed on %s\n", date);
  } else {
    print_comment(settings, stream, false, "-- Dump completed\n");
  }
  check_io(stream);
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
