-- Tour stop: the engine itself — its version, the arg table the host built,
-- and whether the game runs fused (from the application bundle).
local stop = { name = "engine" }

local function say(format, ...)
	print(("[engine] " .. format):format(...))
end

function stop.start()
	local major, minor, revision, codename = love.getVersion()
	say("LÖVE %d.%d.%d (%s), running on %s", major, minor, revision, codename, love._os)

	local indices = {}
	for k in pairs(arg) do
		if type(k) == "number" then
			indices[#indices + 1] = k
		end
	end
	table.sort(indices)
	for _, k in ipairs(indices) do
		say("arg[%d] = %s", k, tostring(arg[k]))
	end

	say("fused: %s", tostring(love.filesystem.isFused()))
	say("source: %s", love.filesystem.getSource())
	say("save folder: %s", love.filesystem.getSaveDirectory())
	if love.window and love.window.isOpen() then
		local w, h = love.window.getMode()
		say("window: %dx%d \"%s\"", w, h, love.window.getTitle())
	else
		say("window: none")
	end
	say("audio: %s", love.audio and "loaded" or "off")
end

function stop.update()
	return true
end

return stop
