// What the stand-in PTProtocol.dll records and how a test steers it. The stand-in is our own: it
// exports the device library's five entry points by ordinal only, as the real one does, and two
// named control functions that only tests call. Shared by the stand-in and the test program.
#pragma once

#include <cstdint>

namespace fake_device {

// The device library's ordinals, as the bridge must import them.
enum class device_ordinal : std::int32_t {
  open = 1,
  start = 2,
  close = 101,
  transfer = 202,
  open_failure = 302,
};

inline constexpr int max_calls = 32;
inline constexpr int max_text = 260;

// One call that reached the stand-in, with every argument it was given.
struct device_call {
  device_ordinal ordinal;
  std::int32_t args[8];
  int arg_count;
  bool device_name_null;
  bool local_path_null;
  char device_name[max_text];
  char local_path[max_text];
};

// What the next calls answer. start and close answer values of their own that the bridge must
// ignore, so that returning the wrong result is visible.
struct device_script {
  std::int32_t open_handle;        // 0 makes the open fail
  std::int32_t open_failure_code;  // answered by ordinal 302
  std::int32_t transfer_result;    // answered by ordinal 202
};

inline constexpr std::int32_t start_result = 0x0002'0002;
inline constexpr std::int32_t close_result = 0x0101'0101;

// Exported by name (plain C calling convention) for the test program, which finds them with
// GetProcAddress on the already loaded stand-in.
using reset_fn = void (*)(const device_script *script);
using calls_fn = const device_call *(*)(int *count);
inline constexpr const char *reset_export = "fake_device_reset";
inline constexpr const char *calls_export = "fake_device_calls";

}  // namespace fake_device
