-- The game's main script: spawns enemies through the game's native function,
-- then plays a few rounds on a tick while the game calls it every frame. One
-- round fails on purpose, to show what the game sees of a script error.
local enemies = require("enemies")

game = { title = "Orvane embedding example", score = 0, clock = 0, done = false }

-- Called by the game every frame with the frame's length in seconds.
function game.on_frame(seconds)
  game.clock = game.clock + seconds
end

local ids = enemies.spawn({ "slime", "bat" })
print("enemies: " .. table.concat(ids, ", "))

local round = 0
local tick
tick = RegisterLuaTickEx(function()
  round = round + 1
  if round == 2 then
    error("round 2 fails on purpose")
  end
  game.score = game.score + 10 * round
  print("round " .. round .. ", score " .. game.score)
  if round == 4 then
    UnRegisterLuaTick(tick)
    game.done = true
  end
end, 100, "rounds")
