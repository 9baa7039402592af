/*
 * Forwards the exported C functions to the shared GameCenterW, turning C strings into optional
 * text on the way. Each body that does work runs inside guarded or guardedVoid, so an exception
 * becomes a log line and a fixed result instead of unwinding into the calling script. Sign-in
 * alone is posted to the main queue here; the other calls reach the service before they return.
 */
#include "zgamekit.h"

#include "GameCenterW.h"
#include "ZRequest.h"

#include "dispatch/dispatch.h"
#include "foundation/log.h"
#include "foundation/utf8.h"

#include <cstdint>
#include <exception>
#include <optional>
#include <string>

namespace {

using platform::stringWithUTF8String;

void logEscape(const char *function, const char *what) noexcept {
  try {
    // The message goes through "%s" so that a percent sign in it is not read as a format.
    ZLog(function, "%s", what);
  } catch (...) {
  }
}

// Runs an exported function's body; what it throws ends here, as a log line
// and the fallback result.
template <typename Body, typename Result = std::invoke_result_t<Body>>
Result guarded(const char *function, Body body, Result fallback = Result()) noexcept {
  try {
    return body();
  } catch (const std::exception &e) {
    logEscape(function, e.what());
  } catch (...) {
    logEscape(function, "unknown exception");
  }
  // Unless a caller passes a fallback this is Result(), so a failed gkw_get_status reads as 0, not
  // signed in.
  return fallback;
}

// A separate template is needed because guarded takes a fallback parameter, which cannot have type
// void.
template <typename Body> void guardedVoid(const char *function, Body body) noexcept {
  try {
    body();
  } catch (const std::exception &e) {
    logEscape(function, e.what());
  } catch (...) {
    logEscape(function, "unknown exception");
  }
}

} // namespace

extern "C" {

int gkw_initialize(void) {
  guardedVoid("int gkw_initialize()", [] {
    NSLog("@gkw_initialize");
    dispatch_async(dispatch_get_main_queue(), [] {
      // The block needs a guard of its own: the outer one has usually returned by the time the
      // main queue runs this.
      guardedVoid("int gkw_initialize()_block_invoke", [] {
        auto &service = GameCenterW::shared();
        service.setDelegate(service.shared_from_this());
        service.authenticateLocalUser();
      });
    });
  });
  return 1;
}

void gkw_shutdown(void) {}

int gkw_get_status(void) {
  return guarded("int gkw_get_status()", [] { return GameCenterW::shared().getStatus(); });
}

int gkw_get_request_status(int request_id) {
  return guarded(
      "int gkw_get_request_status(int)", [=] { return GameCenterW::shared().getRequestStatus(request_id); },
      int{ZRequestStatusNotFound});
}

void gkw_delete_request(int request_id) {
  guardedVoid("void gkw_delete_request(int)", [=] { GameCenterW::shared().deleteRequest(request_id); });
}

void gkw_ach_show(void) {
  guardedVoid("void gkw_ach_show()", [] { GameCenterW::shared().showAchievements(); });
}

// The capture copies only the pointer. That is enough because the body runs before guardedVoid
// returns, while the caller's buffer is still valid.
void gkw_lb_show_board(const char *leaderboard_id) {
  guardedVoid("void gkw_lb_show_board(const char *)",
              [=] { GameCenterW::shared().showLeaderboard(stringWithUTF8String(leaderboard_id)); });
}

int gkw_ach_unlock(const char *achievement_id) {
  guardedVoid("int gkw_ach_unlock(const char *)",
              [=] { GameCenterW::shared().submitAchievement(stringWithUTF8String(achievement_id), 100.0, false); });
  return 1;
}

int gkw_ach_reset_all(void) {
  guardedVoid("int gkw_ach_reset_all()", [] { GameCenterW::shared().resetAchievements(); });
  return 1;
}

// When an exception escapes the service, the script gets the not-found value in place of a request
// id.
int gkw_create_request_ach_sync(void) {
  return guarded(
      "int gkw_create_request_ach_sync()", [] { return GameCenterW::shared().asyncLoadAchievements(); },
      int{ZRequestStatusNotFound});
}

const char *gkw_ach_get_cached(void) {
  return guarded(
      "const char *gkw_ach_get_cached()",
      [] { return GameCenterW::shared().getCachedAchievements(); },
      "");
}

void gkw_lb_submit_score(const char *leaderboard_id, int score) {
  // The brace conversion compiles only while int fits int32_t without narrowing. The service takes
  // the score first, the reverse of this function's order.
  guardedVoid("void gkw_lb_submit_score(const char *, int)",
              [=] { GameCenterW::shared().submitScore(int32_t{score}, stringWithUTF8String(leaderboard_id)); });
}

} // extern "C"
