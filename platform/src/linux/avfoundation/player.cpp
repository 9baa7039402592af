#include "player.h"

#include "foundation/notification_center.h"
#include "theora_decoder.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

using Clock = std::chrono::steady_clock;

// Everything the player and its thread share. The thread holds it, so it
// outlives the player; the player's destructor cancels it.
struct AVPlayer::Playback : std::enable_shared_from_this<Playback> {
  explicit Playback(const AVPlayerItem *item) : item(item) {}

  const void *const item; // the notification's object; alive while not cancelled

  mutable std::mutex mutex; // guards everything below
  std::condition_variable wake;
  std::thread::id thread;
  bool cancelled = false;
  bool playing = false; // play() was called
  bool ended = false;
  bool delivering = false; // the end notification is being posted
  float rate = 0;
  AVPlayerActionAtItemEnd actionAtItemEnd = AVPlayerActionAtItemEndPause;
  std::shared_ptr<const platform::VideoFrame> frame;
  // A body fetched over http or https; `fetched` tells that the fetch is
  // over, and an empty body that it failed.
  bool fetched = false;
  std::shared_ptr<const NSData> body;

  bool isCancelled() const {
    std::lock_guard lock(mutex);
    return cancelled;
  }

  // Sleeps until `deadline`; false when cancelled meanwhile.
  bool sleepUntil(Clock::time_point deadline) {
    std::unique_lock lock(mutex);
    return !wake.wait_until(lock, deadline, [this] { return cancelled; });
  }

  void run(const std::shared_ptr<const NSURL> &url);
  platform::TheoraDecoder::Reader openSource(const std::shared_ptr<const NSURL> &url);
  void show(std::shared_ptr<const platform::VideoFrame> picture);
  void finish();
};

namespace {

// The due time of frame `index`; far enough ahead for a frame rate that
// never comes round, without overflowing the clock.
Clock::time_point dueTime(Clock::time_point start, int64_t index, double frameDuration) {
  const double seconds = std::min(double(index) * frameDuration, 1e9);
  return start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

struct FileCloser {
  void operator()(std::FILE *file) const { std::fclose(file); }
};

} // namespace

platform::TheoraDecoder::Reader AVPlayer::Playback::openSource(const std::shared_ptr<const NSURL> &url) {
  if (!url) {
    return nullptr;
  }
  if (url->scheme() == "file") {
    std::FILE *opened = std::fopen(url->path().c_str(), "rb");
    if (opened == nullptr) {
      return nullptr;
    }
    std::shared_ptr<std::FILE> file(opened, FileCloser());
    return [this, file](char *buffer, size_t capacity) -> size_t {
      return isCancelled() ? 0 : std::fread(buffer, 1, capacity, file.get());
    };
  }
  if (url->scheme() != "http" && url->scheme() != "https") {
    return nullptr;
  }

  // The whole body first, then the movie is read from memory.
  auto task = NSURLSession::sharedSession().dataTaskWithRequest(
      NSURLRequest(url),
      [self = weak_from_this()](std::shared_ptr<const NSData> data, std::shared_ptr<const NSHTTPURLResponse> response,
                                std::shared_ptr<const NSURLError> /*error*/) {
        auto playback = self.lock();
        if (!playback) {
          return;
        }
        const bool ok = response && response->statusCode() >= 200 && response->statusCode() < 300;
        std::lock_guard lock(playback->mutex);
        playback->body = ok ? std::move(data) : nullptr;
        playback->fetched = true;
        playback->wake.notify_all();
      });
  task->resume();
  std::shared_ptr<const NSData> movie;
  {
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return cancelled || fetched; });
    movie = body;
    body.reset();
  }
  if (!movie) {
    return nullptr;
  }
  return [this, movie, offset = size_t(0)](char *buffer, size_t capacity) mutable -> size_t {
    const size_t count = isCancelled() ? 0 : std::min(capacity, movie->size() - offset);
    std::memcpy(buffer, movie->data() + offset, count);
    offset += count;
    return count;
  };
}

void AVPlayer::Playback::show(std::shared_ptr<const platform::VideoFrame> picture) {
  std::lock_guard lock(mutex);
  frame = std::move(picture);
}

void AVPlayer::Playback::finish() {
  {
    std::lock_guard lock(mutex);
    if (cancelled) {
      return;
    }
    ended = true;
    if (actionAtItemEnd == AVPlayerActionAtItemEndPause) {
      rate = 0;
    }
    delivering = true;
  }
  // Observers run outside the lock; the player's destructor waits for them,
  // so the delivery ends here even when an observer throws.
  try {
    NSNotificationCenter::defaultCenter().postNotificationName(AVPlayerItemDidPlayToEndTimeNotification, item);
  } catch (...) {
  }
  std::lock_guard lock(mutex);
  delivering = false;
  wake.notify_all();
}

void AVPlayer::Playback::run(const std::shared_ptr<const NSURL> &url) {
  using Step = platform::TheoraDecoder::Step;
  auto reader = openSource(url);
  if (!reader) {
    return;
  }
  platform::TheoraDecoder decoder(std::move(reader));
  if (!decoder.open()) {
    return;
  }
  const double frameDuration = decoder.frameDuration();

  auto picture = std::make_shared<platform::VideoFrame>();
  Step step = decoder.next(*picture);
  if (step == Step::Picture) {
    show(std::move(picture)); // the first picture shows before play()
  }
  Clock::time_point start;
  {
    std::unique_lock lock(mutex);
    wake.wait(lock, [this] { return cancelled || playing; });
    if (cancelled) {
      return;
    }
    start = Clock::now();
  }

  // Frame `index` is due at start + index * frameDuration; the next one is
  // decoded while the current one is on screen.
  for (int64_t index = 0;; ++index) {
    if (step == Step::Failed || !sleepUntil(dueTime(start, index, frameDuration))) {
      return;
    }
    if (step == Step::End) {
      finish();
      return;
    }
    if (step == Step::Picture && index > 0) {
      show(std::move(picture));
    }
    picture = std::make_shared<platform::VideoFrame>();
    step = decoder.next(*picture);
  }
}

std::shared_ptr<AVPlayer> AVPlayer::playerWithURL(std::shared_ptr<const NSURL> url) {
  std::shared_ptr<AVPlayer> player(new AVPlayer(url));
  try {
    std::thread thread([playback = player->playback_, url] {
      try {
        playback->run(url);
      } catch (...) {
        // Out of memory for a picture: the movie stops where it is.
      }
    });
    std::lock_guard lock(player->playback_->mutex);
    player->playback_->thread = thread.get_id();
    thread.detach();
  } catch (const std::system_error &) {
    // No thread: the item never loads, as with a movie that cannot be read.
  }
  return player;
}

AVPlayer::AVPlayer(std::shared_ptr<const NSURL> url)
    : item_(std::make_shared<AVPlayerItem>(std::move(url))), playback_(std::make_shared<Playback>(item_.get())) {}

AVPlayer::~AVPlayer() {
  std::unique_lock lock(playback_->mutex);
  playback_->cancelled = true;
  playback_->wake.notify_all();
  if (std::this_thread::get_id() != playback_->thread) {
    playback_->wake.wait(lock, [this] { return !playback_->delivering; });
  }
}

void AVPlayer::play() {
  std::lock_guard lock(playback_->mutex);
  if (!playback_->ended) {
    playback_->playing = true;
    playback_->rate = 1;
    playback_->wake.notify_all();
  }
}

float AVPlayer::rate() const {
  std::lock_guard lock(playback_->mutex);
  return playback_->rate;
}

AVPlayerActionAtItemEnd AVPlayer::actionAtItemEnd() const {
  std::lock_guard lock(playback_->mutex);
  return playback_->actionAtItemEnd;
}

void AVPlayer::setActionAtItemEnd(AVPlayerActionAtItemEnd action) {
  if (action != AVPlayerActionAtItemEndPause && action != AVPlayerActionAtItemEndNone) {
    return;
  }
  std::lock_guard lock(playback_->mutex);
  playback_->actionAtItemEnd = action;
}

std::shared_ptr<const platform::VideoFrame> AVPlayer::currentFrame() const {
  std::lock_guard lock(playback_->mutex);
  return playback_->frame;
}
