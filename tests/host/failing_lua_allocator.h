// The VM's allocator function, wrapped so that its n-th growing request (one
// that Lua may see fail) fails, and with persistent every growing one after
// it; n = 0 fails none. The allocator data stays the pool, so the host still
// recognises its VM. One is active at a time.
#pragma once

#include <cstddef>

extern "C" {
#include <lua.h>
}

namespace OrvaneTest {

class FailingLuaAllocator {
public:
    FailingLuaAllocator(lua_State* L, long n, bool persistent) : L(L), countdown(n), persistent(persistent) {
        original = lua_getallocf(L, &originalData);
        active = this;
        lua_setallocf(L, Allocate, originalData);
    }
    ~FailingLuaAllocator() { Restore(); }
    FailingLuaAllocator(const FailingLuaAllocator&) = delete;
    FailingLuaAllocator& operator=(const FailingLuaAllocator&) = delete;

    void Restore() {
        if (active != this) return;
        lua_setallocf(L, original, originalData);
        active = nullptr;
    }
    bool failed = false;

private:
    static void* Allocate(void* data, void* block, std::size_t oldSize, std::size_t newSize) {
        FailingLuaAllocator& self = *active;
        if (newSize > oldSize && self.ShouldFail()) return nullptr;
        return self.original(data, block, oldSize, newSize);
    }
    bool ShouldFail() {
        if (failed && persistent) return true;
        if (countdown == 0 || --countdown != 0) return false;
        failed = true;
        return true;
    }

    static inline FailingLuaAllocator* active = nullptr;
    lua_State* L;
    long countdown;
    bool persistent;
    lua_Alloc original = nullptr;
    void* originalData = nullptr;
};

}  // namespace OrvaneTest
