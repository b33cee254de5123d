// Row packets framed once for a whole-table SELECT (see table_def::wire_image) and, for
// compressed connections, the same bytes as compressed blocks, made on first use and shared by
// every connection that sends them: serving a large table compressed then costs what serving it
// in the clear does, instead of deflating it anew for every dump.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kots {

// One compressed packet's data: the zlib stream (or the bytes as they were, raw_length 0, when
// compressing did not make them smaller) and the length before compression.
struct compressed_block {
  std::string data;
  std::size_t raw_length = 0;
};

// The compressed form of data, at zlib's fastest level; raw when not smaller or under 50 bytes.
[[nodiscard]] compressed_block compress_block(std::string_view data);

class framed_image {
 public:
  explicit framed_image(std::string bytes) : bytes_(std::move(bytes)) {}

  std::string_view bytes() const { return bytes_; }
  // The bytes cut into blocks of block_bytes (the last one shorter), each compressed on its own.
  // Made once, by whichever connection asks first; safe to call from every session's thread.
  const std::vector<compressed_block> &compressed_blocks() const;

  // What one compressed packet of the image carries before compression: large enough that
  // zlib's set-up and the packet's header vanish, small enough that the client's buffers stay
  // in cache.
  static constexpr std::size_t block_bytes = 1 << 20;

 private:
  std::string bytes_;
  mutable std::once_flag compressed_once_;
  mutable std::vector<compressed_block> compressed_;
};

}  // namespace kots
