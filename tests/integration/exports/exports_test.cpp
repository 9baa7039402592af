// Every exported function must be found by ffi.C in the real executable:
// a function of a static library that nothing calls would otherwise be
// dropped by the linker.
#include "support.h"

#include <gtest/gtest.h>

namespace {

using namespace testsupport;

constexpr const char *kGame = R"lua(
local ffi = require("ffi")
ffi.cdef[[
void dw_init_ios(void);
long dw_get_current_locale(char *buffer, size_t capacity);
size_t dw_get_device_model(char *buffer, size_t capacity);
size_t dw_get_nsuserdefaults_data(char *buffer, size_t capacity);
void skw_request_review(void);

bool zcloud_initialize(void);
void zcloud_shutdown(void);
bool zcloud_get_status(void);
void zcloud_do_signin(void);
void zcloud_do_signout(void);
const char *zcloud_get_cached_file(const char *key);
double zcloud_get_last_sync(void);
int zcloud_create_request_sync_slots(const char *slots, const char *legacy);
int zcloud_create_request_push_slot(const char *key, int unused, const char *text, bool unused2);
int zcloud_create_request_delete_file(const char *key);
int zcloud_get_request_status(int id);
void zcloud_delete_request(int id);

int gkw_initialize(void);
void gkw_shutdown(void);
int gkw_get_status(void);
int gkw_get_request_status(int id);
void gkw_delete_request(int id);
void gkw_ach_show(void);
void gkw_lb_show_board(const char *board);
int gkw_ach_unlock(const char *achievement);
int gkw_ach_reset_all(void);
int gkw_create_request_ach_sync(void);
const char *gkw_ach_get_cached(void);
void gkw_lb_submit_score(const char *board, int score);

int zhttps_init_service(void);
int zhttps_create_request_https(const char *unused, const char *url, const char *headers);
int zhttps_get_request_status(int id);
void zhttps_delete_request(int id);
void zhttps_delete_https_response(int id);
int zhttps_get_https_response_code(int id);
const char *zhttps_get_https_response_headers(int id);
const unsigned char *zhttps_get_https_response_data(int id, size_t *length);

int zvideo_initialize(void);
void zvideo_shutdown(void);
void zvideo_set_video(const char *name, bool absolute);
void zvideo_play(void);
void zvideo_stop(void);
bool zvideo_is_finished(void);
]]
local names = {
  "dw_init_ios", "dw_get_current_locale", "dw_get_device_model", "dw_get_nsuserdefaults_data", "skw_request_review",
  "zcloud_initialize", "zcloud_shutdown", "zcloud_get_status", "zcloud_do_signin", "zcloud_do_signout",
  "zcloud_get_cached_file", "zcloud_get_last_sync", "zcloud_create_request_sync_slots",
  "zcloud_create_request_push_slot", "zcloud_create_request_delete_file", "zcloud_get_request_status",
  "zcloud_delete_request",
  "gkw_initialize", "gkw_shutdown", "gkw_get_status", "gkw_get_request_status", "gkw_delete_request",
  "gkw_ach_show", "gkw_lb_show_board", "gkw_ach_unlock", "gkw_ach_reset_all", "gkw_create_request_ach_sync",
  "gkw_ach_get_cached", "gkw_lb_submit_score",
  "zhttps_init_service", "zhttps_create_request_https", "zhttps_get_request_status", "zhttps_delete_request",
  "zhttps_delete_https_response", "zhttps_get_https_response_code", "zhttps_get_https_response_headers",
  "zhttps_get_https_response_data",
  "zvideo_initialize", "zvideo_shutdown", "zvideo_set_video", "zvideo_play", "zvideo_stop", "zvideo_is_finished",
}
local out = io.open(os.getenv("TEST_RECORD"), "w")
for _, name in ipairs(names) do
  local ok = pcall(function() return ffi.C[name] end)
  out:write(name, " ", ok and "found" or "missing", "\n")
end
out:close()
os.exit(0)
)lua";

TEST(Exports, EveryExportedFunctionResolvesThroughFfiC) {
  TempDir dir;
  // The script needs no window, so conf.lua turns it off and the lookup does not depend on a
  // display.
  makeLoveArchive(dir / "bundle" / "game.love",
                  {{"main.lua", kGame}, {"conf.lua", "function love.conf(t) t.window = false end"}});
  // The process is declared after the folder and so is destroyed before it, which keeps the bundle
  // in place for as long as the host may use it.
  Process host({gameHostPath().string()}, {{"GAME_HOST_BUNDLE", (dir / "bundle").string()},
                                          {"GAME_HOST_DATA", (dir / "data").string()},
                                          {"TEST_RECORD", (dir / "names.txt").string()}});
  auto result = host.wait();
  // The status is checked before the file is read: a script that stopped early could leave no
  // "missing" line at all, and the search below would then pass.
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const std::string names = readFile(dir / "names.txt");
  // One search covers the whole list, because no function name contains the word "missing" itself.
  // On failure the full list is printed, which shows the names that were dropped.
  EXPECT_EQ(names.find("missing"), std::string::npos) << names;
  // This is the last name of the script's list, so its line proves that the loop ran to the end
  // and that the file is not empty.
  EXPECT_NE(names.find("zvideo_is_finished found"), std::string::npos) << names;
}

} // namespace
