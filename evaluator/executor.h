// The executor: evaluates blocks from their compiled form, with the
// reference walker (interpreter.cpp) as every instruction's way back.
//
// A block's compiled form holds a tree of instructions per statement, made
// at the statement's first run from the form (positions stay cell indexes,
// as everywhere in the evaluator: code may be entered at any of them). A
// node is an instruction of the table (instructions.h) over what its cells
// held when compiled: a word that holds a function is a call through the
// callee's record, guarded by the word still holding that function. A
// guard that fails sends the node back to its generic instruction, and the
// rest of it the reference walker's way from the cell it stands at; one
// that keeps failing stays there.
//
// Every node does what the reference walker does with the same cells: the
// same values, errors, frames (opened, or only made room for where nothing
// in them can fail or be seen), budget steps and exits. Tracing, and every
// shape the compiler does not take, run the reference walker's own code for
// that cell; its sub-expressions come back here.
//
// A form is kept per block (by its node) from the block's second run, and
// dropped when the block is written (memory::note_write) or collected.
#pragma once
#include "evaluator/instructions.h"
#include "runtime/cell.h"

namespace zav::executor {

// Whether the executor runs (ZAV_EXECUTOR=1 at start-up, while it is being
// brought up beside the interpreter's older fast tiers).
extern bool on;
// Turns it on or off (start-up, tests).
void use(bool yes);

// One expression at `pos` of `code` (its step taken by the caller), as the
// reference walker evaluates it: pushed (sub) or made the frame's result;
// answers the position after it.
u32 expression(Cell* code, u32 pos, u32 tail, bool prefix, bool sub, bool passive);
// The expression at the head of `code` where nothing in it can fail or be
// seen (as `enter` runs such statements): its value into *out, its steps
// taken, no frame opened; the position after it, or 0 having done nothing
// (the caller then evaluates it in its frame).
u32 quiet_next(Cell* code, Cell* out);
// The expressions of a block from `pos` to `tail` in the frame opened for
// it, each value the frame's result in turn.
void statements(Cell* code, u32 pos, u32 tail);
// A block entered in the frame evaluation opens for it (its machine stack
// check and step taken by the caller): its statements, the last value
// chained into the caller's result slot or left pushed. Statements that
// nothing in can fail or be seen run before the frame would open; a block
// of only those opens none.
void enter(const Cell* code, bool chain);
struct Form;
// enter for a block run again and again (a loop's body, a function's): its
// form looked up at the first run and kept in `form` while it stays the
// block's.
void enter_again(const Cell* code, Form*& form, bool chain);
// One run of a loop's body, after evaluate's machine stack check and step
// (both taken here): enter_again, or where its last run was all quiet
// (`quiet`, kept here between runs) its statements at once.
void enter_run(const Cell* code, Form*& form, Form*& quiet, bool chain);
// The runs of a counted loop's body (`left` to go, taken from as each
// starts), each as enter_again makes it (chained) after evaluate's machine
// stack check and step, and where `word` is given with the loop's word set
// to `counter` first and the counter counted on after it; up to a run ended
// by an exit (left pending: what follows it, counting on after a continue,
// is the caller's).
void enter_runs(const Cell* code, Form*& form, i32& left, const Cell* word, Cell* counter);
// The runs of a while loop, each as enter_runs makes one: its condition's
// block, then, while the value that run chains into the caller's result
// slot is true, its body's. False once the condition is not; true at a run
// ended by an exit (left pending). `in_body` tells whose run was last begun
// (also where a throw leaves).
bool enter_while(const Cell* cond, Form*& cond_form, const Cell* body, Form*& body_form, bool& in_body);

// The compiled form of a block's cells, as kept now (null: none), and its
// disassembly, one line per instruction (for tests and checks).
const Form* form_of(const Cell* block);
void disassemble(const Cell* block, Cell* out_string);

void init();

}  // namespace zav::executor
