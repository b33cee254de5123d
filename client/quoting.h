// Quoting of names and values in the statements the dump writes or sends: identifiers in the
// conditional (--skip-quote-names) and forced forms with the quote character of the --compatible
// mode, the exact-name argument of SHOW ... LIKE, string literals escaped on the connection, and
// the hexadecimal form of blobs. Multi-byte characters of the connection's character set are
// copied whole everywhere, so no trail byte is taken for a quote or a backslash.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

// Room quote_name needs for a name of n bytes: two quote characters, every byte doubled, NUL.
constexpr std::size_t quoted_name_size(std::size_t n) {
  return 2 * n + 3;
}
// The server's longest identifier is 64 characters of up to 3 bytes each.
inline constexpr std::size_t name_buffer_size = quoted_name_size(64 * 3);

struct charset_desc;
struct korvo_handle;

// How names are quoted; the run's form comes from dump_settings::quoting().
struct name_quoting {
  char quote;                   // '`', or '"' under the double-quote --compatible modes
  bool quote_names;             // --quote-names: the conditional form quotes plain names too
  const charset_desc *classes;  // the character classes that tell a plain name
  // The connection's character set, whose multi-byte characters are copied whole; null for none
  // (dump_session::quoting fills it in).
  const charset_desc *connection_set = nullptr;
};

// Returns name itself (conditional form with --skip-quote-names and a plain name) or buffer
// holding the quoted name. buffer must hold quoted_name_size(strlen(name)) bytes. Multi-byte
// characters of how.connection_set are copied whole.
const char *quote_name(const char *name, char *buffer, bool force, const name_quoting &how);
// The same into a std::string, for names of any length.
std::string quoted(std::string_view name, bool force, const name_quoting &how);

// True when two names are the same letter case aside, compared as the server compares the names
// of its own databases, tables and engines (latin1), whatever the connection's character set.
bool latin1_equal(const char *a, const char *b);

// "'...'" with "%", "_" and "'" preceded by a backslash and every backslash written as four,
// the argument form of SHOW ... LIKE for an exact name. Multi-byte characters of connection_set
// (the connection's character set, or null) are copied whole.
std::string like_quoted(std::string_view name, const charset_desc *connection_set);
// "'...'" escaped with korvo_real_escape_string on the connection.
std::string literal_quoted(korvo_handle *connection, std::string_view text);

// 'text' escaped for an SQL string literal on the connection.
void unescape(FILE *stream, korvo_handle *connection, const char *text, std::size_t length);
// Upper-case hexadecimal digits of the bytes, no prefix.
void print_blob_as_hex(FILE *stream, const char *bytes, std::size_t length);
