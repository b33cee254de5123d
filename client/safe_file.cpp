// Dump files that replace the previous ones only once complete (see safe_file.h). The temporary
// file is created with O_EXCL and O_NOFOLLOW in the final name's directory (so the rename is
// atomic and no link placed there can redirect it), gets the mode the final file must have, and
// is registered in a slot of run_state.h before anything is written, so that every way a run
// ends removes it: a failure through discard_dump_files, a signal through the interrupt handler.
#include "client/safe_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "client/errors.h"
#include "client/interrupts.h"
#include "client/output.h"
#include "client/run_state.h"
#include "kosys/errors.h"
#include "kosys/files.h"

namespace {

// The create mode of the runtime library's stream open (before the umask): a new final file
// gets what it got when it was opened directly.
constexpr mode_t new_file_mode = 0666;
constexpr int name_attempts = 100;

void report_create_failure(const char *path, int error) {
  ko_error(gerr_create, 0, path, error);
}

// A stream on a descriptor opened with flags; null (reported under report_name) on failure.
FILE *stream_on(int fd, const char *report_name) {
  if (fd < 0) {
    report_create_failure(report_name, errno);
    return nullptr;
  }
  FILE *stream = ko_fdopen(fd, report_name, O_WRONLY, kof_report);
  if (stream == nullptr) close(fd);
  return stream;
}

// What is not a regular file is written directly, as before: the data go where the name leads.
FILE *open_directly(const char *path, bool keep_text, link_rule links) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (keep_text ? O_APPEND : O_TRUNC);
  if (links == link_rule::refuse) flags |= O_NOFOLLOW;
  return stream_on(open(path, flags, new_file_mode), path);
}

std::string directory_of(const std::string &path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

bool names_a_descriptor(const std::string &path) {
  return path.rfind("/proc/", 0) == 0 || path.rfind("/dev/fd/", 0) == 0;
}

// Follows the link path names, hop by hop, to the file at its end: false for a link that leads
// nowhere, round in a circle, or through a descriptor of the process.
bool final_file_of_link(std::string &path) {
  constexpr int hop_limit = 40;
  for (int hop = 0; hop < hop_limit; ++hop) {
    struct stat status {};
    if (lstat(path.c_str(), &status) != 0) return false;
    if (!S_ISLNK(status.st_mode)) return true;
    if (names_a_descriptor(path)) return false;
    char target[PATH_MAX];
    const ssize_t length = readlink(path.c_str(), target, sizeof(target) - 1);
    if (length <= 0) return false;
    target[length] = '\0';
    path = target[0] == '/' ? std::string(target) : directory_of(path) + "/" + target;
  }
  return false;
}

dump_file_slot *slot_of(const FILE *stream) {
  if (stream == nullptr) return nullptr;
  for (dump_file_slot &slot : dump_file_slots)
    if (slot.stream == stream && slot.state.load() == dump_file_state::writing) return &slot;
  return nullptr;
}

dump_file_slot *free_slot() {
  for (dump_file_slot &slot : dump_file_slots)
    if (slot.state.load() == dump_file_state::unused) return &slot;
  return nullptr;
}

bool copy_into(const char *source, int destination) {
  const int fd = open(source, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  char buffer[65536];
  bool copied = true;
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof(buffer));
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      copied = false;
      break;
    }
    for (ssize_t done = 0; done < got;) {
      const ssize_t put = write(destination, buffer + done, static_cast<std::size_t>(got - done));
      if (put < 0 && errno == EINTR) continue;
      if (put < 0) return close(fd), false;
      done += put;
    }
  }
  const int error = errno;
  close(fd);
  errno = error;
  return copied;
}

// Creates the temporary file of final_name in slot: a name nobody uses yet, never a link, with
// the final file's mode. The descriptor, or -1 with errno set.
int create_temporary(dump_file_slot &slot, const std::string &final_name, mode_t mode) {
  const std::string directory = directory_of(final_name);
  const std::string base = final_name.substr(final_name.rfind('/') + 1);
  for (int attempt = 0; attempt < name_attempts; ++attempt) {
    unsigned random = 0;
    if (getrandom(&random, sizeof(random), 0) != sizeof(random))
      random = static_cast<unsigned>(getpid()) * 2654435761U + static_cast<unsigned>(attempt);
    char suffix[16];
    std::snprintf(suffix, sizeof(suffix), ".%08x.tmp", random);
    const std::string temp = directory + "/." + base + suffix;
    if (temp.size() >= sizeof(slot.temp_path)) {
      errno = ENAMETOOLONG;
      return -1;
    }
    // Registered only once it is ours: a name that clashed belongs to someone else.
    const interrupts_held held;
    const int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return -1;
    std::memcpy(slot.temp_path, temp.c_str(), temp.size() + 1);
    slot.state.store(dump_file_state::writing);
    return fd;
  }
  errno = EEXIST;
  return -1;
}

// Closes and removes the file of slot when it is still being written; says so when asked.
void remove_unfinished(dump_file_slot &slot, bool say_so) {
  // Held on this thread, a signal cannot end the process between the claim and the removal; a
  // handler on another thread waits for the removal to end.
  const interrupts_held held;
  dump_file_state expected = dump_file_state::writing;
  if (!slot.state.compare_exchange_strong(expected, dump_file_state::removing)) return;
  if (slot.stream != nullptr) static_cast<void>(ko_fclose(slot.stream, kof_no_flags));
  slot.stream = nullptr;
  static_cast<void>(unlink(slot.temp_path));
  if (say_so) print_message("The dump failed: %s.", slot.failure_note);
  slot.state.store(dump_file_state::unused);
}

void sync_directory_of(const char *final_name) {
  const std::string directory = directory_of(final_name);
  const int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 || ko_sync(fd, kof_no_flags) != 0) {
    const int error = fd < 0 ? errno : ko_errno;
    if (fd >= 0) close(fd);
    die(exit_write_error, "Got errno %d on sync of the directory of %s", error, final_name);
  }
  close(fd);
}

}  // namespace

FILE *open_dump_file(const char *path, bool keep_text, link_rule links) {
  struct stat status {};
  const bool exists = lstat(path, &status) == 0;
  if (!exists && errno != ENOENT) return open_directly(path, keep_text, links);
  std::string final_name = path;
  if (exists && S_ISLNK(status.st_mode)) {
    if (links == link_rule::refuse) {
      print_message("%s is a symbolic link; korvodump does not write through it", path);
      return nullptr;
    }
    // The link stays what it is; the file it leads to is replaced. A link that leads nowhere,
    // or to one of the process's own descriptors (/dev/stdout), is written through as before:
    // there is no previous file to keep, and what the descriptor names is not ours to replace.
    if (!final_file_of_link(final_name) || stat(final_name.c_str(), &status) != 0)
      return open_directly(path, keep_text, links);
  }
  if (exists && !S_ISREG(status.st_mode)) return open_directly(path, keep_text, links);
  if (final_name.size() >= dump_file_path_size) return open_directly(path, keep_text, links);

  dump_file_slot *slot = free_slot();
  if (slot == nullptr) {
    print_message("Too many dump files open at once for %s", path);
    return nullptr;
  }
  // A backup someone made private stays private when it is replaced: the old file's permission
  // bits, not the default ones.
  const mode_t mode = exists ? (status.st_mode & 0777) : new_file_mode;
  std::memcpy(slot->final_path, final_name.c_str(), final_name.size() + 1);
  if (exists)
    std::snprintf(slot->failure_note, sizeof(slot->failure_note),
                  "the previous %s was left unchanged and the partial dump removed", path);
  else
    std::snprintf(slot->failure_note, sizeof(slot->failure_note),
                  "%s was not created and the partial dump removed", path);
  const int fd = create_temporary(*slot, final_name, mode);
  if (fd < 0) {
    report_create_failure(path, errno);
    return nullptr;
  }
  // Exactly the bits asked for, whatever the umask took away.
  if ((exists && fchmod(fd, mode) != 0) ||
      (keep_text && exists && !copy_into(final_name.c_str(), fd))) {
    report_create_failure(path, errno);
    close(fd);
    remove_unfinished(*slot, false);
    return nullptr;
  }
  slot->stream = stream_on(fd, path);
  if (slot->stream == nullptr) remove_unfinished(*slot, false);
  return slot->stream;
}

bool is_replacing_file(const FILE *stream) {
  return slot_of(stream) != nullptr;
}

void complete_dump_file(FILE *stream) {
  dump_file_slot *slot = slot_of(stream);
  if (slot == nullptr) {
    close_output_checked(stream);
    return;
  }
  sync_output_checked(stream);
  slot->stream = nullptr;  // closed below whatever happens: never twice
  if (ko_fclose(stream, kof_no_flags) != 0) write_failed(ko_errno);
  {
    // Held on this thread, a signal cannot strike between the claim and the rename; a handler
    // on another thread waits for the rename to end.
    const interrupts_held held;
    dump_file_state expected = dump_file_state::writing;
    if (!slot->state.compare_exchange_strong(expected, dump_file_state::renaming)) {
      for (;;) pause();  // a handler on another thread took the file and ends the process
    }
    if (rename(slot->temp_path, slot->final_path) != 0) {
      const int error = errno;
      slot->state.store(dump_file_state::writing);  // removed by the end of the failed run
      die(exit_write_error, "Got errno %d on rename of the dump to %s", error, slot->final_path);
    }
    slot->state.store(dump_file_state::unused);
  }
  sync_directory_of(slot->final_path);
}

void discard_dump_files() {
  for (dump_file_slot &slot : dump_file_slots) remove_unfinished(slot, true);
}
