// The per-table rules of the structure and data writers that depend on options and engines:
// DELAYED and IGNORE in the insert prefix, engines whose rows are never dumped, the lines
// around the rows, the SET OPTION statement and the korvo.event table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"
#include "tests/support/param_name.h"

namespace {

const char *const engines_catalog =
    "CREATE DATABASE db; USE db;\n"
    "CREATE TABLE k (a int DEFAULT NULL) ENGINE=KoISAM; INSERT INTO k VALUES (1);\n"
    "CREATE TABLE o (a int DEFAULT NULL) ENGINE=Ombrel; INSERT INTO o VALUES (2);\n"
    "CREATE TABLE m (a int DEFAULT NULL) ENGINE=MRG_KOISAM; INSERT INTO m VALUES (3);\n"
    "CREATE TABLE f (a int DEFAULT NULL) ENGINE=FEDERATED; INSERT INTO f VALUES (4);\n"
    "CREATE TABLE d (t datetime DEFAULT NULL, y year DEFAULT NULL) ENGINE=KoISAM;\n"
    "INSERT INTO d VALUES ('2026-01-02 03:04:05.5', 2026), ('x''y\\\\z', NULL),\n"
    // Values of a date's length with one byte of another kind: last, inside, first.
    "  ('2026-01-02 03:04:0''', 1), ('2026-01''02', 2), ('2026-01-02 03:04:05.123456', 3),\n"
    "  ('\"026-01-02 03:04:05.12345', 4), ('20x6-01-02 03:04:05', 5);\n"
    "CREATE DATABASE korvo; USE korvo;\n"
    "CREATE TABLE event (name char(64) DEFAULT NULL) ENGINE=KoISAM; INSERT INTO event VALUES "
    "('e');\n";

struct rule_case {
  const char *name;
  std::vector<std::string> args;
  std::vector<std::string> present;  // pieces the dump must hold
  std::vector<std::string> absent;   // pieces it must not hold
  const char *stderr_has;
};

void PrintTo(const rule_case &c, std::ostream *os) {
  *os << c.name;
}

const std::vector<rule_case> &rule_cases() {
  static const std::vector<rule_case> cases = {
      {"delayed_only_where_the_engine_allows",
       {"--delayed-insert", "--verbose", "db", "k", "o"},
       {"INSERT  DELAYED INTO `k` VALUES (1);", "INSERT INTO `o` VALUES (2);"},
       {"LOCK TABLES `k` WRITE"},  // --delayed-insert turns --add-locks off
       "-- Warning: Unable to use delayed inserts for table 'o' because it's of type Ombrel"},
      {"delayed_ignore",
       {"--delayed-insert", "--insert-ignore", "db", "k"},
       {"INSERT  DELAYED IGNORE INTO `k` VALUES (1);"},
       {},
       ""},
      {"merge_and_federated_rows_skipped",
       {"--verbose", "db", "m", "f"},
       {"CREATE TABLE `m`", "CREATE TABLE `f`"},
       {"INSERT INTO `m`", "INSERT INTO `f`"},
       "-- Warning: Skipping data for table 'm' because it's of type MRG_KOISAM"},
      {"framing_lines",
       {"--no-autocommit", "--compact", "--add-locks", "--disable-keys", "db", "k"},
       {"LOCK TABLES `k` WRITE;\n/*!40000 ALTER TABLE `k` DISABLE KEYS */;\nset autocommit=0;\n"
        "INSERT INTO `k` VALUES (1);\n/*!40000 ALTER TABLE `k` ENABLE KEYS */;\nUNLOCK "
        "TABLES;\ncommit;\n"},
       {},
       ""},
      // Date and time values are copied as they come only while they have that form.
      {"date_values_of_another_form_are_escaped",
       {"--compact", "db", "d"},
       {"INSERT INTO `d` VALUES ('2026-01-02 03:04:05.5',2026),('x\\'y\\\\z',NULL),"
        "('2026-01-02 03:04:0\\'',1),('2026-01\\'02',2),('2026-01-02 03:04:05.123456',3),"
        "('\\\"026-01-02 03:04:05.12345',4),('20x6-01-02 03:04:05',5);"},
       {},
       ""},
      {"date_values_in_single_rows",
       {"--compact", "--skip-extended-insert", "db", "d"},
       {"INSERT INTO `d` VALUES ('2026-01-02 03:04:05.5',2026);\n"
        "INSERT INTO `d` VALUES ('x\\'y\\\\z',NULL);\n"},
       {},
       ""},
      {"korvo_event_needs_events",
       {"--verbose", "korvo", "event"},
       {"CREATE TABLE `event`"},
       {"INSERT INTO `event`"},
       "-- Skipping data table korvo.event, --skip-events was used"},
      {"korvo_event_with_events",
       {"--events", "korvo", "event"},
       {"INSERT INTO `event` VALUES ('e');"},
       {},
       ""},
      {"no_data_note",
       {"--no-data", "--verbose", "db", "k"},
       {"CREATE TABLE `k`"},
       {"Dumping data"},
       "-- Skipping dump data for table 'k', --no-data was used"},
      {"compatible_korvo40_plain_create",
       {"--compatible=korvo40", "--skip-comments", "db", "k"},
       {"DROP TABLE IF EXISTS `k`;\nCREATE TABLE `k` ("},
       {"@saved_cs_client", "SET NAMES"},
       ""},
  };
  return cases;
}

class DataRules : public ::testing::TestWithParam<rule_case> {};

TEST_P(DataRules, Dump) {
  const rule_case &c = GetParam();
  ko_test::test_server server(ko_dump_test::catalog_from_text(engines_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  const auto run = ko_dump_test::dump(server, c.args);
  ASSERT_EQ(run.status, 0) << run.err;
  for (const std::string &piece : c.present)
    EXPECT_NE(run.out.find(piece), std::string::npos) << piece << "\n" << run.out;
  for (const std::string &piece : c.absent)
    EXPECT_EQ(run.out.find(piece), std::string::npos) << piece;
  // "" means that nothing at all was said.
  if (*c.stderr_has == '\0') {
    EXPECT_EQ(run.err, "");
  } else {
    EXPECT_NE(run.err.find(c.stderr_has), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Dump, DataRules, ::testing::ValuesIn(rule_cases()),
                         ko_test::printed_name());

TEST(SetOption, CreateOptionsDecideTheSqlModeAddition) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(engines_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  ASSERT_EQ(ko_dump_test::dump(server, {"db", "k"}).status, 0);
  ASSERT_EQ(
      ko_dump_test::dump(server, {"--skip-create-options", "--skip-quote-names", "db", "k"}).status,
      0);
  std::vector<std::string> sets;
  for (const std::string &q : server.queries())
    if (q.rfind("SET OPTION", 0) == 0) sets.push_back(q);
  ASSERT_EQ(sets.size(), 2u);
  EXPECT_EQ(sets[0], "SET OPTION SQL_QUOTE_SHOW_CREATE=1");
  EXPECT_EQ(sets[1],
            "SET OPTION SQL_QUOTE_SHOW_CREATE=0/*!40102 ,SQL_MODE=concat(@@sql_mode, _utf8 "
            "',NO_KEY_OPTIONS,NO_TABLE_OPTIONS,NO_FIELD_OPTIONS') */");
}

// How values are written, by column kind and mode. A value of a numeric column goes out bare
// only when it has the form of a number: the server's word for "no number" becomes NULL, and
// anything else is an escaped string, so no server can put statements into the dump.
const char *const values_catalog =
    "CREATE DATABASE v; USE v;\n"
    "CREATE TABLE b (x varbinary(10) DEFAULT NULL, y varbinary(10) DEFAULT NULL, z varchar(10) "
    "DEFAULT NULL) ENGINE=Ombrel;\n"
    "INSERT INTO b VALUES ('ABC','','ABC');\n"
    "CREATE TABLE n (d decimal(10,2) DEFAULT NULL, i int DEFAULT NULL, f double DEFAULT NULL) "
    "ENGINE=Ombrel;\n"
    "INSERT INTO n VALUES ('1'');DROP TABLE n;--', '2),(3', '-1.5e+10');\n"
    "INSERT INTO n VALUES ('12.50', 'inf', '.5');\n"
    // Numbers of 8 to 16 bytes, and values of their length that are not numbers.
    "INSERT INTO n VALUES ('1234.5.6', '1234567890123456', '12345678901234.x');\n"
    "INSERT INTO n VALUES ('123.56789', '1234.678', '1.3456789012345.');\n"
    // And of 4 to 7 bytes, a point in the bytes both halves of the quick look hold.
    "INSERT INTO n VALUES ('1.2.5', '1234567', '12.45');\n"
    "INSERT INTO n VALUES ('12.40', '12-45', '1.3456.');\n";

TEST(ValueRules, ByModeAndColumnKind) {
  const struct {
    std::vector<std::string> args;
    const char *expected;
  } cases[] = {
      {{"--hex-blob", "v", "b"}, "INSERT INTO `b` VALUES (0x414243,'','ABC');"},
      {{"--skip-extended-insert", "--hex-blob", "v", "b"},
       "INSERT INTO `b` VALUES (0x414243,'','ABC');"},
      {{"--skip-extended-insert", "v", "b"}, "INSERT INTO `b` VALUES ('ABC','','ABC');"},
      {{"v", "n"},
       "INSERT INTO `n` VALUES ('1\\');DROP TABLE n;--','2),(3',-1.5e+10),(12.50,NULL,.5),"
       "('1234.5.6',1234567890123456,'12345678901234.x'),(123.56789,1234.678,'1.3456789012345.'),"
       "('1.2.5',1234567,12.45),(12.40,'12-45','1.3456.');"},
      {{"--skip-extended-insert", "v", "n"},
       "INSERT INTO `n` VALUES ('1\\');DROP TABLE n;--','2),(3',-1.5e+10);\nINSERT INTO `n` VALUES "
       "(12.50,NULL,.5);"},
  };
  ko_test::test_server server(ko_dump_test::catalog_from_text(values_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  for (const auto &c : cases) {
    const auto run = ko_dump_test::dump(server, c.args);
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.args[0] << "\n" << run.out;
  }
}

}  // namespace
