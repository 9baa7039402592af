// The video service against the real platform layer: a window of its own in
// the application object, movies written into a bundle folder, the main
// queue run by the test as the engine runs it between frames.
#include "ZHWVideo.h"
#include "ZHWVideoView.h"
#include "avfoundation/theora_decoder.h"
#include "dispatch/dispatch.h"
#include "foundation/notification_center.h"
#include "movie_writer.h"
#include "support.h"
#include "zvideo.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;
using moviewriter::MovieOptions;
using testsupport::TempDir;

// In order: width, height, frame count, then the frame rate as numerator and denominator.
const MovieOptions kIntro{64, 32, 8, 24, 1}; // a third of a second
const MovieOptions kPlain{32, 16, 4, 24, 1}; // told apart by its size
const MovieOptions kLong{64, 32, 40, 10, 1}; // four seconds

// Integer division rounds down, so kIntro gives 1000 * 8 * 1 / 24 = 333 ms and kPlain 166 ms. As a
// lower bound for the playing time, the rounded value is never stricter than the real length.
std::chrono::milliseconds length(const MovieOptions &options) {
  return std::chrono::milliseconds(1000 * options.frames * options.fpsDenominator / options.fpsNumerator);
}

// The fixture gives each test a new window and bundle folder, but the video object behind video()
// is the one shared by the whole process. Whatever a test leaves playing or observed would reach
// the next test, which is why TearDown stops and drains.
class VideoTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("GAME_HOST_BUNDLE", bundle_.path().c_str(), 1);
    // Keeps a proxy configured on the test machine from answering for the loopback URL that one
    // test plays.
    setenv("no_proxy", "127.0.0.1", 1);
    write("intro.ogv", kIntro);
    write("plain", kPlain);
    write("long.ogv", kLong);
    testsupport::writeFile(bundle_ / "broken.ogv", "not a movie at all");

    // The engine's window: window 0 and key, its root view the engine's.
    window_ = std::make_shared<UIWindow>(CGRect{0, 0, 320, 240});
    window_->setRootViewController(std::make_shared<UIViewController>());
    UIApplication::sharedApplication().makeKeyWindow(window_);
    engineView_ = window_->rootViewController()->view();
  }

  // Stop comes first because it may queue steps of its own; the drain then runs them while the
  // window and the bundle folder still exist. Members are destroyed only after TearDown, so the
  // movies stay on disk until then.
  void TearDown() override {
    zvideo_stop();
    drain();
    UIApplication::sharedApplication().removeWindow(window_);
  }

  void write(const std::string &name, const MovieOptions &options) {
    // A failed ASSERT leaves only this helper, not the test: SetUp carries on, and the test is
    // marked as failed.
    ASSERT_TRUE(moviewriter::writeTheoraMovie((bundle_ / name).string(), options));
  }

  // Runs the main queue as the engine's event pump does, until it is empty.
  static void drain() {
    // One slice may run steps that queue further ones, so it repeats until a slice reports that it
    // ran nothing.
    while (platform::runMainRunLoopSlice() > 0) {
    }
  }

  // Frames of the engine: the queue runs between them.
  static bool runFramesUntil(const std::function<bool()> &condition,
                             std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    // The slice runs before the condition is looked at, so a condition sees the effects of steps
    // already queued, even on the first pass.
    return testsupport::waitUntil(
        [&] {
          platform::runMainRunLoopSlice();
          return condition();
        },
        limit);
  }
  static void runFramesFor(std::chrono::milliseconds time) {
    runFramesUntil([] { return false; }, time);
  }

  // Runs no slice of the main queue, so a check straight after it sees what play did within the
  // call itself, before any queued step.
  static void play(const char *name, bool absolute = false) {
    zvideo_set_video(name, absolute);
    zvideo_play();
  }

  static ZHWVideo &video() { return ZHWVideo::shared(); }
  static size_t observations() { return NSNotificationCenter::defaultCenter().observationCount(&video()); }

  static std::string playingURL() {
    const auto player = video().player();
    return player ? player->currentItem()->URL()->absoluteString() : "";
  }

  bool showsOnTop(const std::shared_ptr<UIView> &view) const {
    return view && !window_->subviews().empty() && window_->subviews().back() == view && view->superview() == window_;
  }

  // One remaining subview means the engine's own view, so this holds only in tests that add no
  // other view to the window.
  bool idle() const {
    return !video().player() && !video().layer() && !video().playerView() && !zvideo_is_finished() &&
           window_->subviews().size() == 1;
  }

  TempDir bundle_;
  std::shared_ptr<UIWindow> window_;
  std::shared_ptr<UIView> engineView_;
};

TEST_F(VideoTest, FinishedFromTheEndUntilTheNextStopOrPlay) {
  EXPECT_FALSE(zvideo_is_finished()) << "before any play";
  play("intro.ogv");
  EXPECT_FALSE(zvideo_is_finished()) << "right after play";
  const auto view = video().playerView();

  ASSERT_TRUE(runFramesUntil(zvideo_is_finished));
  runFramesFor(200ms);
  EXPECT_TRUE(zvideo_is_finished()) << "until the next stop";
  EXPECT_TRUE(showsOnTop(view)) << "the last frame stays over the game";
  // Frames are numbered from 0, so the last of kIntro's 8 is number 7.
  EXPECT_EQ(video().player()->currentFrame()->number, kIntro.frames - 1);

  zvideo_stop();
  EXPECT_FALSE(zvideo_is_finished()) << "after stop";
  EXPECT_FALSE(view->superview());

  zvideo_play();
  ASSERT_TRUE(runFramesUntil(zvideo_is_finished));
  zvideo_play();
  EXPECT_FALSE(zvideo_is_finished()) << "a play after the end";
}

// A stop that meets the end being delivered on the player's thread: the
// video object's observer still runs after an earlier one, yet once stop has
// returned the flag stays false.
TEST_F(VideoTest, AStopDuringTheEndsDeliveryLeavesFinishedFalse) {
  std::atomic<bool> entered = false;
  // Only the address of this variable matters: it identifies the observer when it is added and
  // again when it is removed.
  int earlier = 0; // observes before the video object, whose add step runs later
  NSNotificationCenter::defaultCenter().addObserver(
      &earlier,
      [&](const NSNotification &) {
        // The exchange lets only the first delivery sleep. The flag is set before the sleep, so
        // the test thread wakes up and calls stop while the delivery is still held here, ahead of
        // the video object's observer.
        if (!entered.exchange(true)) {
          std::this_thread::sleep_for(200ms);
        }
      },
      AVPlayerItemDidPlayToEndTimeNotification, nullptr);
  play("intro.ogv");
  ASSERT_TRUE(runFramesUntil([&] { return entered.load(); }));
  zvideo_stop();
  EXPECT_FALSE(zvideo_is_finished());
  // Longer than the 200 ms sleep, so the held delivery can go on to the video object's observer,
  // and a step it queues gets run, before the flag is read again.
  runFramesFor(300ms);
  EXPECT_FALSE(zvideo_is_finished());
  // The handler captures a local by reference, so it must be gone from the shared center before
  // this test returns.
  NSNotificationCenter::defaultCenter().removeObserver(&earlier);
}

TEST_F(VideoTest, TheViewIsTheFirstWindowsTopmostSubview) {
  auto overlay = std::make_shared<UIView>(CGRect{10, 10, 50, 50});
  window_->addSubview(overlay);
  // Another window, made key: the movie still goes to window 0.
  auto other = std::make_shared<UIWindow>(CGRect{0, 0, 100, 100});
  UIApplication::sharedApplication().makeKeyWindow(other);

  play("intro.ogv");
  const auto view = std::dynamic_pointer_cast<ZHWVideoView>(video().playerView());
  ASSERT_TRUE(view);
  EXPECT_TRUE(showsOnTop(view));
  ASSERT_EQ(window_->subviews().size(), 3u);
  EXPECT_EQ(window_->subviews()[0], engineView_);
  EXPECT_EQ(window_->subviews()[1], overlay);
  EXPECT_TRUE(other->subviews().empty());
  EXPECT_EQ(view->frame(), window_->frame());
  EXPECT_FALSE(view->userInteractionEnabled());

  EXPECT_EQ(view->playerLayer(), video().layer());
  EXPECT_EQ(video().layer()->player(), video().player());
  EXPECT_EQ(video().layer()->videoGravity(), AVLayerVideoGravityResizeAspectFill);
  EXPECT_EQ(video().player()->actionAtItemEnd(), AVPlayerActionAtItemEndPause);
  EXPECT_EQ(playingURL(), "file://" + (bundle_ / "intro.ogv").string());

  // The application object outlives the test, so a window left here would still be in its list
  // when the next test adds its own.
  UIApplication::sharedApplication().removeWindow(other);
}

TEST_F(VideoTest, ASecondPlayReplacesTheViewAndStartsTheNewMovie) {
  play("long.ogv");
  // Holding the old view keeps it alive, so the new view cannot be given the same address and the
  // inequality below means a different object.
  const auto first = video().playerView();
  const auto firstPlayer = video().player();
  // Waits until the first movie is visibly under way, so that the second play interrupts a running
  // player and not one still opening its file.
  ASSERT_TRUE(runFramesUntil([&] {
    const auto frame = firstPlayer->currentFrame();
    return frame && frame->number >= 2;
  }));

  play("plain");
  EXPECT_FALSE(first->superview()) << "the first view is gone at once";
  const auto second = video().playerView();
  EXPECT_NE(second, first);
  EXPECT_TRUE(showsOnTop(second));
  EXPECT_EQ(window_->subviews().size(), 2u);
  EXPECT_FALSE(zvideo_is_finished());
  EXPECT_EQ(playingURL(), "file://" + (bundle_ / "plain").string());

  const auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(runFramesUntil(zvideo_is_finished));
  EXPECT_GE(std::chrono::steady_clock::now() - started, length(kPlain)) << "the whole movie, from its beginning";
  // The two movies differ in width, 64 against 32, so this tells that the frame came from the new
  // file.
  EXPECT_EQ(video().player()->currentFrame()->width, kPlain.width);
}

TEST_F(VideoTest, PlayAfterStopPlaysTheSameMovieAgain) {
  play("intro.ogv");
  ASSERT_TRUE(runFramesUntil(zvideo_is_finished));
  const auto firstPlayer = video().player();
  zvideo_stop();

  const auto started = std::chrono::steady_clock::now();
  zvideo_play();
  EXPECT_NE(video().player(), firstPlayer);
  EXPECT_EQ(playingURL(), "file://" + (bundle_ / "intro.ogv").string());
  EXPECT_TRUE(showsOnTop(video().playerView()));
  ASSERT_TRUE(runFramesUntil(zvideo_is_finished));
  EXPECT_GE(std::chrono::steady_clock::now() - started, length(kIntro));
}

TEST_F(VideoTest, ANameSetWhilePlayingChangesNothingOnScreen) {
  play("long.ogv");
  const auto player = video().player();
  const auto view = video().playerView();
  zvideo_set_video("plain", false);
  runFramesFor(100ms);
  EXPECT_EQ(video().player(), player);
  EXPECT_TRUE(showsOnTop(view));
  EXPECT_EQ(playingURL(), "file://" + (bundle_ / "long.ogv").string());
  EXPECT_EQ(video().videoName(), "plain");

  zvideo_play();
  EXPECT_EQ(playingURL(), "file://" + (bundle_ / "plain").string()) << "at the next play";
}

TEST_F(VideoTest, StopAndShutdownWithNothingPlayingOnlyClearFinished) {
  zvideo_stop();
  zvideo_shutdown();
  EXPECT_EQ(platform::runMainRunLoopSlice(), 0) << "nothing posted";
  EXPECT_TRUE(idle());
  EXPECT_EQ(observations(), 0u);

  // After an end, shutdown is a stop.
  play("intro.ogv");
  ASSERT_TRUE(runFramesUntil(zvideo_is_finished));
  zvideo_shutdown();
  drain();
  EXPECT_TRUE(idle());
  EXPECT_EQ(observations(), 0u);
  EXPECT_EQ(video().videoName(), "intro.ogv") << "the name stays";
}

TEST_F(VideoTest, PlayThenStopInOneCallLeavesNothingObserved) {
  // No slice runs between play and stop, so the step that adds the observer is still queued when
  // stop is called. It must not leave an observer behind when the drain gets to it.
  play("intro.ogv");
  zvideo_stop();
  drain();
  EXPECT_EQ(observations(), 0u);
  EXPECT_TRUE(idle());

  // Played, observed, replaced and stopped, all before the queue runs.
  play("intro.ogv");
  // This time the observer is really added before the movie is replaced, so the final drain has
  // both an existing observer and the queued steps of two later plays to settle.
  drain();
  EXPECT_EQ(observations(), 1u);
  play("plain");
  zvideo_play();
  zvideo_stop();
  drain();
  EXPECT_EQ(observations(), 0u);
}

TEST_F(VideoTest, WhichNamesFindAMovie) {
  write("caf\xe9.ogv", kIntro); // a file name that is not UTF-8
  write("two words 100%.ogv", kIntro);
  // Has to outlive the table below, which keeps only the pointer from c_str().
  const std::string fileURL = "file://" + (bundle_ / "intro.ogv").string();
  struct Case {
    const char *name;
    bool absolute;
    bool plays;
  };
  const Case cases[] = {
      {"intro.ogv", false, true},    {"intro", false, false}, // the extension is part of the name
      {"plain", false, true},                                 // a file without one
      {"plain.ogv", false, false},   {"two words 100%.ogv", false, true},
      {"missing.ogv", false, false}, {"", false, false},
      {nullptr, false, false},       {"caf\xe9.ogv", false, false},
      {fileURL.c_str(), true, true}, {"intro.ogv", true, false}, // no URL: no scheme
      {"not a url", true, false},    {"", true, false},
  };
  for (const Case &c : cases) {
    // Building a std::string from a null pointer is undefined, so the null case gets a printable
    // label.
    SCOPED_TRACE(std::string(c.name != nullptr ? c.name : "(null)") + (c.absolute ? " as URL" : ""));
    play(c.name, c.absolute);
    if (c.plays) {
      EXPECT_TRUE(showsOnTop(video().playerView()));
      ASSERT_TRUE(video().player());
      // Waits without running the main queue, so the first frame has to arrive without any help
      // from it.
      EXPECT_TRUE(testsupport::waitUntil([] { return video().player()->currentFrame() != nullptr; }))
          << "the movie is read";
    } else {
      EXPECT_TRUE(idle());
      EXPECT_EQ(platform::runMainRunLoopSlice(), 0) << "nothing posted";
    }
    zvideo_stop();
    drain();
  }
}

TEST_F(VideoTest, MoviesThatCannotPlayNeverFinish) {
  for (const auto &[name, absolute] : {std::pair{"broken.ogv", false}, {"http://127.0.0.1:1/intro.ogv", true}}) {
    SCOPED_TRACE(name);
    play(name, absolute);
    const auto view = video().playerView();
    // 333 ms of movie plus 500 ms: an end reported on the movie's normal schedule would have shown
    // by then.
    runFramesFor(length(kIntro) + 500ms);
    EXPECT_FALSE(zvideo_is_finished());
    EXPECT_TRUE(showsOnTop(view)) << "the view stays until stop";
    zvideo_stop();
    drain();
  }
}

TEST_F(VideoTest, WithoutAWindowPlayStaysIdle) {
  // Leaves the application without the window that play would put its view in. The set name is a
  // playable movie, so the missing window is the one reason to stay idle.
  UIApplication::sharedApplication().removeWindow(window_);
  play("intro.ogv");
  EXPECT_FALSE(video().player());
  EXPECT_FALSE(video().playerView());
  EXPECT_EQ(platform::runMainRunLoopSlice(), 0);
  EXPECT_FALSE(zvideo_is_finished());
}

TEST_F(VideoTest, InitializeAnswersOneAndKeepsTheOneObject) {
  ZHWVideo *const object = &ZHWVideo::shared();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(zvideo_initialize(), 1);
    EXPECT_EQ(&ZHWVideo::shared(), object);
  }
}

} // namespace
