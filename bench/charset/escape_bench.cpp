// Escaping throughput in utf8 and latin1 on text with few and with many bytes to escape, and
// utf8 well-formedness scanning, each reported in bytes per second next to memcpy or a plain
// byte scan of the same buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "bench/charset/sample_text.h"
#include "charset/charset.h"
#include "charset/handlers.h"

namespace {

// Every benchmark walks one prepared buffer of nearly 64 KiB and reports the input bytes it
// consumed, so the figures can be set side by side whatever the output size. The escaping variants
// share run_escape and differ only in descriptor and text. Memcpy runs on the plain prose and the
// byte scan on the utf8 text, so each baseline reads the same bytes as the work it is compared
// with.
constexpr std::size_t buffer_size = 64 * 1024;

// Prose with an occasional quote: the common case of dumped text columns.
const std::string &plain_ascii() {
  static const std::string s = bench_text::repeat_to_size(bench_text::pangram_line, buffer_size);
  return s;
}

// Mostly bytes that need escaping.
const std::string &many_escapes() {
  static const std::string s =
      bench_text::repeat_to_size(std::string("a'b\"c\\d\0e\nf\rg\x1a", 14), buffer_size);
  return s;
}

// utf8 prose mixing ASCII, accented Latin and CJK characters.
const std::string &utf8_text() {
  static const std::string s = bench_text::repeat_to_size(
      "Gr\xC3\xBC\xC3\x9F"
      "e aus M\xC3\xBCnchen, \xE6\x9D\xB1\xE4\xBA\xAC und S\xC3\xA3o Paulo. ",
      buffer_size);
  return s;
}

void run_escape(benchmark::State &state, const charset_desc *cs, const std::string &input) {
  // There is room for every input byte to become two, plus one byte more: 65534 bytes of input get
  // 131069 bytes of output.
  std::vector<char> out(2 * input.size() + 1);
  for (auto _ : state) {
    const std::size_t n =
        escape_string_for_korvo(cs, out.data(), out.size(), input.data(), input.size());
    benchmark::DoNotOptimize(n);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_memcpy(benchmark::State &state) {
  const std::string &input = plain_ascii();
  std::vector<char> out(input.size());
  for (auto _ : state) {
    std::memcpy(out.data(), input.data(), input.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_escape_latin1_plain(benchmark::State &state) {
  run_escape(state, &ko_charset_latin1, plain_ascii());
}
void BM_escape_latin1_many(benchmark::State &state) {
  run_escape(state, &ko_charset_latin1, many_escapes());
}
void BM_escape_utf8_plain(benchmark::State &state) {
  run_escape(state, &ko_charset_utf8_general_ci, plain_ascii());
}
void BM_escape_utf8_mixed(benchmark::State &state) {
  run_escape(state, &ko_charset_utf8_general_ci, utf8_text());
}
void BM_escape_utf8_many(benchmark::State &state) {
  run_escape(state, &ko_charset_utf8_general_ci, many_escapes());
}

void BM_byte_scan(benchmark::State &state) {
  const std::string &input = utf8_text();
  for (auto _ : state) {
    std::size_t high = 0;
    // The shift yields 1 for bytes from 0x80 up and 0 for ASCII, so 0xC3 counts and G does not.
    // The loop variable must be unsigned, since a negative char would shift to -1.
    for (unsigned char c : input) high += c >> 7;
    benchmark::DoNotOptimize(high);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

void BM_well_formed_len_utf8(benchmark::State &state) {
  // The text consists of whole units, so it does not end inside a character and the scan has no
  // cut sequence at the end.
  const std::string &input = utf8_text();
  const charset_desc *cs = &ko_charset_utf8_general_ci;
  for (auto _ : state) {
    int error = 0;
    const std::size_t n =
        ko_well_formed_len_mb(cs, input.data(), input.data() + input.size(), input.size(), &error);
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
}

BENCHMARK(BM_memcpy);
BENCHMARK(BM_escape_latin1_plain);
BENCHMARK(BM_escape_latin1_many);
BENCHMARK(BM_escape_utf8_plain);
BENCHMARK(BM_escape_utf8_mixed);
BENCHMARK(BM_escape_utf8_many);
BENCHMARK(BM_byte_scan);
BENCHMARK(BM_well_formed_len_utf8);

}  // namespace

BENCHMARK_MAIN();
