#include "store_review.h"

#include "store_review_testing.h"

#include "foundation/log.h"
#include "foundation/settings.h"

#include <atomic>

namespace {

std::atomic<int> gReviewRequests{0};

} // namespace

void SKStoreReviewController::requestReview() {
  // Before 10.3 the class does not exist, and a message to it does nothing.
  if (platform::settings::compareVersions(platform::settings::systemVersion(), "10.3") < 0) {
    return;
  }
  const int count = gReviewRequests.fetch_add(1, std::memory_order_relaxed) + 1;
  NSLog("SKStoreReviewController: rating prompt requested (%d in this process)", count);
}

namespace platform::storekit_testing {

int reviewRequests() {
  return gReviewRequests.load(std::memory_order_relaxed);
}

} // namespace platform::storekit_testing
