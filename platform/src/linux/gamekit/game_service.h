// Inside the game service: the thread that runs every report, load and reset
// with the records, and the player's say in whether a call may reach them.
#pragma once

#include "gamekit.h"
#include "records.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace platform::gamekit {

// Why a call made now cannot reach the records (the device is offline, or no
// player is signed in); none when it can. Any thread.
std::optional<GKError> playerAccessFailure();

// The error of a call whose records could not be opened, read or written.
GKError recordsFailure(const std::string &reason);

// Runs the calls, one at a time in the order they were made, on a thread of
// its own that starts with the first call and never ends.
class GameService {
public:
  // What a call does on the service thread: with the records, or, when the
  // call fails before it reaches them, with that failure and no records. It
  // calls the caller's completion handler itself.
  using Work = std::function<void(Records *records, std::optional<GKError> failure)>;

  static GameService &shared();

  // Returns at once. Whether the call fails without reaching the records is
  // decided now, by the player's state and the test controls.
  void submit(Work work);

  // Test controls (gamekit_testing.h).
  void failNextCall(GKError error);
  int holdNextCall();
  void releaseCall(int ticket);
  void waitUntilIdle();
  void reset();

private:
  struct Call {
    Work work;
    std::optional<GKError> failure;
  };

  GameService() = default;
  void serve();
  // The open records of `path`, opened when needed; null, with `failure` set,
  // when they cannot be opened. Service thread only.
  Records *records(const std::string &path, std::optional<GKError> &failure);

  std::mutex mutex_; // guards every field below but records_
  std::condition_variable changed_;
  bool started_ = false;
  bool running_ = false; // a call is being run, outside the lock
  std::deque<Call> ready_;
  std::map<int, Call> held_;    // by ticket
  std::deque<int> holdTickets_; // for the next calls, in order
  int lastTicket_ = 0;
  std::deque<GKError> failNext_; // for the next calls, in order
  std::string recordsPath_;      // from the settings, at the first call and at each reset

  // Used by the service thread alone while it runs a call; replaced only
  // while no call runs, under mutex_.
  std::unique_ptr<Records> records_;
  std::string openPath_;
};

} // namespace platform::gamekit
