// The property a backup must have: a dump loaded into a fresh server and dumped again gives the
// same text, byte for byte. The catalog holds every column type, NULLs and empty values, every
// byte value, values around the length-encoding boundaries (250, 251, 65535, 65536 bytes) and one
// of several MiB, multi-byte text, and awkward table and column names.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"
#include "tests/support/param_name.h"
#include "tests/support/raw_client.h"

namespace {

using ko_dump_test::dump_run;

std::string all_bytes() {
  std::string bytes;
  for (int b = 0; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

std::string filler(std::size_t length, char first) {
  std::string text(length, 'x');
  for (std::size_t i = 0; i < length; ++i) text[i] = static_cast<char>(first + (i % 23));
  return text;
}

std::string every_type_catalog() {
  std::string sql =
      "CREATE DATABASE rt DEFAULT CHARACTER SET utf8;\n"
      "USE rt;\n"
      "CREATE TABLE types (\n"
      "  id int NOT NULL,\n"
      "  ti tinyint DEFAULT NULL, si smallint unsigned DEFAULT NULL, mi mediumint DEFAULT NULL,\n"
      "  bi bigint DEFAULT NULL, fl float DEFAULT NULL, db double DEFAULT NULL,\n"
      "  de decimal(12,4) DEFAULT NULL, dt date DEFAULT NULL, tm time DEFAULT NULL,\n"
      "  dtm datetime DEFAULT NULL, ts timestamp NULL DEFAULT NULL, yr year DEFAULT NULL,\n"
      "  ch char(10) DEFAULT NULL, vc varchar(300) DEFAULT NULL, bn binary(4) DEFAULT NULL,\n"
      "  vb varbinary(300) DEFAULT NULL, tb tinyblob, bl blob, mb mediumblob, lb longblob,\n"
      "  tt tinytext, tx text, mt mediumtext, lt longtext,\n"
      "  en enum('a','b','c') DEFAULT NULL, st set('x','y','z') DEFAULT NULL, bt bit(12) DEFAULT "
      "NULL,\n"
      "  PRIMARY KEY (id)\n"
      ") ENGINE=Ombrel DEFAULT CHARSET=utf8;\n";
  sql += "INSERT INTO types (id) VALUES (1);\n";  // every other column NULL
  sql +=
      "INSERT INTO types VALUES (2,0,0,0,0,0,0,0,'2000-01-01','00:00:00','2000-01-01 00:00:00',"
      "'2000-01-01 00:00:00',2000,'','','','','','','','','','','','','','',b'0');\n";
  sql +=
      "INSERT INTO types VALUES (3,-128,65535,-8388608,-9223372036854775808,-1.5,2.25e100,"
      "-12345678.1234,'9999-12-31','838:59:59','9999-12-31 23:59:59','2038-01-19 03:14:07',2155,"
      "'ten chars!','\xC3\xA4\xC3\xB6\xC3\xBC \xE2\x82\xAC \xE6\x97\xA5\xE6\x9C\xAC',X'00FF7F80'," +
      ko_dump_test::sql_hex_literal(all_bytes()) + "," +
      ko_dump_test::sql_hex_literal(all_bytes()) + "," +
      ko_dump_test::sql_hex_literal(all_bytes()) + "," +
      ko_dump_test::sql_hex_literal(filler(250, 'A')) + "," +
      ko_dump_test::sql_hex_literal(filler(251, 'B')) +
      ",'tab\\there','line\\nbreak \\\\ \\' \\\" \\0 \\Z',"
      "'\xF0\x9F\x98\x80 emoji','','b','x,z',b'101010101010');\n";
  sql += "INSERT INTO types (id, vb, bl, lb, tx) VALUES (4," +
         ko_dump_test::sql_hex_literal(filler(250, 'a')) + "," +
         ko_dump_test::sql_hex_literal(filler(65535, 'b')) + "," +
         ko_dump_test::sql_hex_literal(filler(65536, 'c')) + ",'" + filler(251, 'd') + "');\n";
  sql += "INSERT INTO types (id, lb) VALUES (5," +
         ko_dump_test::sql_hex_literal(filler(3 * 1024 * 1024 + 17, '0')) + ");\n";
  // Every byte value in a text column too, as escapes the loader reads back.
  sql += "INSERT INTO types (id, vb, lt) VALUES (6, X'', '";
  for (int b = 1; b < 256; ++b) {
    if (b == '\'' || b == '\\') sql += '\\';
    if (b >= 0x80) break;  // utf8 text: the high half comes as characters below
    sql += static_cast<char>(b);
  }
  sql += "\xC2\x80\xC3\xBF');\n";
  sql +=
      "CREATE TABLE `we``ird \"name\"` (`col 1` int NOT NULL, `sel``ect` varchar(10) DEFAULT NULL,"
      " PRIMARY KEY (`col 1`)) ENGINE=KoISAM DEFAULT CHARSET=latin1;\n"
      "INSERT INTO `we``ird \"name\"` VALUES (1,'a'),(2,NULL),(3,'');\n"
      "CREATE TABLE empty_one (a int DEFAULT NULL) ENGINE=KoISAM;\n";
  return sql;
}

// Triggers go through the round trip too: the reloaded trigger is read from the dump's versioned
// comments and must be stored, and shown again, without their markers. The second one has an
// awkward name and a delimiter inside a string.
std::string trigger_catalog() {
  return every_type_catalog() +
         "DELIMITER ;;\n"
         "CREATE DEFINER=`root`@`localhost` TRIGGER types_bi BEFORE INSERT ON types FOR EACH ROW "
         "SET NEW.ti = NEW.ti ;;\n"
         "CREATE DEFINER=`root`@`localhost` TRIGGER `we``ird_au` AFTER UPDATE ON `we``ird "
         "\"name\"` "
         "FOR EACH ROW SET @last = 'a;b'' ;; c' ;;\n"
         "DELIMITER ;\n";
}

// A random schema and rows from a fixed seed: the same property over values nobody thought of.
std::string random_catalog(unsigned seed) {
  std::mt19937 random(seed);
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const std::vector<std::string> types = {"int",          "bigint",  "double", "decimal(20,6)",
                                          "varchar(200)", "text",    "blob",   "varbinary(100)",
                                          "date",         "datetime"};
  std::string sql = "CREATE DATABASE rnd;\nUSE rnd;\n";
  for (int t = 0; t < 3; ++t) {
    const int columns = 2 + pick(5);
    std::vector<int> kinds;
    sql += "CREATE TABLE r" + std::to_string(t) + " (id int NOT NULL";
    for (int c = 0; c < columns; ++c) {
      kinds.push_back(pick(static_cast<int>(types.size())));
      sql += ", c" + std::to_string(c) + " " + types[kinds.back()] + " DEFAULT NULL";
    }
    sql += ", PRIMARY KEY (id)) ENGINE=Ombrel;\n";
    for (int r = 0; r < 120; ++r) {
      sql += "INSERT INTO r" + std::to_string(t) + " VALUES (" + std::to_string(r);
      for (int kind : kinds) {
        sql += ",";
        if (pick(8) == 0) {
          sql += "NULL";
          continue;
        }
        switch (kind) {
          case 0:
            sql += std::to_string(static_cast<long long>(random() % 2000000000U) - 1000000000LL);
            break;
          case 1:
            sql += std::to_string(static_cast<long long>(random()) * 1234567LL);
            break;
          case 2:
            sql += std::to_string(pick(100000)) + ".5";
            break;
          case 3:
            sql += std::to_string(pick(1000000)) + "." + std::to_string(pick(999999));
            break;
          case 8:
            sql += "'20" + std::to_string(10 + pick(20)) + "-0" + std::to_string(1 + pick(9)) +
                   "-1" + std::to_string(pick(9)) + "'";
            break;
          case 9:
            sql += "'2001-02-03 04:05:0" + std::to_string(pick(10)) + "'";
            break;
          default: {
            std::string bytes;
            const int length = pick(90);
            for (int i = 0; i < length; ++i)
              bytes += static_cast<char>(kind == 4 || kind == 5 ? 32 + pick(95) : pick(256));
            sql += ko_dump_test::sql_hex_literal(bytes);
          }
        }
      }
      sql += ");\n";
    }
  }
  return sql;
}

// The first line where two dumps differ, cut to a readable length.
std::string first_difference(const std::string &a, const std::string &b) {
  std::size_t line = 1, start = 0, i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) {
    if (a[i] == '\n') {
      ++line;
      start = i + 1;
    }
    ++i;
  }
  auto line_of = [&](const std::string &text) {
    const std::size_t end = text.find('\n', start);
    return text.substr(
        start,
        std::min<std::size_t>(end == std::string::npos ? text.size() - start : end - start, 200));
  };
  return "line " + std::to_string(line) + ":\n  first:  " + line_of(a) +
         "\n  second: " + line_of(b);
}

std::string quoted(const std::string &name) {
  std::string text = "`";
  for (char c : name) text += c == '`' ? std::string("``") : std::string(1, c);
  return text + "`";
}

// What a server holds in db, read without korvodump through the tests' own small client: every
// table's CREATE text and every row, NULL apart from the empty value. Comparing this between the
// source and the reloaded server catches what both dumps leave out alike.
std::string server_contents(const ko_test::test_server &server, const std::string &db) {
  rawc::raw_connection client;
  if (!client.connect_tcp(server.port())) return "no connection";
  const auto login = client.login("root", "secret");
  if (!login || login->empty() || (*login)[0] != 0) return "login refused";
  std::string text;
  auto append = [&](const rawc::raw_connection::query_result &r) {
    if (!r.ok) {
      text += "error " + std::to_string(r.code) + ": " + r.message + "\n";
      return;
    }
    for (const auto &row : r.rows) {
      for (const auto &value : row) text += value ? "[" + *value + "]" : std::string("NULL");
      text += "\n";
    }
  };
  const rawc::raw_connection::query_result tables = client.query("SHOW TABLES FROM " + quoted(db));
  append(tables);
  for (const auto &row : tables.rows) {
    if (row.empty() || !row[0]) continue;
    const std::string table = quoted(db) + "." + quoted(*row[0]);
    append(client.query("SHOW CREATE TABLE " + table));
    append(client.query("SELECT * FROM " + table));
  }
  return text;
}

dump_run dump_db(const ko_test::test_server &server, const std::string &db,
                 std::vector<std::string> extra) {
  extra.insert(extra.end(), {"--skip-dump-date", "--databases", db});
  return ko_dump_test::dump(server, extra);
}

// Leaves the first dump in *first_dump when given, for checks of what it holds.
void expect_round_trip(const std::string &catalog, const std::string &db,
                       const std::vector<std::string> &extra, std::string *first_dump = nullptr) {
  ko_test::test_server first(ko_dump_test::catalog_from_text(catalog));
  ASSERT_TRUE(first.ok()) << first.error();
  const dump_run one = dump_db(first, db, extra);
  ASSERT_EQ(one.status, 0) << one.err;
  if (first_dump != nullptr) *first_dump = one.out;
  ko_test::test_server second(ko_dump_test::catalog_from_text(one.out));
  ASSERT_TRUE(second.ok()) << second.error();
  const dump_run two = dump_db(second, db, extra);
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_TRUE(one.out == two.out) << "dump of the reloaded dump differs at "
                                  << first_difference(one.out, two.out);
  const std::string source = server_contents(first, db), reloaded = server_contents(second, db);
  EXPECT_NE(source.find("CREATE TABLE"), std::string::npos) << source.substr(0, 300);
  EXPECT_TRUE(source == reloaded) << "the reloaded server holds other data than the source at "
                                  << first_difference(source, reloaded);
}

struct round_trip_case {
  const char *name;
  std::vector<std::string> args;
};

void PrintTo(const round_trip_case &c, std::ostream *os) {
  *os << c.name;
}

class RoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(RoundTrip, EveryTypeCatalogSurvivesReload) {
  std::string first_dump;
  expect_round_trip(trigger_catalog(), "rt", GetParam().args, &first_dump);
  // Equal dumps prove nothing about triggers unless they are in them.
  EXPECT_NE(first_dump.find("TRIGGER types_bi BEFORE INSERT"), std::string::npos);
  EXPECT_NE(first_dump.find("TRIGGER `we``ird_au` AFTER UPDATE"), std::string::npos);
}

TEST_P(RoundTrip, RandomCatalogSurvivesReload) {
  expect_round_trip(random_catalog(20261218), "rnd", GetParam().args);
}

INSTANTIATE_TEST_SUITE_P(
    Dump, RoundTrip,
    ::testing::Values(round_trip_case{"defaults", {}}, round_trip_case{"hex_blob", {"--hex-blob"}},
                      round_trip_case{"single_row", {"--skip-extended-insert"}},
                      round_trip_case{"net_buffer_4096", {"--net_buffer_length=4096"}}),
    ko_test::printed_name());

// The reloaded data, not only the text: the second server holds the same rows.
TEST(RoundTripData, ReloadedRowsEqualTheOriginal) {
  ko_test::test_server first(ko_dump_test::catalog_from_text(every_type_catalog()));
  ASSERT_TRUE(first.ok()) << first.error();
  const dump_run one = dump_db(first, "rt", {"--hex-blob"});
  ASSERT_EQ(one.status, 0) << one.err;
  ko_test::test_server second(ko_dump_test::catalog_from_text(one.out));
  ASSERT_TRUE(second.ok()) << second.error();
  // A dump without --hex-blob of both servers compares the values through a different writer.
  const dump_run a = dump_db(first, "rt", {});
  const dump_run b = dump_db(second, "rt", {});
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_TRUE(a.out == b.out) << first_difference(a.out, b.out);
  EXPECT_NE(a.out.find("INSERT INTO `types`"), std::string::npos);
}

TEST(RoundTripData, TriggerIsWrappedForReload) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(trigger_catalog()));
  ASSERT_TRUE(server.ok()) << server.error();
  const dump_run run = dump_db(server, "rt", {"--no-data", "--skip-comments"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("/*!50003 SET sql_mode              = '' */ ;\n"
                         "DELIMITER ;;\n"
                         "/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER "
                         "types_bi BEFORE INSERT ON types FOR EACH ROW SET NEW.ti = NEW.ti */;;\n"
                         "DELIMITER ;\n"),
            std::string::npos)
      << run.out;
}

}  // namespace
