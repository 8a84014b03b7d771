// The executable's own pages, made present at start in a few calls.
//
// Every start touches the same pages of the program: its code and read-only
// data (mapped from the page cache, 16 pages a fault) and its zero-filled
// variables (one fault a page). Where the system runs in a virtual machine
// a page fault costs 5 to 12 us, and an empty script took about 110 of them
// in these pages; asking for all of them at once costs a small part of that.
#include "runtime/platform/virtual_memory.h"

#include <elf.h>
#include <link.h>
#include <sys/auxv.h>
#include <sys/mman.h>

namespace zav::platform {

namespace {

constexpr uintptr_t PAGE = 4096;

void advise(uintptr_t from, uintptr_t to, int advice) {
    from &= ~(PAGE - 1);
    to = (to + PAGE - 1) & ~(PAGE - 1);
    if (to > from) madvise(reinterpret_cast<void*>(from), to - from, advice);
}

}  // namespace

// Systems without the advice (before Linux 5.14) refuse it: the pages then
// come by faults as before.
void prefault_image(const void* bss, const void* bss_end) {
#if defined(MADV_POPULATE_READ) && defined(MADV_POPULATE_WRITE)
    const auto* phdr = reinterpret_cast<const ElfW(Phdr)*>(getauxval(AT_PHDR));
    const auto count = static_cast<u32>(getauxval(AT_PHNUM));
    if (phdr) {
        // Where a position-independent executable was loaded.
        uintptr_t bias = 0;
        for (u32 i = 0; i < count; i++)
            if (phdr[i].p_type == PT_PHDR) bias = reinterpret_cast<uintptr_t>(phdr) - phdr[i].p_vaddr;
        for (u32 i = 0; i < count; i++)
            if (phdr[i].p_type == PT_LOAD && !(phdr[i].p_flags & PF_W))
                advise(bias + phdr[i].p_vaddr, bias + phdr[i].p_vaddr + phdr[i].p_memsz, MADV_POPULATE_READ);
    }
    // Its first page may hold the end of the initialized data, which the
    // loader has written already.
    if (bss_end > bss)
        advise(reinterpret_cast<uintptr_t>(bss), reinterpret_cast<uintptr_t>(bss_end), MADV_POPULATE_WRITE);
#else
    (void)bss, (void)bss_end;
#endif
}

}  // namespace zav::platform
