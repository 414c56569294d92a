// The snapshot's small queries: type and edge names, and the lookups that
// run over its arrays.
#include "heap/heap_snapshot.h"

namespace Qel::Heap {

// Holds the parts of the snapshot that are not inline: its construction and the lookups over its
// arrays. The constructor hands the one budget to each array, the text pool and the index, so they
// share a single memory limit. EdgeSource relies on first edges that rise with the node number,
// while FindId and FindAddress scan the nodes one by one.
CHeapSnapshot::CHeapSnapshot(std::size_t memoryLimit)
    : budget(memoryLimit),
      nodes(&budget),
      edgeTargets(&budget),
      edgeNames(&budget),
      edgeKinds(&budget),
      texts(&budget),
      largeSizes(&budget),
      allocations(&budget),
      nodeAllocations(&budget),
      objectIndex(&budget),
      signatures(&budget) {}

const char* ObjectTypeName(ObjectType type) {
    switch (type) {
        case ObjectType::kRoot: return "root";
        case ObjectType::kVmInternal: return "VM internal";
        case ObjectType::kTable: return "table";
        case ObjectType::kFunction: return "function";
        case ObjectType::kNativeFunction: return "C function";
        case ObjectType::kString: return "string";
        case ObjectType::kUserdata: return "userdata";
        case ObjectType::kThread: return "thread";
        case ObjectType::kPrototype: return "prototype";
        case ObjectType::kUpvalue: return "upvalue";
    }
    return "?";
}

NameKind NameKindOf(EdgeKind kind) {
    switch (kind) {
        case EdgeKind::kField:
        case EdgeKind::kFieldByKey: return NameKind::kNode;
        case EdgeKind::kIndex:
        case EdgeKind::kNativeUpvalue:
        case EdgeKind::kConstant:
        case EdgeKind::kNestedPrototype:
        case EdgeKind::kVariableName: return NameKind::kInteger;
        case EdgeKind::kRootLink:
        case EdgeKind::kFieldNamed:
        case EdgeKind::kUpvalue:
        case EdgeKind::kStackSlot: return NameKind::kText;
        default: return NameKind::kNone;
    }
}

std::uint32_t CHeapSnapshot::EdgeSource(std::uint32_t edge) const {
    // The last node whose first edge is at or before edge: nodes without
    // edges share their first edge with the next node.
    std::size_t low = 0;
    // With first edges 0, 3, 3, 5, edge 3 gives node 2: node 1 has no edges and merely shares the
    // number. The loop keeps low at or before the edge and high beyond it.
    std::size_t high = nodes.Size();
    while (high - low > 1) {
        const std::size_t middle = low + (high - low) / 2;
        if (nodes[middle].firstEdge <= edge) low = middle;
        else high = middle;
    }
    return static_cast<std::uint32_t>(low);
}

std::uint32_t CHeapSnapshot::FindId(std::uint32_t id) const {
    for (std::size_t i = 0; i < nodes.Size(); ++i)
        if (nodes[i].id == id) return static_cast<std::uint32_t>(i);
    return kNoEdge;
}

std::uint32_t CHeapSnapshot::FindAddress(const void* address) const {
    // The root node stores a null address, so a null argument would otherwise find the root.
    if (address == nullptr) return kNoEdge;
    // VM internals carry addresses of VM structures, not of Lua values, and must not answer for an
    // object.
    for (std::size_t i = 0; i < nodes.Size(); ++i)
        if (nodes[i].address == address && nodes[i].type != ObjectType::kVmInternal)
            return static_cast<std::uint32_t>(i);
    return kNoEdge;
}

}  // namespace Qel::Heap
