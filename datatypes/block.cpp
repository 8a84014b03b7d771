// block!: the list of values programs and data are made of.
#include "datatypes/block.h"
#include "datatypes/map.h"
#include "datatypes/vector.h"

#include <algorithm>
#include <vector>

#include "datatypes/datatype.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/object.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/word.h"
#include "runtime/stack.h"
#include "loader/lexer.h"
#include "runtime/collector.h"
#include "datatypes/cycles.h"
#include "datatypes/forming.h"
#include "runtime/hashtable.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/sort.h"
#include "datatypes/words.h"

namespace zav::block {

// ---- accessors -------------------------------------------------------------

u32 zs_length_q(const Cell* blk) {
    // Counts the cells from the head to the tail. A head at or past the tail gives 0 instead of an
    // unsigned wrap. For example, length 3 with head 5 gives 0, and length 3 with head 1 gives 2.
    u32 len = buffer_of(blk)->length();
    u32 i = series_head(blk);
    return i >= len ? 0 : len - i;
}

// Moves the head one cell forward, but never past the tail. Answers true when the head then sits
// at or past the tail. For example, length 2 with head 1 moves the head to 2 and answers true.
bool zs_next(Cell* blk) {
    u32 len = buffer_of(blk)->length();
    if (series_head(blk) < len) series_head(blk)++;
    return series_head(blk) >= len;
}

Cell* zs_head(Cell* blk) {
    SeriesBuffer* b = buffer_of(blk);
    u32 len = b->length();
    // A head left past the tail is pulled back to it, and the cell itself is changed. The pointer
    // answered therefore never lies beyond the tail.
    if (series_head(blk) > len) series_head(blk) = len;
    return cells_of(b) + series_head(blk);
}

// Points just past the last cell. It reinterprets the buffer's tail address, so it ignores the
// head.
Cell* zs_tail(const Cell* blk) { return reinterpret_cast<Cell*>(buffer_of(blk)->tail_ptr()); }

bool zs_tail_q(const Cell* blk) { return series_head(blk) >= buffer_of(blk)->length(); }

// n is counted from the buffer's first cell, not from the head. Nothing here compares it with the
// length.
Cell* zs_abs_at(const Cell* blk, u32 n) { return cells_of(buffer_of(blk)) + n; }

void zs_clear_at(Cell* blk, u32 n) {
    SeriesBuffer* b = buffer_of(blk);
    memory::note_write(b);
    // Truncates the buffer so that n cells remain after its offset. An n at or past the length
    // leaves the tail where it is. The buffer is noted as written before the tail moves.
    if (n < b->length()) b->tail = b->offset + n * sizeof(Cell);
}

// Drops every cell from the head to the tail. Cells before the head are kept.
void zs_clear(Cell* blk) { zs_clear_at(blk, series_head(blk)); }

Cell* zs_append(Cell* blk, const Cell* value) {
    Cell v = *value;  // the value may live in this very buffer, which may move
    Cell* c = alloc_at_tail(series_node(blk));
    *c = v;
    // The answered cell lies in the buffer as it is now. A later growth of this block may move it.
    return c;
}

void zs_pop(Cell* blk) {
    SeriesBuffer* b = buffer_of(blk);
    u32 len = b->length();
    if (!len) return;
    memory::note_write(b);
    b->tail -= sizeof(Cell);
    // Removing the last cell can leave the head past the new tail, so the head is pulled back. For
    // example, length 3 with head 3 becomes length 2 with head 2. An empty block is left alone.
    if (series_head(blk) > len - 1) series_head(blk) = len - 1;
}

void zs_append_block(Cell* target, Cell* source) {
    // Only the cells from the source's head to its tail are appended. An empty range returns
    // before any growth.
    u32 n = zs_length_q(source);
    if (!n) return;
    u32 from = series_head(source);
    node_t src = series_node(source);
    SeriesBuffer* t = buffer_of(target);
    // alloc_tail_unit makes room for n cells at the target's tail and answers where they start.
    // The target's buffer may have moved by then, so the source is reached again through its node,
    // and memmove allows the two ranges to overlap.
    u8* dst = alloc_tail_unit(t, n * sizeof(Cell));
    // Re-read the source after the growth: it may be the target itself.
    std::memmove(dst, cells_of(GET_BUFFER(src)) + from, n * sizeof(Cell));
}

// ---- builders --------------------------------------------------------------

Cell* make_at(Cell* cell, u32 capacity) {
    // A capacity of 0 still allocates one cell. The block starts with its head at 0.
    node_t node = alloc_cells(capacity ? capacity : 1);
    return make_cell(cell, TYPE_BLOCK, 0, node, 0);
}

Cell* make_fixed_at(Cell* cell, u32 capacity, bool fixed) {
    // Without fixed this is make_at. With fixed, the buffer comes from alloc_fixed_buffer instead,
    // again with at least one cell of room.
    if (!fixed) return make_at(cell, capacity);
    node_t node = alloc_fixed_buffer(capacity ? capacity : 1, sizeof(Cell), 0);
    return make_cell(cell, TYPE_BLOCK, 0, node, 0);
}

Cell* make_in_star(Cell* parent, u32 capacity, const Cell* model) {
    // The new series takes the model's type only when that type is an any-block other than paren.
    // Otherwise, and when there is no model, it is a block!.
    u32 type = model ? TYPE_OF(model) : TYPE_BLOCK;
    if (!any_block_q(type) || type == TYPE_PAREN) type = TYPE_BLOCK;
    // A null parent puts the new cell at the tail of root.
    node_t pnode = parent ? series_node(parent) : root;
    // The cell is made first so that the new series is reachable once it exists.
    alloc_at_tail(pnode);
    // The index is kept because alloc_cells, and hashtable::init below, may move the parent's
    // buffer. The cell is found again from the index after each allocation.
    u32 index = GET_BUFFER(pnode)->length() - 1;
    node_t node = alloc_cells(capacity ? capacity : 1);
    Cell* c = cells_of(GET_BUFFER(pnode)) + index;
    make_cell(c, type, 0, node, 0);
    if (type == TYPE_HASH) {
        // A hash! also gets a table sized from the capacity. Its node is stored in data3, where
        // search, insert and put look for it.
        node_t table = hashtable::init(capacity, c, hashtable::KIND_HASH, 0);
        c = cells_of(GET_BUFFER(pnode)) + index;
        c->data3 = table;
    }
    return c;
}

Cell* make_in(Cell* parent, u32 capacity) { return make_in_star(parent, capacity, nullptr); }

// Pushes a copy of the block cell onto the value stack and answers the stack slot.
Cell* push(const Cell* blk) { return stack::push(blk); }

Cell* push_only_star(u32 capacity) {
    Cell* c = stack::push_star();
    // The slot is made none first, so it holds a valid value while make_at allocates. The caller
    // owns the pushed slot and must pop it.
    make_cell(c, TYPE_NONE);
    return make_at(c, capacity);
}

// ---- shared workers --------------------------------------------------------

namespace {

// Shared none answered by select_word and select_by_compare when nothing matches. Callers get its
// address, so they must not write through it.
Cell none_cell{TYPE_NONE, 0, 0, 0};

// Integer, float and percent count as one family in compare_each. Such values are compared by
// value even when their types differ.
inline bool number_q(u32 t) { return t == TYPE_INTEGER || t == TYPE_FLOAT || t == TYPE_PERCENT; }

[[noreturn]] void bad_refine(const char* name, Cell* value) {
    Cell w;
    // Raises invalid-refine-arg with the refinement's name as a word and the bad value, so it
    // never returns.
    fire("script", "invalid-refine-arg", series::word_arg(&w, name), value);
}

// Count of a /dup argument (at least 0).
i64 dup_count(Cell* dup) {
    // No /dup argument means a single copy. A non-integer raises, and a negative count gives 0, so
    // nothing is inserted.
    if (!dup) return 1;
    if (TYPE_OF(dup) != TYPE_INTEGER) bad_refine("dup", dup);
    i32 n = static_cast<i32>(dup->data2);
    return n < 0 ? 0 : n;
}

// Makes room for `need` cells from the buffer's offset; `slack` doubles it.
SeriesBuffer* reserve(Cell* blk, u64 need, bool slack) {
    // need counts cells from the buffer's offset, not from the head. The answered buffer may be a
    // new one, so callers must use it instead of any pointer taken earlier.
    SeriesBuffer* b = buffer_of(blk);
    u64 bytes = need * sizeof(Cell);
    // Sizes above the byte limit raise no-memory before any growth. The check is done on 64 bits,
    // so a large cell count cannot wrap.
    if (bytes > 0xFFFFFFF0u) fire("internal", "no-memory");
    // The buffer is answered unchanged when the bytes fit between its offset and its data end.
    if (bytes <= u64(off_of(b->data_end()) - b->offset)) return b;
    // With slack the request is doubled, unless that would pass the limit. For example, need 10
    // cells with slack asks for the bytes of 20.
    u64 want = slack && bytes * 2 <= 0xFFFFFFF0u ? bytes * 2 : bytes;
    return expand_series(b, static_cast<u32>(want));
}

// Copies n source cells to dst, then repeats the run by doubling until total cells are filled.
void fill_cells(Cell* dst, const Cell* src, u32 n, u64 total) {
    if (n == 0) return;  // a source emptied by a change handler
    // dst and src must not overlap here. The later copies only read from dst itself.
    std::memcpy(dst, src, u64(n) * sizeof(Cell));
    u64 done = n;
    while (done < total) {
        // Each pass copies what is already filled, capped at what remains. For example, n 2 and
        // total 7 fill 2, then 4, then 7. A chunk never exceeds done, so source and destination
        // never overlap.
        u64 chunk = std::min(done, total - done);
        std::memcpy(dst + done, dst, chunk * sizeof(Cell));
        done += chunk;
    }
}

// The cells of an insert or change source, read before the target changes.
struct Source {
    // Private copy of the source cells when many values are inserted.
    std::vector<Cell> cells;
    // The one value when the source is not spread.
    Cell single;
    // Points into cells or at single inside this same struct, so a Source must not be copied after
    // read_source has filled it.
    const Cell* data = nullptr;
    u32 n = 0;
};

// The value is copied at once, so later changes to the target cannot alter what is written. With
// many, the caller must keep n at or below the value's current length.
void read_source(Source& src, Cell* value, bool many, u32 n) {
    src.n = n;
    if (!many) {
        src.single = *value;
        src.data = &src.single;
        return;
    }
    const Cell* from = zs_head(value);
    src.cells.assign(from, from + n);
    src.data = src.cells.data();
}

bool is_series_cell(u32 t) { return series::series_q(t); }

// Replaces a series cell by its deep copy through the copy action.
void deep_copy_cell(node_t node, u32 k) {
    // The cell is read by value and pushed, which keeps it reachable while the copy action
    // allocates.
    Cell v = cells_of(GET_BUFFER(node))[k];
    u32 t = TYPE_OF(&v);
    if (!is_series_cell(t)) return;
    Cell* held = stack::push(&v);
    Cell* out = stack::push_star();
    make_cell(out, TYPE_NONE);
    // The copy action of the value's own type runs with deep set. Its result goes into the none
    // slot pushed just before.
    actions::typed<action_fn::Copy>(held, ACT_COPY)(held, out, nullptr, true, nullptr);
    // Written back through the node, because the copy may have moved the buffer. The two stack
    // slots are popped after.
    cells_of(GET_BUFFER(node))[k] = *out;
    stack::pop(2);
}

// Compares two cells by value under op, on copies (a compare may allocate).
i32 compare_cells(const Cell* a, const Cell* b, i32 op) {
    Cell x = *a, y = *b;
    return actions::compare_value(&x, &y, op);
}

// Equal means the comparison answered exactly 0.
bool equal_cells(const Cell* a, const Cell* b, i32 op) { return compare_cells(a, b, op) == 0; }

// The search of find and select. Answers the absolute position of the match
// (past it with tail) and sets `len_out` to the matched length; -1 when none.
i64 search(Cell* blk, Cell* value, Cell* part, bool only, bool case_, bool same, Cell* skip, bool last,
           bool reverse, bool match, u32& matched) {
    u32 len = buffer_of(blk)->length();
    // The head is clamped into the series before the search starts, and the block cell itself is
    // changed.
    if (series_head(blk) > len) series_head(blk) = len;
    i64 index = series_head(blk);
    // An empty series finds nothing. A head at the tail finds nothing going forward, but a reverse
    // search still looks at the cells before it.
    if (len == 0 || (!reverse && index >= len)) return -1;
    i64 step = 1;
    if (skip) {
        if (TYPE_OF(skip) != TYPE_INTEGER) bad_refine("skip", skip);
        step = static_cast<i32>(skip->data2);
        // A /skip step below 1 raises out-of-range. A step of 2 looks only at every second cell,
        // starting at the first position tried.
        if (step < 1) fire("script", "out-of-range", skip);
    }
    i64 end = len - 1;  // last cell searched
    if (part) {
        if (TYPE_OF(part) == TYPE_INTEGER) {
            i32 n = static_cast<i32>(part->data2);
            if (n < 1) return -1;
            // An integer /part counts cells from the head. For example, head 2 with part 3
            // searches up to cell 4. A count below 1 finds nothing.
            end = index + n - 1;
        } else if (TYPE_OF(part) == TYPE_OF(blk) && series_node(part) == series_node(blk)) {
            // A position in the same series bounds the search just before that position.
            end = i64(series_head(part)) - 1;
        } else {
            bad_refine("part", part);
        }
        // Whatever its form, /part never reaches past the last cell.
        if (end > len - 1) end = len - 1;
    }
    u32 vt = TYPE_OF(value);
    // Without /only, a datatype matches by type and a typeset by membership. Any block-like value
    // matches as a run of consecutive cells.
    bool by_type = !only && vt == TYPE_DATATYPE;
    bool by_typeset = !only && vt == TYPE_TYPESET;
    bool seq = !only && any_block_q(vt);
    Cell key = *value;
    std::vector<Cell> keys;
    if (seq) {
        u32 n = zs_length_q(value);
        const Cell* h = zs_head(value);
        // The key cells are copied, because comparisons may allocate and move the value's buffer.
        keys.assign(h, h + n);
    }
    u32 klen = seq ? static_cast<u32>(keys.size()) : 1;
    // The caller learns the run's length, which find/tail and select add to the match's position.
    matched = klen;
    // /case selects strict equality and /same selects identity; otherwise the find comparison is
    // used.
    i32 op = case_ ? COMP_STRICT_EQUAL : same ? COMP_SAME : COMP_FIND;

    // hash!: its table answers single-value searches.
    if (TYPE_OF(blk) == TYPE_HASH && blk->data3 && !match && !seq && !by_type && !by_typeset &&
        (vt != TYPE_OBJECT || same)) {
        // A hash! answers single-value searches from its table, starting at the head with the skip
        // step. Objects go this way only under /same. The table does not know /part, so a hit past
        // end counts as no match.
        Cell* hit = hashtable::get(blk->data3, &key, static_cast<i32>(index), static_cast<i32>(step), op, last,
                                   reverse);
        if (!hit) return -1;
        i64 pos = hit - cells_of(buffer_of(blk));
        if (pos > end) return -1;
        return pos;
    }

    node_t node = series_node(blk);
    auto matches = [&](i64 pos) -> bool {
        // A position is rejected when the whole key run would pass the limit. For example, with
        // klen 2 and end 5, position 5 fails. Reverse searches are limited by the tail instead of
        // end.
        if (pos < 0 || pos + klen - 1 > (reverse ? i64(len) - 1 : end)) return false;
        // The buffer is reached again on every try, since a comparison may move it.
        const Cell* c = cells_of(GET_BUFFER(node)) + pos;
        // A datatype's data1 is compared with the cell's type.
        if (by_type) return TYPE_OF(c) == key.data1;
        if (by_typeset) return typeset_has(&key, TYPE_OF(c));
        if (!seq) return equal_cells(c, &key, op);
        for (u32 j = 0; j < klen; j++) {
            if (!equal_cells(cells_of(GET_BUFFER(node)) + pos + j, &keys[j], op)) return false;
        }
        return true;
    };
    i64 first, stop, dir;
    if (reverse) {
        // A reverse search starts klen cells before the head and walks down to 0. For example,
        // head 5 with klen 2 first tries position 3.
        first = index - klen;
        if (first < 0) return -1;
        stop = 0;
        dir = -step;
    } else if (last) {
        // /last walks down from the last position where the whole run still fits, stopping at the
        // head.
        first = end - klen + 1;
        stop = index;
        dir = -step;
    } else {
        first = index;
        // A forward search walks up from the head to the last position where the run fits.
        stop = end - klen + 1;
        dir = step;
    }
    for (i64 pos = first; dir > 0 ? pos <= stop : pos >= stop; pos += dir) {
        if (matches(pos)) return pos;
        // /match tries only the first position.
        if (match) break;
    }
    return -1;
}

}  // namespace

// ---- insert, append, change ------------------------------------------------

Cell* insert(Cell* blk, Cell* value, Cell* part, bool only, Cell* dup, bool append) {
    // Without /only, a block-like value spreads into its cells; otherwise it is inserted as one
    // cell.
    bool many = !only && any_block_q(TYPE_OF(value));
    u32 cnt = many ? zs_length_q(value) : 1;
    if (part) {
        if (TYPE_OF(part) == TYPE_INTEGER) {
            i32 p = static_cast<i32>(part->data2);
            // An integer /part only lowers the count. A negative part, or one at or above the
            // count, leaves the count as it was.
            if (p >= 0 && static_cast<u32>(p) < cnt) cnt = static_cast<u32>(p);
        } else if (many && any_block_q(TYPE_OF(part)) && series_node(part) == series_node(value)) {
            // A position in the inserted block's own series: the cells up to it.
            i64 d = i64(series_head(part)) - series_head(value);
            // The distance is clamped between 0 and the count. A position before the value's head
            // therefore inserts nothing.
            cnt = static_cast<u32>(std::clamp<i64>(d, 0, cnt));
        } else {
            bad_refine("part", part);
        }
    }
    // For example, inserting [a b] with /dup 3 writes 6 cells.
    u64 total = u64(cnt) * dup_count(dup);
    u32 len = buffer_of(blk)->length();
    if (series_head(blk) > len) series_head(blk) = len;
    // Nothing to write: no change is told. append still leaves the head at 0, as it does after a
    // real append.
    if (total == 0) {
        if (append) series_head(blk) = 0;
        return blk;
    }
    // The grown size is checked before any handler is told, so an overflowing insert fires with
    // nothing changed.
    if ((u64(len) + total) * sizeof(Cell) > 0xFFFFFFF0u) fire("internal", "no-memory");
    u32 pos = append ? len : series_head(blk);
    series::tell(blk, append ? "append" : "insert", pos, static_cast<u32>(total), value);
    // A change handler may have changed the target or the source (and
    // dropped the source's values): measure both again and copy the source
    // only now, so that its cells are not held outside the collector's view.
    len = buffer_of(blk)->length();
    if (series_head(blk) > len) series_head(blk) = len;
    // append writes at the tail, insert at the head. Both are read again, because the handler may
    // have moved them.
    pos = append ? len : series_head(blk);
    if (many) {
        // The source may have shrunk under the handler, so the count, and the total with it, are
        // lowered to fit.
        cnt = std::min(cnt, zs_length_q(value));
        total = u64(cnt) * dup_count(dup);
    }
    Source src;
    read_source(src, value, many, cnt);
    // Room to spare is kept only when /dup is below 5. Longer repeats get exactly the size they
    // need.
    SeriesBuffer* b = reserve(blk, u64(len) + total, dup_count(dup) < 5);
    u32 bytes = static_cast<u32>(total * sizeof(Cell));
    // A hash!'s index is refreshed below for the values after pos: they must be the ones that move.
    Cell* at = TYPE_OF(blk) == TYPE_HASH ? nullptr : reinterpret_cast<Cell*>(open_gap(b, pos * sizeof(Cell), bytes));
    // Without an opened gap (the hash! case), the cells from pos move up by total by hand. memmove
    // handles the overlap, and the tail grows by the same bytes.
    if (!at) {
        at = cells_of(b) + pos;
        std::memmove(at + total, at, u64(len - pos) * sizeof(Cell));
        b->tail += bytes;
    }
    fill_cells(at, src.data, cnt, total);
    if (TYPE_OF(blk) == TYPE_HASH && blk->data3) {
        // Inserting before existing cells asks the table to shift the indexes of the len - pos
        // cells that moved. When it answers true, the whole table is rebuilt. Otherwise each
        // inserted cell is added to it.
        bool rebuild = pos < len && hashtable::refresh(blk->data3, static_cast<i32>(total), pos, len - pos, false);
        if (rebuild) {
            series::hash_rebuild(blk);
        } else {
            for (u64 k = 0; k < total; k++) hashtable::put(blk->data3, cells_of(buffer_of(blk)) + pos + k);
        }
    }
    // The handler gets the first inserted cell, or the value itself when the count fell to 0.
    series::tell(blk, append ? "appended" : "inserted", pos, static_cast<u32>(total), cnt ? &src.data[0] : value);
    // insert leaves the head just past the inserted cells, for example head 1 plus 2 cells gives
    // head 3. append leaves the head at 0.
    series_head(blk) = append ? 0 : static_cast<u32>(std::min<u64>(pos + total, buffer_of(blk)->length()));
    return blk;
}

Cell* change(Cell* blk, Cell* value, Cell* part, bool only, Cell* dup) {
    // As in insert, a block-like value spreads into its cells unless /only is used.
    bool many = !only && any_block_q(TYPE_OF(value));
    u32 len, i, n;
    u64 w, r, new_len;
    // Works out the sizes of the change. n is the number of source cells, w the cells written with
    // /dup, r the cells replaced and new_len the resulting length.
    auto measure = [&] {
        len = buffer_of(blk)->length();
        if (series_head(blk) > len) series_head(blk) = len;
        i = series_head(blk);
        n = many ? zs_length_q(value) : 1;
        w = u64(n) * dup_count(dup);
        if (w * sizeof(Cell) > 0xFFFFFFF0u) fire("internal", "no-memory");
        u32 remaining = len - i;
        if (part) {
            if (TYPE_OF(part) == TYPE_INTEGER) {
                i32 p = static_cast<i32>(part->data2);
                // An integer /part replaces that many cells from the head, between 0 and what
                // remains.
                r = p < 0 ? 0 : std::min<u32>(static_cast<u32>(p), remaining);
            } else if (TYPE_OF(part) == TYPE_OF(blk) && series_node(part) == series_node(blk)) {
                i64 d = i64(series_head(part)) - i;
                // A position in the same series replaces the cells up to it. A position before the
                // head replaces none.
                r = d < 0 ? 0 : std::min<i64>(d, remaining);
            } else {
                bad_refine("part", part);
            }
        } else {
            // Without /part, as many cells are overwritten as are written. For example, length 5,
            // head 3 and 4 cells give r = 2 and new_len 7.
            r = std::min<u64>(w, remaining);
        }
        new_len = u64(len) + w - r;
    };
    measure();
    // The flag is read before the handler runs. Only an owned buffer is measured again after it.
    bool owned = buffer_of(blk)->flags & SERIES_OWNED;
    series::tell(blk, "change", i, static_cast<u32>(w));
    // A change handler may have changed the target or the source (and
    // dropped the source's values): measure both again and copy the source
    // only now, so that its cells are not held outside the collector's view.
    if (owned) measure();
    Source src;
    // The source is copied only after the handler has run, so it holds what the handler left.
    read_source(src, value, many, n);
    // Grown with room to spare, as insert grows: a block changed into a
    // longer one over and over would otherwise be copied whole each time.
    SeriesBuffer* b = reserve(blk, new_len, dup_count(dup) < 5);
    Cell* cells = cells_of(b);
    // The cells after the replaced run move to start at i + w. For example, with i 3, r 2 and w 4,
    // the cells from 5 move to 7.
    if (w != r) std::memmove(cells + i + w, cells + i + r, (len - i - r) * sizeof(Cell));
    if (w) fill_cells(cells + i, src.data, n, w);
    // The tail is set from new_len, which also covers a change that shrinks the block.
    b->tail = b->offset + static_cast<u32>(new_len * sizeof(Cell));
    // Positions after i may all have moved, so a hash!'s table is rebuilt whole instead of
    // patched.
    series::hash_rebuild(blk);
    series::tell(blk, "changed", i, static_cast<u32>(w));
    // The head ends just past the written cells.
    series_head(blk) = static_cast<u32>(std::min<u64>(i + w, new_len));
    return blk;
}

Cell* insert_value(Cell* blk, const Cell* value) {
    u32 i = series_head(blk);
    // The value is copied first, because it may lie in this block's buffer, which the insert can
    // move.
    Cell v = *value;
    insert(blk, &v, nullptr, true, nullptr, false);
    // The head goes back to where it was, so it ends before the new cell, not past it.
    series_head(blk) = i;
    return blk;
}

void insert_block(Cell* blk, Cell* source) {
    u32 i = series_head(blk);
    // The source's cells are spliced in at the head, and the head is then put back where it was.
    insert(blk, source, nullptr, false, nullptr, false);
    series_head(blk) = i;
}

void insert_thru() {
    // Expects the block just below the value at the top of the stack. The value is popped, leaving
    // the block with its head past the new cell.
    Cell* value = stack::top - 1;
    Cell* blk = stack::top - 2;
    insert(blk, value, nullptr, true, nullptr, false);
    stack::pop(1);
}

void append_thru() {
    Cell* value = stack::top - 1;
    Cell* blk = stack::top - 2;
    // The value goes to the tail, and the block's head stays where it was.
    zs_append(blk, value);
    stack::pop(1);
}

u32 append_star() {
    // The type is read before append_thru pops the value's slot.
    u32 t = TYPE_OF(stack::top - 1);
    append_thru();
    return t;
}

// ---- copies ----------------------------------------------------------------

void set_flags_deep(const Cell* blk, u32 bits) {
    SeriesBuffer* b = buffer_of(blk);
    // A buffer that already has every bit is skipped along with all it holds. This also ends the
    // walk on a block that contains itself.
    if ((b->flags & bits) == bits) return;
    b->flags |= bits;
    for (u32 i = 0, n = b->length(); i < n; i++) {
        Cell* c = cells_of(buffer_of(blk)) + i;
        if (any_block_q(TYPE_OF(c))) set_flags_deep(c, bits);
    }
}

Cell* clone(Cell* blk, bool deep, bool paths) {
    u32 n = zs_length_q(blk);
    node_t src = series_node(blk);
    u32 from = series_head(blk);
    // The copy is left pushed on the value stack, and the caller must pop that slot. The source
    // buffer is read after this allocation, since it may have moved.
    Cell* out = push_only_star(n);
    node_t node = series_node(out);
    SeriesBuffer* b = GET_BUFFER(node);
    std::memcpy(b->head(), cells_of(GET_BUFFER(src)) + from, u64(n) * sizeof(Cell));
    b->tail = b->offset + n * sizeof(Cell);
    if (!deep) return out;
    // A source already being copied higher up means the block contains itself. The cycle stack is
    // reset before no-cycle is raised.
    if (cycles::find_q(src)) {
        cycles::reset();
        fire("internal", "no-cycle");
    }
    cycles::push(src);
    for (u32 k = 0; k < n; k++) {
        Cell v = cells_of(GET_BUFFER(node))[k];
        u32 t = TYPE_OF(&v);
        // Only blocks are copied deeply. With paths, parens and every path type are copied too;
        // everything else is shared.
        if (t != TYPE_BLOCK && !(paths && (t == TYPE_PAREN || any_path_q(t)))) continue;
        Cell* inner = clone(&v, true, paths);
        set_type(inner, t);
        // The nested copy keeps the original's type and every non-type header bit, such as its
        // new-line flag.
        inner->header = (inner->header & TYPE_MASK) | (v.header & ~TYPE_MASK);
        // Stored through the node, since the nested clone may have moved this buffer. Each nested
        // result is popped once stored.
        cells_of(GET_BUFFER(node))[k] = *inner;
        stack::pop(1);
    }
    cycles::pop();
    return out;
}

void copy_types(Cell* blk, u32 from, u32 count, Cell* types, bool deep) {
    node_t node = series_node(blk);
    // Only positions still inside the buffer are visited, and the bound is reread on every step.
    for (u32 k = from; k < from + count && k < GET_BUFFER(node)->length(); k++) {
        Cell v = cells_of(GET_BUFFER(node))[k];
        u32 t = TYPE_OF(&v);
        // A datatype selects exactly that type, and a typeset selects its members.
        bool in = TYPE_OF(types) == TYPE_DATATYPE ? t == types->data1 : typeset_has(types, t);
        if (!in) continue;
        // Only types with data of their own to copy are replaced. Matching values of other types
        // stay as they are.
        if (!(series::series_q(t) || t == TYPE_BITSET || t == TYPE_OBJECT || t == TYPE_ERROR || t == TYPE_MAP))
            continue;
        Cell* held = stack::push(&v);
        Cell* out = stack::push_star();
        make_cell(out, TYPE_NONE);
        actions::typed<action_fn::Copy>(held, ACT_COPY)(held, out, nullptr, deep, nullptr);
        cells_of(GET_BUFFER(node))[k] = *out;
        stack::pop(2);
    }
}

Cell* copy(Cell* blk, Cell* result, Cell* part, bool deep, Cell* types) {
    node_t src = series_node(blk);
    // series::copy answers false with an error pending. nullptr passes that up without raising.
    if (!series::copy(blk, result, part, deep, types)) return nullptr;  // its error pending
    if (types) {
        // With types, only matching values are copied, and the deep flag passes to their own copy
        // actions.
        copy_types(result, 0, buffer_of(result)->length(), types, deep);
        return result;
    }
    if (!deep) return result;
    if (cycles::find_q(src)) {
        cycles::reset();
        fire("internal", "no-cycle");
    }
    // The copy stays reachable on the stack while its cells are copied.
    Cell* held = stack::push(result);
    cycles::push(src);
    node_t node = series_node(held);
    // Each series cell of the copy is replaced by its own deep copy. The block's node sits on the
    // cycle stack meanwhile, so a nested copy of it raises no-cycle.
    for (u32 k = 0; k < GET_BUFFER(node)->length(); k++) deep_copy_cell(node, k);
    cycles::pop();
    stack::pop(1);
    return result;
}

Cell* take(Cell* blk, Cell* part, bool deep, bool last) {
    if (!series::take(blk, part, deep, last)) return nullptr;  // its error pending
    // blk now holds what was taken. A none means nothing was taken, and without deep nothing more
    // is done.
    if (!deep || TYPE_OF(blk) == TYPE_NONE) return blk;
    if (part) {
        node_t node = series_node(blk);
        // With /part the taken cells form a block, and each series among them is copied deeply.
        for (u32 k = 0; k < GET_BUFFER(node)->length(); k++) deep_copy_cell(node, k);
    } else if (is_series_cell(TYPE_OF(blk))) {
        Cell* held = stack::push(blk);
        // A single taken series is copied deeply in place of itself.
        actions::typed<action_fn::Copy>(held, ACT_COPY)(held, blk, nullptr, true, nullptr);
        stack::pop(1);
    }
    return blk;
}

// ---- searches --------------------------------------------------------------

Cell* find(Cell* blk, Cell* value, Cell* part, bool only, bool case_, bool same, bool, Cell*, Cell* skip,
           bool last, bool reverse, bool tail, bool match) {
    u32 matched;
    i64 pos = search(blk, value, part, only, case_, same, skip, last, reverse, match, matched);
    // No match turns the cell into none; the unnamed parameters are not used.
    if (pos < 0) return make_cell(blk, TYPE_NONE);
    // With /tail the head goes past the matched run. For example, [b c] found at 1 leaves the head
    // at 3.
    series_head(blk) = static_cast<u32>(tail ? pos + matched : pos);
    return blk;
}

Cell* select(Cell* blk, Cell* value, Cell* part, bool only, bool case_, bool same, bool, Cell*, Cell* skip,
             bool last, bool reverse) {
    u32 matched;
    i64 pos = search(blk, value, part, only, case_, same, skip, last, reverse, false, matched);
    // A match ending at the last cell has nothing after it, so the answer is none.
    if (pos < 0 || pos + matched >= buffer_of(blk)->length()) return make_cell(blk, TYPE_NONE);
    // The answer is the cell after the matched run, copied into blk's own cell.
    return copy_cell(cells_of(buffer_of(blk)) + pos + matched, blk);
}

Cell* select_word(Cell* blk, const Cell* word, bool strict) {
    i32 sym = static_cast<i32>(word->data2);
    // Without strict, both the sought symbol and each word's symbol go through symbol::resolve
    // before they are compared.
    i32 want = strict ? sym : symbol::resolve(sym);
    SeriesBuffer* b = buffer_of(blk);
    u32 len = b->length();
    Cell* cells = cells_of(b);
    // Starts at the head and stops one cell before the tail, so the last cell is never a key. The
    // answer points into the buffer and is only valid until the block next changes.
    for (u32 k = series_head(blk); k + 1 < len; k++) {
        if (!word::any_word_q(TYPE_OF(cells + k))) continue;
        i32 s = static_cast<i32>(cells[k].data2);
        if ((strict ? s : symbol::resolve(s)) == want) return cells + k + 1;
    }
    return &none_cell;
}

Cell* select_by_compare(Cell* blk, Cell* value) {
    u32 len = buffer_of(blk)->length();
    // Like select_word, but any value can be the key, compared under COMP_FIND.
    for (u32 k = series_head(blk); k + 1 < len; k++) {
        if (equal_cells(cells_of(buffer_of(blk)) + k, value, COMP_FIND)) return cells_of(buffer_of(blk)) + k + 1;
    }
    return &none_cell;
}

void remove_by_compare(Cell* blk, Cell* value, bool from_head) {
    u32 len = buffer_of(blk)->length();
    // from_head searches from the first cell instead of from the head. Only the first equal cell
    // is removed.
    for (u32 k = from_head ? 0 : series_head(blk); k < len; k++) {
        if (!equal_cells(cells_of(buffer_of(blk)) + k, value, COMP_FIND)) continue;
        Cell s = *blk;
        series_head(&s) = k;
        // The removal goes through a copy of the cell with its head moved, so blk's own head does
        // not change.
        series::remove(&s, nullptr, nullptr);
        return;
    }
}

Cell* put(Cell* blk, Cell* key, Cell* value, bool case_) {
    // Both are copied first, because they may lie in this block's buffer, which appending can
    // move.
    Cell k = *key, v = *value;
    u32 matched;
    Cell s = *blk;
    // The key is sought from blk's head as a single value, by equality or, with case_, strict
    // equality.
    i64 pos = search(&s, &k, nullptr, true, case_, false, nullptr, false, false, false, matched);
    u32 len = buffer_of(blk)->length();
    if (pos < 0) {
        series::tell(blk, "put", len, 2);
        // A missing key is appended with its value as a new pair. A hash!'s table gets both new
        // cells.
        zs_append(blk, &k);
        zs_append(blk, &v);
        if (TYPE_OF(blk) == TYPE_HASH && blk->data3) {
            hashtable::put(blk->data3, cells_of(buffer_of(blk)) + len);
            hashtable::put(blk->data3, cells_of(buffer_of(blk)) + len + 1);
        }
        series::tell(blk, "put-ed", len, 2);
    } else {
        u32 at_p = static_cast<u32>(pos) + 1;
        series::tell(blk, "put", at_p, 1);
        // A key in the last cell has no value yet, so the value is appended after it.
        if (at_p >= len) {
            zs_append(blk, &v);
            if (TYPE_OF(blk) == TYPE_HASH && blk->data3) hashtable::put(blk->data3, cells_of(buffer_of(blk)) + at_p);
        } else if (!equal_cells(cells_of(buffer_of(blk)) + at_p, &v, COMP_FIND)) {
            if (TYPE_OF(blk) == TYPE_HASH && blk->data3) hashtable::delete_(blk->data3, at_p, 1);
            cells_of(buffer_of(blk))[at_p] = v;
            if (TYPE_OF(blk) == TYPE_HASH && blk->data3) hashtable::put(blk->data3, cells_of(buffer_of(blk)) + at_p);
        }
        series::tell(blk, "put-ed", at_p, 1);
    }
    // The stored value is answered in blk's own cell.
    return copy_cell(&v, blk);
}

// ---- sort, swap, trim ------------------------------------------------------

namespace {

struct SortSpec {
    // Comparison kind: sort, or case-sensitive sort with /case.
    i32 op;
    // Offset of the compared cell within a record, 0-based.
    u32 column;
    // Cells per record (/skip). n must be a multiple of it.
    u32 size;
    // /all compares whole records, cell by cell.
    bool all;
    bool reverse;
    Cell* fn = nullptr;     // on the value stack: the /compare function, or null
    Cell* args = nullptr;   // on the value stack: the block of the two arguments
    Cell* rec_a = nullptr;  // on the value stack, with /all: the two records
    Cell* rec_b = nullptr;
};

// Fills a scratch block (through its node: a call may move its buffer).
void fill_scratch(Cell* blk, const Cell* from, u32 n) {
    SeriesBuffer* b = buffer_of(blk);
    // The scratch blocks are made with room for exactly the counts written here.
    std::memcpy(cells_of(b), from, u64(n) * sizeof(Cell));
    b->tail = b->offset + n * sizeof(Cell);
}

// The user's comparator sees the two values (or, with /all, the two records
// as blocks); /reverse swaps them.
int sort_call(const SortSpec& spec, const Cell* a, const Cell* b) {
    // Once an exit is pending, every comparison answers 0, so the sort finishes without calling
    // the function again.
    if (stack::pending) return 0;  // see call_comparator
    if (spec.reverse) std::swap(a, b);
    Cell pair[2];
    if (spec.all && spec.size > 1) {
        std::vector<Cell> ra(a, a + spec.size), rb(b, b + spec.size);
        fill_scratch(spec.rec_a, ra.data(), spec.size);
        fill_scratch(spec.rec_b, rb.data(), spec.size);
        // With /all and records longer than one cell, the function gets the two scratch blocks.
        // They are refilled with the records on each call.
        pair[0] = *spec.rec_a;
        pair[1] = *spec.rec_b;
    } else {
        // Otherwise it gets the compared cell of each record.
        pair[0] = a[spec.column];
        pair[1] = b[spec.column];
    }
    fill_scratch(spec.args, pair, 2);
    // The function cell is copied, since the call may move the value stack.
    Cell fn = *spec.fn;
    return function::call_comparator(&fn, spec.args);
}

i32 sort_cells(const Cell* a, const Cell* b, i32 op) {
    // Two integers, the commonest keys, compare in place: whatever the
    // comparison's kind, their order is their values' order.
    if (TYPE_OF(a) == TYPE_INTEGER && TYPE_OF(b) == TYPE_INTEGER) {
        i32 x = integer::get(a), y = integer::get(b);
        // For example, 3 and 7 answer -1, whatever the comparison's kind.
        return x == y ? 0 : (x < y ? -1 : 1);
    }
    // Two strings, the commonest text keys, are ordered without the action
    // dispatch and the copies: the comparison neither allocates nor writes.
    if (TYPE_OF(a) == TYPE_STRING && TYPE_OF(b) == TYPE_STRING)
        return string::equal_q(const_cast<Cell*>(a), const_cast<Cell*>(b), op, false);
    // Any other pair goes through the type's compare action on copies.
    i32 r = compare_cells(a, b, op);
    // An answer of -2 comes back when the two types cannot be compared. They are then ordered by
    // type number, and two of the same type count as equal.
    if (r == -2) {
        u32 ta = TYPE_OF(a), tb = TYPE_OF(b);
        return ta == tb ? 0 : (ta < tb ? -1 : 1);
    }
    return r;
}

// sort_compare's records other than two integers compared by one column.
[[gnu::noinline]] int sort_compare_other(const SortSpec& spec, const Cell* a, const Cell* b) {
    // A comparison function decides alone, and it handles /reverse itself.
    if (spec.fn) return sort_call(spec, a, b);
    if (spec.reverse) std::swap(a, b);
    // Without /all only the column cell decides.
    if (!spec.all) return sort_cells(a + spec.column, b + spec.column, spec.op);
    // With /all the first cell that differs decides. Records equal in every cell compare as 0.
    for (u32 j = 0; j < spec.size; j++) {
        i32 r = sort_cells(a + j, b + j, spec.op);
        if (r) return r;
    }
    return 0;
}

int sort_compare(const void* pa, const void* pb, uintptr_t ctx, uintptr_t) {
    const SortSpec& spec = *reinterpret_cast<const SortSpec*>(ctx);
    const Cell* a = static_cast<const Cell*>(pa);
    const Cell* b = static_cast<const Cell*>(pb);
    if (!spec.fn && !spec.all) {
        // Two integers as sort_cells orders them, in a frame of their own:
        // the other comparisons' frame and calls cost more than this.
        const Cell* x = (spec.reverse ? b : a) + spec.column;
        const Cell* y = (spec.reverse ? a : b) + spec.column;
        if (TYPE_OF(x) == TYPE_INTEGER && TYPE_OF(y) == TYPE_INTEGER) {
            const i32 u = integer::get(x), v = integer::get(y);
            // Answers -1, 0 or 1 without branching on the values. For example, 5 against 2 gives 1
            // - 0 = 1.
            return (u > v) - (u < v);
        }
    }
    return sort_compare_other(spec, a, b);
}

// A string sorted by key: its first code points packed in one word, so that
// most comparisons read neither its cell nor its buffer.
struct TextKey {
    // Packed leading code points from string::sort_prefix; equal prefixes may still need the full
    // compare.
    u64 prefix;
    // Where the string lies before sorting, so the compare can reach its cell.
    u32 index;  // in the unsorted values
    // Set by string::sort_prefix; compared against PREFIX_NONE and PREFIX_PART.
    u32 state;  // string::sort_prefix's
};
static_assert(sizeof(TextKey) == 16);

struct TextKeys {
    const Cell* values;
    i32 op;
    bool reverse;
};

int text_key_compare(const void* pa, const void* pb, uintptr_t ctx, uintptr_t) {
    const TextKeys& keys = *reinterpret_cast<const TextKeys*>(ctx);
    const TextKey* a = static_cast<const TextKey*>(pa);
    const TextKey* b = static_cast<const TextKey*>(pb);
    // Swapping the keys before comparing them puts the order in reverse.
    if (keys.reverse) std::swap(a, b);
    if (a->state != string::PREFIX_NONE && b->state != string::PREFIX_NONE) {
        // Two keys with different prefixes are ordered by those prefixes alone.
        if (a->prefix != b->prefix) return a->prefix < b->prefix ? -1 : 1;
        // With equal prefixes, the states decide only when both are below PREFIX_PART.
        if (a->state < string::PREFIX_PART && b->state < string::PREFIX_PART)
            return a->state < b->state ? -1 : a->state > b->state ? 1 : 0;
    }
    // Every other case compares the whole strings.
    return string::equal_q(const_cast<Cell*>(keys.values + a->index), const_cast<Cell*>(keys.values + b->index),
                           keys.op, false);
}

// Sorts n strings by key (the same comparisons' outcomes as sort_compare,
// so the same order, equal values included) where they lie: the keys are
// sorted, then the cells follow them round each cycle of the order, so
// that no copy of the values is made. False, with nothing moved, when some
// value is no string.
bool sort_texts(Cell* values, u32 n, const SortSpec& spec, bool stable) {
    for (u32 i = 0; i < n; i++)
        if (TYPE_OF(values + i) != TYPE_STRING) return false;
    std::vector<TextKey> keys(n);
    for (u32 i = 0; i < n; i++) {
        keys[i].index = i;
        // The prefix is case-sensitive only for COMP_CASE_SORT.
        keys[i].prefix = string::sort_prefix(values + i, spec.op == COMP_CASE_SORT, &keys[i].state);
    }
    TextKeys ctx{values, spec.op, spec.reverse};
    auto c = reinterpret_cast<uintptr_t>(&ctx);
    // /stable uses mergesort, so equal strings keep their order. Otherwise qsort is used.
    if (stable) sort::mergesort(keys.data(), n, sizeof(TextKey), c, 0, text_key_compare);
    else sort::qsort(keys.data(), n, sizeof(TextKey), c, 0, text_key_compare);
    // Place i takes the value at keys[i].index; a place filled is marked by
    // its key's index pointing at itself.
    for (u32 i = 0; i < n; i++) {
        if (keys[i].index == i) continue;
        Cell first = values[i];
        u32 j = i;
        // Follows one cycle of the order, pulling each place's value from where it lies. For
        // example, indexes [2 0 1] give places 0, 1 and 2 the old values 2, 0 and 1. Only one cell
        // is held aside per cycle.
        while (keys[j].index != i) {
            u32 from = keys[j].index;
            values[j] = values[from];
            keys[j].index = j;
            j = from;
        }
        values[j] = first;
        keys[j].index = j;
    }
    return true;
}

}  // namespace

Cell* sort(Cell* blk, bool case_, Cell* skip, Cell* comparator, Cell* part, bool all, bool reverse, bool stable) {
    // Cells from the head to the tail. An empty range is already sorted.
    u32 remaining = series::length_from(blk, false);
    if (!remaining) return blk;
    u32 start = series_head(blk);
    // /part narrows the count of cells to sort from the head. A pending error from reading it
    // returns nullptr at once.
    u32 n = part ? series::part_range(blk, part, true, false, start, true) : remaining;
    if (stack::pending) return nullptr;
    // Defaults: comparison by sort (or case sort with /case), column 0 and records of one cell.
    SortSpec spec{case_ ? COMP_CASE_SORT : COMP_SORT, 0, 1, all, reverse};
    Cell* base = stack::top;  // the comparator's scratch cells go above it
    // Its argument errors are raised pending: the sort action returns at once.
    if (skip) {
        if (TYPE_OF(skip) != TYPE_INTEGER) return series::refine_arg_error("skip", skip, true);
        i32 k = static_cast<i32>(skip->data2);
        if (k < 1) return fire_or_pend(true, "script", "out-of-range", skip);
        spec.size = static_cast<u32>(k);
        // /skip must divide the count. For example, 7 cells with /skip 2 is an error.
        if (n % spec.size) return series::refine_arg_error("skip", skip, true);
    }
    if (comparator) {
        u32 ct = TYPE_OF(comparator);
        if (ct == TYPE_INTEGER) {
            // An integer /compare cannot be combined with /all.
            if (all) fire("script", "bad-refines");
            i32 c = static_cast<i32>(comparator->data2);
            // The column is 1-based within a record. For example, /skip 3 /compare 2 compares each
            // record's middle cell.
            if (c < 1 || static_cast<u32>(c) > spec.size) fire("script", "out-of-range", comparator);
            spec.column = static_cast<u32>(c) - 1;
        } else if (ct == TYPE_FUNCTION) {
            // The function must take two arguments. It and its scratch blocks stay on the value
            // stack above base until the sort ends.
            function::check_callback(comparator, 2, "compare");
            spec.fn = stack::push(comparator);
            spec.args = push_only_star(2);
            if (all && spec.size > 1) {
                spec.rec_a = push_only_star(spec.size);
                spec.rec_b = push_only_star(spec.size);
            }
        } else {
            bad_refine("compare", comparator);
        }
    }
    // Fewer than two records need no sorting, so the scratch slots are dropped and nothing is
    // told.
    if (n < 2 * spec.size) {
        stack::top = base;
        return blk;
    }
    series::tell(blk, "sort", start, n);
    // Sorted in a private copy: comparisons may allocate and move the buffer.
    // A comparison function may also change the block: a copy on the value
    // stack keeps the values being sorted alive, and a block changed under
    // its own sort is an error that leaves it as the comparator made it
    // (putting the sorted copy back would lose or repeat values).
    node_t keep = 0;
    // The length before sorting. A different length afterwards shows the comparator changed the
    // block.
    u32 total = buffer_of(blk)->length();
    if (spec.fn) {
        // With a function, a copy of the range is pushed. It keeps the values alive and is used
        // afterwards to check they were not changed.
        keep = copy_series_part(series_node(blk), start, n);
        make_cell(stack::push_star(), TYPE_BLOCK, 0, keep, 0);
    }
    // Records are sorted as whole units of bytes, so their cells move together.
    u32 count = n / spec.size;
    u32 bytes = spec.size * sizeof(Cell);
    // Strings sorted by key are sorted in the block itself (nothing in that
    // sort allocates, so the buffer stays put); other sorts work on a copy.
    if (spec.fn || spec.size != 1 || !sort_texts(cells_of(buffer_of(blk)) + start, count, spec, stable)) {
        // The range is copied out of the block, and the records are sorted in that copy.
        std::vector<Cell> tmp(cells_of(buffer_of(blk)) + start, cells_of(buffer_of(blk)) + start + n);
        if (stable) sort::mergesort(tmp.data(), count, bytes, reinterpret_cast<uintptr_t>(&spec), 0, sort_compare);
        else sort::qsort(tmp.data(), count, bytes, reinterpret_cast<uintptr_t>(&spec), 0, sort_compare);
        // The comparator left an exit pending: the stacks are its target's now.
        if (stack::pending) return nullptr;
        // A changed block raises protected and is left as the comparator made it, with the stack
        // reset first.
        if (keep && (buffer_of(blk)->length() != total ||
                     std::memcmp(cells_of(buffer_of(blk)) + start, cells_of(GET_BUFFER(keep)), u64(n) * sizeof(Cell)))) {
            stack::top = base;
            fire("script", "protected");
        }
        // Only an unchanged block receives the sorted records.
        std::memcpy(cells_of(buffer_of(blk)) + start, tmp.data(), u64(n) * sizeof(Cell));
    }
    // Cell positions moved, so a hash!'s table is rebuilt.
    series::hash_rebuild(blk);
    series::tell(blk, "sorted", start, n);
    // Drops the comparator's scratch slots and the kept copy.
    stack::top = base;
    return blk;
}

Cell* swap(Cell* blk1, Cell* blk2) {
    // Only blk2's type is checked here: it must be block-like.
    if (!any_block_q(TYPE_OF(blk2))) fire("script", "invalid-arg", blk2);
    // A series at its tail has no cell to swap, so nothing changes.
    if (zs_tail_q(blk1) || zs_tail_q(blk2)) return blk1;
    u32 i = series_head(blk1), j = series_head(blk2);
    series::tell_swap(blk1, i, blk2, j, "swap");
    for (Cell* s : {blk1, blk2})
        if (TYPE_OF(s) == TYPE_HASH && s->data3) hashtable::delete_(s->data3, series_head(s), 1);
    Cell* a = cells_of(buffer_of(blk1)) + i;
    Cell* b = cells_of(buffer_of(blk2)) + j;
    // Exchanges the two head cells, which may lie in the same buffer.
    std::swap(*a, *b);
    for (Cell* s : {blk1, blk2})
        if (TYPE_OF(s) == TYPE_HASH && s->data3) hashtable::put(s->data3, cells_of(buffer_of(s)) + series_head(s));
    series::tell_swap(blk1, i, blk2, j, "swaped");
    return blk1;
}

Cell* trim(Cell* blk, bool, bool, bool, bool, bool, Cell*) {
    // The refinement flags are not used. The trim works from the head to the tail.
    u32 n = series::length_from(blk, false);
    if (!n) return blk;
    u32 i = series_head(blk);
    series::tell(blk, "trim", i, n);
    SeriesBuffer* b = buffer_of(blk);
    Cell* cells = cells_of(b);
    u32 out = i;
    for (u32 k = i; k < i + n; k++)
        if (TYPE_OF(cells + k) != TYPE_NONE) cells[out++] = cells[k];
    // The tail moves down to the last value kept.
    b->tail = b->offset + out * sizeof(Cell);
    series::hash_rebuild(blk);
    series::tell(blk, "trimmed", i, n);
    return blk;
}

// ---- form, mold, compare ---------------------------------------------------

bool cycle_mark(const Cell* value, Cell* buffer, i32& part, bool mold) {
    // cycles::detect_q decides whether the value is already being written out. When it answers
    // true, form and mold stop and answer part at once.
    return cycles::detect_q(value, buffer, part, mold);
}

namespace {

u32 last_char(Cell* buffer) {
    SeriesBuffer* b = GET_BUFFER(series_node(buffer));
    // An empty buffer answers 0.
    if (b->tail == b->offset) return 0;
    // Reads the last character, whose width is the buffer's unit.
    return string::get_char(b->tail_ptr() - b->unit(), b->unit());
}

// Raised around every nested mold_dispatch.
i32 mold_depth = 0;  // nesting of cells being molded

}  // namespace

i32 form(Cell* blk, Cell* buffer, Cell* arg, i32 part) {
    if (cycle_mark(blk, buffer, part, false)) return part;
    node_t node = series_node(blk);
    u32 from = series_head(blk);
    // The node stays on the cycle stack while its values are formed, so one that contains it is
    // caught by cycle_mark.
    cycles::push(node);
    for (u32 k = from; k < GET_BUFFER(node)->length(); k++) {
        // With a limit, forming stops once part has run out.
        if (arg && part < 1) break;
        if (k != from) {
            u32 c = last_char(buffer);
            // No space is added after a tab, newline or carriage return. For example, "a^/"
            // followed by b forms "a^/b". Each space added uses one unit of part.
            if (c != '\t' && c != '\n' && c != '\r') {
                string::concatenate_literal(buffer, " ");
                part--;
            }
        }
        // Read by value and through the node, since forming may move the buffer.
        Cell v = cells_of(GET_BUFFER(node))[k];
        part = actions::form_dispatch(&v, buffer, arg, part);
    }
    cycles::pop();
    return part;
}

i32 mold_each(Cell* blk, Cell* buffer, bool only, bool all, bool flat, Cell* arg, i32 part, i32 indent) {
    node_t node = series_node(blk);
    u32 from = series_head(blk);
    bool raised = false;
    cycles::push(node);
    for (u32 k = from; k < GET_BUFFER(node)->length(); k++) {
        // The limit ends the walk early, and the cycle mark is removed first.
        if (arg && part < 1) {
            cycles::pop();
            return part;
        }
        Cell v = cells_of(GET_BUFFER(node))[k];
        if (!flat && (v.header & FLAG_NEW_LINE)) {
            // When the first cell carries the new-line flag and there are brackets, the indent
            // rises by one for the whole block. It is lowered again after the last cell.
            if (!only && k == from) {
                indent++;
                raised = true;
            }
            // With /only the first cell gets no newline before it; every later flagged cell does.
            if (!only || k != from) {
                string::concatenate_literal(buffer, "\n");
                part--;
            }
            part = mold_indent(buffer, indent, part);
        } else if (k != from) {
            string::concatenate_literal(buffer, " ");
            part--;
        }
        mold_depth++;
        part = actions::mold_dispatch(&v, buffer, false, all, flat, arg, part, indent);
        mold_depth--;
    }
    cycles::pop();
    // A raised indent closes the block on a line of its own at the outer indent, before the
    // closing bracket.
    if (raised) {
        indent--;
        string::concatenate_literal(buffer, "\n");
        part = mold_indent(buffer, indent, part - 1);
    }
    return part;
}

i32 mold(Cell* blk, Cell* buffer, bool only, bool all, bool flat, Cell* arg, i32 part, i32 indent) {
    if (cycle_mark(blk, buffer, part, true)) return part;
    // /only leaves out the brackets. Each bracket uses one unit of part.
    if (!only) {
        string::concatenate_literal(buffer, "[");
        part--;
    }
    part = mold_each(blk, buffer, only, all, flat, arg, part, indent);
    if (!only) {
        string::concatenate_literal(buffer, "]");
        part--;
    }
    return part;
}

i32 compare_each(Cell* blk1, Cell* blk2, i32 op) {
    node_t n1 = series_node(blk1), n2 = series_node(blk2);
    // The same position in the same series is equal under every kind of comparison.
    if (n1 == n2 && series_head(blk1) == series_head(blk2)) return 0;
    // Under identity, only the same position counts as equal.
    if (op == COMP_SAME) return -1;
    // A series already being compared is met again. It counts as equal only when the other one is
    // also already being compared.
    if (cycles::find_q(n1)) return cycles::find_q(n2) ? 0 : -1;
    u32 len1 = zs_length_q(blk1), len2 = zs_length_q(blk2);
    // Different lengths answer 1 at once for the equality kinds. The ordering kinds still compare
    // cell by cell.
    if (len1 != len2) {
        switch (op) {
            case COMP_EQUAL: case COMP_NOT_EQUAL: case COMP_STRICT_EQUAL:
            case COMP_STRICT_EQUAL_WORD: case COMP_EQUAL_WORD: case COMP_FIND:
                return 1;
            default:
                break;
        }
    }
    u32 i1 = series_head(blk1), i2 = series_head(blk2);
    cycles::push(n1);
    cycles::push(n2);
    i32 res = 0;
    for (u32 k = 0; k < std::min(len1, len2); k++) {
        Cell a = cells_of(GET_BUFFER(n1))[i1 + k];
        Cell b = cells_of(GET_BUFFER(n2))[i2 + k];
        u32 ta = TYPE_OF(&a), tb = TYPE_OF(&b);
        // Different types decide by type number, except two words of any kind or two numbers,
        // which are compared by value.
        if (ta != tb && !(word::any_word_q(ta) && word::any_word_q(tb)) && !(number_q(ta) && number_q(tb))) {
            res = ta < tb ? -1 : 1;
            break;
        }
        res = actions::compare_value(&a, &b, op);
        if (res) break;
    }
    cycles::pop_n(2);
    if (res) return res;
    // When every shared cell is equal, the shorter series orders first.
    return len1 == len2 ? 0 : (len1 < len2 ? -1 : 1);
}

i32 compare(Cell* blk1, Cell* blk2, i32 op) {
    u32 t1 = TYPE_OF(blk1), t2 = TYPE_OF(blk2);
    if (t1 != t2) {
        bool paths = (t1 == TYPE_PATH || t1 == TYPE_LIT_PATH) && (t2 == TYPE_PATH || t2 == TYPE_LIT_PATH);
        // Different types answer -2, except path against lit-path under the word-equality kinds.
        if (!(paths && (op == COMP_STRICT_EQUAL_WORD || op == COMP_EQUAL_WORD))) return -2;
    }
    return compare_each(blk1, blk2, op);
}

// ---- make, to, eval-path ---------------------------------------------------

namespace {

// An object's body block: its set-words and values.
Cell* object_body(Cell* out, Cell* spec, u32 type) {
    Cell body = *spec;
    // reflect turns the cell into the object's body block.
    object::reflect(&body, static_cast<u32>(words::body));
    set_type(&body, type);
    *out = body;  // no allocation between the reflect and this store
    return out;
}
// A vector's elements as values, as `type`.
Cell* vector_values(Cell* out, Cell* spec, u32 type) {
    Cell* held = stack::push(spec);
    // The vector, held on the stack, is turned into a block of its elements in place.
    vector::to_block(held, held);
    set_type(held, type);
    *out = *held;
    stack::pop(1);
    return out;
}

// A map's keys and values, alternating, as `type`.
Cell* map_body(Cell* out, Cell* spec, u32 type) {
    Cell* held = stack::push(spec);
    // The held map is turned into its body block in place.
    map::reflect(held, static_cast<u32>(words::body));
    set_type(held, type);
    *out = *held;
    stack::pop(1);
    return out;
}

// A shallow copy as `type`, written into `out`.
Cell* convert(Cell* out, Cell* spec, u32 type, bool) {
    Cell src = *spec;
    Cell* held = stack::push(&src);
    // The copied cell and the clone are both pushed, hence the pop of two. The clone gets its
    // header from type alone, so every other bit is dropped.
    Cell* c = clone(held, false, false);
    c->header = type;  // a fresh value: no new-line flag
    *out = *c;
    stack::pop(2);
    return out;
}

}  // namespace

Cell* convert_to(Cell* out, Cell* spec, u32 type) { return convert(out, spec, type, false); }

Cell* make(Cell* proto, Cell* spec, u32 type) {
    u32 st = TYPE_OF(spec);
    // A type of 0 means block!.
    if (type == 0) type = TYPE_BLOCK;
    // A block-like spec is copied shallowly as the asked type.
    if (any_block_q(st)) return convert(proto, spec, type, false);
    switch (st) {
        case TYPE_INTEGER:
        case TYPE_FLOAT: {
            // A float is truncated. For example, 2.7 makes an empty block with room for 2 cells.
            i64 n = st == TYPE_INTEGER ? static_cast<i32>(spec->data2) : static_cast<i64>(cell_float(spec));
            // Sizes below 1 become 1, and sizes above the limit raise no-memory.
            if (n < 1) n = 1;
            if (n > 0x0FFFFFFF) fire("internal", "no-memory");
            Cell* c = push_only_star(static_cast<u32>(n));
            set_type(c, type);
            *proto = *c;
            stack::pop(1);
            return proto;
        }
        case TYPE_OBJECT: return object_body(proto, spec, type);
        case TYPE_MAP: return map_body(proto, spec, type);
        case TYPE_VECTOR: return vector_values(proto, spec, type);
        default: {
            Cell dt;
            fire("script", "bad-make-arg", datatype::make_at(&dt, type), spec);
        }
    }
}

Cell* to(Cell* proto, Cell* spec, u32 type) {
    u32 st = TYPE_OF(spec);
    if (type == 0) type = TYPE_BLOCK;
    // As in make, type 0 means block! and a block-like spec is copied shallowly.
    if (any_block_q(st)) return convert(proto, spec, type, false);
    switch (st) {
        case TYPE_OBJECT: return object_body(proto, spec, type);
        case TYPE_MAP: return map_body(proto, spec, type);
        case TYPE_VECTOR: return vector_values(proto, spec, type);
        case TYPE_TYPESET: {
            Cell* c = stack::push_star();
            make_cell(c, TYPE_NONE);
            // A typeset gives a block of the types it holds.
            typeset::to_block(spec, c);
            set_type(c, type);
            *proto = *c;
            stack::pop(1);
            return proto;
        }
        case TYPE_STRING: {
            Cell src = *spec;
            Cell* held = stack::push(&src);
            Cell* c = push_only_star(4);
            i32 consumed = 0;
            // Only the to action calls this entry, and it returns at once: a
            // syntax error goes up pending, the stacks then its guard's.
            lexer::pend_errors = true;
            // The string is loaded into a block. consumed is filled in but not used afterwards.
            lexer::scan_string(c, held, -1, lexer::SCAN_LOAD | lexer::SCAN_BUILD, &consumed, nullptr);
            // On a pending error both pushed slots are left for the guard.
            if (stack::pending) [[unlikely]] return nullptr;
            set_type(c, type);
            *proto = *c;
            stack::pop(2);
            return proto;
        }
        default: {
            Cell v = *spec;
            // Any other value becomes a block holding just that value, with its cell flag cleared.
            clear_cell_flag(&v);
            Cell* c = push_only_star(1);
            set_type(c, type);
            zs_append(c, &v);
            *proto = *c;
            stack::pop(1);
            return proto;
        }
    }
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, i32, bool case_, bool, bool) {
    // Read once, at the start; only the integer-poke branch uses it.
    const bool pend = take_pend_path_errors();
    u32 et = TYPE_OF(element);
    Cell s = *parent;
    // An integer picks or pokes that position, counted from the parent's head, through a copy of
    // the cell.
    if (et == TYPE_INTEGER) {
        i32 n = static_cast<i32>(element->data2);
        if (value) return series::poke_at(&s, n, value, value, pend);
        Cell* out = stack::push_star();
        return series::pick(&s, n, out);
    }
    if (!value) {
        // Getting with a word on anything but a hash! uses select_word. It compares only symbols,
        // strictly with case_, and answers the cell itself.
        if (et == TYPE_WORD && TYPE_OF(parent) != TYPE_HASH) return select_word(parent, element, case_);
        Cell* out = stack::push(parent);
        // Other gets run select on a pushed copy of the parent. The answer is written into that
        // stack slot.
        return select(out, element, nullptr, true, case_, false, false, nullptr, nullptr, false, false);
    }
    u32 matched;
    i64 pos = search(&s, element, nullptr, true, case_, false, nullptr, false, false, false, matched);
    // Setting needs the key to exist already; otherwise bad-path-set is raised.
    if (pos < 0) fire("script", "bad-path-set", path, element);
    Cell v = *value;
    u32 at_p = static_cast<u32>(pos) + 1;
    // Told as the change it is: a poke of the cell after the key, or an
    // append when the key ends the block; once before and once after.
    bool grows = at_p >= buffer_of(parent)->length();
    series::tell(parent, grows ? "append" : "poke", at_p, 1, &v);
    if (grows) {
        zs_append(parent, &v);
    } else {
        // A hash!'s entry for the old value is removed before the cell changes. The new cell's
        // entry is added after either branch.
        if (TYPE_OF(parent) == TYPE_HASH && parent->data3) hashtable::delete_(parent->data3, at_p, 1);
        cells_of(buffer_of(parent))[at_p] = v;
    }
    if (TYPE_OF(parent) == TYPE_HASH && parent->data3)
        hashtable::put(parent->data3, cells_of(buffer_of(parent)) + at_p);
    series::tell(parent, grows ? "appended" : "poked", at_p, 1, &v);
    return value;
}

// ---- set operations --------------------------------------------------------

namespace {

// True when `v` occurs at a record start of `other` (table when it has one).
bool member_q(Cell* other, node_t table, Cell* v, i32 op, u32 step) {
    // Block-like values are matched as single cells by search, with the record step as /skip.
    // Strict equality applies when op is COMP_STRICT_EQUAL.
    if (any_block_q(TYPE_OF(v))) {
        Cell s = *other;
        Cell sk = {TYPE_INTEGER, 0, step, 0};
        u32 m;
        return search(&s, v, nullptr, true, op == COMP_STRICT_EQUAL, false, &sk, false, false, false, m) >= 0;
    }
    Cell key = *v;
    // Other values are found through the table, from other's head at record starts.
    return hashtable::get(table, &key, static_cast<i32>(series_head(other)), static_cast<i32>(step),
                          static_cast<u32>(op), false, false) != nullptr;
}

}  // namespace

Cell* do_set_op(Cell* set1, Cell* set2, bool case_, Cell* skip, i32 op) {
    u32 step = 1;
    if (skip) {
        // A /skip that is not an integer, or below 1, raises invalid-refine-arg.
        i32 k = TYPE_OF(skip) == TYPE_INTEGER ? static_cast<i32>(skip->data2) : 0;
        if (k < 1) bad_refine("skip", skip);
        step = static_cast<u32>(k);
    }
    Cell* s1 = stack::push(set1);
    Cell* s2 = stack::push(set2);
    series::length_from(s1, false);
    if (op != 8) series::length_from(s2, false);
    // /case makes the comparisons strict.
    i32 cmp = case_ ? COMP_STRICT_EQUAL : COMP_EQUAL;
    // The result is sized for s1's values, plus s2's when op is 9.
    u32 size = zs_length_q(s1) + (op == 9 ? zs_length_q(s2) : 0);
    Cell* result = push_only_star(size);
    // The result's own table drops values already taken, whichever series they came from.
    node_t rtable = hashtable::init(size, result, hashtable::KIND_HASH, 0);
    collector::Guard rtable_root(rtable, collector::GUARD_TABLE);
    // Temporary tables over the other series when they are not hash! values.
    node_t t1 = 0, t2 = 0;
    collector::Guard t1_root(t1, collector::GUARD_TABLE);
    collector::Guard t2_root(t2, collector::GUARD_TABLE);
    // op 10 and above look values up in s2, and op 12 also in s1. A hash! lends its own table;
    // otherwise a temporary one is built.
    if (op >= 10) {
        t2 = TYPE_OF(s2) == TYPE_HASH && s2->data3 ? s2->data3 : hashtable::init(zs_length_q(s2), s2, hashtable::KIND_HASH, 0);
        if (op == 12)
            t1 = TYPE_OF(s1) == TYPE_HASH && s1->data3 ? s1->data3
                                                        : hashtable::init(zs_length_q(s1), s1, hashtable::KIND_HASH, 0);
    }
    auto walk = [&](Cell* src, Cell* other, node_t other_table) {
        node_t node = series_node(src);
        u32 len = GET_BUFFER(node)->length();
        // Walks the records from the head, one step at a time. Only each record's first cell is
        // tested.
        for (u32 p = series_head(src); p < len; p += step) {
            Cell v = cells_of(GET_BUFFER(node))[p];
            bool keep = true;
            // op 10 keeps values found in the other series, and ops 11 and 12 keep those not
            // found. Any other op keeps every value.
            if (op == 10) keep = member_q(other, other_table, &v, cmp, step);
            else if (op == 11 || op == 12) keep = !member_q(other, other_table, &v, cmp, step);
            if (!keep) continue;
            Cell probe = *result;
            series_head(&probe) = 0;
            // A value already in the result is skipped, and so is its record's rest.
            if (buffer_of(result)->length() && member_q(&probe, rtable, &v, cmp, step)) continue;
            u32 at_p = buffer_of(result)->length();
            // The kept value loses its cell flag before it is appended.
            clear_cell_flag(&v);
            zs_append(result, &v);
            hashtable::put(rtable, cells_of(buffer_of(result)) + at_p);
            // The rest of the record as far as the series goes, as strings do
            // (padding a short last record would let a huge /skip fill memory).
            for (u32 j = 1; j < step && p + j < len; j++) zs_append(result, cells_of(GET_BUFFER(node)) + p + j);
        }
    };
    walk(s1, s2, t2);
    // op 9 also takes s2's values, with no membership test. op 12 takes s2's values missing from
    // s1.
    if (op == 9) walk(s2, s1, 0);
    if (op == 12) walk(s2, s1, t1);
    Cell r = *result;
    // The result is read before s1, s2 and the result slot are popped. It is then pushed again
    // into the slot s1 had.
    stack::pop(3);
    return stack::push(&r);
}

// ---- registration ----------------------------------------------------------

void init() {
    // own<> entries use this file's functions, and inherit<> entries take the action of the parent
    // type given as TYPE_SERIES_ID. Both append and insert call insert, and its last parameter
    // selects append.
    datatype::register_type(TYPE_BLOCK, TYPE_SERIES_ID, "block!", {
        own<ACT_MAKE>(make), inherit<ACT_RANDOM>(), inherit<ACT_REFLECT>(), own<ACT_TO>(to), own<ACT_FORM>(form),
        own<ACT_MOLD>(mold), own<ACT_EVAL_PATH>(eval_path), own<ACT_COMPARE>(compare), own<ACT_APPEND>(insert),
        inherit<ACT_AT>(), inherit<ACT_BACK>(), own<ACT_CHANGE>(change), inherit<ACT_CLEAR>(), own<ACT_COPY>(copy),
        own<ACT_FIND>(find), inherit<ACT_HEAD>(), inherit<ACT_HEAD_Q>(), inherit<ACT_INDEX_Q>(),
        own<ACT_INSERT>(insert), inherit<ACT_LENGTH_Q>(), inherit<ACT_MOVE>(), inherit<ACT_NEXT>(),
        inherit<ACT_PICK>(), inherit<ACT_POKE>(), own<ACT_PUT>(put), inherit<ACT_REMOVE>(), inherit<ACT_REVERSE>(),
        own<ACT_SELECT>(select), own<ACT_SORT>(sort), inherit<ACT_SKIP>(), own<ACT_SWAP>(swap), inherit<ACT_TAIL>(),
        inherit<ACT_TAIL_Q>(), own<ACT_TAKE>(take), own<ACT_TRIM>(trim), inherit<ACT_MODIFY>(),
    });
}

}  // namespace zav::block
