// Layers: what a view shows of its own, drawn before its subviews. A view
// class chooses the class of its backing layer (the platform's layerClass)
// by deriving from UILayerBackedView<LayerClass>. Main thread only.
#pragma once

#include "uikit.h"

#include <memory>

class CALayer {
public:
  CALayer() = default;
  virtual ~CALayer() = default;
  CALayer(const CALayer &) = delete;
  CALayer &operator=(const CALayer &) = delete;

  // Draws the layer's content into `rect`, its view's place in the output,
  // in pixels. Nothing by default.
  virtual void render(platform::RenderContext & /*context*/, CGRect /*rect*/) {}
};

namespace platform {

// The view's frame in the output's pixels: its place in its window, scaled
// from the window's points to the output's size.
CGRect pixelRect(const UIView &view, const RenderContext &context);

} // namespace platform

// A view whose backing layer, made with it, is a LayerClass.
template <class LayerClass> class UILayerBackedView : public UIView {
public:
  explicit UILayerBackedView(CGRect frame = {}) : UIView(frame), layer_(std::make_shared<LayerClass>()) {}

  // The view's own layer, for as long as the view lives.
  const std::shared_ptr<LayerClass> &layer() const { return layer_; }

  void render(platform::RenderContext &context) override {
    if (hidden()) {
      return;
    }
    layer_->render(context, platform::pixelRect(*this, context));
    UIView::render(context);
  }

private:
  const std::shared_ptr<LayerClass> layer_;
};
