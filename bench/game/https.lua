-- HTTPS GETs to the benchmark's local server (BENCH_PART): "many" small GETs
-- kept at most BENCH_WINDOW at a time, so the session never needs more
-- connections, or one "big" body. The script polls in a loop of its own
-- within one frame, so a figure is the service's time, not the frame loop's.
return function(bench)
	local C, ffi, now = bench.C, bench.ffi, bench.now
	local count = bench.number("BENCH_COUNT", 2000)
	local window = bench.number("BENCH_WINDOW", 8)
	local warmUp = bench.number("BENCH_WARMUP", 200)
	local bigBytes = bench.number("BENCH_BIG_BYTES", 64 * 1024 * 1024)
	local length = ffi.new("size_t[1]")
	-- Between polls that found nothing new the script sleeps a little, as a
	-- loading screen's loop would: a loop that spins on the status competes
	-- with the transfers for the processor and the registry's lock.
	local function pause()
		love.timer.sleep(20e-6)
	end

	assert(C.zhttps_init_service() == 1)

	-- The body is read as a game reads it, by pointer and length, and checked.
	local function finish(id, expectedBytes)
		local status = C.zhttps_get_request_status(id)
		local code = C.zhttps_get_https_response_code(id)
		C.zhttps_get_https_response_data(id, length)
		if status ~= 0 or code ~= 200 or (expectedBytes and tonumber(length[0]) ~= expectedBytes) then
			error(("request %d: status %d, code %d, %d bytes"):format(id, status, code, tonumber(length[0])))
		end
		C.zhttps_delete_request(id)
	end

	local function batch(total, path)
		local running, started, done = {}, 0, 0
		local start = now()
		while done < total do
			while #running < window and started < total do
				started = started + 1
				running[#running + 1] = C.zhttps_create_request_https(nil, bench.base .. path(started), "")
			end
			local before = done
			for i = #running, 1, -1 do
				local id = running[i]
				if C.zhttps_get_request_status(id) ~= 1 then
					finish(id)
					running[i] = running[#running]
					running[#running] = nil
					done = done + 1
				end
			end
			if done == before then
				pause()
			end
		end
		return now() - start
	end

	local function small(n)
		return "/id/" .. n
	end

	if (os.getenv("BENCH_PART") or "many") == "many" then
		batch(warmUp, small) -- connections open, code paths hot
		local times = {}
		for rep = 1, bench.reps do
			times[rep] = batch(count, small)
			bench.frame()
		end
		bench.putList("https.many", times)
	else
		bench.put("https.big.startKiB", bench.peakMemoryKiB())
		local times = {}
		for rep = 1, bench.reps do
			local start = now()
			local id = C.zhttps_create_request_https(nil, bench.base .. "/bytes/" .. bigBytes, "")
			while C.zhttps_get_request_status(id) == 1 do
				pause()
			end
			times[rep] = now() - start
			finish(id, bigBytes)
			bench.frame()
		end
		bench.putList("https.big", times)
		bench.put("https.big.peakKiB", bench.peakMemoryKiB())
	end
end
