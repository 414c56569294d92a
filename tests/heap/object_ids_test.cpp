#include "heap/object_ids.h"

#include <gtest/gtest.h>

#include "heap_fixture.h"

namespace {

using OrvaneTest::HeapTest;
using Qel::Heap::kNoEdge;

unsigned IdOf(const Qel::Heap::CHeapSnapshot& snapshot, std::uint32_t node) {
    return node == kNoEdge ? 0 : snapshot.nodes[node].id;
}

TEST_F(HeapTest, IdsStayWithTheirObjectsAndOnlyGrow) {
    Run("Kept = {} Dropped = {} Name = 'a kept string'");
    OrvaneTest::Snapshot first = Take();
    const unsigned kept = IdOf(*first, NodeOf(*first, "Kept"));
    const unsigned name = IdOf(*first, NodeOf(*first, "Name"));
    EXPECT_EQ(first->nodes[0].id, 1u);
    EXPECT_EQ(kept % 2, 1u);
    Run("Dropped = nil New = {}");
    lua_gc(L, LUA_GCCOLLECT, 0);
    OrvaneTest::Snapshot second = Take();
    EXPECT_EQ(second->sequence, 2u);
    EXPECT_EQ(IdOf(*second, NodeOf(*second, "Kept")), kept);
    EXPECT_EQ(IdOf(*second, NodeOf(*second, "Name")), name);
    EXPECT_GT(IdOf(*second, NodeOf(*second, "New")), first->lastId);
}

// A block freed and handed out again at the same address passes for the old
// object without tracking, and is told apart with it.
TEST_F(HeapTest, TrackingTellsAReusedAddressFromTheOldObject) {
    for (const bool tracked : {false, true}) {
        SCOPED_TRACE(tracked ? "tracked" : "not tracked");
        OrvaneHeapError error = {};
        ASSERT_EQ(Qel::Heap::SetTracking(L, tracked, &error), kHeapOk);
        lua_pushnil(L);
        lua_setglobal(L, "Reused");
        lua_gc(L, LUA_GCCOLLECT, 0);  // no block of this size waits to be freed
        lua_newuserdata(L, 300);  // a size class of its own in the pool
        lua_setglobal(L, "Reused");
        OrvaneTest::Snapshot first = Take();
        const std::uint32_t before = NodeOf(*first, "Reused");
        lua_pushnil(L);
        lua_setglobal(L, "Reused");
        lua_gc(L, LUA_GCCOLLECT, 0);
        lua_newuserdata(L, 300);  // the pool hands the freed block back first
        lua_setglobal(L, "Reused");
        OrvaneTest::Snapshot second = Take();
        const std::uint32_t after = NodeOf(*second, "Reused");
        ASSERT_EQ(second->nodes[after].address, first->nodes[before].address);
        if (tracked) EXPECT_GT(second->nodes[after].id, first->lastId);
        else EXPECT_EQ(second->nodes[after].id, first->nodes[before].id);
    }
}

}  // namespace
