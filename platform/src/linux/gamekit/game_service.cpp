/*
 * Runs game-service calls one after another on a single detached thread. submit decides on the
 * caller's thread whether a call is to fail, then queues it or parks it under a ticket; serve
 * takes queued calls, opens the records if needed and runs the work without holding the mutex, so
 * a handler can submit further calls. One condition variable wakes both the service thread when a
 * call is ready and the waiters when the service may be idle.
 */
#include "game_service.h"

#include "foundation/log.h"
#include "foundation/settings.h"

#include <exception>
#include <thread>

namespace platform::gamekit {
namespace {

std::string recordsPathFromSettings() {
  return settings::dataPath() + "/gamekit.sqlite3";
}

} // namespace

} // namespace platform::gamekit

std::string GKError::description() const {
  return "Error Domain=" + domain() + " Code=" + std::to_string(code_) + " \"" + localizedDescription_ + "\"";
}

namespace platform::gamekit {

GKError recordsFailure(const std::string &reason) {
  return GKError(GKErrorUnknown, "The game service's records could not be used: " + reason);
}

GameService &GameService::shared() {
  static auto *service = new GameService; // its thread may run during exit
  return *service;
}

void GameService::submit(Work work) {
  auto failure = playerAccessFailure();
  std::unique_lock lock(mutex_);
  // A failure set by a test replaces the player's own, and is used up even if the call would have
  // failed anyway.
  if (!failNext_.empty()) {
    failure = std::move(failNext_.front());
    failNext_.pop_front();
  }
  if (recordsPath_.empty()) {
    recordsPath_ = recordsPathFromSettings();
  }
  if (!started_) {
    std::thread(&GameService::serve, this).detach();
    started_ = true;
  }
  Call call{std::move(work), std::move(failure)};
  // The failure is stored with the held call, so its release does not look at the player's state
  // again.
  if (!holdTickets_.empty()) {
    held_.emplace(holdTickets_.front(), std::move(call));
    holdTickets_.pop_front();
    return;
  }
  ready_.push_back(std::move(call));
  lock.unlock();
  changed_.notify_all();
}

void GameService::serve() {
  for (;;) {
    Call call;
    std::string path;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return !ready_.empty(); });
      call = std::move(ready_.front());
      ready_.pop_front();
      // Set in the same locked step as the pop; otherwise a waiter could find the queue empty and
      // take the service for idle.
      running_ = true;
      path = recordsPath_;
    }

    Records *records = call.failure ? nullptr : this->records(path, call.failure);
    try {
      call.work(records, std::move(call.failure));
    } catch (const std::exception &e) {
      NSLog("game service: a completion handler failed: %s", e.what());
    } catch (...) {
      NSLog("game service: a completion handler failed");
    }
    call = {}; // what the call held goes before anyone sees the service idle

    {
      std::lock_guard lock(mutex_);
      running_ = false;
    }
    changed_.notify_all();
  }
}

Records *GameService::records(const std::string &path, std::optional<GKError> &failure) {
  // A failed open leaves records_ null, so the next call tries again even for the same path.
  if (!records_ || openPath_ != path) {
    records_.reset();
    std::string reason;
    records_ = Records::open(path, reason);
    openPath_ = path;
    if (!records_) {
      failure = recordsFailure(reason);
    }
  }
  return records_.get();
}

void GameService::failNextCall(GKError error) {
  std::lock_guard lock(mutex_);
  failNext_.push_back(std::move(error));
}

int GameService::holdNextCall() {
  std::lock_guard lock(mutex_);
  // Tickets keep counting up across resets, so one from before a reset cannot match a later call.
  holdTickets_.push_back(++lastTicket_);
  return lastTicket_;
}

void GameService::releaseCall(int ticket) {
  {
    std::lock_guard lock(mutex_);
    std::erase(holdTickets_, ticket);
    auto held = held_.find(ticket);
    if (held == held_.end()) {
      return;
    }
    ready_.push_back(std::move(held->second));
    held_.erase(held);
  }
  changed_.notify_all();
}

// Must not be called from a completion handler: running_ stays true until that handler returns, so
// the wait would not end. The same holds for reset.
void GameService::waitUntilIdle() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return ready_.empty() && !running_; });
}

void GameService::reset() {
  std::map<int, Call> dropped;
  std::unique_ptr<Records> closed;
  {
    std::unique_lock lock(mutex_);
    // Once no call is running, the service thread is not using records_, so this thread may take
    // it.
    changed_.wait(lock, [this] { return ready_.empty() && !running_; });
    dropped.swap(held_);
    closed = std::move(records_);
    openPath_.clear();
    holdTickets_.clear();
    failNext_.clear();
    recordsPath_ = recordsPathFromSettings();
  }
  // What the dropped calls held, and the connection, go outside the lock.
}

} // namespace platform::gamekit
