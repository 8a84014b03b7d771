// The interpreter: one expression at a time over the value stack, every call
// inside a call frame. Argument fetching and the lean call are in
// arguments.cpp, the fast paths in interpreter_fast.h, tracing in trace.cpp.
//
// Two tiers evaluate an expression, with the same frames, stack cells and
// order of evaluation; the fast tier runs unless a tracer delivers events or
// the reference switch is on (fast_paths_on), and hands every shape it does
// not take to the reference tier.
//
//   expression at `pos`                  fast tier (eval_expression_at)
//   literal, or word holding a value     pushed from a local; number
//     then number operators              operators folded in place (infix_simple),
//                                        a paren operand of one simple value
//                                        without its frames (paren_operand)
//   word holding a function              eval_word_call -> lean_word_call
//   path: word + refinements             eval_path_call -> lean_path_call
//   path: an object's field              object_field: as a word holding a value
//   set-path of an object's field        set_path_expression: stored in place
//   set-word of a simple value           fast_set_word: no frame
//   set-word of a value up to a number   set_word_operator_call: no frames
//     operator over a function call        where the call's arguments are
//     with simple arguments, or over       simple and its body reads SIMPLE,
//     a native or action call with         else its frames opened around the
//     simple arguments                     body read (set_word_framed_end);
//                                        length? read off the series; any
//                                        other native's frames opened at
//                                        once around its entry
//   set-word of any other value          eval_set_word (shared); a value
//                                        cut short at an operator goes on
//                                        with that operator's call at once
//                                        (resume_set_word_value)
//   paren                                eval_paren (shared): one simple
//                                        value without its frames; a call
//                                        of a function by word first without
//                                        its dispatch (paren_call), and
//                                        without its frames where the call
//                                        and its operators need none
//   anything else                        eval_full
//   operator after a value               infix_chain -> eval_infix: fast_infix
//                                        (not again where infix_simple
//                                        refused, nor for a word holding a
//                                        function), else operator_word_call
//                                        (a number operator over a call of
//                                        a function by word, without frames
//                                        where the call needs none), else
//                                        lean_op_call (its own path for two
//                                        parameters and no refinements),
//                                        else eval_code_at
//
// Loop natives run their body through LoopBody (loops.cpp): each run is
// eval's, less what stays the same from one run to the next; a run's
// leading set-words of simple values, simple values, appends of them
// (frameless_append) and conditionals whose branch needs no frames go
// before its frame is opened, which a body of nothing else never opens
// (LoopBody::run_lean); such a body, with paren operands of one simple
// value, is decoded once into a plan (loop_plan.h) that later runs take
// while what it was read from holds. An object's field read through a
// path of words (object_field) is a simple value.
// Parse actions run through eval_pushed:
// their leading set-words that need no frames go before the block's frame
// is opened, which an action of nothing else never opens.
//
// The lean calls (lean_word_call, lean_path_call, lean_op_call) take calls
// whose parameters are all evaluated ones, reading the callee's call record;
// a conditional's branch or a function body of one simple expression runs
// without its frame (run_block_inline), and so does a paren of one (eval_paren).
// `either`/`if` by word with a simple condition and literal blocks choose
// their branch before anything is pushed (direct_conditional): a simple
// branch leaves its value without the conditional's frame either, and a
// branch or body of one such conditional without its own
// (read_block_conditional). A function call whose arguments are simple
// reads its body before its frame opens (frameless_function_call): a body
// that needs no frames leaves its value without the function's frame.
// eval_code_at with eval_arguments_at takes every call.
// eval_full, eval_code_at, eval_arguments_at and eval_path_at are the
// reference tier and deliver the trace events.
#include "evaluator/interpreter.h"

#include "evaluator/conditional.h"
#include "evaluator/executor.h"
#include "evaluator/frames.h"
#include "evaluator/interpreter_detail.h"
#include "evaluator/interpreter_fast.h"
#include "evaluator/loop_plan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/logic.h"
#include "datatypes/native.h"
#include "datatypes/object.h"
#include "datatypes/op.h"
#include "datatypes/routine.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/user_code.h"
#include "datatypes/word.h"
#include "evaluator/actions.h"
#include "evaluator/budget_steps.h"
#include "evaluator/call_record.h"
#include "evaluator/loops.h"
#include "evaluator/natives.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "runtime/fire.h"
#include "runtime/hashtable.h"
#include "runtime/budget.h"
#include "runtime/machine_stack.h"
#include "runtime/rt.h"
#include "datatypes/words.h"

namespace zav::interpreter {

alignas(16) Cell code_cell{TYPE_UNSET, 0, 0, 0};
bool in_library = false;
bool user_enabled = false;
bool caller_library = false;

// run_body; `Inline`: a conditional body (the common read) entered in the
// caller's machine frame, for the callers a recursion goes through (a
// branch led by a call or a paren, a paren's call, an operator's), which
// then passes one frame less; the call is one read_word_call read, its
// frames opened since (see enter_conditional_at's `Read`). `Room`: the caller's machine frame found
// PAREN_CALL_STACK bytes of machine stack under it (see branch_paren), where
// the tests of room made in that frame pass, and are not made again.
template <bool Inline, bool Room = false>
[[gnu::always_inline]] inline void run_body_in(const Cell* fn, const Cell* body, BlockShape read,
                                               BlockConditional* bc);

// operator_word_call, inline where a branch led by a paren makes its
// operator (branch_paren), whose recursion then goes through one machine
// frame less. `Room` as for run_body_in.
template <bool Room = false>
[[gnu::always_inline]] inline u32 operator_word_call_at(Cell* fn, Cell* name, Cell* code, const Operand& operand,
                                                       bool sub) {
    const u32 type = TYPE_OF(fn);
    const CallRecord* rec = binary_builtin_record(fn, type);
    if (!rec) return 0;
    const FastOp kind = fast_op_for(type, native::entry_of(fn));
    Cell* start = stack::top;
    // Room on the machine stack for the frames the lean call would run the
    // operand's call in: nearer its end the lean call raises the overflow.
    if (kind == FAST_NONE || !number_q(start) || !(rec->type_bits[0] >> TYPE_OF(start) & 1) ||
        (!Room && !machine_stack::room_q(machine_stack::STEP_ROOM)) || !budget::fits(OPERATOR_STEPS + CALL_STEP))
        return 0;
    // The operand's call laid out where the lean call lays it: above the
    // operator's frame, whose first value is the left operand.
    stack::top = start + 1;
    WordCall call;
    const BlockShape read = read_word_call(operand.cells, operand.pos, operand.tail, 1, &call, operand.value);
    Cell* const top = stack::top;
    stack::top = start;
    if (read == BlockShape::UNREAD) return 0;
    // The operator computed over its left operand in place, false where the
    // right one is not of its numbers: its left one was checked above.
    const u64 right_types = rec->type_bits[1];
    const auto computes = [&](Cell* left, const Cell* right) __attribute__((always_inline)) {
        return (right_types >> TYPE_OF(right) & 1) && number_q(right) && fast_compute(kind, left, right);
    };
    // SIMPLE: the operator's value, made once here.
    Cell x = *start;
    if (value_read_q(read) && !computes(&x, &call.value)) return 0;
    // The steps of the operator's call, its operand's expression and the
    // operand's call.
    budget::step();
    budget::step();
    budget::step();
    if (value_read_q(read)) {
        take_store(read, call.bc, call.value);
        // Nothing in the call can fail or be seen: its value where
        // operator_finish leaves it, without the frames.
        *start = x;
        stack::top = start + 1;
        if (!sub) *stack::arguments = *start;
        return call.next;
    }
    // The operator's frame, then the operand's call in its own, as
    // lean_op_call and frameless_function_call open them; the right
    // operand's types read first, as lean_op_call reads them. The read made
    // sure of room for both: only a pending exit is tested.
    if (stack::mark_two<stack::FrameTest::PENDING>(name, FRAME_CALL | FRAME_INTERPRETED, &call.word,
                                                   FRAME_FUNCTION | FRAME_INTERPRETED, 2)) [[likely]] {
        start[1] = call.fn;
    } else {
        stack::mark_kind82(name);
        stack::keep();
        start[1] = call.fn;
        stack::top = start + 2;
        stack::mark_kind81(&call.word);
    }
    stack::top = top;
    run_body_in<true, Room>(&call.fn, &call.body, read, &call.bc);
    if (exiting()) [[unlikely]] return call.next;
    if (!enabled()) [[likely]] {
        // call_return and operator_finish as one where nothing can be seen
        // between them and the operator computes in place: both frames
        // closed at once, the operator's value left where they leave it.
        // The function's value sits two cells over the left operand (the
        // function's slot between them).
        Cell* const r = stack::arguments;
        Cell* const a = r - 2;
        if (computes(a, r)) [[likely]] {
            stack::frame_top -= 2;
            stack::top = a + 1;
            stack::arguments = at<Cell>(stack::frame_top->saved_args);
            if (!sub) *stack::arguments = *a;
            return call.next;
        }
    }
    operator_call_return(fn, name, code, right_types, &call.word, call.next, sub);
    return call.next;
}

// Out of line for the other operators: their machine frames stay as small.
[[gnu::noinline]] u32 operator_word_call(Cell* fn, Cell* name, Cell* code, const Operand& operand, bool sub) {
    return operator_word_call_at(fn, name, code, operand, sub);
}

namespace {


// ---- word values -------------------------------------------------------------------

// The value slot of a bound word: the common cases inline, every other
// case (unbound, `self`, out of range) through context::get.
inline Cell* word_value(const Cell* w) {
    if (Cell* slot = context::peek_slot(w)) return slot;
    return context::get(w);
}

// set_frame_word's stores other than the plain one: an object's field in
// place, else word::set. Apart, so that the plain store keeps a small frame.
[[gnu::noinline]] void set_frame_word_other() {
    Cell* w = stack::arguments;
    if (store_object_word(w, w + 1)) {
        *w = w[1];
        return;
    }
    word::set();
}

}  // namespace

// word::set over the running frame ([0] the set-word, [1] the value), with
// the plain stores of context::set_in inline: a bound word of a function
// context, or of a context that is not an object's and has no change handler.
void set_frame_word() {
    Cell* w = stack::arguments;
    Cell v = w[1];
    if (TYPE_OF(&v) == TYPE_UNSET) fire("script", "need-value", w);
    if (Cell* slot = context::plain_slot(w)) {
        context::note_store(slot);
        *slot = v;
        *w = v;
        return;
    }
    set_frame_word_other();
}

namespace {

// The slot of a word of the global context (as peek_slot last found it)
// or of a function's, as peek_slot finds it; null for any other word.
// Writes nothing, so that a caller that goes no further saves no registers.
[[gnu::always_inline]] inline const Cell* peek_plain(const Cell* w) {
    const node_t n = w->data1;
    const u32 idx = w->data3;
    const memory::BufferMemo& memo = memory::buffer_memo;
    if (n == memo.key && idx < memo.count) return memo.cells + idx;
    if (!n || static_cast<i32>(idx) < 0) return nullptr;
    const Cell* ctx = context::TO_CTX(n);
    const u32 values = ctx->data2;
    return values && context::on_stack_q(ctx) ? at<Cell>(values) + idx : nullptr;
}

u32 operator_paren_call(const Cell* fn, const Cell* paren, u32 pos, bool sub);

// The operator at `pos` applied to the value at `start`; answers the next
// position, or `pos` itself when no operator is there. `wp`: the word at
// `pos`, read from the code's cells as they are now, with `tail` within
// their count. `refused`: the position of an operator that infix_simple
// could not do (0: none), not tried in place again.
[[gnu::noinline]] u32 eval_infix_operator(Cell* start, Cell* code, const Cell* wp, const Cell* vp, u32 pos, u32 tail,
                                          bool sub, u32 refused) {
    Cell w = *wp;
    // The common bound word's slot at once (given, or null); the rare
    // others looked up only where that cannot fail.
    if (!vp) vp = peek_word(&w);
    if (!vp) {
        if (!w.data1) return pos;
        Cell* ctx = context::TO_CTX(word_ctx(&w));
        if (!ctx->data2) return pos;  // no values (context::values_of is null)
        if (word_index(&w) < 0) return pos;
        vp = word_value(&w);
        // The code read again after the general look-up.
        wp = code_at(code, pos);
    }
    if (TYPE_OF(vp) != TYPE_OP) return pos;
    // A right operand that is a word holding a function is a call, which
    // fast_infix never takes: the operator's call goes on without the try.
    const Cell* operand = pos + 1 < tail ? wp + 1 : nullptr;
    const Cell* operand_value = operand && TYPE_OF(operand) == TYPE_WORD ? peek_word(operand) : nullptr;
    if (pos != refused && !(operand_value && function_type_q(TYPE_OF(operand_value))) &&
        fast_infix(vp, start, operand, operand_value, sub))
        return pos + 2;
    Cell fn = *vp;
    if (enabled()) fire_event(EVT_FETCH, code, static_cast<i32>(pos), nullptr, &w);
    stack::top = start;
    set_type(&fn, op::wrapped_type(&fn));
    u32 next = pos + 1;
    if (fast_paths_on()) {
        // Only a word holding a function calls one (a paren operand is the common other).
        if (operand_value && TYPE_OF(operand_value) == TYPE_FUNCTION) {
            if (u32 after = operator_word_call(&fn, &w, code, {wp - pos, next, tail, operand_value}, sub)) return after;
        } else if (operand && TYPE_OF(operand) == TYPE_PAREN) {
            if (u32 after = operator_paren_call(&fn, operand, pos, sub)) return after;
        }
        if (lean_op_call(&fn, &w, code, &next, tail, sub)) return next;
    }
    return eval_code_at(&fn, code, pos + 1, tail, sub, {.name = &w, .infix = true});
}

// eval_infix_operator, after most words after a value, which hold no
// operator and start the next expression, are turned away in a call too
// small to save registers.
[[gnu::noinline]] u32 eval_infix(Cell* start, Cell* code, const Cell* wp, u32 pos, u32 tail, bool sub, u32 refused) {
    const Cell* vp = peek_plain(wp);
    if (vp && TYPE_OF(vp) != TYPE_OP) [[likely]] return pos;
    return eval_infix_operator(start, code, wp, vp, pos, tail, sub, refused);
}

// The operators after the value made at `start`, each applied to it in
// turn; answers the position after the last. Looks no further when the next
// cell cannot be an operator. `refused` as for eval_infix.
inline u32 infix_chain(Cell* start, Cell* code, u32 next, u32 tail, bool sub, u32 refused = 0) {
    // The value's own evaluation may have ended in an exit.
    if (exiting()) [[unlikely]] return next;
    for (;;) {
        SeriesBuffer* cb = block::buffer_of(code);
        u32 live = cell_count(cb);
        u32 t = tail < live ? tail : live;
        const Cell* wp = block::cells_of(cb) + next;
        if (next >= t || TYPE_OF(wp) != TYPE_WORD) return next;
        u32 after = eval_infix(start, code, wp, next, t, sub, refused);
        if (after == next || exiting()) return after;
        next = after;
    }
}

}  // namespace

u32 eval_code_at(Cell* fn_in, Cell* code, u32 pos, u32 tail, bool sub, const CallSite& site) {
    Cell* const path = site.path;
    const u32 ref_item = site.ref_item;
    Cell* const name_in = site.name;
    Cell* const owner = site.owner;
    const i32 mode = site.mode;
    const bool infix = site.infix;
    machine_stack::check();
    budget::step();
    Cell fn = *fn_in;
    Cell name;
    if (name_in && TYPE_OF(name_in) >= TYPE_WORD && TYPE_OF(name_in) <= TYPE_REFINEMENT) {
        name = *name_in;
        set_type(&name, TYPE_WORD);
    } else if (!path && pos > 0 && pos - 1 < live_tail(code) && TYPE_OF(code_at(code, pos - 1)) == TYPE_WORD) {
        name = *code_at(code, pos - 1);
    } else {
        word_of(&name, words::_anon);
    }
    // What named the call, as the tracer sees it: the word or path as
    // written, else the value before the arguments (a function value).
    Cell called;
    make_cell(&called, TYPE_NONE);
    if (enabled()) {
        if (path) called = *path;
        else if (name_in && TYPE_OF(name_in) >= TYPE_WORD && TYPE_OF(name_in) <= TYPE_REFINEMENT) called = name;
        else if (pos > 0 && pos - 1 < live_tail(code)) called = *code_at(code, pos - 1);
        else called = name;
        if (infix) stack::top++;
        fire_event(EVT_OPEN, code, static_cast<i32>(pos), nullptr, &called);
        if (infix) stack::top--;
    }
    collector::Guard called_hold(&called);
    Cell* site_arg = enabled() ? &called : nullptr;
    if (!infix) stack::push(&fn);
    // An operator's left operand becomes the frame's first slot (each case
    // below keeps it under the top at once, so that the collector sees it
    // while the argument cache is built and the right operand evaluated).
    // An operator's function is not on the stack, and its right operand may
    // drop every other reference to it (`o: none`) before the body is read.
    collector::Guard fn_hold(&fn);
    switch (TYPE_OF(&fn)) {
        case TYPE_NATIVE:
        case TYPE_ACTION:
            stack::mark_kind82(&name);
            if (infix) stack::keep();
            pos = eval_arguments_at(&fn, code, pos, tail, path, ref_item, &name, mode, infix, site_arg);
            break;
        case TYPE_ROUTINE:
            stack::mark_kind82(&name);
            if (infix) stack::keep();
            pos = eval_arguments_at(&fn, code, pos, tail, path, ref_item, &name, mode, infix, site_arg);
            if (exiting()) [[unlikely]] return pos;
            call_routine(&fn);
            break;
        case TYPE_FUNCTION: {
            node_t ctx = 0;
            Cell* more_owner = function::more_cell(&fn, function::MORE_OWNER);
            if (owner && TYPE_OF(owner) == TYPE_OBJECT && object::ctx_of(owner) != context::global) {
                ctx = object::ctx_of(owner);
            } else if (TYPE_OF(more_owner) == TYPE_INTEGER) {
                ctx = more_owner->data2;
            } else {
                ctx = word_ctx(&name);
            }
            stack::mark_kind81(&name);
            if (infix) stack::keep();
            pos = eval_arguments_at(&fn, code, pos, tail, path, ref_item, &name, mode, infix, site_arg);
            if (exiting()) [[unlikely]] return pos;
            call_function(&fn, ctx, &name, 0);
            break;
        }
        default:
            rt::quit(rt::RT_ERR_NO_SWITCH, rt::code_address());
    }
    if (exiting()) [[unlikely]] return pos;
    if (sub) stack::unwind();
    else stack::unwind_last();
    if (enabled()) fire_event(EVT_RETURN, code, static_cast<i32>(pos), site_arg ? site_arg : &name, stack::get_top());
    if (!infix) {
        stack::top--;
        copy_cell(stack::top, stack::top - 1);
    }
    return pos;
}


// ---- expressions ------------------------------------------------------------------

namespace {

// The common call, as eval_code_at makes it: a function!, native! or
// action! named by a word, or by a path whose further items are words or
// refinements naming its refinements (`path`, items from `ref_item`), whose
// parameters are all evaluated ones. Skips the generic argument walk: no
// argument-cache copy, the call's shape read from the cache cell. Answers
// false, having done nothing, when the call is not of this shape, a path
// item is not a refinement of it (or names one twice: the generic path
// raises the error), or its cache is not built yet. `infix`: a built-in
// under an operator, its left operand already at stack::top.
// A word whose value is a function value, called as eval_full calls it
// (the word and its value looked up once), then any operators after it.
[[gnu::always_inline]] inline u32 eval_word_call(const Cell* word, const Cell* fn_in, Cell* code, u32 pos, u32 tail,
                                                 bool prefix, bool sub) {
    Cell w = *word;
    Cell fn = *fn_in;
    Cell* start = stack::top;
    u32 next = pos + 1;
    if (!lean_word_call(&fn, &w, code, &next, tail, sub))
        next = eval_code_at(&fn, code, pos + 1, tail, sub, {.name = &w});
    if (!prefix) next = infix_chain(start, code, next, tail, sub);
    return next;
}

// A path whose first item is a word holding a function value, its other
// items naming refinements: called as eval_path_at calls it, through the
// lean call, then any operators after it. False (nothing done) when the
// lean call declines; eval_full then does the path.
bool eval_path_call(const Cell* path_in, Cell* code, u32 pos, u32 tail, bool prefix, bool sub, u32* next_out) {
    Cell path = *path_in;
    Cell w, fn;
    u32 head;
    if (!path_callee(&path, &w, &fn, &head)) return false;
    Cell* start = stack::top;
    u32 next = pos + 1;
    if (!lean_path_call(&fn, &w, code, &next, tail, &path, head)) return false;
    *next_out = next;
    if (exiting()) [[unlikely]] return true;
    if (!sub) stack::set_last_reset(stack::top - 1);
    if (!prefix) next = infix_chain(start, code, next, tail, sub);
    *next_out = next;
    return true;
}

// refused_operand's word or path operand: the value it holds, if a
// simple one. Out of line.
[[gnu::noinline]] const Cell* refused_looked_up(const Cell* c) {
    node_t ctx;
    const Cell* v = TYPE_OF(c) == TYPE_WORD ? peek_word(c) : object_field(c, &ctx);
    return v && held_value_q(TYPE_OF(v)) ? v : nullptr;
}

// The value of the right operand (at `at` of `cells`, before `live`) of an
// operator infix_simple refused, where it can be had without evaluating
// it: the paren infix_simple made (`refused`, see Known::refused), or what
// evaluating a plain literal, a word or an object's field holding a value
// gives with nothing more to do. Null for any other operand (a word
// holding a function is a call, a lit-word gives its word). In line: most
// operands the set-word path meets (a paren of a call, a literal) are
// answered by their cell alone.
[[gnu::always_inline]] inline const Cell* refused_operand(const Cell* cells, u32 at, u32 live, const Cell* refused) {
    if (TYPE_OF(refused) != TYPE_UNSET) return refused;
    if (at >= live) return nullptr;
    const Cell* c = cells + at;
    const u32 t = TYPE_OF(c);
    if (plain_value_q(t)) return c;
    return t == TYPE_WORD || t == TYPE_PATH ? refused_looked_up(c) : nullptr;
}

// The operator at `pos` that infix_simple refused, called over the value at
// `start` as eval_infix_operator calls it, with its right operand as
// refused_operand has it (`refused` as there), not evaluated again: nothing
// has run since, so the code is as infix_simple read it. Answers the
// position after the operand, or `pos` where there is no such operand or
// the lean call declines (infix_chain then makes the call).
[[gnu::noinline]] u32 refused_operator(Cell* start, Cell* code, u32 pos, u32 tail, bool sub, const Cell* refused) {
    const SeriesBuffer* cb = block::buffer_of(code);
    const u32 live = cell_count(cb) < tail ? cell_count(cb) : tail;
    const Cell* cells = block::cells_of(cb);
    const Cell* op;
    const Cell* right;
    if (pos >= live || TYPE_OF(cells + pos) != TYPE_WORD || !(op = peek_word(cells + pos)) || TYPE_OF(op) != TYPE_OP ||
        !(right = refused_operand(cells, pos + 1, live, refused)))
        return pos;
    Cell w = cells[pos];
    Cell fn = *op;
    set_type(&fn, op::wrapped_type(&fn));
    stack::top = start;
    u32 next = pos + 1;
    if (lean_op_call(&fn, &w, code, &next, tail, sub, right)) return next;
    stack::top = start + 1;
    return pos;
}

// Goes on with an expression at `pos` as eval_full would, from what
// simple_value did of it: `v` its value up to `stop` (see simple_value),
// left as eval_full leaves it, then the operators from `stop` on. `right`,
// where given: what Known::refused learnt of the operator at `stop`.
u32 resume_simple(const Cell* v, Cell* code, u32 pos, u32 stop, u32 tail, bool sub, const Cell* right = nullptr) {
    Cell* start = stack::top;
    // Operators over series readers' calls, made as simple values.
    const SeriesBuffer* cb = block::buffer_of(code);
    const u32 live = cell_count(cb);
    const Cell* cells = block::cells_of(cb);
    const Cell* fn;
    Cell x;
    if (stop + 1 < tail && stop + 1 < live && TYPE_OF(cells + stop + 1) == TYPE_WORD &&
        (fn = peek_word(cells + stop + 1)) && series_reader_q(fn) && fast_paths_on()) [[unlikely]] {
        x = *v;
        v = &x;
        stop = resume_readers(cells, stop, tail < live ? tail : live, &x);
    }
    if (stop == pos + 1) {
        push_value(v, sub);
    } else {
        // As the operator calls leave it.
        *start = *v;
        stack::top = start + 1;
        if (!sub) *stack::arguments = *v;
    }
    // At `stop` is no operator, or one infix_simple could not do.
    u32 next = stop;
    if (right) next = refused_operator(start, code, stop, tail, sub, right);
    next = infix_chain(start, code, next, tail, sub, stop);
    if (enabled() && !sub && !exiting()) fire_event(EVT_EXPR, code, static_cast<i32>(next), nullptr, stack::arguments);
    return next;
}

// resume_simple for a set-word's value (pushed), where the value stopped at
// an operator that infix_simple could not do (the common `t: t + f x`): that
// operator is called at once, its word and value read once, rather than
// through resume_simple and eval_infix; the operators after it as
// infix_chain does them. Nothing has run since infix_simple read the code,
// so it is as infix_simple saw it, and the fast paths are still on.
[[gnu::always_inline]] inline u32 resume_set_word_value(const Partial& partial, Cell* code, u32 pos, u32 tail) {
    const u32 stop = partial.stop;
    const Cell* wp = stop < tail ? code_at(code, stop) : nullptr;
    const Cell* vp;
    if (!wp || TYPE_OF(wp) != TYPE_WORD || !(vp = peek_word(wp)) || TYPE_OF(vp) != TYPE_OP)
        return resume_simple(&partial.value, code, pos, stop, tail, true);
    // The left operand where the operator call keeps it: fast_set_word made
    // sure of the room.
    Cell* start = stack::top;
    *start = partial.value;
    Cell w = *wp;
    Cell fn = *vp;
    set_type(&fn, op::wrapped_type(&fn));
    u32 next = stop + 1;
    const SeriesBuffer* cb = block::buffer_of(code);
    static const Cell none_made{TYPE_UNSET, 0, 0, 0};
    const Cell* right = refused_operand(block::cells_of(cb), next, cell_count(cb) < tail ? cell_count(cb) : tail,
                                        &none_made);
    if (!lean_op_call(&fn, &w, code, &next, tail, true, right))
        next = eval_code_at(&fn, code, stop + 1, tail, true, {.name = &w, .infix = true});
    return infix_chain(start, code, next, tail, true);
}

void eval_paren(Cell* value, bool sub);
u32 eval_set_word(const Cell* value, Cell* code, u32 pos, u32 tail, bool sub, const Partial* partial,
                  const Cell* called = nullptr);

// The end of a set-word's expression (`w` at `pos`) in its frame, its
// value above it: the value stored, the frame closed.
inline void close_set_word(const Cell* w, Cell* code, u32 pos, bool sub) {
    if (enabled()) fire_event(EVT_SET, code, static_cast<i32>(pos), w, stack::get_top());
    set_frame_word();
    if (sub) stack::unwind();
    else stack::unwind_last();
}

// After the value of an expression made at `start`: the operators that
// follow (unless prefix), and the expression's trace event as eval_full
// delivers it should a tracer have started meanwhile.
inline u32 expression_end(Cell* start, Cell* code, u32 next, u32 tail, bool prefix, bool sub) {
    if (!prefix) next = infix_chain(start, code, next, tail, sub);
    if (enabled() && !sub && !exiting()) fire_event(EVT_EXPR, code, static_cast<i32>(next), nullptr, stack::arguments);
    return next;
}

// A set-word expression (`c` the set-word's cell at `pos`): the simple
// value stored without a frame, or an operator over a call that needs
// none (set_word_operator_call), else eval_set_word going on from what
// fast_set_word made of it.
[[gnu::always_inline]] inline u32 set_word_expression(const Cell* c, Cell* code, u32 pos, u32 tail, bool prefix, bool sub) {
    Partial partial;
    partial.call = true;
    u32 next;
    // The code cannot change before fast_set_word answers.
    if (fast_set_word(c, code, pos + 1, tail, sub, &next, &partial)) return next;
    Cell w = *c;
    Cell* start = stack::top;
    if (partial.stop) {
        OperatorSetWordEnd end =
            set_word_operator_call(c, code, partial.value, partial.stop, tail, sub, OperatorReach::ANY, &partial.seen);
        if (exiting()) [[unlikely]] return end.next;
        if (end.framed) return expression_end(start, code, set_word_framed_end(w, code, pos, end.next, tail, sub), tail, prefix, sub);
        if (end.next) return end.next;
    }
    next = partial.stop ? eval_set_word(&w, code, pos, tail, sub, &partial)
                        : eval_set_word(&w, code, pos, tail, sub, nullptr,
                                        TYPE_OF(&partial.value) != TYPE_NONE ? &partial.value : nullptr);
    return expression_end(start, code, next, tail, prefix, sub);
}

inline u32 eval_expression_at(Cell* code, u32 pos, u32 tail, bool prefix, bool sub, bool passive);


// A set-path of an object's field (see object_field) whose object has no
// change handler: the value's expression in the set-path's frame as the
// reference tier evaluates it (none where the value is a simple one: see
// simple_value), then stored as the object's eval-path action stores it,
// marking the field changed. Any other set-path as eval_full makes it.
[[gnu::noinline]] u32 set_path_expression(const Cell* c, Cell* code, u32 pos, u32 tail, bool prefix, bool sub) {
    Cell path = *c;
    Cell* start = stack::top;
    const u32 live = clamp_tail(code, tail);
    {
        Cell v;
        if (const u32 next = frameless_set_path(&path, code_at(code, 0), pos, live, &v)) {
            // A simple value ends where no operator follows, and nothing in it
            // could have started a tracer: nothing for expression_end to do.
            push_value(&v, sub);
            return next;
        }
    }
    if (pos + 1 >= live) return eval_full(code, pos, tail, {prefix, sub, false});
    Cell sp;
    word_of(&sp, words::set_path);
    stack::mark_kind82(&sp);
    // The value's expression may take the set-path out of the code.
    collector::Guard path_hold(&path);
    const u32 next = eval_expression_at(code, pos + 1, tail, false, true, false);
    if (exiting()) [[unlikely]] return next;
    if (!store_object_field(&path, stack::arguments)) {
        eval_path_at(&path, code, pos, tail, PathAccess::SET, true);
        if (exiting()) [[unlikely]] return next;
    }
    if (sub) stack::unwind();
    else stack::unwind_last();
    return expression_end(start, code, next, tail, prefix, sub);
}

// The fast tier's entry to one expression: a single dispatch on the cell at
// `pos`. Plain values (literal, or held by a word) with any number operators
// after them are done in a local; calls through a word or a refinement path
// take the lean call; set-words store simple values without a frame. Every
// other shape, and everything while tracing or under the reference switch,
// goes to eval_full. eval_expression_read is the dispatch after the
// expression's budget step, over the code's cells as read now (`cells`,
// `tail` within their count).
[[gnu::always_inline]] inline u32 eval_expression_read(Cell* code, const Cell* cells, u32 pos, u32 tail, bool prefix,
                                                       bool sub, bool passive) {
    if (executor::on) return executor::expression(code, pos, tail, prefix, sub, passive);
    if (pos < tail && fast_paths_on()) {
        const Cell* c = cells + pos;
        u32 t = TYPE_OF(c);
        const Cell* v = c;
        if (t == TYPE_WORD) {
            v = peek_word(c);
            if (!v) return eval_full(code, pos, tail, {prefix, sub, passive});
            u32 vt = TYPE_OF(v);
            if (function_type_q(vt)) return eval_word_call(c, v, code, pos, tail, prefix, sub);
            t = vt;
        } else if (t == TYPE_SET_WORD) {
            return set_word_expression(c, code, pos, tail, prefix, sub);
        } else if (t == TYPE_PAREN) {
            Cell* start = stack::top;
            Cell value = *c;
            eval_paren(&value, sub);
            return expression_end(start, code, pos + 1, tail, prefix, sub);
        } else if (t == TYPE_PATH) {
            u32 next;
            if (eval_path_call(c, code, pos, tail, prefix, sub, &next)) return next;
            // An object's field holding a plain value: read as a word's.
            node_t ctx;
            if (!(v = object_field(c, &ctx))) return eval_full(code, pos, tail, {prefix, sub, passive});
            t = TYPE_OF(v);
        } else if (t == TYPE_SET_PATH) {
            return set_path_expression(c, code, pos, tail, prefix, sub);
        }
        if ((v == c ? plain_value_q(t) : held_value_q(t)) && stack::top + 1 < stack::end) {
            u32 next = pos + 1;
            // The common case: no operator can follow.
            if (prefix || next >= tail || TYPE_OF(cells + next) != TYPE_WORD) {
                push_value(v, sub);
                return next;
            }
            Cell* start = stack::top;
            Cell x = *v;
            Cell right;
            u32 stop = 0;
            next = infix_simple(cells, pos + 1, tail, &x, &stop, Room::CHECK, &right);
            if (next == pos + 1) {
                push_value(&x, sub);
                return next;
            }
            if (next) {
                // As the operator calls leave it.
                *start = x;
                stack::top = start + 1;
                if (!sub) *stack::arguments = x;
                return next;
            }
            return resume_simple(&x, code, pos, stop, tail, sub, &right);
        }
    }
    return eval_full(code, pos, tail, {prefix, sub, passive});
}

// eval_expression_at where the machine stack was checked at this depth
// already.
[[gnu::always_inline]] inline u32 eval_expression_checked(Cell* code, u32 pos, u32 tail, bool prefix, bool sub,
                                                          bool passive) {
    budget::step();
    SeriesBuffer* cb = block::buffer_of(code);
    u32 live = cell_count(cb);
    return eval_expression_read(code, block::cells_of(cb), pos, tail < live ? tail : live, prefix, sub, passive);
}

[[gnu::always_inline]] inline u32 eval_expression_at(Cell* code, u32 pos, u32 tail, bool prefix, bool sub,
                                                     bool passive) {
    machine_stack::check();
    return eval_expression_checked(code, pos, tail, prefix, sub, passive);
}

}  // namespace

// An argument's expression: the code's library or user state is in place already.
u32 eval_sub(Cell* code, u32 pos, u32 tail, bool prefix) {
    return eval_expression_at(code, pos, tail, prefix, true, false);
}

u32 eval_word_arg(const Cell* word, const Cell* fn, Cell* code, u32 pos, u32 tail) {
    machine_stack::check();
    budget::step();
    return eval_word_call(word, fn, code, pos, tail, false, true);
}

u32 arg_operators(Cell* start, Cell* code, u32 next, u32 tail, u32 refused) {
    return infix_chain(start, code, next, tail, true, refused);
}

// The expressions that cannot fail or be seen (see simple_value and
// fast_set_word) are done here; eval_full does every expression.
u32 eval_expression(Cell* code, u32 pos, u32 tail, ExprMode mode) {
    CodeScope scope(code);
    return eval_expression_at(code, pos, tail, mode.prefix, mode.sub, mode.passive);
}

// (See interpreter_detail.h.) The set-word's frame open, the call's or
// operator's value above the set-word. Out of line, as eval_set_word is.
[[gnu::noinline]] u32 set_word_framed_end(Cell w, Cell* code, u32 pos, u32 next, u32 tail, bool sub) {
    next = infix_chain(stack::arguments + 1, code, next, tail, true);
    if (exiting()) [[unlikely]] return next;
    close_set_word(&w, code, pos, sub);
    return next;
}

namespace {

// A set-word at `pos` (`value` its cell) and its value's expression, in a
// frame named by the word; answers the position after the expression.
// `partial`: what fast_set_word did of the value, gone on from rather than
// evaluated again. `called`: the function value (of any kind: a native
// called by word is the common set-word value) the value's first word holds, as
// fast_set_word found it (nothing has run since): the call is made as
// eval_expression_at makes it, less the word's look-up and the dispatch.
u32 eval_set_word(const Cell* value, Cell* code, u32 pos, u32 tail, bool sub, const Partial* partial,
                  const Cell* called) {
    Cell w = *value;
    u32 next = pos + 1;
    stack::mark_kind82(&w);
    stack::push(&w);
    if (enabled()) fire_event(EVT_PUSH, code, static_cast<i32>(pos), nullptr, &w);
    if (partial) {
        // fast_set_word found the value's first cells: the code holds a value.
        next = resume_set_word_value(*partial, code, next, tail);
    } else if (called) {
        machine_stack::check();
        budget::step();
        next = eval_word_call(code_at(code, next), called, code, next, tail, false, true);
    } else {
        if (next >= clamp_tail(code, tail)) fire("script", "need-value", &w);
        next = eval_expression_at(code, next, tail, false, true, false);
    }
    if (exiting()) [[unlikely]] return next;
    close_set_word(&w, code, pos, sub);
    return next;
}


}  // namespace

// Every expression shape, with the trace events: the reference tier.
u32 eval_full(Cell* code, u32 pos, u32 tail, ExprMode mode) {
    const bool prefix = mode.prefix, sub = mode.sub, passive = mode.passive;
    if (pos >= tail) {
        // Nothing left (the code shrank under us): the value is unset.
        Cell u{TYPE_UNSET, 0, 0, 0};
        push_value(&u, sub);
        return pos;
    }
    Cell* start = stack::top;
    Cell value = *code_at(code, pos);
    if (enabled()) fire_event(EVT_FETCH, code, static_cast<i32>(pos), nullptr, &value);
    u32 next = pos + 1;
    auto pushed = [&](const Cell* v) {
        push_value(v, sub);
        if (enabled()) fire_event(EVT_PUSH, code, static_cast<i32>(pos), nullptr, v);
    };
    switch (TYPE_OF(&value)) {
        case TYPE_PAREN:
            eval_paren(&value, sub);
            break;
        case TYPE_SET_WORD:
            // eval_expression tried fast_set_word (it declines while tracing).
            next = eval_set_word(&value, code, pos, tail, sub, nullptr);
            break;
        case TYPE_SET_PATH: {
            if (enabled()) fire_event(EVT_PUSH, code, static_cast<i32>(pos), nullptr, &value);
            if (next >= clamp_tail(code, tail)) fire("script", "need-value", &value);
            Cell sp;
            word_of(&sp, words::set_path);
            stack::mark_kind82(&sp);
            // The value's expression may take the set-path out of the code.
            collector::Guard path_hold(&value);
            next = eval_expression(code, next, tail, {.sub = true});
            if (exiting()) [[unlikely]] return next;
            if (enabled()) fire_event(EVT_SET, code, static_cast<i32>(pos), &value, stack::get_top());
            eval_path_at(&value, code, pos, tail, PathAccess::SET, true);
            if (exiting()) [[unlikely]] return next;
            if (sub) stack::unwind();
            else stack::unwind_last();
            break;
        }
        case TYPE_GET_WORD: {
            Cell v = *word_value(&value);
            pushed(&v);
            break;
        }
        case TYPE_LIT_WORD: {
            Cell v = value;
            set_type(&v, TYPE_WORD);
            pushed(&v);
            break;
        }
        case TYPE_WORD: {
            Cell v = *word_value(&value);
            switch (TYPE_OF(&v)) {
                case TYPE_UNSET:
                    // Pending: the callers return at once.
                    fire_pending("script", "no-value", &value);
                    return next;
                case TYPE_FUNCTION:
                case TYPE_ROUTINE:
                case TYPE_NATIVE:
                case TYPE_ACTION:
                    next = eval_code_at(&v, code, next, tail, sub, {.name = &value});
                    break;
                case TYPE_OP:
                    fire("script", "no-op-arg", &value);
                default:
                    pushed(&v);
                    break;
            }
            break;
        }
        case TYPE_PATH:
            next = eval_path_at(&value, code, pos, tail, PathAccess::EVAL, sub);
            if (enabled() && !exiting()) fire_event(EVT_PUSH, code, static_cast<i32>(pos), nullptr, stack::get_top());
            break;
        case TYPE_GET_PATH:
            next = eval_path_at(&value, code, pos, tail, PathAccess::GET, sub);
            if (enabled() && !exiting()) fire_event(EVT_PUSH, code, static_cast<i32>(pos), nullptr, stack::get_top());
            break;
        case TYPE_LIT_PATH: {
            Cell v = value;
            set_type(&v, TYPE_PATH);
            v.data3 = 0;
            pushed(&v);
            break;
        }
        case TYPE_OP:
            fire("internal", "not-done");
        case TYPE_FUNCTION:
        case TYPE_ROUTINE:
        case TYPE_NATIVE:
        case TYPE_ACTION:
            if (passive) pushed(&value);
            else next = eval_code_at(&value, code, next, tail, sub, {});
            break;
        case TYPE_ISSUE: {
            if (next < clamp_tail(code, tail) && TYPE_OF(code_at(code, next)) == TYPE_BLOCK) {
                i32 sym = symbol::resolve(static_cast<i32>(value.data2));
                if (sym == symbol::resolve(words::system) || sym == symbol::resolve(words::system_global))
                    fire("internal", "zav-system");
            }
            pushed(&value);
            break;
        }
        default:
            pushed(&value);
            break;
    }
    if (exiting()) [[unlikely]] return next;
    if (!prefix) next = infix_chain(start, code, next, tail, sub);
    if (enabled() && !sub && !exiting()) fire_event(EVT_EXPR, code, static_cast<i32>(next), nullptr, stack::arguments);
    return next;
}

void eval_rest_in_frame(Cell* code, u32 pos, u32 tail) {
    if (executor::on) return executor::statements(code, pos, tail);
    // Nested evaluations restore the current code cell on their way out,
    // so only its position changes from one expression to the next.
    bool track = !in_library;
    if (track) code_cell = *code;
    // The code read once between expressions: after one (which may have
    // changed or moved it) for the loop's test and the next one's start.
    SeriesBuffer* cb = block::buffer_of(code);
    u32 live = cell_count(cb);
    if (tail > live) tail = live;
    while (pos < tail) {
        if (track) series_head(&code_cell) = pos;
        budget::step();
        pos = eval_expression_read(code, block::cells_of(cb), pos, tail, false, false, false);
        if (exiting()) [[unlikely]] return;
        cb = block::buffer_of(code);
        live = cell_count(cb);
        if (tail > live) tail = live;
        if (pos < tail) stack::reset();
    }
    if (enabled()) fire_event(EVT_EXIT, code, static_cast<i32>(tail), nullptr, stack::arguments);
}

namespace {

// The expressions of a block, in the <body> frame eval opens for it.
[[gnu::always_inline]] inline void eval_block_in_frame(Cell* code) {
    u32 head = series_head(code);
    u32 tail = live_tail(code);
    if (enabled()) fire_event(EVT_ENTER, code, static_cast<i32>(head), nullptr, nullptr);
    if (head < tail) {
        eval_rest_in_frame(code, head, tail);
        return;
    }
    make_cell(stack::arguments, TYPE_UNSET);
    stack::top = stack::arguments + 1;
    if (enabled()) fire_event(EVT_EXIT, code, static_cast<i32>(tail), nullptr, stack::arguments);
}

// Whether a block run in its <body> frame takes its own library scope
// (CodeScope), or is known to be of the running code's (OURS), where that
// scope would change nothing.
enum class BodyScope : bool { OWN, OURS };

// `run` over a copy of a block that something holds while it runs, with
// the <body> frame eval opens for it marked on the frame stack (`run`
// closes it); the running code is put back after.
template <BodyScope SCOPE = BodyScope::OWN, class Run>
[[gnu::always_inline]] inline void in_body_frame(const Cell* code_in, Run run) {
    Cell code = *code_in;
    CodeRestore restore;
    auto open = [&]() __attribute__((always_inline)) {
        stack::mark_body(FRAME_EVAL | FRAME_INTERPRETED);
        run(&code);
    };
    if constexpr (SCOPE == BodyScope::OWN) {
        CodeScope scope(&code);
        open();
    } else {
        open();
    }
}

// eval(code, chain) after its machine stack check and budget step, for a
// block that something holds while it runs: eval's own rooted copy, a
// function body (its function value on the value stack) or a conditional's
// branch (its argument).
[[gnu::always_inline]] inline void enter_block(const Cell* code_in, bool chain = true) {
    if (executor::on) return executor::enter(code_in, chain);
    in_body_frame(code_in, [&](Cell* code) __attribute__((always_inline)) {
        eval_block_in_frame(code);
        if (exiting()) [[unlikely]] return;
        if (chain) stack::unwind_last();
        else stack::unwind();
    });
}

}  // namespace

void eval(Cell* code, bool chain) {
    evaluate(code, chain);
    stack::throw_pending();
}

void evaluate(Cell* code_in, bool chain) {
    machine_stack::check();
    budget::step();
    struct {
        Cell value;
    } code{*code_in};
    collector::Guard code_hold(&code.value);
    enter_block(&code.value, chain);
}

namespace {


// The leading set-words of `code` from `pos` that need no frames (see
// fast_set_word and set_word_operator_call), each value pushed at `base`
// as in a frame opened there, with eval_expression_checked's budget step.
// They find the frame stack as full as with the block's frame open, so
// that each declines (and raises the overflow later) exactly where it
// would in the frame; nothing in them can move the code. Answers the
// position reached.
u32 frameless_set_words(Cell* code, u32 pos, u32 tail, Cell* base) {
    CallFrame* const frame_end = stack::frame_end;
    stack::frame_end = frame_end - 1;
    const Cell* cells = block::cells_of(block::buffer_of(code));
    while (pos < tail && TYPE_OF(cells + pos) == TYPE_SET_WORD && budget::fits(EXPRESSION_STEP)) {
        const Cell* c = cells + pos;
        stack::top = base;
        Partial partial;
        u32 next;
        if (!fast_set_word(c, code, pos + 1, tail, true, &next, &partial) &&
            !(partial.stop &&
              (next = set_word_operator_call(c, code, partial.value, partial.stop, tail, true, OperatorReach::FRAMELESS,
                                             &partial.seen)
                          .next)))
            break;
        budget::step();
        pos = next;
    }
    stack::frame_end = frame_end;
    return pos;
}

// eval_pushed of code led by a set-word, in the library scope running now.
[[gnu::noinline]] void eval_pushed_lean(const Cell* code_in) {
    machine_stack::check();
    budget::step();
    Cell code = *code_in;
    collector::Guard code_hold(&code);
    Cell* base = stack::top;
    const u32 head = series_head(&code);
    const u32 tail = live_tail(&code);
    const u32 pos = frameless_set_words(&code, head, tail, base);
    if (pos == head) {
        stack::top = base;
        return enter_block(&code, false);
    }
    if (pos >= tail) return;  // the last value at base, as the frame leaves it
    stack::top = base;
    CodeRestore restore;
    stack::mark_body(FRAME_EVAL | FRAME_INTERPRETED);
    eval_rest_in_frame(&code, pos, tail);
    if (exiting()) [[unlikely]] return;
    stack::unwind();
}

}  // namespace

void eval_pushed(Cell* code) {
    SeriesBuffer* b;
    const u32 head = series_head(code);
    if (fast_paths_on() && block::any_block_q(TYPE_OF(code)) &&
        (((b = block::buffer_of(code))->flags & SERIES_LIBRARY) != 0) == in_library && head < cell_count(b) &&
        TYPE_OF(block::cells_of(b) + head) == TYPE_SET_WORD)
        return eval_pushed_lean(code);
    evaluate(code, false);
}

namespace {

// The function's context pointed at the arguments read_body reads over
// while a read through context::peek_slot may need them (see BodyArgs):
// what it pointed at before, for args_out_of_context. Nothing read there
// can fail.
inline u32 args_in_context(const BodyArgs& args) {
    if (!args.frame) return 0;
    const u32 saved = args.frame->data2;
    args.frame->data2 = off_of(args.values);
    return saved;
}
inline void args_out_of_context(const BodyArgs& args, u32 saved) {
    if (args.frame) args.frame->data2 = saved;
}

// A function body that is `return` of one simple expression (see
// simple_value; its word at `head` of `cells`, the expression up to
// `tail`), read before its frame opens (see read_body): the function's
// value, the return's target being that function, as the body without its
// frames would leave it. False for any other body.
inline bool body_return_value(const Cell* cells, u32 head, u32 tail, Cell* out,
                              const Known& k) {
    const Cell* fn;
    if (TYPE_OF(cells + head) != TYPE_WORD || !(fn = peek_known(cells + head, k.args)) ||
        TYPE_OF(fn) != TYPE_NATIVE || native::entry_of(fn) != natives::N_RETURN)
        return false;
    // The native's own spec: one argument.
    const CallRecord* rec = call_record(fn, TYPE_NATIVE);
    u32 stop;
    return rec && (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) == 1 &&
           simple_value(cells, head + 1, tail, out, &stop, {}, k) == tail && (rec->type_bits[0] >> TYPE_OF(out) & 1);
}

// Which code simple_code_value reads: of an odd count of cells only (a
// value, then operator and operand pairs), or of any count, where a call of
// one argument (a series reader's: `first s`, `x % length? s`) is worth the
// look-up of a word that turns most code holding calls away.
enum class CodeCells { ODD, ANY };

// The value of a block or paren that is one simple expression (see
// simple_value): nothing in it can fail, call anything, allocate or be seen,
// so its value can go where the `frames` frames evaluating it would leave it
// without them. False, having done nothing, for any other code, while
// tracing or under the reference switch, and when the frames could not be
// opened (the generic path then raises the overflow). `k` as for
// simple_value, its room KNOWN where the caller made sure of room for
// `frames` too. `cells`: see CodeCells.
[[gnu::always_inline]] inline bool simple_code_value(const Cell* code, u32 frames, Cell* out, Known k = {},
                                                     CodeCells cells = CodeCells::ODD) {
    if (!fast_paths_on()) return false;
    SeriesBuffer* b = block::buffer_of(code);
    u32 head = series_head(code);
    u32 tail = cell_count(b);
    // A value then operator and operand pairs: an odd count of cells. Most
    // code that holds a call is turned away here, before any word is looked up.
    if (head >= tail || (cells == CodeCells::ODD && !((tail - head) & 1)) ||
        ((b->flags & SERIES_LIBRARY) != 0) != in_library)
        return false;
    if (k.room == Room::CHECK && (stack::frame_top + frames > stack::frame_end || stack::top + 2 >= stack::end))
        return false;
    const Cell* c = block::cells_of(b) + head;
    if (head + 1 == tail) {
        // One value (a literal or a word holding one), the most common
        // branch: read here, without simple_value's operator step.
        if (TYPE_OF(c) == TYPE_WORD ? !(c = peek_known(c, k.args)) || !held_value_q(TYPE_OF(c))
                                    : !plain_value_q(TYPE_OF(c)))
            return false;
        *out = *c;
        return true;
    }
    u32 stop;
    return simple_value(block::cells_of(b), head, tail, out, &stop, {}, k) == tail;
}

// The `either`, `if` or `unless` call (`fn`, by the word at `head` of `cells`) that
// makes up a block up to `tail` (evaluated inside `frames` frames, with
// room checked for the conditional's): as read_block_conditional answers.
// `k` as for simple_code_value.
inline BlockShape read_conditional_shape(const Cell* fn, const Cell* cells, u32 head, u32 tail,
                                        u32 frames, BlockConditional* bc, Cell* out,
                                        Known k = {}) {
    Conditional& c = bc->call;
    if (!read_conditional(fn, cells, head + 1, tail, &c, k) || c.next != tail) return BlockShape::OTHER;
    if (!c.branch) {
        make_cell(out, TYPE_NONE);
        return BlockShape::SIMPLE;
    }
    if (simple_code_value(c.branch, frames + 2, out, k)) return BlockShape::SIMPLE;
    bc->word = cells[head];
    bc->fn = *fn;
    return BlockShape::CONDITIONAL;
}

// read_block_conditional past the ends' check: out of line, as most
// blocks are turned away by their ends alone.
[[gnu::noinline]] BlockShape read_block_conditional_rest(const SeriesBuffer* b, const Cell* cells, u32 head, u32 tail,
                                                          u32 frames, BlockConditional* bc, Cell* out) {
    const Cell* fn = peek_word(cells + head);
    if (!fn || TYPE_OF(fn) != TYPE_NATIVE || !fast_paths_on()) return BlockShape::OTHER;
    // Room for what the generic path opens: the conditional's frame above
    // the block's, its native and arguments, and the branch's frame.
    if (((b->flags & SERIES_LIBRARY) != 0) != in_library || stack::frame_top + frames + CONDITIONAL_ROOM > stack::frame_end ||
        stack::top + CONDITIONAL_ROOM >= stack::end)
        return BlockShape::OTHER;
    return read_conditional_shape(fn, cells, head, tail, frames, bc, out);
}

// A block (evaluated inside `frames` frames) of one `either`, `if` or `unless` call:
// SIMPLE when its branch is one simple expression (or `if` has none to
// run): nothing in it can fail or be seen, so its value (`out`) can go
// where the block's, the conditional's and the branch's frames would leave
// it, without them. CONDITIONAL for any other branch, the call read into
// `bc` for enter_conditional. OTHER for any other block.
inline BlockShape read_block_conditional(const Cell* code, u32 frames, BlockConditional* bc,
                                        Cell* out) {
    SeriesBuffer* b = block::buffer_of(code);
    u32 head = series_head(code);
    u32 tail = cell_count(b);
    const Cell* cells = block::cells_of(b);
    // A conditional's call ends with its (last) branch.
    if (head >= tail || TYPE_OF(cells + head) != TYPE_WORD || TYPE_OF(cells + tail - 1) != TYPE_BLOCK)
        return BlockShape::OTHER;
    return read_block_conditional_rest(b, cells, head, tail, frames, bc, out);
}

template <bool Nested = false, bool Held = false>
bool branch_call(const Cell* branch);
void branch_paren(const Cell* branch);
bool held_raise(const WordCall& wc, BlockShape read, u32 tail, u32 frames, Cell* caught);

// enter_block of a branch that enter_branch_block turns away, out of line
// where the caller runs the conditional in its own machine frame (Apart).
[[gnu::noinline]] void enter_other_branch(const Cell* branch);

// A conditional's branch entered by branch_call where it starts with a
// word, else by enter_block: most other branches are turned away here.
// `Apart`: in the machine frame of the body that runs the conditional,
// whose frame stays as small as it was: a branch led by a call or a paren
// goes to its reader without a call level between, the others out of line.
template <bool Nested = false, bool Apart = false>
[[gnu::always_inline]] inline void enter_branch_block(const Cell* branch) {
    const SeriesBuffer* b = block::buffer_of(branch);
    const u32 head = series_head(branch);
    if (head < cell_count(b)) {
        const u32 t = TYPE_OF(block::cells_of(b) + head);
        if (t == TYPE_WORD && branch_call<Nested>(branch)) return;
        if (t == TYPE_PAREN && fast_paths_on()) return branch_paren(branch);
    }
    if constexpr (Apart) enter_other_branch(branch);
    else enter_block(branch);
}
void enter_other_branch(const Cell* branch) { enter_block(branch); }

// A block that read_block_conditional read as CONDITIONAL, run as
// enter_block runs it: its frame, the call as its one expression (no
// operator can follow it), the branch in the call's frame, entered here
// rather than through enter_branch. Its library mark is the running code's
// (checked there), and no tracer runs. `Nested`: read as NESTED. Inline in
// run_body, where most such blocks are function bodies: a call level less
// for each of them; enter_conditional for the other callers. `Read`: the
// body of a call read_word_call read, its frames opened since: the read
// made sure of room on both stacks for the call's frames and what its
// conditional lays and opens, and the call's frame, opened just under,
// found no exit pending, so the block's and the conditional's frames open
// with no test.
template <bool Nested = false, bool Room = false, bool Read = false>
[[gnu::always_inline]] inline void enter_conditional_at(const Cell* code_in, BlockConditional* bc) {
    Cell code = *code_in;
    CodeRestore restore;
    const auto enter = [](const Cell* branch) __attribute__((always_inline)) {
        enter_branch_block<Nested, true>(branch);
    };
    Cell* const fn_slot = stack::top;
    // The block's expression and the conditional's call.
    constexpr u32 STEPS = EXPRESSION_STEP + CALL_STEP;
    // Nothing between the block's frame and the call's can fail where the
    // budget, the machine stack and the value stack have room: both opened
    // at once, and closed at once where no tracer is to see the call return.
    if (budget::fits(STEPS) && (Room || machine_stack::room_q(0)) && (Read || fn_slot + 1 < stack::end) &&
        stack::mark_two_body<Read ? stack::FrameTest::NONE : stack::FrameTest::ALL>(
            FRAME_EVAL | FRAME_INTERPRETED, &bc->word, FRAME_CALL | FRAME_INTERPRETED, 1))
        [[likely]] {
        *fn_slot = bc->fn;
        if (!in_library) code_cell = code;
        budget::steps(STEPS);
        conditional_run(bc->call, enter);
        if (exiting()) [[unlikely]] return;
        if (!enabled()) [[likely]] {
            stack::unwind_last_two();
            return;
        }
        call_return(&code, bc->call.next, &bc->word, false, false);
    } else {
        stack::mark_body(FRAME_EVAL | FRAME_INTERPRETED);
        if (!in_library) code_cell = code;
        budget::step();
        conditional_frame(&bc->fn, &bc->word, &code, false, bc->call, enter);
        if (exiting()) [[unlikely]] return;
    }
    const u32 next = bc->call.next;
    if (enabled()) fire_event(EVT_EXIT, &code, static_cast<i32>(clamp_tail(&code, next)), nullptr, stack::arguments);
    stack::unwind_last();
}
template <bool Nested = false>
[[gnu::noinline]] void enter_conditional(const Cell* code_in, BlockConditional* bc) {
    enter_conditional_at<Nested>(code_in, bc);
}

// A block of one conditional (see read_block_conditional) run as
// run_block_inline runs it: false, having done nothing, for any other.
// Out of line: what it reads stays out of its callers' machine frames,
// which function calls recur through.
[[gnu::noinline]] bool run_block_conditional(const Cell* code) {
    Cell v;
    BlockConditional bc;
    const BlockShape shape = read_block_conditional(code, 1, &bc, &v);
    if (shape == BlockShape::SIMPLE) {
        *stack::top++ = v;
        *stack::arguments = v;
        return true;
    }
    if (shape != BlockShape::CONDITIONAL) return false;
    enter_conditional(code, &bc);
    return true;
}

// A conditional's branch or a function body: one simple expression (see
// simple_code_value) or one conditional (see read_block_conditional) whose
// value goes where enter_block's frame would leave it (the frame's first
// cell, then the caller's result slot), else enter_block, or
// enter_conditional for a conditional of another branch.
[[gnu::always_inline]] inline void run_block_inline(const Cell* code) {
    if (executor::on) return enter_block(code);
    if (TYPE_OF(code) == TYPE_BLOCK) {
        Cell v;
        if (simple_code_value(code, 1, &v)) {
            *stack::top++ = v;
            *stack::arguments = v;
            return;
        }
        if (run_block_conditional(code)) return;
    }
    enter_block(code);
}

// A paren's value `v`, pushed (sub) or made the frame result, as its frames leave it.
[[gnu::always_inline]] inline void paren_value(const Cell& v, bool sub) {
    Cell* start = stack::top;
    *start = v;
    if (sub) {
        stack::top = start + 1;
    } else {
        *stack::arguments = v;
        stack::top = stack::arguments + 1;
    }
}

// Machine stack that the generic evaluation of a paren of one call takes
// from eval_paren down to the call's own stack check: nearer the limit the
// paren goes the generic way, and raises the overflow where it does.
constexpr size_t PAREN_CALL_STACK = machine_stack::STEP_ROOM;

// What follows the call that a paren starts with (at `next`), in the
// paren's frame over the call's value at `start`: the operators after it
// and the paren's other expressions, as eval_rest_in_frame goes on after
// the call's expression. Says whether the evaluation is exiting, the frame
// then left as the exit found it.
inline bool call_rest(Cell* code, Cell* start, u32 next, u32 tail) {
    next = expression_end(start, code, next, tail, false, false);
    if (exiting()) [[unlikely]] return true;
    tail = clamp_tail(code, tail);
    if (next < tail) {
        stack::reset();
        eval_rest_in_frame(code, next, tail);
        return exiting();
    }
    if (enabled()) fire_event(EVT_EXIT, code, static_cast<i32>(tail), nullptr, stack::arguments);
    return false;
}
// Out of line: paren_call recurs with the calls.
[[gnu::noinline]] void paren_call_rest(Cell* code, Cell* start, u32 next, u32 tail) {
    call_rest(code, start, next, tail);
}

// What follows a block's first call (`next`, its value at `start`, the
// block's frame open), then the frame closed as enter_block closes it.
[[gnu::noinline]] void block_call_rest(Cell* code, Cell* start, u32 next, u32 tail) {
    paren_call_rest(code, start, next, tail);
    if (exiting()) [[unlikely]] return;
    stack::unwind_last();
}
inline void block_call_end(Cell* code, Cell* start, u32 next, u32 tail) {
    if (exiting()) [[unlikely]] return;
    if (more_q(code, next, tail)) return block_call_rest(code, start, next, clamp_tail(code, tail));
    if (enabled()) fire_event(EVT_EXIT, code, static_cast<i32>(clamp_tail(code, tail)), nullptr, stack::arguments);
    stack::unwind_last();
}

// A block's first call as read_word_call read it (`read`, its arguments
// laid out above `start`, the top left at `top`), made as enter_block and
// the lean call make it: the block's frame opened at `start`, the call's
// over it and its body run, then what follows the call (block_call_rest).
// `paren`: the frames of a paren of the block (paren_call), its own and the
// block's, only counted: written once code is to run in them after the call.
// `Inline`: the body run as run_body_in<true> runs it. `Room` as for run_body_in.
template <bool Inline = false, bool Room = false>
[[gnu::always_inline]] inline void block_call_framed(Cell* code, WordCall* call, BlockShape read, Cell* start, Cell* top,
                                         u32 tail, stack::CountedFrames* paren = nullptr) {
    CodeRestore restore;
    // The block's frame and the call's opened at once, the function value
    // in the gap between them; one at a time where that declines, which
    // raises where it must. The read made sure of room for both (and the
    // paren's counted frames): only a pending exit is tested.
    constexpr stack::FrameTest test = stack::FrameTest::PENDING;
    if (!paren && stack::mark_two_body<test>(FRAME_EVAL | FRAME_INTERPRETED, &call->word,
                                             FRAME_FUNCTION | FRAME_INTERPRETED, 1)) [[likely]] {
        if (!in_library) code_cell = *code;
        *start = call->fn;
    } else {
        if (!paren) stack::mark_body(FRAME_EVAL | FRAME_INTERPRETED);
        if (!in_library) code_cell = *code;
        *start = call->fn;
        stack::top = start + 1;
        stack::mark<test>(&call->word, FRAME_FUNCTION | FRAME_INTERPRETED);
    }
    stack::top = top;
    run_body_in<Inline, Room>(&call->fn, &call->body, read, &call->bc);
    if (exiting()) [[unlikely]] return;
    // Nothing follows the call and no tracer is to see it return: the
    // call's frame and the block's closed at once, as opened.
    if (!paren && !enabled() && !more_q(code, call->next, tail)) [[likely]] {
        stack::unwind_last_two();
        return;
    }
    if (paren && !enabled()) {
        // call_return, its value copied once: the region under the call's
        // frame starts at `start`, the function's slot, where the call's
        // value goes both as the frame's result and as the expression's.
        const Cell v = *stack::arguments;
        stack::frame_top--;
        stack::arguments = at<Cell>(stack::frame_top->saved_args);
        *stack::arguments = v;
        stack::top = stack::arguments + 1;
    } else {
        call_return(code, call->next, &call->word, false, false);
    }
    if (paren) {
        // Nothing follows the call: its value is at `start`, where closing
        // the frames would leave it.
        if (!more_q(code, call->next, tail) && !enabled()) return;
        const Cell bw = body_word();
        paren->write(&bw, FRAME_CALL | FRAME_INTERPRETED);
        paren->write(&bw, FRAME_EVAL | FRAME_INTERPRETED);
    }
    block_call_end(code, start, call->next, tail);
}

// Whether the number operators after a call that needs no frames (from
// `next`) reach the paren's end, applied to its value `v` as infix_simple
// does. Out of line: paren_call keeps a small frame.
[[gnu::noinline]] bool simple_rest_q(const Cell* cells, u32 next, u32 tail, Cell* v) {
    u32 stop;
    return infix_simple(cells, next, tail, v, &stop) == tail;
}

// Whether a call read as a value (`read`, its store left in `bc`, its value
// *v), with the number operators after it from `next`, reaches `tail`: its
// store made first and kept in `log`, as the call makes it before they are
// read (they may read what it stores), then simple_rest_q. The caller
// undoes the log where it declines.
inline bool stored_rest_q(const Cell* cells, u32 next, u32 tail, BlockShape read,
                          const BlockConditional& bc, Cell* v, StoreLog<1>* log) {
    return log->take(read, bc, *v) && (next == tail || simple_rest_q(cells, next, tail, v));
}
// The same for a caller that takes the value once they reach `tail`: the
// store put back here where they do not. Out of line: a SIMPLE read, the
// common one, keeps its caller's registers.
[[gnu::noinline]] bool store_rest_q(const Cell* cells, u32 next, u32 tail, BlockShape read, const BlockConditional& bc,
                                    Cell* v) {
    StoreLog<1> log;
    if (stored_rest_q(cells, next, tail, read, bc, v, &log)) return true;
    log.undo();
    return false;
}
[[gnu::always_inline]] inline bool value_rest_q(const Cell* cells, u32 next, u32 tail, BlockShape read,
                                                const BlockConditional& bc, Cell* v) {
    if (read == BlockShape::SIMPLE) [[likely]] return next == tail || simple_rest_q(cells, next, tail, v);
    return store_rest_q(cells, next, tail, read, bc, v);
}

// A paren that starts with a call of a function by word, read as the lean
// call reads it (read_word_call), without the paren's frames and the
// call's expression dispatch: a call that needs no frames, with any number
// operators after it that infix_simple does up to the paren's end, leaves
// its value where the paren's frames would (nothing in it can fail or be
// seen); any other has the paren's frames opened under its own, as
// eval_paren, enter_block and the lean call open them, runs its body, and
// goes on with what follows it (paren_call_rest). Takes the budget steps
// of the paren, its expression and the call, where none of them can find
// the budget spent. False, having changed nothing, for any other paren.
// Inline in branch_paren, whose recursion then goes through one machine
// frame less; paren_call for the other callers. `Room` as for run_body_in.
template <bool Room = false>
[[gnu::always_inline]] inline bool paren_call_at(Cell* value, bool sub) {
    SeriesBuffer* b = block::buffer_of(value);
    const u32 head = series_head(value);
    const u32 tail = cell_count(b);
    const Cell* cells = block::cells_of(b);
    if (head >= tail || TYPE_OF(cells + head) != TYPE_WORD || ((b->flags & SERIES_LIBRARY) != 0) != in_library ||
        (!Room && !machine_stack::room_q(PAREN_CALL_STACK)) || !budget::fits(PAREN_CALL_STEPS))
        return false;
    Cell* start = stack::top;
    WordCall call;
    BlockShape read = read_word_call(cells, head, tail, 2, &call);
    if (read == BlockShape::UNREAD) return false;
    Cell v = call.value;
    if (value_read_q(read) && !value_rest_q(cells, call.next, tail, read, call.bc, &v)) {
        stack::top = start;
        return false;
    }
    budget::step();
    budget::step();
    budget::step();
    if (value_read_q(read)) {
        stack::top = start;
        paren_value(v, sub);
        return true;
    }
    Cell* top = stack::top;
    stack::top = start;
    // Nothing but the running code holds the paren, which the call may drop.
    Cell code = *value;
    collector::Guard code_hold(&code);
    if (stack::arguments == start) {
        // The frame under the paren's has its region here (a block's, the
        // paren first in it): the paren's frame and its block's are only
        // counted, the read having made sure of room for both.
        stack::CountedFrames paren(2);
        block_call_framed<true, Room>(&code, &call, read, start, top, tail, &paren);
        // Still counted: the value at `start`, as unwind and unwind_last leave it.
        if (exiting() || paren.n) return true;
    } else {
        stack::mark_body(FRAME_CALL | FRAME_INTERPRETED);
        block_call_framed<true, Room>(&code, &call, read, start, top, tail);
        if (exiting()) [[unlikely]] return true;
    }
    if (sub) stack::unwind();
    else stack::unwind_last();
    return true;
}
[[gnu::noinline]] bool paren_call(Cell* value, bool sub) { return paren_call_at(value, sub); }

// The steps of an operator over a paren of one call: the operator's call,
// its operand's expression and the paren's.
constexpr u32 OPERATOR_PAREN_STEPS = OPERATOR_STEPS + PAREN_CALL_STEPS;

// An operator of two plain parameters that fast_compute does (`fn` the
// native or action it wraps) whose right operand (`paren`, at `pos` + 1) is
// a paren that starts with a call of a function by word that needs no
// frames, with any number operators after it up to the paren's end, over a
// number at stack::top (the left operand): the paren read as paren_call
// reads it and the operator applied in place, as the lean call over the
// paren's value leaves it, without the operator's frame, the paren's and
// the call's. Takes the steps of the operator's call, its operand's
// expression and the paren's three. Answers the position after the paren,
// or 0 having done nothing: a store the paren's call makes is put back
// where the operator then refuses (see StoreLog), so that the paren is left
// to the lean call, evaluated once.
// operator_paren_call past its first test: `called`, what the word leading
// the paren (its cells [head, tail) of `b`) holds, is a function!.
[[gnu::noinline]] u32 operator_paren_value(const Cell* fn, SeriesBuffer* b, u32 head, const Cell* called, u32 pos,
                                           bool sub) {
    const u32 tail = cell_count(b);
    const Cell* cells = block::cells_of(b);
    const u32 type = TYPE_OF(fn);
    const CallRecord* rec = binary_builtin_record(fn, type);
    if (!rec) return 0;
    const FastOp kind = fast_op_for(type, native::entry_of(fn));
    Cell* start = stack::top;
    if (kind == FAST_NONE || !number_q(start) || ((b->flags & SERIES_LIBRARY) != 0) != in_library ||
        !machine_stack::room_q(PAREN_CALL_STACK) || !budget::fits(OPERATOR_PAREN_STEPS))
        return 0;
    // Laid out above the left operand, as the lean call would keep it.
    stack::top = start + 1;
    WordCall call;
    const BlockShape read = read_word_call(cells, head, tail, 3, &call, called);
    stack::top = start;
    if (!value_read_q(read)) return 0;
    Cell v = call.value;
    Cell x = *start;
    StoreLog<1> log;
    if (!stored_rest_q(cells, call.next, tail, read, call.bc, &v, &log) || !(rec->type_bits[1] >> TYPE_OF(&v) & 1) ||
        !number_q(&v) || !fast_compute(kind, &x, &v)) {
        log.undo();
        return 0;
    }
    budget::steps(OPERATOR_PAREN_STEPS);
    *start = x;
    stack::top = start + 1;
    if (!sub) *stack::arguments = x;
    return pos + 2;
}

[[gnu::noinline]] u32 operator_paren_call(const Cell* fn, const Cell* paren, u32 pos, bool sub) {
    // Most parens here are led by a native's or action's call: turned away
    // before anything else is read.
    SeriesBuffer* b = block::buffer_of(paren);
    const u32 head = series_head(paren);
    const Cell* c = block::cells_of(b) + head;
    const Cell* called;
    if (head >= cell_count(b) || TYPE_OF(c) != TYPE_WORD || !(called = peek_word(c)) ||
        TYPE_OF(called) != TYPE_FUNCTION)
        return 0;
    return operator_paren_value(fn, b, head, called, pos, sub);
}


// A branch's first call by word (`fn`, a function of any kind: `Function`,
// a function!), made by the lean call in the branch's open frame as
// eval_rest_in_frame makes its first expression, then what follows it.
template <bool Function>
[[gnu::always_inline]] inline void branch_lean_call(Cell* code, const Cell* cells, u32 head, u32 tail,
                                                    const Cell* fn, Cell* start) {
    CodeRestore restore;
    stack::mark_body(FRAME_EVAL | FRAME_INTERPRETED);
    if (!in_library) code_cell = *code;
    budget::step();
    Cell w = cells[head];
    Cell f = *fn;
    u32 next = head + 1;
    if constexpr (Function) {
        if (!lean_unread_call(&f, &w, code, &next, tail)) {
            next = eval_code_at(&f, code, head + 1, tail, false, {.name = &w});
        } else if (!exiting()) {
            // The call's frame left open: closed with the branch's at once
            // where nothing follows the call and no tracer is to see it
            // return, as block_call_framed closes them.
            if (!enabled() && !more_q(code, next, tail)) [[likely]] {
                stack::unwind_last_two();
                return;
            }
            call_return(code, next, &w, false, false);
        }
    } else if (!lean_word_call(&f, &w, code, &next, tail, false)) {
        next = eval_code_at(&f, code, head + 1, tail, false, {.name = &w});
    }
    block_call_end(code, start, next, tail);
}

// branch_call of a branch led by a word holding `fn`, no function!: a
// native's, action's or routine's call, made by branch_lean_call (its
// record is never read before the frame opens). False, having changed
// nothing, for a word holding no function. Apart: the function calls'
// path stays as it was.
[[gnu::noinline]] bool branch_builtin_call(const Cell* branch, const Cell* fn) {
    if (!function_type_q(TYPE_OF(fn)) || !machine_stack::room_q(PAREN_CALL_STACK) ||
        !budget::fits(CALL_EXPRESSION_STEPS))
        return false;
    if (TYPE_OF(fn) == TYPE_NATIVE && native::entry_of(fn) == natives::N_DO && raise_branch(branch, fn)) return true;
    const SeriesBuffer* b = block::buffer_of(branch);
    Cell code = *branch;
    branch_lean_call<false>(&code, block::cells_of(b), series_head(branch), cell_count(b), fn, stack::top);
    return true;
}

// A conditional's branch that starts with a call of a function by word
// (`[f n - 1]`), entered as enter_block enters it less its expression's
// dispatch: a call read_word_call reads is laid out and its body read before
// the branch's frame opens, and one that needs no frames (with any number
// operators after it up to the branch's end) leaves its value where the
// branch's frame would; any other call by word of a function of any kind is
// made by the lean call in the branch's open frame. Takes the steps of the branch's
// expression and of the call, where neither can find the budget spent.
// False, having changed nothing, for any other branch. The branch starts
// with a word (enter_branch_block checked). `Nested`: its decoded form says
// the call's first argument is a call (see BlockShape::NESTED), which the
// read would decline: the lean call makes it without the read. `Held`: a
// held block's (enter_held), whose function may raise at once as the
// frames would (held_raise).
template <bool Nested, bool Held>
[[gnu::noinline]] bool branch_call(const Cell* branch) {
    SeriesBuffer* b = block::buffer_of(branch);
    const u32 head = series_head(branch);
    const u32 tail = cell_count(b);
    const Cell* cells = block::cells_of(b);
    const Cell* fn;
    if (((b->flags & SERIES_LIBRARY) != 0) != in_library || !fast_paths_on() || !(fn = peek_word(cells + head)))
        return false;
    if (TYPE_OF(fn) != TYPE_FUNCTION) return branch_builtin_call(branch, fn);
    if (!machine_stack::room_q(PAREN_CALL_STACK) || !budget::fits(CALL_EXPRESSION_STEPS)) return false;
    Cell* start = stack::top;
    WordCall call;
    BlockShape read = Nested ? BlockShape::UNREAD : read_word_call(cells, head, tail, 1, &call, fn);
    Cell* top = stack::top;
    stack::top = start;
    Cell v = call.value;
    if (value_read_q(read) && value_rest_q(cells, call.next, tail, read, call.bc, &v)) {
        budget::steps(CALL_EXPRESSION_STEPS);
        // As enter_block's frame leaves the value.
        *stack::top++ = v;
        *stack::arguments = v;
        return true;
    }
    Cell code = *branch;
    if (read != BlockShape::UNREAD) {
        budget::steps(CALL_EXPRESSION_STEPS);
        // Not under catch, which an error passes: its blocks throw.
        if (Held && stack::frame_kind(stack::frame_top - 1) != FRAME_KIND_CATCH &&
            held_raise(call, read, tail, 0, nullptr))
            return true;
        block_call_framed<!Held>(&code, &call, read, start, top, tail);
        return true;
    }
    branch_lean_call<true>(&code, cells, head, tail, fn, start);
    return true;
}

// A function body read as CALL (one call by word, `bc` its word and the
// function it held when read), entered as enter_block enters it, its call
// made by the lean call at once, without the expression's dispatch, then
// what may follow it as eval_rest_in_frame goes on. Out of line: run_body
// stays small.
[[gnu::noinline]] void run_call_body(const Cell* body, BlockConditional* bc) {
    in_body_frame(body, [&](Cell* code) __attribute__((always_inline)) {
        const u32 head = series_head(code);
        const u32 tail = cell_count(block::buffer_of(code));
        Cell* start = stack::top;
        if (!in_library) code_cell = *code;
        budget::step();
        Cell w = bc->word;
        Cell f = bc->fn;
        u32 next = head + 1;
        if (!lean_word_call(&f, &w, code, &next, tail, false))
            next = eval_code_at(&f, code, head + 1, tail, false, {.name = &w});
        block_call_end(code, start, next, tail);
    });
}

// The operator after a value made at `start` (at `pos` of `code`, up to
// `tail`) whose right operand is a call of a function! by word
// (`(f n - 1) + f n - 2`), made as infix_chain and eval_infix_operator make
// it, less their dispatch: the position after it, or `pos`, having done
// nothing, for any other. The fast paths are on. `Room` as for run_body_in.
template <bool Room = false>
[[gnu::always_inline]] inline u32 operator_call_after(Cell* start, Cell* code, u32 pos, u32 tail) {
    SeriesBuffer* cb = block::buffer_of(code);
    const u32 live = cell_count(cb);
    const u32 t = tail < live ? tail : live;
    const Cell* wp = block::cells_of(cb) + pos;
    if (pos + 1 >= t || TYPE_OF(wp) != TYPE_WORD || TYPE_OF(wp + 1) != TYPE_WORD) return pos;
    const Cell* vp = peek_plain(wp);
    const Cell* operand;
    if (!vp || TYPE_OF(vp) != TYPE_OP || !(operand = peek_word(wp + 1)) || TYPE_OF(operand) != TYPE_FUNCTION)
        return pos;
    Cell w = *wp;
    Cell fn = *vp;
    stack::top = start;
    set_type(&fn, op::wrapped_type(&fn));
    if (const u32 after = operator_word_call_at<Room>(&fn, &w, code, {wp - pos, pos + 1, t, operand}, false))
        return after;
    // Declined, having done nothing: the operator's whole way.
    return eval_infix_operator(start, code, wp, vp, pos, t, false, 0);
}

// A conditional's branch led by a paren (`[(f n - 1) + f n - 2]`), entered
// as enter_block enters it less its first expression's dispatch: the paren
// made by eval_paren and the operators after it, then the branch's other
// expressions as eval_rest_in_frame goes on. The fast paths are on.
// A branch of library code run from user code, or the other way, takes
// enter_block's way, which changes the library scope: this one runs in the
// running code's scope, the fast paths on, so no tracer is to see it enter.
// Its buffer is read once, until the paren runs: opening the frame moves none.
// Near the machine stack's limit, where the paren's call and the operator's
// would go the generic way, the whole branch goes there: the room is tested
// once here for the calls made in this machine frame.
[[gnu::noinline]] void branch_paren(const Cell* branch) {
    const SeriesBuffer* b = block::buffer_of(branch);
    const u32 head = series_head(branch);
    if (((b->flags & SERIES_LIBRARY) != 0) != in_library || !machine_stack::room_q(PAREN_CALL_STACK))
        [[unlikely]]
        return enter_other_branch(branch);
    in_body_frame<BodyScope::OURS>(branch, [&](Cell* code) __attribute__((always_inline)) {
        u32 tail = cell_count(b);
        if (!in_library) code_cell = *code;
        budget::step();
        Cell* start = stack::top;
        Cell value = block::cells_of(b)[head];
        // A paren paren_call takes holds no simple expression (it starts
        // with a function's call): eval_paren's first read is passed by.
        if (!paren_call_at<true>(&value, false)) eval_paren(&value, false);
        u32 next = head + 1;
        if (!exiting() && fast_paths_on()) next = operator_call_after<true>(start, code, next, tail);
        // Where the branch ends with the paren's expression and no tracer is
        // on, call_rest would find nothing to do: its reads are passed by.
        if ((exiting() || enabled() || more_q(code, next, tail)) && call_rest(code, start, next, tail))
            [[unlikely]]
            return;
        stack::unwind_last();
    });
}

// A paren: its block evaluated in a frame named <body>, the value pushed
// (sub) or made the frame result. One simple expression leaves its value
// where the two frames would, without them (see simple_code_value), and
// one call goes through paren_call.
void eval_paren(Cell* value, bool sub) {
    Cell v;
    if (simple_code_value(value, 2, &v)) {
        paren_value(v, sub);
        return;
    }
    if (fast_paths_on() && paren_call(value, sub)) return;
    stack::mark_body(FRAME_CALL | FRAME_INTERPRETED);
    if (fast_paths_on()) {
        // eval(value, true), inline: nothing but the running code holds the
        // paren, which it may drop.
        machine_stack::check();
        budget::step();
        Cell code = *value;
        collector::Guard code_hold(&code);
        enter_block(&code);
    } else {
        evaluate(value, true);
    }
    if (exiting()) [[unlikely]] return;
    if (sub) stack::unwind();
    else stack::unwind_last();
}

// How many paren operands are being read, one inside the other: a paren in
// one is read the same way down to PAREN_OPERAND_DEPTH levels, each with room
// for the frames the generic path would open for it; deeper ones are left to
// the generic path.
u32 paren_operand_depth = 0;
constexpr u32 PAREN_OPERAND_DEPTH = 4;

}  // namespace

namespace {

// The object whose fields were last looked up (see find_in_object): its
// context's values, word list and word count, read once for the several
// fields a record's code reads in a row. Good while memory::buffer_epoch
// stands, which moves when a buffer moves or a node is freed (as
// memory::buffer_memo is kept); a context's values and words only grow in
// place otherwise, so a kept count is never too high. Only a context off
// the stack that owns its word list is kept: its values node and word list
// are never replaced (a shared list is, when it is first written).
struct ObjectMemo {
    node_t node;
    u32 count;
    u64 epoch;
    Cell* values;
    Cell* words;
};
ObjectMemo object_memo{0, 0, ~u64{0}, nullptr, nullptr};

// find_in_object for another object than the kept one, or a field not
// where its spelling was last found: looked up in full, the object kept
// where it may be.
[[gnu::noinline]] bool find_in_other_object(node_t n, u32 sym, Field* f) {
    Cell* ctx = context::TO_CTX(n);
    Cell* values = context::values_of(ctx);
    if (!values) return false;
    SeriesBuffer* wb = context::get_words(ctx);
    Cell* words = reinterpret_cast<Cell*>(wb->head());
    const u32 count = wb->used_bytes() / sizeof(Cell);
    if (!(ctx->header & (context::CTX_SHARED_WORDS | context::CTX_ON_STACK)))
        object_memo = {n, count, memory::buffer_epoch, values, words};
    i32 idx = context::hinted_index(words, count, sym);
    if (idx < 0 && (idx = context::find_word(ctx, static_cast<i32>(sym), true)) < 0) return false;
    f->slot = values + idx;
    f->word = words + idx;
    f->ctx = n;
    return true;
}

// A step of a walk through objects (see Field) looks its word up with no
// call out where the object is the one last looked in (see ObjectMemo) and
// the field is where one of its spelling was last found (see
// context::field_hint), as in records made alike, at any size.
[[gnu::always_inline]] inline bool find_in_object(const Cell* o, u32 sym, Field* f) {
    const node_t n = o->data1;
    const ObjectMemo& m = object_memo;
    i32 idx;
    if (n != m.node || m.epoch != memory::buffer_epoch || (idx = context::hinted_index(m.words, m.count, sym)) < 0)
        [[unlikely]] return find_in_other_object(n, sym, f);
    f->slot = m.values + idx;
    f->word = m.words + idx;
    f->ctx = n;
    return true;
}

}  // namespace

[[gnu::noinline]] const Cell* self_owner(const Cell* w) {
    if (w->data3 != static_cast<u32>(-1) || !w->data1 || static_cast<i32>(w->data2) != words::self) return nullptr;
    return context::owner_of(w->data1);
}

namespace {

// One step of a walk through objects: the field of object `o` (a value
// slot, null or not an object: no step) that the word `item` names.
[[gnu::always_inline]] inline bool field_step(const Cell* o, const Cell* item, Field* f) {
    return o && TYPE_OF(o) == TYPE_OBJECT && TYPE_OF(item) == TYPE_WORD && find_in_object(o, item->data2, f);
}

// The walk of a path of words through objects from its head: each item
// after the first a field of the object before it, the last field's value
// into *f. False for any other path. Out of line: the usual path of two
// words takes two_word_field's own steps.
[[gnu::noinline]] bool walk_fields(const Cell* path, Field* f) {
    SeriesBuffer* pb = block::buffer_of(path);
    const u32 head = series_head(path);
    const u32 len = cell_count(pb);
    if (len < head + 2) return false;
    const Cell* item = block::cells_of(pb) + head;
    const Cell* const last = item + (len - head - 1);
    if (TYPE_OF(item) != TYPE_WORD) return false;
    const Cell* o = path_head(item);
    do {
        if (!field_step(o, ++item, f)) return false;
        o = f->slot;
    } while (item != last);
    return true;
}

// What two_word_field made of a path: the field found, none (a path of two
// that is no field's, as a function's refinement), or a longer path, which
// is walk_fields' to read.
enum class PathFit { FIELD, NONE, LONGER };

// The field a path of two words names (see walk_fields), the usual
// record's field, with its steps inline; the path's length read once.
[[gnu::always_inline]] inline PathFit two_word_field(const Cell* path, Field* f) {
    SeriesBuffer* pb = block::buffer_of(path);
    const u32 head = series_head(path);
    const u32 count = cell_count(pb);
    if (count != head + 2) return count > head + 2 ? PathFit::LONGER : PathFit::NONE;
    const Cell* items = block::cells_of(pb) + head;
    return TYPE_OF(items) == TYPE_WORD && field_step(path_head(items), items + 1, f) ? PathFit::FIELD : PathFit::NONE;
}

// Whether a symbol is `self` in any case. The answer is kept by the
// symbol's low bits: a symbol's alias is fixed when it is interned, so an
// answer once found stands.
[[gnu::always_inline]] inline bool self_word_q(u32 sym) {
    static u32 not_self[256];
    u32& known = not_self[sym & 255];
    if (known == sym && sym) return false;
    static const i32 self_alias = hashtable::resolve_alias(words::self);
    if (static_cast<i32>(sym) == words::self || hashtable::resolve_alias(static_cast<i32>(sym)) == self_alias)
        return true;
    known = sym;
    return false;
}

// Whether a store into a field found is made in place: not into an object
// with a change handler, nor into `self` (the object itself), as the
// eval-path action refuses it.
[[gnu::always_inline]] inline bool storable_q(const Field& f) {
    const Cell* owner = context::owner_of(f.ctx);
    if (TYPE_OF(owner) != TYPE_UNSET && owner->data3 != 0) return false;
    // A shared word list is copied before it is marked: the general path does it.
    if (context::TO_CTX(f.ctx)->header & context::CTX_SHARED_WORDS) return false;
    return !self_word_q(f.word->data2);
}

[[gnu::always_inline]] inline bool store_in_field(const Field& f, const Cell* value) {
    if (!storable_q(f)) return false;
    put_field(f, value);
    return true;
}

// object_field and store_object_field for the paths of more words, apart:
// the usual path of two keeps a small frame.
[[gnu::noinline]] Cell* long_object_field(const Cell* path, node_t* ctx_out) {
    Field f;
    if (!walk_fields(path, &f)) return nullptr;
    *ctx_out = f.ctx;
    return f.slot;
}

[[gnu::noinline]] bool store_long_field(const Cell* path, const Cell* value) {
    Field f;
    return walk_fields(path, &f) && store_in_field(f, value);
}

[[gnu::noinline]] bool long_field_to_store(const Cell* path, Field* f) {
    return walk_fields(path, f) && storable_q(*f);
}

}  // namespace

void put_field(const Field& f, const Cell* value) {
    f.word->header |= context::WORD_CHANGED;
    context::note_store(f.slot);
    *f.slot = *value;
}

bool field_to_store(const Cell* path, Field* f, bool* two_words) {
    const PathFit fit = two_word_field(path, f);
    *two_words = fit == PathFit::FIELD;
    if (fit == PathFit::LONGER) return long_field_to_store(path, f);
    return *two_words && storable_q(*f);
}

namespace {
}  // namespace

u32 frameless_set_path(const Cell* path, const Cell* cells, u32 pos, u32 tail, Cell* out) {
    // Nothing in a simple value nor in the store can fail, call anything,
    // allocate or be seen: no frame for it, where the frame could be
    // opened; and the field, found first, stays where it is, so that the
    // value reads the same field from it.
    Field f;
    bool two_words;
    if (stack::frame_top >= stack::frame_end || stack::top + 2 >= stack::end || !field_to_store(path, &f, &two_words))
        return 0;
    u32 stop;
    const u32 next = simple_value(cells, pos + 1, tail, out, &stop, {nullptr, f.slot, two_words ? path : nullptr});
    if (!next || TYPE_OF(out) == TYPE_UNSET) return 0;
    put_field(f, out);
    return next;
}

Cell* plan_field(const PlanField* f, node_t* ctx) {
    if (const Cell* o = f->head) [[likely]] {
        Field field;
        return TYPE_OF(o) == TYPE_OBJECT && find_in_object(o, f->sym, &field) ? field.slot : nullptr;
    }
    return object_field(f->path, ctx);
}

bool store_plan_field(const PlanField* f, const Cell* value) {
    if (const Cell* o = f->head) [[likely]] {
        Field field;
        return TYPE_OF(o) == TYPE_OBJECT && TYPE_OF(value) != TYPE_UNSET && find_in_object(o, f->sym, &field) &&
               store_in_field(field, value);
    }
    return store_object_field(f->path, value);
}

bool object_method(const Cell* items, const Cell* item, const Cell* last, const Cell* v, Cell* w, Cell* fn,
                   u32* ref_item) {
    if (!v) v = self_owner(item);
    Field f;
    while (item != last) {
        if (!field_step(v, ++item, &f)) return false;
        v = f.slot;
        if (function_type_q(TYPE_OF(v))) {
            *w = *item;
            *fn = *v;
            *ref_item = static_cast<u32>(item + 1 - items);
            return true;
        }
    }
    return false;
}

[[gnu::noinline]] bool store_object_word(const Cell* w, const Cell* value) {
    Cell* ctx;
    Cell* slot = context::peek_slot(w, &ctx);
    if (!slot || TYPE_OF(value) == TYPE_UNSET || context::kind_of(ctx) != context::KIND_OBJECT ||
        context::on_stack_q(ctx))
        return false;
    Field f{slot, reinterpret_cast<Cell*>(context::get_words(ctx)->head()) + w->data3, w->data1};
    return store_in_field(f, value);
}

bool store_object_field(const Cell* path, const Cell* value) {
    if (TYPE_OF(value) == TYPE_UNSET) return false;
    Field f;
    const PathFit fit = two_word_field(path, &f);
    if (fit == PathFit::LONGER) return store_long_field(path, value);
    return fit == PathFit::FIELD && store_in_field(f, value);
}

Cell* object_field(const Cell* path, node_t* ctx_out) {
    Field f;
    const PathFit fit = two_word_field(path, &f);
    if (fit != PathFit::FIELD) return fit == PathFit::LONGER ? long_object_field(path, ctx_out) : nullptr;
    *ctx_out = f.ctx;
    return f.slot;
}

bool simple_paren_value(const Cell* paren, Cell* out) { return simple_code_value(paren, 2, out); }

void run_block(const Cell* code) { run_block_inline(code); }

namespace {

// A body's or branch's expression (see DecodedExpr): a word or plain
// literal, then operator words each with a word or a plain literal after
// it, within DECODED_OPS; false for any other cells [pos, tail).
bool decode_expr(const Cell* cells, u32 pos, u32 tail, DecodedExpr* e) {
    auto operand = [](const Cell* c) { return TYPE_OF(c) == TYPE_WORD || plain_value_q(TYPE_OF(c)); };
    if (pos >= tail || !((tail - pos) & 1) || (tail - pos) / 2 > DECODED_OPS) return false;
    if (!operand(cells + pos)) return false;
    e->first = cells[pos];
    e->ops = 0;
    e->seen = 0;
    e->own = 0;
    for (u32 i = pos + 1; i < tail; i += 2) {
        if (TYPE_OF(cells + i) != TYPE_WORD || !operand(cells + i + 1)) return false;
        e->op[e->ops] = cells[i];
        e->right[e->ops++] = cells[i + 1];
    }
    return true;
}

// Cells [pos, tail) decoded as an exit (see DecodedBody's GUARD): a word
// alone, or a word then one expression, the return of it.
bool decode_exit(const Cell* cells, u32 pos, u32 tail, DecodedBody& d, u32 i) {
    if (pos >= tail || TYPE_OF(cells + pos) != TYPE_WORD) return false;
    d.exit_word[i] = cells[pos];
    d.returns[i] = tail - pos > 1;
    d.branch_expr[i] = d.returns[i] && decode_expr(cells, pos + 1, tail, &d.branch[i]);
    return d.branch_expr[i] || !d.returns[i];
}

// The type of what a body's word held when the body was decoded, a hint to
// how its cells split into arguments: none for a word of a context whose
// values are on the stack (a function's, pointed at no call here).
u32 held_type_hint(const Cell* w) {
    if (!w->data1 || static_cast<i32>(w->data3) < 0 || context::on_stack_q(context::TO_CTX(w->data1)))
        return TYPE_NONE;
    const Cell* v = context::peek_slot(w);
    return v ? TYPE_OF(v) : TYPE_NONE;
}

// The plain parameters of a function! (`fn`) as its argument cache
// counts them, read from its spec: for a function never called yet, whose
// cache is not made. -1 where the cache would not be a lean one (a
// get-word or return parameter, or more than the lean call takes).
i32 spec_arity(const Cell* fn) {
    const node_t spec = function::spec_of(fn);
    if (!spec) return -1;
    SeriesBuffer* b = GET_BUFFER(spec);
    const Cell* items = reinterpret_cast<const Cell*>(b->head());
    u32 args = 0;
    for (u32 i = 0, n = b->length(); i < n; i++) {
        const u32 t = TYPE_OF(items + i);
        if (t == TYPE_REFINEMENT) break;
        if (t == TYPE_GET_WORD || t == TYPE_SET_WORD) return -1;
        if (t == TYPE_WORD || t == TYPE_LIT_WORD) args++;
    }
    return args <= LEAN_MAX_ARGS ? static_cast<i32>(args) : -1;
}

// The plain arguments a word's function took when the body was decoded
// (see held_type_hint), or -1 where it held none whose arity is known.
i32 arity_hint(const Cell* w) {
    if (held_type_hint(w) != TYPE_FUNCTION) return -1;
    const Cell* fn = context::peek_slot(w);
    const Cell* cache = cache_cell(fn);
    if (!cache || TYPE_OF(cache) != TYPE_BLOCK) return spec_arity(fn);
    if (!(cache->data3 & SHAPE_LEAN)) return -1;
    return static_cast<i32>(cache->data3 & SHAPE_ARGS_MASK);
}

// Where an expression from `pos` of `cells` ends, before `n`: after its
// first operand and each word then holding an operator (see
// held_type_hint) with its operand.
u32 expression_end_hint(const Cell* cells, u32 pos, u32 n) {
    u32 stop = pos + 1;
    while (stop + 1 < n && TYPE_OF(cells + stop) == TYPE_WORD && held_type_hint(cells + stop) == TYPE_OP) stop += 2;
    return stop;
}

// Whether a word held a function value of any kind when the body was
// decoded (see held_type_hint): an expression it starts is a call.
bool call_hint_q(const Cell* c) {
    return TYPE_OF(c) == TYPE_WORD && function_type_q(held_type_hint(c));
}

// One statement of cells [pos, n) after a guard decoded into `st` (see
// DecodedStatement), its expressions from d.exprs[*exprs]: the position
// after it, or 0 where it is none of the statements decoded.
u32 decode_statement(DecodedBody& d, DecodedStatement& st, const Cell* cells, u32 pos, u32 n, u32* exprs) {
    if (n > 0xFFFF) return 0;
    st.at = static_cast<u16>(pos);
    st.fn_seen = 0;
    st.sets = TYPE_OF(cells + pos) == TYPE_SET_WORD;
    if (st.sets) st.word = cells[pos++];
    if (pos >= n) return 0;
    st.first = static_cast<u8>(*exprs);
    const i32 arity = TYPE_OF(cells + pos) == TYPE_WORD ? arity_hint(cells + pos) : -1;
    u32 parts = 1, end = n;
    st.kind = StatementKind::EXPR;
    if (arity >= 0) {
        st.kind = StatementKind::CALL;
        st.fn_word = cells[pos++];
        st.args = static_cast<u8>(arity);
        parts = st.args;
    } else if (!st.sets && TYPE_OF(cells + pos) == TYPE_WORD && held_type_hint(cells + pos) == TYPE_NATIVE) {
        // `if cond [...]`: its condition is the cells up to its block.
        st.kind = StatementKind::GUARD;
        st.fn_word = cells[pos++];
        end = pos;
        while (end < n && TYPE_OF(cells + end) != TYPE_BLOCK) end++;
        if (end >= n) return 0;
    }
    for (u32 k = 0; k < parts; k++) {
        if (pos >= n) return 0;
        if (call_hint_q(cells + pos)) {
            // A call's last argument may be a call of simple arguments.
            const i32 inner =
                st.kind == StatementKind::CALL && k + 1 == parts && !d.nested ? arity_hint(cells + pos) : -1;
            if (inner < 0) return 0;
            st.kind = StatementKind::NESTED;
            d.nested = true;
            d.inner.fn_word = cells[pos++];
            d.inner.args = static_cast<u8>(inner);
            d.inner.fn_seen = 0;
            parts += inner;
            continue;
        }
        const u32 stop = st.kind == StatementKind::GUARD ? end : expression_end_hint(cells, pos, n);
        if (*exprs == DECODED_EXPRS || !decode_expr(cells, pos, stop, &d.exprs[(*exprs)++])) return 0;
        pos = stop;
    }
    return st.kind == StatementKind::GUARD ? pos + 1 : pos;
}

// The leading statements of cells [pos, n) after a guard that
// decode_statement decodes, into d.statement, up to d.rest_end.
void decode_rest(DecodedBody& d, const Cell* cells, u32 pos, u32 n) {
    u32 count = 0, exprs = 0;
    d.nested = false;
    while (pos < n && count < DECODED_STATEMENTS) {
        const u32 used = exprs;
        const u32 next = decode_statement(d, d.statement[count], cells, pos, n, &exprs);
        if (!next) {
            exprs = used;
            // The inner call is a statement's decoded before this one, or none.
            d.nested = false;
            for (u32 k = 0; k < count; k++) d.nested = d.nested || d.statement[k].kind == StatementKind::NESTED;
            break;
        }
        DecodedStatement& st = d.statement[count++];
        st.end = static_cast<u16>(next);
        if (next < n && TYPE_OF(cells + next) == TYPE_WORD) st.after = cells[next];
        else make_cell(&st.after, TYPE_UNSET);
        pos = next;
    }
    d.statements = static_cast<u8>(count);
    d.rest_end = pos;
}

// Whether a body's first word holds `if` or `unless` (see held_type_hint).
bool guard_word_q(const Cell* w) {
    if (held_type_hint(w) != TYPE_NATIVE) return false;
    const natives::Branching* br = natives::branching(native::entry_of(context::peek_slot(w)));
    return br && br->blocks == 1;
}

// A body of `n` cells led by a word and not ended by a block, decoded as a
// guard where it is one (see DecodedBody).
bool decode_guard(DecodedBody& d, const Cell* cells, u32 n) {
    u32 at = 1;
    while (at < n && TYPE_OF(cells + at) != TYPE_BLOCK) at++;
    if (at < 2 || at + 1 >= n) return false;
    SeriesBuffer* bb = block::buffer_of(cells + at);
    if (((bb->flags & SERIES_LIBRARY) != 0) != d.library) return false;
    // A condition of calls (`even? n`, `empty? s`) is read from the cells at
    // each read; a branch of no exit (`[do make error! ...]`) runs in the
    // body's frames, as the whole body, where it is taken.
    d.cond_cells = !decode_expr(cells, 1, at, &d.expr);
    d.branch_framed = !decode_exit(block::cells_of(bb), series_head(cells + at), cell_count(bb), d, 0);
    d.after = cells[at + 1];
    d.framed_guard = d.cond_cells || d.branch_framed;
    // Such a guard only where its word holds `if` or `unless` as it is read:
    // another's call (`foreach x s [...] n`) is read as one call.
    if (d.framed_guard && !guard_word_q(cells)) return false;
    if (d.branch_framed) d.returns[0] = d.branch_expr[0] = false;
    else memory::note_decoded(bb);
    // The last expression: one, the return of one, or a store of one, if
    // the read makes it; else the statements after the guard (`rest`), which
    // then run in the body's frame.
    d.rest = at + 1;
    d.stores = TYPE_OF(cells + at + 1) == TYPE_SET_WORD;
    if (d.stores || ((n - at - 1) & 1)) {
        d.returns[1] = false;
        d.branch_expr[1] = decode_expr(cells, at + 1 + d.stores, n, &d.branch[1]);
        if (d.branch_expr[1]) d.store_word = cells[at + 1];
    } else {
        d.branch_expr[1] = decode_exit(cells, at + 1, n, d, 1) && d.returns[1];
    }
    if (!d.branch_expr[1]) {
        d.returns[1] = false;
        d.stores = false;
    }
    // The statements apart as well: a store decoded above may hold a call
    // its run declines.
    decode_rest(d, cells, at + 1, n);
    d.word = cells[0];
    d.blocks = 1;
    d.form = BodyForm::GUARD;
    return true;
}

// Whether `n` cells from `cells` are all arguments a call by word may take
// at once: words, get-words and plain literals (a word that holds a
// function or operator is turned away when the call is made).
bool call_args_q(const Cell* cells, u32 n) {
    if (n > LEAN_MAX_ARGS) return false;
    for (const Cell* c = cells; c < cells + n; c++) {
        const u32 t = TYPE_OF(c);
        if (t != TYPE_WORD && t != TYPE_GET_WORD && !plain_value_q(t)) return false;
    }
    return true;
}

// Reads a function body's cells into its decoded form: NONE for a body
// read_body could not take as one of the decoded forms.
void decode_body_cells(DecodedBody& d, const Cell* body) {
    static u64 decodings = 0;
    d.stamp = ++decodings;
    d.form = BodyForm::NONE;
    d.framed = false;
    d.call = false;
    d.word_seen = d.exit_seen[0] = d.exit_seen[1] = d.after_seen = 0;
    if (TYPE_OF(body) != TYPE_BLOCK) return;
    SeriesBuffer* b = block::buffer_of(body);
    const u32 head = series_head(body);
    const u32 tail = cell_count(b);
    if (head >= tail) return;
    d.library = (b->flags & SERIES_LIBRARY) != 0;
    const Cell* cells = block::cells_of(b) + head;
    const u32 n = tail - head;
    d.node = series_node(body);
    d.head = head;
    memory::note_decoded(b);
    // As read_body: a body led by a word and ended by a block can only be
    // a conditional. `either` has two blocks, `if` one: the native the
    // word holds says at each run which it is.
    if (TYPE_OF(cells) == TYPE_WORD && TYPE_OF(cells + n - 1) == TYPE_BLOCK) {
        const u32 blocks = n >= 4 && TYPE_OF(cells + n - 2) == TYPE_BLOCK ? 2 : 1;
        if (!decode_expr(cells, 1, n - blocks, &d.expr)) return;
        for (u32 i = 0; i < blocks; i++) {
            const Cell* branch = cells + n - blocks + i;
            SeriesBuffer* bb = block::buffer_of(branch);
            if (((bb->flags & SERIES_LIBRARY) != 0) != d.library) return;
            memory::note_decoded(bb);
            const u32 bh = series_head(branch), bt = cell_count(bb);
            d.branch_expr[i] = bh < bt && decode_expr(block::cells_of(bb), bh, bt, &d.branch[i]);
            d.branch_odd[i] = bh < bt && ((bt - bh) & 1);
            d.branch_call[i] = bh < bt && call_hint_q(block::cells_of(bb) + bh);
            d.branch_nested[i] = d.branch_call[i] && bh + 1 < bt &&
                                 TYPE_OF(block::cells_of(bb) + bh + 1) == TYPE_WORD &&
                                 held_type_hint(block::cells_of(bb) + bh + 1) == TYPE_FUNCTION;
        }
        d.word = cells[0];
        d.blocks = static_cast<u8>(blocks);
        d.blocks_at = static_cast<u8>(n - blocks);
        d.blocks_cells = cells + d.blocks_at;
        d.tail = tail;
        d.form = BodyForm::CONDITIONAL;
        return;
    }
    if (TYPE_OF(cells) == TYPE_WORD && n >= 4 && decode_guard(d, cells, n)) return;
    if (decode_expr(cells, 0, n, &d.expr)) d.form = BodyForm::EXPR;
    if (TYPE_OF(cells) == TYPE_SET_WORD && decode_expr(cells, 1, n, &d.expr)) {
        d.store_word = cells[0];
        d.form = BodyForm::STORE;
    }
    if (TYPE_OF(cells) == TYPE_WORD && n >= 2 && call_args_q(cells + 1, n - 1)) {
        d.call = true;
        d.word = cells[0];
        if (d.form == BodyForm::NONE) d.form = BodyForm::CALL;
    }
    // read_cells reads no value from a body whose first cell starts no
    // simple expression, return or conditional (a set-word, a paren...).
    const u32 first = TYPE_OF(cells);
    d.framed = first != TYPE_WORD && first != TYPE_PATH && !plain_value_q(first);
}

// decode_body_cells, then the words of the body's own context marked (see
// DecodedExpr's `own`): a word bound there at a slot of its arguments.
[[gnu::noinline]] void decode_body(DecodedBody& d, const Cell* body) {
    decode_body_cells(d, body);
    const node_t ctx = d.own_ctx;
    auto own = [ctx](const Cell* w) {
        return ctx && w->data1 == ctx && static_cast<i32>(w->data3) >= 0 &&
               (TYPE_OF(w) == TYPE_WORD || TYPE_OF(w) == TYPE_SET_WORD);
    };
    auto mark = [&](DecodedExpr& e) {
        u32 m = own(&e.first);
        // An expression never decoded here may hold anything: its marks go unread.
        for (u32 i = 0; i < e.ops && i < DECODED_OPS; i++) m |= u32{own(e.right + i)} << (i + 1);
        e.own = static_cast<u8>(m);
    };
    mark(d.expr);
    mark(d.branch[0]);
    mark(d.branch[1]);
    for (DecodedExpr& e : d.exprs) mark(e);
    if (d.form == BodyForm::GUARD)
        for (u32 i = 0; i < d.statements; i++) {
            DecodedStatement& st = d.statement[i];
            st.own = static_cast<u8>(u32{st.sets && own(&st.word)} |
                                     u32{TYPE_OF(&st.after) == TYPE_WORD && own(&st.after)} << 1);
        }
}

}  // namespace

#ifdef ZAV_STAMP_CHECK
bool same_expr(const DecodedExpr& a, const DecodedExpr& b) {
    if (a.ops != b.ops || a.own != b.own || !same_cell(&a.first, &b.first)) return false;
    for (u32 i = 0; i < a.ops; i++)
        if (!same_cell(a.op + i, b.op + i) || !same_cell(a.right + i, b.right + i)) return false;
    return true;
}

// Aborts where the body no longer decodes to what the epoch calls valid.
void check_decoded(const DecodedBody& d, const Cell* body) {
    DecodedBody now{};
    now.own_ctx = d.own_ctx;
    decode_body(now, body);
    // A one-call reading turned off by the word's value (read_call).
    if (now.call && !d.call) {
        now.call = false;
        if (now.form == BodyForm::CALL) now.form = BodyForm::NONE;
    }
    // A guard read from its cells or run in its frames is one by what its
    // word held when decoded (guard_word_q), which may differ now.
    if ((d.form == BodyForm::GUARD && d.framed_guard) != (now.form == BodyForm::GUARD && now.framed_guard)) return;
    bool same = now.form == d.form && now.library == d.library && now.call == d.call &&
                (!d.call || same_cell(&now.word, &d.word));
    if (same && d.form == BodyForm::EXPR) same = same_expr(now.expr, d.expr);
    if (same && d.form == BodyForm::STORE) same = same_expr(now.expr, d.expr) && same_cell(&now.store_word, &d.store_word);
    if (same && d.form == BodyForm::CONDITIONAL) {
        same = same_cell(&now.word, &d.word) && now.blocks == d.blocks && now.blocks_at == d.blocks_at &&
               now.blocks_cells == d.blocks_cells && now.tail == d.tail && same_expr(now.expr, d.expr);
        for (u32 i = 0; same && i < d.blocks; i++)
            same = now.branch_expr[i] == d.branch_expr[i] && now.branch_odd[i] == d.branch_odd[i] &&
                   (!d.branch_expr[i] || same_expr(now.branch[i], d.branch[i]));
    }
    if (same && d.form == BodyForm::GUARD) {
        same = same_cell(&now.word, &d.word) && now.cond_cells == d.cond_cells &&
               now.branch_framed == d.branch_framed && (d.cond_cells || same_expr(now.expr, d.expr)) &&
               now.rest == d.rest && same_cell(&now.after, &d.after);
        for (u32 i = 0; same && i < 2; i++)
            same = now.returns[i] == d.returns[i] && now.branch_expr[i] == d.branch_expr[i] &&
                   (!d.branch_expr[i] || same_expr(now.branch[i], d.branch[i])) &&
                   (i == 1 && !d.returns[1] ? true : i == 0 && d.branch_framed ? true
                                                   : same_cell(now.exit_word + i, d.exit_word + i));
        same = same && now.stores == d.stores && (!d.stores || same_cell(&now.store_word, &d.store_word));
        // Where statements end hangs on what the words held, which the run
        // checks again: the statements are compared while both decodings
        // read them alike.
        const u32 both = now.statements < d.statements ? now.statements : d.statements;
        for (u32 i = 0; same && i < both; i++) {
            const DecodedStatement &a = now.statement[i], &b = d.statement[i];
            if (a.at != b.at || a.end != b.end || a.kind != b.kind || a.args != b.args) break;
            same = a.sets == b.sets && (!a.sets || same_cell(&a.word, &b.word)) && same_cell(&a.after, &b.after);
            if (same && a.kind != StatementKind::EXPR) same = same_cell(&a.fn_word, &b.fn_word);
            if (same && a.kind == StatementKind::NESTED)
                same = now.inner.args == d.inner.args && same_cell(&now.inner.fn_word, &d.inner.fn_word);
            const u32 exprs = a.kind == StatementKind::CALL     ? a.args
                              : a.kind == StatementKind::NESTED ? a.args - 1u + d.inner.args
                                                                : 1u;
            for (u32 k = 0; same && k < exprs; k++)
                same = same_expr(now.exprs[a.first + k], d.exprs[b.first + k]);
        }
    }
    if (same) return;
    std::fprintf(stderr, "zav: a function body's decoded form outlived a write to its cells\n");
    std::abort();
}
#endif

// Whether every operator word of `e` is a global word holding a number
// operator now: their kinds kept on `e` for this callables epoch (see
// DecodedExpr). Out of line: run again only after a store overwrote a
// function or operator somewhere.
[[gnu::noinline, gnu::cold]] bool see_ops(const DecodedExpr& e) {
    for (u32 i = 0; i < e.ops; i++) {
        const Cell* op;
        FastOp kind;
        if (e.op[i].data1 != context::global || !(op = context::peek_slot(e.op + i)) || TYPE_OF(op) != TYPE_OP ||
            (kind = fast_op_of(op)) == FAST_NONE)
            return false;
        e.kind[i] = static_cast<u8>(kind);
    }
    e.answers = e.ops ? actions::compare_answers(e.kind[0]) : 0;
    e.seen = context::callables_epoch;
    return true;
}

#ifdef ZAV_STAMP_CHECK
// Aborts where a word no longer holds what a decoded form kept of it while
// the callables epoch says it does: a store that missed note_store.
void check_kept(bool same) {
    if (same) return;
    std::fprintf(stderr, "zav: a word's function changed without moving the callables epoch\n");
    std::abort();
}
void check_own_word(const Cell* w, const BodyArgs* args) {
    if (w->data1 == args->ctx && static_cast<i32>(w->data3) >= 0) return;
    std::fprintf(stderr, "zav: a decoded word marked as the body's own is bound elsewhere\n");
    std::abort();
}
void check_ops(const DecodedExpr& e) {
    for (u32 i = 0; i < e.ops; i++) {
        const Cell* op = context::peek_slot(e.op + i);
        check_kept(op && TYPE_OF(op) == TYPE_OP && fast_op_of(op) == static_cast<FastOp>(e.kind[i]));
    }
    check_kept(e.answers == (e.ops ? actions::compare_answers(e.kind[0]) : 0));
}
#endif

namespace {

// simple_code_value of a paren operand, with room for `frames` frames.
[[gnu::always_inline]] inline bool paren_operand_value(const Cell* paren, u32 frames, Cell* out) {
    return fast_paths_on() && simple_code_value(paren, frames, out, {}, CodeCells::ANY);
}

// A paren operand inside another: out of line, the outermost one stays as
// lean as it was without nesting.
[[gnu::noinline]] bool nested_paren_operand(const Cell* paren, Cell* out) {
    if (paren_operand_depth == PAREN_OPERAND_DEPTH || !machine_stack::room_q(machine_stack::STEP_ROOM)) return false;
    struct Deeper {
        Deeper() { paren_operand_depth++; }
        ~Deeper() { paren_operand_depth--; }
    } deeper;
    return paren_operand_value(paren, OPERATOR_ROOM * paren_operand_depth, out);
}

}  // namespace

bool paren_operand(const Cell* paren, Cell* out) {
    if (paren_operand_depth) return nested_paren_operand(paren, out);
    struct Outermost {
        Outermost() { paren_operand_depth = 1; }
        ~Outermost() { paren_operand_depth = 0; }
    } outermost;
    return paren_operand_value(paren, OPERATOR_ROOM, out);
}

namespace {

// Whether a word's value may be kept for the callables epoch: a global
// word.
inline bool keepable_q(const Cell* w) { return w->data1 == context::global; }

// kept_conditional's look at the word where the epoch it kept it for is
// gone: seldom run (a conditional's word is mostly global), so apart and
// cold, and its callers' registers are laid out for the kept value.
[[gnu::noinline, gnu::cold]] const Cell* found_conditional(const Cell* word, Cell* kept, u64* seen,
                                                           const BodyArgs& args, u32 blocks, bool first_on_true) {
    const Cell* fn = peek_known(word, &args);
    if (!fn || TYPE_OF(fn) != TYPE_NATIVE) return nullptr;
    const u32 index = native::entry_of(fn);
    const natives::Branching* br = natives::branching(index);
    if (!br || br->blocks != blocks || (first_on_true && !br->when) || !conditional_known_q(fn, index))
        return nullptr;
    if (keepable_q(word)) {
        *kept = *fn;
        *seen = context::callables_epoch;
    }
    return fn;
}

// The native `word` holds where it is a conditional of `blocks` blocks
// (with `first_on_true`, one taking the first on a true condition) that
// conditional_known_q takes: kept in `kept` at callables epoch `*seen`,
// and answered from there while the epoch stands; null for any other
// value.
[[gnu::always_inline]] inline const Cell* kept_conditional(const Cell* word, Cell* kept, u64* seen,
                                                           const BodyArgs& args, u32 blocks, bool first_on_true) {
    if (*seen == context::callables_epoch) {
#ifdef ZAV_STAMP_CHECK
        const Cell* now = context::peek_slot(word);
        check_kept(now && same_cell(now, kept));
#endif
        return kept;
    }
    return found_conditional(word, kept, seen, args, blocks, first_on_true);
}

// The native a CONDITIONAL or GUARD body's word holds (see kept_conditional).
[[gnu::always_inline]] inline const Cell* conditional_word(DecodedBody& d, const BodyArgs& args, u32 blocks,
                                                           bool first_on_true) {
    return kept_conditional(&d.word, &d.word_value, &d.word_seen, args, blocks, first_on_true);
}

// The function's value from a GUARD body: by its branch's exit (i = 0, the
// guard's condition true) or its last expression (i = 1), where the exit's
// word holds `exit` or `return` (with the native's own spec) as decoded and
// the expression has its value as run_expr makes it: SIMPLE, or STORE
// where the last expression is a store store_read reads; UNREAD for any
// other. The exit's native and its parameter's types are kept on the body
// for the callables epoch where its word is global (see keepable_q).
[[gnu::always_inline]] inline BlockShape guard_value(DecodedBody& d, u32 i, const BodyArgs& args,
                                                     BlockConditional* bc, Cell* out) {
    if (i == 1 && !d.returns[1]) {
        if (!d.branch_expr[1]) return BlockShape::UNREAD;
        if (!run_expr<true>(d.branch[1], &args, out)) return BlockShape::UNREAD;
        if (!d.stores) return BlockShape::SIMPLE;
        return (bc->store = body_store_slot(&d.store_word, args)) ? BlockShape::STORE : BlockShape::UNREAD;
    }
    if (d.exit_seen[i] != context::callables_epoch) {
        const Cell* fn = peek_known(d.exit_word + i, &args);
        if (!fn || TYPE_OF(fn) != TYPE_NATIVE ||
            native::entry_of(fn) != (d.returns[i] ? natives::N_RETURN : natives::N_EXIT))
            return BlockShape::UNREAD;
        const CallRecord* rec = call_record(fn, TYPE_NATIVE);
        if (!rec || (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) != d.returns[i]) return BlockShape::UNREAD;
        if (keepable_q(d.exit_word + i)) {
            d.exit_types[i] = rec->type_bits[0];
            d.exit_seen[i] = context::callables_epoch;
        } else if (d.returns[i]) {
            return run_expr<true>(d.branch[i], &args, out) && (rec->type_bits[0] >> TYPE_OF(out) & 1)
                       ? BlockShape::SIMPLE
                       : BlockShape::UNREAD;
        }
    }
#ifdef ZAV_STAMP_CHECK
    const Cell* now = context::peek_slot(d.exit_word + i);
    check_kept(now && TYPE_OF(now) == TYPE_NATIVE &&
               native::entry_of(now) == (d.returns[i] ? natives::N_RETURN : natives::N_EXIT));
#endif
    if (!d.returns[i]) {
        make_cell(out, TYPE_UNSET);
        return BlockShape::SIMPLE;
    }
    return run_expr<true>(d.branch[i], &args, out) && (d.exit_types[i] >> TYPE_OF(out) & 1) ? BlockShape::SIMPLE
                                                                                            : BlockShape::UNREAD;
}

// Whether an operator follows the guard's block (d.after, a word holding
// one now): it takes the block as its left operand before the conditional
// runs, so the body is no guard then. A global word holding a function of
// another kind (`return`) is kept so for the callables epoch: an operator
// stored over it moves the epoch.
inline bool op_after_guard_q(DecodedBody& d, const BodyArgs& args) {
    if (TYPE_OF(&d.after) != TYPE_WORD) return false;
    if (d.after_seen == context::callables_epoch) {
#ifdef ZAV_STAMP_CHECK
        const Cell* now = context::peek_slot(&d.after);
        check_kept(now && TYPE_OF(now) != TYPE_OP);
#endif
        return false;
    }
    const Cell* v = peek_known(&d.after, &args);
    if (!v) return false;
    if (TYPE_OF(v) == TYPE_OP) return true;
    if ((context::CALLABLE_TYPES >> TYPE_OF(v) & 1) && keepable_q(&d.after)) d.after_seen = context::callables_epoch;
    return false;
}


// read_guard of a guard whose condition is read from the body's cells or
// whose branch is no exit (see DecodedBody): as read_guard reads a guard;
// else, its branch taken, REST with the branch in `bc` (bc->call.branch,
// null for a guard not taken): the conditional's call, then the statements
// after it, run in the body's frame (see enter_taken). OTHER where it
// reads no condition: read_cells reads nothing from a body led by `if` or
// `unless` not ended by its branch.
[[gnu::noinline]] BlockShape read_framed_guard(DecodedBody& d, const BodyArgs& args, BlockConditional* bc,
                                               Cell* out) {
    const Cell* fn = conditional_word(d, args, 1, false);
    if (!fn || op_after_guard_q(d, args)) return BlockShape::UNREAD;
    // The body's cells, as decoded (its form is current).
    const Cell* cells = block::cells_of(GET_BUFFER(d.node)) + d.head;
    Cell cond;
    if (d.cond_cells) {
        const u32 saved = args_in_context(args);
        u32 stop;
        const bool read = simple_value(cells, 1, d.rest - 1, &cond, &stop, {}, {Room::KNOWN, &args}) == d.rest - 1;
        args_out_of_context(args, saved);
        if (!read) return BlockShape::OTHER;
    } else if (!run_expr<true>(d.expr, &args, &cond)) {
        return BlockShape::OTHER;
    }
    const u32 taken = logic::is_true(&cond) == natives::branching_of(native::entry_of(fn)).when ? 0 : 1;
    if (taken) {
        const BlockShape read = guard_value(d, 1, args, bc, out);
        if (read != BlockShape::UNREAD) return read;
        budget::steps(CALL_EXPRESSION_STEPS);
        bc->call.next = d.head + d.rest;
        bc->call.branch = nullptr;
        return BlockShape::REST;
    }
    if (!d.branch_framed) {
        const BlockShape read = guard_value(d, 0, args, bc, out);
        if (read != BlockShape::UNREAD) return read;
    }
    Conditional& c = bc->call;
    c.cond = cond;
    c.blocks = c.branch = cells + d.rest - 1;
    c.count = 1;
    c.next = d.head + d.rest;
    bc->word = d.word;
    bc->fn = *fn;
    return BlockShape::REST;
}

// read_decoded of a GUARD body: SIMPLE, its value in *out, where its
// conditional's word holds `if` or `unless` and guard_value makes the value
// (STORE where the last expression's store is left to the caller);
// else, the guard not taken, REST: the statements after it run in the
// body's frame (from bc->call.next), with the steps the guard's expression
// and call take.
[[gnu::always_inline]] inline BlockShape read_guard_decoded(DecodedBody& d, const BodyArgs& args,
                                                           BlockConditional* bc, Cell* out) {
    // Its words marked as its own are found among arguments of that context only.
    if (args.ctx != d.own_ctx) [[unlikely]] return BlockShape::UNREAD;
    if (d.framed_guard) return read_framed_guard(d, args, bc, out);
    const Cell* fn = conditional_word(d, args, 1, false);
    bool truth;
    if (!fn || op_after_guard_q(d, args) || !run_condition<true>(d.expr, &args, &truth)) return BlockShape::UNREAD;
    const u32 taken = truth == natives::branching_of(native::entry_of(fn)).when ? 0 : 1;
    const BlockShape read = guard_value(d, taken, args, bc, out);
    if (read != BlockShape::UNREAD) return read;
    if (!taken) return BlockShape::UNREAD;
    budget::steps(CALL_EXPRESSION_STEPS);
    bc->call.next = d.head + d.rest;
    bc->call.branch = nullptr;
    return BlockShape::REST;
}

// read_guard_decoded out of line, for read_decoded: the other forms'
// reading there stays as small as it was.
[[gnu::noinline]] BlockShape read_guard(DecodedBody& d, const BodyArgs& args, BlockConditional* bc, Cell* out) {
    return read_guard_decoded(d, args, bc, out);
}

// read_decoded of a STORE body: STORE as store_read reads it, else UNREAD.
// Out of line: the other forms' reading keeps its registers.
[[gnu::noinline]] BlockShape read_store(const DecodedBody& d, const BodyArgs& args, BlockConditional* bc, Cell* out) {
    return store_read(d.expr, &d.store_word, args, bc, out) ? BlockShape::STORE : BlockShape::UNREAD;
}

// A body that may be one call by word (DecodedBody's `call`): CALL where
// its word holds a function, a routine, or a native or action that
// read_cells would read no value from, none that it may (a number
// operator's, a number test, `any` or `all`, a series reader in the
// caller's scope), nor an exit or a conditional; else UNREAD.
// The word and its value go to `bc` for run_call_body: nothing runs between.
// A body whose word holds anything else is read as it was before it was
// decoded from then on, until its cells change: most such words hold the
// same value at every call.
inline BlockShape read_call_decoded(DecodedBody& d, const BodyArgs& args,
                                   BlockConditional* bc, bool same_scope) {
    const Cell* fn = peek_known(&d.word, &args);
    u32 type, index;
    if (!fn) return BlockShape::UNREAD;
    // A series reader reads as a simple value in the caller's scope: left
    // to read_cells there, and still taken from the other.
    if (same_scope && series_reader_q(fn)) return BlockShape::UNREAD;
    if (!function_type_q(type = TYPE_OF(fn)) ||
        (builtin_q(type) &&
         (fast_op_for(type, index = native::entry_of(fn)) != FAST_NONE || number_test_q(fn) ||
          (type == TYPE_NATIVE && (any_all_native_q(fn) || natives::branching_q(index) ||
                                   index - natives::N_BREAK <= natives::N_RETURN - natives::N_BREAK))))) {
        d.call = false;
        if (d.form == BodyForm::CALL) d.form = BodyForm::NONE;
        return BlockShape::UNREAD;
    }
    bc->word = d.word;
    bc->fn = *fn;
    return BlockShape::CALL;
}

// read_call_decoded out of line, for read_decoded: the other forms'
// reading there keeps its registers.
[[gnu::noinline]] BlockShape read_call(DecodedBody& d, const BodyArgs& args, BlockConditional* bc, bool same_scope) {
    return read_call_decoded(d, args, bc, same_scope);
}

// read_decoded of a CONDITIONAL body, its form current: what read_body
// answers where the decoded form can say it, else UNREAD.
[[gnu::always_inline]] inline BlockShape read_conditional_decoded(DecodedBody& d, const BodyArgs& args,
                                                                 BlockConditional* bc, Cell* out) {
    // choose_decoded_branch takes the first branch on a true condition.
    const Cell* fn = conditional_word(d, args, d.blocks, true);
    if (!fn) return BlockShape::UNREAD;
    Conditional& c = bc->call;
    u32 taken;
    if (const BlockShape read = choose_decoded_branch(d, args, bc, out, &taken); read != BlockShape::OTHER) return read;
    // simple_code_value turns a branch of an even count away unread: the
    // context is pointed at the arguments only for one it reads.
    // A branch led by a word holding a function is a call, never simple:
    // turned away before the context is pointed at the arguments.
    if (d.branch_odd[taken] && !d.branch_call[taken]) {
        const u32 saved = args_in_context(args);
        const bool simple = simple_code_value(c.branch, 4, out, {Room::KNOWN, &args});
        args_out_of_context(args, saved);
        if (simple) return BlockShape::SIMPLE;
    }
    bc->word = d.word;
    bc->fn = *fn;
    return framed_conditional_shape(d, taken);
}

// read_body from the function's decoded body, the function's context (on
// the stack) not pointing at the arguments: what read_body answers where
// the decoded form can say it, else UNREAD (read_body then reads the
// cells). What a body's words hold is looked up at every run, as read_body
// does.
[[gnu::always_inline]] inline BlockShape read_decoded(const CallRecord* rec, const Cell* body, const BodyArgs& args,
                                                     BlockConditional* bc, Cell* out) {
    DecodedBody& d = decoded_of(rec);
    if (!decoded_current_q(d, body)) [[unlikely]] {
        decode_body(d, body);
        d.epoch = memory::buffer_epoch;
        if (d.form == BodyForm::NONE) return BlockShape::UNREAD;
    } else {
#ifdef ZAV_STAMP_CHECK
        check_decoded(d, body);
#endif
    }
    if (!fast_paths_on()) return BlockShape::UNREAD;
    // A body of the other scope is read as one call only.
    if (d.library != in_library) [[unlikely]]
        return d.call && d.form != BodyForm::CONDITIONAL ? read_call(d, args, bc, false) : BlockShape::UNREAD;
    // One test of the form on the conditional's way, as before guards.
    if (d.form != BodyForm::CONDITIONAL) {
        if (d.form == BodyForm::GUARD) return read_guard(d, args, bc, out);
        if (d.form == BodyForm::EXPR && run_expr(d.expr, &args, out)) return BlockShape::SIMPLE;
        if (d.form == BodyForm::STORE) return read_store(d, args, bc, out);
        return d.call ? read_call(d, args, bc, true) : BlockShape::UNREAD;
    }
    return read_conditional_decoded(d, args, bc, out);
}


// What simple_code_value, then read_block_conditional, make of the body,
// its buffer read once, its function's context pointing at the arguments:
// a body led by a word holding a native and ending with a block can only
// be a conditional (a number operator's native called by word takes no
// block), any other only simple. The callers (read_frameless) made sure of
// room for the conditional's frames and cells above the function's two: no
// room is asked again. The words of its arguments are found without their
// context.
[[gnu::always_inline]] inline BlockShape read_cells(const Cell* body, const BodyArgs& args, BlockConditional* bc,
                                                  Cell* out) {
    if (TYPE_OF(body) != TYPE_BLOCK) return BlockShape::UNREAD;
    SeriesBuffer* b = block::buffer_of(body);
    const u32 head = series_head(body);
    const u32 tail = cell_count(b);
    if (head >= tail || ((b->flags & SERIES_LIBRARY) != 0) != in_library) return BlockShape::OTHER;
    const Cell* cells = block::cells_of(b);
    // A conditional's call ends with its (last) branch: the first word is
    // looked up only then.
    if (TYPE_OF(cells + head) == TYPE_WORD && TYPE_OF(cells + tail - 1) == TYPE_BLOCK) {
        const Cell* fn = peek_word(cells + head);
        if (!fn) return BlockShape::OTHER;
        if (TYPE_OF(fn) == TYPE_NATIVE)
            return read_conditional_shape(fn, cells, head, tail, 2, bc, out, {Room::KNOWN, &args});
    }
    const Known k{Room::KNOWN, &args};
    // A simple expression has an odd count of cells, its return an even one.
    if (!((tail - head) & 1))
        return fast_paths_on() && body_return_value(cells, head, tail, out, k) ? BlockShape::SIMPLE : BlockShape::OTHER;
    return simple_code_value(body, 2, out, k) ? BlockShape::SIMPLE : BlockShape::OTHER;
}

// Runs `read` over the arguments laid from `a` as a body of `fn` reads
// them: through the function's context, pointed at them only when a read
// needs it (BodyArgs) where its values are on the stack, else at once.
template <class Read>
[[gnu::always_inline]] inline BlockShape over_args(const Cell* fn, const Cell* a, Read read) {
    const node_t ctx_node = function::ctx_of(fn);
    Cell* ctx = context::TO_CTX(ctx_node);
    if (context::on_stack_q(ctx)) [[likely]] return read(BodyArgs{ctx_node, a, ctx});
    const u32 saved_values = ctx->data2;
    ctx->data2 = off_of(a);
    const BlockShape shape = read(BodyArgs{NO_CONTEXT, a});
    ctx->data2 = saved_values;
    return shape;
}

}  // namespace

namespace {

// Whether read_cells would read nothing from a body (OTHER) by its first
// word alone: a body of an odd count of cells (3 or more) not ended by a
// block is read only as one simple expression, which a word holding a
// function! or a builtin simple_value never calls cannot start. A word of
// the function's own context is left to the read (its value is laid with
// the arguments). Spares the read, the arguments pointed at, of the many
// bodies led by `if`, `print`, `append` and the like.
inline bool call_led_body_q(const Cell* fn, const Cell* body) {
    if (TYPE_OF(body) != TYPE_BLOCK) return false;
    const SeriesBuffer* b = block::buffer_of(body);
    const u32 head = series_head(body);
    const u32 tail = cell_count(b);
    if (head + 3 > tail || !((tail - head) & 1)) return false;
    const Cell* cells = block::cells_of(b);
    const Cell* w = cells + head;
    if (TYPE_OF(w) != TYPE_WORD || TYPE_OF(cells + tail - 1) == TYPE_BLOCK || w->data1 == function::ctx_of(fn))
        return false;
    const Cell* v = context::peek_slot(w);
    if (!v) return false;
    const u32 t = TYPE_OF(v);
    return t == TYPE_FUNCTION || (builtin_q(t) && !simple_builtin_q(v));
}

// read_body_cells past call_led_body_q: out of line, so that a body turned
// away by its first word saves no registers for the read.
[[gnu::noinline]] BlockShape read_cells_over_args(const Cell* fn, const Cell* a, const Cell* body,
                                                  BlockConditional* bc, Cell* out) {
    return over_args(fn, a, [&](const BodyArgs& args) __attribute__((always_inline)) {
        const u32 saved = args_in_context(args);
        const BlockShape read = read_cells(body, args, bc, out);
        args_out_of_context(args, saved);
        return read;
    });
}

}  // namespace

BlockShape read_body_cells(const Cell* fn, const Cell* a, const Cell* body, BlockConditional* bc, Cell* out) {
    if (call_led_body_q(fn, body)) return BlockShape::OTHER;
    return read_cells_over_args(fn, a, body, bc, out);
}

namespace {

// read_body_decoded past its common case: a decoded form made again, the
// fast paths off, a body of the other scope, a function context off the
// stack, and the other forms.
[[gnu::noinline]] BlockShape read_decoded_general(const CallRecord* rec, const Cell* fn, const Cell* a,
                                                  const Cell* body, BlockConditional* bc, Cell* out) {
    const BlockShape read = over_args(fn, a, [&](const BodyArgs& args) __attribute__((always_inline)) {
        return read_decoded(rec, body, args, bc, out);
    });
    return read != BlockShape::UNREAD ? read : read_body_cells(fn, a, body, bc, out);
}

// A common form's read (`read_form`, over the arguments) where the
// function's context is on the stack (over_args' common case), else as
// read_decoded_general reads it; read_body_cells where it reads nothing.
template <class Read>
[[gnu::always_inline]] inline BlockShape read_over_stack_args(const CallRecord* rec, const Cell* fn, const Cell* a,
                                                             const Cell* body, BlockConditional* bc, Cell* out,
                                                             Read read_form) {
    const node_t ctx_node = function::ctx_of(fn);
    Cell* const ctx = context::TO_CTX(ctx_node);
    if (!context::on_stack_q(ctx)) [[unlikely]] return read_decoded_general(rec, fn, a, body, bc, out);
    const BlockShape read = read_form(BodyArgs{ctx_node, a, ctx});
    return read != BlockShape::UNREAD ? read : read_body_cells(fn, a, body, bc, out);
}

// The common forms' reads, each apart and entered by a jump from
// read_body_decoded: a call saves only the registers its own form's read
// needs, and a guard's read is not a call inside another's frame.
[[gnu::noinline]] BlockShape read_conditional_body(const CallRecord* rec, const Cell* fn, const Cell* a,
                                                   const Cell* body, BlockConditional* bc, Cell* out) {
    return read_over_stack_args(rec, fn, a, body, bc, out, [&](const BodyArgs& args) __attribute__((always_inline)) {
        return read_conditional_decoded(decoded_of(rec), args, bc, out);
    });
}

}  // namespace

[[gnu::noinline]] BlockShape read_guard_body(const CallRecord* rec, const Cell* fn, const Cell* a, const Cell* body,
                                             BlockConditional* bc, Cell* out) {
    return read_over_stack_args(rec, fn, a, body, bc, out, [&](const BodyArgs& args) __attribute__((always_inline)) {
        return read_guard_decoded(decoded_of(rec), args, bc, out);
    });
}

namespace {

// The other forms (EXPR, STORE, CALL), as read_decoded reads them.
[[gnu::noinline]] BlockShape read_other_body(const CallRecord* rec, const Cell* fn, const Cell* a, const Cell* body,
                                             BlockConditional* bc, Cell* out) {
    return read_over_stack_args(rec, fn, a, body, bc, out, [&](const BodyArgs& args) __attribute__((always_inline)) {
        DecodedBody& d = decoded_of(rec);
        if (d.form == BodyForm::EXPR && run_expr(d.expr, &args, out)) return BlockShape::SIMPLE;
        if (d.form == BodyForm::STORE)
            return store_read(d.expr, &d.store_word, args, bc, out) ? BlockShape::STORE : BlockShape::UNREAD;
        return d.call ? read_call_decoded(d, args, bc, true) : BlockShape::UNREAD;
    });
}

}  // namespace

BlockShape read_body_decoded(const CallRecord* rec, const Cell* fn, const Cell* a, const Cell* body,
                             BlockConditional* bc, Cell* out) {
    const DecodedBody& d = decoded_of(rec);
    // The record being current, a form decoded since it was made is its
    // body's (read_body's `body`, only ever decoded from there): the epoch
    // says whether the cells are as they were, without the node and head.
    if (d.epoch == memory::buffer_epoch && d.form != BodyForm::UNREAD && fast_paths_on() &&
        d.library == in_library) [[likely]] {
#ifdef ZAV_STAMP_CHECK
        check_decoded(d, body);
#endif
        if (d.form == BodyForm::CONDITIONAL) return read_conditional_body(rec, fn, a, body, bc, out);
        if (d.form == BodyForm::GUARD) return read_guard_body(rec, fn, a, body, bc, out);
        return read_other_body(rec, fn, a, body, bc, out);
    }
    return read_decoded_general(rec, fn, a, body, bc, out);
}

bool simple_body_value(const CallRecord* rec, const Cell* fn, const Cell* a, Cell* out) {
    const DecodedBody& d = decoded_of(rec);
    if (d.form == BodyForm::EXPR && d.library == in_library) {
#ifdef ZAV_STAMP_CHECK
        check_decoded(d, &rec->body);
#endif
        // The function's context the body's own, on the stack (see
        // own_ctx): its cell is not read.
        if (function::ctx_of(fn) == d.own_ctx) {
            const BodyArgs args{d.own_ctx, a};
            if (run_expr<true>(d.expr, &args, out)) return true;
        } else {
            const BlockShape read = over_args(fn, a, [&](const BodyArgs& args) __attribute__((always_inline)) {
                return run_expr(d.expr, &args, out) ? BlockShape::SIMPLE : BlockShape::UNREAD;
            });
            if (read == BlockShape::SIMPLE) return true;
        }
    }
    Cell body;
    BlockConditional bc;
    if (d.form == BodyForm::CONDITIONAL && d.library == in_library) {
#ifdef ZAV_STAMP_CHECK
        check_decoded(d, &rec->body);
#endif
        // Read in place as before a call's frame opens where the function's
        // context is the body's own: its cell is not read.
        if (function::ctx_of(fn) == d.own_ctx) {
            const BlockShape read = read_conditional_kept(d, BodyArgs{d.own_ctx, a}, &bc, out);
            if (read != BlockShape::UNREAD) return read == BlockShape::SIMPLE;
        }
        const BlockShape read = over_args(fn, a, [&](const BodyArgs& args) __attribute__((always_inline)) {
            return read_conditional_decoded(decoded_of(rec), args, &bc, out);
        });
        // Another read leaves the body to read_body, which would read it alike.
        if (read != BlockShape::UNREAD) return read == BlockShape::SIMPLE;
    }
    return read_body(rec, fn, a, &body, &bc, out) == BlockShape::SIMPLE;
}

BodyForm decode_record_body(const CallRecord* rec) {
    DecodedBody& d = decoded_of(rec);
    if (!decoded_current_q(d, &rec->body)) {
        decode_body(d, &rec->body);
        d.epoch = memory::buffer_epoch;
    }
    return d.form;
}

bool read_simple_branch(const Cell* code, u32 frames, Cell* out, bool room) {
    BlockConditional bc;
    return simple_code_value(code, frames, out, {room ? Room::KNOWN : Room::CHECK}) ||
           read_block_conditional(code, frames, &bc, out) == BlockShape::SIMPLE;
}

void enter_branch(const Cell* code) { enter_branch_block(code); }

namespace {

// enter_held's block led by a value or a word holding one: made as said
// there, true; false, having done nothing, where the block is no such
// expression or the frame's own checks must decide. Out of line: blocks led
// by a call pass enter_held as they pass enter_branch.
[[gnu::noinline]] bool held_simple(const Cell* code_in) {
    const SeriesBuffer* b = block::buffer_of(code_in);
    const u32 head = series_head(code_in);
    const u32 tail = cell_count(b);
    const Cell* cells = block::cells_of(b);
    // Where the block's frame could not open or its step would spend the
    // budget, the frame raises the overflow or stops in it: left to it.
    if (head >= tail || !fast_paths_on() || ((b->flags & SERIES_LIBRARY) != 0) != in_library ||
        stack::frame_top + 1 > stack::frame_end || stack::top + 2 >= stack::end || !budget::fits(EXPRESSION_STEP))
        return false;
    // The first expression read with the frame stack as full as with the
    // block's frame open, so that its operators decline where they would;
    // or taken as a loop plan read it just before (held_partial).
    CallFrame* const frame_end = stack::frame_end;
    Cell x, right;
    u32 stop = 0;
    u32 next;
    if (held_partial.armed && held_partial.cells == cells && held_partial.head == head) [[unlikely]] {
        held_partial.armed = false;
        x = held_partial.x;
        right = held_partial.right;
        stop = held_partial.stop;
        next = 0;
    } else {
        stack::frame_end = frame_end - 1;
        next = simple_value(cells, head, tail, &x, &stop, {}, {.refused = &right});
        stack::frame_end = frame_end;
    }
    if (next == tail) {
        budget::step();
        // As enter_block's frame leaves the value.
        *stack::top++ = x;
        *stack::arguments = x;
        return true;
    }
    if (!next && !stop) return false;
    // The rest in the block's frame, as enter_block runs it: the first
    // expression goes on from where it stopped (an operator that raises, a
    // call after it) rather than being evaluated again.
    in_body_frame(code_in, [&](Cell* code) __attribute__((always_inline)) {
        if (!in_library) code_cell = *code;
        budget::step();
        u32 pos = next;
        if (next) {
            *stack::top = x;
            stack::top++;
            *stack::arguments = x;
        } else {
            pos = resume_simple(&x, code, head, stop, tail, false, &right);
            if (exiting()) [[unlikely]] return;
        }
        if (pos < tail) {
            stack::reset();
            eval_rest_in_frame(code, pos, tail);
            if (exiting()) [[unlikely]] return;
        }
        stack::unwind_last();
    });
    return true;
}

}  // namespace

void enter_held(const Cell* code) {
    const SeriesBuffer* b = block::buffer_of(code);
    const u32 head = series_head(code);
    if (head < cell_count(b)) {
        // Led by a call as branches are; by a value, or a word holding one
        // (`try [a / b]`, which the branch's call turns away), held_simple.
        const Cell* lead = block::cells_of(b) + head;
        const Cell* v;
        if (TYPE_OF(lead) != TYPE_WORD) {
            if (held_simple(code)) return;
        } else if (branch_call<false, true>(code) ||
                   ((v = peek_word(lead)) && held_value_q(TYPE_OF(v)) && held_simple(code))) {
            return;
        }
    }
    enter_block(code);
}

HeldPartial held_partial{};

namespace {

// Frames the generic path has open at a raise in the branch taken of the
// conditional that a function's body is (read as CONDITIONAL or NESTED) or
// begins with (a guard, REST), above the frames under the block that calls
// it: the block's, the call's, the body's, the conditional's, the
// branch's and do's.
constexpr u32 BRANCH_RAISE_FRAMES = 6;

// The raise (see raise_read) of a held block whose call `wc` read as
// `read`: where it is the block's one expression and its body's
// conditional was read with its branch chosen, a raise. Out of line: the
// values' read keeps its registers. `frames` open under the block;
// `caught` as for raise_read. The steps are those after a value's.
[[gnu::noinline]] bool held_raise(const WordCall& wc, BlockShape read, u32 tail, u32 frames, Cell* caught) {
    const Cell* branch = wc.bc.call.branch;
    // Room for the steps after a value's and the raise's, at most: the
    // value's (the block's expression and call), the body's expression and
    // its conditional's call, then the raise's.
    constexpr u32 STEPS = CALL_EXPRESSION_STEPS + CALL_EXPRESSION_STEPS + RAISE_STEPS;
    if ((read != BlockShape::REST && read != BlockShape::CONDITIONAL && read != BlockShape::NESTED) || !branch ||
        wc.next != tail || TYPE_OF(branch) != TYPE_BLOCK || !budget::fits(STEPS))
        return false;
    const SeriesBuffer* b = block::buffer_of(branch);
    const u32 head = series_head(branch);
    const Cell* fn;
    if (head >= cell_count(b) || TYPE_OF(block::cells_of(b) + head) != TYPE_WORD ||
        !(fn = peek_word(block::cells_of(b) + head)) || TYPE_OF(fn) != TYPE_NATIVE ||
        native::entry_of(fn) != natives::N_DO ||
        !raise_read(branch, fn, function::ctx_of(&wc.fn), frames + BRANCH_RAISE_FRAMES, caught))
        return false;
    // As the frames go there after the read, beyond a value's steps: the
    // body's frame (enter_taken, enter_conditional) and the conditional's
    // call.
    budget::steps(EXPRESSION_STEP + CALL_STEP);
    return true;
}

}  // namespace

HeldRead held_call_value(const Cell* cells, u32 head, u32 tail, Cell* out, bool raise, u32 frames) {
    const Cell* fn = TYPE_OF(cells + head) == TYPE_WORD ? peek_word(cells + head) : nullptr;
    if (!fn || TYPE_OF(fn) != TYPE_FUNCTION || !machine_stack::room_q(PAREN_CALL_STACK))
        return HeldRead::DECLINED;
    // As branch_call reads it; a read that leaves the call to its frames
    // is dropped (it stored nothing), its steps given back.
    const u64 left = budget::left;
    Cell* const start = stack::top;
    WordCall wc;
    const BlockShape read = read_word_call(cells, head, tail, 1, &wc, fn);
    stack::top = start;
    Cell v = wc.value;
    if (value_read_q(read) && value_rest_q(cells, wc.next, tail, read, wc.bc, &v)) {
        *out = v;
        return HeldRead::VALUE;
    }
    if (raise && held_raise(wc, read, tail, frames, out)) return HeldRead::RAISED;
    budget::left = left;
    return HeldRead::DECLINED;
}

u32 eval_next(Cell* code, u32 pos, u32 tail, bool sub) {
    CodeScope scope(code);
    stack::mark_body(FRAME_CALL | FRAME_INTERPRETED);
    pos = eval_expression(code, pos, tail, {});
    if (exiting()) [[unlikely]] return pos;
    if (sub) stack::unwind();
    else stack::unwind_last();
    return pos;
}

i32 do_next_index(Cell* code_in) {
    Cell code = *code_in;
    collector::Guard guard(&code);
    u32 head = series_head(&code);
    u32 tail = live_tail(&code);
    if (head >= tail) {
        make_cell(stack::arguments, TYPE_UNSET);
        stack::top = stack::arguments + 1;
        return static_cast<i32>(head);
    }
    CodeRestore restore;
    CodeScope scope(&code);
    if (!in_library) code_cell = code;
    stack::top = stack::arguments;
    u32 pos = eval_next(&code, head, tail, false);
    if (exiting()) [[unlikely]] return static_cast<i32>(pos);
    stack::top = stack::arguments + 1;
    return static_cast<i32>(pos);
}

// ---- paths -------------------------------------------------------------------------


u32 eval_path_at(Cell* path_in, Cell* code, u32 pos, u32 tail, PathAccess access, bool sub, bool case_) {
    const bool set = access == PathAccess::SET, get = access == PathAccess::GET;
    struct {
        Cell value;
    } path{*path_in};
    collector::Guard path_hold(&path.value);
    Cell* p = &path.value;
    u32 len = block::buffer_of(p)->length();
    u32 head = series_head(p);
    if (head >= len) fire("script", "empty-path");
    Cell first = *code_at(p, head);
    if (TYPE_OF(&first) != TYPE_WORD) fire("script", "word-first", p);
    if (enabled()) {
        fire_event(EVT_ENTER, p, static_cast<i32>(head), nullptr, nullptr);
        fire_event(EVT_FETCH, p, static_cast<i32>(head), nullptr, &first);
    }
    Cell* base = stack::top;
    // The value to store is the running frame's first cell for a set-path.
    Cell set_value;
    if (set) set_value = *stack::arguments;
    Cell cur = *context::get(&first);
    // A paren later in the path may drop every other reference to it.
    collector::Guard cur_hold(&cur);
    if (TYPE_OF(&cur) == TYPE_UNSET) fire("script", "unset-path", p, &first);
    if (function_type_q(TYPE_OF(&cur))) {
        if (set) fire("script", "invalid-path-set", p);
        if (get) fire("script", "invalid-path-get", p);
        u32 next = eval_code_at(&cur, code, pos + 1, tail, true, {.path = p, .ref_item = head + 1, .name = &first});
        if (exiting()) [[unlikely]] return next;
        if (!sub) stack::set_last_reset(stack::top - 1);
        return next;
    }
    Cell parent = first;
    collector::Guard parent_hold(&parent);
    Cell parent_item = first;  // the item that reached `cur`, named when its type has no path step
    collector::Guard parent_item_hold(&parent_item);
    u32 steps = 0;  // (value, item) pairs pushed from `base` by a set-path
    for (u32 i = head + 1; i < len; i++) {
        Cell item = *code_at(p, i);
        switch (TYPE_OF(&item)) {
            case TYPE_GET_WORD:
                item = *context::get(&item);
                break;
            case TYPE_PAREN: {
                stack::mark_body(FRAME_CALL | FRAME_INTERPRETED);
                evaluate(&item, true);
                if (exiting()) [[unlikely]] return pos + 1;
                stack::unwind();
                item = stack::top[-1];
                stack::top--;
                break;
            }
            default:
                break;
        }
        bool last = i + 1 == len;
        if (set && last) {
            // The step's error goes on pending, as a native's does.
            errors_pending([&] {
                actions::eval_path_dispatch(&cur, &item, &set_value, p, case_, &parent, &parent_item, 0, false, true,
                                            true);
            });
            if (exiting()) [[unlikely]] return pos + 1;
            // An immediate value was changed in a copy: put it back where it came from.
            if (immediate_q(TYPE_OF(&cur)))
                actions::store_path_back(&cur, base, steps, &first, p, case_);
            cur = set_value;
            break;
        }
        if (set) {
            // Where each step's value came from, for storing a changed immediate back.
            stack::push(&cur);
            stack::push(&item);
            steps++;
        }
        Cell* saved_top = stack::top;
        Cell* r = nullptr;
        errors_pending([&] {
            r = actions::eval_path_dispatch(&cur, &item, nullptr, p, case_, &parent, &parent_item, 0, get, last, true);
        });
        if (exiting()) [[unlikely]] return pos + 1;
        Cell nv = *r;
        stack::top = saved_top;
        if (TYPE_OF(&nv) == TYPE_UNSET && !(get && last)) [[unlikely]] {
            fire_pending("script", "invalid-path", p, &item);
            return pos + 1;
        }
        Cell owner = cur;
        parent = cur;
        parent_item = item;
        cur = nv;
        if (!get && !set && function_type_q(TYPE_OF(&cur))) {
            // A function reached through the path (an object's method): the
            // remaining items are its refinements.
            Cell name = item;
            if (TYPE_OF(&name) < TYPE_WORD || TYPE_OF(&name) > TYPE_REFINEMENT) word_of(&name, words::_anon);
            // Through a block or a map as through an object: the lean call
            // where it takes the call.
            u32 next = pos + 1;
            if (!fast_paths_on() || !lean_path_call(&cur, &name, code, &next, tail, p, i + 1))
                next = eval_code_at(&cur, code, pos + 1, tail, true,
                                        {.path = p,
                                         .ref_item = i + 1,
                                         .name = &name,
                                         .owner = TYPE_OF(&owner) == TYPE_OBJECT ? &owner : nullptr});
            if (exiting()) [[unlikely]] return next;
            if (!sub) stack::set_last_reset(stack::top - 1);
            return next;
        }
    }
    if (enabled()) fire_event(EVT_EXIT, p, static_cast<i32>(len), nullptr, &cur);
    stack::top = base;
    if (set) {
        // The frame region holds the stored value: it is the result.
        return pos + 1;
    }
    push_value(&cur, sub);
    return pos + 1;
}

// ---- calls ----------------------------------------------------------------------------

namespace {

// Keeps and restores the enabled flag of the trace state.
struct EnabledRestore {
    bool saved = trace.enabled;
    ~EnabledRestore() { trace.enabled = saved; }
};

}  // namespace


// ---- function bodies ------------------------------------------------------------

namespace {

}  // namespace

// exec_body for the untraced call (no trace started: nothing to deliver and
// no function's trace flags to honour), with the same frame and context
// handling: the function's values point at the call's arguments while the
// body runs.
namespace {

// Whether the decoded form `d` still describes the body at `node` and `head`.
inline bool rest_current(const DecodedBody& d, node_t node, u32 head) {
    return d.form == BodyForm::GUARD && d.statements && d.epoch == memory::buffer_epoch && d.node == node &&
           d.head == head;
}

// close_set_word of a statement's set-word (`w`, its frame on top) in a
// body whose arguments `args` says where they are: a word of the body's own
// context is stored into its slot there, as set_frame_word stores it.
inline void close_own_set_word(const Cell* w, Cell* code, u32 pos, const BodyArgs& args) {
    if (enabled()) fire_event(EVT_SET, code, static_cast<i32>(pos), w, stack::get_top());
    Cell* f = stack::arguments;
    if (f->data1 == args.ctx && static_cast<i32>(f->data3) >= 0 && TYPE_OF(f + 1) != TYPE_UNSET) {
        // The values are the running frame's arguments, on the value stack.
        Cell* slot = const_cast<Cell*>(args.values) + f->data3;
        context::note_store(slot);
        *slot = f[1];
        *f = f[1];
    } else {
        set_frame_word();
    }
    stack::unwind_last();
}

void run_rest_body(const Cell* fn, const CallRecord* rec, const Cell* body, u32 from);
void run_rest_here(const Cell* fn, const CallRecord* rec, const Cell* body, u32 from);

// The slot a statement's set-word stores into as plain_slot finds it, in a
// body whose arguments `args` are its own context's (run_statements checked
// them): a word marked `own` (see DecodedStatement's `own`) found among them
// at once (its context is on the stack, its values those arguments).
inline Cell* statement_slot(const Cell* w, bool own, const BodyArgs& args) {
    if (own) return const_cast<Cell*>(own_slot(w, &args));
    return context::plain_slot(w);
}

// A decoded call statement's `n` arguments made from their expressions
// `e` into `a`, each of its parameter's type (`types`): false where one is
// not. `args` are the body's own context's (see run_expr). Out of line: the
// expressions' registers stay out of the statements' large machine frame,
// which otherwise saves and restores its own around them.
[[gnu::noinline]] bool lay_statement_args_apart(const DecodedExpr* e, u32 n, const BodyArgs& args, const u64* types,
                                                Cell* a) {
    for (Cell* const end = a + n; a < end; a++, e++, types++)
        if (!run_expr<true>(*e, &args, a) || !(*types >> TYPE_OF(a) & 1)) return false;
    return true;
}

// lay_statement_args_apart where every expression is a literal or a word
// of the body's own, alone or with one operator of a kind kept on it
// (run_expr's `seen`) that sums, subtracts, multiplies or compares two
// integers without overflow: made here with no call at all, so that the
// common arguments (`n - 1`) save no registers. From any other expression
// on, lay_statement_args_apart makes them.
[[gnu::noinline]] bool lay_statement_args(const DecodedExpr* e, u32 n, const BodyArgs& args, const u64* types,
                                          Cell* a) {
    // Few registers live, none saved: each value is made in its argument's
    // cell; from the first expression this way does not make, the apart
    // way makes the rest.
    Cell* const end = a + n;
    auto apart = [&]() { return lay_statement_args_apart(e, static_cast<u32>(end - a), args, types, a); };
    for (; a < end; a++, e++, types++) {
        const DecodedExpr& x = *e;
        const Cell* c = &x.first;
        if (x.own & 1) c = own_slot(c, &args);
        else if (TYPE_OF(c) == TYPE_WORD) return apart();
        *a = *c;
        if (!x.ops) {
            if (!held_value_q(TYPE_OF(a))) return false;
        } else {
            if (x.ops != 1 || x.seen != context::callables_epoch) return apart();
            const Cell* r = x.right;
            if (x.own & 2) r = own_slot(r, &args);
            else if (TYPE_OF(r) == TYPE_WORD) return apart();
            if (TYPE_OF(a) != TYPE_INTEGER || TYPE_OF(r) != TYPE_INTEGER) return apart();
#ifdef ZAV_STAMP_CHECK
            check_ops(x);
#endif
            if (!actions::integer_compute_quick(static_cast<FastOp>(x.kind[0]), a, static_cast<i32>(a->data2),
                                                static_cast<i32>(r->data2)))
                return apart();
        }
        if (!(*types >> TYPE_OF(a) & 1)) return false;
    }
    return true;
}

// The function a decoded statement (or its inner call: `call`, either's
// fn_* fields) calls, into `fn`, and its record into `rec`: kept in `call`
// for the callables epoch while it holds, else looked up now and kept where
// its word is global. False where the word holds no function of `args`
// arguments whose call needs no frames laid out, or where making its record
// anew unmade `d`.
template <class Call>
[[gnu::always_inline]] inline bool statement_callee(const DecodedBody& d, const Call& call, u32 args,
                                                    const BodyArgs& body_args, const CallRecord* owner, Cell& fn,
                                                    const CallRecord*& rec) {
    if (call.fn_seen == context::callables_epoch &&
        record_current(call.fn_rec, function::more_of(&call.fn_value))) {
#ifdef ZAV_STAMP_CHECK
        const Cell* now = context::peek_slot(&call.fn_word);
        check_kept(now && same_cell(now, &call.fn_value));
#endif
        fn = call.fn_value;
        rec = call.fn_rec;
    } else {
        const Cell* f = peek_known(&call.fn_word, &body_args);
        if (!f || TYPE_OF(f) != TYPE_FUNCTION) return false;
        fn = *f;
        // Making the callee's record anew in the slot of the record `d` is in
        // unmakes `d` (make_record).
        rec = call_record(&fn, TYPE_FUNCTION);
        if (!rec || !rec->frameless || (rec->shape & SHAPE_ARGS_MASK) != args ||
            (rec == owner && d.form != BodyForm::GUARD))
            return false;
        if (keepable_q(&call.fn_word)) {
            call.fn_value = fn;
            call.fn_rec = rec;
            call.fn_seen = context::callables_epoch;
        }
    }
    return true;
}

// A statement's callee's body read over its arguments laid from `a`, before
// its frames open, as read_body reads it; the body to *body. A guard body
// decoded (read_body_decoded's common case) is read here, as
// read_guard_body reads it: its record being current, a form decoded since
// the record was made is its body's. Inline, so that a recursion through
// guard bodies makes no call to read each guard. *rest: a guard not taken,
// read from the form decoded of the running library scope (run_rest_body
// runs what follows it).
[[gnu::always_inline]] inline BlockShape read_callee(const CallRecord* rec, Cell* fn, Cell* a, Cell* body,
                                                     BlockConditional* bc, Cell* v, bool* rest) {
    DecodedBody& callee = decoded_of(rec);
    *rest = false;
    if (callee.form == BodyForm::GUARD && callee.epoch == memory::buffer_epoch && fast_paths_on() &&
        callee.library == in_library) [[likely]] {
        *body = rec->body;
#ifdef ZAV_STAMP_CHECK
        check_decoded(callee, body);
#endif
        const BlockShape read = read_over_stack_args(rec, fn, a, body, bc, v, [&](const BodyArgs& over)
                                                         __attribute__((always_inline)) {
                                                             return read_guard_decoded(callee, over, bc, v);
                                                         });
        *rest = read == BlockShape::REST && !bc->call.branch;
        return read;
    }
    return read_body(rec, fn, a, body, bc, v);
}

// The set-word's frame (where the statement `sets` it, `w`) and the call's
// (of `fn` by `fw`) opened from `start`, as the lean call opens them over
// arguments laid already: the top is left at the call's arguments.
[[gnu::always_inline]] inline void open_statement_frames(Cell* start, bool sets, Cell* w, const Cell* fn, Cell* fw) {
    stack::top = start;
    if (sets) {
        // Both frames with one test of room, the set-word and the function
        // value between them.
        if (stack::mark_two(w, FRAME_CALL | FRAME_INTERPRETED, fw, FRAME_FUNCTION | FRAME_INTERPRETED, 2))
            [[likely]] {
            start[0] = *w;
            start[1] = *fn;
            return;
        }
        stack::mark_kind82(w);
        *stack::top++ = *w;
    }
    *stack::top++ = *fn;
    stack::mark_kind81(fw);
}

// A callee's body that its read (`read`, `rest`: see read_callee) left to
// run, in its frames, opened over the arguments in place.
// `Here`: the statements after a guard not taken run in the caller's own
// machine frame (run_statements recursing into itself, one call level
// less for each such call).
template <bool Here = false>
[[gnu::always_inline]] inline void run_callee(const Cell* fn, const CallRecord* rec, const Cell* body, BlockShape read,
                                              BlockConditional* bc, bool rest) {
    // A guard not taken leaves the statements after it, run here again.
    if (rest) {
        if constexpr (Here) run_rest_here(fn, rec, body, bc->call.next);
        else run_rest_body(fn, rec, body, bc->call.next);
    } else {
        run_body(fn, body, read, bc);
    }
}

// The end of a statement's call (`w`, where it `sets`, the word's; `fw`
// the call's word) whose function ran in its frames: its value where the
// statement leaves it.
[[gnu::always_inline]] inline void statement_return(Cell* w, Cell* fw, bool sets, Cell* code, u32 pos, u32 next,
                                                    const BodyArgs& args) {
    if (sets && !enabled()) [[likely]] {
        // call_return and close_own_set_word as one where no tracer is to
        // see either: the call's value (its region's first cell) stored into
        // a word of the body's own context and left where both frames
        // closed leave it. The set-word's region starts where the call's
        // frame was opened.
        Cell* const f = at<Cell>(stack::frame_top[-1].saved_args);
        const Cell v = *stack::arguments;
        if (f->data1 == args.ctx && static_cast<i32>(f->data3) >= 0 && TYPE_OF(&v) != TYPE_UNSET) [[likely]] {
            Cell* slot = const_cast<Cell*>(args.values) + f->data3;
            context::note_store(slot);
            *slot = v;
            *f = v;
            stack::frame_top -= 2;
            stack::top = f + 1;
            stack::arguments = at<Cell>(stack::frame_top->saved_args);
            *stack::arguments = v;
            return;
        }
    }
    call_return(code, next, fw, sets, false);
    if (sets) close_own_set_word(w, code, pos, args);
    if (enabled() && !exiting()) fire_event(EVT_EXPR, code, static_cast<i32>(next), nullptr, stack::arguments);
}

// A statement's call of `fn` (`rec` its record) whose `n` arguments are
// laid from `a` (the set-word, where it `sets`, and the function value go
// under them, from `start`), made as the lean call makes it in a
// set-word's frame, less the dispatch: the callee's body read before its
// frames open; one that needs none stores its value at once (`own`: the
// set-word is marked as the body's own). Takes the statement's `steps`.
// False, having done nothing that counts, where the read declines: the
// statement then runs as any other.
inline bool finish_call_statement(Cell* fn, const CallRecord* rec, const Cell& word,
                                  const Cell& fn_word, bool sets, bool own, Cell* start, Cell* a,
                                  u32 n, u32 steps, Cell* code, u32 pos, u32 next,
                                  const BodyArgs& args) {
    // The room checked by the caller holds the whole template (lay_unnamed_slots).
    static_assert(CONDITIONAL_ROOM >= LAID_TEMPLATE);
    stack::top = lay_unnamed_slots(rec, a + n);
    // Reading the body may decode the callee's into the slot the words are in.
    Cell w = word, fw = fn_word;
    Cell body;
    BlockConditional bc;
    Cell v;
    bool rest;
    const BlockShape read = read_callee(rec, fn, a, &body, &bc, &v, &rest);
    if (read == BlockShape::UNREAD || (read == BlockShape::SIMPLE && sets && TYPE_OF(&v) == TYPE_UNSET)) {
        stack::top = start;
        return false;
    }
    if (value_read_q(read)) {
        Cell* slot = nullptr;
        if (sets && !(slot = statement_slot(&w, own, args))) {
            stack::top = start;
            return false;
        }
        // The statement's step, the set-word's call's and the call's.
        budget::steps(steps);
        take_store(read, bc, v);
        if (slot) {
            context::note_store(slot);
            *slot = v;
        }
        *start = v;
        stack::top = start + 1;
        *stack::arguments = v;
        return true;
    }
    machine_stack::check();
    budget::steps(steps);
    Cell* const top = stack::top;
    open_statement_frames(start, sets, &w, fn, &fw);
    stack::top = top;
    run_callee<true>(fn, rec, &body, read, &bc, rest);
    if (exiting()) [[unlikely]] return true;
    statement_return(&w, &fw, sets, code, pos, next, args);
    return true;
}

// Whether a statement's set-word is marked as the body's own (see DecodedStatement's `own`).
inline bool own_set_q(const DecodedStatement& st) { return st.own & 1; }

// A decoded statement that calls a function (see DecodedStatement), at
// `pos` of `code` and ending at `next`, made as the lean call makes it in
// a set-word's frame, less the dispatch: its arguments laid from their
// decoded expressions, the callee's body read before its frames open; one
// that needs none stores its value at once. False, having done nothing
// that counts, where the word holds no function of the arity decoded, an
// argument is not what its expression was decoded as, or the lean call
// would not take the call: the statement then runs as any other.
inline bool run_call_statement(const DecodedBody& d, const DecodedStatement& st,
                               const BodyArgs& args, Cell* code, u32 pos, u32 next,
                               const CallRecord* owner) {
    Cell fn;
    const CallRecord* rec;
    if (!statement_callee(d, st, st.args, args, owner, fn, rec)) return false;
    // The set-word's and the call's frames, the set-word and the function
    // value under the arguments, as the lean call lays them.
    const bool sets = st.sets;
    const u32 lead = sets ? 2 : 1;
    Cell* const start = stack::top;
    Cell* const a = start + lead;
    if (a + laid_cells(rec) + CONDITIONAL_ROOM >= stack::end ||
        stack::frame_top + lead + 1 + CONDITIONAL_ROOM > stack::frame_end)
        return false;
    if (!lay_statement_args(d.exprs + st.first, st.args, args, rec->type_bits, a)) return false;
    // The statement's expression, the set-word's value's where it sets, and the call.
    const u32 steps = EXPRESSION_STEP + (sets ? EXPRESSION_STEP : 0) + CALL_STEP;
    return finish_call_statement(&fn, rec, st.word, st.fn_word, sets, own_set_q(st), start, a, st.args, steps,
                                 code, pos, next, args);
}

// A decoded NESTED statement (`f a... g b...`, see DecodedStatement), made
// as the lean call makes it: the outer call's leading arguments and the
// inner call's laid from their decoded expressions where each call's
// arguments go, and the inner body read before any frame opens. An inner
// call that needs no frames gives its value as the outer call's last
// argument, and the outer call is made by finish_call_statement; any other
// runs in its frame opened over the outer call's (and the set-word's), as
// the lean call makes a call among its arguments, and the outer body then
// runs in its frame as run_laid_body runs it. Takes the steps of the
// statement, the set-word's, both calls' and the inner call's expression.
// False, having done nothing that counts, where either call would be
// declined as run_call_statement declines one. Out of line: the other
// call statements keep their machine frame.
[[gnu::noinline]] bool run_nested_statement(const DecodedStatement& st, const BodyArgs& args, Cell* code, u32 pos,
                                            u32 next, const CallRecord* owner) {
    const DecodedBody& d = decoded_of(owner);
    Cell fn, gfn;
    const CallRecord *rec, *inner;
    const DecodedInner& in = d.inner;
    // The inner record made anew may have taken the outer one's slot.
    if (!statement_callee(d, st, st.args, args, owner, fn, rec) ||
        !statement_callee(d, in, in.args, args, owner, gfn, inner) || !record_current(rec, function::more_of(&fn)))
        return false;
    const bool sets = st.sets;
    const u32 lead = sets ? 2 : 1;
    const u32 n = st.args, k = n - 1, m = in.args;
    Cell* const start = stack::top;
    Cell* const a = start + lead;
    Cell* const ga = a + n;
    // The statement's expression, the set-word's value's where it sets, the
    // outer call, the inner call's expression and the inner call; with room
    // beside them for a guard's, which the inner body's read may take.
    const u32 steps = EXPRESSION_STEP + (sets ? EXPRESSION_STEP : 0) + CALL_STEP + EXPRESSION_STEP + CALL_STEP;
    if (!budget::fits(steps + CALL_EXPRESSION_STEPS) || a + laid_cells(rec) + CONDITIONAL_ROOM >= stack::end ||
        ga + laid_cells(inner) + CONDITIONAL_ROOM >= stack::end ||
        stack::frame_top + lead + 2 + CONDITIONAL_ROOM > stack::frame_end)
        return false;
    const DecodedExpr* e = d.exprs + st.first;
    if (!lay_statement_args(e, k, args, rec->type_bits, a) || !lay_statement_args(e + k, m, args, inner->type_bits, ga))
        return false;
    stack::top = lay_unnamed_slots(inner, ga + m);
    // Reading a body may decode its function's into the slot `d` is in.
    Cell w = st.word, fw = st.fn_word, gw = in.fn_word;
    const bool own = own_set_q(st);
    Cell gbody;
    BlockConditional gbc;
    Cell v;
    bool rest;
    const BlockShape gread = read_callee(inner, &gfn, ga, &gbody, &gbc, &v, &rest);
    if (gread == BlockShape::SIMPLE) {
        const u32 t = TYPE_OF(&v);
        if (!(t < 64 && (rec->type_bits[k] >> t & 1))) {
            stack::top = start;
            return false;
        }
        a[k] = v;
        return finish_call_statement(&fn, rec, w, fw, sets, own, start, a, n, steps, code, pos, next, args);
    }
    // A store read has made nothing yet.
    if (gread == BlockShape::UNREAD || gread == BlockShape::STORE) {
        stack::top = start;
        return false;
    }
    machine_stack::check();
    budget::steps(steps);
    Cell* const top = stack::top;
    open_statement_frames(start, sets, &w, &fn, &fw);
    a[k] = gfn;
    stack::top = ga;
    stack::mark_kind81(&gw);
    stack::top = top;
    run_callee(&gfn, inner, &gbody, gread, &gbc, rest);
    if (exiting()) [[unlikely]] return true;
    call_return(code, next, &gw, true, false);
    // The inner call's value as the outer call's argument, checked as the
    // lean call checks it; the outer record found again where code run
    // since took its slot.
    if (!record_current(rec, function::more_of(&fn))) rec = call_record(&fn, TYPE_FUNCTION);
    const u32 t = TYPE_OF(a + k);
    if (!(t < 64 && (rec->type_bits[k] >> t & 1))) [[unlikely]] {
        expect_arg(&fn, &fw, a + k, k);
        return true;
    }
    stack::top = lay_unnamed_slots(rec, a + n);
    Cell body;
    BlockConditional bc;
    BlockShape read = BlockShape::UNREAD;
    if (rec->frameless && stack::top + CONDITIONAL_ROOM < stack::end &&
        stack::frame_top + 1 + CONDITIONAL_ROOM <= stack::frame_end)
        read = read_callee(rec, &fn, a, &body, &bc, &v, &rest);
    else
        body = rec->body;
    if (value_read_q(read)) {
        take_store(read, bc, v);
        // As run_body leaves a simple body's value.
        *stack::top++ = v;
        *stack::arguments = v;
    } else {
        run_callee(&fn, rec, &body, read, &bc, read != BlockShape::UNREAD && rest);
    }
    if (exiting()) [[unlikely]] return true;
    statement_return(&w, &fw, sets, code, pos, next, args);
    return true;
}

// Whether the word after a statement (of a body of `n` cells from its
// head) holds an operator now: the evaluator would take it as going on
// from the statement.
[[gnu::always_inline]] inline bool op_follows(const DecodedStatement& st, u32 n, const BodyArgs& args) {
    if (TYPE_OF(&st.after) != TYPE_WORD || st.end >= n) return false;
    const Cell* v = st.own & 2 ? own_slot(&st.after, &args) : peek_known(&st.after, &args);
    return v && TYPE_OF(v) == TYPE_OP;
}

// A decoded guard statement (`if` or `unless` by st.fn_word, its condition
// at d.exprs[st.first]) whose branch is not taken, as the lean call makes
// it: none its value. False, having done nothing, where the word holds
// neither or the branch is taken (the statement then runs as any other).
[[gnu::always_inline]] inline bool run_guard_statement(const DecodedBody& d, const DecodedStatement& st,
                                                       const BodyArgs& args) {
    const Cell* fn = kept_conditional(&st.fn_word, &st.fn_value, &st.fn_seen, args, 1, false);
    if (!fn) return false;
    bool truth;
    if (!run_condition<true>(d.exprs[st.first], &args, &truth) ||
        truth == natives::branching_of(native::entry_of(fn)).when)
        return false;
    // The statement's step and the call's.
    budget::steps(CALL_EXPRESSION_STEPS);
    make_cell(stack::top++, TYPE_NONE);
    *stack::arguments = stack::top[-1];
    return true;
}

// The decoded statements of the running body (`fn`'s, in its frame and
// the body's) from `pos`, one after the other as eval_rest_in_frame runs
// them, until one declines: the position reached (`tail` when all ran).
// They are checked against the cells, through the epoch, before the first
// and after each call, and each against what its words hold before it runs.
// `known`: fn's record, where its decoded guard was read from `code` and
// nothing has run since (the form is current); with it, `values`, where
// given: the arguments fn's context points at, as its caller pointed it.
[[gnu::noinline]] u32 run_statements(const Cell* fn, Cell* code, u32 pos, u32 tail,
                                     const CallRecord* known = nullptr, const Cell* values = nullptr) {
    const CallRecord* rec = known ? known : record_slot(fn, TYPE_FUNCTION);
    const u32 head = series_head(code);
    const node_t ctx = function::ctx_of(fn);
    const BodyArgs args{ctx, values ? values : at<Cell>(context::TO_CTX(ctx)->data2)};
    const bool track = !in_library;
    if (track) code_cell = *code;
    const DecodedBody& d = decoded_of(rec);
    // The words marked as the body's own are found among arguments of that context only.
    if ((!known && !rest_current(d, series_node(code), head)) || !d.statements || head + d.rest_end > tail ||
        ctx != d.own_ctx)
        return pos;
    const u64 stamp = d.stamp;
    u32 i = 0;
    while (i < d.statements && head + d.statement[i].at != pos) i++;
    for (; i < DECODED_STATEMENTS; i++) {
        if (i >= d.statements) return pos;
        const DecodedStatement& st = d.statement[i];
        const StatementKind kind = st.kind;
        const u32 next = head + st.end;
        if (trace.active || op_follows(st, tail - head, args)) return pos;
        if (track) series_head(&code_cell) = pos;
        if (kind == StatementKind::CALL) {
            if (!run_call_statement(d, st, args, code, pos, next, rec)) return pos;
            if (exiting()) [[unlikely]] return pos;
        } else if (kind == StatementKind::GUARD) {
            if (!operator_room_q() || !run_guard_statement(d, st, args)) return pos;
        } else if (kind == StatementKind::NESTED) {
            // As a call below, apart: the other statements' way stays as it was.
            if (!run_nested_statement(st, args, code, pos, next, rec) || exiting()) return pos;
            if (next >= tail) return next;
            stack::reset();
            if (d.stamp != stamp || d.epoch != memory::buffer_epoch) return next;
            pos = next;
            continue;
        } else {
            Cell v;
            Cell* slot = nullptr;
            if (!operator_room_q() || !run_expr<true>(d.exprs[st.first], &args, &v) ||
                (st.sets && !(slot = statement_slot(&st.word, own_set_q(st), args))))
                return pos;
            budget::step();
            if (slot) {
                context::note_store(slot);
                *slot = v;
            }
            *stack::top++ = v;
            *stack::arguments = v;
        }
        pos = next;
        if (pos >= tail) return pos;
        stack::reset();
        // A call may have written the body, or read it again into its
        // record (a slot taken and given back), split into statements
        // elsewhere: their ends hang on what the words held.
        if (kind == StatementKind::CALL && (d.stamp != stamp || d.epoch != memory::buffer_epoch)) return pos;
    }
    return pos;
}

// A body whose guard read_framed_guard read as taken, as enter_block runs
// it: its frame, the conditional's call made by conditional_frame from
// what was read (its condition's value, its block the branch, run in the
// call's frame), then what follows it. The branch is entered out of line
// (enter_branch) and the statements after it run as any block's, so that
// the conditional bodies' and the guards' own paths keep their code.
[[gnu::noinline]] void enter_taken(const Cell* body, BlockConditional* bc) {
    in_body_frame(body, [bc](Cell* code) __attribute__((always_inline)) {
        // The tail as enter_block takes it, before anything runs.
        const u32 tail = live_tail(code);
        if (!in_library) code_cell = *code;
        budget::step();
        const u32 from = conditional_frame(&bc->fn, &bc->word, code, false, bc->call, enter_branch);
        if (exiting()) [[unlikely]] return;
        stack::reset();
        if (from < tail) eval_rest_in_frame(code, from, tail);
        else if (enabled()) fire_event(EVT_EXIT, code, static_cast<i32>(tail), nullptr, stack::arguments);
        if (exiting()) [[unlikely]] return;
        stack::unwind_last();
    });
}

// The statements after a body's guard, from `from`, as enter_block runs
// them: those decoded by run_statements, the others as any block's.
template <BodyScope SCOPE>
[[gnu::always_inline]] inline void enter_rest_inline(const Cell* fn, const Cell* body, u32 from,
                                                    const CallRecord* known = nullptr,
                                                    const Cell* values = nullptr) {
    in_body_frame<SCOPE>(body, [fn, from, known, values](Cell* code) __attribute__((always_inline)) {
        const CallRecord* rec = known;
        const Cell* args = values;
        if (enabled()) {
            // The tracer may run code: the form is checked again.
            fire_event(EVT_ENTER, code, static_cast<i32>(from), nullptr, nullptr);
            rec = nullptr;
            args = nullptr;
        }
        const u32 tail = live_tail(code);
        const u32 pos = run_statements(fn, code, from, tail, rec, args);
        if (exiting()) [[unlikely]] return;
        if (pos < tail) eval_rest_in_frame(code, pos, tail);
        else if (enabled()) fire_event(EVT_EXIT, code, static_cast<i32>(tail), nullptr, stack::arguments);
        if (exiting()) [[unlikely]] return;
        stack::unwind_last();
    });
}

[[gnu::noinline]] void enter_rest(const Cell* fn, const Cell* body, u32 from) {
    enter_rest_inline<BodyScope::OWN>(fn, body, from);
}

// run_body of a body whose guard was not taken (REST, no branch), for a
// decoded statement's call that read it from its decoded form, whose
// library scope is the running code's: the function's frame and the
// body's in one C++ frame, so that a call of such a body from its
// statements recurses through run_statements and here only.
[[gnu::always_inline]] inline void run_rest_here(const Cell* fn, const CallRecord* rec, const Cell* body, u32 from) {
    in_function_body(function::ctx_of(fn), [&]() __attribute__((always_inline)) {
        // The context points at the frame's arguments now.
        enter_rest_inline<BodyScope::OURS>(fn, body, from, rec, stack::arguments);
    });
}
[[gnu::noinline]] void run_rest_body(const Cell* fn, const CallRecord* rec, const Cell* body, u32 from) {
    run_rest_here(fn, rec, body, from);
}

}  // namespace

void run_body(const Cell* fn, const Cell* body, BlockShape read, BlockConditional* bc) {
    in_function_body(function::ctx_of(fn), [&]() __attribute__((always_inline)) {
        // A body of one simple expression without its frame, as a branch.
        if (TYPE_OF(body) != TYPE_BLOCK) make_cell(stack::arguments, TYPE_UNSET);
        else if (read == BlockShape::UNREAD) run_block_inline(body);
        else if (read == BlockShape::CONDITIONAL) enter_conditional_at(body, bc);
        else if (read == BlockShape::NESTED) enter_conditional_at<true>(body, bc);
        else if (read == BlockShape::REST) {
            // A guard taken leaves its branch (see read_framed_guard).
            if (bc->call.branch) [[unlikely]] enter_taken(body, bc);
            else enter_rest(fn, body, bc->call.next);
        }
        else if (read == BlockShape::CALL) run_call_body(body, bc);
        else enter_block(body);
    });
}

void run_conditional_body(const Cell* fn, const Cell* body, BlockShape read, BlockConditional* bc) {
    in_function_body(function::ctx_of(fn), [&]() __attribute__((always_inline)) {
        if (read == BlockShape::NESTED) enter_conditional_at<true>(body, bc);
        else enter_conditional_at(body, bc);
    });
}

template <bool Inline, bool Room>
inline void run_body_in(const Cell* fn, const Cell* body, BlockShape read, BlockConditional* bc) {
    if constexpr (Inline) {
        if (read == BlockShape::CONDITIONAL) [[likely]] {
            in_function_body(function::ctx_of(fn), [&]() __attribute__((always_inline)) {
                enter_conditional_at<false, Room, true>(body, bc);
            });
            return;
        }
    }
    run_body(fn, body, read, bc);
}


namespace {

// The library function whose native code runs (see run_compiled_body),
// put back as the code returns or throws.
const Cell* running_compiled = nullptr;
struct CompiledScope {
    const Cell* const outer = running_compiled;
    explicit CompiledScope(const Cell* fn) { running_compiled = fn; }
    ~CompiledScope() { running_compiled = outer; }
};

// A library function's native code, over its frame as a routine's entry
// runs (its result in stack::arguments[0]).
void run_compiled(const Cell* fn_in, const Cell* code) {
    routine::Entry entry = routine::entry(code->data2);
    if (!entry) fire("internal", "routines");
    // Held here: the word or slot it came from may change while it runs.
    const Cell fn = *fn_in;
    collector::Guard fn_hold(&fn);
    CompiledScope scope(&fn);
    if (stack::top <= stack::arguments) make_cell(stack::push_star(), TYPE_UNSET);
    errors_pending(entry);
}

}  // namespace

void call_function(Cell* fn_in, node_t, Cell* name, u32 trace_flags) {
    if (!trace.active && !trace.enabled) {
        const Cell* more = block::cells_of(GET_BUFFER(function::more_of(fn_in)));
        const Cell* code = more + function::MORE_CODE;
        if (TYPE_OF(code) == TYPE_INTEGER && code->data2) return run_compiled(fn_in, code);
        Cell body = more[function::MORE_BODY];
        run_body(fn_in, &body);
        return;
    }
    Cell fn = *fn_in;
    EnabledRestore restore;
    // The filter of the trace settings passes every flag the runtime gives.
    if (trace.enabled && trace_flags) trace.enabled = true;
    if (trace.enabled && trace_flags) fire_call(name, &fn);
    Cell* code = function::more_cell(&fn, function::MORE_CODE);
    if (TYPE_OF(code) == TYPE_INTEGER && code->data2) {
        // Native code delivers no events of its own, as library code does not.
        run_compiled(&fn, code);
    } else {
        Cell body = *function::more_cell(&fn, function::MORE_BODY);
        exec_body(&fn, &body, name);
    }
    if (trace.enabled && trace_flags && !exiting()) fire_return(name, &fn);
}

void run_compiled_body() {
    if (!running_compiled) fire("internal", "routines");
    Cell fn = *running_compiled;
    Cell body = *function::more_cell(&fn, function::MORE_BODY);
    Cell name;
    frames::get_call_name(&name);
    CompiledScope scope(nullptr);
    exec_body(&fn, &body, &name);
}

void exec_body(Cell* fn_in, Cell* body_in, Cell* name) {
    Cell fn = *fn_in;
    Cell body = *body_in;
    collector::Guard body_hold(&body);
    node_t ctx = function::ctx_of(&fn);
    u32 saved_values = context::TO_CTX(ctx)->data2;
    context::TO_CTX(ctx)->data2 = off_of(stack::arguments);
    CallFrame* me = stack::top_frame();
    me->header |= FRAME_BODY;
    CallerScope caller_scope;
    // A library function's body is compiled code: no prolog or epilog either.
    CodeScope scope(&body);
    bool saved_enabled = trace.enabled;
    // A [trace] body is heard even while `trace off` holds.
    bool heard = trace.active && (fn.header & function::FLAG_TRACE) && trace.suspended;
    if (trace.active) {
        if (fn.header & function::FLAG_TRACE) trace.enabled = true;
        else if (fn.header & function::FLAG_NO_TRACE) trace.enabled = false;
    }
    if (heard) trace.suspended = false;
    auto finish = [&]() {
        trace.enabled = saved_enabled;
        if (heard) trace.suspended = true;
        me->header &= ~FRAME_BODY;
        context::TO_CTX(ctx)->data2 = saved_values;
    };
    u32 thrown = 0;
    try {
        if (trace.enabled) fire_event(EVT_PROLOG, &body, 0, name, &fn);
    } catch (Throw&) {
        trace.enabled = false;
        saved_enabled = false;
        finish();
        throw;
    }
    try {
        if (TYPE_OF(&body) == TYPE_BLOCK) evaluate(&body, true);
        else make_cell(stack::arguments, TYPE_UNSET);
    } catch (Throw& t) {
        thrown = t.value;
    }
    // A return or exit stops here, its value in place already; any other
    // exit goes on as it came, once the epilog is delivered.
    u32 exit = stack::pending;
    if (exit == THROW_RETURN || exit == THROW_EXIT) exit = 0;
    stack::pending = 0;
    if (trace.enabled) {
        try {
            fire_event(EVT_EPILOG, &body, 0, name, &fn);
        } catch (Throw&) {
            finish();
            throw;
        }
    }
    finish();
    stack::pending = exit;
    if (thrown && thrown != THROW_RETURN && thrown != THROW_EXIT) throw Throw{thrown};
}

void call_routine(Cell* fn) {
    if (TYPE_OF(fn) == TYPE_FUNCTION) return run_compiled(fn, function::more_cell(fn, function::MORE_CODE));
    routine::Entry entry = routine::entry(static_cast<u32>(routine::code_of(fn)));
    if (!entry) fire("internal", "routines");
    // The result slot of a routine without arguments must be on the stack
    // (rooted) before the routine allocates.
    if (stack::top <= stack::arguments) make_cell(stack::push_star(), TYPE_UNSET);
    // An error goes on as a pending exit, as a native's does (call_builtin).
    errors_pending(entry);
}

Cell* current_code() { return &code_cell; }

bool called_from_library() { return caller_library; }

// ---- start-up ---------------------------------------------------------------------------

namespace {

// The datatypes' calls of user code: an exit out of it goes on as a throw,
// as they go on with their own work after the call.
void apply_values_pending(Cell* fn, Cell* args, u32 pos, u32 count, Cell* name) {
    eval_code_at(fn, args, pos, pos + count, true, {.ref_item = 1, .name = name, .mode = MODE_APPLY_ALL | MODE_SAFER});
}

void apply_values(Cell* fn, Cell* args, u32 pos, u32 count, Cell* name) {
    apply_values_pending(fn, args, pos, count, name);
    stack::throw_pending();
}

void call_user(Cell* fn, node_t ctx, Cell* name, u32 trace_flags) {
    call_function(fn, ctx, name, trace_flags);
    stack::throw_pending();
}

}  // namespace

void init() {
    user_code::evaluator = {eval, call_user, apply_values, apply_values_pending, current_code, evaluate};
    // Errors raised from here on are built as values and thrown to their guard frames.
    error_raiser = frames::raise_error;
    on_error = trace_error;
    make_cell(&code_cell, TYPE_UNSET);
    init_records();
    init_tracer();
    static bool marker = false;
    if (!marker) {
        marker = true;
        collector::register_marker([] { collector::mark_value(&code_cell); });
    }
}

}  // namespace zav::interpreter
