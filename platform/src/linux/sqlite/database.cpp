/*
 * Wraps the SQLite C API so that handles are released by their owners and failures come back as
 * values. A Database is opened first and prepares Statements; each is bound, stepped and read
 * through a Use, whose end readies it for the next. Binds and steps say only that they failed: the
 * reason stays with the connection, so lastError() has to be read before another call replaces it.
 */
#include "database.h"

#include <sqlite3.h>

#include <filesystem>
#include <system_error>

namespace platform::sqlite {

void Statement::Finalize::operator()(sqlite3_stmt *statement) const noexcept {
  sqlite3_finalize(statement);
}

Statement::Use Statement::use() {
  return Use(statement_.get());
}

Statement::Use::~Use() {
  // Reset leaves the bindings in place, so they are cleared separately; clearing must not be given
  // a null statement.
  if (statement_ != nullptr) {
    sqlite3_reset(statement_);
    sqlite3_clear_bindings(statement_);
  }
}

bool Statement::Use::bindText(int index, const std::string &text) {
  return sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
         SQLITE_OK;
}

bool Statement::Use::bindBlob(int index, const std::string &bytes) {
  // SQLite binds NULL for a null pointer whatever the length, so an empty value passes a non-null
  // one.
  return sqlite3_bind_blob(statement_, index, bytes.empty() ? "" : bytes.data(), static_cast<int>(bytes.size()),
                           SQLITE_TRANSIENT) == SQLITE_OK;
}

bool Statement::Use::bindReal(int index, double number) {
  return sqlite3_bind_double(statement_, index, number) == SQLITE_OK;
}

bool Statement::Use::bindInteger(int index, std::int64_t number) {
  return sqlite3_bind_int64(statement_, index, number) == SQLITE_OK;
}

Step Statement::Use::step() {
  switch (sqlite3_step(statement_)) {
  case SQLITE_ROW:
    return Step::row;
  case SQLITE_DONE:
    return Step::done;
  default:
    return Step::failed;
  }
}

std::string Statement::Use::text(int index) {
  // The text is fetched before its length because fetching may convert the column: an integer 42
  // becomes "42", and the count is then 2.
  const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement_, index));
  return bytes == nullptr ? std::string()
                          : std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, index)));
}

std::string Statement::Use::blob(int index) {
  const auto *bytes = static_cast<const char *>(sqlite3_column_blob(statement_, index));
  return bytes == nullptr ? std::string()
                          : std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, index)));
}

double Statement::Use::real(int index) {
  return sqlite3_column_double(statement_, index);
}

std::int64_t Statement::Use::integer(int index) {
  return sqlite3_column_int64(statement_, index);
}

void Database::Close::operator()(sqlite3 *db) const noexcept {
  // With statements still unfinalised, this form defers the close until the last of them goes.
  sqlite3_close_v2(db);
}

std::optional<Database> Database::open(const std::string &path, std::chrono::milliseconds busyTimeout,
                                       std::string &error) {
  std::error_code ignored; // a folder that cannot be made shows when the file cannot be opened
  // A bare file name such as "a.db" has no parent folder, so nothing is created.
  if (const auto folder = std::filesystem::path(path).parent_path(); !folder.empty()) {
    std::filesystem::create_directories(folder, ignored);
  }

  // Each connection is used by one thread at a time, so SQLite's own mutex
  // is left out.
  sqlite3 *db = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  Database database(db); // a handle comes back even from most failed opens, and is closed with it
  if (opened != SQLITE_OK) {
    error = db == nullptr ? sqlite3_errstr(opened) : database.lastError();
    return std::nullopt;
  }
  sqlite3_busy_timeout(db, static_cast<int>(busyTimeout.count()));
  return database;
}

bool Database::execute(Sql sql) {
  // Statements that ran before the failing one keep their effect unless the caller opened a
  // transaction.
  return sqlite3_exec(db_.get(), sql.text(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

Statement Database::prepare(Sql sql, Keep keep) {
  sqlite3_stmt *prepared = nullptr;
  const unsigned int flags = keep == Keep::connection ? SQLITE_PREPARE_PERSISTENT : 0;
  // Only the first statement in the text is compiled. On failure the pointer stays null, which
  // makes the Statement empty.
  sqlite3_prepare_v3(db_.get(), sql.text(), -1, flags, &prepared, nullptr);
  return Statement(prepared);
}

std::string Database::lastError() const {
  return sqlite3_errmsg(db_.get());
}

bool Database::writable() const {
  return sqlite3_db_readonly(db_.get(), "main") == 0;
}

} // namespace platform::sqlite
