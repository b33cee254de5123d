// Start-up and shut-down of the client library and the handle constructor: the process-wide
// connection defaults (port and socket path), the packet-limit parameters, the message
// registration and the broken-pipe disposition. Options and everything else of a handle's life
// belong to the connect and client-interface modules.
#include <netdb.h>
#include <netinet/in.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "charset/charset.h"
#include "kosys/init.h"
#include "kosys/memory.h"
#include "libkorvo/errmsg.h"
#include "libkorvo/korvo.h"

unsigned korvo_port = 0;
char *korvo_unix_port = nullptr;
bool korvo_client_init = false;
bool org_ko_init_done = false;
const char *default_korvo_unix_port = "/tmp/korvo.sock";
client_parameters korvo_internal_parameters = {&max_allowed_packet, &net_buffer_length};
const charset_desc *default_client_charset_info = &ko_charset_latin1;

namespace {

// A value from the environment or the services database; decided once per process.
void choose_connection_defaults() {
  if (korvo_port == 0) {
    korvo_port = default_korvo_port;
    if (const servent *entry = getservbyname("korvo", "tcp"); entry != nullptr)
      korvo_port = ntohs(static_cast<std::uint16_t>(entry->s_port));
    if (const char *env = std::getenv("KORVO_TCP_PORT"); env != nullptr)
      korvo_port = static_cast<unsigned>(std::strtoul(env, nullptr, 10));
  }
  if (korvo_unix_port == nullptr) {
    const char *env = std::getenv("KORVO_UNIX_PORT");
    // The text must outlive every handle; it is process-wide and never freed.
    korvo_unix_port = const_cast<char *>(env != nullptr ? env : default_korvo_unix_port);
  }
}

}  // namespace

int korvo_server_init(int, char **, char **) {
  if (korvo_client_init) return 0;
  org_ko_init_done = ko_init_done;
  if (ko_init() != 0) return 1;
  init_client_errs();
  choose_connection_defaults();
  std::signal(SIGPIPE, SIG_IGN);
  korvo_client_init = true;
  return 0;
}

void korvo_server_end() {
  if (!korvo_client_init) return;
  finish_client_errs();
  vio_end();
  if (org_ko_init_done)
    free_charsets();
  else
    ko_end(0);
  korvo_client_init = false;
  org_ko_init_done = false;
}

int korvo_thread_init() {
  return 0;
}
void korvo_thread_end() {}
unsigned korvo_thread_safe() {
  return 0;
}
bool korvo_embedded() {
  return false;
}

client_parameters *korvo_get_parameters() {
  return &korvo_internal_parameters;
}

korvo_handle *korvo_init(korvo_handle *handle) {
  if (korvo_server_init(0, nullptr, nullptr) != 0) return nullptr;
  if (handle == nullptr) {
    handle =
        static_cast<korvo_handle *>(ko_malloc(sizeof(korvo_handle), kof_report | kof_zero_fill));
    if (handle == nullptr) {
      set_korvo_error(nullptr, client_err_out_of_memory, unknown_sqlstate);
      return nullptr;
    }
    handle->owns_handle = true;
  } else {
    std::memset(static_cast<void *>(handle), 0, sizeof(*handle));
  }
  handle->conn_options.connect_timeout_secs = 0;
  handle->master_link = handle->next_slave_link = handle->last_connection_used = handle;
  handle->last_slave_used = handle;
  handle->conn_charset = default_client_charset_info;
  std::strcpy(handle->net_state.error_sqlstate, not_error_sqlstate);
  handle->is_pivot = true;
  handle->conn_options.connection_method = option_guess_connection;
  handle->conn_options.report_truncation = true;
  handle->auto_reconnect = false;
  handle->rows_affected = ~0ULL;
  return handle;
}
