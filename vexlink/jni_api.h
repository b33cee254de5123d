// The Java Native Interface as the bridge sees it: an environment, a string reference, and the
// two calls that turn a Java string into modified UTF-8 and give it back. On Windows these come
// from our own declarations; on Linux, where the bridge is built to be driven by a real virtual
// machine in tests, from the JDK installed on the machine. The bridge code is the same for both.
#pragma once

#include "vexlink/jni_own.h"  // the calling convention, and the Windows declarations

#if defined(_WIN32)
// Exported through win32/Vexlink.def, which gives the export its decorated name.
#define VEXLINK_JNIEXPORT
#else
#include <jni.h>
#define VEXLINK_JNIEXPORT JNIEXPORT
#endif

namespace vexlink::jni {

#if defined(_WIN32)
using environment = jni_own::environment;
using java_int = jni_own::java_int;
using java_object = jni_own::java_object;
using java_string = jni_own::java_string;

[[nodiscard]] inline const char *get_utf_chars(environment *env, java_string text) {
  return env->functions->get_string_utf_chars(env, text, nullptr);
}
inline void release_utf_chars(environment *env, java_string text, const char *chars) {
  env->functions->release_string_utf_chars(env, text, chars);
}
#else
using environment = JNIEnv;
using java_int = jint;
using java_object = jobject;
using java_string = jstring;

[[nodiscard]] inline const char *get_utf_chars(environment *env, java_string text) {
  return env->GetStringUTFChars(text, nullptr);
}
inline void release_utf_chars(environment *env, java_string text, const char *chars) {
  env->ReleaseStringUTFChars(text, chars);
}
#endif

}  // namespace vexlink::jni
