// Escaping, decoding, encoding and sort-key throughput of the East Asian sets on 64 KiB of text
// made of the set's own characters (every fourth one with a 0x5C trail where the set has such
// characters), reported in bytes per second.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "charset/charset.h"

namespace {

// The input is derived from the character set under test: sample_text probes the set's own decoder
// for two-byte characters and strings them together, and each benchmark then runs one operation of
// the same descriptor over that text. Building the text, and for encoding also the list of code
// points, takes place before the timed loop. Rates are based on the length of the encoded text in
// all four benchmarks, so they share one unit.
constexpr std::size_t buffer_size = 64 * 1024;

// Text of mapped two-byte characters of the set, every fourth one with a backslash trail byte
// when the set has those, with an ASCII word between groups.
std::string sample_text(const charset_desc *cs) {
  std::vector<std::string> plain, backslash;
  // Each code is split into lead and trail byte, so 0x815C becomes 0x81 followed by 0x5C and goes
  // to the backslash list if it is mapped. A result other than 2 means the pair is not one
  // two-byte character of the set, and it is skipped.
  for (unsigned code = 0x8140; code < 0x10000; ++code) {
    const unsigned char s[2] = {static_cast<unsigned char>(code >> 8),
                                static_cast<unsigned char>(code & 0xFF)};
    ko_wc_t wc;
    if (cs->charset_ops->mb_wc(cs, &wc, s, s + 2) != 2) continue;
    (s[1] == 0x5C ? backslash : plain).emplace_back(reinterpret_cast<const char *>(s), 2);
  }
  std::string text;
  // A pass adds at most 8 bytes, a character of 2 and a word of 6, so the margin of 16 keeps the
  // text within buffer_size. Eight passes add 22 bytes, and the text ends at 65522. The plain list
  // must not be empty, because its size is used as a divisor.
  for (std::size_t i = 0; text.size() + 16 <= buffer_size; ++i) {
    // Multiplying by 7919 makes neighbouring picks lie far apart in the list instead of walking it
    // in code order.
    text += (i % 4 == 3 && !backslash.empty()) ? backslash[i % backslash.size()]
                                               : plain[(i * 7919) % plain.size()];
    if (i % 8 == 7) text += " it's ";
  }
  return text;
}

const charset_desc *set(const char *name) {
  return get_charset_by_name(name, kof_no_flags);
}

void BM_escape(benchmark::State &state, const char *name) {
  const charset_desc *cs = set(name);
  const std::string input = sample_text(cs);
  std::vector<char> out(2 * input.size() + 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        escape_string_for_korvo(cs, out.data(), out.size(), input.data(), input.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_decode(benchmark::State &state, const char *name) {
  const charset_desc *cs = set(name);
  const std::string input = sample_text(cs);
  const auto *begin = reinterpret_cast<const unsigned char *>(input.data());
  const auto *end = begin + input.size();
  for (auto _ : state) {
    ko_wc_t sum = 0;
    for (const unsigned char *p = begin; p < end;) {
      // Clearing wc in each step makes a failed decode add 0 to the sum rather than the previous
      // character again.
      ko_wc_t wc = 0;
      const int n = cs->charset_ops->mb_wc(cs, &wc, p, end);
      // A result of zero or less still moves on by one byte, so the loop reaches the end on
      // undecodable input too.
      p += n > 0 ? n : 1;
      sum += wc;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_encode(benchmark::State &state, const char *name) {
  const charset_desc *cs = set(name);
  const std::string input = sample_text(cs);
  // The text is decoded once in advance, so the timed loop measures wc_mb without the cost of
  // mb_wc.
  std::vector<ko_wc_t> code_points;
  const auto *p = reinterpret_cast<const unsigned char *>(input.data());
  const auto *end = p + input.size();
  while (p < end) {
    ko_wc_t wc = 0;
    const int n = cs->charset_ops->mb_wc(cs, &wc, p, end);
    p += n > 0 ? n : 1;
    code_points.push_back(wc);
  }
  std::vector<unsigned char> out(input.size() + 16);
  for (auto _ : state) {
    unsigned char *o = out.data();
    for (ko_wc_t wc : code_points) {
      const int n = cs->charset_ops->wc_mb(cs, wc, o, out.data() + out.size());
      // A code point that cannot be encoded leaves the output position where it was, and the next
      // one is written there.
      o += n > 0 ? n : 0;
    }
    benchmark::DoNotOptimize(o);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_sort_key(benchmark::State &state, const char *name) {
  const charset_desc *cs = set(name);
  const std::string input = sample_text(cs);
  // The key gets as many bytes as the input, and strnxfrm is told that limit; the collation is not
  // asked for a length here.
  std::vector<unsigned char> key(input.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(cs->collation_ops->strnxfrm(
        cs, key.data(), key.size(), reinterpret_cast<const unsigned char *>(input.data()),
        input.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

// The second argument becomes part of the reported name, as in BM_escape/sjis, and the third is
// passed to the function as the collation name.
BENCHMARK_CAPTURE(BM_escape, sjis, "sjis_japanese_ci");
BENCHMARK_CAPTURE(BM_escape, big5, "big5_chinese_ci");
BENCHMARK_CAPTURE(BM_escape, gbk, "gbk_chinese_ci");
BENCHMARK_CAPTURE(BM_escape, ujis, "ujis_japanese_ci");
BENCHMARK_CAPTURE(BM_decode, sjis, "sjis_japanese_ci");
BENCHMARK_CAPTURE(BM_decode, gbk, "gbk_chinese_ci");
BENCHMARK_CAPTURE(BM_decode, ujis, "ujis_japanese_ci");
BENCHMARK_CAPTURE(BM_encode, sjis, "sjis_japanese_ci");
BENCHMARK_CAPTURE(BM_encode, gbk, "gbk_chinese_ci");
BENCHMARK_CAPTURE(BM_encode, ujis, "ujis_japanese_ci");
BENCHMARK_CAPTURE(BM_sort_key, big5, "big5_chinese_ci");
BENCHMARK_CAPTURE(BM_sort_key, gbk, "gbk_chinese_ci");
BENCHMARK_CAPTURE(BM_sort_key, sjis, "sjis_japanese_ci");

}  // namespace
BENCHMARK_MAIN();
