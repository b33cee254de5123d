// SQL tokenizer. Versioned comments are decided here, so that every later stage sees only the
// text this server version would execute.
#include "testserver/sql_lexer.h"

#include <algorithm>
#include <array>
#include <cctype>

namespace kots {

namespace {

// Scans SQL text left to right in one pass and produces tokens that carry a kind, a decoded value
// and their begin and end offsets in the source. The driving loop alternates between skipping
// blanks and comments and reading one token, chosen by the character at the current position.
// Readers share that position, and some hand over to another when a longer look shows a different
// kind of token, as when a number turns out to be a name. Failures record a reason and an offset
// and stop the scan, leaving the tokens read so far in the output. Literal values are stored
// already unescaped or as raw bytes, so callers needing the original spelling must use the
// offsets.
constexpr std::array<std::string_view, 26> charsets = {
    "cp932",  "koi8r",  "big5",   "latin2", "ascii",  "ujis",     "sjis",   "hebrew", "tis620",
    "euckr",  "greek",  "cp1250", "gbk",    "latin5", "armscii8", "utf8",   "ucs2",   "cp866",
    "latin7", "cp1251", "cp1256", "cp1257", "binary", "geostd8",  "latin1", "utf8mb4"};

// Bytes from 0x80 up count as name characters, so multibyte names pass through unquoted without
// being decoded. The parameter is unsigned because std::isalnum is undefined for negative values.
bool ident_char(unsigned char c) {
  return std::isalnum(c) || c == '_' || c == '$' || c >= 0x80;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An odd digit count gets a leading zero, so ABC is read as 0ABC and gives the bytes 0A BC. The
// padded string must outlive the loop because digits then points into it.
bool decode_hex(std::string_view digits, std::string &out) {
  std::string padded;
  if (digits.size() % 2) {
    padded = "0";
    padded += digits;
    digits = padded;
  }
  out.clear();
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    int hi = hex_value(digits[i]), lo = hex_value(digits[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return true;
}

// Bits are aligned to the right, as if zeros were added in front to fill the first byte. For 101
// the lead is 5, the third digit brings n to 8, and one byte of value 5 comes out; nine digits
// have a lead of 7, so the first digit makes a byte of its own. Empty input gives an empty value.
bool decode_bits(std::string_view digits, std::string &out) {
  out.clear();
  std::size_t lead = (8 - digits.size() % 8) % 8;
  unsigned acc = 0;
  std::size_t n = lead;
  for (char c : digits) {
    if (c != '0' && c != '1') return false;
    acc = acc * 2 + static_cast<unsigned>(c - '0');
    if (++n % 8 == 0) {
      out.push_back(static_cast<char>(acc));
      acc = 0;
    }
  }
  return true;
}

// One object serves one scan, since the position and flags are not reset by run. It keeps
// references to the options, output and error and a view of the text, so these must all outlive
// it.
class lexer {
 public:
  lexer(std::string_view sql, const lex_options &opts, std::vector<sql_token> &out, lex_error &err)
      : s_(sql), opts_(opts), out_(out), err_(err) {}

  bool run() {
    out_.clear();
    while (skip_space_and_comments()) {
      if (failed_) return false;
      if (!next_token()) return false;
    }
    // The skipper returns false both at the end of the text and on an unterminated comment, and
    // this flag tells the two apart.
    if (failed_) return false;
    sql_token end;
    // The closing token is empty and sits at the text's length, so a parser can look at a token
    // and its offset even after the last real one.
    end.begin = end.end = s_.size();
    out_.push_back(end);
    return true;
  }

 private:
  bool fail(std::string reason, std::size_t at) {
    err_.reason = std::move(reason);
    err_.offset = at;
    failed_ = true;
    return false;
  }

  // Returns false at the end of the text.
  bool skip_space_and_comments() {
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (c == '#') {
        // The cases are tried in an order that matters only at shared first characters: two dashes
        // start a comment only before whitespace or the end of the text, so 5--3 stays two minus
        // symbols around numbers.
        skip_line();
      } else if (c == '-' && s_.substr(pos_, 2) == "--" &&
                 (pos_ + 2 == s_.size() ||
                  std::isspace(static_cast<unsigned char>(s_[pos_ + 2])))) {
        skip_line();
      } else if (c == '*' && in_versioned_ && s_.substr(pos_, 2) == "*/") {
        // Closing a versioned comment just drops its end mark, as its content was already read as
        // ordinary text. Outside one, the same two characters are left to become symbols.
        in_versioned_ = false;
        pos_ += 2;
      } else if (c == '/' && s_.substr(pos_, 2) == "/*") {
        if (!comment()) return false;
      } else {
        return true;
      }
    }
    return false;
  }

  void skip_line() {
    std::size_t nl = s_.find('\n', pos_);
    pos_ = nl == std::string_view::npos ? s_.size() : nl + 1;
  }

  // Either enters a versioned comment, by stepping over its opening and leaving the body to be
  // tokenized, or jumps past the whole comment. The state is a flag and not a depth, so a further
  // versioned opening inside an active one is skipped as a plain comment up to the next end mark.
  bool comment() {
    std::size_t start = pos_;
    if (s_.substr(pos_, 3) == "/*!" && !in_versioned_) {
      std::size_t p = pos_ + 3;
      std::size_t digits = 0;
      std::uint32_t wanted = 0;
      while (p < s_.size() && digits < 5 && std::isdigit(static_cast<unsigned char>(s_[p]))) {
        wanted = wanted * 10 + static_cast<std::uint32_t>(s_[p] - '0');
        ++p;
        ++digits;
      }
      if (digits == 0 || opts_.version >= wanted) {
        in_versioned_ = true;
        pos_ = p;
        return true;
      }
    }
    std::size_t close = s_.find("*/", pos_ + 2);
    if (close == std::string_view::npos) return fail("unterminated comment", start);
    pos_ = close + 2;
    return true;
  }

  // The token's end is taken from the current position, so callers must move past the token before
  // calling this; the begin is passed in because a prefix may lie before the part being read.
  void push(token_kind kind, std::string text, std::size_t begin) {
    sql_token t;
    t.kind = kind;
    t.text = std::move(text);
    t.begin = begin;
    t.end = pos_;
    out_.push_back(std::move(t));
  }

  // The order of the tests matters: the x, b and n prefixes must be tried before names, and digits
  // before names too, because both would also pass as name characters. Without a quote right after
  // it, such a letter simply starts a name.
  bool next_token() {
    std::size_t start = pos_;
    char c = s_[pos_];
    unsigned char uc = static_cast<unsigned char>(c);
    if (c == '\'' || (c == '"' && !opts_.ansi_quotes)) return string_literal(start, "");
    if (c == '`' || (c == '"' && opts_.ansi_quotes)) return quoted_ident(start, c);
    if ((c == 'x' || c == 'X') && s_.substr(pos_ + 1, 1) == "'") return quoted_hex(start, "");
    if ((c == 'b' || c == 'B') && s_.substr(pos_ + 1, 1) == "'") return quoted_bits(start, "");
    if ((c == 'n' || c == 'N') && s_.substr(pos_ + 1, 1) == "'") {
      ++pos_;
      return string_literal(start, "utf8");
    }
    if (std::isdigit(uc) ||
        (c == '.' && pos_ + 1 < s_.size() &&
         std::isdigit(static_cast<unsigned char>(s_[pos_ + 1])) && !after_name())) {
      return number(start);
    }
    if (c == '@') return variable(start);
    if (ident_char(uc)) return bare_word(start);
    return symbol(start);
  }

  // A '.' right after a name is a qualifier, never the start of a number.
  bool after_name() const {
    return !out_.empty() && out_.back().kind == token_kind::ident && out_.back().end == pos_;
  }

  // Finds the closing quote first and decodes the body afterwards. The walk must recognise the
  // same multibyte characters, escapes and doubled quotes as unescape_string, or the two would
  // disagree on where the string ends.
  bool string_literal(std::size_t start, std::string charset) {
    char quote = s_[pos_];
    std::size_t body = ++pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_];
      if (std::size_t n = mb_length(opts_.client_charset, s_, pos_)) {
        pos_ += n;
      } else if (c == '\\' && !opts_.no_backslash_escapes) {
        // Skips the escaped character unseen, so an escaped quote does not close the string. A
        // backslash at the very end moves the position past the text, which the check after the
        // loop reports as unterminated.
        pos_ += 2;
      } else if (c == quote) {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == quote) {
          pos_ += 2;
        } else {
          break;
        }
      } else {
        ++pos_;
      }
    }
    if (pos_ >= s_.size()) return fail("unterminated string", start);
    std::string value = unescape_string(s_.substr(body, pos_ - body), quote,
                                        opts_.no_backslash_escapes, opts_.client_charset);
    ++pos_;
    // Adjacent literals are one string: 'a' 'b' is 'ab'.
    if (!out_.empty() && out_.back().kind == token_kind::string && charset.empty()) {
      out_.back().text += value;
      out_.back().end = pos_;
      return true;
    }
    push(token_kind::string, std::move(value), start);
    out_.back().charset = std::move(charset);
    return true;
  }

  bool quoted_ident(std::size_t start, char quote) {
    std::string name;
    ++pos_;
    for (;;) {
      if (pos_ >= s_.size()) return fail("unterminated quoted identifier", start);
      // Multibyte characters go first because a backtick (0x60) lies within the second-byte ranges
      // mb_length accepts, and taken alone it would end the name early.
      if (std::size_t n = mb_length(opts_.client_charset, s_, pos_)) {
        name.append(s_.substr(pos_, n));
        pos_ += n;
        continue;
      }
      char c = s_[pos_++];
      if (c == quote) {
        if (pos_ < s_.size() && s_[pos_] == quote) {
          name.push_back(quote);
          ++pos_;
          continue;
        }
        break;
      }
      name.push_back(c);
    }
    push(token_kind::ident, std::move(name), start);
    out_.back().quoted = true;
    return true;
  }

  bool quoted_hex(std::size_t start, std::string charset) {
    std::size_t close = s_.find('\'', pos_ + 2);
    if (close == std::string_view::npos) return fail("unterminated hexadecimal literal", start);
    std::string_view digits = s_.substr(pos_ + 2, close - pos_ - 2);
    std::string value;
    // The quoted form refuses an odd digit count, unlike 0xABC, where decode_hex pads it.
    if (digits.size() % 2 || !decode_hex(digits, value))
      return fail("malformed hexadecimal literal", start);
    pos_ = close + 1;
    push(token_kind::hex, std::move(value), start);
    out_.back().charset = std::move(charset);
    return true;
  }

  bool quoted_bits(std::size_t start, std::string charset) {
    std::size_t close = s_.find('\'', pos_ + 2);
    if (close == std::string_view::npos) return fail("unterminated bit literal", start);
    std::string value;
    if (!decode_bits(s_.substr(pos_ + 2, close - pos_ - 2), value))
      return fail("malformed bit literal", start);
    pos_ = close + 1;
    push(token_kind::bit, std::move(value), start);
    out_.back().charset = std::move(charset);
    return true;
  }

  bool number(std::size_t start) {
    if (s_.substr(pos_, 2) == "0x" || s_.substr(pos_, 2) == "0X") {
      std::size_t p = pos_ + 2;
      while (p < s_.size() && hex_value(s_[p]) >= 0) ++p;
      // A name character straight after the digits means this is no literal: 0x1G falls through
      // and ends up as a name, as does 0x alone.
      if (p > pos_ + 2 && (p == s_.size() || !ident_char(static_cast<unsigned char>(s_[p])))) {
        std::string value;
        decode_hex(s_.substr(pos_ + 2, p - pos_ - 2), value);
        pos_ = p;
        push(token_kind::hex, std::move(value), start);
        return true;
      }
    }
    if (s_.substr(pos_, 2) == "0b") {
      std::size_t p = pos_ + 2;
      while (p < s_.size() && (s_[p] == '0' || s_[p] == '1')) ++p;
      if (p > pos_ + 2 && (p == s_.size() || !ident_char(static_cast<unsigned char>(s_[p])))) {
        std::string value;
        decode_bits(s_.substr(pos_ + 2, p - pos_ - 2), value);
        pos_ = p;
        push(token_kind::bit, std::move(value), start);
        return true;
      }
    }
    std::size_t p = pos_;
    while (p < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p]))) ++p;
    // Digits followed by letters form a name (a table may be called 1abc).
    if (p < s_.size() && ident_char(static_cast<unsigned char>(s_[p])) && s_[p] != 'e' &&
        s_[p] != 'E') {
      return bare_word(start);
    }
    if (p < s_.size() && s_[p] == '.') {
      ++p;
      while (p < s_.size() && std::isdigit(static_cast<unsigned char>(s_[p]))) ++p;
    }
    if (p < s_.size() && (s_[p] == 'e' || s_[p] == 'E')) {
      // An exponent needs at least one digit after its optional sign: 1e5 is a number, while 1e or
      // 1ex is read as a name.
      std::size_t q = p + 1;
      if (q < s_.size() && (s_[q] == '+' || s_[q] == '-')) ++q;
      if (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q]))) {
        while (q < s_.size() && std::isdigit(static_cast<unsigned char>(s_[q]))) ++q;
        p = q;
      } else if (p == pos_ || std::isdigit(static_cast<unsigned char>(s_[p - 1]))) {
        return bare_word(start);
      }
    }
    std::string text(s_.substr(pos_, p - pos_));
    pos_ = p;
    push(token_kind::number, std::move(text), start);
    return true;
  }

  // Dots belong to the unquoted name, so @@global.x is one token with the text global.x. A quoted
  // user variable runs to the next matching quote, with no escapes or doubled quotes, and system
  // variables take no quotes here.
  bool variable(std::size_t start) {
    bool system = s_.substr(pos_, 2) == "@@";
    pos_ += system ? 2 : 1;
    std::string name;
    if (pos_ < s_.size() && (s_[pos_] == '`' || s_[pos_] == '\'' || s_[pos_] == '"') && !system) {
      char q = s_[pos_];
      std::size_t close = s_.find(q, pos_ + 1);
      if (close == std::string_view::npos) return fail("unterminated variable name", start);
      name = std::string(s_.substr(pos_ + 1, close - pos_ - 1));
      pos_ = close + 1;
    } else {
      while (pos_ < s_.size() &&
             (ident_char(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '.')) {
        name.push_back(s_[pos_++]);
      }
    }
    if (name.empty()) return fail("empty variable name", start);
    push(system ? token_kind::sys_var : token_kind::user_var, std::move(name), start);
    return true;
  }

  bool bare_word(std::size_t start) {
    std::size_t p = pos_;
    while (p < s_.size() && ident_char(static_cast<unsigned char>(s_[p]))) ++p;
    std::string word(s_.substr(pos_, p - pos_));
    pos_ = p;
    // A known charset name behind an underscore may introduce a literal, with spaces allowed
    // between: _utf8 'abc' becomes one string token with charset utf8 that begins at the
    // underscore. If no literal follows, the position has not moved beyond the word and it is
    // pushed as an ordinary name.
    if (word.size() > 1 && word[0] == '_') {
      std::string lower = word.substr(1);
      std::transform(lower.begin(), lower.end(), lower.begin(),
                     [](unsigned char ch) { return std::tolower(ch); });
      if (is_known_charset(lower)) {
        std::size_t q = pos_;
        while (q < s_.size() && std::isspace(static_cast<unsigned char>(s_[q]))) ++q;
        if (q < s_.size()) {
          char c = s_[q];
          std::string_view rest = s_.substr(q);
          if (c == '\'' || (c == '"' && !opts_.ansi_quotes)) {
            pos_ = q;
            return string_literal(start, lower);
          }
          if ((c == 'x' || c == 'X') && rest.substr(1, 1) == "'") {
            pos_ = q;
            return quoted_hex(start, lower);
          }
          if ((c == 'b' || c == 'B') && rest.substr(1, 1) == "'") {
            pos_ = q;
            return quoted_bits(start, lower);
          }
          if (rest.substr(0, 2) == "0x" || rest.substr(0, 2) == "0X") {
            pos_ = q;
            if (!number(q)) return false;
            out_.back().charset = lower;
            // The number reader saw only the digits, so the begin is moved back to cover the
            // introducer.
            out_.back().begin = start;
            return true;
          }
        }
      }
    }
    push(token_kind::ident, std::move(word), start);
    return true;
  }

  bool symbol(std::size_t start) {
    // The first match wins, so <=> must come before <=, or it would be split in two.
    static constexpr std::array<std::string_view, 8> long_symbols = {"<=>", "<=", ">=", "<>",
                                                                     "!=",  ":=", "||", "&&"};
    for (std::string_view op : long_symbols) {
      if (s_.substr(pos_, op.size()) == op) {
        pos_ += op.size();
        push(token_kind::symbol, std::string(op), start);
        return true;
      }
    }
    char c = s_[pos_];
    if (std::string_view("(),;=<>+-*/.%!~&|^:?{}").find(c) == std::string_view::npos) {
      return fail(std::string("unexpected character '") + c + "'", start);
    }
    ++pos_;
    push(token_kind::symbol, std::string(1, c), start);
    return true;
  }

  std::string_view s_;
  const lex_options &opts_;
  std::vector<sql_token> &out_;
  lex_error &err_;
  std::size_t pos_ = 0;
  bool in_versioned_ = false;
  bool failed_ = false;
};

}  // namespace

// The comparison is exact and the table is lower case, so callers must lower the name first, as
// bare_word does.
bool is_known_charset(std::string_view name) {
  return std::find(charsets.begin(), charsets.end(), name) != charsets.end();
}

// Returns 2 when a two-byte character starts at i, else 0, also when only one byte is left. The
// listed charsets allow second bytes equal to a backslash: in gbk, BF 5C is one character, and
// reading 5C alone would start a false escape. The others return 0 and are walked byte by byte.
std::size_t mb_length(std::string_view charset, std::string_view s, std::size_t i) {
  if (i + 1 >= s.size()) return 0;
  auto in = [](unsigned v, unsigned lo, unsigned hi) { return v >= lo && v <= hi; };
  const unsigned a = static_cast<unsigned char>(s[i]), b = static_cast<unsigned char>(s[i + 1]);
  if (charset == "big5")
    return in(a, 0xA1, 0xF9) && (in(b, 0x40, 0x7E) || in(b, 0xA1, 0xFE)) ? 2 : 0;
  if (charset == "sjis" || charset == "cp932")
    return (in(a, 0x81, 0x9F) || in(a, 0xE0, 0xFC)) && (in(b, 0x40, 0x7E) || in(b, 0x80, 0xFC)) ? 2
                                                                                                : 0;
  if (charset == "gbk")
    return in(a, 0x81, 0xFE) && (in(b, 0x40, 0x7E) || in(b, 0x80, 0xFE)) ? 2 : 0;
  return 0;
}

// Expects the text between the quotes, with doubled quotes and escapes still in place. A lone
// backslash at the end of the body is kept as it is.
std::string unescape_string(std::string_view body, char quote, bool no_backslash_escapes,
                            std::string_view charset) {
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    if (std::size_t n = mb_length(charset, body, i)) {
      out.append(body.substr(i, n));
      // The loop's own increment covers the last byte of the character, hence one less.
      i += n - 1;
    } else if (c == quote && i + 1 < body.size() && body[i + 1] == quote) {
      out.push_back(quote);
      ++i;
    } else if (c == '\\' && !no_backslash_escapes && i + 1 < body.size()) {
      char e = body[++i];
      switch (e) {
        case '0':
          out.push_back('\0');
          break;
        case 'b':
          out.push_back('\b');
          break;
        case 'n':
          out.push_back('\n');
          break;
        case 'r':
          out.push_back('\r');
          break;
        case 't':
          out.push_back('\t');
          break;
        case 'Z':
          out.push_back('\x1A');
          break;
        // LIKE wildcards keep their backslash so that a pattern can still tell them apart.
        case '%':
          out += "\\%";
          break;
        case '_':
          out += "\\_";
          break;
        default:
          // Other characters just lose their backslash, which covers escaped quotes and the
          // backslash itself.
          out.push_back(e);
          break;
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

bool lex_sql(std::string_view sql, const lex_options &opts, std::vector<sql_token> &out,
             lex_error &error) {
  return lexer(sql, opts, out, error).run();
}

}  // namespace kots
