// Puts korvodump's process-wide state back to its start values, for code that runs the dump
// tool's steps more than once in one process (option tests, the whole-dump fuzz target): what
// the option table does not re-initialise on each parse, and the driver's own records.
#pragma once

#include "charset/charset.h"
#include "client/options.h"
#include "client/run_state.h"
#include "kosys/init.h"

namespace ko_test {

inline void reset_dump_state() {
  free_options_resources();
  opt_xml = false;
  opt_comments_used = false;
  tty_password = false;
  opt_protocol = 0;
  opt_compatible_mode = 0;
  compatible_mode_normal_str[0] = '\0';
  opt_compatible_mode_str = nullptr;
  charset_info = &ko_charset_latin1;
  ko_end_arg = 0;
  for (char **text :
       {&fields_terminated, &enclosed, &opt_enclosed, &escaped, &lines_terminated, &log_error_file,
        &current_user, &opt_korvo_unix_port, &opt_ssl_ca, &opt_ssl_capath, &opt_ssl_cert,
        &opt_ssl_cipher, &opt_ssl_key, &path, &where}) {
    *text = nullptr;
  }
  first_error = 0;
  seen_views = false;
  server_supports_switching_charsets = true;
  korvo = nullptr;
}

}  // namespace ko_test
