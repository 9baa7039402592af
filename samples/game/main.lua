-- The sample game: it starts, runs frames, says once a second that it runs,
-- and walks a tour of the system. Each file in tour/ (in file-name order)
-- returns a stop:
--   { name = "...", start = function() ... end, update = function(dt) return done end }
-- The stops run one after another; each prints what it finds. When the
-- environment variable GAME_HOST_SAMPLE_QUIT is set, the game quits after the
-- tour; otherwise it keeps running.

local STOP_TIMEOUT = 30 -- seconds a stop may take before the tour moves on

local quitAfterTour = (os.getenv("GAME_HOST_SAMPLE_QUIT") or "") ~= ""

local frames, seconds, elapsed = 0, 0, 0
local tour = {}
local current = 0
local stopTime = 0
local finished = false

local function say(format, ...)
	print(("[sample] " .. format):format(...))
	io.stdout:flush()
end

local function loadTour()
	local files = love.filesystem.getDirectoryItems("tour")
	table.sort(files)
	for _, file in ipairs(files) do
		if file:match("%.lua$") then
			local ok, stop = pcall(function()
				return assert(love.filesystem.load("tour/" .. file))()
			end)
			if ok and type(stop) == "table" then
				stop.name = stop.name or file
				tour[#tour + 1] = stop
			else
				say("tour: %s could not be loaded: %s", file, tostring(stop))
			end
		end
	end
end

local function startNext()
	while true do
		current = current + 1
		local stop = tour[current]
		if stop == nil then
			finished = true
			say("tour: finished (%d stops)", #tour)
			if quitAfterTour then
				say("quitting after the tour (GAME_HOST_SAMPLE_QUIT is set)")
				love.event.quit(0)
			end
			return
		end
		say("tour: %s", stop.name)
		stopTime = 0
		local ok, err = true, nil
		if stop.start then
			ok, err = pcall(stop.start)
		end
		if ok then
			return
		end
		say("tour: %s failed to start: %s", stop.name, tostring(err))
	end
end

local function updateStop(dt)
	local stop = tour[current]
	if stop == nil then
		return
	end
	stopTime = stopTime + dt
	local ok, done = true, true
	if stop.update then
		ok, done = pcall(stop.update, dt)
	end
	if not ok then
		say("tour: %s failed: %s", stop.name, tostring(done))
		done = true
	elseif not done and stopTime > STOP_TIMEOUT then
		say("tour: %s gave no answer in %d s; moving on", stop.name, STOP_TIMEOUT)
		done = true
	end
	if done then
		say("tour: %s done", stop.name)
		startNext()
	end
end

function love.load()
	say("started: %s %s", love._version, love.filesystem.getSource())
	loadTour()
	say("tour: %d stops", #tour)
	startNext()
end

function love.update(dt)
	frames = frames + 1
	elapsed = elapsed + dt
	while elapsed >= 1 do
		elapsed = elapsed - 1
		seconds = seconds + 1
		say("running: frame %d, %d s, %d fps", frames, seconds, love.timer.getFPS())
	end
	if not finished then
		updateStop(dt)
	end
end

function love.draw()
	local w, h = love.graphics.getDimensions()
	-- A bar that fills as the tour goes on, and a square that moves to show
	-- that frames run.
	local progress = #tour > 0 and math.min(current - 1, #tour) / #tour or 1
	if finished then
		progress = 1
	end
	love.graphics.setColor(80, 160, 90)
	love.graphics.rectangle("fill", 20, h - 40, (w - 40) * progress, 20)
	love.graphics.setColor(230, 230, 230)
	love.graphics.rectangle("line", 20, h - 40, w - 40, 20)
	local x = (frames * 2) % math.max(1, w - 40)
	love.graphics.rectangle("fill", 20 + x, h / 2 - 10, 20, 20)
end

function love.quit()
	say("quit after %d frames", frames)
end
