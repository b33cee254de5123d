// The checked result view and the binary result switch (see results.h).
#include "client/results.h"

#include <string>

#include "client/errors.h"
#include "client/run_state.h"

namespace {
// The client library's number for a reply it cannot use; a result short of columns is one.
constexpr unsigned malformed_packet = 2027;
constexpr unsigned long server_version_40100 = 40100;
}  // namespace

korvo_result *store_result_set(korvo_handle *handle) {
  korvo_result *result = korvo_store_result(handle);
  if (result == nullptr) note_missing_result_set(handle);
  return result;
}

korvo_result *use_result_set(korvo_handle *handle) {
  korvo_result *result = korvo_use_result(handle);
  if (result == nullptr) note_missing_result_set(handle);
  return result;
}

void note_missing_result_set(korvo_handle *handle) {
  if (korvo_errno(handle) == 0)
    set_korvo_extended_error(handle, malformed_packet, unknown_sqlstate,
                             "the statement returned no result set");
}

dump_status korvo_query_with_error_report(korvo_handle *handle, korvo_result **result,
                                          const char *query) {
  if (korvo_query(handle, query) != 0 ||
      (result != nullptr && (*result = store_result_set(handle)) == nullptr)) {
    if (library_out_of_memory(handle))
      die(exit_out_of_memory, "Couldn't execute '%s': %s (%u)", query, korvo_error(handle),
          korvo_errno(handle));
    return maybe_die(exit_server_error, "Couldn't execute '%s': %s (%u)", query,
                     korvo_error(handle), korvo_errno(handle));
  }
  return {};
}

void checked_result::reset(korvo_result *result) {
  owned_result released(result_);
  result_ = result;
  row_ = nullptr;
  lengths_ = nullptr;
  columns_ = 0;
  checked_ = false;
}

dump_status checked_result::query(const dump_session &session, const std::string &query,
                                  unsigned columns) {
  if (dump_status sent = korvo_query_with_error_report(session.connection, out(), query.c_str());
      !sent.ok())
    return sent;
  return expect_columns(columns, query);
}

dump_status checked_result::expect_columns(unsigned columns, std::string_view query) {
  checked_ = false;
  if (result_ == nullptr) return dump_status::recorded(exit_server_error);
  const unsigned got = korvo_num_fields(result_);
  if (got < columns) {
    const std::string text(query);
    return maybe_die(exit_server_error,
                     "Couldn't execute '%s': the reply has %u columns where %u are needed (%u)",
                     text.c_str(), got, columns, malformed_packet);
  }
  columns_ = got;
  checked_ = true;
  return {};
}

bool checked_result::next() {
  if (!checked_) return false;
  row_ = korvo_fetch_row(result_);
  if (row_ == nullptr) return false;
  // The lengths describe the row just fetched, so they are read again for each row. Without them
  // text() cannot work, and the walk ends as if no row were left.
  lengths_ = korvo_fetch_lengths(result_);
  return lengths_ != nullptr;
}

void checked_result::rewind() {
  if (checked_) korvo_data_seek(result_, 0);
  // No row is current after a rewind; next() must succeed before a value is read.
  row_ = nullptr;
}

std::string_view checked_result::text(unsigned i) const {
  if (row_[i] == nullptr) return {};
  // The explicit length keeps zero bytes inside a binary value, where c_str() readers would stop
  // at the first one.
  return std::string_view(row_[i], static_cast<std::size_t>(lengths_[i]));
}

const char *checked_result::column_name(unsigned i) const {
  const korvo_field *field = korvo_fetch_field_direct(result_, i);
  return field != nullptr && field->col_name != nullptr ? field->col_name : "";
}

std::uint64_t checked_result::row_count() const {
  return checked_ ? korvo_num_rows(result_) : 0;
}

dump_status report_unusable_reply(std::string_view query, const char *what) {
  const std::string text(query);
  return maybe_die(exit_server_error, "Couldn't execute '%s': %s", text.c_str(), what);
}

dump_status report_no_definition(std::string_view query, const std::string &object) {
  return report_unusable_reply(query, ("no definition of " + object + " was sent").c_str());
}

dump_status check_definition(const checked_result &create, unsigned column, std::string_view query,
                             const std::string &object) {
  if (!create.is_null(column) && !create.text(column).empty()) return {};
  return report_unusable_reply(query, ("the definition of " + object +
                                       (create.is_null(column) ? " is missing" : " is empty"))
                                          .c_str());
}

bool server_switches_charsets(const dump_session &session, const dump_settings &settings) {
  return session.server_version() >= server_version_40100 &&
         (settings.compatible_mode & (compat_korvo323 | compat_korvo40)) == 0;
}

int switch_character_set_results(const dump_session &session, const dump_settings &settings,
                                 korvo_handle *handle, const char *charset_name) {
  if (!server_switches_charsets(session, settings)) return 0;
  char query[128];
  const int length =
      std::snprintf(query, sizeof(query), "SET SESSION character_set_results = '%s'", charset_name);
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof(query)) return 1;
  return korvo_real_query(handle, query, static_cast<unsigned long>(length)) != 0 ? 1 : 0;
}

binary_results::binary_results(const dump_session &session, const dump_settings &settings,
                               std::string object)
    : session_(session), settings_(settings), object_(std::move(object)) {
  status_ = switch_to("binary");
  switched_ = status_.ok();
}

binary_results::~binary_results() {
  // Leaving on a failure --force lets pass, the switch back is still owed; its own failure is
  // recorded like any other and the run goes on.
  if (!run_ending) static_cast<void>(restore());
}

dump_status binary_results::restore() {
  if (!switched_) return {};
  switched_ = false;
  return switch_to(settings_.default_character_set);
}

dump_status binary_results::switch_to(const char *charset_name) {
  if (switch_character_set_results(session_, settings_, session_.connection, charset_name) == 0)
    return {};
  return maybe_die(
      exit_server_error,
      "Couldn't execute 'SET SESSION character_set_results = '%s'': %s (%u) when dumping %s",
      charset_name, korvo_error(session_.connection), korvo_errno(session_.connection),
      object_.c_str());
}
