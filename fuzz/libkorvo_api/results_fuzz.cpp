// Feeds arbitrary server replies to a query through a real socket: the reply header, column
// descriptors of either protocol generation, stored or streamed rows, local-infile requests and
// further results. Every value handed back is read in full, so a length the reader failed to check
// against its packet shows up as an over-read.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "libkorvo/korvo.h"

namespace {

constexpr std::size_t input_limit = 48 * 1024;  // stays well inside a socket buffer
constexpr int result_limit = 8;

// The virtual file is three bytes long, sent one byte at a time.
int virtual_init(void **state, const char *, void *user_data) {
  *static_cast<int *>(user_data) = 0;
  *state = user_data;
  return 0;
}
int virtual_read(void *state, char *buffer, unsigned length) {
  int *sent = static_cast<int *>(state);
  if (length == 0 || *sent == 3) return 0;
  buffer[0] = 'r';
  ++*sent;
  return 1;
}
void virtual_end(void *) {}
int virtual_error(void *, char *message, unsigned length) {
  if (length > 0) message[0] = '\0';
  return 1;
}

// Input: one mode byte, then packets as [2-byte length][payload]; framed with numbers 1, 2, ...
std::string frame(const std::uint8_t *data, std::size_t size) {
  std::string wire;
  unsigned char seq = 1;
  std::size_t pos = 0;
  while (pos + 2 <= size) {
    std::size_t length = data[pos] | (data[pos + 1] << 8);
    pos += 2;
    if (length > size - pos) length = size - pos;
    wire.push_back(static_cast<char>(length & 0xFF));
    wire.push_back(static_cast<char>((length >> 8) & 0xFF));
    wire.push_back(0);
    wire.push_back(static_cast<char>(seq++));
    wire.append(reinterpret_cast<const char *>(data + pos), length);
    pos += length;
  }
  return wire;
}

std::uint64_t touch_row(korvo_result *result, korvo_row row) {
  std::uint64_t sum = 0;
  const std::uint64_t *lengths = korvo_fetch_lengths(result);
  for (unsigned i = 0; i < korvo_num_fields(result); ++i) {
    if (row[i] == nullptr) continue;
    for (std::uint64_t j = 0; j <= lengths[i]; ++j) sum += static_cast<unsigned char>(row[i][j]);
  }
  return sum;
}

std::uint64_t touch_fields(korvo_result *result) {
  std::uint64_t sum = 0;
  for (unsigned i = 0; i < korvo_num_fields(result); ++i) {
    const korvo_field *f = korvo_fetch_field_direct(result, i);
    for (const char *text :
         {f->col_name, f->table_alias, f->table_orig_name, f->schema_name, f->catalog_name})
      for (const char *c = text; *c != '\0'; ++c) sum += static_cast<unsigned char>(*c);
  }
  return sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const bool ready = korvo_server_init(0, nullptr, nullptr) == 0;
  if (!ready || size < 1 || size > input_limit) return 0;
  const std::uint8_t mode = data[0];
  std::string wire = frame(data + 1, size - 1);

  int ends[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, ends) != 0) return 0;
  if (write(ends[1], wire.data(), wire.size()) != static_cast<ssize_t>(wire.size())) {
    close(ends[0]);
    close(ends[1]);
    return 0;
  }
  shutdown(ends[1], SHUT_WR);

  korvo_handle handle;
  if (korvo_init(&handle) == nullptr) std::abort();
  vio *transport = vio_new(ends[0], transport_unix_socket, vio_flag_local);
  if (transport == nullptr || ko_net_init(&handle.net_state, transport) != 0) {
    if (transport != nullptr) vio_delete(transport);
    close(ends[0]);
    close(ends[1]);
    return 0;
  }
  handle.method_table = &client_methods;
  handle.server_caps = ((mode & 1) != 0 ? cap_protocol_v41 : 0) |
                       ((mode & 2) != 0 ? cap_all_column_flags : 0) | cap_transactions;
  handle.status_flags = status_autocommit;
  handle.host_description = nullptr;  // never connected: a lost connection does not reconnect
  int infile_bytes_sent = 0;
  if ((mode & 4) != 0) {
    if (korvo_options(&handle, option_local_infile, nullptr) != 0) std::abort();
    korvo_set_local_infile_handler(&handle, virtual_init, virtual_read, virtual_end, virtual_error,
                                   &infile_bytes_sent);
  }
  handle.net_state.seq = 1;  // the reply to a command numbered 0

  volatile std::uint64_t sink = 0;
  int next = korvo_read_query_result(&handle);
  for (int results = 0; next == 0 && results < result_limit; ++results) {
    if (korvo_field_count(&handle) != 0) {
      korvo_result *result =
          (mode & 8) != 0 ? korvo_use_result(&handle) : korvo_store_result(&handle);
      if (result != nullptr) {
        sink = sink + touch_fields(result);
        while (korvo_row row = korvo_fetch_row(result)) sink = sink + touch_row(result, row);
        korvo_free_result(result);
      }
    }
    next = korvo_next_result(&handle);
  }
  end_server(&handle);
  korvo_close(&handle);
  close(ends[1]);
  return 0;
}
