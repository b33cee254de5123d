// A stand-in for the closed device protocol library, built as a 32-bit PTProtocol.dll. It records
// each call with its arguments and answers what the test scripted; it moves no file. Its exports
// (fake_device.def) carry ordinals only, so a bridge that imports by name fails to load at all,
// and each entry point is callee-pops with its own argument size, so a bridge that pushes the wrong
// number of arguments unbalances its stack, which the test program measures.
#include "tests/vexlink/win32/fake_device.h"

#include <cstring>

namespace {

fake_device::device_script script{};
fake_device::device_call calls[fake_device::max_calls];
int call_count = 0;

fake_device::device_call *record(fake_device::device_ordinal ordinal) {
  static fake_device::device_call overflow;
  fake_device::device_call *call =
      call_count < fake_device::max_calls ? &calls[call_count] : &overflow;
  ++call_count;
  *call = fake_device::device_call{};
  call->ordinal = ordinal;
  return call;
}

void copy_text(const char *text, char (&to)[fake_device::max_text], bool &was_null) {
  was_null = text == nullptr;
  if (text == nullptr) return;
  std::strncpy(to, text, sizeof to - 1);
  to[sizeof to - 1] = '\0';
}

}  // namespace

extern "C" {

std::int32_t __stdcall fake_start() {
  record(fake_device::device_ordinal::start);
  return fake_device::start_result;
}

std::int32_t __stdcall fake_open(std::int32_t a1, std::int32_t a2, std::int32_t a3, std::int32_t a4,
                                 std::int32_t a5, std::int32_t a6, std::int32_t a7,
                                 std::int32_t a8) {
  fake_device::device_call *call = record(fake_device::device_ordinal::open);
  const std::int32_t args[8] = {a1, a2, a3, a4, a5, a6, a7, a8};
  std::memcpy(call->args, args, sizeof args);
  call->arg_count = 8;
  return script.open_handle;
}

std::int32_t __stdcall fake_open_failure() {
  record(fake_device::device_ordinal::open_failure);
  return script.open_failure_code;
}

std::int32_t __stdcall fake_transfer(std::int32_t handle, const char *device_name,
                                     const char *local_path, std::int32_t flag) {
  fake_device::device_call *call = record(fake_device::device_ordinal::transfer);
  call->args[0] = handle;
  call->args[1] = flag;
  call->arg_count = 2;
  copy_text(device_name, call->device_name, call->device_name_null);
  copy_text(local_path, call->local_path, call->local_path_null);
  return script.transfer_result;
}

std::int32_t __stdcall fake_close(std::int32_t handle) {
  fake_device::device_call *call = record(fake_device::device_ordinal::close);
  call->args[0] = handle;
  call->arg_count = 1;
  return fake_device::close_result;
}

void fake_device_reset(const fake_device::device_script *next) {
  script = *next;
  call_count = 0;
}

const fake_device::device_call *fake_device_calls(int *count) {
  *count = call_count;
  return calls;
}

}  // extern "C"
