// The round trip in the East Asian sets whose trail bytes include the backslash (0x5C): a dump
// made with --default-character-set=<set> must escape every string without splitting such a
// character, so that loading it into a fresh server and dumping again gives the same text and
// the very same bytes. None of these sets has 0x27 or 0x22 as a trail byte (trails start at
// 0x40), so the quotes appear here only as ASCII characters next to the 0x5C trails.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "charset/charset.h"
#include "client/quoting.h"
#include "client/settings.h"
#include "libkorvo/korvo.h"
#include "tests/dump/dump_runner.h"
#include "tests/support/param_name.h"

namespace {

using ko_dump_test::dump_run;
using maybe_text = std::optional<std::string>;

struct set_case {
  const char *name;
  // Lead bytes of the two-byte characters, written here independently of the character-set
  // library so that the catalog does not inherit a fault of the code under test.
  bool (*is_lead)(unsigned char);
  std::vector<std::string> characters;  // two-byte characters whose trail byte is 0x5C
  std::string single_high;              // a one-byte character from 0x80 up, or empty
};

bool sjis_lead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
bool big5_lead(unsigned char c) {
  return c >= 0xA1 && c <= 0xF9;
}
bool gbk_lead(unsigned char c) {
  return c >= 0x81 && c <= 0xFE;
}

const set_case kSets[] = {
    {"sjis", sjis_lead, {"\x81\x5C", "\x83\x5C", "\x95\x5C"}, "\xB1"},
    {"cp932", sjis_lead, {"\x81\x5C", "\x83\x5C", "\xFA\x5C"}, "\xB1"},
    {"big5", big5_lead, {"\xA4\x5C", "\xB3\x5C", "\xA1\x5C"}, ""},
    {"gbk", gbk_lead, {"\x95\x5C", "\x81\x5C", "\xC4\x5C"}, ""},
};

// Values by id: each 0x5C trail next to ASCII quotes and backslashes, at the start and the very
// end of a value (where a split character would swallow the closing quote), NULL and empty.
std::map<int, maybe_text> values_for(const set_case &set) {
  const std::string &a = set.characters[0];
  const std::string &b = set.characters[1];
  const std::string &c = set.characters[2];
  std::map<int, maybe_text> values = {
      {1, a},
      {2, a + b + c},
      {3, "x" + a + "'"},
      {4, a + "\\"},
      {5, "\\" + b + "\"" + c + "\\\\'"},
      {6, "It's \"" + a + "\" \\ " + b + b + "''"},
      {7, std::nullopt},
      {8, std::string()},
      {9, c + "\n" + a + "\t\r" + b},
  };
  // Long enough for the escaping's block scan: a 0x5C trail at every offset of a 16-byte block.
  std::string long_value;
  for (int k = 0; k < 40; ++k)
    long_value += std::string(static_cast<std::size_t>(k % 5), 'y') + set.characters[k % 3] +
                  (k % 4 == 0 ? "'" : "") + (k % 7 == 0 ? "\\" : "");
  values[11] = long_value;
  // A one-byte high character is followed by a real backslash, which must be escaped.
  if (!set.single_high.empty()) values[10] = set.single_high + "\\" + set.single_high + a + "'";
  return values;
}

// A string literal as the client's escaping must write it in the set: two-byte characters are
// copied whole, and only NUL, line feed, carriage return, control-Z, the two quotes and the
// backslash get a backslash.
std::string literal(const set_case &set, const std::string &text) {
  std::string out = "'";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (set.is_lead(byte) && i + 1 < text.size()) {
      out += text.substr(i, 2);
      ++i;
      continue;
    }
    switch (byte) {
      case '\0':
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case 0x1A:
        out += "\\Z";
        break;
      case '\'':
        out += "\\'";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      default:
        out += text[i];
    }
  }
  return out + "'";
}

std::string database_of(const set_case &set) {
  return std::string("cjk_") + set.name;
}

// The catalog of one set. With raw_text the values are string literals whose bytes are in the
// set itself, which the server must read in its client character set; otherwise they are
// hexadecimal literals, which any server reads byte for byte.
enum class value_form { raw_text, hex };

std::string catalog_for(const set_case &set, value_form form) {
  const std::string cs = set.name;
  std::string sql = "SET NAMES " + cs + ";\n";
  sql += "CREATE DATABASE " + database_of(set) + " DEFAULT CHARACTER SET " + cs + ";\n";
  sql += "USE " + database_of(set) + ";\n";
  sql += "CREATE TABLE t (id int NOT NULL, v varchar(100) CHARACTER SET " + cs +
         " DEFAULT NULL, tx text, PRIMARY KEY (id)) ENGINE=KoISAM DEFAULT CHARSET=" + cs + ";\n";
  for (const auto &[id, value] : values_for(set)) {
    const std::string text = !value                    ? "NULL"
                             : form == value_form::hex ? ko_dump_test::sql_hex_literal(*value)
                                                       : literal(set, *value);
    sql += "INSERT INTO t VALUES (" + std::to_string(id) + "," + text + "," + text + ");\n";
  }
  // A table whose name ends in a 0x5C trail byte: the dump names it in SHOW ... LIKE patterns,
  // which only a server that reads the set can be given.
  if (form == value_form::raw_text)
    sql += "CREATE TABLE `" + set.characters[2] +
           "` (v varchar(10)) ENGINE=KoISAM;\nINSERT INTO `" + set.characters[2] + "` VALUES (" +
           literal(set, set.characters[0]) + ");\n";
  return sql;
}

dump_run dump_set(const ko_test::test_server &server, const set_case &set,
                  std::vector<std::string> extra) {
  extra.insert(extra.end(), {std::string("--default-character-set=") + set.name, "--skip-dump-date",
                             "--databases", database_of(set)});
  return ko_dump_test::dump(server, extra);
}

// The rows the server holds, read through the client library: column v and column tx by id.
struct dumped_rows {
  std::string error;
  std::map<int, std::pair<maybe_text, maybe_text>> by_id;
};

dumped_rows read_rows(const ko_test::test_server &server, const set_case &set) {
  dumped_rows rows;
  korvo_handle handle;
  EXPECT_NE(korvo_init(&handle), nullptr);
  EXPECT_EQ(korvo_options(&handle, option_charset_name, set.name), 0);
  const std::string db = database_of(set);
  if (korvo_real_connect(&handle, "127.0.0.1", "root", "secret", db.c_str(),
                         static_cast<unsigned>(server.port()), nullptr, 0) == nullptr ||
      korvo_query(&handle, "SELECT id, v, tx FROM t ORDER BY id") != 0) {
    rows.error = korvo_error(&handle);
    korvo_close(&handle);
    return rows;
  }
  korvo_result *result = korvo_store_result(&handle);
  if (result == nullptr) {
    rows.error = korvo_error(&handle);
    korvo_close(&handle);
    return rows;
  }
  while (korvo_row row = korvo_fetch_row(result)) {
    const std::uint64_t *lengths = korvo_fetch_lengths(result);
    auto cell = [&](int i) -> maybe_text {
      if (row[i] == nullptr) return std::nullopt;
      return std::string(row[i], lengths[i]);
    };
    rows.by_id[std::stoi(std::string(row[0], lengths[0]))] = {cell(1), cell(2)};
  }
  korvo_free_result(result);
  korvo_close(&handle);
  return rows;
}

std::string shown(const maybe_text &value) {
  if (!value) return "NULL";
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  for (unsigned char c : *value) {
    text += digits[c >> 4];
    text += digits[c & 0xF];
    text += ' ';
  }
  return "[" + text + "]";
}

void expect_rows(const dumped_rows &rows, const std::map<int, maybe_text> &expected,
                 const char *which) {
  ASSERT_TRUE(rows.error.empty()) << which << ": " << rows.error;
  ASSERT_EQ(rows.by_id.size(), expected.size()) << which;
  for (const auto &[id, value] : expected) {
    const auto found = rows.by_id.find(id);
    ASSERT_NE(found, rows.by_id.end()) << which << ": row " << id;
    EXPECT_EQ(shown(found->second.first), shown(value)) << which << ": v of row " << id;
    EXPECT_EQ(shown(found->second.second), shown(value)) << which << ": tx of row " << id;
  }
}

struct option_case {
  const char *name;
  std::vector<std::string> args;
};

const option_case kOptions[] = {
    {"extended", {}},
    {"single_row", {"--skip-extended-insert", "--complete-insert"}},
    {"net_buffer_4096", {"--net_buffer_length=4096"}},
};

// The SHOW ... LIKE argument for an exact name: a 0x5C that ends a character of the connection's
// set is not a backslash, and doubling it would end the literal inside the character.
TEST(CjkLikeQuoting, TrailByteIsNotABackslash) {
  const struct {
    const char *set;
    std::string name;
    std::string quoted;
  } cases[] = {
      {"sjis", "\x95\x5C", "'\x95\x5C'"},
      {"sjis", "\x95\x5C_\\", "'\x95\x5C\\_\\\\\\\\'"},
      {"cp932", "\x81\x5C", "'\x81\x5C'"},
      {"big5", "\xA4\x5C%", "'\xA4\x5C\\%'"},
      {"gbk", "a\x81\x5C'", "'a\x81\x5C\\''"},
      // A lead byte before a byte that is no trail starts no character: "%" is still escaped.
      {"sjis", "\x95%", "'\x95\\%'"},
      // In a single-byte set every 0x5C is a backslash.
      {"latin1", "\x95\x5C", "'\x95\\\\\\\\'"},
  };
  for (const auto &c : cases) {
    const charset_desc *set = get_charset_by_csname(c.set, cs_flag_primary, kof_no_flags);
    ASSERT_NE(set, nullptr) << c.set;
    EXPECT_EQ(like_quoted(c.name, set), c.quoted) << c.set << ": " << shown(c.name);
  }
}

// The same for identifiers: a 0x60 trail byte is not a backtick to double.
TEST(CjkNameQuoting, TrailByteIsNotABacktick) {
  const struct {
    const char *set;
    std::string name;
    std::string quoted;
  } cases[] = {
      {"sjis", "\x81\x60", "`\x81\x60`"},
      {"big5", "a`\xA1\x60", "`a``\xA1\x60`"},
      {"gbk", "\x81\x60\x81\x5C", "`\x81\x60\x81\x5C`"},
      {"latin1", "\x81\x60", "`\x81```"},
  };
  const dump_settings settings;
  for (const auto &c : cases) {
    name_quoting how = settings.quoting();
    how.connection_set = get_charset_by_csname(c.set, cs_flag_primary, kof_no_flags);
    ASSERT_NE(how.connection_set, nullptr) << c.set;
    EXPECT_EQ(quoted(c.name, true, how), c.quoted) << c.set << ": " << shown(c.name);
  }
}

void PrintTo(const set_case &set, std::ostream *os) {
  *os << set.name;
}

class CjkRoundTrip : public ::testing::TestWithParam<set_case> {};

// The client half: whatever the server, every value comes out as the set's own escaping of it,
// with no backslash inserted before a 0x5C trail byte and none of them escaped.
TEST_P(CjkRoundTrip, DumpWritesEachCharacterWhole) {
  const set_case &set = GetParam();
  const std::map<int, maybe_text> expected = values_for(set);
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog_for(set, value_form::hex)));
  if (!server.ok() && server.error().find("Unknown character set") != std::string::npos)
    GTEST_SKIP() << "the test server does not know " << set.name << ": " << server.error();
  ASSERT_TRUE(server.ok()) << server.error();
  expect_rows(read_rows(server, set), expected, "catalog");

  for (const option_case &options : kOptions) {
    SCOPED_TRACE(options.name);
    const dump_run run = dump_set(server, set, options.args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(std::string("/*!40101 SET NAMES ") + set.name + " */;"),
              std::string::npos);
    for (const auto &[id, value] : expected) {
      const std::string text = value ? literal(set, *value) : "NULL";
      const std::string row = "(" + std::to_string(id) + "," + text + "," + text + ")";
      EXPECT_NE(run.out.find(row), std::string::npos)
          << "row " << id << " is not written as " << row << " in:\n"
          << run.out;
    }
  }
}

// The whole property: the dump loads into a fresh server with the same bytes, and dumping that
// server again gives the same text.
TEST_P(CjkRoundTrip, ReloadedDumpHoldsTheSameBytes) {
  const set_case &set = GetParam();
  const std::map<int, maybe_text> expected = values_for(set);
  // The catalog itself is text in the set, read the way the dump will be read back.
  ko_test::test_server first(
      ko_dump_test::catalog_from_text(catalog_for(set, value_form::raw_text)));
  if (!first.ok()) {
    // Only a fault of the server's reading of the set's text is passed over here: the same
    // catalog with hexadecimal values must load.
    ko_test::test_server hex(ko_dump_test::catalog_from_text(catalog_for(set, value_form::hex)));
    if (hex.ok() || hex.error().find("Unknown character set") != std::string::npos)
      GTEST_SKIP() << "the test server cannot read string literals in " << set.name
                   << " (it takes a character apart at its 0x5C trail byte, or does not know the "
                      "set), so no dump in this set can be reloaded: "
                   << first.error();
  }
  ASSERT_TRUE(first.ok()) << first.error();
  expect_rows(read_rows(first, set), expected, "original catalog");

  for (const option_case &options : kOptions) {
    SCOPED_TRACE(options.name);
    const dump_run one = dump_set(first, set, options.args);
    ASSERT_EQ(one.status, 0) << one.err;
    EXPECT_NE(one.out.find("INSERT INTO `" + set.characters[2] + "`"), std::string::npos);
    ko_test::test_server second(ko_dump_test::catalog_from_text(one.out));
    ASSERT_TRUE(second.ok()) << second.error();
    expect_rows(read_rows(second, set), expected, "reloaded dump");
    const dump_run two = dump_set(second, set, options.args);
    ASSERT_EQ(two.status, 0) << two.err;
    EXPECT_TRUE(one.out == two.out) << "the dump of the reloaded dump differs";
  }
}

INSTANTIATE_TEST_SUITE_P(Dump, CjkRoundTrip, ::testing::ValuesIn(kSets), ko_test::printed_name());

}  // namespace
