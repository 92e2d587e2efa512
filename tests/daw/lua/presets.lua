-- Factory presets in Ardour: a session with KESHDRAVO inserted as LV2 (from ~/.lv2) and as VST3
-- (from ~/.vst3). Reports the presets Ardour lists for each format, loads the LV2 preset named
-- KESH_PRESET through Ardour's own preset loading, and saves the session, whose plug-in state the
-- test then reads. Labels are reported with "_" for spaces.
dofile (os.getenv ("KESH_SCRIPTS") .. "/common.lua")

kesh_start_engine ()
assert (create_session (kesh_env ("KESH_SESSION_DIR"), kesh_env ("KESH_SESSION_NAME"),
                        tonumber (kesh_env ("KESH_SAMPLE_RATE"))), "cannot create the session")

local formats = { LV2 = ARDOUR.PluginType.LV2, VST3 = ARDOUR.PluginType.VST3 }

for info in ARDOUR.LuaAPI.list_plugins ():iter () do
	for format, type in pairs (formats) do
		if info.type == type and info.name == "KESHDRAVO" then
			for preset in info:get_presets (false):iter () do
				kesh_report ("listed", format, (preset.label:gsub (" ", "_")))
			end
		end
	end
end

Session:new_audio_track (2, 2, nil, 1, "Presets", -1, ARDOUR.TrackMode.Normal, true)
local track = kesh_track ("Presets")
local proc = ARDOUR.LuaAPI.new_plugin (Session, "KESHDRAVO", ARDOUR.PluginType.LV2, "")
assert (not proc:isnil (), "cannot instantiate KESHDRAVO as LV2")
assert (track:add_processor_by_index (proc, 0, nil, true) == 0, "cannot insert KESHDRAVO")

local plug = proc:to_insert ():plugin (0)
local preset = plug:preset_by_label (kesh_env ("KESH_PRESET"))
assert (preset and preset.valid, "Ardour has no preset " .. kesh_env ("KESH_PRESET"))
assert (plug:load_preset (preset), "Ardour could not load " .. preset.label)
kesh_report ("loaded", (plug:last_preset ().label:gsub (" ", "_")))

plug, preset, proc, track = nil, nil, nil, nil
Session:save_state ("", false, false, false, false, false)
kesh_close_session ()
