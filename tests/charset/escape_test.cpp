// Escaping for SQL literals. The property that matters: for every compiled character set, what
// either routine writes, read back the way the server's lexer reads a quoted literal, is
// exactly the input, and every multi-byte character of the input comes back whole. Every
// escaping path this processor runs (byte-wise, SSE2, AVX2) is held to it and to the same bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string_view>
#include <vector>

#include "charset/escape_short.h"
#include "charset/handlers.h"
#include "test_support.h"

namespace {

using cstest::bytes;
using cstest::random_source;

enum class quoting { backslash, doubled_quotes };

std::vector<escape_path> paths_here() {
  std::vector<escape_path> paths;
  for (escape_path p : {escape_path::scalar, escape_path::sse2, escape_path::avx2})
    if (escape_path_available(p)) paths.push_back(p);
  return paths;
}

const char *path_name(escape_path p) {
  return p == escape_path::scalar ? "scalar" : p == escape_path::sse2 ? "sse2" : "avx2";
}

std::size_t run_escape(escape_path path, quoting q, const charset_desc *cs, char *to,
                       std::size_t capacity, const bytes &from) {
  return q == quoting::backslash
             ? escape_string_on_path(path, cs, to, capacity, from.data(), from.size())
             : escape_quotes_on_path(path, cs, to, capacity, from.data(), from.size());
}

// What escaping writes when it looks at single bytes only: the seven specials (or the quote)
// escaped, every other byte copied.
bytes byte_wise_escape(quoting q, const bytes &from) {
  bytes out;
  for (char c : from) {
    if (q == quoting::doubled_quotes) {
      if (c == '\'') out += '\'';
      out += c;
      continue;
    }
    switch (c) {
      case '\0':
        out += "\\0";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\x1a':
        out += "\\Z";
        break;
      case '\'':
      case '"':
      case '\\':
        out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The multi-byte characters of a text, in order, as ismbchar splits it from the start.
std::vector<bytes> multi_byte_characters(const charset_desc *cs, const bytes &s) {
  std::vector<bytes> chars;
  if (cs->charset_ops->ismbchar == nullptr) return chars;
  const char *p = s.data();
  const char *end = p + s.size();
  while (p < end) {
    const unsigned n = cs->charset_ops->ismbchar(cs, p, end);
    if (n > 0) {
      chars.emplace_back(p, n);
      p += n;
    } else {
      ++p;
    }
  }
  return chars;
}

// Reads the inside of a quoted literal as the server's lexer does: a complete multi-byte
// character is taken whole; with backslash escapes, a backslash takes the byte after it (\0, \n,
// \r and \Z are control bytes, any other byte stands for itself); two single quotes are one; a
// lone single quote would end the literal, which is a failure here.
::testing::AssertionResult read_literal(const charset_desc *cs, const bytes &out, quoting q,
                                        bytes *value, std::vector<bytes> *chars) {
  const char *p = out.data();
  const char *end = p + out.size();
  while (p < end) {
    if (cs->charset_ops->ismbchar != nullptr) {
      const unsigned n = cs->charset_ops->ismbchar(cs, p, end);
      if (n > 0) {
        value->append(p, n);
        chars->emplace_back(p, n);
        p += n;
        continue;
      }
    }
    const char c = *p;
    if (q == quoting::backslash && c == '\\') {
      if (p + 1 == end) return ::testing::AssertionFailure() << "dangling backslash";
      const char d = p[1];
      value->push_back(d == '0' ? '\0' : d == 'n' ? '\n' : d == 'r' ? '\r' : d == 'Z' ? '\x1A' : d);
      p += 2;
      continue;
    }
    if (c == '\'') {
      if (p + 1 == end || p[1] != '\'')
        return ::testing::AssertionFailure() << "a quote ends the literal early";
      value->push_back('\'');
      p += 2;
      continue;
    }
    value->push_back(c);
    ++p;
  }
  return ::testing::AssertionSuccess();
}

// Short inputs, or (long) ones with runs of plain bytes between the pieces, so that the block
// scans cross 16- and 32-byte boundaries, end inside a block and start a value's last block.
bytes random_input(const charset_desc *cs, random_source &rng, bool long_input = false) {
  static const char specials[] = "'\"\\\n\r\x1a\x00%_";
  bytes s;
  const std::size_t pieces = rng.below(12);
  for (std::size_t i = 0; i < pieces; ++i) {
    if (long_input) s.append(rng.below(70), "abcdefgh"[rng.below(8)]);
    switch (rng.below(4)) {
      case 0:
        s.push_back(static_cast<char>(rng.below(256)));
        break;
      case 1:
        s.push_back(specials[rng.below(sizeof specials - 1)]);
        break;
      case 2:
        s += cstest::valid_text(cs, rng, 2);
        break;
      default:
        s += "ab";
        break;
    }
  }
  return s;
}

TEST(EscapeProperty, EveryCompiledSetReadsBackExactly) {
  const std::vector<escape_path> paths = paths_here();
  for (const charset_desc *cs : cstest::compiled_collations()) {
    // ucs2 text is never a literal of a statement: the client refuses it as a connection set.
    if (cs->min_char_bytes != 1) continue;
    random_source rng(cs->id * 7 + 1);
    for (int i = 0; i < 3000; ++i) {
      const bytes input = random_input(cs, rng, i % 4 == 3);
      for (quoting q : {quoting::backslash, quoting::doubled_quotes}) {
        std::vector<char> out(2 * input.size() + 1, '\x7F');
        const std::size_t n = run_escape(escape_path::scalar, q, cs, out.data(), 0, input);
        ASSERT_NE(n, cs_escape_overflow) << cs->collation_name;
        ASSERT_LE(n, 2 * input.size());
        ASSERT_EQ(out[n], '\0');
        bytes value;
        std::vector<bytes> chars;
        const bytes escaped(out.data(), n);
        ASSERT_TRUE(read_literal(cs, escaped, q, &value, &chars))
            << cs->collation_name << " input " << ::testing::PrintToString(input) << " output "
            << ::testing::PrintToString(escaped);
        ASSERT_EQ(value, input) << cs->collation_name << " output "
                                << ::testing::PrintToString(escaped);
        ASSERT_EQ(chars, multi_byte_characters(cs, input))
            << cs->collation_name << ": a multi-byte character was split or made up";
        // The block scans write the very same bytes.
        for (escape_path path : paths) {
          std::vector<char> again(2 * input.size() + 1, '\x7F');
          const std::size_t m = run_escape(path, q, cs, again.data(), 0, input);
          ASSERT_TRUE(m == n && std::memcmp(again.data(), out.data(), n + 1) == 0)
              << cs->collation_name << " " << path_name(path) << " input "
              << ::testing::PrintToString(input);
        }
      }
    }
  }
}

TEST(EscapeProperty, ASmallBufferGetsAnEscapedPrefixAndNeverMore) {
  const std::vector<escape_path> paths = paths_here();
  for (const charset_desc *cs : cstest::compiled_collations()) {
    random_source rng(cs->id * 13 + 5);
    for (int i = 0; i < 1000; ++i) {
      const bytes input = random_input(cs, rng, i % 2 == 1);
      for (quoting q : {quoting::backslash, quoting::doubled_quotes}) {
        std::vector<char> full(2 * input.size() + 1);
        const std::size_t full_length =
            run_escape(escape_path::scalar, q, cs, full.data(), 0, input);
        const std::size_t capacity = 1 + rng.below(static_cast<std::uint32_t>(full_length) + 2);
        for (escape_path path : paths) {
          std::vector<char> out(capacity);  // exactly the capacity, so overruns are caught
          const std::size_t n = run_escape(path, q, cs, out.data(), capacity, input);
          if (full_length + 1 <= capacity) {
            ASSERT_EQ(n, full_length) << cs->collation_name << " " << path_name(path);
            ASSERT_EQ(bytes(out.data(), n), bytes(full.data(), full_length));
          } else {
            ASSERT_EQ(n, cs_escape_overflow) << cs->collation_name << " " << path_name(path);
            const std::size_t written = std::strlen(out.data());
            ASSERT_LT(written, capacity);
            ASSERT_EQ(bytes(out.data(), written), bytes(full.data(), written));
          }
        }
      }
    }
  }
}

// In utf8 no byte of a valid character is below 0x80 and no byte counts as a lead byte without
// its character, so escaping utf8 is the byte-wise escape, as in every single-byte set; the
// escaping routines rely on that. The East Asian sets are not byte-wise (a backslash may be a
// trail byte), which the read-back property covers.
TEST(EscapeProperty, Utf8AndSingleByteSetsEscapeByteByByte) {
  const std::vector<escape_path> paths = paths_here();
  for (const charset_desc *cs : cstest::compiled_collations()) {
    // The sets the routines escape byte by byte: at least every single-byte set and utf8.
    const bool byte_wise = escapes_byte_by_byte(cs);
    if (cs->charset_ops->ismbchar == nullptr || std::string_view(cs->charset_name) == "utf8") {
      ASSERT_TRUE(byte_wise) << cs->collation_name;
    }
    if (!byte_wise) continue;
    random_source rng(cs->id * 31 + 3);
    for (int i = 0; i < 1000; ++i) {
      const bytes input = random_input(cs, rng, i % 2 == 1);
      for (quoting q : {quoting::backslash, quoting::doubled_quotes}) {
        for (escape_path path : paths) {
          std::vector<char> out(2 * input.size() + 1);
          const std::size_t n = run_escape(path, q, cs, out.data(), 0, input);
          ASSERT_EQ(bytes(out.data(), n), byte_wise_escape(q, input))
              << cs->collation_name << " " << path_name(path) << " input "
              << ::testing::PrintToString(input);
        }
      }
    }
  }
}

// Every byte value at every position of values of 1 to 80 bytes, on every path: each lane of
// the block scans, and the last block of a value that overlaps the one before it.
TEST(EscapeProperty, EveryByteAtEveryPositionOnEveryPath) {
  const std::vector<escape_path> paths = paths_here();
  const charset_desc *cs = cstest::by_name("utf8_general_ci");
  ASSERT_NE(cs, nullptr);
  for (std::size_t length : {1u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 80u}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int byte = 0; byte < 256; ++byte) {
        bytes input(length, 'x');
        input[at] = static_cast<char>(byte);
        for (quoting q : {quoting::backslash, quoting::doubled_quotes}) {
          const bytes expected = byte_wise_escape(q, input);
          for (escape_path path : paths) {
            std::vector<char> out(2 * input.size() + 1);
            const std::size_t n = run_escape(path, q, cs, out.data(), 0, input);
            ASSERT_EQ(bytes(out.data(), n), expected)
                << path_name(path) << " byte " << byte << " at " << at << " of " << length;
          }
        }
      }
    }
  }
}

// The inline escape of the row formatter, both ways of looking at a value, and its escape of long
// values on every path, against the routine it stands in for, in every set it is used for: values
// of 0 to 40 bytes and around its block limits, plain or with a special first, inside or last, of
// ASCII, utf8 characters or high bytes; then the random inputs of the property above.
TEST(EscapeProperty, InlineByteWiseEscapeWritesWhatTheRoutineWrites) {
  struct fill {
    const char *why;
    bytes unit;
  };
  const fill fills[] = {{"ascii", "x"}, {"utf8 characters", "\xC3\xA9"}, {"high bytes", "\xFF"}};
  const bytes specials("\0\n\r\x1a'\"\\", 7);
  std::vector<std::size_t> lengths;
  for (std::size_t n = 0; n <= 40; ++n) lengths.push_back(n);
  for (std::size_t n : {47u, 48u, 49u, 63u, 64u, 65u, 95u, 96u, 97u, 300u}) lengths.push_back(n);

  auto check = [](const charset_desc *cs, const bytes &input, const char *why) {
    std::vector<char> expected(2 * input.size() + 1);
    const std::size_t n = escape_string_on_path(escape_path::scalar, cs, expected.data(), 0,
                                                input.data(), input.size());
    for (short_scan scan : {short_scan::bytes, short_scan::words}) {
      std::vector<char> out(2 * input.size() + 1);  // exactly the room, so overruns are caught
      const char *end = scan == short_scan::bytes ? escape_bytes_for_korvo<short_scan::bytes>(
                                                        cs, out.data(), input.data(), input.size())
                                                  : escape_bytes_for_korvo<short_scan::words>(
                                                        cs, out.data(), input.data(), input.size());
      ASSERT_EQ(bytes(out.data(), static_cast<std::size_t>(end - out.data())),
                bytes(expected.data(), n))
          << cs->collation_name << " " << why << (scan == short_scan::bytes ? " bytes" : " words")
          << " input " << ::testing::PrintToString(input);
    }
    for (escape_path path : paths_here()) {
      std::vector<char> out(2 * input.size() + 1);
      const char *end = escape_bytes_on_path(path, cs, out.data(), input.data(), input.size());
      ASSERT_EQ(bytes(out.data(), static_cast<std::size_t>(end - out.data())),
                bytes(expected.data(), n))
          << cs->collation_name << " " << why << " " << path_name(path) << " input "
          << ::testing::PrintToString(input);
    }
  };
  for (const charset_desc *cs : cstest::compiled_collations()) {
    if (!escapes_byte_by_byte(cs)) continue;
    for (const fill &f : fills) {
      for (std::size_t length : lengths) {
        bytes plain;
        while (plain.size() < length) plain += f.unit;
        plain.resize(length);
        check(cs, plain, f.why);
        if (length == 0) continue;
        for (char special : specials) {
          for (std::size_t at : {std::size_t{0}, length / 2, length - 1}) {
            bytes input = plain;
            input[at] = special;
            check(cs, input, f.why);
          }
        }
      }
    }
    random_source rng(cs->id * 17 + 9);
    for (int i = 0; i < 300; ++i) check(cs, random_input(cs, rng, i % 2 == 1), "random");
  }
}

struct escape_row {
  const char *collation;
  bytes input;
  std::size_t capacity;
  bytes output;
  std::size_t result;
  const char *why;
};

TEST(EscapeRows, Pinned) {
  const std::size_t overflow = cs_escape_overflow;
  const escape_row rows[] = {
      {"latin1_swedish_ci", "It's", 0, "It\\'s", 5, "quote"},
      {"latin1_swedish_ci", bytes("a\0b", 3), 0, "a\\0b", 4, "NUL"},
      {"latin1_swedish_ci", "\n\r\x1a\"\\", 0, "\\n\\r\\Z\\\"\\\\", 10, "the seven escapes"},
      {"latin1_swedish_ci", "abcd", 4, "abc", overflow, "one byte short"},
      {"latin1_swedish_ci", "abcd", 5, "abcd", 4, "exactly enough"},
      {"latin1_swedish_ci", "a'", 3, "a", overflow, "no room for the pair"},
      {"utf8_general_ci", "\xC3", 0, "\xC3", 1, "a lone utf8 lead is copied"},
      {"utf8_general_ci", "\xC3\xA9'", 0, "\xC3\xA9\\'", 4, "a whole character is copied"},
      {"binary", bytes("\0\xFF'", 3), 0, "\\0\xFF\\'", 5, "binary bytes"},
  };
  for (const escape_row &r : rows) {
    const charset_desc *cs = cstest::by_name(r.collation);
    ASSERT_NE(cs, nullptr);
    std::vector<char> out(r.capacity != 0 ? r.capacity : 2 * r.input.size() + 1);
    EXPECT_EQ(escape_string_for_korvo(cs, out.data(), r.capacity, r.input.data(), r.input.size()),
              r.result)
        << r.why;
    EXPECT_EQ(bytes(out.data()), r.output.substr(0, r.output.find('\0'))) << r.why;
  }
  std::vector<char> out(16);
  EXPECT_EQ(escape_quotes_for_korvo(&ko_charset_latin1, out.data(), 0, "a'b\\c", 5), 6u);
  EXPECT_EQ(bytes(out.data()), "a''b\\c");
}

TEST(EscapeRows, LeadBytesOfEastAsianSets) {
  const charset_desc *sjis = get_charset_by_name("sjis_japanese_ci", kof_no_flags);
  if (sjis == nullptr) GTEST_SKIP() << "sjis is not compiled in";
  char out[8];
  EXPECT_EQ(escape_string_for_korvo(sjis, out, 0, "\x95\x5C", 2), 2u);
  EXPECT_EQ(bytes(out, 2), "\x95\x5C");
  EXPECT_EQ(escape_string_for_korvo(sjis, out, 0, "a\x95", 2), 3u);
  EXPECT_EQ(bytes(out, 3), "a\\\x95");
}

}  // namespace
