// What the player and layer tests share: movies made for the test, file
// URLs, and a watch on one item's end notification.
#pragma once

#include "avfoundation/player.h"
#include "foundation/notification_center.h"
#include "movie_writer.h"
#include "support.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace playertest {

namespace fs = std::filesystem;

// Writes a movie of `options` into `folder` under `name` and returns its path.
inline fs::path makeMovie(const testsupport::TempDir &folder, const std::string &name,
                          const moviewriter::MovieOptions &options = {}) {
  const fs::path path = folder / name;
  if (!moviewriter::writeTheoraMovie(path.string(), options)) {
    throw std::runtime_error("could not write " + path.string());
  }
  return path;
}

inline std::shared_ptr<NSURL> fileURL(const fs::path &path) {
  return NSURL::URLWithString("file://" + path.string());
}

inline std::chrono::milliseconds movieLength(const moviewriter::MovieOptions &options) {
  return std::chrono::milliseconds(1000 * options.frames * options.fpsDenominator / options.fpsNumerator);
}

// Counts the end notifications that carry one item as their object, and
// tells where they were posted.
class EndWatch {
public:
  explicit EndWatch(const std::shared_ptr<AVPlayerItem> &item) : item_(item.get()) {
    NSNotificationCenter::defaultCenter().addObserver(
        this,
        [this](const NSNotification &notification) {
          if (notification.object == item_) {
            offMainThread_ = std::this_thread::get_id() != mainThread_;
            ++ends_;
          }
        },
        AVPlayerItemDidPlayToEndTimeNotification, nullptr);
  }
  ~EndWatch() { NSNotificationCenter::defaultCenter().removeObserver(this); }
  EndWatch(const EndWatch &) = delete;
  EndWatch &operator=(const EndWatch &) = delete;

  int ends() const { return ends_; }
  bool waitForEnd(std::chrono::milliseconds limit = std::chrono::seconds(20)) const {
    return testsupport::waitUntil([this] { return ends_ > 0; }, limit);
  }
  bool postedOffMainThread() const { return offMainThread_; }

private:
  const std::thread::id mainThread_ = std::this_thread::get_id();
  const void *const item_;
  std::atomic<int> ends_ = 0;
  std::atomic<bool> offMainThread_ = false;
};

} // namespace playertest
