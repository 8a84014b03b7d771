// function! values: building, spec validation, local collection and actions.
#include "datatypes/function.h"

#include <unordered_map>
#include <unordered_set>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "datatypes/user_code.h"
#include "runtime/stack.h"
#include "runtime/collector.h"
#include "datatypes/cycles.h"
#include "runtime/fire.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "datatypes/words.h"

namespace zav::function {

namespace {

// symbol::resolve in line: a spec's every word is resolved as it is checked.
i32 resolved(const Cell* c) { return hashtable::resolve_alias(static_cast<i32>(c->data2)); }
// Both sides go through alias resolution, so a word spelled as an alias of the given word still
// matches.
bool is(const Cell* c, i32 word) { return resolved(c) == hashtable::resolve_alias(word); }
// The three word forms that name an argument or a local in a spec; refinements and set-words are
// handled on their own paths.
bool any_param_q(u32 t) { return t == TYPE_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD; }

i32 extern_symbol() { return symbol::make("extern"); }

// Cell i of a block's buffer, counted from the buffer's offset.
Cell* cell_at(node_t blk, u32 i) { return reinterpret_cast<Cell*>(GET_BUFFER(blk)->head()) + i; }
u32 length_of(node_t blk) { return GET_BUFFER(blk)->length(); }

[[noreturn]] void bad_def(Cell* spec) { fire("script", "bad-func-def", spec); }

// Step 6 of validation: the entries of a type block.
void check_type_block(const Cell* types) {
    // A word entry passes when the value it holds is a datatype, a typeset or a word; an unset
    // word raises no-value, naming the word.
    node_t node = series_node(types);
    // Looking the words up allocates nothing: the block stays as it is.
    const Cell* cells = cell_at(node, 0);
    // Only the entries from the block's head onward are checked.
    for (u32 i = series_head(types), n = length_of(node); i < n; i++) {
        Cell entry = cells[i];
        Cell value = entry;
        if (TYPE_OF(&entry) == TYPE_WORD) {
            value = *context::get(&entry);
            if (TYPE_OF(&value) == TYPE_UNSET) fire("script", "no-value", &entry);
        }
        u32 t = TYPE_OF(&value);
        if (t != TYPE_DATATYPE && t != TYPE_TYPESET && t != TYPE_WORD) fire("script", "invalid-type-spec", &entry);
    }
}

// Refinements count as names in the duplicate check, so a spec with /local twice is refused there
// even though the scan that reads the rules accepts it.
bool is_word_kind(u32 t) { return any_param_q(t) || t == TYPE_REFINEMENT; }

}  // namespace

Cell* more_cell(const Cell* fn, u32 index) { return cell_at(more_of(fn), index); }

// Two passes over the spec. The first enforces the order rules: an optional attribute block, then
// arguments and refinements, then at most one return: with its type block, then /local followed
// only by plain words; doc strings may appear anywhere. The second pass rejects a name that
// appears twice.
u32 validate(Cell* spec) {
    node_t node = series_node(spec);
    u32 head = series_head(spec);
    u32 tail = length_of(node);
    // Validation allocates nothing: the spec's cells stay where they are.
    Cell* const cells = cell_at(node, 0);
    u32 flags = 0;
    bool return_seen = false, local_seen = false;
    u32 i = head;
    // An attribute block is recognised only at the spec's head. Each of its entries must be a
    // word; trace and no-trace set flags, and other words are accepted without effect.
    if (i < tail && TYPE_OF(cells + i) == TYPE_BLOCK) {
        Cell attrs = cells[i];
        node_t an = series_node(&attrs);
        for (u32 k = series_head(&attrs); k < length_of(an); k++) {
            Cell* a = cell_at(an, k);
            if (TYPE_OF(a) != TYPE_WORD) bad_def(spec);
            if (is(a, words::trace)) flags |= FLAG_TRACE;
            else if (is(a, words::no_trace)) flags |= FLAG_NO_TRACE;
        }
        i++;
    }
    for (; i < tail; i++) {
        Cell c = cells[i];
        u32 t = TYPE_OF(&c);
        const Cell* next = i + 1 < tail ? cells + i + 1 : nullptr;
        if (any_param_q(t)) {
            // After /local, only plain words may follow: lit-words and get-words are refused.
            if (local_seen && t != TYPE_WORD) bad_def(spec);
            // An argument after return: is refused unless /local came first, so return: must
            // follow every argument and refinement.
            if (return_seen && !local_seen) bad_def(spec);
            // For example, a spec of the form a "doc" [integer!] is refused, because the type
            // block must come before the doc string.
            if (next && TYPE_OF(next) == TYPE_STRING && i + 2 < tail && TYPE_OF(cells + i + 2) == TYPE_BLOCK)
                bad_def(spec);  // the type block comes before the doc string
            if (next && TYPE_OF(next) == TYPE_BLOCK) {
                check_type_block(next);
                // The type block is consumed here, so the main loop never meets it as a bare
                // block, which would fail below.
                i++;
            }
        } else if (t == TYPE_SET_WORD) {
            // The only set-word allowed is return:, it may appear once, and it must come before
            // /local.
            if (!is(&c, words::return_) || return_seen || local_seen) bad_def(spec);
            return_seen = true;
            if (!next || TYPE_OF(next) != TYPE_BLOCK) bad_def(spec);
            // After return: and its block only a refinement or a doc string may follow, so return:
            // [integer!] x is refused.
            if (i + 2 < tail) {
                u32 after = TYPE_OF(cells + i + 2);
                if (after != TYPE_REFINEMENT && after != TYPE_STRING) bad_def(spec);
            }
            check_type_block(cells + i + 1);
            i++;
        } else if (t == TYPE_REFINEMENT) {
            // A second /local falls into this branch and passes here, while any other refinement
            // after return: or /local fails.
            if (is(&c, words::local)) local_seen = true;
            else if (return_seen || local_seen) bad_def(spec);
            if (next) {
                u32 nt = TYPE_OF(next);
                // A refinement may be followed directly by no type block, number or other value
                // apart from these four kinds.
                if (!any_param_q(nt) && nt != TYPE_REFINEMENT && nt != TYPE_SET_WORD && nt != TYPE_STRING)
                    bad_def(spec);
            }
        } else if (t != TYPE_STRING) {
            // Any other value at the top level is refused, including a block that does not follow
            // an argument.
            bad_def(spec);
        }
    }
    // No name may appear twice. One pass with the first place of each name
    // (a spec may hold many thousand gathered locals); the pair reported is
    // the one whose first name comes earliest, then its earliest repeat.
    u32 best_first = tail, best_dup = tail;
    // Keeps the smallest (first place, repeat place) pair seen. Both duplicate paths below report
    // the same pair.
    auto repeat = [&](u32 first_at, u32 b) {
        if (first_at < best_first || (first_at == best_first && b < best_dup)) {
            best_first = first_at;
            best_dup = b;
        }
    };
    // Most specs name a handful of words: compared pairwise without a map.
    constexpr u32 FEW = 48;
    // Only top-level cells are scanned, so words inside type blocks and the attribute block are
    // never compared.
    i32 names[FEW];
    u32 places[FEW];
    u32 count = 0;
    for (u32 b = head; b < tail && count <= FEW; b++) {
        Cell* w = cells + b;
        if (!is_word_kind(TYPE_OF(w))) continue;
        // When a 49th name is met, count is pushed to FEW + 1 so that the map path below is taken
        // instead.
        if (count == FEW) {
            count++;
            break;
        }
        names[count] = resolved(w);
        places[count++] = b;
    }
    if (count <= FEW) {
        // For each name, the break stops at its earliest earlier match, so every repeat is paired
        // with the name's first place. For names a b a a at places 0 to 3, the pair kept is (0,
        // 2).
        for (u32 j = 1; j < count; j++)
            for (u32 k = 0; k < j; k++)
                if (names[k] == names[j]) {
                    repeat(places[k], places[j]);
                    break;
                }
    } else {
        std::unordered_map<i32, u32> first;
        for (u32 b = head; b < tail; b++) {
            Cell* w = cells + b;
            if (!is_word_kind(TYPE_OF(w))) continue;
            // try_emplace keeps the first place of each name, so a later occurrence is paired with
            // it just as in the pairwise path.
            auto [it, added] = first.try_emplace(resolved(w), b);
            if (!added) repeat(it->second, b);
        }
    }
    if (best_dup < tail) {
        Cell dup = cells[best_dup];
        fire("script", "dup-vars", &dup);
    }
    // Only the attribute flags are returned; FLAG_TRACE and FLAG_NO_TRACE can both be set.
    return flags;
}

namespace {

// The context last made for a spec block (by the low bits of its node),
// until the next collection: a function made again from that spec (a
// function made in a loop) shares its word list while the spec still lists
// the same words.
struct SpecContext {
    node_t spec = 0;
    node_t ctx = 0;
    // The collector's cycle count when the entry was stored. An entry from an earlier cycle is
    // never used, since its node may have been freed and reused.
    u32 cycles = 0;
};
// A direct-mapped table: spec nodes that share the same value modulo 64 evict each other.
SpecContext spec_contexts[64];

node_t spec_context(Cell* spec) {
    const node_t sn = series_node(spec);
    SpecContext& e = spec_contexts[sn % std::size(spec_contexts)];
    // share_function_words answers 0 when the spec's words no longer match; a fresh context is
    // then made and replaces the entry.
    if (e.spec == sn && e.cycles == collector::cycles)
        if (node_t ctx = context::share_function_words(spec, e.ctx)) return ctx;
    node_t ctx = context::make(spec, true, false, context::KIND_FUNCTION);
    e = {sn, ctx, collector::cycles};
    return ctx;
}

}  // namespace

// Spec and body are pushed first so they stay reachable while allocation runs. On return, the
// stack holds exactly the new function above its starting point.
node_t push(Cell* spec_in, Cell* body_in, node_t ctx, i32 code, node_t owner, u32 flags) {
    Cell* base = stack::top;
    Cell* spec = stack::push(spec_in);
    Cell* body = body_in ? stack::push(body_in) : nullptr;
    // The function keeps only the spec's node, not its head, so a spec whose head is past its
    // first cell is cloned to start at index 0.
    if (series_head(spec) > 0) {
        Cell* copy = block::clone(spec, false, false);
        *spec = *copy;
        stack::pop(1);
    }
    // A head past the tail is clamped to the tail, so the later clone and bind see an empty series
    // rather than an out-of-range index.
    if (series_head(spec) > length_of(series_node(spec))) series_head(spec) = length_of(series_node(spec));
    if (body && series_head(body) > length_of(series_node(body))) series_head(body) = length_of(series_node(body));

    // The guard keeps the companion block alive across the allocations that follow.
    node_t more = alloc_cells(MORE_COUNT);
    collector::Guard more_root(more);
    bool own_ctx = ctx == 0;
    // A method rebuilt for a new object takes a word list of its own. One
    // shared with an earlier function of the same spec holds words bound to
    // that function's context, which keeps it alive, its object with it, and
    // so every object made since by that object's methods (each binds the
    // spec block of its `make` to the next): a chain that never died.
    if (own_ctx) ctx = owner ? context::make(spec, true, false, context::KIND_FUNCTION) : spec_context(spec);
    collector::Guard ctx_root(ctx);

    Cell fn;
    // The layout here must match ctx_of, spec_of and more_of: the context goes in data1, the spec
    // node in data2 and the companion block in data3. A nonzero code also marks the function
    // native.
    make_cell(&fn, TYPE_FUNCTION | flags | (code ? FLAG_NATIVE : 0), ctx, series_node(spec), more);
    *context::owner_of(ctx) = fn;

    Cell* c = alloc_at_tail(more);  // 0: body
    make_cell(c, TYPE_NONE);
    // The remaining companion cells are allocated so that every index up to MORE_COUNT exists, and
    // they are left unset.
    for (u32 k = 1; k < MORE_COUNT; k++) alloc_at_tail(more);  // unset
    if (body) {
        u32 source_flags = block::buffer_of(body)->flags;
        // A private body viewed from its start is used directly. Its private flag is cleared, so
        // another function built from the same body copies it instead.
        if ((source_flags & SERIES_PRIVATE) && series_head(body) == 0) {
            // Nothing else holds it: a copy would only be garbage.
            block::buffer_of(body)->flags &= ~SERIES_PRIVATE;
            make_cell(cell_at(more, MORE_BODY), TYPE_BLOCK, 0, series_node(body), 0);
        } else {
            Cell* copy = block::clone(body, true, true);
            // The copy of a library body is library code too.
            if (source_flags & SERIES_LIBRARY) block::set_flags_deep(copy, SERIES_LIBRARY);
            *cell_at(more, MORE_BODY) = *copy;
            stack::pop(1);
        }
        // The body is bound only to a context made here; a caller that passes its own context
        // receives the body unbound.
        if (own_ctx) context::bind(cell_at(more, MORE_BODY), context::TO_CTX(ctx), false);
    }
    if (code) make_cell(cell_at(more, MORE_CODE), TYPE_INTEGER, 0, static_cast<u32>(code));
    if (owner) make_cell(cell_at(more, MORE_OWNER), TYPE_INTEGER, 0, owner);

    // Resetting to base discards the spec, the body and any clones left on the stack, leaving the
    // function as the only value pushed.
    stack::top = base;
    stack::push(&fn);
    return ctx;
}

i32 count_locals(node_t spec, u32 head, bool strict) {
    // The count stays -1 until /local is found, which counts as 1; each plain word after it adds
    // 1, and other values are skipped. For example, [a /local x "doc" y] gives 3.
    i32 count = -1;
    for (u32 i = head; i < length_of(spec); i++) {
        Cell* c = cell_at(spec, i);
        if (count < 0) {
            if (TYPE_OF(c) == TYPE_REFINEMENT && is(c, words::local)) count = 1;
        } else if (TYPE_OF(c) == TYPE_WORD) {
            count++;
        }
    }
    if (count < 0) return strict ? -1 : 0;
    return count;
}

u32 arity(const Cell* fn) {
    node_t spec = spec_of(fn);
    u32 n = 0;
    for (u32 i = 0; i < length_of(spec); i++) {
        u32 t = TYPE_OF(cell_at(spec, i));
        // Counting stops at the first refinement or return:, so [a [integer!] 'b /only c] gives 2.
        if (t == TYPE_REFINEMENT || t == TYPE_SET_WORD) break;
        if (any_param_q(t)) n++;
    }
    return n;
}

void check_callback(const Cell* fn, u32 count, const char* refinement) {
    // A value that is not a function passes unchecked.
    if (TYPE_OF(fn) != TYPE_FUNCTION || arity(fn) == count) return;
    Cell w, f = *fn;
    word::make_at(symbol::make(refinement), &w);
    fire("script", "invalid-refine-arg", &w, &f);
}

u32 event_mask(const Cell* fn, const char* const* names, u32 count, u32 all) {
    if (TYPE_OF(fn) != TYPE_FUNCTION) return all;
    Cell body = *more_cell(fn, MORE_BODY);
    // Only a body whose first value is a block can narrow the mask. A first block with no matching
    // words gives 0, not all.
    if (TYPE_OF(&body) != TYPE_BLOCK || block::zs_length_q(&body) == 0) return all;
    Cell first = *block::zs_head(&body);
    if (TYPE_OF(&first) != TYPE_BLOCK) return all;
    u32 mask = 0;
    // For example, with names down and up, a body that opens with [up] gives 2.
    for (u32 i = 0, n = block::zs_length_q(&first); i < n; i++) {
        Cell w = *block::zs_abs_at(&first, series_head(&first) + i);
        if (TYPE_OF(&w) != TYPE_WORD) continue;
        i32 sym = symbol::resolve(static_cast<i32>(w.data2));
        for (u32 k = 0; k < count; k++)
            if (symbol::resolve(symbol::make(names[k])) == sym) mask |= 1u << k;
    }
    return mask;
}

void push_unused_slots(const Cell* fn, u32 given) {
    node_t spec = spec_of(fn);
    u32 k = 0;
    for (u32 i = 0; i < length_of(spec); i++) {
        u32 t = TYPE_OF(cell_at(spec, i));
        if (!any_param_q(t) && t != TYPE_REFINEMENT) continue;
        // Arguments and refinements are counted in spec order, including the plain words after
        // /local; return: is not counted. With [a b /only c] and given 2, this pushes false for
        // /only, then none for c.
        if (k++ < given) continue;
        if (t == TYPE_REFINEMENT) make_cell(stack::push_star(), TYPE_LOGIC, 0);
        else make_cell(stack::push_star(), TYPE_NONE);
    }
}

namespace {

struct Collector {
    // The output block. A name is appended here only if it is not already taken.
    Cell* result;  // on the value stack
    // Names already taken (the spec's, then each one gathered), by resolved
    // symbol: a body may set many thousand words.
    std::unordered_set<i32> taken;

    void collect(const Cell* word) {
        Cell w = *word;
        // The name is stored as a plain word with its new-line flag cleared, whatever form it had
        // in the body.
        set_type(&w, TYPE_WORD);
        w.header &= ~FLAG_NEW_LINE;
        // The insert fails for a name already taken, so each name is appended at most once.
        if (!taken.insert(symbol::resolve(static_cast<i32>(w.data2))).second) return;
        block::zs_append(result, &w);
    }

    void walk(node_t body, u32 head) {
        // A block that is already on the walk's path is skipped, so self-containing blocks do not
        // cause endless recursion.
        if (cycles::find_q(body)) return;
        cycles::push(body);
        for (u32 i = head; i < length_of(body); i++) {
            Cell c = *cell_at(body, i);
            u32 t = TYPE_OF(&c);
            if (t == TYPE_SET_WORD) {
                collect(&c);
            } else if (t == TYPE_WORD && i + 1 < length_of(body)) {
                // The word after repeat, foreach or remove-each is not skipped. If it is a
                // set-word it is offered again, and the taken set drops the repeat.
                bool rep = is(&c, words::repeat);
                bool each = is(&c, words::foreach) || is(&c, words::remove_each);
                Cell next = *cell_at(body, i + 1);
                u32 nt = TYPE_OF(&next);
                if ((rep || each) && (nt == TYPE_WORD || nt == TYPE_SET_WORD)) {
                    collect(&next);
                } else if (each && nt == TYPE_BLOCK) {
                    node_t wn = series_node(&next);
                    for (u32 k = series_head(&next); k < length_of(wn); k++) {
                        Cell w = *cell_at(wn, k);
                        if (any_param_q(TYPE_OF(&w))) collect(&w);
                    }
                }
            } else if (t == TYPE_BLOCK || t == TYPE_PAREN) {
                walk(series_node(&c), series_head(&c));
            }
        }
        cycles::pop();
    }
};

}  // namespace

// Gathers the set-words and loop words of the body that the spec does not already name, appends
// them after /local in the spec, and answers them as a block, which is the only value left pushed.
Cell* collect_locals(Cell* spec, Cell* body) {
    Cell* base = stack::top;
    Cell* result = block::push_only_star(8);
    // A shallow clone of the spec, used only to list names already taken; it is dropped when the
    // stack is reset at the end.
    Cell* ignore = block::clone(spec, false, false);
    node_t sn = series_node(spec);
    i32 ext = extern_symbol();
    bool has_extern = false;
    for (u32 i = series_head(spec); i < length_of(sn); i++) {
        Cell* c = cell_at(sn, i);
        if (TYPE_OF(c) != TYPE_REFINEMENT || !is(c, ext)) continue;
        has_extern = true;
        // The words between /extern and the next non-word stay in the clone, so they are taken and
        // never gathered, while the spec is cut off before /extern.
        u32 k = i + 1;
        while (k < length_of(sn) && TYPE_OF(cell_at(sn, k)) == TYPE_WORD) k++;
        // Words after an /extern ... /local section go straight into the result and are appended
        // to the spec after the new /local.
        if (k < length_of(sn) && TYPE_OF(cell_at(sn, k)) == TYPE_REFINEMENT && is(cell_at(sn, k), words::local)) {
            for (k++; k < length_of(sn); k++) {
                Cell w = *cell_at(sn, k);
                if (TYPE_OF(&w) == TYPE_WORD) block::zs_append(result, &w);
            }
        }
        block::zs_clear_at(spec, i);  // the spec ends where /extern was
        break;
    }
    node_t in = series_node(ignore);
    for (u32 i = 0; i < length_of(in); i++) {
        Cell* c = cell_at(in, i);
        u32 t = TYPE_OF(c);
        // Refinements become words in the clone too, so a spec with /local takes the name local.
        if (t == TYPE_SET_WORD || t == TYPE_LIT_WORD || t == TYPE_GET_WORD || t == TYPE_REFINEMENT) {
            set_type(c, TYPE_WORD);
        } else if (t != TYPE_WORD && t != TYPE_BLOCK && t != TYPE_STRING && has_extern) {
            // Under /extern, any value in the spec other than a word, block or string raises
            // bad-func-extern.
            Cell bad = *c;
            fire("script", "bad-func-extern", &bad);
        }
    }
    Collector col{result, {}};
    for (u32 i = 0; i < length_of(in); i++) {
        Cell* c = cell_at(in, i);
        if (TYPE_OF(c) == TYPE_WORD) col.taken.insert(resolved(c));
    }
    col.walk(series_node(body), series_head(body));

    if (block::zs_length_q(result) > 0) {
        // A /local refinement is added only when the spec has none yet; the strict count tells the
        // two cases apart.
        if (count_locals(series_node(spec), 0, true) < 0) block::zs_append(spec, &words::ref_local);
        node_t rn = series_node(result);
        for (u32 i = 0; i < length_of(rn); i++) {
            // A gathered word named local is taken out of the result, so the spec does not list
            // local as a local of its own.
            if (is(cell_at(rn, i), words::local)) {
                Cell* rb = block::buffer_of(result) ? block::cells_of(block::buffer_of(result)) : nullptr;
                std::memmove(rb + i, rb + i + 1, (length_of(rn) - i - 1) * sizeof(Cell));
                GET_BUFFER(rn)->tail -= sizeof(Cell);
                break;
            }
        }
        for (u32 i = 0; i < length_of(rn); i++) {
            Cell w = *cell_at(rn, i);
            block::zs_append(spec, &w);
        }
    }
    // The result cell is copied before the stack is reset, then pushed again as the only value.
    Cell out = *result;
    stack::top = base;
    return stack::push(&out);
}

// --- Actions ---------------------------------------------------------------

Cell* make(Cell*, Cell* spec, u32) {
    // The spec must be a block with at least two values, the first two being the spec block and
    // the body block; any further values are ignored.
    if (TYPE_OF(spec) != TYPE_BLOCK || block::zs_length_q(spec) < 2) fire("script", "bad-func-def", spec);
    Cell fn_spec = *block::zs_head(spec);
    Cell body = *block::zs_abs_at(spec, series_head(spec) + 1);
    if (TYPE_OF(&fn_spec) != TYPE_BLOCK || TYPE_OF(&body) != TYPE_BLOCK) fire("script", "bad-func-def", spec);
    u32 flags = validate(&fn_spec);
    push(&fn_spec, &body, 0, 0, 0, flags);
    // The function that push leaves on the stack.
    return stack::top - 1;
}

Cell* reflect(Cell* fn, u32 field_symbol) {
    i32 f = symbol::resolve(static_cast<i32>(field_symbol));
    // The spec is answered as a block over the node the function holds, starting at index 0; no
    // copy is made.
    if (f == symbol::resolve(words::spec)) return make_cell(fn, TYPE_BLOCK, 0, spec_of(fn), 0);
    if (f == symbol::resolve(words::body)) return copy_cell(more_cell(fn, MORE_BODY), fn);
    if (f == symbol::resolve(words::words)) {
        Cell list;
        const node_t ctx = ctx_of(fn);
        make_cell(&list, TYPE_BLOCK, 0, context::get_words_node(context::TO_CTX(ctx)), 0);
        Cell* copy = block::clone(&list, false, false);
        // A shared list's words are bound to the context that made it.
        if (context::TO_CTX(ctx)->header & context::CTX_SHARED_WORDS) {
            // Each word in the copy is rebound to this function's context by setting its data1.
            Cell* w = block::cells_of(block::buffer_of(copy));
            for (u32 i = 0, n = block::buffer_of(copy)->length(); i < n; i++) w[i].data1 = ctx;
        }
        *fn = *copy;
        stack::pop(1);
        return fn;
    }
    fire("internal", "not-done");
}

i32 form(Cell*, Cell* buffer, Cell*, i32 part) {
    string::concatenate_literal(buffer, "?function?");
    // The text written is 10 characters long, so 10 is taken from the remaining part.
    return part - 10;
}

i32 mold(Cell* fn, Cell* buffer, bool only, bool all, bool flat, Cell* arg, i32 part, i32 indent) {
    string::concatenate_literal(buffer, "func ");
    Cell spec;
    make_cell(&spec, TYPE_BLOCK, 0, spec_of(fn), 0);
    // The 5 is the length of "func "; " none" below costs the same 5 when the body is not a block.
    part = block::mold(&spec, buffer, only, all, flat, arg, part - 5, indent);
    Cell body = *more_cell(fn, MORE_BODY);
    if (TYPE_OF(&body) == TYPE_BLOCK) return block::mold(&body, buffer, only, all, flat, arg, part, indent);
    string::concatenate_literal(buffer, " none");
    return part - 5;
}

i32 call_comparator(Cell* fn, Cell* args) {
    // Once an error or exit is pending, the comparator is not called again.
    if (stack::pending) return 0;
    Cell* base = stack::top;
    Cell name;
    word::make_at(words::_anon, &name);
    u32 head = series_head(args);
    // Both values are fetched before the body runs, so a comparator that
    // sorts again (and reuses a scratch block) does not disturb this call.
    user_code::evaluator.apply_values_pending(fn, args, head, 2, &name);
    if (stack::pending) return 0;
    // The function's result is the cell at base, where the apply left it.
    Cell r = *base;
    stack::top = base;
    switch (TYPE_OF(&r)) {
        case TYPE_LOGIC: return r.data1 ? -1 : 1;
        case TYPE_NONE: return 1;
        case TYPE_INTEGER: {
            i32 n = static_cast<i32>(r.data2);
            return n > 0 ? -1 : n < 0 ? 1 : 0;
        }
        case TYPE_FLOAT: {
            double f = cell_float(&r);
            return f > 0 ? -1 : f < 0 ? 1 : 0;
        }
        // Any other result type is taken as a true answer, with the first value placed first.
        default: return -1;
    }
}

i32 compare(Cell* value1, Cell* value2, i32 op) {
    // Only two values of the same type are compared; otherwise -2.
    if (TYPE_OF(value2) != TYPE_OF(value1)) return -2;
    switch (op) {
        case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL: case COMP_SORT: case COMP_CASE_SORT:
        case COMP_SAME: case COMP_FIND: {
            node_t a = more_of(value1), b = more_of(value2);
            // Two functions are equal only when they share a companion block. Their order follows
            // the node numbers.
            return a == b ? 0 : (a < b ? -1 : 1);
        }
        default:
            return -2;
    }
}

void init() {
    // Only make, reflect, form, mold and compare are registered for function!.
    datatype::register_type(TYPE_FUNCTION, TYPE_CONTEXT_ID, "function!", {
        own<ACT_MAKE>(make), own<ACT_REFLECT>(reflect), own<ACT_FORM>(form), own<ACT_MOLD>(mold),
        own<ACT_COMPARE>(compare),
    });
}

}  // namespace zav::function
