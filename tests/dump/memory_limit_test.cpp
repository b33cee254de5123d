// korvodump under an address-space limit: wherever memory runs out (option processing aside,
// whose runtime library has its own fixed status), the run ends with status 4 and a message that
// memory ran out, never with a signal. The limits swept cover the start-up, the connection, the
// structure queries, the row pipeline starting only some of its threads, and the pipeline
// running out while the rows stream: the pipelined dump used to abort there (status 134, an
// allocation failure escaping a formatter thread).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dump/dump_runner.h"
#include "tests/support/param_name.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool under_address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool under_address_sanitizer = true;
#else
constexpr bool under_address_sanitizer = false;
#endif
#else
constexpr bool under_address_sanitizer = false;
#endif

// Rows of about 200 bytes: some 40 batches of the pipeline, so that every slot of its ring is
// filled several times, in a run short enough to repeat a hundred times.
constexpr const char *generated_rows = "50000";

constexpr long kib = 1024;

// Runs korvodump with args under an address-space limit of limit_kib, its dump discarded.
ko_dump_test::dump_run run_limited(std::vector<std::string> args, long limit_kib) {
  args.push_back("--result-file=/dev/null");
  ko_dump_test::child_setup setup;
  setup.address_space_limit = limit_kib * kib;
  return ko_dump_test::run_korvodump_in(args, setup);
}

// Whether a run under limit_kib got past the loading of the program and its option processing
// (whose out-of-memory is the runtime library's: status 1, "Fatal error in defaults handling").
bool past_start_up(const std::vector<std::string> &args, long limit_kib) {
  const int status = run_limited(args, limit_kib).status;
  return status != 127 && status != 1 && status < 128;
}

// The plain dump, and one compressed on worker threads, whose codec allocates while it writes.
class MemoryLimit : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(MemoryLimit, EveryRunEndsCompleteOrOutOfMemory) {
  if (under_address_sanitizer) GTEST_SKIP() << "the address sanitizer needs more address space";
  ko_test::test_server_options options;
  options.args = {"--generate", generated_rows};
  ko_test::test_server server(options);
  ASSERT_TRUE(server.ok()) << server.error();
  std::vector<std::string> args = ko_dump_test::connection_args(server);
  args.insert(args.end(), {"--skip-dump-date", "bench", "t_bench"});
  args.insert(args.end(), GetParam().begin(), GetParam().end());

  // The lowest limit a run gets past start-up with, to 64 KiB: start-up runs on one thread, so
  // its memory is the same from run to run.
  long low = 1024;
  long high = 1024 * kib;
  ASSERT_TRUE(past_start_up(args, high));
  while (high - low > 64) {
    const long middle = (low + high) / 2;
    (past_start_up(args, middle) ? high : low) = middle;
  }

  // From there up to where the pipeline has room for its threads and batches several times
  // over (each thread's stack takes 8 MiB of address space).
  int complete = 0;
  int out_of_memory = 0;
  for (long limit = high; limit <= high + 72 * kib; limit += 512) {
    SCOPED_TRACE("limit " + std::to_string(limit) + " KiB");
    const ko_dump_test::dump_run run = run_limited(args, limit);
    ASSERT_LT(run.status, 128) << "ended by a signal: " << run.err;
    if (run.status == 0) {
      ++complete;
      EXPECT_EQ(run.err, "");
      continue;
    }
    ++out_of_memory;
    EXPECT_EQ(run.status, 4) << run.err;
    EXPECT_TRUE(ko_dump_test::has(run.err, "out of memory")) << run.err;
  }
  EXPECT_GT(complete, 0) << "the highest limits leave room for the whole dump";
  EXPECT_GT(out_of_memory, 0) << "the lowest limits leave too little";
}

INSTANTIATE_TEST_SUITE_P(Outputs, MemoryLimit,
                         testing::Values(std::vector<std::string>{},
                                         std::vector<std::string>{"-Zzstd:level=1,workers=2"}),
                         [](const testing::TestParamInfo<std::vector<std::string>> &info) {
                           return info.param.empty() ? std::string("plain")
                                                     : ko_test::param_name(info.param[0]);
                         });

}  // namespace
