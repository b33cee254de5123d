// Stored routines and events: each definition wrapped in the statements that recreate its
// context (character sets, SQL mode, database collation, time zone), between DELIMITER lines
// whose delimiter the body cannot hold, with the definer clause of the header in its own
// versioned comment. Also the rewrite and delimiter rules driven directly, and the trigger
// writer's share of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "client/form_sql_objects.h"
#include "tests/dump/dump_runner.h"

namespace {

using ko_dump_test::dump_run;

// Dumps a small catalog of stored programs with korvodump and compares the text, the exit status
// and the queries the server received. StoredProgramDump::run starts a new server on each call and
// leaves it in the fixture, so a test dumps first and looks at the server afterwards. The order
// inside this catalog matters: ra is utf8 while everything except p_latin is created and latin1
// from then on, so p_latin alone matches the database's collation at dump time. Bodies that hold
// ";;", "DEFINER=" or the word "procedure" would mislead a plain text search. Later tests damage
// the server's replies or load the dump back.
const char *const routine_catalog =
    "CREATE DATABASE ra DEFAULT CHARACTER SET utf8; USE ra;\n"
    "CREATE TABLE t (a int) ENGINE=KoISAM;\n"
    "DELIMITER ;;\n"
    "CREATE DEFINER=`root`@`localhost` FUNCTION f1(x int) RETURNS int DETERMINISTIC RETURN x + "
    "1;;\n"
    "CREATE definer=`root`@`localhost` FUNCTION f_proc(x int) RETURNS int DETERMINISTIC "
    "RETURN LENGTH('procedure');;\n"
    "CREATE DEFINER=`root`@`localhost` PROCEDURE p1() BEGIN\n  SELECT ']]>';\n  SELECT "
    "';;';\nEND;;\n"
    "CREATE DEFINER=`root`@`localhost` EVENT e1 ON SCHEDULE EVERY 1 DAY DO SELECT 1;;\n"
    "CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW SET @a = ' DEFINER=x TRIGGER ;;';;\n"
    "DELIMITER $$\n"
    "CREATE DEFINER=`root`@`localhost` EVENT e2 ON SCHEDULE EVERY 1 DAY DO BEGIN SELECT ';;'; "
    "SELECT ';;;'; END$$\n"
    "DELIMITER ;\n"
    "ALTER DATABASE ra CHARACTER SET latin1;\n"
    "DELIMITER ;;\n"
    "CREATE DEFINER=`root`@`localhost` PROCEDURE p_latin() SELECT 1;;\n"
    "DELIMITER ;\n";

// The session's values go into user variables before the first SET that changes them; the other
// way round the routine's own values would be saved and the session's lost. The values utf8,
// utf8_general_ci and '' are fixed here, so this block fits only routines created under those
// settings.
const char *const save_block =
    "/*!50003 SET @saved_cs_client      = @@character_set_client */ ;\n"
    "/*!50003 SET @saved_cs_results     = @@character_set_results */ ;\n"
    "/*!50003 SET @saved_col_connection = @@collation_connection */ ;\n"
    "/*!50003 SET character_set_client  = utf8 */ ;\n"
    "/*!50003 SET character_set_results = utf8 */ ;\n"
    "/*!50003 SET collation_connection  = utf8_general_ci */ ;\n"
    "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;\n"
    "/*!50003 SET sql_mode              = '' */ ;\n";
// Reads the same four user variables that save_block fills, so a variable renamed in one block
// must be renamed in the other. Matching is byte for byte, including the padding before each
// equals sign.
const char *const restore_block =
    "/*!50003 SET sql_mode              = @saved_sql_mode */ ;\n"
    "/*!50003 SET character_set_client  = @saved_cs_client */ ;\n"
    "/*!50003 SET character_set_results = @saved_cs_results */ ;\n"
    "/*!50003 SET collation_connection  = @saved_col_connection */ ;\n";

using ko_dump_test::has;

// The search resumes one character after each hit, so overlapping matches count separately: ";;"
// is found twice in ";;;". The statements counted in these tests cannot overlap themselves, so for
// them the result is the plain number of occurrences.
std::size_t count_of(const std::string &text, const std::string &part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// Dumps from a fresh server with the routine catalog, kept for a look at what it received.
class StoredProgramDump : public ::testing::Test {
 protected:
  dump_run run(std::vector<std::string> args, std::vector<std::string> server_args = {}) {
    server = std::make_unique<ko_test::test_server>(
        ko_dump_test::catalog_from_text(routine_catalog, server_args));
    EXPECT_TRUE(server->ok()) << server->error();
    args.insert(args.begin(), "--skip-dump-date");
    return ko_dump_test::dump(*server, args);
  }
  std::unique_ptr<ko_test::test_server> server;
};

TEST_F(StoredProgramDump, DefinerClauseOfTheHeaderOnlyAndCollationAroundIt) {
  const dump_run r = run({"--compact", "--routines", "--databases", "ra"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string alter_utf8 =
      "ALTER DATABASE `ra` CHARACTER SET utf8 COLLATE utf8_general_ci ;\n";
  const std::string alter_back =
      "ALTER DATABASE `ra` CHARACTER SET latin1 COLLATE latin1_swedish_ci ;\n";
  EXPECT_TRUE(
      has(r.out, alter_utf8 + save_block +
                     "DELIMITER ;;\n/*!50003 CREATE*/ /*!50020 DEFINER=`root`@`localhost`*/ "
                     "/*!50003 FUNCTION f1(x int) RETURNS int DETERMINISTIC RETURN x + 1 */;;\n"
                     "DELIMITER ;\n" +
                     restore_block + alter_back))
      << r.out;
  // Lower-case definer found; the word "procedure" in a function's body is left alone.
  EXPECT_TRUE(
      has(r.out,
          "/*!50003 CREATE*/ /*!50020 definer=`root`@`localhost`*/ /*!50003 "
          "FUNCTION f_proc(x int) RETURNS int DETERMINISTIC RETURN LENGTH('procedure') */;;\n"))
      << r.out;
  // A body holding ";;" gets a longer delimiter.
  EXPECT_TRUE(has(r.out,
                  "DELIMITER ;;;\n/*!50003 CREATE*/ /*!50020 DEFINER=`root`@`localhost`*/ "
                  "/*!50003 PROCEDURE p1() BEGIN\n  SELECT ']]>';\n  SELECT ';;';\nEND */;;;\n"
                  "DELIMITER ;\n"))
      << r.out;
  // p_latin was created under the database's current collation: no ALTER DATABASE around it,
  // and the three others and the trigger each get one before and one after.
  EXPECT_TRUE(
      has(r.out, std::string(restore_block) + alter_back + save_block +
                     "DELIMITER ;;\n/*!50003 CREATE*/ /*!50020 DEFINER=`root`@`localhost`*/ "
                     "/*!50003 PROCEDURE p_latin() SELECT 1 */;;\n"))
      << r.out;
  EXPECT_EQ(count_of(r.out, alter_utf8), 4u);
  EXPECT_EQ(count_of(r.out, alter_back), 4u);
}

TEST_F(StoredProgramDump, MissingDefinitionIsReportedAndForceGoesOn) {
  std::vector<std::string> args = {"--compact", "--routines", "--databases", "ra"};
  dump_run stopped = run(args);
  {
    std::vector<std::string> limited = ko_dump_test::connection_args(*server);
    limited[3] = "--user=limited";
    limited[4] = "--password=limited";
    limited.insert(limited.end(), args.begin(), args.end());
    stopped = ko_dump_test::run_korvodump(limited);
    limited.insert(limited.end() - 4, "--force");
    const dump_run forced = ko_dump_test::run_korvodump(limited);
    EXPECT_EQ(forced.status, 2);
    EXPECT_EQ(count_of(forced.err, "limited has insufficent privileges to SHOW CREATE"), 4u)
        << forced.err;
    EXPECT_TRUE(has(forced.out,
                    "\n-- insufficient privileges to SHOW CREATE PROCEDURE `p_latin`\n"
                    "-- does limited have permissions on korvo.proc?\n\n"))
        << forced.out;
  }
  EXPECT_EQ(stopped.status, 2);
  EXPECT_EQ(count_of(stopped.err, "insufficent privileges"), 1u) << stopped.err;
  EXPECT_TRUE(has(stopped.err, "limited has insufficent privileges to SHOW CREATE FUNCTION `f1`!"))
      << stopped.err;
}

TEST_F(StoredProgramDump, OldServerRoutineGetsTheWarningInsteadOfTheContext) {
  const dump_run r =
      run({"--compact", "--routines", "--databases", "ra"}, {"--version", "5.0.95-log"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out,
                  "--\n-- WARNING: old server version. The following dump may be incomplete.\n--\n"
                  "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;\n"
                  "/*!50003 SET sql_mode              = '' */ ;\n"
                  "DELIMITER ;;\n/*!50003 CREATE*/ /*!50020 DEFINER=`root`@`localhost`*/ "
                  "/*!50003 FUNCTION f1"))
      << r.out;
  EXPECT_FALSE(has(r.out, "ALTER DATABASE"));
}

TEST_F(StoredProgramDump, EachEventHasADelimiterItsTextCannotHold) {
  const dump_run r = run({"--events", "--skip-comments", "--databases", "ra"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out,
                  "/*!50106 SET @save_time_zone= @@TIME_ZONE */ ;\n"
                  "/*!50106 DROP EVENT IF EXISTS `e1` */;\nDELIMITER ;;\n"))
      << r.out;
  EXPECT_TRUE(has(r.out,
                  "/*!50003 SET time_zone             = 'SYSTEM' */ ;;\n"
                  "/*!50106 CREATE DEFINER=`root`@`localhost` EVENT e1 ON SCHEDULE EVERY 1 DAY DO "
                  "SELECT 1 */ ;;\n"
                  "/*!50003 SET time_zone             = @saved_time_zone */ ;;\n"))
      << r.out;
  // The DROP of the second event ends with the first one's delimiter, still in force.
  EXPECT_TRUE(has(r.out, "/*!50106 DROP EVENT IF EXISTS `e2` */;;\nDELIMITER ;;;;\n")) << r.out;
  EXPECT_TRUE(has(r.out, "END */ ;;;;\n")) << r.out;
  EXPECT_TRUE(has(r.out, "DELIMITER ;\n/*!50106 SET TIME_ZONE= @save_time_zone */ ;\n")) << r.out;
}

TEST_F(StoredProgramDump, LockTablesAroundRoutinesAndEventsOnTheWire) {
  const dump_run r = run({"--compact", "--routines", "--events", "--databases", "ra"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> q = server->queries();
  auto at = [&](const std::string &text) {
    return std::find(q.begin(), q.end(), text) - q.begin();
  };
  const auto event_lock = at("LOCK TABLES korvo.event READ");
  const auto routine_lock = at("LOCK TABLES korvo.proc READ");
  ASSERT_LT(event_lock, static_cast<long>(q.size()));
  ASSERT_LT(routine_lock, static_cast<long>(q.size()));
  EXPECT_LT(event_lock, at("show events"));
  EXPECT_LT(routine_lock, at("SHOW FUNCTION STATUS WHERE Db = 'ra'"));
  EXPECT_EQ(std::count(q.begin(), q.end(), "UNLOCK TABLES"), 3) << "tables, events, routines";
}

TEST(StoredPrograms, QuotedDatabaseNameGivesCorrectStatements) {
  const char *catalog =
      "CREATE DATABASE `we'ird` DEFAULT CHARACTER SET utf8; USE `we'ird`;\n"
      "DELIMITER ;;\n"
      "CREATE DEFINER=`root`@`localhost` PROCEDURE p() SELECT 1;;\n"
      "DELIMITER ;\n"
      "ALTER DATABASE `we'ird` CHARACTER SET latin1;\n";
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  const dump_run r =
      ko_dump_test::dump(server, {"--compact", "--routines", "--databases", "we'ird"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, "ALTER DATABASE `we'ird` CHARACTER SET utf8 COLLATE utf8_general_ci ;\n"))
      << r.out;
  const std::vector<std::string> q = server.queries();
  EXPECT_NE(std::find(q.begin(), q.end(), "SHOW PROCEDURE STATUS WHERE Db = 'we\\'ird'"), q.end());
  EXPECT_NE(std::find(q.begin(), q.end(), "use `we'ird`"), q.end());
}

TEST_F(StoredProgramDump, HeaderRuleAndDelimiterApplyToTriggersToo) {
  const dump_run r = run({"--compact", "--databases", "ra"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out,
                  "DELIMITER ;;;\n/*!50003 CREATE TRIGGER tr BEFORE INSERT ON t FOR EACH ROW "
                  "SET @a = ' DEFINER=x TRIGGER ;;' */;;;\nDELIMITER ;\n"))
      << r.out;
}

struct rewrite_case {
  const char *text;
  const char *keyword;
  const char *expected;
  const char *why;
};

TEST(StoredProgramText, DefinerRewriteAndDelimiter) {
  const rewrite_case cases[] = {
      {"CREATE DEFINER=`u`@`h` PROCEDURE p() SELECT 1", " PROCEDURE",
       "CREATE*/ /*!50020 DEFINER=`u`@`h`*/ /*!50003 PROCEDURE p() SELECT 1", "the header clause"},
      {"CREATE DEFINER=`u`@`h` FUNCTION f() RETURNS int RETURN 1 -- procedure", " FUNCTION",
       "CREATE*/ /*!50020 DEFINER=`u`@`h`*/ /*!50003 FUNCTION f() RETURNS int RETURN 1 -- "
       "procedure",
       "only the kind's own keyword is searched"},
      {"CREATE FUNCTION f() RETURNS int RETURN ' DEFINER=x FUNCTION'", " FUNCTION",
       "CREATE FUNCTION f() RETURNS int RETURN ' DEFINER=x FUNCTION'",
       "a definer after the keyword is body text"},
      {"create definer=`u`@`h` function f() returns int return 1", " FUNCTION",
       "create*/ /*!50020 definer=`u`@`h`*/ /*!50003 function f() returns int return 1",
       "letter case does not matter"},
  };
  for (const rewrite_case &c : cases)
    EXPECT_EQ(rewrite_definer(c.text, "*/ /*!50020", c.keyword), c.expected) << c.why;
  EXPECT_EQ(statement_delimiter("SELECT 1"), ";;");
  EXPECT_EQ(statement_delimiter("a;;b"), ";;;");
  EXPECT_EQ(statement_delimiter("a;;b;;;c"), ";;;;");
}

}  // namespace

namespace {

// Routines, events and triggers, long delimiters and collation switches included, load back
// into a fresh server and dump to the same text.
TEST(StoredProgramRoundTrip, ReloadGivesTheSameDump) {
  const ko_dump_test::reload_run run = ko_dump_test::dump_reload_dump(
      routine_catalog, {"--skip-dump-date", "--routines", "--events", "--databases", "ra"});
  ASSERT_EQ(run.first.status, 0) << run.first.err;
  ASSERT_EQ(run.second.status, 0) << run.reload_error << run.second.err;
  const std::string &one = run.first.out;
  EXPECT_EQ(one, run.second.out);
  EXPECT_TRUE(has(one, "DELIMITER ;;;;\n"));
}

}  // namespace

namespace {

// A collation the dump cannot name must not end the writer in silence: the routine is reported
// and left out, the run records status 2, and under --force the next routine is still written.
TEST(StoredPrograms, UnknownCollationIsReportedAndForceGoesOn) {
  const char *catalog =
      "CREATE DATABASE rc DEFAULT CHARACTER SET utf8mb4; USE rc;\n"
      "DELIMITER ;;\n"
      "CREATE DEFINER=`root`@`localhost` PROCEDURE p_unknown() SELECT 1;;\n"
      "DELIMITER ;\n"
      "ALTER DATABASE rc CHARACTER SET latin1;\n"
      "DELIMITER ;;\n"
      "CREATE DEFINER=`root`@`localhost` PROCEDURE p_ok() SELECT 2;;\n"
      "DELIMITER ;\n";
  ko_test::test_server server(ko_dump_test::catalog_from_text(catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string message =
      "Unknown collation 'utf8mb4_general_ci' of procedure `p_unknown`; it is left out";
  const dump_run stopped =
      ko_dump_test::dump(server, {"--compact", "--routines", "--databases", "rc"});
  EXPECT_EQ(stopped.status, 2);
  EXPECT_TRUE(has(stopped.err, message)) << stopped.err;
  EXPECT_FALSE(has(stopped.out, "p_ok"));
  const dump_run forced =
      ko_dump_test::dump(server, {"--force", "--compact", "--routines", "--databases", "rc"});
  EXPECT_EQ(forced.status, 2);
  EXPECT_TRUE(has(forced.err, message)) << forced.err;
  EXPECT_FALSE(has(forced.out, "p_unknown"));
  EXPECT_TRUE(has(forced.out, "PROCEDURE p_ok() SELECT 2 */;;\n")) << forced.out;
}

}  // namespace

namespace {

// Replies short of columns or with NULL names are reported, never read past or dereferenced.
struct malformed_reply_case {
  const char *fault;
  std::vector<std::string> args;
  const char *why;
};

TEST(StoredPrograms, MalformedRepliesAreReported) {
  const malformed_reply_case cases[] = {
      {"drop-columns:match=SHOW CREATE FUNCTION,keep=2",
       {"--routines"},
       "a routine text without its definition column"},
      {"drop-columns:match=SHOW CREATE EVENT,keep=3",
       {"--events"},
       "an event without its definition column"},
      {"null-cells:match=SHOW PROCEDURE STATUS,column=1",
       {"--routines"},
       "a listed routine without a name"},
      {"no-rows:match=SHOW CREATE PROCEDURE", {"--routines"}, "a listed procedure without its row"},
      {"no-rows:match=SHOW CREATE EVENT", {"--events"}, "a listed event without its row"},
      {"null-cells:match=SHOW CREATE EVENT,column=3", {"--events"}, "an event without its text"},
      {"null-cells:match=SHOW CREATE EVENT,column=3", {"--xml", "--events"}, "the same in XML"},
      {"cell:match=SHOW CREATE EVENT,column=3,text=", {"--events"}, "an event with an empty text"},
      {"cell:match=SHOW CREATE FUNCTION,column=2,text=",
       {"--routines"},
       "a routine with an empty text"},
  };
  for (const malformed_reply_case &c : cases) {
    ko_test::test_server server(
        ko_dump_test::catalog_from_text(routine_catalog, {"--fault", c.fault}));
    ASSERT_TRUE(server.ok()) << server.error();
    std::vector<std::string> args = {"--force", "--compact"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--databases", "ra"});
    const dump_run r = ko_dump_test::dump(server, args);
    EXPECT_EQ(r.status, 2) << c.why << "\n" << r.err;
    EXPECT_TRUE(has(r.err, "Couldn't execute")) << c.why << "\n" << r.err;
  }
}

}  // namespace

namespace {

// An event carries its database collation in the seventh column of SHOW CREATE EVENT; with six
// columns (an older server) the event gets the old-server warning instead of its context. An
// event of another collation than the database's is wrapped in the switch to its collation and
// the switch back; one of the database's own gets neither.
struct event_columns_case {
  const char *fault;
  const char *columns;
  bool context;
};

TEST(StoredPrograms, EventCollationByColumnCount) {
  const char *catalog =
      "CREATE DATABASE ev DEFAULT CHARACTER SET utf8; USE ev;\n"
      "DELIMITER ;;\n"
      "CREATE DEFINER=`root`@`localhost` EVENT e_utf8 ON SCHEDULE EVERY 1 DAY DO SELECT 1;;\n"
      "DELIMITER ;\n"
      "ALTER DATABASE ev CHARACTER SET latin1;\n"
      "DELIMITER ;;\n"
      "CREATE DEFINER=`root`@`localhost` EVENT e_latin ON SCHEDULE EVERY 1 DAY DO SELECT 2;;\n"
      "DELIMITER ;\n";
  const std::string to_utf8 = "ALTER DATABASE `ev` CHARACTER SET utf8 COLLATE utf8_general_ci ;;\n";
  const std::string back =
      "ALTER DATABASE `ev` CHARACTER SET latin1 COLLATE latin1_swedish_ci ;;\n";
  const std::string warning =
      "--\n-- WARNING: old server version. The following dump may be incomplete.\n--\n";
  const std::string settings =
      "/*!50003 SET @saved_cs_client      = @@character_set_client */ ;;\n"
      "/*!50003 SET @saved_cs_results     = @@character_set_results */ ;;\n"
      "/*!50003 SET @saved_col_connection = @@collation_connection */ ;;\n"
      "/*!50003 SET character_set_client  = utf8 */ ;;\n"
      "/*!50003 SET character_set_results = utf8 */ ;;\n"
      "/*!50003 SET collation_connection  = utf8_general_ci */ ;;\n";
  const std::string body =
      "/*!50003 SET @saved_sql_mode       = @@sql_mode */ ;;\n"
      "/*!50003 SET sql_mode              = '' */ ;;\n"
      "/*!50003 SET @saved_time_zone      = @@time_zone */ ;;\n"
      "/*!50003 SET time_zone             = 'SYSTEM' */ ;;\n"
      "/*!50106 CREATE DEFINER=`root`@`localhost` EVENT e_utf8 ON SCHEDULE EVERY 1 DAY DO "
      "SELECT 1 */ ;;\n"
      "/*!50003 SET time_zone             = @saved_time_zone */ ;;\n"
      "/*!50003 SET sql_mode              = @saved_sql_mode */ ;;\n";
  const std::string restore =
      "/*!50003 SET character_set_client  = @saved_cs_client */ ;;\n"
      "/*!50003 SET character_set_results = @saved_cs_results */ ;;\n"
      "/*!50003 SET collation_connection  = @saved_col_connection */ ;;\n";
  const event_columns_case cases[] = {
      {"drop-columns:match=SHOW CREATE EVENT,keep=6", "6", false},
      {"drop-columns:match=SHOW CREATE EVENT,keep=7", "7", true},
      {"wrong-count:match=SHOW CREATE EVENT", "8", true},
  };
  for (const event_columns_case &c : cases) {
    SCOPED_TRACE(std::string(c.columns) + " columns");
    ko_test::test_server server(ko_dump_test::catalog_from_text(catalog, {"--fault", c.fault}));
    ASSERT_TRUE(server.ok()) << server.error();
    const dump_run r = ko_dump_test::dump(
        server, {"--compact", "--events", "--no-create-info", "--databases", "ev"});
    ASSERT_EQ(r.status, 0) << r.err;
    if (c.context) {
      EXPECT_TRUE(has(r.out, "DELIMITER ;;\n" + to_utf8 + settings + body + restore + back +
                                 "DELIMITER ;;\n" + settings))
          << r.out;
      EXPECT_EQ(count_of(r.out, to_utf8), 1u) << r.out;
      EXPECT_EQ(count_of(r.out, back), 1u) << "e_latin is of the database's own collation";
      EXPECT_FALSE(has(r.out, warning));
    } else {
      EXPECT_TRUE(has(r.out, "DELIMITER ;;\n" + warning + body)) << r.out;
      EXPECT_EQ(count_of(r.out, warning), 2u) << r.out;
      EXPECT_FALSE(has(r.out, "ALTER DATABASE")) << r.out;
      EXPECT_FALSE(has(r.out, "@saved_cs_client")) << r.out;
    }
  }
}

}  // namespace
