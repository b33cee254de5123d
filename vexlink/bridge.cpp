// The one native method of the Java class norbel.tarvidos.util.Vexlink: it opens a connection to
// the data-collection device, transfers the device's fixed file to or from the caller's path,
// closes the connection and hands back the device library's result. It keeps nothing between calls
// and adds no locking; it never raises a Java exception of its own. Deliberately not here: the
// entry routine and the manifest (win32/), and anything about what the device library does with the
// file, which is that library's business.
#include <cstdint>

#include "vexlink/jni_api.h"
#include "vexlink/ptprotocol.h"

namespace {

using vexlink::jni::environment;
using vexlink::jni::java_int;
using vexlink::jni::java_string;

// The device-side name of the file, the same on every call whatever the caller's path.
constexpr char device_file_name[] = "C:\\Data\\DATOS.TXT";

// The transfer flag the device library expects from this application.
constexpr std::int32_t transfer_flag = 1;

// Returned when the caller's path cannot be had as characters: a null String, or a virtual
// machine that could not convert it (out of memory, with its own OutOfMemoryError pending).
// The device library reports through its own codes; this one is ours and documented for callers.
constexpr java_int no_path_result = -1;

// An open device connection, closed when the call leaves by any road.
class device_connection {
 public:
  explicit device_connection(std::int32_t handle) : handle_(handle) {}
  device_connection(const device_connection &) = delete;
  device_connection &operator=(const device_connection &) = delete;
  ~device_connection() { pt_close(handle_); }

  std::int32_t handle() const { return handle_; }

 private:
  std::int32_t handle_;
};

// The caller's path in modified UTF-8, released back to the virtual machine exactly once.
class path_chars {
 public:
  path_chars(environment *env, java_string path)
      : env_(env),
        path_(path),
        chars_(path == nullptr ? nullptr : vexlink::jni::get_utf_chars(env, path)) {}
  path_chars(const path_chars &) = delete;
  path_chars &operator=(const path_chars &) = delete;
  ~path_chars() {
    if (chars_ != nullptr) vexlink::jni::release_utf_chars(env_, path_, chars_);
  }

  const char *get() const { return chars_; }

 private:
  environment *env_;
  java_string path_;
  const char *chars_;
};

java_int fetch_device_file(environment *env, java_string path) {
  // Start-up belongs to every open, not to the process: the device library expects it each time.
  pt_start();
  // The connection settings this application uses; their meaning is the device library's.
  const std::int32_t handle = pt_open(2, 1, 0, 6, 0, 0, 0, 0);
  if (handle == 0) return pt_open_failure();

  // Declared in this order so that the path goes back to the virtual machine before the close.
  const device_connection connection(handle);
  const path_chars chars(env, path);
  if (chars.get() == nullptr) return no_path_result;
  return pt_transfer(connection.handle(), device_file_name, chars.get(), transfer_flag);
}

}  // namespace

extern "C" VEXLINK_JNIEXPORT java_int VEXLINK_JNICALL
Java_norbel_tarvidos_util_Vexlink_obtenerArchivo(environment *env, vexlink::jni::java_object,
                                                 java_string path) {
  return fetch_device_file(env, path);
}
