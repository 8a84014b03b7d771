// The first parameter of every action takes exactly the values the action
// works on: the datatypes whose action table has the action's slot (make
// and to also take a datatype!, which names the target).
#include <string>

#include "datatypes/action_slots.h"
#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/native.h"
#include "datatypes/typeset.h"
#include "evaluator/interpreter.h"
#include "evaluator/interpreter_detail.h"
#include "runtime/stack.h"
#include "tests/unit/load_helper.h"
#include "tests/unit/runtime_fixture.h"

using namespace zav;

namespace {

struct ActionSpecsTest : RuntimeTest {};

// Datatypes a value can have (the internal ids have no values).
bool value_type_q(u32 t) {
    const char* name = datatype::name_of(t);
    return name && *name && t != TYPE_SYMBOL_ID && t != TYPE_CONTEXT_ID && t != TYPE_SERIES_ID &&
           t != TYPE_TRIPLE_ID && t != TYPE_UNSET;
}

}  // namespace

TEST_F(ActionSpecsTest, FirstParameterTakesTheTypesTheActionWorksOn) {
    Cell* code = test::load("collect [foreach w words-of system/words [if action? get/any w [keep w]]]");
    interpreter::eval(code, true);
    Cell words = *stack::get_top();
    ASSERT_EQ(TYPE_OF(&words), TYPE_BLOCK);
    u32 n = block::zs_length_q(&words);
    EXPECT_GT(n, 50u);
    std::string faults;
    for (u32 i = 0; i < n; i++) {
        Cell word = *block::zs_abs_at(&words, series_head(&words) + i);
        Cell fn = *context::get(&word);
        const u32 slot = native::entry_of(&fn);
        Cell cache;
        interpreter::cache_path_spec(&fn, &cache);
        auto [entries, count] = interpreter::cache_entries(series_node(&cache), series_head(&cache));
        ASSERT_GT(count, 0u);
        std::string missing, refused;
        bool works_any = false;
        for (u32 t = 1; t < TYPE_TOTAL_COUNT; t++) {
            if (!value_type_q(t)) continue;
            bool works = actions::get_action_ptr_from(t, nullptr, slot) != nullptr;
            if ((slot == ACT_MAKE || slot == ACT_TO) && t == TYPE_DATATYPE) works = true;
            const bool taken = typeset::has(entries, t);
            works_any = works_any || works;
            if (works && !taken) missing += std::string(" ") + datatype::name_of(t);
            if (taken && !works) refused += std::string(" ") + datatype::name_of(t);
        }
        // An action no datatype implements yet keeps the type it is for.
        if (!works_any) continue;
        if (!missing.empty() || !refused.empty())
            faults += test::form(&word) + ": not taken:" + missing + "; taken, not worked on:" + refused + "\n";
    }
    EXPECT_EQ(faults, "");
}
