// The whole dump, in process, against a server whose every answer comes from the fuzz input:
// korvodump_main (options, connect, selection, structure, data, triggers, footer) runs with
// options picked by the first bytes against a scripted peer that answers each statement with an
// OK or error packet, a result set whose column count, types, NULLs, odd lengths, row count and
// further results are read from the input, a raw packet, or a closed connection. --force keeps
// the run going past each failure, so one input reaches as far into the dump as it can.
// Besides the sanitizers, every run must end with a documented exit status (0 to 6), explain a
// non-zero status on standard error, and write "-- Dump completed" exactly when the status is 0.
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "client/driver.h"
#include "scripted_peer.h"

namespace {

constexpr std::size_t input_limit = 16 * 1024;  // every reply fits in the socket buffers
constexpr int result_depth_limit = 3;           // further results announced in a row

// Texts the dump's statements look for; a value byte below their count picks one, so that the
// fuzzer reaches the writers behind SHOW CREATE TABLE, SHOW TABLE STATUS and the like.
constexpr const char *dictionary[] = {
    "t1",
    "db1",
    "CREATE TABLE `t1` (\n  `a` int(11) DEFAULT NULL\n) ENGINE=KoISAM DEFAULT CHARSET=latin1",
    "KoISAM",
    "BASE TABLE",
    "VIEW",
    "utf8",
    "latin1",
    "1",
    "0",
    "-1.5e10",
    "NULL",
    "",
    "a",
    "CREATE DATABASE `db1` /*!40100 DEFAULT CHARACTER SET latin1 */",
    "binary",
};
constexpr std::size_t dictionary_size = sizeof(dictionary) / sizeof(dictionary[0]);

constexpr unsigned column_types[] = {0,  1,  2,  3,   4,   5,   6,   7,   8,   9,   10,  11, 12,
                                     13, 15, 16, 246, 247, 248, 249, 250, 251, 252, 253, 254};

// The input, read front to back by the peer thread; zeros once it runs out.
class script {
 public:
  void reset(const std::uint8_t *data, std::size_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    data_ = data;
    size_ = size;
    pos_ = 0;
  }
  bool exhausted() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pos_ >= size_;
  }
  std::uint8_t byte() {
    std::lock_guard<std::mutex> lock(mutex_);
    return pos_ < size_ ? data_[pos_++] : 0;
  }
  std::string bytes(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    n = std::min(n, size_ - pos_);
    std::string out(reinterpret_cast<const char *>(data_ + pos_), n);
    pos_ += n;
    return out;
  }

 private:
  std::mutex mutex_;
  const std::uint8_t *data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t pos_ = 0;
};

script input;

// One value of a row, in wire form.
std::string value() {
  const std::uint8_t b = input.byte();
  if (b < dictionary_size) return peer::lenenc_str(dictionary[b]);
  if (b < 32) return peer::lenenc_str(input.bytes(b - 16));
  switch (b) {
    case 32:
      return peer::null_value();
    case 33:
      return "\xFE" + std::string(8, '\xFF');  // decodes to the NULL length, is not NULL
    case 34:
      return "\xFC\xFF\x7F" + input.bytes(3);  // a length past the packet
    case 35:
      return peer::lenenc_str(input.bytes(input.byte()));
    default:
      return peer::lenenc_str(std::to_string(b - 36));
  }
}

void send_reply(peer::peer_connection &c, int depth);

void send_result(peer::peer_connection &c, int depth) {
  const unsigned count = input.byte() % 24;
  std::vector<peer::column_def> columns(count);
  for (peer::column_def &column : columns) {
    const std::uint8_t kind = input.byte();
    column.name = "c";
    column.type = column_types[kind % (sizeof(column_types) / sizeof(column_types[0]))];
    column.charset = (kind & 0x80) != 0 ? 63 : 33;
    column.flags = input.byte();
  }
  if (count == 0) {
    c.send(peer::lenenc_int(0));  // a column count of zero: an OK packet of one byte
  } else {
    c.header(columns);
    const unsigned rows = input.byte() % 6;
    for (unsigned r = 0; r < rows; ++r) {
      std::string row;
      for (unsigned i = 0; i < count; ++i) row += value();
      c.send(row);
    }
  }
  const std::uint8_t status = input.byte();
  const bool more = (status & 0x80) != 0 && depth < result_depth_limit;
  if (count != 0)
    c.eof(static_cast<std::uint16_t>(peer::status_autocommit | (more ? peer::status_more : 0)));
  if (more) send_reply(c, depth + 1);
}

void send_reply(peer::peer_connection &c, int depth) {
  if (input.exhausted()) {
    c.close();
    return;
  }
  switch (input.byte() % 8) {
    case 0:
      c.ok();
      break;
    case 1:
      c.error(static_cast<std::uint16_t>(1000 + input.byte()), "HY000", "fuzzed failure");
      break;
    case 5:
      // Any bytes as a packet, then the end: a packet that promises more (a column count, say)
      // would otherwise leave both ends waiting, the client as long as its time-out allows.
      c.send(input.bytes(input.byte()));
      c.close();
      break;
    case 6:
      c.close();
      break;
    default:
      send_result(c, depth);
  }
}

void answer(peer::peer_connection &c, std::uint8_t command, const std::string &statement) {
  // The session settings are answered as asked: their failure ends the run before the dump.
  if (command == 3 && (statement.find("SET @@SQL_MODE") != std::string::npos ||
                       statement.find("SET TIME_ZONE") != std::string::npos)) {
    c.ok();
    return;
  }
  send_reply(c, 0);
}

// Standard error of one run goes to a file, read back for the checks; the sanitizers keep the
// real standard error for their reports.
struct run_files {
  std::string dir;
  std::string out;
  std::string err;
  std::string socket;  // the peer's Unix socket
  int saved_stderr = -1;
};

run_files &files();

std::string slurp(const std::string &path);
bool in_run = false;  // korvodump_main is running: an exit now ends the fuzzer in the middle of it

// The run files and their directory go when the fuzzer ends. An end in the middle of a run (the
// dump tool called exit) shows first what that run wrote on standard error, which is its reason.
void remove_run_files() {
  if (in_run) {
    const std::string err = slurp(files().err);
    dprintf(files().saved_stderr,
            "dump_fuzz: the run ended the process; standard error of the run:\n%s\n", err.c_str());
  }
  std::remove(files().out.c_str());
  std::remove(files().err.c_str());
  std::remove(files().socket.c_str());
  ::rmdir(files().dir.c_str());
}

run_files &files() {
  // Never destroyed: the clean-up at exit still needs the paths.
  static run_files &f = *[] {
    auto *made_here = new run_files;
    run_files &made = *made_here;
    char pattern[] = "/tmp/ko_dump_fuzz_XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      std::perror("mkdtemp");
      std::abort();
    }
    made.dir = pattern;
    made.out = made.dir + "/out.sql";
    made.err = made.dir + "/err.txt";
    made.socket = made.dir + "/peer.sock";
    made.saved_stderr = dup(2);
    std::atexit(remove_run_files);
    __sanitizer_set_report_fd(
        reinterpret_cast<void *>(static_cast<std::intptr_t>(made.saved_stderr)));
    return made_here;
  }();
  return f;
}

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The peer is reached through a Unix socket: a TCP connection per input would leave thousands
// of closed connections a minute in TIME_WAIT, until no local port is left for a new peer or
// connection and runs fail for a reason that is not in their input.
std::vector<std::string> arguments_for(std::uint8_t mode) {
  std::vector<std::string> args = {"korvodump",
                                   "--no-defaults",
                                   "--force",
                                   "--host=localhost",
                                   "--socket=" + files().socket,
                                   "--user=root",
                                   "--skip-dump-date",
                                   "--comments",
                                   "--result-file=" + files().out};
  if ((mode & 0x01) != 0) args.push_back("--skip-quick");
  if ((mode & 0x02) != 0) args.push_back("--skip-extended-insert");
  if ((mode & 0x04) != 0) args.push_back("--hex-blob");
  if ((mode & 0x08) != 0) args.push_back("--complete-insert");
  if ((mode & 0x40) != 0) args.push_back("--no-data");
  if ((mode & 0x80) != 0) args.push_back("--net_buffer_length=4096");
  switch ((mode >> 4) & 3) {
    case 0:
      args.insert(args.end(), {"db1"});
      break;
    case 1:
      args.insert(args.end(), {"db1", "t1", "t2"});
      break;
    case 2:
      args.insert(args.end(), {"--databases", "db1", "db2"});
      break;
    default:
      args.push_back("--all-databases");
  }
  return args;
}

// The dump's own text goes with the report (its start and its end): a finding that depends on
// what earlier inputs left behind may not come back when its input is run alone.
[[noreturn]] void finding(const char *what, int status, const std::string &err,
                          const std::string &out) {
  constexpr std::size_t shown = 4096;
  const std::string text =
      out.size() <= 2 * shown ? out
                              : out.substr(0, shown) + "\n[...]\n" + out.substr(out.size() - shown);
  std::fprintf(
      stderr,
      "dump_fuzz: %s (status %d)\nstandard error of the run:\n%s\ndump text of the run:\n%s\n",
      what, status, err.c_str(), text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 2 || size > input_limit) return 0;
  const std::uint8_t mode = data[0];
  peer::peer_options options;
  switch (data[1] % 4) {
    case 0:
      options.version = "5.1.67-log";
      break;
    case 1:
      options.version = "5.0.95";
      break;
    case 2:
      options.version = "4.1.22";
      break;
    default:
      options.version = "4.0.30";
      options.caps = peer::caps_old;
  }
  input.reset(data + 2, size - 2);
  run_files &f = files();
  options.unix_path = f.socket;
  std::string err;
  int status = 0;
  {
    peer::scripted_peer server(options, answer);
    std::vector<std::string> args = arguments_for(mode);
    std::vector<char *> argv;
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::remove(f.out.c_str());  // a run that never opens it must not be judged by the last one
    const int err_fd = ::open(f.err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::fflush(stderr);
    ::dup2(err_fd, 2);
    ::close(err_fd);
    in_run = true;
    status = korvodump_main(static_cast<int>(args.size()), argv.data());
    in_run = false;
    std::fflush(stderr);
    ::dup2(f.saved_stderr, 2);
  }
  err = slurp(f.err);
  const std::string out = slurp(f.out);
  if (status < 0 || status > 6) finding("exit status outside 0 to 6", status, err, out);
  // The footer's own line, the last the dump writes (--skip-dump-date): the same words inside a
  // name or a value the server sent are not it.
  constexpr std::string_view footer = "\n-- Dump completed\n";
  const bool completed = out.size() >= footer.size() &&
                         out.compare(out.size() - footer.size(), footer.size(), footer) == 0;
  if (status != 0 && err.empty()) finding("non-zero status without a message", status, err, out);
  if (status == 0 && !completed)
    finding("status 0 without \"-- Dump completed\"", status, err, out);
  if (status != 0 && completed) finding("\"-- Dump completed\" after a failure", status, err, out);
  return 0;
}
