// Connecting and authenticating against the test server, over TCP/IP and the local socket:
// both password schemes, the old-password switch, database selection, compression, and the
// server failing at each handshake step.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "charset/charset.h"
#include "libkorvo/korvo.h"
#include "tests/support/testserver_harness.h"

namespace {

using ko_test::test_server;

// A server with the given options and, when given, a catalog text.
ko_test::test_server_options server_options(std::vector<std::string> args,
                                            std::string catalog = "") {
  // Each server is built from these options alone, so its accounts and faults come entirely from
  // args. With an empty catalog string no catalog text is added at all.
  ko_test::test_server_options o;
  o.args = std::move(args);
  if (!catalog.empty()) o.catalog_texts.push_back(std::move(catalog));
  return o;
}

enum class via { tcp, local_socket };

// Owns one client handle stored in place. The constructor initialises it and the destructor closes
// it, also after a failed open, so a test can declare a new one for each case and leave the scope
// at any point.
struct connection {
  korvo_handle handle;
  korvo_handle *connected = nullptr;
  connection() { EXPECT_NE(korvo_init(&handle), nullptr); }
  ~connection() { korvo_close(&handle); }
  bool open(const test_server &server, via how, const char *user, const char *password,
            const char *db = nullptr) {
    // The two transports are chosen by which arguments are left out: TCP gets an address and port
    // with a null socket, the local socket gets a null host, port 0 and a path.
    if (how == via::tcp)
      connected = korvo_real_connect(&handle, "127.0.0.1", user, password, db,
                                     static_cast<unsigned>(server.port()), nullptr, 0);
    else
      connected = korvo_real_connect(&handle, nullptr, user, password, db, 0,
                                     server.socket_path().c_str(), 0);
    return connected != nullptr;
  }
  unsigned code() { return korvo_errno(&handle); }
  std::string error() { return korvo_error(&handle); }
};

const via both[] = {via::tcp, via::local_socket};
const char *name(via how) {
  return how == via::tcp ? "tcp" : "socket";
}

}  // namespace

// Runs each account and password over both transports against one server. The client option and
// the kind of account vary independently, which separates a wrong password (1045) from a client
// that refuses the old scheme (2049).
TEST(ServerLogin, PasswordsOfBothSchemes) {
  test_server server(server_options(
      {"--user", "alice:secret", "--user", "empty:", "--old-user", "olduser:oldpw"}));
  ASSERT_TRUE(server.ok()) << server.error();
  struct {
    const char *user;
    const char *password;
    // Passed to option_secure_auth: true makes the client refuse the old password scheme.
    bool refuse_old;
    // Zero means the login must succeed; any other value is the client error number it must fail
    // with.
    unsigned code;
    const char *why;
  } cases[] = {
      {"alice", "secret", false, 0, "4.1 account"},
      {"alice", "wrong", false, 1045, "bad 4.1 password"},
      {"empty", "", false, 0, "empty password"},
      {"olduser", "oldpw", false, 0, "pre-4.1.1 account through the 0xFE switch"},
      {"olduser", "bad", false, 1045, "bad pre-4.1.1 password"},
      {"olduser", "oldpw", true, 2049, "a refusing client is not downgraded"},
      {"alice", "secret", true, 0, "refusing old authentication does not hurt 4.1"},
  };
  for (via how : both) {
    for (const auto &c : cases) {
      connection conn;
      bool refuse = c.refuse_old;
      // The option is set before the connect, in rows that leave it false as well, because the
      // login takes place inside the connect call.
      EXPECT_EQ(korvo_options(&conn.handle, option_secure_auth, &refuse), 0);
      bool ok = conn.open(server, how, c.user, c.password);
      if (c.code == 0) {
        EXPECT_TRUE(ok) << name(how) << ": " << c.why << ": " << conn.error();
      } else {
        EXPECT_FALSE(ok) << name(how) << ": " << c.why;
        EXPECT_EQ(conn.code(), c.code) << name(how) << ": " << c.why << ": " << conn.error();
      }
    }
  }
}

// Here the server lacks the 4.1 protocol altogether, so there is no switch to the old scheme
// halfway: the refusal has to come from what the server announces.
TEST(ServerLogin, PreV41ServerGetsTheOldScramble) {
  test_server server(
      server_options({"--old-user", "olduser:oldpw", "--no-v41", "--version", "4.0.30-log"}));
  ASSERT_TRUE(server.ok()) << server.error();
  for (bool refuse : {false, true}) {
    connection conn;
    EXPECT_EQ(korvo_options(&conn.handle, option_secure_auth, &refuse), 0);
    bool ok = conn.open(server, via::tcp, "olduser", "oldpw");
    // One comparison covers both passes: the login succeeds with refuse false and fails with
    // refuse true, although the password is right both times.
    EXPECT_EQ(ok, !refuse) << conn.error();
    if (refuse) {
      EXPECT_EQ(conn.code(), 2049u);
    }
  }
}

TEST(ServerLogin, DatabaseInTheHandshakeOrByCommand) {
  // Read as hexadecimal, the two values differ only in bit 0x08. The results expected below are
  // the same for both, so the way the database gets selected must not show to the caller.
  for (const char *caps : {"A20D", "A205"}) {
    test_server server(
        server_options({"--user", "alice:secret", "--caps", caps}, "CREATE DATABASE shop;\n"));
    ASSERT_TRUE(server.ok()) << server.error();
    for (via how : both) {
      connection conn;
      ASSERT_TRUE(conn.open(server, how, "alice", "secret", "shop"))
          << caps << ": " << conn.error();
      EXPECT_STREQ(conn.handle.current_db, "shop");
      // A second handle, opened while the first session is still connected. The account and
      // password are right, so the failure can only come from the database name, which the catalog
      // does not create.
      connection missing;
      EXPECT_FALSE(missing.open(server, how, "alice", "secret", "nowhere"));
      EXPECT_EQ(missing.code(), 1049u) << missing.error();
    }
  }
}

// Compression is in use only when the client asks for it and the server offers it. The three rows
// cover both present, the client not asking, and the server not offering; the last one must still
// connect, without compression.
TEST(ServerLogin, CompressionOnOffAndNotOffered) {
  test_server offering(server_options({"--user", "alice:secret"}, "CREATE DATABASE shop;\n"));
  test_server plain(server_options({"--user", "alice:secret", "--no-compress"}));
  ASSERT_TRUE(offering.ok()) << offering.error();
  ASSERT_TRUE(plain.ok()) << plain.error();
  struct {
    // Points at one of the two servers above, which outlive the loop.
    const test_server *server;
    bool ask;
    bool expect;
  } cases[] = {{&offering, true, true}, {&offering, false, false}, {&plain, true, false}};
  for (const auto &c : cases) {
    for (via how : both) {
      connection conn;
      if (c.ask) {
        EXPECT_EQ(korvo_options(&conn.handle, option_compress, nullptr), 0);
      }
      ASSERT_TRUE(conn.open(*c.server, how, "alice", "secret")) << conn.error();
      EXPECT_EQ(conn.handle.net_state.use_compression, c.expect);
      // a command after the switch travels in the negotiated form
      EXPECT_EQ(korvo_select_db(&conn.handle, "shop") == 0, c.server == &offering) << conn.error();
    }
  }
}

// Each row makes the server fail at one step, and the client must turn that into a fixed error
// number and text. The oldpw row needs olduser, since alice's login never reaches the old-password
// switch.
TEST(ServerFaults, HandshakeSteps) {
  struct {
    const char *fault;
    const char *user;
    unsigned code;
    // Only the start of the message is compared: a text ending in "system error: " is followed by
    // a number that the row leaves open.
    std::string text_prefix;
  } cases[] = {
      {"proto9:step=greeting", "alice", 2007,
       "Protocol mismatch; server version = 9, client version = 10"},
      {"close:step=greeting", "alice", 2013,
       "Lost connection to Korvo server at 'reading initial communication packet', system error: "},
      {"close:step=auth", "alice", 2013,
       "Lost connection to Korvo server at 'reading authorization packet', system error: "},
      {"close:step=oldpw", "olduser", 2013,
       "Lost connection to Korvo server at 'reading final connect information', system error: "},
      {"error:step=greeting,code=1040,text=Too many connections", "alice", 1040,
       "Too many connections"},
      {"empty-reply:step=auth", "alice", 2013,
       "Lost connection to Korvo server at 'reading authorization packet'"},
      {"wrong-seq:step=greeting", "alice", 2013,
       "Lost connection to Korvo server at 'reading initial communication packet'"},
      {"short-error:step=auth", "alice", 2000, "Unknown Korvo error"},
  };
  for (const auto &c : cases) {
    // One server takes both the TCP and the socket attempt, so its fault has to strike on more
    // than the first connection.
    test_server server(server_options(
        {"--user", "alice:secret", "--old-user", "olduser:oldpw", "--fault", c.fault}));
    ASSERT_TRUE(server.ok()) << server.error() << c.fault;
    for (via how : both) {
      connection conn;
      // The password follows from the first letter of the user name: alice gets "secret", olduser
      // gets "oldpw". A new row whose user starts with 'a' would be given alice's password.
      EXPECT_FALSE(conn.open(server, how, c.user, c.user[0] == 'a' ? "secret" : "oldpw"))
          << c.fault;
      EXPECT_EQ(conn.code(), c.code) << c.fault << ": " << conn.error();
      // If the message is shorter than the prefix, substr returns all of it and the comparison
      // fails as it should.
      EXPECT_EQ(conn.error().substr(0, c.text_prefix.size()), c.text_prefix) << c.fault;
    }
  }
}

// The server stalls for 3 seconds and the client waits 1, so the connect must give up well before
// the greeting could arrive.
TEST(ServerFaults, ConnectTimeoutWhileTheServerStalls) {
  test_server server(
      server_options({"--user", "alice:secret", "--fault", "stall:step=greeting,seconds=3"}));
  ASSERT_TRUE(server.ok()) << server.error();
  connection conn;
  unsigned timeout = 1;
  EXPECT_EQ(korvo_options(&conn.handle, option_connect_timeout, &timeout), 0);
  EXPECT_FALSE(conn.open(server, via::local_socket, "alice", "secret"));
  EXPECT_EQ(conn.code(), 2013u);
  EXPECT_NE(conn.error().find("waiting for initial communication packet"), std::string::npos)
      << conn.error();
}

// A server that stops at any point of the handshake, or before the answer to a query, holds a
// client with a time-out no longer than that: the failure says it timed out. The stalls are far
// longer than the time-outs, so only a time-out can end the wait before the server's.
TEST(ServerFaults, TimeOutsAtEveryStepOfTheHandshakeAndAfterIt) {
  // One stall and the single time-out set against it. The other time-outs keep their defaults, so
  // the row shows which one ended the wait.
  struct case_row {
    const char *fault;
    korvo_option timeout;
    // Zero leaves the number unchecked. The greeting row needs this because its failure comes from
    // a different step on each transport.
    unsigned code;
    // Null means that the statement must succeed despite the stall.
    const char *text;  // in the error after the step's own text
  };
  // Stalls at auth and ok appear once with the connect time-out and once with the read time-out,
  // since either must be able to end a wait inside the handshake. For the query stall only the
  // read time-out counts.
  const case_row cases[] = {
      {"stall:step=greeting,seconds=60", option_connect_timeout, 0,
       "(timed out, connect time-out 1 s)"},
      {"stall:step=auth,seconds=60", option_connect_timeout, 2013,
       "at 'reading authorization packet', system error: "},
      {"stall:step=ok,seconds=60", option_connect_timeout, 2013,
       "at 'reading authorization packet', system error: "},
      {"stall:step=auth,seconds=60", option_read_timeout, 2013,
       "at 'reading authorization packet', system error: "},
      {"stall:step=ok,seconds=60", option_read_timeout, 2013,
       "at 'reading authorization packet', system error: "},
      {"stall:match=SELECT 1,seconds=60", option_read_timeout, 2013,
       "Lost connection to Korvo server during query (timed out, read time-out 1 s)"},
      // The handshake is over once the login is answered: the connect time-out no longer holds.
      {"stall:match=SELECT 1,seconds=2", option_connect_timeout, 0, nullptr},
  };
  for (via how : both) {
    for (const case_row &c : cases) {
      const std::string what = std::string(name(how)) + ", " + c.fault;
      // The fault is fixed when the server starts, so each row and transport needs its own server.
      test_server server(server_options({"--user", "alice:secret", "--fault", c.fault}));
      ASSERT_TRUE(server.ok()) << server.error();
      connection conn;
      const unsigned timeout = 1;
      EXPECT_EQ(korvo_options(&conn.handle, c.timeout, &timeout), 0);
      // A "match=" fault waits for a statement, so the login before it must succeed; a "step="
      // fault strikes during the handshake, so the login itself must fail. This flag therefore
      // also tells what open has to return.
      const bool query = std::string(c.fault).find("match=") != std::string::npos;
      const bool opened = conn.open(server, how, "alice", "secret");
      ASSERT_EQ(opened, query) << what << ": " << conn.error();
      if (query) {
        const int failed = korvo_query(&conn.handle, "SELECT 1");
        // The last row: a 2 second stall outlasts the 1 second connect time-out, yet the query is
        // answered. The result is read and freed, and the checks below are skipped because a null
        // text cannot be searched for.
        if (c.text == nullptr) {
          EXPECT_EQ(failed, 0) << what << ": " << conn.error();
          korvo_free_result(korvo_store_result(&conn.handle));
          continue;
        }
        EXPECT_NE(failed, 0) << what;
      }
      // The greeting's stall ends the connect over TCP/IP (which waits for the first bytes) and
      // the wait for the greeting over the local socket; either way it timed out.
      if (c.code != 0) {
        EXPECT_EQ(conn.code(), c.code) << what << ": " << conn.error();
      }
      EXPECT_NE(conn.error().find(c.text), std::string::npos) << what << ": " << conn.error();
      // The message names the time-out that expired. With option_read_timeout the text sought is
      // "(timed out, read time-out 1 s)", otherwise "(timed out, connect time-out 1 s)".
      const std::string named = c.timeout == option_read_timeout ? "read" : "connect";
      EXPECT_NE(conn.error().find("(timed out, " + named + " time-out 1 s)"), std::string::npos)
          << what << ": " << conn.error();
    }
  }
}

// Init statements run as part of the connect, so one that the server rejects makes
// korvo_real_connect fail, with the server's own error number on the handle.
TEST(ServerLogin, InitStatements) {
  test_server server(server_options({"--user", "alice:secret"}));
  ASSERT_TRUE(server.ok()) << server.error();
  connection good;
  EXPECT_EQ(korvo_options(&good.handle, option_init_command, "SET autocommit=1"), 0);
  EXPECT_TRUE(good.open(server, via::tcp, "alice", "secret")) << good.error();
  connection bad;
  EXPECT_EQ(korvo_options(&bad.handle, option_init_command, "SELEKT nothing"), 0);
  // Same account and password as the connection above, so the failure can only come from the
  // statement.
  EXPECT_FALSE(bad.open(server, via::tcp, "alice", "secret"));
  EXPECT_EQ(bad.code(), 1064u) << bad.error();
}

// Each row logs in afresh as alice and then changes the user on the open connection, so a failed
// change in one row cannot affect the next.
TEST(ServerSession, ChangeUser) {
  test_server server(server_options(
      {"--user", "alice:secret", "--user", "bob:other", "--old-user", "olduser:oldpw"},
      "CREATE DATABASE shop;\n"));
  ASSERT_TRUE(server.ok()) << server.error();
  struct {
    const char *user;
    const char *password;
    const char *db;
    bool refuse_old;
    unsigned code;
  } cases[] = {
      {"bob", "other", "shop", false, 0},
      {"bob", "wrong", nullptr, false, 1045},
      {"olduser", "oldpw", nullptr, false, 0},  // through the 0xFE switch
      {"olduser", "oldpw", nullptr, true, 2049},
  };
  for (const auto &c : cases) {
    connection conn;
    ASSERT_TRUE(conn.open(server, via::tcp, "alice", "secret")) << conn.error();
    // Set on the handle after the login, so that it bears on the change of user alone. It is the
    // same field that option_secure_auth sets.
    conn.handle.conn_options.refuse_old_auth = c.refuse_old;
    int rc = korvo_change_user(&conn.handle, c.user, c.password, c.db);
    EXPECT_EQ(rc == 0, c.code == 0) << c.user << ": " << conn.error();
    if (c.code == 0) {
      EXPECT_STREQ(conn.handle.user_name, c.user);
      // The first login named no database, so the null expected here shows that none was picked
      // up, not that an earlier one was cleared.
      if (c.db != nullptr) {
        EXPECT_STREQ(conn.handle.current_db, c.db);
      } else {
        EXPECT_EQ(conn.handle.current_db, nullptr);
      }
    } else {
      EXPECT_EQ(conn.code(), c.code) << conn.error();
      EXPECT_STREQ(conn.handle.user_name, "alice") << "a failed change keeps the old user";
    }
  }
}

// Against a server that is new enough, the call sends SET NAMES and then switches the handle's
// character set. Against a 4.0 server it reports success without sending or changing anything.
TEST(ServerSession, SetCharacterSet) {
  test_server modern(server_options({"--user", "alice:secret"}));
  test_server old(server_options({"--user", "alice:secret", "--version", "4.0.30-log"}));
  ASSERT_TRUE(modern.ok()) << modern.error();
  ASSERT_TRUE(old.ok()) << old.error();
  {
    connection conn;
    ASSERT_TRUE(conn.open(modern, via::tcp, "alice", "secret")) << conn.error();
    EXPECT_EQ(korvo_set_character_set(&conn.handle, "utf8"), 0) << conn.error();
    EXPECT_EQ(conn.handle.conn_charset->id, 33u);
    // The server's own record of statements shows that the switch was requested there and not just
    // noted on the handle.
    EXPECT_EQ(modern.queries().back(), "SET NAMES utf8");
    // The call returns the error number itself rather than a plain non-zero status.
    EXPECT_EQ(korvo_set_character_set(&conn.handle, "no_such_set"), 2019);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test;
    // the path that follows is left open.
    EXPECT_EQ(conn.error().rfind("Can't initialize character set no_such_set (path: ", 0), 0u)
        << conn.error();
    EXPECT_EQ(conn.handle.conn_charset->id, 33u) << "an unknown name changes nothing";
    EXPECT_EQ(korvo_set_character_set(&conn.handle, "ucs2"), 2019)
        << "statements cannot be written in two-byte units";
    EXPECT_EQ(conn.handle.conn_charset->id, 33u);
    // Still the statement from the first call: neither refused name caused anything to be sent.
    EXPECT_EQ(modern.queries().back(), "SET NAMES utf8");
  }
  {
    connection conn;
    ASSERT_TRUE(conn.open(old, via::tcp, "alice", "secret")) << conn.error();
    // The address is kept, not a copy, so the later comparison fails if the handle points to any
    // other descriptor.
    const charset_desc *before = conn.handle.conn_charset;
    EXPECT_EQ(korvo_set_character_set(&conn.handle, "utf8"), 0);
    EXPECT_EQ(conn.handle.conn_charset, before) << "a 4.0 server is not asked";
    EXPECT_TRUE(old.queries().empty());
  }
}

// The statement that meets the lost connection fails in both passes. The setting only decides what
// happens to the next one: a new session, or error 2006.
TEST(ServerSession, LostConnectionReconnectsOnlyWhenAllowed) {
  for (bool reconnect : {true, false}) {
    // The fault fires once (times=1), so each pass needs a new server to lose its connection in
    // the same way.
    test_server server(
        server_options({"--user", "alice:secret", "--fault", "close:match=SELECT 1,times=1"},
                       "CREATE DATABASE shop;\n"));
    ASSERT_TRUE(server.ok()) << server.error();
    connection conn;
    ASSERT_TRUE(conn.open(server, via::local_socket, "alice", "secret", "shop")) << conn.error();
    conn.handle.auto_reconnect = reconnect;
    // Fails even with reconnecting allowed: a statement whose answer was lost is reported to the
    // caller, not sent again quietly.
    EXPECT_NE(korvo_query(&conn.handle, "SELECT 1"), 0);
    EXPECT_EQ(conn.code(), 2013u);
    EXPECT_EQ(conn.handle.net_state.transport, nullptr) << "a lost connection is ended";
    // This text does not match the fault, so the outcome depends on auto_reconnect alone.
    int rc = korvo_query(&conn.handle, "SET autocommit=1");
    if (reconnect) {
      EXPECT_EQ(rc, 0) << conn.error();
      EXPECT_STREQ(conn.handle.current_db, "shop") << "the new session has the same database";
      // The new session must belong to the caller's own handle, not to some other handle used
      // while reconnecting.
      EXPECT_EQ(conn.handle.last_connection_used, &conn.handle);
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_EQ(conn.code(), 2006u);
      EXPECT_EQ(conn.error(), "Korvo server has gone away");
    }
  }
}

// Each row passes both a port and a socket path, so the host name is the only thing left to choose
// the transport.
TEST(ServerLogin, HostNameDecidesTheTransport) {
  test_server server(server_options({"--user", "alice:secret"}));
  ASSERT_TRUE(server.ok()) << server.error();
  struct {
    const char *host;
    const char *description;
    bool local;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1 via TCP/IP", false},
      {"LOCALHOST", "LOCALHOST via TCP/IP", false},  // only the exact lower-case name is local
      {"localhost", "Localhost via UNIX socket", true},
  };
  for (const auto &c : cases) {
    connection conn;
    // Calls the library directly because open would leave out either the host or the port, and
    // with it the choice under test.
    conn.connected =
        korvo_real_connect(&conn.handle, c.host, "alice", "secret", nullptr,
                           static_cast<unsigned>(server.port()), server.socket_path().c_str(), 0);
    ASSERT_NE(conn.connected, nullptr) << c.host << ": " << conn.error();
    EXPECT_STREQ(conn.handle.host_description, c.description);
    // The path was passed in each row, but the handle may keep it only when the socket was really
    // used.
    EXPECT_EQ(conn.handle.socket_path != nullptr, c.local);
    EXPECT_EQ(conn.handle.net_state.transport->kind,
              c.local ? transport_unix_socket : transport_tcp);
  }
}
