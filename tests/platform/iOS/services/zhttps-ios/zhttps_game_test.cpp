// The real game-host: a game's script calls the eight exported functions
// through ffi.C, polls each frame as a game does, and writes what it saw.
#include "https_test_server.h"
#include "support.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

namespace {

using namespace testsupport;

// The script keeps returning from love.update while one of its three requests still reads 1, so
// the results are written in a single later frame, once all have ended. Inside body the length
// cell starts at 99, so a service that left it unwritten could not pass for an empty answer. The
// file is closed before os.exit so that the buffered lines reach the disk. In this raw string the
// \r\n and \n marks are not C++ escapes; Lua turns them into characters when it loads the script.
const char *const mainLua = R"lua(
local ffi = require("ffi")
ffi.cdef([[
int zhttps_init_service(void);
int zhttps_create_request_https(const char *, const char *, const char *);
int zhttps_get_request_status(int id);
void zhttps_delete_request(int id);
void zhttps_delete_https_response(int id);
int zhttps_get_https_response_code(int id);
const char *zhttps_get_https_response_headers(int id);
const char *zhttps_get_https_response_data(int id, size_t *length);
]])
local C = ffi.C
local out = assert(io.open(os.getenv("ZHTTPS_OUT"), "w"))
local function put(key, value) out:write(key, "=", tostring(value), "\n") end
local function body(id)
  local length = ffi.new("size_t[1]", 99)
  local bytes = C.zhttps_get_https_response_data(id, length)
  return ffi.string(bytes, length[0]), tonumber(length[0])
end

put("init", C.zhttps_init_service())
local base = os.getenv("ZHTTPS_BASE")
-- Texts built for the call and collected right after it: the service must
-- have taken what it needs during the call.
local echo = C.zhttps_create_request_https(nil, base .. "/headers", "X-From-Lua: " .. "yes\r\nX-Second: 2")
local slow = C.zhttps_create_request_https("", base .. "/delay?ms=300", "")
local refused = C.zhttps_create_request_https("", os.getenv("ZHTTPS_REFUSED"), "")
collectgarbage("collect")
put("created", echo < slow and slow < refused)

local frames = 0
function love.update()
  frames = frames + 1
  for _, id in ipairs({ echo, slow, refused }) do
    if C.zhttps_get_request_status(id) == 1 then return end
  end
  put("frames", frames)
  put("echo.status", C.zhttps_get_request_status(echo))
  put("echo.code", C.zhttps_get_https_response_code(echo))
  local received = body(echo)
  put("echo.fromLua", received:find("X-From-Lua:yes\n", 1, true) ~= nil)
  put("echo.second", received:find("X-Second:2\n", 1, true) ~= nil)
  put("echo.headers", ffi.string(C.zhttps_get_https_response_headers(echo)):find("Content%-Length:%d+\n") ~= nil)
  put("slow.body", (body(slow)))
  put("refused.status", C.zhttps_get_request_status(refused))
  put("refused.code", C.zhttps_get_https_response_code(refused))
  put("refused.length", select(2, body(refused)))
  for _, id in ipairs({ echo, slow, refused }) do C.zhttps_delete_request(id) end
  put("deleted.status", C.zhttps_get_request_status(echo))
  put("deleted.code", C.zhttps_get_https_response_code(slow))
  out:close()
  os.exit(0)
end
)lua";

// Splits at the first equals sign only, so a value may hold more of them: echo.code=200 gives the
// key echo.code and the value 200. A line with no equals sign becomes a key with an empty value,
// and a repeated key keeps its last value.
std::map<std::string, std::string> readResults(const fs::path &file) {
  std::map<std::string, std::string> results;
  std::istringstream lines(readFile(file));
  for (std::string line; std::getline(lines, line);) {
    const auto eq = line.find('=');
    results[line.substr(0, eq)] = eq == std::string::npos ? "" : line.substr(eq + 1);
  }
  return results;
}

// The test and the script run in separate processes and share only the environment and the results
// file.
TEST(HttpsInTheGame, AScriptFetchesThroughFfi) {
  auto &server = HttpsTestServer::shared();
  TempDir folder;
  // No sound: this game only fetches.
  makeLoveArchive(folder / "bundle" / "game.love",
                  {{"conf.lua", "function love.conf(t) t.modules.audio = false end"}, {"main.lua", mainLua}});
  // The three ZHTTPS_ names must match the os.getenv calls in the script, and the two GAME_HOST
  // folders are kept apart inside the temporary folder.
  Process game({gameHostPath().string()}, {{"GAME_HOST_BUNDLE", (folder / "bundle").string()},
                                           {"GAME_HOST_DATA", (folder / "data").string()},
                                           {"GAME_HOST_CA_FILE", server.caFile().string()},
                                           {"ZHTTPS_OUT", (folder / "out.txt").string()},
                                           {"ZHTTPS_BASE", server.url("")},
                                           {"ZHTTPS_REFUSED", server.refusedUrl()}});
  // The script ends itself only when all three requests have finished, so one that hung would keep
  // the game running; the limit turns that into a failed test.
  const auto ended = game.wait(std::chrono::seconds(60));
  ASSERT_FALSE(ended.timedOut) << ended.err;
  EXPECT_EQ(ended.exitStatus, 0) << ended.err;

  // The map is not const because operator[] adds an empty text for a missing key. A script that
  // died halfway therefore shows up as failed comparisons.
  auto results = readResults(folder / "out.txt");
  EXPECT_EQ(results["init"], "1");
  EXPECT_EQ(results["created"], "true");
  // std::stoi throws on empty text, so a missing count is read as 0 and simply fails the check.
  // The slow answer takes at least 300 ms, which at 60 frames a second is about 18 frames, well
  // above the 10 asked for.
  EXPECT_GT(std::stoi(results["frames"].empty() ? "0" : results["frames"]), 10)
      << "the frame loop must keep running while the transfers do";
  EXPECT_EQ(results["echo.status"], "0");
  EXPECT_EQ(results["echo.code"], "200");
  EXPECT_EQ(results["echo.fromLua"], "true");
  EXPECT_EQ(results["echo.second"], "true");
  EXPECT_EQ(results["echo.headers"], "true");
  EXPECT_EQ(results["slow.body"], "late");
  // The failure code arrives as the request's status, while the response code stays -1 because no
  // response was stored.
  EXPECT_EQ(results["refused.status"], "9201");
  EXPECT_EQ(results["refused.code"], "-1");
  EXPECT_EQ(results["refused.length"], "0");
  EXPECT_EQ(results["deleted.status"], "-1");
  EXPECT_EQ(results["deleted.code"], "-1");
}

} // namespace
