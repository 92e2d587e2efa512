-- Phase 4: a fresh process loads the saved session and reports every saved value as the
-- insert now holds it.
dofile (os.getenv ("KESH_SCRIPTS") .. "/common.lua")

kesh_open_session ()

for name, values in pairs (kesh_saved_values) do
	local proc = kesh_insert (kesh_track (name))
	for label, expected in pairs (values) do
		kesh_report ("value", name, label:gsub (" ", "_"), string.format ("%.9f", kesh_get (proc, label)), string.format ("%.9f", expected))
	end
end

kesh_close_session ()
