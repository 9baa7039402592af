// love.audio: OpenAL when it starts, else the silent module (as LÖVE falls
// back to its null audio), so a game runs without a sound device.
#include "modules/audio/Audio.h"
#include "modules/audio/null/Audio.h"
#include "modules/audio/openal/Audio.h"

#include "common/Exception.h"
#include "common/runtime.h"
#include "modules/modules.h"

#include <cstdio>

namespace love::audio {
namespace {

Audio *&current() {
  static Audio *module = nullptr;
  return module;
}

void release() {
  delete current();
  current() = nullptr;
}

int w_getSourceCount(lua_State *L) {
  lua_pushinteger(L, current()->getSourceCount());
  return 1;
}

int w_setVolume(lua_State *L) {
  current()->setVolume(static_cast<float>(luaL_checknumber(L, 1)));
  return 0;
}

int w_getVolume(lua_State *L) {
  lua_pushnumber(L, current()->getVolume());
  return 1;
}

int w_stop(lua_State * /*L*/) {
  current()->stop();
  return 0;
}

int w_pause(lua_State * /*L*/) {
  current()->pause();
  return 0;
}

int w_resume(lua_State * /*L*/) {
  current()->resume();
  return 0;
}

const luaL_Reg functions[] = {
    {"getSourceCount", guarded<w_getSourceCount>},
    {"setVolume", guarded<w_setVolume>},
    {"getVolume", guarded<w_getVolume>},
    {"stop", guarded<w_stop>},
    {"pause", guarded<w_pause>},
    {"resume", guarded<w_resume>},
    {nullptr, nullptr},
};

int open(lua_State *L) {
  if (current() == nullptr) {
    try {
      current() = new openal::Audio();
    } catch (const love::Exception &e) {
      // LÖVE prints the reason on standard output and goes on silently.
      std::printf("%s\n", e.what());
      std::fflush(stdout);
    }
    if (current() == nullptr) {
      current() = new null::Audio();
    }
  }
  luax_atclose(L, "love.audio.release", release);
  luax_newmodule(L, "audio", functions);
  return 1;
}

} // namespace

Audio *instance() {
  return current();
}

} // namespace love::audio

extern "C" int luaopen_love_audio(lua_State *L) {
  return love::guarded<love::audio::open>(L);
}
