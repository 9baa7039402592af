#include "records.h"

#include <sqlite3.h>

#include <filesystem>

namespace platform::gamekit {
namespace {

// Long enough to outlast another connection's commit (the sqlite3 tool, say),
// short enough that a stuck one cannot stall the service for good.
constexpr int kBusyTimeoutMs = 5000;

constexpr const char *kSchema = "CREATE TABLE IF NOT EXISTS achievements(identifier TEXT PRIMARY KEY, "
                                "percent_complete REAL, shows_completion_banner INTEGER, last_reported REAL);"
                                "CREATE TABLE IF NOT EXISTS scores(id INTEGER PRIMARY KEY, leaderboard TEXT, "
                                "value INTEGER, context INTEGER, reported REAL);";

// The upsert keeps the row, and so its rowid: the list's order is that of the
// first reports. Progress never goes back; a NULL left by a hand-made row
// counts as no progress.
constexpr const char *kReportAchievement =
    "INSERT INTO achievements(identifier, percent_complete, shows_completion_banner, last_reported) "
    "VALUES(?1, ?2, ?3, ?4) ON CONFLICT(identifier) DO UPDATE SET "
    "percent_complete = max(coalesce(percent_complete, 0), coalesce(excluded.percent_complete, 0)), "
    "shows_completion_banner = excluded.shows_completion_banner, last_reported = excluded.last_reported";

constexpr const char *kReportScore = "INSERT INTO scores(leaderboard, value, context, reported) VALUES(?1, ?2, ?3, ?4)";

constexpr const char *kListAchievements = "SELECT identifier, percent_complete, shows_completion_banner, last_reported "
                                          "FROM achievements WHERE identifier IS NOT NULL ORDER BY rowid";

std::string lastError(sqlite3 *db) {
  return db == nullptr ? "out of memory" : sqlite3_errmsg(db);
}

// One prepared statement, finalised when it goes.
class Statement {
public:
  Statement(sqlite3 *db, const char *sql) { sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr); }
  ~Statement() { sqlite3_finalize(statement_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;

  explicit operator bool() const { return statement_ != nullptr; }

  bool bind(int index, const std::string &text) {
    return sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT) ==
           SQLITE_OK;
  }
  bool bind(int index, double number) { return sqlite3_bind_double(statement_, index, number) == SQLITE_OK; }
  bool bind(int index, int64_t number) { return sqlite3_bind_int64(statement_, index, number) == SQLITE_OK; }

  // Runs a change to its end, ready to be bound and run again.
  bool execute() {
    const int result = sqlite3_step(statement_);
    sqlite3_reset(statement_);
    return result == SQLITE_DONE;
  }

  int step() { return sqlite3_step(statement_); }
  std::string text(int column) {
    const auto *bytes = reinterpret_cast<const char *>(sqlite3_column_text(statement_, column));
    return bytes == nullptr ? std::string()
                            : std::string(bytes, static_cast<size_t>(sqlite3_column_bytes(statement_, column)));
  }
  double real(int column) { return sqlite3_column_double(statement_, column); }
  int64_t integer(int column) { return sqlite3_column_int64(statement_, column); }

private:
  sqlite3_stmt *statement_ = nullptr;
};

} // namespace

std::unique_ptr<Records> Records::open(const std::string &path, std::string &error) {
  std::error_code ignored; // a folder that cannot be made shows when the file cannot be opened
  if (const auto folder = std::filesystem::path(path).parent_path(); !folder.empty()) {
    std::filesystem::create_directories(folder, ignored);
  }

  sqlite3 *db = nullptr;
  const int opened =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  std::unique_ptr<Records> records(db == nullptr ? nullptr : new Records(db));
  if (opened != SQLITE_OK) {
    error = records ? lastError(db) : sqlite3_errstr(opened);
    return nullptr;
  }
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  // A report is on disk before its completion says it succeeded.
  sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  if (sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = lastError(db);
    return nullptr;
  }
  return records;
}

Records::~Records() {
  sqlite3_close_v2(db_);
}

template <typename Change> bool Records::inTransaction(std::string &error, Change change) {
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
    error = lastError(db_);
    return false;
  }
  if (change() && sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK) {
    return true;
  }
  error = lastError(db_);
  sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  return false;
}

bool Records::reportAchievements(const std::vector<AchievementRecord> &achievements, std::string &error) {
  return inTransaction(error, [&] {
    Statement upsert(db_, kReportAchievement);
    if (!upsert) {
      return false;
    }
    for (const auto &a : achievements) {
      if (!upsert.bind(1, a.identifier) || !upsert.bind(2, a.percentComplete) ||
          !upsert.bind(3, int64_t{a.showsCompletionBanner}) || !upsert.bind(4, a.lastReported) || !upsert.execute()) {
        return false;
      }
    }
    return true;
  });
}

bool Records::resetAchievements(std::string &error) {
  return inTransaction(
      error, [&] { return sqlite3_exec(db_, "DELETE FROM achievements", nullptr, nullptr, nullptr) == SQLITE_OK; });
}

bool Records::reportScores(const std::vector<ScoreRecord> &scores, std::string &error) {
  return inTransaction(error, [&] {
    Statement insert(db_, kReportScore);
    if (!insert) {
      return false;
    }
    for (const auto &s : scores) {
      // The context keeps its 64 bits in SQLite's signed integer.
      if (!insert.bind(1, s.leaderboard) || !insert.bind(2, s.value) ||
          !insert.bind(3, static_cast<int64_t>(s.context)) || !insert.bind(4, s.reported) || !insert.execute()) {
        return false;
      }
    }
    return true;
  });
}

std::optional<std::vector<AchievementRecord>> Records::achievements(std::string &error) {
  Statement list(db_, kListAchievements);
  if (!list) {
    error = lastError(db_);
    return std::nullopt;
  }
  std::vector<AchievementRecord> found;
  int result;
  while ((result = list.step()) == SQLITE_ROW) {
    found.push_back({list.text(0), list.real(1), list.integer(2) != 0, list.real(3)});
  }
  if (result != SQLITE_DONE) {
    error = lastError(db_);
    return std::nullopt;
  }
  return found;
}

} // namespace platform::gamekit
