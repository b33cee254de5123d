// The packet layer of one client connection: framing of logical packets into physical
// packets (splitting at 0xFFFFFF), sequence numbers in both directions, output batching and
// the compressed protocol. It owns the socket. It does not interpret payloads; sessions
// build replies and faults decide when to bend the rules (see session.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "testserver/framed_image.h"
#include "testserver/tls.h"

struct iovec;

namespace kots {

inline constexpr std::size_t max_chunk = 0xFFFFFF;

enum class read_status { ok, closed, bad_sequence, too_large, bad_compression };

// Owns a descriptor and closes it once.
class unique_fd {
 public:
  unique_fd() = default;
  explicit unique_fd(int fd) : fd_(fd) {}
  unique_fd(unique_fd &&o) noexcept : fd_(o.release()) {}
  unique_fd &operator=(unique_fd &&o) noexcept;
  unique_fd(const unique_fd &) = delete;
  unique_fd &operator=(const unique_fd &) = delete;
  ~unique_fd() { reset(); }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

class channel {
 public:
  explicit channel(int fd) : fd_(fd) {}

  int fd() const { return fd_.get(); }

  // A new command starts: both counters return to 0 (the client does the same).
  void start_command() {
    seq_ = 0;
    cseq_ = 0;
  }
  std::uint8_t seq() const { return seq_; }
  void set_seq(std::uint8_t s) { seq_ = s; }
  // Makes the next packet the client checks carry a number one too high.
  void skew_sequence() {
    if (compress_) {
      ++cseq_;
    } else {
      ++seq_;
    }
  }
  void enable_compression() { compress_ = true; }
  // From now on every byte goes through the TLS session (after the client's TLS request).
  void start_tls(std::unique_ptr<tls_stream> session) { tls_ = std::move(session); }
  tls_stream *tls() { return tls_.get(); }
  bool compressed() const { return compress_; }

  // Reads one logical packet into `out`, joining 0xFFFFFF chunks.
  [[nodiscard]] read_status read_packet(std::string &out, std::size_t limit);

  // Queues one logical packet (split into physical packets, each numbered); flushes on
  // its own when the queue grows large so that big results stream.
  void write_packet(std::string_view payload);
  // Sends `count` logical packets produced by `packet(i)`, in order. Without compression the
  // payloads go to the socket straight from where they are stored (gathered writes), which
  // is what lets a large result stream at memory speed.
  void write_packets(std::size_t count, const std::function<std::string_view(std::size_t)> &packet);
  // Sends packets framed in advance (see table_def::wire_image), whose numbering already
  // continues from seq(); `next_seq` is the number after the last of them.
  // Compressed, they go as the image's shared compressed blocks, unless a fault reshapes the
  // compressed packets.
  void write_framed(const framed_image &image, std::uint8_t next_seq);
  // Queues bytes exactly as given (for deliberately malformed output).
  void write_raw(std::string_view bytes) { pending_.append(bytes); }
  // Sends everything queued. Returns false once the peer is gone; that also stays in failed(),
  // so a caller about to end the connection, or one that checks failed() later, may drop it.
  bool flush();
  bool failed() const { return failed_; }

  // Shapes of compressed output for tests: the most uncompressed bytes one compressed packet
  // may carry, whether to skip zlib, and whether to damage the next compressed packet.
  void set_compress_chunk(std::size_t n) {
    compress_chunk_ = n == 0 || n > max_chunk ? max_chunk : n;
  }
  void set_compress_raw(bool raw) { compress_raw_ = raw; }
  void corrupt_next_compressed() { corrupt_next_ = true; }
  // Batches up to this many bytes before sending (0 = only on flush()).
  void set_auto_flush(std::size_t n) { auto_flush_ = n; }
  std::size_t pending_size() const { return pending_.size(); }

  // Writes the first `n` queued bytes and drops the rest: a reply cut mid-packet.
  void flush_truncated(std::size_t n);
  void shutdown_both();

 private:
  [[nodiscard]] bool read_exact(char *dst, std::size_t n);
  [[nodiscard]] bool read_inner(char *dst,
                                std::size_t n);  // uncompressed stream bytes, either mode
  [[nodiscard]] bool refill_inflated();
  bool send_all(std::string_view bytes);
  bool send_vectors(::iovec *iov, int count);
  bool send_compressed(std::string_view data);
  bool send_compressed_packet(const compressed_block &block);

  unique_fd fd_;
  std::unique_ptr<tls_stream> tls_;  // declared after fd_: the session ends before the socket
  std::uint8_t seq_ = 0;
  std::uint8_t cseq_ = 0;
  bool compress_ = false;
  bool compress_raw_ = false;
  bool corrupt_next_ = false;
  bool failed_ = false;
  read_status inflate_status_ = read_status::ok;
  std::size_t compress_chunk_ = max_chunk;
  std::size_t auto_flush_ = 4 << 20;
  std::string pending_;
  std::string inflated_;  // decompressed bytes not yet consumed
  std::size_t inflated_pos_ = 0;
};

}  // namespace kots
