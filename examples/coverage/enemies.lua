-- Enemies of the coverage example: they walk towards the player and
-- attack when close; fleeing and healing never happen in the test level.
local enemies = {}

local speeds = { grunt = 2, archer = 1.5 }

function enemies.spawn(kind, x, y)
  return { kind = kind, x = x, y = y, health = 10, state = "walk" }
end

local function distance(enemy)
  return math.sqrt(enemy.x * enemy.x + enemy.y * enemy.y)
end

function enemies.update(enemy, dt)
  if enemy.health < 3 then
    enemy.state = "flee"
    enemy.x = enemy.x + speeds[enemy.kind] * dt
  elseif distance(enemy) < 1 then
    enemy.state = "attack"
  else
    local step = speeds[enemy.kind] * dt
    enemy.x = enemy.x - step
    enemy.y = enemy.y - step
  end
end

function enemies.heal(enemy, amount)
  enemy.health = math.min(10, enemy.health + amount)
  return enemy.health
end

function enemies.summary(list)
  local walking = 0
  for _, enemy in ipairs(list) do
    if enemy.state == "walk" then walking = walking + 1 end
  end
  return walking .. " of " .. #list .. " enemies still walking"
end

return enemies
