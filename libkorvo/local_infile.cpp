// The local-infile exchange: when a caller has turned local-infile on and the server answers a
// statement with a file request, the file is sent in packets through the handle's four handlers
// (or the default ones, which read a local file), ended by an empty packet.
// Deciding whether a request is honoured at all is the reply reader's (commands.cpp); this module
// never looks at the reply that follows the file.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "kosys/files.h"
#include "kosys/format.h"
#include "kosys/memory.h"
#include "kosys/paths.h"
#include "libkorvo/errmsg.h"
#include "libkorvo/korvo.h"
#include "libkorvo/results.h"

namespace {

// Sends a local file to the server in answer to its file request, through four exchangeable
// handlers that open, read, report errors and clean up. handle_local_infile drives them, passing
// along the opaque state the init handler stored, and queues what each read yields on the handle's
// packet layer. The default handlers keep descriptor, file name and message in an infile_state, so
// a failure met while opening or reading is still there when the error handler is asked for it. An
// empty packet closes the transfer even after a failed open or read.
constexpr std::size_t chunk_alignment = 4096;
constexpr std::size_t chunk_margin = 16;
constexpr unsigned message_limit = ko_net_errmsg_size - 1;
constexpr std::size_t file_name_size = 512;
constexpr int read_error_number = 2;

struct infile_state {
  int descriptor;
  int error_number;
  char file_name[file_name_size];
  char message[ko_net_errmsg_size];
};

int default_init(void **state, const char *file_name, void *) {
  auto *data = static_cast<infile_state *>(ko_malloc(sizeof(infile_state), kof_zero_fill));
  *state = data;
  // The caller's state is already null here, which default_error reports as out of memory and
  // default_end ignores.
  if (data == nullptr) return 1;
  // The zero fill left 0, which is a valid descriptor; -1 stands for "nothing to close" in
  // default_end.
  data->descriptor = -1;
  fn_format(data->file_name, file_name, "", "", fmt_unpack);
  data->descriptor = ko_open(data->file_name, O_RDONLY, kof_no_flags);
  if (data->descriptor < 0) {
    data->error_number = errno;
    ko_snprintf(data->message, sizeof(data->message), "File '%s' not found (Errcode: %d)",
                data->file_name, data->error_number);
    return 1;
  }
  return 0;
}

int default_read(void *state, char *buffer, unsigned length) {
  auto *data = static_cast<infile_state *>(state);
  std::size_t count =
      ko_read(data->descriptor, reinterpret_cast<unsigned char *>(buffer), length, kof_no_flags);
  if (count == ko_io_failed) {
    data->error_number = read_error_number;
    ko_snprintf(data->message, sizeof(data->message), "Error reading file '%s' (Errcode: %d)",
                data->file_name, errno);
    return -1;
  }
  return static_cast<int>(count);
}

void default_end(void *state) {
  auto *data = static_cast<infile_state *>(state);
  if (data == nullptr) return;
  // The file was only read, so a failed close loses nothing; kof_report has said so.
  if (data->descriptor >= 0) static_cast<void>(ko_close(data->descriptor, kof_report));
  ko_no_flags_free(data);
}

int default_error(void *state, char *message, unsigned length) {
  auto *data = static_cast<infile_state *>(state);
  if (data == nullptr) {
    ko_snprintf(message, length, "%s", client_error_text(client_err_out_of_memory));
    return client_err_out_of_memory;
  }
  ko_snprintf(message, length, "%s", data->message);
  return data->error_number;
}

void take_handler_error(korvo_handle *handle, void *state) {
  ko_net *net = &handle->net_state;
  std::strcpy(net->error_sqlstate, unknown_sqlstate);
  net->error_code = static_cast<std::uint32_t>(
      handle->conn_options.infile_error(state, net->error_text, message_limit));
  // A caller's handler may fill all 511 bytes it is offered without a terminator, so the last of
  // the 512 is set here.
  net->error_text[message_limit] = '\0';
}

[[nodiscard]] bool send_end_of_file(ko_net *net) {
  static const unsigned char nothing[1] = {0};
  return ko_net_write(net, nothing, 0) == 0 && net_flush(net) == 0;
}

}  // namespace

void korvo_set_local_infile_handler(korvo_handle *handle, infile_init_fn init, infile_read_fn read,
                                    infile_end_fn end, infile_error_fn error, void *user_data) {
  connection_options &o = handle->conn_options;
  o.infile_init = init;
  o.infile_read = read;
  o.infile_end = end;
  o.infile_error = error;
  o.infile_user_data = user_data;
}

void korvo_set_local_infile_default(korvo_handle *handle) {
  korvo_set_local_infile_handler(handle, default_init, default_read, default_end, default_error,
                                 nullptr);
}

int handle_local_infile(korvo_handle *handle, const char *file_name) {
  connection_options &o = handle->conn_options;
  ko_net *net = &handle->net_state;
  if (o.infile_init == nullptr || o.infile_read == nullptr || o.infile_end == nullptr ||
      o.infile_error == nullptr)
    korvo_set_local_infile_default(handle);

  std::size_t chunk = net->capacity > chunk_margin ? net->capacity - chunk_margin : 1;
  chunk = (chunk + chunk_alignment - 1) / chunk_alignment * chunk_alignment;
  auto *buffer = static_cast<char *>(ko_malloc(chunk, kof_no_flags));
  if (buffer == nullptr) {
    // The server waits for the file's end either way; without it the connection is out of step.
    // Should that send fail too, the next read reports the lost connection; the reason to give
    // now is the missing memory.
    static_cast<void>(send_end_of_file(net));
    set_korvo_error(handle, client_err_out_of_memory, unknown_sqlstate);
    return 1;
  }
  void *state = nullptr;
  int result = 1;
  if (o.infile_init(&state, file_name, o.infile_user_data) != 0) {
    // The server waits for the file's end either way; a failed send shows at the next read, and
    // the reason to give now is the handler's.
    static_cast<void>(send_end_of_file(net));
    take_handler_error(handle, state);
  } else {
    int count = 0;
    bool sent = true;
    while ((count = o.infile_read(state, buffer, static_cast<unsigned>(chunk))) > 0) {
      if (ko_net_write(net, reinterpret_cast<unsigned char *>(buffer),
                       static_cast<std::size_t>(count)) != 0) {
        sent = false;
        break;
      }
    }
    if (!sent || !send_end_of_file(net)) {
      set_korvo_error(handle, client_err_server_lost, unknown_sqlstate);
    } else if (count < 0) {
      take_handler_error(handle, state);
    } else {
      result = 0;
    }
  }
  o.infile_end(state);
  ko_no_flags_free(buffer);
  return result;
}
