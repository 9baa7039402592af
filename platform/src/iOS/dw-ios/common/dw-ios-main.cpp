#include "dw-ios-main.h"

#include "foundation/bundle.h"
#include "foundation/log.h"
#include "love.h"

#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

constexpr const char *kHostEngineVersion = "0.10.2";

// Fills the global `arg`: -2 the program, -1 "embedded boot.lua", then the
// game's source, "--fused" when it came from the bundle, then the process's
// further arguments.
void setArgTable(lua_State *L, int argc, char **argv) {
  lua_createtable(L, 0, 0);
  if (argc > 0) {
    lua_pushstring(L, argv[0]);
    lua_rawseti(L, -2, -2);
  }
  lua_pushstring(L, "embedded boot.lua");
  lua_rawseti(L, -2, -1);

  int index = 1;
  {
    bool fused = false;
    const std::string path = dwGetLoveInResources(fused);
    if (!path.empty()) {
      lua_pushstring(L, path.c_str());
      lua_rawseti(L, -2, index++);
    }
    if (fused) {
      lua_pushstring(L, "--fused");
      lua_rawseti(L, -2, index++);
    }
  }
  for (int i = 1; i < argc; ++i) {
    lua_pushstring(L, argv[i]);
    lua_rawseti(L, -2, index++);
  }
  lua_setglobal(L, "arg");
}

void runLife(int argc, char **argv) {
  lua_State *L = luaL_newstate();
  if (L == nullptr) {
    // Out of memory: nothing can run in this life. Wait a moment and let the
    // next life try again rather than crash.
    NSLog("could not create a Lua state");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    return;
  }
  luaL_openlibs(L);

  lua_getfield(L, LUA_GLOBALSINDEX, "package");
  lua_getfield(L, -1, "preload");
  lua_pushcclosure(L, luaopen_love, 0);
  lua_setfield(L, -2, "love");
  lua_settop(L, -3);

  setArgTable(L, argc, argv);

  // Unprotected on purpose: the boot function guards the game itself, and
  // an error that escapes here ends the process through the panic handler.
  lua_getglobal(L, "require");
  lua_pushstring(L, "love");
  lua_call(L, 1, 1);
  lua_pushboolean(L, 1);
  lua_setfield(L, -2, "_exe");
  lua_settop(L, -2);

  lua_getglobal(L, "require");
  lua_pushstring(L, "love.boot");
  lua_call(L, 1, 1);

  lua_call(L, 0, 1);

  // Whatever the game returned, the next life begins.
  lua_close(L);
}

} // namespace

std::string dwGetLoveInResources(bool &fused) {
  fused = false;
  std::string result;

  NSBundle &bundle = NSBundle::mainBundle();
  const auto paths = bundle.pathsForResourcesOfType("love", std::nullopt);
  if (!paths.empty()) {
    const std::string &path = paths.front();
    NSLog("found game.love in main bundle %s", path.c_str());
    fused = true;
    result = path;
  } else {
    // A development copy of the game as loose files: the folder is what the
    // engine mounts, so the folder is returned, not its main.lua.
    const std::string folder = bundle.resourcePath() + "/lovegame";
    if (NSFileManager::defaultManager().fileExistsAtPath(folder + "/main.lua")) {
      NSLog("found main.lua in Documents/lovegame");
      result = folder;
    }
  }
  return result;
}

extern "C" int SDL_main(int argc, char **argv) {
  if (std::strcmp(kHostEngineVersion, love_version()) != 0) {
    std::printf("Version mismatch detected!\nLOVE binary is version %s\nLOVE library is version %s\n",
                kHostEngineVersion, love_version());
    std::fflush(stdout);
    return 1;
  }
  for (;;) {
    runLife(argc, argv);
  }
}
