// Identifier and literal quoting for every statement the dump writes or sends: names in the
// conditional or forced quoted form, the exact-name LIKE argument, string literals escaped on the
// connection, and hexadecimal blob digits. A name or value from the server reaches SQL only
// through here, so none can end its quotes and run as a statement of its own.
#include "client/quoting.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "charset/charset.h"
#include "client/errors.h"
#include "client/output.h"
#include "kosys/memory.h"
#include "libkorvo/korvo.h"

namespace {

bool is_plain_name_byte(const charset_desc *classes, unsigned char byte) {
  if (byte == '_' || byte == '$') return true;
  return (classes->ctype_map[byte + 1] & (cs_class_upper | cs_class_lower | cs_class_digit)) != 0;
}

struct ko_free_deleter {
  void operator()(char *p) const { ko_no_flags_free(p); }
};

}  // namespace

const char *quote_name(const char *name, char *buffer, bool force, const name_quoting &how) {
  if (!force && !how.quote_names) {
    bool plain = true;
    for (const char *p = name; *p != '\0'; ++p) {
      if (!is_plain_name_byte(how.classes, static_cast<unsigned char>(*p))) {
        plain = false;
        break;
      }
    }
    if (plain) return name;
  }
  const char q = how.quote;
  // A backtick may be the trail byte of a character of the connection's set (0x60 in sjis,
  // cp932, big5, gbk); that character is copied whole, not taken for a quote to double.
  const charset_desc *cs = how.connection_set;
  const bool multi_byte = cs != nullptr && cs->charset_ops->ismbchar != nullptr;
  const char *end = name + std::strlen(name);
  char *to = buffer;
  *to++ = q;
  for (const char *p = name; p < end; ++p) {
    if (multi_byte) {
      if (const unsigned length = cs->charset_ops->ismbchar(cs, p, end); length > 0) {
        to = std::copy(p, p + length, to);
        p += length - 1;
        continue;
      }
    }
    if (*p == q) *to++ = q;
    *to++ = *p;
  }
  *to++ = q;
  *to = '\0';
  return buffer;
}

std::string quoted(std::string_view name, bool force, const name_quoting &how) {
  std::string copy(name);
  std::string buffer(quoted_name_size(copy.size()), '\0');
  return std::string(quote_name(copy.c_str(), buffer.data(), force, how));
}

void unescape(FILE *stream, korvo_handle *connection, const char *text, std::size_t length) {
  std::unique_ptr<char, ko_free_deleter> buffer(
      static_cast<char *>(ko_malloc(2 * length + 1, kof_report)));
  if (!buffer) die(exit_out_of_memory, "Couldn't allocate memory");
  const unsigned long escaped = korvo_real_escape_string(connection, buffer.get(), text, length);
  std::fputc('\'', stream);
  std::fwrite(buffer.get(), 1, escaped, stream);
  std::fputc('\'', stream);
  check_io(stream);
}

void print_blob_as_hex(FILE *stream, const char *bytes, std::size_t length) {
  static constexpr char digits[] = "0123456789ABCDEF";
  char chunk[1024];
  std::size_t used = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(bytes[i]);
    chunk[used++] = digits[byte >> 4];
    chunk[used++] = digits[byte & 0xF];
    if (used == sizeof(chunk)) {
      std::fwrite(chunk, 1, used, stream);
      used = 0;
    }
  }
  if (used != 0) std::fwrite(chunk, 1, used, stream);
  check_io(stream);
}

bool latin1_equal(const char *a, const char *b) {
  return ko_charset_latin1.collation_ops->strcasecmp(&ko_charset_latin1, a, b) == 0;
}

std::string like_quoted(std::string_view name, const charset_desc *connection_set) {
  // A server reads the statement in the connection's character set, where a 0x5C may be the
  // trail byte of a character (sjis, cp932, big5, gbk): such a character is copied whole, as
  // korvo_real_escape_string does, or the quoting would end inside it.
  const charset_desc *cs = connection_set;
  const bool multi_byte = cs != nullptr && cs->charset_ops->ismbchar != nullptr;
  std::string text = "'";
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (multi_byte) {
      const unsigned length =
          cs->charset_ops->ismbchar(cs, name.data() + i, name.data() + name.size());
      if (length > 0) {
        text.append(name.substr(i, length));
        i += length - 1;
        continue;
      }
    }
    const char c = name[i];
    if (c == '\\') {
      text += "\\\\\\\\";
      continue;
    }
    if (c == '%' || c == '_' || c == '\'') text += '\\';
    text += c;
  }
  text += '\'';
  return text;
}

std::string literal_quoted(korvo_handle *connection, std::string_view text) {
  std::string buffer(2 * text.size() + 1, '\0');
  const unsigned long length =
      korvo_real_escape_string(connection, buffer.data(), text.data(), text.size());
  buffer.resize(length);
  return "'" + buffer + "'";
}
