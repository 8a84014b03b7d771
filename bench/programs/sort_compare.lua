-- Sort 200000 records {id, group, score} with a comparison function: by score, then by id.
local seed = 1
local records = {}
for i = 1, 200000 do
  seed = (seed * 75 + 74) % 65537
  local group = seed % 10
  seed = (seed * 75 + 74) % 65537
  records[i] = {i, group, seed % 1000}
end

local function by_score(a, b)
  if a[3] == b[3] then
    return a[1] < b[1]
  end
  return a[3] < b[3]
end

table.sort(records, by_score)
local total = 0
for _, r in ipairs(records) do
  total = (total * 31 + r[1]) % 1000003
end
print(records[1][1] .. " " .. records[#records][1] .. " " .. total)
