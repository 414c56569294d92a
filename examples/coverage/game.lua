-- The coverage example: a few frames of a small game whose test level
-- never lets an enemy flee. Run it from this folder:
--   orvane --fast --coverage game.info game.lua
-- then genhtml -o html game.info (docs/coverage.md).
local enemies = dofile("enemies.lua")

local level = {
  enemies.spawn("grunt", 3, 1),
  enemies.spawn("grunt", 8, 2),
  enemies.spawn("archer", 5, 6),
}

local frame = 0
local tick
tick = RegisterLuaTick(function()
  frame = frame + 1
  for _, enemy in ipairs(level) do
    enemies.update(enemy, 0.016)
  end
  if frame == 30 then
    print(enemies.summary(level))
    UnRegisterLuaTick(tick)
  end
end, 16)
