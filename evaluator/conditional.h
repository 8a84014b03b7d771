// Reading an `either`, `if` or `unless` call without evaluating it, for
// the fast tier's conditionals taken before anything is pushed.
#pragma once
#include "datatypes/logic.h"
#include "datatypes/native.h"
#include "evaluator/interpreter_detail.h"
#include "evaluator/interpreter_fast.h"
#include "evaluator/natives.h"

namespace zav::interpreter {

// Whether `fn`, the native `either`, `if` or `unless` (entry `index`), is
// one conditional_native takes: the one it found last, without its record
// looked up, or its record says so.
inline bool conditional_known_q(const Cell* fn, u32 index) {
    return conditional_seen[natives::branching_slot(index)] ==
               conditional_key(native::more_of(fn), collector::cycles) ||
           conditional_native(fn);
}

// Whether `blocks` literal blocks follow a conditional's condition at
// `next` of `cells` (up to `tail`), no operator after the last (which
// would take it as its left operand).
[[gnu::always_inline]] inline bool branches_follow(const Cell* cells, u32 next, u32 tail, u32 blocks) {
    if (next + blocks > tail) return false;
    const Cell* b = cells + next;
    if (TYPE_OF(b) != TYPE_BLOCK || (blocks == 2 && TYPE_OF(b + 1) != TYPE_BLOCK)) return false;
    return !operator_follows(cells, next + blocks, tail);
}

// How read_conditional takes a condition that is a call of a function (see
// condition_call): not at all, with the steps of its expression and call
// (2) taken once the call is read whole, or with *call telling the caller
// to take them.
enum class CallCondition { NONE, STEPPED, FLAGGED };

// `either cond [a] [b]`, `if cond [a]` or `unless cond [a]` (`fn`, its
// arguments from `pos` of `cells`, up to `tail`): the condition one simple
// expression (see simple_value), the branches literal blocks and no
// operator after the last. Reads the call without evaluating anything or
// pushing; false for any other shape (or any other native). `k` as for
// simple_value; `calls` (and `call`) as CallCondition says.
[[gnu::always_inline]] inline bool read_conditional(const Cell* fn, const Cell* cells, u32 pos, u32 tail,
                                                    Conditional* out, Known k = {},
                                                    CallCondition calls = CallCondition::NONE, bool* call = nullptr) {
    const u32 index = native::entry_of(fn);
    if (!natives::branching_q(index)) return false;
    if (!conditional_known_q(fn, index)) return false;
    const natives::Branching& br = natives::branching_of(index);
    const u32 blocks = br.blocks;
    // simple_value sets `stop` wherever it read a call of a native, action
    // or routine or an operator: a word for which it left it as it was may
    // hold a function.
    constexpr u32 UNSTOPPED = ~0u;
    u32 stop = UNSTOPPED;
    u32 next = simple_value(cells, pos, tail, &out->cond, &stop, {}, k);
    if (calls == CallCondition::FLAGGED) *call = false;
    if (calls != CallCondition::NONE && !next && stop == UNSTOPPED && pos < tail && TYPE_OF(cells + pos) == TYPE_WORD)
        [[unlikely]] {
        next = condition_call(cells, pos, tail, blocks, calls == CallCondition::STEPPED, &out->cond);
        if (calls == CallCondition::FLAGGED) *call = next != 0;
    }
    if (!next || !branches_follow(cells, next, tail, blocks)) return false;
    const Cell* b = cells + next;
    out->blocks = b;
    out->count = blocks;
    out->branch = logic::is_true(&out->cond) == br.when ? b : blocks == 2 ? b + 1 : nullptr;
    out->next = next + blocks;
    return true;
}

}  // namespace zav::interpreter
