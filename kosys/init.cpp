// Process start-up and shut-down of the runtime library. ko_init reads HOME, UMASK and
// UMASK_DIR once; ko_end warns about files and streams left open, releases message ranges,
// character sets and once-allocated memory, and can print the process's resource usage.
#include "kosys/init.h"

#include <sys/resource.h>

#include <climits>
#include <cstdio>
#include <cstdlib>

#include "kosys/errors.h"
#include "kosys/files.h"
#include "kosys/format.h"
#include "kosys/paths.h"
#include "kosys/strings.h"

bool ko_init_done = false;
unsigned kosys_usage_id = 0;
int ko_umask = 0664;
int ko_umask_dir = 0777;
char *home_dir = nullptr;
char home_dir_buff[ko_fn_reflen];
char curr_dir[ko_fn_reflen];
void (*ko_end_free_charsets)() = nullptr;

namespace {

// A mask from the environment: octal with a leading "0", else decimal; unparsable gives 0.
int mask_from_environment(const char *name) {
  // An unset variable gives -1, which the caller can tell from a mask of 0 and so keeps its
  // default.
  const char *text = std::getenv(name);
  if (text == nullptr) return -1;
  while (ko_latin1_isspace(static_cast<unsigned char>(*text))) ++text;
  long value = 0;
  // "0640" is read as octal 0640, but "640" as decimal, which is octal 01200. Values outside 0 to
  // INT_MAX count as unparsable.
  if (str2int(text, *text == '0' ? 8 : 10, 0, INT_MAX, &value) == nullptr) value = 0;
  return static_cast<int>(value);
}

void print_usage_report() {
  rusage usage{};
  if (getrusage(RUSAGE_SELF, &usage) != 0) return;
  auto seconds = [](const timeval &t) {
    // Works in whole hundredths and cuts off the rest: 1 s and 239999 us give 100 + 23 = 123,
    // printed as 1.23.
    return static_cast<double>(t.tv_sec * 100 + t.tv_usec / 10000) / 100.0;
  };
  std::fprintf(
      stderr,
      "\nUser time %.2f, System time %.2f\nMaximum resident set size %ld, Integral resident set "
      "size "
      "%ld\nNon-physical pagefaults %ld, Physical pagefaults %ld, Swaps %ld\nBlocks in %ld out "
      "%ld, "
      "Messages in %ld out %ld, Signals %ld\nVoluntary context switches %ld, Involuntary context "
      "switches %ld\n",
      seconds(usage.ru_utime), seconds(usage.ru_stime), usage.ru_maxrss, usage.ru_idrss,
      usage.ru_minflt, usage.ru_majflt, usage.ru_nswap, usage.ru_inblock, usage.ru_oublock,
      usage.ru_msgsnd, usage.ru_msgrcv, usage.ru_nsignals, usage.ru_nvcsw, usage.ru_nivcsw);
}

}  // namespace

int ko_init() {
  // Repeated calls change nothing until ko_end clears the flag.
  if (ko_init_done) return 0;
  ko_init_done = true;
  ++kosys_usage_id;
  ko_umask = 0660;
  ko_umask_dir = 0700;
  init_glob_errs();
  // ko_end leaves home_dir set, so a later ko_init stops here with the masks at 0660 and 0700.
  if (home_dir != nullptr) return 0;

  if (const char *home = std::getenv("HOME")) home_dir = intern_filename(home_dir_buff, home);
  // The owner's read and write bits are forced on: "0044" gives 0644, and an unparsable value
  // gives 0600, not the default 0660.
  if (const int mask = mask_from_environment("UMASK"); mask >= 0) ko_umask = mask | 0600;
  if (const int mask = mask_from_environment("UMASK_DIR"); mask >= 0) ko_umask_dir = mask | 0700;
  return 0;
}

void ko_end(int flags) {
  // Makes a second ko_end, or one without ko_init, do nothing.
  if (!ko_init_done) return;
  if ((flags & end_check_open) && (ko_file_opened != 0 || ko_stream_opened != 0)) {
    char text[ko_errmsg_size];
    ko_snprintf(text, sizeof text, globerrs[gerr_open_warning - 1], ko_file_opened,
                ko_stream_opened);
    ko_message_no_curses(gerr_open_warning, text, msg_bell);
  }
  if (ko_end_free_charsets != nullptr) ko_end_free_charsets();
  ko_error_unregister_all();
  // Frees every block of the once-allocator, so pointers obtained from ko_once_alloc are invalid
  // from here on.
  ko_once_free();
  if (flags & end_usage_report) print_usage_report();
  // Lets ko_init run again, which also raises kosys_usage_id.
  ko_init_done = false;
}
