// korvodump's run from start to end (see driver.h): start-up, the connection and its session
// settings, the end of the dump and the disconnect. The dump itself (header, locks and position,
// tablespaces, databases, footer) is the writer modules'.
#include "client/driver.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "client/comments.h"
#include "client/compressed_output.h"
#include "client/consistency.h"
#include "client/errors.h"
#include "client/form.h"
#include "client/interrupts.h"
#include "client/options.h"
#include "client/output.h"
#include "client/results.h"
#include "client/run_state.h"
#include "client/safe_file.h"
#include "client/selection.h"
#include "client/session.h"
#include "kosys/errors.h"
#include "kosys/init.h"
#include "kosys/memory.h"

namespace {

const char *host_or_localhost(const dump_settings &settings) {
  return settings.host != nullptr ? settings.host : "localhost";
}

// Connect step: one handle, its options, the connect itself. False after the failure's report.
bool connect_to_server(dump_session &session, const dump_settings &settings) {
  verbose_msg(settings, "-- Connecting to %s...\n", host_or_localhost(settings));
  // A setting the handle refused would connect differently from what was asked: no connection.
  korvo_handle *const handle = &session.handle;
  bool settings_taken = korvo_init(handle) != nullptr;
  if (settings.compress) settings_taken &= korvo_options(handle, option_compress, nullptr) == 0;
  if (settings.ssl)
    settings_taken &= korvo_ssl_set(handle, settings.ssl_key, settings.ssl_cert, settings.ssl_ca,
                                    settings.ssl_capath, settings.ssl_cipher) == 0;
  settings_taken &=
      korvo_options(handle, option_verify_server_cert, &settings.ssl_verify_server_cert) == 0;
  if (settings.protocol != 0)
    settings_taken &= korvo_options(handle, option_protocol, &settings.protocol) == 0;
  settings_taken &= korvo_options(handle, option_charset_name, settings.default_character_set) == 0;
  // 0 is the library's own "no time-out", so the options are handed on as they are.
  settings_taken &= korvo_options(handle, option_connect_timeout, &settings.connect_timeout) == 0 &&
                    korvo_options(handle, option_read_timeout, &settings.read_timeout) == 0 &&
                    korvo_options(handle, option_write_timeout, &settings.send_timeout) == 0;
  session.connection =
      settings_taken ? korvo_real_connect(handle, settings.host, settings.user, settings.password,
                                          nullptr, settings.port, settings.socket, 0)
                     : nullptr;
  if (session.connection == nullptr) {
    // Status 2 under --force too: there is nothing to dump without the connection.
    static_cast<void>(DB_error(handle, "when trying to connect"));
    return false;
  }
  if (const int fd = korvo_socket_descriptor(session.connection); fd >= 0) note_server_socket(fd);
  return true;
}

// The output form of the run, chosen once: every writer is handed it and never asks which it is.
std::unique_ptr<dump_form> choose_form(const dump_settings &settings) {
  std::unique_ptr<dump_form> text =
      settings.xml ? make_xml_form(settings) : make_sql_form(settings);
  if (settings.tab == nullptr) return text;
  return make_tab_form(settings, std::move(text));
}

// Session set-up after connecting: SQL mode and time zone. False after a failure, which ends the
// run with status 2 under --force too.
bool set_up_session(const dump_session &session, const dump_settings &settings) {
  // A lost connection must show as failed statements, not as a silent new session without the
  // locks and settings made so far.
  const bool reconnect = false;
  if (korvo_options(session.connection, option_reconnect, &reconnect) != 0) return false;
  char statement[compatible_mode_text_limit + 64];
  std::snprintf(statement, sizeof(statement), "/*!40100 SET @@SQL_MODE='%s' */",
                settings.compatible_mode_text.c_str());
  if (!korvo_query_with_error_report(session.connection, nullptr, statement).ok()) return false;
  if (settings.tz_utc && !korvo_query_with_error_report(session.connection, nullptr,
                                                        "/*!40103 SET TIME_ZONE='+00:00' */")
                              .ok())
    return false;
  return true;
}

// Descriptors 0, 1 and 2 closed by whoever started us are opened on /dev/null, so that the
// connection's socket cannot become standard output or error and receive dump text or messages.
// Returns whether standard output was one of them.
bool open_closed_standard_descriptors() {
  bool stdout_closed = false;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one: the ones below it are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) close(opened);
    if (fd == 1) stdout_closed = true;
  }
  return stdout_closed;
}

// The end of a run that reached the dump: the footer, then the last flush of the dump, its sync
// and its checked close, so that a full disk or a size limit striking in the footer is status 5
// and not a cut dump with status 0, and only then the result file put in place of the previous
// one; then the purge, which may only follow a dump that is safely on disk and still needs the
// connection; then the disconnect. A failure recorded without --force (the log flushes of the
// consistency sequence end the dump that way) leaves the previous result file as it was; under
// --force the user asked for everything that could be read, and gets it. The failure of the purge
// that ends the run is returned before the disconnect, which the end of the run then does.
dump_status finish_dump(dump_session &session, const dump_settings &settings,
                        const dump_form &form) {
  form.dump_footer(session, md_result_file);
  FILE *out = md_result_file;
  if (first_error != 0 && !continue_after_errors && is_replacing_file(inner_stream_of(out))) {
    static_cast<void>(abandon_compressed_output(out));
    md_result_file = stdout;
    discard_dump_files();
  } else {
    // The compressed stream is finished (its last frame on disk) before the file is completed.
    out = finish_compressed_output(out);
    md_result_file = stdout;  // whatever happens next, the stream is not closed twice
    complete_dump_file(out);
  }
  interrupt_state.dump_complete.store(true);
  dump_status purged = purge_binary_logs_if_asked(session);
  if (purged.ends_run()) return purged;
  verbose_msg(settings, "-- Disconnecting from %s...\n", host_or_localhost(settings));
  close_server_connection(session);
  return {};
}

}  // namespace

void close_server_connection(dump_session &session) {
  if (session.connection == nullptr) return;
  note_server_socket(-1);  // the descriptor's number may be reused once it is closed
  korvo_close(session.connection);
  session.connection = nullptr;
}

void free_resources() {
  // The result file was opened by the options module through the runtime library, which keeps
  // count of open streams; its own clean-up closes it the same way.
  close_result_file();
  int end_flags = 0;
  if (settings_to_release != nullptr) {
    end_flags = settings_to_release->end_flags;
    free_options_resources(*settings_to_release);
  }
  ko_end(end_flags);
}

namespace {

// The end of a run that cannot go on: run_state.h's end_of_run, called by die, and the end of a
// failure that travelled up to the run sequence.
void end_failed_run(void *session) {
  note_purge_skipped(first_error);
  close_server_connection(*static_cast<dump_session *>(session));
  free_resources();
}

// The one place a failure returned by the dump ends the process: what the run left is released
// and the unfinished files removed, exactly as where it struck.
[[noreturn]] void end_run(dump_session &session, dump_status failure) {
  end_failed_run(&session);
  std::exit(failure.exit_status());
}

// The run once its settings exist, from option processing to the last step.
int run_dump(dump_session &session, dump_settings &settings, int argc, char **argv,
             bool stdout_closed) {
  if (int status = get_options(settings, &argc, &argv); status != 0) {
    free_resources();
    std::exit(status);
  }
  continue_after_errors = settings.force;

  if (stdout_closed && settings.result_file == nullptr) {
    std::fprintf(stderr, "%s: Standard output is closed; name the dump file with --result-file.\n",
                 program());
    free_resources();
    std::exit(exit_usage_error);
  }

  if (!connect_to_server(session, settings)) {
    free_resources();  // reached only under --force, which cannot skip a failed connect
    std::exit(exit_server_error);
  }
  if (!set_up_session(session, settings)) {
    close_server_connection(session);
    free_resources();
    std::exit(exit_server_error);
  }

  if (open_result_file(settings) != 0) {
    close_server_connection(session);
    free_resources();
    std::exit(exit_usage_error);
  }
  // From here on a signal ends the dump with a message and removes what it left unfinished.
  install_interrupt_handlers();

  // Header, locks and position, the dump itself; then the end of the run. A failed step of the
  // consistency sequence skips the dump but not the end: the footer's restore statements are
  // still written.
  md_result_file = start_compressed_output(md_result_file, settings.output_compression);
  prepare_output_stream(md_result_file);
  const std::unique_ptr<dump_form> form = choose_form(settings);
  form->dump_header(session, md_result_file, settings.all_databases ? nullptr : argv[0]);
  end_output_frame(md_result_file);
  dump_status dumped = start_consistent_dump(session, settings, *form);
  if (dumped.ok()) dumped = dump_selection(session, settings, *form, argc, argv);
  if (dumped.ends_run()) end_run(session, dumped);
  if (dump_status finished = finish_dump(session, settings, *form); finished.ends_run())
    end_run(session, finished);
  remove_interrupt_handlers();
  free_resources();
  if (stderror_file != nullptr) {
    std::fclose(stderror_file);
    stderror_file = nullptr;
  }
  settings_to_release = nullptr;
  return first_error;
}

}  // namespace

int korvodump_main(int argc, char **argv) {
  const bool stdout_closed = open_closed_standard_descriptors();
  ko_progname = "korvodump";
  ko_init();
  reset_run_state();

  // The run's settings: filled by option processing, only read after it.
  dump_settings settings;
  settings_to_release = &settings;
  // The run's one connection; a fixed exit ends the run through end_failed_run, which closes it.
  dump_session session;
  end_of_run = {end_failed_run, &session, std::this_thread::get_id()};
  // An allocation that fails where nothing nearer handles it ends the run as out of memory,
  // here, while the settings the error routines release still exist.
  try {
    return run_dump(session, settings, argc, argv, stdout_closed);
  } catch (const std::bad_alloc &) {
    die(exit_out_of_memory, "Couldn't allocate memory: out of memory");
  }
}
