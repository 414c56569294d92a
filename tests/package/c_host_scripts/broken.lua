-- A script with a syntax error, which the host hears of through its observer.
game.broken = = true
