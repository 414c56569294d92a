// The line of a running Lua function that makes an allocation. The VM saves
// the function's instruction only at some points (calls, table stores,
// concatenations: whatever may raise an error); a table constructor, a
// closure and a list store allocate without saving it first, so at their
// allocation the saved instruction is an earlier one. The scan below finds
// the constructor, closure or list store that the function can reach from
// the saved instruction without passing another saving point.
#pragma once

#include <cstddef>
#include <cstdint>

#include "lua/lua_objects.h"

namespace Qel::Heap {

struct LineChoice {
    enum Candidate : std::uint8_t { kNone, kTable, kClosure, kList };
    int savedLine;              // the line of the saved instruction
    int candidateLine;          // the line of the allocating instruction found after it
    Candidate candidate;
    bool savedMayAllocate;      // the saved instruction may itself be allocating
    std::size_t closureSize;    // the closure's size, for kClosure
};

// Scans the function from instruction pc (-1: before the first).
LineChoice ScanAllocationLine(const LuaObjects::Proto& proto, int pc);

// The line of an allocation of newSize bytes (block: the block resized, or
// null) under choice: the candidate unless the saved instruction may be the
// one allocating and the request is not the candidate's own object (a
// table's header; a closure or one of the upvalue cells it opens).
// Whether choice depends on the request at all.
inline bool DependsOnRequest(const LineChoice& choice) {
    return choice.candidate != LineChoice::kNone && choice.savedMayAllocate;
}

// Whether a request is the candidate's own object, when the choice depends on it.
inline bool IsCandidateObject(const LineChoice& choice, const void* block, std::size_t newSize) {
    return block == nullptr && ((choice.candidate == LineChoice::kTable && newSize == sizeof(LuaObjects::Table)) ||
                                (choice.candidate == LineChoice::kClosure &&
                                 (newSize == choice.closureSize || newSize == sizeof(LuaObjects::UpVal))));
}

inline int AllocationLine(const LineChoice& choice, const void* block, std::size_t newSize) {
    if (choice.candidate == LineChoice::kNone) return choice.savedLine;
    if (!choice.savedMayAllocate) return choice.candidateLine;
    return IsCandidateObject(choice, block, newSize) ? choice.candidateLine : choice.savedLine;
}

}  // namespace Qel::Heap
