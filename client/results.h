// Reading from the server: a checked view of every result set korvodump reads, and the switch of
// the result character set around definitions that must arrive unconverted.
//
// A checked view of every result set korvodump reads from the server. A hostile or broken
// server may answer with fewer columns than the statement has, or with NULL where a name or a
// definition belongs: the view verifies the column count once, before the first row is read,
// and hands out values only as null-or-text views, so that no writer reads past the columns it
// was sent or passes a NULL value to a string routine.
//
// It owns the result and frees it. It reports through the dump tool's error routines (status 2),
// returning their dump_status, and never writes dump text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "client/errors.h"
#include "client/session.h"
#include "client/settings.h"
#include "libkorvo/korvo.h"

// Server error numbers the dump tool tells apart: a statement an older server does not know, and
// a table or database it does not have.
inline constexpr unsigned er_parse_error = 1064;
inline constexpr unsigned er_bad_database = 1049;
inline constexpr unsigned er_no_such_table = 1146;
inline constexpr unsigned er_unknown_table = 1109;

// The one owner of a result set the dump holds without the checked view (a streamed table's
// rows, the table listing): freed however the reader leaves.
struct result_deleter {
  void operator()(korvo_result *result) const { korvo_free_result(result); }
};
using owned_result = std::unique_ptr<korvo_result, result_deleter>;

class checked_result {
 public:
  checked_result() = default;
  checked_result(const checked_result &) = delete;
  checked_result &operator=(const checked_result &) = delete;
  ~checked_result() { reset(); }

  // Releases the held result and returns the place to store a new one (for
  // korvo_query_with_error_report and korvo_store_result).
  korvo_result **out() {
    reset();
    return &result_;
  }
  void reset(korvo_result *result = nullptr);
  korvo_result *get() const { return result_; }
  bool has_result() const { return result_ != nullptr; }

  // Verifies that the result has at least `columns` columns. Otherwise reports "Couldn't execute
  // '<query>': ..." with the counts and returns the failure (status 2); the rows are then never
  // read. Without a result (its query failed and was reported) the failure is that one's.
  dump_status expect_columns(unsigned columns, std::string_view query);
  // Sends query with error report, stores its whole result here and verifies the column count:
  // the two steps every reader of a listing or a definition takes. The failure of either
  // (reported, status 2).
  dump_status query(const dump_session &session, const std::string &query, unsigned columns);

  // Moves to the next row; false after the last one (or when expect_columns failed).
  bool next();
  // Rewinds to the first row of a stored result.
  void rewind();

  // The current row as the client library gives it, for writers that take whole rows (the XML
  // row writer); only its checked columns may be read.
  korvo_row row() const { return row_; }
  // The value of column i of the current row: null for SQL NULL.
  const char *value(unsigned i) const { return row_[i]; }
  bool is_null(unsigned i) const { return row_[i] == nullptr; }
  // The value as text; SQL NULL gives the empty text.
  std::string_view text(unsigned i) const;
  // Column i as a zero-terminated text, "" for SQL NULL.
  const char *c_str(unsigned i) const { return row_[i] != nullptr ? row_[i] : ""; }
  // Name of column i of the result (the checked columns only).
  const char *column_name(unsigned i) const;
  unsigned column_count() const { return columns_; }
  std::uint64_t row_count() const;

 private:
  korvo_result *result_ = nullptr;
  korvo_row row_ = nullptr;
  const std::uint64_t *lengths_ = nullptr;
  unsigned columns_ = 0;
  bool checked_ = false;
};

// The result set of the statement just sent, stored or streamed; null with the handle's error set
// when there is none. A server that answers with an OK where a result set belongs leaves no
// error of its own (the caller's report would say "error 0" with an empty text): 2027 with "the
// statement returned no result set" then stands in for it, so every usual report says what was
// wrong, with the status of the failure around it.
korvo_result *store_result_set(korvo_handle *handle);
// Sends query (and, when result is given, stores its whole result there); on failure reports
// "Couldn't execute '<query>': <message> (<code>)" through maybe_die and returns its failure.
dump_status korvo_query_with_error_report(korvo_handle *handle, korvo_result **result,
                                          const char *query);
korvo_result *use_result_set(korvo_handle *handle);
// Sets that error when a call that should have produced a result set gave none and no error.
void note_missing_result_set(korvo_handle *handle);

// "Couldn't execute '<query>': <what>" with status 2: a reply that is well formed on the wire but
// unusable for the dump (a NULL name or definition, no row where one is needed).
dump_status report_unusable_reply(std::string_view query, const char *what);

// A definition query that names no row for an object its listing named: the object would be
// left out unnoticed, so it is reported (status 2).
dump_status report_no_definition(std::string_view query, const std::string &object);
// A failure, after a report (status 2), when column `column` of the current row holds no
// definition (NULL or empty): writing it would leave the object out with nothing said.
dump_status check_definition(const checked_result &create, unsigned column, std::string_view query,
                             const std::string &object);

// Whether the server takes a result character set: from 4.1.0 on, and not under the korvo323 or
// korvo40 modes, which are for servers before it.
bool server_switches_charsets(const dump_session &session, const dump_settings &settings);

// "SET SESSION character_set_results = '<name>'" when the server can switch; non-zero on failure.
int switch_character_set_results(const dump_session &session, const dump_settings &settings,
                                 korvo_handle *handle, const char *charset_name);

// Reads one object's definition unconverted: switches the result character set to "binary" and
// back to --default-character-set however the reader leaves, so the objects after it are never read
// as binary under the dump's SET NAMES. A failed switch either way is reported with the statement
// and the object ("table `t`"), and is a failure with status 2. A reader that leaves early because
// the run ends (run_state.h's run_ending) sends nothing more: the switch back would only be a
// statement on a connection about to close, and a second message when the connection is lost.
class binary_results {
 public:
  binary_results(const dump_session &session, const dump_settings &settings, std::string object);
  binary_results(const binary_results &) = delete;
  binary_results &operator=(const binary_results &) = delete;
  ~binary_results();
  // The failure of the switch to binary (already reported), or done.
  dump_status status() const { return status_; }
  // Switches back now; the failure is reported. Later calls do nothing.
  dump_status restore();

 private:
  dump_status switch_to(const char *charset_name);
  const dump_session &session_;
  const dump_settings &settings_;
  std::string object_;
  dump_status status_;
  bool switched_ = false;
};
