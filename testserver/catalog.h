// The server's catalog: databases, tables with their column and key definitions and rows,
// and the stored text of views, triggers, routines and events. One mutex guards all of it;
// row sets are shared immutable snapshots, so a long SELECT streams without holding the lock.
// Column descriptors are derived here from definitions; statements live in sql_exec.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "testserver/consistency.h"
#include "testserver/result.h"

namespace kots {

struct collation_info {
  std::string_view name;
  std::string_view charset;
  std::uint16_t id;
  std::uint8_t maxlen;
  bool is_default;
};

const collation_info *find_collation(std::string_view name);
const collation_info *default_collation(std::string_view charset);
const collation_info *collation_by_id(std::uint16_t id);

struct column_def {
  std::string name;
  std::string type;  // lower-case base name: int, varchar, enum, ...
  std::optional<std::uint32_t> length;
  std::optional<std::uint32_t> scale;
  std::vector<std::string> members;  // enum and set values
  bool is_unsigned = false;
  bool zerofill = false;
  std::string charset;    // explicit CHARACTER SET, empty when inherited
  std::string collation;  // explicit COLLATE, empty when inherited
  bool not_null = false;
  bool has_default = false;
  std::optional<std::string> default_value;  // nullopt with has_default: DEFAULT NULL
  bool default_is_expression = false;        // CURRENT_TIMESTAMP
  bool on_update_now = false;
  bool auto_increment = false;
  std::string comment;
  // Wire overrides for test catalogs that need descriptors a definition cannot produce.
  std::optional<std::uint8_t> wire_type;
  std::optional<std::uint16_t> wire_flags;
};

struct key_part {
  std::string column;
  std::optional<std::uint32_t> sub_part;
};

struct key_def {
  enum class key_kind { primary, unique, index, fulltext };
  key_kind kind = key_kind::index;
  std::string name;
  std::vector<key_part> parts;
};

struct table_def {
  std::string name;
  std::vector<column_def> columns;
  std::vector<key_def> keys;
  std::string engine = "KoISAM";
  std::string charset;  // table default; inherited from the database when empty
  std::string collation;
  std::string comment;
  bool has_comment = false;
  std::vector<std::string> other_options;  // kept as written, e.g. ROW_FORMAT=DYNAMIC
  std::string tablespace;                  // TABLESPACE name, empty when none
  std::string storage;                     // STORAGE DISK|MEMORY with a tablespace
  std::shared_ptr<row_store> rows = std::make_shared<row_store>();
  std::uint64_t next_auto_increment = 1;
  // All rows framed as physical packets numbered for an unfiltered SELECT of every column,
  // built on first use and dropped on any change: serving it is one large write.
  mutable std::shared_ptr<const framed_image> wire_image;
  mutable std::uint8_t wire_image_next_seq = 0;
  // The bytes of all rows (SHOW TABLE STATUS's Data_length), summed on first use and dropped
  // with the wire image on any change: a listing of many tables must not walk every row.
  mutable std::optional<std::size_t> data_length_cache;

  // The row packets' first number in such a reply: count 1, descriptors, EOF, then rows.
  std::uint8_t first_row_seq() const { return static_cast<std::uint8_t>(columns.size() + 3); }
  void build_wire_image() const;
  std::size_t data_length() const;

  const column_def *column(std::string_view name) const;
  std::optional<std::size_t> column_index(std::string_view name) const;
  // Private row store, copied first if a reader still holds the current snapshot.
  row_store &writable_rows();
};

struct stored_object {
  enum class object_kind { view, trigger, function, procedure, event };
  object_kind kind = object_kind::view;
  std::string name;
  std::string text;  // the CREATE statement as received
  std::string definer;
  std::string sql_mode;
  // The session and database settings in force at creation, which SHOW CREATE reports so that
  // a dump recreates the object under the same ones.
  std::string character_set_client = "utf8";
  std::string collation_connection = "utf8_general_ci";
  std::string db_collation;  // empty: the database's current collation
  // views
  std::string security = "DEFINER";
  std::string check_option = "NONE";
  std::string select_text;
  // triggers
  std::string table;
  std::string timing;
  std::string event;
  std::string statement;
};

struct database {
  std::string name;
  std::string charset = "utf8";
  std::string collation = "utf8_general_ci";
  std::map<std::string, table_def> tables;
  std::vector<stored_object> objects;

  const stored_object *find_object(stored_object::object_kind kind, std::string_view name) const;
};

// What the replication statements answer. The server replicates nothing; these are rows
// for a client that probes a master and its slaves.
struct slave_host {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
};

struct replication_profile {
  std::string master_host;  // empty: SHOW SLAVE STATUS has no row
  int master_port = 0;
  std::vector<slave_host> slaves;
  int slave_hosts_columns = 5;  // 5 or 7 (the 7 also list user and password)
};

// Log-file groups and tablespaces with their files, as INFORMATION_SCHEMA.FILES lists them.
struct logfile_group_def {
  std::string name;
  std::string engine;
  std::uint64_t undo_buffer_size = 0;
  std::uint32_t number = 0;
};

struct tablespace_def {
  std::string name;
  std::string logfile_group;
  std::string engine;
  std::uint64_t extent_size = 0;
};

struct space_file {
  enum class file_kind { undo, data };
  file_kind kind = file_kind::undo;
  std::string name;
  std::string owner;  // the log-file group of an undo file, the tablespace of a data file
  std::uint64_t initial_size = 0;
  std::uint32_t id = 0;
};

// Flags that SQL modes give to SHOW CREATE TABLE.
struct create_text_style {
  bool quote_names = true;
  bool ansi_quotes = false;
  bool no_table_options = false;
  bool no_field_options = false;
  bool no_key_options = false;
};

// Everything a catalog holds apart from its lock, so that a transaction's snapshot is one copy.
struct catalog_contents {
  std::map<std::string, database> databases;
  std::string server_version = "5.1.67-log";
  std::uint32_t version_number = 50167;
  bool binlog_on = true;
  bool files_table = true;  // false: INFORMATION_SCHEMA.FILES answers 1109
  std::vector<logfile_group_def> logfile_groups;
  std::vector<tablespace_def> tablespaces;
  std::vector<space_file> space_files;
  // Each file is listed once per data node, as a cluster reports it.
  std::uint32_t cluster_nodes = 1;
  replication_profile replication;
  // Binary log and global read lock: shared with every snapshot, never copied.
  std::shared_ptr<server_consistency> consistency = std::make_shared<server_consistency>();
};

struct server_catalog : catalog_contents {
  // Recursive because variable look-ups made while a statement holds the lock lock again.
  std::recursive_mutex mu;

  // A server older than 5.1 answers in the older shapes: no INFORMATION_SCHEMA.VIEWS, no
  // SHOW CREATE TRIGGER, and SHOW CREATE FUNCTION/PROCEDURE without the database collation.
  bool old_server_forms() const { return version_number < 50100; }

  database *find_db(std::string_view name);
  logfile_group_def *find_logfile_group(std::string_view name);
  tablespace_def *find_tablespace(std::string_view name);
};

// Descriptor of a column as it appears in a result of SELECT from its table.
field_desc describe_column(const column_def &col, const table_def &table, const database &db,
                           std::uint16_t results_charset);
// "int(11) unsigned", "varchar(10)", "enum('a','b')": the type as SHOW FIELDS lists it.
std::string column_type_text(const column_def &col);
std::string show_create_table(const table_def &t, const database &db,
                              const create_text_style &style);
std::string quote_identifier(std::string_view name, const create_text_style &style);
// '...' with the escapes the loader reads back.
std::string quote_string(std::string_view value);

}  // namespace kots
