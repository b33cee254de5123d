// zlib block compression for the compressed protocol; see compress.h. Framing is net.cpp's.
#include "libkorvo/compress.h"

#include <zlib.h>

#include <cstring>

#include "kosys/memory.h"
#include "libkorvo/net.h"

// Moves blocks through zlib by way of a separate ko_malloc block, so that input and output never
// overlap. ko_compress keeps the compressed form only when it is smaller; otherwise it leaves the
// data alone and reports an uncompressed size of 0, which ko_uncompress takes as the sign that
// there is nothing to inflate.
unsigned char *ko_compress_alloc(const unsigned char *data, std::size_t *length,
                                 std::size_t *uncompressed) {
  // Leaves room for data that grows: 100 bytes get 100 * 120 / 100 + 12 = 132.
  std::size_t room = *length * 120 / 100 + 12;
  auto *out = static_cast<unsigned char *>(ko_malloc(room, kof_report));
  if (out == nullptr) return nullptr;
  uLongf out_length = static_cast<std::uint32_t>(room);
  if (compress(out, &out_length, data, static_cast<uLong>(*length)) != Z_OK ||
      out_length >= *length) {
    ko_no_flags_free(out);
    return nullptr;
  }
  *uncompressed = *length;
  *length = out_length;
  return out;
}

int ko_compress(unsigned char *data, std::size_t *length, std::size_t *uncompressed) {
  *uncompressed = 0;
  if (*length < min_compress_length) return 0;
  // Works on copies, so a refused compression leaves the caller's length as it was.
  std::size_t new_length = *length;
  std::size_t original = 0;
  unsigned char *out = ko_compress_alloc(data, &new_length, &original);
  if (out == nullptr) return 0;  // not smaller, or no memory: it goes as it is
  std::memcpy(data, out, new_length);
  ko_no_flags_free(out);
  *length = new_length;
  *uncompressed = original;
  return 0;
}

int ko_uncompress(unsigned char *data, std::size_t length, std::size_t *uncompressed) {
  if (*uncompressed == 0) {
    *uncompressed = length;
    return 0;
  }
  auto *out = static_cast<unsigned char *>(ko_malloc(*uncompressed, kof_report));
  if (out == nullptr) return 1;
  if (ko_uncompress_to(out, uncompressed, data, length) != 0) {
    ko_no_flags_free(out);
    return 1;
  }
  std::memcpy(data, out, *uncompressed);
  ko_no_flags_free(out);
  return 0;
}

int ko_uncompress_to(unsigned char *to, std::size_t *to_length, const unsigned char *from,
                     std::size_t from_length) {
  uLongf out_length = static_cast<uLongf>(*to_length);
  // A stream that needs more than the given room fails in zlib, and *to_length changes only on
  // success.
  if (uncompress(to, &out_length, from, static_cast<uLong>(from_length)) != Z_OK) return 1;
  *to_length = out_length;
  return 0;
}
