// What a dump relies on to be consistent, as the server side of it: the binary log (a list of
// files that rotates on a log flush and shrinks on PURGE), the global read lock of FLUSH TABLES
// WITH READ LOCK that holds off writers of other connections, and the per-transaction snapshot
// of the catalog that a reader in a transaction sees. One instance is shared by the live
// catalog and every snapshot taken of it, so that the log and the lock stay one server-wide
// state while table contents are copied.
//
// The statement handlers live in consistency.cpp; the dispatcher only asks before_dispatch.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kots {

struct server_consistency {
  std::mutex mu;
  std::condition_variable released;
  std::set<std::uint32_t> read_lock_holders;  // connection ids
  double lock_wait_seconds = 50;              // how long a writer waits for the read lock
  // Binary log index, oldest first; the last one is written to.
  std::vector<std::string> binlog_files = {"binlog.000001", "binlog.000002", "binlog.000003"};
  std::uint64_t binlog_position = 106;
};

// The index starts over as BASE.000001 to BASE.000003, the last one current.
void name_binary_logs(server_consistency &state, const std::string &base);
// The next file of the index becomes the current one (a log flush).
void rotate_binary_log(server_consistency &state);
// A connection ends: the global read lock it held is released.
void release_connection_locks(server_consistency &state, std::uint32_t connection);

}  // namespace kots
