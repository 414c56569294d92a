// Turns the stack of the thread a sample hook stopped into a call-tree node:
// source and line defined per level from lua_getinfo "S",
// a name asked for ("n") only the first time a function is seen, and the
// names of the libraries' native functions from a table made at the start.
// Runs inside the hook: it pushes at most one value and leaves the stack as
// it found it, and raises no Lua error.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

extern "C" {
#include <lua.h>
}

#include "profiler/profile_data.h"

namespace Qel {
namespace Profiler {

class CStackWalker {
public:
    // Levels beyond this many, counted from the innermost, are left out.
    static constexpr int kMaxDepth = 128;

    explicit CStackWalker(CProfileData& data) : data(data) {}

    // Names the native functions reachable from the globals: "print",
    // "string.format". Run on L before the first sample.
    void LearnNativeNames(lua_State* L);

    // The node of L's stack, from level 0 outwards, under prefix.
    std::uint32_t Walk(lua_State* L, std::uint32_t prefix);

private:
    struct CachedFrame {
        std::string source;  // to tell a reused address from the same chunk
        std::uint32_t frame;
    };
    std::uint32_t FrameAt(lua_State* L, lua_Debug& ar);
    std::uint32_t LuaFrame(lua_State* L, lua_Debug& ar);
    std::uint32_t NativeFrame(lua_State* L, lua_Debug& ar);

    // A Lua function by its chunk name's address and line defined; the
    // address is Lua's interned string, the same for one chunk while it
    // lives (the cached text tells a reused address from it).
    struct FunctionKey {
        const void* source;
        int line;
        bool operator==(const FunctionKey& other) const { return source == other.source && line == other.line; }
    };
    struct FunctionKeyHash {
        std::size_t operator()(const FunctionKey& key) const {
            return std::hash<const void*>()(key.source) ^ (static_cast<std::size_t>(key.line) * 0x9E3779B97F4A7C15ull);
        }
    };

    CProfileData& data;
    std::unordered_map<FunctionKey, CachedFrame, FunctionKeyHash> luaFrames;
    std::unordered_map<lua_CFunction, std::uint32_t> nativeFrames;
    std::unordered_map<lua_CFunction, std::string> nativeNames;
    // The previous walk: a stack seen again takes its node without lookups.
    std::vector<std::uint32_t> previousFrames;
    std::uint32_t previousPrefix = 0;
    std::uint32_t previousNode = 0;
};

// A chunk name as a profile shows it: "@game.lua" and "=stdin" lose their
// first character; a string chunk becomes "[string \"...\"]" as Lua's own
// short source does, one line at most.
std::string DisplaySource(const char* source, const char* shortSource);

}  // namespace Profiler
}  // namespace Qel
