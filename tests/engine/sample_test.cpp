// The sample game on the engine: it starts, runs its tour (here only the
// engine's own stop, copied from samples/game) and, with
// GAME_HOST_SAMPLE_QUIT set, quits after it.
#include "support/engine_life.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace {

// Runs the sample's own Lua files through a whole engine life in a scratch folder and judges it by
// two things: the value the boot function hands back and the text printed meanwhile. Each test
// prepares the environment, writes the game folder, captures stdout around runLife and then checks
// both. Environment variables belong to the whole process, so each test sets or clears the ones it
// depends on and does not rely on what the other left behind.
const std::filesystem::path kSample = GAME_HOST_SAMPLE_DIR;

TEST(SampleGame, RunsTheEngineStopAndQuitsAfterTheTour) {
  engine_test::TempDir dir;
  setenv("GAME_HOST_DATA", (dir / "data").c_str(), 1);
  setenv("GAME_HOST_SAMPLE_QUIT", "1", 1);
  // notes.txt has to be passed over: if it counted as a stop, the tour would have two and the "1
  // stops" lines expected below would be missing.
  engine_test::writeFiles(dir / "game",
                          {
                              {"conf.lua", engine_test::readFile(kSample / "conf.lua")},
                              {"main.lua", engine_test::readFile(kSample / "main.lua")},
                              {"tour/00-engine.lua", engine_test::readFile(kSample / "tour/00-engine.lua")},
                              {"tour/notes.txt", "not a stop"},
                          });
  testing::internal::CaptureStdout();
  const auto result = engine_test::runLife(engine_test::hostArgs((dir / "game").string(), true));
  // Capturing ends before the first EXPECT, so that failure messages reach the real output.
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(result.raised) << result.error;
  EXPECT_TRUE(result.isNumber(0)) << out;
  // Each line is searched for in the whole output separately, so their order is not checked. The
  // arg lines mirror what hostArgs builds and must change with it.
  for (const std::string line : {
           "[sample] tour: 1 stops",
           "[sample] tour: engine",
           "[engine] LÖVE 0.10.2 (Super Toast), running on iOS",
           "[engine] arg[-2] = /bundle/game-host",
           "[engine] arg[-1] = embedded boot.lua",
           "[engine] arg[2] = --fused",
           "[engine] fused: true",
           "[engine] window: 640x480 \"game-host sample\"",
           "[sample] tour: engine done",
           "[sample] tour: finished (1 stops)",
           "[sample] quit after",
       }) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

TEST(SampleGame, KeepsRunningWithoutTheQuitVariable) {
  engine_test::TempDir dir;
  setenv("GAME_HOST_DATA", (dir / "data").c_str(), 1);
  unsetenv("GAME_HOST_SAMPLE_QUIT");
  engine_test::writeFiles(dir / "game",
                          {
                              {"conf.lua", engine_test::readFile(kSample / "conf.lua")},
                              {"main.lua", engine_test::readFile(kSample / "main.lua")},
                              {"tour/00-engine.lua", engine_test::readFile(kSample / "tour/00-engine.lua")},
                              // Ends this life from outside the sample once it has run 1.5 s.
                              {"tour/99-stop.lua", R"(
                                              local t = 0
                                              return { name = "stop", update = function(dt)
                                                t = t + dt
                                                if t > 1.5 then love.event.quit(9) end
                                              end }
                                            )"},
                          });
  testing::internal::CaptureStdout();
  const auto result = engine_test::runLife(engine_test::hostArgs((dir / "game").string()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_FALSE(result.raised) << result.error;
  // 9 is the value the added stop passes to quit. A 0, as in the first test, would mean that
  // something else ended the life.
  EXPECT_TRUE(result.isNumber(9)) << out;
  EXPECT_NE(out.find("[sample] running: frame "), std::string::npos) << out;
  EXPECT_EQ(out.find("quitting after the tour"), std::string::npos) << out;
}

} // namespace
