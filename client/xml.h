// The XML form of the dump: the three printers every element goes through (print_quoted_xml,
// print_xml_tag, print_xml_row), the value element of a table row, and the check that decides
// whether bytes can be carried by XML 1.0 at all.
//
// A document must stay well formed for any byte a server sends. XML 1.0 has no way to write most
// control bytes, bytes that are not UTF-8, surrogates or U+FFFE/U+FFFF, so a value holding any of
// them is written as xsi:type="xs:hexBinary" with its bytes in hexadecimal, and a definition as
// the attribute definition_hex on an empty element; readers decode the hexadecimal digit pairs to
// get the exact bytes back.
//
// It decides nothing about what is dumped; the writers of databases, tables, rows and stored
// programs call it.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "client/settings.h"
#include "libkorvo/korvo.h"

// Name of the attribute that holds a definition XML cannot carry, in hexadecimal.
inline constexpr const char *xml_definition_hex_attribute = "definition_hex";

// Whether text is UTF-8 made only of characters of XML 1.0's Char production.
bool xml_can_carry(std::string_view text);
// Length of the XML character at the start of text, 0 when the bytes there are not one.
std::size_t xml_char_length(const char *text, std::size_t left);
// What stands in for a byte XML cannot carry where no hexadecimal form exists (names, comments).
inline constexpr const char *xml_replacement_character = "\xEF\xBF\xBD";

enum class xml_place { content, attribute };
// Writes length bytes of text with "<", ">", "&" and '"' as entities and, when replace_spaces
// is set, every space as "_". In content a carriage return becomes "&#13;" (parsers turn a bare
// one into a line feed); in an attribute tab, line feed and carriage return become character
// references too. Bytes XML cannot carry are written as U+FFFD.
void print_quoted_xml(FILE *stream, const char *text, std::size_t length, bool replace_spaces,
                      xml_place place = xml_place::content);

// An XML comment of length bytes of text: "--" runs are cut to one hyphen and bytes XML cannot
// carry become U+FFFD, so that no name or server text ends the comment or the document.
void print_xml_comment(FILE *stream, std::size_t length, const char *text);

// line_start, "<tag", then ' name="value"' for each pair (names carry their "=", e.g. "name="),
// ">" and line_end. The pairs end with a null name.
void print_xml_tag(FILE *stream, const char *line_start, const char *line_end, const char *tag,
                   ...);

// One row element at two tabs: an attribute per non-NULL column named after the column (bytes
// outside [A-Za-z0-9_.-] written as "_"), except body_column (may be null), whose value becomes
// a CDATA body split at "]]>", or the definition_hex attribute when XML cannot carry it.
void print_xml_row(FILE *stream, const char *row_name, korvo_result *result, korvo_row row,
                   const char *body_column);

// The XML name form of a server column name.
void print_xml_attribute_name(FILE *stream, std::string_view name);

// How a table value is written; the data writer decides it per column.
enum class xml_value_form { text, number, hex };
// The three start forms of a column's value elements, made once per table.
struct xml_column {
  std::string open;      // <field name="...">
  std::string open_hex;  // <field name="..." xsi:type="xs:hexBinary">
  std::string nil;       // the whole element of a NULL
};
xml_column xml_column_of(const char *name);
// One value element of a table_data row; classes are the dump's character classes, which tell a
// number's word form.
void print_xml_value(FILE *stream, const xml_column &column, xml_value_form form, const char *value,
                     std::size_t length, const charset_desc *classes);
