/*
 * Builds the Lua tables of the engine's modules, reads optional fields with defaults, and ties C++
 * cleanup to the closing of a Lua state. The helpers leave the stack as they found it, except for
 * the module table and the nil and message pair, which are results for the caller.
 */
#include "runtime.h"

#include <exception>

namespace love {

void luax_newmodule(lua_State *L, const char *name, const luaL_Reg *functions) {
  lua_newtable(L);
  for (const luaL_Reg *f = functions; f->name != nullptr; ++f) {
    lua_pushcfunction(L, f->func);
    lua_setfield(L, -2, f->name);
  }
  // If the global is missing or not a table, a new one is made and published, so a module can be
  // opened before "love" itself.
  lua_getglobal(L, "love");
  if (!lua_istable(L, -1)) {
    lua_pop(L, 1);
    lua_newtable(L);
    lua_pushvalue(L, -1);
    lua_setglobal(L, "love");
  }
  lua_pushvalue(L, -2);
  lua_setfield(L, -2, name);
  lua_pop(L, 1);
}

namespace {

int absoluteIndex(lua_State *L, int index) {
  // Pushing a value would shift a relative index: with three values on the stack, -1 becomes 3.
  // Pseudo-indices such as the registry's pass unchanged.
  return index < 0 && index > LUA_REGISTRYINDEX ? lua_gettop(L) + index + 1 : index;
}

int runRelease(lua_State *L) {
  auto *slot = static_cast<void (**)()>(lua_touserdata(L, 1));
  if (slot != nullptr && *slot != nullptr) {
    // The slot is emptied before the call, so a second run of the finaliser does nothing.
    auto release = *slot;
    *slot = nullptr;
    try {
      release();
    } catch (const std::exception &) {
      // A finaliser has no one to report to; the resource is given up anyway.
    }
  }
  return 0;
}

} // namespace

void luax_atclose(lua_State *L, const char *key, void (*release)()) {
  auto *slot = static_cast<void (**)()>(lua_newuserdata(L, sizeof(void (*)())));
  *slot = release;
  lua_newtable(L);
  lua_pushcfunction(L, runRelease);
  lua_setfield(L, -2, "__gc");
  lua_setmetatable(L, -2);
  lua_setfield(L, LUA_REGISTRYINDEX, key);
}

bool luax_boolflag(lua_State *L, int index, const char *key, bool fallback) {
  index = absoluteIndex(L, index);
  if (!lua_istable(L, index)) {
    return fallback;
  }
  lua_getfield(L, index, key);
  // Only an absent or nil field takes the fallback; an explicit false stays false.
  const bool value = lua_isnoneornil(L, -1) ? fallback : lua_toboolean(L, -1) != 0;
  lua_pop(L, 1);
  return value;
}

lua_Integer luax_intflag(lua_State *L, int index, const char *key, lua_Integer fallback) {
  index = absoluteIndex(L, index);
  if (!lua_istable(L, index)) {
    return fallback;
  }
  lua_getfield(L, index, key);
  const lua_Integer value = lua_isnumber(L, -1) ? lua_tointeger(L, -1) : fallback;
  lua_pop(L, 1);
  return value;
}

int luax_ioerror(lua_State *L, const std::string &message) {
  lua_pushnil(L);
  lua_pushlstring(L, message.data(), message.size());
  return 2;
}

} // namespace love
