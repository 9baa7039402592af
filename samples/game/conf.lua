-- The sample game's configuration (LÖVE 0.10.2's love.conf).
function love.conf(t)
	t.identity = "game-host-sample"
	t.version = "0.10.2"

	t.window.title = "game-host sample"
	t.window.width = 640
	t.window.height = 480
	t.window.vsync = true

	-- What the sample uses; the stand-in has no others anyway.
	t.modules.audio = true
	t.modules.event = true
	t.modules.graphics = true
	t.modules.timer = true
	t.modules.window = true
	t.modules.joystick = false
	t.modules.physics = false
end
