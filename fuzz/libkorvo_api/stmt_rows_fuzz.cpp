// Feeds arbitrary binary rows to a prepared statement through a real socket: a peer thread
// answers the prepare and the execute with column descriptors of types chosen by the input,
// then sends the input's packets as the rows. The client fetches every row streamed or stored,
// into buffers of the columns' own types or converting to text and numbers, and re-reads
// columns with offsets, so a length, offset or date/time length byte the decoder failed to
// check against its row shows up as an over-read.
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "libkorvo/korvo_stmt.h"

namespace {

// Both server replies are built in full before the socket pair exists. The input's first byte
// picks how the client binds and fetches, the second the column count, the next ones a type per
// column, and what is left becomes rows. A peer thread sends one reply after each of the first two
// commands, then discards further commands until end of stream. Meanwhile the main thread drives
// prepare, execute, bind and fetch on a handle filled in by hand. The client's end must therefore
// be shut down before the peer is joined.
constexpr std::size_t input_limit = 32 * 1024;
constexpr std::array<unsigned char, 16> column_types = {1,  2,  3,  4,  5,  7,   8,   9,
                                                        10, 11, 12, 13, 16, 246, 252, 253};

// One length byte is enough because the texts passed here are at most three bytes long.
void put_lenenc(std::string &out, std::string_view text) {
  out.push_back(static_cast<char>(text.size()));
  out.append(text);
}

// The header is a 3-byte little-endian length and a sequence number: a 256-byte payload gets 00 01
// 00. The caller's seq advances with each packet and wraps from 255 to 0, which long row lists
// reach.
void frame(std::string &wire, std::string_view payload, unsigned char &seq) {
  wire.push_back(static_cast<char>(payload.size() & 0xFF));
  wire.push_back(static_cast<char>((payload.size() >> 8) & 0xFF));
  wire.push_back(static_cast<char>((payload.size() >> 16) & 0xFF));
  wire.push_back(static_cast<char>(seq++));
  wire.append(payload);
}

std::string descriptor(unsigned char type, unsigned char flags) {
  std::string d;
  for (const char *text : {"def", "db", "t", "t", "c", "c"}) put_lenenc(d, text);
  // The 12 is the size of the fixed block that follows, so the two must change together. The whole
  // descriptor is 15 bytes of texts, this byte and the block: 28 bytes.
  d.push_back(12);
  const unsigned char fixed[12] = {33, 0, 20, 0, 0, 0, type, flags, 0, 2, 0, 0};
  d.append(reinterpret_cast<const char *>(fixed), sizeof fixed);
  return d;
}

// The explicit length keeps the zero bytes; without it the string would stop after 0xFE.
const std::string eof_packet("\xFE\x00\x00\x02\x00", 5);

// Reads one command packet (any length below 64 KiB); false at end of stream.
bool read_command(int fd) {
  unsigned char header[4];
  std::size_t got = 0;
  // A stream socket may deliver the header in pieces, so reading goes on until all four bytes are
  // there.
  while (got < sizeof header) {
    ssize_t n = read(fd, header + got, sizeof header - got);
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  std::size_t length = header[0] | (header[1] << 8) | (header[2] << 16);
  char sink[4096];
  while (length > 0) {
    ssize_t n = read(fd, sink, length < sizeof sink ? length : sizeof sink);
    if (n <= 0) return false;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Gives up silently on a failed write; the client then sees a reply that stops early.
void write_all(int fd, const std::string &bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    ssize_t n = write(fd, bytes.data() + sent, bytes.size() - sent);
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

void bind_results(stmt_handle *stmt, unsigned columns, bool convert, bind_slot *binds,
                  unsigned char (*storage)[64]) {
  for (unsigned i = 0; i < columns; ++i) {
    std::memset(&binds[i], 0, sizeof binds[i]);
    binds[i].buffer = storage[i];
    binds[i].buffer_length = convert ? 7 : 64;
    const korvo_field_type own = stmt->result_columns[i].col_type;
    if (!convert) {
      binds[i].buffer_type = own;
    } else {
      constexpr korvo_field_type others[] = {type_var_string, type_longlong, type_double,
                                             type_datetime,   type_time,     type_tiny,
                                             type_float};
      binds[i].buffer_type = others[i % 7];
    }
  }
  // The peer's metadata may make a binding unusable; the fetches that follow then report it.
  static_cast<void>(korvo_stmt_bind_result(stmt, binds));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool ready = korvo_server_init(0, nullptr, nullptr) == 0;
  if (!ready || size < 3 || size > input_limit) return 0;
  const std::uint8_t mode = data[0];
  const unsigned columns = 1 + data[1] % 10;
  std::string prepare_reply, execute_reply;
  unsigned char seq = 1;
  std::string ok("\x00\x01\x00\x00\x00", 5);
  ok.push_back(static_cast<char>(columns));
  ok.append(std::string("\x00\x00\x00\x00\x00\x00", 6));
  frame(prepare_reply, ok, seq);
  std::string descriptors[10];
  for (unsigned i = 0; i < columns; ++i) {
    const unsigned char pick = i + 2 < size ? data[2 + i] : 0;
    descriptors[i] = descriptor(column_types[pick % column_types.size()], (pick & 0x80) ? 0x20 : 0);
    frame(prepare_reply, descriptors[i], seq);
  }
  frame(prepare_reply, eof_packet, seq);
  seq = 1;
  frame(execute_reply, std::string(1, static_cast<char>(columns)), seq);
  for (unsigned i = 0; i < columns; ++i) frame(execute_reply, descriptors[i], seq);
  frame(execute_reply, eof_packet, seq);
  // The rest of the input: rows as [1-byte length][payload], each given its leading 0 byte.
  std::size_t pos = 2 + columns;
  while (pos < size) {
    std::size_t length = data[pos++];
    if (length > size - pos) length = size - pos;
    std::string row(1, '\0');
    row.append(reinterpret_cast<const char *>(data + pos), length);
    frame(execute_reply, row, seq);
    pos += length;
  }
  frame(execute_reply, eof_packet, seq);

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  std::thread peer([&] {
    if (read_command(ends[1])) write_all(ends[1], prepare_reply);
    if (read_command(ends[1])) write_all(ends[1], execute_reply);
    while (read_command(ends[1])) {
    }
    close(ends[1]);
  });

  korvo_handle handle;
  if (korvo_init(&handle) == nullptr) std::abort();
  vio *transport = vio_new(ends[0], transport_unix_socket, vio_flag_local);
  if (transport == nullptr || ko_net_init(&handle.net_state, transport) != 0) {
    if (transport != nullptr) vio_delete(transport);
    shutdown(ends[0], SHUT_RDWR);
    peer.join();
    close(ends[0]);
    return 0;
  }
  handle.method_table = &client_methods;
  handle.server_caps = cap_protocol_v41 | cap_all_column_flags | cap_transactions;
  handle.status_flags = status_autocommit;
  handle.host_description = nullptr;  // never connected: a lost connection does not reconnect

  volatile std::uint64_t sum = 0;
  stmt_handle *stmt = korvo_stmt_init(&handle);
  if (stmt != nullptr && korvo_stmt_prepare(stmt, "SELECT ?", 8) == 0 &&
      korvo_stmt_execute(stmt) == 0) {
    bind_slot binds[10];
    unsigned char storage[10][64] = {};
    bind_results(stmt, columns, (mode & 1) != 0, binds, storage);
    if ((mode & 2) != 0) {
      const bool on = true;
      if (korvo_stmt_attr_set(stmt, stmt_attr_update_max_length, &on) != 0) std::abort();
      // A failed store leaves the statement to report through the fetches below.
      static_cast<void>(korvo_stmt_store_result(stmt));
    }
    int rc;
    while ((rc = korvo_stmt_fetch(stmt)) == 0 || rc == stmt_data_truncated) {
      for (unsigned i = 0; i < columns; ++i) {
        unsigned char piece[5] = {};
        bind_slot again{};
        again.buffer_type = (mode & 4) != 0 ? type_blob : type_var_string;
        again.buffer = piece;
        again.buffer_length = sizeof piece;
        // An offset past the value is refused; the piece then keeps its zeros.
        static_cast<void>(korvo_stmt_fetch_column(stmt, &again, i, (mode >> 3) & 7));
        sum = sum + piece[0] + storage[i][0];
      }
    }
  }
  static_cast<void>(korvo_stmt_close(stmt));  // teardown; null when init failed
  shutdown(ends[0], SHUT_RDWR);
  end_server(&handle);
  korvo_close(&handle);
  peer.join();
  return 0;
}
