// Change mirrors, syncs, pushes and deletes running together on the global
// queue while the main thread reads the cache (run under ThreadSanitizer too).
#include "cloud_fixture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace cloudtest;

namespace {

using Concurrency = CloudTest;
using Passes = CloudTest;

// Holds the store's reads on other threads than this one, from the one after
// the first `let` of them, until released. A held read that outwaits the
// limit goes on by itself and is marked, so a test that should have released
// it fails instead of hanging.
class HeldReads {
public:
  explicit HeldReads(int let = 0) {
    platform::cloudkv_testing::setReadHook([gate = gate_, let, self = std::this_thread::get_id()] {
      if (std::this_thread::get_id() == self) {
        return;
      }
      std::unique_lock hold(gate->lock);
      if (gate->let < let) {
        ++gate->let;
        return;
      }
      gate->held = true;
      gate->changed.notify_all();
      if (!gate->changed.wait_for(hold, kLimit, [&] { return gate->open; })) {
        gate->outwaited = true;
      }
    });
  }
  ~HeldReads() {
    release();
    platform::cloudkv_testing::setReadHook({});
  }
  HeldReads(const HeldReads &) = delete;
  HeldReads &operator=(const HeldReads &) = delete;

  bool awaitHeld() {
    std::unique_lock hold(gate_->lock);
    return gate_->changed.wait_for(hold, kLimit, [&] { return gate_->held; });
  }
  bool outwaited() {
    std::lock_guard hold(gate_->lock);
    return gate_->outwaited;
  }
  void release() {
    {
      std::lock_guard hold(gate_->lock);
      gate_->open = true;
    }
    gate_->changed.notify_all();
  }

private:
  static constexpr std::chrono::seconds kLimit{10};
  struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    int let = 0;
    bool held = false;
    bool open = false;
    bool outwaited = false;
  };
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// While a sync or a change mirror is held in its read of the store, the main
// thread's cached read answers at once, with the text cached before the pass.
TEST_F(Passes, ACachedReadDoesNotWaitForAPassReadingTheStore) {
  const std::pair<const char *, std::function<void()>> passes[] = {
      {"sync", [] { (void)zcloud_create_request_sync_slots("k", ""); }},
      {"change mirror", [] { ZCloud::shared().storeDidChange(NSNotification{}); }},
  };
  int round = 0;
  for (const auto &[name, startPass] : passes) {
    SCOPED_TRACE(name);
    const std::string before = "before" + std::to_string(round);
    const std::string after = "after" + std::to_string(round++);
    store_->setString(before, "k");
    ASSERT_EQ(sync("k"), 0);
    store_->setString(after, "k");

    HeldReads held;
    startPass();
    ASSERT_TRUE(held.awaitHeld());
    EXPECT_EQ(cached("k"), before);
    EXPECT_FALSE(held.outwaited()) << "the cached read waited for the store";
    held.release();
    EXPECT_TRUE(testsupport::waitUntil([&] { return cached("k") == after; }));
  }
}

// A delete posted while a sync is between its reads waits for the sync to be
// applied, so the text that the sync read before the delete does not come
// back into the cache after it.
TEST_F(Passes, ADeleteQueuedWhileAPassReadsIsNotUndoneByIt) {
  store_->setString("doomed", "k");
  store_->setString("kept", "z");
  HeldReads held(/*let=*/1); // the sync has read "k" when it is held at "z"
  const int syncId = zcloud_create_request_sync_slots("k,z", "");
  ASSERT_TRUE(held.awaitHeld());
  const int deleteId = zcloud_create_request_delete_file("k");
  // Room for a delete that does not wait for the pass to end before it; one
  // that waits stays pending.
  (void)testsupport::waitUntil([&] { return zcloud_get_request_status(deleteId) != ZRequestStatusPending; },
                               std::chrono::milliseconds(500));
  held.release();
  EXPECT_EQ(finish(syncId), 0);
  EXPECT_EQ(finish(deleteId), 0);
  EXPECT_EQ(cached("k"), "");
  EXPECT_EQ(store_->stringForKey("k"), std::nullopt);
  EXPECT_EQ(cached("z"), "kept");
}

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
