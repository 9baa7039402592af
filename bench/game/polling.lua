-- The main-thread cost of the four polling functions, each against a
-- do-nothing exported function of the same signature, called the same way
-- through ffi.C: first with LuaJIT's trace compiler on (as LuaJIT runs on
-- Linux), then with it off (as the engine's LuaJIT runs on the phone).
return function(bench)
	local C, now = bench.C, bench.now
	local calls = bench.number("BENCH_CALLS", 200000)

	-- What each function reads is there, as in a running game: a finished
	-- request, a cached slot, a cached achievement list.
	assert(C.zhttps_init_service() == 1)
	local request = C.zhttps_create_request_https(nil, bench.base .. "/id/1", "")
	bench.waitFor("the HTTPS request", function()
		return C.zhttps_get_request_status(request) ~= 1
	end)
	assert(C.zhttps_get_request_status(request) == 0, "the HTTPS request failed")

	local slot = "slot_0000"
	assert(C.zcloud_initialize(), "the cloud store did not start")
	local sync = C.zcloud_create_request_sync_slots(slot, "")
	bench.waitFor("the slot sync", function()
		return C.zcloud_get_request_status(sync) ~= 1
	end)
	local slotText = bench.ffi.string(C.zcloud_get_cached_file(slot))
	assert(#slotText > 0, "the slot is not cached")
	bench.put("poll.slotBytes", #slotText)

	C.gkw_initialize()
	bench.waitFor("the player's sign-in", function()
		return C.gkw_get_status() == 1
	end)
	local achievements = 20
	for i = 1, achievements do
		C.gkw_ach_unlock(("bench.achievement.%02d"):format(i))
	end
	bench.waitFor("the achievement list", function()
		local load = C.gkw_create_request_ach_sync()
		bench.waitFor("the achievement sync", function()
			return C.gkw_get_request_status(load) ~= 1
		end)
		C.gkw_delete_request(load)
		local _, count = bench.ffi.string(C.gkw_ach_get_cached()):gsub(",", "")
		return count == achievements
	end)
	assert(C.zvideo_initialize() == 1)

	-- Every loop is compiled from the same text, so that a function and its
	-- reference differ only in the name they call.
	local function loop(call)
		local source = ([[
			local C, now, calls, argument = ...
			return function()
				local start = now()
				for _ = 1, calls do
					C.%s
				end
				return (now() - start) / calls * 1e9
			end
		]]):format(call)
		return assert(loadstring(source, "=" .. call))
	end
	local cases = {
		{ "zhttps_get_request_status", "zhttps_get_request_status(argument)",
			"bench_noop_get_request_status(argument)", request },
		{ "zcloud_get_cached_file", "zcloud_get_cached_file(argument)",
			"bench_noop_get_cached_file(argument)", slot },
		{ "gkw_ach_get_cached", "gkw_ach_get_cached()", "bench_noop_ach_get_cached()" },
		{ "zvideo_is_finished", "zvideo_is_finished()", "bench_noop_is_finished()" },
	}

	local function measure(compiler)
		for _, case in ipairs(cases) do
			local name, call, reference, argument = unpack(case)
			local service = loop(call)(C, now, calls, argument)
			local noop = loop(reference)(C, now, calls, argument)
			service()
			noop() -- warm-up: compiled, caches filled
			local serviceTimes, noopTimes = {}, {}
			for rep = 1, bench.reps do
				-- Alternating the order keeps a drift of the machine out of
				-- the ratio.
				if rep % 2 == 1 then
					serviceTimes[rep] = service()
					noopTimes[rep] = noop()
				else
					noopTimes[rep] = noop()
					serviceTimes[rep] = service()
				end
				bench.frame()
			end
			bench.putList(("poll.%s.%s"):format(compiler, name), serviceTimes)
			bench.putList(("poll.%s.%s.noop"):format(compiler, name), noopTimes)
		end
	end

	jit.on()
	measure("jit")
	jit.off()
	jit.flush()
	measure("interpreter")
	jit.on()
	C.zhttps_delete_request(request)
end
