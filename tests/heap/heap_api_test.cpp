/*
 * Drives the heap functions as a host does, through the table of function pointers, first along
 * the successful path and then through its failures. Snapshots are opaque handles that the caller
 * frees, and reports come back as text through a callback. Object ids tie the steps together: one
 * is read from a value on the Lua stack and then used to ask a snapshot for the path to it.
 * Failures are told by the return value together with the caller's error struct.
 */
#include "heap/heap_api.h"

#include <gtest/gtest.h>

#include <string>

#include "heap_fixture.h"

namespace {

using OrvaneTest::HeapTest;

// Adds to the string and never replaces it, so a report may arrive in several pieces; the tests
// clear the string between reports. The length is given, so the text needs no terminator.
void Append(const char* text, std::size_t length, void* userData) {
    static_cast<std::string*>(userData)->append(text, length);
}

// The host's path through the extension table, with plain C types only.
TEST_F(HeapTest, ExtensionTableTakesDescribesDiffsAndFindsPaths) {
    const Qel::OrvaneExtensions* table = Qel::GetOrvaneExtensions(host);
    ASSERT_TRUE(ORVANE_HAS_EXTENSION(table, DiffHeapSinceMark));
    Run("Enemy = {__name = 'Enemy'} World = {entities = {}}");
    OrvaneHeapError error = {};
    Qel::OrvaneHeapSnapshot* first = table->TakeHeapSnapshot(L, 0, &error);
    ASSERT_NE(first, nullptr) << error.message;
    Run("for i = 1, 10 do World.entities[i] = setmetatable({}, Enemy) end");
    Qel::OrvaneHeapSnapshot* second = table->TakeHeapSnapshot(L, 0, &error);
    ASSERT_NE(second, nullptr) << error.message;

    OrvaneHeapSnapshotInfo info = {};
    // The caller states the size of its struct before the call; the failure test below shows that
    // a size too small is refused.
    info.structSize = sizeof info;
    ASSERT_EQ(table->GetHeapSnapshotInfo(second, &info), kHeapOk);
    EXPECT_EQ(info.sequence, 2u);
    EXPECT_GT(info.objectCount, 10u);
    EXPECT_LE(info.objectBytes, info.vmBytes);
    EXPECT_GT(info.snapshotBytes, 0u);
    EXPECT_EQ(info.tracked, 0);

    std::string text;
    EXPECT_EQ(table->DescribeHeapSnapshot(second, Append, &text, &error), kHeapOk);
    EXPECT_NE(text.find("Enemy (table)"), std::string::npos) << text;
    text.clear();
    EXPECT_EQ(table->DiffHeapSnapshots(first, second, Append, &text, &error), kHeapOk);
    // Only the ten new tables count. The names the second chunk uses, such as World and
    // setmetatable, were already strings in the VM, so loading it adds none that stay.
    EXPECT_NE(text.find(": 10 objects"), std::string::npos) << text;

    lua_getglobal(L, "World");
    lua_getfield(L, -1, "entities");
    lua_rawgeti(L, -1, 4);
    // The id is read while entities[4] is on top of the stack. It is kept as a plain number, so it
    // can still be used after the stack is cleared.
    const unsigned id = table->HeapObjectId(second, L, -1);
    EXPECT_EQ(table->HeapObjectId(first, L, -1), 0u) << "made after the first snapshot";
    lua_pushnumber(L, 4);
    EXPECT_EQ(table->HeapObjectId(second, L, -1), 0u) << "a number is no object";
    lua_settop(L, 0);
    text.clear();
    EXPECT_EQ(table->HeapPathTo(second, id, Append, &text, &error), kHeapOk);
    EXPECT_EQ(text, "_G.World.entities[4]");

    const std::string path = logDirectory.path() + "/second.heapsnapshot";
    EXPECT_EQ(table->WriteHeapSnapshot(second, path.c_str(), &error), kHeapOk) << error.message;
    table->FreeHeapSnapshot(first);
    table->FreeHeapSnapshot(second);
    // Freeing null is allowed, so a host can free the result of a failed take without a check.
    table->FreeHeapSnapshot(nullptr);
}

// Every failure is a status and a sentence, and the game runs on.
TEST_F(HeapTest, ExtensionFailuresAreStatusesWithMessages) {
    const Qel::OrvaneExtensions* table = Qel::GetOrvaneExtensions(host);
    OrvaneHeapError error = {};
    EXPECT_EQ(table->TakeHeapSnapshot(nullptr, 0, &error), nullptr);
    EXPECT_EQ(error.status, kHeapBadArgument);
    EXPECT_STREQ(error.message, "no Lua state to take a heap snapshot of");

    // The walk starts and then runs out of its limit, so this also covers the clean-up of a
    // half-made snapshot; the stack check below shows that nothing is left on L.
    EXPECT_EQ(table->TakeHeapSnapshot(L, 4096, &error), nullptr) << "a limit the walk cannot keep";
    EXPECT_EQ(error.status, kHeapOutOfMemory);
    EXPECT_NE(std::string(error.message).find("of its limit of 4096 bytes; all of it is freed)"), std::string::npos)
        << error.message;
    EXPECT_EQ(lua_gettop(L), 0);

    // The error struct is optional. The two failed takes above used up no sequence number, which
    // is why the message below speaks of heap snapshot 1.
    Qel::OrvaneHeapSnapshot* snapshot = table->TakeHeapSnapshot(L, 0, nullptr);
    ASSERT_NE(snapshot, nullptr);
    std::string text;
    EXPECT_EQ(table->HeapPathTo(snapshot, 2, Append, &text, &error), kHeapUnknownObject);
    EXPECT_STREQ(error.message, "heap snapshot 1 has no object @2");
    EXPECT_EQ(table->WriteHeapSnapshot(snapshot, nullptr, &error), kHeapBadArgument);
    EXPECT_EQ(table->DiffHeapSnapshots(snapshot, nullptr, Append, &text, &error), kHeapBadArgument);
    EXPECT_EQ(table->DiffHeapSinceMark(snapshot, 1, Append, &text, &error), kHeapNotTracking);
    EXPECT_EQ(table->MarkHeap(L, &error), 0u);
    EXPECT_EQ(error.status, kHeapNotTracking);
    OrvaneHeapSnapshotInfo small = {};
    // Four bytes cannot hold all the fields of the info struct, so the call must refuse to fill
    // it.
    small.structSize = 4;
    EXPECT_EQ(table->GetHeapSnapshotInfo(snapshot, &small), kHeapBadArgument);
    // The failed path and diff calls all got Append, and none may have written a partial report
    // before failing.
    EXPECT_EQ(text, "");
    table->FreeHeapSnapshot(snapshot);
}

}  // namespace
