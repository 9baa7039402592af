// The application object, windows, views and view controllers. Main thread
// only, as on the platform.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct CGRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CGRect &) const = default;
};

namespace platform {
struct RenderContext; // what a view draws with; see uikit_sdl.h
}

class UIView : public std::enable_shared_from_this<UIView> {
public:
  explicit UIView(CGRect frame = {}) : frame_(frame) {}
  virtual ~UIView() = default;

  CGRect frame() const { return frame_; }
  void setFrame(CGRect frame) { frame_ = frame; }
  CGRect bounds() const { return {0, 0, frame_.width, frame_.height}; }

  bool userInteractionEnabled() const { return userInteractionEnabled_; }
  void setUserInteractionEnabled(bool enabled) { userInteractionEnabled_ = enabled; }
  bool hidden() const { return hidden_; }
  void setHidden(bool hidden) { hidden_ = hidden; }

  // Back to front.
  const std::vector<std::shared_ptr<UIView>> &subviews() const { return subviews_; }
  std::shared_ptr<UIView> superview() const { return superview_.lock(); }

  void addSubview(const std::shared_ptr<UIView> &view);
  // Index 0 is the back; an index past the end appends.
  void insertSubview(const std::shared_ptr<UIView> &view, size_t atIndex);
  void bringSubviewToFront(const std::shared_ptr<UIView> &view);
  void removeFromSuperview();

  // Draws this view over what is already drawn, then its subviews in order.
  virtual void render(platform::RenderContext &context);

private:
  CGRect frame_;
  bool userInteractionEnabled_ = true;
  bool hidden_ = false;
  std::vector<std::shared_ptr<UIView>> subviews_;
  std::weak_ptr<UIView> superview_;
};

class UIViewController : public std::enable_shared_from_this<UIViewController> {
public:
  UIViewController() = default;
  virtual ~UIViewController() = default;

  // Made on first use, with an empty frame.
  std::shared_ptr<UIView> view();
  void setView(std::shared_ptr<UIView> view) { view_ = std::move(view); }

  std::shared_ptr<UIViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<UIViewController> presentingViewController() const { return presenting_.lock(); }

  // Presents `controller` over this one; the completion runs once it is on
  // screen (here: at once, after the change). A controller already presenting
  // another refuses, as the platform does, and the completion does not run.
  void presentViewController(const std::shared_ptr<UIViewController> &controller, bool animated,
                             std::function<void()> completion);
  // Dismisses what this controller presents, or, when it presents nothing,
  // this controller from its presenter.
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion);

protected:
  // Called on the controller once it has been presented.
  virtual void viewDidAppear(bool /*animated*/) {}

private:
  std::shared_ptr<UIView> view_;
  std::shared_ptr<UIViewController> presented_;
  std::weak_ptr<UIViewController> presenting_;
};

class UIWindow : public UIView {
public:
  using UIView::UIView;

  std::shared_ptr<UIViewController> rootViewController() const { return rootViewController_; }
  void setRootViewController(std::shared_ptr<UIViewController> controller);

private:
  std::shared_ptr<UIViewController> rootViewController_;
};

class UIApplication {
public:
  static UIApplication &sharedApplication();

  bool statusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }

  // Front to back as the platform lists them; window 0 is the engine's.
  const std::vector<std::shared_ptr<UIWindow>> &windows() const { return windows_; }
  std::shared_ptr<UIWindow> keyWindow() const { return keyWindow_.lock(); }

  void addWindow(const std::shared_ptr<UIWindow> &window);
  void removeWindow(const std::shared_ptr<UIWindow> &window);
  void makeKeyWindow(const std::shared_ptr<UIWindow> &window);

private:
  bool statusBarHidden_ = false;
  std::vector<std::shared_ptr<UIWindow>> windows_;
  std::weak_ptr<UIWindow> keyWindow_;
};
