// The dump session (see session.h).
#include "client/session.h"

unsigned long dump_session::server_version() const {
  return connection != nullptr ? korvo_get_server_version(connection) : 0;
}
