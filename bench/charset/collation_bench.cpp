// Comparison and sort-key throughput of the UCA collation utf8_unicode_ci beside the general
// collation utf8_general_ci, on ASCII prose and on mixed text (accented Latin, Cyrillic, CJK),
// in bytes of input per second. strnncoll compares two equal 4 KiB strings (the worst case: the
// whole text is walked); strnxfrm writes the key of one.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench/charset/sample_text.h"
#include "charset/charset.h"

namespace {

// Each benchmark hands a collation name and one of two texts to a shared runner, which looks up
// the descriptor and calls the collation through its function table. Lookup, copying and buffer
// allocation come before the timed loop, so a figure covers the collation call alone. The texts
// are built on first use and then shared, so the general and Unicode variants work on identical
// bytes.
constexpr std::size_t text_size = 4 * 1024;

const std::string &ascii_text() {
  static const std::string s = bench_text::repeat_to_size(bench_text::pangram_line, text_size);
  return s;
}

const std::string &mixed_text() {
  static const std::string s = bench_text::repeat_to_size(
      "Gr\xC3\xBC\xC3\x9F"
      "e aus M\xC3\xBCnchen, \xD0\x9C\xD0\xBE\xD1\x81\xD0\xBA\xD0\xB2\xD0\xB0, "
      "\xE6\x9D\xB1\xE4\xBA\xAC und S\xC3\xA3o Paulo. ",
      text_size);
  return s;
}

// The text a benchmark runs over, made on its first use rather than while the benchmarks are
// registered.
using sample = const std::string &(*)();

const charset_desc *collation(const char *name) {
  return get_charset_by_name(name, kof_no_flags);
}

void BM_strnncoll(benchmark::State &state, const char *name, sample source) {
  const std::string &text = source();
  const charset_desc *cs = collation(name);
  const std::string copy = text;
  const auto *a = reinterpret_cast<const unsigned char *>(text.data());
  const auto *b = reinterpret_cast<const unsigned char *>(copy.data());
  for (auto _ : state) {
    const int r = cs->collation_ops->strnncoll(cs, a, text.size(), b, copy.size(), false);
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_strnxfrm(benchmark::State &state, const char *name, sample source) {
  const std::string &text = source();
  const charset_desc *cs = collation(name);
  std::vector<unsigned char> key(cs->collation_ops->strnxfrmlen(cs, text.size()));
  const auto *s = reinterpret_cast<const unsigned char *>(text.data());
  for (auto _ : state) {
    const std::size_t n = cs->collation_ops->strnxfrm(cs, key.data(), key.size(), s, text.size());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

BENCHMARK_CAPTURE(BM_strnncoll, general_ascii, "utf8_general_ci", ascii_text);
BENCHMARK_CAPTURE(BM_strnncoll, unicode_ascii, "utf8_unicode_ci", ascii_text);
BENCHMARK_CAPTURE(BM_strnncoll, general_mixed, "utf8_general_ci", mixed_text);
BENCHMARK_CAPTURE(BM_strnncoll, unicode_mixed, "utf8_unicode_ci", mixed_text);
BENCHMARK_CAPTURE(BM_strnxfrm, general_ascii, "utf8_general_ci", ascii_text);
BENCHMARK_CAPTURE(BM_strnxfrm, unicode_ascii, "utf8_unicode_ci", ascii_text);
BENCHMARK_CAPTURE(BM_strnxfrm, general_mixed, "utf8_general_ci", mixed_text);
BENCHMARK_CAPTURE(BM_strnxfrm, unicode_mixed, "utf8_unicode_ci", mixed_text);

}  // namespace

BENCHMARK_MAIN();
