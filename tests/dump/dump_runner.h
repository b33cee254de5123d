// Runs the korvodump binary of this build as a child process against a test server and captures
// what it writes and how it ends, so that tests see exactly what a user would.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/argv.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"
#include "tests/support/testserver_harness.h"

extern char **environ;

namespace ko_dump_test {

struct dump_run {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output (empty when redirected)
  std::string err;  // standard error
};

using ko_test::read_file;
using ko_test::write_file;

// Whether piece stands anywhere in text (a dump, its standard error, a statement).
inline bool has(std::string_view text, std::string_view piece) {
  return text.find(piece) != std::string_view::npos;
}

using ko_test::temp_dir;

// The names in a directory, without "." and "..": what a run left there.
inline std::set<std::string> files_in(const std::string &dir) {
  std::set<std::string> names;
  if (DIR *d = opendir(dir.c_str())) {
    while (dirent *e = readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

// Connection arguments for a running test server.
inline std::vector<std::string> connection_args(const ko_test::test_server &server) {
  return {"--no-defaults", "--host=127.0.0.1", "--port=" + std::to_string(server.port()),
          "--user=root", "--password=secret"};
}

// The child's argument vector: korvodump's path, then args; text holds the strings.
inline std::vector<char *> command_line(const std::vector<std::string> &args,
                                        std::vector<std::string> &text) {
  text = {KORVODUMP_PATH};
  text.insert(text.end(), args.begin(), args.end());
  return ko_test::argv_of(text);
}

// The child's exit status as dump_run keeps it: the status, or 128 + the signal that ended it.
inline int exit_status_of(int wait_status) {
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
}

// Runs korvodump with args. stdout_fd >= 0 replaces standard output (the child's output is then
// not captured); close_stdout leaves the child with a pipe whose reader is already gone.
inline dump_run run_korvodump(const std::vector<std::string> &args, int stdout_fd = -1,
                              bool closed_pipe = false) {
  temp_dir scratch;
  const std::string out_path = scratch.path() + "/out";
  const std::string err_path = scratch.path() + "/err";
  std::vector<std::string> argv_text;
  const std::vector<char *> argv = command_line(args, argv_text);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipe_fds[2] = {-1, -1};
  if (closed_pipe) {
    if (pipe(pipe_fds) != 0) return {};
    // The reader is gone before the child exists: were it closed after the spawn, a loaded
    // machine could let the child's first writes land in the pipe's buffer and succeed.
    close(pipe_fds[0]);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
  } else if (stdout_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
  }
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (closed_pipe) close(pipe_fds[1]);
  dump_run run;
  if (spawned != 0) return run;
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  run.status = exit_status_of(wait_status);
  if (stdout_fd < 0 && !closed_pipe) run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

// How the child starts when the run needs more than redirected streams: a file-size limit (the
// child ignores SIGXFSZ, so a write past the limit fails with EFBIG as on a full disk), standard
// output or error closed before korvodump starts, or one processor only (where korvodump formats
// rows on the thread that reads them).
struct child_setup {
  long file_size_limit = -1;  // bytes, or -1 for none
  bool close_stdout = false;
  bool close_stderr = false;
  bool one_processor = false;     // the child may run on one processor only (the first it may use)
  long address_space_limit = -1;  // bytes of address space (RLIMIT_AS), or -1 for no limit
};

inline dump_run run_korvodump_in(const std::vector<std::string> &args, const child_setup &setup) {
  temp_dir scratch;
  const std::string out_path = scratch.path() + "/out";
  const std::string err_path = scratch.path() + "/err";
  std::vector<std::string> argv_text;
  const std::vector<char *> argv = command_line(args, argv_text);
  // Everything the child needs is prepared here: between fork and exec it only makes calls
  // that are safe there.
  const pid_t pid = fork();
  if (pid == 0) {
    if (setup.close_stdout) {
      close(1);
    } else {
      const int fd = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 1) < 0) _exit(126);
      close(fd);
    }
    if (setup.close_stderr) {
      close(2);
    } else {
      const int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
      close(fd);
    }
    if (setup.file_size_limit >= 0) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{static_cast<rlim_t>(setup.file_size_limit),
                         static_cast<rlim_t>(setup.file_size_limit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
    }
    if (setup.one_processor) {
      cpu_set_t allowed;
      if (sched_getaffinity(0, sizeof(allowed), &allowed) != 0) _exit(126);
      int first = 0;
      while (first < CPU_SETSIZE && !CPU_ISSET(first, &allowed)) ++first;
      CPU_ZERO(&allowed);
      CPU_SET(first, &allowed);
      if (sched_setaffinity(0, sizeof(allowed), &allowed) != 0) _exit(126);
    }
    if (setup.address_space_limit >= 0) {
      const rlimit limit{static_cast<rlim_t>(setup.address_space_limit),
                         static_cast<rlim_t>(setup.address_space_limit)};
      if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  dump_run run;
  if (pid < 0) return run;
  int wait_status = 0;
  waitpid(pid, &wait_status, 0);
  run.status = exit_status_of(wait_status);
  if (!setup.close_stdout) run.out = read_file(out_path);
  if (!setup.close_stderr) run.err = read_file(err_path);
  return run;
}

// A korvodump child started without waiting for it, so that a test can act on it while it runs
// (send it a signal, or let another connection act while it runs); wait() collects it as
// run_korvodump does. A child still running when the object goes is killed and reaped.
class running_dump {
 public:
  explicit running_dump(const std::vector<std::string> &args) {
    std::vector<std::string> argv_text;
    const std::vector<char *> argv = command_line(args, argv_text);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~running_dump() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  running_dump(const running_dump &) = delete;
  running_dump &operator=(const running_dump &) = delete;

  [[nodiscard]] pid_t pid() const { return pid_; }
  // Whether the child has not ended yet.
  [[nodiscard]] bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  dump_run wait() {
    dump_run run;
    if (pid_ <= 0) return run;
    int wait_status = 0;
    waitpid(pid_, &wait_status, 0);
    pid_ = -1;
    run.status = exit_status_of(wait_status);
    run.out = read_file(out_path_);
    run.err = read_file(err_path_);
    return run;
  }

 private:
  temp_dir scratch_;
  std::string out_path_ = scratch_.path() + "/out";
  std::string err_path_ = scratch_.path() + "/err";
  pid_t pid_ = -1;
};

// Connection arguments plus the test's own.
inline dump_run dump(const ko_test::test_server &server, std::vector<std::string> args) {
  std::vector<std::string> all = connection_args(server);
  all.insert(all.end(), args.begin(), args.end());
  return run_korvodump(all);
}

// The harness builds the server options; the dump tests reach them beside the dump helpers.
using ko_test::catalog_from_file;
using ko_test::catalog_from_text;

// X'...' with the bytes in upper-case hexadecimal: any bytes as an SQL literal.
inline std::string sql_hex_literal(const std::string &bytes) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text = "X'";
  for (unsigned char c : bytes) {
    text += digits[c >> 4];
    text += digits[c & 0xF];
  }
  return text + "'";
}

// The round trip of a backup: dump a server holding catalog, load that dump into a fresh server
// and dump it again with the same arguments. second.status stays -1 when the reload failed.
struct reload_run {
  dump_run first;
  dump_run second;
  std::string reload_error;
};

inline reload_run dump_reload_dump(const std::string &catalog,
                                   const std::vector<std::string> &args) {
  reload_run run;
  {
    ko_test::test_server original(catalog_from_text(catalog));
    if (!original.ok()) {
      run.reload_error = "first server: " + original.error();
      return run;
    }
    run.first = dump(original, args);
  }
  if (run.first.status != 0) return run;
  ko_test::test_server reloaded(catalog_from_text(run.first.out));
  if (!reloaded.ok()) {
    run.reload_error = reloaded.error();
    return run;
  }
  run.second = dump(reloaded, args);
  return run;
}

}  // namespace ko_dump_test
