// The Game Center service: the local player's sign-in, the achievements and
// leaderboard screens, achievement unlock, reset and sync, and score
// submission.
//
// Threads: every method runs on the main thread (the scripts call the
// exported functions there). GameKit's completions run on the game service's
// own thread and are not moved; they touch only the achievement cache (a
// mutex-guarded cell, replaced whole) and the registry (which locks itself),
// and call out while holding no lock of this class.
#pragma once

#include "ZRequest.h"

#include "gamekit/gamekit.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class GameCenterW final : public GKGameCenterControllerDelegate, public std::enable_shared_from_this<GameCenterW> {
public:
  // The one instance, made on first use from any thread; never destroyed.
  static GameCenterW &shared();

  // Presents over the key window's root view controller; nothing happens
  // without one.
  void presentViewController(const std::shared_ptr<UIViewController> &controller, bool animated,
                             std::function<void()> completion);
  // Installs a fresh authentication handler unless the player is signed in.
  void authenticateLocalUser();
  std::shared_ptr<GKLocalPlayer> localPlayer();
  // An absent identifier is text that was not UTF-8.
  void submitAchievement(const std::optional<std::string> &identifier, double percentComplete, bool completionBanner);
  // Empties the cache, starts the load and returns its request's id.
  int asyncLoadAchievements();
  void resetAchievements();
  // 1 while the local player is signed in, else 0.
  int getStatus();
  // The cache's current text, never null: each identifier followed by ",".
  // The service keeps the text it hands out until the next call, so a load
  // that replaces the cache meanwhile frees nothing the caller still reads.
  const char *getCachedAchievements();
  void showAchievements();
  void submitScore(int32_t score, const std::optional<std::string> &leaderboard);
  void showLeaderboard(const std::optional<std::string> &identifier);
  int getRequestStatus(int requestId);
  void deleteRequest(int requestId);

  void gameCenterViewControllerDidFinish(const std::shared_ptr<GKGameCenterViewController> &controller) override;

  std::shared_ptr<void> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<void> delegate) { delegate_ = std::move(delegate); }
  // Null while unset.
  std::shared_ptr<const std::string> cached_achievements() const;
  void setCached_achievements(std::shared_ptr<const std::string> text);
  // Unused by the system; kept for the platform's shape of the class.
  using Requests = std::map<std::string, std::shared_ptr<void>>;
  std::shared_ptr<Requests> requests() const;
  void setRequests(std::shared_ptr<Requests> requests);

private:
  GameCenterW() = default;
  // The load of asyncLoadAchievements, whose completion finishes `request`.
  void startLoad(const std::shared_ptr<ZRequest> &request);

  std::shared_ptr<void> delegate_; // main thread; nothing reads it

  mutable std::mutex cacheMutex_; // guards cachedAchievements_
  std::shared_ptr<const std::string> cachedAchievements_;

  std::mutex handedOutMutex_; // guards handedOut_
  std::shared_ptr<const std::string> handedOut_; // what getCachedAchievements last returned

  mutable std::mutex requestsMutex_; // guards requests_
  std::shared_ptr<Requests> requests_;
};
