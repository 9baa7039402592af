#include "ZHWVideo.h"

#include "ZHWVideoView.h"
#include "dispatch/dispatch.h"
#include "foundation/bundle.h"
#include "foundation/notification_center.h"

namespace {

// The bundle resource whose file name is exactly `name` (no extension
// added), as a file URL; none when there is no such file.
std::shared_ptr<NSURL> URLForResource(const std::string &name) {
  const auto path = NSBundle::mainBundle().pathForResource(name, "");
  if (!path) {
    return nullptr;
  }
  static const char hex[] = "0123456789ABCDEF";
  std::string text = "file://";
  for (const unsigned char c : *path) {
    const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                            c == '_' || c == '.' || c == '~';
    if (unreserved || c == '/') {
      text += char(c);
    } else {
      text += '%';
      text += hex[c >> 4];
      text += hex[c & 0xF];
    }
  }
  return NSURL::URLWithString(text);
}

} // namespace

ZHWVideo &ZHWVideo::shared() {
  static dispatch_once_t pred;
  static ZHWVideo *_shared = nullptr;
  dispatch_once(&pred, [] { _shared = new ZHWVideo; });
  return *_shared;
}

void ZHWVideo::play() {
  stop();

  const auto name = videoName();
  std::shared_ptr<NSURL> url;
  if (name) {
    url = videoNameAbsolute() ? NSURL::URLWithString(*name) : URLForResource(*name);
  }
  const auto &windows = UIApplication::sharedApplication().windows();
  const auto window = windows.empty() ? nullptr : windows.front();
  if (!url || !window) {
    return; // nothing to show, or nowhere to show it: the service stays idle
  }

  setPlayer(AVPlayer::playerWithURL(url));
  auto view = std::make_shared<ZHWVideoView>(window->frame());
  view->setUserInteractionEnabled(false);
  setLayer(view->playerLayer());
  layer()->setPlayer(player());
  window->insertSubview(view, 0);
  window->bringSubviewToFront(view);
  setPlayerView(view);
  layer()->setVideoGravity(AVLayerVideoGravityResizeAspectFill);
  player()->setActionAtItemEnd(AVPlayerActionAtItemEndPause);

  // The add step: observes the item of the player that is current when it
  // runs, or every item when a stop has dropped the player by then.
  // Like the exported functions, the step lets no exception out: it runs
  // inside the engine's event pump.
  dispatch_async(dispatch_get_main_queue(), [this] {
    try {
      const auto current = player();
      const auto item = current ? current->currentItem() : nullptr;
      NSNotificationCenter::defaultCenter().addObserver(
          this, [this](const NSNotification &) { playerItemDidReachEnd(); }, AVPlayerItemDidPlayToEndTimeNotification,
          item.get());
    } catch (...) {
    }
  });

  player()->play();
}

void ZHWVideo::stop() {
  if (const auto current = player(); current && current->currentItem()) {
    // The removal step: for the item of the player that is current when it
    // runs, or for every item when none is.
    dispatch_async(dispatch_get_main_queue(), [this] {
      try {
        const auto current = player();
        const auto item = current ? current->currentItem() : nullptr;
        NSNotificationCenter::defaultCenter().removeObserver(this, AVPlayerItemDidPlayToEndTimeNotification,
                                                             item.get());
      } catch (...) {
      }
    });
  }
  if (const auto current = layer()) {
    current->setPlayer(nullptr);
    setLayer(nullptr);
  }
  if (const auto current = playerView()) {
    current->removeFromSuperview();
    setPlayerView(nullptr);
  }
  if (player()) {
    setPlayer(nullptr);
  }
  setFinished(false);
}

void ZHWVideo::playerItemDidReachEnd() {
  setFinished(true);
}
