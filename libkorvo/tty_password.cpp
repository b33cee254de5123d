// The terminal password prompt: the prompt goes to the terminal, echo is switched off while the
// password is typed, and the terminal's previous settings come back on every path out, including
// an interrupting signal (which is then delivered as usual). Nothing typed is ever echoed.
// Reading passwords from option files or the environment is the connect module's.
#include "libkorvo/tty_password.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <openssl/crypto.h>

#include "kosys/memory.h"
#include "libkorvo/korvo.h"

namespace {

constexpr std::size_t password_limit = 79;
constexpr const char *default_prompt = "Enter password: ";
constexpr std::array<int, 6> restoring_signals = {SIGINT, SIGTERM, SIGQUIT,
                                                  SIGHUP, SIGTSTP, SIGPIPE};

// The terminal to restore when a signal arrives mid-prompt. A signal handler can reach nothing
// else, so this one record is process-wide; it is in use only while a prompt is open.
struct pending_restore {
  volatile sig_atomic_t active;
  volatile sig_atomic_t interrupted;
  int descriptor;
  termios settings;
  std::array<struct sigaction, restoring_signals.size()> previous;
  std::array<bool, restoring_signals.size()> caught;
};
pending_restore restore_on_signal;

void restore_and_redeliver(int signal_number) {
  if (restore_on_signal.active != 0) {
    tcsetattr(restore_on_signal.descriptor, TCSAFLUSH, &restore_on_signal.settings);
    restore_on_signal.active = 0;
  }
  restore_on_signal.interrupted = 1;
  // Let the signal do what it would have done without the prompt: the program's own handler
  // runs once this one returns, the default action ends or stops the process.
  for (std::size_t i = 0; i < restoring_signals.size(); ++i)
    if (restoring_signals[i] == signal_number)
      sigaction(signal_number, &restore_on_signal.previous[i], nullptr);
  raise(signal_number);
}

void write_all(int descriptor, const char *text, std::size_t length) {
  while (length > 0) {
    ssize_t n = write(descriptor, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<std::size_t>(n);
  }
}

// Echo off for the time the object lives, restored on every way out of the scope.
class echo_off {
 public:
  explicit echo_off(int descriptor) : descriptor_(descriptor) {
    if (tcgetattr(descriptor, &saved_) != 0) return;
    restore_on_signal.descriptor = descriptor;
    restore_on_signal.settings = saved_;
    restore_on_signal.interrupted = 0;
    struct sigaction action {};
    action.sa_handler = restore_and_redeliver;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < restoring_signals.size(); ++i) {
      sigaction(restoring_signals[i], nullptr, &restore_on_signal.previous[i]);
      // A signal the program ignores stays ignored.
      restore_on_signal.caught[i] = restore_on_signal.previous[i].sa_handler != SIG_IGN;
      if (restore_on_signal.caught[i]) sigaction(restoring_signals[i], &action, nullptr);
    }
    restore_on_signal.active = 1;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL);
    quiet.c_lflag |= ICANON;
    active_ = tcsetattr(descriptor, TCSAFLUSH, &quiet) == 0;
    if (!active_) release_signals();
  }
  ~echo_off() {
    if (!active_) return;
    if (restore_on_signal.active != 0) tcsetattr(descriptor_, TCSAFLUSH, &saved_);
    release_signals();
  }
  echo_off(const echo_off &) = delete;
  echo_off &operator=(const echo_off &) = delete;

 private:
  static void release_signals() {
    restore_on_signal.active = 0;
    for (std::size_t i = 0; i < restoring_signals.size(); ++i)
      if (restore_on_signal.caught[i])
        sigaction(restoring_signals[i], &restore_on_signal.previous[i], nullptr);
  }

  int descriptor_;
  termios saved_{};
  bool active_ = false;
};

}  // namespace

char *read_password_from(int input, int output, const char *prompt) {
  if (prompt == nullptr) prompt = default_prompt;
  std::array<char, password_limit + 1> typed{};
  std::size_t kept = 0;
  {
    // Echo goes off before the prompt appears, so nothing typed after the prompt is shown.
    echo_off quiet(input);
    write_all(output, prompt, std::strlen(prompt));
    for (;;) {
      char c = 0;
      ssize_t n = read(input, &c, 1);
      // After a handled signal the terminal echoes again: stop taking characters.
      if (n < 0 && errno == EINTR && restore_on_signal.interrupted == 0) continue;
      if (n <= 0 || c == '\n' || c == '\r') break;
      // Characters beyond the limit are read (so they do not reach the next reader) and dropped.
      if (kept < password_limit) typed[kept++] = c;
    }
  }
  write_all(output, "\n", 1);
  typed[kept] = '\0';
  char *copy = ko_strdup(typed.data(), kof_fatal);
  OPENSSL_cleanse(typed.data(), typed.size());
  return copy;
}

char *get_tty_password(const char *prompt) {
  int terminal = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (terminal < 0) return read_password_from(STDIN_FILENO, STDERR_FILENO, prompt);
  char *password = read_password_from(terminal, terminal, prompt);
  close(terminal);
  return password;
}
