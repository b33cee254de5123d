// The five entry points of the device protocol library that the bridge calls. The library is
// closed and its exports carry no names: on Windows the bridge links them by ordinal through an
// import library made from win32/PTProtocol.def, so the names below are ours and only tie these
// declarations to that file. On Linux a test library of ours exports them under these names.
// What the arguments mean inside the device library is not our business; only the values we pass
// and the results we rely on are.
#pragma once

#include <cstdint>

#if defined(_WIN32)
// The device library is callee-pops; a mismatch here corrupts the stack on every call.
#define VEXLINK_PTCALL __stdcall
#else
#define VEXLINK_PTCALL
#endif

extern "C" {

// Ordinal 2: library start-up. Called before every open; its result means nothing to us.
std::int32_t VEXLINK_PTCALL pt_start();

// Ordinal 1: opens a device connection; zero means the open failed.
[[nodiscard]] std::int32_t VEXLINK_PTCALL pt_open(std::int32_t a1, std::int32_t a2, std::int32_t a3,
                                                  std::int32_t a4, std::int32_t a5, std::int32_t a6,
                                                  std::int32_t a7, std::int32_t a8);

// Ordinal 302: the code that explains the last failed open.
[[nodiscard]] std::int32_t VEXLINK_PTCALL pt_open_failure();

// Ordinal 202: moves one file between the device name and the local path over an open connection.
[[nodiscard]] std::int32_t VEXLINK_PTCALL pt_transfer(std::int32_t handle, const char *device_name,
                                                      const char *local_path, std::int32_t flag);

// Ordinal 101: closes a connection; its result means nothing to us.
std::int32_t VEXLINK_PTCALL pt_close(std::int32_t handle);

}  // extern "C"
