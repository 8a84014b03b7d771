// A budget of work for running untrusted code (the evaluation fuzzer's
// sandbox): every evaluation step (a block evaluated, a call made, a parse
// rule entered) takes one unit, every series allocation one more and every
// KiB it takes one more again, and a collection one per 4 KiB it keeps.
// The step that finds it spent calls `spent`, which must throw, and so does
// every later step until the budget is set anew. Off while `spent` is null.
#pragma once
#include "runtime/common.h"

namespace zav::budget {

extern u64 left;
extern void (*spent)();
// Units charged for memory (allocations, collections) since `set`: what
// is left of the units taken once these are set apart is the steps', which
// every evaluator path must count alike (allocation and collection differ).
extern u64 charged;

// Sets the budget (a null `spent` turns it off).
void set(u64 units, void (*on_spent)());

// The step that found the budget spent: apart and cold, so that the steps
// inlined into every hot path stay a test and a decrement.
[[gnu::cold, gnu::noinline]] void run_out();

// An evaluation step.
[[gnu::always_inline]] inline void step() {
    if (spent && --left == 0) [[unlikely]] run_out();
}

// Whether `n` steps can be taken without finding the budget spent: a fast
// path that takes them at once tests this first and leaves a call that
// would spend it to the path that raises the error.
[[gnu::always_inline]] inline bool fits(u32 n) { return !spent || left > n; }

// `n` evaluation steps at once, as `n` calls of step: one subtraction
// where the budget is off or cannot run out in them.
[[gnu::always_inline]] inline void steps(u32 n) {
    if (!spent) return;
    if (left > n) left -= n;
    else for (u32 k = 0; k < n; k++) step();
}

// charge where a budget is set.
[[gnu::cold]] void charge_set(u64 bytes);

// Allocated bytes: charged, never thrown from (allocation has callers that
// cannot take a throw of this kind); the next step throws.
[[gnu::always_inline]] inline void charge(u64 bytes) {
    if (spent) [[unlikely]] charge_set(bytes);
}

}  // namespace zav::budget
