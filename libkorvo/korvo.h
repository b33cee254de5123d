// The public interface of the Korvo client library: the connection handle and its options, the
// result-set types, the protocol operation table and every public call (connecting and
// authenticating, commands and results, options, errors, escaping, information, administrative
// commands and query routing).
//
// Which module defines what:
//   vio.cpp, net.cpp, compress.cpp     transport, packets, compression, length-encoded integers
//   protocol.cpp   cli_safe_read, cli_advanced_command, read_ok_packet, free_old_query
//   connect.cpp    korvo_real_connect and everything of connecting and ending a connection,
//                  korvo_select_db, korvo_set_character_set, korvo_change_user,
//                  cli_read_change_user_result, read_user_name, ko_connect
//   library.cpp    korvo_server_init/end, korvo_init, korvo_get_parameters, korvo_port,
//                  korvo_unix_port, korvo_thread_*, korvo_embedded
//   errmsg.cpp     client_errors, init_client_errs, set_korvo_error, set_korvo_extended_error,
//                  net_clear_error, korvo_errno, korvo_error, korvo_sqlstate
//   password.cpp, sha1.cpp   password scrambling (password.h, sha1.h)
//   everything else declared here: results, commands, client API and option modules.
// This header does not describe prepared statements beyond the forward declaration.
#pragma once

#include <cstddef>
#include <cstdint>

#include "kosys/arena.h"
#include "kosys/containers.h"
#include "libkorvo/net.h"
#include "libkorvo/vio.h"

// Only pointers to these types appear in this header, so a declaration is enough. stmt_handle in
// particular has to stay a forward declaration: korvo_stmt.h defines it and includes this header
// itself.
struct charset_desc;
struct hostent;
struct stmt_handle;
struct korvo_handle;

// ---- capability flags (64-bit word; the handshake carries the low 32 or 16 bits)
inline constexpr std::uint64_t cap_long_password = 0x1;
inline constexpr std::uint64_t cap_found_rows = 0x2;
inline constexpr std::uint64_t cap_all_column_flags = 0x4;
inline constexpr std::uint64_t cap_db_in_handshake = 0x8;
inline constexpr std::uint64_t cap_compression = 0x20;
inline constexpr std::uint64_t cap_local_infile = 0x80;
inline constexpr std::uint64_t cap_protocol_v41 = 0x200;
inline constexpr std::uint64_t cap_interactive = 0x400;
inline constexpr std::uint64_t cap_tls = 0x800;
inline constexpr std::uint64_t cap_no_sigpipe = 0x1000;
inline constexpr std::uint64_t cap_transactions = 0x2000;
// Highest flag that still fits the 16-bit form of the handshake. The flags of cap_client_always
// add up to 0xA205, so they fit it too.
inline constexpr std::uint64_t cap_scramble_v41 = 0x8000;
// From here on a flag lies above bit 15 and is lost when only the low 16 bits are carried: 0x10000
// & 0xFFFF is 0.
inline constexpr std::uint64_t cap_multi_statements = 0x10000;
inline constexpr std::uint64_t cap_multi_results = 0x20000;
inline constexpr std::uint64_t cap_verify_server_cn = 0x40000000;
// Bit 31, the last one the 32-bit form can carry. A new flag above it would exist only in the
// 64-bit words on the client side.
inline constexpr std::uint64_t cap_keep_options = 0x80000000;
// Always requested by the client.
inline constexpr std::uint64_t cap_client_always = cap_long_password | cap_all_column_flags |
                                                   cap_protocol_v41 | cap_transactions |
                                                   cap_scramble_v41;

// ---- server status flags
inline constexpr std::uint32_t status_in_transaction = 0x1;
inline constexpr std::uint32_t status_autocommit = 0x2;
inline constexpr std::uint32_t status_more_results = 0x8;
// korvo_real_escape_string tests this bit in the handle's status_flags on every call: set selects
// quote doubling, clear selects backslash escapes. Text has to be escaped under the mode in which
// the server will read it, so a string escaped before the bit changes follows the wrong rule
// afterwards. The bits 0x40 and 0x80 are taken by the cursor flags in korvo_stmt.h.
inline constexpr std::uint32_t status_no_backslash_escapes = 0x200;

// ---- command bytes
enum korvo_command : unsigned char {
  // The values are what goes over the wire as a single byte, so they are fixed by the protocol.
  // The gaps in the numbering must stay, and a new command needs its explicit number.
  cmd_quit = 1,
  cmd_init_db = 2,
  cmd_query = 3,
  cmd_field_list = 4,
  cmd_refresh = 7,
  cmd_shutdown = 8,
  cmd_statistics = 9,
  cmd_process_info = 10,
  cmd_process_kill = 12,
  cmd_debug = 13,
  cmd_ping = 14,
  cmd_change_user = 17,
  cmd_stmt_prepare = 22,
  cmd_stmt_execute = 23,
  cmd_stmt_send_long_data = 24,
  cmd_stmt_close = 25,
  cmd_stmt_reset = 26,
  cmd_set_option = 27,
  cmd_stmt_fetch = 28,
};

// ---- column type codes
enum korvo_field_type : unsigned {
  type_decimal = 0,
  type_tiny = 1,
  type_short = 2,
  type_long = 3,
  type_float = 4,
  type_double = 5,
  type_null = 6,
  type_timestamp = 7,
  type_longlong = 8,
  type_int24 = 9,
  type_date = 10,
  type_time = 11,
  type_datetime = 12,
  type_year = 13,
  type_newdate = 14,
  type_varchar = 15,
  type_bit = 16,
  // The codes jump from 16 to 246. They all fit one byte, but a table indexed by type code needs
  // 256 entries or a check for the range between.
  type_newdecimal = 246,
  type_enum = 247,
  type_set = 248,
  type_tiny_blob = 249,
  type_medium_blob = 250,
  type_long_blob = 251,
  type_blob = 252,
  type_var_string = 253,
  type_string = 254,
  type_geometry = 255,
};

inline constexpr std::uint32_t colflag_unsigned = 0x20;
inline constexpr std::uint32_t colflag_numeric = 0x8000;
inline constexpr unsigned binary_charset_number = 63;

// ---- option codes of korvo_options
enum korvo_option : unsigned {
  option_connect_timeout = 0,
  option_compress = 1,
  option_named_pipe = 2,
  option_init_command = 3,
  option_read_default_file = 4,
  option_read_default_group = 5,
  option_charset_dir = 6,
  option_charset_name = 7,
  option_local_infile = 8,
  option_protocol = 9,
  option_shared_memory_base_name = 10,
  option_read_timeout = 11,
  option_write_timeout = 12,
  option_use_result = 13,
  option_use_remote_connection = 14,
  option_use_embedded_connection = 15,
  // Equals the 16 that korvo_init leaves in connection_options::connection_method, which holds one
  // of these option codes rather than a korvo_protocol value.
  option_guess_connection = 16,
  option_client_ip = 17,
  option_secure_auth = 18,
  option_report_data_truncation = 19,
  option_reconnect = 20,
  option_verify_server_cert = 21,
};

// protocol_choice values
enum korvo_protocol : unsigned {
  protocol_default = 0,
  protocol_tcp = 1,
  protocol_socket = 2,
  protocol_pipe = 3,
  protocol_memory = 4,
};

// What is still waiting to be read on the connection. Replies share one byte stream, so pending
// rows must be read off before the reply to a later command can be found. conn_ready is 0, so a
// zero-filled handle starts in that state.
enum korvo_conn_state : int {
  conn_ready = 0,
  conn_result_pending = 1,
  conn_rows_streaming = 2,
  conn_stmt_result_pending = 3,  // binary rows of a statement wait on the connection
};

// Result of korvo_rpl_query_type, which sorts a statement by the kind of server it should go to.
enum korvo_query_kind : int {
  query_kind_master = 0,
  query_kind_slave = 1,
  query_kind_admin = 2,
};

// ---- result sets
struct korvo_field {
  // Each of the seven texts has a matching _len member below. A change to one of these pointers
  // has to update its length as well.
  char *col_name;
  char *col_orig_name;
  char *table_alias;
  char *table_orig_name;
  char *schema_name;
  char *catalog_name;
  char *default_value;
  std::uint64_t display_width;
  // Measured from the data, not declared by the column. For prepared statements the result_skip_fn
  // of a bind slot does this measurement without delivering the value.
  std::uint64_t longest_value;
  std::uint32_t col_name_len;
  std::uint32_t col_orig_name_len;
  std::uint32_t table_alias_len;
  std::uint32_t table_orig_name_len;
  std::uint32_t schema_name_len;
  std::uint32_t catalog_name_len;
  std::uint32_t default_value_len;
  std::uint32_t col_flags;
  std::uint32_t decimal_digits;
  std::uint32_t charset_number;
  korvo_field_type col_type;
};

// Values of one row (null for SQL NULL), followed by one pointer just past the last terminator.
using korvo_row = char **;

// One row in a singly linked list. There is no back link or index, so reaching row n means walking
// n links from first_row. korvo_row_tell and korvo_row_seek pass these nodes around as positions,
// which are valid only while the row set they belong to exists.
struct row_node {
  row_node *next_row;
  // For a text result with 3 columns, values[0] to values[2] are the columns and values[3] is the
  // end pointer. Binary rows of a statement use the same node differently: values[0] and values[1]
  // are just the start and end of the packed row.
  korvo_row values;
};

// A list of rows together with the arena for its memory, so a whole set is released at once
// instead of node by node. korvo_result refers to one by pointer, while a statement embeds one as
// binary_rows.
struct row_set {
  row_node *first_row;
  alloc_root_arena row_arena;
  std::uint64_t row_total;
  std::uint32_t value_count;
};

struct korvo_methods;
// What the threads working on a streamed result's batches share (results.cpp).
struct row_batch_reading;

struct korvo_result {
  std::uint64_t rows_read;
  korvo_field *column_defs;
  row_set *stored_rows;  // null for a streamed result
  row_node *row_cursor;
  std::uint64_t *value_lengths;
  korvo_handle *connection;  // streaming connection, or null
  const korvo_methods *method_table;
  korvo_row row_slots;
  korvo_row current_row;
  row_batch_reading *batch_reading;  // from the first korvo_fetch_row_batch on, or null
  alloc_root_arena column_arena;
  std::uint32_t column_count;
  std::uint32_t next_column;
  bool at_end;
  bool fetch_cancelled;
};

// ---- the protocol operation table, in slot order
struct korvo_methods {
  // The order of the members matters to any positional initialiser of the table. Several slots
  // share a type, for example read_query_result and next_result, or stmt_execute, read_binary_rows
  // and read_rows_from_cursor, so swapping two of them would still compile and call the wrong
  // operation.
  int (*read_query_result)(korvo_handle *);
  // Header and argument are passed as two pointer and length pairs, so a caller can put fixed
  // fields in front of a long text without copying both into one buffer.
  int (*advanced_command)(korvo_handle *, korvo_command, const unsigned char *header,
                          std::size_t header_length, const unsigned char *argument,
                          std::size_t argument_length, bool skip_reply, stmt_handle *);
  row_set *(*read_rows)(korvo_handle *, korvo_field *descriptors, unsigned count);
  korvo_result *(*use_result)(korvo_handle *);
  // Receives no lengths, but they follow from the distances between the row's pointers. With
  // values "ab", "" and "xyz" stored back to back, the pointers are at offsets 0, 3 and 4 and the
  // end pointer at 8, so the lengths are 3-0-1 = 2, 4-3-1 = 0 and 8-4-1 = 3. A null entry has no
  // position, so the value before it must be measured against the next non-null pointer.
  void (*fetch_lengths)(std::uint64_t *to, korvo_row row, unsigned count);
  void (*flush_use_result)(korvo_handle *);
  korvo_field *(*list_fields)(korvo_handle *);
  int (*read_prepare_result)(korvo_handle *, stmt_handle *);
  int (*stmt_execute)(stmt_handle *);
  int (*read_binary_rows)(stmt_handle *);
  int (*unbuffered_fetch)(korvo_handle *, char **row);
  void *unused_slot;
  const char *(*read_statistics)(korvo_handle *);
  int (*next_result)(korvo_handle *);
  int (*read_change_user_result)(korvo_handle *, const char *password);
  int (*read_rows_from_cursor)(stmt_handle *);
};

// The client's table, installed in every handle by korvo_real_connect.
extern const korvo_methods client_methods;

// ---- local-infile handlers
using infile_init_fn = int (*)(void **state, const char *file_name, void *user_data);
using infile_read_fn = int (*)(void *state, char *buffer, unsigned length);
using infile_end_fn = void (*)(void *state);
using infile_error_fn = int (*)(void *state, char *message, unsigned length);

// ---- connection options
struct connection_options {
  std::uint32_t connect_timeout_secs;
  std::uint32_t read_timeout_secs;
  std::uint32_t write_timeout_secs;
  std::uint32_t default_port;
  std::uint32_t protocol_choice;  // korvo_protocol
  std::uint64_t extra_client_caps;
  char *default_host;
  char *default_user;
  char *default_password;
  char *default_socket;
  char *default_db;
  // A ko_malloc'ed dynamic_array of char * elements, each a ko_malloc'ed text; created on first
  // use (8-byte elements, 5 at a time) and freed by korvo_close_free_options.
  dynamic_array *init_statements;
  char *options_file;
  char *options_group;
  char *charset_directory;
  char *charset_wanted;
  char *tls_key;
  char *tls_cert;
  char *tls_ca;
  char *tls_ca_path;
  char *tls_cipher;
  char *shared_memory_name;
  std::uint64_t max_packet_override;
  bool want_tls;
  bool want_compression;
  bool named_pipe_flag;
  bool probe_replication;
  bool parse_replication_queries;
  // Stored in the negative sense, so zero-filled options leave reads from the master enabled.
  bool reads_from_master_off;
  unsigned connection_method;  // korvo_option code, 16 after korvo_init
  char *client_address;
  bool refuse_old_auth;
  bool report_truncation;
  // The four handlers form one set. infile_init receives infile_user_data and hands back its own
  // state through the void ** parameter; read, end and error then get that state, not the user
  // data. Replacing just one of them would pass it a state it did not create.
  infile_init_fn infile_init;
  infile_read_fn infile_read;
  infile_end_fn infile_end;
  infile_error_fn infile_error;
  void *infile_user_data;
};

// ---- the connection handle
inline constexpr std::size_t scramble_length = 20;
inline constexpr std::size_t scramble_length_323 = 8;
// Without the terminator: read_user_name needs a buffer of 48 + 1 = 49 bytes, so its callers have
// to change together with this value.
inline constexpr std::size_t username_length = 48;  // longest user name sent
inline constexpr std::size_t db_name_length = 192;  // longest database name sent

// The state of one connection. Besides the transport it holds the column descriptions and the
// counters of the latest reply, the options, and the links to other handles and to the statements
// created on it. Almost every call of the library works on it without any lock in the structure,
// so two threads must not use one handle at the same time.
struct korvo_handle {
  ko_net net_state;  // first: the connection's error fields live here
  void *tls_connector;
  char *host_name;
  char *user_name;
  char *password;
  char *socket_path;
  char *server_version_text;
  // Since host_name, socket_path and server_version_text point into this block, only this pointer
  // may be freed, and the other three become invalid with it.
  char *host_description;  // one allocation holding host_name, socket_path, server_version_text
  char *info_text;
  char *current_db;
  const charset_desc *conn_charset;
  korvo_field *columns;
  alloc_root_arena column_arena;
  // The "no count" value is 18446744073709551615 when read as unsigned, so a caller has to compare
  // against it before treating the number as a row count.
  std::uint64_t rows_affected;  // all bits set: no count
  std::uint64_t last_insert_id;
  std::uint64_t connection_id;
  std::uint64_t last_packet_length;
  std::uint32_t port_number;
  std::uint64_t client_caps;
  std::uint64_t server_caps;
  std::uint32_t greeting_protocol;
  std::uint32_t column_count;
  std::uint32_t status_flags;
  std::uint32_t server_charset_number;
  std::uint32_t warnings;
  connection_options conn_options;
  korvo_conn_state conn_state;
  bool owns_handle;
  bool auto_reconnect;
  // 20 scramble bytes plus one for a terminator, 21 in total.
  char scramble_buf[scramble_length + 1];
  bool is_pivot;
  // These links lead to complete handles, each with its own socket, options and error fields.
  // Routing a query therefore means choosing another handle, not switching the transport inside
  // this one.
  korvo_handle *master_link;
  korvo_handle *next_slave_link;
  korvo_handle *last_slave_used;
  korvo_handle *last_connection_used;
  // The nodes are the list_entry members inside the statements, whose owner points back here.
  // Before the handle goes away the statements must be detached with stmt_detach_all, or their
  // owner pointers would dangle.
  list_node *statement_list;
  const korvo_methods *method_table;
  // Points at a flag stored outside the handle. It must be reset before the object holding that
  // flag is released, or a later write through it would hit freed memory.
  bool *unbuffered_owner_flag;
  char *info_scratch;
};

// ---- process-wide library state
struct client_parameters {
  // Pointers to the limits, not copies, so a write through them takes effect for the whole process
  // and not for a single connection.
  std::uint64_t *p_max_allowed_packet;
  std::uint64_t *p_net_buffer_length;
};

extern unsigned korvo_port;
extern char *korvo_unix_port;
extern bool korvo_client_init;
extern bool org_ko_init_done;
extern client_parameters korvo_internal_parameters;
// Shared by the whole process, unlike the error fields of a handle: a later failure overwrites an
// earlier one, whichever connection or thread it came from.
extern unsigned korvo_server_last_errno;
extern char korvo_server_last_error[ko_net_errmsg_size];
// An SQLSTATE has five characters, which with the terminator exactly fill the char[6] in
// stmt_handle.
extern const char *unknown_sqlstate;         // "HY000"
extern const char *not_error_sqlstate;       // "00000"
extern const char *cant_connect_sqlstate;    // "08001"
extern const char *default_korvo_unix_port;  // "/tmp/korvo.sock"
// The descriptor a new handle starts with (latin1_swedish_ci); connecting replaces it.
extern const charset_desc *default_client_charset_info;
inline constexpr unsigned default_korvo_port = 3306;
inline constexpr unsigned korvo_protocol_version = 10;

// ---- start-up, handles, options
[[nodiscard]] int korvo_server_init(int argc, char **argv, char **groups);
void korvo_server_end();
[[nodiscard]] int korvo_thread_init();
void korvo_thread_end();
[[nodiscard]] unsigned korvo_thread_safe();
[[nodiscard]] bool korvo_embedded();
[[nodiscard]] korvo_handle *korvo_init(korvo_handle *handle);
[[nodiscard]] client_parameters *korvo_get_parameters();
[[nodiscard]] int korvo_options(korvo_handle *handle, korvo_option code, const void *argument);
[[nodiscard]] int korvo_ssl_set(korvo_handle *handle, const char *key, const char *cert,
                                const char *ca, const char *capath, const char *cipher);
void korvo_read_default_options(connection_options *options, const char *file, const char *group);
void korvo_debug(const char *text);

// ---- connecting and ending (connect.cpp)
[[nodiscard]] korvo_handle *korvo_real_connect(korvo_handle *handle, const char *host,
                                               const char *user, const char *password,
                                               const char *db, unsigned port,
                                               const char *unix_socket, std::uint64_t client_flag);
[[nodiscard]] int ko_connect(int fd, const struct sockaddr *address, unsigned address_length,
                             unsigned timeout_secs);
// Host lookup through the system resolver; null with *resolver_error set when it fails.
[[nodiscard]] hostent *ko_gethostbyname_r(const char *name, hostent *result, char *buffer,
                                          int buffer_length, int *resolver_error);
void ko_gethostbyname_r_free();
void read_user_name(char *buffer);  // 49 bytes
[[nodiscard]] int korvo_init_character_set(korvo_handle *handle);
void end_server(korvo_handle *handle);
void korvo_close(korvo_handle *handle);
void korvo_close_free(korvo_handle *handle);
void korvo_close_free_options(korvo_handle *handle);
[[nodiscard]] int korvo_reconnect(korvo_handle *handle);
[[nodiscard]] int korvo_select_db(korvo_handle *handle, const char *name);
[[nodiscard]] int korvo_set_character_set(korvo_handle *handle, const char *name);
[[nodiscard]] int korvo_change_user(korvo_handle *handle, const char *user, const char *password,
                                    const char *db);
// Reads the reply to cmd_change_user, answering an old-password request with password.
[[nodiscard]] int cli_read_change_user_result(korvo_handle *handle, const char *password);

// ---- commands and replies (protocol.cpp)
[[nodiscard]] unsigned long cli_safe_read(korvo_handle *handle);
[[nodiscard]] int cli_advanced_command(korvo_handle *handle, korvo_command command,
                                       const unsigned char *header, std::size_t header_length,
                                       const unsigned char *argument, std::size_t argument_length,
                                       bool skip_reply, stmt_handle *statement);
// Stores affected rows, insert id, status, warnings and info of the OK packet of the given
// length at packet (its first byte, 0, included) into the handle. Returns 0, or 1 with error
// 2027 when a field runs past the packet's end.
[[nodiscard]] int read_ok_packet(korvo_handle *handle, unsigned char *packet, unsigned long length);
void free_old_query(korvo_handle *handle);

// ---- queries and results
[[nodiscard]] int cli_read_query_result(korvo_handle *handle);
[[nodiscard]] row_set *cli_read_rows(korvo_handle *handle, korvo_field *descriptors,
                                     unsigned count);
[[nodiscard]] korvo_result *cli_use_result(korvo_handle *handle);
void cli_fetch_lengths(std::uint64_t *to, korvo_row row, unsigned count);
void cli_flush_use_result(korvo_handle *handle);
[[nodiscard]] korvo_field *cli_list_fields(korvo_handle *handle);
[[nodiscard]] const char *cli_read_statistics(korvo_handle *handle);
[[nodiscard]] korvo_field *unpack_fields(row_set *data, alloc_root_arena *arena, unsigned fields,
                                         bool default_value, std::uint64_t server_caps);
[[nodiscard]] int korvo_send_query(korvo_handle *handle, const char *text, unsigned long length);
[[nodiscard]] int korvo_real_query(korvo_handle *handle, const char *text, unsigned long length);
[[nodiscard]] int korvo_query(korvo_handle *handle, const char *text);
[[nodiscard]] int korvo_read_query_result(korvo_handle *handle);
[[nodiscard]] korvo_result *korvo_store_result(korvo_handle *handle);
[[nodiscard]] korvo_result *korvo_use_result(korvo_handle *handle);
[[nodiscard]] korvo_row korvo_fetch_row(korvo_result *result);
[[nodiscard]] std::uint64_t *korvo_fetch_lengths(korvo_result *result);
void korvo_free_result(korvo_result *result);
[[nodiscard]] int korvo_next_result(korvo_handle *handle);
[[nodiscard]] bool korvo_more_results(korvo_handle *handle);
[[nodiscard]] std::uint64_t korvo_num_rows(const korvo_result *result);
[[nodiscard]] unsigned korvo_num_fields(const korvo_result *result);
[[nodiscard]] bool korvo_eof(const korvo_result *result);
[[nodiscard]] korvo_field *korvo_fetch_field(korvo_result *result);
[[nodiscard]] korvo_field *korvo_fetch_field_direct(korvo_result *result, unsigned n);
[[nodiscard]] korvo_field *korvo_fetch_fields(korvo_result *result);
unsigned korvo_field_seek(korvo_result *result, unsigned n);
[[nodiscard]] unsigned korvo_field_tell(const korvo_result *result);
void korvo_data_seek(korvo_result *result, std::uint64_t n);
row_node *korvo_row_seek(korvo_result *result, row_node *node);
[[nodiscard]] row_node *korvo_row_tell(const korvo_result *result);
[[nodiscard]] unsigned korvo_field_count(korvo_handle *handle);
[[nodiscard]] std::uint64_t korvo_affected_rows(korvo_handle *handle);
[[nodiscard]] std::uint64_t korvo_insert_id(korvo_handle *handle);
[[nodiscard]] unsigned korvo_warning_count(korvo_handle *handle);
[[nodiscard]] const char *korvo_info(korvo_handle *handle);
void korvo_set_local_infile_handler(korvo_handle *handle, infile_init_fn init, infile_read_fn read,
                                    infile_end_fn end, infile_error_fn error, void *user_data);
void korvo_set_local_infile_default(korvo_handle *handle);

// ---- errors (errmsg.cpp)
[[nodiscard]] unsigned korvo_errno(korvo_handle *handle);
[[nodiscard]] const char *korvo_error(korvo_handle *handle);
[[nodiscard]] const char *korvo_sqlstate(korvo_handle *handle);
void set_korvo_error(korvo_handle *handle, unsigned code, const char *sqlstate);
void set_korvo_extended_error(korvo_handle *handle, unsigned code, const char *sqlstate,
                              const char *format, ...);
void net_clear_error(korvo_handle *handle);
// Appends to the handle's error text what the packet layer knows about the read or write that
// failed: the time-out that ended it (named timeout_name, or after the direction when null) or
// the TLS library's reason. Nothing when it knows nothing more.
void append_net_failure_note(korvo_handle *handle, const char *timeout_name);

// ---- escaping
[[nodiscard]] unsigned long korvo_real_escape_string(korvo_handle *handle, char *to,
                                                     const char *from, unsigned long length);
[[nodiscard]] unsigned long korvo_escape_string(char *to, const char *from, unsigned long length);
[[nodiscard]] unsigned long korvo_hex_string(char *to, const char *from, unsigned long length);
void talvex_remove_escape(korvo_handle *handle, char *text);

// ---- information
struct korvo_charset_info {
  unsigned number;
  unsigned state;
  const char *csname;
  const char *name;
  const char *comment;
  const char *dir;
  unsigned mbminlen;
  // The largest number of bytes one character can take, so a buffer for n characters needs n *
  // mbmaxlen bytes plus any terminator.
  unsigned mbmaxlen;
};

[[nodiscard]] const char *korvo_get_server_info(korvo_handle *handle);
[[nodiscard]] unsigned long korvo_get_server_version(korvo_handle *handle);
[[nodiscard]] const char *korvo_get_host_info(korvo_handle *handle);
[[nodiscard]] unsigned korvo_get_proto_info(korvo_handle *handle);
[[nodiscard]] const char *korvo_get_client_info();
[[nodiscard]] unsigned long korvo_get_client_version();
[[nodiscard]] unsigned long korvo_thread_id(korvo_handle *handle);
[[nodiscard]] const char *korvo_character_set_name(korvo_handle *handle);
void korvo_get_character_set_info(korvo_handle *handle, korvo_charset_info *out);
[[nodiscard]] const char *korvo_get_ssl_cipher(korvo_handle *handle);
// What a program reads of a connection without reaching into the handle (handle_api.cpp): the
// character set the connection speaks (null before a connection chose one), the server status
// flags of the last reply (status_no_backslash_escapes, ...), and the descriptor of its socket
// (-1 when there is none, or before connecting).
[[nodiscard]] const charset_desc *korvo_character_set(const korvo_handle *handle);
[[nodiscard]] std::uint32_t korvo_server_status(const korvo_handle *handle);
[[nodiscard]] int korvo_socket_descriptor(const korvo_handle *handle);

// ---- administrative commands and listings
[[nodiscard]] int korvo_shutdown(korvo_handle *handle, unsigned level);
[[nodiscard]] int korvo_refresh(korvo_handle *handle, unsigned options);
[[nodiscard]] int korvo_kill(korvo_handle *handle, unsigned long id);
[[nodiscard]] int korvo_set_server_option(korvo_handle *handle, unsigned option);
[[nodiscard]] int korvo_dump_debug_info(korvo_handle *handle);
[[nodiscard]] int korvo_ping(korvo_handle *handle);
[[nodiscard]] const char *korvo_stat(korvo_handle *handle);
[[nodiscard]] bool korvo_autocommit(korvo_handle *handle, bool on);
[[nodiscard]] bool korvo_commit(korvo_handle *handle);
[[nodiscard]] bool korvo_rollback(korvo_handle *handle);
[[nodiscard]] korvo_result *korvo_list_tables(korvo_handle *handle, const char *wild);
[[nodiscard]] korvo_result *korvo_list_dbs(korvo_handle *handle, const char *wild);
[[nodiscard]] korvo_result *korvo_list_fields(korvo_handle *handle, const char *table,
                                              const char *wild);
[[nodiscard]] korvo_result *korvo_list_processes(korvo_handle *handle);
[[nodiscard]] char *get_tty_password(const char *prompt);

// ---- master/slave routing
[[nodiscard]] int korvo_set_master(korvo_handle *handle, const char *host, unsigned port,
                                   const char *user, const char *password);
[[nodiscard]] int korvo_add_slave(korvo_handle *handle, const char *host, unsigned port,
                                  const char *user, const char *password);
[[nodiscard]] int korvo_rpl_probe(korvo_handle *handle);
[[nodiscard]] korvo_query_kind korvo_rpl_query_type(const char *text, int length);
[[nodiscard]] int korvo_master_send_query(korvo_handle *handle, const char *text,
                                          unsigned long length);
[[nodiscard]] int korvo_slave_send_query(korvo_handle *handle, const char *text,
                                         unsigned long length);
[[nodiscard]] int korvo_master_query(korvo_handle *handle, const char *text, unsigned long length);
[[nodiscard]] int korvo_slave_query(korvo_handle *handle, const char *text, unsigned long length);
void korvo_enable_rpl_parse(korvo_handle *handle);
void korvo_disable_rpl_parse(korvo_handle *handle);
[[nodiscard]] int korvo_rpl_parse_enabled(korvo_handle *handle);
void korvo_enable_reads_from_master(korvo_handle *handle);
void korvo_disable_reads_from_master(korvo_handle *handle);
[[nodiscard]] int korvo_reads_from_master_enabled(korvo_handle *handle);
