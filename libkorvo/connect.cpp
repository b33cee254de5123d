// Connecting and ending a connection: the choice of local socket or TCP/IP, the connect with a
// time-out, the greeting, capability negotiation, the authentication packet with either password
// scramble and the old-password answer, the compression switch, the initial database and the
// init statements; then end_server, korvo_close, korvo_reconnect and the calls that re-run part of
// the handshake (select database, character set, change user).
// The switch to TLS happens here (request packet, handshake, the server-certificate checks); the
// encryption itself is the TLS transport's module. Result sets are never parsed here.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "charset/charset.h"
#include "kosys/errors.h"
#include "kosys/format.h"
#include "kosys/memory.h"
#include "libkorvo/errmsg.h"
#include "libkorvo/korvo.h"
#include "libkorvo/korvo_stmt.h"
#include "libkorvo/password.h"
#include "libkorvo/sigpipe_guard.h"
#include "libkorvo/vio.h"
#include "libkorvo/vio_tls.h"
#include "libkorvo/wire.h"

namespace {

// Carries one connect_request through a chain of steps that korvo_real_connect joins with &&, so
// the first failure stops it. The order matters: the greeting supplies the capabilities and the
// scramble, negotiation settles the flags, TLS starts before the password answer leaves, and
// compression begins after the login reply. A failed connect is torn down with the same helpers
// korvo_close uses. korvo_reconnect builds a second handle through this chain and moves it into
// the old record, while korvo_change_user reuses the password and character-set helpers on a live
// connection.
constexpr std::size_t unix_path_limit = 103;
// Layout with the 4.1 protocol: 4 bytes of flags, 4 of packet limit, 1 character-set byte and 23
// bytes left zero, together 32.
constexpr std::size_t auth_head_v41 = 32;
// Layout without it: 2 bytes of flags and 3 of packet limit.
constexpr std::size_t auth_head_old = 5;
constexpr unsigned char old_password_request = 254;
constexpr unsigned server_version_40100 = 40100;
// korvo_set_character_set takes names shorter than this, so up to 31 characters.
constexpr std::size_t charset_name_limit = 32;
constexpr unsigned error_number_bad_collation = 1105;

// The name of the time-out that bounds a handshake step's reads and writes: the connect time-out
// when one is set (it bounds the whole handshake), else the session's own.
const char *handshake_timeout_name(const korvo_handle *handle) {
  return handle->conn_options.connect_timeout_secs != 0 ? "connect" : nullptr;
}

// Error 2013 with the text that names the handshake step and the system error, and what the
// packet layer knows of the failure (a time-out, the TLS library's reason).
void set_lost_during(korvo_handle *handle, const char *step, const char *timeout_name = nullptr) {
  set_korvo_extended_error(handle, client_err_server_lost, unknown_sqlstate,
                           client_error_text(client_err_server_lost_extended), step, errno);
  append_net_failure_note(handle, timeout_name);
}

// Marks the failure of a wait the connect time-out ended, for append_net_failure_note.
void note_connect_timeout(korvo_handle *handle) {
  ko_net *net = &handle->net_state;
  net->failure_timeout = "connect";
  net->failure_timeout_secs = handle->conn_options.connect_timeout_secs;
  net->failure_reason[0] = '\0';
}

void set_simple(korvo_handle *handle, unsigned code) {
  set_korvo_error(handle, code, unknown_sqlstate);
}

// Takes the address of the pointer so that the field is null afterwards; a later clean-up of the
// same handle then cannot free the text twice.
void free_text(char **text) {
  ko_no_flags_free(*text);
  *text = nullptr;
}

// A secret is overwritten before its memory goes back to the allocator.
void free_secret(char **text) {
  // OPENSSL_cleanse is used because the compiler may drop a plain memset on memory that is about
  // to be freed. The length comes from strlen, hence the null test.
  if (*text != nullptr) OPENSSL_cleanse(*text, std::strlen(*text));
  free_text(text);
}

// Copies at most limit bytes of text and a zero to pos; returns the position after the zero.
unsigned char *store_limited(unsigned char *pos, const char *text, std::size_t limit) {
  // A long text is cut, not refused: with a limit of 5, "operator" is stored as "opera" and a
  // zero, and the position moves by 6. The target needs limit + 1 bytes.
  std::size_t n = strnlen(text, limit);
  std::memcpy(pos, text, n);
  pos[n] = '\0';
  return pos + n + 1;
}

// The password block of the authentication and change-user packets.
unsigned char *store_password_block(korvo_handle *handle, unsigned char *pos,
                                    const char *password) {
  // No password is a single zero byte: an empty length in the 4.1 form, an empty string in the old
  // one.
  if (password[0] == '\0') {
    *pos++ = 0;
    return pos;
  }
  // The 4.1 form is a length byte followed by the scramble; the position ends right behind the
  // scramble, with no zero counted.
  if ((handle->server_caps & cap_scramble_v41) != 0) {
    *pos++ = static_cast<unsigned char>(scramble_length);
    scramble(reinterpret_cast<char *>(pos), handle->scramble_buf, password);
    return pos + scramble_length;
  }
  // The old form has no length byte. The token ends with a zero, which is part of the packet and
  // explains the + 1.
  scramble_323(reinterpret_cast<char *>(pos), handle->scramble_buf, password);
  return pos + scramble_length_323 + 1;
}

// Tells the callers which step failed, since the login and the change of user report the same
// failure with different errors. After read_failed the error is already in the handle, set by
// cli_safe_read.
enum class old_auth_step { done, send_failed, read_failed, refused };

// Answers a one-byte 0xFE reply (the server asks for the pre-4.1.1 token) and reads the final
// reply. A client that refuses old authentication refuses it here as well, so that a server
// cannot downgrade it after the greeting offered the 4.1 scheme.
old_auth_step answer_old_password_request(korvo_handle *handle, unsigned long reply_length,
                                          const char *password) {
  ko_net *net = &handle->net_state;
  // Another kind of reply is already the final one. Without the 4.1 scheme store_password_block
  // has used the old token in the first place, so there is nothing to send again.
  if (reply_length != 1 || net->packet_data[0] != old_password_request ||
      (handle->server_caps & cap_scramble_v41) == 0)
    return old_auth_step::done;
  if (handle->conn_options.refuse_old_auth) return old_auth_step::refused;
  // One byte longer than the token, because its terminating zero is sent too.
  std::array<unsigned char, scramble_length_323 + 1> answer{};
  scramble_323(reinterpret_cast<char *>(answer.data()), handle->scramble_buf, password);
  int failed = ko_net_write(net, answer.data(), answer.size()) != 0 || net_flush(net) != 0;
  OPENSSL_cleanse(answer.data(), answer.size());
  if (failed) return old_auth_step::send_failed;
  // The server's verdict comes in this second reply; an access error shows up as packet_error
  // here.
  if (cli_safe_read(handle) == packet_error) return old_auth_step::read_failed;
  return old_auth_step::done;
}

// Borrows the packet from the network buffer, so it is valid until the next packet is read.
struct greeting_view {
  const unsigned char *packet;
  std::size_t length;
};

// Parses the greeting into the handle. Returns false with the error set.
bool parse_greeting(korvo_handle *handle, greeting_view g) {
  const unsigned char *p = g.packet;
  handle->greeting_protocol = p[0];
  if (handle->greeting_protocol != korvo_protocol_version) {
    set_korvo_extended_error(handle, client_err_version, unknown_sqlstate,
                             client_error_text(client_err_version), handle->greeting_protocol,
                             korvo_protocol_version);
    return false;
  }
  // Finds the zero that ends the version text, which starts behind the protocol byte.
  // store_session_texts later copies that text with strlen and relies on this check.
  const void *zero = std::memchr(p + 1, 0, g.length - 1);
  if (zero == nullptr) {
    set_simple(handle, client_err_malformed_packet);
    return false;
  }
  // Index of that zero, from which the later offsets count. With a six-character version v is 7:
  // the connection id takes bytes 8 to 11 and the first scramble part bytes 12 to 19, so at least
  // v + 13 = 20 bytes are needed.
  std::size_t v = static_cast<std::size_t>(static_cast<const unsigned char *>(zero) - p);
  // Connection id and the first scramble part must be there; the rest is optional.
  if (g.length < v + 13) {
    set_simple(handle, client_err_malformed_packet);
    return false;
  }
  handle->connection_id = uint4korr(p + v + 1);
  // Cleared first, because a part copied below may be shorter than its slot and bytes of an
  // earlier scramble must not stay behind it.
  std::memset(handle->scramble_buf, 0, sizeof(handle->scramble_buf));
  std::size_t first = strnlen(reinterpret_cast<const char *>(p + v + 5), scramble_length_323);
  std::memcpy(handle->scramble_buf, p + v + 5, first);
  // The packet layer ends every payload with a zero, so the byte at the length is readable.
  if (g.length >= v + 15) handle->server_caps = uint2korr(p + v + 14);
  // The character set is one byte at v + 16 and the status two bytes from v + 17; the bytes from v
  // + 19 up to v + 31 are skipped.
  if (g.length >= v + 32) {
    handle->server_charset_number = p[v + 16];
    handle->status_flags = uint2korr(p + v + 17);
  }
  // The second scramble part starts at v + 32, so this length leaves 13 bytes for the part and its
  // zero.
  if (g.length >= v + 45) {
    std::size_t second =
        strnlen(reinterpret_cast<const char *>(p + v + 32), scramble_length - scramble_length_323);
    // Goes to a fixed place behind the first slot, even if the first part was shorter.
    std::memcpy(handle->scramble_buf + scramble_length_323, p + v + 32, second);
  } else {
    // A 4.1 answer needs both scramble parts. Clearing the bit makes store_password_block use the
    // old token, and lets korvo_real_connect stop a client that refuses it.
    handle->server_caps &= ~cap_scramble_v41;
  }
  return true;
}

// Stores host description, host, socket path and server version in one allocation.
bool store_connection_texts(korvo_handle *handle, const char *host_info, const char *host,
                            const char *socket_path, const char *version) {
  char *info = nullptr;
  char *host_copy = nullptr;
  char *socket_copy = nullptr;
  char *version_copy = nullptr;
  auto length = [](const char *t) { return static_cast<unsigned>(std::strlen(t) + 1); };
  // The description is the first piece, and its address stands for the whole block:
  // korvo_close_free frees host_description and merely clears the other three pointers. The
  // lengths are made unsigned because a variadic call does not convert them to the type the callee
  // expects.
  void *block = ko_multi_malloc(kof_report, &info, length(host_info), &host_copy, length(host),
                                &socket_copy, socket_path != nullptr ? length(socket_path) : 1U,
                                &version_copy, length(version), nullptr);
  if (block == nullptr) return false;
  std::strcpy(info, host_info);
  std::strcpy(host_copy, host);
  std::strcpy(version_copy, version);
  handle->host_description = info;
  handle->host_name = host_copy;
  handle->server_version_text = version_copy;
  // Stays null for TCP/IP, although one byte was reserved, so that korvo_reconnect hands null on
  // to the next connect.
  if (socket_path != nullptr) {
    std::strcpy(socket_copy, socket_path);
    handle->socket_path = socket_copy;
  } else {
    handle->socket_path = nullptr;
  }
  return true;
}

// A single certificate or cipher setting is enough for negotiate_capabilities to demand TLS, even
// when want_tls was not set.
bool any_tls_option(const connection_options &o) {
  return o.tls_key != nullptr || o.tls_cert != nullptr || o.tls_ca != nullptr ||
         o.tls_ca_path != nullptr || o.tls_cipher != nullptr;
}

// Runs the init statements, reading and discarding whatever they return.
bool run_init_statements(korvo_handle *handle) {
  dynamic_array *list = handle->conn_options.init_statements;
  if (list == nullptr) return true;
  // A reconnect in the middle of this list would run a whole connect, with its own init
  // statements, inside the present one. The setting is therefore off during the loop and put back
  // on success and failure alike.
  bool saved_reconnect = handle->auto_reconnect;
  handle->auto_reconnect = false;
  bool ok = true;
  for (std::uint32_t i = 0; ok && i < list->count; ++i) {
    const char *text = *static_cast<char **>(dynamic_element(list, i));
    if (korvo_real_query(handle, text, std::strlen(text)) != 0) {
      ok = false;
      break;
    }
    // A 0 from korvo_next_result means that another result is waiting, a negative value that there
    // are no more, a positive one an error. A statement with two results thus goes through the
    // loop twice and leaves with a negative value.
    int next = 0;
    do {
      if (handle->column_count != 0) {
        // Unread rows would block the next command on this connection, so a result set is opened
        // and freed even though nobody looks at it. Statements without columns skip this.
        korvo_result *result = korvo_use_result(handle);
        if (result == nullptr) {
          ok = false;
          break;
        }
        korvo_free_result(result);
      }
      next = korvo_next_result(handle);
    } while (next == 0);
    if (next > 0) ok = false;
  }
  handle->auto_reconnect = saved_reconnect;
  return ok;
}

// Redirects the links that named the temporary record to the handle that takes its contents.
void relink(korvo_handle *handle, const korvo_handle *old_address) {
  // A record can link to itself, so after the copy in korvo_reconnect these fields may hold the
  // address of its local variable, which is gone once that function returns.
  for (korvo_handle **link : {&handle->master_link, &handle->next_slave_link,
                              &handle->last_slave_used, &handle->last_connection_used})
    if (*link == old_address) *link = handle;
}

}  // namespace

// ---- host lookup and socket connect

namespace {

// A connect interrupted by a signal goes on in the background; its end is waited for here, not
// taken for a failure.
int finish_interrupted_connect(int fd) {
  pollfd p{};
  p.fd = fd;
  // A socket becomes writable when its connect has ended, whether it succeeded or failed.
  p.events = POLLOUT;
  int waited;
  // A further signal just restarts the wait, which has no time limit.
  do {
    waited = poll(&p, 1, -1);
  } while (waited < 0 && errno == EINTR);
  if (waited < 0) return -1;
  int socket_error = 0;
  socklen_t error_length = sizeof(socket_error);
  // Writability does not tell success from failure. SO_ERROR holds the result of the connect,
  // which is moved to errno as if connect had returned it.
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &socket_error, &error_length) != 0) return -1;
  if (socket_error != 0) {
    errno = socket_error;
    return -1;
  }
  return 0;
}

}  // namespace

namespace {

// ko_connect that also tells whether the time-out ended the wait.
int connect_within(int fd, const struct sockaddr *address, unsigned address_length,
                   unsigned timeout_secs, bool *timed_out) {
  *timed_out = false;
  if (timeout_secs == 0) {
    if (connect(fd, address, address_length) == 0) return 0;
    return errno == EINTR ? finish_interrupted_connect(fd) : -1;
  }
  int flags = fcntl(fd, F_GETFL);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int result = connect(fd, address, address_length);
  int saved_errno = errno;
  fcntl(fd, F_SETFL, flags);
  if (result == 0) return 0;
  if (saved_errno != EINPROGRESS) {
    errno = saved_errno;
    return -1;
  }
  pollfd p{};
  p.fd = fd;
  p.events = POLLIN | POLLPRI;
  int waited = poll(&p, 1, vio_poll_milliseconds(timeout_secs));
  if (waited == 0) {
    *timed_out = true;
    errno = EINTR;
    return -1;
  }
  if (waited < 0) return -1;
  // A refused connection also wakes the wait; it must fail here, not at the first read.
  int socket_error = 0;
  socklen_t error_length = sizeof(socket_error);
  if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &socket_error, &error_length) == 0 &&
      socket_error != 0) {
    errno = socket_error;
    return -1;
  }
  if ((p.revents & (POLLIN | POLLPRI)) == 0) return -1;
  return 0;
}

}  // namespace

int ko_connect(int fd, const struct sockaddr *address, unsigned address_length,
               unsigned timeout_secs) {
  bool timed_out = false;
  return connect_within(fd, address, address_length, timeout_secs, &timed_out);
}

// Returns null both when the call fails and when it succeeds without finding the name. The
// addresses in the result point into buffer, which must live as long as they are used.
hostent *ko_gethostbyname_r(const char *name, hostent *result, char *buffer, int buffer_length,
                            int *resolver_error) {
  hostent *found = nullptr;
  if (gethostbyname_r(name, result, buffer, static_cast<std::size_t>(buffer_length), &found,
                      resolver_error) != 0)
    return nullptr;
  return found;
}

// Nothing to release, because the look-up works in the caller's buffer.
void ko_gethostbyname_r_free() {}

// The buffer needs username_length + 1 bytes. Effective user id 0 gives "root" without a look-up;
// otherwise the login name, the password database and three environment variables are tried in
// turn, and a fixed text ends the list, so the result is never null.
void read_user_name(char *buffer) {
  const char *name = nullptr;
  uid_t uid = geteuid();
  if (uid == 0) {
    name = "root";
  } else if (const char *login = getlogin(); login != nullptr) {
    name = login;
  } else if (const passwd *entry = getpwuid(uid); entry != nullptr) {
    name = entry->pw_name;
  } else {
    for (const char *variable : {"USER", "LOGNAME", "LOGIN"})
      if ((name = std::getenv(variable)) != nullptr) break;
    if (name == nullptr) name = "UNKNOWN_USER";
  }
  std::size_t n = strnlen(name, username_length);
  std::memcpy(buffer, name, n);
  buffer[n] = '\0';
}

// ---- character set

namespace {

// A connection set must keep ASCII bytes as they are: statements, names and escaped literals are
// written in it byte for byte. ucs2 (two bytes for every character) is refused like an unknown
// set, so that no statement is ever sent in it.
bool usable_for_connection(const charset_desc *cs) {
  return cs != nullptr && cs->min_char_bytes == 1;
}

}  // namespace

// Returns 0 with conn_charset set, or 1 with the error set and conn_charset as it was. It runs at
// connect and again in korvo_change_user.
int korvo_init_character_set(korvo_handle *handle) {
  connection_options &o = handle->conn_options;
  const char *forced_collation = nullptr;
  if (o.charset_wanted == nullptr) {
    // The default is stored in the options, so korvo_close_free_options frees it, and a second
    // call finds a name already set and does not force the collation again.
    o.charset_wanted = ko_strdup("latin1", kof_report);
    if (o.charset_wanted == nullptr) {
      set_simple(handle, client_err_out_of_memory);
      return 1;
    }
    forced_collation = "latin1_swedish_ci";
  }
  // charsets_dir is shared beyond this handle. It is replaced for the look-ups and restored before
  // either return.
  const char *saved_dir = charsets_dir;
  if (o.charset_directory != nullptr) charsets_dir = o.charset_directory;
  const charset_desc *chosen =
      get_charset_by_csname(o.charset_wanted, cs_flag_primary, kof_no_flags);
  if (chosen != nullptr && forced_collation != nullptr) {
    const charset_desc *collation = get_charset_by_name(forced_collation, kof_no_flags);
    // The collation must belong to the character set that was found, otherwise the choice is
    // dropped and the test further down reports the error.
    if (collation != nullptr && ko_charset_same(chosen, collation)) {
      chosen = collation;
    } else {
      if (collation != nullptr)
        ko_printf_error(error_number_bad_collation,
                        "COLLATION %s is not valid for CHARACTER SET %s", 0, forced_collation,
                        o.charset_wanted);
      chosen = nullptr;
    }
  }
  charsets_dir = saved_dir;
  if (usable_for_connection(chosen)) {
    handle->conn_charset = chosen;
    return 0;
  }
  char directory[cs_dir_buffer_size];
  // The message names the directory from the options or, without one, the default directory.
  const char *shown = o.charset_directory;
  if (shown == nullptr) {
    get_charsets_dir(directory);
    shown = directory;
  }
  set_korvo_extended_error(handle, client_err_cant_read_charset, unknown_sqlstate,
                           client_error_text(client_err_cant_read_charset), o.charset_wanted,
                           shown);
  return 1;
}

// ---- korvo_real_connect

namespace {

// The arguments of one connect after the defaults were filled in, and what the steps decide.
struct connect_request {
  const char *host;
  const char *user;
  const char *password;
  const char *db;  // null once it travelled in the handshake or when none was given
  const char *unix_socket;
  unsigned port;
  std::uint64_t client_flag;
  // Starts as the caller's flags plus the extra ones, so that a failure before negotiation can
  // still be judged; negotiate_capabilities then replaces it by the agreed set.
  std::uint64_t flags_in_effect;  // decides whether a failure keeps the options
  char host_info[160];
};

void fill_in_defaults(korvo_handle *handle, connect_request &r) {
  const connection_options &o = handle->conn_options;
  // Host, user and database fall back when null or empty, the port when 0, the socket path just
  // when null. Host, database and socket path may still be null afterwards; the user may not.
  if (r.host == nullptr || r.host[0] == '\0') r.host = o.default_host;
  if (r.user == nullptr || r.user[0] == '\0')
    r.user = o.default_user != nullptr ? o.default_user : "";
  // An empty password is a decision of the caller and is kept; null asks for the option, then
  // KORVO_PWD, then the empty string. From here on r.password is not null.
  if (r.password == nullptr) {
    r.password = o.default_password;
    if (r.password == nullptr) r.password = std::getenv("KORVO_PWD");
    if (r.password == nullptr) r.password = "";
  }
  if (r.db == nullptr || r.db[0] == '\0') r.db = o.default_db;
  if (r.port == 0) r.port = o.default_port;
  if (r.unix_socket == nullptr) r.unix_socket = o.default_socket;
}

// Wraps a new socket in a transport owned by the ko_net; false (socket closed) when out of memory.
vio *adopt_socket(korvo_handle *handle, int fd, int kind, unsigned flags) {
  vio *transport = vio_new(fd, kind, flags);
  if (transport == nullptr) {
    close(fd);
    return nullptr;
  }
  // Once stored here the socket is closed by end_server, so later steps can return on failure
  // without closing it themselves.
  handle->net_state.transport = transport;
  return transport;
}

bool open_local_socket(korvo_handle *handle, connect_request &r) {
  if (r.unix_socket == nullptr) r.unix_socket = korvo_unix_port;
  std::strcpy(r.host_info, client_error_text(client_err_localhost_connection));
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) {
    set_korvo_extended_error(handle, client_err_socket_create, unknown_sqlstate,
                             client_error_text(client_err_socket_create), errno);
    return false;
  }
  if (adopt_socket(handle, fd, transport_unix_socket, vio_flag_local | vio_flag_read_ahead) ==
      nullptr)
    return true;  // reported below as no transport
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, r.unix_socket, strnlen(r.unix_socket, unix_path_limit));
  bool timed_out = false;
  if (connect_within(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address),
                     handle->conn_options.connect_timeout_secs, &timed_out) != 0) {
    set_korvo_extended_error(handle, client_err_connection, unknown_sqlstate,
                             client_error_text(client_err_connection), r.unix_socket, errno);
    if (timed_out) {
      note_connect_timeout(handle);
      append_net_failure_note(handle, nullptr);
    }
    return false;
  }
  handle->conn_options.protocol_choice = protocol_socket;
  r.host = "localhost";
  return true;
}

bool open_tcp(korvo_handle *handle, connect_request &r) {
  r.unix_socket = nullptr;
  if (r.port == 0) r.port = korvo_port;
  if (r.host == nullptr) r.host = "localhost";
  ko_snprintf(r.host_info, sizeof(r.host_info), client_error_text(client_err_tcp_connection),
              r.host);
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) {
    set_korvo_extended_error(handle, client_err_ipsock, unknown_sqlstate,
                             client_error_text(client_err_ipsock), errno);
    return false;
  }
  if (adopt_socket(handle, fd, transport_tcp, vio_flag_read_ahead) == nullptr) return true;
  unsigned timeout = handle->conn_options.connect_timeout_secs;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(r.port));
  bool timed_out = false;
  auto try_connect = [&] {
    return connect_within(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address), timeout,
                          &timed_out) == 0;
  };
  bool connected = false;
  if (inet_pton(AF_INET, r.host, &address.sin_addr) == 1) {
    connected = try_connect();
  } else {
    hostent entry{};
    std::array<char, 8192> scratch{};
    int resolver_error = 0;
    hostent *found = ko_gethostbyname_r(r.host, &entry, scratch.data(),
                                        static_cast<int>(scratch.size()), &resolver_error);
    if (found == nullptr || found->h_addrtype != AF_INET) {
      set_korvo_extended_error(handle, client_err_unknown_host, unknown_sqlstate,
                               client_error_text(client_err_unknown_host), r.host, resolver_error);
      return false;
    }
    for (char **a = found->h_addr_list; *a != nullptr && !connected; ++a) {
      std::memcpy(&address.sin_addr, *a, sizeof(address.sin_addr));
      connected = try_connect();
    }
  }
  if (!connected) {
    set_korvo_extended_error(handle, client_err_conn_host, unknown_sqlstate,
                             client_error_text(client_err_conn_host), r.host, errno);
    if (timed_out) {
      note_connect_timeout(handle);
      append_net_failure_note(handle, nullptr);
    }
    return false;
  }
  return true;
}

bool open_transport(korvo_handle *handle, connect_request &r) {
  const connection_options &o = handle->conn_options;
  bool opened;
  if ((o.protocol_choice == protocol_default || o.protocol_choice == protocol_socket) &&
      (r.unix_socket != nullptr || korvo_unix_port != nullptr) &&
      (r.host == nullptr || std::strcmp(r.host, "localhost") == 0)) {
    opened = open_local_socket(handle, r);
  } else if (o.protocol_choice > protocol_tcp) {
    // The test relies on the order of the protocol constants: those behind protocol_tcp that did
    // not take the branch above end here.
    set_simple(handle, client_err_wrong_protocol);
    return false;
  } else {
    opened = open_tcp(handle, r);
  }
  if (!opened) return false;
  // Catches the case in which adopt_socket got no memory and the open functions still returned
  // true.
  if (handle->net_state.transport == nullptr) {
    set_simple(handle, client_err_wrong_protocol);
    return false;
  }
  return true;
}

bool set_up_packet_layer(korvo_handle *handle) {
  ko_net *net = &handle->net_state;
  const connection_options &o = handle->conn_options;
  vio *transport = net->transport;
  if (ko_net_init(net, transport) != 0) {
    vio_delete(transport);
    net->transport = nullptr;
    set_simple(handle, client_err_out_of_memory);
    return false;
  }
  transport->ops->viokeepalive(transport, true);
  if (o.read_timeout_secs != 0) ko_net_set_read_timeout(net, o.read_timeout_secs);
  if (o.write_timeout_secs != 0) ko_net_set_write_timeout(net, o.write_timeout_secs);
  // A server that stops inside the handshake (half a greeting, before the reply to the login)
  // must not hold a client that set a connect time-out longer than it: every read and write
  // until the reply is bounded by it. The session's own time-outs follow the reply.
  if (o.connect_timeout_secs != 0) {
    ko_net_set_read_timeout(net, o.connect_timeout_secs);
    ko_net_set_write_timeout(net, o.connect_timeout_secs);
  }
  if (o.max_packet_override != 0) net->max_packet_bytes = o.max_packet_override;
  handle->greeting_protocol = korvo_protocol_version;
  return true;
}

bool read_server_greeting(korvo_handle *handle) {
  ko_net *net = &handle->net_state;
  unsigned timeout = handle->conn_options.connect_timeout_secs;
  if (timeout != 0 && vio_poll_read(net->transport, timeout)) {
    note_connect_timeout(handle);
    set_lost_during(handle, "waiting for initial communication packet");
    return false;
  }
  unsigned long length = cli_safe_read(handle);
  if (length == packet_error) {
    if (net->error_code == client_err_server_lost)
      set_lost_during(handle, "reading initial communication packet",
                      handshake_timeout_name(handle));
    return false;
  }
  return parse_greeting(handle, {net->packet_data, length});
}

bool store_session_texts(korvo_handle *handle, const connect_request &r) {
  // The version still lies in the greeting packet, behind the protocol byte. It must be copied
  // before another packet takes the buffer.
  const char *version = reinterpret_cast<const char *>(handle->net_state.packet_data + 1);
  // What was allocated before a failure stays in the handle, and korvo_close_free releases it in
  // the clean-up of korvo_real_connect.
  if (!store_connection_texts(handle, r.host_info, r.host, r.unix_socket, version) ||
      (handle->user_name = ko_strdup(r.user, kof_report)) == nullptr ||
      (handle->password = ko_strdup(r.password, kof_report)) == nullptr) {
    set_simple(handle, client_err_out_of_memory);
    return false;
  }
  handle->port_number = r.port;
  return true;
}

// Error 2026, with the reason after the text when there is one.
void set_tls_error(korvo_handle *handle, const char *reason) {
  if (reason == nullptr || reason[0] == '\0') {
    set_simple(handle, client_err_tls_connection);
    return;
  }
  set_korvo_extended_error(handle, client_err_tls_connection, unknown_sqlstate, "%s: %s",
                           client_error_text(client_err_tls_connection), reason);
}

bool negotiate_capabilities(korvo_handle *handle, connect_request &r) {
  connection_options &o = handle->conn_options;
  std::uint64_t flags = r.client_flag | o.extra_client_caps | cap_client_always;
  if ((flags & cap_multi_statements) != 0) flags |= cap_multi_results;
  if (any_tls_option(o)) o.want_tls = true;
  // Checking the server's name only means something over a verified TLS connection.
  if ((flags & cap_verify_server_cn) != 0) o.want_tls = true;
  if (o.want_tls) flags |= cap_tls;
  if (r.db != nullptr) flags |= cap_db_in_handshake;
  flags &= ~((cap_compression | cap_protocol_v41 | cap_tls) & ~handle->server_caps);
  handle->client_caps = r.client_flag = r.flags_in_effect = flags;
  // Asking for TLS and going on in clear would hand the password exchange to anyone on the
  // path: a server that does not offer TLS is refused before anything else is sent.
  if (o.want_tls && (flags & cap_tls) == 0) {
    set_tls_error(handle, "the server does not support TLS");
    return false;
  }
  return true;
}

// The first 32 bytes (5 without the 4.1 protocol) of the authentication packet; alone, they are
// the TLS request.
unsigned char *store_auth_head(korvo_handle *handle, const connect_request &r, unsigned char *pos) {
  const ko_net *net = &handle->net_state;
  // Bytes 9 to 31 are not written here, so the caller must pass a zero-filled buffer.
  if ((r.client_flag & cap_protocol_v41) != 0) {
    int4store(pos, r.client_flag);
    int4store(pos + 4, net->max_packet_bytes);
    pos[8] = static_cast<unsigned char>(handle->conn_charset->id);
    return pos + auth_head_v41;
  }
  // The short form has room for the low 16 flag bits and 24 bits of the packet limit.
  int2store(pos, r.client_flag);
  int3store(pos + 2, net->max_packet_bytes);
  return pos + auth_head_old;
}

// The TLS switch: the connector from the five settings (made first, so that a local mistake
// sends nothing), the request packet, then the handshake on the connected socket.
bool start_tls(korvo_handle *handle, const connect_request &r) {
  if ((r.client_flag & cap_tls) == 0) return true;
  ko_net *net = &handle->net_state;
  connection_options &o = handle->conn_options;
  const bool check_host = (r.client_flag & cap_verify_server_cn) != 0;
  free_vio_ssl_acceptor_fd(static_cast<tls_fd *>(handle->tls_connector));
  tls_init_error error = tls_no_error;
  tls_fd *connector = new_VioSSLConnectorFd(
      {o.tls_key, o.tls_cert, o.tls_ca, o.tls_ca_path, o.tls_cipher, check_host}, &error);
  handle->tls_connector = connector;
  if (connector == nullptr) {
    set_tls_error(handle, error != tls_no_error ? sslGetErrString(error) : nullptr);
    return false;
  }
  std::array<unsigned char, auth_head_v41> head{};
  unsigned char *end = store_auth_head(handle, r, head.data());
  if (ko_net_write(net, head.data(), static_cast<std::size_t>(end - head.data())) != 0 ||
      net_flush(net) != 0) {
    set_lost_during(handle, "sending connection information to server",
                    handshake_timeout_name(handle));
    return false;
  }
  char reason[256];
  int failed = sslconnect(connector, net->transport, {r.host, check_host, o.connect_timeout_secs},
                          reason, sizeof(reason));
  // The handshake ran with the connect time-out; the session goes on with its own.
  ko_net_set_read_timeout(net, net->read_timeout_secs);
  ko_net_set_write_timeout(net, net->write_timeout_secs);
  if (failed != 0) {
    set_tls_error(handle, reason);
    return false;
  }
  return true;
}

bool send_authentication(korvo_handle *handle, connect_request &r) {
  ko_net *net = &handle->net_state;
  std::array<unsigned char,
             auth_head_v41 + username_length + 1 + 1 + scramble_length + db_name_length + 1>
      packet{};
  unsigned char *pos = store_auth_head(handle, r, packet.data());
  char login[username_length + 1];
  const char *user = r.user;
  if (user[0] == '\0') {
    read_user_name(login);
    user = login;
  }
  pos = store_limited(pos, user, username_length);
  pos = store_password_block(handle, pos, r.password);
  if (r.db != nullptr && (handle->server_caps & cap_db_in_handshake) != 0) {
    pos = store_limited(pos, r.db, db_name_length);
    handle->current_db = ko_strdup(r.db, kof_report);
    r.db = nullptr;
  }
  bool failed =
      ko_net_write(net, packet.data(), static_cast<std::size_t>(pos - packet.data())) != 0 ||
      net_flush(net) != 0;
  OPENSSL_cleanse(packet.data(), packet.size());
  if (failed)
    set_lost_during(handle, "sending authentication information", handshake_timeout_name(handle));
  return !failed;
}

bool read_authentication_reply(korvo_handle *handle, const connect_request &r) {
  ko_net *net = &handle->net_state;
  unsigned long reply = cli_safe_read(handle);
  if (reply == packet_error) {
    if (net->error_code == client_err_server_lost)
      set_lost_during(handle, "reading authorization packet", handshake_timeout_name(handle));
    return false;
  }
  switch (answer_old_password_request(handle, reply, r.password)) {
    case old_auth_step::done:
      return true;
    case old_auth_step::refused:
      set_simple(handle, client_err_old_auth_refused);
      return false;
    case old_auth_step::send_failed:
      set_lost_during(handle, "sending password information", handshake_timeout_name(handle));
      return false;
    case old_auth_step::read_failed:
      if (net->error_code == client_err_server_lost)
        set_lost_during(handle, "reading final connect information",
                        handshake_timeout_name(handle));
      return false;
  }
  return false;
}

bool finish_session(korvo_handle *handle, const connect_request &r) {
  ko_net *net = &handle->net_state;
  const connection_options &o = handle->conn_options;
  // The handshake is over: from the first statement on, the session's own time-outs apply.
  if (o.connect_timeout_secs != 0) {
    ko_net_set_read_timeout(
        net, o.read_timeout_secs != 0 ? o.read_timeout_secs : ko_net_default_timeout);
    ko_net_set_write_timeout(
        net, o.write_timeout_secs != 0 ? o.write_timeout_secs : ko_net_default_timeout);
  }
  if ((r.client_flag & cap_compression) != 0) net->use_compression = true;
  if (r.db != nullptr && korvo_select_db(handle, r.db) != 0) {
    if (net->error_code == client_err_server_lost)
      set_lost_during(handle, "Setting intital database");
    return false;
  }
  if (!run_init_statements(handle)) return false;
  return !handle->conn_options.probe_replication || korvo_rpl_probe(handle) == 0;
}

}  // namespace

korvo_handle *korvo_real_connect(korvo_handle *handle, const char *host, const char *user,
                                 const char *password, const char *db, unsigned port,
                                 const char *unix_socket, std::uint64_t client_flag) {
  // Must come before client_caps is cleared below, because it reads a flag from there.
  sigpipe_guard guard((handle->client_caps & cap_no_sigpipe) != 0);
  connection_options &o = handle->conn_options;
  handle->method_table = &client_methods;
  handle->net_state.transport = nullptr;
  handle->client_caps = 0;

  if (o.options_file != nullptr || o.options_group != nullptr) {
    // A null file means the default option files.
    korvo_read_default_options(&o, o.options_file, o.options_group);
    // Cleared once read, so that another connect on this handle does not read the option files
    // again.
    free_text(&o.options_file);
    free_text(&o.options_group);
  }

  connect_request r{host,        user, password,    db,
                    unix_socket, port, client_flag, client_flag | o.extra_client_caps,
                    {}};
  fill_in_defaults(handle, r);
  handle->status_flags = status_autocommit;

  bool connected =
      open_transport(handle, r) && set_up_packet_layer(handle) && read_server_greeting(handle);
  // A server without the 4.1 scheme would get the old token, so the connect stops before anything
  // is sent. An empty password produces no token and is let through.
  if (connected && o.refuse_old_auth && r.password[0] != '\0' &&
      (handle->server_caps & cap_scramble_v41) == 0) {
    set_simple(handle, client_err_old_auth_refused);
    connected = false;
  }
  // The character set must be known before the authentication head is built, and the texts are
  // copied while the greeting is still in the buffer. An error of any step skips the rest.
  connected = connected && korvo_init_character_set(handle) == 0 &&
              store_session_texts(handle, r) && negotiate_capabilities(handle, r) &&
              start_tls(handle, r) && send_authentication(handle, r) &&
              read_authentication_reply(handle, r) && finish_session(handle, r);
  if (connected) return handle;

  // Keep the reason: the clean-up below must not replace it.
  int saved_errno = errno;
  end_server(handle);
  korvo_close_free(handle);
  // korvo_reconnect passes cap_keep_options because its new handle shares the option strings with
  // the old one; freeing them here would leave the old handle with dead pointers. The handle
  // itself is not freed, so the caller can read the error.
  if ((r.flags_in_effect & cap_keep_options) == 0) korvo_close_free_options(handle);
  errno = saved_errno;
  return nullptr;
}

// ---- ending a connection

void end_server(korvo_handle *handle) {
  // Callers report or pass on errno after this clean-up, so the calls in between must not change
  // it.
  int saved_errno = errno;
  ko_net *net = &handle->net_state;
  if (net->transport != nullptr) {
    sigpipe_guard guard((handle->client_caps & cap_no_sigpipe) != 0);
    // Through the transport's own table, so that a TLS session is freed with it.
    net->transport->ops->viodelete(net->transport);
    // A second call finds null and does not close the transport or detach the statements again.
    net->transport = nullptr;
    // The statements lived on the server side of this connection. They lose their link to the
    // handle and get the lost-connection error.
    stmt_detach_all(handle, client_err_server_lost, nullptr);
  }
  net_end(net);
  free_old_query(handle);
  errno = saved_errno;
}

void korvo_close_free(korvo_handle *handle) {
  // This frees the block that also holds host name, socket path and version, so the next three
  // pointers are just cleared.
  free_text(&handle->host_description);
  handle->host_name = nullptr;
  handle->socket_path = nullptr;
  handle->server_version_text = nullptr;
  free_text(&handle->user_name);
  free_secret(&handle->password);
  free_text(&handle->current_db);
  free_text(&handle->info_scratch);
}

void korvo_close_free_options(korvo_handle *handle) {
  connection_options &o = handle->conn_options;
  for (char **text :
       {&o.default_host, &o.default_user, &o.default_socket, &o.default_db, &o.options_file,
        &o.options_group, &o.charset_directory, &o.charset_wanted, &o.tls_key, &o.tls_cert,
        &o.tls_ca, &o.tls_ca_path, &o.tls_cipher, &o.shared_memory_name, &o.client_address})
    free_text(text);
  free_secret(&o.default_password);
  if (o.init_statements != nullptr) {
    // Three layers are freed from the inside out: the texts, the array's storage, then the array
    // record itself.
    for (std::uint32_t i = 0; i < o.init_statements->count; ++i)
      ko_no_flags_free(*static_cast<char **>(dynamic_element(o.init_statements, i)));
    delete_dynamic(o.init_statements);
    ko_no_flags_free(o.init_statements);
  }
  free_vio_ssl_acceptor_fd(static_cast<tls_fd *>(handle->tls_connector));
  handle->tls_connector = nullptr;
  // Also resets the flags and time-outs, and leaves no pointer to what was freed above.
  std::memset(static_cast<void *>(&o), 0, sizeof(o));
}

void korvo_close(korvo_handle *handle) {
  if (handle == nullptr) return;
  if (handle->net_state.transport != nullptr) {
    free_old_query(handle);
    handle->conn_state = conn_ready;
    handle->auto_reconnect = false;
    // Best effort: the connection ends right after, whether or not the peer got the goodbye.
    static_cast<void>(
        cli_advanced_command(handle, cmd_quit, nullptr, 0, nullptr, 0, true, nullptr));
    end_server(handle);
  }
  korvo_close_free_options(handle);
  korvo_close_free(handle);
  stmt_detach_all(handle, client_err_stmt_closed, "korvo_close");
  free_root(&handle->column_arena, 0);
  if (handle->is_pivot) {
    for (korvo_handle *slave = handle->next_slave_link; slave != nullptr && slave != handle;) {
      korvo_handle *next = slave->next_slave_link;
      korvo_close(slave);
      slave = next;
    }
    handle->next_slave_link = handle;
  }
  if (handle->master_link != nullptr && handle->master_link != handle) {
    korvo_handle *master = handle->master_link;
    handle->master_link = handle;
    korvo_close(master);
  }
  if (handle->owns_handle) ko_no_flags_free(handle);
}

int korvo_reconnect(korvo_handle *handle) {
  if (!handle->auto_reconnect || (handle->status_flags & status_in_transaction) != 0 ||
      handle->host_description == nullptr) {
    handle->status_flags &= ~status_in_transaction;
    set_simple(handle, client_err_server_gone);
    return 1;
  }
  korvo_handle fresh;
  if (korvo_init(&fresh) == nullptr) {
    set_simple(handle, client_err_out_of_memory);
    return 1;
  }
  fresh.conn_options = handle->conn_options;
  fresh.conn_options.options_file = nullptr;
  fresh.conn_options.options_group = nullptr;
  fresh.is_pivot = handle->is_pivot;
  auto copy_error = [&](korvo_handle *from) {
    handle->net_state.error_code = from->net_state.error_code;
    std::memcpy(handle->net_state.error_text, from->net_state.error_text, ko_net_errmsg_size);
    std::memcpy(handle->net_state.error_sqlstate, from->net_state.error_sqlstate, 6);
  };
  if (korvo_real_connect(&fresh, handle->host_name, handle->user_name, handle->password,
                         handle->current_db, handle->port_number, handle->socket_path,
                         handle->client_caps | cap_keep_options) == nullptr) {
    copy_error(&fresh);
    free_root(&fresh.column_arena, 0);
    return 1;
  }
  if (korvo_set_character_set(&fresh, handle->conn_charset->charset_name) != 0) {
    // The options stay with the old handle; the new one must not free them.
    std::memset(static_cast<void *>(&fresh.conn_options), 0, sizeof(fresh.conn_options));
    copy_error(&fresh);
    korvo_close(&fresh);
    return 1;
  }
  fresh.auto_reconnect = true;
  fresh.owns_handle = handle->owns_handle;
  fresh.statement_list = handle->statement_list;
  std::memset(static_cast<void *>(&handle->conn_options), 0, sizeof(handle->conn_options));
  handle->owns_handle = false;
  handle->statement_list = nullptr;
  handle->is_pivot = false;  // the ring, if any, moves with the new record
  handle->master_link = handle->next_slave_link = handle;
  korvo_close(handle);
  *handle = fresh;
  relink(handle, &fresh);
  net_clear(&handle->net_state, true);
  handle->rows_affected = ~0ULL;
  return 0;
}

// ---- re-running parts of the handshake

int korvo_select_db(korvo_handle *handle, const char *name) {
  // Returns 0 or the client error code, with 1 in place of a missing code so that a failure is
  // never taken for success. current_db changes just after the server agreed.
  if (cli_advanced_command(handle, cmd_init_db, nullptr, 0,
                           reinterpret_cast<const unsigned char *>(name), std::strlen(name), false,
                           nullptr) != 0)
    return static_cast<int>(handle->net_state.error_code != 0 ? handle->net_state.error_code : 1);
  free_text(&handle->current_db);
  handle->current_db = ko_strdup(name, kof_report);
  return 0;
}

int korvo_set_character_set(korvo_handle *handle, const char *name) {
  const char *saved_dir = charsets_dir;
  if (handle->conn_options.charset_directory != nullptr)
    charsets_dir = handle->conn_options.charset_directory;
  const charset_desc *chosen = nullptr;
  // A name of 32 or more characters is not even looked up and ends in the error below.
  if (strnlen(name, charset_name_limit) < charset_name_limit)
    chosen = get_charset_by_csname(name, cs_flag_primary, kof_no_flags);
  charsets_dir = saved_dir;
  if (!usable_for_connection(chosen)) {
    char directory[cs_dir_buffer_size];
    get_charsets_dir(directory);
    set_korvo_extended_error(handle, client_err_cant_read_charset, unknown_sqlstate,
                             client_error_text(client_err_cant_read_charset), name, directory);
    return static_cast<int>(handle->net_state.error_code);
  }
  // An older server does not get SET NAMES. The call then succeeds with conn_charset unchanged.
  if (korvo_get_server_version(handle) < server_version_40100) return 0;
  // The name is a registered character-set name (checked above), so it is safe in the text.
  char statement[16 + charset_name_limit];
  // "SET NAMES " takes 10 bytes, the name at most 31 and the zero 1: 42 of the 48 bytes.
  ko_snprintf(statement, sizeof(statement), "SET NAMES %s", name);
  // The local character set follows only when the server has accepted the statement, so both sides
  // keep using the same one. The return value is the error code, 0 on success.
  if (korvo_real_query(handle, statement, std::strlen(statement)) == 0)
    handle->conn_charset = chosen;
  return static_cast<int>(handle->net_state.error_code);
}

// Reached through the method table after korvo_change_user has sent its command. Returns 0 or 1,
// with the error in the handle.
int cli_read_change_user_result(korvo_handle *handle, const char *password) {
  unsigned long reply = cli_safe_read(handle);
  if (reply == packet_error) return 1;
  switch (answer_old_password_request(handle, reply, password)) {
    case old_auth_step::done:
      return 0;
    case old_auth_step::refused:
      set_simple(handle, client_err_old_auth_refused);
      return 1;
    case old_auth_step::send_failed:
      set_simple(handle, client_err_server_lost);
      return 1;
    case old_auth_step::read_failed:
      return 1;
  }
  return 1;
}

int korvo_change_user(korvo_handle *handle, const char *user, const char *password,
                      const char *db) {
  // Needed for each failure below: the server may refuse the new user after conn_charset was
  // already replaced.
  const charset_desc *saved_charset = handle->conn_charset;
  if (korvo_init_character_set(handle) != 0) {
    handle->conn_charset = saved_charset;
    return 1;
  }
  if (user == nullptr) user = "";
  if (password == nullptr) password = "";
  // No head here, since the flags were settled at connect. The last 2 bytes are for the
  // character-set number.
  std::array<unsigned char, username_length + 1 + 1 + scramble_length + db_name_length + 1 + 2>
      packet{};
  unsigned char *pos = store_limited(packet.data(), user, username_length);
  pos = store_password_block(handle, pos, password);
  // The database is a fixed part of this packet; an empty text stands for none.
  pos = store_limited(pos, db != nullptr ? db : "", db_name_length);
  // The number takes two bytes here, against one in the authentication head.
  if ((handle->server_caps & cap_scramble_v41) != 0) {
    int2store(pos, handle->conn_charset->id);
    pos += 2;
  }
  // The reply is left unread by this call, because it may be the request for the old token; the
  // line after the wipe reads it.
  int rc = cli_advanced_command(handle, cmd_change_user, nullptr, 0, packet.data(),
                                static_cast<std::size_t>(pos - packet.data()), true, nullptr);
  OPENSSL_cleanse(packet.data(), packet.size());
  if (rc == 0) rc = handle->method_table->read_change_user_result(handle, password);
  // The server forgets the session's statements with its old identity, failed or not.
  stmt_detach_all(handle, client_err_stmt_closed, "korvo_change_user");
  if (rc != 0) {
    handle->conn_charset = saved_charset;
    return rc;
  }
  // The stored identity changes only after the server accepted it. korvo_reconnect logs in with
  // these texts, so after a failure they must still be the old ones.
  free_text(&handle->user_name);
  free_secret(&handle->password);
  free_text(&handle->current_db);
  handle->user_name = ko_strdup(user, kof_report);
  handle->password = ko_strdup(password, kof_report);
  handle->current_db = db != nullptr ? ko_strdup(db, kof_report) : nullptr;
  return 0;
}
