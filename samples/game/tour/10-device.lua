-- Tour stop: the device — hide the status bar, then the locale, the hardware
-- model and whether an earlier release left preferences behind; last, ask for
-- the rating prompt. Texts come copied into buffers the game owns; a result
-- equal to the buffer's size means the text may have been cut, so the buffer
-- grows and the call is made again.
local ffi = require("ffi")

ffi.cdef([[
void dw_init_ios(void);
long dw_get_current_locale(char *buffer, size_t capacity);
size_t dw_get_device_model(char *buffer, size_t capacity);
size_t dw_get_nsuserdefaults_data(char *buffer, size_t capacity);
void skw_request_review(void);
]])

local C = ffi.C

local stop = { name = "device" }

local function say(format, ...)
	print(("[device] " .. format):format(...))
end

-- The whole text of one query: only a count below the capacity proves it whole.
local function text(query)
	local capacity = 64
	while true do
		local buffer = ffi.new("char[?]", capacity)
		local count = tonumber(query(buffer, capacity))
		if count < capacity then
			return ffi.string(buffer, count)
		end
		capacity = capacity * 4
	end
end

function stop.start()
	C.dw_init_ios()
	say("status bar hidden")
	say("locale: %s", text(C.dw_get_current_locale))
	say("model: %s", text(C.dw_get_device_model))

	local legacy = text(C.dw_get_nsuserdefaults_data)
	local keys = {}
	-- The keys of the top dictionary are the lines indented by one tab.
	for key in legacy:gmatch("\n\t<key>([^<]*)</key>") do
		keys[#keys + 1] = key
	end
	if #keys == 0 then
		say("legacy preferences: none")
	else
		say("legacy preferences: %s (%d bytes of XML)", table.concat(keys, ", "), #legacy)
	end

	C.skw_request_review()
	say("rating prompt asked for")
end

function stop.update()
	return true
end

return stop
