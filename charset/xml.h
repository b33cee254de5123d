// The small XML event parser of the character-set definition files: it reports each element and
// attribute as a path ("charsets/charset/name") to enter, value and leave handlers, and stops at
// the first syntax error with a message, a line and a column. It knows no namespaces, entities
// or encodings; the definition files need none. The input is a byte range, not NUL-terminated.
#pragma once

#include <cstddef>
#include <cstdint>

struct xml_parser;
// 0 continues; non-zero from enter, leave or an attribute value stops the parse.
using xml_handler = int (*)(xml_parser *parser, const char *text, std::size_t length);

inline constexpr std::uint32_t xml_flag_node_name_only = 0x1;  // handlers get the name alone
inline constexpr std::uint32_t xml_flag_keep_space = 0x2;      // values are not trimmed
inline constexpr int xml_node_element = 0;
inline constexpr int xml_node_attribute = 1;
inline constexpr std::size_t xml_path_size = 128;

struct xml_parser {
  std::uint32_t flags;
  int node_kind;
  char error_text[128];
  char path[xml_path_size];
  char *path_end;
  const char *doc_start;
  const char *position;
  const char *doc_end;
  void *user_data;
  xml_handler on_enter;
  xml_handler on_value;
  xml_handler on_leave;
};

void ko_xml_parser_create(xml_parser *parser);
void ko_xml_set_enter_handler(xml_parser *parser, xml_handler handler);
void ko_xml_set_value_handler(xml_parser *parser, xml_handler handler);
void ko_xml_set_leave_handler(xml_parser *parser, xml_handler handler);
void ko_xml_set_user_data(xml_parser *parser, void *user_data);
// 0 on success, 1 on an error (message in error_text).
[[nodiscard]] int ko_xml_parse(xml_parser *parser, const char *text, std::size_t length);
void ko_xml_parser_free(xml_parser *parser);
[[nodiscard]] const char *ko_xml_error_string(const xml_parser *parser);
[[nodiscard]] std::size_t ko_xml_error_pos(const xml_parser *parser);
[[nodiscard]] std::size_t ko_xml_error_lineno(const xml_parser *parser);

// Where a definition file stopped parsing, for the message that names the file and line; and
// the first collation the registry leaves out because its id has no slot, so that the message
// can name that reason rather than a lookup's "not specified".
struct xml_parse_failure {
  char text[128];
  std::size_t line;               // the first line is 1
  std::uint32_t out_of_range_id;  // 0: every collation's id has a slot
  char out_of_range_name[32];
  std::size_t out_of_range_line;
};
