// The game service's records: the SQLite file that gamekit.h describes,
// reached through one connection, with every value passed as a bound
// parameter. Not thread-safe: only the game service's thread uses it.
#pragma once

#include "sqlite/database.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::gamekit {

struct AchievementRecord {
  std::string identifier;
  double percentComplete = 0;
  bool showsCompletionBanner = false;
  double lastReported = 0; // seconds since 1970
};

struct ScoreRecord {
  std::string leaderboard;
  int64_t value = 0;
  uint64_t context = 0;
  double reported = 0; // seconds since 1970
};

class Records {
public:
  // Opens the file, creating it, its folder and its tables when missing; none
  // when that fails, with the reason in `error`.
  static std::unique_ptr<Records> open(const std::string &path, std::string &error);
  Records(const Records &) = delete;
  Records &operator=(const Records &) = delete;

  // Each change is one transaction: all of it is stored, or none (then false,
  // with the reason in `error`).
  //
  // An achievement reported again keeps its place in the list and the
  // highest percentage reported for it.
  bool reportAchievements(const std::vector<AchievementRecord> &achievements, std::string &error);
  bool resetAchievements(std::string &error);
  bool reportScores(const std::vector<ScoreRecord> &scores, std::string &error);

  // In the order of their first report; none when the read failed.
  std::optional<std::vector<AchievementRecord>> achievements(std::string &error);

private:
  explicit Records(sqlite::Database db) : db_(std::move(db)) {}
  template <typename Change> bool inTransaction(std::string &error, Change change);

  sqlite::Database db_;
};

} // namespace platform::gamekit
