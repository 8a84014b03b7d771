# Objects with methods: 500 shapes made from a prototype, weighed and grown 3000 times,
# each replaced by a shrunken copy of itself when it grows too wide.
class Shape:
    def __init__(self, w, h, hits):
        self.w = w
        self.h = h
        self.hits = hits

    def area(self):
        return self.w * self.h

    def weight(self, density):
        self.hits = self.hits + 1
        return self.area() * density

    def grow(self, d):
        self.w = self.w + d
        self.h = self.h + d % 3

    def shrunk(self):
        return Shape(self.w % 7 + 1, self.h % 5 + 1, self.hits)

shapes = []
for i in range(1, 501):
    shapes.append(Shape(i % 7 + 1, i % 5 + 1, 0))

total = 0
for step in range(1, 3001):
    for k in range(500):
        s = shapes[k]
        total = (total + s.weight(3)) % 1000003
        s.grow(step % 4)
        if s.w > 30:
            shapes[k] = s.shrunk()

hits = 0
for s in shapes:
    hits = hits + s.hits
print(total, hits)
