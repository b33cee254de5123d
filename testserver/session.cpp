// The protocol of one connection. Replies are built with byte_writer and queued on the
// channel; faults bend exactly one step of the normal path and say so in their names.
#include "testserver/session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cstdio>
#include <cstring>

#include "testserver/channel.h"
#include "testserver/prepared.h"
#include "testserver/server.h"
#include "testserver/sql_exec.h"
#include "testserver/wire.h"

namespace kots {

namespace {

enum command_code : std::uint8_t {
  cmd_quit = 1,
  cmd_init_db = 2,
  cmd_query = 3,
  cmd_field_list = 4,
  cmd_refresh = 7,
  cmd_shutdown = 8,
  cmd_statistics = 9,
  cmd_process_info = 10,
  cmd_process_kill = 12,
  cmd_debug = 13,
  cmd_ping = 14,
  cmd_change_user = 17,
  cmd_stmt_prepare = 22,
  cmd_stmt_execute = 23,
  cmd_stmt_send_long_data = 24,
  cmd_stmt_close = 25,
  cmd_stmt_reset = 26,
  cmd_set_option = 27,
  cmd_stmt_fetch = 28
};

// The host used in the log and in access errors. Unix socket clients are "localhost"; for TCP the
// preset loopback address stays if the peer cannot be read.
std::string peer_host(int fd, bool local) {
  if (local) return "localhost";
  sockaddr_in sa{};
  socklen_t len = sizeof sa;
  char buf[INET_ADDRSTRLEN] = "127.0.0.1";
  if (::getpeername(fd, reinterpret_cast<sockaddr *>(&sa), &len) == 0)
    ::inet_ntop(AF_INET, &sa.sin_addr, buf, sizeof buf);
  return buf;
}

class client_session {
 public:
  client_session(server_instance &srv, int fd, std::uint32_t id, bool local)
      : srv_(srv),
        ch_(fd),
        id_(id),
        local_(local),
        caps_(srv.options().caps),
        ex_(srv.catalog(), cfg_, state_) {
    cfg_.outfile_dir = srv.options().outfile_dir;
    cfg_.connection_id = id;
    state_.host = peer_host(fd, local);
  }

  void run() {
    if (!handshake()) return;
    loop();
  }

 private:
  using command_handler = void (client_session::*)(std::string_view);
  static std::array<command_handler, 32> make_handlers();
  static const std::array<command_handler, 32> handlers;

  bool v41() const { return (caps_ & cap_protocol41) != 0; }

  const fault_spec *step_fault(handshake_step step) {
    for (const fault_spec &f : srv_.options().faults) {
      if (f.matches_step(step) && f.take()) return &f;
    }
    return nullptr;
  }

  const fault_spec *query_fault(std::string_view text) {
    for (const fault_spec &f : srv_.options().faults) {
      if (f.kind == fault_kind::compress_split || f.kind == fault_kind::compress_raw) continue;
      if (f.matches_query(text) && f.take()) return &f;
    }
    return nullptr;
  }

  // Flushes first, so that an error queued just before still reaches the client, then ends both
  // directions. closed_ tells loop() and the reply code to send nothing more.
  void close_now() {
    ch_.flush();
    ch_.shutdown_both();
    closed_ = true;
  }

  // ---- packets ----

  void send_ok(std::uint64_t affected = 0, std::uint64_t insert_id = 0, std::uint16_t warnings = 0,
               std::string_view info = {}) {
    std::string p;
    byte_writer w(p);
    w.u8(0);
    w.lenenc(affected);
    w.lenenc(insert_id);
    if (v41()) {
      w.u16(status());
      w.u16(warnings);
    } else if (caps_ & cap_transactions) {
      w.u16(status());
    }
    if (!info.empty()) w.lenenc_str(info);
    ch_.write_packet(p);
  }

  void send_error(std::uint16_t code, std::string_view state, std::string_view message) {
    std::string p;
    byte_writer w(p);
    w.u8(0xFF);
    w.u16(code);
    if (v41()) {
      w.u8('#');
      w.bytes(state.substr(0, 5));
    }
    w.bytes(message);
    ch_.write_packet(p);
  }

  void send_eof() {
    std::string p(1, static_cast<char>(0xFE));
    if (v41()) {
      byte_writer w(p);
      w.u16(0);
      w.u16(status());
    }
    ch_.write_packet(p);
  }

  // Joins the lasting session status with the bits that hold only for the current command.
  std::uint16_t status() const {
    return static_cast<std::uint16_t>(state_.status() | extra_status_);
  }

  std::string encode_field(const field_desc &f, bool with_default, bool malformed) {
    std::string p;
    byte_writer w(p);
    if (v41()) {
      w.lenenc_str("def");
      w.lenenc_str(f.db);
      w.lenenc_str(f.table);
      w.lenenc_str(f.org_table);
      w.lenenc_str(f.name);
      w.lenenc_str(f.org_name);
      w.u8(malformed ? 11 : 12);
      w.u16(f.charset);
      w.u32(f.length);
      w.u8(f.type);
      w.u16(f.flags);
      w.u8(f.decimals);
      if (!malformed) w.u16(0);
    } else {
      w.lenenc_str(f.table);
      w.lenenc_str(f.name);
      w.u8(3);
      w.u24(std::min<std::uint32_t>(f.length, 0xFFFFFF));
      w.u8(1);
      w.u8(f.type);
      if (caps_ & cap_long_flag) {
        w.u8(malformed ? 4 : 3);
        w.u16(f.flags);
      } else {
        w.u8(malformed ? 3 : 2);
        w.u8(static_cast<std::uint8_t>(f.flags));
      }
      w.u8(f.decimals);
    }
    if (with_default)
      w.lenenc_opt(f.default_value ? std::optional<std::string_view>(*f.default_value)
                                   : std::nullopt);
    return p;
  }

  // ---- handshake ----

  // What the client's login packet says.
  struct login_packet {
    std::uint32_t flags = 0;
    std::string user;
    std::string token;
    std::string db;
  };

  bool handshake() {
    std::uint8_t protocol = 10;
    if (!survives_step_fault(handshake_step::greeting, &protocol)) return false;
    if (!send_greeting(protocol)) return false;
    login_packet login;
    if (!read_login(login)) return false;
    client_caps_ = login.flags;
    state_.user = login.user;
    srv_.query_log().write(
        id_, "Connect",
        login.user + "@" + state_.host + (login.db.empty() ? "" : " on " + login.db));
    if (!survives_step_fault(handshake_step::auth)) return false;
    if (!authenticate(login)) return false;
    if (!login.db.empty() && !use_login_db(login.db)) return false;
    if (!survives_step_fault(handshake_step::ok)) return false;
    send_ok();
    if (!ch_.flush()) return false;
    if (tls_stream *tls = ch_.tls()) tls->send_fresh_ticket();
    if ((login.flags & cap_compress) && (caps_ & cap_compress)) {
      ch_.enable_compression();
      for (const fault_spec &f : srv_.options().faults) {
        if (f.kind == fault_kind::compress_split) ch_.set_compress_chunk(f.size);
        if (f.kind == fault_kind::compress_raw) ch_.set_compress_raw(true);
      }
    }
    return true;
  }

  [[nodiscard]] bool send_greeting(std::uint8_t protocol) {
    scramble_ = make_scramble();
    std::string g;
    byte_writer w(g);
    w.u8(protocol);
    w.cstr(srv_.options().version);
    w.u32(id_);
    w.bytes(std::string_view(scramble_).substr(0, 8));
    w.u8(0);
    w.u16(static_cast<std::uint16_t>(caps_));
    w.u8(charset_utf8);
    w.u16(status());
    w.zeros(13);
    if (v41() || (caps_ & cap_secure_connection)) w.cstr(std::string_view(scramble_).substr(8));
    ch_.write_packet(g);
    return ch_.flush();
  }

  // Reads the login packet, after a TLS request and the TLS handshake where the client asks for
  // one. False when the connection ends (a malformed packet is answered first).
  [[nodiscard]] bool read_login(login_packet &login) {
    std::string pkt;
    if (ch_.read_packet(pkt, srv_.options().max_packet) != read_status::ok) return false;
    byte_reader r(pkt);
    login.flags = read_auth_head(r);
    if (!r.ok()) return deny_malformed();
    if ((login.flags & cap_ssl) && r.remaining() == 0) {
      // A TLS request: the login follows inside the session, numbered after the request.
      if (!switch_to_tls()) return false;
      if (ch_.read_packet(pkt, srv_.options().max_packet) != read_status::ok) return false;
      r = byte_reader(pkt);
      login.flags = read_auth_head(r);
      if (!r.ok()) return deny_malformed();
    }
    login.user = std::string(r.cstr());
    if (!r.ok()) return deny_malformed();
    if (caps_ & cap_secure_connection) {
      std::uint8_t len = r.remaining() ? r.u8() : 0;
      login.token = std::string(r.bytes(len));
    } else if (r.remaining()) {
      std::string_view rest = r.rest();
      login.token = std::string(rest.substr(0, rest.find('\0')));
      r = byte_reader(rest.substr(std::min(rest.size(), login.token.size() + 1)));
    }
    if (!r.ok()) return deny_malformed();
    if ((caps_ & cap_connect_with_db) && (login.flags & cap_connect_with_db) && r.remaining()) {
      std::string_view rest = r.rest();
      login.db = std::string(rest.substr(0, rest.find('\0')));
    }
    return true;
  }

  // Checks the token, asking for the old-style answer where the account wants it; a refused
  // login is answered with the access-denied error. False when the connection ends.
  [[nodiscard]] bool authenticate(const login_packet &login) {
    std::string token = login.token;
    verdict v = verify(login.user, token);
    if (v == verdict::switch_old) {
      ch_.write_packet(std::string(1, static_cast<char>(0xFE)));
      if (!ch_.flush()) return false;
      std::string answer;
      if (ch_.read_packet(answer, 1024) != read_status::ok) return false;
      if (!survives_step_fault(handshake_step::oldpw)) return false;
      std::string old = answer.substr(0, answer.find('\0'));
      v = verify_old_answer(login.user, old);
      token = old;
    }
    if (v == verdict::ok) return true;
    send_error(1045, "28000",
               "Access denied for user '" + login.user + "'@'" + state_.host +
                   "' (using password: " + (token.empty() ? "NO" : "YES") + ")");
    ch_.flush();
    return false;
  }

  // The database the login names becomes the current one; an unknown one ends the connection.
  [[nodiscard]] bool use_login_db(const std::string &db) {
    std::lock_guard lock(srv_.catalog().mu);
    if (srv_.catalog().find_db(db) == nullptr) {
      send_error(1049, "42000", "Unknown database '" + db + "'");
      ch_.flush();
      return false;
    }
    state_.db = db;
    return true;
  }

  // The fixed head of the login packet (and the whole of a TLS request); returns the flags.
  std::uint32_t read_auth_head(byte_reader &r) {
    std::uint32_t client_flags;
    if (v41()) {
      client_flags = r.u32();
      r.u32();
      // Statements are read in the character set the client names here until it sends SET NAMES.
      if (const collation_info *cs = collation_by_id(r.u8()))
        state_.vars["character_set_client"] = std::string(cs->charset);
      r.bytes(23);
    } else {
      client_flags = r.u16();
      r.u24();
    }
    return client_flags;
  }

  // The fault of a handshake step. Every step knows close (drops the connection), stall (waits)
  // and error (an error packet; before the greeting without SQLSTATE, as the client knows no
  // capabilities yet, and the connection is dropped). The greeting and the login step also know
  // wrong-seq (the next packet one number ahead) and empty-reply, the greeting proto9 (written
  // to `protocol`) and the login short-error; other kinds leave a step alone. False when the
  // connection ends here.
  [[nodiscard]] bool survives_step_fault(handshake_step step, std::uint8_t *protocol = nullptr) {
    const fault_spec *f = step_fault(step);
    if (f == nullptr) return true;
    const bool greeting = step == handshake_step::greeting;
    const bool early = greeting || step == handshake_step::auth;
    assert(!greeting || protocol != nullptr);  // the greeting's caller takes proto9
    switch (f->kind) {
      case fault_kind::close:
        close_now();
        return false;
      case fault_kind::stall:
        return srv_.pause(f->seconds);
      case fault_kind::error:
        if (greeting) {
          std::string p;
          byte_writer w(p);
          w.u8(0xFF);
          w.u16(f->code);
          w.bytes(f->text);
          ch_.write_packet(p);
          close_now();
        } else {
          send_error(f->code, f->state, f->text);
          ch_.flush();
        }
        return false;
      case fault_kind::proto9:
        if (greeting) *protocol = 9;
        return true;
      case fault_kind::wrong_seq:
        if (early) ch_.set_seq(static_cast<std::uint8_t>(ch_.seq() + 1));
        return true;
      case fault_kind::empty_reply:
        if (!early) return true;
        ch_.write_packet("");
        close_now();
        return false;
      case fault_kind::short_error:
        if (step != handshake_step::auth) return true;
        ch_.write_packet(std::string("\xFF\x15\x04", 3));
        close_now();
        return false;
      default:
        return true;
    }
  }

  // Runs the server side of the TLS handshake after a TLS request. A server without a TLS
  // context never offered it, so the connection cannot go on.
  bool switch_to_tls() {
    if (srv_.tls_context() == nullptr) {
      close_now();
      return false;
    }
    if (!survives_step_fault(handshake_step::tls)) return false;
    auto session = std::make_unique<tls_stream>();
    if (!session->accept(srv_.tls_context(), ch_.fd())) {
      close_now();
      return false;
    }
    // Logged as "TLS" with the name the client asked for, so that tests can see it.
    srv_.query_log().write(id_, "TLS", session->server_name());
    ch_.start_tls(std::move(session));
    return true;
  }

  bool deny_malformed() {
    send_error(1043, "08S01", "Bad handshake");
    ch_.flush();
    return false;
  }

  enum class verdict { ok, denied, switch_old };

  const account *find_account(std::string_view user) const {
    for (const account &a : srv_.options().accounts) {
      if (a.name == user) return &a;
    }
    return nullptr;
  }

  verdict verify(std::string_view user, std::string_view token) {
    const account *a = find_account(user);
    if (a == nullptr) return verdict::denied;
    if (token.empty()) return a->empty_password ? verdict::ok : verdict::denied;
    if (caps_ & cap_secure_connection) {
      if (a->stage2)
        return check_token_v41(token, scramble_, *a->stage2) ? verdict::ok : verdict::denied;
      // The account holds only the old hash: ask the client for the old token instead.
      return verdict::switch_old;
    }
    return check_token_old(token, std::string_view(scramble_).substr(0, 8), a->old)
               ? verdict::ok
               : verdict::denied;
  }

  verdict verify_old_answer(std::string_view user, std::string_view token) {
    const account *a = find_account(user);
    if (a == nullptr) return verdict::denied;
    if (token.empty()) return a->empty_password ? verdict::ok : verdict::denied;
    return check_token_old(token, std::string_view(scramble_).substr(0, 8), a->old)
               ? verdict::ok
               : verdict::denied;
  }

  // ---- command loop ----

  void loop() {
    std::string pkt;
    while (!closed_) {
      ch_.start_command();
      extra_status_ = 0;
      read_status st = ch_.read_packet(pkt, srv_.options().max_packet);
      if (st == read_status::too_large) {
        send_error(1153, "08S01", "Got a packet bigger than 'max_allowed_packet' bytes");
        close_now();
        return;
      }
      if (st != read_status::ok || pkt.empty()) return;
      std::uint8_t cmd = static_cast<std::uint8_t>(pkt[0]);
      std::string_view arg = std::string_view(pkt).substr(1);
      command_handler h = cmd < handlers.size() ? handlers[cmd] : nullptr;
      if (h == nullptr) {
        srv_.query_log().write(id_, "Unknown", std::to_string(cmd));
        send_error(1047, "08S01", "Unknown command");
      } else {
        (this->*h)(arg);
      }
      if (!closed_ && !ch_.flush()) return;
    }
  }

  void com_quit(std::string_view) {
    srv_.query_log().write(id_, "Quit", "");
    close_now();
  }

  void com_init_db(std::string_view arg) {
    srv_.query_log().write(id_, "Init DB", arg);
    if (const fault_spec *f = query_fault(arg)) {
      if (apply_simple_fault(*f)) return;
    }
    std::lock_guard lock(srv_.catalog().mu);
    if (srv_.catalog().find_db(arg) == nullptr) {
      send_error(1049, "42000", "Unknown database '" + std::string(arg) + "'");
      return;
    }
    state_.db = std::string(arg);
    send_ok();
  }

  void com_query(std::string_view sql) {
    srv_.query_log().write(id_, "Query", sql);
    std::vector<std::string_view> parts = ex_.split_query(sql);
    if (parts.size() > 1) {
      if ((client_caps_ & cap_multi_statements) == 0) {
        // Without the capability a second statement is a syntax error, as for any stray text.
        sql_reply r = syntax_error(parts[1]);
        send_error(r.code, r.sqlstate, r.message);
        return;
      }
      for (std::size_t i = 0; i < parts.size() && !closed_; ++i) {
        const bool last = i + 1 == parts.size();
        if (!answer_statement(parts[i], !last)) return;
      }
      return;
    }
    answer_statement(sql, false);
  }

  // Runs one statement and sends its reply, with the 0x0008 bit when `more` replies follow.
  // False when the reply was an error or replaced by a fault: the statements after it do not run.
  bool answer_statement(std::string_view sql, bool more) {
    const fault_spec *f = query_fault(sql);
    if (f && f->kind == fault_kind::infile && !f->rows && !f->fields) {
      local_infile(*f);
      return false;
    }
    if (f && !f->rows && !f->fields && apply_simple_fault(*f)) return false;
    sql_reply r = ex_.execute(sql);
    if (f && f->kind == fault_kind::no_rows) drop_rows(r);
    if (f && reshapes_result(*f)) reshape_result(*f, r);
    const bool second = f && f->kind == fault_kind::second_result;
    const bool left_set = f && f->kind == fault_kind::more_results;
    set_more_results(more || second || left_set);
    send_reply(r, f);
    if (second && !closed_ && r.kind != sql_reply::reply_kind::error) {
      set_more_results(more);
      text_result extra({"second_result"});
      extra.add({"2"});
      sql_reply x = extra.take();
      send_reply(x, nullptr);
    }
    return r.kind != sql_reply::reply_kind::error && !closed_;
  }

  // The no-rows fault: the result keeps its columns and loses every row.
  static void drop_rows(sql_reply &r) {
    r.rows.clear();
    r.shared_rows.reset();
    r.picked.reset();
    r.wire_image.reset();
  }

  void set_more_results(bool on) {
    extra_status_ = static_cast<std::uint16_t>(on ? extra_status_ | status_more_results
                                                  : extra_status_ & ~status_more_results);
  }

  // The local-infile exchange: ask for a file, then (if the client offered local files) read
  // its packets up to the empty one. What arrives is logged as "Infile data"; the reply is OK with
  // the number of lines, or an error when the client sent nothing (it could not read the file).
  void local_infile(const fault_spec &f) {
    std::string request = "\xFB";
    request += f.text_given ? f.text : std::string("injected.txt");
    ch_.write_packet(request);
    // A client that did not offer local files sends nothing back; it reports the request as
    // malformed and goes on with its next command.
    if ((client_caps_ & cap_local_files) == 0) return;
    if (!ch_.flush()) return;
    std::string data, pkt;
    for (;;) {
      read_status st = ch_.read_packet(pkt, srv_.options().max_packet);
      if (st != read_status::ok) {
        closed_ = true;
        return;
      }
      if (pkt.empty()) break;
      data += pkt;
    }
    srv_.query_log().write(id_, "Infile data", data);
    if (data.empty()) {
      send_error(1085, "HY000", "The file '" + request.substr(1) + "' sent nothing to load");
      return;
    }
    std::uint64_t lines = static_cast<std::uint64_t>(std::count(data.begin(), data.end(), '\n'));
    if (data.back() != '\n') ++lines;
    send_ok(lines, 0, 0,
            "Records: " + std::to_string(lines) + "  Deleted: 0  Skipped: 0  Warnings: 0");
  }

  void com_field_list(std::string_view arg) {
    std::string_view table = arg.substr(0, arg.find('\0'));
    std::string_view wild =
        table.size() < arg.size() ? arg.substr(table.size() + 1) : std::string_view();
    srv_.query_log().write(id_, "Field List",
                           std::string(table) + (wild.empty() ? "" : " " + std::string(wild)));
    server_catalog &cat = srv_.catalog();
    std::lock_guard lock(cat.mu);
    database *d = state_.db.empty() ? nullptr : cat.find_db(state_.db);
    if (d == nullptr) {
      send_error(1046, "3D000", "No database selected");
      return;
    }
    auto it = d->tables.find(std::string(table));
    if (it == d->tables.end()) {
      send_error(1146, "42S02",
                 "Table '" + state_.db + "." + std::string(table) + "' doesn't exist");
      return;
    }
    for (const column_def &c : it->second.columns) {
      ch_.write_packet(
          encode_field(describe_column(c, it->second, *d, ex_.results_collation()), true, false));
    }
    send_eof();
  }

  void com_refresh(std::string_view arg) {
    srv_.query_log().write(id_, "Refresh",
                           arg.empty() ? "" : std::to_string(static_cast<std::uint8_t>(arg[0])));
    if (const fault_spec *f = query_fault("refresh")) {
      if (apply_simple_fault(*f)) return;
    }
    constexpr std::uint8_t refresh_log = 2;
    if (!arg.empty() && (static_cast<std::uint8_t>(arg[0]) & refresh_log) != 0 &&
        srv_.catalog().binlog_on)
      rotate_binary_log(*srv_.catalog().consistency);
    send_ok();
  }

  // Commands with nothing to do but be logged and answered OK.
  void log_and_ok(std::string_view command) {
    srv_.query_log().write(id_, command, "");
    send_ok();
  }
  void com_shutdown(std::string_view) { log_and_ok("Shutdown"); }
  void com_statistics(std::string_view) {
    srv_.query_log().write(id_, "Statistics", "");
    ch_.write_packet(
        "Uptime: 1  Threads: 1  Questions: 1  Slow queries: 0  Opens: 0  Flush tables: 1  "
        "Open tables: 0  Queries per second avg: 1.000");
  }
  void com_process_info(std::string_view) {
    srv_.query_log().write(id_, "Processlist", "");
    sql_reply r = ex_.execute("SHOW PROCESSLIST");
    send_reply(r, nullptr);
  }
  void com_process_kill(std::string_view arg) {
    byte_reader r(arg);
    std::uint32_t victim = r.u32();
    srv_.query_log().write(id_, "Kill", std::to_string(victim));
    if (!r.ok() || victim != id_) {
      send_error(1094, "HY000", "Unknown thread id: " + std::to_string(victim));
      return;
    }
    send_ok();
    close_now();
  }
  void com_debug(std::string_view) { log_and_ok("Debug"); }
  void com_ping(std::string_view) { log_and_ok("Ping"); }
  void com_set_option(std::string_view arg) {
    byte_reader r(arg);
    srv_.query_log().write(id_, "Set option", std::to_string(r.u16()));
    send_ok();
  }

  void com_change_user(std::string_view arg) {
    byte_reader r(arg);
    std::string user(r.cstr());
    std::string token;
    if (caps_ & cap_secure_connection) {
      std::uint8_t len = r.remaining() ? r.u8() : 0;
      token = std::string(r.bytes(len));
    } else {
      token = std::string(r.cstr());
    }
    std::string db = r.remaining() ? std::string(r.cstr()) : std::string();
    srv_.query_log().write(id_, "Change user", user + (db.empty() ? "" : " on " + db));
    if (!r.ok()) {
      send_error(1043, "08S01", "Bad handshake");
      return;
    }
    verdict v = verify(user, token);
    if (v == verdict::switch_old) {
      ch_.write_packet(std::string(1, static_cast<char>(0xFE)));
      if (!ch_.flush()) return;
      std::string answer;
      if (ch_.read_packet(answer, 1024) != read_status::ok) {
        closed_ = true;
        return;
      }
      token = answer.substr(0, answer.find('\0'));
      v = verify_old_answer(user, token);
    }
    if (v != verdict::ok) {
      send_error(1045, "28000",
                 "Access denied for user '" + user + "'@'" + state_.host +
                     "' (using password: " + (token.empty() ? "NO" : "YES") + ")");
      return;
    }
    if (!db.empty()) {
      std::lock_guard lock(srv_.catalog().mu);
      if (srv_.catalog().find_db(db) == nullptr) {
        send_error(1049, "42000", "Unknown database '" + db + "'");
        return;
      }
    }
    state_ = session_state{};
    state_.user = user;
    state_.host = peer_host(ch_.fd(), local_);
    state_.db = db;
    send_ok();
  }

  // ---- prepared statements (prepared.cpp answers; the session lends it its packets)

  class stmt_sink : public packet_sink {
   public:
    explicit stmt_sink(client_session &s) : s_(s) {}
    void packet(std::string_view payload) override { s_.ch_.write_packet(payload); }
    void ok(std::uint64_t affected, std::uint64_t insert_id, std::uint16_t warnings) override {
      s_.send_ok(affected, insert_id, warnings);
    }
    void error(std::uint16_t code, std::string_view state, std::string_view message) override {
      s_.send_error(code, state, message);
    }
    void eof(std::uint16_t extra) override {
      const std::uint16_t saved = s_.extra_status_;
      s_.extra_status_ = static_cast<std::uint16_t>(saved | extra);
      s_.send_eof();
      s_.extra_status_ = saved;
    }
    void field(const field_desc &f, bool malformed) override {
      s_.ch_.write_packet(s_.encode_field(f, false, malformed));
    }
    void log(std::string_view command, std::string_view argument) override {
      s_.srv_.query_log().write(s_.id_, command, argument);
    }

   private:
    client_session &s_;
  };

  // Faults with rows= strike the binary rows of an execute; the others the prepare reply.
  const fault_spec *stmt_fault(std::string_view text, bool at_execute) {
    for (const fault_spec &f : srv_.options().faults) {
      if (f.kind == fault_kind::compress_split || f.kind == fault_kind::compress_raw) continue;
      if (f.rows.has_value() == at_execute && f.matches_query(text) && f.take()) return &f;
    }
    return nullptr;
  }

  void com_stmt_prepare(std::string_view sql) {
    stmt_sink sink(*this);
    stmts_.prepare(sql, sink, stmt_fault(sql, false));
  }
  void com_stmt_execute(std::string_view arg) {
    stmt_sink sink(*this);
    stmts_.execute(arg, sink, stmt_fault(stmts_.text_of(arg), true));
  }
  void com_stmt_fetch(std::string_view arg) {
    stmt_sink sink(*this);
    stmts_.fetch(arg, sink);
  }
  void com_stmt_send_long_data(std::string_view arg) {
    srv_.query_log().write(id_, "Long Data", std::to_string(arg.size() > 6 ? arg.size() - 6 : 0));
    stmts_.send_long_data(arg);
  }
  void com_stmt_close(std::string_view arg) {
    srv_.query_log().write(id_, "Close stmt", "");
    stmts_.close(arg);
  }
  void com_stmt_reset(std::string_view arg) {
    srv_.query_log().write(id_, "Reset stmt", "");
    stmt_sink sink(*this);
    stmts_.reset(arg, sink);
  }

  // Faults that replace the whole reply. Returns true when the reply was replaced.
  bool apply_simple_fault(const fault_spec &f) {
    switch (f.kind) {
      case fault_kind::error:
        send_error(f.code, f.state, f.text);
        return true;
      case fault_kind::close:
        close_now();
        return true;
      case fault_kind::close_mid:
        send_error(f.code, f.state, f.text);
        ch_.flush_truncated(ch_.pending_size() / 2);
        close_now();
        return true;
      case fault_kind::empty_reply:
        ch_.write_packet("");
        return true;
      case fault_kind::ok_reply:
        send_ok();
        return true;
      case fault_kind::short_error:
        ch_.write_packet(std::string("\xFF\x15\x04", 3));
        return true;
      case fault_kind::infile:
        local_infile(f);
        return true;
      case fault_kind::stall:
        if (!stall(f)) close_now();
        return closed_;
      case fault_kind::hold:
        if (!srv_.hold()) close_now();
        return closed_;
      case fault_kind::wrong_seq:
        bump_sequence();
        return false;
      case fault_kind::corrupt_zlib:
        ch_.corrupt_next_compressed();
        return false;
      case fault_kind::more_results:
        extra_status_ = status_more_results;
        return false;
      default:
        return false;
    }
  }

  // A stall of a statement or its result, noted on standard error so that a test can tell that
  // it struck. False when the server stops meanwhile.
  bool stall(const fault_spec &f) {
    std::fprintf(stderr, "korvo-testserver: stall of %g seconds\n", f.seconds);
    return srv_.pause(f.seconds);
  }

  // Skews the next number the client checks: the packet number, or in compressed mode the
  // number of the next compressed packet.
  void bump_sequence() {
    // What is queued goes out first under its right number, so the skew falls on the next
    // compressed packet.
    if (ch_.compressed()) ch_.flush();
    ch_.skew_sequence();
  }

  // Faults that strike in the middle of a result, at row or descriptor `at`.
  // Returns true when the rest of the reply must not be sent.
  bool apply_stream_fault(const fault_spec &f, std::size_t columns) {
    switch (f.kind) {
      case fault_kind::error:
        send_error(f.code, f.state, f.text);
        return true;
      case fault_kind::close:
        close_now();
        return true;
      case fault_kind::close_mid: {
        std::string p;
        byte_writer w(p);
        for (std::size_t i = 0; i < columns; ++i) w.lenenc_str("partial-row-value");
        std::size_t before = ch_.pending_size();
        ch_.write_packet(p);
        ch_.flush_truncated(before + 4 + p.size() / 2);
        close_now();
        return true;
      }
      case fault_kind::oversize: {
        std::string p;
        byte_writer w(p);
        w.lenenc(f.size);
        p.append(f.size, 'x');
        for (std::size_t i = 1; i < columns; ++i) w.u8(lenenc_null);
        ch_.write_packet(p);
        return false;
      }
      case fault_kind::stall:
      case fault_kind::hold:
        ch_.flush();
        if (!(f.kind == fault_kind::stall ? stall(f) : srv_.hold())) {
          close_now();
          return true;
        }
        return false;
      case fault_kind::wrong_seq:
        bump_sequence();
        return false;
      case fault_kind::corrupt_zlib:
        ch_.flush();
        ch_.corrupt_next_compressed();
        return false;
      case fault_kind::empty_reply:
        ch_.write_packet("");
        return true;
      case fault_kind::short_error:
        ch_.write_packet(std::string("\xFF\x15\x04", 3));
        return true;
      case fault_kind::bad_row_length: {
        std::string p;
        byte_writer w(p);
        w.lenenc(200);
        w.bytes("short");
        ch_.write_packet(p);
        return true;
      }
      case fault_kind::more_results:
        extra_status_ = status_more_results;
        return false;
      default:
        return false;
    }
  }

  void send_reply(sql_reply &r, const fault_spec *f) {
    if (r.kind == sql_reply::reply_kind::error) {
      send_error(r.code, r.sqlstate, r.message);
      return;
    }
    if (r.kind == sql_reply::reply_kind::ok) {
      if (f && f->rows) apply_simple_fault(*f);
      if (!closed_) send_ok(r.affected, r.insert_id, r.warnings, r.info);
      return;
    }
    bool extra_column = f && f->kind == fault_kind::wrong_count;
    std::size_t ncols = r.fields.size() + (extra_column ? 1 : 0);
    std::string p;
    byte_writer(p).lenenc(ncols);
    ch_.write_packet(p);
    for (std::size_t i = 0; i < r.fields.size(); ++i) {
      if (f && f->fields && *f->fields == i && f->kind != fault_kind::bad_field) {
        if (apply_stream_fault(*f, r.fields.size())) return;
      }
      bool malformed = f && f->kind == fault_kind::bad_field && f->fields.value_or(0) == i;
      ch_.write_packet(encode_field(r.fields[i], false, malformed));
    }
    if (extra_column) {
      field_desc extra;
      extra.name = extra.org_name = "injected_extra";
      ch_.write_packet(encode_field(extra, false, false));
    }
    send_eof();
    std::size_t n = r.row_count();
    const bool row_fault = f != nullptr && f->rows.has_value();
    const std::uint64_t at = row_fault ? *f->rows : 0;
    if (!row_fault && !extra_column && r.wire_image && ch_.seq() == r.wire_first_seq) {
      ch_.write_framed(*r.wire_image, r.wire_next_seq);
      if (ch_.failed()) return;
      send_eof();
      return;
    }
    if (!row_fault && !extra_column) {
      ch_.write_packets(n, [&r](std::size_t i) { return r.row(i); });
      if (ch_.failed()) return;
      send_eof();
      return;
    }
    for (std::size_t i = 0; i < n; ++i) {
      if (row_fault && at == i && apply_stream_fault(*f, r.fields.size())) return;
      if (closed_ || ch_.failed()) return;
      if (row_fault && at == i && f->kind == fault_kind::trailing_bytes) {
        // One more well-formed value unless the fault names the bytes: the row's values all
        // decode, and only its length says that it is not the row the descriptors announced.
        ch_.write_packet(std::string(r.row(i)) +
                         (f->text_given ? f->text : std::string("\x05") + "extra"));
        continue;
      }
      if (extra_column) {
        std::string row(r.row(i));
        row.push_back(static_cast<char>(lenenc_null));
        ch_.write_packet(row);
      } else {
        ch_.write_packet(r.row(i));
      }
    }
    if (row_fault && at >= n && apply_stream_fault(*f, r.fields.size())) return;
    send_eof();
  }

  server_instance &srv_;
  channel ch_;
  std::uint32_t id_;
  bool local_;
  std::uint32_t caps_;
  std::uint32_t client_caps_ = 0;
  std::string scramble_;
  server_config cfg_;
  session_state state_;
  sql_executor ex_;
  prepared_statements stmts_{ex_};
  std::uint16_t extra_status_ = 0;
  bool closed_ = false;
};

std::array<client_session::command_handler, 32> client_session::make_handlers() {
  std::array<client_session::command_handler, 32> h{};
  h[cmd_quit] = &client_session::com_quit;
  h[cmd_init_db] = &client_session::com_init_db;
  h[cmd_query] = &client_session::com_query;
  h[cmd_field_list] = &client_session::com_field_list;
  h[cmd_refresh] = &client_session::com_refresh;
  h[cmd_shutdown] = &client_session::com_shutdown;
  h[cmd_statistics] = &client_session::com_statistics;
  h[cmd_process_info] = &client_session::com_process_info;
  h[cmd_process_kill] = &client_session::com_process_kill;
  h[cmd_debug] = &client_session::com_debug;
  h[cmd_ping] = &client_session::com_ping;
  h[cmd_change_user] = &client_session::com_change_user;
  h[cmd_set_option] = &client_session::com_set_option;
  h[cmd_stmt_prepare] = &client_session::com_stmt_prepare;
  h[cmd_stmt_execute] = &client_session::com_stmt_execute;
  h[cmd_stmt_send_long_data] = &client_session::com_stmt_send_long_data;
  h[cmd_stmt_close] = &client_session::com_stmt_close;
  h[cmd_stmt_reset] = &client_session::com_stmt_reset;
  h[cmd_stmt_fetch] = &client_session::com_stmt_fetch;
  // The TLS switch arrives with its own handler.
  return h;
}

const std::array<client_session::command_handler, 32> client_session::handlers = make_handlers();

}  // namespace

void run_session(server_instance &server, int fd, std::uint32_t connection_id, bool local) {
  client_session s(server, fd, connection_id, local);
  s.run();
  release_connection_locks(*server.catalog().consistency, connection_id);
  // Forget the descriptor while it is still open, so that its number cannot be reused meanwhile.
  server.forget(fd);
}

}  // namespace kots
