// The round trip of tables whose columns use the multi-pass collations (latin2_czech_cs,
// cp1250_czech_cs, tis620_thai_ci): the dump names the collation, escapes the set's bytes, and
// loading it into a fresh server and dumping again gives the same text.
#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "tests/dump/dump_runner.h"
#include "tests/support/param_name.h"

namespace {

using ko_dump_test::dump_run;

struct collation_case {
  const char *charset;
  const char *collation;
  // Values in hexadecimal, so that the catalog does not depend on how the server reads the
  // set's text: Czech words with č, ř, š, ž and ch, or Thai with a leading vowel and a tone
  // mark, next to quotes, a backslash and a NUL.
  const char *values[4];
  bool is_default;  // the set's default collation is not named in the table's definition
};

const collation_case kCases[] = {
    {"latin2",
     "latin2_czech_cs",
     {"636861746127", "E86573746EFD5C", "F865B9656E69BE00", ""},
     false},
    {"cp1250",
     "cp1250_czech_cs",
     {"636861746127", "E86573746EFD5C", "F8659A656E699E00", ""},
     false},
    {"tis620", "tis620_thai_ci", {"E0A1E8A127", "A1A2A35C", "E4A1E9A222", ""}, true},
};

std::string catalog_for(const collation_case &c) {
  std::string sql = "CREATE DATABASE coll DEFAULT CHARACTER SET " + std::string(c.charset) + ";\n";
  sql += "USE coll;\n";
  sql += "CREATE TABLE t (id int NOT NULL, v varchar(40) CHARACTER SET " + std::string(c.charset) +
         " COLLATE " + c.collation +
         " DEFAULT NULL, PRIMARY KEY (id)) ENGINE=KoISAM DEFAULT "
         "CHARSET=" +
         c.charset + ";\n";
  int id = 1;
  for (const char *value : c.values) {
    sql += "INSERT INTO t VALUES (" + std::to_string(id++) + "," +
           (value[0] != 0 ? std::string("X'") + value + "'" : std::string("''")) + ");\n";
  }
  sql += "INSERT INTO t VALUES (9,NULL);\n";
  return sql;
}

std::string from_hex(const std::string &hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

std::string literal(const std::string &text) {
  std::string out = "'";
  for (char ch : text) {
    switch (ch) {
      case '\0':
        out += "\\0";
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
        out += ch;
    }
  }
  return out + "'";
}

dump_run dump_coll(const ko_test::test_server &server, const collation_case &c) {
  return ko_dump_test::dump(server, {std::string("--default-character-set=") + c.charset,
                                     "--skip-dump-date", "--databases", "coll"});
}

void PrintTo(const collation_case &c, std::ostream *os) {
  *os << c.collation;
}

class CollationRoundTrip : public ::testing::TestWithParam<collation_case> {};

TEST_P(CollationRoundTrip, ReloadedDumpIsTheSame) {
  const collation_case &c = GetParam();
  ko_test::test_server first(ko_dump_test::catalog_from_text(catalog_for(c)));
  ASSERT_TRUE(first.ok()) << first.error();
  const dump_run one = dump_coll(first, c);
  ASSERT_EQ(one.status, 0) << one.err;
  const std::string named =
      c.is_default ? std::string("CHARSET=") + c.charset : std::string("COLLATE ") + c.collation;
  EXPECT_NE(one.out.find(named), std::string::npos) << one.out;
  EXPECT_NE(one.out.find("\\'"), std::string::npos) << one.out;
  ko_test::test_server second(ko_dump_test::catalog_from_text(one.out));
  ASSERT_TRUE(second.ok()) << second.error();
  const dump_run two = dump_coll(second, c);
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_TRUE(one.out == two.out) << "first:\n" << one.out << "\nsecond:\n" << two.out;
  // Every value is in the dump byte for byte, escaped as a single-byte set escapes it.
  int id = 1;
  for (const char *value : c.values) {
    const std::string row = "(" + std::to_string(id++) + "," + literal(from_hex(value)) + ")";
    EXPECT_NE(one.out.find(row), std::string::npos) << row << " missing in:\n" << one.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Dump, CollationRoundTrip, ::testing::ValuesIn(kCases),
                         ko_test::printed_name());

}  // namespace
