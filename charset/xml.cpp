// Character-set definition files: the small XML event parser (lexer, paths of open elements and
// attributes, error texts) and the loader that turns the elements of a definition file into a
// scratch descriptor handed to the registry's add_collation, one collation at a time.
// Every scan is bounded by the end of the input, which is not NUL-terminated; every buffer of
// the scratch record is bounded and each collation starts from a clean one.
#include "charset/xml.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "charset/registry.h"

namespace {

// ---- Lexer

constexpr int token_comment = 0x43;
constexpr int token_cdata = 0x44;
constexpr int token_end = 0x45;
constexpr int token_ident = 0x49;
constexpr int token_string = 0x53;
constexpr int token_text = 0x54;
constexpr int token_unknown = 0x55;

// A view into the document, not a copy. A string token excludes its quotes, while comment and
// CDATA tokens include their delimiters. Single-character tokens use the character itself as
// `kind`, so the token constants must stay distinct from those characters.
struct xml_token {
  int kind;
  const char *start;
  const char *end;
  std::size_t length() const { return static_cast<std::size_t>(end - start); }
};

bool is_space(char c) {
  return c == 0x09 || c == 0x0A || c == 0x0D || c == 0x20;
}

// The byte is made unsigned first, since `char` may be signed and the test for 0x80 and above
// would then fail. Those bytes are accepted unchecked, so names in UTF-8 pass as identifiers.
bool is_ident_start(char c) {
  const auto b = static_cast<unsigned char>(c);
  return b == ':' || (b >= 'A' && b <= 'Z') || b == '_' || (b >= 'a' && b <= 'z') || b >= 0x80;
}

// Digits, '-' and '.' may continue a name but not begin one, so a value such as 5 has to be
// quoted.
bool is_ident_char(char c) {
  return is_ident_start(c) || c == '-' || c == '.' || (c >= '0' && c <= '9');
}

const char *token_name(int kind) {
  switch (kind) {
    case '?':
      return "'?'";
    case '=':
      return "'='";
    case '/':
      return "'/'";
    case '<':
      return "'<'";
    case '>':
      return "'>'";
    case '!':
      return "'!'";
    case token_comment:
      return "COMMENT";
    case token_cdata:
      return "CDATA";
    case token_end:
      return "END-OF-INPUT";
    case token_ident:
      return "IDENT";
    case token_string:
      return "STRING";
    case token_text:
      return "TEXT";
    default:
      return "unknown token";
  }
}

// The length is compared first, so `memcmp` never reads past `end`.
bool starts_with(const char *p, const char *end, std::string_view prefix) {
  return static_cast<std::size_t>(end - p) >= prefix.size() &&
         std::memcmp(p, prefix.data(), prefix.size()) == 0;
}

// The first occurrence of `what` in [p, end), or end.
const char *find(const char *p, const char *end, std::string_view what) {
  const std::string_view rest(p, static_cast<std::size_t>(end - p));
  const std::size_t at = rest.find(what);
  return at == std::string_view::npos ? end : p + at;
}

// Narrows the range in place by moving both pointers; a run of nothing but white space ends up
// empty, with `start` equal to `end`.
void trim(const char *&start, const char *&end) {
  while (start < end && is_space(*start)) ++start;
  while (end > start && is_space(end[-1])) --end;
}

// Reads the next token and moves the parser's position past it. White space before the token is
// skipped, and at the end of the input the result is an empty `token_end`, however often it is
// called.
xml_token scan(xml_parser *p) {
  // A reference, so each change to `pos` below moves the parser itself.
  const char *&pos = p->position;
  const char *const end = p->doc_end;
  while (pos < end && is_space(*pos)) ++pos;
  xml_token t{token_end, pos, pos};
  if (pos >= end) return t;
  if (starts_with(pos, end, "<!--")) {
    // The search starts after the four opening characters, so the dashes of "<!--" can't also
    // serve as part of the closing "-->". An unclosed comment runs to the end of the input.
    const char *close = find(pos + 4, end, "-->");
    pos = close < end ? close + 3 : end;
    t = {token_comment, t.start, pos};
  } else if (starts_with(pos, end, "<![CDATA[")) {
    const char *close = find(pos + 9, end, "]]>");
    pos = close < end ? close + 3 : end;
    t = {token_cdata, t.start, pos};
  } else if (std::strchr("?=/<>!", *pos) != nullptr && *pos != '\0') {
    // `strchr` also finds the NUL that ends its set, hence the extra test in the condition: a NUL
    // byte in the document must become an unknown token, not punctuation.
    t = {static_cast<unsigned char>(*pos), pos, pos + 1};
    ++pos;
  } else if (*pos == '"' || *pos == '\'') {
    const char quote = *pos;
    const char *start = pos + 1;
    const char *close = start;
    while (close < end && *close != quote) ++close;
    // Without a closing quote the string takes the rest of the input, and the position must stop
    // at `end` instead of one past it.
    pos = close < end ? close + 1 : end;
    const char *stop = close;
    if ((p->flags & xml_flag_keep_space) == 0) trim(start, stop);
    t = {token_string, start, stop};
  } else if (is_ident_start(*pos)) {
    const char *start = pos;
    while (pos < end && is_ident_char(*pos)) ++pos;
    t = {token_ident, start, pos};
  } else {
    // An unknown byte is still consumed, so that scanning always moves forward.
    t = {token_unknown, pos, pos + 1};
    ++pos;
  }
  return t;
}

// ---- Paths

int fail(xml_parser *p, const char *format, const char *a = "", const char *b = "") {
  std::snprintf(p->error_text, sizeof p->error_text, format, a, b);
  return 1;
}

int fail_token(xml_parser *p, const char *format, const xml_token &t) {
  return fail(p, format, token_name(t.kind));
}

// Appends one component to the path of open elements and then reports it: with "charsets" open,
// entering "charset" gives "charsets/charset". Attributes go through here too, so an attribute and
// a child element of the same name have the same path.
int enter(xml_parser *p, const char *name, std::size_t length) {
  const auto used = static_cast<std::size_t>(p->path_end - p->path);
  const std::size_t slash = used != 0 ? 1 : 0;
  // Counts the separator and the final NUL along with the name, before anything is written; on
  // failure the path is unchanged.
  if (used + slash + length + 1 > xml_path_size) return fail(p, "To deep XML");
  if (slash != 0) *p->path_end++ = '/';
  std::memcpy(p->path_end, name, length);
  p->path_end += length;
  *p->path_end = '\0';
  if (p->on_enter == nullptr) return 0;
  const bool name_only = (p->flags & xml_flag_node_name_only) != 0;
  return p->on_enter(p, name_only ? name : p->path,
                     name_only ? length : static_cast<std::size_t>(p->path_end - p->path)) != 0
             ? 1
             : 0;
}

// Closes the innermost component. A null `name` closes whatever is open, as for attributes and
// "/>"; a closing tag passes its own name. The handler runs while the path is still whole, and the
// component is removed afterwards even if the handler reports failure.
int leave(xml_parser *p, const char *name, std::size_t length) {
  char *last = p->path_end;
  while (last > p->path && last[-1] != '/') --last;
  // `last` is now the start of the final component, because a name can't contain '/'. For
  // "charsets/charset/name" it points at "name" and `current` is 4.
  const auto current = static_cast<std::size_t>(p->path_end - last);
  if (name != nullptr && length != current) {
    char given[32];
    char wanted[32];
    // Neither name ends in a NUL at its own length, so both are copied with an explicit limit of
    // 31 characters before being used in a message.
    std::snprintf(given, sizeof given, "%.*s", static_cast<int>(std::min<std::size_t>(length, 31)),
                  name);
    std::snprintf(wanted, sizeof wanted, "%.*s",
                  static_cast<int>(std::min<std::size_t>(current, 31)), last);
    // An empty path means that no element is open, so there is no expected name to show.
    if (p->path_end == p->path) return fail(p, "'</%s>' unexpected (END-OF-INPUT wanted)", given);
    return fail(p, "'</%s>' unexpected ('</%s>' wanted)", given, wanted);
  }
  int result = 0;
  if (p->on_leave != nullptr) {
    const bool name_only = (p->flags & xml_flag_node_name_only) != 0;
    result = name_only
                 ? p->on_leave(p, name != nullptr ? name : last, name != nullptr ? length : current)
                 : p->on_leave(p, p->path, static_cast<std::size_t>(p->path_end - p->path));
  }
  // Cuts at the '/' before the component, so "charsets/charset" becomes "charsets". The outermost
  // component has no '/' before it and leaves an empty path.
  p->path_end = last > p->path ? last - 1 : p->path;
  *p->path_end = '\0';
  return result != 0 ? 1 : 0;
}

// Passes on text for the path that is open now. The handler receives only the text and has to read
// `path` from the parser to know where it belongs.
[[nodiscard]] int value(xml_parser *p, const char *text, std::size_t length) {
  return p->on_value != nullptr ? p->on_value(p, text, length) : 0;
}

// One markup construct after its "<".
int parse_markup(xml_parser *p) {
  // For <a b="c"/> the events are enter a, enter a/b, value c, leave a/b, leave a. Each branch
  // ends with the token after its construct in `t`, which the last check requires to be '>'.
  xml_token t = scan(p);
  if (t.kind == '/') {
    t = scan(p);
    if (t.kind != token_ident) return fail_token(p, "%s unexpected (ident wanted)", t);
    if (leave(p, t.start, t.length()) != 0) return 1;
    t = scan(p);
  } else {
    int construct = 0;
    if (t.kind == '!' || t.kind == '?') {
      // Remembers '?' or '!', because these constructs have no closing tag and must be left at the
      // end of this same call.
      construct = t.kind;
      t = scan(p);
    }
    if (t.kind != token_ident) return fail_token(p, "%s unexpected (ident or '/' wanted)", t);
    p->node_kind = xml_node_element;
    if (enter(p, t.start, t.length()) != 0) return 1;
    t = scan(p);
    while (t.kind == token_ident || (construct == '!' && t.kind == token_string)) {
      const xml_token a = t;
      // One token of look-ahead: what follows the name decides whether it is an attribute with a
      // value.
      const xml_token b = scan(p);
      if (b.kind == '=') {
        // A value may be an unquoted identifier or a quoted string.
        const xml_token v = scan(p);
        if (v.kind != token_ident && v.kind != token_string)
          return fail_token(p, "%s unexpected (ident or string wanted)", v);
        p->node_kind = xml_node_attribute;
        if (enter(p, a.start, a.length()) != 0) return 1;
        if (value(p, v.start, v.length()) != 0) return 1;
        // An attribute is closed at once, so the path is back at its element before the next one
        // is read.
        if (leave(p, nullptr, 0) != 0) return 1;
        t = scan(p);
      } else if (b.kind == token_ident) {
        p->node_kind = xml_node_attribute;
        if (enter(p, a.start, a.length()) != 0) return 1;
        if (leave(p, nullptr, 0) != 0) return 1;
        t = scan(p);
      } else if (construct == '!' && b.kind == token_string) {
        t = scan(p);
      } else {
        // `b` is already consumed and belongs to what follows the attributes, so it becomes the
        // current token. Scanning again here would lose the '/', '?' or '>' that the checks below
        // need.
        t = b;
        break;
      }
    }
    if (t.kind == '/') {
      // A self-closing element gets its leave event here, and only '>' may follow.
      if (leave(p, nullptr, 0) != 0) return 1;
      t = scan(p);
    }
    if (construct == '?') {
      if (t.kind != '?') return fail_token(p, "%s unexpected ('?' wanted)", t);
      if (leave(p, nullptr, 0) != 0) return 1;
      t = scan(p);
    } else if (construct == '!') {
      if (leave(p, nullptr, 0) != 0) return 1;
    }
  }
  if (t.kind != '>') return fail_token(p, "%s unexpected ('>' wanted)", t);
  return 0;
}

}  // namespace

void ko_xml_parser_create(xml_parser *parser) {
  *parser = xml_parser{};
  // `path_end` points into the parser's own buffer and can't stay null, since the path length is
  // computed as its distance from `path`.
  parser->path_end = parser->path;
}

// Handlers are optional: an event whose handler is null is skipped and counts as a success. A
// nonzero result from the enter or leave handler stops the parse.
void ko_xml_set_enter_handler(xml_parser *parser, xml_handler handler) {
  parser->on_enter = handler;
}
void ko_xml_set_value_handler(xml_parser *parser, xml_handler handler) {
  parser->on_value = handler;
}
void ko_xml_set_leave_handler(xml_parser *parser, xml_handler handler) {
  parser->on_leave = handler;
}
void ko_xml_set_user_data(xml_parser *parser, void *user_data) {
  parser->user_data = user_data;
}
// Creating a parser allocates nothing, so there is nothing to release.
void ko_xml_parser_free(xml_parser *) {}

// The text lives in the parser and is reset by the next parse. It is empty when a handler stopped
// the parse without storing a message of its own.
const char *ko_xml_error_string(const xml_parser *parser) {
  return parser->error_text;
}

std::size_t ko_xml_error_pos(const xml_parser *parser) {
  const char *line_start = parser->position;
  while (line_start > parser->doc_start && line_start[-1] != '\n') --line_start;
  const char *const from = line_start > parser->doc_start ? line_start - 1 : parser->doc_start;
  return static_cast<std::size_t>(parser->position - from);
}

// Counts the line feeds before the current position, so the first line is 0; callers add 1 for
// display.
std::size_t ko_xml_error_lineno(const xml_parser *parser) {
  return static_cast<std::size_t>(std::count(parser->doc_start, parser->position, '\n'));
}

// Resets path, message and position but keeps handlers, flags and user data. The text isn't
// copied: it must stay valid during the parse, and afterwards for as long as the error position or
// line is asked for.
int ko_xml_parse(xml_parser *p, const char *text, std::size_t length) {
  p->path[0] = '\0';
  p->path_end = p->path;
  p->error_text[0] = '\0';
  p->doc_start = p->position = text;
  p->doc_end = text + length;
  while (p->position < p->doc_end) {
    if (*p->position != '<') {
      const char *start = p->position;
      const char *stop = find(start, p->doc_end, "<");
      // The position moves to the '<' itself before `trim` shortens the run. The white space
      // between two elements becomes empty that way and gives no value event.
      p->position = stop;
      if ((p->flags & xml_flag_keep_space) == 0) trim(start, stop);
      // The result of a value handler for text (and CDATA) is not looked at.
      if (start < stop) static_cast<void>(value(p, start, static_cast<std::size_t>(stop - start)));
      continue;
    }
    if (starts_with(p->position, p->doc_end, "<!--")) {
      scan(p);
      continue;
    }
    if (starts_with(p->position, p->doc_end, "<![CDATA[")) {
      const xml_token t = scan(p);
      // The token includes its delimiters: for <![CDATA[a]]> it is 13 bytes, 9 of opening, "a" and
      // 3 of closing. The content is passed on untrimmed.
      const char *content = t.start + 9;
      const char *content_end = t.end;
      // The closing "]]>" is missing when the section ran to the end of the input, so it is
      // removed only if it is there.
      if (content_end - content >= 3 && starts_with(content_end - 3, content_end, "]]>"))
        content_end -= 3;
      static_cast<void>(value(p, content, static_cast<std::size_t>(content_end - content)));
      continue;
    }
    ++p->position;  // the "<"
    if (parse_markup(p) != 0) return 1;
  }
  // Every element must have been closed by now; anything left in the path is an error.
  if (p->path_end != p->path) return fail(p, "unexpected END-OF-INPUT");
  return 0;
}

// ---- The definition-file schema

namespace {

enum class node {
  none,
  charset,
  primary_id,
  binary_id,
  charset_name,
  description,
  ctype_map,
  upper_map,
  lower_map,
  unicode_map,
  collation,
  collation_name,
  collation_id,
  flag,
  sort_map,
  rule_reset,
  rule_primary,
  rule_secondary,
  rule_tertiary,
};

// Maps a full path to its meaning. Elements and attributes share paths, so one row covers both
// <charset name="x"> and a <name> child.
struct schema_entry {
  std::string_view path;
  node kind;
};

// Paths are matched whole: an element of another name is ignored, never taken for a listed one.
constexpr schema_entry schema[] = {
    {"xml", node::none},
    {"xml/version", node::none},
    {"xml/encoding", node::none},
    {"charsets", node::none},
    {"charsets/max-id", node::none},
    {"charsets/charset", node::charset},
    {"charsets/charset/primary-id", node::primary_id},
    {"charsets/charset/binary-id", node::binary_id},
    {"charsets/charset/name", node::charset_name},
    {"charsets/charset/family", node::none},
    {"charsets/charset/description", node::description},
    {"charsets/charset/alias", node::none},
    {"charsets/charset/ctype", node::none},
    {"charsets/charset/upper", node::none},
    {"charsets/charset/lower", node::none},
    {"charsets/charset/unicode", node::none},
    {"charsets/charset/ctype/map", node::ctype_map},
    {"charsets/charset/upper/map", node::upper_map},
    {"charsets/charset/lower/map", node::lower_map},
    {"charsets/charset/unicode/map", node::unicode_map},
    {"charsets/charset/collation", node::collation},
    {"charsets/charset/collation/name", node::collation_name},
    {"charsets/charset/collation/id", node::collation_id},
    {"charsets/charset/collation/order", node::none},
    {"charsets/charset/collation/flag", node::flag},
    {"charsets/charset/collation/map", node::sort_map},
    {"charsets/charset/collation/rules/reset", node::rule_reset},
    {"charsets/charset/collation/rules/p", node::rule_primary},
    {"charsets/charset/collation/rules/s", node::rule_secondary},
    {"charsets/charset/collation/rules/t", node::rule_tertiary},
};

// An unlisted path gives the same result as a row marked `none`, so those rows change nothing in
// the outcome.
node node_of(std::string_view path) {
  for (const schema_entry &e : schema)
    if (e.path == path) return e.kind;
  return node::none;
}

constexpr std::size_t rules_size = 1024;

// Scratch record for one character set and its current collation. The pointers in `cs` refer to
// the buffers beside it, so they hold only until the record is cleared or the parse returns; the
// `add` function must copy what it keeps.
struct charset_file_info {
  char charset_name[32];
  char collation_name[32];
  unsigned char ctype[257];
  unsigned char to_lower[256];
  unsigned char to_upper[256];
  unsigned char sort_order[256];
  std::uint16_t to_unicode[256];
  char description[64];
  char rules[rules_size];
  std::size_t rules_length;
  charset_desc cs;
  add_collation_function add;
  xml_parse_failure *failure;  // or null
};

// Valid only for a parser whose user data was set to a `charset_file_info`, as
// `ko_parse_charset_xml` does before parsing.
charset_file_info &info_of(xml_parser *p) {
  return *static_cast<charset_file_info *>(p->user_data);
}

// A new charset element starts from an empty record: nothing of the previous set remains.
void clear_charset(charset_file_info &info) {
  // The callback and the failure record belong to the whole parse, so they are saved across the
  // assignment that wipes everything else.
  const add_collation_function add = info.add;
  xml_parse_failure *const failure = info.failure;
  info = charset_file_info{};
  info.add = add;
  info.failure = failure;
}

// A new collation starts without the name, id, flags, sort map and rules of the previous one;
// the tables of its character set stay.
void clear_collation(charset_file_info &info) {
  std::fill(std::begin(info.collation_name), std::end(info.collation_name), '\0');
  std::fill(std::begin(info.sort_order), std::end(info.sort_order), 0);
  std::fill(std::begin(info.rules), std::end(info.rules), '\0');
  info.rules_length = 0;
  info.cs.id = 0;
  info.cs.state_flags = 0;
  info.cs.collation_name = nullptr;
  // Null marks the map and the rules as not given; otherwise `cs` would still point at the buffers
  // emptied above.
  info.cs.sort_map = nullptr;
  info.cs.rules_text = nullptr;
}

// Decimal digits from the start of the value; a number too large for 32 bits becomes the
// largest value, which no registry slot has.
std::uint32_t decimal(std::string_view v) {
  // 64 bits hold the next step without overflow, as `n` is at most 0xFFFFFFFF before it is
  // multiplied. "42x" gives 42, and a value without a leading digit gives 0.
  std::uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') break;
    n = n * 10 + static_cast<std::uint64_t>(c - '0');
    if (n > 0xFFFFFFFFULL) return 0xFFFFFFFFU;
  }
  return static_cast<std::uint32_t>(n);
}

// Copies at most `size - 1` bytes and always ends with a NUL, so a 32-byte buffer keeps 31
// characters of a longer name. `size` must be at least 1. Returning the buffer lets callers set
// the descriptor's pointer in the same statement.
const char *copy_text(char *buffer, std::size_t size, std::string_view v) {
  const std::size_t n = std::min(v.size(), size - 1);
  std::memcpy(buffer, v.data(), n);
  buffer[n] = '\0';
  return buffer;
}

// Hexadecimal pieces separated by white space, each stored truncated to the entry width; the
// entries a short map does not give are 0.
template <class T>
const T *hex_map(T *table, std::size_t count, std::string_view v) {
  // Each call fills the table anew, so a second value for the same map replaces the first instead
  // of extending it.
  std::fill(table, table + count, T{0});
  std::size_t i = 0;
  std::size_t k = 0;
  while (k < v.size() && i < count) {
    while (k < v.size() && is_space(v[k])) ++k;
    // White space after the last piece must not count as another entry.
    if (k == v.size()) break;
    std::size_t piece_end = k;
    while (piece_end < v.size() && !is_space(v[piece_end])) ++piece_end;
    std::string_view piece = v.substr(k, piece_end - k);
    if (piece.size() >= 2 && piece[0] == '0' && (piece[1] == 'x' || piece[1] == 'X'))
      piece.remove_prefix(2);
    std::uint32_t n = 0;
    for (char c : piece) {
      int d = -1;
      if (c >= '0' && c <= '9') d = c - '0';
      if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
      if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
      // The first character that is no hexadecimal digit ends the number, but the piece still
      // takes its entry: "4G" stores 4.
      if (d < 0) break;
      n = (n << 4) | static_cast<std::uint32_t>(d);
    }
    // Narrowing keeps the low bits: "1FF" is stored as 0xFF in a byte table and as 0x1FF in a
    // 16-bit one.
    table[i++] = static_cast<T>(n);
    k = piece_end;
  }
  return table;
}

// Appends one operator and its operand to the rule text: a reset of "a" followed by a primary rule
// for "b" gives " & a < b". The order of the elements in the file is therefore the order of the
// rules.
void add_rule(charset_file_info &info, const char *op, std::string_view v) {
  v = v.substr(0, 15);
  // The longest rule takes 20 bytes: two spaces, an operator of up to 3 and an operand cut to 15.
  // Requiring that much room plus the NUL means `snprintf` never truncates, so `n` is the number
  // of bytes really written. A rule that arrives with less room is left out.
  if (info.rules_length + 20 > rules_size - 1) return;
  const int n = std::snprintf(info.rules + info.rules_length, rules_size - info.rules_length,
                              " %s %.*s", op, static_cast<int>(v.size()), v.data());
  if (n > 0) info.rules_length += static_cast<std::size_t>(n);
  info.rules[info.rules_length] = '\0';
  info.cs.rules_text = info.rules;
}

void add_flag(charset_file_info &info, std::string_view v) {
  constexpr std::pair<std::string_view, std::uint32_t> words[] = {
      {"primary", cs_flag_primary}, {"binary", cs_flag_binary}, {"compiled", cs_flag_compiled}};
  for (const auto &[word, flag] : words) {
    // The value may be any beginning of a word: "bin" sets the binary flag, "binaries" sets none.
    // An empty value would match the first word, so it is excluded. The words start with different
    // letters, so no value fits two of them.
    if (!v.empty() && word.substr(0, v.size()) == v) {
      info.cs.state_flags |= flag;
      return;
    }
  }
}

// Clearing happens on entry because the element's attributes are reported after it; they then land
// in the fresh record.
int cs_enter(xml_parser *p, const char *path, std::size_t length) {
  charset_file_info &info = info_of(p);
  switch (node_of(std::string_view(path, length))) {
    case node::charset:
      clear_charset(info);
      break;
    case node::collation:
      clear_collation(info);
      break;
    default:
      break;
  }
  return 0;
}

// A collation is handed over when its element closes, with whatever has been read by then. Tables
// of the character set must therefore come before the collation in the file.
int cs_leave(xml_parser *p, const char *path, std::size_t length) {
  charset_file_info &info = info_of(p);
  if (node_of(std::string_view(path, length)) != node::collation) return 0;
  // The registry has slots up to last_collation_slot and drops a collation beyond them; the
  // first such one is kept for the reader's message.
  if (info.cs.id > last_collation_slot && info.failure != nullptr &&
      info.failure->out_of_range_id == 0) {
    // Any id that gets here is above 255, so a nonzero value also marks the record as taken and
    // later collations don't overwrite it.
    info.failure->out_of_range_id = info.cs.id;
    copy_text(info.failure->out_of_range_name, sizeof info.failure->out_of_range_name,
              info.cs.collation_name != nullptr ? info.cs.collation_name : "");
    info.failure->out_of_range_line = ko_xml_error_lineno(p) + 1;
  }
  // A nonzero result stops the whole parse through `leave`; no message is stored, so the error
  // text stays empty.
  return info.add(&info.cs);
}

int cs_value(xml_parser *p, const char *text, std::size_t length) {
  charset_file_info &info = info_of(p);
  charset_desc &cs = info.cs;
  const std::string_view v(text, length);
  // The open path tells what the text means. Full paths are used here and in the other two
  // handlers, so the parser must run without `xml_flag_node_name_only`.
  switch (node_of(std::string_view(p->path, static_cast<std::size_t>(p->path_end - p->path)))) {
    case node::primary_id:
      cs.primary_id = decimal(v);
      break;
    case node::binary_id:
      cs.binary_id = decimal(v);
      break;
    case node::collation_id:
      cs.id = decimal(v);
      break;
    case node::charset_name:
      cs.charset_name = copy_text(info.charset_name, sizeof info.charset_name, v);
      break;
    case node::collation_name:
      cs.collation_name = copy_text(info.collation_name, sizeof info.collation_name, v);
      break;
    case node::description:
      cs.description = copy_text(info.description, sizeof info.description, v);
      break;
    case node::ctype_map:
      cs.ctype_map = hex_map(info.ctype, 257, v);
      break;
    case node::upper_map:
      cs.upper_map = hex_map(info.to_upper, 256, v);
      break;
    case node::lower_map:
      cs.lower_map = hex_map(info.to_lower, 256, v);
      break;
    case node::sort_map:
      cs.sort_map = hex_map(info.sort_order, 256, v);
      break;
    case node::unicode_map:
      cs.unicode_map = hex_map(info.to_unicode, 256, v);
      break;
    case node::flag:
      add_flag(info, v);
      break;
    case node::rule_reset:
      add_rule(info, "&", v);
      break;
    case node::rule_primary:
      add_rule(info, "<", v);
      break;
    case node::rule_secondary:
      add_rule(info, "<<", v);
      break;
    case node::rule_tertiary:
      add_rule(info, "<<<", v);
      break;
    default:
      break;
  }
  return 0;
}

}  // namespace

bool ko_parse_charset_xml(const char *text, std::size_t length, add_collation_function add,
                          xml_parse_failure *failure) {
  xml_parser parser;
  ko_xml_parser_create(&parser);
  charset_file_info info{};
  info.add = add;
  info.failure = failure;
  // Clears what an earlier parse may have left. The message and line are written only when the
  // parse fails, so they mean something only if the result is true.
  if (failure != nullptr) failure->out_of_range_id = 0;
  ko_xml_set_enter_handler(&parser, cs_enter);
  ko_xml_set_value_handler(&parser, cs_value);
  ko_xml_set_leave_handler(&parser, cs_leave);
  ko_xml_set_user_data(&parser, &info);
  const bool failed = ko_xml_parse(&parser, text, length) != 0;
  if (failed && failure != nullptr) {
    // Copied because the parser, and the message inside it, end with this function.
    copy_text(failure->text, sizeof failure->text, ko_xml_error_string(&parser));
    failure->line = ko_xml_error_lineno(&parser) + 1;
  }
  ko_xml_parser_free(&parser);
  return failed;
}

bool ko_parse_charset_xml(const char *text, std::size_t length, add_collation_function add) {
  return ko_parse_charset_xml(text, length, add, nullptr);
}
