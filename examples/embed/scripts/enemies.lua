-- A module of the game's scripts, found by require in the same archive.
local enemies = {}

function enemies.spawn(names)
  local ids = {}
  for i, name in ipairs(names) do
    ids[i] = GameSpawn(name)  -- a native function of the game
  end
  return ids
end

return enemies
