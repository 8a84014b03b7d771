// libFuzzer target: arbitrary text through load-json. Text that reads as a
// value must be written by to-json (unless it holds an infinity) and read
// back to an equal value, compact and pretty with ASCII escapes alike. Every
// key of the value and of each value read back must be named, character for
// character (a word's name as it forms), as a member of the text; and, where
// the text repeats no name (no member's value is replaced by a later one),
// each member of the text must be a key. A language error is a normal
// outcome; a crash, hang, sanitizer report, leak or broken round trip is a
// finding.
#include "fuzz/library_harness.h"

static const char* const PROGRAM = R"(
    ; the member names of JSON text, each decoded as a JSON string
    ws: charset " ^-^M^/"
    text-names: func [text /local out s e] [
        out: copy []
        parse text [any [
            s: {"} any [{\} skip | not {"} skip] {"} e: any ws opt [":" (append out load-json copy/part s e)]
            | skip
        ]]
        sort/case out
    ]
    ; the names of every key of every map in a value
    value-names: func [v /local out walk] [
        out: copy []
        walk: func [v] [
            case [
                map? :v [
                    foreach k words-of v [append out either string? k [k] [form k]]
                    foreach x values-of v [walk :x]
                ]
                block? :v [foreach x v [walk :x]]
            ]
        ]
        walk :v
        sort/case out
    ]
    names-kept?: func [names v /local left] [
        v: value-names :v
        if (length? names) = length? unique/case names [return (mold/all names) == mold/all v]
        left: copy names
        foreach n v [either left: find/case head left n [remove left] [return false]]
        true
    ]
    v: load-json fuzz-text
    if all [not error? :v  text: attempt [to-json :v]] [
        names: text-names fuzz-text
        unless names-kept? names :v [fuzz-finding: reduce [fuzz-text names]]
        back: load-json text
        unless (mold/all :v) == mold/all :back [fuzz-finding: reduce [fuzz-text text]]
        unless names-kept? names :back [fuzz-finding: reduce [fuzz-text text names]]
        back: load-json to-json/pretty/ascii :v "  "
        unless (mold/all :v) == mold/all :back [fuzz-finding: reduce [fuzz-text]]
        unless names-kept? names :back [fuzz-finding: reduce [fuzz-text names]]
    ]
)";

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zav::fuzz::LibraryHarness* harness = new zav::fuzz::LibraryHarness(PROGRAM);
    harness->run(data, size);
    return 0;
}
