# Breadth-first search over a 200x200 grid with walls, from 45 starting cells, with a queue.
from collections import deque

W = 200
H = 200
seed = 1
walls = []
for i in range(W * H):
    seed = (seed * 75 + 74) % 65537
    walls.append(seed % 100 < 28)

def bfs(start):
    dist = [-1] * (W * H)
    dist[start] = 0
    queue = deque([start])
    reached = 0
    total = 0
    while queue:
        c = queue.popleft()
        d = dist[c] + 1
        reached = reached + 1
        total = total + d - 1
        x = c % W
        if c >= W:
            n = c - W
            if not walls[n] and dist[n] < 0:
                dist[n] = d
                queue.append(n)
        if c < W * H - W:
            n = c + W
            if not walls[n] and dist[n] < 0:
                dist[n] = d
                queue.append(n)
        if x > 0:
            n = c - 1
            if not walls[n] and dist[n] < 0:
                dist[n] = d
                queue.append(n)
        if x < W - 1:
            n = c + 1
            if not walls[n] and dist[n] < 0:
                dist[n] = d
                queue.append(n)
    return reached, total

result = 0
for k in range(45):
    start = (k * 3337) % (W * H)
    walls[start] = False
    reached, total = bfs(start)
    result = (result * 31 + reached * 7 + total) % 1000003
print(result)
