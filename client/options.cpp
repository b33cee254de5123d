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
#include <string>
#include <string_view>

#include "client/errors.h"
#include "client/run_state.h"
#include "kosys/defaults.h"
#include "kosys/errors.h"
#include "kosys/files.h"
#include "kosys/init.h"
#include "kosys/memory.h"
#include "libkorvo/korvo.h"

namespace {

// The client library's character set name, the start value of default_charset. Compared by
// address: --compatible switches to latin1 only while no --default-character-set was seen.
char universal_client_charset[] = "utf8";
char latin1_name[] = "latin1";
char empty_password[] = "";

constexpr const char *program_version = "10.13";
constexpr const char *server_distribution = "5.1.67";
constexpr const char *system_type = "apple-darwin10.3.0";
constexpr const char *machine_type = "i386";

// Longest --tab directory name that leaves room in a file-name buffer.
constexpr std::size_t max_directory_length = 511;

// Exit status of the option steps that fail without a parser error.
constexpr int status_usage = 1;
constexpr int status_server = 2;
constexpr int status_out_of_memory = 4;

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
};

// An action that must end the run sets this and makes the parser stop.
int pending_status = 0;

// --result-file's value (it lives in the argument vector), opened by open_result_file.
const char *result_file_name = nullptr;

bool fail_with(int status) {
  pending_status = status;
  return true;
}

// On standard error: standard output may be the dump itself.
void deprecated(const char *option, const char *replacement) {
  std::fprintf(stderr,
      "Warning: The option '%s' is deprecated and will be removed in a future release. "
      "Please use %s instead.\n",
      option, replacement);
}

const char *protocol_names[] = {"TCP", "SOCKET", "PIPE", "MEMORY", nullptr};
typelib protocol_typelib = {4, "", protocol_names, nullptr};

const unsigned char *ignore_table_key(const void *record, std::size_t *length, bool) {
  const auto *text = static_cast<const char *>(record);
  *length = std::strlen(text);
  return reinterpret_cast<const unsigned char *>(text);
}

void release_ignore_entry(void *record) { ko_no_flags_free(record); }

bool insert_ignored(const char *name) {
  char *copy = ko_strdup(name, kof_report);
  if (copy == nullptr) return false;
  if (ko_hash_insert(&ignore_table, copy) != 0) {
    ko_no_flags_free(copy);
    return false;
  }
  return true;
}

void set_opt_group(bool on) {
  opt_set_charset = on;
  lock_tables = on;
  opt_disable_keys = on;
  create_options = on;
  quick = on;
  opt_lock = on;
  opt_drop = on;
  extended_insert = on;
}

std::string_view trim_end_by_charset(std::string_view text) {
  while (!text.empty() &&
         (charset_info->ctype_map[static_cast<unsigned char>(text.back()) + 1] & cs_class_space) != 0) {
    text.remove_suffix(1);
  }
  return text;
}

bool set_compatible_modes(const char *argument) {
  opt_quoted = true;
  opt_set_charset = false;
  const std::string_view text = trim_end_by_charset(argument != nullptr ? argument : "");
  opt_compatible_mode = 0;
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
      const int found = find_type(word.data(), &compatible_mode_typelib,
                                  match_full_name | match_keep_input);
      if (found > 0) {
        opt_compatible_mode |= 1UL << (found - 1);
      } else {
        any_invalid = true;
        invalid = word;
      }
      start = comma + 1;
    }
    if (any_invalid) {
      std::fprintf(stderr, "Invalid mode to --compatible: %s\n", invalid.c_str());
      return fail_with(status_usage);
    }
    std::string normal;
    for (std::uint32_t bit = 0; bit < compatible_mode_typelib.count; ++bit) {
      if ((opt_compatible_mode & (1UL << bit)) == 0) continue;
      if (!normal.empty()) normal.push_back(',');
      normal.append(compatible_mode_names[bit]);
    }
    const std::size_t length = std::min(normal.size(), sizeof(compatible_mode_normal_str) - 1);
    std::memcpy(compatible_mode_normal_str, normal.data(), length);
    compatible_mode_normal_str[length] = '\0';
  }
  if (default_charset == universal_client_charset) default_charset = latin1_name;
  return false;
}

bool set_password(char *argument) {
  if (argument == disabled_ko_option) argument = empty_password;
  if (argument == nullptr) {
    tty_password = true;
    return false;
  }
  ko_no_flags_free(opt_password);
  opt_password = ko_strdup(argument, kof_fatal);
  // Hide the password from process listings: the argument text becomes a single "x" and every
  // byte after it is cleared, so that not even its length is left in the process's memory.
  if (const std::size_t length = std::strlen(argument); length > 0) {
    argument[0] = 'x';
    std::memset(argument + 1, 0, length - 1);
  }
  tty_password = false;
  return false;
}

// The file is only named here: opening truncates it, and a run that ends at an option check or
// a refused connection must leave the previous dump in place.
bool name_result_file(const char *name) {
  result_file_name = name;
  return false;
}

[[noreturn]] void exit_after_listing() {
  std::fflush(stdout);
  free_options_resources();
  std::exit(0);
}

void print_help() {
  print_version();
  std::puts("Dumping structure and contents of Korvo databases and tables.");
  short_usage_sub();
  print_defaults("ko", load_default_groups);
  ko_print_help(ko_long_options);
  ko_print_variables(ko_long_options);
}

// The consistency rules, in the order that decides which message a user sees first.
int check_option_combinations() {
  if (path == nullptr &&
      (enclosed != nullptr || opt_enclosed != nullptr || escaped != nullptr ||
       lines_terminated != nullptr || fields_terminated != nullptr)) {
    std::fprintf(stderr, "%s: You must use option --tab with --fields-...\n", program());
    return status_usage;
  }
  if (opt_delete_master_logs && opt_master_data == 0) opt_master_data = 2;
  if (opt_single_transaction && opt_lock_all_tables) {
    std::fprintf(stderr,
                 "%s: You can't use --single-transaction and --lock-all-tables at the same time.\n",
                 program());
    return status_usage;
  }
  if (opt_master_data != 0) opt_lock_all_tables = !opt_single_transaction;
  if (opt_single_transaction || opt_lock_all_tables) lock_tables = false;
  if (enclosed != nullptr && opt_enclosed != nullptr) {
    std::fprintf(stderr,
                 "%s: You can't use ..enclosed.. and ..optionally-enclosed.. at the same time.\n",
                 program());
    return status_usage;
  }
  if ((opt_databases || opt_alldbs) && path != nullptr) {
    std::fprintf(stderr, "%s: --databases or --all-databases can't be used with --tab.\n",
                 program());
    return status_usage;
  }
  return 0;
}

int create_ignore_set() {
  if (_ko_hash_init(&ignore_table, 0, charset_info, 16, 0, 0, ignore_table_key,
                    release_ignore_entry, 0) != 0) {
    print_message("Couldn't allocate the set of ignored tables");
    return status_out_of_memory;
  }
  ignore_table_created = true;
  for (const char *name :
       {"korvo.apply_status", "korvo.schema", "korvo.general_log", "korvo.slow_log"}) {
    if (!insert_ignored(name)) {
      print_message("Couldn't allocate the set of ignored tables");
      return status_out_of_memory;
    }
  }
  return 0;
}

}  // namespace

// ---- Option variables
bool create_options = true;
bool opt_alldbs = false;
bool opt_alltspcs = false;
bool opt_notspcs = false;
bool opt_drop_database = false;
bool opt_drop = true;
bool opt_lock = true;
bool opt_keywords = false;
bool opt_comments = true;
char *opt_compatible_mode_str = nullptr;
bool opt_compact = false;
bool opt_complete_insert = false;
bool opt_compress = false;
bool opt_databases = false;
bool debug_check_flag = false;
bool debug_info_flag = false;
char *default_charset = universal_client_charset;
bool opt_delayed = false;
bool opt_delete_master_logs = false;
bool opt_disable_keys = true;
bool opt_events = false;
bool extended_insert = true;
char *fields_terminated = nullptr;
char *enclosed = nullptr;
char *opt_enclosed = nullptr;
char *escaped = nullptr;
bool opt_lock_all_tables = false;
bool flush_logs = false;
bool flush_privileges = false;
bool ignore_errors = false;
bool opt_hex_blob = false;
char *current_host = nullptr;
bool opt_ignore = false;
char *lines_terminated = nullptr;
bool lock_tables = true;
char *log_error_file = nullptr;
unsigned int opt_master_data = 0;
unsigned long opt_max_allowed_packet = 25165824;
unsigned long opt_net_buffer_length = 1047551;
bool opt_autocommit = false;
bool opt_create_db = false;
bool opt_no_create_info = false;
bool opt_no_data = false;
bool opt_order_by_primary = false;
unsigned int opt_korvo_port = 0;
bool quick = true;
bool opt_quoted = true;
bool opt_replace_into = false;
bool opt_routines = false;
bool opt_set_charset = true;
bool opt_single_transaction = false;
bool opt_dump_date = true;
char *opt_korvo_unix_port = nullptr;
bool opt_use_ssl = false;
char *opt_ssl_ca = nullptr;
char *opt_ssl_capath = nullptr;
char *opt_ssl_cert = nullptr;
char *opt_ssl_cipher = nullptr;
char *opt_ssl_key = nullptr;
bool opt_ssl_verify_server_cert = false;
char *path = nullptr;
bool opt_dump_triggers = true;
bool opt_tz_utc = true;
char *current_user = nullptr;
bool verbose = false;
char *where = nullptr;

bool opt_xml = false;
bool opt_comments_used = false;
bool tty_password = false;
char *opt_password = nullptr;
unsigned int opt_protocol = 0;
unsigned long opt_compatible_mode = 0;

const char *compatible_mode_names[] = {
    "KORVO323",         "KORVO40",          "POSTGRESQL", "PELTRA", "MSSQL", "DB2", "MAXDB",
    "NO_KEY_OPTIONS",   "NO_TABLE_OPTIONS", "NO_FIELD_OPTIONS", "ANSI", nullptr};
typelib compatible_mode_typelib = {11, "", compatible_mode_names, nullptr};
char compatible_mode_normal_str[256] = "";

charset_desc *charset_info = &ko_charset_latin1;
ko_hash ignore_table{};
bool ignore_table_created = false;
char **defaults_argv = nullptr;
int ko_end_arg = 0;

const char *load_default_groups[] = {"korvodump", "client", nullptr};

namespace {

// One table record; the fields not given are zero.
constexpr option_desc entry(const char *name, int id, const char *help, void *variable,
                            std::uint64_t type, std::int32_t arg, std::int64_t initial = 0,
                            std::int64_t lower = 0, std::int64_t upper = 0,
                            std::int64_t adjust = 0, std::int64_t block = 0) {
  return option_desc{name, id, help, variable, nullptr, nullptr, type, arg, initial, lower, upper,
                     adjust, block, nullptr};
}

option_desc boolean(const char *name, int id, const char *help, bool *variable, bool on) {
  return entry(name, id, help, variable, optval_bool, optarg_none, on ? 1 : 0);
}

option_desc text(const char *name, int id, const char *help, void *variable,
                 std::int32_t arg = optarg_required) {
  return entry(name, id, help, variable, optval_text, arg);
}

// A text option whose default is a fixed text rather than none.
option_desc text_with_default(const char *name, int id, const char *help, char **variable,
                              char *initial) {
  option_desc option = entry(name, id, help, variable, optval_text, optarg_required);
  option.initial_value = reinterpret_cast<std::intptr_t>(initial);
  return option;
}

option_desc action(const char *name, int id, const char *help) {
  return entry(name, id, help, nullptr, optval_none, optarg_none);
}

}  // namespace

option_desc ko_long_options[] = {
    boolean("all", code_all, "Deprecated. Use --create-options instead.", &create_options, true),
    boolean("all-databases", 'A',
            "Dump all the databases. This will be same as --databases with all databases "
            "selected.",
            &opt_alldbs, false),
    boolean("all-tablespaces", 'Y', "Dump all the tablespaces.", &opt_alltspcs, false),
    boolean("no-tablespaces", 'y', "Do not dump any tablespace information.", &opt_notspcs,
            false),
    boolean("add-drop-database", code_add_drop_database,
            "Add a 'drop database' before each create.", &opt_drop_database, false),
    boolean("add-drop-table", code_add_drop_table, "Add a 'drop table' before each create.",
            &opt_drop, true),
    boolean("add-locks", code_add_locks, "Add locks around insert statements.", &opt_lock, true),
    boolean("allow-keywords", code_allow_keywords,
            "Allow creation of column names that are keywords.", &opt_keywords, false),
    text("character-sets-dir", code_character_sets_dir, "Directory where character sets are.",
         &charsets_dir),
    boolean("comments", 'i', "Write additional information.", &opt_comments, true),
    text("compatible", code_compatible,
         "Change the dump to be compatible with a given mode. By default tables are dumped in a "
         "format optimized for Korvo. Legal modes are: ansi, korvo323, korvo40, postgresql, "
         "peltra, mssql, db2, maxdb, no_key_options, no_table_options, no_field_options. One can "
         "use several modes separated by commas. Note: Requires Korvo server version 4.1.0 or "
         "higher. This option is ignored with earlier server versions.",
         &opt_compatible_mode_str),
    boolean("compact", code_compact,
            "Give less verbose output (useful for debugging). Disables structure comments and "
            "header/footer constructs.  Enables options --skip-add-drop-table --skip-add-locks "
            "--skip-comments --skip-disable-keys --skip-set-charset.",
            &opt_compact, false),
    boolean("complete-insert", 'c', "Use complete insert statements.", &opt_complete_insert,
            false),
    boolean("compress", 'C', "Use compression in server/client protocol.", &opt_compress, false),
    boolean("create-options", 'a', "Include all Korvo specific create options.", &create_options,
            true),
    boolean("databases", 'B',
            "Dump several databases. Note the difference in usage; in this case no tables are "
            "given. All name arguments are regarded as database names. 'USE db_name;' will be "
            "included in the output.",
            &opt_databases, false),
    entry("debug", '#', "This is a non-debug version. Catch this and exit.", nullptr,
          optval_disabled, optarg_optional),
    boolean("debug-check", code_debug_check, "Check memory and open file usage at exit.",
            &debug_check_flag, false),
    boolean("debug-info", code_debug_info, "Print some debug info at exit.", &debug_info_flag,
            false),
    // Every parse starts again from the client library's character set name, which --compatible
    // recognises by address.
    text_with_default("default-character-set", code_default_charset,
                      "Set the default character set.", &default_charset,
                      universal_client_charset),
    boolean("delayed-insert", code_delayed_insert, "Insert rows with INSERT DELAYED.",
            &opt_delayed, false),
    boolean("delete-master-logs", code_delete_master_logs,
            "Delete logs on master after backup. This automatically enables --master-data.",
            &opt_delete_master_logs, false),
    boolean("disable-keys", 'K',
            "'/*!40000 ALTER TABLE tb_name DISABLE KEYS */; and '/*!40000 ALTER TABLE tb_name "
            "ENABLE KEYS */; will be put in the output.",
            &opt_disable_keys, true),
    boolean("events", 'E', "Dump events.", &opt_events, false),
    boolean("extended-insert", 'e', "Allows utilization of the new, much faster INSERT syntax.",
            &extended_insert, true),
    text("fields-terminated-by", code_fields_terminated,
         "Fields in the textfile are terminated by ...", &fields_terminated),
    text("fields-enclosed-by", code_fields_enclosed, "Fields in the importfile are enclosed by ...",
         &enclosed),
    text("fields-optionally-enclosed-by", code_fields_optionally_enclosed,
         "Fields in the i.file are opt. enclosed by ...", &opt_enclosed),
    text("fields-escaped-by", code_fields_escaped, "Fields in the i.file are escaped by ...",
         &escaped),
    boolean("first-slave", code_first_slave, "Deprecated, renamed to --lock-all-tables.",
            &opt_lock_all_tables, false),
    boolean("flush-logs", 'F',
            "Flush logs file in server before starting dump. Note that if you dump many databases "
            "at once (using the option --databases= or --all-databases), the logs will be flushed "
            "for each database dumped. The exception is when using --lock-all-tables or "
            "--master-data: in this case the logs will be flushed only once, corresponding to the "
            "moment all tables are locked. So if you want your dump and the log flush to happen "
            "at the same exact moment you should use --lock-all-tables or --master-data with "
            "--flush-logs.",
            &flush_logs, false),
    boolean("flush-privileges", code_fields_escaped,
            "Emit a FLUSH PRIVILEGES statement after dumping the korvo database.  This option "
            "should be used any time the dump contains the korvo database and any other database "
            "that depends on the data in the korvo database for proper restore. ",
            &flush_privileges, false),
    boolean("force", 'f', "Continue even if we get an sql-error.", &ignore_errors, false),
    action("help", '?', "Display this help message and exit."),
    boolean("hex-blob", code_hex_blob,
            "Dump binary strings (BINARY, VARBINARY, BLOB) in hexadecimal format.", &opt_hex_blob,
            false),
    entry("host", 'h', "Connect to host.", &current_host, optval_text_copy, optarg_required),
    text("ignore-table", code_ignore_table,
         "Do not dump the specified table. To specify more than one table to ignore, use the "
         "directive multiple times, once for each table.  Each table must be specified with both "
         "database and table names, e.g., --ignore-table=database.table.",
         nullptr),
    boolean("insert-ignore", code_insert_ignore, "Insert rows with INSERT IGNORE.", &opt_ignore,
            false),
    text("lines-terminated-by", code_lines_terminated,
         "Lines in the i.file are terminated by ...", &lines_terminated),
    boolean("lock-all-tables", 'x',
            "Locks all tables across all databases. This is achieved by taking a global read lock "
            "for the duration of the whole dump. Automatically turns --single-transaction and "
            "--lock-tables off.",
            &opt_lock_all_tables, false),
    boolean("lock-tables", 'l', "Lock all tables for read.", &lock_tables, true),
    text("log-error", code_log_error, "Append warnings and errors to given file.",
         &log_error_file),
    entry("master-data", code_master_data,
          "This causes the binary log position and filename to be appended to the output. If "
          "equal to 1, will print it as a CHANGE MASTER command; if equal to 2, that command will "
          "be prefixed with a comment symbol. This option will turn --lock-all-tables on, unless "
          "--single-transaction is specified too (in which case a global read lock is only taken "
          "a short time at the beginning of the dump; don't forget to read about "
          "--single-transaction below). In all cases, any action on logs will happen at the "
          "exact moment of the dump. Option automatically turns --lock-tables off.",
          &opt_master_data, optval_uint, optarg_optional, 0, 0, 2),
    entry("max_allowed_packet", code_max_allowed_packet,
          "The maximum packet length to send to or receive from server.", &opt_max_allowed_packet,
          optval_ulong, optarg_required, 25165824, 4096, 2147483648LL, 8, 1024),
    entry("net_buffer_length", code_net_buffer_length,
          "The buffer size for TCP/IP and socket communication.", &opt_net_buffer_length,
          optval_ulong, optarg_required, 1047551, 4096, 16777216, -1016, 1024),
    boolean("no-autocommit", code_no_autocommit,
            "Wrap tables with autocommit/commit statements.", &opt_autocommit, false),
    boolean("no-create-db", 'n',
            "Suppress the CREATE DATABASE ... IF EXISTS statement that normally is output for "
            "each dumped database if --all-databases or --databases is given.",
            &opt_create_db, false),
    boolean("no-create-info", 't', "Don't write table creation info.", &opt_no_create_info,
            false),
    boolean("no-data", 'd', "No row information.", &opt_no_data, false),
    action("no-set-names", 'N', "Deprecated. Use --skip-set-charset instead."),
    action("opt", code_opt,
           "Same as --add-drop-table, --add-locks, --create-options, --quick, --extended-insert, "
           "--lock-tables, --set-charset, and --disable-keys. Enabled by default, disable with "
           "--skip-opt."),
    boolean("order-by-primary", code_order_by_primary,
            "Sorts each table's rows by primary key, or first unique key, if such a key exists.  "
            "Useful when dumping a KoISAM table to be loaded into an Ombrel table, but will make "
            "the dump itself take considerably longer.",
            &opt_order_by_primary, false),
    text("password", 'p',
         "Password to use when connecting to server. If password is not given it's solicited on "
         "the tty.",
         nullptr, optarg_optional),
    entry("port", 'P', "Port number to use for connection.", &opt_korvo_port, optval_uint,
          optarg_required),
    text("protocol", code_protocol,
         "The protocol to use for connection (tcp, socket, pipe, memory).", nullptr),
    boolean("quick", 'q', "Don't buffer query, dump directly to stdout.", &quick, true),
    boolean("quote-names", 'Q', "Quote table and column names with backticks (`).", &opt_quoted,
            true),
    boolean("replace", code_replace, "Use REPLACE INTO instead of INSERT INTO.",
            &opt_replace_into, false),
    text("result-file", 'r',
         "Direct output to a given file. This option should be used in MSDOS, because it "
         "prevents new line '\\n' from being converted to '\\r\\n' (carriage return + line "
         "feed).",
         nullptr),
    boolean("routines", 'R', "Dump stored routines (functions and procedures).", &opt_routines,
            false),
    boolean("set-charset", code_set_charset, "Add 'SET NAMES default_character_set' to the output.",
            &opt_set_charset, true),
    text("set-variable", 'O',
         "Change the value of a variable. Please note that this option is deprecated; you can set "
         "variables directly with --variable-name=value.",
         nullptr),
    boolean("single-transaction", code_single_transaction,
            "Creates a consistent snapshot by dumping all tables in a single transaction. Works "
            "ONLY for tables stored in storage engines which support multiversioning (currently "
            "only Ombrel does); the dump is NOT guaranteed to be consistent for other storage "
            "engines. While a --single-transaction dump is in process, to ensure a valid dump "
            "file (correct table contents and binary log position), no other connection should "
            "use the following statements: ALTER TABLE, DROP TABLE, RENAME TABLE, TRUNCATE TABLE, "
            "as consistent snapshot is not isolated from them. Option automatically turns off "
            "--lock-tables.",
            &opt_single_transaction, false),
    boolean("dump-date", code_dump_date, "Put a dump date to the end of the output.",
            &opt_dump_date, true),
    action("skip-opt", code_skip_opt,
           "Disable --opt. Disables --add-drop-table, --add-locks, --create-options, --quick, "
           "--extended-insert, --lock-tables, --set-charset, and --disable-keys."),
    text("socket", 'S', "Socket file to use for connection.", &opt_korvo_unix_port),
    boolean("ssl", code_ssl,
            "Enable SSL for connection (automatically enabled with other flags).Disable with "
            "--skip-ssl.",
            &opt_use_ssl, false),
    text("ssl-ca", code_ssl_ca, "CA file in PEM format (check OpenSSL docs, implies --ssl).",
         &opt_ssl_ca),
    text("ssl-capath", code_ssl_capath, "CA directory (check OpenSSL docs, implies --ssl).",
         &opt_ssl_capath),
    text("ssl-cert", code_ssl_cert, "X509 cert in PEM format (implies --ssl).", &opt_ssl_cert),
    text("ssl-cipher", code_ssl_cipher, "SSL cipher to use (implies --ssl).", &opt_ssl_cipher),
    text("ssl-key", code_ssl_key, "X509 key in PEM format (implies --ssl).", &opt_ssl_key),
    boolean("ssl-verify-server-cert", code_ssl_verify_server_cert,
            "Verify server's \"Common Name\" in its cert against hostname used when connecting. "
            "This option is disabled by default.",
            &opt_ssl_verify_server_cert, false),
    text("tab", 'T',
         "Create tab-separated textfile for each table to given path. (Create .sql and .txt "
         "files.) NOTE: This only works if korvodump is run on the same machine as the korvod "
         "server.",
         &path),
    action("tables", code_tables, "Overrides option --databases (-B)."),
    boolean("triggers", code_triggers, "Dump triggers for each dumped table.", &opt_dump_triggers,
            true),
    boolean("tz-utc", code_tz_utc,
            "SET TIME_ZONE='+00:00' at top of dump to allow dumping of TIMESTAMP data when a "
            "server has data in different time zones or data is being moved between servers with "
            "different time zones.",
            &opt_tz_utc, true),
    text("user", 'u', "User for login if not current user.", &current_user),
    boolean("verbose", 'v', "Print info about the various stages.", &verbose, false),
    action("version", 'V', "Output version information and exit."),
    text("where", 'w', "Dump only selected records. Quotes are mandatory.", &where),
    action("xml", 'X', "Dump a database as well formed XML."),
    entry(nullptr, 0, nullptr, nullptr, 0, optarg_none),
};

void print_version() {
  std::printf("%s  Ver %s Distrib %s, for %s (%s)\n", program(), program_version,
              server_distribution, system_type, machine_type);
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
  switch (optid) {
    case 'p':
      return set_password(argument);
    case 'r':
      return name_result_file(argument);
    case 'T':
      opt_disable_keys = false;
      if (argument != nullptr && std::strlen(argument) > max_directory_length) {
        print_message("Input filename too long: %s", argument);
        return fail_with(status_usage);
      }
      return false;
    case '#':
      debug_check_flag = true;
      return false;
    case 'V':
      print_version();
      exit_after_listing();
    case '?':
      print_help();
      exit_after_listing();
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
      opt_xml = true;
      extended_insert = false;
      opt_drop = false;
      opt_lock = false;
      opt_disable_keys = false;
      opt_autocommit = false;
      opt_create_db = false;
      return false;
    case 'i':
      opt_comments_used = true;
      return false;
    case code_opt:
      set_opt_group(true);
      return false;
    case code_skip_opt:
      set_opt_group(false);
      return false;
    case code_compact:
      if (opt_compact) {
        opt_lock = false;
        opt_disable_keys = false;
        opt_drop = false;
        opt_comments = false;
        opt_set_charset = false;
      }
      return false;
    case 'N':
      opt_set_charset = false;
      return false;
    case code_tables:
      opt_databases = false;
      return false;
    case code_master_data:
      if (argument == nullptr) opt_master_data = 1;
      return false;
    case code_ssl_key:
    case code_ssl_cert:
    case code_ssl_ca:
    case code_ssl_capath:
    case code_ssl_cipher:
      opt_use_ssl = true;
      return false;
    case code_protocol:
      opt_protocol = static_cast<unsigned>(
          find_type_or_exit(argument != nullptr ? argument : "", &protocol_typelib, opt->long_name));
      return false;
    case code_compatible:
      return set_compatible_modes(argument);
    case code_ignore_table:
      if (argument == nullptr || std::strchr(argument, '.') == nullptr) {
        std::fprintf(stderr, "Illegal use of option --ignore-table=<database>.<table>\n");
        return fail_with(status_usage);
      }
      if (!insert_ignored(argument)) {
        print_message("Couldn't add %s to the set of ignored tables", argument);
        return fail_with(status_out_of_memory);
      }
      return false;
    default:
      return false;
  }
}

void free_options_resources() {
  if (md_result_file != nullptr && md_result_file != stdout) {
    // A completed run closed it checked already; here a run that failed releases it.
    static_cast<void>(ko_fclose(md_result_file, kof_no_flags));
  }
  md_result_file = stdout;
  ko_no_flags_free(opt_password);
  opt_password = nullptr;
  if (ignore_table_created) {
    ko_hash_free(&ignore_table);
    ignore_table_created = false;
  }
  ko_cleanup_options(ko_long_options);
  if (defaults_argv != nullptr) {
    free_defaults(defaults_argv);
    defaults_argv = nullptr;
  }
}

int open_result_file() {
  if (result_file_name == nullptr) return 0;
  FILE *file = ko_fopen(result_file_name, O_WRONLY | O_CREAT | O_TRUNC, kof_report);
  if (file == nullptr) return status_usage;
  md_result_file = file;
  return 0;
}

int get_options(int *argc, char ***argv) {
  pending_status = 0;
  result_file_name = nullptr;
  if (md_result_file == nullptr) md_result_file = stdout;

  if (load_defaults("ko", load_default_groups, argc, argv) != 0) {
    defaults_argv = *argv;
    return status_usage;
  }
  defaults_argv = *argv;

  if (const int status = create_ignore_set(); status != 0) return status;

  const int parse_error = handle_options(argc, argv, ko_long_options, get_one_option);
  if (pending_status != 0) return pending_status;
  if (parse_error != 0) return parse_error;

  client_parameters *parameters = korvo_get_parameters();
  *parameters->p_max_allowed_packet = opt_max_allowed_packet;
  *parameters->p_net_buffer_length = opt_net_buffer_length;

  if (debug_info_flag) ko_end_arg = end_check_open | end_usage_report;
  if (debug_check_flag) ko_end_arg = end_check_open;

  if (opt_delayed) opt_lock = false;
  if (const int status = check_option_combinations(); status != 0) return status;

  if (std::strcmp(default_charset, charset_info->charset_name) != 0) {
    charset_desc *found = get_charset_by_csname(default_charset, cs_flag_primary, kof_report);
    if (found == nullptr) return status_usage;
    charset_info = found;
  }

  if ((*argc < 1 && !opt_alldbs) || (*argc > 0 && opt_alldbs)) {
    short_usage();
    return status_usage;
  }

  if (tty_password) opt_password = get_tty_password(nullptr);
  if (opt_xml && !opt_comments_used) opt_comments = false;

  if (log_error_file != nullptr) {
    // A failed reopen closes standard error itself, and the reason could not be said anywhere:
    // the file is tried first.
    if (FILE *probe = std::fopen(log_error_file, "a+"); probe != nullptr) {
      std::fclose(probe);
    } else {
      print_message("Can't open the error log '%s': %s", log_error_file, std::strerror(errno));
      return status_server;
    }
    stderror_file = ko_freopen(log_error_file, "a+", stderr);
    if (stderror_file == nullptr) return status_server;
  }
  return 0;
}

bool result_file_given() { return result_file_name != nullptr; }
