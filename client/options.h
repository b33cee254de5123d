// korvodump's options: the option table, the variables every writer reads, the per-option actions,
// the checks of option combinations and the usage, help and version texts.
//
// This module turns the command line and the option files into settled option variables
// (start-up steps: option files, the ignore set, parsing, packet limits, end-of-run flags,
// consistency rules, the character set, the argument count, the password prompt, XML comments and
// the error log). It does not connect or write any dump text. It ends the process itself only for
// --help and --version (status 0) and an unknown --protocol word (status 1, from the word
// lookup); every other failure is handed back to the driver as an exit status.
//
// All variables below are defined in options.cpp and hold their start values before get_options
// runs; the option parser re-initialises them to the same defaults when it starts.
#pragma once

#include <cstdio>

#include "charset/charset.h"  // charsets_dir, bound to --character-sets-dir
#include "kosys/getopt.h"
#include "kosys/hash.h"

// Option variables, in the order of the option table.
extern bool create_options;               // --all, --create-options (on)
extern bool opt_alldbs;                   // --all-databases, -A
extern bool opt_alltspcs;                 // --all-tablespaces, -Y
extern bool opt_notspcs;                  // --no-tablespaces, -y
extern bool opt_drop_database;            // --add-drop-database
extern bool opt_drop;                     // --add-drop-table (on)
extern bool opt_lock;                     // --add-locks (on)
extern bool opt_keywords;                 // --allow-keywords
extern bool opt_comments;                 // --comments, -i (on)
extern char *opt_compatible_mode_str;     // --compatible (raw text)
extern bool opt_compact;                  // --compact
extern bool opt_complete_insert;          // --complete-insert, -c
extern bool opt_compress;                 // --compress, -C
extern bool opt_databases;                // --databases, -B
extern bool debug_check_flag;             // --debug-check
extern bool debug_info_flag;              // --debug-info
extern char *default_charset;             // --default-character-set ("utf8" at start)
extern bool opt_delayed;                  // --delayed-insert
extern bool opt_delete_master_logs;       // --delete-master-logs
extern bool opt_disable_keys;             // --disable-keys, -K (on)
extern bool opt_events;                   // --events, -E
extern bool extended_insert;              // --extended-insert, -e (on)
extern char *fields_terminated;           // --fields-terminated-by
extern char *enclosed;                    // --fields-enclosed-by
extern char *opt_enclosed;                // --fields-optionally-enclosed-by
extern char *escaped;                     // --fields-escaped-by
extern bool opt_lock_all_tables;          // --first-slave, --lock-all-tables, -x
extern bool flush_logs;                   // --flush-logs, -F
extern bool flush_privileges;             // --flush-privileges
extern bool ignore_errors;                // --force, -f
extern bool opt_hex_blob;                 // --hex-blob
extern char *current_host;                // --host, -h (owned copy)
extern bool opt_ignore;                   // --insert-ignore
extern char *lines_terminated;            // --lines-terminated-by
extern bool lock_tables;                  // --lock-tables, -l (on)
extern char *log_error_file;              // --log-error
extern unsigned int opt_master_data;      // --master-data (0 to 2)
extern unsigned long opt_max_allowed_packet;  // --max_allowed_packet (25165824)
extern unsigned long opt_net_buffer_length;   // --net_buffer_length (1047551)
extern bool opt_autocommit;               // --no-autocommit
extern bool opt_create_db;                // --no-create-db, -n
extern bool opt_no_create_info;           // --no-create-info, -t
extern bool opt_no_data;                  // --no-data, -d
extern bool opt_order_by_primary;         // --order-by-primary
extern unsigned int opt_korvo_port;       // --port, -P (0)
extern bool quick;                        // --quick, -q (on)
extern bool opt_quoted;                   // --quote-names, -Q (on)
extern bool opt_replace_into;             // --replace
extern bool opt_routines;                 // --routines, -R
extern bool opt_set_charset;              // --set-charset (on)
extern bool opt_single_transaction;       // --single-transaction
extern bool opt_dump_date;                // --dump-date (on)
extern char *opt_korvo_unix_port;         // --socket, -S
extern bool opt_use_ssl;                  // --ssl (also set by the other --ssl- options)
extern char *opt_ssl_ca;                  // --ssl-ca
extern char *opt_ssl_capath;              // --ssl-capath
extern char *opt_ssl_cert;                // --ssl-cert
extern char *opt_ssl_cipher;              // --ssl-cipher
extern char *opt_ssl_key;                 // --ssl-key
extern bool opt_ssl_verify_server_cert;   // --ssl-verify-server-cert
extern char *path;                        // --tab, -T (tab mode when not null)
extern bool opt_dump_triggers;            // --triggers (on)
extern bool opt_tz_utc;                   // --tz-utc (on)
extern char *current_user;                // --user, -u
extern bool verbose;                      // --verbose, -v
extern char *where;                       // --where, -w

// Values set by option actions rather than bound directly.
extern bool opt_xml;                      // --xml, -X
extern bool opt_comments_used;            // --comments was given explicitly
extern bool tty_password;                 // -p without a value: prompt after the options
extern char *opt_password;                // ko_malloc copy of the password, or null
extern unsigned int opt_protocol;         // 0 none, 1 tcp, 2 socket, 3 pipe, 4 memory
extern unsigned long opt_compatible_mode; // bit set over compatible_mode_names

// The --compatible modes: bit (position - 1) of opt_compatible_mode for each name.
enum compatible_mode_bit : unsigned long {
  compat_korvo323 = 1UL << 0,
  compat_korvo40 = 1UL << 1,
  compat_postgresql = 1UL << 2,
  compat_peltra = 1UL << 3,
  compat_mssql = 1UL << 4,
  compat_db2 = 1UL << 5,
  compat_maxdb = 1UL << 6,
  compat_no_key_options = 1UL << 7,
  compat_no_table_options = 1UL << 8,
  compat_no_field_options = 1UL << 9,
  compat_ansi = 1UL << 10,
};
extern const char *compatible_mode_names[];
extern typelib compatible_mode_typelib;
// Upper-case mode names in bit order, separated by ","; at most 255 bytes.
extern char compatible_mode_normal_str[256];

// Run state that option processing creates or replaces.
extern charset_desc *charset_info;        // character classes of the dump tool (latin1 at start)
extern ko_hash ignore_table;              // "database.table" names never dumped
extern bool ignore_table_created;         // whether ignore_table must be freed
extern char **defaults_argv;              // vector built from the option files, kept to be freed
extern int ko_end_arg;                    // flags for the end-of-run call (1 check, 3 check+report)

extern const char *load_default_groups[]; // "korvodump", "client", null
extern option_desc ko_long_options[];     // the option table, ended by an empty record

// Runs the start-up option steps over the program's arguments: merges the option files in
// front, creates the ignore set, parses, hands the packet limits to the client library, sets the
// end-of-run flags, applies the consistency rules, picks the character set, checks the argument
// count, prompts for the password, settles XML comments and opens the error log. Returns 0 to go on
// with *argc/*argv holding only the positional arguments (the program name is dropped, so
// (*argv)[0] is the first database), or the exit status to end with (the caller frees the run's
// resources and exits).
int get_options(int *argc, char ***argv);

// The parser's callback: the per-option actions. Returns false; an action that must end the run
// (a bad --ignore-table or --compatible value, a --tab name that is too long) writes its message
// and returns true, and get_options then returns its status.
bool get_one_option(int optid, const option_desc *opt, char *argument);

// Opens (creating or truncating) the --result-file as md_result_file, once the run is connected
// and about to write; 0, or status 1 after the file layer's message. Nothing without the option.
int open_result_file();
// Whether --result-file was given.
bool result_file_given();

// Releases what option processing allocated: the password copy, the ignore set, the option-file
// vector and the copied option texts. Safe to call more than once and before get_options.
void free_options_resources();

// The three usage lines, and those followed by the "--help" hint, on standard output.
void short_usage_sub();
void short_usage();
// The version line on standard output.
void print_version();

