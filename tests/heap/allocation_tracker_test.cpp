/*
 * Turns allocation tracking on in a live VM, runs small scripts and checks what a snapshot then
 * says about where objects were made. Tracking works by replacing the VM's allocator, so it has to
 * be on before the script whose objects are looked up. The scripts run as the chunk test.lua,
 * which is why the expected sites are line numbers within the script strings. Values are looked up
 * by evaluating a Lua expression after the snapshot is taken, so each one must be reachable from a
 * global.
 */
#include "heap/allocation_tracker.h"

#include <gtest/gtest.h>

#include <string>

#include "heap/heap_report.h"
#include "heap_fixture.h"
#include "host/memory_pool.h"

namespace {

using OrvaneTest::HeapTest;
using Qel::Heap::kNoEdge;

// A node leads to an allocation record by index, and the record holds the site as text. Index 0 is
// what an object made before tracking gets. A value missing from the snapshot gives a readable
// text, so the comparison fails with a clear message instead of indexing with kNoEdge.
std::string SiteOf(const Qel::Heap::CHeapSnapshot& snapshot, std::uint32_t node) {
    if (node == kNoEdge) return "(not in the snapshot)";
    const std::uint32_t record = snapshot.AllocationOf(node);
    return std::string(snapshot.Text(snapshot.allocations[record].site));
}

// Each line that makes an object, as the snapshot names its site: table
// constructors and closures, which the VM runs without saving the
// instruction, at their own line; what a native function allocates at the
// line of its call; coroutines at their own lines.
const char* const kSites =
    "Enemy = {}\n"                                                              // 1
    "Enemy.__index = Enemy\n"                                                   // 2
    "local list = {}\n"                                                         // 3
    "for i = 1, 3 do\n"                                                         // 4
    "  list[i] = setmetatable({}, Enemy)\n"                                     // 5
    "end\n"                                                                     // 6
    "Made = {}\n"                                                               // 7
    "function Make(n)\n"                                                        // 8
    "  local t = {n = n}\n"                                                     // 9
    "  Made[#Made + 1] = t\n"                                                   // 10
    "  local f = function() return n end\n"                                     // 11
    "  Made[#Made + 1] = f\n"                                                   // 12
    "  Made[#Made + 1] = string.rep('z', n)\n"                                  // 13
    "end\n"                                                                     // 14
    "Make(40)\n"                                                                // 15
    "Co = coroutine.create(function() Made.inCo = {} coroutine.yield() end)\n"  // 16
    "coroutine.resume(Co)\n"                                                    // 17
    "W = coroutine.wrap(function() Made.inWrap = {} coroutine.yield() end)\n"   // 18
    "W()\n"                                                                     // 19
    "Made.after = {}\n"                                                         // 20
    "List = list\n";                                                            // 21

TEST_F(HeapTest, TrackedObjectsCarryTheLineThatMadeThem) {
    OrvaneHeapError error = {};
    ASSERT_EQ(Qel::Heap::SetTracking(L, true, &error), kHeapOk) << error.message;
    Run(kSites);
    OrvaneTest::Snapshot snapshot = Take();
    EXPECT_TRUE(snapshot->tracked);
    struct Case {
        const char* expression;
        const char* site;
    } cases[] = {
        {"Enemy", "test.lua:1"},
        {"List", "test.lua:3"},
        {"List[1]", "test.lua:5"},
        {"List[3]", "test.lua:5"},
        {"Made[1]", "test.lua:9"},
        {"Made[2]", "test.lua:11"},
        {"Made[3]", "test.lua:13"},
        {"Made.inCo", "test.lua:16"},
        {"Made.inWrap", "test.lua:18"},
        {"Made.after", "test.lua:20"},
        {"Co", "test.lua:16"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expression);
        EXPECT_EQ(SiteOf(*snapshot, NodeOf(*snapshot, c.expression)), c.site);
    }
    // Objects made before tracking started have no site.
    EXPECT_EQ(snapshot->AllocationOf(NodeOf(*snapshot, "string")), 0u);
}

// Off means nothing installed: the pool's own allocator function is back.
TEST_F(HeapTest, TrackingOffPutsThePoolsAllocatorBack) {
    void* data = nullptr;
    // Taken as the starting point: if the pool's function were not in place here, finding it again
    // at the end would prove nothing.
    ASSERT_EQ(lua_getallocf(L, &data), Qel::LuaPoolAlloc);
    OrvaneHeapError error = {};
    ASSERT_EQ(Qel::Heap::SetTracking(L, true, &error), kHeapOk);
    EXPECT_NE(lua_getallocf(L, &data), Qel::LuaPoolAlloc);
    EXPECT_TRUE(Qel::Heap::IsTrackingAllocations(L));
    // Makes the tracker handle frees as well as allocations: the thousand tables and Big[1] to
    // Big[50] are dropped and collected while it is on. Big[51] to Big[100] live on, so the lookup
    // below has a survivor to find.
    Run("Garbage = {} for i = 1, 1000 do Garbage[i] = {} end Garbage = nil collectgarbage()\n"
        "Big = {}\n"
        "for i = 1, 100 do Big[i] = string.rep('b', 1000 + i) end\n"  // large blocks, outside the chunks
        "for i = 1, 50 do Big[i] = nil end collectgarbage()\n");
    EXPECT_GT(Qel::Heap::TrackingMemoryBytes(), 0u);
    OrvaneTest::Snapshot snapshot = Take();
    // The string of 1100 bytes was made by string.rep, a native function, so its site is the
    // calling line, the third of the script.
    EXPECT_EQ(SiteOf(*snapshot, NodeOf(*snapshot, "Big[100]")), "test.lua:3");
    // Switched off while objects made under tracking are still alive. The VM goes on using and
    // freeing them through the pool's allocator, so blocks must not depend on the tracker.
    ASSERT_EQ(Qel::Heap::SetTracking(L, false, &error), kHeapOk);
    EXPECT_EQ(lua_getallocf(L, &data), Qel::LuaPoolAlloc);
    EXPECT_FALSE(Qel::Heap::IsTrackingAllocations(L));
    EXPECT_EQ(Qel::Heap::TrackingMemoryBytes(), 0u);
}

// A mark splits time: the diff since it shows only what came after.
TEST_F(HeapTest, DiffSinceAMarkShowsOnlyLaterObjects) {
    OrvaneHeapError error = {};
    // Without tracking there is no mark to set: the result is 0 and the reason is in error.status.
    // A real mark is therefore checked to be nonzero before it is used.
    EXPECT_EQ(Qel::Heap::Mark(L, &error), 0u);
    EXPECT_EQ(error.status, kHeapNotTracking);
    ASSERT_EQ(Qel::Heap::SetTracking(L, true, &error), kHeapOk);
    // These six tables come before the mark and must be absent from the count below.
    Run("Before = {} for i = 1, 5 do Before[i] = {} end");
    const unsigned mark = Qel::Heap::Mark(L, &error);
    ASSERT_NE(mark, 0u);
    Run("After = {} for i = 1, 7 do After[i] = {} end");
    OrvaneTest::Snapshot snapshot = Take();
    std::string diff;
    ASSERT_TRUE(Qel::Heap::WriteDiffSinceMark(*snapshot, mark, diff)) << diff;
    // The eight tables, and the new global's name, made while the chunk loaded.
    EXPECT_NE(diff.find("since mark " + std::to_string(mark) + ": 9 objects"), std::string::npos) << diff;
    // The search finds the middle of the table row. Stepping back to the newline before it gives
    // the row's start, where the first 13 characters are the count, right-aligned, and a space: 8
    // for After and its seven entries.
    const std::size_t tables = diff.find("  table  test.lua:1\n");
    ASSERT_NE(tables, std::string::npos) << diff;
    EXPECT_EQ(diff.substr(diff.rfind('\n', tables) + 1, 13), "           8 ") << diff;
    // The name After is created by the parser, before the chunk's function runs, so it has no line
    // to be charged to.
    EXPECT_NE(diff.find("  string  (no Lua function)\n"), std::string::npos) << diff;
}

}  // namespace
