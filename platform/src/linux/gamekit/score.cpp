/*
 * Copies GKScore objects into plain ScoreRecords and submits them to the shared GameService, whose
 * callback stores them through Records and passes the outcome to the completion handler.
 */
#include "game_service.h"
#include "gamekit.h"

#include <utility>

using platform::gamekit::GameService;
using platform::gamekit::Records;
using platform::gamekit::recordsFailure;
using platform::gamekit::ScoreRecord;

std::shared_ptr<GKScore> GKScore::initWithLeaderboardIdentifier(const std::optional<std::string> &identifier) {
  if (!identifier) {
    return nullptr;
  }
  return std::make_shared<GKScore>(*identifier);
}

void GKScore::reportScores(const std::vector<std::shared_ptr<GKScore>> &scores, CompletionHandler completionHandler) {
  const double now = NSDate::date().timeIntervalSince1970;
  std::vector<ScoreRecord> reported;
  for (const auto &s : scores) {
    if (s) {
      reported.push_back({s->leaderboardIdentifier(), s->value(), s->context(), now});
    }
  }
  GameService::shared().submit([reported = std::move(reported), completionHandler = std::move(completionHandler)](
                                   Records *records, std::optional<GKError> failure) {
    // An incoming failure skips the store, so records is not touched then. The scores go in as one
    // transaction, so a single failure speaks for the whole batch.
    if (std::string reason; !failure && !records->reportScores(reported, reason)) {
      failure = recordsFailure(reason);
    }
    if (completionHandler) {
      completionHandler(std::move(failure));
    }
  });
}
