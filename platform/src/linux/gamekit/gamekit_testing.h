// Test controls of the game service, for tests only.
#pragma once

#include "gamekit.h"

#include <memory>
#include <optional>
#include <string>

namespace platform::gamekit_testing {

// A new device: waits until no call is queued or running, drops the held
// calls (their completions never run), forgets what was set to fail or be
// held, and makes the next call open <data>/gamekit.sqlite3 of the settings
// as they are now; the local player becomes new, in `playerState` ("signed-in",
// "signs-in", "declines", "offline"; GAME_HOST_PLAYER when absent), not
// authenticated, with no handler. Main thread, with no call of the service
// running on another thread.
void reset(const std::optional<std::string> &playerState = std::nullopt);

// The local player alone, as in reset.
void resetPlayer(const std::optional<std::string> &playerState = std::nullopt);

// The next report, load or reset fails with a GKErrorUnknown error of this
// description, without reaching the records. Several calls fail the next
// calls in turn.
void failNextCall(const std::string &localizedDescription);

// The next report, load or reset is held: neither its work nor its completion
// runs until releaseCall with the returned ticket. Several calls hold the next
// calls in turn.
int holdNextCall();

// Lets a held call run, after the calls already queued. A ticket whose call
// has not been made yet stops being held; an unknown ticket does nothing.
void releaseCall(int ticket);

// Blocks until no call is queued or running; held calls are not waited for.
void waitUntilIdle();

// How many authentication handlers were installed since the last reset.
int authenticateHandlerInstalls();

// The sign-in screen that the handler was given, until the player signs in;
// null otherwise.
std::shared_ptr<UIViewController> signInViewController();

// What the player's tap on Done does: tells the screen's Game Center delegate
// that the player has finished with it. Main thread.
void tapDone(const std::shared_ptr<GKGameCenterViewController> &controller);

} // namespace platform::gamekit_testing
