// Read-only accessors of a connection handle (see korvo.h): what a program needs to know of the
// connection it talks over, so that it never reads the handle's fields itself.
#include "libkorvo/korvo.h"
#include "libkorvo/vio.h"

const charset_desc *korvo_character_set(const korvo_handle *handle) {
  return handle->conn_charset;
}

std::uint32_t korvo_server_status(const korvo_handle *handle) {
  return handle->status_flags;
}

int korvo_socket_descriptor(const korvo_handle *handle) {
  vio *transport = handle->net_state.transport;
  return transport != nullptr ? vio_fd(transport) : -1;
}
