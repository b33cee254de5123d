// ko_vsnprintf: every conversion, width, precision and truncation rule, the bounds on what it
// reads, and a randomized comparison with the C library's snprintf where both define the result.
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kosys/format.h"

namespace {

// Formats into a buffer of `size` bytes followed by guard bytes that must stay untouched.
template <typename... Args>
std::string format_into(std::size_t size, const char *format, Args... args) {
  // The formatter is told about `size` bytes only, so a write at index `size` or later replaces
  // one of the sixteen '#' bytes and the loop below reports its index. `size` has to be at least
  // 1, because the strlen check relies on a terminator inside the buffer.
  std::vector<char> buffer(size + 16, '#');
  const std::size_t length = ko_snprintf(buffer.data(), size, format, args...);
  for (std::size_t i = size; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], '#') << "overrun at " << i;
  // Comparing with strlen ties the returned length to the position of the terminator. It rules
  // this helper out for output with embedded zero bytes, which is why the %b test works on its own
  // buffer.
  EXPECT_EQ(length, std::strlen(buffer.data()));
  return std::string(buffer.data(), length);
}

// `got` is computed while the case array is being initialized, so the guard checks in format_into
// run before the loop that prints `why`.
struct text_case {
  const char *why;
  std::string got;
  const char *expected;
};

// Expected texts are spelled out because several rows differ from standard printf: %8s adds no
// padding, '-' does not left-align, and a star width of -3 right-aligns in three columns. An
// unknown conversion leaves its argument for the next one: in "%f%d" with 5, %f gives "%" and %d
// still receives the 5.
TEST(KoVsnprintf, ConversionsWidthsAndPrecisions) {
  const text_case cases[] = {
      {"plain text", format_into(64, "plain"), "plain"},
      {"s", format_into(64, "[%s]", "abc"), "[abc]"},
      {"s precision", format_into(64, "%.3s", "abcdef"), "abc"},
      {"s star precision", format_into(64, "%.*s", 2, "abcdef"), "ab"},
      {"s ignores width", format_into(64, "%8s|", "ab"), "ab|"},
      {"s null", format_into(64, "%s", static_cast<const char *>(nullptr)), "(null)"},
      {"d width pads with spaces", format_into(64, "%5d", 42), "   42"},
      {"d width starting with 0 pads with zeros", format_into(64, "%05d", 42), "00042"},
      {"minus is ignored", format_into(64, "%-5d|", 42), "   42|"},
      {"star width", format_into(64, "%*d", 4, 7), "   7"},
      {"negative star width counts its size", format_into(64, "%*d", -3, 7), "  7"},
      {"number wider than width", format_into(64, "%2d", 12345), "12345"},
      {"d negative", format_into(64, "%d", -17), "-17"},
      {"d minimum", format_into(64, "%d", INT_MIN), "-2147483648"},
      {"ld minimum", format_into(64, "%ld", LONG_MIN), "-9223372036854775808"},
      {"u maximum", format_into(64, "%u", UINT_MAX), "4294967295"},
      {"lu two to the 40", format_into(64, "%lu", 1UL << 40), "1099511627776"},
      {"lld is the 64-bit conversion too", format_into(64, "%lld", -5LL), "-5"},
      {"x", format_into(64, "%x", 255u), "ff"},
      {"lx", format_into(64, "%lx", 0xDEADBEEFCAFEUL), "deadbeefcafe"},
      {"x zero width", format_into(64, "%08x", 0xabcu), "00000abc"},
      {"c", format_into(64, "%c%c", 'o', 'k'), "ok"},
      {"percent", format_into(64, "100%%"), "100%"},
      {"unknown conversion writes % and consumes nothing", format_into(64, "%f%d", 5), "%5"},
      {"lone % at the end", format_into(64, "abc%"), "abc%"},
      {"% and width at the end", format_into(64, "abc%5"), "abc%"},
      {"% and point at the end", format_into(64, "x%."), "x%"},
      {"% and l at the end", format_into(64, "y%l"), "y%"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.expected) << c.why;
}

// Text may be cut anywhere, but a number is written whole or not at all. With size 5, "ab%dcd" has
// two characters of room left after "ab"; 12345 needs five, so the output ends there and "cd" is
// dropped too. Padding gives way before digits do: "%8d" in size 5 shrinks the width to 4 and
// yields "  42".
TEST(KoVsnprintf, TruncationRules) {
  const text_case cases[] = {
      {"text is cut to size - 1", format_into(10, "%s", "abcdefghijkl"), "abcdefghi"},
      {"plain text is cut too", format_into(4, "abcdef"), "abc"},
      {"a number that does not fit ends the output", format_into(5, "ab%dcd", 12345), "ab"},
      {"a number that fits exactly", format_into(6, "%d", 12345), "12345"},
      {"the width is limited to the room left", format_into(5, "%8d", 42), "  42"},
      {"zero width limited too", format_into(4, "a%06d", 7), "a07"},
      {"zeros go after the sign", format_into(64, "%06d", -42), "-00042"},
      {"zero width limited after the sign", format_into(4, "%06d", -4), "-04"},
      {"c does not fit", format_into(3, "ab%c", 'c'), "ab"},
      {"text after a cut is dropped", format_into(6, "%s%d", "abcdefgh", 1), "abcde"},
      {"size 1 writes only the terminator", format_into(1, "%s%d", "abc", 1), ""},
      {"unknown conversion with no room", format_into(3, "ab%q"), "ab"},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, c.expected) << c.why;
}

// For %b the precision is the byte count, and a zero byte in the source does not end the copy.
TEST(KoVsnprintf, BytesConversionCopiesExactlyPrecisionBytes) {
  const char bytes[] = {'a', '\0', 'c', 'd'};
  char buffer[16];
  std::memset(buffer, '#', sizeof buffer);
  // strlen would stop at 2 in "<a\0c>", so the returned 5 is the usable length. Comparing six
  // bytes takes in the terminator as well.
  EXPECT_EQ(ko_snprintf(buffer, sizeof buffer, "<%.3b>", bytes), 5u);
  EXPECT_EQ(std::memcmp(buffer, "<a\0c>", 6), 0);

  // Cut to the room left minus one.
  std::memset(buffer, '#', sizeof buffer);
  // Size 6 leaves five bytes in front of the terminator, yet %b copies four. That is one fewer
  // than %s, which fills nine characters of a ten-byte buffer in TruncationRules.
  EXPECT_EQ(ko_snprintf(buffer, 6, "%.10b", "0123456789"), 4u);
  EXPECT_EQ(std::memcmp(buffer, "0123\0", 5), 0);

  // Without a precision there is no length to copy.
  EXPECT_EQ(ko_snprintf(buffer, sizeof buffer, "[%b]", "xyz"), 2u);
  EXPECT_STREQ(buffer, "[]");
}

TEST(KoVsnprintf, PrecisionBoundsTheRead) {
  // Exactly two bytes without a terminator: reading a third would be caught by the sanitizer.
  auto bytes = std::make_unique<char[]>(2);
  // The array stays unterminated on purpose, so the precision has to stop the read before a
  // terminator is looked for.
  bytes[0] = 'h';
  bytes[1] = 'i';
  char buffer[8];
  EXPECT_EQ(ko_snprintf(buffer, sizeof buffer, "%.2s!", bytes.get()), 3u);
  EXPECT_STREQ(buffer, "hi!");
  // The room left bounds the read as well.
  EXPECT_EQ(ko_snprintf(buffer, 3, "%s", bytes.get()), 2u);
}

TEST(KoVsnprintf, FormatEndingInPercentDoesNotReadPastIt) {
  // The format occupies exactly its bytes; a read past the terminator is a sanitizer report.
  const char text[] = "a%";
  // `sizeof text` counts the terminator, so the heap copy is three bytes long and its last
  // readable byte is that terminator.
  auto format = std::make_unique<char[]>(sizeof text);
  std::memcpy(format.get(), text, sizeof text);
  char buffer[8];
  EXPECT_EQ(ko_snprintf(buffer, sizeof buffer, format.get()), 2u);
  EXPECT_STREQ(buffer, "a%");
}

// ---- randomized comparison with snprintf

enum class argument_kind { int32, uint32, int64, uint64, text };

// One generated argument. `kind` selects the member that dispatch reads; the others keep their
// defaults. `text` is borrowed and must stay valid until dispatch returns.
struct argument {
  argument_kind kind;
  int i32 = 0;
  unsigned u32 = 0;
  long i64 = 0;
  unsigned long u64 = 0;
  const char *text = nullptr;
};

// Checks the guard bytes, the terminator and the length for whatever size is given, and compares
// the contents only when the C library's result fits. `size` must be at least 1, since the length
// has to be smaller than it.
void compare_with_snprintf(const std::string &format, std::size_t size, auto... args) {
  std::vector<char> ours(size + 8, '#');
  const std::size_t length = ko_snprintf(ours.data(), size, format.c_str(), args...);
  for (std::size_t i = size; i < ours.size(); ++i)
    ASSERT_EQ(ours[i], '#') << format << " size " << size;
  ASSERT_LT(length, size) << format;
  ASSERT_EQ(ours[length], '\0') << format;
  ASSERT_EQ(std::strlen(ours.data()), length) << format;

  // A format has at most four pieces, three of them conversions of at most 40 characters, so 1024
  // bytes hold the complete reference text.
  char reference[1024];
  // The reference formats the same generated text; it is not outside input.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-security"
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int full = std::snprintf(reference, sizeof reference, format.c_str(), args...);
#pragma GCC diagnostic pop
  ASSERT_GE(full, 0);
  // snprintf returns the length of the uncut text, and equality with `size` would leave no byte
  // for the terminator. Cut results are not compared because the rules differ: for "ab%dcd" with
  // 12345 in size 5, snprintf leaves "ab12" and ko_snprintf leaves "ab".
  if (static_cast<std::size_t>(full) < size) {
    ASSERT_EQ(std::string(ours.data(), length),
              std::string(reference, static_cast<std::size_t>(full)))
        << "format \"" << format << "\" size " << size;
  }
}

// Turns the run-time argument list into a real variadic call. Each step appends one value with its
// exact static type, which the conversion in the format has to match, and moves `next` on by one.
// The list may hold three arguments at most; a fourth would be named in the format but not passed.
template <typename... Args>
void dispatch(const std::vector<argument> &arguments, std::size_t next, const std::string &format,
              std::size_t size, Args... args) {
  // `if constexpr` keeps the recursive branch from being instantiated for three arguments. With a
  // plain `if` the template would go on instantiating itself with ever longer argument lists. Five
  // types and up to three positions give 1 + 5 + 25 + 125 = 156 instantiations.
  if constexpr (sizeof...(Args) >= 3) {
    compare_with_snprintf(format, size, args...);
  } else {
    if (next == arguments.size()) {
      compare_with_snprintf(format, size, args...);
      return;
    }
    const argument &a = arguments[next];
    switch (a.kind) {
      case argument_kind::int32:
        return dispatch(arguments, next + 1, format, size, args..., a.i32);
      case argument_kind::uint32:
        return dispatch(arguments, next + 1, format, size, args..., a.u32);
      case argument_kind::int64:
        return dispatch(arguments, next + 1, format, size, args..., a.i64);
      case argument_kind::uint64:
        return dispatch(arguments, next + 1, format, size, args..., a.u64);
      case argument_kind::text:
        return dispatch(arguments, next + 1, format, size, args..., a.text);
    }
  }
}

TEST(KoVsnprintfProperty, NeverOverrunsAlwaysTerminatesAndMatchesSnprintf) {
  // The fixed seed makes a given build generate the same rounds on each run, so a failure can be
  // repeated.
  std::mt19937_64 random(7);
  const std::vector<std::string> texts = {"", "a", "korvo", "with space", std::string(40, 'L')};
  for (int round = 0; round < 20000; ++round) {
    std::string format;
    std::vector<argument> arguments;
    const int pieces = static_cast<int>(random() % 5);
    for (int p = 0; p < pieces; ++p) {
      const unsigned choice = random() % 8;
      if (choice == 0) {
        format += std::string(random() % 6, static_cast<char>('a' + random() % 26));
        continue;
      }
      if (choice == 1) {
        format += "%%";
        continue;
      }
      // Three arguments are the limit of dispatch. Further conversions are skipped, while literal
      // text and "%%" may still be added.
      if (arguments.size() == 3) continue;
      std::string width;
      // Half of the conversions get a width from 1 to 25, a third of those with a leading zero.
      // The numeric cases use it; %s leaves it out because ko_snprintf ignores a width there and
      // snprintf pads.
      if (random() % 2) width = (random() % 3 == 0 ? "0" : "") + std::to_string(1 + random() % 25);
      argument a{};
      switch (choice) {
        case 2:
          a.kind = argument_kind::int32;
          a.i32 = static_cast<int>(random());
          format += "%" + width + "d";
          break;
        case 3:
          a.kind = argument_kind::uint32;
          a.u32 = static_cast<unsigned>(random());
          format += "%" + width + (random() % 2 ? "u" : "x");
          break;
        case 4:
          a.kind = argument_kind::int64;
          // Shifting by 0 to 63 bits varies the magnitude, so short numbers turn up as well as
          // 19-digit ones, and the signed shift keeps negative values negative.
          a.i64 = static_cast<long>(random()) >> (random() % 64);
          format += "%" + width + "ld";
          break;
        case 5:
          a.kind = argument_kind::uint64;
          a.u64 = random() >> (random() % 64);
          format += "%" + width + (random() % 2 ? "lu" : "lx");
          break;
        case 6:
          a.kind = argument_kind::text;
          // The pointer refers to a string in `texts`, which lives outside the loop and is not
          // modified, so it stays valid through dispatch.
          a.text = texts[random() % texts.size()].c_str();
          format += random() % 2 ? "%." + std::to_string(random() % 12) + "s" : "%s";
          break;
        default:
          a.kind = argument_kind::int32;
          // The range starts at 1 because a zero character would end the text early and break the
          // check that strlen equals the returned length.
          a.i32 = static_cast<int>(1 + random() % 255);
          format += "%c";
          break;
      }
      arguments.push_back(a);
    }
    // Sizes from 1 to 100 leave room for the terminator and often cut the output, which exercises
    // the guard checks even where the contents are not compared.
    const std::size_t size = 1 + random() % 100;
    dispatch(arguments, 0, format, size);
    // A failed ASSERT returns just from the helper it stands in, so without this check the
    // remaining rounds would go on after the first mismatch.
    if (testing::Test::HasFatalFailure()) return;
  }
}

}  // namespace
