// The XML printers (see xml.h). Every byte of the document that comes from the server passes
// through print_quoted_xml or the hexadecimal writer, so no server text can end an element,
// open markup, or put a byte into the document that an XML parser rejects.
#include "client/xml.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "charset/charset.h"
#include "client/errors.h"
#include "client/output.h"
#include "client/quoting.h"
#include "client/run_state.h"

namespace {

// Length of the XML character at the start of text, or 0 when there is none: malformed or
// overlong UTF-8, a surrogate, U+FFFE, U+FFFF, or a control character other than tab, line feed
// and carriage return.
std::size_t char_length(const unsigned char *p, std::size_t left) {
  const unsigned char c = p[0];
  if (c < 0x80) return (c >= 0x20 || c == '\t' || c == '\n' || c == '\r') ? 1 : 0;
  std::size_t length;
  unsigned long code;
  if (c >= 0xC2 && c <= 0xDF) {
    length = 2;
    code = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    length = 3;
    code = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    length = 4;
    code = c & 0x07;
  } else {
    return 0;
  }
  if (left < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xC0) != 0x80) return 0;
    code = (code << 6) | (p[i] & 0x3F);
  }
  if ((length == 3 && code < 0x800) || (length == 4 && (code < 0x10000 || code > 0x10FFFF)))
    return 0;
  if ((code >= 0xD800 && code <= 0xDFFF) || code == 0xFFFE || code == 0xFFFF) return 0;
  return length;
}

// What a byte becomes in the document, or null when it stands for itself. Parsers turn a bare
// carriage return into a line feed, and tab and line feed in attributes into spaces.
struct xml_entity {
  unsigned char byte;
  const char *content;
  const char *attribute;
};
constexpr xml_entity xml_entities[] = {
    {'<', "&lt;", "&lt;"},     {'>', "&gt;", "&gt;"},    {'&', "&amp;", "&amp;"},
    {'"', "&quot;", "&quot;"}, {'\r', "&#13;", "&#13;"}, {'\n', nullptr, "&#10;"},
    {'\t', nullptr, "&#9;"},
};

const char *entity_for(unsigned char byte, bool attribute) {
  for (const xml_entity &e : xml_entities)
    if (e.byte == byte) return attribute ? e.attribute : e.content;
  return nullptr;
}

bool is_letter(const charset_desc *classes, unsigned char byte) {
  return (classes->ctype_map[byte + 1] & (cs_class_upper | cs_class_lower)) != 0;
}

bool is_name_byte(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-';
}

// A CDATA body: "]]>" cannot stand inside one section, so it is split between two.
void print_cdata(FILE *stream, std::string_view body) {
  write_checked(stream, "<![CDATA[\n");
  std::size_t from = 0;
  for (std::size_t at; (at = body.find("]]>", from)) != std::string_view::npos; from = at + 3) {
    write_checked(stream, body.substr(from, at - from));
    write_checked(stream, "]]]]><![CDATA[>");
  }
  write_checked(stream, body.substr(from));
  write_checked(stream, "\n]]>\n");
}

// A stream into memory that print_quoted_xml can write to, so that an attribute made once per
// table goes through the same quoting as every other. Its buffer is freed however it ends.
class memory_stream {
 public:
  memory_stream() : stream_(open_memstream(&buffer_, &size_)) {
    if (stream_ == nullptr) die(exit_out_of_memory, "Couldn't allocate memory");
  }
  memory_stream(const memory_stream &) = delete;
  memory_stream &operator=(const memory_stream &) = delete;
  ~memory_stream() {
    if (stream_ != nullptr) std::fclose(stream_);
    std::free(buffer_);
  }
  FILE *get() const { return stream_; }
  // Closes the stream and returns what was written to it.
  std::string text() {
    const bool closed = std::fclose(stream_) == 0;
    stream_ = nullptr;
    if (!closed || buffer_ == nullptr) die(exit_out_of_memory, "Couldn't allocate memory");
    return std::string(buffer_, size_);
  }

 private:
  char *buffer_ = nullptr;
  std::size_t size_ = 0;
  FILE *stream_;
};

// The attribute form of text, as print_quoted_xml writes it.
std::string quoted_xml_attribute(const char *text);

}  // namespace

std::size_t xml_char_length(const char *text, std::size_t left) {
  return left == 0 ? 0 : char_length(reinterpret_cast<const unsigned char *>(text), left);
}

bool xml_can_carry(std::string_view text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text.data());
  std::size_t left = text.size();
  while (left > 0) {
    const std::size_t n = char_length(p, left);
    if (n == 0) return false;
    p += n;
    left -= n;
  }
  return true;
}

void print_quoted_xml(FILE *stream, const char *text, std::size_t length, bool replace_spaces,
                      xml_place place) {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  const bool attribute = place == xml_place::attribute;
  // Runs of bytes that stand for themselves are written in one call: most text is such a run.
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < length) {
    const unsigned char c = p[i];
    if (c >= 0x80) {
      if (const std::size_t n = char_length(p + i, length - i); n > 0) {
        i += n;
        continue;
      }
    } else if (const char *entity = entity_for(c, attribute); entity == nullptr) {
      const bool plain = (c >= 0x20 || c == '\t' || c == '\n') && !(replace_spaces && c == ' ');
      if (plain) {
        ++i;
        continue;
      }
    }
    std::fwrite(p + run, 1, i - run, stream);
    if (c >= 0x80 || (c < 0x20 && entity_for(c, attribute) == nullptr))
      std::fputs(xml_replacement_character, stream);
    else if (const char *entity = entity_for(c, attribute))
      std::fputs(entity, stream);
    else
      std::fputc('_', stream);  // a space in a name
    run = ++i;
  }
  std::fwrite(p + run, 1, i - run, stream);
  check_io(stream);
}

namespace {
std::string quoted_xml_attribute(const char *text) {
  memory_stream stream;
  print_quoted_xml(stream.get(), text, std::strlen(text), false, xml_place::attribute);
  return stream.text();
}
}  // namespace

void print_xml_tag(FILE *stream, const char *line_start, const char *line_end, const char *tag,
                   ...) {
  std::fputs(line_start, stream);
  std::fputc('<', stream);
  std::fputs(tag, stream);
  va_list pairs;
  va_start(pairs, tag);
  while (const char *name = va_arg(pairs, const char *)) {
    const char *value = va_arg(pairs, const char *);
    std::fputc(' ', stream);
    std::fputs(name, stream);
    std::fputc('"', stream);
    print_quoted_xml(stream, value, std::strlen(value), false, xml_place::attribute);
    std::fputc('"', stream);
  }
  va_end(pairs);
  std::fputc('>', stream);
  std::fputs(line_end, stream);
  check_io(stream);
}

void print_xml_attribute_name(FILE *stream, std::string_view name) {
  // A name must start with a letter or "_"; digits, "." and "-" may only follow.
  const auto first = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
  if (!((first >= 'A' && first <= 'Z') || (first >= 'a' && first <= 'z') || first == '_'))
    std::fputc('_', stream);
  for (char c : name) std::fputc(is_name_byte(static_cast<unsigned char>(c)) ? c : '_', stream);
}

void print_xml_row(FILE *stream, const char *row_name, korvo_result *result, korvo_row row,
                   const char *body_column) {
  print_checked(stream, "\t\t<%s", row_name);
  const std::uint64_t *lengths = korvo_fetch_lengths(result);
  const unsigned count = korvo_num_fields(result);
  std::string_view body;
  bool has_body = false;
  korvo_field_seek(result, 0);
  for (unsigned i = 0; i < count; ++i) {
    const korvo_field *field = korvo_fetch_field(result);
    if (field == nullptr || row[i] == nullptr) continue;
    const std::string_view value(row[i], static_cast<std::size_t>(lengths[i]));
    if (body_column != nullptr && std::strcmp(field->col_name, body_column) == 0) {
      body = value;
      has_body = true;
      continue;
    }
    std::fputc(' ', stream);
    print_xml_attribute_name(stream, field->col_name);
    std::fputs("=\"", stream);
    print_quoted_xml(stream, value.data(), value.size(), false, xml_place::attribute);
    std::fputc('"', stream);
  }
  if (has_body && !body.empty()) {
    // CDATA keeps every character but a carriage return, which parsers read as a line feed.
    if (!xml_can_carry(body) || body.find('\r') != std::string_view::npos) {
      print_checked(stream, " %s=\"", xml_definition_hex_attribute);
      print_blob_as_hex(stream, body.data(), body.size());
      write_checked(stream, "\" />\n");
      return;
    }
    write_checked(stream, ">\n");
    print_cdata(stream, body);
    print_checked(stream, "\t\t</%s>\n", row_name);
    return;
  }
  write_checked(stream, " />\n");
}

xml_column xml_column_of(const char *name) {
  const std::string quoted_name = quoted_xml_attribute(name);
  xml_column column;
  column.open = "\t\t<field name=\"" + quoted_name + "\">";
  column.open_hex = "\t\t<field name=\"" + quoted_name + "\" xsi:type=\"xs:hexBinary\">";
  column.nil = "\t\t<field name=\"" + quoted_name + "\" xsi:nil=\"true\" />\n";
  return column;
}

void print_xml_value(FILE *stream, const xml_column &column, xml_value_form form, const char *value,
                     std::size_t length, const charset_desc *classes) {
  if (value == nullptr) {
    write_checked(stream, column.nil);
    return;
  }
  if ((form == xml_value_form::hex && length > 0) || !xml_can_carry({value, length})) {
    std::fwrite(column.open_hex.data(), 1, column.open_hex.size(), stream);
    print_blob_as_hex(stream, value, length);
  } else {
    std::fwrite(column.open.data(), 1, column.open.size(), stream);
    if (form == xml_value_form::number && length > 0 &&
        is_letter(classes, static_cast<unsigned char>(value[0])))
      std::fputs("NULL", stream);
    else
      print_quoted_xml(stream, value, length, false);
  }
  write_checked(stream, "</field>\n");
}

void print_xml_comment(FILE *stream, std::size_t length, const char *text) {
  std::fputs("<!-- ", stream);
  for (std::size_t i = 0; i < length;) {
    // No two hyphens may stand together inside an XML comment.
    if (text[i] == '-' && i + 1 < length && text[i + 1] == '-') {
      ++i;
      continue;
    }
    // Names in comments come from the server; a byte XML cannot carry would end the document.
    const std::size_t n = xml_char_length(text + i, length - i);
    if (n == 0) {
      std::fputs(xml_replacement_character, stream);
      ++i;
      continue;
    }
    std::fwrite(text + i, 1, n, stream);
    i += n;
  }
  std::fputs(" -->\n", stream);
  check_io(stream);
}
