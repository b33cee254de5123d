// Fuzzes ko_vsnprintf with arbitrary formats and buffer sizes: the output must stay inside the
// buffer (which is allocated to its exact size), be terminated, and have the returned length.
// Every argument is a pointer into one large zero-filled area, so any conversion may consume
// any argument safely: texts end inside it and "%.Nb" reads stay within it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "kosys/format.h"

namespace {

// Formats are at most 64 bytes, so they consume at most 32 arguments ("%d" each); 40 are given.
constexpr std::size_t max_format = 64;
// Larger than the biggest width or precision the formatter accepts (2^20).
constexpr std::size_t area_size = (1u << 20) + 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const char *area = [] {
    char *bytes = new char[area_size]();
    std::memcpy(bytes, "text", 4);
    return bytes;
  }();
  if (size < 1) return 0;
  const std::size_t buffer_size = 1 + data[0];
  const std::size_t format_length = std::min(size - 1, max_format);
  std::vector<char> format(data + 1, data + 1 + format_length);
  format.push_back('\0');

  auto buffer = std::make_unique<char[]>(buffer_size);
  const char *a = area;
  const std::size_t length =
      ko_snprintf(buffer.get(), buffer_size, format.data(), a, a, a, a, a, a, a, a, a, a, a, a, a,
                  a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a, a);
  if (length >= buffer_size || buffer[length] != '\0') std::abort();
  // %b may write zero bytes inside the text, so strlen can only be shorter, never longer.
  if (std::strlen(buffer.get()) > length) std::abort();
  return 0;
}
