/*
 * Keeps keys and value bytes in one SQLite table over a single connection. Opening configures the
 * connection, creates the table and prepares the statements that the later calls reuse. Those
 * calls take a use of their statement, bind what it needs and step it, and the step's outcome
 * decides the result. The reads and writes of entries copy the connection's last error on failure,
 * while the data version query only answers none.
 */
#include "entries_database.h"

namespace platform::cloudkv {

using sqlite::Step;

std::unique_ptr<EntriesDatabase> EntriesDatabase::open(const std::string &path, std::chrono::milliseconds busyTimeout,
                                                       std::string &error) {
  auto db = sqlite::Database::open(path, busyTimeout, error);
  if (!db) {
    return nullptr;
  }
  // Write-ahead logging lets the processes that share the file read while one
  // writes. A commit is on disk before it returns, so a finished write
  // survives the process being killed, or the machine losing power.
  db->execute("PRAGMA journal_mode=WAL");
  db->execute("PRAGMA synchronous=FULL");
  if (!db->execute("CREATE TABLE IF NOT EXISTS entries(key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)")) {
    error = db->lastError();
    return nullptr;
  }
  // The statements are prepared on the database's final home, the member, after the connection has
  // moved into it.
  std::unique_ptr<EntriesDatabase> database(new EntriesDatabase(std::move(*db)));
  if (!database->prepare(error)) {
    return nullptr;
  }
  return database;
}

bool EntriesDatabase::prepare(std::string &error) {
  const auto make = [&](sqlite::Statement &statement, sqlite::Sql sql) {
    statement = db_.prepare(sql, sqlite::Keep::connection);
    if (!statement) {
      error = db_.lastError();
      return false;
    }
    return true;
  };
  // Stops at the first statement that fails, so the error is that statement's own.
  return make(select_, "SELECT value FROM entries WHERE key = ?1") &&
         make(upsert_, "INSERT INTO entries(key, value) VALUES (?1, ?2) "
                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value") &&
         make(delete_, "DELETE FROM entries WHERE key = ?1") && make(all_, "SELECT key, value FROM entries") &&
         make(dataVersion_, "PRAGMA data_version");
}

std::optional<std::string> EntriesDatabase::value(const std::string &key, std::string &error) {
  auto use = select_.use();
  if (!use.bindText(1, key)) {
    error = db_.lastError();
    return std::nullopt;
  }
  // The key is the primary key, so one step settles it: a row or nothing. An absent key leaves the
  // error untouched, so a caller must pass it in empty to tell absence from failure.
  switch (use.step()) {
  case Step::row:
    return use.blob(0);
  case Step::done:
    return std::nullopt;
  case Step::failed:
    break;
  }
  error = db_.lastError();
  return std::nullopt;
}

std::optional<EntriesDatabase::Entries> EntriesDatabase::entries(std::string &error) {
  auto use = all_.use();
  Entries entries;
  for (;;) {
    switch (use.step()) {
    case Step::row:
      entries.emplace(use.blob(0), use.blob(1));
      break;
    // An empty table ends here at once and gives an empty map, not none.
    case Step::done:
      return entries;
    case Step::failed:
      error = db_.lastError();
      // Rows gathered before the failure are dropped, so a partial map is never returned.
      return std::nullopt;
    }
  }
}

bool EntriesDatabase::put(const std::string &key, const std::string &value, std::string &error) {
  auto use = upsert_.use();
  if (!use.bindText(1, key) || !use.bindBlob(2, value) || use.step() != Step::done) {
    error = db_.lastError();
    return false;
  }
  return true;
}

bool EntriesDatabase::remove(const std::string &key, std::string &error) {
  auto use = delete_.use();
  // Deleting an absent key also finishes as done, so it counts as success.
  if (!use.bindText(1, key) || use.step() != Step::done) {
    error = db_.lastError();
    return false;
  }
  return true;
}

std::optional<long long> EntriesDatabase::dataVersion() {
  auto use = dataVersion_.use();
  if (use.step() != Step::row) {
    return std::nullopt;
  }
  return use.integer(0);
}

bool EntriesDatabase::reachableAndWritable() {
  // Tests whether a version could be read, not its value: a version of 0 would still pass.
  return db_.writable() && dataVersion();
}

} // namespace platform::cloudkv
