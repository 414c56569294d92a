// The VM's threads: the tracking coroutine.resume and coroutine.wrap (Lua
// 5.1.5's own, lbaselib.c, with the running thread told around lua_resume),
// and the list of every thread, read from the VM's list of objects once the
// layout was checked, or else from the threads Lua made since the VM began.
// Scripts see the same results and error texts as from the originals.
#include "vm/vm_threads.h"

extern "C" {
#include <lauxlib.h>
}

#include "base/log_line.h"
#include "vm/hook_protected_call.h"
#include "lua/lua_objects.h"
#include "vm/thread_switch.h"

namespace Qel {

namespace {

// Registry keys: the threads made since the VM began, where the list of
// objects cannot be read (weak keys); the main thread; the threads of one
// walk, kept alive while they are visited.
char knownThreadsKey;
char mainThreadKey;
char walkKey;

enum class Answer { kUnknown, kYes, kNo };
Answer threadListReadable = Answer::kUnknown;

// ---- coroutine.resume and coroutine.wrap ---------------------------------

enum CoroutineStatus { kRunning, kSuspended, kNormal, kDead };
const char* const kStatusNames[] = {"running", "suspended", "normal", "dead"};

CoroutineStatus StatusOf(lua_State* L, lua_State* co) {
    if (L == co) return kRunning;
    switch (lua_status(co)) {
        case LUA_YIELD: return kSuspended;
        case 0: {
            lua_Debug ar;
            if (lua_getstack(co, 0, &ar) > 0) return kNormal;  // it resumed another
            return lua_gettop(co) == 0 ? kDead : kSuspended;  // ended, or not started
        }
        default: return kDead;  // it failed
    }
}

// Resumes co with the narg values on top of L; the number of results moved
// to L, or -1 with the error message on top.
int ResumeTracked(lua_State* L, lua_State* co, int narg) {
    const CoroutineStatus status = StatusOf(L, co);
    if (!lua_checkstack(co, narg)) luaL_error(L, "too many arguments to resume");
    if (status != kSuspended) {
        lua_pushfstring(L, "cannot resume %s coroutine", kStatusNames[status]);
        return -1;
    }
    lua_xmove(L, co, narg);
    lua_setlevel(L, co);
    VmThreadSwitch::Enter(L, co);
    const int result = lua_resume(co, narg);
    VmThreadSwitch::Leave(co, L);
    if (result == 0 || result == LUA_YIELD) {
        const int nres = lua_gettop(co);
        if (!lua_checkstack(L, nres + 1)) luaL_error(L, "too many results to resume");
        lua_xmove(co, L, nres);  /* move yielded values */
        return nres;
    }
    lua_xmove(co, L, 1);  /* move error message */
    return -1;
}

int TrackedResume(lua_State* L) {
    lua_State* co = lua_tothread(L, 1);
    luaL_argcheck(L, co, 1, "coroutine expected");
    const int results = ResumeTracked(L, co, lua_gettop(L) - 1);
    if (results < 0) {
        lua_pushboolean(L, 0);
        lua_insert(L, -2);
        return 2;  /* false and the error message */
    }
    lua_pushboolean(L, 1);
    lua_insert(L, -(results + 1));
    return results + 1;  /* true and what resume gave */
}

int TrackedWrapped(lua_State* L) {
    lua_State* co = lua_tothread(L, lua_upvalueindex(1));
    const int results = ResumeTracked(L, co, lua_gettop(L));
    if (results < 0) {
        if (lua_isstring(L, -1)) {  /* the error gets the caller's position */
            luaL_where(L, 1);
            lua_insert(L, -2);
            lua_concat(L, 2);
        }
        lua_error(L);
    }
    return results;
}

// Where the list of objects cannot be read, the thread is remembered.
void RememberThread(lua_State* L) {
    if (threadListReadable != Answer::kNo) return;
    lua_pushlightuserdata(L, &knownThreadsKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    if (lua_istable(L, -1)) {
        lua_pushvalue(L, -2);  /* the thread */
        lua_pushboolean(L, 1);
        lua_rawset(L, -3);
    }
    lua_pop(L, 1);  /* remove the table */
}

// coroutine.create: the new thread on top.
int TrackedCreate(lua_State* L) {
    lua_State* thread = lua_newthread(L);
    luaL_argcheck(L, lua_isfunction(L, 1) && !lua_iscfunction(L, 1), 1, "Lua function expected");
    lua_pushvalue(L, 1);  /* move function to top */
    lua_xmove(L, thread, 1);  /* move function from L to thread */
    RememberThread(L);
    return 1;
}

int TrackedWrap(lua_State* L) {
    TrackedCreate(L);
    lua_pushcclosure(L, TrackedWrapped, 1);
    return 1;
}

void SetCoroutineFunction(lua_State* L, const char* name, lua_CFunction function) {
    lua_pushcfunction(L, function);
    lua_setfield(L, -2, name);
}

// ---- the list of objects -------------------------------------------------

// Whether a thread in the list was made whole: lua_newthread links the
// thread before it allocates its stack, and a memory error there leaves it
// in the list without one until it is collected.
bool IsWhole(const LuaObjects::GcHeader& object) {
    const LuaObjects::State& thread = reinterpret_cast<const LuaObjects::State&>(object);
    return thread.stack != nullptr && thread.base_ci != nullptr;
}

// The threads lie in the list before the main thread; userdata follow it.
template <typename Visit>
void WalkThreads(lua_State* L, Visit visit) {
    const LuaObjects::GlobalState& g = *LuaObjects::GlobalOf(L);
    const LuaObjects::GcHeader* end = reinterpret_cast<const LuaObjects::GcHeader*>(g.mainthread);
    for (const LuaObjects::GcHeader* object = g.rootgc; object != nullptr; object = object->next) {
        if (object->tt == LUA_TTHREAD && !LuaObjects::IsDead(g, *object) && IsWhole(*object))
            visit(reinterpret_cast<lua_State*>(const_cast<LuaObjects::GcHeader*>(object)));
        if (object == end) break;
    }
}

// The layout agrees with the API: the allocator, the registry, the main
// thread, and a walk up to the main thread meets the registry, the globals
// table and L. Reads only; allocates nothing.
bool ThreadListAgrees(lua_State* L) {
    const LuaObjects::State* state = reinterpret_cast<const LuaObjects::State*>(L);
    if (state->tt != LUA_TTHREAD || state->l_G == nullptr) return false;
    const LuaObjects::GlobalState& g = *LuaObjects::GlobalOf(L);
    void* ud = nullptr;
    const lua_Alloc allocator = lua_getallocf(L, &ud);
    if (g.frealloc != allocator || g.ud != ud || g.l_registry.tt != LUA_TTABLE ||
        g.l_registry.value.gc != lua_topointer(L, LUA_REGISTRYINDEX) || g.mainthread == nullptr ||
        g.mainthread->tt != LUA_TTHREAD || g.mainthread->l_G != state->l_G)
        return false;
    const void* registry = lua_topointer(L, LUA_REGISTRYINDEX);
    const void* globals = lua_topointer(L, LUA_GLOBALSINDEX);
    const LuaObjects::GcHeader* end = reinterpret_cast<const LuaObjects::GcHeader*>(g.mainthread);
    bool sawRegistry = false, sawGlobals = false, sawThread = false, sawEnd = false;
    for (const LuaObjects::GcHeader* object = g.rootgc; object != nullptr && !sawEnd;
         object = object->next) {
        if (object->tt > LUA_TTHREAD + 2) return false;  // no such type (proto and upvalue are 9, 10)
        sawRegistry = sawRegistry || object == registry;
        sawGlobals = sawGlobals || object == globals;
        sawThread = sawThread || object == reinterpret_cast<const void*>(L);
        sawEnd = object == end;
    }
    return sawEnd && sawRegistry && sawGlobals && sawThread;
}

// Pushes thread onto L's stack.
void PushThread(lua_State* L, lua_State* thread) {
    if (thread == L) {
        lua_pushthread(L);
        return;
    }
    if (!lua_checkstack(thread, 1)) luaL_error(L, "no stack space to list a thread");
    lua_pushthread(thread);
    lua_xmove(thread, L, 1);
}

// The main thread, L and the threads the coroutine library made, pushed in
// a table (or nil) for the fallback: remembered since the VM began.
void PushKnownThreads(lua_State* L) {
    lua_pushlightuserdata(L, &knownThreadsKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
}

lua_State* MainThreadOf(lua_State* L) {
    lua_pushlightuserdata(L, &mainThreadKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    lua_State* main = lua_tothread(L, -1);
    lua_pop(L, 1);  /* remove the main thread */
    return main;
}

int CountKnownThreads(lua_State* L, int tableIndex) {
    int count = 2;  // the main thread and L
    if (!lua_istable(L, tableIndex)) return count;
    for (lua_pushnil(L); lua_next(L, tableIndex) != 0; lua_pop(L, 1)) ++count;
    return count;
}

// Under lua_cpcall: registry[walkKey] = an array of every live thread.
// The array is sized first, so that filling it allocates nothing and no
// collection runs between finding a thread and holding it.
int CollectThreads(lua_State* L) {
    int stored = 0;
    if (threadListReadable == Answer::kYes) {
        int count = 0;
        WalkThreads(L, [&count](lua_State*) { ++count; });
        lua_createtable(L, count, 0);
        WalkThreads(L, [L, &stored, count](lua_State* thread) {
            if (stored == count) return;
            PushThread(L, thread);
            lua_rawseti(L, -2, ++stored);
        });
    } else {
        PushKnownThreads(L);
        const int known = lua_gettop(L);
        lua_createtable(L, CountKnownThreads(L, known), 0);
        lua_State* main = MainThreadOf(L);
        PushThread(L, L);
        lua_rawseti(L, -2, ++stored);
        if (main != nullptr && main != L) {
            PushThread(L, main);
            lua_rawseti(L, -2, ++stored);
        }
        for (lua_pushnil(L); lua_istable(L, known) && lua_next(L, known) != 0; lua_pop(L, 1)) {
            lua_State* thread = lua_tothread(L, -2);
            if (thread == nullptr || thread == L || thread == main) continue;
            lua_pushvalue(L, -2);  /* the thread */
            lua_rawseti(L, -4, ++stored);
        }
        lua_settop(L, known + 1);  /* the array on top */
    }
    lua_pushlightuserdata(L, &walkKey);
    lua_insert(L, -2);
    lua_rawset(L, LUA_REGISTRYINDEX);
    return 0;
}

}  // namespace

bool CanReadThreadList(lua_State* L) {
    if (threadListReadable == Answer::kUnknown && L != nullptr) {
        threadListReadable = ThreadListAgrees(L) ? Answer::kYes : Answer::kNo;
        if (threadListReadable == Answer::kNo)
            LogLine("Lua's object list does not have the layout of Lua 5.1.5: "
                    "only threads made through the coroutine library can be reached");
    }
    return threadListReadable == Answer::kYes;
}

void PretendThreadListUnreadable(bool unreadable) {
    threadListReadable = unreadable ? Answer::kNo : Answer::kUnknown;
}

void OpenVmThreads(lua_State* L) {
    const bool readable = CanReadThreadList(L);
    lua_getglobal(L, "coroutine");
    if (lua_istable(L, -1)) {
        SetCoroutineFunction(L, "resume", TrackedResume);
        SetCoroutineFunction(L, "wrap", TrackedWrap);
        if (!readable) SetCoroutineFunction(L, "create", TrackedCreate);
    }
    lua_pop(L, 1);  /* remove coroutine */
    if (!readable) {
        lua_pushlightuserdata(L, &knownThreadsKey);
        lua_createtable(L, 0, 0);
        lua_createtable(L, 0, 1);  /* its metatable: weak keys */
        lua_pushliteral(L, "k");
        lua_setfield(L, -2, "__mode");
        lua_setmetatable(L, -2);
        lua_rawset(L, LUA_REGISTRYINDEX);
        lua_pushlightuserdata(L, &mainThreadKey);
        lua_pushthread(L);
        lua_rawset(L, LUA_REGISTRYINDEX);
    }
    VmThreadSwitch::Begin(L);
}

void CloseVmThreads(lua_State*) { VmThreadSwitch::End(); }

bool ForEachThread(lua_State* L, ThreadVisitor visit, void* context) {
    CanReadThreadList(L);
    if (HookSafeCpcall(L, CollectThreads, nullptr) != 0) {
        lua_pop(L, 1);  /* remove the error */
        return false;
    }
    lua_pushlightuserdata(L, &walkKey);
    lua_rawget(L, LUA_REGISTRYINDEX);
    const int count = static_cast<int>(lua_objlen(L, -1));
    for (int index = 1; index <= count; ++index) {
        lua_rawgeti(L, -1, index);
        lua_State* thread = lua_tothread(L, -1);
        lua_pop(L, 1);  /* remove the thread; the array holds it */
        if (thread != nullptr) visit(thread, context);
    }
    lua_pop(L, 1);  /* remove the array */
    lua_pushlightuserdata(L, &walkKey);
    lua_pushnil(L);
    lua_rawset(L, LUA_REGISTRYINDEX);  // the key is there: nothing is allocated
    return true;
}

}  // namespace Qel
