// Fuzzes the text-to-number routines: str2int, ko_strtod, ko_strtoll10 and ko_atof. Inputs are
// copied into buffers of their exact size so a read past the given end is a sanitizer report;
// results are checked against their contracts and, for plain decimal texts, the C library.
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "kosys/strings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 1) return 0;
  const int radix = 2 + data[0] % 35;
  const std::size_t length = size - 1;
  const char *bytes = reinterpret_cast<const char *>(data + 1);

  // Exactly `length` bytes, no terminator: for the parsers that take an end pointer.
  auto exact = std::make_unique<char[]>(length == 0 ? 1 : length);
  std::memcpy(exact.get(), bytes, length);
  // The same text zero-terminated (cut at its first zero byte).
  std::string terminated(bytes, length);
  terminated = terminated.c_str();

  int error = 0;
  char *end = exact.get() + length;
  const double value = ko_strtod(exact.get(), &end, &error);
  if (end < exact.get() || end > exact.get() + length) std::abort();
  if (error != 0 && error != 84) std::abort();
  if (value != value) std::abort();  // never NaN
  (void)ko_atof(terminated.c_str());

  end = exact.get() + length;
  const long long integer = ko_strtoll10(exact.get(), &end, &error);
  if (end < exact.get() || end > exact.get() + length) std::abort();
  if (error != 0 && error != -1 && error != 33 && error != 34) std::abort();
  int error_terminated = 0;
  const long long integer_terminated = ko_strtoll10(terminated.c_str(), nullptr, &error_terminated);
  if (terminated.size() == length && (integer_terminated != integer || error_terminated != error))
    std::abort();

  // A plain unsigned decimal text below 2^64 must give the C library's value.
  const std::string &t = terminated;
  if (!t.empty() && t.size() < 20 && t.find_first_not_of("0123456789") == std::string::npos) {
    if (static_cast<unsigned long long>(integer_terminated) !=
        std::strtoull(t.c_str(), nullptr, 10))
      std::abort();
  }

  long parsed = 0;
  errno = 0;
  char *digits_end = str2int(terminated.c_str(), radix, LONG_MIN, LONG_MAX, &parsed);
  if (digits_end == nullptr) {
    if (errno != EDOM && errno != ERANGE) std::abort();
    if (parsed != 0) std::abort();
  } else if (errno != 0 || digits_end < terminated.c_str() ||
             digits_end > terminated.c_str() + terminated.size()) {
    std::abort();
  }
  return 0;
}
