// Descriptors, streams, the open-file table and counters, reads with their kof rules, deletion,
// sync, status, directory listings, links, clocks, and start-up/shut-down with the environment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "kosys/errors.h"
#include "kosys/files.h"
#include "kosys/init.h"
#include "kosys/paths.h"
#include "report_capture.h"
#include "tests/support/files.h"

namespace {

using ko_test::write_file;

// The counters and the table are process globals that other tests also move, so the test saves
// their values first and checks differences. ko_file_opened follows the descriptors open now and
// drops back on close, while ko_file_total_opened is checked only for its rise on open.
TEST(Descriptors, OpenRecordsNameAndCloseForgetsIt) {
  temp_dir dir;
  const std::string path = dir.file("data.txt");
  write_file(path, "hello");
  const unsigned opened = ko_file_opened;
  const unsigned total = ko_file_total_opened;
  const int fd = ko_open(path.c_str(), O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(ko_file_opened, opened + 1);
  EXPECT_EQ(ko_file_total_opened, total + 1);
  EXPECT_STREQ(ko_filename(fd), path.c_str());
  EXPECT_EQ(ko_file_info[fd].type, fi_open);
  EXPECT_EQ(ko_close(fd, 0), 0);
  EXPECT_EQ(ko_file_opened, opened);
  // Closing must clear the recorded name, because the system hands the same descriptor number out
  // again and a stale name would then show up in messages about another file.
  EXPECT_STREQ(ko_filename(fd), "UNOPENED");
}

// Two different answers are kept apart: "UNKNOWN" for a number outside the table, such as -1, and
// "UNOPENED" for a valid slot without a name. The last valid slot is ko_file_limit - 1.
TEST(Descriptors, FilenameOfUnrecordedDescriptors) {
  EXPECT_STREQ(ko_filename(70), "UNKNOWN");
  EXPECT_STREQ(ko_filename(-1), "UNKNOWN");
  EXPECT_STREQ(ko_filename(ko_file_limit - 1), "UNOPENED");  // nothing recorded there
}

TEST(Descriptors, MissingFileReportsNotFound) {
  report_capture capture;
  temp_dir dir;
  const std::string path = dir.file("missing");
  EXPECT_EQ(ko_open(path.c_str(), O_RDONLY, kof_report), -1);
  // ko_errno carries the system's error after a failed call, and the same number ends the message:
  // ENOENT is the 2 in "(Errcode: 2)".
  EXPECT_EQ(ko_errno, ENOENT);
  ASSERT_EQ(capture.count(), 1u);
  EXPECT_EQ(capture.last().text, "File '" + path + "' not found (Errcode: 2)");
  EXPECT_EQ(capture.last().flags, 0x24u);
  EXPECT_EQ(ko_open(path.c_str(), O_RDONLY, 0), -1);
  EXPECT_EQ(capture.count(), 1u);  // silent without a report flag
}

TEST(Descriptors, TooManyOpenFilesReportsOutOfResources) {
  report_capture capture;
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Find the lowest free descriptor and allow exactly that many.
  const int probe = open("/dev/null", O_RDONLY);
  ASSERT_GE(probe, 0);
  // The probe uses the plain system calls so that the table and its counters stay untouched.
  // Closing it makes its number the lowest free one again.
  close(probe);
  rlimit tight = saved;
  // The soft limit is one above the highest descriptor number allowed. If the probe got 5, numbers
  // 0 to 4 are all taken, and a limit of 5 leaves no number for the next open. The hard limit
  // stays as it was, so the soft one can be raised again.
  tight.rlim_cur = static_cast<rlim_t>(probe);
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
  const int fd = ko_open("/dev/null", O_RDONLY, kof_report);
  // The error is copied before setrlimit and the checks run, so that nothing done in between can
  // change what is compared.
  const int error = ko_errno;
  // The old limit comes back before the first check, so that a failing check does not leave the
  // rest of the process unable to open files.
  setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(error, EMFILE);
  ASSERT_EQ(capture.count(), 1u);
  EXPECT_EQ(capture.last().number, 23u);
  EXPECT_EQ(capture.last().text, "Out of resources when opening file '/dev/null' (Errcode: 24)");
}

// The file itself can be opened; what fails is the allocation that ko_open makes to record the
// name. The caller gets -1 and must see the open counter unchanged, as though nothing had been
// opened.
TEST(Descriptors, FailedNameCopyClosesWithoutMiscounting) {
  report_capture capture;
  const unsigned opened = ko_file_opened;
  ko_fail_system_alloc(1, 1);
  EXPECT_EQ(ko_open("/dev/null", O_RDONLY, kof_report), -1);
  EXPECT_EQ(ko_errno, ENOMEM);
  EXPECT_EQ(ko_file_opened, opened);
  // The wording is the same as for a missing file, so only the error number tells the causes
  // apart: 12 is ENOMEM, where a missing file gives 2.
  EXPECT_EQ(capture.last().text, "File '/dev/null' not found (Errcode: 12)");
}

struct read_case {
  const char *why;
  kof flags;
  // The value ko_read must return, which is a byte count for a short read that is accepted and
  // ko_io_failed for one that is not.
  std::size_t expected;
  int expected_errno;  // checked when the read fails
  // Number of messages the read may send; 0 means the failure must be silent.
  std::size_t reports;
};

// Every case asks for 100 bytes from a file of 40, so the flags alone decide whether the 40 bytes
// count as a result or as a failure.
TEST(Descriptors, ShortReadRules) {
  temp_dir dir;
  const std::string path = dir.file("forty");
  write_file(path, std::string(40, 'x'));
  const read_case cases[] = {
      {"plain short read returns what arrived", 0, 40, 0, 0},
      {"all-or-fail fails silently", kof_all_or_fail, ko_io_failed, -1, 0},
      {"all-or-report fails and reports eof", kof_all_or_report, ko_io_failed, -1, 1},
      {"full io stops at the end of the file", kof_full_io, 40, 0, 0},
      {"full io with all-or-fail fails at the end", kof_full_io | kof_all_or_fail, ko_io_failed, -1,
       0},
  };
  for (const auto &c : cases) {
    report_capture capture;
    // Each case opens the file anew so that reading starts at offset 0. With a shared descriptor
    // the second case would find the end of the file at once and get 0 bytes.
    const int fd = ko_open(path.c_str(), O_RDONLY, 0);
    ASSERT_GE(fd, 0);
    unsigned char buffer[100];
    EXPECT_EQ(ko_read(fd, buffer, 100, c.flags), c.expected) << c.why;
    if (c.expected == ko_io_failed) {
      EXPECT_EQ(ko_errno, c.expected_errno) << c.why;
    }
    EXPECT_EQ(capture.count(), c.reports) << c.why;
    if (c.reports != 0) {
      // An early end of file is not a system error, so ko_errno is set to -1, which no real error
      // number uses, and the message shows it.
      EXPECT_EQ(capture.last().text,
                "Unexpected eof found when reading file '" + path + "' (Errcode: -1)");
    }
    EXPECT_EQ(ko_close(fd, 0), 0);
  }

  // The return value depends on the flags even on success: where a plain read of these 40 bytes
  // would give the count, an all-or-* read gives 0. Callers using those flags must compare with 0
  // and not with the length.
  const int fd = ko_open(path.c_str(), O_RDONLY, 0);
  unsigned char buffer[40];
  EXPECT_EQ(ko_read(fd, buffer, 40, kof_all_or_report), 0u);  // a full read with all-or-* gives 0
  EXPECT_EQ(ko_close(fd, 0), 0);
}

TEST(Descriptors, FailedReadReportsReadError) {
  report_capture capture;
  temp_dir dir;
  const int fd = ko_open(dir.path().c_str(), O_RDONLY, 0);  // a directory: read fails with EISDIR
  ASSERT_GE(fd, 0);
  unsigned char buffer[8];
  EXPECT_EQ(ko_read(fd, buffer, 8, kof_report), ko_io_failed);
  EXPECT_EQ(ko_errno, EISDIR);
  // A read that the system refuses has its own message number and keeps the system's error, unlike
  // the early end of file above with its -1.
  EXPECT_EQ(capture.last().number, static_cast<unsigned>(gerr_read));
  EXPECT_EQ(ko_close(fd, 0), 0);
}

TEST(Descriptors, CloseOfBadDescriptorReports) {
  report_capture capture;
  const unsigned opened = ko_file_opened;
  // Starts at the last slot of the table and walks down until fcntl fails, which means that the
  // number is not open. It stops at 2 so that the standard streams are never picked, and the
  // assertion after it fails the test if no free number was found.
  int closed = ko_file_limit - 1;
  while (closed > 2 && fcntl(closed, F_GETFD) != -1) --closed;
  ASSERT_GT(closed, 2);
  EXPECT_NE(ko_close(closed, kof_report), 0);
  EXPECT_EQ(ko_errno, EBADF);
  EXPECT_EQ(capture.last().text, "Error on close of 'UNOPENED' (Errcode: 9)");
  // The failed close lowered the counter although nothing had been open. It is unsigned, so from 0
  // it would wrap to a huge number; putting the saved value back keeps later tests unaffected.
  ko_file_opened = opened;  // the counter is decremented in every case
}

TEST(Files, DeleteAndSync) {
  report_capture capture;
  temp_dir dir;
  const std::string path = dir.file("gone");
  write_file(path, "x");
  const int fd = ko_open(path.c_str(), O_RDWR, 0);
  EXPECT_EQ(ko_sync(fd, kof_report), 0);
  EXPECT_EQ(ko_close(fd, 0), 0);
  EXPECT_EQ(ko_delete(path.c_str(), kof_report | kof_sync_dir), 0);
  // The file is already gone, so this second delete fails with ENOENT.
  EXPECT_EQ(ko_delete(path.c_str(), kof_report | 0x080), -1);
  EXPECT_EQ(capture.last().text, "Error on delete of '" + path + "' (Errcode: 2)");
  // Caller bits can pass into the message flags: kof_report alone gives 0x24 in the missing-file
  // test, and the extra 0x80 makes it 0xA4.
  EXPECT_EQ(capture.last().flags, 0xA4u);

  // The same bad descriptor counts as success with kof_sync_ignore_badfd and as an EBADF failure
  // without it.
  EXPECT_EQ(ko_sync(-1, kof_sync_ignore_badfd), 0);
  EXPECT_EQ(ko_sync(-1, kof_report), -1);
  EXPECT_EQ(ko_errno, EBADF);
  EXPECT_EQ(capture.last().number, static_cast<unsigned>(gerr_sync));
}

TEST(Streams, ModesCountersAndReports) {
  report_capture capture;
  temp_dir dir;
  const std::string path = dir.file("stream.txt");
  const unsigned streams = ko_stream_opened;

  // ko_fopen takes open() flags instead of a stdio mode string, so the steps below check the
  // translation by its effect on the file.
  FILE *out = ko_fopen(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, kof_report);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(ko_stream_opened, streams + 1);
  EXPECT_STREQ(ko_filename(fileno(out)), path.c_str());
  EXPECT_EQ(ko_file_info[fileno(out)].type, fi_fopen);
  std::fputs("first\n", out);
  EXPECT_EQ(ko_fclose(out, kof_report), 0);
  EXPECT_EQ(ko_stream_opened, streams);

  // O_APPEND has to become an appending mode. If it became a truncating one, "first" would be lost
  // and the read below would start with "second".
  FILE *append = ko_fopen(path.c_str(), O_WRONLY | O_APPEND, 0);
  std::fputs("second\n", append);
  EXPECT_EQ(ko_fclose(append, 0), 0);
  FILE *in = ko_fopen(path.c_str(), O_RDONLY, 0);
  char line[32];
  ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  EXPECT_STREQ(line, "first\n");
  ASSERT_NE(std::fgets(line, sizeof line, in), nullptr);
  EXPECT_STREQ(line, "second\n");
  EXPECT_EQ(ko_fclose(in, 0), 0);

  EXPECT_EQ(ko_fopen(dir.file("none").c_str(), O_RDONLY, kof_report), nullptr);
  EXPECT_EQ(capture.last().number, static_cast<unsigned>(gerr_not_found));
  // With O_CREAT a missing file is no reason to fail, so the failure, here caused by the missing
  // parent directory, is reported as gerr_create instead of gerr_not_found.
  EXPECT_EQ(ko_fopen(dir.file("no/such/dir").c_str(), O_WRONLY | O_CREAT, kof_report), nullptr);
  EXPECT_EQ(capture.last().number, static_cast<unsigned>(gerr_create));
  // Failed opens must not count, and each successful one above was matched by a close.
  EXPECT_EQ(ko_stream_opened, streams);
}

TEST(Streams, FdopenTurnsADescriptorIntoAStream) {
  temp_dir dir;
  const std::string path = dir.file("fd.txt");
  write_file(path, "abc");
  const unsigned files = ko_file_opened;
  const unsigned streams = ko_stream_opened;
  const int fd = ko_open(path.c_str(), O_RDONLY, 0);
  // The stream takes over the descriptor, so from here on only ko_fclose may close it; a ko_close
  // as well would close the number twice. The total of open things stays the same: one less file,
  // one more stream.
  FILE *stream = ko_fdopen(fd, path.c_str(), O_RDONLY, 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(ko_file_opened, files);  // now counted as a stream
  EXPECT_EQ(ko_stream_opened, streams + 1);
  EXPECT_EQ(ko_file_info[fd].type, fi_fdopen);
  EXPECT_STREQ(ko_filename(fd), path.c_str());
  EXPECT_EQ(ko_fclose(stream, 0), 0);
  EXPECT_EQ(ko_stream_opened, streams);
  EXPECT_STREQ(ko_filename(fd), "UNOPENED");
}

TEST(Status, StatAllocatesOrFillsAndReports) {
  report_capture capture;
  temp_dir dir;
  // With a null area ko_stat allocates the result and the caller has to free it. With an area
  // given it fills that and returns the same pointer, so there is nothing to free.
  struct stat *allocated = ko_stat(dir.path().c_str(), nullptr, 0);
  ASSERT_NE(allocated, nullptr);
  EXPECT_TRUE(S_ISDIR(allocated->st_mode));
  ko_no_flags_free(allocated);
  struct stat area;
  EXPECT_EQ(ko_stat(dir.path().c_str(), &area, 0), &area);
  EXPECT_EQ(ko_stat(dir.file("none").c_str(), nullptr, kof_report), nullptr);
  EXPECT_EQ(capture.last().text, "Can't get stat of '" + dir.file("none") + "' (Errcode: 2)");
}

TEST(Directories, ListingIsSortedAndHonoursStatFlag) {
  temp_dir dir;
  for (const char *name : {"b", "a", "C", "unreadable"}) write_file(dir.file(name), name);
  // Mode 0200 leaves write permission only. The name still appears in the plain listing, but the
  // listing with kof_dir_with_stat leaves the entry out.
  chmod(dir.file("unreadable").c_str(), 0200);

  dir_listing *listing = ko_dir(dir.path().c_str(), 0);
  ASSERT_NE(listing, nullptr);
  std::vector<std::string> names;
  for (std::uint32_t i = 0; i < listing->count; ++i) {
    // The name is copied into a std::string, so the comparison does not depend on the listing's
    // memory after ko_dirend.
    names.emplace_back(listing->entries[i].name);
    EXPECT_EQ(listing->entries[i].status, nullptr);
  }
  // The order is by byte value and not by creation or alphabet: '.' comes before capitals, and
  // capitals before small letters, so "C" stands before "a".
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "C", "a", "b", "unreadable"}));
  ko_dirend(listing);

  // The trailing slash checks that a directory name is accepted in both forms.
  listing = ko_dir((dir.path() + "/").c_str(), kof_dir_with_stat);
  ASSERT_NE(listing, nullptr);
  names.clear();
  for (std::uint32_t i = 0; i < listing->count; ++i) {
    names.emplace_back(listing->entries[i].name);
    ASSERT_NE(listing->entries[i].status, nullptr);
  }
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "C", "a", "b"}));
  ko_dirend(listing);
  // Null is accepted, so a caller can release the result of a failed ko_dir without testing it.
  ko_dirend(nullptr);

  report_capture capture;
  EXPECT_EQ(ko_dir(dir.file("none").c_str(), kof_report), nullptr);
  EXPECT_EQ(capture.last().text, "Can't read dir of '" + dir.file("none") + "' (Errcode: 2)");
}

TEST(Directories, DirectoryFileName) {
  char buffer[ko_fn_reflen];
  EXPECT_STREQ(directory_file_name(buffer, ""), "./");
  EXPECT_STREQ(directory_file_name(buffer, "/tmp"), "/tmp/");
  EXPECT_STREQ(directory_file_name(buffer, "/tmp/"), "/tmp/");
  const std::string long_name(600, 'd');
  directory_file_name(buffer, long_name.c_str());
  // The name is cut so that the slash always fits: 510 characters of the name and the slash make
  // 511, and the terminator is byte 512.
  EXPECT_EQ(std::strlen(buffer), 511u);
  EXPECT_EQ(buffer[510], '/');
}

TEST(Links, SymlinkReadlinkRealpath) {
  report_capture capture;
  temp_dir dir;
  const std::string target = dir.file("target");
  const std::string link = dir.file("link");
  write_file(target, "t");
  EXPECT_EQ(ko_symlink(target.c_str(), link.c_str(), kof_report | kof_sync_dir), 0);
  EXPECT_TRUE(ko_is_symlink(link.c_str()));
  EXPECT_FALSE(ko_is_symlink(target.c_str()));

  char buffer[ko_fn_reflen];
  // ko_readlink has three results: 0 for a link, 1 for an existing file that is not a link, and -1
  // for an error.
  EXPECT_EQ(ko_readlink(buffer, link.c_str(), 0), 0);
  EXPECT_EQ(buffer, target);
  EXPECT_EQ(ko_readlink(buffer, target.c_str(), 0), 1);  // not a link: the name is copied
  EXPECT_EQ(buffer, target);
  EXPECT_EQ(ko_readlink(buffer, dir.file("none").c_str(), kof_report), -1);
  EXPECT_EQ(capture.last().text,
            "Can't read value for symlink '" + dir.file("none") + "' (Error 2)");
  EXPECT_EQ(capture.last().flags, 0u);

  // The link from above still exists, so creating it again fails with EEXIST, which is 17.
  EXPECT_EQ(ko_symlink(target.c_str(), link.c_str(), kof_report), -1);
  EXPECT_EQ(capture.last().text,
            "Can't create symlink '" + link + "' pointing at '" + target + "' (Error 17)");

  char real_dir[ko_fn_reflen];
  // The temporary directory's own path may go through a symlink, so the expected value is built
  // from its resolved form and not from dir.path().
  ASSERT_EQ(ko_realpath(real_dir, dir.path().c_str(), 0), 0);
  EXPECT_EQ(ko_realpath(buffer, link.c_str(), 0), 0);
  EXPECT_EQ(std::string(buffer), std::string(real_dir) + "/target");

  EXPECT_EQ(ko_realpath(buffer, "/no/such/korvo/path", kof_report), -1);
  EXPECT_STREQ(buffer, "/no/such/korvo/path");  // the absolute name stays as it was
  EXPECT_EQ(capture.last().number, static_cast<unsigned>(gerr_realpath));
}

TEST(Clocks, AgreeWithEachOther) {
  std::time_t seconds = 0;
  const std::uint64_t micro = ko_micro_time_and_time(&seconds);
  // Both values come from one call, so they can be compared for equality. The clocks below are
  // read later and may have moved on, so they are only checked for order.
  EXPECT_EQ(ko_time_possible_from_micro(micro), seconds);
  // One second is 10000000 units of 100 nanoseconds, which brings the seconds to the scale of
  // ko_getsystime.
  EXPECT_LE(static_cast<std::uint64_t>(seconds) * 10000000u, ko_getsystime());
  EXPECT_LE(micro, ko_micro_time());
  // time() reads the kernel's coarse clock, which may trail the precise one by a tick, so
  // across a second boundary it can still give the second before.
  EXPECT_GE(ko_time(0) + 1, seconds);
}

// ---- start-up and shut-down: each case runs in a child so the process globals start fresh.

class StartupDeathTest : public testing::Test {
 protected:
  // In this style the child starts the test binary again and runs up to the death test, instead of
  // going on from a fork with the parent's memory.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// Runs ko_init with a chosen environment; a null argument removes the variable, which is a
// different case from an unusable value.
void init_with(const char *umask, const char *umask_dir) {
  home_dir = nullptr;
  if (umask)
    setenv("UMASK", umask, 1);
  else
    unsetenv("UMASK");
  if (umask_dir)
    setenv("UMASK_DIR", umask_dir, 1);
  else
    unsetenv("UMASK_DIR");
  // ko_init does nothing once this flag is set, so it is cleared to make the new environment
  // count.
  ko_init_done = false;
  ko_init();
}

// The value read is combined with a fixed minimum, 0600 for files and 0700 for directories: 022
// gives 0622 and 077 gives 0777. Leading blanks are skipped. "junk" counts as 0 and leaves 0600,
// whereas an unset UMASK gives the default 0660.
TEST_F(StartupDeathTest, UmaskValuesFromTheEnvironment) {
  struct {
    const char *umask;
    const char *umask_dir;
    int expected_umask;
    int expected_dir;
  } cases[] = {
      {"022", nullptr, 0622, 0700},  // octal because of the leading 0
      {"22", nullptr, 0626, 0700},   // decimal 22 is octal 026
      {"  07", "077", 0607, 0777},  {"junk", "junk", 0600, 0700}, {nullptr, nullptr, 0660, 0700},
  };
  for (const auto &c : cases) {
    // The globals change in the child only, so the comparison is made there and its outcome comes
    // back as the exit status.
    EXPECT_EXIT(
        {
          init_with(c.umask, c.umask_dir);
          std::exit(ko_umask == c.expected_umask && ko_umask_dir == c.expected_dir ? 0 : 1);
        },
        testing::ExitedWithCode(0), "")
        << (c.umask ? c.umask : "(unset)");
  }
}

TEST_F(StartupDeathTest, HomeDirectoryAndIdempotence) {
  EXPECT_EXIT(
      {
        setenv("HOME", "/home/u", 1);
        init_with(nullptr, nullptr);
        const bool home_ok = home_dir != nullptr && std::string(home_dir) == "/home/u";
        const unsigned id = kosys_usage_id;
        ko_init();  // already done: nothing changes
        std::exit(home_ok && kosys_usage_id == id ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
  // Without HOME the pointer stays null, so code that uses home_dir has to allow for that.
  EXPECT_EXIT(
      {
        unsetenv("HOME");
        init_with(nullptr, nullptr);
        std::exit(home_dir == nullptr ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

TEST_F(StartupDeathTest, EndWarnsAboutOpenFilesAndReleasesGlobals) {
  // Status 2 means that a preparing step failed and 1 that ko_end left a global in the wrong
  // state. The descriptor is left open on purpose to give the "1 files" in the warning. The
  // pattern is anchored at both ends, so any other output on stderr fails the test.
  EXPECT_EXIT(
      {
        ko_progname = "korvodump";
        init_with(nullptr, nullptr);
        if (ko_open("/dev/null", O_RDONLY, 0) < 0) std::exit(2);
        static const char *texts[] = {"x"};
        if (ko_error_register(texts, 4000, 4000) != 0) std::exit(2);
        if (ko_once_alloc(100, 0) == nullptr) std::exit(2);
        ko_end(end_check_open);
        std::exit(ko_errmsgs_list == &ko_errmsgs_globerrs && ko_once_root_block == nullptr &&
                          !ko_init_done
                      ? 0
                      : 1);
      },
      testing::ExitedWithCode(0), "^\akorvodump: Warning: 1 files and 0 streams is left open\n\n$");
}

TEST_F(StartupDeathTest, UsageReport) {
  // The figures differ from run to run, so the pattern fixes only the wording and the form of the
  // numbers.
  EXPECT_EXIT(
      {
        init_with(nullptr, nullptr);
        ko_end(end_usage_report);
        std::exit(0);
      },
      testing::ExitedWithCode(0),
      "User time [0-9.]+, System time [0-9.]+\nMaximum resident set size");
}

}  // namespace
