// One connection of a dump and what belongs to it: the client library's handle, the pointer that
// says whether it is connected, and what the writers need to know of it (its character set, the
// server's version and status flags), read through the library's accessors. Every writer that
// talks to the server or quotes for it is handed the session it works over; nothing keeps a
// connection process-wide, so that a second session could dump beside the first.
//
// The driver owns the session: it connects it, sets it up and closes it. The session neither
// reports failures nor writes dump text.
#pragma once

#include <cstdint>

#include "client/quoting.h"
#include "client/settings.h"
#include "libkorvo/korvo.h"

struct dump_session {
  dump_session() = default;
  // The handle's address is the connection: never copied or moved.
  dump_session(const dump_session &) = delete;
  dump_session &operator=(const dump_session &) = delete;

  korvo_handle handle{};               // the connection object korvo_init fills
  korvo_handle *connection = nullptr;  // &handle once connected, or null

  // The character set the connection speaks: null before one was chosen.
  const charset_desc *character_set() const { return korvo_character_set(&handle); }
  // The server's version as a number (50167 for 5.1.67); 0 when not connected.
  unsigned long server_version() const;
  // Whether the server reads backslashes in string literals as plain characters.
  bool no_backslash_escapes() const {
    return (korvo_server_status(&handle) & status_no_backslash_escapes) != 0;
  }
  // How the run's names are quoted for this connection: the settings' rules, with the
  // connection's multi-byte characters copied whole.
  name_quoting quoting(const dump_settings &settings) const {
    name_quoting how = settings.quoting();
    how.connection_set = character_set();
    return how;
  }
};
