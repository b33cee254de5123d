// The row cursor at the bounds of a packet: every length-prefix class (1, 3, 4 and 9 bytes) cut
// at the packet's end, a value exactly filling the packet and one running a byte past it, the
// null marker, an empty packet and a byte after the last value. The protocol tests reach these
// only through whole rows that are broken by more than one byte; here each packet is exactly its
// bytes on the heap, so that a read one past the end is a fault the sanitizer build reports.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "libkorvo/row_cursor.h"
#include "tests/support/param_name.h"

namespace {

// How a walk over columns values ends.
enum class outcome { decodes, runs_past_end, bytes_after_last };

using value = std::optional<std::string>;  // nullopt: SQL NULL

struct cursor_case {
  const char *name;
  std::string packet;
  unsigned columns;
  std::vector<value> values;  // those read before the walk ended
  outcome end;
};

void PrintTo(const cursor_case &c, std::ostream *os) {
  *os << c.name;
}

std::string bytes(std::initializer_list<unsigned> list) {
  std::string s;
  for (const unsigned b : list) s.push_back(static_cast<char>(b));
  return s;
}

class RowCursor : public ::testing::TestWithParam<cursor_case> {};

TEST_P(RowCursor, WalksExactlyThePacket) {
  const cursor_case &c = GetParam();
  // Exactly the packet's bytes, with nothing after them that a read past the end could find.
  auto packet = std::make_unique<unsigned char[]>(c.packet.size());
  std::copy(c.packet.begin(), c.packet.end(), packet.get());
  row_cursor cursor(packet.get(), c.packet.size());
  std::vector<value> seen;
  outcome end = outcome::decodes;
  for (unsigned i = 0; i < c.columns; ++i) {
    row_value v{};
    if (!cursor.next(v)) {
      end = outcome::runs_past_end;
      break;
    }
    if (v.data == nullptr) {
      EXPECT_EQ(v.length, 0u) << "NULL has length 0";
      seen.emplace_back(std::nullopt);
    } else {
      seen.emplace_back(std::string(reinterpret_cast<const char *>(v.data), v.length));
    }
  }
  if (end == outcome::decodes && !cursor.at_end()) end = outcome::bytes_after_last;
  EXPECT_EQ(seen, c.values);
  EXPECT_EQ(end, c.end);
}

const std::string x250(250, 'x');
const std::string x251(251, 'x');
const std::string x256(256, 'x');

INSTANTIATE_TEST_SUITE_P(
    Bounds, RowCursor,
    ::testing::Values(
        cursor_case{"empty packet, one column", "", 1, {}, outcome::runs_past_end},
        cursor_case{"empty packet, no columns", "", 0, {}, outcome::decodes},
        cursor_case{"null marker", bytes({251}), 1, {std::nullopt}, outcome::decodes},
        cursor_case{"null marker, then a value",
                    bytes({251, 1, 'a'}),
                    2,
                    {std::nullopt, "a"},
                    outcome::decodes},
        cursor_case{"one-byte prefix, empty value", bytes({0}), 1, {""}, outcome::decodes},
        cursor_case{"one-byte prefix, value fills the packet",
                    bytes({3, 'a', 'b', 'c'}),
                    1,
                    {"abc"},
                    outcome::decodes},
        cursor_case{"one-byte prefix, value one byte past the end",
                    bytes({3, 'a', 'b'}),
                    1,
                    {},
                    outcome::runs_past_end},
        cursor_case{
            "one-byte prefix, largest length", bytes({250}) + x250, 1, {x250}, outcome::decodes},
        cursor_case{"three-byte prefix, cut after its first byte",
                    bytes({252}),
                    1,
                    {},
                    outcome::runs_past_end},
        cursor_case{"three-byte prefix, cut after its second byte",
                    bytes({252, 0}),
                    1,
                    {},
                    outcome::runs_past_end},
        cursor_case{"three-byte prefix at the end, empty value",
                    bytes({252, 0, 0}),
                    1,
                    {""},
                    outcome::decodes},
        cursor_case{"three-byte prefix, value fills the packet",
                    bytes({252, 251, 0}) + x251,
                    1,
                    {x251},
                    outcome::decodes},
        cursor_case{"three-byte prefix, value one byte past the end",
                    bytes({252, 251, 0}) + x250,
                    1,
                    {},
                    outcome::runs_past_end},
        cursor_case{
            "three-byte prefix, high byte", bytes({252, 0, 1}) + x256, 1, {x256}, outcome::decodes},
        cursor_case{"four-byte prefix, cut before its last byte",
                    bytes({253, 0, 0}),
                    1,
                    {},
                    outcome::runs_past_end},
        cursor_case{"four-byte prefix at the end, empty value",
                    bytes({253, 0, 0, 0}),
                    1,
                    {""},
                    outcome::decodes},
        cursor_case{"four-byte prefix, value fills the packet",
                    bytes({253, 1, 0, 0, 'x'}),
                    1,
                    {"x"},
                    outcome::decodes},
        cursor_case{"four-byte prefix, value one byte past the end",
                    bytes({253, 2, 0, 0, 'x'}),
                    1,
                    {},
                    outcome::runs_past_end},
        cursor_case{"nine-byte prefix, cut before its last byte",
                    bytes({254, 0, 0, 0, 0, 0, 0, 0}),
                    1,
                    {},
                    outcome::runs_past_end},
        cursor_case{"nine-byte prefix at the end, empty value",
                    bytes({254, 0, 0, 0, 0, 0, 0, 0, 0}),
                    1,
                    {""},
                    outcome::decodes},
        cursor_case{"nine-byte prefix, value fills the packet",
                    bytes({254, 1, 0, 0, 0, 0, 0, 0, 0, 'x'}),
                    1,
                    {"x"},
                    outcome::decodes},
        cursor_case{"nine-byte prefix, value one byte past the end",
                    bytes({254, 2, 0, 0, 0, 0, 0, 0, 0, 'x'}),
                    1,
                    {},
                    outcome::runs_past_end},
        // The same number as the null marker's length, but not the marker: a value of 2^64 - 1
        // bytes, past any packet.
        cursor_case{"nine-byte prefix with every bit set is not NULL",
                    bytes({254, 255, 255, 255, 255, 255, 255, 255, 255}),
                    1,
                    {},
                    outcome::runs_past_end},
        cursor_case{"a byte after the last value",
                    bytes({1, 'a', 'x'}),
                    1,
                    {"a"},
                    outcome::bytes_after_last},
        cursor_case{"a null marker after the last value",
                    bytes({1, 'a', 251}),
                    1,
                    {"a"},
                    outcome::bytes_after_last},
        cursor_case{
            "a value missing after the first", bytes({1, 'a'}), 2, {"a"}, outcome::runs_past_end}),
    ko_test::printed_name());

// The fixed-size pieces of a binary row (its null bitmap, integers) are taken whole or not at all.
TEST(RowCursorTake, TakesAtMostWhatIsLeft) {
  const unsigned char packet[3] = {1, 2, 3};
  struct take_case {
    std::size_t n;
    bool taken;
  };
  for (const take_case t : {take_case{2, true}, take_case{3, true}, take_case{4, false}}) {
    SCOPED_TRACE(t.n);
    row_cursor cursor(packet, sizeof packet);
    const unsigned char *at = nullptr;
    EXPECT_EQ(cursor.take(t.n, at), t.taken);
    if (t.taken) {
      EXPECT_EQ(at, packet);
      EXPECT_EQ(cursor.position(), packet + t.n);
    }
  }
}

}  // namespace
