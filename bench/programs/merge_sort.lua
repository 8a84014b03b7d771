-- Recursive merge sort of 180000 integers: sort copies of both halves, then merge them into a new table.
local function merge_sort(items)
  local count = #items
  if count < 2 then
    return items
  end
  local half = count // 2
  local left = merge_sort(table.move(items, 1, half, 1, {}))
  local right = merge_sort(table.move(items, half + 1, count, 1, {}))
  local out = {}
  local i, j = 1, 1
  while i <= #left and j <= #right do
    if left[i] <= right[j] then
      out[#out + 1] = left[i]
      i = i + 1
    else
      out[#out + 1] = right[j]
      j = j + 1
    end
  end
  table.move(left, i, #left, #out + 1, out)
  table.move(right, j, #right, #out + 1, out)
  return out
end

local seed = 1
local numbers = {}
for i = 0, 179999 do
  seed = (seed * 75 + 74) % 65537
  numbers[#numbers + 1] = seed * 10 + i % 10
end
numbers = merge_sort(numbers)
local total = 0
for _, n in ipairs(numbers) do
  total = (total * 31 + n) % 1000003
end
print(#numbers .. " " .. numbers[1] .. " " .. numbers[#numbers] .. " " .. total)
