// The real game-host, with scripts that call the cloud functions through
// ffi.C; two processes on one store file are two devices on one account.
#include "cloud_fixture.h"

#include <algorithm>
#include <csignal>
#include <sstream>

using namespace cloudtest;
using namespace testsupport;

namespace {

// Put in front of each script. LuaJIT trusts these declarations when it converts arguments and
// results, so they have to agree with the C functions they name.
const char *const kDeclarations = R"lua(
local ffi = require("ffi")
ffi.cdef[[
bool zcloud_initialize(void);
void zcloud_shutdown(void);
bool zcloud_get_status(void);
void zcloud_do_signin(void);
void zcloud_do_signout(void);
const char *zcloud_get_cached_file(const char *key);
double zcloud_get_last_sync(void);
int zcloud_create_request_sync_slots(const char *slot_keys, const char *legacy_keys);
int zcloud_create_request_push_slot(const char *key, int unused_int, const char *text, bool unused_bool);
int zcloud_create_request_delete_file(const char *key);
int zcloud_get_request_status(int request_id);
void zcloud_delete_request(int request_id);
]]
local C = ffi.C
)lua";

// A game whose main.lua writes its findings, one per line, to `result`.
class Device {
public:
  // The archive has to be complete before the process starts, since the host loads it from the
  // bundle folder. The result path sits in a Lua long string, where backslashes and quotes need no
  // escaping. Each reported line is flushed, so the test can read it while the game is still
  // running.
  Device(const fs::path &store, const std::string &script, const std::string &name)
      : result_(dir_ / "result.txt"), name_(name) {
    makeLoveArchive(dir_ / "bundle" / "game.love",
                    {{"main.lua", std::string(kDeclarations) + "local RESULT = [[" + result_.string() + "]]\n" +
                                      R"lua(
local out = assert(io.open(RESULT, "w"))
local function report(line) out:write(line, "\n"); out:flush() end
)lua" + script}});
    // Bundle and data folders belong to this device alone; the store path comes from the caller,
    // and giving two devices the same one is what links them.
    process_ = std::make_unique<Process>(std::vector<std::string>{gameHostPath().string()},
                                         Environment{{"GAME_HOST_BUNDLE", (dir_ / "bundle").string()},
                                                     {"GAME_HOST_DATA", (dir_ / "data").string()},
                                                     {"GAME_HOST_CLOUD_STORE", store.string()}});
  }

  // Reads the file afresh on each call, as the game may have added lines since. A last line caught
  // half written comes back too, but whole-line comparison in reported() does not match it until a
  // later poll sees the rest.
  std::vector<std::string> lines() const {
    std::vector<std::string> lines;
    std::stringstream text(readFile(result_));
    for (std::string line; std::getline(text, line);) {
      lines.push_back(line);
    }
    return lines;
  }
  bool reported(const std::string &line) const {
    const auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }
  // A timeout adds a non-fatal failure with the game's stderr and returns false, so callers whose
  // later steps depend on the line wrap the call in ASSERT_TRUE to stop there.
  bool waitFor(const std::string &line, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    const bool seen = waitUntil([&] { return reported(line); }, limit);
    if (!seen) {
      ADD_FAILURE() << name_ << " never reported '" << line << "'; stderr:\n" << process_->err();
    }
    return seen;
  }
  Process &process() { return *process_; }

private:
  TempDir dir_;
  fs::path result_;
  std::string name_;
  // Declared after the folder, so it is destroyed before the folder is.
  std::unique_ptr<Process> process_;
};

// Looking up a name in ffi.C raises a Lua error when the symbol cannot be found; pcall turns that
// into a "missing" line, so one absent function does not hide the results for the rest.
TEST(HostCloud, ScriptsResolveEveryFunction) {
  TempDir dir;
  Device device(dir / "cloud.sqlite3", R"lua(
for _, name in ipairs({"zcloud_initialize", "zcloud_shutdown", "zcloud_get_status", "zcloud_do_signin",
    "zcloud_do_signout", "zcloud_get_cached_file", "zcloud_get_last_sync", "zcloud_create_request_sync_slots",
    "zcloud_create_request_push_slot", "zcloud_create_request_delete_file", "zcloud_get_request_status",
    "zcloud_delete_request"}) do
  local ok = pcall(function() return C[name] end)
  report(name .. (ok and " found" or " missing"))
end
report(("status %s, last sync %.1f"):format(tostring(C.zcloud_get_status()), C.zcloud_get_last_sync()))
report("initialize " .. tostring(C.zcloud_initialize()))
report(("status %s, last sync %.1f"):format(tostring(C.zcloud_get_status()), C.zcloud_get_last_sync()))
report("end")
os.exit(0)
)lua",
                "resolver");
  // "end" is the last line written, so once it shows, the earlier findings are in the file too and
  // can be checked without waiting.
  ASSERT_TRUE(device.waitFor("end"));
  const auto lines = device.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string &l) { return l.ends_with(" found"); }), 12)
      << ::testing::PrintToString(lines);
  EXPECT_TRUE(device.reported("status false, last sync 0.0"));
  EXPECT_TRUE(device.reported("initialize true"));
  // A successful initialize moves the last sync from 0 to the distant past, although nothing has
  // been synchronised by a request yet.
  EXPECT_TRUE(device.reported("status true, last sync -62135769600.0"));
}

TEST(HostCloud, ASlotPushedOnOneDeviceReachesTheOthersCacheWithNoRequest) {
  TempDir dir;
  const fs::path store = dir / "cloud.sqlite3";
  Device first(store, R"lua(
report("initialize " .. tostring(C.zcloud_initialize()))
function love.update()
  local text = ffi.string(C.zcloud_get_cached_file("shared_slot"))
  if text ~= "" then
    report("cached " .. text)
    os.exit(0)
  end
end
)lua",
               "first");
  // The first device has to be running and initialised before the second one starts. Otherwise the
  // slot could already be in the store at its start-up, and the test would not show a change
  // arriving.
  ASSERT_TRUE(first.waitFor("initialize true"));

  Device second(store, R"lua(
local id = C.zcloud_create_request_push_slot("shared_slot", 7, "written on the second device", true)
function love.update()
  local status = C.zcloud_get_request_status(id)
  if status ~= 1 then
    report("push " .. status)
    os.exit(0)
  end
end
)lua",
                "second");
  // The push reads 0 before the wait on the first device begins, so a failure there points to the
  // mirroring and not to the write. The first script only reads its cache, frame by frame, and
  // makes no request.
  ASSERT_TRUE(second.waitFor("push 0"));
  EXPECT_TRUE(first.waitFor("cached written on the second device"));
}

TEST(HostCloud, LegacyEntriesSeededWithTheSqliteToolComeBackThroughASync) {
  TempDir dir;
  const fs::path store = dir / "cloud.sqlite3";
  // Laid out with the serialiser's own tabs and line breaks, because the cached text is compared
  // with this document as a whole.
  const std::string dict = plistDocument(
      "<dict>\n\t<key>coins</key>\n\t<integer>12</integer>\n\t<key>name</key>\n\t<string>Ann</string>\n</dict>");
  const std::string number = plistDocument("<integer>42</integer>");
  // The documents can stand between single quotes because they contain none. SQLite keeps such
  // literals as text even in a BLOB column, so this also covers rows whose values are not stored
  // as blobs.
  const std::string sql = "CREATE TABLE entries(key TEXT PRIMARY KEY NOT NULL, value BLOB NOT NULL);"
                          "INSERT INTO entries VALUES('save_v1', '" +
                          dict +
                          "');"
                          "INSERT INTO entries VALUES('best_v1', '" +
                          number +
                          "');"
                          "INSERT INTO entries VALUES('slot_1', '" +
                          plistDocument("<string>a slot</string>") + "');";
  // The tool is waited for before the device starts, so the host opens a file that already has its
  // table and rows.
  Process tool({"/usr/bin/sqlite3", store.string(), sql});
  ASSERT_EQ(tool.wait().exitStatus, 0) << tool.err();

  // The lists live in a buffer that the script overwrites right after the
  // call: the work must have taken its own copy.
  Device device(store, R"lua(
local slots = ffi.new("char[64]", "slot_1,,missing,")
local legacy = ffi.new("char[64]", "save_v1,best_v1")
local id = C.zcloud_create_request_sync_slots(slots, legacy)
ffi.fill(slots, 64, 0x2c)
ffi.fill(legacy, 64, 0x2c)
function love.update()
  local status = C.zcloud_get_request_status(id)
  if status ~= 1 then
    report("sync " .. status)
    for _, key in ipairs({"save_v1", "best_v1", "slot_1"}) do
      report(key .. "=" .. ffi.string(C.zcloud_get_cached_file(key)):gsub("\n", "|"))
    end
    report("end")
    os.exit(0)
  end
end
)lua",
                "device");
  ASSERT_TRUE(device.waitFor("end"));
  // Results are one per line, so the script swaps the newlines of a cached document for bars; the
  // expected text gets the same treatment before the comparison.
  const auto flat = [](std::string text) {
    std::replace(text.begin(), text.end(), '\n', '|');
    return text;
  };
  EXPECT_TRUE(device.reported("sync 0"));
  EXPECT_TRUE(device.reported("save_v1=" + flat(dict))) << ::testing::PrintToString(device.lines());
  EXPECT_TRUE(device.reported("best_v1=" + flat(number)));
  EXPECT_TRUE(device.reported("slot_1=a slot"));
}

// The script never exits by itself; it goes on updating after its report until it is killed. The
// text is 2000 times 15 characters, 30,000 in all, so a write cut short would show in the final
// comparison.
TEST(HostCloud, APushThatReadsDoneSurvivesSigkill) {
  TempDir dir;
  const fs::path store = dir / "cloud.sqlite3";
  Device device(store, R"lua(
local text = ("saved progress "):rep(2000)
local id = C.zcloud_create_request_push_slot("slot_0", 0, text, false)
local told = false
function love.update()
  if not told and C.zcloud_get_request_status(id) == 0 then
    report("done")
    told = true
  end
end
)lua",
                "device");
  ASSERT_TRUE(device.waitFor("done"));
  device.process().kill(SIGKILL);
  // SIGKILL cannot be caught, so the host gets no chance to write anything on its way out. The
  // exit status confirms that it died by the signal and had not already ended by itself.
  EXPECT_EQ(device.process().wait().exitStatus, 128 + SIGKILL);

  std::string text;
  for (int i = 0; i < 2000; ++i) {
    text += "saved progress ";
  }
  // Reads through a fresh connection after the process is gone, so only what had reached the store
  // file counts.
  EXPECT_EQ(Peer(store).value("slot_0"), plistDocument("<string>" + text + "</string>"));
}

} // namespace
