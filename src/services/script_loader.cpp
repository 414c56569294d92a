// OrvaneLoadFile and its search over package.path. Lua errors are longjmps,
// so no frame here holds a C++ object with a destructor: the name's copy and
// the path's copy are Lua userdata, anchored on the stack while in use.
#include "services/script_loader.h"

#include <cstring>

extern "C" {
#include <lauxlib.h>
}

#include "lua/lua_ex.h"
#include "texts/texts.h"

namespace Qel {

namespace {

// Pushes the path element [begin, end) with each "?" replaced by name; the
// name's own "?" characters are not replaced again.
void PushCandidate(lua_State* L, const char* begin, const char* end, const char* name) {
    luaL_Buffer buffer;
    luaL_buffinit(L, &buffer);
    const char* run = begin;
    for (const char* c = begin; c != end; ++c) {
        if (*c != '?') continue;
        luaL_addlstring(&buffer, run, static_cast<size_t>(c - run));
        luaL_addstring(&buffer, name);
        run = c + 1;
    }
    luaL_addlstring(&buffer, run, static_cast<size_t>(end - run));
    luaL_pushresult(&buffer);  /* the candidate */
}

int TryCandidate(lua_State* L, const char* begin, const char* end, const char* name) {
    PushCandidate(L, begin, end, name);
    return luaex_loadfile(L, lua_tostring(L, -1));  /* candidate, chunk or message */
}

// Makes the value on top the one value above base and returns status.
int Finish(lua_State* L, int base, int status) {
    lua_replace(L, base + 1);
    lua_settop(L, base + 1);
    return status;
}

// Pushes a copy of package.path with backslashes turned into slashes, as a
// userdata that holds a zero-terminated text, and returns the text and its
// length. A path that is neither string nor number is empty.
const char* PushSearchPath(lua_State* L, size_t& length) {
    lua_getfield(L, LUA_GLOBALSINDEX, "package");
    lua_getfield(L, -1, "path");                     /* package, path */
    length = 0;
    const char* original = lua_tolstring(L, -1, &length);
    if (original == nullptr) length = 0;
    char* copy = static_cast<char*>(lua_newuserdata(L, length + 1));
    for (size_t i = 0; i < length; ++i) copy[i] = original[i] == '\\' ? '/' : original[i];
    copy[length] = '\0';
    lua_replace(L, -3);                              /* copy, path */
    lua_pop(L, 1);                                   /* copy */
    return copy;
}

}  // namespace

int LoadScriptFile(lua_State* L, const char* name) {
    const int base = lua_gettop(L);
    if (name == nullptr) return luaL_error(L, "%s", Texts::kNoFileNameGiven);
    size_t length;
    const char* path = PushSearchPath(L, length);
    const int anchor = base + 1;  /* the path's copy stays here during the search */
    int status;
    if (length == 0) {
        status = luaex_loadfile(L, name);
        if (status != LUA_ERRFILE) return Finish(L, base, status);
    } else {
        const char* const end = path + length;
        const char* element = path;
        for (const char* separator; (separator = static_cast<const char*>(
                                         std::memchr(element, ';', static_cast<size_t>(end - element)))) != nullptr;
             element = separator + 1) {
            lua_settop(L, anchor);  /* drops the previous try's message */
            status = TryCandidate(L, element, separator, name);
            if (status != LUA_ERRFILE) return Finish(L, base, status);
        }
        lua_settop(L, anchor);
        // The text after the last ";"; a path ending in ";" leaves nothing to try.
        if (element != end) {
            status = TryCandidate(L, element, end, name);
            if (status != LUA_ERRFILE) return Finish(L, base, status);
        }
    }
    lua_settop(L, anchor);
    lua_pushfstring(L, Texts::kFileNotFoundFormat, name);
    return Finish(L, base, LUA_ERRFILE);
}

int OrvaneLoadFile(lua_State* L) {
    size_t length;
    const char* name = lua_tolstring(L, 1, &length);
    if (name == nullptr) return luaL_error(L, "%s", Texts::kNoFileNameGiven);
    // The name's own copy, at the bottom of the frame: valid after the pop
    // below, and freed by the collector even when the search raises.
    char* copy = static_cast<char*>(lua_newuserdata(L, length + 1));
    std::memcpy(copy, name, length + 1);
    lua_insert(L, 1);
    lua_settop(L, -2);  /* drop the topmost value: with one argument, the name */
    if (LoadScriptFile(L, copy) != 0) {
        lua_pushnil(L);
        lua_insert(L, -2);  /* nil, message */
        return 2;
    }
    return 1;  /* the chunk, not run */
}

}  // namespace Qel
