// The audio session category inside the engine:
// love::ios::setAudioSessionCategory's name table, its two setters and its
// refusal line; the OpenAL audio module's constructor order on real OpenAL;
// and love.audio in the boot.
//
// AudioWithoutDevice runs with ALSOFT_DRIVERS=none (OpenAL opens no device);
// everything else with ALSOFT_DRIVERS=null (OpenAL's silent device).
#include "support/engine_life.h"

#include "common/ios.h"
#include "modules/audio/Audio.h"
#include "modules/audio/openal/Audio.h"

#include "avfoundation/audio_session.h"
#include "avfoundation/audio_session_testing.h"
#include "foundation/log_testing.h"
#include "foundation/notification_center.h"

#include <AL/alc.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace session_testing = platform::audio_session_testing;
using session_testing::CategoryCall;

namespace {

// The recorded calls name their setter by this text, and the same text asks the session whether it
// has that setter.
constexpr const char *kFourArgumentSetter = "setCategory:mode:options:error:";
constexpr const char *kTwoArgumentSetter = "setCategory:error:";

// Resets the session around each test, so recorded calls are counted from zero. The system version
// is set again each time because some tests change the variable and do not put it back.
class SessionTest : public ::testing::Test {
protected:
  void SetUp() override {
    session_testing::reset();
    setenv("GAME_HOST_SYSTEM_VERSION", "13.0", 1);
  }
  void TearDown() override { session_testing::reset(); }
};

// --- The name table ----------------------------------------------------------

struct NameCase {
  // A std::string rather than a C string, because one case holds a zero byte in the middle.
  std::string name;
  AVAudioSessionCategory category;
  AVAudioSessionCategoryOptions options;
};

// Shown in test names and failures as the quoted name.
void PrintTo(const NameCase &c, std::ostream *out) {
  *out << '"';
  // Bytes outside printable ASCII appear as hex, so a zero byte shows as \x0. The mask keeps a
  // negative char to its low eight bits: byte 0xC3 prints as c3, not ffffffc3.
  for (const char ch : c.name) {
    if (ch >= 0x20 && ch < 0x7f) {
      *out << ch;
    } else {
      *out << "\\x" << std::hex << (static_cast<unsigned>(ch) & 0xffu) << std::dec;
    }
  }
  *out << '"';
}

// Takes the reset and the system version from SessionTest and the table row from the parameter
// interface.
class AudioSessionCategoryNames : public SessionTest, public ::testing::WithParamInterface<NameCase> {};

// Checks each row twice: what was passed to the setter, and what the session holds afterwards.
TEST_P(AudioSessionCategoryNames, SetsTheTablesCategoryOptionsAndDefaultMode) {
  const NameCase &c = GetParam();
  EXPECT_TRUE(love::ios::setAudioSessionCategory(c.name));

  const auto calls = session_testing::categoryCalls();
  // An ASSERT, because the lines below index calls[0].
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].selector, kFourArgumentSetter);
  EXPECT_EQ(calls[0].category, c.category);
  // The recorded options are optional, so a row with 0 demands that zero was really passed; an
  // argument left out would be empty and fail.
  EXPECT_EQ(calls[0].options, std::optional<AVAudioSessionCategoryOptions>(c.options));
  EXPECT_EQ(calls[0].mode, std::optional<AVAudioSessionMode>(AVAudioSessionModeDefault));

  auto &session = AVAudioSession::sharedInstance();
  EXPECT_EQ(session.category(), c.category);
  EXPECT_EQ(session.categoryOptions(), c.options);
  EXPECT_EQ(session.mode(), AVAudioSessionModeDefault);
}

const AVAudioSessionCategoryOptions kMix = AVAudioSessionCategoryOptionMixWithOthers;

// The lookup is exact: changed case, a shortened name and an added space all fall back to ambient.
// The zero-byte case gives its length, 30 letters plus the zero and the x, because a plain literal
// would stop at the zero and become the valid Playback name. Tests are named by index, since gtest
// accepts neither empty names nor spaces.
INSTANTIATE_TEST_SUITE_P(
    Table, AudioSessionCategoryNames,
    ::testing::Values(NameCase{"AVAudioSessionCategoryAmbient", AVAudioSessionCategoryAmbient, kMix},
                      NameCase{"AVAudioSessionCategorySoloAmbient", AVAudioSessionCategorySoloAmbient, 0},
                      NameCase{"AVAudioSessionCategoryPlayback", AVAudioSessionCategoryPlayback, 0},
                      // Any other text: ambient with mixing.
                      NameCase{"avaudiosessioncategoryplayback", AVAudioSessionCategoryAmbient, kMix},
                      NameCase{"AVAudioSessionCategorySOLOAMBIENT", AVAudioSessionCategoryAmbient, kMix},
                      NameCase{"AVAudioSessionCategoryPlay", AVAudioSessionCategoryAmbient, kMix},
                      NameCase{"Playback", AVAudioSessionCategoryAmbient, kMix},
                      NameCase{"AVAudioSessionCategoryPlayback ", AVAudioSessionCategoryAmbient, kMix},
                      NameCase{" AVAudioSessionCategorySoloAmbient", AVAudioSessionCategoryAmbient, kMix},
                      NameCase{std::string("AVAudioSessionCategoryPlayback\0x", 32), AVAudioSessionCategoryAmbient,
                               kMix},
                      NameCase{"AVAudioSessionCategoryRecord", AVAudioSessionCategoryAmbient, kMix},
                      NameCase{"", AVAudioSessionCategoryAmbient, kMix}),
    [](const ::testing::TestParamInfo<NameCase> &info) { return "case" + std::to_string(info.index); });

// --- The two setters -----------------------------------------------------------

TEST_F(SessionTest, WithoutTheFourArgumentSetterTheCategoryIsSetAlone) {
  // Below version 10 the session must not offer the four-argument setter. The assertion on it
  // guards the test's own premise, without which the other path would be measured.
  setenv("GAME_HOST_SYSTEM_VERSION", "9.3", 1);
  auto &session = AVAudioSession::sharedInstance();
  ASSERT_FALSE(session.respondsToSelector(kFourArgumentSetter));

  // Two different categories, so the records show their order and the session shows that the later
  // one holds.
  EXPECT_TRUE(love::ios::setAudioSessionCategory("AVAudioSessionCategoryPlayback"));
  EXPECT_TRUE(love::ios::setAudioSessionCategory("AVAudioSessionCategoryAmbient"));

  const auto calls = session_testing::categoryCalls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto &call : calls) {
    EXPECT_EQ(call.selector, kTwoArgumentSetter);
    EXPECT_FALSE(call.mode.has_value());    // no mode passed
    EXPECT_FALSE(call.options.has_value()); // no options passed
  }
  EXPECT_EQ(calls[0].category, AVAudioSessionCategoryPlayback);
  EXPECT_EQ(calls[1].category, AVAudioSessionCategoryAmbient);
  EXPECT_EQ(session.category(), AVAudioSessionCategoryAmbient);
  EXPECT_EQ(session.categoryOptions(), 0u); // mixing needs the four-argument setter
}

TEST_F(SessionTest, FromSystemVersionTenTheFourArgumentSetterIsUsed) {
  // Covers a version without a minor part and one with three parts. The comparison has to be
  // numeric: as text, "10" would sort before "9".
  for (const char *version : {"10.0", "10", "12.4.1", "13.0"}) {
    // Clears the record of the previous version, so exactly one call is expected on each turn.
    session_testing::reset();
    setenv("GAME_HOST_SYSTEM_VERSION", version, 1);
    EXPECT_TRUE(love::ios::setAudioSessionCategory("AVAudioSessionCategoryAmbient"));
    const auto calls = session_testing::categoryCalls();
    ASSERT_EQ(calls.size(), 1u) << version;
    EXPECT_EQ(calls[0].selector, kFourArgumentSetter) << version;
  }
}

// --- A refusal -------------------------------------------------------------------

TEST_F(SessionTest, ARefusalIsLoggedWithTheDescriptionAsArgumentAndAnswersFalse) {
  // Full of printf conversions on purpose. The description must reach the log as an argument; used
  // as the format itself, it would be expanded and the line would no longer match.
  const std::string description = "Error Domain=NSOSStatusErrorDomain Code=-50 \"%s %d %n 100%\"";
  session_testing::refuseCategories(description);
  platform::log_testing::Capture log;

  EXPECT_FALSE(love::ios::setAudioSessionCategory("AVAudioSessionCategoryPlayback"));

  const auto lines = log.matching("Audio Session");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "Could not set Audio Session category: " + description);
  // The session kept its category.
  EXPECT_EQ(AVAudioSession::sharedInstance().category(), AVAudioSessionCategorySoloAmbient);
  // A refused call is still recorded, only marked as not accepted.
  const auto calls = session_testing::categoryCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(calls[0].accepted);
}

TEST_F(SessionTest, ARefusalThroughTheTwoArgumentSetterIsLoggedToo) {
  // Version 9.0 selects the two-argument setter, and the empty name takes the ambient fallback, so
  // the refusal arrives by the other path with the same log line.
  setenv("GAME_HOST_SYSTEM_VERSION", "9.0", 1);
  session_testing::refuseCategories("refused");
  platform::log_testing::Capture log;
  EXPECT_FALSE(love::ios::setAudioSessionCategory(""));
  EXPECT_EQ(log.matching("Could not set Audio Session category: refused").size(), 1u);
}

TEST_F(SessionTest, AnAcceptedCategoryLogsNothing) {
  // Capturing starts before the call, so an unexpected line would be seen.
  platform::log_testing::Capture log;
  EXPECT_TRUE(love::ios::setAudioSessionCategory("AVAudioSessionCategoryAmbient"));
  EXPECT_TRUE(log.matching("Audio Session").empty());
}

// --- The audio module's constructor ---------------------------------------------

// True when a thread of this process is named `name`.
bool threadNamed(const std::string &name) {
  // Linux lists each thread of the process as a folder whose comm file holds the thread's name and
  // a newline, which getline drops. A thread that ends during the walk leaves the value empty,
  // which matches no name asked for here.
  for (const auto &task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string value;
    std::getline(comm, value);
    if (value == name) {
      return true;
    }
  }
  return false;
}

void postInterruption(NSUInteger type) {
  // Posts with the shared session as sender and the type under its key, the way an interruption is
  // announced to observers.
  NSNotificationCenter::defaultCenter().postNotificationName(AVAudioSessionInterruptionNotification,
                                                             &AVAudioSession::sharedInstance(),
                                                             {{AVAudioSessionInterruptionTypeKey, type}});
}

using AudioModule = SessionTest;

// The category hook runs inside the constructor, at the moment the category is set, and notes what
// already exists. The order of the steps follows from what it finds: context and pool thread
// present, interruption handler absent.
TEST_F(AudioModule, TheCategoryIsSetAfterThePoolThreadRunsAndBeforeTheInterruptionHandler) {
  // Filled by the hook and checked once the constructor has returned.
  struct Seen {
    int calls = 0;
    bool contextCurrent = false;
    bool poolThreadRunning = false;
    bool interruptionObserved = false;
  } seen;
  // A pool thread left by an earlier test would make the later check meaningless.
  ASSERT_FALSE(threadNamed("AudioPool"));
  session_testing::setCategoryHook([&seen](const CategoryCall &) {
    ++seen.calls;
    ALCcontext *context = alcGetCurrentContext();
    seen.contextCurrent = context != nullptr;
    seen.poolThreadRunning = threadNamed("AudioPool");
    // Were the interruption handler installed already, this would make the
    // context not current.
    postInterruption(AVAudioSessionInterruptionTypeBegan);
    // With no context there is nothing to lose, so that case does not count as an observed
    // interruption.
    seen.interruptionObserved = context != nullptr && alcGetCurrentContext() != context;
    // Undoes the interruption, so the constructor goes on with its context current.
    if (seen.interruptionObserved) {
      postInterruption(AVAudioSessionInterruptionTypeEnded);
    }
  });

  {
    // The inner block ends the module's life before the checks that follow it.
    love::audio::openal::Audio audio;
    EXPECT_STREQ(audio.getName(), "love.audio.openal");
    EXPECT_GE(audio.getMaxSources(), 4);

    EXPECT_EQ(seen.calls, 1);
    EXPECT_TRUE(seen.contextCurrent);        // steps 1 to 3 came first
    EXPECT_TRUE(seen.poolThreadRunning);     // step 5 came first
    EXPECT_FALSE(seen.interruptionObserved); // step 7 comes after

    // The category of step 6.
    const auto calls = session_testing::categoryCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].selector, kFourArgumentSetter);
    EXPECT_EQ(calls[0].category, AVAudioSessionCategoryAmbient);
    EXPECT_EQ(calls[0].options, std::optional<AVAudioSessionCategoryOptions>(kMix));
    EXPECT_EQ(calls[0].mode, std::optional<AVAudioSessionMode>(AVAudioSessionModeDefault));

    // Step 7: the handler now follows interruptions.
    session_testing::setCategoryHook(nullptr);
    // Kept to show that the end of the interruption brings back this same context, not just some
    // context.
    ALCcontext *context = alcGetCurrentContext();
    ASSERT_NE(context, nullptr);
    postInterruption(AVAudioSessionInterruptionTypeBegan);
    EXPECT_EQ(alcGetCurrentContext(), nullptr);
    postInterruption(AVAudioSessionInterruptionTypeEnded);
    EXPECT_EQ(alcGetCurrentContext(), context);
    EXPECT_TRUE(AVAudioSession::sharedInstance().isActive());
  }
  // Destroyed: no pool thread, no context, no handler.
  EXPECT_FALSE(threadNamed("AudioPool"));
  EXPECT_EQ(alcGetCurrentContext(), nullptr);
  // A handler still registered could make a context current again, so the end of an interruption
  // is posted rather than the beginning.
  postInterruption(AVAudioSessionInterruptionTypeEnded);
  EXPECT_EQ(alcGetCurrentContext(), nullptr);
}

// A refusal costs one log line and nothing more: the constructor does not throw, and the step
// after the category still takes place.
TEST_F(AudioModule, ARefusedCategoryDoesNotStopTheModule) {
  session_testing::refuseCategories("no category today");
  platform::log_testing::Capture log;
  love::audio::openal::Audio audio;
  EXPECT_STREQ(audio.getName(), "love.audio.openal");
  EXPECT_EQ(log.matching("Could not set Audio Session category: no category today").size(), 1u);
  // The interruption handler was installed all the same.
  ALCcontext *context = alcGetCurrentContext();
  postInterruption(AVAudioSessionInterruptionTypeBegan);
  EXPECT_EQ(alcGetCurrentContext(), nullptr);
  postInterruption(AVAudioSessionInterruptionTypeEnded);
  EXPECT_EQ(alcGetCurrentContext(), context);
}

TEST_F(AudioModule, EachConstructionSetsTheCategoryAgain) {
  // Each module is destroyed at the end of its turn, while the recorded calls add up to three.
  for (int i = 0; i < 3; ++i) {
    love::audio::openal::Audio audio;
  }
  EXPECT_EQ(session_testing::categoryCalls().size(), 3u);
}

// --- love.audio in the boot --------------------------------------------------------

int audioModuleName(lua_State *L) {
  // No instance is reported as "none", which keeps a missing module apart from the null one, whose
  // name is "love.audio.null".
  auto *audio = love::audio::instance();
  lua_pushstring(L, audio != nullptr ? audio->getName() : "none");
  return 1;
}

void registerAudioProbe(lua_State *L) {
  lua_register(L, "test_audio_module", audioModuleName);
}

// Joins two views of the same fact, the Lua table and the C++ instance, into the quit text, for
// example "loaded love.audio.openal".
const char *kReportAudio = R"(
  function love.load()
    love.event.quit((love.audio and "loaded" or "absent") .. " " .. test_audio_module())
  end
)";

// Adds a temporary data folder to the session's set-up, so a game's saved files stay inside the
// test's own folder.
class AudioBoot : public SessionTest {
protected:
  void SetUp() override {
    SessionTest::SetUp();
    setenv("GAME_HOST_DATA", (dir / "data").c_str(), 1);
  }
  engine_test::TempDir dir;
};

TEST_F(AudioBoot, TheBootLoadsAudioAndSetsTheCategoryInEachLife) {
  engine_test::writeFiles(dir / "game", {{"main.lua", kReportAudio}});
  for (int life = 1; life <= 2; ++life) {
    const auto result = engine_test::runLife(engine_test::hostArgs((dir / "game").string()), registerAudioProbe);
    EXPECT_FALSE(result.raised) << result.error;
    EXPECT_EQ(result.text, "loaded love.audio.openal");
    // Nothing is reset between the lives, so the count equals the life's number: one call after
    // the first, two after the second.
    EXPECT_EQ(session_testing::categoryCalls().size(), static_cast<size_t>(life));
  }
  for (const auto &call : session_testing::categoryCalls()) {
    EXPECT_EQ(call.category, AVAudioSessionCategoryAmbient);
    EXPECT_EQ(call.options, std::optional<AVAudioSessionCategoryOptions>(kMix));
  }
  // The module went with its life.
  EXPECT_EQ(love::audio::instance(), nullptr);
  EXPECT_FALSE(threadNamed("AudioPool"));
}

// With the module off in conf.lua neither side has audio, and the session is never asked for a
// category.
TEST_F(AudioBoot, ConfCanTurnAudioOff) {
  engine_test::writeFiles(
      dir / "game", {{"conf.lua", "function love.conf(t) t.modules.audio = false end"}, {"main.lua", kReportAudio}});
  const auto result = engine_test::runLife(engine_test::hostArgs((dir / "game").string()), registerAudioProbe);
  EXPECT_FALSE(result.raised) << result.error;
  EXPECT_EQ(result.text, "absent none");
  EXPECT_TRUE(session_testing::categoryCalls().empty());
}

// --- Without a device ----------------------------------------------------------------

using AudioWithoutDevice = AudioBoot;

TEST_F(AudioWithoutDevice, TheConstructorThrowsAndTheCategoryIsNotSet) {
  try {
    love::audio::openal::Audio audio;
    // Reached only when the constructor succeeds, which means the wrong driver setting and not a
    // fault of the module.
    FAIL() << "OpenAL opened a device; this test needs ALSOFT_DRIVERS=none";
  } catch (const std::exception &e) {
    EXPECT_STREQ(e.what(), "Could not open device.");
  }
  EXPECT_TRUE(session_testing::categoryCalls().empty());
  // A constructor that throws runs no destructor, so a thread it had started would still be found
  // here. Opening the device fails before that step.
  EXPECT_FALSE(threadNamed("AudioPool"));
}

// The boot falls back to the null module: love.audio still exists, so the script says "loaded",
// and the reason goes to standard output.
TEST_F(AudioWithoutDevice, TheGameRunsWithoutAudio) {
  engine_test::writeFiles(dir / "game", {{"main.lua", kReportAudio}});
  testing::internal::CaptureStdout();
  const auto result = engine_test::runLife(engine_test::hostArgs((dir / "game").string()), registerAudioProbe);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(result.raised) << result.error;
  EXPECT_EQ(result.text, "loaded love.audio.null");
  EXPECT_NE(out.find("Could not open device."), std::string::npos) << out;
  EXPECT_TRUE(session_testing::categoryCalls().empty());
}

} // namespace
