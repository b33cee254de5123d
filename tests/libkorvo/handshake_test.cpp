// The handshake against a scripted peer on a local socket: every byte the client sends is checked
// by the script, and the script can answer with greetings and replies a real server would never
// send (short, malformed, downgrading, closing at each step).
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kosys/memory.h"
#include "libkorvo/errmsg.h"
#include "libkorvo/korvo.h"
#include "tests/support/temp_dir.h"

namespace {

using bytes = std::vector<unsigned char>;
// Twenty bytes, sent as a first part of 8 and a second of 12. The letters all differ, so a part
// that is lost or swapped shows in the comparison.
const std::string scramble_text = "ABCDEFGHIJKLMNOPQRST";

// ok stays false until header and payload have both arrived, so a script can tell a closed
// connection from an empty packet.
struct packet {
  bool ok = false;
  unsigned seq = 0;
  bytes payload;
};

// A read on a stream socket may return fewer bytes than asked for, so it is repeated until n are
// there. End of stream and errors both give false; with n equal to 0 nothing is read and the
// result is true.
bool read_exact(int fd, unsigned char *to, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t got = read(fd, to + done, n - done);
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

// The header is a 3-byte length, low byte first, and a sequence number: 5, 0, 0, 1 announces 5
// bytes as packet 1. If the header does not arrive, the default packet is returned, with ok false.
packet recv_packet(int fd) {
  unsigned char head[4];
  packet p;
  if (!read_exact(fd, head, 4)) return p;
  std::size_t n = head[0] | (head[1] << 8) | (head[2] << 16);
  p.seq = head[3];
  p.payload.resize(n);
  p.ok = read_exact(fd, p.payload.data(), n);
  return p;
}

// Header and payload go out in a single write. The caller chooses the sequence number, so a script
// has to keep count of the exchange itself.
void send_packet(int fd, unsigned seq, const bytes &payload) {
  bytes wire{static_cast<unsigned char>(payload.size()),
             static_cast<unsigned char>(payload.size() >> 8),
             static_cast<unsigned char>(payload.size() >> 16), static_cast<unsigned char>(seq)};
  wire.insert(wire.end(), payload.begin(), payload.end());
  EXPECT_EQ(write(fd, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
}

// Low byte first: 0xA20D goes out as 0x0D, 0xA2.
void put2(bytes &b, unsigned v) {
  b.push_back(static_cast<unsigned char>(v));
  b.push_back(static_cast<unsigned char>(v >> 8));
}

// The order of the members matters, as the tests fill them by position, for example {10, "4.0.30",
// 0xA20D, 2, 13}.
struct greeting_shape {
  unsigned protocol = 10;
  std::string version = "5.1.67-log";
  unsigned caps =
      0xA20D;  // long password, all column flags, db in handshake, v41, transactions, v41 scramble
  unsigned status = 2;
  std::size_t cut = 0;  // when non-zero: the greeting is cut to this many bytes after the version
};

bytes greeting(const greeting_shape &g) {
  bytes b{static_cast<unsigned char>(g.protocol)};
  b.insert(b.end(), g.version.begin(), g.version.end());
  b.push_back(0);
  // Index of the zero that ends the version text; the cut below is counted from here, with this
  // zero included.
  std::size_t v = b.size() - 1;
  // Connection number 7 in four bytes, low byte first; GoodPasswordWith41Scramble looks for it in
  // the handle.
  bytes id{7, 0, 0, 0};
  b.insert(b.end(), id.begin(), id.end());
  b.insert(b.end(), scramble_text.begin(), scramble_text.begin() + 8);
  b.push_back(0);
  put2(b, g.caps);
  b.push_back(8);
  put2(b, g.status);
  b.insert(b.end(), 13, 0);
  // The second part of the scramble comes after 13 filler bytes. A greeting cut before this point
  // offers just the first 8 bytes.
  b.insert(b.end(), scramble_text.begin() + 8, scramble_text.end());
  b.push_back(0);
  // A cut of 13 keeps the zero, the 4 id bytes and the 8 scramble bytes. A cut of 8 keeps just
  // three bytes of the scramble.
  if (g.cut != 0) b.resize(v + g.cut);
  return b;
}

// In order: the OK marker, no affected rows, no insert id, status 2 and no warnings, the last two
// in two bytes each.
const bytes ok_packet{0, 0, 0, 2, 0, 0, 0};

// Computes the expected token with OpenSSL: SHA1(password) XOR SHA1(scramble +
// SHA1(SHA1(password))). A peer that knows the double hash can undo the XOR and check the result
// without having the password.
bytes token_41(const std::string &password) {
  unsigned char stage1[20], stage2[20], mixed[20];
  SHA1(reinterpret_cast<const unsigned char *>(password.data()), password.size(), stage1);
  SHA1(stage1, 20, stage2);
  std::string joined = scramble_text + std::string(reinterpret_cast<char *>(stage2), 20);
  SHA1(reinterpret_cast<const unsigned char *>(joined.data()), joined.size(), mixed);
  bytes token(20);
  for (int i = 0; i < 20; ++i) token[i] = mixed[i] ^ stage1[i];
  return token;
}

// What the client sent in its authentication packet.
struct auth_packet {
  unsigned seq = 0;
  std::uint32_t flags = 0;
  std::string user;
  bytes password_block;
  std::string db;
};

// Takes the packet apart in the form the caller expects; the booleans are not worked out from the
// packet. The 4.1 form has a 32-byte head with 4 bytes of flags, the older one 5 bytes with 2
// bytes of flags. User, password block and database follow in this order.
auth_packet parse_auth(const packet &p, bool v41, bool v41_scramble, bool with_db) {
  auth_packet a;
  a.seq = p.seq;
  const bytes &b = p.payload;
  std::size_t pos = 0;
  if (v41) {
    a.flags = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    pos = 32;
  } else {
    a.flags = b[0] | (b[1] << 8);
    pos = 5;
  }
  while (pos < b.size() && b[pos] != 0) a.user += static_cast<char>(b[pos++]);
  // Steps over the zero that ends the user name.
  ++pos;
  if (pos < b.size()) {
    // A zero here stands for an empty password and is the whole block.
    if (b[pos] == 0) {
      a.password_block = {0};
      ++pos;
    } else if (v41_scramble) {
      // One length byte and the 20 bytes of the token, 21 together; the length byte is kept in the
      // block.
      a.password_block.assign(b.begin() + static_cast<long>(pos),
                              b.begin() + static_cast<long>(pos + 21));
      pos += 21;
    } else {
      // The older token is 8 characters and a closing zero.
      a.password_block.assign(b.begin() + static_cast<long>(pos),
                              b.begin() + static_cast<long>(pos + 9));
      pos += 9;
    }
  }
  if (with_db)
    while (pos < b.size() && b[pos] != 0) a.db += static_cast<char>(b[pos++]);
  return a;
}

// A peer on a local socket that runs one script for one connection.
class script_server {
 public:
  // The socket is bound and listening before the thread starts, so a client may connect as soon as
  // the constructor returns, even if accept has not been reached yet.
  explicit script_server(std::function<void(int)> script) : script_(std::move(script)) {
    path_ = dir_.file("s.sock");
    listen_fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path_.c_str());
    EXPECT_EQ(bind(listen_fd_, reinterpret_cast<sockaddr *>(&address), sizeof(address)), 0);
    EXPECT_EQ(listen(listen_fd_, 4), 0);
    thread_ = std::thread([this] {
      // The wait ends after 10 seconds, so a test whose client never connects does not hang in the
      // join.
      pollfd p{listen_fd_, POLLIN, 0};
      if (poll(&p, 1, 10000) != 1) return;
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      script_(fd);
      // Returning from a script closes the connection. Scripts use this to act as a server that
      // goes away at a chosen step.
      close(fd);
    });
  }
  // Waits for the script to finish, so its observations can be checked.
  void wait() {
    // A thread can be joined once, so the check allows a test to call wait and the destructor to
    // call it again.
    if (thread_.joinable()) thread_.join();
  }
  ~script_server() {
    // The thread uses the listening socket, so it has to end before the socket is closed.
    wait();
    close(listen_fd_);
  }
  const char *path() const { return path_.c_str(); }

 private:
  std::function<void(int)> script_;
  ko_test::temp_dir dir_{"korvo_hs"};
  std::string path_;
  int listen_fd_ = -1;
  std::thread thread_;
};

struct client {
  korvo_handle handle;
  client() { EXPECT_NE(korvo_init(&handle), nullptr); }
  ~client() { korvo_close(&handle); }
  korvo_handle *connect(const script_server &server, const char *user, const char *password,
                        const char *db = nullptr, std::uint64_t flags = 0) {
    return korvo_real_connect(&handle, nullptr, user, password, db, 0, server.path(), flags);
  }
  std::string error() { return korvo_error(&handle); }
  unsigned code() { return korvo_errno(&handle); }
};

}  // namespace

TEST(Handshake, GoodPasswordWith41Scramble) {
  auth_packet seen;
  bool quit_seen = false;
  script_server server([&](int fd) {
    send_packet(fd, 0, greeting({}));
    packet p = recv_packet(fd);
    seen = parse_auth(p, true, true, false);
    send_packet(fd, 2, ok_packet);
    // After the login the client's next packet is a command, and the sequence numbers start again
    // from 0 for it.
    packet q = recv_packet(fd);
    quit_seen = q.ok && q.payload == bytes{1} && q.seq == 0;
  });
  {
    // The inner block closes the client before the server is waited for; the script is still
    // reading, and the quit packet is sent by that close.
    client c;
    ASSERT_NE(c.connect(server, "alice", "secret"), nullptr) << c.error();
    EXPECT_STREQ(c.handle.host_description, "Localhost via UNIX socket");
    EXPECT_STREQ(c.handle.host_name, "localhost");
    EXPECT_STREQ(c.handle.server_version_text, "5.1.67-log");
    EXPECT_EQ(c.handle.connection_id, 7u);
    // The two parts of the scramble have to be joined again without the zero that stands between
    // them.
    EXPECT_EQ(std::string(c.handle.scramble_buf), scramble_text);
    EXPECT_EQ(c.handle.net_state.use_compression, false);
  }
  server.wait();
  EXPECT_EQ(seen.seq, 1u);
  EXPECT_EQ(seen.user, "alice");
  // 0xA205 is the offered 0xA20D without the bit 0x8 for a database in the handshake.
  EXPECT_EQ(seen.flags & 0xA205u, 0xA205u);
  EXPECT_EQ(seen.flags & cap_db_in_handshake, 0u) << "no database was given";
  // With braces this is one element of value 20, the length byte in front of the token, not twenty
  // zeros.
  bytes expected{20};
  bytes token = token_41("secret");
  expected.insert(expected.end(), token.begin(), token.end());
  EXPECT_EQ(seen.password_block, expected);
  EXPECT_TRUE(quit_seen) << "korvo_close sends the quit command";
}

TEST(Handshake, EmptyPasswordAndLongUserName) {
  auth_packet seen;
  script_server server([&](int fd) {
    send_packet(fd, 0, greeting({}));
    seen = parse_auth(recv_packet(fd), true, true, false);
    send_packet(fd, 2, ok_packet);
  });
  client c;
  std::string user(60, 'u');
  ASSERT_NE(c.connect(server, user.c_str(), ""), nullptr) << c.error();
  // The script stores what it saw before it sends the OK, so seen is filled by the time connect
  // returns.
  EXPECT_EQ(seen.user, std::string(48, 'u')) << "cut to 48 bytes";
  EXPECT_EQ(seen.password_block, bytes{0});
}

TEST(Handshake, GreetingFaults) {
  struct {
    const char *name;
    greeting_shape shape;
    bool raw_version_without_zero;
    unsigned code;
    const char *text;
  } cases[] = {
      {"protocol 9",
       {9},
       false,
       2007,
       "Protocol mismatch; server version = 9, client version = 10"},
      {"version text never ends", {}, true, 2027, "Malformed packet"},
      {"cut inside the first scramble part",
       {10, "5.1.67-log", 0xA20D, 2, 8},
       false,
       2027,
       "Malformed packet"},
  };
  for (const auto &c : cases) {
    script_server server([&](int fd) {
      // The raw form is a protocol byte and "5.1" with no zero behind it, so a search for the end
      // of the version must stop at the end of the packet.
      bytes g = c.raw_version_without_zero ? bytes{10, '5', '.', '1'} : greeting(c.shape);
      send_packet(fd, 0, g);
      // Holds the connection open until the client sends something or closes, so the error
      // reported comes from the greeting and not from a lost connection.
      recv_packet(fd);
    });
    client cl;
    EXPECT_EQ(cl.connect(server, "alice", "secret"), nullptr) << c.name;
    EXPECT_EQ(cl.code(), c.code) << c.name;
    EXPECT_EQ(cl.error(), c.text) << c.name;
    EXPECT_STREQ(korvo_sqlstate(&cl.handle), "HY000");
  }
}

TEST(Handshake, ShortGreetingFallsBackToThePre411Scramble) {
  auth_packet seen;
  std::size_t head_length = 0;
  script_server server([&](int fd) {
    send_packet(fd, 0, greeting({10, "4.0.30", 0xA20D, 2, 13}));  // ends after the first part
    // With no second scramble part the client answers in the older form, so the packet is parsed
    // with the short head.
    packet p = recv_packet(fd);
    head_length = p.payload.size();
    seen = parse_auth(p, false, false, false);
    send_packet(fd, 2, ok_packet);
  });
  client c;
  ASSERT_NE(c.connect(server, "bob", "secret"), nullptr) << c.error();
  EXPECT_EQ(c.handle.server_caps, 0u) << "a fresh handle keeps caps 0 without cap_scramble_v41";
  EXPECT_EQ(seen.user, "bob");
  // The pre-4.1.1 token of "secret" over "ABCDEFGH", computed outside this code base.
  EXPECT_EQ(seen.password_block, (bytes{'U', 'C', 'A', 'M', 'O', 'W', 'S', 'F', 0}));
  // 5 bytes of head, "bob" with its zero and the 9-byte token make 18.
  EXPECT_EQ(head_length, 5u + 4 + 9) << "2-byte flags, 3-byte limit, user, token";
}

TEST(Handshake, OldPasswordSwitchAndRefusal) {
  struct {
    bool refuse;
    bool server_has_v41;
    bool send_fe;
    const char *password;
    unsigned code;  // 0: connects
    const char *why;
  } cases[] = {
      {false, true, true, "secret", 0, "0xFE answered with the 9-byte pre-4.1.1 token"},
      {true, true, true, "secret", 2049, "a refusing client must not be downgraded by 0xFE"},
      {true, false, false, "secret", 2049, "a server without the 4.1 scramble is refused"},
      {true, false, false, "", 0, "with an empty password it is accepted"},
  };
  for (const auto &c : cases) {
    bytes answer;
    script_server server([&](int fd) {
      send_packet(fd, 0, greeting({10, "5.1.67-log", c.server_has_v41 ? 0xA20Du : 0x220Du}));
      if (!recv_packet(fd).ok) return;
      if (c.send_fe) {
        send_packet(fd, 2, bytes{0xFE});
        packet p = recv_packet(fd);
        if (!p.ok) return;
        answer = p.payload;
        EXPECT_EQ(p.seq, 3u);
        send_packet(fd, 4, ok_packet);
      } else {
        send_packet(fd, 2, ok_packet);
      }
    });
    client cl;
    bool refuse = c.refuse;
    EXPECT_EQ(korvo_options(&cl.handle, option_secure_auth, &refuse), 0);
    korvo_handle *h = cl.connect(server, "carol", c.password);
    if (c.code == 0) {
      EXPECT_NE(h, nullptr) << c.why << ": " << cl.error();
    } else {
      EXPECT_EQ(h, nullptr) << c.why;
      EXPECT_EQ(cl.code(), c.code) << c.why;
    }
    if (c.send_fe && !c.refuse) {
      EXPECT_EQ(answer, (bytes{'U', 'C', 'A', 'M', 'O', 'W', 'S', 'F', 0}));
    }
    if (c.send_fe && c.refuse) {
      EXPECT_TRUE(answer.empty()) << "nothing is sent after refusing";
    }
  }
}

TEST(Handshake, ServerClosingAtEachStep) {
  struct {
    int close_after;  // 0 before the greeting, 1 after it, 2 after the 0xFE request
    const char *step;
  } cases[] = {
      {0, "reading initial communication packet"},
      {1, "reading authorization packet"},
      {2, "reading final connect information"},
  };
  for (const auto &c : cases) {
    script_server server([&](int fd) {
      // Leaving the script closes the connection, so the client meets the end of the stream at the
      // step under test.
      if (c.close_after == 0) return;
      send_packet(fd, 0, greeting({}));
      recv_packet(fd);
      if (c.close_after == 1) return;
      send_packet(fd, 2, bytes{0xFE});
      // The answer to 0xFE is read first, so the client is waiting for the final reply when the
      // connection closes.
      recv_packet(fd);
    });
    client cl;
    EXPECT_EQ(cl.connect(server, "dave", "secret"), nullptr);
    EXPECT_EQ(cl.code(), 2013u);
    // The text after "system error: " depends on how the close was noticed, so the comparison ends
    // there.
    std::string prefix =
        std::string("Lost connection to Korvo server at '") + c.step + "', system error: ";
    EXPECT_EQ(cl.error().substr(0, prefix.size()), prefix) << cl.error();
  }
}

TEST(Handshake, ErrorPacketInsteadOfGreetingIsReportedAsSent) {
  script_server server([&](int fd) {
    // The error number is sent low byte first: 0x10, 0x04 is 0x0410, or 1040. No "#" and state
    // follow it, so the client falls back to HY000.
    bytes e{0xFF, 0x10, 0x04};
    std::string m = "Too many connections";
    e.insert(e.end(), m.begin(), m.end());
    send_packet(fd, 0, e);
  });
  client c;
  EXPECT_EQ(c.connect(server, "erin", "x"), nullptr);
  EXPECT_EQ(c.code(), 1040u);
  EXPECT_EQ(c.error(), "Too many connections");
  EXPECT_STREQ(korvo_sqlstate(&c.handle), "HY000");
}

TEST(Handshake, DatabaseInTheHandshakeOrByInitDb) {
  for (bool offered : {true, false}) {
    auth_packet seen;
    bytes init_db;
    script_server server([&](int fd) {
      // 0xA205 lacks the bit 0x8, so this server does not take a database in the login packet.
      send_packet(fd, 0, greeting({10, "5.1.67-log", offered ? 0xA20Du : 0xA205u}));
      seen = parse_auth(recv_packet(fd), true, true, offered);
      send_packet(fd, 2, ok_packet);
      if (!offered) {
        // The client then selects the database by a command of its own inside connect. Without the
        // reply to it, sent as packet 1, connect would not finish.
        packet p = recv_packet(fd);
        init_db = p.payload;
        send_packet(fd, 1, ok_packet);
      }
    });
    client c;
    ASSERT_NE(c.connect(server, "frank", "secret", "shop"), nullptr) << c.error();
    // The client sets this flag in both rounds; whether the name itself follows depends on what
    // the server offered.
    EXPECT_NE(seen.flags & cap_db_in_handshake, 0u);
    EXPECT_STREQ(c.handle.current_db, "shop");
    if (offered) {
      EXPECT_EQ(seen.db, "shop");
    } else {
      EXPECT_EQ(init_db, (bytes{2, 's', 'h', 'o', 'p'})) << "selected with command 2";
    }
  }
}

TEST(Handshake, CompressionOnlyWhenOffered) {
  for (bool offered : {true, false}) {
    auth_packet seen;
    bytes quit_head;
    script_server server([&](int fd) {
      send_packet(fd, 0, greeting({10, "5.1.67-log", offered ? 0xA22Du : 0xA20Du}));
      seen = parse_auth(recv_packet(fd), true, true, false);
      send_packet(fd, 2, ok_packet);
      quit_head.resize(offered ? 8 : 5);
      if (!read_exact(fd, quit_head.data(), quit_head.size())) quit_head.clear();
    });
    {
      client c;
      EXPECT_EQ(korvo_options(&c.handle, option_compress, nullptr), 0);
      ASSERT_NE(c.connect(server, "gina", "secret"), nullptr) << c.error();
      EXPECT_EQ(c.handle.net_state.use_compression, offered);
      EXPECT_EQ((c.handle.client_caps & cap_compression) != 0, offered);
    }
    server.wait();
    if (offered) {
      // the quit packet goes as one compressed packet holding the raw 5 bytes
      EXPECT_EQ(quit_head, (bytes{5, 0, 0, 0, 0, 0, 0, 1}));
    } else {
      EXPECT_EQ(quit_head, (bytes{1, 0, 0, 0, 1}));
    }
  }
}

TEST(Handshake, AskingForTlsNeverGoesOnInClear) {
  for (unsigned caps : {0xA20Du, 0xAA0Du}) {
    bool auth_sent = false;
    script_server server([&](int fd) {
      send_packet(fd, 0, greeting({10, "5.1.67-log", caps}));
      auth_sent = recv_packet(fd).ok;
    });
    client c;
    c.handle.conn_options.tls_ca = ko_strdup("/nonexistent/ca.pem", kof_report);
    EXPECT_EQ(c.connect(server, "hank", "secret"), nullptr);
    EXPECT_EQ(c.code(), 2026u);
    // Either way the text says why: no TLS on the server, or a CA the context cannot load.
    EXPECT_EQ(c.error(), caps & 0x800
                             ? "SSL connection error: SSL_CTX_set_default_verify_paths failed"
                             : "SSL connection error: the server does not support TLS");
    korvo_close(&c.handle);
    EXPECT_NE(korvo_init(&c.handle), nullptr);
    server.wait();
    EXPECT_FALSE(auth_sent) << "no credentials travel in clear";
  }
}

TEST(Handshake, BytesReadAheadBeforeTheTlsSwitchAreRefused) {
  packet request;
  script_server server([&](int fd) {
    bytes payload = greeting({.caps = 0xAA0D});
    bytes wire{static_cast<unsigned char>(payload.size()), 0, 0, 0};
    wire.insert(wire.end(), payload.begin(), payload.end());
    // Bytes that only the TLS session could interpret, sent with the greeting in one write so
    // that the client's read-ahead takes them in.
    wire.insert(wire.end(), {0x16, 0x03, 0x03, 0x00, 0x01, 0x00});
    EXPECT_EQ(write(fd, wire.data(), wire.size()), static_cast<ssize_t>(wire.size()));
    request = recv_packet(fd);
  });
  client c;
  EXPECT_EQ(korvo_ssl_set(&c.handle, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(c.connect(server, "kim", "secret"), nullptr);
  EXPECT_EQ(c.code(), 2026u);
  EXPECT_EQ(c.error(), "SSL connection error: unexpected data before the TLS handshake");
  server.wait();
  // The TLS request went out first: the 32-byte head alone, number 1, asking for TLS.
  ASSERT_TRUE(request.ok);
  EXPECT_EQ(request.seq, 1u);
  ASSERT_EQ(request.payload.size(), 32u);
  EXPECT_NE(request.payload[1] & 0x08, 0);
}

// A peer that goes silent before the greeting, or after its first bytes: the wait for the rest
// is bounded by the connect time-out as well, not only the wait for the first byte.
TEST(Handshake, ConnectTimeoutWaitingForTheGreeting) {
  struct {
    bytes sent;  // before the silence
    const char *step;
  } cases[] = {
      {{}, "waiting for initial communication packet"},
      // A header announcing 40 bytes, and three of them.
      {{40, 0, 0, 0, 10, '5', '.'}, "reading initial communication packet"},
  };
  for (const auto &t : cases) {
    script_server server([&](int fd) {
      if (!t.sent.empty()) {
        EXPECT_EQ(write(fd, t.sent.data(), t.sent.size()), static_cast<ssize_t>(t.sent.size()));
      }
      char byte;
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, 60000);  // silent until the client gives up and closes
      (void)!read(fd, &byte, 1);
    });
    client c;
    unsigned timeout = 1;
    EXPECT_EQ(korvo_options(&c.handle, option_connect_timeout, &timeout), 0);
    EXPECT_EQ(c.connect(server, "ivan", "x"), nullptr);
    EXPECT_EQ(c.code(), 2013u);
    const std::string prefix =
        std::string("Lost connection to Korvo server at '") + t.step + "', system error: ";
    EXPECT_EQ(c.error().substr(0, prefix.size()), prefix) << c.error();
    EXPECT_NE(c.error().find("(timed out, connect time-out 1 s)"), std::string::npos) << c.error();
  }
}

TEST(Handshake, InitStatementThatFailsFailsTheConnect) {
  script_server server([&](int fd) {
    send_packet(fd, 0, greeting({}));
    recv_packet(fd);
    send_packet(fd, 2, ok_packet);
    packet q = recv_packet(fd);
    bytes e{0xFF, 0x28, 0x04, '#', '4', '2', '0', '0', '0'};
    std::string m = "You have an error in your SQL syntax";
    e.insert(e.end(), m.begin(), m.end());
    send_packet(fd, 1, e);
  });
  client c;
  EXPECT_EQ(korvo_options(&c.handle, option_init_command, "SELEKT 1"), 0);
  EXPECT_EQ(c.connect(server, "judy", "x"), nullptr);
  EXPECT_EQ(c.code(), 1064u);
  EXPECT_STREQ(korvo_sqlstate(&c.handle), "42000");
  EXPECT_EQ(c.error(), "You have an error in your SQL syntax");
}

TEST(Connect, TransportChoiceFailures) {
  const ko_test::temp_dir dir("korvo_nc");
  ASSERT_TRUE(dir.ok());
  std::string missing = dir.file("none.sock");
  // a port that was free a moment ago
  int probe = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(probe, reinterpret_cast<sockaddr *>(&a), sizeof(a));
  socklen_t len = sizeof(a);
  getsockname(probe, reinterpret_cast<sockaddr *>(&a), &len);
  unsigned closed_port = ntohs(a.sin_port);
  close(probe);

  struct {
    const char *host;
    unsigned protocol;
    const char *socket_path;
    unsigned port;
    unsigned code;
    std::string text_prefix;
  } cases[] = {
      {nullptr, 0, missing.c_str(), 0, 2002,
       "Can't connect to local Korvo server through socket '" + missing + "' ("},
      {"127.0.0.1", 2, missing.c_str(), 0, 2047, "Wrong or unknown protocol"},
      {"localhost", 3, nullptr, 0, 2047, "Wrong or unknown protocol"},
      {"127.0.0.1", 0, nullptr, closed_port, 2003,
       "Can't connect to Korvo server on '127.0.0.1' ("},
      {"999.999.999.999", 1, nullptr, 1, 2005, "Unknown Korvo server host '999.999.999.999' ("},
  };
  for (const auto &c : cases) {
    korvo_handle h;
    EXPECT_NE(korvo_init(&h), nullptr);
    unsigned protocol = c.protocol;
    EXPECT_EQ(korvo_options(&h, option_protocol, &protocol), 0);
    EXPECT_EQ(korvo_real_connect(&h, c.host, "kim", "x", nullptr, c.port, c.socket_path, 0),
              nullptr);
    EXPECT_EQ(korvo_errno(&h), c.code) << korvo_error(&h);
    EXPECT_EQ(std::string(korvo_error(&h)).substr(0, c.text_prefix.size()), c.text_prefix);
    EXPECT_EQ(h.host_description, nullptr) << "a failed connect releases its texts";
    korvo_close(&h);
  }
}

TEST(Replies, ErrorAndOkPacketsAreReadWithinTheirLength) {
  // Joins binary bytes and text into one payload. The tail is a std::string, so it can hold a zero
  // byte when it is built with an explicit length.
  auto text = [](bytes head, const std::string &tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  struct {
    const char *name;
    bytes reply;  // empty: the peer closes instead of answering
    unsigned code;
    const char *sqlstate;
    std::string message;
  } cases[] = {
      {"error with SQLSTATE",
       text({0xFF, 0x7A, 0x04, '#', '4', '2', 'S', '0', '2'}, "Table 'db.t' doesn't exist"), 1146,
       "42S02", "Table 'db.t' doesn't exist"},
      {"'#' without room for a SQLSTATE", text({0xFF, 0x7A, 0x04}, "#42"), 1146, "HY000", "#42"},
      {"message stops at a zero byte", text({0xFF, 0x7A, 0x04}, std::string("abc\0def", 7)), 1146,
       "HY000", "abc"},
      {"error packet of 3 bytes", {0xFF, 0x7A, 0x04}, 2000, "HY000", "Unknown Korvo error"},
      {"OK without its counts", {0x00}, 2027, "HY000", "Malformed packet"},
      {"OK cut inside its status field",
       {0x00, 0x01, 0x00, 0x02},
       2027,
       "HY000",
       "Malformed packet"},
      {"OK whose insert id runs past the end",
       {0x00, 0x01, 0xFC, 0x01},
       2027,
       "HY000",
       "Malformed packet"},
      {"connection closed", {}, 2013, "HY000", "Lost connection to Korvo server during query"},
  };
  for (const auto &c : cases) {
    script_server server([&](int fd) {
      send_packet(fd, 0, greeting({}));
      recv_packet(fd);
      send_packet(fd, 2, ok_packet);
      recv_packet(fd);
      // With an empty reply the script ends here, and the close is what the client gets in answer
      // to its query.
      if (!c.reply.empty()) send_packet(fd, 1, c.reply);
    });
    client cl;
    ASSERT_NE(cl.connect(server, "lena", "x"), nullptr) << cl.error();
    int rc = korvo_query(&cl.handle, "DO 1");
    // Each row carries a non-zero code, so the query has to fail each time and leave its error in
    // the handle.
    EXPECT_EQ(rc != 0, c.code != 0) << c.name;
    EXPECT_EQ(cl.code(), c.code) << c.name;
    EXPECT_STREQ(korvo_sqlstate(&cl.handle), c.sqlstate) << c.name;
    EXPECT_EQ(cl.error(), c.message) << c.name;
  }
}

TEST(Replies, OkPacketInfoAndStatus) {
  script_server server([&](int fd) {
    send_packet(fd, 0, greeting({}));
    recv_packet(fd);
    send_packet(fd, 2, ok_packet);
    recv_packet(fd);
    // After the OK marker come 3 affected rows, insert id 0x2A = 42, status 0x0022 and 1 warning
    // in two bytes each. The closing 0x26 is the length of the text that follows, 38 bytes.
    bytes ok{0x00, 0x03, 0x2A, 0x22, 0x00, 0x01, 0x00, 0x26};
    std::string info = "Records: 3  Duplicates: 0  Warnings: 1";
    ok.insert(ok.end(), info.begin(), info.end());
    send_packet(fd, 1, ok);
    recv_packet(fd);
    // This second OK ends after its warning count, so it brings no message of its own.
    send_packet(fd, 1, bytes{0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00});
  });
  client c;
  ASSERT_NE(c.connect(server, "mike", "x"), nullptr) << c.error();
  ASSERT_EQ(korvo_query(&c.handle, "INSERT INTO t VALUES (1),(2),(3)"), 0) << c.error();
  EXPECT_EQ(c.handle.rows_affected, 3u);
  EXPECT_EQ(c.handle.last_insert_id, 42u);
  EXPECT_EQ(c.handle.status_flags, 0x22u);
  EXPECT_EQ(c.handle.warnings, 1u);
  ASSERT_NE(c.handle.info_text, nullptr);
  EXPECT_STREQ(c.handle.info_text, "Records: 3  Duplicates: 0  Warnings: 1");
  // The second query runs on the same handle, so the message of the first one has to be dropped
  // and must not be shown again.
  ASSERT_EQ(korvo_query(&c.handle, "DO 1"), 0) << c.error();
  EXPECT_EQ(c.handle.info_text, nullptr) << "no message after the status and warning fields";
}
