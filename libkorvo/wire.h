// Little-endian integer stores and loads of the wire format, for the modules that build and
// parse packets. Nothing here checks bounds: callers check the room first.
#pragma once

#include <cstddef>
#include <cstdint>

inline void int2store(unsigned char *to, std::uint64_t value) {
  to[0] = static_cast<unsigned char>(value);
  to[1] = static_cast<unsigned char>(value >> 8);
}

inline void int3store(unsigned char *to, std::uint64_t value) {
  to[0] = static_cast<unsigned char>(value);
  to[1] = static_cast<unsigned char>(value >> 8);
  to[2] = static_cast<unsigned char>(value >> 16);
}

inline void int4store(unsigned char *to, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) to[i] = static_cast<unsigned char>(value >> (8 * i));
}

[[nodiscard]] inline std::uint32_t uint2korr(const unsigned char *from) {
  return static_cast<std::uint32_t>(from[0]) | (static_cast<std::uint32_t>(from[1]) << 8);
}

[[nodiscard]] inline std::uint32_t uint3korr(const unsigned char *from) {
  return uint2korr(from) | (static_cast<std::uint32_t>(from[2]) << 16);
}

[[nodiscard]] inline std::uint32_t uint4korr(const unsigned char *from) {
  return uint3korr(from) | (static_cast<std::uint32_t>(from[3]) << 24);
}
