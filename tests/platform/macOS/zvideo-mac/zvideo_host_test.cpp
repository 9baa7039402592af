// The video functions through ffi.C in the real game-host, headless, with the
// sample movie in the bundle.
#include "support.h"

#include <gtest/gtest.h>

namespace {

using testsupport::TempDir;

// Goes in front of each script, so both tests share the C declarations and the recorder. LuaJIT
// takes the cdef on trust, so its signatures have to follow the exported functions by hand. record
// keeps its pairs in call order; finish writes them one per line and ends the process with status
// 0, which is the status runGame expects.
const char *const kDeclarations = R"(
local ffi = require("ffi")
ffi.cdef[[
int zvideo_initialize(void);
void zvideo_shutdown(void);
void zvideo_set_video(const char *name, bool absolute);
void zvideo_play(void);
void zvideo_stop(void);
bool zvideo_is_finished(void);
]]
local C = ffi.C
local seen = {}
local function record(key, value) seen[#seen + 1] = key .. "=" .. tostring(value) end
local function finish()
  local out = assert(io.open(os.getenv("VIDEO_OUT"), "w"))
  out:write(table.concat(seen, "\n"), "\n")
  out:close()
  os.exit(0)
end
)";

// Runs `script` (after the declarations) as the game and answers what it
// recorded.
std::string runGame(const std::string &script) {
  TempDir dir;
  const auto bundle = dir / "bundle";
  // No sound: the movie plays none, and the game ends with os.exit.
  testsupport::makeLoveArchive(bundle / "game.love", {{"conf.lua", "function love.conf(t) t.modules.audio = false end"},
                                                      {"main.lua", kDeclarations + script}});
  std::filesystem::copy_file(SAMPLE_MOVIE, bundle / "intro.ogv");
  testsupport::Process host({testsupport::gameHostPath().string()}, {{"GAME_HOST_BUNDLE", bundle.string()},
                                                                     {"GAME_HOST_DATA", (dir / "data").string()},
                                                                     {"VIDEO_OUT", (dir / "seen.txt").string()}});
  // The limit ends the wait for a script that never reaches finish. Both checks after it are
  // EXPECTs, so the recorded text is still read and compared when the exit went wrong.
  const auto result = host.wait(std::chrono::seconds(60));
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_FALSE(result.timedOut);
  return testsupport::readFile(dir / "seen.txt");
}

TEST(VideoHost, PlaysTheBundlesMovieToItsEnd) {
  // The name is cut from a longer string, its first nine characters being "intro.ogv", and each
  // frame collects garbage, so a service that kept the Lua pointer instead of the text would risk
  // reading freed memory. The stop and shutdown before it run with nothing playing.
  const std::string seen = runGame(R"(
function love.load()
  record("initialize", C.zvideo_initialize())
  record("again", C.zvideo_initialize())
  record("before", C.zvideo_is_finished())
  C.zvideo_stop()
  C.zvideo_shutdown()
  local name = "intro.ogv" .. "-not-kept"
  C.zvideo_set_video(name:sub(1, 9), false)
  C.zvideo_play()
  record("played", C.zvideo_is_finished())
end

local frames, endFrame = 0, nil
function love.update()
  frames = frames + 1
  collectgarbage()
  if endFrame == nil and C.zvideo_is_finished() then
    endFrame = frames
  elseif endFrame ~= nil and frames == endFrame + 10 then
    record("held", C.zvideo_is_finished())
    C.zvideo_stop()
    record("stopped", C.zvideo_is_finished())
    C.zvideo_play()
    record("replayed", C.zvideo_is_finished())
    C.zvideo_shutdown()
    finish()
  end
end
)");
  EXPECT_EQ(seen, "initialize=1\nagain=1\nbefore=false\nplayed=false\nheld=true\nstopped=false\nreplayed=false\n");
}

TEST(VideoHost, MissingAndUnplayableMoviesNeverFinish) {
  // At index 0 nothing is recorded yet. After that each name's answer is read 0.6 seconds after
  // its play, just before the next name replaces it. The third entry is a table holding nil, so it
  // passes a null name without ending the list; the list ends at index 7, where finish exits
  // before the lines below can index nil.
  const std::string seen = runGame(R"(
local names = { {"intro", false}, {"missing.ogv", false}, {nil, false}, {"not a url", true},
                {"http://127.0.0.1:1/intro.ogv", true}, {"game.love", false} }
-- Each name gets longer than the movie would take.
local index, clock, due = 0, 0, 0
function love.update(dt)
  clock = clock + dt
  if clock >= due then
    if index > 0 then record(tostring(names[index][1]), C.zvideo_is_finished()) end
    index = index + 1
    if names[index] == nil then finish() end
    C.zvideo_set_video(names[index][1], names[index][2])
    C.zvideo_play()
    due = clock + 0.6
  end
end
)");
  EXPECT_EQ(seen, "intro=false\nmissing.ogv=false\nnil=false\nnot a url=false\n"
                  "http://127.0.0.1:1/intro.ogv=false\ngame.love=false\n");
}

} // namespace
