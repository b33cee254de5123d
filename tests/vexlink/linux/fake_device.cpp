// A stand-in for the device protocol library on Linux, built as libPTProtocol.so so that the Linux
// build of the bridge links against it and a real Java virtual machine can drive the bridge. It
// exports the five entry points by name, records each call in words, and answers what the test
// scripted; it moves no file. Through two JNI natives of the test class vexlinktest.FakeDevice the
// Java test scripts it and reads back exactly what it received, strings as hexadecimal bytes.
#include <jni.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "vexlink/ptprotocol.h"

namespace {

struct device_script {
  std::int32_t open_handle = 0;
  std::int32_t open_failure_code = 0;
  std::int32_t transfer_result = 0;
};

// start and close answer values of their own, which the bridge must not pass on.
constexpr std::int32_t start_result = 0x0002'0002;
constexpr std::int32_t close_result = 0x0101'0101;

device_script script;
std::vector<std::string> calls;

std::string hex_bytes(const char *text) {
  if (text == nullptr) return "null";
  std::string out;
  for (const char *p = text; *p != '\0'; ++p) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned char>(*p));
    out += byte;
  }
  return out.empty() ? "empty" : out;
}

}  // namespace

extern "C" {

std::int32_t pt_start() {
  calls.emplace_back("start");
  return start_result;
}

std::int32_t pt_open(std::int32_t a1, std::int32_t a2, std::int32_t a3, std::int32_t a4,
                     std::int32_t a5, std::int32_t a6, std::int32_t a7, std::int32_t a8) {
  std::string call = "open";
  for (std::int32_t arg : {a1, a2, a3, a4, a5, a6, a7, a8}) call += " " + std::to_string(arg);
  calls.push_back(call);
  return script.open_handle;
}

std::int32_t pt_open_failure() {
  calls.emplace_back("open_failure");
  return script.open_failure_code;
}

std::int32_t pt_transfer(std::int32_t handle, const char *device_name, const char *local_path,
                         std::int32_t flag) {
  calls.push_back("transfer " + std::to_string(handle) + " " + hex_bytes(device_name) + " " +
                  hex_bytes(local_path) + " " + std::to_string(flag));
  return script.transfer_result;
}

std::int32_t pt_close(std::int32_t handle) {
  calls.push_back("close " + std::to_string(handle));
  return close_result;
}

JNIEXPORT void JNICALL Java_vexlinktest_FakeDevice_configure(JNIEnv *, jclass, jint open_handle,
                                                             jint open_failure_code,
                                                             jint transfer_result) {
  script = device_script{open_handle, open_failure_code, transfer_result};
  calls.clear();
}

JNIEXPORT jobjectArray JNICALL Java_vexlinktest_FakeDevice_takeCalls(JNIEnv *env, jclass) {
  jclass string_class = env->FindClass("java/lang/String");
  if (string_class == nullptr) return nullptr;
  jobjectArray out = env->NewObjectArray(static_cast<jsize>(calls.size()), string_class, nullptr);
  if (out == nullptr) return nullptr;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    jstring line = env->NewStringUTF(calls[i].c_str());  // the log is plain ASCII
    if (line == nullptr) return nullptr;
    env->SetObjectArrayElement(out, static_cast<jsize>(i), line);
    env->DeleteLocalRef(line);
  }
  calls.clear();
  return out;
}

}  // extern "C"
