// How an XML parser reads character data back, for the tests and fuzz targets of the dump's XML
// documents: entity and character references replaced, attribute white space normalised, and
// hexadecimal digit pairs turned back into bytes. Header only, so that a fuzz target can use it
// without the test harness.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace ko_xml_text {

inline void append_utf8(std::string &out, unsigned long code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

// Character data with its references replaced; in attributes a literal tab or line feed is a
// space, as a parser normalises attribute values. Nothing when the text holds markup ("<") or a
// reference that is not one.
inline std::optional<std::string> decode(std::string_view text, bool attribute) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '<') return std::nullopt;
    if (text[i] != '&') {
      out += attribute && (text[i] == '\t' || text[i] == '\n') ? ' ' : text[i];
      continue;
    }
    const std::size_t end = text.find(';', i);
    if (end == std::string_view::npos || end == i + 1) return std::nullopt;
    const std::string name(text.substr(i + 1, end - i - 1));
    i = end;
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name[0] == '#') {
      const bool hex = name.size() > 1 && name[1] == 'x';
      const std::string digits = name.substr(hex ? 2 : 1);
      if (digits.empty() || digits.find_first_not_of(hex ? "0123456789abcdefABCDEF"
                                                         : "0123456789") != std::string::npos)
        return std::nullopt;
      append_utf8(out, std::stoul(digits, nullptr, hex ? 16 : 10));
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// The bytes of upper-case hexadecimal digit pairs; nothing for anything else.
inline std::optional<std::string> from_hex(std::string_view digits) {
  auto value = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  if (digits.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    const int high = value(digits[i]);
    const int low = value(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    bytes += static_cast<char>(high * 16 + low);
  }
  return bytes;
}

}  // namespace ko_xml_text
