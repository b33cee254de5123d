// korvodump's option table and the start-up steps that settle the options: option files merged in
// front of the command line, the ignore set, parsing with the per-option actions, the packet
// limits, the rules about option combinations, the character set, the argument count, the
// password prompt, XML comments and the error log.
// Nothing here talks to the server; failures are handed back to the driver as exit statuses.
#include "client/options.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <string_view>

#include "client/build_info.h"
#include "client/compressed_output.h"
#include "client/errors.h"
#include "client/run_state.h"
#include "client/safe_file.h"
#include "kosys/defaults.h"
#include "kosys/errors.h"
#include "kosys/files.h"
#include "kosys/init.h"
#include "kosys/memory.h"
#include "libkorvo/korvo.h"

namespace {

// Longest --tab directory name that leaves room in a file-name buffer.
constexpr std::size_t max_directory_length = 511;

// Exit status of the option steps that fail without a parser error.
constexpr int status_usage = 1;
constexpr int status_server = 2;
constexpr int status_out_of_memory = 4;
// The longest time-out the options take: a year, the client library's own "no time-out".
constexpr std::int64_t max_timeout_seconds = 31536000;

// Internal codes of the options without a short letter.
enum option_code : int {
  code_all = 256,
  code_add_drop_database,
  code_add_drop_table,
  code_add_locks,
  code_allow_keywords,
  code_character_sets_dir,
  code_compatible,
  code_compact,
  code_debug_check,
  code_debug_info,
  code_default_charset,
  code_delayed_insert,
  code_delete_master_logs,
  code_fields_terminated,
  code_fields_enclosed,
  code_fields_optionally_enclosed,
  code_fields_escaped,  // --flush-privileges shares it; neither has an action
  code_first_slave,
  code_hex_blob,
  code_ignore_table,
  code_insert_ignore,
  code_lines_terminated,
  code_log_error,
  code_master_data,
  code_max_allowed_packet,
  code_net_buffer_length,
  code_no_autocommit,
  code_opt,
  code_order_by_primary,
  code_protocol,
  code_replace,
  code_set_charset,
  code_single_transaction,
  code_dump_date,
  code_skip_opt,
  code_ssl,
  code_ssl_ca,
  code_ssl_capath,
  code_ssl_cert,
  code_ssl_cipher,
  code_ssl_key,
  code_ssl_verify_server_cert,
  code_tables,
  code_triggers,
  code_tz_utc,
  code_connect_timeout,
  code_read_timeout,
  code_send_timeout,
};

// On standard error: standard output may be the dump itself.
void deprecated(const char *option, const char *replacement) {
  std::fprintf(stderr,
               "Warning: The option '%s' is deprecated and will be removed in a future release. "
               "Please use %s instead.\n",
               option, replacement);
}

// The word lists are only read; typelib's field is not const-qualified.
constexpr const char *protocol_names[] = {"TCP", "SOCKET", "PIPE", "MEMORY", nullptr};
const typelib protocol_typelib = {4, "", const_cast<const char **>(protocol_names), nullptr};

constexpr const char *compatible_mode_names[] = {
    "KORVO323", "KORVO40",        "POSTGRESQL",       "PELTRA",           "MSSQL", "DB2",
    "MAXDB",    "NO_KEY_OPTIONS", "NO_TABLE_OPTIONS", "NO_FIELD_OPTIONS", "ANSI",  nullptr};
const typelib compatible_mode_typelib = {11, "", const_cast<const char **>(compatible_mode_names),
                                         nullptr};

constexpr const char *load_default_groups[] = {"korvodump", "client", nullptr};
const char **default_groups() {
  return const_cast<const char **>(load_default_groups);
}

// The record is the "database.table" text itself, so the key is the whole string without its
// terminator and points into the record. A record must not be changed while it is in the set.
const unsigned char *ignore_table_key(const void *record, std::size_t *length, bool) {
  const auto *text = static_cast<const char *>(record);
  *length = std::strlen(text);
  return reinterpret_cast<const unsigned char *>(text);
}

void release_ignore_entry(void *record) {
  ko_no_flags_free(record);
}

bool insert_ignored(dump_settings &s, const char *name) {
  char *copy = ko_strdup(name, kof_report);
  if (copy == nullptr) return false;
  if (ko_hash_insert(&s.ignore_table, copy) != 0) {
    ko_no_flags_free(copy);
    return false;
  }
  return true;
}

void set_opt_group(dump_settings &s, bool on) {
  s.set_charset = on;
  s.lock_tables = on;
  s.disable_keys = on;
  s.create_options = on;
  s.quick = on;
  s.add_locks = on;
  s.add_drop_table = on;
  s.extended_insert = on;
}

std::string_view trim_end_by_charset(const dump_settings &s, std::string_view text) {
  while (!text.empty() && (s.charset->ctype_map[static_cast<unsigned char>(text.back()) + 1] &
                           cs_class_space) != 0) {
    text.remove_suffix(1);
  }
  return text;
}

bool set_compatible_modes(option_table &table, const char *argument) {
  dump_settings &s = table.settings();
  s.quote_names = true;
  s.set_charset = false;
  const std::string_view text = trim_end_by_charset(s, argument != nullptr ? argument : "");
  s.compatible_mode = 0;
  if (!text.empty()) {
    std::string invalid;
    bool any_invalid = false;
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t comma = text.find(',', start);
      if (comma == std::string_view::npos) comma = text.size();
      std::string_view piece = text.substr(start, comma - start);
      if (piece.size() > 254) piece = piece.substr(0, 254);
      while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
      std::string word(piece);
      const int found =
          find_type(word.data(), &compatible_mode_typelib, match_full_name | match_keep_input);
      if (found > 0) {
        s.compatible_mode |= 1UL << (found - 1);
      } else {
        any_invalid = true;
        invalid = word;
      }
      start = comma + 1;
    }
    if (any_invalid) {
      std::fprintf(stderr, "Invalid mode to --compatible: %s\n", invalid.c_str());
      return table.fail_with(status_usage);
    }
    std::string normal;
    for (std::uint32_t bit = 0; bit < compatible_mode_typelib.count; ++bit) {
      if ((s.compatible_mode & (1UL << bit)) == 0) continue;
      if (!normal.empty()) normal.push_back(',');
      normal.append(compatible_mode_names[bit]);
    }
    // The text goes into a statement buffer of its own size in the driver.
    normal.resize(std::min(normal.size(), compatible_mode_text_limit));
    s.compatible_mode_text = normal;
  }
  if (s.default_character_set == client_charset_name) s.default_character_set = "latin1";
  return false;
}

bool set_password(dump_settings &s, char *argument) {
  char empty_password[] = "";  // --skip-password: an empty password, asked for by no prompt
  if (argument == disabled_ko_option) argument = empty_password;
  if (argument == nullptr) {
    s.password_prompt = true;
    return false;
  }
  ko_no_flags_free(s.password);
  s.password = ko_strdup(argument, kof_fatal);
  // Hide the password: the argument text becomes a single "x" and every byte after it is
  // cleared, so that not even its length is left in this text. The process's own command line is
  // rewritten from these texts once parsing is done (hide_password_from_listings).
  if (const std::size_t length = std::strlen(argument); length > 0) {
    argument[0] = 'x';
    std::memset(argument + 1, 0, length - 1);
  }
  s.password_prompt = false;
  return false;
}

// The file is only named here: opening truncates it, and a run that ends at an option check or
// a refused connection must leave the previous dump in place.
bool name_result_file(dump_settings &s, const char *name) {
  s.result_file = name;
  return false;
}

[[noreturn]] void exit_after_listing(dump_settings &s) {
  std::fflush(stdout);
  close_result_file();
  free_options_resources(s);
  std::exit(0);
}

void print_help(const option_table &table) {
  print_version();
  std::puts("Dumping structure and contents of Korvo databases and tables.");
  short_usage_sub();
  print_defaults("ko", default_groups());
  ko_print_help(table.records());
  ko_print_variables(table.records());
}

// The consistency rules, in the order that decides which message a user sees first.
// -Z's text read into its settings; a mistake in it, or -Z with --tab (the server writes the
// data files, which nothing here could compress), is a usage error said before any connection.
int settle_output_compression(dump_settings &s) {
  if (s.output_codec_text == nullptr) return 0;
  if (const std::string mistake =
          parse_output_compression(s.output_codec_text, s.output_compression);
      !mistake.empty()) {
    print_message("--output-compression=%s: %s", s.output_codec_text, mistake.c_str());
    return status_usage;
  }
  if (s.tab != nullptr && s.output_compression.codec != output_codec::none) {
    print_message(
        "--output-compression can't be used with --tab: the server writes the data "
        "files");
    return status_usage;
  }
  return 0;
}

int check_option_combinations(dump_settings &s) {
  if (s.tab == nullptr &&
      (s.fields_enclosed_by != nullptr || s.fields_optionally_enclosed_by != nullptr ||
       s.fields_escaped_by != nullptr || s.lines_terminated_by != nullptr ||
       s.fields_terminated_by != nullptr)) {
    std::fprintf(stderr, "%s: You must use option --tab with --fields-...\n", program());
    return status_usage;
  }
  if (s.delete_master_logs && s.master_data == 0) s.master_data = 2;
  if (s.single_transaction && s.lock_all_tables) {
    std::fprintf(stderr,
                 "%s: You can't use --single-transaction and --lock-all-tables at the same time.\n",
                 program());
    return status_usage;
  }
  if (s.master_data != 0) s.lock_all_tables = !s.single_transaction;
  if (s.single_transaction || s.lock_all_tables) s.lock_tables = false;
  if (s.fields_enclosed_by != nullptr && s.fields_optionally_enclosed_by != nullptr) {
    std::fprintf(stderr,
                 "%s: You can't use ..enclosed.. and ..optionally-enclosed.. at the same time.\n",
                 program());
    return status_usage;
  }
  if ((s.databases || s.all_databases) && s.tab != nullptr) {
    std::fprintf(stderr, "%s: --databases or --all-databases can't be used with --tab.\n",
                 program());
    return status_usage;
  }
  return 0;
}

// What is wrong with the number of positional arguments for the mode asked for, or null.
const char *argument_count_mistake(const dump_settings &s, int argc) {
  if (s.all_databases)
    return argc > 0 ? "--all-databases takes no database or table names." : nullptr;
  if (argc > 0) return nullptr;
  return s.databases ? "--databases needs at least one database name."
                     : "No database given: name one, or use --databases or --all-databases.";
}

// The command line is parsed from a copy: option texts (and the positional arguments) then
// point into memory of our own, and the process's argument texts, which process listings show,
// may be rewritten once a password has been taken out of them. Null when the copy cannot be
// made; the process's own texts are parsed then, and the password is cut in place as before.
char **copy_command_line(dump_settings &s, int argc, char **argv) {
  const std::size_t vector_size = (static_cast<std::size_t>(argc) + 1) * sizeof(char *);
  std::size_t size = vector_size;
  for (int i = 0; i < argc; ++i) size += std::strlen(argv[i]) + 1;
  auto *block = static_cast<char *>(ko_malloc(size, kof_no_flags));
  if (block == nullptr) return nullptr;
  auto **copy = reinterpret_cast<char **>(block);
  char *text = block + vector_size;
  for (int i = 0; i < argc; ++i) {
    const std::size_t length = std::strlen(argv[i]) + 1;
    std::memcpy(text, argv[i], length);
    copy[i] = text;
    text += length;
  }
  copy[argc] = nullptr;
  s.command_line_copy = copy;
  return copy;
}

// Whether the argument texts lie one after the other, each after the previous one's terminator,
// as the system lays out a process's command line.
bool texts_are_contiguous(int argc, char *const *argv) {
  for (int i = 0; i + 1 < argc; ++i)
    if (argv[i] + std::strlen(argv[i]) + 1 != argv[i + 1]) return false;
  return argc > 0;
}

// After parsing, the copy holds the password cut to "x" (set_password); the process's own texts
// must show the same. Cutting them in place would leave the freed bytes behind the "x", and the
// number of bytes a listing shows is that of the whole area, so a shorter text anywhere in it
// still tells the password's length. The area is rewritten as one line instead: the arguments as
// parsed, separated by spaces, then a terminator, and a non-zero last byte, which makes the
// system show the area up to the first terminator only, as it does for a program that sets its
// own title. Texts that are not laid out as a command line (a vector made by a test) are
// overwritten one by one with their copies.
void hide_password_from_listings(int argc, char **original, char *const *copy) {
  bool changed = false;
  for (int i = 0; i < argc && !changed; ++i) changed = std::strcmp(original[i], copy[i]) != 0;
  if (!changed) return;
  if (!texts_are_contiguous(argc, original)) {
    for (int i = 0; i < argc; ++i) std::memcpy(original[i], copy[i], std::strlen(original[i]) + 1);
    return;
  }
  char *const start = original[0];
  char *const end = original[argc - 1] + std::strlen(original[argc - 1]) + 1;
  // The line is never longer than the area: each copy is at most as long as its original.
  char *out = start;
  for (int i = 0; i < argc; ++i) {
    if (i > 0) *out++ = ' ';
    const std::size_t length = std::strlen(copy[i]);
    std::memmove(out, copy[i], length);
    out += length;
  }
  std::memset(out, 0, static_cast<std::size_t>(end - out));
  if (out + 1 < end) end[-1] = ' ';
}

int create_ignore_set(dump_settings &s) {
  if (_ko_hash_init(&s.ignore_table, 0, s.charset, 16, 0, 0, ignore_table_key, release_ignore_entry,
                    0) != 0) {
    print_message("Couldn't allocate the set of ignored tables");
    return status_out_of_memory;
  }
  s.ignore_table_created = true;
  for (const char *name :
       {"korvo.apply_status", "korvo.schema", "korvo.general_log", "korvo.slow_log"}) {
    if (!insert_ignored(s, name)) {
      print_message("Couldn't allocate the set of ignored tables");
      return status_out_of_memory;
    }
  }
  return 0;
}

}  // namespace

namespace {

// One table record; the fields not given are zero.
constexpr option_desc entry(const char *name, int id, const char *help, void *variable,
                            std::uint64_t type, std::int32_t arg, std::int64_t initial = 0,
                            std::int64_t lower = 0, std::int64_t upper = 0, std::int64_t adjust = 0,
                            std::int64_t block = 0) {
  return option_desc{name, id,      help,  variable, nullptr, nullptr, type,
                     arg,  initial, lower, upper,    adjust,  block,   nullptr};
}

// Takes a bool pointer, so a variable of another type cannot be paired with optval_bool by
// mistake. The plain entry function takes a void pointer and checks nothing.
option_desc boolean(const char *name, int id, const char *help, bool *variable, bool on) {
  return entry(name, id, help, variable, optval_bool, optarg_none, on ? 1 : 0);
}

// A null variable means that the parser stores nothing and the value reaches the program only
// through get_one_option, as with --password and --result-file.
option_desc text(const char *name, int id, const char *help, void *variable,
                 std::int32_t arg = optarg_required) {
  return entry(name, id, help, variable, optval_text, arg);
}

// A text option whose default is a fixed text rather than none.
option_desc text_with_default(const char *name, int id, const char *help, const char **variable,
                              const char *initial) {
  option_desc option = entry(name, id, help, variable, optval_text, optarg_required);
  option.initial_value = reinterpret_cast<std::intptr_t>(initial);
  return option;
}

// An option with neither variable nor value; its whole effect is a case in get_one_option, and
// without that case it would do nothing.
option_desc action(const char *name, int id, const char *help) {
  return entry(name, id, help, nullptr, optval_none, optarg_none);
}

}  // namespace

option_table::option_table(dump_settings &s)
    : settings_(s),
      records_{
          boolean("all", code_all, "Deprecated. Use --create-options instead.", &s.create_options,
                  true),
          boolean("all-databases", 'A',
                  "Dump all the databases. This will be same as --databases with all databases "
                  "selected.",
                  &s.all_databases, false),
          boolean("all-tablespaces", 'Y', "Dump all the tablespaces.", &s.all_tablespaces, false),
          boolean("no-tablespaces", 'y', "Do not dump any tablespace information.",
                  &s.no_tablespaces, false),
          boolean("add-drop-database", code_add_drop_database,
                  "Add a 'drop database' before each create.", &s.add_drop_database, false),
          boolean("add-drop-table", code_add_drop_table, "Add a 'drop table' before each create.",
                  &s.add_drop_table, true),
          boolean("add-locks", code_add_locks, "Add locks around insert statements.", &s.add_locks,
                  true),
          boolean("allow-keywords", code_allow_keywords,
                  "Allow creation of column names that are keywords.", &s.allow_keywords, false),
          text("character-sets-dir", code_character_sets_dir, "Directory where character sets are.",
               &s.character_sets_dir),
          boolean("comments", 'i', "Write additional information.", &s.comments, true),
          text(
              "compatible", code_compatible,
              "Change the dump to be compatible with a given mode. By default tables are dumped in "
              "a "
              "format optimized for Korvo. Legal modes are: ansi, korvo323, korvo40, postgresql, "
              "peltra, mssql, db2, maxdb, no_key_options, no_table_options, no_field_options. One "
              "can "
              "use several modes separated by commas. Note: Requires Korvo server version 4.1.0 or "
              "higher. This option is ignored with earlier server versions.",
              &s.compatible),
          boolean(
              "compact", code_compact,
              "Give less verbose output (useful for debugging). Disables structure comments and "
              "header/footer constructs.  Enables options --skip-add-drop-table --skip-add-locks "
              "--skip-comments --skip-disable-keys --skip-set-charset.",
              &s.compact, false),
          boolean("complete-insert", 'c', "Use complete insert statements.", &s.complete_insert,
                  false),
          boolean("compress", 'C', "Use compression in server/client protocol.", &s.compress,
                  false),
          boolean("create-options", 'a', "Include all Korvo specific create options.",
                  &s.create_options, true),
          boolean(
              "databases", 'B',
              "Dump several databases. Note the difference in usage; in this case no tables are "
              "given. All name arguments are regarded as database names. 'USE db_name;' will be "
              "included in the output.",
              &s.databases, false),
          entry("debug", '#', "This is a non-debug version. Catch this and exit.", nullptr,
                optval_disabled, optarg_optional),
          boolean("debug-check", code_debug_check, "Check memory and open file usage at exit.",
                  &s.debug_check, false),
          boolean("debug-info", code_debug_info, "Print some debug info at exit.", &s.debug_info,
                  false),
          // Every parse starts again from the client library's character set name, which
          // --compatible recognises by address.
          text_with_default("default-character-set", code_default_charset,
                            "Set the default character set.", &s.default_character_set,
                            client_charset_name),
          boolean("delayed-insert", code_delayed_insert, "Insert rows with INSERT DELAYED.",
                  &s.delayed_insert, false),
          boolean("delete-master-logs", code_delete_master_logs,
                  "Delete logs on master after backup. This automatically enables --master-data.",
                  &s.delete_master_logs, false),
          boolean(
              "disable-keys", 'K',
              "'/*!40000 ALTER TABLE tb_name DISABLE KEYS */; and '/*!40000 ALTER TABLE tb_name "
              "ENABLE KEYS */; will be put in the output.",
              &s.disable_keys, true),
          boolean("events", 'E', "Dump events.", &s.events, false),
          boolean("extended-insert", 'e',
                  "Allows utilization of the new, much faster INSERT syntax.", &s.extended_insert,
                  true),
          text("fields-terminated-by", code_fields_terminated,
               "Fields in the textfile are terminated by ...", &s.fields_terminated_by),
          text("fields-enclosed-by", code_fields_enclosed,
               "Fields in the importfile are enclosed by ...", &s.fields_enclosed_by),
          text("fields-optionally-enclosed-by", code_fields_optionally_enclosed,
               "Fields in the i.file are opt. enclosed by ...", &s.fields_optionally_enclosed_by),
          text("fields-escaped-by", code_fields_escaped, "Fields in the i.file are escaped by ...",
               &s.fields_escaped_by),
          boolean("first-slave", code_first_slave, "Deprecated, renamed to --lock-all-tables.",
                  &s.lock_all_tables, false),
          boolean(
              "flush-logs", 'F',
              "Flush logs file in server before starting dump. Note that if you dump many "
              "databases "
              "at once (using the option --databases= or --all-databases), the logs will be "
              "flushed "
              "for each database dumped. The exception is when using --lock-all-tables or "
              "--master-data: in this case the logs will be flushed only once, corresponding to "
              "the "
              "moment all tables are locked. So if you want your dump and the log flush to happen "
              "at the same exact moment you should use --lock-all-tables or --master-data with "
              "--flush-logs.",
              &s.flush_logs, false),
          boolean(
              "flush-privileges", code_fields_escaped,
              "Emit a FLUSH PRIVILEGES statement after dumping the korvo database.  This option "
              "should be used any time the dump contains the korvo database and any other database "
              "that depends on the data in the korvo database for proper restore. ",
              &s.flush_privileges, false),
          boolean("force", 'f', "Continue even if we get an sql-error.", &s.force, false),
          action("help", '?', "Display this help message and exit."),
          boolean("hex-blob", code_hex_blob,
                  "Dump binary strings (BINARY, VARBINARY, BLOB) in hexadecimal format.",
                  &s.hex_blob, false),
          entry("host", 'h', "Connect to host.", &s.host, optval_text_copy, optarg_required),
          text("ignore-table", code_ignore_table,
               "Do not dump the specified table. To specify more than one table to ignore, use the "
               "directive multiple times, once for each table.  Each table must be specified with "
               "both "
               "database and table names, e.g., --ignore-table=database.table.",
               nullptr),
          boolean("insert-ignore", code_insert_ignore, "Insert rows with INSERT IGNORE.",
                  &s.insert_ignore, false),
          text("lines-terminated-by", code_lines_terminated,
               "Lines in the i.file are terminated by ...", &s.lines_terminated_by),
          boolean(
              "lock-all-tables", 'x',
              "Locks all tables across all databases. This is achieved by taking a global read "
              "lock "
              "for the duration of the whole dump. Automatically turns --single-transaction and "
              "--lock-tables off.",
              &s.lock_all_tables, false),
          boolean("lock-tables", 'l', "Lock all tables for read.", &s.lock_tables, true),
          text("log-error", code_log_error, "Append warnings and errors to given file.",
               &s.log_error),
          entry("master-data", code_master_data,
                "This causes the binary log position and filename to be appended to the output. If "
                "equal to 1, will print it as a CHANGE MASTER command; if equal to 2, that command "
                "will "
                "be prefixed with a comment symbol. This option will turn --lock-all-tables on, "
                "unless "
                "--single-transaction is specified too (in which case a global read lock is only "
                "taken "
                "a short time at the beginning of the dump; don't forget to read about "
                "--single-transaction below). In all cases, any action on logs will happen at the "
                "exact moment of the dump. Option automatically turns --lock-tables off.",
                &s.master_data, optval_uint, optarg_optional, 0, 0, 2),
          entry("max_allowed_packet", code_max_allowed_packet,
                "The maximum packet length to send to or receive from server.",
                &s.max_allowed_packet, optval_ulong, optarg_required, 25165824, 4096, 2147483648LL,
                8, 1024),
          entry("net_buffer_length", code_net_buffer_length,
                "The buffer size for TCP/IP and socket communication.", &s.net_buffer_length,
                optval_ulong, optarg_required, 1047551, 4096, 16777216, -1016, 1024),
          boolean("no-autocommit", code_no_autocommit,
                  "Wrap tables with autocommit/commit statements.", &s.no_autocommit, false),
          boolean(
              "no-create-db", 'n',
              "Suppress the CREATE DATABASE ... IF EXISTS statement that normally is output for "
              "each dumped database if --all-databases or --databases is given.",
              &s.no_create_db, false),
          boolean("no-create-info", 't', "Don't write table creation info.", &s.no_create_info,
                  false),
          boolean("no-data", 'd', "No row information.", &s.no_data, false),
          action("no-set-names", 'N', "Deprecated. Use --skip-set-charset instead."),
          action(
              "opt", code_opt,
              "Same as --add-drop-table, --add-locks, --create-options, --quick, "
              "--extended-insert, "
              "--lock-tables, --set-charset, and --disable-keys. Enabled by default, disable with "
              "--skip-opt."),
          boolean(
              "order-by-primary", code_order_by_primary,
              "Sorts each table's rows by primary key, or first unique key, if such a key exists.  "
              "Useful when dumping a KoISAM table to be loaded into an Ombrel table, but will make "
              "the dump itself take considerably longer.",
              &s.order_by_primary, false),
          text("password", 'p',
               "Password to use when connecting to server. If password is not given it's solicited "
               "on "
               "the tty.",
               nullptr, optarg_optional),
          entry("port", 'P', "Port number to use for connection.", &s.port, optval_uint,
                optarg_required),
          text("protocol", code_protocol,
               "The protocol to use for connection (tcp, socket, pipe, memory).", nullptr),
          boolean("quick", 'q', "Don't buffer query, dump directly to stdout.", &s.quick, true),
          boolean("quote-names", 'Q', "Quote table and column names with backticks (`).",
                  &s.quote_names, true),
          boolean("replace", code_replace, "Use REPLACE INTO instead of INSERT INTO.", &s.replace,
                  false),
          text("result-file", 'r',
               "Direct output to a given file. This option should be used in MSDOS, because it "
               "prevents new line '\\n' from being converted to '\\r\\n' (carriage return + line "
               "feed).",
               nullptr),
          boolean("routines", 'R', "Dump stored routines (functions and procedures).", &s.routines,
                  false),
          boolean("set-charset", code_set_charset,
                  "Add 'SET NAMES default_character_set' to the output.", &s.set_charset, true),
          text("set-variable", 'O',
               "Change the value of a variable. Please note that this option is deprecated; you "
               "can set "
               "variables directly with --variable-name=value.",
               nullptr),
          boolean(
              "single-transaction", code_single_transaction,
              "Creates a consistent snapshot by dumping all tables in a single transaction. Works "
              "ONLY for tables stored in storage engines which support multiversioning (currently "
              "only Ombrel does); the dump is NOT guaranteed to be consistent for other storage "
              "engines. While a --single-transaction dump is in process, to ensure a valid dump "
              "file (correct table contents and binary log position), no other connection should "
              "use the following statements: ALTER TABLE, DROP TABLE, RENAME TABLE, TRUNCATE "
              "TABLE, "
              "as consistent snapshot is not isolated from them. Option automatically turns off "
              "--lock-tables.",
              &s.single_transaction, false),
          boolean("dump-date", code_dump_date, "Put a dump date to the end of the output.",
                  &s.dump_date, true),
          action(
              "skip-opt", code_skip_opt,
              "Disable --opt. Disables --add-drop-table, --add-locks, --create-options, --quick, "
              "--extended-insert, --lock-tables, --set-charset, and --disable-keys."),
          text("socket", 'S', "Socket file to use for connection.", &s.socket),
          boolean("ssl", code_ssl,
                  "Enable SSL for connection (automatically enabled with other flags).Disable with "
                  "--skip-ssl.",
                  &s.ssl, false),
          text("ssl-ca", code_ssl_ca, "CA file in PEM format (check OpenSSL docs, implies --ssl).",
               &s.ssl_ca),
          text("ssl-capath", code_ssl_capath, "CA directory (check OpenSSL docs, implies --ssl).",
               &s.ssl_capath),
          text("ssl-cert", code_ssl_cert, "X509 cert in PEM format (implies --ssl).", &s.ssl_cert),
          text("ssl-cipher", code_ssl_cipher, "SSL cipher to use (implies --ssl).", &s.ssl_cipher),
          text("ssl-key", code_ssl_key, "X509 key in PEM format (implies --ssl).", &s.ssl_key),
          boolean(
              "ssl-verify-server-cert", code_ssl_verify_server_cert,
              "Verify server's \"Common Name\" in its cert against hostname used when connecting. "
              "This option is disabled by default.",
              &s.ssl_verify_server_cert, false),
          text(
              "tab", 'T',
              "Create tab-separated textfile for each table to given path. (Create .sql and .txt "
              "files.) NOTE: This only works if korvodump is run on the same machine as the korvod "
              "server.",
              &s.tab),
          action("tables", code_tables, "Overrides option --databases (-B)."),
          boolean("triggers", code_triggers, "Dump triggers for each dumped table.", &s.triggers,
                  true),
          boolean(
              "tz-utc", code_tz_utc,
              "SET TIME_ZONE='+00:00' at top of dump to allow dumping of TIMESTAMP data when a "
              "server has data in different time zones or data is being moved between servers with "
              "different time zones.",
              &s.tz_utc, true),
          text("user", 'u', "User for login if not current user.", &s.user),
          boolean("verbose", 'v', "Print info about the various stages.", &s.verbose, false),
          action("version", 'V', "Output version information and exit."),
          text("where", 'w', "Dump only selected records. Quotes are mandatory.", &s.where),
          action("xml", 'X', "Dump a database as well formed XML."),
          // Named so that no abbreviation unique before them (--w for --where) becomes ambiguous.
          entry("connect-timeout", code_connect_timeout,
                "Seconds to wait for the connection and the login to the server; 0 (the default) "
                "waits without limit.",
                &s.connect_timeout, optval_uint, optarg_required, 0, 0, max_timeout_seconds),
          entry("read-timeout", code_read_timeout,
                "Seconds to wait for more of the server's answer (in the login only without "
                "--connect-timeout); 0 (the default) waits without limit.",
                &s.read_timeout, optval_uint, optarg_required, 0, 0, max_timeout_seconds),
          entry("send-timeout", code_send_timeout,
                "Seconds to wait for the server to take more of what is sent to it (in the login "
                "only without --connect-timeout); 0 (the default) waits without limit.",
                &s.send_timeout, optval_uint, optarg_required, 0, 0, max_timeout_seconds),
          text("output-compression", 'Z',
               "Compress the dump written to standard output or --result-file: METHOD[:DETAIL], "
               "METHOD none, zstd, lz4 or gzip, DETAIL a level or "
               "level=N[,workers=N][,long][,rsyncable] (the last three for zstd only). Defaults: "
               "zstd 3, lz4 1, gzip 6. Independent of -C/--compress, the protocol's compression; "
               "not with --tab.",
               &s.output_codec_text),
          entry(nullptr, 0, nullptr, nullptr, 0, optarg_none),
      } {
  for (option_desc &record : records_) record.app_data = this;
}

void print_version() {
  std::printf("%s  Ver %s Distrib %s, for %s (%s)\n", program(), program_version,
              server_distribution, build_system_name(), build_machine_name());
}

void short_usage_sub() {
  std::printf("Usage: %s [OPTIONS] database [tables]\n", program());
  std::printf("OR     %s [OPTIONS] --databases [OPTIONS] DB1 [DB2 DB3...]\n", program());
  std::printf("OR     %s [OPTIONS] --all-databases [OPTIONS]\n", program());
}

void short_usage() {
  short_usage_sub();
  std::printf("For more options, use %s --help\n", program());
}

bool get_one_option(int optid, const option_desc *opt, char *argument) {
  option_table &table = *static_cast<option_table *>(opt->app_data);
  dump_settings &s = table.settings();
  switch (optid) {
    case 'p':
      return set_password(s, argument);
    case 'r':
      return name_result_file(s, argument);
    case 'T':
      s.disable_keys = false;
      if (argument != nullptr && std::strlen(argument) > max_directory_length) {
        print_message("Input filename too long: %s", argument);
        return table.fail_with(status_usage);
      }
      return false;
    case '#':
      s.debug_check = true;
      return false;
    case 'V':
      print_version();
      exit_after_listing(s);
    case '?':
      print_help(table);
      exit_after_listing(s);
    case 'O':
      deprecated("--set-variable", "--variable-name=value");
      return false;
    case code_all:
      deprecated("--all", "--create-options");
      return false;
    case code_first_slave:
      deprecated("--first-slave", "--lock-all-tables");
      return false;
    case 'X':
      s.xml = true;
      s.extended_insert = false;
      s.add_drop_table = false;
      s.add_locks = false;
      s.disable_keys = false;
      s.no_autocommit = false;
      s.no_create_db = false;
      return false;
    case 'i':
      s.comments_given = true;
      return false;
    case code_opt:
      set_opt_group(s, true);
      return false;
    case code_skip_opt:
      set_opt_group(s, false);
      return false;
    case code_compact:
      if (s.compact) {
        s.add_locks = false;
        s.disable_keys = false;
        s.add_drop_table = false;
        s.comments = false;
        s.set_charset = false;
      }
      return false;
    case 'N':
      s.set_charset = false;
      return false;
    case code_tables:
      s.databases = false;
      return false;
    case code_master_data:
      if (argument == nullptr) s.master_data = 1;
      return false;
    case code_ssl_key:
    case code_ssl_cert:
    case code_ssl_ca:
    case code_ssl_capath:
    case code_ssl_cipher:
      s.ssl = true;
      return false;
    case code_protocol:
      s.protocol = static_cast<unsigned>(find_type_or_exit(argument != nullptr ? argument : "",
                                                           &protocol_typelib, opt->long_name));
      return false;
    case code_compatible:
      return set_compatible_modes(table, argument);
    case code_ignore_table:
      if (argument == nullptr || std::strchr(argument, '.') == nullptr) {
        std::fprintf(stderr, "Illegal use of option --ignore-table=<database>.<table>\n");
        return table.fail_with(status_usage);
      }
      if (!insert_ignored(s, argument)) {
        print_message("Couldn't add %s to the set of ignored tables", argument);
        return table.fail_with(status_out_of_memory);
      }
      return false;
    default:
      return false;
  }
}

void close_result_file() {
  // A completed run closed it checked already; here a run that failed releases it: a file
  // written directly is closed, one written beside the previous result file is removed with it.
  // A compressed stream is released first: what it still holds is not written.
  md_result_file = abandon_compressed_output(md_result_file);
  if (md_result_file != nullptr && md_result_file != stdout && !is_replacing_file(md_result_file))
    static_cast<void>(ko_fclose(md_result_file, kof_no_flags));
  md_result_file = stdout;
  discard_dump_files();
}

void free_options_resources(dump_settings &s) {
  ko_no_flags_free(s.password);
  s.password = nullptr;
  if (s.ignore_table_created) {
    ko_hash_free(&s.ignore_table);
    s.ignore_table_created = false;
  }
  // The table takes memory: when even that has run out, the process is ending and the option
  // values go with it (this runs in a destructor and on the way out of an out-of-memory run).
  try {
    const option_table table(s);
    ko_cleanup_options(table.records());
  } catch (const std::bad_alloc &) {
  }
  if (s.defaults_argv != nullptr) {
    free_defaults(s.defaults_argv);
    s.defaults_argv = nullptr;
  }
  ko_no_flags_free(s.command_line_copy);
  s.command_line_copy = nullptr;
}

dump_settings::~dump_settings() {
  free_options_resources(*this);
}

int open_result_file(const dump_settings &s) {
  if (s.result_file == nullptr) return 0;
  // The previous result file stays until this run's dump is complete (safe_file.h).
  FILE *file = open_dump_file(s.result_file, false, link_rule::follow);
  if (file == nullptr) return status_usage;
  md_result_file = file;
  return 0;
}

int get_options(dump_settings &s, int *argc, char ***argv) {
  if (md_result_file == nullptr) md_result_file = stdout;

  const int given_count = *argc;
  char **const given = *argv;
  if (char **copy = copy_command_line(s, given_count, given); copy != nullptr) *argv = copy;

  if (load_defaults("ko", default_groups(), argc, argv) != 0) {
    s.defaults_argv = *argv;
    return status_usage;
  }
  s.defaults_argv = *argv;

  if (const int status = create_ignore_set(s); status != 0) return status;

  option_table table(s);
  const int parse_error = handle_options(argc, argv, table.records(), get_one_option);
  if (s.command_line_copy != nullptr)
    hide_password_from_listings(given_count, given, s.command_line_copy);
  if (table.pending_status() != 0) return table.pending_status();
  // The parser's result says which kind of mistake it reported; to the caller every rejected
  // command line is a usage error. Only a copy that could not be allocated is not the user's.
  if (parse_error == getopt_err_out_of_memory) return status_out_of_memory;
  if (parse_error != 0) return status_usage;
  // The character set library looks there when the set is chosen below.
  charsets_dir = s.character_sets_dir;

  client_parameters *parameters = korvo_get_parameters();
  *parameters->p_max_allowed_packet = s.max_allowed_packet;
  *parameters->p_net_buffer_length = s.net_buffer_length;

  if (s.debug_info) s.end_flags = end_check_open | end_usage_report;
  if (s.debug_check) s.end_flags = end_check_open;

  if (s.delayed_insert) s.add_locks = false;
  if (const int status = check_option_combinations(s); status != 0) return status;
  if (const int status = settle_output_compression(s); status != 0) return status;
  s.flush_logs_each_database = s.flush_logs && !s.lock_all_tables && s.master_data == 0;

  if (std::strcmp(s.default_character_set, s.charset->charset_name) != 0) {
    const charset_desc *found =
        get_charset_by_csname(s.default_character_set, cs_flag_primary, kof_report);
    if (found == nullptr) return status_usage;
    s.charset = found;
  }

  if (const char *mistake = argument_count_mistake(s, *argc); mistake != nullptr) {
    // The usage goes to standard output, which is often the dump file: the reason is also said
    // where the user looks.
    short_usage();
    print_message("%s", mistake);
    return status_usage;
  }

  if (s.password_prompt) s.password = get_tty_password(nullptr);
  if (s.xml && !s.comments_given) s.comments = false;

  if (s.log_error != nullptr) {
    // A failed reopen closes standard error itself, and the reason could not be said anywhere:
    // the file is tried first.
    if (FILE *probe = std::fopen(s.log_error, "a+"); probe != nullptr) {
      std::fclose(probe);
    } else {
      print_message("Can't open the error log '%s': %s", s.log_error, std::strerror(errno));
      return status_server;
    }
    stderror_file = ko_freopen(s.log_error, "a+", stderr);
    if (stderror_file == nullptr) return status_server;
  }
  return 0;
}
