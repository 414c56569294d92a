// Compiling and running the client's expressions, and looking up hovers.
// The work functions run under CallLuaWork and hold no C++ object.
#include "debugger/dap/evaluation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <lauxlib.h>
}

#include "debugger/dap/client_link.h"
#include "debugger/frame_variables.h"

namespace Qel {
namespace Dap {

namespace {

// The budget is looked at every kBudgetStep instructions.
constexpr int kBudgetStep = 1000;

bool IsHexDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The level of a long bracket "[", "="*level, "[" at position, or -1.
int LongBracketLevel(const std::string& code, std::size_t position) {
    // For "[==[" at position 0 the scan stops at index 3, so the level is 3 - 0 - 1 = 2; "[["
    // gives 0. The "[" of an index such as t[1] gives -1, and the callers then treat it as
    // ordinary code.
    if (position >= code.size() || code[position] != '[') return -1;
    std::size_t i = position + 1;
    while (i < code.size() && code[i] == '=') ++i;
    return i < code.size() && code[i] == '[' ? static_cast<int>(i - position - 1) : -1;
}

// Copies the long bracket at position (a long string or comment) and
// returns the position after it.
std::size_t CopyLongBracket(const std::string& code, std::size_t position, int level, std::string& out) {
    const std::string close = "]" + std::string(static_cast<std::size_t>(level), '=') + "]";
    // The search starts after the opening bracket, which is level + 2 characters long, and needs a
    // close of the same level: in "[=[ a ]] b ]=]" the "]]" is content. With no close, the rest of
    // the code counts as part of the bracket.
    const std::size_t end = code.find(close, position + static_cast<std::size_t>(level) + 2);
    const std::size_t stop = end == std::string::npos ? code.size() : end + close.size();
    out.append(code, position, stop - position);
    return stop;
}

// Copies the short string opening at position, "\xHH" turned into "\ddd".
std::size_t CopyShortString(const std::string& code, std::size_t position, std::string& out) {
    const char quote = code[position];
    out += quote;
    std::size_t i = position + 1;
    while (i < code.size()) {
        const char c = code[i];
        if (c == '\\' && i + 1 < code.size()) {
            // "\x41" becomes "\065". The padding to three digits matters because Lua reads up to
            // three decimal digits: "\x417" must become "\0657", since "\657" would be read as one
            // number.
            if (code[i + 1] == 'x' && i + 3 < code.size() && IsHexDigit(code[i + 2]) && IsHexDigit(code[i + 3])) {
                char decimal[8];
                std::snprintf(decimal, sizeof decimal, "\\%03d",
                              static_cast<int>(std::strtol(code.substr(i + 2, 2).c_str(), nullptr, 16)));
                out += decimal;
                i += 4;
            } else {
                // Any other escape is copied as a pair, so that an escaped quote does not end the
                // string and the second backslash of "\\x41" does not start a hex escape.
                out.append(code, i, 2);
                i += 2;
            }
            continue;
        }
        out += c;
        ++i;
        // A short string cannot run over an unescaped line end, so an unclosed one stops here and
        // the next line is scanned as code again.
        if (c == quote || c == '\n') break;
    }
    return i;
}

// The evaluation that runs now, for the budget's hook.
struct Budget {
    long long stepsLeft;
    long long instructions;
    const IClientLink* link;
};
// Points into the C stack frame of the running EvaluateWork, so it must be put back before that
// function returns.
Budget* runningBudget = nullptr;

void BudgetHook(lua_State* L, lua_Debug*) {
    Budget* budget = runningBudget;
    // In Lua 5.1 a coroutine inherits the hook of the thread that creates it. One made by an
    // expression can therefore outlive the evaluation and still arrive here, with no budget to
    // charge.
    if (budget == nullptr) return;
    if (budget->link != nullptr && budget->link->IsClientGone()) {
        lua_pushliteral(L, "the evaluation was stopped: the client left");
        lua_error(L);
    }
    // The count stays below zero once it is spent, so an expression that catches this error with
    // pcall gets it again at the next count event.
    if (--budget->stepsLeft >= 0) return;
    char message[96];
    // lua_pushfstring has no %lld, hence snprintf. A plain buffer is used because lua_error may
    // jump out without running destructors.
    std::snprintf(message, sizeof message, "the evaluation ran out of its budget of %lld instructions",
                  budget->instructions);
    lua_pushstring(L, message);
    lua_error(L);
}

// Pushes the compiled chunk; raises the compiler's message. For the
// debug console a statement is tried when the text is no expression, and
// its message is the one given when neither compiles (as lua.c does).
void Compile(lua_State* L, const EvaluationJob& job) {
    // "x + 1" is compiled as "return x + 1", which makes its value the chunk's result. The joined
    // text stays on the stack until the load is done, because the pointer from lua_tolstring is
    // good only while the string is alive.
    lua_pushliteral(L, "return ");
    lua_pushlstring(L, job.code.data(), job.code.size());
    lua_concat(L, 2);
    std::size_t length = 0;
    const char* returned = lua_tolstring(L, -1, &length);
    const int status = luaL_loadbuffer(L, returned, length, "=(evaluate)");
    lua_remove(L, -2);  /* remove the text */
    if (status == 0) return;
    // The message of the failed load is on top of the stack, where lua_error takes it. Running out
    // of memory says nothing about the syntax, so no statement is tried then.
    if (!job.allowStatement || status == LUA_ERRMEM) lua_error(L);
    lua_pop(L, 1);  /* remove the expression's message */
    if (luaL_loadbuffer(L, job.code.data(), job.code.size(), "=(evaluate)") != 0) lua_error(L);
}

// Raises "hover: ..." for a value that cannot be looked into.
void RequireTable(lua_State* L, const char* field) {
    if (lua_istable(L, -1)) return;
    lua_pushfstring(L, "hovers look into tables only: the value before %s is a %s", field,
                    luaL_typename(L, -1));
    lua_error(L);
}

bool IsNameStart(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool IsNameCharacter(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }

// The reserved words of Lua 5.1. Refusing them keeps "nil", "true" or "a.end" from being looked up
// as names.
bool IsKeyword(const std::string& word) {
    static const char* const kKeywords[] = {"and", "break", "do", "else", "elseif", "end", "false",
                                            "for", "function", "if", "in", "local", "nil", "not",
                                            "or", "repeat", "return", "then", "true", "until", "while"};
    for (const char* keyword : kKeywords) {
        if (word == keyword) return true;
    }
    return false;
}

// Line ends are not blanks here, so "a", a line end and ".b" make no path.
void SkipBlanks(const std::string& text, std::size_t& i) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
}

bool ParseName(const std::string& text, std::size_t& i, std::string& name) {
    SkipBlanks(text, i);
    if (i >= text.size() || !IsNameStart(text[i])) return false;
    const std::size_t start = i;
    while (i < text.size() && IsNameCharacter(text[i])) ++i;
    name = text.substr(start, i - start);
    return !IsKeyword(name);
}

// A quoted key with the escapes a shown key uses: \" \\ \n \r \t \xHH \ddd.
bool ParseQuoted(const std::string& text, std::size_t& i, std::string& value) {
    const char quote = text[i++];
    value.clear();
    while (i < text.size() && text[i] != quote) {
        char c = text[i++];
        if (c == '\\' && i < text.size()) {
            const char escape = text[i++];
            if (escape == 'n') {
                c = '\n';
            } else if (escape == 'r') {
                c = '\r';
            } else if (escape == 't') {
                c = '\t';
            } else if (escape == 'x' && i + 1 < text.size() && IsHexDigit(text[i]) && IsHexDigit(text[i + 1])) {
                c = static_cast<char>(std::strtol(text.substr(i, 2).c_str(), nullptr, 16));
                i += 2;
            } else if (escape >= '0' && escape <= '9') {
                // Up to three digits are read, as in Lua: "\65" is "A", "\0657" is "A" followed by
                // "7", and "\300" fails because it does not fit a byte.
                int code = escape - '0';
                for (int digits = 1; digits < 3 && i < text.size() && text[i] >= '0' && text[i] <= '9'; ++digits)
                    code = code * 10 + (text[i++] - '0');
                if (code > 255) return false;
                c = static_cast<char>(code);
            } else {
                c = escape;
            }
        }
        value += c;
    }
    if (i >= text.size()) return false;
    ++i;  // the closing quote
    return true;
}

bool ParseIndex(const std::string& text, std::size_t& i, PathSegment& segment) {
    SkipBlanks(text, i);
    if (i < text.size() && (text[i] == '"' || text[i] == '\'')) {
        segment.isNumber = false;
        if (!ParseQuoted(text, i, segment.text)) return false;
    } else {
        // strtod stops at the first character that is not part of a number. "[k]" fails because
        // nothing was read, and "[1+1]" fails below because "+" stands where "]" must be. The
        // digits are kept as text for the message of RequireTable.
        const char* start = text.c_str() + i;
        char* end = nullptr;
        segment.number = std::strtod(start, &end);
        if (end == start) return false;
        segment.isNumber = true;
        segment.text.assign(start, static_cast<std::size_t>(end - start));
        i += static_cast<std::size_t>(end - start);
    }
    SkipBlanks(text, i);
    if (i >= text.size() || text[i] != ']') return false;
    ++i;
    return true;
}

}  // namespace

std::string TranslateHexEscapes(const std::string& code) {
    std::string out;
    // "\xHH" and "\ddd" are both four characters and all else is copied, so the result is exactly
    // as long as the code.
    out.reserve(code.size());
    std::size_t i = 0;
    while (i < code.size()) {
        const char c = code[i];
        // Comments are tested before quotes, so that the apostrophe in "-- don't" opens no string.
        if (c == '-' && i + 1 < code.size() && code[i + 1] == '-') {
            const int level = LongBracketLevel(code, i + 2);
            if (level >= 0) {
                out += "--";
                i = CopyLongBracket(code, i + 2, level, out);
            } else {
                const std::size_t end = code.find('\n', i);
                const std::size_t stop = end == std::string::npos ? code.size() : end;
                out.append(code, i, stop - i);
                i = stop;
            }
        } else if (LongBracketLevel(code, i) >= 0) {
            i = CopyLongBracket(code, i, LongBracketLevel(code, i), out);
        } else if (c == '"' || c == '\'') {
            i = CopyShortString(code, i, out);
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

int EvaluateWork(lua_State* L, void* data) {
    const EvaluationJob& job = *static_cast<const EvaluationJob*>(data);
    Compile(L, job);
    // Whatever can raise an error while preparing the run comes before runningBudget is set; an
    // error after that, outside the lua_pcall, would leave it pointing at a dead frame.
    PushFrameScope(L, job.frame);
    lua_setfenv(L, -2);
    lua_State* thread = lua_newthread(L);  /* kept on L's stack while it runs */
    lua_insert(L, -2);
    lua_xmove(L, thread, 1);  /* the chunk */
    // A budget of 2500 gives 2500 / 1000 + 1 = 3 steps. The hook lowers them to 2, 1 and 0, and
    // its fourth call, at about 4000 instructions, raises the error.
    Budget budget = {job.instructionBudget / kBudgetStep + 1, job.instructionBudget, job.link};
    Budget* outer = runningBudget;
    runningBudget = &budget;
    // The new thread starts with a copy of L's hook in Lua 5.1; this replaces it, so the
    // expression runs under the budget's hook instead.
    lua_sethook(thread, BudgetHook, LUA_MASKCOUNT, kBudgetStep);
    const int status = lua_pcall(thread, 0, 1, 0);
    lua_sethook(thread, nullptr, 0, 0);
    // Restoring the outer budget, not null, lets an evaluation that encloses this one go on
    // counting.
    runningBudget = outer;
    lua_xmove(thread, L, 1);  /* the value or the error */
    if (status != 0) lua_error(L);
    return 1;
}

// "a.b[1]" gives the name "a", the field "b" and the number 1. A call, an operator or any other
// trailing text ends in false.
bool ParsePath(const std::string& expression, std::vector<PathSegment>& segments) {
    segments.clear();
    std::size_t i = 0;
    PathSegment segment{false, std::string(), 0};
    if (!ParseName(expression, i, segment.text)) return false;
    segments.push_back(segment);
    for (;;) {
        SkipBlanks(expression, i);
        if (i == expression.size()) return true;
        const char next = expression[i++];
        segment = PathSegment{false, std::string(), 0};
        if (next == '.' || next == ':') {
            if (!ParseName(expression, i, segment.text)) return false;
        } else if (next != '[' || !ParseIndex(expression, i, segment)) {
            return false;
        }
        segments.push_back(segment);
    }
}

int LookUpPathWork(lua_State* L, void* data) {
    const PathJob& job = *static_cast<const PathJob*>(data);
    const std::vector<PathSegment>& segments = *job.segments;
    // Needs at least one segment, which ParsePath provides when it returns true. A parsed name
    // holds no zero byte, so a C string is enough here.
    const char* name = segments[0].text.c_str();
    if (job.frame == nullptr) {
        lua_pushstring(L, name);
        lua_rawget(L, LUA_GLOBALSINDEX);
    } else if (PushNamedValue(L, job.frame, name, LocalSelection::kVisible) == NameSource::kNone) {
        lua_pushnil(L);
    }
    // One value is on the stack at the start of each round: the key is pushed, rawget replaces it
    // with the field, and the table below is removed. A nil in the middle raises through
    // RequireTable, while a nil at the end is the result.
    for (std::size_t i = 1; i < segments.size(); ++i) {
        RequireTable(L, segments[i].text.c_str());
        if (segments[i].isNumber) {
            lua_pushnumber(L, segments[i].number);
        } else {
            // A quoted key may contain zero bytes, so its length is passed. t["1"] and t[1] remain
            // different keys.
            lua_pushlstring(L, segments[i].text.data(), segments[i].text.size());
        }
        lua_rawget(L, -2);
        lua_remove(L, -2);  /* remove the table */
    }
    return 1;
}

}  // namespace Dap
}  // namespace Qel
