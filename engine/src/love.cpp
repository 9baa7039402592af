// The engine's entry points: its version, the module "love" and the boot
// script, embedded at build time from boot.lua.
#include "love.h"

#include "common/runtime.h"
#include "modules/modules.h"

#include <cstring>

#include "boot_lua.h" // love::kBootLua, generated from src/boot.lua

namespace love {
namespace {

// The text and the three numbers are separate constants and must be changed together, along with
// the list in w_isVersionCompatible.
constexpr const char *kVersion = "0.10.2";
constexpr int kVersionMajor = 0;
constexpr int kVersionMinor = 10;
constexpr int kVersionRevision = 2;
constexpr const char *kCodename = "Super Toast";

int w_getVersion(lua_State *L) {
  lua_pushinteger(L, kVersionMajor);
  lua_pushinteger(L, kVersionMinor);
  lua_pushinteger(L, kVersionRevision);
  lua_pushstring(L, kCodename);
  return 4;
}

int w_isVersionCompatible(lua_State *L) {
  const char *version = luaL_checkstring(L, 1);
  // Whole strings are compared, so "0.10.1" is accepted while "0.10" is not.
  static const char *const compatible[] = {"0.10.0", "0.10.1", "0.10.2"};
  bool found = false;
  for (const char *v : compatible) {
    found = found || std::strcmp(v, version) == 0;
  }
  lua_pushboolean(L, found);
  return 1;
}

// Registers an opener in package.preload, where require looks first. Nothing is opened here: the
// opener runs at the first require of that name. The final pop removes package and preload,
// leaving the stack as it was.
void preload(lua_State *L, const char *name, lua_CFunction opener) {
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "preload");
  lua_pushcfunction(L, opener);
  lua_setfield(L, -2, name);
  lua_pop(L, 2);
}

int openLove(lua_State *L) {
  lua_newtable(L);
  lua_pushstring(L, kVersion);
  lua_setfield(L, -2, "_version");
  lua_pushinteger(L, kVersionMajor);
  lua_setfield(L, -2, "_version_major");
  lua_pushinteger(L, kVersionMinor);
  lua_setfield(L, -2, "_version_minor");
  lua_pushinteger(L, kVersionRevision);
  lua_setfield(L, -2, "_version_revision");
  lua_pushstring(L, kCodename);
  lua_setfield(L, -2, "_version_codename");
  // The game is written for the phone and the host stands in for it, so the
  // engine reports the phone's system (love._os is how 0.10.2 games ask).
  lua_pushstring(L, "iOS");
  lua_setfield(L, -2, "_os");
  lua_pushcfunction(L, guarded<w_getVersion>);
  lua_setfield(L, -2, "getVersion");
  lua_pushcfunction(L, guarded<w_isVersionCompatible>);
  lua_setfield(L, -2, "isVersionCompatible");
  // lua_setglobal pops its value, so a copy is pushed and the table itself stays as the result.
  // The global must exist before any module opens, because luax_newmodule stores each module's
  // table in it.
  lua_pushvalue(L, -1);
  lua_setglobal(L, "love");

  preload(L, "love.boot", luaopen_love_boot);
  preload(L, "love.filesystem", luaopen_love_filesystem);
  preload(L, "love.event", luaopen_love_event);
  preload(L, "love.timer", luaopen_love_timer);
  preload(L, "love.window", luaopen_love_window);
  preload(L, "love.graphics", luaopen_love_graphics);
  preload(L, "love.audio", luaopen_love_audio);
  return 1;
}

int openBoot(lua_State *L) {
  // The leading "=" makes Lua show the rest of the chunk name as it stands in error messages. On a
  // failed load the message is already on the stack, and lua_error raises it.
  if (luaL_loadbuffer(L, kBootLua, std::strlen(kBootLua), "=[love \"boot.lua\"]") != 0) {
    return lua_error(L);
  }
  // Running the chunk yields one value, which require hands on as the module "love.boot".
  lua_call(L, 0, 1);
  return 1;
}

} // namespace
} // namespace love

extern "C" const char *love_version(void) {
  return love::kVersion;
}

extern "C" int luaopen_love(lua_State *L) {
  return love::guarded<love::openLove>(L);
}

extern "C" int luaopen_love_boot(lua_State *L) {
  return love::guarded<love::openBoot>(L);
}
