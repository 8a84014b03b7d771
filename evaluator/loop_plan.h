// A loop body's simple expressions decoded once: a plan of what
// LoopBody::run_lean finds in them (the set-words' slots, the operands'
// cells and slots, the operators, a paren operand of one simple value),
// run again from the plan while nothing it was read from has changed. Only
// the fast tier uses it.
//
// A plan is run only when the body is the block it was read from, no
// buffer has moved, node been freed, nor the body or a paren of it been
// written since (memory::buffer_epoch: the blocks a plan reads are marked
// SERIES_DECODED) and the stacks are where they were, so every word's slot
// and every room check is what run_lean would find. What a run itself can change is looked at again
// at each run: the values in the slots (a plain value where one is needed,
// the same operator or action where one was), the body's length, the budget
// and the machine stack. An expression whose checks fail has done nothing:
// run_lean goes on from it.
#pragma once
#include <cstring>

#include "evaluator/call_record.h"
#include "evaluator/interpreter_fast.h"
#include "runtime/budget.h"
#include "runtime/memory.h"

namespace zav::interpreter {

// Bodies longer than this (with their parens' cells) are run by run_lean alone.
inline constexpr u32 PLAN_CELLS = 48;
inline constexpr u32 PLAN_EXPRS = 8;
inline constexpr u32 PLAN_OPS = 10;
inline constexpr u32 PLAN_PARENS = 2;
// The branches of conditionals read with a plan: each of up to BRANCH_SETS
// stores and an exit, in BRANCH_CELLS cells.
inline constexpr u32 PLAN_BRANCHES = 2;
inline constexpr u32 BRANCH_SETS = 3;
inline constexpr u32 BRANCH_CELLS = 8;
// The `any` and `all` blocks of `if` conditions: up to COND_VALUES simple
// values each, in COND_CELLS cells.
inline constexpr u32 PLAN_CONDS = 2;
inline constexpr u32 COND_VALUES = 4;
inline constexpr u32 COND_CELLS = 12;
inline constexpr u32 PLAN_COPY = PLAN_CELLS + PLAN_BRANCHES * BRANCH_CELLS + PLAN_CONDS * COND_CELLS;
// Calls of natives, actions and routines read with a plan, and their arguments.
inline constexpr u32 PLAN_CALLS = 4;
inline constexpr u32 CALL_ARGS = 4;
// Values led by a call simple_value makes (see PlanConds).
inline constexpr u32 PLAN_SIMPLES = 4;
// Calls of functions as values read with a plan.
inline constexpr u32 PLAN_FN_CALLS = 2;
// Calls of series readers as values read with a plan.
inline constexpr u32 PLAN_READS = 4;

struct PlanParen;

// An object's field read or stored through a path of the body (`p/x`), its
// path decoded once: for a path of two words, the slot of its head word
// (`head`, null for any other path or a head word with no slot, as `self`)
// and the field's symbol; every run looks the field up in the object the
// slot then holds, as object_field would (see plan_field). The path's own
// block is marked decoded, so that a write to it makes the plan stale.
struct PlanField {
    const Cell* head;
    u32 sym;
    const Cell* path;
};
// Room for the fields of a body, its branches and conditions as large as a
// plan takes them.
inline constexpr u32 PLAN_FIELDS = 32;
// The slot of a plan's field as object_field finds it, in the object its
// head word's slot holds now (object_field's own look-up where there is no
// slot); null where there is none. `ctx` as object_field's.
Cell* plan_field(const PlanField* f, node_t* ctx);
// A set-path's store into a plan's field, as store_object_field makes it
// into the object its head word's slot holds now: false, having done
// nothing, where that would not store it.
bool store_plan_field(const PlanField* f, const Cell* value);

// An operator applied in place: its word's slot holds `op`, its right
// operand is `right` (a literal of the body or a word's slot; for a field,
// see PlanValue) or, where `paren` is set, that paren's value.
struct PlanOp {
    const Cell* slot;
    const Cell* right;
    const PlanParen* paren;
    Cell op;
    FastOp kind;
    const PlanField* path;
};

// The `first` or `right` of an object's field read through a path of the
// body (`path`), read again at each run (see object_field): the object its
// head word holds may be another at every pass. An unset cell, which no
// run takes as it is: only where that is refused is `path` looked at, so
// that the other values pay nothing for fields.
inline const Cell field_operand{TYPE_UNSET, 0, 0, 0};

struct PlanConds;
struct PlanFnCall;
struct PlanRead;

// An unset cell as the `first` of a value the plan makes by a call (see
// PlanConds, `conds`): an `if` condition's `any` or `all`, or a value led
// by a builtin's call, which plan_value looks for only where `first` is
// refused, as it does for a field.
inline const Cell conds_operand{TYPE_UNSET, 0, 0, 0};

// An unset cell as the `first` of a value led by a paren of one simple
// value (`(i - 1) * 2`; see PlanParen, `paren`): made as a value led by a
// call is (see PlanConds, `led`), which the others' walks do not look for.
inline const Cell paren_lead{TYPE_UNSET, 0, 0, 0};

// A simple value (see simple_value): `first` (a literal of the body or a
// word's slot) and the operators [op, end) of the plan's. `after`: the slot
// of the word that ended it, which must hold no operator (else the value
// would go on), or null. `path`: for a field (see field_operand); `conds`
// for a value the plan makes by a call (see conds_operand); `paren` for one
// led by a paren (see paren_lead).
struct PlanValue {
    const Cell* first;
    const Cell* after;
    const PlanOp* op;
    const PlanOp* end;
    union {
        const PlanField* path;
        const PlanConds* conds;
        const PlanParen* paren;
    };
};

// A paren operand of one simple value, as paren_operand takes it: its
// cells [head, tail) of `buffer` (a copy of them in the plan's `copy` from
// `copy_at`), its value with operators of its own and no paren in it. A
// paren leading a value (see paren_lead) has its value's operators in the
// plan's list; a reader's call as an operator's operand is made as a paren
// of no cells (`buffer` null) whose value is that call (see PlanRead).
struct PlanParen {
    const SeriesBuffer* buffer;
    u32 head, tail;
    u32 copy_at;
    PlanValue value;
    u8 ops;
    PlanOp op[PLAN_OPS];
};

// The branch of a plan's `if`, as branch_exit (lean_call.cpp) makes one
// without its frame: set-words of simple values, none reading a slot one
// before it stores (every value is made before the first store), then
// `break`, `continue`, `exit`, `return` of a simple value (`result`, reading
// none of the slots stored either) or nothing (the branch's value then the
// last one stored). Its cells [head, tail) of `buffer` (a copy of them in
// the plan's `copy` from `copy_at`).
// Or one append by word of two simple values and nothing else (`exit`
// BRANCH_APPEND, `exit_fn` the slot of its word, value[0] the series and
// value[1] the value, `types` its parameters'), made as a plan's append
// statement is, its value the series.
// Or one action's call by word of simple values and nothing else (`exit`
// BRANCH_CALL, `exit_fn` the slot of its word `word`, its `args` arguments
// in value[]): the run declines it (the call may allocate), plan_branches
// makes it from the plan's values (plan_branch_call).
inline constexpr u32 BRANCH_APPEND = ~0u;
inline constexpr u32 BRANCH_CALL = ~0u - 1;
struct PlanBranch {
    const SeriesBuffer* buffer;
    u32 head, tail;
    u32 copy_at;
    u32 exit;             // THROW_BREAK, THROW_CONTINUE, THROW_EXIT, THROW_RETURN, BRANCH_APPEND, or 0 for none
    u32 steps;            // budget steps of its expressions (and its exit's call)
    const Cell* exit_fn;  // the slot of the exit's word, holding `exit_native`
    Cell exit_native;
    // An exit's: its native's spec found of the shape the run makes (no
    // argument by word; `return` one), and `return`'s parameter's types.
    mutable bool exit_known;
    mutable u64 exit_types;
    AppendTypes types;
    Cell word;  // BRANCH_CALL
    u8 args;    // BRANCH_CALL
    u8 sets;
    // One store and no exit, of one operator over the stored word's own
    // slot (`n: n + 1`).
    bool self;
    Cell* slot[BRANCH_SETS];
    PlanValue value[BRANCH_SETS];
    PlanValue result;
};

// The condition of a plan's `if` that is `any` or `all` (`all`) of a
// literal block of simple values (as simple_any_all reads it): the slot
// of its word, holding `native`, and the block's cells [head, tail) of
// `buffer` (a copy of them in the plan's `copy` from `copy_at`).
// A PlanConds of no values (`count` 0) is a value led by a call that
// simple_value makes itself (a series reader, a number or type test:
// `length? s`, `pick b i`, `even? n`): its cells [head, tail) of `cells`,
// read again by simple_value at each run, and the slot of the word after
// it (the `after` of value[0], see PlanValue). The plan stops at it where
// that declines, as run_lean would go on from there. Or, `led`, a value
// led by a paren (value[0], see paren_lead): the paren's value, then its
// operators.
struct PlanConds {
    // A function's call made instead of a builtin's (see PlanFnCall): of no
    // values, its `cells` unused.
    const PlanFnCall* call;
    const PlanRead* read;  // a reader's call made instead (see PlanRead)
    bool led;
    const SeriesBuffer* buffer;
    u32 head, tail;
    u32 copy_at;
    union {
        const Cell* fn;
        const Cell* cells;
    };
    Cell native;
    const natives::ShortCircuit* walk;  // of `any` or `all`: how its native walks
    bool parens;  // a value holds a paren
    u8 count;
    PlanValue value[COND_VALUES];
};

// A call by word of a function as a set-word's value, append's value or an
// `if` condition (`acc: f acc x`, `append out f x`, `if pred x [...]`), made
// as the plan's values led by a call are (see PlanConds): the slot of its
// word (`fn`), which held a function taking `args` arguments when read,
// each a simple value without a call, the last one ending where no
// operator follows. Made at each run as frameless_call_value makes it
// (laid_call_value): a word that holds another value then, a function of
// another arity or one whose call needs its frames stops the plan there.
// Or the same call through a path of the body naming refinements that take
// no arguments (`path`: `f/double x`), `fn` the slot of its first word; or
// either as the right operand of a set-word's number operator (`s: s + f
// x`), made as a reader's call there is (see PlanParen).
struct PlanFnCall {
    const Cell* fn;
    const Cell* path;
    u32 args;
    PlanValue arg[CALL_ARGS];
    mutable CallSeen seen;
};

// A call by word of a series reader (see actions::read_series) as a value
// (`pick b i + 1`, `n % length? s`), made as the plan's values led by a
// call are (see PlanConds): the slot of its word (`fn`), holding the action
// `native` of `args` arguments, each a simple value without a paren (the
// last one taking the operators after it). Made at each run by the reader
// over the arguments' values, without frames: a word that holds another
// value then, an argument not of its parameter's type or a value the
// reader declines stops the plan there.
// Or a call of a routine testing its one argument's datatype (`error? r`,
// see routine::type_tested; `type` that datatype's id) or reading a block
// or string (`empty? s`, `first b`, see routine::series_read; `type`
// ROUTINE_READ), made as simple_type_test makes it.
// A reader's parameters' types (`types`) are its call record's when read:
// the record of an action depends only on the action, which `native` is
// while the word holds it.
inline constexpr i32 ACTION_READ = -1, ROUTINE_READ = -2;
struct PlanRead {
    const Cell* fn;
    Cell native;
    u32 args;
    i32 type;  // a type test routine's datatype id, else ACTION_READ or ROUTINE_READ
    u8 read;   // a reader routine's (routine::Read)
    bool bare;  // each argument one word's or literal's value, no operator in it
    u8 reader;  // an action's read in actions::series_readers, found for its slot
    u64 types[2];
    PlanValue arg[2];
};

// An argument of a plan's call (see PlanCall) that is a call by word of an
// action (`form i` in `put m form i n`): the slot of its word (`fn`),
// holding `native`, of `args` arguments, each a simple value, ending at
// `next`. Made in the frame of the call it is an argument of, as the lean
// call would make it there (see ArgCall): its arguments from the plan's
// values, each of data that runs no code (DATA_ARG_TYPES) and no block
// that is the body; where they are not, or the word holds another value,
// it is read as the lean call reads it. Then the `more` arguments after
// it that are simple values (`more_arg`, from `more_at`; the last one
// ending at `end`), made from the plan's values while they take them.
struct PlanArgCall : ArgCall {
    const Cell* fn;
    Cell native;
    Cell word;
    u32 args;
    u32 next;
    PlanValue arg[2];
    u32 more, end;
    const PlanValue* more_arg;
    u32 more_at[CALL_ARGS];
};

// A statement calling a native or action by word (`put m k v`, `remove
// b`), no refinement named, every argument a simple value: `fn` the slot of
// its word (`word`), holding `native`, whose call takes `args` arguments
// and no lit-word. The plan stops at it; it is made in the body's frame
// (plan_rest_in_frame), with its first `laid` arguments made from the
// plan's values, the rest (from `rest`, the first one not a simple value:
// a call, ...) read in its frame as the lean call reads them; where they
// end elsewhere than at `next` (as the words were when read), the run goes
// on from there without the plan.
// The same call may be a set-word's value (`set`), directly (`n: select m
// k`) or as the right operand of a number operator (`op` the slot of its
// word, holding `op_value`) over the simple value `left` (`s: s + select m
// k`): it is then made as laid_set_call makes it.
// Where the first argument not laid is an action's call of simple values,
// it is made from the plan's (`inner`, where `has_inner`).
// A series reader's call (`reads`: see actions::read_series) whose
// arguments are all laid is made in the plan's run instead, without its
// frames, and stops the plan only where the reader declines. So is a put
// into a map! (`puts`) that map::put_in_place makes (a key it holds, or a
// new one kept as it is into room the map has); after each one it declines
// the next `block.skip` runs make the call in frames at once, `block.backoff`
// growing as for a held block's call (see PlanHeld).
// So is an append whose value is a call the lean call makes without a
// frame (`appends`: `append out pick words (rand % 100) + 1`, see
// frameless_rest_arg), read at each run from the body's `cells` up to
// `tail`, appended where append_in_place takes it (`types`), backing off as
// a put does.
// So is `try` or `catch` of a literal block (`held`, the block's cells in
// `block`; `catches` for catch) where the block is one simple value or a
// call of a function needing no frames (`call`; see plan_held): what it
// guards does not fail, so the guard's frames would leave nothing behind;
// or try's function raises in its conditional's branch, caught at once.
// A call's read that the block then leaves to its frames (another error
// raised in the function) is read twice, here and there: after each such read the
// next `skip` runs make the call in its frames at once, `backoff` growing
// with each one in a row and starting over where one reads it whole. Nine
// in a row leave the block to the native while the plan holds.
struct PlanHeld {
    const SeriesBuffer* buffer;
    u32 head, tail;
    u32 copy_at;
    bool call;
    mutable u8 skip, backoff;
};
// Marks a routine's call in PlanCall::shape: no record's shape has it, so
// that the builtins' shape check is the only test on their way.
inline constexpr u32 PLAN_ROUTINE_SHAPE = SHAPE_LEAN;
struct PlanCall {
    const Cell* fn;
    Cell native;
    Cell word;
    u32 args;
    u32 shape;  // `args` and its record's lit-word parameters (SHAPE_LIT_MASK), PLAN_ROUTINE_SHAPE: a statement's only

    u32 laid;
    u32 rest;
    u32 next;  // the position after it
    bool reads;
    bool puts;
    bool set;
    Cell set_word;
    const Cell* op;
    Cell op_value, op_word;
    PlanValue left;
    PlanValue arg[CALL_ARGS];
    bool has_inner;
    mutable bool quick;  // `reads`, `puts`, `held` or `appends`: made in the plan's run where it can be (see PlanHeld)
    bool held;
    bool catches;
    bool appends;
    AppendTypes types;  // appends
    const Cell* cells;  // appends
    u32 tail;           // appends
    // `foreach word series [body]` of one word, `loop n [body]` or `repeat
    // word n [body]`, the body a literal block: its loop made in the plan's
    // run without frames (see plan_nested) while it can be, `stops`
    // counting the runs that fell back to frames, or found no plan of its
    // body to walk, in a row.
    bool nested;
    mutable u8 stops;
    u32 outer_steps;  // nested: its plan's steps of a run, its branches' too
    PlanHeld block;
    PlanArgCall inner;
};

// PAREN_*: the same, with a paren operand in it. CALL: see PlanCall.
// SET_FIELD: a set-path of an object's field, stored as store_object_field
// stores it. SET_NOTED: a SET whose store is noted (see plan_store): a
// global word's, whose value does not read the word (a value that read
// it found no function there). IF: `if` whose condition is a simple value; a run stops at it
// where the branch must run, unless the branch was read with it (`branch`).
// CHOICE: `either` or `unless` (or `if` whose condition a set-word stores)
// whose condition is a simple value, its branches read with it where they
// could be (`branch`, and `either`'s second, `other`; one that was not, a
// branch whose run declines); a run stops at it where that must run.
// (CALL and CHOICE next to each other: run_plan tells them from the rest
// in one test.)
enum class PlanKind : u8 { VALUE, SET, APPEND, IF, CALL, CHOICE, PAREN_VALUE, PAREN_SET, PAREN_APPEND, SET_FIELD, SET_NOTED };

struct PlanExpr {
    PlanKind kind;
    u8 blocks;        // IF, CHOICE: its blocks (2 for `either`)
    bool unless;      // CHOICE: `unless`, which runs its branch where `if` would not
    mutable u8 declined;  // IF, CHOICE: the blocks made in frames only (see made_conditional)
    // SET, IF: the value is of one operator over a literal or a word's slot
    // (`n + 1`, `v > largest`), the commonest shape, made without the
    // operators' loop.
    bool one;
    // SET of one: that value's first operand is the set-word's own slot.
    bool self;
    u32 pos;          // its first cell
    u32 steps_before; // budget steps of the expressions before it
    u32 branch_at;    // IF, CHOICE: its first block's position
    Cell* slot;       // SET: the set-word's plain slot; IF, CHOICE: its condition's (null: none)
    const Cell* fn;   // APPEND, IF, CHOICE: the slot of the native's word, holding `action`
    Cell action;
    const Cell* after;  // IF, CHOICE: the slot of the word after its blocks (null: none), holding no operator
    union {
        const PlanBranch* branch;  // IF: its branch, where it was read; CHOICE: its first
        const PlanCall* call;      // CALL
        const PlanField* path;     // SET_FIELD: the set-path's field
    };
    union {
        AppendTypes types;        // APPEND
        const PlanBranch* other;  // CHOICE: `either`'s second branch (null: none)
    };
    PlanValue a, b;   // the value; APPEND: the series (a) and the value (b)
};

// A plan's store of `v` into a word's slot, noted as every writer of a
// slot notes it (context::note_store): what decoded forms keep of global
// words holds while plans run.
[[gnu::always_inline]] inline void plan_store(Cell* slot, const Cell* v) {
    context::note_store(slot);
    *slot = *v;
}

struct LoopPlan {
    node_t node;     // the body's (reading it again is only for another body)
    bool ready;      // read and not known stale
    bool fresh;      // ready, and the last run was simple from its head to its tail
    bool seen;       // a run was simple from its head to its tail once
    bool refused;    // the body holds what a plan does not take
    // The last read turned a function's call away only because that
    // function was never called (it has no record yet): not refused, the
    // body is read again at a later run, once the call has made one (a
    // loop making a new closure at each call). `retried`: the read before
    // failed so too; a second such read refuses it (a call the runs never
    // make, in a branch not taken).
    bool unseen;
    bool retried;
    bool busy;       // held by a running loop
    bool library;    // read in library code (its parens are too)
    bool call_room;  // room for a number operator's native called by word (see read_prefix_call)
    // Kept: its runs call no function and store by no set-word into a
    // word of its operators, `if`s, appends, `any`s or `all`s, so that no
    // run changes what those words hold without moving the callables epoch
    // (see plan_store; a field's store notes its own): they are looked at
    // once per epoch.
    // Inert: kept, and its runs change no series either: no run moves a
    // buffer or changes the block a foreach walks.
    bool kept;
    bool inert;
    // Which read of it this is (every plan's read has its own). A kept
    // loop body's `cond_seen`: the plan of while's condition (as its read
    // `cond_read`) for which `cond_kept` was found (see cond_kept_q).
    u64 read_id;
    const LoopPlan* cond_seen;
    u64 cond_read;
    bool cond_kept;
    u64 ops_seen;    // the callables epoch at which see_plan_ops found them holding
    u64 epoch;
    const Cell* cells;
    u32 head, tail;
    // Where its expressions end: the tail, or the first expression it does
    // not take, at which every run of it stops, nothing of that one done.
    u32 stop;
    Cell* base;
    CallFrame* frame_top;
    CallFrame* frame_end;
    Cell* end;
    u32 steps;       // budget steps of a whole run
    u32 branch_steps;  // and of every branch read, at most
    u8 exprs, ops, parens, branches, conds, calls, simples, fn_calls, reads, fields;
    u8 held_calls;  // calls of try or catch whose block calls a function (see PlanHeld)
    u8 arg_calls;   // appends of a call's value (see PlanCall), whose calls may store anywhere
    bool runs_code; // fn_calls, held_calls or arg_calls: a run may store through any word
    // Inert, and no run needs a frame under it: no branch exits and every
    // call is a reader's made in the run. Its walk can be an outer plan's
    // nested loop without the frames of the loop's call (see plan_nested).
    bool frameless;
    u32 cells_read;  // of `copy`: the body's, then its parens' and branches'
    PlanExpr expr[PLAN_EXPRS];
    PlanOp op[PLAN_OPS];
    PlanParen paren[PLAN_PARENS];
    PlanBranch branch[PLAN_BRANCHES];
    PlanConds cond[PLAN_CONDS];
    PlanCall call[PLAN_CALLS];
    PlanConds simple[PLAN_SIMPLES];
    PlanFnCall fn_call[PLAN_FN_CALLS];
    PlanRead read[PLAN_READS];
    PlanField field[PLAN_FIELDS];
#ifdef ZAV_STAMP_CHECK
    Cell copy[PLAN_COPY];  // the cells it was read from
#endif
};

// A nested loop's run without frames that stopped inside its body (see
// plan_nested): where the run stopped and the runs left after it (of loop
// and repeat), for the outer plan's call to go on from in frames
// (nested_call), its arguments laid above `base`, the outer run's. The
// call is held_partial's `call` meanwhile, which plan_rest_in_frame looks
// at.
struct NestedStop {
    u32 planned;
    i32 left;
    Cell* base;
};
inline NestedStop nested_stop{};

// The ready plan of a loop body (the block `body`) that may run as an outer
// plan's nested loop from `base`: frameless, not running, read from the
// body as it is now, from that base; null for any other.
LoopPlan* nested_plan(const Cell* body, const Cell* base);
// The entry of a nested loop's native (`index`: foreach, loop or repeat)
// whose run without frames stopped (NestedStop), its frame open over its
// arguments: its iteration state left in place, the stopped run made on
// from `planned`, then the rest of its runs (`left` of loop's and
// repeat's).
void resume_loop(u32 index, u32 planned, i32 left);

// Set by tests: loops read no plan, so that what plans do (values, budget
// steps) can be compared with the runs they replace.
inline bool plans_off = false;

// Reads the body's cells [head, tail) of `body` into a plan, with the
// stacks as they are for a run from `base` (the body's frame end lowered as
// run_lean has it), in code of the library or not (`library`, as the
// body's); false when it holds what a plan does not take.
bool read_plan(LoopPlan& p, SeriesBuffer* body, u32 head, u32 tail, Cell* base, bool library);

// Whether the value of the set-word (or the arguments of the call) at
// `pos` of `cells` may hold a call a plan takes (a word holding a native
// or action among its first cells; or, with `routines`, a routine).
bool set_call_q(const Cell* cells, u32 pos, u32 tail, bool routines = false);
// The same for a call of a function! by word or path (`s: s + f/double x`).
bool set_function_call_q(const Cell* cells, u32 pos, u32 tail);

#ifdef ZAV_STAMP_CHECK
// Aborts where the plan's blocks no longer hold what it was read from.
void check_plan_cells(const LoopPlan& p);
#endif

[[gnu::always_inline]] inline bool same_cell(const Cell* a, const Cell* b) {
    u64 a0, a1, b0, b1;
    std::memcpy(&a0, a, 8);
    std::memcpy(&a1, reinterpret_cast<const u8*>(a) + 8, 8);
    std::memcpy(&b0, b, 8);
    std::memcpy(&b1, reinterpret_cast<const u8*>(b) + 8, 8);
    return !((a0 ^ b0) | (a1 ^ b1));
}

// Whether every operator of a kept plan (and the native of each `if`,
// append, `any` and `all`) is still held by its word: kept as ops_seen
// where so.
bool see_plan_ops(LoopPlan& p);

// Whether the plan may run over the body's cells [head, tail) from `base`.
[[gnu::always_inline]] inline bool plan_current(const LoopPlan& p, const Cell* cells, u32 head, u32 tail,
                                                const Cell* base) {
    if (!p.ready || p.epoch != memory::buffer_epoch || p.cells != cells || p.head != head || p.tail != tail ||
        p.base != base || p.frame_top != stack::frame_top || p.frame_end != stack::frame_end || p.end != stack::end)
        return false;
#ifdef ZAV_STAMP_CHECK
    check_plan_cells(p);
#endif
    return true;
}

// The same for a quiet run: the plan was fresh and since the last run only
// plain stores to loop words were made (no code ran), so the stacks are as
// that run left them.
inline bool plan_quiet_q(const LoopPlan& p, u32 tail, const Cell* base) {
    if (p.epoch != memory::buffer_epoch || p.tail != tail || p.base != base) return false;
#ifdef ZAV_STAMP_CHECK
    check_plan_cells(p);
#endif
    return true;
}

// Set in run_plan's answer where it stopped at an `if` whose branch must
// run: the plan holds, and goes on after the branch (run_plan_after). With
// the tail: a branch read with the plan exited (pending).
inline constexpr u32 PLAN_TAKEN = 1u << 31;
// Set where it stopped at a call (PlanCall): the plan holds, and goes on
// after the call, which needs the body's frame (plan_rest_in_frame).
inline constexpr u32 PLAN_CALL = 1u << 30;
// Set where a run stopped at a conditional whose branch needs the body's
// frame, read whole (framed_if): made in that frame from what was read.
inline constexpr u32 PLAN_FRAMED = FRAMED_IF;
// Set where a branch made without frames moved buffers (the body's cells
// too, which the run then reads no more): the run goes on from the
// position in the body's frame.
inline constexpr u32 PLAN_RESUME = 1u << 28;

// Runs the plan from `base` (the loop frame's empty region); answers the
// position reached: its stop when every expression ran, else the first cell
// of the one that could not, nothing of which has been done (PLAN_TAKEN
// added for an `if` whose branch must run).
u32 run_plan(const LoopPlan& p, Cell* base);
// The same from the expression after the plan's `if` at `pos`, whose branch
// ran.
u32 run_plan_after(const LoopPlan& p, Cell* base, u32 pos);
// A branch read as an action's call (BRANCH_CALL), chosen by the plan's
// conditional (`branch` its block in the body, whose node is `body`): made
// as action_branch makes it, its arguments from the plan's values. False,
// having done nothing, where they are not what action_branch would take or
// the word no longer holds the action.
bool plan_branch_call(const PlanBranch& r, const Cell* branch, node_t body, Cell* out);

// A loop's step to its next run, made between the runs of run_plan_walk:
// foreach's one word over a block (EACH), loop's count (TIMES), repeat's
// count and word (COUNTED), while's condition (WHILE: the run of `cond`, a
// plan of one value, fresh from the run before the walk's first), until's
// test of the run's value (UNTIL). It stores only the loop's own values,
// into the word's plain slot, which stays where it is while only plans run
// (they allocate nothing).
struct PlanStep {
    enum Kind : u8 { EACH, TIMES, COUNTED, WHILE, UNTIL } kind;
    i32 left;  // TIMES, COUNTED: the runs left, the one running counted
    union {
        Cell* series;           // EACH: the walk's series (its head the position)
        const LoopPlan* cond;   // WHILE
    };
    const Cell* word;  // EACH, COUNTED
    union {
        Cell* counter;  // COUNTED: the integer! the word is set to
        // EACH: the word's plain slot where the loop found it before the
        // walk (nothing between moves it), else null: the walk finds it.
        Cell* slot;
    };
};

// Whether `cond`, a while condition's plan, can be while's step in
// run_plan_walk: read, of one value (or one set-word's value and store),
// whose plan stops (when it does) having done nothing.
bool while_step_q(const LoopPlan& cond);

// run_plan_walk's answers besides run_plan's: the plan is no longer
// current (nothing of the run stepped to was done), the loop is over, the
// run was made whole but the step is the loop's own to make (while's
// condition whose plan declined, until's value that is not a plain answer:
// the run's value left at the base).
inline constexpr u32 WALK_STALE = 0xFFFFFFFFu;
inline constexpr u32 WALK_DONE = 0xFFFFFFFEu;
inline constexpr u32 WALK_STEP = 0xFFFFFFFDu;
struct PlanWalk {
    u32 pos;
    i32 steps;  // the steps to a next run made
};

// Quiet runs of a fresh plan from `base` (see plan_quiet_q), each with its
// budget step, while each takes the run whole, each followed by the
// loop's step. Answers where a run's plan stopped (as run_plan: the plan
// is then no longer fresh), WALK_STALE or WALK_DONE.
// (A walk for each kind of step, run_plan_walk choosing it: the kind is
// known where a loop calls it.)
PlanWalk run_each_walk(LoopPlan& p, Cell* base, PlanStep step);
PlanWalk run_inert_each_walk(LoopPlan& p, Cell* base, PlanStep step);
PlanWalk run_inert_times_walk(LoopPlan& p, Cell* base, PlanStep step);
PlanWalk run_inert_counted_walk(LoopPlan& p, Cell* base, PlanStep step);
PlanWalk run_kept_each_walk(LoopPlan& p, Cell* base, PlanStep step);
PlanWalk run_kept_times_walk(LoopPlan& p, Cell* base, PlanStep step);
PlanWalk run_kept_counted_walk(LoopPlan& p, Cell* base, PlanStep step);
PlanWalk run_times_walk(LoopPlan& p, Cell* base, PlanStep step);
PlanWalk run_counted_walk(LoopPlan& p, Cell* base, PlanStep step);
inline PlanWalk run_plan_walk(LoopPlan& p, Cell* base, PlanStep step) {
    if (step.kind == PlanStep::EACH)
        return p.inert  ? run_inert_each_walk(p, base, step)
               : p.kept ? run_kept_each_walk(p, base, step)
                        : run_each_walk(p, base, step);
    if (step.kind == PlanStep::TIMES)
        return p.inert  ? run_inert_times_walk(p, base, step)
               : p.kept ? run_kept_times_walk(p, base, step)
                        : run_times_walk(p, base, step);
    return p.inert  ? run_inert_counted_walk(p, base, step)
           : p.kept ? run_kept_counted_walk(p, base, step)
                    : run_counted_walk(p, base, step);
}
// The same for while and until (their steps may answer WALK_STEP).
PlanWalk run_plan_test_walk(LoopPlan& p, Cell* base, PlanStep step);

// The rest of a run from the plan's call at `pos` (where run_plan stopped,
// PLAN_CALL taken off), in the body's frame opened at `base` over `code`
// (the body, up to `tail`): the call made from the plan, then the plan run
// on after it while it stays current, each value the frame result; where
// either declines, the rest runs as eval runs it (eval_rest_in_frame).
void plan_rest_in_frame(const LoopPlan& p, Cell* code, u32 pos, u32 tail, Cell* base);
// The same after the plan's expression at `pos` (its `if`) was made in the
// frame, ending at `next`: the plan run on after it while it holds.
void plan_after_in_frame(const LoopPlan& p, Cell* code, u32 pos, u32 next, u32 tail, Cell* base);

}  // namespace zav::interpreter
