// The server features that client-library and dump tests lean on beyond plain tables:
// tablespaces in INFORMATION_SCHEMA.FILES/PARTITIONS with the two tablespace queries evaluated
// as sent (subqueries, GROUP BY, DISTINCT), several statements in one query, the replication
// statements, and the local-infile exchange. All seen through the raw client of these tests.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/raw_client.h"
#include "tests/support/testserver_harness.h"
#include "tests/testserver/raw_login.h"

namespace {

using ko_test::catalog_from_text;
using ko_test::login_as_root;
using ko_test::test_server;
using ko_test::test_server_options;
using result_rows = std::vector<std::vector<std::optional<std::string>>>;

// Both flags are passed to login_as_root ORed with 0xA205, which contains neither bit, so a login
// that leaves them out tests the server against a client that never claimed the capability.
constexpr std::uint32_t client_multi_statements = 0x10000;
constexpr std::uint32_t client_local_files = 0x80;

// Sizes are deliberately written in several ways, with a suffix or in plain bytes and with or
// without an equals sign, while the expected rows below hold bytes. lg1 and ts1 own two files
// each, lg2 and ts2 one each, and db1.t2 uses no tablespace. Changing a name, a size or the order
// here changes the expectations of several tests.
const char *spaces_catalog =
    "CREATE LOGFILE GROUP lg1 ADD UNDOFILE 'undo1.log' INITIAL_SIZE 16M UNDO_BUFFER_SIZE 2M "
    "ENGINE=Ombrel;\n"
    "ALTER LOGFILE GROUP lg1 ADD UNDOFILE 'undo2.log' INITIAL_SIZE 8M ENGINE=Ombrel;\n"
    "CREATE TABLESPACE ts1 ADD DATAFILE 'data1.dat' USE LOGFILE GROUP lg1 EXTENT_SIZE 1M "
    "INITIAL_SIZE 32M ENGINE=Ombrel;\n"
    "ALTER TABLESPACE ts1 ADD DATAFILE 'data2.dat' INITIAL_SIZE 16M ENGINE=Ombrel;\n"
    "CREATE LOGFILE GROUP lg2 ADD UNDOFILE 'u3.log' INITIAL_SIZE = 4194304 UNDO_BUFFER_SIZE = 1M "
    "ENGINE Ombrel;\n"
    "CREATE TABLESPACE ts2 ADD DATAFILE 'd3.dat' USE LOGFILE GROUP lg2 EXTENT_SIZE 512K "
    "INITIAL_SIZE 4M ENGINE=Ombrel;\n"
    "CREATE DATABASE db1; CREATE DATABASE db2;\n"
    "CREATE TABLE db1.t1 (a int) TABLESPACE ts1 STORAGE DISK ENGINE=Ombrel;\n"
    "CREATE TABLE db1.t2 (a int);\n"
    "CREATE TABLE db2.t3 (a int) TABLESPACE ts2 STORAGE DISK ENGINE=Ombrel;\n";

// The filter is a condition on TABLESPACE_NAME and must begin with " AND", because it is pasted
// straight behind FILE_TYPE = 'DATAFILE'. It cannot be applied to the undo rows directly, so the
// subquery first finds the data files of the wanted tablespaces and then takes the logfile groups
// those files use.
std::string q11(const std::string &filter) {
  std::string q =
      "SELECT LOGFILE_GROUP_NAME, FILE_NAME, TOTAL_EXTENTS, INITIAL_SIZE, ENGINE, EXTRA FROM "
      "INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'UNDO LOG' AND FILE_NAME IS NOT NULL";
  // With an empty filter the whole subquery is left out, so that a logfile group is listed even if
  // no data file refers to it.
  if (!filter.empty())
    q += " AND LOGFILE_GROUP_NAME IN (SELECT DISTINCT LOGFILE_GROUP_NAME FROM "
         "INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'DATAFILE'" +
         filter + ")";
  return q + " GROUP BY LOGFILE_GROUP_NAME, FILE_NAME, ENGINE ORDER BY LOGFILE_GROUP_NAME";
}

// Here the outer rows are the data files themselves, so the same filter text that q11 puts inside
// its subquery is appended to the main WHERE clause.
std::string q12(const std::string &filter) {
  return "SELECT DISTINCT TABLESPACE_NAME, FILE_NAME, LOGFILE_GROUP_NAME, EXTENT_SIZE, "
         "INITIAL_SIZE, ENGINE FROM INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'DATAFILE'" +
         filter + " ORDER BY TABLESPACE_NAME, LOGFILE_GROUP_NAME";
}

// The index must be below the column count of each row, as it is not checked. An SQL NULL comes
// out as the text NULL, so the two cannot be told apart in the result.
std::vector<std::string> column(const result_rows &rows, std::size_t i) {
  std::vector<std::string> out;
  for (const auto &r : rows) out.push_back(r[i].value_or("NULL"));
  return out;
}

// The filters name databases or tables; only the tablespaces they use, and their groups, come back.
TEST(Tablespaces, QueriesAnswerWhatTheFiltersSelect) {
  test_server s(catalog_from_text(spaces_catalog, {"--cluster-nodes", "2"}));
  ASSERT_TRUE(s.ok()) << s.error();
  rawc::raw_connection c;
  login_as_root(c, s);
  const std::string by_db2 =
      " AND TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM INFORMATION_SCHEMA.PARTITIONS "
      "WHERE TABLE_SCHEMA IN ('db2'))";
  const std::string by_dbs =
      " AND TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM INFORMATION_SCHEMA.PARTITIONS "
      "WHERE TABLE_SCHEMA IN ('db1','db2'))";
  // t2 lives outside any tablespace, so this filter must select no data file and, through q11, no
  // logfile group.
  const std::string by_t2 =
      " AND TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM INFORMATION_SCHEMA.PARTITIONS "
      "WHERE TABLE_SCHEMA='db1' AND TABLE_NAME IN ('t2'))";
  // Adding t2 to the list must neither widen nor empty the result: only the files of ts1 and of
  // its group lg1 are expected.
  const std::string by_t1 =
      " AND TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM INFORMATION_SCHEMA.PARTITIONS "
      "WHERE TABLE_SCHEMA='db1' AND TABLE_NAME IN ('t1','t2'))";
  struct test_case {
    std::string filter;
    std::vector<std::string> undo_files, data_files;
  };
  // The expected files stand in result order. Both queries sort by group or tablespace name, so
  // u3.log of lg2 comes after the two files of lg1, and d3.dat of ts2 after those of ts1.
  const std::vector<test_case> cases = {
      {"", {"undo1.log", "undo2.log", "u3.log"}, {"data1.dat", "data2.dat", "d3.dat"}},
      {by_dbs, {"undo1.log", "undo2.log", "u3.log"}, {"data1.dat", "data2.dat", "d3.dat"}},
      {by_db2, {"u3.log"}, {"d3.dat"}},
      {by_t1, {"undo1.log", "undo2.log"}, {"data1.dat", "data2.dat"}},
      {by_t2, {}, {}},  // t2 has no tablespace
  };
  for (const test_case &k : cases) {
    // The filter is printed with a failure, since the assertions of all cases share the same
    // lines.
    SCOPED_TRACE(k.filter);
    auto undo = c.query(q11(k.filter));
    ASSERT_TRUE(undo.ok) << undo.message;
    ASSERT_EQ(undo.columns.size(), 6u);
    // Two data nodes list every file twice; GROUP BY leaves one row per file.
    EXPECT_EQ(column(undo.rows, 1), k.undo_files);
    auto data = c.query(q12(k.filter));
    ASSERT_TRUE(data.ok) << data.message;
    EXPECT_EQ(column(data.rows, 1), k.data_files);
  }
  // The loop compared file names only; from here whole rows are checked. For undo1.log, 16M
  // becomes 16 * 1048576 = 16777216, the extent count is a quarter of that, 4194304, and the 2M
  // buffer becomes 2097152. EXTRA names node 1 although the server has two nodes, which fixes
  // which of the grouped rows survives.
  auto undo = c.query(q11(""));
  ASSERT_EQ(undo.rows.size(), 3u);
  EXPECT_EQ(undo.rows[0], (std::vector<std::optional<std::string>>{
                              "lg1", "undo1.log", "4194304", "16777216", "Ombrel",
                              "CLUSTER_NODE=1;UNDO_BUFFER_SIZE=2097152"}));
  // Row 2 is the single file of lg2, after the two rows of lg1, and its buffer of 1M is 1048576
  // bytes.
  EXPECT_EQ(undo.rows[2][5], "CLUSTER_NODE=1;UNDO_BUFFER_SIZE=1048576");
  auto data = c.query(q12(""));
  ASSERT_EQ(data.rows.size(), 3u);
  EXPECT_EQ(data.rows[0], (std::vector<std::optional<std::string>>{
                              "ts1", "data1.dat", "lg1", "1048576", "33554432", "Ombrel"}));
  // For ts2, 512K gives 524288 and 4M gives 4194304.
  EXPECT_EQ(data.rows[2], (std::vector<std::optional<std::string>>{"ts2", "d3.dat", "lg2", "524288",
                                                                   "4194304", "Ombrel"}));
  auto t1 = c.query("SHOW CREATE TABLE db1.t1");
  ASSERT_EQ(t1.rows.size(), 1u);
  EXPECT_NE(t1.rows[0][1]->find(" TABLESPACE `ts1` STORAGE DISK"), std::string::npos);
  // The no-FILES-table profile still answers 1109, whatever the catalog holds.
  test_server none(catalog_from_text(spaces_catalog, {"--no-files-table"}));
  ASSERT_TRUE(none.ok()) << none.error();
  rawc::raw_connection n;
  login_as_root(n, none);
  EXPECT_EQ(n.query(q11("")).code, 1109);
}

// The statements a dump writes from the two queries' rows load into a fresh server and give
// the same rows again.
TEST(Tablespaces, DumpedStatementsLoadBackToTheSameRows) {
  test_server first(catalog_from_text(spaces_catalog));
  ASSERT_TRUE(first.ok()) << first.error();
  rawc::raw_connection c;
  login_as_root(c, first);
  auto undo = c.query(q11(""));
  auto data = c.query(q12(""));
  // The loop below dereferences fields of these rows, and three rows are what the catalog defines:
  // undo1.log, undo2.log and u3.log.
  ASSERT_EQ(undo.rows.size(), 3u);
  std::string dump, previous;
  // Rows of one group are adjacent because q11 sorts by group name, so comparing with the previous
  // name is enough to tell a first file from a further one. lg1 with undo1.log gives CREATE, lg1
  // with undo2.log gives ALTER, and lg2 with u3.log gives CREATE again.
  for (const auto &r : undo.rows) {
    const bool same = *r[0] == previous;
    dump += std::string(same ? "\nALTER" : "\nCREATE") + " LOGFILE GROUP " + *r[0] +
            "\n  ADD UNDOFILE '" + *r[1] + "'\n";
    // The buffer size belongs to the group and is written only when the group is created. It is
    // cut out of EXTRA: 17 is the length of "UNDO_BUFFER_SIZE=", and the text runs to the next
    // semicolon or, when find returns npos, to the end. "CLUSTER_NODE=1;UNDO_BUFFER_SIZE=2097152"
    // gives 2097152.
    if (!same) {
      std::string extra = *r[5];
      std::string size = extra.substr(extra.find("UNDO_BUFFER_SIZE=") + 17);
      dump += "  UNDO_BUFFER_SIZE " + size.substr(0, size.find(';')) + "\n";
    }
    dump += "  INITIAL_SIZE " + *r[3] + "\n  ENGINE=" + *r[4] + ";\n";
    previous = *r[0];
  }
  // Without this, a first tablespace named like the last logfile group would be written as ALTER
  // instead of CREATE.
  previous.clear();
  // Tablespaces come after the groups in the dump, since CREATE TABLESPACE names its logfile group
  // and the server rejects a group it does not know.
  for (const auto &r : data.rows) {
    const bool same = *r[0] == previous;
    dump += std::string(same ? "\nALTER" : "\nCREATE") + " TABLESPACE " + *r[0] +
            "\n  ADD DATAFILE '" + *r[1] + "'\n";
    // The group and the extent size are properties of the tablespace, so they appear with its
    // first file only; a further file adds just its name, initial size and engine.
    if (!same) dump += "  USE LOGFILE GROUP " + *r[2] + "\n  EXTENT_SIZE " + *r[3] + "\n";
    dump += "  INITIAL_SIZE " + *r[4] + "\n  ENGINE=" + *r[5] + ";\n";
    previous = *r[0];
  }
  // The generated text is itself the catalog of the second server, so a statement the server
  // cannot load shows up here, with the whole dump printed.
  test_server second(catalog_from_text(dump));
  ASSERT_TRUE(second.ok()) << second.error() << "\n" << dump;
  rawc::raw_connection d;
  login_as_root(d, second);
  // Complete rows are compared in order, so a lost size, a wrong buffer value or a changed file
  // order fails as well as a missing file.
  EXPECT_EQ(d.query(q11("")).rows, undo.rows);
  EXPECT_EQ(d.query(q12("")).rows, data.rows);
}

// A catalog may fill the two tables itself; the queries name them in upper case.
TEST(Tablespaces, CatalogRowsAnswerUnderAnyLetterCase) {
  test_server_options o;
  o.catalog_files.push_back(ko_test::standard_catalog());
  test_server s(o);
  ASSERT_TRUE(s.ok()) << s.error();
  rawc::raw_connection c;
  login_as_root(c, s);
  // The text stops inside the IN list. Each use below adds the database name and two parentheses,
  // one for the list and one for the subquery; q11 closes its own outer subquery itself.
  const std::string in =
      " AND TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM "
      "INFORMATION_SCHEMA.PARTITIONS WHERE TABLE_SCHEMA IN (";
  EXPECT_EQ(column(c.query(q11(in + "'db1'))")).rows, 1),
            (std::vector<std::string>{"undo1", "undo2"}));
  EXPECT_EQ(column(c.query(q12(in + "'db1'))")).rows, 1),
            (std::vector<std::string>{"data1", "data2"}));
  // No undo file may come back for db2, so the filter has to be evaluated against the catalog's
  // own rows too.
  EXPECT_TRUE(c.query(q11(in + "'db2'))")).rows.empty());
}

TEST(Tablespaces, StatementErrorsAreReported) {
  test_server s(catalog_from_text(spaces_catalog));
  ASSERT_TRUE(s.ok()) << s.error();
  rawc::raw_connection c;
  login_as_root(c, s);
  struct test_case {
    const char *sql;
    std::uint16_t code;
  };
  // The 1528 cases are, in order, a group that exists already, an unknown group, a file the
  // tablespace already has, an unknown tablespace, and a group that ts1 still uses. The 1064 cases
  // are a size with an unknown suffix and a group without its ADD UNDOFILE clause.
  const std::vector<test_case> cases = {
      {"CREATE LOGFILE GROUP lg1 ADD UNDOFILE 'x.log' ENGINE=Ombrel", 1528},
      {"CREATE TABLESPACE ts9 ADD DATAFILE 'x.dat' USE LOGFILE GROUP nowhere ENGINE=Ombrel", 1528},
      {"ALTER TABLESPACE ts1 ADD DATAFILE 'data1.dat' ENGINE=Ombrel", 1528},
      {"ALTER TABLESPACE nowhere ADD DATAFILE 'y.dat' ENGINE=Ombrel", 1528},
      {"DROP LOGFILE GROUP lg1 ENGINE=Ombrel", 1528},
      {"CREATE TABLESPACE ts9 ADD DATAFILE 'x.dat' USE LOGFILE GROUP lg1 INITIAL_SIZE 12Q", 1064},
      {"CREATE LOGFILE GROUP lg9 ENGINE=Ombrel", 1064},
  };
  for (const test_case &k : cases) EXPECT_EQ(c.query(k.sql).code, k.code) << k.sql;
  // Dropping in dependency order works and empties the FILES rows of that group.
  for (const char *sql :
       {"ALTER TABLESPACE ts2 DROP DATAFILE 'd3.dat' ENGINE=Ombrel",
        "DROP TABLESPACE ts2 ENGINE=Ombrel", "DROP LOGFILE GROUP lg2 ENGINE=Ombrel"}) {
    auto r = c.query(sql);
    EXPECT_TRUE(r.ok && !r.error) << sql << ": " << r.message;
  }
  // Column 0 is the group name, and lg1 appears once for each of its two undo files. The list also
  // shows that the rejected statements above left nothing behind, neither a third file in lg1 nor
  // a group lg9.
  EXPECT_EQ(column(c.query(q11("")).rows, 0), (std::vector<std::string>{"lg1", "lg1"}));
}

TEST(MultiStatements, EachResultButTheLastAnnouncesTheNext) {
  test_server s(catalog_from_text(
      "CREATE DATABASE d; CREATE TABLE d.t (a int); INSERT INTO d.t VALUES (7);"));
  ASSERT_TRUE(s.ok()) << s.error();
  rawc::raw_connection c;
  login_as_root(c, s, 0xA205 | client_multi_statements);
  // Command 3 is a query. One packet carries all statements, and their results are then read one
  // by one. SELECT a FROM t finds its table only if USE d has taken effect before it runs, and the
  // trailing semicolon must not produce a fourth result.
  c.command(3, "SELECT 1; USE d; SELECT a FROM t;");
  auto first = c.read_result();
  ASSERT_TRUE(first.ok);
  // 0x8 is the status bit for more results to come; a client keeps reading as long as it is set.
  EXPECT_EQ(first.status & 0x8, 0x8);
  auto second = c.read_result();  // the OK of USE
  ASSERT_TRUE(second.ok && second.columns.empty());
  EXPECT_EQ(second.status & 0x8, 0x8);
  auto third = c.read_result();
  ASSERT_TRUE(third.ok);
  EXPECT_EQ(third.rows, (result_rows{{"7"}}));
  EXPECT_EQ(third.status & 0x8, 0);
  // An error ends the run: no more results after it, and the connection goes on.
  c.command(3, "SELECT 1; SELECT nothing; SELECT 3");
  // The first result still announces another one, because the error itself arrives as the second
  // reply.
  EXPECT_EQ(c.read_result().status & 0x8, 0x8);
  EXPECT_EQ(c.read_result().code, 1054);
  // If the server had gone on to SELECT 3, its result would still be waiting in the stream and
  // would be read here in place of 4.
  EXPECT_EQ(c.query("SELECT 4").rows, (result_rows{{"4"}}));

  // Without the capability a second statement is a syntax error, and nothing runs.
  rawc::raw_connection plain;
  login_as_root(plain, s);
  EXPECT_EQ(plain.query("SELECT 1; SELECT 2").code, 1064);
  // A single statement with a closing semicolon is still one statement and must be accepted
  // without the capability.
  EXPECT_EQ(plain.query("SELECT 1;").rows, (result_rows{{"1"}}));
}

TEST(MultiStatements, SecondResultFault) {
  test_server s(
      catalog_from_text("CREATE DATABASE d;", {"--fault", "second-result:match=SELECT 5"}));
  ASSERT_TRUE(s.ok()) << s.error();
  rawc::raw_connection c;
  login_as_root(c, s);
  // The client sends one plain statement and did not ask for multiple statements; the fault makes
  // the server announce and send another result all the same.
  c.command(3, "SELECT 5");
  auto first = c.read_result();
  EXPECT_EQ(first.rows, (result_rows{{"5"}}));
  EXPECT_EQ(first.status & 0x8, 0x8);
  auto second = c.read_result();
  EXPECT_EQ(second.columns, (std::vector<std::string>{"second_result"}));
  EXPECT_EQ(second.status & 0x8, 0);
}

TEST(Replication, StatusAndHostsInBothLayouts) {
  // The seven-column layout puts user and password between host and port, so the port moves from
  // index 2 to index 4. The second host is the one checked, as only its option carries
  // credentials.
  for (const char *cols : {"5", "7"}) {
    SCOPED_TRACE(cols);
    test_server s(catalog_from_text(
        "CREATE DATABASE d;",
        {"--slave-status", "master.example:3307", "--slave-host", "s1.example:3310", "--slave-host",
         "s2.example:3311:repl:pw", "--slave-hosts-columns", cols}));
    ASSERT_TRUE(s.ok()) << s.error();
    rawc::raw_connection c;
    login_as_root(c, s);
    auto st = c.query("SHOW SLAVE STATUS");
    ASSERT_EQ(st.rows.size(), 1u);
    EXPECT_EQ(st.rows[0][0], "master.example");
    EXPECT_EQ(st.rows[0][2], "3307");
    auto hosts = c.query("SHOW SLAVE HOSTS");
    ASSERT_EQ(hosts.rows.size(), 2u);
    if (std::string(cols) == "5") {
      EXPECT_EQ(hosts.columns.size(), 5u);
      EXPECT_EQ(hosts.rows[1][1], "s2.example");
      EXPECT_EQ(hosts.rows[1][2], "3311");
    } else {
      EXPECT_EQ(hosts.columns.size(), 7u);
      EXPECT_EQ(hosts.rows[1], (std::vector<std::optional<std::string>>{"3", "s2.example", "repl",
                                                                        "pw", "3311", "0", "1"}));
    }
    auto master = c.query("SHOW MASTER STATUS");
    EXPECT_EQ(master.rows, (result_rows{{"binlog.000003", "106", "", ""}}));
  }
  // Without the replication options both statements still succeed in form but return no rows.
  test_server plain(catalog_from_text("CREATE DATABASE d;"));
  ASSERT_TRUE(plain.ok()) << plain.error();
  rawc::raw_connection c;
  login_as_root(c, plain);
  EXPECT_TRUE(c.query("SHOW SLAVE STATUS").rows.empty());
  EXPECT_TRUE(c.query("SHOW SLAVE HOSTS").rows.empty());
}

TEST(LocalInfile, ReadsTheFileUpToTheEmptyPacket) {
  test_server s(catalog_from_text("CREATE DATABASE d;",
                                  {"--fault", "infile:match=LOAD DATA,text=/data/in.txt"}));
  ASSERT_TRUE(s.ok()) << s.error();
  struct test_case {
    std::vector<std::string> packets;  // what the client sends before the empty packet
    bool ok;
    std::uint64_t lines;
  };
  // The first case spreads one file over two packets. The second gives its length of 4 explicitly,
  // because a plain literal would end at the zero byte. The third sends nothing but the closing
  // empty packet and expects an error.
  const std::vector<test_case> cases = {
      {{"a\tb\n", "c\td\ne"}, true, 3},
      {{std::string("x\0y\n", 4)}, true, 1},
      {{}, false, 0},
  };
  std::vector<std::string> expected_logs;
  for (const test_case &k : cases) {
    rawc::raw_connection c;
    login_as_root(c, s, 0xA205 | client_local_files);
    c.command(3, "LOAD DATA LOCAL INFILE '/data/in.txt' INTO TABLE t");
    auto req = c.read_packet();
    ASSERT_TRUE(req);
    // The request is the byte 0xFB followed by the file name. The hexadecimal escape ends at the
    // slash, which is no hexadecimal digit; a name beginning with a letter from a to f would be
    // swallowed by it.
    EXPECT_EQ(*req, "\xFB/data/in.txt");
    std::string all;
    for (const std::string &p : k.packets) {
      c.write_packet(p);
      all += p;
    }
    // The empty packet marks the end of the data and is needed even when no packet went before it,
    // otherwise the server would keep waiting.
    c.write_packet("");
    auto r = c.read_result();
    EXPECT_EQ(r.ok, k.ok);
    EXPECT_EQ(r.error, !k.ok);
    EXPECT_TRUE(c.query("SELECT 1").ok);  // the exchange ended where it should
    if (k.ok) expected_logs.push_back(all);
  }
  std::vector<std::string> logged;
  // The log covers all connections of the loop, so the entries must match the accepted cases in
  // order. Equality also demands one entry per file rather than one per packet, with the zero byte
  // kept.
  for (const auto &l : s.query_log()) {
    if (l.command == "Infile data" && !l.argument.empty()) logged.push_back(l.argument);
  }
  EXPECT_EQ(logged, expected_logs);

  // A client without local files answers nothing: the server must not wait for data.
  rawc::raw_connection c;
  login_as_root(c, s);
  c.command(3, "LOAD DATA LOCAL INFILE 'x' INTO TABLE t");
  auto req = c.read_packet();
  ASSERT_TRUE(req);
  // The cast matters: where char is signed, 0xFB would be negative and never equal the integer.
  EXPECT_EQ(static_cast<unsigned char>((*req)[0]), 0xFB);
  EXPECT_EQ(c.query("SELECT 1").rows, (result_rows{{"1"}}));
}

}  // namespace
