#include "layer.h"

#include "uikit_sdl.h"

namespace platform {

CGRect pixelRect(const UIView &view, const RenderContext &context) {
  // A frame is in its superview's points; the view at the top is the window,
  // whose size in points is the output's whole size.
  CGRect rect = view.bounds();
  CGRect window = view.frame();
  if (auto parent = view.superview()) {
    rect = view.frame();
    for (; parent->superview(); parent = parent->superview()) {
      rect.x += parent->frame().x;
      rect.y += parent->frame().y;
    }
    window = parent->frame();
  }
  const double xScale = window.width > 0 ? context.pixelWidth / window.width : 1.0;
  const double yScale = window.height > 0 ? context.pixelHeight / window.height : 1.0;
  return {rect.x * xScale, rect.y * yScale, rect.width * xScale, rect.height * yScale};
}

} // namespace platform
