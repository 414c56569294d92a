// The heap tests' fixture.
#include "heap_fixture.h"

extern "C" {
#include <lauxlib.h>
}

#include "heap/heap_report.h"

namespace OrvaneTest {

using Qel::Heap::CHeapSnapshot;
using Qel::Heap::kNoEdge;

void HeapTest::TearDown() {
    // Tells the heap code that the VM is going while L is still valid, so it comes before the base
    // TearDown.
    if (L != nullptr) Qel::Heap::VmClosing(L);
    HostTest::TearDown();
}

// A failed take is recorded but does not stop the test, so the result may be null. The stack
// height is compared to show that the walk leaves nothing behind.
Snapshot HeapTest::Take(std::size_t memoryLimit) {
    const int top = lua_gettop(L);
    OrvaneHeapError error = {};
    Snapshot snapshot(Qel::Heap::TakeSnapshot(L, memoryLimit, &error));
    EXPECT_NE(snapshot, nullptr) << error.message;
    EXPECT_EQ(lua_gettop(L), top);
    return snapshot;
}

// The expression is compiled as a chunk of its own, so it sees globals but no locals of earlier
// chunks. A value without an id in the snapshot gives kNoEdge quietly; an expression that does not
// compile or run gives kNoEdge and also fails the test.
std::uint32_t HeapTest::NodeOf(const CHeapSnapshot& snapshot, const std::string& expression) {
    const int top = lua_gettop(L);
    std::uint32_t node = kNoEdge;
    const std::string chunk = "return " + expression;
    if (luaL_loadstring(L, chunk.c_str()) == 0 && lua_pcall(L, 0, 1, 0) == 0) {
        const unsigned id = Qel::Heap::ObjectIdOf(&snapshot, L, -1);
        if (id != 0) node = snapshot.FindId(id);
    } else {
        ADD_FAILURE() << expression << ": " << lua_tostring(L, -1);
    }
    lua_settop(L, top);
    return node;
}

std::string HeapTest::PathOf(const CHeapSnapshot& snapshot, const std::string& expression) {
    const std::uint32_t node = NodeOf(snapshot, expression);
    return node == kNoEdge ? "(not in the snapshot)" : Qel::Heap::PathTo(snapshot, node);
}

std::string HeapTest::LabelOf(const CHeapSnapshot& snapshot, const std::string& expression) {
    const std::uint32_t node = NodeOf(snapshot, expression);
    return node == kNoEdge ? "(not in the snapshot)" : std::string(snapshot.Text(snapshot.nodes[node].text));
}

void HeapTest::Run(const std::string& chunk) {
    const int top = lua_gettop(L);
    // The @ marks the name as a file name, so Lua reports positions as test.lua:1.
    if (luaL_loadbuffer(L, chunk.data(), chunk.size(), "@test.lua") != 0 || lua_pcall(L, 0, 0, 0) != 0)
        ADD_FAILURE() << lua_tostring(L, -1) << "\n" << chunk;
    lua_settop(L, top);
}

std::size_t HeapTest::VmBytes() {
    // Lua gives whole kilobytes and the remainder separately: 3 and 100 make 3172 bytes.
    return (static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT, 0)) << 10) +
           static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNTB, 0));
}

}  // namespace OrvaneTest
