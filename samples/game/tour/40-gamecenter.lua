-- Tour stop: Game Center — signs the player in, unlocks an achievement,
-- submits a score, then syncs the player's achievements and lists them. The
-- sign-in goes as the device's account lets it (GAME_HOST_PLAYER); when the
-- player is not signed in after a few seconds, the stop says so and moves on.
local ffi = require("ffi")

ffi.cdef([[
int gkw_initialize(void);
int gkw_get_status(void);
int gkw_ach_unlock(const char *achievement_id);
void gkw_lb_submit_score(const char *leaderboard_id, int score);
int gkw_create_request_ach_sync(void);
int gkw_get_request_status(int request_id);
void gkw_delete_request(int request_id);
const char *gkw_ach_get_cached(void);
]])

local C = ffi.C
local RUNNING = 1
local SIGN_IN_WAIT = 5 -- seconds

local ACHIEVEMENT = "sample.tour_visited"
local LEADERBOARD = "sample.tour_score"

local stop = { name = "gamecenter" }
local waited = 0
local syncId

local function say(format, ...)
	print(("[gamecenter] " .. format):format(...))
end

function stop.start()
	say("initialize: %d, signed in: %d", C.gkw_initialize(), C.gkw_get_status())
end

local function signedIn()
	C.gkw_ach_unlock(ACHIEVEMENT)
	say("unlocked %s", ACHIEVEMENT)
	local score = math.floor(os.time() % 100000)
	C.gkw_lb_submit_score(LEADERBOARD, score)
	say("submitted %d to %s", score, LEADERBOARD)
	syncId = C.gkw_create_request_ach_sync()
	say("sync request %d", syncId)
end

function stop.update(dt)
	if syncId == nil then
		if C.gkw_get_status() ~= 1 then
			waited = waited + dt
			if waited > SIGN_IN_WAIT then
				say("the player did not sign in; nothing reported")
				return true
			end
			return false
		end
		say("signed in")
		signedIn()
		return false
	end

	local status = C.gkw_get_request_status(syncId)
	if status == RUNNING then
		return false
	end
	C.gkw_delete_request(syncId)
	if status ~= 0 then
		say("sync failed: %d", status)
		return true
	end
	-- The text stays the service's until the next call: copy it at once.
	local list = ffi.string(C.gkw_ach_get_cached())
	say("synced achievements:")
	for identifier in list:gmatch("([^,]+),") do
		say("  %s", identifier)
	end
	return true
end

return stop
