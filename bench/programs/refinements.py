# Recursion through a function with optional arguments: some calls give them, some do not.
def score(n, k=None, d=None):
    if n < 2:
        s = n
    elif n % 2 == 1:
        s = score(n - 1, k=2) + score(n - 2)
    else:
        s = score(n - 1) + score(n - 2, d=1)
    if k is not None:
        s = s * k % 1000003
    if d is not None:
        s = s + d
    return s

print(score(32), score(20, k=3), score(20, d=5), score(20, k=3, d=5))
