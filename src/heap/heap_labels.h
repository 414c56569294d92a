// Labels of a snapshot's nodes, read from the live objects right after the
// walk (Lua still stopped): a table or userdata is named by its class (the
// __name field of its metatable, else the name through which its metatable
// is first reached, such as Enemy or string.sub), a Lua function by file:line,
// a C function by the field that holds it, a string by its first bytes.
#pragma once

#include <cstddef>
#include <string>

namespace Qel::Heap {

struct CHeapSnapshot;

// The first bytes of a string kept in its node.
constexpr std::size_t kStringTextLimit = 48;

// Sets the text of every node the walk did not label. False when memory ran out.
bool LabelNodes(CHeapSnapshot& snapshot);

// The byte length of the string of a string node.
std::size_t StringLength(const CHeapSnapshot& snapshot, std::uint32_t node);

}  // namespace Qel::Heap
