// Single allocations with kof-controlled failure reports, multi-piece allocations, the
// once-allocator and the string-buffer hooks. Every request to the system allocator goes through
// system_alloc/system_realloc below, which is where tests inject allocation failures.
#include "kosys/memory.h"

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "kosys/errors.h"

namespace {

// Message flags of out-of-memory reports: ko_malloc rings the bell and adds 0x60, the other
// allocators add 0x20; nothing but the bell is interpreted.
constexpr msg_flags malloc_report_flags = 0x64;
constexpr msg_flags other_report_flags = 0x24;

struct injected_failures {
  unsigned long calls = 0;       // every system allocation attempt so far
  unsigned long fail_first = 0;  // first failing call number (0: injection off)
  unsigned long fail_last = 0;   // last failing call number, inclusive
};
injected_failures injection;

bool injected_failure() {
  const unsigned long call = ++injection.calls;
  if (injection.fail_first != 0 && call >= injection.fail_first && call <= injection.fail_last) {
    errno = ENOMEM;
    return true;
  }
  return false;
}

void *system_alloc(std::size_t size) {
  return injected_failure() ? nullptr : std::malloc(size);
}

void *system_realloc(void *pointer, std::size_t size) {
  return injected_failure() ? nullptr : std::realloc(pointer, size);
}

// The report text carries the byte count as an unsigned 32-bit value.
unsigned reported_size(std::size_t size) {
  return size > std::numeric_limits<unsigned>::max() ? std::numeric_limits<unsigned>::max()
                                                     : static_cast<unsigned>(size);
}

constexpr std::size_t align8(std::size_t length) {
  return (length + 7) & ~static_cast<std::size_t>(7);
}

}  // namespace

void ko_fail_system_alloc(unsigned long nth, unsigned long count) {
  if (nth == 0 || count == 0) {
    injection.fail_first = injection.fail_last = 0;
    return;
  }
  injection.fail_first = injection.calls + nth;
  injection.fail_last = injection.fail_first + count - 1;
}

unsigned long ko_system_alloc_calls() {
  return injection.calls;
}

void *ko_malloc(std::size_t size, kof flags) {
  if (size == 0) size = 1;
  void *block = system_alloc(size);
  if (block != nullptr) {
    if (flags & kof_zero_fill) std::memset(block, 0, size);
    return block;
  }
  ko_errno = errno;
  if (flags & kof_fatal) error_handler_hook = fatal_error_handler_hook;
  if (flags & (kof_report | kof_fatal))
    ko_error(gerr_no_memory, malloc_report_flags, reported_size(size));
  if (flags & kof_fatal) std::exit(1);
  return nullptr;
}

void *ko_realloc(void *pointer, std::size_t size, kof flags) {
  if (pointer == nullptr && (flags & kof_allow_null)) return ko_malloc(size, flags);
  // A zero size would let the system release the block and answer null, which callers would take
  // for a failure with the old block still alive; keep it a one-byte block instead.
  if (size == 0) size = 1;
  void *block = system_realloc(pointer, size);
  if (block != nullptr) return block;
  const int system_error = errno;
  if (flags & kof_free_on_error) std::free(pointer);
  if (flags & kof_keep_on_error) return pointer;
  ko_errno = system_error;
  if (flags & (kof_report | kof_fatal))
    ko_error(gerr_no_memory, other_report_flags, reported_size(size));
  return nullptr;
}

void ko_no_flags_free(void *pointer) {
  std::free(pointer);
}

char *ko_strdup(const char *text, kof flags) {
  return static_cast<char *>(ko_memdup(text, std::strlen(text) + 1, flags));
}

void *ko_memdup(const void *source, std::size_t length, kof flags) {
  void *copy = ko_malloc(length, flags);
  if (copy != nullptr && length != 0) std::memcpy(copy, source, length);
  return copy;
}

char *ko_strndup(const char *source, std::size_t length, kof flags) {
  if (length == std::numeric_limits<std::size_t>::max()) {
    ko_errno = ENOMEM;
    if (flags & (kof_report | kof_fatal))
      ko_error(gerr_no_memory, malloc_report_flags, reported_size(length));
    return nullptr;
  }
  char *copy = static_cast<char *>(ko_malloc(length + 1, flags));
  if (copy == nullptr) return nullptr;
  if (length != 0) std::memcpy(copy, source, length);
  copy[length] = '\0';
  return copy;
}

void *ko_multi_malloc(kof flags, ...) {
  std::size_t total = 0;
  va_list arguments;
  va_start(arguments, flags);
  while (va_arg(arguments, void **) != nullptr) total += align8(va_arg(arguments, unsigned));
  va_end(arguments);

  auto *start = static_cast<unsigned char *>(ko_malloc(total, flags));
  if (start == nullptr) return nullptr;

  va_start(arguments, flags);
  unsigned char *piece = start;
  while (void **target = va_arg(arguments, void **)) {
    *target = piece;
    piece += align8(va_arg(arguments, unsigned));
  }
  va_end(arguments);
  return start;
}

// ---- once-allocator

arena_block *ko_once_root_block = nullptr;
std::size_t ko_once_extra = 4088;

void *ko_once_alloc(std::size_t size, kof flags) {
  // Block sizes live in 32-bit fields; larger requests are refused as out of memory.
  if (size > std::numeric_limits<std::uint32_t>::max() - arena_block_header - 7) {
    ko_errno = ENOMEM;
    if (flags & (kof_report | kof_fatal))
      ko_error(gerr_no_memory, other_report_flags, reported_size(size));
    return nullptr;
  }
  size = align8(size);

  arena_block *last = nullptr;
  std::size_t largest_miss = 0;
  arena_block *block = ko_once_root_block;
  for (; block != nullptr; last = block, block = block->next) {
    if (block->free_bytes >= size) break;
    if (block->free_bytes > largest_miss) largest_miss = block->free_bytes;
  }

  if (block == nullptr) {
    std::size_t block_size = size + arena_block_header;
    // A small request in a list whose blocks are nearly full starts a block of the preferred size.
    if (largest_miss * 4 < ko_once_extra && block_size < ko_once_extra) block_size = ko_once_extra;
    block = static_cast<arena_block *>(system_alloc(block_size));
    if (block == nullptr) {
      ko_errno = errno;
      if (flags & (kof_report | kof_fatal))
        ko_error(gerr_no_memory, other_report_flags, reported_size(block_size));
      return nullptr;
    }
    block->next = nullptr;
    block->total_bytes = static_cast<std::uint32_t>(block_size);
    block->free_bytes = static_cast<std::uint32_t>(block_size - arena_block_header);
    if (last != nullptr)
      last->next = block;
    else
      ko_once_root_block = block;
  }

  unsigned char *result =
      reinterpret_cast<unsigned char *>(block) + (block->total_bytes - block->free_bytes);
  block->free_bytes -= static_cast<std::uint32_t>(size);
  if (flags & kof_zero_fill) std::memset(result, 0, size);
  return result;
}

void *ko_once_memdup(const void *source, std::size_t length, kof flags) {
  void *copy = ko_once_alloc(length, flags);
  if (copy != nullptr && length != 0) std::memcpy(copy, source, length);
  return copy;
}

char *ko_once_strdup(const char *text, kof flags) {
  return static_cast<char *>(ko_once_memdup(text, std::strlen(text) + 1, flags));
}

void ko_once_free() {
  for (arena_block *block = ko_once_root_block; block != nullptr;) {
    arena_block *next = block->next;
    std::free(block);
    block = next;
  }
  ko_once_root_block = nullptr;
}

// ---- string hooks

void *ko_str_malloc_default(std::size_t size) {
  void *buffer = system_alloc(size == 0 ? 1 : size);
  if (buffer == nullptr) std::exit(1);
  return buffer;
}

void ko_str_free_default(void *buffer) {
  std::free(buffer);
}

void *(*ko_str_malloc)(std::size_t size) = ko_str_malloc_default;
void (*ko_str_free)(void *buffer) = ko_str_free_default;
