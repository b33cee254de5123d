// The block arena: first-fit carving from a list of blocks, retirement of blocks that can no
// longer serve requests, growth by a unit scaled with the number of blocks obtained, and release
// or recycling of everything at once. Block sizes are held in 32-bit fields, so every size is
// checked against that range before it is stored.
#include "kosys/arena.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <limits>

#include "kosys/errors.h"

namespace {

constexpr std::size_t arena_full_threshold = 32;
constexpr std::size_t block_size_limit =
    std::numeric_limits<std::uint32_t>::max() & ~std::size_t{7};
constexpr std::uint32_t first_block_count = 4;
constexpr std::uint32_t misses_before_retire = 10;
constexpr std::uint32_t retire_below_free = 4096;

constexpr std::size_t align8(std::size_t length) {
  return (length + 7) & ~static_cast<std::size_t>(7);
}

// The unit is the block size minus 32; a block size smaller than that gives a unit of 0 (every
// request then gets a block of its own) instead of a wrapped, enormous unit.
constexpr std::size_t unit_of(std::size_t block_size) {
  return block_size > arena_full_threshold ? block_size - arena_full_threshold : 0;
}

unsigned char *block_bytes(arena_block *block) {
  return reinterpret_cast<unsigned char *>(block);
}

// Obtains a block of `size` bytes (header included) with its whole usable area free.
arena_block *new_block(std::size_t size, kof flags) {
  auto *block = static_cast<arena_block *>(ko_malloc(size, flags));
  if (block == nullptr) return nullptr;
  block->next = nullptr;
  block->total_bytes = static_cast<std::uint32_t>(size);
  block->free_bytes = static_cast<std::uint32_t>(size - arena_block_header);
  return block;
}

void mark_empty(arena_block *block) {
  block->free_bytes = block->total_bytes - arena_block_header;
}

// Moves the block that *link points to from the free list to the head of the full list.
void retire(alloc_root_arena *arena, arena_block **link) {
  arena_block *block = *link;
  *link = block->next;
  block->next = arena->full_blocks;
  arena->full_blocks = block;
  arena->first_block_misses = 0;
}

// Size of the next block for a request of `length` rounded bytes: the scaled unit, or the request
// plus header when that is larger; 0 when it cannot be held in a 32-bit size.
std::size_t next_block_size(const alloc_root_arena *arena, std::size_t length) {
  if (length > block_size_limit - arena_block_header) return 0;
  const std::size_t scale = arena->block_count / 4;
  std::size_t scaled = block_size_limit;
  if (arena->block_unit == 0 || scale <= block_size_limit / arena->block_unit)
    scaled = arena->block_unit * scale;
  if (scaled > block_size_limit) scaled = block_size_limit;
  return std::max(length + arena_block_header, scaled);
}

void *multi_alloc_root_va(alloc_root_arena *arena, va_list arguments) {
  va_list counting;
  va_copy(counting, arguments);
  std::size_t total = 0;
  while (va_arg(counting, void **) != nullptr) total += align8(va_arg(counting, unsigned));
  va_end(counting);

  auto *start = static_cast<unsigned char *>(alloc_root(arena, total));
  if (start == nullptr) return nullptr;
  unsigned char *piece = start;
  while (void **target = va_arg(arguments, void **)) {
    *target = piece;
    piece += align8(va_arg(arguments, unsigned));
  }
  return start;
}

}  // namespace

void init_alloc_root(alloc_root_arena *arena, std::size_t block_size, std::size_t prealloc_size) {
  arena->free_blocks = arena->full_blocks = arena->prealloc_block = nullptr;
  arena->full_threshold = arena_full_threshold;
  arena->block_unit = unit_of(block_size);
  arena->block_count = first_block_count;
  arena->first_block_misses = 0;
  arena->on_failure = nullptr;
  if (prealloc_size != 0 && prealloc_size <= block_size_limit - arena_block_header) {
    arena_block *block = new_block(prealloc_size + arena_block_header, kof_no_flags);
    if (block != nullptr) arena->prealloc_block = arena->free_blocks = block;
  }
}

void *alloc_root(alloc_root_arena *arena, std::size_t length) {
  if (length > block_size_limit) length = block_size_limit + 1;  // refused below, no wrap
  length = align8(length);

  if (arena_block *first = arena->free_blocks; first != nullptr && first->free_bytes < length) {
    if (arena->first_block_misses++ >= misses_before_retire &&
        first->free_bytes < retire_below_free)
      retire(arena, &arena->free_blocks);
  }

  arena_block **link = &arena->free_blocks;
  while (*link != nullptr && (*link)->free_bytes < length) link = &(*link)->next;

  if (*link == nullptr) {
    const std::size_t size = next_block_size(arena, length);
    arena_block *block = nullptr;
    if (size != 0) {
      block = new_block(size, kof_report);
    } else {
      ko_errno = ENOMEM;
      ko_error(gerr_no_memory, 0x64,
               static_cast<unsigned>(
                   std::min<std::size_t>(length, std::numeric_limits<unsigned>::max())));
    }
    if (block == nullptr) {
      if (arena->on_failure != nullptr) arena->on_failure();
      return nullptr;
    }
    if (arena->block_count < std::numeric_limits<std::uint32_t>::max()) ++arena->block_count;
    *link = block;  // link points at the null tail of free_blocks
  }

  arena_block *block = *link;
  // The search stopped at a block with room, or a new block was made large enough.
  assert(block->free_bytes >= length);
  void *result = block_bytes(block) + (block->total_bytes - block->free_bytes);
  block->free_bytes -= static_cast<std::uint32_t>(length);
  if (block->free_bytes < arena->full_threshold) retire(arena, link);
  return result;
}

void *multi_alloc_root(alloc_root_arena *arena, ...) {
  va_list arguments;
  va_start(arguments, arena);
  void *start = multi_alloc_root_va(arena, arguments);
  va_end(arguments);
  return start;
}

char *strmake_root(alloc_root_arena *arena, const char *source, std::size_t length) {
  if (length >= block_size_limit)
    return static_cast<char *>(alloc_root(arena, block_size_limit + 1));
  auto *copy = static_cast<char *>(alloc_root(arena, length + 1));
  if (copy == nullptr) return nullptr;
  if (length != 0) std::memcpy(copy, source, length);
  copy[length] = '\0';
  return copy;
}

char *strdup_root(alloc_root_arena *arena, const char *text) {
  return strmake_root(arena, text, std::strlen(text));
}

void *memdup_root(alloc_root_arena *arena, const void *source, std::size_t length) {
  void *copy = alloc_root(arena, length);
  if (copy != nullptr && length != 0) std::memcpy(copy, source, length);
  return copy;
}

void free_root(alloc_root_arena *arena, unsigned flags) {
  if (flags & free_mark_empty) {
    arena_block **tail = &arena->free_blocks;
    for (; *tail != nullptr; tail = &(*tail)->next) mark_empty(*tail);
    *tail = arena->full_blocks;
    for (arena_block *block = arena->full_blocks; block != nullptr; block = block->next)
      mark_empty(block);
    arena->full_blocks = nullptr;
    arena->first_block_misses = 0;
    return;
  }

  if (!(flags & free_keep_prealloc)) arena->prealloc_block = nullptr;
  for (arena_block *list : {arena->full_blocks, arena->free_blocks}) {
    while (list != nullptr) {
      arena_block *next = list->next;
      if (list != arena->prealloc_block) ko_no_flags_free(list);
      list = next;
    }
  }
  arena->full_blocks = arena->free_blocks = nullptr;
  if (arena_block *kept = arena->prealloc_block; kept != nullptr) {
    mark_empty(kept);
    kept->next = nullptr;
    arena->free_blocks = kept;
  }
  arena->block_count = first_block_count;
  arena->first_block_misses = 0;
}

void reset_root_defaults(alloc_root_arena *arena, std::size_t block_size,
                         std::size_t prealloc_size) {
  arena->block_unit = unit_of(block_size);
  if (prealloc_size == 0 || prealloc_size > block_size_limit - arena_block_header) {
    arena->prealloc_block = nullptr;
    return;
  }
  const std::size_t wanted = prealloc_size + arena_block_header;
  if (arena->prealloc_block != nullptr && arena->prealloc_block->total_bytes == wanted) return;

  arena_block **link = &arena->free_blocks;
  while (*link != nullptr) {
    arena_block *block = *link;
    if (block->total_bytes == wanted) {
      arena->prealloc_block = block;
      return;
    }
    // An untouched block of another size would only be kept to be searched; give it back.
    if (block->free_bytes + arena_block_header == block->total_bytes) {
      *link = block->next;
      ko_no_flags_free(block);
    } else {
      link = &block->next;
    }
  }

  arena_block *block = new_block(wanted, kof_no_flags);
  if (block != nullptr) *link = block;
  arena->prealloc_block = block;
}

void set_prealloc_root(alloc_root_arena *arena, const void *address) {
  const auto *target = static_cast<const unsigned char *>(address);
  for (arena_block *list : {arena->full_blocks, arena->free_blocks}) {
    for (arena_block *block = list; block != nullptr; block = block->next) {
      unsigned char *start = block_bytes(block);
      if (start <= target && target < start + block->total_bytes) {
        arena->prealloc_block = block;
        return;
      }
    }
  }
}
