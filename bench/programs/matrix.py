# Products of 120x120 integer matrices held as lists of rows: a = a * b mod 1000, five times.
n = 120

def make_matrix(seed):
    rows = []
    for i in range(n):
        row = []
        for j in range(n):
            seed = (seed * 75 + 74) % 65537
            row.append(seed % 100)
        rows.append(row)
    return rows, seed

def multiply(a, b):
    c = []
    for i in range(n):
        row = []
        for j in range(n):
            s = 0
            for k in range(n):
                s = s + a[i][k] * b[k][j]
            row.append(s % 1000)
        c.append(row)
    return c

a, seed = make_matrix(1)
b, seed = make_matrix(seed)
total = 0
for r in range(5):
    a = multiply(a, b)
    for i in range(n):
        for j in range(n):
            total = (total * 31 + a[i][j]) % 1000003
print(total, a[0][0], a[n - 1][n - 1])
