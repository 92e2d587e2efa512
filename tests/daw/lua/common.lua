-- Shared by the session scripts: Ardour's offline backend, the inserted KESHDRAVO, results as
-- "KESH <key> <values...>" lines on stdout for the test program to read.
io.stdout:setvbuf ("no")

function kesh_report (...)
	print ("KESH", ...)
end

function kesh_env (name)
	local value = os.getenv (name)
	assert (value and value ~= "", "missing environment variable " .. name)
	return value
end

function kesh_start_engine ()
	-- "None (Dummy)": no audio hardware; exports run in freewheel.
	assert (AudioEngine:set_backend ("None (Dummy)", "", ""), "no Dummy backend")
end

-- The later phases each open the session the first one made, on the Dummy backend.
function kesh_open_session ()
	kesh_start_engine ()
	assert (load_session (kesh_env ("KESH_SESSION_DIR"), kesh_env ("KESH_SESSION_NAME")), "cannot load the session")
end

function kesh_insert (track)
	local proc = track:nth_plugin (0)
	assert (not proc:isnil (), track:name () .. " has no insert")
	return proc
end

-- Ardour's VST3 parameters take normalised values (0..1); they are looked up by name.
function kesh_parameter_index (proc, label)
	local plug = proc:to_insert ():plugin (0)
	for i = 0, plug:parameter_count () - 1 do
		if plug:parameter_label (i) == label then
			return i
		end
	end
	error ("no parameter " .. label)
end

function kesh_set (proc, label, value)
	assert (ARDOUR.LuaAPI.set_processor_param (proc, kesh_parameter_index (proc, label), value), "cannot set " .. label)
end

function kesh_get (proc, label)
	return ARDOUR.LuaAPI.get_processor_param (proc, kesh_parameter_index (proc, label), true)
end

-- Lua keeps the Ardour objects it has seen (tracks, inserts, export objects) until it collects
-- them; one collected after its session closed touches a session that is gone. So every script
-- drops its references and collects before it closes the session.
function kesh_close_session ()
	collectgarbage ()
	collectgarbage ()
	close_session ()
	kesh_report ("done")
end

function kesh_track (name)
	local route = Session:route_by_name (name)
	assert (not route:isnil (), "no track " .. name)
	return route:to_track ()
end

-- The values the save phase stores and the re-open phases expect, per track.
kesh_saved_values = {
	Stereo = { Mix = 0.0, ["Level Match"] = 0.0, Output = 1.0 / 3.0, Key = 4.0 / 11.0, Tune = 1.0, Glide = 0.25 },
	Mono   = { Mix = 0.5, ["Level Match"] = 0.0, Output = 0.5, Key = 7.0 / 11.0, Tune = 1.0, Glide = 0.75 },
}
