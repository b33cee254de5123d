// Stored programs loaded from the form a dump writes them in: versioned comments around the
// CREATE keyword, the definer clause and the rest, between DELIMITER lines. What the server
// answers for them must read back to the same text, so that a second dump equals the first.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "testserver/sql_exec.h"
#include "testserver/wire.h"

namespace {

std::optional<std::string> cell(const kots::sql_reply &r, std::size_t row, std::size_t col) {
  std::vector<std::optional<std::string_view>> v(r.fields.size());
  if (row >= r.row_count() || !kots::decode_row(r.row(row), r.fields.size(), v))
    return std::nullopt;
  if (!v[col]) return std::nullopt;
  return std::string(*v[col]);
}

// What the dump does with a SHOW CREATE text: the definer clause goes into its own versioned
// comment, and the whole into a 50003 (50106 for events) one.
std::string dump_form(const std::string &text, const std::string &keyword,
                      const std::string &definer_version, const std::string &outer) {
  std::size_t d = text.find(" DEFINER");
  std::size_t k = d == std::string::npos ? d : text.find(keyword, d);
  std::string body = text;
  if (k != std::string::npos)
    body = text.substr(0, d) + "*/ /*!" + definer_version + text.substr(d, k - d) + "*/ /*!50003" +
           text.substr(k);
  return "/*!" + outer + " " + body + " */";
}

struct kind_case {
  const char *name;       // SHOW CREATE <name> x
  const char *keyword;    // what follows the definer clause
  const char *definer_v;  // version of the definer comment
  const char *outer_v;    // version of the whole
  std::size_t text_col;   // column of the CREATE text in SHOW CREATE
  const char *create;     // the object as first created
};

class StoredText : public ::testing::Test {
 protected:
  static kots::sql_reply run(kots::server_catalog &cat, kots::session_state &s,
                             const std::string &sql) {
    kots::server_config cfg;
    kots::sql_executor ex(cat, cfg, s);
    return ex.execute(sql);
  }
  static void load(kots::server_catalog &cat, const std::string &sql) {
    std::string error;
    ASSERT_TRUE(kots::load_catalog_text(sql, "t.sql", cat, error)) << error;
  }
};

TEST_F(StoredText, DumpFormReadsBackToTheSameText) {
  const std::string base = "CREATE DATABASE d; USE d; CREATE TABLE x (a int, b int);\n";
  const std::vector<kind_case> kinds = {
      {"TRIGGER", " TRIGGER", "50017", "50003", 2,
       "CREATE DEFINER=`root`@`localhost` TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET NEW.b = 1"},
      {"TRIGGER", " TRIGGER", "50017", "50003", 2,
       "CREATE DEFINER=`u`@`%` TRIGGER t AFTER UPDATE ON x FOR EACH ROW BEGIN\n"
       "  /* counts changes; see the log */\n  SET @n = @n + 1; -- one more\n  SET @s = 'a;b';\n"
       "END"},
      {"PROCEDURE", " PROCEDURE", "50020", "50003", 2,
       "CREATE DEFINER=`root`@`localhost` PROCEDURE `p`()\nBEGIN\n  /* body */ SELECT 1;\n"
       "  SELECT 'definer */ text';\nEND"},
      {"FUNCTION", " FUNCTION", "50020", "50003", 2,
       "CREATE DEFINER=`root`@`localhost` FUNCTION `f`(v int) RETURNS int(11)\n"
       "    DETERMINISTIC\nRETURN v + 1"},
      {"EVENT", " EVENT", "50117", "50106", 3,
       "CREATE DEFINER=`root`@`localhost` EVENT `e` ON SCHEDULE EVERY 1 DAY DO BEGIN "
       "/* nightly */ SELECT ';;'; END"},
  };
  for (const kind_case &k : kinds) {
    SCOPED_TRACE(k.create);
    std::string name = std::string(k.create).find("TRIGGER t ") != std::string::npos ? "t"
                       : k.name == std::string("PROCEDURE")                          ? "p"
                       : k.name == std::string("FUNCTION")                           ? "f"
                                                                                     : "e";
    kots::server_catalog first;
    load(first, base + "DELIMITER ;;\n" + k.create + ";;\nDELIMITER ;\n");
    kots::session_state s1;
    s1.db = "d";
    kots::sql_reply a = run(first, s1, std::string("SHOW CREATE ") + k.name + " " + name);
    ASSERT_EQ(a.row_count(), 1u) << a.message;
    std::optional<std::string> text = cell(a, 0, k.text_col);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, k.create);

    kots::server_catalog second;
    load(second, base + "DELIMITER ;;\n" + dump_form(*text, k.keyword, k.definer_v, k.outer_v) +
                     ";;\nDELIMITER ;\n");
    kots::session_state s2;
    s2.db = "d";
    kots::sql_reply b = run(second, s2, std::string("SHOW CREATE ") + k.name + " " + name);
    ASSERT_EQ(b.row_count(), 1u) << b.message;
    EXPECT_EQ(cell(b, 0, k.text_col), text);
    if (std::string(k.name) == "TRIGGER") {
      // SHOW TRIGGERS lists the statement after FOR EACH ROW, from the same stored text.
      kots::sql_reply l = run(second, s2, "SHOW TRIGGERS LIKE 'x'");
      ASSERT_EQ(l.row_count(), 1u);
      std::string stmt = text->substr(text->find("FOR EACH ROW ") + 13);
      EXPECT_EQ(cell(l, 0, 3), stmt);
      EXPECT_EQ(cell(run(first, s1, "SHOW TRIGGERS LIKE 'x'"), 0, 3), stmt);
    }
  }
}

// A comment skipped for its version is a comment, and stays in the body as one.
TEST_F(StoredText, SkippedVersionedCommentStaysInTheBody) {
  kots::server_catalog cat;
  load(cat,
       "CREATE DATABASE d; USE d; CREATE TABLE x (a int);\nDELIMITER ;;\n"
       "/*!50003 CREATE*/ /*!50017 DEFINER=`root`@`localhost`*/ /*!50003 TRIGGER t BEFORE INSERT "
       "ON x FOR EACH ROW SET @a = 1 /*!99999 + 2 */ + 3 */;;\nDELIMITER ;\n");
  kots::session_state s;
  s.db = "d";
  EXPECT_EQ(
      cell(run(cat, s, "SHOW CREATE TRIGGER t"), 0, 2),
      "CREATE DEFINER=`root`@`localhost` TRIGGER t BEFORE INSERT ON x FOR EACH ROW SET @a = 1 "
      "/*!99999 + 2 */ + 3");
}

// The settings a dump puts around each object are the ones SHOW CREATE reports back.
TEST_F(StoredText, ObjectsKeepTheSettingsTheyWereCreatedUnder) {
  kots::server_catalog cat;
  load(cat,
       "CREATE DATABASE d DEFAULT CHARACTER SET utf8; USE d;\n"
       "/*!50003 SET character_set_client  = latin1 */ ;\n"
       "/*!50003 SET collation_connection  = latin1_swedish_ci */ ;\n"
       "ALTER DATABASE d CHARACTER SET latin1 COLLATE latin1_swedish_ci ;\n"
       "DELIMITER ;;\n/*!50003 CREATE*/ /*!50020 DEFINER=`root`@`localhost`*/ /*!50003 PROCEDURE "
       "p() SELECT 1 */;;\nDELIMITER ;\n"
       "ALTER DATABASE d CHARACTER SET utf8 COLLATE utf8_general_ci ;\n");
  kots::session_state s;
  s.db = "d";
  kots::sql_reply r = run(cat, s, "SHOW CREATE PROCEDURE p");
  ASSERT_EQ(r.row_count(), 1u) << r.message;
  EXPECT_EQ(cell(r, 0, 3), "latin1");
  EXPECT_EQ(cell(r, 0, 4), "latin1_swedish_ci");
  EXPECT_EQ(cell(r, 0, 5), "latin1_swedish_ci");
  EXPECT_EQ(cell(run(cat, s, "select @@collation_database"), 0, 0), "utf8_general_ci");
}

}  // namespace
