// The movie's view: a view whose backing layer is a player layer.
#pragma once

#include "avfoundation/player_layer.h"
#include "uikit/layer.h"

#include <memory>

// Made with the inherited frame constructor; its layer class is
// AVPlayerLayer.
class ZHWVideoView : public UILayerBackedView<AVPlayerLayer> {
public:
  using UILayerBackedView::UILayerBackedView;

  // The view's own layer.
  const std::shared_ptr<AVPlayerLayer> &playerLayer() const { return layer(); }
};
