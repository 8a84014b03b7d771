# Sort 200000 records [id group score] with a comparison function: by score, then by id.
from functools import cmp_to_key

seed = 1
records = []
for i in range(1, 200001):
    seed = (seed * 75 + 74) % 65537
    group = seed % 10
    seed = (seed * 75 + 74) % 65537
    records.append([i, group, seed % 1000])

def by_score(a, b):
    if a[2] == b[2]:
        return -1 if a[0] < b[0] else 1
    return -1 if a[2] < b[2] else 1

records.sort(key=cmp_to_key(by_score))
total = 0
for r in records:
    total = (total * 31 + r[0]) % 1000003
print(records[0][0], records[-1][0], total)
