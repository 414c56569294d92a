// The VM's threads: the tracking coroutine functions behave as Lua's own,
// the running thread is known on every resume path, and every live thread
// is listed (from the VM's records, and from the fallback) and stays valid
// while it is visited.
#include <gtest/gtest.h>

#include <set>
#include <string>

extern "C" {
#include <lauxlib.h>
#include <lualib.h>
}

#include "support/host_fixture.h"
#include "lua/lua_objects.h"
#include "vm/vm_threads.h"

namespace {

using VmThreadsTest = OrvaneTest::HostTest;

// Every value a chunk returns, as text, with their number first.
const char* const kShow =
    "local function show(...)\n"
    "  local t = {select('#', ...)}\n"
    "  for i = 1, select('#', ...) do t[#t + 1] = tostring((select(i, ...))) end\n"
    "  return table.concat(t, ' ')\n"
    "end\n";

std::string RunShown(lua_State* L, const std::string& chunk) {
    const int top = lua_gettop(L);
    std::string text;
    if (luaL_loadbuffer(L, chunk.c_str(), chunk.size(), "=case") != 0 || lua_pcall(L, 0, 1, 0) != 0)
        text = "failed: ";
    const char* value = lua_tostring(L, -1);
    text += value != nullptr ? value : "(not a string)";
    lua_settop(L, top);
    return text;
}

TEST_F(VmThreadsTest, CoroutineFunctionsGiveWhatLuasOwnGive) {
    const char* const cases[] = {
        // values in and out, yields, a dead coroutine
        "local co = coroutine.create(function(a, b) local c = coroutine.yield(a + b, nil)"
        " return c * 2, 'end' end)\n"
        "return show(coroutine.resume(co, 1, 2)) .. '|' .. show(coroutine.resume(co, 5))"
        " .. '|' .. show(coroutine.resume(co)) .. '|' .. coroutine.status(co)",
        // wrong arguments, named as the script called them
        "return show(pcall(function() return coroutine.resume(42) end))",
        "return show(pcall(function() return coroutine.resume() end))",
        "return show(pcall(function() return coroutine.wrap(print) end))",
        "return show(pcall(function() return coroutine.wrap() end))",
        // errors raised inside, through resume and through wrap's function
        "local co = coroutine.create(function() local x; return x.y end)\n"
        "return show(coroutine.resume(co)) .. '|' .. coroutine.status(co)",
        "local f = coroutine.wrap(function() error('inside') end)\nreturn show(pcall(f))",
        "local f = coroutine.wrap(function() error({code = 7}) end)\n"
        "local ok, e = pcall(f)\nreturn show(ok, type(e), e.code)",
        "local f = coroutine.wrap(function() end)\nf()\nreturn show(pcall(f))",
        // wrap's function passes values both ways
        "local f = coroutine.wrap(function(...) local x = coroutine.yield(...) return x, 'done' end)\n"
        "return show(f(1, nil, 3)) .. '|' .. show(f('x'))",
        // a running and a normal coroutine cannot be resumed
        "local co\nco = coroutine.create(function() return coroutine.resume(co) end)\n"
        "return show(coroutine.resume(co))",
        "local outer\nouter = coroutine.create(function()\n"
        "  return coroutine.resume(coroutine.create(function() return coroutine.resume(outer) end))\n"
        "end)\nreturn show(coroutine.resume(outer))",
        // the running coroutine, and a yield across a C call
        "return show(coroutine.running()) .. '|' .. "
        "show(coroutine.wrap(function() return type(coroutine.running()) end)())",
        "local co = coroutine.create(function() return pcall(coroutine.yield, 1) end)\n"
        "return show(coroutine.resume(co))",
    };
    lua_State* original = luaL_newstate();
    ASSERT_NE(original, nullptr);
    luaL_openlibs(original);
    for (const char* body : cases) {
        SCOPED_TRACE(body);
        const std::string chunk = std::string(kShow) + body;
        EXPECT_EQ(RunShown(L, chunk), RunShown(original, chunk));
    }
    lua_close(original);
}

// running_here(): whether the seam names the calling thread as running.
int RunningHere(lua_State* L) {
    lua_pushboolean(L, Qel::RunningThread() == L);
    return 1;
}

TEST_F(VmThreadsTest, TheRunningThreadIsKnownOnEveryResumePath) {
    lua_register(L, "running_here", RunningHere);
    // Kept by an earlier chunk, as a script keeps them at load time.
    ASSERT_EQ(RunLua("cachedResume = coroutine.resume\n"
                     "cachedWrapped = coroutine.wrap(function()\n"
                     "  while true do coroutine.yield(running_here()) end\n"
                     "end)"),
              "");
    const char* const cases[] = {
        "return running_here()",
        "return select(2, coroutine.resume(coroutine.create(function() return running_here() end)))",
        "return select(2, cachedResume(coroutine.create(function() return running_here() end)))",
        "return cachedWrapped()",
        "local resume = coroutine.resume\n"
        "local co = coroutine.wrap(function() coroutine.yield(running_here()) return running_here() end)\n"
        "return co() and co()",
        // the resumer runs again after its coroutine yields, returns or fails
        "local inner = coroutine.create(function() coroutine.yield() end)\n"
        "local outer = coroutine.wrap(function()\n"
        "  coroutine.resume(inner)\n"
        "  local afterYield = running_here()\n"
        "  coroutine.resume(inner)\n"
        "  local afterReturn = running_here()\n"
        "  coroutine.resume(coroutine.create(function() error('x') end))\n"
        "  return afterYield and afterReturn and running_here()\n"
        "end)\n"
        "return outer() and running_here()",
        "pcall(coroutine.wrap(function() error('x') end))\nreturn running_here()",
    };
    for (const char* chunk : cases) {
        SCOPED_TRACE(chunk);
        EXPECT_EQ(Eval("(function() " + std::string(chunk) + " end)()"), "true");
    }
}

struct Visited {
    std::set<lua_State*> threads;
    int visits = 0;
    lua_State* collectOn = nullptr;  // a full collection while visiting
};

void Visit(lua_State* thread, void* context) {
    Visited& visited = *static_cast<Visited*>(context);
    // Read by this program, not by the Lua library, so that the sanitizer
    // sees a read of a freed thread.
    EXPECT_EQ(reinterpret_cast<const Qel::LuaObjects::State*>(thread)->tt, LUA_TTHREAD);
    visited.threads.insert(thread);
    ++visited.visits;
    if (visited.collectOn != nullptr) lua_gc(visited.collectOn, LUA_GCCOLLECT, 0);
}

// The threads of the script's list `name`, a table of coroutines and wrap
// functions.
std::set<lua_State*> ThreadsOf(lua_State* L, const char* name) {
    std::set<lua_State*> threads;
    lua_getglobal(L, name);
    for (lua_pushnil(L); lua_next(L, -2) != 0; lua_pop(L, 1)) {
        if (lua_isfunction(L, -1)) lua_getupvalue(L, -1, 1);  // wrap's thread
        else lua_pushvalue(L, -1);
        threads.insert(lua_tothread(L, -1));
        lua_pop(L, 1);
    }
    lua_pop(L, 1);
    return threads;
}

const char* const kMakeThreads =
    "made = {}\n"
    "for i = 1, 20 do made[#made + 1] = coroutine.create(function() coroutine.yield() end) end\n"
    "for i = 1, 20 do made[#made + 1] = coroutine.wrap(function() coroutine.yield() end) end\n"
    "for i = 1, 10 do coroutine.resume(made[i]) end\n"
    "for i = 21, 30 do made[i]() end\n"
    "for i = 1, 200 do coroutine.create(function() end) end  -- garbage\n";

TEST_F(VmThreadsTest, EveryLiveThreadIsVisitedOnceAndHeldWhileVisited) {
    EXPECT_TRUE(Qel::CanReadThreadList(L));
    ASSERT_EQ(RunLua(kMakeThreads), "");
    lua_State* fromC = lua_newthread(L);
    const int fromCRef = luaL_ref(L, LUA_REGISTRYINDEX);
    std::set<lua_State*> expected = ThreadsOf(L, "made");
    expected.insert(L);
    expected.insert(fromC);

    Visited visited;
    visited.collectOn = L;  // the garbage threads were listed, and stay valid
    ASSERT_TRUE(Qel::ForEachThread(L, Visit, &visited));
    EXPECT_EQ(visited.visits, static_cast<int>(visited.threads.size()));
    for (lua_State* thread : expected) EXPECT_EQ(visited.threads.count(thread), 1u);

    lua_gc(L, LUA_GCCOLLECT, 0);  // the walk held the garbage; now it goes
    Visited afterCollection;
    ASSERT_TRUE(Qel::ForEachThread(L, Visit, &afterCollection));
    EXPECT_EQ(afterCollection.threads, expected);
    luaL_unref(L, LUA_REGISTRYINDEX, fromCRef);
}

TEST_F(VmThreadsTest, WithoutTheListTheThreadsOfTheCoroutineLibraryAreVisited) {
    Qel::PretendThreadListUnreadable(true);
    RebuildHost();
    ASSERT_NE(L, nullptr);
    EXPECT_FALSE(Qel::CanReadThreadList(L));
    ASSERT_EQ(RunLua(kMakeThreads), "");
    std::set<lua_State*> expected = ThreadsOf(L, "made");
    expected.insert(L);
    ASSERT_EQ(RunLua("collectgarbage()"), "");

    Visited visited;
    ASSERT_TRUE(Qel::ForEachThread(L, Visit, &visited));
    EXPECT_EQ(visited.threads, expected);
    Qel::PretendThreadListUnreadable(false);
}

}  // namespace
