#include "entries_database.h"

#include <sqlite3.h>

#include <filesystem>

namespace platform::cloudkv {
namespace {

// Resets a statement when its use ends, so that no read transaction stays
// open between calls (it would hide other connections' commits).
class Use {
public:
  explicit Use(sqlite3_stmt *statement) : statement_(statement) {}
  ~Use() {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
  Use(const Use &) = delete;
  Use &operator=(const Use &) = delete;

  bool bindText(int index, const std::string &text) {
    return sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
  }
  bool bindBlob(int index, const std::string &bytes) {
    // A zero-length blob still binds as a blob, never as NULL.
    return sqlite3_bind_blob(statement_, index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                             SQLITE_TRANSIENT) == SQLITE_OK;
  }
  int step() { return sqlite3_step(statement_); }
  std::string column(int index) {
    const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement_, index));
    const int length = sqlite3_column_bytes(statement_, index);
    return bytes == nullptr ? std::string() : std::string(bytes, static_cast<size_t>(length));
  }
  long long integer(int index) { return sqlite3_column_int64(statement_, index); }

private:
  sqlite3_stmt *statement_;
};

} // namespace

void EntriesDatabase::Finalize::operator()(sqlite3_stmt *statement) const noexcept {
  sqlite3_finalize(statement);
}

std::unique_ptr<EntriesDatabase> EntriesDatabase::open(const std::string &path, std::chrono::milliseconds busyTimeout,
                                                       std::string &error) {
  std::error_code ignored; // a folder that cannot be made shows when the file cannot be opened
  if (const auto folder = std::filesystem::path(path).parent_path(); !folder.empty()) {
    std::filesystem::create_directories(folder, ignored);
  }

  sqlite3 *db = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<EntriesDatabase> database(db == nullptr ? nullptr : new EntriesDatabase(db));
  if (opened != SQLITE_OK) {
    error = database ? database->lastError() : sqlite3_errstr(opened);
    return nullptr;
  }
  sqlite3_busy_timeout(db, static_cast<int>(busyTimeout.count()));
  sqlite3_extended_result_codes(db, 1);

  // Write-ahead logging lets the processes that share the file read while one
  // writes. A commit is on disk before it returns, so a finished write
  // survives the process being killed, or the machine losing power.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  if (sqlite3_exec(db, "CREATE TABLE IF NOT EXISTS entries(key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL)",
                   nullptr, nullptr, nullptr) != SQLITE_OK ||
      !database->prepare(error)) {
    if (error.empty()) {
      error = database->lastError();
    }
    return nullptr;
  }
  return database;
}

EntriesDatabase::~EntriesDatabase() {
  select_.reset();
  upsert_.reset();
  delete_.reset();
  all_.reset();
  dataVersion_.reset();
  sqlite3_close(db_);
}

bool EntriesDatabase::prepare(std::string &error) {
  const auto make = [&](Statement &statement, const char *sql) {
    sqlite3_stmt *prepared = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &prepared, nullptr) != SQLITE_OK) {
      error = lastError();
      return false;
    }
    statement.reset(prepared);
    return true;
  };
  return make(select_, "SELECT value FROM entries WHERE key = ?1") &&
         make(upsert_, "INSERT INTO entries(key, value) VALUES (?1, ?2) "
                       "ON CONFLICT(key) DO UPDATE SET value = excluded.value") &&
         make(delete_, "DELETE FROM entries WHERE key = ?1") && make(all_, "SELECT key, value FROM entries") &&
         make(dataVersion_, "PRAGMA data_version");
}

std::string EntriesDatabase::lastError() const {
  return sqlite3_errmsg(db_);
}

std::optional<std::string> EntriesDatabase::value(const std::string &key, std::string &error) {
  Use use(select_.get());
  if (!use.bindText(1, key)) {
    error = lastError();
    return std::nullopt;
  }
  switch (use.step()) {
  case SQLITE_ROW:
    return use.column(0);
  case SQLITE_DONE:
    return std::nullopt;
  default:
    error = lastError();
    return std::nullopt;
  }
}

std::optional<EntriesDatabase::Entries> EntriesDatabase::entries(std::string &error) {
  Use use(all_.get());
  Entries entries;
  for (;;) {
    switch (use.step()) {
    case SQLITE_ROW:
      entries.emplace(use.column(0), use.column(1));
      break;
    case SQLITE_DONE:
      return entries;
    default:
      error = lastError();
      return std::nullopt;
    }
  }
}

bool EntriesDatabase::put(const std::string &key, const std::string &value, std::string &error) {
  Use use(upsert_.get());
  if (!use.bindText(1, key) || !use.bindBlob(2, value) || use.step() != SQLITE_DONE) {
    error = lastError();
    return false;
  }
  return true;
}

bool EntriesDatabase::remove(const std::string &key, std::string &error) {
  Use use(delete_.get());
  if (!use.bindText(1, key) || use.step() != SQLITE_DONE) {
    error = lastError();
    return false;
  }
  return true;
}

std::optional<long long> EntriesDatabase::dataVersion() {
  Use use(dataVersion_.get());
  if (use.step() != SQLITE_ROW) {
    return std::nullopt;
  }
  return use.integer(0);
}

bool EntriesDatabase::reachableAndWritable() {
  return sqlite3_db_readonly(db_, "main") == 0 && dataVersion();
}

} // namespace platform::cloudkv
