#include "Threadable.h"

#include <SDL.h>

namespace love::thread {

Threadable::~Threadable() {
  wait();
}

int Threadable::run(void *self) {
  auto *threadable = static_cast<Threadable *>(self);
  {
    // SDL has named the thread by now.
    std::lock_guard lock(threadable->startMutex_);
    threadable->started_ = true;
  }
  threadable->startedSignal_.notify_all();
  threadable->threadFunction();
  threadable->running_.store(false);
  return 0;
}

bool Threadable::start() {
  if (thread_ != nullptr) {
    return false;
  }
  running_.store(true);
  {
    std::lock_guard lock(startMutex_);
    started_ = false;
  }
  thread_ = SDL_CreateThread(&Threadable::run, threadName.c_str(), this);
  if (thread_ == nullptr) {
    running_.store(false);
    return false;
  }
  // Returns once the thread runs, so that what the caller does next happens
  // while it does.
  std::unique_lock lock(startMutex_);
  startedSignal_.wait(lock, [this] { return started_; });
  return true;
}

void Threadable::wait() {
  if (thread_ != nullptr) {
    SDL_WaitThread(thread_, nullptr);
    thread_ = nullptr;
  }
}

} // namespace love::thread
