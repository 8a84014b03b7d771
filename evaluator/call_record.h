// Call records: what the lean call needs of a native, action, function or
// routine (its shape, parameter types, refinements and body), decoded once from its
// argument cache and companion block; and the matching of a path's
// refinement items against them.
#pragma once
#include "datatypes/function.h"
#include "datatypes/logic.h"
#include "datatypes/native.h"
#include "datatypes/symbol.h"
#include "evaluator/interpreter_detail.h"
#include "evaluator/interpreter_fast.h"
#include "runtime/collector.h"
#include "runtime/memory.h"
#include "runtime/platform/virtual_memory.h"

namespace zav::executor {
struct Form;
}

namespace zav::interpreter {

constexpr u32 LEAN_MAX_REFS = 8;
constexpr u32 LEAN_MAX_SLOTS = 64;  // refinement slots of a function described by one mask
constexpr u32 LAID_TEMPLATE = 6;    // slots and locals a record keeps laid out (see CallRecord::laid)

// One expression of a function body decoded (see DecodedBody): a first
// operand, then number operators each with its right operand. Operands are
// literals or words, operators words: only what the cells say is kept, the
// words' values are looked up at every run, but for the operators (see
// DecodedExpr's `seen`).
constexpr u32 DECODED_OPS = 4;
struct DecodedExpr {
    u32 ops;
    Cell first;
    Cell op[DECODED_OPS];
    Cell right[DECODED_OPS];
    // The operators' kinds, where every operator word is a global word
    // found holding a number operator at context::callables_epoch `seen`:
    // while the epoch stays, no store has overwritten one.
    mutable u64 seen;
    mutable u8 kind[DECODED_OPS];
    // Where kind[0] is a comparison, its answers (actions::compare_answers);
    // else 0. Kept with the kinds.
    mutable u8 answers;
    // Bit 0 for `first`, bit 1 + i for right[i]: a word of the decoded
    // body's own context (DecodedBody's `own_ctx`) at a slot of its
    // arguments, found there at once by the runs that checked that the
    // arguments are that context's (see run_expr).
    u8 own;
};

// A function body as read_body reads it, decoded once from its cells: one
// simple expression (EXPR), or one `either` or `if` call ending the body
// (CONDITIONAL) whose condition is one and whose branches may be, or a
// guard (GUARD): `if` or `unless` of one, its branch an exit of the function (`exit`,
// or `return` of one: branch[0]), then one (branch[1]), `return` of one or
// a set-word of one, or any other statements (run in the body's frame);
// CALL: one call by word whose arguments are words, get-words or plain
// literals (`pick s 1`, `to integer! :value`), where the word holds a
// function of any kind (`call` marks an EXPR body of that shape too, `word`
// the word); STORE: one set-word (`store_word`) of one expression (`expr`);
// NONE for any other body (read_body then reads it as it always does). Valid while
// the body is the block at `node` and `head` it was read from and the
// buffer epoch is `epoch`: the body and its branches are marked decoded, so
// a write to any of them moves the epoch.
enum class BodyForm : u8 { UNREAD, NONE, EXPR, CONDITIONAL, GUARD, CALL, STORE };
// One statement after a guard (see DecodedBody's `statements`): a set-word
// (`sets`) or none, then one expression (EXPR), or a call by word
// (`fn_word`) of `args` simple arguments (CALL), or a further guard:
// `if` or `unless` by `fn_word` of one expression then a block (GUARD, run
// here only where its branch is not taken), or a call (NESTED) as CALL whose
// last argument is itself a call by word of simple arguments (`ack m - 1
// ack m n - 1`; one such statement a body). Its expressions are the body's
// `exprs` from `first` (the inner call's own, DecodedBody's `inner`, after
// the outer's others). How
// a call's cells split into its arguments was read from what the words held
// when the body was decoded: the run checks the callee's arity and each
// word's kind again (see run_statements).
constexpr u32 DECODED_STATEMENTS = 4;
constexpr u32 DECODED_EXPRS = 8;
enum class StatementKind : u8 { EXPR, CALL, GUARD, NESTED };
struct CallRecord;
struct DecodedStatement {
    u16 at;   // its first cell, from the body's head
    u16 end;  // the cell after it, from the body's head
    u8 first;
    u8 args;
    bool sets;
    StatementKind kind;
    // Bit 0: the set-word, bit 1: the word after it, a word of the body's
    // own context (as DecodedExpr's `own`).
    u8 own;
    Cell word;
    Cell fn_word;
    // The word after it, where a word follows (else unset): one holding an
    // operator when the statement runs takes its value as a left operand.
    Cell after;
    // CALL, GUARD: where `fn_word` is a global word, the function it was
    // found holding (`fn_value`: CALL, of a frameless record `fn_rec` of
    // `args` parameters; GUARD, `if` or `unless` as the run takes it) at
    // callables epoch `fn_seen` (0: none kept); it holds while the epoch
    // stays and, for CALL, the record is current (see DecodedExpr's `seen`).
    mutable u64 fn_seen;
    mutable const CallRecord* fn_rec;
    mutable Cell fn_value;
};
// The inner call of a body's NESTED statement (one at most): its word and
// arity, its function kept as a statement's (DecodedStatement's fn_*).
struct DecodedInner {
    u8 args;
    Cell fn_word;
    mutable u64 fn_seen;
    mutable const CallRecord* fn_rec;
    mutable Cell fn_value;
};
struct DecodedBody {
    // The making of the record this form is of (CallRecord's `made`).
    u64 made;
    BodyForm form;
    bool library;       // the body's cells are library code
    u8 blocks;          // CONDITIONAL: its branch blocks, at `blocks_at` from the body's head
    u8 blocks_at;
    // CONDITIONAL: the first branch's cell and the body's tail, which stay
    // while the form is current (a moved buffer moves the buffer epoch).
    const Cell* blocks_cells;
    u32 tail;
    bool branch_expr[2];  // branch i decoded into branch[i]
    bool branch_odd[2];   // branch i holds an odd count of cells (all a simple one can hold)
    bool branch_call[2];  // branch i led by a word that held a function when decoded
    // branch i a call whose first argument is led by a word that held a
    // function! when decoded: a call read_word_call would decline
    bool branch_nested[2];
    node_t node;
    u32 head;
    u64 epoch;
    u64 stamp;          // a number no other decoding of any body had
    Cell word;          // CONDITIONAL, GUARD: the word calling the conditional; `call`: the calling word
    DecodedExpr expr;   // EXPR: the body; CONDITIONAL, GUARD: the condition
    DecodedExpr branch[2];
    // GUARD: the words calling the branch's exit and the last expression's
    // return (`returns[i]`: a return of branch[i]; the branch's exit
    // without one is `exit`).
    Cell exit_word[2];
    bool returns[2];
    // GUARD: the last expression stores branch[1] by `store_word` (STORE:
    // the body stores `expr` by it).
    bool stores;
    Cell store_word;
    u32 rest;  // GUARD: the statements after the guard, from the body's head
    // GUARD: the leading ones of those statements decoded (see
    // DecodedStatement), up to `rest_end` from the body's head; the others
    // run as any block's.
    u8 statements;
    u32 rest_end;
    DecodedStatement statement[DECODED_STATEMENTS];
    DecodedExpr exprs[DECODED_EXPRS];
    // The context of the function whose record the form is on, as its
    // value said when the record was made, where that context's values are
    // on the stack (else NO_CONTEXT): the words marked `own` are those bound
    // to it. While the record is current the node is that context's.
    node_t own_ctx;
    bool framed;  // NONE: a block whose cells read_body reads no value from
    bool call;    // EXPR, CALL: the body may be one call by `word` (see CALL)
    // CONDITIONAL, GUARD: `word` a global word found holding `word_value`,
    // the conditional native it calls, at callables epoch `word_seen`; the
    // GUARD's exits likewise, the exit native's parameter types kept (see
    // DecodedExpr's `seen`).
    u64 word_seen;
    Cell word_value;
    u64 exit_seen[2];
    u64 exit_types[2];
    // GUARD: its condition no decoded expression, read from the body's cells
    // (1 to `rest` - 1 from its head) as simple_value reads it; its branch no
    // exit, run in the body's frames where it is taken.
    bool cond_cells;
    bool branch_framed;
    bool framed_guard;  // either
    // GUARD: the cell after its block (an operator there takes the block);
    // a global word found holding a function of another kind at callables
    // epoch `after_seen` holds no operator while the epoch stays.
    Cell after;
    u64 after_seen;
    // GUARD: the inner call of its NESTED statement, where one is decoded;
    // last, so that the other fields' places stay as the common reads use them.
    bool nested;
    DecodedInner inner;
};

// What a call needs of a native, action or function, copied out of its
// argument cache and companion block once: reaching them through the nodes
// at every call is most of a call's cost. Natives and actions have one
// record per entry index, functions share a small table keyed by their
// companion node. A record is valid while its value's companion node is the
// same and no collection has run since (a collection may free the node and
// a later value get it). Routines share the functions' table.
struct CallRecord {
    // What every call reads comes first, in the record's first two cache
    // lines: an object's copies each have a record of their own, and a call
    // of one that is not in the cache then misses once or twice, not once
    // for each field.
    node_t more;     // the value's companion block (0: empty)
    u32 cycles;      // collector::cycles when made
    u32 shape;       // call_shape of the argument cache
    bool compiled;   // function: a compiled body
    // function and routine: the cells after the plain arguments that every call
    // starts with, one per refinement (a logic, bit set in slot_logic) and
    // per refinement argument (none).
    u32 slots;
    // function: its locals (the /local refinement's logic cell counted),
    // which every call starts false, then nones: a call laid out before its
    // frame opens lays them as slots after the slots (`laid_slots` in all,
    // the bit of the first in slot_logic).
    u32 locals;
    u32 laid_slots;
    // function: the executor's compiled form of `body` as last found, made
    // again with the record (a collection, which frees forms, makes every
    // record anew).
    mutable executor::Form* body_form;
    Cell body;       // function: its body
    u64 slot_logic;
    u64 type_bits[LEAN_MAX_ARGS];  // the plain parameters' types: bit t for type id t
    node_t cache_node;
    u32 cache_head;
    node_t spec;     // function: its spec (else 0), which its copies share
    // Those cells as a call naming no refinement lays them, where they fit here.
    Cell laid[LAID_TEMPLATE];
    // function: no compiled body and no lit-word parameters (see
    // frameless_function_call), and bit c set for a refinement at cache
    // index c (below 64) taking no arguments.
    bool frameless;
    u64 argless_refs;
    // The refinements, in spec order: their symbols as written and resolved,
    // and their cache indexes. refs_known false: more than fit here, or two
    // that resolve alike (the path items are then matched from the cache).
    bool refs_known;
    // native: `either`, `if` or `unless` whose parameters take every simple value,
    // then blocks (a native made from a spec of its own may not); `switch`
    // whose first takes every simple value, its second a block.
    bool conditional;
    u32 nrefs;
    u32 ref_raw[LEAN_MAX_REFS];
    i32 ref_sym[LEAN_MAX_REFS];
    u32 ref_entry[LEAN_MAX_REFS];
    // Its making, one number per record made: the decoded body kept apart
    // for it (decoded_of) is its own while it has the same.
    u64 made;
    DecodedBody* decoded;  // its decoded body's place (see decoded_of)
    // function: the context its decoded body takes as its own (see
    // DecodedBody's `own_ctx`).
    node_t own_ctx;
};
constexpr u32 BUILTIN_RECORDS = 128;
constexpr u32 FUNCTION_RECORDS = 4096;  // a power of two: keyed by node bits
// The function records in use, less one: all of them under the executor,
// whose records decode no body; an eighth where the older tier decodes the
// bodies of most functions called, each most of a page (see decoded_of).
inline u32 function_records_mask = FUNCTION_RECORDS / 8 - 1;
// The three tables together, their pages made as records are: every run
// makes records for some 100 natives, actions and functions, keyed all
// over the tables (a page holds some ten records).
struct alignas(platform::HUGE_PAGE_BYTES) CallRecords {
    CallRecord native[BUILTIN_RECORDS];
    CallRecord action[BUILTIN_RECORDS];
    CallRecord function[FUNCTION_RECORDS];
};
extern CallRecords call_records;
void init_records();

// Functions' bodies as the older fast tier decodes them (read_body), one
// per record, apart from the records: a record stays small where no body
// is decoded (the executor decodes none), and a decoded body's pages are
// touched only where one is. A body kept for a record made again since is
// unread.
extern DecodedBody decoded_bodies[2 * BUILTIN_RECORDS + FUNCTION_RECORDS];
DecodedBody& decoded_anew(const CallRecord* r);
[[gnu::always_inline]] inline DecodedBody& decoded_of(const CallRecord* r) {
    DecodedBody& d = *r->decoded;
    if (d.made != r->made) [[unlikely]] return decoded_anew(r);
    return d;
}

[[gnu::always_inline]] inline CallRecord* record_slot(const Cell* fn, u32 type) {
    // One test for both kinds keyed by node: function! and routine! come after native! and action!.
    static_assert(TYPE_NATIVE < TYPE_FUNCTION && TYPE_ACTION < TYPE_FUNCTION && TYPE_FUNCTION < TYPE_ROUTINE);
    if (type > TYPE_ACTION) return &call_records.function[(function::more_of(fn) >> 2) & function_records_mask];
    u32 index = native::entry_of(fn);
    if (index >= BUILTIN_RECORDS) return nullptr;
    return type == TYPE_NATIVE ? &call_records.native[index] : &call_records.action[index];
}

// The record of a native, action or function value made anew into `r`
// (call_records.cpp); null when the value has no argument cache yet or its
// shape is not a lean one.
CallRecord* make_record(const Cell* fn, u32 type, CallRecord* r);

// Whether a record found earlier in the call still describes the value
// whose companion node is `more`: code run since (an argument) may have
// collected or taken the record's slot for another value.
[[gnu::always_inline]] inline bool record_current(const CallRecord* r, node_t more) {
    return r->more == more && r->cycles == collector::cycles;
}

[[gnu::always_inline]] inline CallRecord* call_record(const Cell* fn, u32 type) {
    CallRecord* r = record_slot(fn, type);
    if (!r) return nullptr;
    if (r->more && record_current(r, function::more_of(fn))) return r;
    return make_record(fn, type, r);
}

// The record of a native or action (`type` its type) of two plain
// parameters, the shape every operator has; null for any other value.
[[gnu::always_inline]] inline const CallRecord* binary_builtin_record(const Cell* fn, u32 type) {
    if (!builtin_q(type)) return nullptr;
    const CallRecord* rec = call_record(fn, type);
    return rec && (rec->shape & (SHAPE_ARGS_MASK | SHAPE_REFS | SHAPE_LIT_MASK)) == 2 ? rec : nullptr;
}



// Whether a routine's call (or a library function's with native code)
// lays its slots from the record: its refinements, and the function's
// locals, all described by the one mask.
[[gnu::always_inline]] inline bool routine_slots_q(const CallRecord* rec) {
    return rec->locals ? rec->laid_slots <= LEAN_MAX_SLOTS : !(rec->shape >> SHAPE_LOCALS_SHIFT & LEAN_MAX_LOCALS);
}

// The cells a call laid out before its frame opens takes above the
// function value: its plain arguments, refinement slots and locals.
[[gnu::always_inline]] inline u32 laid_cells(const CallRecord* rec) {
    return (rec->shape & SHAPE_ARGS_MASK) + rec->laid_slots;
}

// A call's refinement slots and locals laid from `p`, above its plain
// arguments, in one pass: a named refinement's logic true (`named`, as bits
// of cache indexes), the other refinements' and /local's logic false, the
// rest none. Answers the top above them.
[[gnu::always_inline]] inline Cell* lay_slots(const CallRecord* rec, u64 named, Cell* p) {
    const u32 args = rec->shape & SHAPE_ARGS_MASK;
    u64 on = named >> args, logic = rec->slot_logic | on;
    Cell* const end = p + rec->laid_slots;
    // Each cell in one store: the body's first read of a slot takes it whole.
    for (; p < end; p++, on >>= 1, logic >>= 1)
        whole_cell(p, (logic & 1 ? TYPE_LOGIC : TYPE_NONE) | u64(u32(on) & 1) << 32);
    return end;
}
// lay_slots of a call naming no refinement: copied from the record where
// its cells are kept there, in runs of three without a loop. The caller
// made room for the whole template above `p`: the cells past the slots
// land above the new top.
[[gnu::always_inline]] inline Cell* lay_unnamed_slots(const CallRecord* rec, Cell* p) {
    static_assert(LAID_TEMPLATE == 6);
    const u32 n = rec->laid_slots;
    if (n > LAID_TEMPLATE) return lay_slots(rec, 0, p);
    if (n) {
        p[0] = rec->laid[0], p[1] = rec->laid[1], p[2] = rec->laid[2];
        if (n > 3) p[3] = rec->laid[3], p[4] = rec->laid[4], p[5] = rec->laid[5];
    }
    return p + n;
}

// A function body (`fn`'s, with its call record) read before its frame
// opens, over its arguments laid in place from `a` (slots and locals after
// them): SIMPLE with its value in `out`, CONDITIONAL read into `bc`, REST
// with where its frame starts in `bc`; UNREAD for a body that is no block.
// The body goes to *body. The caller made sure of room for the function's
// frame and CONDITIONAL_ROOM more frames and cells above the top. The body
// is read from the form decoded and kept on the record while nothing
// writes it (see DecodedBody), else from its cells (interpreter.cpp).
BlockShape read_body_decoded(const CallRecord* rec, const Cell* fn, const Cell* a, const Cell* body,
                             BlockConditional* bc, Cell* out);
// read_body_decoded of a GUARD form it takes (its record current, decoded
// at this buffer epoch, the fast paths on, of the running library scope).
BlockShape read_guard_body(const CallRecord* rec, const Cell* fn, const Cell* a, const Cell* body,
                           BlockConditional* bc, Cell* out);
BlockShape read_body_cells(const Cell* fn, const Cell* a, const Cell* body, BlockConditional* bc, Cell* out);
// Whether a body's decoded form was decoded from `body` as its cells are now.
[[gnu::always_inline]] inline bool decoded_current_q(const DecodedBody& d, const Cell* body) {
    return d.epoch == memory::buffer_epoch && d.form != BodyForm::UNREAD && d.node == series_node(body) &&
           d.head == series_head(body);
}
// Decodes the function's body into its record where its decoded form is
// not current (decoded_current_q); answers that form.
BodyForm decode_record_body(const CallRecord* rec);
// Whether reading the function's body (read_body) changes nothing, whatever
// it answers: its decoded form, decoded now where it is not current, is
// not a guard (whose reading takes the guard's steps when it answers REST).
[[gnu::always_inline]] inline bool quiet_read_q(const CallRecord* rec) {
    const DecodedBody& d = decoded_of(rec);
    const BodyForm form = decoded_current_q(d, &rec->body) ? d.form : decode_record_body(rec);
    return form != BodyForm::GUARD;
}
// The form tested where the call is laid out: each way of reading saves its
// registers apart.
[[gnu::always_inline]] inline BlockShape read_body(const CallRecord* rec, const Cell* fn, const Cell* a, Cell* body,
                                                   BlockConditional* bc, Cell* out) {
    *body = rec->body;
    // A body of no decoded form stays so until the record is made again:
    // one read_cells reads nothing from runs in its frame at once, which
    // suits any body.
    const DecodedBody& d = decoded_of(rec);
    if (d.form != BodyForm::NONE) return read_body_decoded(rec, fn, a, body, bc, out);
    return d.framed ? BlockShape::OTHER : read_body_cells(fn, a, body, bc, out);
}

// Whether every operator word of `e` is a global word holding a number
// operator now: their kinds kept on `e` for this callables epoch (see
// DecodedExpr).
bool see_ops(const DecodedExpr& e);
#ifdef ZAV_STAMP_CHECK
// Abort where `e`'s kept operators, or the decoded body, no longer hold.
void check_ops(const DecodedExpr& e);
// Abort where a word marked as the body's own is not one of `args`.
void check_own_word(const Cell* w, const BodyArgs* args);
void check_decoded(const DecodedBody& d, const Cell* body);
#endif

// A decoded expression's value over the body's arguments, as simple_value
// makes it: false where simple_value would make none here (a word unset or
// holding a function, an operator it does not do, a number operation it
// declines) or might make it by another way (a native called by word). Its
// operators' kinds are those kept on `e` while the callables epoch stays.
// A decoded operand `c` turned to its slot where it is a word, as
// peek_known finds it (false where it finds none); with OWN (the arguments
// checked to be the decoded body's own context's), a word marked in e.own
// (bit `bit`) found among the arguments without looking at its binding.
// A word marked as the body's own: its slot among `args`, found without
// looking at its binding (the arguments checked to be that context's).
[[gnu::always_inline]] inline const Cell* own_slot(const Cell* w, const BodyArgs* args) {
#ifdef ZAV_STAMP_CHECK
    check_own_word(w, args);
#endif
    return args->values + w->data3;
}
template <bool OWN>
[[gnu::always_inline]] inline bool operand_slot(const DecodedExpr& e, u32 bit, const Cell*& c, const BodyArgs* args) {
    if (OWN && (e.own >> bit & 1)) {
        c = own_slot(c, args);
        return true;
    }
    return TYPE_OF(c) != TYPE_WORD || (c = peek_known(c, args));
}

// A decoded expression's value over the body's arguments, as simple_value
// makes it: false where simple_value would make none here (a word unset or
// holding a function, an operator it does not do, a number operation it
// declines) or might make it by another way (a native called by word). Its
// operators' kinds are those kept on `e` while the callables epoch stays.
// OWN: `args` are those of the context the body's own words are bound to
// (DecodedBody's `own_ctx`), checked once by the caller for the whole body.
// `Test`: a condition's, its truth into *truth too, a comparison of two
// integer!s (the usual test, `n < 2`) decided in registers rather than
// read back from the value made.
template <bool OWN = false, bool Test = false>
[[gnu::always_inline]] inline bool run_expr(const DecodedExpr& e, const BodyArgs* args, Cell* out,
                                            bool* truth = nullptr) {
    const Cell* c = &e.first;
    if (!operand_slot<OWN>(e, 0, c, args)) return false;
    // Only a held value is taken alone; fast_compute takes none but numbers
    // and chars on its left, all of them held.
    if (!e.ops) {
        if (!held_value_q(TYPE_OF(c))) return false;
        *out = *c;
        if constexpr (Test) *truth = logic::is_true(c);
        return true;
    }
    Cell v = *c;
    if (e.seen == context::callables_epoch || see_ops(e)) {
#ifdef ZAV_STAMP_CHECK
        check_ops(e);
#endif
        // One operator, the usual expression (`n - 1`, `n < 2`), without the loop.
        if (e.ops == 1) {
            const Cell* right = e.right;
            if (!operand_slot<OWN>(e, 1, right, args)) return false;
            if constexpr (Test) {
                if (e.answers && TYPE_OF(c) == TYPE_INTEGER && TYPE_OF(right) == TYPE_INTEGER) {
                    const i32 a = static_cast<i32>(c->data2), b = static_cast<i32>(right->data2);
                    const bool t = e.answers >> ((a >= b) + (a > b)) & 1;
                    // A conditional's frame copies it whole.
                    whole_cell(out, TYPE_LOGIC, t);
                    *truth = t;
                    return true;
                }
            }
            if (!fast_compute(static_cast<FastOp>(e.kind[0]), &v, right)) return false;
            *out = v;
            if constexpr (Test) *truth = logic::is_true(&v);
            return true;
        }
        for (u32 i = 0; i < e.ops; i++) {
            const Cell* right = e.right + i;
            if (!operand_slot<OWN>(e, i + 1, right, args)) return false;
            if (!fast_compute(static_cast<FastOp>(e.kind[i]), &v, right)) return false;
        }
        *out = v;
        if constexpr (Test) *truth = logic::is_true(&v);
        return true;
    }
    for (u32 i = 0; i < e.ops; i++) {
        const Cell* op = peek_known(e.op + i, args);
        FastOp kind;
        if (!op || TYPE_OF(op) != TYPE_OP || (kind = fast_op_of(op)) == FAST_NONE) return false;
        const Cell* right = e.right + i;
        if (!operand_slot<OWN>(e, i + 1, right, args)) return false;
        if (!fast_compute(kind, &v, right)) return false;
    }
    *out = v;
    if constexpr (Test) *truth = logic::is_true(&v);
    return true;
}

// The slot of a body's store of its value under `word` where it is one
// fast_set_word would make in place, the word none of the function's own:
// its arguments are where `args` says, apart from the context's slots (a
// context off the stack, pointed at them for the read, is not told apart:
// none is taken). Null for any other.
[[gnu::always_inline]] inline Cell* body_store_slot(const Cell* word, const BodyArgs& args) {
    return args.ctx != NO_CONTEXT && word->data1 != args.ctx ? context::plain_slot(word) : nullptr;
}

// A body's last expression `e`, a set-word's (`word`) value: where
// body_store_slot takes the store and run_expr makes the value, the value
// into *out and the store's slot into bc->store, the store left to the
// caller (see BlockShape::STORE).
[[gnu::always_inline]] inline bool store_read(const DecodedExpr& e, const Cell* word, const BodyArgs& args,
                                              BlockConditional* bc, Cell* out) {
    return (bc->store = body_store_slot(word, args)) && run_expr(e, &args, out);
}

// read_body_decoded of an EXPR or STORE form (value_form_q), over the
// arguments `args` of the function's context on the stack: SIMPLE or
// STORE where that read makes the value, else UNREAD, having done nothing
// (read_body then reads the body the whole way).
[[gnu::always_inline]] inline BlockShape read_value_form(const DecodedBody& d, const BodyArgs& args,
                                                         BlockConditional* bc, Cell* out) {
    if (d.form == BodyForm::EXPR) return run_expr(d.expr, &args, out) ? BlockShape::SIMPLE : BlockShape::UNREAD;
    return store_read(d.expr, &d.store_word, args, bc, out) ? BlockShape::STORE : BlockShape::UNREAD;
}

// Whether run_expr<OWN> makes a value of `e`, its truth (as logic::is_true
// takes it) into *truth; the value itself is not kept.
template <bool OWN>
[[gnu::always_inline]] inline bool run_condition(const DecodedExpr& e, const BodyArgs* args, bool* truth) {
    Cell v;
    return run_expr<OWN, true>(e, args, &v, truth);
}

// A decoded CONDITIONAL body's condition run over the arguments `args`
// and its branch chosen (the branch taken in *taken): SIMPLE with the value
// in *out where no branch is taken or the branch taken is a decoded
// expression that makes one; UNREAD where the condition makes none; OTHER
// for any other branch, chosen into bc's call, which only its frames read.
// OWN: `args` are of the body's own context (see run_expr).
template <bool OWN = false>
[[gnu::always_inline]] inline BlockShape choose_decoded_branch(const DecodedBody& d, const BodyArgs& args,
                                                               BlockConditional* bc, Cell* out, u32* taken) {
    Conditional& c = bc->call;
    bool truth;
    if (!run_expr<OWN, true>(d.expr, &args, &c.cond, &truth)) return BlockShape::UNREAD;
    *taken = truth ? 0 : 1;
    if (*taken >= d.blocks) {
        make_cell(out, TYPE_NONE);
        return BlockShape::SIMPLE;
    }
    if (d.branch_expr[*taken] && run_expr<OWN>(d.branch[*taken], &args, out)) return BlockShape::SIMPLE;
    // The body's cells as decoded: they stay while its form is current.
    c.blocks = d.blocks_cells;
    c.count = d.blocks;
    c.next = d.tail;
    c.branch = c.blocks + *taken;
    return BlockShape::OTHER;
}

// The shape a CONDITIONAL body is read as where its branch `taken` is no
// simple one: NESTED where its decoded form says the branch is a call
// whose first argument is a call, else CONDITIONAL.
[[gnu::always_inline]] inline BlockShape framed_conditional_shape(const DecodedBody& d, u32 taken) {
    // NESTED follows CONDITIONAL: one addition chooses.
    static_assert(static_cast<int>(BlockShape::NESTED) == static_cast<int>(BlockShape::CONDITIONAL) + 1);
    return static_cast<BlockShape>(static_cast<int>(BlockShape::CONDITIONAL) + d.branch_nested[taken]);
}

// A decoded CONDITIONAL body's read where its common case says it, over
// the arguments `args` of its context on the stack (the caller made sure
// of the form current, the fast paths on and the body of the running
// scope): the conditional's native kept for this callables epoch (see
// DecodedBody's `word_seen`), its condition a decoded expression, and the
// branch taken absent, a decoded expression, or one that is never simple
// (a call, an even count of cells). What read_body answers there; UNREAD,
// having changed nothing that counts, for any other (read_body then reads
// the body the whole way).
[[gnu::always_inline]] inline BlockShape read_conditional_kept(const DecodedBody& d, const BodyArgs& args,
                                                               BlockConditional* bc, Cell* out) {
    // Its words marked as its own are found among arguments of that context
    // only: one test for the whole read.
    if (d.word_seen != context::callables_epoch || args.ctx != d.own_ctx) return BlockShape::UNREAD;
    u32 taken;
    if (const BlockShape read = choose_decoded_branch<true>(d, args, bc, out, &taken); read != BlockShape::OTHER)
        return read;
    if (d.branch_odd[taken] && !d.branch_call[taken]) return BlockShape::UNREAD;
    bc->word = d.word;
    bc->fn = d.word_value;
    return framed_conditional_shape(d, taken);
}

// A record's own body's decoded form current (see read_body_decoded: the
// epoch alone says so) and of the running scope.
[[gnu::always_inline]] inline bool current_form_q(const DecodedBody& d) {
    return d.epoch == memory::buffer_epoch && d.library == in_library;
}
// Whether read_body_kept reads a body in place by its decoded form: a
// conditional, current_form_q. Its callers found the fast paths on
// (frameless_q).
[[gnu::always_inline]] inline bool kept_form_q(const DecodedBody& d) {
    return d.form == BodyForm::CONDITIONAL && current_form_q(d);
}
// Whether a body's decoded form is one expression or a store of one
// (read_value_form), current_form_q.
[[gnu::always_inline]] inline bool value_form_q(const DecodedBody& d) {
    return (d.form == BodyForm::EXPR || d.form == BodyForm::STORE) && current_form_q(d);
}
// read_body_kept's read in place, over the arguments from `a` of the
// callee's context (`ctx_node`, its cell `ctx`) on the stack.
[[gnu::always_inline]] inline BlockShape read_kept_over(const DecodedBody& d, const Cell* body, node_t ctx_node,
                                                        Cell* ctx, const Cell* a, BlockConditional* bc, Cell* out) {
#ifdef ZAV_STAMP_CHECK
    check_decoded(d, body);
#else
    (void)body;
#endif
    return read_conditional_kept(d, BodyArgs{ctx_node, a, ctx}, bc, out);
}

// read_body with a conditional body's common case read in place
// (read_conditional_kept), without read_body_decoded's calls: for the
// reads made before a call's frame opens, out of the recursion's machine
// frames.
[[gnu::always_inline]] inline BlockShape read_body_kept(const CallRecord* rec, const Cell* fn, const Cell* a,
                                                        Cell* body, BlockConditional* bc, Cell* out) {
    *body = rec->body;
    const DecodedBody& d = decoded_of(rec);
    // The function's context is the body's own, on the stack: its cell is
    // not read (the read in place points no context at the arguments).
    if (kept_form_q(d) && function::ctx_of(fn) == d.own_ctx) {
        const BlockShape read = read_kept_over(d, body, d.own_ctx, nullptr, a, bc, out);
        if (read != BlockShape::UNREAD) return read;
    }
    return read_body(rec, fn, a, body, bc, out);
}

// The context of a function whose call is read before its frame opens:
// where a call of it is running (recursion), its words find the caller's
// values there, which are mostly what the call's arguments read; else no
// context's (NO_CONTEXT), also where no call of it runs: its words there
// (in a block it returned) have no values. `ctx` its cell.
struct CalleeContext {
    BodyArgs running;
    Cell* ctx;
};
[[gnu::always_inline]] inline CalleeContext callee_context(const Cell* fn) {
    const node_t node = function::ctx_of(fn);
    Cell* const ctx = context::TO_CTX(node);
    if (!context::on_stack_q(ctx) || !ctx->data2) [[unlikely]] return {{NO_CONTEXT, nullptr}, ctx};
    return {{node, at<Cell>(ctx->data2), ctx}, ctx};
}
// read_body_kept of a call whose arguments were read with the callee's
// context found first (`callee`).
[[gnu::always_inline]] inline BlockShape read_body_kept(const CallRecord* rec, const Cell* fn, const Cell* a,
                                                        Cell* body, BlockConditional* bc, Cell* out,
                                                        const CalleeContext& callee) {
    *body = rec->body;
    const DecodedBody& d = decoded_of(rec);
    if (kept_form_q(d) && callee.running.ctx != NO_CONTEXT) {
        const BlockShape read = read_kept_over(d, body, callee.running.ctx, callee.ctx, a, bc, out);
        if (read != BlockShape::UNREAD) return read;
    }
    return read_body(rec, fn, a, body, bc, out);
}

// Whether read_body_decoded reads a body as a guard (GUARD, current_form_q,
// the fast paths on), which read_guard_kept then reads at once.
[[gnu::always_inline]] inline bool guard_form_q(const DecodedBody& d) {
    return d.form == BodyForm::GUARD && current_form_q(d) && fast_paths_on();
}
[[gnu::always_inline]] inline BlockShape read_guard_kept(const CallRecord* rec, const Cell* fn, const Cell* a,
                                                         const Cell* body, BlockConditional* bc, Cell* out) {
#ifdef ZAV_STAMP_CHECK
    check_decoded(decoded_of(rec), body);
#endif
    return read_guard_body(rec, fn, a, body, bc, out);
}

// frameless_call_value (interpreter_detail.h) with its `count` argument
// values made already (`args`), as a loop body's plan makes them: they are laid PLAN_CALL_LEAD cells above
// the top (clear of the two values a plan's expression makes there), in
// one frame more. Its value into *out where it is a held value; false,
// having changed nothing, for any other call (of another arity, an
// argument not of its parameter's types, a function never called yet).
// `seen`: what the same call found last (see CallSeen). `path`: the call's
// path, where it is made through one (`f/double x`): its items after the
// first name refinements that take no arguments, matched again where the
// function is another.
inline constexpr u32 PLAN_CALL_LEAD = 3;
// What laid_call_value found of the function a plan's call made last: its
// record, which passed the checks that hang on the function alone (its
// arity, a body that may need no frames, the refinements its path names
// as bits of their cache indexes: `named`; `expr`: none named and the body
// one expression, the common call); they stand while the call's word
// holds a function of the same companion node (`more`), the record is
// current and no decoded body was written since (`epoch`).
struct CallSeen {
    const CallRecord* rec = nullptr;
    node_t more = 0;
    u64 epoch = 0;
    u64 named = 0;
    bool expr = false;
};
bool laid_call_value(const Cell* fn, const Cell* args, u32 count, Cell* out, CallSeen* seen,
                     const Cell* path = nullptr);

// laid_call_value's call of the function the same call found last (see
// CallSeen) whose body is one expression, naming no refinement (`expr`),
// its `count` arguments made at `a` (PLAN_CALL_LEAD cells above the top):
// the body run over them where they are, as simple_body_value runs it,
// into *out where it is a held value. False, having changed nothing but
// the cells from `a`, for any other: laid_call_value then makes it.
[[gnu::always_inline]] inline bool seen_expr_value(const Cell* fn, Cell* a, u32 count, Cell* out,
                                                   const CallSeen& seen) {
    const CallRecord* rec = seen.rec;
    if (!rec || TYPE_OF(fn) != TYPE_FUNCTION || function::more_of(fn) != seen.more ||
        !record_current(rec, seen.more) || seen.epoch != memory::buffer_epoch)
        return false;
    const DecodedBody& d = decoded_of(rec);
    const node_t ctx_node = function::ctx_of(fn);
    // laid_call_value's room (call_value_room_q, in one frame more). The
    // function's context on the stack: the body's own (see own_ctx), its
    // cell not read.
    if (!seen.expr || d.library != in_library || ctx_node != d.own_ctx || !fast_paths_on() ||
        !frameless_machine_room_q() || a + laid_cells(rec) + CONDITIONAL_ROOM >= stack::end ||
        stack::frame_top + 3 + CONDITIONAL_ROOM > stack::frame_end)
        return false;
    for (u32 k = 0; k < count; k++) {
        const u32 t = TYPE_OF(a + k);
        if (t >= 64 || !(rec->type_bits[k] >> t & 1)) return false;
    }
#ifdef ZAV_STAMP_CHECK
    check_decoded(d, &rec->body);
#endif
    lay_slots(rec, 0, a + count);
    const BodyArgs args{ctx_node, a};
    return run_expr<true>(d.expr, &args, out) && held_value_q(TYPE_OF(out));
}

// Whether read_body reads the body as SIMPLE (its value into *out), the
// body's decoded form current (quiet_read_q) and the fast paths on: one
// expression (EXPR) or conditional of this scope is read at once, without
// read_body's other tests. A body read as STORE is not (its store is not
// made).
bool simple_body_value(const CallRecord* rec, const Cell* fn, const Cell* a, Cell* out);

// The refinements a path call names, as cache indexes in path order, and
// whether all of them take no arguments.
struct NamedRefs {
    u32 at[LEAN_MAX_REFS];
    u32 count = 0;
    bool argless = true;
    // The same indexes as bits, where all are below 64 (argless ones are).
    u64 on = 0;
};

// The cache index of the refinement a path item names, or 0 when it names
// none of the callee's (or cannot name one).
[[gnu::always_inline]] inline u32 find_refinement(const CallRecord* rec, const Cell* item) {
    u32 raw = item->data2;
    if (rec->refs_known) {
        // The refinements resolve apart: one written alike is the match.
        for (u32 j = 0; j < rec->nrefs; j++)
            if (rec->ref_raw[j] == raw) return rec->ref_entry[j];
        i32 sym = symbol::resolve(static_cast<i32>(raw));
        for (u32 j = 0; j < rec->nrefs; j++)
            if (rec->ref_sym[j] == sym) return rec->ref_entry[j];
        return 0;
    }
    i32 sym = symbol::resolve(static_cast<i32>(raw));
    auto [entries, n] = cache_entries(rec->cache_node, rec->cache_head);
    for (u32 c = rec->shape & SHAPE_ARGS_MASK; c < n; c++)
        if (TYPE_OF(entries + c) == TYPE_REFINEMENT && symbol::resolve(static_cast<i32>(entries[c].data2)) == sym)
            return c;
    return 0;
}

// Matches the path items from `ref_item` on with the callee's refinements,
// all before anything is evaluated. False when an item is not a word or
// refinement naming one of them, or names one twice: the generic path then
// does the call (and raises what it must).
[[gnu::always_inline]] inline bool match_refinements(const CallRecord* rec, const Cell* path, u32 ref_item,
                                                     NamedRefs* named) {
    if (!(rec->shape & SHAPE_REF_LEAN)) return false;
    SeriesBuffer* pb = block::buffer_of(path);
    const Cell* items = block::cells_of(pb);
    u32 len = cell_count(pb);
    for (u32 k = ref_item; k < len; k++) {
        u32 it = TYPE_OF(items + k);
        if ((it != TYPE_WORD && it != TYPE_REFINEMENT) || named->count == LEAN_MAX_REFS) return false;
        u32 found = find_refinement(rec, items + k);
        if (!found) return false;
        for (u32 u = 0; u < named->count; u++)
            if (named->at[u] == found) return false;
        named->at[named->count++] = found;
        if (found >= 64 || !(rec->argless_refs >> found & 1)) named->argless = false;
        else named->on |= u64{1} << found;
    }
    return true;
}

// The refinements a path names from `ref_item` on, as bits of their cache
// indexes (`*named`), for a call of no refinement arguments: false where an
// item is not a word or refinement naming one of the callee's, names one
// twice, or names one that takes arguments (the lean call then does it).
[[gnu::always_inline]] inline bool match_argless_refinements(const CallRecord* rec, const Cell* path, u32 ref_item,
                                                             u64* named) {
    if (!(rec->shape & SHAPE_REF_LEAN)) return false;
    SeriesBuffer* pb = block::buffer_of(path);
    const Cell* const items = block::cells_of(pb);
    const Cell* const end = items + cell_count(pb);
    u64 bits = 0;
    for (const Cell* item = items + ref_item; item < end; item++) {
        u32 t = TYPE_OF(item);
        if (t != TYPE_WORD && t != TYPE_REFINEMENT) return false;
        u32 found = find_refinement(rec, item);
        u64 bit = found && found < 64 ? u64{1} << found : 0;
        if (!(rec->argless_refs & bit & ~bits)) return false;
        bits |= bit;
    }
    *named = bits;
    return true;
}

// The number operator a native or action (`fn`, of a builtin type) is the
// entry of, where it takes two plain parameters (its call record into
// *rec); FAST_NONE otherwise.
FastOp prefix_fast_op(const Cell* fn, const CallRecord** rec);

// laid_builtin_call (interpreter_detail.h) with only its first `laid`
// arguments made (`rec` the callee's call record), the rest read from
// `pos` of `code` in its frame as the lean call reads them. Answers the
// position after the call. `inner`: the call at `pos`, where it is an
// argument call its caller read already (see ArgCall).
u32 laid_builtin_call_rest(Cell* fn, Cell* name, Cell* code, u32 pos, u32 tail, u32 laid, const CallRecord* rec,
                           const ArgCall* inner = nullptr);
// laid_builtin_call_rest of a routine (`rec` its record), all or some of
// its arguments laid: its refinement slots laid unused after them, then
// its entry, as the lean call calls one.
u32 laid_routine_call(Cell* fn, Cell* name, Cell* code, u32 pos, u32 tail, u32 laid, const CallRecord* rec,
                      const ArgCall* inner);

// The call a SetCall (interpreter_detail.h) describes, its first `laid`
// arguments made already where its frame takes them (stack::top + 2 on, + 3 over an operator), of their parameters'
// types (`rec` the callee's record), the rest read from `code` at `pos` as
// the lean call reads them:
// the frames opened at once with the steps of its value's expression and
// call, the entry run, the call's value (the operator's over it) left
// above the set-word in its frame, which set_word_framed_end closes.
// Answers the position after the call. The caller made sure of room on
// both stacks (laid_set_room_q) and of the budget's.
u32 laid_set_call(const SetCall& c, const CallRecord* rec, Cell* code, u32 pos, u32 tail, u32 laid);
// laid_set_call of a routine (c.fn), no operator over it, as
// laid_routine_call calls one.
u32 laid_routine_set_call(const SetCall& c, const CallRecord* rec, Cell* code, u32 pos, u32 tail, u32 laid);

}  // namespace zav::interpreter
