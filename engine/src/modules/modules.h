// Openers of the engine's modules, registered as preloads by luaopen_love.
#pragma once

struct lua_State;

extern "C" {
int luaopen_love_boot(lua_State *L);
int luaopen_love_filesystem(lua_State *L);
int luaopen_love_event(lua_State *L);
int luaopen_love_timer(lua_State *L);
int luaopen_love_window(lua_State *L);
int luaopen_love_graphics(lua_State *L);
int luaopen_love_audio(lua_State *L);
}
