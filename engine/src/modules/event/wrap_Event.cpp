// love.event: the engine's message queue, filled by the scripts (push, quit)
// and by pump, which runs one slice of the main run loop (the main dispatch
// queue's work) and turns SDL's events into messages.
#include "common/Exception.h"
#include "common/runtime.h"
#include "modules/modules.h"

#include "dispatch/dispatch.h"

#include <SDL.h>

#include <cctype>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace love::event {
namespace {

// The values a message can carry across the queue.
using Variant = std::variant<std::monostate, bool, double, std::string>;

// One queued event: its name, then the values its handler receives, in order. The values are owned
// copies, so they do not depend on the Lua stack or on SDL's event after queuing.
struct Message {
  std::string name;
  std::vector<Variant> args;
};

struct State {
  std::mutex mutex; // guards queue
  std::deque<Message> queue;
  bool sdlEvents = false; // SDL's event subsystem initialised by us
};

State &state() {
  // Never deleted, so the queue and its mutex outlive each Lua state; release empties it between
  // states.
  static auto *current = new State;
  return *current;
}

void push(Message message) {
  std::lock_guard lock(state().mutex);
  state().queue.push_back(std::move(message));
}

// Returns false on an empty queue and leaves message untouched. The message is moved out under the
// lock, so the caller can push its values to Lua without holding it.
bool pop(Message &message) {
  std::lock_guard lock(state().mutex);
  if (state().queue.empty()) {
    return false;
  }
  message = std::move(state().queue.front());
  state().queue.pop_front();
  return true;
}

// Copies a Lua value out of the state. Strings are taken with their length, so embedded zero bytes
// survive. Tables, functions and other types throw: push("x", {}) reports argument 2, as the index
// counts the event name as argument 1.
Variant toVariant(lua_State *L, int index) {
  switch (lua_type(L, index)) {
  case LUA_TNONE:
  case LUA_TNIL:
    return std::monostate{};
  case LUA_TBOOLEAN:
    return lua_toboolean(L, index) != 0;
  case LUA_TNUMBER:
    return static_cast<double>(lua_tonumber(L, index));
  case LUA_TSTRING: {
    size_t size = 0;
    const char *text = lua_tolstring(L, index, &size);
    return std::string(text, size);
  }
  default:
    throw love::Exception("Argument %d can't be stored safely\nExpected boolean, number or string.", index);
  }
}

void pushVariant(lua_State *L, const Variant &value) {
  if (const auto *b = std::get_if<bool>(&value)) {
    lua_pushboolean(L, *b);
  } else if (const auto *n = std::get_if<double>(&value)) {
    lua_pushnumber(L, *n);
  } else if (const auto *s = std::get_if<std::string>(&value)) {
    lua_pushlstring(L, s->data(), s->size());
  } else {
    lua_pushnil(L);
  }
}

std::string lowered(const char *text) {
  std::string result = text != nullptr ? text : "";
  for (char &c : result) {
    // tolower is undefined for negative values other than EOF, which a plain char above 127 may
    // be, hence the cast through unsigned char.
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return result;
}

// SDL's events as LÖVE 0.10.2 names them; others are dropped.
void translate(const SDL_Event &e) {
  switch (e.type) {
  case SDL_QUIT:
    push({"quit", {}});
    break;
  case SDL_KEYDOWN:
  case SDL_KEYUP: {
    // The arguments are the key's name and then its scancode's name, both in lower case: SDL's "A"
    // arrives as "a". A press adds the repeat flag as a third value; a release carries only two.
    std::vector<Variant> args{lowered(SDL_GetKeyName(e.key.keysym.sym)),
                              lowered(SDL_GetScancodeName(e.key.keysym.scancode))};
    if (e.type == SDL_KEYDOWN) {
      args.emplace_back(e.key.repeat != 0);
    }
    push({e.type == SDL_KEYDOWN ? "keypressed" : "keyreleased", std::move(args)});
    break;
  }
  case SDL_TEXTINPUT:
    push({"textinput", {std::string(e.text.text)}});
    break;
  case SDL_MOUSEMOTION:
    // Position, then movement since the last event. The closing false is the touch flag of LÖVE
    // 0.10 mouse events; here it is constant.
    push({"mousemoved", {double(e.motion.x), double(e.motion.y), double(e.motion.xrel), double(e.motion.yrel), false}});
    break;
  case SDL_MOUSEBUTTONDOWN:
  case SDL_MOUSEBUTTONUP:
    push({e.type == SDL_MOUSEBUTTONDOWN ? "mousepressed" : "mousereleased",
          {double(e.button.x), double(e.button.y), double(e.button.button), false}});
    break;
  case SDL_MOUSEWHEEL:
    push({"wheelmoved", {double(e.wheel.x), double(e.wheel.y)}});
    break;
  case SDL_WINDOWEVENT:
    switch (e.window.event) {
    case SDL_WINDOWEVENT_FOCUS_GAINED:
    case SDL_WINDOWEVENT_FOCUS_LOST:
      push({"focus", {e.window.event == SDL_WINDOWEVENT_FOCUS_GAINED}});
      break;
    case SDL_WINDOWEVENT_SHOWN:
    case SDL_WINDOWEVENT_HIDDEN:
      push({"visible", {e.window.event == SDL_WINDOWEVENT_SHOWN}});
      break;
    // SDL sends this one for changes made by the program as well as by the user; data1 and data2
    // are the new width and height.
    case SDL_WINDOWEVENT_SIZE_CHANGED:
      push({"resize", {double(e.window.data1), double(e.window.data2)}});
      break;
    default:
      break;
    }
    break;
  default:
    break;
  }
}

// Runs when the Lua state closes. Leftover messages are dropped so that the next state does not
// receive them, and the SDL subsystem is given up only if open took it, which keeps SDL's
// reference count balanced.
void release() {
  auto &s = state();
  {
    std::lock_guard lock(s.mutex);
    s.queue.clear();
  }
  if (s.sdlEvents) {
    SDL_QuitSubSystem(SDL_INIT_EVENTS);
    s.sdlEvents = false;
  }
}

// --- Lua functions -------------------------------------------------------

int w_pump(lua_State * /*L*/) {
  // The main queue's work runs here, between frames, on the main thread.
  platform::runMainRunLoopSlice();
  SDL_PumpEvents();
  SDL_Event e;
  while (SDL_PollEvent(&e) != 0) {
    translate(e);
  }
  return 0;
}

// Returning no values gives the generic for loop a nil, which ends it. Otherwise the name comes
// first and the arguments follow: a "keypressed" message with three arguments returns four values.
int pollIterator(lua_State *L) {
  Message message;
  if (!pop(message)) {
    return 0;
  }
  lua_pushlstring(L, message.name.data(), message.name.size());
  for (const auto &arg : message.args) {
    pushVariant(L, arg);
  }
  return static_cast<int>(message.args.size()) + 1;
}

int w_poll(lua_State *L) {
  lua_pushcfunction(L, guarded<pollIterator>);
  return 1;
}

int w_push(lua_State *L) {
  Message message{luaL_checkstring(L, 1), {}};
  const int top = lua_gettop(L);
  // Nils between values keep their place, so push("a", nil, 2, nil) queues nil and 2 once the
  // trailing nil is trimmed below.
  for (int i = 2; i <= top; ++i) {
    message.args.push_back(toVariant(L, i));
  }
  // Trailing nils carry nothing.
  while (!message.args.empty() && std::holds_alternative<std::monostate>(message.args.back())) {
    message.args.pop_back();
  }
  push(std::move(message));
  lua_pushboolean(L, 1);
  return 1;
}

int w_quit(lua_State *L) {
  Message message{"quit", {}};
  // quit() queues the bare message, while quit(3) carries 3 as its argument. Either way the game
  // ends only when the message is polled and acted on.
  if (!lua_isnoneornil(L, 1)) {
    message.args.push_back(toVariant(L, 1));
  }
  push(std::move(message));
  lua_pushboolean(L, 1);
  return 1;
}

// Empties this queue only; events still held by SDL arrive with the next pump.
int w_clear(lua_State * /*L*/) {
  std::lock_guard lock(state().mutex);
  state().queue.clear();
  return 0;
}

const luaL_Reg functions[] = {
    {"pump", guarded<w_pump>}, {"poll", guarded<w_poll>},   {"push", guarded<w_push>},
    {"quit", guarded<w_quit>}, {"clear", guarded<w_clear>}, {nullptr, nullptr},
};

int open(lua_State *L) {
  auto &s = state();
  // The flag prevents a second initialisation if the module is opened again before release. A
  // failure throws before the close hook is registered, with the flag still false, so a later
  // attempt starts afresh.
  if (!s.sdlEvents) {
    if (SDL_InitSubSystem(SDL_INIT_EVENTS) != 0) {
      throw love::Exception("Could not initialize SDL events subsystem (%s)", SDL_GetError());
    }
    s.sdlEvents = true;
  }
  luax_atclose(L, "love.event.release", release);
  luax_newmodule(L, "event", functions);
  return 1;
}

} // namespace
} // namespace love::event

extern "C" int luaopen_love_event(lua_State *L) {
  return love::guarded<love::event::open>(L);
}
