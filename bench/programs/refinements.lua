-- Recursion through a function with optional arguments: some calls give them, some do not.
local function score(n, k, d)
  local s
  if n < 2 then
    s = n
  elseif n % 2 == 1 then
    s = score(n - 1, 2) + score(n - 2)
  else
    s = score(n - 1) + score(n - 2, nil, 1)
  end
  if k ~= nil then
    s = s * k % 1000003
  end
  if d ~= nil then
    s = s + d
  end
  return s
end

print(score(32) .. " " .. score(20, 3) .. " " .. score(20, nil, 5) .. " " .. score(20, 3, 5))
