# Recursive quicksort of 300000 integers: partition into new lists around the middle element, then join.
def qsort(items):
    if len(items) < 2:
        return items
    pivot = items[len(items) // 2]
    less = []
    same = []
    more = []
    for x in items:
        if x < pivot:
            less.append(x)
        elif x > pivot:
            more.append(x)
        else:
            same.append(x)
    result = qsort(less)
    result.extend(same)
    result.extend(qsort(more))
    return result

seed = 1
numbers = []
for i in range(300000):
    seed = (seed * 75 + 74) % 65537
    numbers.append(seed * 10 + i % 10)
numbers = qsort(numbers)
total = 0
for n in numbers:
    total = (total * 31 + n) % 1000003
print(len(numbers), numbers[0], numbers[-1], total)
