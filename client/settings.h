// korvodump's settings: one object holding every option of a run, with the start values as member
// initialisers, so that dump_settings{} is the state before any option is read. Option processing
// (options.h) fills one; everything after it reads the object through a const reference, so
// no writer can change what another writer sees.
//
// Fields are named after their options (--hex-blob is hex_blob). Fields set by option actions
// rather than bound to the table, and values settled from several options once parsing is done
// ("derived"), follow the bound ones.
#pragma once

#include <cstddef>
#include <string>

#include "charset/charset.h"
#include "client/quoting.h"
#include "kosys/hash.h"

// The client library's character set name, the start value of default_character_set. Compared
// by address: --compatible switches to latin1 only while no --default-character-set was seen.
inline constexpr char client_charset_name[] = "utf8";

// The --compatible modes: bit (position - 1) of compatible_mode for each name.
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

// Longest text of the --compatible modes kept for the session's SQL mode.
inline constexpr std::size_t compatible_mode_text_limit = 255;

// The modes under which names are quoted with '"' instead of '`'.
inline constexpr unsigned long double_quote_modes =
    compat_postgresql | compat_peltra | compat_mssql | compat_db2 | compat_maxdb | compat_ansi;

// --output-compression, -Z: what the main stream's bytes are compressed with (none: written as
// they are). Filled from the option's text once parsing is done (compressed_output.h).
enum class output_codec { none, zstd, lz4, gzip };
struct output_compression_settings {
  output_codec codec = output_codec::none;
  int level = 0;             // the codec's level; its default when not given
  unsigned workers = 0;      // zstd's compressing threads; 0: min(processors, 8)
  bool long_window = false;  // zstd: long-distance matching
  bool rsyncable = false;    // zstd: frames that resynchronise with rsync
};

struct dump_settings {
  dump_settings() = default;
  // The object owns what option processing allocated (the password copy, the ignore set, the
  // option-file vector, the --host copy): one owner, so no copies.
  dump_settings(const dump_settings &) = delete;
  dump_settings &operator=(const dump_settings &) = delete;
  ~dump_settings();

  // ---- Bound to the option table, in its order.
  bool create_options = true;                // --create-options, -a (and the old --all)
  bool all_databases = false;                // --all-databases, -A
  bool all_tablespaces = false;              // --all-tablespaces, -Y
  bool no_tablespaces = false;               // --no-tablespaces, -y
  bool add_drop_database = false;            // --add-drop-database
  bool add_drop_table = true;                // --add-drop-table
  bool add_locks = true;                     // --add-locks
  bool allow_keywords = false;               // --allow-keywords
  const char *character_sets_dir = nullptr;  // --character-sets-dir
  bool comments = true;                      // --comments, -i
  const char *compatible = nullptr;          // --compatible (raw text)
  bool compact = false;                      // --compact
  bool complete_insert = false;              // --complete-insert, -c
  bool compress = false;                     // --compress, -C
  bool databases = false;                    // --databases, -B
  bool debug_check = false;                  // --debug-check
  bool debug_info = false;                   // --debug-info
  const char *default_character_set = client_charset_name;  // --default-character-set
  bool delayed_insert = false;                              // --delayed-insert
  bool delete_master_logs = false;                          // --delete-master-logs
  bool disable_keys = true;                                 // --disable-keys, -K
  bool events = false;                                      // --events, -E
  bool extended_insert = true;                              // --extended-insert, -e
  const char *fields_terminated_by = nullptr;               // --fields-terminated-by
  const char *fields_enclosed_by = nullptr;                 // --fields-enclosed-by
  const char *fields_optionally_enclosed_by = nullptr;      // --fields-optionally-enclosed-by
  const char *fields_escaped_by = nullptr;                  // --fields-escaped-by
  bool lock_all_tables = false;                 // --lock-all-tables, -x (and --first-slave)
  bool flush_logs = false;                      // --flush-logs, -F
  bool flush_privileges = false;                // --flush-privileges
  bool force = false;                           // --force, -f
  bool hex_blob = false;                        // --hex-blob
  char *host = nullptr;                         // --host, -h (a copy the parser owns)
  bool insert_ignore = false;                   // --insert-ignore
  const char *lines_terminated_by = nullptr;    // --lines-terminated-by
  bool lock_tables = true;                      // --lock-tables, -l
  const char *log_error = nullptr;              // --log-error
  unsigned int master_data = 0;                 // --master-data (0 to 2)
  unsigned long max_allowed_packet = 25165824;  // --max_allowed_packet
  unsigned long net_buffer_length = 1047551;    // --net_buffer_length
  bool no_autocommit = false;                   // --no-autocommit
  bool no_create_db = false;                    // --no-create-db, -n
  bool no_create_info = false;                  // --no-create-info, -t
  bool no_data = false;                         // --no-data, -d
  bool order_by_primary = false;                // --order-by-primary
  unsigned int port = 0;                        // --port, -P
  bool quick = true;                            // --quick, -q
  bool quote_names = true;                      // --quote-names, -Q
  bool replace = false;                         // --replace
  bool routines = false;                        // --routines, -R
  bool set_charset = true;                      // --set-charset
  bool single_transaction = false;              // --single-transaction
  bool dump_date = true;                        // --dump-date
  const char *socket = nullptr;                 // --socket, -S
  bool ssl = false;                             // --ssl (also set by the other --ssl- options)
  const char *ssl_ca = nullptr;                 // --ssl-ca
  const char *ssl_capath = nullptr;             // --ssl-capath
  const char *ssl_cert = nullptr;               // --ssl-cert
  const char *ssl_cipher = nullptr;             // --ssl-cipher
  const char *ssl_key = nullptr;                // --ssl-key
  bool ssl_verify_server_cert = false;          // --ssl-verify-server-cert
  const char *tab = nullptr;                    // --tab, -T (tab mode when not null)
  bool triggers = true;                         // --triggers
  bool tz_utc = true;                           // --tz-utc
  const char *user = nullptr;                   // --user, -u
  bool verbose = false;                         // --verbose, -v
  const char *where = nullptr;                  // --where, -w
  unsigned int connect_timeout = 0;             // --connect-timeout (seconds; 0 none)
  unsigned int read_timeout = 0;                // --read-timeout (seconds; 0 none)
  unsigned int send_timeout = 0;                // --send-timeout (seconds; 0 none)
  const char *output_codec_text = nullptr;      // --output-compression, -Z

  // ---- Set by option actions.
  bool xml = false;                   // --xml, -X
  bool comments_given = false;        // --comments was given explicitly
  bool password_prompt = false;       // -p without a value: prompt once the options are read
  char *password = nullptr;           // ko_malloc copy of --password, or null
  unsigned int protocol = 0;          // --protocol: 0 none, 1 tcp, 2 socket, 3 pipe, 4 memory
  const char *result_file = nullptr;  // --result-file (opened only once the run is connected)
  // --ignore-table: "database.table" names never dumped (created before parsing).
  ko_hash ignore_table{};
  bool ignore_table_created = false;

  // ---- Derived once parsing is done.
  unsigned long compatible_mode = 0;  // bit set over the --compatible names
  std::string compatible_mode_text;   // upper-case mode names in bit order, "," between them
  const charset_desc *charset = &ko_charset_latin1;  // --default-character-set's character classes
  // --flush-logs without a global read lock (--lock-all-tables, --master-data and so
  // --delete-master-logs): a flush before each database instead of the one under the lock.
  bool flush_logs_each_database = false;
  output_compression_settings output_compression;  // from --output-compression's text
  int end_flags = 0;               // flags for the end-of-run call (--debug-check, --debug-info)
  char **defaults_argv = nullptr;  // vector built from the option files, kept to be freed
  // The command line's vector and texts in one ko_malloc block: options are parsed from this
  // copy, so that the process's own texts can be rewritten for process listings (options.cpp).
  char **command_line_copy = nullptr;

  // How names are quoted: '"' under the double-quote compatible modes, else '`'.
  name_quoting quoting() const {
    return {(compatible_mode & double_quote_modes) != 0 ? '"' : '`', quote_names, charset};
  }
};
