// The bond between SDL's window and UIKit, for the engine and the platform
// layer only: services never include this header.
#pragma once

#include "uikit.h"

#include <memory>

struct SDL_Renderer;
struct SDL_Window;

namespace platform {

struct RenderContext {
  SDL_Renderer *renderer = nullptr;
  int pixelWidth = 0; // the output's size in pixels
  int pixelHeight = 0;
};

// SDL's view controller, root of the engine's window; its view is the
// engine's view.
class SDLViewController : public UIViewController {};

// Registers the engine's window: a UIWindow with the window's frame becomes
// window 0 and the key window, with an SDLViewController as its root whose
// view fills it. The renderer (may be null when headless) is what views draw
// with. Returns the new window.
std::shared_ptr<UIWindow> attachEngineWindow(SDL_Window *window, SDL_Renderer *renderer);

// Forgets the engine's window (the engine closed it).
void detachEngineWindow();

// Called by the engine just before it presents a frame: draws window 0's
// subviews, except the engine's own view, over the frame.
void renderWindowOverlays();

} // namespace platform
