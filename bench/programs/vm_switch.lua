-- A small stack machine whose dispatch is a chain of tests on the opcode, running a counting loop program 1500 times.
local PUSH, LOAD, STORE, ADD, SUB, MUL, MOD, JLT, JMP, HALT = 0, 1, 2, 3, 4, 5, 6, 7, 8, 9

-- r1 = i, r2 = sum, r3 = n; while i < n: sum = (sum + i * i) % 1000003; i = i + 1
local program = {
  PUSH, 0, STORE, 1,
  PUSH, 0, STORE, 2,
  LOAD, 1, LOAD, 3, JLT, 16, HALT,
  LOAD, 2, LOAD, 1, LOAD, 1, MUL, ADD, PUSH, 1000003, MOD, STORE, 2,
  LOAD, 1, PUSH, 1, ADD, STORE, 1,
  JMP, 9,
}

local function run(code, n)
  local regs = {0, 0, n}
  local stack = {}
  local sp = 0
  local pc = 1
  local steps = 0
  while true do
    local op = code[pc]
    steps = steps + 1
    if op == PUSH then
      sp = sp + 1
      stack[sp] = code[pc + 1]
      pc = pc + 2
    elseif op == LOAD then
      sp = sp + 1
      stack[sp] = regs[code[pc + 1]]
      pc = pc + 2
    elseif op == STORE then
      regs[code[pc + 1]] = stack[sp]
      sp = sp - 1
      pc = pc + 2
    elseif op == ADD then
      sp = sp - 1
      stack[sp] = stack[sp] + stack[sp + 1]
      pc = pc + 1
    elseif op == SUB then
      sp = sp - 1
      stack[sp] = stack[sp] - stack[sp + 1]
      pc = pc + 1
    elseif op == MUL then
      sp = sp - 1
      stack[sp] = stack[sp] * stack[sp + 1]
      pc = pc + 1
    elseif op == MOD then
      sp = sp - 1
      stack[sp] = stack[sp] % stack[sp + 1]
      pc = pc + 1
    elseif op == JLT then
      sp = sp - 2
      if stack[sp + 1] < stack[sp + 2] then
        pc = code[pc + 1]
      else
        pc = pc + 2
      end
    elseif op == JMP then
      pc = code[pc + 1]
    elseif op == HALT then
      return regs[2], steps
    else
      error("bad opcode " .. op)
    end
  end
end

local total = 0
local steps = 0
for k = 0, 1499 do
  local result, count = run(program, 200 + k % 50)
  total = (total + result) % 1000003
  steps = steps + count
end
print(total .. " " .. steps)
