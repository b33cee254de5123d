// One client connection: the handshake with its authentication paths, then the command
// loop. Commands are dispatched through a table indexed by command byte; queries go to the
// statement executor. Faults from the server options are applied here.
#pragma once

#include <cstdint>

namespace kots {

class server_instance;

// Runs the connection on `fd` (owned) to its end.
void run_session(server_instance &server, int fd, std::uint32_t connection_id, bool local);

}  // namespace kots
