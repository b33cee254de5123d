// Wrappers over descriptors, streams, file status, directory listings, links and clocks. Each
// keeps the open-file table and counters right and turns a failure into ko_errno plus, when the
// caller's kof asks for it, a numbered message naming the file.
#include "kosys/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "kosys/errors.h"
#include "kosys/paths.h"
#include "kosys/strings.h"

// Passes file, directory, link and clock requests to POSIX and C library calls and keeps shared
// bookkeeping around those that open or close something. Opening stores a copied name in the slot
// indexed by the descriptor, messages read it back through ko_filename, and closing releases it
// only after a message may have used it. Descriptors too large for the table are still counted but
// have no name. Errors go into ko_errno before cleanup or reporting, because those later calls may
// change errno.
file_info ko_file_info[ko_file_limit];
unsigned ko_file_opened = 0;
unsigned ko_stream_opened = 0;
unsigned ko_file_total_opened = 0;

namespace {

constexpr msg_flags file_report_flags = 0x24;
constexpr kof any_report = kof_report | kof_fatal;
constexpr std::size_t max_read_chunk = 0x7ffff000;  // the most one read call transfers here
constexpr mode_t owner_read = 0400;

// Guards each index into ko_file_info, whose slots run from 0 to 63. A descriptor of 64 or more is
// usable but has no slot, and a negative one must not become an index.
bool recorded(int descriptor) {
  return descriptor >= 0 && descriptor < ko_file_limit;
}

// The caller must have checked the range with recorded. Setting the name to null matters as much
// as freeing it: remember frees whatever the slot holds when the descriptor number is reused.
void forget(int descriptor) {
  file_info &entry = ko_file_info[descriptor];
  ko_no_flags_free(entry.name);
  entry.name = nullptr;
  entry.type = fi_closed;
}

// Records `name` (owned from now on) for a descriptor below the table limit.
void remember(int descriptor, char *name, file_type type) {
  file_info &entry = ko_file_info[descriptor];
  ko_no_flags_free(entry.name);  // a stale name from a descriptor closed behind our back
  entry.name = name;
  entry.type = type;
}

// errno can still be 0 when a call falls short without an error, such as a read that meets end of
// file. The fallback then keeps ko_errno from looking like success.
int system_error_or(int fallback) {
  return errno != 0 ? errno : fallback;
}

const char *stream_mode(int open_flags) {
  switch (open_flags & O_ACCMODE) {
    case O_WRONLY:
      return (open_flags & O_APPEND) ? "a" : "w";
    case O_RDWR:
      if (open_flags & (O_CREAT | O_TRUNC)) return "w+";
      return (open_flags & O_APPEND) ? "a+" : "r+";
    default:
      return "r";
  }
}

int compare_entries(const void *a, const void *b) {
  return comp_names(static_cast<const dir_entry *>(a), static_cast<const dir_entry *>(b));
}

}  // namespace

// ---- descriptors

int ko_open(const char *path, int open_flags, kof flags) {
  const int descriptor = open(path, open_flags, ko_umask);
  return ko_register_filename(descriptor, path, fi_open, gerr_not_found, flags);
}

// Takes charge of the descriptor. If the name cannot be copied it is closed here, so a caller that
// gets -1 has nothing left to close.
int ko_register_filename(int descriptor, const char *path, file_type type, int error_number,
                         kof flags) {
  if (descriptor < 0) {
    ko_errno = errno;
  } else if (descriptor >= ko_file_limit) {
    // There is no slot for the name, yet the open count must rise because ko_close lowers it for
    // such descriptors too.
    ++ko_file_opened;
    return descriptor;
  } else if (char *name = ko_strdup(path, flags)) {
    remember(descriptor, name, type);
    ++ko_file_opened;
    ++ko_file_total_opened;
    return descriptor;
  } else {
    // The descriptor was never counted, so it is closed without touching the counters.
    close(descriptor);
    ko_errno = ENOMEM;
  }
  if (flags & (kof_report_not_found | any_report))
    ko_error(ko_errno == EMFILE ? gerr_no_file_slots : error_number, file_report_flags, path,
             ko_errno);
  return -1;
}

int ko_close(int descriptor, kof flags) {
  // On this platform the descriptor is released even when close is interrupted, so it is never
  // retried (a retry could close a descriptor reused meanwhile) and EINTR counts as closed.
  int result = close(descriptor);
  if (result != 0 && errno == EINTR) result = 0;
  if (result != 0) {
    ko_errno = errno;
    // The message must come before forget below, or ko_filename would answer "UNOPENED" instead of
    // the path.
    if (flags & any_report)
      ko_error(gerr_close, file_report_flags, ko_filename(descriptor), ko_errno);
  }
  if (recorded(descriptor) && ko_file_info[descriptor].type != fi_closed) forget(descriptor);
  // The count drops even when close failed, so a descriptor must be passed here only once. A
  // second call would lower the unsigned counter again.
  --ko_file_opened;
  return result;
}

// Never returns null, so the result can go straight into a message. The text belongs to the table
// and is gone once the descriptor is closed. A slot can be open without a name when the copy in
// ko_fdopen failed.
const char *ko_filename(int descriptor) {
  if (!recorded(descriptor)) return "UNKNOWN";
  const file_info &entry = ko_file_info[descriptor];
  if (entry.type == fi_closed) return "UNOPENED";
  return entry.name != nullptr ? entry.name : "UNKNOWN";
}

// With kof_full_io, a request for 100 bytes that first yields 60 moves the buffer on by 60 and
// asks for 40. If those arrive, 100 is returned; if end of file comes instead, the result is 60,
// or ko_io_failed under the all-or-nothing flags.
std::size_t ko_read(int descriptor, unsigned char *buffer, std::size_t count, kof flags) {
  const std::size_t asked = count;
  const bool all_or_nothing = flags & (kof_all_or_report | kof_all_or_fail);
  std::size_t done = 0;
  for (;;) {
    errno = 0;
    const std::size_t chunk = count < max_read_chunk ? count : max_read_chunk;
    const ssize_t got = read(descriptor, buffer, chunk);
    if (got >= 0 && static_cast<std::size_t>(got) == count) {
      if (all_or_nothing) return 0;
      return (flags & kof_full_io) ? asked : done + count;
    }
    ko_errno = system_error_or(-1);
    const bool reporting = flags & (kof_all_or_report | any_report);
    if (got < 0) {
      if (reporting) ko_error(gerr_read, file_report_flags, ko_filename(descriptor), ko_errno);
      return ko_io_failed;
    }
    // A short read. With kof_full_io the rest is asked for again, but an end of file (nothing
    // transferred) ends the loop: waiting for more would never finish.
    const bool again = (flags & kof_full_io) && got != 0;
    if (!again) {
      if (all_or_nothing) {
        if (reporting) ko_error(gerr_eof, file_report_flags, ko_filename(descriptor), ko_errno);
        return ko_io_failed;
      }
      return done + static_cast<std::size_t>(got);
    }
    buffer += got;
    count -= static_cast<std::size_t>(got);
    done += static_cast<std::size_t>(got);
  }
}

int ko_delete(const char *path, kof flags) {
  if (unlink(path) != 0) {
    ko_errno = errno;
    if (flags & any_report)
      ko_error(gerr_delete, file_report_flags | (flags & 0x080), path, ko_errno);
    return -1;
  }
  // The file is gone either way; a directory that cannot be synced is reported through flags.
  if (flags & kof_sync_dir) static_cast<void>(ko_sync_dir_by_file(path, flags));
  return 0;
}

int ko_sync(int descriptor, kof flags) {
  // This platform has no separate full-flush control; fsync is the full flush.
  int result;
  do {
    errno = 0;
    result = fsync(descriptor);
  } while (result != 0 && errno == EINTR);
  if (result == 0) return 0;
  const int error = system_error_or(-1);
  ko_errno = error;
  // ko_errno is already set at this point, so it holds the error even when the ignored case
  // returns 0.
  if ((flags & kof_sync_ignore_badfd) && (error == EBADF || error == EINVAL || error == EROFS))
    return 0;
  if (flags & kof_report) ko_error(gerr_sync, file_report_flags, ko_filename(descriptor), error);
  return -1;
}

int ko_sync_dir(const char * /*directory*/, kof /*flags*/) {
  return 0;
}
int ko_sync_dir_by_file(const char * /*path*/, kof /*flags*/) {
  return 0;
}

// ---- streams

FILE *ko_fopen(const char *path, int open_flags, kof flags) {
  if (FILE *stream = std::fopen(path, stream_mode(open_flags))) {
    const int descriptor = fileno(stream);
    if (!recorded(descriptor)) {
      ++ko_stream_opened;
      return stream;
    }
    if (char *name = ko_strdup(path, flags)) {
      remember(descriptor, name, fi_fopen);
      ++ko_stream_opened;
      ++ko_file_total_opened;
      return stream;
    }
    // The stream has not been counted yet, so it is closed directly; ko_fclose would lower
    // ko_stream_opened.
    std::fclose(stream);
    ko_errno = ENOMEM;
  } else {
    ko_errno = errno;
  }
  if (flags & (kof_report_not_found | any_report))
    ko_error(open_flags != 0 ? gerr_create : gerr_not_found, file_report_flags, path, ko_errno);
  return nullptr;
}

FILE *ko_fdopen(int descriptor, const char *path, int open_flags, kof flags) {
  FILE *stream = fdopen(descriptor, stream_mode(open_flags));
  if (stream == nullptr) {
    ko_errno = errno;
    if (flags & any_report) ko_error(gerr_stream, file_report_flags, ko_errno);
    return nullptr;
  }
  ++ko_stream_opened;
  if (recorded(descriptor)) {
    file_info &entry = ko_file_info[descriptor];
    // An open slot keeps its name and moves from one count to the other: 3 files and 1 stream
    // become 2 and 2. From then on the stream owns the descriptor and must be closed with
    // ko_fclose alone, which lowers only the stream count.
    if (entry.type != fi_closed)
      --ko_file_opened;  // the descriptor now counts as the stream
    else
      remember(descriptor, ko_strdup(path, flags), fi_fdopen);
    entry.type = fi_fdopen;
  }
  return stream;
}

int ko_fclose(FILE *stream, kof flags) {
  // Read first, because the stream may not be used after fclose.
  const int descriptor = fileno(stream);
  const int result = std::fclose(stream);
  if (result < 0) {
    ko_errno = errno;
    if (flags & any_report)
      ko_error(gerr_close, file_report_flags, ko_filename(descriptor), ko_errno);
  }
  // The stream is gone even when fclose reports an error, so it no longer counts as open.
  --ko_stream_opened;
  if (recorded(descriptor) && ko_file_info[descriptor].type != fi_closed) forget(descriptor);
  return result;
}

FILE *ko_freopen(const char *path, const char *mode, FILE *stream) {
  return std::freopen(path, mode, stream);
}

// ---- file status and directories

struct stat *ko_stat(const char *path, struct stat *area, kof flags) {
  const bool allocated = area == nullptr;
  if (allocated) {
    area = static_cast<struct stat *>(ko_malloc(sizeof(struct stat), flags));
    if (area == nullptr) return nullptr;
  }
  if (stat(path, area) == 0) return area;
  ko_errno = errno;
  if (allocated) ko_no_flags_free(area);
  if (flags & any_report) ko_error(gerr_stat, file_report_flags, path, ko_errno);
  return nullptr;
}

int ko_fstat(int descriptor, struct stat *area) {
  return fstat(descriptor, area);
}

int comp_names(const dir_entry *a, const dir_entry *b) {
  return std::strcmp(a->name, b->name);
}

// The destination needs ko_fn_reflen bytes. "/tmp" becomes "/tmp/", "/tmp/" stays as it is and ""
// becomes "./", which also guarantees a character before the end to look at.
char *directory_file_name(char *destination, const char *path) {
  if (path[0] == '\0') path = ".";
  // 510 characters leave room for the "/" and the terminator.
  char *end = strmake(destination, path, ko_fn_reflen - 2);
  if (end[-1] != '/') {
    end[0] = '/';
    end[1] = '\0';
  }
  return destination;
}

dir_listing *ko_dir(const char *path, kof flags) {
  char directory[ko_fn_reflen];
  directory_file_name(directory, path);
  const std::size_t directory_length = std::strlen(directory);

  dir_listing *listing = nullptr;
  DIR *stream = opendir(directory);
  if (stream == nullptr) goto failed;
  listing = static_cast<dir_listing *>(ko_malloc(sizeof(dir_listing), flags));
  if (listing == nullptr) goto failed;
  init_dynamic_array(&listing->array, sizeof(dir_entry), 512, 4096);
  init_alloc_root(&listing->arena, 32768, 32768);
  listing->entries = nullptr;
  listing->count = 0;

  for (;;) {
    errno = 0;
    const dirent *system_entry = readdir(stream);
    if (system_entry == nullptr) {
      if (errno != 0) goto failed;
      break;
    }
    dir_entry entry{strdup_root(&listing->arena, system_entry->d_name), nullptr};
    if (entry.name == nullptr) goto failed;
    if (flags & kof_dir_with_stat) {
      entry.status = static_cast<struct stat *>(alloc_root(&listing->arena, sizeof(struct stat)));
      if (entry.status == nullptr) goto failed;
      std::memset(entry.status, 0, sizeof(struct stat));
      char full_name[2 * ko_fn_reflen];
      // An entry whose status cannot be had is left out, like one its owner cannot read.
      if (directory_length + std::strlen(entry.name) >= sizeof full_name) continue;
      strxmov(full_name, directory, entry.name, nullptr);
      if (ko_stat(full_name, entry.status, flags) == nullptr) continue;
      if (!(entry.status->st_mode & owner_read)) continue;
    }
    if (insert_dynamic(&listing->array, &entry)) goto failed;
  }

  closedir(stream);
  listing->entries = reinterpret_cast<dir_entry *>(listing->array.storage);
  listing->count = listing->array.count;
  if (!(flags & kof_dir_unsorted))
    ko_qsort(listing->entries, listing->count, sizeof(dir_entry), compare_entries);
  return listing;

failed:
  ko_errno = system_error_or(ENOMEM);
  if (stream != nullptr) closedir(stream);
  ko_dirend(listing);
  if (flags & any_report) ko_error(gerr_read_dir, file_report_flags, path, ko_errno);
  return nullptr;
}

void ko_dirend(dir_listing *listing) {
  if (listing == nullptr) return;
  delete_dynamic(&listing->array);
  free_root(&listing->arena, 0);
  ko_no_flags_free(listing);
}

// ---- links

int ko_symlink(const char *target, const char *link_path, kof flags) {
  if (symlink(target, link_path) != 0) {
    ko_errno = errno;
    if (flags & kof_report) ko_error(gerr_symlink, 0, link_path, target, ko_errno);
    return -1;
  }
  // The link exists either way; a directory that cannot be synced is reported through flags.
  if (flags & kof_sync_dir) static_cast<void>(ko_sync_dir_by_file(link_path, flags));
  return 0;
}

int ko_readlink(char *destination, const char *path, kof flags) {
  char target[ko_fn_reflen];
  // readlink adds no terminator, so one byte is held back for it. Reading into a local buffer
  // leaves the destination untouched when the call fails.
  const ssize_t length = readlink(path, target, ko_fn_reflen - 1);
  if (length >= 0) {
    target[length] = '\0';
    std::memcpy(destination, target, static_cast<std::size_t>(length) + 1);
    return 0;
  }
  if (errno == EINVAL) {  // not a link: the name stands for itself
    if (destination != path) strmake(destination, path, ko_fn_reflen - 1);
    return 1;
  }
  ko_errno = errno;
  if (flags & kof_report) ko_error(gerr_readlink, 0, path, ko_errno);
  return -1;
}

bool ko_is_symlink(const char *path) {
  struct stat status;
  return lstat(path, &status) == 0 && S_ISLNK(status.st_mode);
}

int ko_realpath(char *destination, const char *path, kof flags) {
  // realpath may write up to PATH_MAX bytes, whatever the size of our result buffer.
  char resolved[PATH_MAX];
  if (realpath(path, resolved) != nullptr) {
    strmake(destination, resolved, ko_fn_reflen - 1);
    return 0;
  }
  ko_errno = errno;
  if (flags & kof_report) ko_error(gerr_realpath, 0, path, ko_errno);
  // Even on failure the destination receives a path, built by ko_load_path from a separate copy so
  // that destination and path may be the same buffer. The -1 tells the caller it was not resolved.
  char copy[ko_fn_reflen];
  strmake(copy, path, ko_fn_reflen - 1);
  ko_load_path(destination, copy, nullptr);
  return -1;
}

// ---- time

std::time_t ko_time(kof flags) {
  std::time_t now;
  while ((now = std::time(nullptr)) == static_cast<std::time_t>(-1)) {
    if (flags & kof_report)
      std::fprintf(stderr, "%s: Warning: time() call failed\n", ko_progname ? ko_progname : "");
  }
  return now;
}

std::uint64_t ko_getsystime() {
  timeval now{};
  gettimeofday(&now, nullptr);
  // One second is 10,000,000 units and one microsecond is 10, so 2 s and 5 us give 20000050. The
  // casts make the multiplication 64 bits wide.
  return static_cast<std::uint64_t>(now.tv_sec) * 10000000u +
         static_cast<std::uint64_t>(now.tv_usec) * 10u;
}

std::uint64_t ko_micro_time() {
  timeval now{};
  while (gettimeofday(&now, nullptr) != 0) {
  }
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_usec);
}

// Both results come from one clock reading, so the seconds always agree with the microseconds; two
// calls could fall on either side of a second boundary.
std::uint64_t ko_micro_time_and_time(std::time_t *seconds) {
  timeval now{};
  while (gettimeofday(&now, nullptr) != 0) {
  }
  *seconds = now.tv_sec;
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u +
         static_cast<std::uint64_t>(now.tv_usec);
}

// The division drops the fraction, so 1999999 gives 1.
std::time_t ko_time_possible_from_micro(std::uint64_t microseconds) {
  return static_cast<std::time_t>(microseconds / 1000000u);
}
