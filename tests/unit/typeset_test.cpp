// typeset! values: making, membership, set operations, mold and compare,
// and the named typesets made at start-up.
#include <string>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "runtime/stack.h"
#include "load_helper.h"
#include "datatypes/cycles.h"
#include "runtime/cell.h"
#include "runtime_fixture.h"
#include "test_util.h"

using namespace zav;

namespace {

// Boots the runtime, then puts stack::arguments and stack::top back at stack::bottom so that every
// push in a test starts from an empty data stack. It also calls cycles::reset before any value is
// made or molded.
struct TypesetTest : RuntimeTest {
    void SetUp() override {
        RuntimeTest::SetUp();
        stack::arguments = stack::top = stack::bottom;
        cycles::reset();
    }
};

// Loads the spec text as a block and makes a typeset from it with no target cell. Any error in the
// spec comes out as a language error, which error_of turns into "category/id".
Cell* make_ts(const char* spec_text) {
    Cell* spec = test::load(spec_text);
    return typeset::make(nullptr, spec, TYPE_TYPESET);
}

using test::error_of;

using test::DT;

}  // namespace

TEST_F(TypesetTest, MakeAndMold) {
    struct Case {
        const char* spec;
        const char* mold;
    } cases[] = {
        {"", "make typeset! []"},
        {"integer! float!", "make typeset! [integer! float!]"},
        {"float! integer! float!", "make typeset! [integer! float!]"},  // type-id order, no repeats
        {"block! any-word!", "make typeset! [block! word! set-word! lit-word! get-word!]"},
    };
    // For a typeset, mold and form give the same text. The cases cover an empty spec, a repeated
    // type, and a named typeset that expands into its member types.
    for (const Case& c : cases) {
        Cell* ts = make_ts(c.spec);
        EXPECT_EQ(test::mold(ts), c.mold) << c.spec;
        EXPECT_EQ(test::form(ts), c.mold) << c.spec;
    }
    Cell* ts = make_ts("integer! float!");
    Cell* buf = stack::push_star();
    string::zs_make_at(buf, 16);
    // With the third argument true, mold writes only the member names into the pushed string,
    // "integer! float!", without the make typeset! [...] wrapper that test::mold shows.
    typeset::mold(ts, buf, true, false, false, nullptr, 1000, 0);
    EXPECT_EQ(test::form(buf), "integer! float!");
}

TEST_F(TypesetTest, MakeErrors) {
    // An integer inside the spec block is reported as invalid-arg. An integer given as the whole
    // spec is bad-to-arg instead.
    EXPECT_EQ(error_of([] { make_ts("1"); }), "script/invalid-arg");
    EXPECT_EQ(error_of([] {
                  Cell i;
                  make_cell(&i, TYPE_INTEGER, 0, 3);
                  typeset::make(nullptr, &i, TYPE_TYPESET);
              }),
              "script/bad-to-arg");
    // A typeset spec is answered as it is.
    Cell* ts = make_ts("integer!");
    // The same pointer comes back, so no new cell is made for a typeset spec.
    EXPECT_EQ(typeset::make(nullptr, ts, TYPE_TYPESET), ts);
}

TEST_F(TypesetTest, FindAndCount) {
    Cell* ts = make_ts("integer! char!");
    Cell i = DT(TYPE_INTEGER), s = DT(TYPE_STRING);
    // Each find is passed a fresh copy of ts. data1 of the cell it returns is 1 for a member type
    // and 0 otherwise.
    Cell r = *ts;
    EXPECT_EQ(typeset::find(&r, &i, nullptr, false, false, false, false, nullptr, nullptr, false, false, false,
                            false)->data1, 1u);
    r = *ts;
    EXPECT_EQ(typeset::find(&r, &s, nullptr, false, false, false, false, nullptr, nullptr, false, false, false,
                            false)->data1, 0u);
    Cell n;
    make_cell(&n, TYPE_INTEGER, 0, 3);
    // A search value that is not a datatype, here the integer 3, raises invalid-arg.
    EXPECT_EQ(error_of([&] {
                  Cell t = *ts;
                  typeset::find(&t, &n, nullptr, false, false, false, false, nullptr, nullptr, false, false, false,
                                false);
              }),
              "script/invalid-arg");
    EXPECT_EQ(typeset::count_types(ts), 2u);
    Cell* blk = stack::push_star();
    make_cell(blk, TYPE_UNSET);
    // to_block fills the unset cell with the member datatypes in type-id order, so char! comes
    // before integer!, against the spec order.
    typeset::to_block(ts, blk);
    EXPECT_EQ(test::mold(blk), "[char! integer!]");
}

// The mask call paths test argument types with says what membership says,
// for each type id it covers.
TEST_F(TypesetTest, TypeMaskMatchesMembership) {
    for (const char* spec : {"integer! char!", "unset! none! logic!", "any-type!", "block! paren! string!"}) {
        Cell* ts = make_ts(spec);
        const u64 mask = typeset::type_mask(ts);
        // Bit t of the 64-bit mask must match has() for every type id t from 0 to 63. This holds
        // for a small set, the low ids unset/none/logic, the full any-type! and a set of series
        // types.
        for (u32 t = 0; t < 64; t++) EXPECT_EQ(mask >> t & 1, typeset::has(ts, t) ? 1u : 0u) << spec << " type " << t;
    }
}

TEST_F(TypesetTest, SetOperations) {
    struct Case {
        i32 op;
        const char* a;
        const char* b;
        const char* result;
    } cases[] = {
        {9, "integer! float!", "float! string!", "make typeset! [string! integer! float!]"},
        {10, "integer! float!", "float! string!", "make typeset! [float!]"},
        {11, "integer! float!", "float! string!", "make typeset! [integer!]"},
        {12, "integer! float!", "float! string!", "make typeset! [string! integer!]"},
        {8, "integer! float!", "float! string!", "make typeset! [integer! float!]"},
        {5, "integer!", "char!", "make typeset! [char! integer!]"},
        {6, "integer! char!", "char!", "make typeset! [char!]"},
        {7, "integer! char!", "char! none!", "make typeset! [none! integer!]"},
    };
    for (const Case& c : cases) {
        stack::arguments = stack::top = stack::bottom;
        // a and b are copied into locals before the second reset, so they outlive whatever making
        // them left on the stack. do_set_op then reads exactly these two pushed arguments.
        Cell a = *make_ts(c.a), b = *make_ts(c.b);
        stack::arguments = stack::top = stack::bottom;
        stack::push(&a);
        stack::push(&b);
        EXPECT_EQ(test::mold(typeset::do_set_op(c.op)), c.result) << c.op;
    }
    // A datatype second operand is a one-type typeset.
    stack::arguments = stack::top = stack::bottom;
    Cell a = *make_ts("integer!"), d = DT(TYPE_FLOAT);
    stack::arguments = stack::top = stack::bottom;
    stack::push(&a);
    stack::push(&d);
    // A datatype in the second place works like a one-type typeset, so float! joins integer!.
    EXPECT_EQ(test::mold(typeset::or_t()), "make typeset! [integer! float!]");
    stack::arguments = stack::top = stack::bottom;
    stack::push(&a);
    Cell n;
    // Here the second argument is none instead of a typeset or datatype, which raises invalid-arg.
    make_cell(stack::push_star(), TYPE_NONE);
    EXPECT_EQ(error_of([] { typeset::do_set_op(9); }), "script/invalid-arg");
    (void)n;
}

TEST_F(TypesetTest, ComplementAndCompare) {
    Cell a = *make_ts("integer! float!");
    Cell b = a;
    typeset::complement(&b);
    EXPECT_FALSE(typeset::has(&b, TYPE_INTEGER));
    EXPECT_TRUE(typeset::has(&b, TYPE_STRING));
    EXPECT_TRUE(typeset::has(&b, 95));  // bits above the highest type id invert too
    typeset::complement(&b);
    // A second complement gives back a strictly equal typeset.
    EXPECT_EQ(typeset::compare(&a, &b, COMP_STRICT_EQUAL), 0);
    Cell c = *make_ts("integer!");
    // compare answers 1 under COMP_EQUAL when the sets differ. It answers -2 both for COMP_LESSER
    // and when the other operand is a block rather than a typeset.
    EXPECT_EQ(typeset::compare(&a, &c, COMP_EQUAL), 1);
    EXPECT_EQ(typeset::compare(&c, &a, COMP_SORT), -1);  // fewer types first
    EXPECT_EQ(typeset::compare(&a, &c, COMP_LESSER), -2);
    Cell* blk = test::load("integer!");
    EXPECT_EQ(typeset::compare(&a, blk, COMP_EQUAL), -2);
}

TEST_F(TypesetTest, FunctionArgumentTypes) {
    Cell* out = block::push_only_star(2);
    Cell* spec = test::load("integer! [ignored] any-word!");
    // The result is written into out. The nested block [ignored] adds no type, and any-word!
    // expands into its four word types.
    Cell* ts = typeset::make_from_block(out, spec);
    EXPECT_EQ(test::mold(ts), "make typeset! [integer! word! set-word! lit-word! get-word!]");
    // A word whose value is a word names an object class.
    Cell w = *block::zs_head(test::load("foo"));
    context::set_global(symbol::make("klass"), &w);
    Cell* obj = typeset::make_from_block(out, test::load("klass"));
    EXPECT_TRUE(typeset::has(obj, TYPE_OBJECT));
    EXPECT_EQ(error_of([&] { typeset::make_from_block(out, test::load("\"text\"")); }),
              "script/invalid-type-spec");
    Cell* def = typeset::make_default(out);
    // The default argument typeset admits none! and event! but leaves out unset!.
    EXPECT_FALSE(typeset::has(def, TYPE_UNSET));
    EXPECT_TRUE(typeset::has(def, TYPE_NONE));
    EXPECT_TRUE(typeset::has(def, TYPE_EVENT));
}

TEST_F(TypesetTest, NamedTypesetsAreGlobalWords) {
    struct Case {
        const char* name;
        u32 in;
        u32 out;
    } cases[] = {
        {"any-word!", TYPE_GET_WORD, TYPE_REFINEMENT}, {"all-word!", TYPE_ISSUE, TYPE_STRING},
        {"any-block!", TYPE_SET_PATH, TYPE_STRING},   {"any-list!", TYPE_HASH, TYPE_PATH},
        {"series!", TYPE_BINARY, TYPE_CHAR},          {"any-string!", TYPE_REF, TYPE_BINARY},
        {"number!", TYPE_PERCENT, TYPE_MONEY},        {"scalar!", TYPE_MONEY, TYPE_STRING},
        {"any-function!", TYPE_OP, TYPE_OBJECT},      {"any-object!", TYPE_ERROR, TYPE_MAP},
        {"any-type!", TYPE_UNSET, TYPE_SYMBOL_ID},    {"default!", TYPE_NONE, TYPE_UNSET},
        {"immediate!", TYPE_TYPESET, TYPE_BLOCK},     {"any-point!", TYPE_POINT3D, TYPE_PAIR},
    };
    for (const Case& c : cases) {
        Cell w;
        make_cell(&w, TYPE_WORD, context::global, static_cast<u32>(symbol::make(c.name)), 0xFFFFFFFF);
        // Each name must already hold a typeset in the global context. The check covers one type
        // inside it and one outside it.
        Cell* ts = context::get_global(symbol::make(c.name));
        ASSERT_EQ(TYPE_OF(ts), u32(TYPE_TYPESET)) << c.name;
        EXPECT_TRUE(typeset::has(ts, c.in)) << c.name;
        EXPECT_FALSE(typeset::has(ts, c.out)) << c.name;
    }
}
