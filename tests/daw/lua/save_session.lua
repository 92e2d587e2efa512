-- Phase 3: sets distinctive values on both inserts and saves the session.
dofile (os.getenv ("KESH_SCRIPTS") .. "/common.lua")

kesh_open_session ()

for name, values in pairs (kesh_saved_values) do
	local proc = kesh_insert (kesh_track (name))
	for label, value in pairs (values) do
		kesh_set (proc, label, value)
	end
end

Session:save_state ("", false, false, false, false, false)
kesh_close_session ()
