-- Objects with methods: 500 shapes made from a prototype, weighed and grown 3000 times,
-- each replaced by a shrunken copy of itself when it grows too wide.
local Shape = {}
Shape.__index = Shape

function Shape.new(w, h, hits)
  return setmetatable({w = w, h = h, hits = hits}, Shape)
end

function Shape:area()
  return self.w * self.h
end

function Shape:weight(density)
  self.hits = self.hits + 1
  return self:area() * density
end

function Shape:grow(d)
  self.w = self.w + d
  self.h = self.h + d % 3
end

function Shape:shrunk()
  return Shape.new(self.w % 7 + 1, self.h % 5 + 1, self.hits)
end

local shapes = {}
for i = 1, 500 do
  shapes[i] = Shape.new(i % 7 + 1, i % 5 + 1, 0)
end

local total = 0
for step = 1, 3000 do
  for k = 1, 500 do
    local s = shapes[k]
    total = (total + s:weight(3)) % 1000003
    s:grow(step % 4)
    if s.w > 30 then
      shapes[k] = s:shrunk()
    end
  end
end

local hits = 0
for _, s in ipairs(shapes) do
  hits = hits + s.hits
end
print(total .. " " .. hits)
