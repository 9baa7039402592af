// An object that runs its threadFunction on a thread of its own, named by
// threadName (the name the system shows for the thread).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

struct SDL_Thread;

namespace love::thread {

class Threadable {
public:
  Threadable() = default;
  // Waits for the thread: threadFunction must be made to end first.
  virtual ~Threadable();
  Threadable(const Threadable &) = delete;
  Threadable &operator=(const Threadable &) = delete;

  virtual void threadFunction() = 0;

  // Starts the thread and returns once it runs (named threadName); false
  // when it could not be started or was started already.
  bool start();
  // Waits until threadFunction has returned.
  void wait();
  bool isRunning() const { return running_.load(); }

protected:
  std::string threadName = "Thread";

private:
  static int run(void *self);

  SDL_Thread *thread_ = nullptr; // owned by the starting thread
  std::atomic<bool> running_{false};
  std::mutex startMutex_; // guards started_
  std::condition_variable startedSignal_;
  bool started_ = false;
};

} // namespace love::thread
