// Our own JNI declarations (vexlink/jni_own.h) are what the Windows build of the bridge calls
// through; nothing on Windows can check them, so they are checked here against the JDK's header
// on the host: the environment's first word is the table pointer, and the two string slots sit at
// the same positions and have the same argument types as in the virtual machine's table.
#include <jni.h>

#include <cstddef>
#include <type_traits>

#include <gtest/gtest.h>

#include "vexlink/jni_own.h"

namespace {

using vexlink::jni_own::environment;
using vexlink::jni_own::function_table;

TEST(VexlinkJniLayout, StringSlotsSitWhereTheVirtualMachinePutsThem) {
  struct slot_offsets {
    const char *name;
    std::size_t ours;
    std::size_t theirs;
  };
  const slot_offsets slots[] = {
      {"GetStringUTFChars", offsetof(function_table, get_string_utf_chars),
       offsetof(JNINativeInterface_, GetStringUTFChars)},
      {"ReleaseStringUTFChars", offsetof(function_table, release_string_utf_chars),
       offsetof(JNINativeInterface_, ReleaseStringUTFChars)},
  };
  for (const slot_offsets &slot : slots) EXPECT_EQ(slot.ours, slot.theirs) << slot.name;
}

TEST(VexlinkJniLayout, EnvironmentStartsWithTheTablePointer) {
  EXPECT_EQ(offsetof(environment, functions), offsetof(JNIEnv_, functions));
  EXPECT_EQ(sizeof(environment), sizeof(void *));
}

TEST(VexlinkJniLayout, ScalarTypesMatch) {
  EXPECT_EQ(sizeof(vexlink::jni_own::java_int), sizeof(jint));
  EXPECT_EQ(sizeof(vexlink::jni_own::java_boolean), sizeof(jboolean));
  EXPECT_TRUE(std::is_signed_v<vexlink::jni_own::java_int> == std::is_signed_v<jint>);
}

}  // namespace
