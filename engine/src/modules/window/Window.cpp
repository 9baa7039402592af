/*
 * Keeps one SDL window with its renderer and ties it to the UIKit layer. setMode starts SDL's
 * video subsystem when needed, then either creates the window and attaches it to UIKit or adjusts
 * the one that is open. present draws UIKit's overlays and then shows the frame. close undoes all
 * of this in reverse, and setMode may be called again afterwards, since the title is kept.
 */
#include "Window.h"

#include "foundation/log.h"
#include "uikit/uikit_sdl.h"

#include <SDL.h>

#include <cstdlib>

namespace love::window {

Window &Window::instance() {
  static Window window;
  return window;
}

bool Window::initVideo() {
  // SDL counts subsystem starts, so the flag pairs one start with the one quit in close.
  if (videoInitialised_) {
    return true;
  }
  if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
    const char *driver = std::getenv("SDL_VIDEODRIVER");
    // A driver named in the environment was chosen on purpose, so its failure is reported instead
    // of being replaced by the dummy driver.
    if (driver != nullptr && *driver != '\0') {
      NSLog("love.window: could not initialise video driver %s: %s", driver, SDL_GetError());
      return false;
    }
    // No display: run headless rather than not at all.
    NSLog("love.window: no video device (%s); running with SDL's dummy video driver", SDL_GetError());
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "dummy");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
      NSLog("love.window: could not initialise SDL's dummy video driver: %s", SDL_GetError());
      return false;
    }
  }
  videoInitialised_ = true;
  return true;
}

bool Window::setMode(int width, int height, const WindowSettings &settings) {
  if (!initVideo()) {
    return false;
  }
  // Each side is filled in separately: 0 by 600 on a 1920 by 1080 desktop becomes 1920 by 600.
  if (width <= 0 || height <= 0) {
    SDL_DisplayMode desktop{};
    if (SDL_GetDesktopDisplayMode(0, &desktop) == 0) {
      width = width <= 0 ? desktop.w : width;
      height = height <= 0 ? desktop.h : height;
    } else {
      width = width <= 0 ? 800 : width;
      height = height <= 0 ? 600 : height;
    }
  }

  // A change of vsync needs a new renderer; the simplest correct thing is a
  // new window, as LÖVE also recreates its window for most mode changes.
  if (window_ != nullptr && settings.vsync != settings_.vsync) {
    close();
    // close also shut the video subsystem down, so it has to be started again before a window can
    // be created.
    if (!initVideo()) {
      return false;
    }
  }

  Uint32 flags = SDL_WINDOW_SHOWN;
  if (settings.fullscreen) {
    flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
  }
  if (settings.resizable) {
    flags |= SDL_WINDOW_RESIZABLE;
  }
  if (settings.borderless) {
    flags |= SDL_WINDOW_BORDERLESS;
  }
  if (settings.highdpi) {
    flags |= SDL_WINDOW_ALLOW_HIGHDPI;
  }
  // A coordinate of 0 or more wins over centered, per axis: x = 100, y = -1 with centered gives
  // column 100, centred vertically.
  const int x = settings.x >= 0 ? settings.x : (settings.centered ? SDL_WINDOWPOS_CENTERED : SDL_WINDOWPOS_UNDEFINED);
  const int y = settings.y >= 0 ? settings.y : (settings.centered ? SDL_WINDOWPOS_CENTERED : SDL_WINDOWPOS_UNDEFINED);

  bool created = false;
  if (window_ == nullptr) {
    created = true;
    window_ = SDL_CreateWindow(title_.c_str(), x, y, width, height, flags);
    if (window_ == nullptr) {
      NSLog("love.window: could not create a window: %s", SDL_GetError());
      return false;
    }
    renderer_ =
        SDL_CreateRenderer(window_, -1, SDL_RENDERER_ACCELERATED | (settings.vsync ? SDL_RENDERER_PRESENTVSYNC : 0));
    // Software rendering is the second choice. If that fails too, the window stays open without a
    // renderer and setMode still succeeds.
    if (renderer_ == nullptr) {
      renderer_ = SDL_CreateRenderer(window_, -1, SDL_RENDERER_SOFTWARE);
    }
    if (renderer_ == nullptr) {
      NSLog("love.window: no renderer (%s); frames are not drawn", SDL_GetError());
    }
  } else {
    SDL_SetWindowFullscreen(window_, settings.fullscreen ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    SDL_SetWindowSize(window_, width, height);
    SDL_SetWindowResizable(window_, settings.resizable ? SDL_TRUE : SDL_FALSE);
    SDL_SetWindowBordered(window_, settings.borderless ? SDL_FALSE : SDL_TRUE);
    if (settings.x >= 0 || settings.y >= 0 || settings.centered) {
      SDL_SetWindowPosition(window_, x, y);
    }
  }
  // SDL refuses a minimum below 1, so 1 stands for no minimum.
  SDL_SetWindowMinimumSize(window_, settings.minwidth > 0 ? settings.minwidth : 1,
                           settings.minheight > 0 ? settings.minheight : 1);
  // Reads the size back because the system may not grant the one requested.
  SDL_GetWindowSize(window_, &width_, &height_);
  settings_ = settings;
  if (created) {
    // The window becomes UIKit's window 0 and key window.
    uiWindow_ = platform::attachEngineWindow(window_, renderer_);
  } else if (auto uiWindow = uiWindow_.lock()) {
    // Same window, new size: the views over the game stay where they are.
    uiWindow->setFrame({0, 0, double(width_), double(height_)});
    if (auto root = uiWindow->rootViewController()) {
      root->view()->setFrame(uiWindow->bounds());
    }
  }
  return true;
}

void Window::close() {
  if (window_ != nullptr) {
    // UIKit lets go of the window first, while the window and renderer it was given still exist;
    // the renderer then goes before its window.
    platform::detachEngineWindow();
    uiWindow_.reset();
    if (renderer_ != nullptr) {
      SDL_DestroyRenderer(renderer_);
      renderer_ = nullptr;
    }
    SDL_DestroyWindow(window_);
    window_ = nullptr;
    width_ = height_ = 0;
  }
  // Stands outside the window test because video may be running with no window, as after a failed
  // SDL_CreateWindow.
  if (videoInitialised_) {
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    videoInitialised_ = false;
  }
}

void Window::setTitle(const std::string &title) {
  // Stored even with no window open, for setMode to use on creation.
  title_ = title;
  if (window_ != nullptr) {
    SDL_SetWindowTitle(window_, title_.c_str());
  }
}

void Window::present() {
  if (window_ == nullptr) {
    return;
  }
  // Must precede SDL_RenderPresent, or the overlays would miss this frame.
  platform::renderWindowOverlays();
  if (renderer_ != nullptr) {
    SDL_RenderPresent(renderer_);
  }
}

} // namespace love::window
