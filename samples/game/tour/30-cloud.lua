-- Tour stop: cloud save slots — start the cloud store, push a slot, sync it
-- back into the slot cache and read it from there. The cache only changes
-- through a sync (or a change from another device), never through a push.
local ffi = require("ffi")

ffi.cdef([[
bool zcloud_initialize(void);
bool zcloud_get_status(void);
const char *zcloud_get_cached_file(const char *key);
double zcloud_get_last_sync(void);
int zcloud_create_request_sync_slots(const char *slot_keys, const char *legacy_keys);
int zcloud_create_request_push_slot(const char *key, int unused_int, const char *text, bool unused_bool);
int zcloud_get_request_status(int request_id);
void zcloud_delete_request(int request_id);
]])

local C = ffi.C
local SLOT = "tour_slot"

local stop = { name = "cloud" }
local step, request, saved

local function say(format, ...)
	print(("[cloud] " .. format):format(...))
end

local function cached()
	-- The service keeps the text only until the next call: copy it at once.
	return ffi.string(C.zcloud_get_cached_file(SLOT))
end

function stop.start()
	local ready = C.zcloud_initialize()
	say("initialize: %s; status: %s; last sync: %.0f", tostring(ready), tostring(C.zcloud_get_status()),
		C.zcloud_get_last_sync())
	saved = ("saved at %s"):format(os.date("!%Y-%m-%dT%H:%M:%SZ"))
	request = C.zcloud_create_request_push_slot(SLOT, 0, saved, false)
	step = "push"
	say("push %d: \"%s\"", request, saved)
end

-- Steps on when the current request has finished; false while it runs.
local function finished()
	local status = C.zcloud_get_request_status(request)
	if status == 1 then
		return false
	end
	say("%s %d: status %d", step, request, status)
	C.zcloud_delete_request(request)
	return true
end

function stop.update()
	if not finished() then
		return false
	end
	if step == "push" then
		say("cache after the push: \"%s\"", cached())
		request = C.zcloud_create_request_sync_slots(SLOT, "")
		step = "sync"
		return false
	end
	local text = cached()
	say("cache after the sync: \"%s\" (%s); last sync: %.0f", text, text == saved and "as pushed" or "differs",
		C.zcloud_get_last_sync())
	return true
end

return stop
