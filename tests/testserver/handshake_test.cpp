// The server's handshake checked over real sockets by the small client in raw_client.h: the
// greeting layout, 4.1 and pre-4.1.1 verification, the old-password switch, sequence numbers,
// the database in the handshake, and the protocol profiles.
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/support/param_name.h"
#include "tests/support/raw_client.h"
#include "tests/support/testserver_harness.h"
#include "testserver/auth.h"

namespace {

using ko_test::test_server;
using ko_test::test_server_options;

// The table is qualified with db1 and no USE is given, so a test that reads plain t depends on the
// database chosen by its own connection. The three rows are counted below.
const char *catalog_text =
    "CREATE DATABASE db1;\n"
    "CREATE TABLE db1.t (id int NOT NULL, v varchar(10), PRIMARY KEY (id));\n"
    "INSERT INTO db1.t VALUES (1,'one'),(2,NULL),(3,'three');\n";

// The extra arguments go to the server's command line and select the profile or the accounts of a
// test.
test_server_options with_catalog(std::vector<std::string> args = {}) {
  return ko_test::catalog_from_text(catalog_text, std::move(args));
}

// The host part is fixed to the address seen over TCP, so this text does not fit connections
// through the local socket. The flag tells whether the client sent a password, not whether the
// account has one.
std::string access_denied(const std::string &user, bool with_password) {
  return "Access denied for user '" + user +
         "'@'127.0.0.1' (using password: " + (with_password ? "YES" : "NO") + ")";
}

TEST(Handshake, GreetingLayoutOfTheDefaultProfile) {
  test_server server(with_catalog());
  ASSERT_TRUE(server.ok()) << server.error();
  rawc::raw_connection c;
  ASSERT_TRUE(c.connect_tcp(server.port()));
  auto g = c.read_greeting();
  ASSERT_TRUE(g);
  EXPECT_EQ(g->protocol, 10);
  EXPECT_EQ(g->version, "5.1.67-log");
  // The list holds the sequence numbers of the packets received; the greeting opens the exchange
  // with 0.
  EXPECT_EQ(c.seqs, std::vector<int>{0});
  ASSERT_EQ(g->scramble.size(), 20u);
  // Clients may treat the scramble as zero-terminated text, so a zero byte inside it would shorten
  // the challenge and make a correct password fail.
  EXPECT_EQ(g->scramble.find('\0'), std::string::npos);
  // The value includes 0x0200 for the 4.1 protocol and 0x8000 for its 20-byte scramble, the two
  // bits that the pre-4.1 profile must not offer.
  EXPECT_EQ(g->caps, 0xA22Du);
  EXPECT_EQ(g->status, 0x0002);
}

struct login_case {
  const char *what;
  std::vector<std::string> server_args;
  std::string user;
  std::string password;
  bool accepted;
  std::vector<int> reply_seqs;  // greeting first
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// login_case. Without it a parameter would be printed as raw bytes.
void PrintTo(const login_case &c, std::ostream *os) {
  *os << c.what;
}

class Login : public ::testing::TestWithParam<login_case> {};

// Every case starts its own server, because the accounts and the protocol profile come from the
// command line.
TEST_P(Login, VerifiesTheToken) {
  const login_case &lc = GetParam();
  test_server server(with_catalog(lc.server_args));
  ASSERT_TRUE(server.ok()) << server.error();
  rawc::raw_connection c;
  ASSERT_TRUE(c.connect_tcp(server.port()));
  auto reply = c.login(lc.user, lc.password);
  ASSERT_TRUE(reply) << lc.what;
  ASSERT_FALSE(reply->empty());
  if (lc.accepted) {
    // A zero first byte marks an OK packet. In the switch cases this is the reply after the second
    // token, not the switch request, which starts with 0xFE.
    EXPECT_EQ((*reply)[0], 0) << lc.what;
  } else {
    rawc::raw_connection::query_result r;
    ASSERT_TRUE(c.fill_simple(*reply, r));
    EXPECT_TRUE(r.error) << lc.what;
    EXPECT_EQ(r.code, 1045);
    // An unknown user must get exactly the same code and text as a wrong password. YES or NO
    // follows from the password the client used, so root without a password expects NO.
    EXPECT_EQ(r.message, access_denied(lc.user, !lc.password.empty())) << lc.what;
  }
  // Client and server share one counter, so the server's packets have even numbers: the greeting
  // is 0, the client's login 1 and the reply 2. An old-password switch adds one more round and
  // ends at 4.
  EXPECT_EQ(c.seqs, lc.reply_seqs) << lc.what;
}

// "Secret" differs from the right password only in letter case. The last case uses the default
// root password, which must stop working once accounts are given on the command line.
INSTANTIATE_TEST_SUITE_P(
    Accounts, Login,
    ::testing::Values(
        login_case{"4.1 token, right password", {}, "root", "secret", true, {0, 2}},
        login_case{"4.1 token, wrong password", {}, "root", "Secret", false, {0, 2}},
        login_case{"no password given for a password account", {}, "root", "", false, {0, 2}},
        login_case{"empty-password account", {}, "nopw", "", true, {0, 2}},
        login_case{"a password for the empty-password account", {}, "nopw", "x", false, {0, 2}},
        login_case{"unknown user", {}, "nobody", "secret", false, {0, 2}},
        // The old-hash account is asked to switch: 0xFE at 2, answer at 3, reply at 4.
        login_case{
            "old-password switch, right password", {}, "oldpw", "oldsecret", true, {0, 2, 4}},
        login_case{"old-password switch, wrong password", {}, "oldpw", "secret", false, {0, 2, 4}},
        login_case{"pre-4.1 profile, old token",
                   {"--no-v41", "--version", "4.0.30"},
                   "root",
                   "secret",
                   true,
                   {0, 2}},
        login_case{"pre-4.1 profile, wrong old token",
                   {"--no-v41", "--version", "4.0.30"},
                   "root",
                   "xsecret",
                   false,
                   {0, 2}},
        login_case{"accounts given on the command line replace the defaults",
                   {"--user", "u1:pw1"},
                   "root",
                   "secret",
                   false,
                   {0, 2}}),
    ko_test::printed_name());

TEST(Handshake, PreV41ProfileSendsOldPackets) {
  test_server server(with_catalog({"--no-v41", "--version", "4.0.30"}));
  ASSERT_TRUE(server.ok()) << server.error();
  rawc::raw_connection c;
  ASSERT_TRUE(c.connect_tcp(server.port()));
  auto reply = c.login("root", "secret");
  ASSERT_TRUE(reply);
  // 0x8200 combines the bits for the 4.1 protocol and for the long scramble; neither may be set.
  EXPECT_EQ(c.greeting.caps & 0x8200u, 0u);
  // The old greeting stops before the second scramble part.
  EXPECT_EQ(c.greeting.scramble.size(), 8u);
  // OK without 4.1: 00, affected, insert id, then status because 0x2000 was offered.
  EXPECT_EQ(*reply, std::string("\0\0\0\x02\0", 5));
  c.command(3, "SELECT nothing_here FROM db1.t");
  auto err = c.read_packet();
  ASSERT_TRUE(err);
  // No "#" and SQLSTATE without 4.1.
  EXPECT_EQ(err->substr(0, 3), std::string("\xFF\x1E\x04", 3));  // 1054
  // The text starts at offset 3, right after the 0xFF byte and the two-byte code, whose low byte
  // comes first: 1E 04 is 0x041E, or 1054. With 4.1 the marker and SQLSTATE would take six more
  // bytes before it.
  EXPECT_EQ(err->substr(3, 14), "Unknown column");
}

TEST(Handshake, DatabaseInTheAuthPacket) {
  test_server server(with_catalog());
  ASSERT_TRUE(server.ok()) << server.error();
  {
    rawc::raw_connection c;
    ASSERT_TRUE(c.connect_tcp(server.port()));
    auto reply = c.login("root", "secret", 0xA205, "db1");
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)[0], 0);
    // The table name is unqualified, so the query works only if the handshake has made db1 the
    // current database.
    auto r = c.query("SELECT * FROM t");
    EXPECT_TRUE(r.ok) << r.message;
    EXPECT_EQ(r.rows.size(), 3u);
  }
  rawc::raw_connection c;
  ASSERT_TRUE(c.connect_tcp(server.port()));
  // The password is right, so the refusal must name the database with 1049 and not report denied
  // access.
  auto reply = c.login("root", "secret", 0xA205, "nodb");
  ASSERT_TRUE(reply);
  rawc::raw_connection::query_result r;
  c.fill_simple(*reply, r);
  EXPECT_EQ(r.code, 1049);
  EXPECT_EQ(r.message, "Unknown database 'nodb'");
}

TEST(Handshake, LocalSocketNamesLocalhost) {
  test_server server(with_catalog());
  ASSERT_TRUE(server.ok()) << server.error();
  rawc::raw_connection c;
  ASSERT_TRUE(c.connect_unix(server.socket_path()));
  auto reply = c.login("root", "bad");
  ASSERT_TRUE(reply);
  rawc::raw_connection::query_result r;
  c.fill_simple(*reply, r);
  // The text is written out because a socket client is named by localhost, whereas access_denied
  // builds the TCP form.
  EXPECT_EQ(r.message, "Access denied for user 'root'@'localhost' (using password: YES)");
}

TEST(Handshake, ParallelServersEachGetTheirOwnPort) {
  // Both servers run at the same time, so a shared port or socket path would show as a clash.
  test_server a(with_catalog()), b(with_catalog());
  ASSERT_TRUE(a.ok() && b.ok()) << a.error() << b.error();
  EXPECT_NE(a.port(), b.port());
  EXPECT_NE(a.socket_path(), b.socket_path());
}

TEST(Handshake, BadCatalogStopsTheServerWithFileAndLine) {
  test_server_options o;
  o.catalog_texts.push_back("CREATE DATABASE a;\n\n  INSERT INTO a.missing VALUES (1);\n");
  test_server server(o);
  EXPECT_FALSE(server.ok());
  EXPECT_NE(server.error().find("catalog0.sql:3: error 1146: Table 'a.missing' doesn't exist"),
            std::string::npos)
      << server.error();
}

}  // namespace

namespace {

// Known answers, computed once from the published algorithms; the server's own code and the
// test's client must both reproduce them.
TEST(KnownAnswers, PasswordSchemes) {
  // The 4.1 scheme needs 20 bytes of scramble, and A to T are exactly 20 letters.
  const std::string scramble = "ABCDEFGHIJKLMNOPQRST";
  const std::string token = rawc::token41(scramble, "secret");
  EXPECT_EQ(kots::stage2_text(*kots::account::from_password("r", "secret").stage2),
            "*14E65567ABDB5135D0CFD9A70B3032C179A49EE7");
  std::string hex;
  // The loop variable is unsigned so that the shift yields an index from 0 to 15; a negative char
  // would index before the digits. The first byte 0x28 gives "2" and then "8".
  for (unsigned char b : token) {
    static const char *d = "0123456789abcdef";
    hex += d[b >> 4];
    hex += d[b & 15];
  }
  EXPECT_EQ(hex, "28441590674285e7d03cae7af237504797f70e91");
  EXPECT_TRUE(
      kots::check_token_v41(token, scramble, *kots::account::from_password("r", "secret").stage2));
  std::string flipped = token;
  // Flipping the lowest bit is certain to change the byte, whatever the token holds, so a single
  // wrong bit has to be enough for refusal.
  flipped[7] = static_cast<char>(flipped[7] ^ 1);
  EXPECT_FALSE(kots::check_token_v41(flipped, scramble,
                                     *kots::account::from_password("r", "secret").stage2));

  struct old_case {
    const char *password;
    const char *hash;
    const char *token_over_ABCDEFGH;
  };
  for (const old_case &c :
       {old_case{"password", "5da89583249aee74", nullptr},
        old_case{"secret", "428567f408994404", "UCAMOWSF"},
        old_case{"se cr\tet", "428567f408994404", "UCAMOWSF"},  // spaces and tabs do not count
        old_case{"oldsecret", "4aedf532ec03b3b7", "@GJBIMID"}}) {
    EXPECT_EQ(kots::old_hash_text(kots::old_hash(c.password)), c.hash) << c.password;
    // A null token means that only the hash is a known answer for this password.
    if (c.token_over_ABCDEFGH == nullptr) continue;
    EXPECT_EQ(kots::old_token(kots::old_hash(c.password), "ABCDEFGH"), c.token_over_ABCDEFGH)
        << c.password;
    EXPECT_EQ(rawc::token323("ABCDEFGH", c.password), c.token_over_ABCDEFGH) << c.password;
    EXPECT_TRUE(
        kots::check_token_old(c.token_over_ABCDEFGH, "ABCDEFGH", kots::old_hash(c.password)));
    // The first seven characters of a correct token must not pass as a match, so the length counts
    // too.
    EXPECT_FALSE(kots::check_token_old(std::string(c.token_over_ABCDEFGH).substr(0, 7), "ABCDEFGH",
                                       kots::old_hash(c.password)));
  }
}

}  // namespace

namespace {

TEST(Handshake, TruncatedAuthPacketIsRefused) {
  test_server server(with_catalog());
  ASSERT_TRUE(server.ok()) << server.error();
  rawc::raw_connection c;
  ASSERT_TRUE(c.connect_tcp(server.port()));
  ASSERT_TRUE(c.read_greeting());
  // These are the flags 0xA205 with the low byte first, plus one zero byte. They claim the 4.1
  // protocol, whose flag field is four bytes long, so the packet ends inside its first field. The
  // explicit length keeps the zero byte.
  c.write_packet(std::string("\x05\xA2\x00", 3));
  auto reply = c.read_packet();
  ASSERT_TRUE(reply);
  rawc::raw_connection::query_result r;
  c.fill_simple(*reply, r);
  EXPECT_EQ(r.code, 1043);
}

TEST(Handshake, ChangeUserReusesTheFirstScramble) {
  test_server server(with_catalog());
  ASSERT_TRUE(server.ok()) << server.error();
  rawc::raw_connection c;
  ASSERT_TRUE(c.connect_tcp(server.port()));
  ASSERT_TRUE(c.login("nopw", ""));
  // The payload of command 17 is the user and a zero byte, one byte of token length, the token,
  // the database and a zero byte, and a two-byte character set. The zero is appended as a char,
  // since a string literal holding only a zero byte would add nothing.
  auto change = [&](const std::string &user, const std::string &token, const std::string &db) {
    std::string p = user + '\0';
    p.push_back(static_cast<char>(token.size()));
    p += token + db + '\0' + std::string("\x21\x00", 2);
    c.command(17, p);
    return c.read_result();
  };
  // The server sends no new challenge for a user change, so the token is computed over the
  // scramble kept from the greeting.
  auto ok = change("root", rawc::token41(c.greeting.scramble, "secret"), "db1");
  EXPECT_TRUE(ok.ok) << ok.message;
  // The user change also selects the database, and the connection goes on working as the new user.
  EXPECT_EQ(c.query("SELECT DATABASE()").rows.at(0).at(0), "db1");
  auto bad = change("root", rawc::token41(c.greeting.scramble, "wrong"), "");
  EXPECT_EQ(bad.code, 1045);
}

}  // namespace

namespace {

TEST(Handshake, SigtermStopsTheServer) {
  test_server server(with_catalog());
  ASSERT_TRUE(server.ok()) << server.error();
  rawc::raw_connection c;
  ASSERT_TRUE(c.connect_tcp(server.port()));
  ASSERT_TRUE(c.login("root", "secret"));
  // The signal is sent while a logged-in connection is open, so the server has to end even though
  // a client is still attached.
  ASSERT_EQ(::kill(server.pid(), SIGTERM), 0);
  EXPECT_EQ(server.stop(), 0);
  EXPECT_FALSE(c.read_packet());  // the open connection was closed, not left hanging
}

}  // namespace
