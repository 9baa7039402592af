/*
 * Keeps the view tree, the links between presented controllers and the application's window list,
 * and draws a window's overlay views through an SDL renderer. Owning references run from parent to
 * child and weak ones back, and a change to the tree or a presentation updates both ends.
 * attachEngineWindow wraps an SDL window in a UIWindow; renderWindowOverlays then draws that
 * window's subviews in list order, leaving out the root controller's view.
 */
#include "uikit.h"

#include "uikit_sdl.h"

#include <SDL.h>

#include <algorithm>

void UIView::addSubview(const std::shared_ptr<UIView> &view) { insertSubview(view, subviews_.size()); }

void UIView::insertSubview(const std::shared_ptr<UIView> &view, size_t atIndex) {
  if (!view || view.get() == this) {
    return;
  }
  view->removeFromSuperview();
  // Clamped after the removal, which may have shortened this same list: moving the first of three
  // views to index 3 leaves two, so it goes in at 2.
  atIndex = std::min(atIndex, subviews_.size());
  subviews_.insert(subviews_.begin() + static_cast<std::ptrdiff_t>(atIndex), view);
  view->superview_ = weak_from_this();
}

void UIView::bringSubviewToFront(const std::shared_ptr<UIView> &view) {
  auto it = std::find(subviews_.begin(), subviews_.end(), view);
  if (it == subviews_.end()) {
    return;
  }
  // Later entries draw over earlier ones, so the front is the end of the list: bringing A forward
  // in A, B, C gives B, C, A.
  std::rotate(it, it + 1, subviews_.end());
}

void UIView::removeFromSuperview() {
  auto parent = superview_.lock();
  // Cleared before the erase, which may drop the last reference to this view.
  superview_.reset();
  if (!parent) {
    return;
  }
  std::erase_if(parent->subviews_, [this](const std::shared_ptr<UIView> &v) { return v.get() == this; });
}

void UIView::render(platform::RenderContext &context) {
  if (hidden_) {
    return;
  }
  // Copy: a view may change the hierarchy while it draws.
  auto children = subviews_;
  for (auto &child : children) {
    child->render(context);
  }
}

std::shared_ptr<UIView> UIViewController::view() {
  if (!view_) {
    view_ = std::make_shared<UIView>();
  }
  return view_;
}

void UIViewController::presentViewController(const std::shared_ptr<UIViewController> &controller, bool animated,
                                             std::function<void()> completion) {
  // A controller presents one other at a time and is presented by one at a time; a refused call
  // does not run its completion.
  if (!controller || presented_ || controller->presentingViewController()) {
    return;
  }
  presented_ = controller;
  controller->presenting_ = weak_from_this();
  // Both links are set by now, so viewDidAppear can already see who presented it.
  controller->viewDidAppear(animated);
  if (completion) {
    completion();
  }
}

void UIViewController::dismissViewControllerAnimated(bool /*animated*/, std::function<void()> completion) {
  // A controller that is presenting dismisses the one it presents; otherwise it dismisses itself
  // through its presenter. With neither, the completion does not run.
  if (presented_) {
    presented_->presenting_.reset();
    presented_.reset();
  } else if (auto presenter = presenting_.lock()) {
    presenter->presented_.reset();
    presenting_.reset();
  } else {
    return;
  }
  if (completion) {
    completion();
  }
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  if (rootViewController_) {
    rootViewController_->view()->removeFromSuperview();
  }
  rootViewController_ = std::move(controller);
  if (rootViewController_) {
    auto view = rootViewController_->view();
    view->setFrame(bounds());
    // Index 0 puts the root view behind the window's other subviews.
    insertSubview(view, 0);
  }
}

UIApplication &UIApplication::sharedApplication() {
  static auto *application = new UIApplication;
  return *application;
}

void UIApplication::addWindow(const std::shared_ptr<UIWindow> &window) {
  if (window && std::find(windows_.begin(), windows_.end(), window) == windows_.end()) {
    windows_.push_back(window);
  }
}

void UIApplication::removeWindow(const std::shared_ptr<UIWindow> &window) {
  std::erase(windows_, window);
  if (keyWindow_.lock() == window) {
    keyWindow_.reset();
  }
}

void UIApplication::makeKeyWindow(const std::shared_ptr<UIWindow> &window) {
  addWindow(window);
  // A null window is not added to the list, but it does clear the key window.
  keyWindow_ = window;
}

namespace platform {
namespace {

struct EngineWindow {
  std::weak_ptr<UIWindow> window;
  SDL_Window *sdlWindow = nullptr;
  SDL_Renderer *renderer = nullptr;
};

EngineWindow &engineWindow() {
  static EngineWindow current;
  return current;
}

} // namespace

std::shared_ptr<UIWindow> attachEngineWindow(SDL_Window *sdlWindow, SDL_Renderer *renderer) {
  detachEngineWindow();
  int width = 0;
  int height = 0;
  if (sdlWindow != nullptr) {
    SDL_GetWindowSize(sdlWindow, &width, &height);
  }
  auto window = std::make_shared<UIWindow>(CGRect{0, 0, double(width), double(height)});
  window->setRootViewController(std::make_shared<SDLViewController>());

  auto &app = UIApplication::sharedApplication();
  // Works from a copy of the list, since removing windows changes the original. Emptying and
  // refilling it puts the new window first: A, B becomes new, A, B.
  auto windows = app.windows();
  for (auto &w : windows) {
    app.removeWindow(w);
  }
  app.makeKeyWindow(window);
  for (auto &w : windows) {
    app.addWindow(w);
  }
  // The window is held weakly here, so this record does not keep it alive.
  engineWindow() = {window, sdlWindow, renderer};
  return window;
}

void detachEngineWindow() {
  auto &current = engineWindow();
  if (auto window = current.window.lock()) {
    UIApplication::sharedApplication().removeWindow(window);
  }
  current = {};
}

void renderWindowOverlays() {
  auto &current = engineWindow();
  auto window = current.window.lock();
  if (!window) {
    return;
  }
  RenderContext context{current.renderer, 0, 0};
  if (current.renderer != nullptr) {
    SDL_GetRendererOutputSize(current.renderer, &context.pixelWidth, &context.pixelHeight);
  }
  auto root = window->rootViewController();
  // Without a root controller this is null and matches no child, since insertSubview refuses null
  // views; every subview is then drawn.
  auto engineView = root ? root->view() : nullptr;
  auto children = window->subviews();
  for (auto &child : children) {
    if (child != engineView) {
      child->render(context);
    }
  }
}

} // namespace platform
