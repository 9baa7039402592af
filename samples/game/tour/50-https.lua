-- Tour stop: HTTPS — a GET of the URL in GAME_HOST_SAMPLE_URL, with one header
-- line of the game's own, polled each frame until it ends; then its status,
-- HTTP code, header lines and body length. The game's configuration names the
-- URL: when GAME_HOST_SAMPLE_URL is unset, the stop makes no request at all.
local ffi = require("ffi")

ffi.cdef([[
int zhttps_init_service(void);
int zhttps_create_request_https(const char *unused, const char *url, const char *headers);
int zhttps_get_request_status(int id);
void zhttps_delete_request(int id);
void zhttps_delete_https_response(int id);
int zhttps_get_https_response_code(int id);
const char *zhttps_get_https_response_headers(int id);
const char *zhttps_get_https_response_data(int id, size_t *length);
]])

local C = ffi.C
local RUNNING = 1

local stop = { name = "https" }
local url = os.getenv("GAME_HOST_SAMPLE_URL")
local id

local function say(format, ...)
	print(("[https] " .. format):format(...))
end

function stop.start()
	say("init: %d", C.zhttps_init_service())
	if url == nil or url == "" then
		say("GAME_HOST_SAMPLE_URL is not set; no request made")
		return
	end
	id = C.zhttps_create_request_https("", url, "Accept: */*\nX-Sample: tour\n")
	say("request %d: GET %s", id, url)
end

function stop.update()
	if id == nil then
		return true
	end
	local status = C.zhttps_get_request_status(id)
	if status == RUNNING then
		return false
	end
	local length = ffi.new("size_t[1]")
	C.zhttps_get_https_response_data(id, length) -- the bytes stay the service's; only the length is needed here
	say("status %d, code %d, body %d bytes", status, C.zhttps_get_https_response_code(id), tonumber(length[0]))
	for line in ffi.string(C.zhttps_get_https_response_headers(id)):gmatch("[^\n]+") do
		say("  %s", line)
	end
	C.zhttps_delete_request(id)
	id = nil
	return true
end

return stop
