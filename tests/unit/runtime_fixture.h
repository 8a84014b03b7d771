// Test fixtures: the booted runtime, or bare memory for the lowest layers.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "boot/boot.h"
#include "runtime/collector.h"
#include "runtime/memory.h"

namespace zav::test {

// Brings the runtime up once per process (again after bare_memory freed it).
// Under collection stress (ZAV_GC_STRESS=1) the library's start-up, which
// every script test runs under stress, is not repeated so in each test's
// process: the runtime starts as usual, then every allocation the test
// makes collects.
inline void boot_runtime() {
    const char* stress = std::getenv("ZAV_GC_STRESS");
    if (!stress) return boot::init_runtime();
    const std::string saved = stress;
    unsetenv("ZAV_GC_STRESS");
    boot::init_runtime();
    setenv("ZAV_GC_STRESS", saved.c_str(), 1);
    collector::stress = saved == "1";
}

// The rounds of a randomised test: a tenth of them under collection stress,
// where every allocation collects and the whole count would take minutes
// (a test's fixed cases all run there too).
inline int rounds(int n) { return collector::stress ? (n + 9) / 10 : n; }

}  // namespace zav::test

struct RuntimeTest : ::testing::Test {
    void SetUp() override { zav::test::boot_runtime(); }
};

namespace zav::test {

// Empty memory and no collections, as in a process that has not booted:
// tests of the lowest layers hold fresh nodes in locals with no roots, so
// a collector left enabled by an earlier booted test must not run under them.
inline void bare_memory() {
    memory::init();
    free_all_memory();
    collector::disable();
}

}  // namespace zav::test
