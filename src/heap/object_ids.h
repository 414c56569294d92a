// Object ids that stay the same over a VM's snapshots, as the .heapsnapshot
// comparison expects: an object found at the address, with the type and
// signature (a string's hash, a function's prototype) of one in the VM's
// previous snapshot keeps its id, unless allocation tracking says its block
// came after that snapshot. Without tracking, an object freed and another of
// the same kind made at its address passes for the old one. Ids are odd
// (1 is the root) and only grow, so every id above an earlier snapshot's
// last id is an object that snapshot did not hold.
#pragma once

#include <cstdint>

struct lua_State;

namespace Qel::Heap {

struct CHeapSnapshot;
struct HeapNode;

// The type in the low four bits, above them what tells two objects of the
// type apart without their contents (a string's hash, a function's
// prototype). Reads the live object: the walk asks, while it is there.
std::uint32_t ObjectSignature(const HeapNode& node);

// Sets the ids, the sequence number and the VM's identity of a snapshot
// just walked (through its address index and signatures, which it frees),
// and remembers
// its objects for the next one. Reads the live objects. False when memory
// ran out; the VM's next snapshot then gives every object a new id.
bool AssignObjectIds(lua_State* L, CHeapSnapshot& snapshot);

// Forgets the ids of the VM with this global state (it is closing).
void ForgetObjectIds(const void* vm);

}  // namespace Qel::Heap
