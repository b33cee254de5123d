// Block arena: many small 8-byte-aligned allocations carved from large blocks and released all
// at once (result sets, column descriptors, option-file contents, directory listings).
// It does not release single allocations; pointers stay valid until free_root.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kosys/memory.h"

struct alloc_root_arena {
  arena_block *free_blocks;     // searched for room, in list order
  arena_block *full_blocks;     // no longer searched, newest first
  arena_block *prealloc_block;  // survives free_root(free_keep_prealloc), or null
  std::size_t full_threshold;   // a block below this many free bytes leaves the search (32)
  std::size_t block_unit;       // block size given at initialisation minus 32
  std::uint32_t block_count;    // starts at 4; block_count / 4 scales the next block
  std::uint32_t first_block_misses;
  void (*on_failure)();  // called when a new block cannot be obtained, or null
};

// free_root flags
inline constexpr unsigned free_keep_prealloc = 1;
inline constexpr unsigned free_mark_empty = 2;

void init_alloc_root(alloc_root_arena *arena, std::size_t block_size, std::size_t prealloc_size);
[[nodiscard]] void *alloc_root(alloc_root_arena *arena, std::size_t length);
// multi_alloc_root(arena, &p1, (unsigned) len1, ..., nullptr): as ko_multi_malloc, in the arena.
[[nodiscard]] void *multi_alloc_root(alloc_root_arena *arena, ...);
[[nodiscard]] char *strmake_root(alloc_root_arena *arena, const char *source, std::size_t length);
[[nodiscard]] char *strdup_root(alloc_root_arena *arena, const char *text);
[[nodiscard]] void *memdup_root(alloc_root_arena *arena, const void *source, std::size_t length);
void free_root(alloc_root_arena *arena, unsigned flags);
void reset_root_defaults(alloc_root_arena *arena, std::size_t block_size,
                         std::size_t prealloc_size);
void set_prealloc_root(alloc_root_arena *arena, const void *address);
