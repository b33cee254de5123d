// Escaping bytes for an SQL string literal in a given character set: with backslash escapes
// (escape_string_for_korvo) or by doubling single quotes (escape_quotes_for_korvo). Complete
// multi-byte characters are copied whole, so no escape is ever put inside one.
// One pass, no allocation; runs of bytes that need no escaping are scanned and copied sixteen
// bytes at a time (a run's last bytes as one block too), so bytes of the output buffer after
// the terminating NUL (but never beyond the capacity) may be overwritten.
#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#include "charset/charset.h"
#include "charset/handlers.h"
#include "charset/utf8_decode.h"

namespace {

using uchar = unsigned char;

enum class escape_mode { backslash, quotes };

// Second byte of the backslash escape of each byte, 0 for bytes copied as they are.
constexpr std::array<char, 256> backslash_table() {
  std::array<char, 256> t{};
  t[0x00] = '0';
  t['\n'] = 'n';
  t['\r'] = 'r';
  t[0x1A] = 'Z';
  t['\''] = '\'';
  t['"'] = '"';
  t['\\'] = '\\';
  return t;
}
constexpr std::array<char, 256> backslash_escape = backslash_table();

constexpr std::array<char, 256> quote_table() {
  std::array<char, 256> t{};
  t['\''] = '\'';
  return t;
}
constexpr std::array<char, 256> quote_escape = quote_table();

class output {
 public:
  output(char *to, char *limit) : start_(to), p_(to), limit_(limit) {}
  bool put(const char *bytes, std::size_t n) {
    if (static_cast<std::size_t>(limit_ - p_) < n) return false;
    std::memcpy(p_, bytes, n);
    p_ += n;
    return true;
  }
  bool put_pair(char first, char second) {
    if (limit_ - p_ < 2) return false;
    p_[0] = first;
    p_[1] = second;
    p_ += 2;
    return true;
  }
  // Copies as much of a run as fits; false when it did not all fit.
  bool put_run(const char *bytes, std::size_t n) {
    const auto room = static_cast<std::size_t>(limit_ - p_);
    const std::size_t fit = n < room ? n : room;
    std::memcpy(p_, bytes, fit);
    p_ += fit;
    return fit == n;
  }
  std::size_t room() const { return static_cast<std::size_t>(limit_ - p_); }
  // Stores 16 bytes at the cursor (room() >= 16) and counts only the first `keep` as written;
  // the others are overwritten by what follows, or lie after the terminating NUL.
  void put_block(const char *bytes, unsigned keep) {
    std::memcpy(p_, bytes, 16);
    p_ += keep;
  }
  std::size_t finish() {
    *p_ = '\0';
    return static_cast<std::size_t>(p_ - start_);
  }
  std::size_t overflow() {
    *p_ = '\0';
    return cs_escape_overflow;
  }

 private:
  char *start_;
  char *p_;
  char *limit_;
};

// Sixteen bytes at a time with the compilers' generic vectors (SIMD where the target has it,
// word operations elsewhere): each lane is flagged exactly when its byte is not copied as it is.
using byte_block = unsigned char __attribute__((vector_size(16)));

// Lane i is all ones when byte i of the 16 at p is not copied as it is.
inline byte_block flagged_lanes(const char *p, escape_mode mode, bool stop_at_high) {
  byte_block v;
  std::memcpy(&v, p, sizeof v);
  byte_block flagged = v == static_cast<unsigned char>('\'');
  if (mode == escape_mode::backslash)
    flagged |= (v == static_cast<unsigned char>(0)) | (v == static_cast<unsigned char>('\n')) |
               (v == static_cast<unsigned char>('\r')) | (v == static_cast<unsigned char>(0x1A)) |
               (v == static_cast<unsigned char>('"')) | (v == static_cast<unsigned char>('\\'));
  if (stop_at_high) flagged |= v >= static_cast<unsigned char>(0x80);
  return flagged;
}

// Offset of the first flagged lane, or 16 when there is none.
inline unsigned first_lane(byte_block flagged) {
  std::uint64_t halves[2];
  std::memcpy(halves, &flagged, sizeof halves);
  if (halves[0] != 0) return static_cast<unsigned>(std::countr_zero(halves[0])) / 8;
  if (halves[1] != 0) return 8 + static_cast<unsigned>(std::countr_zero(halves[1])) / 8;
  return 16;
}

// Offset of the first flagged byte of the 16 at p, or 16 when all are copied unchanged.
inline unsigned first_flagged(const char *p, escape_mode mode, bool stop_at_high) {
  return first_lane(flagged_lanes(p, mode, stop_at_high));
}

constexpr byte_block lane_index = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The end of the run of bytes from p that are copied unchanged.
const char *skip_plain(const char *p, const char *end, const std::array<char, 256> &table,
                       escape_mode mode, bool stop_at_high) {
  while (end - p >= 16) {
    const unsigned n = first_flagged(p, mode, stop_at_high);
    p += n;
    if (n < 16) return p;
  }
  while (p < end) {
    const auto c = static_cast<uchar>(*p);
    if (table[c] != 0 || (stop_at_high && c >= 0x80)) break;
    ++p;
  }
  return p;
}

std::size_t escape(const charset_desc *cs, char *to, std::size_t capacity, const char *from,
                   std::size_t length, escape_mode mode) {
  const std::array<char, 256> &table =
      mode == escape_mode::backslash ? backslash_escape : quote_escape;
  const char quote_lead = mode == escape_mode::backslash ? '\\' : '\'';
  output out(to, capacity != 0 ? to + capacity - 1 : to + 2 * length);
  const charset_handler *ops = cs->charset_ops;
  const bool multi_byte = ops->ismbchar != nullptr;
  // In the sets whose shortest character is one byte, a byte below 0x80 is always a character
  // of its own and never starts a longer one, so it needs no look at the set's byte structure.
  const bool ascii_single = cs->min_char_bytes == 1;
  // utf8 (and filename, which shares its byte structure) is decoded inline.
  const bool utf8 = ops->ismbchar == ko_ismbchar_utf8;
  const char *p = from;
  const char *const end = from + length;
  while (p < end) {
    const auto c = static_cast<uchar>(*p);
    const bool single = !multi_byte || (ascii_single && c < 0x80);
    if (single && table[c] != 0) {
      if (!out.put_pair(quote_lead, table[c])) return out.overflow();
      ++p;
      continue;
    }
    if (single) {
      // A run of bytes copied unchanged: scanned and copied in one pass while whole blocks fit
      // in the input and the output, then byte by byte.
      bool at_flagged_byte = false;
      while (end - p >= 16 && out.room() >= 16) {
        const unsigned n = first_flagged(p, mode, multi_byte);
        out.put_block(p, n);
        p += n;
        if (n < 16) {
          at_flagged_byte = true;
          break;
        }
      }
      if (at_flagged_byte) continue;
      if (end - p < 16) {
        // The last bytes of the value are scanned as one block instead of byte by byte: the 16
        // bytes that end the value when it is that long (lanes before p were done already),
        // else a copy of a short value padded with a byte that is never flagged.
        const auto left = static_cast<unsigned>(end - p);
        unsigned n = 0;
        if (end - from >= 16) {
          const byte_block fresh = lane_index >= static_cast<unsigned char>(16 - left);
          n = first_lane(flagged_lanes(end - 16, mode, multi_byte) & fresh) - (16 - left);
        } else {
          char block[16];
          std::memset(block, 'a', sizeof block);
          std::memcpy(block, p, left);
          n = std::min(first_flagged(block, mode, multi_byte), left);
        }
        if (!out.put_run(p, n)) return out.overflow();
        p += n;
        continue;
      }
      const char *run = p;
      p = skip_plain(p, end, table, mode, multi_byte);
      if (p != run && !out.put_run(run, static_cast<std::size_t>(p - run))) return out.overflow();
      continue;
    }
    unsigned n = 0;
    if (utf8) {
      ko_wc_t wc = 0;
      const int taken = charset_detail::utf8_decode(&wc, reinterpret_cast<const uchar *>(p),
                                                    reinterpret_cast<const uchar *>(end));
      n = taken > 1 ? static_cast<unsigned>(taken) : 0;
    } else {
      n = ops->ismbchar(cs, p, end);
    }
    if (n > 0) {
      if (!out.put(p, n)) return out.overflow();
      p += n;
      continue;
    }
    bool ok = true;
    if (mode == escape_mode::backslash &&
        ops->mbcharlen(cs, static_cast<int>(static_cast<signed char>(*p))) > 1) {
      // A lead byte without its character: escaped, so the server does not join it with the
      // byte that follows (the closing quote, say) into one character.
      ok = c == 0 ? out.put(p, 1) : out.put_pair('\\', *p);
    } else {
      ok = table[c] != 0 ? out.put_pair(quote_lead, table[c]) : out.put(p, 1);
    }
    if (!ok) return out.overflow();
    ++p;
  }
  return out.finish();
}

}  // namespace

std::size_t escape_string_for_korvo(const charset_desc *cs, char *to, std::size_t capacity,
                                    const char *from, std::size_t length) {
  return escape(cs, to, capacity, from, length, escape_mode::backslash);
}

std::size_t escape_quotes_for_korvo(const charset_desc *cs, char *to, std::size_t capacity,
                                    const char *from, std::size_t length) {
  return escape(cs, to, capacity, from, length, escape_mode::quotes);
}
