// The client interface around queries: option codes and option-file keys, escaping, version and
// other getters, the administrative commands and listings as they appear on the wire, master/slave
// routing and the replication probe, the client error texts, and the terminal password prompt.
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "api_fixture.h"
#include "charset/charset.h"
#include "kosys/errors.h"
#include "kosys/memory.h"
#include "libkorvo/errmsg.h"
#include "libkorvo/tty_password.h"

using namespace api_test;
using peer::cell;
using peer::column_def;
using peer::peer_connection;

namespace {

// An initialised handle that is not connected. The null argument makes korvo_init allocate it, and
// the wrapper owns it. It is empty if that allocation fails, which is why several tests assert it
// first.
owned_handle fresh_handle() {
  return owned_handle(korvo_init(nullptr));
}

// Lets a field that may be null be compared as a string: building a std::string from a null
// pointer is undefined, so null gets a visible text of its own.
std::string text_or_null(const char *text) {
  return text != nullptr ? text : "<null>";
}

// ---- korvo_options

struct option_case {
  // Shown by SCOPED_TRACE when the row fails, since the checks themselves run in a shared loop.
  const char *name;
  korvo_option code;
  // Returns 0 on success. Rows that make two calls join the results with |, so a failure of either
  // one still shows.
  std::function<int(korvo_handle *, korvo_option)> apply;
  // Reads the handle after the option was set. The shared memory row just returns true, so only
  // its status is checked.
  std::function<bool(const korvo_handle *)> effect;
};

// korvo_options takes a pointer to the value, and its type depends on the code. This wrapper
// serves the codes that expect an unsigned number; the parameter is gone once it returns, so the
// handle must hold the number itself.
int with_uint(korvo_handle *h, korvo_option code, unsigned value) {
  return korvo_options(h, code, &value);
}
// The same for the codes that read a bool. Passing one of these to with_uint would hand over an
// object of another size.
int with_flag(korvo_handle *h, korvo_option code, bool value) {
  return korvo_options(h, code, &value);
}

// Applies each option to a handle of its own and looks at the fields it should have changed,
// without a server. EffectsVisibleOnTheWire then checks what some of them do to a real login.
TEST(ClientOptions, EveryCodeAndItsEffectOnTheHandle) {
  const option_case cases[] = {
      {"connect timeout", option_connect_timeout,
       [](korvo_handle *h, korvo_option c) { return with_uint(h, c, 9); },
       [](const korvo_handle *h) { return h->conn_options.connect_timeout_secs == 9; }},
      {"compress", option_compress,
       [](korvo_handle *h, korvo_option c) { return korvo_options(h, c, nullptr); },
       [](const korvo_handle *h) {
         // The option has two effects and both are needed: the wish itself, and the capability bit
         // that goes into the login.
         return h->conn_options.want_compression &&
                (h->conn_options.extra_client_caps & cap_compression) != 0;
       }},
      {"named pipe", option_named_pipe,
       [](korvo_handle *h, korvo_option c) { return korvo_options(h, c, nullptr); },
       [](const korvo_handle *h) { return h->conn_options.protocol_choice == protocol_pipe; }},
      {"init command", option_init_command,
       [](korvo_handle *h, korvo_option c) {
         return korvo_options(h, c, "SET a=1") | korvo_options(h, c, "SET b=2");
       },
       [](const korvo_handle *h) {
         dynamic_array *a = h->conn_options.init_statements;
         // Init commands add up instead of replacing each other. The array holds char pointers, so
         // an element's address is a char **, and index 1 is the second statement.
         return a != nullptr && a->count == 2 &&
                std::strcmp(*static_cast<char **>(dynamic_element(a, 1)), "SET b=2") == 0;
       }},
      {"default file", option_read_default_file,
       [](korvo_handle *h, korvo_option c) { return korvo_options(h, c, "/x/ko.cnf"); },
       [](const korvo_handle *h) {
         return text_or_null(h->conn_options.options_file) == "/x/ko.cnf";
       }},
      {"default group", option_read_default_group,
       [](korvo_handle *h, korvo_option c) { return korvo_options(h, c, "grp"); },
       [](const korvo_handle *h) { return text_or_null(h->conn_options.options_group) == "grp"; }},
      {"charset dir", option_charset_dir,
       [](korvo_handle *h, korvo_option c) { return korvo_options(h, c, "/cs/"); },
       [](const korvo_handle *h) {
         return text_or_null(h->conn_options.charset_directory) == "/cs/";
       }},
      {"charset name", option_charset_name,
       [](korvo_handle *h, korvo_option c) {
         return korvo_options(h, c, "latin2") | korvo_options(h, c, "utf8");
       },
       [](const korvo_handle *h) {
         return text_or_null(h->conn_options.charset_wanted) == "utf8";
       }},
      {"local infile on", option_local_infile,
       [](korvo_handle *h, korvo_option c) { return with_uint(h, c, 5); },
       [](const korvo_handle *h) {
         // The row passes 5, so any non-zero number counts as on, not just 1.
         return (h->conn_options.extra_client_caps & cap_local_infile) != 0;
       }},
      {"local infile off", option_local_infile,
       [](korvo_handle *h, korvo_option c) {
         return korvo_options(h, c, nullptr) | with_uint(h, c, 0);
       },
       [](const korvo_handle *h) {
         return (h->conn_options.extra_client_caps & cap_local_infile) == 0;
       }},
      {"protocol", option_protocol,
       [](korvo_handle *h, korvo_option c) { return with_uint(h, c, protocol_tcp); },
       [](const korvo_handle *h) { return h->conn_options.protocol_choice == protocol_tcp; }},
      {"shared memory name", option_shared_memory_base_name,
       [](korvo_handle *h, korvo_option c) { return korvo_options(h, c, "base"); },
       [](const korvo_handle *) { return true; }},
      {"read timeout", option_read_timeout,
       [](korvo_handle *h, korvo_option c) { return with_uint(h, c, 11); },
       [](const korvo_handle *h) { return h->conn_options.read_timeout_secs == 11; }},
      {"write timeout", option_write_timeout,
       [](korvo_handle *h, korvo_option c) { return with_uint(h, c, 12); },
       [](const korvo_handle *h) { return h->conn_options.write_timeout_secs == 12; }},
      {"remote connection", option_use_remote_connection,
       [](korvo_handle *h, korvo_option c) { return korvo_options(h, c, nullptr); },
       [](const korvo_handle *h) { return h->conn_options.connection_method == 14; }},
      {"embedded connection", option_use_embedded_connection,
       [](korvo_handle *h, korvo_option c) { return korvo_options(h, c, nullptr); },
       [](const korvo_handle *h) { return h->conn_options.connection_method == 15; }},
      {"client ip", option_client_ip,
       [](korvo_handle *h, korvo_option c) { return korvo_options(h, c, "10.0.0.1"); },
       [](const korvo_handle *h) {
         return text_or_null(h->conn_options.client_address) == "10.0.0.1";
       }},
      {"secure auth", option_secure_auth,
       [](korvo_handle *h, korvo_option c) { return with_flag(h, c, true); },
       [](const korvo_handle *h) { return h->conn_options.refuse_old_auth; }},
      {"report truncation off", option_report_data_truncation,
       [](korvo_handle *h, korvo_option c) { return with_flag(h, c, false); },
       [](const korvo_handle *h) { return !h->conn_options.report_truncation; }},
      {"report truncation, any non-zero byte", option_report_data_truncation,
       [](korvo_handle *h, korvo_option c) {
         // Non-zero but not 1, so code that compares the byte with 1 would fail here.
         unsigned char byte = 0x40;
         // Truncation reports are on after korvo_init, so they are turned off first; otherwise
         // finding them on would prove nothing.
         with_flag(h, c, false);
         return korvo_options(h, c, &byte);
       },
       [](const korvo_handle *h) { return h->conn_options.report_truncation; }},
      {"reconnect", option_reconnect,
       [](korvo_handle *h, korvo_option c) { return with_flag(h, c, true); },
       [](const korvo_handle *h) { return h->auto_reconnect; }},
      {"verify server cert", option_verify_server_cert,
       [](korvo_handle *h, korvo_option c) { return with_flag(h, c, true); },
       [](const korvo_handle *h) {
         return (h->conn_options.extra_client_caps & cap_verify_server_cn) != 0;
       }},
  };
  for (const option_case &k : cases) {
    SCOPED_TRACE(k.name);
    // A new handle for each row, so that a setting left by one option cannot make a later check
    // pass.
    owned_handle h = fresh_handle();
    ASSERT_TRUE(h);
    EXPECT_EQ(k.apply(h.get(), k.code), 0);
    EXPECT_TRUE(k.effect(h.get()));
  }
}

// Fixes the state that callers get without setting anything, then checks that a refused option
// returns 1 and leaves the settings as they were.
TEST(ClientOptions, DefaultsAfterInitAndRefusedCodes) {
  owned_handle h = fresh_handle();
  ASSERT_TRUE(h);
  // The remote and embedded options change this to 14 and 15; 16 is the value before either is
  // chosen.
  EXPECT_EQ(h->conn_options.connection_method, 16u);
  EXPECT_TRUE(h->conn_options.report_truncation);
  EXPECT_FALSE(h->auto_reconnect);
  EXPECT_EQ(h->conn_options.extra_client_caps, 0u) << "local-infile stays off until asked for";
  // With no replication set up, the handle is its own last used connection.
  EXPECT_EQ(h->last_connection_used, h.get());
  EXPECT_TRUE(h->is_pivot);
  EXPECT_STREQ(korvo_sqlstate(h.get()), "00000");
  // A flat copy: pointer members are copied as addresses, so the comparison below notices a
  // replaced string but not one edited in place.
  connection_options before = h->conn_options;
  unsigned value = 1;
  // A named code can be refused too: this one has no setting behind it that korvo_options accepts.
  EXPECT_EQ(korvo_options(h.get(), option_use_result, &value), 1);
  // The cast passes a bare number as a code, to reach the answer for codes that are not known.
  EXPECT_EQ(korvo_options(h.get(), static_cast<korvo_option>(22), &value), 1);
  EXPECT_EQ(korvo_options(h.get(), option_connect_timeout, nullptr), 1) << "a number is needed";
  EXPECT_EQ(std::memcmp(&before, &h->conn_options, sizeof(before)), 0) << "nothing changed";
}

TEST(ClientOptions, EffectsVisibleOnTheWire) {
  peer::scripted_peer server({}, queries([](peer_connection &c, const std::string &) { c.ok(); }));
  // The options are set in the configure step because they shape the login and the statements
  // right after it; once connected it would be too late.
  owned_handle h = connect_to(server.port(), 0, [](korvo_handle *x) {
    EXPECT_EQ(korvo_options(x, option_init_command, "SET @first=1"), 0);
    EXPECT_EQ(korvo_options(x, option_init_command, "SET @second=2"), 0);
    EXPECT_EQ(korvo_options(x, option_local_infile, nullptr), 0);
    EXPECT_EQ(korvo_options(x, option_compress, nullptr), 0);
  });
  ASSERT_TRUE(h);
  // The capability flags that the peer received in the first login. at() throws if there was none,
  // instead of reading past the end.
  std::uint32_t flags = server.login_flags().at(0);
  EXPECT_EQ(flags & 0x80, 0x80u) << "local-infile";
  EXPECT_EQ(flags & 0x20, 0u) << "compression is dropped when the server does not offer it";
  auto log = server.log();
  ASSERT_GE(log.size(), 2u);
  // The init commands arrive as separate statements, in the order in which they were added and
  // ahead of anything the caller sends.
  EXPECT_EQ(log[0].argument, "SET @first=1");
  EXPECT_EQ(log[1].argument, "SET @second=2");

  // A protocol that cannot be used here must make the connect fail with 2047, even though a valid
  // TCP address and port are given. Falling back to TCP would hide that the caller's choice was
  // ignored.
  owned_handle pipe = fresh_handle();
  EXPECT_EQ(korvo_options(pipe.get(), option_named_pipe, nullptr), 0);
  EXPECT_EQ(korvo_real_connect(pipe.get(), "127.0.0.1", "tester", "", nullptr,
                               static_cast<unsigned>(server.port()), nullptr, 0),
            nullptr);
  EXPECT_EQ(korvo_errno(pipe.get()), 2047u);
}

// Each call replaces the whole set of TLS settings: an argument passed as null clears what an
// earlier call stored.
TEST(ClientOptions, SslSetCopiesEachArgument) {
  owned_handle h = fresh_handle();
  std::string key = "k.pem";
  EXPECT_EQ(korvo_ssl_set(h.get(), key.c_str(), "c.pem", nullptr, "/capath", "AES128-SHA"), 0);
  // Changes the caller's buffer after the call. The handle must still read "k.pem", which it can
  // only do with a copy of its own.
  key[0] = 'X';
  EXPECT_STREQ(h->conn_options.tls_key, "k.pem");
  EXPECT_STREQ(h->conn_options.tls_cert, "c.pem");
  EXPECT_EQ(h->conn_options.tls_ca, nullptr);
  EXPECT_STREQ(h->conn_options.tls_ca_path, "/capath");
  EXPECT_STREQ(h->conn_options.tls_cipher, "AES128-SHA");
  // The second call gives only a CA file, so the key from the first one must be gone rather than
  // kept alongside it.
  EXPECT_EQ(korvo_ssl_set(h.get(), nullptr, nullptr, "ca.pem", nullptr, nullptr), 0);
  EXPECT_EQ(h->conn_options.tls_key, nullptr);
  EXPECT_STREQ(h->conn_options.tls_ca, "ca.pem");
  // Even with nothing set, the call asks for TLS: the connection must not go on in clear.
  owned_handle bare = fresh_handle();
  EXPECT_EQ(korvo_ssl_set(bare.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 0);
  EXPECT_TRUE(bare->conn_options.want_tls);
}

TEST(ClientOptions, SslSetThatCannotCopyASettingSaysWhy) {
  // A key or CA file lost on the way would connect with other credentials or trust anchors than
  // the caller gave: the call fails, and the handle says why for the caller's message.
  owned_handle h = fresh_handle();
  ko_fail_system_alloc(1, 1);  // the copy of the key
  // The status is kept in a variable so that the allocation failure is switched off again before
  // any check runs.
  const int status = korvo_ssl_set(h.get(), "k.pem", nullptr, "ca.pem", nullptr, nullptr);
  ko_fail_system_alloc(0, 0);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(korvo_errno(h.get()), 2008u);
  // The failed key copy does not stop the remaining settings from being stored; the call reports
  // the failure after handling them.
  EXPECT_STREQ(h->conn_options.tls_ca, "ca.pem");
}

// ---- option files

TEST(ClientOptionFiles, ClientKeysFromATemporaryDefaultsFile) {
  temp_dir dir;
  // The text mixes dashes and underscores, an ambiguous short key, an unknown key and a group that
  // is not asked for. None of these may stop the reading, and user=never must not be picked up.
  std::string file = dir.write("ko.cnf",
                               "[client]\n"
                               "port=3310\n"
                               "socket=/tmp/file.sock\n"
                               "user=fileuser\n"
                               "password=filepw\n"
                               "host=filehost\n"
                               "database=filedb\n"
                               "init-command=SET @a=1\n"
                               "init_command=SET @b=2\n"
                               "ssl_ca=/ca.pem\n"
                               "ssl-c=ambiguous\n"
                               "no-such-key=1\n"
                               "compress\n"
                               "return-found-rows\n"
                               "multi-statements\n"
                               "interactive-timeout\n"
                               "local-infile\n"
                               "secure-auth\n"
                               "report-data-truncation=0\n"
                               "max-allowed-packet=65536\n"
                               "timeout=7\n"
                               "default-character-set=utf8\n"
                               "character-sets-dir=/cs\n"
                               "replication-probe\n"
                               "repl-parse-query\n"
                               "PROTOCOL=tcp\n"
                               "[grp]\n"
                               "protocol=socket\n"
                               "user=groupuser\n"
                               "[other]\n"
                               "user=never\n");
  owned_handle h = fresh_handle();
  connection_options &o = h->conn_options;
  // Set by hand so that the check near the end can tell whether the reader left it alone or reset
  // it.
  o.reads_from_master_off = true;
  // Reads the [client] group and the one named here. In this file [grp] comes later, so its user
  // and protocol win over those in [client].
  korvo_read_default_options(&o, file.c_str(), "grp");
  EXPECT_EQ(o.default_port, 3310u);
  EXPECT_STREQ(o.default_socket, "/tmp/file.sock");
  EXPECT_STREQ(o.default_user, "groupuser") << "the later group's value replaces the earlier";
  EXPECT_STREQ(o.default_password, "filepw");
  EXPECT_STREQ(o.default_host, "filehost");
  EXPECT_STREQ(o.default_db, "filedb");
  ASSERT_NE(o.init_statements, nullptr);
  // Both spellings lead to the same list, so the two statements are collected and neither replaces
  // the other.
  EXPECT_EQ(o.init_statements->count, 2u) << "init_command is read as init-command";
  EXPECT_STREQ(o.tls_ca, "/ca.pem") << "ssl_ca is read as ssl-ca";
  EXPECT_EQ(o.tls_cert, nullptr) << "ssl-c is ambiguous and ignored";
  EXPECT_EQ(o.tls_key, nullptr);
  EXPECT_TRUE(o.want_compression);
  // Compared for equality, so an extra bit fails as well as a missing one. The file has no key for
  // cap_multi_results: multi-statements brings it along, because several statements produce
  // several results.
  std::uint64_t wanted = cap_compression | cap_found_rows | cap_multi_statements |
                         cap_multi_results | cap_interactive | cap_local_infile;
  EXPECT_EQ(o.extra_client_caps, wanted);
  EXPECT_TRUE(o.refuse_old_auth);
  EXPECT_FALSE(o.report_truncation);
  EXPECT_EQ(o.max_packet_override, 65536u);
  // The plain key "timeout" sets the connect time-out.
  EXPECT_EQ(o.connect_timeout_secs, 7u);
  EXPECT_STREQ(o.charset_wanted, "utf8");
  EXPECT_STREQ(o.charset_directory, "/cs");
  EXPECT_TRUE(o.probe_replication);
  EXPECT_TRUE(o.parse_replication_queries);
  EXPECT_TRUE(o.reads_from_master_off) << "enable-reads-from-master was not given";
  // The [client] group asked for tcp; the socket choice of [grp] replaces it.
  EXPECT_EQ(o.protocol_choice, static_cast<unsigned>(protocol_socket)) << "lower-case name";
}

// A protocol may be shortened and written in any case: "t" gives TCP, "Mem" gives shared memory,
// and "PIPE" is matched despite its capitals.
TEST(ClientOptionFiles, ProtocolAbbreviationIsCopiedNotWrittenOverTheValue) {
  struct case_row {
    const char *value;
    unsigned protocol;
  };
  for (const case_row &k : {case_row{"t", protocol_tcp}, case_row{"Mem", protocol_memory},
                            case_row{"PIPE", protocol_pipe}}) {
    temp_dir dir;
    std::string file = dir.write("p.cnf", std::string("[client]\nprotocol=") + k.value +
                                              "\nlocal-infile=0\ndisable-local-infile\n");
    owned_handle h = fresh_handle();
    // The bit starts out set, so finding it clear afterwards shows that the file turned it off.
    h->conn_options.extra_client_caps = cap_local_infile;
    // With a null group only [client] is read.
    korvo_read_default_options(&h->conn_options, file.c_str(), nullptr);
    EXPECT_EQ(h->conn_options.protocol_choice, k.protocol) << k.value;
    EXPECT_EQ(h->conn_options.extra_client_caps & cap_local_infile, 0u);
  }
}

// A defaults file that does not exist is not an error: the call returns and the settings stay as
// korvo_init left them. A wrong value inside a file that does exist is treated far more strictly,
// as the next test shows.
TEST(ClientOptionFiles, AMissingFileChangesNothing) {
  owned_handle h = fresh_handle();
  connection_options before = h->conn_options;
  korvo_read_default_options(&h->conn_options, "/nonexistent/korvo/ko.cnf", "grp");
  EXPECT_EQ(std::memcmp(&before, &h->conn_options, sizeof(before)), 0);
}

TEST(ClientOptionFilesDeathTest, UnknownProtocolEndsTheProcess) {
  temp_dir dir;
  std::string file = dir.write("bad.cnf", "[client]\nprotocol=carrier-pigeon\n");
  // The reader ends the process itself, so the block runs in a child process. It must exit with
  // code 1 and name the rejected value on standard error.
  EXPECT_EXIT(
      {
        korvo_handle *h = korvo_init(nullptr);
        korvo_read_default_options(&h->conn_options, file.c_str(), nullptr);
      },
      ::testing::ExitedWithCode(1), "Unknown option to protocol: carrier-pigeon");
}

// Host and port are given only in the file, while the connect call passes null and 0. Reaching the
// peer at all proves that the file was read and its values used.
TEST(ClientOptionFiles, ReadAtConnectThroughTheFileOption) {
  temp_dir dir;
  peer::scripted_peer server({}, queries([](peer_connection &c, const std::string &) { c.ok(); }));
  std::string file = dir.write("c.cnf", "[client]\nport=" + std::to_string(server.port()) +
                                            "\nhost=127.0.0.1\ninit-command=SET @from_file=1\n");
  owned_handle h = fresh_handle();
  // This only stores the file name; the file is read later, during korvo_real_connect.
  EXPECT_EQ(korvo_options(h.get(), option_read_default_file, file.c_str()), 0);
  ASSERT_NE(korvo_real_connect(h.get(), nullptr, "tester", "", nullptr, 0, nullptr, 0), nullptr)
      << korvo_error(h.get());
  auto log = server.log();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].argument, "SET @from_file=1");
}

// ---- escaping

TEST(ClientEscaping, QuotesBackslashesAndHex) {
  // The escaping functions return the length without the closing zero byte. A byte can grow to
  // two, so the output needs room for twice the input plus one: 13 bytes for a six-byte name.
  owned_handle h = fresh_handle();
  char out[64];
  const char *name = "O'Neil";
  EXPECT_EQ(korvo_real_escape_string(h.get(), out, name, 6), 7u);
  EXPECT_STREQ(out, "O\\'Neil");
  // Marks the server as one that takes backslashes literally. A backslash would no longer protect
  // the quote there, so the quote is doubled instead: O'Neil becomes O''Neil, again 7 bytes.
  h->status_flags |= status_no_backslash_escapes;
  EXPECT_EQ(korvo_real_escape_string(h.get(), out, name, 6), 7u);
  EXPECT_STREQ(out, "O''Neil");
  const char raw[] = {'a', '\0', '\n', '\\', '"', 'b'};
  // This variant takes no handle, so it cannot consult the server's mode and escapes with
  // backslashes. Of the six bytes, a and b stay single and the other four double: 2 + 8 = 10.
  EXPECT_EQ(korvo_escape_string(out, raw, sizeof(raw)), 10u);
  EXPECT_STREQ(out, "a\\0\\n\\\\\\\"b");
  const char bytes[] = {'\x00', '\xAB'};
  // Two capital hex digits for each byte. The length is passed explicitly, so the zero byte at the
  // start is converted like any other.
  EXPECT_EQ(korvo_hex_string(out, bytes, 2), 4u);
  EXPECT_STREQ(out, "00AB");
  EXPECT_EQ(korvo_hex_string(out, "\x01\xFF\x7F", 3), 6u);
  EXPECT_STREQ(out, "01FF7F");
  // Empty input still writes the closing zero byte, which wipes the text left in the buffer by the
  // call before.
  EXPECT_EQ(korvo_hex_string(out, "", 0), 0u);
  EXPECT_STREQ(out, "");
  char text[] = "a\\'b\\\\c\\";
  talvex_remove_escape(h.get(), text);
  EXPECT_STREQ(text, "a'b\\c\\") << "a trailing backslash has nothing to escape";
}

TEST(ClientEscaping, RemovingEscapesLeavesMultiByteCharactersWhole) {
  owned_handle h = fresh_handle();
  // Asks for the primary collation of the character set. The result is shared data that the handle
  // only points to, so it is not freed here.
  const charset_desc *sjis = get_charset_by_csname("sjis", cs_flag_primary, kof_no_flags);
  ASSERT_NE(sjis, nullptr);
  // Both functions take the character set from the handle, so setting the field is enough and no
  // server is needed.
  h->conn_charset = sjis;
  // 0x81 0x5C is one character whose second byte looks like a backslash.
  char text[] = "\x81\x5c\\'x";
  // The first two bytes are passed over as one character. The backslash after them is a real
  // escape and goes: 81 5C 5C 27 78 becomes 81 5C 27 78.
  talvex_remove_escape(h.get(), text);
  EXPECT_STREQ(text, "\x81\x5c'x");
  char quoted[16];
  // Three bytes go in and four come out: the character 81 5C is copied whole and only the quote
  // gains a backslash.
  EXPECT_EQ(korvo_real_escape_string(h.get(), quoted, "\x81\x5c'", 3), 4u);
  EXPECT_STREQ(quoted, "\x81\x5c\\'") << "the trail byte is not escaped";
}

// ---- getters

struct version_case {
  const char *text;
  // Major times 10000 plus minor times 100 plus patch, so 5.1.67 gives 50167. Missing parts count
  // as zero ("10.2" gives 100200) and a suffix such as -log is ignored.
  unsigned long number;
};

TEST(ClientGetters, ServerVersionAndConnectionFacts) {
  const version_case cases[] = {{"5.1.67-log", 50167}, {"4.0.30", 40030}, {"5.0.95", 50095},
                                {"5.0.95-log", 50095}, {"5", 50000},      {"10.2", 100200}};
  for (const version_case &k : cases) {
    SCOPED_TRACE(k.text);
    // The version is something the server announces when a client connects, so each text needs a
    // peer of its own.
    peer::scripted_peer server({.version = k.text},
                               queries([](peer_connection &c, const std::string &) { c.ok(); }));
    owned_handle h = connect_to(server.port());
    ASSERT_TRUE(h);
    EXPECT_STREQ(korvo_get_server_info(h.get()), k.text);
    EXPECT_EQ(korvo_get_server_version(h.get()), k.number);
    EXPECT_EQ(korvo_thread_id(h.get()), 77u);
    EXPECT_EQ(korvo_get_proto_info(h.get()), 10u);
    EXPECT_STREQ(korvo_get_host_info(h.get()), "127.0.0.1 via TCP/IP");
  }
  // The client's own version, which must not depend on the servers just contacted.
  EXPECT_STREQ(korvo_get_client_info(), "5.1.67");
  EXPECT_EQ(korvo_get_client_version(), 50167u);
  // A handle without a connection: latin1 is what korvo_init leaves in place, not something agreed
  // with a server.
  owned_handle h = fresh_handle();
  EXPECT_STREQ(korvo_character_set_name(h.get()), "latin1");
  korvo_charset_info info{};
  korvo_get_character_set_info(h.get(), &info);
  EXPECT_EQ(info.number, 8u);
  EXPECT_STREQ(info.csname, "latin1");
  EXPECT_STREQ(info.name, "latin1_swedish_ci");
  EXPECT_EQ(info.mbmaxlen, 1u);
  // The information is fetched again after this, to show that the directory follows the handle's
  // option while the rest describes the character set.
  EXPECT_EQ(korvo_options(h.get(), option_charset_dir, "/my/charsets/"), 0);
  korvo_get_character_set_info(h.get(), &info);
  EXPECT_STREQ(info.dir, "/my/charsets/");
  // Null stands for a connection without TLS, and here for no connection at all.
  EXPECT_EQ(korvo_get_ssl_cipher(h.get()), nullptr);
  EXPECT_EQ(korvo_thread_safe(), 0u);
}

// ---- administrative commands

struct command_case {
  const char *name;
  // Returns 0 on success. The rows convert the bool results with int(), where false likewise means
  // success.
  std::function<int(korvo_handle *)> call;
  std::uint8_t command;
  // A std::string so that it can hold zero bytes. The set option row passes the length as well,
  // because a plain literal would end at its first zero byte.
  std::string argument;
};

// Numbers travel low byte first: the kill argument 0x01020304 is sent as 04 03 02 01, and the
// server option 1 as the two bytes 01 00. The transaction calls have no command of their own and
// go out as ordinary statements, command 3.
TEST(ClientCommands, EachSendsItsCommandByteAndArgument) {
  const command_case cases[] = {
      {"shutdown", [](korvo_handle *h) { return korvo_shutdown(h, 2); }, 8, "\x02"},
      {"refresh", [](korvo_handle *h) { return korvo_refresh(h, 0x02); }, 7, "\x02"},
      {"kill", [](korvo_handle *h) { return korvo_kill(h, 0x01020304); }, 12, "\x04\x03\x02\x01"},
      {"set option", [](korvo_handle *h) { return korvo_set_server_option(h, 1); }, 27,
       std::string("\x01\x00", 2)},
      {"debug", [](korvo_handle *h) { return korvo_dump_debug_info(h); }, 13, ""},
      {"ping", [](korvo_handle *h) { return korvo_ping(h); }, 14, ""},
      {"autocommit on", [](korvo_handle *h) { return int(korvo_autocommit(h, true)); }, 3,
       "set autocommit=1"},
      {"autocommit off", [](korvo_handle *h) { return int(korvo_autocommit(h, false)); }, 3,
       "set autocommit=0"},
      {"commit", [](korvo_handle *h) { return int(korvo_commit(h)); }, 3, "commit"},
      {"rollback", [](korvo_handle *h) { return int(korvo_rollback(h)); }, 3, "rollback"},
  };
  peer::scripted_peer server({},
                             [](peer_connection &c, std::uint8_t, const std::string &) { c.ok(); });
  // One connection serves each row in turn. A command that left part of its reply unread would
  // therefore upset the row after it.
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  for (const command_case &k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(k.call(h.get()), 0) << korvo_error(h.get());
    auto log = server.log();
    ASSERT_FALSE(log.empty());
    // The log grows from row to row, so only its last entry belongs to the command just sent.
    EXPECT_EQ(log.back().command, k.command);
    EXPECT_EQ(log.back().argument, k.argument);
  }
}

TEST(ClientCommands, FailuresAreReported) {
  // The handler answers commands only, so the login still succeeds and each command after it gets
  // the same error.
  peer::scripted_peer server({}, [](peer_connection &c, std::uint8_t, const std::string &) {
    c.error(1094, "HY000", "Unknown thread id: 9");
  });
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  EXPECT_NE(korvo_kill(h.get(), 9), 0);
  EXPECT_EQ(korvo_errno(h.get()), 1094u);
  // The bool result is a failure flag: true means that the commit failed.
  EXPECT_TRUE(korvo_commit(h.get()));
  // The error text comes back in place of the statistics, not null. A caller has to look at
  // korvo_errno to tell the two apart.
  EXPECT_STREQ(korvo_stat(h.get()), "Unknown thread id: 9") << "a failed command returns its error";
}

TEST(ClientCommands, StatisticsText) {
  peer::scripted_peer server({}, [](peer_connection &c, std::uint8_t command, const std::string &) {
    if (command == 9)
      c.send("Uptime: 5  Threads: 1  Questions: 2");
    else
      c.ok();
  });
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  EXPECT_STREQ(korvo_stat(h.get()), "Uptime: 5  Threads: 1  Questions: 2");
  EXPECT_EQ(korvo_errno(h.get()), 0u);
  peer::scripted_peer empty({}, [](peer_connection &c, std::uint8_t, const std::string &) {
    // Five bytes beginning with a zero byte. The explicit length is needed, or the string would be
    // empty. As text the reply is empty, which korvo_stat must report as error 2009 instead of
    // handing back nothing.
    c.send(std::string("\0rest", 5));
  });
  owned_handle e = connect_to(empty.port());
  ASSERT_TRUE(e);
  EXPECT_STREQ(korvo_stat(e.get()), "Wrong host info");
  EXPECT_EQ(korvo_errno(e.get()), 2009u);
}

// ---- listings

struct wild_case {
  // Null and the empty string both mean no pattern, so the statement has no like part.
  const char *wild;
  // Status flags that the peer reports. They decide how the pattern is escaped: a'b is sent as
  // a\'b normally, and as a''b when 0x200 is set.
  std::uint16_t status;
  // The complete statement expected by the server, including its quotes.
  std::string sent;
};

TEST(ClientListings, TablesAndDatabasesWithEscapedPatterns) {
  // Longer than the statement has room for. It is cut to 232 characters and a % is added, so the
  // shortened pattern still matches what the full one would have matched, and possibly more.
  const std::string long_pattern(300, 'x');
  const wild_case cases[] = {
      {nullptr, peer::status_autocommit, "show tables"},
      {"", peer::status_autocommit, "show tables"},
      {"t%", peer::status_autocommit, "show tables like 't%'"},
      {"a'b", peer::status_autocommit, "show tables like 'a\\'b'"},
      {"x\\y", peer::status_autocommit, "show tables like 'x\\\\y'"},
      // The server reads backslashes literally: only doubling keeps the quote inside.
      {"a'b", peer::status_autocommit | 0x200, "show tables like 'a''b'"},
      {"x\\y", peer::status_autocommit | 0x200, "show tables like 'x\\y'"},
      {long_pattern.c_str(), peer::status_autocommit,
       "show tables like '" + std::string(232, 'x') + "%'"},
  };
  for (const wild_case &k : cases) {
    SCOPED_TRACE(k.sent);
    // The status is fixed for a peer when it is built, so each row starts its own.
    peer::scripted_peer server({.status = k.status},
                               queries([](peer_connection &c, const std::string &) {
                                 // The peer returns the same two tables whatever it is asked; the
                                 // pattern is judged from the logged statement, not from the rows.
                                 c.result({{"Tables_in_db1"}}, {{cell{"t1"}}, {cell{"t2"}}});
                               }));
    owned_handle h = connect_to(server.port());
    ASSERT_TRUE(h);
    owned_result r(korvo_list_tables(h.get(), k.wild));
    ASSERT_TRUE(r) << korvo_error(h.get());
    EXPECT_EQ(korvo_num_rows(r.get()), 2u);
    EXPECT_EQ(server.log().back().argument, k.sent);
  }
  // Databases are listed with the same kind of pattern, so a single statement is enough to show
  // that only the opening words differ.
  peer::scripted_peer server({}, queries([](peer_connection &c, const std::string &) {
                               c.result({{"Database"}}, {{cell{"db1"}}});
                             }));
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  owned_result r(korvo_list_dbs(h.get(), "d%"));
  ASSERT_TRUE(r);
  EXPECT_EQ(server.log().back().argument, "show databases like 'd%'");
}

TEST(ClientListings, FieldsWithDefaultValues) {
  peer::scripted_peer server({}, [](peer_connection &c, std::uint8_t command, const std::string &) {
    // Command 4 is the field listing. Other commands, such as the ping at the end, get a plain OK.
    if (command != 4) {
      c.ok();
      return;
    }
    // The reply is two column descriptions and an end marker, with no column count before them and
    // no rows after them. The first column has the default "7" and the second has none.
    c.send(c.descriptor({"id", 3, 11}, std::string("7"), true));
    c.send(c.descriptor({"name", 253, 30}, std::nullopt, true));
    c.eof();
  });
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  owned_result r(korvo_list_fields(h.get(), "t", "%"));
  ASSERT_TRUE(r) << korvo_error(h.get());
  EXPECT_EQ(server.log().back().command, 4u);
  // Table name and pattern are separated by a zero byte, so the three-character length has to be
  // given.
  EXPECT_EQ(server.log().back().argument, std::string("t\0%", 3));
  ASSERT_EQ(korvo_num_fields(r.get()), 2u);
  EXPECT_STREQ(korvo_fetch_field_direct(r.get(), 0)->default_value, "7");
  EXPECT_EQ(korvo_fetch_field_direct(r.get(), 0)->default_value_len, 1u);
  // A column without a default has a null pointer, which differs from an empty default.
  EXPECT_EQ(korvo_fetch_field_direct(r.get(), 1)->default_value, nullptr);
  EXPECT_STREQ(korvo_fetch_field_direct(r.get(), 1)->col_name, "name");
  // The result holds column descriptions only, so it is at its end from the start and fetching a
  // row gives null.
  EXPECT_TRUE(korvo_eof(r.get()));
  EXPECT_EQ(korvo_fetch_row(r.get()), nullptr);
  // The ping works only if the listing was read to its last packet; a leftover one would be taken
  // for the answer to the ping.
  EXPECT_EQ(korvo_ping(h.get()), 0) << "the connection is ready again";
}

TEST(ClientListings, Processes) {
  peer::scripted_peer server({}, [](peer_connection &c, std::uint8_t command, const std::string &) {
    // The process list has its own command, 10, but its answer is an ordinary result set that can
    // be counted and searched like that of a query.
    if (command == 10)
      c.result({{"Id", 8, 21}, {"User"}, {"Command"}},
               {{cell{"1"}, cell{"root"}, cell{"Query"}}, {cell{"2"}, cell{"app"}, cell{"Sleep"}}});
    else
      c.ok();
  });
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  owned_result r(korvo_list_processes(h.get()));
  ASSERT_TRUE(r) << korvo_error(h.get());
  EXPECT_EQ(korvo_num_fields(r.get()), 3u);
  EXPECT_EQ(korvo_num_rows(r.get()), 2u);
  // Rows are numbered from 0, so this moves to the second one, the row for "app".
  korvo_data_seek(r.get(), 1);
  korvo_row row = korvo_fetch_row(r.get());
  ASSERT_NE(row, nullptr);
  EXPECT_STREQ(row[1], "app");
  EXPECT_EQ(korvo_ping(h.get()), 0);
}

// ---- replication

TEST(ClientReplication, QueryKinds) {
  // A statement and where it should go. Master covers changes and whatever cannot be recognised,
  // slave covers reads, and admin covers statements about the server itself.
  struct case_row {
    const char *text;
    korvo_query_kind kind;
  };
  // Leading blanks, brackets and capitals do not matter. The first letter is not always enough:
  // "show" is admin but "select" goes to a slave. Text without any letter, such as "123 ;" or an
  // empty string, goes to the master, where both reads and changes can run.
  const case_row cases[] = {
      {"insert into t", query_kind_master},
      {"  UPDATE t", query_kind_master},
      {"delete", query_kind_master},
      {"alter table", query_kind_master},
      {"lock tables", query_kind_master},
      {"create table", query_kind_master},
      {"check table", query_kind_admin},
      {"show tables", query_kind_admin},
      {"SHOW", query_kind_admin},
      {"flush logs", query_kind_admin},
      {"grant all", query_kind_admin},
      {"repair", query_kind_admin},
      {"select 1", query_kind_slave},
      {"(select 1)", query_kind_slave},
      {"explain x", query_kind_slave},
      {"s", query_kind_slave},
      {"c", query_kind_master},
      {"123 ;", query_kind_master},
      {"", query_kind_master},
  };
  for (const case_row &k : cases)
    EXPECT_EQ(korvo_rpl_query_type(k.text, static_cast<int>(std::strlen(k.text))), k.kind)
        << k.text;
  // With a length of 1 only the "s" may be looked at, so the answer equals that for "s" alone and
  // not the one for "show".
  EXPECT_EQ(korvo_rpl_query_type("show", 1), query_kind_slave)
      << "the length bounds the look-ahead";
}

// Lists the slaves as host:port:user:password. The links form a ring that leads back to the
// handle, so the walk stops there; the null test covers a handle that has no ring.
std::vector<std::string> ring_hosts(korvo_handle *h) {
  std::vector<std::string> hosts;
  for (korvo_handle *s = h->next_slave_link; s != nullptr && s != h; s = s->next_slave_link)
    hosts.push_back(std::string(s->conn_options.default_host) + ":" +
                    std::to_string(s->conn_options.default_port) + ":" +
                    text_or_null(s->conn_options.default_user) + ":" +
                    text_or_null(s->conn_options.default_password));
  return hosts;
}

TEST(ClientReplication, ProbeWithFiveAndSevenColumnHostLists) {
  // The two shapes of SHOW SLAVE HOSTS. With five columns the port is the third and no login is
  // given, so the slave takes the handle's user and password. With seven, user and password come
  // third and fourth and the port fifth.
  struct case_row {
    const char *name;
    std::vector<column_def> host_columns;
    std::vector<std::vector<cell>> hosts;
    std::vector<std::string> ring;  // newest first
  };
  const case_row cases[] = {
      {"five columns",
       {{"Server_id"}, {"Host"}, {"Port"}, {"Rpl_recovery_rank"}, {"Master_id"}},
       {{cell{"2"}, cell{"s1"}, cell{"3401"}, cell{"0"}, cell{"1"}},
        {cell{"3"}, cell{"s2"}, cell{"3402"}, cell{"0"}, cell{"1"}}},
       {"s2:3402:tester:", "s1:3401:tester:"}},
      {"seven columns",
       {{"Server_id"}, {"Host"}, {"User"}, {"Password"}, {"Port"}, {"Rank"}, {"Master_id"}},
       {{cell{"2"}, cell{"s1"}, cell{"repl"}, cell{"pw1"}, cell{"3401"}, cell{"0"}, cell{"1"}}},
       {"s1:3401:repl:pw1"}},
  };
  for (const case_row &k : cases) {
    SCOPED_TRACE(k.name);
    // Captures the row by reference, which holds because the peer is destroyed at the end of each
    // pass, before the row goes away.
    peer::scripted_peer server({}, queries([&](peer_connection &c, const std::string &q) {
                                 if (q == "SHOW SLAVE STATUS")
                                   c.result({{"Master_Host"}, {"Master_User"}, {"Master_Port"}},
                                            {{cell{"master.example"}, cell{"repl"}, cell{"3307"}}});
                                 else if (q == "SHOW SLAVE HOSTS")
                                   c.result(k.host_columns, k.hosts);
                                 else
                                   c.ok();
                               }));
    owned_handle h = connect_to(server.port());
    ASSERT_TRUE(h);
    ASSERT_EQ(korvo_rpl_probe(h.get()), 0) << korvo_error(h.get());
    // The master must be a handle of its own here. When no master is known, the link points back
    // to the handle itself.
    ASSERT_NE(h->master_link, h.get());
    EXPECT_STREQ(h->master_link->conn_options.default_host, "master.example");
    EXPECT_EQ(h->master_link->conn_options.default_port, 3307u);
    // The status row names "repl" as the user, but that is the replication login. The client's
    // connection to the master uses the handle's own user.
    EXPECT_STREQ(h->master_link->conn_options.default_user, "tester");
    EXPECT_FALSE(h->master_link->is_pivot);
    EXPECT_EQ(ring_hosts(h.get()), k.ring);
    // A fresh handle has this off, so it was the probe that turned it on.
    EXPECT_TRUE(h->auto_reconnect);
  }
}

TEST(ClientReplication, ProbeFailures) {
  struct case_row {
    const char *name;
    // Answers both of the probe's statements, telling them apart by their text where the row needs
    // it.
    std::function<void(peer_connection &, const std::string &)> reply;
    unsigned code;
    // The client's own wording followed by the server's message. In the last row the statement
    // itself succeeded, so nothing follows the colon.
    const char *text;
  };
  const case_row cases[] = {
      {"slave status fails",
       [](peer_connection &c, const std::string &) { c.error(1227, "42000", "Access denied"); },
       2022, "Error on SHOW SLAVE STATUS:Access denied"},
      {"slave hosts fails",
       [](peer_connection &c, const std::string &q) {
         // A status result without rows is not a failure: the probe goes on to ask for the slave
         // hosts, and the error comes from there.
         if (q == "SHOW SLAVE STATUS")
           c.result({{"Master_Host"}}, {});
         else
           c.error(1227, "42000", "Access denied");
       },
       2023, "Error on SHOW SLAVE HOSTS:Access denied"},
      {"host list of four columns",
       [](peer_connection &c, const std::string &q) {
         // The status row exists but its host is empty, which counts as having no master. The
         // failure then comes from the four-column host list, which matches neither known shape.
         if (q == "SHOW SLAVE STATUS")
           c.result({{"Master_Host"}}, {{cell{""}}});
         else
           c.result({{"a"}, {"b"}, {"c"}, {"d"}}, {});
       },
       2023, "Error on SHOW SLAVE HOSTS:"},
  };
  for (const case_row &k : cases) {
    SCOPED_TRACE(k.name);
    peer::scripted_peer server({}, queries(k.reply));
    owned_handle h = connect_to(server.port());
    ASSERT_TRUE(h);
    EXPECT_NE(korvo_rpl_probe(h.get()), 0);
    EXPECT_EQ(korvo_errno(h.get()), k.code);
    EXPECT_STREQ(korvo_error(h.get()), k.text);
    // Even after a failure the link must not be null, since statements meant for the master would
    // be sent through it.
    EXPECT_EQ(h->master_link, h.get()) << "no master: the handle is its own";
  }
}

// Handle, master and slave all lead to the same peer. They are told apart by the connection number
// in its log, which follows the order in which the connections were opened.
TEST(ClientReplication, StatementsAreRoutedByKind) {
  peer::scripted_peer server({}, queries([](peer_connection &c, const std::string &) { c.ok(); }));
  owned_handle h = connect_to(server.port());
  ASSERT_TRUE(h);
  ASSERT_EQ(korvo_set_master(h.get(), "127.0.0.1", static_cast<unsigned>(server.port()), nullptr,
                             nullptr),
            0);
  ASSERT_EQ(
      korvo_add_slave(h.get(), "127.0.0.1", static_cast<unsigned>(server.port()), nullptr, nullptr),
      0);
  // Routing is off until it is asked for, even with a master and a slave set.
  EXPECT_EQ(korvo_rpl_parse_enabled(h.get()), 0);
  korvo_enable_rpl_parse(h.get());
  EXPECT_EQ(korvo_rpl_parse_enabled(h.get()), 1);
  // Runs a statement and returns the number of the connection it arrived on, or -1 if the last
  // entry in the log is some other text.
  auto connection_of = [&](const char *sql) {
    EXPECT_EQ(korvo_query(h.get(), sql), 0) << sql << ": " << korvo_error(h.get());
    auto log = server.log();
    return log.empty() || log.back().argument != sql ? -1 : static_cast<int>(log.back().connection);
  };
  // The order of these calls matters. The handle is connection 0, the first routed statement opens
  // number 1 and the next new target number 2; starting with the select would swap the two.
  EXPECT_EQ(connection_of("insert into t values (1)"), 1) << "the master connects on demand";
  EXPECT_EQ(connection_of("select 1"), 2) << "then the slave";
  EXPECT_EQ(connection_of("show tables"), 0) << "admin statements stay on the handle";
  // The master's connection is used again and not reopened, so the number stays 1.
  EXPECT_EQ(connection_of("update t set a=2"), 1);
  // Asked of the original handle although the statement ran on the master's: the outcome must be
  // visible to the caller there.
  EXPECT_EQ(korvo_affected_rows(h.get()), 0u);
  korvo_disable_rpl_parse(h.get());
  // With routing off, even a change goes through the handle itself; the master's connection stays
  // open but unused.
  EXPECT_EQ(connection_of("insert into t values (2)"), 0);
  EXPECT_EQ(korvo_reads_from_master_enabled(h.get()), 1);
  korvo_disable_reads_from_master(h.get());
  EXPECT_EQ(korvo_reads_from_master_enabled(h.get()), 0);
  korvo_enable_reads_from_master(h.get());
  EXPECT_EQ(korvo_reads_from_master_enabled(h.get()), 1);
}

// ---- errors

struct error_text_row {
  unsigned code;
  // The text before formatting, with its placeholders and length limits.
  const char *text;
};

// Ordered by code without gaps, so the entry for a code is at code minus 2000. The empty text of
// 2028 has to stay, or the later entries would move up by one.
const error_text_row client_error_table[] = {
    {2000, "Unknown Korvo error"},
    {2001, "Can't create UNIX socket (%d)"},
    {2002, "Can't connect to local Korvo server through socket '%-.100s' (%d)"},
    {2003, "Can't connect to Korvo server on '%-.100s' (%d)"},
    {2004, "Can't create TCP/IP socket (%d)"},
    {2005, "Unknown Korvo server host '%-.100s' (%d)"},
    {2006, "Korvo server has gone away"},
    {2007, "Protocol mismatch; server version = %d, client version = %d"},
    {2008, "Korvo client ran out of memory"},
    {2009, "Wrong host info"},
    {2010, "Localhost via UNIX socket"},
    {2011, "%-.100s via TCP/IP"},
    {2012, "Error in server handshake"},
    {2013, "Lost connection to Korvo server during query"},
    {2014, "Commands out of sync; you can't run this command now"},
    {2015, "Named pipe: %-.32s"},
    {2016, "Can't wait for named pipe to host: %-.64s  pipe: %-.32s (%lu)"},
    {2017, "Can't open named pipe to host: %-.64s  pipe: %-.32s (%lu)"},
    {2018, "Can't set state of named pipe to host: %-.64s  pipe: %-.32s (%lu)"},
    {2019, "Can't initialize character set %-.32s (path: %-.100s)"},
    {2020, "Got packet bigger than 'max_allowed_packet' bytes"},
    {2021, "Embedded server"},
    {2022, "Error on SHOW SLAVE STATUS:"},
    {2023, "Error on SHOW SLAVE HOSTS:"},
    {2024, "Error connecting to slave:"},
    {2025, "Error connecting to master:"},
    {2026, "SSL connection error"},
    {2027, "Malformed packet"},
    {2028, ""},
    {2029, "Invalid use of null pointer"},
    {2030, "Statement not prepared"},
    {2031, "No data supplied for parameters in prepared statement"},
    {2032, "Data truncated"},
    {2033, "No parameters exist in the statement"},
    {2034, "Invalid parameter number"},
    {2035, "Can't send long data for non-string/non-binary data types (parameter: %d)"},
    {2036, "Using unsupported buffer type: %d  (parameter: %d)"},
    {2037, "Shared memory: %-.100s"},
    {2038, "Can't open shared memory; client could not create request event (%lu)"},
    {2039, "Can't open shared memory; no answer event received from server (%lu)"},
    {2040, "Can't open shared memory; server could not allocate file mapping (%lu)"},
    {2041, "Can't open shared memory; server could not get pointer to file mapping (%lu)"},
    {2042, "Can't open shared memory; client could not allocate file mapping (%lu)"},
    {2043, "Can't open shared memory; client could not get pointer to file mapping (%lu)"},
    {2044, "Can't open shared memory; client could not create %s event (%lu)"},
    {2045, "Can't open shared memory; no answer from server (%lu)"},
    {2046, "Can't open shared memory; cannot send request event to server (%lu)"},
    {2047, "Wrong or unknown protocol"},
    {2048, "Invalid connection handle"},
    {2049,
     "Connection using old (pre-4.1.1) authentication protocol refused (client option "
     "'secure_auth' enabled)"},
    {2050, "Row retrieval was canceled by korvo_stmt_close() call"},
    {2051, "Attempt to read column without prior row fetch"},
    {2052, "Prepared statement contains no metadata"},
    {2053, "Attempt to read a row while there is no result set associated with the statement"},
    {2054, "This feature is not implemented yet"},
    {2055, "Lost connection to Korvo server at '%s', system error: %d"},
    {2056, "Statement closed indirectly because of a preceeding %s() call"},
    {2057,
     "The number of columns in the result set differs from the number of bound buffers. You must "
     "reset the statement, rebind the result set columns, and execute the statement again"},
};

// The hook is a plain function without any state of its own, so the text it receives is kept here
// for the test to read.
std::string captured_message;
void capture_message(unsigned, const char *text, msg_flags) {
  captured_message = text;
}

TEST(ClientErrors, EveryClientTextByNumber) {
  // 2000 to 2057 makes 58 codes. A text added to the library's list without a row here is not
  // noticed by the loop, so the count should grow together with that list.
  ASSERT_EQ(std::size(client_error_table), 58u);
  for (const error_text_row &e : client_error_table) {
    EXPECT_STREQ(client_error_text(e.code), e.text) << e.code;
    // The function and the array must agree, because code may use either one to find a text.
    EXPECT_STREQ(client_errors[e.code - 2000], e.text) << e.code;
  }
  // Initialising the library registers the client texts, so that ko_error can find them by number.
  ASSERT_EQ(korvo_server_init(0, nullptr, nullptr), 0);
  // The hook is shared by the whole process. It is put back at the end so that later tests do not
  // report into this variable.
  error_handler saved = error_handler_hook;
  error_handler_hook = capture_message;
  ko_error(2006, 0);
  EXPECT_EQ(captured_message, "Korvo server has gone away") << "registered with the registry";
  // Checks that the arguments are filled into the registered text: the socket path and then the
  // number.
  ko_error(2002, 0, "/tmp/korvo.sock", 111);
  EXPECT_EQ(captured_message,
            "Can't connect to local Korvo server through socket '/tmp/korvo.sock' (111)");
  error_handler_hook = saved;
}

TEST(ClientErrors, HandleLessErrorsAfterAFailedInit) {
  // Done first so that the allocation failure below strikes korvo_init's own work and not the
  // one-time setup of the library.
  ASSERT_EQ(korvo_server_init(0, nullptr, nullptr), 0);
  ko_fail_system_alloc(1, 1);
  korvo_handle *h = korvo_init(nullptr);
  ko_fail_system_alloc(0, 0);
  EXPECT_EQ(h, nullptr);
  // There is no handle to hold the error, so a null handle reads the one kept for a failed init.
  EXPECT_EQ(korvo_errno(nullptr), 2008u);
  EXPECT_STREQ(korvo_error(nullptr), "Korvo client ran out of memory");
  EXPECT_STREQ(korvo_sqlstate(nullptr), "08001");
}

// ---- password prompt

class pseudo_terminal {
 public:
  // Opens both ends of a pseudo terminal. slave_ stays at -1 if any step fails, and ok() looks at
  // nothing else. O_NOCTTY keeps the terminal from becoming the controlling one of the test
  // process.
  pseudo_terminal() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0)
      slave_ = ::open(ptsname(master_), O_RDWR | O_NOCTTY);
  }
  // Either descriptor may be missing after a failed setup, so each is tested before it is closed.
  ~pseudo_terminal() {
    if (slave_ >= 0) ::close(slave_);
    if (master_ >= 0) ::close(master_);
  }
  bool ok() const { return slave_ >= 0; }
  int master() const { return master_; }
  int slave() const { return slave_; }
  // Everything the terminal showed so far.
  std::string drain() const {
    std::string shown;
    char buffer[256];
    for (;;) {
      pollfd p{master_, POLLIN, 0};
      // The end of the output cannot be seen directly: 100 milliseconds without new data is taken
      // as the end.
      if (::poll(&p, 1, 100) <= 0) break;
      ssize_t n = ::read(master_, buffer, sizeof(buffer));
      if (n <= 0) break;
      shown.append(buffer, static_cast<std::size_t>(n));
    }
    return shown;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
};

TEST(ClientTtyPassword, EchoIsOffWhileTypingAndRestoredAfter) {
  struct case_row {
    const char *prompt;
    std::string typed;
    // At most 79 characters are kept. The row that types 100 checks that the rest is dropped
    // instead of running past the buffer.
    std::string expected;
    // What appears on the terminal; a null prompt turns into the standard text.
    std::string shown_prompt;
  };
  const case_row cases[] = {
      {nullptr, "secret\n", "secret", "Enter password: "},
      {"PW: ", std::string(100, 'p') + "\n", std::string(79, 'p'), "PW: "},
      {"PW: ", "\n", "", "PW: "},
  };
  for (const case_row &k : cases) {
    pseudo_terminal tty;
    ASSERT_TRUE(tty.ok());
    termios before{};
    tcgetattr(tty.slave(), &before);
    // Echo must be on beforehand, or its return after the prompt would prove nothing.
    ASSERT_NE(before.c_lflag & ECHO, 0u);
    // The prompt blocks until a line has been typed, so the typing has to come from a second
    // thread.
    std::thread typist([&] {
      // Type only once the prompt is visible: echo is off by then.
      std::string seen;
      char c;
      // Reading byte by byte stops exactly at the end of the prompt. Those bytes are then gone
      // from the terminal, so drain returns only what came after them.
      while (seen.find(k.shown_prompt) == std::string::npos && ::read(tty.master(), &c, 1) == 1)
        seen.push_back(c);
      if (::write(tty.master(), k.typed.data(), k.typed.size()) < 0) {
      }
    });
    // The same terminal serves for reading the password and for showing the prompt.
    char *password = read_password_from(tty.slave(), tty.slave(), k.prompt);
    // Must come before the next ASSERT: that may leave the test, and destroying a thread that has
    // not been joined ends the whole process.
    typist.join();
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(std::string(password), k.expected);
    // The returned text belongs to the caller and has to be freed with the library's own function.
    ko_no_flags_free(password);
    std::string shown = tty.drain();
    // The letter p is in the standard prompt too, but the typing thread has already taken the
    // prompt off the terminal, so one found here would be an echoed character.
    EXPECT_EQ(shown.find('p'), std::string::npos) << "nothing typed is echoed: " << shown;
    EXPECT_EQ(shown.find("secret"), std::string::npos);
    termios after{};
    tcgetattr(tty.slave(), &after);
    // Compares the whole set of local flags, so a change to any setting next to echo would show as
    // well.
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "terminal settings restored";
  }
}

TEST(ClientTtyPasswordDeathTest, SignalDuringThePromptRestoresEcho) {
  pseudo_terminal tty;
  ASSERT_TRUE(tty.ok());
  // A real child process is needed because the signal is meant to end it. Both processes hold the
  // same terminal, whose settings outlive the child.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // No line is ever typed, so the child waits here until the signal arrives.
    char *p = read_password_from(tty.slave(), tty.slave(), "PW: ");
    (void)p;
    // Reached only if the prompt returns. The child then ends normally, which the parent's check
    // reports as a failure, and _exit keeps it from running the remaining tests.
    _exit(0);
  }
  std::string seen;
  char c;
  // Waits for the prompt before sending the signal. Sent earlier, it could strike before echo was
  // turned off, and there would be nothing to restore.
  while (seen.find("PW: ") == std::string::npos && ::read(tty.master(), &c, 1) == 1)
    seen.push_back(c);
  kill(child, SIGTERM);
  int status = 0;
  // The child has ended once this returns, so the settings read below are final.
  waitpid(child, &status, 0);
  // Restoring the terminal must not swallow the signal: the child has to die from SIGTERM itself,
  // not exit normally.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << "the signal still ends it";
  termios after{};
  tcgetattr(tty.slave(), &after);
  EXPECT_NE(after.c_lflag & ECHO, 0u) << "echo is back on after the interrupted prompt";
}

}  // namespace
