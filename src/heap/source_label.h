// How a chunk's name reads in labels and sites: a file chunk ("@path") as
// its path, a named chunk ("=name") as its name, a string chunk as
// [string "its first line"], as Lua's own messages show them. Writes into
// a caller's buffer: it runs inside the allocator, where nothing may throw.
#pragma once

#include <cstddef>

namespace Qel::Heap {

constexpr std::size_t kSourceLabelSize = 96;

// Writes the label of source (length bytes) into out, at most
// kSourceLabelSize - 1 bytes and a terminating zero; returns its length.
std::size_t WriteSourceLabel(char (&out)[kSourceLabelSize], const char* source, std::size_t length);

}  // namespace Qel::Heap
