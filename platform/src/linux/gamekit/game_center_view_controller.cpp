/*
 * Creates a separate Game Center screen, with shared ownership, on each call.
 */
#include "gamekit.h"

std::shared_ptr<GKGameCenterViewController> GKGameCenterViewController::make() {
  return std::make_shared<GKGameCenterViewController>();
}
