// Replays the evaluation fuzzer's findings (tests/fuzz-corpus/eval/): each
// input ran into a crash, a sanitizer report, a hang or corrupted state once;
// now each must end as a normal outcome and leave the runtime usable.
#include <dirent.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datatypes/integer.h"
#include "evaluator/loop_plan.h"
#include "evaluator/executor.h"
#include "fuzz/eval_diff.h"
#include "runtime/collector.h"
#include "fuzz/eval_sandbox.h"
#include "runtime_fixture.h"

namespace {

using namespace zav;

struct EvalFuzzTest : RuntimeTest {};

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A program's outcome in the sandbox with loop plans or without.
fuzz::Outcome run_planned(fuzz::EvalSandbox& sandbox, const std::string& text, bool plans) {
    interpreter::plans_off = !plans;
    fuzz::Outcome o;
    sandbox.run(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &o);
    interpreter::plans_off = false;
    return o;
}

TEST_F(EvalFuzzTest, CorpusReplaysWithoutFault) {
    std::string here = __FILE__;
    std::string dir = here.substr(0, here.rfind("/unit/")) + "/fuzz-corpus/eval";
    DIR* d = opendir(dir.c_str());
    ASSERT_NE(d, nullptr) << dir;
    Cell* top = stack::top;
    CallFrame* frames = stack::frame_top;
    int files = 0;
    {
        fuzz::EvalSandbox sandbox;
        while (dirent* e = readdir(d)) {
            if (e->d_name[0] == '.') continue;
            std::string data = read_file(dir + "/" + e->d_name);
            files++;
            sandbox.run(reinterpret_cast<const uint8_t*>(data.data()), data.size());
            EXPECT_EQ(stack::top, top) << e->d_name;
            EXPECT_EQ(stack::frame_top, frames) << e->d_name;
            // The runtime still evaluates: a set-word and an addition.
            const char probe[] = "fuzz-probe: 40 + 2";
            sandbox.run(reinterpret_cast<const uint8_t*>(probe), sizeof probe - 1);
            Cell* v = context::get_global(symbol::make("fuzz-probe"));
            ASSERT_EQ(TYPE_OF(v), TYPE_INTEGER) << e->d_name;
            EXPECT_EQ(integer::get(v), 42) << e->d_name;
        }
    }
    closedir(d);
    EXPECT_GT(files, 0);
}

// Legitimate programs that would run for minutes or take gigabytes are
// stopped by the sandbox's budgets, and the next run starts afresh.
TEST_F(EvalFuzzTest, BudgetsStopEndlessAndHugePrograms) {
    fuzz::EvalSandbox sandbox;
    auto run = [&](const char* text) { sandbox.run(reinterpret_cast<const uint8_t*>(text), std::strlen(text)); };
    auto global = [](const char* name) { return context::get_global(symbol::make(name)); };
    struct Case {
        const char* program;
        const char* unset_word;  // set only if the program ran to its end (a name no other test sets)
    };
    const Case cases[] = {
        {"n: 0 loop 100000000 [n: n + 1] fuzz-done: 1", "fuzz-done"},
        {"f: func [] [try [loop 100000000 []]] loop 100 [f] fuzz-done: 1", "fuzz-done"},
        {"parse [] [while [(0)]] fuzz-done: 1", "fuzz-done"},
        {"fuzz-huge: append/dup copy [] 1 50000000", "fuzz-huge"},
        {"b: copy [] loop 1000 [append b make string! 1000000] fuzz-done: 1", "fuzz-done"},
    };
    // The loop ran a while before it was stopped.
    run(cases[0].program);
    ASSERT_EQ(TYPE_OF(global("n")), TYPE_INTEGER);
    EXPECT_GT(integer::get(global("n")), 1000);
    for (const Case& c : cases) {
        run(c.program);
        EXPECT_EQ(TYPE_OF(global(c.unset_word)), TYPE_UNSET) << c.program;
        run("fuzz-probe: 40 + 2");
        ASSERT_EQ(TYPE_OF(global("fuzz-probe")), TYPE_INTEGER) << c.program;
        EXPECT_EQ(integer::get(global("fuzz-probe")), 42) << c.program;
    }
}

// The differential mode: the fuzzer's findings and the table of code that
// changes while it runs give the same output, value and error with the fast
// paths and under the reference evaluator; a difference is reported.
TEST_F(EvalFuzzTest, EvaluatorsAgreeOnTheCorpusAndOnChangingCode) {
    std::string here = __FILE__;
    std::string tests = here.substr(0, here.rfind("/unit/"));
    std::vector<std::string> inputs;
    DIR* d = opendir((tests + "/fuzz-corpus/eval").c_str());
    ASSERT_NE(d, nullptr);
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') inputs.push_back(read_file(tests + "/fuzz-corpus/eval/" + e->d_name));
    closedir(d);
    // The table of changing code a case at a time, each after the table's
    // helper (without the script's header line, whose first word the
    // sandbox would not know): a case whose run is not compared (one that
    // reaches the machine stack's limit) leaves the others compared. With
    // a collection at every allocation it runs whole, once: that pass looks
    // for faults of the collector, not differences.
    std::string table = read_file(tests + "/scripts/changing-code/code-words-and-operators.zav");
    const size_t body = table.find('\n') + 1, first = table.find("\nt [") + 1;
    ASSERT_GT(first, body);
    const std::string helper = table.substr(body, first - body);
    if (collector::stress) {
        inputs.push_back(table.substr(body));
    } else {
        for (size_t at = first; at < table.size();) {
            size_t end = table.find('\n', at);
            if (end == std::string::npos) end = table.size();
            if (table.compare(at, 3, "t [") == 0) inputs.push_back(helper + table.substr(at, end - at) + "\n");
            at = end + 1;
        }
    }
    fuzz::EvalSandbox sandbox;
    auto differ = [&](const std::string& text) {
        return fuzz::evaluators_differ(sandbox, reinterpret_cast<const uint8_t*>(text.data()), text.size());
    };
    for (const std::string& input : inputs) EXPECT_EQ(differ(input), "") << input.substr(0, 200);
    // The executor against the reference walker, their steps compared too.
    executor::use(true);
    for (const std::string& input : inputs) EXPECT_EQ(differ(input), "") << input.substr(0, 200);
    executor::use(false);
    // What is compared: the output, then the value or the error's fields.
    auto outcome = [&](const char* text) {
        fuzz::Outcome o;
        sandbox.run(reinterpret_cast<const uint8_t*>(text), std::strlen(text), &o);
        return o;
    };
    fuzz::Outcome o = outcome("print 1 + 2 [1.5]");
    EXPECT_EQ(o.text, "3\n\nresult: [1.5]\nprinted bytes: 2");
    EXPECT_TRUE(o.comparable);
    o = outcome("print 1 f: does [2 + \"a\"] f");
    EXPECT_NE(o.text.find("\nid: invalid-type\n"), std::string::npos) << o.text;
    EXPECT_NE(o.text.find("\nnear: [2 + \"a\"]\n"), std::string::npos) << o.text;
    EXPECT_FALSE(outcome("forever []").comparable);
    // Recursion without end: the reference evaluator's larger C++ frames reach
    // the machine stack's limit before the language's frame limit, where
    // the fast paths stop; only the error's id would be the same.
    EXPECT_EQ(differ("r: try [g: func [n] [either n < 1 [0] [(g n - 1) + g n - 0]] g 3] print mold/flat :r"), "");
}

// The loop shapes each body below runs in.
const char* const loop_shapes[] = {"loop 10 [%s]", "foreach i [1 2 3 4 5 6 7 8 9 10] [%s]", "while [n < 10] [%s]"};

// The program gives the same output and takes the same budget steps with
// loop plans as without (a first run with plans reads them); the planned outcome.
fuzz::Outcome same_with_plans(fuzz::EvalSandbox& sandbox, const std::string& program) {
    run_planned(sandbox, program, true);
    const fuzz::Outcome lean = run_planned(sandbox, program, false), planned = run_planned(sandbox, program, true);
    EXPECT_EQ(planned.text, lean.text) << program;
    EXPECT_EQ(planned.steps, lean.steps) << program;
    return planned;
}

// Each group of loop bodies below runs with and without loop plans and must
// print the same and take the same budget steps either way. Conditionals of
// every kind (simple, stored, function-call conditions) with branches that
// store, exit or are made after the run, each taken at a run the plan makes
// and at one it does not.
TEST_F(EvalFuzzTest, LoopConditionalsTakeTheSameStepsHoweverTheyRun) {
    const char* conditionals[] = {
        "if n > T [m: 1]", "if n > T [continue]", "if n > T [break]", "if n > T [exit]", "if n > T [m: 1 break]",
        "if n > T [return n + 1]", "if k: n > T [continue]", "if k: n > T [m: 1]", "either n > T [break] [m: 1]",
        "either n > T [m: 1] [break]", "either k: n > T [break] [m: 1]", "unless n < T [break]",
        "unless k: n < T [continue]", "if f n T [m: 1]", "if f n T [continue]", "if f n T [break]",
        "if f n T [return 1]", "if f n T [exit]", "if f n T [m: 1 m: 2 break]", "if (f n T) [break]",
        "either f n T [continue] [n: n + 0]", "either f n T [n: n + 0] [continue]", "unless g n T [return n]",
        "if k: f n T [m: 1]", "if k: f n T [continue]", "either k: f n T [break] [m: 2]",
        "unless k: f n T [exit]", "if k: f n T [append b n]", "if k: f n T [do []]", "if f n T [append b n]",
        "if f n T [do [] break]", "if all [f n T n > 2] [break]", "if any [n > 20 f n T] [continue]",
        "if k: select b n + T [continue]", "either k: pick b n + T [break] [m: 2]", "if find b n + T [break]"};
    const auto& loops = loop_shapes;
    fuzz::EvalSandbox sandbox;
    for (const char* c : conditionals) {
        for (const char* loop : loops) {
            for (const char* t : {"9", "7"}) {
                std::string body = "n: n + 1 " + std::string(c) + " n: n + 0";
                for (size_t at; (at = body.find('T')) != std::string::npos;) body.replace(at, 1, t);
                char text[512];
                std::snprintf(text, sizeof text, loop, body.c_str());
                const std::string program =
                    "f: func [x t] [x > t] g: func [x t] [x <= t] b: [17 18 19 20] "
                    "r: func [] [m: 0 n: 0 k: 0 " + std::string(text) + " reduce [n m k b]] print mold r";
                // A first run makes the call records a later one finds
                // (a path taken before a native's first call counts apart).
                EXPECT_GT(same_with_plans(sandbox, program).steps, 0u) << program;
            }
        }
    }
}

// A set-word's value with a reader's call as an operand.
TEST_F(EvalFuzzTest, LoopSetWordsOfReaderCallsTakeTheSameStepsHoweverTheyRun) {
    const auto& loops = loop_shapes;
    fuzz::EvalSandbox sandbox;
    const char* values[] = {"s: s + pick b n", "s: s * 1 + pick b n", "s: s + pick b n * 1", "s: n % length? b",
                            "s: n + (n * 2) + length? b", "s: n + length? find c \"e\""};
    for (const char* v : values) {
        for (const char* loop : loops) {
            char text[512];
            std::snprintf(text, sizeof text, loop, ("n: n + 1 " + std::string(v)).c_str());
            const std::string program =
                "b: [1 2 3 4 5 6 7 8 9 10] c: \"abcdefgh\" r: func [] [s: 0 n: 0 " + std::string(text) + " s] print r";
            same_with_plans(sandbox, program);
        }
    }
}

// `try` and `catch` of a block, one simple value or a function's call a
// plan makes without the guard's frames, or not (an error raised in it,
// by its last operator or in the function, a throw, a store), as a
// statement or a set-word's value, alone or over an operator.
TEST_F(EvalFuzzTest, LoopTriesAndCatchesTakeTheSameStepsHoweverTheyRun) {
    const auto& loops = loop_shapes;
    fuzz::EvalSandbox sandbox;
    const char* guarded[] = {"r: try [1000 % (n % 3 * 7 + (n - 1 % 11 * 2))]",
                             "r: try [1000 % (n % 3)]",
                             "r: catch [n * 2 + 1]",
                             "try [n + 1]",
                             "catch [n]",
                             "r: try [pick b n]",
                             "r: try [n > 4]",
                             "r: try [1 / (n - 5)]",
                             "r: try [n / (n % 3)]",
                             "r: try [n + \"a\"]",
                             "r: try [n + (\"a\" * n)]",
                             "try [1.5 / (n % 2)]",
                             "r: try [n // (n % 2)]",
                             "r: try [n / (n % 3) + 1]",
                             "r: try [n: n + 0]",
                             "r: catch [if n > 5 [throw n] 0]",
                             "r: try [f n 5]",
                             "r: try [g n]",
                             "r: try [g n - 1 * 2]",
                             "r: try [f n 5 n]",
                             "r: try [c n]",
                             "try [c n]",
                             "r: try [d n]",
                             "r: try [e n]",
                             "r: catch [c n]",
                             "r: try [o n]",
                             "r: catch [g n]",
                             "try [g n]",
                             "r: try [h n]",
                             "r: try [k n]",
                             "r: catch [k n]",
                             "r: try [(g n) + 1]",
                             "s: s + try [n]",
                             "r: try [b/1 + n]",
                             "r: try []"};
    for (const char* v : guarded) {
        for (const char* loop : loops) {
            char text[512];
            const std::string body = "n: n + 1 " + std::string(v) + " s: s + either integer? :r [r] [1]";
            std::snprintf(text, sizeof text, loop, body.c_str());
            const std::string program =
                "b: [1 2 3 4 5 6 7 8 9 10] f: func [x t] [x > t] g: func [x] [if x > 6 [do make error! \"big\"] x] "
                "h: func [x] [m: x * 2] k: func [x] [if even? x [throw x] x + 1] "
                "c: func [x] [if even? x [do make error! \"even\"] x] err: make error! \"kept\" "
                "d: func [x] [unless odd? x [do err] x] o: func [x] [either x > 4 [do make error! \"big\"] [x + 1]] e: func [x] [if even? x [do make error! [user message]] x] "
                "run: func [] [s: 0 n: 0 r: 0 " +
                                        std::string(text) + " reduce [s n :r]] print mold run";
            same_with_plans(sandbox, program);
        }
    }
}

// A statement of a loop native taking a lit-word (an inner loop): its
// word laid as it stands, the inner body run, broken out of, failing on
// a value it cannot add, or the word given by a paren.
TEST_F(EvalFuzzTest, InnerLoopsTakeTheSameStepsHoweverTheyRun) {
    fuzz::EvalSandbox sandbox;
    const char* inner[] = {"foreach v row [s: s + v]",
                           "foreach v row [s: s + v if v > 2 [break]]",
                           "foreach [a b] row [s: s + a]",
                           "repeat i n [s: s + i]",
                           "foreach v row [s: s + v] s: s + 1",
                           "s: s + 1 foreach v row [if v > 3 [continue] s: s + v]",
                           "foreach v row [s: s + f v 1]",
                           "foreach ('v) row [s: s + v]",
                           "foreach v row [s: s + v] if n > 2 [break]",
                           "foreach v join row n [s: s + v]",
                           "loop length? row [s: s + 1]",
                           "repeat i length? row [s: s + i if i = 2 [s: s + 100]]",
                           "loop 2 [repeat i 2 [s: s + i]]",
                           "repeat i 3 [s: s + (i * 1000000000)]"};
    for (const char* v : inner) {
        for (const char* loop : {"foreach row rows [n: n + 1 %s]", "foreach row rows [%s]", "loop 3 [row: first rows %s]"}) {
            for (const char* rows : {"[[1 2 3] [4 5] [] [6]]", "[[1 2 3] [4 \"x\"] [6]]"}) {
                char text[512];
                std::snprintf(text, sizeof text, loop, v);
                const std::string program = "f: func [x t] [x + t] rows: " + std::string(rows) +
                                            " run: func [] [s: 0 n: 0 " + std::string(text) +
                                            " reduce [s n]] print mold try [run]";
                same_with_plans(sandbox, program);
            }
        }
    }
}

// A loop native called by a statement of a function's body, not a
// plan's (its first run a walk of its body's plan where that holds):
// ended by its walk, a break, a continue, a return, a stop inside a run
// (a call the plan does not make) or an error; over a string, from a
// float count, of no runs, and with an operator or none after it.
TEST_F(EvalFuzzTest, LoopsStartedByAFunctionsStatementsTakeTheSameStepsHoweverTheyRun) {
    fuzz::EvalSandbox sandbox;
    const char* started[] = {"foreach v row [s: s + v]",
                             "foreach v row [s: s + v if v > 2 [break]]",
                             "foreach v row [if v = 2 [continue] s: s + v]",
                             "foreach v row [s: s + v if v > 4 [return s]]",
                             "foreach v row [s: s + v if v = 3 [s: s + f v 1]]",
                             "foreach v row [s: s + v if v = 6 [s: s + length? form v]]",
                             "foreach v row [s: s + v]  s: s + 1",
                             "foreach v \"abc\" [s: s + 1]",
                             "repeat i n + 2 [s: s + i]",
                             "repeat i 3.5 [s: s + i if i = 2 [continue] s: s + 10]",
                             "repeat i 0 [s: s + 1]",
                             "repeat i length? row [if i = 2 [break] s: s + i]",
                             "loop 4 [s: s + 1 if s > 100 [break]]",
                             "loop 3 [n: n + 1 if n = 2 [continue] s: s + n]",
                             "loop -1 [s: s + 1]",
                             "s: foreach v row [s + v]",
                             "foreach v row [s: s + v] + 1"};
    for (const char* v : started) {
        for (const char* rows : {"[1 2 3 4 5 6]", "[1 2 \"x\" 4]"}) {
            const std::string program = "f: func [x t] [x + t] row: " + std::string(rows) +
                                        " run: func [] [s: 0 n: 1 " + std::string(v) +
                                        " reduce [s n]] print mold try [run] print mold try [run]";
            same_with_plans(sandbox, program);
        }
    }
}

// A set-word's value that is a function's call by word or through a
// path naming refinements, alone or as an operator's right operand: its
// body a conditional of simple branches, one that fails on a value, the
// function made anew mid-loop (its refinements moved, one the path names
// gone, or of another arity), and a path of no function.
TEST_F(EvalFuzzTest, LoopCallsThroughRefinementPathsTakeTheSameStepsHoweverTheyRun) {
    const auto& loops = loop_shapes;
    fuzz::EvalSandbox sandbox;
    const char* fn_values[] = {"s: s + f n", "s: s * 2 + f n", "s: f/double n", "s: s + f/double n",
                               "s: s + f/double/half n - 1", "s: s + f/half/double n", "s: 1 + f/double n * 2",
                               "s: s + k/double n", "s: s + f/triple n", "s: s + f/double f n",
                               "s: s + o/double n", "s: s + f/double (n)"};
    const char* remakes[] = {"",
                             "if n = 4 [f: func [x /half /double] [either double [x * 3] [x]]]",
                             "if n = 4 [f: func [x /double] [x]]",
                             "if n = 4 [f: func [x y /double /half] [x + y]]",
                             "if n = 4 [f: 7]"};
    for (const char* v : fn_values) {
        for (const char* remake : remakes) {
            for (const char* loop : loops) {
                char text[512];
                std::snprintf(text, sizeof text, loop, ("n: n + 1 " + std::string(v) + " " + remake).c_str());
                const std::string program =
                    "f: func [x /double /half] [either double [x + x] [either half [x / 2] [x]]] "
                    "k: func [x /double] [either x > 6 [x + \"a\"] [x]] o: context [double: 2] "
                    "run: func [] [s: 0 n: 0 " + std::string(text) + " reduce [s n]] print mold try [run]";
                same_with_plans(sandbox, program);
            }
        }
    }
}

// An append whose value is a reader's call holding function calls: into
// room and none, a value append declines in place or its parameter
// refuses, the function made anew to raise or to take an argument, the
// reader's word rebound, and no function at all.
TEST_F(EvalFuzzTest, LoopAppendsOfReaderCallsTakeTheSameStepsHoweverTheyRun) {
    const auto& loops = loop_shapes;
    fuzz::EvalSandbox sandbox;
    const char* appends[] = {"append s pick w (r % 4) + 1", "append s pick w (r % 2) * (r % 2) + 1",
                             "append b pick w (r % 4) + 1", "append s pick w (r % 7) + 1",
                             "append b pick \"abc\" (r % 3) + 1", "append s pick [[1] 2] (r % 2) + 1",
                             "append t pick w (r % 4) + 1"};
    const char* changes[] = {"", "if n = 3 [r: func [] [1 / 0]]", "if n = 3 [r: func [x] [x]]",
                             "if n = 3 [pick: func [a b] [b]]", "if n = 3 [r: 2]"};
    for (const char* v : appends) {
        for (const char* change : changes) {
            for (const char* loop : loops) {
                char text[512];
                std::snprintf(text, sizeof text, loop, ("n: n + 1 " + std::string(v) + " " + change).c_str());
                const std::string program =
                    "seed: 1 r: func [] [seed: seed * 75 + 74 % 65537] w: [\"ab\" \"c\" \"def\" \"g\"] "
                    "keep: :pick run: func [] [r seed: 1 s: make string! 100 t: copy \"\" b: make block! 20 n: 0 " +
                    std::string(text) + " reduce [s t b seed]] print mold try [run] pick: :keep";
                same_with_plans(sandbox, program);
            }
        }
    }
}

// A put into a map made without its frames (a key the map holds, a new
// one kept as it is) takes the steps of a put made in them (a new text
// key): as a loop plan's statement and branch, a lean run's and a
// function's, runs over keys of each kind count alike.
TEST_F(EvalFuzzTest, PutsIntoAMapTakeTheSameStepsForEveryKindOfKey) {
    fuzz::EvalSandbox sandbox;
    // A first run makes the call records a later one finds.
    auto steps = [&](const std::string& text, bool plans) {
        run_planned(sandbox, text, plans);
        const fuzz::Outcome o = run_planned(sandbox, text, plans);
        EXPECT_NE(o.text.find("done"), std::string::npos) << text << "\n" << o.text;
        return o.steps;
    };
    const char* shapes[] = {
        "foreach w K [either n: select m w [put m w 1] [put m w 1]]",
        "foreach w K [either select m w [put m w 2] [put m w 2]]",
        "foreach w K [put m w 3]",
        "foreach w K [x: put m w 4]",
        "f: func [w] [either n: select m w [put m w 1] [put m w 1]] foreach w K [f w]",
    };
    // Text keys new each time (copied: made in frames), then held keys, new
    // integer keys and held ones.
    const char* keys[] = {"[\"a\" \"b\" \"c\" \"d\" \"e\" \"f\"]", "[\"a\" \"a\" \"A\" \"a\" \"A\" \"a\"]",
                          "[1 2 3 4 5 6]", "[1 1 2 2 1 1]"};
    for (const char* shape : shapes) {
        for (bool plans : {true, false}) {
            u64 first = 0;
            for (const char* k : keys) {
                const char* at = std::strchr(shape, 'K');
                const std::string program = "m: make map! 8 " + std::string(shape, at) + k + (at + 1) + " print \"done\"";
                const u64 n = steps(program, plans);
                if (!first) first = n;
                EXPECT_EQ(n, first) << program << (plans ? "" : " (no plans)");
            }
        }
    }
}

// A set-word's operator over a paren led by a function's call, made
// without frames where the call's body is read as a value, gives the
// reference evaluator's output and error, and takes the steps the frames
// take (counted from `x: x + 1`): the call's store seen by the operators
// after it, the paren or the store refused (an error, a call that needs
// frames, a value of another type, a store into an object's field).
TEST_F(EvalFuzzTest, SetWordOperatorsOverCallParensTakeTheStepsOfFrames) {
    fuzz::EvalSandbox sandbox;
    auto run = [&](const char* value, bool reference) {
        const std::string text =
            "seed: 1 x: 0 o: make object! [x: 0] rand: func [] [seed: seed * 75 + 74 % 65537] "
            "dbl: func [n] [n * 2] bump: func [n] [seed: seed + n] noisy: func [] [print seed seed] "
            "word: func [] [seed: \"w\"] big: func [] [seed: 1073741823] "
            "r: try [repeat n 4 [" + std::string(value) + "]] print mold/flat reduce [x o/x seed] "
            "if error? r [print [r/id mold/flat r/near mold/flat r/where]]";
        const bool saved = interpreter::reference_only;
        interpreter::reference_only = reference;
        fuzz::Outcome o;
        // A first run makes the call records a later one finds.
        for (int k = 0; k < 2; k++) sandbox.run(reinterpret_cast<const uint8_t*>(text.data()), text.size(), &o);
        interpreter::reference_only = saved;
        return o;
    };
    const u64 plain = run("x: x + 1", false).steps;
    const struct {
        const char* value;
        u64 more;  // steps beyond `x: x + 1`'s, as the frames take them
    } cases[] = {{"x: x + (rand % 100)", 21},       {"x: x * 3 + (rand % 7) - 1", 21}, {"x: x + (dbl n) * 2", 21},
                 {"x: x + (bump 1) + seed", 22},    {"x: x + (rand)", 21},             {"x: x + (big) * 4", 21},
                 {"x: x + (bump n) + (bump 1)", 42}, {"x: x + (noisy)", 32},           {"x: x + (rand % 0)", 11},
                 {"x: x + (word)", 10},             {"o/x: o/x + (rand % 9)", 25},     {"x: x + (dbl n) + length? \"ab\"", 33}};
    for (const auto& c : cases) {
        const fuzz::Outcome fast = run(c.value, false);
        EXPECT_EQ(fast.text, run(c.value, true).text) << c.value;
        EXPECT_EQ(fast.steps, plain + c.more) << c.value;
    }
}

}  // namespace
