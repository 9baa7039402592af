// Change mirrors, syncs, pushes and deletes running together on the global
// queue while the main thread reads the cache (run under ThreadSanitizer too).
#include "cloud_fixture.h"

#include <atomic>
#include <thread>
#include <vector>

using namespace cloudtest;

namespace {

using Concurrency = CloudTest;

// A sync that names a key in both lists caches the text first and its
// property-list text last: a reader that saw the text alone saw half a pass.
TEST_F(Concurrency, ACachedReadNeverSeesHalfAPass) {
  std::string slots = "k";
  for (int i = 0; i < 50; ++i) {
    const std::string key = "other" + std::to_string(i);
    store_->setString("value", key);
    slots += "," + key;
  }
  store_->setString("x", "k");
  const std::string whole = plistDocument("<string>x</string>");
  ASSERT_EQ(sync(slots.c_str(), "k"), 0);
  ASSERT_EQ(cached("k"), whole);

  std::vector<int> ids;
  for (int i = 0; i < 40; ++i) {
    ids.push_back(zcloud_create_request_sync_slots(slots.c_str(), "k"));
    ids.push_back(zcloud_create_request_delete_file(("other" + std::to_string(i)).c_str()));
    ids.push_back(zcloud_create_request_push_slot(("pushed" + std::to_string(i)).c_str(), i, "p", i % 2 == 0));
  }
  auto running = [&] {
    for (int id : ids) {
      if (zcloud_get_request_status(id) == ZRequestStatusPending) {
        return true;
      }
    }
    return false;
  };
  int reads = 0;
  do {
    ASSERT_EQ(cached("k"), whole) << "after " << reads << " reads";
    ++reads;
  } while (running());
  for (int id : ids) {
    EXPECT_EQ(zcloud_get_request_status(id), 0);
  }
}

TEST_F(Concurrency, MirrorsSyncsAndDeletesTogether) {
  ASSERT_TRUE(zcloud_initialize());
  Peer peer(storePath());
  std::atomic<bool> stop{false};
  // Another device keeps writing, so that real change mirrors run throughout.
  std::thread device([&] {
    for (int i = 0; !stop; ++i) {
      peer.putText("device" + std::to_string(i % 8), "v" + std::to_string(i));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });

  std::vector<int> ids;
  for (int round = 0; round < 30; ++round) {
    const std::string key = "slot" + std::to_string(round % 5);
    ids.push_back(zcloud_create_request_push_slot(key.c_str(), 0, ("r" + std::to_string(round)).c_str(), false));
    ids.push_back(zcloud_create_request_sync_slots("slot0,slot1,slot2,slot3,slot4,device0", "device1,slot0"));
    ids.push_back(zcloud_create_request_delete_file(("slot" + std::to_string((round + 2) % 5)).c_str()));
    ZCloud::shared().storeDidChange(NSNotification{}); // a mirror posted directly as well
    for (const char *read : {"slot0", "device0", "device1", "random"}) {
      (void)cached(read);
    }
    (void)zcloud_get_last_sync();
  }
  for (int id : ids) {
    EXPECT_EQ(finish(id), 0);
  }
  stop = true;
  device.join();

  // Once everything has settled, a sync gives exactly what the store holds.
  ASSERT_EQ(sync("slot0,slot1,slot2,slot3,slot4,device0,device7"), 0);
  for (const char *key : {"slot0", "slot1", "slot2", "slot3", "slot4", "device0", "device7"}) {
    EXPECT_EQ(cached(key), store_->stringForKey(key).value_or("")) << key;
  }
}

} // namespace
