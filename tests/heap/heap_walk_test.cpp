#include "heap/heap_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

extern "C" {
#include <lauxlib.h>
}

#include "debugger/debugger.h"
#include "heap/heap_report.h"
#include "host/orvane.h"
#include "heap/heap_snapshot.h"
#include "lua/lua_objects.h"

extern "C" {
#include <lualib.h>
}
#include "heap_fixture.h"

namespace {

using OrvaneTest::HeapTest;
using Qel::Heap::EdgeKind;
using Qel::Heap::kNoEdge;

// Objects of every kind, with the references the walk must follow: open and
// closed upvalues, a suspended coroutine's locals, environments of
// functions and userdata, C closures, weak tables, a metatable of a basic
// type, keys of every type.
const char* const kEveryKind =
    "World = {entities = {}}\n"
    "for i = 1, 50 do World.entities[i] = {id = i, name = 'entity ' .. i, pos = {x = i, y = -i}} end\n"
    "local hidden = {secret = string.rep('s', 300)}\n"
    "function Get() return hidden end\n"
    "Co = coroutine.create(function(a) local kept = {a} coroutine.yield() return kept end)\n"
    "coroutine.resume(Co, 'arg')\n"
    "WrapThreads = setmetatable({}, {__mode = 'v'})\n"
    "Wrapped = coroutine.wrap(function() local inWrap = {} WrapThreads[1] = coroutine.running() coroutine.yield() end)\n"
    "Wrapped()\n"
    "Proxy = newproxy(true)\n"
    "getmetatable(Proxy).__index = {}\n"
    "debug.setfenv(Proxy, {tag = {}})\n"
    "Fenced = function() end\n"
    "setfenv(Fenced, {envField = {}})\n"
    "debug.setmetatable(0, {numberMeta = {}})\n"
    "Weak = setmetatable({}, {__mode = 'kv'})\n"
    "Weak[1] = World.entities[1]\n"
    "Keyed = {[World] = {}, [1.5] = {}, [true] = {}, [-3] = {}, ['two words'] = {}}\n"
    "Counter = (function() local n = 0 return function() n = n + 1 return n end end)()\n"
    "debug.getregistry().Stashed = {}\n";

// With no garbage left, the objects' own sizes add up to the VM's count.
TEST_F(HeapTest, OwnSizesAddUpToTheVmsCountAfterACollection) {
    Run(kEveryKind);
    lua_gc(L, LUA_GCCOLLECT, 0);
    const std::size_t before = VmBytes();
    OrvaneTest::Snapshot snapshot = Take();
    EXPECT_EQ(snapshot->vmBytes, before);
    EXPECT_EQ(snapshot->reachableBytes, snapshot->vmBytes);
    EXPECT_EQ(VmBytes(), before) << "the snapshot allocated in the VM";

    // Garbage is what the count holds beyond the objects, until collected.
    Run("local t = {} for i = 1, 100 do t[i] = {i} end");
    snapshot = Take();
    EXPECT_GT(snapshot->vmBytes - snapshot->reachableBytes, 100 * sizeof(Qel::LuaObjects::Table));
    lua_gc(L, LUA_GCCOLLECT, 0);
    snapshot = Take();
    EXPECT_EQ(snapshot->reachableBytes, snapshot->vmBytes);
}

// A VM whose allocator is not the pool (no block places): the objects'
// index is a hash, with the same result.
TEST(HeapWalkTest, AVmOutsideThePoolIsWalkedAlike) {
    lua_State* L = luaL_newstate();
    luaL_openlibs(L);
    ASSERT_EQ(luaL_dostring(L, kEveryKind), 0) << lua_tostring(L, -1);
    lua_gc(L, LUA_GCCOLLECT, 0);
    OrvaneHeapError error = {};
    Qel::Heap::CHeapSnapshot* snapshot = Qel::Heap::TakeSnapshot(L, 0, &error);
    ASSERT_NE(snapshot, nullptr) << error.message;
    EXPECT_EQ(snapshot->reachableBytes, snapshot->vmBytes);
    lua_getglobal(L, "World");
    EXPECT_NE(Qel::Heap::ObjectIdOf(snapshot, L, -1), 0u);
    lua_pop(L, 1);
    Qel::Heap::FreeSnapshot(snapshot);
    Qel::Heap::VmClosing(L);
    lua_close(L);
}

// A finalized userdata stays for one more cycle: the documented remainder.
TEST_F(HeapTest, FinalizedUserdataIsTheRemainderUntilTheNextCycle) {
    Run("local p = newproxy(true) getmetatable(p).__gc = function() end p = nil");
    lua_gc(L, LUA_GCCOLLECT, 0);
    OrvaneTest::Snapshot snapshot = Take();
    const std::size_t remainder = snapshot->vmBytes - snapshot->reachableBytes;
    EXPECT_GT(remainder, 0u);
    EXPECT_LE(remainder, 1024u);
    lua_gc(L, LUA_GCCOLLECT, 0);
    snapshot = Take();
    EXPECT_EQ(snapshot->vmBytes, snapshot->reachableBytes);
}

// The walk reads records only: no metamethod runs, nothing is allocated or
// freed in the VM, the stack and the hook stay.
TEST_F(HeapTest, TheWalkRunsNoLuaCodeAndChangesNothing) {
    Run("Calls = 0\n"
        "local function count() Calls = Calls + 1 end\n"
        "local mt = {__index = count, __newindex = count, __len = count, __pairs = count, __tostring = count,\n"
        "            __eq = count, __call = count, __concat = count, __mode = 'k', __metatable = 'locked'}\n"
        "Guarded = setmetatable({}, mt)\n"
        "Guarded2 = setmetatable({x = {}}, {__index = function() error('index ran') end})\n"
        "Finalized = newproxy(true)\n"
        "getmetatable(Finalized).__gc = count\n"
        "getmetatable(Finalized).__index = count\n"
        "setmetatable(_G, {__index = function(_, k) error('global ' .. tostring(k)) end})\n");
    lua_pushstring(L, "on the stack");
    lua_Hook hook = lua_gethook(L);
    const int mask = lua_gethookmask(L);
    lua_gc(L, LUA_GCSTOP, 0);  // a step could run the finalizer on its own
    const std::size_t bytes = VmBytes();
    OrvaneTest::Snapshot snapshot = Take();
    EXPECT_EQ(VmBytes(), bytes);
    EXPECT_EQ(lua_gethook(L), hook);
    EXPECT_EQ(lua_gethookmask(L), mask);
    ASSERT_EQ(lua_gettop(L), 1);
    EXPECT_STREQ(lua_tostring(L, 1), "on the stack");
    lua_pop(L, 1);
    lua_gc(L, LUA_GCRESTART, 0);
    EXPECT_EQ(Eval("rawget(_G, 'Calls')"), "0");
    EXPECT_NE(NodeOf(*snapshot, "rawget(_G, 'Guarded2').x"), kNoEdge);
    Run("setmetatable(_G, nil)");
}

// Weak keys and values are weak edges and keep nothing alive; strings are
// never weak; a value under a weak key is kept, as the VM marks it.
TEST_F(HeapTest, WeakTablesKeepOnlyWhatTheCollectorKeeps) {
    Run("Strong = {}\n"
        "WeakValues = setmetatable({{}, Strong, 'a weak string value'}, {__mode = 'v'})\n"
        "WeakKeys = setmetatable({[{}] = {}}, {__mode = 'k'})\n"
        "WeakStringKeys = setmetatable({['a weak string key'] = {}}, {__mode = 'k'})\n"
        "WeakBoth = setmetatable({[{}] = {}}, {__mode = 'kv'})\n");
    lua_gc(L, LUA_GCSTOP, 0);  // the lookups below must still find the weak entries
    OrvaneTest::Snapshot snapshot = Take();
    struct Case {
        const char* expression;
        bool inSnapshot;
    } cases[] = {
        {"WeakValues[1]", false},
        {"WeakValues[2]", true},
        {"WeakValues[3]", true},
        {"next(WeakKeys)", false},
        {"select(2, next(WeakKeys))", true},
        {"WeakStringKeys['a weak string key']", true},
        {"'a weak string key'", true},
        {"next(WeakBoth)", false},
        {"select(2, next(WeakBoth))", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(NodeOf(*snapshot, c.expression) != kNoEdge, c.inSnapshot);
    }
    // The strongly held value is reached through a weak edge as well.
    const std::uint32_t weakValues = NodeOf(*snapshot, "WeakValues");
    const std::uint32_t strong = NodeOf(*snapshot, "Strong");
    bool weakEdgeSeen = false;
    for (std::uint32_t edge = snapshot->nodes[weakValues].firstEdge; edge < snapshot->EdgesEnd(weakValues); ++edge)
        weakEdgeSeen |= snapshot->edgeTargets[edge] == strong && snapshot->IsWeak(edge);
    EXPECT_TRUE(weakEdgeSeen);
    lua_gc(L, LUA_GCRESTART, 0);
}

// Every kind of root and reference, by the path breadth first finds.
TEST_F(HeapTest, PathsReadAsTheReferencesThatHoldAnObject) {
    Run(kEveryKind);
    Run("Short = World.entities[7].pos\n"
        "KeyOnly = {['only a key'] = 1}\n");
    lua_newtable(L);  // held by the host on the main thread's stack
    lua_setfield(L, LUA_REGISTRYINDEX, "HostHeld");
    lua_newtable(L);
    OrvaneTest::Snapshot snapshot = Take();
    const std::uint32_t hostSlot = snapshot->FindAddress(lua_topointer(L, -1));
    lua_pop(L, 1);
    struct Case {
        const char* expression;
        const char* path;
    } cases[] = {
        {"World.entities[3]", "_G.World.entities[3]"},
        {"World.entities[7].pos", "_G.Short"},
        {"Get()", "_G.Get<upvalue hidden>"},
        {"Get().secret", "_G.Get<upvalue hidden>.secret"},
        {"debug.getregistry().Stashed", "registry.Stashed"},
        {"debug.getregistry().HostHeld", "registry.HostHeld"},
        {"debug.getfenv(Proxy).tag", "_G.Proxy<environment>.tag"},
        {"getmetatable(Proxy).__index", "_G.Proxy<metatable>.__index"},
        {"getfenv(Fenced).envField", "_G.Fenced<environment>.envField"},
        {"getmetatable(0).numberMeta", "(metatable of number).numberMeta"},
        {"Keyed[1.5]", "_G.Keyed[1.5]"},
        {"Keyed[true]", "_G.Keyed[true]"},
        {"Keyed[-3]", "_G.Keyed[-3]"},
        {"Keyed['two words']", "_G.Keyed[\"two words\"]"},
        {"'only a key'", "_G.KeyOnly<key \"only a key\">"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(PathOf(*snapshot, c.expression), c.path);
    }
    // A value under an object key is named by that key, and by its id.
    EXPECT_EQ(PathOf(*snapshot, "Keyed[World]").rfind("_G.Keyed[@", 0), 0u);
    // Coroutines: the locals of a suspended frame, through resume's and wrap's threads.
    EXPECT_EQ(PathOf(*snapshot, "select(2, debug.getlocal(Co, 1, 2))"), "_G.Co<local kept in test.lua:5>");
    EXPECT_EQ(PathOf(*snapshot, "select(2, debug.getlocal(WrapThreads[1], 1, 1))"),
              "_G.Wrapped<upvalue 1><local inWrap in test.lua:8>");
    ASSERT_NE(hostSlot, kNoEdge);
    EXPECT_EQ(Qel::Heap::PathTo(*snapshot, hostSlot), "(main thread)<host slot 1>");
    lua_pushnil(L);
    lua_setfield(L, LUA_REGISTRYINDEX, "HostHeld");
}

// Snapshots from inside a hook, as a debugger takes them at a stop: the
// hooked function's locals are roots, and the stack is left as found.
int snapshotsInHook = 0;
std::string localPath;

void SnapshotHook(lua_State* L, lua_Debug* record) {
    lua_getinfo(L, "l", record);
    if (record->currentline != 3) return;
    const int top = lua_gettop(L);
    OrvaneHeapError error = {};
    Qel::Heap::CHeapSnapshot* snapshot = Qel::Heap::TakeSnapshot(L, 0, &error);
    if (snapshot == nullptr) return;
    ++snapshotsInHook;
    lua_getlocal(L, record, 1);
    const unsigned id = Qel::Heap::ObjectIdOf(snapshot, L, -1);
    lua_pop(L, 1);
    if (id != 0) localPath = Qel::Heap::PathTo(*snapshot, snapshot->FindId(id));
    Qel::Heap::FreeSnapshot(snapshot);
    if (lua_gettop(L) != top) snapshotsInHook = -1000;
}

TEST_F(HeapTest, SnapshotsWorkInsideAHook) {
    lua_sethook(L, SnapshotHook, LUA_MASKLINE, 0);
    Run("local function f()\n"
        "  local held = {}\n"
        "  return held\n"
        "end\n"
        "f()\n");
    lua_sethook(L, nullptr, 0, 0);
    EXPECT_EQ(snapshotsInHook, 1);
    EXPECT_EQ(localPath, "(main thread)<local held in test.lua:3>");
}

// With the console debugger attached (running to a breakpoint, its hook on
// every thread), snapshots are taken from scripts and coroutines alike and
// leave the debugger's hook in place.
TEST_F(HeapTest, SnapshotsWorkWithTheDebuggerAttached) {
    Qel::CLuaDebugger* debugger = Qel::GetHostFromState(L)->CreateDebugger(L);
    ASSERT_NE(debugger, nullptr);
    debugger->BreakPoints().Add("@elsewhere.lua", 1);
    debugger->Continue();
    const lua_Hook hook = lua_gethook(L);
    ASSERT_NE(hook, nullptr);
    Run("local heap = require('orvane.heap')\n"
        "Outer = heap.snapshot()\n"
        "local co = coroutine.wrap(function() local inner = {} Inner = heap.snapshot() coroutine.yield() end)\n"
        "co()\n");
    EXPECT_EQ(Eval("Outer ~= nil and Inner ~= nil and Inner > Outer"), "true");
    EXPECT_EQ(lua_gethook(L), hook);
}

}  // namespace
