// Result builders shared by every statement handler.
#include "testserver/result.h"

#include <algorithm>

#include "testserver/wire.h"

namespace kots {

text_result::text_result(std::vector<std::string> names, std::uint16_t charset) {
  reply_.kind = sql_reply::reply_kind::result;
  for (std::string &n : names) {
    field_desc f;
    // The name is copied before the next line moves the string away, so these two assignments
    // cannot change places.
    f.name = n;
    f.org_name = std::move(n);
    f.type = type_var_string;
    f.charset = charset;
    // A starting width that add raises when a longer value arrives.
    f.length = 192;
    reply_.fields.push_back(std::move(f));
  }
}

void text_result::add(const std::vector<std::optional<std::string>> &values) {
  reply_.rows.push_back(encode_row(values));
  for (std::size_t i = 0; i < values.size() && i < reply_.fields.size(); ++i) {
    if (values[i]) {
      field_desc &f = reply_.fields[i];
      // Keeps the widest value in bytes: a 300-byte value lifts 192 to 300, and shorter ones
      // change nothing.
      f.length = std::max<std::uint32_t>(f.length, static_cast<std::uint32_t>(values[i]->size()));
    }
  }
}

std::string encode_row(const std::vector<std::optional<std::string>> &values) {
  std::string out;
  byte_writer w(out);
  for (const auto &v : values) {
    if (v) {
      w.lenenc_str(*v);
    } else {
      // The marker stands where a length would, so NULL stays distinct from an empty string, whose
      // length is 0.
      w.u8(lenenc_null);
    }
  }
  return out;
}

sql_reply syntax_error(std::string_view near) {
  std::string text =
      "You have an error in your SQL syntax; check the manual that corresponds to your Korvo "
      "server version for the right syntax to use near '";
  // At most 80 bytes of the remaining statement are quoted.
  text += near.substr(0, 80);
  text += "' at line 1";
  return sql_reply::error(1064, "42000", std::move(text));
}

}  // namespace kots
