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

using java_int = std::int32_t;
using java_boolean = std::uint8_t;

// References are opaque handles owned by the virtual machine; the bridge never looks inside.
struct opaque_object;
using java_object = opaque_object *;
using java_string = java_object;

struct environment;

using get_string_utf_chars_fn = const char *(VEXLINK_JNICALL *)(environment *env, java_string text,
                                                                java_boolean *is_copy);
using release_string_utf_chars_fn = void(VEXLINK_JNICALL *)(environment *env, java_string text,
                                                            const char *chars);

// Positions in the function table, counted in pointer-sized slots from its start (the first
// four are reserved by the virtual machine). They are part of the binary interface and never move.
inline constexpr std::size_t get_string_utf_chars_slot = 169;
inline constexpr std::size_t release_string_utf_chars_slot = 170;

struct function_table {
  const void *before_string_utf[get_string_utf_chars_slot];
  get_string_utf_chars_fn get_string_utf_chars;
  release_string_utf_chars_fn release_string_utf_chars;
  // Later slots exist in the real table; the bridge never reaches them.
};

static_assert(offsetof(function_table, get_string_utf_chars) ==
              get_string_utf_chars_slot * sizeof(void *));
static_assert(offsetof(function_table, release_string_utf_chars) ==
              release_string_utf_chars_slot * sizeof(void *));

// What the virtual machine hands a native method: the address of a pointer to its table.
struct environment {
  const function_table *functions;
};

}  // namespace vexlink::jni_own
