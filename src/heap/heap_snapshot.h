// A heap snapshot: every object reachable from the VM's roots when it was
// taken, with its type, own size, label and outgoing references. It lives
// outside the Lua heap and holds no pointer that is followed after the walk
// (addresses only name objects), so it stays valid while the game runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "heap/block_map.h"
#include "heap/heap_memory.h"
#include "heap/text_pool.h"

namespace Qel::Heap {

enum class ObjectType : std::uint8_t {
    kRoot,            // the one synthetic root, node 0
    kVmInternal,      // the VM's own blocks: string table, buffer, fixed names
    kTable,
    kFunction,        // a Lua closure
    kNativeFunction,  // a C closure
    kString,
    kUserdata,
    kThread,
    kPrototype,       // a compiled function
    kUpvalue,         // a closure's variable cell, shared between closures
};
constexpr int kObjectTypeCount = 10;
const char* ObjectTypeName(ObjectType type);

// What an edge is. The name of an edge is read according to its kind (see
// NameKindOf): a node (the key string of a field, the key object of a value
// under an object key), an integer, or a text of the snapshot.
enum class EdgeKind : std::uint8_t {
    kRootLink,        // root or VM internals to an object; text
    kField,           // table value under a string key; node: the key string
    kIndex,           // table value under an integer key; integer
    kFieldNamed,      // table value under another plain key ([1.5], [true]); text
    kFieldByKey,      // table value under an object key; node: the key
    kKey,             // table to one of its keys (objects, and strings without a value object)
    kMetatable,
    kEnvironment,
    kUpvalue,         // Lua closure to an upvalue cell; text: the variable's name
    kUpvalueValue,    // upvalue cell to its value
    kNativeUpvalue,   // C closure to an upvalue; integer (1-based)
    kPrototype,       // Lua closure to its prototype
    kConstant,        // prototype to a constant; integer (1-based)
    kNestedPrototype, // prototype to a function defined in it; integer (1-based)
    kSource,          // prototype to its chunk's name
    kVariableName,    // prototype to an upvalue or local name; integer
    kGlobals,         // thread to its globals table
    kStackSlot,       // thread to a value in one of its frames; text
};
constexpr int kEdgeKindCount = 18;
constexpr std::uint8_t kWeakEdgeBit = 0x80;

enum class NameKind { kNone, kNode, kInteger, kText };
NameKind NameKindOf(EdgeKind kind);

constexpr std::uint32_t kNoEdge = 0xFFFFFFFFu;
// In a node's parentEdge: the node was first reached as the key string that
// names that edge, not as its target.
constexpr std::uint32_t kKeyOfBit = 0x80000000u;

// Thirty-two bytes per object on 64-bit builds: a snapshot of 500,000
// objects holds 16 MB of nodes.
struct HeapNode {
    const void* address;       // the object's address when the snapshot was taken
    std::uint32_t selfSize;    // bytes the VM allocated for it; kLargeSize: see largeSizes
    std::uint32_t firstEdge;   // its edges run to the next node's firstEdge
    std::uint32_t text;        // the label; for a string its first bytes
    std::uint32_t id;          // stable over the VM's snapshots (object_ids.h)
    std::uint32_t parentEdge;  // the edge that first reached it, breadth first
    ObjectType type;
};
constexpr std::uint32_t kLargeSize = 0xFFFFFFFFu;

// The size of an object of 4 GiB or more.
struct LargeSize {
    const void* address;
    std::size_t size;
};

// Where and when an object's block was allocated, while tracking was on.
struct AllocationRecord {
    std::uint32_t site;        // text: "file:line"
    std::uint32_t generation;  // the tracking generation at the allocation
};

struct CHeapSnapshot {
    explicit CHeapSnapshot(std::size_t memoryLimit);
    CHeapSnapshot(const CHeapSnapshot&) = delete;
    CHeapSnapshot& operator=(const CHeapSnapshot&) = delete;

    std::size_t NodeCount() const { return nodes.Size(); }
    std::size_t EdgeCount() const { return edgeTargets.Size(); }
    std::uint32_t EdgesEnd(std::uint32_t node) const {
        return node + 1 < nodes.Size() ? nodes[node + 1].firstEdge : static_cast<std::uint32_t>(EdgeCount());
    }
    EdgeKind Kind(std::uint32_t edge) const { return static_cast<EdgeKind>(edgeKinds[edge] & ~kWeakEdgeBit); }
    bool IsWeak(std::uint32_t edge) const { return (edgeKinds[edge] & kWeakEdgeBit) != 0; }
    std::string_view Text(std::uint32_t id) const { return texts.Text(id); }
    // The node an edge leaves from.
    std::uint32_t EdgeSource(std::uint32_t edge) const;
    // The node with this id, or kNoEdge.
    std::uint32_t FindId(std::uint32_t id) const;
    // The node of the object at address, or kNoEdge.
    std::uint32_t FindAddress(const void* address) const;

    // Calls visit(target, edge, asKey) for every strong reference of node:
    // the targets of its strong edges, and the key strings its fields are
    // named by (asKey true). What reachability and dominators follow.
    template <typename Visit>
    void ForEachReference(std::uint32_t node, Visit&& visit) const {
        const std::uint32_t end = EdgesEnd(node);
        for (std::uint32_t edge = nodes[node].firstEdge; edge < end; ++edge) {
            if (Kind(edge) == EdgeKind::kField) visit(edgeNames[edge], edge, true);  // strings are never weak
            if (!IsWeak(edge)) visit(edgeTargets[edge], edge, false);
        }
    }

    // Bytes the VM allocated for node.
    std::size_t SizeOf(const HeapNode& node) const {
        if (node.selfSize != kLargeSize) return node.selfSize;
        for (const LargeSize& large : largeSizes)
            if (large.address == node.address) return large.size;
        return kLargeSize;
    }
    // The allocation record of node (index into allocations); 0 when none.
    std::uint32_t AllocationOf(std::uint32_t node) const {
        return node < nodeAllocations.Size() ? nodeAllocations[node] : 0;
    }

    std::size_t MemoryBytes() const { return budget.InUse(); }

    CMemoryBudget budget;  // first: the arrays below draw on it
    CHeapArray<HeapNode> nodes;
    CHeapArray<std::uint32_t> edgeTargets;
    CHeapArray<std::uint32_t> edgeNames;
    CHeapArray<std::uint8_t> edgeKinds;
    CTextPool texts;
    CHeapArray<LargeSize> largeSizes;
    CHeapArray<AllocationRecord> allocations;      // [0] stands for none
    CHeapArray<std::uint32_t> nodeAllocations;     // by node, when tracked
    // While the snapshot is taken: node index + 1 by object address, and
    // each node's signature (object_ids.h), from the walk to the ids; empty
    // afterwards.
    CBlockMap objectIndex;
    CHeapArray<std::uint32_t> signatures;

    std::uint32_t globalsNode = 0;   // the main thread's globals table
    std::uint32_t registryNode = 0;
    std::uint32_t mainThreadNode = 0;
    std::size_t vmBytes = 0;         // the VM's own count (collectgarbage("count") * 1024)
    std::size_t reachableBytes = 0;  // the sum of the nodes' own sizes
    const void* vm = nullptr;        // the VM's global state, with vmSerial its identity
    unsigned int vmSerial = 0;
    std::uint32_t sequence = 0;      // 1 for the VM's first snapshot, then 2, ...
    std::uint32_t lastId = 0;        // the highest id given out by this snapshot
    bool tracked = false;            // allocation tracking was on
    const char* trackingStopped = nullptr;  // why tracking stopped by itself before, if it did
    std::uint32_t generation = 0;    // objects of later generations came after it
    std::size_t walkPeakBytes = 0;   // the most memory the walk held at once
};

}  // namespace Qel::Heap
