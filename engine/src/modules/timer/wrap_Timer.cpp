// love.timer: frame time, frames per second and sleeping.
#include "common/runtime.h"
#include "modules/modules.h"

#include <chrono>
#include <thread>

namespace love::timer {
namespace {

// Seconds on a clock that never goes back, even if the system time is changed. Its zero point is
// arbitrary, so only differences mean anything.
double now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

struct State {
  // Must stay the first member: prevTime and prevFpsUpdate are initialised from it, in order of
  // declaration.
  double currTime = now();
  double prevTime = currTime;
  double prevFpsUpdate = currTime;
  double dt = 0;
  double averageDelta = 0;
  int fps = 0;
  int frames = 0;
};

State &state() {
  static State current;
  return current;
}

constexpr double kFpsUpdateInterval = 1.0;

void reset() {
  state() = State{};
}

int w_step(lua_State * /*L*/) {
  auto &s = state();
  // Counting first keeps frames at 1 or more, so the division below cannot be by zero.
  ++s.frames;
  s.prevTime = s.currTime;
  s.currTime = now();
  s.dt = s.currTime - s.prevTime;
  const double sinceUpdate = s.currTime - s.prevFpsUpdate;
  // Both averages cover the whole span since the last update: 61 frames in 1.01 s give 60 fps and
  // about 0.0166 s. Until the first span ends they stay 0.
  if (sinceUpdate > kFpsUpdateInterval) {
    s.fps = static_cast<int>(s.frames / sinceUpdate + 0.5);
    s.averageDelta = sinceUpdate / s.frames;
    s.prevFpsUpdate = s.currTime;
    s.frames = 0;
  }
  return 0;
}

int w_getDelta(lua_State *L) {
  lua_pushnumber(L, state().dt);
  return 1;
}

int w_getFPS(lua_State *L) {
  lua_pushinteger(L, state().fps);
  return 1;
}

int w_getAverageDelta(lua_State *L) {
  lua_pushnumber(L, state().averageDelta);
  return 1;
}

int w_getTime(lua_State *L) {
  lua_pushnumber(L, now());
  return 1;
}

int w_sleep(lua_State *L) {
  const double seconds = luaL_checknumber(L, 1);
  // Zero and negative times return at once.
  if (seconds > 0) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  return 0;
}

const luaL_Reg functions[] = {
    {"step", guarded<w_step>},
    {"getDelta", guarded<w_getDelta>},
    {"getFPS", guarded<w_getFPS>},
    {"getAverageDelta", guarded<w_getAverageDelta>},
    {"getTime", guarded<w_getTime>},
    {"sleep", guarded<w_sleep>},
    {nullptr, nullptr},
};

int open(lua_State *L) {
  reset();
  luax_newmodule(L, "timer", functions);
  return 1;
}

} // namespace
} // namespace love::timer

extern "C" int luaopen_love_timer(lua_State *L) {
  return love::guarded<love::timer::open>(L);
}
