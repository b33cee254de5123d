// Feeds arbitrary bytes to the XML value and text printers and reads the output back as an XML
// parser would: every byte must be an XML character, no markup may appear inside the content,
// and decoding the content (hexadecimal for xs:hexBinary, entities otherwise) must give the
// input back exactly. The first byte chooses the form: a text value, a number value, a hex value
// under --hex-blob, or an attribute.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "client/xml.h"
#include "tests/support/xml_text.h"

namespace {

std::string captured_value(xml_value_form form, std::string_view value) {
  char *buffer = nullptr;
  std::size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  if (stream == nullptr) std::abort();
  print_xml_value(stream, xml_column_of("c"), form, value.data(), value.size(), &ko_charset_latin1);
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

std::string captured_attribute(std::string_view value) {
  char *buffer = nullptr;
  std::size_t size = 0;
  FILE *stream = open_memstream(&buffer, &size);
  if (stream == nullptr) std::abort();
  print_quoted_xml(stream, value.data(), value.size(), false, xml_place::attribute);
  std::fclose(stream);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

void require(bool condition) {
  if (!condition) std::abort();
}

std::string decoded(std::string_view content, bool attribute) {
  const std::optional<std::string> text = ko_xml_text::decode(content, attribute);
  require(text.has_value());
  return *text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char *>(data + 1), size - 1);
  const unsigned choice = data[0] % 4;
  if (choice == 3) {
    const std::string text = captured_attribute(input);
    require(xml_can_carry(text));
    require(text.find('"') == std::string::npos && text.find('\t') == std::string::npos &&
            text.find('\n') == std::string::npos && text.find('\r') == std::string::npos);
    if (xml_can_carry(input)) require(decoded(text, true) == input);
    return 0;
  }
  const xml_value_form form = choice == 0   ? xml_value_form::text
                              : choice == 1 ? xml_value_form::number
                                            : xml_value_form::hex;
  const std::string element = captured_value(form, input);
  require(xml_can_carry(element));
  const std::size_t open_end = element.find('>');
  const std::size_t close = element.rfind("</field>\n");
  require(open_end != std::string::npos && close != std::string::npos && close > open_end);
  const std::string_view head(element.data(), open_end);
  const std::string_view content(element.data() + open_end + 1, close - open_end - 1);
  if (head.find("xs:hexBinary") != std::string_view::npos) {
    require(ko_xml_text::from_hex(content) == std::optional<std::string>(input));
    return 0;
  }
  require(content.find('\r') == std::string_view::npos);  // a parser would read a line feed
  const std::string value = decoded(content, false);
  // A number the server sent as a word has no value to give back.
  if (form == xml_value_form::number && value == "NULL") return 0;
  require(value == input);
  return 0;
}
