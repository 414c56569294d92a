// The stack walk of a sample. The common case, a stack seen before, costs
// lua_getstack, lua_getinfo "S" and one lookup per level and one comparison
// of frame ids; names are looked up for new functions only.
#include "profiler/stack_walker.h"

#include <algorithm>
#include <cstring>

namespace Qel {
namespace Profiler {

std::string DisplaySource(const char* source, const char* shortSource) {
    if (source == nullptr) return "?";
    if (source[0] == '@' || source[0] == '=') return source + 1;
    return shortSource != nullptr ? shortSource : source;
}

namespace {

// Adds the native functions of table (at index) to names, each as prefix
// followed by its key.
void LearnTable(lua_State* L, int index, const std::string& prefix,
                std::unordered_map<lua_CFunction, std::string>& names) {
    lua_pushnil(L);
    while (lua_next(L, index) != 0) {  /* key, value */
        if (lua_type(L, -2) == LUA_TSTRING && lua_iscfunction(L, -1)) {
            const lua_CFunction function = lua_tocfunction(L, -1);
            if (function != nullptr && names.find(function) == names.end())
                names.emplace(function, prefix + lua_tostring(L, -2));
        }
        lua_pop(L, 1);  /* the value */
    }
}

// The name of the global that holds the function of ar's level, or
// "(anonymous)", as V8 calls such functions, when none does.
std::string GlobalNameOf(lua_State* L, lua_Debug& ar) {
    std::string name = "(anonymous)";
    lua_getinfo(L, "f", &ar);  /* the function */
    const int function = lua_gettop(L);
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {  /* key, value */
        const bool found = lua_type(L, -2) == LUA_TSTRING && lua_rawequal(L, -1, function);
        if (found) name = lua_tostring(L, -2);
        lua_pop(L, found ? 2 : 1);
        if (found) break;
    }
    lua_settop(L, function - 1);
    return name;
}

}  // namespace

// The globals first, so that print is "print" and not "_G.print"; then the
// tables the globals hold, one level down.
void CStackWalker::LearnNativeNames(lua_State* L) {
    const int top = lua_gettop(L);
    LearnTable(L, LUA_GLOBALSINDEX, "", nativeNames);
    lua_pushnil(L);
    while (lua_next(L, LUA_GLOBALSINDEX) != 0) {  /* key, value */
        if (lua_type(L, -2) == LUA_TSTRING && lua_istable(L, -1)) {
            const std::string prefix = std::string(lua_tostring(L, -2)) + ".";
            LearnTable(L, lua_gettop(L), prefix, nativeNames);
        }
        lua_pop(L, 1);  /* the value */
    }
    lua_settop(L, top);
}

std::uint32_t CStackWalker::LuaFrame(lua_State* L, lua_Debug& ar) {
    const FunctionKey key = {ar.source, ar.linedefined};
    const auto found = luaFrames.find(key);
    if (found != luaFrames.end() && found->second.source == ar.source) return found->second.frame;
    Frame frame{Frame::Kind::kLua, "", DisplaySource(ar.source, ar.short_src), ar.linedefined};
    if (ar.what != nullptr && std::strcmp(ar.what, "main") == 0) {
        frame.name = "main chunk";
    } else if (lua_getinfo(L, "n", &ar) != 0 && ar.name != nullptr) {
        frame.name = ar.name;  // the name of the first call seen
    } else {
        frame.name = GlobalNameOf(L, ar);  // called from native code: a tick, pcall
    }
    const std::uint32_t id = data.FrameId(frame);
    luaFrames[key] = {ar.source, id};
    return id;
}

std::uint32_t CStackWalker::NativeFrame(lua_State* L, lua_Debug& ar) {
    lua_getinfo(L, "f", &ar);  /* the function */
    const lua_CFunction function = lua_tocfunction(L, -1);
    lua_pop(L, 1);
    const auto found = nativeFrames.find(function);
    if (found != nativeFrames.end()) return found->second;
    Frame frame{Frame::Kind::kNative, "", "[C]", 0};
    const auto named = nativeNames.find(function);
    if (named != nativeNames.end()) {
        frame.name = named->second;
    } else if (lua_getinfo(L, "n", &ar) != 0 && ar.name != nullptr) {
        frame.name = ar.name;
    } else {
        frame.name = "?";
    }
    const std::uint32_t id = data.FrameId(frame);
    nativeFrames.emplace(function, id);
    return id;
}

std::uint32_t CStackWalker::FrameAt(lua_State* L, lua_Debug& ar) {
    if (lua_getinfo(L, "S", &ar) == 0) return 0;
    if (ar.what != nullptr && ar.what[0] == 'C') return NativeFrame(L, ar);
    return LuaFrame(L, ar);
}

std::uint32_t CStackWalker::Walk(lua_State* L, std::uint32_t prefix) {
    std::uint32_t frames[kMaxDepth];
    int depth = 0;
    lua_Debug ar;
    while (depth < kMaxDepth && lua_getstack(L, depth, &ar) != 0) {
        frames[depth] = FrameAt(L, ar);
        ++depth;
    }
    if (prefix == previousPrefix && static_cast<std::size_t>(depth) == previousFrames.size() &&
        std::equal(frames, frames + depth, previousFrames.begin()))
        return previousNode;
    std::uint32_t node = prefix;
    for (int level = depth - 1; level >= 0; --level) {
        if (frames[level] != 0) node = data.NodeId(node, frames[level]);
    }
    previousFrames.assign(frames, frames + depth);
    previousPrefix = prefix;
    previousNode = node;
    return node;
}

}  // namespace Profiler
}  // namespace Qel
