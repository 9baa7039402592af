// The registry's cost on the main thread: create, status read and delete,
// alone and while eight completion threads finish requests.
#include "ZRequestManager.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Create and delete are paired within one pass, so requests do not pile up over the iterations.
void BM_CreateStatusDelete(benchmark::State &state) {
  auto &registry = ZRequestManager::shared();
  for (auto _ : state) {
    auto request = registry.createRequestWithType(ZRequestTypeHttps);
    benchmark::DoNotOptimize(registry.getRequestStatus(request->mId()));
    registry.deleteRequest(request->mId());
  }
}
BENCHMARK(BM_CreateStatusDelete);

// The argument is the number of requests held live. It must be at least 1, since live.back() needs
// an element. Creation and deletion stay outside the timed loop, so Arg(1) against Arg(1000)
// compares the read alone.
void BM_StatusRead(benchmark::State &state) {
  auto &registry = ZRequestManager::shared();
  std::vector<std::shared_ptr<ZRequest>> live;
  for (int64_t i = 0; i < state.range(0); ++i) {
    live.push_back(registry.createRequestWithType(ZRequestTypeCloudSync));
  }
  const int id = live.back()->mId();
  for (auto _ : state) {
    benchmark::DoNotOptimize(registry.getRequestStatus(id));
  }
  for (auto &request : live) {
    registry.deleteRequest(request->mId());
  }
}
BENCHMARK(BM_StatusRead)->Arg(1)->Arg(1000);

// The main thread's loop while eight completion threads finish what it made.
void BM_CreateStatusDeleteWhileEightThreadsFinish(benchmark::State &state) {
  auto &registry = ZRequestManager::shared();
  constexpr size_t kSlots = 256;
  std::vector<std::atomic<std::shared_ptr<ZRequest>>> slots(kSlots);
  std::atomic<bool> stop{false};
  std::vector<std::thread> completions;
  for (int t = 0; t < 8; ++t) {
    completions.emplace_back([&, t] {
      // Thread t visits t, t + 8, t + 16 and so on. As 256 is a multiple of 8 it stays in its own
      // slots: thread 3 goes 3, 11, ..., 251 and back to 3.
      for (size_t i = static_cast<size_t>(t); !stop.load(std::memory_order_relaxed); i = (i + 8) % kSlots) {
        if (auto request = slots[i].exchange(nullptr)) {
          if (i % 7 == 0) {
            request->setErrorCode(ZRequestErrorHttps, "code:-1 url:x");
          } else {
            request->decPending();
          }
        }
      }
    });
  }
  size_t next = 0;
  for (auto _ : state) {
    auto request = registry.createRequestWithType(ZRequestTypeHttps);
    // The slot's shared pointer keeps the request alive past deleteRequest below, so a thread may
    // finish it before or after its deletion. One still there 256 passes later is replaced
    // unfinished.
    slots[next].store(request);
    next = (next + 1) % kSlots;
    benchmark::DoNotOptimize(registry.getRequestStatus(request->mId()));
    registry.deleteRequest(request->mId());
  }
  // The threads hold references to slots and stop, so they must be joined before those locals go.
  stop = true;
  for (auto &thread : completions) {
    thread.join();
  }
}
BENCHMARK(BM_CreateStatusDeleteWhileEightThreadsFinish)->UseRealTime();

} // namespace
