// The view pass: after the tables of all databases each view's placeholder is dropped and the
// real view created, its definer clause and check option in their own versioned comments. A
// restore that drops a placeholder must also find the view, so a failed definition query must
// leave the placeholder alone.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"

namespace {

using ko_dump_test::dump_run;
using ko_dump_test::has;

// Each view is there for one shape of definition: v1 is the ordinary case with a check option,
// v_at has an @ inside the user name, v_long has a user of 49 characters, one more than the 48
// that are kept, and v_lit carries the check option's words both in a string and at its real end.
// vv lies in a second database and reads from v1 in the first.
const char *const view_catalog =
    "CREATE DATABASE va; USE va;\n"
    "CREATE TABLE t (id int NOT NULL, d varchar(30) DEFAULT NULL, PRIMARY KEY (id)) "
    "ENGINE=KoISAM;\n"
    "INSERT INTO t VALUES (1,'one');\n"
    "CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW `v1` AS "
    "select `t`.`id` AS `id`,`t`.`d` AS `d` from `t` WITH CASCADED CHECK OPTION;\n"
    "CREATE ALGORITHM=UNDEFINED DEFINER=`a@b`@`host` SQL SECURITY INVOKER VIEW `v_at` AS "
    "select `t`.`id` AS `id` from `t`;\n"
    "CREATE ALGORITHM=UNDEFINED DEFINER=`u123456789012345678901234567890123456789012345678`@"
    "`localhost` SQL SECURITY DEFINER VIEW `v_long` AS select `t`.`id` AS `id` from `t`;\n"
    "CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW `v_lit` AS "
    "select `t`.`id` AS `id` from `t` where (`t`.`d` <> 'WITH LOCAL CHECK OPTION') "
    "WITH LOCAL CHECK OPTION;\n"
    "CREATE DATABASE vb; USE vb;\n"
    "CREATE TABLE u (k int) ENGINE=KoISAM;\n"
    "CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY DEFINER VIEW `vv` AS "
    "select `v1`.`id` AS `id` from `va`.`v1`;\n";

// The session's character set values are saved in user variables, switched to utf8 for the view's
// text, and put back by restore_block. Tests match these lines exactly, including the padding
// before each equals sign.
const char *const save_block =
    "/*!50001 SET @saved_cs_client          = @@character_set_client */;\n"
    "/*!50001 SET @saved_cs_results         = @@character_set_results */;\n"
    "/*!50001 SET @saved_col_connection     = @@collation_connection */;\n"
    "/*!50001 SET character_set_client      = utf8 */;\n"
    "/*!50001 SET character_set_results     = utf8 */;\n"
    "/*!50001 SET collation_connection      = utf8_general_ci */;\n";
const char *const restore_block =
    "/*!50001 SET character_set_client      = @saved_cs_client */;\n"
    "/*!50001 SET character_set_results     = @saved_cs_results */;\n"
    "/*!50001 SET collation_connection      = @saved_col_connection */;\n";

class Views : public ::testing::Test {
 protected:
  // Starts a server for this call alone, so a fault or version in server_args cannot affect
  // another run; the server is gone when the call returns. The start is checked with EXPECT
  // because gtest's ASSERT macros need a function that returns void. The dump date is switched off
  // to keep the output the same from run to run.
  static dump_run run(std::vector<std::string> args, std::vector<std::string> server_args = {}) {
    ko_test::test_server server(ko_dump_test::catalog_from_text(view_catalog, server_args));
    EXPECT_TRUE(server.ok()) << server.error();
    args.insert(args.begin(), "--skip-dump-date");
    return ko_dump_test::dump(server, args);
  }
};

TEST_F(Views, DefinitionIsSplitIntoVersionedComments) {
  const dump_run r = run({"--databases", "va"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The expected text is one unbroken string, so it fixes the order as well as the content: drop
  // the placeholder, save and switch the character sets, create the view in its comment parts,
  // then restore. The saved values must be put back after the CREATE, or the view would be made
  // under the wrong settings.
  EXPECT_TRUE(has(r.out,
                  "--\n-- Final view structure for view `v1`\n--\n\n"
                  "/*!50001 DROP TABLE IF EXISTS `v1`*/;\n"
                  "/*!50001 DROP VIEW IF EXISTS `v1`*/;\n" +
                      std::string(save_block) +
                      "/*!50001 CREATE ALGORITHM=UNDEFINED */\n"
                      "/*!50013 DEFINER=`root`@`localhost` SQL SECURITY DEFINER */\n"
                      "/*!50001 VIEW `v1` AS select `t`.`id` AS `id`,`t`.`d` AS `d` from `t` */\n"
                      "/*!50002 WITH CASCADED CHECK OPTION */;\n" +
                      restore_block))
      << r.out;
}

// The why text is printed on failure, and expected must occur in the dump as one unbroken piece.
struct definition_case {
  const char *why;
  const char *expected;
};

TEST_F(Views, DefinerAndCheckOptionCases) {
  const dump_run r = run({"--compact", "--databases", "va"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The definer a@b@host has to give the user a@b and the host host. Splitting at the first @
  // would look for `a`@`b@host`, which the view's text does not contain. For v_long the shortened
  // user does not match the text either, so DEFINER stays in the first comment and there is no
  // 50013 line.
  const definition_case cases[] = {
      {"a user holding @ is split at the last @",
       "/*!50001 CREATE ALGORITHM=UNDEFINED */\n"
       "/*!50013 DEFINER=`a@b`@`host` SQL SECURITY INVOKER */\n"
       "/*!50001 VIEW `v_at` AS select `t`.`id` AS `id` from `t` */;\n"},
      {"a user cut to 48 characters is not found, the clause stays where it is",
       "/*!50001 CREATE ALGORITHM=UNDEFINED "
       "DEFINER=`u123456789012345678901234567890123456789012345678`"
       "@`localhost` SQL SECURITY DEFINER VIEW `v_long` AS select `t`.`id` AS `id` from `t` */;\n"},
      {"only the check option at the end is rewritten, not the string in the select",
       "/*!50001 VIEW `v_lit` AS select `t`.`id` AS `id` from `t` where (`t`.`d` <> "
       "'WITH LOCAL CHECK OPTION') */\n/*!50002 WITH LOCAL CHECK OPTION */;\n"},
  };
  for (const definition_case &c : cases)
    EXPECT_TRUE(has(r.out, c.expected)) << c.why << "\n" << r.out;
  EXPECT_FALSE(has(r.out, "VIEW `v_at` AS select `t`.`id` AS `id` from `t` */\n/*!50002"))
      << "a view without a check option has no 50002 part";
}

TEST_F(Views, ViewOnViewInAnotherDatabaseComesAfterAllTables) {
  // u belongs to the second database, so finding its CREATE TABLE before the first view's DROP
  // shows that the view pass waits for the tables of both databases and does not run after each
  // one.
  const dump_run r = run({"--compact", "--databases", "va", "vb"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::size_t last_table = r.out.rfind("CREATE TABLE `u`");
  const std::size_t first_view = r.out.find("/*!50001 DROP TABLE IF EXISTS");
  const std::size_t view_on_view =
      r.out.find("/*!50001 VIEW `vv` AS select `v1`.`id` AS `id` from `va`.`v1` */;");
  ASSERT_NE(last_table, std::string::npos) << r.out;
  ASSERT_NE(view_on_view, std::string::npos) << r.out;
  EXPECT_LT(last_table, first_view);
  // By the time the view pass starts, the dump has already moved through both databases, so it
  // must write USE again before it touches vv.
  EXPECT_TRUE(has(r.out, "USE `vb`;\n/*!50001 DROP TABLE IF EXISTS `vv`*/;\n")) << r.out;
}

// v1 from a server without the views table: the placeholder dropped, the server's text unchanged.
const char *const v1_as_the_server_wrote =
    "/*!50001 DROP TABLE IF EXISTS `v1`*/;\n"
    "/*!50001 CREATE ALGORITHM=UNDEFINED DEFINER=`root`@`localhost` SQL SECURITY "
    "DEFINER VIEW `v1` AS select `t`.`id` AS `id`,`t`.`d` AS `d` from `t` WITH "
    "CASCADED CHECK OPTION */;\n";

TEST_F(Views, OldServerWritesTheServerTextUnchanged) {
  // An older server version takes the path without the views table: the definer and check option
  // stay inside one comment, with no character set lines around it.
  const dump_run r = run({"--compact", "--databases", "va"}, {"--version", "5.0.95-log"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(has(r.out, v1_as_the_server_wrote)) << r.out;
}

// A server without the views table (no information_schema database, 1049; no such table, 1146
// or 1109) gets the view as its own text; any other failure of the views query is reported and
// keeps the placeholder. Neighbouring codes stand for the rest.
struct views_query_error_case {
  unsigned code;
  bool server_without_the_table;
};

TEST_F(Views, ViewsQueryErrorsOfAServerWithoutTheTable) {
  // 1048 and 1050 lie on either side of 1049, so treating a whole range of codes as a missing
  // table would fail here.
  const views_query_error_case cases[] = {
      {1048, false}, {1049, true}, {1050, false}, {1109, true}, {1146, true},
  };
  for (const views_query_error_case &c : cases) {
    // Adds the error code to every failure message in this pass of the loop, since the checks
    // below do not print it themselves.
    SCOPED_TRACE("error " + std::to_string(c.code));
    const dump_run r =
        run({"--compact", "--databases", "va"},
            {"--fault", "error:match=information_schema.views,code=" + std::to_string(c.code) +
                            ",text=not here"});
    if (c.server_without_the_table) {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_TRUE(has(r.out, v1_as_the_server_wrote)) << r.out;
      // A 50013 part or a character set line would mean that the definition had been split,
      // although the data needed for that never arrived.
      EXPECT_FALSE(has(r.out, "/*!50013 DEFINER")) << r.out;
      EXPECT_FALSE(has(r.out, "/*!50001 SET character_set_client")) << r.out;
    } else {
      EXPECT_EQ(r.status, 2);
      EXPECT_TRUE(has(r.err, "Couldn't execute 'SELECT CHECK_OPTION")) << r.err;
      EXPECT_TRUE(has(r.err, "not here (" + std::to_string(c.code) + ")")) << r.err;
      // The error must be noticed before any DROP line is written. The placeholder comes from the
      // earlier table pass, so its CREATE TABLE is still in the output, and a restore finds an
      // object named v1.
      EXPECT_FALSE(has(r.out, "/*!50001 DROP TABLE IF EXISTS")) << r.out;
      EXPECT_TRUE(has(r.out, "/*!50001 CREATE TABLE `v1` (")) << r.out;
    }
  }
}

TEST_F(Views, SkipAddDropTableStillDropsThePlaceholder) {
  const dump_run r = run({"--skip-add-drop-table", "--databases", "va"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The character set lines must follow the DROP TABLE directly, which leaves no room for a DROP
  // VIEW. The placeholder's drop cannot be skipped with the others, because the table would still
  // hold the name that the CREATE VIEW needs.
  EXPECT_TRUE(has(r.out, "/*!50001 DROP TABLE IF EXISTS `v1`*/;\n" + std::string(save_block)))
      << r.out;
  EXPECT_FALSE(has(r.out, "DROP VIEW"));
}

// A views query that answers without its row must not leave the DROP lines behind: the
// placeholder stays the object a restore finds, and the failure is reported.
TEST_F(Views, FailedDefinitionQueryKeepsThePlaceholder) {
  const std::vector<std::string> fault = {"--fault", "no-rows:match=information_schema.views"};
  const dump_run plain = run({"--compact", "--databases", "va"}, fault);
  EXPECT_EQ(plain.status, 2);
  EXPECT_TRUE(has(plain.err, "when trying to save the result of SHOW CREATE TABLE in ds_view."))
      << plain.err;
  EXPECT_FALSE(has(plain.out, "DROP TABLE IF EXISTS `v1`")) << plain.out;
  EXPECT_TRUE(has(plain.out, "/*!50001 CREATE TABLE `v1` (")) << plain.out;

  // With --force the run goes on past the first failed view, so the check is for a DROP line of
  // any view and not just v1. The errors still make the status 2.
  const dump_run forced = run({"--force", "--compact", "--databases", "va"}, fault);
  EXPECT_EQ(forced.status, 2);
  EXPECT_FALSE(has(forced.out, "/*!50001 DROP TABLE IF EXISTS")) << forced.out;
}

TEST_F(Views, ShortViewsRowIsReportedAndKeepsThePlaceholder) {
  // The row arrives, but with just two of its columns. It is reported as a failed query, unlike
  // the empty result in the test before, and it must be caught before the DROP lines are written.
  const dump_run r = run({"--force", "--compact", "--databases", "va"},
                         {"--fault", "drop-columns:match=information_schema.views,keep=2"});
  EXPECT_EQ(r.status, 2);
  EXPECT_TRUE(has(r.err, "Couldn't execute 'SELECT CHECK_OPTION")) << r.err;
  EXPECT_FALSE(has(r.out, "/*!50001 DROP TABLE IF EXISTS")) << r.out;
}

TEST_F(Views, TabModeViewFileHoldsOnlyTheFinalView) {
  // run() is not used here because its server is local to the call, and this test needs the
  // server's directory to read the files after the dump.
  ko_test::test_server server(ko_dump_test::catalog_from_text(view_catalog));
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string dir = server.outfile_dir();
  const dump_run r = ko_dump_test::dump(server, {"--skip-dump-date", "--tab=" + dir, "va"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string sql = ko_dump_test::read_file(dir + "/v1.sql");
  EXPECT_EQ(sql.rfind("-- Korvo dump 10.13", 0), 0u) << sql;
  // In tab mode the view's file must not contain the placeholder table, because the final
  // definition takes its place. The table t still gets its structure in a file of its own.
  EXPECT_FALSE(has(sql, "CREATE TABLE")) << sql;
  EXPECT_TRUE(has(sql, "/*!50002 WITH CASCADED CHECK OPTION */;\n")) << sql;
  EXPECT_TRUE(has(sql, "-- Dump completed\n")) << sql;
  EXPECT_TRUE(has(ko_dump_test::read_file(dir + "/t.sql"), "CREATE TABLE `t`"));
}

}  // namespace

namespace {

// Views that refer to each other across two databases survive a reload: the second server
// builds them from the dump alone, and dumping it again gives the same text.
TEST(ViewRoundTrip, ViewsAcrossDatabasesReloadToTheSameDump) {
  const ko_dump_test::reload_run run =
      ko_dump_test::dump_reload_dump(view_catalog, {"--skip-dump-date", "--databases", "va", "vb"});
  ASSERT_EQ(run.first.status, 0) << run.first.err;
  // A failed reload shows up here, so the reload's error text is printed ahead of the second
  // dump's.
  ASSERT_EQ(run.second.status, 0) << run.reload_error << run.second.err;
  const std::string &one = run.first.out;
  // The two texts can be equal only because the dump date is left out.
  EXPECT_EQ(one, run.second.out);
  // Equality alone would also hold for two dumps that both lost their views, so the view that
  // reaches across databases is looked for by name.
  EXPECT_NE(one.find("VIEW `vv` AS select"), std::string::npos);
}

}  // namespace
