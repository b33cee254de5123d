// The dump's output layer (see output.h): every byte korvodump writes passes through here, and
// every write is followed by a check of the stream, so that a full disk or a closed pipe ends the
// run with status 5 instead of leaving a truncated dump behind an exit status of 0.
#include "client/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

#include "client/errors.h"
#include "client/run_state.h"
#include "kosys/errors.h"
#include "kosys/files.h"
#include "kosys/memory.h"

namespace {
// The largest pipe buffer an unprivileged process may ask for; 0 when it cannot be read.
long pipe_size_limit() {
  FILE *limit = std::fopen("/proc/sys/fs/pipe-max-size", "re");
  if (limit == nullptr) return 0;
  long bytes = 0;
  if (std::fscanf(limit, "%ld", &bytes) != 1) bytes = 0;
  std::fclose(limit);
  return bytes;
}
}  // namespace

void enlarge_pipe_buffer(int fd) {
  if (struct stat status{}; fstat(fd, &status) != 0 || !S_ISFIFO(status.st_mode)) return;
  const long current = fcntl(fd, F_GETPIPE_SZ);
  if (current < 0) return;
  // The system may refuse the limit itself (the user's pipes already hold their share of
  // memory): each smaller size is tried in turn, and the pipe keeps its size when none is given.
  for (long size = std::min(pipe_size_limit(), largest_pipe_buffer); size > current; size /= 2)
    if (fcntl(fd, F_SETPIPE_SZ, static_cast<int>(size)) >= 0) return;
}

void prepare_output_stream(FILE *stream) {
  std::setvbuf(stream, main_stream_buffer, _IOFBF, main_stream_buffer_size);
  if (const int fd = fileno(stream); fd >= 0) enlarge_pipe_buffer(fd);
}

void write_failed(int error) {
  // A write that failed for lack of memory (the compressing layer's codecs allocate as they
  // write) is out of memory like any other, and keeps its one status.
  if (error == ENOMEM) die(exit_out_of_memory, "Got errno %d on write: out of memory", error);
  die(exit_write_error, "Got errno %d on write", error);
}

void check_io(FILE *stream) {
  const int error = errno;  // the writers call this straight after their write
  if (std::ferror(stream)) write_failed(error);
}

void write_checked(FILE *stream, std::string_view bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), stream) != bytes.size())
    write_failed(errno);
  check_io(stream);
}

void write_direct(FILE *stream, std::string_view bytes) {
  if (bytes.empty()) return;
  std::fflush(stream);
  check_io(stream);
  const int fd = fileno(stream);
  if (fd < 0) {
    write_checked(stream, bytes);  // a stream without a descriptor of its own
    return;
  }
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      write_failed(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void print_checked(FILE *stream, const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vfprintf(stream, format, arguments);
  const int error = errno;
  va_end(arguments);
  if (written < 0) write_failed(error);
  check_io(stream);
}

void sync_output_checked(FILE *stream) {
  if (std::fflush(stream) != 0) write_failed(errno);
  check_io(stream);
  // On disk before anything relies on it (the purge of the binary logs); only a regular file can
  // be synced, a pipe or terminal has no disk behind it.
  if (struct stat status{}; fstat(fileno(stream), &status) == 0 && S_ISREG(status.st_mode) &&
                            ko_sync(fileno(stream), kof_no_flags) != 0)
    die(exit_write_error, "Got errno %d on sync of the dump output", ko_errno);
}

void close_output_checked(FILE *stream) {
  sync_output_checked(stream);
  if (stream == stdout) return;
  // ko_fclose keeps the close's own errno: what it does after the close may change errno.
  if (ko_fclose(stream, kof_no_flags) != 0) write_failed(ko_errno);
}

namespace {
[[noreturn]] void string_failure() {
  die(exit_out_of_memory, "Couldn't perform DYNAMIC_STRING operation: out of memory");
}
}  // namespace

void init_dynamic_string_checked(DYNAMIC_STRING *ds, const char *initial_text,
                                 std::size_t initial_size, std::size_t increment) {
  if (init_dynamic_string(ds, initial_text, initial_size, increment) != 0) string_failure();
}

void dynstr_append_checked(DYNAMIC_STRING *ds, const char *text) {
  if (dynstr_append(ds, text) != 0) string_failure();
}

void dynstr_append_mem_checked(DYNAMIC_STRING *ds, const char *bytes, std::size_t length) {
  if (dynstr_append_mem(ds, bytes, length) != 0) string_failure();
}

void dynstr_set_checked(DYNAMIC_STRING *ds, const char *text) {
  if (dynstr_set(ds, text) != 0) string_failure();
}

char *alloc_query_str(std::size_t size) {
  auto *query = static_cast<char *>(ko_malloc(size, kof_report));
  if (query == nullptr) die(exit_out_of_memory, "Couldn't allocate a query string: out of memory");
  return query;
}
