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
using Env = jni_own::Env;
using Int = jni_own::Int;
using Object = jni_own::Object;
using String = jni_own::String;

[[nodiscard]] inline const char *get_utf_chars(Env *env, String text) {
  return env->functions->get_string_utf_chars(env, text, nullptr);
}
inline void release_utf_chars(Env *env, String text, const char *chars) {
  env->functions->release_string_utf_chars(env, text, chars);
}
#else
using Env = JNIEnv;
using Int = jint;
using Object = jobject;
using String = jstring;

[[nodiscard]] inline const char *get_utf_chars(Env *env, String text) {
  return env->GetStringUTFChars(text, nullptr);
}
inline void release_utf_chars(Env *env, String text, const char *chars) {
  env->ReleaseStringUTFChars(text, chars);
}
#endif

}  // namespace vexlink::jni
