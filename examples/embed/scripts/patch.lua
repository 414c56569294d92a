-- A patch with a syntax error, to show what the game sees of a script that
-- does not compile.
game.bonus = = 10
