// The packet layer: see net.h. Physical framing, splitting and joining of long packets, output
// buffering, compressed packets, the retry rules for interrupted or timed-out socket calls, and the
// length-encoded integers. Every failure is recorded in the ko_net's error fields only; turning
// them into client errors and messages is the protocol module's job.
#include "libkorvo/net.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "kosys/memory.h"
#include "libkorvo/compress.h"
#include "libkorvo/vio.h"
#include "libkorvo/vio_tls.h"
#include "libkorvo/wire.h"

// Moves packets between a ko_net's single buffer and its transport. Writers put a header before
// each piece of at most 0xFFFFFF bytes and queue it through net_write_buff; net_flush or a full
// buffer hands the bytes to net_real_write, which compresses them if asked and loops until they
// are out. Readers go through ko_net_read to ko_real_read, which checks the sequence number, grows
// the buffer and fills it. Input and output share that buffer, so output must be flushed before a
// reply is read. ko_net_init has to come first.
std::uint64_t net_buffer_length = 8192;
std::uint64_t max_allowed_packet = 1073741824;

namespace {

// ko_real_read, with a compressed packet's data read apart (see ko_net::compressed_input) when
// apart is true and the data is compressed.
unsigned long read_physical(ko_net *net, std::size_t *uncompressed_length, bool apart);

constexpr std::size_t initial_slack = 7;  // a compressed header, or the zero after a payload
// net_realloc may round to exactly the requested length, so the zero after a payload and the next
// header (7 bytes when compressed) can land in this slack.
constexpr std::size_t grown_slack = 8;
constexpr std::size_t buffer_growth_unit = 4096;

// Reads a little-endian number by starting at its highest byte: 0x2C 0x01 gives 1, then 1 * 256 +
// 44 = 300.
std::uint64_t uint_korr(const unsigned char *from, unsigned bytes) {
  std::uint64_t value = 0;
  for (unsigned i = bytes; i-- > 0;) value = (value << 8) | from[i];
  return value;
}

// Forces the transport into blocking mode after the first short socket call, retrying the
// switch itself as the retry limit allows. Returns false when the switch failed (error set).
bool force_blocking(ko_net *net, unsigned *retry_count) {
  bool old_mode = false;
  while (net->transport->ops->vioblocking(net->transport, true, &old_mode) < 0) {
    if (net->transport->ops->should_retry(net->transport) && (*retry_count)++ < net->retry_limit)
      continue;
    net->error_level = net_error_broken;
    net->error_code = net_error_fcntl;
    return false;
  }
  *retry_count = 0;
  return true;
}

// What to do after a socket call returned length <= 0.
enum class io_verdict { retry, fail };

io_verdict after_short_io(ko_net *net, long length, bool *forced, unsigned *retry_count,
                          unsigned interrupted_code, unsigned failed_code) {
  vio *v = net->transport;
  bool interrupted = v->ops->should_retry(v);
  if ((interrupted || length == 0) && !*forced) {
    if (!force_blocking(net, retry_count)) return io_verdict::fail;
    *forced = true;
    return io_verdict::retry;
  }
  if (interrupted && (*retry_count)++ < net->retry_limit) return io_verdict::retry;
  if (v->ops->vioerrno(v) == EINTR) return io_verdict::retry;
  net->error_level = net_error_broken;
  // EINTR is retried above: an interruption that ends the call is a socket time-out.
  const bool timed_out = v->ops->was_interrupted(v);
  net->error_code = timed_out ? interrupted_code : failed_code;
  if (timed_out) {
    const bool reading = interrupted_code == net_error_read_interrupted;
    net->failure_timeout = reading ? "read" : "write";
    net->failure_timeout_secs = reading ? net->read_timeout_secs : net->write_timeout_secs;
  }
  if (v->failure_reason != nullptr)
    std::snprintf(net->failure_reason, sizeof(net->failure_reason), "%s", v->failure_reason);
  return io_verdict::fail;
}

// Decrypted bytes the TLS session holds: the socket may have nothing more to say for them.
bool held_by_session(vio *v) {
  return v->kind == transport_tls && vio_ssl_has_pending(v);
}

// A new socket call starts: what ended the previous one no longer explains anything.
void forget_failure(ko_net *net) {
  net->failure_timeout = nullptr;
  net->failure_timeout_secs = 0;
  net->failure_reason[0] = '\0';
  if (net->transport != nullptr) net->transport->failure_reason = nullptr;
}

void restore_blocking(ko_net *net, bool forced, bool was_blocking) {
  if (!forced) return;
  bool ignored = false;
  net->transport->ops->vioblocking(net->transport, was_blocking, &ignored);
}

// Queues bytes in the output buffer, writing out whatever no longer fits.
int net_write_buff(ko_net *net, const unsigned char *packet, std::size_t length) {
  assert(net->write_cursor >= net->buffer && net->write_cursor <= net->buffer_end);
  std::size_t pending = static_cast<std::size_t>(net->write_cursor - net->buffer);
  std::size_t room;
  if (net->use_compression && net->capacity > max_packet_chunk) {
    // A compressed packet is cut at max_packet_chunk, so pending output never grows past it.
    assert(pending <= max_packet_chunk);
    room = max_packet_chunk - pending;
  } else {
    room = static_cast<std::size_t>(net->buffer_end - net->write_cursor);
  }
  if (length > room) {
    if (pending != 0) {
      std::memcpy(net->write_cursor, packet, room);
      if (net_real_write(net, net->buffer, pending + room) != 0) return 1;
      net->write_cursor = net->buffer;
      packet += room;
      length -= room;
    }
    if (net->use_compression) {
      // One compressed packet never carries more than max_packet_chunk uncompressed bytes.
      while (length > max_packet_chunk) {
        if (net_real_write(net, packet, max_packet_chunk) != 0) return 1;
        packet += max_packet_chunk;
        length -= max_packet_chunk;
      }
    }
    if (length > net->capacity) return net_real_write(net, packet, length) != 0 ? 1 : 0;
  }
  // Whatever path led here, the rest fits behind the cursor.
  assert(length <= static_cast<std::size_t>(net->buffer_end - net->write_cursor));
  if (length != 0) std::memcpy(net->write_cursor, packet, length);
  net->write_cursor += length;
  return 0;
}

void reset_state(ko_net *net) {
  net->seq = net->compressed_seq = 0;
  net->write_cursor = net->packet_data = net->buffer;
  net->buffer_end = net->buffer + net->capacity;
  net->error_code = 0;
  net->error_level = net_error_none;
  net->error_text[0] = '\0';
  std::strcpy(net->error_sqlstate, "00000");
  net->use_compression = false;
  net->io_phase = net_io_idle;
  net->left_in_buffer = net->read_offset = net->buffered_length = 0;
  net->saved_byte = 0;
  forget_failure(net);
}

unsigned long read_uncompressed(ko_net *net) {
  std::size_t ignored = 0;
  unsigned long length = ko_real_read(net, &ignored);
  // A full chunk means more follows. Each further piece is read right behind the previous payload,
  // first its header and then its payload over that header: 16777215 bytes and a piece of 10 make
  // 16777225. A payload of exactly 16777215 bytes ends with an empty packet.
  if (length == max_packet_chunk) {
    std::uint64_t saved_offset = net->read_offset;
    unsigned long total = 0;
    do {
      net->read_offset += length;
      total += length;
      length = ko_real_read(net, &ignored);
    } while (length == max_packet_chunk);
    // An error keeps its value; adding total would turn packet_error into a plausible length.
    if (length != packet_error) length += total;
    net->read_offset = saved_offset;
  }
  net->packet_data = net->buffer + net->read_offset;
  if (length != packet_error) net->packet_data[length] = 0;
  return length;
}

unsigned long read_compressed(ko_net *net) {
  std::size_t buf_length;
  std::size_t start_of_packet;
  std::size_t first_packet_offset;
  std::size_t multi_byte_packet = 0;
  if (net->left_in_buffer != 0) {
    buf_length = net->buffered_length;
    first_packet_offset = start_of_packet = buf_length - net->left_in_buffer;
    net->buffer[start_of_packet] = net->saved_byte;
  } else {
    buf_length = start_of_packet = first_packet_offset = 0;
  }
  auto move_down = [&] {
    if (first_packet_offset == 0) return;
    std::memmove(net->buffer, net->buffer + first_packet_offset, buf_length - first_packet_offset);
    buf_length -= first_packet_offset;
    start_of_packet -= first_packet_offset;
    first_packet_offset = 0;
  };
  for (;;) {
    if (buf_length - start_of_packet >= net_header_size) {
      std::size_t length = uint3korr(net->buffer + start_of_packet);
      if (length == 0) {
        start_of_packet += net_header_size;
        break;
      }
      if (length + net_header_size <= buf_length - start_of_packet) {
        if (multi_byte_packet != 0) {
          // Join the pieces: drop this piece's header so its payload follows the previous one.
          unsigned char *at = net->buffer + start_of_packet;
          std::memmove(at, at + net_header_size, buf_length - start_of_packet - net_header_size);
          start_of_packet += length;
          buf_length -= net_header_size;
        } else {
          start_of_packet += length + net_header_size;
        }
        if (length != max_packet_chunk) {
          multi_byte_packet = 0;
          break;
        }
        multi_byte_packet = net_header_size;
        move_down();
        continue;
      }
    }
    move_down();
    net->read_offset = buf_length;
    std::size_t complen = 0;
    unsigned long packet_length = read_physical(net, &complen, true);
    if (packet_length == packet_error) return packet_error;
    if (complen == 0) {
      complen = packet_length;  // sent as it was, read in place
    } else if (packet_length == 0 || ko_uncompress_to(net->buffer + buf_length, &complen,
                                                      net->compressed_input, packet_length) != 0) {
      net->error_level = net_error_broken;
      net->error_code = net_error_uncompress;
      return packet_error;
    }
    buf_length += complen;
  }
  net->read_offset = 0;
  net->packet_data = net->buffer + first_packet_offset + net_header_size;
  net->buffered_length = buf_length;
  net->left_in_buffer = buf_length - start_of_packet;
  unsigned long length =
      start_of_packet - first_packet_offset - net_header_size - multi_byte_packet;
  net->saved_byte = net->packet_data[length];
  net->packet_data[length] = 0;
  return length;
}

}  // namespace

void ko_net_local_init(ko_net *net) {
  net->capacity = static_cast<std::uint32_t>(net_buffer_length);
  ko_net_set_read_timeout(net, ko_net_default_timeout);
  ko_net_set_write_timeout(net, ko_net_default_timeout);
  net->retry_limit = 1;
  net->max_packet_bytes = std::max<std::uint64_t>(net_buffer_length, max_allowed_packet);
}

int ko_net_init(ko_net *net, vio *transport) {
  net->transport = transport;
  ko_net_local_init(net);
  net->compressed_input = nullptr;
  net->compressed_input_capacity = 0;
  net->buffer = static_cast<unsigned char *>(ko_malloc(net->capacity + initial_slack, kof_report));
  if (net->buffer == nullptr) return 1;
  reset_state(net);
  if (transport != nullptr) {
    net->socket_fd = transport->fd;
    transport->ops->fastsend(transport);
  }
  return 0;
}

void net_end(ko_net *net) {
  ko_no_flags_free(net->buffer);
  net->buffer = nullptr;
  ko_no_flags_free(net->compressed_input);
  net->compressed_input = nullptr;
  net->compressed_input_capacity = 0;
}

void ko_net_set_read_timeout(ko_net *net, unsigned seconds) {
  net->read_timeout_secs = seconds;
  if (net->transport != nullptr) net->transport->ops->timeout(net->transport, 0, seconds);
}

void ko_net_set_write_timeout(ko_net *net, unsigned seconds) {
  net->write_timeout_secs = seconds;
  if (net->transport != nullptr) net->transport->ops->timeout(net->transport, 1, seconds);
}

void net_clear(ko_net *net, bool drain) {
  if (drain && net->transport != nullptr && net->buffer != nullptr &&
      net->transport->kind == transport_tls) {
    // A readable TLS socket may hold only session tickets; a plain read could wait forever.
    if (!vio_ssl_drain(net->transport, net->buffer, net->capacity))
      net->error_level = net_error_broken;
  } else if (drain && net->transport != nullptr && net->buffer != nullptr) {
    for (;;) {
      pollfd p{};
      p.fd = net->transport->fd;
      p.events = POLLIN | POLLPRI;
      bool pending_in_read_ahead =
          net->transport->read_buffer_pos < net->transport->read_buffer_end;
      if (!pending_in_read_ahead && (poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLPRI)) == 0))
        break;
      long got = net->transport->ops->read(net->transport, net->buffer, net->capacity);
      if (got <= 0) {
        net->error_level = net_error_broken;
        break;
      }
    }
  }
  if (drain) {
    // Decompressed packets not yet handed out belong to the previous command's answer (the rest
    // of a result the reader gave up on); read after the new command they would be taken for its
    // answer, without the sequence check that catches such leftovers on the socket.
    net->left_in_buffer = 0;
    net->buffered_length = 0;
  }
  // A read a batch left for the packet layer belongs to the exchange now over.
  if (net->transport != nullptr) net->transport->held_read_errno = 0;
  net->seq = net->compressed_seq = 0;
  net->write_cursor = net->buffer;
}

int net_realloc(ko_net *net, std::size_t length) {
  if (length >= net->max_packet_bytes) {
    net->error_level = net_error_usable;
    net->error_code = net_error_packet_too_large;
    return 1;
  }
  // Rounds up to a multiple of 4096, which must stay a power of two for this mask: 9000 gives
  // 12288, while 8192 stays 8192.
  std::size_t rounded = (length + buffer_growth_unit - 1) & ~(buffer_growth_unit - 1);
  auto *grown =
      static_cast<unsigned char *>(ko_realloc(net->buffer, rounded + grown_slack, kof_report));
  if (grown == nullptr) {
    net->error_level = net_error_usable;
    net->error_code = net_error_out_of_memory;
    return 1;
  }
  net->buffer = grown;
  net->capacity = rounded;
  net->buffer_end = grown + rounded;
  // Forgets the position of pending output, so none may be waiting when the buffer grows.
  // packet_data is not adjusted either; the readers set it after their last read.
  net->write_cursor = grown;
  return 0;
}

int ko_net_write(ko_net *net, const unsigned char *data, std::size_t length) {
  if (net->transport == nullptr) return 0;
  unsigned char header[net_header_size];
  // Equality counts too: a payload of exactly 16777215 bytes goes out as a full packet and an
  // empty one, which tells the reader that it has ended. 20000000 bytes become 16777215 and
  // 3222785.
  while (length >= max_packet_chunk) {
    int3store(header, max_packet_chunk);
    // The header holds only the low byte of seq, so numbers wrap from 255 to 0; ko_real_read
    // compares the same byte.
    header[3] = static_cast<unsigned char>(net->seq++);
    if (net_write_buff(net, header, net_header_size) != 0 ||
        net_write_buff(net, data, max_packet_chunk) != 0)
      return 1;
    data += max_packet_chunk;
    length -= max_packet_chunk;
  }
  int3store(header, length);
  header[3] = static_cast<unsigned char>(net->seq++);
  if (net_write_buff(net, header, net_header_size) != 0) return 1;
  return net_write_buff(net, data, length);
}

int net_write_command(ko_net *net, unsigned char command, const unsigned char *header,
                      std::size_t header_length, const unsigned char *data, std::size_t length) {
  std::size_t remaining = length + header_length + 1;  // the whole logical payload
  unsigned char head[net_header_size + 1];
  std::size_t head_size = net_header_size + 1;
  head[4] = command;
  std::size_t piece = length;
  if (remaining >= max_packet_chunk) {
    // The command byte and header take room in the first packet only: with no header and 16777215
    // data bytes, the first packet carries 16777214 of them and the last one 1. header_length must
    // be smaller than a chunk.
    piece = max_packet_chunk - 1 - header_length;
    do {
      int3store(head, max_packet_chunk);
      head[3] = static_cast<unsigned char>(net->seq++);
      if (net_write_buff(net, head, head_size) != 0 ||
          (header_length != 0 && net_write_buff(net, header, header_length) != 0) ||
          net_write_buff(net, data, piece) != 0)
        return 1;
      data += piece;
      remaining -= max_packet_chunk;
      piece = max_packet_chunk;
      header_length = 0;
      head_size = net_header_size;
    } while (remaining >= max_packet_chunk);
    piece = remaining;
  }
  int3store(head, remaining);
  head[3] = static_cast<unsigned char>(net->seq++);
  if (net_write_buff(net, head, head_size) != 0 ||
      (header_length != 0 && net_write_buff(net, header, header_length) != 0) ||
      net_write_buff(net, data, piece) != 0)
    return 1;
  return net_flush(net);
}

int net_flush(ko_net *net) {
  int error = 0;
  if (net->buffer != nullptr && net->write_cursor != net->buffer) {
    error = net_real_write(net, net->buffer,
                           static_cast<std::size_t>(net->write_cursor - net->buffer)) != 0;
    net->write_cursor = net->buffer;
  }
  // A reply is checked against seq, and in compressed mode its outer packets continue the
  // numbering of the outer packets just sent, not of those inside them.
  if (net->use_compression) net->seq = net->compressed_seq;
  return error;
}

int net_real_write(ko_net *net, const unsigned char *data, std::size_t length) {
  if (net->error_level == net_error_broken) return 1;
  vio *v = net->transport;
  if (v == nullptr) {
    net->error_level = net_error_broken;
    net->error_code = net_error_write;
    return 1;
  }
  forget_failure(net);
  net->io_phase = net_io_writing;
  bool was_blocking = v->ops->is_blocking(v);
  unsigned char *packed = nullptr;
  if (net->use_compression) {
    packed = static_cast<unsigned char *>(
        ko_malloc(length + net_header_size + comp_header_size, kof_report));
    if (packed == nullptr) {
      net->error_level = net_error_broken;
      net->error_code = net_error_out_of_memory;
      net->io_phase = net_io_idle;
      return 1;
    }
    constexpr std::size_t head = net_header_size + comp_header_size;
    std::memcpy(packed + head, data, length);
    std::size_t uncompressed = 0;
    ko_compress(packed + head, &length, &uncompressed);
    int3store(packed, length);
    packed[3] = static_cast<unsigned char>(net->compressed_seq++);
    int3store(packed + 4, uncompressed);
    data = packed;
    length += head;
  }
  const unsigned char *pos = data;
  const unsigned char *end = data + length;
  bool forced = false;
  unsigned retry_count = 0;
  while (pos != end) {
    long written = v->ops->write(v, pos, static_cast<std::size_t>(end - pos));
    if (written > 0) {
      pos += written;
      continue;
    }
    if (after_short_io(net, written, &forced, &retry_count, net_error_write_interrupted,
                       net_error_write) == io_verdict::fail)
      break;
  }
  ko_no_flags_free(packed);
  restore_blocking(net, forced, was_blocking);
  net->io_phase = net_io_idle;
  return pos != end ? 1 : 0;
}

namespace {

// Room for a compressed packet's data of length bytes apart from the packet buffer.
bool reserve_compressed_input(ko_net *net, std::size_t length) {
  if (length <= net->compressed_input_capacity) return true;
  auto *grown = static_cast<unsigned char *>(ko_realloc(net->compressed_input, length, kof_report));
  if (grown == nullptr) {
    net->error_level = net_error_usable;
    net->error_code = net_error_out_of_memory;
    return false;
  }
  net->compressed_input = grown;
  net->compressed_input_capacity = length;
  return true;
}

unsigned long read_physical(ko_net *net, std::size_t *uncompressed_length, bool apart) {
  vio *v = net->transport;
  *uncompressed_length = 0;
  if (v == nullptr || net->buffer == nullptr) return packet_error;
  // A read into a batch that failed for good left its reason with its errno.
  const char *held_reason = v->held_read_errno != 0 ? v->failure_reason : nullptr;
  forget_failure(net);
  v->failure_reason = held_reason;
  bool was_blocking = v->ops->is_blocking(v);
  bool forced = false;
  unsigned retry_count = 0;
  net->io_phase = net_io_reading;
  std::size_t header_size =
      net->use_compression ? net_header_size + comp_header_size : net_header_size;
  unsigned long result = packet_error;
  unsigned long payload_length = 0;
  unsigned char *pos = net->buffer + net->read_offset;
  std::size_t remain = header_size;
  if (v->held_read_errno != 0) {
    // A read into a batch already waited out the first attempt; the retry rules go on from it.
    errno = v->held_read_errno;
    v->held_read_errno = 0;
    if (after_short_io(net, -1, &forced, &retry_count, net_error_read_interrupted,
                       net_error_read) == io_verdict::fail)
      goto done;
  }
  for (int part = 0; part < 2; ++part) {
    while (remain > 0) {
      long got = v->ops->read(v, pos, remain);
      if (got > 0) {
        pos += got;
        remain -= static_cast<std::size_t>(got);
        continue;
      }
      if (after_short_io(net, got, &forced, &retry_count, net_error_read_interrupted,
                         net_error_read) == io_verdict::fail)
        goto done;
    }
    if (part == 0) {
      unsigned char *head = net->buffer + net->read_offset;
      if (head[3] != static_cast<unsigned char>(net->seq)) goto done;  // out of step
      net->compressed_seq = ++net->seq;
      std::size_t length = uint3korr(head);
      if (net->use_compression) *uncompressed_length = uint3korr(head + 4);
      if (length == 0) {
        result = 0;
        goto done;
      }
      // Grow before reading the payload, so an oversized packet is refused unread.
      std::size_t needed = net->read_offset + std::max(length, *uncompressed_length);
      if (needed >= net->capacity && net_realloc(net, needed) != 0) goto done;
      pos = net->buffer + net->read_offset;
      // Compressed data read apart inflates into the buffer where it would have landed.
      if (apart && *uncompressed_length != 0) {
        if (!reserve_compressed_input(net, length)) goto done;
        pos = net->compressed_input;
      }
      remain = length;
      payload_length = length;
    }
  }
  // Only a payload read to its end is a packet; a connection lost inside it is a failure.
  result = payload_length;
done:
  restore_blocking(net, forced, was_blocking);
  net->io_phase = net_io_idle;
  return result;
}

}  // namespace

unsigned long ko_real_read(ko_net *net, std::size_t *uncompressed_length) {
  return read_physical(net, uncompressed_length, false);
}

// On success the payload starts at packet_data, is followed by a zero byte and stays valid only
// until the next read, write or drain reuses the buffer.
unsigned long ko_net_read(ko_net *net) {
  if (!net->use_compression) return read_uncompressed(net);
  return read_compressed(net);
}

const unsigned char *ko_net_peek_buffered(const ko_net *net, unsigned long *length) {
  if (!ko_net_reads_plain(net)) return nullptr;
  const vio *v = net->transport;
  const unsigned char *head = v->read_buffer_pos;
  const auto have = static_cast<std::size_t>(v->read_buffer_end - head);
  if (have < net_header_size) return nullptr;
  const std::size_t payload = ko_net_start_framing(net).payload(head);
  if (payload == 0 || payload > have - net_header_size) return nullptr;
  *length = static_cast<unsigned long>(payload);
  return head + net_header_size;
}

void ko_net_take_buffered(ko_net *net, unsigned long length) {
  net->transport->read_buffer_pos += net_header_size + length;
  net->compressed_seq = ++net->seq;
}

bool ko_net_reads_plain(const ko_net *net) {
  const vio *v = net->transport;
  // A TLS transport with its read-ahead buffer reads decrypted bytes the same way.
  return v != nullptr && !net->use_compression &&
         (v->ops->read == vio_read_buff ||
          (v->ops->read == vio_ssl_read && v->read_buffer != nullptr));
}

std::size_t ko_net_take_read_ahead(ko_net *net, unsigned char *to, std::size_t room) {
  vio *v = net->transport;
  const auto have = static_cast<std::size_t>(v->read_buffer_end - v->read_buffer_pos);
  if (have > room) return room + 1;
  if (have != 0) std::memcpy(to, v->read_buffer_pos, have);
  v->read_buffer_pos = v->read_buffer_end = v->read_buffer;
  return have;
}

long ko_net_read_into(ko_net *net, unsigned char *to, std::size_t room) {
  vio *v = net->transport;
  // A wait already timed out: the packet layer's retry rules go on from it.
  if (v->held_read_errno != 0) return -1;
  const bool tls = v->kind == transport_tls;
  const long got = tls ? vio_ssl_read_direct(v, to, room) : vio_read(v, to, room);
  // The session fails for good only once: its reason is kept for the packet layer to report as
  // if the failure had been its own read's.
  if (got < 0 && (v->ops->should_retry(v) || tls)) v->held_read_errno = errno;
  return got;
}

bool ko_net_read_ready(ko_net *net) {
  vio *v = net->transport;
  if (v->read_buffer_pos < v->read_buffer_end || held_by_session(v)) return true;
  pollfd p{};
  p.fd = v->fd;
  p.events = POLLIN | POLLPRI;
  return poll(&p, 1, 0) > 0;
}

bool ko_net_wait_readable(ko_net *net, int wake) {
  vio *v = net->transport;
  if (v->read_buffer_pos < v->read_buffer_end || held_by_session(v)) return true;
  std::array<pollfd, 2> p{};
  p[0].fd = v->fd;
  p[0].events = POLLIN | POLLPRI;
  p[1].fd = wake;
  p[1].events = POLLIN;
  const int timeout =
      net->read_timeout_secs == 0 ? -1 : vio_poll_milliseconds(net->read_timeout_secs);
  for (;;) {
    const int r = poll(p.data(), p.size(), timeout);
    if (r < 0 && errno == EINTR) continue;
    // A timeout counts as the first attempt of the packet layer's next read, as a read into the
    // batch that timed out does; a failed poll leaves it to the read to meet.
    if (r == 0) v->held_read_errno = EAGAIN;
    return r <= 0 || p[1].revents == 0;
  }
}

bool ko_net_put_back(ko_net *net, const unsigned char *bytes, std::size_t n) {
  return vio_put_back(net->transport, bytes, n);
}

unsigned net_field_length_size(unsigned char first_byte) {
  if (first_byte < 252) return 1;
  if (first_byte == 252) return 3;
  if (first_byte == 253) return 4;
  return 9;
}

// A first byte up to 250 is the value itself, 251 yields null_length, and 252 and 253 announce 2
// and 3 value bytes: 252, 44, 1 gives 300 and moves the cursor by 3.
unsigned long net_field_length(unsigned char **cursor) {
  unsigned char *pos = *cursor;
  if (*pos < 251) {
    ++*cursor;
    return *pos;
  }
  if (*pos == 251) {
    ++*cursor;
    return static_cast<unsigned long>(null_length);
  }
  if (*pos == 252) {
    *cursor += 3;
    return static_cast<unsigned long>(uint_korr(pos + 1, 2));
  }
  if (*pos == 253) {
    *cursor += 4;
    return static_cast<unsigned long>(uint_korr(pos + 1, 3));
  }
  *cursor += 9;
  // Decodes only the low 4 of the 8 value bytes it skips; values from 2^32 up need
  // net_field_length_ll.
  return static_cast<unsigned long>(uint_korr(pos + 1, 4));
}

unsigned long long net_field_length_ll(unsigned char **cursor) {
  unsigned char *pos = *cursor;
  if (*pos < 251) {
    ++*cursor;
    return *pos;
  }
  if (*pos == 251) {
    ++*cursor;
    return null_length;
  }
  if (*pos == 252) {
    *cursor += 3;
    return uint_korr(pos + 1, 2);
  }
  if (*pos == 253) {
    *cursor += 4;
    return uint_korr(pos + 1, 3);
  }
  *cursor += 9;
  return uint_korr(pos + 1, 8);
}

// Takes the shortest form and returns the position after it; the destination needs room for up to
// 9 bytes. One byte reaches only to 250 because 251 means NULL: 251 is stored as 252, 251, 0 and
// 70000 as 253, 112, 17, 1.
unsigned char *net_store_length(unsigned char *destination, unsigned long long value) {
  if (value <= 250) {
    *destination = static_cast<unsigned char>(value);
    return destination + 1;
  }
  if (value <= 0xFFFF) {
    destination[0] = 252;
    destination[1] = static_cast<unsigned char>(value);
    destination[2] = static_cast<unsigned char>(value >> 8);
    return destination + 3;
  }
  if (value <= 0xFFFFFF) {
    destination[0] = 253;
    int3store(destination + 1, static_cast<std::size_t>(value));
    return destination + 4;
  }
  destination[0] = 254;
  for (int i = 0; i < 8; ++i) destination[1 + i] = static_cast<unsigned char>(value >> (8 * i));
  return destination + 9;
}
