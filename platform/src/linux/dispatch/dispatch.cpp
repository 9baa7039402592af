#include "dispatch.h"

#include <condition_variable>
#include <deque>
#include <thread>
#include <vector>

namespace {

// Captured while static objects are initialised, which happens on the thread
// that starts the program.
const std::thread::id gMainThreadId = std::this_thread::get_id();

} // namespace

class DispatchQueue {
public:
  virtual ~DispatchQueue() = default;
  virtual void async(dispatch_block_t block) = 0;
};

namespace {

class MainQueue final : public DispatchQueue {
public:
  void async(dispatch_block_t block) override {
    std::lock_guard lock(mutex_);
    items_.push_back(std::move(block));
  }

  int runSlice() {
    std::deque<dispatch_block_t> batch;
    {
      std::lock_guard lock(mutex_);
      batch.swap(items_);
    }
    int ran = 0;
    for (auto &item : batch) {
      item();
      item = nullptr; // release what it captured before the next one runs
      ++ran;
    }
    return ran;
  }

private:
  std::mutex mutex_; // guards items_
  std::deque<dispatch_block_t> items_;
};

class GlobalQueue final : public DispatchQueue {
public:
  GlobalQueue() {
    unsigned count = std::thread::hardware_concurrency();
    count = count < 4 ? 4 : (count > 16 ? 16 : count);
    for (unsigned i = 0; i < count; ++i) {
      std::thread(&GlobalQueue::work, this).detach();
    }
  }

  void async(dispatch_block_t block) override {
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(block));
    }
    ready_.notify_one();
  }

private:
  void work() {
    for (;;) {
      dispatch_block_t item;
      {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty(); });
        item = std::move(items_.front());
        items_.pop_front();
      }
      item();
    }
  }

  std::mutex mutex_; // guards items_
  std::condition_variable ready_;
  std::deque<dispatch_block_t> items_;
};

// Both queues live as long as the process: their workers never stop, so the
// objects are never destroyed.
MainQueue &mainQueue() {
  static auto *queue = new MainQueue;
  return *queue;
}

GlobalQueue &globalQueue() {
  static auto *queue = new GlobalQueue;
  return *queue;
}

} // namespace

dispatch_queue_t dispatch_get_main_queue() { return &mainQueue(); }

dispatch_queue_t dispatch_get_global_queue(long /*priority*/, unsigned long /*flags*/) {
  return &globalQueue();
}

void dispatch_async(dispatch_queue_t queue, dispatch_block_t block) {
  if (queue == nullptr || !block) {
    return;
  }
  queue->async(std::move(block));
}

void dispatch_once(dispatch_once_t *predicate, const dispatch_block_t &block) {
  std::call_once(predicate->flag, block);
}

namespace platform {

bool isMainThread() { return std::this_thread::get_id() == gMainThreadId; }

int runMainRunLoopSlice() {
  if (!isMainThread()) {
    return 0;
  }
  return mainQueue().runSlice();
}

} // namespace platform
