// Case folding: code point to upper or lower case through two BMP tables
// built when compiled and two short sorted lists for the code points above 0xFFFF.
#pragma once
#include "runtime/common.h"

namespace zav::case_folding {

struct CasePair {
    u32 from;
    u32 to;
};

// The generated pair lists (runtime/case_tables.cpp), each sorted by code point.
extern const CasePair upper_bmp[];
extern const u32 upper_bmp_count;
extern const CasePair upper_astral[];
extern const u32 upper_astral_count;
extern const CasePair lower_bmp[];
extern const u32 lower_bmp_count;
extern const CasePair lower_astral[];
extern const u32 lower_astral_count;

// A BMP pair list as a table in two levels: the code point's high byte picks
// a block of 256 (block 0, all zero, for every block without a mapping),
// its low byte the entry; 0 = unchanged. About 12 KB, read-only in the
// image: a run touches only the pages of the scripts it meets, and start-up
// fills nothing (direct tables of the whole BMP took 512 KB).
constexpr u32 BMP_BLOCKS = 24;  // Unicode 11.0 maps code points in 21 blocks
struct BmpTable {
    u8 block[256];
    u16 to[BMP_BLOCKS][256];
};
template <u32 N>
consteval BmpTable bmp_table(const CasePair (&pairs)[N]) {
    BmpTable t{};
    u32 used = 1;
    for (const CasePair& p : pairs) {
        u32 high = p.from >> 8;
        if (!t.block[high]) t.block[high] = static_cast<u8>(used++);
        // Not a constant (a compile error) if the table is too small or a mapping leaves the BMP.
        if (used > BMP_BLOCKS || p.from > 0xFFFF || p.to > 0xFFFF) throw "case table does not fit";
        t.to[t.block[high]][p.from & 0xFF] = static_cast<u16>(p.to);
    }
    return t;
}
extern const BmpTable upper_table;
extern const BmpTable lower_table;

// The mapped code point (upper: 1 upper case, 0 lower case); unchanged when it has no mapping.
u32 change_char(u32 cp, int upper);
u32 to_upper(u32 cp);
// ASCII inline (hashing and comparing keys folds every character); the
// tables give the same there.
inline u32 to_lower(u32 cp) { return cp < 0x80 ? (cp - 'A' < 26u ? cp + 32 : cp) : change_char(cp, 0); }
// The upper case when it differs from the code point, else the lower case.
u32 swap_char(u32 cp);

}  // namespace zav::case_folding
