# Recursive merge sort of 180000 integers: sort copies of both halves, then merge them into a new list.
def merge_sort(items):
    if len(items) < 2:
        return items
    half = len(items) // 2
    left = merge_sort(items[:half])
    right = merge_sort(items[half:])
    out = []
    i = 0
    j = 0
    while i < len(left) and j < len(right):
        if left[i] <= right[j]:
            out.append(left[i])
            i = i + 1
        else:
            out.append(right[j])
            j = j + 1
    out.extend(left[i:])
    out.extend(right[j:])
    return out

seed = 1
numbers = []
for i in range(180000):
    seed = (seed * 75 + 74) % 65537
    numbers.append(seed * 10 + i % 10)
numbers = merge_sort(numbers)
total = 0
for n in numbers:
    total = (total * 31 + n) % 1000003
print(len(numbers), numbers[0], numbers[-1], total)
