-- Areas of shapes, for the coverage tests: each run covers one branch.
local shapes = {}

function shapes.area(kind, size)
  if kind == "square" then
    return size * size
  elseif kind == "circle" then
    return 3 * size * size
  end
  error("unknown shape " .. kind)
end

function shapes.never()
  return "never"
end

return shapes
