// AVAudioSession sharedInstance: category, mode and options, the setters the
// reported system version has, and the test controls.
#include "avfoundation/audio_session.h"
#include "avfoundation/audio_session_testing.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace testing_controls = platform::audio_session_testing;

namespace {

// Session, refusal text, hook and recorded calls are shared by the process, so they are reset both
// before and after each test.
class AudioSession : public ::testing::Test {
protected:
  void SetUp() override {
    testing_controls::reset();
    // Set before every test because the version test below changes it and does not put it back.
    setenv("GAME_HOST_SYSTEM_VERSION", "13.0", 1);
  }
  void TearDown() override { testing_controls::reset(); }

  // Taken before SetUp runs its reset and used after it, so a reset has to restore this same
  // object and not replace it.
  AVAudioSession &session = AVAudioSession::sharedInstance();
};

TEST_F(AudioSession, IsOneInstance) {
  EXPECT_EQ(&AVAudioSession::sharedInstance(), &session);
}

TEST_F(AudioSession, StartsSoloAmbientDefaultModeNoOptionsInactive) {
  EXPECT_EQ(session.category(), AVAudioSessionCategorySoloAmbient);
  EXPECT_EQ(session.mode(), AVAudioSessionModeDefault);
  EXPECT_EQ(session.categoryOptions(), 0u);
  EXPECT_FALSE(session.isActive());
}

TEST_F(AudioSession, HasTheFourArgumentSetterFromSystemVersionTen) {
  // Versions must be compared as numbers: as text, 9.99 would sort after 10. The plain 10 shows
  // that a missing minor part is accepted.
  const struct {
    const char *version;
    bool responds;
  } cases[] = {{"8.4", false}, {"9.3.5", false}, {"9.99", false}, {"10", true},
               {"10.0", true}, {"10.3", true},   {"13.0", true},  {"14.2.1", true}};
  for (const auto &c : cases) {
    // The variable changes between calls on the same session, so the answer has to follow its
    // present value and not one remembered from the start.
    setenv("GAME_HOST_SYSTEM_VERSION", c.version, 1);
    EXPECT_EQ(session.respondsToSelector("setCategory:mode:options:error:"), c.responds) << c.version;
    EXPECT_TRUE(session.respondsToSelector("setCategory:error:")) << c.version;
  }
  // The whole selector has to match, colons included; the beginning of a known one is not enough.
  EXPECT_FALSE(session.respondsToSelector("setCategory:"));
  EXPECT_FALSE(session.respondsToSelector(""));
}

TEST_F(AudioSession, TheFourArgumentSetterKeepsCategoryModeAndOptions) {
  AVAudioSessionErrorPtr error;
  EXPECT_TRUE(session.setCategory(AVAudioSessionCategoryAmbient, AVAudioSessionModeDefault,
                                  AVAudioSessionCategoryOptionMixWithOthers, &error));
  EXPECT_EQ(error, nullptr);
  EXPECT_EQ(session.category(), AVAudioSessionCategoryAmbient);
  EXPECT_EQ(session.mode(), AVAudioSessionModeDefault);
  EXPECT_EQ(session.categoryOptions(), AVAudioSessionCategoryOptionMixWithOthers);

  // The recorded call shows which setter was used and with what, which the session's state alone
  // cannot tell.
  const auto calls = testing_controls::categoryCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].selector, "setCategory:mode:options:error:");
  EXPECT_EQ(calls[0].category, AVAudioSessionCategoryAmbient);
  EXPECT_EQ(calls[0].mode, AVAudioSessionModeDefault);
  EXPECT_EQ(calls[0].options, AVAudioSessionCategoryOptionMixWithOthers);
  EXPECT_TRUE(calls[0].accepted);
}

TEST_F(AudioSession, TheTwoArgumentSetterSetsTheCategoryAloneAndClearsOptions) {
  // Sets a mode and an option that differ from the defaults; otherwise a kept mode and cleared
  // options would look the same as untouched ones.
  ASSERT_TRUE(session.setCategory(AVAudioSessionCategoryAmbient, "AVAudioSessionModeMoviePlayback",
                                  AVAudioSessionCategoryOptionMixWithOthers, nullptr));
  EXPECT_TRUE(session.setCategory(AVAudioSessionCategoryPlayback, nullptr));
  EXPECT_EQ(session.category(), AVAudioSessionCategoryPlayback);
  EXPECT_EQ(session.mode(), "AVAudioSessionModeMoviePlayback"); // untouched
  EXPECT_EQ(session.categoryOptions(), 0u);

  const auto calls = testing_controls::categoryCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].selector, "setCategory:error:");
  // Mode and options are empty in the record, not default values, because the two-argument setter
  // was given neither.
  EXPECT_FALSE(calls[1].mode.has_value());
  EXPECT_FALSE(calls[1].options.has_value());
}

TEST_F(AudioSession, ARefusalAnswersNoWithTheKnownDescriptionAndKeepsTheSession) {
  // The percent signs show that the text comes back as it is: used as a format, %s would ask for
  // an argument that is not there.
  testing_controls::refuseCategories("the category was refused: 100% %s");
  AVAudioSessionErrorPtr error;
  EXPECT_FALSE(session.setCategory(AVAudioSessionCategoryPlayback, AVAudioSessionModeDefault, 0, &error));
  ASSERT_NE(error, nullptr);
  EXPECT_EQ(error->description(), "the category was refused: 100% %s");
  EXPECT_EQ(error->domain, "NSOSStatusErrorDomain");
  // The refused category leaves no trace; the session still has the one it started with.
  EXPECT_EQ(session.category(), AVAudioSessionCategorySoloAmbient);

  AVAudioSessionErrorPtr second;
  EXPECT_FALSE(session.setCategory(AVAudioSessionCategoryPlayback, &second));
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(session.setCategory(AVAudioSessionCategoryPlayback, nullptr)); // no error wanted: fine

  // Passing no text lifts the refusal, and the next call goes through.
  testing_controls::refuseCategories(std::nullopt);
  EXPECT_TRUE(session.setCategory(AVAudioSessionCategoryPlayback, nullptr));
  EXPECT_EQ(session.category(), AVAudioSessionCategoryPlayback);

  // Refused calls are recorded too: three refusals and then one success make four, and accepted
  // tells them apart.
  const auto calls = testing_controls::categoryCalls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_FALSE(calls[0].accepted);
  EXPECT_TRUE(calls[3].accepted);
}

// The hook reads the session from inside the setter. With a lock held at that point, the call
// could wait for itself forever.
TEST_F(AudioSession, TheHookRunsInsideTheCallAndMayUseTheSession) {
  std::vector<std::string> seen;
  testing_controls::setCategoryHook([&](const testing_controls::CategoryCall &call) {
    // Decided before the hook runs; the session is not locked here.
    seen.push_back(call.category + " " + session.category());
  });
  session.setCategory(AVAudioSessionCategoryAmbient, nullptr);
  // The hook holds a reference to the local list, so it has to be gone before the test ends. The
  // second setter call shows that it no longer runs.
  testing_controls::setCategoryHook(nullptr);
  session.setCategory(AVAudioSessionCategoryPlayback, nullptr);
  ASSERT_EQ(seen.size(), 1u);
  // Both halves name the new category, so the session had already changed when the hook was
  // called.
  EXPECT_EQ(seen[0], AVAudioSessionCategoryAmbient + " " + AVAudioSessionCategoryAmbient);
}

TEST_F(AudioSession, SetActive) {
  EXPECT_TRUE(session.setActive(true, nullptr));
  EXPECT_TRUE(session.isActive());
  EXPECT_TRUE(session.setActive(false, nullptr));
  EXPECT_FALSE(session.isActive());
}

TEST_F(AudioSession, CallsFromSeveralThreadsAreEachRecorded) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([this, t] {
      for (int i = 0; i < 100; ++i) {
        // Even threads set Ambient with options 0, odd ones Playback with options 1. Each category
        // thus belongs to one option value, and a mixed pair would give away a torn write.
        session.setCategory(t % 2 == 0 ? AVAudioSessionCategoryAmbient : AVAudioSessionCategoryPlayback,
                            AVAudioSessionModeDefault, static_cast<AVAudioSessionCategoryOptions>(t % 2), nullptr);
        (void)session.category();
      }
    });
  }
  for (auto &thread : threads) {
    thread.join();
  }
  // 8 threads with 100 calls each make 800, so a record lost between two threads would show.
  EXPECT_EQ(testing_controls::categoryCalls().size(), 800u);
  // Category and options were always kept together.
  EXPECT_EQ(session.categoryOptions(), session.category() == AVAudioSessionCategoryAmbient ? 0u : 1u);
}

// Changes the category, the active state and the refusal first, so that the reset has something to
// undo in each.
TEST_F(AudioSession, ResetGivesANewSession) {
  session.setCategory(AVAudioSessionCategoryPlayback, nullptr);
  session.setActive(true, nullptr);
  testing_controls::refuseCategories("x");
  testing_controls::reset();
  EXPECT_EQ(session.category(), AVAudioSessionCategorySoloAmbient);
  EXPECT_FALSE(session.isActive());
  EXPECT_TRUE(testing_controls::categoryCalls().empty());
  // Succeeds only if the refusal set above is gone as well.
  EXPECT_TRUE(session.setCategory(AVAudioSessionCategoryPlayback, nullptr));
}

} // namespace
