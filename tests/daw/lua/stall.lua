-- The harness's own check: reports KESH_TICKS ticks two seconds apart, then stops reporting
-- (asleep, as a hung session would be) until the harness ends it.
dofile (os.getenv ("KESH_SCRIPTS") .. "/common.lua")

local ticks = tonumber (kesh_env ("KESH_TICKS"))

for tick = 1, ticks do
	kesh_report ("tick", tick)
	ARDOUR.LuaAPI.usleep (2000000)
end

while true do
	ARDOUR.LuaAPI.usleep (1000000)
end
