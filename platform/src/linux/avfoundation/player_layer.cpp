#include "player_layer.h"

#include "theora_decoder.h"
#include "uikit/uikit_sdl.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace {

// Theora's colours are those of ITU-R BT.601 at every picture size; SDL
// would pick BT.709 for large pictures. The conversion mode is a setting of
// the whole process, so it is changed only around the layer's own calls.
class Bt601Conversion {
public:
  Bt601Conversion() : saved_(SDL_GetYUVConversionMode()) { SDL_SetYUVConversionMode(SDL_YUV_CONVERSION_BT601); }
  ~Bt601Conversion() { SDL_SetYUVConversionMode(saved_); }
  Bt601Conversion(const Bt601Conversion &) = delete;
  Bt601Conversion &operator=(const Bt601Conversion &) = delete;

private:
  SDL_YUV_CONVERSION_MODE saved_;
};

// A window's mark: a number that no other window of the process gets, kept
// in the window itself. Window ids start again when SDL's video restarts, and
// a new window or renderer may sit where an old one was, so only the mark
// tells a window apart. 0 for a window that has none yet (with `make` false).
uintptr_t windowMark(SDL_Window *window, bool make) {
  static const char *const key = "game-host.player-layer";
  static uintptr_t last = 0; // main thread only
  auto mark = reinterpret_cast<uintptr_t>(SDL_GetWindowData(window, key));
  if (mark == 0 && make) {
    mark = ++last;
    SDL_SetWindowData(window, key, reinterpret_cast<void *>(mark));
  }
  return mark;
}

} // namespace

// An IYUV texture and the picture it holds. SDL frees a renderer's textures
// with the renderer, which the engine may destroy before the layer goes, so a
// texture is destroyed only while the window it was made for (known by its
// mark) still exists and still has that renderer: a window forgets its
// renderer when that is destroyed.
struct AVPlayerLayer::Texture {
  SDL_Renderer *renderer = nullptr;
  Uint32 windowId = 0; // 0: a renderer without a window, whose textures go with it
  uintptr_t mark = 0;  // the window's
  SDL_Texture *texture = nullptr;
  int width = 0;
  int height = 0;
  std::shared_ptr<const platform::VideoFrame> shown; // what the texture holds

  Texture(SDL_Renderer *target, const platform::VideoFrame &frame) : renderer(target) {
    if (SDL_Window *window = SDL_RenderGetWindow(renderer)) {
      windowId = SDL_GetWindowID(window);
      mark = windowMark(window, true);
    }
    Bt601Conversion conversion;
    texture = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, frame.width, frame.height);
    width = frame.width;
    height = frame.height;
  }

  ~Texture() {
    if (texture == nullptr || windowId == 0) {
      return;
    }
    SDL_Window *window = SDL_GetWindowFromID(windowId);
    if (window != nullptr && windowMark(window, false) == mark && SDL_GetRenderer(window) == renderer) {
      SDL_DestroyTexture(texture);
    }
  }

  Texture(const Texture &) = delete;
  Texture &operator=(const Texture &) = delete;

  bool fits(SDL_Renderer *target, const platform::VideoFrame &frame) const {
    return texture != nullptr && renderer == target && width == frame.width && height == frame.height;
  }
};

AVPlayerLayer::AVPlayerLayer() = default;

AVPlayerLayer::~AVPlayerLayer() = default;

void AVPlayerLayer::render(platform::RenderContext &context, CGRect rect) {
  auto frame = player_ ? player_->currentFrame() : nullptr;
  if (context.renderer == nullptr || !frame || rect.width <= 0 || rect.height <= 0) {
    return;
  }
  if (!texture_ || !texture_->fits(context.renderer, *frame)) {
    texture_.reset();
    texture_ = std::make_unique<Texture>(context.renderer, *frame);
  }
  if (texture_->texture == nullptr) {
    return; // too large for this renderer: nothing to show
  }
  if (texture_->shown != frame) {
    Bt601Conversion conversion;
    if (SDL_UpdateYUVTexture(texture_->texture, nullptr, frame->y.data(), frame->width, frame->u.data(),
                             frame->chromaWidth(), frame->v.data(), frame->chromaWidth()) != 0) {
      return;
    }
    texture_->shown = frame;
  }

  const CGRect picture = platform::videoRect(videoGravity_, rect, frame->width, frame->height, frame->pixelAspect);
  const SDL_FRect target{float(picture.x), float(picture.y), float(picture.width), float(picture.height)};
  // The view cuts what overflows it; the engine's own clip comes back after.
  SDL_Rect savedClip;
  SDL_RenderGetClipRect(context.renderer, &savedClip);
  const bool clipped = SDL_RenderIsClipEnabled(context.renderer) == SDL_TRUE;
  const SDL_Rect clip{int(std::lround(rect.x)), int(std::lround(rect.y)), int(std::lround(rect.width)),
                      int(std::lround(rect.height))};
  SDL_RenderSetClipRect(context.renderer, &clip);
  SDL_RenderCopyF(context.renderer, texture_->texture, nullptr, &target);
  SDL_RenderSetClipRect(context.renderer, clipped ? &savedClip : nullptr);
}

namespace platform {

CGRect videoRect(const AVLayerVideoGravity &gravity, CGRect rect, int width, int height, double pixelAspect) {
  const double pictureWidth = width * (pixelAspect > 0 ? pixelAspect : 1.0);
  const double pictureHeight = height;
  if (gravity == AVLayerVideoGravityResize || pictureWidth <= 0 || pictureHeight <= 0) {
    return rect;
  }
  const double xScale = rect.width / pictureWidth;
  const double yScale = rect.height / pictureHeight;
  const double scale =
      gravity == AVLayerVideoGravityResizeAspectFill ? std::max(xScale, yScale) : std::min(xScale, yScale);
  const double w = pictureWidth * scale;
  const double h = pictureHeight * scale;
  return {rect.x + (rect.width - w) / 2, rect.y + (rect.height - h) / 2, w, h};
}

} // namespace platform
