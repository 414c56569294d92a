-- A level that leaks. Every enemy registers a tick for its animation, and
-- despawning forgets to unregister it: the tick keeps its function in the
-- registry, and the function's upvalue keeps the enemy. Run it with
--   orvane --heap-track --frames 1 leak.lua
-- (docs/memory.md, "Hunting leaks", walks through what it prints).
local heap = require("orvane.heap")

Enemy = {__name = "Enemy"}
Enemy.__index = Enemy

World = {entities = {}}

function Enemy.spawn(id)
  local enemy = setmetatable({id = id, hp = 100, path = {}}, Enemy)
  enemy.tick = RegisterLuaTickEx(function() enemy.frame = (enemy.frame or 0) + 1 end, 1000, "enemy")
  World.entities[id] = enemy
end

function Enemy:despawn()
  World.entities[self.id] = nil
  -- forgotten: UnRegisterLuaTick(self.tick)
end

local function playLevel(enemies)
  for id = 1, enemies do Enemy.spawn(id) end
  for _, enemy in pairs(World.entities) do enemy:despawn() end
  collectgarbage()
end

playLevel(1000)
heap.snapshot("level1.heapsnapshot")
playLevel(1000)
heap.snapshot("level2.heapsnapshot")
print(heap.summary())
print(heap.diff())
-- The diff names some of the new objects by id; the path shows what holds one.
print(heap.path(tonumber(heap.diff():match("e%.g%. @(%d+)"))))
