// Length-encoded integers and bounded reads over received payloads.
#include "testserver/wire.h"

#include <algorithm>
#include <cassert>

namespace kots {

// A single byte holds values up to 250 only, as 251 (0xFB) is the NULL marker. So 250 is written
// FA, and 251 becomes FC FB 00.
void byte_writer::lenenc(std::uint64_t v) {
  if (v < 251) {
    u8(static_cast<std::uint8_t>(v));
  } else if (v <= 0xFFFF) {
    u8(lenenc2);
    fixed(v, 2);
  } else if (v <= 0xFFFFFF) {
    u8(lenenc3);
    fixed(v, 3);
  } else {
    u8(lenenc8);
    fixed(v, 8);
  }
}

std::uint64_t byte_reader::fixed(int width) {
  assert(width >= 1 && width <= 8);  // the value must fit the 64 bits returned
  // Failure is sticky: once ok_ is false, later reads return zero or empty and the position stays
  // put. As pos_ never passes the end, the subtraction cannot wrap.
  if (!ok_ || data_.size() - pos_ < static_cast<std::size_t>(width)) {
    ok_ = false;
    return 0;
  }
  std::uint64_t v = 0;
  for (int i = 0; i < width; ++i) {
    // Goes through uint8_t first, since a signed char of 0x80 or above would spread ones over the
    // higher bytes.
    v |= static_cast<std::uint64_t>(static_cast<std::uint8_t>(data_[pos_ + i])) << (8 * i);
  }
  pos_ += width;
  return v;
}

std::string_view byte_reader::bytes(std::size_t n) {
  if (!ok_ || data_.size() - pos_ < n) {
    ok_ = false;
    return {};
  }
  // A view into the payload, not a copy, so the payload's buffer must outlive it.
  std::string_view s = data_.substr(pos_, n);
  pos_ += n;
  return s;
}

std::string_view byte_reader::cstr() {
  if (!ok_) return {};
  std::size_t end = data_.find('\0', pos_);
  if (end == std::string_view::npos) {
    ok_ = false;
    return {};
  }
  std::string_view s = data_.substr(pos_, end - pos_);
  pos_ = end + 1;
  return s;
}

std::optional<std::uint64_t> byte_reader::lenenc() {
  std::uint8_t first = u8();
  // A failed u8() returns 0, which would otherwise pass for a length of zero.
  if (!ok_) return std::nullopt;
  switch (first) {
    case lenenc_null:
      return std::nullopt;
    case lenenc2:
      return fixed(2);
    case lenenc3:
      return fixed(3);
    case lenenc8:
      return fixed(8);
    default:
      return first;
  }
}

std::optional<std::string_view> byte_reader::lenenc_str() {
  std::optional<std::uint64_t> n = lenenc();
  if (!n) return std::nullopt;
  // Compared in 64 bits, before the cast below could narrow the length.
  if (*n > remaining()) {
    ok_ = false;
    return std::nullopt;
  }
  return bytes(static_cast<std::size_t>(*n));
}

void frame_packet(std::string &out, std::string_view payload, std::uint8_t &seq) {
  for (;;) {
    std::size_t len = std::min<std::size_t>(payload.size(), 0xFFFFFF);
    char head[4] = {static_cast<char>(len & 0xFF), static_cast<char>((len >> 8) & 0xFF),
                    static_cast<char>((len >> 16) & 0xFF), static_cast<char>(seq++)};
    out.append(head, 4);
    out.append(payload.substr(0, len));
    payload.remove_prefix(len);
    // A payload of 16777215 bytes fills one packet and goes round again for an empty one; an empty
    // payload still yields one header.
    if (len < 0xFFFFFF) return;
  }
}

bool decode_row(std::string_view payload, std::size_t columns,
                std::span<std::optional<std::string_view>> out) {
  assert(out.size() >= columns);  // the caller's room for every value
  byte_reader r(payload);
  for (std::size_t i = 0; i < columns; ++i) {
    out[i] = r.lenenc_str();
    // A NULL value is also nullopt, so only ok() tells it from a truncated row.
    if (!r.ok()) return false;
  }
  return r.remaining() == 0;
}

}  // namespace kots
