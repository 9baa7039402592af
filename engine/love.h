// The engine stand-in: what the host uses of LÖVE 0.10.2.
//
// Main thread only. One Lua state at a time may have the engine open: the
// modules keep their state (the window, PhysicsFS, the audio device) per
// process, and give it up when the state that opened them is closed.
#pragma once

struct lua_State;

// The engine's version, "0.10.2"; static text, valid for the whole process.
extern "C" const char *love_version(void);

// Opener of the Lua module "love" (call it through require, as a preloaded
// module): sets the global table `love` (with _version and the other version
// fields) and registers the preloaded modules "love.boot", "love.filesystem",
// "love.event", "love.timer", "love.window", "love.graphics" and
// "love.audio". Returns 1: the `love` table.
//
// "love.boot" returns the boot function: called with no arguments, it runs
// the game named by the global `arg` table and returns one value: 1 after a
// failure, otherwise the game's quit value, or 0. It raises no error of its
// own: the game's errors end in the error screen. When it returns, the
// engine's window is closed and PhysicsFS is de-initialised, so that the next
// Lua state can boot again.
extern "C" int luaopen_love(lua_State *L);
