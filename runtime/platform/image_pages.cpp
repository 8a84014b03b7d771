// The executable's zero-filled variables, made present at start in one call.
//
// Every start writes most of the same zero-filled pages, one fault a page
// (5 to 12 us where the system runs in a virtual machine); asking for them at
// once costs a small part of that. The code and read-only data are left to
// the faults that map them from the page cache, sixteen pages a fault: asking
// for all of them at once took a reference on each of their thousand pages,
// more than the fifty faults a start takes there.
#include "runtime/platform/virtual_memory.h"

#include <sys/mman.h>

namespace zav::platform {

namespace {

constexpr uintptr_t PAGE = 4096;

}  // namespace

// Systems without the advice (before Linux 5.14) refuse it: the pages then
// come by faults as before.
void prefault_image(const void* bss, const void* bss_end) {
#ifdef MADV_POPULATE_WRITE
    // Its first page may hold the end of the initialized data, which the
    // loader has written already.
    uintptr_t from = reinterpret_cast<uintptr_t>(bss) & ~(PAGE - 1);
    uintptr_t to = (reinterpret_cast<uintptr_t>(bss_end) + PAGE - 1) & ~(PAGE - 1);
    if (bss_end > bss && to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    (void)bss, (void)bss_end;
#endif
}

}  // namespace zav::platform
