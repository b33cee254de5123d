// The packet layer ko_net: framing of logical packets into physical packets (3-byte length and
// 1-byte sequence number), splitting at 0xFFFFFF bytes and joining on read, buffered output, the
// compressed protocol, time-outs, retries and the connection's error state. It also holds the
// length-encoded integer format used inside payloads.
// It does not know what a packet means: commands and replies are the protocol module's.
#pragma once

#include <cstddef>
#include <cstdint>

struct vio;

inline constexpr unsigned long packet_error = ~0UL;       // ko_net_read / cli_safe_read failure
inline constexpr unsigned long long null_length = ~0ULL;  // length-encoded SQL NULL (251)
inline constexpr unsigned char null_marker = 251;         // the one length byte that means NULL
inline constexpr std::size_t max_packet_chunk = 0xFFFFFF;
inline constexpr std::size_t net_header_size = 4;
inline constexpr std::size_t comp_header_size = 3;  // the extra length of a compressed header
inline constexpr std::size_t min_compress_length = 50;
inline constexpr unsigned ko_net_errmsg_size = 512;
inline constexpr unsigned ko_net_default_timeout = 31536000;  // 365 days

// Error numbers of this layer (the server's numbering; the client layer maps them).
inline constexpr unsigned net_error_out_of_memory = 1041;
inline constexpr unsigned net_error_packet_too_large = 1153;
inline constexpr unsigned net_error_fcntl = 1155;
inline constexpr unsigned net_error_uncompress = 1157;
inline constexpr unsigned net_error_read = 1158;
inline constexpr unsigned net_error_read_interrupted = 1159;
inline constexpr unsigned net_error_write = 1160;
inline constexpr unsigned net_error_write_interrupted = 1161;

// error_level values
inline constexpr std::uint8_t net_error_none = 0;
inline constexpr std::uint8_t net_error_usable = 1;  // the connection can still be used
inline constexpr std::uint8_t net_error_broken = 2;  // sticky: every later write fails

// io_phase values
inline constexpr std::uint8_t net_io_idle = 0;
inline constexpr std::uint8_t net_io_reading = 1;
inline constexpr std::uint8_t net_io_writing = 2;

inline constexpr std::size_t ko_net_reason_size = 128;

struct ko_net {
  vio *transport;               // not owned; null when closed
  unsigned char *buffer;        // capacity bytes plus slack (7 at creation, 8 after growth)
  unsigned char *buffer_end;    // buffer + capacity
  unsigned char *write_cursor;  // end of pending output
  unsigned char *packet_data;   // payload of the packet last read
  int socket_fd;
  std::uint64_t left_in_buffer;   // compressed: unread decompressed bytes after the last packet
  std::uint64_t buffered_length;  // compressed: decompressed bytes held in buffer
  std::uint64_t read_offset;      // where the next physical packet is read to
  std::uint64_t capacity;
  std::uint64_t max_packet_bytes;
  std::uint32_t seq;
  std::uint32_t compressed_seq;
  std::uint32_t write_timeout_secs;
  std::uint32_t read_timeout_secs;
  std::uint32_t retry_limit;
  std::uint8_t io_phase;
  std::uint8_t saved_byte;
  bool use_compression;
  std::uint32_t error_code;
  std::uint8_t error_level;
  char error_text[ko_net_errmsg_size];
  char error_sqlstate[6];
  // Why the last read or write failed, beyond its code, for the message a user sees: the
  // time-out that ended it ("read" or "write" with its seconds) and the transport's own words
  // (the TLS library's). Set when a socket call fails for good, cleared when the next starts.
  const char *failure_timeout;
  std::uint32_t failure_timeout_secs;
  char failure_reason[ko_net_reason_size];
  // Compressed mode: the data of the compressed packet last read, kept apart from buffer so
  // that it inflates straight to where its packets are read (null until the first one).
  unsigned char *compressed_input;
  std::uint64_t compressed_input_capacity;
};

// Process-wide packet defaults (read when a connection's ko_net is initialised).
extern std::uint64_t net_buffer_length;   // 8192
extern std::uint64_t max_allowed_packet;  // 1 GiB

[[nodiscard]] int ko_net_init(ko_net *net, vio *transport);
void ko_net_local_init(ko_net *net);
void net_end(ko_net *net);
void ko_net_set_read_timeout(ko_net *net, unsigned seconds);
void ko_net_set_write_timeout(ko_net *net, unsigned seconds);
void net_clear(ko_net *net, bool drain);
[[nodiscard]] int net_realloc(ko_net *net, std::size_t length);
[[nodiscard]] int ko_net_write(ko_net *net, const unsigned char *data, std::size_t length);
[[nodiscard]] int net_write_command(ko_net *net, unsigned char command, const unsigned char *header,
                                    std::size_t header_length, const unsigned char *data,
                                    std::size_t length);
[[nodiscard]] int net_flush(ko_net *net);
[[nodiscard]] int net_real_write(ko_net *net, const unsigned char *data, std::size_t length);
[[nodiscard]] unsigned long ko_net_read(ko_net *net);
[[nodiscard]] unsigned long ko_real_read(ko_net *net, std::size_t *uncompressed_length);
// The payload of the next packet when the transport's read-ahead already holds all of it: read
// there, without a system call or a copy. Null when it does not (or the connection is
// compressed or encrypted, the packet is out of sequence, empty, too large for the packet
// buffer or a piece of a longer one): ko_net_read reads it then. The payload stays valid until
// the next read; ko_net_take_buffered takes the packet, as ko_net_read would have.
[[nodiscard]] const unsigned char *ko_net_peek_buffered(const ko_net *net, unsigned long *length);
void ko_net_take_buffered(ko_net *net, unsigned long length);

// Packets read straight into the caller's memory (a batch of rows), over a plain connection
// only: no compression, no encryption, the socket's read-ahead buffer in use. The caller frames
// the packets there itself; whatever it does not take goes back with ko_net_put_back before the
// connection is read any other way, so that the packet layer reads on as if none of it had
// happened.
[[nodiscard]] bool ko_net_reads_plain(const ko_net *net);
// Moves what the read-ahead holds to to when it fits in room (it is then empty), returning the
// bytes moved; room + 1 when it does not fit, nothing moved.
[[nodiscard]] std::size_t ko_net_take_read_ahead(ko_net *net, unsigned char *to, std::size_t room);
// One read of the socket into to: the bytes read, 0 at its end, -1 on failure. A failure is not
// recorded: it is for the packet layer to meet again on its own next read and report. A read that
// timed out or was interrupted counts there as that read's first attempt, so that a silent peer
// is waited for no longer than when the packet layer reads alone.
[[nodiscard]] long ko_net_read_into(ko_net *net, unsigned char *to, std::size_t room);
// Whether a read of the connection would find bytes without waiting: in the read-ahead buffer,
// or on the socket (its end and errors count: the read meets them at once).
[[nodiscard]] bool ko_net_read_ready(ko_net *net);
// Waits until the connection can be read or wake is readable; false for wake. Waits no longer
// than the read timeout: a timeout is then the first attempt of the packet layer's next read,
// and ko_net_read_into leaves reading to it.
[[nodiscard]] bool ko_net_wait_readable(ko_net *net, int wake);
// The packet layer's framing rule for a caller that frames packets itself, in sequence from the
// connection's next packet: payload gives the payload length of the packet whose header is at
// head when it is one ko_net_peek_buffered would take (in sequence, not empty, not a piece of a
// longer one, within the packet buffer), 0 when the packet layer must read it; count takes a
// packet as read. Held in the caller's registers while it frames (every row goes through it);
// ko_net_end_framing gives the connection the count.
struct ko_net_framing {
  std::uint32_t seq;
  std::uint64_t capacity;

  [[nodiscard]] std::size_t payload(const unsigned char *head) const {
    const std::size_t length = head[0] | (std::size_t{head[1]} << 8) | (std::size_t{head[2]} << 16);
    // Whatever ko_real_read would refuse, grow the buffer for or join goes its way.
    if (head[3] != static_cast<unsigned char>(seq) || length >= max_packet_chunk ||
        length >= capacity)
      return 0;
    return length;
  }
  void count() { ++seq; }
};
[[nodiscard]] inline ko_net_framing ko_net_start_framing(const ko_net *net) {
  return {net->seq, net->capacity};
}
inline void ko_net_end_framing(ko_net *net, const ko_net_framing &framing) {
  net->compressed_seq = net->seq = framing.seq;
}
// Puts the n bytes the caller read and did not take back in front of what the socket holds.
[[nodiscard]] bool ko_net_put_back(ko_net *net, const unsigned char *bytes, std::size_t n);

// Length-encoded integers. The decoders advance *cursor past the encoded value; they read up to
// 9 bytes, so callers check the room first (net_field_length_size tells how many).
[[nodiscard]] unsigned long net_field_length(unsigned char **cursor);
[[nodiscard]] unsigned long long net_field_length_ll(unsigned char **cursor);
[[nodiscard]] unsigned char *net_store_length(unsigned char *destination, unsigned long long value);
// Bytes the encoded integer starting with first_byte occupies (1, 3, 4 or 9).
[[nodiscard]] unsigned net_field_length_size(unsigned char first_byte);
