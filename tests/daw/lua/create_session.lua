-- Phase 1: a new session with a stereo and a mono track, each with strict I/O (Ardour's default
-- for tracks made in its editor) and KESHDRAVO inserted. Reports what Ardour's scan found and
-- the channel configuration Ardour chose for each insert.
dofile (os.getenv ("KESH_SCRIPTS") .. "/common.lua")

kesh_start_engine ()
local dir, name = kesh_env ("KESH_SESSION_DIR"), kesh_env ("KESH_SESSION_NAME")
assert (create_session (dir, name, tonumber (kesh_env ("KESH_SAMPLE_RATE"))), "cannot create the session")

for info in ARDOUR.LuaAPI.list_plugins ():iter () do
	if info.type == ARDOUR.PluginType.VST3 and info.name == "KESHDRAVO" then
		kesh_report ("scan", info.name, info.creator, info.category)
	end
end

Session:new_audio_track (2, 2, nil, 1, "Stereo", -1, ARDOUR.TrackMode.Normal, true)
Session:new_audio_track (1, 2, nil, 1, "Mono", -1, ARDOUR.TrackMode.Normal, true)

for track in Session:get_tracks ():iter () do
	track:set_strict_io (true)
	local proc = ARDOUR.LuaAPI.new_plugin (Session, "KESHDRAVO", ARDOUR.PluginType.VST3, "")
	assert (not proc:isnil (), "cannot instantiate KESHDRAVO")
	assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "cannot insert KESHDRAVO")

	local insert = proc:to_insert ()
	local plug = insert:plugin (0)
	kesh_report ("insert", track:name (), insert:input_streams ():n_audio (), insert:output_streams ():n_audio (),
	             plug:parameter_count (), plug:parameter_label (plug:parameter_count () - 1))
end

Session:save_state ("", false, false, false, false, false)
kesh_close_session ()
