// Process handling for test_server: temporary directory, spawn with a control pipe on the
// server's standard input, wait for the ready line, and an orderly stop.
#include "tests/support/testserver_harness.h"
#include "tests/support/argv.h"
#include "tests/support/files.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

// Runs the test server as a child process with a temporary directory of its own. The constructor
// writes the catalogs, spawns the server and waits until its ready line gives the port; on failure
// it leaves ok_ false and a reason in error_. The control pipe links both sides: release_held
// writes bytes into it, and stop closes it to ask the server to exit. The query log and standard
// error are files in that directory, read afresh on each call, so they can be inspected while the
// server runs or after stop.
extern char **environ;

namespace ko_test {

const char *testserver_binary() {
  return KO_TESTSERVER_PATH;
}
const char *standard_catalog() {
  return KO_TESTSERVER_CATALOG;
}

namespace {

// Undoes the escaping that keeps each logged command on one line. Backslash n becomes a newline
// and a doubled backslash a single one; a lone backslash at the very end is kept.
std::string unescape(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out.push_back(c == 'n' ? '\n' : c == 'r' ? '\r' : c == 't' ? '\t' : c);
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

}  // namespace

test_server::test_server(const test_server_options &opts) {
  if (!scratch_.ok()) {
    error_ = scratch_.error();
    return;
  }
  dir_ = scratch_.path();
  outfile_dir_ = dir_ + "/outfiles";
  std::filesystem::create_directory(outfile_dir_);
  log_path_ = dir_ + "/query.log";
  if (opts.with_socket) socket_ = dir_ + "/korvo.sock";

  // Control descriptor 0 matches the dup2 below, which puts the pipe's read end on the child's
  // standard input.
  std::vector<std::string> args = {
      testserver_binary(), "--port",        "0",         "--control-fd", "0", "--query-log",
      log_path_,           "--outfile-dir", outfile_dir_};
  if (opts.with_socket) {
    args.push_back("--socket");
    args.push_back(socket_);
  }
  for (const std::string &f : opts.catalog_files) {
    args.push_back("--catalog");
    args.push_back(f);
  }
  for (std::size_t i = 0; i < opts.catalog_texts.size(); ++i) {
    std::string path = dir_ + "/catalog" + std::to_string(i) + ".sql";
    // The unnamed stream is closed at the end of this statement, so the file is complete before
    // the server starts.
    std::ofstream(path, std::ios::binary) << opts.catalog_texts[i];
    args.push_back("--catalog");
    args.push_back(path);
  }
  args.insert(args.end(), opts.args.begin(), opts.args.end());

  int control[2], out[2];
  // Close-on-exec keeps a server started in parallel from inheriting this control pipe's write
  // end, which would hide its closing from our server. The dup2 copies lack the flag and stay open
  // in the child.
  if (::pipe2(control, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) {
    error_ = "pipe: " + std::string(std::strerror(errno));
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, control[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  std::string err_path = dir_ + "/stderr.txt";
  posix_spawn_file_actions_addopen(&fa, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  const std::vector<char *> argv = argv_of(args);
  int rc = posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(control[0]);
  ::close(out[1]);
  control_fd_ = control[1];
  // posix_spawn returns the error number instead of setting errno. pid_ is then unspecified, so it
  // goes back to -1 and stop will not wait for it.
  if (rc != 0) {
    pid_ = -1;
    ::close(out[0]);
    error_ = std::string("cannot start ") + testserver_binary() + ": " + std::strerror(rc);
    return;
  }

  // The server prints one line once it listens; no sleeping, so many can start at once.
  std::string line;
  // The limit covers the whole start, not each read: left shrinks as pieces of the line arrive.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (line.find('\n') == std::string::npos) {
    int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                    deadline - std::chrono::steady_clock::now())
                                    .count());
    pollfd p{out[0], POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
    char buf[256];
    ssize_t n = ::read(out[0], buf, sizeof buf);
    // End of file means the server closed its output, normally by exiting early; it can be seen
    // only because the parent closed its own copy of out[1].
    if (n <= 0) break;
    line.append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  if (std::sscanf(line.c_str(), "ready port=%d", &port_) != 1) {
    // Timeout, early exit and an unexpected line all end here. Stopping first lets the server
    // finish writing before its standard error is read.
    stop();
    error_ = "korvo-testserver did not become ready: " + stderr_text();
    return;
  }
  ok_ = true;
}

bool test_server::release_held(unsigned count) {
  const std::string bytes(count, 'r');
  std::size_t done = 0;
  // After stop the descriptor is -1, so nothing is written and the result is false for a nonzero
  // count.
  while (control_fd_ >= 0 && done < bytes.size()) {
    const ssize_t n = ::write(control_fd_, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return done == bytes.size();
}

int test_server::stop() {
  // Closing the pipe is the request to exit, so it must precede the wait. Resetting both members
  // makes a second call return the saved status at once.
  if (control_fd_ >= 0) {
    ::close(control_fd_);
    control_fd_ = -1;
  }
  if (pid_ > 0) {
    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool term_sent = false;
    for (;;) {
      pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_ || (r < 0 && errno != EINTR)) break;
      // Ten seconds are allowed for an orderly exit, then SIGTERM and five more, then SIGKILL with
      // a blocking wait so that no zombie remains.
      if (std::chrono::steady_clock::now() > deadline) {
        ::kill(pid_, term_sent ? SIGKILL : SIGTERM);
        if (term_sent) {
          ::waitpid(pid_, &status, 0);
          break;
        }
        term_sent = true;
        deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // A death by signal is reported as shells do: SIGKILL, number 9, gives 137.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    pid_ = -1;
  }
  return status_;
}

test_server::~test_server() {
  stop();  // the directory goes with scratch_, once the server no longer writes into it
}

std::vector<logged_command> test_server::query_log() const {
  std::vector<logged_command> out;
  std::istringstream in(read_file(log_path_));
  std::string line;
  while (std::getline(in, line)) {
    std::size_t t1 = line.find('\t');
    std::size_t t2 = t1 == std::string::npos ? std::string::npos : line.find('\t', t1 + 1);
    // Skips lines without two tabs, such as one still being written. Only the first two tabs
    // separate fields.
    if (t2 == std::string::npos) continue;
    logged_command c;
    c.connection = static_cast<unsigned>(std::strtoul(line.substr(0, t1).c_str(), nullptr, 10));
    c.command = line.substr(t1 + 1, t2 - t1 - 1);
    c.argument = unescape(std::string_view(line).substr(t2 + 1));
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::string> test_server::queries() const {
  std::vector<std::string> out;
  // The temporary vector lives as long as the loop, so its texts can be moved out.
  for (logged_command &c : query_log()) {
    if (c.command == "Query") out.push_back(std::move(c.argument));
  }
  return out;
}

std::string test_server::stderr_text() const {
  return read_file(dir_ + "/stderr.txt");
}

}  // namespace ko_test
