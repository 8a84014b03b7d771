// Call records (see call_record.h): made from a value's argument cache.
#include "evaluator/call_record.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <iterator>

#include "datatypes/block.h"
#include "datatypes/integer.h"
#include "datatypes/logic.h"
#include "datatypes/routine.h"
#include "datatypes/typeset.h"
#include "evaluator/interpreter_fast.h"
#include "evaluator/natives.h"
#include "runtime/machine_stack.h"

namespace zav::interpreter {

// In a section of its own, after the other zero-filled variables (boot/sections.ld).
[[gnu::section(".lbss.zav_huge")]] CallRecords call_records;
[[gnu::section(".lbss.zav_cold")]] DecodedBody decoded_bodies[2 * BUILTIN_RECORDS + FUNCTION_RECORDS];

DecodedBody& decoded_anew(const CallRecord* r) {
    DecodedBody& d = *r->decoded;
    d.form = BodyForm::UNREAD;
    d.own_ctx = r->own_ctx;
    d.made = r->made;
    return d;
}

void init_records() {
    // Small pages, where a huge page would make 2 MB resident (a fifth of an
    // empty script's memory) for them. Those the older tier keys into, the
    // built-ins' and an eighth of the functions' (some 70 pages), are made
    // present in one call: start-up alone makes records on two thirds of
    // them, a fault a page (10 to 30 us in a virtual machine) where asking
    // for all costs about 1 us a page. The executor keys all function
    // records, more than a run uses: its pages come as records are made.
    if (function_records_mask < FUNCTION_RECORDS / 8) {
        const u64 used = offsetof(CallRecords, function) + sizeof(CallRecord) * (u64(function_records_mask) + 1);
        platform::prefault_virtual(reinterpret_cast<u8*>(&call_records), used);
    }
}

namespace {

// The context a function's decoded body takes as its own: none (no
// context's node) for one off the stack, which no function makes, so that
// its reads go the general way.
node_t own_context(node_t ctx) {
    return ctx && context::on_stack_q(context::TO_CTX(ctx)) ? ctx : NO_CONTEXT;
}

// The last function record made for each spec, by the spec's node bits: a
// function's copies (an object's methods, made again for each object)
// share their spec, and where their argument caches say the same, a record
// of one copy gives the next its parameters' part, only its body and
// context its own.
constexpr u32 BY_SPEC = 64;  // a power of two
const CallRecord* by_spec[BY_SPEC];
[[gnu::always_inline]] inline const CallRecord*& by_spec_of(node_t spec) {
    return by_spec[(spec >> 2) & (BY_SPEC - 1)];
}

// A function's record made from `from`'s (current, a function's) where
// their caches hold the same entries: its parameters' part copied.
bool copy_spec_part(CallRecord* r, const CallRecord* from, node_t cache_node, u32 cache_head) {
    auto [entries, n] = cache_entries(cache_node, cache_head);
    auto [from_entries, from_n] = cache_entries(from->cache_node, from->cache_head);
    if (n != from_n || std::memcmp(entries, from_entries, n * sizeof(Cell))) return false;
    r->cache_node = cache_node;
    r->cache_head = cache_head;
    if (from == r) return true;
    r->shape = from->shape;
    std::copy(std::begin(from->type_bits), std::end(from->type_bits), r->type_bits);
    r->slots = from->slots;
    r->slot_logic = from->slot_logic;
    r->locals = from->locals;
    r->laid_slots = from->laid_slots;
    std::copy(std::begin(from->laid), std::end(from->laid), r->laid);
    r->argless_refs = from->argless_refs;
    r->refs_known = from->refs_known;
    r->conditional = false;
    r->nrefs = from->nrefs;
    std::copy(std::begin(from->ref_raw), std::end(from->ref_raw), r->ref_raw);
    std::copy(std::begin(from->ref_sym), std::end(from->ref_sym), r->ref_sym);
    std::copy(std::begin(from->ref_entry), std::end(from->ref_entry), r->ref_entry);
    return true;
}

// A function's own part of its record: its value's, body and context.
void function_part(const Cell* fn, CallRecord* r) {
    r->more = function::more_of(fn);
    r->cycles = collector::cycles;
    r->spec = function::spec_of(fn);
    const Cell* more = block::cells_of(GET_BUFFER(r->more));
    const Cell* code = more + function::MORE_CODE;
    r->compiled = TYPE_OF(code) == TYPE_INTEGER && code->data2;
    r->body = more[function::MORE_BODY];
    r->frameless = !r->compiled && !(r->shape & SHAPE_LIT_MASK) && !(r->locals && r->slots >= 64);
    r->own_ctx = own_context(function::ctx_of(fn));
    r->body_form = nullptr;
}

}  // namespace

// The record of a native, action or function value (made from its argument
// cache when missing); null when it has no slot or no cache yet, or its
// shape is not a lean one.
CallRecord* make_record(const Cell* fn, u32 type, CallRecord* r) {
    // A function! with native code is also called as a routine is: its one
    // record describes the function either way.
    if (TYPE_OF(fn) == TYPE_FUNCTION) type = TYPE_FUNCTION;
    const Cell* cache = cache_cell(fn);
    if (!cache || TYPE_OF(cache) != TYPE_BLOCK) return nullptr;
    u32 shape = cache->data3;
    if (!(shape & SHAPE_LEAN)) return nullptr;
    node_t cache_node = series_node(cache);
    u32 cache_head = series_head(cache);
    static u64 records_made = 0;
    r->made = ++records_made;
    r->decoded = decoded_bodies + (reinterpret_cast<const char*>(r) - reinterpret_cast<const char*>(&call_records)) /
                                      sizeof(CallRecord);
    if (type == TYPE_FUNCTION) {
        const CallRecord* from = by_spec_of(function::spec_of(fn));
        if (from && from->spec == function::spec_of(fn) && from->cycles == collector::cycles &&
            from->shape == shape && copy_spec_part(r, from, cache_node, cache_head)) {
            function_part(fn, r);
            return r;
        }
    }
    auto [entries, n] = cache_entries(cache_node, cache_head);
    u32 args = shape & SHAPE_ARGS_MASK;
    u32 slots = 0;
    u64 slot_logic = 0;
    if (type == TYPE_FUNCTION || type == TYPE_ROUTINE) {
        // As the generic fetch lays them out: a return after the
        // refinements has no slot.
        for (u32 c = args; c < n; c++) {
            u32 et = TYPE_OF(entries + c);
            bool logic = et == TYPE_REFINEMENT;
            if (!logic && !(et == TYPE_TYPESET && (entries[c].header & FETCH_MASK) != FETCH_RETURN)) continue;
            if (slots == LEAN_MAX_SLOTS) return nullptr;
            if (logic) slot_logic |= u64{1} << slots;
            slots++;
        }
    }
    r->more = function::more_of(fn);
    r->cycles = collector::cycles;
    r->shape = shape;
    r->cache_node = cache_node;
    r->cache_head = cache_head;
    r->slots = slots;
    r->slot_logic = slot_logic;
    for (u32 i = 0; i < args; i++) r->type_bits[i] = typeset::type_mask(entries + i);
    r->refs_known = true;
    r->nrefs = 0;
    for (u32 c = args; c < n && r->refs_known; c++) {
        if (TYPE_OF(entries + c) != TYPE_REFINEMENT) continue;
        i32 sym = symbol::resolve(static_cast<i32>(entries[c].data2));
        for (u32 k = 0; k < r->nrefs; k++)
            if (r->ref_sym[k] == sym) r->refs_known = false;
        if (r->nrefs == LEAN_MAX_REFS) r->refs_known = false;
        if (!r->refs_known) break;
        r->ref_raw[r->nrefs] = entries[c].data2;
        r->ref_sym[r->nrefs] = sym;
        r->ref_entry[r->nrefs++] = c;
    }
    r->conditional = false;
    if (type == TYPE_NATIVE) {
        u32 index = native::entry_of(fn);
        const natives::Branching* br = natives::branching(index);
        const u32 blocks = br ? br->blocks : 0;
        bool ok = blocks && args == blocks + 1 && !(shape & (SHAPE_REFS | SHAPE_LIT_MASK)) &&
                  (r->type_bits[0] & HELD_TYPES) == HELD_TYPES;
        for (u32 i = 1; ok && i <= blocks; i++) ok = r->type_bits[i] >> TYPE_BLOCK & 1;
        // `switch`: a value of any type, then its cases, and one refinement
        // (the default) taking a block.
        if (index == natives::N_SWITCH) {
            const u32 d = r->nrefs == 1 ? r->ref_entry[0] : 0;
            ok = args == 2 && !(shape & SHAPE_LIT_MASK) && (r->type_bits[0] & HELD_TYPES) == HELD_TYPES &&
                 (r->type_bits[1] >> TYPE_BLOCK & 1) && r->refs_known && d && d + 1 < n &&
                 TYPE_OF(entries + d + 1) == TYPE_TYPESET && typeset::has(entries + d + 1, TYPE_BLOCK) &&
                 (d + 2 == n || TYPE_OF(entries + d + 2) != TYPE_TYPESET);
        }
        r->conditional = ok;
    }
    r->locals = 0;
    r->argless_refs = 0;
    if (type == TYPE_FUNCTION) {
        r->locals = shape >> SHAPE_LOCALS_SHIFT & LEAN_MAX_LOCALS;
        for (u32 c = args; c < n && c < 64; c++)
            if (TYPE_OF(entries + c) == TYPE_REFINEMENT && !(c + 1 < n && TYPE_OF(entries + c + 1) == TYPE_TYPESET))
                r->argless_refs |= u64{1} << c;
    }
    r->laid_slots = slots + r->locals;
    if (r->locals && slots < 64) r->slot_logic |= u64{1} << slots;
    // The whole template: lay_unnamed_slots copies it in fixed runs.
    for (u32 k = 0; k < LAID_TEMPLATE; k++)
        r->laid[k] = Cell{k < r->laid_slots && (r->slot_logic >> k & 1) ? TYPE_LOGIC : TYPE_NONE, 0, 0, 0};
    if (type == TYPE_FUNCTION) {
        function_part(fn, r);
        by_spec_of(r->spec) = r;
    } else {
        r->compiled = false;
        r->frameless = false;
        r->own_ctx = 0;
        r->body_form = nullptr;
        r->spec = 0;
    }
    return r;
}

u64 conditional_seen[natives::BRANCHING_COUNT] = {~u64{0}, ~u64{0}, ~u64{0}};

bool conditional_native(const Cell* fn) {
    const CallRecord* rec = call_record(fn, TYPE_NATIVE);
    if (!rec || !rec->conditional) return false;
    conditional_seen[natives::branching_slot(native::entry_of(fn))] = conditional_key(rec->more, rec->cycles);
    return true;
}

FastOp prefix_fast_op(const Cell* fn, const CallRecord** rec_out) {
    const u32 type = TYPE_OF(fn);
    const FastOp kind = fast_op_for(type, native::entry_of(fn));
    if (kind == FAST_NONE) return FAST_NONE;
    // Two plain parameters, as the operator's own native has. The record
    // is read from the argument cache where it is missing, which allocates
    // nothing.
    const CallRecord* rec = call_record(fn, type);
    if (!rec || (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) != 2) return FAST_NONE;
    *rec_out = rec;
    return kind;
}

namespace {

// Room for a call's frame and its arguments (or an expression's) above what
// an operator asks, so that the generic path would not overflow here either.
[[gnu::always_inline]] inline bool prefix_call_room_q() {
    return machine_stack::room_q(machine_stack::STEP_ROOM) && stack::frame_top + OPERATOR_ROOM + 2 <= stack::frame_end &&
           stack::top + OPERATOR_ROOM + 4 < stack::end;
}

}  // namespace

u32 simple_prefix_call(const Cell* fn, const Cell* cells, u32 pos, u32 tail, Cell* out, const BodyArgs* args) {
    const CallRecord* rec;
    const FastOp kind = prefix_fast_op(fn, &rec);
    if (kind == FAST_NONE) return 0;
    if (!prefix_call_room_q()) return 0;
    const Known inner{Room::CHECK, args, false};
    Cell a, b;
    u32 s;
    u32 next = simple_value(cells, pos + 1, tail, &a, &s, {}, inner);
    if (!next || !(rec->type_bits[0] >> TYPE_OF(&a) & 1)) return 0;
    next = simple_value(cells, next, tail, &b, &s, {}, inner);
    if (!next || !(rec->type_bits[1] >> TYPE_OF(&b) & 1) || !fast_compute(kind, &a, &b)) return 0;
    *out = a;
    return next;
}

u64 refused_reads[REFUSED_READS];

u32 simple_series_read(const Cell* fn, const Cell* cells, u32 pos, u32 tail, Cell* out, const BodyArgs* args) {
    const u64 key = refusal_key(cells + pos);
    if (refused_read(key) == key) return 0;
    const CallRecord* rec = call_record(fn, TYPE_ACTION);
    if (!rec || (rec->shape & SHAPE_LIT_MASK) || !prefix_call_room_q()) return 0;
    const u32 n = rec->shape & SHAPE_ARGS_MASK;
    if (n == 0 || n > 2) return 0;
    Cell a[2];
    u32 next = pos + 1, s;
    for (u32 i = 0; i < n; i++) {
        next = simple_value(cells, next, tail, a + i, &s, {}, {Room::CHECK, args, false});
        if (!next || !(rec->type_bits[i] >> TYPE_OF(a + i) & 1)) {
            refused_read(key) = key;
            return 0;
        }
    }
    Cell v;
    // A value the call gives that a simple one cannot be (unset, a
    // function) is left to it.
    if (!actions::read_series(native::entry_of(fn), a, &v) || !held_value_q(TYPE_OF(&v))) return 0;
    *out = v;
    return next;
}

u32 simple_test_or_read(const Cell* fn, const Cell* cells, u32 pos, u32 tail, Cell* out, const BodyArgs* args) {
    return series_reader_q(fn) ? simple_series_read(fn, cells, pos, tail, out, args)
                               : simple_number_test(fn, cells, pos, tail, out, args);
}

u32 resume_readers(const Cell* cells, u32 stop, u32 tail, Cell* v) {
    for (;;) {
        const Cell* op;
        const Cell* fn;
        FastOp kind;
        Cell right;
        u32 next;
        if (stop + 1 >= tail || TYPE_OF(cells + stop) != TYPE_WORD || TYPE_OF(cells + stop + 1) != TYPE_WORD ||
            !(op = peek_word(cells + stop)) || TYPE_OF(op) != TYPE_OP || (kind = fast_op_of(op)) == FAST_NONE ||
            !(fn = peek_word(cells + stop + 1)) || !series_reader_q(fn) || !operator_room_q() ||
            !(next = simple_series_read(fn, cells, stop + 1, tail, &right, nullptr)))
            return stop;
        Cell x = *v;
        if (!fast_compute(kind, &x, &right)) return stop;
        *v = x;
        u32 s = 0;
        // The reader's arguments took the operators after it.
        if ((next = infix_simple(cells, next, tail, v, &s, Room::KNOWN))) return next;
        stop = s;
    }
}

namespace {

// simple_number_test's `not` (its record `rec`): its argument may be such a
// call itself (`not empty? s`, `not zero? n`), which cannot fail or be seen
// either. One level only: deeper ones are left to the generic path, whose
// frames meet the depth limit as they did. Out of line: the number tests
// keep their code as it was.
[[gnu::noinline]] u32 simple_not(const CallRecord* rec, const Cell* cells, u32 pos, u32 tail, Cell* out,
                                 const BodyArgs* args) {
    static bool in_negation = false;
    const bool calls = !in_negation;
    Cell a;
    u32 s;
    in_negation = true;
    const u32 next = simple_value(cells, pos + 1, tail, &a, &s, {}, {Room::CHECK, args, calls});
    in_negation = !calls;
    Cell v;
    if (!next || !(rec->type_bits[0] >> TYPE_OF(&a) & 1) || !natives::not_quick(&a, &v)) return 0;
    // Whole: a conditional's frame copies it at once (see whole_cell).
    whole_cell(out, TYPE_LOGIC, v.data1);
    return next;
}

}  // namespace

u32 simple_number_test(const Cell* fn, const Cell* cells, u32 pos, u32 tail, Cell* out, const BodyArgs* args) {
    // One plain parameter, as the tests' own specs have.
    const u32 type = TYPE_OF(fn);
    const CallRecord* rec = call_record(fn, type);
    if (!rec || (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK)) != 1 || !prefix_call_room_q()) return 0;
    if (type == TYPE_NATIVE && native::entry_of(fn) == natives::N_NOT) return simple_not(rec, cells, pos, tail, out, args);
    Cell a;
    u32 s;
    const u32 next = simple_value(cells, pos + 1, tail, &a, &s, {}, {Room::CHECK, args, false});
    const u32 t = TYPE_OF(&a);
    if (!next || !(rec->type_bits[0] >> t & 1)) return 0;
    if (t != TYPE_INTEGER && !(t == TYPE_FLOAT && type == TYPE_NATIVE)) return 0;
    // The test's own quick answer.
    const u32 index = native::entry_of(fn);
    const natives::Quick quick = type == TYPE_NATIVE ? natives::quick(index) : actions::quick(index);
    Cell v;
    if (!quick || !quick(&a, &v) || TYPE_OF(&v) != TYPE_LOGIC) return 0;
    whole_cell(out, TYPE_LOGIC, v.data1);
    return next;
}

namespace {

// A series reader routine's value (see routine::set_readers) for a block!
// or string! (or none, for empty?), as read_series reads the actions':
// false for any other argument, or a value a simple one cannot be.
inline bool read_by_routine(u8 read, const Cell* a, Cell* out) {
    if (read == routine::READ_EMPTY && TYPE_OF(a) == TYPE_NONE) {
        make_cell(out, TYPE_LOGIC, 1);
        return true;
    }
    if (TYPE_OF(a) != TYPE_BLOCK && TYPE_OF(a) != TYPE_STRING) return false;
    if (read == routine::READ_EMPTY) return actions::read_series(ACT_TAIL_Q, a, out);
    // pick's arguments: the series and the index, counted from its position.
    Cell pick[2] = {*a};
    const u32 len = GET_BUFFER(series_node(a))->length(), head = series_head(a);
    const u32 n = read == routine::READ_LAST ? (head < len ? len - head : 0) : u32(read - routine::READ_PICK_1 + 1);
    make_cell(pick + 1, TYPE_INTEGER, 0, n);
    Cell v;
    if (!actions::read_series(ACT_PICK, pick, &v) || !held_value_q(TYPE_OF(&v))) return false;
    *out = v;
    return true;
}

}  // namespace

bool routine_read(u8 read, const Cell* a, Cell* out) { return read_by_routine(read, a, out); }

u32 simple_type_test(const Cell* fn, const Cell* cells, u32 pos, u32 tail, Cell* out, const BodyArgs* args) {
    // Only the library defines routines, a test's spec is `value [any-type!]`:
    // any value simple_value makes passes it. A reader's spec takes every
    // value routine_read reads.
    const i32 type = routine::type_tested(fn);
    const routine::Read read = type < 0 ? routine::series_read(fn) : routine::READ_NONE;
    if ((type < 0 && read == routine::READ_NONE) || !prefix_call_room_q()) return 0;
    Cell a;
    u32 s;
    const u32 next = simple_value(cells, pos + 1, tail, &a, &s, {}, {Room::CHECK, args, false});
    if (!next) return 0;
    if (type < 0) return read_by_routine(read, &a, out) ? next : 0;
    whole_cell(out, TYPE_LOGIC, TYPE_OF(&a) == static_cast<u32>(type) ? 1 : 0);
    return next;
}

namespace {

// The `any` and `all` natives last found with their own spec (one block
// parameter), by their keys as conditional_seen keeps them, each at the
// truth that stops its walk.
u64 any_all_seen[2] = {~u64{0}, ~u64{0}};

// Whether the `any` or `all` native `fn` takes one block parameter, as the
// natives' own spec has; noted in any_all_seen when it does.
[[gnu::noinline]] bool any_all_spec_q(const Cell* fn) {
    const CallRecord* rec = call_record(fn, TYPE_NATIVE);
    if (!rec || (rec->shape & (SHAPE_ARGS_MASK | SHAPE_LIT_MASK | SHAPE_REFS)) != 1 ||
        !(rec->type_bits[0] >> TYPE_BLOCK & 1))
        return false;
    any_all_seen[natives::short_circuit(native::entry_of(fn))->stop_when] = conditional_key(rec->more, rec->cycles);
    return true;
}

}  // namespace

bool any_all_known_q(const Cell* fn) {
    return any_all_seen[natives::short_circuit(native::entry_of(fn))->stop_when] ==
               conditional_key(native::more_of(fn), collector::cycles) ||
           any_all_spec_q(fn);
}

}  // namespace zav::interpreter
