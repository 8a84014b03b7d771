// Reading and running a loop body's plan (see loop_plan.h).
#include "evaluator/loop_plan.h"

#include "datatypes/error.h"
#include "datatypes/logic.h"
#include "datatypes/map.h"
#include "datatypes/routine.h"
#include "evaluator/budget_steps.h"
#include "evaluator/call_record.h"
#include "evaluator/natives.h"
#include "runtime/machine_stack.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zav::interpreter {

template <bool KEPT = false>
bool plan_conds(const PlanConds& c, Cell* out);

namespace {

// Where read_value puts the operators it reads: the plan's, or a paren's.
struct OpList {
    PlanOp* op;
    u8* count;
};

// Which function calls a value read takes (see PlanFnCall): none, one by
// word leading it, or (a set-word's value, whose steps read_exprs counts
// for it) one by word or path leading it or as an operator's right operand.
enum class Calls : u8 { NONE, LEAD, SET };
u32 read_value(LoopPlan& p, OpList ops, const Cell* cells, u32 pos, u32 tail, bool op_room, PlanValue* v,
               Calls calls = Calls::NONE);
u32 read_prefix_call(LoopPlan& p, OpList ops, const Cell* cells, u32 pos, u32 tail, bool op_room, PlanValue* v);
u32 read_simple(LoopPlan& p, OpList ops, const Cell* cells, u32 pos, u32 tail, bool op_room, PlanValue* v);
bool call_statement_q(const Cell* fn);
u32 read_operators(LoopPlan& p, OpList ops, const Cell* cells, u32 pos, u32 tail, bool op_room, PlanValue* v,
                   Calls calls = Calls::NONE);
u32 read_reader(LoopPlan& p, OpList ops, const Cell* cells, u32 pos, u32 tail, bool op_room, const Cell* fn,
                PlanValue* v, i32 type = ACTION_READ, routine::Read read = routine::READ_NONE);

// Records where a paren's or branch's cells lie, copies them after those read
// so far for the check build, and marks their block decoded, so that a write
// to it makes the plan stale.
template <typename Part>
void keep_cells(LoopPlan& p, Part& r, SeriesBuffer* b, const Cell* cells, u32 head, u32 tail) {
    r.buffer = b;
    r.head = head;
    r.tail = tail;
    r.copy_at = p.cells_read;
#ifdef ZAV_STAMP_CHECK
    std::memcpy(p.copy + p.cells_read, cells + head, (tail - head) * sizeof(Cell));
#else
    (void)cells;
#endif
    memory::note_decoded(b);
    p.cells_read += tail - head;
}

// Whether the block [head, tail) of `b` can join the plan: not empty, in
// code of the plan's library state, and its cells, with those read so far,
// at most `limit`.
bool joins_plan(const LoopPlan& p, const SeriesBuffer* b, u32 head, u32 tail, u32 limit) {
    return head < tail && ((b->flags & SERIES_LIBRARY) != 0) == p.library && p.cells_read + (tail - head) <= limit;
}

// A paren's cells, where it can join the plan (joins_plan) and the plan
// has a paren left: its buffer, cells and [head, tail); with the plan's
// next paren (not yet counted), of no operators.
struct ParenCells {
    SeriesBuffer* buffer;
    const Cell* cells;
    u32 head, tail;
};
PlanParen* next_paren(LoopPlan& p, const Cell* paren, ParenCells* c) {
    if (p.parens == PLAN_PARENS) return nullptr;
    c->buffer = block::buffer_of(paren);
    c->cells = block::cells_of(c->buffer);
    c->head = series_head(paren);
    c->tail = cell_count(c->buffer);
    if (!joins_plan(p, c->buffer, c->head, c->tail, PLAN_COPY)) return nullptr;
    PlanParen& r = p.paren[p.parens];
    r.ops = 0;
    return &r;
}

// A paren operand as paren_operand takes it (one simple value, no paren in
// it, in code of the running code's library state) into a paren of the
// plan's, its cells copied after those read so far; null for any other.
const PlanParen* read_paren(LoopPlan& p, const Cell* paren, bool op_room) {
    ParenCells c;
    PlanParen* r = next_paren(p, paren, &c);
    // A paren of one value, a lone operator word or more values is not one
    // simple value: read_value would stop short of its tail.
    if (!r || read_value(p, {r->op, &r->ops}, c.cells, c.head, c.tail, op_room, &r->value) != c.tail) return nullptr;
    keep_cells(p, *r, c.buffer, c.cells, c.head, c.tail);
    p.parens++;
    return r;
}

// A call by word of a number operator's native or action, as
// simple_prefix_call takes it, read as its operator applied to its first
// argument's value: that argument a simple value, the second one cell (a
// literal or a word) that no operator follows. The native's types must
// take every number, so that a run need check only that the word holds it.
u32 read_prefix_call(LoopPlan& p, OpList ops, const Cell* cells, u32 pos, u32 tail, bool op_room, PlanValue* v) {
    const Cell* slot = peek_word(cells + pos);
    const CallRecord* rec;
    const FastOp kind = prefix_fast_op(slot, &rec);
    constexpr u64 numbers = 1ull << TYPE_INTEGER | 1ull << TYPE_FLOAT | 1ull << TYPE_CHAR;
    if (kind == FAST_NONE || !op_room || !p.call_room || (rec->type_bits[0] & numbers) != numbers ||
        (rec->type_bits[1] & numbers) != numbers)
        return 0;
    // No call in its arguments, as simple_prefix_call takes none.
    const Cell* first = pos + 1 < tail && TYPE_OF(cells + pos + 1) == TYPE_WORD ? peek_word(cells + pos + 1) : nullptr;
    if (first && builtin_q(TYPE_OF(first))) return 0;
    u32 next = read_value(p, ops, cells, pos + 1, tail, op_room, v);
    if (!next || next >= tail || *ops.count == PLAN_OPS) return 0;
    const Cell* right = cells + next;
    u32 rt = TYPE_OF(right);
    if (rt == TYPE_WORD ? !(right = peek_word(right)) : !plain_value_q(rt)) return 0;
    ops.op[(*ops.count)++] = {slot, right, nullptr, *slot, kind, nullptr};
    v->end++;
    // What follows the second argument must not go on with it.
    v->after = nullptr;
    next++;
    if (next < tail && TYPE_OF(cells + next) == TYPE_WORD) {
        if (!(v->after = peek_word(cells + next)) || TYPE_OF(v->after) == TYPE_OP) return 0;
    }
    return next;
}

// A simple value from `pos` (see simple_value), with the operators after
// it whose right operands are readers' calls (see resume_readers): the
// position after it, or 0.
u32 simple_reading(const Cell* cells, u32 pos, u32 tail, Cell* out) {
    u32 stop;
    const u32 next = simple_value(cells, pos, tail, out, &stop);
    return next || !stop ? next : resume_readers(cells, stop, tail, out);
}

// A value led by a call that simple_value makes itself (see PlanConds),
// as it reads it now: the position after it, or 0 where it declines or an
// operator would go on after it.
u32 read_simple(LoopPlan& p, OpList ops, const Cell* cells, u32 pos, u32 tail, bool op_room, PlanValue* v) {
    Cell out;
    const u32 next = p.simples < PLAN_SIMPLES && op_room && p.call_room ? simple_reading(cells, pos, tail, &out) : 0;
    const Cell* after = nullptr;
    if (!next || (next < tail && TYPE_OF(cells + next) == TYPE_WORD &&
                  (!(after = peek_word(cells + next)) || TYPE_OF(after) == TYPE_OP)))
        return 0;
    PlanConds& s = p.simple[p.simples++];
    s.call = nullptr;
    s.read = nullptr;
    s.led = false;
    s.count = 0;
    s.cells = cells;
    s.head = pos;
    s.tail = next;
    s.value[0].after = after;
    *v = {&conds_operand, nullptr, ops.op + *ops.count, ops.op + *ops.count, {}};
    v->conds = &s;
    return next;
}

// Where object_field leaves the context of a plan's field operand, which
// plan_value does not use: a static, so that no loop keeps a frame
// address for it.
node_t field_context;

// What a plan's path must name now: a field (a set-path's), one holding a
// value, or a number (an operator's operand). A plan reads it again at each
// run, where it may be another object's or hold another value.
enum class FieldUse { STORE, VALUE, NUMBER };

// A path of the body that names an object's field (see object_field) for
// `use`, into a field of the plan's (see PlanField); null for any other,
// or where the plan has no room for it.
const PlanField* read_field(LoopPlan& p, const Cell* path, FieldUse use) {
    node_t ctx;
    const Cell* v = object_field(path, &ctx);
    if (p.fields == PLAN_FIELDS || !v ||
        (use == FieldUse::NUMBER ? !number_q(v) : use == FieldUse::VALUE && !held_value_q(TYPE_OF(v))))
        return nullptr;
    PlanField& f = p.field[p.fields++];
    f.head = nullptr;
    f.sym = 0;
    f.path = path;
    SeriesBuffer* b = block::buffer_of(path);
    const u32 head = series_head(path);
    if (cell_count(b) == head + 2) {
        const Cell* items = block::cells_of(b) + head;
        // object_field read the path's two words: its head's slot, where
        // peek_word found one, is where each run finds the object.
        if ((f.head = peek_word(items))) {
            f.sym = items[1].data2;
            memory::note_decoded(b);
        }
    }
    return &f;
}


// Whether a plan's value read was a held value (see read_value): its
// first operand's slot or literal holds one, or it is a field found holding
// one.
inline bool first_held_q(const PlanValue& v) {
    return v.path || held_value_q(TYPE_OF(v.first));
}

// A paren leading a value (see paren_lead), of one simple value as
// read_paren takes it, that value read with the plan's own operators (a
// reader's call may be one's operand): into a paren of the plan's, or null.
const PlanParen* read_lead(LoopPlan& p, const Cell* paren, bool op_room) {
    ParenCells c;
    PlanParen* r = next_paren(p, paren, &c);
    if (!r) return nullptr;
    // Counted first: a reader's call in its value takes the next paren.
    p.parens++;
    if (read_value(p, {p.op, &p.ops}, c.cells, c.head, c.tail, op_room, &r->value) != c.tail ||
        !first_held_q(r->value))
        return nullptr;
    keep_cells(p, *r, c.buffer, c.cells, c.head, c.tail);
    return r;
}

// The slot of the word a path of the body calls a function! by (its first
// item; see path_function), its block marked decoded so that a write to it
// makes the plan stale; null for any other path.
const Cell* path_call_slot(LoopPlan& p, const Cell* path) {
    Cell w, fn;
    u32 head;
    if (!path_function<true>(path, &w, &fn, &head)) return nullptr;
    SeriesBuffer* b = block::buffer_of(path);
    if (((b->flags & SERIES_LIBRARY) != 0) != p.library) return nullptr;
    memory::note_decoded(b);
    return peek_word(block::cells_of(b) + head);
}

// Whether a function's body reads as a value without frames for most
// arguments: one expression (as simple_body_value reads it at once), or a
// conditional of one whose branches are each one (a branch of any other
// kind, or led by a call, would stop the plan at every run it is taken).
bool plan_body_q(const DecodedBody& d) {
    return d.form == BodyForm::EXPR ||
           (d.form == BodyForm::CONDITIONAL && d.branch_expr[0] && (d.blocks < 2 || d.branch_expr[1]));
}

// A call at `pos` of the function its slot `fn` holds, by word or through
// `path` (its first word's slot `fn`), as a value of the plan's (see
// PlanFnCall): a function called before, whose body reads without frames
// (plan_body_q), a path's items after the first naming refinements that
// take no arguments, its arguments simple values without calls nor parens.
// Answers the position after its arguments, or 0.
u32 read_fn_call(LoopPlan& p, OpList ops, const Cell* cells, u32 pos, u32 tail, bool op_room, const Cell* fn,
                 PlanValue* v, const Cell* path = nullptr) {
    const CallRecord* rec = call_record(fn, TYPE_FUNCTION);
    u32 args;
    if (!rec) {
        const Cell* cache = cache_cell(fn);
        if (!cache || TYPE_OF(cache) != TYPE_BLOCK) p.unseen = true;
        return 0;
    }
    u64 named = 0;
    if (p.fn_calls == PLAN_FN_CALLS || p.simples == PLAN_SIMPLES || ops.op != p.op || !rec || !rec->frameless ||
        !quiet_read_q(rec) || !plan_body_q(decoded_of(rec)) || decoded_of(rec).library != p.library ||
        !(args = rec->shape & SHAPE_ARGS_MASK) || args > CALL_ARGS ||
        (path && !match_argless_refinements(rec, path, series_head(path) + 1, &named)))
        return 0;
    PlanFnCall& c = p.fn_call[p.fn_calls];
    c.fn = fn;
    c.path = path;
    c.args = args;
    c.seen = {};
    const u8 parens = p.parens;
    pos++;
    for (u32 k = 0; k < args; k++)
        if (!(pos = read_value(p, ops, cells, pos, tail, op_room, &c.arg[k])) || !first_held_q(c.arg[k])) return 0;
    // plan_fn_call makes its arguments without parens; the last one ends
    // where no operator follows (its `after`), so the call is the value whole.
    if (p.parens != parens) return 0;
    p.fn_calls++;
    PlanConds& s = p.simple[p.simples++];
    s.call = &c;
    s.read = nullptr;
    s.led = false;
    s.count = 0;
    *v = {&conds_operand, nullptr, ops.op + *ops.count, ops.op + *ops.count, {}};
    v->conds = &s;
    return pos;
}

// A call by word at `pos` of the series reader its slot `fn` holds, or of
// a routine testing a datatype (`type`, ACTION_READ for a reader) or
// reading a series (`read`), as a value of the
// plan's (see PlanRead). Answers the position after its arguments, or 0,
// having kept nothing of it.
u32 read_reader(LoopPlan& p, OpList ops, const Cell* cells, u32 pos, u32 tail, bool op_room, const Cell* fn,
                PlanValue* v, i32 type, routine::Read read) {
    // A test's or reader routine's spec is the library's: one argument
    // taking any value it reads (see simple_type_test).
    const bool routine = type >= 0 || read != routine::READ_NONE;
    const CallRecord* rec = routine ? nullptr : call_record(fn, TYPE_ACTION);
    u32 args = 1;
    if (p.reads == PLAN_READS || p.simples == PLAN_SIMPLES || !op_room || !p.call_room ||
        (!routine && (!rec || (rec->shape & SHAPE_LIT_MASK) || !(args = rec->shape & SHAPE_ARGS_MASK) || args > 2)))
        return 0;
    const u8 count = *ops.count, parens = p.parens, simples = p.simples, reads = p.reads, fn_calls = p.fn_calls,
             fields = p.fields;
    const u32 cells_read = p.cells_read;
    PlanRead& r = p.read[p.reads++];
    r.fn = fn;
    r.native = *fn;
    r.args = args;
    r.type = read != routine::READ_NONE ? ROUTINE_READ : type;
    r.read = read;
    r.reader = routine ? 0 : actions::series_reader(native::entry_of(fn));
    for (u32 k = 0; k < args && !routine; k++) r.types[k] = rec->type_bits[k];
    pos++;
    for (u32 k = 0; k < args && pos; k++)
        if ((pos = read_value(p, ops, cells, pos, tail, op_room, &r.arg[k])) && !first_held_q(r.arg[k])) pos = 0;
    if (!pos || p.parens != parens) {
        *ops.count = count;
        p.parens = parens;
        p.simples = simples;
        p.reads = reads;
        p.fn_calls = fn_calls;
        p.fields = fields;
        p.cells_read = cells_read;
        return 0;
    }
    r.bare = !routine;
    for (u32 k = 0; k < args; k++) {
        const PlanValue& a = r.arg[k];
        if (a.path || a.op != a.end || a.first == &conds_operand || a.first == &field_operand || a.first == &paren_lead)
            r.bare = false;
    }
    PlanConds& s = p.simple[p.simples++];
    s.call = nullptr;
    s.read = &r;
    s.led = false;
    s.count = 0;
    *v = {&conds_operand, nullptr, ops.op + *ops.count, ops.op + *ops.count, {}};
    v->conds = &s;
    return pos;
}

// A simple value from `pos`, read as simple_value reads it; answers the
// position after it, or 0 for anything a plan does not take. Only what
// cannot change while the plan stays current is decided here. A paren
// operand is taken where `ops` are the plan's own (no paren in a paren);
// a function's call (see PlanFnCall) where `calls`.
u32 read_value(LoopPlan& p, OpList ops, const Cell* cells, u32 pos, u32 tail, bool op_room, PlanValue* v,
               Calls calls) {
    if (pos >= tail) return 0;
    const Cell* c = cells + pos;
    const PlanField* path = nullptr;
    const PlanParen* lead = nullptr;
    if (TYPE_OF(c) == TYPE_WORD) {
        if (!(c = peek_word(c))) return 0;
        if (calls != Calls::NONE && function::call_type(c) == TYPE_FUNCTION)
            return read_fn_call(p, ops, cells, pos, tail, op_room, c, v);
        if (builtin_q(TYPE_OF(c))) {
            const CallRecord* rec;
            if (prefix_fast_op(c, &rec) != FAST_NONE) return read_prefix_call(p, ops, cells, pos, tail, op_room, v);
            if (series_reader_q(c))
                if (const u32 next = read_reader(p, ops, cells, pos, tail, op_room, c, v)) return next;
            return read_simple(p, ops, cells, pos, tail, op_room, v);
        }
        if (function::call_type(c) == TYPE_ROUTINE) {
            if (const i32 type = routine::type_tested(c); type >= 0) {
                if (const u32 next = read_reader(p, ops, cells, pos, tail, op_room, c, v, type)) return next;
            } else if (const routine::Read read = routine::series_read(c); read != routine::READ_NONE) {
                if (const u32 next = read_reader(p, ops, cells, pos, tail, op_room, c, v, ACTION_READ, read)) return next;
            }
            if (const u32 next = read_simple(p, ops, cells, pos, tail, op_room, v)) return next;
            // A set-word's value that is a call of a routine a plan calls:
            // read_set_call's.
            if (calls == Calls::SET && call_statement_q(c)) return 0;
        }
    } else if (TYPE_OF(c) == TYPE_PATH) {
        if (const Cell* fn = calls == Calls::SET ? path_call_slot(p, c) : nullptr)
            return read_fn_call(p, ops, cells, pos, tail, op_room, fn, v, c);
        if (!(path = read_field(p, c, FieldUse::VALUE))) return 0;
        c = &field_operand;
    } else if (TYPE_OF(c) == TYPE_PAREN) {
        // Its value read with the plan's operators (no paren in a paren).
        if (ops.op != p.op || p.simples == PLAN_SIMPLES || !(lead = read_lead(p, c, op_room))) return 0;
        c = &paren_lead;
    } else if (!plain_value_q(TYPE_OF(c))) {
        // Anything else a run would refuse each time: a plan that never
        // runs would be read again after every run (run_lean takes it).
        return 0;
    }
    *v = {c, nullptr, ops.op + *ops.count, ops.op + *ops.count, path};
    if (!lead) return read_operators(p, ops, cells, pos, tail, op_room, v, calls);
    v->paren = lead;
    const u32 next = read_operators(p, ops, cells, pos, tail, op_room, v);
    if (next) {
        PlanConds& s = p.simple[p.simples++];
        s.call = nullptr;
        s.read = nullptr;
        s.led = true;
        s.count = 0;
        s.value[0] = *v;
        *v = {&conds_operand, nullptr, v->end, v->end, {}};
        v->conds = &s;
    }
    return next;
}

// read_value's operators after its first value (`v`, at `pos`): answers
// the position after them, or 0.
u32 read_operators(LoopPlan& p, OpList ops, const Cell* cells, u32 pos, u32 tail, bool op_room, PlanValue* v,
                   Calls calls) {
    const Cell* w = cells + pos + 1;
    const Cell* end = cells + tail;
    if (w >= end || TYPE_OF(w) != TYPE_WORD) return pos + 1;
    if (!op_room) return 0;
    for (; w < end && TYPE_OF(w) == TYPE_WORD; w += 2) {
        const Cell* op = peek_word(w);
        if (!op) return 0;
        if (TYPE_OF(op) != TYPE_OP) {
            v->after = op;
            break;
        }
        FastOp kind = fast_op_of(op);
        const Cell* right = w + 1;
        if (kind == FAST_NONE || right >= end || *ops.count == PLAN_OPS) return 0;
        const PlanParen* paren = nullptr;
        const PlanField* path = nullptr;
        const Cell* reader;
        const Cell* callee = nullptr;
        if (calls == Calls::SET && ops.op == p.op) {
            if (TYPE_OF(right) == TYPE_WORD) {
                if ((callee = peek_word(right)) && TYPE_OF(callee) != TYPE_FUNCTION) callee = nullptr;
            } else if (TYPE_OF(right) == TYPE_PATH) {
                callee = path_call_slot(p, right);
            }
        }
        if (callee) {
            // A function's call (`s + f x`, `s + f/double x`), its last
            // argument taking the operators after it: made as a reader's
            // call is below.
            if (p.parens == PLAN_PARENS) return 0;
            PlanParen& r = p.paren[p.parens++];
            r.buffer = nullptr;
            r.ops = 0;
            ops.op[(*ops.count)++] = {op, right, &r, *op, kind, nullptr};
            v->end++;
            return read_fn_call(p, ops, cells, static_cast<u32>(right - cells), tail, op_room, callee, &r.value,
                                TYPE_OF(right) == TYPE_PATH ? right : nullptr);
        }
        if (ops.op == p.op && TYPE_OF(right) == TYPE_WORD && (reader = peek_word(right)) && series_reader_q(reader)) {
            // A reader's call (`i % length? s`), its arguments taking the
            // operators after it (their own, after this one's): made as a
            // paren operand is, its paren of no cells (see PlanParen).
            if (*ops.count == PLAN_OPS || p.parens == PLAN_PARENS) return 0;
            PlanParen& r = p.paren[p.parens++];
            r.buffer = nullptr;
            r.ops = 0;
            ops.op[(*ops.count)++] = {op, right, &r, *op, kind, nullptr};
            v->end++;
            return read_reader(p, ops, cells, static_cast<u32>(right - cells), tail, op_room, reader, &r.value);
        }
        if (TYPE_OF(right) == TYPE_PAREN) {
            if (ops.op != p.op || !(paren = read_paren(p, right, op_room))) return 0;
        } else if (TYPE_OF(right) == TYPE_PATH) {
            if (!(path = read_field(p, right, FieldUse::NUMBER))) return 0;
            right = &field_operand;
        } else if (TYPE_OF(right) == TYPE_WORD ? !(right = peek_word(right)) || function_type_q(TYPE_OF(right))
                                               : !plain_value_q(TYPE_OF(right))) {
            // A word holding a function is a call (`i < length? s`), which
            // a plan's operator does not make.
            return 0;
        }
        ops.op[(*ops.count)++] = {op, right, paren, *op, kind, path};
        v->end++;
    }
    return static_cast<u32>(w - cells);
}


// A plan's simple value, as simple_value makes it, into *out: a cell of
// the value stack above its top, which nothing reads until it is pushed, so
// that the value is made in memory rather than taken apart into registers.
// False where simple_value would not make the same value (*out is then
// left as it may be). A paren operand's value (PARENS) is made as
// paren_operand makes it.

// ONE: the value is of one operator (see PlanExpr's `one`), made without
// the operators' loop.
template <bool PARENS, bool KEPT = false>
[[gnu::always_inline]] inline bool plan_value(const PlanValue& pv, Cell* out, bool one = false) {
    const Cell* first = pv.first;
    // A literal first value was plain when read (and its cell is unchanged):
    // only a word's slot can hold anything else. A kept plan's one operator
    // needs no such test: fast_compute declines every value that is not a
    // number or a char!, which a word gives as it is.
    if ((!KEPT || PARENS || !one) && !held_value_q(TYPE_OF(first))) [[unlikely]] {
        if (first == &conds_operand) return plan_conds<KEPT>(*pv.conds, out);
        if (!pv.path || !(first = plan_field(pv.path, &field_context)) || !held_value_q(TYPE_OF(first))) return false;
    }
    if (!PARENS && one) {
        *out = *first;
        const PlanOp* o = pv.op;
        if (!KEPT && !same_cell(o->slot, &o->op)) return false;
        if (!fast_compute(o->kind, out, o->right)) [[unlikely]] {
            const Cell* right;
            if (!o->path || !(right = plan_field(o->path, &field_context)) || !fast_compute(o->kind, out, right))
                return false;
        }
        return !pv.after || TYPE_OF(pv.after) != TYPE_OP;
    }
    *out = *first;
    for (const PlanOp* o = pv.op; o < pv.end; o++) {
        // KEPT: the operators were found holding at this callables epoch
        // (see see_plan_ops).
        if (!KEPT && !same_cell(o->slot, &o->op)) return false;
        const Cell* right = o->right;
        Cell inner;
        if constexpr (PARENS) {
            if (const PlanParen* r = o->paren) {
                if (!plan_value<false>(r->value, &inner)) return false;
                right = &inner;
            }
        }
        if (!fast_compute(o->kind, out, right)) [[unlikely]] {
            // (fast_compute turns field_operand away, changing nothing.)
            if (!o->path || !(right = plan_field(o->path, &field_context)) || !fast_compute(o->kind, out, right)) return false;
        }
    }
    return !pv.after || TYPE_OF(pv.after) != TYPE_OP;
}

// A SET's value of one operator over its own word's slot (`n: n + 1`),
// made in that slot, which fast_compute leaves as it was where it declines,
// and left at `out` too. False, having changed nothing, where plan_value
// would make no value.
template <bool KEPT>
[[gnu::always_inline]] inline bool plan_self(const PlanValue& pv, Cell* slot, Cell* out) {
    const PlanOp* o = pv.op;
    if ((!KEPT && !same_cell(o->slot, &o->op)) || (pv.after && TYPE_OF(pv.after) == TYPE_OP)) return false;
    if (!fast_compute(o->kind, slot, o->right)) [[unlikely]] {
        const Cell* right;
        if (!o->path || !(right = plan_field(o->path, &field_context)) || !fast_compute(o->kind, slot, right))
            return false;
    }
    *out = *slot;
    return true;
}

// The truth of an IF's condition: 1 (its value left at `base`, where its
// branch finds it), 0, or -1 where plan_value makes no value. A comparison
// of two integers (`x = n`, `v > largest`), the commonest, is answered in
// a kept plan (its operators found holding once a run)
// without making its logic! first.
template <bool KEPT>
[[gnu::always_inline]] inline int plan_truth(const PlanExpr& e, Cell* base) {
    const PlanValue& pv = e.a;
    if (KEPT && e.one) {
        const PlanOp* o = pv.op;
        const Cell* a = pv.first;
        const Cell* b = o->right;
        if (o->kind > actions::FAST_REM && TYPE_OF(a) == TYPE_INTEGER && TYPE_OF(b) == TYPE_INTEGER &&
            (!pv.after || TYPE_OF(pv.after) != TYPE_OP)) {
            if (!actions::compare_answer(o->kind, static_cast<i32>(a->data2), static_cast<i32>(b->data2))) return 0;
            make_cell(base, TYPE_LOGIC, 1);
            return 1;
        }
    }
    if (!plan_value<false, KEPT>(pv, base, e.one)) return -1;
    return logic::is_true(base);
}

// Whether a plan's value reads `slot` (its first operand or an operator's
// right one). A field read reads its head word's slot too: it is taken as
// reading any.
bool value_reads(const PlanValue& v, const Cell* slot) {
    if (v.first == slot || v.path) return true;
    for (const PlanOp* o = v.op; o < v.end; o++)
        if (o->right == slot || o->path) return true;
    return false;
}

// A CHOICE's branch not read with the plan: its run declines at once (its
// exit's word never holds its native, see run_plan_branch), so that
// plan_branches makes it from the condition's value.
const PlanBranch unread_branch = [] {
    PlanBranch r{};
    r.exit = THROW_BREAK;
    r.exit_fn = &conds_operand;
    make_cell(&r.exit_native, TYPE_NONE);
    return r;
}();

// The branch of an `if` (the block `branch`), read as a PlanBranch into
// the plan's; null, having kept nothing of it, for any other. `room`: room
// on the value stack at the plan's base for its values. `calls`: the
// function calls its conditional's condition makes, whose steps an exit
// takes with the conditional's.
const PlanBranch* read_branch(LoopPlan& p, const Cell* branch, bool op_room, bool room, bool append_room,
                              u32 calls) {
    SeriesBuffer* b = block::buffer_of(branch);
    const u32 head = series_head(branch);
    const u32 tail = cell_count(b);
    if (!room || p.branches == PLAN_BRANCHES || !joins_plan(p, b, head, tail, PLAN_COPY) || tail - head > BRANCH_CELLS)
        return nullptr;
    PlanBranch& r = p.branch[p.branches];
    const u8 ops = p.ops, parens = p.parens, fields = p.fields, reads = p.reads, simples = p.simples,
             fn_calls = p.fn_calls;
    const u32 cells_read = p.cells_read;
    const Cell* cells = block::cells_of(b);
    r.sets = 0;
    r.exit = 0;
    r.exit_known = false;
    u32 pos = head;
    // What its values took of the plan's room is given back, as read_reader gives it.
    auto refuse = [&] {
        p.ops = ops;
        p.parens = parens;
        p.fields = fields;
        p.reads = reads;
        p.simples = simples;
        p.fn_calls = fn_calls;
        p.cells_read = cells_read;
        return nullptr;
    };
    while (pos < tail && TYPE_OF(cells + pos) == TYPE_SET_WORD) {
        Cell* slot;
        PlanValue& v = r.value[r.sets];
        if (r.sets == BRANCH_SETS || !(slot = context::plain_slot(cells + pos)) ||
            !(pos = read_value(p, {p.op, &p.ops}, cells, pos + 1, tail, op_room, &v)) || p.parens != parens)
            return refuse();
        for (u32 k = 0; k < r.sets; k++)
            if (value_reads(v, r.slot[k])) return refuse();
        r.slot[r.sets++] = slot;
    }
    const Cell* fn;
    if (!r.sets && pos < tail && TYPE_OF(cells + pos) == TYPE_WORD && (fn = peek_word(cells + pos)) &&
        TYPE_OF(fn) == TYPE_ACTION && native::entry_of(fn) == ACT_APPEND) {
        // One append (see PlanBranch): the steps of its expression and call.
        if (!append_room || !append_types(fn, &r.types) ||
            !(pos = read_value(p, {p.op, &p.ops}, cells, pos + 1, tail, op_room, &r.value[0])) ||
            read_value(p, {p.op, &p.ops}, cells, pos, tail, op_room, &r.value[1]) != tail || p.parens != parens)
            return refuse();
        r.exit = BRANCH_APPEND;
        r.exit_fn = fn;
        r.exit_native = *fn;
        r.steps = CALL_EXPRESSION_STEPS;
        keep_cells(p, r, b, cells, head, tail);
        p.branch_steps += r.steps;
        p.branches++;
        return &r;
    }
    if (!r.sets && pos < tail && TYPE_OF(cells + pos) == TYPE_WORD && (fn = peek_word(cells + pos)) &&
        TYPE_OF(fn) == TYPE_ACTION) {
        // One action's call (see PlanBranch): its steps the call's own,
        // outside the plan's run.
        const CallRecord* rec = call_record(fn, TYPE_ACTION);
        u32 at = pos + 1;
        if (!rec || (rec->shape & SHAPE_LIT_MASK) || !(r.args = rec->shape & SHAPE_ARGS_MASK) || r.args > BRANCH_SETS)
            return refuse();
        for (u32 k = 0; k < r.args; k++)
            if (!(at = read_value(p, {p.op, &p.ops}, cells, at, tail, op_room, &r.value[k])) || !first_held_q(r.value[k]))
                return refuse();
        if (at != tail || p.parens != parens) return refuse();
        r.exit = BRANCH_CALL;
        r.exit_fn = fn;
        r.exit_native = *fn;
        r.word = cells[pos];
        r.steps = 0;
        keep_cells(p, r, b, cells, head, tail);
        p.branches++;
        return &r;
    }
    if (pos < tail) {
        // An exit by word ending the branch, `return` with a simple value
        // (its spec is looked at when it runs: one not called yet has no
        // record).
        static_assert(natives::N_CONTINUE == natives::N_BREAK + 1 && natives::N_EXIT == natives::N_BREAK + 2 &&
                      natives::N_RETURN == natives::N_BREAK + 3);
        static constexpr u32 codes[] = {THROW_BREAK, THROW_CONTINUE, THROW_EXIT, THROW_RETURN};
        u32 index;
        if (TYPE_OF(cells + pos) != TYPE_WORD || !(fn = peek_word(cells + pos)) || TYPE_OF(fn) != TYPE_NATIVE ||
            (index = native::entry_of(fn) - natives::N_BREAK) > natives::N_RETURN - natives::N_BREAK)
            return refuse();
        if (index == natives::N_RETURN - natives::N_BREAK) {
            if (read_value(p, {p.op, &p.ops}, cells, pos + 1, tail, op_room, &r.result) != tail || p.parens != parens)
                return refuse();
            for (u32 k = 0; k < r.sets; k++)
                if (value_reads(r.result, r.slot[k])) return refuse();
        } else if (pos + 1 != tail) {
            return refuse();
        }
        r.exit = codes[index];
        r.exit_fn = fn;
        r.exit_native = *fn;
    }
    if (!r.sets && !r.exit) return refuse();
    // As branch_exit takes them: the stores', and with an exit its
    // expression's and call's, the conditional's call's and those of the
    // calls in its condition (frameless_chosen's); the conditional's
    // expression's step run_plan_branch takes.
    r.steps = r.sets * EXPRESSION_STEP +
              (r.exit ? EXPRESSION_STEP + CALL_STEP + CALL_STEP + calls * CALL_EXPRESSION_STEPS : 0);
    const PlanValue& v = r.value[0];
    r.self = r.sets == 1 && !r.exit && v.end == v.op + 1 && v.first == r.slot[0];
    keep_cells(p, r, b, cells, head, tail);
    p.branch_steps += r.steps;
    p.branches++;
    return &r;
}

// The block of an `if` condition's `any` or `all` (the native `fn` holds),
// read as a PlanConds into the plan's: simple values, each a held value;
// null, having kept nothing of it, for any other.
const PlanConds* read_conds(LoopPlan& p, const Cell* fn, const Cell* block, bool op_room) {
    SeriesBuffer* b = block::buffer_of(block);
    const u32 head = series_head(block);
    const u32 tail = cell_count(b);
    if (p.conds == PLAN_CONDS || !joins_plan(p, b, head, tail, PLAN_COPY) || tail - head > COND_CELLS ||
        !any_all_known_q(fn))
        return nullptr;
    PlanConds& r = p.cond[p.conds];
    r.call = nullptr;
    r.read = nullptr;
    r.led = false;
    const u8 ops = p.ops;
    const u8 parens = p.parens;
    const u8 fields = p.fields;
    const Cell* cells = block::cells_of(b);
    r.count = 0;
    for (u32 pos = head; pos < tail; r.count++) {
        if (r.count == COND_VALUES || !(pos = read_value(p, {p.op, &p.ops}, cells, pos, tail, op_room, &r.value[r.count])) ||
            !first_held_q(r.value[r.count])) {
            p.ops = ops;
            p.parens = parens;
            p.fields = fields;
            return nullptr;
        }
    }
    r.fn = fn;
    r.native = *fn;
    r.walk = natives::short_circuit(native::entry_of(fn));
    r.parens = p.parens != parens;
    keep_cells(p, r, b, cells, head, tail);
    p.conds++;
    return &r;
}

// The condition of a plan's `if` from `pos`, or a value of its own: `any`
// or `all` of a block (see read_conds; the parens in the block are
// plan_conds' own: `parens` moves past them) or a simple value holding a
// value; answers the position after it, or 0 for any other.
u32 read_condition(LoopPlan& p, PlanExpr& e, const Cell* cells, u32 pos, u32 tail, bool op_room, u8& parens) {
    const Cell* fn;
    if (pos + 1 < tail && TYPE_OF(cells + pos) == TYPE_WORD && (fn = peek_word(cells + pos)) && any_all_native_q(fn)) {
        const PlanConds* conds;
        if (TYPE_OF(cells + pos + 1) != TYPE_BLOCK || !(conds = read_conds(p, fn, cells + pos + 1, op_room))) return 0;
        e.a = {&conds_operand, nullptr, p.op + p.ops, p.op + p.ops, {}};
        e.a.conds = conds;
        parens = p.parens;
        return pos + 2;
    }
    pos = read_value(p, {p.op, &p.ops}, cells, pos, tail, op_room, &e.a, Calls::LEAD);
    return pos && first_held_q(e.a) ? pos : 0;
}

// How far below their ends the stacks are taken to be while a held block
// is read (plan_held), or an append's value (plan_append_call): more than
// the frames and cells the framed call opens before that value is read
// (the set-word's, the call's, the guard's and the block's frames; the
// body's and append's), and more machine stack than its calls take, so
// that every room check in the read fails wherever it would have failed there.
constexpr u32 HELD_FRAMES = 4;
constexpr u32 HELD_CELLS = 16;
constexpr u32 HELD_MACHINE = 32768;
// The stacks' ends lowered by HELD_FRAMES, HELD_CELLS and HELD_MACHINE
// while a call's value is read without the frames it would be read in, the
// top just above `base`: each as it was again at put_back.
struct LoweredEnds {
    CallFrame* const frame_end = stack::frame_end;
    Cell* const end = stack::end;
    const char* const limit = machine_stack::limit;
    Cell* const top = stack::top;
    [[gnu::always_inline]] explicit LoweredEnds(Cell* base) {
        stack::frame_end = frame_end - HELD_FRAMES;
        stack::end = end - HELD_CELLS;
        machine_stack::limit = limit + HELD_MACHINE;
        stack::top = base + 1;
    }
    [[gnu::always_inline]] void put_back() const {
        stack::frame_end = frame_end;
        stack::end = end;
        machine_stack::limit = limit;
        stack::top = top;
    }
};
// The room in frames (and in cells, four times as many) where every room
// check a held block's read makes passes alike in the plan and in the
// frames: its parens' (four deep, see paren_operand) and the frames the
// call opens are far within it.
constexpr u32 HELD_ROOM = 64;
static_assert(HELD_ROOM > HELD_FRAMES + OPERATOR_ROOM * 5 + 8);
// The budget a held function's call needs left: its read may take steps
// (given back where it declines) that the plan does not count.
constexpr u64 HELD_BUDGET = 4096;

// held_call_value of a plan's held block `c` (cells `cells`) of a call,
// its run's stacks' ends `frame_end` and `end`, its value at `base`. Out of
// line: a block of a simple value keeps its registers.
// Whether a held block's error may be caught in place: the frames the call
// would have had open fit as far from the stacks' ends (as for held_partial).
[[gnu::always_inline]] inline bool held_room_q(const Cell* base, const CallFrame* frame_end, const Cell* end) {
    return stack::frame_top + HELD_ROOM <= frame_end && base + HELD_ROOM * 4 < end;
}

// The frames a plan's held call `c` has open above those under the plan:
// the body's (where the run has not opened it: its frame is the top one
// where it has), the set-word's, try's and its guard's.
[[gnu::always_inline]] inline u32 held_frames(const PlanCall& c, const Cell* base) {
    const bool body_open = stack::frame_top > stack::frame_base &&
                           stack::frame_kind(stack::frame_top - 1) == FRAME_KIND_EVAL && stack::arguments == base;
    return (body_open ? 0 : 1) + (c.set ? 3 : 2);
}

// A call a plan's run declined (a held block's, a put's): the next runs, as
// many as before and one (up to 255), make it in frames at once.
inline void back_off(const PlanHeld& h) {
    h.skip = h.backoff = h.backoff < 127 ? 2 * h.backoff + 1 : 255;
}

[[gnu::noinline]] HeldRead plan_held_call(const PlanCall& c, const Cell* cells, Cell* base, CallFrame* frame_end,
                                          Cell* end, Cell* v) {
    const collector::HoldMoves hold;  // see plan_held_operator
    // A try's error raised in its function's conditional is caught in place.
    const bool raise = !c.catches && held_room_q(base, frame_end, end);
    return held_call_value(cells, c.block.head, c.block.tail, v, raise, held_frames(c, base));
}

// A plan's `try` of a block read up to an operator simple_value could not
// do (a zero divisor, an overflow, an operand of another type), the
// operator ending it: called under try's guard alone (held_operator), with
// the steps the frames take beside the plan's, the error it raises caught
// there. Out of line: plan_held's reads of simple values keep their registers.
[[gnu::noinline]] HeldRead plan_held_operator(const PlanCall& c, const Cell* cells, Cell* base, u32 stop, Cell* v,
                                              const Cell& right) {
    // try's guard opened, the block's frame not: held_frames' count stands.
    // The error raised in place makes its error object, and a collection
    // then must not move what the plan's run goes on to use (the body's
    // cells, its words' slots): an inert walk does not look at the buffer
    // epoch again, and plan_held stores into its set-word's slot after.
    const collector::HoldMoves hold;
    Cell* const top = stack::top;
    stack::top = base + 1;
    const HeldRead held =
        held_operator(c.arg[0].first, cells, stop, c.block.tail, *v, right, held_frames(c, base), v);
    stack::top = top;
    return held;
}

// A plan's `try` or `catch` of a block (see PlanHeld), as the native
// makes it where enter_held would open no frame for the block (held_simple's
// simple value, or held_call_value): its value at `base`, stored where it
// is a set-word's. Nothing the block does fails, so the guard's frames are not opened:
// they would be closed leaving nothing behind but try's cleared
// error::thrown. Nor where try's call raises in its function's
// conditional as held_call_value raises: the error is its value then.
// False, having done nothing, for any other block (another error, a call
// needing its frames) or near an end of a stack, the machine's or the
// budget: the call is then made in its frames.
[[gnu::noinline]] bool plan_held(const PlanExpr* e, Cell* base) {
    const PlanCall& c = *e->call;
    held_partial.call = nullptr;
    if (!same_cell(c.fn, &c.native) || !(c.set ? laid_set_room_q(false, c.args) : laid_call_room_q(c.args)) ||
        stack::frame_top + HELD_FRAMES + 1 > stack::frame_end || base + HELD_CELLS + 2 >= stack::end ||
        !machine_stack::room_q(2 * HELD_MACHINE) || (c.block.call && !budget::fits(HELD_BUDGET)))
        return false;
    const LoweredEnds ends(base);
    CallFrame* const frame_end = ends.frame_end;
    Cell* const end = ends.end;
    Cell v, right{TYPE_UNSET, 0, 0, 0};
    const Cell* const cells = block::cells_of(c.block.buffer);
    const Cell* lead;
    u32 stop = 0, next = 0;
    // As enter_held chooses: a block led by a word holding a function is
    // read by branch_call, one led by a value or a word holding one by
    // held_simple.
    HeldRead held = HeldRead::DECLINED;
    bool made = c.block.call ? (held = plan_held_call(c, cells, base, frame_end, end, &v)) != HeldRead::DECLINED
                      : TYPE_OF(cells + c.block.head) == TYPE_WORD &&
                              (!(lead = peek_word(cells + c.block.head)) || !held_value_q(TYPE_OF(lead)))
                          ? false
                          : (next = simple_value(cells, c.block.head, c.block.tail, &v, &stop, {}, {.refused = &right})) ==
                                c.block.tail;
    ends.put_back();
    if (!made && !next && stop && !c.catches && !c.block.call && held_room_q(base, frame_end, end) &&
        budget::fits(HELD_BUDGET))
        made = (held = plan_held_operator(c, cells, base, stop, &v, right)) != HeldRead::DECLINED;
    if (!made) {
        // Stopped at an operator it could not do (a zero divisor): kept for
        // held_simple, which the native's call reaches next, where no room
        // check in the read could have declined in its frames either. Only
        // numbers, which no collection on the way there could lose.
        if (!next && stop && number_q(&v) && (TYPE_OF(&right) == TYPE_UNSET || number_q(&right)) &&
            held_room_q(base, frame_end, end))
            held_partial = {cells, c.block.head, stop, v, right, &c, false};
        if (c.block.call) {
            // Reads left to the frames this often in a row: the native's, for
            // as long as the plan holds.
            if (c.block.backoff == 255) c.quick = false;
            back_off(c.block);
        }
        return false;
    }
    c.block.backoff = 0;
    if (!c.catches) make_cell(&error::thrown, TYPE_NONE);
    // As try leaves what it caught.
    if (held == HeldRead::RAISED) system_record.thrown = 0;
    *base = v;
    if (c.set) plan_store(e->slot, &v);
    return true;
}

// Whether a held block's or a put's call is made in the plan's run (see
// PlanHeld): not in the runs it skips, counted down here.
[[gnu::always_inline]] inline bool held_due(const PlanHeld& h) {
    if (!h.skip) [[likely]] return true;
    h.skip--;
    return false;
}

// Whether a native, action or routine called by word as a statement is
// read as a plan's call: not the conditionals, switch and the exits, which
// have frameless ways of their own, nor a number operator's
// (read_prefix_call).
bool call_statement_q(const Cell* fn) {
    const u32 index = native::entry_of(fn);
    const CallRecord* rec;
    // A routine is called as the lean call calls one: one without locals,
    // and (as the plan lays its arguments) no lit-word parameter. One not
    // called yet has no argument cache to tell: its first call makes it,
    // and the plan read after that run takes it or not.
    if (function::call_type(fn) == TYPE_ROUTINE) {
        const Cell* cache = cache_cell(fn);
        if (!cache || TYPE_OF(cache) != TYPE_BLOCK) return true;
        return (rec = call_record(fn, TYPE_ROUTINE)) && routine_slots_q(rec) && !(rec->shape & SHAPE_LIT_MASK);
    }
    if (TYPE_OF(fn) == TYPE_NATIVE &&
        (natives::branching_q(index) || index == natives::N_SWITCH ||
         index - natives::N_BREAK <= natives::N_RETURN - natives::N_BREAK))
        return false;
    return prefix_fast_op(fn, &rec) == FAST_NONE;
}

u32 expression_end(const Cell* cells, u32 pos, u32 tail, u32 depth);

// Where an operand from `pos` ends, as the words hold now: a value, a paren,
// or a call of a function, native, action or routine whose record is known
// (taking no lit-word), by word or by a path naming refinements that take
// no arguments, with its arguments' expressions; 0 for any other (a
// set-word, ...) and past a depth of calls.
u32 operand_end(const Cell* cells, u32 pos, u32 tail, u32 depth) {
    if (pos >= tail) return 0;
    const Cell* c = cells + pos;
    const u32 t = TYPE_OF(c);
    if (t == TYPE_PAREN || t == TYPE_GET_WORD || plain_value_q(t)) return pos + 1;
    if (t == TYPE_PATH) {
        Cell w, f;
        u32 head;
        u64 named;
        const CallRecord* rec;
        if (depth == 4 || !path_function(c, &w, &f, &head) || !(rec = call_record(&f, TYPE_OF(&f))) ||
            (rec->shape & SHAPE_LIT_MASK) || !match_argless_refinements(rec, c, head + 1, &named))
            return 0;
        pos++;
        for (u32 k = rec->shape & SHAPE_ARGS_MASK; pos && k > 0; k--) pos = expression_end(cells, pos, tail, depth + 1);
        return pos;
    }
    const Cell* v;
    if (t != TYPE_WORD || !(v = peek_word(c)) || TYPE_OF(v) == TYPE_OP) return 0;
    if (!function_type_q(TYPE_OF(v))) return held_value_q(TYPE_OF(v)) ? pos + 1 : 0;
    const CallRecord* rec = call_record(v, TYPE_OF(v));
    if (depth == 4 || !rec || (rec->shape & SHAPE_LIT_MASK)) return 0;
    pos++;
    for (u32 k = rec->shape & SHAPE_ARGS_MASK; pos && k > 0; k--) pos = expression_end(cells, pos, tail, depth + 1);
    return pos;
}

// Where an argument's expression from `pos` ends: an operand and the
// operators after it (see operand_end).
u32 expression_end(const Cell* cells, u32 pos, u32 tail, u32 depth) {
    pos = operand_end(cells, pos, tail, depth);
    const Cell* op;
    while (pos && pos < tail && TYPE_OF(cells + pos) == TYPE_WORD && (op = peek_word(cells + pos)) &&
           TYPE_OF(op) == TYPE_OP)
        pos = operand_end(cells, pos + 1, tail, depth);
    return pos;
}

u32 make_arg_call(const ArgCall& call, Cell* code, u32* pushed);

// An argument's simple value holding a value (see read_value) from `pos`
// into *v: the position after it, or 0, having kept nothing of it.
u32 read_arg(LoopPlan& p, const Cell* cells, u32 pos, u32 tail, bool op_room, PlanValue* v) {
    const u8 ops = p.ops, parens = p.parens, fields = p.fields;
    const u32 cells_read = p.cells_read;
    const u32 next = read_value(p, {p.op, &p.ops}, cells, pos, tail, op_room, v);
    if (next && first_held_q(*v)) return next;
    p.ops = ops;
    p.parens = parens;
    p.fields = fields;
    p.cells_read = cells_read;
    return 0;
}

// An action's call at `pos` as an argument of a plan's call, into `c` (see
// PlanArgCall): false, having kept nothing of it, for any other.
bool read_arg_call(LoopPlan& p, PlanArgCall& c, const Cell* cells, u32 pos, u32 tail, bool op_room) {
    const Cell* fn;
    const CallRecord* rec;
    // Not a call simple_value may make itself, without its frame.
    if (TYPE_OF(cells + pos) != TYPE_WORD || !(fn = peek_word(cells + pos)) || TYPE_OF(fn) != TYPE_ACTION ||
        simple_builtin_q(fn) || !(rec = call_record(fn, TYPE_ACTION)) || (rec->shape & SHAPE_LIT_MASK) || !(c.args = rec->shape & SHAPE_ARGS_MASK) ||
        c.args > 2)
        return false;
    const u8 ops = p.ops, parens = p.parens, fields = p.fields;
    const u32 cells_read = p.cells_read;
    u32 next = pos + 1;
    for (u32 k = 0; k < c.args; k++) {
        if (!(next = read_arg(p, cells, next, tail, op_room, &c.arg[k]))) {
            p.ops = ops;
            p.parens = parens;
            p.fields = fields;
            p.cells_read = cells_read;
            return false;
        }
    }
    c.make = make_arg_call;
    c.fn = fn;
    c.native = *fn;
    c.word = cells[pos];
    c.next = next;
    return true;
}

// Whether the call `c` read is `try` or `catch` (no refinement) of the
// literal block at `at`, nothing after it, in code not the library's (whose
// guarded blocks go evaluate's way): its cells kept as the plan's (see
// PlanHeld), with the steps evaluate_held and enter_held take: held_simple's
// where the block is led by a value or a word holding one, branch_call's
// where by a word holding a function. A block led by a builtin's call is
// left to the native (plan_held would decline it at every run).
bool read_held(LoopPlan& p, PlanCall& c, const Cell* cells, u32 at) {
    const u32 index = native::entry_of(&c.native);
    if (TYPE_OF(&c.native) != TYPE_NATIVE || (index != natives::N_TRY && index != natives::N_CATCH) ||
        c.laid != 1 || c.args != 1 || c.has_inner || c.op || p.library || TYPE_OF(cells + at) != TYPE_BLOCK ||
        c.arg[0].first != cells + at || c.arg[0].op != c.arg[0].end)
        return false;
    SeriesBuffer* b = block::buffer_of(cells + at);
    const u32 head = series_head(cells + at), tail = cell_count(b);
    const Cell* lead;
    if (!joins_plan(p, b, head, tail, PLAN_COPY)) return false;
    c.block.call = false;
    if (TYPE_OF(block::cells_of(b) + head) == TYPE_WORD) {
        if (!(lead = peek_word(block::cells_of(b) + head))) return false;
        c.block.call = TYPE_OF(lead) == TYPE_FUNCTION;
        if (!c.block.call && !held_value_q(TYPE_OF(lead))) return false;
    }
    keep_cells(p, c.block, b, block::cells_of(b), head, tail);
    c.catches = index == natives::N_CATCH;
    c.block.skip = c.block.backoff = 0;
    p.held_calls += c.block.call;
    p.steps += BLOCK_STEP + EXPRESSION_STEP + (c.block.call ? CALL_STEP : 0);
    return true;
}

// A lit-word parameter's argument at `pos` as the lean call pushes it
// (push_literal_arg): a cell that is neither a paren, a get-word nor a
// get-path is the argument as it stands, with no operator after it.
bool read_lit_arg(LoopPlan& p, const Cell* cells, u32 pos, u32 tail, PlanValue* v) {
    if (pos >= tail) return false;
    const u32 t = TYPE_OF(cells + pos);
    if (t == TYPE_PAREN || t == TYPE_GET_WORD || t == TYPE_GET_PATH || !held_value_q(t)) return false;
    v->first = cells + pos;
    v->after = nullptr;
    v->op = v->end = p.op + p.ops;
    v->path = nullptr;
    return true;
}

// A call statement (call_statement_q) at `pos`, by word (its slot `fn`),
// into a call of the plan's: its arguments each a simple value holding a
// value now, the call's record taking one to CALL_ARGS of them; a lit-word
// one (`foreach v row [...]`, `repeat i n [...]`) only where `lit` allows
// it. Answers the position after it, or 0.
u32 read_call(LoopPlan& p, PlanExpr& e, const Cell* cells, u32 pos, u32 tail, bool op_room, const Cell* fn,
              bool lit = false) {
    const CallRecord* rec;
    u32 args;
    if (p.calls == PLAN_CALLS || !(rec = call_record(fn, TYPE_OF(fn))) || (!lit && (rec->shape & SHAPE_LIT_MASK)) ||
        !(args = rec->shape & SHAPE_ARGS_MASK) || args > CALL_ARGS)
        return 0;
    PlanCall& c = p.call[p.calls];
    c.set = false;
    c.op = nullptr;
    c.fn = fn;
    c.native = *fn;
    c.word = cells[pos];
    c.args = args;
    c.shape = args | (rec->shape & SHAPE_LIT_MASK) | (function::call_type(fn) == TYPE_ROUTINE ? PLAN_ROUTINE_SHAPE : 0);
    const u32 lits = (rec->shape & SHAPE_LIT_MASK) >> SHAPE_LIT_SHIFT;
    pos++;
    u32 k = 0;
    for (; k < args; k++) {
        if (lits >> k & 1) {
            if (!read_lit_arg(p, cells, pos, tail, &c.arg[k])) break;
            pos++;
            continue;
        }
        const u32 next = read_arg(p, cells, pos, tail, op_room, &c.arg[k]);
        if (!next) break;
        pos = next;
    }
    // Every lit-word argument laid: the lean call reads none of them.
    if (k < args && (lits >> k)) return 0;
    c.laid = k;
    c.rest = pos;
    c.reads = k == args && series_reader_q(fn);
    c.puts = k == args && args == 3 && TYPE_OF(fn) == TYPE_ACTION && native::entry_of(fn) == ACT_PUT;
    c.block.skip = c.block.backoff = 0;
    c.has_inner = k < args && read_arg_call(p, c.inner, cells, pos, tail, op_room);
    if (c.has_inner) {
        // The arguments after it that are simple values.
        PlanArgCall& in = c.inner;
        in.more = 0;
        in.more_arg = c.arg + k + 1;
        for (u32 at = in.next, j = k + 1, next; j < args && (next = read_arg(p, cells, at, tail, op_room, &c.arg[j]));
             j++) {
            in.more_at[in.more++] = at;
            in.end = at = next;
        }
    }
    for (; k < args; k++)
        if (!(pos = expression_end(cells, pos, tail, 0))) return 0;
    c.held = read_held(p, c, cells, c.rest - 1);
    // An inner loop (foreach of one word, loop, repeat), its body a
    // literal block.
    const u32 index = TYPE_OF(fn) == TYPE_NATIVE ? native::entry_of(fn) : 0;
    c.nested = lit && k == args && args == (index == natives::N_LOOP ? 2 : 3) &&
               (index == natives::N_LOOP ||
                ((index == natives::N_FOREACH || index == natives::N_REPEAT) && TYPE_OF(c.arg[0].first) == TYPE_WORD)) &&
               c.arg[args - 1].first == cells + pos - 1 && TYPE_OF(cells + pos - 1) == TYPE_BLOCK;
    c.stops = 0;
    // An append whose value is a reader's call that simple values do not
    // make (its arguments hold function calls, `pick b (rand % n) + 1`).
    const Cell* reader;
    c.appends = k == args && c.laid + 1 == args && args == 2 && !c.has_inner && TYPE_OF(fn) == TYPE_ACTION &&
                native::entry_of(fn) == ACT_APPEND && TYPE_OF(cells + c.rest) == TYPE_WORD &&
                (reader = peek_word(cells + c.rest)) && TYPE_OF(reader) == TYPE_ACTION &&
                actions::series_reader_slot_q(native::entry_of(reader)) && append_types(fn, &c.types);
    c.cells = cells;
    c.tail = tail;
    p.arg_calls += c.appends;
    c.quick = c.reads || c.puts || c.held || c.nested || c.appends;
    p.calls++;
    c.next = pos;
    e.call = &c;
    return pos;
}

}  // namespace

bool set_call_q(const Cell* cells, u32 pos, u32 tail, bool routines) {
    const u32 end = pos + 2 + 2 * PLAN_OPS < tail ? pos + 2 + 2 * PLAN_OPS : tail;
    for (u32 at = pos + 1; at < end && TYPE_OF(cells + at) != TYPE_SET_WORD; at++) {
        const Cell* fn;
        if (TYPE_OF(cells + at) == TYPE_WORD && (fn = peek_word(cells + at)) &&
            (routines ? plan_callee_q(function::call_type(fn)) : builtin_q(TYPE_OF(fn))) && call_statement_q(fn))
            return true;
    }
    return false;
}

bool set_function_call_q(const Cell* cells, u32 pos, u32 tail) {
    const u32 end = pos + 2 + 2 * PLAN_OPS < tail ? pos + 2 + 2 * PLAN_OPS : tail;
    for (u32 at = pos + 1; at < end && TYPE_OF(cells + at) != TYPE_SET_WORD; at++) {
        const Cell* fn;
        Cell w, f;
        u32 head;
        if (TYPE_OF(cells + at) == TYPE_WORD
                ? (fn = peek_word(cells + at)) && TYPE_OF(fn) == TYPE_FUNCTION
                : TYPE_OF(cells + at) == TYPE_PATH && path_function<true>(cells + at, &w, &f, &head))
            return true;
    }
    return false;
}

namespace {

// A set-word at `pos` whose value is a call read_call takes, directly
// (`n: select m k`) or as the right operand of a number operator after a
// simple value (`s: s + select m k`), into a call of the plan's (see
// PlanCall). Answers the position after it, or 0.
u32 read_set_call(LoopPlan& p, PlanExpr& e, const Cell* cells, u32 pos, u32 tail, bool op_room) {
    auto call_at = [&](u32 at) -> const Cell* {
        const Cell* fn;
        return at < tail && TYPE_OF(cells + at) == TYPE_WORD && (fn = peek_word(cells + at)) &&
                       plan_callee_q(function::call_type(fn)) && call_statement_q(fn)
                   ? fn
                   : nullptr;
    };
    const Cell* fn = call_at(pos + 1);
    u32 at = pos + 1;
    PlanValue left;
    const Cell* op = nullptr;
    u32 op_at = 0;
    if (!fn) {
        // The operator whose right operand is the call: after the first
        // operand, at every other cell.
        if (!op_room) return 0;
        for (at = pos + 2; at + 1 < tail; at += 2) {
            if (TYPE_OF(cells + at) != TYPE_WORD || !(op = peek_word(cells + at)) || TYPE_OF(op) != TYPE_OP ||
                fast_op_of(op) == FAST_NONE)
                return 0;
            if ((fn = call_at(at + 1))) break;
        }
        if (!fn || read_value(p, {p.op, &p.ops}, cells, pos + 1, at, op_room, &left) != at || !first_held_q(left))
            return 0;
        // A routine's call over an operator is left to the lean call.
        if (function::call_type(fn) == TYPE_ROUTINE) return 0;
        op_at = at++;
    }
    if (!(at = read_call(p, e, cells, at, tail, op_room, fn))) return 0;
    PlanCall& c = p.call[p.calls - 1];
    c.set = true;
    c.set_word = cells[pos];
    // Its value is stored: made in frames.
    if (c.appends) {
        p.arg_calls--;
        c.appends = false;
        c.quick = c.reads || c.puts || c.held || c.nested;
    }
    if (op) {
        if (c.held) p.held_calls -= c.block.call;
        c.held = false;
        c.puts = false;
        c.quick = c.reads;
        c.op = op;
        c.op_value = *op;
        c.op_word = cells[op_at];
        c.left = left;
    }
    return at;
}

// Whether a SET's store need not be noted (see plan_store): its word is
// not a global one (no decoded form keeps what it holds), or its value
// reads the slot as its first operand or an operator's right one, which
// finds no function there (the value would not be made) and runs no code
// after that read.
bool plain_store_q(const Cell* set_word, const PlanExpr& e) {
    if (set_word->data1 != context::global || e.a.first == e.slot) return true;
    for (const PlanOp* o = e.a.op; o < e.a.end; o++)
        if (o->right == e.slot) return true;
    return false;
}

// The kind of an expression that holds a paren operand: its values are
// made with their parens' (plan_value<true>), which others do not look for.
PlanKind paren_kind(PlanKind k) {
    if (k == PlanKind::SET) return PlanKind::PAREN_SET;
    return k == PlanKind::VALUE ? PlanKind::PAREN_VALUE : PlanKind::PAREN_APPEND;
}

}  // namespace

namespace {

// read_plan's expressions from `head` up to `stop` (`tail` the body's):
// false where one is not taken, *at learning where that one starts.
bool read_exprs(LoopPlan& p, const Cell* cells, u32 head, u32 stop, u32 tail, Cell* base, u32* at) {
    // The room checks of run_lean's expressions, at `base`: the same at
    // every run while the stacks are where they are now.
    bool set_room = base + 2 < stack::end && stack::frame_top < stack::frame_end;
    bool op_room = stack::frame_top + OPERATOR_ROOM <= stack::frame_end && base + OPERATOR_ROOM < stack::end;
    bool append_room = append_stack_room_q(base);
    // As simple_prefix_call asks for a call's frame.
    p.call_room = stack::frame_top + OPERATOR_ROOM + 2 <= stack::frame_end && base + OPERATOR_ROOM + 4 < stack::end;
    p.exprs = p.ops = p.parens = p.branches = p.conds = p.calls = p.simples = p.fn_calls = p.reads = p.fields = 0;
    p.held_calls = p.arg_calls = 0;
    p.steps = p.branch_steps = 0;
    // Room for a branch's values above the base.
    const bool branch_room = base + BRANCH_SETS + 2 < stack::end;
    // Room for the conditional made from a stored condition's value after
    // a run (conditional_room_q, in the body's frame too): a stored
    // condition is never made again (`if k: k + 1 [...]` would store twice),
    // so without it none is read.
    const bool store_room =
        base + CONDITIONAL_ROOM + 2 < stack::end && stack::frame_top + CONDITIONAL_ROOM <= stack::frame_end;
    p.cells_read = tail - head;
    const OpList ops{p.op, &p.ops};
    for (u32 pos = head; pos < stop;) {
        *at = pos;
        if (p.exprs == PLAN_EXPRS) return false;
        PlanExpr& e = p.expr[p.exprs++];
        u8 parens = p.parens;
        const u8 ops_before = p.ops;
        const u8 fn_calls = p.fn_calls;
        const u8 fields = p.fields;
        const u32 cells_before = p.cells_read;
        u32 operand_calls = 0;
        e.pos = pos;
        e.steps_before = p.steps;
        const Cell* c = cells + pos;
        const Cell* fn;
        p.steps += EXPRESSION_STEP;
        if (TYPE_OF(c) == TYPE_SET_WORD) {
            e.kind = PlanKind::SET;
            if (!set_room || !(e.slot = context::plain_slot(c))) return false;
            if (const u32 next = read_value(p, ops, cells, pos + 1, tail, op_room, &e.a, Calls::SET)) {
                pos = next;
                // A reader's or function's call as an operand (`s: s + pick
                // b i`, `s: s + f x`, a paren of no cells): run_lean makes
                // the set-word's value by set_word_operator_call, with its
                // three steps (a function's call's own two among them).
                for (u32 k = parens; k < p.parens; k++)
                    if (!p.paren[k].buffer) {
                        p.steps += OPERATOR_CALL_STEPS;
                        if (p.paren[k].value.first == &conds_operand && p.paren[k].value.conds->call) operand_calls = 1;
                        break;
                    }
            } else {
                // A value that is a call (read_set_call): made as a call's
                // statement is, with the steps of its value's expression
                // and call (and of an operator over it).
                p.ops = ops_before;
                p.parens = parens;
                p.fn_calls = fn_calls;
                p.fields = fields;
                p.cells_read = cells_before;
                e.kind = PlanKind::CALL;
                if (!(pos = read_set_call(p, e, cells, pos, tail, op_room))) return false;
                p.steps += (e.call->op ? OPERATOR_STEPS : EXPRESSION_STEP) + CALL_STEP;
                continue;
            }
        } else if (TYPE_OF(c) == TYPE_SET_PATH) {
            // A field read again at each run, as its operands are.
            e.kind = PlanKind::SET_FIELD;
            if (!set_room || !(e.path = read_field(p, c, FieldUse::STORE)) ||
                !(pos = read_value(p, ops, cells, pos + 1, tail, op_room, &e.a)) ||
                p.parens > parens)
                return false;
        } else if (TYPE_OF(c) == TYPE_WORD && (fn = peek_word(c)) && TYPE_OF(fn) == TYPE_ACTION &&
                   native::entry_of(fn) == ACT_APPEND) {
            e.kind = PlanKind::APPEND;
            if (!append_room) return false;
            e.fn = fn;
            e.action = *fn;
            p.steps += CALL_STEP;
            if (!append_types(fn, &e.types) || !(pos = read_value(p, ops, cells, pos + 1, tail, op_room, &e.a)) ||
                !(pos = read_value(p, ops, cells, pos, tail, op_room, &e.b, Calls::LEAD))) {
                // Values that hold a native's call: a call of the plan's.
                if (!set_call_q(cells, e.pos, tail)) return false;
                p.ops = ops_before;
                p.parens = parens;
                p.fn_calls = fn_calls;
                p.fields = fields;
                p.cells_read = cells_before;
                e.kind = PlanKind::CALL;
                if (!(pos = read_call(p, e, cells, e.pos, tail, op_room, fn))) return false;
                continue;
            }
        } else if (TYPE_OF(c) == TYPE_WORD && (fn = peek_word(c)) && any_all_native_q(fn)) {
            // `any` or `all` of a block as a value (a `while` condition),
            // no word after it (that could be an operator going on with it).
            e.kind = PlanKind::VALUE;
            if (!op_room || !(pos = read_condition(p, e, cells, pos, tail, op_room, parens)) ||
                (pos < tail && TYPE_OF(cells + pos) == TYPE_WORD))
                return false;
        } else if (TYPE_OF(c) == TYPE_WORD && (fn = peek_word(c)) && plan_callee_q(function::call_type(fn)) &&
                   !(TYPE_OF(fn) == TYPE_NATIVE && natives::branching_q(native::entry_of(fn))) &&
                   call_statement_q(fn)) {
            // Its expression's step is taken above, its call's here.
            e.kind = PlanKind::CALL;
            p.steps += CALL_STEP;
            if (!(pos = read_call(p, e, cells, pos, tail, op_room, fn, true))) return false;
            // Its values hold parens where any do: run_plan does not make it.
            continue;
        } else if (TYPE_OF(c) == TYPE_WORD && (fn = peek_word(c)) && TYPE_OF(fn) == TYPE_NATIVE) {
            // A conditional over a simple condition (as read_conditional
            // takes it).
            const natives::Branching* br = natives::branching(native::entry_of(fn));
            if (!br) return false;
            e.kind = PlanKind::IF;
            e.fn = fn;
            e.action = *fn;
            e.after = nullptr;
            e.blocks = br->blocks;
            e.unless = !br->when;
            e.declined = 0;
            // A condition a set-word stores (`either n: select m k [...]`),
            // with the store's step: stored as the plan's SET stores.
            e.slot = nullptr;
            if (++pos < tail && TYPE_OF(cells + pos) == TYPE_SET_WORD) {
                if (!store_room || !(e.slot = context::plain_slot(cells + pos))) return false;
                pos++;
                p.steps += EXPRESSION_STEP;
            }
            if (!conditional_native(fn) || !op_room ||
                !(pos = read_condition(p, e, cells, pos, tail, op_room, parens)) || pos + e.blocks > tail ||
                TYPE_OF(cells + pos) != TYPE_BLOCK || TYPE_OF(cells + pos + e.blocks - 1) != TYPE_BLOCK ||
                p.parens > parens)
                return false;
            const u32 calls = p.fn_calls - fn_calls;
            // A function's call stored by a set-word is made in the body's
            // frame without the plan (frameless_action_conditional takes
            // actions only), which takes the conditional's call step at
            // every run, not only with an exit as frameless_chosen does.
            if (e.slot && calls) p.steps += CALL_STEP;
            e.branch = read_branch(p, cells + pos, op_room, branch_room, append_room, calls);
            e.branch_at = pos;
            if (e.blocks != 1 || e.unless || e.slot) {
                // A branch not read, or that the run cannot make, is made
                // from the condition's value (plan_branches). An `if` whose
                // condition is stored is one of one block.
                e.kind = PlanKind::CHOICE;
                if (!e.branch) e.branch = &unread_branch;
                e.other = nullptr;
                if (e.blocks == 2 &&
                    !(e.other = read_branch(p, cells + pos + 1, op_room, branch_room, append_room, calls)))
                    e.other = &unread_branch;
            }
            pos += e.blocks;
            if (pos < tail && TYPE_OF(cells + pos) == TYPE_WORD) {
                if (!(e.after = peek_word(cells + pos)) || TYPE_OF(e.after) == TYPE_OP) return false;
            }
        } else {
            e.kind = PlanKind::VALUE;
            if (!(pos = read_value(p, ops, cells, pos, tail, op_room, &e.a)) || !first_held_q(e.a))
                return false;
        }
        if (p.parens > parens) e.kind = paren_kind(e.kind);
        else if (e.kind == PlanKind::SET && !plain_store_q(c, e)) e.kind = PlanKind::SET_NOTED;
        // A function's call as a value: the steps of its expression and call.
        p.steps += (EXPRESSION_STEP + CALL_STEP) * (p.fn_calls - fn_calls - operand_calls);
    }
    return true;
}

}  // namespace

namespace {

// An expression whose native's word a kept plan's runs look at once per
// callables epoch (see see_plan_ops): an `if`'s, an append's.
bool seen_fn_q(const PlanExpr& e) {
    return e.kind == PlanKind::IF || e.kind == PlanKind::APPEND || e.kind == PlanKind::PAREN_APPEND;
}

// Whether `slot` is the word of something a kept plan looks at once per
// callables epoch (see see_plan_ops): an operator, or the native of an
// `if`, append, `any` or `all`.
bool seen_slot_q(const LoopPlan& p, const Cell* slot) {
    for (u32 k = 0; k < p.ops; k++)
        if (slot == p.op[k].slot) return true;
    for (u32 k = 0; k < p.exprs; k++)
        if (seen_fn_q(p.expr[k]) && slot == p.expr[k].fn) return true;
    for (u32 k = 0; k < p.conds; k++)
        if (slot == p.cond[k].fn) return true;
    return false;
}

// The slots a plan's runs store into by set-words, into `stored`: answers
// how many.
inline constexpr u32 PLAN_STORES = PLAN_EXPRS + PLAN_BRANCHES * BRANCH_SETS;
u32 plan_stores(const LoopPlan& p, const Cell** stored) {
    u32 n = 0;
    for (u32 k = 0; k < p.exprs; k++) {
        const PlanExpr& e = p.expr[k];
        switch (e.kind) {
            case PlanKind::SET:
            case PlanKind::SET_NOTED:
            case PlanKind::PAREN_SET:
                stored[n++] = e.slot;
                break;
            case PlanKind::CALL:
                if (e.call->set) stored[n++] = e.slot;
                break;
            case PlanKind::IF:
            case PlanKind::CHOICE:
                if (e.slot) stored[n++] = e.slot;
                break;
            default:
                break;
        }
    }
    for (u32 k = 0; k < p.branches; k++) {
        const PlanBranch& r = p.branch[k];
        for (u32 j = 0; j < r.sets; j++) stored[n++] = r.slot[j];
    }
    return n;
}

// Whether a read plan is kept (see LoopPlan).
bool kept_q(const LoopPlan& p) {
    if (p.fn_calls || p.held_calls || p.arg_calls) return false;
    // A nested loop's runs store into words the plan cannot tell.
    for (u32 k = 0; k < p.calls; k++)
        if (p.call[k].nested) return false;
    const Cell* stored[PLAN_STORES];
    const u32 n = plan_stores(p, stored);
    for (u32 i = 0; i < n; i++)
        if (seen_slot_q(p, stored[i])) return false;
    return true;
}

// Whether an inert plan is frameless too (see LoopPlan): every branch read
// (its `if`s stop at none) and none exits, every call a reader's.
bool frameless_q(const LoopPlan& p) {
    for (u32 k = 0; k < p.branches; k++)
        if (p.branch[k].exit) return false;
    for (u32 k = 0; k < p.exprs; k++) {
        const PlanExpr& e = p.expr[k];
        if ((e.kind == PlanKind::CALL && !e.call->reads && !e.call->puts) || (e.kind == PlanKind::IF && !e.branch) ||
            (e.kind == PlanKind::CHOICE && (!e.branch || (e.blocks == 2 && !e.other))))
            return false;
    }
    return true;
}

// Whether a kept plan is inert too (see LoopPlan).
bool inert_q(const LoopPlan& p) {
    if (!p.kept) return false;
    for (u32 k = 0; k < p.exprs; k++)
        if (p.expr[k].kind == PlanKind::APPEND || p.expr[k].kind == PlanKind::PAREN_APPEND) return false;
    for (u32 k = 0; k < p.branches; k++)
        if (p.branch[k].exit == BRANCH_APPEND) return false;
    return true;
}

}  // namespace

namespace {
// The reads of plans made so far (see LoopPlan's read_id).
u64 plan_reads = 0;
}  // namespace

bool read_plan(LoopPlan& p, SeriesBuffer* body, u32 head, u32 tail, Cell* base, bool library) {
    const Cell* cells = block::cells_of(body);
    p.ready = false;
    p.read_id = ++plan_reads;
    p.cond_seen = nullptr;
    p.unseen = false;
    p.library = library;
    if (tail - head > PLAN_CELLS) return false;
    u32 at = head;
    p.stop = tail;
    if (!read_exprs(p, cells, head, tail, tail, base, &at)) {
        // The expressions before the first one a plan does not take make a
        // plan of their own: its runs stop there, and run_lean goes on. Not
        // where they are calls alone: those run in the body's frame as
        // run_lean runs them, the plan only adding its own steps.
        const u32 stop = at;
        if (stop == head || !read_exprs(p, cells, head, stop, tail, base, &at)) return false;
        bool plain = false;
        for (u32 k = 0; k < p.exprs; k++) plain |= p.expr[k].kind != PlanKind::CALL;
        if (!plain) return false;
        p.stop = stop;
    }
#ifdef ZAV_STAMP_CHECK
    std::memcpy(p.copy, cells + head, (tail - head) * sizeof(Cell));
#endif
    memory::note_decoded(body);
    p.epoch = memory::buffer_epoch;
    p.cells = cells;
    p.head = head;
    p.tail = tail;
    p.base = base;
    p.frame_top = stack::frame_top;
    p.frame_end = stack::frame_end;
    p.end = stack::end;
    for (u32 k = 0; k < p.exprs; k++) {
        PlanExpr& e = p.expr[k];
        const PlanValue& v = e.a;
        e.one = (e.kind == PlanKind::SET || e.kind == PlanKind::IF) && v.end == v.op + 1 &&
                v.first != &conds_operand && v.first != &field_operand && v.first != &paren_lead;
        e.self = e.kind == PlanKind::SET && e.one && v.first == e.slot;
    }
    p.ready = true;
    p.kept = kept_q(p);
    p.inert = inert_q(p);
    p.frameless = p.inert && p.stop == p.tail && frameless_q(p);
    for (u32 k = 0; k < p.calls; k++) p.call[k].outer_steps = p.steps + p.branch_steps;
    p.runs_code = p.fn_calls || p.held_calls || p.arg_calls;
    p.ops_seen = 0;
    return true;
}

bool see_plan_ops(LoopPlan& p) {
    for (u32 k = 0; k < p.ops; k++)
        if (!same_cell(p.op[k].slot, &p.op[k].op)) return false;
    for (u32 k = 0; k < p.exprs; k++) {
        const PlanExpr& e = p.expr[k];
        if (seen_fn_q(e) && !same_cell(e.fn, &e.action)) return false;
    }
    for (u32 k = 0; k < p.conds; k++)
        if (!same_cell(p.cond[k].fn, &p.cond[k].native)) return false;
    p.ops_seen = context::callables_epoch;
    return true;
}

#ifdef ZAV_STAMP_CHECK
void check_plan_cells(const LoopPlan& p) {
    // A paren's or branch's cells as keep_cells copied them.
    auto kept = [&](const auto& r) {
        return cell_count(r.buffer) == r.tail &&
               std::memcmp(block::cells_of(r.buffer) + r.head, p.copy + r.copy_at, (r.tail - r.head) * sizeof(Cell)) ==
                   0;
    };
    bool same = std::memcmp(p.cells + p.head, p.copy, (p.tail - p.head) * sizeof(Cell)) == 0;
    for (u32 i = 0; same && i < p.parens; i++) same = !p.paren[i].buffer || kept(p.paren[i]);
    for (u32 i = 0; same && i < p.branches; i++) same = kept(p.branch[i]);
    for (u32 i = 0; same && i < p.conds; i++) same = kept(p.cond[i]);
    for (u32 i = 0; same && i < p.calls; i++) same = !p.call[i].held || kept(p.call[i].block);
    if (same) return;
    std::fprintf(stderr, "zav: a loop body's plan outlived a write to its cells\n");
    std::abort();
}
#endif

// The budget steps of the expressions run before `e` (from `first`), taken
// at once: no code runs in a plan, so nothing can tell when they were taken.
template <bool FROM>
inline u32 plan_stop(const PlanExpr* first, const PlanExpr* e, Cell* base) {
    if (budget::spent) budget::left -= FROM ? e->steps_before - first->steps_before : e->steps_before;
    stack::top = base;
    return e->pos;
}

// A conditional's branch read with the plan, chosen by its condition, the
// steps of the expressions before it (`before`) not taken yet: its values
// made (above `base`, where the condition's value stays until the branch is
// made) and stored, then its exit made. TAKEN where it stored and left its
// value (the last stored) at `base`, EXITED where its exit is pending (the
// steps before it and its conditional's taken), NOT having done nothing
// where a value cannot be made as run_lean would make it or the exit's
// word no longer holds it (plan_branches then makes it from the
// condition). Out of run_plan's loop: branches run less often than the
// expressions around them.
enum class BranchRun { NOT, TAKEN, EXITED, UNMADE };
[[gnu::noinline]] BranchRun run_branch_rest(const PlanBranch& r, Cell* base, u32 before) {
    Cell* const v = base + 1;
    for (u32 k = 0; k < r.sets; k++)
        if (!plan_value<false>(r.value[k], v + k)) return BranchRun::NOT;
    CallFrame* target = nullptr;
    Cell* result = v + r.sets;
    if (r.exit) {
        if (r.exit >= BRANCH_CALL) [[unlikely]] {
            if (r.exit == BRANCH_CALL) return BranchRun::NOT;
            // As plan_append makes an append statement.
            if (!same_cell(r.exit_fn, &r.exit_native) || !frameless_machine_room_q() ||
                !plan_value<false>(r.value[0], v) || !plan_value<false>(r.value[1], v + 1) ||
                !append_in_place(v, v + 1, r.types))
                return BranchRun::NOT;
            if (budget::spent) budget::left -= r.steps;
            *base = *v;
            return BranchRun::TAKEN;
        }
        // The native's own spec: no argument by word, `return` one of the
        // value's type.
        const bool returns = r.exit == THROW_RETURN;
        if (!same_cell(r.exit_fn, &r.exit_native)) return BranchRun::NOT;
        // Looked at once: the same native's spec is the same at every run.
        if (!r.exit_known) [[unlikely]] {
            const CallRecord* rec = call_record(r.exit_fn, TYPE_NATIVE);
            if (!rec || (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) != returns) return BranchRun::NOT;
            r.exit_types = rec->type_bits[0];
            r.exit_known = true;
        }
        if ((returns && (!plan_value<false>(r.result, result) || !(r.exit_types >> TYPE_OF(result) & 1))) ||
            !(target = stack::exit_target(r.exit == THROW_BREAK || r.exit == THROW_CONTINUE)))
            return BranchRun::NOT;
        if (!returns) make_cell(result, TYPE_UNSET);
    }
    for (u32 k = 0; k < r.sets; k++) plan_store(r.slot[k], v + k);
    if (budget::spent) budget::left -= r.steps;
    if (!r.exit) {
        *base = v[r.sets - 1];
        return BranchRun::TAKEN;
    }
    // The steps of the expressions before the `if`, and its own.
    if (budget::spent) budget::left -= before + EXPRESSION_STEP;
    const Cell value = *result;
    stack::exit_to(target, r.exit, &value);
    return BranchRun::EXITED;
}

// The commonest branch, one store and no exit (`[n: n + 1]`), made as
// run_branch_rest makes it, without the registers that one saves.
[[gnu::always_inline]] inline bool one_store_q(const PlanBranch& r) { return r.sets == 1 && !r.exit; }
[[gnu::always_inline]] inline BranchRun run_one_store(const PlanBranch& r, Cell* base) {
    if (r.self) {
        // Made in the slot, which held a number: no function's store to note.
        if (!plan_self<false>(r.value[0], r.slot[0], base)) return BranchRun::NOT;
    } else {
        Cell* const v = base + 1;
        if (!plan_value<false>(r.value[0], v)) return BranchRun::NOT;
        plan_store(r.slot[0], v);
        *base = *v;
    }
    if (budget::spent) budget::left -= r.steps;
    return BranchRun::TAKEN;
}
[[gnu::noinline]] BranchRun run_one_store_branch(const PlanBranch& r, Cell* base) { return run_one_store(r, base); }
// Each kind in a call of its own, chosen before the call.
[[gnu::always_inline]] inline BranchRun run_plan_branch(const PlanBranch& r, Cell* base, u32 before) {
    return one_store_q(r) ? run_one_store_branch(r, base) : run_branch_rest(r, base, before);
}

// A plan's `either` or `unless` (see PlanKind::CHOICE), the steps of the
// expressions before it (`before`) not taken yet: its condition's value
// made at `base` (and stored where a set-word leads it), then the branch it chooses made as run_plan_branch makes
// it, or none where `unless` runs none. UNMADE, having done nothing, where
// the condition cannot be made as run_lean would make it or the native's
// word no longer holds it; NOT where the branch was not read or cannot be
// made (the condition's value left at `base`: plan_branches makes the
// branch from it). Out of line: the plans of `if` keep their registers.
[[gnu::noinline]] BranchRun run_plan_choice(const PlanExpr* e, Cell* base, u32 before) {
    if (!same_cell(e->fn, &e->action) || (e->after && TYPE_OF(e->after) == TYPE_OP) || !plan_value<false>(e->a, base))
        return BranchRun::UNMADE;
    if (e->slot) [[unlikely]] {
        plan_store(e->slot, base);
        // An exit takes the store's step with the conditional's.
        before++;
    }
    const PlanBranch* r = logic::is_true(base) != e->unless ? e->branch : e->other;
    if (!r) {
        make_cell(base, TYPE_NONE);
        return BranchRun::TAKEN;
    }
    return one_store_q(*r) ? run_one_store(*r, base) : run_branch_rest(*r, base, before);
}

// The value of an `if` condition's `any` or `all` (see PlanConds) into
// *out, walked as its native describes its walk: false, having done
// nothing, where its word no longer holds the native or a value read is
// not simple. Its values with parens (PARENS) or none. KEPT: as for
// plan_value (their operators are the plan's).
template <bool PARENS, bool KEPT>
[[gnu::always_inline]] inline bool plan_conds_of(const PlanConds& c, Cell* out) {
    const natives::ShortCircuit& walk = *c.walk;
    for (u32 k = 0; k < c.count; k++) {
        if (!plan_value<PARENS, KEPT>(c.value[k], out)) return false;
        // logic::is_true, a comparison's logic! expected: without the hint
        // GCC lays the logic! test out of the loop's line.
        bool truth;
        if (const u32 t = TYPE_OF(out); t == TYPE_LOGIC) [[likely]]
            truth = out->data1 != 0;
        else
            truth = t != TYPE_NONE;
        if (truth == walk.stop_when) [[unlikely]] {
            if (!walk.keep_stop) make_cell(out, TYPE_NONE);
            return true;
        }
    }
    if (!walk.keep_last) make_cell(out, TYPE_NONE);
    return true;
}

// A function's call of the plan's (see PlanFnCall): its arguments' values
// made, then the call as laid_call_value makes it.
[[gnu::noinline]] bool plan_fn_call(const PlanFnCall& c, Cell* out) {
    // Made where the call lays them (its arguments hold no call that would
    // lay its own there).
    Cell* const a = stack::top + PLAN_CALL_LEAD;
    if (a + CALL_ARGS >= stack::end) return false;
    for (u32 k = 0; k < c.args; k++)
        if (!plan_value<false>(c.arg[k], a + k)) return false;
    return seen_expr_value(c.fn, a, c.args, out, c.seen) || laid_call_value(c.fn, a, c.args, out, &c.seen, c.path);
}

// A routine's call of the plan's (see plan_reader).
[[gnu::noinline]] bool plan_routine_read(const PlanRead& r, Cell* out) {
    Cell a;
    if (!same_cell(r.fn, &r.native) || !plan_value<false>(r.arg[0], &a)) return false;
    if (r.type == ROUTINE_READ) return routine_read(r.read, &a, out);
    make_cell(out, TYPE_LOGIC, TYPE_OF(&a) == static_cast<u32>(r.type) ? 1 : 0);
    return true;
}

// Whether a reader's call of the plan's can be made: its word holds the
// action still, and the machine stack has room.
inline bool reader_call_q(const PlanRead& r) {
    return same_cell(r.fn, &r.native) && machine_stack::room_q(machine_stack::STEP_ROOM);
}

// A reader's call whose arguments are one word's or literal's value each
// (`bare`), as plan_value makes one of no operator: its cell, which must
// hold a value of its parameter's types, the word after it no operator.
// Apart from the others: it keeps few registers.
[[gnu::noinline]] bool plan_bare_reader(const PlanRead& r, Cell* out) {
    if (!reader_call_q(r)) return false;
    Cell a[2];
    for (u32 k = 0; k < r.args; k++) {
        const PlanValue& v = r.arg[k];
        const u32 t = TYPE_OF(v.first);
        if (!held_value_q(t) || !(r.types[k] >> t & 1) || (v.after && TYPE_OF(v.after) == TYPE_OP)) return false;
        a[k] = *v.first;
    }
    return actions::series_readers[r.reader](a, out) && held_value_q(TYPE_OF(out));
}

// A reader's call whose arguments have operators or calls.
[[gnu::noinline]] bool plan_valued_reader(const PlanRead& r, Cell* out) {
    if (!reader_call_q(r)) return false;
    Cell a[2];
    for (u32 k = 0; k < r.args; k++) {
        if (!plan_value<false>(r.arg[k], a + k)) return false;
        const u32 t = TYPE_OF(a + k);
        if (t >= 64 || !(r.types[k] >> t & 1)) return false;
    }
    return actions::series_readers[r.reader](a, out) && held_value_q(TYPE_OF(out));
}

// A reader's call of the plan's (see PlanRead): its arguments' values
// made, then the reader over them, as simple_series_read makes it. Each
// kind by a jump.
bool plan_reader(const PlanRead& r, Cell* out) {
    // A routine's: one test for both kinds, the actions' way unchanged.
    if (r.type != ACTION_READ) return plan_routine_read(r, out);
    return r.bare ? plan_bare_reader(r, out) : plan_valued_reader(r, out);
}

// A value led by a paren (see paren_lead): the paren's value made, then
// the operators after it as plan_value makes them.
bool plan_led(const PlanValue& v, Cell* out) {
    Cell lead;
    if (!plan_value<true>(v.paren->value, &lead) || !held_value_q(TYPE_OF(&lead))) return false;
    PlanValue rest = v;
    rest.first = &lead;
    return plan_value<true>(rest, out);
}

// A value led by a builtin's call (see PlanConds), made as simple_value
// makes it, over the same cells: false where it declines or reads fewer;
// or a function's call.
[[gnu::noinline]] bool plan_simple(const PlanConds& s, Cell* out) {
    if (s.read) return plan_reader(*s.read, out);
    if (s.led) return plan_led(s.value[0], out);
    const Cell* after = s.value[0].after;
    return simple_reading(s.cells, s.head, s.tail, out) == s.tail && (!after || TYPE_OF(after) != TYPE_OP);
}

template <bool KEPT>
[[gnu::noinline]] bool plan_any_all(const PlanConds& c, Cell* out) {
    // KEPT: its native is among those see_plan_ops looks at.
    if (!KEPT && !same_cell(c.fn, &c.native)) return false;
    return c.parens ? plan_conds_of<true, KEPT>(c, out) : plan_conds_of<false, KEPT>(c, out);
}

// Each kind by a jump that saves no registers (a reader's call, the
// commonest value made by a call, and a function's without plan_simple's).
template <bool KEPT>
[[gnu::noinline]] bool plan_conds(const PlanConds& c, Cell* out) {
    if (c.count) return plan_any_all<KEPT>(c, out);
    if (c.read) return plan_reader(*c.read, out);
    return c.call ? plan_fn_call(*c.call, out) : plan_simple(c, out);
}

// An append of the plan's: false, having done nothing, where run_lean's
// would not do it in place. KEPT: as for plan_value, `append`'s word too.
template <bool PARENS, bool KEPT>
[[gnu::always_inline]] inline bool plan_append(const PlanExpr* e, Cell* base) {
    // The stacks' room was there when the plan was read (and the budget's
    // is looked at by run_plan); the machine stack's is looked at here.
    return (KEPT || same_cell(e->fn, &e->action)) && frameless_machine_room_q() &&
           plan_value<PARENS, KEPT>(e->a, base) && plan_value<PARENS, KEPT>(e->b, base + 1) &&
           append_in_place(base, base + 1, e->types);
}

// An expression with a paren operand, a field's store or a noted store:
// out of run_plan's loop, which the others take without looking for
// parens. KEPT: as for plan_value, for its values (a paren operand's own
// operators are looked at still); APPEND_KEPT: for its append.
template <bool KEPT, bool APPEND_KEPT>
[[gnu::noinline]] bool run_paren_expr(const PlanExpr* e, Cell* base) {
    switch (e->kind) {
        case PlanKind::SET_FIELD:
            return plan_value<false, KEPT>(e->a, base) && store_plan_field(e->path, base);
        case PlanKind::PAREN_SET:
            if (!plan_value<true, KEPT>(e->a, base)) return false;
            plan_store(e->slot, base);
            return true;
        case PlanKind::PAREN_VALUE:
            return plan_value<true, KEPT>(e->a, base);
        default:
            return plan_append<true, APPEND_KEPT>(e, base);
    }
}


namespace {

// A plan's call's laid arguments made from its values at `a` on: false where
// one is not one its plan value makes or not of its parameter's type.
[[gnu::always_inline]] inline bool plan_args(const PlanCall& c, const CallRecord* rec, Cell* a) {
    for (u32 k = 0; k < c.laid; k++) {
        if (!plan_value<true>(c.arg[k], a + k)) return false;
        const u32 t = TYPE_OF(a + k);
        if (t >= 64 || !(rec->type_bits[k] >> t & 1)) return false;
    }
    return true;
}

// A plan's argument call (see PlanArgCall), made in the open frame of the
// call it is an argument of: its arguments laid above the top from the
// plan's values, then the call made in its frame with the steps of its
// expression and call, as eval_word_arg makes it there; then the
// arguments after it pushed while the plan's values make them.
u32 make_arg_call(const ArgCall& call, Cell* code, u32* pushed) {
    const PlanArgCall& c = static_cast<const PlanArgCall&>(call);
    const CallRecord* rec;
    if (!same_cell(c.fn, &c.native) || !(rec = call_record(&c.native, TYPE_ACTION)) ||
        (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) != c.args || !laid_call_room_q(c.args) ||
        !budget::fits(EXPRESSION_STEP + CALL_STEP) ||
        !machine_stack::room_q(machine_stack::STEP_ROOM))
        return 0;
    Cell* const a = stack::top + 1;
    const node_t body = series_node(code);
    for (u32 k = 0; k < c.args; k++) {
        if (!plan_value<true>(c.arg[k], a + k)) return 0;
        const u32 t = TYPE_OF(a + k);
        if (t >= 64 || !(DATA_ARG_TYPES >> t & 1) || !(rec->type_bits[k] >> t & 1) ||
            (t == TYPE_BLOCK && series_node(a + k) == body))
            return 0;
    }
    // Its value is made by the call: left unwritten here (its zeroing was
    // a string store in this frame).
    ActionCall made;
    made.fn = c.native;
    made.word = c.word;
    made.args = c.args;
    made.shape = rec->shape;
    *pushed = 1;
    const u64 epoch = memory::buffer_epoch;
    if (!make_action_call(made, code, c.next, 0)) [[unlikely]] return c.next;
    *stack::top++ = made.value;
    u32 at = c.next;
    // The plan's values hold while no buffer moved in the call.
    const u32 more = epoch == memory::buffer_epoch ? c.more : 0;
    for (u32 j = 0; j < more && plan_value<true>(c.more_arg[j], stack::top); j++) {
        stack::top++;
        ++*pushed;
        at = j + 1 < c.more ? c.more_at[j + 1] : c.end;
    }
    return at;
}

// A reader's call of the plan's (see PlanCall), as laid_set_call or the
// lean call would make it, without their frames: its value at `base`,
// stored where it is a set-word's (over its operator). False, having done
// nothing, where the call would not be made so (the words hold other
// values, an argument is not of its parameter's type, the reader or the
// operator declines) or either stack or the machine's is near its end:
// the call is then made in its frames.
[[gnu::noinline]] bool plan_read(const PlanExpr* e, Cell* base) {
    const PlanCall& c = *e->call;
    const CallRecord* rec;
    if (!same_cell(c.fn, &c.native) || !(rec = call_record(&c.native, TYPE_ACTION)) ||
        (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) != c.args || !laid_set_room_q(c.op, c.args) ||
        !machine_stack::room_q(machine_stack::STEP_ROOM))
        return false;
    Cell a[CALL_ARGS];
    Cell v;
    if (!plan_args(c, rec, a) || !actions::read_series(native::entry_of(&c.native), a, &v) ||
        !held_value_q(TYPE_OF(&v)))
        return false;
    if (c.op) {
        Cell left;
        FastOp kind;
        if (!same_cell(c.op, &c.op_value) || !plan_value<true>(c.left, &left) ||
            (kind = fast_op_of(&c.op_value)) == FAST_NONE || !fast_compute(kind, &left, &v))
            return false;
        v = left;
    }
    *base = v;
    if (c.set) plan_store(e->slot, &v);
    return true;
}

// A plan's put into a map! (PlanCall's `puts`) that map::put_in_place
// makes, its value at `base`, made in its run as plan_read makes a
// reader's: nothing in it can fail, allocate or be seen. False, having done
// nothing, for any other (a new text key).
inline bool put_made(const PlanExpr* e, Cell* base) {
    const PlanCall& c = *e->call;
    const CallRecord* rec;
    if (!same_cell(c.fn, &c.native) || !(rec = call_record(&c.native, TYPE_ACTION)) ||
        (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) != c.args || !laid_set_room_q(false, c.args) ||
        !machine_stack::room_q(machine_stack::STEP_ROOM))
        return false;
    Cell a[CALL_ARGS];
    if (!plan_args(c, rec, a) || TYPE_OF(a) != TYPE_MAP || !map::put_in_place(a, a + 1, a + 2, false)) return false;
    *base = a[2];
    if (c.set) plan_store(e->slot, base);
    return true;
}

[[gnu::noinline]] bool plan_put(const PlanExpr* e, Cell* base) {
    const PlanHeld& h = e->call->block;
    // Declined (new text keys, a full map) this often in a row: the next
    // runs make the call in frames at once.
    if (!held_due(h)) return false;
    if (put_made(e, base)) {
        h.backoff = 0;
        return true;
    }
    back_off(h);
    return false;
}

// The budget a plan's run keeps beyond the steps it counts, for the checks
// run_lean's expressions make ahead of the steps a run takes (a
// conditional's expression and call, which condition_call asks room for
// beside its condition's), so that none would decline where the plan goes
// on.
constexpr u32 RUN_ROOM_STEPS = CALL_EXPRESSION_STEPS;

// A plan's append of a value the lean call makes without a frame
// (PlanCall's `appends`), its value at `base`, as the lean call would make
// it in the body's frame: its series from the plan's value, its value by
// frameless_rest_arg, with the steps that takes, then appended in place.
// False, having done nothing (its calls' stores undone), where the call is
// not made so (the words hold other values, a value of another type, no
// room to append in place) or near an end of a stack, the machine's or the
// budget: the call is then made in its frames.
[[gnu::noinline]] bool plan_append_call(const PlanExpr* e, Cell* base) {
    const PlanCall& c = *e->call;
    const CallRecord* rec;
    if (!held_due(c.block) || !same_cell(c.fn, &c.native) || !(rec = call_record(&c.native, TYPE_ACTION)) ||
        (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) != c.args ||
        stack::frame_top + 2 * HELD_FRAMES > stack::frame_end || base + 2 * HELD_CELLS >= stack::end ||
        !machine_stack::room_q(2 * HELD_MACHINE))
        return false;
    Cell a[2];
    if (!plan_args(c, rec, a)) return false;
    // Read within the room the body's frame and append's would leave (the
    // value is read after those open, as a held block's is).
    const LoweredEnds ends(base);
    ArgStores log;
    const u32 next = frameless_rest_arg(c.cells, c.rest, c.tail, a + 1, &log);
    ends.put_back();
    const u32 t = TYPE_OF(a + 1);
    if (next == c.next && t < 64 && (rec->type_bits[1] >> t & 1) &&
        budget::fits(log.steps + c.outer_steps + RUN_ROOM_STEPS)) {
        base[0] = a[0];
        base[1] = a[1];
        if (append_in_place(base, base + 1, c.types)) {
            budget::steps(log.steps);
            c.block.backoff = 0;
            return true;
        }
    }
    log.undo();
    back_off(c.block);
    return false;
}

// Runs of a nested loop that may fall back to frames in a row, or find no
// plan of its body to walk, before its call is made in frames only (until
// the plan is read again).
inline constexpr u8 NESTED_STOPS = 8;

// A nested loop (PlanCall's `nested`: `foreach v row [...]`, `loop n
// [...]`, `repeat i n [...]`), its value at `base`, made as the plan's call
// in frames would make it (plan_call, the loop's native, its walk) where
// nothing can tell the frames are missing: its body's plan is frameless
// (see nested_plan) and no stack, the budget nor the machine stack is near
// its end, so that no run can fail for want of room, and the walk takes
// the steps those runs take. Its arguments and iteration state lie where
// plan_call and the native lay them (the native's own cell below them left
// to nested_call). False, having done nothing, where it is not made so;
// false too where the walk stopped inside its body (having stored what it
// ran): the outer run stops at the call, which nested_call makes on from
// there in frames.
// INDEX: the loop's native, each kind its own code.
template <u32 INDEX>
inline bool plan_nested_of(const PlanCall& c, Cell* base) {
    constexpr bool each = INDEX == natives::N_FOREACH;
    Cell* const a = base + 1;
    // foreach keeps its series and word under the loop's frame.
    Cell* const inner = a + (each ? 5 : INDEX == natives::N_LOOP ? 2 : 3);
    const CallRecord* rec;
    LoopPlan* q;
    Cell* slot = nullptr;
    // The body's plan first: a loop whose body has none a walk can take
    // without frames gives the call to its frames after NESTED_STOPS tries.
    if (!(q = nested_plan(c.arg[c.args - 1].first, inner))) {
        if (++c.stops == NESTED_STOPS) c.quick = false;
        return false;
    }
    if (!same_cell(c.fn, &c.native) || stack::frame_top + 8 >= stack::frame_end || inner + 8 >= stack::end ||
        !frameless_machine_room_q() || !(rec = call_record(&c.native, TYPE_NATIVE)) ||
        (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) != c.shape)
        return false;
    for (u32 k = 0; k < c.args; k++) {
        if (!plan_value<true>(c.arg[k], a + k)) return false;
        const u32 t = TYPE_OF(a + k);
        if (t >= 64 || !(rec->type_bits[k] >> t & 1)) return false;
    }
    u32 runs;
    const SeriesBuffer* b = nullptr;
    if constexpr (each) {
        if (!block::any_block_q(TYPE_OF(a + 1)) || !(slot = context::plain_slot(a))) return false;
        b = GET_BUFFER(series_node(a + 1));
        const u32 head = series_head(a + 1), count = cell_count(b);
        runs = count > head ? count - head : 0;
    } else {
        // A count that is no integer is the native's to turn into one.
        const Cell* n = a + (INDEX == natives::N_REPEAT);
        if (TYPE_OF(n) != TYPE_INTEGER || (INDEX == natives::N_REPEAT && !(slot = context::plain_slot(a))))
            return false;
        runs = static_cast<i32>(n->data2) > 0 ? n->data2 : 0;
    }
    // No step of the walk nor of the outer run can spend the budget: each
    // run's, with its block's step and its room, one run more, and the
    // outer run's with spare room (a margin, as the stacks' above).
    constexpr u32 SPARE_STEPS = 8;
    if (budget::spent && budget::left <= u64(c.outer_steps) + SPARE_STEPS +
                                             (u64(runs) + 1) * (u64(q->steps) + q->branch_steps + BLOCK_STEP +
                                                                RUN_ROOM_STEPS))
        return false;
    if (!runs) {
        // foreach's value is its loop frame's first cell; the others answer none.
        make_cell(base, each ? TYPE_UNSET : TYPE_NONE);
        return true;
    }
    // The loop's first step, as the native makes it, then the walk.
    PlanWalk w;
    if constexpr (each) {
        const u32 head = series_head(a + 1);
        inner[-2] = a[1];
        inner[-1] = a[0];
        series_head(inner - 2) = head + 1;
        context::note_store(slot);
        *slot = block::cells_of(b)[head];
        w = run_inert_each_walk(*q, inner, {PlanStep::EACH, 0, {inner - 2}, inner - 1, {.slot = slot}});
    } else if constexpr (INDEX == natives::N_REPEAT) {
        actions::count_from_one(a + 1);
        context::note_store(slot);
        *slot = a[1];
        w = run_inert_counted_walk(*q, inner, {PlanStep::COUNTED, static_cast<i32>(runs), {nullptr}, a, {a + 1}});
    } else {
        w = run_inert_times_walk(*q, inner, {PlanStep::TIMES, static_cast<i32>(runs), {nullptr}, nullptr, {nullptr}});
    }
    if (w.pos == WALK_DONE) {
        c.stops = 0;
        *base = *inner;
        stack::top = base;
        return true;
    }
    nested_stop = {w.pos, static_cast<i32>(runs) - w.steps - 1, base};
    held_partial.call = &c;
    if (++c.stops == NESTED_STOPS) c.quick = false;
    return false;
}

[[gnu::noinline]] bool plan_nested(const PlanExpr* e, Cell* base) {
    const PlanCall& c = *e->call;
    switch (native::entry_of(&c.native)) {
        case natives::N_FOREACH:
            return plan_nested_of<natives::N_FOREACH>(c, base);
        case natives::N_LOOP:
            return plan_nested_of<natives::N_LOOP>(c, base);
        default:
            return plan_nested_of<natives::N_REPEAT>(c, base);
    }
}

// A plan's call made in its run (PlanCall's `quick`): a reader's, a put's,
// a held block's or a nested loop's. Out of line: run_plan's walks keep their
// registers; each is reached by a jump.
[[gnu::noinline]] bool plan_quick(const PlanExpr* e, Cell* base) {
    const PlanCall& c = *e->call;
    if (c.reads) return plan_read(e, base);
    if (c.puts) return plan_put(e, base);
    if (c.held) return held_due(c.block) && plan_held(e, base);
    if (c.appends) return plan_append_call(e, base);
    return plan_nested(e, base);
}

// run_plan from expression `from` (the first where not FROM: the whole run).
// What run_plan_at answers within a walk (WALK) where every expression ran:
// a constant, which the walk tests without reading the plan again.
inline constexpr u32 RAN_WHOLE = 0xFFFFFFFCu;

// KEPT: a kept plan's (see LoopPlan), whose operators' words and those
// of its `if`s and appends are looked at once, where the callables epoch
// moved since they were.
// INERT: an inert plan's, which appends nothing: its appends' code is
// that of a plan not kept, so that its walk is laid out as it was.
// WALK: `last` the end of its expressions, `metered` whether the budget
// is on (see plan_walk), and the stack's top left for the walk to set.
template <bool FROM, bool WALK = false, bool KEPT = false, bool INERT = KEPT>
[[gnu::always_inline]] inline u32 run_plan_at(LoopPlan& p, Cell* base, const PlanExpr* from,
                                              const PlanExpr* last = nullptr, bool metered = false) {
    const PlanExpr* const first = FROM ? from : p.expr;
    if (!WALK) metered = budget::spent != nullptr;
    if (KEPT && p.ops_seen != context::callables_epoch && !see_plan_ops(p)) return first->pos;
#ifdef ZAV_STAMP_CHECK
    // A word of them changed without moving the callables epoch.
    if (KEPT && (p.ops_seen = 0, !see_plan_ops(p))) {
        std::fprintf(stderr, "zav: a loop plan's operator changed without moving the callables epoch\n");
        std::abort();
    }
#endif
    // With more budget than the run takes, no step below can spend it (nor
    // would run_lean's expressions decline for it). budget::fits's test
    // written out, with the store below under the same test: through the
    // helper GCC lays the plan walks out worse (a counting loop takes 9
    // instructions more a pass).
    if (metered && budget::left <= p.steps - (FROM ? first->steps_before : 0) + p.branch_steps + RUN_ROOM_STEPS)
        return first->pos;
    for (const PlanExpr *e = first, *end = WALK ? last : p.expr + p.exprs; e < end; e++) {
        switch (e->kind) {
            case PlanKind::SET:
                // In a kept plan's runs only: the others' walks, laid out
                // around their calls, keep their registers as they were.
                if (KEPT && e->self) {
                    if (!plan_self<KEPT>(e->a, e->slot, base)) return plan_stop<FROM>(first, e, base);
                    break;
                }
                if (!plan_value<false, KEPT>(e->a, base, e->one))
                    return plan_stop<FROM>(first, e, base);
                *e->slot = *base;
                break;
            case PlanKind::VALUE:
                if (!plan_value<false, KEPT>(e->a, base)) return plan_stop<FROM>(first, e, base);
                break;
            case PlanKind::APPEND:
                if (!plan_append<false, KEPT && !INERT>(e, base)) return plan_stop<FROM>(first, e, base);
                break;
            case PlanKind::IF: {
                // Its branch runs in its frames, from run_lean.
                if ((!KEPT && !same_cell(e->fn, &e->action)) || (e->after && TYPE_OF(e->after) == TYPE_OP))
                    return plan_stop<FROM>(first, e, base);
                const int truth = plan_truth<KEPT>(*e, base);
                if (truth < 0) return plan_stop<FROM>(first, e, base);
                if (!truth) {
                    make_cell(base, TYPE_NONE);
                    break;
                }
                if (e->branch) {
                    const BranchRun run = run_plan_branch(*e->branch, base, e->steps_before - first->steps_before);
                    if (run == BranchRun::TAKEN) break;
                    if (run == BranchRun::EXITED) return p.tail | PLAN_TAKEN;
                }
                return plan_stop<FROM>(first, e, base) | PLAN_TAKEN;
            }
            default: {
                // A call stops the plan (in the default case, so that the
                // others' dispatch stays as it was), but for a reader's.
                if (e->kind <= PlanKind::CHOICE) {
                    if (e->kind == PlanKind::CALL) {
                        if (e->call->quick && plan_quick(e, base)) break;
                        return plan_stop<FROM>(first, e, base) | PLAN_CALL;
                    }
                    const BranchRun run = run_plan_choice(e, base, e->steps_before - first->steps_before);
                    if (run == BranchRun::TAKEN) break;
                    if (run == BranchRun::EXITED) return p.tail | PLAN_TAKEN;
                    return plan_stop<FROM>(first, e, base) | (run == BranchRun::NOT ? PLAN_TAKEN : 0);
                }
                if (e->kind == PlanKind::SET_NOTED) {
                    if (!plan_value<false, KEPT>(e->a, base)) return plan_stop<FROM>(first, e, base);
                    plan_store(e->slot, base);
                    break;
                }
                if (!run_paren_expr<KEPT, KEPT && !INERT>(e, base)) return plan_stop<FROM>(first, e, base);
                // A field's store that overwrote a function (an operator's
                // or `if`'s word, for all a plan knows) moved the callables
                // epoch: the run goes on without the plan. (A kept plan's
                // other stores are to none of those words.)
                if (KEPT && (INERT || e->kind == PlanKind::SET_FIELD) && p.ops_seen != context::callables_epoch &&
                    e + 1 < end) [[unlikely]]
                    return plan_stop<FROM>(first, e + 1, base);
                break;
            }
        }
    }
    if (metered) budget::left -= p.steps - (FROM ? first->steps_before : 0);
    if (!WALK) stack::top = base + 1;
    return WALK ? RAN_WHOLE : p.stop;
}

}  // namespace

u32 run_plan(const LoopPlan& p, Cell* base) { return run_plan_at<false>(const_cast<LoopPlan&>(p), base, p.expr); }

namespace {

// The other kinds of while_step_q: a value with a paren, a set-word's
// value and its store as run_plan_at makes it (`while [s: find s x]`). Out
// of line: the walks over plain values keep their registers.
[[gnu::noinline]] bool value_plan_rest(const PlanExpr& e, Cell* base) {
    if (e.kind == PlanKind::PAREN_VALUE) return plan_value<true>(e.a, base);
    if (!plan_value<false>(e.a, base)) return false;
    if (e.kind == PlanKind::SET) *e.slot = *base;
    else plan_store(e.slot, base);
    return true;
}

// run_plan of while's condition (see while_step_q) made here, without
// run_plan's walk over its expressions: whether it ran whole, as run_plan
// answers its tail, leaving what run_plan leaves (nothing done where not).
// KEPT: its operators' words are looked at once per callables epoch (see
// cond_kept_q).
template <bool KEPT>
[[gnu::always_inline]] inline bool run_value_plan(const LoopPlan& c, Cell* base) {
    // Written out as in run_plan_at.
    if (budget::spent && budget::left <= c.steps + c.branch_steps + RUN_ROOM_STEPS) return false;
    if (KEPT && c.ops_seen != context::callables_epoch && !see_plan_ops(const_cast<LoopPlan&>(c))) return false;
    const PlanExpr& e = c.expr[0];
    if (!(e.kind == PlanKind::VALUE ? plan_value<false, KEPT>(e.a, base) : value_plan_rest(e, base))) return false;
    if (budget::spent) budget::left -= c.steps;
    stack::top = base + 1;
    return true;
}

// The step of while and until (see PlanStep): 1 where a next run follows,
// 0 where the loop is over, -1 where the step is the loop's own (WALK_STEP).
template <bool COND_KEPT>
[[gnu::always_inline]] inline int plan_test(const PlanStep& s, Cell* base) {
    if (s.kind == PlanStep::WHILE) {
        // The condition's run as a quiet run of its own makes it (its
        // run's step taken once its plan took it whole).
        const LoopPlan& c = *s.cond;
        stack::top = base;
        if (c.epoch != memory::buffer_epoch || c.base != base || !run_value_plan<COND_KEPT>(c, base)) return -1;
        budget::step();
    }
    // As while's and until's runs tell their answer (condition_true).
    const u32 t = TYPE_OF(base);
    if (t == TYPE_LOGIC) return (base->data1 != 0) == (s.kind == PlanStep::WHILE);
    if (t == TYPE_UNSET) return -1;
    return (t != TYPE_NONE) == (s.kind == PlanStep::WHILE);
}

// The step of the other loops to their next run (KIND: the step's kind):
// false where the loop is over.
template <PlanStep::Kind KIND>
[[gnu::always_inline]] inline bool plan_step(const LoopPlan& p, PlanStep& s, Cell*& slot) {
    if constexpr (KIND == PlanStep::EACH) {
        SeriesBuffer* b = GET_BUFFER(series_node(s.series));
        const u32 head = series_head(s.series);
        if (head >= cell_count(b)) return false;
        if (!slot) slot = context::plain_slot(s.word);
        const u32 before = TYPE_OF(slot);
        *slot = block::cells_of(b)[head];
        series_head(s.series) = head + 1;
        // As plan_store notes it.
        if (context::CALLABLE_TYPES >> (before & 63) & 1) [[unlikely]] context::callables_epoch++;
        return true;
    } else if constexpr (KIND == PlanStep::TIMES) {
        return --s.left > 0;
    } else {
        actions::count_on(s.counter);
        if (--s.left <= 0) return false;
        if (!slot) slot = context::plain_slot(s.word);
        // Over the last step's integer or a plan's value (which is never a
        // function) unless a function called in the run stored there.
        if (p.runs_code) [[unlikely]] context::note_store(slot);
        *slot = *s.counter;
        return true;
    }
}

// run_plan_walk, its step while's or until's (TEST) or another's of kind
// KIND: a loop for each, so that each keeps its registers as it would alone.
// INERT: the plan is (see LoopPlan): a walk looks at the buffer epoch once
// and foreach's at its block's cells and length once. The runs of a kept
// plan (every inert one) look at the operators' words where the callables
// epoch moved (run_plan_at's KEPT), in a walk of its own.
// COND_KEPT: while's condition is looked at as a kept plan's (see
// cond_kept_q).
template <bool TEST, PlanStep::Kind KIND = PlanStep::WHILE, bool INERT = false, bool KEPT = INERT,
          bool COND_KEPT = false>
[[gnu::always_inline]] inline PlanWalk plan_walk(LoopPlan& p, Cell* base, PlanStep step) {
    // A plan that stops before the tail makes no whole run.
    if (p.stop != p.tail) [[unlikely]] {
        p.fresh = false;
        return {WALK_STALE, 0};
    }
    Cell* slot = KIND == PlanStep::EACH ? step.slot : nullptr;
    if (INERT && p.epoch != memory::buffer_epoch) return {WALK_STALE, 0};
    [[maybe_unused]] const Cell* cells = nullptr;
    [[maybe_unused]] u32 count = 0, head = 0;
    if constexpr (INERT && KIND == PlanStep::EACH) {
        const SeriesBuffer* b = GET_BUFFER(series_node(step.series));
        cells = block::cells_of(b);
        count = cell_count(b);
        head = series_head(step.series);
    }
    const PlanExpr* const last = p.expr + p.exprs;
    // The budget is set between evaluations, never within one. (While's
    // and until's walks keep their registers reading it at each use.)
    const bool once = budget::spent != nullptr;
    for (i32 steps = 0;; steps++) {
        const bool metered = TEST ? budget::spent != nullptr : once;
        stack::top = base;
        if (!INERT && p.epoch != memory::buffer_epoch) return {WALK_STALE, steps};
#ifdef ZAV_STAMP_CHECK
        check_plan_cells(p);
#endif
        if (TEST) budget::step();
        else if (metered) budget::step();
        const u32 pos = run_plan_at<false, true, KEPT, INERT>(p, base, p.expr, last, metered);
        if (pos != RAN_WHOLE) {
            p.fresh = false;
            return {pos, steps};
        }
        // The run's value (at the base) is the loop's where it ends here.
        if constexpr (TEST) {
            stack::top = base + 1;
            if (const int next = plan_test<COND_KEPT>(step, base); next <= 0)
                return {next ? WALK_STEP : WALK_DONE, steps};
        } else if constexpr (INERT && KIND == PlanStep::EACH) {
            if (head >= count) {
                stack::top = base + 1;
                return {WALK_DONE, steps};
            }
            if (!slot) slot = context::plain_slot(step.word);
            plan_store(slot, cells + head);
            series_head(step.series) = ++head;
        } else if (!plan_step<KIND>(p, step, slot)) {
            stack::top = base + 1;
            return {WALK_DONE, steps};
        }
    }
}

}  // namespace

bool while_step_q(const LoopPlan& cond) {
    const PlanKind k = cond.expr[0].kind;
    return cond.ready && cond.exprs == 1 && cond.stop == cond.tail &&
           (k == PlanKind::VALUE || k == PlanKind::PAREN_VALUE || k == PlanKind::SET || k == PlanKind::SET_NOTED);
}

PlanWalk run_each_walk(LoopPlan& p, Cell* base, PlanStep step) { return plan_walk<false, PlanStep::EACH>(p, base, step); }

PlanWalk run_times_walk(LoopPlan& p, Cell* base, PlanStep step) { return plan_walk<false, PlanStep::TIMES>(p, base, step); }

PlanWalk run_counted_walk(LoopPlan& p, Cell* base, PlanStep step) {
    return plan_walk<false, PlanStep::COUNTED>(p, base, step);
}

PlanWalk run_kept_each_walk(LoopPlan& p, Cell* base, PlanStep step) {
    return plan_walk<false, PlanStep::EACH, false, true>(p, base, step);
}

PlanWalk run_kept_times_walk(LoopPlan& p, Cell* base, PlanStep step) {
    return plan_walk<false, PlanStep::TIMES, false, true>(p, base, step);
}

PlanWalk run_kept_counted_walk(LoopPlan& p, Cell* base, PlanStep step) {
    return plan_walk<false, PlanStep::COUNTED, false, true>(p, base, step);
}

PlanWalk run_inert_each_walk(LoopPlan& p, Cell* base, PlanStep step) {
    return plan_walk<false, PlanStep::EACH, true>(p, base, step);
}

PlanWalk run_inert_times_walk(LoopPlan& p, Cell* base, PlanStep step) {
    return plan_walk<false, PlanStep::TIMES, true>(p, base, step);
}

PlanWalk run_inert_counted_walk(LoopPlan& p, Cell* base, PlanStep step) {
    return plan_walk<false, PlanStep::COUNTED, true>(p, base, step);
}

namespace {

// Whether while's condition can be looked at as a kept plan's in a walk of
// body `b`, itself kept: the condition's plan is kept, and no run of `b`
// stores into a word it looks at once per epoch, which would change what
// that holds without moving the callables epoch. Kept in `b` for the
// condition's plan as read.
inline bool cond_kept_q(LoopPlan& b, const PlanStep& step) {
    if (step.kind != PlanStep::WHILE) return false;
    const LoopPlan& c = *step.cond;
    if (b.cond_seen != &c || b.cond_read != c.read_id) [[unlikely]] {
        b.cond_seen = &c;
        b.cond_read = c.read_id;
        b.cond_kept = c.kept;
        const Cell* stored[PLAN_STORES];
        const u32 n = plan_stores(b, stored);
        for (u32 i = 0; i < n && b.cond_kept; i++) b.cond_kept = !seen_slot_q(c, stored[i]);
    }
    return b.cond_kept;
}

}  // namespace

PlanWalk run_plan_test_walk(LoopPlan& p, Cell* base, PlanStep step) {
    if (p.inert) {
        if (cond_kept_q(p, step)) return plan_walk<true, PlanStep::WHILE, true, true, true>(p, base, step);
        return plan_walk<true, PlanStep::WHILE, true>(p, base, step);
    }
    if (p.kept) {
        if (cond_kept_q(p, step)) return plan_walk<true, PlanStep::WHILE, false, true, true>(p, base, step);
        return plan_walk<true, PlanStep::WHILE, false, true>(p, base, step);
    }
    return plan_walk<true>(p, base, step);
}

bool plan_branch_call(const PlanBranch& r, const Cell* branch, node_t body, Cell* out) {
    const CallRecord* rec;
    if (!same_cell(r.exit_fn, &r.exit_native) || !(rec = call_record(&r.exit_native, TYPE_ACTION)) ||
        (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) != r.args || !laid_call_room_q(r.args))
        return false;
    // As read_action_call lays them.
    Cell* const a = stack::top + 1;
    const node_t own = series_node(branch);
    for (u32 k = 0; k < r.args; k++) {
        if (!plan_value<false>(r.value[k], a + k)) return false;
        const u32 t = TYPE_OF(a + k);
        if (t >= 64 || !(DATA_ARG_TYPES >> t & 1) || !(rec->type_bits[k] >> t & 1) ||
            (t == TYPE_BLOCK && (series_node(a + k) == own || series_node(a + k) == body)))
            return false;
    }
    ActionCall call{r.exit_native, r.word, r.args, rec->shape, {}};
    return branch_action_call(branch, call, 3, out);
}

u32 run_plan_after(const LoopPlan& p, Cell* base, u32 pos) {
    const PlanExpr* e = p.expr;
    while (e->pos != pos) e++;
    return run_plan_at<true>(const_cast<LoopPlan&>(p), base, e + 1);
}

namespace {


// The steps of a plan's call that is a set-word's value, at most: its
// expression's, then laid_set_call's over an operator (the operator's call,
// its operand's expression and the call).
constexpr u32 SET_CALL_STEPS = EXPRESSION_STEP + OPERATOR_CALL_STEPS;

// A plan's call that is a set-word's value (`rec` its record, the
// set-word at `pos`), as set_word_operator_call makes one over an
// operator: its expression's step taken, then laid_set_call's frames
// opened over its left operand and arguments, the value stored. Answers
// the position after it; 0, having done nothing, where that would not
// make it as the generic path
// does: the operator's word no longer holds it, the left operand is no
// number or not of the operator's type, an argument is not of its
// parameter's, or the stacks, the budget or the machine stack near their
// ends (the generic path raises what it raises there).
[[gnu::noinline]] u32 plan_set_call(const PlanCall& c, const CallRecord* rec, Cell* code, u32 pos, u32 tail) {
    const bool op = c.op != nullptr;
    if (!laid_set_room_q(op, c.args) || !budget::fits(SET_CALL_STEPS) ||
        !machine_stack::room_q(machine_stack::STEP_ROOM))
        return 0;
    SetCall s;
    Cell* const a = stack::top + (op ? 3 : 2);
    Cell left;
    if (op) {
        s.op = true;
        s.op_word = &c.op_word;
        s.left = &left;
        if (!same_cell(c.op, &c.op_value) || !plan_value<true>(c.left, &left) || !number_q(&left) ||
            !set_call_operator(&c.op_value, &left, &s))
            return 0;
    }
    if (!plan_args(c, rec, a)) return 0;
    s.set_word = &c.set_word;
    s.fn = &c.native;
    s.fn_word = &c.word;
    if (c.has_inner) s.inner = &c.inner;
    budget::step();
    u32 next = laid_set_call(s, rec, code, c.rest, tail, c.laid);
    if (exiting()) [[unlikely]] return next;
    return set_word_framed_end(c.set_word, code, pos, next, tail, false);
}

// plan_call where the record `rec` is not a builtin's of the shape read: a
// routine's (its shape as PLAN_ROUTINE_SHAPE marks it), 0 for any other.
// Out of line, the builtins' calls keeping their frames. A set-word's
// value is one with no operator over it (read_set_call), made as
// plan_set_call makes one.
[[gnu::noinline]] u32 plan_routine_call(const PlanCall& c, const CallRecord* rec, Cell* code, u32 pos, u32 tail) {
    if (!rec || ((rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) | PLAN_ROUTINE_SHAPE) != c.shape) return 0;
    if (c.set) {
        if (!laid_set_room_q(false, c.args) || !budget::fits(SET_CALL_STEPS) ||
            !machine_stack::room_q(machine_stack::STEP_ROOM) ||
            !plan_args(c, rec, stack::top + 2))
            return 0;
        SetCall s;
        s.set_word = &c.set_word;
        s.fn = &c.native;
        s.fn_word = &c.word;
        if (c.has_inner) s.inner = &c.inner;
        budget::step();
        const u32 next = laid_routine_set_call(s, rec, code, c.rest, tail, c.laid);
        if (exiting()) [[unlikely]] return next;
        return set_word_framed_end(c.set_word, code, pos, next, tail, false);
    }
    if (!laid_call_room_q(c.args) || !plan_args(c, rec, stack::top + 1)) return 0;
    Cell fn = c.native, w = c.word;
    return laid_routine_call(&fn, &w, code, c.rest, tail, c.laid, rec, c.has_inner ? &c.inner : nullptr);
}

// A plan's call, its laid arguments made from its values above the top:
// the position after it; 0, having done nothing, where the word no longer
// holds its native, action or routine
// of the arity read, an argument is not one its plan value makes or not of
// its parameter's types, or either stack is near its end (the lean call
// then makes it, and raises what it raises).
[[gnu::always_inline]] inline u32 plan_call(const PlanCall& c, Cell* code, u32 pos, u32 tail) {
    if (!same_cell(c.fn, &c.native)) return 0;
    Cell fn = c.native;
    const CallRecord* rec = call_record(&fn, TYPE_OF(&fn));
    if (!rec || (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) != c.shape) [[unlikely]]
        return plan_routine_call(c, rec, code, pos, tail);
    if (c.set) [[unlikely]]
        return plan_set_call(c, rec, code, pos, tail);
    if (!laid_call_room_q(c.args)) return 0;
    Cell* const a = stack::top + 1;
    if (!plan_args(c, rec, a)) return 0;
    Cell w = c.word;
    if (c.laid == c.args) {
        laid_builtin_call(&fn, &w, code, c.next, c.args, rec->shape);
        return c.next;
    }
    return laid_builtin_call_rest(&fn, &w, code, c.rest, tail, c.laid, rec, c.has_inner ? &c.inner : nullptr);
}

// plan_call of a held block whose expression the run read (see
// HeldPartial): taken by this call's held_simple, and by no other.
[[gnu::noinline]] u32 held_plan_call(const PlanCall& c, Cell* code, u32 pos, u32 tail) {
    struct Armed {
        Armed() {
            held_partial.armed = true;
            held_partial.call = nullptr;
        }
        ~Armed() { held_partial.armed = false; }
    } armed;
    return plan_call(c, code, pos, tail);
}

// A nested loop's call whose run without frames stopped (see plan_nested,
// NestedStop), in the outer body's frame: its frame opened over the
// arguments plan_nested laid, as laid_builtin_call opens it (with its
// expression's and call's steps; the room was there), then the loop on
// from the stopped run. The position after it.
[[gnu::noinline]] u32 nested_call(const PlanCall& c, Cell* code) {
    const NestedStop s = nested_stop;
    held_partial.call = nullptr;
    Cell fn = c.native, word = c.word;
    budget::step();
    machine_stack::check();
    budget::step();
#ifdef ZAV_STAMP_CHECK
    if (stack::top != s.base) {
        std::fprintf(stderr, "zav: a nested loop goes on from another stack position\n");
        std::abort();
    }
#endif
    stack::push(&fn);
    stack::mark_kind82(&word);
    stack::top += c.args;
    resume_loop(native::entry_of(&fn), s.planned, s.left);
    if (exiting()) [[unlikely]] return c.next;
    call_return(code, c.next, &word, false, false);
    return c.next;
}

// Whether the plan still holds after a call made in the body's frame,
// opened at `base`: as plan_current, with that frame open (run_lean read
// the plan with the frame stack's end lowered by one for it), and no
// tracer started by the call.
inline bool plan_in_frame_q(const LoopPlan& p, const Cell* base) {
    if (!p.ready || p.epoch != memory::buffer_epoch || stack::arguments != base || p.base != base ||
        stack::frame_top != p.frame_top + 1 || stack::frame_end != p.frame_end + 1 || stack::end != p.end ||
        !fast_paths_on())
        return false;
#ifdef ZAV_STAMP_CHECK
    check_plan_cells(p);
#endif
    return true;
}

// The plan's conditional at `pos` where its run in the body's frame
// stopped for the branch, its condition's value at `base`: made in that
// frame from the value (framed_conditional), with its expression's step
// (and its store's), then the plan on after it; where that declines, the
// rest as eval runs it, the conditional made again.
[[gnu::noinline]] void conditional_in_frame(const LoopPlan& p, Cell* code, u32 pos, u32 tail, Cell* base) {
    const PlanExpr* e = p.expr;
    while (e->pos != pos) e++;
    FramedConditional k;
    k.c = chosen_conditional(&e->action, base, block::cells_of(block::buffer_of(code)), e->branch_at);
    k.fn = e->action;
    k.call = e->a.first == &conds_operand && e->a.conds->call;
    k.plan = true;
    if (!in_library) series_head(&code_cell) = pos;
    const u32 steps = EXPRESSION_STEP + (e->slot ? EXPRESSION_STEP : 0);
    budget::steps(steps);
    const u32 next = framed_conditional(k, code, pos);
    if (!next) {
        if (budget::spent) budget::left += steps;
        return eval_rest_in_frame(code, pos, tail);
    }
    if (exiting()) [[unlikely]] return;
    plan_after_in_frame(p, code, pos, next, tail, base);
}

}  // namespace

void plan_rest_in_frame(const LoopPlan& p, Cell* code, u32 pos, u32 tail, Cell* base) {
    const bool track = !in_library;
    if (track) code_cell = *code;
    for (;;) {
        const PlanExpr* e = p.expr;
        while (e->pos != pos) e++;
        if (track) series_head(&code_cell) = pos;
        // (A nested loop that stopped names its call there too.)
        const PlanCall* c = e->call;
        const u32 next = held_partial.call != c ? plan_call(*c, code, pos, tail)
                         : c->nested           ? nested_call(*c, code)
                                               : held_plan_call(*c, code, pos, tail);
        if (!next) break;
        if (exiting()) [[unlikely]] return;
        pos = next;
        // The last expression: eval_rest_in_frame would only tell a tracer.
        if (pos >= tail && !enabled()) return;
        // Arguments read in the frame may end elsewhere than when read.
        if (pos >= tail || pos != e->call->next || !plan_in_frame_q(p, base)) break;
        stack::reset();
        pos = run_plan_after(p, base, e->pos);
        // A branch read with the plan exited.
        if (exiting()) [[unlikely]] return;
        if (!(pos & PLAN_CALL)) {
            if (pos == tail) return;
            // A conditional whose branch runs.
            if (pos & PLAN_TAKEN) return conditional_in_frame(p, code, pos & ~PLAN_TAKEN, tail, base);
            break;
        }
        pos &= ~PLAN_CALL;
    }
    eval_rest_in_frame(code, pos, tail);
}

void plan_after_in_frame(const LoopPlan& p, Cell* code, u32 pos, u32 next, u32 tail, Cell* base) {
    // As plan_rest_in_frame goes on after its call.
    if (next >= tail && !enabled()) return;
    if (next < tail && plan_in_frame_q(p, base)) {
        stack::reset();
        const u32 at = run_plan_after(p, base, pos);
        if (exiting()) [[unlikely]] return;
        if (at & PLAN_CALL) return plan_rest_in_frame(p, code, at & ~PLAN_CALL, tail, base);
        if (at == tail) return;
        if (at & PLAN_TAKEN) return conditional_in_frame(p, code, at & ~PLAN_TAKEN, tail, base);
        next = at;
    } else if (next < tail) {
        stack::reset();
    }
    eval_rest_in_frame(code, next, tail);
}

}  // namespace zav::interpreter
