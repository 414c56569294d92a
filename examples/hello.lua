-- A first script for the orvane runner: prints a greeting and a table.
local greeting = "Hello from Orvane"
print(greeting)

config = { speed = 1.5, name = "demo" }
DebugPrint(config, "name")
print("memory pool in use: " .. collectgarbage("count") .. " KB counted by Lua")
