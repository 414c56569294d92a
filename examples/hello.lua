-- A first script for the orvane runner: prints a greeting and a setting,
-- then lets a tick fire every 100 ms until it unregisters itself.
print("Hello from Orvane")

config = { speed = 1.5, name = "demo" }
DebugPrint(config, "name")
print("characters in 'Grüße': " .. EngineExport.utf8strlen("Grüße"))

local count = 0
local id
id = RegisterLuaTick(function()
  count = count + 1
  print("tick " .. count)
  if count == 3 then UnRegisterLuaTick(id) end
end, 100)
