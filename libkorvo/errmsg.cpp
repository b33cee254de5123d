// The client error messages and the calls that put an error into a handle (or into the
// process-wide slot when there is no handle). The texts are fixed: users and scripts match them.
#include "libkorvo/errmsg.h"

#include <cstdarg>
#include <cstring>

#include "kosys/errors.h"
#include "kosys/format.h"
#include "libkorvo/korvo.h"

// Maps client error codes to fixed texts and records the latest error either in a connection
// handle or, when the handle is null, in one process-wide slot. The setters fill the code, text
// and SQLSTATE, and the korvo_errno, korvo_error and korvo_sqlstate getters choose between handle
// and slot by the same null test, so both sides must agree. A text's position in this table is its
// code minus 2000, so entries can't be reordered, and a code without a message still needs its
// empty entry.
const char *client_errors[] = {
    "Unknown Korvo error",
    "Can't create UNIX socket (%d)",
    "Can't connect to local Korvo server through socket '%-.100s' (%d)",
    "Can't connect to Korvo server on '%-.100s' (%d)",
    "Can't create TCP/IP socket (%d)",
    "Unknown Korvo server host '%-.100s' (%d)",
    "Korvo server has gone away",
    "Protocol mismatch; server version = %d, client version = %d",
    "Korvo client ran out of memory",
    "Wrong host info",
    "Localhost via UNIX socket",
    "%-.100s via TCP/IP",
    "Error in server handshake",
    "Lost connection to Korvo server during query",
    "Commands out of sync; you can't run this command now",
    "Named pipe: %-.32s",
    "Can't wait for named pipe to host: %-.64s  pipe: %-.32s (%lu)",
    "Can't open named pipe to host: %-.64s  pipe: %-.32s (%lu)",
    "Can't set state of named pipe to host: %-.64s  pipe: %-.32s (%lu)",
    "Can't initialize character set %-.32s (path: %-.100s)",
    "Got packet bigger than 'max_allowed_packet' bytes",
    "Embedded server",
    "Error on SHOW SLAVE STATUS:",
    "Error on SHOW SLAVE HOSTS:",
    "Error connecting to slave:",
    "Error connecting to master:",
    "SSL connection error",
    "Malformed packet",
    // 2028 has no message of its own.
    "",
    "Invalid use of null pointer",
    "Statement not prepared",
    "No data supplied for parameters in prepared statement",
    "Data truncated",
    "No parameters exist in the statement",
    "Invalid parameter number",
    "Can't send long data for non-string/non-binary data types (parameter: %d)",
    "Using unsupported buffer type: %d  (parameter: %d)",
    "Shared memory: %-.100s",
    "Can't open shared memory; client could not create request event (%lu)",
    "Can't open shared memory; no answer event received from server (%lu)",
    "Can't open shared memory; server could not allocate file mapping (%lu)",
    "Can't open shared memory; server could not get pointer to file mapping (%lu)",
    "Can't open shared memory; client could not allocate file mapping (%lu)",
    "Can't open shared memory; client could not get pointer to file mapping (%lu)",
    "Can't open shared memory; client could not create %s event (%lu)",
    "Can't open shared memory; no answer from server (%lu)",
    "Can't open shared memory; cannot send request event to server (%lu)",
    "Wrong or unknown protocol",
    "Invalid connection handle",
    "Connection using old (pre-4.1.1) authentication protocol refused (client option "
    "'secure_auth' enabled)",
    "Row retrieval was canceled by korvo_stmt_close() call",
    "Attempt to read column without prior row fetch",
    "Prepared statement contains no metadata",
    "Attempt to read a row while there is no result set associated with the statement",
    "This feature is not implemented yet",
    "Lost connection to Korvo server at '%s', system error: %d",
    "Statement closed indirectly because of a preceeding %s() call",
    "The number of columns in the result set differs from the number of bound buffers. You must "
    "reset the statement, rebind the result set columns, and execute the statement again",
    "",
};

// Codes 2000 to 2057 are 58 texts, and the closing empty entry makes 59, which is 2057 - 2000 + 2.
// A text added or dropped without moving client_error_last stops the build, as does a lost comma
// that joins two literals. Two swapped texts would still pass.
static_assert(sizeof(client_errors) / sizeof(client_errors[0]) ==
              client_error_last - client_error_first + 2);

const char *unknown_sqlstate = "HY000";
const char *not_error_sqlstate = "00000";
const char *cant_connect_sqlstate = "08001";
unsigned korvo_server_last_errno = 0;
// Starts as an empty string, so korvo_error(nullptr) returns valid text even before a first error.
char korvo_server_last_error[ko_net_errmsg_size] = "";

const char *client_error_text(unsigned code) {
  if (code < static_cast<unsigned>(client_error_first) ||
      code > static_cast<unsigned>(client_error_last))
    return client_errors[0];
  // Code 2013 gives index 13, the "Lost connection" text. The range test must come first: the
  // subtraction is unsigned, so a code below 2000 would wrap to a huge index.
  return client_errors[code - client_error_first];
}

void init_client_errs() {
  // The library's own messages come from client_error_text; the registry only serves reports by
  // number, so a refused range (no memory, or a caller's range overlapping ours) costs nothing.
  static_cast<void>(ko_error_register(client_errors, client_error_first, client_error_last));
}

void finish_client_errs() {
  // Null when init_client_errs could not register the range: then there is nothing to remove.
  static_cast<void>(ko_error_unregister(client_error_first, client_error_last));
}

namespace {

// Copies at most size - 1 characters and always terminates, so a longer text is cut: with size 6,
// five characters remain. size must be at least 1, because 0 would wrap in the subtraction.
void copy_text(char *to, const char *text, std::size_t size) {
  std::size_t n = strnlen(text, size - 1);
  std::memcpy(to, text, n);
  to[n] = '\0';
}

}  // namespace

// Copies the table text as it stands, without filling in placeholders such as %d. Messages that
// take arguments go through set_korvo_extended_error.
void set_korvo_error(korvo_handle *handle, unsigned code, const char *sqlstate) {
  if (handle == nullptr) {
    korvo_server_last_errno = code;
    copy_text(korvo_server_last_error, client_error_text(code), sizeof(korvo_server_last_error));
    // The process-wide slot has no SQLSTATE field, so sqlstate is dropped here and korvo_sqlstate
    // answers a null handle with a constant.
    return;
  }
  ko_net *net = &handle->net_state;
  net->error_code = code;
  copy_text(net->error_text, client_error_text(code), sizeof(net->error_text));
  copy_text(net->error_sqlstate, sqlstate, sizeof(net->error_sqlstate));
}

void set_korvo_extended_error(korvo_handle *handle, unsigned code, const char *sqlstate,
                              const char *format, ...) {
  va_list arguments;
  va_start(arguments, format);
  // Just one branch consumes the argument list, as a va_list can't be read twice without va_copy;
  // both then reach va_end.
  if (handle == nullptr) {
    korvo_server_last_errno = code;
    ko_vsnprintf(korvo_server_last_error, sizeof(korvo_server_last_error), format, arguments);
  } else {
    ko_net *net = &handle->net_state;
    net->error_code = code;
    ko_vsnprintf(net->error_text, sizeof(net->error_text), format, arguments);
    copy_text(net->error_sqlstate, sqlstate, sizeof(net->error_sqlstate));
  }
  va_end(arguments);
}

// Call it after the error text is set, since the setters overwrite the whole text. The handle must
// not be null. A recorded time-out takes precedence over a TLS reason.
void append_net_failure_note(korvo_handle *handle, const char *timeout_name) {
  ko_net *net = &handle->net_state;
  const std::size_t used = std::strlen(net->error_text);
  char *at = net->error_text + used;
  // Counts the terminator's byte too, so a full buffer still leaves room 1, not 0.
  const std::size_t room = sizeof(net->error_text) - used;
  if (net->failure_timeout != nullptr)
    ko_snprintf(at, room, " (timed out, %s time-out %u s)",
                timeout_name != nullptr ? timeout_name : net->failure_timeout,
                net->failure_timeout_secs);
  else if (net->failure_reason[0] != '\0')
    ko_snprintf(at, room, " (TLS: %s)", net->failure_reason);
}

// Resets the three error fields but leaves failure_timeout, failure_reason and the process-wide
// slot as they were. The handle must not be null.
void net_clear_error(korvo_handle *handle) {
  ko_net *net = &handle->net_state;
  net->error_code = 0;
  net->error_text[0] = '\0';
  std::strcpy(net->error_sqlstate, not_error_sqlstate);
}

unsigned korvo_errno(korvo_handle *handle) {
  return handle != nullptr ? handle->net_state.error_code : korvo_server_last_errno;
}

// The pointer leads into the handle or the slot itself, so the next error or clear changes the
// text under the caller. Copy it to keep it, and don't free it.
const char *korvo_error(korvo_handle *handle) {
  return handle != nullptr ? handle->net_state.error_text : korvo_server_last_error;
}

const char *korvo_sqlstate(korvo_handle *handle) {
  return handle != nullptr ? handle->net_state.error_sqlstate : cant_connect_sqlstate;
}
