// The executor (see executor.h): compiled forms, kept by block, and the one
// loop that runs them.
#include "evaluator/executor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/native.h"
#include "datatypes/op.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "evaluator/call_record.h"
#include "evaluator/interpreter_detail.h"
#include "evaluator/interpreter_fast.h"
#include "runtime/budget.h"
#include "runtime/collector.h"
#include "runtime/machine_stack.h"
#include "runtime/memory.h"
#include "runtime/stack.h"

namespace zav::executor {

using interpreter::CallRecord;
using interpreter::ExprMode;
using interpreter::exiting;
using actions::FastOp;

bool on = false;

// ---- compiled forms -------------------------------------------------------------

// One cell's instruction. `op` is what runs now, `base` the cell's own kind
// it goes back to. A CALL keeps the callee it was made for (`held`, whose
// every word its guard compares) and that callee's record as last found.
struct Instr {
    Op op;
    Op base;
    u8 misses;  // guards failed: past MAX_MISSES the instruction stays at its base
    u8 pad;
    u32 pad2;
    const CallRecord* rec;
    Cell held;
};
static_assert(sizeof(Instr) == 32);

struct Form {
    node_t node;
    u32 count;    // instructions; 0 once the block was written (every position then generic)
    bool valid;   // still the block's form
    Form* older;  // forms of the same block written since, freed with it
    Instr ops[1];
};

namespace {

// A guard that fails this often leaves its instruction at its cell's kind:
// a word that holds one function after another is called the generic way.
constexpr u8 MAX_MISSES = 4;
// A block written and run again this often is run without a form: it is
// code being built, each form of it used a few times.
constexpr u32 MAX_COMPILES = 8;

struct Entry {
    Form* form;   // null: run once, no form yet
    u32 compiles;
};
std::unordered_map<node_t, Entry> forms;

// The last forms found, by node bits: one compare for a block run again.
constexpr u32 RECENT = 512;  // a power of two
struct Recent {
    node_t node;
    Form* form;
};
Recent recent[RECENT];
[[gnu::always_inline]] inline Recent& recent_of(node_t node) { return recent[(node >> 2) & (RECENT - 1)]; }

// Values that evaluate to themselves: pushed as they are.
constexpr u64 bit(u32 t) { return u64{1} << t; }
constexpr u64 ACTIVE_TYPES = bit(TYPE_WORD) | bit(TYPE_SET_WORD) | bit(TYPE_GET_WORD) | bit(TYPE_LIT_WORD) |
                             bit(TYPE_PATH) | bit(TYPE_SET_PATH) | bit(TYPE_GET_PATH) | bit(TYPE_LIT_PATH) |
                             bit(TYPE_PAREN) | bit(TYPE_OP) | bit(TYPE_FUNCTION) | bit(TYPE_ROUTINE) |
                             bit(TYPE_NATIVE) | bit(TYPE_ACTION) | bit(TYPE_ISSUE);
static_assert(TYPE_EVENT < 64);
[[gnu::always_inline]] inline bool inert_q(u32 t) { return !(ACTIVE_TYPES >> (t & 63) & 1); }
// What a word may hold and be read as a plain value: not a function to
// call, an operator or unset (errors).
constexpr u64 CALLED_TYPES = bit(TYPE_FUNCTION) | bit(TYPE_ROUTINE) | bit(TYPE_NATIVE) | bit(TYPE_ACTION) |
                             bit(TYPE_OP) | bit(TYPE_UNSET);
[[gnu::always_inline]] inline bool held_plain_q(u32 t) { return !(CALLED_TYPES >> (t & 63) & 1); }

Op kind_of_cell(const Cell* c) {
    const u32 t = TYPE_OF(c);
    if (inert_q(t)) return Op::LITERAL;
    switch (t) {
        case TYPE_WORD: return Op::WORD;
        default: return Op::GENERIC;
    }
}

void free_chain(Form* f) {
    while (f) {
        Form* older = f->older;
        std::free(f);
        f = older;
    }
}

Form* compile(const Cell* code, Entry& e) {
    const SeriesBuffer* b = block::buffer_of(code);
    const u32 n = interpreter::cell_count(b);
    const Cell* cells = block::cells_of(b);
    Form* f = static_cast<Form*>(std::malloc(sizeof(Form) + (n ? n - 1 : 0) * sizeof(Instr)));
    if (!f) return nullptr;
    f->node = series_node(code);
    f->count = n;
    f->valid = true;
    f->older = e.form;
    for (u32 i = 0; i < n; i++) {
        Instr& in = f->ops[i];
        in.base = in.op = kind_of_cell(cells + i);
        in.misses = 0;
        in.pad = 0;
        in.pad2 = 0;
        in.rec = nullptr;
        in.held = Cell{TYPE_UNSET, 0, 0, 0};
    }
    memory::note_decoded(const_cast<SeriesBuffer*>(b));
    e.form = f;
    e.compiles++;
    return f;
}

// A write to a decoded block: its form runs no instruction again (a running
// evaluation of it goes on the generic way), and its next run compiles it anew.
void written(node_t node) {
    auto it = forms.find(node);
    if (it == forms.end() || !it->second.form) return;
    Form* f = it->second.form;
    f->count = 0;
    f->valid = false;
    Recent& r = recent_of(node);
    if (r.node == node) r = Recent{0, nullptr};
}

// The forms of blocks the collector found dead.
void sweep() {
    for (auto it = forms.begin(); it != forms.end();) {
        if (collector::marked_q(it->first)) {
            ++it;
            continue;
        }
        Recent& r = recent_of(it->first);
        if (r.node == it->first) r = Recent{0, nullptr};
        free_chain(it->second.form);
        it = forms.erase(it);
    }
}

// The form of a block about to run: the one kept, else made at its second
// run (a block run once is not worth one).
[[gnu::noinline]] Form* enter_slow(const Cell* code) {
    const node_t node = series_node(code);
    auto [it, fresh] = forms.try_emplace(node, Entry{nullptr, 0});
    Entry& e = it->second;
    Form* f = e.form;
    if (fresh) return nullptr;
    if (!f || !f->valid) {
        if (e.compiles >= MAX_COMPILES) return nullptr;
        f = compile(code, e);
        if (!f) return nullptr;
    }
    recent_of(node) = Recent{node, f};
    return f;
}

[[gnu::always_inline]] inline Form* enter(const Cell* code) {
    const node_t node = series_node(code);
    const Recent& r = recent_of(node);
    if (r.node == node) return r.form;
    return enter_slow(code);
}

// The form kept for a block, without counting a run.
Form* find(const Cell* code) {
    const node_t node = series_node(code);
    const Recent& r = recent_of(node);
    if (r.node == node) return r.form;
    auto it = forms.find(node);
    if (it == forms.end() || !it->second.form || !it->second.form->valid) return nullptr;
    return it->second.form;
}

// ---- running ------------------------------------------------------------------------

struct Mode {
    bool prefix;
    bool sub;
    bool passive;
};

// The variants run while no tracer hears events; a traced run takes every
// cell the reference walker's way, which delivers them.
[[gnu::always_inline]] inline bool fast() { return !interpreter::trace.enabled; }

[[gnu::always_inline]] inline Instr* instr(Form* f, u32 pos) { return f && pos < f->count ? &f->ops[pos] : nullptr; }

// The generic instruction: the reference walker's expression at `pos`.
[[gnu::noinline]] u32 generic(Cell* code, u32 pos, u32 tail, Mode m) {
    return interpreter::eval_full(code, pos, tail, ExprMode{m.prefix, m.sub, m.passive});
}

// Whether the frame and value stacks have room for what an instruction's
// reference evaluation opens and pushes above the tops: its fast way runs
// only then, so that an overflow is raised where the reference raises it.
[[gnu::always_inline]] inline bool room_q(u32 frames, u32 cells) {
    return stack::frame_top + frames <= stack::frame_end && stack::top + cells < stack::end;
}

[[gnu::always_inline]] inline bool same_cell(const Cell* a, const Cell* b) {
    return a->header == b->header && a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3;
}

u32 expr(Form* f, Cell* code, u32 pos, u32 tail, Mode m);
u32 chain(Form* f, Cell* code, Cell* start, u32 next, u32 tail, bool sub);

// After an expression's first value (made at `start`): the operators after
// it, unless prefix, and the expression's event should a tracer have
// started meanwhile (as the reference walker ends an expression).
[[gnu::always_inline]] inline u32 value_end(Form* f, Cell* code, Cell* start, u32 next, u32 tail, Mode m) {
    if (!m.prefix) next = chain(f, code, start, next, tail, m.sub);
    if (interpreter::enabled() && !m.sub && !exiting()) [[unlikely]]
        interpreter::fire_event(interpreter::EVT_EXPR, code, static_cast<i32>(next), nullptr, stack::arguments);
    return next;
}

// An argument's or operand's expression, pushed: its machine stack check
// and step, as the reference walker takes them.
[[gnu::always_inline]] inline u32 sub_expression(Form* f, Cell* code, u32 pos, u32 tail, bool prefix) {
    machine_stack::check();
    budget::step();
    return expr(f, code, pos, tail, Mode{prefix, true, false});
}

// The value of an operand that evaluates to a value at once: an inert
// literal or a word holding a plain value. Null for any other cell.
[[gnu::always_inline]] inline const Cell* operand(const Cell* c) {
    const u32 t = TYPE_OF(c);
    if (t == TYPE_WORD) {
        const Cell* v = context::peek_slot(c);
        return v && held_plain_q(TYPE_OF(v)) ? v : nullptr;
    }
    return inert_q(t) ? c : nullptr;
}

// ---- operators ----------------------------------------------------------------------

// The operator of the word at `pos` (the cell `w`) over the value at
// `start`, the reference walker's way: the position after its right
// operand, or `pos` where the word holds no operator.
[[gnu::noinline]] u32 reference_operator(Cell* start, Cell* code, u32 pos, u32 tail, bool sub) {
    Cell w = *interpreter::code_at(code, pos);
    const Cell* vp = context::peek_slot(&w);
    if (!vp) {
        if (!w.data1) return pos;
        Cell* ctx = context::TO_CTX(word_ctx(&w));
        if (!ctx->data2 || word_index(&w) < 0) return pos;
        vp = context::get(&w);
    }
    if (TYPE_OF(vp) != TYPE_OP) return pos;
    Cell fn = *vp;
    if (interpreter::enabled()) interpreter::fire_event(interpreter::EVT_FETCH, code, static_cast<i32>(pos), nullptr, &w);
    stack::top = start;
    set_type(&fn, op::wrapped_type(&fn));
    return interpreter::eval_code_at(&fn, code, pos + 1, tail, sub, {.name = &w, .infix = true});
}

// A number operator (`op` held by the word at `pos`) over the number at
// `start` and a right operand that is a value at once, computed in place
// as its action or native computes it: the reference walker's call of the
// operator (its step, its frame) and of the operand's expression (its
// step, its cell), none of which can fail here. 0 where it does not apply.
[[gnu::always_inline]] inline u32 number_operator(const Cell* op, Cell* start, const Cell* cells, u32 pos, u32 tail,
                                                  bool sub) {
    constexpr u32 STEPS = steps_of(Op::OPERATOR);
    if (pos + 1 >= tail || !actions::number_q(start)) return 0;
    const FastOp kind = interpreter::fast_op_of(op);
    if (kind == actions::FAST_NONE) return 0;
    const Cell* right = operand(cells + pos + 1);
    if (!right || !actions::number_q(right) || !room_q(info(Op::OPERATOR).frames, info(Op::OPERATOR).cells) ||
        !budget::fits(STEPS))
        return 0;
    Cell x = *start;
    if (!actions::fast_compute(kind, &x, right)) return 0;
    budget::steps(STEPS);
    *start = x;
    stack::top = start + 1;
    if (!sub) *stack::arguments = x;
    return pos + 2;
}

// The operators after the value made at `start`, each applied to it in
// turn; answers the position after the last.
u32 chain(Form* f, Cell* code, Cell* start, u32 next, u32 tail, bool sub) {
    (void)f;
    if (exiting()) [[unlikely]] return next;
    for (;;) {
        const SeriesBuffer* cb = block::buffer_of(code);
        const u32 live = interpreter::cell_count(cb);
        const u32 t = tail < live ? tail : live;
        if (next >= t) return next;
        const Cell* cells = block::cells_of(cb);
        const Cell* w = cells + next;
        if (TYPE_OF(w) != TYPE_WORD) return next;
        const Cell* v = context::peek_slot(w);
        // Most words after a value start the next expression.
        if (v && TYPE_OF(v) != TYPE_OP) [[likely]] return next;
        u32 after = 0;
        if (v && fast()) after = number_operator(v, start, cells, next, t, sub);
        if (!after) after = reference_operator(start, code, next, t, sub);
        if (after == next || exiting()) return after;
        next = after;
    }
}

// ---- calls -----------------------------------------------------------------------------

// The record of a call the CALL variant makes: a callee of a lean shape
// (plain parameters, evaluated or literal, no refinement named), not one
// whose body is compiled.
const CallRecord* lean_record(const Cell* fn) {
    const u32 t = TYPE_OF(fn);
    if (!interpreter::function_type_q(t)) return nullptr;
    // The argument cache is built on the first call, which the generic way makes.
    const Cell* cache = interpreter::cache_cell(fn);
    if (!cache || TYPE_OF(cache) != TYPE_BLOCK) return nullptr;
    const CallRecord* rec = interpreter::call_record(fn, t);
    if (!rec || (t == TYPE_FUNCTION && rec->compiled)) return nullptr;
    return rec;
}

// One argument of a CALL (parameter `i` of `rec`) from `pos`, pushed and
// checked against the parameter's types, as the reference walker fetches it.
[[gnu::always_inline]] inline u32 argument(Form* f, Cell* code, u32 pos, u32 tail, const CallRecord* rec, u32 i,
                                           const Cell* fn, const Cell* name) {
    const bool lit = rec->shape >> (interpreter::SHAPE_LIT_SHIFT + i) & 1;
    const SeriesBuffer* cb = block::buffer_of(code);
    const u32 live = interpreter::cell_count(cb);
    const u32 t = tail < live ? tail : live;
    if (pos >= t) {
        if (!(lit && (rec->type_bits[i] >> TYPE_UNSET & 1))) {
            interpreter::no_arg(fn, name, i);
            return pos;
        }
        make_cell(stack::push_star(), TYPE_UNSET);
    } else if (lit) {
        Cell v = block::cells_of(cb)[pos];
        interpreter::push_literal_arg(&v, code, pos, tail);
        pos++;
        if (exiting()) [[unlikely]] return pos;
    } else {
        const Cell* cells = block::cells_of(cb);
        const Cell* v = operand(cells + pos);
        // A value at once where no operator can follow it: no call level for it.
        if (v && (pos + 1 >= t || TYPE_OF(cells + pos + 1) != TYPE_WORD)) {
            budget::step();
            stack::push(v);
            pos++;
        } else {
            pos = sub_expression(f, code, pos, tail, false);
            if (exiting()) [[unlikely]] return pos;
        }
    }
    const Cell* a = stack::top - 1;
    if (!(rec->type_bits[i] >> TYPE_OF(a) & 1)) [[unlikely]]
        interpreter::expect_arg(fn, name, a, i);
    return pos;
}

// A call of the function a word held (`fn`, `rec` its record, `word` the
// word at pos) with its arguments from pos + 1, as the reference walker's
// eval_code_at and eval_arguments_at make it: its step, the function pushed,
// its frame, the arguments, the refinement slots and locals, the call.
u32 call(Form* f, Cell* code, u32 pos, u32 tail, const Cell* held, const CallRecord* rec, const Cell* word, Mode m) {
    machine_stack::check();
    budget::step();
    Cell* const start = stack::top;
    Cell fn = *held;
    Cell name = *word;
    stack::push(&fn);
    const u32 type = TYPE_OF(&fn);
    if (type == TYPE_FUNCTION) stack::mark_kind81(&name);
    else stack::mark_kind82(&name);
    u32 next = pos + 1;
    const u32 args = rec->shape & interpreter::SHAPE_ARGS_MASK;
    for (u32 i = 0; i < args; i++) {
        next = argument(f, code, next, tail, rec, i, &fn, &name);
        if (exiting()) [[unlikely]] return next;
    }
    if (type == TYPE_NATIVE || type == TYPE_ACTION) {
        i32 refs[32];
        std::memset(refs, 0xFF, sizeof refs);
        Cell* a = stack::arguments;
        const u32 index = native::entry_of(&fn);
        bool done = false;
        if (stack::top - a == 2 && actions::number_q(a) && actions::number_q(a + 1)) {
            const FastOp kind = interpreter::fast_op_for(type, index);
            done = kind != actions::FAST_NONE && actions::fast_compute(kind, a, a + 1);
        }
        if (!done) interpreter::call_builtin(type, index, refs);
    } else {
        for (u32 k = 0; k < rec->slots; k++)
            make_cell(stack::push_star(), (rec->slot_logic >> k & 1) ? TYPE_LOGIC : TYPE_NONE, 0);
        const u32 locals = rec->shape >> interpreter::SHAPE_LOCALS_SHIFT & interpreter::LEAN_MAX_LOCALS;
        if (locals) function::init_locals(static_cast<i32>(locals));
        if (type == TYPE_ROUTINE) interpreter::call_routine(&fn);
        else interpreter::call_function(&fn, 0, &name, 0);
    }
    if (exiting()) [[unlikely]] return next;
    if (m.sub) stack::unwind();
    else stack::unwind_last();
    stack::top--;
    copy_cell(stack::top, stack::top - 1);
    return value_end(f, code, start, next, tail, m);
}

// A guard failed: back to the cell's kind, for good once it keeps failing.
[[gnu::noinline]] void miss(Instr* in) {
    in->op = in->base;
    in->rec = nullptr;
    if (in->misses < MAX_MISSES) in->misses++;
}

// ---- expressions ------------------------------------------------------------------

// A word: its value pushed, or the function it holds called (as a CALL
// from now on where the callee's shape allows).
u32 word(Form* f, Instr* in, Cell* code, const Cell* c, u32 pos, u32 tail, Mode m) {
    const Cell* v = context::peek_slot(c);
    if (!v) return generic(code, pos, tail, m);
    const u32 vt = TYPE_OF(v);
    if (held_plain_q(vt)) {
        Cell* start = stack::top;
        interpreter::push_value(v, m.sub);
        return value_end(f, code, start, pos + 1, tail, m);
    }
    if (in && in->misses < MAX_MISSES && interpreter::function_type_q(vt)) {
        if (const CallRecord* rec = lean_record(v)) {
            in->op = Op::CALL;
            in->held = *v;
            in->rec = rec;
            return call(f, code, pos, tail, &in->held, rec, c, m);
        }
    }
    return generic(code, pos, tail, m);
}

// One expression at `pos`, its step taken.
u32 expr(Form* f, Cell* code, u32 pos, u32 tail, Mode m) {
    const SeriesBuffer* cb = block::buffer_of(code);
    const u32 live = interpreter::cell_count(cb);
    if (tail > live) tail = live;
    Instr* in = instr(f, pos);
    if (pos >= tail || !fast()) return generic(code, pos, tail, m);
    const Cell* c = block::cells_of(cb) + pos;
    switch (in ? in->op : kind_of_cell(c)) {
        case Op::LITERAL: {
            Cell* start = stack::top;
            interpreter::push_value(c, m.sub);
            return value_end(f, code, start, pos + 1, tail, m);
        }
        case Op::WORD:
            return word(f, in, code, c, pos, tail, m);
        case Op::CALL: {
            const Cell* v = context::peek_slot(c);
            if (v && same_cell(v, &in->held)) {
                const CallRecord* rec = in->rec;
                if (!interpreter::record_current(rec, function::more_of(v))) rec = in->rec = lean_record(v);
                if (rec) return call(f, code, pos, tail, &in->held, rec, c, m);
            }
            miss(in);
            return word(f, in, code, c, pos, tail, m);
        }
        default:
            return generic(code, pos, tail, m);
    }
}

}  // namespace

// ---- entries -----------------------------------------------------------------------

u32 expression(Cell* code, u32 pos, u32 tail, bool prefix, bool sub, bool passive) {
    return expr(find(code), code, pos, tail, Mode{prefix, sub, passive});
}

void statements(Cell* code, u32 pos, u32 tail) {
    Form* f = enter(code);
    const bool track = !interpreter::in_library;
    if (track) interpreter::code_cell = *code;
    const SeriesBuffer* cb = block::buffer_of(code);
    u32 live = interpreter::cell_count(cb);
    if (tail > live) tail = live;
    while (pos < tail) {
        if (track) series_head(&interpreter::code_cell) = pos;
        budget::step();
        pos = expr(f, code, pos, tail, Mode{false, false, false});
        if (exiting()) [[unlikely]] return;
        cb = block::buffer_of(code);
        live = interpreter::cell_count(cb);
        if (tail > live) tail = live;
        if (pos < tail) stack::reset();
    }
    if (interpreter::enabled())
        interpreter::fire_event(interpreter::EVT_EXIT, code, static_cast<i32>(tail), nullptr, stack::arguments);
}

const Form* form_of(const Cell* block) { return find(block); }

void disassemble(const Cell* block, Cell* out) {
    const Form* f = find(block);
    std::string text;
    if (!f) text = "no form\n";
    else
        for (u32 i = 0; i < f->count; i++) {
            char line[96];
            const Instr& in = f->ops[i];
            std::snprintf(line, sizeof line, "%u %s%s%s\n", i, info(in.op).name, in.op != in.base ? " from " : "",
                          in.op != in.base ? info(in.base).name : "");
            text += line;
        }
    string::append_ascii(out, text.data(), static_cast<u32>(text.size()));
}

void use(bool yes) {
    on = yes;
    interpreter::trace.executor = yes;
}

void init() {
    memory::decoded_written = written;
    static bool registered = false;
    if (!registered) {
        registered = true;
        collector::register_sweeper(sweep);
    }
}

}  // namespace zav::executor
