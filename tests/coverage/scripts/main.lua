-- Prints the area of the shape named by the first argument.
local shapes = dofile("shapes.lua")
local kind = ...
print(shapes.area(kind, 2))
