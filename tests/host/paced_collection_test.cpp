// Frame-paced collection: the automatic collector stays stopped, frames
// step it, the safety net collects a runaway heap in full, a finalizer's
// error is reported, and budget 0 gives the automatic collector back.
#include "host/paced_collection.h"

#include <gtest/gtest.h>

extern "C" {
#include <lua.h>
}

#include "orvane/OrvaneExtensions.h"
#include "orvane/common/tick_mgr.h"
#include "support/host_fixture.h"

namespace {

class PacedCollectionTest : public OrvaneTest::HostTest {
protected:
    void TearDown() override {
        Qel::SetCollectionBudget(host, 0);
        OrvaneTest::HostTest::TearDown();
    }
    int HeapKb() { return lua_gc(L, LUA_GCCOUNT, 0); }
    // Makes garbage until the heap is factor times what it is now.
    void Garbage(double factor) {
        ASSERT_EQ(RunLua("local stop = collectgarbage('count') * " + std::to_string(factor) +
                         " while collectgarbage('count') < stop do local t = {} end"),
                  "");
    }
    void Frames(int count) {
        for (int i = 0; i < count; ++i) GetTickMgr()->Update(16);
    }
};

TEST_F(PacedCollectionTest, BudgetsOutOfRangeAreRefused) {
    for (int budget : {-1, 1000001}) {
        SCOPED_TRACE(budget);
        EXPECT_EQ(Qel::SetCollectionBudget(host, budget), Qel::kProfileBadOptions);
        EXPECT_FALSE(Qel::IsPacingCollection());
    }
}

// Garbage made outside frames stays until frames step the collector: below
// the start factor none starts; above it a cycle runs over the frames, and
// nothing is collected in full.
TEST_F(PacedCollectionTest, FramesStepTheStoppedCollectorOnceTheHeapHasGrown) {
    ASSERT_EQ(RunLua("keep = {} for i = 1, 20000 do keep[i] = {i} end collectgarbage()"), "");
    ASSERT_EQ(Qel::SetCollectionBudget(host, 300), Qel::kProfileOk);
    const int before = HeapKb();
    Garbage(1.15);
    Frames(20);
    EXPECT_EQ(Qel::GetPacingCounts().cyclesFinished, 0u);
    EXPECT_GE(HeapKb(), before * 115 / 100);  // no automatic step ran
    Garbage(1.2);
    Frames(300);
    const Qel::PacingCounts counts = Qel::GetPacingCounts();
    EXPECT_EQ(counts.frames, 320u);
    EXPECT_GE(counts.cyclesFinished, 1u);
    EXPECT_EQ(counts.fullCollections, 0u);
    EXPECT_LE(HeapKb(), before + 16);
}

// More than twice the heap of the last cycle: the next frame collects in full.
TEST_F(PacedCollectionTest, ARunawayHeapGetsAFullCollection) {
    ASSERT_EQ(RunLua("keep = {} for i = 1, 20000 do keep[i] = {i} end"), "");
    ASSERT_EQ(Qel::SetCollectionBudget(host, 1), Qel::kProfileOk);
    const int before = HeapKb();
    Garbage(2.1);
    Frames(1);
    EXPECT_EQ(Qel::GetPacingCounts().fullCollections, 1u);
    EXPECT_LE(HeapKb(), before + 16);
}

TEST_F(PacedCollectionTest, AFinalizerErrorInAStepIsReported) {
    ASSERT_EQ(Qel::SetCollectionBudget(host, 100000), Qel::kProfileOk);
    ASSERT_EQ(RunLua("local p = newproxy(true)\n"
                     "getmetatable(p).__gc = function() error('finalizer failed') end\n"
                     "p = nil"),
              "");
    Garbage(10);  // past the floor of a small heap
    Frames(50);
    bool reported = false;
    for (const std::string& line : log.lines) reported = reported || line.find("finalizer failed") != std::string::npos;
    EXPECT_TRUE(reported);
}

TEST_F(PacedCollectionTest, BudgetZeroGivesTheAutomaticCollectorBack) {
    ASSERT_EQ(Qel::SetCollectionBudget(host, 500), Qel::kProfileOk);
    ASSERT_EQ(Qel::SetCollectionBudget(host, 0), Qel::kProfileOk);
    EXPECT_FALSE(Qel::IsPacingCollection());
    const int before = HeapKb();
    ASSERT_EQ(RunLua("for i = 1, 200000 do local t = {i} end"), "");  // cycles' worth
    EXPECT_LT(HeapKb(), before + 4096);
}

// A released host's VM is let go: the next host's frames collect nothing
// of it, and the next host has its automatic collector.
TEST_F(PacedCollectionTest, ReleasingTheHostEndsThePacing) {
    ASSERT_EQ(Qel::SetCollectionBudget(host, 500), Qel::kProfileOk);
    RebuildHost();
    EXPECT_FALSE(Qel::IsPacingCollection());
    Frames(3);
    EXPECT_EQ(Qel::GetPacingCounts().frames, 0u);
    const int before = HeapKb();
    ASSERT_EQ(RunLua("for i = 1, 200000 do local t = {i} end"), "");
    EXPECT_LT(HeapKb(), before + 4096);
}

}  // namespace
