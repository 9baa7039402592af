// Helpers shared by the engine's Lua bindings.
#pragma once

#include <lua.hpp>

#include <exception>
#include <string>

namespace love {

// The edge between Lua and C++: runs F and turns a C++ exception that leaves
// it into a Lua error with the exception's message, raised after the C++
// handler has finished (no exception crosses a call that LuaJIT made). Lua
// errors that F raises pass through untouched (they are not std::exception).
template <lua_CFunction F> int guarded(lua_State *L) {
  int results = 0;
  bool failed = false;
  try {
    results = F(L);
  } catch (const std::exception &e) {
    lua_pushstring(L, e.what());
    failed = true;
  }
  if (failed) {
    return lua_error(L);
  }
  return results;
}

// Makes the module table of love.<name> from `functions` (every function
// must already be guarded), stores it in the global `love` table and leaves
// it on the stack.
void luax_newmodule(lua_State *L, const char *name, const luaL_Reg *functions);

// Runs `release` when the Lua state is closed (through a userdata kept in the
// registry under `key`). One release per key and state.
void luax_atclose(lua_State *L, const char *key, void (*release)());

// Table fields with defaults; `index` is the table's stack index (absolute
// or relative), or a non-table value for "no table".
bool luax_boolflag(lua_State *L, int index, const char *key, bool fallback);
lua_Integer luax_intflag(lua_State *L, int index, const char *key, lua_Integer fallback);

// Pushes nil and the message; returns 2, for the "nil, error" results.
int luax_ioerror(lua_State *L, const std::string &message);

} // namespace love
