#include "records.h"

#include <chrono>

namespace platform::gamekit {
namespace {

using sqlite::Step;

// Long enough to outlast another connection's commit (the sqlite3 tool, say),
// short enough that a stuck one cannot stall the service for good.
constexpr std::chrono::milliseconds kBusyTimeout{5000};

constexpr sqlite::Sql kSchema = "CREATE TABLE IF NOT EXISTS achievements(identifier TEXT PRIMARY KEY, "
                                "percent_complete REAL, shows_completion_banner INTEGER, last_reported REAL);"
                                "CREATE TABLE IF NOT EXISTS scores(id INTEGER PRIMARY KEY, leaderboard TEXT, "
                                "value INTEGER, context INTEGER, reported REAL);";

// The upsert keeps the row, and so its rowid: the list's order is that of the
// first reports. Progress never goes back; a NULL left by a hand-made row
// counts as no progress.
constexpr sqlite::Sql kReportAchievement =
    "INSERT INTO achievements(identifier, percent_complete, shows_completion_banner, last_reported) "
    "VALUES(?1, ?2, ?3, ?4) ON CONFLICT(identifier) DO UPDATE SET "
    "percent_complete = max(coalesce(percent_complete, 0), coalesce(excluded.percent_complete, 0)), "
    "shows_completion_banner = excluded.shows_completion_banner, last_reported = excluded.last_reported";

constexpr sqlite::Sql kReportScore = "INSERT INTO scores(leaderboard, value, context, reported) VALUES(?1, ?2, ?3, ?4)";

constexpr sqlite::Sql kListAchievements = "SELECT identifier, percent_complete, shows_completion_banner, last_reported "
                                          "FROM achievements WHERE identifier IS NOT NULL ORDER BY rowid";

} // namespace

std::unique_ptr<Records> Records::open(const std::string &path, std::string &error) {
  auto db = sqlite::Database::open(path, kBusyTimeout, error);
  if (!db) {
    return nullptr;
  }
  // A report is on disk before its completion says it succeeded.
  db->execute("PRAGMA synchronous=FULL");
  if (!db->execute(kSchema)) {
    error = db->lastError();
    return nullptr;
  }
  return std::unique_ptr<Records>(new Records(std::move(*db)));
}

template <typename Change> bool Records::inTransaction(std::string &error, Change change) {
  if (!db_.execute("BEGIN IMMEDIATE")) {
    error = db_.lastError();
    return false;
  }
  if (change() && db_.execute("COMMIT")) {
    return true;
  }
  error = db_.lastError();
  db_.execute("ROLLBACK");
  return false;
}

bool Records::reportAchievements(const std::vector<AchievementRecord> &achievements, std::string &error) {
  return inTransaction(error, [&] {
    auto upsert = db_.prepare(kReportAchievement);
    if (!upsert) {
      return false;
    }
    for (const auto &a : achievements) {
      auto use = upsert.use();
      if (!use.bindText(1, a.identifier) || !use.bindReal(2, a.percentComplete) ||
          !use.bindInteger(3, a.showsCompletionBanner) || !use.bindReal(4, a.lastReported) ||
          use.step() != Step::done) {
        return false;
      }
    }
    return true;
  });
}

bool Records::resetAchievements(std::string &error) {
  return inTransaction(error, [&] { return db_.execute("DELETE FROM achievements"); });
}

bool Records::reportScores(const std::vector<ScoreRecord> &scores, std::string &error) {
  return inTransaction(error, [&] {
    auto insert = db_.prepare(kReportScore);
    if (!insert) {
      return false;
    }
    for (const auto &s : scores) {
      auto use = insert.use();
      // The context keeps its 64 bits in SQLite's signed integer.
      if (!use.bindText(1, s.leaderboard) || !use.bindInteger(2, s.value) ||
          !use.bindInteger(3, static_cast<int64_t>(s.context)) || !use.bindReal(4, s.reported) ||
          use.step() != Step::done) {
        return false;
      }
    }
    return true;
  });
}

std::optional<std::vector<AchievementRecord>> Records::achievements(std::string &error) {
  auto list = db_.prepare(kListAchievements);
  if (!list) {
    error = db_.lastError();
    return std::nullopt;
  }
  auto use = list.use();
  std::vector<AchievementRecord> found;
  Step step;
  while ((step = use.step()) == Step::row) {
    found.push_back({use.text(0), use.real(1), use.integer(2) != 0, use.real(3)});
  }
  if (step != Step::done) {
    error = db_.lastError();
    return std::nullopt;
  }
  return found;
}

} // namespace platform::gamekit
