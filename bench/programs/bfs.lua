-- Breadth-first search over a 200x200 grid with walls, from 45 starting cells, with a queue.
local W, H = 200, 200
local seed = 1
local walls = {}
for i = 0, W * H - 1 do
  seed = (seed * 75 + 74) % 65537
  walls[i] = seed % 100 < 28
end

local function bfs(start)
  local dist = {}
  for i = 0, W * H - 1 do dist[i] = -1 end
  dist[start] = 0
  local queue = {start}
  local head, tail = 1, 1
  local reached, total = 0, 0
  while head <= tail do
    local c = queue[head]
    queue[head] = nil
    head = head + 1
    local d = dist[c] + 1
    reached = reached + 1
    total = total + d - 1
    local x = c % W
    if c >= W then
      local n = c - W
      if not walls[n] and dist[n] < 0 then
        dist[n] = d
        tail = tail + 1
        queue[tail] = n
      end
    end
    if c < W * H - W then
      local n = c + W
      if not walls[n] and dist[n] < 0 then
        dist[n] = d
        tail = tail + 1
        queue[tail] = n
      end
    end
    if x > 0 then
      local n = c - 1
      if not walls[n] and dist[n] < 0 then
        dist[n] = d
        tail = tail + 1
        queue[tail] = n
      end
    end
    if x < W - 1 then
      local n = c + 1
      if not walls[n] and dist[n] < 0 then
        dist[n] = d
        tail = tail + 1
        queue[tail] = n
      end
    end
  end
  return reached, total
end

local result = 0
for k = 0, 44 do
  local start = (k * 3337) % (W * H)
  walls[start] = false
  local reached, total = bfs(start)
  result = (result * 31 + reached * 7 + total) % 1000003
end
print(result)
