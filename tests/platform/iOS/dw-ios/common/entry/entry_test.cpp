// SDL_main never returns after a good version check, so every case runs the
// host's entry, linked with a recording engine, in a child process.
#include "support.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

using namespace testsupport;

// Starts the recording host with a chosen bundle, argument count and engine behaviour, then checks
// its exit status, its output and the lines that the engine's boot function appended to the record
// file. Host owns the folders of one case and turns the settings into environment variables that
// the child's entry and engine read. Each life that reaches the boot function adds one line, so
// the number of lines tells how many lives got that far. The child ends by itself in each case,
// through the engine's life limit or through a failure of the host, so run() can simply wait.
std::vector<std::string> lines(const std::string &text) {
  std::vector<std::string> out;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    out.push_back(line);
  }
  return out;
}

// The order of the members matters: bundle and record are built from dir, so dir has to be
// declared, and thereby initialised, before them.
struct Host {
  TempDir dir;
  fs::path bundle = dir / "bundle";
  fs::path record = dir / "lives.txt";

  // The folder is made even when a case puts nothing in it, so "nothing found" means an empty
  // bundle and not an absent one.
  Host() { fs::create_directories(bundle); }

  ProcessResult run(std::vector<std::string> extraArgs, int argc, Environment env = {}) {
    // The engine numbers its lives by counting the lines already in this file, so it must start
    // empty. It also lets a test read the file when no life was reached.
    writeFile(record, "");
    std::vector<std::string> argv{RECORDING_HOST};
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    env["GAME_HOST_BUNDLE"] = bundle.string();
    env["RECORDING_ENGINE_OUT"] = record.string();
    if (argc == 0) {
      // A started program has at least its own path in argv, so argc 0 is made inside the child:
      // this variable makes its main pass an empty argument list on.
      env["RECORDING_HOST_ARGC0"] = "1";
    }
    Process process(argv, env);
    return process.wait();
  }
};

struct ArgCase {
  const char *name;
  const char *layout; // "archive", "fallback" or "none"
  int argc;
  const char *expected; // %B is the bundle, %H the host's argv[0]
};

// Each of three layouts is tried with argc 0, 1 and 3. The host's own path appears at -2 only when
// argc is above 0, and the extra arguments follow whatever the game takes up: "one" lands at 3
// after an archive and "--fused", at 2 after a fallback folder, and at 1 when nothing was found.
const ArgCase kArgCases[] = {
    {"archive, argc 0", "archive", 0, "arg[-1]=embedded boot.lua arg[1]=%B/game.love arg[2]=--fused"},
    {"archive, argc 1", "archive", 1, "arg[-2]=%H arg[-1]=embedded boot.lua arg[1]=%B/game.love arg[2]=--fused"},
    {"archive, argc 3", "archive", 3,
     "arg[-2]=%H arg[-1]=embedded boot.lua arg[1]=%B/game.love arg[2]=--fused arg[3]=one arg[4]=two"},
    {"fallback folder, argc 0", "fallback", 0, "arg[-1]=embedded boot.lua arg[1]=%B/lovegame"},
    {"fallback folder, argc 1", "fallback", 1, "arg[-2]=%H arg[-1]=embedded boot.lua arg[1]=%B/lovegame"},
    {"fallback folder, argc 3", "fallback", 3,
     "arg[-2]=%H arg[-1]=embedded boot.lua arg[1]=%B/lovegame arg[2]=one arg[3]=two"},
    {"nothing found, argc 0", "none", 0, "arg[-1]=embedded boot.lua"},
    {"nothing found, argc 1", "none", 1, "arg[-2]=%H arg[-1]=embedded boot.lua"},
    {"nothing found, argc 3", "none", 3, "arg[-2]=%H arg[-1]=embedded boot.lua arg[1]=one arg[2]=two"},
};

std::string expand(std::string text, const Host &host) {
  for (auto [token, value] : {std::pair{std::string("%B"), host.bundle.string()},
                              std::pair{std::string("%H"), std::string(RECORDING_HOST)}}) {
    // The search starts again from the beginning after each replacement, so a value must not
    // contain its own token, or the loop would not end.
    for (size_t at; (at = text.find(token)) != std::string::npos;) {
      text.replace(at, token.size(), value);
    }
  }
  return text;
}

TEST(EngineLives, ArgTable) {
  for (const auto &c : kArgCases) {
    SCOPED_TRACE(c.name);
    Host host;
    const std::string layout = c.layout;
    if (layout == "archive") {
      writeFile(host.bundle / "game.love", "archive");
      // The expected line names game.love alone, so this second archive checks that only one is
      // taken and which one.
      writeFile(host.bundle / "zz-second.love", "ignored");
    } else if (layout == "fallback") {
      writeFile(host.bundle / "lovegame" / "main.lua", "-- game");
    }
    std::vector<std::string> extra;
    // argv[0] is counted in argc but supplied by run(), so argc 3 adds "one" and "two" while argc
    // 0 and 1 add nothing.
    for (int i = 1; i < c.argc; ++i) {
      extra.push_back(i == 1 ? "one" : "two");
    }
    auto result = host.run(extra, c.argc);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    auto recorded = lines(readFile(host.record));
    // With no limit set the engine exits in its first life, so exactly one line is expected.
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0], "life 1 exe=true " + expand(c.expected, host));

    if (layout == "archive") {
      EXPECT_NE(result.err.find("found game.love in main bundle " + (host.bundle / "game.love").string()),
                std::string::npos);
    } else if (layout == "fallback") {
      EXPECT_NE(result.err.find("found main.lua in Documents/lovegame"), std::string::npos);
    } else {
      EXPECT_EQ(result.err.find("found "), std::string::npos);
    }
  }
}

TEST(EngineLives, EveryReturnStartsAFreshLife) {
  Host host;
  writeFile(host.bundle / "game.love", "archive");
  // Lives 1 to 4 return 0, 1, a text and nothing, and life 5 reaches the limit and exits before it
  // returns. Each kind of result is thus followed by another life.
  auto result = host.run({}, 1, {{"RECORDING_ENGINE_LIVES", "5"}, {"RECORDING_ENGINE_RETURNS", "0,1,text,nil"}});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  auto recorded = lines(readFile(host.record));
  ASSERT_EQ(recorded.size(), 5u);
  for (size_t i = 0; i < recorded.size(); ++i) {
    // rfind with position 0 can match only at the start, which makes it a prefix test. The rest of
    // the line holds paths and is covered by ArgTable.
    EXPECT_EQ(recorded[i].rfind("life " + std::to_string(i + 1) + " exe=true arg[-2]=", 0), 0u) << recorded[i];
  }
  size_t archiveLines = 0;
  for (auto &line : lines(result.err)) {
    archiveLines += line.find("found game.love in main bundle") != std::string::npos;
  }
  // One message per life shows that the bundle is searched again each time and the first result is
  // not kept.
  EXPECT_EQ(archiveLines, 5u);
}

TEST(EngineLives, ALuaStateThatCannotBeMadeLeavesTheNextLifeToTryAgain) {
  Host host;
  writeFile(host.bundle / "game.love", "archive");
  auto result = host.run({}, 1, {{"RECORDING_ENGINE_NO_STATE", "1"}});
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_NE(result.err.find("could not create a Lua state"), std::string::npos) << result.err;
  auto recorded = lines(readFile(host.record));
  // The refused life never reaches the boot function and leaves no line, so the life after it is
  // the first one recorded.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].rfind("life 1 exe=true arg[-2]=", 0), 0u) << recorded[0];
}

TEST(EngineLives, VersionMismatchEndsBeforeAnyLife) {
  Host host;
  writeFile(host.bundle / "game.love", "archive");
  auto result = host.run({}, 1, {{"RECORDING_ENGINE_VERSION", "11.4"}});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_EQ(result.out, "Version mismatch detected!\nLOVE binary is version 0.10.2\nLOVE library is version 11.4\n");
  // run() had emptied the file, so it is still empty only if no boot function ran.
  EXPECT_EQ(readFile(host.record), "");
  EXPECT_EQ(result.err.find("found game.love"), std::string::npos) << "the archive was looked up";
}

TEST(EngineLives, AnEscapingErrorEndsTheProcessWithStatusOne) {
  Host host;
  // The error is raised while "love" is being required, before the boot function can write, which
  // is why the record stays empty below.
  auto result = host.run({}, 1, {{"RECORDING_ENGINE_FAIL", "engine module broken"}});
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find("engine module broken"), std::string::npos) << result.err;
  EXPECT_EQ(readFile(host.record), "");
}

} // namespace
