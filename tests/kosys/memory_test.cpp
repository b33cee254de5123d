// Single allocations, their failure reports, multi-piece blocks, the once-allocator and the
// string hooks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "kosys/errors.h"
#include "kosys/memory.h"
#include "report_capture.h"

namespace {

// A request for 0 bytes still yields a byte that may be read, so a null result can be taken as
// failure whatever the size.
TEST(KoMalloc, ZeroSizeGivesOneZeroedByte) {
  auto *block = static_cast<unsigned char *>(ko_malloc(0, kof_zero_fill));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block[0], 0);
  ko_no_flags_free(block);
}

TEST(KoMalloc, ZeroFillCoversWholeBlock) {
  auto *block = static_cast<unsigned char *>(ko_malloc(4096, kof_zero_fill));
  ASSERT_NE(block, nullptr);
  // ASSERT stops at the first wrong byte and prints its index, where EXPECT could print thousands
  // of failures.
  for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
  ko_no_flags_free(block);
}

// Which flags make an out-of-memory speak, and with which message flags.
struct failure_case {
  const char *why;
  kof flags;
  // True when exactly one message is expected, false when there must be none.
  bool reported;
};

TEST(KoMalloc, FailureReportsOnlyWhenAsked) {
  const failure_case cases[] = {
      {"silent without flags", 0, false},
      {"kof_report speaks", kof_report, true},
      {"zero fill alone stays silent", kof_zero_fill, false},
  };
  for (const auto &c : cases) {
    report_capture capture;
    // Cleared for each case, because the ENOMEM left by the previous case would otherwise satisfy
    // the check below.
    ko_errno = 0;
    // Arms one failure, which the next system allocation uses up; this is why it is set again for
    // each case.
    ko_fail_system_alloc(1, 1);
    EXPECT_EQ(ko_malloc(100, c.flags), nullptr) << c.why;
    // The error is recorded even when no message is sent, so a silent caller can still find the
    // cause.
    EXPECT_EQ(ko_errno, ENOMEM) << c.why;
    ASSERT_EQ(capture.count(), c.reported ? 1u : 0u) << c.why;
    if (c.reported) {
      EXPECT_EQ(capture.last().number, 5u);
      EXPECT_EQ(capture.last().text, "Out of memory (Needed 100 bytes)");
      EXPECT_EQ(capture.last().flags, 0x64u);
    }
  }
}

TEST(KoMallocDeathTest, FatalEndsProcessWithStatusOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // kof_fatal speaks without kof_report and never returns to the caller. The message starts with
  // ko_progname, and the parentheses are escaped because the expected text is a regular
  // expression.
  EXPECT_EXIT(
      {
        ko_progname = "korvodump";
        ko_fail_system_alloc(1, 1);
        static_cast<void>(ko_malloc(64, kof_fatal));  // exits before returning
      },
      testing::ExitedWithCode(1), "korvodump: Out of memory \\(Needed 64 bytes\\)");
}

TEST(KoMallocDeathTest, FatalInstallsFatalHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The hook only prints and then returns, yet the process still ends with status 1, so the exit
  // does not depend on what the hook does. It is set in the child and does not reach other tests.
  EXPECT_EXIT(
      {
        fatal_error_handler_hook = [](unsigned, const char *text, msg_flags) {
          std::fprintf(stderr, "fatal hook: %s\n", text);
        };
        ko_fail_system_alloc(1, 1);
        static_cast<void>(ko_malloc(8, kof_fatal));  // exits before returning
      },
      testing::ExitedWithCode(1), "fatal hook: Out of memory");
}

// One block of 16 bytes goes through three failing resizes, and the flags decide who owns it
// afterwards. The order matters: the last step frees it, so nothing may use it after that.
TEST(KoRealloc, FailureFlags) {
  report_capture capture;
  auto *block = static_cast<char *>(ko_malloc(16, 0));
  ASSERT_NE(block, nullptr);
  std::strcpy(block, "keep");

  // kof_keep_on_error hands the old, still valid block back.
  ko_fail_system_alloc(1, 1);
  // A non-null result is no proof of growth here: the block still has its 16 bytes, not the
  // 1048576 asked for.
  EXPECT_EQ(ko_realloc(block, 1 << 20, kof_keep_on_error), block);
  EXPECT_STREQ(block, "keep");
  EXPECT_EQ(capture.count(), 0u);

  // Without flags the old block survives and null comes back.
  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(ko_realloc(block, 1 << 20, kof_report), nullptr);
  EXPECT_STREQ(block, "keep");
  ASSERT_EQ(capture.count(), 1u);
  // The same failure in ko_malloc carries 0x64, so the two differ by the bit 0x40.
  EXPECT_EQ(capture.last().flags, 0x24u);
  EXPECT_EQ(capture.last().text, "Out of memory (Needed 1048576 bytes)");

  // kof_free_on_error releases it (the sanitizer build would see a leak otherwise).
  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(ko_realloc(block, 1 << 20, kof_free_on_error), nullptr);
}

TEST(KoRealloc, NullPointer) {
  void *allowed = ko_realloc(nullptr, 10, kof_allow_null | kof_zero_fill);
  ASSERT_NE(allowed, nullptr);
  // Index 9 is the last of the 10 bytes, so zero filling must reach the end of the block.
  EXPECT_EQ(static_cast<unsigned char *>(allowed)[9], 0);
  ko_no_flags_free(allowed);
  // Without kof_allow_null the null pointer goes to the system's resize, which allocates.
  void *plain = ko_realloc(nullptr, 10, 0);
  ASSERT_NE(plain, nullptr);
  ko_no_flags_free(plain);
}

TEST(KoRealloc, ZeroSizeKeepsAValidBlock) {
  void *block = ko_malloc(32, 0);
  // A C library realloc to size 0 may free the block and return null. With kof_free_on_error,
  // taking that null for a failure would release the block again. After the call only the returned
  // pointer may be freed.
  void *shrunk = ko_realloc(block, 0, kof_free_on_error);
  ASSERT_NE(shrunk, nullptr);  // not mistaken for a failure (which would free it twice)
  ko_no_flags_free(shrunk);
}

TEST(KoCopies, StrdupMemdupStrndup) {
  char *text = ko_strdup("korvo", 0);
  EXPECT_STREQ(text, "korvo");
  ko_no_flags_free(text);

  // The zero in the middle would end a string copy after one byte, so the copy is compared by
  // length with memcmp.
  const char bytes[] = {'a', '\0', 'b'};
  auto *copy = static_cast<char *>(ko_memdup(bytes, 3, 0));
  EXPECT_EQ(std::memcmp(copy, bytes, 3), 0);
  ko_no_flags_free(copy);

  // The copy needs length + 1 bytes, since a terminator is added after the 3 characters taken.
  char *cut = ko_strndup("abcdef", 3, 0);
  EXPECT_STREQ(cut, "abc");
  ko_no_flags_free(cut);

  // The source is not scanned for a terminator: exactly `length` bytes are copied.
  char *with_zero = ko_strndup("a\0c", 3, 0);
  EXPECT_EQ(with_zero[2], 'c');
  EXPECT_EQ(with_zero[3], '\0');
  ko_no_flags_free(with_zero);

  report_capture capture;
  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(ko_strdup("x", kof_report), nullptr);
  EXPECT_EQ(capture.count(), 1u);
}

TEST(KoMultiMalloc, PiecesAreEightByteAlignedAndContiguous) {
  char *a = nullptr;
  std::uint64_t *b = nullptr;
  char *c = nullptr;
  // The arguments are pairs of pointer address and size in bytes, ended by null. Each size is
  // rounded up to 8: 3 takes 8 and 10 takes 16, so the pieces start at 0, 8 and 24. They share one
  // block, so only the start is freed.
  void *start = ko_multi_malloc(kof_zero_fill, &a, 3u, &b, 10u, &c, 1u, nullptr);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(static_cast<void *>(a), start);
  EXPECT_EQ(reinterpret_cast<char *>(b), a + 8);
  EXPECT_EQ(c, a + 8 + 16);
  ko_no_flags_free(start);
}

TEST(KoMultiMalloc, FailureWritesNoPointer) {
  report_capture capture;
  // A marker that is never dereferenced; finding it unchanged shows that a failed call leaves the
  // caller's pointers alone.
  char *a = reinterpret_cast<char *>(0x1);
  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(ko_multi_malloc(kof_report, &a, 24u, nullptr), nullptr);
  EXPECT_EQ(a, reinterpret_cast<char *>(0x1));
  EXPECT_EQ(capture.last().text, "Out of memory (Needed 24 bytes)");
}

// The once-allocator's list is a process global; every test leaves it empty.
class OnceAlloc : public testing::Test {
 protected:
  // Clearing before the test as well removes blocks taken by code outside this fixture, which
  // would upset the block counts.
  void SetUp() override { ko_once_free(); }
  void TearDown() override { ko_once_free(); }
  static std::size_t block_count() {
    std::size_t n = 0;
    for (arena_block *b = ko_once_root_block; b != nullptr; b = b->next) ++n;
    return n;
  }
};

TEST_F(OnceAlloc, LargeRequestThenSmallOnes) {
  void *large = ko_once_alloc(5000, 0);
  ASSERT_NE(large, nullptr);
  ASSERT_EQ(block_count(), 1u);
  // 5000 is already a multiple of 8, and the block header adds 16, which gives 5016 with nothing
  // left over.
  EXPECT_EQ(ko_once_root_block->total_bytes, 5016u);
  EXPECT_EQ(ko_once_root_block->free_bytes, 0u);

  // The full block cannot hold 8 bytes; the new block has the preferred size.
  void *small = ko_once_alloc(8, 0);
  ASSERT_EQ(block_count(), 2u);
  EXPECT_EQ(ko_once_root_block->next->total_bytes, 4088u);
  // The first piece starts right behind the 16-byte header. The new block is linked after the full
  // one, so it is reached through next.
  EXPECT_EQ(small, reinterpret_cast<unsigned char *>(ko_once_root_block->next) + 16);
  void *next = ko_once_alloc(3, 0);  // rounded to 8, served from the same block
  EXPECT_EQ(next, static_cast<unsigned char *>(small) + 8);
  EXPECT_EQ(block_count(), 2u);
}

TEST_F(OnceAlloc, CopiesAndZeroFill) {
  // Pieces from this allocator are not freed one by one; TearDown releases their blocks together.
  EXPECT_STREQ(ko_once_strdup("latin1", 0), "latin1");
  auto *zeros = static_cast<unsigned char *>(ko_once_alloc(40, kof_zero_fill));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(zeros[i], 0);
  const int value = 1234;
  EXPECT_EQ(*static_cast<int *>(ko_once_memdup(&value, sizeof value, 0)), 1234);
}

TEST_F(OnceAlloc, FailureReportsBlockSizeAndKeepsList) {
  report_capture capture;
  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(ko_once_alloc(10, kof_report), nullptr);
  EXPECT_EQ(ko_once_root_block, nullptr);
  ASSERT_EQ(capture.count(), 1u);
  // The message names the size of the block that was asked of the system, not the 10 bytes the
  // caller wanted.
  EXPECT_EQ(capture.last().text, "Out of memory (Needed 4088 bytes)");
  EXPECT_EQ(capture.last().flags, 0x24u);
  EXPECT_NE(ko_once_alloc(10, 0), nullptr);  // usable afterwards
}

TEST_F(OnceAlloc, RequestsBeyondThirtyTwoBitsAreRefused) {
  report_capture capture;
  EXPECT_EQ(ko_once_alloc(std::size_t{1} << 33, kof_report), nullptr);
  EXPECT_EQ(capture.count(), 1u);
  // This size fits in 32 bits by itself, but with the 16-byte header it comes to 0x100000008. Cut
  // to 32 bits that would be 8, far too small a block, so the check has to include the header.
  EXPECT_EQ(ko_once_alloc(0xFFFFFFF8u, 0), nullptr);
}

TEST(StringHooks, DefaultsAllocateAndRelease) {
  // The hook is a replaceable function pointer. Memory from ko_str_malloc goes back through
  // ko_str_free, so the two have to be replaced as a pair.
  EXPECT_EQ(ko_str_malloc, &ko_str_malloc_default);
  void *buffer = ko_str_malloc(10);
  ASSERT_NE(buffer, nullptr);
  ko_str_free(buffer);
}

TEST(StringHooksDeathTest, DefaultMallocExitsOnFailure) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Unlike ko_malloc without kof_fatal, the default hook does not return null when memory runs out
  // but ends the process with status 1.
  EXPECT_EXIT(
      {
        ko_fail_system_alloc(1, 1);
        static_cast<void>(ko_str_malloc_default(10));  // exits before returning
      },
      testing::ExitedWithCode(1), "");
}

}  // namespace
