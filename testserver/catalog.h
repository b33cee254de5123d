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

struct Collation {
  std::string_view name;
  std::string_view charset;
  std::uint16_t id;
  std::uint8_t maxlen;
  bool is_default;
};

const Collation *find_collation(std::string_view name);
const Collation *default_collation(std::string_view charset);
const Collation *collation_by_id(std::uint16_t id);

struct ColumnDef {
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

struct KeyPart {
  std::string column;
  std::optional<std::uint32_t> sub_part;
};

struct KeyDef {
  enum class Kind { primary, unique, index, fulltext };
  Kind kind = Kind::index;
  std::string name;
  std::vector<KeyPart> parts;
};

struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
  std::vector<KeyDef> keys;
  std::string engine = "KoISAM";
  std::string charset;  // table default; inherited from the database when empty
  std::string collation;
  std::string comment;
  bool has_comment = false;
  std::vector<std::string> other_options;  // kept as written, e.g. ROW_FORMAT=DYNAMIC
  std::string tablespace;                  // TABLESPACE name, empty when none
  std::string storage;                     // STORAGE DISK|MEMORY with a tablespace
  std::shared_ptr<RowStore> rows = std::make_shared<RowStore>();
  std::uint64_t next_auto_increment = 1;
  // All rows framed as physical packets numbered for an unfiltered SELECT of every column,
  // built on first use and dropped on any change: serving it is one large write.
  mutable std::shared_ptr<const std::string> wire_image;
  mutable std::uint8_t wire_image_next_seq = 0;

  // The row packets' first number in such a reply: count 1, descriptors, EOF, then rows.
  std::uint8_t first_row_seq() const { return static_cast<std::uint8_t>(columns.size() + 3); }
  void build_wire_image() const;

  const ColumnDef *column(std::string_view name) const;
  std::optional<std::size_t> column_index(std::string_view name) const;
  // Private row store, copied first if a reader still holds the current snapshot.
  RowStore &writable_rows();
};

struct StoredObject {
  enum class Kind { view, trigger, function, procedure, event };
  Kind kind = Kind::view;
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

struct Database {
  std::string name;
  std::string charset = "utf8";
  std::string collation = "utf8_general_ci";
  std::map<std::string, TableDef> tables;
  std::vector<StoredObject> objects;

  const StoredObject *find_object(StoredObject::Kind kind, std::string_view name) const;
};

// What the replication statements answer. The server replicates nothing; these are rows
// for a client that probes a master and its slaves.
struct SlaveHost {
  std::string host;
  int port = 0;
  std::string user;
  std::string password;
};

struct ReplicationProfile {
  std::string master_host;  // empty: SHOW SLAVE STATUS has no row
  int master_port = 0;
  std::vector<SlaveHost> slaves;
  int slave_hosts_columns = 5;  // 5 or 7 (the 7 also list user and password)
};

// Log-file groups and tablespaces with their files, as INFORMATION_SCHEMA.FILES lists them.
struct LogfileGroup {
  std::string name;
  std::string engine;
  std::uint64_t undo_buffer_size = 0;
  std::uint32_t number = 0;
};

struct Tablespace {
  std::string name;
  std::string logfile_group;
  std::string engine;
  std::uint64_t extent_size = 0;
};

struct SpaceFile {
  enum class Kind { undo, data };
  Kind kind = Kind::undo;
  std::string name;
  std::string owner;  // the log-file group of an undo file, the tablespace of a data file
  std::uint64_t initial_size = 0;
  std::uint32_t id = 0;
};

// Flags that SQL modes give to SHOW CREATE TABLE.
struct CreateTextStyle {
  bool quote_names = true;
  bool ansi_quotes = false;
  bool no_table_options = false;
  bool no_field_options = false;
  bool no_key_options = false;
};

// Everything a catalog holds apart from its lock, so that a transaction's snapshot is one copy.
struct CatalogContents {
  std::map<std::string, Database> databases;
  std::string server_version = "5.1.67-log";
  std::uint32_t version_number = 50167;
  bool binlog_on = true;
  bool files_table = true;  // false: INFORMATION_SCHEMA.FILES answers 1109
  std::vector<LogfileGroup> logfile_groups;
  std::vector<Tablespace> tablespaces;
  std::vector<SpaceFile> space_files;
  // Each file is listed once per data node, as a cluster reports it.
  std::uint32_t cluster_nodes = 1;
  ReplicationProfile replication;
  // Binary log and global read lock: shared with every snapshot, never copied.
  std::shared_ptr<ServerConsistency> consistency = std::make_shared<ServerConsistency>();
};

struct Catalog : CatalogContents {
  // Recursive because variable look-ups made while a statement holds the lock lock again.
  std::recursive_mutex mu;

  // A server older than 5.1 answers in the older shapes: no INFORMATION_SCHEMA.VIEWS, no
  // SHOW CREATE TRIGGER, and SHOW CREATE FUNCTION/PROCEDURE without the database collation.
  bool old_server_forms() const { return version_number < 50100; }

  Database *find_db(std::string_view name);
  LogfileGroup *find_logfile_group(std::string_view name);
  Tablespace *find_tablespace(std::string_view name);
};

// Descriptor of a column as it appears in a result of SELECT from its table.
FieldDesc describe_column(const ColumnDef &col, const TableDef &table, const Database &db,
                          std::uint16_t results_charset);
// "int(11) unsigned", "varchar(10)", "enum('a','b')": the type as SHOW FIELDS lists it.
std::string column_type_text(const ColumnDef &col);
std::string show_create_table(const TableDef &t, const Database &db, const CreateTextStyle &style);
std::string quote_identifier(std::string_view name, const CreateTextStyle &style);
// '...' with the escapes the loader reads back.
std::string quote_string(std::string_view value);

}  // namespace kots
