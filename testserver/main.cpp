// korvo-testserver: command line, signals and the ready line. Everything else is in the
// server library so that tests can drive the pieces directly.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "testserver/server.h"

namespace {

// Turns the command line into ServerOptions, starts the server, prints the ready line and serves
// until run() returns. Options are applied from left to right, so a later one overrides an earlier
// one that sets the same field, while accounts, catalogs, faults and slave hosts add up. A bad
// option ends the process with status 1 before a server exists. Signals are blocked before the
// server starts, and a separate thread waits for them and calls stop(). That thread is woken and
// joined before main returns.
void usage() {
  std::fputs(
      "usage: korvo-testserver [--port N] [--socket PATH] [--catalog FILE.sql]... [--user "
      "NAME:PASSWORD]...\n"
      "       [--old-user NAME:PASSWORD]... [--version TEXT] [--caps HEX] [--no-compress] "
      "[--no-v41]\n"
      "       [--fault KIND:KEY=VALUE,...]... [--query-log FILE] [--outfile-dir DIR]\n"
      "       [--control-fd N] [--generate N] [--generate-mixed N]\n"
      "       [--no-binlog] [--binlog-base NAME] [--lock-wait-timeout SECONDS] [--no-files-table]\n"
      "       [--max-packet BYTES] [--cluster-nodes N]\n"
      "       [--slave-status HOST:PORT] [--slave-host HOST:PORT[:USER:PASSWORD]]...\n"
      "       [--slave-hosts-columns 5|7]\n"
      "       [--ssl-cert FILE --ssl-key FILE [--ssl-ca FILE]] [--tls-min-version "
      "1.0|1.1|1.2|1.3]\n"
      "       [--tls-max-version 1.0|1.1|1.2|1.3]\n",
      stderr);
}

// Splits at the first colon, so the password may be empty or hold colons itself: "root:a:b" gives
// "root" and "a:b". An empty name is refused.
bool split_account(const std::string &v, std::string &name, std::string &password) {
  std::size_t colon = v.find(':');
  if (colon == std::string::npos) return false;
  name = v.substr(0, colon);
  password = v.substr(colon + 1);
  return !name.empty();
}

// HOST:PORT[:USER:PASSWORD]; the password is the rest, so it may hold colons.
bool split_host(const std::string &v, kots::slave_host &h) {
  std::size_t a = v.find(':');
  if (a == std::string::npos || a == 0) return false;
  h.host = v.substr(0, a);
  std::size_t b = v.find(':', a + 1);
  std::string port = v.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  char *end = nullptr;
  long n = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end != '\0' || n <= 0 || n > 65535) return false;
  h.port = static_cast<int>(n);
  if (b != std::string::npos) {
    std::size_t c = v.find(':', b + 1);
    if (c == std::string::npos) return false;
    h.user = v.substr(b + 1, c - b - 1);
    h.password = v.substr(c + 1);
  }
  return true;
}

// ---- options ----

// A handler is given the option's name and its value ("" for a flag); false when the value is
// refused, after saying why.
using option_handler = bool (*)(kots::server_options &opts, const std::string &name,
                                const std::string &value);

struct cli_option {
  std::string_view name;
  bool takes_value;
  option_handler apply;
};

// Options that keep their value as given, that read a decimal count (what does not read as a
// number is 0, as with the other numeric options), or that turn something off.
template <auto Field>
bool opt_text(kots::server_options &o, const std::string &, const std::string &v) {
  o.*Field = v;
  return true;
}

template <auto Field>
bool opt_tls_text(kots::server_options &o, const std::string &, const std::string &v) {
  o.tls.*Field = v;
  return true;
}

template <auto Field>
bool opt_int(kots::server_options &o, const std::string &, const std::string &v) {
  o.*Field = std::atoi(v.c_str());
  return true;
}

template <auto Field>
bool opt_count(kots::server_options &o, const std::string &, const std::string &v) {
  o.*Field = std::strtoull(v.c_str(), nullptr, 10);
  return true;
}

template <auto Field>
bool opt_off(kots::server_options &o, const std::string &, const std::string &) {
  o.*Field = false;
  return true;
}

bool opt_catalog(kots::server_options &o, const std::string &, const std::string &v) {
  o.catalogs.push_back(v);
  return true;
}

// --user NAME:PASSWORD, or --old-user for an account that knows only the old password hash.
bool opt_account(kots::server_options &o, const std::string &name, const std::string &v) {
  std::string user, password;
  if (!split_account(v, user, password)) {
    std::fprintf(stderr, "korvo-testserver: %s wants NAME:PASSWORD, got '%s'\n", name.c_str(),
                 v.c_str());
    return false;
  }
  o.accounts.push_back(name == "--user" ? kots::account::from_password(user, password)
                                        : kots::account::old_only(user, password));
  return true;
}

bool opt_version(kots::server_options &o, const std::string &, const std::string &v) {
  o.version = v;
  if (kots::version_number(o.version) == 0) {
    std::fprintf(stderr, "korvo-testserver: version '%s' needs three numbers\n", o.version.c_str());
    return false;
  }
  return true;
}

bool opt_caps(kots::server_options &o, const std::string &, const std::string &v) {
  o.caps = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 16));
  return true;
}

bool opt_no_compress(kots::server_options &o, const std::string &, const std::string &) {
  o.caps &= ~kots::cap_compress;
  return true;
}

bool opt_no_v41(kots::server_options &o, const std::string &, const std::string &) {
  o.caps &= ~(kots::cap_protocol41 | kots::cap_secure_connection);
  return true;
}

bool opt_fault(kots::server_options &o, const std::string &, const std::string &v) {
  kots::fault_spec f;
  std::string err;
  if (!kots::parse_fault(v, f, err)) {
    std::fprintf(stderr, "korvo-testserver: --fault %s: %s\n", v.c_str(), err.c_str());
    return false;
  }
  o.faults.push_back(std::move(f));
  return true;
}

bool opt_lock_wait_timeout(kots::server_options &o, const std::string &, const std::string &v) {
  o.lock_wait_seconds = std::strtod(v.c_str(), nullptr);
  return true;
}

bool opt_cluster_nodes(kots::server_options &o, const std::string &, const std::string &v) {
  o.cluster_nodes = static_cast<std::uint32_t>(std::strtoul(v.c_str(), nullptr, 10));
  if (o.cluster_nodes == 0) o.cluster_nodes = 1;
  return true;
}

// --slave-status HOST:PORT names the master a replica reads from; --slave-host adds a replica.
bool opt_slave(kots::server_options &o, const std::string &name, const std::string &v) {
  kots::slave_host h;
  if (!split_host(v, h)) {
    std::fprintf(stderr, "korvo-testserver: %s wants HOST:PORT%s, got '%s'\n", name.c_str(),
                 name == "--slave-host" ? "[:USER:PASSWORD]" : "", v.c_str());
    return false;
  }
  if (name == "--slave-status") {
    o.replication.master_host = h.host;
    o.replication.master_port = h.port;
  } else {
    o.replication.slaves.push_back(std::move(h));
  }
  return true;
}

bool opt_slave_hosts_columns(kots::server_options &o, const std::string &, const std::string &v) {
  o.replication.slave_hosts_columns = std::atoi(v.c_str());
  if (o.replication.slave_hosts_columns != 5 && o.replication.slave_hosts_columns != 7) {
    std::fprintf(stderr, "korvo-testserver: --slave-hosts-columns wants 5 or 7\n");
    return false;
  }
  return true;
}

bool opt_tls_version(kots::server_options &o, const std::string &name, const std::string &v) {
  int version = kots::tls_version_from_text(v);
  if (version == 0) {
    std::fprintf(stderr, "korvo-testserver: %s wants 1.0, 1.1, 1.2 or 1.3, got '%s'\n",
                 name.c_str(), v.c_str());
    return false;
  }
  (name == "--tls-min-version" ? o.tls.min_version : o.tls.max_version) = version;
  return true;
}

constexpr cli_option cli_options[] = {
    {"--port", true, opt_int<&kots::server_options::port>},
    {"--socket", true, opt_text<&kots::server_options::socket_path>},
    {"--catalog", true, opt_catalog},
    {"--user", true, opt_account},
    {"--old-user", true, opt_account},
    {"--version", true, opt_version},
    {"--caps", true, opt_caps},
    {"--no-compress", false, opt_no_compress},
    {"--no-v41", false, opt_no_v41},
    {"--fault", true, opt_fault},
    {"--query-log", true, opt_text<&kots::server_options::query_log>},
    {"--outfile-dir", true, opt_text<&kots::server_options::outfile_dir>},
    {"--control-fd", true, opt_int<&kots::server_options::control_fd>},
    {"--generate", true, opt_count<&kots::server_options::generate_rows>},
    {"--generate-mixed", true, opt_count<&kots::server_options::generate_mixed_rows>},
    {"--max-packet", true, opt_count<&kots::server_options::max_packet>},
    {"--no-binlog", false, opt_off<&kots::server_options::binlog_on>},
    {"--binlog-base", true, opt_text<&kots::server_options::binlog_base>},
    {"--lock-wait-timeout", true, opt_lock_wait_timeout},
    {"--no-files-table", false, opt_off<&kots::server_options::files_table>},
    {"--cluster-nodes", true, opt_cluster_nodes},
    {"--slave-status", true, opt_slave},
    {"--slave-host", true, opt_slave},
    {"--slave-hosts-columns", true, opt_slave_hosts_columns},
    {"--ssl-cert", true, opt_tls_text<&kots::tls_options::cert>},
    {"--ssl-key", true, opt_tls_text<&kots::tls_options::key>},
    {"--ssl-ca", true, opt_tls_text<&kots::tls_options::ca>},
    {"--tls-min-version", true, opt_tls_version},
    {"--tls-max-version", true, opt_tls_version},
};

const cli_option *find_option(std::string_view name) {
  for (const cli_option &o : cli_options) {
    if (o.name == name) return &o;
  }
  return nullptr;
}

// The command line into `opts`; an exit status when the program ends here (0 after --help).
std::optional<int> parse_command_line(int argc, char **argv, kots::server_options &opts) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help") {
      usage();
      return 0;
    }
    const cli_option *option = find_option(a);
    if (option == nullptr) {
      std::fprintf(stderr, "korvo-testserver: unknown option '%s'\n", a.c_str());
      usage();
      return 1;
    }
    std::string value;
    if (option->takes_value) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "korvo-testserver: %s needs a value\n", a.c_str());
        return 1;
      }
      value = argv[++i];
    }
    if (!option->apply(opts, a, value)) return 1;
  }
  if ((!opts.tls.key.empty() || !opts.tls.ca.empty()) && !opts.tls.enabled()) {
    std::fprintf(stderr, "korvo-testserver: --ssl-key and --ssl-ca need --ssl-cert\n");
    return 1;
  }
  return std::nullopt;
}

// The accounts every test catalog expects unless the test names its own.
void add_default_accounts(kots::server_options &opts) {
  opts.accounts.push_back(kots::account::from_password("root", "secret"));
  opts.accounts.push_back(kots::account::from_password("nopw", ""));
  opts.accounts.push_back(kots::account::old_only("oldpw", "oldsecret"));
  opts.accounts.push_back(kots::account::from_password("limited", "limited"));
  // The test runner's login name, as a client finds it when no user is given.
  for (const char *var : {"USER", "LOGNAME", "LOGIN"}) {
    const char *login = std::getenv(var);
    if (login == nullptr || *login == '\0') continue;
    bool known = false;
    for (const kots::account &a : opts.accounts) known = known || a.name == login;
    if (!known) opts.accounts.push_back(kots::account::from_password(login, ""));
  }
}

}  // namespace

int main(int argc, char **argv) {
  kots::server_options opts;
  if (std::optional<int> status = parse_command_line(argc, argv, opts)) return *status;
  // Only --user and --old-user fill the list.
  if (opts.accounts.empty()) add_default_accounts(opts);

  // Signals are taken by one thread with sigwait, so that no handler has to reach the server.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  kots::server_instance server(std::move(opts));
  std::string error;
  if (!server.start(error)) {
    std::fprintf(stderr, "korvo-testserver: %s\n", error.c_str());
    return 1;
  }
  std::thread signals([&server, set] {
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
  });
  std::printf("ready port=%d socket=%s\n", server.port(), server.socket_path().c_str());
  std::fflush(stdout);
  server.run();
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  return 0;
}
