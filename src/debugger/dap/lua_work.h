// The server's one edge between its C++ code and Lua's errors. A Lua error
// is a longjmp that skips C++ destructors and, in a hook, would end the
// stop the server is serving; so every Lua call of the server that can
// raise (any that allocates, and any that runs Lua code) is made in a
// small work function called here under protection, where no C++ object
// lives. A failure comes back as the error's text, which the request
// dispatcher turns into an error response. Reading values, walking tables
// and frames, and pushing what exists already stay outside: they cannot
// raise.
#pragma once

#include <string>

extern "C" {
#include <lua.h>
}

namespace Qel {
namespace Dap {

// A piece of Lua work: a lua_CFunction that also gets the caller's data.
// Its arguments are at 1 .. lua_gettop(L); it returns its result count.
using LuaWork = int (*)(lua_State* L, void* data);

// Makes the function through which CallLuaWork enters protection, once per
// VM (in L's registry); false when memory ran out.
bool OpenLuaWork(lua_State* L);

// Calls work with the argumentCount values on top of L as its arguments,
// under lua_pcall; on success its resultCount results replace them, else
// they are gone and error holds the error's text ("not enough memory" for
// a memory error; empty when even that could not be made). Needs two free
// stack slots besides the arguments. Never throws.
bool CallLuaWork(lua_State* L, LuaWork work, void* data, int argumentCount, int resultCount,
                 std::string& error) noexcept;

// CallLuaWork that throws RequestFailure with the error's text, for
// request handlers.
void CallRequestWork(lua_State* L, LuaWork work, void* data, int argumentCount, int resultCount);

// Restores a thread's stack top when it goes out of scope, whatever a
// request left there (L may be null: nothing to restore).
class CStackTopGuard {
public:
    explicit CStackTopGuard(lua_State* L) : thread(L), top(L != nullptr ? lua_gettop(L) : 0) {}
    ~CStackTopGuard() {
        if (thread != nullptr && lua_gettop(thread) > top) lua_settop(thread, top);
    }
    CStackTopGuard(const CStackTopGuard&) = delete;
    CStackTopGuard& operator=(const CStackTopGuard&) = delete;

private:
    lua_State* thread;
    int top;
};

}  // namespace Dap
}  // namespace Qel
