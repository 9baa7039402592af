// AVPlayerLayer: shows its player's current picture in its view, scaled by
// its video gravity, each time the engine presents a frame. Headless (no
// renderer) it draws nothing, and the player plays on all the same. Main
// thread only, as every layer.
#pragma once

#include "player.h"
#include "uikit/layer.h"

#include <memory>
#include <string>

using AVLayerVideoGravity = std::string;

// The whole picture, as large as fits, centred (the default).
inline const AVLayerVideoGravity AVLayerVideoGravityResizeAspect = "AVLayerVideoGravityResizeAspect";
// The whole view, keeping the picture's shape; what overflows is cut off.
inline const AVLayerVideoGravity AVLayerVideoGravityResizeAspectFill = "AVLayerVideoGravityResizeAspectFill";
// The whole view, stretched.
inline const AVLayerVideoGravity AVLayerVideoGravityResize = "AVLayerVideoGravityResize";

class AVPlayerLayer : public CALayer {
public:
  AVPlayerLayer();
  ~AVPlayerLayer() override;

  // The player whose picture the layer shows; none shows nothing.
  std::shared_ptr<AVPlayer> player() const { return player_; }
  void setPlayer(std::shared_ptr<AVPlayer> player) { player_ = std::move(player); }

  // One of the three gravities above; any other text counts as the default.
  const AVLayerVideoGravity &videoGravity() const { return videoGravity_; }
  void setVideoGravity(AVLayerVideoGravity gravity) { videoGravity_ = std::move(gravity); }

  void render(platform::RenderContext &context, CGRect rect) override;

private:
  struct Texture; // the picture on the renderer's side

  std::shared_ptr<AVPlayer> player_;
  AVLayerVideoGravity videoGravity_ = AVLayerVideoGravityResizeAspect;
  std::unique_ptr<Texture> texture_;
};

namespace platform {

// Where a picture of `width` x `height` pixels, each `pixelAspect` times as
// wide as high, lies for `gravity` in `rect`; with the aspect fill it may
// overflow `rect`, which then cuts it.
CGRect videoRect(const AVLayerVideoGravity &gravity, CGRect rect, int width, int height, double pixelAspect);

} // namespace platform
