// The prompt behind get_tty_password (declared in korvo.h), on any pair of descriptors, so that it
// can be driven through a pseudo-terminal. Nothing else of the library reads passwords.
#pragma once

// Writes the prompt ("Enter password: " for null) to output, reads one line from input with echo
// off (when input is a terminal), keeps at most 79 characters and returns a copy the caller frees
// with ko_no_flags_free. The terminal settings are restored on return and on a signal.
[[nodiscard]] char *read_password_from(int input, int output, const char *prompt);
