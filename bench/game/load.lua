-- The longest time any exported function keeps the main thread while
-- BENCH_TRANSFERS HTTPS transfers, BENCH_SYNCS syncs of BENCH_SLOTS slots and
-- a movie run in the background. The game plays as a game does, once a
-- frame: it starts the work, polls it, reads what it brought and deletes it,
-- and calls every other function it may call between frames; each call is
-- timed on its own, and so is a do-nothing reference in the same loop.
--
-- A round starts everything and lasts until the transfers and the syncs are
-- done. The first round warms up and also makes the calls that a game makes
-- once (the screens, the shutdowns); the others are the figures.
return function(bench)
	local C, ffi, now = bench.C, bench.ffi, bench.now
	local transfers = bench.number("BENCH_TRANSFERS", 500)
	local syncs = bench.number("BENCH_SYNCS", 8)
	local slots = bench.number("BENCH_SLOTS", 1000)
	local transferPath = os.getenv("BENCH_TRANSFER_PATH") or "/bytes/16384"
	local movie = assert(os.getenv("BENCH_MOVIE"), "BENCH_MOVIE is not set")
	local REFERENCE = "(no-op reference)"

	local keys = {}
	for i = 1, slots do
		keys[i] = ("slot_%04d"):format(i - 1)
	end
	local keyList = table.concat(keys, ",")
	local probe = keys[math.floor(slots / 2) + 1]
	local pushText = ("save data "):rep(100)
	local buffer = ffi.new("char[?]", 65536)
	local length = ffi.new("size_t[1]")

	-- name -> the longest hold in the current round, in seconds
	local longest = {}
	local function hold(name, held)
		if held > (longest[name] or 0) then
			longest[name] = held
		end
	end
	-- Each call is followed by a timed call of a do-nothing function: the
	-- reference sees every interruption that the calls could have seen, as
	-- often as all of them together.
	local noop = C.bench_noop_get_request_status
	local function timed(name, fn, ...)
		local start = now()
		local result = fn(...)
		local middle = now()
		noop(0)
		local stop = now()
		hold(name, middle - start)
		hold(REFERENCE, stop - middle)
		return result
	end

	-- Start-up, before any background work.
	C.dw_init_ios()
	assert(C.zhttps_init_service() == 1)
	assert(C.zcloud_initialize(), "the cloud store did not start")
	C.gkw_initialize()
	assert(C.zvideo_initialize() == 1)
	bench.waitFor("the player's sign-in", function()
		return C.gkw_get_status() == 1
	end)

	local function round(first)
		longest = {}
		timed("zvideo_set_video", C.zvideo_set_video, movie, false)
		timed("zvideo_play", C.zvideo_play)

		local https, cloud = {}, {}
		for i = 1, transfers do
			https[i] = timed("zhttps_create_request_https", C.zhttps_create_request_https, nil,
				bench.base .. transferPath, "")
		end
		for i = 1, syncs do
			cloud[i] = timed("zcloud_create_request_sync_slots", C.zcloud_create_request_sync_slots, keyList, "")
		end
		local achievements = timed("gkw_create_request_ach_sync", C.gkw_create_request_ach_sync)
		local push = nil
		local frames = 0

		if first then
			timed("gkw_ach_show", C.gkw_ach_show)
			timed("gkw_lb_show_board", C.gkw_lb_show_board, "bench.board")
			timed("skw_request_review", C.skw_request_review)
			timed("gkw_ach_reset_all", C.gkw_ach_reset_all)
		end

		-- Polls each request of `list` once; removes and deletes the finished.
		local function poll(list, status, finished)
			for i = #list, 1, -1 do
				local id = list[i]
				local state = timed(status, C[status], id)
				if state ~= 1 then
					if state ~= 0 then
						error(("%s(%d) = %d"):format(status, id, state))
					end
					finished(id)
					list[i] = list[#list]
					list[#list] = nil
				end
			end
		end
		local function transferDone(id)
			timed("zhttps_get_https_response_code", C.zhttps_get_https_response_code, id)
			timed("zhttps_get_https_response_headers", C.zhttps_get_https_response_headers, id)
			timed("zhttps_get_https_response_data", C.zhttps_get_https_response_data, id, length)
			timed("zhttps_delete_https_response", C.zhttps_delete_https_response, id)
			timed("zhttps_delete_request", C.zhttps_delete_request, id)
		end
		local function syncDone(id)
			timed("zcloud_get_cached_file", C.zcloud_get_cached_file, probe)
			timed("zcloud_delete_request", C.zcloud_delete_request, id)
		end

		while #https > 0 or #cloud > 0 do
			frames = frames + 1
			poll(https, "zhttps_get_request_status", transferDone)
			poll(cloud, "zcloud_get_request_status", syncDone)

			local state = timed("gkw_get_request_status", C.gkw_get_request_status, achievements)
			if state ~= 1 then
				timed("gkw_ach_get_cached", C.gkw_ach_get_cached)
				timed("gkw_delete_request", C.gkw_delete_request, achievements)
				achievements = timed("gkw_create_request_ach_sync", C.gkw_create_request_ach_sync)
			end
			if push == nil then
				push = timed("zcloud_create_request_push_slot", C.zcloud_create_request_push_slot, "bench_push", 0,
					pushText, false)
			elseif C.zcloud_get_request_status(push) ~= 1 then
				timed("zcloud_delete_request", C.zcloud_delete_request, push)
				push = nil
			end

			timed("zcloud_get_cached_file", C.zcloud_get_cached_file, probe)
			timed("zcloud_get_last_sync", C.zcloud_get_last_sync)
			timed("zcloud_get_status", C.zcloud_get_status)
			timed("zcloud_do_signin", C.zcloud_do_signin)
			timed("zcloud_do_signout", C.zcloud_do_signout)
			timed("gkw_get_status", C.gkw_get_status)
			timed("gkw_ach_get_cached", C.gkw_ach_get_cached)
			timed("gkw_ach_unlock", C.gkw_ach_unlock, "bench.achievement")
			timed("gkw_lb_submit_score", C.gkw_lb_submit_score, "bench.board", frames)
			timed("dw_get_current_locale", C.dw_get_current_locale, buffer, 64)
			timed("dw_get_device_model", C.dw_get_device_model, buffer, 64)
			timed("dw_get_nsuserdefaults_data", C.dw_get_nsuserdefaults_data, buffer, 65536)
			if timed("zvideo_is_finished", C.zvideo_is_finished) then
				timed("zvideo_play", C.zvideo_play)
			end
			bench.frame()
		end

		if push ~= nil then
			bench.waitFor("the slot push", function()
				return C.zcloud_get_request_status(push) ~= 1
			end)
			C.zcloud_delete_request(push)
		end
		local removal = timed("zcloud_create_request_delete_file", C.zcloud_create_request_delete_file, "bench_push")
		bench.waitFor("the slot removal", function()
			return C.zcloud_get_request_status(removal) ~= 1
		end)
		C.zcloud_delete_request(removal)
		bench.waitFor("the achievement sync", function()
			return C.gkw_get_request_status(achievements) ~= 1
		end)
		C.gkw_delete_request(achievements)

		if first then
			timed("gkw_shutdown", C.gkw_shutdown)
			timed("zcloud_shutdown", C.zcloud_shutdown)
			timed("zvideo_shutdown", C.zvideo_shutdown)
		else
			timed("zvideo_stop", C.zvideo_stop)
		end
		return longest, frames
	end

	local warmUp = round(true)
	for name, held in pairs(warmUp) do
		bench.putList("load.warmup." .. name, { held })
	end
	local perRound, frames = {}, {}
	for rep = 1, bench.reps do
		local held
		held, frames[rep] = round(false)
		for name, value in pairs(held) do
			perRound[name] = perRound[name] or {}
			perRound[name][rep] = value
		end
	end
	for name, byRound in pairs(perRound) do
		local list = {} -- the rounds that called it
		for rep = 1, bench.reps do
			list[#list + 1] = byRound[rep]
		end
		bench.putList("load.round." .. name, list)
	end
	bench.putList("load.frames", frames)
end
