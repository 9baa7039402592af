-- What every benchmark of the game shares: the host's exported functions and
-- the do-nothing references, the clock, waiting for frames, and the figures
-- file that the benchmark driver reads.
local ffi = require("ffi")

ffi.cdef([[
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
int zcloud_create_request_sync_slots(const char *slot_keys, const char *legacy_keys);
int zcloud_create_request_push_slot(const char *key, int unused_int, const char *text, bool unused_bool);
int zcloud_create_request_delete_file(const char *key);
int zcloud_get_request_status(int request_id);
void zcloud_delete_request(int request_id);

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

int zhttps_init_service(void);
int zhttps_create_request_https(const char *unused, const char *url, const char *headers);
int zhttps_get_request_status(int requestId);
void zhttps_delete_request(int requestId);
void zhttps_delete_https_response(int requestId);
int zhttps_get_https_response_code(int requestId);
const char *zhttps_get_https_response_headers(int requestId);
const char *zhttps_get_https_response_data(int requestId, size_t *length);

int zvideo_initialize(void);
void zvideo_shutdown(void);
void zvideo_set_video(const char *name, bool absolute);
void zvideo_play(void);
void zvideo_stop(void);
bool zvideo_is_finished(void);

int bench_noop_get_request_status(int);
const char *bench_noop_get_cached_file(const char *);
const char *bench_noop_ach_get_cached(void);
bool bench_noop_is_finished(void);
]])

local bench = {
	ffi = ffi,
	C = ffi.C,
	-- Loaded into the global namespace, so that ffi.C reaches the references
	-- exactly as it reaches the host's own functions; kept, since collecting
	-- the namespace would unload the library.
	noopLibrary = ffi.load(assert(os.getenv("BENCH_NOOP_LIBRARY"), "BENCH_NOOP_LIBRARY is not set"), true),
	now = love.timer.getTime,
	base = os.getenv("BENCH_BASE") or "",
}

local function number(name, default)
	return tonumber(os.getenv(name) or "") or default
end
bench.number = number
bench.reps = number("BENCH_REPS", 5)

-- The figures, "key=value" lines; a list is its numbers separated by spaces.
local lines = {}

function bench.put(key, value)
	lines[#lines + 1] = key .. "=" .. tostring(value)
end

function bench.putList(key, list)
	local texts = {}
	for i, value in ipairs(list) do
		texts[i] = ("%.9g"):format(value)
	end
	bench.put(key, table.concat(texts, " "))
end

-- Written whole under a temporary name, then renamed: the driver never reads
-- half a file. The host starts a new life when a game quits, so the game
-- ends the process itself.
function bench.finish(status)
	local path = assert(os.getenv("BENCH_OUT"), "BENCH_OUT is not set")
	local file = assert(io.open(path .. ".part", "w"))
	file:write(table.concat(lines, "\n"), "\n")
	file:close()
	assert(os.rename(path .. ".part", path))
	os.exit(status or 0)
end

-- The benchmark runs as a coroutine that the frame loop resumes once a frame.
function bench.frame()
	coroutine.yield()
end

-- Lets frames run until `condition` holds; fails after `limit` seconds.
function bench.waitFor(what, condition, limit)
	local deadline = bench.now() + (limit or 60)
	while not condition() do
		if bench.now() > deadline then
			error("timed out waiting for " .. what, 2)
		end
		bench.frame()
	end
end

-- The process's peak resident memory so far, in KiB.
function bench.peakMemoryKiB()
	local status = assert(io.open("/proc/self/status"))
	local text = status:read("*a")
	status:close()
	return tonumber(text:match("VmHWM:%s*(%d+)"))
end

return bench
