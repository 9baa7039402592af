// Runs in a process of its own: the service before any start-up.
#include "cloud_fixture.h"

using namespace cloudtest;

TEST(BeforeStartUp, NothingIsAvailableOrCached) {
  testsupport::TempDir dir;
  setenv("GAME_HOST_CLOUD_STORE", (dir / "cloud.sqlite3").c_str(), 1);
  EXPECT_FALSE(zcloud_get_status());
  EXPECT_EQ(zcloud_get_last_sync(), 0.0);
  for (const char *key : {"slot_0", "", "random"}) {
    EXPECT_STREQ(zcloud_get_cached_file(key), "") << key;
  }
  EXPECT_EQ(zcloud_get_request_status(1), ZRequestStatusNotFound);

  // Requests do not wait for a start-up.
  EXPECT_EQ(finish(zcloud_create_request_push_slot("slot_0", 0, "saved", false)), 0);
  EXPECT_EQ(finish(zcloud_create_request_sync_slots("slot_0", "")), 0);
  EXPECT_EQ(cached("slot_0"), "saved");
  EXPECT_FALSE(zcloud_get_status());
}
