// Numbered messages: the registry of message ranges (with the static global errors 1 to 33),
// reporting by number through a replaceable handler hook, and the default handler that writes
// "<program>: <text>" to standard error. Formatting itself is kosys/format.h.
#pragma once

#include <cstdint>

// Global error numbers (the table globerrs).
inline constexpr int gerr_create = 1;
inline constexpr int gerr_read = 2;
inline constexpr int gerr_write = 3;
inline constexpr int gerr_close = 4;
inline constexpr int gerr_no_memory = 5;
inline constexpr int gerr_delete = 6;
inline constexpr int gerr_rename = 7;
inline constexpr int gerr_eof = 9;
inline constexpr int gerr_lock = 10;
inline constexpr int gerr_unlock = 11;
inline constexpr int gerr_read_dir = 12;
inline constexpr int gerr_stat = 13;
inline constexpr int gerr_resize = 14;
inline constexpr int gerr_stream = 15;
inline constexpr int gerr_getcwd = 16;
inline constexpr int gerr_chdir = 17;
inline constexpr int gerr_links_warning = 18;
inline constexpr int gerr_open_warning = 19;
inline constexpr int gerr_disk_full = 20;
inline constexpr int gerr_mkdir = 21;
inline constexpr int gerr_charset = 22;
inline constexpr int gerr_no_file_slots = 23;
inline constexpr int gerr_readlink = 24;
inline constexpr int gerr_symlink = 25;
inline constexpr int gerr_realpath = 26;
inline constexpr int gerr_sync = 27;
inline constexpr int gerr_collation = 28;
inline constexpr int gerr_not_found = 29;
inline constexpr int gerr_not_closed = 30;
inline constexpr int gerr_chown = 31;
inline constexpr int gerr_chmod = 32;
inline constexpr int gerr_seek = 33;
inline constexpr int gerr_first = 1;
inline constexpr int gerr_last = 33;

// Message flags passed with every report; only msg_bell has an effect (default handler).
using msg_flags = std::uint32_t;
inline constexpr msg_flags msg_bell = 0x04;

// Size of the buffer a report is formatted into; longer messages are cut to 511 characters.
inline constexpr int ko_errmsg_size = 512;

struct error_range {
  error_range *next;
  const char **messages;  // format of number n at index n - first_number
  std::int32_t first_number;
  std::int32_t last_number;  // inclusive
};

extern const char *globerrs[gerr_last];  // numbers 1..33
extern error_range ko_errmsgs_globerrs;  // static node of the global errors
extern error_range *ko_errmsgs_list;     // sorted by number, initially &ko_errmsgs_globerrs

// Operating-system error number of the last failed runtime operation.
extern int ko_errno;
// Program name used as message prefix (set by the program), or null.
extern const char *ko_progname;

using error_handler = void (*)(unsigned number, const char *text, msg_flags flags);
extern error_handler error_handler_hook;
extern error_handler fatal_error_handler_hook;

void init_glob_errs();
void ko_error(int number, msg_flags flags, ...);
void ko_printf_error(unsigned number, const char *format, msg_flags flags, ...);
void ko_message(unsigned number, const char *text, msg_flags flags);
[[nodiscard]] int ko_error_register(const char **messages, int first, int last);
[[nodiscard]] const char **ko_error_unregister(int first, int last);
void ko_error_unregister_all();
void ko_message_no_curses(unsigned number, const char *text, msg_flags flags);
void wait_for_free_space(const char *file_name, int attempt);
