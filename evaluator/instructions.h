// The executor's instruction set, written once: each row names an
// instruction, the budget steps it takes on its own fast way (beyond the
// expression step its statement or argument takes), the call frames and
// value cells it may open and push above the tops (its fast way runs only
// where all of them fit, so that either stack overflows at the depth the
// reference walker reaches), its generic instruction (the way back when a
// guard fails) and what it does. The enum, the step and room tables and the
// disassembler's names all come from this one table.
//
// An instruction is a node of a statement's tree (see executor.h), standing
// at the cell its expression starts at: the generic instructions are the
// cells' kinds, which the reference walker evaluates; the others are
// variants a node is compiled to or becomes once it has seen its operands,
// each with named guards.
#pragma once
#include "evaluator/budget_steps.h"
#include "runtime/common.h"

namespace zav::executor {

//  name        steps                          frames cells generic   what it does
#define ZAV_INSTRUCTIONS(X)                                                                                         \
    X(GENERIC,  0,                             0,     0,    GENERIC,  "any cell, as the reference walker takes it")  \
    X(LITERAL,  0,                             0,     1,    GENERIC,  "an inert value, pushed")                      \
    X(WORD,     0,                             0,     1,    GENERIC,  "a word read through its context")             \
    X(SET,      EXPRESSION_STEP,               1,     2,    GENERIC,  "a set-word of a plain slot, its value one operand") \
    X(PAREN,    BLOCK_STEP + EXPRESSION_STEP,  2,     2,    GENERIC,  "a paren: one operand without its frames, else its block") \
    X(CALL,     CALL_STEP,                     1,     1,    WORD,     "guard: the word holds `held` and its record is current; a call of fixed arity") \
    X(BRANCH,   CALL_STEP,                     1,     1,    WORD,     "guard: the word holds `held`, a conditional native of its own spec; its blocks literal") \
    X(OPERATOR, CALL_STEP + EXPRESSION_STEP,   1,     2,    GENERIC,  "guard: the word holds `held`, a number operator; both operands numbers") \
    X(INT_OPERATOR, CALL_STEP + EXPRESSION_STEP, 1,   2,    OPERATOR, "guard: as OPERATOR's; its operands words or literals (one a word), integer!s now, the result no overflow") \
    X(FLOAT_OPERATOR, CALL_STEP + EXPRESSION_STEP, 1, 2,    OPERATOR, "guard: as OPERATOR's; its operands words or literals (one a word), numbers now (float!s when compiled)") \
    X(FIELD_OPERATOR, CALL_STEP + EXPRESSION_STEP, 1, 2,    OPERATOR, "guard: as OPERATOR's; an operand an object's field (FIELD), the other a word, field or literal; both numbers now") \
    X(PATH,     0,                             0,     1,    GENERIC,  "a path read as a value: a block's item or an object's field") \
    X(FIELD,    0,                             0,     1,    PATH,     "guard: the path of two words unchanged, its head an object with the field named at the index last found") \
    X(SET_PATH, EXPRESSION_STEP,               1,     1,    GENERIC,  "a set-path, its value one operand: an object's field stored as its path action stores it") \
    X(SET_FIELD, EXPRESSION_STEP,              1,     1,    SET_PATH, "guard: as FIELD's; the object without a change handler, its words its own") \
    X(EXIT,     CALL_STEP,                     1,     1,    CALL,     "guard: the word holds `held`, a non-local exit native of its own spec; its argument pure, of its type now; a target below")

enum class Op : u8 {
#define ZAV_OP_NAME(name, steps, frames, cells, generic, doc) name,
    ZAV_INSTRUCTIONS(ZAV_OP_NAME)
#undef ZAV_OP_NAME
};

struct OpInfo {
    const char* name;
    u32 steps;
    u32 frames;
    u32 cells;
    Op generic;
};

inline constexpr OpInfo OPS[] = {
#define ZAV_OP_INFO(name, steps, frames, cells, generic, doc) {#name, steps, frames, cells, Op::generic},
    ZAV_INSTRUCTIONS(ZAV_OP_INFO)
#undef ZAV_OP_INFO
};

[[gnu::always_inline]] constexpr const OpInfo& info(Op op) { return OPS[static_cast<u32>(op)]; }
[[gnu::always_inline]] constexpr u32 steps_of(Op op) { return info(op).steps; }

// Coverage builds (ZAV_COVERAGE, see scripts/check-coverage.sh) note each
// instruction that ran its own way: an unguarded one where it is dispatched,
// a variant where its guards held. At exit the names of those noted are
// appended to the file ZAV_REACHED names. Other builds note nothing.
#ifdef ZAV_COVERAGE
void reached(Op op);
#define ZAV_REACHED(op) ::zav::executor::reached(op)
#else
#define ZAV_REACHED(op) ((void)0)
#endif
// An instruction dispatched: noted where it has no guards of its own.
#define ZAV_DISPATCHED(op) \
    do { if (::zav::executor::info(op).generic == ::zav::executor::Op::GENERIC) ZAV_REACHED(op); } while (0)

}  // namespace zav::executor
