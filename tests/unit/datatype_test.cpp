// The datatype registry and datatype! values.
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "datatypes/datatype.h"
#include "datatypes/string.h"
#include "runtime/cell.h"
#include "runtime_fixture.h"
#include "test_util.h"

using namespace zav;

namespace {

using test::text_of;

// Empty fixture: each test here gets RuntimeTest's setup and teardown under the DatatypeTest suite
// name.
struct DatatypeTest : RuntimeTest {};

}  // namespace

TEST_F(DatatypeTest, FormMoldCompare) {
    Cell dt;
    collector::GuardedCell buf_root;  // text_of allocates: the collector must see the buffer
    Cell& buf = buf_root.value;
    datatype::make_at(&dt, TYPE_INTEGER);
    datatype::records[TYPE_INTEGER].name = "integer!";
    // Form writes only this many characters of the name, so it drops the "!": "integer" takes 7 of
    // the 100-character limit and leaves 93, mold writes all 8 of "integer!" and leaves 92, and
    // mold/all writes 11 and leaves 89.
    datatype::records[TYPE_INTEGER].length = 7;
    struct Case {
        int kind;  // 0 form, 1 mold, 2 mold/all
        const char* expect;
    } cases[] = {{0, "integer"}, {1, "integer!"}, {2, "#(integer!)"}};
    for (const Case& c : cases) {
        // A fresh buffer for each case, so text_of sees only this case's output.
        string::zs_make_at(&buf, 16);
        i32 left = c.kind == 0 ? datatype::form(&dt, &buf, nullptr, 100)
                               : datatype::mold(&dt, &buf, false, c.kind == 2, false, nullptr, 100, 0);
        EXPECT_EQ(text_of(&buf), c.expect);
        EXPECT_EQ(left, 100 - static_cast<i32>(std::strlen(c.expect)));
    }
    Cell other, i;
    datatype::make_at(&other, TYPE_INTEGER);
    make_cell(&i, TYPE_INTEGER, 0, 5);
    // Another datatype! cell of the same type compares as 0, while the integer! value gives 1
    // under COMP_EQUAL and -2 under COMP_LESSER.
    EXPECT_EQ(datatype::compare(&dt, &other, COMP_EQUAL), 0);
    EXPECT_EQ(datatype::compare(&dt, &i, COMP_EQUAL), 1);
    EXPECT_EQ(datatype::compare(&dt, &i, COMP_LESSER), -2);
}

TEST_F(DatatypeTest, InheritanceCopiesTheParentRow) {
    datatype::register_type(55, 0, "parent!", {own<ACT_COMPARE>(datatype::compare)});
    InheritAll slots;
    slots.set(empty<ACT_FORM>());
    // The child takes every slot from type 55 except ACT_FORM, which it sets empty.
    datatype::register_type(56, 55, "child!", slots.slots);
    EXPECT_EQ(datatype::action_table[56][ACT_COMPARE], A<ACT_COMPARE>(datatype::compare));
    EXPECT_EQ(datatype::action_table[56][ACT_FORM], nullptr);
    EXPECT_EQ(datatype::action_table[56][ACT_MOLD], nullptr);  // not given by the parent either
}

// A faulty registration is a build fault: reported, and the process stops with a non-zero status.
TEST_F(DatatypeTest, RegistrationFaultsStopTheProcess) {
    // Each case pairs a registration that must fail with the first line it must print.
    struct Case {
        void (*registration)();
        const char* report;
    } cases[] = {
        {[] { datatype::register_type(55, 0, "twice!", {own<ACT_FORM>(datatype::form), inherit<ACT_MAKE>()}); },
         "*** Datatype Error: inherited action without a parent for type: 55, slot: 1\n"},
        {[] { datatype::register_type(55, 0, "twice!", {own<ACT_FORM>(datatype::form), own<ACT_FORM>(datatype::form)}); },
         "*** Datatype Error: action slot given twice for type: 55, slot: 5\n"},
        {[] { datatype::records[55] = {}; datatype::register_type(56, 55, "orphan!", {}); },
         "*** Datatype Error: parent not registered for type: 56, slot: 0\n"},
    };
    for (const Case& c : cases) {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t pid = fork();
        // The child sends its stdout into the pipe. If the registration returns, _exit(0) gives a
        // zero status, which fails the check at 88, and it skips the test framework's exit
        // handlers.
        if (pid == 0) {
            dup2(fds[1], 1);
            c.registration();
            _exit(0);
        }
        // The parent closes its write end so that read reaches end-of-file once the child exits;
        // otherwise the loop at 84 would block.
        close(fds[1]);
        std::string out;
        char buf[256];
        for (ssize_t r; (r = read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, r);
        close(fds[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_NE(WEXITSTATUS(status), 0) << c.report;
        // Only the first line is compared. With no newline, find gives npos, the +1 wraps to 0,
        // and the empty result fails the check.
        EXPECT_EQ(out.substr(0, out.find('\n') + 1), c.report);
    }
}

// The whole-cell rewrite of a payload word keeps the header's flags and the
// other words, at any 4-byte alignment a cell may have.
TEST(CellTest, SetData2WholeKeepsTheOtherWords) {
    alignas(16) u32 words[12] = {};
    // Offsets 0 to 3 put the cell at byte 0, 4, 8 and 12 of a 16-aligned block; at offset 3 the
    // word after the cell is words[7], still inside the array.
    for (int offset = 0; offset < 4; offset++) {
        Cell* c = reinterpret_cast<Cell*>(words + offset);
        make_cell(c, TYPE_INTEGER | FLAG_NEW_LINE, 0xA1A2A3A4, 7, 0xD1D2D3D4);
        // The sentinel is set after make_cell, so any write past the cell's four words would
        // change it.
        words[offset + 4] = 0x5EE5;  // the word after the cell
        set_data2_whole(c, 0xFFFFFFFE);
        EXPECT_EQ(c->header, TYPE_INTEGER | FLAG_NEW_LINE);
        EXPECT_EQ(c->data1, 0xA1A2A3A4u);
        EXPECT_EQ(c->data2, 0xFFFFFFFEu);
        EXPECT_EQ(c->data3, 0xD1D2D3D4u);
        EXPECT_EQ(words[offset + 4], 0x5EE5u);
    }
}
