// The movie player: AVPlayer plays one item, an Ogg Theora movie at a file,
// http or https URL, on a thread of its own at the movie's frame rate, and
// announces the item's end with AVPlayerItemDidPlayToEndTimeNotification,
// posted on that thread with the item as its object. A movie that cannot be
// read or decoded shows what it decoded and never ends. Only the picture is
// played: other streams of the file (sound) are skipped.
//
// Threads: any thread may call a player; the system makes, drives and
// releases its players on the main thread. Reading starts when the player is
// made; the movie starts moving at play().
#pragma once

#include "urlloading/urlloading.h"

#include <memory>
#include <string>

namespace platform {
struct VideoFrame;
}

// Posted when an item has played to its end; object: the AVPlayerItem.
inline const std::string AVPlayerItemDidPlayToEndTimeNotification = "AVPlayerItemDidPlayToEndTimeNotification";

// What the player does when its item has played to its end.
enum AVPlayerActionAtItemEnd : long {
  AVPlayerActionAtItemEndAdvance = 0, // the next item of a queue; a single-item player refuses it
  AVPlayerActionAtItemEndPause = 1,   // rate 0 on the last frame (the default)
  AVPlayerActionAtItemEndNone = 2,    // the rate stays, the last frame too
};

// The movie that a player plays. Its address is the identity that the end
// notification carries.
class AVPlayerItem {
public:
  explicit AVPlayerItem(std::shared_ptr<const NSURL> url) : URL_(std::move(url)) {}
  AVPlayerItem(const AVPlayerItem &) = delete;
  AVPlayerItem &operator=(const AVPlayerItem &) = delete;

  const std::shared_ptr<const NSURL> &URL() const { return URL_; }

private:
  const std::shared_ptr<const NSURL> URL_;
};

class AVPlayer {
public:
  // A player of the movie at `url`, paused at its beginning; reading starts
  // at once. A null URL gives a player whose item never loads.
  static std::shared_ptr<AVPlayer> playerWithURL(std::shared_ptr<const NSURL> url);

  // Stops the movie. Once it returns, the player's thread posts nothing more
  // (unless it is that thread itself that releases the player).
  ~AVPlayer();
  AVPlayer(const AVPlayer &) = delete;
  AVPlayer &operator=(const AVPlayer &) = delete;

  std::shared_ptr<AVPlayerItem> currentItem() const { return item_; }

  // Starts the movie moving (rate 1); nothing once the item has ended.
  void play();
  // 1 while playing, 0 before play() and once paused at the end.
  float rate() const;

  AVPlayerActionAtItemEnd actionAtItemEnd() const;
  void setActionAtItemEnd(AVPlayerActionAtItemEnd action);

  // For the platform's layer: the picture on screen now, or none before the
  // first has been decoded. Any thread.
  std::shared_ptr<const platform::VideoFrame> currentFrame() const;

private:
  struct Playback; // shared with the player's thread
  explicit AVPlayer(std::shared_ptr<const NSURL> url);

  const std::shared_ptr<AVPlayerItem> item_;
  const std::shared_ptr<Playback> playback_;
};
