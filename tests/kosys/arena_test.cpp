// Block arena: block arithmetic, growth by scaled units, retirement from the search list, reuse
// under the free_root flags, preallocated blocks and failure handling.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "kosys/arena.h"
#include "report_capture.h"

namespace {

std::vector<arena_block *> blocks_of(arena_block *list) {
  std::vector<arena_block *> blocks;
  for (; list != nullptr; list = list->next) blocks.push_back(list);
  return blocks;
}

// Searches both lists for the block whose range, header included, covers the address; the end is
// exclusive. Gives null for an address outside the arena.
arena_block *block_holding(const alloc_root_arena &arena, const void *address) {
  const auto *target = static_cast<const unsigned char *>(address);
  for (arena_block *list : {arena.free_blocks, arena.full_blocks})
    for (arena_block *b : blocks_of(list)) {
      const auto *start = reinterpret_cast<const unsigned char *>(b);
      if (start <= target && target < start + b->total_bytes) return b;
    }
  return nullptr;
}

// An arena that is always released, so the leak checker sees every block.
class Arena : public testing::Test {
 protected:
  void TearDown() override { free_root(&arena, 0); }
  alloc_root_arena arena{};
};

// The unit is the requested size less 32: 8192 - 32 = 8160. A block starts with a 16-byte header,
// which leaves 8144 bytes, and 100 is rounded up to 104, so 8040 remain. block_count starts at 4,
// not 0, and rises by one with the new block.
TEST_F(Arena, FirstAllocationArithmetic) {
  init_alloc_root(&arena, 8192, 0);
  EXPECT_EQ(arena.block_unit, 8160u);
  EXPECT_EQ(arena.full_threshold, 32u);
  EXPECT_EQ(arena.block_count, 4u);
  void *p = alloc_root(&arena, 100);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(arena.free_blocks, nullptr);
  EXPECT_EQ(arena.free_blocks->total_bytes, 8160u);
  EXPECT_EQ(arena.free_blocks->free_bytes, 8040u);  // 8144 usable, 104 taken
  EXPECT_EQ(p, reinterpret_cast<unsigned char *>(arena.free_blocks) + 16);
  EXPECT_EQ(arena.block_count, 5u);
}

TEST_F(Arena, EveryAddressIsEightByteAligned) {
  init_alloc_root(&arena, 512, 0);
  // The first seven lengths take 168 bytes after rounding, which leaves 296 of the 464 usable
  // bytes. The last one needs 336 and opens a second block, so the block is looked up for each
  // address.
  for (std::size_t length : {1u, 3u, 7u, 8u, 9u, 15u, 100u, 333u}) {
    auto *p = static_cast<unsigned char *>(alloc_root(&arena, length));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((p - reinterpret_cast<unsigned char *>(block_holding(arena, p))) % 8, 0) << length;
    std::memset(p, 0xab, length);  // the sanitizer build checks the bytes are really ours
  }
}

// The expected sizes are the unit times block_count / 4, rounded down: counts 4 to 7 give 1024, 8
// to 11 give 2048 and 12 to 15 give 3072.
TEST_F(Arena, BlocksGrowByOneUnitEveryFourBlocks) {
  init_alloc_root(&arena, 1024 + 32, 0);
  std::vector<std::uint32_t> sizes;
  std::vector<arena_block *> seen;
  while (sizes.size() < 12) {
    void *p = alloc_root(&arena, 1000);
    ASSERT_NE(p, nullptr);
    arena_block *b = block_holding(arena, p);
    // Larger blocks serve several requests, two in 2048 bytes and three in 3072, so a size is
    // recorded only when its block is new.
    if (std::find(seen.begin(), seen.end(), b) == seen.end()) {
      seen.push_back(b);
      sizes.push_back(b->total_bytes);
    }
  }
  const std::vector<std::uint32_t> expected = {1024, 1024, 1024, 1024, 2048, 2048,
                                               2048, 2048, 3072, 3072, 3072, 3072};
  EXPECT_EQ(sizes, expected);
}

// The request exceeds the unit of 8160, so the block is made to measure: 10000 + 16 = 10016. With
// nothing left in it, it goes straight to the full list.
TEST_F(Arena, LargeRequestGetsExactBlockAndLeavesSearch) {
  init_alloc_root(&arena, 8192, 0);
  void *p = alloc_root(&arena, 10000);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(arena.free_blocks, nullptr);
  ASSERT_NE(arena.full_blocks, nullptr);
  EXPECT_EQ(arena.full_blocks->total_bytes, 10016u);
  EXPECT_EQ(arena.full_blocks->free_bytes, 0u);
}

TEST_F(Arena, FirstBlockRetiresAfterElevenMisses) {
  init_alloc_root(&arena, 4096 + 32, 0);
  ASSERT_NE(alloc_root(&arena, 4000), nullptr);  // first block keeps 80 free bytes
  arena_block *first = arena.free_blocks;
  ASSERT_EQ(first->free_bytes, 80u);
  // A request of 100 bytes needs 104 and cannot use the 80 left in the first block, so each one
  // counts as a miss and is served from a later block.
  for (int miss = 1; miss <= 10; ++miss) {
    ASSERT_NE(alloc_root(&arena, 100), nullptr);
    EXPECT_EQ(arena.free_blocks, first) << miss;
    EXPECT_EQ(arena.first_block_misses, static_cast<unsigned>(miss));
  }
  // The eleventh miss moves the block to the full list although it still has 80 bytes, and the
  // counter starts again for the new first block.
  ASSERT_NE(alloc_root(&arena, 100), nullptr);
  EXPECT_EQ(arena.full_blocks, first);
  EXPECT_NE(arena.free_blocks, first);
  EXPECT_EQ(arena.first_block_misses, 0u);
}

TEST_F(Arena, MarkEmptyReusesBlocksInListOrderWithoutNewOnes) {
  init_alloc_root(&arena, 256 + 32, 0);
  std::vector<void *> first_round;
  for (int i = 0; i < 6; ++i) first_round.push_back(alloc_root(&arena, 200));  // one block each
  // Both lists are copied before free_root, which relinks the blocks; the expected order is the
  // old free list followed by the old full list.
  const auto former_free = blocks_of(arena.free_blocks);
  const auto former_full = blocks_of(arena.full_blocks);
  const std::uint32_t count = arena.block_count;

  free_root(&arena, free_mark_empty);
  EXPECT_EQ(arena.full_blocks, nullptr);
  EXPECT_EQ(arena.block_count, count);
  std::vector<arena_block *> expected_order = former_free;
  expected_order.insert(expected_order.end(), former_full.begin(), former_full.end());
  EXPECT_EQ(blocks_of(arena.free_blocks), expected_order);
  for (arena_block *b : expected_order) EXPECT_EQ(b->free_bytes, b->total_bytes - 16);

  // The same six requests fit the emptied blocks, so the count of system allocations must not
  // move.
  const unsigned long calls = ko_system_alloc_calls();
  for (int i = 0; i < 6; ++i) ASSERT_NE(alloc_root(&arena, 200), nullptr);
  EXPECT_EQ(ko_system_alloc_calls(), calls) << "no block may be obtained while old ones have room";
}

TEST_F(Arena, KeepPreallocRetainsOnlyThatBlockEmptied) {
  // The preallocated block is the requested 1000 bytes plus the 16-byte header. At most three of
  // the 20 pieces below, 304 bytes each after rounding, fit in it, so other blocks exist for
  // free_root to release.
  init_alloc_root(&arena, 1024, 1000);
  ASSERT_NE(arena.prealloc_block, nullptr);
  arena_block *pre = arena.prealloc_block;
  EXPECT_EQ(pre->total_bytes, 1016u);
  EXPECT_EQ(pre->free_bytes, 1000u);
  for (int i = 0; i < 20; ++i) ASSERT_NE(alloc_root(&arena, 300), nullptr);

  free_root(&arena, free_keep_prealloc);
  EXPECT_EQ(arena.prealloc_block, pre);
  EXPECT_EQ(blocks_of(arena.free_blocks), std::vector<arena_block *>{pre});
  EXPECT_EQ(arena.full_blocks, nullptr);
  EXPECT_EQ(pre->free_bytes, 1000u);
  EXPECT_EQ(arena.block_count, 4u);
  EXPECT_EQ(alloc_root(&arena, 8), reinterpret_cast<unsigned char *>(pre) + 16);
}

TEST_F(Arena, PlainFreeReleasesEverythingAndArenaStaysUsable) {
  init_alloc_root(&arena, 1024, 512);
  for (int i = 0; i < 10; ++i) ASSERT_NE(alloc_root(&arena, 400), nullptr);
  // Flag 0 gives up the preallocated block as well but keeps the settings, so the unit is still
  // 1024 - 32 = 992 and the arena works without another init.
  free_root(&arena, 0);
  EXPECT_EQ(arena.free_blocks, nullptr);
  EXPECT_EQ(arena.full_blocks, nullptr);
  EXPECT_EQ(arena.prealloc_block, nullptr);
  EXPECT_EQ(arena.block_unit, 992u);
  EXPECT_NE(alloc_root(&arena, 16), nullptr);
}

TEST_F(Arena, CopiesAndMultiPieces) {
  init_alloc_root(&arena, 1024, 0);
  EXPECT_STREQ(strdup_root(&arena, "column"), "column");
  char *cut = strmake_root(&arena, "abcdef", 3);
  EXPECT_STREQ(cut, "abc");
  const char bytes[] = {1, 0, 2};
  EXPECT_EQ(std::memcmp(memdup_root(&arena, bytes, 3), bytes, 3), 0);

  char *a = nullptr;
  char *b = nullptr;
  const std::uint32_t before = arena.free_blocks->free_bytes;
  // Takes pairs of pointer and length up to a null pointer and carves the pieces from one
  // allocation. Lengths 3 and 10 are rounded to 8 and 16, so b lies 8 bytes after a and 24 bytes
  // are used.
  void *start = multi_alloc_root(&arena, &a, 3u, &b, 10u, nullptr);
  EXPECT_EQ(start, a);
  EXPECT_EQ(b, a + 8);
  EXPECT_EQ(before - arena.free_blocks->free_bytes, 24u);
}

TEST_F(Arena, FailedBlockReportsCallsHookAndLeavesArenaUsable) {
  report_capture capture;
  // Static so that the hook, a lambda without captures, can reach it; it is reset below because
  // the value outlives a repeated run of the test.
  static int failures;
  failures = 0;
  init_alloc_root(&arena, 1024, 0);
  arena.on_failure = [] { ++failures; };
  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(alloc_root(&arena, 100), nullptr);
  EXPECT_EQ(failures, 1);
  ASSERT_EQ(capture.count(), 1u);
  // The report names the size of the whole block, 1024 - 32, not the 100 bytes asked for.
  EXPECT_EQ(capture.last().text, "Out of memory (Needed 992 bytes)");
  EXPECT_EQ(arena.free_blocks, nullptr);
  EXPECT_EQ(arena.block_count, 4u);
  EXPECT_NE(alloc_root(&arena, 100), nullptr);
}

TEST_F(Arena, FailedPreallocationIsSilent) {
  report_capture capture;
  ko_fail_system_alloc(1, 1);
  init_alloc_root(&arena, 1024, 4000);
  EXPECT_EQ(arena.prealloc_block, nullptr);
  EXPECT_EQ(arena.free_blocks, nullptr);
  EXPECT_EQ(capture.count(), 0u);
  EXPECT_NE(alloc_root(&arena, 10), nullptr);
}

// Sizes at the edges of the 32-bit block fields must neither wrap nor overflow.
TEST_F(Arena, TinyBlockSizeDoesNotWrapTheUnit) {
  // 16 is less than the 32 taken off for the unit, so a plain subtraction would wrap. The unit
  // becomes 0 and a block is sized by its request: 104 + 16 = 120.
  init_alloc_root(&arena, 16, 0);
  EXPECT_EQ(arena.block_unit, 0u);
  auto *p = static_cast<char *>(alloc_root(&arena, 100));
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 100);
  EXPECT_EQ(arena.full_blocks->total_bytes, 120u);
}

TEST_F(Arena, HugeUnitIsCappedAtThirtyTwoBits) {
  report_capture capture;
  init_alloc_root(&arena, std::numeric_limits<std::size_t>::max() / 2, 0);
  arena.block_count = 400;  // a scale that would overflow a 32-bit product
  // The allocation is made to fail so that the test can read the size from the report without
  // really obtaining 4 GiB. 4294967288 is the largest multiple of 8 that fits in 32 bits.
  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(alloc_root(&arena, 8), nullptr);
  ASSERT_EQ(capture.count(), 1u);
  EXPECT_EQ(capture.last().text, "Out of memory (Needed 4294967288 bytes)");
}

TEST_F(Arena, RequestsBeyondThirtyTwoBitsAreRefused) {
  report_capture capture;
  init_alloc_root(&arena, 1024, 0);
  // Rounding this length up to 8 would wrap to 0, the next one needs a 33rd bit, and
  // strmake_root's terminator would wrap the third.
  EXPECT_EQ(alloc_root(&arena, std::numeric_limits<std::size_t>::max()), nullptr);
  EXPECT_EQ(alloc_root(&arena, std::size_t{1} << 32), nullptr);
  EXPECT_EQ(strmake_root(&arena, "x", std::numeric_limits<std::size_t>::max()), nullptr);
  EXPECT_EQ(capture.count(), 3u);
  EXPECT_EQ(arena.free_blocks, nullptr);
}

TEST_F(Arena, ResetDefaultsAdoptsMatchingBlockAndReleasesUntouchedOthers) {
  init_alloc_root(&arena, 1024, 0);
  arena_block *used = nullptr;
  {
    void *p = alloc_root(&arena, 8);
    used = block_holding(arena, p);
  }
  // A used block of another size stays; a new block of the wanted size is appended.
  reset_root_defaults(&arena, 2048, 500);
  EXPECT_EQ(arena.block_unit, 2016u);
  ASSERT_NE(arena.prealloc_block, nullptr);
  EXPECT_EQ(arena.prealloc_block->total_bytes, 516u);
  EXPECT_EQ(blocks_of(arena.free_blocks), (std::vector<arena_block *>{used, arena.prealloc_block}));

  // Asking for the same size again changes nothing.
  arena_block *pre = arena.prealloc_block;
  reset_root_defaults(&arena, 2048, 500);
  EXPECT_EQ(arena.prealloc_block, pre);

  // The first block of the wanted size is adopted and the walk stops there.
  free_root(&arena, free_mark_empty);
  // 976 + 16 gives 992, the size of the block from the first allocation. The 516-byte block behind
  // it is not reached, so two blocks remain.
  reset_root_defaults(&arena, 2048, 992 - 16);
  EXPECT_EQ(arena.prealloc_block, used);
  EXPECT_EQ(blocks_of(arena.free_blocks).size(), 2u);

  // Untouched blocks of other sizes are released on the way.
  reset_root_defaults(&arena, 2048, 200);
  // free_mark_empty left both blocks untouched and neither has 216 bytes in total, so both go and
  // a new one is made.
  ASSERT_NE(arena.prealloc_block, nullptr);
  EXPECT_EQ(blocks_of(arena.free_blocks), std::vector<arena_block *>{arena.prealloc_block});
  EXPECT_EQ(arena.prealloc_block->total_bytes, 216u);

  reset_root_defaults(&arena, 2048, 0);
  EXPECT_EQ(arena.prealloc_block, nullptr);
}

TEST_F(Arena, SetPreallocFindsTheBlockHoldingAnAddress) {
  init_alloc_root(&arena, 1024, 0);
  void *p = alloc_root(&arena, 2000);  // a full block of its own
  ASSERT_NE(alloc_root(&arena, 8), nullptr);
  // The last byte of a block on the full list: the search has to cover both lists and the whole
  // piece. An address outside the arena, as below, leaves the choice as it was.
  set_prealloc_root(&arena, static_cast<char *>(p) + 1999);
  EXPECT_EQ(arena.prealloc_block, block_holding(arena, p));
  int outside = 0;
  set_prealloc_root(&arena, &outside);
  EXPECT_EQ(arena.prealloc_block, block_holding(arena, p));
  free_root(&arena, free_keep_prealloc);
  EXPECT_EQ(blocks_of(arena.free_blocks).size(), 1u);
}

}  // namespace
