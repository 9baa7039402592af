// The player layer drawing through a real SDL renderer (software, on SDL's
// dummy video driver): gravity, points to pixels, the engine's clip, and a
// renderer that goes before the layer.
#include "avfoundation/player_layer.h"
#include "player_fixture.h"
#include "uikit/uikit_sdl.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace playertest;
using testsupport::TempDir;

enum class Colour { Black, Red, Blue, Other };

const char *name(Colour colour) {
  switch (colour) {
  case Colour::Black:
    return "black";
  case Colour::Red:
    return "red";
  case Colour::Blue:
    return "blue";
  default:
    return "other";
  }
}

constexpr int kOutput = 64; // the output's side in pixels

class LayerTest : public ::testing::Test {
protected:
  void SetUp() override {
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
    window_ = SDL_CreateWindow("layer", 0, 0, kOutput, kOutput, SDL_WINDOW_HIDDEN);
    ASSERT_TRUE(window_) << SDL_GetError();
    renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    ASSERT_TRUE(renderer_) << SDL_GetError();
    // The movie: 64x32, its left quarter blue, the rest red.
    player_ = AVPlayer::playerWithURL(fileURL(makeMovie(dir_, "movie.ogv", {64, 32, 6, 30, 1})));
    ASSERT_TRUE(testsupport::waitUntil([&] { return player_->currentFrame() != nullptr; }));
  }

  void TearDown() override {
    if (renderer_ != nullptr) {
      SDL_DestroyRenderer(renderer_);
    }
    if (window_ != nullptr) {
      SDL_DestroyWindow(window_);
    }
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
  }

  // A UIWindow of `points` square with one player view of `frame` in it.
  std::shared_ptr<UIWindow> windowWithView(double points, CGRect frame, const AVLayerVideoGravity &gravity) {
    auto window = std::make_shared<UIWindow>(CGRect{0, 0, points, points});
    auto view = std::make_shared<UILayerBackedView<AVPlayerLayer>>(frame);
    view->layer()->setPlayer(player_);
    view->layer()->setVideoGravity(gravity);
    window->addSubview(view);
    return window;
  }

  // Clears the output to black and draws the window's views over it, as the
  // engine's present does.
  void draw(UIWindow &window) {
    SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
    SDL_RenderClear(renderer_);
    platform::RenderContext context{renderer_, kOutput, kOutput};
    window.render(context);
    pixels_.assign(size_t(kOutput * kOutput), 0);
    ASSERT_EQ(SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, pixels_.data(), kOutput * 4), 0);
  }

  SDL_Color pixel(int x, int y) const {
    const auto *bytes = reinterpret_cast<const uint8_t *>(&pixels_[size_t(y * kOutput + x)]);
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
  }

  Colour colourAt(int x, int y) const {
    const SDL_Color c = pixel(x, y);
    if (c.r < 30 && c.g < 30 && c.b < 30) {
      return Colour::Black;
    }
    if (c.r > 120 && c.b + 100 < c.r) {
      return Colour::Red;
    }
    if (c.b > 120 && c.r + 100 < c.b) {
      return Colour::Blue;
    }
    return Colour::Other;
  }

  TempDir dir_;
  SDL_Window *window_ = nullptr;
  SDL_Renderer *renderer_ = nullptr;
  std::shared_ptr<AVPlayer> player_;
  std::vector<uint32_t> pixels_;
};

TEST_F(LayerTest, PlacesThePictureByItsGravity) {
  struct Probe {
    int x, y;
    Colour colour;
  };
  struct Case {
    const char *label;
    AVLayerVideoGravity gravity;
    double windowPoints;
    CGRect viewFrame; // in points
    std::vector<Probe> probes;
  };
  const CGRect whole{0, 0, 64, 64};
  const std::vector<Case> cases = {
      // Twice as high as needed: the picture doubles, and its sides (the
      // blue quarter among them) are cut off.
      {"aspect fill",
       AVLayerVideoGravityResizeAspectFill,
       64,
       whole,
       {{2, 2, Colour::Red}, {2, 32, Colour::Red}, {61, 61, Colour::Red}, {32, 32, Colour::Red}}},
      {"aspect",
       AVLayerVideoGravityResizeAspect,
       64,
       whole,
       {{2, 32, Colour::Blue}, {32, 32, Colour::Red}, {32, 4, Colour::Black}, {32, 60, Colour::Black}}},
      {"another text is the default", "sideways", 64, whole, {{2, 32, Colour::Blue}, {32, 4, Colour::Black}}},
      {"resize",
       AVLayerVideoGravityResize,
       64,
       whole,
       {{2, 4, Colour::Blue}, {2, 60, Colour::Blue}, {32, 4, Colour::Red}}},
      // A window of 32 points on 64 pixels: every point is two pixels.
      {"points to pixels",
       AVLayerVideoGravityResizeAspectFill,
       32,
       {0, 0, 32, 32},
       {{2, 2, Colour::Red}, {61, 61, Colour::Red}}},
      {"a smaller view",
       AVLayerVideoGravityResize,
       32,
       {8, 8, 16, 16},
       {{15, 15, Colour::Black}, {18, 18, Colour::Blue}, {40, 40, Colour::Red}, {50, 50, Colour::Black}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.label);
    auto window = windowWithView(c.windowPoints, c.viewFrame, c.gravity);
    draw(*window);
    for (const Probe &probe : c.probes) {
      EXPECT_STREQ(name(colourAt(probe.x, probe.y)), name(probe.colour)) << "at " << probe.x << "," << probe.y;
    }
  }
}

TEST_F(LayerTest, FollowsThePictureAndGivesBackTheEnginesClip) {
  auto window = windowWithView(64, {0, 0, 64, 64}, AVLayerVideoGravityResize);
  const SDL_Rect engineClip{0, 0, 64, 64};
  SDL_RenderSetClipRect(renderer_, &engineClip);
  draw(*window);
  const Uint8 firstGreen = pixel(40, 32).g;
  SDL_Rect clip;
  SDL_RenderGetClipRect(renderer_, &clip);
  EXPECT_TRUE(SDL_RenderIsClipEnabled(renderer_));
  EXPECT_EQ(clip.w, 64);
  SDL_RenderSetClipRect(renderer_, nullptr);

  EndWatch watch(player_->currentItem());
  player_->play();
  ASSERT_TRUE(watch.waitForEnd());
  draw(*window);
  EXPECT_FALSE(SDL_RenderIsClipEnabled(renderer_));
  // The last frame's luma is 160 against the first's 40.
  EXPECT_GT(pixel(40, 32).g, firstGreen + 60);
  EXPECT_EQ(colourAt(40, 32), Colour::Red);
}

TEST_F(LayerTest, OutlivesTheRendererItDrewWith) {
  auto first = windowWithView(64, {0, 0, 64, 64}, AVLayerVideoGravityResizeAspect);
  auto second = windowWithView(64, {0, 0, 64, 64}, AVLayerVideoGravityResizeAspect);
  draw(*first);
  draw(*second);
  ASSERT_EQ(colourAt(2, 32), Colour::Blue);
  const Uint32 firstWindowId = SDL_GetWindowID(window_);

  // The engine closes its renderer, then its window; one layer goes between.
  SDL_DestroyRenderer(renderer_);
  first.reset();
  SDL_DestroyWindow(window_);

  // SDL's video stops and the next life makes a window and a renderer again,
  // often with the same id and at the same addresses. The other layer goes
  // only then.
  SDL_QuitSubSystem(SDL_INIT_VIDEO);
  ASSERT_EQ(SDL_InitSubSystem(SDL_INIT_VIDEO), 0) << SDL_GetError();
  window_ = SDL_CreateWindow("layer", 0, 0, kOutput, kOutput, SDL_WINDOW_HIDDEN);
  renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
  ASSERT_TRUE(renderer_) << SDL_GetError();
  EXPECT_EQ(SDL_GetWindowID(window_), firstWindowId) << "ids start again";
  second.reset();

  // The new renderer draws with a texture of its own.
  auto next = windowWithView(64, {0, 0, 64, 64}, AVLayerVideoGravityResizeAspect);
  draw(*next);
  EXPECT_EQ(colourAt(2, 32), Colour::Blue);

  // Headless: nothing to draw with, and nothing drawn.
  platform::RenderContext headless{nullptr, 0, 0};
  next->render(headless);
}

} // namespace
