// The platform's game service: the local player's sign-in in each of its
// states, and reports, loads and resets against a real SQLite file.
#include "gamekit/gamekit.h"
#include "gamekit/gamekit_testing.h"

#include "dispatch/dispatch.h"
#include "support.h"
#include "uikit/uikit_sdl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;
using testsupport::TempDir;
namespace testing_ = platform::gamekit_testing;

// Runs the main queue until `condition` holds, or five seconds pass.
bool pumpUntil(const std::function<bool()> &condition) {
  // The clock is steady, so a change of the system time can neither cut the wait short nor stretch
  // it.
  const auto limit = std::chrono::steady_clock::now() + 5s;
  // The condition is asked before the first slice, so one that already holds returns without
  // running the main queue at all.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > limit) {
      return false;
    }
    platform::runMainRunLoopSlice();
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Runs the main queue for the whole span whatever happens. Tests use it to show that something did
// not happen, or to let a surplus call arrive before they count; pumpUntil would stop at the first
// success.
void pumpFor(std::chrono::milliseconds span) {
  const auto limit = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < limit) {
    platform::runMainRunLoopSlice();
    std::this_thread::sleep_for(1ms);
  }
}


// What a completion handler saw.
struct Answer {
  // Empty when the call succeeded.
  std::optional<GKError> error;
  // Filled by loadHandler() only. Being optional, it tells a load that gave no list from one that
  // gave an empty list.
  std::optional<std::vector<std::shared_ptr<GKAchievement>>> achievements;
  std::thread::id thread;
};

// A completion handler that hands its answer to the test.
class Awaited {
public:
  // The lambda holds its own share of the promise, so a completion that comes after the Awaited is
  // gone still has somewhere to write. Both handlers use the same promise, so one Awaited serves
  // one call: a second set_value would throw std::future_error.
  GKAchievement::CompletionHandler handler() {
    return [promise = promise_](std::optional<GKError> error) {
      promise->set_value({std::move(error), std::nullopt, std::this_thread::get_id()});
    };
  }
  GKAchievement::LoadHandler loadHandler() {
    return [promise = promise_](auto achievements, std::optional<GKError> error) {
      promise->set_value({std::move(error), std::move(achievements), std::this_thread::get_id()});
    };
  }
  // A wait of zero only asks for the state and leaves the answer in place for get().
  bool arrived() { return future_.wait_for(0s) == std::future_status::ready; }
  // Works once, since future_.get() gives the answer away. It blocks without running the main
  // queue, so the completion has to arrive on another thread.
  Answer get() {
    EXPECT_EQ(future_.wait_for(10s), std::future_status::ready) << "the completion never ran";
    return future_.get();
  }

private:
  // Must stay declared ahead of future_: members are initialised in the order of their
  // declaration, and future_ is taken from this promise.
  std::shared_ptr<std::promise<Answer>> promise_ = std::make_shared<std::promise<Answer>>();
  std::future<Answer> future_ = promise_->get_future();
};

// Needs a non-empty identifier: initWithIdentifier gives nullptr for an empty one, and the setters
// go straight through the pointer.
std::shared_ptr<GKAchievement> achievement(const std::string &identifier, double percent, bool banner = false) {
  auto a = GKAchievement::initWithIdentifier(identifier);
  a->setPercentComplete(percent);
  a->setShowsCompletionBanner(banner);
  return a;
}

// Keeps the order of the list, so one comparison checks both order and content. A missing list
// gives the same empty result as an empty list; tests that must tell them apart look at the error
// or the optional itself.
std::vector<std::string> identifiers(const Answer &answer) {
  std::vector<std::string> found;
  for (const auto &a : answer.achievements.value_or(std::vector<std::shared_ptr<GKAchievement>>{})) {
    found.push_back(a->identifier());
  }
  return found;
}

class GameKit : public ::testing::Test {
protected:
  void SetUp() override {
    // The 1 overwrites the value an earlier test left, as each test has a folder of its own. The
    // path is set before the reset, so the service starts afresh with the new folder already
    // named.
    setenv("GAME_HOST_DATA", dir_.path().c_str(), 1);
    testing_::reset("signed-in");
  }

  // gtest calls this ahead of the fixture's destructor, so the service is reset while dir_ still
  // exists.
  void TearDown() override {
    testing_::reset();
    platform::runMainRunLoopSlice(); // what an earlier player posted finds itself outdated
  }

  // Switches the account in mid-test, which lets one test walk through a table of accounts.
  void useAccount(const std::string &state) { testing_::resetPlayer(state); }

  // Installs a handler that ignores what it is given, then pumps until the player counts as
  // authenticated. That suits the account "signed-in"; with "signs-in" it would wait in vain, as
  // nobody presents the screen. ASSERT_TRUE leaves this helper only, not the test that calls it.
  void signIn() {
    GKLocalPlayer::localPlayer()->setAuthenticateHandler([](auto, auto) {});
    ASSERT_TRUE(pumpUntil([] { return GKLocalPlayer::localPlayer()->isAuthenticated(); }));
  }

  // Lets tests read the rows past the service, or check that the file was never created.
  std::filesystem::path records() const { return dir_ / "gamekit.sqlite3"; }

  TempDir dir_;
};

// --- the local player ---

struct HandlerCall {
  bool hasViewController = false;
  std::optional<long> errorCode;
  std::string description;
  bool onMainThread = false;
};

class SignIn : public GameKit {
protected:
  // Every install appends to the same calls_, so a test that installs twice counts both handlers
  // together. The lambda keeps `this`, which lives until after TearDown has reset the service.
  void install() {
    GKLocalPlayer::localPlayer()->setAuthenticateHandler([this](auto viewController, auto error) {
      // The call is noted before the screen is presented, so the list stays in calling order
      // whatever the presentation sets off.
      calls_.push_back({viewController != nullptr, error ? std::optional(error->code()) : std::nullopt,
                        error ? error->localizedDescription() : "", platform::isMainThread()});
      // Presenting the screen is what lets the sign-in go on; until then the account "signs-in"
      // stays unauthenticated.
      if (viewController) {
        root_->presentViewController(viewController, true, nullptr);
      }
    });
  }

  std::shared_ptr<UIViewController> root_ = platform::attachEngineWindow(nullptr, nullptr)->rootViewController();
  std::vector<HandlerCall> calls_;
};

// Takes each account through the same steps: pump without a handler, install one, pump again.
// "signs-in" is the case with two calls: the first hands over the screen, and once install()'s
// lambda has presented it, the second comes with neither screen nor error.
TEST_F(SignIn, GoesAsTheAccountSaysOnlyOnceAHandlerIsInstalledAndNeverInsideTheCall) {
  struct Case {
    std::string account;
    bool authenticated;
    size_t calls;        // handler calls in all
    bool firstHasScreen; // the first call hands over the sign-in screen
    std::optional<long> errorCode;
  };
  const Case cases[] = {
      {"signed-in", true, 1, false, std::nullopt},
      {"signs-in", true, 2, true, std::nullopt},
      {"declines", false, 1, false, GKErrorCancelled},
      {"offline", false, 1, false, GKErrorCommunicationsFailure},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.account);
    useAccount(c.account);
    // The list is shared by all rounds; without this the second account would be counted with the
    // first one's call still in it.
    calls_.clear();
    const auto player = GKLocalPlayer::localPlayer();

    pumpFor(20ms);
    EXPECT_FALSE(player->isAuthenticated()) << "nobody is signed in before a handler is installed";

    install();
    // Has to be checked before the queue runs again, since the calls are expected right after
    // that.
    EXPECT_TRUE(calls_.empty()) << "the handler ran inside setAuthenticateHandler";
    // A fixed span and not pumpUntil, so that one call too many is counted as well.
    pumpFor(100ms);

    EXPECT_EQ(player->isAuthenticated(), c.authenticated);
    ASSERT_EQ(calls_.size(), c.calls);
    EXPECT_EQ(calls_[0].hasViewController, c.firstHasScreen);
    EXPECT_EQ(calls_[0].errorCode, c.errorCode);
    for (const auto &call : calls_) {
      EXPECT_TRUE(call.onMainThread);
    }
    if (c.calls == 2) {
      EXPECT_FALSE(calls_[1].hasViewController);
      EXPECT_FALSE(calls_[1].errorCode);
    }
    // The test never dismisses the screen that install() presented, so the service has to take it
    // down itself.
    EXPECT_EQ(root_->presentedViewController(), nullptr) << "the sign-in screen stayed on screen";
  }
}

TEST_F(SignIn, TheSignInScreenStaysUntilItIsPresented) {
  useAccount("signs-in");
  GKLocalPlayer::localPlayer()->setAuthenticateHandler([this](auto viewController, auto) {
    // Unlike install(), this only notes the screen and does not present it, so the sign-in has to
    // stand still. The last value is a constant that this test does not read.
    calls_.push_back({viewController != nullptr, std::nullopt, "", true});
  });
  pumpFor(50ms);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_FALSE(GKLocalPlayer::localPlayer()->isAuthenticated());

  auto screen = testing_::signInViewController();
  ASSERT_NE(screen, nullptr);
  root_->presentViewController(screen, true, nullptr);
  // Checked before any pumping: the screen is up but the player is not signed in yet.
  EXPECT_EQ(root_->presentedViewController(), screen);
  EXPECT_FALSE(GKLocalPlayer::localPlayer()->isAuthenticated()) << "signed in inside the presentation";
  ASSERT_TRUE(pumpUntil([] { return GKLocalPlayer::localPlayer()->isAuthenticated(); }));
  EXPECT_EQ(root_->presentedViewController(), nullptr);
  EXPECT_EQ(calls_.size(), 2u);
}

TEST_F(SignIn, HandlersInstalledBeforeTheAnswerReplaceOneAnother) {
  useAccount("signs-in");
  int first = 0;
  GKLocalPlayer::localPlayer()->setAuthenticateHandler([&](auto, auto) { ++first; });
  // Nothing is pumped between the three installs, so only the last handler may be called. The two
  // from install() share calls_; if both were asked, the list would grow past two entries.
  install();
  install();
  ASSERT_TRUE(pumpUntil([] { return GKLocalPlayer::localPlayer()->isAuthenticated(); }));
  pumpFor(20ms);
  EXPECT_EQ(first, 0);
  ASSERT_EQ(calls_.size(), 2u) << "one sign-in screen, then one sign-in";
  EXPECT_TRUE(calls_[0].hasViewController);
  // Replaced handlers count too: one install above and two through install().
  EXPECT_EQ(testing_::authenticateHandlerInstalls(), 3);
}

TEST_F(SignIn, AHandlerInstalledAfterADeclineAsksAgain) {
  useAccount("declines");
  install();
  // Lets the first refusal arrive. Without it the second install would replace a handler that had
  // no answer yet, and only one call would come.
  pumpFor(20ms);
  install();
  pumpFor(20ms);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1].errorCode, GKErrorCancelled);
  EXPECT_FALSE(GKLocalPlayer::localPlayer()->isAuthenticated());
}

// --- achievements and scores ---

TEST_F(GameKit, AchievementsKeepTheOrderOfTheirFirstReportAndTheirBestProgress) {
  signIn();
  Awaited reported;
  // "zeta" is reported ahead of "alpha", so a list sorted by name would be caught.
  GKAchievement::reportAchievements({achievement("zeta", 50, true), achievement("alpha", 100)}, reported.handler());
  ASSERT_FALSE(reported.get().error);
  Awaited again;
  // Less progress for a known name: 20 must not replace the 50, move "zeta" or list it twice.
  GKAchievement::reportAchievements({achievement("zeta", 20)}, again.handler());
  ASSERT_FALSE(again.get().error);

  Awaited loaded;
  GKAchievement::loadAchievementsWithCompletionHandler(loaded.loadHandler());
  const auto answer = loaded.get();
  ASSERT_FALSE(answer.error);
  EXPECT_EQ(identifiers(answer), (std::vector<std::string>{"zeta", "alpha"}));
  EXPECT_EQ((*answer.achievements)[0]->percentComplete(), 50);
  EXPECT_FALSE((*answer.achievements)[0]->showsCompletionBanner());
  // Only a lower bound, as the date differs from run to run; a date left at zero would fail.
  EXPECT_GT((*answer.achievements)[0]->lastReportedDate().timeIntervalSince1970, 1.6e9);

  Awaited reset;
  GKAchievement::resetAchievementsWithCompletionHandler(reset.handler());
  ASSERT_FALSE(reset.get().error);
  Awaited empty;
  GKAchievement::loadAchievementsWithCompletionHandler(empty.loadHandler());
  const auto none = empty.get();
  // The optional must hold a list, and the list must be empty: a reset is not a failed load.
  ASSERT_TRUE(none.achievements);
  EXPECT_TRUE(none.achievements->empty());

  Awaited afterReset;
  // The names come in the opposite order and with less progress than before the reset, so neither
  // the old order nor the old best may survive it.
  GKAchievement::reportAchievements({achievement("alpha", 10), achievement("zeta", 10)}, afterReset.handler());
  ASSERT_FALSE(afterReset.get().error);
  // Reads the file itself, past the service. Values come back as text, hence "10.0" for a report
  // of 10.
  EXPECT_EQ(testsupport::queryRows(records(), "SELECT identifier, percent_complete FROM achievements ORDER BY rowid"),
            (std::vector<std::vector<std::string>>{{"alpha", "10.0"}, {"zeta", "10.0"}}));
}

TEST_F(GameKit, ScoresKeepEverySignedValueAndEveryBitOfTheContext) {
  signIn();
  auto low = GKScore::initWithLeaderboardIdentifier("board");
  low->setValue(std::numeric_limits<int64_t>::min());
  low->setContext(std::numeric_limits<uint64_t>::max());
  auto minusOne = GKScore::initWithLeaderboardIdentifier("board");
  minusOne->setValue(-1);
  Awaited reported;
  GKScore::reportScores({low, minusOne}, reported.handler());
  ASSERT_FALSE(reported.get().error);

  // SQLite integers are signed 64-bit numbers, so a context with all 64 bits set reads back as -1.
  // typeof shows that the lowest value was stored as an integer and not rounded to a real. The
  // second score never set its context, which gives 0.
  EXPECT_EQ(testsupport::queryRows(records(), "SELECT leaderboard, value, context, typeof(value) FROM scores ORDER BY id"),
            (std::vector<std::vector<std::string>>{{"board", "-9223372036854775808", "-1", "integer"},
                                                   {"board", "-1", "0", "integer"}}));
}

TEST_F(GameKit, CompletionsRunOnTheServiceThreadOneAtATimeInCallingOrder) {
  signIn();
  std::vector<Awaited> answers(4);
  std::mutex orderMutex;
  std::vector<int> order;
  // Wraps a handler so that its number is noted first. `n` and `then` are copied because they end
  // with the call to note(); `order` and its mutex are taken by reference, which holds as the test
  // waits for every answer before it returns.
  auto note = [&](int n, GKAchievement::CompletionHandler then) {
    return [&, n, then](std::optional<GKError> error) {
      {
        // The inner block frees the lock before `then` can wake the test.
        std::lock_guard lock(orderMutex);
        order.push_back(n);
      }
      then(std::move(error));
    };
  };
  GKAchievement::reportAchievements({achievement("a", 1)}, note(0, answers[0].handler()));
  GKScore::reportScores({GKScore::initWithLeaderboardIdentifier("b")}, note(1, answers[1].handler()));
  GKAchievement::resetAchievementsWithCompletionHandler(note(2, answers[2].handler()));
  // note() wraps only a CompletionHandler, so the load has no number: `order` ends with three
  // entries, while `threads` covers all four calls.
  GKAchievement::loadAchievementsWithCompletionHandler(answers[3].loadHandler());

  std::set<std::thread::id> threads;
  for (auto &a : answers) {
    const auto answer = a.get();
    EXPECT_FALSE(answer.error);
    EXPECT_NE(answer.thread, std::this_thread::get_id());
    threads.insert(answer.thread);
  }
  EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

TEST_F(GameKit, CallsFailWithoutTouchingTheRecordsWhenNobodyIsSignedInOrTheDeviceIsOffline) {
  struct Case {
    std::string account;
    bool installHandler;
    long code;
    std::string cause;
  };
  const Case cases[] = {
      {"signed-in", false, GKErrorNotAuthenticated, "not been authenticated"},
      {"declines", true, GKErrorNotAuthenticated, "not been authenticated"},
      {"offline", true, GKErrorCommunicationsFailure, "offline"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.account);
    useAccount(c.account);
    // The first case skips this: an account that could sign in is not enough while no handler has
    // been installed.
    if (c.installHandler) {
      GKLocalPlayer::localPlayer()->setAuthenticateHandler([](auto, auto) {});
      pumpFor(20ms);
    }
    // One for each call, as an Awaited takes a single answer.
    Awaited reported, loaded, reset, scored;
    GKAchievement::reportAchievements({achievement("a", 100)}, reported.handler());
    GKAchievement::loadAchievementsWithCompletionHandler(loaded.loadHandler());
    GKAchievement::resetAchievementsWithCompletionHandler(reset.handler());
    GKScore::reportScores({GKScore::initWithLeaderboardIdentifier("b")}, scored.handler());
    // Pointers, because a braced list copies its elements and the future inside an Awaited cannot
    // be copied.
    for (auto *awaited : {&reported, &loaded, &reset, &scored}) {
      const auto answer = awaited->get();
      ASSERT_TRUE(answer.error);
      EXPECT_EQ(answer.error->code(), c.code);
      EXPECT_EQ(answer.error->domain(), GKErrorDomain);
      EXPECT_NE(answer.error->localizedDescription().find(c.cause), std::string::npos)
          << answer.error->localizedDescription();
      EXPECT_FALSE(answer.achievements);
    }
    // Checked once all four calls have answered, so a call that created the file before it failed
    // would show.
    EXPECT_FALSE(std::filesystem::exists(records()));
  }
}

TEST_F(GameKit, UnusableRecordsFailTheCallWithTheReason) {
  // The service's folder is a plain file here, so no database can be created below it.
  testsupport::writeFile(dir_ / "data", "a file where the data folder should be");
  setenv("GAME_HOST_DATA", (dir_ / "data").c_str(), 1);
  testing_::reset("signed-in");
  // Signing in must work without the records; otherwise the load would fail for want of a player.
  signIn();

  Awaited loaded;
  GKAchievement::loadAchievementsWithCompletionHandler(loaded.loadHandler());
  const auto answer = loaded.get();
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->code(), GKErrorUnknown);
  EXPECT_NE(answer.error->localizedDescription().find("records could not be used"), std::string::npos);
}

TEST_F(GameKit, RefusesAnEmptyOrAbsentAchievementIdentifier) {
  EXPECT_EQ(GKAchievement::initWithIdentifier(""), nullptr);
  EXPECT_EQ(GKAchievement::initWithIdentifier(std::nullopt), nullptr);
  EXPECT_EQ(GKScore::initWithLeaderboardIdentifier(std::nullopt), nullptr);
  // Percent signs and spaces are ordinary characters here and must come back unchanged, not be
  // taken as a format.
  ASSERT_NE(GKAchievement::initWithIdentifier("%s 100% done"), nullptr);
  EXPECT_EQ(GKAchievement::initWithIdentifier("%s 100% done")->identifier(), "%s 100% done");
}

TEST_F(GameKit, ErrorsPrintAsThePlatformPrintsAnErrorObject) {
  EXPECT_EQ(GKError(GKErrorCancelled, "gone").description(), "Error Domain=GKErrorDomain Code=2 \"gone\"");
}

// --- the test controls themselves ---

TEST_F(GameKit, AHeldCallWaitsForItsReleaseWhileLaterCallsGoOn) {
  signIn();
  // Set before the call it is meant for, and good for that one only: the report after it runs
  // through.
  const int ticket = testing_::holdNextCall();
  Awaited held, later;
  GKAchievement::loadAchievementsWithCompletionHandler(held.loadHandler());
  GKAchievement::reportAchievements({achievement("late", 100)}, later.handler());
  ASSERT_FALSE(later.get().error);
  // Comes back although the held call is still waiting. With the service idle, the check below
  // cannot pass merely because the load was slow.
  testing_::waitUntilIdle();
  EXPECT_FALSE(held.arrived());

  testing_::releaseCall(ticket);
  // The load was called before the report, yet it must list the report's entry: the hold delays
  // the reading, not just the completion.
  EXPECT_EQ(identifiers(held.get()), (std::vector<std::string>{"late"})) << "the held call's work waited too";
}

TEST_F(GameKit, AFailedCallReportsTheGivenDescriptionAndChangesNothing) {
  signIn();
  // Applies to the next call only, so the load after it succeeds and can show that nothing was
  // recorded.
  testing_::failNextCall("the service fell over");
  Awaited failed, next;
  GKAchievement::reportAchievements({achievement("a", 100)}, failed.handler());
  GKAchievement::loadAchievementsWithCompletionHandler(next.loadHandler());
  const auto answer = failed.get();
  ASSERT_TRUE(answer.error);
  EXPECT_EQ(answer.error->localizedDescription(), "the service fell over");
  const auto list = next.get();
  // identifiers() is empty for a missing list too, so the error has to be ruled out first.
  EXPECT_FALSE(list.error);
  EXPECT_TRUE(identifiers(list).empty());
}

// --- the Game Center screen ---

class Delegate : public GKGameCenterControllerDelegate {
public:
  void gameCenterViewControllerDidFinish(const std::shared_ptr<GKGameCenterViewController> &controller) override {
    finished.push_back(controller);
  }
  // Owns the screens it was told about. A screen does not own its delegate, so the two form no
  // cycle.
  std::vector<std::shared_ptr<GKGameCenterViewController>> finished;
};

TEST(GameCenterViewController, DoneTellsTheDelegateWhichScreenThePlayerClosed) {
  auto delegate = std::make_shared<Delegate>();
  auto screen = GKGameCenterViewController::make();
  ASSERT_NE(screen, nullptr);
  screen->setGameCenterDelegate(delegate);
  testing_::tapDone(screen);
  ASSERT_EQ(delegate->finished.size(), 1u);
  EXPECT_EQ(delegate->finished[0], screen);

  // The test held the only owning pointer, so this destroys the delegate.
  delegate.reset(); // not owned by the screen
  EXPECT_EQ(screen->gameCenterDelegate(), nullptr);
  // There is nothing left to compare: a tap without a delegate just has to return.
  testing_::tapDone(screen);
}

} // namespace
