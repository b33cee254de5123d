// Names that try to break out of the dump's comments: a line feed or carriage return ends a "-- "
// comment, "*/" ends a /* */ one, "--" is not allowed inside an XML comment. A database holding
// such names must dump to a text that loads back into exactly the same objects, with nothing of a
// name run as a statement, and every comment that names them must stay one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"

namespace {

using ko_dump_test::dump_run;

// Dropped by any name whose tail runs as SQL on reload.
constexpr const char *sentinel =
    "CREATE DATABASE sentinel;\nUSE sentinel;\nCREATE TABLE keep (a int) ENGINE=KoISAM;\n";

std::string hostile_catalog() {
  return std::string(sentinel) +
         "CREATE DATABASE `r\nDROP DATABASE sentinel;\n-- `;\n"
         "USE `r\nDROP DATABASE sentinel;\n-- `;\n"
         "CREATE TABLE `nl\nDROP DATABASE sentinel;\n` (id int) ENGINE=KoISAM;\n"
         "INSERT INTO `nl\nDROP DATABASE sentinel;\n` VALUES (1);\n"
         "CREATE TABLE `cr\rDROP DATABASE sentinel;\r` (id int) ENGINE=KoISAM;\n"
         "CREATE TABLE `a*/DROP DATABASE sentinel;/*b` (id int) ENGINE=KoISAM;\n"
         "INSERT INTO `a*/DROP DATABASE sentinel;/*b` VALUES (2);\n"
         "CREATE TABLE `x--y` (id int) ENGINE=KoISAM;\n"
         "CREATE VIEW `v\nDROP DATABASE sentinel;\n-- ` AS SELECT id FROM `x--y`;\n"
         "CREATE VIEW `w*/DROP DATABASE sentinel;/*b` AS SELECT id FROM `x--y`;\n"
         "CREATE DEFINER=`u*/DROP DATABASE sentinel;/*`@`localhost` VIEW `definer_view` AS SELECT "
         "id FROM `x--y`;\n"
         "CREATE VIEW `column_view` AS SELECT id AS `c*/DROP DATABASE sentinel;/*` FROM `x--y`;\n"
         "CREATE VIEW `literal_view` AS SELECT id FROM `x--y` WHERE '*/DROP DATABASE sentinel;/*' "
         "<> '';\n"
         "DELIMITER ;;\n"
         "CREATE DEFINER=`root`@`localhost` PROCEDURE `p\nDROP DATABASE sentinel;\n-- `() SELECT "
         "1;;\n"
         "CREATE DEFINER=`root`@`localhost` EVENT `e\nDROP DATABASE sentinel;\n-- ` ON SCHEDULE "
         "EVERY 1 "
         "DAY DO SELECT 1;;\n"
         "CREATE DEFINER=`root`@`localhost` PROCEDURE `q*/DROP DATABASE sentinel;/*b`() SELECT "
         "1;;\n"
         "CREATE DEFINER=`u*/DROP DATABASE sentinel;/*`@`localhost` PROCEDURE `by_definer`() "
         "SELECT 1;;\n"
         "CREATE DEFINER=`root`@`localhost` PROCEDURE `literal_body`() SELECT "
         "'*/DROP DATABASE sentinel;/*';;\n"
         "CREATE DEFINER=`root`@`localhost` EVENT `f*/DROP DATABASE sentinel;/*b` ON SCHEDULE "
         "EVERY 1 DAY DO SELECT '*/DROP DATABASE sentinel;/*';;\n"
         "CREATE DEFINER=`root`@`localhost` TRIGGER `t*/DROP DATABASE sentinel;/*b` BEFORE INSERT "
         "ON `x--y` FOR EACH ROW SET @x = 1;;\n"
         "CREATE DEFINER=`u*/DROP DATABASE sentinel;/*`@`localhost` TRIGGER `by_definer` AFTER "
         "INSERT ON `x--y` FOR EACH ROW SET @x = '*/DROP DATABASE sentinel;/*';;\n"
         "DELIMITER ;\n";
}

const std::vector<std::string> dump_args = {"--skip-dump-date", "--routines", "--events",
                                            "--all-databases"};

TEST(HostileNames, DumpLoadsBackToTheSameObjectsAndNothingMore) {
  ko_test::test_server first(ko_dump_test::catalog_from_text(hostile_catalog()));
  ASSERT_TRUE(first.ok()) << first.error();
  const dump_run one = ko_dump_test::dump(first, dump_args);
  ASSERT_EQ(one.status, 0) << one.err;
  // Each comment that names a hostile object names it on one line, in the visible form.
  const char *comment_lines[] = {
      "\n-- Current Database: `r\\nDROP DATABASE sentinel;\\n-- `\n",
      "\n-- Table structure for table `nl\\nDROP DATABASE sentinel;\\n`\n",
      "\n-- Dumping data for table `nl\\nDROP DATABASE sentinel;\\n`\n",
      "\n-- Table structure for table `cr\\rDROP DATABASE sentinel;\\r`\n",
      "\n-- Dumping data for table `a*/DROP DATABASE sentinel;/*b`\n",
      "\n-- Final view structure for view `v\\nDROP DATABASE sentinel;\\n-- `\n",
      "\n-- Dumping routines for database 'r\\nDROP DATABASE sentinel;\\n-- '\n",
      "\n-- Dumping events for database 'r\\nDROP DATABASE sentinel;\\n-- '\n",
  };
  for (const char *line : comment_lines) EXPECT_NE(one.out.find(line), std::string::npos) << line;
  EXPECT_EQ(one.out.find("\n-- Dumping routines for database 'r\nDROP"), std::string::npos);
  EXPECT_EQ(one.out.find('\r'), one.out.find("cr\rDROP") + 2) << "a carriage return outside a name";
  EXPECT_NE(one.out.find("\nALTER TABLE `a*/DROP DATABASE sentinel;/*b` DISABLE KEYS;\n"),
            std::string::npos);

  // The reloaded server dumps to the same text: the same objects, the sentinel still there.
  ko_test::test_server second(ko_dump_test::catalog_from_text(one.out));
  ASSERT_TRUE(second.ok()) << second.error();
  const dump_run two = ko_dump_test::dump(second, dump_args);
  ASSERT_EQ(two.status, 0) << two.err;
  EXPECT_NE(two.out.find("CREATE TABLE `keep`"), std::string::npos) << "the sentinel was dropped";
  // Objects whose text holds "*/" are written bare and still come back.
  const char *bare_objects[] = {
      "VIEW `w*/DROP DATABASE sentinel;/*b`",
      "DEFINER=`u*/DROP DATABASE sentinel;/*`@`localhost` SQL SECURITY DEFINER VIEW `definer_view`",
      "`c*/DROP DATABASE sentinel;/*`",
      "'*/DROP DATABASE sentinel;/*' <> ''",
      "PROCEDURE `q*/DROP DATABASE sentinel;/*b`",
      "PROCEDURE `by_definer`",
      "PROCEDURE `literal_body`() SELECT '*/DROP DATABASE sentinel;/*'",
      "EVENT `f*/DROP DATABASE sentinel;/*b`",
      "TRIGGER `t*/DROP DATABASE sentinel;/*b`",
      "TRIGGER `by_definer`",
  };
  for (const char *text : bare_objects) EXPECT_NE(two.out.find(text), std::string::npos) << text;
  EXPECT_TRUE(one.out == two.out) << "first dump:\n" << one.out << "\nsecond dump:\n" << two.out;
}

TEST(HostileNames, XmlCommentsStayWellFormed) {
  ko_test::test_server server(ko_dump_test::catalog_from_text(hostile_catalog()));
  ASSERT_TRUE(server.ok()) << server.error();
  const dump_run run = ko_dump_test::dump(server, {"--xml", "--routines", "--all-databases"});
  ASSERT_EQ(run.status, 0) << run.err;
  for (std::size_t open = run.out.find("<!--"); open != std::string::npos;
       open = run.out.find("<!--", open + 4)) {
    const std::size_t close = run.out.find("-->", open + 4);
    ASSERT_NE(close, std::string::npos);
    const std::string inside = run.out.substr(open + 4, close - open - 4);
    EXPECT_EQ(inside.find("--"), std::string::npos) << inside;
    EXPECT_NE(inside.back(), '-') << inside;
  }
}

// A server without SHOW CREATE TRIGGER: the statement is rebuilt from the listing, whose timing,
// event and sql_mode cells go into SQL. A timing that is not a word is refused (the trigger is
// reported, nothing of the cell is written); an sql_mode that is not a list of words is written
// as an escaped literal; an ordinary one keeps its usual form.
TEST(HostileNames, OldServerTriggerListingCellsCannotWriteSql) {
  const std::string catalog =
      std::string(sentinel) +
      "CREATE DATABASE d;\nUSE d;\nCREATE TABLE t (id int) ENGINE=KoISAM;\nDELIMITER ;;\n"
      "CREATE DEFINER=`root`@`localhost` TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET @x = 1;;\n";
  const struct {
    const char *fault;  // empty: none
    int status;
    const char *written;    // in the dump
    const char *forbidden;  // never in the dump
  } cases[] = {
      {"", 0, "SET SESSION SQL_MODE=\"", nullptr},
      {"cell:match=show triggers,column=4,text=BEFORE INSERT ON t FOR EACH ROW DROP DATABASE "
       "sentinel; --",
       2, nullptr, "DROP DATABASE sentinel"},
      {"cell:match=show triggers,column=6,text=ANSI\"; DROP DATABASE sentinel; SET @a=\"", 0,
       "SET SESSION SQL_MODE='ANSI\\\"; DROP DATABASE sentinel; SET @a=\\\"'",
       "SQL_MODE=\"ANSI\";"},
  };
  for (const auto &c : cases) {
    std::vector<std::string> server_args = {"--version", "5.0.95-log"};
    if (*c.fault != '\0') server_args.insert(server_args.end(), {"--fault", c.fault});
    ko_test::test_server server(ko_dump_test::catalog_from_text(catalog, server_args));
    ASSERT_TRUE(server.ok()) << server.error();
    const dump_run run = ko_dump_test::dump(server, {"--force", "--databases", "d"});
    EXPECT_EQ(run.status, c.status) << c.fault << "\n" << run.err;
    if (c.status != 0) {
      EXPECT_NE(run.err.find("no usable timing"), std::string::npos) << run.err;
    }
    if (c.written != nullptr) {
      EXPECT_NE(run.out.find(c.written), std::string::npos) << run.out;
    }
    if (c.forbidden != nullptr) {
      EXPECT_EQ(run.out.find(c.forbidden), std::string::npos) << c.fault << "\n" << run.out;
    }
  }
}

}  // namespace
