// The engine's one window: an SDL window with an SDL renderer (none when no
// renderer can be made, e.g. headless without a software fallback). Main
// thread only. love.window makes and closes it; love.graphics draws with it.
#pragma once

#include <memory>
#include <string>

class UIWindow;

struct SDL_Renderer;
struct SDL_Window;

namespace love::window {

struct WindowSettings {
  bool fullscreen = false;
  bool resizable = false;
  bool borderless = false;
  bool vsync = true;
  bool highdpi = false;
  bool centered = true;
  int x = -1; // -1: let the system (or `centered`) place it
  int y = -1;
  int minwidth = 1;
  int minheight = 1;
};

class Window {
public:
  static Window &instance();

  // Creates the window (or changes its size and settings). Returns false
  // when no window can be made; the reason goes to the system log. The
  // window is then the UIKit window 0 and the key window.
  bool setMode(int width, int height, const WindowSettings &settings);
  // Closes the window (UIKit forgets it); nothing when none is open.
  void close();

  bool isOpen() const { return window_ != nullptr; }
  int width() const { return width_; }
  int height() const { return height_; }
  const WindowSettings &settings() const { return settings_; }

  void setTitle(const std::string &title);
  const std::string &title() const { return title_; }

  SDL_Window *sdlWindow() const { return window_; }
  SDL_Renderer *renderer() const { return renderer_; }

  // Shows the frame: the platform's views are drawn over it first.
  void present();

private:
  Window() = default;
  bool initVideo();

  SDL_Window *window_ = nullptr;
  SDL_Renderer *renderer_ = nullptr;
  std::weak_ptr<UIWindow> uiWindow_;
  bool videoInitialised_ = false;
  int width_ = 0;
  int height_ = 0;
  WindowSettings settings_;
  std::string title_ = "Untitled";
};

} // namespace love::window
