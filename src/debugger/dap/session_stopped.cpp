// What a stopped script shows the client: frames, scopes, variables, the
// values of expressions evaluated in a frame, assignments, and sources.
// Handles and stored values are valid for one stop only.
#include <algorithm>
#include <cstdio>
#include <cstring>

extern "C" {
#include <lauxlib.h>
}

#include "debugger/dap/session.h"
#include "debugger/dap/source_paths.h"
#include "debugger/dap/values.h"
#include "lua/lua_ex.h"

namespace Qel {
namespace Dap {

namespace {

// Arrays longer than this are shown in pages by the client.
constexpr std::size_t kPagedArrayLength = 100;

// Cuts after the last separator of either kind, so "scripts\ai/boss.lua" gives "boss.lua". A name
// without a separator comes back whole.
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Needs ar filled by lua_getinfo with "n" and "S". Lua leaves name null when it cannot tell how
// the function was called; a main chunk then gets its fixed label and others "?". A C function
// called as print shows as "[C] print".
std::string FrameName(const lua_Debug& ar) {
    std::string name = ar.name != nullptr ? ar.name : ar.what[0] == 'm' ? "main chunk" : "?";
    return ar.what[0] == 'C' ? "[C] " + name : name;
}

// The last local of each name that is visible at the frame (a later local
// shadows an earlier one); temporaries such as "(for index)" are left out.
std::vector<std::pair<std::string, int>> VisibleLocals(lua_State* L, lua_Debug* ar) {
    std::vector<std::pair<std::string, int>> locals;
    const char* name;
    // Lua numbers a frame's locals from 1 and returns null past the last. The number is kept with
    // the name because lua_getlocal and lua_setlocal find the slot by it.
    for (int i = 1; (name = lua_getlocal(L, ar, i)) != nullptr; ++i) {
        lua_pop(L, 1);  /* remove the value */
        if (name[0] == '(') continue;
        // With x, y, x in slots 1, 2, 3 the list ends as y at 2 and x at 3, so reads and
        // assignments reach the x that the running code sees.
        locals.erase(std::remove_if(locals.begin(), locals.end(),
                                    [name](const std::pair<std::string, int>& local) {
                                        return local.first == name;
                                    }),
                     locals.end());
        locals.emplace_back(name, i);
    }
    return locals;
}

}  // namespace

// Appends raw bytes to text without clearing it, so the caller passes an empty string. An empty
// file still gives true.
bool CSession::ReadChunkFile(const std::string& fileName, std::string& text) {
    void* file = luaex_fopen(fileName.c_str(), "rb");
    if (file == nullptr) return false;
    char buffer[8192];
    std::size_t count;
    while ((count = luaex_fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, count);
    luaex_fclose(file);
    return true;
}

// A reference is the 1-based position in referencedSources, which leaves 0 free to mean "none".
// The same chunk source gets the same number again, and ReleaseStopValues does not touch these
// containers, so a reference outlasts the stop that produced it.
int CSession::ReferenceForSource(const std::string& chunkSource) {
    const auto found = referenceBySource.find(chunkSource);
    if (found != referenceBySource.end()) return found->second;
    referencedSources.push_back(chunkSource);
    const int reference = static_cast<int>(referencedSources.size());
    referenceBySource[chunkSource] = reference;
    return reference;
}

// A file chunk is shown by its path on disk when it is there, else (a
// script only in a mounted archive) by reference; a chunk made from a
// string is shown by reference to that string.
Json CSession::SourceOf(const lua_Debug& ar) {
    const std::string source = ar.source != nullptr ? ar.source : "=?";
    // Lua marks a chunk source with "=" when the rest is only a display name and with "@" when it
    // is a file name; otherwise it is the script text itself. A display name has no text to fetch,
    // so neither path nor reference is given.
    if (source[0] == '=') return {{"name", source.substr(1)}, {"presentationHint", "deemphasize"}};
    if (source[0] != '@') return {{"name", "chunk"}, {"sourceReference", ReferenceForSource(source)}};
    const std::string fileName = source.substr(1);
    const std::string path = ClientPathForChunk(EffectiveSourceRoot(), fileName);
    std::FILE* onDisk = std::fopen(path.c_str(), "rb");
    if (onDisk != nullptr) std::fclose(onDisk);
    if (onDisk == nullptr) {
        // The runtime is asked for the chunk's own name, not the joined client path. If this open
        // fails too, the path is still returned below.
        void* packed = luaex_fopen(fileName.c_str(), "rb");
        if (packed != nullptr) {
            luaex_fclose(packed);
            return {{"name", BaseName(fileName)}, {"sourceReference", ReferenceForSource(source)}};
        }
    }
    return {{"name", BaseName(fileName)}, {"path", path}};
}

Json CSession::Source(const Json& arguments) {
    int reference = arguments.value("sourceReference", 0);
    // The number may stand at the top level or inside the source object; the nested one is read
    // only when the first is absent or 0.
    if (reference == 0 && arguments.contains("source"))
        reference = arguments["source"].value("sourceReference", 0);
    if (reference < 1 || reference > static_cast<int>(referencedSources.size()))
        throw RequestFailure{"no such source"};
    const std::string& source = referencedSources[reference - 1];
    std::string content;
    // The leading "@" was stored with the reference, and it alone tells a file to be read from
    // text that is already complete.
    if (source[0] != '@') {
        content = source;
    } else if (!ReadChunkFile(source.substr(1), content)) {
        throw RequestFailure{"cannot read " + source.substr(1)};
    }
    return {{"content", content}, {"mimeType", "text/x-lua"}};
}

// Numbers the frames from stopFirstLevel outwards and builds only those in the requested window.
// With startFrame 2 and levels 3, positions 2, 3 and 4 are sent; levels 0 means no upper limit.
Json CSession::StackTrace(const Json& arguments) {
    lua_State* L = stoppedThread;
    const int startFrame = arguments.value("startFrame", 0);
    const int levels = arguments.value("levels", 0);
    Json frames = Json::array();
    int shown = 0;
    lua_Debug ar;
    for (int level = stopFirstLevel; lua_getstack(L, level, &ar) != 0; ++level) {
        lua_getinfo(L, "nSl", &ar);
        if (std::strcmp(ar.what, "tail") == 0) continue;  // a lost tail call has no frame
        // Counting goes on past the window so that totalFrames covers the whole stack. Skipped
        // tail calls take no position, so position and level can drift apart.
        const int position = shown++;
        if (position < startFrame || (levels > 0 && position >= startFrame + levels)) continue;
        // The id carries the real stack level, not the position, and is one higher so that level 0
        // does not become id 0. FrameLevel takes the one off again.
        Json frame = {{"id", level + 1},
                      {"name", FrameName(ar)},
                      {"line", ar.currentline > 0 ? ar.currentline : 0},
                      {"column", ar.currentline > 0 ? 1 : 0}};
        if (ar.what[0] == 'C') {
            frame["presentationHint"] = "subtle";
        } else {
            frame["source"] = SourceOf(ar);
        }
        frames.push_back(std::move(frame));
    }
    return {{"stackFrames", frames}, {"totalFrames", shown}};
}

// Without the field the innermost shown frame is used. Levels below stopFirstLevel are refused
// even when they exist on the stack, since StackTrace does not list them.
int CSession::FrameLevel(const Json& arguments, const char* field) {
    if (!arguments.contains(field)) return stopFirstLevel;
    const int level = arguments[field].get<int>() - 1;
    lua_Debug ar;
    if (level < stopFirstLevel || lua_getstack(stoppedThread, level, &ar) == 0)
        throw RequestFailure{"no such frame"};
    return level;
}

// The handle's 1-based position is the reference, because a variablesReference of 0 tells the
// client that there is nothing to expand.
int CSession::HandleFor(VariableHandle handle) {
    handles.push_back(handle);
    return static_cast<int>(handles.size());
}

Json CSession::Scopes(const Json& arguments) {
    const int level = FrameLevel(arguments, "frameId");
    lua_State* L = stoppedThread;
    // The globals table goes through StoreValue so that its scope opens like any other table, by a
    // kValue handle. Locals and upvalues need only the level, as FrameVariables reads them from
    // the live frame.
    lua_pushvalue(L, LUA_GLOBALSINDEX);
    const int globals = StoreValue(L, -1);
    lua_pop(L, 1);  /* remove the globals */
    Json scopes = Json::array();
    scopes.push_back({{"name", "Locals"},
                      {"presentationHint", "locals"},
                      {"variablesReference", HandleFor({VariableHandle::Kind::kLocals, level, 0})},
                      {"expensive", false}});
    scopes.push_back({{"name", "Upvalues"},
                      {"variablesReference", HandleFor({VariableHandle::Kind::kUpvalues, level, 0})},
                      {"expensive", false}});
    scopes.push_back({{"name", "Globals"},
                      {"variablesReference", HandleFor({VariableHandle::Kind::kValue, level, globals})},
                      {"expensive", true}});
    return {{"scopes", scopes}};
}

// Keeps the value in one registry table per stop, which shields it from the garbage collector
// until ReleaseStopValues. Leaves the stack as it was, so callers may go on using relative
// indexes.
int CSession::StoreValue(lua_State* L, int index) {
    // A relative index must be fixed before the pushes below shift it: with 5 values on the stack,
    // -1 becomes 5. Pseudo-indexes such as LUA_GLOBALSINDEX do not move and pass unchanged.
    if (index < 0 && index > LUA_REGISTRYINDEX) index = lua_gettop(L) + 1 + index;
    if (stopValuesRef == LUA_NOREF) {
        lua_newtable(L);
        stopValuesRef = luaL_ref(L, LUA_REGISTRYINDEX);
    }
    lua_rawgeti(L, LUA_REGISTRYINDEX, stopValuesRef);
    lua_pushvalue(L, index);
    lua_rawseti(L, -2, ++storedValueCount);
    lua_pop(L, 1);  /* remove the value table */
    return storedValueCount;
}

// Pushes exactly one value. It relies on an earlier StoreValue in the same stop, which created the
// table and gave out valueIndex.
void CSession::PushStoredValue(lua_State* L, int valueIndex) {
    lua_rawgeti(L, LUA_REGISTRYINDEX, stopValuesRef);
    lua_rawgeti(L, -1, valueIndex);
    lua_remove(L, -2);  /* remove the value table */
}

// Drops the single registry reference, which frees all stored values for collection at once.
// Handles hold indexes into that table and must go with it, or an old reference would reach a
// value of the next stop.
void CSession::ReleaseStopValues() {
    // The registry is shared by all threads of a Lua state, so mainState can release what was
    // stored through another thread.
    if (stopValuesRef != LUA_NOREF) luaL_unref(mainState, LUA_REGISTRYINDEX, stopValuesRef);
    stopValuesRef = LUA_NOREF;
    storedValueCount = 0;
    handles.clear();
}

// Describes the value at index and leaves the stack balanced, so callers pass -1 and pop the value
// afterwards. Only tables get a reference; each call stores the table anew and makes a new handle.
Json CSession::Variable(lua_State* L, const std::string& name, int index) {
    Json variable = {{"name", name},
                     {"value", DisplayValue(L, index)},
                     {"type", lua_typename(L, lua_type(L, index))},
                     {"variablesReference", 0}};
    if (lua_type(L, index) == LUA_TTABLE) {
        const int stored = StoreValue(L, index);
        variable["variablesReference"] = HandleFor({VariableHandle::Kind::kValue, 0, stored});
        // lua_objlen ignores metamethods. A length of 100 sends no indexedVariables, 101 does, and
        // the client can then ask for the array in pages.
        const std::size_t length = lua_objlen(L, index);
        if (length > kPagedArrayLength) variable["indexedVariables"] = length;
    }
    return variable;
}

Json CSession::Variables(const Json& arguments) {
    const int reference = arguments["variablesReference"].get<int>();
    if (reference < 1 || reference > static_cast<int>(handles.size()))
        throw RequestFailure{"no such variables reference"};
    // Copied, not referenced: describing nested tables calls HandleFor, which may reallocate
    // handles while this one is still in use.
    const VariableHandle handle = handles[reference - 1];
    lua_State* L = stoppedThread;
    Json variables = handle.kind == VariableHandle::Kind::kValue
                         ? TableVariables(L, handle.valueIndex, arguments)
                         : FrameVariables(L, handle);
    return {{"variables", variables}};
}

Json CSession::FrameVariables(lua_State* L, const VariableHandle& handle) {
    Json variables = Json::array();
    lua_Debug ar;
    if (lua_getstack(L, handle.level, &ar) == 0) return variables;
    if (handle.kind == VariableHandle::Kind::kLocals) {
        for (const auto& local : VisibleLocals(L, &ar)) {
            lua_getlocal(L, &ar, local.second);
            variables.push_back(Variable(L, local.first, -1));
            lua_pop(L, 1);  /* remove the value */
        }
        return variables;
    }
    // Pushes the frame's function, which lua_getupvalue needs on the stack. Its absolute index is
    // kept because values come and go above it.
    lua_getinfo(L, "f", &ar);
    const int function = lua_gettop(L);
    const char* name;
    for (int i = 1; (name = lua_getupvalue(L, function, i)) != nullptr; ++i) {
        // Upvalues of C functions have the empty string as their name, so they are listed as "?".
        variables.push_back(Variable(L, *name != '\0' ? name : "?", -1));
        lua_pop(L, 1);  /* remove the value */
    }
    lua_pop(L, 1);  /* remove the function */
    return variables;
}

// Array entries 1..n come first, in order, then the other keys sorted by
// their literal; a metatable shows as one more entry. Paging (start, count)
// applies to the filtered list, or without a filter to all of it.
Json CSession::TableVariables(lua_State* L, int valueIndex, const Json& arguments) {
    const std::string filter = arguments.value("filter", std::string());
    const std::size_t start = arguments.value("start", 0);
    const std::size_t count = arguments.value("count", 0);
    PushStoredValue(L, valueIndex);
    const int table = lua_gettop(L);
    const std::size_t length = lua_objlen(L, table);
    Json indexed = Json::array();
    Json named = Json::array();
    if (filter != "named") {
        // Only an indexed page is cut here; the other lists are cut below.
        const bool indexedPage = filter == "indexed";
        // For length 250, start 100 and count 100 this gives last 200, and the loop reads entries
        // 101 to 200. Without an "indexed" filter the whole array is read, since the cut must then
        // run over array and named entries together.
        const std::size_t last = indexedPage && count > 0 ? std::min(length, start + count) : length;
        for (std::size_t i = indexedPage ? start + 1 : 1; i <= last; ++i) {
            // The raw read runs no metamethod, so looking at a table does not execute script code.
            // A hole below length shows as nil.
            lua_rawgeti(L, table, static_cast<int>(i));
            indexed.push_back(Variable(L, "[" + std::to_string(i) + "]", -1));
            lua_pop(L, 1);  /* remove the value */
        }
    }
    if (filter != "indexed") {
        lua_pushnil(L);
        while (lua_next(L, table) != 0) {
            // True for keys the loop above covers. Keys such as 0, 2.5 or length + 1 fail and are
            // listed as named. The range test comes before the cast, so a huge or infinite key is
            // never converted to long long.
            const bool inArray = lua_type(L, -2) == LUA_TNUMBER &&
                                 lua_tonumber(L, -2) >= 1 && lua_tonumber(L, -2) <= length &&
                                 lua_tonumber(L, -2) == static_cast<lua_Number>(static_cast<long long>(lua_tonumber(L, -2)));
            if (!inArray) named.push_back(Variable(L, KeyLiteral(L, -2), -1));
            lua_pop(L, 1);  /* remove the value, keep the key */
        }
        // Compares text byte by byte, so numeric keys follow their spelling, not their size.
        std::sort(named.begin(), named.end(), [](const Json& a, const Json& b) {
            return a["name"].get<std::string>() < b["name"].get<std::string>();
        });
        // Added after the sort so that it stays last. lua_getmetatable pushes nothing when it
        // returns 0, hence the pop inside the branch.
        if (lua_getmetatable(L, table) != 0) {
            named.push_back(Variable(L, "(metatable)", -1));
            lua_pop(L, 1);  /* remove the metatable */
        }
    }
    lua_settop(L, table - 1);
    // This list was already cut while it was read; cutting it again with start 100 would drop a
    // full page of 100 entries.
    if (filter == "indexed") return indexed;
    Json children = std::move(named);
    if (filter != "named") {
        for (Json& entry : children) indexed.push_back(std::move(entry));
        children = std::move(indexed);
    }
    if (start == 0 && count == 0) return children;
    Json page = Json::array();
    // The size test also covers a start beyond the end, which gives an empty page. A count of 0
    // runs to the end.
    for (std::size_t i = start; i < children.size() && (count == 0 || i < start + count); ++i)
        page.push_back(std::move(children[i]));
    return page;
}

// Upvalues first, then the visible locals over them, in a table whose
// misses and new names go to the function's environment.
void CSession::PushFrameScope(lua_State* L, int level) {
    lua_newtable(L);
    const int scope = lua_gettop(L);
    lua_Debug ar;
    // If the level is gone, the scope has no names of its own and passes everything to the
    // globals. Both branches end with scope, metatable and environment on the stack, as the code
    // after them expects.
    if (lua_getstack(L, level, &ar) == 0) {
        lua_newtable(L);
        lua_pushvalue(L, LUA_GLOBALSINDEX);
    } else {
        lua_getinfo(L, "f", &ar);
        const int function = lua_gettop(L);
        const char* name;
        for (int i = 1; (name = lua_getupvalue(L, function, i)) != nullptr; ++i) {
            if (*name != '\0') {
                // lua_setfield pops the value, so this branch needs no pop of its own.
                lua_setfield(L, scope, name);
            } else {
                lua_pop(L, 1);  /* remove a native upvalue */
            }
        }
        for (const auto& local : VisibleLocals(L, &ar)) {
            lua_getlocal(L, &ar, local.second);
            // Written after the upvalues so that a local replaces an upvalue of the same name.
            lua_setfield(L, scope, local.first.c_str());
        }
        lua_newtable(L);
        lua_getfenv(L, function);
        lua_remove(L, function);
    }
    // The environment is needed twice and each lua_setfield pops one, so it is duplicated first.
    // After both, the metatable is on top for lua_setmetatable.
    lua_pushvalue(L, -1);
    lua_setfield(L, -3, "__index");
    lua_setfield(L, -2, "__newindex");
    lua_setmetatable(L, scope);
}

// On success exactly one value is left on the stack and the caller must pop it; on failure the
// stack is back at its height on entry.
bool CSession::EvaluateIn(lua_State* L, int level, const std::string& expression,
                          bool allowStatement, std::string& error) {
    const int top = lua_gettop(L);
    // With "return" in front, "a + b" compiles and yields its value. An assignment such as "x = 1"
    // does not compile this way and needs the second attempt without the prefix.
    const std::string returned = "return " + expression;
    if (luaL_loadbuffer(L, returned.data(), returned.size(), "=(evaluate)") != 0) {
        lua_settop(L, top);
        if (!allowStatement ||
            luaL_loadbuffer(L, expression.data(), expression.size(), "=(evaluate)") != 0) {
            const char* message = lua_tostring(L, -1);
            error = message != nullptr ? message : "syntax error";
            lua_settop(L, top);
            return false;
        }
    }
    PushFrameScope(L, level);
    // The chunk lies just under the scope table. Setting its environment makes the free names of
    // the expression resolve to the frame's variables; the call pops the table.
    lua_setfenv(L, -2);
    // One result is requested, so Lua fills in nil for a statement and drops further values of an
    // expression. The protected call keeps a script error from unwinding past the debugger.
    if (lua_pcall(L, 0, 1, 0) != 0) {
        const char* message = lua_tostring(L, -1);
        error = message != nullptr ? message : "(error object is not a string)";
        lua_settop(L, top);
        return false;
    }
    return true;
}

Json CSession::Evaluate(const Json& arguments) {
    const std::string expression = arguments["expression"].get<std::string>();
    const int level = FrameLevel(arguments, "frameId");
    lua_State* L = stoppedThread;
    std::string error;
    // Only the "repl" context may run statements; in other contexts the text must compile as an
    // expression.
    if (!EvaluateIn(L, level, expression, arguments.value("context", "") == "repl", error))
        throw RequestFailure{error};
    // Must run before the pop: for a table result it stores the value, and the client's reference
    // stays good once the stack slot is gone.
    Json variable = Variable(L, "result", -1);
    lua_pop(L, 1);  /* remove the result */
    return {{"result", variable["value"]},
            {"type", variable["type"]},
            {"variablesReference", variable["variablesReference"]}};
}

// Evaluates the new value first and assigns it only if that succeeds, so a failing expression
// leaves the variable as it was. The reply describes the value that was assigned.
Json CSession::SetVariable(const Json& arguments) {
    const int reference = arguments["variablesReference"].get<int>();
    const std::string name = arguments["name"].get<std::string>();
    const std::string value = arguments["value"].get<std::string>();
    if (reference < 1 || reference > static_cast<int>(handles.size()))
        throw RequestFailure{"no such variables reference"};
    const VariableHandle handle = handles[reference - 1];
    // Handles of nested tables carry level 0 and belong to no frame, so their new value is
    // evaluated in the innermost shown frame.
    const int level = handle.kind == VariableHandle::Kind::kValue ? stopFirstLevel : handle.level;
    lua_State* L = stoppedThread;
    std::string error;
    if (!EvaluateIn(L, level, value, false, error)) throw RequestFailure{error};
    const int top = lua_gettop(L);
    const bool assigned = AssignVariable(L, handle, name);
    // AssignVariable may leave a function, table or key above the value; this brings the value
    // back to the top for both outcomes.
    lua_settop(L, top);
    if (!assigned) {
        lua_pop(L, 1);  /* remove the value */
        throw RequestFailure{"no variable " + name + " here"};
    }
    Json variable = Variable(L, name, -1);
    lua_pop(L, 1);  /* remove the value */
    return {{"value", variable["value"]},
            {"type", variable["type"]},
            {"variablesReference", variable["variablesReference"]}};
}

// Assigns the value on the top of the stack; may leave values above it.
bool CSession::AssignVariable(lua_State* L, const VariableHandle& handle, const std::string& name) {
    const int value = lua_gettop(L);
    lua_Debug ar;
    if (handle.kind != VariableHandle::Kind::kValue) {
        if (lua_getstack(L, handle.level, &ar) == 0) return false;
        if (handle.kind == VariableHandle::Kind::kLocals) {
            for (const auto& local : VisibleLocals(L, &ar)) {
                if (local.first != name) continue;
                lua_pushvalue(L, value);
                // The stack copy is popped by the call, while the original stays at value for the
                // reply.
                lua_setlocal(L, &ar, local.second);
                return true;
            }
            return false;
        }
        lua_getinfo(L, "f", &ar);
        const char* upvalue;
        // lua_getinfo pushed the function directly above the value, hence value + 1.
        for (int i = 1; (upvalue = lua_getupvalue(L, value + 1, i)) != nullptr; ++i) {
            lua_pop(L, 1);  /* remove the old value */
            if (name != upvalue) continue;
            lua_pushvalue(L, value);
            // Closures that share this upvalue see the new value too.
            lua_setupvalue(L, value + 1, i);
            return true;
        }
        return false;
    }
    PushStoredValue(L, handle.valueIndex);
    const int table = lua_gettop(L);
    lua_pushnil(L);
    // Only a key that is already present can be assigned: its KeyLiteral must equal name, and no
    // match leaves the table unchanged. Leaving the loop at the first match means the traversal
    // does not go on after the write.
    while (lua_next(L, table) != 0) {
        lua_pop(L, 1);  /* remove the old value, keep the key */
        if (KeyLiteral(L, -1) != name) continue;
        lua_pushvalue(L, value);
        // Takes the key left by lua_next and the value above it. The raw write does not run
        // __newindex.
        lua_rawset(L, table);
        return true;
    }
    return false;
}

}  // namespace Dap
}  // namespace Qel
