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
#include "datatypes/logic.h"
#include "datatypes/native.h"
#include "datatypes/op.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "evaluator/call_record.h"
#include "evaluator/interpreter_detail.h"
#include "evaluator/interpreter_fast.h"
#include "evaluator/natives.h"
#include "runtime/fire.h"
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
using natives::Quick;

bool on = false;

// ---- compiled forms -------------------------------------------------------------

// One cell's instruction. `op` is what runs now, `base` the cell's own kind
// it goes back to. A CALL keeps the callee it was made for (`held`, whose
// every word its guard compares) and that callee's record as last found.
struct Instr {
    Op op;
    Op base;
    u8 misses;  // guards failed: past MAX_MISSES the instruction stays at its base
    // Quiet tries (see try_quiet): whether the expression here may be quiet
    // at all, the tries in a row that found it was not, and the runs left
    // before the next try.
    bool quietable;
    u8 quiet_fails;
    u8 quiet_skip;
    u16 pad;
    const CallRecord* rec;
    Cell held;
};
static_assert(sizeof(Instr) == 32);

struct Form {
    node_t node;
    u32 count;    // instructions; 0 once the block was written (every position then generic)
    bool valid;   // still the block's form
    // Whether its statements may be quiet (see quiet_hint): a block that
    // calls a function that never is goes to its frames without a try.
    bool quiet;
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
        case TYPE_SET_WORD: return Op::SET;
        case TYPE_PAREN: return Op::PAREN;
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

// Whether a block's cells may make quiet statements, as its words' values
// say when it is compiled: no word holds a function that a quiet
// expression does not call (a function!, a routine!, a native or action
// without a quick answer), nor does a set-path or a refinement path stand in
// it or in the blocks and parens it holds (a few levels down). Only a hint:
// every quiet expression is checked as it runs.
constexpr u32 QUIET_HINT_DEPTH = 3;
bool quiet_hint(const Cell* cells, u32 n, u32 depth) {
    for (u32 i = 0; i < n; i++) {
        const Cell* c = cells + i;
        switch (TYPE_OF(c)) {
            case TYPE_WORD: {
                const Cell* v = context::peek_slot(c);
                if (!v) break;
                const u32 t = TYPE_OF(v);
                if (t == TYPE_FUNCTION || t == TYPE_ROUTINE) return false;
                if (t == TYPE_NATIVE && !natives::quick(native::entry_of(v)) && !natives::branching(native::entry_of(v)))
                    return false;
                if (t == TYPE_ACTION && !actions::quick(native::entry_of(v))) return false;
                break;
            }
            case TYPE_SET_PATH:
                return false;
            case TYPE_BLOCK:
            case TYPE_PAREN:
                if (depth < QUIET_HINT_DEPTH) {
                    const SeriesBuffer* b = block::buffer_of(c);
                    const u32 head = series_head(c), count = interpreter::cell_count(b);
                    if (head < count && !quiet_hint(block::cells_of(b) + head, count - head, depth + 1)) return false;
                }
                break;
            default:
                break;
        }
    }
    return true;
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
    f->quiet = quiet_hint(cells, n, 0);
    f->older = e.form;
    for (u32 i = 0; i < n; i++) {
        Instr& in = f->ops[i];
        in.base = in.op = kind_of_cell(cells + i);
        in.misses = 0;
        in.quietable = true;
        in.quiet_fails = in.quiet_skip = 0;
        in.pad = 0;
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
[[gnu::noinline]] Form* run_form_slow(const Cell* code) {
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

[[gnu::always_inline]] inline Form* run_form(const Cell* code) {
    const node_t node = series_node(code);
    const Recent& r = recent_of(node);
    if (r.node == node) return r.form;
    return run_form_slow(code);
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

[[gnu::always_inline]] inline bool same_cell(const Cell* a, const Cell* b) {
    return a->header == b->header && a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3;
}

// ---- quiet evaluation ---------------------------------------------------------------
// An expression in which nothing can fail, allocate, run code or be seen
// (values, words holding them, number operators, set-words of plain slots,
// parens, conditionals and calls of such expressions) is done without its
// frames and pushes: quietly. The steps the reference walker would have
// taken for it are counted and taken at the end, where the budget has
// them; the frames and cells it would have opened and pushed are kept
// within QUIET_FRAMES and QUIET_CELLS, and a quiet evaluation starts only
// where the stacks have that much room (so that nearer their ends every
// expression runs the reference walker's way and overflows where it does).
// Where a part turns out not to be quiet, the stores made are undone and
// the expression runs the generic way from its start, which nothing has
// seen begun.

constexpr u32 QUIET_FRAMES = 32;
constexpr u32 QUIET_CELLS = 160;
[[gnu::always_inline]] inline bool quiet_room_q() {
    return stack::frame_top + QUIET_FRAMES <= stack::frame_end && stack::top + QUIET_CELLS < stack::end;
}

// Stores a quiet expression made, for undoing: apart from the machine
// stack, on which the readers recurse.
constexpr u32 MAX_UNDO = 64;
struct Undo {
    Cell* slot;
    Cell old;
};
Undo undo_log[MAX_UNDO];
u32 undo_top = 0;
// Blocks (parens, branches, bodies) inside one another that a quiet
// expression goes into before it gives up: code nested deeper is rare, and
// a nesting that is not quiet to its end would be read again from each
// level the generic way enters. Machine stack each level may take.
constexpr u32 MAX_QUIET_LEVELS = 8;
u32 quiet_levels = 0;
constexpr size_t QUIET_LEVEL_BYTES = 1024;

struct Quiet {
    u32 steps = 0;
    u32 undo_base = undo_top;
    [[gnu::always_inline]] bool store(Cell* slot, const Cell* v) {
        if (undo_top == MAX_UNDO) return false;
        undo_log[undo_top++] = {slot, *slot};
        context::note_store(slot);
        *slot = *v;
        return true;
    }
    // Undoes the stores made since `mark` (the undo log's top then).
    static void rollback_to(u32 mark) {
        while (undo_top > mark) {
            undo_top--;
            *undo_log[undo_top].slot = undo_log[undo_top].old;
        }
    }
    void rollback() { rollback_to(undo_base); }
    // Takes the steps, where the budget has them; false (everything undone)
    // where the generic way must run and raise what it must.
    [[gnu::always_inline]] bool commit() {
        if (budget::fits(steps)) [[likely]] {
            budget::steps(steps);
            undo_top = undo_base;
            return true;
        }
        rollback();
        return false;
    }
};

// The value of a cell that evaluates to a value at once: an inert literal
// or a word holding a plain value. False for any other cell.
[[gnu::always_inline]] inline bool leaf(const Cell* c, Cell* out) {
    const u32 t = TYPE_OF(c);
    if (t == TYPE_WORD) {
        const Cell* v = context::peek_slot(c);
        if (!v || !held_plain_q(TYPE_OF(v))) return false;
        *out = *v;
        return true;
    }
    if (!inert_q(t)) return false;
    *out = *c;
    return true;
}

u32 quiet_expr(const Cell* cells, u32 pos, u32 tail, bool prefix, Cell* out, Quiet& q, u32 fd, u32 cd);

// The statements of a block (a paren, a branch, a body) done quietly in the
// frame evaluation opens for it (one more than `fd`): the last value into
// *out (unset for none). False where one is not quiet.
bool quiet_block(const Cell* block, Cell* out, Quiet& q, u32 fd, u32 cd) {
    if (quiet_levels >= MAX_QUIET_LEVELS || fd + 4 > QUIET_FRAMES || !machine_stack::room_q(QUIET_LEVEL_BYTES))
        return false;
    if (const Form* bf = find(block); bf && !bf->quiet) return false;
    const SeriesBuffer* b = block::buffer_of(block);
    const Cell* cells = block::cells_of(b);
    const u32 tail = interpreter::cell_count(b);
    u32 pos = series_head(block);
    Cell v{TYPE_UNSET, 0, 0, 0};
    fd++;
    quiet_levels++;
    while (pos < tail) {
        q.steps += EXPRESSION_STEP;
        pos = quiet_expr(cells, pos, tail, false, &v, q, fd, cd);
        if (!pos) break;
    }
    quiet_levels--;
    if (!pos) return false;
    *out = v;
    return true;
}

// Whether the word at `pos` (before `tail`) holds an operator, which would
// take the value before it as its left operand.
[[gnu::always_inline]] inline bool operator_at(const Cell* cells, u32 pos, u32 tail) {
    if (pos >= tail || TYPE_OF(cells + pos) != TYPE_WORD) return false;
    const Cell* v = context::peek_slot(cells + pos);
    return !v || TYPE_OF(v) == TYPE_OP;
}

// A conditional native's call (`fn`, by the word at `pos`) done quietly:
// its condition, its literal blocks, the branch taken.
u32 quiet_branch(const Cell* fn, const natives::Branching& br, const Cell* cells, u32 pos, u32 tail, Cell* out,
                 Quiet& q, u32 fd, u32 cd) {
    const CallRecord* rec = interpreter::call_record(fn, TYPE_NATIVE);
    if (!rec || !rec->conditional) return 0;
    // The call's step, the native pushed and its frame opened.
    q.steps += CALL_STEP + EXPRESSION_STEP;
    fd++;
    cd++;
    Cell cond;
    u32 next = quiet_expr(cells, pos + 1, tail, false, &cond, q, fd, cd);
    if (!next || !interpreter::record_current(rec, function::more_of(fn)) ||
        !(rec->type_bits[0] >> TYPE_OF(&cond) & 1))
        return 0;
    // The blocks, each an argument's expression no operator may follow.
    if (next + br.blocks > tail) return 0;
    for (u32 k = 0; k < br.blocks; k++)
        if (TYPE_OF(cells + next + k) != TYPE_BLOCK || operator_at(cells, next + k + 1, tail)) return 0;
    q.steps += br.blocks * EXPRESSION_STEP;
    const Cell* branch = logic::is_true(&cond) == br.when ? cells + next : br.blocks == 2 ? cells + next + 1 : nullptr;
    next += br.blocks;
    if (!branch) {
        put_cell(out, TYPE_NONE);
        return next;
    }
    // The branch evaluated: its step, its frame.
    q.steps += BLOCK_STEP;
    return quiet_block(branch, out, q, fd, cd + 1 + br.blocks) ? next : 0;
}

// The call of a native or action with a quick answer (see natives::Quick),
// its arguments quiet expressions.
u32 quiet_quick(const Cell* fn, Quick quick, const Cell* cells, u32 pos, u32 tail, Cell* out, Quiet& q, u32 fd,
                u32 cd) {
    constexpr u32 MAX_ARGS = 3;
    const CallRecord* rec = interpreter::call_record(fn, TYPE_OF(fn));
    if (!rec || (rec->shape & interpreter::SHAPE_LIT_MASK)) return 0;
    const u32 args = rec->shape & interpreter::SHAPE_ARGS_MASK;
    if (args > MAX_ARGS || fd + 1 > QUIET_FRAMES || cd + args + 2 > QUIET_CELLS) return 0;
    q.steps += CALL_STEP;
    fd++;
    cd++;
    Cell a[MAX_ARGS];
    u32 next = pos + 1;
    for (u32 i = 0; i < args; i++) {
        q.steps += EXPRESSION_STEP;
        next = quiet_expr(cells, next, tail, false, a + i, q, fd, cd + i);
        if (!next || !interpreter::record_current(rec, function::more_of(fn)) ||
            !(rec->type_bits[i] >> TYPE_OF(a + i) & 1))
            return 0;
    }
    return quick(a, out) ? next : 0;
}

// Calls of functions inside one another (in their arguments or bodies)
// that a quiet expression goes into: a recursion is not quiet to its end,
// and trying it deeper would only read more of it again at each level the
// generic way enters.
constexpr u32 MAX_QUIET_CALLS = 1;
u32 quiet_calls = 0;

// A call of a function! (`fn`, its record `rec`) whose arguments and body
// are quiet: the arguments laid where its frame would hold them (above
// everything the quiet evaluation laid so far), its context pointed at them
// while its body runs, as the call would.
u32 quiet_function(const Cell* fn, const CallRecord* rec, const Cell* cells, u32 pos, u32 tail, Cell* out, Quiet& q,
                   u32 fd, u32 cd) {
    const u32 args = rec->shape & interpreter::SHAPE_ARGS_MASK;
    const u32 locals = rec->shape >> interpreter::SHAPE_LOCALS_SHIFT & interpreter::LEAN_MAX_LOCALS;
    const u32 region = args + rec->slots + locals;
    // The function pushed, then its frame's region.
    if (fd + 2 > QUIET_FRAMES || cd + region + 2 > QUIET_CELLS || TYPE_OF(&rec->body) != TYPE_BLOCK) return 0;
    Cell* const a = stack::top + cd + 1;
    q.steps += CALL_STEP;
    u32 next = pos + 1;
    struct Level {
        Level() { quiet_calls++; }
        ~Level() { quiet_calls--; }
    } level;
    for (u32 i = 0; i < args; i++) {
        q.steps += EXPRESSION_STEP;
        Cell v;
        next = quiet_expr(cells, next, tail, false, &v, q, fd + 1, cd + 1 + i);
        // A call in the argument may have taken the record's slot.
        if (!next || !interpreter::record_current(rec, function::more_of(fn)) ||
            !(rec->type_bits[i] >> TYPE_OF(&v) & 1))
            return 0;
        a[i] = v;
    }
    for (u32 k = 0; k < rec->slots; k++)
        a[args + k] = Cell{(rec->slot_logic >> k & 1) ? TYPE_LOGIC : TYPE_NONE, 0, 0, 0};
    for (u32 k = 0; k < locals; k++) a[args + rec->slots + k] = Cell{k ? TYPE_NONE : TYPE_LOGIC, 0, 0, 0};
    // The body, as the call runs it (no step of its own), the context
    // pointed at this region meanwhile.
    Cell* ctx = context::TO_CTX(function::ctx_of(fn));
    const u32 saved = ctx->data2;
    ctx->data2 = off_of(a);
    Cell body = rec->body;
    const bool quiet = quiet_block(&body, out, q, fd + 1, cd + 1 + region);
    ctx->data2 = saved;
    return quiet ? next : 0;
}

// The call of the function a word holds (`fn`), where it is quiet.
u32 quiet_call(const Cell* fn, const Cell* cells, u32 pos, u32 tail, Cell* out, Quiet& q, u32 fd, u32 cd) {
    const u32 t = TYPE_OF(fn);
    if (t == TYPE_NATIVE) {
        const u32 index = native::entry_of(fn);
        if (const natives::Branching* br = natives::branching(index))
            return quiet_branch(fn, *br, cells, pos, tail, out, q, fd, cd);
        if (Quick quick = natives::quick(index)) return quiet_quick(fn, quick, cells, pos, tail, out, q, fd, cd);
        return 0;
    }
    if (t == TYPE_ACTION) {
        if (Quick quick = actions::quick(native::entry_of(fn)))
            return quiet_quick(fn, quick, cells, pos, tail, out, q, fd, cd);
        return 0;
    }
    if (t != TYPE_FUNCTION || quiet_calls >= MAX_QUIET_CALLS) return 0;
    const CallRecord* rec = interpreter::call_record(fn, t);
    if (!rec || rec->compiled || (rec->shape & interpreter::SHAPE_LIT_MASK)) return 0;
    return quiet_function(fn, rec, cells, pos, tail, out, q, fd, cd);
}

// The operators after a value (`v`, its expression's frames and cells at
// `fd` and `cd`), done quietly: number operators over numbers whose right
// operand is a quiet expression. The position after the last, or 0.
[[gnu::always_inline]] inline u32 quiet_chain(const Cell* cells, u32 next, u32 tail, Cell* v, Quiet& q, u32 fd,
                                              u32 cd) {
    while (next < tail && TYPE_OF(cells + next) == TYPE_WORD) {
        const Cell* op = context::peek_slot(cells + next);
        if (!op) return 0;
        if (TYPE_OF(op) != TYPE_OP) return next;
        const FastOp kind = interpreter::fast_op_of(op);
        if (kind == actions::FAST_NONE || !actions::number_q(v) || next + 1 >= tail) return 0;
        // The operator's call and its right operand's expression: its frame,
        // the left operand in it and the right one pushed.
        q.steps += CALL_STEP + EXPRESSION_STEP;
        Cell r;
        if (leaf(cells + next + 1, &r)) next += 2;
        else if (!(next = quiet_expr(cells, next + 1, tail, true, &r, q, fd + 1, cd + 1))) return 0;
        if (!actions::number_q(&r) || !actions::fast_compute(kind, v, &r)) return 0;
    }
    return next;
}

u32 quiet_expr(const Cell* cells, u32 pos, u32 tail, bool prefix, Cell* out, Quiet& q, u32 fd, u32 cd) {
    if (pos >= tail) return 0;
    const Cell* c = cells + pos;
    u32 next = pos + 1;
    Cell v;
    if (!leaf(c, &v)) {
        if (!machine_stack::room_q(QUIET_LEVEL_BYTES)) return 0;
        switch (TYPE_OF(c)) {
            case TYPE_WORD: {
                const Cell* s = context::peek_slot(c);
                if (!s || !(next = quiet_call(s, cells, pos, tail, &v, q, fd, cd))) return 0;
                break;
            }
            case TYPE_SET_WORD: {
                // Its frame, the set-word pushed, then its value's expression.
                if (next >= tail || fd + 1 > QUIET_FRAMES || cd + 2 > QUIET_CELLS) return 0;
                q.steps += EXPRESSION_STEP;
                next = quiet_expr(cells, next, tail, false, &v, q, fd + 1, cd + 1);
                if (!next || TYPE_OF(&v) == TYPE_UNSET) return 0;
                Cell* slot = context::plain_slot(c);
                if (!slot || !q.store(slot, &v)) return 0;
                break;
            }
            case TYPE_GET_WORD: {
                const Cell* s = context::peek_slot(c);
                if (!s) return 0;
                v = *s;
                break;
            }
            case TYPE_LIT_WORD:
                v = *c;
                set_type(&v, TYPE_WORD);
                break;
            case TYPE_PAREN:
                // Its frame, then the block's evaluation: its step, its frame.
                q.steps += BLOCK_STEP;
                if (!quiet_block(c, &v, q, fd + 1, cd)) return 0;
                break;
            case TYPE_PATH: {
                node_t ctx;
                const Cell* s = interpreter::object_field(c, &ctx);
                if (!s || !held_plain_q(TYPE_OF(s))) return 0;
                v = *s;
                break;
            }
            default:
                return 0;
        }
    }
    if (!prefix && !(next = quiet_chain(cells, next, tail, &v, q, fd, cd))) return 0;
    *out = v;
    return next;
}

// The expression at `pos` done quietly where it can be, its step taken by
// the caller: its value pushed (sub) or made the frame's result. 0 where
// it is not quiet (nothing then done).
[[gnu::noinline]] u32 quiet_value(const Cell* cells, u32 pos, u32 tail, Mode m) {
    if (!quiet_room_q()) return 0;
    Quiet q;
    Cell v;
    const u32 next = quiet_expr(cells, pos, tail, m.prefix, &v, q, 0, 0);
    if (!next) {
        q.rollback();
        return 0;
    }
    if (!q.commit()) return 0;
    interpreter::push_value(&v, m.sub);
    return next;
}

// quiet_value where the instruction at `pos` (`in`, null without a form)
// says a try may pay: each try that finds the expression not quiet doubles
// the runs before the next, up to 2^MAX_QUIET_FAILS - 1; one that finds it
// quiet tries at every run again.
constexpr u8 MAX_QUIET_FAILS = 6;
[[gnu::always_inline]] inline u32 try_quiet(Instr* in, const Cell* cells, u32 pos, u32 tail, Mode m) {
    if (!in) return quiet_value(cells, pos, tail, m);
    if (!in->quietable) return 0;
    if (in->quiet_skip) {
        in->quiet_skip--;
        return 0;
    }
    const u32 next = quiet_value(cells, pos, tail, m);
    if (next) {
        in->quiet_fails = 0;
    } else {
        if (in->quiet_fails < MAX_QUIET_FAILS) in->quiet_fails++;
        in->quiet_skip = static_cast<u8>((1u << in->quiet_fails) - 1);
    }
    return next;
}

// A block's statements from `pos`, each done quietly while it can be,
// before the block's frame (counted in) would open: the position of the
// first that is not quiet (`tail` for none), the last value into *out.
[[gnu::noinline]] u32 quiet_statements(const Cell* code, u32 pos, u32 tail, Cell* out) {
    *out = Cell{TYPE_UNSET, 0, 0, 0};
    if (!quiet_room_q()) return pos;
    const Cell* cells = block::cells_of(block::buffer_of(code));
    while (pos < tail) {
        Quiet q;
        q.steps = EXPRESSION_STEP;
        Cell x;
        const u32 next = quiet_expr(cells, pos, tail, false, &x, q, 1, 0);
        if (!next) {
            q.rollback();
            return pos;
        }
        if (!q.commit()) return pos;
        *out = x;
        pos = next;
    }
    return pos;
}

u32 expr(Form* f, Cell* code, u32 pos, u32 tail, Mode m);
u32 chain(Form* f, Cell* code, Cell* start, u32 next, u32 tail, bool sub);

// After an expression's first value (made at `start`): the operators after
// it, unless prefix, and the expression's event should a tracer have
// started meanwhile (as the reference walker ends an expression).
// Whether a word stands at `next` of code (before `tail`): an operator may.
[[gnu::always_inline]] inline bool word_at(const Cell* code, u32 next, u32 tail) {
    const SeriesBuffer* cb = block::buffer_of(code);
    return next < tail && next < interpreter::cell_count(cb) && TYPE_OF(block::cells_of(cb) + next) == TYPE_WORD;
}

[[gnu::always_inline]] inline u32 value_end(Form* f, Cell* code, Cell* start, u32 next, u32 tail, Mode m) {
    if (!m.prefix && word_at(code, next, tail)) next = chain(f, code, start, next, tail, m.sub);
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

// ---- calls -----------------------------------------------------------------------------

// A record found before code ran (an argument's), as it describes `fn`
// now: that code may have taken the record's slot for another function.
[[gnu::always_inline]] inline const CallRecord* current(const CallRecord* rec, const Cell* fn) {
    if (interpreter::record_current(rec, function::more_of(fn))) [[likely]] return rec;
    return interpreter::call_record(fn, TYPE_OF(fn));
}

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

// A function! called in its open frame, its arguments laid: as
// call_function runs it where no trace is started, its body entered here.
[[gnu::always_inline]] inline void run_function(Cell* fn, const CallRecord* rec, Cell* name) {
    if (interpreter::trace.active) [[unlikely]] return interpreter::call_function(fn, 0, name, 0);
    Cell body = rec->body;
    interpreter::in_function_body(function::ctx_of(fn), [&]() __attribute__((always_inline)) {
        if (TYPE_OF(&body) == TYPE_BLOCK) enter(&body, true);
        else make_cell(stack::arguments, TYPE_UNSET);
    });
}

// One argument of a CALL (parameter `i` of `rec`) from `pos`, pushed and
// checked against the parameter's types, as the reference walker fetches it.
[[gnu::always_inline]] inline u32 argument(Form* f, Cell* code, u32 pos, u32 tail, const CallRecord*& rec, u32 i,
                                           const Cell* fn, const Cell* name, bool prefix = false) {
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
        if (v && (prefix || pos + 1 >= t || TYPE_OF(cells + pos + 1) != TYPE_WORD)) {
            budget::step();
            stack::push(v);
            pos++;
        } else {
            pos = sub_expression(f, code, pos, tail, prefix);
            if (exiting()) [[unlikely]] return pos;
            rec = current(rec, fn);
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
    rec = current(rec, &fn);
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
        else run_function(&fn, rec, &name);
    }
    if (exiting()) [[unlikely]] return next;
    if (m.sub) stack::unwind();
    else stack::unwind_last();
    stack::top--;
    copy_cell(stack::top, stack::top - 1);
    return value_end(f, code, start, next, tail, m);
}

// ---- operators ----------------------------------------------------------------------

// The operator of the word at `pos` over the value at `start`, the
// reference walker's way: the position after its right operand, or `pos`
// where the word holds no operator.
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

// A number operator (`op`, held by the word at `pos`) over the number at
// `start` whose right operand is quiet, computed in place: the position
// after the operand, or 0 where it is not done so (nothing then done).
[[gnu::noinline]] u32 quiet_operator(const Cell* op, Cell* start, const Cell* cells, u32 pos, u32 tail, bool sub) {
    const FastOp kind = interpreter::fast_op_of(op);
    if (kind == actions::FAST_NONE) return 0;
    if (!quiet_room_q()) return 0;
    Quiet q;
    q.steps = CALL_STEP + EXPRESSION_STEP;
    Cell r;
    Cell x = *start;
    // The left operand in the operator's frame, the right pushed.
    const u32 end = quiet_expr(cells, pos + 1, tail, true, &r, q, 1, 1);
    if (!end || !actions::number_q(&r) || !actions::fast_compute(kind, &x, &r)) {
        q.rollback();
        return 0;
    }
    if (!q.commit()) return 0;
    *start = x;
    stack::top = start + 1;
    if (!sub) *stack::arguments = x;
    return end;
}

// The operator held by the word `w` at `pos` (`op`, of a lean record: two
// parameters, evaluated) over the value at `start`, as the reference
// walker's eval_code_at calls an operator: its step, its frame over the
// left operand, the right operand's expression (prefix), both checked, the
// call. 0 where the operator is of another shape (nothing then done).
u32 operate(Form* f, Cell* code, Cell* start, const Cell* w, const Cell* op, u32 pos, u32 tail, bool sub) {
    Cell fn = *op;
    set_type(&fn, op::wrapped_type(&fn));
    const u32 type = TYPE_OF(&fn);
    const CallRecord* rec = lean_record(&fn);
    if (!rec || (rec->shape & (interpreter::SHAPE_ARGS_MASK | interpreter::SHAPE_LIT_MASK)) != 2 ||
        (type != TYPE_FUNCTION && rec->slots) || !(rec->type_bits[0] >> TYPE_OF(start) & 1))
        return 0;
    machine_stack::check();
    budget::step();
    Cell name = *w;
    // The function is not on the stack (the left operand is in its place),
    // and the right operand may drop every other reference to it.
    collector::Guard fn_hold(&fn);
    stack::top = start;
    if (type == TYPE_FUNCTION) stack::mark_kind81(&name);
    else stack::mark_kind82(&name);
    stack::keep();
    u32 next = argument(f, code, pos + 1, tail, rec, 1, &fn, &name, true);
    if (exiting()) [[unlikely]] return next;
    rec = current(rec, &fn);
    if (type == TYPE_NATIVE || type == TYPE_ACTION) {
        Cell* a = stack::arguments;
        const u32 index = native::entry_of(&fn);
        const FastOp kind = interpreter::fast_op_for(type, index);
        if (!(kind != actions::FAST_NONE && actions::number_q(a) && actions::number_q(a + 1) &&
              actions::fast_compute(kind, a, a + 1))) {
            i32 refs[32];
            std::memset(refs, 0xFF, sizeof refs);
            interpreter::call_builtin(type, index, refs);
        }
    } else {
        for (u32 k = 0; k < rec->slots; k++)
            make_cell(stack::push_star(), (rec->slot_logic >> k & 1) ? TYPE_LOGIC : TYPE_NONE, 0);
        const u32 locals = rec->shape >> interpreter::SHAPE_LOCALS_SHIFT & interpreter::LEAN_MAX_LOCALS;
        if (locals) function::init_locals(static_cast<i32>(locals));
        if (type == TYPE_ROUTINE) interpreter::call_routine(&fn);
        else run_function(&fn, rec, &name);
    }
    if (exiting()) [[unlikely]] return next;
    if (sub) stack::unwind();
    else stack::unwind_last();
    return next;
}

// The operators after the value made at `start`, each applied to it in
// turn; answers the position after the last. A number operator whose right
// operand is quiet is computed in place (see quiet_chain).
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
        if (v && fast() && next + 1 < t) {
            if (actions::number_q(start)) after = quiet_operator(v, start, cells, next, t, sub);
            if (!after) after = operate(f, code, start, w, v, next, t, sub);
        }
        if (!after) after = reference_operator(start, code, next, t, sub);
        if (after == next || exiting()) return after;
        next = after;
    }
}

// Whether a call of `fn` may be quiet: a native or action with a quick
// answer, or a function! whose body may be.
bool quiet_callee_q(const Cell* fn, const CallRecord* rec) {
    switch (TYPE_OF(fn)) {
        case TYPE_NATIVE: return natives::quick(native::entry_of(fn)) != nullptr;
        case TYPE_ACTION: return actions::quick(native::entry_of(fn)) != nullptr;
        case TYPE_FUNCTION: return !(rec->shape & interpreter::SHAPE_LIT_MASK);
        default: return false;
    }
}

// `either`, `if` or `unless` (`held`, by the word at `pos`, its record
// `rec`): where the condition is quiet, the branch is taken at once, quietly
// where it can be, else in the frames its native would run it in (the call
// pushed and its frame open over its arguments); any other call the
// generic way.
u32 branch(Form* f, Cell* code, u32 pos, u32 tail, const Cell* held, const CallRecord* rec, const Cell* word, Mode m) {
    if (!quiet_room_q()) return call(f, code, pos, tail, held, rec, word, m);
    const natives::Branching& br = *natives::branching(native::entry_of(held));
    const Cell* cells = block::cells_of(block::buffer_of(code));
    Quiet q;
    // The call's step, the native pushed, its frame, the condition's expression.
    q.steps = CALL_STEP + EXPRESSION_STEP;
    Cell cond;
    u32 next = quiet_expr(cells, pos + 1, tail, false, &cond, q, 1, 1);
    bool blocks = next && next + br.blocks <= tail && (rec->type_bits[0] >> TYPE_OF(&cond) & 1);
    for (u32 k = 0; blocks && k < br.blocks; k++)
        blocks = TYPE_OF(cells + next + k) == TYPE_BLOCK && !operator_at(cells, next + k + 1, tail);
    if (!blocks) {
        q.rollback();
        return call(f, code, pos, tail, held, rec, word, m);
    }
    q.steps += br.blocks * EXPRESSION_STEP;
    const Cell* chosen = logic::is_true(&cond) == br.when ? cells + next : br.blocks == 2 ? cells + next + 1 : nullptr;
    const u32 after = next + br.blocks;
    Cell v{TYPE_NONE, 0, 0, 0};
    if (chosen) {
        // The branch quietly, where it is quiet, else the part before it alone.
        const Quiet before = q;
        const u32 mark = undo_top;
        q.steps += BLOCK_STEP;
        if (!quiet_block(chosen, &v, q, 1, 2 + br.blocks)) {
            const Cell taken = *chosen;
            Quiet::rollback_to(mark);
            q = before;
            if (!q.commit()) return call(f, code, pos, tail, held, rec, word, m);
            Cell* const start = stack::top;
            Cell fn = *held;
            Cell name = *word;
            stack::push(&fn);
            stack::mark_kind82(&name);
            stack::push(&cond);
            for (u32 k = 0; k < br.blocks; k++) stack::push(block::cells_of(block::buffer_of(code)) + next + k);
            // As the native evaluates it: its step, then its frame (the
            // block is its argument, held on the stack).
            Cell run = taken;
            machine_stack::check();
            budget::step();
            interpreter::errors_pending([&] { enter(&run, true); });
            if (exiting()) [[unlikely]] return after;
            if (m.sub) stack::unwind();
            else stack::unwind_last();
            stack::top--;
            copy_cell(stack::top, stack::top - 1);
            return value_end(f, code, start, after, tail, m);
        }
    }
    if (!q.commit()) return call(f, code, pos, tail, held, rec, word, m);
    Cell* const start = stack::top;
    interpreter::push_value(&v, m.sub);
    return value_end(f, code, start, after, tail, m);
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
        if (!m.prefix && pos + 1 < tail && TYPE_OF(c + 1) == TYPE_WORD)
            if (const u32 next = try_quiet(in, block::cells_of(block::buffer_of(code)), pos, tail, m)) return next;
        Cell* start = stack::top;
        interpreter::push_value(v, m.sub);
        return value_end(f, code, start, pos + 1, tail, m);
    }
    if (in && in->misses < MAX_MISSES && interpreter::function_type_q(vt)) {
        if (const CallRecord* rec = lean_record(v)) {
            in->held = *v;
            in->rec = rec;
            if (vt == TYPE_NATIVE && rec->conditional && natives::branching(native::entry_of(v))) {
                in->op = Op::BRANCH;
                return branch(f, code, pos, tail, &in->held, rec, c, m);
            }
            in->op = Op::CALL;
            in->quietable = quiet_callee_q(v, rec);
            if (const u32 next = try_quiet(in, block::cells_of(block::buffer_of(code)), pos, tail, m)) return next;
            return call(f, code, pos, tail, &in->held, rec, c, m);
        }
    }
    return generic(code, pos, tail, m);
}

// A set-word whose value's expression is not quiet: its frame, the
// set-word pushed, the value's expression, the store (as the reference
// walker's eval_set_word).
u32 set_word(Form* f, Cell* code, const Cell* c, u32 pos, u32 tail, Mode m) {
    Cell* start = stack::top;
    Cell w = *c;
    u32 next = pos + 1;
    stack::mark_kind82(&w);
    stack::push(&w);
    if (next >= interpreter::clamp_tail(code, tail)) fire("script", "need-value", &w);
    next = sub_expression(f, code, next, tail, false);
    if (exiting()) [[unlikely]] return next;
    interpreter::set_frame_word();
    if (m.sub) stack::unwind();
    else stack::unwind_last();
    return value_end(f, code, start, next, tail, m);
}

// A paren that is not quiet: its frame and its block evaluated.
u32 paren(Form* f, Cell* code, const Cell* c, u32 pos, u32 tail, Mode m) {
    Cell* start = stack::top;
    Cell value = *c;
    stack::mark_body(FRAME_CALL | FRAME_INTERPRETED);
    interpreter::evaluate(&value, true);
    if (exiting()) [[unlikely]] return pos + 1;
    if (m.sub) stack::unwind();
    else stack::unwind_last();
    return value_end(f, code, start, pos + 1, tail, m);
}

// One expression at `pos`, its step taken.
u32 expr(Form* f, Cell* code, u32 pos, u32 tail, Mode m) {
    const SeriesBuffer* cb = block::buffer_of(code);
    const u32 live = interpreter::cell_count(cb);
    if (tail > live) tail = live;
    Instr* in = instr(f, pos);
    if (pos >= tail || !fast()) return generic(code, pos, tail, m);
    const Cell* cells = block::cells_of(cb);
    const Cell* c = cells + pos;
    switch (in ? in->op : kind_of_cell(c)) {
        case Op::LITERAL: {
            // A value an operator follows: the whole expression quietly where it can be.
            if (!m.prefix && pos + 1 < tail && TYPE_OF(c + 1) == TYPE_WORD)
                if (const u32 next = try_quiet(in, cells, pos, tail, m)) return next;
            Cell* start = stack::top;
            interpreter::push_value(c, m.sub);
            return value_end(f, code, start, pos + 1, tail, m);
        }
        case Op::WORD:
            return word(f, in, code, c, pos, tail, m);
        case Op::CALL:
        case Op::BRANCH: {
            const Cell* v = context::peek_slot(c);
            if (v && same_cell(v, &in->held)) {
                const CallRecord* rec = in->rec;
                if (!interpreter::record_current(rec, function::more_of(v))) rec = in->rec = lean_record(v);
                if (rec) {
                    if (in->op == Op::BRANCH) return branch(f, code, pos, tail, &in->held, rec, c, m);
                    if (const u32 next = try_quiet(in, cells, pos, tail, m)) return next;
                    return call(f, code, pos, tail, &in->held, rec, c, m);
                }
            }
            miss(in);
            return word(f, in, code, c, pos, tail, m);
        }
        case Op::SET:
            if (const u32 next = try_quiet(in, cells, pos, tail, m)) return next;
            return set_word(f, code, c, pos, tail, m);
        case Op::PAREN:
            if (const u32 next = try_quiet(in, cells, pos, tail, m)) return next;
            return paren(f, code, c, pos, tail, m);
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
    Form* f = run_form(code);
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

void enter(const Cell* code_in, bool chain) {
    Cell code = *code_in;
    Form* f = run_form(&code);
    (void)f;
    const SeriesBuffer* b = block::buffer_of(&code);
    const u32 head = series_head(&code);
    const u32 tail = interpreter::cell_count(b);
    u32 pos = head;
    // The statements before the frame would open, each quiet, the frame
    // counted in: where the block's code is of the running code's kind (its
    // scope would change nothing) and no tracer hears it.
    if (fast() && (!f || f->quiet) && ((b->flags & SERIES_LIBRARY) != 0) == interpreter::in_library) {
        Cell* const base = stack::top;
        Cell v;
        pos = quiet_statements(&code, pos, tail, &v);
        if (pos >= tail) {
            *base = v;
            stack::top = base + 1;
            if (chain) *stack::arguments = v;
            return;
        }
    }
    // The rest in the frame, as the reference walker opens it.
    interpreter::CodeRestore restore;
    interpreter::CodeScope scope(&code);
    stack::mark_body(FRAME_EVAL | FRAME_INTERPRETED);
    if (interpreter::enabled()) interpreter::fire_event(interpreter::EVT_ENTER, &code, static_cast<i32>(head), nullptr, nullptr);
    if (pos < tail) {
        statements(&code, pos, tail);
        if (exiting()) [[unlikely]] return;
    } else {
        make_cell(stack::arguments, TYPE_UNSET);
        stack::top = stack::arguments + 1;
        if (interpreter::enabled())
            interpreter::fire_event(interpreter::EVT_EXIT, &code, static_cast<i32>(tail), nullptr, stack::arguments);
    }
    if (chain) stack::unwind_last();
    else stack::unwind();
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
