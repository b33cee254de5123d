// The per-table files of tab mode (--tab): the file-name form of a table name, the checked path
// inside the --tab directory and the ".sql" files the structure, trigger and view writers open.
// No table name can make a path that leaves the directory or names another table's file.
#include "client/tab_files.h"

#include <fcntl.h>

#include <cstring>
#include <string>

#include "client/errors.h"
#include "client/output.h"
#include "client/run_state.h"
#include "client/safe_file.h"
#include "kosys/files.h"
#include "kosys/paths.h"

std::string tab_file_name(std::string_view table) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string name;
  name.reserve(table.size());
  for (char c : table) {
    const auto byte = static_cast<unsigned char>(c);
    // A control byte too: a line feed in a file name breaks every script that lists the
    // directory.
    if (byte == '/' || byte == '\\' || byte == '.' || byte == '@' || byte < 0x20 || byte == 0x7F) {
      name += '@';
      name += "00";
      name += digits[byte >> 4];
      name += digits[byte & 0xF];
    } else {
      name += c;
    }
  }
  return name;
}

bool tab_file_path(const dump_settings &settings, const char *table, const char *extension,
                   bool absolute, char *file_name) {
  // The directory must keep its last byte and gain its separator; convert_dirname and
  // ko_load_path cut what does not fit, which would name some other directory.
  if (std::strlen(settings.tab) + 1 >= ko_fn_reflen) return false;
  char directory[ko_fn_reflen];
  convert_dirname(directory, settings.tab, nullptr);
  char loaded[ko_fn_reflen];
  const char *base_directory = directory;
  if (absolute) {
    ko_load_path(loaded, directory, nullptr);
    if (std::strlen(loaded) + 1 >= ko_fn_reflen) return false;
    base_directory = loaded;
  }
  const std::string base = tab_file_name(table);
  // The safe form refuses a name that does not fit instead of falling back to the bare name,
  // which would be a file in the working directory.
  return fn_format(file_name, base.c_str(), base_directory, extension,
                   fmt_unpack | fmt_safe_path) != nullptr;
}

dump_status report_tab_name_too_long(const dump_settings &settings, const char *table,
                                     const char *extension) {
  return maybe_die(exit_usage_error, "Input filename too long: %s/%s%s", settings.tab,
                   tab_file_name(table).c_str(), extension);
}

dump_status open_sql_file_for_table(const dump_settings &settings, const char *table,
                                    int open_flags, FILE *&file) {
  file = nullptr;
  char file_name[ko_fn_reflen];
  if (!tab_file_path(settings, table, ".sql", false, file_name))
    return report_tab_name_too_long(settings, table, ".sql");
  // Written beside the previous file and put in its place once complete; a symbolic link placed
  // in the directory is refused, never followed out of it.
  file = open_dump_file(file_name, (open_flags & O_APPEND) != 0, link_rule::refuse);
  // A --tab directory that cannot be written is the same mistake as an unopenable result file.
  if (file == nullptr) return maybe_exit(exit_usage_error);
  return {};
}

void close_sql_file(FILE *stream) {
  if (stream != nullptr && stream != md_result_file) complete_dump_file(stream);
}

void add_load_option(std::string &query, const char *clause, const char *value) {
  if (value == nullptr) return;
  query += clause;
  if (value[0] == '0' && value[1] == 'x') {
    query += value;
    return;
  }
  query += '\'';
  bool escaped_state = false;
  for (const char *p = value; *p != '\0'; ++p) {
    if (*p == '\'' && !escaped_state) query += '\'';
    query += *p;
    escaped_state = (*p == '\\') ? !escaped_state : false;
  }
  // A lone trailing backslash would escape the closing quote.
  if (escaped_state) query += '\\';
  query += '\'';
}
