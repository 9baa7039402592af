-- The boot script of the engine stand-in: LÖVE 0.10.2's boot.lua, cut down to
-- what a game needs to start, run frames and quit. Loading this chunk returns
-- the boot function, which the host calls once per engine life.

require("love")

local love = love

-----------------------------------------------------------
-- Messages on standard error.
-----------------------------------------------------------

local function eprint(text)
	io.stderr:write(text, "\n")
	io.stderr:flush()
end

-- The error with a traceback, as LÖVE's error_printer prints it.
local function error_printer(msg, layer)
	local trace = debug.traceback("Error: " .. tostring(msg), 1 + (layer or 1))
	eprint((trace:gsub("\n[^\n]+$", "")))
end

-----------------------------------------------------------
-- Arguments.
-----------------------------------------------------------

love.arg = {}

-- The entry with the lowest index: the program's name.
function love.arg.getLow(a)
	local low
	for k in pairs(a) do
		if type(k) == "number" and (low == nil or k < low) then
			low = k
		end
	end
	if low == nil then
		return nil
	end
	return a[low], low
end

-- The game's source is the first entry from index 1 upward that is not an
-- option (an option starts with "--"); "--fused" anywhere marks the game
-- fused.
function love.arg.parse(a)
	local options = { fused = false }
	local source
	local i = 1
	while a[i] ~= nil do
		local v = tostring(a[i])
		if v:sub(1, 2) == "--" then
			if v == "--fused" then
				options.fused = true
			end
		elseif source == nil then
			source = v
		end
		i = i + 1
	end
	return source, options
end

local function leaf(path)
	return (path:gsub("/+$", ""):match("([^/]+)$")) or path
end

-----------------------------------------------------------
-- Start: the file system and the game's source.
-----------------------------------------------------------

local no_game -- why there is no game to run, or nil
local no_game_code = false

function love.boot()
	require("love.filesystem")

	local a = arg or {}
	love.filesystem.init((love.arg.getLow(a)))

	local source, options = love.arg.parse(a)
	love.filesystem.setFused(options.fused)

	local identity = ""
	if source == nil then
		no_game = "no game was given (arg holds no game folder or .love archive)"
	else
		local ok, err = pcall(love.filesystem.setSource, source)
		if not ok then
			no_game = ("could not mount \"%s\" as a game folder or .love archive (%s)"):format(
				source, tostring(err):gsub("^Could not set source: ", ""))
		else
			-- The source's name is the identity until conf.lua names one.
			identity = leaf(source):gsub("^%.+", ""):gsub("%.[^%.]+$", "")
			if not (love.filesystem.isFile("main.lua") or love.filesystem.isFile("conf.lua")) then
				no_game_code = true
			end
		end
	end
	love.filesystem.setIdentity(identity ~= "" and identity or "lovegame")
end

-----------------------------------------------------------
-- Event handlers.
-----------------------------------------------------------

function love.createhandlers()
	love.handlers = setmetatable({
		keypressed = function(b, s, r)
			if love.keypressed then return love.keypressed(b, s, r) end
		end,
		keyreleased = function(b, s)
			if love.keyreleased then return love.keyreleased(b, s) end
		end,
		textinput = function(t)
			if love.textinput then return love.textinput(t) end
		end,
		mousemoved = function(x, y, dx, dy, t)
			if love.mousemoved then return love.mousemoved(x, y, dx, dy, t) end
		end,
		mousepressed = function(x, y, b, t)
			if love.mousepressed then return love.mousepressed(x, y, b, t) end
		end,
		mousereleased = function(x, y, b, t)
			if love.mousereleased then return love.mousereleased(x, y, b, t) end
		end,
		wheelmoved = function(x, y)
			if love.wheelmoved then return love.wheelmoved(x, y) end
		end,
		focus = function(f)
			if love.focus then return love.focus(f) end
		end,
		visible = function(v)
			if love.visible then return love.visible(v) end
		end,
		resize = function(w, h)
			if love.resize then return love.resize(w, h) end
		end,
		lowmemory = function()
			if love.lowmemory then love.lowmemory() end
			collectgarbage()
			collectgarbage()
		end,
		quit = function()
			return
		end,
	}, {
		__index = function(_, name)
			error("Unknown event: " .. tostring(name))
		end,
	})
end

-----------------------------------------------------------
-- Configuration and the game's scripts.
-----------------------------------------------------------

function love.init()
	local c = {
		title = "Untitled",
		version = love._version,
		window = {
			width = 800,
			height = 600,
			x = nil,
			y = nil,
			minwidth = 1,
			minheight = 1,
			fullscreen = false,
			fullscreentype = "desktop",
			display = 1,
			vsync = true,
			msaa = 0,
			borderless = false,
			resizable = false,
			centered = true,
			highdpi = false,
		},
		modules = {
			event = true, keyboard = true, mouse = true, timer = true, joystick = true, touch = true,
			image = true, graphics = true, audio = true, math = true, physics = true, sound = true,
			system = true, font = true, thread = true, window = true, video = true,
		},
		audio = { mixwithsystem = true },
		console = false,
		identity = false,
		appendidentity = false,
		externalstorage = false,
		accelerometerjoystick = true,
		gammacorrect = false,
	}

	local confok, conferr
	if (not love.conf) and love.filesystem and love.filesystem.isFile("conf.lua") then
		confok, conferr = pcall(require, "conf")
	end
	if love.conf then
		confok, conferr = pcall(love.conf, c)
		-- A failing love.conf is reported once the modules are loaded.
	end

	-- The engine's modules, in LÖVE's order; this stand-in has only some of
	-- them, and loads those that it has and the configuration asks for.
	for _, v in ipairs {
		"thread", "timer", "event", "keyboard", "joystick", "mouse", "touch", "sound", "system", "audio",
		"image", "video", "font", "window", "graphics", "math", "physics",
	} do
		if c.modules[v] and package.preload["love." .. v] then
			require("love." .. v)
		end
	end

	if love.event then
		love.createhandlers()
	end

	c.version = tostring(c.version)
	if not love.isVersionCompatible(c.version) then
		print(("This game indicates it was made for version '%s' of LOVE.\n" ..
			"It may not be compatible with the running version (%s)."):format(c.version, love._version))
	end

	if not confok and conferr then
		error(conferr)
	end

	if c.window and c.modules.window and love.window then
		assert(love.window.setMode(c.window.width, c.window.height, {
			fullscreen = c.window.fullscreen,
			vsync = c.window.vsync,
			resizable = c.window.resizable,
			minwidth = c.window.minwidth,
			minheight = c.window.minheight,
			borderless = c.window.borderless,
			centered = c.window.centered,
			highdpi = c.window.highdpi,
			x = c.window.x,
			y = c.window.y,
		}), "Could not set window mode")
		love.window.setTitle(c.window.title or c.title)
	end

	-- The first time step: making the window can take a while.
	if love.timer then
		love.timer.step()
	end

	if love.filesystem then
		love.filesystem.setIdentity(c.identity or love.filesystem.getIdentity(), c.appendidentity)
		if love.filesystem.isFile("main.lua") then
			require("main")
		end
	end

	if no_game_code then
		error("No code to run\nYour game might be packaged incorrectly\nMake sure main.lua is at the top level of the zip")
	end
end

-----------------------------------------------------------
-- The frame loop.
-----------------------------------------------------------

function love.run()
	if love.load then love.load(arg) end

	-- The first frame's dt should not include the time love.load took.
	if love.timer then love.timer.step() end

	local dt = 0

	while true do
		-- Events, and between frames the main queue's work (love.event.pump).
		if love.event then
			love.event.pump()
			for name, a, b, c, d, e, f in love.event.poll() do
				if name == "quit" then
					if not love.quit or not love.quit() then
						return a
					end
				end
				love.handlers[name](a, b, c, d, e, f)
			end
		end

		if love.timer then
			love.timer.step()
			dt = love.timer.getDelta()
		end

		if love.update then love.update(dt) end

		if love.graphics and love.graphics.isActive() then
			love.graphics.clear(love.graphics.getBackgroundColor())
			love.graphics.origin()
			if love.draw then love.draw() end
			love.graphics.present()
		end

		if love.timer then love.timer.sleep(0.001) end
	end
end

-----------------------------------------------------------
-- Screens: frames shown for a short while, ended early by a quit event.
-----------------------------------------------------------

local function load_screen_modules()
	for _, v in ipairs { "timer", "event", "window", "graphics" } do
		pcall(require, "love." .. v)
	end
end

local function run_screen(seconds, r, g, b)
	local clock = love.timer and love.timer.getTime or os.clock
	local deadline = clock() + seconds
	while clock() < deadline do
		if love.event then
			love.event.pump()
			for name in love.event.poll() do
				if name == "quit" then
					return
				end
			end
		end
		if love.graphics and love.graphics.isActive() then
			love.graphics.clear(r, g, b)
			love.graphics.present()
		end
		if love.timer then
			love.timer.sleep(0.01)
		else
			-- No timer module: wait without one.
			local until_ = os.clock() + 0.01
			repeat until os.clock() >= until_
		end
	end
end

-- The no-game screen: no source could be mounted.
function love.nogame(reason)
	eprint("love: no game to run: " .. tostring(reason))
	eprint("love: give a game folder or a .love archive as the first argument that is not an option.")
	load_screen_modules()
	if love.window and not love.window.isOpen() then
		pcall(love.window.setMode, 800, 600, {})
		pcall(love.window.setTitle, "No game")
	end
	run_screen(2, 89, 157, 220)
end

-- The error screen: the error and its traceback on standard error, then a
-- short while of frames. A game may replace love.errhand, as in LÖVE.
function love.errhand(msg)
	msg = tostring(msg)
	error_printer(msg, 3)
	if love.audio then pcall(love.audio.stop) end
	load_screen_modules()
	if love.window and not love.window.isOpen() then
		pcall(love.window.setMode, 800, 600, {})
	end
	run_screen(1, 137, 18, 20)
end

local function deferErrhand(...)
	local handler = love.errhand or error_printer
	return handler(...)
end

-----------------------------------------------------------
-- The end of a life: close the window and release PhysicsFS, so that the
-- next life can start the engine again.
-----------------------------------------------------------

local function shutdown()
	if love.window and love.window.close then
		pcall(love.window.close)
	end
	if love.filesystem and love.filesystem._deinit then
		pcall(love.filesystem._deinit)
	end
end

-----------------------------------------------------------
-- The boot function: 1 after a failure, else the game's quit value or 0.
-----------------------------------------------------------

return function()
	local ok = xpcall(love.boot, error_printer)
	if not ok then
		shutdown()
		return 1
	end

	if no_game then
		xpcall(love.nogame, error_printer, no_game)
		shutdown()
		return 0
	end

	ok = xpcall(love.init, deferErrhand)
	if not ok then
		shutdown()
		return 1
	end

	local retval
	ok, retval = xpcall(love.run, deferErrhand)
	shutdown()
	if not ok then
		return 1
	end
	if retval == nil then
		return 0
	end
	return retval
end
