// Physical and compressed framing for one connection. Reads check every sequence number the
// client sends; writes number every physical packet and, in compressed mode, every
// compressed packet, continuing the client's count.
#include "testserver/channel.h"

#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <vector>

#include "testserver/wire.h"

namespace kots {

// Empties the source through release() before this object adopts the descriptor, so two owners
// never hold the same one. Whatever this object held before is closed by reset().
unique_fd &unique_fd::operator=(unique_fd &&o) noexcept {
  if (this != &o) reset(o.release());
  return *this;
}

// Closes the held descriptor, if any, and takes over `fd`. The default of -1 leaves the object
// empty, which is how the destructor uses it. Do not pass the descriptor already held: it would be
// closed and then kept.
void unique_fd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

// Loops because a stream read may return fewer bytes than asked for. End of stream and errors both
// give false, and bytes already stored in `dst` are then incomplete.
bool channel::read_exact(char *dst, std::size_t n) {
  while (n > 0) {
    ssize_t got = tls_ ? tls_->read(dst, n) : ::recv(fd_.get(), dst, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    dst += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// Reads one compressed packet and appends its content to inflated_. On failure the reason is left
// in inflate_status_, which read_packet returns to its caller.
bool channel::refill_inflated() {
  unsigned char head[7];
  if (!read_exact(reinterpret_cast<char *>(head), 7)) {
    inflate_status_ = read_status::closed;
    return false;
  }
  // Lengths are three bytes, low byte first: 2C 01 00 is 0x2C + (1 << 8) = 300.
  std::size_t len = head[0] | (head[1] << 8) | (head[2] << 16);
  std::size_t raw_len = head[4] | (head[5] << 8) | (head[6] << 16);
  if (head[3] != cseq_) {
    inflate_status_ = read_status::bad_sequence;
    return false;
  }
  // The cast wraps 255 to 0. send_compressed_packet numbers the reply from this same counter.
  cseq_ = static_cast<std::uint8_t>(head[3] + 1);
  std::string data(len, '\0');
  if (!read_exact(data.data(), len)) {
    inflate_status_ = read_status::closed;
    return false;
  }
  // read_inner calls this only once the buffer is used up, so the erase empties it and the buffer
  // does not grow with the length of the connection.
  if (inflated_pos_ > 0) {
    inflated_.erase(0, inflated_pos_);
    inflated_pos_ = 0;
  }
  // An uncompressed length of 0 marks data sent without zlib, to be taken as it is.
  if (raw_len == 0) {
    inflated_ += data;
    return true;
  }
  std::size_t base = inflated_.size();
  inflated_.resize(base + raw_len);
  uLongf out_len = static_cast<uLongf>(raw_len);
  int rc = ::uncompress(reinterpret_cast<Bytef *>(inflated_.data() + base), &out_len,
                        reinterpret_cast<const Bytef *>(data.data()), static_cast<uLong>(len));
  if (rc != Z_OK || out_len != raw_len) {
    inflate_status_ = read_status::bad_compression;
    return false;
  }
  return true;
}

// Packet boundaries of the two layers are independent: a four-byte header may begin in one
// compressed packet and end in the next, so this refills as often as needed. A compressed packet
// with no content just leads to another refill.
bool channel::read_inner(char *dst, std::size_t n) {
  if (!compress_) return read_exact(dst, n);
  while (n > 0) {
    if (inflated_pos_ == inflated_.size() && !refill_inflated()) return false;
    std::size_t take = std::min(n, inflated_.size() - inflated_pos_);
    inflated_.copy(dst, take, inflated_pos_);
    inflated_pos_ += take;
    dst += take;
    n -= take;
  }
  return true;
}

read_status channel::read_packet(std::string &out, std::size_t limit) {
  out.clear();
  // Preset for plain mode, where a failed read never passes through refill_inflated and so can
  // only mean that the connection ended.
  inflate_status_ = read_status::closed;
  for (;;) {
    unsigned char head[4];
    if (!read_inner(reinterpret_cast<char *>(head), 4)) return inflate_status_;
    std::size_t len = head[0] | (head[1] << 8) | (head[2] << 16);
    // In compressed mode the client checks only the outer count; so do we.
    if (!compress_ && head[3] != seq_) return read_status::bad_sequence;
    seq_ = static_cast<std::uint8_t>(head[3] + 1);
    // The limit covers the joined packet, not each chunk, and is tested before the resize so that
    // a header alone cannot force a larger allocation.
    if (out.size() + len > limit) return read_status::too_large;
    std::size_t base = out.size();
    out.resize(base + len);
    if (!read_inner(out.data() + base, len)) return inflate_status_;
    // A chunk of exactly 0xFFFFFF bytes means more follows. A payload of that very size therefore
    // ends with an empty packet, which stops the loop here.
    if (len != max_chunk) return read_status::ok;
  }
}

void channel::write_packet(std::string_view payload) {
  frame_packet(pending_, payload, seq_);
  if (auto_flush_ != 0 && pending_.size() >= auto_flush_) flush();
}

void channel::write_framed(const framed_image &image, std::uint8_t next_seq) {
  // A small image goes with the rest of the reply, in one compressed packet and one write, as
  // any reply does; a large one as its shared blocks, after what is queued.
  if (compress_ && !compress_raw_ && !corrupt_next_ && compress_chunk_ == max_chunk &&
      image.bytes().size() >= framed_image::block_bytes) {
    // Queued packets must leave first, since the blocks sent next take the following values of
    // cseq_.
    flush();
    for (const compressed_block &block : image.compressed_blocks()) {
      if (!send_compressed_packet(block)) break;
    }
  } else if (compress_) {
    pending_.append(image.bytes());
  } else {
    flush();
    send_all(image.bytes());
  }
  seq_ = next_seq;
  if (auto_flush_ != 0 && pending_.size() >= auto_flush_) flush();
}

// Sends everything or sets failed_, which is never cleared, so later sends return at once.
// MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that could end the
// process.
bool channel::send_all(std::string_view bytes) {
  while (!bytes.empty() && !failed_) {
    ssize_t sent = tls_ ? tls_->write(bytes.data(), bytes.size())
                        : ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      failed_ = true;
      break;
    }
    bytes.remove_prefix(static_cast<std::size_t>(sent));
  }
  return !failed_;
}

// Changes the caller's array while it works, so the vectors cannot be reused afterwards.
bool channel::send_vectors(iovec *iov, int count) {
  if (tls_) {
    // A TLS record per tiny header would be wasteful: gather, then write in large pieces.
    std::string gathered;
    for (int i = 0; i < count && !failed_; ++i) {
      gathered.append(static_cast<const char *>(iov[i].iov_base), iov[i].iov_len);
      if (gathered.size() >= (1u << 20)) {
        send_all(gathered);
        gathered.clear();
      }
    }
    return send_all(gathered);
  }
  while (count > 0 && !failed_) {
    ssize_t sent = ::writev(fd_.get(), iov, count);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) {
      failed_ = true;
      break;
    }
    std::size_t left = static_cast<std::size_t>(sent);
    // Skips vectors that went out whole, then trims the partial one. With lengths 4 and 100 and 50
    // bytes sent, the first is dropped, 46 remain, and the second resumes at offset 46 with 54
    // bytes left.
    while (count > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --count;
    }
    if (count > 0) {
      iov->iov_base = static_cast<char *>(iov->iov_base) + left;
      iov->iov_len -= left;
    }
  }
  return !failed_;
}

void channel::write_packets(std::size_t count,
                            const std::function<std::string_view(std::size_t)> &packet) {
  if (compress_) {
    for (std::size_t i = 0; i < count && !failed_; ++i) write_packet(packet(i));
    return;
  }
  constexpr std::size_t batch = 512;  // two vectors per packet, within IOV_MAX
  std::array<std::array<char, 4>, batch> heads;
  std::array<iovec, 2 * batch> iov;
  std::size_t i = 0;
  // The vectors bypass pending_, so anything queued earlier has to go out before them.
  flush();
  while (i < count && !failed_) {
    std::size_t n = 0;
    while (i < count && n < batch) {
      std::string_view p = packet(i);
      if (p.size() >= max_chunk) break;  // long packets take the splitting path below
      heads[n] = {static_cast<char>(p.size() & 0xFF), static_cast<char>((p.size() >> 8) & 0xFF),
                  static_cast<char>((p.size() >> 16) & 0xFF), static_cast<char>(seq_++)};
      // The vectors only point at the header and payload, so views returned by packet() must stay
      // valid until the whole batch is sent, up to 512 at a time.
      iov[2 * n] = {heads[n].data(), 4};
      iov[2 * n + 1] = {const_cast<char *>(p.data()), p.size()};
      ++n;
      ++i;
    }
    if (n > 0) send_vectors(iov.data(), static_cast<int>(2 * n));
    // A batch that stopped early with packets left met a long one. The shorter packets before it
    // are already sent, so order holds; flushing at once keeps it ahead of the next batch.
    if (i < count && n < batch && !failed_) {
      write_packet(packet(i++));
      flush();
    }
  }
}

bool channel::send_compressed(std::string_view data) {
  while (!data.empty()) {
    std::string_view part = data.substr(0, compress_chunk_);
    data.remove_prefix(part.size());
    compressed_block block;
    if (compress_raw_)
      block.data.assign(part);
    else
      block = compress_block(part);
    if (corrupt_next_ && !block.data.empty()) {
      corrupt_next_ = false;
      // Damage the zlib header and body so that inflation cannot succeed.
      for (std::size_t i = 0; i < block.data.size() && i < 16; ++i)
        block.data[i] = static_cast<char>(~block.data[i]);
      // A length of 0 would make the client accept the damaged bytes as plain data; a nonzero one
      // makes it try to inflate them.
      if (block.raw_length == 0) block.raw_length = part.size() + 1;
    }
    if (!send_compressed_packet(block)) return false;
  }
  return true;
}

bool channel::send_compressed_packet(const compressed_block &block) {
  const std::size_t len = block.data.size();
  const std::size_t raw_len = block.raw_length;
  const std::array<char, 7> head = {static_cast<char>(len & 0xFF),
                                    static_cast<char>((len >> 8) & 0xFF),
                                    static_cast<char>((len >> 16) & 0xFF),
                                    static_cast<char>(cseq_++),
                                    static_cast<char>(raw_len & 0xFF),
                                    static_cast<char>((raw_len >> 8) & 0xFF),
                                    static_cast<char>((raw_len >> 16) & 0xFF)};
  if (tls_) {
    // One TLS write for header and data, as before: a record for seven bytes would be waste.
    std::string packet(head.data(), head.size());
    packet += block.data;
    return send_all(packet);
  }
  std::array<iovec, 2> iov = {iovec{const_cast<char *>(head.data()), head.size()},
                              iovec{const_cast<char *>(block.data.data()), len}};
  return send_vectors(iov.data(), 2);
}

// The queue is emptied even when sending fails, so unsent bytes are not retried.
bool channel::flush() {
  if (pending_.empty()) return !failed_;
  bool ok = compress_ ? send_compressed(pending_) : send_all(pending_);
  pending_.clear();
  return ok;
}

// In compressed mode `n` counts bytes before compression: the cut falls inside the inner packet,
// while the compressed packets around it stay complete.
void channel::flush_truncated(std::size_t n) {
  if (n < pending_.size()) pending_.resize(n);
  if (compress_) {
    send_compressed(pending_);
  } else {
    send_all(pending_);
  }
  pending_.clear();
}

// Ends traffic both ways but leaves the descriptor open; fd_ still closes it later.
void channel::shutdown_both() {
  ::shutdown(fd_.get(), SHUT_RDWR);
}

}  // namespace kots
