// What a process sees of the Game Center service before anything else has
// touched it.
#include "game_center_fixture.h"

#include "zgamekit.h"

#include <cstring>

namespace {

using namespace gamecenter_test;

TEST_F(Device, BeforeAnySyncTheCacheIsEmptyTextAndTheScreensNeedNoInitialize) {
  const char *text = gkw_ach_get_cached();
  ASSERT_NE(text, nullptr);
  EXPECT_STREQ(text, "");

  gkw_ach_show(); // the service object is made here
  EXPECT_NE(root_->presentedViewController(), nullptr);
  EXPECT_EQ(gkw_initialize(), 1);
  EXPECT_EQ(gkw_get_status(), 0);
  EXPECT_TRUE(pumpUntil([] { return gkw_get_status() == 1; }));
}

} // namespace
