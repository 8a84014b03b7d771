// The lean call: a call of a function!, native! or action! whose
// parameters are evaluated or lit-word ones, made from the callee's call
// record (call_record.h) rather than the generic argument walk; with it the
// calls that need no frames (a conditional whose branch is simple, a
// function whose body is simple over simple arguments, an operator over
// such a call), made without them.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "datatypes/context.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/native.h"
#include "datatypes/op.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "evaluator/actions.h"
#include "evaluator/budget_steps.h"
#include "evaluator/call_record.h"
#include "evaluator/conditional.h"
#include "evaluator/interpreter_fast.h"
#include "evaluator/natives.h"
#include "evaluator/series_fast.h"
#include "runtime/budget.h"
#include "runtime/machine_stack.h"

namespace zav::interpreter {

namespace {

// Room for the <body> frame eval_next opens for an expression, with no
// tracer to see it.
[[gnu::always_inline]] inline bool expression_room_q() {
    return !trace.active && stack::frame_top + 1 < stack::frame_end && stack::top + 2 < stack::end;
}

// An expression that eval_next would run in a <body> frame of its own,
// taken without it where it is simple (see simple_value) and `room` says
// the frame could be opened (expression_room_q): nothing in it can fail or
// be seen. Its value goes into the result slot, with its step; answers the
// position after it, or 0 having done nothing.
[[gnu::always_inline]] inline u32 frameless_next(const Cell* cells, u32 pos, u32 tail, bool room) {
    Cell v;
    u32 stop, next;
    if (!room || !(next = simple_value(cells, pos, tail, &v, &stop))) return 0;
    budget::step();
    *stack::arguments = v;
    return next;
}

}  // namespace

u32 simple_next(const Cell* code) {
    if (!fast_paths_on() || !expression_room_q()) return 0;
    const SeriesBuffer* b = block::buffer_of(code);
    return frameless_next(block::cells_of(b), series_head(code), cell_count(b), true);
}

namespace {

// The call being made: the callee, the word naming it, the code its
// arguments come from (up to `tail`), and whether it is an operator's (its
// left operand at the frame's first slot already).
struct LeanSite {
    Cell* fn;
    Cell* name;
    Cell* code;
    u32 tail;
    bool infix;
};

// The code a lean call fetches its arguments from, as far as it reaches
// now: valid until an argument evaluates code (which may change or move it).
struct CodeView {
    const Cell* cells;
    u32 tail;
    [[gnu::always_inline]] void read(const Cell* code, u32 call_tail) {
        SeriesBuffer* cb = block::buffer_of(code);
        u32 live = cell_count(cb);
        cells = block::cells_of(cb);
        tail = call_tail < live ? call_tail : live;
    }
};

// How a lean call was reached: by a path (its refinement items from
// `ref_item` on), and as an operator's operand, whose expression's stack
// check and step are then taken as the call begins (after the checks that
// may decline it, which change nothing).
struct LeanFrom {
    const Cell* path = nullptr;
    u32 ref_item = 0;
    bool operand = false;
    // read_word_call declined the call already: frameless_function_call
    // would too. Its arguments are then mostly calls (see lean_arg's `calls`),
    // and its caller closes its frame (see lean_unread_call).
    bool unread = false;
    // The call's stack check and steps taken, and frameless_function_call
    // declined it, by the caller (see arg_function_call).
    bool entered = false;
};

// What eval_expression_at does before it evaluates an expression.
[[gnu::always_inline]] inline void expression_step() {
    machine_stack::check();
    budget::step();
}

bool operand_word_call(Cell* code, const Cell* c, u32* pos_io, u32 tail);
bool operand_path_call(Cell* code, const Cell* c, u32* pos_io, u32 tail);

bool arg_word_call(Cell* code, const Cell* c, u32* pos_io, u32 tail);
bool arg_path_call(Cell* code, const Cell* c, u32* pos_io, u32 tail);
// Where an argument's call ended, and whether it was made without frames
// from its site's decoded arguments (then it ran no code and no operator
// follows it). Returned in one register.
struct ArgCallEnd {
    u32 next;
    bool plain;
};
ArgCallEnd arg_function_call(Cell* code, const Cell* c, const Cell* fn_in, u32 pos, u32 tail);

// A get-word argument's value, whatever it is (`:value`), as evaluating it
// gives; false where its word has no slot to read. Out of line: the lean
// calls that inline simple_arg keep their registers.
[[gnu::noinline]] bool get_word_arg(const Cell* c, Cell* out) {
    const Cell* v = peek_word(c);
    if (!v) return false;
    *out = *v;
    return true;
}

// An argument at `pos` (before the view's tail) that lean_arg takes at
// once: a literal that no operator can follow, and (fast tier) a simple
// expression (see simple_value). Its value goes to `out`; answers the
// position after it, or 0 for any other argument. `room` as for simple_value.
[[gnu::always_inline]] inline u32 simple_arg(const CodeView& view, u32 pos, bool prefix, Cell* out,
                                             Room room = Room::CHECK) {
    const Cell* c = view.cells + pos;
    // No operator can follow.
    bool alone = prefix || pos + 1 >= view.tail || TYPE_OF(c + 1) != TYPE_WORD;
    if (alone && plain_value_q(TYPE_OF(c))) {
        *out = *c;
        return pos + 1;
    }
    if (!fast_paths_on()) return 0;
    if (!alone) {
        u32 stop;
        return simple_value(view.cells, pos, view.tail, out, &stop, {}, {room});
    }
    // A word, or an object's field (see object_field), holding a value; or
    // a lit-word, its word (`select obj 'field`).
    node_t ctx;
    const Cell* v = TYPE_OF(c) == TYPE_WORD ? peek_word(c) : TYPE_OF(c) == TYPE_PATH ? object_field(c, &ctx) : nullptr;
    if (!v) {
        if (TYPE_OF(c) == TYPE_GET_WORD) return get_word_arg(c, out) ? pos + 1 : 0;
        if (TYPE_OF(c) != TYPE_LIT_WORD) return 0;
        *out = *c;
        set_type(out, TYPE_WORD);
        return pos + 1;
    }
    if (!held_value_q(TYPE_OF(v))) return 0;
    *out = *v;
    return pos + 1;
}

// A paren (its cells [head, end)) led by a call of a function by word that
// read_word_call reads as a value, with number operators after it up to
// the paren's end as infix_simple does them, read as paren_call reads it
// (`frames` as for read_word_call): its value into *out, its store made and
// kept in `log` with the paren's three steps. False, having stored
// nothing, for any other paren.
// `fn`, where given, is the value the paren's first word holds, found by
// the caller just before.
bool call_paren_value(const Cell* cells, u32 head, u32 end, u32 frames, Cell* out, ArgStores* log,
                      const Cell* fn = nullptr);

// One simple expression at `pos` of `cells` (up to `tail`) as simple_value
// reads it, where a paren may lead it or its own parens' (`(i % n) + 1`)
// and a series reader's call may be any operator's right operand (`x %
// length? s`, see resume_readers): nothing in it can fail or be seen
// either. Its value into *out; answers the position after it, or 0 for any
// other expression. `depth`: the parens around it, each with room for the
// frames its generic evaluation opens, down to PAREN_DEPTH. Where `log` is
// given, a paren of the expression itself (not one inside a paren) may be
// led by a function's call (see call_paren_value), as the lead or an
// operator's right operand (`(rand % 100) * (rand % 50) + 1`): its store
// made and kept in `log`, which the caller undoes where it declines. `lead`:
// the frames the generic path has open around the expression (a call's
// whose argument it is), below those of its parens.
constexpr u32 PAREN_DEPTH = 4;
u32 compound_value(const Cell* cells, u32 pos, u32 tail, Cell* out, u32 depth, ArgStores* log = nullptr,
                   u32 lead = 0) {
    const Cell* c = cells + pos;
    Cell v;
    u32 stop = 0, next;
    if (TYPE_OF(c) == TYPE_PAREN) {
        const SeriesBuffer* b = block::buffer_of(c);
        const u32 head = series_head(c), end = cell_count(b);
        const u32 room = OPERATOR_ROOM * (depth + 2);
        if (depth == PAREN_DEPTH || head >= end || ((b->flags & SERIES_LIBRARY) != 0) != in_library ||
            stack::frame_top + room > stack::frame_end || stack::top + room >= stack::end)
            return 0;
        const Cell* inner = block::cells_of(b);
        // A paren led by a function's call is no simple one: read as a call at once.
        const Cell* called;
        if (log && TYPE_OF(inner + head) == TYPE_WORD && (called = peek_word(inner + head)) &&
            TYPE_OF(called) == TYPE_FUNCTION) {
            if (!call_paren_value(inner, head, end, lead + 2, &v, log, called)) return 0;
        } else if (compound_value(inner, head, end, &v, depth + 1) != end) {
            return 0;
        }
        next = infix_simple(cells, pos + 1, tail, &v, &stop, Room::KNOWN);
    } else if (!(next = simple_value(cells, pos, tail, &v, &stop, {}, {Room::KNOWN})) && !stop) {
        return 0;
    }
    while (!next) {
        next = resume_readers(cells, stop, tail, &v);
        if (!operator_follows(cells, next, tail)) break;
        // An operator whose right operand is a paren led by a call.
        const Cell* op;
        FastOp kind;
        const Cell* paren = cells + next + 1;
        Cell right;
        if (!log || next + 1 >= tail || TYPE_OF(paren) != TYPE_PAREN || !(op = peek_word(cells + next)) ||
            (kind = fast_op_of(op)) == FAST_NONE || !number_q(&v))
            return 0;
        const SeriesBuffer* b = block::buffer_of(paren);
        const u32 head = series_head(paren), end = cell_count(b);
        if (head >= end || ((b->flags & SERIES_LIBRARY) != 0) != in_library ||
            !call_paren_value(block::cells_of(b), head, end, lead + 3, &right, log) || !number_q(&right) ||
            !fast_compute(kind, &v, &right))
            return 0;
        // The operator's call and its operand's expression, as operator_paren_call takes them.
        log->steps += OPERATOR_STEPS;
        next = infix_simple(cells, next + 2, tail, &v, &stop, Room::KNOWN);
    }
    *out = v;
    return next;
}

// An argument simple_arg declined that compound_value takes, pushed;
// answers the position after it, or 0, having done nothing, for any other
// argument. One found not so is left to eval_sub at once the next time
// (see refused_read). Calls in its parens take the steps of the argument's
// expression and theirs (as paren_call and operator_paren_call take them).
[[gnu::noinline]] u32 compound_arg(const CodeView& view, u32 pos) {
    const u64 key = refusal_key(view.cells + pos);
    if (refused_read(key) == key || !fast_paths_on() || stack::top + 1 >= stack::end || !operator_room_q()) return 0;
    ArgStores log;
    Cell v;
    const u32 next = compound_value(view.cells, pos, view.tail, &v, 0, &log);
    if (!next || (log.steps && !budget::fits(log.steps + EXPRESSION_STEP))) {
        log.undo();
        refused_read(key) = key;
        return 0;
    }
    if (log.steps) budget::steps(log.steps + EXPRESSION_STEP);
    *stack::top++ = v;
    return next;
}

// A call by word of a series reader (`fn`, at `pos`; see
// simple_series_read) whose arguments compound_value takes, where
// simple_arg declined it (an argument is no simple one): parens in them may
// be led by calls that store (see call_paren_value). Its value into *out,
// with the steps of the paths it stands for added to log->steps: the
// reader's argument and call (eval_word_arg, the lean call), and those
// compound_arg takes for each argument holding calls. Answers the position
// after it, its stores kept in `log`, or 0, having done nothing, for any
// other; one found not so is left to the lean call at once the next time.
[[gnu::always_inline]] inline u32 reader_value_at(const Cell* fn, const CodeView& view, u32 pos, Cell* out,
                                                  ArgStores* log) {
    // Apart from simple_series_read's refusal of the same call.
    const u64 key = refusal_key(view.cells + pos) ^ 1;
    const CallRecord* rec;
    if (refused_read(key) == key || !(rec = call_record(fn, TYPE_ACTION)) || (rec->shape & SHAPE_LIT_MASK) ||
        !frameless_machine_room_q() || stack::frame_top + OPERATOR_ROOM + 2 > stack::frame_end)
        return 0;
    const u32 n = rec->shape & SHAPE_ARGS_MASK;
    Cell* const start = stack::top;
    // Read over the reader's frame as the lean call lays it: its value and arguments.
    if (n == 0 || n > 2 || start + 1 + n + OPERATOR_ROOM >= stack::end) return 0;
    stack::top = start + 1 + n;
    const u32 before = log->steps;
    Cell a[2];
    u32 next = pos + 1;
    for (u32 i = 0; i < n && next; i++) {
        const u32 steps = log->steps;
        if ((next = compound_value(view.cells, next, view.tail, a + i, 0, log, 1)) &&
            !(rec->type_bits[i] >> TYPE_OF(a + i) & 1))
            next = 0;
        if (log->steps != steps) log->steps += EXPRESSION_STEP;
    }
    stack::top = start;
    // A value the call gives that a simple one cannot be is left to it.
    if (!next || !actions::read_series(native::entry_of(fn), a, out) || !held_value_q(TYPE_OF(out)) ||
        !budget::fits(log->steps - before + CALL_EXPRESSION_STEPS)) {
        log->undo();
        refused_read(key) = key;
        return 0;
    }
    log->steps += CALL_EXPRESSION_STEPS;
    return next;
}

// The same, its value pushed and its steps taken.
[[gnu::noinline]] u32 reader_call_arg(const Cell* fn, const CodeView& view, u32 pos) {
    ArgStores log;
    Cell v;
    const u32 next = reader_value_at(fn, view, pos, &v, &log);
    if (!next) return 0;
    budget::steps(log.steps);
    *stack::top++ = v;
    return next;
}

// An argument that simple_arg declined and that is no call by word, pushed:
// by compound_arg where it takes it, else evaluated (eval_sub). Out of
// line: the arguments simple_arg takes keep their registers. The view by
// value: the lean call's stays in its registers.
[[gnu::noinline]] u32 expression_arg(Cell* code, CodeView view, u32 pos, u32 tail) {
    constexpr u64 leads = PLAIN_TYPES | 1ull << TYPE_WORD | 1ull << TYPE_PATH | 1ull << TYPE_PAREN;
    const u32 t = TYPE_OF(view.cells + pos);
    if (t < 64 && (leads >> t & 1))
        if (const u32 next = compound_arg(view, pos)) return next;
    return eval_sub(code, pos, tail, false);
}

// One argument of a lean call at `pos`, pushed. A literal that no operator
// can follow, and (fast tier) a simple expression (a word holding a plain
// value, number operators after it) are pushed at once, as their
// expression would push them: nothing in them can fail, recurse or loop, so
// they take no budget step. An operator's operand that is a call is made
// by operand_word_call or operand_path_call. Any other expression is
// evaluated; after either, `view` and `rec` are made current again.
// `param` names a missing argument. `calls`: the call's arguments are
// mostly calls (see LeanFrom's `unread`), a function's led by its word
// made at once, the word looked up once, without simple_arg's try.
[[gnu::always_inline]] inline u32 lean_arg(const LeanSite& s, u32 type, const CallRecord*& rec, node_t more,
                                           CodeView& view, u32 param, u32 pos, bool prefix, bool calls = false) {
    if (pos >= view.tail) [[unlikely]] {
        no_arg(s.fn, s.name, param);
        return pos;
    }
    const Cell* c = view.cells + pos;
    const Cell* called;
    bool done = false;
    if (calls && TYPE_OF(c) == TYPE_WORD && fast_paths_on() && (called = peek_word(c)) &&
        TYPE_OF(called) == TYPE_FUNCTION) {
        // A call made from its site's decoded arguments without frames ran
        // no code: where no buffer moved or decoded block was written since
        // (the code is one), the view still holds.
        const u64 epoch = memory::buffer_epoch;
        const ArgCallEnd call = arg_function_call(s.code, c, called, pos, view.tail);
        pos = call.next;
        if (call.plain && epoch == memory::buffer_epoch) [[likely]] {
            // Such a call allocates nothing, so no collection ran: only the
            // callee's record made anew can have taken the slot.
            if (rec->more != more) [[unlikely]] rec = call_record(s.fn, type);
            return pos;
        }
        done = true;
    } else if (stack::top + 1 < stack::end) {
        Cell v;
        if (u32 next = simple_arg(view, pos, prefix, &v)) {
            *stack::top++ = v;
            return next;
        }
    }
    // The calls' position apart: `pos` itself stays in a register.
    u32 at = pos;
    done = done || (fast_paths_on() &&
                    (TYPE_OF(c) == TYPE_WORD   ? (prefix ? operand_word_call(s.code, c, &at, view.tail)
                                                         : arg_word_call(s.code, c, &at, view.tail))
                     : TYPE_OF(c) == TYPE_PATH ? (prefix ? operand_path_call(s.code, c, &at, view.tail)
                                                         : arg_path_call(s.code, c, &at, view.tail))
                                               : false));
    pos = at;
    if (!done) pos = prefix ? eval_sub(s.code, pos, s.tail, true) : expression_arg(s.code, view, pos, s.tail);
    if (exiting()) [[unlikely]] return pos;
    if (!record_current(rec, more)) rec = call_record(s.fn, type);
    view.read(s.code, s.tail);
    return pos;
}

// A lit-word parameter's argument at `pos`, pushed as fetch_arg takes it
// (push_literal_arg); at the tail it is unset where the parameter takes
// unset, else missing. Code may run: the caller makes its record and view
// current after it. All by value: the lean call keeps its record, view
// and site in registers.
[[gnu::noinline]] u32 lit_arg(LeanSite s, const CallRecord* rec, CodeView view, u32 param, u32 pos) {
    if (pos >= view.tail) {
        if (!(rec->type_bits[param] >> TYPE_UNSET & 1)) {
            no_arg(s.fn, s.name, param);
            return pos;
        }
        make_cell(stack::push_star(), TYPE_UNSET);
        return pos;
    }
    Cell v = view.cells[pos];
    push_literal_arg(&v, s.code, pos, s.tail);
    return pos + 1;
}

// The plain arguments from the `first` on, each checked against its
// parameter's types as it comes.
[[gnu::always_inline]] inline u32 lean_args(const LeanSite& s, u32 type, const CallRecord*& rec, node_t more,
                                            CodeView& view, u32 args, u32 pos, u32 first = 0, bool calls = false) {
    // False, the error raised pending, for an argument not of its types.
    auto check = [&](u32 i) {
        u32 t = TYPE_OF(stack::top - 1);
        if (t < 64 && (rec->type_bits[i] >> t & 1)) [[likely]] return true;
        expect_arg(s.fn, s.name, stack::top - 1, i);
        return false;
    };
    u32 i = first;
    if (s.infix) {
        stack::top = stack::arguments + 1;  // the left operand
        if (!check(i++)) [[unlikely]] return pos;
    }
    const u32 lit = rec->shape >> SHAPE_LIT_SHIFT;
    for (; i < args; i++) {
        if (lit >> i & 1) [[unlikely]] {
            pos = lit_arg(s, rec, view, i, pos);
            if (exiting()) [[unlikely]] return pos;
            // Code may have run: the record and the code as they are now.
            if (!record_current(rec, more)) rec = call_record(s.fn, type);
            view.read(s.code, s.tail);
        } else pos = lean_arg(s, type, rec, more, view, i, pos, s.infix, calls);
        if (exiting()) [[unlikely]] return pos;
        if (!check(i)) [[unlikely]] return pos;
    }
    return pos;
}

// The arguments of the refinement at cache index `c`, fetched in order:
// pushed, or for a function or routine stored into the slots after its
// logic cell.
[[gnu::always_inline]] inline u32 lean_refinement_args(const LeanSite& s, u32 type, const CallRecord*& rec,
                                                       node_t more, CodeView& view, u32 c, u32 pos, i32 slot) {
    for (u32 k = c + 1;; k++) {
        auto [entries, n] = cache_entries(rec->cache_node, rec->cache_head);
        if (k >= n || TYPE_OF(entries + k) != TYPE_TYPESET) break;
        pos = lean_arg(s, type, rec, more, view, k, pos, false);
        if (exiting()) [[unlikely]] return pos;
        const Cell* e = cache_entries(rec->cache_node, rec->cache_head).cells + k;
        if (!typeset::has(e, TYPE_OF(stack::top - 1))) [[unlikely]] {
            expect_arg(s.fn, s.name, stack::top - 1, k);
            return pos;
        }
        if (type == TYPE_FUNCTION || type == TYPE_ROUTINE) {
            stack::arguments[slot + static_cast<i32>(k - c)] = stack::top[-1];
            stack::top--;
        }
    }
    return pos;
}

// After the callee ran: its frame closed, its value where the expression's
// value goes (pushed over the callee, or the caller's frame result).
[[gnu::always_inline]] inline void lean_return(const LeanSite& s, u32 pos, bool sub) {
    call_return(s.code, pos, s.name, sub, s.infix);
}

}  // namespace


void call_builtin(u32 type, u32 index, const i32* refs, bool tried) {
    errors_pending([&] {
        if (type == TYPE_NATIVE) natives::call(index, false, refs);
        else actions::call_generic(index, refs, tried);
    });
}

// Out of line: the operator calls around it stay small.
[[gnu::noinline]] void call_builtin_plain(u32 type, u32 index) {
    i32 refs[32];
    std::memset(refs, 0xFF, 4 * sizeof(i32));
    call_builtin(type, index, refs);
}


namespace {

[[gnu::always_inline]] inline u32 conditional_call_inline(Cell* fn, Cell* name, Cell* code, bool sub,
                                                          const Conditional& c) {
    return conditional_frame(fn, name, code, sub, c, enter_branch);
}

// A call of `return`, `exit`, `break` or `continue` (`fn`, its argument
// from `pos` of `view`) by word, return's argument one simple_arg takes at
// once and of its parameter's types, whose exit has a target: once that is
// known nothing in the call can fail or be seen, so the exit can be made
// without the native's frame, which it would close at once. Answers the
// position after the call, its exit in *out; 0, having done nothing, for
// any other call and where the exit would raise (no target). The caller
// checked the fast paths are on and for room on both stacks.
[[gnu::always_inline]] inline bool exit_native_q(const Cell* fn) {
    static_assert(natives::N_CONTINUE == natives::N_BREAK + 1 && natives::N_EXIT == natives::N_BREAK + 2 &&
                  natives::N_RETURN == natives::N_BREAK + 3);
    return native::entry_of(fn) - natives::N_BREAK <= natives::N_RETURN - natives::N_BREAK;
}
struct ExitCall {
    CallFrame* target;
    u32 code;
    Cell value;
};
[[gnu::always_inline]] inline u32 read_exit_call(const Cell* fn, const CodeView& view, u32 pos, ExitCall* out) {
    const u32 index = native::entry_of(fn);
    if (!exit_native_q(fn)) return 0;
    // The natives' own specs: return takes one argument, the others none
    // by word (break's refinement is named by a path).
    const CallRecord* rec = call_record(fn, TYPE_NATIVE);
    const u32 args = index == natives::N_RETURN;
    if (!rec || (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) != args) return 0;
    make_cell(&out->value, TYPE_UNSET);
    if (args && (pos >= view.tail || !(pos = simple_arg(view, pos, false, &out->value)) ||
                 !(rec->type_bits[0] >> TYPE_OF(&out->value) & 1)))
        return 0;
    if (!(out->target = stack::exit_target(index <= natives::N_CONTINUE))) return 0;
    static constexpr u32 codes[] = {THROW_BREAK, THROW_CONTINUE, THROW_EXIT, THROW_RETURN};
    out->code = codes[index - natives::N_BREAK];
    return pos;
}

// The set-words of simple values that lead a branch ending with an exit,
// read before anything is stored.
constexpr u32 BRANCH_STORES = 4;
struct BranchStores {
    u32 count = 0;
    Cell* slot[BRANCH_STORES];
    Cell value[BRANCH_STORES];
};
[[gnu::always_inline]] inline void store_branch(const BranchStores& st) {
    for (u32 k = 0; k < st.count; k++) {
        context::note_store(st.slot[k]);
        *st.slot[k] = st.value[k];
    }
}

// Whether the cells [pos, end) may read a slot `st` stores: paths and
// parens, which could, count as reading one.
[[gnu::always_inline]] inline bool reads_stored(const Cell* cells, u32 pos, u32 end, const BranchStores& st) {
    for (const Cell* c = cells + pos; c < cells + end; c++) {
        const u32 t = TYPE_OF(c);
        if (t == TYPE_PATH || t == TYPE_PAREN) return true;
        if (t != TYPE_WORD) continue;
        const Cell* slot = context::peek_slot(c);
        for (u32 k = 0; k < st.count; k++)
            if (slot == st.slot[k]) return true;
    }
    return false;
}

}  // namespace

// The conditionals taken without their frames check CONDITIONAL_ROOM once;
// their condition's and branch's readers then check no room of their own.
static_assert(CONDITIONAL_ROOM >= 4 + OPERATOR_ROOM, "a conditional's room covers its frames and operators");

// branch_action_call without its checks, the call at `at` of the branch:
// the branch's expression there (an error's `near`). Inline in both its
// callers: the branch of one call keeps its one call.
[[gnu::always_inline]] inline void made_branch_call(const Cell* branch, u32 at, ActionCall& call, u32 frames,
                                                    Cell* out) {
    Cell code = *branch;
    series_head(&code) = at;
    CodeRestore restore;
    if (!in_library) code_cell = code;
    if (make_action_call(call, &code, cell_count(block::buffer_of(branch)), frames)) *out = call.value;
}

// A branch's stores (`st`, read) then one action's call at `pos` of `view`
// that read_action_call reads (`call.outer` as for it), reading no word
// they store: the stores made with their steps, then the call as
// action_branch makes it, as the branch's expression at `pos` (an error's
// `near`). False, having done nothing, for any other call. The caller
// checked what branch_action_call checks but the budget.
[[gnu::noinline]] bool stores_then_call(const Cell* branch, const CodeView& view, u32 pos, const BranchStores& st,
                                        const BranchCall& call, Cell* out) {
    ActionCall ac;
    // The stores' expressions, then the call's expression and call.
    if (!budget::fits(st.count * EXPRESSION_STEP + EXPRESSION_STEP + CALL_STEP) ||
        reads_stored(view.cells, pos, view.tail, st) ||
        read_action_call(branch, view.cells, pos, view.tail, &ac, call.outer) != view.tail)
        return false;
    budget::steps(st.count * EXPRESSION_STEP);
    store_branch(st);
    made_branch_call(branch, pos, ac, call.frames, out);
    return true;
}

// A conditional's branch of set-words of simple values, none reading a word
// stored before it, then an exit call read_exit_call takes, or no exit
// after at least one store: nothing in it can fail or be seen, so its
// stores and exit are made without the branch's frame and the
// conditional's (not open yet), which the exit would close at once; with
// no exit the branch's value, the last one stored, goes into *out. Takes
// the steps of the branch's expressions, and with an exit `steps` (those
// of the conditional's call, and of its expression where no frame took
// it) and the exit call's. Where `call` is given, the stores may be
// followed by an action's call instead (see stores_then_call), whose
// value goes into *out. False, having done nothing, for any other
// branch and near either stack's or the budget's end. The fast paths are
// on (the caller checked).
[[gnu::noinline]] bool branch_exit(const Cell* branch, u32 steps, Cell* out, const BranchCall* call) {
    SeriesBuffer* b = block::buffer_of(branch);
    const CodeView view{block::cells_of(b), cell_count(b)};
    u32 pos = series_head(branch);
    if (((b->flags & SERIES_LIBRARY) != 0) != in_library || !conditional_room_q())
        return false;
    // The set-words, each with its plain slot as fast_set_word stores, none
    // reading a word stored before it.
    BranchStores st;
    while (pos < view.tail && TYPE_OF(view.cells + pos) == TYPE_SET_WORD) {
        if (st.count == BRANCH_STORES) return false;
        Cell* slot = context::plain_slot(view.cells + pos);
        u32 stop;
        const u32 next = slot ? simple_value(view.cells, pos + 1, view.tail, &st.value[st.count], &stop, {},
                                             {Room::KNOWN, nullptr, false})
                              : 0;
        if (!next || (st.count && reads_stored(view.cells, pos + 1, next, st))) return false;
        st.slot[st.count++] = slot;
        pos = next;
    }
    if (pos == view.tail && st.count) {
        if (!budget::fits(st.count * EXPRESSION_STEP)) return false;
        budget::steps(st.count * EXPRESSION_STEP);
        store_branch(st);
        *out = st.value[st.count - 1];
        return true;
    }
    // Then the exit, its argument reading none of them either.
    const Cell* fn;
    ExitCall e;
    if (pos >= view.tail || TYPE_OF(view.cells + pos) != TYPE_WORD || !(fn = peek_word(view.cells + pos)) ||
        !machine_stack::room_q(machine_stack::STEP_ROOM))
        return false;
    if (TYPE_OF(fn) == TYPE_ACTION) return call && st.count && stores_then_call(branch, view, pos, st, *call, out);
    // The steps of the branch's expressions and of the exit's call.
    steps += st.count * EXPRESSION_STEP + EXPRESSION_STEP + CALL_STEP;
    if (TYPE_OF(fn) != TYPE_NATIVE || !budget::fits(steps) || read_exit_call(fn, view, pos + 1, &e) != view.tail ||
        (st.count && reads_stored(view.cells, pos + 1, view.tail, st)))
        return false;
    budget::steps(steps);
    store_branch(st);
    stack::exit_to(e.target, e.code, &e.value);
    return true;
}

// The value a branch made without its frame leaves where the frame would
// (its first cell, then the chooser's result), unless it exited.
[[gnu::always_inline]] inline void branch_value(const Cell& v) {
    if (exiting()) [[unlikely]] return;
    *stack::top++ = v;
    *stack::arguments = v;
}

// What leads a chosen branch, for the reader that may make it without
// frames: a set-word (STORES) or a word holding an exit native (EXIT),
// which only branch_exit can take; a word holding a function!, or a native
// or action that simple_value does not call and no conditional (`[append s
// x]`, `[print x]`), which neither reader takes (FRAMED: the branch needs
// its frames); anything else (OTHER), which only simple_branch_value can
// take. One look-up, where the readers would each make their own.
// An append by word (APPEND) may be made without frames too (see
// append_branch), and a call of another action (ACTION, see action_branch)
// where nothing holds the code's cells across it.
enum class BranchLead { OTHER, STORES, EXIT, APPEND, ACTION, FRAMED };
[[gnu::always_inline]] inline BranchLead branch_lead(const Cell* code) {
    const SeriesBuffer* b = block::buffer_of(code);
    const u32 head = series_head(code);
    const u32 tail = cell_count(b);
    if (head >= tail) return BranchLead::OTHER;
    const Cell* c = block::cells_of(b) + head;
    if (TYPE_OF(c) == TYPE_SET_WORD) return BranchLead::STORES;
    const Cell* fn;
    if (TYPE_OF(c) != TYPE_WORD || !(fn = peek_word(c))) return BranchLead::OTHER;
    const u32 t = TYPE_OF(fn);
    if (t == TYPE_FUNCTION) return BranchLead::FRAMED;
    if (!builtin_q(t)) return BranchLead::OTHER;
    if (t == TYPE_NATIVE && exit_native_q(fn)) return BranchLead::EXIT;
    if (t == TYPE_ACTION && native::entry_of(fn) == ACT_APPEND) return BranchLead::APPEND;
    if (simple_builtin_q(fn) || (t == TYPE_NATIVE && TYPE_OF(block::cells_of(b) + tail - 1) == TYPE_BLOCK))
        return BranchLead::OTHER;
    return t == TYPE_ACTION ? BranchLead::ACTION : BranchLead::FRAMED;
}

// A chosen branch that is one append by word, made as a loop body's
// statement is without its frames (frameless_append: nothing in it can fail,
// allocate or be seen), with the steps of the branch's expression and of
// the call; false, having done nothing, for any other. The caller made
// sure of CONDITIONAL_ROOM, which covers the frames the append would open.
[[gnu::noinline]] bool append_branch(const Cell* branch, Cell* out) {
    const SeriesBuffer* b = block::buffer_of(branch);
    // The branch's expression, then the most the append asks room for (of a
    // call's value: append_call_value), before that step is taken.
    if (((b->flags & SERIES_LIBRARY) != 0) != in_library || !budget::fits(EXPRESSION_STEP + APPEND_CALL_STEPS))
        return false;
    const Cell* cells = block::cells_of(b);
    const u32 head = series_head(branch);
    const u32 tail = cell_count(b);
    bool retry, called;
    if (!frameless_append(peek_word(cells + head), cells, head, tail, out, &retry, &called, tail)) return false;
    budget::step();
    return true;
}

// A branch's put into a map! (`put counts word n + 1`, its arguments laid
// above the top) that map::put_in_place makes: as the action makes it, with
// the steps of the call (its expression's and its own), without its frame,
// as nothing in it can fail, allocate or be seen. False, having done
// nothing, for any other call.
[[gnu::always_inline]] inline bool branch_put(const ActionCall& call, Cell* out) {
    Cell* const a = stack::top + 1;
    if (!fast_paths_on() || native::entry_of(&call.fn) != ACT_PUT || call.args != 3 || TYPE_OF(a) != TYPE_MAP ||
        !map::put_in_place(a, a + 1, a + 2, false))
        return false;
    budget::steps(EXPRESSION_STEP + CALL_STEP);
    *out = a[2];
    return true;
}

bool branch_action_call(const Cell* branch, ActionCall& call, u32 frames, Cell* out) {
    const SeriesBuffer* b = block::buffer_of(branch);
    if (((b->flags & SERIES_LIBRARY) != 0) != in_library || !conditional_room_q() ||
        !budget::fits(EXPRESSION_STEP + CALL_STEP) || !machine_stack::room_q(machine_stack::STEP_ROOM))
        return false;
    if (!branch_put(call, out)) made_branch_call(branch, series_head(branch), call, frames, out);
    return true;
}

// A chosen branch that is one call of an action read_action_call reads:
// made at once as the branch's one expression, with its steps and the
// call's, without the branch's frame and the others of the `frames` the
// generic path would have open under the call (an error it raises counts
// them in its `stack`); the running code is the branch meanwhile, as in its
// frame (an error's `near`). Its value into *out; false, having done
// nothing, for any other branch. The caller made sure of CONDITIONAL_ROOM
// and holds no cell of code across it (the call may allocate). `outer`:
// the node of a block whose cells its caller holds as they are (0: none),
// which the call must not change either.
[[gnu::noinline]] bool action_branch(const Cell* branch, u32 frames, Cell* out, node_t outer = 0) {
    const SeriesBuffer* b = block::buffer_of(branch);
    ActionCall call;
    return read_action_call(branch, block::cells_of(b), series_head(branch), cell_count(b), &call, outer) ==
               cell_count(b) &&
           branch_action_call(branch, call, frames, out);
}

// A chosen branch made without frames where it can be (see branch_lead):
// its value into *out, or its stores and exit made (pending); false,
// having done nothing, for a branch that needs its frames. `steps` as for
// branch_exit; `frames`: the frames it would be evaluated in, as for
// simple_branch_value.
[[gnu::always_inline]] inline bool frameless_branch_led(BranchLead lead, const Cell* branch, u32 steps, Cell* out,
                                                        u32 frames = 2) {
    switch (lead) {
        case BranchLead::OTHER:
            return simple_branch_value(branch, frames, out, true);
        case BranchLead::STORES:
        case BranchLead::EXIT:
            return branch_exit(branch, steps, out);
        case BranchLead::APPEND:
            return append_branch(branch, out);
        case BranchLead::ACTION:
            return action_branch(branch, frames, out);
        default:
            return false;
    }
}

[[gnu::always_inline]] inline bool frameless_branch(const Cell* branch, u32 steps, Cell* out, u32 frames = 2) {
    return frameless_branch_led(branch_lead(branch), branch, steps, out, frames);
}

void run_branch(const Cell* code) {
    if (TYPE_OF(code) == TYPE_BLOCK && fast_paths_on()) {
        Cell v;
        switch (branch_lead(code)) {
            case BranchLead::FRAMED:
                // Neither reader would take it: entered at once, a call
                // leading it made by the lean call (see branch_call).
                return enter_branch(code);
            case BranchLead::STORES: {
                // Stores then an action's call too, as action_branch makes one below.
                const BranchCall made{1, 0};
                if (branch_exit(code, 0, &v, &made)) return branch_value(v);
                break;
            }
            case BranchLead::EXIT:
                if (branch_exit(code, 0, &v)) return branch_value(v);
                break;
            case BranchLead::APPEND:
                if (conditional_room_q() && append_branch(code, &v))
                    return branch_value(v);
                return enter_branch(code);
            case BranchLead::ACTION:
                if (conditional_room_q() && action_branch(code, 1, &v)) return branch_value(v);
                return enter_branch(code);
            default:
                break;
        }
    }
    run_block(code);
}

void evaluate_branch(Cell* code) {
    Cell v;
    if (TYPE_OF(code) == TYPE_BLOCK && fast_paths_on() && conditional_room_q() &&
        frameless_branch(code, BLOCK_STEP, &v, 1))
        return branch_value(v);
    evaluate(code, true);
}

void evaluate_held(Cell* code) {
    // The library's guarded blocks start with natives and routines, which
    // the branch's call would only turn away: they go the general way.
    if (block::buffer_of(code)->flags & SERIES_LIBRARY) return evaluate(code, true);
    // evaluate's checks, less its rooted copy: the value stack holds the block.
    machine_stack::check();
    budget::step();
    enter_held(code);
}

namespace {

// The record of `switch` (`fn`) where its spec is the native's own; null
// for one made from a spec of its own.
[[gnu::always_inline]] inline const CallRecord* switch_record(const Cell* fn) {
    const CallRecord* rec = call_record(fn, TYPE_NATIVE);
    return rec && rec->conditional ? rec : nullptr;
}

// The arguments of `switch value [cases]` from `pos` of `cells`, up to
// `tail` (with `fallback`, a literal default block after the cases): the
// value one simple expression (see simple_value), the cases a literal block
// with no operator after the last block. Reads the call and chooses its
// branch as the native does (natives::switch_match) without evaluating
// anything or pushing: the branch into *branch (null: none, the call's
// value none), the position after the call answered; 0 for any other shape.
[[gnu::always_inline]] inline u32 read_switch(const Cell* cells, u32 pos, u32 tail, const Cell** branch,
                                              bool fallback = false) {
    Cell value;
    u32 stop;
    const u32 next = simple_value(cells, pos, tail, &value, &stop);
    // Values whose comparison is the runtime's own, which calls nothing and
    // cannot fail.
    static constexpr u64 compared = PLAIN_TYPES | 1ull << TYPE_WORD | 1ull << TYPE_LIT_WORD |
                                    1ull << TYPE_GET_WORD | 1ull << TYPE_SET_WORD | 1ull << TYPE_ISSUE |
                                    1ull << TYPE_REFINEMENT;
    const u32 end = next + 1 + fallback;
    if (!next || end > tail || TYPE_OF(cells + next) != TYPE_BLOCK ||
        (fallback && TYPE_OF(cells + next + 1) != TYPE_BLOCK) || operator_follows(cells, end, tail) ||
        !(TYPE_OF(&value) < 64 && (compared >> TYPE_OF(&value) & 1)))
        return 0;
    if (!natives::switch_match(&value, cells + next, branch) && fallback) *branch = cells + next + 1;
    return end;
}

// The branch a switch read by read_switch chose, not one made without
// frames: run as the native runs it, in the native's frame (its first
// argument the branch, as the native leaves it), opened now. Answers the
// position after the call.
[[gnu::noinline]] u32 switch_frame(Cell* fn, Cell* name, Cell* code, bool sub, const Cell* branch, u32 next) {
    machine_stack::check();
    budget::step();
    const Cell chosen = *branch;
    stack::push(fn);
    stack::mark_kind82(name);
    Cell* a = stack::top;
    a[0] = chosen;
    stack::top = a + 1;
    enter_branch(a);
    if (exiting()) [[unlikely]] return next;
    call_return(code, next, name, sub, false);
    return next;
}

// frameless_conditional's switch.
[[gnu::noinline]] u32 frameless_switch(const Cell* fn, const Cell* cells, u32 pos, u32 tail, Cell* out) {
    const Cell* branch;
    const u32 next = switch_record(fn) ? read_switch(cells, pos + 1, tail, &branch) : 0;
    if (!next) return 0;
    // Its caller holds the code's cells: no branch that may allocate.
    if (!branch) make_cell(out, TYPE_NONE);
    else if (branch_lead(branch) == BranchLead::ACTION || !frameless_branch(branch, CALL_EXPRESSION_STEPS, out)) return 0;
    return next;
}

}  // namespace

FramedConditional framed_if;

namespace {

// A conditional (`fn` at `pos`) whose condition's value is made (`c`, a
// function's call where `call`), made in the body's frame from it (see
// framed_if): answers `pos` with FRAMED_IF, `out` none.
[[gnu::noinline]] u32 framed_action_conditional(const Cell* fn, const Conditional& c, bool call, u32 pos,
                                                Cell* out) {
    framed_if.c = c;
    framed_if.fn = *fn;
    framed_if.call = call;
    framed_if.plan = false;
    make_cell(out, TYPE_NONE);
    return pos | FRAMED_IF;
}

// The rest of frameless_conditional (at `pos`) once `c` is read, its
// condition a function's call where `call`.
[[gnu::always_inline]] inline u32 frameless_chosen(const Cell* fn, const Conditional& c, bool call, u32 pos,
                                                   Cell* out) {
    if (!c.branch) {
        make_cell(out, TYPE_NONE);
    } else {
        // Its callers hold the code's cells: a branch that may allocate
        // is made in the body's frame.
        const BranchLead lead = branch_lead(c.branch);
        if (lead == BranchLead::FRAMED || lead == BranchLead::ACTION) [[unlikely]]
            return framed_action_conditional(fn, c, call, pos, out);
        // The steps of the conditional's expression and of its call, and
        // of a call in its condition (taken by an exit), then the branch's.
        if (!frameless_branch_led(lead, c.branch, CALL_EXPRESSION_STEPS + (call ? CALL_EXPRESSION_STEPS : 0), out))
            return 0;
        if (exiting()) return c.next;
    }
    if (call) budget::steps(CALL_EXPRESSION_STEPS);
    return c.next;
}

}  // namespace

u32 frameless_conditional(const Cell* fn, const Cell* cells, u32 pos, u32 tail, Cell* out) {
    if (!conditional_room_q()) return 0;
    Conditional c;
    bool call;
    if (!read_conditional(fn, cells, pos + 1, tail, &c, {Room::KNOWN}, CallCondition::FLAGGED, &call))
        return native::entry_of(fn) == natives::N_SWITCH ? frameless_switch(fn, cells, pos, tail, out) : 0;
    return frameless_chosen(fn, c, call, pos, out);
}

Conditional chosen_conditional(const Cell* fn, const Cell* cond, const Cell* cells, u32 at) {
    const natives::Branching& br = natives::branching_of(native::entry_of(fn));
    const u32 count = br.blocks;
    const Cell* b = cells + at;
    const bool yes = logic::is_true(cond) == br.when;
    return {*cond, b, yes ? b : count == 2 ? b + 1 : nullptr, count, at + count};
}

u32 made_conditional(const Cell* fn, const Cell* cond, u32 pos, const Cell* cells, u32 at, bool call, u8* declined,
                     node_t body, Cell* out) {
    if (!conditional_room_q()) return 0;
    const Conditional c = chosen_conditional(fn, cond, cells, at);
    const bool yes = c.branch == c.blocks;
    // The condition is made: a branch these readers decline is made in the
    // body's frame, never by making the condition again, and not offered
    // to them again.
    const u8 bit = yes ? 1 : 2;
    if (!(*declined & bit)) {
        const BranchLead lead = body && !call && c.branch ? branch_lead(c.branch) : BranchLead::FRAMED;
        if (lead == BranchLead::ACTION) {
            // As frameless_action_conditional makes it.
            if (action_branch(c.branch, 3, out, body)) return c.next;
        } else if (lead == BranchLead::STORES) {
            // As frameless_chosen makes it, or stores then an action's call.
            const BranchCall made{3, body};
            if (branch_exit(c.branch, CALL_EXPRESSION_STEPS, out, &made)) return c.next;
        } else if (const u32 next = frameless_chosen(fn, c, call, pos, out)) {
            return next;
        }
        *declined |= bit;
    }
    return framed_action_conditional(fn, c, call, pos, out);
}

namespace {
u32 unheld_condition(Cell* fn, Cell* name, Cell* code, const Cell& cond, u32 pos, u32 tail, bool sub);
}  // namespace

u32 framed_conditional(const FramedConditional& k, Cell* code, u32 pos) {
    // As the frame's expression finds them: its step taken first, then the
    // lean call's checks (direct_conditional's room, condition_call's
    // budget where the condition is a call).
    if (!fast_paths_on() || !budget::fits(k.call ? CALL_EXPRESSION_STEPS + CALL_EXPRESSION_STEPS : 0) ||
        !conditional_room_q())
        return 0;
    if (k.call) budget::steps(CALL_EXPRESSION_STEPS);
    Cell fn = k.fn;
    Cell name = block::cells_of(block::buffer_of(code))[pos];
    // An action's call in the condition may answer unset, which the
    // native's parameter checks.
    if (!held_value_q(TYPE_OF(&k.c.cond))) [[unlikely]]
        return unheld_condition(&fn, &name, code, k.c.cond, k.c.next - k.c.count, cell_count(block::buffer_of(code)),
                                false);
    return conditional_call_inline(&fn, &name, code, false, k.c);
}

namespace {


// A branch chosen before anything was pushed (null: none, the value none),
// the call ending before `next`: made without the frames where it is simple
// (see simple_branch_value) or one branch_exit makes, its value left where
// lean_return leaves it; else `framed` runs it in the chooser's frame and
// answers the position after the call. The position reached into *pos_io.
// The caller made sure of CONDITIONAL_ROOM above `start`.
template <class Framed>
[[gnu::always_inline]] inline void chosen_branch(Cell* start, const Cell* branch, u32 next, u32* pos_io, bool sub,
                                                 Framed framed) {
    Cell v;
    if (!branch) {
        make_cell(&v, TYPE_NONE);
    } else {
        // The chooser's call step, then the branch's.
        if (!frameless_branch(branch, CALL_STEP, &v)) {
            *pos_io = framed();
            return;
        }
        if (exiting()) [[unlikely]] {
            *pos_io = next;
            return;
        }
    }
    // As lean_return leaves the value.
    *start = v;
    stack::top = start + 1;
    if (!sub) *stack::arguments = v;
    *pos_io = next;
}

// See below.
bool action_conditional(Cell* fn, Cell* name, Cell* code, const CodeView& view, u32* pos_io, u32 tail, bool sub);

// A conditional by word that read_conditional reads, with room for
// everything the lean call would open: its branch is chosen before anything
// is pushed. When the branch is simple (see simple_branch_value), or `if`
// has none to run, nothing in the call can fail or be seen and its value
// goes where the lean call leaves it, without the frames; otherwise the
// conditional's frame is opened over the values read here and the branch
// runs in it, as the lean call runs it, unless it is one branch_exit
// makes without them (its stores, then its exit or its value). False, having done nothing, for
// any other call (the lean call then takes it).
[[gnu::always_inline]] inline bool direct_conditional(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail,
                                                      bool sub) {
    Cell* start = stack::top;
    // Most natives called by word are no conditional: turned away first.
    const u32 index = native::entry_of(fn);
    if (!natives::branching_q(index) || !fast_paths_on() ||
        start + CONDITIONAL_ROOM >= stack::end || stack::frame_top + CONDITIONAL_ROOM > stack::frame_end)
        return false;
    CodeView view;
    view.read(code, tail);
    Conditional c;
    if (!read_conditional(fn, view.cells, *pos_io, view.tail, &c, {Room::KNOWN}, CallCondition::STEPPED))
        return *pos_io < view.tail &&
               (TYPE_OF(view.cells + *pos_io) == TYPE_WORD || TYPE_OF(view.cells + *pos_io) == TYPE_SET_WORD) &&
               action_conditional(fn, name, code, view, pos_io, tail, sub);
    // The frame's route inline here, as the lean call's own.
    chosen_branch(start, c.branch, c.next, pos_io, sub, [&]() __attribute__((always_inline)) {
        return conditional_call_inline(fn, name, code, sub, c);
    });
    return true;
}

// A switch that read_switch reads, with room for everything the lean call
// would open, taken as direct_conditional takes a conditional, its branch
// run in the native's frame (switch_frame) where it needs frames. By word,
// or by path (`path`, its refinement items from `ref_item`) whose one item
// names the default, its block read after the cases. False, having done
// nothing, for any other call.
[[gnu::noinline]] bool direct_switch(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail, bool sub,
                                     const Cell* path, u32 ref_item) {
    Cell* start = stack::top;
    if (!fast_paths_on() || start + CONDITIONAL_ROOM >= stack::end ||
        stack::frame_top + CONDITIONAL_ROOM > stack::frame_end)
        return false;
    const CallRecord* rec = switch_record(fn);
    if (!rec) return false;
    if (path) {
        const SeriesBuffer* pb = block::buffer_of(path);
        const Cell* item = block::cells_of(pb) + ref_item;
        if (cell_count(pb) != ref_item + 1 || TYPE_OF(item) != TYPE_WORD ||
            find_refinement(rec, item) != rec->ref_entry[0])
            return false;
    }
    CodeView view;
    view.read(code, tail);
    const Cell* branch;
    const u32 pos = read_switch(view.cells, *pos_io, view.tail, &branch, path != nullptr);
    if (!pos) return false;
    chosen_branch(start, branch, pos, pos_io, sub, [&] { return switch_frame(fn, name, code, sub, branch, pos); });
    return true;
}

// Whether a function call can be laid out and its body read before its
// frame opens (see frameless_function_call): no compiled body nor lit-word
// parameters, its named refinements take no arguments, and the fast paths
// on with no tracer (what reads the call after this takes them as on).
[[gnu::always_inline]] inline bool frameless_q(const CallRecord* rec, const NamedRefs& named) {
    return rec->frameless && named.argless && fast_untraced();
}

// A call's arguments as lay_simple_args reads them, decoded once per call
// site: each a word holding a value or a plain literal, then up to
// SITE_OPS number operators (global words, their kinds kept) each with a
// word or plain literal operand. Valid while the block is neither written
// nor moved (the buffer epoch; the block is marked decoded) and no store
// overwrote a function or operator (the callables epoch), for a callee of
// the same arity read to the same tail. What the argument words hold is
// looked up at each call, and so is the word after the last argument where
// it held no global function when decoded: an operator stored there since
// would take the argument on, which moves no epoch.
constexpr u32 SITE_OPS = 2;
constexpr u32 SITE_ARGS = 4;
constexpr u32 ARG_SITES = 512;  // a power of two: keyed by the first argument's address
constexpr u8 SITE_UNDECODED = 0xFF;  // arguments of other kinds: read from the cells
struct SiteArg {
    Cell first;
    Cell right[SITE_OPS];
    u8 ops;
    u8 kind[SITE_OPS];
};
struct ArgSite {
    const Cell* at;  // the first argument's cell
    u64 epoch;       // memory::buffer_epoch when decoded
    u64 seen;        // context::callables_epoch when decoded
    u32 tail;
    u32 next;        // the position after the arguments
    u8 args;         // or SITE_UNDECODED
    bool check_after;
    // check_after: the binding of the word after the last argument (its
    // context and index), all that looking it up reads.
    u32 after_ctx, after_index;
    SiteArg arg[SITE_ARGS];
};
// A power of two: a site is found by a shift of its index, not a product.
static_assert(sizeof(ArgSite) == 256, "a call site's record is 256 bytes");
// With the variables made present at start: keyed by address, start-up
// alone touches most of its 32 pages, which one call makes cheaper than a
// fault each.
ArgSite arg_sites[ARG_SITES];

[[gnu::always_inline]] inline ArgSite& arg_site(const Cell* at) {
    return arg_sites[(reinterpret_cast<uintptr_t>(at) >> 4) & (ARG_SITES - 1)];
}

// Decodes the `args` arguments from `pos` of `view` into `s` as
// lay_simple_args would split them now, or marks the site SITE_UNDECODED
// where one is of another kind. Out of line: a site is decoded once. The
// view is taken by value: its caller keeps it in registers, not stored
// at each call for this rare one.
[[gnu::noinline]] void decode_site(ArgSite& s, u32 args, CodeView view, SeriesBuffer* buffer, u32 pos) {
    const Cell* const cells = view.cells;
    const u32 tail = view.tail;
    s.at = cells + pos;
    s.epoch = memory::buffer_epoch;
    s.seen = context::callables_epoch;
    s.tail = tail;
    s.args = SITE_UNDECODED;
    if (args > SITE_ARGS) return;
    for (u32 k = 0; k < args; k++) {
        if (pos >= tail) return;
        const Cell* c = cells + pos;
        const u32 t = TYPE_OF(c);
        const Cell* v;
        if (t == TYPE_WORD ? !(v = peek_word(c)) || !held_value_q(TYPE_OF(v)) : !plain_value_q(t)) return;
        SiteArg& g = s.arg[k];
        g.first = *c;
        g.ops = 0;
        for (pos++; pos < tail && TYPE_OF(cells + pos) == TYPE_WORD; pos += 2) {
            const Cell* op = peek_word(cells + pos);
            if (!op) return;
            if (TYPE_OF(op) != TYPE_OP) break;
            FastOp kind;
            if (g.ops == SITE_OPS || pos + 1 >= tail || cells[pos].data1 != context::global ||
                (kind = fast_op_of(op)) == FAST_NONE)
                return;
            const u32 rt = TYPE_OF(cells + pos + 1);
            if (rt != TYPE_WORD && !plain_value_q(rt)) return;
            g.right[g.ops] = cells[pos + 1];
            g.kind[g.ops++] = static_cast<u8>(kind);
        }
    }
    s.next = pos;
    // The word the last argument's operators stopped at holds a value or a
    // function: a global function stays one while the callables epoch does.
    s.check_after = false;
    if (pos < tail && TYPE_OF(cells + pos) == TYPE_WORD) {
        const Cell* v = peek_word(cells + pos);
        s.check_after = cells[pos].data1 != context::global || !(context::CALLABLE_TYPES >> TYPE_OF(v) & 1);
        s.after_ctx = cells[pos].data1;
        s.after_index = cells[pos].data3;
    }
    memory::note_decoded(buffer);
    s.args = static_cast<u8>(args);
}

// The arguments of a site decoded for `rec`'s arity laid from `a`, each
// of its parameter's types, as lay_simple_args lays them; false, having
// laid nothing that counts, where one is no longer what it was decoded as
// (the cells are then read).
[[gnu::always_inline]] inline bool lay_site_args(const ArgSite& s, const CallRecord* rec, Cell* a,
                                                const BodyArgs& running) {
    // The words are mostly the caller's own, of one context on the stack:
    // its values are found once, at once where it is the callee's running
    // one. Nothing here runs code that could move them. NO_CONTEXT is no
    // word's: an unbound word (node 0) is never taken as known.
    node_t known = running.ctx;
    const Cell* values = running.values;
    const auto slot = [&](const Cell* w) __attribute__((always_inline)) -> const Cell* {
        if (w->data1 == known && static_cast<i32>(w->data3) >= 0) return values + w->data3;
        Cell* ctx;
        const Cell* v = context::peek_slot(w, &ctx);
        if (v && w->data1 != memory::buffer_memo.key && context::on_stack_q(ctx)) {
            known = w->data1;
            values = at<Cell>(ctx->data2);
        }
        return v;
    };
    // Each value made in its place: the cells from `a` count for nothing
    // until the caller takes them.
    const u64* types = rec->type_bits;
    for (const SiteArg *g = s.arg, *const end = g + s.args; g < end; g++, a++, types++) {
        const Cell* v = &g->first;
        if (TYPE_OF(v) == TYPE_WORD && !(v = slot(v))) return false;
        *a = *v;
        for (u32 j = 0; j < g->ops; j++) {
            const Cell* right = g->right + j;
            if (TYPE_OF(right) == TYPE_WORD && !(right = slot(right))) return false;
            if (!fast_compute(static_cast<FastOp>(g->kind[j]), a, right)) return false;
        }
        // Held where it stands alone (fast_compute takes none but numbers
        // and chars on its left; a literal is held): tested with its
        // parameter's types at once.
        if (!((g->ops ? *types : *types & HELD_TYPES) >> TYPE_OF(a) & 1)) return false;
    }
    if (s.check_after) {
        const Cell after{TYPE_WORD, s.after_ctx, 0, s.after_index};
        const Cell* v = peek_word(&after);
        if (!v || TYPE_OF(v) == TYPE_OP) return false;
    }
    return true;
}

// lay_simple_args from a site's decoded arguments: the position after
// them, or 0 where the cells must be read.
[[gnu::always_inline]] inline u32 lay_from_site(const CallRecord* rec, const CodeView& view, SeriesBuffer* buffer,
                                                Cell* a, u32 pos, u32 args, const BodyArgs& running) {
    ArgSite& s = arg_site(view.cells + pos);
    if (s.at != view.cells + pos || s.epoch != memory::buffer_epoch || s.seen != context::callables_epoch ||
        s.tail != view.tail || (s.args != args && s.args != SITE_UNDECODED)) [[unlikely]]
        decode_site(s, args, view, buffer, pos);
    if (s.args != args || !lay_site_args(s, rec, a, running)) return 0;
    stack::top = lay_slots(rec, 0, a + args);
    return s.next;
}

// lay_simple_args with the fast paths off: each argument as simple_arg
// takes it. Out of line: the fast loop keeps its registers.
[[gnu::noinline]] u32 lay_args_plainly(const CallRecord* rec, u64 named, const CodeView& view, Cell* a, u32 pos) {
    const u32 args = rec->shape & SHAPE_ARGS_MASK;
    for (u32 k = 0; k < args; k++) {
        if (pos >= view.tail || !(pos = simple_arg(view, pos, false, a + k, Room::KNOWN)) ||
            !(rec->type_bits[k] >> TYPE_OF(a + k) & 1))
            return 0;
    }
    stack::top = lay_slots(rec, named, a + args);
    return pos;
}

// simple_arg for lay_simple_args' arguments of other kinds (a path, a
// get-word or lit-word, a call simple_value takes). Out of line: the
// loop over words and literals, the common arguments, keeps its registers.
[[gnu::noinline]] u32 other_simple_arg(const CodeView& view, u32 pos, Cell* out) {
    return simple_arg(view, pos, false, out, Room::KNOWN);
}

// fast_compute over operands other than two integer!s, out of line.
[[gnu::noinline]] bool compute_apart(FastOp kind, Cell* left, const Cell* right) {
    return fast_compute(kind, left, right);
}
// fast_compute for an argument's operators: two integer!s in line, the
// others (chars, floats) by compute_apart, so that the argument loop keeps
// its registers.
[[gnu::always_inline]] inline bool arg_compute(FastOp kind, Cell* left, const Cell* right) {
    if (TYPE_OF(left) != TYPE_INTEGER || TYPE_OF(right) != TYPE_INTEGER) return compute_apart(kind, left, right);
    const i32 a = static_cast<i32>(left->data2), b = static_cast<i32>(right->data2);
    return integer_compute_quick(kind, left, a, b) || integer_compute_rest(kind, left, a, b);
}

// What the word `w` after an argument holds (*op, null where it holds
// nothing) and, where that is an operator fast_compute does, its kind, kept
// for the next reads (keep_op). Out of line: the kinds kept, the common
// case, keep the argument loop's registers.
[[gnu::noinline]] FastOp find_op(const Cell* w, const Cell** op) {
    const Cell* v = *op = peek_word(w);
    if (!v || TYPE_OF(v) != TYPE_OP) return FAST_NONE;
    const FastOp kind = fast_op_of(v);
    if (kind != FAST_NONE) keep_op(w, kind);
    return kind;
}

// A call's arguments from `*pos_io` in `view`, each one simple_arg takes
// at once and of its parameter's types, laid out from `a` where the lean
// call lays them, its refinement slots after them, those named (`named`,
// as bits of their cache indexes) set, then its locals (the top left above
// them); the position after them, or 0, having laid out nothing that
// counts, for any other argument. The caller made sure of room for
// CONDITIONAL_ROOM frames and cells above the function's frame and the
// cells laid (laid_cells).
//
// Each word is looked up once: a word that ends an argument's operators (it
// holds no operator) is the next argument's, and its slot is kept for it.
// `running`, where given: the callee's running context (callee_context),
// whose words an argument finds at once. `Fast`: the caller found the fast
// paths on (frameless_q). `Args`: where not 0, the caller found the
// function of that many arguments.
template <bool Fast = false, u32 Args = 0>
[[gnu::always_inline]] inline u32 lay_simple_args(const CallRecord* rec, u64 named, const CodeView& view, Cell* a,
                                                  u32 pos, const BodyArgs* running = nullptr) {
    if (!Fast && !fast_paths_on()) [[unlikely]] return lay_args_plainly(rec, named, view, a, pos);
    const u32 args = Args ? Args : rec->shape & SHAPE_ARGS_MASK;
    Cell* const top = a + args;
    const u64* types = rec->type_bits;
    const Cell* const cells = view.cells;
    const u32 tail = view.tail;
    // The slot of the word at `pos`, where the operators before it looked it up.
    const Cell* known = nullptr;
    for (Cell* p = a; p < top; p++, types++) {
        if (pos >= tail) return 0;
        const Cell* c = cells + pos;
        const u32 t = TYPE_OF(c);
        const Cell* v = t == TYPE_WORD ? (known ? known : peek_known(c, running)) : c;
        known = nullptr;
        if (!v || (v == c ? !plain_value_q(t) : !held_value_q(TYPE_OF(v)))) {
            // A call of a function!, which simple_arg never takes: declined
            // without the try.
            if (v && v != c && TYPE_OF(v) == TYPE_FUNCTION) return 0;
            // Any other argument (a path, a lit-word, a call simple_value
            // takes).
            pos = other_simple_arg(view, pos, p);
            if (!pos || !(*types >> TYPE_OF(p) & 1)) return 0;
            continue;
        }
        // A word holding a value or a literal, then number operators, as
        // simple_value does them.
        Cell x = *v;
        for (pos++; pos < tail && TYPE_OF(cells + pos) == TYPE_WORD; pos += 2) {
            FastOp kind = kept_op(cells + pos);
            if (kind == FAST_NONE) {
                const Cell* op;
                kind = find_op(cells + pos, &op);
                if (op && TYPE_OF(op) != TYPE_OP) {
                    known = op;
                    break;
                }
                if (kind == FAST_NONE) return 0;
            }
            if (pos + 1 >= tail) return 0;
            // An integer literal, the usual operand (`n - 1`), taken first.
            const Cell* right = cells + pos + 1;
            Cell inner;
            if ((TYPE_OF(right) != TYPE_INTEGER && !(right = simple_operand(right, &inner))) ||
                !arg_compute(kind, &x, right))
                return 0;
        }
        // Checked in registers before the store.
        if (!(*types >> TYPE_OF(&x) & 1)) return 0;
        *p = x;
    }
    stack::top = lay_slots(rec, named, top);
    return pos;
}

// lay_simple_args from the cells for the lean word call, where a site's
// decoded form does not serve. Out of line: the decoded read keeps its
// registers; the view and context by value, which the caller then keeps
// in registers rather than storing them at each call for this one.
[[gnu::noinline]] u32 lay_cells_args(const CallRecord* rec, u64 named, CodeView view, Cell* a, u32 pos,
                                     BodyArgs running) {
    return lay_simple_args<true>(rec, named, view, a, pos, &running);
}

// lay_simple_args for the lean word call (read_frameless, after
// frameless_q found the fast paths on): the arguments are read from their
// site's decoded form where it holds (see ArgSite); `code` is the block
// `view` was read from.
// `*sited` learns whether they were, at least one (the word after them,
// if any, then holds no operator: see decode_site and lay_site_args).
[[gnu::always_inline]] inline u32 lay_lean_args(const CallRecord* rec, u64 named, const CodeView& view, Cell* a,
                                                u32 pos, const Cell* code, const BodyArgs& running, bool* sited) {
    if (!named) {
        const u32 args = rec->shape & SHAPE_ARGS_MASK;
        if (const u32 next = lay_from_site(rec, view, block::buffer_of(code), a, pos, args, running)) {
#ifdef ZAV_STAMP_CHECK
            // The cells read again must give the same arguments and end.
            Cell laid[SITE_ARGS];
            Cell* const top = stack::top;
            std::memcpy(laid, a, args * sizeof(Cell));
            const bool same = lay_simple_args(rec, 0, view, a, pos) == next && stack::top == top &&
                              std::memcmp(laid, a, args * sizeof(Cell)) == 0;
            if (!same) {
                std::fprintf(stderr, "zav: a call site's decoded arguments outlived what they were read from\n");
                std::abort();
            }
#endif
            // With no argument, nothing was read after the call.
            *sited = args != 0;
            return next;
        }
    }
    return lay_cells_args(rec, named, view, a, pos, running);
}

// A frameless_q call of the call in `code` laid out as lay_lean_args lays
// it (*sited learning what it does) and its body read over the arguments
// (read_body) as it is read while the body runs: what read_body answered.
// UNREAD, having read nothing, where the arguments were declined, and for
// a body that is no block (which the lean call then runs). `Guard`: a
// guard body's read entered at once (read_guard_kept), for a caller whose
// other reads that test does not slow.
template <bool Guard = false>
[[gnu::always_inline]] inline BlockShape read_frameless(const CallRecord* rec, u64 named, const Cell* fn,
                                                        const CodeView& view, Cell* a, u32* pos_io, Cell* body,
                                                        BlockConditional* bc, Cell* out, const Cell* code,
                                                        bool* sited) {
    const CalleeContext callee = callee_context(fn);
    const u32 pos = lay_lean_args(rec, named, view, a, *pos_io, code, callee.running, sited);
    if (!pos) return BlockShape::UNREAD;
    *pos_io = pos;
    if (Guard && guard_form_q(decoded_of(rec))) {
        *body = rec->body;
        return read_guard_kept(rec, fn, a, body, bc, out);
    }
    return read_body_kept(rec, fn, a, body, bc, out, callee);
}

// What read_frameless read of a call: its body, what was read of it and
// the position after the call (from where its arguments start).
struct LaidRead {
    Cell body;
    BlockConditional bc;
    Cell value;
    u32 next;
    bool sited;  // the arguments read from their site's decoded form
};

// read_frameless out of line, of the call in `code` (up to `tail`)
// whose function value goes at stack::top, its arguments above it: the
// lean word call recurses, and the simple arguments' reading and the
// conditional body read in place (read_body_kept) keep their registers
// and stack out of that call's machine frame. Its parameters all go in
// registers.
[[gnu::always_inline]] inline BlockShape read_frameless_laid(const CallRecord* rec, u64 named, const Cell* fn,
                                                            const Cell* code, const CodeView& view, LaidRead* r) {
    return read_frameless(rec, named, fn, view, stack::top + 1, &r->next, &r->body, &r->bc, &r->value, code,
                                &r->sited);
}
[[gnu::noinline]] BlockShape read_frameless_apart(const CallRecord* rec, u64 named, const Cell* fn, const Cell* code,
                                                  u32 tail, LaidRead* r) {
    CodeView view;
    view.read(code, tail);
    return read_frameless_laid(rec, named, fn, code, view, r);
}

// A function call (after its stack check and step) whose arguments are
// all ones lean_arg takes at once and of the parameters' types, whose
// named refinements take no arguments, and which is frameless_q: its
// arguments, refinement slots, locals and the function value are laid out where
// the lean call lays them, and its body read (read_body) before the frame
// opens. A body that needs no frames (SIMPLE) leaves its value where the
// call would, the function's frame never opened: nothing in the call can
// fail or be seen. Any other body runs in the frame opened then over the
// arguments in place, with what read_body read of it. False, having
// changed nothing that counts, for any other call. `*plain_after`, where
// given, learns whether the call was made without its frame from its
// site's decoded arguments: no operator follows it then. `Here`: read in
// the caller's machine frame, from `view` (the code as it is now).
template <bool Here = false>
[[gnu::always_inline]] inline bool frameless_function_call(const CallRecord* rec, const NamedRefs& named,
                                                           const LeanSite& s, u32* pos_io, bool sub,
                                                           bool* plain_after = nullptr,
                                                           const CodeView* view = nullptr) {
    Cell* start = stack::top;
    if (!frameless_q(rec, named) || start + 1 + laid_cells(rec) + CONDITIONAL_ROOM >= stack::end ||
        stack::frame_top + 2 + CONDITIONAL_ROOM > stack::frame_end)
        return false;
    Cell* a = start + 1;
    LaidRead r;
    r.next = *pos_io;
    r.sited = false;
    BlockShape read = Here ? read_frameless_laid(rec, named.on, s.fn, s.code, *view, &r)
                           : read_frameless_apart(rec, named.on, s.fn, s.code, s.tail, &r);
    if (read == BlockShape::UNREAD) return false;
    const u32 pos = r.next;
    if (value_read_q(read)) {
        if (plain_after) *plain_after = r.sited;
        take_store(read, r.bc, r.value);
        // As lean_return leaves the value.
        *start = r.value;
        stack::top = start + 1;
        if (!sub) *stack::arguments = r.value;
        *pos_io = pos;
        return true;
    }
    Cell* top = stack::top;
    *start = *s.fn;
    stack::top = a;
    stack::mark_kind81(s.name);
    stack::top = top;
    if (Here && (read == BlockShape::CONDITIONAL || read == BlockShape::NESTED))
        run_conditional_body(s.fn, &r.body, read, &r.bc);
    else run_body(s.fn, &r.body, read, &r.bc);
    *pos_io = pos;
    if (exiting()) [[unlikely]] return true;
    lean_return(s, pos, sub);
    return true;
}

// A function's or routine's refinement slots after its plain arguments:
// every refinement has its logic cell and argument slots, unused at first.
[[gnu::always_inline]] inline void push_unused_refinements(u32 slots, u64 logic) {
    if (!slots) return;
    Cell* c = stack::top;
    if (c + slots >= stack::end) stack::overflow();
    for (u32 k = 0; k < slots; k++) c[k] = Cell{logic >> k & 1 ? TYPE_LOGIC : TYPE_NONE, 0, 0, 0};
    stack::top = c + slots;
}
[[gnu::always_inline]] inline void push_unused_refinements(const CallRecord* rec) {
    push_unused_refinements(rec->slots, rec->slot_logic);
}

// Entering a lean call: an operand's expression step, then the call's own;
// one stack check serves both (the same machine frame).
[[gnu::always_inline]] inline void lean_enter(const LeanFrom& from) {
    if (from.operand) budget::step();
    machine_stack::check();
    budget::step();
}

// An exit call by word that read_exit_call takes, made without the
// native's frame, with the call's stack check and step. False, having done
// nothing, for any other call: the lean call then makes it in its frame.
// Out of line: the caller turns most natives away by exit_native_q, and
// the lean calls around it keep their registers.
[[gnu::noinline]] bool direct_exit(Cell* fn, Cell* code, u32* pos_io, u32 tail) {
    if (!fast_paths_on() || !conditional_room_q())
        return false;
    CodeView view;
    view.read(code, tail);
    ExitCall e;
    const u32 pos = read_exit_call(fn, view, *pos_io, &e);
    if (!pos) return false;
    lean_enter({});
    stack::exit_to(e.target, e.code, &e.value);
    *pos_io = pos;
    return true;
}

// The body of a function whose frame the lean call opened over its
// arguments, slots and locals, read over them first as read_body reads a
// call laid out before its frame opens: a simple value is not run, a
// conditional, guard or one call is run from what the read found. Where
// the call is not frameless_q or there is not the room the read takes, the
// body runs as any. Out of line: the lean word call's machine frame stays
// as it was.
[[gnu::always_inline]] inline void run_laid_here(const CallRecord* rec, const Cell* fn) {
    Cell body;
    if (!rec->frameless || stack::top + CONDITIONAL_ROOM >= stack::end ||
        stack::frame_top + 1 + CONDITIONAL_ROOM > stack::frame_end) {
        body = rec->body;
        run_body(fn, &body);
        return;
    }
    BlockConditional bc;
    Cell v;
    // A conditional body read in place, as before a frame opens, where the
    // fast paths are on: without read_body_decoded's calls.
    const BlockShape read = fast_paths_on() ? read_body_kept(rec, fn, stack::arguments, &body, &bc, &v)
                                            : read_body(rec, fn, stack::arguments, &body, &bc, &v);
    if (value_read_q(read)) {
        take_store(read, bc, v);
        // As run_body leaves a simple body's value.
        *stack::top++ = v;
        *stack::arguments = v;
        return;
    }
    run_body(fn, &body, read, &bc);
}
[[gnu::noinline]] void run_laid_body(const CallRecord* rec, const Cell* fn) { run_laid_here(rec, fn); }

// A function's or routine's refinement slots after its plain arguments,
// the ones a path names set, with their arguments stored after each logic
// cell (one cell per cache entry from there).
[[gnu::always_inline]] inline u32 lay_refinement_slots(const LeanSite& s, u32 type, const CallRecord*& rec,
                                                      node_t more, CodeView& view, const NamedRefs& named, u32 pos) {
    push_unused_refinements(rec);
    for (u32 u = 0; u < named.count; u++) {
        const i32 slot = static_cast<i32>(named.at[u]);
        make_cell(stack::arguments + slot, TYPE_LOGIC, 1);
        pos = lean_refinement_args(s, type, rec, more, view, named.at[u], pos, slot);
        if (exiting()) [[unlikely]] return pos;
    }
    return pos;
}

// A function! called by word or path: its frame, arguments, refinement
// slots and locals laid out as the generic fetch lays them, then its body.
[[gnu::always_inline]] inline bool lean_function_call(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail,
                                                      bool sub, const LeanFrom& from) {
    const CallRecord* rec = call_record(fn, TYPE_FUNCTION);
    if (!rec) return false;
    const u32 shape = rec->shape;
    NamedRefs named;
    if (from.path && !match_refinements(rec, from.path, from.ref_item, &named)) return false;
    const node_t more = function::more_of(fn);
    const LeanSite s{fn, name, code, tail, false};

    if (!from.entered) {
        lean_enter(from);
        if (!from.unread && frameless_function_call(rec, named, s, pos_io, sub)) return true;
    }
    stack::push(fn);
    stack::mark_kind81(name);
    CodeView view;
    view.read(code, tail);
    u32 pos = lean_args(s, TYPE_FUNCTION, rec, more, view, shape & SHAPE_ARGS_MASK, *pos_io, 0, from.unread);
    *pos_io = pos;
    if (exiting()) [[unlikely]] return true;
    pos = lay_refinement_slots(s, TYPE_FUNCTION, rec, more, view, named, pos);
    *pos_io = pos;
    if (exiting()) [[unlikely]] return true;
    if (rec->locals) function::init_locals(static_cast<i32>(rec->locals));
    if (!trace.active && !rec->compiled) {
        // A call whose arguments were mostly calls reads its body in its
        // own machine frame: the recursion through a branch's call (`f g
        // x ...`) is a call level shorter.
        if (from.unread) run_laid_here(rec, fn);
        else run_laid_body(rec, fn);
    } else {
        call_function(fn, 0, name, 0);
    }
    *pos_io = pos;
    if (exiting() || from.unread) return true;
    lean_return(s, pos, sub);
    return true;
}

// The operators after an argument's call from `next`, where one follows:
// the number operators over simple operands (`rand % 26 + 1`) in place, as
// fast_infix would do each one, the chain going on from the first that
// infix_simple cannot do. Out of line: the argument calls keep their frames.
// The view by value: theirs stays in registers.
[[gnu::noinline]] u32 arg_operators_from(Cell* start, Cell* code, CodeView view, u32 next, u32 tail) {
    // The call may have started a tracer.
    if (!fast_paths_on()) return arg_operators(start, code, next, tail);
    Cell v = *start;
    u32 stop = next;
    const u32 end = infix_simple(view.cells, next, view.tail, &v, &stop);
    if (end || stop != next) {
        *start = v;
        stack::top = start + 1;
    }
    if (end) return end;
    return arg_operators(start, code, stop, tail, stop);
}

// The operators after an argument's call (its value at `start`, the call
// ending at `next`), made as eval_sub makes them. Most words after an
// argument's call start the next argument: turned away here, the
// operators' chain asked for the others.
[[gnu::always_inline]] inline u32 arg_operators_after(Cell* start, Cell* code, u32 next, u32 tail) {
    CodeView view;
    view.read(code, tail);
    const Cell* after = view.cells + next;
    const Cell* op;
    if (next >= view.tail || TYPE_OF(after) != TYPE_WORD || ((op = peek_word(after)) && TYPE_OF(op) != TYPE_OP))
        return next;
    return arg_operators_from(start, code, view, next, tail);
}

// An argument that is a call of a function! by word (`f g x`, `tak tak x -
// 1 y z ...`, `fn` the word's value), then any operators after its value:
// made by the lean function call at once, the expression's step taken with
// the call's; else as eval_sub makes it. `c` is the word's cell at `pos`
// of the code's cells as they are, `tail` within them (the caller's view).
// Out of line: the callers of arg_word_call for other values keep a small
// frame.
// The lean function call of an argument that frameless_function_call
// declined, its stack check and steps taken. Apart: the frameless call,
// the common one, keeps a small machine frame.
[[gnu::noinline]] u32 arg_function_framed(Cell* code, Cell w, Cell fn, u32 pos, u32 tail) {
    Cell* start = stack::top;
    u32 next = pos + 1;
    lean_function_call(&fn, &w, code, &next, tail, true, {.operand = true, .entered = true});
    return exiting() ? next : arg_operators_after(start, code, next, tail);
}

[[gnu::noinline]] ArgCallEnd arg_function_call(Cell* code, const Cell* c, const Cell* fn_in, u32 pos, u32 tail) {
    Cell w = *c, fn = *fn_in;
    // As lean_function_call begins, up to the frameless call.
    const CallRecord* rec = call_record(&fn, TYPE_FUNCTION);
    if (!rec) return {eval_word_arg(&w, &fn, code, pos, tail), false};
    Cell* start = stack::top;
    u32 next = pos + 1;
    const LeanSite s{&fn, &w, code, tail, false};
    lean_enter({.operand = true});
    bool plain = false;
    // `c` is at `pos` of the code's cells as the caller read them, `tail`
    // within them, and nothing since ran code: the view the call reads.
    const CodeView view{c - pos, tail};
    if (!frameless_function_call<true>(rec, NamedRefs{}, s, &next, true, &plain, &view))
        return {arg_function_framed(code, w, fn, pos, tail), false};
    // Nothing ran, and the word after the arguments held no operator as
    // they were laid (a store the call made puts none there).
    if (plain) return {next, true};
    return {exiting() ? next : arg_operators_after(start, code, next, tail), false};
}

// An argument that is a call of a series reader by word (`fn` the word's
// value): as reader_call_arg reads it, else made as eval_sub makes it. Out
// of line: arg_action_call keeps no frame.
[[gnu::noinline]] u32 arg_reader_call(Cell* code, const Cell* c, const Cell* fn, u32 pos, u32 tail) {
    CodeView view;
    view.read(code, tail);
    if (const u32 next = reader_call_arg(fn, view, pos)) return next;
    return eval_word_arg(c, fn, code, pos, tail);
}

// An argument that is a call of an action by word (`fn` the word's value):
// a series reader's by arg_reader_call, any other as eval_sub makes it. Out
// of line, as arg_function_call; its parameters in eval_word_arg's order,
// which it passes on unmoved.
[[gnu::noinline]] u32 arg_action_call(const Cell* c, const Cell* fn, Cell* code, u32 pos, u32 tail) {
    if (actions::series_reader_slot_q(native::entry_of(fn))) [[unlikely]]
        return arg_reader_call(code, c, fn, pos, tail);
    return eval_word_arg(c, fn, code, pos, tail);
}

// An argument that is a call by word of a function of any kind, then any
// operators after its value: made as eval_sub makes it, less the
// expression's dispatch. False, having done nothing, where the word holds
// no function. Out of line: the lean calls around it keep their registers.
[[gnu::noinline]] bool arg_word_call(Cell* code, const Cell* c, u32* pos_io, u32 tail) {
    const Cell* v = peek_word(c);
    if (!v || !function_type_q(TYPE_OF(v))) return false;
    const u32 t = TYPE_OF(v);
    *pos_io = t == TYPE_FUNCTION ? arg_function_call(code, c, v, *pos_io, tail).next
              : t == TYPE_ACTION ? arg_action_call(c, v, code, *pos_io, tail)
                                 : eval_word_arg(c, v, code, *pos_io, tail);
    return true;
}

// A routine! called by word or path: its frame, arguments and refinement
// slots laid out as the generic fetch lays them (a function's: a library
// function with native code also has its locals, which its body may use),
// then its entry.
[[gnu::always_inline]] inline bool lean_routine_call(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail,
                                                     bool sub, const LeanFrom& from) {
    const CallRecord* rec = call_record(fn, TYPE_ROUTINE);
    if (!rec || !routine_slots_q(rec)) return false;
    NamedRefs named;
    if (from.path && !match_refinements(rec, from.path, from.ref_item, &named)) return false;
    const node_t more = function::more_of(fn);
    const LeanSite s{fn, name, code, tail, false};
    lean_enter(from);
    stack::push(fn);
    stack::mark_kind82(name);
    CodeView view;
    view.read(code, tail);
    u32 pos = lean_args(s, TYPE_ROUTINE, rec, more, view, rec->shape & SHAPE_ARGS_MASK, *pos_io);
    *pos_io = pos;
    if (exiting()) [[unlikely]] return true;
    pos = lay_refinement_slots(s, TYPE_ROUTINE, rec, more, view, named, pos);
    *pos_io = pos;
    if (exiting()) [[unlikely]] return true;
    if (rec->locals) function::init_locals(static_cast<i32>(rec->locals));
    call_routine(fn);
    if (exiting()) [[unlikely]] return true;
    lean_return(s, pos, sub);
    return true;
}

// A routine's entry as lean_routine_call makes it, its arguments laid: its
// refinement slots after them, every one unused.
[[gnu::always_inline]] inline void routine_entry(Cell* fn, u32 slots, u64 slot_logic) {
    push_unused_refinements(slots, slot_logic);
    call_routine(fn);
}

// All refinements unused (-1), in a few wide stores (never a call of
// memset, whose byte loop would cost more than the call it serves); an
// action's typed entry with none named needs no refinement list.
[[gnu::always_inline]] inline void unused_refs(u32 shape, i32* refs) {
    using Chunk [[gnu::vector_size(16), gnu::may_alias, gnu::aligned(4)]] = i32;
    const Chunk none = {-1, -1, -1, -1};
    Chunk* c = reinterpret_cast<Chunk*>(refs);
    c[0] = none;
    if (!(shape & SHAPE_REFS)) return;
    c[1] = none, c[2] = none, c[3] = none, c[4] = none, c[5] = none, c[6] = none, c[7] = none;
}

// The entry of a native or action (`index`, its call's `shape`) whose
// arguments sit in its open frame: the number fast path, a conditional's
// and an exit's work directly, an action's typed series shapes,
// else the entry. `refs`: a native's refinement positions, or an action's
// where it names one (`named`); an action's with none named are set here
// where its entry needs them.
[[gnu::always_inline]] inline void builtin_entry(u32 type, u32 index, u32 shape, bool named, i32* refs) {
    Cell* a = stack::arguments;
    FastOp kind;
    if ((shape & SHAPE_ARGS_MASK) == 2 && !named && number_q(a) && number_q(a + 1) &&
        (kind = fast_op_for(type, index)) != FAST_NONE && fast_compute(kind, a, a + 1)) {
    } else if (type == TYPE_NATIVE) {
        switch (index) {
            // The exits directly, as their entries make them (arguments
            // checked already): each costs about a call.
            case natives::N_RETURN:
            case natives::N_EXIT:
                stack::throw_exit(index == natives::N_RETURN, false);
                break;
            case natives::N_BREAK:
            case natives::N_CONTINUE:
                stack::throw_break(refs[0] >= 0, index == natives::N_CONTINUE);
                break;
            default:
                // The conditionals directly, as their entries do it (their
                // arguments are checked already).
                if (const natives::Branching* br = natives::branching(index)) {
                    if (br->unset_raises && TYPE_OF(a) == TYPE_UNSET) fire("script", "no-return");
                    if (logic::is_true(a) == br->when) run_branch(a + 1);
                    else if (br->blocks == 2) run_branch(a + 2);
                    else make_cell(a, TYPE_NONE);
                } else {
                    call_builtin(TYPE_NATIVE, index, refs);
                }
        }
    } else if (named) {
        call_builtin(TYPE_ACTION, index, refs);
    } else if (!actions::plain_series_slot_q(index) ||
               !(actions::typed_append(index) || actions::plain_series_action(index))) {
        // The typed series shapes, tried here, are not tried again.
        unused_refs(shape, refs);
        call_builtin(TYPE_ACTION, index, refs, true);
    }
}

// A native! or action! called by word, path or operator: its arguments,
// the refinement positions its entry reads, then the entry (or the number
// fast path, or a conditional's direct entry).
[[gnu::always_inline]] inline bool lean_builtin_call(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail,
                                                     bool sub, bool infix, const LeanFrom& from) {
    const u32 type = TYPE_OF(fn);
    const CallRecord* rec = call_record(fn, type);
    if (!rec) return false;
    const u32 shape = rec->shape;
    const u32 args = shape & SHAPE_ARGS_MASK;
    if (infix && args == 0) return false;
    NamedRefs named;
    if (from.path && !match_refinements(rec, from.path, from.ref_item, &named)) return false;
    const node_t more = function::more_of(fn);
    const LeanSite s{fn, name, code, tail, infix};

    lean_enter(from);
    if (!infix) stack::push(fn);
    stack::mark_kind82(name);
    // The left operand sits at the frame's first slot: below the top, so
    // that the collector sees it while the right one is evaluated.
    if (infix) stack::keep();
    CodeView view;
    view.read(code, tail);
    u32 pos = lean_args(s, type, rec, more, view, args, *pos_io);
    *pos_io = pos;
    if (exiting()) [[unlikely]] return true;

    i32 refs[32];
    if (type == TYPE_NATIVE || named.count) unused_refs(shape, refs);
    for (u32 u = 0; u < named.count; u++) {
        // The named refinement: set, then its arguments pushed in order.
        u32 c = named.at[u];
        u32 number = cache_entries(rec->cache_node, rec->cache_head).cells[c].data3;
        if (number >= 1 && number <= 32) refs[number - 1] = static_cast<i32>(stack::top - stack::arguments);
        pos = lean_refinement_args(s, type, rec, more, view, c, pos, 0);
        *pos_io = pos;
        if (exiting()) [[unlikely]] return true;
    }

    builtin_entry(type, native::entry_of(fn), shape, named.count != 0, refs);
    *pos_io = pos;
    if (exiting()) [[unlikely]] return true;
    lean_return(s, pos, sub);
    return true;
}

// The arguments of a native or action from the `first` on, fetched in its
// open frame as the lean call fetches them. Out of line: most calls lay
// them all before the frame opens.
[[gnu::noinline]] u32 builtin_rest_args(const LeanSite& s, const CallRecord* rec, u32 pos, u32 first) {
    CodeView view;
    view.read(s.code, s.tail);
    return lean_args(s, TYPE_OF(s.fn), rec, function::more_of(s.fn), view, rec->shape & SHAPE_ARGS_MASK, pos, first);
}

// builtin_rest_args where the `first` argument is a call read already
// (`inner`, see ArgCall): that one made, and the arguments after it that
// it makes, each checked against its parameter's types as the lean call
// checks it, then the rest.
[[gnu::noinline]] u32 inner_rest_args(const LeanSite& s, const CallRecord* rec, u32 pos, u32 first,
                                      const ArgCall* inner) {
    u32 pushed;
    if (const u32 next = inner->make(*inner, s.code, &pushed)) {
        if (exiting()) [[unlikely]] return next;
        const node_t more = function::more_of(s.fn);
        if (!record_current(rec, more)) rec = call_record(s.fn, TYPE_OF(s.fn));
        Cell* const v = stack::top - pushed;
        for (u32 k = 0; k < pushed; k++, first++) {
            const u32 t = TYPE_OF(v + k);
            if (t >= 64 || !(rec->type_bits[first] >> t & 1)) [[unlikely]] {
                stack::top = v + k + 1;
                expect_arg(s.fn, s.name, stack::top - 1, first);
                return next;
            }
        }
        pos = next;
        if (first == (rec->shape & SHAPE_ARGS_MASK)) return pos;
    }
    return builtin_rest_args(s, rec, pos, first);
}

}  // namespace

namespace {

// laid_builtin_call and laid_builtin_call_rest (REST): two functions, so
// that a call whose arguments are all laid neither asks nor keeps what the
// rest would need. `STEPS`: false where the caller took the expression's
// and call's steps before its arguments were made, as the lean call takes them.
// `ROUTINE`: a routine's call (laid_routine_call), whose record gives its
// refinement slots.
template <bool REST, bool SUB = false, bool STEPS = true, bool ROUTINE = false>
[[gnu::always_inline]] inline u32 laid_builtin_at(Cell* fn, Cell* name, Cell* code, u32 pos, u32 tail, u32 laid,
                                                  const CallRecord* rec, u32 shape, const ArgCall* inner = nullptr) {
    const u32 type = TYPE_OF(fn);
    if constexpr (STEPS) {
        budget::step();
        lean_enter({});
    } else {
        machine_stack::check();
    }
    stack::push(fn);
    stack::mark_kind82(name);
    stack::top += laid;
    // A routine's refinement slots (and a library function's locals), read
    // before its arguments' code may take the record's slot.
    const u32 slots = ROUTINE ? rec->laid_slots : 0;
    const u64 slot_logic = ROUTINE ? rec->slot_logic : 0;
    if constexpr (REST) {
        if (!ROUTINE || laid < (shape & SHAPE_ARGS_MASK)) {
            pos = inner ? inner_rest_args({fn, name, code, tail, false}, rec, pos, laid, inner)
                        : builtin_rest_args({fn, name, code, tail, false}, rec, pos, laid);
            if (exiting()) [[unlikely]] return pos;
        }
    }
    if constexpr (ROUTINE) {
        routine_entry(fn, slots, slot_logic);
    } else {
        i32 refs[32];
        if (type == TYPE_NATIVE) unused_refs(shape, refs);
        builtin_entry(type, native::entry_of(fn), shape, false, refs);
    }
    if (exiting()) [[unlikely]] return pos;
    call_return(code, pos, name, SUB, false);
    return pos;
}

}  // namespace

void laid_builtin_call(Cell* fn, Cell* name, Cell* code, u32 next, u32 args, u32 shape) {
    laid_builtin_at<false>(fn, name, code, next, 0, args, nullptr, shape);
}

void laid_builtin_call_taken(Cell* fn, Cell* name, Cell* code, u32 next, u32 args, u32 shape, bool sub) {
    if (sub) laid_builtin_at<false, true, false>(fn, name, code, next, 0, args, nullptr, shape);
    else laid_builtin_at<false, false, false>(fn, name, code, next, 0, args, nullptr, shape);
}

u32 laid_builtin_call_rest(Cell* fn, Cell* name, Cell* code, u32 pos, u32 tail, u32 laid, const CallRecord* rec,
                           const ArgCall* inner) {
    return laid_builtin_at<true>(fn, name, code, pos, tail, laid, rec, rec->shape, inner);
}

// Out of line, as laid_routine_set_call: the plan's calls of builtins keep their frames.
[[gnu::noinline]] u32 laid_routine_call(Cell* fn, Cell* name, Cell* code, u32 pos, u32 tail, u32 laid,
                                        const CallRecord* rec, const ArgCall* inner) {
    return laid_builtin_at<true, false, true, true>(fn, name, code, pos, tail, laid, rec, rec->shape, inner);
}

void count_missing_frames(u32 frames) {
    if (stack::pending != THROW_ERROR || TYPE_OF(&error::thrown) != TYPE_ERROR) return;
    Cell* depth = error::field(&error::thrown, error::FIELD_STACK);
    if (TYPE_OF(depth) == TYPE_INTEGER) depth->data2 += frames;
}

u32 read_action_call(const Cell* code, const Cell* cells, u32 pos, u32 tail, ActionCall* out, node_t outer,
                     bool errors) {
    const CodeView view{cells, tail};
    const Cell* fn;
    if (pos >= view.tail || TYPE_OF(view.cells + pos) != TYPE_WORD || !(fn = peek_word(view.cells + pos)) ||
        TYPE_OF(fn) != TYPE_ACTION)
        return 0;
    const CallRecord* rec = call_record(fn, TYPE_ACTION);
    if (!rec || (rec->shape & SHAPE_LIT_MASK)) return 0;
    const u32 args = rec->shape & SHAPE_ARGS_MASK;
    if (!args || !laid_call_room_q(args)) return 0;
    const node_t own = series_node(code);
    u32 next = pos + 1;
    Cell* const laid = stack::top + 1;
    bool error_type = false;
    for (u32 k = 0; k < args; k++) {
        Cell* a = laid + k;
        if (next >= view.tail || !(next = simple_arg(view, next, false, a, Room::KNOWN)) ||
            !action_arg_q(a, rec->type_bits[k], own, outer, errors, &error_type))
            return 0;
    }
    out->fn = *fn;
    out->word = view.cells[pos];
    out->args = args;
    out->shape = rec->shape;
    return next;
}

bool make_action_call(ActionCall& call, Cell* code, u32 next, u32 frames) {
    Cell* const start = stack::top;
    laid_builtin_at<false, true>(&call.fn, &call.word, code, next, 0, call.args, nullptr, call.shape);
    if (exiting()) [[unlikely]] {
        count_missing_frames(frames);
        return false;
    }
    call.value = *start;
    stack::top = start;
    return true;
}

namespace {

// The rest of a conditional's call by the lean call, its condition's
// value (no held value: unset) made already, ending at `pos` of `code`.
// Answers the position after the call.
[[gnu::cold, gnu::noinline]] u32 unheld_condition(Cell* fn, Cell* name, Cell* code, const Cell& cond, u32 pos,
                                                  u32 tail, bool sub) {
    const CallRecord* rec = call_record(fn, TYPE_NATIVE);
    const LeanSite s{fn, name, code, tail, false};
    machine_stack::check();
    budget::step();
    stack::push(fn);
    stack::mark_kind82(name);
    Cell* a = stack::top;
    *stack::top++ = cond;
    if (!rec || !(rec->type_bits[0] >> TYPE_OF(a) & 1)) {
        expect_arg(fn, name, a, 0);
        return pos;
    }
    pos = builtin_rest_args(s, rec, pos, 1);
    if (exiting()) return pos;
    i32 refs[32];
    unused_refs(rec->shape, refs);
    builtin_entry(TYPE_NATIVE, native::entry_of(fn), rec->shape, false, refs);
    if (exiting()) return pos;
    lean_return(s, pos, sub);
    return pos;
}

// The condition of a conditional by word (`fn`, its condition at `pos` of
// `view`, which holds `code`'s cells) that is an action's call
// read_action_call reads, or a set-word of a plain slot whose value is a
// simple value (see simple_value), its branches literal blocks with no
// operator after the last, with room for what the lean call would open
// and the budget for the condition's steps, the conditional's call and a
// branch's expression: read into *out, its call laid above the top;
// false, having done nothing, for any other.
struct ActionCondition {
    ActionCall call;
    Cell* slot;  // the set-word's, or null for a call
    Cell cond;
    u32 blocks;
    u32 next;  // after the condition
};
[[gnu::always_inline]] inline bool read_action_condition(const Cell* fn, const Cell* code, const CodeView& view,
                                                         u32 pos, ActionCondition* out) {
    out->blocks = natives::branching_of(native::entry_of(fn)).blocks;
    out->slot = nullptr;
    if (TYPE_OF(view.cells + pos) == TYPE_SET_WORD && !(out->slot = context::plain_slot(view.cells + pos)))
        return false;
    if (!budget::fits(CALL_EXPRESSION_STEPS + CALL_STEP + EXPRESSION_STEP) ||
        !machine_stack::room_q(machine_stack::STEP_ROOM))
        return false;
    u32 stop;
    if (out->slot ? !(out->next = simple_value(view.cells, pos + 1, view.tail, &out->cond, &stop, {}, {Room::KNOWN}))
                  : !(out->next = read_action_call(code, view.cells, pos, view.tail, &out->call)))
        return false;
    return branches_follow(view.cells, out->next, view.tail, out->blocks);
}

// The condition read, its store or call made (the call in the frames it
// opens, `frames` fewer than the generic path: see make_action_call):
// false where an exit (its error) is pending.
[[gnu::always_inline]] inline bool make_action_condition(ActionCondition& k, Cell* code, u32 frames) {
    if (k.slot) {
        budget::step();
        context::note_store(k.slot);
        *k.slot = k.cond;
        return true;
    }
    if (!make_action_call(k.call, code, k.next, frames)) return false;
    k.cond = k.call.value;
    return true;
}

// The conditional (`fn`, ending `code`'s condition read in `k`) from its
// condition's value, with `code`'s cells as they are now (the call may
// have moved them, not changed them: see read_action_call).
[[gnu::always_inline]] inline Conditional action_chosen(const Cell* fn, const ActionCondition& k, Cell* code,
                                                        u32 tail) {
    CodeView now;
    now.read(code, tail);
    const Cell* b = now.cells + k.next;
    const bool yes = logic::is_true(&k.cond) == natives::branching_of(native::entry_of(fn)).when;
    return {k.cond, b, yes ? b : k.blocks == 2 ? b + 1 : nullptr, k.blocks, k.next + k.blocks};
}

// A conditional by word (`fn`, its condition at *pos_io of `view`, which
// holds `code`'s cells, up to `tail`) whose condition read_action_condition
// reads: the call made at once, where the conditional's frame would hold
// its value, without that frame (an error it raises counts it in its
// `stack`), or the store made, then the branch chosen from the value as
// direct_conditional chooses it. False, having done nothing, for any other
// call.
[[gnu::noinline]] bool action_conditional(Cell* fn, Cell* name, Cell* code, const CodeView& view, u32* pos_io,
                                          u32 tail, bool sub) {
    ActionCondition k;
    if (!read_action_condition(fn, code, view, *pos_io, &k)) return false;
    if (!make_action_condition(k, code, 1)) {
        *pos_io = k.next;
        return true;
    }
    if (!held_value_q(TYPE_OF(&k.cond))) [[unlikely]] {
        *pos_io = unheld_condition(fn, name, code, k.cond, k.next, tail, sub);
        return true;
    }
    const Conditional c = action_chosen(fn, k, code, tail);
    chosen_branch(stack::top, c.branch, c.next, pos_io, sub,
                  [&] { return conditional_frame(fn, name, code, sub, c, enter_branch); });
    return true;
}

}  // namespace

u32 frameless_action_conditional(const Cell* fn, Cell* code, u32 pos, u32 tail, Cell* out) {
    if (!conditional_room_q()) return 0;
    CodeView view;
    view.read(code, tail);
    ActionCondition k;
    if (!read_action_condition(fn, code, view, pos + 1, &k)) return 0;
    {
        // The running code as in the body's frame, for an error's `near`.
        CodeRestore restore;
        if (!in_library) {
            code_cell = *code;
            series_head(&code_cell) = pos;
        }
        if (!make_action_condition(k, code, 2)) return k.next;
    }
    const Conditional c = action_chosen(fn, k, code, tail);
    if (!c.branch && held_value_q(TYPE_OF(&c.cond))) {
        make_cell(out, TYPE_NONE);
        return c.next;
    }
    // The call is made: a branch these readers decline is made in the
    // body's frame, never by evaluating the conditional again.
    const BranchLead lead = c.branch ? branch_lead(c.branch) : BranchLead::FRAMED;
    if (!held_value_q(TYPE_OF(&c.cond)) || lead == BranchLead::FRAMED ||
        !(lead == BranchLead::ACTION ? action_branch(c.branch, 3, out, series_node(code))
                                      : frameless_branch_led(lead, c.branch, CALL_EXPRESSION_STEPS, out)))
        return framed_action_conditional(fn, c, false, pos, out);
    return c.next;
}

namespace {

// A function!, routine!, native! or action! called by word or path, its value pushed
// (sub) or made the frame result; false, having done nothing, when the lean
// call declines.
[[gnu::always_inline]] inline bool lean_call(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail, bool sub,
                                             const LeanFrom& from) {
    u32 type = TYPE_OF(fn);
    if (type == TYPE_FUNCTION) {
        // A library function with native code: a routine's call, unless it has locals.
        if (function::native_code_q(fn) && lean_routine_call(fn, name, code, pos_io, tail, sub, from)) [[unlikely]]
            return true;
        return lean_function_call(fn, name, code, pos_io, tail, sub, from);
    }
    if (type != TYPE_NATIVE && type != TYPE_ACTION) return type == TYPE_ROUTINE && lean_routine_call(fn, name, code, pos_io, tail, sub, from);
    if (type == TYPE_NATIVE) {
        // Most natives called are neither a conditional nor switch: turned away first.
        const u32 index = native::entry_of(fn);
        if (natives::branching_q(index) ? !from.path && direct_conditional(fn, name, code, pos_io, tail, sub)
            : index == natives::N_SWITCH
                ? direct_switch(fn, name, code, pos_io, tail, sub, from.path, from.ref_item)
                : direct_loop_index_q(index) && !from.path && !from.operand &&
                      direct_loop(fn, name, code, pos_io, tail, sub))
            return true;
    }
    return lean_builtin_call(fn, name, code, pos_io, tail, sub, false, from);
}

// Every call through a path (a statement's, an argument's, an operator's
// operand's, `operand` its step) made by one copy of the lean call: a
// program's path calls of any kind share its hot code, which the
// instruction cache holds once.
[[gnu::noinline]] bool path_lean_call(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail, const Cell* path,
                                      u32 ref_item, bool operand) {
    if (!path) __builtin_unreachable();
    return lean_call(fn, name, code, pos_io, tail, true, {path, ref_item, operand});
}

// An operator's operand that is a call (`1 + length? s`, `x + f/twice 3`):
// the call its expression would make, less the expression's dispatch.
// False, having done nothing, for an operand that is not a call through a
// word, or a path call the lean call declines. Out of line, one function
// per kind: the lean calls around them keep their registers.
[[gnu::noinline]] bool operand_word_call(Cell* code, const Cell* c, u32* pos_io, u32 tail) {
    const Cell* v = peek_word(c);
    if (!v || !function_type_q(TYPE_OF(v))) return false;
    expression_step();
    Cell w = *c, fn = *v;
    u32 next = *pos_io + 1;
    if (!lean_call(&fn, &w, code, &next, tail, true, {}))
        next = eval_code_at(&fn, code, *pos_io + 1, tail, true, {.name = &w});
    *pos_io = next;
    return true;
}

// `operators`: an argument's call, the operators after its value made too.
template <bool operators>
[[gnu::always_inline]] inline bool path_call_as_operand(Cell* code, const Cell* c, u32* pos_io, u32 tail) {
    Cell path = *c;
    Cell w, fn;
    u32 head;
    if (!path_callee(&path, &w, &fn, &head)) return false;
    Cell* const start = stack::top;
    u32 next = *pos_io + 1;
    if (!path_lean_call(&fn, &w, code, &next, tail, &path, head, true)) return false;
    if constexpr (operators) {
        if (!exiting()) next = arg_operators_after(start, code, next, tail);
    }
    *pos_io = next;
    return true;
}

[[gnu::noinline]] bool operand_path_call(Cell* code, const Cell* c, u32* pos_io, u32 tail) {
    return path_call_as_operand<false>(code, c, pos_io, tail);
}

// An argument that is a call through a path (`length? replace/all s "a"
// "b"`, `f obj/method x`), then any operators after its value: made as
// eval_sub makes it, less the expression's dispatch. False, having done
// nothing, for a path that calls nothing or a call the lean call declines.
[[gnu::noinline]] bool arg_path_call(Cell* code, const Cell* c, u32* pos_io, u32 tail) {
    return path_call_as_operand<true>(code, c, pos_io, tail);
}

// The rest of a call of an operator of two plain parameters (`rec` its
// current record) once its right operand is the frame's second value: the
// operand's type checked, the operator applied (numbers in place), its
// frame closed. Shared by lean_op_call and operator_word_call.
[[gnu::always_inline]] inline void operator_finish(Cell* fn, Cell* name, Cell* code, u32 type, u64 right_types,
                                                   u32 pos, bool sub) {
    // The right operand's evaluation may have ended in an exit.
    if (exiting()) [[unlikely]] return;
    Cell* a = stack::arguments;
    u32 t = TYPE_OF(a + 1);
    if (t >= 64 || !(right_types >> t & 1)) [[unlikely]] {
        expect_arg(fn, name, a + 1, 1);
        return;
    }
    u32 index = native::entry_of(fn);
    FastOp kind;
    if (!number_q(a) || !number_q(a + 1) || (kind = fast_op_for(type, index)) == FAST_NONE ||
        !fast_compute(kind, a, a + 1)) {
        call_builtin_plain(type, index);
        if (exiting()) [[unlikely]] return;
    }
    // As lean_return leaves an operator's value.
    if (sub) stack::unwind();
    else stack::unwind_last();
    if (enabled()) fire_event(EVT_RETURN, code, static_cast<i32>(pos), name, stack::get_top());
}

}  // namespace

namespace {

// Inline where frameless_append asks it at every append.
[[gnu::always_inline]] inline bool read_append_types(const Cell* fn, AppendTypes* types) {
    const CallRecord* rec = call_record(fn, TYPE_ACTION);
    if (!rec || (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) != 2) return false;
    *types = {rec->type_bits[0], rec->type_bits[1]};
    return true;
}

}  // namespace

bool append_types(const Cell* fn, AppendTypes* types) { return read_append_types(fn, types); }

namespace {

// The rest of frameless_append where its value (at `pos`) is a word
// holding a function: the call made without frames where it needs none
// (see frameless_call_value), then the append as frameless_append makes
// it, with the steps of the value's expression and call too. Out of line:
// the appends of simple values keep their registers.
[[gnu::noinline]] u32 append_call_value(const Cell* f, const Cell* cells, u32 pos, u32 tail, Cell series,
                                        const AppendTypes& types, Cell* out, bool* retry, bool* called, u32 end) {
    Cell value;
    const u32 next = budget::fits(APPEND_CALL_STEPS) ? frameless_call_value(f, cells, pos, tail, 2, &value, retry) : 0;
    if (!next || (end && next != end) || !append_in_place(&series, &value, types)) return 0;
    *retry = *called = true;
    // The append's call and its value's expression and call: the
    // statement's expression is the caller's.
    budget::steps(CALL_STEP + EXPRESSION_STEP + CALL_STEP);
    *out = series;
    return next;
}

}  // namespace

u32 frameless_append(const Cell* fn, const Cell* cells, u32 pos, u32 tail, Cell* out, bool* retry, bool* called,
                     u32 end) {
    AppendTypes types;
    *retry = true;
    if (!append_room_q()) return 0;
    *retry = false;
    if (!read_append_types(fn, &types)) return 0;
    Cell series, value, f;
    u32 stop;
    const u32 at = simple_value(cells, pos + 1, tail, &series, &stop);
    if (!at) return 0;
    // The value's first word's function, as simple_value finds it.
    f.header = TYPE_NONE;
    const u32 next = simple_value(cells, at, tail, &value, &stop, {}, {Room::CHECK, nullptr, true, &f});
    if (!next) {
        if (TYPE_OF(&f) != TYPE_FUNCTION) return 0;
        return append_call_value(&f, cells, at, tail, series, types, out, retry, called, end);
    }
    *retry = true;
    if ((end && next != end) || !append_in_place(&series, &value, types)) return 0;
    budget::step();
    *out = series;
    return next;
}

// set_word_operator_call's call (of `fn`, its arguments laid out from the
// top, three cells above it, to `top`) whose body read_body did not read as
// SIMPLE (`read`, `body`, `bc`): it runs in its frames, opened now over the
// arguments in place as eval_set_word, lean_op_call and
// frameless_function_call open them: the set-word's, the operator's over
// its left operand, the function's over the function value; then the
// operator's value is made and its frame closed, as lean_op_call does.
// What is left of the set-word is the caller's. False, having opened
// nothing, for an operator whose call the lean call would not make.
// Out of line: the calls that need no frames stay small.
[[gnu::noinline]] bool operator_call_framed(const Cell* word, Cell* code, u32 tail, u32 stop, Cell left, Cell* fn,
                                            Cell* top, Cell* body, BlockShape read, BlockConditional* bc, u32 pos) {
    Cell* start = stack::top;
    const Cell* cells = block::cells_of(block::buffer_of(code));
    Cell op_word = cells[stop];
    Cell opfn = *peek_word(&op_word);
    set_type(&opfn, op::wrapped_type(&opfn));
    const u32 type = TYPE_OF(&opfn);
    const CallRecord* rec = binary_builtin_record(&opfn, type);
    if (!rec || !(rec->type_bits[0] >> TYPE_OF(&left) & 1))
        return false;
    const u64 right_types = rec->type_bits[1];
    // The word the call is made by: the operand, or its path's first item.
    const Cell* c = cells + stop + 1;
    Cell fn_word = TYPE_OF(c) == TYPE_WORD ? *c : block::cells_of(block::buffer_of(c))[series_head(c)];
    Cell set_word = *word;
    stack::mark_kind82(&set_word);
    *start = set_word;
    start[1] = left;
    stack::top = start + 1;
    stack::mark_kind82(&op_word);
    start[2] = *fn;
    stack::top = start + 3;
    stack::mark_kind81(&fn_word);
    stack::top = top;
    // The steps of the operator's call, its operand's expression and the
    // function's call.
    budget::steps(OPERATOR_CALL_STEPS);
    run_body(fn, body, read, bc);
    if (exiting()) [[unlikely]] return true;
    lean_return({fn, &fn_word, code, tail, false}, pos, true);
    operator_finish(&opfn, &op_word, code, type, right_types, pos, true);
    return true;
}

namespace {

// The end of set_word_operator_call: the value `x` stored and left as
// fast_set_word leaves it, with the steps of the operator's call, its
// operand's expression and the operand's call, taken at once; nothing,
// having changed nothing, where the word needs the generic store (a change
// handler): the stores in `log` (the operand's call's) put back.
[[gnu::always_inline]] inline OperatorSetWordEnd store_operator_value(const Cell* word, const Cell& x, u32 pos,
                                                                      bool sub, StoreLog<1>* log = nullptr) {
    Cell* slot = context::plain_slot(word);
    if (!slot) {
        if (log) log->undo();
        return {};
    }
    budget::steps(OPERATOR_CALL_STEPS);
    Cell* start = stack::top;
    context::note_store(slot);
    *slot = x;
    *start = x;
    stack::top = start + 1;
    if (!sub) *stack::arguments = x;
    return {pos, false};
}

// set_word_operator_call's operand that is length? by word (`fn` its
// action) of a block! or string! given as simple_arg takes it (`x: x +
// length? s`): nothing in the call can fail or be seen, so its value is
// read off the series, with room checked for the frames the generic path
// would open (the set-word's, the operator's and length?'s). Out of line:
// the function operand's path keeps its frame.
[[gnu::noinline]] OperatorSetWordEnd set_word_length_call(const Cell* word, const CodeView& view, const Cell& left,
                                                          FastOp kind, u32 stop, bool sub, const Cell* fn) {
    if (native::entry_of(fn) != ACT_LENGTH_Q || stack::top + 4 + OPERATOR_ROOM >= stack::end ||
        stack::frame_top + 3 + OPERATOR_ROOM > stack::frame_end)
        return {};
    u32 pos = stop + 2;
    Cell series, x = left, v;
    u32 s;
    if (pos >= view.tail || !(pos = simple_arg(view, pos, false, &series)) || !actions::series_length(&series, &v) ||
        !fast_compute(kind, &x, &v) || !(pos = infix_simple(view.cells, pos, view.tail, &x, &s)))
        return {};
    return store_operator_value(word, x, pos, sub);
}

// set_call_operator and laid_set_call (interpreter_detail.h), in line in
// set_word_builtin_call.
[[gnu::always_inline]] inline bool set_call_operator_at(const Cell* op_value, const Cell* left, SetCall* c) {
    c->opfn = *op_value;
    set_type(&c->opfn, op::wrapped_type(&c->opfn));
    const u32 op_type = TYPE_OF(&c->opfn);
    const CallRecord* orec = binary_builtin_record(&c->opfn, op_type);
    if (!orec || !(orec->type_bits[0] >> TYPE_OF(left) & 1))
        return false;
    // The right operand's types, read before the call may take the record's slot.
    c->right_types = orec->type_bits[1];
    return true;
}

// `rec`: the callee's record, as it is before the call. OP: c.op.
// ROUTINE: a routine's call, whose record gives its refinement slots.
template <bool OP, bool ROUTINE = false>
[[gnu::always_inline]] inline u32 laid_set_call_at(const SetCall& c, const CallRecord* rec, Cell* code, u32 pos,
                                                   u32 tail, u32 laid) {
    Cell* const start = stack::top;
    Cell* const a = start + (OP ? 3 : 2);
    Cell set_word = *c.set_word, fn = *c.fn, fn_word = *c.fn_word;
    stack::mark_kind82(&set_word);
    *start = set_word;
    Cell op_word;
    if constexpr (OP) {
        op_word = *c.op_word;
        start[1] = *c.left;
        stack::top = start + 1;
        stack::mark_kind82(&op_word);
    }
    a[-1] = fn;
    stack::top = a;
    stack::mark_kind82(&fn_word);
    stack::top = a + laid;
    // The steps of its value's expression (over an operator: the
    // operator's call and its operand's expression) and of the call: the
    // caller made sure of the budget's room.
    budget::steps((OP ? OPERATOR_STEPS : EXPRESSION_STEP) + CALL_STEP);
    const u32 type = TYPE_OF(&fn);
    const u32 shape = rec->shape;
    // A routine's refinement slots, read before its arguments' code may take the record's slot.
    const u32 slots = ROUTINE ? rec->laid_slots : 0;
    const u64 slot_logic = ROUTINE ? rec->slot_logic : 0;
    if (laid < (shape & SHAPE_ARGS_MASK)) {
        pos = c.inner ? inner_rest_args({&fn, &fn_word, code, tail, false}, rec, pos, laid, c.inner)
                      : builtin_rest_args({&fn, &fn_word, code, tail, false}, rec, pos, laid);
        if (exiting()) [[unlikely]] return pos;
    }
    if constexpr (ROUTINE) {
        routine_entry(&fn, slots, slot_logic);
    } else {
        i32 refs[32];
        if (type == TYPE_NATIVE) unused_refs(shape, refs);
        builtin_entry(type, native::entry_of(&fn), shape, false, refs);
    }
    if (exiting()) [[unlikely]] return pos;
    call_return(code, pos, &fn_word, true, false);
    if constexpr (OP) {
        Cell opfn = c.opfn;
        operator_finish(&opfn, &op_word, code, TYPE_OF(&opfn), c.right_types, pos, true);
    }
    return pos;
}

}  // namespace

bool set_call_operator(const Cell* op_value, const Cell* left, SetCall* c) {
    return set_call_operator_at(op_value, left, c);
}

u32 laid_set_call(const SetCall& c, const CallRecord* rec, Cell* code, u32 pos, u32 tail, u32 laid) {
    return c.op ? laid_set_call_at<true>(c, rec, code, pos, tail, laid)
                : laid_set_call_at<false>(c, rec, code, pos, tail, laid);
}

[[gnu::noinline]] u32 laid_routine_set_call(const SetCall& c, const CallRecord* rec, Cell* code, u32 pos, u32 tail,
                                            u32 laid) {
    return laid_set_call_at<false, true>(c, rec, code, pos, tail, laid);
}

namespace {

// set_word_operator_call's operand that is a call of a native or action by
// word (`called`; `s: s + select m k`), the operator's (`op_word` at
// `stop`) taking `left`: the call's leading arguments that simple_arg
// takes, of their parameters' types, laid where its frame takes them
// (nothing in those can fail, run code or be seen), then the call made in
// its frames by laid_set_call. What is left of the set-word is the
// caller's (set_word_framed_end). Nothing, having opened nothing, for a
// conditional's or an exit's native, a lit-word parameter, an operator
// that does not take `left` and near either stack's end: the generic path
// makes those. Out of line: the function operand's path keeps its frame.
[[gnu::noinline]] OperatorSetWordEnd set_word_builtin_call(const Cell* word, Cell* code, const CodeView& view,
                                                           Cell left, u32 stop, u32 tail, const Cell* called) {
    SetCall c;
    c.op_word = view.cells + stop;
    if (!set_call_operator_at(peek_word(c.op_word), &left, &c)) return {};
    c.fn = called;
    const u32 type = TYPE_OF(called);
    const u32 index = native::entry_of(called);
    const CallRecord* rec;
    // The conditionals and exits keep their own ways.
    if ((type == TYPE_NATIVE && (natives::branching_q(index) || exit_native_q(called))) ||
        !(rec = call_record(called, type)) || (rec->shape & SHAPE_LIT_MASK))
        return {};
    const u32 args = rec->shape & SHAPE_ARGS_MASK;
    Cell* const a = stack::top + 3;
    if (!laid_set_room_q(true, args)) return {};
    u32 pos = stop + 2;
    u32 laid = 0;
    for (; laid < args && pos < view.tail; laid++) {
        const u32 next = simple_arg(view, pos, false, a + laid, Room::KNOWN);
        if (!next || !(rec->type_bits[laid] >> TYPE_OF(a + laid) & 1)) break;
        pos = next;
    }
    c.set_word = word;
    c.left = &left;
    c.fn_word = view.cells + stop + 1;
    return {laid_set_call_at<true>(c, rec, code, pos, tail, laid), true};
}

// The kind of set_word_operator_call's operator at `stop`: as the caller
// found it (`seen`) where it did, else a global word's number operator.
// False for any other.
[[gnu::always_inline]] inline bool set_operator_kind(const CodeView& view, u32 stop, const InfixStop* seen,
                                                     FastOp* kind) {
    if (seen && seen->kind != FAST_NONE) {
        *kind = seen->kind;
        return true;
    }
    const Cell* ow = view.cells + stop;
    const Cell* op = TYPE_OF(ow) == TYPE_WORD ? peek_word(ow) : nullptr;
    return op && TYPE_OF(op) == TYPE_OP && (*kind = fast_op_of(op)) != FAST_NONE;
}

// set_word_operator_call, `view` read from `code` up to `tail`.
[[gnu::always_inline]] inline OperatorSetWordEnd set_word_operator_call_as(const Cell* word, Cell* code,
                                                                           const CodeView& view, Cell left, u32 stop,
                                                                           u32 tail, bool sub, OperatorReach reach,
                                                                           const InfixStop* seen) {
    Cell* start = stack::top;
    if (stop + 1 >= view.tail || trace.active || !number_q(&left)) return {};
    // The operand's kind first: a call by word of a function, native or
    // action, or a path. The operator and a word operand's value as the
    // caller found them where it did.
    const Cell* c = view.cells + stop + 1;
    const bool found = seen && seen->kind != FAST_NONE;
    const Cell* called = nullptr;
    if (TYPE_OF(c) == TYPE_WORD) {
        called = found ? seen->right : peek_word(c);
        if (!called || (TYPE_OF(called) != TYPE_FUNCTION && !builtin_q(TYPE_OF(called)))) return {};
    } else if (TYPE_OF(c) != TYPE_PATH) {
        return {};
    }
    FastOp kind;
    if (!set_operator_kind(view, stop, seen, &kind)) return {};
    // The steps the operator's call and its operand's take; nearer the
    // budget's end, and nearer the machine stack's, the calls are made
    // (the loops' caller made sure of the budget's room). With the
    // set-word's expression, which its caller takes after.
    if (!budget::fits(OPERATOR_CALL_STEPS + EXPRESSION_STEP) || !machine_stack::room_q(machine_stack::STEP_ROOM))
        return {};
    // The operand: a function called by word or by a path naming
    // refinements that take no arguments, or a native or action by word.
    Cell fn;
    u64 named = 0;
    const CallRecord* rec;
    if (called) {
        if (TYPE_OF(called) != TYPE_FUNCTION) {
            // A native or action: length? of a series read off it, any
            // other call made in its frames.
            OperatorSetWordEnd end;
            if (TYPE_OF(called) == TYPE_ACTION && native::entry_of(called) == ACT_LENGTH_Q)
                end = set_word_length_call(word, view, left, kind, stop, sub, called);
            if (end.next || reach != OperatorReach::ANY) return end;
            return set_word_builtin_call(word, code, view, left, stop, tail, called);
        }
        fn = *called;
        if (!(rec = call_record(&fn, TYPE_FUNCTION))) return {};
    } else if (TYPE_OF(c) == TYPE_PATH) {
        Cell w;
        u32 head;
        if (!path_function<true>(c, &w, &fn, &head)) return {};
        if (!(rec = call_record(&fn, TYPE_FUNCTION)) || !match_argless_refinements(rec, c, head + 1, &named)) return {};
    } else {
        return {};
    }
    // Where the generic path lays the callee's arguments out (over the
    // set-word, the left operand and the function value), with room for
    // the frames it opens: the set-word's, the operator's and what the
    // function's call asks room for.
    Cell* a = start + 3;
    if (rec->compiled || (rec->shape & SHAPE_LIT_MASK) ||
        a + laid_cells(rec) + CONDITIONAL_ROOM >= stack::end ||
        stack::frame_top + 4 + CONDITIONAL_ROOM > stack::frame_end)
        return {};
    u32 pos = stop + 2;
    Cell body;
    BlockConditional bc;
    Cell v;
    bool sited;
    const BlockShape read = read_frameless<true>(rec, named, &fn, view, a, &pos, &body, &bc, &v, code, &sited);
    Cell* const top = stack::top;
    stack::top = start;
    if (!value_read_q(read)) [[unlikely]] {
        if (reach != OperatorReach::ANY || read == BlockShape::UNREAD ||
            !operator_call_framed(word, code, tail, stop, left, &fn, top, &body, read, &bc, pos))
            return {};
        return {pos, true};
    }
    Cell x = left;
    u32 s;
    // The call's store made before the operators after it read (see StoreLog).
    StoreLog<1> log;
    if (!fast_compute(kind, &x, &v) || !log.take(read, bc, v) ||
        !(pos = infix_simple(view.cells, pos, view.tail, &x, &s))) {
        log.undo();
        return {};
    }
    return store_operator_value(word, x, pos, sub, &log);
}

}  // namespace

OperatorSetWordEnd set_word_operator_call(const Cell* word, Cell* code, Cell left, u32 stop, u32 tail, bool sub,
                                          OperatorReach reach, const InfixStop* seen) {
    CodeView view;
    view.read(code, tail);
    return set_word_operator_call_as(word, code, view, left, stop, tail, sub, reach, seen);
}

namespace {

// peek_word, out of line.
[[gnu::noinline]] const Cell* peek_apart(const Cell* w) { return peek_word(w); }
// peek_word of a function's word: a global word's slot in line (the
// usual callee's), any other by peek_apart.
[[gnu::always_inline]] inline const Cell* global_or_peek(const Cell* w) {
    const memory::BufferMemo& memo = memory::buffer_memo;
    if (w->data1 == memo.key && w->data3 < memo.count) return memo.cells + w->data3;
    return peek_apart(w);
}

// read_word_call's read of a body that read_kept_over does not read in
// place (read_body). Out of line: the read in place keeps its registers.
[[gnu::noinline]] BlockShape read_call_body(const CallRecord* rec, WordCall* out, const Cell* a) {
    return read_body(rec, &out->fn, a, &out->body, &out->bc, &out->value);
}

// read_word_call; `Value`: a body of one expression or a store of one
// (value_form_q) read in place, without read_body_decoded's calls, for a
// caller that takes only a value (a paren led by a counter's or a
// generator's call).
template <bool Value>
[[gnu::always_inline]] inline BlockShape read_word_call_as(const Cell* cells, u32 pos, u32 tail, u32 frames,
                                                           WordCall* out, const Cell* fn) {
    const Cell* v = fn ? fn : global_or_peek(cells + pos);
    if (!v || TYPE_OF(v) != TYPE_FUNCTION) return BlockShape::UNREAD;
    out->fn = *v;
    out->word = cells[pos];
    const CallRecord* rec = call_record(&out->fn, TYPE_FUNCTION);
    NamedRefs named;
    Cell* start = stack::top;
    // The room frameless_function_call asks, above the `frames` frames.
    if (!rec || !frameless_q(rec, named) ||
        start + 1 + laid_cells(rec) + CONDITIONAL_ROOM >= stack::end ||
        stack::frame_top + frames + 2 + CONDITIONAL_ROOM > stack::frame_end)
        return BlockShape::UNREAD;
    Cell* const a = start + 1;
    // Most functions called so take one argument: its read without the loop.
    const CodeView view{cells, tail};
    if (Value && !laid_cells(rec)) {
        // Nothing to lay (a counter's or a generator's call).
        stack::top = a;
        out->next = pos + 1;
    } else if (!(out->next = (rec->shape & SHAPE_ARGS_MASK) == 1
                                 ? lay_simple_args<true, 1>(rec, named.on, view, a, pos + 1)
                                 : lay_simple_args<true>(rec, named.on, view, a, pos + 1))) {
        stack::top = start;
        return BlockShape::UNREAD;
    }
    if constexpr (Value) {
        const DecodedBody& d = decoded_of(rec);
        if (value_form_q(d)) {
            const node_t ctx_node = function::ctx_of(&out->fn);
            Cell* const ctx = context::TO_CTX(ctx_node);
            if (context::on_stack_q(ctx)) {
                out->body = rec->body;
#ifdef ZAV_STAMP_CHECK
                check_decoded(d, &out->body);
#endif
                const BlockShape read = read_value_form(d, BodyArgs{ctx_node, a, ctx}, &out->bc, &out->value);
                if (read != BlockShape::UNREAD) return read;
            }
        }
    }
    const DecodedBody& d = decoded_of(rec);
    // read_body_kept, its read of other bodies out of line. The body is
    // kept for the frames only: a value made here needs none.
    if (kept_form_q(d) && function::ctx_of(&out->fn) == d.own_ctx) {
        const BlockShape read = read_kept_over(d, &rec->body, d.own_ctx, nullptr, a, &out->bc, &out->value);
        if (read != BlockShape::UNREAD) {
            if (read != BlockShape::SIMPLE) out->body = rec->body;
            return read;
        }
    }
    // read_body gives the body.
    const BlockShape read = read_call_body(rec, out, a);
    if (read == BlockShape::UNREAD) stack::top = start;
    return read;
}

// call_paren_value (declared above), the call read in line.
[[gnu::noinline]] bool call_paren_value(const Cell* cells, u32 head, u32 end, u32 frames, Cell* out, ArgStores* log,
                                        const Cell* fn) {
    if (!fn && (TYPE_OF(cells + head) != TYPE_WORD || !(fn = peek_word(cells + head))))
        return false;
    if (TYPE_OF(fn) != TYPE_FUNCTION || !frameless_machine_room_q())
        return false;
    Cell* const start = stack::top;
    WordCall call;
    const BlockShape read = read_word_call_as<true>(cells, head, end, frames, &call, fn);
    stack::top = start;
    if (!value_read_q(read)) return false;
    Cell v = call.value;
    u32 stop;
    const u32 count = log->count;
    if (!log->take(read, call.bc, v)) return false;
    if (call.next != end && infix_simple(cells, call.next, end, &v, &stop) != end) {
        if (log->count != count) {
            // Only this store: the earlier ones stand for the caller to decide.
            StoreLog<1> last;
            last.count = 1;
            last.slot[0] = log->slot[count];
            last.old[0] = log->old[count];
            log->count = count;
            last.undo();
        }
        return false;
    }
    log->steps += PAREN_CALL_STEPS;
    *out = v;
    return true;
}

}  // namespace

BlockShape read_word_call(const Cell* cells, u32 pos, u32 tail, u32 frames, WordCall* out, const Cell* fn) {
    return read_word_call_as<false>(cells, pos, tail, frames, out, fn);
}

namespace {

// The room frameless_function_call asks where the generic path lays the
// arguments (from `a`), in `frames` frames more than it opens around the
// call.
[[gnu::always_inline]] inline bool call_value_room_q(const CallRecord* rec, const Cell* a, u32 frames) {
    return a + laid_cells(rec) + CONDITIONAL_ROOM < stack::end &&
           stack::frame_top + frames + 2 + CONDITIONAL_ROOM <= stack::frame_end;
}

// What every call of a function made as a value without frames asks of
// it before its arguments are laid from `a`, in `frames` frames more than
// the generic path opens around the call (0 or 1): its record (null for
// any other call, *unseen set where the function was never called yet).
[[gnu::always_inline]] inline const CallRecord* call_value_record(const Cell* fn, const Cell* a, u32 frames,
                                                                  bool* unseen) {
    if (TYPE_OF(fn) != TYPE_FUNCTION || !fast_paths_on() || !frameless_machine_room_q()) return nullptr;
    const CallRecord* rec = call_record(fn, TYPE_FUNCTION);
    if (!rec) {
        // The function's first call makes what its record is made from.
        *unseen = true;
        return nullptr;
    }
    if (!frameless_q(rec, {}) || !call_value_room_q(rec, a, frames) || !quiet_read_q(rec)) return nullptr;
    // A conditional with a branch led by a call of a function (mutual
    // recursion) needs its frames for most arguments: turned away before
    // they are laid.
    const DecodedBody& d = decoded_of(rec);
    if (d.form == BodyForm::CONDITIONAL && (d.branch_call[0] || (d.blocks == 2 && d.branch_call[1]))) return nullptr;
    return rec;
}

}  // namespace

u32 frameless_call_value(const Cell* fn, const Cell* cells, u32 pos, u32 tail, u32 lead, Cell* out, bool* unseen) {
    Cell* const top = stack::top;
    Cell* const a = top + lead + 1;
    const CallRecord* rec = call_value_record(fn, a, lead ? 1 : 0, unseen);
    if (!rec) return 0;
    Cell v;
    u32 next = lay_simple_args(rec, 0, {cells, tail}, a, pos + 1);
    const bool simple = next && simple_body_value(rec, fn, a, &v);
    stack::top = top;
    if (!simple) return 0;
    u32 stop;
    next = infix_simple(cells, next, tail, &v, &stop);
    if (next) *out = v;
    return next;
}

bool laid_call_value(const Cell* fn, const Cell* args, u32 count, Cell* out, CallSeen* seen, const Cell* path) {
    Cell* const top = stack::top;
    Cell* const a = top + PLAN_CALL_LEAD;
    const CallRecord* rec = seen->rec;
    if (TYPE_OF(fn) == TYPE_FUNCTION && rec && function::more_of(fn) == seen->more &&
        record_current(rec, seen->more) && seen->epoch == memory::buffer_epoch) {
        // Only what may change between calls of the same function.
        if (!fast_paths_on() || !frameless_machine_room_q() || !call_value_room_q(rec, a, 1)) return false;
    } else {
        bool unseen;
        u64 named = 0;
        if (!(rec = call_value_record(fn, a, 1, &unseen)) || (rec->shape & SHAPE_ARGS_MASK) != count ||
            (path && !match_argless_refinements(rec, path, series_head(path) + 1, &named)))
            return false;
        *seen = {rec, function::more_of(fn), memory::buffer_epoch, named,
                 !named && decoded_of(rec).form == BodyForm::EXPR};
    }
    for (u32 k = 0; k < count; k++) {
        const u32 t = TYPE_OF(args + k);
        if (t >= 64 || !(rec->type_bits[k] >> t & 1)) return false;
        a[k] = args[k];
    }
    stack::top = lay_slots(rec, seen->named, a + count);
    const bool simple = simple_body_value(rec, fn, a, out);
    stack::top = top;
    return simple && held_value_q(TYPE_OF(out));
}

[[gnu::noinline]] u32 condition_call(const Cell* cells, u32 pos, u32 tail, u32 blocks, bool stepped, Cell* out) {
    const Cell* fn;
    bool unseen;
    if (!(fn = peek_word(cells + pos)) || TYPE_OF(fn) != TYPE_FUNCTION ||
        !budget::fits(CALL_EXPRESSION_STEPS + CALL_EXPRESSION_STEPS))
        return 0;
    const u32 next = frameless_call_value(fn, cells, pos, tail, 1, out, &unseen);
    if (!next || !branches_follow(cells, next, tail, blocks)) return 0;
    if (stepped) budget::steps(CALL_EXPRESSION_STEPS);
    return next;
}

// Each entry its own copy of the lean call, with what cannot apply to its
// kind of call left out.
namespace {

// An exit's native called by word: made by direct_exit where it takes it,
// else by the lean call. Apart, so that the common call's machine frame
// stays as small as it was.
[[gnu::noinline]] bool exit_word_call(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail, bool sub) {
    return direct_exit(fn, code, pos_io, tail) || lean_call(fn, name, code, pos_io, tail, sub, {});
}

}  // namespace

bool lean_word_call(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail, bool sub) {
    if (TYPE_OF(fn) == TYPE_NATIVE && exit_native_q(fn)) [[unlikely]]
        return exit_word_call(fn, name, code, pos_io, tail, sub);
    return lean_call(fn, name, code, pos_io, tail, sub, {});
}

bool lean_unread_call(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail) {
    return lean_function_call(fn, name, code, pos_io, tail, false, {.unread = true});
}

bool lean_path_call(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail, const Cell* path, u32 ref_item) {
    return path_lean_call(fn, name, code, pos_io, tail, path, ref_item, false);
}

namespace {

// lean_op_call's shapes other than two plain parameters, and its right
// operand when that is not a call: out of line, so that the operator call,
// which recurs with the calls in its operands, keeps a small frame.
[[gnu::noinline]] bool lean_op_builtin(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail, bool sub) {
    return lean_builtin_call(fn, name, code, pos_io, tail, sub, true, {});
}

[[gnu::noinline]] u32 op_operand_arg(Cell* fn, Cell* name, Cell* code, u32 tail, const CallRecord* rec, u32 pos) {
    const LeanSite s{fn, name, code, tail, true};
    CodeView view;
    view.read(code, tail);
    return lean_arg(s, TYPE_OF(fn), rec, function::more_of(fn), view, 1, pos, true);
}

}  // namespace

bool lean_op_call(Cell* fn, Cell* name, Cell* code, u32* pos_io, u32 tail, bool sub, const Cell* right) {
    u32 type = TYPE_OF(fn);
    if (type != TYPE_NATIVE && type != TYPE_ACTION) return false;
    const CallRecord* rec = call_record(fn, type);
    if (!rec) return false;
    // Two plain parameters and no refinements, the shape of every number
    // operator: lean_builtin_call with what that shape fixes folded in.
    if ((rec->shape & (SHAPE_ARGS_MASK | SHAPE_REFS | SHAPE_LIT_MASK)) != 2) return lean_op_builtin(fn, name, code, pos_io, tail, sub);
    machine_stack::check();
    budget::step();
    stack::mark_kind82(name);
    // The left operand at the frame's first slot, under the top so that the
    // collector sees it while the right one is evaluated.
    stack::keep();
    Cell* a = stack::arguments;
    u32 t = TYPE_OF(a);
    if (t >= 64 || !(rec->type_bits[0] >> t & 1)) [[unlikely]] {
        expect_arg(fn, name, a, 0);
        return true;
    }
    // The right operand's types, read before it runs code that may take
    // the record's slot: they are the value's own.
    const u64 right_types = rec->type_bits[1];
    SeriesBuffer* cb = block::buffer_of(code);
    u32 pos = *pos_io;
    u32 live = cell_count(cb);
    u32 view_tail = tail < live ? tail : live;
    if (pos >= view_tail) [[unlikely]] {
        no_arg(fn, name, 1);
        return true;
    }
    // The right operand is mostly a call here (infix_simple and fast_infix
    // take the simple ones): tried first, lean_arg for the rest.
    const Cell* c = block::cells_of(cb) + pos;
    u32 ct = TYPE_OF(c);
    if (right) [[unlikely]] {
        // Pushed as its evaluation pushes it: a full stack raises the
        // overflow in this frame, where the generic path raises it.
        stack::push(right);
        pos++;
    } else if (!((ct == TYPE_WORD && operand_word_call(code, c, &pos, view_tail)) ||
                 (ct == TYPE_PATH && operand_path_call(code, c, &pos, view_tail)))) {
        pos = op_operand_arg(fn, name, code, tail, rec, pos);
    }
    operator_finish(fn, name, code, type, right_types, pos, sub);
    *pos_io = pos;
    return true;
}

[[gnu::noinline]] void operator_call_return(Cell* fn, Cell* name, Cell* code, u64 right_types, Cell* call_word, u32 next,
                                          bool sub) {
    call_return(code, next, call_word, true, false);
    operator_finish(fn, name, code, TYPE_OF(fn), right_types, next, sub);
}

u32 frameless_rest_arg(const Cell* cells, u32 pos, u32 tail, Cell* out, ArgStores* log) {
    const CodeView view{cells, tail};
    if (pos >= tail || stack::top + 1 >= stack::end) return 0;
    const Cell* c = cells + pos;
    const Cell* fn = TYPE_OF(c) == TYPE_WORD ? peek_word(c) : nullptr;
    const bool reader = fn && fast_paths_on() && series_reader_q(fn);
    // simple_arg reads a reader's call as simple_series_read does, which
    // turns one it refused once away at once: that one is not tried.
    const u64 key = refusal_key(c);
    if (!reader || fast_op_for(TYPE_OF(fn), native::entry_of(fn)) != FAST_NONE || refused_read(key) != key)
        if (const u32 next = simple_arg(view, pos, false, out)) return next;
    return reader ? reader_value_at(fn, view, pos, out, log) : 0;
}

}  // namespace zav::interpreter
