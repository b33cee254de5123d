// Our own declarations of the few pieces of the Java Native Interface that the bridge touches,
// for the 32-bit Windows build, where no JDK is available to take them from. Only what the bridge
// calls is spelled out: the environment is a pointer to a pointer to the virtual machine's function
// table, and of that table we name the two string conversion slots and leave the rest opaque.
// Deliberately not a general JNI header: no other function, type or constant is declared here.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
// The virtual machine on 32-bit Windows calls natives, and its table functions, callee-pops.
#define VEXLINK_JNICALL __stdcall
#else
#define VEXLINK_JNICALL
#endif

namespace vexlink::jni_own {

using Int = std::int32_t;
using Boolean = std::uint8_t;

// References are opaque handles owned by the virtual machine; the bridge never looks inside.
struct OpaqueObject;
using Object = OpaqueObject *;
using String = Object;

struct Env;

using GetStringUtfCharsFn = const char *(VEXLINK_JNICALL *)(Env *env, String text,
                                                            Boolean *is_copy);
using ReleaseStringUtfCharsFn = void(VEXLINK_JNICALL *)(Env *env, String text, const char *chars);

// Positions in the function table, counted in pointer-sized slots from its start (the first
// four are reserved by the virtual machine). They are part of the binary interface and never move.
inline constexpr std::size_t kGetStringUtfCharsSlot = 169;
inline constexpr std::size_t kReleaseStringUtfCharsSlot = 170;

struct FunctionTable {
  const void *before_string_utf[kGetStringUtfCharsSlot];
  GetStringUtfCharsFn get_string_utf_chars;
  ReleaseStringUtfCharsFn release_string_utf_chars;
  // Later slots exist in the real table; the bridge never reaches them.
};

static_assert(offsetof(FunctionTable, get_string_utf_chars) ==
              kGetStringUtfCharsSlot * sizeof(void *));
static_assert(offsetof(FunctionTable, release_string_utf_chars) ==
              kReleaseStringUtfCharsSlot * sizeof(void *));

// What the virtual machine hands a native method: the address of a pointer to its table.
struct Env {
  const FunctionTable *functions;
};

}  // namespace vexlink::jni_own
