-- Tour stop: video playback — the bundle's movie plays over the game, and the
-- stop tells when it has played to its end (its last frame stays on screen a
-- moment before the stop takes it off).
local ffi = require("ffi")

ffi.cdef([[
int zvideo_initialize(void);
void zvideo_shutdown(void);
void zvideo_set_video(const char *name, bool absolute);
void zvideo_play(void);
void zvideo_stop(void);
bool zvideo_is_finished(void);
]])

local C = ffi.C
local MOVIE = "intro.ogv"
local HOLD = 1 -- seconds the last frame stays

local stop = { name = "video" }
local endedAt, clock = nil, 0

local function say(format, ...)
	print(("[video] " .. format):format(...))
end

function stop.start()
	say("initialize: %d", C.zvideo_initialize())
	C.zvideo_set_video(MOVIE, false)
	C.zvideo_play()
	say("playing %s; finished: %s", MOVIE, tostring(C.zvideo_is_finished()))
end

function stop.update(dt)
	clock = clock + dt
	if endedAt == nil then
		if C.zvideo_is_finished() then
			endedAt = clock
			say("finished after %.2f s", clock)
		end
		return false
	end
	if clock - endedAt < HOLD then
		return false
	end
	C.zvideo_stop()
	say("stopped; finished: %s", tostring(C.zvideo_is_finished()))
	return true
end

return stop
