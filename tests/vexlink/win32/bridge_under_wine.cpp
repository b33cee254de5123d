// Drives the real Vexlink.dll the way the virtual machine on 32-bit Windows would: loads it beside
// the stand-in PTProtocol.dll, finds the native method under its decorated export name, and calls
// it with a hand-made JNI environment whose two string slots sit where the virtual machine puts
// them. Every call goes through a small assembly trampoline that measures how many argument bytes
// the method removed and whether it kept the registers a callee must keep; then the calls that
// reached the stand-in are compared with what the device library must see. Exits non-zero on any
// difference. Runs under Wine in the test suite.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/vexlink/win32/fake_device.h"

using fake_device::device_call;
using fake_device::device_ordinal;
using fake_device::device_script;

namespace {

constexpr const char *export_name = "_Java_norbel_tarvidos_util_Vexlink_obtenerArchivo@12";
constexpr const char *device_file_name = "C:\\Data\\DATOS.TXT";
constexpr std::int32_t no_path_result = -1;  // the bridge's documented answer when it has no path

// Where the virtual machine keeps the two string conversion functions in its table, in slots.
constexpr std::size_t get_string_utf_chars_slot = 169;
constexpr std::size_t release_string_utf_chars_slot = 170;
constexpr std::size_t table_slots = 232;

struct probe_result {
  std::int32_t bytes_popped;
  std::int32_t callee_saved_kept;
};

}  // namespace

// int vex_call_stdcall3(fn, a, b, c, probe_result *out): calls fn(a, b, c) as a callee-pops
// function, then stores how many argument bytes the callee removed (12 is right) and whether it
// kept ebx, esi and edi. The stack is put back from the frame pointer, so a wrong count is
// reported instead of crashing the test.
extern "C" std::int32_t vex_call_stdcall3(const void *fn, void *a, void *b, void *c,
                                          probe_result *out);
asm(R"(
    .text
    .globl _vex_call_stdcall3
_vex_call_stdcall3:
    pushl %ebp
    movl  %esp, %ebp
    pushl %ebx
    pushl %esi
    pushl %edi
    movl  $0x0B0B0B0B, %ebx
    movl  $0x51515151, %esi
    movl  $0xD1D1D1D1, %edi
    pushl 20(%ebp)
    pushl 16(%ebp)
    pushl 12(%ebp)
    call  *8(%ebp)
    movl  24(%ebp), %ecx
    movl  %esp, %edx
    subl  %ebp, %edx
    addl  $24, %edx
    movl  %edx, (%ecx)
    xorl  %edx, %edx
    cmpl  $0x0B0B0B0B, %ebx
    jne   1f
    cmpl  $0x51515151, %esi
    jne   1f
    cmpl  $0xD1D1D1D1, %edi
    jne   1f
    movl  $1, %edx
1:  movl  %edx, 4(%ecx)
    leal  -12(%ebp), %esp
    popl  %edi
    popl  %esi
    popl  %ebx
    popl  %ebp
    ret
)");

namespace {

// --- A fake JNI environment -------------------------------------------------------------------

using any_fn = void (*)();

struct fake_jni;

// The environment the bridge receives: its first word points to the function table, as in the
// virtual machine; the rest is ours, so the fake functions can find their state again.
struct fake_env {
  const any_fn *functions;
  fake_jni *jni;
};

struct fake_jni {
  fake_env env{};
  any_fn table[table_slots]{};
  char java_string{};           // its address stands for the Java string object
  const char *chars = nullptr;  // what GetStringUTFChars answers; null means no characters
  int get_calls = 0;
  int release_calls = 0;
  std::vector<std::string> faults;
};

const char *__stdcall fake_get_string_utf_chars(fake_env *env, void *text, std::uint8_t *is_copy) {
  fake_jni &jni = *env->jni;
  ++jni.get_calls;
  if (text != &jni.java_string) jni.faults.push_back("GetStringUTFChars got another string");
  if (is_copy != nullptr) jni.faults.push_back("GetStringUTFChars got a copy flag pointer");
  return jni.chars;
}

void __stdcall fake_release_string_utf_chars(fake_env *env, void *text, const char *chars) {
  fake_jni &jni = *env->jni;
  ++jni.release_calls;
  if (text != &jni.java_string) jni.faults.push_back("ReleaseStringUTFChars got another string");
  if (chars != jni.chars) jni.faults.push_back("ReleaseStringUTFChars got other characters");
}

void setup_fake_jni(fake_jni &jni, const char *chars) {
  jni.env.functions = jni.table;
  jni.env.jni = &jni;
  // Every other slot stays null, so a bridge reaching for the wrong one faults at once.
  jni.table[get_string_utf_chars_slot] = reinterpret_cast<any_fn>(&fake_get_string_utf_chars);
  jni.table[release_string_utf_chars_slot] =
      reinterpret_cast<any_fn>(&fake_release_string_utf_chars);
  jni.chars = chars;
}

// --- Expected device calls ----------------------------------------------------------------------

struct expected_call {
  device_ordinal ordinal;
  std::vector<std::int32_t> args;
  std::string local_path;  // checked for transfers only
};

expected_call start() {
  return {device_ordinal::start, {}, {}};
}
expected_call open() {
  return {device_ordinal::open, {2, 1, 0, 6, 0, 0, 0, 0}, {}};
}
expected_call open_failure() {
  return {device_ordinal::open_failure, {}, {}};
}
expected_call transfer(std::int32_t handle, std::string path) {
  return {device_ordinal::transfer, {handle, 1}, std::move(path)};
}
expected_call close(std::int32_t handle) {
  return {device_ordinal::close, {handle}, {}};
}

const char *ordinal_name(device_ordinal ordinal) {
  switch (ordinal) {
    case device_ordinal::open:
      return "open(1)";
    case device_ordinal::start:
      return "start(2)";
    case device_ordinal::close:
      return "close(101)";
    case device_ordinal::transfer:
      return "transfer(202)";
    case device_ordinal::open_failure:
      return "open_failure(302)";
  }
  return "unknown";
}

void compare_calls(const device_call *got, int got_count, const std::vector<expected_call> &want,
                   std::vector<std::string> &faults) {
  if (got_count != static_cast<int>(want.size())) {
    std::string seen;
    for (int i = 0; i < got_count && i < fake_device::max_calls; ++i)
      seen += std::string(" ") + ordinal_name(got[i].ordinal);
    faults.push_back("device saw " + std::to_string(got_count) + " calls, want " +
                     std::to_string(want.size()) + ":" + seen);
    return;
  }
  for (std::size_t i = 0; i < want.size(); ++i) {
    const device_call &call = got[i];
    const expected_call &expected = want[i];
    const std::string where = "call " + std::to_string(i) + " ";
    if (call.ordinal != expected.ordinal) {
      faults.push_back(where + "is " + ordinal_name(call.ordinal) + ", want " +
                       ordinal_name(expected.ordinal));
      continue;
    }
    for (std::size_t a = 0; a < expected.args.size(); ++a) {
      if (call.args[a] != expected.args[a]) {
        faults.push_back(where + ordinal_name(call.ordinal) + " argument " + std::to_string(a) +
                         " is " + std::to_string(call.args[a]) + ", want " +
                         std::to_string(expected.args[a]));
      }
    }
    if (call.ordinal == device_ordinal::transfer) {
      if (call.device_name_null || std::strcmp(call.device_name, device_file_name) != 0)
        faults.push_back(where + "device name is \"" + call.device_name + "\"");
      if (call.local_path_null || call.local_path != expected.local_path)
        faults.push_back(where + "local path is \"" + call.local_path + "\", want \"" +
                         expected.local_path + "\"");
    }
  }
}

// --- The bridge --------------------------------------------------------------------------------

struct loaded_bridge {
  HMODULE vexlink = nullptr;
  const void *method = nullptr;
  fake_device::reset_fn reset = nullptr;
  fake_device::calls_fn calls = nullptr;
};

// GetProcAddress answers one generic function type; going through the generic pointer type
// says that the real type is known from the export's name.
any_fn as_any_fn(FARPROC proc) {
  return reinterpret_cast<any_fn>(proc);
}

bool load_bridge(loaded_bridge &bridge) {
  bridge.vexlink = LoadLibraryA("Vexlink.dll");
  if (bridge.vexlink == nullptr) {
    std::printf("FAIL: LoadLibrary(Vexlink.dll) failed, error %lu\n", GetLastError());
    return false;
  }
  bridge.method = reinterpret_cast<const void *>(GetProcAddress(bridge.vexlink, export_name));
  if (bridge.method == nullptr) {
    std::printf("FAIL: Vexlink.dll has no export %s\n", export_name);
    return false;
  }
  HMODULE device = GetModuleHandleA("PTProtocol.dll");
  if (device == nullptr) {
    std::printf("FAIL: loading Vexlink.dll did not load PTProtocol.dll\n");
    return false;
  }
  bridge.reset = reinterpret_cast<fake_device::reset_fn>(
      as_any_fn(GetProcAddress(device, fake_device::reset_export)));
  bridge.calls = reinterpret_cast<fake_device::calls_fn>(
      as_any_fn(GetProcAddress(device, fake_device::calls_export)));
  if (bridge.reset == nullptr || bridge.calls == nullptr) {
    std::printf("FAIL: the PTProtocol.dll that was loaded is not the stand-in\n");
    return false;
  }
  return true;
}

// One call of the native method through the measuring trampoline.
std::int32_t invoke(const loaded_bridge &bridge, fake_jni &jni, bool null_string,
                    std::vector<std::string> &faults) {
  probe_result probe{};
  void *receiver = &jni;  // any object; the bridge must not look at it
  void *text = null_string ? nullptr : &jni.java_string;
  const std::int32_t result = vex_call_stdcall3(bridge.method, &jni.env, receiver, text, &probe);
  if (probe.bytes_popped != 12)
    faults.push_back("native method removed " + std::to_string(probe.bytes_popped) +
                     " argument bytes, want 12");
  if (!probe.callee_saved_kept) faults.push_back("native method did not keep ebx, esi and edi");
  return result;
}

// --- The cases ----------------------------------------------------------------------------------

constexpr std::int32_t test_handle = 0x4D2A0001;
constexpr std::int32_t test_failure_code = 0x30200007;
constexpr std::int32_t test_transfer_result = 0x20200005;

struct bridge_case {
  const char *name;
  device_script script;
  bool null_string;   // the Java caller passed null
  const char *chars;  // what the virtual machine converts the path to; null: no characters
  std::int32_t want_result;
  std::vector<expected_call> want_calls;
  int want_gets;
  int want_releases;
};

std::vector<bridge_case> cases() {
  const char *ascii = "D:\\descargas\\datos.txt";
  const char *utf8 = "C:\\Usuarios\\Jos\xC3\xA9\\A\xC3\xB1o\\\xE2\x82\xAC.txt";
  return {
      {"open, transfer, close; the transfer's result comes back",
       {test_handle, test_failure_code, test_transfer_result},
       false,
       ascii,
       test_transfer_result,
       {start(), open(), transfer(test_handle, ascii), close(test_handle)},
       1,
       1},
      {"a path in UTF-8 reaches the device byte for byte",
       {test_handle, test_failure_code, test_transfer_result},
       false,
       utf8,
       test_transfer_result,
       {start(), open(), transfer(test_handle, utf8), close(test_handle)},
       1,
       1},
      {"a failed transfer still closes the connection and its code comes back",
       {test_handle, test_failure_code, -5},
       false,
       ascii,
       -5,
       {start(), open(), transfer(test_handle, ascii), close(test_handle)},
       1,
       1},
      {"a failed open answers ordinal 302's code and neither transfers nor closes",
       {0, test_failure_code, test_transfer_result},
       false,
       ascii,
       test_failure_code,
       {start(), open(), open_failure()},
       0,
       0},
      {"no characters from the virtual machine: no transfer, connection closed, -1",
       {test_handle, test_failure_code, test_transfer_result},
       false,
       nullptr,
       no_path_result,
       {start(), open(), close(test_handle)},
       1,
       0},
      {"a null Java string: not converted, no transfer, connection closed, -1",
       {test_handle, test_failure_code, test_transfer_result},
       true,
       ascii,
       no_path_result,
       {start(), open(), close(test_handle)},
       0,
       0},
  };
}

bool run_case(const loaded_bridge &bridge, const bridge_case &c) {
  fake_jni jni;
  setup_fake_jni(jni, c.chars);
  bridge.reset(&c.script);
  std::vector<std::string> faults;
  const std::int32_t result = invoke(bridge, jni, c.null_string, faults);
  if (result != c.want_result)
    faults.push_back("result " + std::to_string(result) + ", want " +
                     std::to_string(c.want_result));
  int count = 0;
  const device_call *calls = bridge.calls(&count);
  compare_calls(calls, count, c.want_calls, faults);
  if (jni.get_calls != c.want_gets)
    faults.push_back("GetStringUTFChars called " + std::to_string(jni.get_calls) + " times");
  if (jni.release_calls != c.want_releases)
    faults.push_back("ReleaseStringUTFChars called " + std::to_string(jni.release_calls) +
                     " times");
  faults.insert(faults.end(), jni.faults.begin(), jni.faults.end());

  std::printf("%s: %s\n", faults.empty() ? "ok  " : "FAIL", c.name);
  for (const std::string &fault : faults) std::printf("      %s\n", fault.c_str());
  return faults.empty();
}

// Two calls in a row: each one starts the library before it opens, and the device name stays the
// same whatever path the caller gives.
bool run_repeated_calls(const loaded_bridge &bridge) {
  const device_script script{test_handle, test_failure_code, test_transfer_result};
  bridge.reset(&script);
  std::vector<std::string> faults;
  fake_jni first;
  setup_fake_jni(first, "uno.txt");
  fake_jni second;
  setup_fake_jni(second, "dos.txt");
  invoke(bridge, first, false, faults);
  invoke(bridge, second, false, faults);
  int count = 0;
  const device_call *calls = bridge.calls(&count);
  compare_calls(calls, count,
                {start(), open(), transfer(test_handle, "uno.txt"), close(test_handle), start(),
                 open(), transfer(test_handle, "dos.txt"), close(test_handle)},
                faults);
  std::printf("%s: %s\n", faults.empty() ? "ok  " : "FAIL",
              "every call starts the library before its open");
  for (const std::string &fault : faults) std::printf("      %s\n", fault.c_str());
  return faults.empty();
}

}  // namespace

int main() {
  loaded_bridge bridge;
  if (!load_bridge(bridge)) {
    std::printf("0 passed, 1 failed\n");
    return 1;
  }
  int passed = 0;
  int failed = 0;
  for (const bridge_case &c : cases()) (run_case(bridge, c) ? passed : failed)++;
  (run_repeated_calls(bridge) ? passed : failed)++;
  if (!FreeLibrary(bridge.vexlink)) {
    std::printf("FAIL: FreeLibrary(Vexlink.dll) reported failure\n");
    ++failed;
  }
  std::printf("%d passed, %d failed\n", passed, failed);
  std::fflush(stdout);
  return failed == 0 ? 0 : 1;
}
