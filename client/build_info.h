// What korvodump says of itself in its version line and in the dump header: its own version, the
// server distribution it was made with, and the system and machine it was built for. One place
// for both texts, so that the two lines cannot drift apart.
#pragma once

// The program's version and the server distribution it belongs to.
inline constexpr const char *program_version = "10.13";
inline constexpr const char *server_distribution = "5.1.67";

// The system and machine of the build configuration, lower case ("linux", "x86_64").
const char *build_system_name();
const char *build_machine_name();
