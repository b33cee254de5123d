// Names that try to break out of the dump's comments: a line feed or carriage return ends a "-- "
// comment, "*/" ends a /* */ one, "--" is not allowed inside an XML comment. A database holding
// such names must dump to a text that loads back into exactly the same objects, with nothing of a
// name run as a statement, and every comment that names them must stay one line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"

namespace {

using ko_dump_test::DumpRun;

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
  ko_test::TestServer first(ko_dump_test::catalog_from_text(hostile_catalog()));
  ASSERT_TRUE(first.ok()) << first.error();
  const DumpRun one = ko_dump_test::dump(first, dump_args);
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
  ko_test::TestServer second(ko_dump_test::catalog_from_text(one.out));
  ASSERT_TRUE(second.ok()) << second.error();
  const DumpRun two = ko_dump_test::dump(second, dump_args);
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
  ko_test::TestServer server(ko_dump_test::catalog_from_text(hostile_catalog()));
  ASSERT_TRUE(server.ok()) << server.error();
  const DumpRun run = ko_dump_test::dump(server, {"--xml", "--routines", "--all-databases"});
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

}  // namespace
