-- The benchmarks' game: BENCH_MODE names the benchmark (a file of this game)
-- that runs in the frame loop; its figures go to the file BENCH_OUT, and the
-- game then ends the process.
local bench = love.filesystem.load("common.lua")()
local mode = assert(os.getenv("BENCH_MODE"), "BENCH_MODE is not set")
local run = love.filesystem.load(mode .. ".lua")()

local task = coroutine.create(function()
	run(bench)
end)

function love.update()
	local ok, failure = coroutine.resume(task)
	if not ok then
		bench.put("error", (debug.traceback(task, tostring(failure)):gsub("\n", " | ")))
		bench.finish(1)
	elseif coroutine.status(task) == "dead" then
		bench.finish(0)
	end
end
