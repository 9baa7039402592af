// Runs in a process of its own, so that no other request came first.
#include "ZRequestManager.h"

#include <gtest/gtest.h>

TEST(RequestIds, IdsStartAtOneAndRise) {
  EXPECT_EQ(ZRequestManager::shared().getRequestStatus(1), ZRequestStatusNotFound);
  auto first = ZRequestManager::shared().createRequestWithType(ZRequestTypeHttps);
  EXPECT_EQ(first->mId(), 1);
  EXPECT_EQ(first->getKey(), "1");
  auto second = ZRequestManager::shared().createRequestWithType(ZRequestTypeAchSync);
  EXPECT_EQ(second->mId(), 2);
}
