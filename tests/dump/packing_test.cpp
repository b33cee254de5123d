// The packing rule of extended INSERT statements at its boundary: with --net_buffer_length=4096
// and an insert prefix of 25 bytes, rows of 1000 bytes (1002 with the separator) go four to a
// statement, because a fifth would bring the running total from 4037 to 5039. A row longer than
// the bound still goes out, alone; an empty table gets its framing lines and no INSERT.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"

namespace {

std::vector<std::string> insert_lines(const std::string &dump) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < dump.size()) {
    std::size_t end = dump.find('\n', start);
    if (end == std::string::npos) end = dump.size();
    const std::string line = dump.substr(start, end - start);
    if (line.rfind("INSERT", 0) == 0) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::size_t rows_in(const std::string &statement) {
  std::size_t rows = 0;
  for (std::size_t at = statement.find("('"); at != std::string::npos;
       at = statement.find("('", at + 1))
    ++rows;
  return rows;
}

std::string catalog_with_rows(int rows, std::size_t value_length) {
  std::string sql = "CREATE DATABASE p; USE p;\nCREATE TABLE abc (v text) ENGINE=Ombrel;\n";
  for (int r = 0; r < rows; ++r)
    sql += "INSERT INTO abc VALUES ('" +
           std::string(value_length, static_cast<char>('a' + r % 26)) + "');\n";
  sql += "CREATE TABLE nothing (a int DEFAULT NULL) ENGINE=Ombrel;\n";
  return sql;
}

TEST(Packing, FourRowsOfThousandBytesPerStatement) {
  // "('" + 996 bytes + "')" is 1000 bytes of row text.
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog_with_rows(9, 996)));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = ko_dump_test::dump(server, {"--net_buffer_length=4096", "p", "abc"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> statements = insert_lines(run.out);
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(rows_in(statements[0]), 4u);
  EXPECT_EQ(rows_in(statements[1]), 4u);
  EXPECT_EQ(rows_in(statements[2]), 1u);
  // prefix + 4 rows + 3 commas + ";" on one line
  EXPECT_EQ(statements[0].size(), 25u + 4 * 1000 + 3 + 1);
  EXPECT_EQ(statements[0].rfind("INSERT INTO `abc` VALUES ('", 0), 0u);
}

TEST(Packing, OneByteLessFitsAFifthRowNever) {
  // Rows of 999 bytes: 29 + 5 * 1001 = 5034 is still over 4096, four stay the most.
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog_with_rows(8, 995)));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = ko_dump_test::dump(server, {"--net_buffer_length=4096", "p", "abc"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> statements = insert_lines(run.out);
  ASSERT_EQ(statements.size(), 2u);
  EXPECT_EQ(rows_in(statements[0]), 4u);
  EXPECT_EQ(rows_in(statements[1]), 4u);
}

TEST(Packing, RowLongerThanTheBoundStandsAlone) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(
      "CREATE DATABASE p; USE p;\nCREATE TABLE abc (v text) ENGINE=Ombrel;\n"
      "INSERT INTO abc VALUES ('short');\n"
      "INSERT INTO abc VALUES ('" +
      std::string(6000, 'L') +
      "');\n"
      "INSERT INTO abc VALUES ('after');\n"));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = ko_dump_test::dump(server, {"--net_buffer_length=4096", "p", "abc"});
  ASSERT_EQ(run.status, 0) << run.err;
  const std::vector<std::string> statements = insert_lines(run.out);
  ASSERT_EQ(statements.size(), 3u);
  EXPECT_EQ(statements[0], "INSERT INTO `abc` VALUES ('short');");
  EXPECT_EQ(statements[1], "INSERT INTO `abc` VALUES ('" + std::string(6000, 'L') + "');");
  EXPECT_EQ(statements[2], "INSERT INTO `abc` VALUES ('after');");
}

TEST(Packing, EmptyTableHasFramingButNoInsert) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog_with_rows(0, 1)));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = ko_dump_test::dump(server, {"--no-create-info", "p", "nothing"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("\n--\n-- Dumping data for table `nothing`\n--\n\n"
                         "LOCK TABLES `nothing` WRITE;\n"
                         "/*!40000 ALTER TABLE `nothing` DISABLE KEYS */;\n"
                         "/*!40000 ALTER TABLE `nothing` ENABLE KEYS */;\n"
                         "UNLOCK TABLES;\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(insert_lines(run.out).empty());
}

// A statement that would land exactly on the bound is closed: the running total must stay
// strictly below --net_buffer_length. The prefix "INSERT INTO `ab` VALUES " is 24 bytes, so
// init_length is 28, and a row of 2034 bytes with its separator brings a statement of two rows
// to 28 + 2 * 2034 = 4096.
TEST(Packing, TheBoundItselfIsNeverReached) {
  const struct {
    std::size_t value_length;  // row text is the value plus "('" and "')"
    std::size_t rows_per_statement;
    const char *why;
  } cases[] = {
      {2028, 1, "two rows would make exactly 4096"},
      {2027, 2, "two rows make 4094, one byte under the bound twice over"},
  };
  for (const auto &c : cases) {
    std::string sql = "CREATE DATABASE p; USE p;\nCREATE TABLE ab (v text) ENGINE=Ombrel;\n";
    for (int r = 0; r < 4; ++r)
      sql += "INSERT INTO ab VALUES ('" + std::string(c.value_length, static_cast<char>('a' + r)) +
             "');\n";
    ko_test::test_server server(ko_dump_test::catalog_from_text(sql));
    ASSERT_TRUE(server.ok()) << server.error();
    const auto run = ko_dump_test::dump(server, {"--net_buffer_length=4096", "p", "ab"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> statements = insert_lines(run.out);
    ASSERT_EQ(statements.size(), 4 / c.rows_per_statement) << c.why;
    for (const std::string &statement : statements)
      EXPECT_EQ(rows_in(statement), c.rows_per_statement) << c.why;
  }
}

}  // namespace
