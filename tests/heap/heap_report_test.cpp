/*
 * Checks the text of heap reports: the summary of one snapshot, the diff of two, and the shortened
 * form of a long path. Each test builds a known population in Lua, takes its snapshots and
 * searches the report for fragments rather than comparing it whole, since byte sizes vary.
 * WriteDiff returns false for a pair it refuses and leaves the reason in the output string.
 */
#include "heap/heap_report.h"

#include <gtest/gtest.h>

#include <string>

#include "heap_fixture.h"

namespace {

using OrvaneTest::HeapTest;

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST_F(HeapTest, SummaryGroupsByTypeAndLabelAndNamesTheLargestRetainers) {
    Run("Enemy = {__name = 'Enemy'}\n"
        "World = {entities = {}}\n"
        "for i = 1, 300 do World.entities[i] = setmetatable({hp = i, tag = 'e' .. i}, Enemy) end\n");
    // Collects what the script left behind, so that the summary can report 0 garbage objects.
    lua_gc(L, LUA_GCCOLLECT, 0);
    OrvaneTest::Snapshot snapshot = Take();
    std::string summary;
    Qel::Heap::WriteSummary(*snapshot, summary);
    EXPECT_TRUE(Has(summary, "The VM counts ")) << summary;
    EXPECT_TRUE(Has(summary, " 0 of them are garbage not yet collected.")) << summary;
    EXPECT_TRUE(Has(summary, "\nBy type\n")) << summary;
    // The leading spaces are part of the match: they keep 300 from being found at the end of a
    // longer number.
    EXPECT_TRUE(Has(summary, "         300 ")) << summary;
    EXPECT_TRUE(Has(summary, "  Enemy (table)\n")) << summary;
    // The entities' array is the largest retainer after the globals.
    const std::size_t retained = summary.find("Largest retained sizes");
    // An assertion, as substr below would throw on npos.
    ASSERT_NE(retained, std::string::npos);
    EXPECT_TRUE(Has(summary.substr(retained), "  _G.World.entities\n")) << summary;
    EXPECT_FALSE(Has(summary, "By allocation site")) << "no tracking, no sites";
}

// Objects allocated between two snapshots and alive in the second, by label
// and site; objects of the first that are gone. Tracking tells a new object
// from an old one at a reused address.
TEST_F(HeapTest, DiffShowsWhatWasAllocatedSinceAndIsStillAlive) {
    OrvaneHeapError error = {};
    // Tracking has to be on before the script allocates, or the diff would have no site such as
    // test.lua:2 to show.
    ASSERT_EQ(Qel::Heap::SetTracking(L, true, &error), kHeapOk);
    Run("Enemy = {__name = 'Enemy'} Pool = {}\n"
        "for i = 1, 20 do Pool[i] = setmetatable({}, Enemy) end\n");
    OrvaneTest::Snapshot first = Take();
    // Slots 21 to 2021 make 2,001 new enemies, and clearing slots 1 to 10 drops ten old ones;
    // slots 11 to 20 live in both snapshots and belong to neither count.
    Run("for i = 1, 10 do Pool[i] = nil end\n"
        "for i = 21, 2021 do Pool[i] = setmetatable({}, Enemy) end\n");
    lua_gc(L, LUA_GCCOLLECT, 0);
    OrvaneTest::Snapshot second = Take();
    std::string diff;
    ASSERT_TRUE(Qel::Heap::WriteDiff(*first, *second, diff)) << diff;
    EXPECT_TRUE(Has(diff, "Heap diff of snapshots 1 and 2: ")) << diff;
    EXPECT_TRUE(Has(diff, "       2,001 ")) << diff;
    EXPECT_TRUE(Has(diff, "  Enemy (table)  test.lua:2\n")) << diff;
    EXPECT_TRUE(Has(diff, "e.g. @")) << diff;
    EXPECT_TRUE(Has(diff, "\n10 objects (")) << diff;
    EXPECT_TRUE(Has(diff, " of snapshot 1 are gone.")) << diff;

    std::string reversed;
    EXPECT_FALSE(Qel::Heap::WriteDiff(*second, *first, reversed));
    EXPECT_EQ(reversed, "the first snapshot was taken after the second");
}

TEST_F(HeapTest, DiffOfSnapshotsOfDifferentVmsIsRefused) {
    OrvaneTest::Snapshot first = Take();
    // The first snapshot is still in use after this, so it must be readable without the VM it was
    // taken from.
    RebuildHost();
    OrvaneTest::Snapshot second = Take();
    std::string diff;
    EXPECT_FALSE(Qel::Heap::WriteDiff(*first, *second, diff));
    EXPECT_EQ(diff, "the snapshots are of different VMs");
}

TEST_F(HeapTest, LongPathsShowTheirEnds) {
    Run("local node = {} Chain = node\n"
        "for i = 1, 200 do node.next = {} node = node.next end\n");
    OrvaneTest::Snapshot snapshot = Take();
    // The function walks the same 200 links again to reach the last table, which no global names
    // directly.
    const std::string path = PathOf(*snapshot, "(function() local n = Chain for i = 1, 200 do n = n.next end return n end)()");
    // Searching backwards from position 0 can match only there, which makes this a test of how the
    // path begins.
    EXPECT_EQ(path.rfind("_G.Chain.next.next", 0), 0u) << path;
    EXPECT_TRUE(Has(path, " ... (154 steps) ... ")) << path;
    EXPECT_EQ(path.substr(path.size() - 10), ".next.next") << path;
}

}  // namespace
