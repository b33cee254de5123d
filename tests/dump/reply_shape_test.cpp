// Replies of the wrong shape for what korvodump asked: a statement that must return a result set
// answered with a plain OK. Each case says what was wrong (never "error 0" with an empty text),
// ends with the status of the failure around it and leaves the dump incomplete.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"

namespace {

const char *const catalog =
    "CREATE DATABASE db; USE db;\n"
    "CREATE TABLE t (id int NOT NULL, v varchar(20) DEFAULT NULL, PRIMARY KEY (id)) "
    "ENGINE=Ombrel;\n"
    "INSERT INTO t VALUES (1,'one'),(2,'two');\n"
    "CREATE TABLE u (a int DEFAULT NULL) ENGINE=Ombrel;\n"
    "CREATE VIEW w AS SELECT a FROM u;\n";

struct shape_case {
  const char *statement;  // the fault's match text: the statement answered with an OK
  std::vector<std::string> dump_args;
  int status;
};

TEST(ReplyShape, OkWhereAResultSetBelongsSaysSo) {
  const shape_case cases[] = {
      {"SELECT /*!40001 SQL_NO_CACHE */ * FROM `t`", {"db", "t"}, 2},
      {"SELECT /*!40001 SQL_NO_CACHE */ * FROM `t`", {"--skip-quick", "db", "t"}, 2},
      {"show fields from `t`", {"db", "t"}, 2},
      {"show table status like 't'", {"db", "t"}, 2},
      {"show create table `t`", {"db", "t"}, 2},
      {"SHOW DATABASES", {"--all-databases"}, 2},
      {"show tables", {"db"}, 2},
      {"SHOW TABLES LIKE 't'", {"db", "t"}, 2},
      {"SELECT `COLUMN_NAME` AS `Field`", {"--xml", "db", "t"}, 2},
      {"FROM information_schema.views", {"db", "w"}, 2},
      {"show keys from `t`", {"--xml", "db", "t"}, 2},
      {"SHOW TRIGGERS LIKE 't'", {"db", "t"}, 2},
  };
  for (const shape_case &c : cases) {
    ko_test::test_server_options o;
    o.catalog_texts.push_back(catalog);
    o.args = {"--fault", std::string("ok-reply:match=") + c.statement};
    ko_test::test_server server(o);
    ASSERT_TRUE(server.ok()) << server.error();
    const ko_dump_test::dump_run run = ko_dump_test::dump(server, c.dump_args);
    const std::string what = std::string(c.statement) + ": ";
    EXPECT_EQ(run.status, c.status) << what << run.err;
    EXPECT_NE(run.err.find("the statement returned no result set"), std::string::npos)
        << what << run.err;
    EXPECT_EQ(run.err.find("(0)"), std::string::npos) << what << run.err;
    EXPECT_EQ(run.err.find("error: 0"), std::string::npos) << what << run.err;
    EXPECT_EQ(run.out.find("-- Dump completed"), std::string::npos) << what << run.out;
    bool asked = false;
    for (const ko_test::logged_command &l : server.query_log())
      asked = asked || l.argument.find(c.statement) != std::string::npos;
    EXPECT_TRUE(asked) << what << "the dump never sent the statement";
  }
}

}  // namespace
