/*
 * Turns achievement calls into work for the game service, and stored records back into achievement
 * objects. Reporting, loading and resetting share one shape: the work runs on the service thread,
 * receives either open records or a failure, adds a failure of its own if the records refuse, and
 * then calls the handler if there is one. The records pointer is null whenever a failure is passed
 * in, so the failure must be tested before the records are used.
 */
#include "game_service.h"
#include "gamekit.h"

#include <utility>

using platform::gamekit::AchievementRecord;
using platform::gamekit::GameService;
using platform::gamekit::Records;
using platform::gamekit::recordsFailure;

// A friend of GKAchievement, because the last reported date has no public setter.
struct GKAchievementRecords {
  static std::shared_ptr<GKAchievement> achievement(const AchievementRecord &record) {
    auto achievement = std::make_shared<GKAchievement>(record.identifier);
    achievement->percentComplete_ = record.percentComplete;
    achievement->showsCompletionBanner_ = record.showsCompletionBanner;
    achievement->lastReportedDate_ = NSDate::dateWithTimeIntervalSince1970(record.lastReported);
    return achievement;
  }
};

std::shared_ptr<GKAchievement> GKAchievement::initWithIdentifier(const std::optional<std::string> &identifier) {
  if (!identifier || identifier->empty()) {
    return nullptr;
  }
  return std::make_shared<GKAchievement>(*identifier);
}

void GKAchievement::reportAchievements(const std::vector<std::shared_ptr<GKAchievement>> &achievements,
                                       CompletionHandler completionHandler) {
  // Taken once, at the call, so the whole batch shares one time and waiting in the queue does not
  // shift it.
  const double now = NSDate::date().timeIntervalSince1970;
  std::vector<AchievementRecord> reported;
  for (const auto &a : achievements) {
    if (a) {
      // The values are copied now because the caller may change the objects before the service
      // thread runs.
      reported.push_back({a->identifier(), a->percentComplete(), a->showsCompletionBanner(), now});
    }
  }
  // An empty list is submitted too, so its handler still gets a call.
  GameService::shared().submit([reported = std::move(reported), completionHandler = std::move(completionHandler)](
                                   Records *records, std::optional<GKError> failure) {
    if (std::string reason; !failure && !records->reportAchievements(reported, reason)) {
      failure = recordsFailure(reason);
    }
    if (completionHandler) {
      completionHandler(std::move(failure));
    }
  });
}

void GKAchievement::loadAchievementsWithCompletionHandler(LoadHandler completionHandler) {
  GameService::shared().submit(
      [completionHandler = std::move(completionHandler)](Records *records, std::optional<GKError> failure) {
        std::optional<std::vector<std::shared_ptr<GKAchievement>>> achievements;
        if (!failure) {
          std::string reason;
          if (auto found = records->achievements(reason)) {
            // Makes the list present before the loop, so a player with no achievements gets an
            // empty list, not an absent one.
            achievements.emplace();
            for (const auto &record : *found) {
              achievements->push_back(GKAchievementRecords::achievement(record));
            }
          } else {
            failure = recordsFailure(reason);
          }
        }
        if (completionHandler) {
          completionHandler(std::move(achievements), std::move(failure));
        }
      });
}

void GKAchievement::resetAchievementsWithCompletionHandler(CompletionHandler completionHandler) {
  GameService::shared().submit(
      [completionHandler = std::move(completionHandler)](Records *records, std::optional<GKError> failure) {
        // A failure decided earlier is passed on unchanged, and the reset is then not tried.
        if (std::string reason; !failure && !records->resetAchievements(reason)) {
          failure = recordsFailure(reason);
        }
        if (completionHandler) {
          completionHandler(std::move(failure));
        }
      });
}
