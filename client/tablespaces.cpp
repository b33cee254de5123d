// Log-file groups and tablespaces (see tablespaces.h). Servers without the FILES table answer
// the first query with "no such table"; that is noted in the dump and is not an error.
#include "client/tablespaces.h"

#include <cstring>
#include <string>
#include <string_view>

#include "client/comments.h"
#include "client/errors.h"
#include "client/quoting.h"
#include "client/results.h"
#include "client/run_state.h"
#include "kosys/errors.h"

namespace {

constexpr unsigned er_bad_table = 1051;

// The value of UNDO_BUFFER_SIZE= in a group's EXTRA text, or an empty text.
std::string undo_buffer_size(std::string_view extra) {
  // The key includes the equals sign, so the value starts right behind the match. It runs to the
  // next semicolon or, without one, to the end of the text: "UNDO_BUFFER_SIZE=8388608;A=1" gives
  // "8388608".
  constexpr std::string_view key = "UNDO_BUFFER_SIZE=";
  const std::size_t at = extra.find(key);
  if (at == std::string_view::npos) return {};
  const std::string_view rest = extra.substr(at + key.size());
  return std::string(rest.substr(0, rest.find(';')));
}

// A group or tablespace without a name or file cannot be recreated: reported, and its row is
// left out.
dump_status check_named_row(const checked_result &rows, const std::string &query) {
  // Both queries select the name as column 0 and the file as column 1, so this one check serves
  // both loops.
  if (!rows.is_null(0) && !rows.is_null(1)) return {};
  return report_unusable_reply(query, "a tablespace or log-file group has no name or no file");
}

// Sizes go into the statements bare, so only a plain number is taken; anything else makes the
// row unusable (reported, status 2) rather than text the restore would run.
dump_status check_size(const char *kind, const char *name, const char *what,
                       std::string_view value) {
  // Starting from the emptiness test refuses an empty value, which the loop would otherwise let
  // pass. "1048576" is accepted; "16M" and "-1" are not.
  bool digits = !value.empty();
  for (char c : value) digits = digits && c >= '0' && c <= '9';
  if (digits) return {};
  const std::string text(value);
  return maybe_die(exit_server_error, "Couldn't dump %s %s: %s '%s' is not a number", kind, name,
                   what, text.c_str());
}

}  // namespace

// Runs two queries and writes the log-file groups before the tablespaces, because a CREATE
// TABLESPACE statement names its group in USE LOGFILE GROUP and the group must exist by then. The
// filter goes into both queries as raw SQL behind a WHERE condition, so it must start with " AND "
// and have balanced parentheses.
dump_status dump_tablespaces(const dump_session &session, const dump_settings &settings,
                             const dump_form &form, const char *filter) {
  FILE *out = md_result_file;
  std::string query =
      "SELECT LOGFILE_GROUP_NAME, FILE_NAME, TOTAL_EXTENTS, INITIAL_SIZE, ENGINE, EXTRA FROM "
      "INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'UNDO LOG' AND FILE_NAME IS NOT NULL";
  // The filter selects by tablespace, while this query reads undo-log rows. The subselect
  // therefore applies it to the data-file rows and passes on the names of the groups they use.
  if (filter != nullptr) {
    query +=
        " AND LOGFILE_GROUP_NAME IN (SELECT DISTINCT LOGFILE_GROUP_NAME FROM "
        "INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'DATAFILE'";
    query += filter;
    query += ")";
  }
  // The ordering puts the files of one group next to each other, which the loop needs to tell a
  // new group from a further file.
  query += " GROUP BY LOGFILE_GROUP_NAME, FILE_NAME, ENGINE ORDER BY LOGFILE_GROUP_NAME";
  checked_result groups;
  // The result is fetched only when the query succeeded; a failure of either step is sorted by the
  // same error code below.
  if (korvo_query(session.connection, query.c_str()) != 0 ||
      (*groups.out() = store_result_set(session.connection)) == nullptr) {
    const unsigned code = korvo_errno(session.connection);
    if (code == er_bad_table || code == er_bad_database || code == er_unknown_table) {
      form.text(out,
                "\n--\n-- Not dumping tablespaces as no INFORMATION_SCHEMA.FILES table on "
                "this server\n--\n");
      // Returns success before the second query, which reads the same table.
      return {};
    }
    ko_printf_error(0, "Error: '%s' when trying to dump tablespaces", 0,
                    korvo_error(session.connection));
    return maybe_exit(exit_server_error);
  }
  // Group, file, total extents, initial size, engine, extra.
  if (dump_status checked = groups.expect_columns(6, query); !checked.ok()) return checked;
  // Holds its own copy of the last written name, so the comparison does not depend on the row it
  // came from. The first flag makes the first row count as new even if its name is empty.
  std::string previous;
  bool first = true;
  // A row that cannot be written is reported and, under --force, left out.
  dump_status status;
  while (groups.next()) {
    if (dump_status named = check_named_row(groups, query); !named.ok()) {
      if (named.ends_run()) return named;
      status.add(named);
      continue;
    }
    const char *group = groups.c_str(0);
    // Rows (g1, a), (g1, b), (g2, c) give CREATE for g1 with a, ALTER for g1 with b and CREATE for
    // g2 with c.
    const bool new_group = first || previous != group;
    // A group whose EXTRA names no undo buffer size gets a complete statement without it.
    const std::string undo_size = new_group ? undo_buffer_size(groups.text(5)) : std::string();
    dump_status sized;
    if (!undo_size.empty())
      sized = check_size("log-file group", group, "UNDO_BUFFER_SIZE", undo_size);
    // Runs only if the undo size passed, so a row reports one bad size at most. Both checks come
    // before any output, so a refused row leaves no partial statement in the dump.
    if (sized.ok()) sized = check_size("log-file group", group, "INITIAL_SIZE", groups.text(3));
    if (!sized.ok()) {
      if (sized.ends_run()) return sized;
      status.add(sized);
      continue;
    }
    const std::string quoted_group = quoted(group, false, session.quoting(settings));
    if (new_group) {
      print_comment(form, out, false, "\n--\n-- Logfile group: %s\n--\n", group);
      form.text(out, "\nCREATE");
    } else {
      form.text(out, "\nALTER");
    }
    form.print_text(out, " LOGFILE GROUP %s\n  ADD UNDOFILE %s\n", quoted_group.c_str(),
                    literal_quoted(session.connection, groups.text(1)).c_str());
    // Empty for a further file of the same group, so the clause appears only in a CREATE.
    if (!undo_size.empty()) form.print_text(out, "  UNDO_BUFFER_SIZE %s\n", undo_size.c_str());
    form.print_text(out, "  INITIAL_SIZE %s\n  ENGINE=%s;\n", groups.c_str(3),
                    quoted(groups.text(4), false, session.quoting(settings)).c_str());
    // Set only after a row is written. If the first row of a group is left out, its next usable
    // row still becomes the CREATE instead of an ALTER of a group that was never created.
    previous = group;
    first = false;
  }

  query =
      "SELECT DISTINCT TABLESPACE_NAME, FILE_NAME, LOGFILE_GROUP_NAME, EXTENT_SIZE, INITIAL_SIZE, "
      "ENGINE FROM INFORMATION_SCHEMA.FILES WHERE FILE_TYPE = 'DATAFILE'";
  // These rows are data files themselves, so the filter applies directly, without the subselect
  // used for the groups.
  if (filter != nullptr) query += filter;
  query += " ORDER BY TABLESPACE_NAME, LOGFILE_GROUP_NAME";
  checked_result spaces;
  // Tablespace, file, group, extent size, initial size, engine.
  if (dump_status read = spaces.query(session, query, 6); !read.ok()) return read;
  // Without this reset, a tablespace named like the last group written would start with ALTER.
  previous.clear();
  first = true;
  while (spaces.next()) {
    if (dump_status named = check_named_row(spaces, query); !named.ok()) {
      if (named.ends_run()) return named;
      status.add(named);
      continue;
    }
    const char *space = spaces.c_str(0);
    const bool new_space = first || previous != space;
    dump_status sized;
    // The extent size is written only in the CREATE, so a further data file is not refused because
    // of it.
    if (new_space) sized = check_size("tablespace", space, "EXTENT_SIZE", spaces.text(3));
    if (sized.ok()) sized = check_size("tablespace", space, "INITIAL_SIZE", spaces.text(4));
    if (!sized.ok()) {
      if (sized.ends_run()) return sized;
      status.add(sized);
      continue;
    }
    const std::string quoted_space = quoted(space, false, session.quoting(settings));
    if (new_space) {
      print_comment(form, out, false, "\n--\n-- Tablespace: %s\n--\n", space);
      form.text(out, "\nCREATE");
    } else {
      form.text(out, "\nALTER");
    }
    form.print_text(out, " TABLESPACE %s\n  ADD DATAFILE %s\n", quoted_space.c_str(),
                    literal_quoted(session.connection, spaces.text(1)).c_str());
    // The group and the extent size belong to the tablespace as a whole, so an ALTER that adds a
    // data file leaves them out.
    if (new_space)
      form.print_text(out, "  USE LOGFILE GROUP %s\n  EXTENT_SIZE %s\n",
                      quoted(spaces.text(2), false, session.quoting(settings)).c_str(),
                      spaces.c_str(3));
    form.print_text(out, "  INITIAL_SIZE %s\n  ENGINE=%s;\n", spaces.c_str(4),
                    quoted(spaces.text(5), false, session.quoting(settings)).c_str());
    previous = space;
    first = false;
  }
  return status;
}

dump_status dump_all_tablespaces(const dump_session &session, const dump_settings &settings,
                                 const dump_form &form) {
  // A null filter leaves both queries unrestricted.
  return dump_tablespaces(session, settings, form, nullptr);
}

dump_status dump_tablespaces_for_databases(const dump_session &session,
                                           const dump_settings &settings, const dump_form &form,
                                           char **databases, int count) {
  // For databases a and b the list becomes IN ('a','b'). The count must be at least 1, since an
  // empty IN list is not valid SQL.
  std::string filter =
      " AND TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM INFORMATION_SCHEMA.PARTITIONS "
      "WHERE TABLE_SCHEMA IN (";
  for (int i = 0; i < count; ++i) {
    if (i > 0) filter += ',';
    filter += literal_quoted(session.connection, databases[i]);
  }
  // Closes the name list and then the subselect.
  filter += "))";
  return dump_tablespaces(session, settings, form, filter.c_str());
}

dump_status dump_tablespaces_for_tables(const dump_session &session, const dump_settings &settings,
                                        const dump_form &form, const char *database, char **tables,
                                        int count) {
  // Table names are matched within the one given database, so a table of the same name elsewhere
  // does not bring in its tablespace. Here too the count must be at least 1.
  std::string filter =
      " AND TABLESPACE_NAME IN (SELECT DISTINCT TABLESPACE_NAME FROM INFORMATION_SCHEMA.PARTITIONS "
      "WHERE TABLE_SCHEMA=" +
      literal_quoted(session.connection, database) + " AND TABLE_NAME IN (";
  for (int i = 0; i < count; ++i) {
    if (i > 0) filter += ',';
    filter += literal_quoted(session.connection, tables[i]);
  }
  filter += "))";
  return dump_tablespaces(session, settings, form, filter.c_str());
}
