// Optional master/slave routing: a handle may head a ring of slave connections and name a master
// connection; statements are classified by their first word and sent to the master, to the next
// slave in turn, or kept on the handle. The probe asks the connected server for its master and
// its slaves. Connections of the ring are created unconnected and connect on first use.
// The dump tool does not use any of this; closing the ring is korvo_close's.
#include <cstdlib>
#include <cstring>

#include "charset/charset.h"
#include "kosys/memory.h"
#include "libkorvo/errmsg.h"
#include "libkorvo/korvo.h"

namespace {

// Returns the first text that is not null. An empty text counts as present and hides the later
// ones.
const char *first_of(const char *a, const char *b, const char *c) {
  if (a != nullptr) return a;
  return b != nullptr ? b : c;
}

// A new, unconnected handle whose missing credentials come from the heading handle.
korvo_handle *spawn_init(korvo_handle *parent, const char *host, unsigned port, const char *user,
                         const char *password) {
  // Only memory is set up here. The connection is opened by connect_on_demand when the first
  // statement needs it.
  korvo_handle *child = korvo_init(nullptr);
  if (child == nullptr) return nullptr;
  connection_options &o = child->conn_options;
  const connection_options &p = parent->conn_options;
  // The child gets its own copies, because it may outlive the texts passed in, such as the row
  // fields of a probe result.
  auto copy = [](const char *text) {
    return text != nullptr ? ko_strdup(text, kof_report) : nullptr;
  };
  // Explicit arguments come first, then what the parent is connected with, then the parent's
  // configured defaults. The host follows the same order.
  o.default_user = copy(first_of(user, parent->user_name, p.default_user));
  o.default_password = copy(first_of(password, parent->password, p.default_password));
  o.default_host = copy(first_of(host, parent->host_name, p.default_host));
  // Unlike the names, the port is not inherited; a 0 is stored as it is.
  o.default_port = port;
  o.default_db = copy(first_of(parent->current_db, p.default_db, nullptr));
  // Statements sent through a ring connection are not routed again.
  child->is_pivot = false;
  return child;
}

void close_foreign_master(korvo_handle *handle) {
  // Closes the master only if it is a separate connection that is not itself marked as a pivot.
  // Without the comparison with handle, a handle that is its own master would close itself here.
  if (handle->master_link != nullptr && handle->master_link != handle &&
      !handle->master_link->is_pivot)
    korvo_close(handle->master_link);
  // The handle becomes its own master, so the link never keeps pointing at the closed connection.
  handle->master_link = handle;
}

// The message of code followed directly by the previous error text, with that code.
void expand_error(korvo_handle *handle, unsigned code) {
  ko_net *net = &handle->net_state;
  // The old text is copied aside first, because the new message is written into the same buffer it
  // comes from.
  char previous[ko_net_errmsg_size];
  std::memcpy(previous, net->error_text, sizeof(previous));
  previous[sizeof(previous) - 1] = '\0';
  const char *prefix = client_error_text(code);
  std::size_t used = strnlen(prefix, sizeof(net->error_text) - 1);
  std::memcpy(net->error_text, prefix, used);
  // The previous text gets the room the prefix leaves, and its end is cut if necessary. In a
  // 512-byte buffer a prefix of 40 bytes leaves 471 for it, plus the terminator.
  std::size_t rest = strnlen(previous, sizeof(net->error_text) - 1 - used);
  std::memcpy(net->error_text + used, previous, rest);
  net->error_text[used + rest] = '\0';
  net->error_code = code;
}

// A missing field gives port 0.
unsigned port_of(const char *text) {
  return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : 0;
}

// Makes the failure of a ring connection visible on the handle the caller holds.
void copy_error(korvo_handle *to, const korvo_handle *from) {
  // A handle can be its own master, and copying a buffer onto itself with memcpy is undefined.
  if (to == from) return;
  to->net_state.error_code = from->net_state.error_code;
  std::memcpy(to->net_state.error_text, from->net_state.error_text, ko_net_errmsg_size);
  std::memcpy(to->net_state.error_sqlstate, from->net_state.error_sqlstate,
              sizeof(to->net_state.error_sqlstate));
}

// A transport marks an open connection. Otherwise the empty arguments leave host, credentials and
// port to the options that spawn_init stored in the connection.
bool connect_on_demand(korvo_handle *connection) {
  if (connection->net_state.transport != nullptr) return true;
  return korvo_real_connect(connection, nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0) !=
         nullptr;
}

bool get_slaves_from_master(korvo_handle *handle) {
  if (!connect_on_demand(handle)) {
    expand_error(handle, client_err_probe_master_connect);
    return false;
  }
  // This stays set after the probe and so changes how the caller's handle behaves on later
  // commands.
  handle->auto_reconnect = true;
  korvo_result *result = nullptr;
  if (korvo_query(handle, "SHOW SLAVE HOSTS") != 0 ||
      (result = korvo_store_result(handle)) == nullptr) {
    expand_error(handle, client_err_probe_slave_hosts);
    return false;
  }
  bool with_credentials = false;
  unsigned port_column = 0;
  // The column count tells the two layouts apart. The host is in column 1 in both; with 5 columns
  // the port is in column 2, with 7 the user and password come first, in columns 2 and 3, and the
  // port in column 4.
  switch (korvo_num_fields(result)) {
    case 5:
      port_column = 2;
      break;
    case 7:
      with_credentials = true;
      port_column = 4;
      break;
    default:
      // Neither host-list layout: nothing can be taken from it.
      korvo_free_result(result);
      // The query itself succeeded, so the message is built on a cleared error text.
      net_clear_error(handle);
      expand_error(handle, client_err_probe_slave_hosts);
      return false;
  }
  bool ok = true;
  while (korvo_row row = korvo_fetch_row(result)) {
    // Without credentials in the list the slaves get those of the handle. A null field in the
    // longer layout ends up the same way, through first_of in spawn_init.
    const char *user = with_credentials ? row[2] : handle->user_name;
    const char *password = with_credentials ? row[3] : handle->password;
    korvo_handle *slave = spawn_init(handle, row[1], port_of(row[port_column]), user, password);
    // Slaves linked by earlier rows stay in the ring although the function reports failure.
    if (slave == nullptr) {
      ok = false;
      break;
    }
    // Inserts directly behind the head, so the order is reversed: rows A, B, C give handle, C, B,
    // A and then whatever followed the head before. The new element must take over the old link
    // before the head is changed.
    slave->next_slave_link = handle->next_slave_link;
    handle->next_slave_link = slave;
  }
  // The rows must stay valid until here, since the loop passes their fields on; spawn_init has
  // copied what it needs.
  korvo_free_result(result);
  return ok;
}

}  // namespace

// Gives the handle a new master without connecting to it. The old master is closed first, so if no
// new handle can be made the call returns 1 and the handle is its own master.
int korvo_set_master(korvo_handle *handle, const char *host, unsigned port, const char *user,
                     const char *password) {
  close_foreign_master(handle);
  korvo_handle *master = spawn_init(handle, host, port, user, password);
  if (master == nullptr) return 1;
  handle->master_link = master;
  return 0;
}

int korvo_add_slave(korvo_handle *handle, const char *host, unsigned port, const char *user,
                    const char *password) {
  korvo_handle *slave = spawn_init(handle, host, port, user, password);
  if (slave == nullptr) return 1;
  // Link the new slave first and the head second; the other way round the rest of the ring would
  // be lost. The newest slave thus comes directly after the head.
  slave->next_slave_link = handle->next_slave_link;
  handle->next_slave_link = slave;
  return 0;
}

// Finds the master from the slave status, then adds the slaves from the host list. Returns 0 only
// if both steps succeed; a master set in the first step remains when the second fails.
int korvo_rpl_probe(korvo_handle *handle) {
  korvo_result *result = nullptr;
  if (korvo_query(handle, "SHOW SLAVE STATUS") != 0 ||
      (result = korvo_store_result(handle)) == nullptr) {
    expand_error(handle, client_err_probe_slave_status);
    return 1;
  }
  korvo_row row = korvo_fetch_row(result);
  // The tests run from left to right, so the row is looked at only if there is one. At least three
  // columns are required because the port is read from the third. No row, or an empty host, means
  // that the server has no master.
  bool is_slave =
      row != nullptr && row[0] != nullptr && row[0][0] != '\0' && korvo_num_fields(result) >= 3;
  if (is_slave) {
    // The null credentials make spawn_init fall back on those of the handle.
    if (korvo_set_master(handle, row[0], port_of(row[2]), nullptr, nullptr) != 0) {
      korvo_free_result(result);
      set_korvo_error(handle, client_err_out_of_memory, unknown_sqlstate);
      return 1;
    }
  } else {
    close_foreign_master(handle);
  }
  korvo_free_result(result);
  return get_slaves_from_master(handle) ? 0 : 1;
}

// Classifies by the first letter in the text and, for c and s, by the letter after it. "(SELECT
// 1)" skips the parenthesis and goes to a slave, "SHOW" is an admin statement, "CREATE" goes to
// the master and "CHECK" is admin again.
korvo_query_kind korvo_rpl_query_type(const char *text, int length) {
  const charset_desc *cs = default_charset_info;
  auto is_letter = [cs](char c) {
    // ctype_map is indexed one above the character value, while lower_map below uses the value
    // itself. The casts keep bytes above 0x7F from becoming negative indexes.
    return (cs->ctype_map[static_cast<unsigned char>(c) + 1] & (cs_class_upper | cs_class_lower)) !=
           0;
  };
  auto lower = [cs](char c) {
    return static_cast<char>(cs->lower_map[static_cast<unsigned char>(c)]);
  };
  // A zero or negative length makes the range empty, and the result is then the master kind.
  const char *end = text + (length > 0 ? length : 0);
  for (const char *pos = text; pos < end; ++pos) {
    if (!is_letter(*pos)) continue;
    // The bound is tested before the next character is read, since text is delimited by length and
    // need not end in a zero.
    const bool next_is_h = pos + 1 < end && lower(pos[1]) == 'h';
    switch (lower(*pos)) {
      case 'a':
      case 'd':
      case 'i':
      case 'l':
      case 'u':
        return query_kind_master;
      case 'c':
        return next_is_h ? query_kind_admin : query_kind_master;
      case 's':
        return next_is_h ? query_kind_admin : query_kind_slave;
      case 'f':
      case 'g':
      case 'r':
        return query_kind_admin;
      default:
        return query_kind_slave;
    }
  }
  // Without any letter nothing shows that a slave could answer, so the master is chosen.
  return query_kind_master;
}

// Sends the statement on the master connection without reading the reply. master_link must not be
// null; it may be the handle itself. An error on another connection is copied to handle, where the
// caller looks for it.
int korvo_master_send_query(korvo_handle *handle, const char *text, unsigned long length) {
  korvo_handle *master = handle->master_link;
  if (!connect_on_demand(master)) {
    copy_error(handle, master);
    return 1;
  }
  master->auto_reconnect = true;
  // Notes on the head handle which connection carries the statement, since the reply is fetched in
  // a separate call.
  handle->last_connection_used = master;
  // The true argument asks the command to skip the reply, which is left to
  // korvo_read_query_result.
  int rc = master->method_table->advanced_command(master, cmd_query, nullptr, 0,
                                                  reinterpret_cast<const unsigned char *>(text),
                                                  length, true, nullptr);
  if (rc != 0) copy_error(handle, master);
  return rc;
}

int korvo_slave_send_query(korvo_handle *handle, const char *text, unsigned long length) {
  korvo_handle *last = handle->last_slave_used;
  // Takes the slave after the last one used, or the first one behind the head at the start. With
  // handle, C, B, A in the ring, successive calls use C, then B, then A. The link followed here
  // must not be null, so slaves have to be added first.
  korvo_handle *slave = last != nullptr ? last->next_slave_link : handle->next_slave_link;
  // The position moves on before the connection is tried, so after a failure the next call goes on
  // to the following slave instead of repeating this one.
  handle->last_connection_used = handle->last_slave_used = slave;
  if (!connect_on_demand(slave)) {
    copy_error(handle, slave);
    return 1;
  }
  slave->auto_reconnect = true;
  int rc = slave->method_table->advanced_command(slave, cmd_query, nullptr, 0,
                                                 reinterpret_cast<const unsigned char *>(text),
                                                 length, true, nullptr);
  if (rc != 0) copy_error(handle, slave);
  return rc;
}

int korvo_master_query(korvo_handle *handle, const char *text, unsigned long length) {
  // After a failed send there is no reply to wait for, so the read is left out and the error stays
  // on handle.
  if (korvo_master_send_query(handle, text, length) != 0) return 1;
  return korvo_read_query_result(handle);
}

int korvo_slave_query(korvo_handle *handle, const char *text, unsigned long length) {
  if (korvo_slave_send_query(handle, text, length) != 0) return 1;
  return korvo_read_query_result(handle);
}

void korvo_enable_rpl_parse(korvo_handle *handle) {
  handle->conn_options.parse_replication_queries = true;
}
void korvo_disable_rpl_parse(korvo_handle *handle) {
  handle->conn_options.parse_replication_queries = false;
}
int korvo_rpl_parse_enabled(korvo_handle *handle) {
  return handle->conn_options.parse_replication_queries ? 1 : 0;
}
void korvo_enable_reads_from_master(korvo_handle *handle) {
  // The flag has the opposite sense of the function names, so enabling clears it and
  // korvo_reads_from_master_enabled inverts it.
  handle->conn_options.reads_from_master_off = false;
}
void korvo_disable_reads_from_master(korvo_handle *handle) {
  handle->conn_options.reads_from_master_off = true;
}
int korvo_reads_from_master_enabled(korvo_handle *handle) {
  return handle->conn_options.reads_from_master_off ? 0 : 1;
}
