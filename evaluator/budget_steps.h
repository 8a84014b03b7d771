// The budget steps (runtime/budget.h) the reference walker counts: an
// expression evaluated, a call made, a block entered. Every faster way
// takes the same steps for the same code, and writes them as sums of these
// names, so that a reader sees what each count is made of.
#pragma once
#include "runtime/common.h"

namespace zav {

inline constexpr u32 EXPRESSION_STEP = 1;
inline constexpr u32 CALL_STEP = 1;
inline constexpr u32 BLOCK_STEP = 1;
// An expression that is a call (a conditional, an append, a reader, a
// call leading a branch): its own step and the call's.
inline constexpr u32 CALL_EXPRESSION_STEPS = EXPRESSION_STEP + CALL_STEP;

}  // namespace zav
