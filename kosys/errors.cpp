// The message registry: a sorted list of numbered message ranges whose first node, the global
// errors 1 to 33, is static data; reporting by number or by a caller's format through the
// replaceable handler hooks; and the default handler that writes to standard error.
#include "kosys/errors.h"

#include <unistd.h>

#include <cstdarg>
#include <cstdio>

#include "kosys/format.h"
#include "kosys/memory.h"

// Turns message numbers into text and passes the result to whichever handler error_handler_hook
// points at. A report by number searches the list headed by ko_errmsgs_list, formats into a stack
// buffer and calls the hook, so a handler that wants to keep the text must copy it. Registering
// and unregistering edit the same list, and the lookup depends on its being sorted and free of
// overlaps. In this table number n sits at index n - 1, so entries cannot be moved, and the
// arguments of each report must match its format.
const char *globerrs[gerr_last] = {
    "Can't create/write to file '%s' (Errcode: %d)",
    "Error reading file '%s' (Errcode: %d)",
    "Error writing file '%s' (Errcode: %d)",
    "Error on close of '%s' (Errcode: %d)",
    "Out of memory (Needed %u bytes)",
    "Error on delete of '%s' (Errcode: %d)",
    "Error on rename of '%s' to '%s' (Errcode: %d)",
    "",
    "Unexpected eof found when reading file '%s' (Errcode: %d)",
    "Can't lock file (Errcode: %d)",
    "Can't unlock file (Errcode: %d)",
    "Can't read dir of '%s' (Errcode: %d)",
    "Can't get stat of '%s' (Errcode: %d)",
    "Can't change size of file (Errcode: %d)",
    "Can't open stream from handle (Errcode: %d)",
    "Can't get working dirctory (Errcode: %d)",
    "Can't change dir to '%s' (Errcode: %d)",
    "Warning: '%s' had %d links",
    "Warning: %d files and %d streams is left open\n",
    ("Disk is full writing '%s' (Errcode: %d). Waiting for someone to free space... (Expect up to "
     "%d "
     "secs delay for server to continue after freeing disk space)"),
    "Can't create directory '%s' (Errcode: %d)",
    "Character set '%s' is not a compiled character set and is not specified in the '%s' file",
    "Out of resources when opening file '%s' (Errcode: %d)",
    "Can't read value for symlink '%s' (Error %d)",
    "Can't create symlink '%s' pointing at '%s' (Error %d)",
    "Error on realpath() on '%s' (Error %d)",
    "Can't sync file '%s' to disk (Errcode: %d)",
    "Collation '%s' is not a compiled collation and is not specified in the '%s' file",
    "File '%s' not found (Errcode: %d)",
    "File '%s' (fileno: %d) was not closed",
    "Can't change ownership of the file '%s' (Errcode: %d)",
    "Can't change permissions of the file '%s' (Errcode: %d)",
    "Can't seek in file '%s' (Errcode: %d)",
};

error_range ko_errmsgs_globerrs = {nullptr, globerrs, gerr_first, gerr_last};
error_range *ko_errmsgs_list = &ko_errmsgs_globerrs;

int ko_errno = 0;
const char *ko_progname = nullptr;

// Both hooks start at the default handler, so reports work before a program installs its own.
error_handler error_handler_hook = ko_message_no_curses;
error_handler fatal_error_handler_hook = ko_message_no_curses;

// Nothing is left to do at run time, because the table and its list node are statically
// initialized.
void init_glob_errs() {}

namespace {

const char *registered_format(int number) {
  const error_range *range = ko_errmsgs_list;
  while (range != nullptr && range->last_number < number) range = range->next;
  // The loop stopped at the first range ending at or after number, the only one that can hold it.
  // If that range starts later, number lies in a gap between ranges.
  if (range == nullptr || number < range->first_number) return nullptr;
  const char *format = range->messages[number - range->first_number];
  // An empty entry counts as unregistered: number 8 is reported as "Unknown error 8".
  return format != nullptr && *format != '\0' ? format : nullptr;
}

}  // namespace

void ko_error(int number, msg_flags flags, ...) {
  char text[ko_errmsg_size];
  if (const char *format = registered_format(number)) {
    va_list arguments;
    va_start(arguments, flags);
    ko_vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
  } else {
    // Without a format the types of the variable arguments are unknown, so they are left unread.
    ko_snprintf(text, sizeof text, "Unknown error %d", number);
  }
  error_handler_hook(static_cast<unsigned>(number), text, flags);
}

// The number is only passed on to the handler; the registry is not consulted, so it need not be
// registered.
void ko_printf_error(unsigned number, const char *format, msg_flags flags, ...) {
  char text[ko_errmsg_size];
  va_list arguments;
  va_start(arguments, flags);
  ko_vsnprintf(text, sizeof text, format, arguments);
  va_end(arguments);
  error_handler_hook(number, text, flags);
}

// The text goes to the handler unformatted, so percent signs stay literal and the buffer size does
// not limit it.
void ko_message(unsigned number, const char *text, msg_flags flags) {
  error_handler_hook(number, text, flags);
}

// Adds a range at its sorted place, or returns 1 if it overlaps an existing one. The message table
// is not copied, so it must stay valid while registered.
int ko_error_register(const char **messages, int first, int last) {
  auto *node = static_cast<error_range *>(ko_malloc(sizeof(error_range), kof_report));
  if (node == nullptr) return 1;
  node->messages = messages;
  node->first_number = first;
  node->last_number = last;

  // Ranges never share a number: a range ending at `first` overlaps the new one too.
  error_range **link = &ko_errmsgs_list;
  while (*link != nullptr && (*link)->last_number < first) link = &(*link)->next;
  // Every range before link ends below first, so checking this one is enough. Beside the global
  // errors, 33 to 50 is refused because the walk stops at 1 to 33, while 34 to 50 is accepted.
  if (*link != nullptr && (*link)->first_number <= last) {
    ko_no_flags_free(node);
    return 1;
  }
  node->next = *link;
  *link = node;
  return 0;
}

// Both bounds must match a registered range exactly. The caller gets back the table it registered,
// or null when there is no such range.
const char **ko_error_unregister(int first, int last) {
  for (error_range **link = &ko_errmsgs_list; *link != nullptr; link = &(*link)->next) {
    error_range *range = *link;
    if (range->first_number != first || range->last_number != last) continue;
    *link = range->next;
    const char **messages = range->messages;
    if (range != &ko_errmsgs_globerrs) ko_no_flags_free(range);  // the static node is only unlinked
    return messages;
  }
  return nullptr;
}

void ko_error_unregister_all() {
  // Registered ranges may sit in front of the global errors as well as behind them.
  for (error_range *range = ko_errmsgs_list; range != nullptr;) {
    // Read before the node is freed, as the link is gone afterwards.
    error_range *next = range->next;
    if (range != &ko_errmsgs_globerrs) ko_no_flags_free(range);
    range = next;
  }
  // The static node may still point at a freed range, and may itself have been unlinked, so both
  // its link and the list head are reset.
  ko_errmsgs_globerrs.next = nullptr;
  ko_errmsgs_list = &ko_errmsgs_globerrs;
}

void ko_message_no_curses(unsigned /*number*/, const char *text, msg_flags flags) {
  // Pushes out pending normal output first, so that it appears before the message when both
  // streams share a terminal.
  std::fflush(stdout);
  if (flags & msg_bell) std::fputc('\007', stderr);
  if (ko_progname != nullptr) {
    std::fputs(ko_progname, stderr);
    std::fputs(": ", stderr);
  }
  std::fputs(text, stderr);
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// Blocks for about a minute per call; the caller retries its write and counts the attempts.
// Attempt 0 prints both messages, attempts 1 to 9 are silent, and attempt 10 prints the retry
// notice again, matching the announced 60 * 10 = 600 seconds.
void wait_for_free_space(const char *file_name, int attempt) {
  constexpr int retry_seconds = 60;
  constexpr msg_flags flags = msg_bell | 0x40;
  if (attempt == 0) ko_error(gerr_disk_full, flags, file_name, ko_errno, retry_seconds);
  if (attempt % 10 == 0)
    ko_printf_error(gerr_disk_full, "Retry in %d secs. Message reprinted in %d secs", flags,
                    retry_seconds, retry_seconds * 10);
  sleep(retry_seconds);
}
