-- A sync of BENCH_SLOTS slot keys, while the main thread reads a cached slot
-- in a loop: the sync's time, and the longest any one read waited.
return function(bench)
	local C, now = bench.C, bench.now
	local slots = bench.number("BENCH_SLOTS", 1000)
	local keys = {}
	for i = 1, slots do
		keys[i] = ("slot_%04d"):format(i - 1)
	end
	local keyList = table.concat(keys, ",")
	local probe = keys[math.floor(slots / 2) + 1]

	assert(C.zcloud_initialize(), "the cloud store did not start")

	local function sync()
		local id = C.zcloud_create_request_sync_slots(keyList, "")
		local start, longest = now(), 0
		while C.zcloud_get_request_status(id) == 1 do
			local before = now()
			C.zcloud_get_cached_file(probe)
			local waited = now() - before
			if waited > longest then
				longest = waited
			end
		end
		local took = now() - start
		assert(C.zcloud_get_request_status(id) == 0, "the sync failed")
		C.zcloud_delete_request(id)
		return took, longest
	end

	sync() -- warm-up: the store's pages are in memory, the cache is full
	assert(#bench.ffi.string(C.zcloud_get_cached_file(probe)) > 0, "the slots are not cached")
	local times, waits = {}, {}
	for rep = 1, bench.reps do
		times[rep], waits[rep] = sync()
		bench.frame()
	end
	bench.putList("cloud.sync", times)
	bench.putList("cloud.wait", waits)
end
