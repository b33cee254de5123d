// korvodump's run: the start-to-end sequence of main (descriptors, options, connect, session,
// result file, header, consistency, the dump, footer, purge, disconnect) and the release of what
// the run created. Option parsing is the options module's; the error and exit conventions are
// errors.h's; the dump writers are modules of their own.
#pragma once

struct dump_session;

// Closes the session's server connection if it is open.
void close_server_connection(dump_session &session);
// Releases what the run created; safe at any point after start-up began.
void free_resources();

// The whole program; main only calls this.
int korvodump_main(int argc, char **argv);
