// The Game Center service in the real game-host, called by a game's script
// through ffi.C.
#include "support.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace {

using namespace testsupport;

// Writes what it sees to TEST_RECORD as "key=value" lines, then ends the
// process.
constexpr const char *kGame = R"lua(
local ffi = require("ffi")
ffi.cdef([[
int gkw_initialize(void);
void gkw_shutdown(void);
int gkw_get_status(void);
int gkw_get_request_status(int request_id);
void gkw_delete_request(int request_id);
void gkw_ach_show(void);
void gkw_lb_show_board(const char *leaderboard_id);
int gkw_ach_unlock(const char *achievement_id);
int gkw_ach_reset_all(void);
int gkw_create_request_ach_sync(void);
const char *gkw_ach_get_cached(void);
void gkw_lb_submit_score(const char *leaderboard_id, int score);
]])
local C = ffi.C

local out = assert(io.open(os.getenv("TEST_RECORD"), "w"))
local function put(key, value)
  out:write(key, "=", tostring(value), "\n")
  out:flush()
end

local names = { "gkw_initialize", "gkw_shutdown", "gkw_get_status", "gkw_get_request_status",
  "gkw_delete_request", "gkw_ach_show", "gkw_lb_show_board", "gkw_ach_unlock", "gkw_ach_reset_all",
  "gkw_create_request_ach_sync", "gkw_ach_get_cached", "gkw_lb_submit_score" }
local resolved = 0
for _, name in ipairs(names) do
  if pcall(function() return C[name] end) then resolved = resolved + 1 end
end
put("resolved", resolved)

put("initialize", C.gkw_initialize())
put("status in the same step", C.gkw_get_status())
put("cached before any sync", "[" .. ffi.string(C.gkw_ach_get_cached()) .. "]")

local phase, sync = "signing in", nil
function love.update()
  if phase == "signing in" then
    if C.gkw_get_status() ~= 1 then return end
    put("signed in", 1)
    local buffer = ffi.new("char[32]", "first_win")
    put("unlock", C.gkw_ach_unlock(buffer))
    ffi.fill(buffer, 31, 88) -- the service copied the text during the call
    C.gkw_ach_unlock(nil)
    C.gkw_ach_unlock("100%s%n")
    C.gkw_lb_submit_score("board.%d", -7)
    C.gkw_shutdown()
    sync = C.gkw_create_request_ach_sync()
    phase = "syncing"
  elseif phase == "syncing" then
    local status = C.gkw_get_request_status(sync)
    if status == 1 then return end
    put("sync", status)
    put("cached", ffi.string(C.gkw_ach_get_cached()))
    C.gkw_delete_request(sync)
    put("after delete", C.gkw_get_request_status(sync))
    C.gkw_ach_show()
    C.gkw_lb_show_board(nil)
    out:close()
    os.exit(0)
  end
end
)lua";

// The game needs no sound, and so leaves no sound device open when its
// script ends the process.
constexpr const char *kConf = "function love.conf(t) t.modules.audio = false end";

// Cuts a line at its first '=', so a value may hold more of them: "cached=first_win,100%s%n,"
// gives the key "cached" and the rest as its value. A line without '=' becomes a key with an empty
// value, since substr(0, npos) takes the whole line. A repeated key keeps its last value.
std::map<std::string, std::string> record(const std::string &text) {
  std::map<std::string, std::string> found;
  std::stringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    found[line.substr(0, equals)] = equals == std::string::npos ? "" : line.substr(equals + 1);
  }
  return found;
}

// Each row of a query, its columns joined with "|".
std::vector<std::string> rows(const fs::path &file, const char *sql) {
  std::vector<std::string> found;
  for (const auto &columns : queryRows(file, sql)) {
    std::string row;
    for (size_t i = 0; i < columns.size(); ++i) {
      // The separator goes before every column but the first, so {"first_win", "100.0", "0"}
      // becomes "first_win|100.0|0" and a row of one column has none.
      row += (i ? "|" : "") + columns[i];
    }
    found.push_back(row);
  }
  return found;
}

TEST(GameCenterInTheHost, AScriptSignsInUnlocksSubmitsAndSyncsThroughFfi) {
  // signs-in: the sign-in screen goes over the engine's own window.
  for (const char *player : {"signed-in", "signs-in"}) {
    SCOPED_TRACE(player);
    // Made inside the loop, so each player gets an empty data folder and a new record; rows left
    // by the first run can't satisfy the checks of the second.
    TempDir dir;
    const auto bundle = dir / "bundle";
    makeLoveArchive(bundle / "game.love", {{"main.lua", kGame}, {"conf.lua", kConf}});
    const auto recordFile = dir / "record.txt";

    // The script finds its output file through TEST_RECORD, and the records file read at the end
    // of the loop lies under GAME_HOST_DATA. Both must stay inside this turn's folder.
    Process host({gameHostPath().string()}, {{"GAME_HOST_BUNDLE", bundle.string()},
                                             {"GAME_HOST_DATA", (dir / "data").string()},
                                             {"GAME_HOST_PLAYER", player},
                                             {"TEST_RECORD", recordFile.string()}});
    // The script has no time limit of its own: love.update returns early for as long as the
    // sign-in or the sync is pending. A run that gets stuck there ends as a timeout here, and the
    // test stops before it reads a half-written record.
    const auto result = host.wait(std::chrono::seconds(60));
    ASSERT_FALSE(result.timedOut) << result.err;
    EXPECT_EQ(result.exitStatus, 0) << result.err;

    // Not const, because operator[] inserts. A key the script never wrote reads as "" and fails
    // its comparison instead of throwing.
    auto seen = record(readFile(recordFile));
    // The length of the script's names list; a function added there changes this number too. A
    // name that ffi.C can't resolve raises an error, which pcall turns into one fewer.
    EXPECT_EQ(seen["resolved"], "12");
    EXPECT_EQ(seen["initialize"], "1");
    EXPECT_EQ(seen["status in the same step"], "0");
    // The brackets tell an empty text, "[]", from a line that was never written, "".
    EXPECT_EQ(seen["cached before any sync"], "[]");
    EXPECT_EQ(seen["signed in"], "1");
    EXPECT_EQ(seen["unlock"], "1");
    EXPECT_EQ(seen["sync"], "0");
    // The text "first_win" survives although the script filled its buffer with 'X' right after the
    // call. The nil unlock adds no entry, and the percent signs of the third come back as they
    // were given.
    EXPECT_EQ(seen["cached"], "first_win,100%s%n,");
    EXPECT_EQ(seen["after delete"], "-1");

    EXPECT_NE(result.err.find("] @gkw_initialize\n"), std::string::npos) << result.err;
    // Comes from the script's gkw_ach_unlock(nil). The space before the line's end is where the
    // identifier would stand; a null pointer shows as empty text.
    EXPECT_NE(result.err.find(" -[GameCenterW submitAchievement:percentComplete:completionBanner:] - "
                              "invalid achievement id \n"),
              std::string::npos)
        << result.err;

    const auto records = dir / "data" / "gamekit.sqlite3";
    // The rowid order is the order of insertion. Both unlocks are made before gkw_shutdown, which
    // doesn't undo them.
    EXPECT_EQ(rows(records, "SELECT identifier, percent_complete, shows_completion_banner FROM achievements "
                            "ORDER BY rowid"),
              (std::vector<std::string>{"first_win|100.0|0", "100%s%n|100.0|0"}));
    // The script submits the score before it starts the sync and exits only after the sync has
    // answered. The row shows the minus sign kept and "%d" stored as plain text.
    EXPECT_EQ(rows(records, "SELECT leaderboard, value, context FROM scores"),
              (std::vector<std::string>{"board.%d|-7|0"}));
  }
}

} // namespace
