// The arena: one reserved range below 4 GiB, pages committed on demand and returned
// to the system when released, so that freed frames cost no resident memory.
#include "runtime/platform/virtual_memory.h"

#include <sys/mman.h>
#include <sys/resource.h>

#include <map>

namespace zav {
namespace platform {

namespace {
// Offsets (addresses) are handed out from `bump`; released ranges are kept
// by address and coalesced, and reused first-fit before the bump pointer moves.
u64 bump = 0;
std::map<u64, u64> free_ranges;  // offset -> bytes
std::map<u64, u64> live_ranges;  // offset -> bytes

constexpr u64 PAGE = 4096;

// Recently released ranges stay committed up to this many bytes, so that a
// program that keeps making and dropping frames does not pay a page fault on
// every page of every new frame. Beyond it, pages go back to the system.
// One series frame's worth: a collection that frees several frames is
// followed by a new one at most, and what more is kept is resident memory
// nothing uses (8 MB of it in a program that sorts large blocks, at its peak).
constexpr u64 WARM_LIMIT = u64(2) << 20;
std::multimap<u64, u64> warm;  // bytes -> offset, committed and writable
u64 warm_total = 0;

u64 take_warm(u64 bytes) {
    auto it = warm.lower_bound(bytes);
    if (it == warm.end()) return 0;
    u64 size = it->first, start = it->second;
    warm.erase(it);
    warm_total -= size;
    if (size > bytes) {
        warm.emplace(size - bytes, start + bytes);
        warm_total += size - bytes;
    }
    return start;
}

// Ranges of a huge page or more (every series frame, big buffers) start
// on a huge-page boundary and are advised as such: a frame then costs one
// page fault instead of 512, and a big table probed at random (a map's
// buckets) one TLB entry per 2 MiB. A fresh page is dear where the system
// runs in a virtual machine (5-12 us a 4 KB page on the bench machine,
// about 150 us a 2 MiB one), so a frame pays for its huge page once a few
// dozen of its pages are used; start-up alone fills most of the first.
constexpr u64 HUGE_PAGE = HUGE_PAGE_BYTES;

bool huge_q(u64 bytes) { return bytes >= HUGE_PAGE; }

void give_back(u64 start, u64 bytes);

// The first offset from `from` that is a multiple of `align`.
u64 aligned(u64 from, u64 align) { return from + ((align - from % align) % align); }

u8* address(u64 offset) { return reinterpret_cast<u8*>(static_cast<uintptr_t>(offset)); }

u64 take_range(u64 bytes, bool huge) {
    const u64 align = huge ? HUGE_PAGE : PAGE;
    for (auto it = free_ranges.begin(); it != free_ranges.end(); ++it) {
        u64 start = aligned(it->first, align), lead = start - it->first;
        if (it->second < lead + bytes) continue;
        u64 from = it->first, rest = it->second - lead - bytes;
        free_ranges.erase(it);
        if (lead) free_ranges.emplace(from, lead);
        if (rest) free_ranges.emplace(start + bytes, rest);
        return start;
    }
    u64 start = aligned(bump, align);
    if (start + bytes > arena_from + arena_bytes) return 0;
    if (start > bump) give_back(bump, start - bump);
    bump = start + bytes;
    return start;
}

void give_back(u64 start, u64 bytes) {
    auto next = free_ranges.lower_bound(start);
    if (next != free_ranges.end() && start + bytes == next->first) {
        bytes += next->second;
        next = free_ranges.erase(next);
    }
    if (next != free_ranges.begin()) {
        auto prev = std::prev(next);
        if (prev->first + prev->second == start) {
            prev->second += bytes;
            return;
        }
    }
    free_ranges.emplace(start, bytes);
}
}  // namespace

u64 arena_from = 0;
u64 arena_bytes = 0;

namespace {
// The arena's range is looked for from here up, in steps: the executable
// lies lower, and the C++ heap begins at a random place after it (up to
// 1 GiB on), growing until it meets the arena (then malloc maps elsewhere).
constexpr u64 ARENA_LOW = u64(256) << 20;
constexpr u64 ARENA_STEP = u64(256) << 20;

// `bytes` reserved at exactly `from`, else nothing.
bool map_at(u64 from, u64 bytes) {
    void* want = address(from);
    void* p = mmap(want, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) return false;
    if (p != want) {  // a system that takes the address as a hint only
        munmap(p, bytes);
        return false;
    }
    return true;
}

// The largest range below ARENA_LIMIT that can be reserved, from all of it
// above ARENA_LOW down, each size one less step than the last (where the
// address space is limited, half the last: the arena then gets what a
// halving finds, and keeps half of it), placed at the lowest start found.
// Its start into *from, its size answered (0: none of ARENA_MIN_BYTES).
u64 largest_free(u64* from, bool limited) {
    for (u64 bytes = ARENA_LIMIT - ARENA_LOW; bytes >= ARENA_MIN_BYTES;
         bytes = limited || bytes <= ARENA_STEP ? bytes / 2 : bytes - ARENA_STEP)
        for (u64 start = ARENA_LOW; start + bytes <= ARENA_LIMIT; start += ARENA_STEP)
            if (map_at(start, bytes)) {
                *from = start;
                return bytes;
            }
    return 0;
}
}  // namespace

bool reserve_arena() {
    if (arena_bytes) return true;
    rlimit limit{};
    const bool limited = getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
    u64 from = 0;
    u64 bytes = largest_free(&from, limited);
    if (!bytes) return false;
    // Under a limit on the address space, half of what could be had is
    // kept, leaving the rest to the C++ heap, the libraries and the stacks.
    if (limited && bytes < ARENA_LIMIT - ARENA_LOW && bytes / 2 >= ARENA_MIN_BYTES) {
        munmap(address(from + bytes / 2), bytes - bytes / 2);
        bytes /= 2;
    }
    arena_from = from;
    arena_bytes = bytes;
    bump = from;
    return true;
}

u8* allocate_virtual(u32 size, bool executable, bool small_pages) {
    if (!reserve_arena()) throw Throw{THROW_ALLOC_VIRTUAL};
    u64 bytes = (u64(size) + PAGE - 1) & ~(PAGE - 1);
    if (bytes == 0) bytes = PAGE;
    if (!executable) {
        if (u64 start = take_warm(bytes)) {
            live_ranges.emplace(start, bytes);
            return address(start);
        }
    }
    const bool huge = huge_q(bytes) && !small_pages;
    u64 start = take_range(bytes, huge);
    if (!start) throw Throw{THROW_ALLOC_VIRTUAL};
    int prot = PROT_READ | PROT_WRITE | (executable ? PROT_EXEC : 0);
    if (mprotect(address(start), bytes, prot) != 0) {
        give_back(start, bytes);
        throw Throw{THROW_ALLOC_VIRTUAL};
    }
    live_ranges.emplace(start, bytes);
    if (huge) madvise(address(start), bytes, MADV_HUGEPAGE);
    return address(start);
}

namespace {
// A live range grown in place by `extra` bytes at its end.
void grown(std::map<u64, u64>::iterator range, u64 extra) {
    range->second += extra;
    if (huge_q(range->second)) madvise(address(range->first + range->second - extra), extra, MADV_HUGEPAGE);
}
}  // namespace

bool extend_virtual(u8* base, u32 size) {
    if (!in_arena(base)) return false;
    auto it = live_ranges.find(reinterpret_cast<uintptr_t>(base));
    if (it == live_ranges.end()) return false;
    u64 start = it->first, bytes = it->second;
    u64 want = (u64(size) + PAGE - 1) & ~(PAGE - 1);
    if (want <= bytes) return true;
    u64 end = start + bytes, extra = want - bytes;
    // The pages right after the range: a recently released range still
    // committed (a few entries at most), the untouched rest of the arena, or
    // a released range (uncommitted, so it reads as zeroes again).
    for (auto w = warm.begin(); w != warm.end(); ++w) {
        if (w->second != end || w->first < extra) continue;
        u64 rest = w->first - extra;
        warm.erase(w);
        warm_total -= extra;
        if (rest) warm.emplace(rest, end + extra);
        grown(it, extra);
        return true;
    }
    if (end == bump) {
        if (bump + extra > arena_from + arena_bytes) return false;
    } else {
        auto next = free_ranges.find(end);
        if (next == free_ranges.end() || next->second < extra) return false;
    }
    if (mprotect(address(end), extra, PROT_READ | PROT_WRITE) != 0) return false;
    if (end == bump) {
        bump += extra;
    } else {
        auto next = free_ranges.find(end);
        u64 rest = next->second - extra;
        free_ranges.erase(next);
        if (rest) free_ranges.emplace(end + extra, rest);
    }
    grown(it, extra);
    return true;
}

void prefault_virtual(u8* base, u64 bytes) {
#ifdef MADV_POPULATE_WRITE
    // Older systems refuse the advice: the pages then come by faults as before.
    madvise(base, (bytes + PAGE - 1) & ~(PAGE - 1), MADV_POPULATE_WRITE);
#else
    (void)base, (void)bytes;
#endif
}

void advise_huge(void* base, u64 bytes) { madvise(base, bytes, MADV_HUGEPAGE); }

void free_virtual(u8* base) {
    if (!in_arena(base)) throw Throw{THROW_FREE_VIRTUAL};
    auto it = live_ranges.find(reinterpret_cast<uintptr_t>(base));
    if (it == live_ranges.end()) throw Throw{THROW_FREE_VIRTUAL};
    u64 start = it->first, bytes = it->second;
    live_ranges.erase(it);
    if (warm_total + bytes <= WARM_LIMIT) {
        warm.emplace(bytes, start);
        warm_total += bytes;
        return;
    }
    // Drop the pages' contents so that reuse starts from zeroes and memory returns to the system.
    madvise(base, bytes, MADV_DONTNEED);
    mprotect(base, bytes, PROT_NONE);
    give_back(start, bytes);
}

}  // namespace platform
}  // namespace zav
