// string! values: buffers, character edits, concatenation, comparison and escaping.
#include "datatypes/string.h"
#include "datatypes/words.h"
#include "datatypes/ownership.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "datatypes/bitset.h"
#include "datatypes/block.h"
#include "datatypes/char.h"
#include "datatypes/datatype.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/series.h"
#include "datatypes/symbol.h"

#include "datatypes/action_slots.h"
#include "runtime/stack.h"
#include "runtime/case_folding.h"
#include "runtime/collector.h"
#include "runtime/dtoa.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "datatypes/forming.h"
#include "runtime/rt.h"
#include "runtime/sort.h"
#include "runtime/unicode.h"

namespace zav::string {

namespace {

// Builds a string cell in place with room for capacity code points of width unit; a capacity of
// zero is raised to one, so every new string has a buffer to write into, and its head index starts
// at 0.
Cell* make_string(Cell* cell, u32 capacity, u32 unit) {
    make_cell(cell, TYPE_UNSET);  // not a string until its buffer exists
    node_t node = alloc_codepoints(capacity ? capacity : 1, unit);
    return put_cell(cell, TYPE_STRING, 0, node, 0);  // a new string is mostly copied whole at once
}

// A symbol's name as a string cell at index 0: its string cache when filled
// (symbol::get fills it), else decoded afresh.
void symbol_as_string(const Cell* sym, Cell* out) {
    // A non-zero data2 is the filled cache node, used as it stands, so no decoding or allocation
    // happens on this path.
    if (sym->data2) {
        node_t cache = sym->data2;
        make_cell(out, TYPE_STRING, 0, cache, 0);
        return;
    }
    // Without a cache, data3 holds the name's bytes, which are decoded as UTF-8 into a new string
    // on each call; the result is not stored back into data2.
    node_t name = sym->data3;
    SeriesBuffer* b = GET_BUFFER(name);
    u32 len = b->used_bytes();
    std::vector<u8> bytes(b->head(), b->head() + len);  // the allocation below may move it
    node_t node = unicode::load_utf8(bytes.data(), len, nullptr, nullptr, false);
    make_cell(out, TYPE_STRING, 0, node, 0);
}

// Room for `bytes` more at the tail; returns the buffer, which may have moved.
SeriesBuffer* reserve_tail(SeriesBuffer* buf, u64 bytes) {
    // Room is the byte distance from the tail to the end of the allocated data; when it already
    // covers the request, the same buffer comes back unchanged.
    u64 room = off_of(buf->data_end()) - buf->tail;
    if (room >= bytes) return buf;
    // Growth doubles the used bytes plus the request, so 100 bytes used and 20 asked gives 240; a
    // result above 0x7FFFFFFF raises no-memory before the narrowing cast could cut it. Callers
    // must keep the returned pointer, since older pointers into the buffer may be stale.
    u64 want = (u64(buf->used_bytes()) + bytes) * 2;
    if (want > 0x7FFFFFFFu) fire("internal", "no-memory");
    return expand_series(buf, static_cast<u32>(want));
}

// Upper-case digits indexed by a 4-bit value, 0 to 15, shared by byte_to_hex and to_hex.
const char hex_digits[] = "0123456789ABCDEF";

// Escape letters for code points 0 to 94 (0 = none).
u8 escape_letter(u32 cp) {
    static const char controls[] = "@ABCDEFGH-/KLMNOPQRSTUVWXYZ[\\]^_";
    // Every code point below 32 takes its letter from the 32-entry table; of the rest only the
    // quote and the caret have one, and any other code point answers 0, which append_escaped_char
    // reads as no escape letter.
    if (cp < 32) return static_cast<u8>(controls[cp]);
    if (cp == '"') return '"';
    if (cp == '^') return '^';
    return 0;
}

// Folding passes 1 to change_char, the same argument change_case passes for upper case, so folded
// text compares in upper case.
inline u32 fold(u32 cp) { return case_folding::change_char(cp, 1); }
// The same for a code point of a one-byte text: ASCII without the tables.
inline u32 fold_narrow(u32 cp) {
    // The unsigned subtraction is below 26 only for 'a' to 'z': 'b' (98) gives 1 and becomes 66
    // ('B'), while 'B' (66) wraps to a huge value and stays as it is.
    if (cp < 0x80) return cp - 'a' < 26 ? cp - 32 : cp;
    return fold(cp);
}

// A text from its head: where it starts, how many code points, their width.
struct Text {
    // Start of the text at the cell's head, not at the buffer's start.
    const u8* head;
    u32 length;
    u32 unit;
};
// A head past the tail is pulled back to the tail and written into the cell, so length is never
// negative; the shift turns bytes into code points, by 0 for unit 1, by 1 for unit 2 and by 2 for
// unit 4.
inline Text text_view(Cell* str) {
    SeriesBuffer* b = GET_BUFFER(series_node(str));
    u32 unit = buffer_unit(b);
    u32 total = b->used_bytes() >> (unit >> 1);  // units are 1, 2 or 4
    if (series_head(str) > total) series_head(str) = total;
    return {b->head() + series_head(str) * unit, total - series_head(str), unit};
}

}  // namespace

// ---- Accessors ---------------------------------------------------------------

u8* zs_head(Cell* str) {
    // Clamps a head left past the end back to the tail, writing it into the cell, then answers the
    // byte address of the head character.
    SeriesBuffer* b = GET_BUFFER(series_node(str));
    u32 len = b->used_bytes() / buffer_unit(b);
    if (series_head(str) > len) series_head(str) = len;
    return b->head() + series_head(str) * b->unit();
}

// The tail address of the whole buffer, whatever the cell's head is.
u8* zs_tail(const Cell* str) { return GET_BUFFER(series_node(str))->tail_ptr(); }

// True when nothing lies from the head onwards, including a head that points beyond a buffer that
// has since shrunk.
bool zs_tail_q(const Cell* str) { return zs_length_q(str) == 0; }

// A head past the end answers 0 rather than a wrapped count, and the cell itself is left
// unclamped.
u32 zs_length_q(const Cell* str) {
    u32 len = zs_abs_length_q(str);
    u32 head = series_head(str);
    return head < len ? len - head : 0;
}

// Counts every code point in the buffer from its start, ignoring the head.
u32 zs_abs_length_q(const Cell* str) {
    SeriesBuffer* b = GET_BUFFER(series_node(str));
    return b->used_bytes() / buffer_unit(b);
}

// index is absolute from the buffer's start, not from the head, and is not checked against the
// length here.
u32 zs_abs_at(const Cell* str, u32 index) {
    SeriesBuffer* b = GET_BUFFER(series_node(str));
    u32 unit = buffer_unit(b);
    return get_char(b->head() + index * unit, unit);
}

// Empties the buffer and sets its width flag back to one byte; with no characters left, narrowing
// needs no conversion. The head goes back to 0.
void zs_reset(Cell* str) {
    SeriesBuffer* b = GET_BUFFER(series_node(str));
    b->tail = b->offset;
    b->flags = (b->flags & ~SERIES_UNIT_MASK) | 1;
    series_head(str) = 0;
}

// Only ever shortens: when the buffer holds more than n code points the tail is cut to n, e.g. 10
// one-byte characters with n 4 leave 4; a request beyond the allocated size changes nothing.
void update_cursor(SeriesBuffer* buf, u32 n) {
    u64 bytes = u64(n) * buffer_unit(buf);
    if (buf->size >= bytes) {
        u64 end = u64(buf->offset) + bytes;
        if (end < buf->tail) buf->tail = static_cast<off32>(end);
    }
}

// ---- Makers ------------------------------------------------------------------

Cell* zs_make_at(Cell* cell, u32 n) { return make_string(cell, n, 1); }

// Same as zs_make_at but with a chosen width of 1, 2 or 4 bytes per code point.
Cell* make_fixed_at(Cell* cell, u32 capacity, u32 unit) { return make_string(cell, capacity, unit); }

// A new one-byte string in a fresh value-stack slot, which the caller pops or leaves as its
// result.
Cell* make_push(u32 n) { return make_string(stack::push_star(), n, 1); }

Cell* push(const Cell* str) { return stack::push(str); }

// Encoding 0 decodes UTF-8 and -1 UTF-16, whose size arrives in bytes and is halved to units; any
// other value prints a message and calls rt::quit instead of raising an error. With no target a
// value-stack slot is pushed.
Cell* load_at(const u8* src, u32 size, Cell* target, i32 encoding) {
    if (!target) target = stack::push_star();
    make_cell(target, TYPE_UNSET);
    node_t node;
    if (encoding == 0) {
        node = unicode::load_utf8_new(src, size);
    } else if (encoding == -1) {
        node = unicode::load_utf16(src, size / 2, nullptr, false);
    } else {
        std::fputs("*** Loading Error: input encoding unsupported\n", stdout);
        rt::quit(0, 0);
    }
    return make_cell(target, TYPE_STRING, 0, node, 0);
}

Cell* load_in(const u8* src, u32 size, node_t block, i32 encoding) {
    // The new string waits on the value stack while the block's slot is made.
    Cell* tmp = load_at(src, size, nullptr, encoding);
    // With no block the string stays on the stack and that slot is returned; otherwise it is
    // copied into a new slot at the block's tail and the stack slot popped, so the stack ends as
    // it began.
    if (!block) return tmp;
    Cell* c = copy_cell(tmp, alloc_at_tail(block));
    stack::pop(1);
    return c;
}

Cell* load(const u8* src, u32 size, i32 encoding) { return load_at(src, size, nullptr, encoding); }

// Decodes into a pushed string sized for size code points; load_utf8_in reports in left how many
// trailing bytes it could not decode. Those bytes are copied into a binary value and raised as
// invalid-utf8, so 10 bytes with 2 bad at the end give a 2-byte binary in the error.
Cell* from_utf8_binary(const u8* src, u32 size) {
    Cell* out = make_push(size);
    u32 left = 0;
    unicode::load_utf8_in(src, size, out, &left);
    if (left) {
        Cell bin;
        node_t node = alloc_bytes(left);
        SeriesBuffer* b = GET_BUFFER(node);
        std::memcpy(b->head(), src + (size - left), left);
        b->tail = b->offset + left;
        make_cell(&bin, TYPE_BINARY, 0, node, 0);
        fire("access", "invalid-utf8", &bin);
    }
    return out;
}

// ---- Character edits -------------------------------------------------------------

SeriesBuffer* widen_to(SeriesBuffer* buf, u32 unit) {
    // Only widening moves are handled, 1 to 2, 1 to 4 and 2 to 4; any other pair, equal widths
    // included, reaches rt::quit with a no-case error, so each caller checks that the new width is
    // larger first.
    u32 from = buffer_unit(buf);
    if (from == 1 && unit == 2) return unicode::widen_1_2(buf);
    if (from == 1 && unit == 4) return unicode::widen_1_4(buf);
    if (from == 2 && unit == 4) return unicode::widen_2_4(buf);
    rt::quit(rt::RT_ERR_NO_CASE, rt::code_address());
}

SeriesBuffer* append_char(SeriesBuffer* buf, u32 cp) {
    u32 unit = buffer_unit(buf);
    // A narrow buffer widens to 2 for code points up to 0xFFFF and straight to 4 beyond, e.g.
    // U+00E9 gives 2; a 2-byte buffer widens only for code points above 0xFFFF.
    if (unit == 1 && cp > 0x7F) {
        buf = widen_to(buf, cp > 0xFFFF ? 4 : 2);
    } else if (unit == 2 && cp > 0xFFFF) {
        buf = widen_to(buf, 4);
    }
    // Read again because widen_to may have changed both the width and the buffer itself.
    unit = buf->unit();
    put_char(alloc_tail_unit(buf, unit), unit, cp);
    return buf;
}

SeriesBuffer* poke_char(SeriesBuffer* buf, u8* p, u32 cp) {
    u32 unit = buffer_unit(buf);
    u32 need = unit_for(cp);
    // p points into the old buffer, so it is turned into a character index before widening and
    // rebuilt after; 3 bytes into a narrow buffer widened to 4 becomes byte 12.
    if (need > unit) {
        u32 index = static_cast<u32>(p - buf->head()) / unit;
        buf = widen_to(buf, need);
        unit = need;
        p = buf->head() + index * unit;
    }
    put_char(p, unit, cp);
    return buf;
}

SeriesBuffer* overwrite_char(SeriesBuffer* buf, u32 index, u32 cp) {
    u32 unit = buffer_unit(buf);
    if (unit_for(cp) > unit) buf = widen_to(buf, unit = unit_for(cp));
    u32 len = buf->length();
    // Writing past the end zero-fills the gap: index 5 in a 3-character text adds three units
    // (indexes 3, 4 and 5) and then writes at 5.
    if (index >= len) {
        u64 need = (u64(index) + 1 - len) * unit;
        buf = reserve_tail(buf, need);
        std::memset(buf->tail_ptr(), 0, static_cast<size_t>(need));
        buf->tail += static_cast<u32>(need);
    }
    put_char(buf->head() + index * unit, unit, cp);
    return buf;
}

SeriesBuffer* insert_char(SeriesBuffer* buf, u32 index, u32 cp) {
    u32 unit = buffer_unit(buf);
    if (unit_for(cp) > unit) buf = widen_to(buf, unit = unit_for(cp));
    // Room for one unit is reserved before p is taken, so p points into the buffer that will hold
    // the new character; an index past the length is clamped, which makes the insert an append.
    buf = reserve_tail(buf, unit);
    u32 len = buf->length();
    if (index > len) index = len;
    u8* p = buf->head() + index * unit;
    std::memmove(p + unit, p, (len - index) * unit);
    buf->tail += unit;
    put_char(p, unit, cp);
    return buf;
}

void remove_char(SeriesBuffer* buf, u32 index) { remove_chars(buf, index, 1); }

void remove_chars(SeriesBuffer* buf, u32 index, u32 n) {
    u32 unit = buffer_unit(buf);
    u32 len = buf->length();
    // An index at or past the end, or a zero count, leaves the buffer alone; n is clamped to what
    // remains, so length 5, index 3, n 10 removes 2.
    if (index >= len || n == 0) return;
    if (n > len - index) n = len - index;
    u8* p = buf->head() + index * unit;
    std::memmove(p, p + n * unit, (len - index - n) * unit);
    buf->tail -= n * unit;
}

// Replaces n characters at index with the first count of text's, moving the
// tail once (a remove then an insert would move it twice). text must not
// share the target's buffer.
void splice_chars(Cell* target, u32 index, u32 n, const Cell* text, u32 count) {
    node_t tnode = series_node(target);
    SeriesBuffer* tb = GET_BUFFER(tnode);
    u32 tu = buffer_unit(tb);
    u32 su = buffer_unit(GET_BUFFER(series_node(text)));
    // The target is widened only when there is text to copy; a narrower source is converted by
    // copy_widening below instead.
    if (count && tu < su) {
        tb = widen_to(tb, su);
        tu = su;
    }
    // index and n are clamped to the target: length 10, index 2, n 3 and count 5 move the last 5
    // characters up two units, write 5 new ones at 2 and leave length 12.
    u32 len = tb->length();
    if (index > len) index = len;
    if (n > len - index) n = len - index;
    // Space is reserved only when the text grows; shrinking just slides the rest down with the
    // memmove that follows.
    if (count > n) tb = reserve_tail(tb, u64(count - n) * tu);
    u8* dst = tb->head() + u64(index) * tu;
    if (count != n) std::memmove(dst + u64(count) * tu, dst + u64(n) * tu, u64(len - index - n) * tu);
    const u8* from = GET_BUFFER(series_node(text))->head() + u64(series_head(text)) * su;
    if (su == tu) std::memcpy(dst, from, u64(count) * tu);
    else copy_widening(from, dst, count, su, tu);
    // The tail moves by the difference in one step, count minus n units.
    tb->tail = tb->tail - n * tu + count * tu;
}

void move_chars(Cell* source, Cell* target, u32 index, u32 n) {
    // Characters are read by absolute index from the source head and inserted one at a time at
    // index + i; the target buffer is looked up again on every round because insert_char may move
    // it, and only afterwards are the n characters removed from the source.
    u32 head = series_head(source);
    for (u32 i = 0; i < n; i++) {
        u32 cp = zs_abs_at(source, head + i);
        insert_char(GET_BUFFER(series_node(target)), index + i, cp);
    }
    remove_chars(GET_BUFFER(series_node(source)), head, n);
}

void copy_widening(const u8* src, u8* dst, u32 n, u32 from, u32 to) {
    // Converts n code points from width from to width to, one character at a time through get_char
    // and put_char.
    for (u32 i = 0; i < n; i++) put_char(dst + i * to, to, get_char(src + i * from, from));
}

void swap_chunks(u8* p, u32 a, u32 b) {
    // The scratch buffer is kept between calls: chunk swaps come in runs.
    static std::vector<u8> scratch;
    // Exchanges the a bytes at p with the b bytes after them, so [A B] becomes [B A]; A waits in
    // the scratch buffer while B slides down with memmove, as the two ranges overlap. A zero size
    // on either side changes nothing.
    if (a == 0 || b == 0) return;
    if (scratch.size() < a) scratch.resize(a);
    std::memcpy(scratch.data(), p, a);
    std::memmove(p, p + a, b);
    std::memcpy(p + b, scratch.data(), a);
}

// ---- Concatenation -------------------------------------------------------------

void concatenate(Cell* target, Cell* source, i32 part, i32 index, bool keep_source, i32 mode) {
    // Works on a copy of the source cell, so a symbol can be replaced by its name string without
    // touching the caller's cell.
    Cell src = *source;
    if (TYPE_OF(&src) == TYPE_SYMBOL_ID) symbol_as_string(&src, &src);
    node_t tnode = series_node(target);
    node_t snode = series_node(&src);
    SeriesBuffer* tb = GET_BUFFER(tnode);
    SeriesBuffer* sb = GET_BUFFER(snode);
    u32 tu = buffer_unit(tb);
    u32 su = buffer_unit(sb);
    // The target widens to a wider source; a narrower source is widened in place only when
    // keep_source is false, otherwise its text is converted while copying.
    if (tu < su) {
        tb = widen_to(tb, su);
        tu = su;
    } else if (su < tu && !keep_source) {
        sb = widen_to(sb, tu);
        su = tu;
    }
    u32 count = zs_length_q(&src);
    // A part of -1 means the whole text from the head; a non-negative part smaller than the length
    // limits the count, and a part of 0 adds nothing.
    if (part >= 0 && static_cast<u32>(part) < count) count = static_cast<u32>(part);
    if (count == 0) return;
    u64 need = u64(count) * tu;
    if (need > 0x7FFFFFFFu) fire("internal", "no-memory");
    // The buffer is fetched again from its node, so room is reserved in whatever buffer widen_to
    // left.
    tb = reserve_tail(GET_BUFFER(tnode), need);

    // Inserting a string into itself moves the source text: take it aside first.
    std::vector<u8> aside;
    bool same = tnode == snode;
    // Append needs no copy aside: it writes past the old tail and reads the source from its node
    // after the reserve, so the source text stays where it was.
    if (same && mode != CONCAT_APPEND) {
        u8* s = GET_BUFFER(snode)->head() + u64(series_head(&src)) * su;
        aside.assign(s, s + u64(count) * su);
    }

    u32 tlen = tb->length();
    u32 at_index = tlen;
    if (mode != CONCAT_APPEND) {
        // Insert and overwrite start at the target's head, clamped to the length, plus a positive
        // index, and the sum is clamped again: head 4, index 3, length 5 gives 5.
        u64 pos = u64(series_head(target) > tlen ? tlen : series_head(target)) + (index > 0 ? index : 0);
        at_index = pos > tlen ? tlen : static_cast<u32>(pos);
    }
    u8* dst = tb->head() + u64(at_index) * tu;
    // Inserting first slides the text after at_index up by the new count, into the room reserved
    // above.
    if (mode == CONCAT_INSERT) std::memmove(dst + need, dst, u64(tlen - at_index) * tu);

    const u8* from = same && mode != CONCAT_APPEND ? aside.data()
                                                   : GET_BUFFER(snode)->head() + u64(series_head(&src)) * su;
    // memmove because in the same buffer the source and the destination can overlap.
    if (su == tu) std::memmove(dst, from, static_cast<size_t>(need));
    else copy_widening(from, dst, count, su, tu);

    // Append and insert grow the text by the whole count; overwrite moves the tail only when it
    // writes past it, so 3 characters at 8 of a 10-character text end at 11 and leave length 11.
    switch (mode) {
        case CONCAT_APPEND:
        case CONCAT_INSERT:
            tb->tail += static_cast<u32>(need);
            break;
        default: {
            off32 end = off_of(dst) + static_cast<u32>(need);
            if (end > tb->tail) tb->tail = end;
        }
    }
}

void concatenate_literal(Cell* target, const char* text) {
    // The text must be zero-terminated; its byte count comes from strlen.
    concatenate_literal_part(target, text, static_cast<u32>(std::strlen(text)));
}

void concatenate_literal_part(Cell* target, const char* text, u32 n) {
    SeriesBuffer* buf = GET_BUFFER(series_node(target));
    // In a wider buffer no bulk copy applies, and every byte goes through the per-character loop
    // below.
    if (buffer_unit(buf) == 1) {
        // The common case: one block copy while the bytes stay ASCII.
        u32 ascii = 0;
        while (ascii < n && static_cast<u8>(text[ascii]) < 0x80) ascii++;
        append_ascii(target, text, ascii);
        // Looked up again, as append_ascii may have moved the buffer.
        buf = GET_BUFFER(series_node(target));
        text += ascii;
        n -= ascii;
    }
    // Every byte left becomes the code point of its own value, without UTF-8 decoding: 0xE9
    // appends U+00E9 and widens a narrow buffer to 2.
    for (u32 i = 0; i < n; i++) buf = append_char(buf, static_cast<u8>(text[i]));
}

void append_ascii(Cell* target, const char* text, u32 n) {
    SeriesBuffer* buf = GET_BUFFER(series_node(target));
    // A wider buffer takes each byte as its own code point through append_char; only a narrow
    // buffer gets the single reserve and block copy.
    if (buffer_unit(buf) != 1) {
        for (u32 i = 0; i < n; i++) buf = append_char(buf, static_cast<u8>(text[i]));
        return;
    }
    buf = reserve_tail(buf, n);
    copy_bytes(buf->tail_ptr(), reinterpret_cast<const u8*>(text), n);
    buf->tail += n;
}

void concatenate_utf8(Cell* target, const char* text, u32 n) {
    // Unlike the literal functions, the bytes are decoded as UTF-8 and appended to target.
    unicode::load_utf8(reinterpret_cast<const u8*>(text), n, target, nullptr, false);
}

// ---- Searching and comparison -----------------------------------------------------

i32 find_char(Cell* str, u32 cp) {
    // Searches from the head for an exact code point and answers its position relative to the
    // head, or -1 when none matches.
    u8* p = zs_head(str);
    SeriesBuffer* b = GET_BUFFER(series_node(str));
    u32 unit = b->unit();
    u32 n = static_cast<u32>(b->tail_ptr() - p) / unit;
    for (u32 i = 0; i < n; i++)
        if (get_char(p + i * unit, unit) == cp) return static_cast<i32>(i);
    return -1;
}

bool find_char_case(Cell* str, u32 cp, u32 step, bool case_) {
    u8* p = zs_head(str);
    SeriesBuffer* b = GET_BUFFER(series_node(str));
    u32 unit = b->unit();
    u32 n = static_cast<u32>(b->tail_ptr() - p) / unit;
    // Only every step-th character from the head is tested, a step of 0 counting as 1; without
    // case_ both sides are folded. do_set_op uses this to look at record starts only.
    if (step == 0) step = 1;
    if (!case_) cp = fold(cp);
    for (u32 i = 0; i < n; i += step) {
        u32 c = get_char(p + i * unit, unit);
        if (!case_) c = fold(c);
        if (c == cp) return true;
    }
    return false;
}

bool match_c_string_q(Cell* str, const char* text) {
    u8* p = zs_head(str);
    SeriesBuffer* b = GET_BUFFER(series_node(str));
    u32 unit = b->unit();
    u32 n = static_cast<u32>(b->tail_ptr() - p) / unit;
    u32 i = 0;
    // True when text is a prefix of the string at its head, so an empty text always matches; a
    // code point above 255 never equals a byte of text.
    for (; text[i]; i++) {
        if (i >= n) return false;
        u32 c = get_char(p + i * unit, unit);
        if (c > 255 || c != static_cast<u8>(text[i])) return false;
    }
    return true;
}

// 0 means equal, 1 and -1 give the order of a against b; in match mode 0 means a starts with b.
i32 equal_q(Cell* a, Cell* b, i32 op, bool match) {
    bool equality = op == COMP_EQUAL || op == COMP_NOT_EQUAL || op == COMP_STRICT_EQUAL || op == COMP_FIND;
    if (op == COMP_SAME || equality) {
        // Identity is the same buffer and head, with symbols left out, since their cells do not
        // hold a string node; COMP_SAME answers from this alone, and equality ops skip the scan
        // when it holds.
        bool same_place = series_node(a) == series_node(b) && series_head(a) == series_head(b) &&
                          TYPE_OF(a) != TYPE_SYMBOL_ID && TYPE_OF(b) != TYPE_SYMBOL_ID;
        if (op == COMP_SAME) return same_place ? 0 : -1;
        if (same_place) return 0;
    }
    Cell sa = *a, sb = *b;
    // A symbol is replaced by its name string in the local copy, so both sides can be read as
    // texts below.
    if (TYPE_OF(&sa) == TYPE_SYMBOL_ID) symbol_as_string(a, &sa);
    if (TYPE_OF(&sb) == TYPE_SYMBOL_ID) symbol_as_string(b, &sb);
    Text ta = text_view(&sa), tb = text_view(&sb);
    u32 la = ta.length, lb = tb.length;
    u32 n;
    if (match) {
        // Match mode: an empty b answers 1 (not found) for COMP_FIND and 0 for the rest; a shorter
        // than b cannot start with it.
        if (lb == 0) return op == COMP_FIND ? 1 : 0;
        if (la < lb) return 1;
        n = lb;
    } else {
        // Different lengths settle equality ops at once; a non-empty a against an empty b orders
        // as greater, and two empty texts are equal.
        if (la != lb) {
            if (equality) return 1;
            if (lb == 0) return 1;
        } else if (la == 0) {
            return 0;
        }
        n = la < lb ? la : lb;
    }
    // Case is folded except for strict equality and case-sensitive sorting.
    bool fold_case = op != COMP_STRICT_EQUAL && op != COMP_CASE_SORT;
    u32 ua = ta.unit, ub = tb.unit;
    const u8* pa = ta.head;
    const u8* pb = tb.head;
    u32 ca = 0, cb = 0;
    u32 i = 0;
    // Equal characters stay equal folded: only a mismatch is worth folding.
    if (ua == 1 && ub == 1) {
        for (; i < n; i++) {
            ca = pa[i];
            cb = pb[i];
            if (ca == cb) continue;
            if (!fold_case) break;
            ca = fold_narrow(ca);
            cb = fold_narrow(cb);
            if (ca != cb) break;
        }
    } else {
        for (; i < n; i++) {
            ca = get_char(pa + i * ua, ua);
            cb = get_char(pb + i * ub, ub);
            if (ca != cb && fold_case) {
                ca = fold(ca);
                cb = fold(cb);
            }
            if (ca != cb) break;
        }
    }
    // With the first n characters equal, the lengths decide outside match mode: "ab" against "abc"
    // gives -1. In match mode the whole of b matched, so 0.
    if (ca == cb && !match) return la > lb ? 1 : la == lb ? 0 : -1;
    // Otherwise the first differing code points decide, folded when folding: "Apple" against
    // "apricot" compares 'P' with 'R' and gives -1.
    return ca > cb ? 1 : ca == cb ? 0 : -1;
}

// Packs up to the first 8 code points, folded when case_ is false, into a key with the first one
// in the top byte, so comparing keys orders texts as their first characters do; "AB" gives
// 0x4142000000000000 and state 2.
u64 sort_prefix(const Cell* str, bool case_, u32* state) {
    SeriesBuffer* b = GET_BUFFER(series_node(str));
    u32 unit = buffer_unit(b);
    u32 total = b->used_bytes() >> (unit >> 1);
    u32 head = std::min(series_head(str), total);
    u32 len = total - head;
    const u8* p = b->head() + u64(head) * unit;
    u32 n = len < 8 ? len : 8;
    u64 key = 0;
    for (u32 i = 0; i < n; i++) {
        u32 c = unit == 1 ? p[i] : get_char(p + u64(i) * unit, unit);
        if (!case_) c = unit == 1 ? fold_narrow(c) : fold(c);
        // A code point above 0xFF cannot fit a byte lane: state says no prefix and the key is 0.
        if (c > 0xFF) {
            *state = PREFIX_NONE;
            return 0;
        }
        key |= u64(c) << (56 - 8 * i);
    }
    *state = len <= 8 ? len : PREFIX_PART;
    return key;
}

bool match_tag_q(Cell* str, Cell* tag) {
    u32 len = zs_length_q(str);
    u32 tl = zs_length_q(tag);
    // Checks only the angle brackets: a '<' at the head and a '>' just past tag's length, so the
    // text needs at least the tag's length plus two; match_q compares the characters between.
    if (len < tl + 2) return false;
    u32 head = series_head(str);
    return zs_abs_at(str, head) == '<' && zs_abs_at(str, head + tl + 1) == '>';
}

bool match_q(Cell* str, Cell* value, i32 op) {
    switch (TYPE_OF(value)) {
        case TYPE_CHAR: {
            // A character matches the first character at the head, folded unless strict; at the
            // tail nothing matches.
            if (zs_tail_q(str)) return false;
            u32 c = get_char(zs_head(str), GET_BUFFER(series_node(str))->unit());
            u32 v = value->data2;
            if (op != COMP_STRICT_EQUAL) {
                c = fold(c);
                v = fold(v);
            }
            return c == v;
        }
        case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_EMAIL: case TYPE_REF:
            return equal_q(str, value, op, true) == 0;
        case TYPE_TAG: {
            if (!match_tag_q(str, value)) return false;
            // Compared from one past the '<', in a copy of the cell so the caller's head stays
            // put.
            Cell moved = *str;
            series_head(&moved)++;
            return equal_q(&moved, value, op, true) == 0;
        }
        default:
            return false;
    }
}

bool match_bitset_q(Cell* str, Cell* bits) {
    if (zs_tail_q(str)) return false;
    // Tests the first character at the head against the bitset; at the tail nothing matches.
    return bitset::test(bits, get_char(zs_head(str), GET_BUFFER(series_node(str))->unit()));
}

// ---- Hexadecimal ------------------------------------------------------------------

const char* byte_to_hex(u32 byte) {
    // Writes two upper-case digits into a static buffer that the next call overwrites.
    static char out[2];
    out[0] = hex_digits[(byte >> 4) & 15];
    out[1] = hex_digits[byte & 15];
    return out;
}

const char* to_hex(u32 value, bool trim) {
    static char out[9];
    // Fills eight digits, most significant first.
    for (int i = 7; i >= 0; i--) {
        out[i] = hex_digits[value & 15];
        value >>= 4;
    }
    out[8] = 0;
    if (!trim) return out;
    // Trimming drops leading zeros down to one digit, so 0x105 gives "105" and 0x5 gives "5",
    // while 0 gives "00".
    int first = 0;
    while (first < 7 && out[first] == '0') first++;
    if (first == 7 && out[7] == '0') return out + 6;  // "00"
    return out + first;
}

double to_float(const u8* p, u32 n, u32 unit) {
    std::vector<char> text(n + 1);
    for (u32 i = 0; i < n; i++) {
        u32 c = get_char(p + i * unit, unit);
        // Any code point above 127 becomes '?', so the parser sees a character that is not a
        // number there; the error from text_to_float is ignored.
        text[i] = c < 128 ? static_cast<char>(c) : '?';
    }
    text[n] = 0;
    i32 error = 0;
    return dtoa::text_to_float(text.data(), text.data() + n, 0, &error);
}

// ---- Escaping -------------------------------------------------------------------------

SeriesBuffer* append_escaped_char(SeriesBuffer* buf, u32 cp, i32 mode, bool all) {
    auto literal = [&](const char* s) {
        for (; *s; s++) buf = append_char(buf, static_cast<u8>(*s));
    };
    // 30 is written as ^(1E) in every mode, before the other cases are checked.
    if (cp == 30) {
        literal("^(1E)");
    } else if ((cp >= 128 && cp <= 159) || (all && cp > 127)) {
        literal("^(");
        literal(to_hex(cp, true));
        literal(")");
    } else if (mode == ESC_MOLD && cp < 95 && escape_letter(cp)) {
        buf = append_char(buf, '^');
        buf = append_char(buf, escape_letter(cp));
    } else if (cp == 127) {
        literal("^~");
    } else {
        buf = append_char(buf, cp);
    }
    return buf;
}

// ---- Sort comparators -------------------------------------------------------------------

namespace {

template <u32 Unit>
int sort_cmp_chars(const void* a, const void* b, uintptr_t case_, uintptr_t flags) {
    const u8* pa = static_cast<const u8*>(a);
    const u8* pb = static_cast<const u8*>(b);
    // Bits from 2 up hold n: with SORT_ALL it is the record size and all n characters compare in
    // turn, otherwise it is the offset of the one character compared, 0 for a plain sort and
    // /compare's offset minus one.
    u32 n = static_cast<u32>(flags >> 2);
    u32 from = 0, count = 1;
    if (flags & SORT_ALL) count = n;
    else from = n;
    int r = 0;
    for (u32 i = from; i < from + count; i++) {
        u32 ca = get_char(pa + i * Unit, Unit);
        u32 cb = get_char(pb + i * Unit, Unit);
        // A zero case_ means case-insensitive: a narrow text lowers ASCII letters only, wider
        // texts go through fold.
        if (!case_) {
            if (Unit == 1) {
                if (ca >= 'A' && ca <= 'Z') ca += 32;
                if (cb >= 'A' && cb <= 'Z') cb += 32;
            } else {
                ca = fold(ca);
                cb = fold(cb);
            }
        }
        // The answer is the code-point difference, negated for reverse order.
        r = static_cast<int>(static_cast<i64>(ca) - static_cast<i64>(cb));
        if (r) break;
    }
    return (flags & SORT_REVERSE) ? -r : r;
}

template <class F>
int sort_cmp_floats(const void* a, const void* b, uintptr_t flags) {
    // Same flag layout as the character comparator, counted in elements of F instead of
    // characters.
    u32 n = static_cast<u32>(flags >> 2);
    u32 from = 0, count = 1;
    if (flags & SORT_ALL) count = n;
    else from = n;
    int r = 0;
    for (u32 i = from; i < from + count; i++) {
        F fa, fb;
        std::memcpy(&fa, static_cast<const u8*>(a) + i * sizeof(F), sizeof(F));
        std::memcpy(&fb, static_cast<const u8*>(b) + i * sizeof(F), sizeof(F));
        r = fa < fb ? -1 : fa > fb ? 1 : 0;  // unordered pairs compare equal
        if (r) break;
    }
    return (flags & SORT_REVERSE) ? -r : r;
}

}  // namespace

// Plain comparator entry points, one per character width; sort picks one by the string's unit.
int sort_cmp_1(const void* a, const void* b, uintptr_t c, uintptr_t f) { return sort_cmp_chars<1>(a, b, c, f); }
int sort_cmp_2(const void* a, const void* b, uintptr_t c, uintptr_t f) { return sort_cmp_chars<2>(a, b, c, f); }
int sort_cmp_4(const void* a, const void* b, uintptr_t c, uintptr_t f) { return sort_cmp_chars<4>(a, b, c, f); }
// The float comparators take the same flags but ignore the case argument.
int sort_cmp_f32(const void* a, const void* b, uintptr_t, uintptr_t f) { return sort_cmp_floats<float>(a, b, f); }
int sort_cmp_f64(const void* a, const void* b, uintptr_t, uintptr_t f) { return sort_cmp_floats<double>(a, b, f); }

namespace {

// A new string holding the n code points of a record.
Cell* record_string(Cell* out, const void* record, u32 n, u32 unit) {
    // A fixed-width string with room for the record, its n code points copied raw at their width
    // and the tail set just past them.
    make_fixed_at(out, n, unit);
    SeriesBuffer* buf = GET_BUFFER(series_node(out));
    std::memcpy(buf->head(), record, u64(n) * unit);
    buf->tail = buf->offset + n * unit;
    return out;
}

}  // namespace

int sort_cmp_call(const void* a, const void* b, uintptr_t call, uintptr_t flags) {
    // Once an error is pending every comparison answers 0 without calling, so the sort winds down
    // without running the function again.
    if (stack::pending) return 0;  // see function::call_comparator
    const SortCall& sc = *reinterpret_cast<const SortCall*>(call);
    // Swapping the arguments reads the function's answer for the opposite order.
    if (flags & SORT_REVERSE) std::swap(a, b);
    // Here the flags hold the width in bits 2 to 4 and the record size from bit 5, unlike the
    // layout the character comparators read: width 2 and records of 3 give 2 << 2 | 3 << 5 |
    // SORT_ALL.
    u32 unit = static_cast<u32>(flags >> 2) & 7;
    u32 record = static_cast<u32>(flags >> 5);
    collector::GuardedCell va, vb;
    // Records become strings only with SORT_ALL and a record size; otherwise each side becomes a
    // char from its first code point.
    if ((flags & SORT_ALL) && record > 0) {
        record_string(&va.value, a, record, unit);
        record_string(&vb.value, b, record, unit);
    } else {
        char_::make_at(&va.value, get_char(static_cast<const u8*>(a), unit));
        char_::make_at(&vb.value, get_char(static_cast<const u8*>(b), unit));
    }
    // The two values go into the first two slots at the args block's head, which call_comparator
    // then passes to the function.
    Cell* slots = block::cells_of(block::buffer_of(sc.args)) + series_head(sc.args);
    slots[0] = va.value;
    slots[1] = vb.value;
    return function::call_comparator(sc.fn, sc.args);
}

// ---- string! actions ------------------------------------------------------------------

bool whitespace_q(u32 c) {
    // Codes 1 to 32 count, so every control but 0, plus the Unicode spaces listed; 0 is not
    // whitespace.
    return (c >= 1 && c <= 32) || c == 0x85 || c == 0xA0 || c == 0x1680 || c == 0x180E ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

namespace {

// Turns the cell itself into none, the not-found result the search actions return.
Cell* make_none(Cell* c) { return make_cell(c, TYPE_NONE); }

[[noreturn]] void refine_error(const char* refinement, const Cell* value) {
    Cell w;
    // Raises invalid-refine-arg naming the refinement as a word, with the value given; the
    // function never returns.
    fire("script", "invalid-refine-arg", series::word_arg(&w, refinement), value);
}

u32 unit_of(const Cell* s) { return buffer_unit(GET_BUFFER(series_node(s))); }

// Clamped head index.
u32 head_of(Cell* s) {
    // Clamps a head past the end to the length, writes it back into the cell and answers it.
    u32 len = zs_abs_length_q(s);
    if (series_head(s) > len) series_head(s) = len;
    return series_head(s);
}

// Text that a value adds to a string: formed into `out` (a new string).
void form_into(Cell* value, Cell* out) {
    // Forms a copy of the value, so the dispatcher works on its own cell; the text is appended to
    // out.
    Cell v = *value;
    actions::form_dispatch(&v, out, nullptr, -1);
}

// The text that append, insert and change write for a value, as a string
// cell (the value itself for plain any-string values, else a new string on
// the value stack), limited to `limit` code points when limit >= 0.
Cell text_of(Cell* value, i32 limit) {
    u32 type = TYPE_OF(value);
    Cell text;
    // A plain any-string value is returned as it stands, pointing at the caller's buffer, so
    // callers treat it as a source to read, not a copy.
    if (type != TYPE_TAG && any_string_q(type)) {
        text = *value;
        return text;
    }
    Cell* out = make_push(16);
    switch (type) {
        case TYPE_CHAR:
            append_char(out, value->data2);
            break;
        case TYPE_TAG:
            // A tag gains its angle brackets, unlike a tag given to the any-string path above.
            append_char(out, '<');
            append(out, value);
            append_char(out, '>');
            break;
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH: {
            node_t node = series_node(value);
            u32 from = series_head(value);
            // Block items are formed one after another from the block's head; the buffer is looked
            // up each round because forming may move it, and each item is copied out of the buffer
            // before forming.
            for (u32 i = from;; i++) {
                SeriesBuffer* b = GET_BUFFER(node);
                if (i >= b->length()) break;
                // The limit is checked before each item: with items forming to 3 and 5 characters
                // and a limit of 4, the second is still formed, giving 8, and update_cursor below
                // trims the text to 4.
                if (limit >= 0 && zs_length_q(out) >= static_cast<u32>(limit)) break;
                Cell item = reinterpret_cast<Cell*>(b->head())[i];
                form_into(&item, out);
            }
            break;
        }
        default:
            form_into(value, out);
    }
    if (limit >= 0) update_cursor(GET_BUFFER(series_node(out)), static_cast<u32>(limit));
    return *out;
}

// The integer payload in data2, read as signed.
i32 int_arg(const Cell* c) { return static_cast<i32>(c->data2); }

// Space, tab, and whitespace from 0x85 up; line feed, carriage return and the other controls are
// not horizontal.
bool horizontal_q(u32 c) { return c == ' ' || c == '\t' || (c >= 0x85 && whitespace_q(c)); }

}  // namespace

Cell* make(Cell* proto, Cell* spec, u32 type) {
    u32 st = TYPE_OF(spec);
    if (st == TYPE_INTEGER || st == TYPE_FLOAT) {
        // An integer or float spec gives an empty one-byte string with that capacity, typed as the
        // requested type; a negative size raises out-of-range.
        i32 size = check_float_range(spec);
        if (size < 0) fire("script", "out-of-range", spec);
        make_fixed_at(proto, static_cast<u32>(size), 1);
        // Stored whole: the result is copied at once.
        return put_cell(proto, type, 0, series_node(proto), 0);
    }
    // A binary cannot be made from money; every other spec goes through to.
    if (type == TYPE_BINARY && st == TYPE_MONEY) {
        Cell dt;
        datatype::make_at(&dt, type);
        fire("script", "bad-make-arg", &dt, spec);
    }
    return to(proto, spec, type);
}

Cell* to(Cell* proto, Cell* spec, u32 type) {
    u32 st = TYPE_OF(spec);
    Cell result;
    switch (st) {
        case TYPE_NONE: {
            Cell dt;
            datatype::make_at(&dt, type);
            // A none spec raises bad-to-arg.
            fire("script", "bad-to-arg", &dt, spec);
        }
        case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH:
            // Block-like specs are formed item by item into one new string.
            result = text_of(spec, -1);
            break;
        case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_TAG: case TYPE_EMAIL: case TYPE_REF: {
            u32 from = head_of(spec);
            // Any-string specs copy their text from the clamped head to the end into a new buffer,
            // so the result shares nothing with the spec.
            node_t node = copy_series_part(series_node(spec), from, zs_abs_length_q(spec) - from);
            make_cell(&result, TYPE_STRING, 0, node, 0);
            break;
        }
        case TYPE_REFINEMENT: {
            Cell* out = make_push(16);
            Cell v = *spec;
            // A refinement is formed for string! and molded for the other string types.
            if (type == TYPE_STRING) actions::form_dispatch(&v, out, nullptr, -1);
            else actions::mold_dispatch(&v, out, false, false, false, nullptr, -1, 0);
            result = *out;
            break;
        }
        case TYPE_BINARY: {
            SeriesBuffer* b = GET_BUFFER(series_node(spec));
            u32 from = series_head(spec) > b->length() ? b->length() : series_head(spec);
            // The bytes from the clamped head are copied aside, since the new string's allocation
            // may move the binary's buffer; invalid UTF-8 raises access invalid-utf8.
            std::vector<u8> bytes(b->head() + from, b->tail_ptr());
            result = *from_utf8_binary(bytes.data(), static_cast<u32>(bytes.size()));
            break;
        }
        default: {
            Cell* out = make_push(16);
            form_into(spec, out);
            result = *out;
        }
    }
    // Whatever path built it, the result takes the requested type and is copied into proto.
    set_type(&result, type);
    return copy_cell(&result, proto);
}

i32 form(Cell* value, Cell* buffer, Cell* arg, i32 part) {
    // Without arg the whole text is appended; with it, part limits the count and a part of 0 or
    // below appends nothing.
    concatenate(buffer, value, arg ? (part > 0 ? part : 0) : -1, 0, true, CONCAT_APPEND);
    // Answers the part budget left, part minus the full length from the head, not minus the count
    // appended; it may go negative.
    return part - static_cast<i32>(zs_length_q(value));
}

i32 mold(Cell* value, Cell* buffer, bool, bool all, bool, Cell* arg, i32 part, i32) {
    u32 head = head_of(value);
    u32 len = zs_length_q(value);
    u32 n = len;
    if (arg && part >= 0 && static_cast<u32>(part) < n) n = static_cast<u32>(part);
    u32 quotes = 0, lines = 0;
    // Quotes and line feeds are counted over the first n characters only, n being the part limit
    // when given.
    for (u32 i = 0; i < n; i++) {
        u32 c = zs_abs_at(value, head + i);
        if (c == '"') quotes++;
        else if (c == '\n') lines++;
    }
    node_t out = series_node(buffer);
    SeriesBuffer* ob = GET_BUFFER(out);
    // The quoted form needs fewer than 3 line feeds, no quote, and a full length under 50 (the
    // length before any part limit); anything else is written in braces.
    if (lines < 3 && quotes == 0 && len < 50) {
        ob = append_char(ob, '"');
        for (u32 i = 0; i < n; i++) ob = append_escaped_char(ob, zs_abs_at(value, head + i), ESC_MOLD, all);
        append_char(ob, '"');
    } else {
        ob = append_char(ob, '{');
        // In braces, each '{' looks ahead within the range for its closing brace; the first one
        // without a match turns tracking off for good, and every later '{' is escaped. A '}' is
        // bare only when it closes one written bare, so a{b}c} is written as {a{b}c^}}.
        bool tracking = true;
        u32 open = 0;
        for (u32 i = 0; i < n; i++) {
            u32 c = zs_abs_at(value, head + i);
            switch (c) {
                case '"':
                    ob = append_char(ob, c);
                    break;
                case '^':
                    // A caret is doubled in braces, so it is not read as an escape.
                    ob = append_char(ob, '^');
                    ob = append_char(ob, '^');
                    break;
                case '{': {
                    if (tracking) {
                        // Is there a closing brace for this one later in the range?
                        u32 depth = 0;
                        bool closed = false;
                        for (u32 j = i + 1; j < n && !closed; j++) {
                            u32 d = zs_abs_at(value, head + j);
                            if (d == '{') depth++;
                            else if (d == '}') {
                                if (depth == 0) closed = true;
                                else depth--;
                            }
                        }
                        if (!closed) tracking = false;
                    }
                    if (tracking) {
                        open++;
                        ob = append_char(ob, '{');
                    } else {
                        ob = append_char(ob, '^');
                        ob = append_char(ob, '{');
                    }
                    break;
                }
                case '}':
                    if (open > 0) {
                        open--;
                        ob = append_char(ob, '}');
                    } else {
                        ob = append_char(ob, '^');
                        ob = append_char(ob, '}');
                    }
                    break;
                default:
                    ob = append_escaped_char(ob, c, ESC_MOLD, all);
            }
        }
        append_char(ob, '}');
    }
    // The two delimiters count against the part budget along with the n characters written.
    return part - static_cast<i32>(n) - 2;
}

Cell* eval_path(Cell* parent, Cell* element, Cell* value, Cell* path, Cell*, Cell*, i32, bool case_, bool,
                bool) {
    // The pending flag is taken once at entry; errors from this path are raised or left pending as
    // it says.
    const bool pend = take_pend_path_errors();
    u32 et = TYPE_OF(element);
    // An integer element picks or pokes by position, writing into a new stack slot.
    if (et == TYPE_INTEGER) {
        Cell* out = stack::push_star();
        if (value) return series::poke_at(parent, int_arg(element), value, out, pend);
        return series::pick(parent, int_arg(element), out);
    }
    // A word element is not a valid path step on a string.
    if (et == TYPE_WORD) return fire_or_pend(pend, "script", "invalid-path", path, element);
    // Getting selects the value after the element in a copy of parent on the stack.
    if (!value) {
        Cell* out = stack::push(parent);
        return select(out, element, nullptr, false, case_, false, false, nullptr, nullptr, false, false);
    }
    // Setting finds the element, and an element not found raises bad-path-set; a found one has
    // position 2 counted from the match poked with value.
    Cell* found = stack::push(parent);
    find(found, element, nullptr, false, case_, false, false, nullptr, nullptr, false, false, false, false);
    if (TYPE_OF(found) == TYPE_NONE) return fire_or_pend(pend, "script", "bad-path-set", path, element);
    return series::poke_at(found, 2, value, stack::push_star(), pend);
}

i32 compare(Cell* value1, Cell* value2, i32 op) {
    u32 t1 = TYPE_OF(value1), t2 = TYPE_OF(value2);
    if (t1 != t2) {
        // Values of different types compare only when both are any-string and the op is equal or
        // not-equal; otherwise -2, meaning they cannot be compared.
        if (!any_string_q(t1) || !any_string_q(t2) || (op != COMP_EQUAL && op != COMP_NOT_EQUAL)) return -2;
    }
    return equal_q(value1, value2, op, false);
}

namespace {

// The most text bytes an insert or change may leave: buffers grow by doubling
// within the 2 GiB a single request may take.
constexpr u64 MAX_TEXT_BYTES = 0x3FFFFFFF;

// `times` copies of text's first `count` characters, in a new string on the
// stack, built by doubling. The caller has checked the size.
Cell* repeat_text(Cell* text, u32 count, u32 times) {
    // The first copy comes from text, then each round appends from the output itself, min(done,
    // times - done) copies: 5 times goes 1, 2, 4, 5 in three rounds. The repeated source is a copy
    // of out's cell, read from its node after each reserve.
    Cell* out = make_push(count * times);
    concatenate(out, text, static_cast<i32>(count), 0, true, CONCAT_APPEND);
    for (u32 done = 1; done < times;) {
        u32 more = done < times - done ? done : times - done;
        Cell whole = *out;
        concatenate(out, &whole, static_cast<i32>(more * count), 0, true, CONCAT_APPEND);
        done += more;
    }
    return out;
}

}  // namespace

Cell* insert(Cell* series, Cell* value, Cell* part, bool, Cell* dup, bool append_) {
    i32 limit = -1;
    if (part) {
        if (TYPE_OF(part) == TYPE_INTEGER) {
            // A negative integer part counts as 0.
            limit = int_arg(part) < 0 ? 0 : int_arg(part);
        } else if (series::series_q(TYPE_OF(part)) && series::series_q(TYPE_OF(value)) &&
                   series_node(part) == series_node(value)) {
            // A position in the inserted value's own series (a string's or a block's).
            i64 d = i64(series_head(part)) - series_head(value);
            // A position in the value's own series gives the distance from the value's head, and a
            // position before it gives 0.
            limit = d < 0 ? 0 : static_cast<i32>(d);
        } else {
            refine_error("part", part);
        }
    }
    i32 times = 1;
    if (dup) {
        if (TYPE_OF(dup) != TYPE_INTEGER) fire("script", "invalid-arg", dup);
        times = int_arg(dup);
        // A dup count below 1 writes nothing and leaves the head where it was.
        if (times < 1) return series;  // nothing to write
    }
    if (TYPE_OF(value) == TYPE_CHAR && !part && times == 1) {
        // One character at the tail, the commonest append: written in place
        // rather than formed into a scratch string first (same widening).
        u32 len = zs_abs_length_q(series);
        if (append_ || head_of(series) >= len) {
            u32 cp = value->data2;
            // Width the character needs: above 0xFFFF takes 4, above 0x7F takes 2; a wider string
            // keeps its own.
            u32 unit = cp > 0xFFFF ? 4 : cp > 0x7F ? 2 : 1;
            if (unit_of(series) > unit) unit = unit_of(series);
            // The byte size after the append is checked against 4 GiB before anything changes.
            if ((u64(len) + 1) * unit > 0xFFFFFFFFu) fire("internal", "no-memory");
            const char* word = append_ ? "append" : "insert";
            series::tell(series, word, len, 1);
            append_char(series, cp);
            series::tell(series, append_ ? "appended" : "inserted", len, 1);
            // Append leaves the head at 0; insert moves it past the new character, to the new
            // tail.
            series_head(series) = append_ ? 0 : zs_abs_length_q(series);
            return series;
        }
    }
    if (times == 1 && TYPE_OF(value) != TYPE_TAG && any_string_q(TYPE_OF(value)) &&
        series_node(value) != series_node(series) && unit_of(value) == 1 && unit_of(series) == 1) {
        // Narrow text onto narrow text at the tail, the commonest append:
        // copied straight in, no view of the value made nor widths weighed.
        u32 len = zs_abs_length_q(series);
        if (append_ || head_of(series) >= len) {
            u32 count = zs_length_q(value);
            // The /part limit still caps the count here; the size check is against MAX_TEXT_BYTES,
            // both texts being one byte per character.
            if (limit >= 0 && static_cast<u32>(limit) < count) count = static_cast<u32>(limit);
            if (u64(count) + len > MAX_TEXT_BYTES) fire("internal", "no-memory");
            series::tell(series, append_ ? "append" : "insert", len, count);
            if (count) {
                SeriesBuffer* tb = reserve_tail(GET_BUFFER(series_node(series)), count);
                // Copied straight behind the old length, from the value's head, with no widening
                // needed.
                std::memcpy(tb->head() + len, GET_BUFFER(series_node(value))->head() + series_head(value), count);
                tb->tail += count;
            }
            series::tell(series, append_ ? "appended" : "inserted", len, count);
            // Head after: 0 for append, just past the text for insert.
            series_head(series) = append_ ? 0 : len + count;
            return series;
        }
    }
    // Any other value is turned into text, formed onto the stack when needed; the count is capped
    // by the part limit and the size checked at the wider of the two widths times the repeats.
    Cell text = text_of(value, limit);
    u32 count = zs_length_q(&text);
    if (limit >= 0 && static_cast<u32>(limit) < count) count = static_cast<u32>(limit);
    u32 unit = unit_of(series) > unit_of(&text) ? unit_of(series) : unit_of(&text);
    if ((u64(times) * count + zs_abs_length_q(series)) * unit > MAX_TEXT_BYTES) fire("internal", "no-memory");

    u32 len = zs_abs_length_q(series);
    u32 head = head_of(series);
    bool at_tail = append_ || head >= len;
    const char* word = append_ ? "append" : "insert";
    // Observers are told the place written, the old length at the tail or the head otherwise, and
    // the number of characters.
    series::tell(series, word, at_tail ? len : head, times * count);
    // Repeats are built aside once and written in one go (which also keeps a
    // source in the same buffer from seeing the text written before it).
    Cell src = text;
    if (times > 1) src = *repeat_text(&text, count, static_cast<u32>(times));
    u32 written = times * count;
    u32 at_index = head;
    if (at_tail) {
        concatenate(series, &src, static_cast<i32>(written), 0, true, CONCAT_APPEND);
    } else {
        // The insert goes through a copy of the series cell with its head at at_index, so the
        // caller's head changes only at the end.
        Cell pos = *series;
        series_head(&pos) = at_index;
        concatenate(&pos, &src, static_cast<i32>(written), 0, true, CONCAT_INSERT);
        at_index += written;
    }
    series::tell(series, append_ ? "appended" : "inserted", at_tail ? len : head, times * count);
    // (append's head stored only where it moves: the result is copied whole
    // at once, which a part just stored would hold up.)
    if (append_) {
        if (series_head(series)) series_head(series) = 0;
    } else if (at_tail) series_head(series) = zs_abs_length_q(series);
    else series_head(series) = at_index;
    return series;
}

Cell* change(Cell* series, Cell* value, Cell* part, bool, Cell* dup) {
    i32 times = 1;
    if (dup) {
        if (TYPE_OF(dup) != TYPE_INTEGER) fire("script", "invalid-arg", dup);
        times = int_arg(dup);
        // A negative dup count counts as 0.
        if (times < 0) times = 0;
    }
    u32 len = zs_abs_length_q(series);
    u32 head = head_of(series);
    // At or past the tail, change becomes an append of times copies through insert, with the head
    // at the new tail; a count of 0 changes nothing.
    if (head >= len) {
        if (times == 0) return series;
        Cell d;
        integer::make_at(&d, times);
        insert(series, value, nullptr, false, &d, true);
        series_head(series) = zs_abs_length_q(series);
        return series;
    }
    Cell text = text_of(value, -1);
    // Text from the target's own buffer is copied aside first, as writing it into the target would
    // overwrite the source.
    if (series_node(&text) == series_node(series)) {
        Cell* copy = make_push(zs_length_q(&text));
        concatenate(copy, &text, -1, 0, true, CONCAT_APPEND);
        text = *copy;
    }
    u32 count = zs_length_q(&text);
    u64 total = u64(times) * count;
    u32 unit = unit_of(series) > unit_of(&text) ? unit_of(series) : unit_of(&text);
    if ((total + len) * unit > MAX_TEXT_BYTES) fire("internal", "no-memory");
    // Repeats are built once, and the rest of the function then writes one text of total
    // characters.
    if (times > 1) {
        text = *repeat_text(&text, count, static_cast<u32>(times));
        count = static_cast<u32>(total);
        times = 1;
    }
    // The range replaced: the new text's length, or the /part count.
    u64 replaced = total;
    if (part) {
        if (TYPE_OF(part) == TYPE_INTEGER) {
            // A negative integer part replaces nothing; a position in the same series gives its
            // distance from the head, 0 when it lies before it.
            replaced = int_arg(part) < 0 ? 0 : static_cast<u32>(int_arg(part));
        } else if (TYPE_OF(part) == TYPE_OF(series) && series_node(part) == series_node(series)) {
            replaced = series_head(part) > head ? series_head(part) - head : 0;
        } else {
            refine_error("part", part);
        }
    }
    // The replaced range is clamped to what lies from the head to the end.
    if (replaced > len - head) replaced = len - head;
    series::tell(series, "change", head, static_cast<u32>(total));
    if (part) {
        // With /part, replaced characters give way to total new ones and the length changes by the
        // difference: "abcdef" at head 1 with part 2 and "XYZ" gives "aXYZdef".
        splice_chars(series, head, static_cast<u32>(replaced), &text, static_cast<u32>(total));
    } else {
        // Without /part the text overwrites from the head, growing the string when it runs past
        // the end: "abc" at head 2 changed to "XYZ" gives "abXYZ".
        u32 at_index = head;
        for (i32 t = 0; t < times; t++) {
            Cell pos = *series;
            series_head(&pos) = at_index;
            concatenate(&pos, &text, -1, 0, true, CONCAT_OVERWRITE);
            at_index += count;
        }
    }
    series::tell(series, "changed", head, static_cast<u32>(total));
    u64 end = head + total;
    u32 now = zs_abs_length_q(series);
    // The head ends just past the text written, clamped to the new length.
    series_head(series) = end > now ? now : static_cast<u32>(end);
    return series;
}

namespace {

// What find looks for.
struct Matcher {
    // Which test find applies: a code point (CHAR, BYTE), a bitset, or a text in pattern.
    enum Kind { CHAR, BITSET, PATTERN, BYTE } kind;
    u32 cp = 0;
    Cell pattern{};  // string cell (PATTERN) or bitset cell (BITSET)
    // Code points of the pattern from its head; 1 for the single-character kinds.
    u32 length = 1;
};

Matcher matcher_for(Cell* series, Cell* value) {
    Matcher m{};
    u32 st = TYPE_OF(series), vt = TYPE_OF(value);
    switch (vt) {
        case TYPE_CHAR:
            m.kind = Matcher::CHAR;
            m.cp = value->data2;
            return m;
        case TYPE_BITSET:
            m.kind = Matcher::BITSET;
            m.pattern = *value;
            return m;
        case TYPE_STRING: case TYPE_FILE: case TYPE_URL: case TYPE_EMAIL: case TYPE_REF:
            m.kind = Matcher::PATTERN;
            m.pattern = *value;
            break;
        case TYPE_BINARY:
            // A binary pattern is accepted only when searching a binary.
            if (st != TYPE_BINARY) fire("script", "invalid-arg", value);
            m.kind = Matcher::PATTERN;
            m.pattern = *value;
            break;
        case TYPE_WORD: case TYPE_SET_WORD: case TYPE_LIT_WORD: case TYPE_GET_WORD: case TYPE_REFINEMENT:
        case TYPE_ISSUE:
            // A word looks for its symbol's name, the cached string or a fresh one; the other word
            // types fall through and are formed.
            if (vt == TYPE_WORD) {
                m.kind = Matcher::PATTERN;
                symbol_as_string(symbol::get(static_cast<i32>(value->data2)), &m.pattern);
                break;
            }
            [[fallthrough]];
        default:
            // An integer searched in a binary is a single byte value.
            if (vt == TYPE_INTEGER && st == TYPE_BINARY) {
                m.kind = Matcher::BYTE;
                m.cp = value->data2;
                return m;
            }
            m.kind = Matcher::PATTERN;
            // Any other value is formed into a new stack string and searched as text.
            m.pattern = *make_push(16);
            form_into(value, &m.pattern);
    }
    // Reached only by the pattern kinds; the others returned with length 1.
    m.length = zs_length_q(&m.pattern);
    return m;
}

// Does the matcher match at absolute position pos (pattern: starting there)?
bool match_at(Cell* series, const Matcher& m, u32 pos, bool fold_case) {
    SeriesBuffer* b = GET_BUFFER(series_node(series));
    u32 unit = b->unit();
    const u8* base = b->head();
    switch (m.kind) {
        case Matcher::CHAR: {
            u32 c = get_char(base + pos * unit, unit);
            return fold_case ? fold(c) == fold(m.cp) : c == m.cp;
        }
        case Matcher::BYTE:
            return get_char(base + pos * unit, unit) == m.cp;
        case Matcher::BITSET: {
            // The bitset test reads the head, so a copy of the cell is pointed at pos.
            Cell probe = *series;
            series_head(&probe) = pos;
            Cell bits = m.pattern;
            return match_bitset_q(&probe, &bits);
        }
        default: {
            SeriesBuffer* pb = GET_BUFFER(series_node(&m.pattern));
            u32 pu = pb->unit();
            const u8* pp = pb->head() + series_head(&m.pattern) * pu;
            for (u32 i = 0; i < m.length; i++) {
                u32 a = get_char(base + (pos + i) * unit, unit);
                u32 c = get_char(pp + i * pu, pu);
                if (fold_case ? fold(a) != fold(c) : a != c) return false;
            }
            return true;
        }
    }
}

// The forward search of a character or a text in a one-byte text, the
// commonest: a tight loop over the bytes for the first character, then the
// rest compared. Answers the position, -1 when none, or NOT_NARROW for the
// other cases (wider texts, bitsets), which match_at serves.
constexpr i64 NOT_NARROW = -2;
i64 scan_narrow(Cell* series, const Matcher& m, u32 from, i64 end, bool fold_case) {
    SeriesBuffer* b = GET_BUFFER(series_node(series));
    if (b->unit() != 1) return NOT_NARROW;
    const u8* p;
    u32 n;
    u8 one;
    if (m.kind == Matcher::CHAR) {
        // A code point above 0xFF never occurs in a narrow text, so that case goes back to the
        // general loop.
        if (m.cp > 0xFF) return NOT_NARROW;
        one = static_cast<u8>(m.cp);
        // A single character is searched as a one-byte pattern held in a local.
        p = &one;
        n = 1;
    } else if (m.kind == Matcher::PATTERN) {
        SeriesBuffer* pb = GET_BUFFER(series_node(&m.pattern));
        if (pb->unit() != 1) return NOT_NARROW;
        p = pb->head() + series_head(&m.pattern);
        n = m.length;
    } else {
        return NOT_NARROW;
    }
    return find_narrow(b->head(), from, end, p, n, fold_case);
}

}  // namespace

namespace {

// fold_narrow of every byte, read by the searches' inner loops; and, as a
// bit per ASCII letter, whether no byte but the letter's two cases folds as
// it does: the letter search below then need look only at those two. Asked
// of each letter, as a byte above 127 may fold as one (0xDF as S) and leave
// the others apart. Made once, on the first search that folds case.
struct NarrowFolds {
    std::array<u16, 256> fold{};
    u32 apart = 0;

    NarrowFolds() {
        for (u32 c = 0; c < 256; c++) fold[c] = static_cast<u16>(fold_narrow(c));
        // All 26 letter bits start set; each byte that is not itself an ASCII letter but folds to
        // one clears that letter's bit, so a byte folding to 'S' clears bit 18.
        apart = (1u << 26) - 1;
        for (u32 c = 0; c < 256; c++)
            if (u32((c | 0x20) - 'a') >= 26 && u32(fold[c] - 'A') < 26) apart &= ~(1u << (fold[c] - 'A'));
    }
    // Takes the lower-case letter.
    bool letter_apart(u32 lower) const { return apart >> (lower - 'a') & 1; }
};

[[gnu::always_inline]] inline const NarrowFolds& narrow_folds() {
    // Built on the first call through this function-local static and kept for every later search.
    static const NarrowFolds folds;
    return folds;
}

}  // namespace

namespace {

// find_narrow's search of one text for one pattern, set up once for the
// searches from one place after another that a text's every match takes.
struct NarrowSearch {
    const u8* t;
    const u8* p;
    // With a pattern longer than the range, last falls below every start, the loops never run and
    // the answer is -1.
    i64 last;  // the last position a match can start at
    u32 n;
    bool fold;
    const u16* f = nullptr;
    // A first character that folds as itself only (no letter) is found by memchr.
    bool by_memchr;
    // An ASCII letter whose two cases only fold as it does: looked for eight bytes at a time.
    bool by_words = false;
    u64 letter = 0;

    [[gnu::always_inline]] NarrowSearch(const u8* text, i64 end, const u8* pattern, u32 count, bool fold_case)
        : t(text), p(pattern), last(end - count), n(count), fold(fold_case) {
        const u32 first = p[0];
        // memchr serves when case matters, or when the first pattern byte is ASCII and not a
        // letter.
        by_memchr = !fold || (first < 0x80 && u32((first | 0x20) - 'a') >= 26);
        if (!fold) return;
        const NarrowFolds& folds = narrow_folds();
        f = folds.fold.data();
        if (by_memchr) return;
        // Word scanning serves a first byte that is an ASCII letter with its bit set in apart;
        // letter holds its lower case in all eight bytes. A first byte that fits neither path is
        // found through the fold table.
        if (first < 0x80 && folds.letter_apart(first | 0x20)) {
            by_words = true;
            letter = 0x0101010101010101ull * (first | 0x20);
        }
    }

    // The first byte has already matched, so the compare starts at 1, through the fold table when
    // folding.
    [[gnu::always_inline]] bool rest_at(i64 pos) const {
        u32 i = 1;
        if (fold) {
            while (i < n && f[t[pos + i]] == f[p[i]]) i++;
        } else {
            while (i < n && t[pos + i] == p[i]) i++;
        }
        return i == n;
    }

    // The first match from `pos`, or -1.
    [[gnu::always_inline]] i64 from(i64 pos) const {
        if (by_memchr) {
            for (; pos <= last; pos++) {
                // memchr looks only up to last; after a failed rest_at the loop's pos++ resumes
                // one past the hit.
                const void* hit = std::memchr(t + pos, p[0], static_cast<size_t>(last + 1 - pos));
                if (!hit) return -1;
                pos = static_cast<const u8*>(hit) - t;
                if (rest_at(pos)) return pos;
            }
            return -1;
        }
        if (by_words) {
            // Eight bytes at a time looked at with the case bit set: a byte
            // that then equals the lower case letter is a place to compare.
            const u64 ones = 0x0101010101010101ull;
            while (pos + 8 <= last + 1) {
                u64 w;
                std::memcpy(&w, t + pos, 8);
                // Setting bit 5 in every byte makes both cases of the letter equal its lower case,
                // and the xor turns those bytes to 0.
                u64 x = (w | (ones * 0x20)) ^ letter;
                // A lane's high bit is set for the lowest zero byte of x; lanes above it may show
                // false hits after a borrow, which rest_at then rejects.
                u64 zero = (x - ones) & ~x & (ones * 0x80);
                if (!zero) {
                    pos += 8;
                    continue;
                }
                // Counting trailing zeros and dividing by 8 gives the lane of the lowest flagged
                // byte, added to pos as its offset.
                pos += __builtin_ctzll(zero) >> 3;
                if (rest_at(pos)) return pos;
                // After a failed candidate the word scan resumes one byte on, so words need not be
                // aligned.
                pos++;
            }
        }
        if (by_words) {
            // The letter's two cases, and no other byte, have its bit 5 set.
            const u8 lower = static_cast<u8>(letter);
            // The last one to seven bytes, which the word loop cannot take, are tested one at a
            // time.
            for (; pos <= last; pos++)
                if ((t[pos] | 0x20) == lower && rest_at(pos)) return pos;
            return -1;
        }
        const u16 folded = f[p[0]];
        for (; pos <= last; pos++)
            if (f[t[pos]] == folded && rest_at(pos)) return pos;
        return -1;
    }
};

}  // namespace

i64 find_narrow(const u8* t, u32 from, i64 end, const u8* p, u32 n, bool fold_case) {
    // One search from from to end; answers the first start, or -1.
    return NarrowSearch(t, end, p, n, fold_case).from(from);
}

u32 find_all_narrow(const u8* t, u32 from, i64 end, const u8* p, u32 n, bool fold_case, u32* hits, u32 most) {
    const NarrowSearch search(t, end, p, n, fold_case);
    u32 k = 0;
    // Matches do not overlap: the next search begins at hit + n, so "aa" in "aaaa" gives 0 and 2.
    // At most most hits are written to hits.
    for (i64 pos = from, hit; k < most && (hit = search.from(pos)) >= 0; pos = hit + n) hits[k++] = static_cast<u32>(hit);
    return k;
}

u32 count_byte(const u8* from, const u8* end, u8 byte) {
    // A byte equal to `byte` is a zero byte of the word xor'ed with it; its
    // high bit, moved to the bottom of its lane, is added into eight lane
    // counters, summed before any lane could pass 255. The eight lanes are
    // summed in 16-bit lanes: their total may pass 255.
    const u64 ones = 0x0101010101010101ull, low7 = ones * 0x7F, pattern = ones * byte;
    const u64 even = 0x00FF00FF00FF00FFull, wide_ones = 0x0001000100010001ull;
    u32 count = 0;
    while (end - from >= 8) {
        u64 lanes = 0;
        // At most 255 words go into the lanes before they are summed, so no lane can pass 255 and
        // carry into its neighbour.
        for (u32 round = 0; round < 255 && end - from >= 8; round++, from += 8) {
            u64 w;
            std::memcpy(&w, from, 8);
            const u64 x = w ^ pattern;
            // (x & low7) + low7 sets a lane's high bit when its low seven bits are not all 0, and
            // or-ing x sets it when its own high bit is; only a zero byte keeps it clear, and
            // inverting then shifting adds 1 to that lane. No lane carries, as the sum is at most
            // 0xFE.
            lanes += (~(((x & low7) + low7) | x) >> 7) & ones;
        }
        // Adjacent lanes are added into 16-bit fields of at most 510; multiplying by wide_ones
        // sums the four fields into the top 16 bits, at most 2040, read by the shift.
        const u64 pairs = (lanes & even) + (lanes >> 8 & even);
        count += static_cast<u32>((pairs * wide_ones) >> 48);
    }
    // The last one to seven bytes are counted one at a time.
    for (; from < end; from++) count += *from == byte;
    return count;
}

bool find_text_narrow(Cell* series, const Cell* value, bool fold, bool tail) {
    SeriesBuffer* b = GET_BUFFER(series_node(series));
    SeriesBuffer* pb = GET_BUFFER(series_node(value));
    // Answers false, doing nothing, unless both texts are narrow, so find then takes its general
    // path; true means the cell already holds the result.
    if (b->unit() != 1 || pb->unit() != 1) return false;
    // For narrow texts bytes and characters are the same count.
    u32 len = b->used_bytes(), head = series_head(series);
    u32 plen = pb->used_bytes(), phead = series_head(value);
    i64 found = -1;  // an empty text is never found
    if (head < len && phead < plen)
        found = NarrowSearch(b->head(), len, pb->head() + phead, plen - phead, fold).from(head);
    // Stored whole: the caller copies the result at once.
    if (found < 0) put_cell(series, TYPE_NONE);
    else put_series_at(series, series, static_cast<u32>(tail ? found + (plen - phead) : found));
    return true;
}

Cell* find(Cell* series, Cell* value, Cell* part, bool, bool case_, bool same, bool any, Cell* with, Cell* skip,
           bool last, bool reverse, bool tail, bool match) {
    // The commonest search straight to the byte search, none of the options weighed.
    if (!part && !skip && !last && !reverse && !match && !any && !with && TYPE_OF(value) == TYPE_STRING &&
        find_text_narrow(series, value, any_string_q(TYPE_OF(series)) && !case_ && !same, tail))
        return series;
    // Reached by every search the byte path above did not take, whatever its options.
    u32 len = zs_abs_length_q(series);
    u32 head = series_head(series);
    // An empty series, or a forward search from the tail, finds nothing; a reverse search from the
    // tail is allowed.
    if (len == 0 || (head >= len && !reverse)) return make_none(series);
    if (head > len) head = len;
    // /any and /with raise not-done.
    if (any || with) fire("internal", "not-done");
    u32 step = 1;
    if (skip) {
        // /skip must be an integer of at least 1.
        if (TYPE_OF(skip) != TYPE_INTEGER) fire("script", "invalid-arg", skip);
        if (int_arg(skip) < 1) fire("script", "out-of-range", skip);
        step = static_cast<u32>(int_arg(skip));
    }
    i64 count = -1;
    if (part) {
        // A position in the same series gives the distance from the head; a count below 1 finds
        // nothing, so a negative part never searches backwards here.
        if (TYPE_OF(part) == TYPE_INTEGER) count = int_arg(part);
        else if (TYPE_OF(part) == TYPE_OF(series) && series_node(part) == series_node(series))
            count = i64(series_head(part)) - head;
        else refine_error("part", part);
        if (count < 1) return make_none(series);
    }
    // Case is folded only in any-string series without /case or /same; binaries compare exactly.
    bool fold_case = any_string_q(TYPE_OF(series)) && !case_ && !same;
    Matcher m = matcher_for(series, value);
    if (m.kind == Matcher::PATTERN && m.length == 0) return make_none(series);  // an empty text is never found
    u32 plen = m.kind == Matcher::PATTERN ? m.length : 1;

    i64 found = -1;
    if (!last && !reverse) {
        // Forward: the range ends at the length or at head + count, whichever is smaller.
        i64 end = count < 0 ? len : std::min<i64>(len, head + count);
        // The byte search serves only step 1 without /match; NOT_NARROW sends the search on to the
        // general loop, which starts from found reset to -1.
        if (step == 1 && !match && (found = scan_narrow(series, m, head, end, fold_case)) != NOT_NARROW) {
            if (found < 0) return make_none(series);
            series_head(series) = static_cast<u32>(tail ? found + plen : found);
            return series;
        }
        found = -1;
        for (i64 pos = head; pos + plen <= end; pos += step) {
            if (match_at(series, m, static_cast<u32>(pos), fold_case)) {
                found = pos;
                break;
            }
            // /match tests only the first position.
            if (match) break;
        }
    } else {
        // A reverse /match finds nothing.
        if (reverse && match) return make_none(series);
        i64 lower, start;
        // /last searches back from the end of the range down to the head; /reverse searches back
        // from just before the head down to head - count, or to 0 without /part.
        if (last) {
            lower = head;
            start = (count < 0 ? len : std::min<i64>(len, head + count)) - 1;
        } else {
            lower = count < 0 ? 0 : std::max<i64>(0, i64(head) - count);
            start = i64(head) - 1;
        }
        if (start < lower) return make_none(series);
        // Candidates are where a match would end.
        for (i64 c = start; c >= lower; c -= step) {
            // With a pattern of 3 and a candidate of 9, the match would cover 7 to 9; starts below
            // lower are skipped.
            i64 pos = c - (plen - 1);
            if (pos >= lower && match_at(series, m, static_cast<u32>(pos), fold_case)) {
                found = pos;
                break;
            }
            if (match) break;
        }
    }
    if (found < 0) return make_none(series);
    // /tail leaves the head just past the match instead of at its start.
    series_head(series) = static_cast<u32>(tail ? found + plen : found);
    return series;
}

Cell* select(Cell* series, Cell* value, Cell* part, bool only, bool case_, bool same, bool any, Cell* with,
             Cell* skip, bool last, bool reverse) {
    u32 plen = 1;
    u32 vt = TYPE_OF(value);
    // plen is the length of what is sought: the text from its head, a word's name, or a binary's
    // bytes; any other value counts as one.
    if (any_string_q(vt) && vt != TYPE_TAG) plen = zs_length_q(value);
    else if (vt == TYPE_WORD) plen = zs_length_q(symbol::get(static_cast<i32>(value->data2)));
    else if (vt == TYPE_BINARY) plen = GET_BUFFER(series_node(value))->length() - series_head(value);
    find(series, value, part, only, case_, same, any, with, skip, last, reverse, false, false);
    if (TYPE_OF(series) == TYPE_NONE) return series;
    // The answer is the character right after the match, as a char, or as an integer in a binary,
    // and none when the match ends the text: "b" in "abcd" selects #"c".
    u32 pos = series_head(series) + plen;
    SeriesBuffer* b = GET_BUFFER(series_node(series));
    if (pos >= b->length()) return make_none(series);
    u32 c = get_char(b->head() + pos * b->unit(), b->unit());
    if (TYPE_OF(series) == TYPE_BINARY) return integer::make_at(series, static_cast<i32>(c));
    return make_cell(series, TYPE_CHAR, 0, c);
}

Cell* sort(Cell* series, bool case_, Cell* skip, Cell* comparator, Cell* part, bool all, bool reverse,
           bool stable) {
    u32 head = head_of(series);
    u32 len = zs_abs_length_q(series) - head;
    // Its argument errors are raised pending: the sort action returns at once.
    if (part) {
        i64 n;
        if (TYPE_OF(part) == TYPE_INTEGER) n = int_arg(part);
        else if (TYPE_OF(part) == TYPE_OF(series) && series_node(part) == series_node(series))
            n = i64(series_head(part)) - head;
        else return series::refine_arg_error("part", part, true);
        if (n < 0) {
            // A negative part moves the head back: head 5 with part -3 sorts positions 2 to 4 and
            // leaves the head at 2.
            i64 from = std::max<i64>(0, i64(head) + n);
            len = head - static_cast<u32>(from);
            head = static_cast<u32>(from);
            series_head(series) = head;
        } else if (n < len) {
            len = static_cast<u32>(n);
        }
    }
    u32 size = 1;
    if (skip) {
        if (TYPE_OF(skip) != TYPE_INTEGER) return fire_or_pend(true, "script", "invalid-arg", skip);
        i32 s = int_arg(skip);
        // The record size must be at least 1, divide the length and not exceed it: length 9 with
        // skip 3 gives 3 records.
        if (s < 1 || len % static_cast<u32>(s) != 0 || len < static_cast<u32>(s)) return series::refine_arg_error("skip", skip, true);
        size = static_cast<u32>(s);
    } else if (all) {
        // /all without /skip raises bad-refines at once, not pending.
        fire("script", "bad-refines");
    }
    u32 count = len / size;
    // Fewer than two records leave the text untouched.
    if (count < 2) return series;
    u32 unit = unit_of(series);
    sort::Comparator cmp = unit == 1 ? sort_cmp_1 : unit == 2 ? sort_cmp_2 : sort_cmp_4;
    // 1 asks the character comparators for a case-sensitive compare.
    uintptr_t ctx1 = case_ ? 1 : 0;
    uintptr_t flags = reverse ? SORT_REVERSE : 0;
    if (comparator) {
        u32 ct = TYPE_OF(comparator);
        if (ct == TYPE_FUNCTION) {
            function::check_callback(comparator, 2, "compare");
            cmp = sort_cmp_call;
            // A function comparator gets the width in the flags, and the record size only with
            // /all and /skip.
            flags |= unit << 2;
            if (all && skip) flags |= SORT_ALL | (uintptr_t(size) << 5);
        } else if (ct == TYPE_INTEGER) {
            if (!skip || all) fire("script", "bad-refines");
            // An integer comparator needs /skip and no /all; its offset, from 1 to the record
            // size, picks the one character each record is compared by.
            i32 offset = int_arg(comparator);
            if (offset < 1 || static_cast<u32>(offset) > size) fire("script", "out-of-range", comparator);
            flags |= uintptr_t(offset - 1) << 2;
        } else {
            refine_error("compare", comparator);
        }
    } else if (all && skip) {
        // /all with /skip compares whole records character by character.
        flags |= SORT_ALL | (uintptr_t(size) << 2);
    }
    series::tell(series, "sort", head, len);
    if (cmp == sort_cmp_call) {
        // The comparison function may allocate (moving the buffer) or change
        // the string: sort a private copy; a string changed under its own
        // sort is an error that leaves it as the comparator made it.
        collector::GuardedCell args;
        block::make_at(&args.value, 2);
        Cell none{TYPE_NONE, 0, 0, 0};
        block::zs_append(&args.value, &none);
        block::zs_append(&args.value, &none);
        SortCall call{comparator, &args.value};
        const u8* from = GET_BUFFER(series_node(series))->head() + u64(head) * unit;
        std::vector<u8> tmp(from, from + u64(len) * unit);
        // A snapshot of the range before sorting, checked against the string afterwards.
        const std::vector<u8> before = tmp;
        u32 total = GET_BUFFER(series_node(series))->length();
        uintptr_t ctx = reinterpret_cast<uintptr_t>(&call);
        if (stable) sort::mergesort(tmp.data(), count, size * unit, ctx, flags, cmp);
        else sort::qsort(tmp.data(), count, size * unit, ctx, flags, cmp);
        if (stack::pending) return nullptr;  // the comparator's exit goes on
        SeriesBuffer* buf = GET_BUFFER(series_node(series));
        // A change of width, length, or of the range's original bytes raises protected; only an
        // unchanged string gets the sorted copy written back.
        if (buf->unit() != unit || buf->length() != total ||
            std::memcmp(buf->head() + u64(head) * unit, before.data(), before.size()))
            fire("script", "protected");
        std::memcpy(buf->head() + u64(head) * unit, tmp.data(), tmp.size());
    } else {
        u8* base = GET_BUFFER(series_node(series))->head() + u64(head) * unit;
        if (stable && !case_) sort::mergesort(base, count, size * unit, ctx1, flags, cmp);
        else sort::qsort(base, count, size * unit, ctx1, flags, cmp);
    }
    series::tell(series, "sorted", head, len);
    return series;
}

Cell* swap(Cell* series1, Cell* series2) {
    u32 t2 = TYPE_OF(series2);
    if (!any_string_q(t2) && t2 != TYPE_BINARY) fire("script", "invalid-arg", series2);
    // Answers series1 unchanged when either value is at its tail.
    if (zs_tail_q(series1) || zs_tail_q(series2)) return series1;
    u32 h1 = head_of(series1), h2 = head_of(series2);
    // Only the first characters at the two heads are exchanged; poke_char widens series1's buffer
    // when c2 needs it.
    u32 c1 = zs_abs_at(series1, h1), c2 = zs_abs_at(series2, h2);
    series::tell_swap(series1, h1, series2, h2, "swap");
    SeriesBuffer* b1 = GET_BUFFER(series_node(series1));
    poke_char(b1, b1->head() + h1 * b1->unit(), c2);
    SeriesBuffer* b2 = GET_BUFFER(series_node(series2));
    // A binary takes the low byte of c1.
    if (t2 == TYPE_BINARY) b2->head()[h2] = static_cast<u8>(c1);
    else poke_char(b2, b2->head() + h2 * b2->unit(), c1);
    series::tell_swap(series1, h1, series2, h2, "swaped");
    return series1;
}

Cell* take(Cell* series, Cell* part, bool deep, bool last) { return series::take(series, part, deep, last); }

Cell* trim(Cell* series, bool head, bool tail, bool auto_, bool lines, bool all, Cell* with) {
    u32 from = head_of(series);
    node_t node = series_node(series);
    std::vector<u32> text;
    {
        // Sized once: growing it character by character reallocated it at
        // every power of two.
        SeriesBuffer* b = GET_BUFFER(node);
        u32 unit = b->unit(), n = b->length();
        text.resize(n > from ? n - from : 0);
        for (u32 i = from; i < n; i++) text[i - from] = get_char(b->head() + i * unit, unit);
    }
    std::vector<u32> out;
    out.reserve(text.size());
    // /all without /with removes tab, line feed, carriage return and space everywhere; /with
    // removes the characters of a string or binary from its head, or one char or integer code.
    if (all || with) {
        std::vector<u32> set;
        if (!with) {
            set = {'\t', '\n', '\r', ' '};
        } else {
            u32 wt = TYPE_OF(with);
            if (any_string_q(wt)) {
                for (u32 i = series_head(with), n = zs_abs_length_q(with); i < n; i++) set.push_back(zs_abs_at(with, i));
            } else if (wt == TYPE_BINARY) {
                SeriesBuffer* wb = GET_BUFFER(series_node(with));
                for (u32 i = series_head(with), n = wb->length(); i < n; i++) set.push_back(wb->head()[i]);
            } else if (wt == TYPE_CHAR || wt == TYPE_INTEGER) {
                set.push_back(with->data2);
            } else {
                fire("script", "invalid-arg", with);
            }
        }
        for (u32 c : text)
            if (std::find(set.begin(), set.end(), c) == set.end()) out.push_back(c);
    } else if (auto_) {
        // /auto raises not-done.
        fire("internal", "not-done");
    } else if (lines) {
        // /lines joins words with single spaces: a whitespace run becomes one space, dropped at
        // both ends, so "  a \n b  " gives "a b".
        bool pending = false;
        for (u32 c : text) {
            if (whitespace_q(c)) {
                pending = !out.empty();
            } else {
                if (pending) out.push_back(' ');
                pending = false;
                out.push_back(c);
            }
        }
    } else {
        // Both /head and /tail given trims both ends, as neither alone would.
        bool cut_head = !tail || head;
        bool cut_tail = !head || tail;
        size_t b = 0, e = text.size();
        if (cut_head)
            while (b < e && whitespace_q(text[b])) b++;
        // Records whether the trailing whitespace cut held a line feed; without /tail one line
        // feed is put back, so "  a  \n\n" gives "a\n".
        bool newline = false;
        if (cut_tail)
            while (e > b && whitespace_q(text[e - 1])) {
                if (text[e - 1] == '\n') newline = true;
                e--;
            }
        if (!head && !tail) {
            // Clean each line: no horizontal blanks after or before a line feed.
            for (size_t i = b; i < e; i++) {
                u32 c = text[i];
                if (c == '\n') {
                    while (!out.empty() && horizontal_q(out.back())) out.pop_back();
                    out.push_back(c);
                    while (i + 1 < e && horizontal_q(text[i + 1])) i++;
                } else {
                    out.push_back(c);
                }
            }
        } else {
            out.assign(text.begin() + static_cast<std::ptrdiff_t>(b), text.begin() + static_cast<std::ptrdiff_t>(e));
        }
        if (!tail && newline) out.push_back('\n');
    }
    // Observers are told the range's old length before writing.
    series::tell(series, "trim", from, static_cast<u32>(text.size()));
    // Write back: the characters only ever get fewer, so they fit in place.
    SeriesBuffer* b = GET_BUFFER(node);
    u32 unit = b->unit();
    u8* p = b->head() + u64(from) * unit;
    for (size_t i = 0; i < out.size(); i++) put_char(p + i * unit, unit, out[i]);
    // The tail is set just past the kept characters, so the length shrinks to what trimming left.
    b->tail = off_of(p) + static_cast<u32>(out.size()) * unit;
    series::tell(series, "trimmed", from, static_cast<u32>(out.size()));
    return series;
}

Cell* do_set_op(i32 op, Cell* set1, Cell* set2, bool case_, Cell* skip) {
    u32 step = 1;
    if (skip) {
        if (TYPE_OF(skip) != TYPE_INTEGER || int_arg(skip) < 1) refine_error("skip", skip);
        step = static_cast<u32>(int_arg(skip));
    }
    // The result is a new stack string with set1's type; records are step characters long.
    Cell* result = make_push(zs_length_q(set1));
    set_type(result, TYPE_OF(set1));
    auto walk = [&](Cell* set, Cell* other, bool want_in, bool check) {
        // Works on a copy of each set's cell, so clamping its head does not touch the caller's
        // value.
        Cell s = *set;
        u32 from = head_of(&s);
        u32 len = zs_abs_length_q(&s);
        for (u32 i = from; i < len; i += step) {
            u32 c = zs_abs_at(&s, i);
            // A record whose first character already starts one in the result is dropped, so
            // "abcab" made unique gives "abc".
            if (find_char_case(result, c, step, case_)) continue;
            if (check && other) {
                Cell o = *other;
                // For intersect and the others, a record is kept only when the membership of its
                // first character in the other set's record starts equals want_in: "abc" intersect
                // "bcd" gives "bc".
                if (find_char_case(&o, c, step, case_) != want_in) continue;
            }
            // The whole record is copied, cut short only at the end of the set.
            for (u32 k = 0; k < step && i + k < len; k++) append_char(result, zs_abs_at(&s, i + k));
        }
    };
    switch (op) {
        case SET_UNIQUE: walk(set1, nullptr, false, false); break;
        case SET_UNION: walk(set1, nullptr, false, false); walk(set2, nullptr, false, false); break;
        case SET_INTERSECT: walk(set1, set2, true, true); break;
        case SET_EXCLUDE: walk(set1, set2, false, true); break;
        // Difference walks each side against the other, set1's records first.
        case SET_DIFFERENCE: walk(set1, set2, false, true); walk(set2, set1, false, true); break;
        default: fire("internal", "not-done");
    }
    return result;
}

void init() {
    // Binds this file's handlers to string!'s action slots; append and insert both map to insert,
    // whose last parameter tells them apart.
    datatype::register_type(TYPE_STRING, TYPE_SERIES_ID, "string!", {
        own<ACT_MAKE>(make), inherit<ACT_RANDOM>(), inherit<ACT_REFLECT>(), own<ACT_TO>(to), own<ACT_FORM>(form),
        own<ACT_MOLD>(mold), own<ACT_EVAL_PATH>(eval_path), own<ACT_COMPARE>(compare), own<ACT_APPEND>(insert),
        inherit<ACT_AT>(), inherit<ACT_BACK>(), own<ACT_CHANGE>(change), inherit<ACT_CLEAR>(), inherit<ACT_COPY>(),
        own<ACT_FIND>(find), inherit<ACT_HEAD>(), inherit<ACT_HEAD_Q>(), inherit<ACT_INDEX_Q>(),
        own<ACT_INSERT>(insert), inherit<ACT_LENGTH_Q>(), inherit<ACT_MOVE>(), inherit<ACT_NEXT>(),
        inherit<ACT_PICK>(), inherit<ACT_POKE>(), inherit<ACT_REMOVE>(), inherit<ACT_REVERSE>(),
        own<ACT_SELECT>(select), own<ACT_SORT>(sort), inherit<ACT_SKIP>(), own<ACT_SWAP>(swap), inherit<ACT_TAIL>(),
        inherit<ACT_TAIL_Q>(), own<ACT_TAKE>(take), own<ACT_TRIM>(trim), inherit<ACT_MODIFY>(),
    });
}

Cell* change_case(Cell* value, const Cell* part, int upper) {
    if (TYPE_OF(value) == TYPE_CHAR) {
        // A char is converted in place in its data2 payload.
        value->data2 = case_folding::change_char(value->data2, upper);
        return value;
    }
    node_t node = series_node(value);
    SeriesBuffer* b = GET_BUFFER(node);
    u32 unit = b->unit();
    if (unit != 1 && unit != 2 && unit != 4) rt::quit(rt::RT_ERR_NO_SWITCH, rt::code_address());
    u32 len = b->length();
    if (series_head(value) > len) series_head(value) = len;
    u32 head = series_head(value);
    u32 n = len - head;
    // An integer part limits the count, a negative one to 0; a position in the same string gives
    // the distance from the head; none is ignored, and anything else raises invalid-refine-arg.
    if (part && TYPE_OF(part) != TYPE_NONE) {
        if (TYPE_OF(part) == TYPE_INTEGER) {
            i32 limit = static_cast<i32>(part->data2);
            if (limit < 0) limit = 0;
            if (static_cast<u32>(limit) < n) n = static_cast<u32>(limit);
        } else if (TYPE_OF(part) == TYPE_OF(value) && string::any_string_q(TYPE_OF(part)) && series_node(part) == node) {
            u32 end = series_head(part) > len ? len : series_head(part);
            n = end > head ? end - head : 0;
        } else {
            Cell word;
            fire("script", "invalid-refine-arg", series::word_arg(&word, "part"), part);
        }
    }
    u32 i = head;
    if (unit == 1) {
        // One-byte text in place, ASCII without the tables, until a code
        // point needs a wider buffer.
        u8* p = b->head();
        // Eight ASCII bytes at a time: the high bit of each byte's sum with
        // the distance from the first letter to 0x80 tells it is at least
        // that letter, the same with the last letter's tells it is past it;
        // a letter's case bit (0x20) is then flipped.
        const u64 ones = 0x0101010101010101ull, high = ones * 0x80;
        // For upper case, from is 0x1F per byte and past 0x05: 'q' (0x71) plus 0x1F is 0x90 with
        // the high bit set, plus 0x05 is 0x76 without it, so bit 5 is flipped and it becomes 0x51
        // ('Q'). An ASCII byte plus either value stays below 0x100, so no byte carries into the
        // next.
        const u64 from = ones * (0x80 - (upper ? 'a' : 'A')), past = ones * (0x80 - (upper ? 'z' : 'Z') - 1);
        auto change = [&](u64 w) { return w ^ ((((w + from) & ~(w + past)) & high) >> 2); };
        // The last word of text of eight or more is read before the loop
        // writes part of it: read just after, the load would wait for the
        // loop's store to reach the cache.
        u64 w, last = 0;
        if (n >= 8) std::memcpy(&last, p + head + n - 8, 8);
        // The loop runs while eight bytes remain and the word is all ASCII, stopping at the first
        // word with a byte above 0x7F.
        for (; head + n - i >= 8 && (std::memcpy(&w, p + i, 8), !(w & high)); i += 8) {
            w = change(w);
            std::memcpy(p + i, &w, 8);
        }
        // The last one to seven bytes of text of eight or more as the word
        // that ends with them, where it is ASCII: its bytes the loop changed
        // are ASCII and change as they did.
        if (i < head + n && head + n - i < 8 && n >= 8 && !(last & high)) {
            w = change(last);
            std::memcpy(p + head + n - 8, &w, 8);
            i = head + n;
        }
        // Byte by byte: ASCII directly, other bytes through change_char, stopping at the first
        // whose result is above 0xFF so the loop below can widen the buffer.
        for (; i < head + n; i++) {
            u32 cp = p[i], to;
            if (cp < 0x80) to = upper ? (cp - 'a' < 26 ? cp - 32 : cp) : (cp - 'A' < 26 ? cp + 32 : cp);
            else if ((to = case_folding::change_char(cp, upper)) > 0xFF) break;
            p[i] = static_cast<u8>(to);
        }
    }
    // The buffer is looked up again for each character, as poke_char may widen and move it; i
    // stays a character index, valid at any width.
    for (; i < head + n; i++) {
        b = GET_BUFFER(node);
        u8* p = b->head() + i * b->unit();
        u32 cp = string::get_char(p, b->unit());
        u32 to = case_folding::change_char(cp, upper);
        if (to != cp) string::poke_char(b, p, to);  // widens a buffer that cannot hold the new code point
    }
    // Only an owned buffer has an owner to tell (its flag says so without the table).
    if (GET_BUFFER(node)->flags & SERIES_OWNED)
        ownership::check(value, upper ? words::uppercase : words::lowercase, nullptr, static_cast<i32>(head),
                         static_cast<i32>(n));
    // The same value is returned, changed in place.
    return value;
}

}  // namespace zav::string
