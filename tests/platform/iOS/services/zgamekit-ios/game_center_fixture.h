// What the Game Center service's tests share: a device of their own (data
// folder, local player, the engine's window), the main queue's pump, the log
// with the thread of each line, and a look into the records file.
#pragma once

#include "gamekit/gamekit_testing.h"

#include "dispatch/dispatch.h"
#include "foundation/log_testing.h"
#include "support.h"
#include "uikit/uikit_sdl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace gamecenter_test {

using namespace std::chrono_literals;

// Runs the main queue until `condition` holds, or ten seconds pass.
inline bool pumpUntil(const std::function<bool()> &condition) {
  const auto limit = std::chrono::steady_clock::now() + 10s;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) {
      return false;
    }
    platform::runMainRunLoopSlice();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

inline void pumpFor(std::chrono::milliseconds span) {
  const auto limit = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < limit) {
    platform::runMainRunLoopSlice();
    std::this_thread::sleep_for(1ms);
  }
}

// Every message logged while it lives, with whether the main thread logged it.
class LogRecorder {
public:
  struct Line {
    std::string message;
    bool onMainThread;
  };

  LogRecorder() {
    platform::log_testing::setSink([this](const std::string &message) {
      std::lock_guard lock(mutex_);
      lines_.push_back({message, platform::isMainThread()});
    });
  }
  ~LogRecorder() { platform::log_testing::setSink(nullptr); }
  LogRecorder(const LogRecorder &) = delete;
  LogRecorder &operator=(const LogRecorder &) = delete;

  std::vector<Line> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  // The ZLog lines of `function` whose message is exactly `message`.
  std::vector<Line> zlog(const std::string &function, const std::string &message) const {
    std::vector<Line> found;
    const std::string tail = ") " + function + " - " + message;
    for (const auto &line : lines()) {
      if (line.message.starts_with("(") && line.message.ends_with(tail) &&
          line.message.find(") ") == line.message.size() - tail.size()) {
        found.push_back(line);
      }
    }
    return found;
  }

  // The lines that name `function` anywhere.
  size_t mentioning(const std::string &function) const {
    size_t n = 0;
    for (const auto &line : lines()) {
      n += line.message.find(function) != std::string::npos ? 1 : 0;
    }
    return n;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

  size_t count(const std::string &message) const {
    size_t n = 0;
    for (const auto &line : lines()) {
      n += line.message == message ? 1 : 0;
    }
    return n;
  }

private:
  mutable std::mutex mutex_; // guards lines_
  std::vector<Line> lines_;
};


using testsupport::Rows;

// A new device for each test: its own data folder, a player who is not yet
// signed in, and the engine's window with SDL's view controller as its root.
class Device : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("GAME_HOST_DATA", data_.path().c_str(), 1);
    platform::gamekit_testing::reset("signed-in");
    root_ = platform::attachEngineWindow(nullptr, nullptr)->rootViewController();
  }

  void TearDown() override {
    platform::gamekit_testing::reset();
    platform::runMainRunLoopSlice(); // what this test posted runs now, not in the next test
    platform::detachEngineWindow();
  }

  std::filesystem::path records() const { return data_ / "gamekit.sqlite3"; }

  testsupport::TempDir data_;
  std::shared_ptr<UIViewController> root_;
  LogRecorder log_;
};

} // namespace gamecenter_test
