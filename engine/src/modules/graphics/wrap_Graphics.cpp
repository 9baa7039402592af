// love.graphics, the least a frame loop needs: clear, a few filled or
// outlined rectangles, and present. Text is not drawn (print is a no-op).
// Colours are 0-255, as in LÖVE 0.10.2.
#include "common/runtime.h"
#include "modules/modules.h"
#include "modules/window/Window.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>

namespace love::graphics {
namespace {

// Components are kept as the doubles the script gave, so getColor returns them unrounded and
// unclamped; byte narrows them only when drawing.
struct Colour {
  double r = 0, g = 0, b = 0, a = 255;
};

struct State {
  Colour background{0, 0, 0, 255};
  Colour foreground{255, 255, 255, 255};
};

State &state() {
  static State current;
  return current;
}

// Clamps before the cast, as a double outside the range of Uint8 has no defined conversion. 300
// becomes 255, -5 becomes 0, and 127.9 is cut to 127.
Uint8 byte(double v) {
  return static_cast<Uint8>(std::clamp(v, 0.0, 255.0));
}

// Reads r, g, b[, a] from the arguments starting at `index`, or from a table
// {r, g, b, a} there.
Colour checkColour(lua_State *L, int index, double alpha = 255) {
  Colour c;
  if (lua_istable(L, index)) {
    // The four values end up at -4 to -1, r deepest; a nil fourth entry falls back to alpha, while
    // a missing r, g or b is an error.
    for (int i = 1; i <= 4; ++i) {
      lua_rawgeti(L, index, i);
    }
    c = {luaL_checknumber(L, -4), luaL_checknumber(L, -3), luaL_checknumber(L, -2), luaL_optnumber(L, -1, alpha)};
    lua_pop(L, 4);
    return c;
  }
  return {luaL_checknumber(L, index), luaL_checknumber(L, index + 1), luaL_checknumber(L, index + 2),
          luaL_optnumber(L, index + 3, alpha)};
}

int pushColour(lua_State *L, const Colour &c) {
  lua_pushnumber(L, c.r);
  lua_pushnumber(L, c.g);
  lua_pushnumber(L, c.b);
  lua_pushnumber(L, c.a);
  return 4;
}

// Null before the window is made, after it is closed, or when no renderer could be created, so
// callers test it. Fetch it for each use: a vsync change in Window::setMode destroys the renderer
// and makes a new one.
SDL_Renderer *renderer() {
  return window::Window::instance().renderer();
}

int w_isActive(lua_State *L) {
  lua_pushboolean(L, window::Window::instance().isOpen());
  return 1;
}

int w_clear(lua_State *L) {
  const Colour c = lua_isnoneornil(L, 1) ? state().background : checkColour(L, 1);
  if (SDL_Renderer *r = renderer()) {
    SDL_SetRenderDrawColor(r, byte(c.r), byte(c.g), byte(c.b), byte(c.a));
    SDL_RenderClear(r);
  }
  return 0;
}

// The window draws the platform's views over the frame before showing it.
int w_present(lua_State * /*L*/) {
  window::Window::instance().present();
  return 0;
}

int w_origin(lua_State * /*L*/) {
  return 0;
}

int w_setBackgroundColor(lua_State *L) {
  state().background = checkColour(L, 1);
  return 0;
}

int w_getBackgroundColor(lua_State *L) {
  return pushColour(L, state().background);
}

int w_setColor(lua_State *L) {
  state().foreground = checkColour(L, 1);
  return 0;
}

int w_getColor(lua_State *L) {
  return pushColour(L, state().foreground);
}

int w_rectangle(lua_State *L) {
  const char *mode = luaL_checkstring(L, 1);
  const bool fill = std::strcmp(mode, "fill") == 0;
  if (!fill && std::strcmp(mode, "line") != 0) {
    return luaL_error(L, "Invalid draw mode: %s", mode);
  }
  // Arguments are read before the renderer is looked up, so wrong ones raise an error even when
  // nothing can be drawn.
  const SDL_FRect rect{static_cast<float>(luaL_checknumber(L, 2)), static_cast<float>(luaL_checknumber(L, 3)),
                       static_cast<float>(luaL_checknumber(L, 4)), static_cast<float>(luaL_checknumber(L, 5))};
  if (SDL_Renderer *r = renderer()) {
    const Colour &c = state().foreground;
    SDL_SetRenderDrawColor(r, byte(c.r), byte(c.g), byte(c.b), byte(c.a));
    if (fill) {
      SDL_RenderFillRectF(r, &rect);
    } else {
      SDL_RenderDrawRectF(r, &rect);
    }
  }
  return 0;
}

int w_print(lua_State * /*L*/) {
  return 0;
}

// Gives 0 while no window is open, since Window::close clears the size.
int w_getWidth(lua_State *L) {
  lua_pushinteger(L, window::Window::instance().width());
  return 1;
}

int w_getHeight(lua_State *L) {
  lua_pushinteger(L, window::Window::instance().height());
  return 1;
}

int w_getDimensions(lua_State *L) {
  lua_pushinteger(L, window::Window::instance().width());
  lua_pushinteger(L, window::Window::instance().height());
  return 2;
}

// print and printf share one function that does nothing, so scripts calling either still run.
const luaL_Reg functions[] = {
    {"isActive", guarded<w_isActive>},
    {"clear", guarded<w_clear>},
    {"present", guarded<w_present>},
    {"origin", guarded<w_origin>},
    {"setBackgroundColor", guarded<w_setBackgroundColor>},
    {"getBackgroundColor", guarded<w_getBackgroundColor>},
    {"setColor", guarded<w_setColor>},
    {"getColor", guarded<w_getColor>},
    {"rectangle", guarded<w_rectangle>},
    {"print", guarded<w_print>},
    {"printf", guarded<w_print>},
    {"getWidth", guarded<w_getWidth>},
    {"getHeight", guarded<w_getHeight>},
    {"getDimensions", guarded<w_getDimensions>},
    {nullptr, nullptr},
};

int open(lua_State *L) {
  // The state is static and outlives a Lua state, so opening the module again must restore black
  // and white.
  state() = State{};
  luax_newmodule(L, "graphics", functions);
  return 1;
}

} // namespace
} // namespace love::graphics

extern "C" int luaopen_love_graphics(lua_State *L) {
  return love::guarded<love::graphics::open>(L);
}
