/*
 * Plays out the local player's sign-in and decides whether service calls may reach the records.
 * Installing a handler posts an attempt to the main queue; the attempt authenticates the player,
 * reports an error, or hands over a sign-in screen whose appearance posts the completing step.
 * These steps share one Player, and they call handlers only after releasing its mutex, so that a
 * handler can call back in. Each posted step carries the generation it was made for and stops if a
 * reset has happened since.
 */
#include "game_service.h"
#include "gamekit.h"
#include "gamekit_testing.h"

#include "dispatch/dispatch.h"
#include "foundation/log.h"
#include "foundation/settings.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <utility>

namespace platform::gamekit {
namespace {

enum class Account { SignedIn, SignsIn, Declines, Offline };

// The match is exact: "Offline" is logged as unknown and gives the signed-in player.
Account accountFromSetting(const std::string &text) {
  if (text == "signs-in") {
    return Account::SignsIn;
  }
  if (text == "declines") {
    return Account::Declines;
  }
  if (text == "offline") {
    return Account::Offline;
  }
  if (text != "signed-in") {
    NSLog("GAME_HOST_PLAYER: unknown player state \"%s\"; the player is signed-in", text.c_str());
  }
  return Account::SignedIn;
}

GKError offlineError() {
  return GKError(GKErrorCommunicationsFailure,
                 "The requested operation could not be completed because the device is offline.");
}

class SignInViewController;

// The one local player's state. Each reset starts a new generation, so that
// work posted for an earlier player does nothing.
struct Player {
  std::mutex mutex; // guards the fields below but authenticated
  Account account = Account::SignedIn;
  GKLocalPlayer::AuthenticateHandler handler;
  // True from the posting of an attempt until it starts, so several installs in between lead to
  // one handler call.
  bool attemptPosted = false;
  int installs = 0; // handlers installed since the last reset
  uint64_t generation = 0;
  std::shared_ptr<SignInViewController> signIn; // handed to the handler until the player signs in

  // Atomic so that isAuthenticated can read it without the mutex; writes are still made under the
  // mutex.
  std::atomic<bool> authenticated{false};

  void reset(Account newAccount) {
    // The old handler and screen, and what they hold, go after the lock.
    GKLocalPlayer::AuthenticateHandler oldHandler;
    std::shared_ptr<SignInViewController> oldSignIn;
    std::lock_guard lock(mutex);
    account = newAccount;
    std::swap(handler, oldHandler);
    attemptPosted = false;
    installs = 0;
    ++generation;
    std::swap(signIn, oldSignIn);
    authenticated = false;
  }
};

// The first call reads the setting, and its reset makes the generation 1. The object is never
// deleted, so threads still running during exit can use it.
Player &player() {
  static auto *current = [] {
    auto *made = new Player;
    made->reset(accountFromSetting(settings::player()));
    return made;
  }();
  return *current;
}

void completeSignIn(uint64_t generation, const std::shared_ptr<UIViewController> &controller);

// The platform's sign-in screen: the player signs in shortly after it is on
// screen.
class SignInViewController final : public UIViewController {
public:
  explicit SignInViewController(uint64_t generation) : generation_(generation) {}

protected:
  void viewDidAppear(bool /*animated*/) override {
    // Posted, so the dismissal does not run inside this callback. The weak pointer does not keep
    // the screen alive: if it is gone by then, nothing happens.
    dispatch_async(dispatch_get_main_queue(), [generation = generation_, self = weak_from_this()] {
      if (auto controller = self.lock()) {
        completeSignIn(generation, controller);
      }
    });
  }

private:
  uint64_t generation_;
};

// The handler's call for one attempt, on the main thread.
void attemptSignIn(uint64_t generation) {
  auto &p = player();
  GKLocalPlayer::AuthenticateHandler handler;
  std::shared_ptr<UIViewController> controller;
  std::optional<GKError> error;
  {
    std::lock_guard lock(p.mutex);
    // An attempt posted for generation 1 finds 2 after a reset, and leaves the new player's fields
    // alone.
    if (generation != p.generation) {
      return;
    }
    // Cleared before the handler runs, so a handler that installs another one gets a new attempt
    // posted.
    p.attemptPosted = false;
    if (!p.handler) {
      return;
    }
    // A copy, because the handler may replace or remove the installed one while it is running.
    handler = p.handler;
    // An already authenticated player skips the switch, so a handler installed later gets neither
    // a controller nor an error.
    if (!p.authenticated) {
      switch (p.account) {
      case Account::SignedIn:
        p.authenticated = true;
        break;
      case Account::SignsIn:
        // Another attempt before the sign-in completes hands over the same screen again.
        if (!p.signIn) {
          p.signIn = std::make_shared<SignInViewController>(generation);
        }
        controller = p.signIn;
        break;
      case Account::Declines:
        error = GKError(GKErrorCancelled, "The requested operation has been cancelled or disabled by the user.");
        break;
      case Account::Offline:
        error = offlineError();
        break;
      }
    }
  }
  handler(std::move(controller), std::move(error));
}

void completeSignIn(uint64_t generation, const std::shared_ptr<UIViewController> &controller) {
  auto &p = player();
  GKLocalPlayer::AuthenticateHandler handler;
  {
    std::lock_guard lock(p.mutex);
    // A screen that appears twice posts this step twice; the authenticated test lets only the
    // first one dismiss it and call the handler.
    if (generation != p.generation || p.authenticated) {
      return;
    }
    p.authenticated = true;
    // This does not destroy the screen, since the caller's shared pointer still holds it for the
    // dismissal below.
    p.signIn.reset();
    // Whichever handler is installed now is called, even if another one received the screen; it
    // may also have been removed.
    handler = p.handler;
  }
  controller->dismissViewControllerAnimated(true, nullptr);
  if (handler) {
    handler(nullptr, std::nullopt);
  }
}

} // namespace

std::optional<GKError> playerAccessFailure() {
  auto &p = player();
  std::lock_guard lock(p.mutex);
  // Tested first because an offline player is not authenticated either, and would otherwise get
  // the wrong error code.
  if (p.account == Account::Offline) {
    return offlineError();
  }
  if (!p.authenticated) {
    return GKError(GKErrorNotAuthenticated,
                   "The requested operation could not be completed because local player has not been authenticated.");
  }
  return std::nullopt;
}

} // namespace platform::gamekit

using platform::gamekit::player;

std::shared_ptr<GKLocalPlayer> GKLocalPlayer::localPlayer() {
  static auto *shared = new std::shared_ptr<GKLocalPlayer>(std::make_shared<GKLocalPlayer>());
  player(); // reads the settings now
  return *shared;
}

bool GKLocalPlayer::isAuthenticated() const {
  return player().authenticated;
}

void GKLocalPlayer::setAuthenticateHandler(AuthenticateHandler handler) {
  auto &p = player();
  uint64_t generation;
  {
    std::lock_guard lock(p.mutex);
    std::swap(p.handler, handler); // the replaced one goes after the lock
    // Removing the handler with an empty one does not count as an install.
    if (p.handler) {
      ++p.installs;
    }
    // An attempt already on its way calls whichever handler is installed then.
    if (!p.handler || p.attemptPosted) {
      return;
    }
    p.attemptPosted = true;
    // Read under the same lock that marks the attempt as posted, so both belong to the same player
    // if a reset follows.
    generation = p.generation;
  }
  dispatch_async(dispatch_get_main_queue(), [generation] { platform::gamekit::attemptSignIn(generation); });
}

namespace platform::gamekit_testing {

void resetPlayer(const std::optional<std::string> &state) {
  // Without a given state, the setting is read again as it is now.
  player().reset(gamekit::accountFromSetting(state.value_or(settings::player())));
}

int authenticateHandlerInstalls() {
  auto &p = player();
  std::lock_guard lock(p.mutex);
  return p.installs;
}

// Stays null until the main queue has run an attempt for a player who signs in through the screen.
std::shared_ptr<UIViewController> signInViewController() {
  auto &p = player();
  std::lock_guard lock(p.mutex);
  return p.signIn;
}

} // namespace platform::gamekit_testing
