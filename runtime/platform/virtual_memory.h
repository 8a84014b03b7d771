// The reserved address range that holds all language memory, handed out in pages.
#pragma once
#include "runtime/common.h"

namespace zav::platform {

// Every 32-bit offset is an address below this.
constexpr u64 ARENA_LIMIT = u64(1) << 32;
// Below this an arena is not worth having: start-up alone needs several MiB.
constexpr u64 ARENA_MIN_BYTES = u64(32) << 20;
// The range reserved, [arena_from, arena_from + arena_bytes): most of the
// address space below ARENA_LIMIT where it is free, less where something
// else lies there (a sanitizer's shadow, a tool's own code) or under a limit
// on the address space (ulimit -v), so that the process can still start.
extern u64 arena_from;
extern u64 arena_bytes;
// Whether `p` lies inside the arena.
inline bool in_arena(const void* p) {
    const u64 a = reinterpret_cast<uintptr_t>(p);
    return a - arena_from < arena_bytes;
}

constexpr u64 HUGE_PAGE_BYTES = u64(2) << 20;

// Returns the base of `size` committed bytes inside the arena (zero-filled
// when fresh, as they were left when a recently released range is reused);
// throws THROW_ALLOC_VIRTUAL when the range is exhausted. A range of a huge
// page or more is laid on huge pages unless `small_pages` asks otherwise
// (memory that a run may use only part of: a page costs only once touched).
u8* allocate_virtual(u32 size, bool executable = false, bool small_pages = false);
// Grows the range at `base` (from allocate_virtual) to `size` bytes in
// place, when the pages right after it are free; false, changing nothing,
// when they are not.
bool extend_virtual(u8* base, u32 size);
// Makes the pages of `bytes` committed bytes at `base` (from allocate_virtual)
// present at once, where the system can: for memory about to be written
// whole, one call instead of a fault per page.
void prefault_virtual(u8* base, u64 bytes);
// Asks for huge pages behind a static table of `bytes` at `base` (both
// multiples of HUGE_PAGE_BYTES): for a table a run touches all over, one page fault
// instead of one per 4 KB page. Where the system has none, nothing changes.
void advise_huge(void* base, u64 bytes);
// Makes the executable's zero-filled variables from `bss` to `bss_end`
// present in one call (image_pages.cpp; none where bss_end is null).
void prefault_image(const void* bss, const void* bss_end);
// Returns the pages to the system; throws THROW_FREE_VIRTUAL on failure.
void free_virtual(u8* base);
// Sets the arena up; idempotent. False when not even ARENA_MIN_BYTES of
// address space can be reserved.
bool reserve_arena();

}  // namespace zav::platform
