// Tokens of the SQL the server reads, from catalog files and from clients alike: quoted and
// bare identifiers, string literals with the server's escapes, introducers, hexadecimal and
// bit literals, numbers, variables, and versioned comments resolved against the server's
// version number. It does not know statements; sql_parser.h walks the tokens.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kots {

enum class token_kind { end, ident, string, number, hex, bit, symbol, user_var, sys_var };

struct sql_token {
  token_kind kind = token_kind::end;
  std::string text;     // identifier name, decoded string bytes, number text, symbol, variable name
  std::string charset;  // introducer (`_latin1'..'`), empty when none
  bool quoted = false;  // identifier was in backticks or double quotes
  std::size_t begin = 0;  // byte offsets into the statement text
  std::size_t end = 0;
};

struct lex_options {
  std::uint32_t version = 50167;
  bool ansi_quotes = false;
  bool no_backslash_escapes = false;
  std::string client_charset;  // character_set_client: its multi-byte characters are read whole
};

// Length of the two-byte character of `charset` that starts at s[i], or 0 when none starts
// there. Only the sets whose trail bytes can be a backslash or a quote need this.
std::size_t mb_length(std::string_view charset, std::string_view s, std::size_t i);

struct lex_error {
  std::string reason;
  std::size_t offset = 0;
};

// Tokenizes one statement. Returns false and fills `error` on an unterminated string,
// identifier or comment, or on a malformed literal. After a success the token list ends with
// `end`; after a failure it holds the tokens read before the fault.
[[nodiscard]] bool lex_sql(std::string_view sql, const lex_options &opts,
                           std::vector<sql_token> &out, lex_error &error);

// Decodes the body of a single-quoted literal (between the quotes) as the server reads it.
std::string unescape_string(std::string_view body, char quote, bool no_backslash_escapes,
                            std::string_view charset = {});

// True for names of character sets that may prefix a literal as `_name`.
bool is_known_charset(std::string_view name);

}  // namespace kots
