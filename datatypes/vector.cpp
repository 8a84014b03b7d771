// vector!: packed numeric series; element access, element-wise arithmetic,
// make, mold, comparison, insertion and change.
#include "datatypes/vector.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/datatype.h"
#include "datatypes/float.h"
#include "datatypes/function.h"
#include "datatypes/integer.h"
#include "datatypes/percent.h"
#include "datatypes/series.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/word.h"
#include "runtime/collector.h"
#include "runtime/sort.h"
#include "runtime/stack.h"
#include "datatypes/forming.h"
#include "runtime/fire.h"

namespace zav::vector {

namespace {

// Char and integer elements are stored as signed integers; float and percent elements are stored
// as IEEE floats.
bool int_type_q(u32 type) { return type == TYPE_CHAR || type == TYPE_INTEGER; }
// The default width in bytes: 4 for integer-kind elements, 8 for float and percent. Mold leaves
// the width out when a vector uses this default.
u32 default_unit(u32 type) { return int_type_q(type) ? 4 : 8; }

SeriesBuffer* buf(const Cell* v) { return GET_BUFFER(series_node(v)); }
// Counts the elements from the head to the tail. A head past the tail counts as 0, so the u32
// subtraction never wraps.
u32 length_of(const Cell* v) {
    u32 len = buf(v)->length(), head = series_head(v);
    return head < len ? len - head : 0;
}
// The head is clamped to the length, so the pointer is never past the tail. The byte offset is
// computed in u64, so head * unit cannot overflow.
u8* head_ptr(const Cell* v) {
    SeriesBuffer* b = buf(v);
    return b->head() + u64(std::min(series_head(v), b->length())) * b->unit();
}

// Room for `bytes` from the head (doubling when that is enough); the buffer may move.
SeriesBuffer* reserve(Cell* v, u64 bytes) {
    // Room is measured from the buffer's start to its data end. For example, with room 100, a
    // request for 150 grows the buffer to 200, and a request for 250 grows it to exactly 250.
    // Requests over 0x7FFFFFFF fire no-memory before any growth.
    SeriesBuffer* b = buf(v);
    u64 room = static_cast<u64>(b->data_end() - b->head());
    if (bytes > 0x7FFFFFFF) fire("internal", "no-memory");
    if (bytes > room) expand_series(b, static_cast<u32>(bytes < 2 * room ? 2 * room : bytes));
    // The buffer is fetched again because expand_series may move it. Callers must use this
    // pointer, not the one they held before the call.
    return buf(v);
}

[[noreturn]] void invalid_type(u32 type) {
    Cell dt;
    fire("script", "invalid-type", datatype::make_at(&dt, type));
}

// The spec is copied to a local because it is const here.
[[noreturn]] void bad_make(const Cell* spec) {
    Cell dt, s = *spec;
    fire("script", "bad-make-arg", datatype::make_at(&dt, TYPE_VECTOR), &s);
}

[[noreturn]] void spec_field(const Cell* spec) {
    Cell s = *spec;
    fire("script", "invalid-spec-field", &s);
}

// Keeps only the low bytes of v. For example, 300 in a 1-byte unit stores 44, and -1 in a 2-byte
// unit stores 0xFFFF, which reads back as -1. Any unit other than 1 or 2 is written as 4 bytes.
// memcpy is used because elements are not always aligned to their width.
void store_int(u8* p, u32 unit, i64 v) {
    switch (unit) {
        case 1: *p = static_cast<u8>(v); break;
        case 2: { u16 x = static_cast<u16>(v); std::memcpy(p, &x, 2); break; }
        default: { u32 x = static_cast<u32>(v); std::memcpy(p, &x, 4); break; }
    }
}

// A 4-byte unit narrows the double to a float and loses precision. Any other unit stores the full
// double.
void store_float(u8* p, u32 unit, double d) {
    if (unit == 4) {
        float f = static_cast<float>(d);
        std::memcpy(p, &f, 4);
    } else {
        std::memcpy(p, &d, 8);
    }
}

// Integer arithmetic of two elements; results that leave 32 bits wrap.
i64 int_op(i32 a, i32 b, i32 op) {
    // Add, subtract and multiply are done in 64 bits; store_int then keeps only the unit's low
    // bytes. For example, 2147483647 + 1 stored in 4 bytes reads back as -2147483648. Every other
    // op goes to integer::do_math_op.
    switch (op) {
        case integer::OP_ADD: return i64(a) + b;
        case integer::OP_SUB: return i64(a) - b;
        case integer::OP_MUL: return i64(a) * b;
        default: return integer::do_math_op(a, b, op, nullptr);
    }
}

}  // namespace

// ---- elements ------------------------------------------------------------------------

i32 get_int_value(const u8* p, u32 unit) {
    // 1- and 2-byte units are read as int8/int16 and sign-extended, so a byte of 0xFF reads as -1.
    // Any other unit is read as 4 bytes.
    switch (unit) {
        case 1: return static_cast<int8_t>(*p);
        case 2: { int16_t x; std::memcpy(&x, p, 2); return x; }
        default: { i32 x; std::memcpy(&x, p, 4); return x; }
    }
}

double get_float_value(const u8* p, u32 unit) {
    if (unit == 4) {
        float f;
        std::memcpy(&f, p, 4);
        return f;
    }
    double d;
    std::memcpy(&d, p, 8);
    return d;
}

// Pushes a new stack cell and returns it. Every caller here pops it after use. Float elements
// become float! values; percent elements keep percent!.
Cell* get_value(const u8* p, u32 unit, u32 type) {
    Cell* c = stack::push_star();
    if (int_type_q(type)) return make_cell(c, type, 0, static_cast<u32>(get_int_value(p, unit)));
    make_cell(c, type == TYPE_PERCENT ? TYPE_PERCENT : TYPE_FLOAT);
    set_cell_float(c, get_float_value(p, unit));
    return c;
}

// Any integer, char, float or percent value is accepted whatever the element type. Any other value
// type fires invalid-type before p is touched.
void set_value(u8* p, const Cell* value, u32 unit, u32 type) {
    u32 vt = TYPE_OF(value);
    bool int_value = vt == TYPE_INTEGER || vt == TYPE_CHAR;
    if (!int_value && vt != TYPE_FLOAT && vt != TYPE_PERCENT) invalid_type(vt);
    if (int_type_q(type)) {
        i64 v;
        if (int_value) {
            v = static_cast<i32>(value->data2);
        } else {
            // A float stored into an integer-kind element is truncated toward zero, so 3.9 gives 3
            // and -3.9 gives -3. Values outside i32, and NaN (which fails both comparisons), fire
            // out-of-range.
            double d = std::trunc(cell_float(value));
            if (!(d >= -2147483648.0 && d <= 2147483647.0)) {
                Cell c = *value;
                fire("script", "out-of-range", &c);
            }
            v = static_cast<i64>(d);
        }
        // For 1- and 2-byte units this value is narrowed again and wraps.
        store_int(p, unit, v);
    } else {
        store_float(p, unit, int_value ? static_cast<i32>(value->data2) : cell_float(value));
    }
}

// The size check is done in u64 before allocating. At least one element of room is allocated, so a
// zero count still has a buffer. Callers set the tail themselves after writing the elements.
Cell* make_at(Cell* cell, u32 count, u32 type, u32 unit) {
    if (u64(count) * unit > 0x7FFFFFFF) fire("internal", "no-memory");
    node_t node = alloc_series(count ? count : 1, unit, 0);
    return make_cell(cell, TYPE_VECTOR, 0, node, type);
}

// Each element is pushed by get_value, appended, and popped at once, so the stack does not grow
// with the element count. The output block is sized for n values (at least 1) and copied into
// `block` at the end.
Cell* to_block(Cell* vec, Cell* block) {
    stack::TopGuard guard;
    Cell* v = stack::push(vec);
    u32 n = length_of(v);
    Cell* out = block::push_only_star(n ? n : 1);
    u32 unit = buf(v)->unit();
    for (u32 i = 0; i < n; i++) {
        Cell* e = get_value(head_ptr(v) + u64(i) * unit, unit, element_type(v));
        block::zs_append(out, e);
        stack::pop(1);
    }
    *block = *out;
    return block;
}

// ---- arithmetic ----------------------------------------------------------------------

Cell* do_math_scalar(i32 op, Cell* vec, Cell* scalar, bool scalar_first) {
    // Only integer, float and percent scalars are handled; any other scalar fires not-done. The
    // scalar is used as a double f, and the vector is changed in place.
    u32 st = TYPE_OF(scalar), type = element_type(vec);
    if (st != TYPE_INTEGER && st != TYPE_FLOAT && st != TYPE_PERCENT) fire("internal", "not-done");
    double f = st == TYPE_INTEGER ? integer::get(scalar) : cell_float(scalar);
    // Operand order is kept only for add, multiply and ops numbered up to OP_REM. Any higher op is
    // always applied as element op scalar.
    if (scalar_first && op != integer::OP_ADD && op != integer::OP_MUL && op > integer::OP_REM) scalar_first = false;
    // Shortcut when the scalar is on the right: adding or subtracting 0, or multiplying or
    // dividing by 1, returns the vector without visiting any element.
    if (!scalar_first && ((f == 0.0 && (op == integer::OP_ADD || op == integer::OP_SUB)) ||
                          (f == 1.0 && (op == integer::OP_MUL || op == integer::OP_DIV))))
        return vec;
    u32 n = length_of(vec), unit = buf(vec)->unit();
    u8* p = head_ptr(vec);
    if (!int_type_q(type)) {
        // Fast path for 8-byte elements, with the element on the left and op at most OP_DIV. Any
        // such op that is not add, subtract or multiply takes the division lambda.
        if (unit == 8 && !scalar_first && op <= integer::OP_DIV) {
            // The common cases stay in tight loops (elements are only 4-byte
            // aligned: they are read and written through memcpy).
            auto each = [&](auto fn) {
                for (u32 i = 0; i < n; i++) {
                    double d;
                    std::memcpy(&d, p + u64(i) * 8, 8);
                    d = fn(d);
                    std::memcpy(p + u64(i) * 8, &d, 8);
                }
            };
            switch (op) {
                case integer::OP_ADD: each([f](double d) { return d + f; }); return vec;
                case integer::OP_SUB: each([f](double d) { return d - f; }); return vec;
                case integer::OP_MUL: each([f](double d) { return d * f; }); return vec;
                default: each([f](double d) { return d / f; }); return vec;
            }
        }
        // All other float cases go through float_::do_math_op, and the result is narrowed back to
        // the unit by store_float.
        for (u32 i = 0; i < n; i++, p += unit) {
            double e = get_float_value(p, unit);
            store_float(p, unit, scalar_first ? float_::do_math_op(f, e, op) : float_::do_math_op(e, f, op));
        }
        return vec;
    }
    // For integer-kind elements the scalar is truncated first, so v + 2.7 adds 2. A scalar outside
    // i32 fires before any element changes.
    double t = std::trunc(f);
    if (!(t >= -2147483648.0 && t <= 2147483647.0)) {
        Cell c = *scalar;
        fire("script", "out-of-range", &c);
    }
    i32 k = static_cast<i32>(t);
    for (u32 i = 0; i < n; i++, p += unit) {
        i32 e = get_int_value(p, unit);
        // Results wrap to the element width through store_int.
        store_int(p, unit, scalar_first ? int_op(k, e, op) : int_op(e, k, op));
    }
    return vec;
}

namespace {

// The action slots: a vector with a vector gives a new vector; a vector with
// a scalar is changed in place.
Cell* do_math(i32 op) {
    // The two operands are read from the action's argument slots, and the result replaces the left
    // slot.
    Cell* left = stack::arguments;
    Cell* right = left + 1;
    if (TYPE_OF(right) != TYPE_VECTOR) return do_math_scalar(op, left, right);
    u32 type = element_type(left);
    // Element types must match, but widths may differ; the result uses the wider unit. For
    // example, two 8-bit vectors holding 100 give 200, which is stored in one byte and reads as
    // -56.
    if (element_type(right) != type) fire("script", "not-same-type");
    u32 ua = buf(left)->unit(), ub = buf(right)->unit(), unit = std::max(ua, ub);
    // The result is as long as the shorter operand; the extra elements of the longer one are
    // dropped.
    u32 n = std::min(length_of(left), length_of(right));
    Cell out;
    make_at(&out, n, type, unit);
    SeriesBuffer* ob = buf(&out);
    // The tail is set to n elements at once, and the loop below writes every one of them.
    ob->tail = ob->offset + n * unit;
    u8* o = ob->head();
    const u8* a = head_ptr(left);
    const u8* b = head_ptr(right);
    for (u32 i = 0; i < n; i++) {
        if (int_type_q(type)) {
            store_int(o + u64(i) * unit, unit,
                      int_op(get_int_value(a + u64(i) * ua, ua), get_int_value(b + u64(i) * ub, ub), op));
        } else {
            store_float(o + u64(i) * unit, unit,
                        float_::do_math_op(get_float_value(a + u64(i) * ua, ua), get_float_value(b + u64(i) * ub, ub), op));
        }
    }
    *left = out;
    return left;
}

// Each arithmetic and bitwise action routes into do_math with its op code.
Cell* add() { return do_math(integer::OP_ADD); }
Cell* subtract() { return do_math(integer::OP_SUB); }
Cell* multiply() { return do_math(integer::OP_MUL); }
Cell* divide() { return do_math(integer::OP_DIV); }
Cell* remainder() { return do_math(integer::OP_REM); }
Cell* and_t() { return do_math(integer::OP_AND); }
Cell* or_t() { return do_math(integer::OP_OR); }
Cell* xor_t() { return do_math(integer::OP_XOR); }

// Values of a block from its head (or the one value) as a run of elements.
struct Source {
    // A copy of the value; a vector source reads its elements from this copy.
    Cell held;
    // The block's cells from its head, or the single value itself. Null for a vector.
    const Cell* cells;
    u32 count;
    // True when the elements must be converted one by one from another vector.
    bool vector;
};

// A block, paren or hash supplies its values from the head, and a vector its elements. Any other
// value is one element, and /part is ignored for it.
Source source_of(Cell* value, Cell* part) {
    Source s{*value, nullptr, 1, false};
    u32 t = TYPE_OF(value);
    if (t == TYPE_BLOCK || t == TYPE_PAREN || t == TYPE_HASH) {
        s.cells = block::zs_head(value);
        s.count = block::zs_length_q(value);
    } else if (t == TYPE_VECTOR) {
        s.count = length_of(value);
        s.vector = true;
    } else {
        s.cells = value;
        return s;
    }
    // /part: a count, or a position in the inserted series.
    if (part && TYPE_OF(part) == TYPE_INTEGER) {
        i32 n = integer::get(part);
        s.count = std::min<u32>(s.count, n < 0 ? 0 : static_cast<u32>(n));
    } else if (part && TYPE_OF(part) == t && series_node(part) == series_node(value)) {
        u32 from = series_head(value), to = series_head(part);
        s.count = std::min<u32>(s.count, to > from ? to - from : 0);
    }
    return s;
}

// Element i of a source, stored into p.
void store_source(u8* p, Source& s, u32 i, u32 unit, u32 type) {
    // Each source element becomes a cell and goes through set_value. So a float vector inserted
    // into an integer vector is truncated element by element, and the pushed cell is popped at
    // once.
    if (s.vector) {
        // Another width or type: converted element by element.
        u32 su = buf(&s.held)->unit();
        Cell* e = get_value(head_ptr(&s.held) + u64(i) * su, su, element_type(&s.held));
        set_value(p, e, unit, type);
        stack::pop(1);
        return;
    }
    set_value(p, s.cells + i, unit, type);
}

// Every value is tried on a scratch element first, so that a bad one raises
// its error before the vector changes.
void check_source(Source& s, u32 unit, u32 type) {
    // A vector source is not pre-checked here; its elements are converted as they are stored.
    if (s.vector) return;
    // 8 bytes hold the widest element width.
    u8 scratch[8];
    for (u32 i = 0; i < s.count; i++) set_value(scratch, s.cells + i, unit, type);
}

// Without an integer /dup the source is written once. A negative count gives 0, so nothing is
// inserted.
u32 dup_count(Cell* dup) {
    if (!dup || TYPE_OF(dup) != TYPE_INTEGER) return 1;
    i32 n = integer::get(dup);
    return n < 0 ? 0 : static_cast<u32>(n);
}

// Serves both insert and append; `append` selects the tail as the write position. The work is done
// on stack copies of the vector and the value.
Cell* insert(Cell* vec, Cell* value, Cell* part, bool, Cell* dup, bool append) {
    stack::TopGuard guard;
    Cell* v = stack::push(vec);
    Cell* val = stack::push(value);
    SeriesBuffer* b = buf(v);
    // A head past the tail is moved back to the tail on the working copy before it is used as the
    // insert position.
    if (series_head(v) > b->length()) series_head(v) = b->length();
    Source src = source_of(val, part);
    u32 times = dup_count(dup);
    // Source count times /dup, computed in u64 so the product cannot wrap before the size check.
    u64 count = u64(src.count) * times;
    u32 unit = b->unit(), type = element_type(v);
    u64 bytes = (count + b->length()) * unit;
    if (bytes > 0x7FFFFFFF) fire("internal", "no-memory");
    u32 at = append ? b->length() : series_head(v);
    // Every block value is tested before the first change, so a bad value leaves the vector
    // untouched.
    check_source(src, unit, type);
    if (count) {
        series::tell(v, "insert", at, static_cast<u32>(count), val);
        // reserve may move the buffer, so p is computed after it, and the loops below re-read
        // buf(v).
        b = reserve(v, bytes);
        u8* p = b->head() + u64(at) * unit;
        // Shifts the elements from `at` to the old tail right by count. This uses the old length,
        // so the tail is bumped only afterwards.
        std::memmove(p + count * unit, p, u64(b->length() - at) * unit);
        b->tail += static_cast<u32>(count * unit);
        // Writes the source once at `at`, then /dup copies that first run times-1 more times. For
        // example, insert/dup [1 2] 3 writes 1 2 and copies it to offsets 2 and 4, giving 1 2 1 2
        // 1 2.
        for (u32 i = 0; i < src.count; i++) store_source(buf(v)->head() + (u64(at) + i) * unit, src, i, unit, type);
        u8* first = buf(v)->head() + u64(at) * unit;
        for (u32 k = 1; k < times; k++) std::memcpy(first + u64(k) * src.count * unit, first, u64(src.count) * unit);
        series::tell(v, "inserted", at, static_cast<u32>(count), val);
    }
    // Insert leaves the caller's head just past the new elements; append leaves it where it was.
    if (!append) series_head(vec) = at + static_cast<u32>(count);
    return vec;
}

Cell* change(Cell* vec, Cell* value, Cell* part, bool, Cell* dup) {
    stack::TopGuard guard;
    Cell* v = stack::push(vec);
    Cell* val = stack::push(value);
    SeriesBuffer* b = buf(v);
    u32 head = std::min(series_head(v), b->length());
    // /part is not passed on here: for change it sets how many existing elements are replaced, not
    // how many source values are used.
    Source src = source_of(val, nullptr);
    u32 times = dup_count(dup);
    u64 written = u64(src.count) * times;
    u32 after = b->length() - head;
    // By default change overwrites as many elements as it writes. For example, 1 2 3 4 5 at head 1
    // changed with [8 9] gives 1 8 9 4 5, with the head at 3.
    u64 replaced = written;
    // An integer /part gives the replaced count, and a negative one is ignored. A position in the
    // same vector gives the distance from the head, or 0 when it is before the head.
    if (part && TYPE_OF(part) == TYPE_INTEGER) {
        if (integer::get(part) >= 0) replaced = static_cast<u32>(integer::get(part));
    } else if (part && TYPE_OF(part) == TYPE_VECTOR && series_node(part) == series_node(v)) {
        replaced = series_head(part) > head ? series_head(part) - head : 0;
    }
    // Capped at the elements after the head, so writing past the tail grows the vector. For
    // example, with the head at 4 of 5, changing with [7 8 9] replaces 1, and the new length is
    // 5-1+3=7.
    if (replaced > after) replaced = after;
    u32 unit = b->unit(), type = element_type(v);
    u64 new_len = u64(b->length()) - replaced + written;
    if (new_len * unit > 0x7FFFFFFF) fire("internal", "no-memory");
    check_source(src, unit, type);
    if (written || replaced) {
        series::tell(v, "change", head, static_cast<u32>(written), val);
        b = reserve(v, new_len * unit);
        u8* p = b->head() + u64(head) * unit;
        // Moves the elements after the replaced range so they follow the written range. memmove
        // handles both growth and shrinkage, and this is done before the tail is reset.
        std::memmove(p + written * unit, p + replaced * unit, u64(after - replaced) * unit);
        b->tail = b->offset + static_cast<u32>(new_len * unit);
        for (u32 i = 0; i < src.count; i++) store_source(buf(v)->head() + (u64(head) + i) * unit, src, i, unit, type);
        u8* first = buf(v)->head() + u64(head) * unit;
        // Same /dup copying as insert: the first written run is repeated times-1 more times.
        for (u32 k = 1; k < times; k++) std::memcpy(first + u64(k) * src.count * unit, first, u64(src.count) * unit);
        series::tell(v, "changed", head, static_cast<u32>(written), val);
    }
    // The head ends just past the written elements; when nothing is written it stays at the
    // clamped head.
    series_head(vec) = head + static_cast<u32>(written);
    return vec;
}

// Element i from the head as a number.
double number_at(const Cell* v, u32 i) {
    u32 unit = buf(v)->unit();
    const u8* p = head_ptr(v) + u64(i) * unit;
    // Returns element i counted from the head, as a double.
    return int_type_q(element_type(v)) ? get_int_value(p, unit) : get_float_value(p, unit);
}

// Position of a number from the head (-1 when absent), by the find refinements.
i64 search(Cell* vec, Cell* value, Cell* part, Cell* skip, bool last, bool reverse, bool match) {
    u32 t = TYPE_OF(value);
    if (t != TYPE_INTEGER && t != TYPE_CHAR && t != TYPE_FLOAT && t != TYPE_PERCENT) return -1;
    // Matching is numeric: integer elements are compared as doubles, so finding 2.0 in an integer
    // vector matches 2, and a char matches its code.
    double want = t == TYPE_INTEGER || t == TYPE_CHAR ? static_cast<i32>(value->data2) : cell_float(value);
    i64 n = length_of(vec);
    // An integer /part caps the elements searched, with negatives treated as 0.
    if (part && TYPE_OF(part) == TYPE_INTEGER) n = std::min<i64>(n, std::max(0, integer::get(part)));
    i64 step = skip && TYPE_OF(skip) == TYPE_INTEGER ? std::max(1, integer::get(skip)) : 1;
    // /match tests only the first element and ignores /skip.
    if (match) return n > 0 && number_at(vec, 0) == want ? 0 : -1;
    // /reverse scans the whole buffer backwards from the element before the head, so /part does
    // not apply. With the head at 3, a match at index 1 returns -2.
    if (reverse) {
        // Backwards from before the head.
        SeriesBuffer* b = buf(vec);
        i64 head = std::min(series_head(vec), b->length());
        for (i64 i = head - 1; i >= 0; i -= step) {
            Cell at = *vec;
            // A copy with head 0 lets number_at index from the buffer's start.
            series_head(&at) = 0;
            if (number_at(&at, static_cast<u32>(i)) == want) return i - head;
        }
        // -1 is a valid reverse result (the element just before the head), so not found needs
        // another value.
        return INT64_MIN;
    }
    if (last) {
        // Only indices that are multiples of the step are tested: with step 2 and n 5, /last tests
        // 4, 2 and 0.
        for (i64 i = n - 1; i >= 0; i--)
            if (i % step == 0 && number_at(vec, static_cast<u32>(i)) == want) return i;
        return -1;
    }
    for (i64 i = 0; i < n; i += step)
        if (number_at(vec, static_cast<u32>(i)) == want) return i;
    return -1;
}

Cell* find(Cell* vec, Cell* value, Cell* part, bool, bool, bool, bool, Cell*, Cell* skip, bool last, bool reverse,
           bool tail, bool match) {
    i64 at = search(vec, value, part, skip, last, reverse, match);
    if (at == -1 || at == INT64_MIN) return make_cell(vec, TYPE_NONE);
    // Moves the head by the found offset; /tail and /match land one element past the match. For
    // example, head 2 with a match at offset 3 gives head 5, or 6 with /tail.
    series_head(vec) = static_cast<u32>(series_head(vec) + at + (tail || match ? 1 : 0));
    return vec;
}

Cell* select(Cell* vec, Cell* value, Cell* part, bool, bool, bool, bool, Cell*, Cell* skip, bool last,
             bool reverse) {
    i64 at = search(vec, value, part, skip, last, reverse, false);
    // Gives none when nothing is found or the match is the last element, because there is no
    // following element to select.
    if (at == -1 || at == INT64_MIN || at + 1 >= static_cast<i64>(length_of(vec))) return make_cell(vec, TYPE_NONE);
    u32 unit = buf(vec)->unit();
    Cell* e = get_value(head_ptr(vec) + u64(at + 1) * unit, unit, element_type(vec));
    // The value is copied out before its stack cell is popped.
    Cell r = *e;
    stack::pop(1);
    *vec = r;
    return vec;
}

// How a vector is sorted: records of `size` elements, ordered by the element
// at `offset` or by all of them, or by a comparison function.
struct VecSort {
    // unit and type describe the elements. size is the number of elements in each record (from
    // /skip), and offset is the 0-based element that the record is compared by.
    u32 unit, type, size, offset;
    // all compares whole records, and reverse inverts the order.
    bool all, reverse;
    Cell* fn;
    // The reusable two-slot argument block passed to fn.
    Cell* args;
};

double element_number(const u8* p, u32 unit, u32 type) {
    return int_type_q(type) ? get_int_value(p, unit) : get_float_value(p, unit);
}

// Compares the records element by element from `from` up to `to` until two differ. With all this
// runs over the whole record; otherwise only the offset element is compared. For example, with
// size 3 and offset 1, only index 1 is compared.
int compare_records(const void* a, const void* b, uintptr_t ctx, uintptr_t) {
    const VecSort& s = *reinterpret_cast<const VecSort*>(ctx);
    u32 from = s.all ? 0 : s.offset, to = s.all ? s.size : s.offset + 1;
    int r = 0;
    for (u32 i = from; i < to && !r; i++) {
        double x = element_number(static_cast<const u8*>(a) + u64(i) * s.unit, s.unit, s.type);
        double y = element_number(static_cast<const u8*>(b) + u64(i) * s.unit, s.unit, s.type);
        r = x < y ? -1 : x > y ? 1 : 0;  // unordered pairs compare equal
    }
    return s.reverse ? -r : r;
}

// The comparator sees element values, or whole records as vectors with /all.
void record_value(Cell* out, const u8* p, const VecSort& s) {
    // With all, each record becomes a new vector holding a copy of its size elements; otherwise it
    // becomes a single element value.
    if (s.all) {
        make_at(out, s.size, s.type, s.unit);
        SeriesBuffer* b = buf(out);
        std::memcpy(b->head(), p, u64(s.size) * s.unit);
        b->tail = b->offset + s.size * s.unit;
        return;
    }
    *out = *get_value(p, s.unit, s.type);
    stack::pop(1);
}

int call_comparator(const void* a, const void* b, uintptr_t ctx, uintptr_t) {
    // Once an error or exit is pending, every later comparison returns 0, so the merge finishes
    // without calling the function again.
    if (stack::pending) return 0;  // see function::call_comparator
    const VecSort& s = *reinterpret_cast<const VecSort*>(ctx);
    // Reverse order is obtained by swapping the two records before the function sees them.
    if (s.reverse) std::swap(a, b);
    collector::GuardedCell va, vb;
    record_value(&va.value, static_cast<const u8*>(a), s);
    record_value(&vb.value, static_cast<const u8*>(b), s);
    // The two slots at the head of the shared argument block are overwritten on each call, so no
    // new block is built per comparison.
    Cell* slots = block::cells_of(block::buffer_of(s.args)) + series_head(s.args);
    slots[0] = va.value;
    slots[1] = vb.value;
    return function::call_comparator(s.fn, s.args);
}

[[noreturn]] void refine_error(const char* refinement, const Cell* value) {
    Cell w;
    fire("script", "invalid-refine-arg", series::word_arg(&w, refinement), value);
}

// Numeric order of the elements from the head (a /part count limits them);
// /skip sorts records, /compare orders them by one of their elements or by
// a function of two values.
Cell* sort(Cell* vec, bool, Cell* skip, Cell* comparator, Cell* part, bool all, bool reverse, bool) {
    u32 len = length_of(vec);
    // An integer /part caps the elements sorted, with negatives treated as 0.
    if (part && TYPE_OF(part) == TYPE_INTEGER) len = std::min<u32>(len, static_cast<u32>(std::max(0, integer::get(part))));
    u32 size = 1;
    // Its argument errors are raised pending: the sort action returns at once.
    if (skip) {
        if (TYPE_OF(skip) != TYPE_INTEGER) return fire_or_pend(true, "script", "invalid-arg", skip);
        i32 n = integer::get(skip);
        // /skip must be at least 1 and divide the length evenly. For example, a length of 6 with
        // /skip 4 is an error, and /skip 3 gives 2 records.
        if (n < 1 || len < static_cast<u32>(n) || len % static_cast<u32>(n) != 0)
            return series::refine_arg_error("skip", skip, true);
        size = static_cast<u32>(n);
    } else if (all) {
        fire("script", "bad-refines");
    }
    // s.all is set only when both /all and /skip are given.
    VecSort s{buf(vec)->unit(), element_type(vec), size, 0, all && skip, reverse, nullptr, nullptr};
    sort::Comparator cmp = compare_records;
    if (comparator) {
        u32 ct = TYPE_OF(comparator);
        if (ct == TYPE_FUNCTION) {
            function::check_callback(comparator, 2, "compare");
            cmp = call_comparator;
            s.fn = comparator;
        } else if (ct == TYPE_INTEGER) {
            if (!skip || all) fire("script", "bad-refines");
            i32 offset = integer::get(comparator);
            if (offset < 1 || static_cast<u32>(offset) > size) fire("script", "out-of-range", comparator);
            s.offset = static_cast<u32>(offset - 1);
        } else {
            refine_error("compare", comparator);
        }
    }
    u32 count = len / size;
    // With fewer than two records, the vector is returned without any tell.
    if (count < 2) return vec;
    series::tell(vec, "sort", series_head(vec), len);
    u32 bytes = len * s.unit;
    // Sorted in a private copy: a comparison function may allocate (moving
    // the buffer) or change the vector, which is an error that leaves it as
    // the function made it.
    std::vector<u8> tmp(head_ptr(vec), head_ptr(vec) + bytes);
    // Snapshots of the region and of the length let the code detect a comparator that changed the
    // vector during the sort.
    const std::vector<u8> before = tmp;
    u32 total = buf(vec)->length();
    collector::GuardedCell args;
    if (s.fn) {
        // One two-slot block of none values serves every call_comparator call.
        block::make_at(&args.value, 2);
        Cell none{TYPE_NONE, 0, 0, 0};
        block::zs_append(&args.value, &none);
        block::zs_append(&args.value, &none);
        s.args = &args.value;
    }
    // Sorts count records of size*unit bytes each; the VecSort is passed as the context.
    sort::mergesort(tmp.data(), count, size * s.unit, reinterpret_cast<uintptr_t>(&s), 0, cmp);
    // A pending error or exit from the comparator returns here with the vector unsorted.
    if (stack::pending) return nullptr;  // the comparator's exit goes on
    // The sorted copy is written back only if the length and the original region are unchanged;
    // otherwise protected is fired.
    if (buf(vec)->length() != total || std::memcmp(head_ptr(vec), before.data(), bytes)) fire("script", "protected");
    std::memcpy(head_ptr(vec), tmp.data(), bytes);
    series::tell(vec, "sorted", series_head(vec), len);
    return vec;
}

}  // namespace

// ---- make ---------------------------------------------------------------------------------

Cell* make(Cell* proto, Cell* spec, u32) {
    stack::TopGuard guard;
    u32 st = TYPE_OF(spec);
    // A number gives a zero-filled vector of 32-bit integers of that length. For example, a spec
    // of 3 gives three zeros, and a negative count fires out-of-range.
    if (st == TYPE_INTEGER || st == TYPE_FLOAT) {
        i32 n = check_float_range(spec);
        if (n < 0) fire("script", "out-of-range", spec);
        Cell* out = stack::push_star();
        make_at(out, static_cast<u32>(n), TYPE_INTEGER, 4);
        SeriesBuffer* b = buf(out);
        std::memset(b->head(), 0, u64(n) * 4);
        b->tail = b->offset + static_cast<u32>(n) * 4;
        *proto = *out;
        return proto;
    }
    if (st != TYPE_BLOCK) fire("internal", "not-done");
    Cell* s = stack::push(spec);
    u32 len = block::zs_length_q(s);
    u32 type = TYPE_INTEGER, unit = 4;
    u32 i = 0;
    i32 count = 0;
    const Cell* values = nullptr;  // the values block, when given
    Cell values_cell;
    const Cell* items = block::zs_head(s);
    // A word-led spec has the form [type! bits count [values]] and needs at least two items. The
    // type word is matched by resolved symbol ids.
    if (len > 0 && TYPE_OF(items) == TYPE_WORD) {
        if (len < 2) bad_make(spec);
        i32 sym = symbol::resolve(static_cast<i32>(items[0].data2));
        auto named = [&](const char* name) { return sym == symbol::resolve(symbol::make(name)); };
        if (named("integer!")) type = TYPE_INTEGER;
        else if (named("char!")) type = TYPE_CHAR;
        else if (named("float!")) type = TYPE_FLOAT;
        else if (named("percent!")) type = TYPE_PERCENT;
        else bad_make(spec);
        i = 1;
        // Percent elements are always 8 bytes. The first integer after percent! is always consumed
        // as its width and is not checked.
        if (type == TYPE_PERCENT) {
            unit = 8;
            if (i < len && TYPE_OF(items + i) == TYPE_INTEGER) i++;  // its width is always 64 bits
        } else {
            // Other types require a width: 8, 16 or 32 for integer and char, and 32 or 64 for
            // float. A missing width fires invalid-spec-field; a wrong one fires bad-make-arg.
            if (i >= len || TYPE_OF(items + i) != TYPE_INTEGER) spec_field(spec);
            i32 bits = integer::get(items + i);
            bool ok = int_type_q(type) ? (bits == 8 || bits == 16 || bits == 32) : (bits == 32 || bits == 64);
            if (!ok) bad_make(spec);
            unit = static_cast<u32>(bits / 8);
            i++;
        }
        // Then come an optional non-negative count and an optional values block; any item left
        // after them fires invalid-spec-field.
        if (i < len && TYPE_OF(items + i) == TYPE_INTEGER) {
            count = integer::get(items + i);
            if (count < 0) fire("script", "out-of-range", items + i);
            i++;
        }
        if (i < len && TYPE_OF(items + i) == TYPE_BLOCK) {
            values_cell = items[i];
            values = &values_cell;
            i++;
        }
        if (i < len) spec_field(spec);
    } else if (len > 0) {
        type = TYPE_OF(items);
        if (!int_type_q(type) && type != TYPE_FLOAT && type != TYPE_PERCENT) invalid_type(type);
        unit = default_unit(type);
        values_cell = *s;
        values = &values_cell;
    }
    u32 given = values ? block::zs_length_q(values) : 0;
    u32 size = static_cast<u32>(count);
    bool fill = true;
    // More values than the count sets the size to the number of values. Fewer values are followed
    // by zeros up to the count: [integer! 32 5 [1 2]] gives 1 2 0 0 0.
    if (values && given >= size) {
        size = given;
        fill = false;
    }
    Cell* vals = values ? stack::push(values) : nullptr;
    Cell* out = stack::push_star();
    make_at(out, size ? size : 1, type, unit);
    for (u32 k = 0; k < given; k++) {
        const Cell* v = block::zs_head(vals) + k;
        // Every value must have exactly the element type; unlike insert, no conversion is done
        // here, so an integer in a float vector fires invalid-arg.
        if (TYPE_OF(v) != type) {
            Cell bad = *v;
            fire("script", "invalid-arg", &bad);
        }
        // Room for one more element is reserved before each value is written at the tail.
        SeriesBuffer* b = reserve(out, u64(buf(out)->used_bytes()) + unit);
        set_value(b->tail_ptr(), v, unit, type);
        b->tail += unit;
    }
    if (fill && size > given) {
        u32 extra = (size - given) * unit;
        SeriesBuffer* b = reserve(out, u64(buf(out)->used_bytes()) + extra);
        std::memset(b->tail_ptr(), 0, extra);
        b->tail += extra;
    }
    *proto = *out;
    return proto;
}

// ---- text ---------------------------------------------------------------------------------

namespace {

void append_text(Cell* buffer, const char* text, i32& part) {
    string::concatenate_literal(buffer, text);
    // Charges part with the byte length of the text.
    part -= static_cast<i32>(std::strlen(text));
}

// With `exact` (mold/all) every float and percent reads back unchanged.
i32 write_elements(Cell* vec, Cell* buffer, Cell* arg, i32 part, bool mold, bool exact = false) {
    u32 n = length_of(vec), unit = buf(vec)->unit(), type = element_type(vec);
    for (u32 i = 0; i < n; i++) {
        // When molding with a limit, output stops before the next element once part drops below 1.
        // Form always writes every element.
        if (mold && arg && part < 1) break;
        if (i) append_text(buffer, " ", part);
        const u8* p = head_ptr(vec) + u64(i) * unit;
        switch (type) {
            case TYPE_CHAR: {
                u32 cp = static_cast<u32>(get_int_value(p, unit));
                if (mold) {
                    append_text(buffer, "#\"", part);
                    string::append_escaped_char(buffer, cp, string::ESC_MOLD, false);
                    append_text(buffer, "\"", part);
                    // The character is charged one unit of part, whatever its escaped length.
                    part--;
                } else {
                    string::append_char(buffer, cp);
                    part--;
                }
                break;
            }
            case TYPE_INTEGER: append_text(buffer, integer::form_signed(get_int_value(p, unit)), part); break;
            case TYPE_FLOAT: {
                double v = get_float_value(p, unit);
                // mold/all writes a 32-bit float with exact_text32. Otherwise form_float is used
                // with the 32- or 64-bit format for the element width.
                append_text(buffer,
                            exact && unit == 4 ? float_::exact_text32(static_cast<float>(v))
                                               : float_::form_float(v, unit == 4 ? float_::FORM_FLOAT32 : float_::FORM_FLOAT, exact),
                            part);
                break;
            }
            // Percent elements hold the fraction and are formed times 100; the exact form works
            // from the stored value.
            default: {
                double v = get_float_value(p, unit);
                append_text(buffer,
                            exact ? percent::exact_text(v)
                                  : float_::form_float(v * 100.0, unit == 4 ? float_::FORM_PERCENT32 : float_::FORM_PERCENT),
                            part);
                break;
            }
        }
    }
    return part;
}

}  // namespace

i32 form(Cell* value, Cell* buffer, Cell* arg, i32 part) { return write_elements(value, buffer, arg, part, false); }

i32 mold(Cell* value, Cell* buffer, bool only, bool all, bool, Cell* arg, i32 part, i32) {
    u32 type = element_type(value), unit = buf(value)->unit();
    if (!only) append_text(buffer, "make vector! [", part);
    // The type name and bit width are left out only for a non-empty vector of the default width.
    // So 32-bit [1 2] molds as make vector! [1 2], but a 16-bit vector becomes make vector!
    // [integer! 16 [1 2]]. An empty vector always carries its type and width.
    bool plain = length_of(value) > 0 && unit == default_unit(type);
    if (!plain) {
        char text[32];
        std::snprintf(text, sizeof text, "%s %u [", datatype::name_of(type), unit * 8);
        append_text(buffer, text, part);
    }
    part = write_elements(value, buffer, arg, part, true, all);
    if (!plain) append_text(buffer, "]", part);
    if (!only) append_text(buffer, "]", part);
    return part;
}

// ---- comparison -----------------------------------------------------------------------

i32 compare(Cell* value1, Cell* value2, i32 op) {
    // A non-vector second value gives -2. Vectors with different element types fire not-same-type.
    if (TYPE_OF(value2) != TYPE_VECTOR) return -2;
    u32 type = element_type(value1);
    if (element_type(value2) != type) fire("script", "not-same-type");
    bool equality = op == COMP_EQUAL || op == COMP_NOT_EQUAL || op == COMP_STRICT_EQUAL || op == COMP_FIND;
    // The same buffer at the same head compares equal under every op; any other pair is not same.
    if (series_node(value1) == series_node(value2) && series_head(value1) == series_head(value2)) return 0;
    if (op == COMP_SAME) return 1;
    u32 n1 = length_of(value1), n2 = length_of(value2);
    // For the equality ops, different lengths settle the result without reading any elements.
    if (equality && n1 != n2) return 1;
    u32 u1 = buf(value1)->unit(), u2 = buf(value2)->unit();
    const u8* a = head_ptr(value1);
    const u8* b = head_ptr(value2);
    // Elements are compared by numeric value across widths, so 8-bit [1 2] equals 32-bit [1 2].
    // When one vector is a prefix of the other, the shorter sorts first.
    for (u32 i = 0; i < std::min(n1, n2); i++) {
        if (int_type_q(type)) {
            i32 x = get_int_value(a + u64(i) * u1, u1), y = get_int_value(b + u64(i) * u2, u2);
            if (x != y) return x < y ? -1 : 1;
        } else {
            double x = get_float_value(a + u64(i) * u1, u1), y = get_float_value(b + u64(i) * u2, u2);
            if (x != y) return x < y ? -1 : 1;
        }
    }
    return n1 == n2 ? 0 : n1 < n2 ? -1 : 1;
}

void init() {
    // Append and insert are both routed to insert, which uses its append flag to choose the tail
    // as the write position.
    datatype::register_type(TYPE_VECTOR, TYPE_STRING, "vector!", {
        own<ACT_MAKE>(make), inherit<ACT_RANDOM>(), inherit<ACT_REFLECT>(), own<ACT_FORM>(form),
        own<ACT_MOLD>(mold), inherit<ACT_EVAL_PATH>(), own<ACT_COMPARE>(compare), own<ACT_ADD>(add),
        own<ACT_DIVIDE>(divide), own<ACT_MULTIPLY>(multiply), own<ACT_REMAINDER>(remainder),
        own<ACT_SUBTRACT>(subtract), own<ACT_AND_T>(and_t), own<ACT_OR_T>(or_t), own<ACT_XOR_T>(xor_t),
        own<ACT_APPEND>(insert), inherit<ACT_AT>(), inherit<ACT_BACK>(), own<ACT_CHANGE>(change),
        inherit<ACT_CLEAR>(), inherit<ACT_COPY>(), own<ACT_FIND>(find), inherit<ACT_HEAD>(), inherit<ACT_HEAD_Q>(),
        inherit<ACT_INDEX_Q>(), own<ACT_INSERT>(insert), inherit<ACT_LENGTH_Q>(), inherit<ACT_MOVE>(),
        inherit<ACT_NEXT>(), inherit<ACT_PICK>(), inherit<ACT_POKE>(), inherit<ACT_REMOVE>(),
        inherit<ACT_REVERSE>(), own<ACT_SELECT>(select), own<ACT_SORT>(sort), inherit<ACT_SKIP>(),
        inherit<ACT_TAIL>(), inherit<ACT_TAIL_Q>(), inherit<ACT_TAKE>(), inherit<ACT_MODIFY>(),
    });
}

}  // namespace zav::vector
