// The machine stack's budget: recursion in C++ (evaluation, form and mold,
// comparison, deep copy, parse) checks it and raises the language's stack
// overflow error while there is still room to build and throw that error,
// whatever stack size the process was started with.
#pragma once
#include "runtime/common.h"

namespace zav::machine_stack {

// The lowest address recursion may reach before the error is raised.
extern const char* limit;

// Sets the limit from the calling thread's real stack.
void init();
// Raises the error with the limit lowered into the reserve while it is built.
[[noreturn, gnu::cold]] void overflow();
[[gnu::always_inline]] inline void check() {
    char probe;
    if (&probe < limit) overflow();
}
// Whether `bytes` more of the stack are left above the limit: code that
// would rather take another way than raise the overflow asks this. It is the
// only test of the stack's room besides check(): the rule lives here once.
[[gnu::always_inline]] inline bool room_q(size_t bytes) {
    char probe;
    return &probe >= limit + bytes;
}
// The room a shortcut asks for before standing in for one step of the
// evaluator's general way (a call and its arguments, a paren): the machine
// frames that step would take down to its own check. Nearer the limit the
// shortcut is not taken, and the general way raises the overflow where it
// would have anyway.
constexpr size_t STEP_ROOM = 16u << 10;

// Raises internal/stack-overflow; the evaluator registers one that makes room
// on its value stack first. It must throw.
using Raise = void (*)();
void set_raise(Raise raise);

// Called before either stack overflow error (machine or value stack) is
// built, by whoever keeps state that a deep recursion leaves behind (the
// mold cycle stack).
extern void (*before_overflow)();

// How many times the limit was reached. The depth at which that happens
// depends on the C++ frames of the code that ran, not on the language's own
// frames: the differential fuzzer leaves such runs uncompared.
extern u32 overflows;

// Bytes between the limit and the real end of the stack.
size_t reserve();

}  // namespace zav::machine_stack
