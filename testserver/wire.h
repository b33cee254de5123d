// Byte-level encoding of the server's side of the protocol: little-endian integers,
// length-encoded integers and strings, and a growable output buffer that reply builders
// append to. It knows nothing about sockets, sequence numbers or compression; see
// channel.h for those.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kots {

// Length-encoded integer prefixes.
inline constexpr std::uint8_t lenenc_null = 0xFB;
inline constexpr std::uint8_t lenenc2 = 0xFC;
inline constexpr std::uint8_t lenenc3 = 0xFD;
inline constexpr std::uint8_t lenenc8 = 0xFE;

// Appends to a std::string used as a byte buffer; every append is the shortest wire form.
class byte_writer {
 public:
  explicit byte_writer(std::string &out) : out_(out) {}

  void u8(std::uint8_t v) { out_.push_back(static_cast<char>(v)); }
  void u16(std::uint16_t v) { fixed(v, 2); }
  void u24(std::uint32_t v) { fixed(v, 3); }
  void u32(std::uint32_t v) { fixed(v, 4); }
  void u64(std::uint64_t v) { fixed(v, 8); }
  void fixed(std::uint64_t v, int width) {
    for (int i = 0; i < width; ++i) out_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  }
  void bytes(std::string_view s) { out_.append(s); }
  void zeros(std::size_t n) { out_.append(n, '\0'); }
  void cstr(std::string_view s) {
    out_.append(s);
    out_.push_back('\0');
  }
  void lenenc(std::uint64_t v);
  void lenenc_str(std::string_view s) {
    lenenc(s.size());
    out_.append(s);
  }
  // NULL is the single byte 0xFB; anything else is a length-prefixed string.
  void lenenc_opt(const std::optional<std::string_view> &s) {
    if (s) {
      lenenc_str(*s);
    } else {
      u8(lenenc_null);
    }
  }

 private:
  std::string &out_;
};

// Size in bytes of the shortest length-encoded form of v.
constexpr std::size_t lenenc_size(std::uint64_t v) {
  return v < 251 ? 1 : v <= 0xFFFF ? 3 : v <= 0xFFFFFF ? 4 : 9;
}

// Reads from a received payload; every read checks the remaining length and leaves the
// reader in a failed state instead of running past the end.
class byte_reader {
 public:
  explicit byte_reader(std::string_view data) : data_(data) {}

  bool ok() const { return ok_; }
  std::size_t remaining() const { return ok_ ? data_.size() - pos_ : 0; }
  std::size_t position() const { return pos_; }

  std::uint64_t fixed(int width);
  std::uint8_t u8() { return static_cast<std::uint8_t>(fixed(1)); }
  std::uint16_t u16() { return static_cast<std::uint16_t>(fixed(2)); }
  std::uint32_t u24() { return static_cast<std::uint32_t>(fixed(3)); }
  std::uint32_t u32() { return static_cast<std::uint32_t>(fixed(4)); }
  std::string_view bytes(std::size_t n);
  std::string_view rest() { return bytes(remaining()); }
  // Up to (not including) the next zero byte, which is consumed; without one, fails.
  std::string_view cstr();
  // nullopt with ok() still true means the NULL marker.
  std::optional<std::uint64_t> lenenc();
  std::optional<std::string_view> lenenc_str();

 private:
  std::string_view data_;
  std::size_t pos_ = 0;
  bool ok_ = true;
};

// Appends `payload` as physical packets (0xFFFFFF chunks, an empty one after an exact
// multiple), numbering them from `seq`, which is left at the next number.
void frame_packet(std::string &out, std::string_view payload, std::uint8_t &seq);

// Splits an encoded text row (a run of length-encoded strings) into its values.
// Returns false when the payload does not hold exactly `columns` well-formed values.
[[nodiscard]] bool decode_row(std::string_view payload, std::size_t columns,
                              std::span<std::optional<std::string_view>> out);

}  // namespace kots
