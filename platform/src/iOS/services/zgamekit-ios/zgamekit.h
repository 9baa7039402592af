// The Game Center service's exported functions, which the game's scripts
// declare with ffi.cdef and call through ffi.C.
//
// Every function is called on the main thread, returns at once and lets no
// exception out. Text arguments are NUL-terminated UTF-8 (a null pointer is
// the empty text), read during the call only: the service copies what it
// needs, so the caller may reuse its buffer as soon as the call returns. No
// function waits for the game service; its answers arrive later on the
// service's own thread, and only the achievement sync reports one back,
// through its request.
#pragma once

extern "C" {

// Logs "@gkw_initialize" and posts the sign-in to the main queue, where it
// runs between frames: unless the player is signed in by then, it installs a
// fresh authentication handler, which presents the sign-in screen whenever
// GameKit hands it one. Always 1; the outcome is read with gkw_get_status.
// Main thread.
int gkw_initialize(void);

// Does nothing. Any thread.
void gkw_shutdown(void);

// 1 while the local player is signed in, else 0, read live. Main thread.
int gkw_get_status(void);

// The status of any service's request: 1 running, 0 done, the failure code,
// or -1 for an id that is not registered. Main thread.
int gkw_get_request_status(int request_id);

// Forgets any service's request; an unknown id does nothing. Main thread.
void gkw_delete_request(int request_id);

// Presents the achievements screen over the engine's view. Main thread.
void gkw_ach_show(void);

// Presents today's scores of the leaderboard over the engine's view; text
// that is not UTF-8 names no leaderboard. Copies the identifier. Main thread.
void gkw_lb_show_board(const char *leaderboard_id);

// Reports the achievement as fully earned (100 percent) with no banner. An
// identifier that GameKit refuses (empty, or not UTF-8) is logged and nothing
// is reported. Always 1; a failure goes to the log only. Copies the
// identifier. Main thread.
int gkw_ach_unlock(const char *achievement_id);

// Resets all the player's achievements; the cached list stays. Always 1; a
// failure goes to the log only. Main thread.
int gkw_ach_reset_all(void);

// Empties the cached list and starts loading the player's achievements.
// Returns the id of the request (type 101), which is done once the list is
// cached, or fails with 9101. Main thread.
int gkw_create_request_ach_sync(void);

// The cached list: each achievement identifier followed by ",", in the order
// GameKit listed them; empty before a sync has succeeded, and from the start
// of each sync until it succeeds. Never null. The text is the service's:
// unchanged and valid until the next call of this function, whatever loads
// finish meanwhile; copy it at once. Main thread.
const char *gkw_ach_get_cached(void);

// Reports the score, as the same signed 64-bit value with context 0, to the
// leaderboard. A failure goes to the log only. Copies the identifier. Main
// thread.
void gkw_lb_submit_score(const char *leaderboard_id, int score);

} // extern "C"
