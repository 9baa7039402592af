// The video service object: one movie at a time in a view of its own, the
// topmost subview of the application's first window, and the flag that tells
// when it has played to its end.
//
// Threads: everything runs on the main thread, except playerItemDidReachEnd,
// which runs where the player posts the end of its item and only writes the
// finished flag.
#pragma once

#include "avfoundation/player.h"
#include "avfoundation/player_layer.h"
#include "uikit/uikit.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

class ZHWVideo {
public:
  // The one instance, made on first use from any thread; never destroyed.
  static ZHWVideo &shared();

  // Shows the named movie from its beginning in a new view over the game,
  // after taking off whatever was showing. Without a movie URL or a window
  // it leaves the service idle.
  void play();
  // Takes the movie off the screen and drops its player; finished becomes
  // false.
  void stop();
  // The end-of-item observer: finished becomes true.
  void playerItemDidReachEnd();

  // Unused by the system; kept for the platform's shape of the class.
  std::shared_ptr<void> delegate() const { return delegate_; }
  void setDelegate(std::shared_ptr<void> delegate) { delegate_ = std::move(delegate); }

  // The movie's name as last given; none until then.
  std::optional<std::string> videoName() const { return videoName_.get(); }
  void setVideoName(std::optional<std::string> name) { videoName_.set(std::move(name)); }
  // True: videoName is a URL's text; false: a bundle resource's whole file
  // name.
  bool videoNameAbsolute() const { return videoNameAbsolute_.load(); }
  void setVideoNameAbsolute(bool absolute) { videoNameAbsolute_.store(absolute); }
  bool finished() const { return finished_.load(); }
  void setFinished(bool finished) { finished_.store(finished); }

  // Set together by play, cleared together by stop.
  std::shared_ptr<AVPlayer> player() const { return player_.get(); }
  void setPlayer(std::shared_ptr<AVPlayer> player) { player_.set(std::move(player)); }
  std::shared_ptr<AVPlayerLayer> layer() const { return layer_.get(); }
  void setLayer(std::shared_ptr<AVPlayerLayer> layer) { layer_.set(std::move(layer)); }
  std::shared_ptr<UIView> playerView() const { return playerView_.get(); }
  void setPlayerView(std::shared_ptr<UIView> view) { playerView_.set(std::move(view)); }

  ZHWVideo(const ZHWVideo &) = delete;
  ZHWVideo &operator=(const ZHWVideo &) = delete;

private:
  ZHWVideo() = default;

  // A property read and replaced whole.
  template <class T> class Atomic {
  public:
    T get() const {
      std::lock_guard lock(mutex_);
      return value_;
    }
    void set(T value) {
      T old;
      {
        std::lock_guard lock(mutex_);
        old = std::exchange(value_, std::move(value));
      }
      // `old` is released here, outside the lock: releasing a player waits
      // for a delivery of its end notification that is under way.
    }

  private:
    mutable std::mutex mutex_; // guards value_
    T value_{};
  };

  std::shared_ptr<void> delegate_;
  Atomic<std::optional<std::string>> videoName_;
  std::atomic<bool> videoNameAbsolute_ = false;
  std::atomic<bool> finished_ = false;
  Atomic<std::shared_ptr<AVPlayer>> player_;
  Atomic<std::shared_ptr<AVPlayerLayer>> layer_;
  Atomic<std::shared_ptr<UIView>> playerView_;
};
