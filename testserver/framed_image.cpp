// Compressed blocks for the compressed protocol and the shared compressed form of a framed
// image (see framed_image.h).
#include "testserver/framed_image.h"

#include <zlib.h>

namespace kots {

compressed_block compress_block(std::string_view data) {
  compressed_block block;
  if (data.size() >= 50) {
    uLongf bound = compressBound(static_cast<uLong>(data.size()));
    block.data.resize(bound);
    if (::compress2(reinterpret_cast<Bytef *>(block.data.data()), &bound,
                    reinterpret_cast<const Bytef *>(data.data()), static_cast<uLong>(data.size()),
                    Z_BEST_SPEED) == Z_OK &&
        bound < data.size()) {
      block.data.resize(bound);
      block.raw_length = data.size();
      return block;
    }
  }
  block.data.assign(data);
  block.raw_length = 0;
  return block;
}

const std::vector<compressed_block> &framed_image::compressed_blocks() const {
  std::call_once(compressed_once_, [this] {
    std::string_view rest = bytes_;
    while (!rest.empty()) {
      compressed_.push_back(compress_block(rest.substr(0, block_bytes)));
      rest.remove_prefix(std::min(rest.size(), block_bytes));
    }
  });
  return compressed_;
}

}  // namespace kots
