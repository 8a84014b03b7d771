// The native table, the boot environment's native and action words, and the
// control natives: conditionals, function makers, switch, case, do, try,
// catch, throw and the non-local exits.
#include "evaluator/natives.h"
#include "evaluator/natives_eval.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "datatypes/block.h"
#include "datatypes/context.h"
#include "datatypes/datatype.h"
#include "datatypes/error.h"
#include "datatypes/function.h"
#include "datatypes/logic.h"
#include "datatypes/native.h"
#include "datatypes/none.h"
#include "datatypes/op.h"
#include "datatypes/symbol.h"
#include "datatypes/typeset.h"
#include "datatypes/unset.h"
#include "datatypes/word.h"
#include "datatypes/words.h"
#include "evaluator/actions.h"
#include "evaluator/compiled.h"
#include "evaluator/executor.h"
#include "evaluator/frames.h"
#include "evaluator/interpreter.h"
#include "evaluator/interpreter_fast.h"
#include "loader/lexer.h"
#include "loader/zavbin.h"
#include "runtime/collector.h"
#include "runtime/hashtable.h"
#include "runtime/fire.h"
#include "runtime/memory.h"
#include "runtime/rt.h"
#include "runtime/stack.h"

namespace zav::natives {

namespace {

// ---- the boot environment's view of the natives -------------------------------

// union, intersect and exclude take the same arguments.
#define SET_OP_ARGS                                                                \
    R"~( set1 [block! hash! string! bitset! typeset!])~"                         \
    R"~( set2 [block! hash! string! bitset! typeset!])~"                         \
    R"~( /case "Use case-sensitive comparison")~"                                \
    R"~( /skip "Treat the series as fixed size records")~"                       \
    R"~( size [integer!])~"

// One native: its index, the word the boot environment binds to it, its spec
// (the spec block's text without the outer brackets) and its entry.
struct NativeDef {
    // The native's number; in_index_order requires row i to hold i + 1, so the number is also the
    // 1-based position that entry, call, word_of and spec_text index with.
    NativeIndex index;
    // The name bind_globals sets globally to the made native, and the text builtin_at compares
    // with the word loaded after the spec.
    const char* word;
    // Each raw-string fragment begins with a space, so the concatenated pieces stay separate
    // tokens once make_builtin or append_row wraps the text in brackets for the lexer.
    const char* spec;
    // Called with the check flag and the refinement array; with the flag set each entry first runs
    // check_args on its own index.
    NativeFn fn;
};

// Each native has one row, in index order, as the asserts below demand: a new native needs its row
// at its index or compilation stops. The same rows feed the dispatch array, the loaded spec tables
// and the argument checks.
constexpr NativeDef NATIVES[] = {
    {N_IF, "if",
     R"~("If conditional expression is truthy, evaluate block; else return NONE")~"
     R"~( cond [any-type!])~"
     R"~( then-blk [block!])~",
     if_star},
    {N_UNLESS, "unless",
     R"~("If conditional expression is falsy, evaluate block; else return NONE")~"
     R"~( cond [any-type!])~"
     R"~( then-blk [block!])~",
     unless_star},
    {N_EITHER, "either",
     R"~("If conditional expression is truthy, evaluate the first branch; else evaluate the alternative")~"
     R"~( cond [any-type!])~"
     R"~( true-blk [block!])~"
     R"~( false-blk [block!])~",
     either_star},
    {N_ANY, "any",
     R"~("Evaluates, returning at the first that is truthy")~"
     R"~( conds [block!])~",
     any_star},
    {N_ALL, "all",
     R"~("Evaluates, returning at the first that is not truthy")~"
     R"~( conds [block!])~",
     all_star},
    {N_WHILE, "while",
     R"~("Evaluates body as long as condition block evaluates to truthy value")~"
     R"~( cond [block!] "Condition block to evaluate on each iteration")~"
     R"~( body [block!] "Block to evaluate on each iteration")~",
     while_star},
    {N_UNTIL, "until",
     R"~("Evaluates body until it is truthy")~"
     R"~( body [block!])~",
     until_star},
    {N_LOOP, "loop",
     R"~("Evaluates body a number of times")~"
     R"~( count [integer! float!])~"
     R"~( body [block!])~",
     loop_star},
    {N_REPEAT, "repeat",
     R"~("Evaluates body a number of times, tracking iteration count")~"
     R"~( 'word [word!] "Iteration counter; not local to loop")~"
     R"~( value [integer! float!] "Number of times to evaluate body")~"
     R"~( body [block!])~",
     repeat_star},
    {N_FOREVER, "forever",
     R"~("Evaluates body repeatedly forever")~"
     R"~( body [block!])~",
     forever_star},
    {N_FOREACH, "foreach",
     R"~("Evaluates body for each value in a series")~"
     R"~( 'word [word! block!] "Word, or words, to set on each iteration")~"
     R"~( series [series! map!])~"
     R"~( body [block!])~",
     foreach_star},
    {N_FORALL, "forall",
     R"~("Evaluates body for all values in a series")~"
     R"~( 'word [word!] "Word referring to series to iterate over")~"
     R"~( body [block!])~",
     forall_star},
    {N_REMOVE_EACH, "remove-each",
     R"~("Removes values for each block that returns truthy value")~"
     R"~( 'word [word! block!] "Word or block of words to set each time")~"
     R"~( data [series!] "The series to traverse (modified)")~"
     R"~( body [block!] "Block to evaluate (return truthy value to remove)")~",
     remove_each_star},
    {N_FUNC, "func",
     R"~("Defines a function with a given spec and body")~"
     R"~( spec [block!])~"
     R"~( body [block!])~",
     func_star},
    {N_FUNCTION, "function",
     R"~("Defines a function, making all set-words found in body, local")~"
     R"~( spec [block!])~"
     R"~( body [block!])~",
     function_star},
    {N_DOES, "does",
     R"~("Defines a function with no arguments or local variables")~"
     R"~( body [block!])~",
     does_star},
    {N_HAS, "has",
     R"~("Defines a function with local variables, but no arguments")~"
     R"~( vars [block!])~"
     R"~( body [block!])~",
     has_star},
    {N_SWITCH, "switch",
     R"~("Evaluates the first block following the value found in cases")~"
     R"~( value [any-type!] "The value to match")~"
     R"~( cases [block!])~"
     R"~( /default "Specify a default block, if value is not found in cases")~"
     R"~( case [block!] "Default block to evaluate")~",
     switch_star},
    {N_CASE, "case",
     R"~("Evaluates the block following the first truthy condition")~"
     R"~( cases [block!] "Block of condition-block pairs")~"
     R"~( /all "Test all conditions, evaluating the block following each truthy condition")~",
     case_star},
    {N_DO, "do",
     R"~("Evaluates a value, returning the last evaluation result")~"
     R"~( value [any-type!])~"
     R"~( /expand "Expand directives before evaluation")~"
     R"~( /args "If value is a script, this will set its system/script/args")~"
     R"~( arg "Args passed to a script (normally a string)")~"
     R"~( /next "Do next expression only, return it, update block word")~"
     R"~( position [word!] "Word updated with new block position")~"
     R"~( /trace "Evaluate with a tracer function")~"
     R"~( callback [function!] "Tracer called with each evaluation event")~",
     do_star},
    {N_GET, "get",
     R"~("Returns the value a word refers to")~"
     R"~( word [any-word! any-path! object!])~"
     R"~( /any "If word has no value, return UNSET rather than causing an error")~"
     R"~( /case "Use case-sensitive comparison (path only)")~",
     get_star},
    {N_SET, "set",
     R"~("Sets the value(s) one or more words refer to")~"
     R"~( word [any-word! block! object! any-path!] "Word, object, map path or block of words to set")~"
     R"~( value [any-type!] "Value or block of values to assign to words")~"
     R"~( /any "Allow UNSET as a value rather than causing an error")~"
     R"~( /case "Use case-sensitive comparison (path only)")~"
     R"~( /only "Block or object value argument is set as a single value")~"
     R"~( /some "None values in a block or object value argument, are not set")~",
     set_star},
    {N_PRINT, "print",
     R"~("Outputs a value followed by a newline")~"
     R"~( value [any-type!])~",
     print_star},
    {N_PRIN, "prin",
     R"~("Outputs a value")~"
     R"~( value [any-type!])~",
     prin_star},
    {N_EQUAL_Q, "equal?",
     R"~("Returns TRUE if two values are equal")~"
     R"~( value1 [any-type!])~"
     R"~( value2 [any-type!])~"
     R"~( return: [logic!])~",
     equal_q_star},
    {N_NOT_EQUAL_Q, "not-equal?",
     R"~("Returns TRUE if two values are not equal")~"
     R"~( value1 [any-type!])~"
     R"~( value2 [any-type!])~"
     R"~( return: [logic!])~",
     not_equal_q_star},
    {N_STRICT_EQUAL_Q, "strict-equal?",
     R"~("Returns TRUE if two values are equal, and also the same datatype")~"
     R"~( value1 [any-type!])~"
     R"~( value2 [any-type!])~"
     R"~( return: [logic!])~",
     strict_equal_q_star},
    {N_LESSER_Q, "lesser?",
     R"~("Returns TRUE if the first value is less than the second")~"
     R"~( value1 [any-type!])~"
     R"~( value2 [any-type!])~"
     R"~( return: [logic!])~",
     lesser_q_star},
    {N_GREATER_Q, "greater?",
     R"~("Returns TRUE if the first value is greater than the second")~"
     R"~( value1 [any-type!])~"
     R"~( value2 [any-type!])~"
     R"~( return: [logic!])~",
     greater_q_star},
    {N_LESSER_OR_EQUAL_Q, "lesser-or-equal?",
     R"~("Returns TRUE if the first value is less than or equal to the second")~"
     R"~( value1 [any-type!])~"
     R"~( value2 [any-type!])~"
     R"~( return: [logic!])~",
     lesser_or_equal_q_star},
    {N_GREATER_OR_EQUAL_Q, "greater-or-equal?",
     R"~("Returns TRUE if the first value is greater than or equal to the second")~"
     R"~( value1 [any-type!])~"
     R"~( value2 [any-type!])~"
     R"~( return: [logic!])~",
     greater_or_equal_q_star},
    {N_SAME_Q, "same?",
     R"~("Returns TRUE if two values have the same identity")~"
     R"~( value1 [any-type!])~"
     R"~( value2 [any-type!])~"
     R"~( return: [logic!])~",
     same_q_star},
    {N_NOT, "not",
     R"~("Returns the logical complement of a value (truthy or falsy)")~"
     R"~( value [any-type!])~"
     R"~( return: [logic!])~",
     not_star},
    {N_TYPE_Q, "type?",
     R"~("Returns the datatype of a value")~"
     R"~( value [any-type!])~"
     R"~( /word "Return a word value, rather than a datatype value")~",
     type_q_star},
    {N_REDUCE, "reduce",
     R"~("Returns a copy of a block, evaluating all expressions")~"
     R"~( value [any-type!])~"
     R"~( /into "Put results in out block, instead of creating a new block")~"
     R"~( out [any-block!] "Target block for results, when /into is used")~",
     reduce_star},
    {N_COMPOSE, "compose",
     R"~("Returns a copy of a block, evaluating only parens")~"
     R"~( value [block!])~"
     R"~( /deep "Compose nested blocks")~"
     R"~( /only "Compose nested blocks as blocks containing their values")~"
     R"~( /into "Put results in out block, instead of creating a new block")~"
     R"~( out [any-block!] "Target block for results, when /into is used")~",
     compose_star},
    {N_STATS, "stats",
     R"~("Returns the memory in use, in bytes")~"
     R"~( /show "Print the memory statistics")~"
     R"~( /info "Return the memory statistics as a block")~",
     stats_star},
    {N_BIND, "bind",
     R"~("Bind words to a context; returns rebound words")~"
     R"~( word [block! any-word!])~"
     R"~( context [any-word! any-object! function!])~"
     R"~( /copy "Deep copy blocks before binding")~",
     bind_star},
    {N_IN, "in",
     R"~("Returns the given word bound to the object's context")~"
     R"~( object [any-object! any-function!])~"
     R"~( word [any-word! refinement!])~",
     in_star},
    {N_PARSE, "parse",
     R"~("Process a series using dialected grammar rules")~"
     R"~( input [binary! any-block! any-string!])~"
     R"~( rules [block!])~"
     R"~( /case "Uses case-sensitive comparison")~"
     R"~( /part "Limit to a length or position")~"
     R"~( length [number! series!])~"
     R"~( /trace "Parse with a tracer function")~"
     R"~( callback "Tracer called with each parse event")~",
     parse_star},
    {N_UNION, "union",
     R"~("Returns the union of two data sets")~"
     SET_OP_ARGS,
     union_star},
    {N_INTERSECT, "intersect",
     R"~("Returns the intersection of two data sets")~"
     SET_OP_ARGS,
     intersect_star},
    {N_UNIQUE, "unique",
     R"~("Returns the data set with duplicates removed")~"
     R"~( set [block! hash! string!])~"
     R"~( /case "Use case-sensitive comparison")~"
     R"~( /skip "Treat the series as fixed size records")~"
     R"~( size [integer!])~",
     unique_star},
    {N_DIFFERENCE, "difference",
     R"~("Returns the special difference of two data sets")~"
     R"~( set1 [block! hash! string! bitset! typeset! date!])~"
     R"~( set2 [block! hash! string! bitset! typeset! date!])~"
     R"~( /case "Use case-sensitive comparison")~"
     R"~( /skip "Treat the series as fixed size records")~"
     R"~( size [integer!])~",
     difference_star},
    {N_EXCLUDE, "exclude",
     R"~("Returns the first data set less the second data set")~"
     SET_OP_ARGS,
     exclude_star},
    {N_COMPLEMENT_Q, "complement?",
     R"~("Returns TRUE if the bitset is complemented")~"
     R"~( bits [bitset!])~"
     R"~( return: [logic!])~",
     complement_q_star},
    {N_DEHEX, "dehex",
     R"~("Converts URL-style hex encoded (%xx) strings")~"
     R"~( value [any-string!] "The string to dehex")~",
     dehex_star},
    {N_ENHEX, "enhex",
     R"~("Encode URL-style hex encoded (%xx) strings")~"
     R"~( value [any-string!] "The string to encode")~",
     enhex_star},
    {N_NEGATIVE_Q, "negative?",
     R"~("Returns TRUE if the number is negative")~"
     R"~( number [number! money! time!])~"
     R"~( return: [logic!])~",
     negative_q_star},
    {N_POSITIVE_Q, "positive?",
     R"~("Returns TRUE if the number is positive")~"
     R"~( number [number! money! time!])~"
     R"~( return: [logic!])~",
     positive_q_star},
    {N_MAX, "max",
     R"~("Returns the greater of the two values")~"
     R"~( value1 [scalar! series!])~"
     R"~( value2 [scalar! series!])~",
     max_star},
    {N_MIN, "min",
     R"~("Returns the lesser of the two values")~"
     R"~( value1 [scalar! series!])~"
     R"~( value2 [scalar! series!])~",
     min_star},
    {N_SHIFT, "shift",
     R"~("Perform a bit shift operation. Right shift (decreasing) by default")~"
     R"~( data [integer!])~"
     R"~( bits [integer!])~"
     R"~( /left "Shift bits to the left (increasing)")~"
     R"~( /logical "Use logical shift (unsigned, fill with zero)")~"
     R"~( return: [integer!])~",
     shift_star},
    {N_TO_HEX, "to-hex",
     R"~("Converts numeric value to a hex issue! datatype (with leading # and 0's)")~"
     R"~( value [integer!])~"
     R"~( /size "Specify number of hex digits in result")~"
     R"~( length [integer!])~"
     R"~( return: [issue!])~",
     to_hex_star},
    {N_SINE, "sine",
     R"~("Returns the trigonometric sine")~"
     R"~( angle [float! integer!])~"
     R"~( /radians "DEPRECATED: use `sin` native instead")~"
     R"~( return: [float!])~",
     sine_star},
    {N_COSINE, "cosine",
     R"~("Returns the trigonometric cosine")~"
     R"~( angle [float! integer!])~"
     R"~( /radians "DEPRECATED: use `cos` native instead")~"
     R"~( return: [float!])~",
     cosine_star},
    {N_TANGENT, "tangent",
     R"~("Returns the trigonometric tangent")~"
     R"~( angle [float! integer!])~"
     R"~( /radians "DEPRECATED: use `tan` native instead")~"
     R"~( return: [float!])~",
     tangent_star},
    {N_ARCSINE, "arcsine",
     R"~("Returns the trigonometric arcsine (in degrees by default) in range [-90,90]")~"
     R"~( sine [float! integer!] "in range [-1,1]")~"
     R"~( /radians "DEPRECATED: use `asin` native instead")~"
     R"~( return: [float!])~",
     arcsine_star},
    {N_ARCCOSINE, "arccosine",
     R"~("Returns the trigonometric arccosine (in degrees by default) in range [0,180]")~"
     R"~( cosine [float! integer!] "in range [-1,1]")~"
     R"~( /radians "DEPRECATED: use `acos` native instead")~"
     R"~( return: [float!])~",
     arccosine_star},
    {N_ARCTANGENT, "arctangent",
     R"~("Returns the trigonometric arctangent (in degrees by default) in range [-90,90]")~"
     R"~( tangent [float! integer!] "in range [-inf,+inf]")~"
     R"~( /radians "DEPRECATED: use `atan` native instead")~"
     R"~( return: [float!])~",
     arctangent_star},
    {N_ARCTANGENT2, "arctangent2",
     R"~("Returns the smallest angle between the vectors (1,0) and (x,y) (in degrees by default) in range (-180,180]")~"
     R"~( y [float! integer!])~"
     R"~( x [float! integer!])~"
     R"~( /radians "DEPRECATED: use `atan2` native instead")~"
     R"~( return: [float!])~",
     arctangent2_star},
    {N_NAN_Q, "NaN?",
     R"~("Returns TRUE if the number is Not-a-Number")~"
     R"~( value [number!])~"
     R"~( return: [logic!])~",
     NaN_q_star},
    {N_LOG_2, "log-2",
     R"~("Return the base-2 logarithm")~"
     R"~( value [float! integer! percent!])~"
     R"~( return: [float!])~",
     log_2_star},
    {N_LOG_10, "log-10",
     R"~("Returns the base-10 logarithm")~"
     R"~( value [float! integer! percent!])~"
     R"~( return: [float!])~",
     log_10_star},
    {N_LOG_E, "log-e",
     R"~("Returns the natural (base-E) logarithm of the given value")~"
     R"~( value [float! integer! percent!])~"
     R"~( return: [float!])~",
     log_e_star},
    {N_EXP, "exp",
     R"~("Raises E (the base of natural logarithm) to the power specified")~"
     R"~( value [float! integer! percent!])~"
     R"~( return: [float!])~",
     exp_star},
    {N_SQUARE_ROOT, "square-root",
     R"~("Returns the square root of a number")~"
     R"~( value [float! integer! percent!])~"
     R"~( return: [float!])~",
     square_root_star},
    {N_CONSTRUCT, "construct",
     R"~("Makes a new object from an unevaluated spec; standard logic words are evaluated")~"
     R"~( block [block!])~"
     R"~( /with "Use a prototype object")~"
     R"~( object [object!] "Prototype object")~"
     R"~( /only "Don't evaluate standard logic words")~",
     construct_star},
    {N_VALUE_Q, "value?",
     R"~("Returns TRUE if the word has a value")~"
     R"~( value [word!])~"
     R"~( return: [logic!])~",
     value_q_star},
    {N_TRY, "try",
     R"~("Tries to DO a block and returns its value or an error")~"
     R"~( block [block!])~"
     R"~( /all "Catch also BREAK, CONTINUE, RETURN, EXIT and THROW exceptions")~"
     R"~( /keep "Capture and save the call stack in the error object")~",
     try_star},
    {N_UPPERCASE, "uppercase",
     R"~("Converts string of characters to uppercase")~"
     R"~( string [any-string! char!] "Value to convert (modified when series)")~"
     R"~( /part "Limits to a given length or position")~"
     R"~( limit [number! any-string!])~",
     uppercase_star},
    {N_LOWERCASE, "lowercase",
     R"~("Converts string of characters to lowercase")~"
     R"~( string [any-string! char!] "Value to convert (modified when series)")~"
     R"~( /part "Limits to a given length or position")~"
     R"~( limit [number! any-string!])~",
     lowercase_star},
    {N_AS_PAIR, "as-pair",
     R"~("Combine X and Y values into a pair")~"
     R"~( x [integer! float!])~"
     R"~( y [integer! float!])~"
     R"~( return: [pair!])~",
     as_pair_star},
    {N_AS_POINT2D, "as-point2D",
     R"~("Combine X and Y values into a 2D point")~"
     R"~( x [integer! float!])~"
     R"~( y [integer! float!])~"
     R"~( return: [point2D!])~",
     as_point2D_star},
    {N_AS_POINT3D, "as-point3D",
     R"~("Combine X, Y and Z values into a 3D point")~"
     R"~( x [integer! float!])~"
     R"~( y [integer! float!])~"
     R"~( z [integer! float!])~"
     R"~( return: [point3D!])~",
     as_point3D_star},
    {N_AS_MONEY, "as-money",
     R"~("Combine currency code and amount into a monetary value")~"
     R"~( currency [word!])~"
     R"~( amount [integer! float!])~"
     R"~( return: [money!])~",
     as_money_star},
    {N_BREAK, "break",
     R"~("Breaks out of a loop, while, until, repeat, foreach, etc")~"
     R"~( /return "Forces the loop function to return a value")~"
     R"~( value [any-type!])~",
     break_star},
    {N_CONTINUE, "continue",
     R"~("Throws control back to top of loop")~",
     continue_star},
    {N_EXIT, "exit",
     R"~("Exits a function, returning no value")~",
     exit_star},
    {N_RETURN, "return",
     R"~("Returns a value from a function")~"
     R"~( value [any-type!])~",
     return_star},
    {N_THROW, "throw",
     R"~("Throws control back to a previous catch")~"
     R"~( value [any-type!] "Value returned from catch")~"
     R"~( /name "Throws to a named catch")~"
     R"~( word [word!])~",
     throw_star},
    {N_CATCH, "catch",
     R"~("Catches a throw from a block and returns its value")~"
     R"~( block [block!] "Block to evaluate")~"
     R"~( /name "Catches a named throw")~"
     R"~( word [word! block!] "One or more names")~",
     catch_star},
    {N_EXTEND, "extend",
     R"~("Extend an object or map value with list of key and value pairs")~"
     R"~( obj [object! map!])~"
     R"~( spec [block! hash! map!])~"
     R"~( /case "Use case-sensitive comparison")~",
     extend_star},
    {N_DEBASE, "debase",
     R"~("Decodes binary-coded string (BASE-64 default) to binary value")~"
     R"~( value [string!] "The string to decode")~"
     R"~( /base "Binary base to use")~"
     R"~( base-value [integer!] "The base to convert from: 64, 58, 16, or 2")~",
     debase_star},
    {N_TO_LOCAL_FILE, "to-local-file",
     R"~("Converts a Zav file path to the local system file path")~"
     R"~( path [file! string!])~"
     R"~( /full "Prepends current dir for full path (for relative paths only)")~"
     R"~( return: [string!])~",
     to_local_file_star},
    {N_WAIT, "wait",
     R"~("Waits for a duration in seconds or specified time")~"
     R"~( value [number! time! block! none!])~"
     R"~( /all "Returns all events in a block")~",
     wait_star},
    {N_CHECKSUM, "checksum",
     R"~("Computes a checksum, CRC, hash, or HMAC")~"
     R"~( data [binary! string! file!])~"
     R"~( method [word!] "MD5 SHA1 SHA256 SHA384 SHA512 CRC32 TCP ADLER32 hash")~"
     R"~( /with "Extra value for HMAC key or hash table size; not compatible with TCP/CRC32/ADLER32 methods")~"
     R"~( spec [any-string! binary! integer!] "String or binary for MD5/SHA* HMAC key, integer for hash table size")~",
     checksum_star},
    {N_UNSET, "unset",
     R"~("Unsets the value of a word in its current context")~"
     R"~( word [word! block!] "Word or block of words")~",
     unset_star},
    {N_NEW_LINE, "new-line",
     R"~("Sets or clears the new-line marker within a list series")~"
     R"~( position [any-list!] "Position to change marker (modified)")~"
     R"~( value [logic!] "Set TRUE for newline")~"
     R"~( /all "Set/clear marker to end of series")~"
     R"~( /skip "Set/clear marker periodically to the end of the series")~"
     R"~( size [integer!])~",
     new_line_star},
    {N_NEW_LINE_Q, "new-line?",
     R"~("Returns the state of the new-line marker within a list series")~"
     R"~( position [any-list!] "Position to check marker")~"
     R"~( return: [logic!])~",
     new_line_q_star},
    {N_ENBASE, "enbase",
     R"~("Encodes a string into a binary-coded string (BASE-64 default)")~"
     R"~( value [binary! string!] "If string, will be UTF8 encoded")~"
     R"~( /base "Binary base to use")~"
     R"~( base-value [integer!] "The base to convert to: 64, 58, 16, or 2")~",
     enbase_star},
    {N_CONTEXT_Q, "context?",
     R"~("Returns the context to which a word is bound")~"
     R"~( word [any-word!] "Word to check")~",
     context_q_star},
    {N_SET_ENV, "set-env",
     R"~("Sets the value of an operating system environment variable (for current process)")~"
     R"~( var [any-string! any-word!] "Variable to set")~"
     R"~( value [string! none!] "Value to set, or NONE to unset it")~",
     set_env_star},
    {N_GET_ENV, "get-env",
     R"~("Returns the value of an OS environment variable (for current process)")~"
     R"~( var [any-string! any-word!] "Variable to get")~",
     get_env_star},
    {N_LIST_ENV, "list-env",
     R"~("Returns a map of OS environment variables (for current process)")~",
     list_env_star},
    {N_NOW, "now",
     R"~("Returns date and time")~"
     R"~( /year "Returns year only")~"
     R"~( /month "Returns month only")~"
     R"~( /day "Returns day of the month only")~"
     R"~( /time "Returns time only")~"
     R"~( /zone "Returns time zone offset from UTC (GMT) only")~"
     R"~( /date "Returns date only")~"
     R"~( /weekday "Returns day of the week as integer (Monday is day 1)")~"
     R"~( /yearday "Returns day of the year (Julian)")~"
     R"~( /precise "High precision time")~"
     R"~( /utc "Universal time (no zone)")~",
     now_star},
    {N_SIGN_Q, "sign?",
     R"~("Returns sign of N as 1, 0, or -1 (to use as a multiplier)")~"
     R"~( number [number! money! time!])~"
     R"~( return: [integer!])~",
     sign_q_star},
    {N_AS, "as",
     R"~("Coerce a series into a compatible datatype without copying it")~"
     R"~( type [datatype! block! paren! any-path! any-string!] "The datatype or example value")~"
     R"~( spec [block! paren! any-path! any-string!] "The series to coerce")~",
     as_star},
    {N_CALL, "call",
     R"~("Executes a shell command to run another process")~"
     R"~( cmd [string! file!] "A shell command or an executable file")~"
     R"~( /wait "Runs command and waits for exit")~"
     R"~( /show "Force the display of system's shell window (Windows only)")~"
     R"~( /console "Runs command with I/O redirected to console")~"
     R"~( /shell "Forces command to be run from shell")~"
     R"~( /input "Redirects the input of the command")~"
     R"~( in "Input: a string, a binary or a file")~"
     R"~( /output "Redirects the output of the command")~"
     R"~( out "Where the output goes: a string, a binary or a file")~"
     R"~( /error "Redirects the error output of the command")~"
     R"~( err "Where the error output goes: a string, a binary or a file")~"
     R"~( return: [integer!] "0 if success, -1 if error, or a process ID")~",
     call_star},
    {N_ZERO_Q, "zero?",
     R"~("Returns TRUE if the value is zero")~"
     R"~( value [number! money! pair! time! char! tuple! any-point!])~"
     R"~( return: [logic!])~",
     zero_q_star},
    {N_SIZE_Q, "size?",
     R"~("Returns the size of a file content")~"
     R"~( file [file!])~",
     size_q_star},
    {N_BROWSE, "browse",
     R"~("Open web browser to a URL or local file")~"
     R"~( url [url! file!])~",
     browse_star},
    {N_COMPRESS, "compress",
     R"~("Compresses data")~"
     R"~( data [any-string! binary!] "If string, it will be UTF8 encoded")~"
     R"~( method [word!] "zlib deflate gzip")~"
     R"~( return: [binary!])~",
     compress_star},
    {N_DECOMPRESS, "decompress",
     R"~("Decompresses data")~"
     R"~( data [binary!])~"
     R"~( method [word!] "zlib deflate gzip")~"
     R"~( /size "Specify an uncompressed data size (ignored for GZIP)")~"
     R"~( sz [integer!] "Uncompressed data size; must not be negative")~"
     R"~( return: [binary!])~",
     decompress_star},
    {N_RECYCLE, "recycle",
     R"~("Recycles unused memory and returns memory amount still in use")~"
     R"~( /on "Turns on garbage collector; returns nothing")~"
     R"~( /off "Turns off garbage collector; returns nothing")~",
     recycle_star},
    {N_TRANSCODE, "transcode",
     R"~("Translates UTF-8 binary source to values. Returns one or several values in a block")~"
     R"~( src [binary! string!] "UTF-8 input buffer; string argument will be UTF-8 encoded")~"
     R"~( /next "Translate next complete value (blocks as single value)")~"
     R"~( /one "Translate next complete value, returns the value only")~"
     R"~( /prescan "Prescans only, do not load values. Returns guessed type")~"
     R"~( /scan "Scans only, do not load values. Returns recognized type")~"
     R"~( /part "Translates only part of the input buffer")~"
     R"~( length [integer! binary!] "Length in bytes or tail position")~"
     R"~( /into "Optionally provides an output block")~"
     R"~( dst [block!])~"
     R"~( /trace "Translate with a tracer function")~"
     R"~( callback "Tracer called with each lexer event")~",
     transcode_star},
    {N_APPLY, "apply",
     R"~("Apply a function to a reduced block of arguments")~"
     R"~( func [word! path! any-function!] "Function to apply, with eventual refinements")~"
     R"~( args [block!] "Block of args, reduced first (unless /all is used)")~"
     R"~( /all "Treat each value in args block literally (no evaluation)")~"
     R"~( /safer "Take each argument as one single value")~",
     apply_star},
};
#undef SET_OP_ARGS
// A row too many or too few stops compilation here, before the order is checked.
static_assert(std::size(NATIVES) == NATIVE_COUNT, "every native has one entry in the table");
// make_builtin and builtin_at pass native::NATIVE_TABLE_SIZE as the bound to native::make_from, so
// every index must fall within it.
static_assert(NATIVE_COUNT <= native::NATIVE_TABLE_SIZE, "a native! index fits the table");

// Evaluated at compile time: row i must carry index i + 1, e.g. the first row, N_IF, must be 1, so
// that ENTRIES[index - 1] and NATIVES[index - 1] both find the native named by index.
constexpr bool in_index_order() {
    for (u32 i = 0; i < std::size(NATIVES); i++) {
        if (NATIVES[i].index != i + 1) return false;
#ifndef __SANITIZE_ADDRESS__
        // The sanitizer build keeps null-pointer checks, under which GCC cannot
        // take a function's address as non-null at compile time; the other
        // builds check the entries.
        if (!NATIVES[i].fn) return false;
#endif
    }
    return true;
}
// A row out of place, or one without an entry function, stops compilation, so entry and call need
// no search at run time.
static_assert(in_index_order(), "the table lists the natives in index order, each with its entry");

// The entries alone, for the call that every native goes through: a dense
// array keeps that call to one bounds test, one load and one jump.
constexpr std::array<NativeFn, NATIVE_COUNT> ENTRIES = [] {
    // Value-initialized, so every slot is a null pointer until the loop below fills it.
    std::array<NativeFn, NATIVE_COUNT> a{};
    // Slot i gets row i's function; with the order proven above, slot index - 1 belongs to native
    // index.
    for (u32 i = 0; i < NATIVE_COUNT; i++) a[i] = NATIVES[i].fn;
    // The lambda runs during constant evaluation, so the array is fixed before start-up.
    return a;
}();

// The action words (slots 7 to 9, eval-path, set-path and compare, are
// reached by the runtime only and have no word).
struct ActionSpec {
    // The action's number: codec_builtin matches it against a requested index, and append_row
    // writes it after the spec, where builtin_at checks it again.
    u32 slot;
    // The global name bind_globals gives the made action!.
    const char* word;
    // Spec text without brackets, in the same fragment form as NativeDef's.
    const char* spec;
};

// The refinements find and select share.
#define SEARCH_REFINEMENTS                                                                  \
    R"~( /part "Limit the length of the search")~"                                          \
    R"~( length [any-type!])~"                                                              \
    R"~( /only "Treat a series search value as a single value")~"                           \
    R"~( /case "Perform a case-sensitive search")~"                                         \
    R"~( /same {Use "same?" as comparator})~"                                               \
    R"~( /any "Use * and ? wildcards in string searches (not available yet)")~"             \
    R"~( /with "Use custom wildcards in place of * and ? (not available yet)")~"            \
    R"~( wild [any-type!])~"                                                                \
    R"~( /skip "Treat the series as fixed size records")~"                                  \
    R"~( size [any-type!])~"                                                                \
    R"~( /last "Find the last occurrence of value, from the tail")~"                        \
    R"~( /reverse "Find the last occurrence of value, from the current index")~"

// Its order is the order of the second loaded table, since bind_globals makes row k from triple k
// of that table; codec_builtin scans every row for a slot. Slots need not be contiguous, so
// nothing indexes this array by slot.
const ActionSpec ACTION_SPECS[] = {
    {ACT_MAKE, "make",
     R"~("Returns a new value made from a spec for that value's type")~"
     R"~( type [series! all-word! scalar! any-function! any-object! datatype! none! logic! bitset! typeset! map! event!] "The datatype, an example or prototype value")~"
     R"~( spec [any-type!] "The specification of the new value")~"},
    {ACT_RANDOM, "random",
     R"~("Returns a random value of the same datatype; or shuffles series")~"
     R"~( value [scalar! logic! block! paren! string! file! url! vector! binary!] "Maximum value of result (modified when series)")~"
     R"~( /seed "Restart or randomize")~"
     R"~( /secure "Returns a cryptographically secure random number")~"
     R"~( /only "Pick a random value from a series")~"},
    {ACT_REFLECT, "reflect",
     R"~("Returns internal details about a value via reflection")~"
     R"~( value [any-block! any-string! any-function! any-object! bitset! vector! map! binary!])~"
     R"~( field [word!] "spec, body, words, etc. Each datatype defines its own reflectors")~"},
    {ACT_TO, "to",
     R"~("Converts to a specified datatype")~"
     R"~( type [any-block! any-string! all-word! scalar! datatype! none! logic! bitset! typeset! map! binary! image!] "The datatype or example value")~"
     R"~( spec [any-type!] "The attributes of the new value")~"},
    {ACT_FORM, "form",
     R"~("Returns a user-friendly string representation of a value")~"
     R"~( value [any-type!])~"
     R"~( /part "Limit the length of the result")~"
     R"~( limit [integer!])~"
     R"~( return: [string!])~"},
    {ACT_MOLD, "mold",
     R"~("Returns a source format string representation of a value")~"
     R"~( value [any-type!])~"
     R"~( /only "Exclude outer brackets if value is a block")~"
     R"~( /all "Mold in a form that loads back to the same value")~"
     R"~( /flat "Exclude all indentation")~"
     R"~( /part "Limit the length of the result")~"
     R"~( limit [integer!])~"
     R"~( return: [string!])~"},
    {ACT_ABSOLUTE, "absolute",
     R"~("Returns the non-negative value")~"
     R"~( value [number! any-point! char! pair! time! money!])~"},
    {ACT_ADD, "add",
     R"~("Returns the sum of the two values")~"
     R"~( value1 [scalar! vector!])~"
     R"~( value2 [any-type!])~"},
    {ACT_DIVIDE, "divide",
     R"~("Returns the quotient of two values")~"
     R"~( value1 [number! any-point! char! vector! pair! tuple! time! money!] "The dividend (numerator)")~"
     R"~( value2 [any-type!] "The divisor (denominator)")~"},
    {ACT_MULTIPLY, "multiply",
     R"~("Returns the product of two values")~"
     R"~( value1 [number! any-point! char! vector! pair! tuple! time! money!])~"
     R"~( value2 [any-type!])~"},
    {ACT_NEGATE, "negate",
     R"~("Returns the opposite (additive inverse) value")~"
     R"~( number [number! any-point! bitset! pair! time! money!])~"},
    {ACT_POWER, "power",
     R"~("Returns a number raised to a given power (exponent)")~"
     R"~( number [number!] "Base value")~"
     R"~( exponent [any-type!] "The power (index) to raise the base value by")~"},
    {ACT_REMAINDER, "remainder",
     R"~("Returns what is left over when one value is divided by another")~"
     R"~( value1 [number! any-point! char! vector! pair! tuple! time! money!])~"
     R"~( value2 [any-type!])~"},
    {ACT_ROUND, "round",
     R"~("Returns the nearest integer. Halves round up (away from zero) by default")~"
     R"~( n [number! any-point! pair! time! money!])~"
     R"~( /to "Return the nearest multiple of the scale parameter")~"
     R"~( scale [any-type!] "Must be a non-zero value")~"
     R"~( /even "Halves round toward even results")~"
     R"~( /down "Round toward zero, ignoring discarded digits. (truncate)")~"
     R"~( /half-down "Halves round toward zero")~"
     R"~( /floor "Round in negative direction")~"
     R"~( /ceiling "Round in positive direction")~"
     R"~( /half-ceiling "Halves round in positive direction")~"},
    {ACT_SUBTRACT, "subtract",
     R"~("Returns the difference between two values")~"
     R"~( value1 [scalar! vector!])~"
     R"~( value2 [any-type!])~"},
    {ACT_EVEN_Q, "even?",
     R"~("Returns true if the number is evenly divisible by 2")~"
     R"~( number [number! char! time! money!])~"
     R"~( return: [logic!])~"},
    {ACT_ODD_Q, "odd?",
     R"~("Returns true if the number has a remainder of 1 when divided by 2")~"
     R"~( number [number! char! time! money!])~"
     R"~( return: [logic!])~"},
    {ACT_AND_T, "and~",
     R"~("Returns the first value ANDed with the second")~"
     R"~( value1 [logic! char! integer! bitset! typeset! vector! pair! tuple! binary!])~"
     R"~( value2 [any-type!])~"},
    {ACT_COMPLEMENT, "complement",
     R"~("Returns the opposite (complementing) value of the input value")~"
     R"~( value [logic! integer! bitset! typeset! tuple! binary!])~"},
    {ACT_OR_T, "or~",
     R"~("Returns the first value ORed with the second")~"
     R"~( value1 [logic! char! integer! bitset! typeset! vector! pair! tuple! binary!])~"
     R"~( value2 [any-type!])~"},
    {ACT_XOR_T, "xor~",
     R"~("Returns the first value exclusive ORed with the second")~"
     R"~( value1 [logic! char! integer! bitset! typeset! vector! pair! tuple! binary!])~"
     R"~( value2 [any-type!])~"},
    {ACT_APPEND, "append",
     R"~("Inserts value(s) at series tail; returns series head")~"
     R"~( series [any-block! string! file! url! bitset! vector! binary! tag! email! port!])~"
     R"~( value [any-type!])~"
     R"~( /part "Limit the number of values inserted")~"
     R"~( length [any-type!])~"
     R"~( /only "Insert block types as single values (overrides /part)")~"
     R"~( /dup "Duplicate the inserted values")~"
     R"~( count [any-type!])~"
     R"~( return: [series! port! bitset!])~"},
    {ACT_AT, "at",
     R"~("Returns a series at a given index")~"
     R"~( series [series! port!])~"
     R"~( index [any-type!] "An index, or a position in an image")~"},
    {ACT_BACK, "back",
     R"~("Returns a series at the previous index")~"
     R"~( series [series! port!])~"},
    {ACT_CHANGE, "change",
     R"~("Changes a value in a series and returns the series after the change")~"
     R"~( series [series! port!] "Series at point to change")~"
     R"~( value [any-type!] "The new value")~"
     R"~( /part "Limits the amount to change to a given length or position")~"
     R"~( length [any-type!])~"
     R"~( /only "Changes a series as a series")~"
     R"~( /dup "Duplicates the change a specified number of times")~"
     R"~( count [any-type!])~"},
    {ACT_CLEAR, "clear",
     R"~("Removes series values from current index to tail; returns new tail")~"
     R"~( series [any-block! any-string! none! bitset! vector! map! binary! port!])~"},
    {ACT_COPY, "copy",
     R"~("Returns a copy of a non-scalar value")~"
     R"~( value [series! any-object! bitset! map!])~"
     R"~( /part "Limit the length of the result")~"
     R"~( length [any-type!])~"
     R"~( /deep "Copy nested values")~"
     R"~( /types "Copy only specific types of non-scalar values")~"
     R"~( kind [any-type!])~"},
    {ACT_FIND, "find",
     R"~("Returns the series where a value is found, or NONE")~"
     R"~( series [any-block! any-string! none! bitset! typeset! vector! map! binary! port!])~"
     R"~( value [any-type!])~"
     SEARCH_REFINEMENTS
     R"~( /tail "Return the tail of the match found, rather than the head")~"
     R"~( /match "Match at current index only and return tail of match")~"},
    {ACT_HEAD, "head",
     R"~("Returns a series at its first index")~"
     R"~( series [series! port!])~"},
    {ACT_HEAD_Q, "head?",
     R"~("Returns true if a series is at its first index")~"
     R"~( series [series! port!])~"
     R"~( return: [logic!])~"},
    {ACT_INDEX_Q, "index?",
     R"~("Returns the current index of series relative to the head, or of word in a context")~"
     R"~( series [series! any-word! port!])~"
     R"~( return: [integer!])~"},
    {ACT_INSERT, "insert",
     R"~("Inserts value(s) at series index; returns series past the insertion")~"
     R"~( series [any-block! any-string! bitset! vector! binary! port!])~"
     R"~( value [any-type!])~"
     R"~( /part "Limit the number of values inserted")~"
     R"~( length [any-type!])~"
     R"~( /only "Insert block types as single values (overrides /part)")~"
     R"~( /dup "Duplicate the inserted values")~"
     R"~( count [any-type!])~"},
    {ACT_LENGTH_Q, "length?",
     R"~("Returns the number of values in the series, from the current index to the tail")~"
     R"~( series [series! none! bitset! tuple! map! port!])~"},
    {ACT_MOVE, "move",
     R"~("Moves one or more elements from one series to another position or series")~"
     R"~( origin [any-block! any-string! vector! binary! port!])~"
     R"~( target [any-type!])~"
     R"~( /part "Limit the number of values moved")~"
     R"~( length [any-type!])~"},
    {ACT_NEXT, "next",
     R"~("Returns a series at the next index")~"
     R"~( series [series! port!])~"},
    {ACT_PICK, "pick",
     R"~("Returns the series value at a given index")~"
     R"~( series [series! any-point! bitset! pair! tuple! time! date! port! money! event!])~"
     R"~( index [any-type!])~"},
    {ACT_POKE, "poke",
     R"~("Replaces the series value at a given index, and returns the new value")~"
     R"~( series [series! bitset! port!])~"
     R"~( index [any-type!])~"
     R"~( value [any-type!])~"},
    {ACT_PUT, "put",
     R"~("Replaces the value following a key, and returns the new value")~"
     R"~( series [any-block! object! map! port!])~"
     R"~( key [any-type!])~"
     R"~( value [any-type!])~"
     R"~( /case "Perform a case-sensitive search")~"},
    {ACT_REMOVE, "remove",
     R"~("Returns the series at the same index after removing a value")~"
     R"~( series [any-block! any-string! none! bitset! vector! map! binary! port!])~"
     R"~( /part "Removes a number of values, or values up to the given series index")~"
     R"~( length [any-type!])~"
     R"~( /key "Removes a key in map")~"
     R"~( key-arg [any-type!])~"},
    {ACT_REVERSE, "reverse",
     R"~("Reverses the order of elements; returns at same position")~"
     R"~( series [any-block! any-string! any-point! vector! pair! tuple! binary! port!])~"
     R"~( /part "Limits to a given length or position")~"
     R"~( length [any-type!])~"
     R"~( /skip "Treat the series as fixed size records")~"
     R"~( size [any-type!])~"},
    {ACT_SELECT, "select",
     R"~("Find a value in a series and return the next value, or NONE")~"
     R"~( series [any-block! any-string! any-object! none! vector! map! binary!])~"
     R"~( value [any-type!])~"
     SEARCH_REFINEMENTS},
    {ACT_SORT, "sort",
     R"~("Sorts a series (modified); default sort order is ascending")~"
     R"~( series [any-list! string! file! url! vector! binary! port!])~"
     R"~( /case "Perform a case-sensitive sort")~"
     R"~( /skip "Treat the series as fixed size records")~"
     R"~( size [any-type!])~"
     R"~( /compare "Compare by the field at an offset, or with a function")~"
     R"~( comparator [any-type!])~"
     R"~( /part "Sort only part of a series")~"
     R"~( length [any-type!])~"
     R"~( /all "Compare all fields (used with /skip)")~"
     R"~( /reverse "Reverse sort order")~"
     R"~( /stable "Stable sorting")~"},
    {ACT_SKIP, "skip",
     R"~("Returns the series relative to the current index")~"
     R"~( series [series! port!])~"
     R"~( offset [any-type!] "A count of values, or of pixels in an image")~"},
    {ACT_SWAP, "swap",
     R"~("Swaps elements between two series or the same series")~"
     R"~( series1 [any-block! any-string! binary! port!])~"
     R"~( series2 [any-type!])~"},
    {ACT_TAIL, "tail",
     R"~("Returns a series at the index after its last value")~"
     R"~( series [series! port!])~"},
    {ACT_TAIL_Q, "tail?",
     R"~("Returns true if a series is past its last value")~"
     R"~( series [series! port!])~"
     R"~( return: [logic!])~"},
    {ACT_TAKE, "take",
     R"~("Removes and returns one or more elements")~"
     R"~( series [any-block! any-string! none! vector! binary! port!])~"
     R"~( /part "Specifies a length or end position")~"
     R"~( length [any-type!])~"
     R"~( /deep "Copy nested values")~"
     R"~( /last "Take it from the tail end")~"},
    {ACT_TRIM, "trim",
     R"~("Removes space from a string or NONE from a block")~"
     R"~( series [block! string! file! url! hash! binary! port!])~"
     R"~( /head "Removes only from the head")~"
     R"~( /tail "Removes only from the tail")~"
     R"~( /auto "Auto indents lines relative to first line")~"
     R"~( /lines "Removes all line breaks and extra spaces")~"
     R"~( /all "Removes all whitespace")~"
     R"~( /with "Same as /all, but removes the characters given")~"
     R"~( str [any-type!])~"},
    {ACT_CREATE, "create",
     R"~("Send port a create request")~"
     R"~( port [port!])~"},
    {ACT_CLOSE, "close",
     R"~("Closes a port")~"
     R"~( port [port!])~"},
    {ACT_DELETE, "delete",
     R"~("Deletes the specified file or empty folder")~"
     R"~( file [file! port!])~"},
    {ACT_MODIFY, "modify",
     R"~("Change a property of a series or an object")~"
     R"~( target [series! bitset! object! port!])~"
     R"~( field [any-type!])~"
     R"~( value [any-type!])~"
     R"~( /case "Perform a case-sensitive lookup")~"},
    {ACT_OPEN, "open",
     R"~("Opens a port; makes a new port from a specification if necessary")~"
     R"~( port [url! port!])~"
     R"~( /new "Create new file - if it exists, deletes it")~"
     R"~( /read "Open for read access")~"
     R"~( /write "Open for write access")~"
     R"~( /seek "Optimize for random access")~"
     R"~( /allow "Specifies access rights (not available yet)")~"
     R"~( access [any-type!])~"},
    {ACT_OPEN_Q, "open?",
     R"~("Returns TRUE if port is open")~"
     R"~( port [port!])~"},
    {ACT_QUERY, "query",
     R"~("Returns information about a file")~"
     R"~( target [file! port!])~"},
    {ACT_READ, "read",
     R"~("Reads from a file, URL, or other port")~"
     R"~( source [file! url! port!])~"
     R"~( /part "Partial read a given number of units (source relative)")~"
     R"~( length [any-type!])~"
     R"~( /seek "Read from a specific position (source relative)")~"
     R"~( index [any-type!])~"
     R"~( /binary "Preserves contents exactly")~"
     R"~( /lines "Convert to block of strings")~"
     R"~( /info "Returns the file information instead of its contents")~"
     R"~( /as "Read with the specified encoding (not available yet)")~"
     R"~( encoding [any-type!])~"},
    {ACT_RENAME, "rename",
     R"~("Rename a file")~"
     R"~( from [file! port!])~"
     R"~( to [any-type!])~"},
    {ACT_UPDATE, "update",
     R"~("Updates external and internal states (normally after read/write)")~"
     R"~( port [port!])~"},
    {ACT_WRITE, "write",
     R"~("Writes to a file, URL, or other port")~"
     R"~( destination [file! url! port!])~"
     R"~( data [any-type!])~"
     R"~( /binary "Preserves contents exactly")~"
     R"~( /lines "Write each value in a block as a separate line")~"
     R"~( /info "Returns the file information of the destination")~"
     R"~( /append "Write data at end of file")~"
     R"~( /part "Partial write a given number of units")~"
     R"~( length [any-type!])~"
     R"~( /seek "Write at a specific position")~"
     R"~( index [any-type!])~"
     R"~( /allow "Specifies protection attributes (not available yet)")~"
     R"~( access [any-type!])~"
     R"~( /as "Write with the specified encoding (not available yet)")~"
     R"~( encoding [any-type!])~"},
};
#undef SEARCH_REFINEMENTS

// Stays 0 until init makes the print buffer; print_buffer hands this node out.
node_t print_buffer_node = 0;

// No bounds test: i counts from stack::arguments, so arg(0) is the first argument and also the
// cell results are left in.
Cell* arg(i32 i) { return stack::arguments + i; }

// Cell i counted from the buffer's start, not from a series head, unchecked. The pointer belongs
// to the current buffer, so code that runs other code between reads fetches the buffer again, as
// switch_match does.
Cell* cell_at(node_t blk, u32 i) { return reinterpret_cast<Cell*>(GET_BUFFER(blk)->head()) + i; }
// The buffer's whole length, whatever a cell's head index; callers compare a head against it.
u32 length_of(node_t blk) { return GET_BUFFER(blk)->length(); }

// A word cell naming one of the runtime's own frames (<anon>, <body> ...).
Cell* frame_word(Cell* out, i32 symbol) { return make_cell(out, TYPE_WORD, 0, static_cast<u32>(symbol), 0xFFFFFFFF); }

// The stacks as a native found them, put back when it handles a throw itself.
struct StackState {
    // Captured as the object is made, i.e. as the native starts, before it marks a frame of its
    // own.
    Cell* arguments = stack::arguments;
    Cell* top = stack::top;
    CallFrame* frame_top = stack::frame_top;
    // All three go back, so after a caught throw arg() again reaches the native's own arguments
    // and the frames the evaluation pushed are gone.
    void restore() const {
        stack::frame_top = frame_top;
        stack::arguments = arguments;
        stack::top = top;
    }
};

// The error value of a caught THROW_ERROR.
Cell caught_error() {
    // The thrown error taken out through frames::take_thrown_error; try_core calls it only after
    // restoring the stacks, and only for THROW_ERROR.
    Cell err;
    frames::take_thrown_error(&err);
    return err;
}

// One expression at the block's head (in a <body> frame of its own); its
// value goes into the current result slot. Answers the new head index.
u32 eval_next(Cell* code) {
    // The top before evaluating; whatever the caller pushed up to here survives the step.
    Cell* above = stack::top;
    // The executor's quiet step when the executor is on, else the interpreter's simple step;
    // either answers 0 when it did not take the expression, and the full evaluator below then runs
    // it.
    u32 index = executor::on ? executor::quiet_next(code, stack::arguments) : interpreter::simple_next(code);
    if (!index) {
        index = interpreter::eval_next(code, series_head(code), length_of(series_node(code)), false);
        // An exit on its way leaves the stack as the evaluator left it, for whatever takes the
        // exit.
        if (stack::pending) [[unlikely]] return index;
    }
    // E.g. with a block copy pushed at arguments + 1, above is arguments + 2 and the top returns
    // there, keeping the copy; with nothing pushed the top stays one past the result slot.
    stack::top = above > stack::arguments ? above : stack::arguments + 1;  // keep the result slot
    return index;
}

// A head beyond the length also counts as the tail, so a series shortened after its cell was made
// ends a walk instead of being read past its end.
bool at_tail(const Cell* block) { return series_head(block) >= length_of(series_node(block)); }

// E.g. a block cell with head 10 whose buffer now holds 4 values gets head 4; func_star applies
// this before validating spec and body.
void clamp_head(Cell* series) {
    u32 len = length_of(series_node(series));
    if (series_head(series) > len) series_head(series) = len;
}

// Result slot becomes the value (the entry's frame region keeps one cell).
void result(const Cell* value) { stack::set_last_reset(value); }

// ---- argument checks -----------------------------------------------------------

// The types a type word names: a named typeset or a datatype. Remembered by
// symbol while the checks are built, as the same few names recur in the specs.
struct NamedTypes {
    // The symbol the entry was made for.
    u32 symbol;
    // A typeset cell: a named typeset's own bits, or the bits of every datatype whose name equals
    // the word.
    Cell types;
    // False when the word names neither a typeset nor a datatype; typeset_of then reports it.
    bool known;
};
// Filled while bind_globals builds the natives' checks and cleared right after; a reference into
// it lasts only until the next miss appends.
std::vector<NamedTypes> named_types;
// Each symbol's place in named_types, plus one (0: not there yet): every
// type word of every spec is looked up.
std::vector<u32> named_places;

// Answers the cached entry for a symbol, else works it out, caches it and answers the new entry.
const NamedTypes& types_named(u32 sym) {
    // A cache hit; the stored place is one past the entry's position.
    if (sym < named_places.size() && named_places[sym]) return named_types[named_places[sym] - 1];
    NamedTypes r{sym, {}, true};
    const char* text = symbol::get_c_string(static_cast<i32>(sym));
    // A named typeset (such as series!) fills the types directly; only otherwise are the datatype
    // names searched.
    if (!typeset::find_named(text, &r.types)) {
        typeset::make_at(&r.types, 0, 0, 0);
        // The typeset's bits are addressed bytewise from data1 on: datatype t sets bit 0x80 >> (t
        // % 8) of byte t / 8, e.g. t = 10 sets 0x20 in byte 1.
        u8* bits = reinterpret_cast<u8*>(&r.types.data1);
        r.known = false;
        // Stops at the last registered datatype, and never writes past bit 95.
        for (u32 t = 0; t <= datatype::top_id && t < 96; t++) {
            const char* dn = datatype::name_of(t);
            // The first characters are compared before the full strcmp, which most names then
            // skip.
            if (dn && dn[0] == text[0] && std::strcmp(dn, text) == 0) {
                bits[t / 8] |= static_cast<u8>(0x80 >> (t % 8));
                r.known = true;
            }
        }
    }
    // A miss is cached whether or not the word was known, so an unknown name is also worked out
    // only once.
    named_types.push_back(r);
    // Grown with 64 spare places, e.g. symbol 100 on a vector of 50 makes it 164 long, so nearby
    // symbols find room without another resize.
    if (sym >= named_places.size()) named_places.resize(sym + 64, 0);
    // Stored as position plus one, since 0 marks an empty place.
    named_places[sym] = static_cast<u32>(named_types.size());
    return named_types.back();
}

// Typeset of a block of type words. A word that names no type is left in
// `unknown`.
Cell typeset_of(Cell* types, const char** unknown) {
    // Starts empty and ORs in each word's types; the answer is a cell of its own, not a reference
    // into the cache.
    Cell ts;
    typeset::make_at(&ts, 0, 0, 0);
    node_t n = series_node(types);
    // From the block's head to its tail; cells that are not words are skipped below.
    for (u32 i = series_head(types); i < length_of(n); i++) {
        Cell* w = cell_at(n, i);
        if (TYPE_OF(w) != TYPE_WORD) continue;
        const NamedTypes& named = types_named(w->data2);
        // Only the last unknown name survives in `unknown`; build_checks needs just one to stop
        // start-up.
        if (!named.known) *unknown = symbol::get_c_string(static_cast<i32>(w->data2));
        // Union, one type word at a time over the three data words: [integer! float!] sets both
        // types' bits.
        ts.data1 |= named.types.data1;
        ts.data2 |= named.types.data2;
        ts.data3 |= named.types.data3;
    }
    return ts;
}

// A spec that does not describe its native is the runtime's own fault.
[[noreturn]] void native_fault(u32 index, const char* what, const char* detail) {
    // Prints what failed and the native's index (0 when the fault concerns the whole table, as
    // bind_globals reports it), flushing so the message is out before the process ends.
    std::printf("*** Native Error: %s%s for native: %u\n", what, detail, index);
    std::fflush(stdout);
    // Quits with the assertion code; nothing after the call runs.
    rt::quit(rt::RT_ERR_ASSERTION, 0);
}

// What the check flag tests, worked out once from the specs: per native a run
// of its typed parameters. A parameter's argument cell is `offset` from cell 0
// (a plain argument) or from the first argument cell of its refinement, which
// the entry's refinement integer gives.
struct ParamCheck {
    // The typeset the argument's type must belong to.
    Cell types;
    i32 refinement;  // -1: a plain argument; else its refinement's number
    // Counts parameter words from the start of the plain arguments, or from the refinement,
    // untyped ones included.
    i32 offset;
    i32 position;    // among the spec's words, for the error's argument name
};
// The slice of param_checks belonging to one native, with its refinement count.
struct NativeChecks {
    // Index of the native's first check in param_checks.
    u32 first;
    // How many typed parameters it has; untyped ones get no check.
    u32 count;
    // Refinements in its spec, as refinement_count answers; never more than MAX_REFINEMENTS.
    u32 refinements;
};

// Every native's run of checks back to back, rebuilt from empty by bind_globals.
std::vector<ParamCheck> param_checks;
// Indexed by native index directly, so slot 0 is never filled; zeroed as a static, so a native
// whose checks are not built yet has count 0.
NativeChecks native_checks[NATIVE_COUNT + 1];

// The checks of native `index` from its spec block `n`.
void build_checks(u32 index, node_t n) {
    // Walks the loaded spec once: refinements restart the offset, each parameter word takes an
    // argument cell, and a type block right after a word makes a check.
    NativeChecks& nc = native_checks[index];
    // The native's run starts at the current end of param_checks.
    nc = {static_cast<u32>(param_checks.size()), 0, 0};
    i32 position = 0;
    i32 offset = 0;
    i32 refinement = -1;
    // Trace of switch's spec: value [any-type!] gives {any-type, -1, 0, 0}; cases [block!] gives
    // {block, -1, 1, 1}; /default makes refinement 0, offset 0, position 3; case [block!] gives
    // {block, 0, 0, 3}. Count 3, refinements 1.
    for (u32 i = 0; i < length_of(n); i++) {
        Cell* c = cell_at(n, i);
        u32 t = TYPE_OF(c);
        // A refinement starts a new group whose parameters count from 0, and the refinement itself
        // takes a position among the spec's words.
        if (t == TYPE_REFINEMENT) {
            refinement++;
            offset = 0;
            position++;
            continue;
        }
        // Strings, type blocks and any other cell types are not parameters and move no counter.
        if (t != TYPE_WORD && t != TYPE_LIT_WORD && t != TYPE_GET_WORD) continue;
        // Only a word followed at once by a block gets a check; a word without one, like do's arg,
        // still takes its argument cell below.
        if (i + 1 < length_of(n) && TYPE_OF(cell_at(n, i + 1)) == TYPE_BLOCK) {
            Cell types = *cell_at(n, i + 1);
            const char* unknown = nullptr;
            Cell ts = typeset_of(&types, &unknown);
            // A type word that names nothing ends start-up, since the check could never test it.
            if (unknown) native_fault(index, "unknown type ", unknown);
            param_checks.push_back({ts, refinement, offset, position});
            nc.count++;
        }
        // Every parameter word advances both counters, typed or not.
        offset++;
        position++;
    }
    // The last refinement number plus one; -1, no refinements, gives 0.
    nc.refinements = static_cast<u32>(refinement + 1);
    // A spec with more refinements than MAX_REFINEMENTS ends start-up here.
    if (nc.refinements > MAX_REFINEMENTS) native_fault(index, "too many refinements", "");
}

}  // namespace

// ---- the table -------------------------------------------------------------------

NativeFn entry(u32 index) { return index >= 1 && index <= NATIVE_COUNT ? ENTRIES[index - 1] : nullptr; }

// A second, quicker entry for not, zero?, positive? and negative?; every other index answers null.
Quick quick(u32 index) {
    switch (index) {
        case N_NOT: return not_quick;
        case N_ZERO_Q: return zero_q_quick;
        case N_POSITIVE_Q: return positive_q_quick;
        case N_NEGATIVE_Q: return negative_q_quick;
        default: return nullptr;
    }
}

// index is unsigned, so index 0 wraps index - 1 to the largest value and is refused together with
// any index past the table.
void call(u32 index, bool check, const i32* refinements) {
    // A native! made with an index past the table's filled part has no entry.
    if (index - 1 >= NATIVE_COUNT) fire("internal", "not-done");
    // check and refinements pass through unchanged to the native.
    ENTRIES[index - 1](check, refinements);
}

// nullptr for an index outside 1..NATIVE_COUNT.
const char* word_of(u32 index) { return index >= 1 && index <= NATIVE_COUNT ? NATIVES[index - 1].word : nullptr; }

// nullptr for an index outside 1..NATIVE_COUNT; otherwise the bracketless spec text from the
// table.
const char* spec_text(u32 index) { return index >= 1 && index <= NATIVE_COUNT ? NATIVES[index - 1].spec : nullptr; }

// Reads native_checks, so it answers 0 until bind_globals has built that native's checks.
u32 refinement_count(u32 index) {
    return index >= 1 && index <= NATIVE_COUNT ? native_checks[index].refinements : 0;
}

// 0 until init runs.
node_t print_buffer() { return print_buffer_node; }

// Start-up step: installs the lexer tracer and makes the shared print buffer.
void init() {
    install_lexer_tracer();
    // The print buffer lives in the root block so that the collector keeps it.
    Cell buf;
    // Room for 32 cells to begin with.
    block::make_at(&buf, 32);
    // The node is kept so print_buffer can hand it out without the cell.
    print_buffer_node = series_node(&buf);
    *alloc_at_tail(root) = buf;
}

// Tests each typed argument against its typeset through check_arg_type; an argument of a
// refinement that was not used is passed over.
void check_args(NativeIndex index, const i32* refinements) {
    const NativeChecks& nc = native_checks[index];
    for (u32 k = nc.first; k < nc.first + nc.count; k++) {
        const ParamCheck& p = param_checks[k];
        // For a plain argument the offset is already its cell.
        i32 cell = p.offset;
        if (p.refinement >= 0) {
            // refinements[k] is the cell of refinement k's first argument, negative when not used;
            // a null array means none was used. E.g. switch/default with the default block at cell
            // 2 checks arg(2) against block!.
            i32 at = refinements ? refinements[p.refinement] : -1;
            if (at < 0) continue;
            cell += at;
        }
        // The position goes along so the error can name the argument.
        check_arg_type(arg(cell), &p.types, p.position);
    }
}

// ---- the global words --------------------------------------------------------------

namespace {

// Loads "[spec] index" and makes the built-in from it (left on the stack).
// A block of loaded source text, pushed.
Cell* push_loaded(const char* text, size_t size) {
    // The new cell is none until the scan replaces it with the loaded block; consumed is not read.
    Cell* block = stack::push_star();
    make_cell(block, TYPE_NONE);
    i32 consumed = 0;
    lexer::scan(block, reinterpret_cast<const u8*>(text), static_cast<u32>(size), false, true, true, &consumed,
                nullptr, nullptr);
    return block;
}

// The loaded "[spec] index" block is what native::make_from reads; its cells stay on the stack for
// the caller to drop.
Cell* make_builtin(const char* spec, u32 index, u32 type) {
    // E.g. spec `body [block!]` and index 4 give "[body [block!]] 4".
    const std::string text = std::string("[") + spec + "] " + std::to_string(index);
    Cell* block = push_loaded(text.data(), text.size());
    // The bound given is the native table's size for a native!, ACTIONS_COUNT for an action!.
    return native::make_from(block, type, type == TYPE_NATIVE ? native::NATIVE_TABLE_SIZE : ACTIONS_COUNT);
}

// The built-in of a table index for the ZAVBIN reader, which does not
// believe the specs that untrusted data brings along.
bool codec_builtin(u32 type, u32 index, Cell* out) {
    // The top is put back before returning, dropping the loaded text and the made value, which is
    // copied to `out` first.
    Cell* saved = stack::top;
    Cell* fn = nullptr;
    // A native index outside the table makes nothing, and the answer is false.
    if (type == TYPE_NATIVE && index >= 1 && index <= NATIVE_COUNT) fn = make_builtin(spec_text(index), index, type);
    for (const ActionSpec& a : ACTION_SPECS)
        if (type == TYPE_ACTION && a.slot == index) fn = make_builtin(a.spec, a.slot, type);
    // Copied out while the made value is still on the stack.
    if (fn) *out = *fn;
    stack::top = saved;
    return fn != nullptr;
}

// "[spec] index word " of one built-in.
void append_row(std::string& text, const char* spec, u32 index, const char* word) {
    // E.g. spec `x [integer!]`, index 5 and word foo append "[x [integer!]] 5 foo "; the trailing
    // space keeps rows apart.
    text.append("[").append(spec).append("] ").append(std::to_string(index)).append(" ").append(word).append(" ");
}

// Built-in k of a table's triples (see load_builtin_specs) made and left on
// the stack; the symbol of its word in `name`. A triple that is not what
// the table says ends start-up.
Cell* builtin_at(const Cell* triples, u32 k, u32 type, u32 index, const char* word, i32& name) {
    // The table is read through a local copy of its cell.
    Cell rows = *triples;
    // The two-cell block [spec index] that native::make_from reads, pushed before the tests below.
    Cell* pair = block::push_only_star(2);
    Cell* at = block::zs_head(&rows) + 3 * k;
    // Start-up stops unless triple k lies within the table as a spec block, the expected index and
    // the expected word, e.g. when a loaded table has its rows in another order.
    if (TYPE_OF(&rows) != TYPE_BLOCK || block::zs_length_q(&rows) < 3 * k + 3 || TYPE_OF(at) != TYPE_BLOCK ||
        TYPE_OF(at + 1) != TYPE_INTEGER || at[1].data2 != index || TYPE_OF(at + 2) != TYPE_WORD ||
        std::strcmp(symbol::get_c_string(static_cast<i32>(word_symbol(at + 2))), word) != 0)
        native_fault(index, "spec does not load", "");
    // The symbol comes from the loaded word, which the test above compared with the table's word
    // by its text.
    name = static_cast<i32>(word_symbol(at + 2));
    // The spec block, then its index, copied into the pair.
    block::zs_append(pair, at);
    block::zs_append(pair, block::zs_head(&rows) + 3 * k + 1);
    // The same bound choice as make_builtin.
    return native::make_from(pair, type, type == TYPE_NATIVE ? native::NATIVE_TABLE_SIZE : ACTIONS_COUNT);
}

}  // namespace

// Two blocks of triples, natives then actions, "[[spec] 1 if [spec] 2 unless ...] [[spec] slot
// make ...]", loaded in one scan and left on the stack.
Cell* load_builtin_specs() {
    std::string text = "[";
    for (const NativeDef& d : NATIVES) append_row(text, d.spec, d.index, d.word);
    text += "] [";
    for (const ActionSpec& a : ACTION_SPECS) append_row(text, a.spec, a.slot, a.word);
    text += "]";
    return push_loaded(text.data(), text.size());
}

// The argument cache of a number operator's native or action, made now:
// the expressions that call it by word without its frame (see
// simple_prefix_call) read its call record, which needs the cache, and
// cannot make it themselves (it allocates).
void prepare_operator_cache(Cell* fn, u32 type, u32 index) {
    // A native or action that is no number operator needs no cache.
    if (interpreter::fast_op_for(type, index) == actions::FAST_NONE) return;
    Cell cache;
    // Only the making matters: the cell written to `cache` is not read afterwards.
    interpreter::cache_path_spec(fn, &cache);
}

// Binds every datatype word, then every native and action word, in the global context; `specs`,
// when not null, supplies the two tables instead of loading the text.
void bind_globals(const Cell* specs) {
    // From here on the ZAVBIN reader makes built-ins from these tables through codec_builtin.
    zavbin::set_builtin_maker(codec_builtin);
    // The datatype words name their datatype! values: first, since the
    // operators' argument caches, made below, read the words of their specs.
    // Every datatype the language names has its word, registered yet or not
    // (symbol! and context! are internal; series! is a typeset).
    for (u32 t = TYPE_DATATYPE; t <= TYPE_EVENT; t++) {
        // These two ids get no word.
        if (t == TYPE_SYMBOL_ID || t == TYPE_CONTEXT_ID) continue;
        const char* name = datatype::name_of(t);
        Cell dt;
        // Ids without a name are skipped, and so are names that a typeset already has.
        if (!name || !*name || typeset::find_named(name, &dt)) continue;
        datatype::make_at(&dt, t);
        context::set_global(symbol::make(name), &dt);
    }
    // Everything pushed below is dropped at the end.
    Cell* saved = stack::top;
    Cell loaded = specs ? *specs : *load_builtin_specs();
    // The tables stay reachable while making the built-ins allocates.
    collector::Guard loaded_root(&loaded);
    // Anything but a block of exactly two tables stops start-up, reported with index 0.
    if (TYPE_OF(&loaded) != TYPE_BLOCK || block::zs_length_q(&loaded) != 2)
        native_fault(0, "built-in specs do not load", "");
    // Pushed so the tables have a stack cell; `after` is the top each built-in's cells are dropped
    // back to.
    Cell* tables = stack::push(&loaded);
    Cell* after = stack::top;
    // Cleared so a second call does not append a second set of checks.
    param_checks.clear();
    for (u32 k = 0; k < NATIVE_COUNT; k++) {
        const NativeDef& d = NATIVES[k];
        i32 name;
        // Row k of the natives' table, tested against row k of NATIVES.
        Cell* fn = builtin_at(block::zs_head(tables), k, TYPE_NATIVE, d.index, d.word, name);
        // The checks come from the spec of the made native, the loaded one, not from the raw text.
        build_checks(d.index, native::spec_of(fn));
        prepare_operator_cache(fn, TYPE_NATIVE, d.index);
        context::set_global(name, fn);
        // The global word keeps the made value; its stack cells go before the next row.
        stack::top = after;
    }
    // The type-name cache served only the natives' checks; actions get none, so it is emptied
    // here.
    named_types.clear();
    named_places.clear();
    for (u32 k = 0; k < std::size(ACTION_SPECS); k++) {
        const ActionSpec& a = ACTION_SPECS[k];
        i32 name;
        // The second table holds the actions.
        Cell* fn = builtin_at(block::zs_head(tables) + 1, k, TYPE_ACTION, a.slot, a.word, name);
        prepare_operator_cache(fn, TYPE_ACTION, a.slot);
        context::set_global(name, fn);
        stack::top = after;
    }
    // Back to the top the call found.
    stack::top = saved;
}

// ---- conditionals --------------------------------------------------------------------

// The branchings natives.h tells the evaluator: as these entries choose.
static_assert(branching(N_IF)->blocks == 1 && branching(N_IF)->when && !branching(N_IF)->unset_raises);
// Mirrors unless_star: one block, run when the condition is false.
static_assert(branching(N_UNLESS)->blocks == 1 && !branching(N_UNLESS)->when && !branching(N_UNLESS)->unset_raises);
// Mirrors either_star: two blocks, and unset_raises set, unlike if and unless.
static_assert(branching(N_EITHER)->blocks == 2 && branching(N_EITHER)->when && branching(N_EITHER)->unset_raises);
// The natives right before if and right after either have no branching entry.
static_assert(!branching(N_IF - 1) && !branching(N_EITHER + 1));

// None when the condition is falsy; otherwise arg 1, the block, is evaluated as the branch.
void if_star(bool check, const i32*) {
    if (check) check_args(N_IF, nullptr);
    // logic::false_arg_q reads the condition itself; nothing is passed to it.
    if (logic::false_arg_q()) none::push_last();
    else interpreter::evaluate_branch(arg(1));
}

void unless_star(bool check, const i32*) {
    if (check) check_args(N_UNLESS, nullptr);
    // The same test as if, with the two outcomes swapped.
    if (logic::false_arg_q()) interpreter::evaluate_branch(arg(1));
    else none::push_last();
}

void either_star(bool check, const i32*) {
    if (check) check_args(N_EITHER, nullptr);
    // Arg 1 when the condition is truthy, else arg 2.
    interpreter::evaluate_branch(arg(logic::true_arg_q() ? 1 : 2));
}

// any and all each get one fixed description; any other index answers null.
const ShortCircuit* short_circuit(u32 index) {
    // Static, so the returned pointers stay valid after the call.
    static constexpr ShortCircuit any{true, true, false, false}, all{false, false, true, false};
    return index == N_ANY ? &any : index == N_ALL ? &all : nullptr;
}

const ShortCircuit* paired_walk(u32 index) {
    // As case_star walks: none where no condition holds.
    static constexpr ShortCircuit cases{true, true, false, true};
    // Only case has a paired walk.
    return index == N_CASE ? &cases : nullptr;
}

namespace {

// `any` and `all`: their block's expressions evaluated in turn, the walk
// stopped and answered as their description says (see short_circuit).
void short_circuit_walk(u32 index) {
    // The walk stops at the first value whose truth equals the description's stop flag; e.g. with
    // that flag true, [none 3 4] stops at 3 and never evaluates 4.
    const ShortCircuit& walk = *short_circuit(index);
    // eval_next leaves each value in arg 0, over the block argument, so the head moves on this
    // pushed copy instead.
    Cell* code = stack::push(arg(0));
    // An empty block answers none without evaluating anything.
    if (at_tail(code)) return void(none::push_last());
    while (!at_tail(code)) {
        // The copy's head moves past the expression just evaluated.
        series_head(code) = eval_next(code);
        // An exit on its way leaves at once, the stack as it is.
        if (stack::pending) [[unlikely]] return;
        // The value just left in arg 0 decides.
        if (logic::is_true(arg(0)) == walk.stop_when) {
            // When the stopping value is not to be kept, none replaces it.
            if (!walk.keep_stop) none::push_last();
            // Drops the block copy, keeping the result slot.
            stack::top = stack::arguments + 1;
            return;
        }
    }
    // At the end the last value stays, or none replaces it, as the description says.
    if (!walk.keep_last) none::push_last();
    stack::top = stack::arguments + 1;
}

}  // namespace

void any_star(bool check, const i32*) {
    if (check) check_args(N_ANY, nullptr);
    short_circuit_walk(N_ANY);
}

void all_star(bool check, const i32*) {
    if (check) check_args(N_ALL, nullptr);
    short_circuit_walk(N_ALL);
}

// ---- function makers -------------------------------------------------------------------

void func_star(bool check, const i32*) {
    // Spec in arg 0, body in arg 1.
    if (check) check_args(N_FUNC, nullptr);
    // Both heads are brought within their buffers before validation reads them.
    clamp_head(arg(0));
    clamp_head(arg(1));
    // Anything above the two arguments goes, so function::push puts the function right above them.
    stack::top = stack::arguments + 2;
    // The flags validation works out from the spec go with the function.
    u32 flags = function::validate(arg(0));
    function::push(arg(0), arg(1), 0, 0, 0, flags);
    // The function just pushed becomes the result.
    result(stack::top - 1);
}

void function_star(bool check, const i32*) {
    if (check) check_args(N_FUNCTION, nullptr);
    stack::top = stack::arguments + 2;
    // The spec is cloned so the caller's block is left as it was; arg 0 then holds the clone.
    Cell* copy = block::clone(arg(0), false, false);
    *arg(0) = *copy;
    // Drops the clone's stack cell; the clone lives on in arg 0.
    stack::top = stack::arguments + 2;
    // Works on the clone in arg 0 and the body; func_star reads arg 0 after it, and the returned
    // cell is not used.
    Cell* locals = function::collect_locals(arg(0), arg(1));
    (void)locals;
    // Drops whatever collect_locals pushed before the function is built.
    stack::top = stack::arguments + 2;
    // check is false: the arguments were checked above, and the rest of the work is func's.
    func_star(false, nullptr);
}

void does_star(bool check, const i32*) {
    if (check) check_args(N_DOES, nullptr);
    // Only the body argument is kept.
    stack::top = stack::arguments + 1;
    // The body is copied into arg 1, func's body slot, before arg 0 is overwritten.
    stack::push(arg(0));
    // Arg 0 becomes a new empty block, the function's spec: does [x] ends as func with an empty
    // spec and body [x].
    block::make_at(arg(0), 1);
    func_star(false, nullptr);
}

void has_star(bool check, const i32*) {
    if (check) check_args(N_HAS, nullptr);
    stack::top = stack::arguments + 2;
    // vars cloned so the caller's block is left as it was.
    Cell* copy = block::clone(arg(0), false, false);
    *arg(0) = *copy;
    stack::top = stack::arguments + 2;
    // words::ref_local goes before the vars at the clone's head: [a b] becomes that value followed
    // by a and b, and the clone is then func's spec.
    block::insert_value(arg(0), &words::ref_local);
    func_star(false, nullptr);
}

// ---- switch and case -----------------------------------------------------------------------

bool switch_match(const Cell* value, const Cell* cases, const Cell** branch) {
    *branch = nullptr;
    // switch's equality is typed: only cells of the value's exact type are compared, so 1 never
    // matches 1.0.
    const u32 t = TYPE_OF(value);
    // A block value matches nothing, so the default runs, if given.
    if (t == TYPE_BLOCK) return false;
    const node_t n = series_node(cases);
    const SeriesBuffer* b = GET_BUFFER(n);
    const Cell* cells = block::cells_of(b);
    u32 count = b->length();
    // word!'s equality, the symbols' case-insensitive aliases, worked out
    // once for the value.
    const i32 alias = t == TYPE_WORD ? hashtable::resolve_alias(static_cast<i32>(value->data2)) : 0;
    // The scan starts at the cases block's head.
    for (u32 i = series_head(cases); i < count; i++) {
        // Cells of another type are passed over, blocks among them.
        if (TYPE_OF(cells + i) != t) continue;
        if (t == TYPE_INTEGER) {
            // integer!'s equality of two integers, without the action's call.
            if (cells[i].data2 != value->data2) continue;
        } else if (t == TYPE_WORD) {
            // Equal symbols match at once; otherwise the candidate's alias is compared with the
            // value's, so two spellings resolving to one alias match.
            if (cells[i].data2 != value->data2 && hashtable::resolve_alias(static_cast<i32>(cells[i].data2)) != alias)
                continue;
        } else {
            // Both sides are copied, so compare_value works on cells of its own rather than the
            // block's cell and the argument.
            Cell candidate = cells[i];
            Cell v = *value;
            // 0 from the COMP_EQUAL comparison means equal.
            const bool equal = actions::compare_value(&candidate, &v, COMP_EQUAL) == 0;
            // A comparison runs no code, but the block is read again after it.
            b = GET_BUFFER(n);
            cells = block::cells_of(b);
            count = b->length();
            if (!equal) continue;
        }
        // The branch is the next block after the match, other values skipped, so several values
        // share one block: switch 2 [1 2 [a]] matches 2 and chooses [a].
        for (u32 k = i + 1; k < count; k++)
            if (TYPE_OF(cells + k) == TYPE_BLOCK) return *branch = cells + k, true;
        // A match with no block after it: true, with a null branch.
        return true;
    }
    return false;
}

// Value in arg 0, cases in arg 1; /default's block lies at the cell its refinement entry gives.
void switch_star(bool check, const i32* refinements) {
    if (check) check_args(N_SWITCH, refinements);
    // Negative when /default was not used.
    const i32 fallback = refinements ? refinements[0] : -1;
    const Cell* branch;
    // A value matched with no block after it answers none: the default does not run.
    if (!switch_match(arg(0), arg(1), &branch) && fallback >= 0) branch = arg(fallback);
    // No match and no default, or a match without a block: none.
    if (!branch) return void(none::push_last());
    // Copied before the top moves: the push below reuses arg 0, and the branch may be an argument
    // cell itself.
    Cell chosen = *branch;
    // The region is cut back to its start, so the chosen block lands in arg 0.
    stack::top = stack::arguments;
    Cell* code = stack::push(&chosen);
    interpreter::evaluate_branch(code);
}

namespace {
// case's branch at the head of `code` (its condition found true, its frame
// open): a block evaluated, any other value the expression there; the head
// moved past it. False where an exit is on its way.
bool case_branch(Cell* code) {
    // The branch is the cell at the copy's head.
    Cell* branch = block::zs_head(code);
    if (TYPE_OF(branch) == TYPE_BLOCK) {
        // A block is evaluated from a pushed copy of its cell.
        Cell* body = stack::push(branch);
        interpreter::evaluate_branch(body);
        if (stack::pending) [[unlikely]] return false;
        // Drops the pushed block, keeping the branch's result.
        stack::top = stack::arguments + 1;
        // A block branch is one cell.
        series_head(code)++;
    } else {
        // Any other branch is evaluated as one expression, and the head moves past it however many
        // cells it takes.
        series_head(code) = eval_next(code);
        if (stack::pending) [[unlikely]] return false;
    }
    return true;
}
}  // namespace

void case_star(bool check, const i32* refinements) {
    if (check) check_args(N_CASE, refinements);
    // With /all every truthy condition's branch runs.
    bool all = refinements && refinements[0] >= 0;
    // As in short_circuit_walk, a copy is walked, since each value is left in arg 0.
    Cell* code = stack::push(arg(0));
    if (at_tail(code)) return void(none::push_last());
    Cell w;
    // The <anon> frame is closed by unwind_last on each ordinary return below; the returns for a
    // pending exit leave it.
    stack::mark(frame_word(&w, words::_anon), FRAME_CALL);
    bool found = false;
    while (!at_tail(code)) {
        // Under /all, found restarts with each pair, so only the last pair decides the final none:
        // case/all [true [1] false [2]] runs [1] and then answers none.
        if (all) found = false;
        // The condition is evaluated into arg 0.
        series_head(code) = eval_next(code);
        if (stack::pending) [[unlikely]] return;
        // A condition with no branch after it is an error naming case.
        if (at_tail(code)) {
            Cell name;
            word::make_at(words::case_, &name);
            fire("script", "need-value", &name);
        }
        // The condition's value in arg 0 is tested with logic::true_arg_q.
        if (logic::true_arg_q()) {
            if (!case_branch(code)) [[unlikely]] return;
            if (!all) {
                // Without /all the first truthy condition ends the walk, its branch's value the
                // result.
                stack::unwind_last();
                stack::top = stack::arguments + 1;
                return;
            }
            found = true;
        } else {
            // A falsy condition's branch is skipped unevaluated, exactly one cell whatever it
            // holds.
            series_head(code)++;
        }
    }
    // Every pair was walked.
    stack::unwind_last();
    stack::top = stack::arguments + 1;
    if (!found) none::push_last();
}

// Runs the branch at cell `branch` of the block in arg 0 as case_star runs a true condition's
// branch, with no condition evaluated, in an <anon> frame of its own.
void case_chosen(u32 branch) {
    Cell* code = stack::push(arg(0));
    Cell w;
    stack::mark(frame_word(&w, words::_anon), FRAME_CALL);
    series_head(code) = branch;
    if (!case_branch(code)) [[unlikely]] return;
    stack::unwind_last();
    stack::top = stack::arguments + 1;
}

// ---- do ----------------------------------------------------------------------------------

namespace {

// until the library provides them: running a script file, and the preprocessor
// A script file or URL: the library's do-file, called with the value, no
// trace callback and the /args value.
void library_do_file(const Cell* file, const Cell* args) {
    // The call is loaded from this text; the file, none and the args are then appended as its
    // arguments.
    static const char call[] = "do-file";
    // Pushed as none; the scan replaces it with the loaded block.
    Cell* code = stack::push_star();
    make_cell(code, TYPE_NONE);
    i32 consumed = 0;
    lexer::scan(code, reinterpret_cast<const u8*>(call), sizeof call - 1, false, true, true, &consumed, nullptr,
                nullptr);
    block::zs_append(code, file);
    Cell none_value;
    make_cell(&none_value, TYPE_NONE);
    // none in the place of the trace callback.
    block::zs_append(code, &none_value);
    block::zs_append(code, args);
    // The call's result is left where the evaluation leaves it.
    interpreter::evaluate(code, true);
}
// `do/expand`: the library's preprocessor rewrites the block in place first,
// with no build configuration and without starting over.
void library_preprocessor_expand(Cell* block) {
    // The call is loaded from this text; the block and none follow as its arguments.
    static const char call[] = "preprocessor/expand";
    // The top on entry, put back once the result is taken.
    Cell* top = stack::top;
    Cell* code = stack::push_star();
    make_cell(code, TYPE_NONE);
    i32 consumed = 0;
    lexer::scan(code, reinterpret_cast<const u8*>(call), sizeof call - 1, false, true, true, &consumed, nullptr,
                nullptr);
    block::zs_append(code, block);
    Cell none_value;
    make_cell(&none_value, TYPE_NONE);
    // none as the build configuration.
    block::zs_append(code, &none_value);
    // The result is then read from the cell one past the saved top.
    interpreter::eval(code, false);
    *block = top[1];
    // Everything pushed for the call is dropped.
    stack::top = top;
}

}  // namespace

// expand and next are the cells of /expand's and /next's arguments, negative when not used; arg 0
// holds the block.
void do_block(i32 expand, i32 next) {
    // A head past the tail is brought back first.
    clamp_head(arg(0));
    // The expansion replaces arg 0 before anything is evaluated.
    if (expand > 0) library_preprocessor_expand(arg(0));
    // Without /next the whole block is evaluated.
    if (next < 0) {
        interpreter::evaluate(arg(0), true);
        return;
    }
    // The evaluation overwrites the arguments: the word (and the context
    // it is bound to) may have no other reference by the time it is set.
    // So may the block's cell pushed for it: the rest is made from a copy.
    Cell position = *arg(next);
    collector::Guard position_root(&position);
    Cell rest = *arg(0);
    collector::Guard rest_root(&rest);
    // The single step walks this pushed copy.
    Cell* code = stack::push(arg(0));
    // One expression is evaluated; the answer is the index just past it.
    i32 index = interpreter::do_next_index(code);
    if (stack::pending) [[unlikely]] return;
    // E.g. do/next [1 2] 'p evaluates 1, gets index 1, and p is set to the block at [2].
    series_head(&rest) = static_cast<u32>(index);
    // Through context::set, which runs an object's change handler when the word belongs to one.
    context::set(&position, &rest);
    // The expression's value stays as the result.
    stack::top = stack::arguments + 1;
}

namespace {

// Ends the trace a `do` started, also when it is left by a throw.
struct TraceGuard {
    // True only when this do started the trace; a nested traced do leaves the outer trace to its
    // own guard.
    bool started = false;
    // The frame mark_exit_target gave for /trace, or null once released.
    CallFrame* exit_target = nullptr;
    // Runs on every way out of do_core, thrown ones included.
    ~TraceGuard() {
        stack::clear_exit_target(exit_target);
        if (!started) return;
        // The thrown record is saved, since the end event runs user code.
        u32 pending = system_record.thrown;
        // The end event runs user code: an exit on its way out waits.
        u32 exit = stack::pending;
        stack::pending = 0;
        try {
            // Skipped when the trace was switched off meanwhile.
            if (interpreter::trace.enabled) interpreter::fire_end();
        } catch (Throw& t) {
            // A tracer that throws at the end loses that throw: the evaluation's
            // own outcome wins. A quit request cannot travel out of a
            // destructor, so it ends the process here as the outermost handler would.
            if (t.value == THROW_QUIT) rt::top_catch_handler(THROW_QUIT);
        }
        // The evaluation's own thrown record and pending exit come back after the end event.
        system_record.thrown = pending;
        stack::pending = exit;
        // The tracer slot goes back to none and both flags off, ready for the next traced do.
        make_cell(interpreter::tracer(), TYPE_NONE);
        interpreter::trace.active = false;
        interpreter::trace.enabled = false;
    }
};

// Raises an error value that do was given: the tracer is told, as of an
// error fire raises, and it goes on as a pending exit, as a native's does.
void raise_value(Cell* error) {
    // The hook is told before the error is pended, as with errors fire raises.
    if (on_error) on_error(error);
    // Pended, not thrown: the error travels as a pending exit.
    frames::pend_error(error);
}

}  // namespace

// As raise_value, with the calling function and the count handed to frames::pend_raise.
void raise_in_place(Cell* error, const Cell* caller, u32 missing) {
    if (on_error) on_error(error);
    frames::pend_raise(error, caller, missing);
}

// The same report, but recorded through frames::note_raise instead of pended.
void catch_in_place(Cell* error, const Cell* caller, u32 missing) {
    if (on_error) on_error(error);
    frames::note_raise(error, caller, missing);
}

namespace {

// hand_back: the caller is compiled code that takes break, continue, return and exit as a returned
// code. Answers that code, or 0.
u32 do_core(bool check, const i32* refinements, bool hand_back) {
    if (check) check_args(N_DO, refinements);
    // Refinement entries follow the spec's order, /expand, /args, /next, /trace; each is its
    // argument's cell, or negative.
    i32 expand = refinements ? refinements[0] : -1;
    i32 args = refinements ? refinements[1] : -1;
    i32 next = refinements ? refinements[2] : -1;
    i32 trace = refinements ? refinements[3] : -1;
    // An error with no tracer to start needs none of the set-up below.
    if (TYPE_OF(arg(0)) == TYPE_ERROR && trace < 0) {
        // The error is copied out of arg 0 before being raised.
        Cell value = *arg(0);
        raise_value(&value);
        return 0;
    }
    // Whether the frame the call runs in is interpreted; an interpreted caller never gets a code
    // back.
    bool interpreted = stack::eval_q(stack::top_frame(), true);
    Cell script_args;
    // Without /args the script gets none.
    if (args >= 0) script_args = *arg(args);
    else make_cell(&script_args, TYPE_NONE);

    TraceGuard guard;
    if (trace >= 0) {
        // return and exit inside the traced code stop at this do.
        guard.exit_target = stack::mark_exit_target();
        // When a trace is already running, this one does not start: the callback is ignored and
        // started stays false, so the guard leaves the outer trace alone.
        if (!interpreter::trace.active) {
            Cell* fn = arg(trace);
            // The callback must take the tracer arity, else an error.
            function::check_callback(fn, interpreter::TRACER_ARITY, "trace");
            *interpreter::tracer() = *fn;
            // The events the callback asks for, worked out from it.
            interpreter::trace.mask = interpreter::trace_event_mask(fn);
            interpreter::trace.active = true;
            interpreter::trace.enabled = true;
            guard.started = true;
            // The start event runs only once the flags are on.
            interpreter::fire_init();
        }
    }

    // An exit out of the evaluation (pending, or thrown by code that could
    // not return at once): a traced return stops here and goes on to the
    // function around; compiled callers take break, continue, return and
    // exit as a code. Answers that code, or 0 with the exit pending.
    auto exit_from = [&](u32 code) -> u32 {
        // E.g. a break in code called by compiled code (hand_back, not interpreted) comes back as
        // THROW_BREAK with nothing pending; under an interpreted caller it is pended and 0
        // returned.
        bool loop_code = code == THROW_BREAK || code == THROW_CONTINUE;
        bool exit_code = code == THROW_RETURN || code == THROW_EXIT;
        // A return or exit of traced code.
        if (exit_code && guard.exit_target) {
            // The traced code's return stopped at this do: hand it on to the function around it.
            Cell result_value = *stack::arguments;
            stack::clear_exit_target(guard.exit_target);
            guard.exit_target = nullptr;
            *arg(0) = result_value;
            stack::top = stack::arguments + 1;
            // The return or exit is raised again from here, aimed at the function around this do.
            stack::throw_exit(code == THROW_RETURN, true);
            return 0;
        }
        // Any other kind, and every code under an interpreted caller, is pended instead.
        if ((loop_code || exit_code) && hand_back && !interpreted) return code;
        stack::pending = code;
        return 0;
    };
    // Copied because arg 0 is overwritten by the evaluations below.
    Cell value = *arg(0);
    try {
        switch (TYPE_OF(&value)) {
            case TYPE_BLOCK: case TYPE_PAREN: case TYPE_HASH:
                do_block(expand, next);
                break;
            // A path is run as a one-element block holding it.
            case TYPE_PATH: {
                Cell* code = stack::push_star();
                block::make_at(code, 1);
                block::zs_append(code, &value);
                interpreter::evaluate(code, true);
                break;
            }
            case TYPE_STRING: {
                Cell* loaded = stack::push_star();
                make_cell(loaded, TYPE_NONE);
                i32 consumed = 0;
                // Syntax errors are pended rather than thrown, so the test below finds them.
                lexer::pend_errors = true;
                // The whole string is loaded into one block.
                lexer::scan_string(loaded, arg(0), -1, lexer::SCAN_ALL, &consumed, nullptr);
                if (stack::pending) break;  // a syntax error, on its way to its guard
                *arg(0) = *loaded;
                stack::top = stack::arguments + 1;
                do_block(expand, next);
                break;
            }
            case TYPE_FILE: case TYPE_URL:
                // /args goes to the script as its args, none without it.
                library_do_file(&value, &script_args);
                break;
            // Only a traced error gets here; it is raised after the evaluation below ends.
            case TYPE_ERROR:
                break;  // raised after the clean-up below
            default: {
                // One expression: the value alone in a block.
                Cell* code = stack::push_star();
                // Any other value: a block holding just it is evaluated, e.g. do 5 evaluates [5].
                block::make_at(code, 1);
                block::zs_append(code, &value);
                interpreter::evaluate(code, true);
                break;
            }
        }
    } catch (Throw& t) {
        // Only throws from THROW_THROW up to, not including, THROW_ERROR stop here; errors and
        // everything outside that range go on.
        if (t.value < THROW_THROW || t.value >= THROW_ERROR) throw;
        return exit_from(t.value);
    }
    if (u32 code = stack::pending) [[unlikely]] {
        // An error goes on as it came.
        if (code == THROW_ERROR) return 0;
        // Any other pending exit is taken off and handled as a thrown one would be.
        stack::pending = 0;
        return exit_from(code);
    }
    // The traced error is raised while the trace is still on; the guard ends the trace only as the
    // function returns.
    if (TYPE_OF(&value) == TYPE_ERROR) {
        // Its exit target is released first, since the error leaves the do.
        stack::clear_exit_target(guard.exit_target);
        guard.exit_target = nullptr;
        raise_value(&value);
    }
    return 0;
}

}  // namespace

// The plain native drops the code; with hand_back false, exits stay pending or thrown.
void do_star(bool check, const i32* refinements) { do_core(check, refinements, false); }
// For compiled callers, which take the exit code as the answer.
u32 do_code(bool check, const i32* refinements) { return do_core(check, refinements, true); }

// ---- try ---------------------------------------------------------------------------------

namespace {

// try's work; `quiet`: what the guard stops gives none rather than the error
// (attempt's way).
u32 try_core(bool check, const i32* refinements, bool hand_back, bool quiet = false) {
    if (check) check_args(N_TRY, refinements);
    // /all is refinement entry 0.
    bool all = refinements && refinements[0] >= 0;
    // /keep is refinement entry 1.
    bool keep = refinements && refinements[1] >= 0;
    Cell w;
    // The frame keeps only the word's context and symbol: no lookup needed.
    make_cell(&w, TYPE_WORD, context::global, static_cast<u32>(words::try_), 0xFFFFFFFF);
    Cell* block = arg(0);
    // The stacks as try found them, restored when an error or exit is caught.
    StackState entry;
    // eval_q of the frame the call runs in, in line.
    const CallFrame* own = entry.frame_top - 1;
    const bool interpreted = own >= stack::frame_base && (own->header & FRAME_INTERPRETED);
    // An error raised by fire travels in error::thrown: start clean so that
    // only an error of this evaluation is found there.
    make_cell(&error::thrown, TYPE_NONE);
    // With /all the frame is marked FRAME_TRY_ALL.
    stack::mark(&w, all ? FRAME_TRY_ALL : FRAME_TRY);
    // How the evaluation ended: an exit pending as it returned, or thrown.
    u32 code = 0;
    bool thrown = false;
    try {
        // The block is evaluated under the marked frame.
        interpreter::evaluate_held(block);
        // An exit that ended the evaluation without a throw.
        code = stack::pending;
    } catch (Throw& t) {
        // Only the language's own exits stop here; the quit request and the
        // low-level failures go on to the outermost handler.
        if (t.value < THROW_THROW || t.value > THROW_ERROR) throw;
        code = t.value;
        thrown = true;
    }
    // An ordinary ending closes the frame; the value stays as the result.
    if (!code) {
        stack::unwind_last();
    } else {
        // Without /all only errors are caught.
        if (!all) {
            bool passes = code == THROW_BREAK || code == THROW_CONTINUE || code == THROW_RETURN || code == THROW_EXIT;
            // A compiled caller takes these exits as a code, with nothing left pending.
            if (passes && hand_back && !interpreted) {
                stack::pending = 0;
                return code;
            }
            // Any exit but an error passes the guard (a kind-5 one stops it
            // with an error).
            if (code != THROW_ERROR) {
                // A thrown exit is thrown again and a pending one stays pending, both going past
                // this try.
                if (thrown) throw Throw{code};
                return 0;
            }
        }
        // From here the exit is caught.
        stack::pending = 0;
        // A bare error is built once the stacks are back where try found them.
        Cell err = *stack::arguments;
        entry.restore();
        // A fired error is replaced by the thrown error value.
        if (code == THROW_ERROR) err = caught_error();
        // attempt's way: none instead of the error.
        if (quiet) make_cell(&err, TYPE_NONE);
        result(&err);
        // A caught exit leaves no thrown record.
        system_record.thrown = 0;
    }
    stack::top = stack::arguments + 1;
    // /keep records the call stack in a caught error.
    if (keep && TYPE_OF(arg(0)) == TYPE_ERROR) error::capture_stack(arg(0));
    return 0;
}

}  // namespace

void try_star(bool check, const i32* refinements) { try_core(check, refinements, false); }
u32 try_code(bool check, const i32* refinements) { return try_core(check, refinements, true); }
// try without /keep, with /all when asked, giving none for whatever the guard stops.
void attempt_block(bool all) {
    // try_core reads only each entry's sign, so 1 and -1 mark used and unused.
    const i32 refinements[2] = {all ? 1 : -1, -1};
    try_core(false, refinements, false, true);
}

// Works on the value at the stack top; keep captures the call stack into an error.
void try_handler(bool keep) {
    Cell* value = stack::get_top();
    if (keep && TYPE_OF(value) == TYPE_ERROR) error::capture_stack(value);
    if (TYPE_OF(value) == TYPE_ERROR) {
        i32 type = error::get_type(value), id = error::get_id(value);
        i32 th = symbol::resolve(words::throw_);
        // An error whose type and id both resolve to the symbol of words::throw_ is turned back
        // into a throw through rt::throw_.
        if (type >= 0 && id >= 0 && symbol::resolve(type) == th && symbol::resolve(id) == th) rt::throw_();
    }
    // The stack is then reset through stack::reset_keep_last.
    stack::reset_keep_last();
}

// ---- non-local exits ----------------------------------------------------------------------

void break_star(bool check, const i32* refinements) {
    if (check) check_args(N_BREAK, refinements);
    // The first flag is set for break/return; the second, false here, is what continue sets.
    stack::throw_break(refinements && refinements[0] >= 0, false);
}

// continue takes no arguments, so nothing is checked.
void continue_star(bool, const i32*) { stack::throw_break(false, true); }
// exit: no value goes along.
void exit_star(bool, const i32*) { stack::throw_exit(false, false); }

void return_star(bool check, const i32*) {
    if (check) check_args(N_RETURN, nullptr);
    // return: the value in arg 0 goes along.
    stack::throw_exit(true, false);
}

void throw_star(bool check, const i32* refinements) {
    if (check) check_args(N_THROW, refinements);
    // True when /name was used.
    bool named = refinements && refinements[0] >= 0;
    // The tracer is told before the stacks change, the thrown value still in arg 0.
    if (interpreter::trace.enabled) interpreter::fire_throw(arg(0));
    if (named) {
        // The name is copied first, since the push below writes the cell right after the value,
        // which may be where the name is read from.
        Cell name = *arg(refinements[0]);
        stack::top = stack::arguments + 1;
        stack::push(&name);
    } else {
        // The value stays at cell 0 and the name follows at cell 1: the layout catch_star reads.
        stack::top = stack::arguments + 1;
        // An unset name marks an unnamed throw, which a named catch never takes, since it matches
        // words only.
        unset::push();
    }
    // Thrown as THROW_THROW, the one kind catch_star takes.
    stack::throw_throw(THROW_THROW);
}

namespace {

// Two words are the same name when symbol::resolve gives the same answer for both.
bool same_word(const Cell* a, const Cell* b) {
    return symbol::resolve(static_cast<i32>(a->data2)) == symbol::resolve(static_cast<i32>(b->data2));
}

}  // namespace

// Catches THROW_THROW only; name_at is /name's argument cell, negative without it.
void catch_star(bool check, const i32* refinements) {
    if (check) check_args(N_CATCH, refinements);
    i32 name_at = refinements ? refinements[0] : -1;
    Cell w;
    Cell* block = arg(0);
    StackState entry;
    // A <body> frame of kind FRAME_CATCH around the evaluation.
    stack::mark(frame_word(&w, words::_body), FRAME_CATCH);
    try {
        interpreter::evaluate_held(block);
    } catch (Throw& t) {
        // Any other throw passes through untouched; a caught one goes on as a pending one.
        if (t.value != THROW_THROW) throw;
        stack::pending = t.value;
    }
    // Not a throw: an ordinary end, or another exit.
    if (stack::pending != THROW_THROW) {
        // Another pending exit goes on, the frame left as is.
        if (stack::pending) [[unlikely]] return;
        // Ordinary end: the frame closes and the block's value stays.
        stack::unwind_last();
        stack::top = stack::arguments + 1;
        return;
    }
    // The throw stops here, matched or not; a mismatch raises it again below.
    stack::pending = 0;
    {
        // The thrower left the value and its name at the head of our region.
        Cell value = stack::arguments[0];
        Cell thrown_name = stack::arguments[1];
        // The stacks go back only after both cells are read.
        entry.restore();
        // An unnamed catch takes every throw.
        bool match = name_at < 0;
        if (!match && TYPE_OF(&thrown_name) == TYPE_WORD) {
            Cell names = *arg(name_at);
            if (TYPE_OF(&names) == TYPE_WORD) {
                match = same_word(&thrown_name, &names);
            } else {
                node_t n = series_node(&names);
                // Stops at the first match, so later cells are never checked: catch/name with [a
                // 1] takes a throw named a without reaching 1.
                for (u32 i = series_head(&names); i < length_of(n) && !match; i++) {
                    Cell* c = cell_at(n, i);
                    // A non-word reached before any match is an error.
                    if (TYPE_OF(c) != TYPE_WORD) {
                        Cell nw;
                        word::make_at(words::name, &nw);
                        fire("script", "invalid-refine-arg", &nw, &names);
                    }
                    match = same_word(&thrown_name, c);
                }
            }
        }
        // No name matched: the throw goes on outward with the same two-cell layout.
        if (!match) {
            *arg(0) = value;
            stack::top = stack::arguments + 1;
            stack::push(&thrown_name);
            stack::throw_throw(THROW_THROW);
            return;
        }
        // A taken throw leaves no record or origin behind.
        system_record.thrown = 0;
        stack::throw_origin = nullptr;
        // The thrown value becomes catch's result.
        result(&value);
        // Told after the result is set, so the tracer sees the caught value in arg 0.
        if (interpreter::trace.enabled) interpreter::fire_catch(arg(0));
    }
}

}  // namespace zav::natives
