-- Products of 120x120 integer matrices held as tables of rows: a = a * b mod 1000, five times.
local n = 120

local function make_matrix(seed)
  local rows = {}
  for i = 1, n do
    local row = {}
    for j = 1, n do
      seed = (seed * 75 + 74) % 65537
      row[j] = seed % 100
    end
    rows[i] = row
  end
  return rows, seed
end

local function multiply(a, b)
  local c = {}
  for i = 1, n do
    local row = {}
    for j = 1, n do
      local s = 0
      for k = 1, n do
        s = s + a[i][k] * b[k][j]
      end
      row[j] = s % 1000
    end
    c[i] = row
  end
  return c
end

local a, seed = make_matrix(1)
local b
b, seed = make_matrix(seed)
local total = 0
for r = 1, 5 do
  a = multiply(a, b)
  for i = 1, n do
    for j = 1, n do
      total = (total * 31 + a[i][j]) % 1000003
    end
  end
end
print(total .. " " .. a[1][1] .. " " .. a[n][n])
