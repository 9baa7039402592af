// love.window: the engine's window (see Window.h).
#include "Window.h"

#include "common/runtime.h"
#include "modules/modules.h"

namespace love::window {
namespace {

// Takes no Lua state, so it can act only on the shared window instance. The open function below
// hands it to luax_atclose.
void release() {
  Window::instance().close();
}

// Starts from a fresh WindowSettings, not from the window's current ones, so an option left out of
// the table does not carry over from an earlier call.
int w_setMode(lua_State *L) {
  const auto width = static_cast<int>(luaL_checkinteger(L, 1));
  const auto height = static_cast<int>(luaL_checkinteger(L, 2));
  WindowSettings settings;
  if (!lua_isnoneornil(L, 3)) {
    // Nil or a missing third argument skips the options; any other non-table raises a Lua error
    // here, before the window is touched.
    luaL_checktype(L, 3, LUA_TTABLE);
    settings.fullscreen = luax_boolflag(L, 3, "fullscreen", settings.fullscreen);
    settings.resizable = luax_boolflag(L, 3, "resizable", settings.resizable);
    settings.borderless = luax_boolflag(L, 3, "borderless", settings.borderless);
    settings.vsync = luax_boolflag(L, 3, "vsync", settings.vsync);
    settings.highdpi = luax_boolflag(L, 3, "highdpi", settings.highdpi);
    settings.centered = luax_boolflag(L, 3, "centered", settings.centered);
    settings.x = static_cast<int>(luax_intflag(L, 3, "x", settings.x));
    settings.y = static_cast<int>(luax_intflag(L, 3, "y", settings.y));
    settings.minwidth = static_cast<int>(luax_intflag(L, 3, "minwidth", settings.minwidth));
    settings.minheight = static_cast<int>(luax_intflag(L, 3, "minheight", settings.minheight));
  }
  lua_pushboolean(L, Window::instance().setMode(width, height, settings));
  return 1;
}

// Gives width, height and a settings table. The table has no x or y, so passing it back to setMode
// carries no position.
int w_getMode(lua_State *L) {
  const auto &window = Window::instance();
  const auto &s = window.settings();
  lua_pushinteger(L, window.width());
  lua_pushinteger(L, window.height());
  // The 10 only reserves room; eight fields are set.
  lua_createtable(L, 0, 10);
  lua_pushboolean(L, s.fullscreen);
  // lua_setfield pops the value it stores, so the table is on top again before the next push and
  // -2 stays right throughout.
  lua_setfield(L, -2, "fullscreen");
  lua_pushboolean(L, s.resizable);
  lua_setfield(L, -2, "resizable");
  lua_pushboolean(L, s.borderless);
  lua_setfield(L, -2, "borderless");
  lua_pushboolean(L, s.vsync);
  lua_setfield(L, -2, "vsync");
  lua_pushboolean(L, s.highdpi);
  lua_setfield(L, -2, "highdpi");
  lua_pushboolean(L, s.centered);
  lua_setfield(L, -2, "centered");
  lua_pushinteger(L, s.minwidth);
  lua_setfield(L, -2, "minwidth");
  lua_pushinteger(L, s.minheight);
  lua_setfield(L, -2, "minheight");
  return 3;
}

int w_isOpen(lua_State *L) {
  lua_pushboolean(L, Window::instance().isOpen());
  return 1;
}

int w_close(lua_State * /*L*/) {
  Window::instance().close();
  return 0;
}

int w_setTitle(lua_State *L) {
  // luaL_checkstring also accepts a number, converted to text, and raises a Lua error for other
  // types.
  Window::instance().setTitle(luaL_checkstring(L, 1));
  return 0;
}

int w_getTitle(lua_State *L) {
  // Lua makes its own copy of the text, up to the first NUL, so the pointer need not outlive this
  // call.
  lua_pushstring(L, Window::instance().title().c_str());
  return 1;
}

// isCreated and isOpen share one function, so they cannot disagree. The null pair ends the list.
const luaL_Reg functions[] = {
    {"setMode", guarded<w_setMode>},   {"getMode", guarded<w_getMode>},
    {"isOpen", guarded<w_isOpen>},     {"isCreated", guarded<w_isOpen>},
    {"close", guarded<w_close>},       {"setTitle", guarded<w_setTitle>},
    {"getTitle", guarded<w_getTitle>}, {nullptr, nullptr},
};

int open(lua_State *L) {
  luax_atclose(L, "love.window.release", release);
  luax_newmodule(L, "window", functions);
  return 1;
}

} // namespace
} // namespace love::window

// Lua's loaders derive this symbol from the module name "love.window", with the dot turned into an
// underscore, so it needs C linkage and this exact spelling.
extern "C" int luaopen_love_window(lua_State *L) {
  return love::guarded<love::window::open>(L);
}
