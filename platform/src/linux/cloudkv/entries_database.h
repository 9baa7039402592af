// The store's SQLite file, as the store itself uses it: the table
//   entries(key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)
// reached through one connection, with keys and values passed only as bound
// parameters. Not thread-safe: the store serialises every use.
#pragma once

#include "sqlite/database.h"

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace platform::cloudkv {

class EntriesDatabase {
public:
  using Entries = std::map<std::string, std::string>; // key to value bytes

  // Opens the file, creating it, its folder and its table when missing; none
  // when that fails, with the reason in `error`. A statement that finds the
  // file locked by another connection waits up to `busyTimeout`, then fails.
  static std::unique_ptr<EntriesDatabase> open(const std::string &path, std::chrono::milliseconds busyTimeout,
                                               std::string &error);
  EntriesDatabase(const EntriesDatabase &) = delete;
  EntriesDatabase &operator=(const EntriesDatabase &) = delete;

  // The value bytes under `key`; none when the key is absent or the read
  // failed (then `error` is set).
  std::optional<std::string> value(const std::string &key, std::string &error);
  // Every entry; none when the read failed.
  std::optional<Entries> entries(std::string &error);

  // Each commits at once; false (with `error`) when the change was not made.
  bool put(const std::string &key, const std::string &value, std::string &error);
  bool remove(const std::string &key, std::string &error);

  // Changes whenever another connection, in this process or another, has
  // committed since the last call; this connection's commits leave it alone.
  std::optional<long long> dataVersion();

  // True while the file can be read and written.
  bool reachableAndWritable();

private:
  explicit EntriesDatabase(sqlite::Database db) : db_(std::move(db)) {}
  bool prepare(std::string &error);

  sqlite::Database db_; // before the statements, so that it outlives them
  sqlite::Statement select_, upsert_, delete_, all_, dataVersion_;
};

} // namespace platform::cloudkv
