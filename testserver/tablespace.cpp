// Log-file groups and tablespaces: CREATE/ALTER/DROP LOGFILE GROUP and TABLESPACE, and the
// INFORMATION_SCHEMA.FILES and PARTITIONS rows derived from them. The server stores no data in
// these files; they exist so that a dump can write its tablespace statements and read them back.
#include <cctype>
#include <charconv>

#include "testserver/sql_exec.h"
#include "testserver/wire.h"

namespace kots {

namespace {

// 16M, 2G, 1048576, '8K': a size in bytes, with an optional K/M/G suffix.
std::optional<std::uint64_t> size_value(token_cursor &c) {
  // The token is only peeked at until the whole value has proved good, so a refused size stays
  // under the cursor and the caller's syntax error quotes the text from there.
  const sql_token &t = c.peek();
  if (t.kind != token_kind::number && t.kind != token_kind::ident && t.kind != token_kind::string)
    return std::nullopt;
  std::string_view text = t.text;
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // No leading digit, as in "abc", and a number beyond 64 bits both set ec, so neither gets as far
  // as the suffix.
  if (ec != std::errc() || p == text.data()) return std::nullopt;
  std::string_view rest(p, static_cast<std::size_t>(text.data() + text.size() - p));
  // One character may follow the digits: "16M" leaves "M" and gives 16 << 20 = 16777216, while
  // "16MB" leaves two and is refused.
  if (rest.size() > 1) return std::nullopt;
  if (!rest.empty()) {
    switch (std::toupper(static_cast<unsigned char>(rest[0]))) {
      case 'K':
        v <<= 10;
        break;
      case 'M':
        v <<= 20;
        break;
      case 'G':
        v <<= 30;
        break;
      default:
        return std::nullopt;
    }
  }
  c.next();
  return v;
}

// What one statement's option list set. An empty optional means the option was not given, which
// lets run_space choose a default or demand it; a repeated option keeps its last value.
struct space_options {
  std::optional<std::string> add_file;
  std::optional<std::string> drop_file;
  std::optional<std::string> logfile_group;
  std::optional<std::uint64_t> initial_size, undo_buffer_size, extent_size;
  std::optional<std::string> engine;
};

// The options of the four statements, in any order; `undo` says which file kind ADD takes.
bool parse_space_options(token_cursor &c, bool undo, space_options &o) {
  const char *file_kw = undo ? "UNDOFILE" : "DATAFILE";
  while (!c.at_end()) {
    if (c.accept_keywords({"ADD", file_kw})) {
      o.add_file = c.string_literal();
      if (!o.add_file) return false;
    } else if (c.accept_keywords({"DROP", file_kw})) {
      o.drop_file = c.string_literal();
      if (!o.drop_file) return false;
    } else if (c.accept_keywords({"USE", "LOGFILE", "GROUP"})) {
      o.logfile_group = c.name();
      if (!o.logfile_group) return false;
    } else if (c.accept_keyword("STORAGE") || c.accept_keyword("ENGINE")) {
      // Takes the second word of STORAGE ENGINE. When the condition above matched a bare ENGINE,
      // this normally matches nothing, and the "=" is optional in both spellings.
      c.accept_keyword("ENGINE");
      c.accept_symbol("=");
      o.engine = c.word_or_string();
      if (!o.engine) return false;
    } else if (c.peek().kind == token_kind::ident && !c.peek().quoted) {
      // Any other unquoted word is taken as an option name and consumed before it is known to be
      // valid; the chain below rejects unknown ones.
      std::string key = to_upper(c.next().text);
      c.accept_symbol("=");
      if (key == "COMMENT") {
        // The comment text must be a string literal, but it is not kept.
        if (!c.string_literal()) return false;
        continue;
      }
      // These two are flags with no value, so they have to leave before size_value would demand a
      // number.
      if (key == "WAIT" || key == "NO_WAIT") continue;
      std::optional<std::uint64_t> v = size_value(c);
      if (!v) return false;
      if (key == "INITIAL_SIZE")
        o.initial_size = v;
      else if (key == "UNDO_BUFFER_SIZE")
        o.undo_buffer_size = v;
      else if (key == "EXTENT_SIZE")
        o.extent_size = v;
      else if (key != "AUTOEXTEND_SIZE" && key != "MAX_SIZE" && key != "NODEGROUP" &&
               key != "REDO_BUFFER_SIZE")
        return false;
    } else {
      return false;
    }
  }
  return true;
}

// Every refusal that depends on the catalogue, rather than on the grammar, goes through here and
// shares one error code. Dropping a tablespace ts1 that still has files gives "Failed to drop
// TABLESPACE 'ts1': it still has data files".
sql_reply space_error(std::string_view what, std::string_view verb, std::string_view name,
                      std::string_view why) {
  return sql_reply::error(1528, "HY000",
                          "Failed to " + std::string(verb) + " " + std::string(what) + " '" +
                              std::string(name) + "': " + std::string(why));
}

constexpr std::uint64_t undo_extent = 4;  // undo files are counted in 4-byte words

}  // namespace

// Matches without regard to case. The pointer goes into the vector itself, so it is valid only
// until a group is added or removed; run_space calls this with the catalogue mutex held.
logfile_group_def *server_catalog::find_logfile_group(std::string_view name) {
  for (logfile_group_def &g : logfile_groups) {
    if (iequals(g.name, name)) return &g;
  }
  return nullptr;
}

tablespace_def *server_catalog::find_tablespace(std::string_view name) {
  for (tablespace_def &t : tablespaces) {
    if (iequals(t.name, name)) return &t;
  }
  return nullptr;
}

// Runs all three verbs for both kinds of object, starting at the words after the verb. Parsing
// finishes before the catalogue is touched; then create returns from its own branch, while alter
// and drop first look up the existing object and share the code below.
sql_reply sql_executor::run_space(token_cursor &c, space_verb verb) {
  const bool undo = c.accept_keywords({"LOGFILE", "GROUP"});
  if (!undo && !c.accept_keyword("TABLESPACE")) return syntax_error(c.near());
  const char *what = undo ? "LOGFILE GROUP" : "TABLESPACE";
  const char *verb_text = verb == space_verb::create  ? "create"
                          : verb == space_verb::alter ? "alter"
                                                      : "drop";
  std::optional<std::string> name = c.name();
  if (!name) return syntax_error(c.near());
  space_options o;
  if (!parse_space_options(c, undo, o)) return syntax_error(c.near());
  // Held until the return, so that the checks for existing names and files and the change that
  // relies on them happen as one step.
  std::lock_guard lock(cat_.mu);
  auto &files = cat_.space_files;
  // File names are compared exactly, unlike group and tablespace names, and across all owners and
  // both file kinds.
  auto file_named = [&](const std::string &f) {
    return std::find_if(files.begin(), files.end(),
                        [&](const space_file &s) { return s.name == f; });
  };
  // Registers the file named in o.add_file, which must be set: both create paths and the alter
  // path test it first. Returns an error to pass on, or nullopt on success, having changed nothing
  // when it fails.
  auto add_file = [&](const std::string &owner, std::uint64_t size) -> std::optional<sql_reply> {
    if (file_named(*o.add_file) != files.end())
      return space_error(what, verb_text, *name, "file '" + *o.add_file + "' is in use");
    space_file f;
    f.kind = undo ? space_file::file_kind::undo : space_file::file_kind::data;
    f.name = *o.add_file;
    f.owner = owner;
    f.initial_size = size;
    // New files go to the back and erasing keeps the order, so the last id is the highest. With
    // ids 1, 2, 3, dropping 2 makes the next id 4, but dropping 3 hands out 3 again.
    f.id = files.empty() ? 1 : files.back().id + 1;
    files.push_back(std::move(f));
    return std::nullopt;
  };
  const std::uint64_t default_size = 128ull << 20;

  if (verb == space_verb::create) {
    if (!o.add_file) return syntax_error(c.near());
    if (undo) {
      if (cat_.find_logfile_group(*name))
        return space_error(what, verb_text, *name, "it already exists");
      logfile_group_def g;
      g.name = *name;
      g.engine = o.engine.value_or("KoCluster");
      g.undo_buffer_size = o.undo_buffer_size.value_or(8ull << 20);
      g.number = cat_.logfile_groups.empty() ? 1 : cat_.logfile_groups.back().number + 1;
      // The file goes in before the group, so a name already in use returns here with the
      // catalogue unchanged. The tablespace path below keeps the same order.
      if (auto err = add_file(g.name, o.initial_size.value_or(default_size))) return *err;
      cat_.logfile_groups.push_back(std::move(g));
      return sql_reply::ok_reply();
    }
    if (cat_.find_tablespace(*name))
      return space_error(what, verb_text, *name, "it already exists");
    if (!o.logfile_group) return syntax_error(c.near());
    const logfile_group_def *g = cat_.find_logfile_group(*o.logfile_group);
    if (g == nullptr)
      return space_error(what, verb_text, *name, "no LOGFILE GROUP '" + *o.logfile_group + "'");
    tablespace_def t;
    t.name = *name;
    // Stores the group's own spelling, not the statement's, because the drop check and files_rows
    // compare this field with ==.
    t.logfile_group = g->name;
    t.engine = o.engine.value_or(g->engine);
    t.extent_size = o.extent_size.value_or(1ull << 20);
    // files_rows divides the file size by the extent size, so zero must never be stored. Checked
    // before add_file so that no file is left without its tablespace.
    if (t.extent_size == 0) return space_error(what, verb_text, *name, "EXTENT_SIZE is 0");
    if (auto err = add_file(t.name, o.initial_size.value_or(default_size))) return *err;
    cat_.tablespaces.push_back(std::move(t));
    return sql_reply::ok_reply();
  }

  // Takes the name as stored in the catalogue: ALTER TABLESPACE TS1 finds ts1, and the exact
  // comparisons with f.owner below then still match.
  std::string owner;
  if (undo) {
    logfile_group_def *g = cat_.find_logfile_group(*name);
    if (g == nullptr) return space_error(what, verb_text, *name, "it does not exist");
    owner = g->name;
  } else {
    tablespace_def *t = cat_.find_tablespace(*name);
    if (t == nullptr) return space_error(what, verb_text, *name, "it does not exist");
    owner = t->name;
  }
  // The kind is tested as well as the owner, since a logfile group and a tablespace may bear the
  // same name and their files share one list.
  auto owned = [&](const space_file &f) {
    return f.owner == owner && (f.kind == space_file::file_kind::undo) == undo;
  };
  if (verb == space_verb::drop) {
    // The two kinds differ here: a logfile group is refused while a tablespace refers to it but
    // takes its undo files along, whereas a tablespace must have had its data files dropped first.
    if (undo) {
      for (const tablespace_def &t : cat_.tablespaces) {
        if (t.logfile_group == owner)
          return space_error(what, verb_text, *name, "tablespace '" + t.name + "' uses it");
      }
    } else if (std::any_of(files.begin(), files.end(), owned)) {
      return space_error(what, verb_text, *name, "it still has data files");
    }
    // Removes the undo files of a group; for a tablespace the check above has already made sure
    // there is nothing to match.
    std::erase_if(files, owned);
    if (undo)
      std::erase_if(cat_.logfile_groups,
                    [&](const logfile_group_def &g) { return g.name == owner; });
    else
      std::erase_if(cat_.tablespaces, [&](const tablespace_def &t) { return t.name == owner; });
    return sql_reply::ok_reply();
  }
  if (o.add_file) {
    if (auto err = add_file(owner, o.initial_size.value_or(default_size))) return *err;
    return sql_reply::ok_reply();
  }
  if (o.drop_file) {
    auto it = file_named(*o.drop_file);
    // A file that exists but belongs to another owner, or is of the other kind, gets the same
    // answer as one that does not exist.
    if (it == files.end() || !owned(*it))
      return space_error(what, verb_text, *name, "no file '" + *o.drop_file + "'");
    files.erase(it);
    return sql_reply::ok_reply();
  }
  // Reached by an ALTER that names no file to add or drop; other options alone do not make a valid
  // statement here.
  return syntax_error(c.near());
}

// The order is a contract with files_rows, which fills its values by position; a column added or
// moved here must be added or moved there too.
const std::vector<std::string> &files_columns() {
  static const std::vector<std::string> names = {"FILE_ID",
                                                 "FILE_NAME",
                                                 "FILE_TYPE",
                                                 "TABLESPACE_NAME",
                                                 "TABLE_SCHEMA",
                                                 "TABLE_NAME",
                                                 "LOGFILE_GROUP_NAME",
                                                 "LOGFILE_GROUP_NUMBER",
                                                 "ENGINE",
                                                 "TOTAL_EXTENTS",
                                                 "EXTENT_SIZE",
                                                 "INITIAL_SIZE",
                                                 "MAXIMUM_SIZE",
                                                 "AUTOEXTEND_SIZE",
                                                 "VERSION",
                                                 "ROW_FORMAT",
                                                 "STATUS",
                                                 "EXTRA"};
  return names;
}

// Builds one row for each pair of file and cluster node, looking up the owner of each file again
// by name. An undo file leads straight to its group, a data file reaches it through its
// tablespace.
row_store files_rows(const server_catalog &cat) {
  row_store rows;
  for (const space_file &f : cat.space_files) {
    const bool undo = f.kind == space_file::file_kind::undo;
    const logfile_group_def *g = nullptr;
    const tablespace_def *t = nullptr;
    for (const tablespace_def &x : cat.tablespaces) {
      if (!undo && x.name == f.owner) t = &x;
    }
    std::string group = undo ? f.owner : (t ? t->logfile_group : "");
    for (const logfile_group_def &x : cat.logfile_groups) {
      if (x.name == group) g = &x;
    }
    // The fallback of 1 keeps the division below defined if no tablespace matches the owner.
    std::uint64_t extent = undo ? undo_extent : (t ? t->extent_size : 1);
    std::string engine = undo ? (g ? g->engine : "") : (t ? t->engine : "");
    // A node count of zero is treated as one, so each file shows up at least once.
    for (std::uint32_t node = 1; node <= std::max<std::uint32_t>(cat.cluster_nodes, 1); ++node) {
      std::string extra = "CLUSTER_NODE=" + std::to_string(node);
      if (undo && g) extra += ";UNDO_BUFFER_SIZE=" + std::to_string(g->undo_buffer_size);
      // Total extents are the size divided by the extent, rounded down: the default 128 MiB gives
      // 128 extents of 1 MiB for a data file, and 33554432 extents of 4 bytes for an undo file.
      rows.push_back(
          encode_row({std::to_string(f.id), f.name, undo ? "UNDO LOG" : "DATAFILE",
                      undo ? sql_value() : sql_value(f.owner), std::nullopt, std::nullopt, group,
                      g ? sql_value(std::to_string(g->number)) : std::nullopt, engine,
                      std::to_string(f.initial_size / extent), std::to_string(extent),
                      std::to_string(f.initial_size), std::to_string(f.initial_size), "0", "1",
                      "FIXED", "NORMAL", extra}));
    }
  }
  return rows;
}

const std::vector<std::string> &partitions_columns() {
  static const std::vector<std::string> names = {"TABLE_SCHEMA", "TABLE_NAME", "PARTITION_NAME",
                                                 "TABLESPACE_NAME"};
  return names;
}

// One row per table, with no partition name; a table without a tablespace gets NULL rather than an
// empty string.
row_store partitions_rows(const server_catalog &cat) {
  row_store rows;
  for (const auto &[dn, db] : cat.databases) {
    if (iequals(dn, "information_schema")) continue;
    for (const auto &[tn, t] : db.tables) {
      rows.push_back(encode_row(
          {dn, tn, std::nullopt, t.tablespace.empty() ? sql_value() : sql_value(t.tablespace)}));
    }
  }
  return rows;
}

}  // namespace kots
