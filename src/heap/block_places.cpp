// The installed block places: one allocator's, the host's pool.
#include "heap/block_places.h"

namespace Qel::Heap {

namespace {
BlockPlaces installed = {nullptr, 0, nullptr, nullptr};
}  // namespace

void InstallBlockPlaces(const BlockPlaces& places) noexcept { installed = places; }

const BlockPlaces* FindBlockPlaces(lua_Alloc allocator) noexcept {
    return installed.allocator != nullptr && installed.allocator == allocator ? &installed : nullptr;
}

}  // namespace Qel::Heap
