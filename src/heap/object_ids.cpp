// The id map: the address, id and signature of every object of the VM's
// last snapshot. Matching puts the new snapshot's nodes in a hash by address
// and looks each remembered object up there.
#include "heap/object_ids.h"

#include "base/vm_serial.h"
#include "heap/allocation_tracker.h"
#include "heap/heap_snapshot.h"
#include "lua/lua_objects.h"

namespace Qel::Heap {

namespace {

using namespace LuaObjects;

struct RememberedObject {
    const void* address;
    std::uint32_t id;
    std::uint32_t signature;
};

struct IdMap {
    const void* vm = nullptr;
    unsigned int vmSerial = 0;
    std::uint32_t nextId = 3;
    std::uint32_t sequence = 0;
    std::uint32_t generation = 0;  // the tracking generation of the last snapshot
    CHeapArray<RememberedObject> objects;
};

IdMap idMap;

}  // namespace

std::uint32_t ObjectSignature(const HeapNode& node) {
    std::uintptr_t value = 0;
    switch (node.type) {
        case ObjectType::kString: value = static_cast<const TString*>(node.address)->tsv.hash; break;
        case ObjectType::kFunction:
            value = reinterpret_cast<std::uintptr_t>(static_cast<const LClosure*>(node.address)->p) >> 3;
            break;
        case ObjectType::kNativeFunction:
            value = reinterpret_cast<std::uintptr_t>(static_cast<const CClosure*>(node.address)->f) >> 2;
            break;
        case ObjectType::kUserdata: value = static_cast<const Udata*>(node.address)->uv.len; break;
        case ObjectType::kPrototype: {
            const Proto& proto = *static_cast<const Proto*>(node.address);
            value = static_cast<std::uintptr_t>(proto.linedefined) * 65599u + static_cast<std::uintptr_t>(proto.sizecode);
            break;
        }
        default: break;
    }
    return static_cast<std::uint32_t>(node.type) | static_cast<std::uint32_t>(value << 4);
}

namespace {

bool IsNew(const CHeapSnapshot& snapshot, std::uint32_t node) {
    const std::uint32_t record = snapshot.AllocationOf(node);
    if (!snapshot.tracked || record == 0 || snapshot.sequence == 1) return false;
    return snapshot.allocations[record].generation > idMap.generation;
}

// The node of the object at address, through the walk's index.
std::uint32_t NodeAt(CHeapSnapshot& snapshot, const void* address) {
    const std::uint32_t entry = snapshot.objectIndex.Get(address);
    return entry == 0 ? kNoEdge : entry - 1;
}

}  // namespace

bool AssignObjectIds(lua_State* L, CHeapSnapshot& snapshot) {
    const void* vm = GlobalOf(L);
    const unsigned int serial = FindVmSerial(L);
    if (idMap.vm != vm || idMap.vmSerial != serial) {
        idMap.objects.Clear();
        idMap = IdMap{};
        idMap.vm = vm;
        idMap.vmSerial = serial;
    }
    snapshot.vm = vm;
    snapshot.vmSerial = serial;
    snapshot.sequence = idMap.sequence + 1;
    // Synthetic nodes (the root, the VM's own blocks) have no signature.
    const std::size_t count = snapshot.NodeCount();
    if (!snapshot.signatures.Reserve(count)) return false;
    while (snapshot.signatures.Size() < count) snapshot.signatures.Push(0);
    // The remembered objects found again keep their ids; the old map goes
    // before the new one is made, so that only one is held at a time.
    for (const RememberedObject& object : idMap.objects) {
        const std::uint32_t node = NodeAt(snapshot, object.address);
        if (node == kNoEdge) continue;
        HeapNode& entry = snapshot.nodes[node];
        if (snapshot.signatures[node] == object.signature && !IsNew(snapshot, node)) entry.id = object.id;
    }
    snapshot.objectIndex.Clear();
    idMap.objects.Clear();
    if (!idMap.objects.Reserve(count)) return false;  // the next snapshot gives every object a new id
    snapshot.nodes[0].id = 1;
    for (std::size_t node = 1; node < count; ++node) {
        HeapNode& entry = snapshot.nodes[node];
        if (entry.id == 0) {
            entry.id = idMap.nextId;
            idMap.nextId += 2;
        }
        idMap.objects.Push(RememberedObject{entry.address, entry.id, snapshot.signatures[node]});
    }
    snapshot.signatures.Clear();
    snapshot.lastId = idMap.nextId - 2;
    idMap.sequence = snapshot.sequence;
    idMap.generation = snapshot.generation;
    return true;
}

void ForgetObjectIds(const void* vm) {
    if (idMap.vm != vm) return;
    idMap.objects.Clear();
    idMap = IdMap{};
}

}  // namespace Qel::Heap
