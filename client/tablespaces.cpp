// Log-file groups and tablespaces (see tablespaces.h). Servers without the FILES table answer
// the first query with "no such table"; that is noted in the dump and is not an error.
#include "client/tablespaces.h"

#include <cstring>
#include <string>

#include "client/driver.h"
#include "client/options.h"
#include "client/output.h"
#include "client/result_holder.h"
#include "kosys/errors.h"

namespace {

constexpr unsigned er_bad_table = 1051;
constexpr unsigned er_bad_db = 1049;
constexpr unsigned er_unknown_table = 1109;

const char *text_or_empty(const char *value) { return value != nullptr ? value : ""; }

// The value of UNDO_BUFFER_SIZE= in a group's EXTRA text, or an empty view.
std::string undo_buffer_size(const char *extra) {
  if (extra == nullptr) return {};
  const char *at = std::strstr(extra, "UNDO_BUFFER_SIZE=");
  if (at == nullptr) return {};
  at += std::strlen("UNDO_BUFFER_SIZE=");
  const char *end = std::strchr(at, ';');
  return end != nullptr ? std::string(at, end) : std::string(at);
}

}  // namespace

int dump_tablespaces(const char *filter) {
  FILE *out = md_result_file;
  std::string query =
      "SELECT LOGFILE_GROUP_NAME, FILE_NAME, TOTAL_EXTENTS, INITIAL_SIZE, ENGINE, EXTRA FROM "
      "INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'UNDO LOG' AND FILE_NAME IS NOT NULL";
  if (filter != nullptr) {
    query +=
        " AND LOGFILE_GROUP_NAME IN (SELECT DISTINCT LOGFILE_GROUP_NAME FROM "
        "INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'DATAFILE'";
    query += filter;
    query += ")";
  }
  query += " GROUP BY LOGFILE_GROUP_NAME, FILE_NAME, ENGINE ORDER BY LOGFILE_GROUP_NAME";
  result_holder groups;
  if (korvo_query(korvo, query.c_str()) != 0 ||
      (groups.result = korvo_store_result(korvo)) == nullptr) {
    const unsigned code = korvo_errno(korvo);
    if (code == er_bad_table || code == er_bad_db || code == er_unknown_table) {
      write_checked(out,
                    "\n--\n-- Not dumping tablespaces as no INFORMATION_SCHEMA.FILES table on "
                    "this server\n--\n");
      return 0;
    }
    ko_printf_error(0, "Error: '%s' when trying to dump tablespaces", 0, korvo_error(korvo));
    return 1;
  }
  std::string previous;
  bool first = true;
  while (korvo_row row = korvo_fetch_row(groups.result)) {
    const char *group = text_or_empty(row[0]);
    if (first || previous != group) {
      print_comment(out, false, "\n--\n-- Logfile group: %s\n--\n", group);
      write_checked(out, "\nCREATE");
      print_checked(out, " LOGFILE GROUP %s\n  ADD UNDOFILE '%s'\n", group, text_or_empty(row[1]));
      // A group whose EXTRA names no undo buffer size gets a complete statement without it.
      if (const std::string size = undo_buffer_size(row[5]); !size.empty())
        print_checked(out, "  UNDO_BUFFER_SIZE %s\n", size.c_str());
      previous = group;
      first = false;
    } else {
      write_checked(out, "\nALTER");
      print_checked(out, " LOGFILE GROUP %s\n  ADD UNDOFILE '%s'\n", group, text_or_empty(row[1]));
    }
    print_checked(out, "  INITIAL_SIZE %s\n  ENGINE=%s;\n", text_or_empty(row[3]),
                  text_or_empty(row[4]));
  }

  query =
      "SELECT DISTINCT TABLESPACE_NAME, FILE_NAME, LOGFILE_GROUP_NAME, EXTENT_SIZE, INITIAL_SIZE, "
      "ENGINE FROM INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'DATAFILE'";
  if (filter != nullptr) query += filter;
  query += " ORDER BY TABLESPACE_NAME, LOGFILE_GROUP_NAME";
  result_holder spaces;
  if (korvo_query_with_error_report(korvo, &spaces.result, query.c_str()) != 0) return 1;
  previous.clear();
  first = true;
  while (korvo_row row = korvo_fetch_row(spaces.result)) {
    const char *space = text_or_empty(row[0]);
    if (first || previous != space) {
      print_comment(out, false, "\n--\n-- Tablespace: %s\n--\n", space);
      write_checked(out, "\nCREATE");
      print_checked(out, " TABLESPACE %s\n  ADD DATAFILE '%s'\n", space, text_or_empty(row[1]));
      print_checked(out, "  USE LOGFILE GROUP %s\n  EXTENT_SIZE %s\n", text_or_empty(row[2]),
                    text_or_empty(row[3]));
      previous = space;
      first = false;
    } else {
      write_checked(out, "\nALTER");
      print_checked(out, " TABLESPACE %s\n  ADD DATAFILE '%s'\n", space, text_or_empty(row[1]));
    }
    print_checked(out, "  INITIAL_SIZE %s\n  ENGINE=%s;\n", text_or_empty(row[4]),
                  text_or_empty(row[5]));
  }
  return 0;
}

int dump_all_tablespaces() { return dump_tablespaces(nullptr); }

int dump_tablespaces_for_databases(char **databases, int count) {
  std::string filter =
      " AND TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM INFORMATION_SCHEMA.PARTITIONS "
      "WHERE TABLE_SCHEMA IN (";
  for (int i = 0; i < count; ++i) {
    if (i > 0) filter += ',';
    filter += literal_quoted(databases[i]);
  }
  filter += "))";
  return dump_tablespaces(filter.c_str());
}

int dump_tablespaces_for_tables(const char *database, char **tables, int count) {
  std::string filter =
      " AND TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM INFORMATION_SCHEMA.PARTITIONS "
      "WHERE TABLE_SCHEMA=" +
      literal_quoted(database) + " AND TABLE_NAME IN (";
  for (int i = 0; i < count; ++i) {
    if (i > 0) filter += ',';
    filter += literal_quoted(tables[i]);
  }
  filter += "))";
  return dump_tablespaces(filter.c_str());
}
