// TLS end to end. Certificates are made once per test process with the openssl command: a CA and
// a second, unrelated CA; a server certificate naming localhost and 127.0.0.1 in its subject
// alternative names; one for another name; one whose subject hides "CN=localhost" inside its
// organisation; three for names under example.com (one exact, one partial wildcard, one whole
// wildcard); a stray key; and a client certificate. The servers are korvo-testservers speaking
// TLS on loopback, or for names that resolve nowhere a TLS server in the test on a socket pair.
#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "libkorvo/korvo.h"
#include "libkorvo/vio_tls.h"
#include "tests/dump/dump_runner.h"
#include "tests/support/temp_dir.h"
#include "tests/support/testserver_harness.h"

namespace {

using ko_test::test_server;

// The certificate directory of this process, made on first use and removed at exit.
class test_certificates {
 public:
  // One shell script makes the whole set, its steps chained with &&, so a zero status from
  // std::system means that each step succeeded. When the directory itself could not be made, the
  // script is not run and ok_ stays false.
  test_certificates() : dir_("ko_tls_test") {
    if (!dir_.ok()) return;
    // The braces group the whole chain, so that the redirection covers each command in it and not
    // just the last. gen.log is opened after the cd and therefore lands in the certificate
    // directory, where log() looks for it.
    const std::string script =
        "cd '" + dir_.path() + "' && { " + generation_script() + "; } >gen.log 2>&1";
    ok_ = std::system(script.c_str()) == 0;
  }
  bool ok() const { return ok_; }
  // Joins what the commands printed with the directory's own error, so that SetUp shows a reason
  // whichever of the two went wrong.
  std::string log() const { return ko_dump_test::read_file(dir_.file("gen.log")) + dir_.error(); }
  std::string path(const std::string &name) const { return dir_.file(name); }

 private:
  // EC keys: quick to make, so that every test process can have its own set.
  static std::string generation_script() {
    const std::string key = "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256";
    // Makes a key and a self-signed certificate from it. The text ends in "&&", as leaf's does, so
    // that the pieces can be joined in a row; the last piece of the script must end without one.
    auto ca = [&](const std::string &n, const std::string &cn) {
      return key + " -out " + n + ".key && openssl req -x509 -new -key " + n +
             ".key -days 2 -subj '/CN=" + cn + "' -out " + n + ".pem && ";
    };
    // Makes a key, a signing request and a certificate signed by ca.pem, so ca("ca", ...) has to
    // run before any leaf. An empty `san` leaves the alternative names out, and then the subject's
    // common name is the only name in the certificate.
    auto leaf = [&](const std::string &n, const std::string &subject, const std::string &san) {
      // The doubled backslash leaves \n for the shell's printf to turn into a line end. For
      // "server" the file server.ext gets two lines: basicConstraints=CA:FALSE and
      // subjectAltName=DNS:localhost,IP:127.0.0.1.
      std::string ext = "printf 'basicConstraints=CA:FALSE\\n" +
                        (san.empty() ? std::string() : "subjectAltName=" + san + "\\n") + "' >" +
                        n + ".ext && ";
      return key + " -out " + n + ".key && openssl req -new -key " + n + ".key -subj '" + subject +
             "' -out " + n + ".csr && " + ext + "openssl x509 -req -in " + n +
             ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile " + n + ".ext -out " +
             n + ".pem && ";
    };
    // The order matters: the CA comes first, and the files that are copied or joined come after
    // the steps that make them. client_combined.pem serves the tests that give only a key file.
    // The rehash gives cadir the hash-named links by which OpenSSL finds a CA in a directory. In
    // the "hidden" subject the backslash keeps the slash that follows it inside the organisation.
    return ca("ca", "Korvo Test CA") + ca("other_ca", "Unrelated CA") +
           leaf("server", "/CN=localhost", "DNS:localhost,IP:127.0.0.1") +
           leaf("elsewhere", "/CN=elsewhere.example", "DNS:elsewhere.example") +
           // One-line text "/O=x/CN=localhost/CN=impostor.example": a search for "/CN=" in it
           // finds localhost, the certificate's real common name is impostor.example.
           leaf("hidden", "/O=x\\/CN=localhost/CN=impostor.example", "") +
           leaf("exact", "/CN=exact", "DNS:foo.example.com") +
           leaf("partial", "/CN=partial", "DNS:f*.example.com") +
           leaf("wildcard", "/CN=wildcard", "DNS:*.example.com") +
           leaf("client", "/CN=korvo client", "") + key + " -out stray.key && " +
           "cat client.pem client.key >client_combined.pem && mkdir cadir && cp ca.pem cadir/ && "
           "openssl rehash cadir";
  }

  ko_test::temp_dir dir_;
  bool ok_ = false;
};

// The static is built on the first call, which SetUp makes, and later calls return the same
// object, so the openssl commands run once however many tests follow. If they failed, they are not
// tried again in this process.
const test_certificates &certs() {
  static test_certificates made;
  return made;
}

// A TLS server presenting the certificate `name`.pem, with its key.
ko_test::test_server_options tls_server(const std::string &name, std::vector<std::string> args = {},
                                        bool with_catalog = true) {
  // Pass false for `with_catalog` when a test brings its own data, such as a catalog file or
  // generated rows. The rows of db1.t must stay in step with kSelect, which holds the same three
  // as text.
  ko_test::test_server_options o;
  if (with_catalog)
    o.catalog_texts.push_back(
        "CREATE DATABASE db1;\n"
        "CREATE TABLE db1.t (id int NOT NULL, v varchar(10), PRIMARY KEY (id));\n"
        "INSERT INTO db1.t VALUES (1,'one'),(2,NULL),(3,'three');\n"
        "CREATE TABLE db1.big (b longblob);\n");
  o.args = {"--ssl-cert", certs().path(name + ".pem"), "--ssl-key", certs().path(name + ".key")};
  o.args.insert(o.args.end(), args.begin(), args.end());
  return o;
}

// The defaults ask for TLS with no certificate check. The tests fill this with designated
// initialisers, which must follow the order of declaration, so reordering the fields breaks them.
// The pointers are borrowed: their strings have to live at least until open() returns, as a
// temporary in the same call does.
struct client_tls {
  const char *key = nullptr;
  const char *cert = nullptr;
  const char *ca = nullptr;
  const char *cipher = nullptr;
  bool verify_server = false;
  bool use_tls = true;
};

// Owns one client handle from korvo_init to korvo_close. It cannot be copied, since two copies
// would close the same handle. The handle outlives a failed open(), so code() and error() can
// still be read and open() can be called again.
struct connection {
  korvo_handle handle;
  korvo_handle *connected = nullptr;
  connection() { EXPECT_NE(korvo_init(&handle), nullptr); }
  ~connection() { korvo_close(&handle); }
  connection(const connection &) = delete;
  connection &operator=(const connection &) = delete;

  // Settings go in first and the connect comes last. An option that is refused returns false just
  // as a failed connect does, so look at error() to tell them apart.
  bool open(const test_server &server, const client_tls &t, const char *host = "127.0.0.1") {
    if (t.use_tls && korvo_ssl_set(&handle, t.key, t.cert, t.ca, nullptr, t.cipher) != 0)
      return false;
    unsigned tcp = protocol_tcp;
    if (korvo_options(&handle, option_verify_server_cert, &t.verify_server) != 0 ||
        korvo_options(&handle, option_protocol, &tcp) != 0)
      return false;
    connected = korvo_real_connect(&handle, host, "root", "secret", nullptr,
                                   static_cast<unsigned>(server.port()), nullptr, 0);
    return connected != nullptr;
  }
  unsigned code() { return korvo_errno(&handle); }
  std::string error() { return korvo_error(&handle); }
  // The rows of one query, each row's values joined with "|" ("NULL" for NULL).
  std::vector<std::string> rows(const std::string &sql) {
    // A failure comes back as a single row starting with "error: ", so a comparison with the
    // expected rows fails and shows the reason. A row (2, NULL) becomes "2|NULL", the same text
    // that a string 'NULL' would give. Values are read as C strings and end at their first zero
    // byte.
    std::vector<std::string> out;
    if (korvo_real_query(&handle, sql.data(), sql.size()) != 0) return {"error: " + error()};
    korvo_result *result = korvo_store_result(&handle);
    if (result == nullptr) return {"error: " + error()};
    unsigned columns = korvo_num_fields(result);
    while (korvo_row row = korvo_fetch_row(result)) {
      std::string line;
      for (unsigned i = 0; i < columns; ++i) {
        if (i != 0) line += "|";
        line += row[i] != nullptr ? row[i] : "NULL";
      }
      out.push_back(line);
    }
    // The lines in `out` are copies, so they outlast the result that is freed here.
    korvo_free_result(result);
    return out;
  }
};

// The server's log has a "Connect" entry for a login. Tests use its absence to show that a refused
// client stopped before sending one, which the client's own error code could not prove.
bool logged_in(const test_server &server) {
  for (const ko_test::logged_command &c : server.query_log())
    if (c.command == "Connect") return true;
  return false;
}

// A fatal failure in SetUp keeps the test body from running, so missing certificates show up as
// the generator's log and not as a string of odd TLS errors.
class Tls : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(certs().ok()) << certs().log(); }
};

const std::vector<std::string> kSelect = {"1|one", "2|NULL", "3|three"};

}  // namespace

// The same server takes both kinds of client, so the second block shows that a missing cipher
// comes from the client's choice. The ping between two equal queries checks that each answer was
// read to its end and left nothing for the next command.
TEST_F(Tls, QueriesAndCipherOverTlsAndNoCipherInClear) {
  test_server server(tls_server("server"));
  ASSERT_TRUE(server.ok()) << server.error();
  {
    connection c;
    ASSERT_TRUE(c.open(server, {})) << c.error();
    ASSERT_NE(korvo_get_ssl_cipher(&c.handle), nullptr);
    EXPECT_NE(std::string(korvo_get_ssl_cipher(&c.handle)), "");
    EXPECT_EQ(c.handle.net_state.transport->kind, transport_tls);
    // The socket's own read-ahead would take the ciphertext; the transport reads its own.
    EXPECT_NE(c.handle.net_state.transport->ops->read, &vio_read_buff);
    EXPECT_EQ(c.rows("SELECT * FROM db1.t"), kSelect);
    EXPECT_EQ(korvo_ping(&c.handle), 0) << c.error();
    EXPECT_EQ(c.rows("SELECT * FROM db1.t"), kSelect);
  }
  {
    connection c;
    ASSERT_TRUE(c.open(server, {.use_tls = false})) << c.error();
    EXPECT_EQ(korvo_get_ssl_cipher(&c.handle), nullptr);
    EXPECT_EQ(c.rows("SELECT * FROM db1.t"), kSelect);
  }
}

TEST_F(Tls, ServerCertificateAndHostChecks) {
  const std::string ca = certs().path("ca.pem");
  const std::string other = certs().path("other_ca.pem");
  struct {
    const char *server_cert;
    const char *ca;  // null: none given
    bool verify_server;
    const char *host;
    bool connects;
    const char *why;
  } cases[] = {
      {"server", ca.c_str(), false, "127.0.0.1", true, "the chain is verified with the right CA"},
      {"server", other.c_str(), false, "127.0.0.1", false, "a chain from another CA is refused"},
      {"server", nullptr, false, "127.0.0.1", true, "no CA: encrypted without verification"},
      {"server", ca.c_str(), true, "localhost", true, "the name is in the alternative names"},
      {"server", ca.c_str(), true, "127.0.0.1", true, "so is the address"},
      {"elsewhere", ca.c_str(), true, "localhost", false, "a certificate for another name"},
      {"elsewhere", ca.c_str(), false, "localhost", true, "names are checked only when asked"},
      {"hidden", ca.c_str(), true, "localhost", false, "CN=localhost inside another field"},
      {"server", nullptr, true, "localhost", false,
       "checking the name implies verifying the chain (our CA is not in the default store)"},
  };
  // Each case starts its own server, so the login check at the end sees the log of that case
  // alone.
  for (const auto &t : cases) {
    test_server server(tls_server(t.server_cert));
    ASSERT_TRUE(server.ok()) << server.error();
    connection c;
    bool ok = c.open(server, {.ca = t.ca, .verify_server = t.verify_server}, t.host);
    EXPECT_EQ(ok, t.connects) << t.why << ": " << c.error();
    if (!t.connects) {
      EXPECT_EQ(c.code(), 2026u) << t.why;
      // rfind with position 0 can match only at the start of the text, so a result of 0 means the
      // message begins with this prefix. The reason after it comes from the TLS library and is not
      // compared.
      EXPECT_EQ(c.error().rfind("SSL connection error", 0), 0u) << c.error();
      EXPECT_FALSE(logged_in(server)) << t.why << ": no login reaches an unverified server";
    }
  }
}

namespace {

// Whether the client's handshake with the host-name check for `host` succeeds against a server
// presenting the certificate `name`.pem. The names resolve nowhere, so the server is a TLS
// server of this test on the other end of a socket pair; the client is the library's own.
bool handshake_names_host(const std::string &name, const char *host, std::string &reason) {
  // ends[0] belongs to the client and ends[1] to the server thread.
  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return false;
  // A safety net only: either side ends the handshake long before.
  const timeval limit{30, 0};
  setsockopt(ends[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  SSL_CTX *server_context = SSL_CTX_new(TLS_server_method());
  // Worked out before the thread starts and used on both sides: if a file did not load, the thread
  // returns at once and the client does not try a handshake that nobody would answer.
  const bool loaded =
      server_context != nullptr &&
      SSL_CTX_use_certificate_file(server_context, certs().path(name + ".pem").c_str(),
                                   SSL_FILETYPE_PEM) == 1 &&
      SSL_CTX_use_PrivateKey_file(server_context, certs().path(name + ".key").c_str(),
                                  SSL_FILETYPE_PEM) == 1;
  // The server needs its own thread because each side of a handshake waits for the other. It
  // captures the locals by reference, so it has to be joined before the context is freed, the
  // socket closed or the function left.
  std::thread server([&] {
    // A write to a client that has gone fails here with EPIPE instead of ending the process.
    sigset_t pipe_signal;
    // The mask applies to this thread only. SIGPIPE goes to the thread that made the write, so
    // blocking it here is enough and leaves the rest of the test process as it was.
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
    if (!loaded) return;
    SSL *ssl = SSL_new(server_context);
    SSL_set_fd(ssl, ends[1]);
    // The result is dropped because the client's verdict is the one under test. SSL_free does not
    // close ends[1], since SSL_set_fd leaves the descriptor with its caller; it is closed after
    // the join.
    static_cast<void>(SSL_accept(ssl));
    SSL_free(ssl);
  });
  const std::string ca = certs().path("ca.pem");
  // With the test CA given, the chain of each certificate verifies, so what decides between the
  // cases is the host name.
  tls_fd *connector =
      new_VioSSLConnectorFd({nullptr, nullptr, ca.c_str(), nullptr, nullptr, true}, nullptr);
  vio *v = vio_new(ends[0], transport_tcp, 0);
  char text[256];
  const bool connected = loaded && connector != nullptr && v != nullptr &&
                         sslconnect(connector, v, {host, true, 30}, text, sizeof text) == 0;
  reason = loaded ? text : "the server's certificate did not load";
  // The server ends its handshake before the client's end closes: after a success it still
  // writes (session tickets), after a failure the shutdown ends its wait.
  if (!connected) shutdown(ends[0], SHUT_RDWR);
  // The join comes before everything the thread uses is released. Closing ends[1] or freeing the
  // context first would pull them away from a handshake still in progress.
  server.join();
  if (v != nullptr) v->ops->viodelete(v);
  close(ends[1]);
  free_vio_ssl_acceptor_fd(connector);
  SSL_CTX_free(server_context);
  return connected;
}

}  // namespace

// A wildcard stands for one whole label, the leftmost: never for part of one, never for two.
TEST_F(Tls, WildcardNamesMatchOneWholeLabel) {
  // The common names of these certificates are single words that equal none of the hosts, so a
  // match can come only from the alternative name.
  const struct {
    const char *cert;
    const char *host;
    bool connects;
    const char *why;
  } cases[] = {
      {"exact", "foo.example.com", true, "the name itself"},
      {"exact", "fo.example.com", false, "another name"},
      {"partial", "foo.example.com", false, "f* is a partial wildcard: refused"},
      {"partial", "f.example.com", false, "a partial wildcard matches nothing, however short"},
      {"wildcard", "a.example.com", true, "* is the whole leftmost label"},
      {"wildcard", "a.b.example.com", false, "* is one label, not two"},
      {"wildcard", "example.com", false, "* is one label, not none"},
  };
  for (const auto &c : cases) {
    std::string reason;
    EXPECT_EQ(handshake_names_host(c.cert, c.host, reason), c.connects)
        << c.cert << " for " << c.host << ": " << c.why << " (" << reason << ")";
  }
}

// Builds the client context directly, with no server involved. The cases follow the order of the
// loading steps: the key cases need a certificate that loads, and the mismatch needs both files
// readable. An unreadable CA and a bad cipher print nothing and are told by the error code alone.
TEST_F(Tls, ContextErrorsAndTheirMessages) {
  const std::string server_pem = certs().path("server.pem");
  const std::string stray = certs().path("stray.key");
  const std::string key_text = ko_dump_test::read_file(stray);
  struct {
    tls_settings settings;
    tls_init_error error;
    std::string message;  // printed on standard error
  } cases[] = {
      {{nullptr, "/nonexistent/cert.pem", nullptr, nullptr, nullptr, false},
       tls_cert_error,
       "SSL error: Unable to get certificate from '/nonexistent/cert.pem'\n"},
      {{"/nonexistent/key.pem", server_pem.c_str(), nullptr, nullptr, nullptr, false},
       tls_key_error,
       "SSL error: Unable to get private key from '/nonexistent/key.pem'\n"},
      {{stray.c_str(), server_pem.c_str(), nullptr, nullptr, nullptr, false},
       tls_key_mismatch,
       "SSL error: Private key does not match the certificate public key\n"},
      {{nullptr, nullptr, "/nonexistent/ca.pem", nullptr, nullptr, false},
       tls_verify_paths_error,
       ""},
      {{nullptr, nullptr, nullptr, nullptr, "NO-SUCH-CIPHER", false}, tls_cipher_error, ""},
      {{nullptr, nullptr, nullptr, nullptr, nullptr, false}, tls_no_error, ""},
  };
  for (const auto &t : cases) {
    // Starts from a value that none of the cases expects, so even the successful case shows that
    // the function wrote its result.
    tls_init_error error = tls_context_error;
    ::testing::internal::CaptureStderr();
    tls_fd *fd = new_VioSSLConnectorFd(t.settings, &error);
    std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(error, t.error) << t.message;
    EXPECT_EQ(fd != nullptr, t.error == tls_no_error);
    EXPECT_EQ(printed, t.message);
    EXPECT_EQ(printed.find("PRIVATE KEY"), std::string::npos) << "no key material in messages";
    // In the failing cases fd is null here, so the release function has to accept null.
    free_vio_ssl_acceptor_fd(fd);
  }
  // Indexed by the value of tls_init_error, from "No error" at 0 to tls_context_error at the end.
  // A new error code needs its text at the same position, or the loop below compares the wrong
  // entries or runs past the array.
  const char *texts[] = {"No error",
                         "Unable to get certificate",
                         "Unable to get private key",
                         "Private key does not match the certificate public key",
                         "SSL_CTX_set_default_verify_paths failed",
                         "Failed to set ciphers to use",
                         "SSL_CTX_new failed"};
  for (int i = 0; i <= tls_context_error; ++i)
    EXPECT_STREQ(sslGetErrString(static_cast<tls_init_error>(i)), texts[i]);
  // Shows that stray.key had content, so the mismatch case compared a real key and not an empty
  // file.
  EXPECT_FALSE(key_text.empty());
}

TEST_F(Tls, ContextFailureReachesTheConnectionWithItsReason) {
  test_server server(tls_server("server"));
  ASSERT_TRUE(server.ok()) << server.error();
  connection c;
  const std::string stray = certs().path("stray.key");
  const std::string cert = certs().path("server.pem");
  ::testing::internal::CaptureStderr();
  // The context fails on the mismatched key during the connect. It also prints the reason on
  // standard error; the capture keeps that out of the test's output, and the text itself is
  // compared in ContextErrorsAndTheirMessages.
  EXPECT_FALSE(c.open(server, {.key = stray.c_str(), .cert = cert.c_str()}));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(c.code(), 2026u);
  EXPECT_EQ(c.error(),
            "SSL connection error: Private key does not match the certificate public key");
  EXPECT_FALSE(logged_in(server));
}

TEST_F(Tls, ClientCertificateWhenTheServerAsksForOne) {
  // Giving the server a CA makes it demand a client certificate signed by that CA. The client
  // passes no CA of its own, so these cases are decided by the server's check alone.
  test_server server(tls_server("server", {"--ssl-ca", certs().path("ca.pem")}));
  ASSERT_TRUE(server.ok()) << server.error();
  const std::string key = certs().path("client.key");
  const std::string cert = certs().path("client.pem");
  const std::string combined = certs().path("client_combined.pem");
  {
    connection c;
    EXPECT_TRUE(c.open(server, {.key = key.c_str(), .cert = cert.c_str()})) << c.error();
  }
  {
    // Only a key file: the same file holds the certificate.
    connection c;
    EXPECT_TRUE(c.open(server, {.key = combined.c_str()})) << c.error();
  }
  {
    // Over TLS 1.3 the server judges the client certificate after the client's handshake has
    // finished, so the refusal may arrive as a lost connection instead; either way no login.
    // Either way the TLS library's reason is in the message, not only the EIO behind it.
    connection c;
    EXPECT_FALSE(c.open(server, {}));
    EXPECT_TRUE(c.code() == 2026u || c.code() == 2013u) << c.code() << " " << c.error();
    EXPECT_NE(c.error().find("certificate"), std::string::npos) << c.error();
    if (c.code() == 2013u) {
      EXPECT_NE(c.error().find("(TLS: "), std::string::npos) << c.error();
    }
  }
  int logins = 0;
  // The comparison adds 1 for a login and 0 for other entries. The two expected are the client
  // with separate files and the one with the combined file.
  for (const ko_test::logged_command &c : server.query_log()) logins += c.command == "Connect";
  EXPECT_EQ(logins, 2) << "the client without a certificate did not log in";
}

TEST_F(Tls, CipherChoiceIsHonoured) {
  test_server server(tls_server("server"));
  ASSERT_TRUE(server.ok()) << server.error();
  // The first name is a TLS 1.2 suite and the second a TLS 1.3 one. OpenSSL configures the two
  // kinds through separate calls, so the one cipher option has to serve both. The 1.2 suite must
  // be an ECDSA one because the server's key is an EC key.
  struct {
    const char *list;
    const char *expected;
  } cases[] = {
      {"ECDHE-ECDSA-AES128-GCM-SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
      {"TLS_CHACHA20_POLY1305_SHA256", "TLS_CHACHA20_POLY1305_SHA256"},
  };
  for (const auto &t : cases) {
    connection c;
    ASSERT_TRUE(c.open(server, {.cipher = t.list})) << t.list << ": " << c.error();
    EXPECT_STREQ(korvo_get_ssl_cipher(&c.handle), t.expected);
  }
}

TEST_F(Tls, ServerWithoutTlsIsRefusedBeforeTheLogin) {
  ko_test::test_server_options plain;
  plain.catalog_texts.push_back("CREATE DATABASE db1;\n");
  test_server server(plain);
  ASSERT_TRUE(server.ok()) << server.error();
  // The first round asks for TLS without verification. The second skips korvo_ssl_set and asks
  // only for verification, which must by itself require TLS: continuing in clear would leave the
  // server unchecked.
  for (bool verify_only : {false, true}) {
    connection c;
    EXPECT_FALSE(c.open(server, {.verify_server = verify_only, .use_tls = !verify_only}));
    EXPECT_EQ(c.code(), 2026u);
    EXPECT_EQ(c.error(), "SSL connection error: the server does not support TLS");
  }
  EXPECT_FALSE(logged_in(server)) << "the server sees no login packet";
}

TEST_F(Tls, OldProtocolVersionsAreRefused) {
  test_server server(tls_server("server", {"--tls-max-version", "1.1"}));
  ASSERT_TRUE(server.ok()) << server.error();
  connection c;
  EXPECT_FALSE(c.open(server, {}));
  EXPECT_EQ(c.code(), 2026u);
  EXPECT_FALSE(logged_in(server));
}

// TLS 1.3 servers send session tickets after the handshake and after the login; the socket is
// then readable with nothing for the application, and the drain before a command must not wait.
TEST_F(Tls, Tls13SessionTicketsDoNotBlockTheFirstQuery) {
  test_server server(tls_server("server", {"--tls-min-version", "1.3"}));
  ASSERT_TRUE(server.ok()) << server.error();
  connection c;
  ASSERT_TRUE(c.open(server, {})) << c.error();
  // OpenSSL names the TLS 1.3 suites with a leading "TLS_" and the 1.2 ones without it, so the
  // prefix confirms the version. Without that version the test would not meet the tickets it is
  // about.
  EXPECT_EQ(std::string(korvo_get_ssl_cipher(&c.handle)).rfind("TLS_", 0), 0u);
  EXPECT_EQ(c.rows("SELECT * FROM db1.t"), kSelect);
  EXPECT_EQ(c.rows("SELECT * FROM db1.t"), kSelect);
}

TEST_F(Tls, CompressionOnTopOfTlsWithARowOver16MiB) {
  test_server server(tls_server("server"));
  ASSERT_TRUE(server.ok()) << server.error();
  connection c;
  // Compression is agreed on during the login, so it has to be asked for before open().
  EXPECT_EQ(korvo_options(&c.handle, option_compress, nullptr), 0);
  ASSERT_TRUE(c.open(server, {})) << c.error();
  // Without this check a connection that fell back to no compression would pass the rest and prove
  // nothing about the two layers together.
  ASSERT_TRUE(c.handle.net_state.use_compression);
  // 17 << 20 is 17,825,792 bytes, more than the 16,777,215 that one protocol packet can carry, so
  // both the statement and the row have to be split and joined again.
  std::string value(17u << 20, 'z');
  // Puts a changing letter at every 4093rd byte: 'a' at 0, 'l' at 4093 (remainder 11), 'w' at 8186
  // (remainder 22). A block lost or swapped on the way then shows, which a run of equal bytes
  // would hide. Letters also need no escaping in the INSERT.
  for (std::size_t i = 0; i < value.size(); i += 4093) value[i] = static_cast<char>('a' + i % 26);
  std::string insert = "INSERT INTO db1.big VALUES ('" + value + "')";
  ASSERT_EQ(korvo_real_query(&c.handle, insert.data(), insert.size()), 0) << c.error();
  std::vector<std::string> rows = c.rows("SELECT * FROM db1.big");
  ASSERT_EQ(rows.size(), 1u) << (rows.empty() ? "" : rows[0].substr(0, 200));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 17 MiB values on a difference.
  EXPECT_TRUE(rows[0] == value) << "the row comes back intact";
}

TEST_F(Tls, HandshakeFailuresAndTimeOut) {
  {
    test_server server(tls_server("server", {"--fault", "error:step=tls"}));
    ASSERT_TRUE(server.ok()) << server.error();
    connection c;
    EXPECT_FALSE(c.open(server, {}));
    EXPECT_EQ(c.code(), 2026u) << "an answer in clear breaks the handshake";
  }
  {
    test_server server(tls_server("server", {"--fault", "close:step=tls"}));
    ASSERT_TRUE(server.ok()) << server.error();
    connection c;
    EXPECT_FALSE(c.open(server, {}));
    EXPECT_EQ(c.code(), 2026u);
  }
  {
    // The server accepts the TLS request and then says nothing for far longer than the
    // client's connect time-out.
    test_server server(tls_server("server", {"--fault", "stall:step=tls,seconds=60"}));
    ASSERT_TRUE(server.ok()) << server.error();
    connection c;
    unsigned timeout = 1;
    EXPECT_EQ(korvo_options(&c.handle, option_connect_timeout, &timeout), 0);
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(c.open(server, {}));
    auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(c.code(), 2026u);
    EXPECT_EQ(c.error(), "SSL connection error: handshake timed out");
    // The limit lies between the 1 s time-out and the 60 s stall: wide enough for a slow machine,
    // yet too short for the connect to have ended only because the server gave up.
    EXPECT_LT(waited, std::chrono::seconds(30)) << "the connect time-out bounds the handshake";
  }
  {
    // Without a connect time-out the session's read time-out still bounds the handshake; the
    // handshake once switched it off.
    test_server server(tls_server("server", {"--fault", "stall:step=tls,seconds=60"}));
    ASSERT_TRUE(server.ok()) << server.error();
    connection c;
    unsigned timeout = 1;
    EXPECT_EQ(korvo_options(&c.handle, option_read_timeout, &timeout), 0);
    EXPECT_FALSE(c.open(server, {}));
    EXPECT_EQ(c.code(), 2026u);
    EXPECT_EQ(c.error(), "SSL connection error: handshake timed out");
  }
}

// Over TLS a server that stops after the handshake, before the OK, or in the middle of a
// query, is bounded by the time-outs as a plain one is; korvodump says it timed out.
TEST_F(Tls, DumpTimeOutsOverTls) {
  // The stalls come at three stages. The first two, in the handshake and before the OK, must both
  // fall under the connect time-out, so it has to go on counting after TLS is up. The third comes
  // in the table's SELECT, where the read time-out applies.
  struct {
    const char *fault;
    const char *option;
    const char *error_part;
  } cases[] = {
      {"stall:step=tls,seconds=60", "--connect-timeout=1",
       "SSL connection error: handshake timed out"},
      {"stall:step=ok,seconds=60", "--connect-timeout=1",
       "at 'reading authorization packet', system error: "},
      {"stall:match=FROM `t`,seconds=60", "--read-timeout=1",
       "during query (timed out, read time-out 1 s)"},
  };
  for (const auto &t : cases) {
    test_server server(tls_server("server", {"--fault", t.fault}));
    ASSERT_TRUE(server.ok()) << server.error();
    ko_dump_test::dump_run run = ko_dump_test::dump(server, {"--ssl", t.option, "db1", "t"});
    EXPECT_EQ(run.status, 2) << t.fault << ": " << run.err;
    EXPECT_NE(run.err.find(t.error_part), std::string::npos) << t.fault << ": " << run.err;
    // The expected part of the second case stops before the system error's text, so this is the
    // check that its message names a time-out.
    EXPECT_NE(run.err.find("timed out"), std::string::npos) << t.fault << ": " << run.err;
  }
}

// Each round closes its connection in the inner block before korvo_server_end, so no handle is
// open when the library ends. The second round is the one that shows TLS working after a restart.
TEST_F(Tls, ConnectionsAfterTheLibraryWasEndedAndStartedAgain) {
  test_server server(tls_server("server"));
  ASSERT_TRUE(server.ok()) << server.error();
  for (int round = 0; round < 2; ++round) {
    {
      connection c;
      ASSERT_TRUE(c.open(server, {.ca = certs().path("ca.pem").c_str()})) << c.error();
      EXPECT_EQ(c.rows("SELECT * FROM db1.t"), kSelect);
    }
    korvo_server_end();
    ASSERT_EQ(korvo_server_init(0, nullptr, nullptr), 0);
  }
  // A failed TLS connect on a handle that keeps its options, then a good one on the same handle.
  connection c;
  EXPECT_FALSE(c.open(server, {.ca = certs().path("other_ca.pem").c_str()}));
  // The new CA has to replace the one from the failed attempt. If the handle kept the unrelated
  // CA, or part of the broken connection, this open would fail.
  EXPECT_TRUE(c.open(server, {.ca = certs().path("ca.pem").c_str()})) << c.error();
}

TEST_F(Tls, HostNameTravelsForNameBasedCertificatesButNoAddress) {
  test_server server(tls_server("server"));
  ASSERT_TRUE(server.ok()) << server.error();
  for (const char *host : {"localhost", "127.0.0.1"}) {
    connection c;
    ASSERT_TRUE(c.open(server, {}, host)) << c.error();
  }
  // The "TLS" entries carry the server name the client sent in its handshake. That extension is
  // defined for DNS names and not for literal addresses, hence the empty string for 127.0.0.1. The
  // order is that of the connects above.
  std::vector<std::string> names;
  for (const ko_test::logged_command &c : server.query_log())
    if (c.command == "TLS") names.push_back(c.argument);
  EXPECT_EQ(names, (std::vector<std::string>{"localhost", ""}));
}

TEST_F(Tls, ReconnectingKeepsTheConnectionEncrypted) {
  // times=1 spends the fault on the first matching query, so the same statement can succeed on the
  // new connection.
  test_server server(tls_server("server", {"--fault", "close:match=FROM db1.t,times=1"}));
  ASSERT_TRUE(server.ok()) << server.error();
  connection c;
  ASSERT_TRUE(
      c.open(server, {.ca = certs().path("ca.pem").c_str(), .verify_server = true}, "localhost"))
      << c.error();
  bool reconnect = true;
  EXPECT_EQ(korvo_options(&c.handle, option_reconnect, &reconnect), 0);
  EXPECT_NE(korvo_query(&c.handle, "SELECT * FROM db1.t"), 0) << "the server dropped the link";
  // The failed query is not repeated by itself; this next one triggers the reconnect. It has to
  // apply the CA and the host check again, and the second "TLS" entry counted below shows that a
  // new handshake took place.
  EXPECT_EQ(c.rows("SELECT * FROM db1.t"), kSelect);
  EXPECT_NE(korvo_get_ssl_cipher(&c.handle), nullptr) << "the new connection is encrypted too";
  int handshakes = 0;
  for (const ko_test::logged_command &l : server.query_log()) handshakes += l.command == "TLS";
  EXPECT_EQ(handshakes, 2);
}

// ---- korvodump

TEST_F(Tls, DumpOverTlsIsTheSameAsThePlainDump) {
  ko_test::test_server_options o = tls_server("server", {}, false);
  o.catalog_files.push_back(KO_DEMO_CATALOG);
  test_server server(o);
  ASSERT_TRUE(server.ok()) << server.error();
  // The dump date is left out because two runs at different times would differ in it.
  std::vector<std::string> args = {"--skip-dump-date", "--databases", "shop", "odd-names"};
  ko_dump_test::dump_run plain = ko_dump_test::dump(server, args);
  ASSERT_EQ(plain.status, 0) << plain.err;
  std::vector<std::string> tls_args = {"--ssl-ca=" + certs().path("ca.pem"),
                                       "--ssl-verify-server-cert"};
  tls_args.insert(tls_args.end(), args.begin(), args.end());
  ko_dump_test::dump_run encrypted = ko_dump_test::dump(server, tls_args);
  ASSERT_EQ(encrypted.status, 0) << encrypted.err;
  EXPECT_TRUE(encrypted.out == plain.out) << "the encrypted dump differs from the plain one";
  // Two empty dumps would also be equal, so this keeps the comparison above from passing on
  // nothing.
  EXPECT_FALSE(plain.out.empty());
}

// Rows of many batches, read by the batch reader straight from the decrypted stream or through
// the compressed packets, and the dump cut short in the middle of them: every transport writes
// what the plain connection writes, and fails with the same status.
TEST_F(Tls, LargeDumpsOverEveryTransportAreThePlainDump) {
  test_server server(tls_server("server", {"--generate-mixed", "20000"}, false));
  ASSERT_TRUE(server.ok()) << server.error();
  // Same data as `server`, but the link is closed on the way through the rows, at 15000 of 20000,
  // when much of the table has already been sent.
  test_server cut(tls_server(
      "server", {"--generate-mixed", "20000", "--fault", "close-mid:rows=15000"}, false));
  ASSERT_TRUE(cut.ok()) << cut.error();
  const std::vector<std::string> table = {"--skip-dump-date", "bench", "t_mixed"};
  ko_dump_test::dump_run plain = ko_dump_test::dump(server, table);
  ASSERT_EQ(plain.status, 0) << plain.err;
  // 4 << 20 is 4,194,304 bytes. A small dump could fit in a few reads and would not test how rows
  // are carried across buffer ends.
  ASSERT_GT(plain.out.size(), 4u << 20);
  ko_dump_test::dump_run plain_cut = ko_dump_test::dump(cut, table);
  ASSERT_NE(plain_cut.status, 0);
  struct transport_case {
    const char *name;
    std::vector<std::string> options;
  };
  const std::string ca = "--ssl-ca=" + certs().path("ca.pem");
  const transport_case cases[] = {
      {"tls", {ca}},
      {"compressed", {"--compress"}},
      {"tls and compressed", {ca, "--compress"}},
  };
  for (const transport_case &c : cases) {
    std::vector<std::string> args = c.options;
    args.insert(args.end(), table.begin(), table.end());
    ko_dump_test::dump_run run = ko_dump_test::dump(server, args);
    ASSERT_EQ(run.status, 0) << c.name << ": " << run.err;
    EXPECT_TRUE(run.out == plain.out) << c.name << ": the dump differs from the plain one";
    ko_dump_test::dump_run cut_run = ko_dump_test::dump(cut, args);
    // The status is compared with that of the plain run and not with a fixed number, so the
    // transports stay alike even if the code for a lost connection changes.
    EXPECT_EQ(cut_run.status, plain_cut.status) << c.name << ": " << cut_run.err;
    EXPECT_NE(cut_run.err.find("Lost connection"), std::string::npos)
        << c.name << ": " << cut_run.err;
  }
}

TEST_F(Tls, DumpWithSslAloneNeedsAServerThatOffersTls) {
  ko_test::test_server_options plain;
  plain.catalog_texts.push_back("CREATE DATABASE db1;\n");
  test_server server(plain);
  ASSERT_TRUE(server.ok()) << server.error();
  ko_dump_test::dump_run run = ko_dump_test::dump(server, {"--ssl", "db1"});
  EXPECT_NE(run.status, 0);
  EXPECT_NE(run.err.find("2026: SSL connection error: the server does not support TLS"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(run.out.find("CREATE"), std::string::npos);
  EXPECT_FALSE(logged_in(server));

  // The other half of the check: the same option succeeds once the server offers TLS, so the
  // failure above comes from the server and not from the option.
  test_server tls(tls_server("server"));
  ASSERT_TRUE(tls.ok()) << tls.error();
  ko_dump_test::dump_run encrypted = ko_dump_test::dump(tls, {"--ssl", "--skip-dump-date", "db1"});
  EXPECT_EQ(encrypted.status, 0) << encrypted.err;
}

TEST_F(Tls, DumpSslOptionsTakeEffect) {
  test_server server(tls_server("server", {"--ssl-ca", certs().path("ca.pem")}));
  ASSERT_TRUE(server.ok()) << server.error();
  // The server demands a client certificate, so each case in the table sends this valid one. What
  // makes a case fail is then the option it adds.
  const std::vector<std::string> client_cert = {"--ssl-cert=" + certs().path("client.pem"),
                                                "--ssl-key=" + certs().path("client.key")};
  struct {
    std::vector<std::string> args;
    bool succeeds;
    const char *error_part;  // in standard error when it fails
  } cases[] = {
      {{"--ssl-ca=" + certs().path("ca.pem"), "--ssl-verify-server-cert"}, true, ""},
      {{"--ssl-capath=" + certs().path("cadir"), "--ssl-verify-server-cert"}, true, ""},
      {{"--ssl-cipher=ECDHE-ECDSA-AES256-GCM-SHA384"}, true, ""},
      {{"--ssl-cipher=NO-SUCH-CIPHER"}, false, "2026: SSL connection error: Failed to set ciphers"},
      {{"--ssl-ca=" + certs().path("other_ca.pem")}, false, "2026: SSL connection error"},
      {{"--ssl-verify-server-cert"}, false, "2026: SSL connection error"},
  };
  for (const auto &t : cases) {
    std::vector<std::string> args = client_cert;
    args.insert(args.end(), t.args.begin(), t.args.end());
    // The database name has to follow the options, so it is added last.
    args.insert(args.end(), {"--skip-dump-date", "db1"});
    ko_dump_test::dump_run run = ko_dump_test::dump(server, args);
    EXPECT_EQ(run.status == 0, t.succeeds) << t.args[0] << ": " << run.err;
    if (!t.succeeds) {
      EXPECT_NE(run.err.find(t.error_part), std::string::npos) << run.err;
    }
  }
  // Only a key file: the same file holds the certificate.
  ko_dump_test::dump_run combined = ko_dump_test::dump(
      server, {"--ssl-key=" + certs().path("client_combined.pem"), "--skip-dump-date", "db1"});
  EXPECT_EQ(combined.status, 0) << combined.err;
}
