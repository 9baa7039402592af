// The Game Center service through its exported functions, on the platform's
// game service with a real records file.
#include "game_center_fixture.h"

#include "GameCenterW.h"
#include "ZRequestManager.h"
#include "zgamekit.h"

#include <climits>
#include <cstring>
#include <random>

namespace {

using namespace gamecenter_test;
namespace controls = platform::gamekit_testing;

// zlog() compares these names exactly, so they must match the logged text to the letter. The
// "_block_invoke" names belong to lines written when a platform call completes, the plain name to
// a line written during the exported call. The plain name is a prefix of the next one, so
// mentioning() with it would count both kinds.
constexpr const char *kUnlockFunction = "-[GameCenterW submitAchievement:percentComplete:completionBanner:]";
constexpr const char *kUnlockBlock = "-[GameCenterW submitAchievement:percentComplete:completionBanner:]_block_invoke";
constexpr const char *kLoadBlock = "-[GameCenterW asyncLoadAchievements]_block_invoke";
constexpr const char *kResetBlock = "-[GameCenterW resetAchievements]_block_invoke";
constexpr const char *kScoreBlock = "-[GameCenterW submitScore:forLeaderboard:]_block_invoke";

// Adds sign-in and sync helpers to the device. SetUp makes no call on the service, whose object is
// shared by the whole process, so the tests here start a sync before they read the cached text.
class GameCenter : public Device {
protected:
  void signIn() {
    gkw_initialize();
    ASSERT_TRUE(pumpUntil([] { return gkw_get_status() == 1; }));
  }

  // Syncs and waits for the answer; returns the status.
  int sync() {
    // The request is not deleted, so its status can still be read after the wait: 0 for success,
    // an error code for a failure, or 1 if the wait ran out. EXPECT_TRUE is used because
    // ASSERT_TRUE needs a function that returns void.
    const int id = gkw_create_request_ach_sync();
    EXPECT_TRUE(pumpUntil([id] { return gkw_get_request_status(id) != 1; }));
    return gkw_get_request_status(id);
  }

  // Copies the text, so a result stays valid whatever later calls do to the pointer the service
  // hands out.
  std::string cached() { return gkw_ach_get_cached(); }
};

// --- sign-in ---

TEST_F(GameCenter, StatusIsZeroInTheStepOfTheFirstInitializeAndOneOnceTheSignInHasBeenPumped) {
  EXPECT_EQ(gkw_initialize(), 1);
  // Nothing has run the main queue yet, so the posted task has installed no handler and no sign-in
  // can have happened.
  EXPECT_EQ(gkw_get_status(), 0);
  EXPECT_EQ(controls::authenticateHandlerInstalls(), 0) << "the handler is installed by the posted task";
  EXPECT_EQ(log_.count("@gkw_initialize"), 1u) << "a plain line, with no prefix";
  ASSERT_TRUE(pumpUntil([] { return gkw_get_status() == 1; }));
  EXPECT_EQ(GameCenterW::shared().delegate().get(), &GameCenterW::shared());
}

TEST_F(GameCenter, TwoInitializationsPostTwoTasksThatEachInstallAHandlerAndTheScreenShowsOnce) {
  // SetUp chose a player who signs in without a screen; this one needs the screen, and must be set
  // before the first initialize.
  controls::resetPlayer("signs-in");
  EXPECT_EQ(gkw_initialize(), 1);
  EXPECT_EQ(gkw_initialize(), 1);
  EXPECT_EQ(log_.count("@gkw_initialize"), 2u);

  // One slice runs both posted tasks, hence two installs. The next slice gives the platform its
  // turn to answer with the sign-in screen.
  platform::runMainRunLoopSlice();
  EXPECT_EQ(controls::authenticateHandlerInstalls(), 2);
  platform::runMainRunLoopSlice();
  const auto screen = controls::signInViewController();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(root_->presentedViewController(), screen) << "the sign-in screen goes over SDL's view controller";

  ASSERT_TRUE(pumpUntil([] { return gkw_get_status() == 1; }));
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

TEST_F(GameCenter, InitializeWhileSignedInInstallsNothing) {
  signIn();
  ASSERT_EQ(controls::authenticateHandlerInstalls(), 1);
  EXPECT_EQ(gkw_initialize(), 1);
  // That nothing happens can't be waited for with a condition, so the queue runs for a fixed time
  // in which a posted task would have shown up in the count.
  pumpFor(20ms);
  EXPECT_EQ(controls::authenticateHandlerInstalls(), 1);
  EXPECT_EQ(log_.count("@gkw_initialize"), 2u);
}

TEST_F(GameCenter, ShutdownChangesNothing) {
  controls::resetPlayer("signs-in");
  gkw_initialize();
  // Without this slice the first shutdown would meet a task still in the queue, and the test would
  // say nothing about a handler already installed.
  platform::runMainRunLoopSlice(); // the handler is installed
  gkw_shutdown();
  ASSERT_TRUE(pumpUntil([] { return gkw_get_status() == 1; })) << "the installed handler stays";
  gkw_shutdown();
  EXPECT_EQ(gkw_get_status(), 1);
}

TEST_F(GameCenter, AFailedSignInIsIgnoredAndALaterInitializeInstallsAFreshHandler) {
  for (const char *account : {"declines", "offline"}) {
    SCOPED_TRACE(account);
    controls::resetPlayer(account);
    // The recorder still holds the lines of the account before, so the check below counts from
    // here.
    const size_t linesBefore = log_.lines().size();
    gkw_initialize();
    pumpFor(30ms);
    EXPECT_EQ(gkw_get_status(), 0);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
    EXPECT_EQ(log_.lines().size(), linesBefore + 1) << "only @gkw_initialize is logged";

    gkw_initialize();
    pumpFor(30ms);
    // One install for each initialize of this account. The second account also ends at 2, not 4,
    // because resetPlayer starts the count again.
    EXPECT_EQ(controls::authenticateHandlerInstalls(), 2);
    EXPECT_EQ(gkw_get_status(), 0);
  }
}

TEST_F(GameCenter, WithoutAKeyWindowNothingIsPresentedAndNothingBreaks) {
  // root_ shares ownership of the view controller, so it can still be asked what it presents after
  // the window is gone.
  platform::detachEngineWindow();
  controls::resetPlayer("signs-in");
  gkw_initialize();
  pumpFor(30ms);
  EXPECT_EQ(gkw_get_status(), 0) << "the sign-in screen was never on screen";
  gkw_ach_show();
  gkw_lb_show_board("board");
  EXPECT_EQ(root_->presentedViewController(), nullptr);
}

// --- screens ---

TEST_F(GameCenter, BothScreensGoOverTheRootAndAreDismissedWhenThePlayerClosesThem) {
  struct Case {
    const char *name;
    std::function<void()> show;
    GKGameCenterViewControllerState state;
    // Without a value, neither the scope nor the leaderboard is compared, as for the achievements
    // screen.
    std::optional<GKLeaderboardTimeScope> scope;
    // Here nullopt is an expected result in the leaderboard rows: text that is not UTF-8 leaves
    // the screen with no identifier, while a null pointer gives it an empty one.
    std::optional<std::string> leaderboard;
  };
  const Case cases[] = {
      {"achievements", [] { gkw_ach_show(); }, GKGameCenterViewControllerStateAchievements, std::nullopt, std::nullopt},
      {"leaderboard", [] { gkw_lb_show_board("daily.%s"); }, GKGameCenterViewControllerStateLeaderboards,
       GKLeaderboardTimeScopeToday, "daily.%s"},
      {"empty leaderboard", [] { gkw_lb_show_board(""); }, GKGameCenterViewControllerStateLeaderboards,
       GKLeaderboardTimeScopeToday, ""},
      {"null leaderboard", [] { gkw_lb_show_board(nullptr); }, GKGameCenterViewControllerStateLeaderboards,
       GKLeaderboardTimeScopeToday, ""},
      {"leaderboard that is not UTF-8", [] { gkw_lb_show_board("bad\xff"); },
       GKGameCenterViewControllerStateLeaderboards, GKLeaderboardTimeScopeToday, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    c.show(); // no sign-in needed
    auto screen = std::dynamic_pointer_cast<GKGameCenterViewController>(root_->presentedViewController());
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->viewState(), c.state);
    if (c.scope) {
      EXPECT_EQ(screen->leaderboardTimeScope(), *c.scope);
      EXPECT_EQ(screen->leaderboardIdentifier(), c.leaderboard);
    }
    EXPECT_EQ(screen->gameCenterDelegate().get(), &GameCenterW::shared());

    // Closing the screen is also what lets the next row present its own, since a second
    // presentation over an open one is refused.
    controls::tapDone(screen);
    EXPECT_EQ(root_->presentedViewController(), nullptr);
  }
}

TEST_F(GameCenter, AScreenRequestedWhileOneIsShownIsLeftToUIKit) {
  gkw_ach_show();
  const auto first = root_->presentedViewController();
  gkw_lb_show_board("board");
  // Compares the pointers, so a replaced screen would fail the test as much as a closed one.
  EXPECT_EQ(root_->presentedViewController(), first) << "UIKit refuses a second presentation";
}

// --- requests of any service ---

TEST_F(GameCenter, StatusAndDeleteWorkOnAnyServicesRequest) {
  // Made directly in the shared manager and not by this service, to show that the exported
  // functions look requests up by id alone, whatever their type.
  auto https = ZRequestManager::shared().createRequestWithType(ZRequestTypeHttps);
  const int id = https->mId();
  EXPECT_EQ(gkw_get_request_status(id), 1);
  https->setErrorCode(ZRequestErrorHttps, "code:-1 url:x");
  // A failed request answers with its error code itself; 1 stands for pending and -1 for an id the
  // manager doesn't hold.
  EXPECT_EQ(gkw_get_request_status(id), ZRequestErrorHttps);
  gkw_delete_request(id);
  EXPECT_EQ(gkw_get_request_status(id), -1);
  // The first id covers deleting the same request twice; the others were not created by this test.
  for (int unknown : {id, 0, -7, INT_MAX}) {
    gkw_delete_request(unknown);
    EXPECT_EQ(gkw_get_request_status(unknown), -1);
  }
}

// --- the achievement sync ---

TEST_F(GameCenter, ASyncListsTheIdentifiersInThePlatformsOrderEachFollowedByAComma) {
  signIn();
  EXPECT_EQ(sync(), 0);
  EXPECT_EQ(cached(), "") << "no achievements yet";

  gkw_ach_unlock("zeta");
  gkw_ach_unlock("alpha");
  // Unlocking "zeta" again neither lists it twice nor moves it behind "alpha". The expected text
  // follows the first reports, not the alphabet.
  gkw_ach_unlock("zeta");
  EXPECT_EQ(sync(), 0);
  EXPECT_EQ(cached(), "zeta,alpha,");
}

TEST_F(GameCenter, WhileALoadRunsItsStatusIsPendingAndTheCacheEmptyEvenAfterAnEarlierSuccess) {
  signIn();
  gkw_ach_unlock("first");
  ASSERT_EQ(sync(), 0);
  ASSERT_EQ(cached(), "first,");

  // Must come before the request is created, as it holds the next platform call. The ticket is
  // what releases that call later.
  const int ticket = controls::holdNextCall();
  const int id = gkw_create_request_ach_sync();
  EXPECT_EQ(gkw_get_request_status(id), 1);
  // Starting a load empties the cache at once, so "first," is gone although its replacement has
  // not arrived.
  EXPECT_EQ(cached(), "");
  pumpFor(20ms);
  EXPECT_EQ(gkw_get_request_status(id), 1);

  controls::releaseCall(ticket);
  ASSERT_TRUE(pumpUntil([id] { return gkw_get_request_status(id) == 0; }));
  EXPECT_EQ(cached(), "first,") << "the cache is filled before the request is done";
}

TEST_F(GameCenter, AFailedLoadAnswers9101LeavesTheCacheEmptyAndLogsTheErrorOffTheMainThread) {
  signIn();
  // Fills the cache first; otherwise the empty text after the failure would prove nothing.
  gkw_ach_unlock("kept");
  ASSERT_EQ(sync(), 0);

  controls::failNextCall("the service said no: 100% %s %n"); // the platform's text is never a format
  EXPECT_EQ(sync(), ZRequestErrorAchSync);
  EXPECT_EQ(cached(), "") << "no identifiers of an earlier load come back";
  const auto lines = log_.zlog(
      kLoadBlock, "Error loading achievements: Error Domain=GKErrorDomain Code=1 \"the service said no: 100% %s %n\"");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_FALSE(lines[0].onMainThread);
}

TEST_F(GameCenter, AFailedLoadThatEndsAfterALaterSuccessLeavesThatList) {
  signIn();
  gkw_ach_unlock("a");
  gkw_ach_unlock("b");
  // Both settings apply to the same next call, the load of `failing`. The sync after it is neither
  // held nor failed, so it overtakes the first load.
  controls::failNextCall("late failure");
  const int ticket = controls::holdNextCall();
  const int failing = gkw_create_request_ach_sync();
  EXPECT_EQ(sync(), 0);
  EXPECT_EQ(cached(), "a,b,");

  controls::releaseCall(ticket);
  ASSERT_TRUE(pumpUntil([failing] { return gkw_get_request_status(failing) != 1; }));
  EXPECT_EQ(gkw_get_request_status(failing), ZRequestErrorAchSync);
  // The cache is emptied when a load starts, not when it fails. The order is: emptied by the first
  // start, emptied by the second, filled with "a,b,", then a failure that writes nothing.
  EXPECT_EQ(cached(), "a,b,");
}

TEST_F(GameCenter, ADeletedRequestsLateSuccessStillFillsTheCache) {
  signIn();
  gkw_ach_unlock("late");
  const int ticket = controls::holdNextCall();
  const int id = gkw_create_request_ach_sync();
  // Deleting forgets the request but doesn't cancel the platform's load, which is still held at
  // this point.
  gkw_delete_request(id);
  EXPECT_EQ(gkw_get_request_status(id), -1);

  controls::releaseCall(ticket);
  // The wait watches the cache because the deleted id answers -1 both before and after the load
  // ends.
  ASSERT_TRUE(pumpUntil([this] { return cached() == "late,"; }));
  EXPECT_EQ(gkw_get_request_status(id), -1) << "a finished request does not come back";
}

TEST_F(GameCenter, TheHandedOutTextStaysUntilTheNextCallWhateverLoadsFinishMeanwhile) {
  signIn();
  gkw_ach_unlock("a");
  ASSERT_EQ(sync(), 0);
  // Keeps the raw pointer on purpose. Nothing before the next check may call gkw_ach_get_cached(),
  // not even through cached(), because that call may replace the text behind it.
  const char *handedOut = gkw_ach_get_cached();
  ASSERT_STREQ(handedOut, "a,");

  gkw_ach_unlock("b");
  ASSERT_EQ(sync(), 0); // replaces the cache twice: emptied, then filled
  EXPECT_STREQ(handedOut, "a,");
  EXPECT_STREQ(gkw_ach_get_cached(), "a,b,");
}

TEST_F(GameCenter, ResetKeepsTheCachedListUntilTheNextSync) {
  signIn();
  gkw_ach_unlock("a");
  ASSERT_EQ(sync(), 0);
  EXPECT_EQ(gkw_ach_reset_all(), 1);
  // The reset has to be finished before the cache is read, or the old list might only mean that it
  // had not run yet.
  controls::waitUntilIdle();
  EXPECT_EQ(cached(), "a,");
  EXPECT_EQ(sync(), 0);
  EXPECT_EQ(cached(), "");
}

// --- unlock, reset and scores ---

TEST_F(GameCenter, UnlockReportsFullProgressWithNoBanner) {
  signIn();
  EXPECT_EQ(gkw_ach_unlock("100% of %s"), 1);
  // The unlock returns 1 before the platform has stored anything, so the records file is read only
  // once its work is done.
  controls::waitUntilIdle();
  EXPECT_EQ(testsupport::queryRows(records(), "SELECT identifier, percent_complete, shows_completion_banner FROM achievements"),
            (Rows{{"100% of %s", "100.0", "0"}}));
}

TEST_F(GameCenter, AnIdentifierThePlatformRefusesIsLoggedAsTextAndNothingIsReported) {
  signIn();
  struct Case {
    const char *name;
    const char *identifier;
    std::string shown;
  };
  // A null pointer is treated as empty text. The last row breaks UTF-8 because 0xC3 opens a
  // two-byte character and '(' can't continue it; such an identifier turns into no string at all,
  // logged as "(null)".
  const Case cases[] = {
      {"empty", "", ""},
      {"null pointer", nullptr, ""},
      {"not UTF-8", "caf\xc3(", "(null)"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // The first two rows expect the same line, so without this the second would find two of them.
    log_.clear();
    // The result is 1 even for a refused identifier; the log line is the only sign of the refusal.
    EXPECT_EQ(gkw_ach_unlock(c.identifier), 1);
    const auto lines = log_.zlog(kUnlockFunction, "invalid achievement id " + c.shown);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].onMainThread);
  }
  controls::waitUntilIdle();
  EXPECT_TRUE(testsupport::queryRows(records(), "SELECT * FROM achievements").empty()) << "nothing was reported";
  // No completion line exists, which together with the empty table shows that the refusal comes
  // before the platform is asked.
  EXPECT_EQ(log_.mentioning(kUnlockBlock), 0u);
}

TEST_F(GameCenter, FailedUnlocksResetsAndScoresAreLoggedOffTheMainThread) {
  signIn();
  const std::string error = "Error Domain=GKErrorDomain Code=1 \"down 100% %s %n\"";
  // Covers one platform call only, so it is set again before the reset and the score.
  controls::failNextCall("down 100% %s %n");
  gkw_ach_unlock("a");
  controls::failNextCall("down 100% %s %n");
  gkw_ach_reset_all();
  controls::failNextCall("down");
  gkw_lb_submit_score("board %s %n %d", INT_MIN);
  controls::waitUntilIdle();

  // The score's line names the value and the leaderboard but not the platform's error. INT_MIN
  // must print in full with its sign, and the percent signs in the identifier must stay text.
  const std::vector<std::vector<LogRecorder::Line>> found = {
      log_.zlog(kUnlockBlock, "Error submitting achievements: " + error),
      log_.zlog(kResetBlock, "Error resetting achievements: " + error),
      log_.zlog(kScoreBlock, "Error submitting score of -2147483648 to board %s %n %d"),
  };
  for (const auto &lines : found) {
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_FALSE(lines[0].onMainThread);
  }
  EXPECT_TRUE(testsupport::queryRows(records(), "SELECT * FROM scores").empty());
}

TEST_F(GameCenter, ScoresKeepTheirSignAsSixtyFourBitValuesWithContextZero) {
  signIn();
  // The extremes catch a wrong widening: -1 taken as unsigned 32 bits would be stored as
  // 4294967295.
  for (int score : {-1, INT_MIN, INT_MAX, 0}) {
    gkw_lb_submit_score("board", score);
  }
  // A null leaderboard is still submitted, under an empty identifier, unlike a null achievement,
  // which is refused.
  gkw_lb_submit_score(nullptr, -5);
  controls::waitUntilIdle();
  EXPECT_EQ(testsupport::queryRows(records(), "SELECT leaderboard, value, context, typeof(value) FROM scores ORDER BY id"),
            (Rows{{"board", "-1", "0", "integer"},
                  {"board", "-2147483648", "0", "integer"},
                  {"board", "2147483647", "0", "integer"},
                  {"board", "0", "0", "integer"},
                  {"", "-5", "0", "integer"}}));
}

TEST_F(GameCenter, TheCallersBufferMayChangeAsSoonAsTheCallReturns) {
  signIn();
  char achievement[] = "kept.achievement";
  char board[] = "kept.board";
  // This failure and the hold below both fall on the score. The unlock gets a hold of its own and
  // succeeds, so its identifier is read from the records instead of the log.
  controls::failNextCall("down"); // the score's failure line shows its identifier
  const int heldScore = controls::holdNextCall();
  gkw_lb_submit_score(board, -3);
  const int heldUnlock = controls::holdNextCall();
  gkw_ach_unlock(achievement);
  // The size minus one keeps the final zero: "kept.board" fills 11 bytes and 10 are overwritten.
  // Both calls are still held, so a pointer kept by the service would show the X's.
  std::memset(achievement, 'X', sizeof achievement - 1);
  std::memset(board, 'X', sizeof board - 1);

  controls::releaseCall(heldScore);
  controls::releaseCall(heldUnlock);
  controls::waitUntilIdle();
  EXPECT_EQ(log_.zlog(kScoreBlock, "Error submitting score of -3 to kept.board").size(), 1u);
  EXPECT_EQ(testsupport::queryRows(records(), "SELECT identifier FROM achievements"), (Rows{{"kept.achievement"}}));
}

TEST_F(GameCenter, OfflineEveryCallFailsAndSaysWhy) {
  controls::resetPlayer("offline");
  gkw_initialize();
  pumpFor(30ms);
  EXPECT_EQ(gkw_get_status(), 0);
  gkw_ach_unlock("a");
  // There is no waitUntilIdle here: the unlock is made first, and sync() waits until the load
  // after it has answered.
  EXPECT_EQ(sync(), ZRequestErrorAchSync);
  const std::string offline = "Error Domain=GKErrorDomain Code=3 \"The requested operation could not be completed "
                              "because the device is offline.\"";
  EXPECT_EQ(log_.zlog(kUnlockBlock, "Error submitting achievements: " + offline).size(), 1u);
  EXPECT_EQ(log_.zlog(kLoadBlock, "Error loading achievements: " + offline).size(), 1u);
}

// --- threads ---

// The scripts' calls on the main thread race the completions that finish
// loads on the service's thread; ThreadSanitizer watches.
TEST_F(GameCenter, ScriptCallsRaceCompletionsSafely) {
  signIn();
  for (const char *id : {"a", "b", "c"}) {
    gkw_ach_unlock(id);
  }
  // A fixed seed repeats the same choice of ids and deletions on each run; only the timing of the
  // threads differs.
  std::mt19937 random(7);
  std::vector<int> ids;
  for (int round = 0; round < 200; ++round) {
    ids.push_back(gkw_create_request_ach_sync());
    for (int i = 0; i < 5; ++i) {
      const std::string text = gkw_ach_get_cached();
      // No load is made to fail and all three unlocks come before the first sync, so the text is
      // either emptied by a new load or complete. A part such as "a,b," would mean that a
      // half-built list was visible.
      ASSERT_TRUE(text.empty() || text == "a,b,c,") << text;
      // Deleted ids stay in the list, so later turns also query and delete requests that are
      // already gone. That is why -1 is accepted below.
      const int id = ids[random() % ids.size()];
      const int status = gkw_get_request_status(id);
      ASSERT_TRUE(status == 1 || status == 0 || status == -1) << status;
      if (random() % 4 == 0) {
        gkw_delete_request(id); // perhaps while its completion runs
      }
    }
  }
  controls::waitUntilIdle();
  // All 200 loads have started and ended by now, so nothing can empty the cache again and the full
  // list must remain, also where requests were deleted on the way.
  EXPECT_EQ(cached(), "a,b,c,");
}

} // namespace
