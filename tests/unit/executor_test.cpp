// The executor's internals a script cannot reach: the call records it keeps
// while a call's arguments run.
#include <gtest/gtest.h>

#include <string>

#include "datatypes/context.h"
#include "datatypes/string.h"
#include "datatypes/symbol.h"
#include "evaluator/call_record.h"
#include "evaluator/executor.h"
#include "evaluator/interpreter.h"
#include "load_helper.h"
#include "runtime/collector.h"
#include "runtime/stack.h"
#include "runtime_fixture.h"
#include "test_util.h"

using namespace zav;

namespace {

struct ExecutorTest : RuntimeTest {
    void SetUp() override {
        RuntimeTest::SetUp();
        reset();
    }
    void TearDown() override {
        executor::use(false);
        reset();
    }
    static void reset() {
        stack::frame_top = stack::frame_base;
        stack::arguments = stack::top = stack::bottom;
    }
    static std::string run(const char* text) {
        reset();
        Cell con = test::word_cell("console");
        stack::mark_kind5(&con);
        Cell code = *test::load(text);
        try {
            interpreter::eval(&code, true);
        } catch (Throw& t) {
            return "throw " + std::to_string(t.value);
        }
        return test::mold(stack::arguments);
    }
    static Cell global(const char* name) { return *context::get_global(symbol::make(name)); }
    // The disassembly of the block a global word holds, its lines as text.
    static std::string disassembly(const char* name) {
        Cell block = global(name);
        Cell text;
        string::make_at(&text, 256);
        collector::Guard hold(&text);
        executor::disassemble(&block, &text);
        // Molded, its line ends written ^/ (or kept, in braces).
        std::string lines = test::mold(&text);
        for (size_t at; (at = lines.find("^/")) != std::string::npos;) lines.replace(at, 2, "\n");
        return lines;
    }
};

// A call's record is kept in a table slot that another callee may take
// while the call's arguments run: the call must go on with its own
// callee's shape (here its locals), not the other's.
TEST_F(ExecutorTest, ACallKeepsItsOwnCalleesLocalsWhateverItsArgumentsCall) {
    // A call in the body between the store of a local and its read pushes
    // over the local where the frame was laid short.
    ASSERT_EQ(run("a: func [x /local l] [l: x + 1 b 5 l] b: func [y] [y * 2] a 1"), "2");
    Cell a = global("a");
    // Each function made is kept, so that the next takes other nodes.
    ASSERT_EQ(run("made: copy [] 0"), "0");
    bool collide = false;
    for (int i = 0; i < 5000 && !collide; i++) {
        ASSERT_EQ(run("b: func [y] [y * 2] append made :b b 1"), "2");
        Cell b = global("b");
        collide = interpreter::record_slot(&a, TYPE_FUNCTION) == interpreter::record_slot(&b, TYPE_FUNCTION);
    }
    ASSERT_TRUE(collide);
    executor::use(true);
    // The block runs often enough for its form and its calls' records.
    EXPECT_EQ(run("c: [a b 1] r: copy [] loop 4 [append r do c] r"), "[3 3 3 3]");
}

// Every instruction of the table is reached: a block run often enough shows
// its statements' trees in its disassembly.
TEST_F(ExecutorTest, ABlockRunOftenShowsEveryInstructionInItsDisassembly) {
    executor::use(true);
    // Words that held values when `tests` was compiled come to hold `if`
    // and a function: their nodes go the generic way, the reference
    // walker's. A refinement path's call is a node. A number operator of
    // word operands starts as the variant of their types; one whose operand
    // changes type becomes OPERATOR. An object's field through a path of two
    // words is read and stored where it was last found. An exit is made
    // without its native's frame.
    ASSERT_EQ(run("g: func [a] [a] o: make object! [v: 2] w: 1 "
                  "code: [x: 1 + 2 (x) if x > 1 [g x] :g g x o/v o/v: x y: x * 0.5 z: w + 1] "
                  "c: k: 0 r: copy [] tests: [append/only r c x > 1 [g x] append/only r k x] "
                  "n: 0 loop 4 [do code do tests n: n + 1 if n = 2 [c: :if k: :g w: 1.5]] "
                  "stop: [n: n + 1 if n < 6 [continue] break] loop 3 [n: 0 while [true] stop] x"),
              "3");
    std::string lines = disassembly("code");
    for (const char* line : {"statement 0: SET@0(OPERATOR@1(LITERAL@1 LITERAL@3))\n", "statement 4: PAREN@4\n",
                             "statement 5: BRANCH@5(INT_OPERATOR@6(WORD@6 LITERAL@8) LITERAL@9)\n",
                             "statement 10: GENERIC\n", "statement 11: CALL@11(WORD@12)\n", "statement 13: FIELD@13\n",
                             "statement 14: SET_FIELD@14(WORD@15)\n",
                             "statement 16: SET@16(FLOAT_OPERATOR@17(WORD@17 LITERAL@19))\n",
                             "statement 20: SET@20(OPERATOR@21(WORD@21 LITERAL@23))\n"})
        EXPECT_NE(lines.find(line), std::string::npos) << line << "in\n" << lines;
    lines = disassembly("tests");
    EXPECT_NE(lines.find("statement 0: CALL@0(WORD@1 WORD@2)\n"), std::string::npos) << lines;
    lines = disassembly("stop");
    EXPECT_NE(lines.find("statement 9: EXIT@9\n"), std::string::npos) << lines;
}

// A statement first reached before its callee was ever called is compiled
// again at its next run, once the generic way's call has made the callee's
// record: it does not stay the generic way for good.
TEST_F(ExecutorTest, AStatementCompiledBeforeItsCalleesFirstCallIsCompiledAgain) {
    executor::use(true);
    ASSERT_EQ(run("h: func [a] [a + 1] code: [if stop [return 0] h 1] f: does [do code] "
                  "r: copy [] stop: true loop 2 [append r f] stop: false loop 3 [append r f] r"),
              "[0 0 2 2 2]");
    const std::string lines = disassembly("code");
    EXPECT_NE(lines.find("statement 3: CALL@3(LITERAL@4)"), std::string::npos) << lines;
}

}  // namespace
