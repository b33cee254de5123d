// Dump comments, versioned statements, progress messages and the time stamp of the footer. Any text
// from the server or the user that goes into a comment is made safe first, so no name can end the
// comment and run as SQL when the dump is loaded.
#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>
#include <type_traits>

#include "client/form.h"
#include "client/settings.h"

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
void print_formatted_comment(const dump_form &form, FILE *stream, bool is_error, const char *format,
                             ...);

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

// A dump comment; written only when comments are on or is_error is set, in the form's way (the
// XML form makes it an XML comment). Cut to 2047 characters. Every text argument goes through
// comment_text, so no name or server text can end the comment; the format's own line breaks are
// kept.
template <typename... Arguments>
void print_comment(const dump_form &form, FILE *stream, bool is_error, const char *format,
                   const Arguments &...arguments) {
  output_detail::print_formatted_comment(
      form, stream, is_error, format,
      output_detail::formatted(output_detail::comment_argument(arguments))...);
}
// A --verbose progress line on standard error.
void verbose_msg(const dump_settings &settings, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Time stamp text; flags: 1 time of day, 2 two-digit date, 4 packed time, 8 UTC, 16 fixed widths.
void get_date(char *buffer, unsigned flags, std::time_t time);
