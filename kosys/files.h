// Thin wrappers over the system's file, stream, directory, link and time calls. They add the kof
// reporting convention, a table that remembers the name of every open descriptor (so messages can
// name the file) and the open-file/stream counters that ko_end checks. Path text is kosys/paths.h.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "kosys/arena.h"
#include "kosys/containers.h"
#include "kosys/memory.h"

// kof bits with a meaning of their own here
inline constexpr kof kof_dir_unsorted = 0x200;       // ko_dir: leave entries in system order
inline constexpr kof kof_dir_with_stat = 0x400;      // ko_dir: fill each entry's status
inline constexpr kof kof_sync_ignore_badfd = 0x020;  // ko_sync: EBADF/EINVAL/EROFS succeed

enum file_type : int { fi_closed = 0, fi_open = 1, fi_fopen = 3, fi_fdopen = 4 };

struct file_info {
  char *name;  // ko_strdup copy owned by the table
  file_type type;
};

inline constexpr int ko_file_limit = 64;
extern file_info ko_file_info[ko_file_limit];
extern unsigned ko_file_opened;        // descriptors open through this module
extern unsigned ko_stream_opened;      // streams open through this module
extern unsigned ko_file_total_opened;  // descriptors and streams ever recorded

// Descriptors
[[nodiscard]] int ko_open(const char *path, int open_flags, kof flags);
[[nodiscard]] int ko_register_filename(int descriptor, const char *path, file_type type,
                                       int error_number, kof flags);
[[nodiscard]] int ko_close(int descriptor, kof flags);
[[nodiscard]] const char *ko_filename(int descriptor);
// Returns the bytes read, 0 for a full read with kof_all_or_*, or ko_io_failed on failure.
inline constexpr std::size_t ko_io_failed = static_cast<std::size_t>(-1);
[[nodiscard]] std::size_t ko_read(int descriptor, unsigned char *buffer, std::size_t count,
                                  kof flags);
[[nodiscard]] int ko_delete(const char *path, kof flags);
[[nodiscard]] int ko_sync(int descriptor, kof flags);
[[nodiscard]] int ko_sync_dir(const char *directory, kof flags);
[[nodiscard]] int ko_sync_dir_by_file(const char *path, kof flags);

// Streams
[[nodiscard]] FILE *ko_fopen(const char *path, int open_flags, kof flags);
[[nodiscard]] FILE *ko_fdopen(int descriptor, const char *path, int open_flags, kof flags);
[[nodiscard]] int ko_fclose(FILE *stream, kof flags);
[[nodiscard]] FILE *ko_freopen(const char *path, const char *mode, FILE *stream);

// File status and directories
[[nodiscard]] struct stat *ko_stat(const char *path, struct stat *area, kof flags);
[[nodiscard]] int ko_fstat(int descriptor, struct stat *area);

struct dir_entry {
  char *name;
  struct stat *status;  // with kof_dir_with_stat, else null
};

struct dir_listing {
  dir_entry *entries;
  std::uint32_t count;
  dynamic_array array;     // holds the entries
  alloc_root_arena arena;  // holds names and status records
};

[[nodiscard]] dir_listing *ko_dir(const char *path, kof flags);
void ko_dirend(dir_listing *listing);
[[nodiscard]] int comp_names(const dir_entry *a, const dir_entry *b);
char *directory_file_name(char *destination, const char *path);

// Links (destinations are 512-byte buffers)
[[nodiscard]] int ko_symlink(const char *target, const char *link_path, kof flags);
[[nodiscard]] int ko_readlink(char *destination, const char *path, kof flags);
[[nodiscard]] bool ko_is_symlink(const char *path);
[[nodiscard]] int ko_realpath(char *destination, const char *path, kof flags);

// Time
[[nodiscard]] std::time_t ko_time(kof flags);
[[nodiscard]] std::uint64_t ko_getsystime();  // units of 100 nanoseconds
[[nodiscard]] std::uint64_t ko_micro_time();
[[nodiscard]] std::uint64_t ko_micro_time_and_time(std::time_t *seconds);
[[nodiscard]] std::time_t ko_time_possible_from_micro(std::uint64_t microseconds);
