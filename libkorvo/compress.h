// The zlib side of the compressed client/server protocol: deciding whether a block is worth
// compressing, compressing it in place and undoing it. Framing of compressed packets is the
// packet layer's (net.cpp); this module only transforms byte blocks.
#pragma once

#include <cstddef>

// Compresses data[0, *length) in place when it is at least min_compress_length bytes and the
// result is smaller. On return *uncompressed is the original size, or 0 when the data stays as it
// was (then *length is unchanged). Always succeeds from the caller's view (returns 0): a memory
// or zlib failure just sends the block uncompressed.
int ko_compress(unsigned char *data, std::size_t *length, std::size_t *uncompressed);
// Returns a new ko_malloc block with the compressed form of data, or null (no memory, zlib error,
// or not smaller). On success *length becomes the compressed size and *uncompressed the old one.
[[nodiscard]] unsigned char *ko_compress_alloc(const unsigned char *data, std::size_t *length,
                                               std::size_t *uncompressed);
// Undoes ko_compress in place. *uncompressed is the size announced by the sender (0: the block was
// sent as is, and then becomes length). data must have room for *uncompressed bytes.
// Returns 0, or 1 when memory is short, zlib fails or the output is not the announced size.
[[nodiscard]] int ko_uncompress(unsigned char *data, std::size_t length, std::size_t *uncompressed);
// Inflates the zlib stream from[0, from_length) to to, which has room for *to_length bytes; on
// success *to_length is the size it inflated to. Returns 0, or 1 when the stream is damaged or
// does not fit.
[[nodiscard]] int ko_uncompress_to(unsigned char *to, std::size_t *to_length,
                                   const unsigned char *from, std::size_t from_length);
