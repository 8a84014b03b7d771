// Hash tables: hashing, sizing, and every table kind against a simple model.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "datatypes/error.h"
#include "datatypes/map.h"
#include "datatypes/symbol.h"
#include "output_capture.h"
#include "runtime/case_folding.h"
#include "runtime/collector.h"
#include "runtime/hashtable.h"
#include "runtime/memory.h"
#include "runtime_fixture.h"

using namespace zav;
namespace ht = zav::hashtable;

namespace {

// Every test starts from empty memory, a collector cycle count of zero and a fresh symbol table,
// so the cycle bumps and symbol ids of one test never reach the next. The static helpers edit
// block buffers directly, bypassing the table code, so each test must tell the table of each
// change itself.
struct HashTableTest : ::testing::Test {
    void SetUp() override {
        test::bare_memory();
        // Tests raise this count to make node-keyed indexes rebuild. Starting at zero gives each
        // test the same baseline.
        collector::cycles = 0;
        // The symbol table starts small, so the interning test below makes it grow several times.
        symbol::init(64);
        ht::normalise_map_key = map::normalise_key;  // what map! registers at start-up
    }
    // Frees everything SetUp and the test allocated, so the next bare_memory starts from nothing.
    void TearDown() override { free_all_memory(); }

    // The buffer can move when it grows, so callers take this pointer again after any growth
    // instead of keeping an old one.
    static Cell* cells(node_t b) { return reinterpret_cast<Cell*>(GET_BUFFER(b)->head()); }
    // Counts elements, not bytes. For a cell block that is the number of 16-byte cells between
    // head and tail.
    static u32 len(node_t b) { return GET_BUFFER(b)->length(); }
    // Head position 0 and the block's node: the form ht::init and the map code take to find the
    // block a table indexes.
    static Cell block_cell(node_t b) {
        Cell c;
        make_cell(&c, TYPE_BLOCK, 0, b);
        return c;
    }
    // Opens a gap of n cells at pos (filled by the caller).
    static void open_gap(node_t b, u32 pos, u32 n) {
        // Grows the buffer until the tail plus n cells fits before data_end. Each expand_series
        // may return a moved buffer, so the head is read only after the loop. For example, with
        // length 5, pos 2 and n 3, cells 2..4 move to 5..7 and the tail grows by 48 bytes. Cells
        // 2..4 keep stale copies until the caller overwrites them.
        SeriesBuffer* buf = GET_BUFFER(b);
        while (buf->tail + n * 16 > off_of(buf->data_end())) buf = expand_series(buf, 0);
        Cell* c = reinterpret_cast<Cell*>(buf->head());
        u32 l = buf->length();
        // The source and target overlap whenever pos < length, so memmove is needed rather than
        // memcpy.
        std::memmove(c + pos + n, c + pos, (l - pos) * 16);
        buf->tail += n * 16;
    }
    // A gap at the end moves no cells; cells(b) is read after open_gap because the buffer may have
    // moved.
    static void append(node_t b, const Cell& v) {
        u32 l = len(b);
        open_gap(b, l, 1);
        cells(b)[l] = v;
    }
    // Slides the cells after the range down over it and pulls the tail back; the buffer is never
    // shrunk. The caller keeps pos + n within the length.
    static void remove(node_t b, u32 pos, u32 n) {
        SeriesBuffer* buf = GET_BUFFER(b);
        Cell* c = reinterpret_cast<Cell*>(buf->head());
        std::memmove(c + pos, c + pos + n, (buf->length() - pos - n) * 16);
        buf->tail -= n * 16;
    }
    // The value goes into data2 as its 32-bit pattern, so negative numbers wrap; model_equal
    // compares data2.
    static Cell integer(i32 v) {
        Cell c;
        make_cell(&c, TYPE_INTEGER, 0, static_cast<u32>(v));
        return c;
    }
    // Each code point takes `unit` bytes. memcpy copies the first `unit` bytes of each char32_t,
    // which hold its value on a little-endian host as long as it fits. The tail is set so the
    // length counts code points, letting the same text be built at widths 1, 2 and 4.
    static Cell string(const std::u32string& s, u32 unit = 1) {
        node_t n = alloc_codepoints(static_cast<u32>(s.size()), unit);
        SeriesBuffer* b = GET_BUFFER(n);
        for (size_t i = 0; i < s.size(); i++) std::memcpy(b->head() + i * unit, &s[i], unit);
        b->tail = b->offset + static_cast<u32>(s.size()) * unit;
        Cell c;
        make_cell(&c, TYPE_STRING, 0, n);
        return c;
    }
    // The symbol id goes in data2; the type argument lets tests make set-words and lit-words of
    // the same name.
    static Cell word(const char* name, u32 type = TYPE_WORD) {
        Cell c;
        make_cell(&c, type, 0, static_cast<u32>(symbol::make(name)));
        return c;
    }
};

// Reads from the cell's head position to the end. Each element is copied into a zeroed u32, so
// narrow units come out zero-extended.
std::u32string text(const Cell& c) {
    SeriesBuffer* b = GET_BUFFER(series_node(&c));
    std::u32string s;
    for (u32 i = series_head(&c); i < b->length(); i++) {
        u32 v = 0;
        std::memcpy(&v, b->head() + i * b->unit(), b->unit());
        s.push_back(v);
    }
    return s;
}

// The equality a hash! lookup uses (operator 0), written plainly.
bool model_equal(const Cell& a, const Cell& b) {
    // Types must match first, so a word never equals a set-word here; the random pool below holds
    // only plain words.
    if (TYPE_OF(&a) != TYPE_OF(&b)) return false;
    switch (TYPE_OF(&a)) {
        case TYPE_INTEGER: return a.data2 == b.data2;
        // Words match when both resolve to the same canonical symbol, so "alpha" and "ALPHA" are
        // equal.
        case TYPE_WORD: return symbol::resolve(a.data2) == symbol::resolve(b.data2);
        // Strings of equal length match when every code point agrees after to_lower. "abc" and
        // "ABC" match; lengths are compared first so a prefix never matches.
        case TYPE_STRING: {
            std::u32string x = text(a), y = text(b);
            if (x.size() != y.size()) return false;
            for (size_t i = 0; i < x.size(); i++)
                if (case_folding::to_lower(x[i]) != case_folding::to_lower(y[i])) return false;
            return true;
        }
        // Other kinds, such as the pool's block cells, match only when all three data words agree.
        // This makes blocks with a different head or node distinct keys.
        default: return a.data1 == b.data1 && a.data2 == b.data2 && a.data3 == b.data3;
    }
}

}  // namespace

TEST_F(HashTableTest, Murmur3MatchesReferenceVectors) {
    struct Case {
        std::vector<u8> bytes;
        u32 seed, hash;
    } cases[] = {
        {{}, 0, 0},
        {{}, 1, 0x514E28B7},
        {{}, 0xFFFFFFFF, 0x81F16F39},
        {{0xFF, 0xFF, 0xFF, 0xFF}, 0, 0x76293B50},
        {{0x21, 0x43, 0x65, 0x87}, 0, 0xF55B516B},
        {{0x21, 0x43, 0x65, 0x87}, 0x5082EDEE, 0x2362F9DE},
        {{0x21, 0x43, 0x65}, 0, 0x7E4A8634},
        {{0x21, 0x43}, 0, 0xA0F7B07A},
        {{0x21}, 0, 0x72661CF4},
        {{0, 0, 0, 0}, 0, 0x2362F9DE},
        {{0, 0, 0}, 0, 0x85F0B427},
        {{0, 0}, 0, 0x30F4C306},
        {{0}, 0, 0x514E28B7},
    };
    // The seed is global and read by murmur3, so it is saved and restored. Otherwise the later
    // hash_int checks and every other test would hash with the last case's seed.
    u32 saved = ht::seed;
    for (const Case& c : cases) {
        ht::seed = c.seed;
        EXPECT_EQ(ht::murmur3(c.bytes.data(), static_cast<u32>(c.bytes.size())), c.hash);
    }
    std::string fox = "The quick brown fox jumps over the lazy dog";
    ht::seed = 0x9747B28C;
    EXPECT_EQ(ht::murmur3(reinterpret_cast<const u8*>(fox.data()), static_cast<u32>(fox.size())), 0x2FA826CDu);
    ht::seed = saved;
    // The integer hash is the finaliser alone: murmur3 of no bytes with seed v.
    EXPECT_EQ(ht::hash_int(1), 0x514E28B7u);
    EXPECT_EQ(ht::hash_int(0), 0u);
}

TEST_F(HashTableTest, HashesAgreeAcrossCaseAndUnit) {
    Cell lower = string(U"straße"), upper = string(U"STRAßE", 2), wide = string(U"straße", 4);
    // The second argument picks the mode: with 0, case and unit width are ignored, so one-byte
    // lowercase and two-byte uppercase text hash alike.
    EXPECT_EQ(ht::hash_value(&lower, 0), ht::hash_value(&upper, 0));
    EXPECT_EQ(ht::hash_value(&lower, 0), ht::hash_value(&wide, 1));
    // In mode 1 case matters, so the same two strings hash differently.
    EXPECT_NE(ht::hash_value(&lower, 1), ht::hash_value(&upper, 1));
    Cell a = word("print"), b = word("PRINT"), c = word("Print", TYPE_SET_WORD);
    // Word hashing follows the symbol without regard to case or word kind: a word, its uppercase
    // form and a set-word agree.
    EXPECT_EQ(ht::hash_value(&a, 0), ht::hash_value(&b, 0));
    EXPECT_EQ(ht::hash_value(&a, 0), ht::hash_value(&c, 0));
    // A lookup key limited to 3 code points hashes like the 3-letter string.
    Cell key = lower;
    // Only the type and data3 change. The series is still the six-letter "straße", but data3 = 3
    // caps how much of it is hashed.
    set_type(&key, ht::TYPE_LOOKUP_KEY);
    key.data3 = 3;
    Cell str = string(U"STR");
    EXPECT_EQ(ht::hash_value(&key, 0), ht::hash_value(&str, 0));
    Cell unset, none;
    make_cell(&unset, TYPE_UNSET);
    make_cell(&none, TYPE_NONE);
    // Unset and none get fixed hashes rather than hashing their data.
    EXPECT_EQ(ht::hash_value(&unset, 0), 0xFFFFFFFEu);
    EXPECT_EQ(ht::hash_value(&none, 0), 0xFFFFFFFFu);
    // round_pow2 rounds up to a power of two and leaves exact powers as they are: 5 becomes 8, 8
    // stays 8.
    EXPECT_EQ(ht::round_pow2(1), 1u);
    EXPECT_EQ(ht::round_pow2(5), 8u);
    EXPECT_EQ(ht::round_pow2(8), 8u);
}

TEST_F(HashTableTest, SizingAndGrowth) {
    // A size of 0 gives the smallest table: 8 buckets with an upper limit of 6, three quarters of
    // the buckets.
    node_t t = ht::init(0, nullptr, ht::KIND_INT_KEY, 1);
    EXPECT_EQ(ht::record(t)->buckets, 8u);
    EXPECT_EQ(ht::record(t)->upper, 6u);
    // Six keys fill the table exactly to its limit without growing it.
    for (u32 k = 1; k <= 6; k++) ht::put_int_key(t, k);
    EXPECT_EQ(ht::record(t)->buckets, 8u);
    ht::put_int_key(t, 7);  // the seventh occupied bucket grows the table first
    EXPECT_EQ(ht::record(t)->buckets, 16u);
    // The doubled table keeps the same ratio: 16 buckets with a limit of 12. All seven keys must
    // still be found after the rehash.
    EXPECT_EQ(ht::record(t)->upper, 12u);
    for (u32 k = 1; k <= 7; k++) EXPECT_NE(ht::get_int_key(t, k), nullptr);

    // Symbol tables double a large initial size and then grow sixteenfold or more.
    node_t blk = alloc_cells(4);
    Cell bc = block_cell(blk);
    // A requested size of 4000 gives 16384 buckets for a symbol table.
    node_t s = ht::init(4000, &bc, ht::KIND_SYMBOL, 0);
    EXPECT_EQ(ht::record(s)->buckets, 16384u);
    node_t small = ht::init(4, &bc, ht::KIND_SYMBOL, 0);
    // Seven one-byte names are enough to take a 4-entry table to 256 buckets.
    for (int i = 0; i < 7; i++) ht::put_symbol(small, reinterpret_cast<const u8*>(std::to_string(i).c_str()), 1, false);
    EXPECT_EQ(ht::record(small)->buckets, 256u);

    // A map's block counts a key and a value each: its table is made for
    // the keys (1000 of them: 2048 buckets, not the 4096 of 2000 keys).
    Cell m;
    // 2000 block cells hold 1000 key/value pairs, so the table is sized for 1000 keys.
    map::make_at(&m, 0, 2000);
    EXPECT_EQ(ht::record(map::get_table(&m))->buckets, 2048u);
    // Two cells are one pair, which falls to the 8-bucket minimum.
    map::make_at(&m, 0, 2);
    EXPECT_EQ(ht::record(map::get_table(&m))->buckets, 8u);
}

TEST_F(HashTableTest, DeletedBucketIsReusedOnlyAfterAFullTurn) {
    node_t t = ht::init(0, nullptr, ht::KIND_INT_KEY, 1);
    u32 k1 = 1, k2 = 2;
    while ((ht::hash_int(k2) & 7) != (ht::hash_int(k1) & 7)) k2++;
    ht::put_int_key(t, k1);
    ht::delete_int_key(t, k1);
    // size counts live keys, so it drops to zero. occupied keeps counting the deleted bucket, as
    // the next check shows.
    EXPECT_EQ(ht::record(t)->size, 0u);
    EXPECT_EQ(ht::get_int_key(t, k1), nullptr);
    ht::put_int_key(t, k2);  // probes through k1's deleted bucket to an empty one
    // Two occupied buckets with one live key show that k2 went into a fresh bucket rather than
    // taking over the deleted one.
    EXPECT_EQ(ht::record(t)->occupied, 2u);
    EXPECT_EQ(ht::record(t)->size, 1u);
    EXPECT_NE(ht::get_int_key(t, k2), nullptr);
}

// Kind 0: a hash! block changed by appends, inserts, removals and moves,
// checked against a scan of the block after every lookup.
TEST_F(HashTableTest, HashIndexFollowsTheBlock) {
    // A fixed seed replays the same 20000 operations, so the iteration number in a failure message
    // pins down the failing step.
    std::mt19937 rng(7);
    // The pool mixes case variants of strings and words with repeated integers. Lookups in mode 0
    // must match across case, and one key often has many positions.
    std::vector<Cell> pool;
    for (i32 i = 0; i < 40; i++) pool.push_back(integer(i));
    for (const char32_t* s : {U"abc", U"ABC", U"Abc", U"xyz", U"XyZ", U"é", U"É"}) pool.push_back(string(s));
    for (const char* w : {"alpha", "ALPHA", "beta"}) pool.push_back(word(w));
    for (u32 i = 0; i < 3; i++) {
        Cell b;
        make_cell(&b, TYPE_BLOCK, i, 1000 + i);  // node keys: the table carries a serial
        pool.push_back(b);
    }
    node_t blk = alloc_cells(4);
    Cell bc = block_cell(blk);
    // A hash! table over the block, empty at the start: every cell the loop adds has to be put
    // explicitly.
    node_t t = ht::init(0, &bc, ht::KIND_HASH, 0);
    // Guards against n = 0, where rng() % n would divide by zero.
    auto rnd = [&](u32 n) { return n ? static_cast<u32>(rng() % n) : 0u; };
    // Indexes n new cells one at a time. Status 2 means the put rebuilt the table from the whole
    // block, so the remaining cells are already in and putting them again would count them twice.
    auto put_range = [&](u32 pos, u32 n) {
        for (u32 i = 0; i < n; i++) {
            int status;
            ht::put_value(t, cells(blk) + pos + i, &status);
            if (status == 2) break;  // rebuilt from the whole block
        }
    };
    // rnd(100) chooses the operation: below 30 append, 30 to 39 insert, 40 to 51 remove a range,
    // 52 to 55 delete one key, 56 to 60 move, 61 and 62 a collection, and the rest lookups. A
    // block shorter than 4 always gets an append, so removals and moves have cells to work on.
    for (int iter = 0; iter < 20000; iter++) {
        u32 l = len(blk);
        u32 op = rnd(100);
        if (op < 30 || l < 4) {
            u32 n = 1 + rnd(3);
            for (u32 i = 0; i < n; i++) append(blk, pool[rnd(pool.size())]);
            put_range(l, n);
        } else if (op < 40) {
            u32 n = 1 + rnd(3), pos = rnd(l + 1);
            // The gap is opened and filled first. refresh with +n then shifts the entries of the l
            // - pos cells that followed pos, and must report 0. Only after that are the new cells
            // put, so their entries never clash with the old ones being renumbered.
            open_gap(blk, pos, n);
            for (u32 i = 0; i < n; i++) cells(blk)[pos + i] = pool[rnd(pool.size())];
            ASSERT_EQ(ht::refresh(t, static_cast<i32>(n), pos, l - pos, false), 0);
            put_range(pos, n);
        } else if (op < 52) {
            u32 pos = rnd(l), n = std::min(1 + rnd(3), l - pos);
            // refresh with -n runs before the cells are taken out, while they are still in place.
            // Its last argument is true, and the size check below shows it drops the n removed
            // entries besides shifting the l - pos - n cells after them.
            ht::refresh(t, -static_cast<i32>(n), pos + n, l - pos - n, true);
            remove(blk, pos, n);
        } else if (op < 56) {
            u32 pos = rnd(l);
            // The entry is deleted through the cell while it is still in the block. The later
            // refresh, with false, only renumbers the cells behind it by -1.
            ht::delete_key(t, cells(blk) + pos);
            remove(blk, pos, 1);
            ht::refresh(t, -1, pos + 1, l - pos - 1, false);
        } else if (op < 61) {
            // count is 1 to 4 but never more than the length, src leaves room for count cells, and
            // dst is any position. A dst inside the range leaves the block unchanged, yet ht::move
            // is still called with it.
            u32 count = 1 + rnd(std::min(l, 4u)), src = rnd(l - count + 1), dst = rnd(l);
            if (!(dst >= src && dst < src + count)) {
                Cell* c = cells(blk);
                // With dst below src the range rotates down to start at dst. Otherwise its last
                // cell lands at dst: for src 1, count 2 and dst 4, rotating [1,5) puts old cells 3
                // and 4 at 1 and 2, and old cells 1 and 2 at 3 and 4.
                if (dst < src) std::rotate(c + dst, c + src, c + src + count);
                else std::rotate(c + src, c + src + count, c + dst + 1);
            }
            ht::move(t, dst, src, count);
        } else if (op < 63) {
            collector::cycles++;  // after a collection, node-keyed indexes rebuild on next use
        } else {
            // Scans the block for the position ht::get should return, or -1 when none qualifies.
            // pos is where the search starts, skip is the stride, last asks for the final match,
            // and reverse searches backward from just before pos.
            Cell key = pool[rnd(pool.size())];
            i32 pos = static_cast<i32>(rnd(l + 1)), skip = 1 + static_cast<i32>(rnd(3));
            bool last = rnd(4) == 0, reverse = rnd(4) == 0;
            i64 want = -1;
            for (u32 p = 0; p < l; p++) {
                if (!model_equal(cells(blk)[p], key)) continue;
                // Forward candidates are pos, pos + skip, and so on. Backward candidates are pos -
                // 1, pos - 1 - skip, and so on. For pos 5, skip 2 and reverse, only cells 4, 2 and
                // 0 count.
                i64 d = reverse ? pos - i64(p) - 1 : i64(p) - pos;
                if (d < 0 || d % skip) continue;
                // A plain forward search keeps the lowest match. With reverse or last the highest
                // wins: for reverse that is the match nearest pos, for last the farthest.
                if (want < 0 || ((reverse || last) ? p > want : p < want)) want = p;
            }
            Cell* got = ht::get(t, &key, pos, skip, 0, last, reverse);
            // -1 stands for "not found" on both sides of the comparison.
            ASSERT_EQ(got ? got - cells(blk) : -1, want) << "iteration " << iter;
        }
        // After every operation the table must hold exactly one entry per cell, duplicates
        // included.
        ASSERT_EQ(ht::record(t)->size, len(blk)) << "iteration " << iter;
    }
    // The block keys in the pool make the table record a serial. Next, the table is cleared over
    // the whole block before the block is emptied, leaving no entries.
    EXPECT_NE(ht::record(t)->serial, 0u);
    // "ABC" is found in a hash! holding only "abc".
    ht::clear(t, 0, len(blk));
    remove(blk, 0, len(blk));
    EXPECT_EQ(ht::record(t)->size, 0u);
    append(blk, string(U"abc"));
    // Only "abc" is indexed, so any hit for "ABC" must come from the case-free comparison.
    ht::put(t, cells(blk));
    Cell key = string(U"ABC");
    EXPECT_EQ(ht::get(t, &key, 0, 1, 0, false, false), cells(blk));
    // Mode 2 compares strictly, so the same key is not found.
    EXPECT_EQ(ht::get(t, &key, 0, 1, 2, false, false), nullptr);  // strict equality
}

TEST_F(HashTableTest, HashCopyIsIndependent) {
    node_t blk = alloc_cells(8);
    for (i32 v : {1, 2, 2, 3}) append(blk, integer(v));
    Cell bc = block_cell(blk);
    // Given an existing block, init indexes its four cells at once, the duplicate 2s included.
    node_t t = ht::init(8, &bc, ht::KIND_HASH, 0);
    node_t blk2 = copy_series(GET_BUFFER(blk));
    // The copy is tied to the copied block, so positions found through it point into blk2.
    node_t c = ht::copy(t, blk2);
    ht::delete_key(t, cells(blk) + 1);
    ht::delete_key(t, cells(blk) + 2);
    Cell two = integer(2);
    // Both 2s are deleted from the original only.
    EXPECT_EQ(ht::get(t, &two, 0, 1, 0, false, false), nullptr);
    EXPECT_EQ(ht::get(c, &two, 0, 1, 0, false, false), cells(blk2) + 1);
    // In the copy the first match for 2 is cell 1 and, with last set, cell 2: its entries survived
    // the deletions in the original.
    EXPECT_EQ(ht::get(c, &two, 0, 1, 0, true, false), cells(blk2) + 2);
    EXPECT_EQ(ht::record(c)->size, 4u);
}

TEST_F(HashTableTest, MapBuiltFromBlockCollapsesDuplicateKeys) {
    node_t blk = alloc_cells(16);
    // Six pairs, where a set-word and a lit-word both name a, and "k" appears twice beside "K".
    // Map keys are compared by kind of word and with case for strings.
    Cell pairs[][2] = {
        {word("a", TYPE_SET_WORD), integer(1)}, {word("b", TYPE_SET_WORD), integer(2)},
        {word("a", TYPE_LIT_WORD), integer(3)}, {string(U"k"), integer(4)},
        {string(U"K"), integer(5)},             {string(U"k"), integer(6)},
    };
    for (auto& p : pairs) {
        append(blk, p[0]);
        append(blk, p[1]);
    }
    Cell bc = block_cell(blk);
    // Building a map table over the block merges duplicate keys in place. A later duplicate's
    // value overwrites the first pair's value and the pair itself goes. Traced: a:1 b:2 a:3 leaves
    // a with 3 in cell 1, and "k" 4 then "k" 6 leaves 6 in cell 5. So 12 cells shrink to 8 holding
    // 4 keys.
    node_t t = ht::init(6, &bc, ht::KIND_MAP, 0);
    ASSERT_EQ(len(blk), 8u);  // a: 3  b: 2  "k" 6  "K" 5
    EXPECT_EQ(ht::record(t)->size, 4u);
    Cell* c = cells(blk);
    // The merged key keeps the kind it first had: a set-word, though the later duplicate was a
    // lit-word.
    EXPECT_EQ(TYPE_OF(&c[0]), u32(TYPE_SET_WORD));
    EXPECT_EQ(c[1].data2, 3u);
    EXPECT_EQ(c[5].data2, 6u);
    EXPECT_EQ(c[7].data2, 5u);
    // A word key of any kind finds the set-word; the key stays as it was given.
    Cell a = word("a");
    // Mode 2 (strict) still finds the set-word for a plain word, and the lookup leaves the given
    // cell's type untouched.
    EXPECT_EQ(ht::get(t, &a, 0, 1, 2, false, false), cells(blk));
    EXPECT_EQ(TYPE_OF(&a), u32(TYPE_WORD));
    Cell upper = word("A");
    // A word differing only in case is strict-different, but mode 0 finds it.
    EXPECT_EQ(ht::get(t, &upper, 0, 1, 2, false, false), nullptr);
    EXPECT_EQ(ht::get(t, &upper, 0, 1, 0, false, false), cells(blk));
    // The string keys are private copies.
    EXPECT_NE(series_node(&c[4]), series_node(&pairs[3][0]));
    // find-next walks the keys equal without case: "k" and "K".
    Cell k = string(U"k");
    // find_next keeps its place in these three values between calls, starting from bucket -1 and
    // returning null when done. The order of hits follows the buckets, so they are sorted before
    // comparing.
    i32 bucket = -1, start = 0, step = 0;
    std::vector<u32> seen;
    while (Cell* f = ht::find_next(t, &k, &bucket, &start, &step)) seen.push_back(static_cast<u32>(f - cells(blk)));
    std::sort(seen.begin(), seen.end());
    // Cells 4 and 6 are the "k" and "K" keys.
    EXPECT_EQ(seen, (std::vector<u32>{4, 6}));
    // A key of a datatype a map cannot hold is refused.
    Cell bad;
    // The native key is appended with a value at cells 8 and 9, and putting cell 8 throws with the
    // id invalid-path.
    make_cell(&bad, TYPE_NATIVE);
    append(blk, bad);
    append(blk, integer(0));
    EXPECT_THROW(ht::put(t, cells(blk) + 8), Throw);
    EXPECT_STREQ(error::last.id, "invalid-path");
}

TEST_F(HashTableTest, MapAgainstModel) {
    std::mt19937 rng(11);
    node_t blk = alloc_cells(4);
    Cell bc = block_cell(blk);
    node_t t = ht::init(0, &bc, ht::KIND_MAP, 0);
    std::unordered_map<i32, i32> model;
    for (int iter = 0; iter < 20000; iter++) {
        // Keys are drawn from 3000 values, so over 20000 rounds most are put, deleted and put
        // again many times.
        i32 k = static_cast<i32>(rng() % 3000), v = static_cast<i32>(rng());
        Cell key = integer(k);
        Cell* found = ht::get(t, &key, 0, 1, 2, false, false);
        if (rng() % 4 == 0) {
            // Deleting a map key keeps the pair in the block and findable: the final check reads a
            // zero value header as not live. A later lookup finds the same pair, so writing its
            // value brings it back in place.
            ht::delete_key(t, &key);
            model.erase(k);
        } else if (found) {
            found[1] = integer(v);  // a removed pair comes back with its new value
            model[k] = v;
        } else {
            u32 l = len(blk);
            append(blk, key);
            append(blk, integer(v));
            // The pair is appended and then registered by its key cell; the value sits in the next
            // cell.
            ht::put(t, cells(blk) + l);
            model[k] = v;
        }
    }
    for (i32 k = 0; k < 3000; k++) {
        Cell key = integer(k);
        Cell* f = ht::get(t, &key, 0, 1, 2, false, false);
        // A found pair whose value header is zero is a deleted one.
        bool live = f && f[1].header != 0;
        ASSERT_EQ(live, model.count(k) == 1) << k;
        if (live) { ASSERT_EQ(static_cast<i32>(f[1].data2), model[k]); }
    }
    // After clear_map no key is found and the size is zero.
    ht::clear_map(t);
    Cell key = integer(model.begin()->first);
    EXPECT_EQ(ht::get(t, &key, 0, 1, 2, false, false), nullptr);
    EXPECT_EQ(ht::record(t)->size, 0u);
}

TEST_F(HashTableTest, SymbolInterningAndAliases) {
    // Three case variants: the first one made, "Foo", is the canonical one.
    i32 foo = symbol::make("Foo"), FOO = symbol::make("FOO"), foo2 = symbol::make("foo");
    EXPECT_EQ(symbol::make("Foo"), foo);
    // The canonical symbol has no alias (-1); the later variants point at it, and resolve follows
    // the alias.
    EXPECT_EQ(symbol::get_alias(foo), -1);
    EXPECT_EQ(symbol::get_alias(FOO), foo);
    EXPECT_EQ(symbol::get_alias(foo2), foo);
    EXPECT_EQ(symbol::resolve(foo2), foo);
    // count() is the newest id: a fresh symbol gets count + 1, as the make_boot check and the
    // model below rely on.
    u32 n = symbol::count();
    EXPECT_EQ(symbol::make_boot("fOO"), foo);  // loose: an existing case variant
    EXPECT_EQ(symbol::count(), n);
    EXPECT_EQ(symbol::make_boot("bar"), static_cast<i32>(n) + 1);
    i32 e1 = symbol::make("\xC3\xA9"), e2 = symbol::make("\xC3\x89");  // é, É: not folded
    EXPECT_NE(e1, e2);
    EXPECT_EQ(symbol::get_alias(e2), -1);
    // The name is kept as written, not folded.
    EXPECT_STREQ(symbol::get_c_string(FOO), "FOO");

    // Many names with case variants against a model; the table grows several times.
    std::mt19937 rng(3);
    std::map<std::string, i32> ids;
    std::map<std::string, i32> first_variant;  // lowered name -> earliest id
    // The model begins with the symbols already made, so the loop can meet their names again.
    for (auto& [name, id] : std::map<std::string, i32>{{"Foo", foo}, {"FOO", FOO}, {"foo", foo2}}) ids[name] = id;
    first_variant["foo"] = foo;
    first_variant["bar"] = static_cast<i32>(n) + 1;
    ids["bar"] = first_variant["bar"];
    for (int i = 0; i < 30000; i++) {
        // Only the leading 'w' is a letter and can be uppercased, so each number has at most two
        // variants, such as "w123" and "W123".
        std::string name = "w" + std::to_string(rng() % 12000);
        for (char& ch : name)
            if (rng() % 3 == 0) ch = static_cast<char>(std::toupper(ch));
        std::string low = name;
        for (char& ch : low) ch = static_cast<char>(std::tolower(ch));
        // A name seen before must come back with its old id; a new one gets the next id.
        i32 id = symbol::make(name.c_str());
        auto it = ids.find(name);
        if (it != ids.end()) {
            ASSERT_EQ(id, it->second) << name;
            continue;
        }
        ASSERT_EQ(static_cast<u32>(id), symbol::count()) << name;
        ids[name] = id;
        auto fv = first_variant.find(low);
        // A new name's alias is the id of the first variant made with the same lowered text, or -1
        // if it is the first.
        ASSERT_EQ(symbol::get_alias(id), fv == first_variant.end() ? -1 : fv->second) << name;
        if (fv == first_variant.end()) first_variant[low] = id;
    }
    // Every name, variants included, reads back exactly as it was made.
    for (auto& [name, id] : ids) ASSERT_STREQ(symbol::get_c_string(id), name.c_str());
    // Thousands of names push the table beyond 16384 buckets.
    EXPECT_GT(ht::record(symbol::table)->buckets, 16384u);
}

// Names are lowered for hashing four bytes at a time: every ASCII letter in
// every position folds, the bytes beside 'A' and 'Z' and non-ASCII bytes do not.
TEST_F(HashTableTest, EveryLetterFoldsInEveryPosition) {
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    // Lengths 1 to 9 put letters in every byte of a four-byte group and leave every possible
    // partial group at the end.
    for (size_t len = 1; len <= 9; len++) {
        for (size_t shift = 0; shift < letters.size(); shift++) {
            std::string low, up;
            // 7 and 26 share no factor, so across the 26 shifts each position holds every letter
            // once.
            for (size_t k = 0; k < len; k++) low += letters[(shift + k * 7) % letters.size()];
            up = low;
            // All letters here are ASCII lowercase, so subtracting 32 gives the uppercase letter.
            for (char& c : up) c = static_cast<char>(c - 32);
            i32 a = symbol::make(low.c_str()), b = symbol::make(up.c_str());
            // The two names are distinct symbols, but the uppercase one must resolve to the
            // lowercase one.
            ASSERT_NE(a, b) << up;
            ASSERT_EQ(symbol::resolve(b), symbol::resolve(a)) << up;
        }
    }
    // Pairs 32 apart that are not letters stay apart.
    for (const char* pair : {"@`", "[{", "]}", "^~", "\\|"}) {
        // The differing byte sits third in an eight-byte name, inside the first four-byte group.
        std::string x = std::string("ab") + pair[0] + "cdefg", y = std::string("ab") + pair[1] + "cdefg";
        ASSERT_NE(symbol::resolve(symbol::make(x.c_str())), symbol::resolve(symbol::make(y.c_str()))) << x;
    }
    // The two names differ in one byte above ASCII, so they must not be folded together.
    i32 hi1 = symbol::make("xy\xC3\x81zw"), hi2 = symbol::make("xy\xC3\xA1zw");
    EXPECT_NE(symbol::resolve(hi1), symbol::resolve(hi2));
}

TEST_F(HashTableTest, ContextWordLists) {
    node_t words = alloc_cells(4);
    Cell wc = block_cell(words);
    // A symbol table over a words block, with no entries at the start.
    node_t t = ht::init(0, &wc, ht::KIND_SYMBOL, 0);
    node_t ctx = alloc_cells(2);
    std::mt19937 rng(5);
    // Two models: exact positions by symbol, and the first position per canonical symbol for
    // case-free lookups.
    std::map<i32, i32> exact;        // symbol -> position
    std::map<i32, i32> by_resolved;  // resolved symbol -> first position
    for (int i = 0; i < 5000; i++) {
        std::string name = "v" + std::to_string(rng() % 1500);
        // Half the names get an uppercase first letter, a case variant of the same number.
        if (rng() % 2) name[0] = 'V';
        i32 sym = symbol::make(name.c_str());
        bool ci = rng() % 2;
        bool add = rng() % 3 != 0;
        i32 pos = -2;
        // With ci set the lookup ignores case. A nonzero context asks for a missing word to be
        // added, its position returned through pos. The result is the position found, or -1.
        i32 got = ht::get_ctx(t, static_cast<u32>(sym), ci, add ? ctx : 0, &pos);
        auto& m = ci ? by_resolved : exact;
        i32 key = ci ? symbol::resolve(sym) : sym;
        auto it = m.find(key);
        if (it != m.end()) {
            ASSERT_EQ(got, it->second) << name << " ci " << ci;
        } else {
            // A miss returns -1 whether or not the word is then added.
            ASSERT_EQ(got, -1) << name;
            if (add) {
                // An added word is appended as the last cell of the words block, holding the
                // context, the symbol and its own index.
                ASSERT_EQ(pos, static_cast<i32>(len(words)) - 1);
                Cell* w = cells(words) + pos;
                ASSERT_EQ(word_ctx(w), ctx);
                ASSERT_EQ(static_cast<i32>(word_symbol(w)), sym);
                ASSERT_EQ(word_index(w), pos);
                exact[sym] = pos;
                // emplace leaves an existing canonical entry alone, so the case-free model keeps
                // the first position, as the table does.
                by_resolved.emplace(symbol::resolve(sym), pos);
            }
        }
    }
    // Each cell in the words block has exactly one entry.
    EXPECT_EQ(ht::record(t)->size, len(words));
}

TEST_F(HashTableTest, IntKeyedEntriesAgainstModel) {
    for (u32 kind : {u32(ht::KIND_INT_KEY), u32(ht::KIND_OWNERSHIP)}) {
        std::mt19937 rng(kind);
        // Entries of the int-key kind carry one value cell and ownership entries carry two.
        u32 vk = kind == ht::KIND_INT_KEY ? 1 : 2;
        node_t t = ht::init(0, nullptr, kind, vk);
        std::unordered_map<u32, u32> model;
        for (int iter = 0; iter < 30000; iter++) {
            // Keys are multiples of 16 starting at 0x10000, so there are 4000 distinct keys.
            u32 k = rng() % 4000 * 16 + 0x10000;  // node-like keys
            u32 op = rng() % 10;
            if (op < 5) {
                // put_int_key returns the entry's value cells; a newly made entry starts with an
                // unset first cell.
                Cell* v = ht::put_int_key(t, k);
                if (!model.count(k)) { ASSERT_EQ(TYPE_OF(v), u32(TYPE_UNSET)); }
                u32 val = static_cast<u32>(rng());
                // Value cell i holds val + i, so the lookup checks the last cell against val + vk
                // - 1.
                for (u32 i = 0; i < vk; i++) v[i] = integer(static_cast<i32>(val + i));
                model[k] = val;
            } else if (op < 8) {
                Cell* v = ht::delete_int_key(t, k);
                // A delete returns non-null exactly when the key was present.
                ASSERT_EQ(v != nullptr, model.erase(k) == 1);
            } else if (op < 9) {
                Cell* v = ht::get_int_key(t, k);
                auto it = model.find(k);
                ASSERT_EQ(v != nullptr, it != model.end());
                if (v) { ASSERT_EQ(v[vk - 1].data2, it->second + vk - 1); }
            } else if (rng() % 50 == 0) {
                collector::cycles++;  // the index is rebuilt from the entries on next use
            }
            // The table's size tracks the live keys after every step.
            ASSERT_EQ(ht::record(t)->size, model.size());
        }
        // The entry block holds no more than the live entries since the last compaction. The bound
        // counts 1 + vk cells per entry and allows four times the largest number of distinct keys.
        for (auto& [k, val] : model) {
            Cell* v = ht::get_int_key(t, k);
            ASSERT_NE(v, nullptr);
            ASSERT_EQ(v[0].data2, val);
        }
        // The entry block holds no more than the live entries since the last compaction.
        EXPECT_LT(len(ht::record(t)->block), 4 * 4000u * (1 + vk));
    }
}

TEST_F(HashTableTest, IntegerTableAgainstModel) {
    std::mt19937 rng(9);
    // A size of 0 gives 8 buckets, as with the node-based tables.
    ht::IntTable* t = ht::make_int(0);
    EXPECT_EQ(t->buckets, 8u);
    std::unordered_map<u32, u32> model;
    for (int iter = 0; iter < 50000; iter++) {
        // Keys are multiples of 7 below 35000, so they repeat often.
        u32 k = rng() % 5000 * 7, op = rng() % 10;
        if (op < 5) {
            u32 v = static_cast<u32>(rng());
            ht::put_int(t, k, v);
            model[k] = v;
        } else if (op < 7) {
            ht::delete_int(t, k);
            model.erase(k);
        } else {
            u32* v = ht::get_int(t, k);
            auto it = model.find(k);
            ASSERT_EQ(v != nullptr, it != model.end());
            // find_int and get_int must agree on whether a key is present.
            ASSERT_EQ(ht::find_int(t, k) >= 0, it != model.end());
            if (v) { ASSERT_EQ(*v, it->second); }
        }
        ASSERT_EQ(t->size, model.size());
    }
    std::unordered_map<u32, u32> walked;
    // Walking starts from nullptr, and each step gets a pointer to a key with its value after it.
    // The walk must yield every live pair exactly once.
    for (u32* p = ht::next_int(t, nullptr); p; p = ht::next_int(t, p)) walked[p[0]] = p[1];
    EXPECT_EQ(walked, model);
    ht::clear_int(t);
    // After clear_int the walk is empty and no key is found.
    EXPECT_EQ(ht::next_int(t, nullptr), nullptr);
    EXPECT_EQ(ht::get_int(t, model.begin()->first), nullptr);
    ht::free_int(t);
}

TEST_F(HashTableTest, DumpListsDeletedThenAliveBuckets) {
    node_t t = ht::init(0, nullptr, ht::KIND_INT_KEY, 1);
    // Keys 1 to 3 go in and 2 is deleted, leaving one deleted and two live buckets to list.
    for (u32 k = 1; k <= 3; k++) ht::put_int_key(t, k);
    ht::delete_int_key(t, 2);
    // The dump's text is captured and checked only for the two headings, their order and the line
    // counts under each.
    std::string out = zav::testing::capture_output([&] { ht::dump(t); });
    size_t deleted = out.find("== Deleted keys ==\n"), alive = out.find("== Alive keys ==\n");
    ASSERT_NE(deleted, std::string::npos);
    ASSERT_NE(alive, std::string::npos);
    EXPECT_LT(deleted, alive);
    auto lines = [](const std::string& s) { return std::count(s.begin(), s.end(), '\n'); };
    EXPECT_EQ(lines(out.substr(deleted, alive - deleted)), 2);  // heading + one deleted bucket
    EXPECT_EQ(lines(out.substr(alive)), 3);                    // heading + two live buckets
}
