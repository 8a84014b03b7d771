// Case folding: two-level tables for the BMP, sorted pair lists above it.
#include "runtime/case_folding.h"

namespace zav::case_folding {

namespace {

u32 astral(const CasePair* list, u32 count, u32 cp) {
    // The list is sorted by code point, so an empty list or a code point outside its first and
    // last entries returns unchanged without scanning.
    if (count == 0 || cp < list[0].from || cp > list[count - 1].from) return cp;
    for (u32 i = 0; i < count; i++) {
        if (list[i].from == cp) return list[i].to;
        if (list[i].from > cp) break;
    }
    return cp;
}

inline u32 bmp(const BmpTable& t, u32 cp) {
    // The high byte picks the block and the low byte the entry; an entry of 0 means no mapping, so
    // the code point is returned as is.
    u32 to = t.to[t.block[cp >> 8]][cp & 0xFF];
    return to ? to : cp;
}

}  // namespace

u32 change_char(u32 cp, int upper) {
    if (cp <= 0xFFFF) return bmp(upper ? upper_table : lower_table, cp);
    return upper ? astral(upper_astral, upper_astral_count, cp) : astral(lower_astral, lower_astral_count, cp);
}

u32 to_upper(u32 cp) {
    if (cp <= 0xFFFF) return bmp(upper_table, cp);
    return change_char(cp, 1);
}

u32 swap_char(u32 cp) {
    // Lower case is looked up only when upper case leaves the code point unchanged.
    u32 up = to_upper(cp);
    return up != cp ? up : change_char(cp, 0);
}

}  // namespace zav::case_folding
