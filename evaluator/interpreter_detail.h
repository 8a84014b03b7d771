// Internals the interpreter's files share: small helpers over code blocks
// and the value stack, the shape bits of argument caches, and the steps one
// file calls in another.
#pragma once
#include <cstdlib>
#include <cstring>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/words.h"
#include "evaluator/budget_steps.h"
#include "evaluator/interpreter.h"
#include "evaluator/natives.h"
#include "runtime/budget.h"
#include "runtime/collector.h"
#include "runtime/machine_stack.h"
#include "runtime/cell.h"
#include "runtime/rt.h"
#include "runtime/stack.h"

namespace zav::interpreter {

// Budget steps that the fast ways of several files take for one shape: an
// operator's call with its right operand's expression, and a paren led by
// a call (the paren's block, its expression and the call).
inline constexpr u32 OPERATOR_STEPS = CALL_STEP + EXPRESSION_STEP;
// An operator whose right operand is a call: that call's step too.
inline constexpr u32 OPERATOR_CALL_STEPS = OPERATOR_STEPS + CALL_STEP;
inline constexpr u32 PAREN_CALL_STEPS = BLOCK_STEP + EXPRESSION_STEP + CALL_STEP;

inline Cell* word_of(Cell* out, i32 sym) { return make_cell(out, TYPE_WORD, 0, static_cast<u32>(sym), 0xFFFFFFFF); }

[[gnu::always_inline]] inline Cell body_word() {
    Cell w;
    word_of(&w, words::_body);
    return w;
}

inline bool function_type_q(u32 t) {
    return t == TYPE_FUNCTION || t == TYPE_ROUTINE || t == TYPE_NATIVE || t == TYPE_ACTION;
}

// Cells of a block value's buffer, re-read at every use (code may move).
inline Cell* code_at(const Cell* code, u32 pos) { return block::cells_of(block::buffer_of(code)) + pos; }
// Cells in a buffer of cells (a shift, where length() divides by the unit).
inline u32 cell_count(const SeriesBuffer* b) { return b->used_bytes() / sizeof(Cell); }
[[gnu::always_inline]] inline u32 live_tail(const Cell* code) { return cell_count(block::buffer_of(code)); }
// An argument cache's entries from its head, and how many: valid until
// something moves the buffer.
struct CacheEntries {
    const Cell* cells;
    u32 count;
};
inline CacheEntries cache_entries(node_t cache_node, u32 head) {
    SeriesBuffer* b = GET_BUFFER(cache_node);
    u32 n = cell_count(b);
    return {block::cells_of(b) + head, n > head ? n - head : 0};
}
inline u32 clamp_tail(const Cell* code, u32 tail) {
    u32 live = live_tail(code);
    return tail < live ? tail : live;
}
// Whether expressions follow `next` in code read up to `tail`: `next` short
// of the clamped tail. The buffer is read only where `next` is short of
// `tail`: a call's code ending at its read tail, the common case, is known
// done with no load.
[[gnu::always_inline]] inline bool more_q(const Cell* code, u32 next, u32 tail) {
    return next < tail && next < live_tail(code);
}

// A literal push: a new stack value (sub) or the frame result.
[[gnu::always_inline]] inline void push_value(const Cell* v, bool sub) {
    Cell c = *v;
    if (sub) {
        stack::push(&c);
    } else {
        stack::top = stack::arguments + 1;
        *stack::arguments = c;
    }
}

inline bool enabled() { return trace.enabled; }

// An exit (break, continue, return, exit, throw) on its way back to its
// target (see stack::pending): the caller returns at once, leaving the
// stacks as the thrower left them.
[[gnu::always_inline]] inline bool exiting() { return stack::pending != 0; }

// Runs f, C++ code that raises its errors by throwing (a native, a routine,
// a datatype's action): an error it throws goes on as a pending exit, which
// every caller here checks for as its callee returns. Caught as near the
// raise point as this, the unwinder crosses only f's own frames.
template <class F>
[[gnu::always_inline]] inline void errors_pending(F f) {
    try {
        f();
    } catch (Throw& t) {
        if (t.value != THROW_ERROR) throw;
        stack::pending = THROW_ERROR;
    }
}

// The shape of a call, worked out once from the argument cache and kept in
// the cache cell's third payload word (unused by blocks), so that the lean
// call paths need not walk the cache on every call.
constexpr u32 SHAPE_LEAN = 0x80000000;      // plain parameters evaluated or lit-word ones, at most LEAN_MAX_ARGS
constexpr u32 SHAPE_REF_LEAN = 0x40000000;  // the same for every refinement's parameters
constexpr u32 SHAPE_REFS = 0x20000000;      // has refinements
constexpr u32 SHAPE_ARGS_MASK = 0xF;        // plain parameters
constexpr u32 SHAPE_LOCALS_SHIFT = 4;       // function! locals, bits 4-19
constexpr u32 SHAPE_LIT_SHIFT = 20;         // bit 20 + i: plain parameter i is a lit-word one
constexpr u32 SHAPE_LIT_MASK = 0xFFu << SHAPE_LIT_SHIFT;
constexpr u32 LEAN_MAX_ARGS = 8;  // typesets kept on the C++ stack per call; more take the general path
constexpr u32 LEAN_MAX_LOCALS = 0xFFFF;

// The more block's argument cache cell (second cell), or null when the value has none.
Cell* cache_cell(const Cell* fn);
inline bool builtin_q(u32 t) { return t == TYPE_NATIVE || t == TYPE_ACTION; }
// What a loop plan calls as a statement or a set-word's value: a native,
// an action or a routine.
inline bool plan_callee_q(u32 t) { return builtin_q(t) || t == TYPE_ROUTINE; }

// Argument errors naming the call and the parameter, raised pending (see
// fire_pending): the caller returns at once, its callers seeing the exit.
Cell call_name(const Cell* name);
[[gnu::cold]] void expect_arg(const Cell* fn, const Cell* name, const Cell* value, u32 param);
[[gnu::cold]] void no_arg(const Cell* fn, const Cell* name, u32 param);

// A lit-word parameter's argument `v` (the cell at `pos` of `code`), pushed:
// a paren evaluated in a frame of its own, a get-word's or get-path's
// value, anything else as it is. Answers whether code ran for it.
bool push_literal_arg(Cell* v, Cell* code, u32 pos, u32 tail);
// The generic fetch of a call's arguments and refinements, refinements named
// from `ref_item` of the path on (arguments.cpp). With `site` (what named
// the call, while tracing) the tracer hears `call` once the arguments are in.
u32 eval_arguments_at(Cell* fn, Cell* code, u32 pos, u32 tail, Cell* path, u32 ref_item, Cell* name, i32 mode,
                      bool infix, const Cell* site = nullptr);

// ---- what the interpreter's files share (interpreter.cpp) ------------------------

// The block being evaluated, its head at the running expression.
extern Cell code_cell;

// Library code runs as compiled code: its blocks deliver no trace events and
// leave the current code cell (an error's `near`) at the user code that
// called in. User code that the library evaluates (a loop body, an attempt
// block) is traced again as it would be outside. Entered at every evaluation
// of a block; changes state only when crossing between the two.
extern bool in_library;
extern bool user_enabled;    // trace.enabled of the user code around the library code
extern bool caller_library;  // in_library where the running function was called

// Records, for the length of a function body, whether its caller was library code.
struct CallerScope {
    bool saved = caller_library;
    [[gnu::always_inline]] CallerScope() { caller_library = in_library; }
    [[gnu::always_inline]] ~CallerScope() { caller_library = saved; }
};

struct CodeScope {
    bool changed;
    bool saved_library = false, saved_enabled = false, saved_user = false;
    explicit CodeScope(const Cell* code) {
        changed = false;
        if (!block::any_block_q(TYPE_OF(code))) return;
        bool library = (block::buffer_of(code)->flags & SERIES_LIBRARY) != 0;
        changed = library != in_library;
        if (!changed) return;
        saved_library = in_library;
        saved_enabled = trace.enabled;
        saved_user = user_enabled;
        if (library) {
            user_enabled = trace.enabled;
            trace.enabled = false;
        } else {
            // A trace the library itself started (do/trace) stays on.
            trace.enabled = user_enabled || trace.enabled;
        }
        in_library = library;
    }
    ~CodeScope() {
        if (!changed) return;
        in_library = saved_library;
        trace.enabled = saved_enabled;
        user_enabled = saved_user;
    }
    CodeScope(const CodeScope&) = delete;
    CodeScope& operator=(const CodeScope&) = delete;
};

// Restores the current code cell on the way out, also when a throw passes.
struct CodeRestore {
    // Kept as bytes: a Cell copy is split into four words here (the head of
    // code_cell is written alone elsewhere), one 16-byte move each way is not.
    alignas(16) unsigned char saved[sizeof(Cell)];
    CodeRestore() { std::memcpy(saved, &code_cell, sizeof(Cell)); }
    ~CodeRestore() { std::memcpy(&code_cell, saved, sizeof(Cell)); }
};

// Runs `body` in the open frame of a call of the function of context `ctx`:
// the function's values are the frame's arguments meanwhile, and the frame
// is marked as its body's. False where a return or exit ended the body.
template <class Body>
[[gnu::always_inline]] inline bool in_function_body(node_t ctx, Body body) {
    Cell* c = context::TO_CTX(ctx);
    u32 saved_values = c->data2;
    c->data2 = off_of(stack::arguments);
    CallFrame* me = stack::frame_top - 1;
    me->header |= FRAME_BODY;
    CallerScope caller_scope;
    try {
        body();
    } catch (Throw& t) {
        trace.enabled = false;
        me->header &= ~FRAME_BODY;
        context::TO_CTX(ctx)->data2 = saved_values;
        if (t.value != THROW_RETURN && t.value != THROW_EXIT) throw;
        return false;
    }
    me->header &= ~FRAME_BODY;
    context::TO_CTX(ctx)->data2 = saved_values;
    // After the stores above, which the compiler takes as able to reach
    // it: the callers that test the flag next find it known. Stored only
    // where set: a byte stored here and read at once with its neighbour
    // (fast_paths_on) would wait for the store to reach the cache.
    if (trace.enabled) [[unlikely]] trace.enabled = false;
    if (exiting()) [[unlikely]] {
        // A return or exit stops here, its value in place already.
        if (stack::pending == THROW_RETURN || stack::pending == THROW_EXIT) stack::pending = 0;
        return false;
    }
    return true;
}


// The expressions of a block from `pos` to `tail`, in the <body> frame eval
// opens for it, each value the frame result in turn; the code's library
// scope is in place.
void eval_rest_in_frame(Cell* code, u32 pos, u32 tail);
// One expression at `pos` as the reference walker evaluates it, every shape,
// with the trace events: the generic instruction of every cell.
u32 eval_full(Cell* code, u32 pos, u32 tail, ExprMode mode);
// The store of a set-word's frame: [0] the set-word, [1] its value (unset
// raises need-value), the value left in [0].
void set_frame_word();


// Steps of the reference tier (interpreter.cpp).
// One expression of the running code pushed as a new value (an argument).
u32 eval_sub(Cell* code, u32 pos, u32 tail, bool prefix);
// eval_sub of an expression led by a word (`word`, at `pos`) that holds a
// function value (`fn`), `tail` within the code's live tail: the call, then
// the operators after its value, as eval_sub makes them.
u32 eval_word_arg(const Cell* word, const Cell* fn, Cell* code, u32 pos, u32 tail);
// The operators after an argument's value at `start` (from `next`), as
// eval_sub goes on after the expression's first value. `refused`: the
// position of an operator infix_simple could not do (0: none).
u32 arg_operators(Cell* start, Cell* code, u32 next, u32 tail, u32 refused = 0);
// A conditional's branch that the lean call runs, as eval(code, true) runs
// it (see there for what it leaves out).
void run_block(const Cell* code);
// A branch the lean call's conditional chose, its call's steps taken: one
// of stores and an exit or of stores alone (see branch_exit, lean_call.cpp)
// made without the branch's frame, one led by a call that no reader takes
// entered at once (enter_branch), else run_block.
void run_branch(const Cell* code);
// Where a branch of stores may end with an action's call (see branch_exit):
// the frames the generic path would have open under the call and the node
// of a block its caller holds, as for action_branch.
struct BranchCall {
    u32 frames;
    node_t outer;
};
// A branch of stores and an exit, or of stores alone (or, where `call` is
// given, of stores then an action's call), made without its frame: see
// lean_call.cpp. False, having done nothing, for any other.
bool branch_exit(const Cell* branch, u32 steps, Cell* out, const BranchCall* call = nullptr);
// The value of a block (a branch or a body) that is one simple expression,
// or one conditional whose branch is (see read_conditional), evaluated
// inside `frames` frames that would open for it, without them; false for
// any other block. `room`: the caller made sure of CONDITIONAL_ROOM, which
// is more than the frames and operators ask.
bool read_simple_branch(const Cell* code, u32 frames, Cell* out, bool room = false);
[[gnu::always_inline]] inline bool simple_branch_value(const Cell* code, u32 frames, Cell* out, bool room = false) {
    // Only an odd count of cells can be one simple expression, and only a
    // block led by a word and ended by a block a conditional; a word alone
    // that calls (`break`, `exit`) is neither, nor is a block led by a
    // set-word: any such branch is turned away here, without the call.
    const SeriesBuffer* b = block::buffer_of(code);
    const u32 head = series_head(code);
    const u32 tail = cell_count(b);
    if (head >= tail) return false;
    const Cell* cells = block::cells_of(b);
    const u32 first = TYPE_OF(cells + head);
    if (first == TYPE_SET_WORD || first == TYPE_SET_PATH ||
        (!((tail - head) & 1) && !(first == TYPE_WORD && TYPE_OF(cells + tail - 1) == TYPE_BLOCK)))
        return false;
    if (tail - head == 1 && first == TYPE_WORD) {
        const Cell* v = context::peek_slot(cells + head);
        if (v && function_type_q(TYPE_OF(v))) return false;
    }
    return read_simple_branch(code, frames, out, room);
}
// A conditional's branch that is not simple, run as run_block runs it.
void enter_branch(const Cell* code);
// A guarded block (try's, catch's), as enter_branch runs it. Led by a value
// or a word holding one: one simple expression (see simple_value) leaves
// its value where the block's frame would, without it; one that stops at an
// operator it cannot do (a zero divisor: the error raised in the frame, with
// every field as there), or a block of more expressions, goes on in the
// frame from where it stopped.
void enter_held(const Cell* code);
// The value enter_held leaves for the block [head, tail) of `cells` led
// by a call of a function by word, where branch_call's read makes it
// without frames (with any operators after the call). Into *out; false,
// having changed nothing (budget steps the read took given back), where
// the block is led by anything else or its frames would be opened. No
// step of enter_held's taken.
// `raise`: where the read stops at a guard taken whose branch is a raise
// (see raise_read) and a `try` would stop the error at once, with
// `frames` open between it and the block (the guard's and those under
// it): the error raised and caught there, in place, its fields and steps
// as in the frames, RAISED with it in *out.
enum class HeldRead : u8 { DECLINED, VALUE, RAISED };
HeldRead held_call_value(const Cell* cells, u32 head, u32 tail, Cell* out, bool raise = false, u32 frames = 0);
// A held block's first expression as a loop plan's run read it (simple_value
// up to an operator it could not do: `x`, its right operand `right`, the
// operator at `stop`) before leaving the call to its frames (plan_held).
// Armed by the plan only while it makes that call, and taken by
// held_simple for the block of `cells` from `head` instead of reading the
// expression again.
struct HeldPartial {
    const Cell* cells;
    u32 head, stop;
    Cell x, right;
    const void* call;  // the plan's call that read it; null: none
    bool armed;
};
extern HeldPartial held_partial;

// An `either`, `if` or `unless` call read without evaluating anything
// (arguments.cpp): its condition's value, its literal blocks in the code,
// the branch to run (null: none, `if` whose condition is false or `unless`
// whose condition is true) and the position after it.
struct Conditional {
    Cell cond;
    const Cell* blocks;
    const Cell* branch;
    u32 count;
    u32 next;
};
// Whether a native is `either`, `if` or `unless` whose parameters take every simple
// value, then blocks (a native made from a spec of its own may not), from
// its call record (arguments.cpp). See read_conditional (conditional.h).
bool conditional_native(const Cell* fn);
// An `either`, `if` or `unless` call by word at `pos` of `cells` (`fn` the native)
// whose branch is simple (see simple_branch_value), or `if` whose condition
// is false: its value into *out without the frames its call would open
// (nothing in it can fail or be seen), where they could be opened. Answers
// the position after it, or 0 having done nothing (arguments.cpp). A
// branch of stores and an exit (see branch_exit there) makes its exit
// instead (pending, *out not set): the caller is a run whose frame is not
// open, and the conditional's expression's and call's steps are taken. A
// branch of stores alone makes them, its value the last one stored.
// A conditional read whole whose chosen branch needs its frames (a call
// leads it, see branch_lead) is kept in `framed_if` and `pos` answered
// with FRAMED_IF set, nothing done (*out none), so that the caller can
// open its frame and make it from what was read (framed_conditional)
// rather than read it again.
struct FramedConditional {
    Conditional c;
    Cell fn;    // the native
    bool call;  // the condition was a function's call, its two steps not taken
    bool plan;  // the plan's `if` (the caller's own mark)
};
extern FramedConditional framed_if;
inline constexpr u32 FRAMED_IF = 1u << 29;
u32 frameless_conditional(const Cell* fn, const Cell* cells, u32 pos, u32 tail, Cell* out);
// The same for a conditional whose condition is an action's call or a
// set-word's store (see action_conditional), at `pos` of `code` (up to
// `tail`): the call made at once without the body's and the conditional's
// frames (an error it raises counts them in its `stack`, its `near` the
// conditional's), then the branch chosen without frames where it can be,
// else made in the body's frame as for FRAMED_IF. 0, having done nothing,
// for any other conditional. The code's cells may have moved after it.
u32 frameless_action_conditional(const Cell* fn, Cell* code, u32 pos, u32 tail, Cell* out);
// The conditional `fn` (`either`, `if` or `unless`, its blocks from `at`
// of `cells`) read with its condition's value `cond`.
Conditional chosen_conditional(const Cell* fn, const Cell* cond, const Cell* cells, u32 at);
// The same for a conditional (`fn`) at `pos` of `cells` whose condition was
// made already (its value `cond`; a function's call where `call`, its
// call's steps not taken), its blocks from `at`: a branch the readers
// decline is made in the body's frame as for FRAMED_IF, and so is one
// marked in *declined (bit 1 the first block, 2 the second), where this
// marks the branches they decline. Where `body` is the node of the block
// of `cells` (0: none), a branch that is an action's call (see
// action_branch) is made at once, which may move those cells.
u32 made_conditional(const Cell* fn, const Cell* cond, u32 pos, const Cell* cells, u32 at, bool call, u8* declined,
                     node_t body, Cell* out);
// The conditional at `pos` of `code` (up to `tail`) that frameless_conditional
// kept in `k`, made in the frame now open over the code (the body's), as the
// frame's expression there would make it, its expression's step taken
// before the frame opened: its condition's call steps, then its own frame
// and branch (conditional_frame). Answers the position after it; 0, having
// done nothing, where the stacks' room, the budget or the fast paths would
// have the lean call decline or decide otherwise (the caller then gives
// the expression's step back and evaluates it).
u32 framed_conditional(const FramedConditional& k, Cell* code, u32 pos);
// A native's or action's entry over the open frame's arguments, no
// refinement used.
void call_builtin_plain(u32 type, u32 index);
// A native's (type native!) or action's entry over the open frame's
// arguments with its refinement slots: an error it raises goes on from here
// as a pending exit (see stack::pending), not as a C++ throw through the
// evaluator's frames, which then cost it no more than the other exits.
// `tried`: as for actions::call_generic.
void call_builtin(u32 type, u32 index, const i32* refs, bool tried = false);
// The `if`, `unless` and `either` (by their place among the conditionals,
// natives::branching_slot) that conditional_native last found to be such,
// as their call records knew them: valid for a native of the same
// companion node while no collection has run (see read_conditional). One
// key of both, compared at once: the collections run in the high half, the
// companion node (never 0 in a record, nor all ones) in the low.
inline u64 conditional_key(node_t more, u32 cycles) { return u64{cycles} << 32 | more; }
extern u64 conditional_seen[natives::BRANCHING_COUNT];
// A block read as one `either`, `if` or `unless` call (see read_conditional), with
// the word and the native it calls.
// STORE (no conditional read): `store` is the slot of the set-word whose
// store the read left to its taker.
struct BlockConditional {
    union {
        Conditional call;
        Cell* store;
    };
    Cell word;
    Cell fn;
};
// What a branch or body is to its runner: one simple expression, or one
// conditional whose branch is (SIMPLE, both run without their frames), a
// conditional of another branch (CONDITIONAL), any other block (OTHER);
// UNREAD, not looked at yet. REST: a function body whose leading guard was
// read and not taken, run in its frame from the statement after it (the
// position in its BlockConditional's call.next, its call.branch null); with
// a branch there, the guard was read and taken, its branch no exit: the
// conditional's call is made in the body's frame from the condition read,
// then the statements after it. CALL: a function body of one call by word,
// run in its frame without the body's expression dispatch. NESTED:
// CONDITIONAL whose branch a decoded body says is a call
// with a call of a function! as its first argument, which read_word_call
// would decline: made by the lean call without that read. STORE: a body of
// one set-word of a simple value, read as SIMPLE (its value made, no frame
// needed) but not stored yet: the caller that takes the value stores it
// (take_store), so that one that declines afterwards leaves nothing done;
// run in its frame as any other block where a caller does not take it.
enum class BlockShape { UNREAD, OTHER, SIMPLE, STORE, CONDITIONAL, NESTED, REST, CALL };
// Whether a read made the body's value without frames (SIMPLE or STORE):
// one compare.
static_assert(static_cast<int>(BlockShape::STORE) == static_cast<int>(BlockShape::SIMPLE) + 1);
[[gnu::always_inline]] inline bool value_read_q(BlockShape read) {
    return static_cast<u32>(read) - static_cast<u32>(BlockShape::SIMPLE) <= 1;
}
// The store a STORE read left to the taker of its value `v`; nothing for a
// SIMPLE one. Nothing that binds or allocates ran since the read, which
// found the slot.
[[gnu::always_inline]] inline void take_store(BlockShape read, const BlockConditional& bc, const Cell& v) {
    if (read == BlockShape::STORE) {
        context::note_store(bc.store);
        *bc.store = v;
    }
}
// The stores a reader of simple code made before it decided to take the
// whole expression: a later call in it must see them, so they are made at
// once, each slot's old value kept. A reader that then declines puts them
// back (undo), newest first, and the generic path makes each store once, as
// the reference evaluator does. Nothing between a store and its undo
// allocates or collects (the reads do neither), so the old values need no
// root. `Room`: the stores it keeps.
template <u32 Room>
struct StoreLog {
    static constexpr u32 ROOM = Room;
    u32 count = 0;
    Cell* slot[ROOM];
    Cell old[ROOM];
    // The store a STORE read left to its taker, made and kept; false,
    // having stored nothing, where the log is full.
    [[gnu::always_inline]] bool take(BlockShape read, const BlockConditional& bc, const Cell& v) {
        if (read != BlockShape::STORE) return true;
        if (count == ROOM) return false;
        slot[count] = bc.store;
        old[count++] = *bc.store;
        context::note_store(bc.store);
        *bc.store = v;
        return true;
    }
    void undo() {
        while (count) {
            count--;
            context::note_store(slot[count]);
            *slot[count] = old[count];
        }
    }
};
// The stores an argument's calls make before it is taken (see StoreLog),
// and the budget steps of those calls, taken with the argument.
struct ArgStores : StoreLog<4> {
    u32 steps = 0;
};
// The arguments a function body is read over: the function's context
// (NO_CONTEXT where its values are not on the stack) and its values. Words
// of the context are read from `values` directly; only a read through
// context::peek_slot (a paren's operands, the cells read when no decoded
// form says it) needs the context pointing at them: `frame` (the
// context's cell, null where it points there already) is pointed at them
// for such a read, and back after.
constexpr node_t NO_CONTEXT = ~node_t{0};
struct BodyArgs {
    node_t ctx;
    const Cell* values;
    Cell* frame = nullptr;
};
// An untraced function body over the arguments of the open frame; `read`
// what read_body answered for it (a body it read as SIMPLE is not run).
void run_body(const Cell* fn, const Cell* body, BlockShape read = BlockShape::UNREAD, BlockConditional* bc = nullptr);
// run_body of a body read as CONDITIONAL or NESTED, for an argument's call
// read before its frame opens (arg_function_call), its one caller: left for
// the optimiser to inline there across files, so that the recursion
// through calls among a call's arguments passes no frame of run_body's.
void run_conditional_body(const Cell* fn, const Cell* body, BlockShape read, BlockConditional* bc);
// Frames and cells a conditional taken without its frames must have room
// for: its own frame, its native and arguments and its branch's frame, and
// what its condition's paren operands would open. Nearer the end of either
// stack the generic path runs, and raises the overflow where it must.
constexpr u32 CONDITIONAL_ROOM = 16;
// The room those conditionals check, above the stacks' tops.
[[gnu::always_inline]] inline bool conditional_room_q() {
    return stack::top + CONDITIONAL_ROOM < stack::end && stack::frame_top + CONDITIONAL_ROOM <= stack::frame_end;
}
// After a callee by `name` in `code` ran: its frame closed, its value where
// the expression's value goes (pushed over the callee, or the caller's frame
// result; an operator's callee is not on the stack).
[[gnu::always_inline]] inline void call_return(Cell* code, u32 pos, Cell* name, bool sub, bool infix) {
    // Read before the unwind's stores, after which the compiler would read it again.
    const bool traced = enabled();
    if (sub) stack::unwind();
    else stack::unwind_last();
    if (traced) fire_event(EVT_RETURN, code, static_cast<i32>(pos), name, stack::get_top());
    if (!infix) {
        stack::top--;
        copy_cell(stack::top, stack::top - 1);
    }
}
// The values read_conditional read laid in the open frame of its call, the
// branch run in it by `enter`.
template <class Enter>
[[gnu::always_inline]] inline void conditional_run(const Conditional& c, Enter enter) {
    // Read before the stores, which the compiler takes as able to reach them.
    const Cell* const blocks = c.blocks;
    const u32 count = c.count;
    const auto branch = c.branch - blocks;
    Cell* a = stack::top;
    a[0] = c.cond;
    a[1] = blocks[0];
    if (count == 2) a[2] = blocks[1];
    stack::top = a + 1 + count;
    enter(a + branch + 1);
}
// The call read_conditional read (`fn` by `name`, in `code`), its branch not
// simple, as the lean call makes it: its frame opened over the values read,
// the branch run in it by `enter` (enter_branch, or its inline form where
// the caller is in the same file). Answers the position after the call.
template <class Enter>
[[gnu::always_inline]] inline u32 conditional_frame(Cell* fn, Cell* name, Cell* code, bool sub, const Conditional& c,
                                                    Enter enter) {
    machine_stack::check();
    budget::step();
    stack::push(fn);
    stack::mark_kind82(name);
    conditional_run(c, enter);
    if (exiting()) [[unlikely]] return c.next;
    call_return(code, c.next, name, sub, false);
    return c.next;
}

// A call of a function by word at `pos` of `cells` (up to `tail`) read as
// frameless_function_call reads it, with room for `frames` more frames
// opened first: its arguments laid out above the function value's slot at
// stack::top (the top left above them), its body read over them. What
// read_body answered, the call's parts in *out; UNREAD, having changed
// nothing, for any other call. `fn`: the word's value where the caller
// looked it up already (null: not yet).
struct WordCall {
    Cell fn;
    Cell word;
    Cell body;  // for the frames: unset where the read made the value (SIMPLE)
    BlockConditional bc;
    Cell value;  // SIMPLE: the call's value
    u32 next;    // the position after the call
};
BlockShape read_word_call(const Cell* cells, u32 pos, u32 tail, u32 frames, WordCall* out, const Cell* fn = nullptr);
// The value of a call at `pos` of `cells` (up to `tail`, within their
// count) of the function `fn` (the value of the word there), with any
// number operators after it that infix_simple does, where nothing in it
// can fail or be seen: its arguments laid and its body read over them as
// frameless_function_call reads them, a body that needs no frames there
// (SIMPLE) and is no guard (whose reading takes steps), with room for the
// frames the generic path opens around it, `lead` cells above the top
// before the function value (in `lead` frames more: 0 or 1). Its value into *out;
// answers the position after it, or 0 for any other call, *unseen set where
// the function was never called yet (its first call makes what is read
// here). Either way nothing has changed and no step is taken: the caller
// takes the steps of the call and of the expressions around it (see
// budget::fits). A body of one set-word (see BlockShape::STORE) is declined.
u32 frameless_call_value(const Cell* fn, const Cell* cells, u32 pos, u32 tail, u32 lead, Cell* out, bool* unseen);
// A conditional's condition at `pos` of `cells` (up to `tail`), led by a
// word: a call of a function by it, made by frameless_call_value where it takes
// it, the conditional's native one cell before it and its `blocks` branches
// after it (see branches_follow), with room in the budget for the steps of
// its expression and call and the conditional's: its value into *out, the
// position after it, with those steps taken where `stepped`; 0 for any
// other, having done nothing. Out of line: the simple conditions keep their
// registers.
u32 condition_call(const Cell* cells, u32 pos, u32 tail, u32 blocks, bool stepped, Cell* out);
// An operator's right operand at `pos` of the code's `cells` as they are
// now, up to `tail` (within their count), and its value, a function.
struct Operand {
    const Cell* cells;
    u32 pos;
    u32 tail;
    const Cell* value;
};

// An operator of two plain parameters that fast_compute does (`fn` the
// native or action it wraps, `name` its word) whose right operand (a word
// holding a function) is a call read as read_word_call reads it, its left
// operand a number at stack::top. A call that needs no frames leaves its
// value to the operator in place, without the operator's and the call's
// frames; any other runs in them, as the lean call opens them, without the
// operand's expression dispatch. Answers the position after the operand,
// or 0 having changed nothing.
u32 operator_word_call(Cell* fn, Cell* name, Cell* code, const Operand& operand, bool sub);
// operator_word_call's end where the operand's call ran in its frames and
// the operator does not compute in place (a tracer on, a value of another
// type): the call's frame closed and the operator applied in its own.
void operator_call_return(Cell* fn, Cell* name, Cell* code, u64 right_types, Cell* call_word, u32 next, bool sub);

// The lean call (arguments.cpp): a function!, native! or action! whose
// parameters are all evaluated ones, through its call record; false, having
// done nothing, for any other call. By word; by path (`sub`: its value
// pushed), its refinements named from item `ref_item` on; as an operator
// (a native or action only), its left operand at the stack top.
bool lean_word_call(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail, bool sub);
// lean_word_call of a function! whose call read_word_call declined (as the
// frame's result), less the reading that would decline again. Where it
// makes the call and no exit is on its way, the call's frame is left open
// over the function value's slot, its value at stack::arguments: the caller
// closes it (call_return), with the frame under it where it can.
bool lean_unread_call(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail);
bool lean_path_call(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail, const Cell* path, u32 ref_item);
// foreach of one word, repeat or loop called by word (`fn` its native,
// named by `name`), their arguments a word and a literal or a word holding
// a value, then a literal block: made as the lean call and the native make
// them, their first run a walk of the body's plan where that is fresh
// (loops.cpp). False, having done nothing, for any other call.
bool direct_loop(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail, bool sub);
// Whether `index` is the native of a loop direct_loop may make.
[[gnu::always_inline]] inline bool direct_loop_index_q(u32 index) {
    return index - natives::N_LOOP <= natives::N_FOREACH - natives::N_LOOP && index != natives::N_FOREVER;
}
// `right`, where given: the right operand's value, already made where
// nothing could fail or be seen (see Known::refused), taken for the cell at
// *pos_io rather than evaluating it again.
bool lean_op_call(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail, bool sub, const Cell* right = nullptr);
// `append series value` by word at `pos` (`fn` its action, append's entry) where
// nothing in the call can fail, allocate or be seen: a block! and a value
// that is no block, or a string! and a char! it holds, both simple (see
// simple_value) with room at the series' tail and the stacks far from their
// ends. The value goes where the call's frame would leave it, into *out,
// with the call's own budget step taken; the caller takes the expression's.
// Answers the position after the call, or 0 having done nothing; then
// *retry tells whether the same call may be taken another time (its
// arguments were simple: only room or the values' types turned it away).
// The value may be a call of a function that needs no frames (`append out
// f x`, see frameless_call_value), with the steps of that value's
// expression and call too: *called is then set. *retry is set also where
// such a call was turned away because its function was never called yet.
// With `end`, only a call that ends there is made.
u32 frameless_append(const Cell* fn, const Cell* cells, u32 pos, u32 tail, Cell* out, bool* retry, bool* called,
                     u32 end = 0);
// The types append's two parameters take (bit t for type id t), which a
// loop body's decoded appends keep; false when `fn`'s call record is not of
// append's shape.
struct AppendTypes {
    u64 series, value;
};
bool append_types(const Cell* fn, AppendTypes* types);

// An argument at `pos` of `cells` (up to `tail`) that the lean call, having
// laid the ones before it, makes without a frame of its own: a simple one
// (simple_arg), which takes no step, or a series reader's call as
// reader_call_arg reads it, whose steps are added to log->steps and its
// calls' stores kept in `log`, for the caller to take or undo. Its value
// into *out; answers the position after it, or 0, having done nothing,
// for any other argument.
u32 frameless_rest_arg(const Cell* cells, u32 pos, u32 tail, Cell* out, ArgStores* log);

// A statement calling a native or action by word (`fn`, named by `name`),
// no refinement named, its `args` arguments made already from stack::top +
// 1 on, of their parameters' types, the call ending at `next` of `code`:
// its expression's and call's steps taken, its frame opened over them and
// its entry run as the lean call runs them, its value left where the lean
// call leaves a statement's. `shape`: its call record's. The caller made
// sure of room on both stacks (laid_call_room_q).
void laid_builtin_call(Cell* fn, Cell* name, Cell* code, u32 next, u32 args, u32 shape);
// laid_builtin_call with the expression's and call's steps taken already
// (before its arguments were made, as the lean call takes them); `sub` as
// for call_return.
// Cold: only the raise path's rarer cases reach it.
[[gnu::cold]] void laid_builtin_call_taken(Cell* fn, Cell* name, Cell* code, u32 next, u32 args, u32 shape, bool sub);
// An argument that is a call its caller read already (a loop plan's: `put
// m form i n`), made by `make` in the open frame of the call it is an
// argument of, where the lean call would make it: its value pushed, then
// those of the arguments after it that the caller makes at once as the lean
// call would push them (nothing in them can fail, run code or be seen),
// `*pushed` counting them all; answers the position after the last one
// made; 0, having done nothing, where the call is not made so (the
// arguments are then read as the lean call reads them).
struct ArgCall {
    u32 (*make)(const ArgCall& call, Cell* code, u32* pushed);
};
// A call by word of an action at `pos` of `cells` (`code`'s, up to
// `tail`), no refinement named, each argument a simple value (see
// simple_arg) of its parameter's types and of data that runs no code,
// no block of them `code`'s own nor the block at `outer` (which the call
// could change under their readers), with room to lay it (laid_call_room_q): read into *out, its
// arguments laid from stack::top + 1 (above the top: nothing that may
// allocate may come before make_action_call), nothing made; answers the
// position after it, 0 for any other call.
struct ActionCall {
    Cell fn, word;
    u32 args, shape;
    Cell value;  // after make_action_call
};
// `errors`: the datatype error! may be an argument too (`make error! "bad"`),
// where no block after it is a spec of set-words, which would run code.
u32 read_action_call(const Cell* code, const Cell* cells, u32 pos, u32 tail, ActionCall* out, node_t outer = 0,
                     bool errors = false);
// The call read, ending at `next` of `code`, made at once in its own frame
// opened at the top, with its expression's and call's steps: false where an
// exit (its error) is pending, whose `stack` then counts the `frames` the
// generic path would have had open under it and this one has not; else its
// value into call.value. The caller made sure of the budget.
bool make_action_call(ActionCall& call, Cell* code, u32 next, u32 frames);
// Where an error left the frames of a call made in place with `frames`
// fewer under it than the generic path opens: its `stack` counts them.
// Out of line and cold: only a raise reaches it.
[[gnu::cold, gnu::noinline]] void count_missing_frames(u32 frames);
// A chosen branch that is the call read (its arguments laid above the top),
// made at once as the branch's one expression, the running code the branch
// meanwhile (see action_branch): its value into *out; false, having done
// nothing, where the branch is not of the running code's kind (library or
// not) or the stacks (as conditional_room_q), the budget or the machine
// stack are near their ends. `frames` as for
// make_action_call.
bool branch_action_call(const Cell* branch, ActionCall& call, u32 frames, Cell* out);
// A branch of one call of the native `fn` (`do`, the language's raise) by
// word whose argument is a word holding an error or an action's call that
// read_action_call reads (`[do make error! "bad"]`): the call made without
// the branch's frame where its argument is an error, which it raises, with
// the branch's frame counted in the error's `stack`; in the frames the
// generic path has for any other value. The argument's call is made in its
// own frame, with the steps of the branch's expression and of the native's
// call taken before it, as the lean call takes them. False, having done
// nothing, for any other branch, or near the end of the budget or of
// either stack. The fast paths are on (the caller checked).
bool raise_branch(const Cell* branch, const Cell* fn);
// The budget steps such a raise takes at most: the branch's expression and
// do's call, then make's expression and call where it makes the error.
inline constexpr u32 RAISE_STEPS = EXPRESSION_STEP + CALL_STEP + EXPRESSION_STEP + CALL_STEP;
// The raise of such a branch for a caller that opened neither the
// branch's frame nor do's nor `missing` - 2 frames under them (a call's
// frames: `callee` is its context, none of whose words the branch may
// read, and the conditional's): where the branch raises a word holding an
// error or makes one from a message (`[do make error! "bad"]`), the error
// made and raised as raise_branch raises it (its `where`, `near` and
// `stack`, the tracer told, the same steps). With `caught` (a `try` with
// no frame open between), stopped where it is raised, into *caught: no
// exit pending. False, having done nothing, for any other.
bool raise_read(const Cell* branch, const Cell* fn, node_t callee, u32 missing, Cell* caught = nullptr);
// A `try` of a block whose expression simple_value read up to an
// operator it could not do (see HeldPartial: `x`, `refused`, the operator
// at `stop`), the operator and its right operand ending the block (`block`,
// its cells `cells` up to `tail`): the operator called as the block's frame
// calls it, under try's guard alone, `missing` frames (try's call, the
// block's and those the caller did not open) counted in a raised error's
// `stack`. The error caught (RAISED) or the value (VALUE) into *out, with
// the operator call's steps; DECLINED, having done nothing, for any other
// block. The caller made sure of the room, the budget and the machine stack.
HeldRead held_operator(const Cell* block, const Cell* cells, u32 stop, u32 tail, const Cell& x, const Cell& refused,
                       u32 missing, Cell* out);
[[gnu::always_inline]] inline bool laid_call_room_q(u32 args) {
    return stack::top + 1 + args + CONDITIONAL_ROOM < stack::end &&
           stack::frame_top + 1 + CONDITIONAL_ROOM <= stack::frame_end;
}

// A set-word's value that is a call of a native or action by word (`fn`,
// named by `fn_word`), no refinement named, made with the frames the
// generic path opens: the set-word's, over a number operator (`op`, its
// value `opfn` named by `op_word`, taking `left`) the operator's, then the
// callee's.
struct SetCall {
    const Cell* set_word;
    const Cell* fn;
    const Cell* fn_word;
    bool op = false;
    const Cell* left;
    const Cell* op_word;
    Cell opfn;
    u64 right_types;  // the operator's right operand's
    const ArgCall* inner = nullptr;  // the call at `pos` (see laid_builtin_call_rest)
};
// Whether the operator `op_value` (an op! value) is called as laid_set_call
// calls it over `left`: of two plain parameters, the first taking `left`.
// Sets the SetCall's `opfn` and `right_types`.
bool set_call_operator(const Cell* op_value, const Cell* left, SetCall* c);
[[gnu::always_inline]] inline bool laid_set_room_q(bool op, u32 args) {
    return stack::top + (op ? 3 : 2) + args + CONDITIONAL_ROOM < stack::end &&
           stack::frame_top + (op ? 3 : 2) + CONDITIONAL_ROOM <= stack::frame_end;
}
// After laid_set_call (or set_word_operator_call's framed call) of the
// set-word `w` at `pos`: the operators after the value, then the store and
// the set-word's frame closed, as eval_set_word ends.
u32 set_word_framed_end(Cell w, Cell* code, u32 pos, u32 next, u32 tail, bool sub);

}  // namespace zav::interpreter
