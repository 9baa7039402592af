// The real game-host on bundles made for each test.
#include "support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

namespace {

using namespace testsupport;

// Starts the real game-host on bundles made for each test and follows it from outside, through the
// file its game writes and the messages it logs. The host begins a new life after each one that
// ends, so the tests poll with waitUntil for signs of a second life and then stop the process.
// This helper counts those signs, which are newlines in the record or archive messages in the log.
size_t count(const std::string &text, const std::string &needle) {
  size_t n = 0;
  // The search goes on one character after the last hit, so overlapping matches count too: "aa" is
  // found twice in "aaa".
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++n;
  }
  return n;
}

// Records `arg` and the life's number into lives.txt, then quits.
constexpr const char *kRecordingGame = R"lua(
function love.load()
  local path = os.getenv("TEST_RECORD")
  local lives = 0
  local old = io.open(path, "r")
  if old then for _ in old:lines() do lives = lives + 1 end old:close() end
  local keys = {}
  for k in pairs(arg) do keys[#keys + 1] = k end
  table.sort(keys)
  local parts = { "life " .. (lives + 1), "exe=" .. tostring(love._exe), "fused=" .. tostring(love.filesystem.isFused()) }
  for _, k in ipairs(keys) do parts[#parts + 1] = k .. "=" .. tostring(arg[k]) end
  local out = io.open(path, "a")
  out:write(table.concat(parts, " "), "\n")
  out:close()
  love.event.quit(lives)
end
)lua";

TEST(GameHost, RestartsTheGameWheneverItQuits) {
  TempDir dir;
  const auto bundle = dir / "bundle";
  makeLoveArchive(bundle / "game.love", {{"main.lua", kRecordingGame}, {"conf.lua", "function love.conf(t) t.window = false end"}});
  const auto record = dir / "lives.txt";

  Process host({gameHostPath().string(), "--extra"},
               {{"GAME_HOST_BUNDLE", bundle.string()}, {"GAME_HOST_DATA", (dir / "data").string()},
                {"TEST_RECORD", record.string()}});
  // Newlines are counted because the script writes one at the end of each record, so two of them
  // mean that both lines are complete.
  ASSERT_TRUE(waitUntil([&] { return count(readFile(record), "\n") >= 2; })) << host.err();
  host.kill();
  host.wait();

  std::stringstream lines(readFile(record));
  std::string first, second;
  std::getline(lines, first);
  std::getline(lines, second);
  // The archive takes index 1 and "--fused" index 2, which moves the host's own extra argument to
  // 3. Both lives must see the same table, though the game quits with a different number each
  // time.
  const std::string args = " exe=true fused=true -2=" + gameHostPath().string() +
                           " -1=embedded boot.lua 1=" + (bundle / "game.love").string() + " 2=--fused 3=--extra";
  EXPECT_EQ(first, "life 1" + args);
  EXPECT_EQ(second, "life 2" + args);
  // At least two, not exactly two: a third life may have begun before the kill took effect.
  EXPECT_GE(count(host.err(), "found game.love in main bundle "), 2u);
}

TEST(GameHost, AnArchiveThatIsNoArchiveShowsTheNoGameScreenAndLivesOn) {
  TempDir dir;
  const auto bundle = dir / "bundle";
  writeFile(bundle / "game.love", "this is not a zip archive");

  Process host({gameHostPath().string()}, {{"GAME_HOST_BUNDLE", bundle.string()}, {"GAME_HOST_DATA", (dir / "data").string()}});
  // Two lives prove that the first one ended well and the host went on.
  ASSERT_TRUE(waitUntil([&] { return count(host.err(), "found game.love in main bundle") >= 2; },
                        std::chrono::seconds(60)))
      << host.err();
  // Checked before the signal is sent, so that a host which had already ended is not mistaken for
  // one stopped by the test.
  EXPECT_TRUE(host.running()) << host.err();
  host.kill(SIGTERM);
  auto result = host.wait();
  // A status of 128 plus the signal's number stands for an end by that signal, which tells it from
  // any ordinary exit of the host.
  EXPECT_EQ(result.exitStatus, 128 + SIGTERM) << "the host ended by itself: " << result.err;
}

TEST(GameHost, AnErrorInTheGameShowsTheErrorScreenAndStartsANewLife) {
  TempDir dir;
  const auto bundle = dir / "bundle";
  makeLoveArchive(bundle / "game.love", {{"main.lua", "function love.load() error('broken on purpose') end"},
                                         {"conf.lua", "function love.conf(t) t.window = false end"}});

  Process host({gameHostPath().string()}, {{"GAME_HOST_BUNDLE", bundle.string()}, {"GAME_HOST_DATA", (dir / "data").string()}});
  // The second archive message can come only from a life after the one whose love.load raised the
  // error.
  ASSERT_TRUE(waitUntil([&] { return count(host.err(), "found game.love in main bundle") >= 2; },
                        std::chrono::seconds(60)))
      << host.err();
  // The text of the error must reach the log, which shows that the life ended through this error
  // and not for some other reason.
  EXPECT_NE(host.err().find("broken on purpose"), std::string::npos);
  EXPECT_TRUE(host.running());
}

} // namespace
