// Token cursor helpers.
#include "testserver/sql_parser.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace kots {

// The sizes are compared first, so the walk over `b` cannot run past its end. Bytes go through
// unsigned char because tolower is undefined for negative values, which a plain char may hold for
// bytes above 0x7F.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string to_upper(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::toupper(c); });
  return out;
}

std::string to_lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool token_cursor::is_keyword(std::string_view kw, std::size_t ahead) const {
  const sql_token &t = peek(ahead);
  return t.kind == token_kind::ident && !t.quoted && iequals(t.text, kw);
}

bool token_cursor::accept_keywords(std::initializer_list<std::string_view> kws) {
  std::size_t i = 0;
  // The words are tested at growing look-ahead from the current token, and next() runs only after
  // the last one matched. "IF NOT NULL" tested against IF NOT EXISTS fails at the third word with
  // the cursor still on IF.
  for (std::string_view kw : kws) {
    if (!is_keyword(kw, i++)) return false;
  }
  for (std::size_t k = 0; k < kws.size(); ++k) next();
  return true;
}

std::optional<std::string> token_cursor::name() {
  if (peek().kind != token_kind::ident) return std::nullopt;
  return next().text;
}

std::optional<std::string> token_cursor::word_or_string() {
  token_kind k = peek().kind;
  if (k != token_kind::ident && k != token_kind::string) return std::nullopt;
  return next().text;
}

std::optional<std::string> token_cursor::string_literal() {
  if (peek().kind != token_kind::string) return std::nullopt;
  return next().text;
}

std::optional<std::uint64_t> token_cursor::integer() {
  const sql_token &t = peek();
  if (t.kind != token_kind::number) return std::nullopt;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(t.text.data(), t.text.data() + t.text.size(), v);
  // The digits must use up the token's whole text. "1.5" stops at the dot and a value above 64
  // bits reports an error; both give nullopt and leave the cursor where it was.
  if (ec != std::errc() || p != t.text.data() + t.text.size()) return std::nullopt;
  next();
  return v;
}

// `to_token` is exclusive, so the text ends where token `to_token - 1` ends. With both indexes
// equal that end lies before the begin, and the result is clamped to an empty view.
std::string_view token_cursor::text_between(std::size_t from_token, std::size_t to_token) const {
  std::size_t b = t_[std::min(from_token, t_.size() - 1)].begin;
  std::size_t e = to_token == 0 ? b : t_[std::min(to_token - 1, t_.size() - 1)].end;
  if (e < b) e = b;
  return sql_.substr(b, e - b);
}

namespace {

// The text between two tokens without the markers of versioned comments that were executed:
// an opening "/*!NNNNN " whose comment does not close in this gap, and a lone closing "*/".
// Plain comments, comments skipped for their version and line comments stay as written. A gap
// that held markers and nothing else but spaces becomes one space.
std::string strip_markers(std::string_view gap) {
  std::string out;
  bool stripped = false;
  std::size_t i = 0;
  while (i < gap.size()) {
    if (gap.substr(i, 2) == "/*") {
      std::size_t close = gap.find("*/", i + 2);
      // An opening marker with no close in this gap means that its body became tokens, so only the
      // marker, its digits and one following space are dropped. A comment that closes inside the
      // gap held no tokens and is copied whole.
      if (gap.substr(i, 3) == "/*!" && close == std::string_view::npos) {
        i += 3;
        while (i < gap.size() && std::isdigit(static_cast<unsigned char>(gap[i]))) ++i;
        if (i < gap.size() && std::isspace(static_cast<unsigned char>(gap[i]))) ++i;
        stripped = true;
        continue;
      }
      std::size_t end = close == std::string_view::npos ? gap.size() : close + 2;
      out.append(gap.substr(i, end - i));
      i = end;
    } else if (gap.substr(i, 2) == "*/") {
      i += 2;
      stripped = true;
    } else if (gap[i] == '#' || gap.substr(i, 2) == "--") {
      std::size_t eol = gap.find('\n', i);
      std::size_t end = eol == std::string_view::npos ? gap.size() : eol;
      out.append(gap.substr(i, end - i));
      i = end;
    } else {
      out.push_back(gap[i++]);
    }
  }
  if (stripped && out.find_first_not_of(" \t\r\n") == std::string::npos) return " ";
  return out;
}

}  // namespace

std::string token_cursor::source_text(std::size_t from, std::size_t to) const {
  std::string out;
  // The end token is kept out of the range. Each gap is cleaned together with the token after it,
  // so nothing before `from` or after the last token gets in.
  to = std::min(to, end_index());
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += strip_markers(sql_.substr(t_[i - 1].end, t_[i].begin - t_[i - 1].end));
    out.append(sql_.substr(t_[i].begin, t_[i].end - t_[i].begin));
  }
  return out;
}

}  // namespace kots
