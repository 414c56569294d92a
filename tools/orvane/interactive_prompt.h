// The runner's -i prompt, as Lua 5.1's lua offers it: one statement per line
// read from standard input, "=EXPR" for "return EXPR", an incomplete statement
// continued on the next line, results printed with print, errors printed
// with a traceback on standard error without leaving the prompt; an
// interrupt (Ctrl-C) while a line is read abandons the statement.
#pragma once

struct lua_State;

namespace OrvaneRunner {

// Reads and runs lines until standard input ends. The prompts are the
// globals _PROMPT and _PROMPT2 when they are set, else "> " and ">> ", on
// standard output. Lines run under a handler of their own: an error typed at
// the prompt is shown there and opens no console.
void RunInteractivePrompt(lua_State* L);

}  // namespace OrvaneRunner
