// The -i prompt. Its Lua calls follow lua.c's dotty: the same chunk name
// ("=stdin"), the same test for an incomplete statement, the same messages.
#include "orvane/interactive_prompt.h"

#include <cstdio>
#include <cstring>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

#include "orvane/interrupts.h"
#include "orvane/lua_calls.h"

namespace OrvaneRunner {

namespace {

// The message handler of a prompt line: the message with debug.traceback.
int Traceback(lua_State* L) {
    if (!lua_isstring(L, 1)) return 1;  /* keep a non-string error intact */
    PushTraceback(L, 2);                 /* skip this handler and traceback */
    return 1;
}

// The prompt text: a string global's value, else the default.
std::string Prompt(lua_State* L, bool firstLine) {
    PushRawGlobal(L, firstLine ? "_PROMPT" : "_PROMPT2");
    const char* text = lua_tostring(L, -1);
    std::string prompt = text != nullptr ? text : (firstLine ? "> " : ">> ");
    lua_pop(L, 1);
    return prompt;
}

enum class Read { Line, End, Interrupted };

// One whole line without its line end. An interrupt while it waits abandons
// what was typed so far.
Read ReadLine(const std::string& prompt, std::string& line) {
    std::fputs(prompt.c_str(), stdout);
    std::fflush(stdout);
    line.clear();
    char buffer[512];
    InterruptibleRead read;
    bool whole = false;
    while (!whole && std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
        line += buffer;
        whole = line.back() == '\n';
    }
    if (read.Interrupted(!whole)) {
        std::clearerr(stdin);  /* the read that the interrupt ended */
        std::fputs("\n", stdout);
        return Read::Interrupted;
    }
    if (line.empty()) return Read::End;
    if (whole) line.pop_back();  /* else a last line without a line end */
    return Read::Line;
}

// A syntax error that ends at the end of the text: more lines may complete it.
bool Incomplete(lua_State* L, int status) {
    if (status != LUA_ERRSYNTAX) return false;
    size_t length = 0;
    const char* message = lua_tolstring(L, -1, &length);
    const char eofMark[] = LUA_QL("<eof>");
    const size_t markLength = sizeof eofMark - 1;
    return length >= markLength && std::strcmp(message + length - markLength, eofMark) == 0;
}

constexpr int kInputEnded = -1;
constexpr int kStatementAbandoned = -2;

// Loads one statement, reading more lines while it is incomplete. Leaves the
// chunk or the error message and returns the load status; kInputEnded when
// input ended first, kStatementAbandoned when an interrupt came while a line
// was read.
int LoadStatement(lua_State* L) {
    std::string line;
    Read read = ReadLine(Prompt(L, true), line);
    if (read != Read::Line) return read == Read::End ? kInputEnded : kStatementAbandoned;
    std::string source = line[0] == '=' ? "return " + line.substr(1) : line;
    for (;;) {
        const int status = luaL_loadbuffer(L, source.data(), source.size(), "=stdin");
        if (!Incomplete(L, status)) return status;
        lua_pop(L, 1);  /* the incomplete statement's message */
        read = ReadLine(Prompt(L, false), line);
        if (read != Read::Line) return read == Read::End ? kInputEnded : kStatementAbandoned;
        source += "\n" + line;
    }
}

void Report(lua_State* L) {
    const char* message = lua_tostring(L, -1);
    std::fprintf(stderr, "%s\n", message != nullptr ? message : "(error object is not a string)");
    std::fflush(stderr);
    lua_pop(L, 1);
}

// Prints the values from base up with the global print.
void PrintResults(lua_State* L, int base) {
    PushRawGlobal(L, "print");
    lua_insert(L, base + 1);
    if (lua_pcall(L, lua_gettop(L) - base - 1, 0, 0) != 0) {
        std::fprintf(stderr, "error calling " LUA_QL("print") " (%s)\n", lua_tostring(L, -1));
        std::fflush(stderr);
    }
}

}  // namespace

void RunInteractivePrompt(lua_State* L) {
    const int top = lua_gettop(L);
    int status;
    while ((status = LoadStatement(L)) != kInputEnded) {
        if (status == kStatementAbandoned) continue;
        if (status == 0) {
            lua_pushcfunction(L, Traceback);
            lua_insert(L, top + 1);  /* the handler below the chunk */
            lua_pushcfunction(L, CallThroughCFunction);
            lua_insert(L, top + 2);  /* lua's C function below the chunk */
            status = lua_pcall(L, 1, LUA_MULTRET, top + 1);
            lua_remove(L, top + 1);  /* the handler */
        }
        if (status != 0) {
            Report(L);
        } else if (lua_gettop(L) > top) {
            PrintResults(L, top);
        }
        lua_settop(L, top);
    }
    lua_settop(L, top);
    std::fputs("\n", stdout);
    std::fflush(stdout);
}

}  // namespace OrvaneRunner
