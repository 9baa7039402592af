/*
 * Turns calls on one shared object into GameKit work and sends the answers to the log or, for the
 * achievement load, to a cached text and a registry request. A load starts in
 * asyncLoadAchievements, which empties the cache and creates the request; the completion set up in
 * startLoad fills the cache and then finishes that request. getCachedAchievements later hands the
 * text out and keeps it alive for the caller. Both screens go through presentViewController with
 * this object as their delegate, which also closes them.
 */
#include "GameCenterW.h"

#include "ZRequestManager.h"

#include "dispatch/dispatch.h"
#include "foundation/log.h"
#include "uikit/uikit.h"

#include <exception>
#include <utility>
#include <vector>

namespace {

// Names given to ZLog as the origin of a line. Inside a lambda __func__ would name operator(), so
// the blocks need names of their own.
constexpr const char *kSubmitAchievementFunction = "-[GameCenterW submitAchievement:percentComplete:completionBanner:]";
constexpr const char *kSubmitAchievementBlock =
    "-[GameCenterW submitAchievement:percentComplete:completionBanner:]_block_invoke";
constexpr const char *kLoadBlock = "-[GameCenterW asyncLoadAchievements]_block_invoke";
constexpr const char *kResetBlock = "-[GameCenterW resetAchievements]_block_invoke";
constexpr const char *kSubmitScoreBlock = "-[GameCenterW submitScore:forLeaderboard:]_block_invoke";
constexpr const char *kAuthenticateBlock = "-[GameCenterW authenticateLocalUser]_block_invoke";

// The shared empty text is never deleted, so it stays valid even while static objects are
// destroyed at exit.
const std::shared_ptr<const std::string> &emptyText() {
  static const auto *empty = new std::shared_ptr<const std::string>(std::make_shared<const std::string>());
  return *empty;
}

// What "%@" shows of a text: the text, or "(null)" when there is none.
const char *shown(const std::optional<std::string> &text) {
  // The pointer leads into `text` itself, so it is good only while that optional lives and is
  // unchanged.
  return text ? text->c_str() : "(null)";
}

// Runs the body of a block that the platform calls and that must let no
// exception out: the main queue runs inside the engine's event pump, under
// LuaJIT. What the body throws ends here as a log line; false then.
template <typename Body> bool guardedBlock(const char *function, Body &&body) noexcept {
  try {
    body();
    return true;
  } catch (const std::exception &e) {
    // Logging has its own try because this function is noexcept: an exception thrown by ZLog here
    // would otherwise reach std::terminate.
    try {
      ZLog(function, "%s", e.what());
    } catch (...) {
    }
  } catch (...) {
    try {
      ZLog(function, "unknown exception");
    } catch (...) {
    }
  }
  return false;
}

} // namespace

GameCenterW &GameCenterW::shared() {
  static dispatch_once_t pred;
  static std::shared_ptr<GameCenterW> *_shared;
  // A shared_ptr must own the object before shared_from_this can work. The constructor is private,
  // which rules out make_shared, and the shared_ptr is itself on the heap so that no static
  // destructor releases it.
  dispatch_once(&pred, [] { _shared = new std::shared_ptr<GameCenterW>(new GameCenterW); });
  return **_shared;
}

void GameCenterW::presentViewController(const std::shared_ptr<UIViewController> &controller, bool animated,
                                        std::function<void()> completion) {
  const auto window = UIApplication::sharedApplication().keyWindow();
  const auto root = window ? window->rootViewController() : nullptr;
  // Without a root controller `completion` is dropped, not called, so callers must not rely on it
  // to run.
  if (root) {
    root->presentViewController(controller, animated, std::move(completion));
  }
}

void GameCenterW::authenticateLocalUser() {
  const auto player = GKLocalPlayer::localPlayer();
  if (player->isAuthenticated()) {
    return;
  }
  // GameKit calls the handler on the main thread, so it may present at once.
  // A sign-in error is left to GameKit: the scripts poll gkw_get_status.
  player->setAuthenticateHandler(
      [self = shared_from_this()](std::shared_ptr<UIViewController> viewController, std::optional<GKError>) {
        guardedBlock(kAuthenticateBlock, [&] {
          // GameKit passes no controller when it has nothing to show, for instance once sign-in
          // has succeeded.
          if (viewController) {
            self->presentViewController(viewController, true, [] {});
          }
        });
      });
}

std::shared_ptr<GKLocalPlayer> GameCenterW::localPlayer() {
  return GKLocalPlayer::localPlayer();
}

void GameCenterW::submitAchievement(const std::optional<std::string> &identifier, double percentComplete,
                                    bool completionBanner) {
  const auto achievement = GKAchievement::initWithIdentifier(identifier);
  if (!achievement) {
    ZLog(kSubmitAchievementFunction, "invalid achievement id %s", shown(identifier));
    return;
  }
  // The scale is 0 to 100, not 0 to 1; gkw_ach_unlock passes 100.0 for a full unlock.
  achievement->setPercentComplete(percentComplete);
  achievement->setShowsCompletionBanner(completionBanner);
  GKAchievement::reportAchievements({achievement}, [](std::optional<GKError> error) {
    if (error) {
      ZLog(kSubmitAchievementBlock, "Error submitting achievements: %s", error->description().c_str());
    }
  });
}

int GameCenterW::asyncLoadAchievements() {
  // Emptied before the load starts, so that a completion that runs before
  // this method returns keeps its list.
  setCached_achievements(emptyText());
  const auto request = ZRequestManager::shared().createRequestWithType(ZRequestTypeAchSync);
  try {
    startLoad(request);
  } catch (const std::exception &e) {
    // A load that never started must not leave its request pending for good.
    request->setErrorCode(ZRequestErrorAchSync, std::string("Error loading achievements: ") + e.what());
  }
  // The id is returned even when the load failed to start, so the script polls as usual and reads
  // the failure code from the request.
  return request->mId();
}

void GameCenterW::startLoad(const std::shared_ptr<ZRequest> &request) {
  // The completion holds its own references to the request and the service. Deleting the request
  // from the registry meanwhile therefore does not stop the load: a late answer still fills the
  // cache.
  GKAchievement::loadAchievementsWithCompletionHandler(
      [request, self = shared_from_this()](std::optional<std::vector<std::shared_ptr<GKAchievement>>> achievements,
                                           std::optional<GKError> error) {
        // False only when the body threw. The early return after a GameKit error counts as
        // recorded, because that path has already set the failure code.
        const bool recorded = guardedBlock(kLoadBlock, [&] {
          // The error is tested first because GameKit can deliver a partial list along with one;
          // such a list is dropped and does not reach the cache.
          if (error) {
            const std::string message = "Error loading achievements: " + error->description();
            ZLog(kLoadBlock, "%s", message.c_str());
            request->setErrorCode(ZRequestErrorAchSync, message);
            return;
          }
          // Identifiers "a" and "b" give "a,b,", with a comma after the last one too. An absent or
          // empty list gives the empty text and still finishes the request as done, so only the
          // request's status tells "no achievements" from a failed load.
          std::string list;
          if (achievements) {
            for (const auto &achievement : *achievements) {
              if (achievement) {
                list += achievement->identifier();
                list += ',';
              }
            }
          }
          // The list is in the cache before the script can see status 0.
          self->setCached_achievements(std::make_shared<const std::string>(std::move(list)));
          request->setDone();
        });
        if (!recorded) {
          // An answer that could not be recorded must not leave its request
          // pending for good.
          guardedBlock(kLoadBlock, [&] { request->setErrorCode(ZRequestErrorAchSync, "Error loading achievements"); });
        }
      });
}

void GameCenterW::resetAchievements() {
  GKAchievement::resetAchievementsWithCompletionHandler([](std::optional<GKError> error) {
    if (error) {
      ZLog(kResetBlock, "Error resetting achievements: %s", error->description().c_str());
    }
  });
}

int GameCenterW::getStatus() {
  return GKLocalPlayer::localPlayer()->isAuthenticated() ? 1 : 0;
}

const char *GameCenterW::getCachedAchievements() {
  // Takes a reference under cacheMutex_ and releases that lock before handedOutMutex_ is taken, so
  // the two are not held together here.
  auto text = cached_achievements();
  // Null until the first load, which puts the shared empty text in the cache.
  if (!text) {
    text = emptyText();
  }
  std::lock_guard lock(handedOutMutex_);
  // After the swap `text` holds the previously returned string. It is declared before the lock and
  // so destroyed after it, which is when the caller's older pointer may become invalid.
  handedOut_.swap(text);
  return handedOut_->c_str();
}

void GameCenterW::showAchievements() {
  const auto controller = GKGameCenterViewController::make();
  if (!controller) {
    return;
  }
  // GameKit leaves closing the screen to its delegate, so without this line
  // gameCenterViewControllerDidFinish would not run and the screen would stay up.
  controller->setGameCenterDelegate(shared_from_this());
  controller->setViewState(GKGameCenterViewControllerStateAchievements);
  presentViewController(controller, true, [] {});
}

void GameCenterW::submitScore(int32_t score, const std::optional<std::string> &leaderboard) {
  const auto scoreObject = GKScore::initWithLeaderboardIdentifier(leaderboard);
  if (!scoreObject) {
    return;
  }
  scoreObject->setValue(int64_t{score});
  scoreObject->setContext(0);
  // The leaderboard is captured by value because the completion may run after this call has
  // returned; shown then points into that copy.
  GKScore::reportScores({scoreObject}, [score, leaderboard](std::optional<GKError> error) {
    if (error) {
      ZLog(kSubmitScoreBlock, "Error submitting score of %i to %s", score, shown(leaderboard));
    }
  });
}

void GameCenterW::showLeaderboard(const std::optional<std::string> &identifier) {
  const auto controller = GKGameCenterViewController::make();
  if (!controller) {
    return;
  }
  controller->setGameCenterDelegate(shared_from_this());
  controller->setViewState(GKGameCenterViewControllerStateLeaderboards);
  controller->setLeaderboardTimeScope(GKLeaderboardTimeScopeToday);
  controller->setLeaderboardIdentifier(identifier);
  presentViewController(controller, true, [] {});
}

int GameCenterW::getRequestStatus(int requestId) {
  return ZRequestManager::shared().getRequestStatus(requestId);
}

void GameCenterW::deleteRequest(int requestId) {
  ZRequestManager::shared().deleteRequest(requestId);
}

void GameCenterW::gameCenterViewControllerDidFinish(const std::shared_ptr<GKGameCenterViewController> &controller) {
  if (controller) {
    // UIKit forwards a dismissal asked of the presented controller to the one that presented it,
    // so the root controller need not be looked up again.
    controller->dismissViewControllerAnimated(true, nullptr);
  }
}

std::shared_ptr<const std::string> GameCenterW::cached_achievements() const {
  std::lock_guard lock(cacheMutex_);
  // Only the pointer is copied under the lock. The text is const and is replaced rather than
  // edited, so the caller can read it without locking.
  return cachedAchievements_;
}

void GameCenterW::setCached_achievements(std::shared_ptr<const std::string> text) {
  std::lock_guard lock(cacheMutex_);
  cachedAchievements_.swap(text);
  // The text replaced, if this was its last holder, is freed outside the lock.
}

std::shared_ptr<GameCenterW::Requests> GameCenterW::requests() const {
  std::lock_guard lock(requestsMutex_);
  // The lock covers the pointer, not the map: everyone who calls this shares the same map, whose
  // contents the mutex does not guard.
  return requests_;
}

void GameCenterW::setRequests(std::shared_ptr<Requests> requests) {
  std::lock_guard lock(requestsMutex_);
  // The old map moves into the parameter, which outlives the lock, so its entries are not
  // destroyed while requestsMutex_ is held.
  requests_.swap(requests);
}
