/*
 * Lets tests steer the shared GameService by resetting it, failing or holding its next call and
 * waiting for it to go idle, and stand in for the player's tap on Done.
 */
#include "gamekit_testing.h"

#include "game_service.h"

namespace platform::gamekit_testing {

void reset(const std::optional<std::string> &playerState) {
  gamekit::GameService::shared().reset();
  resetPlayer(playerState);
}

void failNextCall(const std::string &localizedDescription) {
  gamekit::GameService::shared().failNextCall(GKError(GKErrorUnknown, localizedDescription));
}

int holdNextCall() {
  return gamekit::GameService::shared().holdNextCall();
}
void releaseCall(int ticket) {
  gamekit::GameService::shared().releaseCall(ticket);
}
void waitUntilIdle() {
  gamekit::GameService::shared().waitUntilIdle();
}

void tapDone(const std::shared_ptr<GKGameCenterViewController> &controller) {
  if (!controller) {
    return;
  }
  // Only the delegate is told; dismissing the controller is left to it.
  if (auto delegate = controller->gameCenterDelegate()) {
    delegate->gameCenterViewControllerDidFinish(controller);
  }
}

} // namespace platform::gamekit_testing
