// Heap memory for the whole system: the kof flags word, single allocations that report their own
// failures (ko_malloc family), multi-piece allocations, the process-lifetime once-allocator and
// the replaceable string-buffer hooks of the collation routines.
// The block arena lives in kosys/arena.h; message texts and the handler hooks in kosys/errors.h.
#pragma once

#include <cstddef>
#include <cstdint>

// The flags word of runtime-library operations. An operation ignores the bits it does not use.
using kof = std::uint32_t;

inline constexpr kof kof_no_flags = 0;
inline constexpr kof kof_report_not_found = 0x001;  // a failure to open or find a file is reported
inline constexpr kof kof_all_or_report = 0x002;     // a short read is an error and is reported
inline constexpr kof kof_all_or_fail = 0x004;       // a short read is an error, silently
inline constexpr kof kof_fatal = 0x008;             // reported; out of memory in ko_malloc exits
inline constexpr kof kof_report = 0x010;            // failure is reported through ko_error
inline constexpr kof kof_zero_fill = 0x020;         // new memory is zero-filled
inline constexpr kof kof_allow_null = 0x040;        // ko_realloc(null, ...) acts as ko_malloc
inline constexpr kof kof_free_on_error = 0x080;     // ko_realloc frees the old block on failure
inline constexpr kof kof_keep_on_error = 0x100;     // ko_realloc returns the old block on failure
inline constexpr kof kof_full_io = 0x200;           // partial reads are repeated
inline constexpr kof kof_sync_dir = 0x400;          // sync the directory after delete / symlink

// Single allocations. Release with ko_no_flags_free.
[[nodiscard]] void *ko_malloc(std::size_t size, kof flags);
[[nodiscard]] void *ko_realloc(void *pointer, std::size_t size, kof flags);
void ko_no_flags_free(void *pointer);
[[nodiscard]] char *ko_strdup(const char *text, kof flags);
[[nodiscard]] void *ko_memdup(const void *source, std::size_t length, kof flags);
[[nodiscard]] char *ko_strndup(const char *source, std::size_t length, kof flags);

// ko_multi_malloc(flags, &p1, (unsigned) len1, &p2, (unsigned) len2, ..., nullptr): one block cut
// into 8-byte-aligned pieces; the pointer-to-pointer arguments are void ** (or any T **), the
// lengths unsigned 32-bit. Returns the block (== first piece) or null with nothing written.
[[nodiscard]] void *ko_multi_malloc(kof flags, ...);

// Header at the start of every block of the arena and the once-allocator (16 bytes).
struct arena_block {
  arena_block *next;
  std::uint32_t free_bytes;   // bytes still free at the end of the block
  std::uint32_t total_bytes;  // whole block including this header
};
inline constexpr std::size_t arena_block_header = 16;
static_assert(sizeof(arena_block) == arena_block_header);

// Once-allocator: process-lifetime memory released together by ko_once_free (called by ko_end).
extern arena_block *ko_once_root_block;
extern std::size_t ko_once_extra;  // preferred size of a new once-block, 4088
[[nodiscard]] void *ko_once_alloc(std::size_t size, kof flags);
[[nodiscard]] void *ko_once_memdup(const void *source, std::size_t length, kof flags);
[[nodiscard]] char *ko_once_strdup(const char *text, kof flags);
void ko_once_free();

// String-buffer hooks used by collation routines; the defaults end the process on failure.
extern void *(*ko_str_malloc)(std::size_t size);
extern void (*ko_str_free)(void *buffer);
[[nodiscard]] void *ko_str_malloc_default(std::size_t size);
void ko_str_free_default(void *buffer);

// Fault injection for tests: every system allocation behind this module (ko_malloc, ko_realloc,
// once-blocks, string hooks) is counted. ko_fail_system_alloc(n, count) makes the n-th next one
// (1 = the very next) and the count - 1 after it fail as if the system were out of memory;
// ko_fail_system_alloc(0, 0) switches injection off. ko_system_alloc_calls() counts all attempts.
void ko_fail_system_alloc(unsigned long nth, unsigned long count);
[[nodiscard]] unsigned long ko_system_alloc_calls();
