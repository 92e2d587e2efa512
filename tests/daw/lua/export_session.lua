-- Phase 2 (run many times, one process each): exports each track alone, with its insert
-- switched off (the input as KESHDRAVO receives it), at Mix 0 / Level Match off / Output -12 dB,
-- and with the default voice. Several rounds per process, one export object each, released
-- right after its export.
dofile (os.getenv ("KESH_SCRIPTS") .. "/common.lua")

kesh_open_session ()
local folder = kesh_env ("KESH_EXPORT_DIR")
local preset = kesh_env ("KESH_EXPORT_PRESET")
local rounds = tonumber (kesh_env ("KESH_ROUNDS"))

local function export (file)
	local e = Session:simple_export ()
	e:set_folder (folder)
	e:set_name (file)
	e:set_range (Session:current_start_sample (), Session:current_end_sample ())
	assert (e:set_preset (preset), "no export preset " .. preset)
	assert (e:check_outputs (), "nothing to export")
	assert (e:run_export (), "export failed: " .. file)
	e = nil
	collectgarbage ()
	collectgarbage ()
	kesh_report ("exported", file)
end

-- A mute set from this thread is a request that the engine carries out in a later process cycle
-- (the control reads unchanged until then; on a busy machine, after the session has just loaded,
-- that can be after the next export has started, which then renders the muted track too). So each
-- mute is waited for.
local function mute (track, yes)
	local control = track:mute_control ()
	control:set_value (yes and 1 or 0, PBD.GroupControlDisposition.NoGroup)

	for _ = 1, 300 do
		if control:muted () == yes then
			return
		end
		ARDOUR.LuaAPI.wait_for_process_callback (1, 100)
	end

	error ("the engine did not carry out the mute of " .. track:name ())
end

local tracks = { kesh_track ("Stereo"), kesh_track ("Mono") }
local defaults = {}
for _, track in ipairs (tracks) do
	local proc = kesh_insert (track)
	defaults[track:name ()] = { Mix = kesh_get (proc, "Mix"), ["Level Match"] = kesh_get (proc, "Level Match"), Output = kesh_get (proc, "Output") }
end

for round = 1, rounds do
	for _, track in ipairs (tracks) do
		for _, other in ipairs (tracks) do
			mute (other, other ~= track)
		end

		local proc = kesh_insert (track)
		local name = track:name ()

		kesh_set (proc, "Mix", 0.0)
		kesh_set (proc, "Level Match", 0.0)
		kesh_set (proc, "Output", 1.0 / 3.0)   -- -12 dB on a -24..+12 dB range
		proc:deactivate ()
		export (name .. "-dry-" .. round)
		proc:activate ()
		export (name .. "-gain-" .. round)

		for label, value in pairs (defaults[name]) do
			kesh_set (proc, label, value)
		end
		export (name .. "-voice-" .. round)
	end
end

for _, track in ipairs (tracks) do
	mute (track, false)
end

tracks = nil
kesh_close_session ()
