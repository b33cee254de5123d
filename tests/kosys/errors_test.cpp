// The message registry, reporting by number and by format, and the default handler's output.
#include <gtest/gtest.h>

#include <string>

#include "kosys/errors.h"
#include "report_capture.h"

namespace {

// Restores the registry to the global errors only, whatever a test registered.
class Registry : public testing::Test {
 protected:
  // The registry is shared by the whole process, so a range left behind would change the messages
  // later tests see.
  void TearDown() override { ko_error_unregister_all(); }
};

// The hook must receive the formatted text along with the number and the flags exactly as the
// caller gave them.
TEST_F(Registry, GlobalMessagesFormatWithArguments) {
  report_capture capture;
  ko_error(gerr_not_found, 0x24, "/tmp/x.cnf", 2);
  EXPECT_EQ(capture.last().text, "File '/tmp/x.cnf' not found (Errcode: 2)");
  EXPECT_EQ(capture.last().number, 29u);
  EXPECT_EQ(capture.last().flags, 0x24u);
  ko_error(gerr_rename, 0, "a", "b", 13);
  EXPECT_EQ(capture.last().text, "Error on rename of 'a' to 'b' (Errcode: 13)");
  ko_error(gerr_seek, 0, "t.txt", 29);
  EXPECT_EQ(capture.last().text, "Can't seek in file 't.txt' (Errcode: 29)");
}

// Number 8 lies inside the global range 1 to 33 but has no text, while 999 and 0 lie outside it.
// All three fall back to the same wording.
TEST_F(Registry, UnknownNumbersAndEmptyTexts) {
  report_capture capture;
  ko_error(8, 0);
  EXPECT_EQ(capture.last().text, "Unknown error 8");
  ko_error(999, 0);
  EXPECT_EQ(capture.last().text, "Unknown error 999");
  ko_error(0, 0);
  EXPECT_EQ(capture.last().text, "Unknown error 0");
}

TEST_F(Registry, RangesRegisterInOrderWithoutOverlap) {
  // Static, because the registry keeps the pointer and not a copy: unregistering hands back this
  // same array. Its three entries serve the numbers 2000 to 2002, both ends included.
  static const char *client[] = {"first client text %d", nullptr, ""};
  static const char *zero[] = {"zero"};
  EXPECT_EQ(ko_error_register(client, 2000, 2002), 0);
  EXPECT_EQ(ko_error_register(client, 2001, 2001), 1);  // inside
  EXPECT_EQ(ko_error_register(client, 1990, 2000), 1);  // shares 2000
  EXPECT_EQ(ko_error_register(client, 33, 40), 1);      // shares 33 with the global errors
  // Number 0 directly adjoins the global range without sharing a number, so it is accepted and
  // becomes the head of the ordered list.
  EXPECT_EQ(ko_error_register(zero, 0, 0), 0);          // in front of the global errors
  EXPECT_EQ(ko_errmsgs_list->first_number, 0);
  EXPECT_EQ(ko_errmsgs_list->next, &ko_errmsgs_globerrs);

  report_capture capture;
  ko_error(2000, 0, 7);
  EXPECT_EQ(capture.last().text, "first client text 7");
  ko_error(2001, 0);
  EXPECT_EQ(capture.last().text, "Unknown error 2001");  // null message
  ko_error(2002, 0);
  EXPECT_EQ(capture.last().text, "Unknown error 2002");  // empty message
  ko_error(0, 0);
  EXPECT_EQ(capture.last().text, "zero");

  EXPECT_EQ(ko_error_unregister(2000, 2001), nullptr);  // bounds must match exactly
  // Returning the message array lets the caller release it if it was allocated.
  EXPECT_EQ(ko_error_unregister(2000, 2002), client);
  ko_error(2000, 0, 7);
  EXPECT_EQ(capture.last().text, "Unknown error 2000");
}

TEST_F(Registry, UnregisterAllReleasesRangesOnBothSides) {
  static const char *texts[] = {"t"};
  // One range goes in front of the static global node and one behind it, so cleaning up only what
  // follows that node would miss the first.
  ASSERT_EQ(ko_error_register(texts, -5, -5), 0);
  ASSERT_EQ(ko_error_register(texts, 3000, 3000), 0);
  ko_error_unregister_all();  // the leak checker sees a node left behind on either side
  EXPECT_EQ(ko_errmsgs_list, &ko_errmsgs_globerrs);
  EXPECT_EQ(ko_errmsgs_globerrs.next, nullptr);
}

TEST_F(Registry, StaticGlobalRangeIsOnlyUnlinked) {
  // The global node is not heap memory. Unregistering takes it out of the list, and message 5
  // becomes unknown until the full reset links it in again.
  EXPECT_EQ(ko_error_unregister(1, 33), globerrs);
  report_capture capture;
  ko_error(5, 0, 1);
  EXPECT_EQ(capture.last().text, "Unknown error 5");
  ko_error_unregister_all();
  ko_error(5, 0, 1u);
  EXPECT_EQ(capture.last().text, "Out of memory (Needed 1 bytes)");
}

TEST_F(Registry, RegistrationFailsWhenNodeCannotBeAllocated) {
  report_capture capture;
  static const char *texts[] = {"t"};
  // Makes the allocation of the list node fail. The range is not added, and the report names the
  // size of that node.
  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(ko_error_register(texts, 5000, 5000), 1);
  // The out-of-memory report itself goes through the registry.
  EXPECT_EQ(capture.last().text, "Out of memory (Needed 24 bytes)");
}

TEST(Report, PrintfErrorAndMessageUseTheHook) {
  report_capture capture;
  ko_printf_error(20, "Retry in %d secs. Message reprinted in %d secs", 0x44, 60, 600);
  EXPECT_EQ(capture.last().text, "Retry in 60 secs. Message reprinted in 600 secs");
  EXPECT_EQ(capture.last().number, 20u);
  EXPECT_EQ(capture.last().flags, 0x44u);
  // This call takes a finished text and formats nothing.
  ko_message(7, "done", 0);
  EXPECT_EQ(capture.last().text, "done");
}

TEST(Report, LongMessagesAreCutTo511Characters) {
  report_capture capture;
  // The name alone exceeds the limit, so the cut falls inside it and the closing quote and error
  // code are lost.
  const std::string name(2000, 'n');
  ko_error(gerr_not_found, 0, name.c_str(), 2);
  EXPECT_EQ(capture.last().text.size(), 511u);
}

TEST(DefaultHandler, WritesBellProgramNameTextAndNewline) {
  // The program name is a global, so it is saved and put back at the end. The checks in between
  // are of the kind that does not leave the test early.
  const char *saved = ko_progname;
  ko_progname = "korvodump";
  testing::internal::CaptureStderr();
  ko_error(5, 0x64, 100u);
  std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, "\akorvodump: Out of memory (Needed 100 bytes)\n");

  // Without a program name there is no prefix, and with flags 0 there is no bell either.
  ko_progname = nullptr;
  testing::internal::CaptureStderr();
  ko_message_no_curses(1, "plain", 0);
  written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, "plain\n");
  ko_progname = saved;
}

}  // namespace
