// A cursor over the tokens of one statement, with the small look-ahead helpers every
// statement handler uses (keywords, symbols, names, literals). Keywords compare without
// regard to case and only against bare words, so a quoted `select` stays a name.
#pragma once

#include <array>
#include <cassert>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testserver/sql_lexer.h"

namespace kots {

class token_cursor {
 public:
  // `tokens` is what the lexer made: it ends with the end token, on which peek() rests.
  token_cursor(std::string_view sql, std::vector<sql_token> tokens)
      : sql_(sql), t_(std::move(tokens)) {
    assert(!t_.empty() && t_.back().kind == token_kind::end);
  }

  const sql_token &peek(std::size_t ahead = 0) const {
    std::size_t i = pos_ + ahead;
    return i < t_.size() ? t_[i] : t_.back();
  }
  const sql_token &next() {
    const sql_token &t = peek();
    if (pos_ + 1 < t_.size()) ++pos_;
    return t;
  }
  bool at_end() const { return peek().kind == token_kind::end || is_symbol(";"); }
  std::size_t position() const { return pos_; }
  void seek(std::size_t p) { pos_ = p; }

  bool is_keyword(std::string_view kw, std::size_t ahead = 0) const;
  bool is_symbol(std::string_view s, std::size_t ahead = 0) const {
    const sql_token &t = peek(ahead);
    return t.kind == token_kind::symbol && t.text == s;
  }
  bool accept_keyword(std::string_view kw) {
    if (!is_keyword(kw)) return false;
    next();
    return true;
  }
  // Accepts a run of keywords, all or nothing ("IF NOT EXISTS").
  bool accept_keywords(std::initializer_list<std::string_view> kws);
  bool accept_symbol(std::string_view s) {
    if (!is_symbol(s)) return false;
    next();
    return true;
  }
  // A name: bare word or quoted identifier.
  std::optional<std::string> name();
  // A string, or a bare word where the grammar allows either (charset names, engines).
  std::optional<std::string> word_or_string();
  std::optional<std::string> string_literal();
  std::optional<std::uint64_t> integer();
  // Text of the statement from the current token to the end.
  std::string_view rest_text() const { return sql_.substr(std::min(peek().begin, sql_.size())); }
  std::string_view text_between(std::size_t from_token, std::size_t to_token) const;
  std::string_view sql() const { return sql_; }
  // Index of the closing end token; tokens before it are the statement.
  std::size_t end_index() const { return t_.size() - 1; }
  // Source text of tokens [from, to), keeping the spacing and plain comments between them but
  // dropping the markers of versioned comments, so that executed comment bodies read as text.
  std::string source_text(std::size_t from, std::size_t to) const;
  // The source text near the current token, for syntax error messages.
  std::string_view near() const { return rest_text(); }

 private:
  std::string_view sql_;
  std::vector<sql_token> t_;
  std::size_t pos_ = 0;
};

// The opening words of an entry in a dispatch table: one keyword, or two where the second is
// not "".
using keyword_pair = std::array<std::string_view, 2>;

// Accepts the pair, all or nothing.
inline bool accept_pair(token_cursor &c, const keyword_pair &words) {
  return words[1].empty() ? c.accept_keyword(words[0]) : c.accept_keywords({words[0], words[1]});
}

bool iequals(std::string_view a, std::string_view b);
std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);

}  // namespace kots
