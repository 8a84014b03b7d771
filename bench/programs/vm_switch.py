# A small stack machine whose dispatch is a chain of tests on the opcode, running a counting loop program 1500 times.
PUSH, LOAD, STORE, ADD, SUB, MUL, MOD, JLT, JMP, HALT = range(10)

# r0 = i, r1 = sum, r2 = n; while i < n: sum = (sum + i * i) % 1000003; i = i + 1
program = [
    PUSH, 0, STORE, 0,
    PUSH, 0, STORE, 1,
    LOAD, 0, LOAD, 2, JLT, 15, HALT,
    LOAD, 1, LOAD, 0, LOAD, 0, MUL, ADD, PUSH, 1000003, MOD, STORE, 1,
    LOAD, 0, PUSH, 1, ADD, STORE, 0,
    JMP, 8,
]

def run(code, n):
    regs = [0, 0, n]
    stack = []
    pc = 0
    steps = 0
    while True:
        op = code[pc]
        steps += 1
        if op == PUSH:
            stack.append(code[pc + 1])
            pc += 2
        elif op == LOAD:
            stack.append(regs[code[pc + 1]])
            pc += 2
        elif op == STORE:
            regs[code[pc + 1]] = stack.pop()
            pc += 2
        elif op == ADD:
            b = stack.pop()
            stack.append(stack.pop() + b)
            pc += 1
        elif op == SUB:
            b = stack.pop()
            stack.append(stack.pop() - b)
            pc += 1
        elif op == MUL:
            b = stack.pop()
            stack.append(stack.pop() * b)
            pc += 1
        elif op == MOD:
            b = stack.pop()
            stack.append(stack.pop() % b)
            pc += 1
        elif op == JLT:
            b = stack.pop()
            a = stack.pop()
            if a < b:
                pc = code[pc + 1]
            else:
                pc += 2
        elif op == JMP:
            pc = code[pc + 1]
        elif op == HALT:
            return regs[1], steps
        else:
            raise ValueError(op)

total = 0
steps = 0
for k in range(1500):
    result, count = run(program, 200 + k % 50)
    total = (total + result) % 1000003
    steps += count
print(total, steps)
