/*
 * Checks the request registry: how a request's count of pending work and its error code turn into
 * one status number, and what deletion and bulk marks do to it. Tests create a request through the
 * shared registry, change the record they hold, and then ask the registry for the status by id.
 * Record and registry entry are separate, so a held record outlives its deletion. The registry is
 * shared by the whole process, so tests delete what they create. The last tests run the same steps
 * from several threads at once.
 */
#include "ZRequestManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

ZRequestManager &registry() { return ZRequestManager::shared(); }

// Ids come from one counter for the whole process, so tests compare ids with
// each other, never with fixed numbers, except in the first test of the
// process (see IdsStartAtOneAndRise, which runs in a process of its own).
TEST(RequestIds, KeysAreDecimalText) {
  // The last value is the largest 32-bit int, so the text must hold ten digits.
  EXPECT_EQ(ZRequest::keyForId(7), "7");
  EXPECT_EQ(ZRequest::keyForId(-1), "-1");
  EXPECT_EQ(ZRequest::keyForId(0), "0");
  EXPECT_EQ(ZRequest::keyForId(2147483647), "2147483647");
}

// Types share the counter, so two requests made one after the other on this thread differ by
// exactly one. A new record starts with a count of 1, error code 0 and both texts unset, which
// reads as pending.
TEST(RequestIds, RiseByOneAcrossTypes) {
  auto a = registry().createRequestWithType(ZRequestTypeHttps);
  auto b = registry().createRequestWithType(ZRequestTypeCloudSync);
  EXPECT_EQ(b->mId(), a->mId() + 1);
  EXPECT_EQ(a->getKey(), ZRequest::keyForId(a->mId()));
  EXPECT_EQ(a->mType(), ZRequestTypeHttps);
  EXPECT_EQ(a->mPending(), 1);
  EXPECT_EQ(a->mErrorCode(), 0);
  EXPECT_FALSE(a->mErrorMsg());
  EXPECT_FALSE(a->mExtraMsg());
  registry().deleteRequest(a->mId());
  registry().deleteRequest(b->mId());
}

TEST(RequestStatus, UnknownIdsAnswerNotFoundAndDeleteNothing) {
  auto kept = registry().createRequestWithType(ZRequestTypeHttps);
  auto deleted = registry().createRequestWithType(ZRequestTypeHttps);
  registry().deleteRequest(deleted->mId());

  // The smallest int is written as a subtraction because 2147483648 does not fit an int before the
  // minus is applied. The last id lies 1000 above the newest use here, so it has not been handed
  // out yet. Each id is deleted twice, and the kept request must come through untouched.
  for (int id : {0, -1, -2147483647 - 1, deleted->mId(), kept->mId() + 1000}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(registry().getRequestStatus(id), ZRequestStatusNotFound);
    registry().deleteRequest(id);
    registry().deleteRequest(id);
    EXPECT_EQ(registry().getRequestStatus(kept->mId()), ZRequestStatusPending);
  }
  registry().deleteRequest(kept->mId());
}

// One row of the status table: steps is a plain function pointer, so the lambdas in the table
// cannot capture anything and work only on the record passed in.
struct StatusCase {
  const char *name;
  void (*steps)(ZRequest &);
  int expected;
};

// The rows fit one rule: a count above zero reads as pending, one below zero as not found, and at
// zero the error code is the answer, with 0 meaning done. Take the row with failure, negative
// count and decPending: the code is 9301, the count goes to -3 and reads as not found, then
// decPending lifts it to 0 and 9301 shows again. Codes 1 and -1 equal the pending and not-found
// values, so callers cannot tell them apart.
const StatusCase kStatusCases[] = {
    {"fresh", [](ZRequest &) {}, ZRequestStatusPending},
    {"decPending once", [](ZRequest &r) { r.decPending(); }, ZRequestStatusDone},
    {"decPending twice stays done", [](ZRequest &r) { r.decPending(), r.decPending(); }, ZRequestStatusDone},
    {"setDone", [](ZRequest &r) { r.setDone(); }, ZRequestStatusDone},
    {"failure", [](ZRequest &r) { r.setErrorCode(9201, "m"); }, 9201},
    {"failure then setDone", [](ZRequest &r) { r.setErrorCode(9201, "m"), r.setDone(); }, 9201},
    {"failure then decPending", [](ZRequest &r) { r.setErrorCode(9201, "m"), r.decPending(); }, 9201},
    {"second failure replaces", [](ZRequest &r) { r.setErrorCode(9201, "m"), r.setErrorCode(9301, "n"); }, 9301},
    {"failure code 0 is done", [](ZRequest &r) { r.setErrorCode(0, std::nullopt); }, ZRequestStatusDone},
    {"failure code 1 looks running", [](ZRequest &r) { r.setErrorCode(1, "m"); }, ZRequestStatusPending},
    {"failure code -1 looks missing", [](ZRequest &r) { r.setErrorCode(-1, "m"); }, ZRequestStatusNotFound},
    {"negative count", [](ZRequest &r) { r.setPending(-3); }, ZRequestStatusNotFound},
    {"negative count then decPending", [](ZRequest &r) { r.setPending(-3), r.decPending(); }, ZRequestStatusDone},
    {"negative count after failure", [](ZRequest &r) { r.setErrorCode(9301, "m"), r.setPending(-3); },
     ZRequestStatusNotFound},
    {"failure, negative count, decPending", [](ZRequest &r) { r.setErrorCode(9301, "m"), r.setPending(-3), r.decPending(); },
     9301},
    {"incPending then one decPending", [](ZRequest &r) { r.incPending(), r.decPending(); }, ZRequestStatusPending},
    {"incPending then two decPending", [](ZRequest &r) { r.incPending(), r.decPending(), r.decPending(); },
     ZRequestStatusDone},
    {"done request raised again", [](ZRequest &r) { r.setDone(), r.incPending(); }, ZRequestStatusPending},
};

// Every row gets a new request, so no count or code carries over from the row before.
TEST(RequestStatus, FollowsTheRecord) {
  for (const auto &c : kStatusCases) {
    SCOPED_TRACE(c.name);
    auto request = registry().createRequestWithType(ZRequestTypeHttps);
    c.steps(*request);
    EXPECT_EQ(registry().getRequestStatus(request->mId()), c.expected);
    registry().deleteRequest(request->mId());
  }
}

TEST(RequestStatus, FailureKeepsItsMessageAndDecPendingClamps) {
  auto request = registry().createRequestWithType(ZRequestTypeCloudWrite);
  request->setErrorCode(9301, "could not get default store");
  request->setDone();
  EXPECT_EQ(request->mErrorMsg(), "could not get default store");
  // With the count already at 0, decPending must leave it there; at -1 the request would read as
  // not found.
  request->setPending(0);
  request->decPending();
  EXPECT_EQ(request->mPending(), 0);
  registry().deleteRequest(request->mId());
}

// Work may finish after the script has deleted its request. Changing the held record must not
// bring the id back into the registry.
TEST(RequestStatus, FinishedAfterDeletionStaysGone) {
  auto request = registry().createRequestWithType(ZRequestTypeHttps);
  const int id = request->mId();
  registry().deleteRequest(id);
  request->decPending();
  EXPECT_EQ(registry().getRequestStatus(id), ZRequestStatusNotFound);
  request->setErrorCode(9201, "late");
  EXPECT_EQ(registry().getRequestStatus(id), ZRequestStatusNotFound);
  EXPECT_EQ(request->mErrorCode(), 9201); // the holder's record did change
}

// One running and one finished request of the same type, plus a running one of another type, so
// each mark can be checked for whom it hits and whom it spares.
class Marks : public ::testing::Test {
protected:
  void SetUp() override {
    running = registry().createRequestWithType(ZRequestTypeHttps);
    done = registry().createRequestWithType(ZRequestTypeHttps);
    done->decPending();
    cloud = registry().createRequestWithType(ZRequestTypeCloudWrite);
  }
  // The marks walk the whole registry, so requests left behind would be changed by later tests
  // too.
  void TearDown() override {
    for (auto &r : {running, done, cloud}) {
      registry().deleteRequest(r->mId());
    }
  }
  int status(const std::shared_ptr<ZRequest> &r) { return registry().getRequestStatus(r->mId()); }

  std::shared_ptr<ZRequest> running, done, cloud;
};

TEST_F(Marks, ErrorByTypeFailsEveryRequestOfTheType) {
  // This mark does not look at the state: even the finished request turns into a failure and takes
  // the message.
  registry().markRequestsErrorByType(ZRequestTypeHttps, 9201, "x");
  EXPECT_EQ(status(running), 9201);
  EXPECT_EQ(status(done), 9201);
  EXPECT_EQ(status(cloud), ZRequestStatusPending);
  EXPECT_EQ(done->mErrorMsg(), "x");
}

TEST_F(Marks, PendingErrorByTypeFailsOnlyRunningOnes) {
  // Unlike the mark above, this one skips the request whose count is already 0.
  registry().markPendingRequestsErrorByType(ZRequestTypeHttps, 9201, "x");
  EXPECT_EQ(status(running), 9201);
  EXPECT_EQ(status(done), ZRequestStatusDone);
  EXPECT_EQ(status(cloud), ZRequestStatusPending);
}

TEST_F(Marks, DoneByTypeLeavesFailuresFailed) {
  // A failed request has no pending work left, and marking its type done must not wipe its error
  // code.
  running->setErrorCode(9201, "x");
  registry().markRequestsDoneByType(ZRequestTypeHttps);
  EXPECT_EQ(status(running), 9201);
  registry().markRequestsDoneByType(ZRequestTypeCloudWrite);
  EXPECT_EQ(status(cloud), ZRequestStatusDone);
}

TEST_F(Marks, ByExtraMatchesTheWholeTextCaseSensitively) {
  // Here none of the three has an extra text. An unset argument must not match an unset text, or
  // this call would finish all of them.
  registry().markRequestsDoneByExtra(std::nullopt);
  registry().markRequestsDoneByExtra("a");
  EXPECT_EQ(status(running), ZRequestStatusPending);

  running->setMExtraMsg("a");
  cloud->setMExtraMsg("A");
  registry().markRequestsDoneByExtra(std::nullopt);
  EXPECT_EQ(status(running), ZRequestStatusPending);
  registry().markRequestsDoneByExtra("a");
  EXPECT_EQ(status(running), ZRequestStatusDone);
  EXPECT_EQ(status(cloud), ZRequestStatusPending);

  registry().markRequestsErrorByExtra("A", 9301, "y");
  EXPECT_EQ(status(cloud), 9301);
  // The running request holds the text a, so an empty argument does not match as a prefix would;
  // it stays done.
  registry().markRequestsErrorByExtra("", 9301, "y");
  EXPECT_EQ(status(running), ZRequestStatusDone);
}

// A failure sets both the count and the error code. If a reader could get in between, a count of 0
// with no code yet would read as done, and a script would take a failed request for a good one.
TEST(Concurrency, StatusNeverSeesHalfAFailure) {
  constexpr int kRounds = 2000;
  for (int round = 0; round < kRounds; ++round) {
    auto request = registry().createRequestWithType(ZRequestTypeHttps);
    // The thread spins on this flag, so its write comes close to the reads below instead of being
    // over or far off when they start.
    std::atomic<bool> go{false};
    std::thread completion([&] {
      while (!go.load()) {
      }
      request->setErrorCode(9201, "code:-1004 url:x");
    });
    go = true;
    // Reads without a pause until the failure shows, to hit as many moments around the write as
    // possible.
    for (;;) {
      const int status = registry().getRequestStatus(request->mId());
      ASSERT_TRUE(status == ZRequestStatusPending || status == 9201) << status;
      if (status == 9201) {
        break;
      }
    }
    completion.join();
    registry().deleteRequest(request->mId());
  }
}

// The marks walk the registry while this thread adds and removes entries and sets the extra text
// of records the walk may be reading.
TEST(Concurrency, MarksWhileTheMainThreadCreatesAndDeletes) {
  constexpr int kRequests = 1000;
  constexpr int kWalks = 300;
  std::atomic<bool> stop{false};
  std::thread marker([&] {
    // Ends after 300 walks, or earlier once the main thread has made all its requests.
    for (int walk = 0; walk < kWalks && !stop.load(); ++walk) {
      registry().markRequestsDoneByType(ZRequestTypeCloudSync);
      registry().markPendingRequestsErrorByType(ZRequestTypeCloudWrite, 9301, "could not get default store");
      registry().markRequestsDoneByExtra("slot");
    }
  });
  std::vector<int> ids;
  for (int i = 0; i < kRequests; ++i) {
    auto request = registry().createRequestWithType(i % 2 ? ZRequestTypeCloudSync : ZRequestTypeCloudWrite);
    request->setMExtraMsg("slot");
    ids.push_back(request->mId());
    // Every third round deletes an older request: i = 9 removes ids[4]. The index i / 2 is never
    // above i, so the id is already in the list.
    if (i % 3 == 0) {
      registry().deleteRequest(ids[static_cast<size_t>(i / 2)]);
    }
  }
  // The thread is joined before the statuses are read, so no mark can change them during the
  // check.
  stop = true;
  marker.join();
  for (int id : ids) {
    const int status = registry().getRequestStatus(id);
    // Which marks reached a request depends on timing, so four answers are right. The point is
    // that no other value appears and that nothing crashes or hangs.
    EXPECT_TRUE(status == ZRequestStatusPending || status == ZRequestStatusDone || status == 9301 ||
                status == ZRequestStatusNotFound);
    registry().deleteRequest(id);
  }
}

TEST(Concurrency, ManyThreadsCreateFinishAndDelete) {
  constexpr int kThreads = 16;
  constexpr int kPerThread = 2000;
  // Each thread appends only to its own inner list, and the outer one has its full size from the
  // start, so the test needs no lock.
  std::vector<std::vector<int>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &seen] {
      for (int i = 0; i < kPerThread; ++i) {
        auto request = registry().createRequestWithType(ZRequestTypeHttps);
        seen[static_cast<size_t>(t)].push_back(request->mId());
        request->decPending();
        // Other threads are creating and deleting at the same moment, yet a request that only this
        // thread knows must read exactly as it left it.
        EXPECT_EQ(registry().getRequestStatus(request->mId()), ZRequestStatusDone);
        registry().deleteRequest(request->mId());
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  std::vector<int> all;
  for (auto &ids : seen) {
    all.insert(all.end(), ids.begin(), ids.end());
  }
  // Sorting puts equal ids side by side, which is the only place adjacent_find looks.
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::adjacent_find(all.begin(), all.end()), all.end()) << "an id was handed out twice";
  // With no duplicates, a span of 16 * 2000 = 32000 also proves that no id was skipped. This holds
  // only while no one else creates requests during the test.
  EXPECT_EQ(all.back() - all.front() + 1, kThreads * kPerThread);
}

TEST(Shared, SixteenThreadsGetOneInstance) {
  std::vector<ZRequestManager *> instances(16);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < instances.size(); ++i) {
    // Each thread writes to a slot of its own, so the call to shared is the only thing they
    // compete for.
    threads.emplace_back([&instances, i] { instances[i] = &ZRequestManager::shared(); });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  for (auto *instance : instances) {
    EXPECT_EQ(instance, instances[0]);
  }
}

} // namespace
