// The command phase over real sockets: result sets, packets of 16 MiB and more in both
// directions, compression, the query log, INTO OUTFILE confinement, and every injected fault
// seen from the client side.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "tests/support/param_name.h"
#include "tests/support/raw_client.h"
#include "tests/support/testserver_harness.h"
#include "tests/testserver/raw_login.h"

namespace {

using ko_test::login_as_root;
using ko_test::test_server;
using ko_test::test_server_options;

// Most expectations below are tied to these rows: four ids, NULL in row 2, short texts. The raw
// row bytes, the sequence numbers 1 to 9 and the OUTFILE text all follow from them, so a changed
// row means changed numbers in many tests. db1.big starts empty, and each test that fills it does
// so on its own server.
const char *catalog_text =
    "CREATE DATABASE db1;\n"
    "CREATE TABLE db1.t (id int NOT NULL, v varchar(10), PRIMARY KEY (id));\n"
    "INSERT INTO db1.t VALUES (1,'one'),(2,NULL),(3,'three'),(4,'four');\n"
    "CREATE TABLE db1.big (b longblob);\n";

// The extra words go to the server as command-line options, for example {"--fault",
// "close:match=`t`,rows=3"}. They are taken by value so that they can be moved on.
test_server_options opts(std::vector<std::string> args = {}) {
  return ko_test::catalog_from_text(catalog_text, std::move(args));
}

// Faults find their statement by text, and the match= patterns used below (`t`, FROM `db1`.`t`,
// sql_no_cache) are pieces of this one. Rewording it would keep those faults from firing. The
// lower-case sql_no_cache pattern is expected to hit too, so matching ignores case.
const std::string select_all_sql = "SELECT /*!40001 SQL_NO_CACHE */ * FROM `db1`.`t`";

TEST(Results, DescriptorsRowsAndSequenceNumbers) {
  test_server s(opts());
  ASSERT_TRUE(s.ok()) << s.error();
  rawc::raw_connection c;
  login_as_root(c, s);
  // Login has already recorded packet numbers. Dropping them leaves the vector with this reply
  // alone.
  c.seqs.clear();
  auto r = c.query(select_all_sql);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.columns, (std::vector<std::string>{"id", "v"}));
  ASSERT_EQ(r.rows.size(), 4u);
  EXPECT_EQ(r.rows[1][1], std::nullopt);
  EXPECT_EQ(r.rows[2][1], "three");
  // count, 2 descriptors, EOF, 4 rows, EOF: numbered 1..9 after the command's 0.
  EXPECT_EQ(c.seqs, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  // With the length byte at index 0, two bytes of charset and four of column length come first,
  // which puts the type at index 7.
  ASSERT_EQ(r.fixed[0].size(), 13u);  // length byte 12 + the 12 bytes
  EXPECT_EQ(r.fixed[0][0], 12);
  EXPECT_EQ(static_cast<unsigned char>(r.fixed[0][7]), 3);  // type long
  EXPECT_EQ(r.status, 0x0002);
}

TEST(Results, CommandsOtherThanQuery) {
  test_server s(opts());
  ASSERT_TRUE(s.ok()) << s.error();
  rawc::raw_connection c;
  login_as_root(c, s);
  c.command(14);  // ping
  EXPECT_TRUE(c.read_result().ok);
  // An unknown database is refused, yet the session goes on: the next command on the same
  // connection must succeed.
  c.command(2, "nodb");
  EXPECT_EQ(c.read_result().code, 1049);
  c.command(2, "db1");
  EXPECT_TRUE(c.read_result().ok);
  // The explicit length keeps the NUL that ends the table name. Built from the bare literal, the
  // string would stop before it.
  c.command(4, std::string("t\0", 2));  // field list: descriptors with a default, then EOF
  int descriptors = 0;
  for (;;) {
    auto p = c.read_packet();
    // Ends the test if the connection closes early; otherwise the loop would read an empty
    // optional.
    ASSERT_TRUE(p);
    if (static_cast<unsigned char>((*p)[0]) == 0xFE) break;
    ++descriptors;
  }
  EXPECT_EQ(descriptors, 2);
  c.command(9);  // statistics: one text packet
  // The statistics reply is bare text with no OK or error byte in front, so it is read as a packet
  // and not through read_result.
  auto stat = c.read_packet();
  ASSERT_TRUE(stat);
  EXPECT_EQ(stat->rfind("Uptime: ", 0), 0u);
  // A command number the server does not know gets error 1047, and the connection must still
  // answer the two queries after it.
  c.command(99);
  EXPECT_EQ(c.read_result().code, 1047);
  EXPECT_EQ(c.query("SELEKT 1").code, 1064);
  EXPECT_TRUE(c.query("/*!40103 SET TIME_ZONE='+00:00' */").ok);
}

TEST(BigPackets, BothDirectionsAndTheExactChunkSize) {
  test_server s(opts());
  ASSERT_TRUE(s.ok()) << s.error();
  rawc::raw_connection c;
  login_as_root(c, s);
  // One row whose payload is exactly 0xFFFFFF (4-byte length prefix + value), one just over it.
  const std::size_t exact = 0xFFFFFF - 4, over = 0xFFFFFF + 1000;
  // The statements cross the limit on the way in as well. For the smaller value the SQL is
  // 16777211 + 31 = 16777242 bytes, and the command byte makes 16777243, so the client sends one
  // full chunk of 16777215 and a second of 28.
  for (std::size_t n : {exact, over}) {
    std::string sql = "INSERT INTO db1.big VALUES ('" + std::string(n, 'a') + "')";
    EXPECT_TRUE(c.query(sql).ok);
  }
  // Drops the numbers of the login and the two INSERT replies, which would otherwise come before
  // the result's 1.
  c.seqs.clear();
  auto r = c.query("SELECT * FROM db1.big");
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.rows.size(), 2u);
  EXPECT_EQ(r.rows[0][0]->size(), exact);
  EXPECT_EQ(r.rows[1][0]->size(), over);
  // count 1, descriptor 2, EOF 3, row one as 4 and an empty 5, row two as 6 and 7, EOF 8.
  EXPECT_EQ(c.seqs, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
  // The same rows through the row-by-row path that filtered results take.
  c.seqs.clear();
  // Neither value is NULL, so the condition keeps both rows and the framing has to come out the
  // same as without WHERE.
  auto filtered = c.query("SELECT * FROM db1.big WHERE b IS NOT NULL");
  ASSERT_EQ(filtered.rows.size(), 2u);
  EXPECT_EQ(filtered.rows[1][0]->size(), over);
  EXPECT_EQ(c.seqs, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(Compression, BothDirectionsWithSplitAndRawPackets) {
  // Three servers in turn: normal compression, replies cut into tiny pieces, and packets sent
  // uncompressed inside the compressed framing. The decoded rows must be the same in all three.
  for (std::vector<std::string> args : {std::vector<std::string>{},
                                        {"--fault", "compress-split:size=7"},
                                        {"--fault", "compress-raw"}}) {
    test_server s(opts(args));
    ASSERT_TRUE(s.ok()) << s.error();
    rawc::raw_connection c;
    // These flags are the default 0xA205 plus bit 0x20, which asks for compression. The next line
    // makes sure it was really switched on, since the rows alone would look right without it.
    login_as_root(c, s, 0xA225);
    ASSERT_TRUE(c.compressed);
    auto r = c.query(select_all_sql);
    ASSERT_TRUE(r.ok) << r.message;
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_EQ(r.rows[3][1], "four");
    ASSERT_FALSE(c.cseqs.empty());
    EXPECT_EQ(c.cseqs.front(), 1);  // continues the command's compressed number 0
    // The compressed number is a single byte on the wire, so this check relies on the reply
    // staying below 256 compressed packets, where no wrap to 0 can occur.
    for (std::size_t i = 1; i < c.cseqs.size(); ++i) EXPECT_EQ(c.cseqs[i], c.cseqs[i - 1] + 1);
    // The argument lists are either empty or two words long, so args[1] exists here. Pieces of 7
    // bytes must turn even this small reply into more than ten packets.
    if (!args.empty() && args[1].rfind("compress-split", 0) == 0) {
      EXPECT_GT(c.cseqs.size(), 10u);
    }
  }
}

TEST(Compression, LargeRowAcrossSeveralCompressedPackets) {
  test_server s(opts());
  ASSERT_TRUE(s.ok()) << s.error();
  rawc::raw_connection c;
  login_as_root(c, s, 0xA225);
  // At 16782215 bytes the value fits neither one ordinary packet nor one compressed packet, as
  // both carry three-byte lengths.
  std::string value(0xFFFFFF + 5000, 'z');
  // One differing byte near the front makes the position of the data matter: chunks joined in the
  // wrong order would still have the right size but not the right content.
  value[100] = 'y';
  EXPECT_TRUE(c.query("INSERT INTO db1.big VALUES ('" + value + "')").ok);
  auto r = c.query("SELECT * FROM db1.big");
  ASSERT_EQ(r.rows.size(), 1u);
  EXPECT_EQ(*r.rows[0][0], value);
  EXPECT_GE(c.cseqs.size(), 2u);
}

TEST(QueryLog, KeepsEveryCommandExactly) {
  test_server s(opts());
  ASSERT_TRUE(s.ok()) << s.error();
  {
    rawc::raw_connection c;
    login_as_root(c, s);
    // After C++ unescaping, the SQL holds two backslashes, a real tab and a real newline. The log
    // must give back these same bytes, so any escaping in the stored log has to be undone on
    // reading.
    c.query("SELECT 'a\\\\b\tc\nd'");
    c.command(2, "db1");
    c.read_result();
    // Quit has no reply to wait for. Leaving the block then closes the client side before the
    // server is stopped.
    c.command(1);
  }
  s.stop();  // every connection has ended, so the log is complete
  auto log = s.query_log();
  // Guards the fixed indexes 0 to 3 below. The Connect entry comes from the login, ahead of the
  // commands sent here.
  ASSERT_GE(log.size(), 4u);
  EXPECT_EQ(log[0].command, "Connect");
  EXPECT_EQ(log[1].command, "Query");
  EXPECT_EQ(log[1].argument, "SELECT 'a\\\\b\tc\nd'");
  EXPECT_EQ(log[2].command, "Init DB");
  EXPECT_EQ(log[2].argument, "db1");
  EXPECT_EQ(log[3].command, "Quit");
}

TEST(Outfile, WritesOnlyInsideTheOutfileDirectory) {
  test_server s(opts());
  ASSERT_TRUE(s.ok()) << s.error();
  rawc::raw_connection c;
  login_as_root(c, s);
  std::string inside = s.outfile_dir() + "/t.txt";
  auto r = c.query("SELECT /*!40001 SQL_NO_CACHE */ * INTO OUTFILE '" + inside +
                   "' /*!50138 CHARACTER SET binary */ FIELDS TERMINATED BY ',' OPTIONALLY "
                   "ENCLOSED BY '\"' FROM "
                   "`db1`.`t`");
  ASSERT_TRUE(r.ok) << r.message;
  std::ifstream in(inside);
  std::stringstream text;
  text << in.rdbuf();
  // OPTIONALLY leaves the numeric id without quotes and encloses the strings. NULL is written as
  // \N without quotes, which keeps it apart from a string.
  EXPECT_EQ(text.str(), "1,\"one\"\n2,\\N\n3,\"three\"\n4,\"four\"\n");
  EXPECT_EQ(c.query("SELECT * INTO OUTFILE '" + inside + "' FROM db1.t").code,
            1086);  // never overwritten
  // Three ways out: a file beside the directory, a path that starts inside and climbs out with ..,
  // and an absolute path elsewhere. Each must give 1290.
  for (std::string bad :
       {s.dir() + "/escape.txt", s.outfile_dir() + "/../escape2.txt", std::string("/tmp/x.txt")}) {
    EXPECT_EQ(c.query("SELECT * INTO OUTFILE '" + bad + "' FROM db1.t").code, 1290) << bad;
  }
  // The error code alone would not show a file created before the refusal, so the disk is checked
  // too. The second check takes outfile_dir() to lie directly under dir(), which is where the ..
  // path would land.
  EXPECT_FALSE(std::filesystem::exists(s.dir() + "/escape.txt"));
  EXPECT_FALSE(std::filesystem::exists(s.dir() + "/escape2.txt"));
}

// ---- faults ----

struct fault_case {
  // Printed in failure messages and, through PrintTo, wherever googletest shows the parameter.
  const char *what;
  std::vector<std::string> fault_text;
  // What the raw client sees for select_all_sql.
  std::size_t rows_before;
  // Whether the connection must be unusable afterwards, tested with a second query.
  bool connection_ends;
  std::uint16_t error_code;  // 0: none
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// fault_case. Without it, a failing parameter would be shown as raw bytes.
void PrintTo(const fault_case &c, std::ostream *os) {
  *os << c.what;
}

class Faults : public ::testing::TestWithParam<fault_case> {};

TEST_P(Faults, StrikeWhereAsked) {
  const fault_case &fc = GetParam();
  test_server s(opts(fc.fault_text));
  ASSERT_TRUE(s.ok()) << s.error();
  rawc::raw_connection c;
  login_as_root(c, s);
  auto r = c.query(select_all_sql);
  // Rows that arrived whole before the fault still count, so a result that ends in an error or a
  // closed socket can have some.
  EXPECT_EQ(r.rows.size(), fc.rows_before) << fc.what;
  EXPECT_EQ(r.code, fc.error_code) << fc.what;
  // The two flags must be opposite: SELECT 1 succeeds exactly when the connection is meant to
  // survive. Except in the times=0 case, its text does not match the fault, so a failure points to
  // the connection.
  EXPECT_TRUE(c.query("SELECT 1").ok != fc.connection_ends) << fc.what;
}

// In these cases rows=2 lets two rows through and strikes in place of the third. close-mid with
// rows=1 gives one whole row, and the cut second is not counted. The last case matches the
// follow-up SELECT 1, not the first query: if times=0 did not disarm it, that query would fail and
// the test would notice.
INSTANTIATE_TEST_SUITE_P(
    Injected, Faults,
    ::testing::Values(
        fault_case{"error after 2 rows",
                   {"--fault", "error:match=FROM `db1`.`t`,rows=2,code=1317,text=stop"},
                   2,
                   false,
                   1317},
        fault_case{"error instead of the result",
                   {"--fault", "error:match=sql_no_cache,code=1146"},
                   0,
                   false,
                   1146},
        fault_case{"error among descriptors",
                   {"--fault", "error:match=`t`,fields=1,code=1105"},
                   0,
                   false,
                   1105},
        fault_case{"close after 3 rows", {"--fault", "close:match=`t`,rows=3"}, 3, true, 0},
        fault_case{
            "close in the middle of a row", {"--fault", "close-mid:match=`t`,rows=1"}, 1, true, 0},
        fault_case{"other statements are untouched",
                   {"--fault", "error:match=no such text,code=1105"},
                   4,
                   false,
                   0},
        fault_case{
            "times limits the firings", {"--fault", "close:match=SELECT 1,times=0"}, 4, false, 0}),
    ko_test::printed_name());

TEST(FaultShapes, MalformedRepliesLookAsSpecified) {
  struct test_case {
    const char *fault_text;
    std::string first_packet_prefix;  // of the reply to select_all_sql
  };
  // The short error is the 0xFF marker and the code 1045 in little-endian order (0x15 + 4 * 256),
  // with no message. In the last prefix the escape ends at 0xFB because i is not a hex digit.
  const std::vector<test_case> cases = {
      {"empty-reply:match=`t`", ""},
      {"short-error:match=`t`", std::string("\xFF\x15\x04", 3)},
      {"infile:match=`t`", "\xFBinjected.txt"},
  };
  for (const test_case &k : cases) {
    test_server s(opts({"--fault", k.fault_text}));
    ASSERT_TRUE(s.ok()) << s.error();
    rawc::raw_connection c;
    login_as_root(c, s);
    // Sent as a raw command, since query() would try to parse a reply that is malformed on
    // purpose.
    c.command(3, select_all_sql);
    auto p = c.read_packet();
    ASSERT_TRUE(p) << k.fault_text;
    // The whole packet must equal the text, not just begin with it. For empty-reply this means a
    // packet that did arrive and has no bytes, as opposed to a closed connection.
    EXPECT_EQ(*p, k.first_packet_prefix) << k.fault_text;
  }
}

TEST(FaultShapes, DescriptorAndRowDamage) {
  {
    // fields=1 leaves one descriptor intact and damages the next, which is why index 0 still reads
    // 12.
    test_server s(opts({"--fault", "bad-field:match=`t`,fields=1"}));
    ASSERT_TRUE(s.ok());
    rawc::raw_connection c;
    login_as_root(c, s);
    auto r = c.query(select_all_sql);
    ASSERT_EQ(r.fixed.size(), 2u);
    EXPECT_EQ(r.fixed[0][0], 12);
    EXPECT_EQ(r.fixed[1][0], 11);  // the fixed part must be 12 bytes
  }
  {
    test_server s(opts({"--fault", "wrong-count:match=`t`"}));
    ASSERT_TRUE(s.ok());
    rawc::raw_connection c;
    login_as_root(c, s);
    auto r = c.query(select_all_sql);
    // The table has two columns. The false count makes the client see three names, and three
    // values in a row.
    EXPECT_EQ(r.columns.size(), 3u);
    ASSERT_EQ(r.rows.size(), 4u);
    EXPECT_EQ(r.rows[0].size(), 3u);
  }
  {
    test_server s(opts({"--fault", "more-results:match=SET"}));
    ASSERT_TRUE(s.ok());
    rawc::raw_connection c;
    login_as_root(c, s);
    EXPECT_EQ(c.query("SET autocommit=1").status & 0x0008, 0x0008);
    // The fault matches SET, which does not occur in the SELECT text, so this reply must not carry
    // the flag.
    EXPECT_EQ(c.query(select_all_sql).status & 0x0008, 0);
  }
  {
    test_server s(opts({"--fault", "wrong-seq:match=`t`,rows=1"}));
    ASSERT_TRUE(s.ok());
    rawc::raw_connection c;
    login_as_root(c, s);
    c.seqs.clear();
    c.query(select_all_sql);
    // count 1, two descriptors, EOF 4, row 5, then the second row skips 6.
    ASSERT_GE(c.seqs.size(), 6u);
    EXPECT_EQ(c.seqs[4], 5);
    EXPECT_EQ(c.seqs[5], 7);
  }
  {
    test_server s(opts({"--fault", "oversize:match=`t`,rows=0,size=3000"}));
    ASSERT_TRUE(s.ok());
    rawc::raw_connection c;
    login_as_root(c, s);
    // rows=0 strikes the very first row: its id arrives as 3000 bytes instead of the single
    // character 1.
    auto r = c.query(select_all_sql);
    ASSERT_GE(r.rows.size(), 1u);
    EXPECT_EQ(r.rows[0][0]->size(), 3000u);
  }
  {
    test_server s(opts({"--fault", "bad-row-length:match=`t`,rows=1"}));
    ASSERT_TRUE(s.ok());
    rawc::raw_connection c;
    login_as_root(c, s);
    c.command(3, select_all_sql);
    for (int i = 0; i < 5; ++i) c.read_packet();  // count, descriptors, EOF, first row
    auto bad = c.read_packet();
    ASSERT_TRUE(bad);
    // The first byte promises a value of 200 bytes, which with the length byte itself needs a
    // packet of at least 201. The packet is shorter, so a reader that trusts the length would run
    // past its end.
    EXPECT_EQ(static_cast<unsigned char>((*bad)[0]), 200);
    EXPECT_LT(bad->size(), 201u);
  }
}

// A row with bytes after its last value: by default one more well-formed value, so that only
// the row's length gives it away; text= names the bytes. The rows around it are untouched.
TEST(FaultShapes, TrailingBytesAfterTheLastValue) {
  struct trailing_case {
    const char *fault;
    std::size_t row;
    std::string tail;
  };
  // "\x05" is kept apart from "extra" because the hex escape would otherwise take in the e. The
  // byte is the length of the five letters, which makes the tail a well-formed value.
  const trailing_case cases[] = {
      {"trailing-bytes:match=`t`", 0, std::string("\x05") + "extra"},
      {"trailing-bytes:match=`t`,rows=2,text=zz", 2, "zz"},
  };
  for (const trailing_case &tc : cases) {
    SCOPED_TRACE(tc.fault);
    test_server s(opts({"--fault", tc.fault}));
    ASSERT_TRUE(s.ok());
    rawc::raw_connection c;
    login_as_root(c, s);
    c.command(3, select_all_sql);
    for (int i = 0; i < 4; ++i) c.read_packet();  // count, descriptors, EOF
    // Each value is its length byte and its text, so row one is 01 '1' 03 "one", and 0xFB stands
    // for NULL. The literals are split where the next character is a hex digit.
    const std::string plain[] = {std::string("\x01") + "1\x03one", std::string("\x01") + "2\xFB",
                                 std::string("\x01") + "3\x05three",
                                 std::string("\x01") + "4\x04" + "four"};
    for (std::size_t i = 0; i < 4; ++i) {
      auto row = c.read_packet();
      ASSERT_TRUE(row);
      EXPECT_EQ(*row, i == tc.row ? plain[i] + tc.tail : plain[i]) << "row " << i;
    }
    // The EOF must still follow, which shows that the damage stays inside its row and the packet
    // stream remains in step.
    auto eof = c.read_packet();
    ASSERT_TRUE(eof);
    EXPECT_EQ(static_cast<unsigned char>((*eof)[0]), 0xFE);
  }
}

// A held statement is answered only once the test releases it; a release that comes first is
// kept for the next hold.
TEST(FaultShapes, HoldWaitsForTheRelease) {
  test_server s(opts({"--fault", "hold:match=SELECT 1"}));
  ASSERT_TRUE(s.ok());
  rawc::raw_connection c;
  login_as_root(c, s);
  c.command(3, "SELECT 1");
  bool logged = false;
  // The query log shows when the server has received the statement. Waiting for it, for roughly
  // ten seconds at most, keeps the silence checked below from merely meaning that the command had
  // not arrived.
  for (int i = 0; i < 2000 && !logged; ++i) {
    for (const std::string &q : s.queries()) logged |= q == "SELECT 1";
    if (!logged) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(logged);
  pollfd p{c.fd(), POLLIN, 0};
  // No readable byte within 100 ms means that the statement is really held.
  EXPECT_EQ(::poll(&p, 1, 100), 0) << "answered before the release";
  ASSERT_TRUE(s.release_held());
  EXPECT_TRUE(c.read_result().ok);
  // This release comes before its statement. If it were lost, the query below would wait for a
  // release that nobody sends.
  ASSERT_TRUE(s.release_held());
  auto early = c.query("SELECT 1");
  EXPECT_TRUE(early.ok);
}

TEST(FaultShapes, CorruptCompressedPacket) {
  test_server s(opts({"--fault", "corrupt-zlib:match=`t`"}));
  ASSERT_TRUE(s.ok());
  rawc::raw_connection c;
  login_as_root(c, s, 0xA225);
  auto r = c.query(select_all_sql);
  EXPECT_FALSE(r.ok);  // the raw client cannot inflate it
}

TEST(FaultShapes, HandshakeSteps) {
  {
    test_server s(opts({"--fault", "proto9"}));
    ASSERT_TRUE(s.ok());
    rawc::raw_connection c;
    // Only the socket is opened, because the fault strikes in the greeting and a full login would
    // hide what was sent.
    ASSERT_TRUE(c.connect_tcp(s.port()));
    auto g = c.read_greeting();
    ASSERT_TRUE(g);
    EXPECT_EQ(g->protocol, 9);
  }
  {
    test_server s(opts({"--fault", "error:step=greeting,code=1040,text=Too many connections"}));
    ASSERT_TRUE(s.ok());
    rawc::raw_connection c;
    ASSERT_TRUE(c.connect_tcp(s.port()));
    auto p = c.read_packet();
    ASSERT_TRUE(p);
    // 1040 is 0x0410, sent low byte first. The length 23 is 3 bytes of header and 20 of text.
    EXPECT_EQ(*p, std::string("\xFF\x10\x04Too many connections",
                              23));  // no SQLSTATE before the greeting
  }
  for (const char *step : {"close:step=greeting", "close:step=auth", "close:step=oldpw"}) {
    test_server s(opts({"--fault", step}));
    ASSERT_TRUE(s.ok());
    rawc::raw_connection c;
    ASSERT_TRUE(c.connect_tcp(s.port()));
    // The same account is used for all three steps, so the server may close before the greeting,
    // during authentication or in the old-password exchange. The client must report a failed login
    // each time.
    EXPECT_FALSE(c.login("oldpw", "oldsecret")) << step;
  }
  {
    test_server s(opts({"--fault", "wrong-seq:step=greeting"}));
    ASSERT_TRUE(s.ok());
    rawc::raw_connection c;
    ASSERT_TRUE(c.connect_tcp(s.port()));
    c.read_greeting();
    // A greeting normally has number 0, so a 1 here is the skipped number.
    EXPECT_EQ(c.seqs, std::vector<int>{1});
  }
  {
    test_server s(opts({"--fault", "stall:step=greeting,seconds=0.3"}));
    ASSERT_TRUE(s.ok());
    rawc::raw_connection c;
    ASSERT_TRUE(c.connect_tcp(s.port()));
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(c.read_greeting());
    // The limit lies 50 ms below the stall, since the clock starts only after the connection is
    // made.
    EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(250));
  }
}

TEST(Stop, AStalledConnectionDoesNotHoldTheServer) {
  test_server s(opts({"--fault", "stall:match=`t`,seconds=600"}));
  ASSERT_TRUE(s.ok());
  rawc::raw_connection c;
  login_as_root(c, s);
  // The reply is left unread: the server is now inside a ten-minute stall when stop() is called,
  // and it must still exit with 0 within five seconds.
  c.command(3, select_all_sql);
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(s.stop(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
}

TEST(Profiles, VersionAndCapabilityOptions) {
  test_server s(opts({"--version", "5.0.95-log", "--caps", "A20D"}));
  ASSERT_TRUE(s.ok());
  rawc::raw_connection c;
  ASSERT_TRUE(c.connect_tcp(s.port()));
  auto g = c.read_greeting();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->version, "5.0.95-log");
  // The option is read as hexadecimal without a 0x prefix.
  EXPECT_EQ(g->caps, 0xA20Du);
  // A version with only two parts is refused at startup, so the server object reports not ok.
  test_server bad(opts({"--version", "5.1"}));
  EXPECT_FALSE(bad.ok());
}

}  // namespace

namespace {

// Garbage after login, for every command byte, must leave the server serving others.
TEST(Robustness, MalformedCommandsDoNotTakeTheServerDown) {
  test_server s(opts());
  ASSERT_TRUE(s.ok()) << s.error();
  // The fixed seed gives the same bytes on each run, so a failure can be repeated. The state
  // carries on across commands, which therefore get different garbage.
  std::uint32_t x = 12345;
  auto next = [&x] {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, because the low bits of such a generator repeat after a short cycle.
    return static_cast<char>(x >> 16);
  };
  for (int cmd = 0; cmd < 32; ++cmd) {
    if (cmd == 1) continue;  // quit
    // A fresh connection for each command number, as the garbage sent for the one before may have
    // closed its own.
    rawc::raw_connection c;
    login_as_root(c, s);
    for (std::size_t len : {0u, 1u, 3u, 17u, 80u}) {
      std::string arg;
      for (std::size_t i = 0; i < len; ++i) arg.push_back(next());
      c.command(static_cast<std::uint8_t>(cmd), arg);
      // Read whatever comes back, briefly; the connection may also be closed.
      timeval tv{0, 20000};
      ::setsockopt(c.fd(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      // Ends at the first failed read, whether from the 20 ms timeout or a closed socket. The cap
      // of 64 keeps a long reply from holding up the test.
      for (int i = 0; i < 64 && c.read_packet(); ++i) {
      }
    }
  }
  // A new client must get in and be served, whatever happened to the connections above.
  rawc::raw_connection after;
  login_as_root(after, s);
  EXPECT_TRUE(after.query(select_all_sql).ok);
}

}  // namespace
