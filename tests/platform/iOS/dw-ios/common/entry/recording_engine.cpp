// An engine that records what the host gives it, in place of the real one.
//
// RECORDING_ENGINE_VERSION  the version it reports (default "0.10.2")
// RECORDING_ENGINE_OUT      file to which each life appends one line:
//                           "life <n> exe=<_exe> arg[<i>]=<v> ..." (sorted by index)
// RECORDING_ENGINE_LIVES    after this many lives the process exits with 0
// RECORDING_ENGINE_RETURNS  comma-separated boot results, one per life, cycled:
//                           a number, "nil", or any other word as a text
// RECORDING_ENGINE_FAIL     "require" of "love" raises this error
// RECORDING_ENGINE_NO_STATE the host's first this many Lua states are refused,
//                           as LuaJIT refuses one when memory runs out (the
//                           host's luaL_newstate is wrapped at link time)
#include "love.h"

#include <lua.hpp>

#include <cstdlib>
#include <string>

namespace {

const char *env(const char *name, const char *fallback) {
  const char *value = std::getenv(name);
  return value != nullptr ? value : fallback;
}

// The boot function, written in Lua so that it reads the state as a game would.
constexpr const char *kBoot = R"lua(
local love = require("love")
local out = assert(io.open(os.getenv("RECORDING_ENGINE_OUT"), "a"))
_G.__lives = nil -- each life has a fresh state; the count lives in the file
local count = 0
for _ in io.lines(os.getenv("RECORDING_ENGINE_OUT")) do count = count + 1 end
local life = count + 1
local keys = {}
for k in pairs(arg) do keys[#keys + 1] = k end
table.sort(keys)
local parts = { "life " .. life, "exe=" .. tostring(love._exe) }
for _, k in ipairs(keys) do parts[#parts + 1] = "arg[" .. k .. "]=" .. tostring(arg[k]) end
out:write(table.concat(parts, " "), "\n")
out:close()
local limit = tonumber(os.getenv("RECORDING_ENGINE_LIVES") or "1")
if life >= limit then os.exit(0) end
local returns = {}
for word in (os.getenv("RECORDING_ENGINE_RETURNS") or "0"):gmatch("[^,]+") do returns[#returns + 1] = word end
local pick = returns[(life - 1) % #returns + 1]
if pick == "nil" then return end
return tonumber(pick) or pick
)lua";

int bootFunction(lua_State *L) {
  if (luaL_loadstring(L, kBoot) != 0) {
    return lua_error(L);
  }
  lua_call(L, 0, 1);
  return 1;
}

int openBoot(lua_State *L) {
  lua_pushcfunction(L, bootFunction);
  return 1;
}

} // namespace

extern "C" lua_State *__real_luaL_newstate(void);

extern "C" lua_State *__wrap_luaL_newstate(void) {
  static int refused = 0;
  if (refused < std::atoi(env("RECORDING_ENGINE_NO_STATE", "0"))) {
    ++refused;
    return nullptr;
  }
  return __real_luaL_newstate();
}

extern "C" const char *love_version(void) { return env("RECORDING_ENGINE_VERSION", "0.10.2"); }

extern "C" int luaopen_love(lua_State *L) {
  if (const char *failure = std::getenv("RECORDING_ENGINE_FAIL")) {
    return luaL_error(L, "%s", failure);
  }
  lua_getglobal(L, "package");
  lua_getfield(L, -1, "preload");
  lua_pushcfunction(L, openBoot);
  lua_setfield(L, -2, "love.boot");
  lua_settop(L, -3);
  lua_newtable(L);
  return 1;
}
