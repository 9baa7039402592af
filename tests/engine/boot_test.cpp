// The engine's boot function, driven as the host drives it, on games made in
// a temporary folder: the source from `arg`, the fused mark, conf.lua and
// main.lua, the frame loop, the quit value, the no-game and error screens,
// require inside the game, the main queue between frames, the save folder
// and the engine's window.
#include "support/engine_life.h"

#include "dispatch/dispatch.h"
#include "uikit/uikit.h"
#include "uikit/uikit_sdl.h"

#include <SDL.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>

using engine_test::Args;
using engine_test::Files;
using engine_test::LifeResult;
using engine_test::runLife;
using engine_test::TempDir;

namespace {

// Gives each test its own folder and points the data variable into it. Saved files then land under
// data/LOVE/ followed by the game's identity, where tests can read them or put them in advance.
class Boot : public ::testing::Test {
protected:
  void SetUp() override { setenv("GAME_HOST_DATA", (dir / "data").c_str(), 1); }

  // A game folder made of `files`; returns its path.
  std::string folderGame(const Files &files, const std::string &name = "game") {
    // The folder's name matters: without an identity in conf.lua it names the save folder.
    engine_test::writeFiles(dir / name, files);
    return (dir / name).string();
  }

  // The same files packed as a zip; the name less its last extension becomes the default identity.
  std::string archiveGame(const Files &files, const std::string &name = "game.love") {
    engine_test::writeZip(dir / name, files);
    return (dir / name).string();
  }

  TempDir dir;
};

// Checks only that the boot function returned instead of raising. Tests of the error screen expect
// this too, because a game's error is handled inside the boot and shows as the result 1.
void expectClean(const LifeResult &result) {
  EXPECT_FALSE(result.raised) << result.error;
}

// --- The quit value --------------------------------------------------------

TEST_F(Boot, QuitValueIsTheBootFunctionsResult) {
  // The value goes from love.event.quit through the event queue and the frame loop to the boot's
  // return value.
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", R"(
    function love.update(dt) love.event.quit(42) end
  )"}})));
  expectClean(result);
  EXPECT_TRUE(result.isNumber(42));
}

TEST_F(Boot, QuitWithoutValueGivesZero) {
  // No argument must come back as the number 0, not as nil.
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", R"(
    function love.update(dt) love.event.quit() end
  )"}})));
  expectClean(result);
  EXPECT_TRUE(result.isNumber(0));
}

TEST_F(Boot, QuitWithTextGivesTheText) {
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", R"(
    function love.load() love.event.quit("restart") end
  )"}})));
  expectClean(result);
  // The type is checked as well, so the text must arrive as a Lua string.
  EXPECT_EQ(result.type, LUA_TSTRING);
  EXPECT_EQ(result.text, "restart");
}

TEST_F(Boot, PushOfQuitEndsTheLoopLikeQuit) {
  // The second argument of push takes the place of quit's value.
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", R"(
    function love.update(dt) love.event.push("quit", 5) end
  )"}})));
  expectClean(result);
  EXPECT_TRUE(result.isNumber(5));
}

TEST_F(Boot, LoveQuitReturningTrueAbortsTheQuit) {
  // Frame 1 asks to quit with 1; love.quit counts one call and returns true, so the loop goes on.
  // Frame 3 asks with 10 + 1 = 11, and now love.quit returns false. A result of 1 would mean the
  // first quit was not held back.
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", R"(
    local asked = 0
    local frames = 0
    function love.quit() asked = asked + 1; return asked == 1 end
    function love.update(dt)
      frames = frames + 1
      if frames == 1 then love.event.quit(1) end
      if frames == 3 then love.event.quit(10 + asked) end
    end
  )"}})));
  expectClean(result);
  // The first quit was aborted, the second (asked is then 1) went through.
  EXPECT_TRUE(result.isNumber(11));
}

TEST_F(Boot, CallbacksRunInLoveRunsOrder) {
  // The trace is joined inside the third update, so it ends there with no third draw. The load
  // entry also checks that love.load receives the global arg table itself.
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", R"(
    local trace = {}
    local frames = 0
    function love.load(a) trace[#trace + 1] = "load:" .. tostring(a == arg) end
    function love.update(dt)
      frames = frames + 1
      trace[#trace + 1] = "update"
      if frames == 3 then
        local text = table.concat(trace, ",")
        love.event.quit(text)
      end
    end
    function love.draw() trace[#trace + 1] = "draw" end
  )"}})));
  expectClean(result);
  EXPECT_EQ(result.text, "load:true,update,draw,update,draw,update");
}

TEST_F(Boot, ExeIsTrueAndTheModulesAreLoaded) {
  // The modules stand in one chain of "and", so a single missing one turns the result into 2.
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", R"(
    function love.load()
      local ok = love._exe == true and love.getVersion() == 0 and love._version == "0.10.2"
        and love.filesystem and love.event and love.timer and love.window and love.graphics and love.audio
      love.event.quit(ok and 1 or 2)
    end
  )"}})));
  expectClean(result);
  EXPECT_TRUE(result.isNumber(1));
}

TEST_F(Boot, TimerMeasuresFrames) {
  // Nineteen frames end before the twentieth update, each with a sleep of at least 1 ms, hence the
  // 0.019. The summed dt may exceed the measured time only slightly, which the factor 0.9 allows.
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", R"(
    local frames, total = 0, 0
    local start = love.timer.getTime()
    function love.update(dt)
      frames = frames + 1
      total = total + dt
      if frames == 20 then
        local elapsed = love.timer.getTime() - start
        -- each frame sleeps at least 1 ms
        love.event.quit((dt > 0 and total >= 0.019 and elapsed >= total * 0.9) and 1 or 2)
      end
    end
  )"}})));
  expectClean(result);
  EXPECT_TRUE(result.isNumber(1));
}

// --- The source, the archive and the fused mark ------------------------------

TEST_F(Boot, ArchiveGameRuns) {
  // The identity set in conf.lua is read back by main.lua, so both files must have been found
  // inside the archive.
  const auto result = runLife(engine_test::hostArgs(archiveGame({
      {"conf.lua", "function love.conf(t) t.identity = 'archive-test' end"},
      {"main.lua", "function love.load() love.event.quit(love.filesystem.getIdentity()) end"},
  })));
  expectClean(result);
  EXPECT_EQ(result.text, "archive-test");
}

TEST_F(Boot, FusedMarkAndSource) {
  const Files files{{"main.lua", R"(
    function love.load() love.event.quit(tostring(love.filesystem.isFused()) .. " " .. love.filesystem.getSource()) end
  )"}};
  const auto archive = archiveGame(files);
  // One archive is run twice with only the mark changed, so the difference in the result comes
  // from the mark. The source must be the path exactly as given.
  auto fused = runLife(engine_test::hostArgs(archive, true));
  expectClean(fused);
  EXPECT_EQ(fused.text, "true " + archive);

  auto plain = runLife(engine_test::hostArgs(archive, false));
  expectClean(plain);
  EXPECT_EQ(plain.text, "false " + archive);
}

TEST_F(Boot, OptionsBeforeTheSourceAreSkipped) {
  const auto game = folderGame({{"main.lua", R"(
    function love.load() love.event.quit(tostring(love.filesystem.isFused()) .. " " .. love.filesystem.getSource()) end
  )"}});
  // The first entry that is not an option is the source, here at index 3. The mark is noticed even
  // ahead of it, and "extra" after it is not taken for a source.
  const auto result = runLife({{-1, "embedded boot.lua"}, {1, "--console"}, {2, "--fused"}, {3, game}, {4, "extra"}});
  expectClean(result);
  EXPECT_EQ(result.text, "true " + game);
}

TEST_F(Boot, DefaultIdentityIsTheSourcesNameWithoutExtension) {
  // Only the last extension goes: "my.game.love" becomes "my.game", not "my".
  const auto result = runLife(engine_test::hostArgs(archiveGame(
      {{"main.lua", "function love.load() love.event.quit(love.filesystem.getIdentity()) end"}}, "my.game.love")));
  expectClean(result);
  EXPECT_EQ(result.text, "my.game");
}

TEST_F(Boot, PathToMainLuaMountsItsFolder) {
  const auto game = folderGame({{"main.lua", "function love.load() love.event.quit(3) end"}}, "lovegame");
  // The argument names a file, yet the game runs, so the folder around main.lua is what gets
  // mounted.
  const auto result = runLife(engine_test::hostArgs(game + "/main.lua"));
  expectClean(result);
  EXPECT_TRUE(result.isNumber(3));
}

TEST_F(Boot, ArgIsPassedToLoveLoad) {
  const auto game = folderGame({{"main.lua", R"(
    function love.load(a)
      love.event.quit(table.concat({a[-2], a[-1], a[2], a[3]}, "|"))
    end
  )"}});
  auto arg = engine_test::hostArgs(game, true);
  // Index 3 is free: the host's arguments fill -2 and -1, the source at 1 and the fused mark at 2.
  // The game sees the negative entries too.
  arg[3] = "--level=2";
  const auto result = runLife(arg);
  expectClean(result);
  EXPECT_EQ(result.text, "/bundle/game-host|embedded boot.lua|--fused|--level=2");
}

// --- require inside the game -------------------------------------------------

const Files kModularGame{
    {"main.lua", R"(
      local util = require("lib.util")
      local pkg = require("pkg")
      function love.load() love.event.quit(util.answer + pkg.offset) end
    )"},
    {"lib/util.lua", "return { answer = 40 }"},
    {"pkg/init.lua", "return { offset = require('pkg.part').value }"},
    {"pkg/part.lua", "return { value = 2 }"},
};

TEST_F(Boot, RequireFindsModulesInAGameFolder) {
  // The sum 40 + 2 = 42 needs both forms of lookup: lib/util.lua found by a dotted name, and pkg
  // found through its init.lua, which requires a third module while it loads.
  const auto result = runLife(engine_test::hostArgs(folderGame(kModularGame)));
  expectClean(result);
  EXPECT_TRUE(result.isNumber(42));
}

TEST_F(Boot, RequireFindsModulesInAnArchive) {
  // The same modules read from a zip, where the system's own file search could not find them.
  const auto result = runLife(engine_test::hostArgs(archiveGame(kModularGame)));
  expectClean(result);
  EXPECT_TRUE(result.isNumber(42));
}

TEST_F(Boot, RequireOfAMissingModuleGivesTheErrorScreen) {
  testing::internal::CaptureStderr();
  // Fails while main.lua itself runs, before any callback exists. The second text checked below
  // shows the dots of the module name turned into slashes for the search.
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", "require('not.there')"}})));
  const std::string err = testing::internal::GetCapturedStderr();
  expectClean(result);
  EXPECT_TRUE(result.isNumber(1));
  EXPECT_NE(err.find("module 'not.there' not found"), std::string::npos) << err;
  EXPECT_NE(err.find("no 'not/there' in LOVE game directories."), std::string::npos) << err;
}

// --- Error screens -----------------------------------------------------------

TEST_F(Boot, ErrorInLoveLoadGivesTheErrorScreenAndOne) {
  testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", R"(
    local function explode() error("boom in load") end
    function love.load() explode() end
    function love.update() love.event.quit(0) end
  )"}})));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const std::string err = testing::internal::GetCapturedStderr();
  expectClean(result);
  EXPECT_TRUE(result.isNumber(1));
  EXPECT_NE(err.find("Error: main.lua:2: boom in load"), std::string::npos) << err;
  EXPECT_NE(err.find("stack traceback:"), std::string::npos) << err;
  EXPECT_NE(err.find("in function 'explode'"), std::string::npos) << err;
  // The screen shows for a short while, then the boot returns.
  EXPECT_GE(elapsed, std::chrono::milliseconds(900));
  // A generous upper limit: it catches a screen that never ends without depending on the machine's
  // speed.
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST_F(Boot, ErrorInUpdateGivesOne) {
  testing::internal::CaptureStderr();
  // An error value need not be text. The table is shown by its tostring form, whose address
  // changes from run to run, so only the start is compared.
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", R"(
    function love.update() error({}) end
  )"}})));
  const std::string err = testing::internal::GetCapturedStderr();
  expectClean(result);
  EXPECT_TRUE(result.isNumber(1));
  EXPECT_NE(err.find("Error: table: "), std::string::npos) << err;
}

TEST_F(Boot, ErrorInConfGivesOne) {
  testing::internal::CaptureStderr();
  // The failure comes before main.lua gets to run; its quit with 0 would otherwise be the result.
  const auto result = runLife(engine_test::hostArgs(folderGame({
      {"conf.lua", "function love.conf(t) error('bad conf') end"},
      {"main.lua", "function love.load() love.event.quit(0) end"},
  })));
  const std::string err = testing::internal::GetCapturedStderr();
  expectClean(result);
  EXPECT_TRUE(result.isNumber(1));
  EXPECT_NE(err.find("bad conf"), std::string::npos) << err;
}

TEST_F(Boot, SyntaxErrorInMainGivesOne) {
  testing::internal::CaptureStderr();
  // The file does not compile, so no callback is defined, and the message names the chunk and its
  // line.
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", "function love.load( oops"}})));
  const std::string err = testing::internal::GetCapturedStderr();
  expectClean(result);
  EXPECT_TRUE(result.isNumber(1));
  EXPECT_NE(err.find("main.lua:1:"), std::string::npos) << err;
}

TEST_F(Boot, ArchiveWithoutCodeGivesTheErrorScreen) {
  testing::internal::CaptureStderr();
  // The zip is valid and mounts but holds no main.lua. That counts as an error with result 1,
  // unlike a file that cannot be mounted, which gives the no-game screen and 0.
  const auto result = runLife(engine_test::hostArgs(archiveGame({{"readme.txt", "no code"}})));
  const std::string err = testing::internal::GetCapturedStderr();
  expectClean(result);
  EXPECT_TRUE(result.isNumber(1));
  EXPECT_NE(err.find("No code to run"), std::string::npos) << err;
}

TEST_F(Boot, GamesErrhandReplacesTheErrorScreen) {
  // The handler writes to the save folder, which proves that the file system still works after the
  // error. Level 0 keeps Lua from putting a file position before the message, so the file holds
  // exactly "handled". The boot's result stays 1.
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", R"(
    function love.errhand(msg)
      love.filesystem.write("errhand.txt", tostring(msg))
    end
    function love.load() error("handled", 0) end
  )"}})));
  expectClean(result);
  EXPECT_TRUE(result.isNumber(1));
  EXPECT_EQ(engine_test::readFile(dir / "data/LOVE/game/errhand.txt"), "handled");
}

// --- The no-game screen ------------------------------------------------------

TEST_F(Boot, InvalidArchiveGivesTheNoGameScreen) {
  // The name says archive but the content is no zip, so mounting fails although the file exists.
  engine_test::writeFiles(dir.path(), {{"game.love", "this is not a zip archive"}});
  testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  const auto result = runLife(engine_test::hostArgs((dir / "game.love").string(), true));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  const std::string err = testing::internal::GetCapturedStderr();
  expectClean(result);
  EXPECT_TRUE(result.isNumber(0));
  EXPECT_NE(err.find("love: no game to run: could not mount \"" + (dir / "game.love").string() + "\""),
            std::string::npos)
      << err;
  // Just under two seconds: the screen must stay up for its time and then end by itself.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1900));
  EXPECT_LT(elapsed, std::chrono::seconds(10));
}

TEST_F(Boot, MissingSourceGivesTheNoGameScreen) {
  testing::internal::CaptureStderr();
  // The path was never created, so there is nothing to mount.
  const auto result = runLife(engine_test::hostArgs((dir / "nothing-here.love").string()));
  const std::string err = testing::internal::GetCapturedStderr();
  expectClean(result);
  EXPECT_TRUE(result.isNumber(0));
  EXPECT_NE(err.find("love: no game to run"), std::string::npos) << err;
}

TEST_F(Boot, NoSourceInArgGivesTheNoGameScreen) {
  testing::internal::CaptureStderr();
  // Index 1 holds an option and nothing follows it, so no source is found. The message differs
  // from that of a failed mount.
  const auto result = runLife({{-2, "/bundle/game-host"}, {-1, "embedded boot.lua"}, {1, "--fused"}});
  const std::string err = testing::internal::GetCapturedStderr();
  expectClean(result);
  EXPECT_TRUE(result.isNumber(0));
  EXPECT_NE(err.find("love: no game to run: no game was given"), std::string::npos) << err;
}

TEST_F(Boot, NoGameScreenEndsEarlyOnQuit) {
  engine_test::writeFiles(dir.path(), {{"game.love", "garbage"}});
  // Runs in the screen's first frame: the window's close asks to quit.
  dispatch_async(dispatch_get_main_queue(), [] {
    // The event is pushed from the main queue, so it arrives while the screen is already running
    // its event pump.
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    SDL_PushEvent(&quit);
  });
  // Captured only to keep the screen's message out of the test output; the text is dropped below.
  testing::internal::CaptureStderr();
  const auto started = std::chrono::steady_clock::now();
  const auto result = runLife(engine_test::hostArgs((dir / "game.love").string()));
  const auto elapsed = std::chrono::steady_clock::now() - started;
  testing::internal::GetCapturedStderr();
  expectClean(result);
  EXPECT_TRUE(result.isNumber(0));
  // Below the 1900 ms that the full screen takes at least, so passing means the quit cut it short.
  EXPECT_LT(elapsed, std::chrono::milliseconds(1500));
}

// --- Lives -------------------------------------------------------------------

TEST_F(Boot, LivesFollowOneAnother) {
  // PhysicsFS, the window and the audio device are given up at the end of
  // each life, so the next one starts the same way.
  const auto game = archiveGame({
      {"conf.lua", "function love.conf(t) t.identity = 'lives' end"},
      {"main.lua", R"(
        function love.load()
          local count = tonumber((love.filesystem.read("count.txt"))) or 0
          love.filesystem.write("count.txt", tostring(count + 1))
          love.event.quit(count + 1)
        end
      )"},
  });
  // The count lives in the save folder, so life n reads n - 1 and returns n; the first life finds
  // no file and starts from 0. In the script, the extra parentheses around read keep only its
  // first result, since a second one would be taken by tonumber as a number base.
  for (int life = 1; life <= 3; ++life) {
    const auto result = runLife(engine_test::hostArgs(game, true));
    expectClean(result);
    EXPECT_TRUE(result.isNumber(life)) << "life " << life;
    EXPECT_TRUE(UIApplication::sharedApplication().windows().empty());
  }
}

// --- The main queue between frames -----------------------------------------

std::atomic<int> gPostedRuns{0};
// Tells where the posted block ran.
std::atomic<bool> gPostedOnMainThread{false};

int postFromLua(lua_State * /*L*/) {
  // The block runs after this function has returned, so it touches only the globals and keeps no
  // hold on the Lua state.
  dispatch_async(dispatch_get_main_queue(), [] {
    gPostedOnMainThread = platform::isMainThread();
    ++gPostedRuns;
  });
  return 0;
}

// Lets the script watch the counter from inside its callbacks.
int postedRuns(lua_State *L) {
  lua_pushinteger(L, gPostedRuns.load());
  return 1;
}

TEST_F(Boot, MainQueueRunsBetweenFrames) {
  // The counter is global, so a repeated run of the test would otherwise start from the old value.
  gPostedRuns = 0;
  // Posted before the boot: it runs in the first frame's event pump, after
  // love.load and before the first love.update.
  dispatch_async(dispatch_get_main_queue(), [] { ++gPostedRuns; });
  // Expected course: 0 in love.load, 1 in the first update through the block posted beforehand,
  // still 1 right after test_post, and 2 in the second update once a pump has run in between.
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", R"(
    local seen = {}
    local frames = 0
    function love.load() seen[#seen + 1] = "load=" .. test_posted_runs() end
    function love.update()
      frames = frames + 1
      if frames == 1 then
        seen[#seen + 1] = "first=" .. test_posted_runs()
        test_post()
        -- never inside the posting call, nor before the next pump
        seen[#seen + 1] = "posted=" .. test_posted_runs()
      elseif frames == 2 then
        seen[#seen + 1] = "second=" .. test_posted_runs()
        love.event.quit(table.concat(seen, " "))
      end
    end
  )"}})),
                              [](lua_State *L) {
                                // Registered in the life's own Lua state, so the game's files can
                                // call them as globals.
                                lua_register(L, "test_post", postFromLua);
                                lua_register(L, "test_posted_runs", postedRuns);
                              });
  expectClean(result);
  EXPECT_EQ(result.text, "load=0 first=1 posted=1 second=2");
  EXPECT_TRUE(gPostedOnMainThread.load());
}

// --- The save folder -------------------------------------------------------

TEST_F(Boot, FilesystemReadsTheGameAndWritesTheSaveFolder) {
  // Each check that fails adds its name to a list, so the result is "ok" or the names of the
  // failures. The level file mixes line endings: read must return its bytes unchanged, while lines
  // must drop both kinds. A file with a syntax error makes fs.load raise, whereas a missing one
  // gives nil and a message.
  const auto result = runLife(engine_test::hostArgs(folderGame({
      {"conf.lua", "function love.conf(t) t.identity = 'savetest' end"},
      {"data/level.txt", "one\ntwo\r\nthree"},
      {"data/more/x.txt", "x"},
      {"main.lua", R"(
        local fs = love.filesystem
        local checks = {}
        local function check(name, ok) if not ok then checks[#checks + 1] = name end end
        function love.load()
          check("read", fs.read("data/level.txt") == "one\ntwo\r\nthree")
          local lines = {}
          for line in fs.lines("data/level.txt") do lines[#lines + 1] = line end
          check("lines", table.concat(lines, ",") == "one,two,three")
          check("exists", fs.exists("data/level.txt") and not fs.exists("nope.txt"))
          check("isFile", fs.isFile("data/level.txt") and not fs.isFile("data"))
          check("isDirectory", fs.isDirectory("data/more") and not fs.isDirectory("main.lua"))
          local items = fs.getDirectoryItems("data")
          table.sort(items)
          check("items", table.concat(items, ",") == "level.txt,more")
          check("write", fs.write("save.txt", "hello"))
          check("append", fs.append("save.txt", " world"))
          check("readBack", fs.read("save.txt") == "hello world")
          check("mkdir", fs.createDirectory("slots/a"))
          check("nested", fs.write("slots/a/1.txt", "slot"))
          local missing, message = fs.read("nope.txt")
          check("missing", missing == nil and type(message) == "string")
          check("loadSyntax", not pcall(fs.load, "data/more/x.txt"))
          local none, why = fs.load("nope.lua")
          check("loadMissing", none == nil and type(why) == "string")
          fs.write("code.lua", "return 6 * 7")
          check("load", fs.load("code.lua")() == 42)
          check("saveDir", fs.getSaveDirectory():match("/LOVE/savetest$") ~= nil)
          love.event.quit(#checks == 0 and "ok" or table.concat(checks, ","))
        end
      )"},
  })));
  expectClean(result);
  EXPECT_EQ(result.text, "ok");
  // Reads the files from disk without the engine, to show that the writes went to the save folder
  // and not into the game's folder.
  EXPECT_EQ(engine_test::readFile(dir / "data/LOVE/savetest/save.txt"), "hello world");
  EXPECT_EQ(engine_test::readFile(dir / "data/LOVE/savetest/slots/a/1.txt"), "slot");
}

TEST_F(Boot, SavedFilesHideTheSourcesFiles) {
  const auto game = folderGame({
      {"conf.lua", "function love.conf(t) t.identity = 'hide' end"},
      {"settings.txt", "from source"},
      {"main.lua", "function love.load() love.event.quit(love.filesystem.read('settings.txt')) end"},
  });
  // Written before the boot, at the place that the identity in conf.lua determines. The save
  // folder is searched ahead of the source, so the same name finds this file.
  engine_test::writeFiles(dir / "data/LOVE/hide", {{"settings.txt", "from save"}});
  const auto result = runLife(engine_test::hostArgs(game));
  expectClean(result);
  EXPECT_EQ(result.text, "from save");
}

// --- The window ------------------------------------------------------------

int gOverlayRenders = 0;

// Counts how often it is drawn and otherwise behaves as a plain view, so the count shows whether
// views over the game take part in each frame.
class CountingView : public UIView {
public:
  void render(platform::RenderContext &context) override {
    ++gOverlayRenders;
    UIView::render(context);
  }
};

int windowState(lua_State *L) {
  auto &app = UIApplication::sharedApplication();
  const auto &windows = app.windows();
  // The emptiness test comes first because front on an empty list is undefined.
  const bool engineWindowIsKey = !windows.empty() && app.keyWindow() == windows.front();
  lua_pushinteger(L, static_cast<lua_Integer>(windows.size()));
  lua_pushboolean(L, engineWindowIsKey);
  // Two results for Lua; a script that assigns to a single local gets just the window count.
  return 2;
}

int addOverlay(lua_State * /*L*/) {
  // Without a key window no view is added, and the render count then stays at zero.
  if (auto window = UIApplication::sharedApplication().keyWindow()) {
    window->addSubview(std::make_shared<CountingView>());
  }
  return 0;
}

void registerWindowProbes(lua_State *L) {
  lua_register(L, "test_window_state", windowState);
  lua_register(L, "test_add_overlay", addOverlay);
}

TEST_F(Boot, TheWindowIsUIKitsWindowZeroWhileTheGameRuns) {
  // Cleared first, as the counter is global and outlives a single test.
  gOverlayRenders = 0;
  // The window is inspected in love.load, which shows that it exists before the first frame. The
  // quit waits for frame 5 so that some frames are presented with the overlay in place. Booleans
  // pass through tostring because table.concat takes only strings and numbers.
  const auto result = runLife(engine_test::hostArgs(folderGame({
                                  {"conf.lua", R"(
                                    function love.conf(t)
                                      t.window.width, t.window.height, t.window.title = 320, 200, "probe"
                                    end
                                  )"},
                                  {"main.lua", R"(
                                    local frames = 0
                                    local count, key
                                    function love.load() count, key = test_window_state(); test_add_overlay() end
                                    function love.update()
                                      frames = frames + 1
                                      if frames == 5 then
                                        local w, h = love.window.getMode()
                                        love.event.quit(table.concat({count, tostring(key), w, h,
                                          love.window.getTitle(), tostring(love.graphics.isActive())}, " "))
                                      end
                                    end
                                  )"},
                              })),
                              registerWindowProbes);
  expectClean(result);
  EXPECT_EQ(result.text, "1 true 320 200 probe true");
  // Drawn over each presented frame (frames 1 to 4 present before the quit).
  EXPECT_GE(gOverlayRenders, 4);
  // The window leaves the application's list when the life ends.
  EXPECT_TRUE(UIApplication::sharedApplication().windows().empty());
}

TEST_F(Boot, WindowFalseInConfMakesNoWindow) {
  // Both sides must agree: the application lists no window, and love.window reports none open. The
  // game's loop still runs its update without one.
  const auto result = runLife(engine_test::hostArgs(folderGame({
                                  {"conf.lua", "function love.conf(t) t.window = false end"},
                                  {"main.lua", R"(
                                    function love.update()
                                      local count = test_window_state()
                                      love.event.quit(count .. " " .. tostring(love.window.isOpen()))
                                    end
                                  )"},
                              })),
                              registerWindowProbes);
  expectClean(result);
  EXPECT_EQ(result.text, "0 false");
}

TEST_F(Boot, ClosingTheWindowDetachesIt) {
  // Both counts are taken within one callback, so the window must leave the list during the close
  // call itself, not at a later frame or at the end of the life.
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", R"(
                                    function love.load()
                                      local before = test_window_state()
                                      love.window.close()
                                      local after = test_window_state()
                                      love.event.quit(before .. " " .. after)
                                    end
                                  )"}})),
                              registerWindowProbes);
  expectClean(result);
  EXPECT_EQ(result.text, "1 0");
}

// --- C++ exceptions stay on the C++ side -------------------------------------

TEST_F(Boot, EngineFailuresReachTheGameAsLuaErrors) {
  // Both failures are caught by pcall inside the script, which then goes on to quit normally. The
  // event's name is argument 1, so the table that cannot be stored is reported as argument 2.
  const auto result = runLife(engine_test::hostArgs(folderGame({{"main.lua", R"(
    function love.load()
      local ok1, e1 = pcall(love.filesystem.lines, "missing.txt")
      local ok2, e2 = pcall(love.event.push, "custom", {})
      love.event.quit(tostring(ok1) .. "|" .. tostring(e1) .. "|" .. tostring(ok2) .. "|" .. tostring(e2))
    end
  )"}})));
  expectClean(result);
  // The whole text is compared, so the wording of the engine's messages must reach Lua unchanged,
  // line break included.
  EXPECT_EQ(result.text, "false|Could not open file missing.txt. Does not exist.|false|Argument 2 can't be stored "
                         "safely\nExpected boolean, number or string.");
}

} // namespace
