-- A small game for the profiler: three ticks a frame (movement, enemy AI
-- in coroutines, the HUD's text), a path search every half second that
-- makes the frame spike, and garbage for the collector. Runs 600 frames:
--   orvane --fast --profile game.cpuprofile examples/profiling/game.lua
local entities = {}
for i = 1, 3000 do
  entities[i] = {x = i, y = i * 2, vx = 1, vy = -1, hp = 100}
end

local function move(e, dt)
  e.x = e.x + e.vx * dt
  e.y = e.y + e.vy * dt
  if e.y < 0 or e.y > 800 then e.vy = -e.vy end
end

local function updateMovement()
  for i = 1, #entities do move(entities[i], 0.016) end
end

-- Each enemy thinks in a coroutine of its own and yields once a frame.
local function think(e)
  while true do
    local nearest, best = nil, math.huge
    for j = 1, 40 do
      local other = entities[j]
      local d = (other.x - e.x) ^ 2 + (other.y - e.y) ^ 2
      if d < best and other ~= e then nearest, best = other, d end
    end
    e.target = nearest
    coroutine.yield()
  end
end

local thinkers = {}
for i = 1, 60 do thinkers[i] = coroutine.wrap(function() think(entities[i]) end) end

local function updateEnemies()
  for i = 1, #thinkers do thinkers[i]() end
end

local function formatHud(frame)
  local parts = {}
  for i = 1, 20 do
    parts[#parts + 1] = string.format("%s:%d/%d", "unit" .. i, entities[i].hp, frame % 100)
  end
  return table.concat(parts, " ")
end

-- A breadth-first search over a grid: the spike.
local function findPath(size)
  local seen, queue, head = {[1] = true}, {1}, 1
  while head <= #queue do
    local cell = queue[head]
    head = head + 1
    for _, step in ipairs({1, -1, size, -size}) do
      local next = cell + step
      if next >= 1 and next <= size * size and not seen[next] then
        seen[next] = true
        queue[#queue + 1] = next
      end
    end
  end
  return #queue
end

local frame = 0
local hud
local movementTick, enemiesTick, hudTick
movementTick = RegisterLuaTickEx(updateMovement, 0, "Movement")
enemiesTick = RegisterLuaTickEx(updateEnemies, 0, "Enemies")
hudTick = RegisterLuaTickEx(function()
  frame = frame + 1
  hud = formatHud(frame)
  if frame % 30 == 0 then findPath(50) end
  if frame == 600 then
    print("last hud: " .. hud:sub(1, 24))
    UnRegisterLuaTick(movementTick)
    UnRegisterLuaTick(enemiesTick)
    UnRegisterLuaTick(hudTick)
  end
end, 0, "Hud")
