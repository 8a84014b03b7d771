// The 16-byte value cell, datatype ids and the typed views of the payload.
#pragma once
#include "runtime/common.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace zav {

enum TypeId : u32 {
    TYPE_NONE_ID = 0,  // no datatype
    TYPE_DATATYPE = 1,
    TYPE_UNSET = 2,
    TYPE_NONE = 3,
    TYPE_LOGIC = 4,
    TYPE_BLOCK = 5,
    TYPE_PAREN = 6,
    TYPE_STRING = 7,
    TYPE_FILE = 8,
    TYPE_URL = 9,
    TYPE_CHAR = 10,
    TYPE_INTEGER = 11,
    TYPE_FLOAT = 12,
    TYPE_SYMBOL_ID = 13,  // symbol! has no public constant; ids kept for the registry
    TYPE_CONTEXT_ID = 14,
    TYPE_WORD = 15,
    TYPE_SET_WORD = 16,
    TYPE_LIT_WORD = 17,
    TYPE_GET_WORD = 18,
    TYPE_REFINEMENT = 19,
    TYPE_ISSUE = 20,
    TYPE_NATIVE = 21,
    TYPE_ACTION = 22,
    TYPE_OP = 23,
    TYPE_FUNCTION = 24,
    TYPE_PATH = 25,
    TYPE_LIT_PATH = 26,
    TYPE_SET_PATH = 27,
    TYPE_GET_PATH = 28,
    TYPE_ROUTINE = 29,
    TYPE_BITSET = 30,
    TYPE_TRIPLE_ID = 31,
    TYPE_OBJECT = 32,
    TYPE_TYPESET = 33,
    TYPE_ERROR = 34,
    TYPE_VECTOR = 35,
    TYPE_HASH = 36,
    TYPE_PAIR = 37,
    TYPE_PERCENT = 38,
    TYPE_TUPLE = 39,
    TYPE_MAP = 40,
    TYPE_BINARY = 41,
    TYPE_SERIES_ID = 42,
    TYPE_TIME = 43,
    TYPE_TAG = 44,
    TYPE_EMAIL = 45,
    TYPE_HANDLE = 46,
    TYPE_DATE = 47,
    TYPE_PORT_ID = 48,
    TYPE_MONEY = 49,
    TYPE_REF = 50,
    TYPE_POINT2D = 51,
    TYPE_POINT3D = 52,
    TYPE_IMAGE = 53,
    TYPE_EVENT = 54,
    TYPE_TOTAL_COUNT = 57,  // rows of the datatype and action tables (ids 0 to 56)
};

// Header flags shared by every datatype.
constexpr u32 FLAG_NEW_LINE = 0x40000000;  // value starts a new line when its block is molded
constexpr u32 TYPE_MASK = 0xFF;

// One value: a header (type id in bits 0-7, flags above) and three payload words.
struct Cell {
    u32 header;
    u32 data1;
    u32 data2;
    u32 data3;
};
static_assert(sizeof(Cell) == 16, "a value cell is 16 bytes");

inline u32 TYPE_OF(const Cell* c) { return c->header & TYPE_MASK; }

// Types whose whole value sits in the cell (no series, context or table behind
// it): a change to such a value through a path is made on a copy, which must
// then be stored back where the value came from.
inline bool immediate_q(u32 type) {
    switch (type) {
        case TYPE_LOGIC: case TYPE_CHAR: case TYPE_INTEGER: case TYPE_FLOAT: case TYPE_PAIR:
        case TYPE_PERCENT: case TYPE_TUPLE: case TYPE_TIME: case TYPE_DATE: case TYPE_MONEY:
        case TYPE_POINT2D: case TYPE_POINT3D:
        case TYPE_EVENT:  // its type code, the one field a path sets, sits in the cell
            return true;
        default:
            return false;
    }
}

// Replaces the type id and keeps the flags.
inline Cell* set_type(Cell* c, u32 type) {
    c->header = (c->header & ~TYPE_MASK) | type;
    return c;
}

// A 64-bit float occupies payload words 2 and 3 (cells are only 4-byte aligned).
inline double cell_float(const Cell* c) {
    double d;
    std::memcpy(&d, &c->data2, sizeof d);
    return d;
}
inline void set_cell_float(Cell* c, double d) { std::memcpy(&c->data2, &d, sizeof d); }

// Series views: head index in units, then the node.
inline u32& series_head(Cell* c) { return c->data1; }
inline node_t& series_node(Cell* c) { return c->data2; }
inline u32 series_head(const Cell* c) { return c->data1; }
inline node_t series_node(const Cell* c) { return c->data2; }

// Word views: context node, symbol id, index in the context.
inline node_t& word_ctx(Cell* c) { return c->data1; }
inline u32& word_symbol(Cell* c) { return c->data2; }
inline i32 word_index(const Cell* c) { return static_cast<i32>(c->data3); }

// Context views: a flag of the context! cell's header.
namespace context {
constexpr u32 CTX_ON_STACK = 0x00400000;  // values live on the argument stack (a running function's)
}  // namespace context

// Symbol views: alias id (-1 none), string cache node, name node.
namespace symbol {
inline i32 cell_alias(const Cell* c) { return static_cast<i32>(c->data1); }
inline node_t cell_cache(const Cell* c) { return c->data2; }
inline node_t cell_name(const Cell* c) { return c->data3; }
}  // namespace symbol

// True for string! and the types that share its storage.
namespace string {
inline bool any_string_q(u32 type) {
    return type == TYPE_STRING || type == TYPE_FILE || type == TYPE_URL || type == TYPE_TAG ||
           type == TYPE_EMAIL || type == TYPE_REF;
}
}  // namespace string

// money!: the sign sits in the header.
namespace money {
constexpr u32 MONEY_SIGN = 0x4000;  // header bit 14: negative amount
inline bool get_sign(const Cell* c) { return (c->header & MONEY_SIGN) != 0; }
inline void set_sign(Cell* c, bool negative) {
    c->header = negative ? (c->header | MONEY_SIGN) : (c->header & ~MONEY_SIGN);
}
}  // namespace money

inline Cell* make_cell(Cell* c, u32 header, u32 d1 = 0, u32 d2 = 0, u32 d3 = 0) {
    c->header = header;
    c->data1 = d1;
    c->data2 = d2;
    c->data3 = d3;
    return c;
}

// Sets a cell's second payload word by rewriting the whole cell in one 16-byte
// store. A cell is copied by one 16-byte load: where a part of it was stored
// just before, the processor cannot forward that store to the load, which then
// waits for the store to reach the cache.
[[gnu::always_inline]] inline void set_data2_whole(Cell* c, u32 d2) {
#ifdef __SSE2__
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));            // h d1 d2 d3
    __m128i tail = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(d2)),   // d2' d3
                                      _mm_shuffle_epi32(v, _MM_SHUFFLE(3, 3, 3, 3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c), _mm_unpacklo_epi64(v, tail));
#else
    c->data2 = d2;
#endif
}

inline Cell* copy_cell(const Cell* src, Cell* dst) {
    if (src != dst) *dst = *src;
    return dst;
}

inline void clear_cell_flag(Cell* c) { c->header &= ~FLAG_NEW_LINE; }

// A cell written by one 16-byte store. Readers copy cells whole; a cell just
// written in parts cannot be forwarded to such a copy, which then waits for
// the parts to reach the cache. For cells a return or a copy reads at once.
// (Made of two 64-bit halves, which GCC puts together in registers: a vector
// of four words it may build on the stack, in parts.)
inline Cell* put_cell(Cell* c, u32 header, u32 d1 = 0, u32 d2 = 0, u32 d3 = 0) {
#ifdef __SSE2__
    const __m128i v = _mm_set_epi64x(static_cast<long long>(u64(d2) | u64(d3) << 32),
                                     static_cast<long long>(u64(header) | u64(d1) << 32));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c), v);
    return c;
#else
    return make_cell(c, header, d1, d2, d3);
#endif
}

// put_cell of a header and data1 alone, its other words 0, put together in
// vector registers: on the call paths this costs fewer instructions than
// put_cell's 64-bit halves.
[[gnu::always_inline]] inline void whole_cell(Cell* c, u32 header, u32 d1) {
#ifdef __SSE2__
    const __m128i v = _mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(header)),
                                         _mm_cvtsi32_si128(static_cast<int>(d1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c), v);
#else
    make_cell(c, header, d1);
#endif
}
// The same from a header and data1 made in one register (data1 above).
[[gnu::always_inline]] inline void whole_cell(Cell* c, u64 header_d1) {
#ifdef __SSE2__
    _mm_storeu_si128(reinterpret_cast<__m128i*>(c), _mm_cvtsi64_si128(static_cast<long long>(header_d1)));
#else
    make_cell(c, u32(header_d1), u32(header_d1 >> 32));
#endif
}

// A series cell at another head, stored whole (see put_cell).
inline Cell* put_series_at(Cell* out, const Cell* s, u32 head) {
    return put_cell(out, s->header, head, s->data2, s->data3);
}

// A copy of a cell without its new-line flag, stored whole (see put_cell).
inline Cell* copy_cell_plain(const Cell* src, Cell* dst) {
#ifdef __SSE2__
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
    const __m128i keep = _mm_set_epi32(-1, -1, -1, static_cast<int>(~FLAG_NEW_LINE));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_and_si128(v, keep));
#else
    *dst = *src;
    dst->header &= ~FLAG_NEW_LINE;
#endif
    return dst;
}

// Typeset test: bit (0x80 >> (type % 8)) of byte (type / 8) of the typeset's payload.
inline bool typeset_has(const Cell* typeset, u32 type) {
    const u8* bits = reinterpret_cast<const u8*>(&typeset->data1);
    return type < 96 && (bits[type / 8] & (0x80 >> (type % 8)));
}

}  // namespace zav
