-- Recursive quicksort of 300000 integers: partition into new tables around the middle element, then join.
local function qsort(items)
  if #items < 2 then
    return items
  end
  local pivot = items[#items // 2 + 1]
  local less, same, more = {}, {}, {}
  for _, x in ipairs(items) do
    if x < pivot then
      less[#less + 1] = x
    elseif x > pivot then
      more[#more + 1] = x
    else
      same[#same + 1] = x
    end
  end
  local result = qsort(less)
  table.move(same, 1, #same, #result + 1, result)
  local sorted_more = qsort(more)
  table.move(sorted_more, 1, #sorted_more, #result + 1, result)
  return result
end

local seed = 1
local numbers = {}
for i = 0, 299999 do
  seed = (seed * 75 + 74) % 65537
  numbers[#numbers + 1] = seed * 10 + i % 10
end
numbers = qsort(numbers)
local total = 0
for _, n in ipairs(numbers) do
  total = (total * 31 + n) % 1000003
end
print(#numbers .. " " .. numbers[1] .. " " .. numbers[#numbers] .. " " .. total)
