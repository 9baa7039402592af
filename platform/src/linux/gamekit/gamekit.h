// GameKit as this host uses it: the local player and its sign-in,
// achievements, scores, and the Game Center screen.
//
// The game service keeps the player's records in one SQLite file,
// <data>/gamekit.sqlite3 (the settings' dataPath), with the tables
//   achievements(identifier TEXT PRIMARY KEY, percent_complete REAL,
//                shows_completion_banner INTEGER, last_reported REAL)
//   scores(id INTEGER PRIMARY KEY, leaderboard TEXT, value INTEGER,
//          context INTEGER, reported REAL)
// Times are seconds since 1970-01-01 UTC; a context is stored as the signed
// 64-bit integer with the same bits. An achievement keeps the highest
// percentage ever reported for it, and a load lists the achievements in the
// order in which they were first reported since the last reset.
//
// The local player stands for the device's account, as GAME_HOST_PLAYER sets
// it (settings' player()). As on the phone, nobody is authenticated when the
// process starts, and the sign-in begins only when an authentication handler
// is installed; see GKLocalPlayer.
//
// Threads: the local player's handler and the view controllers belong to the
// main thread. Reports, loads and resets may be started from any thread; each
// returns at once, and its work and its completion handler run later on the
// game service's own thread, one call at a time in the order of the calls,
// never on the main thread and never inside the call. A completion handler
// may start further calls.
#pragma once

#include "foundation/date.h"
#include "uikit/uikit.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

inline const std::string GKErrorDomain = "GKErrorDomain";

enum GKErrorCode : long {
  GKErrorUnknown = 1,
  GKErrorCancelled = 2,
  GKErrorCommunicationsFailure = 3,
  GKErrorNotAuthenticated = 6,
};

// The error of a failed game-service call: the part of the platform's error
// object that callers read. (Named for its framework so that it cannot collide
// with another framework's error type.)
class GKError {
public:
  GKError(long code, std::string localizedDescription)
      : code_(code), localizedDescription_(std::move(localizedDescription)) {}

  const std::string &domain() const { return GKErrorDomain; }
  long code() const { return code_; }
  // What went wrong, for people.
  const std::string &localizedDescription() const { return localizedDescription_; }
  // The error as the platform prints an error object:
  //   Error Domain=GKErrorDomain Code=3 "<localized description>"
  std::string description() const;

private:
  long code_;
  std::string localizedDescription_;
};

// The one local player.
//
// Once a handler is installed, the sign-in goes the way GAME_HOST_PLAYER says:
//   signed-in  the player is authenticated, and the handler is called with
//              neither a view controller nor an error;
//   signs-in   the handler is called with the sign-in view controller; once
//              that has been presented, the player signs in, the controller
//              is dismissed and the handler is called again with neither;
//   declines   the handler is called with an error, and the player stays
//              unauthenticated;
//   offline    the handler is called with an error, and every report, load
//              and reset fails with an error that says the device is offline.
// The handler is always called later, on the main thread from the main queue,
// never inside setAuthenticateHandler. Handlers installed before it is called
// replace one another, and only the last is called. Installing a handler
// after a sign-in attempt has finished makes a fresh attempt.
//
// Reports, loads and resets made while the player is not authenticated fail
// with GKErrorNotAuthenticated.
class GKLocalPlayer {
public:
  using AuthenticateHandler =
      std::function<void(std::shared_ptr<UIViewController> viewController, std::optional<GKError> error)>;

  // Made on first use, from the settings; never destroyed. Any thread.
  static std::shared_ptr<GKLocalPlayer> localPlayer();

  // Whether the player is signed in now. Any thread.
  bool isAuthenticated() const;

  // Main thread. An empty handler removes the installed one.
  void setAuthenticateHandler(AuthenticateHandler handler);
};

// One achievement of the local player. A plain value: one thread at a time.
class GKAchievement {
public:
  using CompletionHandler = std::function<void(std::optional<GKError> error)>;
  using LoadHandler = std::function<void(std::optional<std::vector<std::shared_ptr<GKAchievement>>> achievements,
                                         std::optional<GKError> error)>;

  // None for an absent or empty identifier: the platform refuses it.
  static std::shared_ptr<GKAchievement> initWithIdentifier(const std::optional<std::string> &identifier);

  const std::string &identifier() const { return identifier_; }
  double percentComplete() const { return percentComplete_; }
  void setPercentComplete(double percent) { percentComplete_ = percent; }
  bool showsCompletionBanner() const { return showsCompletionBanner_; }
  void setShowsCompletionBanner(bool shows) { showsCompletionBanner_ = shows; }
  // When it was last reported; the distant past for one never reported.
  NSDate lastReportedDate() const { return lastReportedDate_; }

  // Sends the achievements as they are at the call (null entries are
  // skipped), all or none, then calls the handler once.
  static void reportAchievements(const std::vector<std::shared_ptr<GKAchievement>> &achievements,
                                 CompletionHandler completionHandler);
  // Calls the handler once with the player's achievements, or with an error
  // and no list.
  static void loadAchievementsWithCompletionHandler(LoadHandler completionHandler);
  // Forgets every achievement of the player, then calls the handler once.
  static void resetAchievementsWithCompletionHandler(CompletionHandler completionHandler);

  explicit GKAchievement(std::string identifier) : identifier_(std::move(identifier)) {}

private:
  friend struct GKAchievementRecords; // fills in what a load read

  std::string identifier_;
  double percentComplete_ = 0;
  bool showsCompletionBanner_ = false;
  NSDate lastReportedDate_ = NSDate::distantPast();
};

// One score for a leaderboard. A plain value: one thread at a time.
class GKScore {
public:
  using CompletionHandler = std::function<void(std::optional<GKError> error)>;

  // None for an absent identifier.
  static std::shared_ptr<GKScore> initWithLeaderboardIdentifier(const std::optional<std::string> &identifier);

  const std::string &leaderboardIdentifier() const { return leaderboardIdentifier_; }
  int64_t value() const { return value_; }
  void setValue(int64_t value) { value_ = value; }
  uint64_t context() const { return context_; }
  void setContext(uint64_t context) { context_ = context; }

  // Sends the scores as they are at the call (null entries are skipped), all
  // or none, then calls the handler once.
  static void reportScores(const std::vector<std::shared_ptr<GKScore>> &scores, CompletionHandler completionHandler);

  explicit GKScore(std::string leaderboardIdentifier) : leaderboardIdentifier_(std::move(leaderboardIdentifier)) {}

private:
  std::string leaderboardIdentifier_;
  int64_t value_ = 0;
  uint64_t context_ = 0;
};

enum GKGameCenterViewControllerState : long {
  GKGameCenterViewControllerStateDefault = -1,
  GKGameCenterViewControllerStateLeaderboards = 0,
  GKGameCenterViewControllerStateAchievements = 1,
  GKGameCenterViewControllerStateChallenges = 2,
};

enum GKLeaderboardTimeScope : long {
  GKLeaderboardTimeScopeToday = 0,
  GKLeaderboardTimeScopeWeek = 1,
  GKLeaderboardTimeScopeAllTime = 2,
};

class GKGameCenterViewController;

class GKGameCenterControllerDelegate {
public:
  virtual ~GKGameCenterControllerDelegate() = default;
  // The player closed the screen; the delegate dismisses it. Main thread.
  virtual void gameCenterViewControllerDidFinish(const std::shared_ptr<GKGameCenterViewController> &controller) = 0;
};

// The Game Center screen. Main thread. The delegate is not owned, as on the
// platform: it must outlive the screen.
class GKGameCenterViewController : public UIViewController {
public:
  // A new screen; on this platform one is always made.
  static std::shared_ptr<GKGameCenterViewController> make();

  std::shared_ptr<GKGameCenterControllerDelegate> gameCenterDelegate() const { return gameCenterDelegate_.lock(); }
  void setGameCenterDelegate(const std::shared_ptr<GKGameCenterControllerDelegate> &delegate) {
    gameCenterDelegate_ = delegate;
  }
  GKGameCenterViewControllerState viewState() const { return viewState_; }
  void setViewState(GKGameCenterViewControllerState state) { viewState_ = state; }
  GKLeaderboardTimeScope leaderboardTimeScope() const { return leaderboardTimeScope_; }
  void setLeaderboardTimeScope(GKLeaderboardTimeScope scope) { leaderboardTimeScope_ = scope; }
  const std::optional<std::string> &leaderboardIdentifier() const { return leaderboardIdentifier_; }
  void setLeaderboardIdentifier(std::optional<std::string> identifier) {
    leaderboardIdentifier_ = std::move(identifier);
  }

private:
  std::weak_ptr<GKGameCenterControllerDelegate> gameCenterDelegate_;
  GKGameCenterViewControllerState viewState_ = GKGameCenterViewControllerStateDefault;
  GKLeaderboardTimeScope leaderboardTimeScope_ = GKLeaderboardTimeScopeAllTime;
  std::optional<std::string> leaderboardIdentifier_;
};
