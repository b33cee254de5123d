// korvo-testserver: command line, signals and the ready line. Everything else is in the
// server library so that tests can drive the pieces directly.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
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
bool split_host(const std::string &v, kots::SlaveHost &h) {
  std::size_t a = v.find(':');
  if (a == std::string::npos || a == 0) return false;
  h.host = v.substr(0, a);
  // For "db1:3306:u:p:q", a is 3 and b is 8, so the port text is "3306"; the next colon is at 10,
  // which leaves user "u" and password "p:q".
  std::size_t b = v.find(':', a + 1);
  std::string port = v.substr(a + 1, b == std::string::npos ? std::string::npos : b - a - 1);
  char *end = nullptr;
  long n = std::strtol(port.c_str(), &end, 10);
  // The end pointer must reach the terminator, so "3306x" is refused. A number too large for long
  // is clamped by strtol and then fails the upper bound.
  if (port.empty() || *end != '\0' || n <= 0 || n > 65535) return false;
  h.port = static_cast<int>(n);
  if (b != std::string::npos) {
    std::size_t c = v.find(':', b + 1);
    // A user without a password part is refused; an empty password still needs its colon.
    if (c == std::string::npos) return false;
    h.user = v.substr(b + 1, c - b - 1);
    h.password = v.substr(c + 1);
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  kots::ServerOptions opts;
  bool accounts_given = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances the loop index through the reference capture, so each call consumes one more
    // argument and an option must call it only once. The next argument is taken as it is, even
    // when it starts with dashes.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "korvo-testserver: %s needs a value\n", a.c_str());
        std::exit(1);
      }
      return argv[++i];
    };
    std::string name, password;
    if (a == "--port") {
      opts.port = std::atoi(value().c_str());
    } else if (a == "--socket") {
      opts.socket_path = value();
    } else if (a == "--catalog") {
      opts.catalogs.push_back(value());
    } else if (a == "--user" || a == "--old-user") {
      std::string v = value();
      if (!split_account(v, name, password)) {
        std::fprintf(stderr, "korvo-testserver: %s wants NAME:PASSWORD, got '%s'\n", a.c_str(),
                     v.c_str());
        return 1;
      }
      // A single account given here suppresses all the default accounts below.
      accounts_given = true;
      opts.accounts.push_back(a == "--user" ? kots::Account::from_password(name, password)
                                            : kots::Account::old_only(name, password));
    } else if (a == "--version") {
      opts.version = value();
      if (kots::version_number(opts.version) == 0) {
        std::fprintf(stderr, "korvo-testserver: version '%s' needs three numbers\n",
                     opts.version.c_str());
        return 1;
      }
    } else if (a == "--caps") {
      // Replaces the whole mask, read as hexadecimal with or without 0x. The --no-compress and
      // --no-v41 options clear bits in the current mask, so they have to follow --caps to have an
      // effect on it.
      opts.caps = static_cast<std::uint32_t>(std::strtoul(value().c_str(), nullptr, 16));
    } else if (a == "--no-compress") {
      opts.caps &= ~kots::kCapCompress;
    } else if (a == "--no-v41") {
      opts.caps &= ~(kots::kCapProtocol41 | kots::kCapSecureConnection);
    } else if (a == "--fault") {
      kots::Fault f;
      std::string err, fault_text = value();
      if (!kots::parse_fault(fault_text, f, err)) {
        std::fprintf(stderr, "korvo-testserver: --fault %s: %s\n", fault_text.c_str(), err.c_str());
        return 1;
      }
      opts.faults.push_back(std::move(f));
    } else if (a == "--query-log") {
      opts.query_log = value();
    } else if (a == "--outfile-dir") {
      opts.outfile_dir = value();
    } else if (a == "--control-fd") {
      opts.control_fd = std::atoi(value().c_str());
    } else if (a == "--generate") {
      opts.generate_rows = std::strtoull(value().c_str(), nullptr, 10);
    } else if (a == "--generate-mixed") {
      opts.generate_mixed_rows = std::strtoull(value().c_str(), nullptr, 10);
    } else if (a == "--max-packet") {
      opts.max_packet = std::strtoull(value().c_str(), nullptr, 10);
    } else if (a == "--no-binlog") {
      opts.binlog_on = false;
    } else if (a == "--binlog-base") {
      opts.binlog_base = value();
    } else if (a == "--lock-wait-timeout") {
      opts.lock_wait_seconds = std::strtod(value().c_str(), nullptr);
    } else if (a == "--no-files-table") {
      opts.files_table = false;
    } else if (a == "--cluster-nodes") {
      opts.cluster_nodes = static_cast<std::uint32_t>(std::strtoul(value().c_str(), nullptr, 10));
      // A count of zero, which is also what strtoul returns for text that is no number, becomes
      // one node.
      if (opts.cluster_nodes == 0) opts.cluster_nodes = 1;
    } else if (a == "--slave-status" || a == "--slave-host") {
      std::string v = value();
      kots::SlaveHost h;
      if (!split_host(v, h)) {
        std::fprintf(stderr, "korvo-testserver: %s wants HOST:PORT%s, got '%s'\n", a.c_str(),
                     a == "--slave-host" ? "[:USER:PASSWORD]" : "", v.c_str());
        return 1;
      }
      // The master needs only host and port; a user and password in the text are parsed but not
      // kept.
      if (a == "--slave-status") {
        opts.replication.master_host = h.host;
        opts.replication.master_port = h.port;
      } else {
        opts.replication.slaves.push_back(std::move(h));
      }
    } else if (a == "--slave-hosts-columns") {
      opts.replication.slave_hosts_columns = std::atoi(value().c_str());
      if (opts.replication.slave_hosts_columns != 5 && opts.replication.slave_hosts_columns != 7) {
        std::fprintf(stderr, "korvo-testserver: --slave-hosts-columns wants 5 or 7\n");
        return 1;
      }
    } else if (a == "--ssl-cert") {
      opts.tls.cert = value();
    } else if (a == "--ssl-key") {
      opts.tls.key = value();
    } else if (a == "--ssl-ca") {
      opts.tls.ca = value();
    } else if (a == "--tls-min-version" || a == "--tls-max-version") {
      std::string v = value();
      // Zero stands for a text that names no version. The conditional further down yields a
      // reference to one of the two limits, so a single assignment serves both options.
      int version = kots::tls_version_from_text(v);
      if (version == 0) {
        std::fprintf(stderr, "korvo-testserver: %s wants 1.0, 1.1, 1.2 or 1.3, got '%s'\n",
                     a.c_str(), v.c_str());
        return 1;
      }
      (a == "--tls-min-version" ? opts.tls.min_version : opts.tls.max_version) = version;
    } else if (a == "--help") {
      usage();
      return 0;
    } else {
      std::fprintf(stderr, "korvo-testserver: unknown option '%s'\n", a.c_str());
      usage();
      return 1;
    }
  }
  // Checked after the loop because the TLS options may come in any order.
  if ((!opts.tls.key.empty() || !opts.tls.ca.empty()) && !opts.tls.enabled()) {
    std::fprintf(stderr, "korvo-testserver: --ssl-key and --ssl-ca need --ssl-cert\n");
    return 1;
  }
  if (!accounts_given) {
    // The accounts every test catalog expects unless the test names its own.
    opts.accounts.push_back(kots::Account::from_password("root", "secret"));
    opts.accounts.push_back(kots::Account::from_password("nopw", ""));
    opts.accounts.push_back(kots::Account::old_only("oldpw", "oldsecret"));
    opts.accounts.push_back(kots::Account::from_password("limited", "limited"));
    // The test runner's login name, as a client finds it when no user is given.
    for (const char *var : {"USER", "LOGNAME", "LOGIN"}) {
      // The variables often hold the same name. The scan below includes accounts added in earlier
      // rounds, so the name is added once, and a login called "root" keeps the password set above.
      const char *login = std::getenv(var);
      if (login == nullptr || *login == '\0') continue;
      bool known = false;
      for (const kots::Account &a : opts.accounts) known = known || a.name == login;
      if (!known) opts.accounts.push_back(kots::Account::from_password(login, ""));
    }
  }

  // Signals are taken by one thread with sigwait, so that no handler has to reach the server.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  // This must come before the server is built, because new threads inherit the mask. A thread with
  // SIGTERM unblocked could receive it and end the process by the default action. sigwait also
  // requires the signals to be blocked.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  // Otherwise a write to a connection the client has closed would end the process instead of
  // returning an error.
  signal(SIGPIPE, SIG_IGN);

  // The options are moved away here, so the port and socket path are asked of the server
  // afterwards.
  kots::Server server(std::move(opts));
  std::string error;
  if (!server.start(error)) {
    std::fprintf(stderr, "korvo-testserver: %s\n", error.c_str());
    return 1;
  }
  // The thread refers to the server on this stack, so it has to be joined before main returns. It
  // handles one signal and ends; later ones stay blocked.
  std::thread signals([&server, set] {
    int sig = 0;
    sigwait(&set, &sig);
    server.stop();
  });
  std::printf("ready port=%d socket=%s\n", server.port(), server.socket_path().c_str());
  // Output to a pipe is buffered, so without the flush a parent process waiting for the ready line
  // would not see it.
  std::fflush(stdout);
  server.run();
  // run() may return without any signal having come, and the thread would then wait in sigwait
  // forever and block the join. The signal releases it, and its stop() call then comes after run()
  // has ended.
  pthread_kill(signals.native_handle(), SIGTERM);
  signals.join();
  return 0;
}
