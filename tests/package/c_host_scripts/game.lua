-- The C host's script: a tick that scores through the host's native
-- function, one round that fails on purpose, and a summary the host calls.
game = { title = "C host", score = 0, rounds = 0, done = false }

local tick
tick = RegisterLuaTickEx(function()
  game.rounds = game.rounds + 1
  if game.rounds == 2 then
    error("round 2 fails on purpose")
  end
  game.score = GameAdd(game.score, 10 * game.rounds)  -- the host's C function
  if game.rounds == 4 then
    UnRegisterLuaTick(tick)
    game.done = true
  end
end, 50, "rounds")

function game.summary(frames)
  return string.format("%s: %d rounds in %d frames", game.title, game.rounds, frames)
end
