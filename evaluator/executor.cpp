// The executor (see executor.h): compiled forms, kept by block, and the one
// loop that runs them.
#include "evaluator/executor.h"

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include <new>
#include <string>
#include <algorithm>

#include "datatypes/action_slots.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/function.h"
#include "datatypes/logic.h"
#include "datatypes/native.h"
#include "datatypes/op.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/routine.h"
#include "datatypes/typeset.h"
#include "datatypes/words.h"
#include "evaluator/call_record.h"
#include "evaluator/interpreter_detail.h"
#include "evaluator/interpreter_fast.h"
#include "evaluator/loops.h"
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

struct Form {
    node_t node;
    u32 count;    // instructions; 0 once the block was written (every position then generic)
    bool valid;   // still the block's form
    bool library; // the block is the library's code (its flag, fixed when loaded)
    Form* older;  // forms of the same block written since, freed with it
    // Its statements compiled (see "compiled statements"), made as each
    // first runs from its form.
    struct Tree* tree;
};

namespace {

// A guard that fails this often in a row leaves its node the generic way
// for good: an evaluation that keeps failing is not tried again.
constexpr u8 MAX_MISSES = 4;
// A statement of `case` whose walk before its frames fails this often in a
// row: its pure branches, if any, are taken too seldom to be worth it.
constexpr u8 MAX_CASE_MISSES = 64;
// A block written and run again this often is run without a form: it is
// code being built, each form of it used a few times.
constexpr u32 MAX_COMPILES = 8;

struct Entry {
    node_t node;  // 0: a free place
    u32 compiles;
    Form* form;   // null: run once, no form yet
};

// The entries by block node, open addressed: a lookup is one place in one
// array (a chained map's lookup missed the cache at each link, with an
// object's copies each bringing their own method bodies). At most half full.
// Never freed: the forms stay reachable until the process ends (a leak
// checker at exit then sees them held, not lost).
struct Entries {
    Entry* at = nullptr;
    u32 mask = 0;  // places - 1
    u32 used = 0;

    [[gnu::always_inline]] u32 home(node_t node) const { return (node >> 2) * 0x9E3779B1u >> 7 & mask; }

    Entry* find(node_t node) {
        if (!at) return nullptr;
        for (u32 i = home(node);; i = (i + 1) & mask) {
            if (at[i].node == node) return &at[i];
            if (!at[i].node) return nullptr;
        }
    }

    // The entry of `node`, made (fresh) where there was none; null where
    // memory ran out (the block then runs without a form).
    Entry* add(node_t node, bool& fresh) {
        fresh = false;
        if (Entry* e = find(node)) return e;
        if (2 * (used + 1) > mask + 1 && !grow()) return nullptr;
        u32 i = home(node);
        while (at[i].node) i = (i + 1) & mask;
        at[i] = Entry{node, 0, nullptr};
        used++;
        fresh = true;
        return &at[i];
    }

    // The entries for which `dead` says so dropped (it frees their forms).
    // The scan starts past a free place and goes round once: a removal
    // pulls later entries of its run back (never past a free place), so the
    // place just emptied is looked at again and none is skipped.
    template <typename Dead>
    void drop(Dead dead) {
        if (!at) return;
        u32 start = 0;
        while (at[start].node) start++;  // at most half full: there is one
        u32 i = (start + 1) & mask;
        for (u32 seen = 0; seen <= mask;) {
            if (at[i].node && dead(at[i])) {
                remove(i);
                continue;
            }
            i = (i + 1) & mask;
            seen++;
        }
    }

private:
    // The entry at `hole` removed: each later entry of its run that may
    // stand there (its home not between the hole and it) moves back.
    void remove(u32 hole) {
        for (u32 j = (hole + 1) & mask; at[j].node; j = (j + 1) & mask) {
            const u32 h = home(at[j].node);
            const bool stays = hole <= j ? hole < h && h <= j : hole < h || h <= j;
            if (stays) continue;
            at[hole] = at[j];
            hole = j;
        }
        at[hole] = Entry{0, 0, nullptr};
        used--;
    }

    bool grow() {
        const u32 places = at ? 2 * (mask + 1) : 1024;
        Entry* fresh = static_cast<Entry*>(std::calloc(places, sizeof(Entry)));
        if (!fresh) return false;
        Entry* old = at;
        const u32 old_places = at ? mask + 1 : 0;
        at = fresh;
        mask = places - 1;
        for (u32 k = 0; k < old_places; k++) {
            if (!old[k].node) continue;
            u32 i = home(old[k].node);
            while (at[i].node) i = (i + 1) & mask;
            at[i] = old[k];
        }
        std::free(old);
        return true;
    }
};
Entries forms;

// The last forms found, by node bits: one compare for a block run again.
constexpr u32 RECENT = 512;  // a power of two
struct Recent {
    node_t node;
    Form* form;
};
// Made when first used: a run of the older tiers never touches it.
[[gnu::section(".lbss.zav_cold")]] Recent recent[RECENT];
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

void free_tree(Tree* t);
size_t tree_room(u32 count);
Tree* make_tree(void* at, u32 count);

void free_chain(Form* f) {
    while (f) {
        Form* older = f->older;
        free_tree(f->tree);
        std::free(f);
        f = older;
    }
}

Form* compile(const Cell* code, Entry& e) {
    const SeriesBuffer* b = block::buffer_of(code);
    const u32 n = interpreter::cell_count(b);
    // The form and its statements' tree in one piece: a run goes from one
    // to the other.
    const size_t form_bytes = (sizeof(Form) + 15) & ~size_t{15};
    void* mem = std::malloc(form_bytes + tree_room(n));
    if (!mem) return nullptr;
    Form* f = static_cast<Form*>(mem);
    f->node = series_node(code);
    f->count = n;
    f->valid = true;
    f->library = (b->flags & SERIES_LIBRARY) != 0;
    f->older = e.form;
    f->tree = make_tree(static_cast<u8*>(mem) + form_bytes, n);
    memory::note_decoded(const_cast<SeriesBuffer*>(b));
    e.form = f;
    e.compiles++;
    return f;
}

// A write to a decoded block: its form runs no instruction again (a running
// evaluation of it goes on the generic way), and its next run compiles it anew.
void written(node_t node) {
    Entry* e = forms.find(node);
    if (!e || !e->form) return;
    Form* f = e->form;
    f->count = 0;
    f->valid = false;
    Recent& r = recent_of(node);
    if (r.node == node) r = Recent{0, nullptr};
}

// The forms of blocks the collector found dead.
void sweep() {
    forms.drop([](Entry& e) {
        if (collector::marked_q(e.node)) return false;
        Recent& r = recent_of(e.node);
        if (r.node == e.node) r = Recent{0, nullptr};
        free_chain(e.form);
        return true;
    });
}

// The form of a block about to run: the one kept, else made at its second
// run (a block run once is not worth one), or where FIRST at its first.
template <bool FIRST = false>
[[gnu::noinline]] Form* run_form_slow(const Cell* code) {
    const node_t node = series_node(code);
    bool fresh;
    Entry* ep = forms.add(node, fresh);
    if (!ep || (fresh && !FIRST)) return nullptr;
    Entry& e = *ep;
    Form* f = e.form;
    if (!f || !f->valid) {
        if (e.compiles >= MAX_COMPILES) return nullptr;
        f = compile(code, e);
        if (!f) return nullptr;
    }
    recent_of(node) = Recent{node, f};
    return f;
}

template <bool FIRST = false>
[[gnu::always_inline]] inline Form* run_form(const Cell* code) {
    const node_t node = series_node(code);
    const Recent& r = recent_of(node);
    if (r.node == node) return r.form;
    return run_form_slow<FIRST>(code);
}

// The form of a block run again and again from one place, kept there in
// `form` while it stays the block's; else found as run_form finds it (the
// run counted: a form is made at the second, or where FIRST at the first)
// and kept for the next run.
template <bool FIRST = false>
[[gnu::always_inline]] inline Form* again_form(const Cell* code, Form*& form) {
    Form* f = form;
    if (!f || !f->valid) [[unlikely]] {
        f = run_form<FIRST>(code);
        form = f && f->valid ? f : nullptr;
    }
    return f;
}

// The form kept for a block, without counting a run.
Form* find(const Cell* code) {
    const node_t node = series_node(code);
    const Recent& r = recent_of(node);
    if (r.node == node) return r.form;
    const Entry* e = forms.find(node);
    if (!e || !e->form || !e->form->valid) return nullptr;
    return e->form;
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


// The generic instruction: the reference walker's expression at `pos`.
[[gnu::noinline]] u32 generic(Cell* code, u32 pos, u32 tail, Mode m) {
    return interpreter::eval_full(code, pos, tail, ExprMode{m.prefix, m.sub, m.passive});
}

[[gnu::always_inline]] inline bool same_cell(const Cell* a, const Cell* b) {
    return a->header == b->header && a->data1 == b->data1 && a->data2 == b->data2 && a->data3 == b->data3;
}

// ---- room for frameless evaluation ------------------------------------------------
// What is done without its frames and pushes (see "pure evaluation" below)
// runs only where the stacks have room for the frames and cells the
// reference walker would open and push for it, so that nearer their ends
// every expression runs the reference walker's way and overflows where it
// does.
constexpr u32 QUIET_FRAMES = 32;
constexpr u32 QUIET_CELLS = 160;
[[gnu::always_inline]] inline bool quiet_room_q() {
    return stack::frame_top + QUIET_FRAMES <= stack::frame_end && stack::top + QUIET_CELLS < stack::end;
}

// Machine stack each level of a frameless evaluation may take.
constexpr size_t QUIET_LEVEL_BYTES = 1024;

// The value a path of two items reads from a block without its path
// action: a word holding a block, then an integer (or a get-word holding
// one) picking from it, as the block's eval-path action picks (none out of
// range). An object's field as object_field reads it. False for any other
// path, or a value that is not plain.
[[gnu::always_inline]] inline bool path_value(const Cell* path, Cell* out) {
    const SeriesBuffer* pb = block::buffer_of(path);
    const u32 head = series_head(path);
    const Cell* items = block::cells_of(pb) + head;
    if (head + 2 == interpreter::cell_count(pb) && TYPE_OF(items) == TYPE_WORD) {
        const Cell* b = context::peek_slot(items);
        if (b && TYPE_OF(b) == TYPE_BLOCK) {
            const Cell* index = items + 1;
            if (TYPE_OF(index) == TYPE_GET_WORD && !(index = context::peek_slot(index))) return false;
            if (TYPE_OF(index) != TYPE_INTEGER) return false;
            Cell a[2] = {*b, *index};
            Cell v;
            if (!actions::quick(ACT_PICK)(a, &v) || !held_plain_q(TYPE_OF(&v))) return false;
            *out = v;
            return true;
        }
    }
    node_t ctx;
    const Cell* s = interpreter::object_field(path, &ctx);
    if (!s || !held_plain_q(TYPE_OF(s))) return false;
    *out = *s;
    return true;
}

// ---- calls -----------------------------------------------------------------------------

// A record found before code ran (an argument's), as it describes `fn`
// now: that code may have taken the record's slot for another function.
[[gnu::always_inline]] inline const CallRecord* current(const CallRecord* rec, const Cell* fn) {
    if (interpreter::record_current(rec, function::more_of(fn))) [[likely]] return rec;
    return interpreter::call_record(fn, TYPE_OF(fn));
}

// The record of a call a tree makes: a callee of a lean shape (plain
// parameters, evaluated or literal, no refinement named).
const CallRecord* lean_record(const Cell* fn) {
    const u32 t = TYPE_OF(fn);
    // Null where the argument cache is not built yet (the first call, the
    // generic way's, builds it): make_record reads it only for a record
    // not current.
    return interpreter::function_type_q(t) ? interpreter::call_record(fn, t) : nullptr;
}

// A record that calls `fn` as a node of `plain` arguments was compiled to.
// `lits`: the parameters taking their arguments as they stand, as TNode::lits.
[[gnu::always_inline]] inline const CallRecord* record_alike(const Cell* fn, u32 plain, u32 lits = 0) {
    const CallRecord* rec = lean_record(fn);
    if (!rec || (rec->shape & interpreter::SHAPE_LIT_MASK) != lits << interpreter::SHAPE_LIT_SHIFT ||
        (rec->shape & interpreter::SHAPE_ARGS_MASK) != plain)
        return nullptr;
    return rec;
}

// A function's body entered as enter_again enters it, its form made at its
// first run: a function is mostly called again.
void enter_body(const Cell* code, Form*& form);

// A function! called in its open frame, its arguments laid: as
// call_function runs it where no trace is started, its body entered here
// (one with native code runs that).
[[gnu::always_inline]] inline void run_function(Cell* fn, const CallRecord* rec, Cell* name) {
    if (interpreter::trace.active || rec->compiled) [[unlikely]] return interpreter::call_function(fn, 0, name, 0);
    Cell body = rec->body;
    interpreter::in_function_body(function::ctx_of(fn), [&]() __attribute__((always_inline)) {
        // Its form from the record: no lookup by block.
        if (TYPE_OF(&body) == TYPE_BLOCK) enter_body(&body, rec->body_form);
        else make_cell(stack::arguments, TYPE_UNSET);
    });
}

// The callee of a call whose arguments are laid in its open frame (the
// function pushed under it): its refinement slots and locals, then its
// entry, as eval_arguments_at ends and eval_code_at calls.
// The refinements a path call names (see plan_refinements), as its call
// uses them: for a native or action each one's number and the index (from
// the frame's first argument) where its arguments begin; for a function! or
// routine! the slot of its logic. Their arguments follow the plain ones,
// each with its types and (function!, routine!) the slot it goes to.
constexpr u32 MAX_PATH_REFS = 4;
constexpr u32 MAX_REF_ARGS = 4;
struct Refinements {
    u8 count;  // refinements named
    u8 args;   // their arguments in all
    struct {
        u8 number;  // builtin: the refinement's number, from 1
        u8 at;      // builtin: its first argument's index; else its logic's slot
    } ref[MAX_PATH_REFS];
    struct {
        u64 types;
        u8 slot;   // function!, routine!: its slot; builtin: unused
        u8 cache;  // its index in the argument cache (its parameter's, in errors)
    } arg[MAX_REF_ARGS];
};

// The refinements the items of a path name from `from` on, for a call of
// `fn` (its record `rec`): false for any path the lean call does not take
// (an item not a word or refinement of the callee's, one named twice, one
// taking an argument other than evaluated, more than fit), which the
// reference walker then calls and which raises what it must.
bool plan_refinements(const Cell* fn, const CallRecord* rec, const Cell* items, u32 from, u32 count, Refinements* r) {
    const bool builtin = interpreter::builtin_q(TYPE_OF(fn));
    auto [entries, n] = interpreter::cache_entries(rec->cache_node, rec->cache_head);
    const u32 plain = rec->shape & interpreter::SHAPE_ARGS_MASK;
    r->count = r->args = 0;
    u64 used = 0;
    for (u32 i = from; i < count; i++) {
        const Cell* item = items + i;
        if (TYPE_OF(item) != TYPE_WORD && TYPE_OF(item) != TYPE_REFINEMENT) return false;
        const u32 c = interpreter::find_refinement(rec, item);
        if (!c || c >= 64 || (used >> c & 1) || r->count == MAX_PATH_REFS) return false;
        used |= u64{1} << c;
        // Its slot: the refinements and arguments before it, each a cell after the plain arguments.
        u32 slot = plain;
        for (u32 k = plain; k < c; k++)
            if (TYPE_OF(entries + k) == TYPE_REFINEMENT ||
                (TYPE_OF(entries + k) == TYPE_TYPESET && (entries[k].header & interpreter::FETCH_MASK) != interpreter::FETCH_RETURN))
                slot++;
        r->ref[r->count].number = static_cast<u8>(entries[c].data3);
        r->ref[r->count].at = static_cast<u8>(builtin ? plain + r->args : slot);
        r->count++;
        for (u32 k = c + 1; k < n && TYPE_OF(entries + k) == TYPE_TYPESET; k++) {
            if ((entries[k].header & interpreter::FETCH_MASK) == interpreter::FETCH_RETURN) break;
            if ((entries[k].header & interpreter::FETCH_MASK) != interpreter::FETCH_EVAL || r->args == MAX_REF_ARGS)
                return false;
            r->arg[r->args].types = typeset::type_mask(entries + k);
            r->arg[r->args].slot = static_cast<u8>(slot + 1 + (k - c - 1));
            r->arg[r->args].cache = static_cast<u8>(k);
            r->args++;
        }
    }
    return true;
}

// Lays a function!'s or routine!'s refinement slots after its plain
// arguments (false and none, as a call naming none of them has them), the
// named refinements' logics true.
void lay_slots(const CallRecord* rec, const Refinements* r) {
    for (u32 k = 0; k < rec->slots; k++)
        make_cell(stack::push_star(), (rec->slot_logic >> k & 1) ? TYPE_LOGIC : TYPE_NONE, 0);
    if (r)
        for (u32 k = 0; k < r->count; k++) make_cell(stack::arguments + r->ref[k].at, TYPE_LOGIC, 1);
}

// The arguments of a call through a path naming refinements (`refs`, null
// for any other call) follow its `plain` ones. Parameter `param`'s index in
// the argument cache, as errors name it.
[[gnu::always_inline]] inline u32 param_entry(const Refinements* refs, u32 plain, u32 param) {
    return refs && param >= plain ? refs->arg[param - plain].cache : param;
}

// Before argument `param`: a path call's function lays its refinement slots
// after its plain arguments.
[[gnu::always_inline]] inline void before_arg(const Cell* fn, const CallRecord* rec, const Refinements* refs,
                                              u32 plain, u32 param) {
    if (refs && param == plain && !interpreter::builtin_q(TYPE_OF(fn))) [[unlikely]] lay_slots(rec, refs);
}

// Argument `param` of a call, just pushed: checked against its parameter's
// types (a refinement's, after the plain ones), a function's refinement
// argument moved to its slot. False having raised.
[[gnu::always_inline]] inline bool lay_arg(Cell* fn, const CallRecord* rec, Cell* name, const Refinements* refs,
                                           u32 plain, u32 param) {
    Cell* a = stack::top - 1;
    if (!refs || param < plain) [[likely]] {
        if (rec->type_bits[param] >> TYPE_OF(a) & 1) [[likely]] return true;
        interpreter::expect_arg(fn, name, a, param);
        return false;
    }
    const u32 k = param - plain;
    if (!(refs->arg[k].types >> TYPE_OF(a) & 1)) {
        interpreter::expect_arg(fn, name, a, refs->arg[k].cache);
        return false;
    }
    if (!interpreter::builtin_q(TYPE_OF(fn))) {
        stack::arguments[refs->arg[k].slot] = *a;
        stack::top--;
    }
    return true;
}

void invoke(Cell* fn, const CallRecord* rec, Cell* name, const Refinements* r = nullptr) {
    const u32 type = TYPE_OF(fn);
    if (type == TYPE_NATIVE || type == TYPE_ACTION) {
        Cell* a = stack::arguments;
        const u32 index = native::entry_of(fn);
        if (stack::top - a == 2 && actions::number_q(a) && actions::number_q(a + 1)) {
            const FastOp kind = interpreter::fast_op_for(type, index);
            if (kind != actions::FAST_NONE && actions::fast_compute(kind, a, a + 1)) return;
        }
        // No refinement named: every one's slot -1, from a table made once.
        static constexpr struct NoRefs {
            i32 at[32];
            constexpr NoRefs() : at{} {
                for (i32& a : at) a = -1;
            }
        } none;
        if (!r) return interpreter::call_builtin(type, index, none.at);
        i32 refs[32];
        std::memcpy(refs, none.at, sizeof refs);
        for (u32 k = 0; k < r->count; k++)
            if (r->ref[k].number >= 1 && r->ref[k].number <= 32) refs[r->ref[k].number - 1] = r->ref[k].at;
        interpreter::call_builtin(type, index, refs);
        return;
    }
    // A path call's slots were laid before its refinements' arguments.
    if (!r) lay_slots(rec, nullptr);
    const u32 locals = rec->shape >> interpreter::SHAPE_LOCALS_SHIFT & interpreter::LEAN_MAX_LOCALS;
    if (locals) function::init_locals(static_cast<i32>(locals));
    if (type == TYPE_ROUTINE) interpreter::call_routine(fn);
    else run_function(fn, rec, name);
}

// A conditional native's call (`if`, `unless`, `either`), its arguments laid
// in its open frame: the branch its condition takes evaluated as the native
// evaluates it (its step, then its frame: the block is its argument, held
// on the stack), or none.
void take_branch(const natives::Branching& br) {
    Cell* a = stack::arguments;
    if (br.unset_raises && TYPE_OF(a) == TYPE_UNSET) [[unlikely]] {
        interpreter::errors_pending([] { fire("script", "no-return"); });
        return;
    }
    const Cell* chosen = logic::is_true(a) == br.when ? a + 1 : br.blocks == 2 ? a + 2 : nullptr;
    if (!chosen) {
        put_cell(a, TYPE_NONE);
        stack::top = a + 1;
        return;
    }
    Cell run = *chosen;
    machine_stack::check();
    budget::step();
    interpreter::errors_pending([&] { enter(&run, true); });
}

// Whether the frame and value stacks have room for what an instruction's
// reference evaluation opens and pushes above the tops: its fast way runs
// only then, so that an overflow is raised where the reference raises it.
[[gnu::always_inline]] inline bool room_q(u32 frames, u32 cells) {
    return stack::frame_top + frames <= stack::frame_end && stack::top + cells < stack::end;
}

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

// ---- compiled statements ----------------------------------------------------------------
// A statement that runs from its block's form is compiled, at its first
// run from it, into a tree of instructions: one node per expression, with
// what the reference walker decides over the cells at every run decided
// once (what each word holds, which cells are calls and of what arity,
// which operators follow a value and of what kind), and the cell after it
// (`end`). Running a node does what the reference walker does with those cells:
// the same frames, steps, values and errors; a node whose operands may be
// evaluated without frames (see `pure`) first tries that.
//
// The way back is by position. A guard that fails (a word no longer holds
// what it held), a child that ends elsewhere than where it was compiled to
// end, or a block written under a running node sends the rest of that node
// the generic way from the cell evaluation stands at, and its parent goes
// on from wherever that ends. An expression whose end cannot be known
// ahead (a path call, a get-word, a refinement ...) is a GENERIC node: the
// reference walker's expression at its cell.

constexpr u32 UNKNOWN_END = ~0u;
// Statements of one block compiled again for a callee never called before,
// and the longest wait between two (2^MAX_WAIT_LOG runs).
constexpr u8 MAX_RETRIES = 24;
constexpr u32 MAX_WAIT_LOG = 16;
// Nodes inside one another in one statement: deeper code runs the generic way.
constexpr u32 MAX_TREE_DEPTH = 48;
// Trees a pure evaluation goes into (its own and its parens'), and the
// nodes deep it reads.
constexpr u32 MAX_PURE_DEPTH = 16;

}  // namespace

struct TNode {
    Op op;
    bool prefix : 1;  // the mode the generic way evaluates the expression at `pos` in
    // Whether it may be evaluated pure: LITERAL, WORD, PATH, PAREN, and
    // OPERATOR and CALL nodes of a quick callee whose operands may be.
    bool pure : 1;
    // A conditional's LITERAL block: its statement was found never to be
    // made before the frames (see branch_quiet), while its form stays kept;
    // where `never_quiet` too, not by tree_quiet_statements either. A
    // CALL of `case` `never_quiet`: its walk not tried before its frames
    // (see case_quiet).
    bool loud : 1;
    bool never_quiet : 1;
    // Where `loud`: its first statement is an exit (see branch_exit).
    bool exit_first : 1;
    // Its value may take a function's call (a call without a quick answer,
    // a conditional, a paren, the generic way's): a branch evaluated pure
    // takes none, so that a pure evaluation never recurses through a
    // function's branches (see pure_branch).
    bool deep : 1;
    // WORD: bound to a context on the stack (a function's, fixed when made):
    // its slot is read from the context at once (see word_slot).
    bool local : 1;
    u8 args;      // CALL, BRANCH: the callee's parameters
    u8 lits;      // CALL of a word: bit i set where parameter i takes its argument unevaluated
    u8 kids;      // the children compiled (a CALL's arguments up to an unknown end)
    int8_t kind;  // OPERATOR: its FastOp
    // CALL of a function! evaluated pure: its body's evaluations failed in a
    // row (see pure_function_call).
    u8 fails;
    // Which of the kinds' own descriptions `what` holds.
    enum class Has : u8 { NOTHING, BRANCHING, CIRCUIT, CHAIN, PATH_CALL, IN_PLACE, INNER } has;
    u32 pos;
    u32 end;      // UNKNOWN_END where only the run knows it
    u32 at;       // OPERATOR: the operator's cell
    // A leaf's node ends after these (see node_bytes): WORD and GENERIC
    // after `next`, LITERAL after `held`.
    Cell word;    // WORD, SET: the word; CALL, BRANCH, OPERATOR: the word that names its frame
    // The word at `end`, where one stands there that held no operator when
    // compiled: one that holds one now takes the value as its left operand.
    Cell next;
    Cell held;    // LITERAL: the value; PATH, PAREN: the cell; CALL, BRANCH, OPERATOR: the callee
    TNode** kid;  // its children
    u64 seen;     // CALL, BRANCH, OPERATOR: context::callables_epoch when its guard last held;
                  // FIELD: memory::buffer_epoch when its path's cells were last read;
                  // PAREN, a BRANCH's LITERAL block: collector::cycles when its form was found
    union {
        const CallRecord* rec;  // CALL, BRANCH, OPERATOR
        // PAREN, a BRANCH's LITERAL block: its block's form, found in
        // collector cycle `seen` (forms are freed only by a collection).
        Form* form;
        struct {
            u32 field;      // FIELD, SET_FIELD: the field's index in its object's word list when last found
            u32 field_sym;  // FIELD, SET_FIELD: the word found there
        };
    };
    // A node of the kinds that need one more description keeps it here (a
    // node is one of them at most).
    union {
        // BRANCH: its native's branches.
        const natives::Branching* branching_;
        // CALL of `any` or `all` with a literal block: how it walks the block.
        const natives::ShortCircuit* circuit_;
        // OPERATOR whose left operand is an operator too: its chain (see
        // pure_chain).
        const struct Chain* chain_;
        // CALL of a path: what its path named when compiled.
        const struct PathCall* path_call_;
        // CALL of a word: the callee's in-place entry (see
        // actions::in_place), dropped once an argument is found never pure.
        Quick in_place_;
        // PAREN: its first statement's root in the form it keeps (see
        // paren_root).
        TNode* inner_;
    } what;
    Quick quick;

    const natives::Branching* branching() const { return has == Has::BRANCHING ? what.branching_ : nullptr; }
    // A BRANCH node's: it always has one.
    const natives::Branching& branches() const { return *what.branching_; }
    const natives::ShortCircuit* circuit() const { return has == Has::CIRCUIT ? what.circuit_ : nullptr; }
    const struct PathCall* path_call() const { return has == Has::PATH_CALL ? what.path_call_ : nullptr; }
    Quick in_place() const { return has == Has::IN_PLACE ? what.in_place_ : nullptr; }
    void keep(const natives::Branching* b) { has = Has::BRANCHING, what.branching_ = b; }
    void keep(const natives::ShortCircuit* c) { has = Has::CIRCUIT, what.circuit_ = c; }
    void keep(const struct Chain* c) { has = Has::CHAIN, what.chain_ = c; }
    void keep(const struct PathCall* p) { has = Has::PATH_CALL, what.path_call_ = p; }
    void keep_in_place(Quick q) {
        if (q) has = Has::IN_PLACE, what.in_place_ = q;
    }
};
// Nodes are most of a form's bytes: an object's copies each compile their
// own methods' bodies.
static_assert(sizeof(TNode) == 112, "a compiled node is 112 bytes");

// The bytes a node takes in its tree. Words, and the generic way's nodes,
// read nothing after `next`, and literals other than blocks nothing after
// `held`: none of these kinds ever changes at run time, so they are made
// short (about half of all nodes). A block's literal keeps its form (a
// conditional's branch, any's or all's block) and takes the whole node.
// Every chunk of a tree has the bytes a short node lacks to spare at its
// end, so that no read of a short node reaches past its chunk.
constexpr size_t LEAF_BYTES = (offsetof(TNode, held) + 7) & ~size_t{7};
constexpr size_t VALUE_BYTES = offsetof(TNode, kid);
static_assert(LEAF_BYTES == 56 && VALUE_BYTES == 72, "short nodes end where their kinds' last field does");
constexpr size_t SPARE_BYTES = sizeof(TNode) - LEAF_BYTES;
inline size_t node_bytes(const TNode& n) {
    if (n.op == Op::WORD || n.op == Op::GENERIC) return LEAF_BYTES;
    if (n.op == Op::LITERAL && TYPE_OF(&n.held) != TYPE_BLOCK) return VALUE_BYTES;
    return sizeof(TNode);
}

// The form of the block a node holds (a paren, a conditional's branch)
// kept in the node while no collection (which frees forms) ran since.
[[gnu::always_inline]] inline Form*& kept_form(TNode& n) {
    if (n.seen != collector::cycles) {
        n.form = nullptr;
        n.seen = collector::cycles;
    }
    return n.form;
}

// A call through a path (`f/ref x`, `obj/method x`): the callee its path
// reached when compiled, the item that named it and the refinements its
// later items named, kept while the path reaches the same callee by the
// same items. Its arguments: the plain ones, then the refinements'.
struct PathCall {
    Cell path;
    Cell item;      // the item that reached the callee, as path_callee gives it
    u32 ref_item;   // the first refinement's index in the path
    u32 ref_count;  // items from there to the path's tail
    u32 plain;      // the callee's plain arguments
    Cell refs_named[MAX_PATH_REFS];
    Refinements refs;
};

// The operators of an expression `a op b op c ...`, each taking the value
// before it as its left operand (the root's left operand an operator's
// node, and so on down to the first operand): the operators' nodes from
// the first, each one's right operand its second child.
struct Chain {
    TNode* first;
    u32 count;
    TNode* ops[1];
};

// A tree's chunks grow to this size (see Tree::chunk).
constexpr size_t TREE_CHUNK = 4096;
// The most one take asks for: a node, a path call's description, or the
// chain of the most operators a statement nests.
constexpr size_t MOST_TAKEN = std::max({sizeof(TNode), sizeof(PathCall), sizeof(Chain) + MAX_TREE_DEPTH * sizeof(TNode*)});

struct Tree {
    // Nodes and their children's lists, never moved: a running node stays
    // where it is while other statements are compiled.
    std::vector<void*> chunks;
    u8* free = nullptr;
    size_t left = 0;
    // The next chunk's size. The first lies after the tree, in its form's
    // piece, as large as the block needs for about a node a cell: a small
    // block's tree takes a few hundred bytes, and a page for each (an
    // object's copies each have their own method bodies) would spread the
    // trees a run goes through over as many pages. A block that needs more
    // (most need a little more or none) gets half as much again, and then
    // twice the last each time.
    size_t chunk = 0;
    bool failed = false;  // memory ran out while compiling: the statement runs the generic way
    // A callee met while compiling was never called yet (see compile_record):
    // the statement runs the generic way and is compiled again later, after
    // twice as many runs each time, a bounded number of times; a few such
    // statements at once wait here (their roots null), others then stay
    // the generic way.
    bool unseen = false;
    u8 retries = 0;
    struct Waiting {
        u32 pos;
        u32 runs;  // 0: a free entry
    } waiting[4] = {};
    u32 count;
    // Per cell: null, not compiled yet; `generic_root`, run the generic
    // way; else the statement's root.
    TNode* roots[1];
    ~Tree() {
        for (void* c : chunks) std::free(c);
    }
    void* take(size_t bytes) {
        bytes = (bytes + 7) & ~size_t{7};
        if (bytes > left) {
            const size_t size = bytes > chunk ? bytes : chunk;
            chunk = std::min(2 * chunk, TREE_CHUNK);
            void* c = std::malloc(size + SPARE_BYTES);
            if (!c) {
                failed = true;
                // Written by what the failed statement goes on compiling.
                alignas(16) static u8 spare[MOST_TAKEN];
                return spare;
            }
            chunks.push_back(c);
            free = static_cast<u8*>(c);
            left = size;
        }
        void* p = free;
        free += bytes;
        left -= bytes;
        return p;
    }
};

namespace {

// The root of a statement that runs the generic way.
TNode generic_root_node;
TNode* const generic_root = &generic_root_node;

// The tree's own chunks freed (the tree lies in its form's piece).
void free_tree(Tree* t) {
    if (t) t->~Tree();
}

size_t tree_head(u32 count) { return (sizeof(Tree) + (count ? count - 1 : 0) * sizeof(TNode*) + 15) & ~size_t{15}; }
// What a block's cells compile to, about: a node a cell, half of them
// short, and its place in its parent's list of children.
constexpr size_t NODE_BYTES_PER_CELL = 104;
size_t first_chunk(u32 count) {
    return std::clamp<size_t>(size_t{count} * NODE_BYTES_PER_CELL, 256, TREE_CHUNK);
}
// The first chunk with its spare bytes after it, as every chunk has.
size_t tree_room(u32 count) { return tree_head(count) + first_chunk(count) + SPARE_BYTES; }

// A block's tree, no statement compiled yet, at `at` (tree_room bytes).
Tree* make_tree(void* at, u32 count) {
    Tree* t = new (at) Tree();
    t->count = count;
    for (u32 i = 0; i < count; i++) t->roots[i] = nullptr;
    t->free = static_cast<u8*>(at) + tree_head(count);
    t->left = first_chunk(count);
    t->chunk = std::max<size_t>(t->left / 2, 256);
    return t;
}

TNode blank(Op op, u32 pos, bool prefix) {
    TNode n;
    std::memset(static_cast<void*>(&n), 0, sizeof n);
    n.op = op;
    n.prefix = prefix;
    n.pos = pos;
    n.end = UNKNOWN_END;
    n.kind = actions::FAST_NONE;
    n.held = n.word = n.next = Cell{TYPE_UNSET, 0, 0, 0};
    return n;
}

// A node made, its children `kids` (count n.kids) copied to its list.
TNode* add(Tree& t, const TNode& n, TNode* const* kids = nullptr) {
    const size_t bytes = node_bytes(n);
    TNode* node = static_cast<TNode*>(t.take(bytes));
    std::memcpy(static_cast<void*>(node), &n, bytes);
    node->deep = n.op == Op::GENERIC || n.op == Op::PAREN || n.op == Op::BRANCH ||
                 (n.op == Op::CALL && (!n.quick || n.circuit() || n.path_call()));
    if (n.kids) {
        node->kid = static_cast<TNode**>(t.take(n.kids * sizeof(TNode*)));
        std::memcpy(node->kid, kids, n.kids * sizeof(TNode*));
        for (u32 i = 0; i < n.kids; i++) node->deep = node->deep || kids[i]->deep;
    }
    return node;
}

// The record of a callee at compile time; null where its argument cache is
// not built yet (its first call, the generic way's, builds it: the tree then
// notes it, to be compiled again). Compiling allocates nothing: it reads the
// block's cells and the words' slots in place, which a collection could move.
const CallRecord* compile_record(Tree& t, const Cell* fn) {
    const CallRecord* rec = lean_record(fn);
    if (!rec && interpreter::function_type_q(TYPE_OF(fn))) t.unseen = true;
    return rec;
}

TNode* compile_expr(Tree& t, const Cell* cells, u32 pos, u32 tail, bool prefix, u32 depth);
TNode* compile_operand(Tree& t, const Cell* cells, u32 pos, u32 tail, u32 depth);

TNode* generic_node(Tree& t, u32 pos, bool prefix) { return add(t, blank(Op::GENERIC, pos, prefix)); }

// A call's arguments from `p` (n.args of them), each an expression: up to
// an unknown end, the rest then the generic way's. Pure where each is.
constexpr u32 MAX_CALL_ARGS = interpreter::LEAN_MAX_ARGS + MAX_REF_ARGS;
static_assert(MAX_CALL_ARGS * sizeof(TNode*) <= MOST_TAKEN, "a call's list of children fits the spare take");
void compile_args(Tree& t, const Cell* cells, u32 p, u32 tail, TNode& n, TNode** kids, u32 depth) {
    while (n.kids < n.args && p < tail && p != UNKNOWN_END) {
        TNode* k;
        if (n.lits >> n.kids & 1) {
            // An argument taken as it stands: a value of the code, unless
            // code runs for it (a paren, a get-word's or get-path's value),
            // which the generic fetch takes.
            const u32 type = TYPE_OF(cells + p);
            if (type == TYPE_PAREN || type == TYPE_GET_WORD || type == TYPE_GET_PATH) break;
            TNode lit = blank(Op::LITERAL, p, true);
            lit.held = cells[p];
            lit.end = p + 1;
            k = add(t, lit);
        } else {
            k = compile_expr(t, cells, p, tail, false, depth + 1);
        }
        kids[n.kids++] = k;
        n.pure = n.pure && k->pure;
        p = k->end;
    }
    n.end = n.kids == n.args ? p : UNKNOWN_END;
    if (n.kids < n.args) n.pure = false;
}

bool pure_callee_q(const Cell* fn, const CallRecord* rec, Quick quick, u32 args, u32 lits);

// A call through the path at `pos` (see PathCall), as the reference walker makes
// it; null where it does not take it.
TNode* compile_path_call(Tree& t, const Cell* cells, u32 pos, u32 tail, u32 depth) {
    const Cell* c = cells + pos;
    Cell item, callee;
    u32 ref_item;
    if (!interpreter::path_callee(c, &item, &callee, &ref_item)) return nullptr;
    const CallRecord* rec = compile_record(t, &callee);
    if (!rec || (rec->shape & interpreter::SHAPE_LIT_MASK)) return nullptr;
    const SeriesBuffer* pb = block::buffer_of(c);
    const u32 count = interpreter::cell_count(pb);
    const Cell* items = block::cells_of(pb);
    if (count - ref_item > MAX_PATH_REFS) return nullptr;
    PathCall* pc = static_cast<PathCall*>(t.take(sizeof(PathCall)));
    if (t.failed || !plan_refinements(&callee, rec, items, ref_item, count, &pc->refs)) return nullptr;
    pc->path = *c;
    pc->item = item;
    pc->ref_item = ref_item;
    pc->ref_count = count - ref_item;
    std::memcpy(static_cast<void*>(pc->refs_named), items + ref_item, pc->ref_count * sizeof(Cell));
    pc->plain = rec->shape & interpreter::SHAPE_ARGS_MASK;
    TNode n = blank(Op::CALL, pos, true);
    n.held = callee;
    // Its frame named by the item that reached the callee, as a word (the
    // generic way names others).
    if (TYPE_OF(&item) < TYPE_WORD || TYPE_OF(&item) > TYPE_REFINEMENT) return nullptr;
    n.word = item;
    set_type(&n.word, TYPE_WORD);
    n.rec = rec;
    n.seen = context::callables_epoch;
    n.args = static_cast<u8>(pc->plain + pc->refs.args);
    n.keep(pc);
    // A method (a function reached through objects) may be called pure
    // where the path names no refinement that takes arguments.
    n.pure = !pc->refs.args && TYPE_OF(&callee) == TYPE_FUNCTION && pure_callee_q(&callee, rec, nullptr, n.args, 0);
    TNode* kids[MAX_CALL_ARGS];
    compile_args(t, cells, pos + 1, tail, n, kids, depth);
    return add(t, n, kids);
}

// A path (or set-path) of two words whose head holds an object with the
// field named: the node becomes FIELD (SET_FIELD), the field's index and
// word kept, the path's cells marked read (a write to them moves the
// buffer epoch). False, the node as it was, for any other path.
bool find_field(TNode& n) {
    SeriesBuffer* pb = block::buffer_of(&n.held);
    const u32 head = series_head(&n.held);
    if (interpreter::cell_count(pb) != head + 2) return false;
    const Cell* items = block::cells_of(pb) + head;
    const Cell* o = TYPE_OF(items) == TYPE_WORD ? interpreter::path_head(items) : nullptr;
    node_t ctx;
    const Cell* slot;
    if (!o || TYPE_OF(o) != TYPE_OBJECT || TYPE_OF(items + 1) != TYPE_WORD ||
        !(slot = interpreter::object_field(&n.held, &ctx)) || ctx != o->data1)
        return false;
    const Cell* c = context::TO_CTX(ctx);
    const Cell* values = context::values_of(c);
    if (!values || slot < values) return false;
    const u32 index = static_cast<u32>(slot - values);
    const u32 sym = reinterpret_cast<const Cell*>(context::get_words(c)->head())[index].data2;
    const bool store = TYPE_OF(&n.held) == TYPE_SET_PATH;
    // A store into `self` is the generic way's to refuse.
    if (store && static_cast<i32>(symbol::resolve(static_cast<i32>(sym))) == symbol::resolve(words::self)) return false;
    n.field = index;
    n.field_sym = sym;
    n.word = items[0];
    n.seen = memory::buffer_epoch;
    memory::note_decoded(pb);
    n.op = store ? Op::SET_FIELD : Op::FIELD;
    return true;
}

// FIELD's and SET_FIELD's guard: the field where the path names it now,
// its word's cell into *word; null where the path's cells were written,
// its head holds no object or one without that word at that index.
[[gnu::always_inline]] inline Cell* field_slot(const TNode& n, Cell** word, node_t* ctx) {
    const Cell* o;
    Cell* c;
    Cell* values;
    SeriesBuffer* wb;
    if (n.seen != memory::buffer_epoch || !(o = interpreter::path_head(&n.word)) || TYPE_OF(o) != TYPE_OBJECT ||
        !(values = context::values_of(c = context::TO_CTX(o->data1))) ||
        n.field >= (wb = context::get_words(c))->used_bytes() / sizeof(Cell))
        return nullptr;
    *word = reinterpret_cast<Cell*>(wb->head()) + n.field;
    *ctx = o->data1;
    return (*word)->data2 == n.field_sym ? values + n.field : nullptr;
}

// FIELD: the field's value where the guard holds and it is a plain value;
// else the path read the generic way (path_value), the field found again
// where the path is still one of an object's field, else the node PATH
// for good.
[[gnu::noinline]] bool field_value_other(TNode& n, Cell* out) {
    if (!find_field(n)) n.op = Op::PATH;
    return path_value(&n.held, out);
}
[[gnu::always_inline]] inline bool field_value(TNode& n, Cell* out) {
    Cell* word;
    node_t ctx;
    const Cell* s = field_slot(n, &word, &ctx);
    if (!s) [[unlikely]] return field_value_other(n, out);
    if (!held_plain_q(TYPE_OF(s))) return false;
    ZAV_REACHED(Op::FIELD);
    *out = *s;
    return true;
}

// SET_FIELD: the field a set-path stores into in place, as
// interpreter::field_to_store finds it (an object without a change
// handler, its words its own); else field_to_store's answer, the field
// found again as for FIELD, else the node SET_PATH for good.
[[gnu::noinline]] bool field_to_store_other(TNode& n, interpreter::Field* f) {
    if (!find_field(n)) n.op = Op::SET_PATH;
    bool two_words;
    return interpreter::field_to_store(&n.held, f, &two_words);
}
[[gnu::always_inline]] inline bool field_to_store(TNode& n, interpreter::Field* f) {
    if (n.op != Op::SET_FIELD) {
        bool two_words;
        return interpreter::field_to_store(&n.held, f, &two_words);
    }
    if (!(f->slot = field_slot(n, &f->word, &f->ctx))) [[unlikely]] return field_to_store_other(n, f);
    const Cell* c = context::TO_CTX(f->ctx);
    const Cell* owner = context::owner_of(f->ctx);
    if (TYPE_OF(owner) != TYPE_UNSET && owner->data3 != 0) return false;
    if (c->header & context::CTX_SHARED_WORDS) return false;
    ZAV_REACHED(Op::SET_FIELD);
    return true;
}

constexpr u32 MAX_QUICK_ARGS = 3;
// The most cells a function called pure lays: arguments, refinement slots, locals.
constexpr u32 MAX_PURE_LAID = 8;
// Whether a callee may be called in a pure evaluation (its arguments
// pure): a quick answer, or a function! whose body may be one pure
// expression (see pure_function_call).
bool pure_callee_q(const Cell* fn, const CallRecord* rec, Quick quick, u32 args, u32 lits) {
    if (args > MAX_QUICK_ARGS || lits) return false;
    return quick || (TYPE_OF(fn) == TYPE_FUNCTION && !rec->compiled && interpreter::laid_cells(rec) <= MAX_PURE_LAID);
}
// The quick answer of a callee (`rec` its record), null for none.
Quick quick_for(const Cell* fn, const CallRecord* rec) {
    switch (TYPE_OF(fn)) {
        case TYPE_NATIVE: return natives::quick(native::entry_of(fn));
        case TYPE_ACTION: return actions::quick(native::entry_of(fn));
        // Native code (a library function's runs as a routine does).
        case TYPE_ROUTINE: return routine::quick_of(fn);
        case TYPE_FUNCTION: return rec->compiled ? routine::quick_of(fn) : nullptr;
        default: return nullptr;
    }
}

// How a native walks a block of expressions (`any`, `all`, `case`); null
// for any other callee.
const natives::ShortCircuit* walk_of(const Cell* fn) {
    if (TYPE_OF(fn) != TYPE_NATIVE) return nullptr;
    const u32 index = native::entry_of(fn);
    const natives::ShortCircuit* w = natives::short_circuit(index);
    return w ? w : natives::paired_walk(index);
}

// Whether a call (`n`, its arguments `kids` compiled) is of a walk over a
// literal block.
bool circuit_q(const Cell* fn, const TNode& n, TNode* const* kids) {
    return walk_of(fn) && n.args == 1 && !n.lits && n.kids == 1 && kids[0]->op == Op::LITERAL &&
           TYPE_OF(&kids[0]->held) == TYPE_BLOCK;
}

// The in-place entry of a callee of `args` arguments none of them taken
// unevaluated, null for none.
Quick in_place_for(const Cell* fn, u32 args, u32 lits) {
    if (TYPE_OF(fn) != TYPE_ACTION || !args || args > MAX_QUICK_ARGS || lits) return nullptr;
    return actions::in_place(native::entry_of(fn));
}

// An operand: a value without the operators after it; null where only the
// generic way takes it.
TNode* compile_operand(Tree& t, const Cell* cells, u32 pos, u32 tail, u32 depth) {
    const Cell* c = cells + pos;
    const u32 type = TYPE_OF(c);
    TNode n = blank(Op::GENERIC, pos, true);
    n.end = pos + 1;
    if (inert_q(type)) {
        n.op = Op::LITERAL;
        n.held = *c;
        n.pure = true;
        return add(t, n);
    }
    switch (type) {
        case TYPE_WORD: {
            const Cell* s = context::peek_slot(c);
            if (!s) return nullptr;
            const u32 st = TYPE_OF(s);
            if (held_plain_q(st)) {
                n.op = Op::WORD;
                n.word = *c;
                n.pure = true;
                n.local = c->data1 && static_cast<i32>(c->data3) >= 0 && context::on_stack_q(context::TO_CTX(c->data1));
                return add(t, n);
            }
            n.held = *s;
            const CallRecord* rec = compile_record(t, &n.held);
            if (!rec) return nullptr;
            n.op = Op::CALL;
            n.lits = static_cast<u8>((rec->shape & interpreter::SHAPE_LIT_MASK) >> interpreter::SHAPE_LIT_SHIFT);
            n.word = *c;
            n.rec = rec;
            n.seen = context::callables_epoch;
            n.args = static_cast<u8>(rec->shape & interpreter::SHAPE_ARGS_MASK);
            n.quick = quick_for(s, rec);
            n.keep_in_place(in_place_for(s, n.args, n.lits));
            if (st == TYPE_NATIVE && rec->conditional) n.keep(natives::branching(native::entry_of(s)));
            n.pure = pure_callee_q(s, rec, n.quick, n.args, n.lits);
            TNode* kids[MAX_CALL_ARGS];
            compile_args(t, cells, pos + 1, tail, n, kids, depth);
            if (circuit_q(s, n, kids)) {
                n.keep(walk_of(s));
                n.pure = true;
            }
            // An exit (break, continue, exit, return) of its own spec, its
            // argument one that may be pure.
            if (const natives::Exiting* x = st == TYPE_NATIVE ? natives::exiting(native::entry_of(s)) : nullptr;
                x && n.args == u32{x->value} && !n.lits && n.kids == n.args && (!n.args || kids[0]->pure))
                n.op = Op::EXIT, n.pure = false;
            // A conditional whose blocks stand literally after its condition.
            if (n.branching() && n.kids == n.args && n.args == 1 + n.branching()->blocks) {
                bool blocks = true;
                for (u32 k = 1; k < n.args; k++)
                    blocks = blocks && kids[k]->op == Op::LITERAL && TYPE_OF(&kids[k]->held) == TYPE_BLOCK;
                if (blocks) {
                    n.op = Op::BRANCH;
                    n.pure = kids[0]->pure;
                }
            }
            return add(t, n, kids);
        }
        case TYPE_SET_WORD:
        case TYPE_SET_PATH: {
            // The store's word (SET) or path (SET_PATH), its value one expression.
            if (pos + 1 >= tail) return nullptr;
            if (type == TYPE_SET_WORD) {
                n.op = Op::SET;
                n.word = *c;
            } else {
                n.op = Op::SET_PATH;
                n.held = *c;
                find_field(n);
            }
            TNode* k = compile_expr(t, cells, pos + 1, tail, false, depth + 1);
            n.kids = 1;
            n.end = k->end;
            return add(t, n, &k);
        }
        case TYPE_PAREN:
            n.op = Op::PAREN;
            n.held = *c;
            n.pure = true;
            return add(t, n);
        case TYPE_PATH: {
            Cell v;
            if (!path_value(c, &v)) return compile_path_call(t, cells, pos, tail, depth);
            n.op = Op::PATH;
            n.held = *c;
            n.pure = true;
            find_field(n);
            return add(t, n);
        }
        default:
            return nullptr;
    }
}

// A word's slot where it is found without a call: in the global context
// while its memo is current, in a function's context on the stack or in an
// object's. Null for any other (the global context's memo gone stale: the
// caller goes its slower way, which looks the word up in full and makes
// the memo again).
[[gnu::always_inline]] inline const Cell* near_slot(const Cell* w) {
    const memory::BufferMemo& memo = memory::buffer_memo;
    const node_t n = w->data1;
    const u32 idx = w->data3;
    if (n == memo.key && idx < memo.count) return memo.cells + idx;
    if (!n || static_cast<i32>(idx) < 0) return nullptr;
    const Cell* ctx = context::TO_CTX(n);
    const u32 values = ctx->data2;
    if (!values) return nullptr;
    if (context::on_stack_q(ctx)) return at<Cell>(values) + idx;
    // An object's: its values a series.
    if (n == context::global) return nullptr;
    const SeriesBuffer* b = GET_BUFFER(values);
    if (idx >= b->used_bytes() / sizeof(Cell)) return nullptr;
    return reinterpret_cast<const Cell*>(const_cast<SeriesBuffer*>(b)->head()) + idx;
}

// A WORD node's slot: a global word's through the memo, one of a
// function's context read from the context at once (null while the
// function does not run); any other as peek_slot finds it, or where NEAR
// as near_slot does (null for a global word's where the memo is stale).
template <bool NEAR = false>
[[gnu::always_inline]] inline const Cell* word_slot(const TNode& k) {
    const memory::BufferMemo& memo = memory::buffer_memo;
    if (k.word.data1 == memo.key && k.word.data3 < memo.count) return memo.cells + k.word.data3;
    if (k.local) {
        const u32 values = context::TO_CTX(k.word.data1)->data2;
        return values ? at<Cell>(values) + k.word.data3 : nullptr;
    }
    if constexpr (NEAR) return near_slot(&k.word);
    else return context::peek_slot(&k.word);
}

// An operand of a number operator's variant, read in line: a word's
// value, a literal or an object's field (FIELD); null for none.
[[gnu::always_inline]] inline const Cell* number_operand(TNode& k, Cell* field) {
    if (k.op == Op::WORD) return word_slot(k);
    if (k.op == Op::LITERAL) return &k.held;
    return k.op == Op::FIELD && field_value(k, field) ? field : nullptr;
}

// The variant an operator node of operands `left` and `right` (pure) starts
// as: one of two numbers read in line where its operands are words,
// fields or literals (a word or field among them), of the types the
// variant takes now (an operator that meets others becomes OPERATOR for
// good).
Op number_variant(TNode& left, TNode& right, FastOp kind) {
    if ((left.op != Op::WORD && left.op != Op::FIELD && left.op != Op::LITERAL) || TYPE_OF(&left.next) != TYPE_UNSET ||
        TYPE_OF(&right.next) != TYPE_UNSET || (right.op != Op::WORD && right.op != Op::LITERAL && right.op != Op::FIELD))
        return Op::OPERATOR;
    Cell fa, fb;
    const Cell* a = number_operand(left, &fa);
    const Cell* b = number_operand(right, &fb);
    // Two literals: the generic operator's (no word to read).
    if (!a || !b || (left.op == Op::LITERAL && right.op == Op::LITERAL)) return Op::OPERATOR;
    const u32 at = TYPE_OF(a), bt = TYPE_OF(b);
    if (left.op == Op::FIELD || right.op == Op::FIELD)
        return actions::number_q(a) && actions::number_q(b) ? Op::FIELD_OPERATOR : Op::OPERATOR;
    // An integer quotient may be a float!: the generic operator's.
    if (at == TYPE_INTEGER && bt == TYPE_INTEGER) return kind == actions::FAST_DIV ? Op::OPERATOR : Op::INT_OPERATOR;
    // Floats' `=` and `<>` compare with a tolerance, never in line.
    if ((at == TYPE_FLOAT || bt == TYPE_FLOAT) && at - TYPE_INTEGER <= 1u && bt - TYPE_INTEGER <= 1u &&
        kind != actions::FAST_EQ && kind != actions::FAST_NE)
        return Op::FLOAT_OPERATOR;
    return Op::OPERATOR;
}

// The operator family: OPERATOR and its variants.
[[gnu::always_inline]] inline bool operator_q(const TNode& n) {
    return n.op >= Op::OPERATOR && n.op <= Op::FIELD_OPERATOR;
}

// An expression's root: where it is a pure operator over another, its
// chain made (see pure_chain).
TNode* chained(Tree& t, TNode* root) {
    if (root->op != Op::OPERATOR || !root->pure || !operator_q(*root->kid[0])) return root;
    u32 count = 1;
    TNode* first = root->kid[0];
    for (; operator_q(*first); first = first->kid[0]) count++;
    // Two operators, the inner one a variant that reads its words or
    // literals in line, go as fast one inside the other.
    if (count < 3 && (root->kid[0]->op == Op::INT_OPERATOR || root->kid[0]->op == Op::FLOAT_OPERATOR)) return root;
    Chain* c = static_cast<Chain*>(t.take(sizeof(Chain) + (count - 1) * sizeof(TNode*)));
    c->first = first;
    c->count = count;
    TNode* o = root;
    for (u32 i = count; i-- > 0; o = o->kid[0]) c->ops[i] = o;
    root->keep(c);
    return root;
}

// An expression of mode `prefix`: its operand, then (not prefix) the
// operators after it.
TNode* compile_expr(Tree& t, const Cell* cells, u32 pos, u32 tail, bool prefix, u32 depth) {
    if (depth >= MAX_TREE_DEPTH || pos >= tail) return generic_node(t, pos, prefix);
    TNode* node = compile_operand(t, cells, pos, tail, depth);
    if (!node) return generic_node(t, pos, prefix);
    node->prefix = prefix;
    if (prefix) return node;
    for (;;) {
        const u32 next = node->end;
        if (next == UNKNOWN_END || next >= tail || TYPE_OF(cells + next) != TYPE_WORD) return chained(t, node);
        const Cell* s = context::peek_slot(cells + next);
        if (!s) return generic_node(t, pos, prefix);
        if (TYPE_OF(s) != TYPE_OP || ++depth >= MAX_TREE_DEPTH) {
            // Checked as it runs: a word may come to hold an operator.
            node->next = cells[next];
            return chained(t, node);
        }
        Cell fn = *s;
        set_type(&fn, op::wrapped_type(&fn));
        const CallRecord* rec = compile_record(t, &fn);
        if (!rec || (rec->shape & (interpreter::SHAPE_ARGS_MASK | interpreter::SHAPE_LIT_MASK)) != 2 ||
            (TYPE_OF(&fn) != TYPE_FUNCTION && rec->slots) || next + 1 >= tail)
            return generic_node(t, pos, prefix);
        node->prefix = true;
        TNode o = blank(Op::OPERATOR, pos, false);
        o.at = next;
        o.held = *s;
        o.word = cells[next];
        o.rec = rec;
        o.seen = context::callables_epoch;
        o.kind = static_cast<int8_t>(interpreter::fast_op_of(s));
        TNode* right = compile_operand(t, cells, next + 1, tail, depth);
        if (!right) right = generic_node(t, next + 1, true);
        o.kids = 2;
        o.end = right->end;
        o.pure = o.kind != actions::FAST_NONE && node->pure && right->pure;
        if (o.pure) o.op = number_variant(*node, *right, static_cast<FastOp>(o.kind));
        TNode* kids[2] = {node, right};
        node = add(t, o, kids);
    }
}

// The root node of the statement at `pos` of a block run from form `f`,
// compiled at its first run; null where it runs the generic way.
[[gnu::noinline]] TNode* compile_root(Form* f, const Cell* code, u32 pos) {
    Tree* t = f->tree;
    if (pos >= t->count) return nullptr;
    TNode* r = t->roots[pos];
    if (!r) [[unlikely]] {
        Tree::Waiting* w = nullptr;
        for (Tree::Waiting& e : t->waiting)
            if (e.runs && e.pos == pos) w = &e;
        if (w && --w->runs) return nullptr;
        const SeriesBuffer* b = block::buffer_of(code);
        const u32 tail = interpreter::cell_count(b);
        t->unseen = false;
        r = compile_expr(*t, block::cells_of(b), pos, tail, false, 0);
        if (t->failed || r->op == Op::GENERIC) r = generic_root;
        // Run as compiled this time, kept once no callee was unseen.
        if (t->unseen && !t->failed && t->retries < MAX_RETRIES)
            for (Tree::Waiting& e : t->waiting)
                if (!e.runs || &e == w) {
                    e.pos = pos;
                    e.runs = 1u << (t->retries < MAX_WAIT_LOG ? t->retries : MAX_WAIT_LOG);
                    t->retries++;
                    return r == generic_root ? nullptr : r;
                }
        t->roots[pos] = r;
    }
    return r == generic_root ? nullptr : r;
}
[[gnu::always_inline]] inline TNode* root_at(Form* f, const Cell* code, u32 pos) {
    const Tree* t = f->tree;
    TNode* r;
    if (pos >= t->count || !(r = t->roots[pos])) [[unlikely]]
        return compile_root(f, code, pos);
    return r == generic_root ? nullptr : r;
}

// A paren's form (into *pf) and the root of its first statement, kept in
// the node while that form is: null where it has no valid form or no
// statement, or that one has no tree.
[[gnu::noinline]] TNode* paren_root_slow(TNode& n, Form*& pf) {
    Form*& kept = kept_form(n);
    pf = again_form(&n.held, kept);
    n.has = TNode::Has::NOTHING;
    const u32 head = series_head(&n.held);
    if (!pf || !pf->valid || head >= pf->count) return nullptr;
    TNode* r = root_at(pf, &n.held, head);
    if (r && kept == pf) n.has = TNode::Has::INNER, n.what.inner_ = r;
    return r;
}
[[gnu::always_inline]] inline TNode* paren_root(TNode& n, Form*& pf) {
    Form* const kept = kept_form(n);
    if (kept && kept->valid && n.has == TNode::Has::INNER) [[likely]] {
        pf = kept;
        return n.what.inner_;
    }
    return paren_root_slow(n, pf);
}


// Whether the node's callee word still holds what it was compiled for. A
// global word's slot is written through note_store, which moves the
// callables epoch where a callee was overwritten; other words (a
// function's arguments, a loop's variable) are laid without it.
[[gnu::always_inline]] inline bool holds(TNode& n) {
    if (n.seen == context::callables_epoch && n.word.data1 == context::global) [[likely]] return true;
    const Cell* s = context::peek_slot(&n.word);
    if (!s || !same_cell(s, &n.held)) return false;
    n.seen = context::callables_epoch;
    return true;
}

// Whether the word after a node's value holds an operator now.
[[gnu::noinline]] bool operator_next_far(const TNode& n) {
    const Cell* v = context::peek_slot(&n.next);
    return !v || TYPE_OF(v) == TYPE_OP;
}
[[gnu::always_inline]] inline bool operator_next(const TNode& n) {
    if (TYPE_OF(&n.next) != TYPE_WORD) [[likely]] return false;
    const Cell* v = near_slot(&n.next);
    return v ? TYPE_OF(v) == TYPE_OP : operator_next_far(n);
}

// ---- pure evaluation
// A node whose value comes without anything that can fail, allocate, run
// code or be seen (values, words holding them, path reads, number
// operators, quick natives and actions of such operands, a paren of one
// such expression) evaluated without frames or pushes: its value into
// *out, the steps the generic way would take counted into `steps`. False,
// having done nothing, where it is not so now. The caller makes sure of
// the stacks' room (quiet_room_q) and takes the steps.
bool pure_operator(TNode& n, Cell* out, u32& steps, u32 depth);
template <Op VARIANT>
bool pure_number_operator(TNode& n, Cell* out, u32& steps, u32 depth);
bool pure_field_operator(TNode& n, Cell* out, u32& steps, u32 depth);
bool pure_other(TNode& n, Cell* out, u32& steps, u32 depth);
bool pure_paren(TNode& n, Cell* out, u32& steps, u32 depth);
bool pure_call(TNode& n, Cell* out, u32& steps, u32 depth);
// The kinds a node's value is read in line, where no word stands after
// it: literals, words and number operators. Where INLINE, the others go
// to pure_other.
template <bool INLINE>
[[gnu::always_inline]] inline bool pure_node(TNode& n, Cell* out, u32& steps, u32 depth) {
    ZAV_DISPATCHED(n.op);
    switch (n.op) {
        case Op::LITERAL:
            *out = n.held;
            return true;
        case Op::WORD: {
            const Cell* s = word_slot(n);
            if (!s || !held_plain_q(TYPE_OF(s))) return false;
            *out = *s;
            return true;
        }
        case Op::OPERATOR:
            return pure_operator(n, out, steps, depth);
        case Op::INT_OPERATOR:
            return pure_number_operator<Op::INT_OPERATOR>(n, out, steps, depth);
        case Op::FLOAT_OPERATOR:
            return pure_number_operator<Op::FLOAT_OPERATOR>(n, out, steps, depth);
        case Op::FIELD_OPERATOR:
            return pure_field_operator(n, out, steps, depth);
        case Op::CALL:
            if constexpr (INLINE) return pure_call(n, out, steps, depth);
            else return false;
        case Op::PAREN:
            if constexpr (INLINE) return pure_paren(n, out, steps, depth);
            else return false;
        default:
            if constexpr (INLINE) return pure_other(n, out, steps, depth);
            else return false;
    }
}
[[gnu::always_inline]] inline bool pure(TNode& n, Cell* out, u32& steps, u32 depth) {
    // A word after the value (most statements have the next one's) that
    // holds an operator now would take the value as its left operand.
    if (operator_next(n)) return false;
    return pure_node<true>(n, out, steps, depth);
}

// INT_OPERATOR and FLOAT_OPERATOR: the generic operator's work where the
// variant's guard holds, in line (the float variant's numbers are any that
// fast_compute takes); else the node becomes OPERATOR and goes its way.
template <Op VARIANT>
[[gnu::noinline]] bool pure_number_guarded(TNode& n, Cell* out, u32& steps, u32 depth) {
    const TNode& left = *n.kid[0];
    const TNode& right = *n.kid[1];
    const Cell* a = left.op == Op::LITERAL ? &left.held : word_slot(left);
    const Cell* b = right.op == Op::LITERAL ? &right.held : word_slot(right);
    bool guard = a && b && holds(n);
    if constexpr (VARIANT == Op::INT_OPERATOR) guard = guard && TYPE_OF(a) == TYPE_INTEGER && TYPE_OF(b) == TYPE_INTEGER;
    if (guard) {
        *out = *a;
        const FastOp kind = static_cast<FastOp>(n.kind);
        bool done;
        if constexpr (VARIANT == Op::INT_OPERATOR)
            done = actions::integer_compute_quick(kind, out, static_cast<i32>(a->data2), static_cast<i32>(b->data2));
        else
            done = actions::fast_compute(kind, out, b);
        if (done) [[likely]] {
            ZAV_REACHED(VARIANT);
            steps += steps_of(VARIANT);
            return true;
        }
    }
    n.op = info(n.op).generic;
    return pure_operator(n, out, steps, depth);
}
// INT_OPERATOR's and FLOAT_OPERATOR's work where the guard holds at once:
// their operands' words found without a call, numbers of the variant's
// types, the operator's word holding it still and (integers) no overflow.
// Its value into *out; false, nothing done, else.
template <Op VARIANT>
[[gnu::always_inline]] inline bool number_operator_quick(const TNode& n, Cell* out) {
    const TNode& left = *n.kid[0];
    const TNode& right = *n.kid[1];
    const Cell* a = left.op == Op::LITERAL ? &left.held : word_slot<true>(left);
    const Cell* b = right.op == Op::LITERAL ? &right.held : word_slot<true>(right);
    if (!a || !b || n.seen != context::callables_epoch || n.word.data1 != context::global) [[unlikely]]
        return false;
    const FastOp kind = static_cast<FastOp>(n.kind);
    if constexpr (VARIANT == Op::INT_OPERATOR) {
        if (TYPE_OF(a) != TYPE_INTEGER || TYPE_OF(b) != TYPE_INTEGER) [[unlikely]]
            return false;
        Cell r = *a;
        if (!actions::integer_compute_quick(kind, &r, static_cast<i32>(a->data2), static_cast<i32>(b->data2)))
            [[unlikely]] return false;
        *out = r;
        return true;
    } else {
        if (!actions::number_q(a) || !actions::number_q(b)) [[unlikely]] return false;
        Cell r = *a;
        if (!actions::fast_compute(kind, &r, b)) [[unlikely]] return false;
        *out = r;
        return true;
    }
}
// INT_OPERATOR and FLOAT_OPERATOR: in line where number_operator_quick
// takes it, the rest (any other case) in full.
template <Op VARIANT>
[[gnu::noinline]] bool pure_number_operator(TNode& n, Cell* out, u32& steps, u32 depth) {
    if (number_operator_quick<VARIANT>(n, out)) [[likely]] {
        ZAV_REACHED(VARIANT);
        steps += steps_of(VARIANT);
        return true;
    }
    return pure_number_guarded<VARIANT>(n, out, steps, depth);
}

// FIELD_OPERATOR: the operands (a field, and a word, field or literal)
// read in line, the generic operator's work where both are numbers; else
// the node becomes OPERATOR and goes its way.
[[gnu::noinline]] bool pure_field_operator(TNode& n, Cell* out, u32& steps, u32 depth) {
    Cell fa, fb;
    const Cell* a = number_operand(*n.kid[0], &fa);
    const Cell* b = number_operand(*n.kid[1], &fb);
    if (a && b && holds(n) && actions::number_q(a) && actions::number_q(b)) {
        *out = *a;
        if (actions::fast_compute(static_cast<FastOp>(n.kind), out, b)) [[likely]] {
            ZAV_REACHED(Op::FIELD_OPERATOR);
            steps += steps_of(Op::FIELD_OPERATOR);
            return true;
        }
    }
    n.op = Op::OPERATOR;
    return pure_operator(n, out, steps, depth);
}

// False for an operator or call that was not pure this time. Where an
// operand was found never pure (a paren of a call), the node is never pure
// either: not tried again.
[[gnu::noinline, gnu::cold]] bool refused(TNode& n) {
    for (u32 i = 0; i < n.kids; i++)
        if (!n.kid[i]->pure) n.pure = false;
    return false;
}

// An operand of a chain: a word's value, a literal, an object's field
// (FIELD, read into *tmp), else the node's pure value into *tmp; null
// where it is not pure now.
[[gnu::always_inline]] inline const Cell* chain_operand(TNode& k, Cell* tmp, u32& steps, u32 depth) {
    if (TYPE_OF(&k.next) == TYPE_UNSET) [[likely]] {
        if (k.op == Op::WORD) {
            const Cell* s = word_slot<true>(k);
            return s ? s : context::peek_slot(&k.word);
        }
        if (k.op == Op::LITERAL) return &k.held;
        if (k.op == Op::FIELD) return field_value(k, tmp) ? tmp : nullptr;
    }
    return pure(k, tmp, steps, depth) ? tmp : nullptr;
}

// An operator chain's value (see Chain), as its nodes evaluated pure one
// inside the other make it, in one loop: each operator's guard and number
// operands, its work in line while a float! meets a float! (the value kept
// out of its cell meanwhile), else as fast_compute does it. False, nothing
// done, where anything is not so now (its nodes then go their own way,
// which finds what).
[[gnu::noinline]] bool pure_chain(const Chain& c, Cell* out, u32& steps, u32 depth) {
    u32 taken = c.count * steps_of(Op::OPERATOR);
    Cell acc, tmp;
    const Cell* a = chain_operand(*c.first, &tmp, taken, depth + 1);
    if (!a || !actions::number_q(a)) return false;
    acc = *a;
    bool real = TYPE_OF(&acc) == TYPE_FLOAT;
    double x = real ? cell_float(&acc) : 0.0;
    for (u32 i = 0; i < c.count; i++) {
        TNode& o = *c.ops[i];
        if (!holds(o)) return false;
        const Cell* b = chain_operand(*o.kid[1], &tmp, taken, depth + 1);
        if (!b) return false;
        const FastOp kind = static_cast<FastOp>(o.kind);
        if (real && TYPE_OF(b) == TYPE_FLOAT && kind <= actions::FAST_MUL) {
            const double y = cell_float(b);
            x = kind == actions::FAST_ADD ? x + y : kind == actions::FAST_SUB ? x - y : x * y;
            continue;
        }
        if (real) actions::float_in_place(&acc, x);
        if (!actions::number_q(b) || !actions::fast_compute(kind, &acc, b)) return false;
        real = TYPE_OF(&acc) == TYPE_FLOAT;
        if (real) x = cell_float(&acc);
    }
    if (real) actions::float_in_place(&acc, x);
    steps += taken;
    *out = acc;
    return true;
}

// OPERATOR.
[[gnu::noinline]] bool pure_operator(TNode& n, Cell* out, u32& steps, u32 depth) {
    if (!n.pure || depth >= MAX_PURE_DEPTH) return false;
    if (n.has == TNode::Has::CHAIN && pure_chain(*n.what.chain_, out, steps, depth)) return true;
    Cell a, b;
    if (!pure(*n.kid[0], &a, steps, depth + 1) || !holds(n) || !actions::number_q(&a) ||
        !pure(*n.kid[1], &b, steps, depth + 1) || !actions::number_q(&b) ||
        !actions::fast_compute(static_cast<FastOp>(n.kind), &a, &b))
        return refused(n);
    steps += CALL_STEP + EXPRESSION_STEP;
    *out = a;
    return true;
}

bool pure_circuit(TNode& n, Cell* out, u32& steps, u32 depth);
// The branch a walk found (its position in the walk's block) and the steps
// taken to it, where it could not go on before its frames.
struct Found {
    u32 branch;
    u32 steps;
};
bool pure_case(TNode& n, Cell* out, u32& steps, u32 depth, Found* found = nullptr);
bool pure_branch(TNode& n, Cell* out, u32& steps, u32 depth);
bool pure_function_call(TNode& n, const Cell* fn, const CallRecord* rec, Cell* out, u32& steps, u32 depth);
bool pure_path_call(TNode& n, Cell* out, u32& steps, u32 depth);
bool pure_unquick(TNode& n, Cell* out, u32& steps, u32 depth);

// Paths, calls of quick callees and parens, and the kinds pure_node
// reads where a word stands after them.
// A call of a callee with a quick answer, its arguments pure: apart from
// the other kinds, whose code needs more registers saved at each entry.
[[gnu::noinline]] bool pure_call(TNode& n, Cell* out, u32& steps, u32 depth) {
    if (!n.pure || depth >= MAX_PURE_DEPTH) return false;
    if (!n.quick) [[unlikely]] return pure_unquick(n, out, steps, depth);
    if (!holds(n)) return false;
    Cell a[3];
    for (u32 i = 0; i < n.args; i++) {
        if (!pure(*n.kid[i], a + i, steps, depth + 1)) return refused(n);
        if (!(n.rec->type_bits[i] >> TYPE_OF(a + i) & 1)) return false;
    }
    if (!interpreter::record_current(n.rec, function::more_of(&n.held)) || !n.quick(a, out)) return false;
    ZAV_REACHED(Op::CALL);
    steps += CALL_STEP + n.args * EXPRESSION_STEP;
    return true;
}

// The calls pure_call takes that have no quick answer: through a path, of
// `any` or `all`, of a function.
[[gnu::noinline]] bool pure_unquick(TNode& n, Cell* out, u32& steps, u32 depth) {
    if (n.has == TNode::Has::PATH_CALL) return pure_path_call(n, out, steps, depth);
    if (!holds(n)) return false;
    if (n.has == TNode::Has::CIRCUIT)
        return n.what.circuit_->paired ? pure_case(n, out, steps, depth) : pure_circuit(n, out, steps, depth);
    return pure_function_call(n, &n.held, n.rec, out, steps, depth);
}

bool pure_case_branch(Form* bf, const Cell* block, u32 pos, Cell* out, u32& taken, u32 depth, bool* never);
u32 case_walk(TNode& n);

// The form of a walk's literal block (into *block) where its call may be
// evaluated pure: null where its record is not current, its block not of
// its type or not of the running code's kind, or no room.
[[gnu::always_inline]] inline Form* walk_form(TNode& n, Cell* block) {
    TNode& b = *n.kid[0];
    if (!interpreter::record_current(n.rec, function::more_of(&n.held)) ||
        !(n.rec->type_bits[0] >> TYPE_OF(&b.held) & 1) || !machine_stack::room_q(QUIET_LEVEL_BYTES))
        return nullptr;
    *block = b.held;
    Form* bf = again_form(block, kept_form(b));
    return bf && bf->valid && bf->library == interpreter::in_library ? bf : nullptr;
}

// `any` or `all` over a literal block whose expressions are pure: walked
// as the native walks it (see natives::ShortCircuit), each expression
// evaluated pure with the step the native's walk takes for it.
[[gnu::noinline]] bool pure_circuit(TNode& n, Cell* out, u32& steps, u32 depth) {
    Cell block;
    Form* bf = walk_form(n, &block);
    if (!bf) return false;
    const natives::ShortCircuit& sc = *n.what.circuit_;
    u32 taken = CALL_STEP + EXPRESSION_STEP;
    Cell v;
    make_cell(&v, TYPE_NONE);
    bool stopped = false;
    for (u32 pos = series_head(&block); pos < bf->count;) {
        TNode* r = root_at(bf, &block, pos);
        if (!r || r->end > bf->count) return false;
        if (!r->pure) {
            n.pure = false;  // an expression never pure: the native's walk from now on
            return false;
        }
        taken += EXPRESSION_STEP;
        if (!pure(*r, &v, taken, depth + 1)) return false;
        pos = r->end;
        if (logic::is_true(&v) == sc.stop_when) {
            stopped = true;
            break;
        }
    }
    if (stopped ? !sc.keep_stop : !sc.keep_last) make_cell(&v, TYPE_NONE);
    *out = v;
    steps += taken;
    return true;
}

// `case`'s conditions in its block (whose form is `bf`) evaluated pure in
// turn, each with the step its native's walk takes for it (added to
// `taken`), a false one's branch skipped (one cell, whatever it holds):
// the position of the branch after the first that holds, bf->count where
// none holds; 0 where one is not pure now or has nothing after it (the
// native raises there). A condition never pure leaves the call to its
// native's walk from now on, inside other expressions and before its
// frames.
u32 case_conditions(TNode& n, Form* bf, const Cell* block, u32& taken, u32 depth) {
    for (u32 pos = series_head(block); pos < bf->count;) {
        TNode* r = root_at(bf, block, pos);
        if (!r || r->end >= bf->count) return 0;
        if (!r->pure) {
            n.pure = false;
            n.never_quiet = true;
            return 0;
        }
        taken += EXPRESSION_STEP;
        Cell v;
        if (!pure(*r, &v, taken, depth)) return 0;
        if (logic::is_true(&v)) return r->end;
        pos = r->end + 1;
    }
    return bf->count;
}

// `case` over a literal block whose conditions are pure, as its native
// walks it (see natives::ShortCircuit's `paired`): the first condition that
// holds, then its branch evaluated pure (see pure_case_branch); none where
// none holds.
// Where `found` is given and a condition held whose branch was not
// evaluated pure, that branch's position and the steps taken to it go there.
[[gnu::noinline]] bool pure_case(TNode& n, Cell* out, u32& steps, u32 depth, Found* found) {
    Cell block;
    Form* bf = walk_form(n, &block);
    if (!bf) return false;
    u32 taken = CALL_STEP + EXPRESSION_STEP;
    const u32 branch = case_conditions(n, bf, &block, taken, depth + 1);
    if (!branch) return false;
    if (branch >= bf->count) {
        make_cell(out, TYPE_NONE);
    } else {
        bool never = false;
        const u32 before = taken;
        if (!pure_case_branch(bf, &block, branch, out, taken, depth, &never)) {
            // A branch never pure: as a conditional's (see pure_branch), the
            // call is not evaluated pure inside other expressions again; its
            // statement still tries the walk before its frames (see
            // case_quiet).
            if (never) n.pure = false;
            if (found) *found = Found{branch, before};
            return false;
        }
    }
    steps += taken;
    return true;
}

// A CALL of an in-place entry whose arguments are pure: the change made
// where the entry makes it and the budget takes the steps counted in
// `steps` and the call's, which are added there; false, nothing changed
// and nothing counted, else. Never inside a pure evaluation: a change made
// there would be made again where a later operand sends the expression the
// generic way.
[[gnu::noinline]] bool in_place_call(TNode& n, Cell* out, u32& steps) {
    if (n.kids != n.args || operator_next(n) || !holds(n) ||
        !interpreter::record_current(n.rec, function::more_of(&n.held)))
        return false;
    u32 taken = steps + CALL_STEP + n.args * EXPRESSION_STEP;
    Cell a[MAX_QUICK_ARGS];
    for (u32 i = 0; i < n.args; i++) {
        TNode& k = *n.kid[i];
        if (!k.pure) {
            n.has = TNode::Has::NOTHING;  // never pure again: not tried again
            return false;
        }
        if (!pure(k, a + i, taken, 1) || !(n.rec->type_bits[i] >> TYPE_OF(a + i) & 1)) return false;
    }
    if (!budget::fits(taken) || !n.what.in_place_(a, out)) return false;
    steps = taken;
    return true;
}

// A conditional's condition evaluated pure into *cond, the steps of its
// call and arguments (as run_call counts them) with the condition's added
// to `steps`: false where it is not pure now or the native would raise on
// it (a type its spec refuses, an unset `either` raises for).
[[gnu::always_inline]] inline bool pure_condition(TNode& n, Cell* cond, u32& steps, u32 depth) {
    const natives::Branching& br = n.branches();
    steps += CALL_STEP + (1 + br.blocks) * EXPRESSION_STEP;
    return pure(*n.kid[0], cond, steps, depth) && (n.rec->type_bits[0] >> TYPE_OF(cond) & 1) &&
           !(br.unset_raises && TYPE_OF(cond) == TYPE_UNSET);
}
// The block a condition chooses, as the native chooses it: 1 or 2, 0 for none.
[[gnu::always_inline]] inline u32 chosen_block(const natives::Branching& br, const Cell* cond) {
    return logic::is_true(cond) == br.when ? 1 : br.blocks == 2 ? 2 : 0;
}

// The root of the first statement of a conditional's literal block `b`,
// from the form kept for it (its form into `bf`); null where it has no form
// of the running code's kind, or no statement.
[[gnu::always_inline]] inline TNode* block_root(TNode& b, Form*& bf) {
    Cell block = b.held;
    bf = again_form(&block, kept_form(b));
    const u32 head = series_head(&block);
    if (!bf || !bf->valid || bf->library != interpreter::in_library || head >= bf->count) return nullptr;
    return root_at(bf, &block, head);
}

// A conditional's block found never quiet (see branch_quiet) for the form
// still kept for it.
[[gnu::always_inline]] inline bool loud_q(const TNode& b) {
    return b.loud && b.seen == collector::cycles && b.form && b.form->valid;
}

// The branch of `case` at `pos` of its block (whose form is `bf`)
// evaluated pure as its native takes it: a block evaluated (its evaluate
// step, then its one statement, which takes no function's call: see
// pure_branch), any other value the expression there. Its value into
// *out, its steps into `taken`; false where it is not so now, and *never
// set where it is found never so (a block of no one pure expression, or an
// expression not pure).
bool pure_case_branch(Form* bf, const Cell* block, u32 pos, Cell* out, u32& taken, u32 depth, bool* never) {
    TNode* b = root_at(bf, block, pos);
    if (!b || b->end > bf->count) return false;
    if (b->op != Op::LITERAL || TYPE_OF(&b->held) != TYPE_BLOCK) {
        if (!b->pure) return !(*never = true);
        taken += EXPRESSION_STEP;
        return pure(*b, out, taken, depth + 1);
    }
    Form* f;
    TNode* r = block_root(*b, f);
    if (!r || r->end != f->count || !r->pure || r->deep) {
        // Its form found, and no one pure expression in it (none, a
        // statement the generic way's, or more than one).
        *never = f && f->valid && f->library == interpreter::in_library;
        return false;
    }
    taken += BLOCK_STEP + EXPRESSION_STEP;
    return pure(*r, out, taken, depth + 2);
}

// The branch found for the statement now running before its frames opened
// (see run_chosen): set only around that statement's run, so nothing else
// ever reads it.
struct CaseFound {
    const TNode* node = nullptr;
    Found found;
};
CaseFound case_found;

// `case` (CALL of a paired walk) in its open frame, its block laid: its
// conditions evaluated pure up to the first that holds, their steps taken
// (see natives::case_chosen). The position of that one's branch; 0, having
// done nothing, where the native must walk (a condition not pure now, a
// condition with nothing after it, none that holds).
u32 case_walk(TNode& n) {
    if (case_found.node == &n) [[unlikely]] {
        // Its conditions' steps (the call's and its block's are taken by now).
        const Found f = case_found.found;
        case_found.node = nullptr;
        budget::steps(f.steps - CALL_STEP - EXPRESSION_STEP);
        return f.branch;
    }
    if (!quiet_room_q()) return 0;
    Cell block;
    Form* bf = walk_form(n, &block);
    if (!bf) return 0;
    u32 taken = 0;
    const u32 branch = case_conditions(n, bf, &block, taken, 0);
    if (!branch || branch >= bf->count || !budget::fits(taken)) return 0;
    budget::steps(taken);
    return branch;
}

// A conditional (`if`, `unless`, `either`) whose condition is pure and
// whose branch it chooses is one pure expression that takes no function's
// call (or is none to take): its value as the native's call makes it, with
// the steps run_branch and take_chosen count (the call's and its
// arguments', the branch's evaluate step and its one statement's). A
// branch that is not so makes the node never pure (the native's call in
// its frames from now on).
[[gnu::noinline]] bool pure_branch(TNode& n, Cell* out, u32& steps, u32 depth) {
    const natives::Branching& br = n.branches();
    if (!n.pure || depth >= MAX_PURE_DEPTH || operator_next(*n.kid[br.blocks]) || !holds(n) ||
        !interpreter::record_current(n.rec, function::more_of(&n.held)) ||
        stack::frame_top + QUIET_FRAMES + 2 * (depth + 2) > stack::frame_end ||
        stack::top + 1 + n.args + QUIET_CELLS >= stack::end || !machine_stack::room_q(QUIET_LEVEL_BYTES))
        return false;
    u32 taken = 0;
    Cell cond;
    if (!pure_condition(n, &cond, taken, depth + 1)) return false;
    const u32 which = chosen_block(br, &cond);
    if (!which) {
        make_cell(out, TYPE_NONE);
        steps += taken;
        return true;
    }
    Form* bf;
    TNode* r = block_root(*n.kid[which], bf);
    if (!r) return false;
    if (r->end != bf->count || !r->pure || r->deep) {
        n.pure = false;
        return false;
    }
    taken += BLOCK_STEP + EXPRESSION_STEP;
    if (!pure(*r, out, taken, depth + 2)) return false;
    steps += taken;
    return true;
}

// The value an exit's call (EXIT, its guard held and its record current)
// carries: its argument evaluated pure and of its type, or unset for an
// exit of none; the call's steps and its argument's added to `steps`.
// False where the argument is not so now.
[[gnu::always_inline]] inline bool exit_value(TNode& n, const natives::Exiting& x, Cell* v, u32& steps, u32 depth) {
    steps += steps_of(Op::EXIT);
    *v = Cell{TYPE_UNSET, 0, 0, 0};
    if (!x.value) return true;
    steps += EXPRESSION_STEP;
    return pure(*n.kid[0], v, steps, depth) && (n.rec->type_bits[0] >> TYPE_OF(v) & 1);
}

// A node's record made current again after a collection (records are
// read again from their callees, nothing allocated): false where its
// callee has none alike now. The framed ways find theirs again as they run;
// a node that only ever runs pure (an exit in a body run pure) does here.
[[gnu::always_inline]] inline bool record_again(TNode& n) {
    if (interpreter::record_current(n.rec, function::more_of(&n.held))) [[likely]] return true;
    const CallRecord* rec = record_alike(&n.held, n.args, n.lits);
    if (!rec) return false;
    n.rec = rec;
    return true;
}

// How a pure evaluation of a function's body's statement went: not pure
// now, its branch not compiled yet (no miss: see pure_function_call),
// never pure, done (ON: the body goes on), or the function returned.
enum class Guard { NOT_NOW, NOT_YET, NEVER, ON, RETURNED };

// A set-word statement of a function's body evaluated pure (see
// pure_body), of one of the call's own cells laid in [a, end), which the
// call drops: a store seen outside them could not be undone where the
// evaluation fails. Its value (pure, never unset) stored and into *out,
// its steps added to `taken`.
Guard pure_local_set(TNode& r, Cell* a, Cell* end, Cell* out, u32& taken, u32 depth) {
    Cell* slot = context::plain_slot(&r.word);
    if (!r.kid[0]->pure || !slot || slot < a || slot >= end) return Guard::NEVER;
    Cell v;
    if (!pure(*r.kid[0], &v, taken, depth) || TYPE_OF(&v) == TYPE_UNSET) return Guard::NOT_NOW;
    context::note_store(slot);
    *slot = v;
    *out = v;
    taken += EXPRESSION_STEP;
    return Guard::ON;
}

// A conditional statement of a function's body evaluated pure (see
// pure_body) whose branch is an exit from the function, as in
// `if x < 0 [return 0]`: its condition pure, the branch it chooses a
// return or exit whose value is pure, a store of one of the call's own
// cells (see pure_local_set), or one pure expression; neither of these last
// two takes a function's call (see pure_branch). The statement's value (none where it
// chooses no branch), or the function's where it returns, into *out; the
// steps as the native's call, its branch and the exit take them added to
// `taken` where it is so now.
[[gnu::noinline]] Guard pure_guard(TNode& r, Cell* a, Cell* end, Cell* out, u32& taken, u32 depth) {
    const natives::Branching& br = r.branches();
    if (operator_next(r) || operator_next(*r.kid[br.blocks]) || !r.kid[0]->pure) return Guard::NEVER;
    if (!holds(r) || !record_again(r)) return Guard::NOT_NOW;
    u32 t = 0;
    Cell cond;
    if (!pure_condition(r, &cond, t, depth + 1)) return Guard::NOT_NOW;
    const u32 which = chosen_block(br, &cond);
    if (!which) {
        make_cell(out, TYPE_NONE);
        taken += t;
        return Guard::ON;
    }
    Form* bf;
    TNode* b = block_root(*r.kid[which], bf);
    if (!b) return bf && bf->valid ? Guard::NOT_NOW : Guard::NOT_YET;
    if (b->end != bf->count) return Guard::NEVER;
    t += BLOCK_STEP + EXPRESSION_STEP;
    if (b->op == Op::SET) {
        if (b->kid[0]->deep) return Guard::NEVER;
        const Guard g = pure_local_set(*b, a, end, out, t, depth + 2);
        if (g == Guard::ON) taken += t;
        return g;
    }
    if (b->op != Op::EXIT) {
        if (!b->pure || b->deep) return Guard::NEVER;
        if (!pure(*b, out, t, depth + 2)) return Guard::NOT_NOW;
        taken += t;
        return Guard::ON;
    }
    const natives::Exiting& x = *natives::exiting(native::entry_of(&b->held));
    if (x.loop || (x.value && (!b->kid[0]->pure || b->kid[0]->deep))) return Guard::NEVER;
    if (!holds(*b) || !record_again(*b)) return Guard::NOT_NOW;
    Cell v;
    if (!exit_value(*b, x, &v, t, depth + 2)) return Guard::NOT_NOW;
    *out = v;
    taken += t;
    return Guard::RETURNED;
}

// The statements of a function's body (its form `bf`) from `pos`, evaluated
// pure over its frame's cells laid in [a, end): each a pure expression or
// a set-word of one of those cells whose value is, the last one's value into
// *out, each statement's step and its own counted into `taken`. False
// where one is not pure now; a body found never so makes the call `n`
// never pure (until its callee changes).
[[gnu::noinline]] Guard pure_body(TNode& n, Form* bf, const Cell* body, u32 pos, Cell* a, Cell* end, Cell* out,
                                   u32& taken, u32 depth) {
    for (;;) {
        TNode* r = root_at(bf, body, pos);
        if (!r || r->end > bf->count) return Guard::NOT_NOW;
        if (r->pure) [[likely]] {
            if (!pure(*r, out, taken, depth)) return Guard::NOT_NOW;
        } else if (r->op == Op::SET) {
            const Guard g = pure_local_set(*r, a, end, out, taken, depth);
            if (g == Guard::NEVER) n.pure = false;
            if (g != Guard::ON) return g;
        } else if (r->op == Op::BRANCH) {
            const Guard g = pure_guard(*r, a, end, out, taken, depth);
            if (g == Guard::NEVER) n.pure = false;
            if (g != Guard::ON) return g;
        } else {
            n.pure = false;
            return Guard::NEVER;
        }
        pos = r->end;
        if (pos >= bf->count) [[likely]] return Guard::ON;
        taken += EXPRESSION_STEP;
    }
}

// A function! (`fn`, its record `rec`) whose body is pure statements (see
// pure_body), called with pure arguments: the body's value read over the
// arguments laid above the top as its frame would hold them (its context
// pointed at them meanwhile), no frame opened. Its steps are the call's as
// the run loop takes them: the call's, its arguments', each statement's.
[[gnu::noinline]] bool pure_function_call(TNode& n, const Cell* fn, const CallRecord* rec, Cell* out, u32& steps,
                                          u32 depth) {
    if (interpreter::trace.active || TYPE_OF(fn) != TYPE_FUNCTION ||
        !interpreter::record_current(rec, function::more_of(fn)) || TYPE_OF(&rec->body) != TYPE_BLOCK)
        return false;
    // Room for what the call's frames would take, at this depth of the
    // pure evaluation (nothing above the tops is taken by it until here).
    const u32 laid = interpreter::laid_cells(rec);
    Cell* const callee = stack::top;
    Cell* const a = callee + 1;
    if (laid > MAX_PURE_LAID || a + laid + QUIET_CELLS >= stack::end ||
        stack::frame_top + QUIET_FRAMES + 2 * (depth + 2) > stack::frame_end ||
        !machine_stack::room_q(QUIET_LEVEL_BYTES))
        return false;
    u32 taken = CALL_STEP + (n.args + 1) * EXPRESSION_STEP;
    Cell args[MAX_QUICK_ARGS];
    for (u32 i = 0; i < n.args; i++) {
        if (!pure(*n.kid[i], args + i, taken, depth + 1)) return refused(n);
        if (!(rec->type_bits[i] >> TYPE_OF(args + i) & 1)) return false;
    }
    // The callee's cell as its frame holds it (the collector reads every
    // cell under the top), its arguments, slots and locals after it; the
    // body's words (compiled now where not yet) read them there.
    *callee = *fn;
    for (u32 i = 0; i < n.args; i++) a[i] = args[i];
    stack::top = interpreter::lay_slots(rec, 0, a + n.args);
    // The refinements a path names (none taking arguments) set.
    if (const PathCall* pc = n.path_call())
        for (u32 k = 0; k < pc->refs.count; k++) make_cell(a + pc->refs.ref[k].at, TYPE_LOGIC, 1);
    Cell* const ctx = context::TO_CTX(function::ctx_of(callee));
    const u32 saved = ctx->data2;
    ctx->data2 = off_of(a);
    bool done = false;
    // A form not made yet (or again, after a collection freed it) is no miss.
    bool miss = false;
    Cell body = rec->body;
    Form* bf = again_form(&body, rec->body_form);
    const u32 head = series_head(&body);
    if (bf && bf->valid) miss = true;
    if (miss && bf->library == interpreter::in_library && head < bf->count) [[likely]] {
        TNode* r = root_at(bf, &body, head);
        if (r && r->end == bf->count && r->pure) [[likely]] {
            done = pure(*r, out, taken, depth + 2);  // one expression
        } else {
            const Guard g = pure_body(n, bf, &body, head, a, a + laid, out, taken, depth + 2);
            done = g == Guard::ON || g == Guard::RETURNED;
            miss = g != Guard::NOT_YET;
        }
    }
    ctx->data2 = saved;
    stack::top = callee;
    if (!done) {
        // A body that keeps failing (a recursion deeper than a pure
        // evaluation goes, an operand of another type each time) is called
        // in its frames from now on.
        if (miss && ++n.fails >= MAX_MISSES) n.pure = false;
        return false;
    }
    n.fails = 0;
    steps += taken;
    return true;
}

// A paren of one expression, its block's tree's.
[[gnu::noinline]] bool pure_paren(TNode& n, Cell* out, u32& steps, u32 depth) {
    if (!n.pure || depth >= MAX_PURE_DEPTH || !machine_stack::room_q(QUIET_LEVEL_BYTES)) return false;
    // Its form kept in the node, made at its second run as run_paren makes
    // it: a paren met only here gets one too.
    Form* pf;
    TNode* r = paren_root(n, pf);
    if (!r) return false;
    if (r->end != pf->count || !r->pure) {
        // Its code compiled to more than one pure expression: not tried
        // again (the paren then runs in its frame for good).
        n.pure = false;
        return false;
    }
    if (!pure(*r, out, steps, depth + 1)) return false;
    steps += BLOCK_STEP + EXPRESSION_STEP;
    return true;
}

// The kinds pure_node does not read in line (pure tested that no operator
// follows).
[[gnu::noinline]] bool pure_other(TNode& n, Cell* out, u32& steps, u32 depth) {
    switch (n.op) {
        case Op::PATH:
            return path_value(&n.held, out);
        case Op::FIELD:
            return field_value(n, out);
        case Op::CALL:
            return pure_call(n, out, steps, depth);
        case Op::BRANCH:
            return pure_branch(n, out, steps, depth);
        default:
            return pure_node<false>(n, out, steps, depth);
    }
}

// ---- running
// Roots of the callees of operators running in the trees (an operator's
// function is not on the value stack, and its right operand may drop its
// word's hold on it). Each opens a frame, so the frame stack bounds them.
constexpr u32 MAX_TREE_CALLEES = CALL_STACK_CELLS + 64;
[[gnu::section(".lbss.zav_cold")]] Cell tree_callees[MAX_TREE_CALLEES];
u32 tree_callee_top = 0;
void mark_tree_callees() {
    for (u32 i = 0; i < tree_callee_top; i++) collector::mark_value(&tree_callees[i]);
}

using interpreter::live_tail;

[[gnu::always_inline]] inline u32 run(Form* f, Cell* code, TNode& n, bool sub, u32 tail);

// The node the generic way: the reference walker's expression at its cell.
[[gnu::noinline]] u32 fallback(Cell* code, const TNode& n, bool sub, u32 tail) {
    return generic(code, n.pos, tail, Mode{n.prefix, sub, false});
}

// The operators after the value at stack::top - 1, from `pos`, the
// reference walker's way: the position after the last.
[[gnu::noinline]] u32 operators_after(Cell* code, u32 pos, u32 tail) {
    Cell* const start = stack::top - 1;
    for (;;) {
        const SeriesBuffer* b = block::buffer_of(code);
        const u32 live = interpreter::cell_count(b);
        if (tail > live) tail = live;
        if (pos >= tail || TYPE_OF(block::cells_of(b) + pos) != TYPE_WORD) return pos;
        const u32 before = pos;
        pos = reference_operator(start, code, pos, tail, true);
        if (exiting() || pos == before) return pos;
    }
}

// The arguments of the open call of `fn` (pushed under its frame) from
// parameter `param` on, each fetched the generic way from `pos`, and
// checked: the position after the last.
[[gnu::noinline]] u32 arguments_after(Form* f, Cell* code, u32 pos, u32 tail, Cell* fn, const CallRecord*& rec,
                                      Cell* name, u32 param, u32 args, const PathCall* pc) {
    const Refinements* const refs = pc ? &pc->refs : nullptr;
    const u32 plain = pc ? pc->plain : args;
    for (; param < args; param++) {
        before_arg(fn, rec, refs, plain, param);
        const u32 live = live_tail(code);
        if (tail > live) tail = live;
        // A parameter taking its argument as it stands (a plain one of a
        // call by word: a path call takes none), as the generic fetch takes it.
        const bool lit = !pc && (rec->shape >> (interpreter::SHAPE_LIT_SHIFT + param) & 1);
        if (pos >= tail) {
            if (lit && (rec->type_bits[param] >> TYPE_UNSET & 1)) {
                make_cell(stack::push_star(), TYPE_UNSET);
                continue;
            }
            interpreter::no_arg(fn, name, param_entry(refs, plain, param));
            return pos;
        }
        if (lit) {
            Cell v = *interpreter::code_at(code, pos);
            const bool ran = interpreter::push_literal_arg(&v, code, pos, tail);
            pos++;
            if (exiting()) [[unlikely]] return pos;
            if (ran) rec = current(rec, fn);
        } else {
            machine_stack::check();
            budget::step();
            pos = generic(code, pos, tail, Mode{false, true, false});
            if (exiting()) [[unlikely]] return pos;
            rec = current(rec, fn);
        }
        if (!lay_arg(fn, rec, name, refs, plain, param)) [[unlikely]] return pos;
    }
    before_arg(fn, rec, refs, plain, param);
    return pos;
}

// A call (CALL or BRANCH) in its frames, as the reference walker makes it.
// PATH: a call through a path (n.path_call()), its refinements' arguments
// after its plain ones; else a word's.
// A pure operator's value (its node's, or a call's argument) into *out, its
// steps taken; false having done nothing. Out of line: a call's loop over
// its other arguments keeps its registers.
[[gnu::noinline]] bool pure_operator_value(TNode& k, Cell* out) {
    u32 steps = 0;
    if (!pure_node<false>(k, out, steps, 0) || !budget::fits(steps)) return false;
    budget::steps(steps);
    return true;
}

// The operator and its variants, one range (see run_call's arguments).
static_assert(static_cast<u32>(Op::INT_OPERATOR) == static_cast<u32>(Op::OPERATOR) + 1 &&
              static_cast<u32>(Op::FLOAT_OPERATOR) == static_cast<u32>(Op::OPERATOR) + 2 &&
              static_cast<u32>(Op::FIELD_OPERATOR) == static_cast<u32>(Op::OPERATOR) + 3);
template <bool PATH>
u32 run_call(Form* f, Cell* code, TNode& n, const Cell* callee, const CallRecord* rec, u32 tail) {
    machine_stack::check();
    budget::step();
    Cell name = n.word;
    Cell* const start = stack::push(callee);
    if (TYPE_OF(start) == TYPE_FUNCTION) stack::mark_kind81(&name);
    else stack::mark_kind82(&name);
    u32 e = n.pos + 1;
    const PathCall* const pc = PATH ? n.path_call() : nullptr;
    for (u32 i = 0; i < n.kids; i++) {
        TNode& k = *n.kid[i];
        if constexpr (PATH) before_arg(start, rec, &pc->refs, pc->plain, i);
        // An argument taken as it stands is no expression of its own.
        if (!(n.lits >> i & 1)) budget::step();
        // A value or a word's, nothing after it: no code runs for it, so the
        // record stays current and the form valid.
        const Cell* v = nullptr;
        Cell computed;
        if (k.op <= Op::WORD && TYPE_OF(&k.next) == TYPE_UNSET) {
            v = k.op == Op::WORD ? word_slot(k) : &k.held;
            if (k.op == Op::GENERIC || (v && !held_plain_q(TYPE_OF(v)))) v = nullptr;
        } else if (operator_q(k) && k.pure && TYPE_OF(&k.next) == TYPE_UNSET &&
                   quiet_room_q() && pure_operator_value(k, &computed)) {
            v = &computed;  // no code ran for it either
        }
        const bool leaf = v;
        if (leaf) {
            stack::push(v);
            e = k.end;
        } else {
            machine_stack::check();
            e = run(f, code, k, true, tail);
            if (exiting()) [[unlikely]] return e;
            rec = current(rec, start);
        }
        if constexpr (PATH) {
            if (!lay_arg(start, rec, &name, &pc->refs, pc->plain, i)) [[unlikely]] return e;
        } else if (!(rec->type_bits[i] >> TYPE_OF(stack::top - 1) & 1)) [[unlikely]] {
            interpreter::expect_arg(start, &name, stack::top - 1, i);
            return e;
        }
        if (leaf) continue;
        if (e != k.end || !f->valid) [[unlikely]] {
            e = arguments_after(f, code, e, tail, start, rec, &name, i + 1, n.args, pc);
            if (exiting()) [[unlikely]] return e;
            goto call;
        }
    }
    if (n.kids < n.args) {
        e = arguments_after(f, code, e, tail, start, rec, &name, n.kids, n.args, pc);
        if (exiting()) [[unlikely]] return e;
    } else if constexpr (PATH) {
        before_arg(start, rec, &pc->refs, pc->plain, n.kids);
    }
call:
    if (n.op == Op::BRANCH) {
        take_branch(n.branches());
    } else if (u32 branch; !PATH && n.has == TNode::Has::CIRCUIT && n.what.circuit_->paired &&
                           (branch = case_walk(n))) {
        interpreter::errors_pending([&] { natives::case_chosen(branch); });
    } else {
        invoke(start, rec, &name, PATH ? &pc->refs : nullptr);
    }
    if (exiting()) [[unlikely]] return e;
    stack::unwind();
    *start = start[1];
    stack::top = start + 1;
    return e;
}

// A conditional's condition found pure where its statement was reached
// before the block's frame opened (see tree_quiet_statements), and the
// branch it chose: the statement at `pos` takes it at once in the frame,
// its steps (`steps`, the condition's and the call's) not taken yet.
struct Chosen {
    u32 pos = UNKNOWN_END;
    u32 steps = 0;
    Cell cond;
    u32 block = 0;  // the block it chose (its argument's place)
};
template <bool BRANCHES>
u32 tree_quiet_statements(Form* f, const Cell* code, u32 pos, u32 tail, Cell* out, Chosen* chosen, TNode** stop);
template <bool CHOSEN = false>
void enter_rest(Form* f, Cell* code, u32 pos, bool chain, const Chosen* chosen = nullptr, TNode* first = nullptr);
u32 take_chosen(TNode& n, const Cell* cond, u32 steps);

// A conditional whose condition is pure: the branch taken at once, its
// statements quietly where they are quiet (as enter runs them before the
// block's frame), the rest in the frames its native runs it in. 0 where the
// condition is not pure now (nothing then done).
[[gnu::always_inline]] inline u32 run_branch(TNode& n) {
    const natives::Branching& br = n.branches();
    TNode& c = *n.kid[0];
    if (!c.pure || !quiet_room_q() || operator_next(*n.kid[br.blocks])) return 0;
    u32 steps = 0;
    Cell cond;
    if (!pure_condition(n, &cond, steps, 0) || !budget::fits(steps)) return 0;
    return take_chosen(n, &cond, steps);
}

// An exit's call (EXIT) made at once, as its native makes it but without
// the native's frame, which the exit would close at once: the pending exit
// left for the frames between here and its target to pass on. `steps`, the
// steps taken on the way to it (not yet counted), with the call's and its
// argument's. False, nothing done, where the guard fails, its argument is
// not pure now or of its type, no target is found (the native's call then
// raises) or the steps do not fit.
[[gnu::noinline]] bool exit_now(TNode& n, u32 steps) {
    if (!holds(n) || !interpreter::record_current(n.rec, function::more_of(&n.held)) || !quiet_room_q() ||
        !machine_stack::room_q(QUIET_LEVEL_BYTES))
        return false;
    const natives::Exiting& x = *natives::exiting(native::entry_of(&n.held));
    Cell v;
    if (!exit_value(n, x, &v, steps, 0)) return false;
    CallFrame* const target = stack::exit_target(x.loop);
    if (!target || !budget::fits(steps)) return false;
    ZAV_REACHED(Op::EXIT);
    budget::steps(steps);
    stack::exit_to(target, x.code, &v);
    return true;
}

// The branch a conditional's pure condition `cond` chooses, taken: the
// steps so far counted, then as run_branch runs it.
[[gnu::always_inline]] inline u32 take_chosen(TNode& n, const Cell* cond, u32 steps) {
    const natives::Branching& br = n.branches();
    budget::steps(steps);
    const u32 chosen = chosen_block(br, cond);
    if (!chosen) {
        make_cell(stack::push_star(), TYPE_NONE);
        return n.end;
    }
    // The branch's step (as the native takes it), then its statements.
    Cell block = n.kid[chosen]->held;
    machine_stack::check();
    budget::step();
    TNode& b = *n.kid[chosen];
    Form* bf = again_form(&block, kept_form(b));
    u32 pos = series_head(&block);
    const bool lean = bf && bf->valid && fast() &&
                      bf->library == interpreter::in_library;
    TNode* stop = nullptr;
    // A branch found never quiet is not tried again.
    if (lean && !(loud_q(b) && b.never_quiet)) {
        Cell v;
        pos = tree_quiet_statements<false>(bf, &block, pos, bf->count, &v, nullptr, &stop);
        if (exiting()) [[unlikely]] return n.end;
        if (pos >= bf->count) {
            stack::push(&v);
            return n.end;
        }
    }
    Cell* const start = stack::top;
    Cell name = n.word;
    stack::push(&n.held);
    stack::mark_kind82(&name);
    stack::push(cond);
    for (u32 k = 1; k <= br.blocks; k++) stack::push(&n.kid[k]->held);
    if (lean) interpreter::errors_pending([&] { enter_rest(bf, &block, pos, true, nullptr, stop); });
    else interpreter::errors_pending([&] { enter(&block, true); });
    if (exiting()) [[unlikely]] return n.end;
    stack::unwind();
    *start = start[1];
    stack::top = start + 1;
    return n.end;
}

// An operator over the value its left operand pushed (at stack::top - 1),
// as the reference walker makes it: at once where both operands are numbers and
// the right one pure, else in its frame.
u32 run_operator(Form* f, Cell* code, TNode& n, u32 tail) {
    Cell* const start = stack::top - 1;
    if (!holds(n)) return operators_after(code, n.at, tail);
    TNode& right = *n.kid[1];
    if (n.kind != actions::FAST_NONE && right.pure && actions::number_q(start) && room_q(1, 2) &&
        quiet_room_q()) {
        u32 steps = CALL_STEP + EXPRESSION_STEP;
        Cell r;
        Cell x = *start;
        if (pure(right, &r, steps, 0) && actions::number_q(&r) && budget::fits(steps) &&
            actions::fast_compute(static_cast<FastOp>(n.kind), &x, &r)) {
            budget::steps(steps);
            *start = x;
            return right.end;
        }
    }
    Cell fn = n.held;
    set_type(&fn, op::wrapped_type(&fn));
    // A collection since the record was found may have given its slot to
    // another value: the operator's function, held still, finds it again.
    const CallRecord* rec = current(n.rec, &fn);
    if (!rec || !(rec->type_bits[0] >> TYPE_OF(start) & 1) || tree_callee_top >= MAX_TREE_CALLEES) [[unlikely]]
        return operators_after(code, n.at, tail);
    n.rec = rec;
    machine_stack::check();
    budget::step();
    Cell name = n.word;
    stack::top = start;
    if (TYPE_OF(&fn) == TYPE_FUNCTION) stack::mark_kind81(&name);
    else stack::mark_kind82(&name);
    stack::keep();
    budget::step();
    struct Kept {
        Kept(const Cell* fn) { tree_callees[tree_callee_top++] = *fn; }
        ~Kept() { tree_callee_top--; }
    } kept(&fn);
    const u32 e = run(f, code, right, true, tail);
    if (exiting()) [[unlikely]] return e;
    if (!(rec->type_bits[1] >> TYPE_OF(stack::top - 1) & 1)) [[unlikely]] {
        interpreter::expect_arg(&fn, &name, stack::top - 1, 1);
        return e;
    }
    rec = current(rec, &fn);
    invoke(&fn, rec, &name);
    if (exiting()) [[unlikely]] return e;
    stack::unwind();
    return e;
}

[[gnu::noinline]] u32 run_path(Form* f, Cell* code, TNode& n, bool sub, u32 tail) {
    Cell v;
    if (!(n.op == Op::FIELD ? field_value(n, &v) : path_value(&n.held, &v))) return fallback(code, n, sub, tail);
    interpreter::push_value(&v, sub);
    return n.end;
}

// A pure node's value (see pure) pushed (sub) or made the frame's result:
// the position after it, 0 where it is not pure now.
[[gnu::noinline]] u32 pushed_pure(TNode& n, bool sub) {
    u32 steps = 0;
    Cell v;
    if (!quiet_room_q() || !pure(n, &v, steps, 0) || !budget::fits(steps)) return 0;
    budget::steps(steps);
    interpreter::push_value(&v, sub);
    return n.end;
}

// A paren whose one statement is a call (by word or path), where the frame
// under it has its region at the top: the paren's two frames only counted
// (see stack::CountedFrames), the call's frames opened over them, as the
// reference walker opens them over the paren's. Its value left pushed at
// the region's start; false, nothing done, for any other paren.
[[gnu::always_inline]] inline bool paren_call(TNode& n, Cell* paren) {
    Cell* const start = stack::top;
    Form* pf;
    TNode* r = paren_root(n, pf);
    if (start != stack::arguments || !r || !fast() || pf->library != interpreter::in_library ||
        stack::frame_top + 2 > stack::frame_end || exiting())
        return false;
    const u32 head = series_head(paren);
    // A call that tries nothing before its frames (see tree_quiet_statements)
    // whose end is the paren's.
    if (r->op != Op::CALL || r->end != pf->count || (r->has != TNode::Has::NOTHING && r->has != TNode::Has::PATH_CALL))
        return false;
    stack::CountedFrames counted(2);
    // The paren's evaluate, then its statement's, as evaluate and the block's run take them.
    machine_stack::check();
    budget::step();
    interpreter::CodeRestore restore;
    const bool track = !interpreter::in_library;
    if (track) {
        interpreter::code_cell = *paren;
        series_head(&interpreter::code_cell) = head;
    }
    budget::step();
    const u32 tail = pf->count;
    const u32 e = run(pf, paren, *r, true, tail);
    if (exiting()) [[unlikely]] return true;
    // As the block's run goes on (enter_rest): up to the end it was
    // compiled to, or where a write cut it short.
    if (e < tail && (pf->valid || e < interpreter::live_tail(paren))) [[unlikely]] {
        // The call ended before the paren's end (the generic way's, after a
        // write): its frames written, the rest run in them.
        const Cell bw = interpreter::body_word();
        counted.write(&bw, FRAME_CALL | FRAME_INTERPRETED);
        counted.write(&bw, FRAME_EVAL | FRAME_INTERPRETED);
        stack::reset();
        statements(paren, e, tail);
        if (exiting()) [[unlikely]] return true;
        stack::unwind_last();
        stack::unwind();
    }
    stack::top = start + 1;
    return true;
}

[[gnu::noinline]] u32 run_paren(TNode& n, bool sub) {
    if (n.pure)
        if (const u32 e = pushed_pure(n, sub)) return e;
    Cell* const start = stack::top;
    Cell paren = n.held;
    collector::Guard hold(&paren);
    if (paren_call(n, &paren)) return n.end;
    stack::mark_body(FRAME_CALL | FRAME_INTERPRETED);
    // As evaluate runs it, its form the one the node keeps.
    machine_stack::check();
    budget::step();
    enter_again(&paren, kept_form(n), true);
    if (exiting()) [[unlikely]] return n.end;
    stack::unwind();
    stack::top = start + 1;
    return n.end;
}

u32 run_set(Form* f, Cell* code, TNode& n, bool sub, u32 tail);
u32 run_set_path(Form* f, Cell* code, TNode& n, bool sub, u32 tail);
u32 run_operator_node(Form* f, Cell* code, TNode& n, bool sub, u32 tail);
template <bool BRANCH>
u32 run_call_node(Form* f, Cell* code, TNode& n, bool sub, u32 tail);

// A word after a node's value that holds an operator now: the value its left operand.
[[gnu::noinline]] u32 run_after(Cell* code, u32 e, u32 tail, bool sub) {
    if (exiting()) return e;
    if (!sub) stack::top = stack::arguments + 1;
    e = operators_after(code, e, tail);
    if (!exiting() && !sub) {
        *stack::arguments = stack::top[-1];
        stack::top = stack::arguments + 1;
    }
    return e;
}

// A node: its value pushed (sub) or made the running frame's result (then
// the value stack is at the frame's region, as for every statement); the
// position after it. Values and words in line, each other kind its own
// function.
[[gnu::always_inline]] inline u32 run(Form* f, Cell* code, TNode& n, bool sub, u32 tail) {
    u32 e;
    ZAV_DISPATCHED(n.op);
    switch (n.op) {
        case Op::LITERAL:
            interpreter::push_value(&n.held, sub);
            e = n.end;
            break;
        case Op::WORD: {
            const Cell* s = word_slot(n);
            if (!s || !held_plain_q(TYPE_OF(s))) [[unlikely]]
                return fallback(code, n, sub, tail);
            interpreter::push_value(s, sub);
            e = n.end;
            break;
        }
        case Op::PATH:
        case Op::FIELD:
            e = run_path(f, code, n, sub, tail);
            break;
        case Op::PAREN:
            e = run_paren(n, sub);
            break;
        case Op::SET:
            return run_set(f, code, n, sub, tail);
        case Op::SET_PATH:
        case Op::SET_FIELD:
            return run_set_path(f, code, n, sub, tail);
        case Op::OPERATOR:
        case Op::INT_OPERATOR:
        case Op::FLOAT_OPERATOR:
        case Op::FIELD_OPERATOR:
            e = run_operator_node(f, code, n, sub, tail);
            break;
        case Op::CALL:
            e = run_call_node<false>(f, code, n, sub, tail);
            break;
        case Op::BRANCH:
            e = run_call_node<true>(f, code, n, sub, tail);
            break;
        case Op::EXIT:
            if (exit_now(n, 0)) return n.end;
            e = run_call_node<false>(f, code, n, sub, tail);
            break;
        default:
            return fallback(code, n, sub, tail);
    }
    if (TYPE_OF(&n.next) == TYPE_WORD && e == n.end) [[unlikely]] {
        const Cell* v = context::peek_slot(&n.next);
        if (!v || TYPE_OF(v) == TYPE_OP) return run_after(code, e, tail, sub);
    }
    return e;
}

[[gnu::noinline]] u32 run_set(Form* f, Cell* code, TNode& n, bool sub, u32 tail) {
    TNode& k = *n.kid[0];
    if (k.pure && quiet_room_q()) {
        u32 steps = EXPRESSION_STEP;
        Cell v;
        Cell* slot;
        if (pure(k, &v, steps, 0) && TYPE_OF(&v) != TYPE_UNSET && (slot = context::plain_slot(&n.word)) &&
            budget::fits(steps)) {
            budget::steps(steps);
            context::note_store(slot);
            *slot = v;
            interpreter::push_value(&v, sub);
            return k.end;
        }
    }
    // Its frame, the set-word pushed, then its value's expression.
    Cell* const start = stack::top;
    Cell name = n.word;
    stack::mark_kind82(&name);
    stack::push(&name);
    machine_stack::check();
    budget::step();
    const u32 e = run(f, code, k, true, tail);
    if (exiting()) [[unlikely]] return e;
    interpreter::set_frame_word();
    if (exiting()) [[unlikely]] return e;
    stack::unwind();
    stack::top = start + 1;
    // Where its value ended elsewhere, so does the set-word.
    return e;
}

// A set-path: its value, then (the field found after the value, which may
// have changed what the path names) an object's field stored as the
// objects' eval-path action stores it, marking it changed, else the
// reference walker's store through the path. The value is the result.
[[gnu::noinline]] u32 run_set_path(Form* f, Cell* code, TNode& n, bool sub, u32 tail) {
    TNode& k = *n.kid[0];
    if (k.pure && quiet_room_q()) {
        u32 steps = EXPRESSION_STEP;
        Cell v;
        interpreter::Field field;
        if (pure(k, &v, steps, 0) && TYPE_OF(&v) != TYPE_UNSET && field_to_store(n, &field) && budget::fits(steps)) {
            budget::steps(steps);
            interpreter::put_field(field, &v);
            interpreter::push_value(&v, sub);
            return k.end;
        }
    }
    // Its frame, then its value's expression.
    Cell* const start = stack::top;
    Cell name;
    interpreter::word_of(&name, words::set_path);
    stack::mark_kind82(&name);
    machine_stack::check();
    budget::step();
    const u32 e = run(f, code, k, true, tail);
    if (exiting()) [[unlikely]] return e;
    Cell path = n.held;
    if (!interpreter::store_object_field(&path, stack::arguments)) {
        interpreter::eval_path_at(&path, code, n.pos, tail, interpreter::PathAccess::SET, true);
        if (exiting()) [[unlikely]] return e;
    }
    stack::unwind();
    stack::top = start + 1;
    return e;
}

[[gnu::noinline]] u32 run_operator_node(Form* f, Cell* code, TNode& n, bool sub, u32 tail) {
    Cell v;
    if (n.pure && quiet_room_q() && pure_operator_value(n, &v)) {
        interpreter::push_value(&v, sub);
        return n.end;
    }
    TNode& left = *n.kid[0];
    u32 e = run(f, code, left, true, tail);
    if (exiting()) [[unlikely]] return e;
    if (e != left.end || !f->valid) [[unlikely]] {
        e = operators_after(code, e, tail);
    } else {
        e = run_operator(f, code, n, tail);
        // A right operand whose end only the run knows (the generic way's):
        // the operators after it, where they stand.
        if (n.end == UNKNOWN_END && !exiting()) e = operators_after(code, e, tail);
    }
    if (exiting()) [[unlikely]] return e;
    if (!sub) {
        *stack::arguments = stack::top[-1];
        stack::top = stack::arguments + 1;
    }
    return e;
}

// The callee a call's path reaches now, into *callee, where it reaches one
// by the same item, the same refinements named after it, as compiled.
[[gnu::always_inline]] inline bool path_reach(const PathCall& pc, Cell* callee) {
    Cell item;
    u32 ref_item;
    if (!interpreter::path_callee(&pc.path, &item, callee, &ref_item) || ref_item != pc.ref_item ||
        !same_cell(&item, &pc.item))
        return false;
    const SeriesBuffer* pb = block::buffer_of(&pc.path);
    if (interpreter::cell_count(pb) - ref_item != pc.ref_count) return false;
    const Cell* items = block::cells_of(pb) + ref_item;
    for (u32 i = 0; i < pc.ref_count; i++)
        if (!same_cell(items + i, pc.refs_named + i)) return false;
    return true;
}

// The record of a function never called yet, which has no argument
// cache: the cache made here, as the reference walker makes it for a call through
// a path; null for any other callee or shape.
[[gnu::noinline]] const CallRecord* record_made(const Cell* fn, u32 plain) {
    if (!interpreter::function_type_q(TYPE_OF(fn)) || lean_record(fn)) return nullptr;
    collector::GuardedCell held;
    held.value = *fn;
    Cell cache;
    interpreter::cache_path_spec(&held.value, &cache);
    return record_alike(&held.value, plain);
}

// A path call pure (see pure_function_call): the callee the path reaches
// now, the node's or another object's method alike.
[[gnu::noinline]] bool pure_path_call(TNode& n, Cell* out, u32& steps, u32 depth) {
    const PathCall& pc = *n.what.path_call_;
    Cell callee;
    if (!path_reach(pc, &callee)) return false;
    const CallRecord* rec = n.rec;
    // Another callee alike takes the call where the path names no refinement.
    if ((!same_cell(&callee, &n.held) || !interpreter::record_current(rec, function::more_of(&callee))) &&
        (pc.ref_count || !(rec = record_alike(&callee, pc.plain))))
        return false;
    return pure_function_call(n, &callee, rec, out, steps, depth);
}

// A call through a path. Another callee than compiled (a method of another
// object made alike) is called alike where the path names no refinement
// and its plain arguments are as many.
[[gnu::noinline]] u32 run_path_call(Form* f, Cell* code, TNode& n, bool sub, u32 tail) {
    if (n.pure)
        if (const u32 e = pushed_pure(n, sub)) return e;
    const PathCall& pc = *n.what.path_call_;
    Cell callee;
    if (!path_reach(pc, &callee)) return fallback(code, n, sub, tail);
    const CallRecord* rec;
    if (same_cell(&callee, &n.held)) [[likely]] {
        rec = n.rec;
        if (!interpreter::record_current(rec, function::more_of(&callee))) {
            if (!(rec = record_alike(&callee, pc.plain))) return fallback(code, n, sub, tail);
            n.rec = rec;
        }
    } else if (pc.ref_count || (!(rec = record_alike(&callee, pc.plain)) && !(rec = record_made(&callee, pc.plain)))) {
        return fallback(code, n, sub, tail);
    }
    const u32 e = run_call<true>(f, code, n, &callee, rec, tail);
    if (exiting()) [[unlikely]] return e;
    if (!sub) {
        *stack::arguments = stack::top[-1];
        stack::top = stack::arguments + 1;
    }
    return e;
}

// CALL and BRANCH (a conditional's call, its branch taken at once where
// its condition is pure), each its own function.
// A call's word holds another callee than the node's (a function passed
// as an argument, a word set anew): where it takes as many arguments, all
// evaluated, the node calls it from now on; false where it does not.
[[gnu::noinline]] bool call_other(TNode& n) {
    const Cell* s = context::peek_slot(&n.word);
    const CallRecord* rec;
    if (!s || n.path_call() || !(rec = record_alike(s, n.args, n.lits))) return false;
    // An exit's word holding another callee: a call of it, for good.
    if (n.op == Op::EXIT) n.op = info(n.op).generic;
    n.held = *s;
    n.rec = rec;
    n.seen = context::callables_epoch;
    n.quick = quick_for(s, rec);
    n.pure = pure_callee_q(s, rec, n.quick, n.args, n.lits) && n.kids == n.args;
    if (!n.quick) n.deep = true;
    n.fails = 0;
    for (u32 i = 0; i < n.kids; i++) n.pure = n.pure && n.kid[i]->pure;
    if (n.has == TNode::Has::CIRCUIT || n.has == TNode::Has::IN_PLACE) n.has = TNode::Has::NOTHING;
    n.keep_in_place(in_place_for(s, n.args, n.lits));
    return true;
}

template <bool BRANCH>
[[gnu::noinline]] u32 run_call_node(Form* f, Cell* code, TNode& n, bool sub, u32 tail) {
    if (!BRANCH && n.has == TNode::Has::PATH_CALL) return run_path_call(f, code, n, sub, tail);
    if (!holds(n) && (BRANCH || !call_other(n))) [[unlikely]]
        return fallback(code, n, sub, tail);
    const CallRecord* rec = n.rec;
    if (!interpreter::record_current(rec, function::more_of(&n.held))) {
        if (!(rec = record_alike(&n.held, n.args, n.lits))) [[unlikely]]
            return fallback(code, n, sub, tail);
        n.rec = rec;
    }
    // An exit that was not made at once runs as the call it is.
    ZAV_REACHED(BRANCH ? Op::BRANCH : Op::CALL);
    if (n.pure)
        if (const u32 e = pushed_pure(n, sub)) return e;
    if (!BRANCH && n.in_place() && quiet_room_q()) {
        u32 steps = 0;
        Cell v;
        if (in_place_call(n, &v, steps)) {
            budget::steps(steps);
            interpreter::push_value(&v, sub);
            return n.end;
        }
    }
    u32 e = BRANCH ? run_branch(n) : 0;
    if (!e) e = run_call<false>(f, code, n, &n.held, rec, tail);
    if (exiting()) [[unlikely]] return e;
    if (!sub) {
        *stack::arguments = stack::top[-1];
        stack::top = stack::arguments + 1;
    }
    return e;
}


// A set-word whose value is pure, of a plain slot: its value into *v and
// its steps (the value's expression's too) added to `steps`; the slot, to
// store into once the caller has taken the steps. Null where it is not so,
// nothing stored.
[[gnu::always_inline]] inline Cell* quiet_set(TNode& r, Cell* v, u32& steps, u32 depth) {
    TNode& k = *r.kid[0];
    Cell* slot;
    // The commonest store, a count or sum of integers, in line: a value
    // never unset.
    if (k.op == Op::INT_OPERATOR && TYPE_OF(&k.next) == TYPE_UNSET && number_operator_quick<Op::INT_OPERATOR>(k, v) &&
        (slot = context::plain_slot(&r.word))) [[likely]] {
        steps += steps_of(Op::INT_OPERATOR) + EXPRESSION_STEP;
        return slot;
    }
    if (!k.pure || !pure(k, v, steps, depth) || TYPE_OF(v) == TYPE_UNSET || !(slot = context::plain_slot(&r.word)))
        return nullptr;
    steps += EXPRESSION_STEP;
    return slot;
}

// A conditional (`if`, `unless`, `either`) whose condition is pure now,
// made before the frame of the block it stands in would open where
// nothing in it can fail, allocate, run code or be seen: it chooses no
// branch (its value none), or the branch it chooses is one statement, a
// pure value or a set-word of one in a plain slot, made as take_chosen
// makes it. True, its value into *out and its steps (as run_branch and
// take_chosen count them) added to `steps`, where so. False, nothing
// done, else; where it takes a branch that is not so and `chosen` is
// given, the condition and its steps are kept there: for the statement's
// run in the block's frame where `keep`, for branch_exit.
[[gnu::always_inline]] inline bool branch_quiet(TNode& n, Cell* out, u32& steps, Chosen* chosen, bool keep) {
    const natives::Branching& br = n.branches();
    // Both blocks never quiet, neither an exit (see branch_exit), and the
    // condition not kept for the frame: it would be evaluated again there.
    if (!keep && br.blocks == 2 && loud_q(*n.kid[1]) && loud_q(*n.kid[2]) && !n.kid[1]->exit_first &&
        !n.kid[2]->exit_first)
        return false;
    if (!n.kid[0]->pure || operator_next(n) || operator_next(*n.kid[br.blocks]) || !holds(n) ||
        !interpreter::record_current(n.rec, function::more_of(&n.held)))
        return false;
    u32 taken = 0;
    Cell cond;
    if (!pure_condition(n, &cond, taken, 0)) return false;
    ZAV_REACHED(Op::BRANCH);
    const u32 which = chosen_block(br, &cond);
    if (!which) {
        if (!budget::fits(steps + taken)) return false;
        steps += taken;
        make_cell(out, TYPE_NONE);
        return true;
    }
    const u32 before = taken;
    TNode& b = *n.kid[which];
    if (loud_q(b)) {
        if (chosen) *chosen = Chosen{n.pos, before, cond, which};
        return false;
    }
    Cell block = b.held;
    Form*& kept = kept_form(b);
    const Form* had = kept;
    Form* bf = again_form(&block, kept);
    if (kept != had) b.loud = false;
    const u32 head = series_head(&block);
    Cell v{TYPE_UNSET, 0, 0, 0};
    Cell* slot = nullptr;
    bool quiet = !b.loud && bf && bf->valid && bf->library == interpreter::in_library &&
                 machine_stack::room_q(QUIET_LEVEL_BYTES);
    if (quiet && head < bf->count) {
        // The branch's evaluate step, then its one statement's.
        taken += BLOCK_STEP + EXPRESSION_STEP;
        TNode* r = root_at(bf, &block, head);
        if (!r) {
            quiet = false;
        } else if (r->end != bf->count || (r->op == Op::SET ? !r->kid[0]->pure : !r->pure)) {
            b.loud = true;  // so while this form is kept
            b.never_quiet = !r->pure && r->op != Op::SET && r->op != Op::BRANCH && r->op != Op::EXIT &&
                            !(r->op == Op::CALL && r->in_place());
            b.exit_first = r->op == Op::EXIT;
            quiet = false;
        } else if (r->op == Op::SET) {
            quiet = (slot = quiet_set(*r, &v, taken, 1));
        } else {
            quiet = pure(*r, &v, taken, 1);
        }
    } else if (quiet) {
        taken += BLOCK_STEP;
    }
    if (!quiet || !budget::fits(steps + taken)) {
        if (chosen) *chosen = Chosen{n.pos, before, cond, which};
        return false;
    }
    if (slot) {
        context::note_store(slot);
        *slot = v;
    }
    steps += taken;
    *out = v;
    return true;
}

// A conditional whose condition (`c`, as branch_quiet found it) chose a
// block whose first statement is an exit: the exit made at once (see
// exit_now), with the steps of the conditional's call and its branch's.
// False, nothing done, else.
[[gnu::noinline]] bool branch_exit_now(TNode& b, const Chosen& c, u32 steps) {
    if (!loud_q(b)) return false;
    Form* bf;
    TNode* r = block_root(b, bf);
    return r && r->op == Op::EXIT && exit_now(*r, steps + c.steps + BLOCK_STEP + EXPRESSION_STEP);
}
[[gnu::always_inline]] inline bool branch_exit(TNode& n, const Chosen& c, u32 steps) {
    TNode& b = *n.kid[c.block];
    return b.exit_first && branch_exit_now(b, c, steps);
}

// A statement of a walk (CIRCUIT) that is not pure: one of `case` (a
// branch found never pure) walked pure before its frames while one of its
// branches may be; its value into *out, its steps taken with `steps`.
// False, nothing done, for any other walk, or where not so now; where a
// condition held whose branch must run in frames and `chosen` is given, the
// branch and the steps to it are kept there (in `block` and `steps`) for the
// statement's run in the block's frame.
[[gnu::noinline]] bool case_quiet(TNode& r, Cell* out, u32 steps, Chosen* chosen) {
    if (!r.what.circuit_->paired || r.never_quiet || operator_next(r) || !holds(r)) return false;
    Found found{0, 0};
    if (!pure_case(r, out, steps, 0, chosen ? &found : nullptr) || !budget::fits(steps)) {
        if (found.branch) *chosen = Chosen{r.pos, found.steps, Cell{TYPE_NONE, 0, 0, 0}, found.branch};
        // A walk that keeps failing (its branches run in frames: calls,
        // stores, appends) is left to its frames: see case_walk.
        if (++r.fails >= MAX_CASE_MISSES) r.never_quiet = true;
        return false;
    }
    r.fails = 0;
    budget::steps(steps);
    return true;
}

// quiet_statements over a block's trees: its statements from `pos` that are
// pure expressions, set-words of plain slots whose values are, or (where
// BRANCHES) conditionals of one branch that skip it, done before the
// block's frame (counted in) would open. The position of the first that is
// not (`tail` for none), the last value into *out; where that one is a
// conditional that takes its branch, its condition into *chosen. The root
// of the first that is not into *stop, where found (null else).
template <bool BRANCHES>
[[gnu::always_inline]] inline u32 tree_quiet_statements(Form* f, const Cell* code, u32 pos, u32 tail, Cell* out,
                                                        Chosen* chosen, TNode** stop) {
    *out = Cell{TYPE_UNSET, 0, 0, 0};
    if (!quiet_room_q()) return pos;
    while (pos < tail) {
        TNode* r = root_at(f, code, pos);
        *stop = r;
        if (!r || r->end > tail) return pos;
        ZAV_DISPATCHED(r->op);
        u32 steps = EXPRESSION_STEP;
        Cell v;
        if (r->op == Op::SET) {
            TNode& k = *r->kid[0];
            Cell* slot;
            if (k.op == Op::BRANCH) {
                // A conditional's value, made as branch_quiet makes it (its
                // steps with the set-word's counted there), then stored. A
                // branch that stores is never of an unset value.
                steps += EXPRESSION_STEP;
                if (!(slot = context::plain_slot(&r->word)) || !branch_quiet(k, &v, steps, nullptr, false) ||
                    TYPE_OF(&v) == TYPE_UNSET)
                    return pos;
                budget::steps(steps);
            } else {
                if (!(slot = quiet_set(*r, &v, steps, 0)) || !budget::fits(steps)) return pos;
                budget::steps(steps);
            }
            context::note_store(slot);
            *slot = v;
        } else if (r->op == Op::BRANCH) {
            Chosen local;
            Chosen* const c = BRANCHES ? chosen : &local;
            if (!branch_quiet(*r, &v, steps, c, BRANCHES)) {
                if (c->pos == r->pos && branch_exit(*r, *c, steps)) return r->end;
                return pos;
            }
            budget::steps(steps);
        } else if (r->op == Op::EXIT) {
            // Made at once, the exit pending for the caller.
            return exit_now(*r, steps) ? r->end : pos;
        } else if (r->op == Op::CALL && r->in_place()) {
            if (!in_place_call(*r, &v, steps)) return pos;
            budget::steps(steps);
        } else if (!r->pure) {
            if (r->has != TNode::Has::CIRCUIT || !case_quiet(*r, &v, steps, BRANCHES ? chosen : nullptr))
                return pos;
        } else {
            if (!pure(*r, &v, steps, 0) || !budget::fits(steps)) return pos;
            budget::steps(steps);
        }
        *out = v;
        pos = r->end;
    }
    return pos;
}

}  // namespace

// ---- entries -----------------------------------------------------------------------

u32 expression(Cell* code, u32 pos, u32 tail, bool prefix, bool sub, bool passive) {
    // Blocks that natives evaluate an expression at a time (any, all, case,
    // reduce) are compiled as those evaluated whole are: an expression of
    // a statement's mode runs from its tree. A run is counted where one
    // starts at the block's head: the reference walker's sub-expressions
    // (a set-word's value, an argument) come here too, and are no runs of
    // their block.
    Form* f = pos == series_head(code) ? run_form(code) : find(code);
    if (f && f->valid && !prefix && !passive && tail == f->count && fast() && (sub || stack::top == stack::arguments))
        if (TNode* r = root_at(f, code, pos)) return run(f, code, *r, sub, tail);
    return generic(code, pos, tail, Mode{prefix, sub, passive});
}

u32 quiet_next(Cell* code, Cell* out) {
    Form* f = run_form(code);
    if (!f || !f->valid || !fast() || !quiet_room_q() || !machine_stack::room_q(QUIET_LEVEL_BYTES) ||
        f->library != interpreter::in_library)
        return 0;
    TNode* r = root_at(f, code, series_head(code));
    if (!r || !r->pure || r->end > f->count) return 0;
    u32 steps = EXPRESSION_STEP;
    Cell v;
    if (!pure(*r, &v, steps, 0) || !budget::fits(steps)) return 0;
    budget::steps(steps);
    *out = v;
    return r->end;
}

namespace {

// The statements of a block from `pos` in the frame opened for it, each
// value the frame's result in turn (eval_rest_in_frame's loop).
[[gnu::always_inline]] inline void run_statements(Form* f, Cell* code, u32 pos, u32 tail) {
    const bool track = !interpreter::in_library;
    if (track) interpreter::code_cell = *code;
    const SeriesBuffer* cb = block::buffer_of(code);
    u32 live = interpreter::cell_count(cb);
    if (tail > live) tail = live;
    while (pos < tail) {
        if (track) series_head(&interpreter::code_cell) = pos;
        budget::step();
        TNode* r = f && f->valid && tail == f->count && fast() && stack::top == stack::arguments ? root_at(f, code, pos) : nullptr;
        if (r) pos = run(f, code, *r, false, tail);
        else pos = generic(code, pos, tail, Mode{false, false, false});
        if (exiting()) [[unlikely]] return;
        cb = block::buffer_of(code);
        live = interpreter::cell_count(cb);
        if (tail > live) tail = live;
        if (pos < tail) stack::reset();
    }
    if (interpreter::enabled()) [[unlikely]]
        interpreter::fire_event(interpreter::EVT_EXIT, code, static_cast<i32>(tail), nullptr, stack::arguments);
}

// A conditional's statement whose branch was chosen before its block's
// frame opened (nothing ran since): taken, as run_call_node and run take it.
// A `case` whose branch was found so: its call run with that branch (see
// case_walk).
[[gnu::always_inline]] inline u32 run_chosen(Form* f, Cell* code, TNode& n, const Chosen& chosen, u32 tail) {
    if (n.op != Op::BRANCH) {
        case_found = CaseFound{&n, Found{chosen.block, chosen.steps}};
        const u32 e = run(f, code, n, false, tail);
        case_found.node = nullptr;
        return e;
    }
    const u32 e = take_chosen(n, &chosen.cond, chosen.steps);
    if (exiting()) [[unlikely]] return e;
    *stack::arguments = stack::top[-1];
    stack::top = stack::arguments + 1;
    if (e == n.end && operator_next(n)) [[unlikely]] return run_after(code, e, tail, false);
    return e;
}

// The statements of a block whose form is valid (so its cells and tail
// are those its trees were compiled from, until a write ends the form) from
// `pos` in the frame opened for it, run where no tracer hears them and in
// code of the running code's kind (its scope would change nothing): the
// trees' statements, the reference walker's where a tree has none. The last value
// chained into the caller's result slot or left pushed.
// Where CHOSEN, the first statement's branch is `chosen`'s. `first`: the
// first statement's root where the caller found it (null: not looked up).
template <bool CHOSEN>
void enter_rest(Form* f, Cell* code, u32 pos, bool chain, const Chosen* chosen, TNode* first) {
    const u32 tail = f->count;
    interpreter::CodeRestore restore;
    stack::mark_body(FRAME_EVAL | FRAME_INTERPRETED);
    const bool track = !interpreter::in_library;
    if (track) interpreter::code_cell = *code;
    for (;;) {
        if (track) series_head(&interpreter::code_cell) = pos;
        budget::step();
        TNode* r = first;
        first = nullptr;
        if (f->valid && !interpreter::trace.enabled && (r || (r = root_at(f, code, pos)))) [[likely]] {
            if (CHOSEN && chosen && budget::fits(chosen->steps)) {
                pos = run_chosen(f, code, *r, *chosen, tail);
                chosen = nullptr;
            } else {
                pos = run(f, code, *r, false, tail);
            }
        } else {
            // The rest the reference walker's way: a statement of no tree, or a
            // block written or a tracer started meanwhile.
            pos = generic(code, pos, tail, Mode{false, false, false});
            if (exiting()) [[unlikely]] return;
            if (pos < tail) {
                stack::reset();
                run_statements(f, code, pos, tail);
                if (exiting()) [[unlikely]] return;
            }
            break;
        }
        if (exiting()) [[unlikely]] return;
        if (pos >= tail) break;
        if (!f->valid) [[unlikely]] {
            const u32 live = live_tail(code);
            if (pos >= live) break;
        }
        stack::reset();
    }
    if (chain) stack::unwind_last();
    else stack::unwind();
}

// enter for a block whose form is valid, as enter_rest runs it: the quiet
// statements before the frame, then the rest in it. True where every
// statement was quiet: nothing ran that could start a tracer, collect or
// move the stacks (an append in place may have written a block, which
// ends its form).
[[gnu::always_inline]] inline bool enter_form(Form* f, Cell* code, bool chain) {
    Cell* const base = stack::top;
    Cell v;
    Chosen chosen;
    TNode* stop = nullptr;
    const u32 pos = tree_quiet_statements<true>(f, code, series_head(code), f->count, &v, &chosen, &stop);
    if (exiting()) [[unlikely]] return false;
    if (pos >= f->count) {
        *base = v;
        stack::top = base + 1;
        if (chain) *stack::arguments = v;
        return true;
    }
    if (chosen.pos == pos) enter_rest<true>(f, code, pos, chain, &chosen, stop);
    else enter_rest(f, code, pos, chain, nullptr, stop);
    return false;
}

}  // namespace

void statements(Cell* code, u32 pos, u32 tail) { run_statements(run_form(code), code, pos, tail); }

namespace {
// A block entered the generic way: no valid form (`f`, as found), a tracer
// listening, or library code run from user code (or the reverse).
[[gnu::noinline]] void enter_generic(Form* f, Cell* code, bool chain) {
    const SeriesBuffer* b = block::buffer_of(code);
    const u32 head = series_head(code);
    const u32 tail = interpreter::cell_count(b);
    const u32 pos = head;
    // Its frame, as the reference walker opens it.
    interpreter::CodeRestore restore;
    interpreter::CodeScope scope(code);
    stack::mark_body(FRAME_EVAL | FRAME_INTERPRETED);
    if (interpreter::enabled()) interpreter::fire_event(interpreter::EVT_ENTER, code, static_cast<i32>(head), nullptr, nullptr);
    if (pos < tail) {
        run_statements(f, code, pos, tail);
        if (exiting()) [[unlikely]] return;
    } else {
        make_cell(stack::arguments, TYPE_UNSET);
        stack::top = stack::arguments + 1;
        if (interpreter::enabled())
            interpreter::fire_event(interpreter::EVT_EXIT, code, static_cast<i32>(tail), nullptr, stack::arguments);
    }
    if (chain) stack::unwind_last();
    else stack::unwind();
}
}  // namespace

void enter(const Cell* code_in, bool chain) {
    Cell code = *code_in;
    Form* f = run_form(&code);
    if (f && f->valid && fast() && f->library == interpreter::in_library) [[likely]]
        enter_form(f, &code, chain);
    else
        enter_generic(f, &code, chain);
}

namespace {
// enter_again, in line where a loop makes its runs: true where every
// statement was quiet (see enter_form).
template <bool FIRST = false>
[[gnu::always_inline]] inline bool enter_kept(const Cell* code, Form*& form, bool chain) {
    Cell c = *code;
    Form* f = again_form<FIRST>(&c, form);
    if (f && f->valid && fast() && f->library == interpreter::in_library) [[likely]]
        return enter_form(f, &c, chain);
    enter_generic(f, &c, chain);
    return false;
}
}  // namespace

void enter_again(const Cell* code, Form*& form, bool chain) { enter_kept(code, form, chain); }

namespace {
void enter_body(const Cell* code, Form*& form) { enter_kept<true>(code, form, true); }
}  // namespace

namespace {
// One run of a block run again and again from one loop (its copy `c`), as
// enter_again makes it after evaluate's machine stack check and step. After
// a run whose statements were all quiet (its form kept in `quiet`), the
// next finds the machine stack as deep: where no tracer started since (the
// loop's own steps may run code: a loop word's change handler), it goes to
// the block's statements at once while their form stays valid.
[[gnu::always_inline]] inline void run_again(Cell* c, const Cell* code, Form*& form, Form*& quiet, bool chain = true) {
    if (quiet && quiet->valid && fast()) [[likely]] {
        budget::step();
        if (!enter_form(quiet, c, chain)) quiet = nullptr;
    } else if (machine_stack::check(), budget::step(), fast()) [[likely]] {
        if (enter_kept(c, form, chain)) quiet = form;
    } else {
        // A traced run: evaluated whole, as the tracer hears it.
        Cell traced = *code;
        interpreter::evaluate(&traced, chain);
    }
}
}  // namespace

void enter_run(const Cell* code, Form*& form, Form*& quiet, bool chain) {
    Cell c = *code;
    run_again(&c, code, form, quiet, chain);
}

void enter_runs(const Cell* code, Form*& form, i32& left, const Cell* word, Cell* counter) {
    Cell c = *code;
    Form* quiet = nullptr;
    for (;;) {
        left--;
        if (word) natives::set_loop_word(word, counter);
        run_again(&c, code, form, quiet);
        if (exiting()) [[unlikely]] return;
        if (word) actions::count_on(counter);
        if (left <= 0) return;
        stack::reset();
    }
}

bool enter_while(const Cell* cond, Form*& cond_form, const Cell* body, Form*& body_form, bool& in_body) {
    Cell c = *cond;
    Cell b = *body;
    Form* cond_quiet = nullptr;
    Form* body_quiet = nullptr;
    for (;;) {
        in_body = false;
        run_again(&c, cond, cond_form, cond_quiet);
        if (exiting()) [[unlikely]] return true;
        if (!natives::condition_true()) return false;
        stack::reset();
        in_body = true;
        run_again(&b, body, body_form, body_quiet);
        if (exiting()) [[unlikely]] return true;
        stack::reset();
    }
}

const Form* form_of(const Cell* block) { return find(block); }

namespace {
void describe(const TNode* n, std::string& text) {
    text += info(n->op).name;
    text += "@" + std::to_string(n->pos);
    if (!n->kids) return;
    text += "(";
    for (u32 i = 0; i < n->kids; i++) {
        if (i) text += " ";
        describe(n->kid[i], text);
    }
    text += ")";
}
}  // namespace

void disassemble(const Cell* block, Cell* out) {
    const Form* f = find(block);
    std::string text;
    if (!f) text = "no form\n";
    // Each compiled statement's tree, its nodes as NAME@cell(children).
    if (f && f->tree)
        for (u32 i = 0; i < f->tree->count; i++) {
            const TNode* r = f->tree->roots[i];
            if (!r) continue;
            text += "statement " + std::to_string(i) + ": ";
            if (r == generic_root) text += "GENERIC";
            else describe(r, text);
            text += "\n";
        }
    string::append_ascii(out, text.data(), static_cast<u32>(text.size()));
}

void use(bool yes) {
    on = yes;
    interpreter::trace.executor = yes;
    constexpr u32 all = interpreter::FUNCTION_RECORDS;
    interpreter::function_records_mask = yes ? all - 1 : all / 8 - 1;
}

#ifdef ZAV_COVERAGE
namespace {
constexpr u32 OP_COUNT = sizeof(OPS) / sizeof(OPS[0]);
bool noted[OP_COUNT];
void write_reached() {
    const char* path = std::getenv("ZAV_REACHED");
    if (!path || !*path) return;
    if (FILE* out = std::fopen(path, "a")) {
        for (u32 i = 0; i < OP_COUNT; i++)
            if (noted[i]) std::fprintf(out, "%s\n", OPS[i].name);
        std::fclose(out);
    }
}
}  // namespace
void reached(Op op) {
    static const bool registered = std::atexit(write_reached) == 0;
    (void)registered;
    noted[static_cast<u32>(op)] = true;
}
#endif

void init() {
    memory::decoded_written = written;
    static bool registered = false;
    if (!registered) {
        registered = true;
        collector::register_sweeper(sweep);
        collector::register_marker(mark_tree_callees);
    }
}

}  // namespace zav::executor
