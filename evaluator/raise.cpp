// Raising errors where a branch is `do` of one: the error made and raised
// without the branch's frame or do's, as if they were open (raise_branch).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/native.h"
#include "datatypes/op.h"
#include "datatypes/words.h"
#include "evaluator/actions.h"
#include "evaluator/budget_steps.h"
#include "evaluator/call_record.h"
#include "evaluator/frames.h"
#include "evaluator/interpreter_fast.h"
#include "evaluator/natives.h"
#include "runtime/budget.h"
#include "runtime/machine_stack.h"

namespace zav::interpreter {

namespace {

// A branch's cells, up to its tail.
struct BranchView {
    const Cell* cells;
    u32 tail;
};

// A raise branch (see raise_branch) read once, kept while its block is
// neither written nor moved (the buffer epoch; the block is marked decoded)
// and no store overwrote a function (the callables epoch): `do` and the
// action's word hold what they held. What the argument words hold is
// looked up at each raise.
constexpr u32 RAISE_SITES = 64;  // a power of two: keyed by the branch's first cell
constexpr u32 RAISE_ARGS = 3;
enum class RaiseForm : u8 {
    OTHER,  // no raise branch
    WORD,   // `[do err]`
    CALL,   // `[do make error! "bad"]`, each argument one cell: a word or a plain value
    READ,   // an action's call of other arguments, read at each raise
};
struct RaiseSite {
    const Cell* at;  // the branch's first cell
    u64 epoch;       // memory::buffer_epoch when decoded
    u64 seen;        // context::callables_epoch when decoded
    u32 tail;
    RaiseForm form;
    bool make;  // CALL: the action is make (of two arguments)
    u32 shape;  // do's
    ActionCall call;  // CALL: the action, its arguments' cells in `arg`
    Cell arg[RAISE_ARGS];
    u64 types[RAISE_ARGS];
};
RaiseSite raise_sites[RAISE_SITES];

// Decodes the branch `view` (from `head`, led by the native `fn`) into `s`.
// Out of line: a site is decoded once.
[[gnu::noinline]] void decode_raise(RaiseSite& s, const Cell* fn, const BranchView& view, SeriesBuffer* buffer,
                                    u32 head) {
    s.at = view.cells + head;
    s.epoch = memory::buffer_epoch;
    s.seen = context::callables_epoch;
    s.tail = view.tail;
    s.form = RaiseForm::OTHER;
    const CallRecord* rec = call_record(fn, TYPE_NATIVE);
    const Cell* arg = view.cells + head + 1;
    const Cell* held = nullptr;
    if (!rec || (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) != 1 || head + 1 >= view.tail ||
        TYPE_OF(arg) != TYPE_WORD)
        return;
    // A word of a function's context holds another value at each call,
    // which moves no epoch: what it holds is looked up at each raise (WORD),
    // never kept (an action's call) nor read here (its frame may be closed).
    const bool local = arg->data1 && static_cast<i32>(arg->data3) >= 0 &&
                       context::on_stack_q(context::TO_CTX(arg->data1));
    if (!local && !(held = peek_word(arg))) return;
    s.shape = rec->shape;
    memory::note_decoded(buffer);
    if (local || TYPE_OF(held) != TYPE_ACTION) {
        if (head + 2 == view.tail) s.form = RaiseForm::WORD;
        return;
    }
    const CallRecord* inner = call_record(held, TYPE_ACTION);
    if (!inner || (inner->shape & SHAPE_LIT_MASK)) return;
    s.form = RaiseForm::READ;
    const u32 args = inner->shape & SHAPE_ARGS_MASK;
    if (!args || args > RAISE_ARGS || head + 2 + args != view.tail) return;
    for (u32 k = 0; k < args; k++) {
        const Cell* c = arg + 1 + k;
        if (TYPE_OF(c) != TYPE_WORD && !plain_value_q(TYPE_OF(c))) return;
        s.arg[k] = *c;
        s.types[k] = inner->type_bits[k];
    }
    s.call = {*held, *arg, args, inner->shape, {}};
    s.make = native::entry_of(held) == ACT_MAKE && args == 2;
    s.form = RaiseForm::CALL;
}

// A CALL site's arguments laid from `a` as read_action_call lays them:
// false, having laid nothing that counts, where one is not what it takes.
inline bool lay_raise_args(const RaiseSite& s, node_t own, Cell* a) {
    bool error_type = false;
    for (u32 k = 0; k < s.call.args; k++) {
        const Cell* v = s.arg + k;
        if (TYPE_OF(v) == TYPE_WORD && (!(v = peek_word(v)) || !held_value_q(TYPE_OF(v)))) return false;
        if (!action_arg_q(v, s.types[k], own, 0, true, &error_type)) return false;
        a[k] = *v;
    }
    return true;
}

// raise_branch's native (`fn` by `word`, ending `code` at `next`) over
// its argument at start + 1 in its own frame: an error raised there, the
// branch's frame missing from its `stack`, the steps taken already; any
// other value done with the branch's frame open under the native's, as the
// generic path has them (it may be code to run). Apart: the raise without
// the native's frame is the common case.
[[gnu::cold, gnu::noinline]] void raise_framed(Cell* fn, Cell* word, Cell* code, u32 next, u32 shape, Cell* start) {
    if (TYPE_OF(start + 1) == TYPE_ERROR) {
        laid_builtin_call_taken(fn, word, code, next, 1, shape, true);
        if (exiting()) [[unlikely]] {
            count_missing_frames(1);
            return;
        }
        const Cell v = *start;
        stack::top = start;
        *stack::top++ = v;
        *stack::arguments = v;
        return;
    }
    stack::mark_body(FRAME_EVAL | FRAME_INTERPRETED);
    laid_builtin_call_taken(fn, word, code, next, 1, shape, false);
    if (exiting()) [[unlikely]] return;
    stack::unwind_last();
}

}  // namespace

namespace {

// The decoded site of the raise branch `branch` led by `fn` (its cells in
// *view, from *head), read again where its stamp no longer holds; null,
// having done nothing, where no raise without frames is made: the branch
// not of the running code's kind (library or not) or empty, or the
// stacks (as conditional_room_q), the budget or the machine stack near
// their ends.
inline RaiseSite* raise_site(const Cell* branch, const Cell* fn, BranchView* view, u32* head) {
    SeriesBuffer* b = block::buffer_of(branch);
    *view = {block::cells_of(b), cell_count(b)};
    *head = series_head(branch);
    if (((b->flags & SERIES_LIBRARY) != 0) != in_library || *head + 1 >= view->tail || !conditional_room_q() ||
        !budget::fits(RAISE_STEPS) || !machine_stack::room_q(machine_stack::STEP_ROOM))
        return nullptr;
    RaiseSite& s = raise_sites[(reinterpret_cast<uintptr_t>(view->cells + *head) >> 4) & (RAISE_SITES - 1)];
    if (s.at != view->cells + *head || s.epoch != memory::buffer_epoch || s.seen != context::callables_epoch ||
        s.tail != view->tail) [[unlikely]]
        decode_raise(s, fn, *view, b, *head);
#ifdef ZAV_STAMP_CHECK
    {
        // The cells read again must give the same site.
        RaiseSite now;
        decode_raise(now, fn, *view, b, *head);
        bool same = now.form == s.form && (now.form == RaiseForm::OTHER || now.shape == s.shape);
        if (same && s.form == RaiseForm::CALL) {
            same = now.call.args == s.call.args && now.call.shape == s.call.shape &&
                   std::memcmp(&now.call.fn, &s.call.fn, sizeof(Cell)) == 0 &&
                   std::memcmp(&now.call.word, &s.call.word, sizeof(Cell)) == 0 &&
                   std::memcmp(now.arg, s.arg, s.call.args * sizeof(Cell)) == 0;
        }
        if (!same) {
            std::fprintf(stderr, "zav: a raise branch's decoded form outlived what it was read from\n");
            std::abort();
        }
    }
#endif
    return &s;
}

// Whether the arguments a CALL site laid from start + 2 are make's of an
// error from a message (`make error! "bad"`).
inline bool message_q(const RaiseSite& s, const Cell* start) {
    return s.make && TYPE_OF(start + 2) == TYPE_DATATYPE && start[2].data1 == TYPE_ERROR &&
           TYPE_OF(start + 3) == TYPE_STRING;
}

// An error made from a message laid as message_q says: nothing in it runs
// code or can fail (but memory), so it is made where make's frame would
// leave it (start + 1), without the frame, with the steps of make's
// expression and call.
inline void message_error(Cell* start) {
    budget::steps(EXPRESSION_STEP + CALL_STEP);
    machine_stack::check();
    Cell proto = start[2], spec = start[3];
    stack::top = start + 1;
    start[1] = *actions::make_dispatch(&proto, &spec, TYPE_ERROR);
    stack::top = start;
}

}  // namespace

bool raise_branch(const Cell* branch, const Cell* fn) {
    BranchView view;
    u32 head;
    RaiseSite* const site = raise_site(branch, fn, &view, &head);
    if (!site) return false;
    const RaiseSite& s = *site;
    Cell* const start = stack::top;
    const Cell* held = nullptr;
    bool message = false;
    ActionCall inner;
    switch (s.form) {
        case RaiseForm::OTHER:
            return false;
        case RaiseForm::WORD:
            if (!(held = peek_word(view.cells + head + 1)) || TYPE_OF(held) != TYPE_ERROR) return false;
            break;
        case RaiseForm::CALL:
            // Laid where the native's argument goes: above its own slot.
            if (!laid_call_room_q(s.call.args + 1) || !lay_raise_args(s, series_node(branch), start + 2)) return false;
            message = message_q(s, start);
            break;
        case RaiseForm::READ: {
            stack::top = start + 1;
            const u32 next = read_action_call(branch, view.cells, head + 1, view.tail, &inner, 0, true);
            stack::top = start;
            if (next != view.tail) return false;
            break;
        }
    }
    Cell f = *fn, word = view.cells[head];
    const u32 shape = s.shape;
    // The branch's expression and the native's call, taken before its
    // argument is made, as the lean call takes them.
    budget::steps(EXPRESSION_STEP + CALL_STEP);
    CodeRestore restore;
    Cell code = *branch;
    if (!in_library) code_cell = code;
    if (held) {
        start[1] = *held;
    } else if (message) {
        message_error(start);
    } else {
        if (s.form == RaiseForm::CALL) inner = s.call;
        stack::top = start + 1;
        // Two frames fewer under it: the branch's and the native's.
        if (!make_action_call(inner, &code, view.tail, 2)) return true;
        stack::top = start;
    }
    if (TYPE_OF(start + 1) == TYPE_ERROR && !stack::throw_origin) [[likely]] {
        // Raised as do raises it, without its frame or the branch's: the
        // values its frame would hold laid where it would hold them.
        machine_stack::check();
        start[0] = f;
        stack::top = start + 2;
        Cell value = start[1];
        natives::raise_in_place(&value, &word, 2);
        return true;
    }
    raise_framed(&f, &word, &code, view.tail, shape, start);
    return true;
}

bool raise_read(const Cell* branch, const Cell* fn, node_t callee, u32 missing, Cell* caught) {
    BranchView view;
    u32 head;
    const RaiseSite* const site = raise_site(branch, fn, &view, &head);
    if (!site || stack::throw_origin) return false;
    const RaiseSite& s = *site;
    Cell* const start = stack::top;
    const Cell* held = nullptr;
    // No word of the callee's, whose frame is not open, is read.
    switch (s.form) {
        case RaiseForm::WORD:
            if (view.cells[head + 1].data1 == callee || !(held = peek_word(view.cells + head + 1)) ||
                TYPE_OF(held) != TYPE_ERROR)
                return false;
            break;
        case RaiseForm::CALL:
            if (!s.make || !laid_call_room_q(s.call.args + 1)) return false;
            for (u32 k = 0; k < s.call.args; k++)
                if (TYPE_OF(s.arg + k) == TYPE_WORD && s.arg[k].data1 == callee) return false;
            if (!lay_raise_args(s, series_node(branch), start + 2) || !message_q(s, start)) return false;
            break;
        default:
            return false;
    }
    Cell f = *fn, word = view.cells[head];
    budget::steps(EXPRESSION_STEP + CALL_STEP);
    CodeRestore restore;
    if (!in_library) code_cell = *branch;
    if (held) start[1] = *held;
    else message_error(start);
    machine_stack::check();
    start[0] = f;
    stack::top = start + 2;
    if (!caught) {
        Cell value = start[1];
        natives::raise_in_place(&value, &word, missing);
        return true;
    }
    natives::catch_in_place(start + 1, &word, missing);
    *caught = start[1];
    stack::top = start;
    return true;
}

HeldRead held_operator(const Cell* block, const Cell* cells, u32 stop, u32 tail, const Cell& x, const Cell& refused,
                       u32 missing, Cell* out) {
    // The operator and its right operand end the block: its call raises or
    // gives the block's value, and nothing after it runs.
    const Cell* op;
    const Cell* right = &refused;
    if (stop + 2 != tail || TYPE_OF(cells + stop) != TYPE_WORD || !(op = peek_word(cells + stop)) ||
        TYPE_OF(op) != TYPE_OP)
        return HeldRead::DECLINED;
    if (TYPE_OF(right) == TYPE_UNSET) {
        // As refused_operand has it: a plain literal, or a word holding a
        // value (a paren the read did not make is evaluated in the frames).
        right = cells + stop + 1;
        if (TYPE_OF(right) == TYPE_WORD ? !(right = peek_word(right)) || !held_value_q(TYPE_OF(right))
                                        : !plain_value_q(TYPE_OF(right)))
            return HeldRead::DECLINED;
    }
    Cell fn = *op;
    set_type(&fn, op::wrapped_type(&fn));
    if (TYPE_OF(&fn) != TYPE_NATIVE && TYPE_OF(&fn) != TYPE_ACTION) return HeldRead::DECLINED;
    Cell w = cells[stop], r = *right, code = *block;
    Cell* const start = stack::top;
    Cell* const arguments = stack::arguments;
    CallFrame* const frame_top = stack::frame_top;
    // try's guard, which the raise unwinds to; the frames under it and
    // the block's are counted in the error's `stack` (`missing`).
    Cell guard;
    make_cell(&guard, TYPE_WORD, context::global, static_cast<u32>(words::try_), 0xFFFFFFFF);
    make_cell(&error::thrown, TYPE_NONE);
    stack::mark(&guard, FRAME_TRY);
    CodeRestore restore;
    if (!in_library) code_cell = code;
    // The left operand where the block's frame holds it (resume_simple),
    // at the operator's first slot.
    *start = x;
    u32 next = stop + 1;
    bool made = true;
    u32 code_thrown = 0;
    try {
        made = lean_op_call(&fn, &w, &code, &next, tail, false, &r);
        code_thrown = made ? stack::pending : 0;
    } catch (Throw& t) {
        // A builtin's math raises nothing but errors.
        if (t.value != THROW_ERROR) throw;
        code_thrown = THROW_ERROR;
    }
    if (made && !code_thrown) *out = *start;
    stack::frame_top = frame_top;
    stack::arguments = arguments;
    stack::top = start;
    if (!made) return HeldRead::DECLINED;
    if (!code_thrown) return HeldRead::VALUE;
    Cell* depth = error::field(&error::thrown, error::FIELD_STACK);
    if (TYPE_OF(&error::thrown) == TYPE_ERROR && TYPE_OF(depth) == TYPE_INTEGER) depth->data2 += missing;
    stack::pending = 0;
    frames::take_thrown_error(out);
    system_record.thrown = 0;
    return HeldRead::RAISED;
}

}  // namespace zav::interpreter
