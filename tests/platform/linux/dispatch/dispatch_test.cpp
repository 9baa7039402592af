/*
 * Checks the queue layer through its dispatch calls and the platform's main run loop. Blocks
 * posted to the main queue sit there until the main thread runs a slice, which returns how many it
 * ran, so most tests post, look at state, run a slice and look again. The global queue is tested
 * with blocks that wait on each other under one mutex, and the once call with threads racing on
 * one predicate. Main queue tests drain it first, because the queue is shared by the whole
 * process.
 */
#include "dispatch/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <set>
#include <thread>
#include <vector>

namespace {

// Runs slices until none has anything left to run.
void drainMainQueue() {
  // One call is not enough: an item posted by a running item is left for the following slice. An
  // item that kept reposting itself would keep this loop going for ever.
  while (platform::runMainRunLoopSlice() > 0) {
  }
}

TEST(MainQueue, RunsInPostingOrderOnTheMainThreadNeverInsideThePost) {
  drainMainQueue();
  ASSERT_TRUE(platform::isMainThread());
  std::vector<int> order;
  bool allOnMain = true;
  for (int i = 0; i < 5; ++i) {
    // The locals are captured by reference, which holds because the slice below runs the items
    // before the test returns. The counter is copied, as it has moved on by then.
    dispatch_async(dispatch_get_main_queue(), [&, i] {
      order.push_back(i);
      allOnMain = allOnMain && platform::isMainThread();
    });
  }
  EXPECT_TRUE(order.empty()) << "an item ran inside the call that posted it";
  EXPECT_EQ(platform::runMainRunLoopSlice(), 5);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
  EXPECT_TRUE(allOnMain);
}

TEST(MainQueue, ItemsPostedFromOtherThreadsRunOnlyInASliceOnTheMainThread) {
  drainMainQueue();
  std::atomic<int> ranOn{0};
  std::thread poster([&] {
    // 0 means not yet run, 1 run on the main thread, 2 run elsewhere, so a wrong thread can be
    // told from no run at all.
    dispatch_async(dispatch_get_main_queue(), [&] { ranOn = platform::isMainThread() ? 1 : 2; });
    // Off the main thread a slice reports 0 and leaves the item queued, which the drain after the
    // join depends on.
    EXPECT_EQ(platform::runMainRunLoopSlice(), 0) << "a slice ran off the main thread";
  });
  poster.join();
  EXPECT_EQ(ranOn.load(), 0);
  drainMainQueue();
  EXPECT_EQ(ranOn.load(), 1);
}

TEST(MainQueue, AnItemPostedByAnItemWaitsForTheNextSlice) {
  drainMainQueue();
  std::vector<std::string> trace;
  dispatch_async(dispatch_get_main_queue(), [&] {
    trace.push_back("first");
    dispatch_async(dispatch_get_main_queue(), [&] { trace.push_back("reposted"); });
  });
  dispatch_async(dispatch_get_main_queue(), [&] { trace.push_back("second"); });
  // The slice takes only the two items queued when it began; the reposted one makes the next slice
  // return 1.
  EXPECT_EQ(platform::runMainRunLoopSlice(), 2);
  EXPECT_EQ(trace, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(platform::runMainRunLoopSlice(), 1);
  EXPECT_EQ(trace.back(), "reposted");
}

TEST(MainQueue, AnItemReleasesWhatItCapturedOnceItHasRun) {
  drainMainQueue();
  auto held = std::make_shared<int>(7);
  std::weak_ptr<int> watch = held;
  dispatch_async(dispatch_get_main_queue(), [held] { (void)held; });
  // From here the item's copy is the sole owner, so the weak pointer shows when the item itself is
  // destroyed.
  held.reset();
  EXPECT_FALSE(watch.expired()) << "the posted item must hold what it captured";
  drainMainQueue();
  EXPECT_TRUE(watch.expired());
}

TEST(GlobalQueue, RunsItemsOffTheMainThreadSeveralAtATime) {
  constexpr int kItems = 4;
  // Shared with the items, which may still be leaving when the test ends.
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int arrived = 0;
    int left = 0;
    std::set<std::thread::id> threads;
    bool anyOnMain = false;
  };
  auto state = std::make_shared<State>();
  auto queue = dispatch_get_global_queue(DISPATCH_QUEUE_PRIORITY_DEFAULT, 0);
  for (int i = 0; i < kItems; ++i) {
    dispatch_async(queue, [state] {
      std::unique_lock lock(state->mutex);
      state->anyOnMain = state->anyOnMain || platform::isMainThread();
      state->threads.insert(std::this_thread::get_id());
      ++state->arrived;
      state->changed.notify_all();
      // Each item waits for all the others: this ends only if they run at once.
      state->changed.wait(lock, [&] { return state->arrived >= kItems; });
      ++state->left;
      state->changed.notify_all();
    });
  }
  std::unique_lock lock(state->mutex);
  // The wait releases the mutex so that items can get in, and holds it again for the reads below.
  // With fewer than four running at once nobody gets past the arrival count, and the time limit
  // turns that into a failure on this side.
  ASSERT_TRUE(state->changed.wait_for(lock, std::chrono::seconds(30), [&] { return state->left >= kItems; }));
  EXPECT_EQ(state->threads.size(), size_t(kItems));
  EXPECT_FALSE(state->anyOnMain);
}

TEST(Once, SixteenThreadsRacingGetOneInstanceAndLateCallersWait) {
  // Static storage starts the predicate at zero, the state the once call needs before its first
  // use.
  static dispatch_once_t pred;
  static std::atomic<int> creations{0};
  static std::atomic<bool> finished{false};
  static int *instance = nullptr;
  std::vector<std::thread> threads;
  std::vector<int *> seen(16);
  std::vector<char> sawFinished(16); // not vector<bool>: its bits share words
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&, i] {
      dispatch_once(&pred, [] {
        ++creations;
        // The sleep keeps the creation open long enough for other threads to arrive in the middle
        // of it. A once call that let them through early would show them an unfinished flag or a
        // null instance.
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        instance = new int(42);
        finished = true;
      });
      sawFinished[i] = finished.load();
      seen[i] = instance;
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  EXPECT_EQ(creations.load(), 1);
  for (size_t i = 0; i < seen.size(); ++i) {
    EXPECT_TRUE(sawFinished[i]) << "a caller went on before the creation finished";
    EXPECT_EQ(seen[i], seen[0]);
  }
}

} // namespace
